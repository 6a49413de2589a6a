// Small services of the Oracle code: debug logger, strings, environment, files, paths, types.
#include "oracle/qxora_util.h"

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "liblocal/net/qjaddr.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/text/qjprint.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/log/krix_debuglog.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/rap/locators.h"

namespace {

// Gives the Oracle code its helpers for debug logging, null-tolerant strings, environment and path
// lookups, file checks, text conversion and status lines. Path work builds in layers:
// qxora_check_path filters a search list into the form qxora_find_in_path walks, and
// qxora_expand_symbolic_link uses qxora_fullpath and qxora_device_file_lstat at each hop. Where a
// new string is returned the caller frees it, and null stands for no result or no memory.
// Functions that return an error object give null on success and fill their output argument.
const char Default_qxpath[] = "/usr/sbin";

// Returns a logger that is fully initialised or none: when the init step fails, both its error and
// the half-made logger are destroyed, so the caller learns only that it did not work.
tqv_logger_t open_logger(const char *path, uint32_t flags, int64_t level)
{
    tqv_logger_t logger = tqv_logger_create(path, flags, static_cast<int32_t>(level));
    if (!logger)
        return nullptr;
    if (tqv_error_t err = tqv_logger_init(logger)) {
        tqv_error_destroy(err);
        tqv_logger_destroy(logger);
        return nullptr;
    }
    return logger;
}

}  // namespace

// The flags grow with the level: 0x23 up to 4, 0x2B from 5 to 8, 0x2F from 9 on, and flag adds
// 0x10 to each, so level 9 with flag gives 0x3F.
tqv_logger_t qxora_get_debug_file_logger(const char *name, int64_t level, int flag)
{
    uint32_t flags = 0x23;
    if (level > 4)
        flags = 0x2B;
    if (level > 8)
        flags |= 0x04;
    if (flag) {
        flags |= 0x10;
        liblvars_set_debug(get_dprintf_level(level));
    }
    // A named file that cannot be opened is not an error here; control falls through to the
    // default file in the logs directory, whose name is built with the process id.
    if (name && *name)
        if (tqv_logger_t logger = open_logger(name, flags, level))
            return logger;
    char *file = nullptr;
    if (errinfo *err = get_app_debug_file("libkrixsbt", 4, getpid(), -1, &file)) {
        (void)err;
        free(file);
        return nullptr;
    }
    char *path = file ? path_concat(find_qvrapps_logsdir().shown(), file) : nullptr;
    free(file);
    // The default file gets fixed flags; those worked out above from level and flag apply to the
    // named file only.
    tqv_logger_t logger = path ? open_logger(path, 0x27, level) : nullptr;
    free(path);
    return logger;
}

void _qvr_free(void *p)
{
    if (p)
        free(p);
}

// An empty string counts as no string, so callers test the result for null alone. Running out of
// memory gives null too.
char *_qvr_strdup(const char *s)
{
    return s && *s ? strdup(s) : nullptr;
}

// Null sorts before every string, the empty one included, and two nulls are equal, so optional
// values can be compared without a test first.
int qxora_strcmp(const char *a, const char *b)
{
    if (!a)
        return b ? -1 : 0;
    if (!b)
        return 1;
    return strcmp(a, b);
}

int qxora_stricmp(const char *a, const char *b)
{
    if (!a)
        return b ? -1 : 0;
    if (!b)
        return 1;
    return strcasecmp(a, b);
}

// Returns the address of the terminator and not dst, so a caller can append there: a"b becomes A'B
// and the result is dst + 3. dst needs room for the length of src plus one; a null src gives an
// empty string.
char *qxora_toupper(const char *src, char *dst)
{
    char *out = dst;
    for (; src && *src; ++src)
        *out++ = *src == '"' ? '\'' : static_cast<char>(toupper(static_cast<unsigned char>(*src)));
    *out = '\0';
    return out;
}

// Leading space is skipped by moving s, trailing space by shrinking n; the caller's string stays
// unchanged. Text made of whitespace alone gives null, not an empty string.
char *qxora_strip_whitespace(const char *s)
{
    if (!s)
        return nullptr;
    while (*s && isspace(static_cast<unsigned char>(*s)))
        ++s;
    size_t n = strlen(s);
    while (n && isspace(static_cast<unsigned char>(s[n - 1])))
        --n;
    return n ? strndup(s, n) : nullptr;
}

// A plain byte comparison after the null rules of qxora_strcmp: /a and /a/ differ, links are not
// followed, and two nulls count as equal.
int qxora_paths_are_equal(const char *a, const char *b)
{
    return qxora_strcmp(a, b) == 0 ? 1 : 0;
}

int qxora_getenv(const char *name, char *buf, size_t size)
{
    const char *value = name ? getenv(name) : nullptr;
    if (!value) {
        if (buf && size)
            buf[0] = '\0';
        return -1;
    }
    const size_t len = strlen(value);
    // The terminator needs a byte as well, so a value of 4 characters does not fit a size of 4.
    // The length is then returned and buf stays as it was, which callers must tell apart from 0
    // (copied) and -1 (not set).
    if (len >= size)
        return static_cast<int>(len);
    memcpy(buf, value, len + 1);
    return 0;
}

int qxora_get_sbt_version()
{
    return 0x200;
}

// out must hold 2 * n + 1 bytes. The high half of a byte comes first: 0x3F is written as 3F, and n
// of 0 gives an empty string.
void bin2hexasc(char *out, const unsigned char *data, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0xF];
    }
    out[2 * n] = '\0';
}

char *attrlist_to_str(const attr *list, char separator)
{
    std::string text;
    int count = 0;
    // An attribute without values ends the walk and is not skipped, so what follows it is left out
    // too. The count also stops the walk after 1024 entries.
    for (const attr *a = list; a && count < 1024; a = a->next, ++count) {
        if (!a->values)
            break;
        if (count)
            text += separator;
        text += a->name;
        text += '=';
        // Only the first value of an attribute is shown: a with values 1 and 2, then b with 3,
        // gives a=1,b=3 for a comma.
        text += a->values->text;
    }
    return count && !text.empty() ? strdup(text.c_str()) : nullptr;
}

void qxora_delete_file(tqv_logger_t logger, const char *path)
{
    if (!path || !*path)
        return;
    if (unlink(path) != 0) {
        tqv_logger_msg(logger, "%s: WARNING: File %s not deleted", "qxora_delete_file", path);
        tqv_logger_msg(logger, "You may want to delete it");
    }
}

int qxora_validhost(tqv_logger_t logger, const char *host)
{
    if (!host || !*host) {
        tqv_logger_msg(logger, "qxora_validhost: hostname is NULL");
        return -1;
    }
    if (qj_inet_isvalidhost(host))
        return 0;
    tqv_logger_msg(logger, "qxora_validhost: hostname %s is not a valid", host);
    return -1;
}

int qxora_file_access(const char *path)
{
    struct stat st;
    // stat follows links, so a link to a regular file gives 1, while a directory, a device or a
    // dangling link gives 0.
    if (!path || access(path, F_OK) != 0 || stat(path, &st) != 0)
        return 0;
    return S_ISREG(st.st_mode) ? 1 : 0;
}

qj_shared_path qxora_get_tmp_dir(tqv_logger_t logger)
{
    const qj_shared_path dir = find_qvrapps_tmpdir();
    // Taken only as a directory of root's or the user's own on a way nobody
    // else can change.
    if (!dir.empty() && qj_shared_exists(dir, QJ_SHARED_DIRECTORY) == 0)
        return dir;
    if (!dir.empty())
        tqv_logger_msg(logger, "The Krix tmp directory does not exist or is not writeable: %s",
                       dir.shown());
    return qj_shared_path(qj_syspath("/tmp"));
}

char *qxora_default_qxpath(tqv_logger_t logger)
{
    char *buf = static_cast<char *>(calloc(1, QXORA_SEARCH_PATH_MAX));
    if (!buf)
        return nullptr;
    snprintf(buf, QXORA_SEARCH_PATH_MAX, "%s", Default_qxpath);
    tqv_logger_msg(logger, "%s: The QXPATH is %s.", "qxora_default_qxpath", buf);
    return buf;
}

char *qxora_check_path(tqv_logger_t logger, char *list)
{
    static const char fn[] = "qxora_check_path";
    if (!list || !*list) {
        tqv_logger_msg(logger, "%s: The path is empty.", fn);
        return nullptr;
    }
    if (strlen(list) >= QXORA_SEARCH_PATH_MAX) {
        tqv_logger_msg(logger, "%s: The path is larger than %d characters.", fn,
                       QXORA_SEARCH_PATH_MAX);
        return nullptr;
    }
    std::string result;
    char *save = nullptr;
    // strtok_r writes terminators into list, so the caller's string is cut up by this call and
    // must be writable. It also skips empty elements between two colons.
    for (char *element = strtok_r(list, ":", &save); element;
         element = strtok_r(nullptr, ":", &save)) {
        if (element[0] != '/') {
            tqv_logger_msg(logger,
                           "%s: Path element %s rejected because it does not start with a %c.", fn,
                           element, '/');
            continue;
        }
        if (strlen(element) > QXORA_PATH_ELEMENT_MAX) {
            tqv_logger_msg(logger, "%s: Path element rejected because it larger than %d.", fn,
                           QXORA_PATH_ELEMENT_MAX);
            continue;
        }
        char canonical[QXORA_PATH_MAX];
        canon(element, canonical);
        // Each kept element gets a colon after it, the last one included; qxora_find_in_path skips
        // the empty element this leaves at the end.
        const std::string next = result + canonical + ":";
        // The first element that would overflow the result ends the loop; later ones are not tried
        // even if they are shorter, so the order of the search path has no gaps from lack of room.
        if (next.size() > QXORA_SEARCH_PATH_MAX - 1)
            break;
        result = next;
    }
    if (result.empty()) {
        tqv_logger_msg(logger, "%s: No suitable path elements were found.", fn);
        return nullptr;
    }
    char *out = static_cast<char *>(calloc(1, QXORA_SEARCH_PATH_MAX));
    if (!out)
        return nullptr;
    // The terminator is not copied: calloc zeroed the buffer and the result is at most
    // QXORA_SEARCH_PATH_MAX - 1 bytes long.
    memcpy(out, result.c_str(), result.size());
    tqv_logger_msg(logger, "%s: Using path %s.", fn, out);
    return out;
}

char *qxora_find_in_path(tqv_logger_t logger, const char *list, const char *name)
{
    static const char fn[] = "qxora_find_in_path";
    if (!list || !*list) {
        tqv_logger_msg(logger, "%s: The path is NULL.", fn);
        return nullptr;
    }
    if (!name || !*name) {
        tqv_logger_msg(logger, "%s: The file name is NULL.", fn);
        return nullptr;
    }
    std::string rest(list);
    size_t pos = 0;
    // Elements are tried from left to right and the first hit wins. After the last element pos
    // becomes size + 1, which ends the loop; list itself is not changed, unlike in
    // qxora_check_path.
    while (pos <= rest.size()) {
        size_t end = rest.find(':', pos);
        if (end == std::string::npos)
            end = rest.size();
        const std::string element = rest.substr(pos, end - pos);
        pos = end + 1;
        if (element.empty() || element[0] != '/')
            continue;
        const std::string candidate = element + "/" + name;
        if (candidate.size() >= QXORA_PATH_MAX) {
            tqv_logger_msg_level(
                logger, 0,
                "%s: The provided buffer of length %lu is smaller than required for string of "
                "length %d.",
                fn, static_cast<unsigned long>(QXORA_PATH_MAX), static_cast<int>(candidate.size()));
            continue;
        }
        // This asks only for a regular file; whether the user may execute it is not tested.
        if (qxora_file_access(candidate.c_str())) {
            tqv_logger_msg(logger, "%s: Returning the path %s.", fn, candidate.c_str());
            return strdup(candidate.c_str());
        }
    }
    tqv_logger_msg_level(logger, 5, "%s: Could not find the file %s in the path %s.", fn, name,
                         list);
    return nullptr;
}

tqv_error_t qxora_device_file_lstat(const char *path, struct stat *st)
{
    // The caller's buffer is cleared first, so after a failure it holds zeros and not old data.
    // The error carries errno, which callers use to tell a missing file from other failures.
    memset(st, 0, sizeof *st);
    if (lstat(path, st) == 0)
        return nullptr;
    return tqv_error_raise("qxorapc_device_file_lstat", QXORA_AREA_FILES, TQV_ERR_SYSCALL, 24593,
                           "Could not lstat - %s", ARGDESC_STRING, path);
}

// Sets 0 for a path that does not exist, 1 for a regular file and 9 for a character or block
// device; after an error past the argument checks it is -1. The path is not followed, so a
// symbolic link ends in the "not a file" error and has to be expanded beforehand.
tqv_error_t qxora_get_file_type(const char *path, int *type)
{
    static const char fn[] = "qxorapc_get_file_type";
    if (!path)
        return tqv_error_raise(fn, QXORA_AREA_FILES, TQV_ERR_MISSING_ARG, 24588,
                               "The OS file name is NULL.");
    if (!type)
        return tqv_error_raise(fn, QXORA_AREA_FILES, TQV_ERR_MISSING_ARG, 24589,
                               "The type handle is NULL.");
    *type = -1;
    struct stat st;
    if (tqv_error_t err = qxora_device_file_lstat(path, &st)) {
        if (err->saved_errno == ENOENT) {
            tqv_error_destroy(err);
            *type = 0;
            return nullptr;
        }
        return err;
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        *type = 9;
    else if (S_ISREG(st.st_mode))
        *type = 1;
    else
        return tqv_error_raise(fn, QXORA_AREA_FILES, TQV_ERR_INVALID, 31697,
                               "The object '%s' is not a file.", ARGDESC_STRING, path);
    return nullptr;
}

// Splits the path at its last slash: /dev/raw/r1 with 0, 8192 and 1048576 gives the line <<
// /dev/raw >> and then, after a tab, rawasm -o0|8192|1048576: r1. A path without a slash, or just
// the root, gives null.
char *qxora_make_rawasm_directive(const char *path, uint64_t start, uint64_t header, uint64_t data)
{
    if (!path)
        return nullptr;
    std::string p(path, strnlen(path, QXORA_PATH_MAX - 1));
    // Without this, a path such as /dev/raw/r1/ would give an empty name after its last slash.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const size_t slash = p.rfind('/');
    if (p.size() <= 1 || slash == std::string::npos)
        return nullptr;
    const std::string dir = p.substr(0, slash), name = p.substr(slash + 1);
    // The extra 1024 bytes cover the fixed text and three numbers of at most 20 digits each.
    const size_t size = dir.size() + name.size() + 1024;
    char *buf = static_cast<char *>(malloc(size));
    if (!buf)
        return nullptr;
    snprintf(buf, size, "<< %s >>\n\trawasm -o%lu|%lu|%lu: %s\n", dir.c_str(),
             static_cast<unsigned long>(start), static_cast<unsigned long>(header),
             static_cast<unsigned long>(data), name.c_str());
    char *copy = strdup(buf);
    free(buf);
    return copy;
}

// Copies the file line by line into a new temporary file and returns its name. On success the file
// stays on disk, so the caller has to remove it as well as free the name; on the error returns
// *tmp_path is null.
tqv_error_t mb_to_utf8_file(const char *path, char **tmp_path, tqv_logger_t logger)
{
    static const char fn[] = "mb_to_utf8_file";
    tqv_logger_msg(logger, "Enter %s", "mb_to_utf8_file()");
    *tmp_path = nullptr;
    const qj_shared_path dir = qxora_get_tmp_dir(logger);
    const qj_shared_path wanted = dir / ("tmp_utf8file." + std::to_string(getpid()));
    // A fresh name, made 0600 with O_EXCL: never one found in place.
    qj_shared_path made;
    int fd = -1;
    if (qj_shared_fresh(wanted, O_WRONLY | O_APPEND, 0600, 0, &fd, &made) != 0)
        return tqv_error_raise(fn, QXORA_AREA_CONVERT, TQV_ERR_SYSCALL, 65658,
                               "The temporary file '%s' could not be created (%d).", ARGDESC_STRING,
                               (wanted + ".XXXXXX").shown(), ARGDESC_INT, inttostr(errno));
    const std::string name = made.shown();
    FILE *out = fdopen(fd, "a");
    if (!out) {
        // No stream owns the descriptor yet, so it is closed by hand here; once fdopen succeeds,
        // fclose(out) closes it.
        qj_shared_unlink(made, fd);
        close(fd);
        return tqv_error_create(fn, QXORA_AREA_CONVERT, TQV_ERR_NOMEM);
    }
    FILE *in = fopen(path, "r");
    if (!in) {
        qj_shared_unlink(made, fd);
        fclose(out);
        return tqv_error_raise(fn, QXORA_AREA_CONVERT, TQV_ERR_SYSCALL, 24257,
                               "The file '%s' could not be opened.", ARGDESC_STRING, path);
    }
    // The two streams are set up for their encodings here, before the first read or write; the
    // loop below only moves lines.
    user_fp(in);
    utf8_fp(out);
    char line[6144];
    while (qj_fgets(line, sizeof line, in))
        qj_fputs(line, out);
    fclose(in);
    // Removed while its descriptor still names it, before the close.
    const bool flushed = fflush(out) == 0 && !ferror(out);
    if (!flushed)
        qj_shared_unlink(made, fd);
    const bool closed = fclose(out) == 0;
    // A failed fclose has given up the descriptor already, so the file can now only be removed by
    // its name. This is skipped when the flush failed, since the file was unlinked above.
    if (!closed && flushed)
        qj_shared_remove(made, 0);
    if (!flushed || !closed) {
        return tqv_error_raise(fn, QXORA_AREA_CONVERT, TQV_ERR_SYSCALL, 65658,
                               "The temporary file '%s' could not be created (%d).", ARGDESC_STRING,
                               name.c_str(), ARGDESC_INT, inttostr(errno));
    }
    *tmp_path = strdup(name.c_str());
    return nullptr;
}

void masking_attrlist_value(attr *list, const char *const *names, tqv_logger_t logger)
{
    static const char fn[] = "masking_attrlist_value()";
    tqv_logger_entry_msg(logger, fn);
    for (const char *const *n = names; n && *n; ++n) {
        if (!**n)
            continue;
        attr *a = attrlist_case_find(list, *n, 0);
        if (!a || !a->values)
            continue;
        tqv_logger_msg(logger, "%s: The %s parameter is found.", fn, *n);
        // The text is overwritten in place and keeps its length, so abc becomes ***. The real
        // values are gone from list afterwards; pass a copy if they are still needed.
        for (val *v = a->values; v; v = v->next)
            memset(v->text, '*', strlen(v->text));
    }
    tqv_logger_exit_msg(logger, fn, nullptr);
}

char *qxora_format_status(const char *label, const qxora_piece_stats *stats)
{
    // A negative amount means the figure is in KB: -2048 prints as 2048 KB, 2048 as 2048 bytes.
    // The sign is removed in unsigned arithmetic because the smallest 64-bit value has no positive
    // counterpart.
    const bool kb = stats->amount < 0;
    const uint64_t amount = kb ? 0 - static_cast<uint64_t>(stats->amount)
                               : static_cast<uint64_t>(stats->amount);
    const uint64_t s = stats->seconds;
    char line[1024];
    // Days are not wrapped, the smaller units are: 93784 seconds print as 01d:02h:03m:04s. A very
    // long label cuts the line at 1023 characters.
    snprintf(line, sizeof line, "%s status: %lu file%s, %ld %s, %01lud:%02luh:%02lum:%02lus",
             label ? label : "", static_cast<unsigned long>(stats->files),
             stats->files == 1 ? "" : "s", static_cast<long>(amount), kb ? "KB" : "bytes",
             static_cast<unsigned long>(s / 86400), static_cast<unsigned long>(s / 3600 % 24),
             static_cast<unsigned long>(s / 60 % 60), static_cast<unsigned long>(s % 60));
    return strdup(line);
}

void qxora_print_status(tqv_logger_t logger, const char *label, const qxora_piece_stats *stats)
{
    char *line = qxora_format_status(label, stats);
    if (line)
        tqv_logger_msg(logger, "%s", line);
    free(line);
}

namespace {

// The bound is inclusive in the loop that uses it, so up to 41 links are read before the chain is
// given up.
constexpr int Link_depth_limit = 40;

bool path_length_ok(const char *path)
{
    return path && *path && strlen(path) <= static_cast<size_t>(QXORA_PATH_MAX);
}

tqv_error_t bad_length(const char *fn)
{
    return tqv_error_raise(fn, QXORA_AREA_FILES, TQV_ERR_INVALID, 0,
                           "The path is empty or longer than %d characters.", ARGDESC_INT,
                           inttostr(QXORA_PATH_MAX));
}

}  // namespace

// Works in two steps: fullcanon resolves path against base, then asm_fullpath makes the final
// form. The length is checked before, between and after, since either step can lengthen the path.
tqv_error_t qxora_fullpath(const char *path, const char *base, char **full)
{
    static const char fn[] = "qxora_fullpath";
    if (!path_length_ok(path))
        return bad_length(fn);
    if (!full)
        return tqv_error_raise(fn, QXORA_AREA_FILES, TQV_ERR_INVALID, 24595,
                               "Invalid output path argument.");
    *full = nullptr;
    // The buffer is larger than the accepted length, so a result somewhat over the limit can be
    // measured and refused by the check below.
    std::string canonical(QXORA_PATH_MAX + 4096, '\0');
    fullcanon(path, canonical.data(), base);
    canonical.resize(strlen(canonical.c_str()));
    if (!path_length_ok(canonical.c_str()))
        return bad_length(fn);
    const char *absolute = asm_fullpath(canonical.c_str());
    if (!absolute)
        return tqv_error_raise(fn, QXORA_AREA_FILES, TQV_ERR_INVALID, 24596,
                               "Cannot obtain full path for %s", ARGDESC_STRING, canonical.c_str());
    if (!path_length_ok(absolute))
        return bad_length(fn);
    *full = strdup(absolute);
    return *full ? nullptr : tqv_error_create(fn, QXORA_AREA_FILES, TQV_ERR_NOMEM);
}

// Follows a link hop by hop to its last target. A path that is no link is returned as given,
// without being made absolute; a missing start path is an error, but a link whose target is
// missing gives that target's name.
tqv_error_t qxora_expand_symbolic_link(const char *path, char **target)
{
    static const char fn[] = "qxora_expand_symbolic_link";
    if (!target)
        return tqv_error_raise(fn, QXORA_AREA_FILES, TQV_ERR_INVALID, 24591,
                               "Invalid source path argument");
    *target = nullptr;
    if (!path_length_ok(path))
        return bad_length(fn);
    std::string current = path;
    // A chain that comes back to itself ends here instead of resolving forever.
    for (int depth = 0; depth <= Link_depth_limit; ++depth) {
        char link[QXORA_PATH_MAX];
        const ssize_t n = readlink(current.c_str(), link, sizeof link - 1);
        if (n < 0) {
            // readlink reports EINVAL for something that exists but is no link, which here is a
            // normal result and not a failure.
            if (errno == EINVAL) {
                *target = strdup(current.c_str());
                return *target ? nullptr : tqv_error_create(fn, QXORA_AREA_FILES, TQV_ERR_NOMEM);
            }
            return tqv_error_raise(fn, QXORA_AREA_FILES, TQV_ERR_SYSCALL, 24592,
                                   "Could not read link - %s", ARGDESC_STRING, current.c_str());
        }
        // readlink adds no terminator, which is why it was offered one byte less than the buffer
        // holds.
        link[n] = '\0';
        std::string base;
        // A relative target counts from the directory of the link, not from the working directory:
        // /dev/disk/a pointing to ../sdb gets the base /dev/disk and leads to /dev/sdb.
        if (link[0] != '/') {
            const size_t slash = current.rfind('/');
            base = slash == std::string::npos ? "." : slash == 0 ? "/" : current.substr(0, slash);
        }
        char *absolute = nullptr;
        if (tqv_error_t err = qxora_fullpath(link, base.empty() ? nullptr : base.c_str(),
                                             &absolute))
            return err;
        current = absolute;
        free(absolute);
        struct stat st;
        if (tqv_error_t err = qxora_device_file_lstat(current.c_str(), &st)) {
            if (err->saved_errno != ENOENT)
                return err;
            tqv_error_destroy(err);
        } else if (S_ISLNK(st.st_mode)) {
            continue;
        }
        *target = strdup(current.c_str());
        return *target ? nullptr : tqv_error_create(fn, QXORA_AREA_FILES, TQV_ERR_NOMEM);
    }
    return tqv_error_raise(fn, QXORA_AREA_FILES, TQV_ERR_SYSCALL, 24592, "Could not read link - %s",
                           ARGDESC_STRING, current.c_str());
}

// Text that qj_ismbts accepts is copied as it is. Otherwise valid UTF-8 is first turned into the
// local multibyte form, and any other text is taken to be in that form already; a failed
// conversion gives null.
char *qxora_bp_name_to_mbt(const char *name)
{
    if (!name)
        return nullptr;
    if (qj_ismbts(name))
        return strdup(name);
    std::string local = name;
    if (qj_utf8s_len(name) >= 0) {
        std::string mbs(strlen(name) + 1, '\0');
        size_t len = 0;
        if (qj_utf8s_to_mbs(mbs.data(), name, mbs.size(), &len) != 0)
            return nullptr;
        local.assign(mbs.c_str());
    }
    // Room for six output bytes per input byte, plus six for the end.
    std::string out(local.size() * 6 + 6, '\0');
    size_t len = 0;
    if (qj_mbs_to_mbts(out.data(), local.c_str(), out.size(), &len) != 0)
        return nullptr;
    return strdup(out.c_str());
}

tqv_error_t msg_engine::qxora_error_raise_code(const char *fn, int64_t area, int64_t code,
                                               int errcode, int msgnum, const char *format, ...)
{
    tqv_error_t err = tqv_error_create(fn, area, code);
    // No_mem_err is one shared object, recognised by its address, so no message record of this
    // call may be attached to it.
    if (err == &No_mem_err)
        return err;
    va_list ap;
    va_start(ap, format);
    errinfo *record = msg_vcreate(msgnum, errcode, format, ap);
    va_end(ap);
    tqv_error_set_errinfo(err, record);
    return err;
}
