// DB2 object-name parsers, the wildcard comparison and the wildcard XBSA
// query with its continuation.
#include "db2/qvrdb2_query.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db2/qvrdb2_logcache.h"
#include "liblocal/text/qjstring.h"
#include "xbsa/qxbsa_session.h"
#include "xbsa/qxbsa_check.h"

namespace {

constexpr size_t kNumberMax = 256;
constexpr size_t kPatternAt = 1024, kPatternSize = 2048;

errinfo *fail(int msgnum, const char *format)
{
    return msg_create(msgnum, 53000, format);
}

std::vector<std::string> parts_of(const char *space)
{
    std::vector<std::string> parts;
    std::string cur;
    for (const char *p = space; *p; ++p) {
        if (*p == '/') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

// The digits as a number, saturated at max (a longer text cannot wrap).
uint64_t saturated(const std::string &digits, uint64_t max)
{
    uint64_t v = 0;
    for (char c : digits) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > max)
            return max;
    }
    return v;
}

const char *find_nocase(const char *haystack, const char *needle)
{
    return qj_stristr(haystack, needle);
}

// A number text of a log name: its checks and its value, -1 when too large.
errinfo *log_number(const std::string &digits, const char *path, int msg_long, const char *fmt_long,
                    int msg_digits, const char *fmt_digits, uint32_t *out)
{
    if (digits.size() > kNumberMax)
        return msg_create(msg_long, 53000, fmt_long, ARGDESC_INT,
                          std::to_string(digits.size()).c_str(), ARGDESC_INT,
                          std::to_string(kNumberMax).c_str(), ARGDESC_STRING, path);
    if (!is_all_digits(digits.c_str()))
        return msg_create(msg_digits, 53000, fmt_digits, ARGDESC_STRING, digits.c_str());
    *out = static_cast<uint32_t>(saturated(digits, UINT32_MAX));
    return nullptr;
}

const char *kBadPath =
    "The object pathname '%s' is not in the expected format /Cnnnnnnn_Smmmmmmm.LOG.\n";

}  // namespace

int is_all_digits(const char *text)
{
    if (!text || !*text)
        return 0;
    for (const char *p = text; *p; ++p)
        if (*p < '0' || *p > '9')
            return 0;
    return 1;
}

int string_contains_wildcards(const char *text)
{
    return text && strpbrk(text, "*?") ? 1 : 0;
}

errinfo *get_dbName_from_objSpaceName(const char *space, char *out, size_t size)
{
    if (!space || !*space)
        return fail(142401, "The object space name is invalid.");
    const std::vector<std::string> parts = parts_of(space);
    if (parts.size() < 2)
        return msg_create(
            177129, 53000,
            "The object space name '%s' is not in the expected format /dbname/NODEnnnn or "
            "/dbname/NODEnnnn/DB2LOG/.\n",
            ARGDESC_STRING, space);
    if (out && size)
        qj_strlcpy(out, parts[0].c_str(), size);
    return nullptr;
}

errinfo *get_nodeNum_from_objSpaceName(const char *space, int32_t *node)
{
    if (node)
        *node = -1;
    if (!space || !*space)
        return fail(142401, "The object space name is invalid.");
    const std::vector<std::string> parts = parts_of(space);
    if (parts.size() < 2 || parts[1].compare(0, 4, "NODE") != 0)
        return msg_create(
            177129, 53000,
            "The object space name '%s' is not in the expected format /dbname/NODEnnnn or "
            "/dbname/NODEnnnn/DB2LOG/.\n",
            ARGDESC_STRING, space);
    const std::string digits = parts[1].substr(4, kNumberMax);
    if (!is_all_digits(digits.c_str()))
        return msg_create(177130, 53000, "The value '%s' is not numeric for node number.",
                          ARGDESC_STRING, digits.c_str());
    const uint64_t n = saturated(digits, INT32_MAX);
    if (n > 1000)
        return msg_create(142402, 53000, "The node number %d converted from '%s' is invalid.",
                          ARGDESC_INT, std::to_string(n).c_str(), ARGDESC_STRING, digits.c_str());
    if (node)
        *node = static_cast<int32_t>(n);
    return nullptr;
}

errinfo *get_chainNum_from_objPathName(const char *path, uint32_t *chain)
{
    if (chain)
        *chain = UINT32_MAX;
    if (!path || !*path)
        return fail(142405, "The object pathname is invalid.");
    const char *s = find_nocase(path, "_S");
    if (strncmp(path, "/C", 2) != 0 || !s)
        return msg_create(177131, 53000, kBadPath, ARGDESC_STRING, path);
    const std::string digits(path + 2, s < path + 2 ? 0 : static_cast<size_t>(s - (path + 2)));
    uint32_t v = UINT32_MAX;
    errinfo *e = log_number(
        digits, path, 177132,
        "The length, %d, of the log chain number is greater than %d for the object pathname "
        "'%s'.\n",
        177133, "The value '%s' is not numeric for log chain number.", &v);
    if (!e && chain)
        *chain = v;
    return e;
}

errinfo *get_sequenceNum_from_objPathName(const char *path, uint32_t *sequence)
{
    if (sequence)
        *sequence = UINT32_MAX;
    if (!path || !*path)
        return fail(142405, "The object pathname is invalid.");
    const char *s = find_nocase(path, "_S");
    const char *log = find_nocase(path, ".LOG");
    if (!s || !log || log < s + 2)
        return msg_create(177131, 53000, kBadPath, ARGDESC_STRING, path);
    const std::string digits(s + 2, static_cast<size_t>(log - (s + 2)));
    uint32_t v = UINT32_MAX;
    errinfo *e = log_number(
        digits, path, 177134,
        "The length, %d, of the log sequence number is greater than %d for the object pathname "
        "'%s'.\n",
        177135, "The value '%s' is not numeric for log sequence number.", &v);
    if (!e && sequence)
        *sequence = v;
    return e;
}

namespace {

// Whole-name match of "*" and "?", iterative with one backtrack point.
bool wild_match(const char *name, const char *pattern)
{
    const char *star = nullptr, *resume = nullptr;
    while (*name) {
        if (*pattern == '?' || (*pattern && *pattern != '*' && *pattern == *name)) {
            ++name, ++pattern;
        } else if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

bool returned(int rc)
{
    return rc == BSA_RC_SUCCESS || rc == BSA_RC_MORE_DATA || rc == BSA_RC_NO_MORE_DATA;
}

const char *pattern_of(const char *saved)
{
    return saved ? saved + kPatternAt : nullptr;
}

int leave(tqv_logger_t logger, const char *fn, int rc)
{
    tqv_logger_msg_level(logger, 5, "%s: Exiting with return code: %d.", fn, rc);
    return rc;
}

}  // namespace

int _qxbsa_strcmp(BSA_Handle handle, const char *name, const char *pattern)
{
    (void)handle;
    if (!name || !pattern)
        return name == pattern ? 0 : 1;
    if (strcmp(name, pattern) == 0)
        return 0;
    if (!string_contains_wildcards(pattern))
        return strcmp(name, pattern);
    return wild_match(name, pattern) ? 0 : 1;
}

int BSAQueryObjectDB2(tqv_logger_t logger, BSA_Handle handle, QueryDescriptor *query,
                      ObjectDescriptor *object, char **pattern_slot, const char *instance)
{
    const char *fn = "BSAQueryObjectDB2";
    tqv_logger_msg_level(logger, 5, "%s: Entering.", fn);
    if (!query || !object || !pattern_slot)
        return leave(logger, fn, BSA_RC_NULL_ARGUMENT);
    free(*pattern_slot);
    *pattern_slot = static_cast<char *>(calloc(1, kPatternSize));
    if (!*pattern_slot)
        return leave(logger, fn, BSA_RC_ABORT_SYSTEM_ERROR);
    char *pattern = *pattern_slot + kPatternAt;
    if (!string_contains_wildcards(query->objectName.pathName)) {
        tqv_logger_msg_level(logger, 5, "%s: Pathname has no wildcard. Entering QueryObject.", fn);
        return leave(logger, fn, BSAQueryObject(handle, query, object));
    }
    qj_strlcpy(pattern, query->objectName.pathName, kPatternSize - kPatternAt);
    memset(query->objectName.pathName, 0, sizeof query->objectName.pathName);
    tqv_logger_msg_level(logger, 5, "%s: Pathname '%s' has wildcard.", fn, pattern);
    if (!instance || !*instance)
        tqv_logger_msg_level(logger, 5, "%s: The instance name is an invalid string.", fn);
    char database[256] = {};
    if (errinfo *e = get_dbName_from_objSpaceName(query->objectName.objectSpaceName, database,
                                                  sizeof database)) {
        tqv_logger_errinfo_msg_level(logger, 3, e);
        msg_free(e);
    }
    if (is_cache_valid(instance, database)) {
        int match = 0, cached = BSA_RC_NO_MATCH, answered = 0;
        if (is_Sqqqq_logcache_enabled(pattern)) {
            tqv_logger_msg_level(logger, 5,
                                 "%s: Searching for a log chain number in the log cache.", fn);
            answered = bsa_query_object_db2_helper(logger, handle, query, object, *pattern_slot,
                                                   instance, database, &match, &cached);
        } else if (is_Cqqqq_logcache_enabled(pattern)) {
            tqv_logger_msg_level(logger, 5,
                                 "%s: Searching for a log sequence number in the log cache.", fn);
            answered = bsa_query_object_db2_helper2(logger, handle, query, object, *pattern_slot,
                                                    instance, database, &match, &cached);
        }
        tqv_logger_msg_level(logger, 5, "%s: Pathname of queryDescriptor is '%s'.", fn, pattern);
        tqv_logger_msg_level(logger, 5, "%s: Pathname received (objectDescriptor) is '%s'.", fn,
                             answered ? object->objectName.pathName : "");
        // Only a hit is an answer: the cache never sees logs archived after
        // its build, so a miss asks the server.
        if (answered && match) {
            tqv_logger_msg_level(
                logger, 5,
                "%s: Searching in the log cache for instance '%s' and database '%s' is successful "
                "(match: %d, rc: %d).",
                fn, instance, database, match, cached);
            qj_strlcpy(query->objectName.pathName, pattern, sizeof query->objectName.pathName);
            return leave(logger, fn, cached);
        }
        tqv_logger_msg_level(
            logger, 5,
            "%s: Unable to search in the log cache for instance '%s' and database '%s' (match: %d, "
            "rc: %d). The procedure uses a regular BSA query instead.",
            fn, instance, database, match, cached);
    } else {
        tqv_logger_msg_level(logger, 5,
                             "The log cache is invalid. The procedure uses a regular BSA query.");
    }
    tqv_logger_msg_level(logger, 5, "%s: Entering BSAQueryObject.", fn);
    int rc = BSAQueryObject(handle, query, object);
    tqv_logger_msg_level(logger, 5, "%s: Pathname of queryDescriptor is '%s'.", fn, pattern);
    tqv_logger_msg_level(logger, 5, "%s: Pathname received (objectDescriptor) is '%s'.", fn,
                         returned(rc) ? object->objectName.pathName : "");
    bool match = false;
    if (rc == BSA_RC_NO_MATCH) {
        tqv_logger_msg_level(logger, 0, "No match was found when calling BSAQueryObject %d.", rc);
    } else if (!returned(rc)) {
        tqv_logger_msg_level(logger, 0, "An error occurred when calling BSAQueryObject %d.", rc);
    } else {
        match = _qxbsa_strcmp(handle, object->objectName.pathName, pattern) == 0;
        if (match)
            tqv_logger_msg_level(logger, 5, "%s: Found a match on first hit: %s", fn,
                                 object->objectName.pathName);
        while (!match && rc == BSA_RC_MORE_DATA) {
            rc = BSAGetNextQueryObject(handle, object);
            if (!returned(rc)) {
                tqv_logger_msg_level(logger, 0,
                                     "An error occurred when calling BSAGetNextQueryObject %d.",
                                     rc);
                break;
            }
            tqv_logger_msg_level(logger, 5, "Pathname received is '%s': QueryObjectNext",
                                 object->objectName.pathName);
            match = _qxbsa_strcmp(handle, object->objectName.pathName, pattern) == 0;
            if (match)
                tqv_logger_msg_level(logger, 5, "Found a match: %s", object->objectName.pathName);
        }
        if (!match && (rc == BSA_RC_SUCCESS || rc == BSA_RC_NO_MORE_DATA))
            rc = BSA_RC_NO_MATCH;
    }
    qj_strlcpy(query->objectName.pathName, pattern, sizeof query->objectName.pathName);
    return leave(logger, fn, rc);
}

namespace {

// The shared steps of the two cache questions.
int cache_question(tqv_logger_t logger, const char *fn, bool chain_question, BSA_Handle handle,
                   QueryDescriptor *query, ObjectDescriptor *object, const char *saved,
                   const char *instance, const char *database, int *match, int *result)
{
    *match = 0;
    const char *pattern = pattern_of(saved);
    int32_t node = -1;
    uint32_t number = UINT32_MAX;
    errinfo *e = get_nodeNum_from_objSpaceName(query->objectName.objectSpaceName, &node);
    if (!e) {
        tqv_logger_msg_level(
            logger, 5,
            "%s: Obtained the node number %d from queryDescriptor object space name '%s'.", fn,
            node, query->objectName.objectSpaceName);
        e = chain_question ? get_chainNum_from_objPathName(pattern, &number)
                           : get_sequenceNum_from_objPathName(pattern, &number);
    }
    int32_t count = -1;
    ObjectDescriptor found{};
    if (!e) {
        tqv_logger_msg_level(
            logger, 5,
            chain_question
                ? "%s: Obtained the log chain number %d from queryDescriptor object pathname '%s'."
                : "%s: Obtained the log sequence number %d from queryDescriptor object pathname "
                  "'%s'.",
            fn, static_cast<int>(number), pattern);
        e = chain_question
                ? find_log_chain_in_cache(logger, instance, database, node, number, &count, &found)
                : find_log_sequence_in_cache(logger, instance, database, node, number, &count,
                                             &found);
    }
    if (e) {
        tqv_logger_errinfo_msg_level(logger, 0, e);
        msg_free(e);
        return 0;
    }
    if (count <= 0)
        return 0;
    auto *s = reinterpret_cast<qxbsa_session_t *>(handle);
    if (qxbsa_session_is_live(s)) {
        if (_qxbsa_copy_objectdescriptor(s, object, &found) != 0)
            return 0;
    } else {
        *object = found;
    }
    *match = 1;
    tqv_logger_msg_level(logger, 5, "%s: Found a match '%s' in the log cache.", fn,
                         object->objectName.pathName);
    tqv_logger_msg_level(logger, 5,
                         chain_question
                             ? "%s: There are %d log files under the log chain number %d."
                             : "%s: There are %d log files with the log sequence number %d.",
                         fn, count, static_cast<int>(number));
    // One object, never "more": no XBSA query stands behind the answer for a
    // continuation to read.
    *result = BSA_RC_NO_MORE_DATA;
    return 1;
}

}  // namespace

int bsa_query_object_db2_helper(tqv_logger_t logger, BSA_Handle handle, QueryDescriptor *query,
                                ObjectDescriptor *object, const char *pattern, const char *instance,
                                const char *database, int *match, int *result)
{
    return cache_question(logger, "search_chain_number_in_cache", true, handle, query, object,
                          pattern, instance, database, match, result);
}

int bsa_query_object_db2_helper2(tqv_logger_t logger, BSA_Handle handle, QueryDescriptor *query,
                                 ObjectDescriptor *object, const char *pattern,
                                 const char *instance, const char *database, int *match,
                                 int *result)
{
    return cache_question(logger, "search_sequence_number_in_cache", false, handle, query, object,
                          pattern, instance, database, match, result);
}

int BSAGetNextQueryObjectDB2(tqv_logger_t logger, BSA_Handle handle, ObjectDescriptor *object,
                             const char *saved)
{
    const char *fn = "BSAGetNextQueryObjectDB2";
    tqv_logger_msg_level(logger, 5, "%s: Entering.", fn);
    const char *pattern = pattern_of(saved);
    if (!pattern || !string_contains_wildcards(pattern))
        return leave(logger, fn, BSAGetNextQueryObject(handle, object));
    for (;;) {
        int rc = BSAGetNextQueryObject(handle, object);
        if (returned(rc) && object->objectName.pathName[0])
            tqv_logger_msg_level(logger, 5, "%s: Value of pathname found is %s", fn,
                                 object->objectName.pathName);
        if (!returned(rc)) {
            tqv_logger_msg_level(logger, 5,
                                 "%s: An error occurred when calling BSAGetNextQueryObject %d", fn,
                                 rc);
            return leave(logger, fn, rc);
        }
        if (_qxbsa_strcmp(handle, object->objectName.pathName, pattern) == 0) {
            tqv_logger_msg_level(logger, 5, "%s: Value of pathname MATCHED is %s", fn,
                                 object->objectName.pathName);
            return leave(logger, fn, rc);
        }
        if (rc != BSA_RC_MORE_DATA)
            return leave(logger, fn, BSA_RC_NO_MATCH);
    }
}
