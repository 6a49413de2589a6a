// Path and text utilities: whether a path lies on a file system mounted from
// another host, ${name} substitution from an attribute list, file-system
// names of resource names, "key=value" settings and one-star patterns.
#pragma once

#include <cstddef>

struct attr;

// 1 when *path lies on an NFS (host:dir) or CIFS (//host/share) mount of the
// mount table: *path := a new string, the path on the remote host (the old
// text stays the caller's), *host := a new string, the host's primary name
// (the host as written when it has none); both freed by the caller. 0 for a
// local or unknown path, an absent or empty one, or an unreadable mount
// table (message 86927 printed). verbose 1 prints message 4181, another
// nonzero value message 4182.
int qvr_rpath(char **path, char **host, int verbose);

// CIFS connection hooks of the file-system code: nothing on this platform.
int cifs_connect();
void cifs_disconnect(const char *name);

// Replaces each ${name} of text by the first value of the attribute name of
// variables (any case; a missing one gives nothing). "\${" is a literal
// "${", "\}" inside a name a literal "}". Writes into buffer while pieces
// fit. Answers the full length needed with the terminator, 0 for an absent
// text, -1 an unterminated name, -2 a name of more than 64 characters, -3 a
// result beyond 2147483647 bytes.
int qvr_sub_str_vars(const char *text, const attr *variables, char *buffer, size_t size);
// The message literal ("number:text", static) for a result code of
// qvr_sub_str_vars with buffer size size; absent when the result is usable.
const char *qvr_sub_str_vars_error_mlit(int code, size_t size);

// name with every ":" turned into "!", copied while it fits (terminated);
// answers the whole name's length. No buffer or size 0: only the length.
size_t qvr_fsname_from_resname(const char *name, char *buffer, size_t size);

// 1 with *key (trailing blanks removed, never empty) and *value (leading
// blanks skipped) as new strings the caller frees; 0 for an absent text,
// no "=", an "=" at the start or an empty value (nothing allocated).
int get_keyvalue(const char *text, char **key, char **value);

// Case-insensitive match where the first "*" stands for any text (its
// leading and trailing parts may not overlap); without "*" only equality.
int match_string_with_wildcard(const char *pattern, const char *text);
