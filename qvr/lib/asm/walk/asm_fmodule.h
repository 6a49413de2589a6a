// The file module's save side: the save handle (open, end-of-save checks,
// access-time reset, end of the save file), the selection test of the
// default module, the path rules and the hard-link bookkeeping.
#pragma once

#include <cstdint>

struct sv_t;
struct statattr;
struct fhandle_t;
struct uca;

// -1 by default; above 0: reading a file leaves its access time alone.
extern int Set_atime;
// -1 until first needed, then 0 ("nodevasm" flag file present) or 1.
extern int Devasm_mode;

// mode < 0: no open; 0: open regular files that are not later hard-link
// names; > 0: open whatever the entry is. The handle's status.
int file_init_save_handle(sv_t *sv, uca *attrs, statattr *st, int mode, fhandle_t *f);
// Size and change checks, access-time reset (through the open descriptor,
// never by switching the process's identity), the save file's end.
void file_fini_save_handle(sv_t *sv, uca *attrs, fhandle_t *f);
// 1 select, 0 skip.
int default_query(sv_t *sv, statattr *st);
int file_okpath(const char *path);
int file_is_relative_path(const char *path);
int file_replace_fakeroot(const char *path, const statattr *st);
int file_skip_directory(const char *path);
// Records the first name of a multiply linked inode, or turns a later name
// into a link to it.
void hl_save(const char *path, const statattr *st, uca *attrs);
