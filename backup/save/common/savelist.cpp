// The save list, its builder over the input file and the operands, the default
// save-set name and the path keys of the directory caches.
#include "backup/save/common/savelist.h"

#include "backup/save/common/save_num.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/savestream/direntry.h"

// Turns an input file and command operands into a linked list of groups, one per "since" time,
// each holding copies of its paths. The builder pulls entries from one source that reads the file
// to its end and then the operands; a "-t" entry changes the time for the entries after it, and a
// path that asm_okpath rejects is reported to the job instead of added. This flag is process-wide,
// cleared as each build begins and set by any rejected path, so it describes the latest build
// only. The remaining functions derive a default save-set name from the list and hash, compare and
// order paths.
int unknown_savesets_seen = 0;

namespace {

constexpr int kMaxPath = 12288;
// The 50 bytes beyond kMaxPath let nextline see that a line is too long; with a buffer of just
// kMaxPath, a read would stop at 12287 characters and the limit test could never match.
constexpr int kLineBuffer = 12338;

// Where the entries come from: the input file's lines, then the operands.
struct entry_source {
    FILE *fp;
    const char *file;
    char **operands;
    char line[kLineBuffer];

    // A file line is returned in the shared line buffer, so it lasts only until the next read; the
    // list must copy it. At the file's end fp becomes null, and from then on the operands are
    // used.
    const char *next()
    {
        if (fp) {
            if (nextline(fp, file, line, sizeof line, 1))
                return line;
            fclose(fp);
            fp = nullptr;
        }
        if (operands && *operands)
            return *operands++;
        return nullptr;
    }
    // The time text after a bare "-t": the file's next line while the file is
    // open (its end closes it and yields none), else the next operand.
    const char *time_text(bool *ended)
    {
        *ended = false;
        if (fp) {
            if (nextline(fp, file, line, sizeof line, 1))
                return line;
            fclose(fp);
            fp = nullptr;
            // A "-t" on the file's last line does not take the first operand as its time: null
            // with ended still false tells the builder to keep the old time and go on to the
            // operands.
            return nullptr;
        }
        if (operands && *operands)
            return *operands++;
        *ended = true;
        return nullptr;
    }
};

void report_unknown(const char *path, ssnchnl *ch, jobid_t jobid)
{
    // Set before the channel test, so a run without a job channel still learns that a path was
    // rejected.
    unknown_savesets_seen = 1;
    if (!ch)
        return;
    attr *attrs = nullptr;
    attrlist_add(&attrs, "unknown savesets", path);
    // A failed job update is posted and its record freed here; the build itself goes on.
    if (errinfo *err = job_add_attrs(ch, jobid, attrs, 0)) {
        save_num_buf id;
        msg_print(140933, 92000, MSG_STDERR, "Unable to update job with id '%d': %s\n", ARGDESC_INT,
                  save_num(id, static_cast<int>(jobid)), ARGDESC_ERRINFO, err);
        err_free(err);
    }
    attrlist_free(attrs);
}

// Drops the partial list and returns null for the caller to pass on. A null err means the cause
// has already been posted.
savelist *fail_build(savelist *list, errinfo *err)
{
    savelist_free(list);
    if (err) {
        err_print(err);
        err_free(err);
    }
    return nullptr;
}

}  // namespace

savelist *savelist_build(const char *input_file, char **operands, int64_t since, int allow_t,
                         int stop_at_unknown, ssnchnl *ch, jobid_t jobid)
{
    unknown_savesets_seen = 0;
    entry_source src;
    src.fp = nullptr;
    src.file = input_file;
    src.operands = operands;
    bool given = false;
    if (input_file) {
        src.fp = qj_fopen(input_file, "r", 0);
        if (!src.fp) {
            const int e = errno;
            msg_print(89952, 15000 + e, MSG_STDERR, "Cannot open file '%s': %s\n", ARGDESC_STRING,
                      input_file, ARGDESC_ERRSTR, strerror(e));
            return nullptr;
        }
        // An opened file counts as a choice of paths even if it is empty, so "." is not added
        // then; the result is a null list, as it is on failure.
        given = true;
    }
    savelist *list = nullptr;
    auto close_input = [&src] {
        if (src.fp) {
            fclose(src.fp);
            src.fp = nullptr;
        }
    };
    for (const char *entry = src.next(); entry; entry = src.next()) {
        // The time may be attached ("-tyesterday") or come as the next entry. It holds for later
        // entries only; those already added keep their group.
        if (allow_t && entry[0] == '-' && entry[1] == 't') {
            const char *text = entry + 2;
            if (!*text) {
                bool ended = false;
                text = src.time_text(&ended);
                if (ended)
                    break;
                if (!text)
                    continue;
            }
            since = parse_time(text);
            // -1 is the failure value of parse_time, which has already posted the message, so no
            // error record is passed on.
            if (since == -1) {
                close_input();
                return fail_build(list, nullptr);
            }
            continue;
        }
        given = true;
        char path[kMaxPath];
        size_t len = 0;
        // When the conversion fails the entry's own bytes are used, so odd encoding alone does not
        // drop a path.
        if (qj_ensure_path_encoding(path, entry, sizeof path, &len) != 0)
            qj_strlcpy(path, entry, sizeof path);
        if (asm_okpath(path)) {
            if (errinfo *err = savelist_add(&list, path, since, 1024)) {
                close_input();
                return fail_build(list, err);
            }
            continue;
        }
        // The report comes before the stop test, so the path that ends the build is also recorded
        // with the job.
        report_unknown(path, ch, jobid);
        if (stop_at_unknown == 1) {
            close_input();
            return fail_build(list, nullptr);
        }
    }
    close_input();
    // With neither a file nor a path given, the current directory is saved. "-t" entries do not
    // set given, so "-t" with a time alone still yields "." under that time.
    if (!given) {
        if (errinfo *err = savelist_add(&list, ".", since, 1))
            return fail_build(list, err);
    }
    return list;
}

// Adds a copy of path to the group whose time is since, making the group at the tail if there is
// none. Adding a at 0, b at 5 and c at 0 gives the groups {a, c} and {b}; duplicates are kept. On
// failure the list stays as it was.
errinfo *savelist_add(savelist **headp, const char *path, int64_t since, int growth)
{
    if (!headp)
        return msg_create(69785, 55000, "Invalid parameter 'headp' when adding to linked list");
    // slot ends on either the matching group or the null link at the tail, so one pointer serves
    // for both finding and appending.
    savelist **slot = headp;
    while (*slot && (*slot)->since != since)
        slot = &(*slot)->next;
    savelist *group = *slot;
    bool made = false;
    if (!group) {
        group = static_cast<savelist *>(calloc(1, sizeof *group));
        if (!group)
            return msg_create(89951, 15000 + ENOMEM,
                              "Unable to allocate memory for save list buffer: %s", ARGDESC_ERRSTR,
                              strerror(ENOMEM));
        group->since = since;
        // Capacity 1 with no array yet makes the growth test below true on the first add, where
        // realloc of null acts as malloc.
        group->capacity = 1;
        made = true;
    }
    char *copy = strdup(path);
    if (!copy) {
        if (made)
            free(group);
        return msg_create(89951, 15000 + ENOMEM,
                          "Unable to allocate memory for save list buffer: %s", ARGDESC_ERRSTR,
                          strerror(ENOMEM));
    }
    // One place is kept for the closing null. With growth 1024 the first add makes 1025 places,
    // which hold 1024 paths and the null; the next path grows the array to 2049.
    if (group->count + 1 >= group->capacity) {
        const int capacity = group->capacity + (growth > 0 ? growth : 1024);
        void *grown = realloc(group->paths, sizeof(char *) * static_cast<size_t>(capacity));
        if (!grown) {
            const int e = errno;
            free(copy);
            if (made)
                free(group);
            return msg_create(89951, 15000 + e,
                              "Unable to allocate memory for save list buffer: %s", ARGDESC_ERRSTR,
                              strerror(e));
        }
        group->paths = static_cast<char **>(grown);
        group->capacity = capacity;
    }
    group->paths[group->count++] = copy;
    group->paths[group->count] = nullptr;
    // A new group is linked only once its path is stored, so the list never holds an empty group
    // and the failure paths can simply free it.
    if (made)
        *slot = group;
    return nullptr;
}

void savelist_free(savelist *list)
{
    while (list) {
        savelist *next = list->next;
        for (int i = 0; i < list->count; i++)
            free(list->paths[i]);
        free(list->paths);
        free(list);
        list = next;
    }
}

// Converts a time text, returning -1 for an absent or unreadable one. Only the unreadable one is
// posted.
int64_t parse_time(const char *text)
{
    if (!text)
        return -1;
    const time_t t = qvr_getdate(text);
    if (t == -1)
        msg_print(6666, 55000, MSG_STDERR, "invalid time specification: \"%s\"\n", ARGDESC_STRING,
                  text);
    return t;
}

void file_skip_to_eol(FILE *fp)
{
    // An int, because a char could not tell EOF from a byte of value 255.
    int c;
    while ((c = getc(fp)) != EOF && c != '\n') {
    }
}

// Returns the next usable line in buffer, skipping overlong lines and empty ones. Null means end
// of file or a read error, and only the error is posted. Without strip a blank line still holds
// its newline and is returned.
char *nextline(FILE *fp, const char *name, char *buffer, int size, int strip)
{
    if (size > kMaxPath)
        DPRINTF(3, "nextline(): The size of buffer %d is greater than QJMO_MAXPATHLEN(%d)\n", size,
                kMaxPath);
    for (;;) {
        if (!qj_fgets(buffer, size, fp)) {
            if (ferror(fp)) {
                const int e = errno;
                msg_print(86868, 15000 + e, MSG_STDERR, "Cannot read from file '%s': %s\n",
                          ARGDESC_STRING, name ? name : "", ARGDESC_ERRSTR, strerror(e));
            }
            return nullptr;
        }
        size_t len = strlen(buffer);
        const bool whole = len > 0 && buffer[len - 1] == '\n';
        // Measured before the newline is stripped: 12286 characters plus a newline pass, 12287
        // plus a newline are refused.
        if (len >= static_cast<size_t>(kMaxPath)) {
            save_num_buf limit;
            msg_print(86867, 15022, MSG_STDERR,
                      "%s[...]: line is longer than the maximum [%d bytes] allowed.\n",
                      ARGDESC_STRING, buffer, ARGDESC_INT, save_num(limit, kMaxPath));
            // Only what is left of this line goes: a newline already read
            // ended it, and the next line is a path of its own.
            if (!whole)
                file_skip_to_eol(fp);
            continue;
        }
        if (strip && whole)
            buffer[--len] = '\0';
        if (len == 0)
            continue;
        return buffer;
    }
}

// Shortens a copy of the first path to the leading directory it shares with the others: "/a/b/c"
// and "/a/b/d" give "/a/b/". A single path is kept whole. The caller frees the result; an empty
// list gives null.
char *default_ssname(const savelist *list)
{
    if (!list || list->count == 0)
        return nullptr;
    char *name = strdup(list->paths[0]);
    if (!name) {
        msg_print(89953, 15000 + ENOMEM, MSG_STDERR,
                  "Unable to allocate memory for save set name: %s\n", ARGDESC_ERRSTR,
                  strerror(ENOMEM));
        return nullptr;
    }
    bool first = true;
    for (const savelist *g = list; g; g = g->next) {
        for (int i = 0; i < g->count; i++) {
            if (first) {
                first = false;
                continue;
            }
            const char *path = g->paths[i];
            // Paths that differ in their first character, such as an absolute and a relative one,
            // share no directory, so the name falls back to "/".
            if (path[0] != name[0]) {
                name[0] = '/';
                name[1] = '\0';
                continue;
            }
            long cut = -1;
            for (long k = 0; name[k] && name[k] == path[k]; k++)
                if (name[k] == '/')
                    cut = k;
            if (cut >= 0)
                name[cut + 1] = '\0';
        }
    }
    return name;
}

// Hashes a path without its trailing separators, so that paths path_compare calls equal get equal
// hashes; change the two together. "/a" and "/a/" both give 5861557 where the separator is "/".
// Overflow wraps, as unsigned arithmetic does.
uint64_t path_hash(const char *path)
{
    const char sep = qvr_dirsep();
    uint64_t h = 5381;
    uint64_t kept = h;
    for (size_t i = 0; path[i]; i++) {
        h = h * 33 + static_cast<unsigned char>(path[i]);
        // The first character always counts, which keeps a lone separator distinct from an empty
        // path.
        if (i == 0 || path[i] != sep)
            kept = h;
    }
    return kept;
}

namespace {
bool only_separators(const char *rest, char sep)
{
    for (; *rest; rest++)
        if (*rest != sep)
            return false;
    return true;
}
}  // namespace

// Orders two paths by their first differing byte, treating trailing separators as the end of the
// text: "/a" equals "/a//" but comes before "/a/b".
int path_compare(const char *a, const char *b)
{
    const char sep = qvr_dirsep();
    size_t i = 0;
    while (a[i] && a[i] == b[i])
        i++;
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    // With nothing matched yet, a separator is the root itself and must not be dropped, or "/"
    // would equal "".
    if (i > 0) {
        if (only_separators(a + i, sep))
            ca = 0;
        if (only_separators(b + i, sep))
            cb = 0;
    }
    return static_cast<int>(ca) - static_cast<int>(cb);
}

// A qsort comparator over an array of path pointers, hence the double indirection. Deeper paths
// come first, and strcmp settles ties so the order is repeatable.
int path_depth_compare(const void *a, const void *b)
{
    const char *pa = *static_cast<char *const *>(a);
    const char *pb = *static_cast<char *const *>(b);
    const int da = getpathdepth(pa);
    const int db = getpathdepth(pb);
    if (da != db)
        return da > db ? -1 : 1;
    return strcmp(pa, pb);
}

void path_key_free(void *key)
{
    free(key);
}
