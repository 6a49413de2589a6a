// Client attributes of a plain file's save record, filled from its status.
#include "qvr/lib/asm/walk/asm_cattr.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "messages/debug.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_longname.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/unixattr.h"

// Turns a file's status into the UNIX attributes of its save record. ca_setup calls through a slot
// that file_init fills, file_ca_setup_uca picks the UNIX member of the union, and file_ca_setup
// does the work: common fields first, then a branch on the file type that sets the type code and
// any extension. A directory hands over the entry list gathered on the save context, so its
// entries must be collected before the call. Times go through asm_record_time, which fits them
// into 32 bits.
int64_t asm_record_time(const char *name, const char *which, int64_t t)
{
    // A time of 2147483648, one past the largest signed 32-bit value, is held as 2147483647; held
    // then differs from t, and that difference triggers the warning.
    const int64_t held = std::clamp<int64_t>(t, INT32_MIN, INT32_MAX);
    // The scout only counts: the emitter that saves the file says it.
    if (held != t && !get_asm_t_varp()->CCflag)
        asm_post(0, 52000, false, "%s: its %s time %s cannot be saved; saved as %s\n",
                 ARGDESC_STRING, name && *name ? name : "./", ARGDESC_STRING, which, ARGDESC_STRING,
                 asm_num(t), ARGDESC_STRING, asm_num(held));
    return held;
}

int asm_has_reset_atime(const sv_t *sv)
{
    return sv && sv->sv_state && sv->sv_state->sv_use_atime ? 1 : 0;
}

int file_ca_setup(sv_t *sv, const statattr *st, unixattr *ua)
{
    // Clearing comes first because the code below ORs bits into ua_type and sets an extension for
    // some types only. A pointer left here by an earlier use is overwritten, not freed.
    std::memset(static_cast<void *>(ua), 0, sizeof *ua);
    const svstate_t *state = sv ? sv->sv_state : nullptr;
    asm_t *a = sv_asm(sv);
    const bool asdf = state && state->sv_asdf;
    qvruattr &u = ua->ua;
    if (asdf)
        u.ua_type |= UA_ASDF;
    u.ua_type |= UA_UTF8NAME;
    u.ua_mode = st->st_mode;
    u.ua_nlink = st->st_nlink;
    u.ua_uid = st->st_uid;
    u.ua_gid = st->st_gid;
    // This keeps the low 32 bits: 5368709120 bytes gives 1073741824. The regular-file branch
    // replaces the value when it stores a 64-bit size extension.
    u.ua_size = static_cast<uint32_t>(st->qj_size);
    u.ua_rdev = st->st_rdev;
    u.ua_blocks = static_cast<uint64_t>(st->qj_blocks);
    u.ua_fsid = st->st_dev;
    u.ua_mtime = asm_record_time(a->Name, "modification", st->st_mtime);
    u.ua_ctime = asm_record_time(a->Name, "change", st->st_ctime);
    u.ua_atime = asm_has_reset_atime(sv) ? asm_record_time(a->Name, "access", st->st_atime) : 0;
    u.ua_fileid = asm_fileid(st->qj_ino);
    if (state)
        for (int i = 0; i < state->sv_nwrappers; ++i)
            if (state->sv_wrappers[i] == &Aes_wrapper)
                u.ua_type |= UA_ENCRYPTED;
    const mode_t m = st->st_mode;
    if (S_ISFIFO(m)) {
        u.ua_type |= 8;
    } else if (S_ISCHR(m)) {
        u.ua_type |= 4;
    } else if (S_ISBLK(m)) {
        u.ua_type |= 3;
    } else if (S_ISSOCK(m)) {
        u.ua_type |= 6;
    } else if (S_ISDIR(m)) {
        u.ua_type |= 2;
        ua->ext.exttype = EXT_NDIR;
        if (sv) {
            // Ownership of the list moves to the attributes. Head and tail are both reset, or the
            // next createdirentry would append to an entry the context no longer owns.
            ua->ext.ea.ndir = static_cast<ndirentry *>(sv->sv_dirlist);
            sv->sv_dirlist = nullptr;
            sv->sv_dirtail = &sv->sv_dirlist;
        }
    } else if (S_ISREG(m)) {
        u.ua_type |= 1;
        const uint64_t size = static_cast<uint64_t>(st->qj_size);
        // A size of exactly 0xFFFFFFFF also takes the extension, because ua_size holds that value
        // as the marker for it; 0xFFFFFFFE still fits the plain field.
        if (size >= 0xFFFFFFFFull && asdf && !a->magic1) {
            ua->ext.exttype = EXT_SIZE64;
            ua->ext.ea.size64 = size;
            u.ua_size = 0xFFFFFFFFull;
            DPRINTF(5, "ua_extattr.type      = ET_SIZE64.\n");
            DPRINTF(5, "ua_extattr.ea_size64 = %llu\n", static_cast<unsigned long long>(size));
        }
    } else if (S_ISLNK(m)) {
        u.ua_atime = 0;
        u.ua_type |= 5;
        ua->ext.exttype = EXT_SYMLINK;
        char *target = static_cast<char *>(std::calloc(1, ASM_HOME_MAX));
        if (!target) {
            asm_post(87481, 15000 + ENOMEM, false,
                     "Unable to allocate memory for saving symbolic link information for path "
                     "'%s': %s\n",
                     ARGDESC_STRING, a->Name, ARGDESC_ERRSTR, std::strerror(ENOMEM));
            return WARNING;
        }
        ua->ext.ea.path = target;
        if (a->Bflg) {
            uint64_t n = static_cast<uint64_t>(st->qj_size);
            if (n > ASM_HOME_MAX - 1)
                n = ASM_HOME_MAX - 1;
            // The buffer came zeroed and n is at most ASM_HOME_MAX - 1, so the blanks stay
            // terminated. The link itself is not read in this mode.
            std::memset(target, ' ', n);
        } else {
            const long n = asm_long_readlink(a->Name, target, ASM_HOME_MAX);
            // A count equal to the buffer size leaves no byte for the terminator, so it is
            // reported as too long.
            if (n < 0 || n >= ASM_HOME_MAX) {
                const int err = n < 0 ? errno : ENAMETOOLONG;
                target[0] = '\0';
                asm_post(87482, 12022, false,
                         "Unable to read symbolic link information for path '%s': %s\n",
                         ARGDESC_STRING, a->Name, ARGDESC_ERRSTR, std::strerror(err));
                return WARNING;
            }
            target[n] = '\0';
        }
        if (Vflag > 1)
            asm_post(75164, 1000, false, "%s is a symbolic link to %s\n", ARGDESC_STRING, a->Name,
                     ARGDESC_STRING, target);
        return OK;
    } else {
        if (Vflag > 1) {
            char octal[24];
            std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(m & S_IFMT));
            asm_post(75161, 1000, false, "Skipping backup of unknown file type 0%s for %s\n",
                     ARGDESC_STRING, octal, ARGDESC_STRING, a->Name);
        }
        return SKIP;
    }
    return OK;
}

int file_ca_setup_uca(sv_t *sv, const statattr *st, uca *attrs)
{
    return file_ca_setup(sv, st, &attrs->u.ux);
}

int ca_setup(sv_t *sv, const statattr *st, uca *attrs)
{
    if (!ca_setup_func)
        file_init();
    return reinterpret_cast<ca_setup_fn>(ca_setup_func)(sv, st, attrs);
}
