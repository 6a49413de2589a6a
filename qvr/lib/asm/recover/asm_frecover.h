// The file module's recover side: the recover handle (create the object a
// save record describes beside its name, then after its data read the
// checksum, check the size, give the object its times, mode and owner and
// put it in place), the verify handle, and the handlers of the Windows data
// and password sections. The object is made and changed through its
// parent's descriptor, never through a link, and the process's umask is
// never touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct svsess_t;
struct sfhead;
struct uca;
struct fhandle_t;
struct statattr;
struct asm_t;
struct asm_entry_t;
struct asdf_hdr;
struct stat;
struct recover_job;

// The handle's status: nothing was made unless it is 3. Anything but a
// directory is made under a temporary name beside its saved one
// (asm_rplace.h); the saved name is not touched yet.
int file_init_recover_handle(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f);
// Nothing to do: the object is open from the init.
int file_open_recover_handle(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f);
// Reads the save file's checksum and finishes the object. created: the
// parent directories were just made (0 for verify). The object takes its
// saved name only when the status is still 3 after its data, size, times,
// mode, owner and metadata; otherwise (a CRC failure among them) its
// temporary is removed and whatever the name held stays as it was.
int file_fini_recover_handle(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f, int created);
int file_init_verify_handle(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f);
// Opens a regular file to compare unless nodata is set.
int file_open_verify_handle(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f);
// The live status against the saved attributes: sets the handle's
// type_changed, size_changed, time_changed (and nodata when the data
// cannot be compared).
void verify_attributes(const statattr *st, const uca *attrs, fhandle_t *f);
// The saved access and modification times on path (links not followed).
int settimes(const char *path, const uca *attrs);
// The expected size of a regular file whose record may carry its 64-bit
// size in the two words of extension type 5.
uint64_t get_filesize(uint64_t catype, const uca *attrs);
// Non-zero: recovered symbolic links keep the recovering user as owner.
void recov_ux_set_skip_chown(int flag);
// The save file h as it was read, before its name is relocated or renamed:
// the fini of its handle compares the checksum at its end with this record
// (for a save file whose checksum type says it is the record's) and fails
// the object on a mismatch as on a CRC failure. Per thread, until the next
// note or that fini; absent forgets it (a driver does at the end of each
// file and of its stream, so that no record of a finished stream is taken
// for a later one at the same address).
void recover_note_record(const sfhead *h);
// The checksum read at h's end against the record noted for it: 0 (said) when
// it differs and the checksum type says it is the record's; 1 otherwise (no
// record noted, another type, a copy-and-stub run). Forgets the note.
int recover_record_matches(const sfhead *h, uint32_t stored);
// A directory's attributes as its record brought them, kept until every
// stream of the run has been read: owner, mode and times, and its ACL and
// extended-attribute sections in stream order.
struct recover_dir_final {
    struct section {
        uint32_t typevers;
        std::vector<unsigned char> body;
    };
    uint32_t uid = 0, gid = 0, mode = 0;
    int64_t atime = 0, mtime = 0;
    // As the handle's: the permission bits, the owner, the times left as they
    // are (all three: a mount point that was there).
    bool keepmode = false, ownerset = false, notimes = false;
    std::vector<section> sections;
};
// On this thread until called with 0: a directory record keeps its final
// attributes for recover_dir_finish instead of setting them, so that a
// directory this run made stays 0700 and its own while files go in (a
// record that fails its checks keeps nothing, and is reported as before).
void recover_dirs_wait(int on);
// 1 when the last save file this thread recovered was the directory path and
// the file module made or entered it: its identity in *made, and what its
// record kept for the end moved into *final (nothing when it kept nothing).
// 0 otherwise (a directory refused, skipped, or reached through a link).
int recover_dir_made(const char *path, struct stat *made, recover_dir_final *final = nullptr);
// Gives the directory open as fd (recovered as path, the name its messages
// give) what its record kept: sections, owner, mode, times. The status: a
// warning when a section could not be set (said).
int recover_dir_finish(int fd, const char *path, const recover_dir_final &final);
// The ACL or attribute section of a directory whose record waits
// (recover_dirs_wait): kept (true), not applied now; false (apply it now) too
// once the run's waiting directories keep 64 MiB of sections. Thread-safe.
bool recover_dir_keep_section(const fhandle_t *f, uint32_t typevers, const asdf_hdr *h,
                              const unsigned char *body);
// The run's waiting directories are done with (recover_made_dirs_forget):
// what they kept no longer counts against that bound.
void recover_dirs_kept_forget();

// A recover handle whose file may go to a worker (asm_rpool.h) keeps its
// data in memory (the handle's kept): this makes the file now, on this
// thread (a metadata section, a seek or more data than saved need it);
// nothing for any other handle.
void recover_make_pending(fhandle_t *f);
// A worker's part of a file handed over: made without a name, written, its
// owner, mode and times set, linked under its name (else left under a
// temporary one, in tmp). Its messages are the file's as the stream's thread
// would give them.
void recover_job_make(recover_job *j);
// The stream's thread's part of a file left under a temporary name: put in
// place as any taken name is (the conflict check judges it).
void recover_job_commit(recover_job *j);

// Section handlers of the Windows data (0x1C00, and every section of a
// cross-platform recover) and the two password sections (0x1A00, 0x1E00).
void fmodule_recover_nt_data(asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f, asdf_hdr *h,
                             unsigned char *body);
void fmodule_recover_password(asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f, asdf_hdr *h,
                              unsigned char *body);
// Length of a Windows backup stream header: id, attributes, size (8),
// name length, then the name.
constexpr uint32_t NT_STREAM_HDR = 20;
