// The ACS entry points of the query, restore and delete flow (BeginQuery,
// GetNextObject, EndQuery, RetrieveMetaData, Delete), their wrappers and
// the query and restore parameters added to the configuration list.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "db2/acs/acs_config.h"
#include "db2/acs/acs_entry.h"
#include "db2/acs/acs_logger.h"
#include "db2/acs/acs_metadata.h"
#include "db2/acs/acs_module.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjyesno.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"

namespace {

DB2Module *module()
{
    return DB2Module::getInstance();
}

// DB2's structures hold fixed-size character arrays that may be filled to the last byte with no
// terminator; strnlen keeps the read inside the array.
std::string field(const char *text, size_t size)
{
    return std::string(text, strnlen(text, size));
}

bool wildcard(const std::string &s)
{
    return s.empty() || s == "*";
}

// A text longer than the field is cut and the result is still terminated; a null source gives an
// empty string.
void copy_text(char *dst, size_t size, const char *src)
{
    std::snprintf(dst, size, "%s", src ? src : "");
}

// The object map's records in id order; the cursor counts positions.
db2_acs_object_md_s *record_at(uint32_t position)
{
    // getNextObject looks a record up by its id, and ids may have gaps, so ids are tried from 1
    // upwards and only hits are counted. With records 3 and 7, position 2 is reached at id 7. The
    // walk ends once as many records were seen as the map holds, and it starts again at 1 on every
    // call.
    for (uint64_t id = 1, seen = 0; seen < module()->getObjectMapSize(); ++id) {
        db2_acs_object_md_s *md = module()->getNextObject(id);
        if (!md)
            continue;
        if (++seen == position)
            return md;
        if (id > (1ull << 40))
            break;
    }
    return nullptr;
}

}  // namespace

extern "C" int addQueryConfigParams(db2_acs_info_s *info)
{
    // A client name already in the list wins; the local host is only the default.
    if (!acs_cfg_value(info->cfgAttrList, "QVR_CLIENT")) {
        char host[257] = "";
        attrlist_set(&info->cfgAttrList, "QVR_CLIENT", qj_getlocalhost(host, 256));
    }
    const db2ACS_QueryInput *q = info->queryInput;
    if (!q) {
        log_mesg("No query criteria are provided.", 2);
        return 0;
    }
    const std::string inst = field(q->instance, sizeof q->instance);
    const std::string db = field(q->db, sizeof q->db);
    // A wildcard adds no attribute. Instance "*", database "SAMPLE" and partition -1 add DBNAME
    // alone; partition 0 is a real partition and is added.
    if (!wildcard(inst))
        attrlist_add(&info->cfgAttrList, "INSTANCE", inst.c_str());
    if (!wildcard(db))
        attrlist_add(&info->cfgAttrList, "DBNAME", db.c_str());
    if (q->dbPartitionNum >= 0)
        attrlist_add(&info->cfgAttrList, "PARTITION", std::to_string(q->dbPartitionNum).c_str());
    return 0;
}

// Unlike the query's parameters, all three values are required here. Each is added as soon as its
// own check passes, so an empty database name returns -1 with INSTANCE already in the list.
extern "C" int addRestoreConfigParams(db2_acs_info_s *info)
{
    const db2ACS_SessionInfo &s = info->sessionInfo;
    const std::string inst = field(s.instance, sizeof s.instance);
    if (inst.empty()) {
        setErrorInfo(msg_create(68262, 5, "ERROR: Invalid instance: %s\n", ARGDESC_STRING,
                                "i_db2InfoP->sessionInfo.instance"));
        return -1;
    }
    attrlist_add(&info->cfgAttrList, "INSTANCE", inst.c_str());
    const std::string db = field(s.db, sizeof s.db);
    if (db.empty()) {
        setErrorInfo(msg_create(68263, 5, "ERROR: Invalid database name: %s\n", ARGDESC_STRING,
                                "i_db2InfoP->sessionInfo.db"));
        return -1;
    }
    attrlist_add(&info->cfgAttrList, "DBNAME", db.c_str());
    if (s.dbPartitionNum < 0) {
        setErrorInfo(msg_create(68264, 5, "ERROR: Invalid partition number: %d\n", ARGDESC_INT,
                                std::to_string(static_cast<int>(s.dbPartitionNum)).c_str()));
        return -1;
    }
    attrlist_add(&info->cfgAttrList, "PARTITION", std::to_string(s.dbPartitionNum).c_str());
    // Only a recognised no is left as it is; any other answer, an unrecognised word included, is
    // replaced by "True".
    if (qj_yesno(attrlist_getvalue(info->cfgAttrList, "INTERNAL_ALTERNATE_CONNDIR_RESTORE"),
                 QJ_TRUE_FALSE_WORDS) != QJ_WORD_NO)
        attrlist_set(&info->cfgAttrList, "INTERNAL_ALTERNATE_CONNDIR_RESTORE", "True");
    return 0;
}

extern "C" int getQueryResults(db2ACS_QueryOutput *out, db2_acs_object_md_s *md)
{
    AcsTrace t("getQueryResults()");
    if (!out) {
        setErrorInfo(msg_create(68588, 5, "ERROR: The output object %s is null\n", ARGDESC_STRING,
                                "db2ACS_QueryOutput"));
        return -1;
    }
    // Clearing first leaves no bytes of an earlier object in fields that are not set below. md is
    // read without a check, so the caller must pass a record.
    std::memset(out, 0, sizeof *out);
    out->objectID = md->object_id;
    out->object.type = md->object_type;
    out->object.dbPartitionNum = static_cast<int16_t>(md->partition);
    copy_text(out->object.db, sizeof out->object.db, md->dbname);
    copy_text(out->object.instance, sizeof out->object.instance, md->instance);
    copy_text(out->object.host, sizeof out->object.host, md->host);
    copy_text(out->object.owner, sizeof out->object.owner, md->owner);
    copy_text(out->object.details.timestamp, sizeof out->object.details.timestamp, md->timestamp);
    out->postInfo.word1 = md->post_word1;
    out->postInfo.word2 = md->post_word2;
    out->db2ID.version = md->db2_version;
    out->db2ID.release = md->db2_release;
    out->db2ID.level = md->db2_level;
    copy_text(out->db2ID.signature, sizeof out->db2ID.signature, md->db2_signature);
    // The size tells the caller how large a buffer retrieveMetadata_db2module will demand for this
    // object.
    out->metaDataSize = md->metadata_size;
    return 0;
}

extern "C" int beginQuery_db2module(db2_acs_info_s *info)
{
    AcsTrace t("db2ACSWrapper::beginQuery_db2module()");
    if (int rc = acs_wrapper_checks(info, DB2ACS_RC_IO_ERROR))
        return rc;
    // A query made on behalf of a delete or a read must not overwrite the module's operation type,
    // so only the other operations set it to query.
    if (info->operation != DB2ACS_OP_DELETE && info->operation != DB2ACS_OP_READ) {
        log_fmt(0, "INFO: Operation Type is: %s\n", "Query");
        module()->setOperationType(KXDB2_OP_QUERY);
    }
    // The criteria must be in the list before the module's beginQuery runs, since the session
    // reads them from there. Handing over the slot's address rather than the head keeps the module
    // right when an added attribute changes the head.
    addQueryConfigParams(info);
    module()->setCfgAttrList(&info->cfgAttrList);
    // The session keeps the pointer while the query lasts.
    static char timestamp[16];
    // ts dies with this call, hence the copy into the static buffer, which takes 15 characters and
    // the terminator. Each query overwrites it.
    std::string ts = info->queryInput
                         ? field(info->queryInput->timestamp, sizeof info->queryInput->timestamp)
                         : "";
    std::snprintf(timestamp, sizeof timestamp, "%s", ts.c_str());
    // A second query lists again from the first object.
    g_acsQueryCursor = 1;
    if (module()->beginQuery(ts.empty() ? nullptr : timestamp) != 0) {
        acs_wrapper_failed("db2ACSWrapper::beginQuery_db2module");
        return DB2ACS_RC_IO_ERROR;
    }
    return 0;
}

extern "C" int db2ACSBeginQuery(db2ACS_QueryInput *queryInput, db2ACS_CB *cb, db2ACS_ReturnCode *rc)
{
    AcsTrace t("db2ACSBeginQuery()");
    db2_acs_info_s *info = nullptr;
    if (int code = acs_entry_checks(cb, rc, DB2ACS_RC_IO_ERROR, &info))
        return code;
    if (!queryInput) {
        set_acs_return_code(rc, DB2ACS_RC_IO_ERROR,
                            msg_create(68200, 5, "ERROR:Invalid pointer %s\n", ARGDESC_STRING,
                                       "db2ACS_QueryInput"));
        return DB2ACS_RC_IO_ERROR;
    }
    // Outside a read, the list may switch the exit handlers off or on. An answer that is neither
    // yes nor no leaves the flag as it was.
    if (info->operation != DB2ACS_OP_READ) {
        const char *v = attrlist_getvalue(info->cfgAttrList, "QVR_DISABLE_EXITHANDLER");
        const qj_yesno_answer says = qj_yesno(v, QJ_TRUE_FALSE_WORDS);
        if (says != QJ_WORD_UNKNOWN)
            g_acsDisableExitHandlers = says == QJ_WORD_YES;
    }
    // Only the pointer is stored, so the caller's structure must stay valid while info may be used
    // for the query. It has to be set before the call below, which reads the criteria through
    // info.
    info->queryInput = queryInput;
    return acs_entry_result(rc, beginQuery_db2module(info));
}

extern "C" int getNextObject_db2module(db2_acs_info_s *info, db2ACS_QueryOutput *out)
{
    AcsTrace t("db2ACSWrapper::getNextObject_db2module()");
    if (int rc = acs_wrapper_checks(info, DB2ACS_RC_IO_ERROR))
        return rc;
    if (!out) {
        setErrorInfo(msg_create(68588, 5, "ERROR: The output object %s is null\n", ARGDESC_STRING,
                                "db2ACS_QueryOutput"));
        return DB2ACS_RC_IO_ERROR;
    }
    // The cursor starts at 1: with two records, the calls at 1 and 2 deliver and the call at 3
    // ends the listing. An empty map ends it at the first call.
    if (module()->getObjectMapSize() == 0 || g_acsQueryCursor > module()->getObjectMapSize())
        return DB2ACS_RC_OBJ_NOT_FOUND;
    db2_acs_object_md_s *md = record_at(g_acsQueryCursor);
    if (!md || getQueryResults(out, md) != 0)
        return DB2ACS_RC_IO_ERROR;
    // The cursor moves only after the output is filled, so a failed call can be repeated for the
    // same object. MORE_DATA is returned for the last object too; the end shows only on the next
    // call.
    ++g_acsQueryCursor;
    return DB2ACS_RC_MORE_DATA;
}

extern "C" int db2ACSGetNextObject(db2ACS_QueryOutput *queryOutput, db2ACS_CB *cb,
                                   db2ACS_ReturnCode *rc)
{
    AcsTrace t("db2ACSGetNextObject()");
    db2_acs_info_s *info = nullptr;
    if (int code = acs_entry_checks(cb, rc, DB2ACS_RC_IO_ERROR, &info))
        return code;
    if (!queryOutput) {
        set_acs_return_code(rc, DB2ACS_RC_IO_ERROR,
                            msg_create(68200, 5, "ERROR:Invalid pointer %s\n", ARGDESC_STRING,
                                       "db2ACS_QueryOutput"));
        return DB2ACS_RC_IO_ERROR;
    }
    const int result = getNextObject_db2module(info, queryOutput);
    // Both codes are normal outcomes of the listing, so they go to the caller directly and not
    // through acs_entry_result.
    if (result == DB2ACS_RC_MORE_DATA || result == DB2ACS_RC_OBJ_NOT_FOUND) {
        rc->returnCode = result;
        return result;
    }
    return acs_entry_result(rc, result);
}

extern "C" int endQuery_db2module(db2_acs_info_s *info)
{
    AcsTrace t("db2ACSWrapper::endQuery_db2module()");
    if (int rc = acs_wrapper_checks(info, DB2ACS_RC_IO_ERROR))
        return rc;
    // Ending the query does not empty the object map, so metadata can still be retrieved by object
    // id afterwards.
    if (module()->endQuery() != 0) {
        acs_wrapper_failed("db2ACSWrapper::endQuery_db2module");
        return DB2ACS_RC_IO_ERROR;
    }
    return 0;
}

extern "C" int db2ACSEndQuery(db2ACS_CB *cb, db2ACS_ReturnCode *rc)
{
    db2_acs_info_s *info = nullptr;
    if (int code = acs_entry_checks(cb, rc, DB2ACS_RC_IO_ERROR, &info))
        return code;
    AcsTrace t("db2ACSEndQuery()");
    return acs_entry_result(rc, endQuery_db2module(info));
}

extern "C" int deleteObject_db2module(db2_acs_info_s *info)
{
    AcsTrace t("db2ACSWrapper::deleteObject_db2module()");
    if (int rc = acs_wrapper_checks(info, DB2ACS_RC_IO_ERROR))
        return rc;
    // Under any other operation the module's requested object id stays as it was.
    if (info->operation == DB2ACS_OP_DELETE)
        module()->setRequestedObjectID(info->objectID);
    if (module()->deleteObject() != 0) {
        acs_wrapper_failed("db2ACSWrapper::deleteObject_db2module");
        return DB2ACS_RC_IO_ERROR;
    }
    return 0;
}

extern "C" int db2ACSDelete(uint64_t objectID, db2ACS_CB *cb, db2ACS_ReturnCode *rc)
{
    db2_acs_info_s *info = nullptr;
    if (int code = acs_entry_checks(cb, rc, DB2ACS_RC_IO_ERROR, &info))
        return code;
    AcsTrace t("db2ACSDelete()");
    // An id of 0 means none was given: the id already in info is used.
    if (objectID != 0)
        info->objectID = objectID;
    return acs_entry_result(rc, deleteObject_db2module(info));
}

extern "C" int retrieveMetadata_db2module(db2_acs_info_s *info, db2ACS_MetaData *metaData)
{
    AcsTrace t("db2ACSWrapper::retrieveMetadata_db2module()");
    if (int rc = acs_wrapper_checks(info, DB2ACS_RC_IO_ERROR))
        return rc;
    // This is a lookup by id that does not touch the listing's cursor, so metadata can be fetched
    // between two GetNextObject calls. metaData itself must not be null; the entry point checks
    // that.
    db2_acs_object_md_s *md = module()->getNextObject(info->objectID);
    if (!md) {
        log_mesg("Unable to retrieve the object metadata requested.", 0);
        return DB2ACS_RC_IO_ERROR;
    }
    // DB2's buffer must hold the whole block: nothing is written otherwise.
    if (!metaData->data || metaData->size < md->metadata_size) {
        setErrorInfo(msg_create(
            0, 55000,
            "The metadata buffer holds %lu bytes; the object's metadata "
            "needs %lu.\n",
            ARGDESC_LONG, std::to_string(static_cast<unsigned long>(metaData->size)).c_str(),
            ARGDESC_LONG, std::to_string(static_cast<unsigned long>(md->metadata_size)).c_str()));
        return DB2ACS_RC_IO_ERROR;
    }
    if (md->metadata_size)
        std::memcpy(metaData->data, md->metadata, md->metadata_size);
    // The size is the buffer's capacity on entry and the bytes written on return: a buffer of 8192
    // and a block of 3000 give 3000.
    metaData->size = md->metadata_size;
    return 0;
}

extern "C" int db2ACSRetrieveMetaData(db2ACS_MetaData *metaData, uint64_t objectID, db2ACS_CB *cb,
                                      db2ACS_ReturnCode *rc)
{
    db2_acs_info_s *info = nullptr;
    if (int code = acs_entry_checks(cb, rc, DB2ACS_RC_IO_ERROR, &info))
        return code;
    if (!metaData) {
        set_acs_return_code(rc, DB2ACS_RC_IO_ERROR,
                            msg_create(68200, 5, "ERROR:Invalid pointer %s\n", ARGDESC_STRING,
                                       "metaData"));
        return DB2ACS_RC_IO_ERROR;
    }
    if (objectID != 0)
        info->objectID = objectID;
    AcsTrace t("db2ACSRetrieveMetaData()");
    return acs_entry_result(rc, retrieveMetadata_db2module(info, metaData));
}
