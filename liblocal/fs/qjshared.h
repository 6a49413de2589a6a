// The one opener of files and directories in directories others can write
// (the logs, cores and temporary directories, mode 1777): every log, debug
// file, core directory, lock, FIFO and dump made, appended, removed or looked
// at there goes through these calls, so that a name another local user
// planted first (a symbolic link, a FIFO, a second name of another file, a
// file or directory of its own) is refused instead of followed.
//
// The directories on the way to the name must be root's or the effective
// user's, and sticky where group or others may write them; a link on the way
// is followed only when it is theirs or lies where nobody else can write. So
// another user's directory above the name (or a link of theirs to any
// directory) is refused too. A name is never followed through a final
// symbolic link (O_NOFOLLOW); a new name is made with O_CREAT|O_EXCL and the
// mode given to open or mkdir; an existing one must be, by fstat of the
// opened descriptor, a regular file (a FIFO with QJ_SHARED_FIFO, a directory
// for qj_shared_dir) of the effective user or of root, with one link. The
// mode is never set by path and the umask is never touched. Opens never
// block: a FIFO is opened O_NONBLOCK first. Paths are in the internal
// encoding.
//
// Each call returns 0 or a QJERR_* and records the native error as the
// thread's last error (errno set too): EPERM for a file of the wrong kind or
// owner or with a second name, or a directory on the way that others could
// change; ELOOP for a link; the system's error else.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

// A path in a directory others can write, as the builders of those
// directories hand it back; joining a name to one keeps it one. Only the
// calls of this header take it, and it never turns into a plain path by
// itself, so a name built in one function is opened through the opener
// wherever it is opened. shown() is its text for messages and logs, and for
// what is handed on to a child program or stored for one (a function that
// opens or changes it by name fails scripts/check-shared-opens).
class qj_shared_path {
public:
    qj_shared_path() = default;
    // A path that may lie in a directory others can write (a setting's, a
    // caller's): opened as one.
    explicit qj_shared_path(std::string text) : text_(std::move(text)) {}
    // name in this directory ("/" between, none doubled).
    qj_shared_path operator/(std::string_view name) const;
    // The path with tail added to its last component (".lck", "_state.txt").
    qj_shared_path operator+(std::string_view tail) const
    {
        return qj_shared_path(text_ + std::string(tail));
    }
    bool empty() const { return text_.empty(); }
    const char *shown() const { return text_.c_str(); }
    bool operator==(const qj_shared_path &other) const { return text_ == other.text_; }

private:
    std::string text_;
};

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
// qj_shared_exists: a directory, not a file.
constexpr int QJ_SHARED_DIRECTORY = 0x8000;
// A fixed name that other runs must find (a lock, a state file): with
// O_CREAT, what another user planted there is moved aside whole (renamed to
// the name, ".refused." and six random characters, which only root may do in
// a sticky directory) and the name made anew.
constexpr int QJ_SHARED_RECLAIM = 0x4000;

// Opens path with the open(2) flags (access mode, O_CREAT, O_EXCL, O_APPEND,
// O_TRUNC, O_NONBLOCK are honoured; O_NOFOLLOW and O_CLOEXEC are added). With
// O_CREAT alone an existing file is taken after the checks above; O_TRUNC
// empties it only after them. *fd receives the descriptor the caller closes.
int qj_shared_open(const char *path, int flags, mode_t mode, int options, int *fd);

// The same as a stream, for fopen's modes ("r", "w", "a", "r+", "w+", "a+",
// with 'b' ignored and 'x' for O_EXCL); a created file gets mode. Absent on
// failure, with the last error recorded.
FILE *qj_shared_fopen(const char *path, const char *how, mode_t mode, int options);

// As qj_shared_open with O_CREAT, but a name that this user cannot have (a
// plant, another user's file, root's file it may not write, and any existing
// file with O_EXCL) costs nothing: the user's own name beside it is opened
// instead (path, "." and the effective user id; not with O_EXCL), and when
// that is taken too a fresh one (path, "." and six random characters, made
// with O_EXCL). *made receives the path opened. A refused directory on the
// way fails as qj_shared_open does.
int qj_shared_open_beside(const char *path, int flags, mode_t mode, int options, int *fd,
                          std::string *made);
FILE *qj_shared_fopen_beside(const char *path, const char *how, mode_t mode, int options,
                             std::string *made);

// A new file beside path that nobody can have taken: path, "." and six
// random characters, made with O_CREAT|O_EXCL and mode. *made receives its
// path. For a file written whole before qj_shared_install puts it in place.
int qj_shared_fresh(const char *path, int flags, mode_t mode, int options, int *fd,
                    std::string *made);

// Puts the file open as fd, made at made in path's directory, under path in
// one step: root's or this user's file there is replaced (a reader keeps what
// it opened), what another user planted is moved aside whole as with
// QJ_SHARED_RECLAIM. Fails with ESTALE when made no longer names fd.
int qj_shared_install(const char *made, const char *path, int fd);

// Makes the FIFO path (mkfifo, mode) and opens it with flags (O_NONBLOCK is
// added and stays). An existing name fails with EEXIST: a caller that means
// to replace its own FIFO removes it first; with QJ_SHARED_RECLAIM what
// another user planted there is moved aside whole and the FIFO made.
int qj_shared_mkfifo(const char *path, mode_t mode, int flags, int options, int *fd);

// Makes the directory path (mkdir, mode) unless it exists, then opens and
// checks it: a directory, no link, owned as above. With QJ_SHARED_SET_MODE
// its mode is set through the descriptor. *dirfd, when given, receives the
// open directory (O_RDONLY|O_DIRECTORY) the caller closes.
int qj_shared_dir(const char *path, mode_t mode, int options, int *dirfd);

// A directory of the effective user's own with exactly mode at path, or, when
// the name is taken by what the user may not use, a fresh one beside it
// (path, "." and six random characters, made by mkdir). *made receives the
// path of the directory, *dirfd (when given) its descriptor.
int qj_shared_dir_beside(const char *path, mode_t mode, int *dirfd, std::string *made);

// Removes path only while it still names the file open as fd (same device
// and inode), so a name another user replaced is left alone.
int qj_shared_unlink(const char *path, int fd);

// Renames from, a file the checks above would take, to to in the same
// directory: root's or this user's file there is replaced, what another user
// planted is moved aside whole first (as with QJ_SHARED_RECLAIM).
int qj_shared_rename(const char *from, const char *to);

// Removes path only when it names a file the checks above would take (a
// regular file, a FIFO with QJ_SHARED_FIFO, of the user or root with one
// link): a plant under the name is left as it was (EPERM or ELOOP).
int qj_shared_remove(const char *path, int options);

// Gives the file open as fd (the user's own) to uid and gid (fchown, -1 keeps
// one); this process goes on taking that file as its own, as root does a log
// it makes for the database's user. 0 or a QJERR_*.
int qj_shared_give(int fd, uid_t uid, gid_t gid);

// Whether path names a file that the checks above would take (a regular file,
// a FIFO with QJ_SHARED_FIFO, a directory with QJ_SHARED_DIRECTORY, of the
// user or root with one link, on a way
// nobody else can change): 0 when it does, ENOENT's error when nothing is
// there, EPERM's or ELOOP's when something else is. For decisions taken on a
// file's existence (a cancel or flag file).
int qj_shared_exists(const char *path, int options);

// The same calls for a path a builder of the shared directories handed back.
int qj_shared_open(const qj_shared_path &path, int flags, mode_t mode, int options, int *fd);
FILE *qj_shared_fopen(const qj_shared_path &path, const char *how, mode_t mode, int options);
int qj_shared_open_beside(const qj_shared_path &path, int flags, mode_t mode, int options, int *fd,
                          qj_shared_path *made);
FILE *qj_shared_fopen_beside(const qj_shared_path &path, const char *how, mode_t mode, int options,
                             qj_shared_path *made);
int qj_shared_fresh(const qj_shared_path &path, int flags, mode_t mode, int options, int *fd,
                    qj_shared_path *made);
int qj_shared_install(const qj_shared_path &made, const qj_shared_path &path, int fd);
int qj_shared_mkfifo(const qj_shared_path &path, mode_t mode, int flags, int options, int *fd);
int qj_shared_dir(const qj_shared_path &path, mode_t mode, int options, int *dirfd);
int qj_shared_dir_beside(const qj_shared_path &path, mode_t mode, int *dirfd, qj_shared_path *made);
int qj_shared_unlink(const qj_shared_path &path, int fd);
int qj_shared_remove(const qj_shared_path &path, int options);
int qj_shared_exists(const qj_shared_path &path, int options);
