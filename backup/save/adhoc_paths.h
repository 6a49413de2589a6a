// Paths of the ad-hoc job log (the temporary file, the final directory and
// file) and the output-directory builder.
#pragma once

#include <cstddef>

struct errinfo;

// Makes directory (with parents, mode 01777) and an exclusive new file
// "<directory>/<prefix>XXXXXX" in it, mode 0644, its path a new text in *out.
// 1 when made; 0 (EINVAL as the last error for an absent argument or an *out
// already set) otherwise.
int adhoc_mktemp_in(const char *directory, const char *prefix, char **out);
// "<directory>/<id>.log" as a new text.
char *adhoc_log_path(const char *directory, unsigned id);
// "<ad-hoc logs directory>/<program>" into buffer, made with mode 01777.
// 1 when the directory exists afterwards.
int set_adhoc_output_path(char *buffer, size_t size);
// "<directory>/<name>" (":" in name as "!") into buffer, made with parents
// (0755); an error record (kind 1 EINVAL for an absent argument) or none.
errinfo *make_output_dir(const char *name, const char *directory, char *buffer, size_t size);
