// Checkpoint restart of a save: finding the partial save set to continue, its restart point from
// the index, and the checkpoint facts sent to the job.
#include "backup/save/run/checkpoint.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/save/common/saveops.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/cluster/cluster.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/mmdb/mmdb_crss.h"
#include "qvr/lib/sessions/save/save_end.h"
#include "qvr/lib/sessions/session_attrs.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// Null stands both for an absent attribute and for one without a value, so callers need a single
// test. The text still belongs to the list.
const char *value_of(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

// The sequence of one client name, kept in cr when found. A second client
// holding the same id is refused: the save would continue the wrong
// client's files.
errinfo *search_one(const char *name, save_cr_record *cr, bool *found, char *client, size_t size)
{
    DPRINTF(1, "Querying for cpr sequence '%s' using client name '%s'\n", cr->id, name);
    ss_lst *list = nullptr;
    ss_t *last = nullptr;
    errinfo *err = get_cr_sequence(name, cr->id, &list, &last);
    if (err) {
        ss_lst_free_all(list);
        return err;
    }
    // Nothing under this name is no error: cr and found stay as they were, and the next name may
    // still match.
    if (!list && !last)
        return nullptr;
    // A hit under a second name frees just the list read here; the one kept in cr from the first
    // name is dropped by search_sequence when it sees the error.
    if (*found) {
        ss_lst_free_all(list);
        return msg_create(116517, 55000,
                          "Multiple checkpoint restart sequences found with checkpoint ID '%s'.  "
                          "Use -c flag to specify the correct client name.\n",
                          ARGDESC_STRING, cr->id);
    }
    // cr takes over the list. last points into it and is not freed by itself, so ss has to be
    // cleared whenever sslist is freed.
    cr->sslist = list;
    cr->ss = last;
    *found = true;
    if (client && size)
        snprintf(client, size, "%s", name);
    return nullptr;
}

// The client's own name, then (without -c) every cluster name active here.
errinfo *search_sequence(const save_flags_t *flags, save_cr_record *cr, char *client, size_t size)
{
    // Shared by the whole round of calls, which is how search_one tells a first match from a
    // second one.
    bool found = false;
    const char *own = flags->client_name ? flags->client_name : flags->client;
    errinfo *err = search_one(own ? own : "", cr, &found, client, size);
    // The argument 1 starts the walk over the cluster names and 0 asks for the next, so the
    // position is kept inside the function. An error ends the loop, a match does not: the
    // remaining names must still be checked for a second sequence.
    if (!err && !flags->client_name)
        for (const char *v = clu_get_local_vhost_list(1); v && !err;
             v = clu_get_local_vhost_list(0))
            err = search_one(v, cr, &found, client, size);
    if (err) {
        ss_lst_free_all(cr->sslist);
        cr->sslist = nullptr;
        cr->ss = nullptr;
    }
    return err;
}

// A one-path list holding name at since.
errinfo *restart_list(const char *name, int64_t since, savelist **list)
{
    // The new list is complete before the old one is freed, so a failed savelist_add leaves the
    // caller's list as it was.
    savelist *fresh = nullptr;
    if (errinfo *e = savelist_add(&fresh, name, since, 1))
        return e;
    savelist_free(*list);
    *list = fresh;
    return nullptr;
}

}  // namespace

save_cr_record *save_cr_of(sv_t *svp)
{
    // The cast holds only for a walk context that sits at the start of a save_svctx; a bare sv_t
    // must not be passed here.
    return svp ? reinterpret_cast<save_svctx *>(svp)->cr : nullptr;
}

void save_cr_record_free(save_cr_record *cr)
{
    if (!cr)
        return;
    free(cr->id);
    free(cr->seq);
    ss_lst_free_all(cr->sslist);
    // The granularity outlives the reset, so the record can be used again with the same mode. ss
    // needs no free of its own, as it points into sslist.
    const int mode = cr->mode;
    *cr = save_cr_record{};
    cr->mode = mode;
}

errinfo *setup_checkpoint_restart(sv_t *svp, save_flags_t *flags, int64_t since, savelist **list,
                                  char *client, size_t size)
{
    save_cr_record *cr = save_cr_of(svp);
    if (!svp || !cr || !list || !*list || !flags)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    if (flags->no_index == 1)
        return msg_create(84500, 55000, "Non-index saves not supported with checkpoint restart.");
    const savelist *first = *list;
    // Without an id there is no sequence to look up: only the number of paths is checked, and the
    // list, the client and the times stay untouched.
    if (!cr->id) {
        if (first->count >= 2)
            return msg_create(84501, 55000,
                              "Multiple savepoints not allowed with checkpoint restart.");
        return nullptr;
    }
    if (first->count != 1 || strcmp(first->paths[0], ".") != 0)
        return msg_create(84502, 55000, "Savepoint not allowed when restarting saveset.");

    // search_one overwrites sslist without freeing it, so the result of an earlier call has to go
    // first.
    ss_lst_free_all(cr->sslist);
    cr->sslist = nullptr;
    cr->ss = nullptr;
    if (errinfo *e = search_sequence(flags, cr, client, size))
        return e;
    if (!cr->sslist || !cr->ss) {
        const char *who = flags->client_name ? flags->client_name : flags->client;
        ss_lst_free_all(cr->sslist);
        cr->sslist = nullptr;
        cr->ss = nullptr;
        return msg_create(90038, 85004,
                          "No savesets with checkpoint ID '%s' are found for client '%s' in the "
                          "media database.",
                          ARGDESC_STRING, cr->id, ARGDESC_STRING, who ? who : "<NULL>");
    }
    // The save continues under the name the sequence was found under.
    if (!flags->client_name && client && *client) {
        // Copied before the old name is freed, so running out of memory leaves flags->client
        // usable. flags->client must be heap memory for this exchange.
        char *name = strdup(client);
        if (!name)
            return err_set(ERR_TYPE_SYSTEM, ENOMEM);
        free(flags->client);
        flags->client = name;
    }
    if (errinfo *e = ss_checkpoint_restartable(cr->ss, cr->sslist)) {
        ss_lst_free_all(cr->sslist);
        cr->sslist = nullptr;
        cr->ss = nullptr;
        return e;
    }
    const ss_t *ss = cr->ss;
    // The save set keeps these times relative to its save time, while flags holds absolute ones. A
    // zero leaves the value already in flags.
    if (ss->ss_browse)
        flags->browse = static_cast<time_t>(sstime_offset_to_absolute(ss->ss_browse, ss->ss_time));
    if (ss->ss_retent)
        flags->retention = static_cast<time_t>(
            sstime_offset_to_absolute(ss->ss_retent, ss->ss_time));
    if (errinfo *e = restart_list(ss->ss_name ? ss->ss_name : "", since, list))
        return e;
    // The walk borrows the list and the record stays its owner, so this pointer must not be used
    // once the record has been freed.
    if (svp->sv_state)
        svp->sv_state->sv_cr_sslist = cr->sslist;
    return nullptr;
}

int save_checkpoint_prepare(sv_t *svp, save_flags_t *flags, int64_t since, savelist **list,
                            attr **attrs)
{
    if (!sv_cr_enabled(svp))
        return 0;
    char client[256] = {};
    if (errinfo *e = setup_checkpoint_restart(svp, flags, since, list, client, sizeof client)) {
        err_print(e);
        err_free(e);
        return 1;
    }
    if (!*list || (*list)->count == 0)
        return 1;
    save_cr_record *cr = save_cr_of(svp);
    if (cr->ss) {
        // Both attributes are checked before either is used below, because value_of can return
        // null and strtol cannot take it.
        static const struct {
            const char *name;
            int literal;
        } needed[] = {{"*checkpoint_id", 89894}, {"*checkpoint_seq", 89895}};
        for (const auto &n : needed) {
            if (value_of(cr->ss->ss_al, n.name))
                continue;
            char id[QJUI_STRING_SIZE];
            qjui_to_string(&cr->ss->ss_ssid, id, 2);
            msg_print(90000, 35012, MSG_STDERR, "Save set '%s' does not have attribute '%s' set.",
                      ARGDESC_STRING, id, ARGDESC_STRING, n.name);
            return 1;
        }
        attrlist_set(attrs, "*checkpoint_id", value_of(cr->ss->ss_al, "*checkpoint_id"));
        // A partial save set with sequence "3" is continued as "4". Text that does not start with
        // a number reads as 0 and gives "1".
        const long seq = strtol(value_of(cr->ss->ss_al, "*checkpoint_seq"), nullptr, 10);
        char next[24];
        snprintf(next, sizeof next, "%d", static_cast<int>(seq + 1));
        free(cr->seq);
        // The record keeps its own copy for send_checkpoint_job_attrs, which reports a continued
        // save only when seq is set.
        cr->seq = strdup(next);
        attrlist_set(attrs, "*checkpoint_seq", next);
    }
    // Set for a new sequence as well, where cr->ss is absent and the block above added no id or
    // sequence.
    attrlist_set(attrs, "Checkpoint enabled", "Enabled");
    attrlist_set(attrs, "Checkpoint granularity", cr_mode_to_str(cr->mode));
    return 0;
}

errinfo *load_restart_index_record(sv_t *svp)
{
    save_cr_record *cr = save_cr_of(svp);
    if (!sv_cr_enabled(svp) || !cr || !cr->ss)
        return nullptr;
    idxrec6 *rec = nullptr;
    if (errinfo *e = qvr_get_last_file_by_time(cr->ss->ss_time, &rec))
        return e;
    if (!rec) {
        char id[QJUI_STRING_SIZE];
        qjui_to_string(&cr->ss->ss_ssid, id, 1);
        return msg_create(99936, 55000, "Cannot find index records for save set: %s\n",
                          ARGDESC_STRING, id);
    }
    if (svp->sv_state) {
        free(svp->sv_state->sv_cr_target);
        // The name changes owner instead of being copied. Clearing the field keeps the release of
        // the record below from taking the walk's restart point with it.
        svp->sv_state->sv_cr_target = rec->sr_filename;
        rec->sr_filename = nullptr;
    }
    xdr_saverec(&__xdr, rec);
    free(rec);
    return nullptr;
}

void send_checkpoint_job_attrs(const save_cr_record *cr)
{
    qvr_t *t = get_qvr_t_varp();
    if (!t->ssnchn || !t->jobid)
        return;
    const std::string now = std::to_string(static_cast<long long>(t->sc.sc_savetime));
    // All the parts must be present, otherwise the job gets the values of a new sequence: at save
    // time 1700000000 that is the ID "1700000000" with sequence "1". save_checkpoint_prepare fills
    // in seq, so it has to run before this.
    const bool continued = cr && cr->ss && cr->id && cr->seq;
    attr *list = nullptr;
    attrlist_set(&list, "Checkpoint restart ID", continued ? cr->id : now.c_str());
    attrlist_set(&list, "Checkpoint restart sequence", continued ? cr->seq : "1");
    attrlist_set(&list, "completed savetime", now.c_str());
    errinfo *e = job_add_attrs(t->ssnchn, t->jobid, list, 0);
    if (!e)
        e = job_send_attrlist(t->ssnchn, t->jobid, 0, list, 0);
    if (e) {
        err_print(e);
        err_free(e);
    }
    attrlist_free(list);
}
