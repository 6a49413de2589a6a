// The one opener of files and directories in directories others can write
// (the logs, cores and temporary directories, mode 1777): every log, debug
// file, core directory, lock, FIFO and dump made or appended there goes
// through these calls, so that a name another local user planted first (a
// symbolic link, a FIFO, a second name of another file, a file or directory
// of its own) is refused instead of followed.
//
// A name is never followed through a final symbolic link (O_NOFOLLOW); a new
// name is made with O_CREAT|O_EXCL and the mode given to open or mkdir; an
// existing one must be, by fstat of the opened descriptor, a regular file (a
// FIFO with QJ_SHARED_FIFO, a directory for qj_shared_dir) of the effective
// user or of root (any user's with QJ_SHARED_COMMON), with one link. The
// mode is never set by path and the umask is never touched. Opens never
// block: a FIFO is opened O_NONBLOCK first. Paths are in the internal
// encoding.
//
// Each call returns 0 or a QJERR_* and records the native error as the
// thread's last error (errno set too): EPERM for a file of the wrong kind or
// owner or with a second name, ELOOP for a link, the system's error else.
#pragma once

#include <cstdio>
#include <sys/types.h>

// Option bits; they combine with the QJ_OPEN_* bits of qjfile.h, of which
// QJ_OPEN_MARK_UTF8 is honoured (a created or emptied file is UTF-8 output).

// The file is a FIFO, not a regular file.
constexpr int QJ_SHARED_FIFO = 0x100;
// The file or directory gets exactly mode (fchmod) when it is the user's own.
constexpr int QJ_SHARED_SET_MODE = 0x200;
// The effective user's only: root's is refused too.
constexpr int QJ_SHARED_OWN = 0x400;
// Directories: refused when group or others have any right.
constexpr int QJ_SHARED_PRIVATE = 0x800;
// Directories: missing parents are made first (qj_mkdirpath with mode).
constexpr int QJ_SHARED_PARENTS = 0x1000;
// A file that the database's user and root share by design (the message logs,
// a backup's locks and state files): another user's regular file with one
// link is taken too. A link, a FIFO or a second name stays refused.
constexpr int QJ_SHARED_COMMON = 0x2000;

// Opens path with the open(2) flags (access mode, O_CREAT, O_EXCL, O_APPEND,
// O_TRUNC, O_NONBLOCK are honoured; O_NOFOLLOW and O_CLOEXEC are added). With
// O_CREAT alone an existing file is taken after the checks above; O_TRUNC
// empties it only after them. *fd receives the descriptor the caller closes.
int qj_shared_open(const char *path, int flags, mode_t mode, int options, int *fd);

// The same as a stream, for fopen's modes ("r", "w", "a", "r+", "w+", "a+",
// with 'b' ignored and 'x' for O_EXCL); a created file gets mode. Absent on
// failure, with the last error recorded.
FILE *qj_shared_fopen(const char *path, const char *how, mode_t mode, int options);

// Makes the FIFO path (mkfifo, mode) and opens it with flags (O_NONBLOCK is
// added and stays). An existing name fails with EEXIST: a caller that means
// to replace its own FIFO removes it first.
int qj_shared_mkfifo(const char *path, mode_t mode, int flags, int options, int *fd);

// Makes the directory path (mkdir, mode) unless it exists, then opens and
// checks it: a directory, no link, owned as above. With QJ_SHARED_SET_MODE
// its mode is set through the descriptor. *dirfd, when given, receives the
// open directory (O_RDONLY|O_DIRECTORY) the caller closes.
int qj_shared_dir(const char *path, mode_t mode, int options, int *dirfd);

// Removes path only while it still names the file open as fd (same device
// and inode), so a name another user replaced is left alone.
int qj_shared_unlink(const char *path, int fd);
