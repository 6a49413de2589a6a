// What a finished save set reports: the job's completion attributes and the
// summary line on standard error. The single-stream run, the save-point
// threads and the split saves all end through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

struct attr;
struct save_flags_t;
struct ssinfo_t;

// "completion status" and "completion severity" of exit status estat: failed
// (at least severity 50) for a non-zero status or a job indication of
// severity 50 and more, else succeeded with 30 after a warning, else 10.
void add_completion_status(attr **list, int estat, const save_flags_t *flags);
// One "completed savetime" per save time of ssinfo (its array, else its one
// save time).
void add_completed_savetimes(attr **list, const ssinfo_t *ssinfo);
// The job's completion attributes: status, completed save times, data size,
// file count, save-set time, and the level when with_level (a new list).
attr *save_completion_attrs(int result, const save_flags_t *flags, const ssinfo_t *ssinfo,
                            bool with_level);
// The summary line of a saved set into buffer (empty for a quiet emitter),
// then with -LL the "completed savetime=" line into savetime_line (both may
// be empty). tag is -m, else the program name.
void statmess_lines(const char *name, int64_t elapsed, uint64_t kilobytes, uint64_t files,
                    time_t savetime, const save_flags_t *flags, const char *tag, char *buffer,
                    size_t size, char *savetime_line, size_t savetime_size);
// Posts the two lines of statmess_lines on standard error.
void statmess(const char *name, int64_t elapsed, uint64_t kilobytes, uint64_t files,
              time_t savetime, const save_flags_t *flags);
