// Files replaced whole: the new bytes go into a temporary beside the target
// (same directory, so the same file system) and are renamed over it only once
// the writer says they are complete; otherwise the temporary is removed and
// the target stays as it was.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

// A replacement in progress. fd is the temporary's descriptor (mode 0600),
// open for writing from open until commit or discard; the caller writes it
// and may fchmod/fchown it, but never closes it. Not shared between threads.
struct qj_replace_t {
    int fd = -1;
    int dir_fd = -1;   // the target's directory
    std::string name;  // the target's name in dir_fd
    std::string temp;  // the temporary's name in dir_fd, empty once gone
    qj_replace_t() = default;
    qj_replace_t(const qj_replace_t &) = delete;
    qj_replace_t &operator=(const qj_replace_t &) = delete;
    // Discards what was not committed.
    ~qj_replace_t();
};

// Commit options.
enum : int {
    QJ_REPLACE_KEEP_EXISTING = 1,  // fail with EEXIST instead of replacing a target there
};

// Creates the temporary beside target (O_CREAT | O_EXCL | O_NOFOLLOW, mode
// 0600, a hidden name of its own that is never the target's:
// ".<target>.krix.<owned part>", qjstale.h). The target is
// not touched. 0, or -1 with errno and the last error set (r left closed);
// a target without a file name (empty, ending in '/') is EINVAL.
int qj_replace_open(qj_replace_t *r, const char *target);
// The same for name (one component, no '/') in the directory dir_fd, which
// stays the caller's (a duplicate is kept).
int qj_replace_openat(qj_replace_t *r, int dir_fd, const char *name);

// Gives the temporary the mode a file created with mode would get under the
// process's umask (read without changing it). 0, or -1 with errno set.
int qj_replace_set_created_mode(qj_replace_t *r, mode_t mode);
// Makes name in dir_fd a symbolic link to link_target, replacing what is
// there only once the new link exists (made beside it, renamed over it).
// 0, or -1 with errno and the last error set, name as it was.
int qj_replace_symlinkat(const char *link_target, int dir_fd, const char *name);

// Flushes the temporary to disk, closes it and renames it over the target.
// 0 once the target holds the new bytes; -1 with errno and the last error
// set, the temporary removed and the target as it was. r is closed either way.
int qj_replace_commit(qj_replace_t *r, int flags = 0);
// Closes and removes the temporary; the target is untouched. Safe on a
// closed or committed r and more than once; keeps errno.
void qj_replace_discard(qj_replace_t *r);

// Removes the temporaries of target that a run which has ended left beside
// it (qj_sweep_stale); remove(name) is asked first of each, false keeps it.
// The number removed, or -1 with errno and the last error set when the
// directory cannot be read.
int qj_replace_sweep(const char *target,
                     const std::function<bool(const std::string &)> &remove = {});
