// Synthesized client attributes of connecting directories.
#include "backup/save/conndirs/conndir_attrs.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backup/save/conndirs/ndmp_conndirs.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_dirlist.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/unixattr.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// Fills client attributes for directories that are not read from disk, either by copying prepared
// ones or by building a record that stands for a plain directory. Both ways end by moving the
// walk's entry list into the attributes, after which the walk context is empty and ready for the
// next directory. UNIX attributes are translated from the record field by field, with the file
// type deciding which extension is used.
constexpr uint64_t TYPE_FLAG = 0x80000000u;
constexpr uint64_t SIZE_IN_EXTENSION = 0xffffffffu;
constexpr uint64_t BIG_FILE = 4294967296u;

// A record that cannot hold a list (not a directory) drops it.
void take_list(sv_t *sv, uca *out)
{
    void *list = sv->sv_dirlist;
    uca_set_direntry(out, list);
    // Read back to learn whether out kept the list; if it did not, nobody else would free it.
    if (list && uca_direntry(out) != list)
        freedirlist(static_cast<ndirentry *>(list));
    sv->sv_dirlist = nullptr;
    sv->sv_dirtail = &sv->sv_dirlist;
}

}  // namespace

int ndmp_ca_ux_setup(sv_t *sv, const fh_record *r, uca *out)
{
    uca_set_catype(out, UCA_UNIX);
    out->u.ux = unixattr{};
    qvruattr &ua = out->u.ux.ua;
    extattr &ext = out->u.ux.ext;
    ua.ua_mode = r->mode;
    ua.ua_type = TYPE_FLAG;
    uca_set_utf8mbt(out, 1);
    ua.ua_nlink = r->links;
    ua.ua_uid = r->owner;
    ua.ua_gid = r->group;
    // The record's first time is the modification time, its second the access time and its third
    // the change time.
    ua.ua_atime = static_cast<int64_t>(r->second_time);
    ua.ua_mtime = static_cast<int64_t>(r->first_time);
    ua.ua_ctime = static_cast<int64_t>(r->third_time);
    ua.ua_size = r->size & 0xffffffffu;
    ua.ua_blocks = 512;
    ua.ua_fileid = r->source_node ? r->source_node : r->node;
    DPRINTF(3, "ndmp_ca_ux_setup fileid (%ld), orig_unode(%ld), inode(%ld)\n",
            static_cast<long>(ua.ua_fileid), static_cast<long>(r->source_node),
            static_cast<long>(r->node));
    switch (r->mode & S_IFMT) {
    case S_IFREG:
        ua.ua_type |= 1;
        // A regular file of 5368709120 bytes has the low half 1073741824, which would mislead; the
        // marker goes into ua_size and the full size into the extension.
        if (r->size >= BIG_FILE) {
            ua.ua_size = SIZE_IN_EXTENSION;
            ext.exttype = 6;
            ext.ea.size64 = r->size;
        }
        break;
    case S_IFDIR:
        ua.ua_type |= 2;
        // Type and extension are set before take_list, because only a directory record can hold
        // the list.
        ext.exttype = 4;
        take_list(sv, out);
        break;
    case S_IFBLK:
        ua.ua_type |= 3;
        break;
    case S_IFCHR:
        ua.ua_type |= 4;
        break;
    case S_IFLNK:
        ua.ua_type |= 5;
        ext.exttype = 2;
        ext.ea.path = strdup("...");
        break;
    case S_IFSOCK:
        ua.ua_type |= 6;
        break;
    case S_IFIFO:
        ua.ua_type |= 8;
        break;
    default: {
        if (Vflag > 1) {
            char bits[16];
            snprintf(bits, sizeof bits, "%o", static_cast<unsigned>(r->mode & S_IFMT));
            msg_print(75161, 12022, MSG_STDERR, "Skipping backup of unknown file type 0%o for %s\n",
                      ARGDESC_INT, bits, ARGDESC_STRING, sv->sv_name ? sv->sv_name : "");
        }
        // The file is not going to be saved, so its name must not stay in the directory's list.
        if (sv->sv_fname)
            removedirentry(sv, sv->sv_fname);
        return WARNING;
    }
    }
    return OK;
}

int conndir_ca_setup(sv_t *sv, const uca *prepared, uca *out)
{
    if (prepared) {
        // A flat copy that shares the owned pointers of prepared; the caller may then free only
        // the shell of prepared.
        memcpy(out, prepared, uca_sizeof());
        take_list(sv, out);
        return OK;
    }
    // Fields not set below stay zero, so the directory belongs to owner 0 and group 0 and has size
    // 0.
    fh_record r{};
    r.ns_kind = static_cast<int>(get_client_namespace());
    // Restored as it is: not a directory everybody may write into.
    r.mode = 040755;
    const uint64_t now = static_cast<uint64_t>(qj_time(nullptr));
    r.first_time = r.second_time = r.third_time = now;
    return ndmp_ca_setup(sv, &r, out);
}
