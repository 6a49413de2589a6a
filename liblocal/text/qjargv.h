// Command lines and argument vectors: joining arguments into one command line
// (POSIX shell or the other platform's quoting), splitting command lines into
// tokens, and growing, measuring and merging argument vectors.
#pragma once

#include <cstddef>
#include <cstdint>

struct errinfo;

// Joins the arguments into one line; shell != 0 quotes for a POSIX shell.
// Without a buffer the result is allocated and released with free().
char *command_string(char *const *argv, int shell, char *buf, size_t size);

// Splits text in place; *tokens points into text and is released with free().
errinfo *tokenize(char *text, int32_t *count, char ***tokens, const char *separators,
                  int backslash);

char *win32_argv_quote(char *const *argv);
size_t win32_arg_quote(const char *arg, char *buf, size_t size, int force);

int qj_add_argv(int32_t *count, char ***argv, char *item);
char **qj_add_argv_str(int32_t *count, char **argv, const char *text);
size_t qj_size_argv(char *const *argv, int32_t max);
int qj_argv_apply(int32_t argc, char *const *argv, int32_t applied_count, char *const *applied,
                  int32_t *count_out, char ***argv_out);
