// Small text services for code that runs commands and reads their output:
// argument vectors, output file name templates, key/value splitting,
// password masking in a command line kept for tracing, message time stamps.
// None keeps state; all are safe from any thread on the caller's own data.
#pragma once

#include <cstdio>

// Frees every text up to the absent entry, then the array; *argv becomes
// absent. An absent argv or *argv does nothing.
void free_common_argv(char ***argv);

// "<tmpdir>/<program>.<host, at most 21 characters>.XXXXXX" with "/", "\"
// and ":" after "<tmpdir>/" replaced by "_", for qj_mkstemp. New text, the
// caller frees it; never absent (the allocation retries).
char *gen_filename(const char *host, const char *program);

// Splits text at its first separator: the key without trailing white space
// (at least one character kept) and the value without leading white space,
// each 1 to 1022 characters, into the caller's 1023-byte buffers. 1 when
// both were stored; 0 otherwise (the key may then be stored already).
int seperate_value_by_key(const char *text, char *key, char *value, char separator);

// Overwrites with "x" the value behind every occurrence of key in the
// command line (double quotes stay). The separator lies inside the key or
// right after it; a blank right after a key whose separator is missing
// serves as one too ("--password secret" as well as "--password=secret").
// 1 when the key is absent or every value was masked; 0, the line unchanged,
// when some value has no end (nothing after it to delimit it). replace_arg
// uses a blank as separator.
int replace_arg(char *command_line, const char *key);
int replace_arg_ex(char *command_line, const char *key, char separator);

// Masks every password spelling the traced command lines use: "-p <value>",
// "--password=<value>" and "--password <value>". 1 when the line may be
// traced, 0 when some value could not be delimited (an unclosed quote; the
// caller must not trace it then). The line's end ends a value.
int mask_command_line_passwords(char *command_line);

// Writes the current local date and time ("%x %X") and a blank to stream;
// nothing for an absent stream.
void add_time_stamp_to_msg(FILE *stream);
