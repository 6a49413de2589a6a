// The walker callback of the save session, its walk points, and the size
// estimate.
#include "backup/save/walk/walker.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjexit.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "qvr/lib/asm/walk/asm_hlink.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_select.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/asm/walk/mbs.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "qvr/lib/sessions/session_attrs.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// The default wrappers; crc from QVR_CHECKSUM, read once a walk rather than
// once an item (an emitter resets them for each of its many items).
void set_wrappers(svstate_t *st, bool crc)
{
    for (auto &w : st->sv_wrappers)
        w = nullptr;
    st->sv_nwrappers = 0;
    if (!crc)
        return;
    st->sv_wrappers[0] = &PosixCRC_wrapper;
    st->sv_nwrappers = 1;
}

// An unknown word never gets this far (save_check_options refuses it).
bool checksum_wanted()
{
    return save_checksum_setting() != QJ_WORD_NO;
}

// The module part of the walk's save state, which each item's modules set.
void clear_module_state(svstate_t *st, bool crc)
{
    st->sv_queryfunc = nullptr;
    st->sv_countfunc = nullptr;
    st->sv_savefunc = nullptr;
    st->sv_savedatafunc = nullptr;
    st->sv_filterfunc = nullptr;
    st->sv_filterarg = 0;
    st->sv_readfunc = nullptr;
    set_wrappers(st, crc);
}

void apply_item_modules(sv_t *sv, const val *modules, bool crc)
{
    if (sv->sv_state)
        clear_module_state(sv->sv_state, crc);
    for (const val *m = modules; m; m = m->next) {
        for (const asmsfunc *f = Asmsfuncs; f; f = f->next) {
            if (f->name && strcmp(f->name, m->text) == 0) {
                apply_savestate(sv, f);
                break;
            }
        }
    }
}

// An emitter's next path from the director; absent at the end of the work.
char *next_item_path(save_flags_t *flags, sv_t *sv, uint32_t *mntpt, val **modules)
{
    mbs_item item{};
    *modules = nullptr;
    char *path = nullptr;
    if (getanother_emitteritem(&item, sv)) {
        switch (item.mbstype) {
        case MBS_FNAME:
        case MBS_LINKED_FNAME:
            if (item.u.file.name) {
                path = strdup(item.u.file.name);
                *modules = item.u.file.values;
                item.u.file.values = nullptr;
            }
            break;
        case MBS_MOUNTPOINT:
            if (item.u.file.name) {
                path = strdup(item.u.file.name);
                *mntpt = 1;
                const size_t n = strlen(path);
                if (n > 1 && path[n - 1] == qvr_dirsep())
                    path[n - 1] = '\0';
            }
            break;
        case MBS_CONNDIRS:
            flags->no_conndirs = flags->no_conndirs_saved;
            break;
        default:
            break;
        }
    }
    XDR x{};
    x.x_op = XDR_FREE;
    xdr_mbs_item(&x, &item);
    return path;
}

// The walk grew a point's array (an offset map's file joined it) and freed
// the old one: the point and the save list's group it copies keep the new
// one, so that the list never frees the old one again.
void keep_grown_paths(savelist *list, savelist *point, char **before, char **paths)
{
    int n = 0;
    while (paths[n])
        ++n;
    for (savelist *g = list; g; g = g->next)
        if (g->paths == before) {
            g->paths = paths;
            g->capacity = n + 1;
        }
    point->paths = paths;
    point->capacity = n + 1;
}

}  // namespace

qj_yesno_answer save_checksum_setting()
{
    const char *v = getenv("QVR_CHECKSUM");
    return v && *v ? qj_yesno(v) : QJ_WORD_YES;
}

void set_default_wrappers(svstate_t *st)
{
    set_wrappers(st, checksum_wanted());
}

// The walk keeps a non-zero since-time in its save state and never clears it
// there: a group saved in full after an incremental one would otherwise
// inherit the earlier time and skip its files.
void set_since(asm_t *a, sv_t *sv, int64_t since)
{
    a->When = since;
    if (sv->sv_state)
        sv->sv_state->sv_when = since;
}

namespace {

savelist *next_walk_point(savelist *current, savelist *scratch, int emitter, uint32_t *mntpt,
                          save_t *sp, bool crc)
{
    *mntpt = 0;
    if (!emitter) {
        savelist *next = current ? current->next : sp->list;
        if (!next)
            return nullptr;
        *scratch = *next;
        return scratch;
    }
    save_flags_t *flags = sp->flags;
    if (current) {
        note_emitter_done_stdout(sp->svp);
        free(scratch->paths[0]);
        scratch->paths[0] = nullptr;
    } else {
        scratch->paths = static_cast<char **>(calloc(2, sizeof(char *)));
        if (!scratch->paths)
            return nullptr;
        scratch->capacity = 2;
        flags->no_conndirs_saved = flags->no_conndirs;
        flags->no_conndirs = 1;
    }
    val *modules = nullptr;
    char *path = next_item_path(flags, sp->svp, mntpt, &modules);
    if (!path) {
        vallist_free(modules);
        free(scratch->paths);
        scratch->paths = nullptr;
        scratch->count = 0;
        return nullptr;
    }
    scratch->next = nullptr;
    scratch->since = sp->list ? sp->list->since : 0;
    scratch->count = 1;
    scratch->paths[0] = path;
    scratch->paths[1] = nullptr;
    apply_item_modules(sp->svp, modules, crc);
    vallist_free(modules);
    return scratch;
}

}  // namespace

savelist *get_next_walk_point(savelist *current, savelist *scratch, int emitter, uint32_t *mntpt,
                              save_t *sp)
{
    return next_walk_point(current, scratch, emitter, mntpt, sp, checksum_wanted());
}

int walker(XDR *xdrs)
{
    asm_t *a = get_asm_t_varp();
    save_t *sp = get_save_t_varp();
    if (!sp || !sp->svp || !sp->svp->sv_sess || !sp->flags)
        return 0;
    const int emitter = a->AAflag ? 1 : 0;
    DPRINTF(9, "walker(): ENTER\n");
    sv_t *sv = sp->svp;
    sv->sv_sess->sv_xdr = *xdrs;
    if (emitter) {
        qvr_sc_t &sc = get_qvr_t_varp()->sc;
        note_mbs_version(0, &sc.qvr_ssid, sc.sc_savetime);
    }
    int outcome = 1;
    if (Debug > 8)
        printproto();
    DPRINTF(9, "walker(): pre get_next_walk_point() loop\n");
    savelist scratch{};
    uint32_t *mntpt = getmntptflg();
    const bool crc = checksum_wanted();
    for (savelist *point = next_walk_point(nullptr, &scratch, emitter, mntpt, sp, crc);
         point && !Quit; point = next_walk_point(point, &scratch, emitter, mntpt, sp, crc)) {
        set_since(a, sv, point->since);
        DPRINTF(9, "walker(): calling asm_save() ...\n");
        char **const before = point->paths;
        char **paths = before;
        const int r = asm_save(sv, &paths);
        if (paths != before)
            keep_grown_paths(sp->list, point, before, paths);
        sp->flags->srs = r;
        if (r != NOMOD || (sv_cr_enabled(sv) && sv->sv_state && sv->sv_state->sv_cr_target))
            sp->all_nomod = 0;
        if (r == ERROR) {
            outcome = 0;
            break;
        }
    }
    if (emitter && scratch.paths) {
        // The walk stopped early: the item read last is still held.
        free(scratch.paths[0]);
        free(scratch.paths);
    }
    DPRINTF(9, "walker(): post get_next_walk_point() loop\n");
    destroy_freeda(sv);
    if (!a->Eflg) {
        bool_t more = FALSE;
        if (!__qjmo_xdr_bool(&sv->sv_sess->sv_xdr, &more) && outcome == 1) {
            msg_print(90008, 25001, MSG_STDERR,
                      "Unable to set the no more files flag for the save RPC on the Corvane "
                      "server.\n");
            outcome = 0;
        }
    }
    if (emitter) {
        if (a->hlinks) {
            int r = sp->flags->srs;
            asm_save_hlink_cleanup(sv, &r);
            sp->flags->srs = r;
            if (r == ERROR)
                outcome = 0;
        }
        a->AAflag = 0;
    }
    if (Quit) {
        outcome = 0;
        // A failure stops the walk too (it said why); only a signal is named so.
        if (quit_signal) {
            msg_print(74209, 52000, MSG_STDERR, "Quit signal received.\n");
            DPRINTF(1, "Quit signal received during file system processing.\n");
        }
    }
    *xdrs = sv->sv_sess->sv_xdr;
    DPRINTF(9, "walker(): EXIT\n");
    return outcome;
}

namespace {

void post_estimate(const ssinfo_t *ssinfo, const sv_t *svp, const save_flags_t *flags)
{
    char prog[256];
    qj_get_progname(prog, sizeof prog);
    const char *lead = flags->verbose >= 1 ? "\n" : "";
    const char *who = flags->masquerade ? flags->masquerade : prog;
    const char *gap = flags->masquerade ? "" : " ";
    const char *name = ssinfo->name ? ssinfo->name : "";
    char header[64], data[64], total[64];
    qvr_amount((svp->sv_trailer_bytes + 1023) / 1024, header);
    qvr_amount((svp->sv_data_bytes + 1023) / 1024, data);
    qvr_amount((ssinfo->size + 1023) / 1024, total);
    const std::string records = std::to_string(svp->sv_nrecords);
    msg_print(32477, 50000, MSG_STDERR, "%s%s:%s%s %s records %s header %s data\n", ARGDESC_STRING,
              lead, ARGDESC_STRING, who, ARGDESC_STRING, gap, ARGDESC_STRING, name, ARGDESC_STRING,
              records.c_str(), ARGDESC_STRING, header, ARGDESC_STRING, data);
    msg_print(0, 50000, MSG_STDERR, "%s%s:%s%s %s estimated\n", ARGDESC_STRING, lead,
              ARGDESC_STRING, who, ARGDESC_STRING, gap, ARGDESC_STRING, name, ARGDESC_STRING,
              total);
    qvr_t *q = get_qvr_t_varp();
    if (!q->ssnchn)
        return;
    attr *attrs = nullptr;
    attrlist_set(&attrs, "estimated size", std::to_string(svp->sv_data_bytes).c_str());
    attrlist_set(&attrs, "estimated record count", records.c_str());
    if (errinfo *err = job_send_attrlist(q->ssnchn, q->jobid, 0, attrs, 0)) {
        DPRINTF(1, "Failed to send job attribute list: %s\n", err->text ? err->text : "");
        err_free(err);
    }
    attrlist_free(attrs);
}

}  // namespace

void estimate_paths(ssinfo_t *ssinfo, savelist *list, sv_t *svp, save_flags_t *flags)
{
    DPRINTF(9, "estimate_paths(): ENTER\n");
    asm_t *a = get_asm_t_varp();
    int last = OK;
    XDR *x = &svp->sv_sess->sv_xdr;
    const XDR saved = *x;
    xdrcount_create(x, &svp->sv_trailer_bytes);
    svp->sv_trailer_bytes = 0;
    svp->sv_data_bytes = 0;
    svp->sv_nrecords = 0;
    ssinfo->size = 0;
    if (flags->level != -1) {
        a->CCflag = flags->scout ? 1 : 0;
        a->Bflg = flags->estimate ? 1 : 0;
        for (savelist *g = list; g; g = g->next) {
            set_since(a, svp, g->since);
            DPRINTF(9, "estimate_paths() calling asm_save() ...\n");
            char **paths = g->paths;
            last = asm_save(svp, &paths);
        }
        a->Bflg = 0;
        if (flags->scout && last != ERROR) {
            DPRINTF(9, "estimate_paths() Scout calling note_file_stdout(NULL) ...\n");
            note_file_stdout(nullptr, MBS_FNAME, 0, nullptr);
        }
    }
    ssinfo->size += svp->sv_trailer_bytes + svp->sv_data_bytes;
    if (!Quit && flags->estimate && (flags->nosave || flags->verbose > 0))
        post_estimate(ssinfo, svp, flags);
    XDR_DESTROY(x);
    *x = saved;
    DPRINTF(9, "estimate_paths(): EXIT\n");
}
