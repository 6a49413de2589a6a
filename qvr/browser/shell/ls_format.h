// Directory listings of the browse shell in the manner of the classic `ls`: the
// listing options, the order of entries, and the exact text of short, long, "dir"
// and wide lines, printed in columns that fit the terminal.
//
// State: the options, the terminal width, the time bounds and the user and group name
// caches are process-wide and unlocked (the command's thread). Formatting functions
// answer in static buffers that their next call overwrites.
#pragma once

#include <cstdint>
#include <ctime>

#include "qvr/browser/engine/browse_entry.h"

struct ls_options {
    int a, A, b, c, C, d, F, g, i, l, L, p, q, r, R, s, S, t, u;
};

ls_options *ls_get_options();
// The defaults: C, q and r on, everything else off.
void ls_reset_options();
// One option letter of the table, "b", "p" or "f"; 0, or -1 for another letter.
int ls_set_option(char letter);
void ls_set_long();
void ls_set_dirstyle();
void ls_set_wide();
void ls_set_terminal_width(int width);

// The nine permission characters of a mode, into buf (at least 10 bytes).
char *ls_mode_chars(char *buf, uint64_t mode);
// "%b %d %H:%M" within 180 days before and a minute after now, else "%b %d %Y";
// 18 blanks for 0. now: the clock the bounds are taken from (0: the current time,
// fixed at the first call).
const char *ls_time(time_t t);
void ls_set_time_bounds(time_t now);
const char *ls_user_name(uint64_t uid);
// The group's name from the slot cache, else from a pass over the group database
// (setgrent/getgrent: it moves the process's group stream; not thread-safe). None
// for an id the database does not hold.
const char *ls_group_name(uint64_t gid);
// The columns before the name in a long line.
const char *ls_long_line(const browse_entry *ep);
// The columns before the name in a "dir" style line.
const char *ls_dir_line(const browse_entry *ep);
// The whole text of one listed entry: its prefix columns, then its decorated name.
const char *ls_format(const browse_entry *ep);
// The prefix columns alone (file id, size, long or "dir" columns, the mark column) and
// the decorated name alone (brackets, link target, type character); each in a static
// buffer of its own.
const char *ls_format_prefix(const browse_entry *ep);
const char *ls_format_name(const browse_entry *ep);
// dir joined to name by the client name space's separator; none (message 16220)
// when the two do not fit 12288 bytes.
const char *ls_catpath(const char *dir, const char *name);
int ls_compare(const browse_entry *a, const browse_entry *b);
// Prints entries [first, last) in columns (or one per line) on standard output.
void ls_columns(browse_entry *const *first, browse_entry *const *last);

// The listing command: option groups, then names (none: "."); each name resolved
// through the browse tree, directories listed after the other names. 0, or -1 for an
// unknown option (message 38543) or no memory. Lines go to standard output, errors to
// standard error.
int ls_main(int argc, char **argv, int markchildren);
int ls_one(int argc, char **argv);
// The entry of a listed name (a symbolic link's target with L), or none.
browse_entry *ls_lookup(const char *path);
// Lists one directory (with a "path:" header when asked); recursive with R.
void ls_dir(const char *path, int header, int markchildren);
// The listed children of the directory into *array (the caller frees the array, not
// the entries) and their total in kilobytes; *array none when the directory cannot
// be read (message 31596).
long ls_read_dir(const char *path, browse_entry ***array, int *count, int markchildren);
