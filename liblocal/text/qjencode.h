// Text encodings: UTF-8 tests and conversions, the locale's multibyte
// encoding, marked text for raw file-name bytes, and the file-system calls
// that take and return path names in the internal encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <cwchar>
#include <dirent.h>
#include <sys/types.h>
#include <utime.h>

constexpr size_t QJ_SYSCALL_ARG_SIZE = 12288;     // per-thread argument buffer
constexpr size_t QJ_SYSCALL_RESULT_MIN = 6144;    // smallest result buffer
constexpr size_t QJ_UTF8_NO_LENGTH = ~size_t(0);  // "no length" of qj_utf8_to_wc

// Tests and lengths.
bool is_utf8_mb(const char *text, size_t n);
bool is_utf8_mbs(const char *text);
bool qj_ismbts(const char *text);
bool containsMBT(const char *text);
int qj_utf8_len(const char *text, size_t n);
ssize_t qj_utf8s_len(const char *text);
ssize_t qj_mbs_len(const char *text);
ssize_t num_chars_in_utf8_str(const char *text);
int utf8_num_bytes_in_next_utf8_char(const char *text);
bool is_ascii_string(const char *text);
int qj_isspace(uint32_t c);
int qj_isprint(uint32_t c);

// Single characters.
int qj_utf8_to_wc(wchar_t *wc, const char *text, size_t n, size_t *len);
int qj_wc_to_utf8(char *buffer, wchar_t wc, size_t *len);

// String conversions into a caller's buffer: (output, input, size, length out).
// Results are portable error numbers (liblocal/core/qjerror.h).
int qj_wcs_to_utf8s(char *out, const wchar_t *in, size_t size, size_t *len);
int qj_utf8s_to_wcs(wchar_t *out, const char *in, size_t size, size_t *len);
int qj_mbs_to_utf8s(char *out, const char *in, size_t size, size_t *len);
int qj_utf8s_to_mbs(char *out, const char *in, size_t size, size_t *len);
int qj_mbs_to_mbts(char *out, const char *in, size_t size, size_t *len);
int qj_mbts_to_mbs(char *out, const char *in, size_t size, size_t *len);
int qj_utf8s_to_mbts(char *out, const char *in, size_t size, size_t *len);
int qj_ensure_path_encoding(char *out, const char *in, size_t size, size_t *len);
int qj_convert_to_utf8s(char *out, const char *in, size_t size, size_t *len);

// The same conversions for callers that work in pieces: they also give the
// number of input bytes used. A text that does not fit stops at a character
// boundary with 3 (E2BIG); qj_utf8s_to_mbs_part stops at a bad marked escape
// with 31 and `consumed` at the escape.
int qj_utf8s_to_mbs_part(char *out, const char *in, size_t size, size_t *len, size_t *consumed);
int qj_mbs_to_utf8s_part(char *out, const char *in, size_t inlen, size_t size, size_t *len,
                         size_t *consumed);

// Allocating converters; the caller frees with free(). Absent for absent or
// invalid input or lack of memory.
char *qj_alloc_wcs_to_utf8s(const wchar_t *in);
wchar_t *qj_alloc_utf8s_to_wcs(const char *in);
char *qj_alloc_mbs_to_utf8s(const char *in);
char *qj_alloc_utf8s_to_mbs(const char *in);

// System-call conversions through the calling thread's buffers.
// qj_syscalls_utf8s_to_mbs keeps errno. A text that does not convert whole
// (too long for the buffer, a bad escape, a character the locale cannot hold)
// gives an empty text, so a system call never acts on a cut or altered name.
char *qj_syscalls_utf8s_to_mbs(const char *text);
// The same conversion for callers that report errors: absent on failure, with
// errno and the thread's last error set (ENAMETOOLONG, EILSEQ, EFAULT).
char *qj_syscalls_path_to_mbs(const char *text);
// Locale text to UTF-8 in the thread's result buffer; "?" when it fails.
const char *qj_syscalls_mbs_to_utf8s(const char *text, size_t needed);

// File-system wrappers: result and errno as the system call's.
int qj_rename(const char *oldpath, const char *newpath);
int qj_symlink(const char *target, const char *linkpath);
int qj_link(const char *oldpath, const char *newpath);
ssize_t qj_readlink(const char *path, char *buffer, size_t size);
char *qj_getcwd(char *buffer, size_t size);
int qj_mknod(const char *path, mode_t mode, dev_t dev);
int qj_access(const char *path, int mode);
int qj_chdir(const char *path);
DIR *qj_opendir(const char *path);
int qj_mkdir(const char *path, mode_t mode);
int qj_rmdir(const char *path);
int qj_utime(const char *path, const struct utimbuf *times);
int qj_chown(const char *path, uid_t owner, gid_t group);
int qj_lchown(const char *path, uid_t owner, gid_t group);

// Copies.
int qj_copyfile(const char *source, const char *destination, int no_overwrite);
int qj_copydir(const char *source, const char *destination);

// Time texts and truncation.
size_t qj_strftime(char *out, size_t size, const char *format, const struct tm *tm);
char *qj_strptime(const char *text, const char *format, struct tm *tm);
char *utf8_truncate_to_char_boundary(const char *source, char *destination, size_t size);
