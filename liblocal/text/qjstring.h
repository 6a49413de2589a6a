// String utilities: case-insensitive comparison and case mapping, bounded
// copies, string vectors, search and replace, names for output lines,
// trimming, tokens, hexadecimal, string hashes and the per-thread ring of
// number texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

// Comparison and case.
int qj_straicmp(const char *a, const char *b);
int qj_stricmp(const char *a, const char *b);
int qj_strcmp(const char *a, const char *b);
int qj_streq_null_check(const char *a, const char *b);
int qj_wcsicmp(const wchar_t *a, const wchar_t *b);
int qj_wcsnicmp(const wchar_t *a, const wchar_t *b, size_t n);
// Map the case in place and return s (absent stays absent).
char *qj_strlower(char *s);
char *qj_strupper(char *s);
// A pointer into haystack, or absent when not found (or a long working copy
// could not be allocated); an absent or empty needle gives haystack.
char *qj_stristr(const char *haystack, const char *needle);

// Tests.
int qj_strhasalnum(const char *s);
int qj_strchrtest(const char *s, int (*test)(int c));
int qj_strallnum(const char *s);
int all_whitespace(const char *s);
int str_end_with(const char *s, const char *suffix);

// Bounded copies (BSD semantics).
size_t qj_strlcpy(char *dst, const char *src, size_t size);
size_t qj_strlcat(char *dst, const char *src, size_t size);
size_t qj_wcslcpy(wchar_t *dst, const wchar_t *src, size_t size);
size_t qj_wcslcat(wchar_t *dst, const wchar_t *src, size_t size);
size_t qj_strlen(const char *s);

// String vectors: arrays of separately allocated strings ended by nullptr.
// Results are new malloc blocks the caller frees (a vector with qj_strvfree);
// absent when memory fails (strvcat records the error), nothing left behind.
char *qj_strvcat(const char *const *v, char separator);
char **qj_strvdup(const char *const *v);
// count zero-filled strings of `size` bytes each.
char **qj_strvalloc(size_t count, size_t size);
size_t qj_strvsize(const char *const *v);
void qj_strvfree(char **v);

// Search, replace and building.
// A pointer into haystack (its first `length` bytes), or absent.
char *qj_strnstr(const char *haystack, const char *needle, size_t length);
uint32_t qj_strcount(const char *s, const char *pattern);
// New malloc copies the caller frees; absent for an absent s or when memory
// fails. substr is also absent for a start beyond the end.
char *qj_strreplace(const char *s, const char *pattern, const char *replacement);
char *substr(const char *s, size_t start, size_t count);
// Replaces the malloc string *s (absent: starts one) by *s, separator, text,
// freeing the old one; returns the new *s. Never fails.
char *qj_strappend(char **s, const char *separator, const char *text);
// Writes src into dst with each c replaced; the count replaced, or -1 with
// the last error (EINVAL, ENOSPC when it does not fit with its terminator).
int qj_strchar_replace(const char *src, char *dst, size_t size, char c, const char *replacement);
void qj_strpath_unescape_inplace(char *s);
// A pointer into s past its leading white space.
char *trim_left(const char *s);
char *qjstrtok_r(char *s, const char *delimiters, char **save);

// A name for one line of output, as the listings show names: each control
// character (below 32, and 127) as '?', so that no name can end a line or
// write one of its own. The text belongs to the calling thread and stays
// valid until it has taken 8 more; absent gives "".
const char *qj_printable(const char *name);

// Trimming and quotes; each changes the string in place.
int remove_buffering_space(char *s);
int remove_enclosing_quotes(char *s);
int remove_buffering_space_and_enclosing_quotes(char *s);

// Tokens: line, n, then n pairs (char *buffer, uint64_t size). Copies the
// white-space separated tokens in order and gives the count stored; it stops
// at the first token that does not fit its buffer with its terminator.
uint32_t qj_scanstrings(const char *line, uint32_t n, ...);

// Hexadecimal.
// The value of one hexadecimal digit, -1 for any other character.
inline int qj_hex_digit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
// The byte count the whole text encodes (only the first outsize are stored),
// or -1 when the text is not all digit pairs.
int qj_hex2bin(const char *text, void *out, size_t outsize);
// The digit count of the whole input; out gets as many as fit, terminated.
int qj_bin2hex(const void *bytes, size_t length, char *out, size_t outsize);
int qj_bin2HEX(const void *bytes, size_t length, char *out, size_t outsize);

// String hashes.
uint64_t qj_hash_string(const char *s);
uint64_t qj_hash_string_resid(const void *bytes, int32_t count);
uint32_t hashstr(const char *s, int32_t seed);

// Number texts. Ring texts belong to the calling thread, are never freed and
// stay valid until it has taken 20 more; the _buf forms write into and return
// the caller's buffer of at least QJ_NUMTEXT_SIZE bytes. get_next_buffer gives
// the next ring buffer and (when asked) its size.
constexpr size_t QJ_NUMTEXT_SIZE = 65;
char *qj_uint64str(uint64_t value);
char *qj_int64str(int64_t value);
char *qj_uint64xstr(uint64_t value);
char *qj_ptrstr(const void *p);
char *qj_uint64str_buf(char *buf, uint64_t value);
char *qj_int64str_buf(char *buf, int64_t value);
char *get_next_buffer(size_t *length);

// Parsers; *error receives 0, EINVAL or ERANGE. No last error is recorded.
uint64_t qj_strtoui64(const char *text, char **end, int base, int *error);
int64_t qj_strtoi64(const char *text, char **end, int base, int *error);
int64_t qj_strtoll(const char *text);
