// The recover driver and the file module's recover path: save files from
// the input stream become files again, relocated when a relocation pair is
// set. Every name is resolved below its root one component at a time
// without following links, so a saved name or a link made by this run can
// never lead a create outside the target. While relocating, nothing outside
// the target is written and no hard link names a file outside it.
#pragma once

#include <string>

struct svsess_t;
struct sfhead;
struct uca;
struct fhandle_t;
struct stat;

// Run status (3, 4, 5). prefixes: absent-ended list, empty selects all.
int asm_recover(svsess_t *ctx, char **prefixes);
// One save file whose header was just read; its status. Mode 'r' of the
// thread's block recovers, any other verifies.
int recover_sr(svsess_t *ctx, sfhead *h, uca *attrs);
// 1 keep, 0 skip. kind 1 the file's path, 0 a hard-link target. Prefixes
// match whole components; with a relocation pair set, a name outside the
// source, one holding "..", or no memory gives 0 with a message.
int map_path(char **path, int kind);
// The default module's recover of one save file.
int default_recover(svsess_t *ctx, sfhead *h, uca *attrs);
// Reads a save file's data in the old chunked form into f (its status and
// offset tell) up to the form's end marker; the checksum stays.
typedef void (*asm_old_data_fn)(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f);
// default_recover with the old form's data read by old_data (absent: such
// a save file is refused).
int unix_recover(svsess_t *ctx, sfhead *h, uca *attrs, asm_old_data_fn old_data);
// The default module's verify: the live file against the save file; the
// differences are reported, nothing is changed.
int default_verify(svsess_t *ctx, sfhead *h, uca *attrs);
// A recovered name's parent as the driver resolves it (make: missing
// directories are made, *created set when one was): its descriptor with the
// last component in *leaf, or -1 with errno when the name is refused or out
// of reach. *follow is 1 only for an absolute name in place whose last
// component is no link this run made.
int recover_parent(const char *path, int make, std::string *leaf, int *created, int *follow);
// recover_parent's descriptor lent, not a copy of its own: the borrower gives
// it back once with recover_parent_return (never closes it), on this thread.
int recover_parent_lend(const char *path, int make, std::string *leaf, int *created, int *follow);
void recover_parent_return(int fd);
// A stream starts or ends, or this run renamed a name into place (it may
// have replaced a directory): every thread resolves its next parent afresh,
// and this thread's kept descriptor is closed (once its loans are back).
// Thread-safe.
void recover_parents_changed();
// A directory this run made, open as fd: every thread's parent memo keeps it
// across files while it is still 0700 and the run's own (as the record's
// final attributes wait, recover_dirs_wait). Thread-safe.
void recover_note_made_dir(int fd);
// The run is over (its directories have their final attributes): none of
// them counts as made by it any more, nor what they kept as the run's.
// Thread-safe.
void recover_made_dirs_forget();
// The directory path names, reached as the recover reaches names (no link
// below the root followed, nor in the last component), opened read-only;
// -1 unless it is the very directory made (same device and inode).
int recover_open_dir(const char *path, const struct stat &made);
void setRecoveryType(int type);
// Reads past the rest of a save file whose header was read, and its
// checksum; 1 when the stream stayed in step.
int recover_consume(svsess_t *ctx, const sfhead *h);
// An absolute symbolic link this run made in place: no later name is
// resolved through it.
void recover_note_link(const char *path);
// The file saved as path is recovered under another name (a conflict's
// rename): a later hard-link name of it is linked to that one.
void recover_note_rename(const char *path, const char *recovered);
