// Small services of the Oracle code: the library's debug logger, NULL-
// tolerant strings, the environment, hosts and files, search paths and the
// default program directory, the temporary directory, file types, the raw-
// device save directive, a UTF-8 copy of a text file, masking of attribute
// values and the status line of a closed piece.
//
// No state of its own. Returned strings are new and the caller's (free or
// _qvr_free). Errors are module error objects of area 110 (files and paths)
// or 121 (file conversion). Files are created with their final mode (no
// umask change): the UTF-8 copy is made by mkstemp, mode 0600.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

#include "liblocal/fs/qjshared.h"
#include "messages/attrlist.h"
#include "module/util/tqv_error.h"
#include "module/log/tqv_logger.h"

constexpr int QXORA_AREA_FILES = 110;
constexpr int QXORA_AREA_CONVERT = 121;
constexpr int QXORA_PATH_MAX = 12288;
constexpr int QXORA_SEARCH_PATH_MAX = 8192;
constexpr int QXORA_PATH_ELEMENT_MAX = 4096;

// A logger on name (or, when name is empty or cannot be opened, on the
// per-application debug file of "libkrixsbt" in the logs directory); none
// when neither opens. flag non-zero also sets the portability debug level.
tqv_logger_t qxora_get_debug_file_logger(const char *name, int64_t level, int flag);

void _qvr_free(void *p);
// None for none or empty.
char *_qvr_strdup(const char *s);
// strcmp with none first: both none 0, only a none -1, only b none 1.
int qxora_strcmp(const char *a, const char *b);
int qxora_stricmp(const char *a, const char *b);
// Upper-case copy into dst (double quotes become single ones); the end of dst.
char *qxora_toupper(const char *src, char *dst);
// A copy without leading and trailing white space; none for none or blank.
char *qxora_strip_whitespace(const char *s);
int qxora_paths_are_equal(const char *a, const char *b);
// 0 with the value in buf; the value's length (buf untouched) when it does
// not fit in size; -1 with buf empty when unset.
int qxora_getenv(const char *name, char *buf, size_t size);
int qxora_get_sbt_version();
// 2n upper-case hexadecimal digits and a NUL; out holds 2n+1 bytes.
void bin2hexasc(char *out, const unsigned char *data, size_t n);
// NAME=value of each attribute's first value joined by separator, up to the
// first attribute without a value (at most 1024); none for an empty list.
char *attrlist_to_str(const attr *list, char separator);

// Removes the file, logging a warning on failure; an empty path does nothing.
void qxora_delete_file(tqv_logger_t logger, const char *path);
// 0 for a valid host name, else -1 (logged).
int qxora_validhost(tqv_logger_t logger, const char *host);
// 1 for an existing regular file, else 0.
int qxora_file_access(const char *path);
// The applications' temporary directory when it exists, else "/tmp".
qj_shared_path qxora_get_tmp_dir(tqv_logger_t logger);

// A new 8192-byte buffer holding the default program directory.
char *qxora_default_qxpath(tqv_logger_t logger);
// The accepted (absolute, canonical) elements of a colon-separated list,
// each followed by ":", in a new 8192-byte buffer; none when none is
// accepted. The list is split in place.
char *qxora_check_path(tqv_logger_t logger, char *list);
// The first element/name over the list that is a regular file; none when none.
char *qxora_find_in_path(tqv_logger_t logger, const char *list, const char *name);

// lstat into st (cleared first); error 16, message 24593 on failure.
tqv_error_t qxora_device_file_lstat(const char *path, struct stat *st);
// *type: 0 missing, 1 regular file, 9 character or block device, -1 on error.
tqv_error_t qxora_get_file_type(const char *path, int *type);
// The absolute, canonical name of path (relative to base, else the working
// directory) as the file-system module gives it, a new text in *full.
tqv_error_t qxora_fullpath(const char *path, const char *base, char **full);
// The end of a chain of symbolic links (path itself when it is none), a new
// text in *target; a chain of more than 40 links fails.
tqv_error_t qxora_expand_symbolic_link(const char *path, char **target);
// A new copy of a backup-piece name in marked text; none when it cannot be
// converted.
char *qxora_bp_name_to_mbt(const char *name);
// "<< dir >>\n\trawasm -o<start>|<header>|<data>: name\n", or none for a
// path without a directory part.
char *qxora_make_rawasm_directive(const char *path, uint64_t start, uint64_t header, uint64_t data);

// Copies a text file in the locale's code set to a new UTF-8 file (mode
// 0600, a name unique in the temporary directory) whose path *tmp_path
// receives; the caller removes it. On error no file is left.
tqv_error_t mb_to_utf8_file(const char *path, char **tmp_path, tqv_logger_t logger);
// Every character of every value of the named attributes (none-terminated
// vector, names compared in any case) becomes "*".
void masking_attrlist_value(attr *list, const char *const *names, tqv_logger_t logger);

struct qxora_piece_stats {
    int64_t amount;  // bytes, or -KB when negative
    uint64_t files;
    uint64_t seconds;
};
// "<label> status: N file(s), A bytes|KB, Dd:HHh:MMm:SSs".
void qxora_print_status(tqv_logger_t logger, const char *label, const qxora_piece_stats *stats);
// The same line as new text, for callers that keep it.
char *qxora_format_status(const char *label, const qxora_piece_stats *stats);

// tqv_error_raise with the record's error code set (53000, 55000, ...).
template <typename... Args>
tqv_error_t qxora_error_raise_code(const char *fn, int64_t area, int64_t code, int errcode,
                                   int msgnum, msg_format<msg_pairs<Args...>> format,
                                   const Args &...args) requires msg_args<Args...>;

// The C-variadic engines of the checked calls above (see messages/msgrec.h).
namespace msg_engine {
tqv_error_t qxora_error_raise_code(const char *fn, int64_t area, int64_t code, int errcode,
                                   int msgnum, const char *format, ...);
}  // namespace msg_engine

template <typename... Args>
tqv_error_t qxora_error_raise_code(const char *fn, int64_t area, int64_t code, int errcode,
                                   int msgnum, msg_format<msg_pairs<Args...>> format,
                                   const Args &...args) requires msg_args<Args...>
{
    return msg_engine::qxora_error_raise_code(fn, area, code, errcode, msgnum, format.text,
                                              msg_arg_pass(args)...);
}
