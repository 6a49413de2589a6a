// db2VendorGetNextObj: the look-up answers as DB2's query records.
#include "db2/qvrdb2_lookup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db2/qvrdb2_query.h"
#include "db2/qvrdb2_restore.h"
#include "db2/qvrdb2_session.h"
#include "db2/qvrdb2_trace.h"
#include "messages/msgrec.h"
#include "xbsa/qxbsa_check.h"

namespace {

std::vector<std::string> fields(const char *text, char separator)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = text; p && *p; ++p) {
        if (*p == separator) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (text && *text)
        out.push_back(cur);
    return out;
}

bool blank(const char *s)
{
    for (; s && *s; ++s)
        if (*s != ' ' && *s != '\t')
            return false;
    return true;
}

void copy(char *dst, size_t size, const std::string &src)
{
    snprintf(dst, size, "%s", src.c_str());
}

// The record from one object: instance, alias, partition, and the log's
// file name or the image's timestamp and sequence.
void fill(qvrdb2_session_t *s, const ObjectDescriptor &d, db2VendorQueryInfo *info)
{
    const char *fn = "db2VendorGetNextObj";
    if (!blank(d.description)) {
        tqv_logger_msg_level(s->logger, 5, "%s: descriptor: tmp_p: %s", fn, d.description);
        // The database name follows the backup kind, wherever the version
        // prefix and DEDUP put the kind; the owner, when written, follows it.
        const std::vector<std::string> f = fields(d.description, ':');
        for (size_t k = 0; k + 1 < f.size(); ++k) {
            const std::string &kind = f[k];
            const bool is_kind = kind == "LOG_IMAGE" ||
                                 (kind.size() > 7 &&
                                  kind.compare(kind.size() - 7, 7, "_BACKUP") == 0);
            if (!is_kind)
                continue;
            if (f[k + 1] != "NULL_DB")
                copy(info->dbname, sizeof info->dbname, f[k + 1].substr(0, 8));
            if (k + 2 < f.size() && f[k + 2] != "NULL_OW" && f[k + 2] != "TEQ" && f[k + 2] != "TNE")
                copy(info->owner, sizeof info->owner, f[k + 2].substr(0, 128));
            break;
        }
    }
    if (!blank(d.objectInfo)) {
        tqv_logger_msg_level(s->logger, 5, "%s: objectInfo: tmp_p: %s", fn, d.objectInfo);
        // Field 0 names the instance that took the backup (field 1 counts sessions).
        const std::vector<std::string> f = fields(d.objectInfo, ':');
        if (f.size() > 1)
            copy(info->db2Instance, sizeof info->db2Instance, f[0].substr(0, 8));
    }
    if (!blank(d.objectName.objectSpaceName)) {
        std::vector<std::string> parts;
        for (const std::string &p : fields(d.objectName.objectSpaceName, '/'))
            if (!p.empty())
                parts.push_back(p);
        tqv_logger_msg_level(s->logger, 5, "%s: Alias is : %s", fn,
                             parts.empty() ? "" : parts[0].c_str());
        tqv_logger_msg_level(s->logger, 5, "%s: Partition is: %s", fn,
                             parts.size() > 1 ? parts[1].c_str() : "");
        if (parts.size() > 1) {
            copy(info->dbalias, sizeof info->dbalias, parts[0].substr(0, 8));
            char digits[10] = {};
            if (sscanf(parts[1].c_str(), "NODE%9s", digits) == 1) {
                const int n = atoi(digits);
                if (n >= 1 && n <= 999)
                    info->dbPartitionNum = static_cast<int16_t>(n);
            }
        }
    }
    if (s->action == QVRDB2_ACTION_QUERY_LOGS) {
        tqv_logger_msg_level(s->logger, 5, "%s: query logs pathname retrieval", fn);
        const char *p = d.objectName.pathName;
        copy(info->filename, sizeof info->filename, p[0] == '/' ? p + 1 : p);
        tqv_logger_msg_level(s->logger, 5, "%s: filename returned is %s", fn, info->filename);
    } else {
        info->sequenceNum = 1;
        tqv_logger_msg_level(s->logger, 5, "%s: query database image pathname retrieval", fn);
        const char *p = d.objectName.pathName;
        const std::vector<std::string> parts = fields(p[0] ? p + 1 : p, '.');
        if (parts.size() > 2) {
            copy(info->timestamp, sizeof info->timestamp, parts[1].substr(0, 14));
            info->sequenceNum = static_cast<uint16_t>(atoi(parts[2].c_str()));
        }
    }
}

void log_info(qvrdb2_session_t *s, const db2VendorQueryInfo *i)
{
    const char *fn = "db2VendorGetNextObj";
    tqv_logger_t l = s->logger;
    tqv_logger_msg_level(l, 5, "%s: --- Query Info is: ------------------------", fn);
    tqv_logger_msg_level(l, 5, "%s: DB2 filename Returned is: %s", fn, i->filename);
    tqv_logger_msg_level(l, 5, "%s: DB2 instance Returned is: %s", fn, i->db2Instance);
    tqv_logger_msg_level(l, 5, "%s: DB2 alias Returned is: %s", fn, i->dbalias);
    tqv_logger_msg_level(l, 5, "%s: DB2 dbname Returned is: %s", fn, i->dbname);
    tqv_logger_msg_level(l, 5, "%s: DB2 owner Returned is: %s", fn, i->owner);
    tqv_logger_msg_level(l, 5, "%s: DB2 timestamp Returned is: %s", fn, i->timestamp);
    tqv_logger_msg_level(l, 5, "%s: DB2 mgmtClass Returned is: %s", fn, i->mgmtClass);
    tqv_logger_msg_level(l, 5, "%s: DB2 oldestLogFile Returned is: %s", fn, i->oldestLogFile);
    tqv_logger_msg_level(l, 5, "%s: DB2 type Returned is: %d", fn, static_cast<int>(i->type));
    tqv_logger_msg_level(l, 5, "%s: DB2 sequenceNum Returned is: %d", fn, i->sequenceNum);
    tqv_logger_msg_level(l, 5, "%s: DB2 sizeEstimate Returned is: %ld", fn,
                         static_cast<long>(i->sizeEstimate));
    tqv_logger_msg_level(l, 5, "%s: DB2 dbPartitionNum Returned is: %d", fn, i->dbPartitionNum);
    tqv_logger_msg_level(l, 5, "%s: --- End of query Info  ------------------------", fn);
}

}  // namespace

extern "C" int db2VendorGetNextObj(void *pVendorCB, db2VendorQueryInfo *info, Return_code *rc)
{
    const char *fn = "db2VendorGetNextObj";
    setSignals();
    auto *s = static_cast<qvrdb2_session_t *>(pVendorCB);
    if (!s || !info)
        return SQLUV_UNEXPECTED_ERROR;
    memset(info, 0, sizeof *info);
    tqv_logger_msg_level(s->logger, 5, "%s: Entering Function --", fn);
    if (s->status == QVRDB2_STATUS_NOTHING) {
        tqv_logger_msg_level(s->logger, 5,
                             "%s: Leaving Function, skip query, end reached: Result = %d", fn,
                             SQLUV_ENDOFDATA);
        return SQLUV_ENDOFDATA;
    }
    ObjectDescriptor d;
    if (_qxbsa_init_objectdescriptor(&d) != 0) {
        s->status = QVRDB2_STATUS_NOTHING;
        return SQLUV_UNEXPECTED_ERROR;
    }
    int result;
    if (s->status == QVRDB2_STATUS_READY) {
        tqv_logger_msg_level(s->logger, 5,
                             "%s: Status is INIT: return cached value and reset status", fn);
        d = s->objdesc;
        result = SQLUV_MORE_DATA;
        s->status = s->last_object ? QVRDB2_STATUS_NOTHING : QVRDB2_STATUS_OPEN;
    } else {
        const int r = BSAGetNextQueryObjectDB2(s->logger, s->bsa_handle, &d, s->query_pattern);
        if (r == BSA_RC_NO_MORE_DATA) {
            tqv_logger_msg_level(s->logger, 5, "%s: Last Call with data, after this no more data",
                                 fn);
            result = SQLUV_MORE_DATA;
            s->status = QVRDB2_STATUS_NOTHING;
        } else if (r == BSA_RC_MORE_DATA || r == BSA_RC_SUCCESS) {
            tqv_logger_msg_level(s->logger, 5, "%s: More data exists", fn);
            result = SQLUV_MORE_DATA;
        } else if (r == BSA_RC_NO_MATCH) {
            errinfo *m = msg_create(93400, 53000, "Could not find the object (error code %d).",
                                    ARGDESC_INT, "17");
            tqv_logger_errinfo_msg_level(s->logger, 1, m);
            msg_free(m);
            result = SQLUV_ENDOFDATA;
            s->status = QVRDB2_STATUS_NOTHING;
        } else {
            errinfo *m = msg_create(
                93401, 53000,
                "Could not find the object and an unexpected error occurred (error code %d).",
                ARGDESC_INT, std::to_string(r).c_str());
            tqv_logger_errinfo_msg_level(s->logger, 0, m);
            msg_free(m);
            result = SQLUV_UNEXPECTED_ERROR;
            s->status = QVRDB2_STATUS_NOTHING;
        }
    }
    if (result == SQLUV_MORE_DATA) {
        if (s->action == QVRDB2_ACTION_QUERY_LOGS &&
            !qvrdb2_check_objectInfo_and_instanceName(d.objectInfo,
                                                      qvrdb2_getenvp(s, "DB2INSTANCE"))) {
            tqv_logger_msg_level(
                s->logger, 5,
                "%s: The backup image does not belong to the current DB2 instance %s.", fn,
                qvrdb2_getenvp(s, "DB2INSTANCE") ? qvrdb2_getenvp(s, "DB2INSTANCE") : "");
        } else {
            fill(s, d, info);
        }
    }
    qvrdb2_set_site(rc, 1175, result);
    log_info(s, info);
    tqv_logger_msg_level(s->logger, 5, "%s: Leaving Function: Result = %d", fn, result);
    return result;
}
