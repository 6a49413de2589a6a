// ClientFileIndex: look-ups of the ACS metadata entries and their records.
#include "db2/acs/acs_cfx.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "db2/acs/acs_config.h"
#include "db2/acs/acs_error.h"
#include "db2/acs/acs_logger.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "module/app/krix_appid.h"
#include "module/util/tqv_error.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

// Gives the fallback record for a look-up that failed; failedWith uses it only when the
// tqv_error_t brings no errinfo of its own.
errinfo *query_failed(const char *what)
{
    return msg_create(68252, 5, "ERROR: Index query failed for %s\n", ARGDESC_STRING, what);
}

// Runs fn over an XDR stream laid directly on data, so the block must stay in place until the call
// returns. The const_cast is there because the memory stream takes a plain pointer for both
// directions, while XDR_DECODE only reads from it. The result is fn's own: false when decoding
// stopped on a field.
template <typename Fn>
bool decode_block(const char *data, uint32_t length, Fn fn)
{
    XDR x{};
    __qjmo_xdrmem_create(&x, const_cast<char *>(data), static_cast<int>(length), XDR_DECODE);
    const bool ok = fn(&x);
    XDR_DESTROY(&x);
    return ok;
}

}  // namespace

// Made this way the object has no server or client, so setCfgAttrList has to come before the first
// look-up; otherwise createTQVIndex refuses.
ClientFileIndex::ClientFileIndex()
{
    AcsTrace t("ClientFileIndex::ClientFileIndex()");
}

// A null or empty name is left out of the list, so that createTQVIndex later reports it as not
// specified.
ClientFileIndex::ClientFileIndex(const char *server, const char *client)
{
    AcsTrace t("ClientFileIndex::ClientFileIndex()");
    if (server && *server)
        attrlist_set(&m_cfg, "QVR_SERVER", server);
    if (client && *client)
        attrlist_set(&m_cfg, "QVR_CLIENT", client);
}

// The index handle ends before the results and the configuration are freed. Running cleanup again
// after the owner has called it does no harm, as both collections are then empty.
ClientFileIndex::~ClientFileIndex()
{
    AcsTrace t("ClientFileIndex::~ClientFileIndex()");
    destroyTQVIndex();
    cleanup();
    attrlist_free(m_cfg);
    acs_err_release(m_errInfoP);
}

// A null logger keeps the one set before. The logger is handed over when the handle is made, so it
// must be set before the first look-up to have an effect there.
void ClientFileIndex::setTqvLogger(tqv_logger_t logger)
{
    if (logger)
        m_logger = logger;
}

// Null keeps the present list. The old copy is freed before the new one is made, so list must not
// be this object's own. An open handle keeps the server and client it was made with; call
// destroyTQVIndex first when these change, as DeleteSnapshot::beginQuery does.
void ClientFileIndex::setCfgAttrList(const attr *list)
{
    if (!list)
        return;
    attrlist_free(m_cfg);
    m_cfg = attrlist_dup(list);
}

void ClientFileIndex::setErrorInfo(const errinfo *err)
{
    acs_err_replace(&m_errInfoP, err);
}

// Takes over err. The record inside err is copied before err is destroyed, so the two steps can't
// be swapped.
void ClientFileIndex::failedWith(tqv_error_t err, const errinfo *fallback)
{
    setErrorInfo(err && err->err ? err->err : fallback);
    tqv_error_destroy(err);
}

// Needs both QVR_SERVER and QVR_CLIENT to be set and not blank. m_index is overwritten without
// ending an earlier handle, so the look-ups call this only while m_index is null.
int ClientFileIndex::createTQVIndex()
{
    AcsTrace t("ClientFileIndex::createTQVIndex()");
    const char *server = acs_cfg_value(m_cfg, "QVR_SERVER");
    if (!server) {
        setErrorInfo(msg_create(125456, 55000, "The server name is not specified.\n"));
        return -1;
    }
    const char *client = acs_cfg_value(m_cfg, "QVR_CLIENT");
    if (!client) {
        setErrorInfo(msg_create(125457, 55000, "The client name is not specified.\n"));
        return -1;
    }
    // The index and media database know this library as the module's application.
    krix_app_keys_load();
    krix_auth_as_module();
    m_index = tqv_index_create(m_logger, server, client, ACS_NAMESPACE_DB2, 0);
    // With m_cfxTries at 0 the handle keeps the module's defaults, whatever m_mmdbSeconds holds. A
    // failure to set the retries is dropped and doesn't fail the creation.
    if (m_index && m_cfxTries > 0)
        tqv_error_destroy(tqv_index_set_retries(m_index, m_cfxTries, m_mmdbSeconds));
    return m_index ? 0 : -1;
}

// Clearing the pointer makes a second call harmless and lets the next look-up create a new handle
// from the configuration of that moment.
void ClientFileIndex::destroyTQVIndex()
{
    if (m_index)
        tqv_index_destroy(m_index);
    m_index = nullptr;
}

// Collects every page for the key path in m_queryResults. The previous results are freed first,
// even if this look-up then fails, so pointers taken from getQueryResults end here. Nothing found
// is a success with an empty list; callers must test for that themselves.
int ClientFileIndex::indexLookupByPath(const char *keyPath)
{
    AcsTrace t("ClientFileIndex::indexLookupByPath()");
    for (tqv_ssinfo_s *r : m_queryResults)
        tqv_free_ssinfo_t(r);
    m_queryResults.clear();
    if (!m_index && createTQVIndex() != 0)
        return -1;
    if (!keyPath) {
        setErrorInfo(
            msg_create(68246, 5, "ERROR: The %s name is null\n", ARGDESC_STRING, "i_keyPathP"));
        return -1;
    }
    qvrfx_last *token = nullptr;
    for (;;) {
        tqv_ssinfo_s *result = nullptr;
        tqv_error_t err = tqv_index_cfx_lookup(m_index, keyPath, &token, &result, 0, 0, 0);
        // Not found ends the loop normally: on the first call it means no entry, on a later one
        // that the pages are exhausted.
        if (err && err->code == TQV_ERR_NOT_FOUND) {
            tqv_error_destroy(err);
            return 0;
        }
        // Pages gathered before the error stay in m_queryResults until the next look-up by path or
        // cleanup.
        if (err) {
            failedWith(err, query_failed(keyPath));
            return -1;
        }
        m_queryResults.push_back(result);
        if (!result->token)
            return 0;
        // The continuation token moves from the page to the loop. Clearing it in the page keeps
        // tqv_free_ssinfo_t from releasing a token that the next call still uses.
        token = result->token;
        result->token = nullptr;
    }
}

// Pages like indexLookupByPath, but selects by time instead of path and keeps its results in
// m_timeResults. As the two collections are separate, a caller may walk the records of a path
// query while running save time queries, which DeleteSnapshot::querySaveTime relies on.
int ClientFileIndex::indexLookupBySaveTime(qvrfx6_qtime when)
{
    static const char fn[] = "ClientFileIndex::indexLookupBySaveTime()";
    AcsTrace t(fn);
    for (tqv_ssinfo_s *r : m_timeResults)
        tqv_free_ssinfo_t(r);
    m_timeResults.clear();
    if (!m_index && createTQVIndex() != 0)
        return -1;
    qvrfx_last *token = nullptr;
    for (int call = 1;; ++call) {
        DPRINTF(7, "%s: Start lookup call %d.\n", fn, call);
        tqv_ssinfo_s *result = nullptr;
        // The null key path leaves when.match and when.time as the selection.
        tqv_error_t err = tqv_index_cfx_lookup(m_index, nullptr, &token, &result, when.match,
                                               when.time, 0);
        if (err && err->code == TQV_ERR_NOT_FOUND) {
            DPRINTF(2, "%s: Lookup call %d: Nothing further is found.\n", fn, call);
            tqv_error_destroy(err);
            return 0;
        }
        if (err) {
            DPRINTF(2, "%s: Lookup call %d: Error in cfx lookup.\n", fn, call);
            failedWith(err, query_failed("save time query"));
            return -1;
        }
        m_timeResults.push_back(result);
        if (!result->token) {
            DPRINTF(2, "%s: Lookup call %d: Done.\n", fn, call);
            return 0;
        }
        token = result->token;
        result->token = nullptr;
    }
}

// Makes a single look-up without paging, so m_queryResults holds at most one result. It shares
// that collection with indexLookupByPath and frees what the earlier query left there.
int ClientFileIndex::indexAndMMDBLookupByPath(const char *keyPath)
{
    AcsTrace t("ClientFileIndex::indexAndMMDBLookupByPath()");
    for (tqv_ssinfo_s *r : m_queryResults)
        tqv_free_ssinfo_t(r);
    m_queryResults.clear();
    if (!m_index && createTQVIndex() != 0)
        return -1;
    if (!keyPath) {
        setErrorInfo(
            msg_create(68246, 5, "ERROR: The %s name is null\n", ARGDESC_STRING, "i_keyPathP"));
        return -1;
    }
    tqv_ssinfo_s *result = nullptr;
    tqv_error_t err = tqv_index_lookup(m_index, keyPath, -1, 0, 3, &result);
    // Not found is no failure here: it falls through to return 0, and the list stays empty unless
    // a result came back all the same.
    if (err && err->code != TQV_ERR_NOT_FOUND) {
        failedWith(err, query_failed(keyPath));
        return -1;
    }
    tqv_error_destroy(err);
    if (result)
        m_queryResults.push_back(result);
    return 0;
}

// Common end of the queryBy methods: builds the key path for kind and looks it up. What value
// points to depends on kind: a text for most, a uint16_t for ACS_KEY_PARTITION. An empty path
// means no key could be built. Only ACS_KEY_SSTIME goes through the media database as well.
int ClientFileIndex::keyQuery(int kind, const void *value, const char *what)
{
    MetaData md;
    char *path = md.getKeyPath(kind, value);
    int rc = -1;
    if (!*path)
        setErrorInfo(
            msg_create(68247, 5, "ERROR: Can not create the %s key path\n", ARGDESC_STRING, what));
    else
        rc = kind == ACS_KEY_SSTIME ? indexAndMMDBLookupByPath(path) : indexLookupByPath(path);
    // The path is a heap block owned by this method, and it is freed only after the look-up that
    // reads it.
    std::free(path);
    return rc;
}

// Takes the instance from the configuration list; a blank value counts as missing, since
// acs_cfg_value skips it.
int ClientFileIndex::queryByInstanceName()
{
    AcsTrace t("ClientFileIndex::queryByInstanceName()");
    const char *instance = acs_cfg_value(m_cfg, "INSTANCE");
    if (!instance) {
        setErrorInfo(
            msg_create(68246, 5, "ERROR: The %s name is null\n", ARGDESC_STRING, "l_instanceP"));
        return -1;
    }
    return keyQuery(ACS_KEY_INSTANCE, instance, "instance");
}

int ClientFileIndex::queryByInstanceName(const char *instance)
{
    if (!instance || !*instance) {
        setErrorInfo(
            msg_create(68246, 5, "ERROR: The %s name is null\n", ARGDESC_STRING, "i_instanceP"));
        return -1;
    }
    attrlist_add(&m_cfg, "INSTANCE", instance);
    return queryByInstanceName();
}

int ClientFileIndex::queryByTimeStamp(const char *timestamp)
{
    AcsTrace t("ClientFileIndex::queryByTimeStamp()");
    if (!timestamp) {
        setErrorInfo(msg_create(68248, 5, "ERROR: The input timestmap is null\n"));
        return -1;
    }
    return keyQuery(ACS_KEY_TIMESTAMP, timestamp, "timestamp");
}

int ClientFileIndex::queryByDatabaseName(const char *dbname)
{
    AcsTrace t("ClientFileIndex::queryByDatabaseName()");
    if (!dbname) {
        setErrorInfo(msg_create(69349, 5, "ERROR: The input database name is null\n"));
        return -1;
    }
    return keyQuery(ACS_KEY_DATABASE, dbname, "dbname");
}

// The text becomes a 16-bit number because the key path is built from a uint16_t. atoi stops at
// the first character that isn't a digit, so "12" and "12x" both give 12, and text without a
// number gives 0.
int ClientFileIndex::queryByPartition(const char *partition)
{
    AcsTrace t("ClientFileIndex::queryByPartition()");
    if (!partition) {
        setErrorInfo(msg_create(69350, 5, "ERROR: The input partition number is invalid\n"));
        return -1;
    }
    const uint16_t number = static_cast<uint16_t>(std::atoi(partition));
    return keyQuery(ACS_KEY_PARTITION, &number, "partiiton");
}

int ClientFileIndex::queryBySstimeCFXAndMMDB(const char *sstime)
{
    AcsTrace t("ClientFileIndex::queryBySstimeCFXAndMMDB()");
    if (!sstime) {
        setErrorInfo(msg_create(68586, 5, "ERROR: The input sstime is null\n"));
        return -1;
    }
    return keyQuery(ACS_KEY_SSTIME, sstime, "sstime");
}

int ClientFileIndex::queryBySaveTime(qvrfx6_qtime when)
{
    AcsTrace t("ClientFileIndex::queryBySaveTime()");
    return indexLookupBySaveTime(when);
}

// Decodes into a zeroed local first, so md never keeps fields from an earlier record and its unset
// pointers are null. A null rec skips decoding and reports the same error. Callers free md with
// acs_free_key_md after a failure too, as some fields may have been allocated by then.
int ClientFileIndex::extractKeyMD(const idxrec6 *rec, db2_acs_key_md_s &md)
{
    AcsTrace t("ClientFileIndex::extractKeyMD()");
    db2_acs_key_md_s decoded{};
    KeyMetaData coder;
    const bool ok = rec &&
                    decode_block(rec->sr_cattr.clientattr_val, rec->sr_cattr.clientattr_len,
                                 [&](XDR *x) { return coder.toXDRKeyMetaData(x, &decoded); });
    md = decoded;
    if (ok)
        return 0;
    setErrorInfo(msg_create(68249, 5, "ERROR: The Db2 ACS Key metadata can't be XDR'd"));
    return -1;
}

// Follows extractKeyMD, with the coder for the save-time entries; md is overwritten on failure
// here as well.
int ClientFileIndex::extractSstimeMD(const idxrec6 *rec, db2_acs_sstime_md_s &md)
{
    AcsTrace t("ClientFileIndex::extractSstimeMD()");
    db2_acs_sstime_md_s decoded{};
    SstimeMetaData coder;
    const bool ok = rec &&
                    decode_block(rec->sr_cattr.clientattr_val, rec->sr_cattr.clientattr_len,
                                 [&](XDR *x) { return coder.toXDRSstimeMetaData(x, &decoded); });
    md = decoded;
    if (ok)
        return 0;
    setErrorInfo(msg_create(68587, 5, "ERROR: The Db2 ACS Sstime metadata can't be XDR'd"));
    return -1;
}

// Unlike the two record decoders, this takes a joined buffer, because an object's metadata can be
// spread over several index records. With null data md is left untouched; otherwise it is
// overwritten even when decoding fails.
int ClientFileIndex::extractObjectMD(char *data, unsigned long length, db2_acs_object_md_s &md)
{
    AcsTrace t("ClientFileIndex::extractObjectMD()");
    if (!data) {
        setErrorInfo(
            msg_create(68250, 5, "ERROR: Invalid pointer %s", ARGDESC_STRING, "i_objectDataP"));
        return -1;
    }
    db2_acs_object_md_s decoded{};
    ObjectMetaData coder;
    const bool ok = decode_block(data, static_cast<uint32_t>(length),
                                 [&](XDR *x) { return coder.toXDRObjectMetaData(x, &decoded); });
    md = decoded;
    if (ok)
        return 0;
    setErrorInfo(msg_create(68251, 5, "ERROR: The Db2 ACS object metadata can't be XDR'd"));
    return -1;
}

// Joins the pieces found in results into one heap buffer and decodes that. The buffer is freed on
// both ways out, and md doesn't depend on results afterwards.
int ClientFileIndex::assembleObjectMetaData(std::vector<tqv_ssinfo_s *> &results,
                                            db2_acs_object_md_s &md)
{
    AcsTrace t("ClientFileIndex::assembleObjectMetaData()");
    char *joined = nullptr;
    unsigned long length = 0;
    if (ObjectMetaData::retrieveObjectMetaDataBuff(results, &joined, &length) != 0) {
        std::free(joined);
        setErrorInfo(msg_create(125460, 55000, "Unable to construct the object metadata.\n"));
        return -1;
    }
    const int rc = extractObjectMD(joined, length, md);
    std::free(joined);
    return rc;
}

// Uses m_index as it stands, so a handle must exist already; removeSaveTime sees to that before it
// calls here.
int ClientFileIndex::removeSSID(qjui_t ssid)
{
    AcsTrace t("ClientFileIndex::removeSSID()");
    if (tqv_error_t err = tqv_index_remove_SSID(m_index, &ssid)) {
        failedWith(err, msg_create(69351, 5, "ERROR: Save set ID removal failed\n"));
        return -1;
    }
    return 0;
}

// Turns the save time into a save set id through the media database, then removes that id through
// the index handle.
int ClientFileIndex::removeSaveTime(int64_t savetime)
{
    AcsTrace t("ClientFileIndex::removeSaveTime()");
    if (!m_index && createTQVIndex() != 0)
        return -1;
    if (const char *server = acs_cfg_value(m_cfg, "QVR_SERVER"))
        mmdb_server(server);
    ss_t *ss = nullptr;
    errinfo *err = get_ss_bytime(acs_cfg_value(m_cfg, "QVR_CLIENT"), savetime, &ss, 1, 30);
    // The look-up by time may return a save set of a different time, so only an exact match is
    // accepted. Without this test another save set could be removed.
    if (err || !ss || ss->ss_time != savetime) {
        if (ss)
            ss_rec_free(ss);
        setErrorInfo(err ? err
                         : msg_create(79701, 5, "Could not find saveset for time '%s'\n",
                                      ARGDESC_STRING, std::to_string(savetime).c_str()));
        return -1;
    }
    // The id is copied out because the record is freed before the removal.
    const qjui_t ssid = ss->ss_ssid;
    ss_rec_free(ss);
    return removeSSID(ssid);
}

// Any look-up error gives false, the same as a missing save set, and no error is recorded.
bool ClientFileIndex::saveSetExists(int64_t savetime)
{
    if (const char *server = acs_cfg_value(m_cfg, "QVR_SERVER"))
        mmdb_server(server);
    ss_t *ss = nullptr;
    errinfo *err = get_ss_bytime(acs_cfg_value(m_cfg, "QVR_CLIENT"), savetime, &ss, 1, 30);
    const bool found = !err && ss && ss->ss_time == savetime;
    if (ss)
        ss_rec_free(ss);
    return found;
}

// Copies only the first value of each name into target. names must end with a null pointer. Absent
// and empty values are passed over, so what target already holds under such a name stays.
int ClientFileIndex::retrieveNamedAttrlist(const attr *source, const char **names, attr **target)
{
    AcsTrace t("ClientFileIndex::retrieveNamedAttrlist()");
    if (!names || !target) {
        setErrorInfo(msg_create(125461, 55000,
                                "Unable to retrieve the attributes.  The source or target "
                                "attributes holder is invalid.\n"));
        return -1;
    }
    for (const char **n = names; *n; ++n) {
        const char *v = attrlist_getvalue(source, *n);
        if (v && *v)
            attrlist_set(target, *n, v);
    }
    return 0;
}

void ClientFileIndex::cleanup()
{
    for (tqv_ssinfo_s *r : m_queryResults)
        tqv_free_ssinfo_t(r);
    m_queryResults.clear();
    for (tqv_ssinfo_s *r : m_timeResults)
        tqv_free_ssinfo_t(r);
    m_timeResults.clear();
}
