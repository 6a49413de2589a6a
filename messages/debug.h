// Debug output by level: the global level and trace mask, the call-site test,
// the level-tagged writers and the process and per-thread debug files.
//
// Call sites test the level BEFORE any argument is evaluated or formatted:
//     DPRINTF(3, "opened %s\n", path);
//     if (qj_debug_on(7)) { ...expensive preparation...; debugprintf_7(...); }
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Debug level: lines of level n (1..12) are written when Debug >= n, level 0
// when Debug >= 0. A negative level silences level 0 too.
extern int32_t Debug;
// Trace mask: bit n-1 turns level n on whatever Debug says.
extern uint32_t QjTrace;
// Verbose flag of the programs (set by the debug command file).
extern int32_t Vflag;

#define QJ_DPRINTF_ATTR(f, a) __attribute__((format(printf, f, a)))

typedef void (*debugprintf_fn)(const char *format, ...);

constexpr int DEBUG_MAX_LEVEL = 12;
constexpr int DEBUG_PREFIX_SIZE = 955;    // program prefix buffer
constexpr int DEBUG_TAG_SIZE = 261;       // level tag, at most 260 bytes
constexpr int DEBUG_PROGNAME_SIZE = 256;  // cached program name

// The call-site test: a couple of integer reads, no call.
inline bool qj_debug_on(int level)
{
    if (level <= 0)
        return Debug >= 0;
    return Debug > level - 1 ||
           (QjTrace != 0 && level <= 32 && ((QjTrace >> (level - 1)) & 1u) != 0);
}

// Entry n (0..12) writes a line of level n; entry 13 is debugprintf_max.
extern const debugprintf_fn debugprintf_lkup[DEBUG_MAX_LEVEL + 2];

inline constexpr int debug_lkup_index(int level)
{
    return level < 0 ? 0 : (level > DEBUG_MAX_LEVEL ? DEBUG_MAX_LEVEL : level);
}

// Writes a line of the given level (levels above 12 as 12) when the level is
// on. The arguments are evaluated only then.
#define DPRINTF(level, ...)                                               \
    do {                                                                  \
        if (qj_debug_on(level))                                           \
            debugprintf_with_level(debug_lkup_index(level), __VA_ARGS__); \
    } while (0)

// A violated internal assumption, reported at level 1 with the source path
// within the tree (e.g. "liblocal/qjprint") and a short text.
#define QJ_UNEXPECTED(srcpath, text)                                                        \
    do {                                                                                    \
        if (qj_debug_on(1))                                                                 \
            debugprintf_with_level(                                                         \
                1, "An unexpected error occured in file: %s, line: %d, message = \"%s\"\n", \
                (srcpath), __LINE__, (text));                                               \
    } while (0)

// Level writers: they do not test the level themselves.
void debugprintf_0(const char *format, ...) QJ_DPRINTF_ATTR(1, 2);
void debugprintf_1(const char *format, ...) QJ_DPRINTF_ATTR(1, 2);
void debugprintf_2(const char *format, ...) QJ_DPRINTF_ATTR(1, 2);
void debugprintf_3(const char *format, ...) QJ_DPRINTF_ATTR(1, 2);
void debugprintf_4(const char *format, ...) QJ_DPRINTF_ATTR(1, 2);
void debugprintf_5(const char *format, ...) QJ_DPRINTF_ATTR(1, 2);
void debugprintf_6(const char *format, ...) QJ_DPRINTF_ATTR(1, 2);
void debugprintf_7(const char *format, ...) QJ_DPRINTF_ATTR(1, 2);
void debugprintf_8(const char *format, ...) QJ_DPRINTF_ATTR(1, 2);
void debugprintf_9(const char *format, ...) QJ_DPRINTF_ATTR(1, 2);
void debugprintf_10(const char *format, ...) QJ_DPRINTF_ATTR(1, 2);
void debugprintf_11(const char *format, ...) QJ_DPRINTF_ATTR(1, 2);
void debugprintf_12(const char *format, ...) QJ_DPRINTF_ATTR(1, 2);
void debugprintf_max(const char *format, ...) QJ_DPRINTF_ATTR(1, 2);
// Level -1: no level tag.
void debugprintf(const char *format, ...) QJ_DPRINTF_ATTR(1, 2);
void debugprintf_with_level(int32_t level, const char *format, ...) QJ_DPRINTF_ATTR(2, 3);
void vdebugprintf(int32_t level, const char *format, va_list ap);
// Entry of debugprintf_lkup for min(level, 12); a negative level gives level 0.
debugprintf_fn debugprintf_get_function(int32_t level);

// Untagged line when Debug >= level (the trace mask is not consulted).
void dfprintf(int32_t level, const char *format, ...) QJ_DPRINTF_ATTR(2, 3);
void vdfprintf(int32_t level, const char *format, va_list ap);
// Diagnostic line when Debug >= level; level 0 is marked "Diagnostic: ".
void qj_vdprintf(int32_t level, const char *format, va_list ap);
// Standard error, filtered by QVR_STRICT_LEVEL.
void verbprint(int32_t level, const char *format, ...) QJ_DPRINTF_ATTR(2, 3);

// The program's own error lines (standard error) and information lines
// (standard output), with the program prefix.
void printerr(const char *format, ...) QJ_DPRINTF_ATTR(1, 2);
void vprinterr(const char *format, va_list ap);
void printinfo(const char *format, ...) QJ_DPRINTF_ATTR(1, 2);
void vprintinfo(const char *format, va_list ap);

// Debug files. The process file serves every thread, a thread file only its
// thread; lines go to both when both are open. Opening appends to `path` (not
// kept) unbuffered; a file that cannot be opened leaves none and is reported
// at level 2. dfopen does not close a process file already open (it is lost);
// the thread form closes its own first. The use_existing forms borrow `fp`:
// close forgets a borrowed stream and never closes it. The handle getters give
// the current stream or absent, still owned here. Not safe against a
// concurrent open or close of the same file.
void dfopen(const char *path);
void dfopen_at_thread_level(const char *path);
void dfopen_use_existing_filehndl(FILE *fp);
void dfopen_use_existing_thread_filehndl(FILE *fp);
void dfclose();
void dfclose_at_thread_level();
FILE *dfopen_filehndl();
FILE *dfopen_thread_filehndl();
void dfopen_varp_reset();

// Switches.
int set_timestamps_dprintf(int flag);
int get_timestamps_dprintf();
int print_timestamps(int flag);
int need_timestamps();

// Length of `prefix` when `path` starts with it at a component boundary, else 0.
size_t preflen(const char *path, const char *prefix);

// Program prefix: "[time ]progname: ", written into `buf` (cut to `size`) and
// returned; an absent or empty buffer is returned untouched.
char *get_print_prefix(char *buf, size_t size);
void print_prefix(FILE *fp);
