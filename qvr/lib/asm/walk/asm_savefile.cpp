// Saving one entry: client attributes, save-file header and record, data, and the estimate.
#include "qvr/lib/asm/walk/asm_savefile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_cattr.h"
#include "qvr/lib/asm/walk/asm_dirlist.h"
#include "qvr/lib/asm/walk/asm_fmodule.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_metadata.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/asm/walk/mbs.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asdf_save.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/unixattr.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr_mem.h"

// Saves or estimates one entry of the walk. save_file lists the name, refuses a path that is too
// long, builds the client attributes and hands them to the count or save function of the save
// state, or to the defaults here. default_save opens the handle, lets output_saverec write the
// header and record, then sends metadata and data to the same session stream. The handle's status
// collects the worst result along the way and decides whether the next step runs. default_count
// writes nothing and adds to the totals in the walk's context instead.
const char *Save_file_prefix = nullptr;

namespace {

// Compared with the distance from the start of Name to sv_ep. A length of 12286 still passes;
// 12287 is refused and reported as 12288, because the message adds one.
constexpr long PATH_LIMIT = 12286;
// Longest byte string in the old data form. default_count must use the same value, or its estimate
// of the per-string overhead drifts from what non_asdf_save_data writes.
constexpr uint32_t CHUNK = 8192;
// Larger files are slow enough that their listing line goes out alone.
constexpr int64_t HELD_LINE_MAX_SIZE = 1 << 20;

const char *shown(const char *n)
{
    return n && *n ? n : "./";
}

// A context without a session counts as not stopping, so a failure then stays a WARNING.
bool stop_on_error(const sv_t *sv)
{
    return sv->sv_sess && sv->sv_sess->sv_stop_on_error;
}

// The status can only rise: walk_result is ordered by severity, so a WARNING (4) that follows an
// ERROR (5) leaves the ERROR in place.
void raise_status(fhandle_t *f, int r)
{
    if (f->status < r)
        f->status = r;
}

// Entries that default_save sends without file data: the header, and for a plain symbolic link its
// metadata, is the whole of what goes out.
bool is_special(uca *o)
{
    return uca_is_dircont(o) || uca_is_xdev_fileno(o) || uca_is_symlink(o) || uca_is_hardlink(o);
}

}  // namespace

// Prefix "pre" and name "a/b" give "pre\a\b". A prefix that already ends in a backslash gets no
// second one, and a null or empty prefix adds none. Slashes inside the prefix stay as they are.
// The two extra bytes hold the separator and the terminator; the caller frees the string.
char *save_file_prefixed_name(const char *prefix, const char *name)
{
    const size_t pl = prefix ? std::strlen(prefix) : 0, nl = std::strlen(name);
    char *out = static_cast<char *>(std::malloc(pl + nl + 2));
    if (!out)
        return nullptr;
    std::memcpy(out, prefix ? prefix : "", pl);
    size_t at = pl;
    if (pl && prefix[pl - 1] != '\\')
        out[at++] = '\\';
    for (size_t i = 0; i < nl; ++i)
        out[at++] = name[i] == '/' ? '\\' : name[i];
    out[at] = '\0';
    return out;
}

// A directory goes through savedir first, and its header follows only if that succeeded. The
// attributes are then encoded into the handle's buffer, the file ID is placed behind them, and one
// xdr_sfhead call sends both with the name to the session stream.
int output_saverec(sv_t *sv, uca *attrs, fhandle_t *f)
{
    asm_t *a = sv_asm(sv);
    if (a->Bflg)
        ++sv->sv_nrecords;
    if (uca_is_dir(attrs) && !uca_is_dircont(attrs)) {
        const int r = savedir(sv, attrs, f);
        if (r != OK) {
            raise_status(f, r);
            return r;
        }
    }
    // Stands for every failure before the header reaches the stream: attributes that do not encode
    // or are too large, or a file ID that fails. Only a failed xdr_sfhead turns it into ERROR.
    int result = WARNING;
    const char *name = sv->sv_name;
    XDR mem{};
    // The buffer default_save supplies has 9216 bytes while the attributes may take 8192, so at
    // least 1024 remain for the file ID behind them.
    __qjmo_xdrmem_create(&mem, f->attrbuf, static_cast<int>(f->attrbuflen), XDR_ENCODE);
    const svstate_t *state = sv->sv_state;
    const bool sv_asdf = state && state->sv_asdf;
    if (!xdr_qvrattr(&mem, attrs)) {
        asm_post(74263, 25001, false, "Failed to XDR encode file attributes for %s\n",
                 ARGDESC_STRING, shown(name));
    } else if (XDR_GETPOS(&mem) > SAVE_ATTR_MAX) {
        asm_post(74264, 55000, false,
                 "Attributes for %s (%u bytes) exceeded the size limit of %u bytes\n",
                 ARGDESC_STRING, shown(name), ARGDESC_UINT,
                 asm_num(static_cast<long long>(XDR_GETPOS(&mem))), ARGDESC_UINT,
                 asm_num(SAVE_ATTR_MAX));
    } else {
        // The position after encoding is both the length of the attributes and the offset at which
        // the file ID will start, so it must be read before anything else is encoded.
        const uint32_t attrlen = XDR_GETPOS(&mem);
        sfhead h{};
        const uint32_t kind = uca_catype(attrs);
        const uint64_t tw = uca_type(attrs);
        uint64_t catype;
        // Stays 0 for a UNIX entry whose type is below 256, and for any entry when magic1 is set
        // or the state has no sv_asdf. Otherwise it becomes 1. The value picks sf_magic below, and
        // default_save copies it into bucketless.
        f->asdf = 0;
        if (kind == UCA_UNIX && tw < 256)
            catype = 0x05281983u;
        else if (a->magic1 || !sv_asdf)
            catype = kind == UCA_NT ? 0x11168807u : 0x03051892u;
        else {
            f->asdf = 1;
            const int32_t et = uca_exttype(attrs);
            if (kind == UCA_NT) {
                catype = 0x11168807u;
            } else if (et == EXT_SIZE64 || et == EXT_PATHVAL || et == EXT_BIGFILE) {
                catype = UNIXATTR_LEN64;
                DPRINTF(5, "sr_catype = \"UNIXATTR_LEN64\"\n");
            } else {
                catype = 0x92051804u;
            }
        }
        h.sf_magic = f->asdf ? SF_MAGIC3 : SF_MAGIC4;
        // With aliases in use the record carries the alias, while the messages of this method keep
        // naming the entry by sv_name.
        const char *rec = useAlias() ? swapAliasInfo(name) : name;
        h.sf_saverec.sr_filename = const_cast<char *>(rec && *rec ? rec : "./");
        h.sf_saverec.sr_ar = state && state->sv_omit_ar ? nullptr
                             : sv->sv_sess              ? sv->sv_sess->sv_ar
                                                        : nullptr;
        h.sf_saverec.sr_catype = catype;
        h.sf_saverec.sr_cattr.clientattr_len = attrlen;
        // The record points into the handle's buffer and copies nothing, so the buffer must stay
        // unchanged until xdr_sfhead has run.
        h.sf_saverec.sr_cattr.clientattr_val = f->attrbuf;
        DPRINTF(8, "output_saverec(): file: %s\n", shown(name));
        bool fid_ok = true;
        if (kind == UCA_UNIX && !uca_is_hardlink(attrs) && !uca_is_dircont(attrs)) {
            // Both numbers are cut to 32 bits here, so any higher bits do not reach the record.
            nunixfileid id{static_cast<uint32_t>(uca_fsid(attrs)),
                           static_cast<uint32_t>(uca_fileid(attrs))};
            if (xdr_nunixfileid(&mem, &id)) {
                // The length is what the encoder added behind the attributes: if they end at 120
                // and the ID at 128, the ID is 8 bytes long and starts at attrbuf + 120.
                h.sf_saverec.sr_fid.fileid_len = XDR_GETPOS(&mem) - attrlen;
                h.sf_saverec.sr_fid.fileid_val = f->attrbuf + attrlen;
                if (Vflag > 2)
                    asm_post(87347, 1000, false, "%s: file ID is <%lx, %ld>.\n", ARGDESC_STRING,
                             shown(name), ARGDESC_LONG, asm_num(id.nfi_a), ARGDESC_LONG,
                             asm_num(id.nfi_b));
            } else {
                asm_post(87345, 25012, false, "Output of file ID for '%s' failed.\n",
                         ARGDESC_STRING, shown(name));
                fid_ok = false;
            }
        } else if (kind == UCA_UNIX && Vflag > 2) {
            asm_post(87346, 1000, false, "%s: no file ID.\n", ARGDESC_STRING, shown(name));
        }
        // The save file ends with the checksum of this record, so that a
        // recover finds a changed name, owner or link target.
        uint32_t sum = 0;
        // When no sum can be made the header still goes out, with sf_chksumtype left at its zeroed
        // value and the handle's checksum untouched.
        if (fid_ok && savefile_record_sum(&h.sf_saverec, &sum)) {
            h.sf_chksumtype = SF_CHKSUM_RECORD;
            f->checksum = sum;
        }
        if (fid_ok)
            result = xdr_sfhead(&sv->sv_sess->sv_xdr, &h) ? OK : ERROR;
    }
    XDR_DESTROY(&mem);
    if (result != OK) {
        // With stop-on-error the handle gets ERROR although the return value stays WARNING, so a
        // caller that needs the final verdict must read the status, as default_save does.
        raise_status(f, result == WARNING && stop_on_error(sv) ? ERROR : result);
        if (f->fd >= 0) {
            // default_save returns at once after a failure and does not reach
            // asm_fini_save_handle, so the file is closed here; -1 keeps a later check from
            // closing it twice.
            asm_close(f->fd);
            f->fd = -1;
        }
    }
    return result;
}

// Sends the data as pairs of a TRUE and a byte string of at most 8192 bytes. A read of 20000 bytes
// goes out as strings of 8192, 8192 and 3616. No closing FALSE is written here; default_save calls
// asm_fini_save_handle afterwards.
void non_asdf_save_data(sv_t *sv, uca *attrs, fhandle_t *f)
{
    (void)attrs;
    uint64_t usable = 0;
    unsigned char *buf = get_read_buf(f, &usable, 0);
    if (!buf) {
        raise_status(f, ERROR);
        return;
    }
    const sv_read_fn reader = sv->sv_state ? sv->sv_state->sv_readfunc : nullptr;
    const bool regular = S_ISREG(f->st.st_mode);
    XDR *x = &sv->sv_sess->sv_xdr;
    for (;;) {
        const long got = reader ? reader(f, buf, static_cast<long>(usable))
                                : asm_read(f, buf, static_cast<size_t>(usable));
        if (got < 1) {
            if (got < 0) {
                // Copied at once, because the calls that build and post the message may change
                // errno.
                const int err = errno;
                asm_indicate(127945, 50, "read failed on %s: %s\n", ARGDESC_STRING,
                             shown(sv->sv_name), ARGDESC_ERRSTR, std::strerror(err));
                raise_status(f, stop_on_error(sv) ? ERROR : WARNING);
            }
            return;
        }
        f->offset += static_cast<uint64_t>(got);
        for (long at = 0; at < got;) {
            uint32_t n = static_cast<uint32_t>(got - at > CHUNK ? CHUNK : got - at);
            bool_t more = TRUE;
            char *p = reinterpret_cast<char *>(buf + at);
            if (!__qjmo_xdr_bool(x, &more) || !__qjmo_xdr_bytes(x, &p, &n, CHUNK)) {
                asm_post(87337, 25001, false,
                         "XDR translation for byte string failed for %s data.\n", ARGDESC_STRING,
                         shown(sv->sv_name));
                raise_status(f, ERROR);
                asm_indicate(127945, 50, "read failed on %s: %s\n", ARGDESC_STRING,
                             shown(sv->sv_name), ARGDESC_ERRSTR, std::strerror(EIO));
                return;
            }
            at += n;
        }
        // A short read from a regular file means its end and saves one more read. Pipes and
        // devices may return less than asked with more to come, so for them the loop runs until a
        // read gives 0.
        if (static_cast<uint64_t>(got) < usable && regular)
            return;
    }
}

// The order matters: metadata is prepared before the header so that a failure there still stops
// the entry with nothing written, and output_saverec must run before the metadata and data because
// it decides f.asdf.
int default_save(sv_t *sv, void *cattr, statattr *st)
{
    auto *attrs = static_cast<uca *>(cattr);
    const bool special = is_special(attrs);
    const svstate_t *state = sv->sv_state;
    // Lives on this stack frame and is lent to the handle, so nothing may use the handle's
    // attribute buffer after the return.
    char attrbuf[SAVE_ATTRBUF_LEN];
    fhandle_t f;
    asm_init_save_handle(sv, attrs, st, 0, &f);
    f.attrbuf = attrbuf;
    f.attrbuflen = SAVE_ATTRBUF_LEN;
    // A symbolic link has no data, but its own extended attributes (read
    // without following it; its ACLs are none) go with it.
    const bool link = uca_is_symlink(attrs) && !uca_is_hardlink(attrs) && !uca_is_dircont(attrs);
    const bool metadata = state && state->sv_asdf && (!special || link);
    if (metadata && f.status == OK)
        asm_md_prepare(sv, attrs, &f);
    if (f.status != OK) {
        if (f.fd >= 0) {
            asm_close(f.fd);
            f.fd = -1;
        }
        DPRINTF(8, "f.retcode=%d; Not calling output_saverec\n", f.status);
        return f.status;
    }
    if (output_saverec(sv, attrs, &f) != OK)
        return f.status;
    f.bucketless = f.asdf;
    if (metadata)
        asm_md_save(sv, attrs, &f);
    // A status raised while the metadata was written skips the data as well.
    if (f.status == OK && !special) {
        // A module's own data function comes first and is called even when no file is open; the
        // two built-in writers need a descriptor.
        if (state && state->sv_savedatafunc) {
            state->sv_savedatafunc(sv, attrs, &f);
        } else if (f.fd >= 0) {
            if (state && state->sv_asdf) {
                // The module below points into this copy, so it has to stay in scope until
                // asdf_save_data returns. Copying also leaves the next links of the shared
                // wrappers alone.
                sv_chain_copy chain(state);
                asm_t *inst = get_asm_t_varp();
                inst->xdrs = &sv->sv_sess->sv_xdr;
                asm_module_t module{chain.head, nullptr, static_cast<int>(state->sv_holey)};
                // sv_holey is a counter that apply_savestate may raise above 1, so it is reduced
                // to 0 or 1 here.
                f.holey = state->sv_holey ? 1 : 0;
                asm_entry_t e{sv->sv_name, inst, &module};
                asdf_save_data(&e, attrs, &f);
            } else {
                non_asdf_save_data(sv, attrs, &f);
            }
        }
    }
    asm_fini_save_handle(sv, attrs, &f);
    return f.status;
}

// Works from the stat data alone and opens no file: the handles made here have descriptor -1.
// Missing attributes or stat data add nothing and still return OK. An entry that is not a regular
// file adds just a record and its trailer bytes.
int default_count(sv_t *sv, void *cattr, statattr *st)
{
    auto *attrs = static_cast<uca *>(cattr);
    if (!attrs || !st)
        return OK;
    const svstate_t *state = sv->sv_state;
    const bool asdf = state && state->sv_asdf && !sv_asm(sv)->magic1;
    ++sv->sv_nrecords;
    sv->sv_trailer_bytes += asdf ? 12 : 8;
    if (!uca_is_reg(attrs))
        return OK;
    if (asdf && !is_special(attrs)) {
        fhandle_t f;
        fhandle_init(&f, -1);
        asm_md_count(sv, attrs, &f);
    }
    // With holes in force a sparse file counts by its allocated blocks, not by its length.
    uint64_t size = state && state->sv_holey ? dbtob64(static_cast<uint64_t>(st->qj_blocks))
                                             : static_cast<uint64_t>(st->qj_size);
    if (asdf) {
        sv_chain_copy chain(state);
        asm_module_t module{chain.head, nullptr, static_cast<int>(state->sv_holey)};
        asm_entry_t e{sv->sv_name, get_asm_t_varp(), &module};
        fhandle_t f;
        fhandle_init(&f, -1);
        const uint64_t rs = get_qvr_t_varp()->read_size ? get_qvr_t_varp()->read_size : 65536;
        sv->sv_data_bytes += asdf_count(&e, size, rs, 12, &f);
        if (state->sv_extra_section)
            sv->sv_data_bytes += asdf_count(&e, 0, CHUNK, 8, &f);
    } else {
        // XDR pads to 4 bytes, and each string costs 4 bytes for the flag and 4 for the length. A
        // size of 10001 becomes 10004, needs two strings and adds 10020; a size of 0 adds nothing.
        const uint64_t b = (size + 3) & ~uint64_t(3);
        sv->sv_data_bytes += b + 8 * ((b + CHUNK - 1) / CHUNK);
    }
    return OK;
}

// sv_name may point to a temporary prefixed string for the length of this call. It is put back and
// the string freed at the very end, so new code must not return in between.
int save_file(sv_t *sv, statattr *st)
{
    asm_t *a = sv_asm(sv);
    char *const saved_name = sv->sv_name;
    char *prefixed = nullptr;
    if (Save_file_prefix && saved_name) {
        prefixed = save_file_prefixed_name(Save_file_prefix, saved_name);
        if (prefixed)
            sv->sv_name = prefixed;
    }
    const svstate_t *state = sv->sv_state;
    const asmrec *ar = sv->sv_sess ? sv->sv_sess->sv_ar : nullptr;
    const char *mod = ar && ar->ar_info ? ar->ar_info->id_str : "uasm";
    const char *alias = swapAliasInfo(sv->sv_name);
    const char *path = shown(alias && *alias ? alias : sv->sv_name);
    // The name as the listings show it: a control character in it cannot
    // end the line or write one of its own.
    const char *line = qj_printable(path);
    // The long form needs Vflag above 1, or Debug with Vflag at 1; Debug alone lists nothing. A
    // wrapper named like the module is skipped, so the pair is not shown twice.
    if ((Vflag > 1 || Debug > 0) && Vflag > 0) {
        asm_post(0, 1000, false, "%s -s %s\n", ARGDESC_STRING, mod, ARGDESC_STRING, line);
        for (int i = 0; state && i < state->sv_nwrappers; ++i)
            if (state->sv_wrappers[i]->name && std::strcmp(state->sv_wrappers[i]->name, mod) != 0)
                asm_post(0, 1000, false, "[%s -s %s]\n", ARGDESC_STRING,
                         state->sv_wrappers[i]->name, ARGDESC_STRING, line);
    } else if (Vflag > 0) {
        // A large file's line shows at once, before its data takes a while.
        if (st && S_ISREG(st->st_mode) && st->qj_size > HELD_LINE_MAX_SIZE)
            asm_post(0, 1000, false, "%s\n", ARGDESC_STRING, line);
        else
            asm_list(line);
    }
    int result = OK;
    // sv_ep must point into a->Name for this difference to mean anything. A save prefix changes
    // sv_name alone and does not count towards the length.
    const long len = sv->sv_ep - a->Name;
    if (a->CCflag || a->Nflg || len > PATH_LIMIT) {
        if (len > PATH_LIMIT) {
            asm_post(87336, 12022, false,
                     "Path length of %ld is longer than the maximum [%d] allowed, file not "
                     "saved:\n%s\n",
                     ARGDESC_LONG, asm_num(len + 1), ARGDESC_INT, asm_num(ASM_HOME_MAX),
                     ARGDESC_STRING, a->Name);
            result = stop_on_error(sv) ? ERROR : WARNING;
        }
        if (!st) {
            DPRINTF(1, "save_file() sbp is NULL, skipping: %s\n", path);
            result = ERROR;
        } else {
            if (a->CCflag && len <= PATH_LIMIT) {
                // A Scout announces the entry instead of saving it.
                int32_t kind = MBS_FNAME;
                // The mark is used up by the entry announced here and takes precedence over the
                // linked-name kind.
                if (a->hiddenmark) {
                    kind = MBS_MOUNTPOINT;
                    a->hiddenmark = 0;
                } else if (!S_ISDIR(st->st_mode) && st->st_nlink >= 2) {
                    kind = MBS_LINKED_FNAME;
                }
                // The inode goes along just for linked names, others send 0. Directories are kept
                // out of that kind because their link count is commonly 2 or more without any hard
                // link.
                const uint32_t ino = static_cast<uint32_t>(really_get_stino(st));
                if (!note_file_stdout(path, kind, kind == MBS_LINKED_FNAME ? ino : 0, nullptr)) {
                    DPRINTF(0, "save_file() Scout emit_another_name() SRS_ERROR ...\n");
                    result = ERROR;
                }
            }
            if (S_ISDIR(st->st_mode)) {
                // savedir does not run on this branch, so the collected entries are dropped here.
                // The tail must point back at the list head, or the next append would write into
                // freed memory.
                freedirlist(static_cast<ndirentry *>(sv->sv_dirlist));
                sv->sv_dirlist = nullptr;
                sv->sv_dirtail = &sv->sv_dirlist;
            }
        }
    } else if (!st) {
        asm_post(100832, 55000, false, "Insufficient information, file not saved: %s\n",
                 ARGDESC_STRING, a->Name);
        result = ERROR;
    } else {
        uca *attrs = uca_alloc();
        if (!attrs) {
            asm_post(75156, 15012, false,
                     "Unable to allocate client attribute, file not saved: %s\n", ARGDESC_STRING,
                     a->Name);
            result = ERROR;
        } else {
            uca_set_catype(attrs, UCA_UNIX);
            result = ca_setup(sv, st, attrs);
            // Done before the save or count function is called, since the default ones test the
            // attributes for the hard link mark.
            if (result == OK && !S_ISDIR(st->st_mode) && st->st_nlink > 1)
                hl_save(shown(sv->sv_name), st, attrs);
            if (result == OK) {
                // A function that apply_savestate put into the state replaces the default; without
                // a state, or with an empty slot, the default runs.
                if (a->Bflg) {
                    sv_count_fn count = state && state->sv_countfunc ? state->sv_countfunc
                                                                     : default_count;
                    result = count(sv, attrs, st);
                } else {
                    sv_save_fn save = state && state->sv_savefunc ? state->sv_savefunc
                                                                  : default_save;
                    result = save(sv, attrs, st);
                }
            }
            // The attributes end with this entry, so a count or save function must not keep the
            // pointer.
            uca_free(attrs);
        }
    }
    if (prefixed) {
        sv->sv_name = saved_name;
        std::free(prefixed);
    }
    return result;
}
