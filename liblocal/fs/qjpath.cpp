// Path names: canonical forms, components, joining, base and directory names, UNC names.
#include "liblocal/fs/qjpath.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"

namespace {

// Cleans, splits, joins and resolves path names whose separator is '/' or '\', the latter with
// drive letters and UNC names. Most of the work is done on text alone; fullpath2 asks the file
// system, first by a cheap check and then by resolving the directory and putting the last
// component back. The short forms such as canon and getpathchild pass '/' to a variant that takes
// the separator. The UNC helpers tell the canonical and component functions where host and share
// end, so that those are handled as one unit. The state kept between calls is the static buffer
// that fullpath returns.
constexpr size_t HOSTNAME_BUF = 1536;
// Twice the path limit, so a link target cut off at this size is still too long for follow_path's
// length check and is refused, not used in part.
constexpr size_t LINK_BUF = 2 * QJ_PATH_MAX;
// Counts passes, and the last one must find something that is not a link: a chain of 19 links
// resolves, one of 20 ends in ELOOP.
constexpr int FOLLOW_LIMIT = 20;

// Reports through the library's last-error record, which the strip, base name and directory name
// functions use; the other functions here set errno.
inline void set_last(int e)
{
    qj_error_set_last(e, QJ_ERRKIND_ERRNO);
}

// A 12288-byte work buffer on the heap, so that deep callers keep their stack.
struct path_buf {
    // The array form of new leaves the bytes uninitialised, so a user must write text into the
    // buffer before reading it.
    std::unique_ptr<char[]> p{new char[QJ_PATH_MAX]};
    char *get() { return p.get(); }
    operator char *() { return p.get(); }
};

// Copies a whole text or nothing: false (ENAMETOOLONG) when it does not fit.
bool copy_whole(char *dst, const char *src, size_t size)
{
    // The terminator needs a byte too, so a text of exactly `size` characters is refused; dst is
    // then left as it was.
    size_t n = strlen(src);
    if (n >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(dst, src, n + 1);
    return true;
}

// Searches [begin, end) backwards. Because the end is given, callers can leave a trailing
// separator out of the search without writing to a path they do not own.
const char *strrchr_sep(const char *begin, const char *end, char sep)
{
    while (end > begin) {
        --end;
        if (*end == sep)
            return end;
    }
    return nullptr;
}

// Removes trailing '/' but keeps the first character.
void trim_slashes_keep_first(char *p)
{
    size_t n = strlen(p);
    while (n > 1 && p[n - 1] == '/')
        p[--n] = '\0';
}

// True for \\host\share\x and false for \\host\share, pipes, devices and tapes, which the
// component functions treat as a single piece that cannot be split.
bool unc_is_share_with_path(const char *path)
{
    return get_unc_obj_type(path) == UNC_OBJ_SHARE && get_unc_file_path(path) != nullptr;
}

// Resolves the symbolic links of the last component of `work` in place.
bool follow_path(char *work, size_t size)
{
    std::unique_ptr<char[]> target(new char[LINK_BUF]);
    for (int i = 0; i < FOLLOW_LIMIT; ++i) {
        qj_stat_t sb;
        if (qj_lstat(work, &sb) != 0) {
            // errno is kept across the debug output, which may change it, because the callers
            // report it.
            int e = errno;
            DPRINTF(1, "fullpath could not lstat %s: %s\n", work, qj_strerror(e));
            errno = e;
            return false;
        }
        if (!S_ISLNK(sb.st_mode)) {
            DPRINTF(3, "fullpath follow_path returns `%s'\n", work);
            return true;
        }
        ssize_t n = qj_readlink(work, target.get(), LINK_BUF);
        if (n < 0) {
            int e = errno;
            DPRINTF(1, "fullpath could not readlink on %s: %s\n", work, qj_strerror(e));
            errno = e;
            return false;
        }
        // readlink does not terminate the text. When the target fills the whole buffer, its last
        // byte gives way to the terminator.
        target[static_cast<size_t>(n) < LINK_BUF ? n : LINK_BUF - 1] = '\0';
        char *start = work;
        // A relative target replaces only the last component: /a/l pointing to x/y becomes /a/x/y.
        // An absolute target replaces the whole text.
        if (target[0] != '/') {
            char *slash = strrchr(work, '/');
            if (slash)
                start = slash + 1;
        }
        size_t keep = static_cast<size_t>(start - work);
        size_t tlen = strlen(target.get());
        // `keep` is the length of the directory part that stays, slash included. Equality is
        // refused as well, since the terminator needs the last byte.
        if (keep + tlen >= size) {
            errno = ENAMETOOLONG;
            DPRINTF(1, "fullpath path name too long %s%s: %s\n", start, target.get(),
                    qj_strerror(ENAMETOOLONG));
            errno = ENAMETOOLONG;
            return false;
        }
        memcpy(start, target.get(), tlen + 1);
    }
    errno = ELOOP;
    DPRINTF(1, "fullpath too many symlink loops for %s: %s\n", work, qj_strerror(ELOOP));
    errno = ELOOP;
    return false;
}

// Quick check: the name itself when no ancestor is a link and no component
// starts with '.'.
bool fullpath_quick(const char *name, char *out, size_t size, int flags)
{
    // Works upwards from the full name, cutting one component per round. A false result is not an
    // error but sends fullpath2 the long way round.
    path_buf work;
    if (!copy_whole(work, name, QJ_PATH_MAX))
        return false;
    trim_slashes_keep_first(work);
    qj_stat_t sb;
    if (qj_lstat(work, &sb) != 0)
        return false;
    if ((flags & QJ_FULLPATH_FOLLOW) && S_ISLNK(sb.st_mode))
        return false;
    // out is filled before the ancestors are checked, so it may hold text even when the result is
    // false.
    if (!copy_whole(out, work, size))
        return false;
    for (;;) {
        char *slash = strrchr(work.get(), '/');
        // The only slash left is the leading one, so every ancestor below the root has been
        // checked by now. The caller must pass a name starting with '/'.
        if (slash == work.get())
            return true;
        // An empty component, as in /a//b, or one starting with '.' needs real resolution.
        // Ordinary hidden names such as .x land here too, which costs time but does not change the
        // answer.
        if (!slash || slash[1] == '\0' || slash[1] == '.')
            return false;
        *slash = '\0';
        // lstat does not follow links, so a parent that is a link to a directory fails S_ISDIR and
        // is left to the full resolution.
        if (qj_lstat(work, &sb) != 0 || !S_ISDIR(sb.st_mode))
            return false;
    }
}

// Result of fullpath, shared by all its callers: the next call overwrites it, and concurrent calls
// would mix their texts.
char fullpath_buffer[QJ_PATH_MAX];

// What changing into the directory would check: it is a directory we may
// search. The working directory itself is never changed.
bool enter_dir(const char *dir)
{
    // Names are held in the internal encoding and must be converted before they go to a plain
    // system call.
    const char *p = qj_syscalls_path_to_mbs(dir);
    if (!p)
        return false;
    struct stat sb;
    if (stat(p, &sb) != 0)
        return false;
    if (!S_ISDIR(sb.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    // AT_EACCESS tests search permission with the effective user and group, as chdir would; plain
    // access uses the real ones.
    return faccessat(AT_FDCWD, p, X_OK, AT_EACCESS) == 0;
}

// The physical path of a directory, as getcwd would give it after a chdir.
bool physical_dir(const char *dir, char *out, size_t size)
{
    const char *p = qj_syscalls_path_to_mbs(dir);
    if (!p)
        return false;
    // With a null buffer realpath allocates its result by malloc, hence the deleter that calls
    // free.
    std::unique_ptr<char, decltype(&free)> real(realpath(p, nullptr), &free);
    if (!real)
        return false;
    size_t len = 0;
    // realpath answers in the system's encoding, so the result is converted back. A failure is
    // reported as ERANGE, the error getcwd gives for a buffer that is too small.
    if (qj_mbs_to_mbts(out, real.get(), size, &len) != 0) {
        errno = ERANGE;
        return false;
    }
    return true;
}

}  // namespace

// --- canonical forms ----------------------------------------------------

void canon_dirsep(const char *src, char *dst, char sep)
{
    // dst must hold the whole of src and at least two bytes, since an empty result becomes "/".
    // src and dst may be the same buffer or overlap. A null argument leaves dst untouched.
    if (!src || !dst)
        return;
    if (src != dst)
        memmove(dst, src, strlen(src) + 1);
    char *base = dst;

    if (sep == '\\') {
        for (char *p = dst; *p; ++p)
            if (*p == '/')
                *p = '\\';
        // Drops one closing quote, so C:\dir" becomes C:\dir.
        size_t n = strlen(dst);
        if (n > 0 && dst[n - 1] == '"')
            dst[n - 1] = '\0';
        convertDriveToUpper(dst);
        if (is_unc_path(dst)) {
            // Pipes, devices, tapes and names without a share part keep their text from here on;
            // their separators and dots are not touched.
            if (get_unc_obj_type(dst) != UNC_OBJ_SHARE)
                return;
            // For \\host\share\a\..\b the base is \a\..\b, so ".." cannot climb above the share.
            base = get_unc_file_path(dst);
            if (!base)
                return;  // a bare share: host and share are never changed
        }
    }

    // Collapse runs of separators, except in front of '?' (long-name prefix).
    {
        char *w = base;
        // Compacts in place. The write position never passes the read position, so r[-1] is still
        // the original character and a run of any length shrinks to one separator.
        for (const char *r = base; *r; ++r) {
            if (*r == sep && r > base && r[-1] == sep && r[1] != '?')
                continue;
            *w++ = *r;
        }
        *w = '\0';
    }

    // Trailing separators, down to and including the base's first character.
    size_t len = strlen(base);
    while (len > 0 && base[len - 1] == sep)
        base[--len] = '\0';

    // "." and ".." components; the base's first character never starts one.
    size_t i = 1;
    // Here i is the start of a component and len the current text length. Starting at 1 steps over
    // the leading separator of a rooted path.
    while (i <= len) {
        size_t e = i;
        while (base[e] && base[e] != sep)
            ++e;
        const size_t clen = e - i;
        const bool at_end = base[e] == '\0';
        if (clen == 1 && base[i] == '.') {
            // drop "." with the separator in front of it
            memmove(base + i - 1, base + e, len - e + 1);
            // i stays where it is, because the next component has moved into this place: /a/./b
            // becomes /a/b with i = 3 now at 'b', and len falls from 6 to 4.
            len -= e - (i - 1);
            if (at_end)
                break;
        } else if (clen == 2 && base[i] == '.' && base[i + 1] == '.') {
            // drop the previous component with ".."; at the root ".." just goes
            size_t cut = 0;
            // Starts at the separator in front of ".." and looks left of it for the one that opens
            // the previous component. For /a/../b, i is 3 and cut becomes 0, leaving /b; for /../b
            // no search is made and cut stays 0.
            if (i >= 2)
                for (size_t q = i - 1; q-- > 0;)
                    if (base[q] == sep) {
                        cut = q;
                        break;
                    }
            memmove(base + cut, base + e, len - e + 1);
            len -= e - cut;
            if (at_end)
                break;
            // Resumes right after the cut, so a following ".." is examined next and can remove one
            // more component.
            i = cut + 1;
        } else {
            if (at_end)
                break;
            i = e + 1;
        }
    }

    if (dst[0] == '\0') {
        dst[0] = '/';
        dst[1] = '\0';
    }
}

char *canon(const char *src, char *dst)
{
    canon_dirsep(src, dst, '/');
    return dst;
}

void convertDriveToUpper(char *path)
{
    if (!path)
        return;
    if (!is_unc_path(path)) {
        // Raises the ASCII letters in front of the first colon, so c:\x becomes C:\x. A path
        // without a colon is not changed.
        char *colon = strchr(path, ':');
        if (!colon)
            return;
        for (char *p = path; p < colon; ++p)
            if (*p >= 'a' && *p <= 'z')
                *p = static_cast<char>(*p - 'a' + 'A');
        return;
    }
    size_t plen = strlen(path);
    std::unique_ptr<wchar_t[]> w(new wchar_t[QJ_PATH_MAX]);
    size_t count = 0;
    if (qj_utf8s_to_wcs(w.get(), path, QJ_PATH_MAX, &count) > 1)
        return;
    wchar_t *start = unc_skip_prefixw(w.get());
    wchar_t *slash = wcschr(start, L'/');
    if (!slash)
        return;
    const wchar_t *rest = slash + 1;
    bool share = !(wcsncasecmp(rest, L"pipe\\", 5) == 0 ||
                   wcsncasecmp(rest, L"PhysicalDrive", 13) == 0 || (rest[0] && rest[1] == L':') ||
                   wcsncasecmp(rest, L"Tape", 4) == 0);
    if (share) {
        slash = wcschr(slash + 1, L'/');
        if (!slash)
            return;
    }
    for (wchar_t *p = start; p < slash; ++p)
        *p = static_cast<wchar_t>(towupper(static_cast<wint_t>(*p)));
    // Upper case can take more bytes in UTF-8 than the original. The conversion is limited to the
    // old length and copied back only on success, so path is never written beyond its old end.
    std::unique_ptr<char[]> back(new char[plen + 1]);
    size_t blen = 0;
    if (qj_wcs_to_utf8s(back.get(), w.get(), plen + 1, &blen) == 0)
        memcpy(path, back.get(), blen + 1);
}

void fullcanon_dirsep(const char *name, char *dst, const char *cwd, char sep)
{
    // There is no return value: on a null argument, a missing working directory or a name that is
    // too long, dst keeps its old content. Callers that need to notice this must clear dst first.
    if (!name || !dst)
        return;
    path_buf wd;
    if (!cwd) {
        // Only '/' paths can fall back on this process's directory; for '\' the caller has to
        // supply cwd.
        if (sep != '/')
            return;
        if (!qj_getcwd(wd, QJ_PATH_MAX)) {
            DPRINTF(1, "Cannot get current directory!\n");
            return;
        }
        size_t n = strlen(wd);
        if (n > 1 && wd[n - 1] == '/')
            wd[n - 1] = '\0';
        cwd = wd;
    }
    DPRINTF(5, "fullcanon(name=%s)\n", name);

    path_buf text;
    auto join = [&](const char *tail) {
        // snprintf returns the length it wanted to write, so a result at or above the limit means
        // the text was cut and must not be used.
        int n = snprintf(text, QJ_PATH_MAX, "%s%c%s", cwd, '/', tail);
        if (n < 0 || static_cast<size_t>(n) >= QJ_PATH_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        return true;
    };

    if (name[0] == '/') {
        canon_dirsep(name, dst, '/');
    } else if (sep == '/') {
        if (!join(name))
            return;
        canon_dirsep(text, dst, '/');
    } else if (is_unc_path(name)) {
        // This test must come before the one for a single leading separator, which a UNC name
        // would also pass and then be given a drive letter.
        canon_dirsep(name, dst, sep);
    } else if (name[0] == sep) {
        // Rooted but without a drive: takes the drive of cwd, so \x under D:/work becomes D:\x.
        // The limit leaves room for the two drive characters and the terminator.
        if (strlen(name) > QJ_PATH_MAX - 3) {
            errno = ENAMETOOLONG;
            return;
        }
        text[0] = cwd[0];
        text[1] = ':';
        memcpy(text + 2, name, strlen(name) + 1);
        canon(text, dst);
    } else if (strchr(name, ':')) {
        // A name relative to a drive's own directory, such as c:x. It is joined to cwd only when
        // both drives match: with C:/work it becomes C:/work/x. Any other name with a colon is
        // taken as complete.
        if (name[1] == ':' && name[2] && name[2] != sep && name[2] != '/' &&
            toupper(static_cast<unsigned char>(name[0])) ==
                toupper(static_cast<unsigned char>(cwd[0]))) {
            if (!join(name + 2))
                return;
            canon(text, dst);
        } else {
            canon(name, dst);
        }
    } else {
        if (!join(name))
            return;
        canon(text, dst);
    }
    DPRINTF(5, "   exit fullcanon(fullname=%s)\n", dst);
}

void fullcanon(const char *name, char *dst, const char *cwd)
{
    fullcanon_dirsep(name, dst, cwd, '/');
}

// --- components ---------------------------------------------------------

namespace {

// Clears the caller's buffer and measures path; false for an empty path. Without
// a buffer one of the path's length is made, which the caller frees on failure.
bool result_buffer(const char *path, char *&out, size_t &size, size_t &len, bool &allocated)
{
    // Not cleared when out is the path itself, because that would wipe the input before it is
    // read.
    if (out && out != path && size > 0)
        out[0] = '\0';
    if (!path || !*path)
        return false;
    len = strlen(path);
    if (!out) {
        out = static_cast<char *>(xmalloc(len + 1));
        size = len + 1;
        allocated = true;
    }
    return true;
}

}  // namespace

// Gives the last component: /a/b/ yields "b" and "/" yields an empty text. out may be path itself.
// With a null out the result is allocated and the caller frees it. Null means an empty path or,
// with ENOSPC, a buffer that is too small.
char *getpathchild_dirsep(const char *path, char *out, size_t size, char sep)
{
    size_t len = 0;
    bool allocated = false;
    if (!result_buffer(path, out, size, len, allocated))
        return nullptr;
    auto fail = [&]() -> char * {
        if (allocated)
            free(out);
        errno = ENOSPC;
        return nullptr;
    };

    const char *from = path;
    size_t clen = len;      // component length without a trailing separator
    size_t need = len + 1;  // with it and the terminator

    if (sep == '\\' && is_unc_path(path) && !unc_is_share_with_path(path)) {
        if (need > size)
            return fail();
    } else if (len == 1 && path[0] == '/') {
        out[0] = '\0';
        return out;
    } else {
        size_t end = len;
        if (len > 1 && path[len - 1] == sep)
            --end;
        const char *last = strrchr_sep(path, path + end, sep);
        if (last) {
            from = last + 1;
        } else if (sep == '\\') {
            // No '\' was found, so the part after the first '/' is taken, unless nothing but a
            // separator follows that '/'.
            const char *slash = strchr(path, '/');
            if (slash && !(slash[1] == '\0' || (slash[1] == sep && slash[2] == '\0')))
                from = slash + 1;
        }
        // For "//", end is 1 and the component also starts at 1, so the length is 0; the
        // comparison keeps the unsigned subtraction from wrapping around.
        clen = end > static_cast<size_t>(from - path) ? end - static_cast<size_t>(from - path) : 0;
        // Counts a trailing separator although it is not written: for /a/b/ the need is 5 - 3 + 1
        // = 3 bytes, so a buffer of 2 is refused.
        need = len - static_cast<size_t>(from - path) + 1;
        if (need > size)
            return fail();
    }
    memmove(out, from, clen);
    out[clen] = '\0';
    return out;
}

char *getpathchild(const char *path, char *out, size_t size)
{
    return getpathchild_dirsep(path, out, size, '/');
}

// Gives the path in front of the last component: /a/b/ yields /a and /a yields "/". A single name
// such as "a" has no parent and yields null without setting errno, unlike a buffer that is too
// small. Buffer ownership is as in getpathchild_dirsep.
char *getpathparent_dirsep(const char *path, char *out, size_t size, char sep)
{
    size_t len = 0;
    bool allocated = false;
    if (!result_buffer(path, out, size, len, allocated))
        return nullptr;
    auto give = [&](const char *text, size_t n) -> char * {
        if (n + 1 > size) {
            if (allocated)
                free(out);
            errno = ENOSPC;
            return nullptr;
        }
        // memmove, because out may be path itself.
        memmove(out, text, n);
        out[n] = '\0';
        return out;
    };

    if (sep == '\\' && is_unc_path(path) && !unc_is_share_with_path(path))
        return give("/", 1);
    if (len == 1 && path[0] == '/')
        return give("/", 1);

    size_t end = len;
    if (len > 1 && path[len - 1] == sep)
        --end;
    const char *pos = strrchr_sep(path, path + end, sep);
    if (!pos && sep == '\\') {
        const char *colon = strchr(path, ':');
        if (colon) {
            // A bare drive, C: or C:\, has "/" as its parent, while C:x has C:.
            if (colon[1] == '\0' || (colon[1] == sep && colon[2] == '\0'))
                pos = path;
            else
                pos = colon + 1;
        }
    }
    if (!pos) {
        if (allocated)
            free(out);
        return nullptr;
    }
    if (pos == path)
        return give("/", 1);
    return give(path, static_cast<size_t>(pos - path));
}

char *getpathparent(const char *path, char *out, size_t size)
{
    return getpathparent_dirsep(path, out, size, '/');
}

// Counts separators other than one in the last position: "/" is 0, while /a/b and /a/b/ are both
// 2. Host and share together count as one level, so \\h\s\a is 2.
int getpathdepth_dirsep(const char *path, char sep)
{
    if (!path)
        return 0;
    int depth = 0;
    if (sep == '\\' && is_unc_path(path)) {
        if (!unc_is_share_with_path(path))
            return 1;
        depth = 1;
        path = get_unc_file_path(path);
    }
    for (const char *p = path; *p; ++p) {
        if (p[1] == '\0')
            break;
        // With '\' as separator a '/' counts as well, but a "/\" pair counts once, at its '\'.
        if (*p == sep)
            ++depth;
        else if (sep == '\\' && *p == '/' && p[1] != '\\')
            ++depth;
    }
    return depth;
}

int getpathdepth(const char *path)
{
    return getpathdepth_dirsep(path, '/');
}

// --- trailing separators ------------------------------------------------

char *adddirsep(char *path, char sep)
{
    // Works in place, so the buffer needs one spare byte. An empty path stays empty, as a
    // separator would turn it into the root.
    if (!path || !*path)
        return path;
    size_t n = strlen(path);
    if (n == 1 && path[0] == '/')
        return path;
    if (path[n - 1] != sep) {
        path[n] = sep;
        path[n + 1] = '\0';
    }
    return path;
}

int rmdirsep(char *path, char sep)
{
    if (!path)
        return 0;
    // Never removes the first character, so "/" stays the root; qj_path_strip does remove it.
    size_t n = strlen(path);
    int removed = 0;
    while (n > 1 && path[n - 1] == sep) {
        path[--n] = '\0';
        ++removed;
    }
    return removed;
}

// Leaves exactly `count` trailing separators, whatever was there before; the buffer must have room
// for them.
char *setdirsep(char *path, int count, char sep)
{
    if (!path)
        return path;
    rmdirsep(path, sep);
    size_t n = strlen(path);
    // The root character already counts as one: "/" with count 1 stays "/", and with count 2
    // becomes "//".
    if (n == 1 && (path[0] == '/' || path[0] == sep))
        --count;
    for (; count > 0; --count)
        path[n++] = sep;
    path[n] = '\0';
    return path;
}

int qj_path_strip(char *path, char sep)
{
    if (!path) {
        set_last(EINVAL);
        return 0;
    }
    // Can empty the text: "/" becomes "" and the result is 1. The base and directory name
    // functions recognise the root by this.
    size_t n = strlen(path);
    int removed = 0;
    while (n > 0 && path[n - 1] == sep) {
        path[--n] = '\0';
        ++removed;
    }
    return removed;
}

int ispathrelative(const char *path, char sep)
{
    if (!path)
        return 0;
    if (sep != '\\')
        return path[0] != '/';
    // Any colon makes the name absolute, so C:x counts as absolute even without a separator after
    // the drive.
    if (is_unc_path(path) || strcmp(path, "/") == 0 || path[0] == sep || strchr(path, ':'))
        return 0;
    return 1;
}

errinfo *valid_dirsep(const char *)
{
    return nullptr;
}

// --- joining ------------------------------------------------------------

char *path_concat_dirsep(const char *dir, const char *name, char sep)
{
    // Returns new memory that the caller frees. A null dir stands for ".", while an empty dir
    // gives /name. Separators at the start of name are kept, so "a" and "/b" give a//b.
    if (!dir && !name)
        return nullptr;
    if (!dir)
        dir = ".";
    if (!name)
        name = "";
    size_t dlen = strlen(dir);
    size_t nlen = strlen(name);
    char *r = static_cast<char *>(xmalloc(dlen + nlen + 2));
    memcpy(r, dir, dlen);
    size_t n = dlen;
    if (dlen == 0 || dir[dlen - 1] != sep)
        r[n++] = sep;
    memcpy(r + n, name, nlen + 1);
    return r;
}

char *path_concat(const char *dir, const char *name)
{
    return path_concat_dirsep(dir, name, '/');
}

// --- base and directory names -------------------------------------------

namespace {

// Checks the arguments and copies the stripped path into `work`.
bool prepare_name(const char *path, char *out, size_t size, char sep, char *work)
{
    // Also refuses an output size above QJ_PATH_MAX, so callers with larger buffers must pass a
    // smaller size.
    if (!path || !out || size == 0 || size > QJ_PATH_MAX) {
        set_last(EINVAL);
        return false;
    }
    if (!copy_whole(work, path, QJ_PATH_MAX)) {
        set_last(ENAMETOOLONG);
        return false;
    }
    qj_path_strip(work, sep);
    return true;
}

}  // namespace

// /a/b/ gives "b" and a name without separators gives itself. "/" is stripped to nothing and gives
// an empty text, still with result 0.
int qj_path_basename_sep(const char *path, char *out, size_t size, char sep)
{
    path_buf work;
    if (!prepare_name(path, out, size, sep, work))
        return -1;
    const char *last = strrchr(work.get(), sep);
    qj_strlcpy(out, last && last[1] ? last + 1 : work.get(), size);
    return 0;
}

int qj_path_basename(const char *path, char *out, size_t size)
{
    return qj_path_basename_sep(path, out, size, '/');
}

int qj_path_dirname_sep(const char *path, char *out, size_t size, char sep,
                        const char *default_text)
{
    path_buf work;
    if (!prepare_name(path, out, size, sep, work))
        return -1;
    // The path was empty or only separators; the caller chooses the answer, which is "/" in
    // qj_path_dirname.
    if (work[0] == '\0') {
        qj_strlcpy(out, default_text ? default_text : "", size);
        return 0;
    }
    char *last = strrchr(work.get(), sep);
    if (!last) {
        qj_strlcpy(out, ".", size);
        return 0;
    }
    *last = '\0';
    qj_strlcpy(out, work, size);
    // Removes the rest of a run of separators: a//b is first cut to a/ and then becomes "a". If
    // nothing remains, as for /a, the answer is the root.
    size_t n = strlen(out);
    while (n > 0 && out[n - 1] == sep)
        out[--n] = '\0';
    if (n == 0)
        qj_strlcpy(out, sep == '/' ? "/" : "\\\\", size);
    return 0;
}

int qj_path_dirname(const char *path, char *out, size_t size)
{
    return qj_path_dirname_sep(path, out, size, '/', "/");
}

// --- absolute physical path ---------------------------------------------

char *fullpath2(const char *name, char *out, size_t size, int flags)
{
    if (!name || !out || size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    // The quick check does not report whether the name is a directory, so a caller who wants
    // directories marked with a slash has to go the long way.
    if (name[0] == '/' && strlen(name) < size && !(flags & QJ_FULLPATH_DIRSLASH) &&
        fullpath_quick(name, out, size, flags))
        return out;

    path_buf work;
    if (!copy_whole(work, name, QJ_PATH_MAX)) {
        DPRINTF(1, "cannot stat %s\n", name);
        errno = ENAMETOOLONG;
        return nullptr;
    }
    qj_stat_t sb;
    // Without FOLLOW a link to a directory is not a directory here: its parent gets resolved and
    // the link's own name is kept.
    int rc = (flags & QJ_FULLPATH_FOLLOW) ? qj_stat(work, &sb) : qj_lstat(work, &sb);
    if (rc != 0) {
        int e = errno;
        DPRINTF(1, "cannot stat %s\n", name);
        errno = e;
        return nullptr;
    }
    path_buf saved;
    if (!qj_getcwd(saved, QJ_PATH_MAX)) {
        int e = errno;
        DPRINTF(1, "fullpath(%s): cannot determine current directory\n", name);
        errno = e;
        return nullptr;
    }
    trim_slashes_keep_first(work);

    bool ok = false;
    int err = 0;
    const bool is_dir = S_ISDIR(sb.st_mode);
    if (is_dir) {
        if (!enter_dir(work)) {
            err = errno;
            DPRINTF(1, "cannot chdir to %s: %s\n", work.get(), qj_strerror(err));
            errno = err;
            return nullptr;
        }
        if (physical_dir(work, out, size)) {
            ok = true;
        } else {
            err = errno;
            DPRINTF(1, "getcwd failed on %s\n", work.get());
        }
    } else {
        // Must run before the split below, since following a link can change the directory part as
        // well as the last component.
        if ((flags & QJ_FULLPATH_FOLLOW) && !follow_path(work, QJ_PATH_MAX))
            return nullptr;
        char *slash = strrchr(work.get(), '/');
        const char *comp = work;
        bool have_dir = false;
        if (slash) {
            *slash = '\0';
            comp = slash + 1;
            // For /x the cut leaves an empty text, which has to mean the root and not the working
            // directory.
            const char *dirpart = work[0] ? work.get() : "/";
            if (!enter_dir(dirpart)) {
                err = errno;
                DPRINTF(1, "cannot chdir to %s: %s\n", dirpart, qj_strerror(err));
                errno = err;
                return nullptr;
            }
            if (physical_dir(dirpart, out, size)) {
                have_dir = true;
            } else {
                err = errno;
                DPRINTF(1, "fullpath getcwd failed on %s\n", dirpart);
                DPRINTF(3, "fullpath failed to get the new cwd\n");
            }
        } else if (copy_whole(out, saved, size)) {
            // A name without a slash lies in the working directory, so the path read earlier
            // serves as its directory.
            have_dir = true;
        } else {
            err = ENAMETOOLONG;
        }
        if (have_dir) {
            size_t dlen = strlen(out);
            size_t clen = strlen(comp);
            bool root = dlen == 1 && out[0] == '/';
            // Always counts a joining slash, so directly under the root it asks for one byte more
            // than is used.
            if (dlen + 1 + clen + 1 > size) {
                DPRINTF(1, "%s%c%s path is too long\n", out, '/', comp);
                err = ENAMETOOLONG;
            } else {
                // The root already ends in a slash: "/" and "x" make /x, not //x.
                if (!root)
                    out[dlen++] = '/';
                memcpy(out + dlen, comp, clen + 1);
                ok = true;
            }
        }
    }

    if (!ok) {
        errno = err ? err : ENOENT;
        return nullptr;
    }
    // The root is excluded because it already ends in a slash.
    if ((flags & QJ_FULLPATH_DIRSLASH) && is_dir && strcmp(out, "/") != 0) {
        size_t n = strlen(out);
        if (n + 2 > size) {
            errno = ENAMETOOLONG;  // a directory must not come back unmarked
            return nullptr;
        }
        out[n] = '/';
        out[n + 1] = '\0';
    }
    return out;
}

// The result lies in the static buffer, so the caller must not free it and must copy it to keep it
// past the next call.
char *fullpath(const char *name)
{
    return fullpath2(name, fullpath_buffer, sizeof fullpath_buffer, 0);
}

// --- UNC names ----------------------------------------------------------

int is_unc_path(const char *path)
{
    if (!path || path[0] != '\\' || path[1] != '\\' || path[2] == '\0')
        return 0;
    if (path[2] == '?')
        return strncasecmp(path + 3, "\\UNC\\", 5) == 0;
    return 1;
}

const char *unc_skip_prefix(const char *path)
{
    if (!path)
        return path;
    if (strncasecmp(path, "\\\\?\\UNC\\", 8) == 0)
        return path + 8;
    if (strncmp(path, "\\\\?\\", 4) == 0)
        return path + 4;
    if (strncmp(path, "\\\\", 2) == 0)
        return path + 2;
    if (strncmp(path, "\\??\\UNC\\", 8) == 0)
        return path + 8;
    return path;
}

// Keep the prefixes and their order the same as in unc_skip_prefix.
const wchar_t *unc_skip_prefixw(const wchar_t *path)
{
    if (!path)
        return path;
    if (wcsncasecmp(path, L"\\\\?\\UNC\\", 8) == 0)
        return path + 8;
    if (wcsncmp(path, L"\\\\?\\", 4) == 0)
        return path + 4;
    if (wcsncmp(path, L"\\\\", 2) == 0)
        return path + 2;
    if (wcsncmp(path, L"\\??\\UNC\\", 8) == 0)
        return path + 8;
    return path;
}

int get_unc_obj_type(const char *path)
{
    if (!is_unc_path(path))
        return UNC_OBJ_NONE;
    const char *host_end = strchr(unc_skip_prefix(path), '\\');
    if (!host_end)
        return UNC_OBJ_NONE;
    // Decides by how the part after the host begins, ignoring case: \\h\pipe\x is a pipe, \\h\C: a
    // device, and what matches no special form is a share.
    const char *rest = host_end + 1;
    if (strncasecmp(rest, "pipe\\", 5) == 0)
        return UNC_OBJ_PIPE;
    if (strncasecmp(rest, "PhysicalDrive", 13) == 0 || (rest[0] && rest[1] == ':'))
        return UNC_OBJ_DEVICE;
    if (strncasecmp(rest, "Tape", 4) == 0)
        return UNC_OBJ_TAPE;
    return UNC_OBJ_SHARE;
}

const char *get_unc_file_path(const char *path)
{
    if (!is_unc_path(path))
        return nullptr;
    const char *host_end = strchr(unc_skip_prefix(path), '\\');
    if (!host_end)
        return nullptr;
    // The result points into path and includes the backslash: \\h\s\a gives \a. Null means that
    // nothing follows the share.
    return strchr(host_end + 1, '\\');
}

// Returns 1 when the host is "." or this machine's name in any letter case, and then writes the
// machine's name to out. 0 means another host, but also a name without a host part, in which case
// out is not written.
int get_unc_host(const char *path, char *out, size_t size)
{
    if (!is_unc_path(path))
        return 0;
    const char *start = unc_skip_prefix(path);
    const char *host_end = strchr(start, '\\');
    if (!host_end)
        return 0;
    size_t hlen = static_cast<size_t>(host_end - start);
    if (hlen >= QJ_PATH_MAX)
        return 0;
    path_buf host;
    memcpy(host, start, hlen);
    host[hlen] = '\0';
    char me[HOSTNAME_BUF] = "";
    // Without a host name, me stays empty, and "." is still recognised as local.
    if (qj_gethostname(me, sizeof me) != 0)
        me[0] = '\0';
    me[sizeof me - 1] = '\0';
    bool local = strcmp(host, ".") == 0 || strcasecmp(host, me) == 0;
    if (out && size > 0)
        qj_strlcpy(out, local ? me : host.get(), size);
    return local ? 1 : 0;
}

size_t get_unc_root(const char *path, char *out, size_t size)
{
    if (out && size > 0)
        out[0] = '\0';
    if (!out || !path || !is_unc_path(path) || strlen(path) >= QJ_PATH_MAX)
        return 0;
    const char *host_end = strchr(path + 2, '\\');
    if (!host_end)
        return 0;
    const char *share_end = strchr(host_end + 1, '\\');
    size_t len = share_end ? static_cast<size_t>(share_end - path) : strlen(path);
    // Returning size marks a buffer that is too small: a real result is always below size, and 0
    // means there is no root to give. In both failures out is left empty.
    if (len + 1 > size)
        return size;
    memcpy(out, path, len);
    out[len] = '\0';
    return len;
}

int is_remote_unc_path(const char *path)
{
    if (!path || !*path || !is_unc_path(path) || get_unc_obj_type(path) != UNC_OBJ_SHARE)
        return 0;
    path_buf host;
    // The test above made sure there is a host part, so 0 is not the answer for a malformed name
    // here but means the host is not this machine.
    return get_unc_host(path, host, QJ_PATH_MAX) == 0;
}
