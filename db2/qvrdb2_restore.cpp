// The DB2 image restore search and the restore data path (sqluvget).
#include "db2/qvrdb2_restore.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <map>
#include <vector>

#include "db2/qvrdb2_cause.h"
#include "db2/qvrdb2_logcache.h"
#include "db2/qvrdb2_query.h"
#include "db2/qvrdb2_trace.h"
#include "db2/qvrdb2_utils.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/text/qjyesno.h"
#include "messages/msgrec.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_restore.h"
#include "xbsa/qxbsa_session.h"

namespace {

// Finds the stored objects of one DB2 backup image or log file through XBSA queries and streams
// them back to DB2. The search for an image checks that its sessions are complete and permitted,
// then leaves a query in the session block: a name without its sequence, or an empty name with the
// first save time. sqluvget later turns that query and DB2's object number into one object, opens
// it on the first call and reads a buffer per call. For logs the object is chosen beforehand and
// sqluvget only opens it. The session's status field decides which step each call takes, so the
// search must run before the first read.
constexpr int kErrCode = 53000;

// Takes ownership of rec: the record is freed right after it is logged, so a caller builds it in
// the argument and must not touch it afterwards.
void report(tqv_logger_t logger, int32_t level, errinfo *rec)
{
    tqv_logger_errinfo_msg_level(logger, level, rec);
    msg_free(rec);
}

// These values are passed as plain ints to qvrdb2_analyze_objectInfo_and_pathName, which compares
// them with the QVRDB2_RESTORE_TYPE_ constants, so the two sets of numbers have to stay equal.
enum RestoreType { kFull = 0, kTablespace = 1, kOther = 2 };
// Passed as an int too and compared there with the QVRDB2_TIMESTAMP_ constants; a change here
// needs the same change to those.
enum TimestampKind { kNone = 0, kFullStamp = 1, kPartial = 2 };

// The environment switch is tested first and overrides whatever type DB2 passed. A null or
// unlisted type ends as kOther, for which the search without a full timestamp selects no image.
RestoreType restore_type(qvrdb2_session_t *s, const char *type)
{
    const char *forced = qvrdb2_getenvp(s, "QVR_DB2_RESTORE_TABLESPACE_BKUP");
    if (qj_yesno(forced, QJ_TRUE_ELSE_NO) == QJ_WORD_YES)
        return kTablespace;
    const char *fn = "qvrdb2_set_restore_object";
    auto is = [&](std::initializer_list<const char *> names) {
        for (const char *n : names)
            if (type && strcmp(type, n) == 0)
                return true;
        return false;
    };
    if (is({"0", "0x10", "0x30"})) {
        tqv_logger_msg_level(s->logger, 5, "%s: restore_type = QVRDB2_RESTORE_TYPE_FULL", fn);
        return kFull;
    }
    if (is({"4", "3", "0x13", "0x33"})) {
        tqv_logger_msg_level(s->logger, 5, "%s: restore_type = QVRDB2_RESTORE_TYPE_TSP", fn);
        return kTablespace;
    }
    tqv_logger_msg_level(s->logger, 5, "%s: restore_type = QVRDB2_RESTORE_TYPE_HF", fn);
    return kOther;
}

// Field 0 of the object info ("INSTANCE:SESSIONS").
std::string info_instance(const char *info)
{
    // "db2inst1:4" gives "db2inst1", and text without a colon is returned whole. info must not be
    // null, since strchr reads it at once.
    const char *colon = strchr(info, ':');
    return colon ? std::string(info, static_cast<size_t>(colon - info)) : std::string(info);
}

// Every object of the query's object space; 0 (also for none) or XBSA's
// failing result.
int list_objects(qvrdb2_session_t *s, std::vector<ObjectDescriptor> *out)
{
    // Works on a copy, so emptying the path name here leaves the session's own query as it was.
    QueryDescriptor q = s->querydesc;
    q.objectName.pathName[0] = '\0';
    ObjectDescriptor d{};
    int r = BSAQueryObject(s->bsa_handle, &q, &d);
    if (r == BSA_RC_NO_MATCH)
        return 0;
    // BSA_RC_NO_MORE_DATA still delivers an object, the last one, so the descriptor is stored
    // before the result is tested. Returning first would lose the final object of every listing.
    while (r == BSA_RC_MORE_DATA || r == BSA_RC_NO_MORE_DATA) {
        out->push_back(d);
        if (r == BSA_RC_NO_MORE_DATA)
            return 0;
        r = BSAGetNextQueryObject(s->bsa_handle, &d);
    }
    // Objects read before the failure stay in *out, so a caller has to test the result before
    // using the list.
    return r;
}

// One backup image as a set of sessions. The map is ordered by session number, which lets the
// caller test for gaps from its first and last key. The pointers refer to elements of the caller's
// object vector, which must neither grow nor go away while an Image is in use.
struct Image {
    std::map<unsigned long, const ObjectDescriptor *> sessions;
    bool duplicate = false;
};

}  // namespace

// Field 0 is the text before the first colon; any other value of which gives the second field, so
// "db2inst1:4:x" yields "db2inst1" for 0 and "4" for 1. A null info or a missing field gives an
// empty string.
std::string getObjectInfoField(const char *object_info, int which)
{
    if (!object_info)
        return "";
    const char *colon = strchr(object_info, ':');
    std::string field = which == 0 ? (colon ? std::string(object_info,
                                                          static_cast<size_t>(colon - object_info))
                                            : std::string(object_info))
                                   : (colon ? std::string(colon + 1) : std::string());
    if (which != 0)
        field = field.substr(0, field.find(':'));
    // Both fields are cut to 31 characters, so a longer instance name comes back shortened.
    return field.substr(0, 31);
}

// Compares the session count stored in field 1 of the object info with the number found. With
// "db2inst1:4" and 3 found the result is -1; with 4 or more found it is 0.
int checkForBadBackup(tqv_logger_t logger, const char *object_info, uint32_t retrieved)
{
    const char *fn = "checkForBadBackup";
    // atol gives 0 for a missing or non-numeric field, and a count of 0 passes the test below, so
    // an image that records no count is not rejected.
    const long saved = atol(getObjectInfoField(object_info, 1).c_str());
    tqv_logger_msg_level(logger, 5, "%s: Object Info is '%s'.", fn, object_info ? object_info : "");
    tqv_logger_msg_level(logger, 5, "%s: RESTORE: NumObject Retrieved %d, NumObject %d", fn,
                         static_cast<int>(retrieved), static_cast<int>(saved));
    if (saved > 0 && saved > static_cast<long>(retrieved)) {
        tqv_logger_msg_level(
            logger, 1,
            "%s: The query stops at sequence '%d' or the number of objects '%d'. It is less than "
            "'%d', the number of objects saved in the backup.",
            fn, static_cast<int>(retrieved), static_cast<int>(retrieved), static_cast<int>(saved));
        return -1;
    }
    return 0;
}

// Splits a name such as "/DB_BACKUP.20240102030405.001" into kind, timestamp and the number 1. The
// outputs are written only on success and must not be null. The timestamp part is taken as it is,
// without a check of its length or digits.
bool qvrdb2_parse_image_name(const char *path, std::string *kind, std::string *timestamp,
                             unsigned long *sequence)
{
    if (!path || path[0] != '/')
        return false;
    std::vector<std::string> parts;
    std::string cur;
    // The loop has no end condition because the terminator counts as a separator: it must first
    // push the last part and only then leave. Empty parts are dropped, so doubled dots act as one.
    for (const char *p = path + 1;; ++p) {
        if (*p == '.' || *p == '\0') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
            if (*p == '\0')
                break;
        } else {
            cur += *p;
        }
    }
    if (parts.size() != 3)
        return false;
    if (parts[0] != "DB_BACKUP" && parts[0] != "FULL_BACKUP" && parts[0] != "TS_BACKUP")
        return false;
    // Nine digits are at most 999999999, which fits an unsigned long even where that is 32 bits,
    // so strtoul below cannot overflow.
    if (parts[2].size() > 9)
        return false;
    for (char c : parts[2])
        if (!isdigit(static_cast<unsigned char>(c)))
            return false;
    *kind = parts[0];
    *timestamp = parts[1];
    *sequence = strtoul(parts[2].c_str(), nullptr, 10);
    return true;
}

// Judges one object and is meant to be called for each object of a listing. The chosen_ buffers
// and *count carry the best candidate from call to call, so they must start empty and zero, except
// that a full timestamp is put in chosen_timestamp beforehand. Returns 2 for an object that is
// skipped and 1 for one that was considered, even if it is older than the candidate. The buffers
// need room for 257, 16 and 13 bytes, in parameter order.
int qvrdb2_analyze_objectInfo_and_pathName(qvrdb2_session_t *s, const char *object_info,
                                           const char *path_name, int timestamp_kind,
                                           int restore_type, const char *partial_timestamp,
                                           const char *instance, char *chosen_object_info,
                                           char *chosen_timestamp, char *chosen_kind,
                                           uint32_t *count)
{
    const char *fn = "qvrdb2_analyze_objectInfo_and_pathName";
    tqv_logger_t logger = s ? s->logger : nullptr;
    tqv_logger_msg_level(logger, 5, "%s: Entering.", fn);
    auto leave = [&](int result) {
        tqv_logger_msg_level(logger, 5, "%s: Exiting with return code: %d.", fn, result);
        return result;
    };
    // Only a search without a timestamp is limited to the caller's own instance. A given timestamp
    // may name another instance's image, which the caller then puts through permissionStatus.
    if (timestamp_kind == QVRDB2_TIMESTAMP_NONE) {
        const std::string backup = info_instance(object_info ? object_info : "");
        tqv_logger_msg_level(logger, 5,
                             "%s: curr_user(instance) = %s, source_user(instance) = %s, "
                             "backup_user(instance) = %s.",
                             fn, instance ? instance : "",
                             s && s->db2instance ? s->db2instance : "", backup.c_str());
        if (!instance || strcasecmp(instance, backup.c_str()) != 0) {
            tqv_logger_msg_level(logger, 5, "%s: It's other db2 user(instance)'s backup image.",
                                 fn);
            tqv_logger_msg_level(logger, 5, "%s: Skip. ", fn);
            return leave(2);
        }
    }
    if (!path_name || !*path_name) {
        errinfo *rec = msg_create(93372, 52000, "Could not read a specified file pathname.");
        tqv_logger_errinfo_msg_level(logger, 1, rec);
        msg_free(rec);
        return leave(2);
    }
    std::string kind, stamp;
    unsigned long sequence = 0;
    if (!qvrdb2_parse_image_name(path_name, &kind, &stamp, &sequence)) {
        tqv_logger_msg_level(logger, 5, "%s: objectName.pathName is wrong", fn);
        return leave(2);
    }
    if (timestamp_kind == QVRDB2_TIMESTAMP_FULL) {
        // Here chosen_timestamp is an input, the stamp the caller asked for. The restore type is
        // not consulted in this branch, so an image of any kind with that stamp counts.
        if (stamp != chosen_timestamp) {
            tqv_logger_msg_level(logger, 5, "%s: token_pp != obj_timestamp_p", fn);
            return leave(2);
        }
        snprintf(chosen_kind, 13, "%s", kind.c_str());
        // The permission check reads the image's object info.
        if (!*chosen_object_info)
            snprintf(chosen_object_info, 257, "%s", object_info ? object_info : "");
        ++*count;
        tqv_logger_msg_level(logger, 5, "%s: token_pp == obj_timestamp_p", fn);
        return leave(1);
    }
    if (timestamp_kind == QVRDB2_TIMESTAMP_PARTIAL) {
        const std::string partial = partial_timestamp ? partial_timestamp : "";
        // A prefix test: "20240102" accepts "20240102030405" and refuses "20240103030405". Among
        // the accepted stamps the code below still picks the latest.
        if (stamp.compare(0, partial.size(), partial) != 0) {
            tqv_logger_msg_level(logger, 5, "%s: partial_timestamp_p != token_pp[1]", fn);
            return leave(2);
        }
        tqv_logger_msg_level(logger, 5, "%s: partial_timestamp_p == token_pp[1]", fn);
    }
    // A full restore without a complete timestamp considers DB_BACKUP images only; FULL_BACKUP is
    // reachable only through a full timestamp. Other restore types leave wanted null and skip the
    // object.
    const char *wanted = restore_type == QVRDB2_RESTORE_TYPE_FULL  ? "DB_BACKUP"
                         : restore_type == QVRDB2_RESTORE_TYPE_TSP ? "TS_BACKUP"
                                                                   : nullptr;
    if (!wanted || kind != wanted)
        return leave(2);
    // Stamps are compared as text, which matches time order as long as they are digits of equal
    // width: "20240102030405" sorts after "20231231235959". A newer stamp replaces the candidate
    // and restarts the count at 1, so objects of the older image no longer count.
    if (!*chosen_timestamp || stamp > chosen_timestamp) {
        tqv_logger_msg_level(logger, 5,
                             *chosen_timestamp ? "%s: token_pp > obj_timestamp_p"
                                               : "%s: obj_timestamp_p == 0",
                             fn);
        snprintf(chosen_timestamp, 16, "%s", stamp.c_str());
        snprintf(chosen_kind, 13, "%s", kind.c_str());
        snprintf(chosen_object_info, 257, "%s", object_info ? object_info : "");
        *count = 1;
    } else if (stamp == chosen_timestamp) {
        tqv_logger_msg_level(logger, 5, "%s: token_pp == obj_timestamp_p", fn);
        ++*count;
    } else {
        tqv_logger_msg_level(logger, 5, "%s: token_pp < obj_timestamp_p", fn);
    }
    tqv_logger_msg_level(logger, 5, "%s: The current restore candidate: ", fn);
    tqv_logger_msg_level(logger, 5, "%s:     obj_type_p: %s", fn, chosen_kind);
    tqv_logger_msg_level(logger, 5, "%s:     obj_timestamp_p: %s", fn, chosen_timestamp);
    tqv_logger_msg_level(logger, 5, "%s:     num_obj: %d", fn, static_cast<int>(*count));
    return leave(1);
}

namespace {

// The session's query emptied for DB2's objects; `node` gets DB2's node
// (NODEnnnn). False when the query could not be emptied.
bool start_query(qvrdb2_session_t *s, const char *fn, const DB2_info *info, char (&node)[32])
{
    // The query must be emptied before any field is set, since the callers fill in only the fields
    // they need and rely on the rest being clear.
    QueryDescriptor *q = &s->querydesc;
    if (_qxbsa_init_querydescriptor(q) != 0)
        return false;
    // The precision pads the node to at least four digits: node 0 becomes NODE0000 and node 12
    // becomes NODE0012. The name is part of the object space, so this form has to match the one
    // used at backup.
    snprintf(node, sizeof node, "NODE%.*d", 4, info->nodeNum);
    tqv_logger_msg_level(s->logger, 5, "%s: node_name is %s", fn, node);
    snprintf(q->objectOwner.bsaObjectOwner, sizeof q->objectOwner.bsaObjectOwner, "DB2");
    return true;
}

// Seconds of a bound, or -1 when it holds no usable time.
time_t bound_time(const struct tm *bound)
{
    // A copy, so the bound in the query keeps its fields.
    struct tm t = *bound;
    // An all-zero struct means that no bound was set; a real date has a day of at least 1.
    if (t.tm_year == 0 && t.tm_mday == 0)
        return -1;
    // A negative value asks for daylight saving to be worked out from the date instead of trusting
    // the field.
    t.tm_isdst = -1;
    return qj_mktime2(&t);
}

// The objects of /KIND.TIMESTAMP.N whose N is the session's number (a
// backup may have written it as "001"): 17 none, 18 one (in *found), 14
// several, another XBSA result as it came.
int query_session_by_name(qvrdb2_session_t *s, const QueryDescriptor *q, unsigned long sequence,
                          ObjectDescriptor *found)
{
    std::string kind, stamp;
    unsigned long ignored = 0;
    // The query holds only the prefix, such as "/DB_BACKUP.20240102030405.", which does not parse
    // by itself. Adding the sequence makes a complete name from which the kind and stamp can be
    // taken.
    const std::string name = std::string(q->objectName.pathName) + std::to_string(sequence);
    if (!qvrdb2_parse_image_name(name.c_str(), &kind, &stamp, &ignored))
        return BSA_RC_NO_MATCH;
    // The name is cleared and each object compared by number, because a query for "...1" would not
    // name an object stored as "...001". The other limits of the query, including its time bounds,
    // stay in force.
    QueryDescriptor all = *q;
    all.objectName.pathName[0] = '\0';
    ObjectDescriptor d{};
    int r = BSAQueryObject(s->bsa_handle, &all, &d);
    int matches = 0;
    // The listing is walked to its end even after a match, as a second object with the same number
    // has to be noticed. *found keeps the first match.
    while (r == BSA_RC_MORE_DATA || r == BSA_RC_NO_MORE_DATA) {
        std::string k, t;
        unsigned long n = 0;
        if (qvrdb2_parse_image_name(d.objectName.pathName, &k, &t, &n) && k == kind && t == stamp &&
            n == sequence) {
            if (matches++ == 0)
                *found = d;
        }
        if (r == BSA_RC_NO_MORE_DATA)
            break;
        r = BSAGetNextQueryObject(s->bsa_handle, &d);
    }
    if (r != BSA_RC_MORE_DATA && r != BSA_RC_NO_MORE_DATA && r != BSA_RC_NO_MATCH)
        return r;
    // The number of matches is turned into the results of a direct query, so callers can handle a
    // search by name and one by save time with the same tests.
    return matches == 0 ? BSA_RC_NO_MATCH : matches == 1 ? BSA_RC_NO_MORE_DATA : BSA_RC_MORE_DATA;
}

}  // namespace

// Counts the sessions of one image by asking for 1, 2, 3 and so on until one is missing. A
// non-empty path name in *q, ending in a dot, selects a search by name; an empty one selects a
// search by save time and needs two equal time bounds. On success *count is set and *q is put back
// to the image's starting point for the later lookups. Returns 0, SQLUV_OBJ_NOT_FOUND,
// SQLUV_INIT_FAILED, or 7 for several objects under one session.
int qvrdb2_full_timestamp_restore(qvrdb2_session_t *s, QueryDescriptor *q, uint32_t *count,
                                  int32_t *xbsa_result, const char *client, const char *server,
                                  const char *alias, const char *instance, const char *timestamp)
{
    const char *fn = "qvrdb2_full_timestamp_restore";
    tqv_logger_msg_level(s->logger, 5, "%s: Entering.", fn);
    auto leave = [&](int result) {
        tqv_logger_msg_level(s->logger, 5, "%s: Exiting with return code: %d.", fn, result);
        return result;
    };
    ObjectDescriptor found{};
    if (_qxbsa_init_objectdescriptor(&found) != 0)
        return leave(SQLUV_INIT_FAILED);
    const std::string stamp = timestamp ? timestamp : "";
    std::string base = q->objectName.pathName;  // the sequence is written after it
    int result = SQLUV_OBJ_NOT_FOUND;
    int last = BSA_RC_NO_MORE_DATA;
    unsigned long sequence = 1;
    // by_name can change during the search, while name_from_start keeps the mode at entry for the
    // error report at the end.
    bool by_name = !base.empty(), name_from_start = by_name, switched = false;
    time_t first_time = -1, when = -1;
    if (by_name) {
        // Time bounds are cleared only when neither holds a usable time; otherwise they remain and
        // narrow the search by name.
        if (bound_time(&q->createTimeLB) < 0 && bound_time(&q->createTimeUB) < 0) {
            q->createTimeLB = {};
            q->createTimeUB = {};
            tqv_logger_msg_level(s->logger, 5, "%s: Start querying using database image name only.",
                                 fn);
        }
    } else {
        when = bound_time(&q->createTimeLB);
        // A search by save time asks for exactly one second per session, so a range or an unset
        // bound is refused before any query.
        if (when <= 0 || when != bound_time(&q->createTimeUB)) {
            report(s->logger, 0, msg_create(93521, 52000, "Could not find the backup."));
            return leave(SQLUV_OBJ_NOT_FOUND);
        }
        first_time = when;
        tqv_logger_msg_level(s->logger, 5, "%s: Start querying using timestamp only.", fn);
    }
    std::string chosen_info, description;
    // Only a result of exactly one object keeps the loop going. BSA_RC_NO_MATCH is the normal end,
    // and result is then 0 if at least one session was found before.
    while (last == BSA_RC_NO_MORE_DATA) {
        if (by_name)
            snprintf(q->objectName.pathName, sizeof q->objectName.pathName, "%s%lu", base.c_str(),
                     sequence);
        tqv_logger_msg_level(s->logger, 5, "%s: query_descriptor_p->objectName.pathName = %s", fn,
                             q->objectName.pathName);
        if (!by_name) {
            char lb[64], ub[64];
            strftime(lb, sizeof lb, "%Y%m%d%H%M%S", &q->createTimeLB);
            strftime(ub, sizeof ub, "%Y%m%d%H%M%S", &q->createTimeUB);
            tqv_logger_msg_level(s->logger, 5, "%s: query_descriptor_p->createTimeLB = %s", fn, lb);
            tqv_logger_msg_level(s->logger, 5, "%s: query_descriptor_p->createTimeUB = %s", fn, ub);
        }
        log_querydescriptor(s->logger, fn, q);
        tqv_logger_msg_level(s->logger, 5, "%s: Entering BSAQueryObjectDB2.", fn);
        if (by_name) {
            // query_session_by_name appends the number itself, so the name is cut back to its
            // prefix first; otherwise session 2 would be looked up with its digit doubled, as 22.
            // The full name is written again afterwards for the trace.
            q->objectName.pathName[base.size()] = '\0';
            last = query_session_by_name(s, q, sequence, &found);
            snprintf(q->objectName.pathName, sizeof q->objectName.pathName, "%s%lu", base.c_str(),
                     sequence);
        } else {
            last = BSAQueryObjectDB2(s->logger, s->bsa_handle, q, &found, &s->query_pattern,
                                     instance);
        }
        tqv_logger_msg_level(s->logger, 5, "%s: BSAQueryObjectDB2 returned %d.", fn, last);
        if (last == BSA_RC_NO_MATCH) {
            tqv_logger_msg_level(s->logger, 5, "%s: BSAQueryObject found no matches.", fn);
            const std::string prior = found.objectName.pathName;
            const size_t dot = prior.rfind('.');
            // Changes to names only after a first session was found by time, and only once. The
            // name in found supplies the prefix: "/DB_BACKUP.20240102030405.2" gives
            // "/DB_BACKUP.20240102030405.", and the next round asks for session 3 by that name.
            if (!by_name && sequence > 1 && !switched && dot != std::string::npos) {
                // Later sessions asked in the same second got later save
                // times from the server; the rest are found by name.
                q->createTimeLB = {};
                q->createTimeUB = {};
                base = prior.substr(0, dot + 1);
                by_name = switched = true;
                // Puts back the value the loop condition needs. The sequence is not advanced, so
                // the session just missed by time is the first one asked for by name.
                last = BSA_RC_NO_MORE_DATA;
            }
            continue;
        }
        if (last == BSA_RC_MORE_DATA) {
            report(s->logger, 0, msg_create(93381, kErrCode, "Found multiple backups."));
            log_objectdescriptor(s->logger, fn, &found);
            *xbsa_result = BSA_RC_MORE_DATA;
            result = 7;
            break;
        }
        if (last != BSA_RC_NO_MORE_DATA) {
            report(s->logger, 0,
                   msg_create(93382, kErrCode,
                              "An unexpected error was occurred while querying backups (error "
                              "code %d).",
                              ARGDESC_INT, std::to_string(last).c_str()));
            *xbsa_result = last;
            // Overrides a 0 from earlier sessions: an error in the middle of an image fails the
            // whole search.
            result = SQLUV_INIT_FAILED;
            break;
        }
        tqv_logger_msg_level(s->logger, 5, "%s: BSAQueryObject found one match", fn);
        log_objectdescriptor(s->logger, fn, &found);
        if (switched)
            tqv_logger_msg_level(s->logger, 5,
                                 "%s: The record with sequence %d found by pathname search does "
                                 "not have a consecutive savetime from the base time of the DB2 "
                                 "backup timestamp. Continue the search for the next sequence by "
                                 "pathname.",
                                 fn, static_cast<int>(sequence));
        // A hit by save time proves only that something was saved in that second, so its stamp and
        // number are checked here. A search by name has already compared both.
        if (!by_name && found.objectName.pathName[0]) {
            const std::string path = found.objectName.pathName;
            const size_t dot = path.rfind('.');
            if (dot == std::string::npos) {
                report(s->logger, 0,
                       msg_create(93376, kErrCode, "Could not find the record sequence number."));
                result = SQLUV_INIT_FAILED;
                break;
            }
            // With the dot at index 0, dot - 1 would wrap around to npos and rfind would search
            // the whole name, so that case is answered separately.
            const size_t before = dot == 0 ? std::string::npos : path.rfind('.', dot - 1);
            if (before == std::string::npos) {
                report(s->logger, 0,
                       msg_create(93377, kErrCode, "Could not find the record timestamp."));
                result = SQLUV_INIT_FAILED;
                break;
            }
            // The stamp lies between the last two dots. In "/DB_BACKUP.20240102030405.2" before is
            // 10 and dot is 25, so 14 characters starting at index 11 are compared.
            if (path.compare(before + 1, dot - before - 1, stamp) != 0 ||
                dot - before - 1 != stamp.size()) {
                // Another image's object in the second searched: the end of
                // this image's objects, or none of it there, which the caller
                // says; nothing is invalid.
                report(s->logger, 5,
                       msg_create(93378, kErrCode, "The retrieved backup's timestamp is invalid."));
                if (s->qx_time > 0)
                    report(s->logger, 1,
                           msg_create(93379, 52000, "Ignoring the '%s' parameter.", ARGDESC_STRING,
                                      "QVR_DB2_QX_TIME"));
                *xbsa_result = BSA_RC_NO_MORE_DATA;
                // Replaces a 0 set by earlier sessions, so the caller does not accept a partial
                // count and repeats the search by name from session 1.
                result = SQLUV_OBJ_NOT_FOUND;
                break;
            }
            const std::string digits = path.substr(dot + 1);
            char *end = nullptr;
            const unsigned long got = strtoul(digits.c_str(), &end, 10);
            const bool numeric = !digits.empty() && end && *end == '\0';
            // A wrong first number is an error only when the save time came from qx_time. Without
            // it the loop just ends below with nothing found, and the caller goes on by name.
            if (sequence == 1 && s->qx_time > 0 && (!numeric || got != 1)) {
                report(s->logger, 0,
                       msg_create(93380, kErrCode,
                                  "Could not find the start of the record sequences."));
                result = SQLUV_INIT_FAILED;
                break;
            }
            // Another image's object in this second ends the image; when
            // it is the first, nothing was found by save time.
            if (!numeric || got != sequence)
                break;
        }
        ++sequence;
        if (!by_name) {
            // Session k is expected k - 1 seconds after the first, so both bounds move on by one
            // second together and stay equal.
            ++when;
            qj_localtime_r(when, &q->createTimeLB);
            qj_localtime_r(when, &q->createTimeUB);
        }
        result = 0;
        chosen_info = found.objectInfo;
        // The sequence has already been advanced, so 2 here means the first session. The
        // description therefore comes from session 1, while chosen_info ends up with the object
        // info of the last session found.
        if (sequence == 2)
            description = found.description;
    }
    // The loop leaves *q at the session it failed to find. It is reset to the bare prefix, or to
    // an empty name with the first save time, since qvrdb2_set_lookup_images and sqluvget compute
    // their sessions from that starting point.
    if (result == 0) {
        *count = static_cast<uint32_t>(sequence - 1);
        if (by_name) {
            snprintf(q->objectName.pathName, sizeof q->objectName.pathName, "%s", base.c_str());
        } else {
            q->objectName.pathName[0] = '\0';
            qj_localtime_r(first_time, &q->createTimeLB);
            qj_localtime_r(first_time, &q->createTimeUB);
        }
    }
    tqv_logger_msg_level(s->logger, 5, "%s: query_descriptor_p->objectName.pathName = %s", fn,
                         q->objectName.pathName);
    tqv_logger_msg_level(s->logger, 5, "%s: result = %d", fn, result);
    if (result != 0)
        return leave(result);
    if (permissionStatus(s->logger, chosen_info.c_str(), client, server, alias, instance) != 0)
        return leave(SQLUV_INIT_FAILED);
    if (checkForBadBackup(s->logger, chosen_info.c_str(), *count) != 0) {
        // Reported only for a search that began by name. After a failed search by time the caller
        // tries again by name, so the failure is not final yet.
        if (name_from_start)
            report(s->logger, 0, msg_create(93525, kErrCode, "The backup image is corrupted."));
        return leave(SQLUV_INIT_FAILED);
    }
    // An image without a description leaves the one already in the session's descriptor.
    if (!description.empty()) {
        snprintf(s->objdesc.description, sizeof s->objdesc.description, "%s", description.c_str());
        tqv_logger_msg_level(
            s->logger, 5,
            "%s: Copying the found object's description to the session's object descriptor:\n '%s'",
            fn, description.c_str());
    }
    return leave(0);
}

// Finds the image DB2 asked for and leaves its query in the session. A 14-character timestamp
// normally goes through qvrdb2_full_timestamp_restore. Any other request lists the whole object
// space, groups it into images, picks one and then checks it for duplicates, permission and
// completeness. On success *count is the number of sessions.
int qvrdb2_set_restore_object(qvrdb2_session_t *s, DB2_info *info, uint32_t *count,
                              int32_t *xbsa_result)
{
    const char *fn = "qvrdb2_set_restore_object";
    tqv_logger_msg_level(s->logger, 5, "%s: Entering.", fn);
    QueryDescriptor *q = &s->querydesc;
    char node[32];
    if (!start_query(s, fn, info, node))
        return SQLUV_INIT_FAILED;
    snprintf(q->objectName.objectSpaceName, sizeof q->objectName.objectSpaceName, "/%s%c%s",
             info->alias, '/', node);
    q->copyType = BSACopyType_BACKUP;
    q->objectType = BSAObjectType_ANY;
    q->objectStatus = BSAObjectStatus_ACTIVE;
    log_querydescriptor(s->logger, fn, q);

    const RestoreType type = restore_type(s, info->type);
    const std::string stamp = info->timestamp ? info->timestamp : "";
    // Only the length decides: "20240102030405" is full, "20240102" is partial, and so is any
    // other non-empty length.
    const TimestampKind kind = stamp.empty() ? kNone : stamp.size() == 14 ? kFullStamp : kPartial;
    tqv_logger_msg_level(s->logger, 5, "%s: timestamp_type = %s", fn,
                         kind == kNone        ? "QVRDB2_TIMESTAMP_NONE"
                         : kind == kFullStamp ? "QVRDB2_TIMESTAMP_FULL"
                                              : "QVRDB2_TIMESTAMP_PARTIAL");

    const char *ibm = getenv("QVR_DB2_RESTORE_IBM");
    // A yes in QVR_DB2_RESTORE_IBM sends even a full timestamp through the complete listing below.
    if (kind == kFullStamp && qj_yesno(ibm, QJ_TRUE_ELSE_NO) != QJ_WORD_YES) {
        tqv_logger_msg_level(s->logger, 5, "%s: timestamp = %s", fn, stamp.c_str());
        tqv_logger_msg_level(s->logger, 5, "%s: Optimization on query", fn);
        struct tm at {};
        // A positive qx_time replaces the image's timestamp as the save time to look for; the
        // stamp itself is still checked against the names found.
        if (s->qx_time > 0)
            qj_localtime_r(static_cast<time_t>(s->qx_time), &at);
        else
            convert_timestamp(stamp.c_str(), &at);
        q->createTimeLB = at;
        q->createTimeUB = at;
        q->objectName.pathName[0] = '\0';
        const qxbsa_session_t *xs = reinterpret_cast<const qxbsa_session_t *>(s->bsa_handle);
        const char *client = xs ? xs->options.client_name : nullptr;
        const char *server = xs ? xs->options.server_name : nullptr;
        // Captures q, a pointer, so each call searches with whatever name and bounds the code has
        // just put there.
        auto search = [&] {
            return qvrdb2_full_timestamp_restore(s, q, count, xbsa_result, client, server,
                                                 info->alias, info->db2instance, stamp.c_str());
        };
        int r = search();
        // Any failure by save time leads to a search by name, not just a missing object. The
        // bounds are cleared first, as they would otherwise limit that search to one second.
        if (r != 0) {
            q->createTimeLB = {};
            q->createTimeUB = {};
            snprintf(q->objectName.pathName, sizeof q->objectName.pathName, "/%s.%s.",
                     s->previous_version ? "FULL_BACKUP" : "DB_BACKUP", stamp.c_str());
            tqv_logger_msg_level(s->logger, 5,
                                 "%s: Set the pathname for full backup: "
                                 "query_descriptor_p->objectName.pathName = %s",
                                 fn, q->objectName.pathName);
            r = search();
            // The tablespace name is tried only if the database image is absent. Duplicates,
            // missing permission or a damaged image are returned as they are, so the result is not
            // hidden by a further search.
            if (r == SQLUV_OBJ_NOT_FOUND) {
                snprintf(q->objectName.pathName, sizeof q->objectName.pathName, "/TS_BACKUP.%s.",
                         stamp.c_str());
                tqv_logger_msg_level(s->logger, 5,
                                     "%s: Set the pathname for tablespace backup: "
                                     "query_descriptor_p->objectName.pathName = %s",
                                     fn, q->objectName.pathName);
                r = search();
            }
        }
        tqv_logger_msg_level(s->logger, 5, "%s: Exiting with return code: %d.", fn, r);
        return r;
    }
    std::vector<ObjectDescriptor> objects;
    if (int r = list_objects(s, &objects)) {
        *xbsa_result = r;
        report(s->logger, 0,
               msg_create(93371, kErrCode, "Could not find the specified backup (error code %d).",
                          ARGDESC_INT, std::to_string(r).c_str()));
        return SQLUV_INIT_FAILED;
    }
    // The images by kind and timestamp, each object under its session's
    // number: a backup names sessions by DB2's sequence text, so "001" and
    // "1" are the same session.
    std::map<std::pair<std::string, std::string>, Image> images;
    for (const ObjectDescriptor &d : objects) {
        std::string k, ts;
        unsigned long seq = 0;
        // Session numbers start at 1, so an object numbered 0 belongs to no image, like one whose
        // name does not parse.
        if (!qvrdb2_parse_image_name(d.objectName.pathName, &k, &ts, &seq) || seq == 0)
            continue;
        // The same instance rule as in the judging step below; without it another instance's
        // sessions could be mixed into an image with the same kind and stamp.
        if (kind == kNone &&
            strcasecmp(info_instance(d.objectInfo).c_str(), info->db2instance) != 0)
            continue;
        Image &img = images[{k, ts}];
        // A later object replaces the earlier pointer, so the flag is the only trace of the
        // collision; it makes the search refuse the image below.
        if (img.sessions.count(seq))
            img.duplicate = true;
        img.sessions[seq] = &d;
    }
    // Each object judged in turn; the image chosen is then checked whole.
    char chosen_info[257] = "", chosen_ts[16] = "", chosen_kind[13] = "";
    uint32_t judged = 0;
    // For a full timestamp the judging step compares against this buffer, so it must be filled
    // before the loop.
    if (kind == kFullStamp)
        snprintf(chosen_ts, sizeof chosen_ts, "%s", stamp.c_str());
    for (const ObjectDescriptor &d : objects)
        qvrdb2_analyze_objectInfo_and_pathName(s, d.objectInfo, d.objectName.pathName, kind, type,
                                               stamp.c_str(), info->db2instance, chosen_info,
                                               chosen_ts, chosen_kind, &judged);
    const Image *chosen = nullptr;
    const std::pair<std::string, std::string> chosen_name{chosen_kind, chosen_ts};
    // judged counts objects, not sessions, so it only tells whether something was chosen. The
    // number handed back comes from the image's map.
    if (judged > 0) {
        auto it = images.find(chosen_name);
        if (it != images.end())
            chosen = &it->second;
    }
    // Two different messages: the space holds objects but none fits the request, or the space is
    // empty.
    if (!chosen && !objects.empty()) {
        report(s->logger, 0, msg_create(93370, 52000, "Could not find matching objects."));
        tqv_logger_msg_level(s->logger, 5, "%s: Exiting with return code: %d.", fn,
                             SQLUV_OBJ_NOT_FOUND);
        return SQLUV_OBJ_NOT_FOUND;
    }
    if (!chosen) {
        report(s->logger, 0, msg_create(93521, 52000, "Could not find the backup."));
        tqv_logger_msg_level(s->logger, 5, "%s: Exiting with return code: %d.", fn,
                             SQLUV_OBJ_NOT_FOUND);
        return SQLUV_OBJ_NOT_FOUND;
    }
    if (chosen->duplicate) {
        report(s->logger, 0, msg_create(93381, kErrCode, "Found multiple backups."));
        *xbsa_result = BSA_RC_MORE_DATA;
        return 7;
    }
    // Sessions 1..n, none missing: a restore of part of an image is no restore.
    const uint32_t n = static_cast<uint32_t>(chosen->sessions.size());
    // Another instance's image restores only with the permission its
    // client resource grants to this one.
    const qxbsa_session_t *xs = reinterpret_cast<const qxbsa_session_t *>(s->bsa_handle);
    if (permissionStatus(s->logger, chosen->sessions.begin()->second->objectInfo,
                         xs ? xs->options.client_name : nullptr,
                         xs ? xs->options.server_name : nullptr, info->alias,
                         info->db2instance) != 0)
        return SQLUV_INIT_FAILED;
    // The keys are distinct and at least 1, so n of them running from 1 to n leave no gap.
    // Sessions 1, 2 and 4 give n = 3 but a last key of 4, and the image is refused. The stored
    // count then catches sessions missing at the end, which the keys alone cannot show.
    if (chosen->sessions.begin()->first != 1 || chosen->sessions.rbegin()->first != n ||
        checkForBadBackup(s->logger, chosen->sessions.begin()->second->objectInfo, n) != 0) {
        report(s->logger, 0, msg_create(93525, kErrCode, "The backup image is corrupted."));
        return SQLUV_INIT_FAILED;
    }
    // Leaves the name without its sequence, such as "/DB_BACKUP.20240102030405.", the form from
    // which sqluvget builds the name of each session.
    snprintf(q->objectName.pathName, sizeof q->objectName.pathName, "%c%s%c%s%c", '/',
             chosen_name.first.c_str(), '.', chosen_name.second.c_str(), '.');
    tqv_logger_msg_level(s->logger, 5, "%s: pathName : %s", fn, q->objectName.pathName);
    const char *desc = chosen->sessions.begin()->second->description;
    if (desc[0]) {
        snprintf(s->objdesc.description, sizeof s->objdesc.description, "%s", desc);
        tqv_logger_msg_level(
            s->logger, 5,
            "%s: Copying the found object's description to the session's object descriptor:\n '%s'",
            fn, desc);
    }
    *count = n;
    tqv_logger_msg_level(s->logger, 5, "%s: Exiting with return code: %d.", fn, 0);
    return 0;
}

namespace {

// A null, empty or wildcard name does not identify a single instance, so callers look for another
// source or give up.
bool blank_or_wild(const char *s)
{
    if (!s || !*s)
        return true;
    return strpbrk(s, "*?") != nullptr;
}

// Field 0 of the object info against the instance (the process's DB2INSTANCE
// when none is given; any object when there is none either).
bool object_of_instance(const char *object_info, const char *instance)
{
    return qvrdb2_check_objectInfo_and_instanceName(object_info, instance);
}

}  // namespace

// Compares without regard to case and accepts every object if no instance is known. object_info
// must not be null.
bool qvrdb2_check_objectInfo_and_instanceName(const char *object_info, const char *instance)
{
    // Holds the first non-empty DB2INSTANCE seen, for the life of the process; later changes to
    // the variable have no effect here.
    static std::string cached;
    if (cached.empty())
        if (const char *env = getenv("DB2INSTANCE"))
            cached = env;
    std::string want = instance && *instance ? instance : cached;
    if (want.empty())
        return true;
    return strcasecmp(info_instance(object_info).c_str(), want.c_str()) == 0;
}

// Returns nothing and only logs its failures, so a log restore goes on with its normal query when
// the cache cannot be filled. The query in the session must be complete by then, because it is
// handed to the build.
void qvrdb2_build_logcache(qvrdb2_session_t *s, DB2_info *info)
{
    const char *fn = "qvrdb2_build_logcache";
    tqv_logger_msg_level(s->logger, 5, "%s: Entering.", fn);
    const char *instance = s->db2instance && *s->db2instance ? s->db2instance : info->db2instance;
    if (blank_or_wild(instance))
        instance = getenv("DB2INSTANCE");
    // SOURCE_DBNAME takes the place of the alias, so that the logs of another database can be
    // looked up.
    const char *database = qvrdb2_getenvp(s, "SOURCE_DBNAME");
    if (!database || !*database)
        database = info->alias;
    if (instance && *instance && database && *database) {
        if (!init_db2logcache(s->logger, instance, database)) {
            tqv_logger_msg_level(s->logger, 5, "%s: Initializing the global cache failed.", fn);
        } else {
            tqv_logger_msg_level(s->logger, 5, "%s: Successfully initialized the global cache.",
                                 fn);
            // The cache is checked per node, so repeated log requests for a node that is already
            // cached do not build it again.
            if (!is_node_cached(instance, database, info->nodeNum)) {
                if (errinfo *e = build_db2logcache(s->logger, instance, database, s->bsa_handle,
                                                   &s->querydesc)) {
                    // The error record returned by the build belongs to this function, and report
                    // frees it.
                    report(s->logger, 0, e);
                } else {
                    tqv_logger_msg_level(s->logger, 5,
                                         "%s: Successfully built the global log cache for instance "
                                         "'%s', database '%s', and node %d.",
                                         fn, instance, database, info->nodeNum);
                }
            }
        }
    }
    tqv_logger_msg_level(s->logger, 5, "%s: Exiting.", fn);
}

// Picks the stored object of one log file and puts it in the session's descriptor for sqluvget to
// open. A return of 0 does not prove success: if the query finds nothing, status is
// QVRDB2_STATUS_NOTHING, and the caller has to look at it.
int qvrdb2_set_restore_log_object(qvrdb2_session_t *s, DB2_info *info)
{
    const char *fn = "qvrdb2_set_restore_log_object";
    tqv_logger_msg_level(s->logger, 5, "%s: Entering.", fn);
    QueryDescriptor *q = &s->querydesc;
    char node[32];
    if (!start_query(s, fn, info, node))
        return SQLUV_INIT_FAILED;
    // A configured path replaces the whole object space name, so neither the database nor the node
    // is added to it.
    if (const char *path = qvrdb2_getenvp(s, "QVR_DB2LOG_QUERY_PATH"); path && *path) {
        snprintf(q->objectName.objectSpaceName, sizeof q->objectName.objectSpaceName, "%s", path);
    } else {
        std::string db = info->alias ? info->alias : "";
        if (const char *source = qvrdb2_getenvp(s, "SOURCE_DBNAME"); source && *source) {
            db = source;
            // Only the name from SOURCE_DBNAME is raised to upper case; the alias is used as
            // given. "sample" on node 0 leads to "/SAMPLE/NODE0000/DB2LOG/".
            for (char &c : db)
                c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        }
        snprintf(q->objectName.objectSpaceName, sizeof q->objectName.objectSpaceName,
                 "%c%s%c%s%c%s%c", '/', db.c_str(), '/', node, '/', "DB2LOG", '/');
    }
    q->copyType = BSACopyType_BACKUP;
    q->objectType = BSAObjectType_FILE;
    q->objectStatus = BSAObjectStatus_ACTIVE;
    snprintf(q->objectName.pathName, sizeof q->objectName.pathName, "/%s",
             info->filename ? info->filename : "");
    log_querydescriptor(s->logger, fn, q);
    // A question for any file of a chain fills the node's cache once.
    if (is_Sqqqq_logcache_enabled(q->objectName.pathName))
        qvrdb2_build_logcache(s, info);
    // The order is the session's instance, then DB2INSTANCE, then DB2's own value. A wildcard in
    // the one taken is refused instead of moving on to the next.
    const char *instance = s->db2instance;
    if (!instance || !*instance)
        instance = getenv("DB2INSTANCE");
    if (!instance || !*instance)
        instance = info->db2instance;
    if (blank_or_wild(instance)) {
        tqv_logger_msg_level(s->logger, 5, "%s: Unable to obtain the source instance.", fn);
        return SQLUV_INIT_FAILED;
    }
    ObjectDescriptor d{};
    int r = BSAQueryObjectDB2(s->logger, s->bsa_handle, q, &d, &s->query_pattern, instance);
    if (r != 0 && r != BSA_RC_MORE_DATA && r != BSA_RC_NO_MORE_DATA) {
        tqv_logger_msg_level(s->logger, 5, "%s: BSAQuery was set but no object was found.", fn);
        s->status = QVRDB2_STATUS_NOTHING;
        return 0;
    }
    // Remembers whether the first query gave just one object. If that one belongs to another
    // instance the result is SQLUV_OBJ_NOT_FOUND, whereas a longer list without a match ends with
    // QVRDB2_STATUS_NOTHING and 0.
    const bool single = r != BSA_RC_MORE_DATA;
    for (;;) {
        // Set before the instance test, so it is already right when this last object is the one
        // accepted.
        if (r == BSA_RC_NO_MORE_DATA)
            s->last_object = 1;
        if (object_of_instance(d.objectInfo, s->db2instance)) {
            s->objdesc = d;
            tqv_logger_msg_level(s->logger, 5, "%s: Exiting with return code: %d.", fn, 0);
            return 0;
        }
        if (single)
            return SQLUV_OBJ_NOT_FOUND;
        // Tested only after the object was examined, since the last object arrives together with
        // BSA_RC_NO_MORE_DATA.
        if (r != BSA_RC_MORE_DATA)
            break;
        tqv_logger_msg_level(s->logger, 5, "%s: Entering BSAGetNextQueryObjectDB2.", fn);
        r = BSAGetNextQueryObjectDB2(s->logger, s->bsa_handle, &d, s->query_pattern);
        tqv_logger_msg_level(s->logger, 5, "%s: BSAGetNextQueryObjectDB2 returned %d.", fn, r);
        if (r != 0 && r != BSA_RC_MORE_DATA && r != BSA_RC_NO_MORE_DATA) {
            tqv_logger_msg_level(s->logger, 5, "%s: BSAQuery was set but no object was found.", fn);
            break;
        }
    }
    tqv_logger_msg_level(s->logger, 5, "%s: Could not find matching object", fn);
    s->status = QVRDB2_STATUS_NOTHING;
    return 0;
}

// Opens a query over all sessions of the image that the search left in the session and stores its
// first object. Works on a copy of the query, because sqluvget still needs the original. Finding
// nothing is shown by the status, not by the return value.
int qvrdb2_set_lookup_images(qvrdb2_session_t *s, DB2_info *info, uint32_t count)
{
    const char *fn = "qvrdb2_set_lookup_images";
    // The search leaves the image's name without its sequence, or an empty
    // name and the save time of its first object: ask for every object.
    QueryDescriptor q = s->querydesc;
    const size_t used = strlen(q.objectName.pathName);
    if (used > 0) {
        // The wildcard needs one more byte besides the terminator; a name that fills the field is
        // queried without it.
        if (used + 1 < sizeof q.objectName.pathName)
            strcat(q.objectName.pathName, "*");
    } else if (count > 1) {
        // Widens the upper bound to the last session's expected save time: 3 sessions end 2
        // seconds after the first. A single session needs no change, as both bounds already name
        // its second.
        struct tm upper = q.createTimeLB;
        upper.tm_isdst = -1;
        const time_t first = mktime(&upper);
        const time_t last = first + static_cast<time_t>(count - 1);
        if (first > 0)
            localtime_r(&last, &q.createTimeUB);
    }
    tqv_logger_msg_level(s->logger, 5, "%s: pathName = %s", fn, q.objectName.pathName);
    ObjectDescriptor d{};
    const int r = BSAQueryObjectDB2(s->logger, s->bsa_handle, &q, &d, &s->query_pattern,
                                    info->db2instance);
    tqv_logger_msg_level(s->logger, 5, "%s: BSAQueryObjectDB2 returned %d.", fn, r);
    if (r != 0 && r != BSA_RC_MORE_DATA && r != BSA_RC_NO_MORE_DATA) {
        s->status = QVRDB2_STATUS_NOTHING;
        return 0;
    }
    const std::string description = s->objdesc.description;
    s->objdesc = d;
    // The description saved above is put back only when the object has none of its own.
    if (!*s->objdesc.description)
        snprintf(s->objdesc.description, sizeof s->objdesc.description, "%s", description.c_str());
    // A result other than BSA_RC_MORE_DATA means that no further object follows this one.
    s->last_object = r != BSA_RC_MORE_DATA;
    return 0;
}

namespace {

// Hands the result back unchanged, so each exit of sqluvget can log and return in one statement.
int leave(qvrdb2_session_t *s, int result)
{
    tqv_logger_msg_level(s->logger, 9, "%s: Leaving Function: Result = %d", "sqluvget", result);
    return result;
}

int open_object(qvrdb2_session_t *s, Data *data, Return_code *rc);

// The first call of a session: find and open the object of DB2's session.
int open_session_object(qvrdb2_session_t *s, Data *data, Return_code *rc)
{
    const char *fn = "sqluvget";
    // A log's descriptor was already filled by qvrdb2_set_restore_log_object, so there is nothing
    // to look up.
    if (s->action == QVRDB2_ACTION_RETRIEVE_LOG)
        return open_object(s, data, rc);
    // The starting value covers a missing save time and a negative object number: no query runs,
    // and the test below reports the object as not found.
    int r = BSA_RC_NO_MATCH;
    ObjectDescriptor d{};
    if (!s->querydesc.objectName.pathName[0]) {
        // Found by save time: session k was saved k - 1 seconds after session 1.
        QueryDescriptor q = s->querydesc;
        const time_t first = bound_time(&q.createTimeLB);
        if (first > 0) {
            // obj_num counts from 0, so object 2 is session 3 and is looked for 2 seconds after
            // the first. Both bounds get the same second.
            qj_localtime_r(first + data->obj_num, &q.createTimeLB);
            q.createTimeUB = q.createTimeLB;
            r = BSAQueryObjectDB2(s->logger, s->bsa_handle, &q, &d, &s->query_pattern, nullptr);
        }
    } else if (data->obj_num >= 0) {
        const unsigned long session = static_cast<unsigned long>(data->obj_num) + 1;
        tqv_logger_msg_level(s->logger, 5, "%s: pathName = %s%lu", fn,
                             s->querydesc.objectName.pathName, session);
        tqv_logger_msg_level(s->logger, 5, "%s: Entering BSAQueryObject.", fn);
        // Several objects of one session are refused as the search refuses them.
        r = query_session_by_name(s, &s->querydesc, session, &d);
    }
    // BSA_RC_NO_MORE_DATA stands for exactly one object. Several matches are refused as well,
    // since reading the wrong one would mix data into the restore.
    if (r != BSA_RC_NO_MORE_DATA) {
        report(s->logger, 0,
               msg_create(93400, kErrCode, "Could not find the object (error code %d).",
                          ARGDESC_INT, std::to_string(r).c_str()));
        s->status = QVRDB2_STATUS_FAILED;
        qvrdb2_set_site(rc, 1382, SQLUV_IO_ERROR);
        return SQLUV_IO_ERROR;
    }
    s->objdesc = d;
    return open_object(s, data, rc);
}

// Opens the object in the block's descriptor for reading.
int open_object(qvrdb2_session_t *s, Data *data, Return_code *rc)
{
    const char *fn = "sqluvget";
    log_objectdescriptor(s->logger, fn, &s->objdesc);
    tqv_logger_msg_level(s->logger, 5, "%s: Entering BSAGetObject", fn);
    // The mark has to be taken before the call, because it is the state of the XBSA errors from
    // before this failure that is passed on with the cause.
    const qvrdb2_xbsa_mark before = qvrdb2_xbsa_errors();
    int r = BSAGetObject(s->bsa_handle, &s->objdesc, nullptr);
    tqv_logger_msg_level(s->logger, 5, "%s: BSAGetObject returned %d", fn, r);
    if (r == 0 || r == BSA_RC_MORE_DATA) {
        s->status = QVRDB2_STATUS_OPEN;
        return 0;
    }
    // The object exists but has nothing to read. The non-zero return makes sqluvget pass this on
    // to DB2 without a read.
    if (r == BSA_RC_NO_MORE_DATA) {
        s->status = QVRDB2_STATUS_OPEN;
        data->actual_buff_size = 0;
        return SQLUV_ENDOFMEDIA_NO_DATA;
    }
    s->status = QVRDB2_STATUS_FAILED;
    report(s->logger, 0,
           msg_create(93404, kErrCode,
                      "Could not get the object due to an unexpected I/O error (error code %d). ",
                      ARGDESC_INT, "25"));
    qvrdb2_set_site_cause(rc, 1422, SQLUV_IO_ERROR, before);
    return SQLUV_IO_ERROR;
}

}  // namespace

// Called by DB2 once per buffer. The first call, in status READY, finds and opens the object;
// later calls read on until the end of the object. Failures in the lookup, the open or the read
// set QVRDB2_STATUS_FAILED, and further calls are then refused by the status check.
extern "C" int sqluvget(void *pVendorCB, Data *data, Return_code *rc)
{
    const char *fn = "sqluvget";
    auto *s = static_cast<qvrdb2_session_t *>(pVendorCB);
    if (!s)
        return SQLUV_NO_DEV_AVAIL;
    if (qvrdb2_killed(s, 0))
        return SQLUV_IO_ERROR;
    setSignals();
    if (rc)
        *rc = Return_code{};
    // A size of 0 is accepted even without a buffer; a negative size, or a positive one with a
    // null pointer, is refused before anything is read.
    if (!data || data->buff_size < 0 || (data->buff_size > 0 && !data->dataptr))
        return leave(s, SQLUV_NO_DEV_AVAIL);
    // Cleared this early because the byte count is added to it at the end, and so that error exits
    // report no data.
    data->actual_buff_size = 0;
    tqv_logger_msg_level(s->logger, 5, "%s: Entering Function", fn);
    log_session(s);
    log_data(s->logger, data);
    if (!s->bsa_handle) {
        tqv_logger_msg_level(s->logger, 5, "%s: bsa_handle = 0", fn);
        qvrdb2_set_site(rc, 1274, SQLUV_NO_DEV_AVAIL);
        return leave(s, SQLUV_NO_DEV_AVAIL);
    }
    // END_OF_MEDIA is let through on purpose: a call after the last buffer gets the answer for no
    // data below, not an error.
    if (s->status != QVRDB2_STATUS_READY && s->status != QVRDB2_STATUS_OPEN &&
        s->status != QVRDB2_STATUS_END_OF_MEDIA) {
        report(s->logger, 0,
               msg_create(93402, kErrCode, "Invalid status: status = %d.", ARGDESC_INT,
                          std::to_string(s->status).c_str()));
        qvrdb2_set_site(rc, 1291, SQLUV_NO_DEV_AVAIL);
        return leave(s, SQLUV_NO_DEV_AVAIL);
    }
    if (s->action != QVRDB2_ACTION_RESTORE && s->action != QVRDB2_ACTION_RETRIEVE_LOG) {
        report(s->logger, 0,
               msg_create(93403, kErrCode, "Invalid action: action = %d.", ARGDESC_INT,
                          std::to_string(s->action).c_str()));
        s->status = QVRDB2_STATUS_FAILED;
        qvrdb2_set_site(rc, 1306, SQLUV_INV_ACTION);
        return leave(s, SQLUV_INV_ACTION);
    }
    // Any non-zero result ends the call, including the end-of-media answer for an empty object. On
    // 0 the same call goes on to read its first buffer.
    if (s->status == QVRDB2_STATUS_READY)
        if (int r = open_session_object(s, data, rc))
            return leave(s, r);
    tqv_logger_msg_level(s->logger, 5, "%s: Data before _qxbsa_getdata32", fn);
    if (s->status == QVRDB2_STATUS_END_OF_MEDIA) {
        tqv_logger_msg_level(s->logger, 5, "%s: Return SQLUV_ENDOFMEDIA_NO_DATA", fn);
        data->actual_buff_size = 0;
        data->buff_size = 0;
        return leave(s, SQLUV_ENDOFMEDIA_NO_DATA);
    }
    // Both sizes start as the buffer's length. After the read numBytes is the number of bytes
    // delivered, which is what the code below relies on.
    DataBlock32 block = {static_cast<uint32_t>(data->buff_size),
                         static_cast<uint32_t>(data->buff_size), data->dataptr};
    tqv_logger_msg_level(s->logger, 5, "%s: Entering _qxbsa_getdata32", fn);
    const qvrdb2_xbsa_mark before = qvrdb2_xbsa_errors();
    int r = _qxbsa_getdata32(reinterpret_cast<qxbsa_session_t *>(s->bsa_handle), &block);
    tqv_logger_msg_level(s->logger, 5, "%s: _qxbsa_getdata32 returned %d", fn, r);
    int result = 0;
    // Both results are passed on as more data to come, even if this buffer is only partly filled;
    // the end is recognised only by BSA_RC_NO_MORE_DATA.
    if (r == 0 || r == BSA_RC_MORE_DATA) {
        result = SQLUV_MORE_DATA;
    } else if (r == BSA_RC_NO_MORE_DATA) {
        // The last read may still bring bytes. DB2 is then told of the end together with this
        // buffer, and otherwise that the end came without data; both set the status that answers
        // any later call without reading.
        if (block.numBytes > 0) {
            tqv_logger_msg_level(s->logger, 5, "%s: No More Data, returning SQLUV_ENDOFMEDIA", fn);
            s->status = QVRDB2_STATUS_END_OF_MEDIA;
            result = SQLUV_ENDOFMEDIA;
        } else {
            s->status = QVRDB2_STATUS_END_OF_MEDIA;
            result = SQLUV_ENDOFMEDIA_NO_DATA;
        }
    } else {
        data->actual_buff_size = 0;
        data->obj_num = 0;
        report(s->logger, 0,
               msg_create(93405, kErrCode, "Could not read the data (error code %d).", ARGDESC_INT,
                          "25"));
        s->status = QVRDB2_STATUS_FAILED;
        qvrdb2_set_site_cause(rc, 1478, SQLUV_IO_ERROR, before);
        return leave(s, SQLUV_IO_ERROR);
    }
    data->actual_buff_size += static_cast<int32_t>(block.numBytes);
    log_data(s->logger, data);
    return leave(s, result);
}
