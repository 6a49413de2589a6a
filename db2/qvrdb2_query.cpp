// DB2 object-name parsers, the wildcard comparison and the wildcard XBSA
// query with its continuation.
#include "db2/qvrdb2_query.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/text/qjstring.h"

namespace {

constexpr size_t kNumberMax = 256;
constexpr size_t kPatternAt = 1024, kPatternSize = 2048;

errinfo *fail(int msgnum, const char *format) { return msg_create(msgnum, 53000, format); }

std::vector<std::string> parts_of(const char *space)
{
    std::vector<std::string> parts;
    std::string cur;
    for (const char *p = space; *p; ++p) {
        if (*p == '/') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// The digits as a number, saturated at max (a longer text cannot wrap).
uint64_t saturated(const std::string &digits, uint64_t max)
{
    uint64_t v = 0;
    for (char c : digits) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > max) return max;
    }
    return v;
}

const char *find_nocase(const char *haystack, const char *needle) { return qj_stristr(haystack, needle); }

// A number text of a log name: its checks and its value, -1 when too large.
errinfo *log_number(const std::string &digits, const char *path, int msg_long, const char *fmt_long, int msg_digits,
                    const char *fmt_digits, uint32_t *out)
{
    if (digits.size() > kNumberMax)
        return msg_create(msg_long, 53000, fmt_long, ARGDESC_INT, std::to_string(digits.size()).c_str(), ARGDESC_INT,
                          std::to_string(kNumberMax).c_str(), ARGDESC_STRING, path);
    if (!is_all_digits(digits.c_str())) return msg_create(msg_digits, 53000, fmt_digits, ARGDESC_STRING, digits.c_str());
    *out = static_cast<uint32_t>(saturated(digits, UINT32_MAX));
    return nullptr;
}

const char *kBadPath = "The object pathname '%s' is not in the expected format /Cnnnnnnn_Smmmmmmm.LOG.\n";

}  // namespace

int is_all_digits(const char *text)
{
    if (!text || !*text) return 0;
    for (const char *p = text; *p; ++p)
        if (*p < '0' || *p > '9') return 0;
    return 1;
}

int string_contains_wildcards(const char *text) { return text && strpbrk(text, "*?") ? 1 : 0; }

errinfo *get_dbName_from_objSpaceName(const char *space, char *out, size_t size)
{
    if (!space || !*space) return fail(142401, "The object space name is invalid.");
    const std::vector<std::string> parts = parts_of(space);
    if (parts.size() < 2)
        return msg_create(177129, 53000,
                          "The object space name '%s' is not in the expected format /dbname/NODEnnnn or "
                          "/dbname/NODEnnnn/DB2LOG/.\n",
                          ARGDESC_STRING, space);
    if (out && size) qj_strlcpy(out, parts[0].c_str(), size);
    return nullptr;
}

errinfo *get_nodeNum_from_objSpaceName(const char *space, int32_t *node)
{
    if (node) *node = -1;
    if (!space || !*space) return fail(142401, "The object space name is invalid.");
    const std::vector<std::string> parts = parts_of(space);
    if (parts.size() < 2 || parts[1].compare(0, 4, "NODE") != 0)
        return msg_create(177129, 53000,
                          "The object space name '%s' is not in the expected format /dbname/NODEnnnn or "
                          "/dbname/NODEnnnn/DB2LOG/.\n",
                          ARGDESC_STRING, space);
    const std::string digits = parts[1].substr(4, kNumberMax);
    if (!is_all_digits(digits.c_str()))
        return msg_create(177130, 53000, "The value '%s' is not numeric for node number.", ARGDESC_STRING,
                          digits.c_str());
    const uint64_t n = saturated(digits, INT32_MAX);
    if (n > 1000)
        return msg_create(142402, 53000, "The node number %d converted from '%s' is invalid.", ARGDESC_INT,
                          std::to_string(n).c_str(), ARGDESC_STRING, digits.c_str());
    if (node) *node = static_cast<int32_t>(n);
    return nullptr;
}

errinfo *get_chainNum_from_objPathName(const char *path, uint32_t *chain)
{
    if (chain) *chain = UINT32_MAX;
    if (!path || !*path) return fail(142405, "The object pathname is invalid.");
    const char *s = find_nocase(path, "_S");
    if (strncmp(path, "/C", 2) != 0 || !s) return msg_create(177131, 53000, kBadPath, ARGDESC_STRING, path);
    const std::string digits(path + 2, s < path + 2 ? 0 : static_cast<size_t>(s - (path + 2)));
    uint32_t v = UINT32_MAX;
    errinfo *e = log_number(digits, path, 177132,
                            "The length, %d, of the log chain number is greater than %d for the object pathname "
                            "'%s'.\n",
                            177133, "The value '%s' is not numeric for log chain number.", &v);
    if (!e && chain) *chain = v;
    return e;
}

errinfo *get_sequenceNum_from_objPathName(const char *path, uint32_t *sequence)
{
    if (sequence) *sequence = UINT32_MAX;
    if (!path || !*path) return fail(142405, "The object pathname is invalid.");
    const char *s = find_nocase(path, "_S");
    const char *log = find_nocase(path, ".LOG");
    if (!s || !log || log < s + 2) return msg_create(177131, 53000, kBadPath, ARGDESC_STRING, path);
    const std::string digits(s + 2, static_cast<size_t>(log - (s + 2)));
    uint32_t v = UINT32_MAX;
    errinfo *e = log_number(digits, path, 177134,
                            "The length, %d, of the log sequence number is greater than %d for the object pathname "
                            "'%s'.\n",
                            177135, "The value '%s' is not numeric for log sequence number.", &v);
    if (!e && sequence) *sequence = v;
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
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

bool returned(int rc) { return rc == BSA_RC_SUCCESS || rc == BSA_RC_MORE_DATA || rc == BSA_RC_NO_MORE_DATA; }

const char *pattern_of(const char *saved) { return saved ? saved + kPatternAt : nullptr; }

int leave(tqv_logger_t logger, const char *fn, int rc)
{
    tqv_logger_msg_level(logger, 5, "%s: Exiting with return code: %d.", fn, rc);
    return rc;
}

}  // namespace

int _qxbsa_strcmp(BSA_Handle handle, const char *name, const char *pattern)
{
    (void)handle;
    if (!name || !pattern) return name == pattern ? 0 : 1;
    if (strcmp(name, pattern) == 0) return 0;
    if (!string_contains_wildcards(pattern)) return strcmp(name, pattern);
    return wild_match(name, pattern) ? 0 : 1;
}

int BSAQueryObjectDB2(tqv_logger_t logger, BSA_Handle handle, QueryDescriptor *query, ObjectDescriptor *object,
                      char **pattern_slot, const char *instance)
{
    const char *fn = "BSAQueryObjectDB2";
    tqv_logger_msg_level(logger, 5, "%s: Entering.", fn);
    if (!query || !object || !pattern_slot) return leave(logger, fn, BSA_RC_NULL_ARGUMENT);
    free(*pattern_slot);
    *pattern_slot = static_cast<char *>(calloc(1, kPatternSize));
    if (!*pattern_slot) return leave(logger, fn, BSA_RC_ABORT_SYSTEM_ERROR);
    char *pattern = *pattern_slot + kPatternAt;
    if (!string_contains_wildcards(query->objectName.pathName)) {
        tqv_logger_msg_level(logger, 5, "%s: Pathname has no wildcard. Entering QueryObject.", fn);
        return leave(logger, fn, BSAQueryObject(handle, query, object));
    }
    qj_strlcpy(pattern, query->objectName.pathName, kPatternSize - kPatternAt);
    memset(query->objectName.pathName, 0, sizeof query->objectName.pathName);
    tqv_logger_msg_level(logger, 5, "%s: Pathname '%s' has wildcard.", fn, pattern);
    if (!instance || !*instance) tqv_logger_msg_level(logger, 5, "%s: The instance name is an invalid string.", fn);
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
        if (match) tqv_logger_msg_level(logger, 5, "%s: Found a match on first hit: %s", fn, object->objectName.pathName);
        while (!match && rc == BSA_RC_MORE_DATA) {
            rc = BSAGetNextQueryObject(handle, object);
            if (!returned(rc)) {
                tqv_logger_msg_level(logger, 0, "An error occurred when calling BSAGetNextQueryObject %d.", rc);
                break;
            }
            tqv_logger_msg_level(logger, 5, "Pathname received is '%s': QueryObjectNext", object->objectName.pathName);
            match = _qxbsa_strcmp(handle, object->objectName.pathName, pattern) == 0;
            if (match) tqv_logger_msg_level(logger, 5, "Found a match: %s", object->objectName.pathName);
        }
        if (!match && (rc == BSA_RC_SUCCESS || rc == BSA_RC_NO_MORE_DATA)) rc = BSA_RC_NO_MATCH;
    }
    qj_strlcpy(query->objectName.pathName, pattern, sizeof query->objectName.pathName);
    return leave(logger, fn, rc);
}

int BSAGetNextQueryObjectDB2(tqv_logger_t logger, BSA_Handle handle, ObjectDescriptor *object, const char *saved)
{
    const char *fn = "BSAGetNextQueryObjectDB2";
    tqv_logger_msg_level(logger, 5, "%s: Entering.", fn);
    const char *pattern = pattern_of(saved);
    if (!pattern || !string_contains_wildcards(pattern)) return leave(logger, fn, BSAGetNextQueryObject(handle, object));
    for (;;) {
        int rc = BSAGetNextQueryObject(handle, object);
        if (returned(rc) && object->objectName.pathName[0])
            tqv_logger_msg_level(logger, 5, "%s: Value of pathname found is %s", fn, object->objectName.pathName);
        if (!returned(rc)) {
            tqv_logger_msg_level(logger, 5, "%s: An error occurred when calling BSAGetNextQueryObject %d", fn, rc);
            return leave(logger, fn, rc);
        }
        if (_qxbsa_strcmp(handle, object->objectName.pathName, pattern) == 0) {
            tqv_logger_msg_level(logger, 5, "%s: Value of pathname MATCHED is %s", fn, object->objectName.pathName);
            return leave(logger, fn, rc);
        }
        if (rc != BSA_RC_MORE_DATA) return leave(logger, fn, BSA_RC_NO_MATCH);
    }
}
