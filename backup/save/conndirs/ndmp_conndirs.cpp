// Directory and entry records made from file-history records.
#include "backup/save/conndirs/ndmp_conndirs.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "backup/save/conndirs/alias_conndirs.h"
#include "backup/save/conndirs/conndir_attrs.h"
#include "backup/save/conndirs/conndir_list.h"
#include "backup/save/prior/srlookup.h"
#include "qvr/lib/asm/walk/asm_cattr.h"
#include "qvr/lib/asm/walk/asm_dirlist.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_savefile.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/sessions/save/index_session.h"

namespace {

constexpr uint32_t NT_DIRECTORY = 0x10;
constexpr uint32_t NT_OWN_FLAGS = 0x20440000u;
constexpr uint32_t NT_ROOT_FLAG = 0x10000000u;

// Gives ndmp_ca_setup the signature the walk's hook expects. The status pointer is really an
// fh_record, so while this hook is installed no caller may pass a true statattr.
int adapter(sv_t *sv, const statattr *record, uca *out)
{
    return ndmp_ca_setup(sv, reinterpret_cast<const fh_record *>(record), out);
}

// Detaches the list without freeing it, so the entries must already be freed or handed to another
// owner. The tail has to point back at the head, or the next append would write through an entry
// that sv no longer owns.
void forget_list(sv_t *sv)
{
    sv->sv_dirlist = nullptr;
    sv->sv_dirtail = &sv->sv_dirlist;
}

}  // namespace

int ndmp_ca_nt_setup(sv_t *sv, const fh_record *r, uca *out)
{
    out->u.nt = _ntattr{};
    uca_set_catype(out, UCA_NT);
    const bool dir = (r->mode & S_IFMT) == S_IFDIR;
    // Only here are the record's own attribute bits taken; for other kinds ntattr starts at zero
    // and gets at most the directory bit.
    if (r->ns_kind == 2)
        out->u.nt.ntattr = static_cast<uint32_t>(r->win_attrs);
    // A directory not marked as one would be restored as a file.
    if (dir)
        out->u.nt.ntattr |= NT_DIRECTORY;
    uint32_t own = uca_qjattr(out) | NT_OWN_FLAGS;
    if (sv->sv_name && strcmp(sv->sv_name, "/") == 0)
        own |= NT_ROOT_FLAG;
    uca_set_qjattr(out, own);
    // The record's times do not come in the order of the fields here: the first is the
    // modification time, the second the access time and the third the change time.
    out->u.nt.nt_mtime = static_cast<int64_t>(r->first_time);
    out->u.nt.nt_ctime = static_cast<int64_t>(r->third_time);
    out->u.nt.nt_atime = static_cast<int64_t>(r->second_time);
    out->u.nt.nt_size = r->size;
    out->u.nt.nt_nlink = 1;
    if (dir) {
        out->u.nt.nt_ext.ntexttype = NTEXT_DIRS;
        // The entry list moves to out, and sv must forget it at once, or both would own the same
        // entries. For anything but a directory sv's list is left alone.
        uca_set_direntry(out, sv->sv_dirlist);
        forget_list(sv);
    } else {
        out->u.nt.nt_ext.ntexttype = NTEXT_NONE;
    }
    return OK;
}

int ndmp_ca_setup(sv_t *sv, const fh_record *r, uca *out)
{
    return qvr_dirsep() == '\\' ? ndmp_ca_nt_setup(sv, r, out) : ndmp_ca_ux_setup(sv, r, out);
}

// The hook is global and stays until something stores another one, so code that needs it only for
// a while has to keep and restore the old value, as save_conndir_from_index does.
void use_ndmp_ca_setup()
{
    file_init();
    ca_setup_func = reinterpret_cast<void *>(&adapter);
}

int save_entry_no_data(sv_t *sv, uca *attrs)
{
    if (!sv || !sv->sv_sess || !attrs)
        return ERROR;
    char attrbuf[SAVE_ATTRBUF_LEN];
    fhandle_t f;
    // No file is behind this handle, hence the descriptor -1. Its attribute buffer is on the
    // stack, so the handle must not be used after this call.
    fhandle_init(&f, -1);
    f.attrbuf = attrbuf;
    f.attrbuflen = SAVE_ATTRBUF_LEN;
    if (output_saverec(sv, attrs, &f) != OK)
        return ERROR;
    // The end of the save file takes its format flag and checksum from the handle as
    // output_saverec left them, so the record has to be written first.
    return savefile_fini(&sv->sv_sess->sv_xdr, f.asdf ? TRUE : FALSE, f.checksum) ? OK : ERROR;
}

int save_conndir_from_index(sv_t *sv)
{
    // Kept because use_conndir_ca_setup replaces the global hook; it is put back at the end on
    // every path, failures included.
    void *const kept_setup = ca_setup_func;
    srlookup *r = getsrbyname_expanded(sv);
    if (r && merge_index_entries(sv, r->ca))
        qvrdmpix_set_tape_position(0, 0);
    statattr *st = conndir_dir_status();
    uca *attrs = st ? uca_alloc() : nullptr;
    // Stays ERROR when the status or the attributes cannot be allocated, so those cases run
    // through the same clean-up as a finished save.
    int result = ERROR;
    if (attrs) {
        use_conndir_ca_setup();
        // Without an index record the set-up gets null in its place and builds the directory's
        // attributes without one.
        result = ca_setup(sv, reinterpret_cast<const statattr *>(r ? r->ca : nullptr), attrs);
        if (result == OK) {
            const svstate_t *state = sv->sv_state;
            // A save function set in sv's state takes precedence; default_save is used when there
            // is no state or it names none.
            sv_save_fn save = state && state->sv_savefunc ? state->sv_savefunc : default_save;
            result = save(sv, attrs, st);
        }
        // The copy shares the index record's owned parts but the list,
        // which freesr frees with the record.
        if (r) {
            // Only the list and the outer structure are released here. uca_free would also free
            // the parts shared with the record, and freesr below would then free them a second
            // time.
            freedirlist(static_cast<ndirentry *>(uca_direntry(attrs)));
            uca_set_direntry(attrs, nullptr);
            free(attrs);
        } else {
            // With no index record nothing is shared, so the attributes are freed whole.
            uca_free(attrs);
        }
    }
    // Frees whatever entries are still on sv, for instance when the set-up never ran, and resets
    // head and tail so that sv can collect a new list.
    freedirlist(static_cast<ndirentry *>(sv->sv_dirlist));
    forget_list(sv);
    statattr_free(st);
    freesr(r);
    ca_setup_func = kept_setup;
    return result;
}
