// Module file utilities: an appending stream under an exclusive whole-file
// lock (what the logger writes its files through), whole text files read into
// value lists (one value a line, newline kept) and written back, and the
// search for the directory that holds a file. Errors have area 7.
// No shared state: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "messages/vallist.h"
#include "module/util/tqv_error.h"

struct tqv_logger_s;

// Opens an existing file (never created, a final symbolic link refused) for
// appending and waits for a write lock on the whole file. The lock belongs to
// the open file, so it serialises threads of one process as well as
// processes. Returns the stream, also when the lock failed for a reason other
// than a signal; none for a none or empty path or a file that cannot be opened.
FILE *tqv_flock(const char *path);
// As tqv_flock, but a wait for a lock another holder has ends after
// seconds (<= 0: none) on the one clock: none then, with *timed_out set
// (otherwise cleared). A wait is said once on standard error as it begins:
// "Waiting for WHAT 'PATH', which another run holds, within the receive
// deadline (N s).".
FILE *tqv_flock_within(const char *path, int64_t seconds, const char *what, int *timed_out);
// Flushes and closes the stream (dropping its lock); standard output and
// standard error are only flushed. None does nothing.
void tqv_funlock(FILE *stream);
// Flushes a tqv_flock stream and lets its lock go, or waits to take it again.
// The lock belongs to the open file, so a write that this process makes to
// the same file through another descriptor (the message layer's own record
// lock) would wait for it; the logger lets go around such a write.
void tqv_flock_release(FILE *stream);
void tqv_flock_retake(FILE *stream);

// Appends the file's lines to *lines_ptr; a line longer than 1048575 bytes, or
// than the file less one byte, becomes several values. An empty file fails.
tqv_error_t tqv_read_lines_from_file(const char *path, val **lines_ptr, int utf8);
// As the previous with a 1024-byte line buffer and the stream marked UTF-8 or
// user-facing; an empty file gives no lines and no error.
tqv_error_t tqv_read_lines_from_file_fp_tagging(const char *path, val **lines_ptr, int utf8);
// Creates or truncates the file and writes every non-empty value as it stands;
// a write the file system refuses is an error (the file may then hold part of it).
tqv_error_t tqv_write_lines_to_file(const char *path, const val *lines);

// Frees *dir_ptr, then stores in it, as a new text ending in "/", the first
// directory of directories, then of LD_LIBRARY_PATH, that holds file_name;
// none when no directory does. Elements or candidates over 4095 bytes are skipped.
void tqv_get_lib_dir(tqv_logger_s *logger, const char *file_name, const val *directories,
                     char **dir_ptr);
// Copies text up to its first separator (or its end) into out, cut to fit
// out_size and terminated; returns the text after the separator, none at the end.
const char *tqv_split_at_char(const char *text, char separator, char *out, size_t out_size);
