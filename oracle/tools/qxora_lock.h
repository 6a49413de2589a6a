// File locks of the report daemon's client-library copy: an exclusive
// write lock on byte 0 taken without waiting, lock files in the instance
// tmp directory, the file-name encoder, and the storage-node monitor lock
// files ("mondlck.") with their check and stop.
//
// A lock lives as long as its descriptor is open in the owning process.
// Nothing here uses threads; errors are client-library error records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "messages/msgrec.h"

// *fd the open, locked descriptor, -1 on error (none left open). A name
// another user took first is moved aside (root) or the user's own name
// beside it locked; *made (when given) receives the name locked.
errinfo *open_lock_file(const char *path, int *fd, std::string *made = nullptr);
// "<tmp>/<name>.lck" (or the name locked beside it) into path; the
// descriptor or -1 (the error printed).
int create_tmp_lock_file(const char *name, char *path, size_t size);
void release_lock_file(int fd, const char *path);
// 0 acquire, 1 release, 2 test: 1 or 0.
int lock_file_op(int op, const char *path, int *fd);
// 1 when input fitted whole; the output is always terminated.
int encode_file_name(const char *input, char *output, size_t size);
int make_tmp_file_name(char *output, size_t size, const char *prefix, const char *key);
// 1 parsed, 0 not; the outputs given are cleared first.
int parse_mond_file(const char *name, char *monitor, size_t monitor_size, uint32_t *pid,
                    uint32_t *number);
// 1 held, 0 free, -1 no match or error.
int is_mond_file_locked(const char *entry, const char *prefix, size_t prefix_len, uint32_t *pid,
                        uint32_t *number);
int find_mond_lock_file(const char *monitor, uint32_t *number, uint32_t *pid, int remove_stale);
// Without stop: an active monitor is message 3963. With stop: the holders
// are signalled (SIGUSR1, then SIGKILL twice) with the waits between.
errinfo *mondaemon_check(int stop, int wait_seconds, int remove_staging);
