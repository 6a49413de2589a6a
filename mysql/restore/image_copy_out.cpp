// The file-level copy out of a mounted image: the recovery list, and the
// copy of files, folders and links below the destination root.
#include "mysql/restore/image_copy_out.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "liblocal/fs/qjreplace.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "mysql/restore/image_mount.h"
#include "mysql/restore/image_options.h"
#include "qvr/browser/recover_state.h"

namespace {

// Copies selected files, folders and links out of a mounted image to a destination root.
// bbb_file_level_recover finds the mount point, turns the input lines into a list of paths below
// it, and fills a context that the whole copy shares. bbb_copy_recovery_list walks the list,
// bbb_copy_tree_out descends into folders, and bbb_copy_file_out handles each other entry. Names
// are resolved one directory at a time from a root descriptor, without following links below that
// root. Symbolic links are only collected in the context during the walk and created after the
// last file; the first failure ends the run.
constexpr size_t kChunk = 524288;

void reason()
{
    msg_print(0, 0, MSG_STDERR, "Reason: %s\n", ARGDESC_STRING, strerror(errno));
}

// Owns one descriptor and closes it at the end of its scope. Copying is deleted because two owners
// would close the same number twice, the second time perhaps after it was given to another file.
struct Fd {
    // A negative value means nothing is held, and the destructor then closes nothing.
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
    // Hands the descriptor to the caller, who must close it from then on.
    int release()
    {
        int f = fd;
        fd = -1;
        return f;
    }
};

// The names of a relative path; false when one is "..", "." or the path is
// absolute (nothing here may climb out of its root).
bool split_names(const std::string &rel, std::vector<std::string> &names)
{
    size_t i = 0;
    while (i < rel.size()) {
        size_t j = rel.find('/', i);
        if (j == std::string::npos)
            j = rel.size();
        std::string n = rel.substr(i, j - i);
        // Only ".." is refused; the names gathered before it stay in the vector, so a caller must
        // not use them after false.
        if (n == "..")
            return false;
        // Empty names and "." are dropped, so "/a//./b" gives a and b. That is also why a path may
        // come in with the leading slash that source_rel leaves on it.
        if (!n.empty() && n != ".")
            names.push_back(n);
        i = j + 1;
    }
    return true;
}

// The directory that holds the last name of rel, opened below root without
// following a link; made when create is set. -1 with errno set on failure.
int open_parent(int root, const std::vector<std::string> &names, bool create)
{
    // Works on a duplicate, so the loop can close each directory as it steps down while the caller
    // keeps its root. With a single name the loop does not run and the duplicate is the result.
    int dir = dup(root);
    // Stops before the last name. For a, b, c.txt it opens a, then b within a, and returns b.
    for (size_t i = 0; dir >= 0 && i + 1 < names.size(); ++i) {
        const char *n = names[i].c_str();
        int next = openat(dir, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST is no failure, since the directory may have appeared after the first open.
            // The second open decides whether what is there is a real directory and not a link.
            if (mkdirat(dir, n, 0755) != 0 && errno != EEXIST) {
                close(dir);
                return -1;
            }
            next = openat(dir, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        // close may change errno, and callers print the cause of the failed open, so it is kept
        // across the call.
        const int saved = errno;
        close(dir);
        errno = saved;
        dir = next;
    }
    return dir;
}

// The item's path below the mount point; false when it is not below it.
bool source_rel(const bbb_recovery_item *item, const bbb_copy_context *c, std::string &rel)
{
    // With the prefix "/mnt/img", "/mnt/img/a" gives "/a" and "/mnt/img" gives an empty string.
    // "/mnt/img2/a" is refused because the character after the prefix is neither a slash nor the
    // end.
    const size_t n = strlen(c->source_prefix);
    if (strncmp(item->path, c->source_prefix, n) != 0 ||
        (item->path[n] != '\0' && item->path[n] != '/'))
        return false;
    rel = item->path + n;
    return true;
}

// A name and the open directory it belongs to. Callers act on the pair through the *at calls, so a
// directory swapped for a link in the meantime does not redirect them. place_below stores into
// parent directly, so it must be given a fresh Place: a descriptor already held would be lost.
struct Place {
    Fd parent;
    std::string name;  // empty: the root itself
};

// The parent directory and last name of rel below the directory at root_path.
bool place_below(const char *root_path, const std::string &rel, bool create, Place &p)
{
    std::vector<std::string> names;
    if (!split_names(rel, names)) {
        // No system call failed here, so errno is set by hand for callers that print the reason.
        errno = EPERM;
        return false;
    }
    // The root itself may be reached through a link, as O_NOFOLLOW is left out here. It is not
    // created either, so a caller that writes has to run make_root first.
    Fd root(open(root_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0)
        return false;
    // The path is the root itself: its own descriptor becomes the parent and the name stays empty.
    // Callers that need a named entry have to test for that.
    if (names.empty()) {
        p.parent.fd = root.release();
        return true;
    }
    p.parent.fd = open_parent(root.fd, names, create);
    p.name = names.back();
    return p.parent.fd >= 0;
}

// Stats the entry itself and not what a link points to, so the copy sees links as links. An empty
// name means the root, which is already open and is asked by descriptor.
bool lstat_below(const char *root_path, const std::string &rel, struct stat *st)
{
    Place p;
    if (!place_below(root_path, rel, false, p))
        return false;
    if (p.name.empty())
        return fstat(p.parent.fd, st) == 0;
    return fstatat(p.parent.fd, p.name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The destination root (the prefix), made with its parents when missing.
bool make_root(const char *prefix)
{
    std::string path;
    for (const char *s = prefix; *s; ++s) {
        path += *s;
        // Acts at the end of each name: "/a/b" makes "/a" and then "/a/b". EEXIST is accepted here
        // even for something that is not a directory, which the final stat then catches.
        if ((s[1] == '/' || s[1] == '\0') && path != "/")
            if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
    }
    struct stat st;
    return stat(prefix, &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads count bytes exactly; false on a short read or an error.
bool read_full(int fd, uint8_t *buf, size_t count)
{
    size_t got = 0;
    while (got < count) {
        // One read may return less than asked, so the loop goes on from the bytes already there
        // until the count is met.
        ssize_t n = read(fd, buf + got, count - got);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file before the count was reached, which counts as a failure just
        // like an error.
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// The counterpart of read_full: a partial write continues at the next byte and an interrupted one
// is repeated. A write of zero bytes ends in failure instead of looping.
bool write_full(int fd, const uint8_t *buf, size_t count)
{
    size_t put = 0;
    while (put < count) {
        ssize_t n = write(fd, buf + put, count - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        put += static_cast<size_t>(n);
    }
    return true;
}

// The destination name as the overwrite mode has it; false: skip.
bool destination_name(const bbb_copy_context *c, int parent, std::string &name, const char *shown)
{
    struct stat st;
    // When the entry cannot be found the name is free and is used as it is, whatever the overwrite
    // mode.
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    // Mode 0 keeps the existing entry and recovers beside it. With ssid "12/34" and time stamp
    // "Mar05101500", "a.txt" becomes "a.txt-12_34-Mar05101500".
    if (c->overwrite_mode == 0) {
        char suffix[512];
        snprintf(suffix, sizeof suffix, "-%s-%s", c->ssid ? c->ssid : "",
                 c->timestamp ? c->timestamp : "");
        // An ssid may carry its clone id after a slash. Left in, the slash would make the name a
        // path into another directory.
        for (char *s = suffix; *s; ++s)
            if (*s == '/')
                *s = '_';
        name += suffix;
        return true;
    }
    if (c->overwrite_mode == 1) {
        msg_print(137823, 0, MSG_STDERR, "The file %s already exists, so skipping recover.\n",
                  ARGDESC_STRING, shown);
        return false;
    }
    return true;
}

// Copies one file to dname within the open directory dparent. src must begin with the source
// prefix, which bbb_copy_file_out has checked, since the prefix is cut off here by length alone.
// Returns 1 once the new file is in place and 0 otherwise; trouble with mode or owner is only
// reported.
int copy_regular(const bbb_copy_context *c, const std::string &src, const char *dst_shown,
                 int dparent, const std::string &dname)
{
    Place sp;
    msg_print(178923, 0, MSG_STDERR, "Opening the file '%s'.\n", ARGDESC_STRING, src.c_str());
    std::string rel = src.substr(strlen(c->source_prefix));
    Fd in;
    if (place_below(c->source_prefix, rel, false, sp))
        in.fd = sp.name.empty()
                    ? -1
                    : openat(sp.parent.fd, sp.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    // The type is asked again on the open descriptor, because the entry may have changed since it
    // was looked up by name.
    if (in.fd < 0 || fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        msg_print(178924, 0, MSG_STDERR, "Unable to open the file for recovering '%s'.\n",
                  ARGDESC_STRING, src.c_str());
        reason();
        return 0;
    }
    msg_print(178923, 0, MSG_STDERR, "Opening the file '%s'.\n", ARGDESC_STRING, dst_shown);
    // Written beside the name and renamed over it once whole: a failed copy
    // leaves a file it was to overwrite as it was, and never goes through a
    // link or into a directory left there.
    qj_replace_t out;
    struct stat there;
    // Looked up without following links, so a link at the name counts as odd even when it points
    // to a regular file.
    const bool odd = fstatat(dparent, dname.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                     !S_ISREG(there.st_mode);
    // The lookup succeeded and left no error, so a fitting cause is set for reason(): EISDIR for a
    // folder, ELOOP for anything else that is not a regular file.
    if (odd)
        errno = S_ISDIR(there.st_mode) ? EISDIR : ELOOP;
    // A link or a folder left at the name is not a file to overwrite.
    if (odd || qj_replace_openat(&out, dparent, dname.c_str()) != 0) {
        msg_print(178924, 0, MSG_STDERR, "Unable to open the file for recovering '%s'.\n",
                  ARGDESC_STRING, dst_shown);
        reason();
        return 0;
    }
    msg_print(178925, 0, MSG_STDERR, "Copying from the file '%s' to the file '%s'.\n",
              ARGDESC_STRING, src.c_str(), ARGDESC_STRING, dst_shown);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kChunk]);
    // The size from the open is what gets copied. Bytes added to the source later are left out,
    // and a source that became shorter fails in read_full. An empty file skips the loop and is
    // still committed.
    off_t left = st.st_size;
    while (left > 0) {
        // A file of 1200000 bytes goes in pieces of 524288, 524288 and 151424.
        const size_t n = static_cast<size_t>(std::min<off_t>(left, kChunk));
        if (!read_full(in.fd, buf.get(), n) || !write_full(out.fd, buf.get(), n)) {
            msg_print(126658, 0, MSG_STDERR, "Unable to write all the bytes to the file %s\n",
                      ARGDESC_STRING, dst_shown);
            return 0;
        }
        left -= static_cast<off_t>(n);
    }
    msg_print(178926, 0, MSG_STDERR,
              "Applying the permissions and ownership settings on the file '%s'.\n", ARGDESC_STRING,
              dst_shown);
    // Drops the file type bits and keeps the permissions with set-user-ID, set-group-ID and
    // sticky: 0104755 becomes 04755.
    const mode_t mode = st.st_mode & 07777;
    if (fchmod(out.fd, mode) != 0) {
        msg_print(178927, 0, MSG_STDERR, "Unable to apply mode to the file '%s'.\n", ARGDESC_STRING,
                  dst_shown);
        reason();
    }
    if (fchown(out.fd, st.st_uid, st.st_gid) != 0) {
        msg_print(178928, 0, MSG_STDERR, "Unable to change the UID and GID for the file '%s'.\n",
                  ARGDESC_STRING, dst_shown);
        reason();
    }
    // Repeated because a change of owner can clear the set-user-ID and set-group-ID bits that the
    // first call set.
    if (fchmod(out.fd, mode) != 0) {
        msg_print(178927, 0, MSG_STDERR, "Unable to apply mode to the file '%s'.\n", ARGDESC_STRING,
                  dst_shown);
        reason();
    }
    // A failed close of the copy can mean its bytes never reached the disk.
    if (qj_replace_commit(&out, c->overwrite_mode == 2 ? 0 : QJ_REPLACE_KEEP_EXISTING) != 0) {
        msg_print(178929, 0, MSG_STDERR, "Unable to close the file '%s'.\n", ARGDESC_STRING,
                  dst_shown);
        reason();
        return 0;
    }
    return 1;
}

// Creates one collected link below the destination. The target text is written just as it was read
// from the image and is not adapted to the destination.
bool make_link(const bbb_copy_context *c, const std::string &rel, const std::string &target)
{
    const std::string shown = std::string(c->destination) + rel;
    Place p;
    if (!place_below(c->destination, rel, true, p) || p.name.empty()) {
        msg_print(178919, 0, MSG_STDERR,
                  "Unable to create connecting directories for the file '%s'.", ARGDESC_STRING,
                  shown.c_str());
        return false;
    }
    std::string name = p.name;
    // A skip by the overwrite mode is a success, so the remaining links are still made.
    if (!destination_name(c, p.parent.fd, name, shown.c_str()))
        return true;
    // Only mode 2 may replace what is there. In the other modes symlinkat fails with EEXIST when
    // the name is taken, and the existing entry stays.
    const int made = c->overwrite_mode == 2
                         ? qj_replace_symlinkat(target.c_str(), p.parent.fd, name.c_str())
                         : symlinkat(target.c_str(), p.parent.fd, name.c_str());
    if (made != 0) {
        msg_print(178922, 0, MSG_STDERR, "Unable to apply the symbolic link for the path '%s'.\n",
                  ARGDESC_STRING, shown.c_str());
        reason();
        return false;
    }
    return true;
}

void strip_line(char *line)
{
    // One of two leading slashes is removed: "//data" becomes "/data". The count of strlen(line)
    // bytes from the second character on includes the terminator.
    if (line[0] == '/' && line[1] == '/')
        memmove(line, line + 1, strlen(line));
    // Cuts at the first carriage return or line feed, so "/data/a\r\n" ends after the a.
    line[strcspn(line, "\r")] = '\0';
    line[strcspn(line, "\n")] = '\0';
}

// Looks for ".." as a whole component, with slash and backslash both taken as separators. "a/../b"
// and "..\\x" are found; "a..b" and "..." are ordinary names.
bool has_dotdot(const char *s)
{
    for (const char *p = s; (p = strstr(p, "..")) != nullptr; p += 2) {
        const bool start = p == s || p[-1] == '/' || p[-1] == '\\';
        const bool end = p[2] == '\0' || p[2] == '/' || p[2] == '\\';
        if (start && end)
            return true;
    }
    return false;
}

}  // namespace

// Replaces the first occurrence of pattern wherever it stands, so each caller here first makes
// sure that the text begins with it. out must hold BBB_COPY_PATH_MAX bytes; it is written only on
// success, and a result that would not fit with its terminator gives 0.
int bbb_replace_prefix(const char *text, const char *pattern, const char *replacement, char *out)
{
    const char *at = text && pattern && *pattern ? strstr(text, pattern) : nullptr;
    if (!at)
        return 0;
    std::string r(text, static_cast<size_t>(at - text));
    r += replacement ? replacement : "";
    r += at + strlen(pattern);
    if (r.size() >= BBB_COPY_PATH_MAX)
        return 0;
    memcpy(out, r.c_str(), r.size() + 1);
    return 1;
}

// The line came from strdup and the item from new, hence free for one and delete for the other.
// next is read before the item goes.
void bbb_free_recovery_list(bbb_recovery_item *list)
{
    while (list) {
        bbb_recovery_item *next = list->next;
        free(list->line);
        delete list;
        list = next;
    }
}

bbb_recovery_item *bbb_build_recovery_list(const bbb_options *o)
{
    if (!o || !o->input_file || !o->mount_path || !o->saveset_name)
        return nullptr;
    // Either "stdin", in any case, or "-" takes the lines from standard input; a file of the name
    // "stdin" would need a path in front.
    const bool from_stdin = strcasecmp(o->input_file, "stdin") == 0 ||
                            strcmp(o->input_file, "-") == 0;
    FILE *fp = from_stdin ? stdin : fopen(o->input_file, "r");
    if (!fp) {
        msg_print(96266, 0, MSG_STDERR, "Unable to open handle for input file\n");
        return nullptr;
    }
    const std::string image_prefix = std::string(o->mount_path) + "/";
    // The closing slash keeps neighbours apart: with save set "/data" the prefix is "/data/", so
    // "/database/x" does not match. A save set "/" already ends in one and is left alone.
    std::string ss_prefix = o->saveset_name;
    if (ss_prefix.empty() || ss_prefix.back() != '/')
        ss_prefix += '/';
    std::string second = o->saveset_name;
    if (!second.empty() && second.back() == '\\')
        second.pop_back();

    // tail points at the link to fill next, so items keep the order of the input without a walk to
    // the end.
    bbb_recovery_item *head = nullptr, **tail = &head;
    bool refused = false;
    std::unique_ptr<char[]> line(new char[BBB_COPY_PATH_MAX + 2]);
    while (fgets(line.get(), BBB_COPY_PATH_MAX + 1, fp)) {
        char *l = line.get();
        strip_line(l);
        auto *item = new bbb_recovery_item();
        // A line that names the whole save set, with or without its closing backslash, or a plain
        // "/", stands for the mount point itself, and the copy then covers the entire image.
        if (strcasecmp(l, o->saveset_name) == 0 || strcmp(l, "/") == 0 ||
            strcasecmp(l, second.c_str()) == 0) {
            snprintf(item->path, sizeof item->path, "%s", o->mount_path);
        } else {
            size_t n = strlen(l);
            if (n > 0 && l[n - 1] == '\\')
                l[n - 1] = '\0';
            // The name must start with the save set's: a match further in
            // would read from outside the mounted image.
            if (has_dotdot(l)) {
                msg_print(0, 0, MSG_STDERR,
                          "The path '%s' holds a '..' component and is not recovered.\n",
                          ARGDESC_STRING, l);
                // One such line spoils the whole list, but reading goes on so that the others are
                // reported as well.
                refused = true;
                delete item;
                continue;
            }
            struct stat st;
            const bool begins = strncmp(l, ss_prefix.c_str(), ss_prefix.size()) == 0;
            // With save set "/data" mounted at "/mnt/img", the line "/data/db/t1" becomes
            // "/mnt/img/db/t1". A line that does not begin with the save set, grows too long or
            // names nothing in the image is dropped without a message.
            if (!begins ||
                !bbb_replace_prefix(l, ss_prefix.c_str(), image_prefix.c_str(), item->path) ||
                !lstat_below(o->mount_path, item->path + strlen(o->mount_path), &st)) {
                delete item;
                continue;
            }
        }
        // Keeps the line after its trimming, as a copy, because the buffer is used again for the
        // next one.
        item->line = strdup(l);
        *tail = item;
        tail = &item->next;
    }
    // Standard input belongs to the process and is not closed; its end-of-file mark is cleared so
    // that it can be read again.
    if (from_stdin)
        clearerr(stdin);
    else
        fclose(fp);
    if (refused) {
        bbb_free_recovery_list(head);
        return nullptr;
    }
    // A list with no usable line is null as well, so the caller cannot tell it from a failure and
    // reports both alike.
    return head;
}

// Borrows the ssid, mount path and save set name from the options, which therefore must outlive
// the context and not be changed meanwhile. destination and timestamp are copies that
// bbb_copy_context_free releases.
void bbb_copy_context_fill(bbb_copy_context *c, const bbb_options *o)
{
    c->ssid = o->ssid;
    c->source_prefix = o->mount_path;
    c->saveset_name = o->saveset_name;
    c->overwrite_mode = o->overwrite_mode;
    char ts[64];
    struct tm tm;
    qj_localtime_r(qj_time(nullptr), &tm);
    // Taken once for the run, so all files renamed in overwrite mode 0 carry the same stamp, such
    // as "Mar05101500".
    strftime(ts, sizeof ts, "%b%d%H%M%S", &tm);
    c->timestamp = strdup(ts);
    std::string prefix;
    if (o->destination && *o->destination) {
        prefix = o->destination;
        // Destination "/restore/" and save set "/data" give "/restore/data", and save set "data"
        // gives the same through the added slash. A destination of "/" alone is not shortened to
        // nothing.
        while (prefix.size() > 1 && prefix.back() == '/')
            prefix.pop_back();
        if (o->saveset_name && o->saveset_name[0] != '/')
            prefix += '/';
        prefix += o->saveset_name ? o->saveset_name : "";
    } else {
        // Without a destination the files go back to where the save set came from.
        prefix = o->saveset_name ? o->saveset_name : "";
    }
    c->destination = strdup(prefix.c_str());
}

void bbb_copy_context_free(bbb_copy_context *c)
{
    free(c->destination);
    free(c->timestamp);
    // Set to null so that a second call frees nothing twice.
    c->destination = c->timestamp = nullptr;
    c->links.clear();
}

// Handles one entry that is not a folder. 1 means the run may go on, which includes entries
// skipped by the overwrite mode and special files that are only reported; 0 stops the run.
int bbb_copy_file_out(bbb_recovery_item *item, bbb_copy_context *c)
{
    std::string rel;
    char shown[BBB_COPY_PATH_MAX];
    if (!source_rel(item, c, rel) ||
        !bbb_replace_prefix(item->path, c->source_prefix, c->destination, shown)) {
        msg_print(178912, 0, MSG_STDERR, "Unable to obtain the status of the file '%s'.\n",
                  ARGDESC_STRING, item->path);
        return 0;
    }
    const std::string &drel = rel;  // the same names below the destination
    msg_print(178910, 0, MSG_STDERR, "The destination path for the recovered file is '%s'.\n",
              ARGDESC_STRING, shown);
    msg_print(178911, 0, MSG_STDERR, "Fetching the status of the file '%s'.\n", ARGDESC_STRING,
              item->path);
    struct stat st;
    if (!lstat_below(c->source_prefix, rel, &st)) {
        msg_print(178912, 0, MSG_STDERR, "Unable to obtain the status of the file '%s'.\n",
                  ARGDESC_STRING, item->path);
        reason();
        return 0;
    }
    msg_print(178913, 0, MSG_STDERR,
              "Checking if the selected file '%s' is a special file or not.\n", ARGDESC_STRING,
              item->path);
    // Opening a device, pipe or socket would act on it instead of reading stored bytes, so these
    // are named in a message and passed over.
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) ||
        S_ISSOCK(st.st_mode)) {
        if (S_ISCHR(st.st_mode))
            msg_print(
                178914, 0, MSG_STDERR,
                "Unable to recover this special file (character device) with file name '%s'.\n",
                ARGDESC_STRING, item->path);
        else if (S_ISBLK(st.st_mode))
            msg_print(178915, 0, MSG_STDERR,
                      "Unable to recover this special file (block device) with file name '%s'.\n",
                      ARGDESC_STRING, item->path);
        else if (S_ISFIFO(st.st_mode))
            msg_print(178916, 0, MSG_STDERR,
                      "Unable to recover this special file (fifo) with file name '%s'.\n",
                      ARGDESC_STRING, item->path);
        else
            msg_print(178917, 0, MSG_STDERR,
                      "Unable to recover this special file (socket) with file name '%s'.\n",
                      ARGDESC_STRING, item->path);
        return 1;
    }
    if (S_ISLNK(st.st_mode)) {
        msg_print(178920, 0, MSG_STDERR,
                  "The file '%s' is a symbolic link. Fetching the link and applying the symbolic "
                  "link for the file '%s'.\n",
                  ARGDESC_STRING, item->path, ARGDESC_STRING, shown);
        Place sp;
        // readlinkat adds no terminator, so the target is later built from the returned length.
        std::vector<char> target(BBB_COPY_PATH_MAX + 1);
        ssize_t n = -1;
        if (place_below(c->source_prefix, rel, false, sp) && !sp.name.empty())
            n = readlinkat(sp.parent.fd, sp.name.c_str(), target.data(), BBB_COPY_PATH_MAX);
        // A length equal to the limit may mean that the target was cut off, so it is refused along
        // with real errors.
        if (n < 0 || static_cast<size_t>(n) >= BBB_COPY_PATH_MAX) {
            msg_print(178921, 0, MSG_STDERR,
                      "Unable to obtain the symbolic link for the file '%s'.\n", ARGDESC_STRING,
                      item->path);
            reason();
            return 0;
        }
        // Made last, so no later file of this run is written through it.
        c->links.emplace_back(drel, std::string(target.data(), static_cast<size_t>(n)));
        return 1;
    }
    // Leaves regular files only. bbb_copy_tree_out sends no folders here, so this catches one
    // passed in directly.
    if (!S_ISREG(st.st_mode)) {
        msg_print(178924, 0, MSG_STDERR, "Unable to open the file for recovering '%s'.\n",
                  ARGDESC_STRING, item->path);
        return 0;
    }
    msg_print(178918, 0, MSG_STDERR, "Creating the connecting directories for the file '%s'.\n",
              ARGDESC_STRING, shown);
    Place dp;
    // The order matters: make_root creates the destination root, and place_below, which only opens
    // that root, then creates the folders below it.
    if (!make_root(c->destination) || !place_below(c->destination, drel, true, dp) ||
        dp.name.empty()) {
        msg_print(178919, 0, MSG_STDERR,
                  "Unable to create connecting directories for the file '%s'.", ARGDESC_STRING,
                  shown);
        return 0;
    }
    std::string name = dp.name;
    // Skipping an existing file counts as success, or a single one would end the whole run.
    if (!destination_name(c, dp.parent.fd, name, shown))
        return 1;
    return copy_regular(c, item->path, shown, dp.parent.fd, name);
}

// Uses item->path as its working buffer: each child's name is appended, handled and cut off again,
// so on return the path is what it was on entry. Every level of the recursion keeps two
// descriptors and a path-sized buffer, so deep trees cost both.
int bbb_copy_tree_out(bbb_recovery_item *item, bbb_copy_context *c)
{
    std::string rel;
    struct stat st;
    msg_print(178930, 0, MSG_STDERR, "Fetching the status of the file/folder '%s'.\n",
              ARGDESC_STRING, item->path);
    if (!source_rel(item, c, rel) || !lstat_below(c->source_prefix, rel, &st)) {
        msg_print(178912, 0, MSG_STDERR, "Unable to obtain the status of the file '%s'.\n",
                  ARGDESC_STRING, item->path);
        reason();
        return 0;
    }
    if (!S_ISDIR(st.st_mode))
        return bbb_copy_file_out(item, c);
    msg_print(178931, 0, MSG_STDERR, "Identified '%s' as a directory. Opening the directory.\n",
              ARGDESC_STRING, item->path);
    Place sp;
    int fd = -1;
    // For the root itself the descriptor is duplicated, because sp closes its own while the
    // directory stream needs one to keep.
    if (place_below(c->source_prefix, rel, false, sp))
        fd = sp.name.empty() ? dup(sp.parent.fd)
                             : openat(sp.parent.fd, sp.name.c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // On success the stream owns fd and closedir closes it; on failure it is still ours, hence the
    // close below.
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            close(fd);
        msg_print(178932, 0, MSG_STDERR, "Unable to open the directory '%s'.\n", ARGDESC_STRING,
                  item->path);
        reason();
        return 0;
    }
    const size_t len = strlen(item->path);
    int ok = 1;
    while (struct dirent *de = readdir(dir)) {
        if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0)
            continue;
        // Room is needed for the slash, the name and the terminator. In a buffer of 10 bytes, a
        // path of 4 and a name of 5 make 10 and are refused, as the terminator would not fit.
        if (len + 1 + strlen(de->d_name) >= sizeof item->path) {
            msg_print(178933, 0, MSG_STDERR, "Unable to recover the file '%s'.\n", ARGDESC_STRING,
                      de->d_name);
            ok = 0;
            break;
        }
        snprintf(item->path + len, sizeof item->path - len, "/%s", de->d_name);
        struct stat est;
        std::string erel;
        msg_print(178930, 0, MSG_STDERR, "Fetching the status of the file/folder '%s'.\n",
                  ARGDESC_STRING, item->path);
        // The kind is taken from the entry itself, so a link to a folder goes to bbb_copy_file_out
        // as a link and is not descended into. That also keeps a link to a parent folder from
        // causing an endless walk.
        if (!source_rel(item, c, erel) || !lstat_below(c->source_prefix, erel, &est)) {
            msg_print(178912, 0, MSG_STDERR, "Unable to obtain the status of the file '%s'.\n",
                      ARGDESC_STRING, item->path);
            reason();
            ok = 0;
        } else if (S_ISDIR(est.st_mode)) {
            ok = bbb_copy_tree_out(item, c);
        } else if (!bbb_copy_file_out(item, c)) {
            msg_print(178933, 0, MSG_STDERR, "Unable to recover the file '%s'.\n", ARGDESC_STRING,
                      item->path);
            ok = 0;
        }
        // Cut back before the result is tested, so that the caller's message names the folder it
        // passed in and not a leftover child.
        item->path[len] = '\0';
        if (!ok)
            break;
    }
    closedir(dir);
    if (!ok)
        return 0;
    char shown[BBB_COPY_PATH_MAX];
    if (!bbb_replace_prefix(item->path, c->source_prefix, c->destination, shown))
        snprintf(shown, sizeof shown, "%s", c->destination);
    // The folder itself is made after its children. Files below it have already created it as a
    // parent; for an empty folder this is the only place where it comes into being.
    bool made = make_root(c->destination);
    Place dp;
    if (made && !rel.empty()) {
        made = place_below(c->destination, rel, true, dp) && !dp.name.empty();
        struct stat dst;
        // An existing entry is accepted at first, and the check that follows insists that it is a
        // real folder and not a link to one. New folders get 0755 less the umask; the mode and
        // owner of the source folder are not carried over.
        if (made && mkdirat(dp.parent.fd, dp.name.c_str(), 0755) != 0 && errno != EEXIST)
            made = false;
        made = made && fstatat(dp.parent.fd, dp.name.c_str(), &dst, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(dst.st_mode);
    }
    if (!made)
        msg_print(178934, 0, MSG_STDERR,
                  "Unable to create the connecting directories for the file '%s'.", ARGDESC_STRING,
                  shown);
    return 1;
}

// Stops at the first item that fails, and the collected links are then not made at all. Returns 1
// when every item and link went through.
int bbb_copy_recovery_list(bbb_copy_context *c, bbb_recovery_item *list)
{
    for (bbb_recovery_item *item = list; item; item = item->next) {
        if (!item->path[0])
            continue;
        // Covers a context that was not filled by bbb_copy_context_fill; the copy is released with
        // the context like any other destination.
        if (!c->destination)
            c->destination = strdup(c->saveset_name ? c->saveset_name : "");
        msg_print(178935, 0, MSG_STDERR, "Recovering the file/folder '%s'.\n", ARGDESC_STRING,
                  item->path);
        if (!bbb_copy_tree_out(item, c)) {
            msg_print(178933, 0, MSG_STDERR, "Unable to recover the file '%s'.\n", ARGDESC_STRING,
                      item->path);
            return 0;
        }
    }
    // The links are made only now, with every file of the list in place, in the order in which the
    // walk found them.
    for (const auto &[rel, target] : c->links)
        if (!make_link(c, rel, target)) {
            msg_print(178933, 0, MSG_STDERR, "Unable to recover the file '%s'.\n", ARGDESC_STRING,
                      (std::string(c->destination) + rel).c_str());
            return 0;
        }
    return 1;
}

// The order of steps is fixed: the image must be mounted before its mount point is asked for, the
// mount path must be in the options before the list is built from it, and the context borrows that
// same path. Returns 1 when everything was recovered and 0 otherwise.
int bbb_file_level_recover(bbb_options *o, const char *ssid)
{
    if (!bbb_is_image_mounted(ssid)) {
        msg_print(178936, 0, MSG_STDERR, "Unable to complete the mount operation.\n");
        return 0;
    }
    const recover_state *rs = recover_state_get();
    if (!rs->client || !*rs->client) {
        msg_print(178937, 0, MSG_STDERR,
                  "Unable to obtain the client name for constructing the mount point.\n");
        return 0;
    }
    char *mp = bbb_get_mount_point(ssid);
    if (!mp)
        return 0;
    // The options own their mount path, so the old one is freed and the new string is theirs from
    // here on. It must not be freed in this function, as the context points to it.
    free(o->mount_path);
    o->mount_path = mp;
    DPRINTF(1, "Mount path is '%s'.\n", o->mount_path);
    msg_print(178938, 0, MSG_STDERR,
              "Building the recovery list from the specified input file or the GUI inputs for the "
              "recovery of the save set '%s' with the save set ID '%s'.\n",
              ARGDESC_STRING, o->saveset_name ? o->saveset_name : "", ARGDESC_STRING, ssid);
    bbb_recovery_item *list = bbb_build_recovery_list(o);
    if (!list) {
        msg_print(178939, 0, MSG_STDERR,
                  "Unable to construct the recovery list from input file.\n");
        return 0;
    }
    bbb_copy_context c{};
    bbb_copy_context_fill(&c, o);
    const int ok = bbb_copy_recovery_list(&c, list);
    if (!ok)
        msg_print(126667, 0, MSG_STDERR, "Unable to recover the files selected from Convane.\n");
    // Runs after success and failure alike; neither the list nor the context outlives the call.
    bbb_free_recovery_list(list);
    bbb_copy_context_free(&c);
    return ok;
}
