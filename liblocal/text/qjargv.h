// Command lines and argument vectors: joining arguments into one command line
// (POSIX shell or the other platform's quoting), splitting command lines into
// tokens, growing, measuring and merging argument vectors, and checking a
// program's options before it acts on any of them.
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

// What a command line asks for, read as POSIX getopt reads it with the same
// option string (a leading '+', or POSIXLY_CORRECT, stops at the first
// operand; "--" always does). Nothing is changed, optind included.
enum qj_optscan_kind : int {
    QJ_OPTSCAN_OK,        // every option is one the string names
    QJ_OPTSCAN_HELP,      // "--help" where an option may stand
    QJ_OPTSCAN_UNKNOWN,   // an option the string does not name
    QJ_OPTSCAN_NO_VALUE,  // the last argument is an option that needs a value
};
struct qj_optscan {
    int kind;
    char option[64];  // the option as it was typed ("--frobnicate", "-Q"), cut to fit
};
// The first of those findings, left to right; programs call it before any
// server contact so that a wrong command line answers at once.
qj_optscan qj_scan_options(int argc, char *const *argv, const char *optstring);
// "<name>: unknown option X" or "<program>: option X needs a value" as a
// ring record (code 50022; the name is the program's last path component),
// for a program that posts its own errors; none for OK and HELP.
errinfo *qj_optscan_error(const qj_optscan *scan, const char *program);
// The same text posted on standard error; nothing for OK and HELP.
void qj_optscan_report(const qj_optscan *scan, const char *program);
