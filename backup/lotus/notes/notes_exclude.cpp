// Exclude lists and the backup-configuration resources of the Lotus backup.
#include "backup/lotus/notes/notes_exclude.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/lotus/notes_save.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjprint.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/resource.h"

namespace {

// Builds lists of path patterns to leave out of a backup, tests paths against them, and sorts
// configuration resources into two attribute lists. The file and value-list builders both add
// through insertExcludeListEntry, and an error in a builder frees the list built so far. A list
// takes effect only once toExclude has been called with EXCLUDE_REGISTER; EXCLUDE_MATCH then
// compiles and tries its patterns one by one. Because new entries go in front of the head, a list
// that grows must be registered again before the additions are seen.
constexpr int kArea = 100;
constexpr int kMissing = 13;
constexpr int kOpen = 16;
constexpr int kWrongName = 1000;

// Borrowed from whoever built the list. freeExcludeList clears it when it frees this very node, so
// a later match does not walk freed memory.
ExcludeListEntry *Registered = nullptr;

// Takes the record over, so the result of msg_create can be passed straight in.
void log_message(tqv_logger_t logger, int level, errinfo *record)
{
    tqv_logger_errinfo_msg_level(logger, level, record);
    msg_free(record);
}

// Safe to reach twice for one failure: the first call leaves a null head, and freeing a null list
// does nothing. The error itself passes through unchanged.
tqv_error_t fail(ExcludeListEntry **head, tqv_error_t err)
{
    if (head) {
        freeExcludeList(*head);
        *head = nullptr;
    }
    return err;
}

bool is_blank(const char *text)
{
    // The cast is needed because isspace is undefined for negative char values. An empty text
    // counts as blank.
    for (; *text; ++text)
        if (!isspace(static_cast<unsigned char>(*text)))
            return false;
    return true;
}

// Appends piece when it fits with the terminator.
bool put(std::string &out, const char *piece, size_t size)
{
    // The text grows even when the answer is false; the caller then gives it up. With size 8,
    // seven characters fit and eight do not, as the terminator needs a byte.
    out += piece;
    return out.size() < size;
}

}  // namespace

ExcludeListEntry *newExcludeListEntry(const char *pattern, tqv_logger_t logger)
{
    // The zeroed memory makes next null, so the node is a complete one-entry list at once.
    auto *entry = static_cast<ExcludeListEntry *>(calloc(1, sizeof(ExcludeListEntry)));
    if (!entry) {
        tqv_logger_msg_level(logger, 5, "malloc failed for %d bytes.",
                             static_cast<int>(sizeof(ExcludeListEntry)));
        return nullptr;
    }
    snprintf(entry->pattern, sizeof(entry->pattern), "%s", pattern);
    return entry;
}

void freeExcludeList(ExcludeListEntry *head)
{
    while (head) {
        ExcludeListEntry *next = head->next;
        // Tested for each node and not just the head, since entries added after the registration
        // leave Registered pointing further down the list.
        if (Registered == head)
            Registered = nullptr;
        free(head);
        head = next;
    }
}

tqv_error_t insertExcludeListEntry(const char *pattern, ExcludeListEntry **head,
                                   tqv_logger_t logger)
{
    static const char *const fn = "insertExcludeListEntry";
    if (!head) {
        tqv_logger_msg_level(logger, 5, "%s: Invalid exclude list. Unable to add an entry: %s.", fn,
                             pattern ? pattern : "");
        return tqv_error_raise(fn, kArea, kMissing, 66065,
                               "Invalid exclude list. Unable to add an entry.");
    }
    if (!pattern)
        pattern = "";
    // Compares the exact text, case included. A duplicate leaves the list as it is and returns
    // success, so the builders carry on.
    for (const ExcludeListEntry *e = *head; e; e = e->next)
        if (strcmp(e->pattern, pattern) == 0) {
            log_message(logger, 1,
                        msg_create(66066, 50000, "Skipping duplicated exclude file entry : %s.",
                                   ARGDESC_STRING, pattern));
            return nullptr;
        }
    ExcludeListEntry *entry = newExcludeListEntry(pattern, logger);
    if (!entry) {
        tqv_logger_msg_level(logger, 5, "%s: Memory allocation failed. Unable to add an entry: %s.",
                             fn, pattern);
        return fail(head, tqv_error_create(fn, kArea, TQV_ERR_NOMEM));
    }
    // Inserting a, b and c gives the list c, b, a. A caller that registered the old head must
    // register the new one.
    entry->next = *head;
    *head = entry;
    return nullptr;
}

tqv_error_t addExcludeListFromFile(ExcludeListEntry **head, const char *file, tqv_logger_t logger)
{
    static const char *const fn = "addExcludeListFromFile";
    if (!head)
        return tqv_error_raise(fn, kArea, kMissing, 29919, "The headList pointer is NULL.");
    if (!file || !*file)
        return nullptr;
    FILE *fp = qj_fopen(file, "rt", 0);
    if (!fp) {
        // errno is taken before any further call can change it.
        const std::string number = std::to_string(errno);
        return fail(head, tqv_error_raise(fn, kArea, kOpen, 29920,
                                          "Failed to open exclude list file, errno = %d.",
                                          ARGDESC_INT, number.c_str()));
    }
    tqv_error_t err = nullptr;
    bool added = false;
    char line[EXCLUDE_PATTERN_SIZE];
    while (qj_fgets(line, sizeof(line), fp)) {
        if (is_blank(line))
            continue;
        // Blanks are trimmed at both ends only: "  my file.nsf \n" becomes "my file.nsf".
        char *start = line;
        while (isspace(static_cast<unsigned char>(*start)))
            ++start;
        char *end = start + strlen(start);
        while (end > start && isspace(static_cast<unsigned char>(end[-1])))
            *--end = '\0';
        if ((err = insertExcludeListEntry(start, head, logger)))
            break;
        // Also set for a duplicate, which returns success, so the message below appears only when
        // the file had no line with text.
        added = true;
    }
    if (!err && !added)
        log_message(logger, 1,
                    msg_create(66061, 53000,
                               "Failed to build exclude list from file %s, ignoring exclude list "
                               "entries.",
                               ARGDESC_STRING, file));
    fclose(fp);
    return err ? fail(head, err) : nullptr;
}

tqv_error_t addExcludeListFromVallist(const val *values, ExcludeListEntry **head,
                                      tqv_logger_t logger)
{
    static const char *const fn = "addExcludeListFromVallist";
    if (!head)
        return tqv_error_raise(fn, kArea, kMissing, 66063,
                               "Exclude list cannot be built due invalid output list.");
    if (!values) {
        // A missing list is logged but is no error, and entries already in *head stay.
        log_message(logger, 1,
                    msg_create(66064, 53000,
                               "Failed to build exclude list from %s, ignoring exclude list "
                               "entries.",
                               ARGDESC_STRING, "QVR_EXCLUDE_LIST"));
        return nullptr;
    }
    for (const val *v = values; v; v = v->next) {
        // An empty value (the DAOS pass's emptied list) is no pattern: as an
        // expression it would exclude every path.
        if (!v->text[0])
            continue;
        if (tqv_error_t err = insertExcludeListEntry(v->text, head, logger))
            return fail(head, err);
    }
    return nullptr;
}

bool convertWildcardToRegex(const char *pattern, char *out, size_t size)
{
    if (!out || size == 0)
        return false;
    out[0] = '\0';
    if (!pattern)
        return false;
    std::string expr;
    bool fits = true;
    if (!strpbrk(pattern, "*?")) {
        // A plain entry stands for itself wherever it occurs in the path.
        for (const char *p = pattern; *p && fits; ++p) {
            if (strchr(".[\\*^$", *p))
                expr += '\\';
            expr += *p;
            fits = expr.size() < size;
        }
    } else {
        bool firstStar = true;
        const size_t length = strlen(pattern);
        for (size_t i = 0; i < length && fits; ++i) {
            const char c = pattern[i];
            if (c == '.')
                fits = put(expr, "[.]", size);
            else if (c == '?')
                fits = put(expr, ".", size);
            else if (c == '*' && i > 0 && pattern[i - 1] == '/' && pattern[i + 1] == '/') {
                fits = put(expr, ".*", size);
                ++i;
                firstStar = false;
            } else if (c == '*') {
                fits = put(expr, firstStar ? "[^/]*" : ".*", size);
                firstStar = false;
            } else {
                expr += c;
                fits = expr.size() < size;
            }
        }
        // Only a pattern ending in a letter or digit is tied to the end of the path; one ending in
        // '*' or '/' stays open there.
        if (fits && length > 0 && isalnum(static_cast<unsigned char>(pattern[length - 1])))
            fits = put(expr, "$", size);
    }
    if (!fits)
        return false;
    memcpy(out, expr.c_str(), expr.size() + 1);
    return true;
}

// The argument is a list for EXCLUDE_REGISTER, where null removes the registration, and a path
// string for EXCLUDE_MATCH.
int toExclude(int operation, const void *argument)
{
    if (!Notes_save) {
        tqv_logger_msg_level(nullptr, 5, "%s: Invalid notes_save handle", "toExclude");
        return 0;
    }
    tqv_logger_t logger = Notes_save->logger;
    if (operation == EXCLUDE_REGISTER) {
        Registered = static_cast<ExcludeListEntry *>(const_cast<void *>(argument));
        return 1;
    }
    if (operation != EXCLUDE_MATCH || !argument)
        return 0;
    char path[EXCLUDE_PATTERN_SIZE];
    snprintf(path, sizeof(path), "%s", static_cast<const char *>(argument));
    for (const ExcludeListEntry *e = Registered; e; e = e->next) {
        char expr[EXCLUDE_PATTERN_SIZE];
        // With regexp set, the patterns are used as written. Otherwise they are converted and can
        // outgrow the buffer: 400 dots become 1200 characters. Such an entry is logged and the
        // next one is tried.
        if (Notes_save->regexp)
            snprintf(expr, sizeof(expr), "%s", e->pattern);
        else if (!convertWildcardToRegex(e->pattern, expr, sizeof(expr))) {
            tqv_logger_msg_level(logger, 3, "Exclude entry %s is too long, passed over.",
                                 e->pattern);
            continue;
        }
        regex_prog *prog = regex_cmp(expr);
        if (!prog)
            continue;
        // The answer is reduced to a bool first, so that regex_done runs before either way out.
        const bool hit = regex_exec(prog, path) != nullptr;
        regex_done(prog);
        if (hit)
            return 1;
    }
    return 0;
}

tqv_error_t cfg_process_bkup_config_attr(const reslist *resources, tqv_logger_t logger,
                                         attr **lotusAttrs, attr **daosAttrs)
{
    static const char *const fn = "cfg_process_bkup_config_attr";
    tqv_logger_entry_msg(logger, fn);
    tqv_error_t err = nullptr;
    if (!lotusAttrs)
        err = tqv_error_raise(fn, kArea, kMissing, 72427, "The qvrlotus_attrs pointer is NULL.");
    else if (!daosAttrs)
        err = tqv_error_raise(fn, kArea, kMissing, 76679, "The daos_attrs pointer is NULL.");
    // A null output pointer has already set err, so the loop is then skipped while the exit
    // message is still logged.
    for (const reslist *r = resources; r && !err; r = r->next) {
        const char *name = attrlist_getvalue(r->res.attrs, "name");
        // Points at the caller's list for this name, so one copying loop serves both. The names
        // are compared with case, unlike the attribute names below.
        attr **slot = nullptr;
        if (name && strcmp(name, "LOTUS") == 0)
            slot = lotusAttrs;
        else if (name && strcmp(name, "Lotus_DAOS") == 0)
            slot = daosAttrs;
        else {
            err = tqv_error_raise(
                fn, kArea, kWrongName, 76680,
                "Expected attribute name '%s' or '%s'. Instead the symbol '%s' was found.",
                ARGDESC_STRING, "LOTUS", ARGDESC_STRING, "Lotus_DAOS", ARGDESC_STRING,
                name ? name : "");
            break;
        }
        attr *copy = nullptr;
        for (const attr *a = r->res.attrs; a; a = a->next) {
            if (!strcasecmp(a->name, "type") || !strcasecmp(a->name, "name") ||
                !strcasecmp(a->name, "resource identifier"))
                continue;
            attrlist_setlist(&copy, a->name, a->values);
        }
        // The old list is freed here, so callers must start with null or a list of their own. On
        // an error, lists filled by earlier resources stay with the caller.
        attrlist_free(*slot);
        *slot = copy;
    }
    tqv_logger_exit_msg(logger, fn, err);
    return err;
}
