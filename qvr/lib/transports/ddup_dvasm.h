// Saving one file through the dedup agent: the hash shortcut (check-backup
// once per session, then CHECKFILE per file at full or manual levels), the
// file's data as sections on the data channel, and the agent's answer
// copied into the save stream. The file is read through a narrow hook so
// the walker's reader can be put behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "rpc/lib/xdr/xdr.h"

struct ddup_session;
struct attr;
struct sfhead;

struct ddup_file_io {
    ssize_t (*read)(void *handle, char *buf, size_t n);  // bytes, 0 at the end, -1 on error
    void *handle;
};

// The walker's per-file record, the fields used here.
struct ddup_file {
    const char *name;
    sfhead *head;
    int open;  // the file has a descriptor
    int is_dir;
    int regular;
    int read_to_end;
    int level;  // 4 file failed, 5 save failed
    uint64_t bytes;
    int written;
};

// backup_level: the session's level (0 full, -2 manual without level).
// Returns the file's error level (0 when it went through).
int ddup_save_file(ddup_session *s, XDR *save_stream, int backup_level, const char *backup_path,
                   ddup_file *f, const ddup_file_io *io);

// Recovering one file by its hash id: the header and the hash id go to the
// agent, the data that comes back goes to write (only the bytes within each
// section's length). Returns the file's error level: 4 when a write failed
// or no data came back (87357), 5 when the channel failed.
struct ddup_file_out {
    ssize_t (*write)(void *handle, const char *buf, size_t n);
    void *handle;
};
int ddup_recover_file(ddup_session *s, sfhead *head, const char *hashid, uint32_t length,
                      const char *name, const ddup_file_out *out);

// The end of a save's session: the end mark on the data channel, the
// control channel polled while the agent is active, then (agent successful)
// the result attributes "*Size on De-Dup Node", "*New files" and "*Data set
// size" added to the agent's and handed to report_status (status 5 at the
// storage daemon; non-zero fails). 0, or 1 when the save must count as
// failed. The agent is ended either way.
int ddup_end_save_session(ddup_session *s, int (*report_status)(void *arg, const attr *attrs),
                          void *arg);
