// The file module's save side: save handle, default selection, path rules and hard links.
#include "qvr/lib/asm/walk/asm_fmodule.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "liblocal/core/qjinstall.h"
#include "liblocal/fs/qjpath.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_cattr.h"
#include "qvr/lib/asm/walk/asm_hlink.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/asdf.h"
#include "rpc/lib/clnt/clnt_tcp.h"

// Opens an entry for saving, checks it and puts its times back at the end, decides whether the
// default module selects it, checks path lengths and turns later names of one inode into links.
// One fhandle_t carries the save: file_init_save_handle fills in its descriptor and status, and
// file_fini_save_handle compares its offset with the recorded size, closes it and ends the save
// file. Hard links are tracked in the list on the asm_t, which hl_save extends and shrinks.
// Set_atime influences both the selection test and the time reset, so those two have to agree on
// it.
int Set_atime = -1;
// Filled in by default_query on first need and then kept, so a flag file that appears or goes
// later in the run has no effect.
int Devasm_mode = -1;

namespace {

// Gives messages a name that can be printed: a null sv, a null name and an empty name all show as
// "./".
const char *shown(const sv_t *sv)
{
    return sv && sv->sv_name && *sv->sv_name ? sv->sv_name : "./";
}

// A job indication of the file module, severity 30 unless given.
void ind(int num, int severity, const char *format, const char *a, const char *b = nullptr,
         const char *c = nullptr)
{
    // The number of non-null arguments picks the call, so the format must hold exactly that many
    // %s. c is tested first, so a caller that passes c must pass b as well.
    if (c)
        asm_indicate(num, severity, format, ARGDESC_STRING, a, ARGDESC_STRING, b, ARGDESC_STRING,
                     c);
    else if (b)
        asm_indicate(num, severity, format, ARGDESC_STRING, a, ARGDESC_STRING, b);
    else
        asm_indicate(num, severity, format, ARGDESC_STRING, a);
}

// Returns buf itself, so two times in one message need two buffers. ctime_r writes up to 26 bytes,
// which buf must have room for.
const char *time_text(int64_t t, char *buf, size_t n)
{
    time_t tt = static_cast<time_t>(t);
    // Emptied first, so a time that ctime_r cannot convert gives an empty string and not stale
    // bytes.
    buf[0] = '\0';
    if (ctime_r(&tt, buf))
        buf[std::strcspn(buf, "\n")] = '\0';
    (void)n;
    return buf;
}

// The file's modification time when the walk read it: the record holds it
// cut to 32 bits, so a time past 2038 is compared as the walk read it.
time_t saved_mtime(const fhandle_t *f, uca *attrs)
{
    return f->statattrp ? f->statattrp->st_mtime : static_cast<time_t>(uca_mtime(attrs));
}

}  // namespace

// Prepares f and, depending on mode, opens the entry. An early return leaves the descriptor at -1,
// which file_fini_save_handle accepts: it then skips the size check and the close.
int file_init_save_handle(sv_t *sv, uca *attrs, statattr *st, int mode, fhandle_t *f)
{
    asm_t *a = sv_asm(sv);
    fhandle_init(f, -1);
    f->statattrp = st;
    // Set when the session asks for the extra section; the end of the save then writes that
    // closing section and leaves out the size comparison.
    f->nosizecheck = sv && sv->sv_state ? static_cast<int>(sv->sv_state->sv_extra_section) : 0;
    if (get_native_namespace() == 2 && attrs)
        f->backup_api = uca_is_backup_api(attrs) ? 1 : 0;
    if (mode < 0)
        return f->status;
    // A later hard-link name is saved as a link without data, so it needs no descriptor.
    if (mode == 0 && !(attrs && uca_is_reg(attrs) && !uca_is_hardlink(attrs)))
        return f->status;
    // An empty name stands for the current directory, since open would fail on an empty string.
    const char *path = sv && sv->sv_fname && *sv->sv_fname ? sv->sv_fname : ".";
    // A regular file that became a link or a FIFO since the walk read its
    // status is not followed or waited on.
    const int flags = mode == 0 ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK : O_RDONLY;
    f->fd = asm_open(path, flags, 0);
    // The one status of the open file serves both the check and the save.
    const bool stated = f->fd >= 0 && fstat(f->fd, &f->st) == 0;
    // The type is checked on the open descriptor, so it holds for the very file that will be read,
    // even if the name is replaced afterwards.
    if (f->fd >= 0 && mode == 0 && (!stated || !S_ISREG(f->st.st_mode))) {
        asm_close(f->fd);
        f->fd = -1;
        f->st = {};
        // Set after asm_close, which may change errno itself. The branch below then reports the
        // entry just as it would a symbolic link refused by O_NOFOLLOW.
        errno = ELOOP;
    }
    if (f->fd < 0) {
        // Kept at once, before the calls that build the message can overwrite errno.
        const int err = errno;
        const bool stop = sv && sv->sv_sess && sv->sv_sess->sv_stop_on_error;
        // With stop-on-error the failure ends as ASM_ERROR at severity 50, otherwise as
        // ASM_WARNING at severity 30, and the caller can go on with the next entry.
        f->status = stop ? ASM_ERROR : ASM_WARNING;
        ind(128010, stop ? 50 : 30, "cannot open %s: %s\n", a->Name, std::strerror(err));
        return f->status;
    }
    f->regular = S_ISREG(f->st.st_mode) ? 1 : 0;
    return f->status;
}

// Ends one entry in a fixed order: closing section, size and change checks, time reset, close, end
// of the save file, release of the handle. A step that fails only sets f->status, so the later
// steps still run, and the status is judged once at the end.
void file_fini_save_handle(sv_t *sv, uca *attrs, fhandle_t *f)
{
    statattr now{};
    const svstate_t *state = sv ? sv->sv_state : nullptr;
    XDR *xdrs = sv && sv->sv_sess ? &sv->sv_sess->sv_xdr : nullptr;
    const bool mount_or_cont = attrs && (uca_is_xdev_fileno(attrs) || uca_is_dircont(attrs));
    const bool reg = attrs && uca_is_reg(attrs);
    const bool hard = attrs && uca_is_hardlink(attrs);
    const bool sym = attrs && uca_is_symlink(attrs);
    const bool use_atime = state && state->sv_use_atime;
    DPRINTF(2, "`%s' final f->offset = %s.\n", shown(sv),
            asm_num(static_cast<long long>(f->offset)));
    // Ends the sections of a regular file with one of length 0. If it cannot be written, the
    // status becomes ASM_ERROR, which also raises Quit at the end.
    if (f->nosizecheck && reg && !hard && f->status != ASM_ERROR && state && state->sv_asdf &&
        xdrs) {
        unsigned char room[64] = {};
        f->bucketless = f->asdf;
        if (!asdf_output_section(xdrs, room + 56, 0, 0x1200, f, nullptr))
            f->status = ASM_ERROR;
    }
    bool keep_atime = false;
    struct timespec times[2] = {};
    // Both times are filled in because futimens and utimensat below write the pair together.
    if (attrs) {
        times[0].tv_sec = static_cast<time_t>(uca_atime(attrs));
        times[1].tv_sec = static_cast<time_t>(uca_mtime(attrs));
    }
    // Links are left out, and so are mount points and directory continuation records, for which no
    // times are put back.
    const bool reset = use_atime && !hard && !sym && !mount_or_cont;
    bool reset_done = false;
    if (f->fd >= 0) {
        // Only a regular file read without error has a size worth comparing. With a recorded size
        // of 100 and an offset of 120 it is reported as grown, expected 100, got 120. These are
        // warnings and leave f->status as it is.
        if (f->status == ASM_OK && !f->nosizecheck && reg && !hard) {
            const uint64_t saved = uca_size(attrs);
            if (f->offset != saved) {
                if (saved < f->offset)
                    ind(128013, 30, "Warning: `%s' size grew during save\n", shown(sv));
                else
                    ind(128014, 30, "Warning: `%s' size shrunk during save\n", shown(sv));
                ind(32257, 30, "Expected %s bytes for `%s', got %s bytes\n",
                    asm_num(static_cast<long long>(saved)), shown(sv),
                    asm_num(static_cast<long long>(f->offset)));
            } else if (!use_atime && asm_fstat(f->fd, &now) == 0 &&
                       now.st_mtime != saved_mtime(f, attrs)) {
                // The size matched, so only the modification time shows that the content was
                // rewritten during the save.
                ind(128015, 30, "Warning: `%s' changed during save\n", shown(sv));
            }
        }
        // Above 0 the reading has left the access time alone, so there is nothing to put back.
        if (!hard && !sym && use_atime && Set_atime > 0)
            keep_atime = true;
        // The times go back through the open descriptor, before it closes.
        if (reset && !keep_atime) {
            if (Vflag > 1) {
                char at[36], mt[36];
                asm_post(75169, 1000, false, "reset `%s' to atime=%s, mtime=%s\n", ARGDESC_STRING,
                         shown(sv), ARGDESC_STRING, time_text(times[0].tv_sec, at, sizeof at),
                         ARGDESC_STRING, time_text(times[1].tv_sec, mt, sizeof mt));
            }
            // Working on the descriptor changes the file that was read, even if its name now
            // belongs to another one.
            futimens(f->fd, times);
            reset_done = true;
        }
        asm_close(f->fd);
        f->fd = -1;
    }
    // Reached when no descriptor was open, for example for an entry started with a negative mode.
    if (reset && !keep_atime && !reset_done && sv && sv->sv_fname) {
        if (Vflag > 1) {
            char at[36], mt[36];
            asm_post(75169, 1000, false, "reset `%s' to atime=%s, mtime=%s\n", ARGDESC_STRING,
                     shown(sv), ARGDESC_STRING, time_text(times[0].tv_sec, at, sizeof at),
                     ARGDESC_STRING, time_text(times[1].tv_sec, mt, sizeof mt));
        }
        const char *path = *sv->sv_fname ? sv->sv_fname : ".";
        // With AT_SYMLINK_NOFOLLOW, a name that has become a symbolic link gets the times on the
        // link and not on its target.
        utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW);
    }
    // The save file is ended after an earlier failure too; a failure here turns even a good entry
    // into an error.
    if (xdrs && !savefile_fini(xdrs, f->asdf ? TRUE : FALSE, f->checksum))
        f->status = ASM_ERROR;
    fhandle_end(f);
    // Quit is tested first, so only the first failing entry posts the message. The status is read
    // after fhandle_end, which must therefore leave it in place.
    if (f->status == ASM_ERROR && !Quit) {
        asm_post(5203, 55000, false, "save failed on %s\n", ARGDESC_STRING, shown(sv));
        Quit = 1;
    }
}

// The tests run from the broadest to the narrowest: forced selection, no time to compare with, the
// time itself, and then special files. The first one that decides returns.
int default_query(sv_t *sv, statattr *st)
{
    asm_t *a = sv_asm(sv);
    if (a->AAflag) {
        DPRINTF(9, "default_query() asm_t_varp->AAflag Emitter force -t asof check TRUE\n");
        return 1;
    }
    const svstate_t *state = sv->sv_state;
    if (!state || state->sv_when == 0 || sv->sv_parent_not_in_index)
        return 1;
    // Putting the access time back updates a file's change time. With such resets in use, the
    // change time would make each saved file look new the next time, so the modification time is
    // compared instead.
    const bool by_mtime = (state->sv_use_atime && Set_atime <= 0) || state->sv_use_mtime;
    const int64_t t = by_mtime ? static_cast<int64_t>(st->st_mtime)
                               : static_cast<int64_t>(st->st_ctime);
    // Stored before the comparison, so it is set for a skipped entry too, but not when one of the
    // returns above was taken.
    sv->sv_parent_mtime = t;
    // A time equal to the limit still counts as new: with a limit of 1000, 999 is skipped and 1000
    // goes on.
    if (t < state->sv_when) {
        if (Vflag > 1) {
            char text[64];
            const asmrec *ar = sv->sv_sess ? sv->sv_sess->sv_ar : nullptr;
            const char *mod = ar && ar->ar_info ? ar->ar_info->id_str : "uasm";
            time_text(t, text, sizeof text);
            asm_post(32259, 1000, false, "%s: %s change time not new enough: %s", ARGDESC_STRING,
                     mod, ARGDESC_STRING, sv->sv_name && *sv->sv_name ? sv->sv_name : "./",
                     ARGDESC_STRING, text);
        }
        return 0;
    }
    // The access call is made once per process; the path is the debug directory, the separator and
    // "nodevasm".
    if (Devasm_mode < 0) {
        const char *dd = qj_get_debugdir();
        std::string flag = std::string(dd ? dd : "") + qvr_dirsep() + "nodevasm";
        Devasm_mode = access(flag.c_str(), F_OK) == 0 ? 0 : 1;
    }
    // With the flag file present, device nodes, FIFOs and sockets are selected by time alone, like
    // other entries.
    if (Devasm_mode == 0)
        return 1;
    const mode_t m = st->st_mode;
    // A special file that passed the time test is still skipped when sv_nodirchange is set.
    if (S_ISFIFO(m) || S_ISCHR(m) || S_ISBLK(m) || S_ISSOCK(m)) {
        if (sv->sv_nodirchange) {
            DPRINTF(1, "suppressing selection of special file %s\n", a->Name);
            return 0;
        }
        DPRINTF(1, "allowing selection of possible new special file %s\n", a->Name);
    }
    return 1;
}

// Returns 1 when the entry exists and its full path fits in ASM_HOME_MAX bytes. Each refusal
// except a null path posts its own message.
int file_okpath(const char *path)
{
    if (!path)
        return 0;
    struct stat st {};
    // lstat accepts a symbolic link whose target is gone, since the link itself can be saved.
    if (lstat(path, &st) != 0) {
        const int err = errno;
        asm_post(87651, 15000 + err, false, "Cannot get status on path '%s': %s\n", ARGDESC_STRING,
                 path, ARGDESC_ERRSTR, std::strerror(err));
        return 0;
    }
    const size_t n = std::strlen(path);
    // An absolute path is measured alone. Using >= leaves one byte for the terminator, so the
    // longest accepted path has ASM_HOME_MAX - 1 characters.
    if (path[0] == qvr_dirsep()) {
        if (n >= static_cast<size_t>(ASM_HOME_MAX)) {
            asm_post(87722, 15022, false,
                     "%s: path name is longer than the maximum size [%d bytes] allowed.\n",
                     ARGDESC_STRING, path, ARGDESC_INT, asm_num(ASM_HOME_MAX));
            return 0;
        }
        return 1;
    }
    const char *home = getHome();
    // A relative path is measured with the home directory in front: a home of 10 characters and a
    // path of 5 count as 15.
    if (n + std::strlen(home) >= static_cast<size_t>(ASM_HOME_MAX)) {
        asm_post(87723, 15022, false,
                 "%s%s: path name is longer than the maximum size [%d bytes] allowed.\n",
                 ARGDESC_STRING, home, ARGDESC_STRING, path, ARGDESC_INT, asm_num(ASM_HOME_MAX));
        return 0;
    }
    return 1;
}

int file_is_relative_path(const char *path)
{
    return ispathrelative(path, qvr_dirsep());
}

// Outside namespace 2 the answer is 0. Within it "/" gives 1, and another path depends on an
// attribute bit that stat_get_stattr in asm_io.cpp reports as 0.
int file_replace_fakeroot(const char *path, const statattr *st)
{
    if (get_native_namespace() != 2)
        return 0;
    if (path && std::strcmp(path, "/") == 0)
        return 1;
    return st && (stat_get_stattr(st) & 2u) ? 1 : 0;
}

int file_skip_directory(const char *)
{
    return 0;
}

// With three links, the first name creates a record with num 3, the second becomes a link and
// leaves 2, and the third leaves 1, at which point the record is removed. What remains in the list
// at the end is reported by asm_save_hlink_cleanup.
void hl_save(const char *path, const statattr *st, uca *attrs)
{
    asm_t *a = get_asm_t_varp();
    if (Vflag > 2) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st->st_mode));
        asm_post(0, 1000, false, "Hard link save for '%s', nlink = %ld, mode = 0%s.\n",
                 ARGDESC_STRING, path, ARGDESC_LONG, asm_num(static_cast<long long>(st->st_nlink)),
                 ARGDESC_STRING, mode);
    }
    const uint64_t ino = stat_get_stino(st), dev = stat_get_stdev(st);
    hlink_rec **slot = &a->hlinks;
    // Inode numbers are unique only within one file system, so the device must match too. slot
    // ends on the pointer that leads to the match, or on the null at the tail, so adding and
    // removing need no previous node.
    while (*slot && !((*slot)->fileid == ino && (*slot)->fsid == dev))
        slot = &(*slot)->next;
    if (!*slot) {
        // The first name met is saved as the file itself, so it must not carry a link path.
        if (uca_is_hardlink(attrs))
            uca_set_hardlink_path(attrs, nullptr);
        auto *r = static_cast<hlink_rec *>(std::calloc(1, sizeof(hlink_rec)));
        char *copy = strdup(path);
        // One test covers both allocations, as free accepts null. No record is added, so the
        // inode's next name is taken for a first name again.
        if (!r || !copy) {
            asm_post(75127, 15000 + ENOMEM, false, "Unable to save link information for %s: %s\n",
                     ARGDESC_STRING, path, ARGDESC_ERRSTR, std::strerror(ENOMEM));
            std::free(r);
            std::free(copy);
            return;
        }
        r->fileid = ino;
        r->fsid = dev;
        r->num = static_cast<uint16_t>(stat_get_stnlink(st));
        r->path = copy;
        *slot = r;
        if (Vflag > 2) {
            char addr[32];
            std::snprintf(addr, sizeof addr, "%p", static_cast<void *>(r));
            asm_post(87291, 1000, false,
                     "Created link information '%s' for path '%s', nlink = %ld.\n", ARGDESC_STRING,
                     addr, ARGDESC_STRING, path, ARGDESC_LONG,
                     asm_num(static_cast<long long>(st->st_nlink)));
        }
        return;
    }
    hlink_rec *r = *slot;
    const uint32_t kind = uca_catype(attrs);
    if (kind == UCA_UNIX || kind == UCA_FS) {
        const int32_t t = uca_exttype(attrs);
        // The old type tells what the shared extension holds, so it is examined before it is
        // changed. These two types hold no path, and their bytes must not be taken for a pointer;
        // the link types own a path that has to be freed.
        if (t == EXT_SIZE64 || t == EXT_VALUE)
            std::memset(&attrs->u.ux.ext.ea, 0, sizeof attrs->u.ux.ext.ea);
        if (t == EXT_SYMLINK || t == EXT_HARDLINK)
            std::free(attrs->u.ux.ext.ea.path);
        // The path slot is freed again further down before it is filled; null keeps that from
        // freeing the old path twice.
        attrs->u.ux.ext.ea.path = nullptr;
        uca_set_exttype(attrs, EXT_HARDLINK);
    } else if (kind == UCA_NT) {
        uca_set_exttype(attrs, 1);
    }
    const char *first = swapAliasInfo(r->path);
    // attrs gets a copy of its own, because r->path is freed with the record, possibly at the end
    // of this very call.
    char *copy = strdup(first ? first : r->path);
    if (!copy) {
        asm_post(75127, 15000 + ENOMEM, false, "Unable to save link information for %s: %s\n",
                 ARGDESC_STRING, path, ARGDESC_ERRSTR, std::strerror(ENOMEM));
    } else {
        if (char **p = uca_hardlink_path_addr(attrs)) {
            std::free(*p);
            *p = copy;
        } else {
            std::free(copy);
        }
        // Counts this name as met, whether or not attrs had a place for the path.
        --r->num;
        if (Vflag > 1)
            asm_post(87286, 1000, false, "'%s' is a link to '%s'.\n", ARGDESC_STRING, path,
                     ARGDESC_STRING, r->path);
    }
    // At 1 no name is left to meet, so the record is unlinked through slot before it is freed.
    if (r->num <= 1) {
        *slot = r->next;
        std::free(r->path);
        std::free(r);
    }
}
