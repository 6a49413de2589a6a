// Console input and output that honours the encoding of each descriptor:
// user-facing descriptors get the locale's encoding, machine-read ones UTF-8.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

constexpr int QJ_EXCEPTED_FD_MAX = 10;  // first capacity of the registry; it grows
constexpr size_t QJ_PUTS_PIECE = 18432;

// Catch switch: 0 lists UTF-8 descriptors in the registry, otherwise the
// user-facing ones.
extern int32_t Mast_flag;

// In_fork (liblocal/proc/qjspawn.h): 1 in a spawned child between fork and exec;
// the registry is then changed without its mutex.

// Declaring descriptors and streams.
void user_fd(int fd);
void user_fp(FILE *fp);
void utf8_fd(int fd);
void utf8_fp(FILE *fp);
int is_user_fp(FILE *fp);
int is_user_fd(int fd);
int32_t *printby_utf8();
int32_t UseWrite(int32_t value);

// Registry (internal, exposed for the close paths of other topics).
void excepted_fd_add(int fd);
int excepted_fd_find(int fd);
void excepted_fd_remove(int fd);

// Output and input.
int qj_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int qj_vprintf(const char *format, va_list ap);
int qj_fprintf(FILE *fp, const char *format, ...) __attribute__((format(printf, 2, 3)));
int qj_vfprintf(FILE *fp, const char *format, va_list ap);
// Appends to out the bytes qj_vfprintf(fp, format, ap) would write; their
// count, or -1 when they cannot be formatted (out as it was).
int qj_vformat_for(FILE *fp, std::string &out, const char *format, va_list ap);
int qj_puts(const char *text);
int qj_fputs(const char *text, FILE *fp);
int ansi_fputs(const char *text, FILE *fp);
char *qj_fgets(char *buffer, int size, FILE *fp);
char *qj_fgetmbts(char *buffer, int size, FILE *fp);

// Formatting wrappers.
int qj_sprintf(char *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));
int qj_vsprintf(char *buffer, const char *format, va_list ap);
int qj_snprintf(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int qj_vsnprintf(char *buffer, size_t size, const char *format, va_list ap);
int qj_swprintf(wchar_t *buffer, size_t size, const wchar_t *format, ...);

// Display widths in terminal columns.
int utf8_ttywidth(const char *text, size_t *pos);
int utf8_ttystrlen(const char *text);
int qj_utf8swidth(const char *text, int n);
int qj_mbswidth(const char *text, int n);

// Closing: keeps the registry free of stale descriptors.
int qj_close(int fd);
int qj_fclose(FILE *fp);
int qj_pclose(FILE *fp);
