// Checkpoint-restart sequences and multistream save sets: listing, checking and pruning pieces.
#include "qvr/lib/sessions/mmdb/mmdb_crss.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/rap/rap_names.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/index/index_sd.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "rpc/lib/clnt/clnt.h"

namespace {

constexpr const char *kId = "*checkpoint_id";
constexpr const char *kSeq = "*checkpoint_seq";
constexpr const char *kMulti = "*multistream_id";

const char *sid(const ss_t *ss, char *buf)
{
    return qjui_to_string(&ss->ss_ssid, buf, 0);
}

const char *value_of(const ss_t *ss, const char *name)
{
    return ss ? attrlist_getvalue(ss->ss_al, name) : nullptr;
}

int cmp_time(const void *a, const void *b)
{
    const ss_t *x = (*static_cast<ss_lst *const *>(a))->ss;
    const ss_t *y = (*static_cast<ss_lst *const *>(b))->ss;
    return x->ss_time < y->ss_time ? -1 : x->ss_time > y->ss_time ? 1 : 0;
}

ss_lst *sort_list(ss_lst *list, bool ascending)
{
    std::vector<ss_lst *> nodes;
    for (ss_lst *n = list; n; n = n->next)
        if (!n->ss)
            return list;  // a malformed list is left for the checks to report
        else
            nodes.push_back(n);
    std::stable_sort(nodes.begin(), nodes.end(), [&](ss_lst *a, ss_lst *b) {
        return ascending ? mdb_cmp_sl_time_ascend(&a, &b) < 0 : mdb_cmp_sl_time_descend(&a, &b) < 0;
    });
    for (size_t i = 0; i + 1 < nodes.size(); ++i)
        nodes[i]->next = nodes[i + 1];
    if (nodes.empty())
        return list;
    nodes.back()->next = nullptr;
    return nodes.front();
}

errinfo *undefined(int code, const char *name, const ss_t *ss)
{
    char b[64];
    const char *shown = do_lookup_i18n_rname(name);
    return msg_create(86878, code, "Attribute '%s' in save-set '%s' is undefined.", ARGDESC_STRING,
                      shown ? shown : name, ARGDESC_STRING, sid(ss, b));
}

// An unusable piece: its index entries, then its record.
errinfo *remove_piece(const ss_t *ss)
{
    CLIENT *clnt = nullptr;
    errinfo *err = index_connect(get_mif_t_varp()->server, &clnt, 0);
    if (!err) {
        index_handle_t *h = nullptr;
        // index_connect's connection is always the daemon's.
        err = index_start_sd(clnt, ss->ss_host, 1, 3, 1, &h);
        if (!err && h)
            index_set_sd_funcs(&h->operations);
        if (!err) {
            int64_t t = ss->ss_time;
            qvrfx_times times{1, &t};
            errinfo *d = index_delete_ss(h, &times, 1);
            err = index_end(h, 1);
            if (!err)
                err = d;
        }
    }
    if (clnt)
        clnt_destroy_with_auth(&clnt);
    if (!err)
        err = delete_ss(&ss->ss_ssid);
    return err;
}

}  // namespace

int mdb_cmp_sl_time_ascend(const void *a, const void *b)
{
    return cmp_time(a, b);
}
int mdb_cmp_sl_time_descend(const void *a, const void *b)
{
    return cmp_time(b, a);
}

errinfo *get_cr_sequence(const char *client, const char *checkpoint_id, ss_lst **list, ss_t **last)
{
    if (!client || !checkpoint_id || !list)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    errno = 0;
    char *end = nullptr;
    const long long id = std::strtoll(checkpoint_id, &end, 10);
    if (errno || end == checkpoint_id || *end)
        return err_set(ERR_TYPE_SYSTEM, errno ? errno : EINVAL);
    attr *query = nullptr;
    attrlist_set(&query, kId, checkpoint_id);
    // The id is the first piece's save time and the later pieces follow it;
    // a query time (saved before it) would miss them all, so none is given.
    (void)id;
    *list = fetchss_name_attr(1, client, nullptr, 0, 0, query, 1);
    attrlist_free(query);
    if (!*list)
        return mmdb_get_error();
    *list = sort_list(*list, true);
    if (last) {
        ss_lst *n = *list;
        while (n->next)
            n = n->next;
        *last = n->ss;
    }
    return nullptr;
}

errinfo *get_first_cr_ss(const ss_t *ss, ss_t **first)
{
    if (!ss)
        return msg_create(86876, 85004,
                          "Unable to determine the first partial save-set: the "
                          "save-set is missing.");
    char b[64];
    if (!first || *first)
        return msg_create(86877, 85004,
                          "Unable to determine the first partial save-set for "
                          "'%s': the first partial save-set pointer is missing.",
                          ARGDESC_STRING, sid(ss, b));
    const char *seq = value_of(ss, kSeq);
    if (!seq)
        return undefined(85004, kSeq, ss);
    if (std::strcmp(seq, "1") == 0)
        return nullptr;
    const char *id = value_of(ss, kId);
    if (!id || !*id)
        return msg_create(86879, 85000,
                          "Checkpoint restart enabled save-set '%s' does not have checkpoint ID.",
                          ARGDESC_STRING, sid(ss, b));
    ss_lst *list = nullptr;
    errinfo *err = get_cr_sequence(ss->ss_host, id, &list, nullptr);
    if (!err && list) {
        *first = list->ss;
        list->ss = nullptr;
    }
    ss_lst_free_all(list);
    return err;
}

errinfo *validate_cr_sequence(ss_lst *list)
{
    if (!list)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    int counter = 0;
    int64_t previous = 0;
    std::string seqid;
    errinfo *result = nullptr;
    for (ss_lst *n = list; n; n = n->next) {
        const ss_t *ss = n->ss;
        if (!ss)
            return msg_create(86880, 85002,
                              "Unable to do sanity checks on the checkpoint "
                              "restart sequence: the save-set list is malformed.");
        if (ss->ss_time <= previous)
            return msg_create(74256, 85002, "Saveset list not sorted by savetime.");
        previous = ss->ss_time;
        const char *id = value_of(ss, kId);
        if (!id)
            return undefined(85002, kId, ss);
        if (!seqid.empty() && seqid != id)
            return msg_create(101966, 85002,
                              "Saveset list contains multiple checkpoint ids: %s, %s.",
                              ARGDESC_STRING, seqid.c_str(), ARGDESC_STRING, id);
        seqid = id;
        const char *seq = value_of(ss, kSeq);
        if (!seq)
            return undefined(85002, kSeq, ss);
        ++counter;
        if (std::strtol(seq, nullptr, 10) != counter)
            return msg_create(101967, 85002,
                              "Checkpoint restart sequence '%s' is missing fragment '%d'.",
                              ARGDESC_STRING, seqid.c_str(), ARGDESC_INT,
                              std::to_string(counter).c_str());
        const uint32_t f = ss->ss_flags;
        const bool usable = (f & SSF_CHKPT_RESTART) && (f & SSF_FINISHED) && !(f & SSF_EXPIRED);
        if (usable)
            continue;
        auto corrupt = [&] {
            return msg_create(
                82437, 85002,
                "Checkpoint restart sequence '%s' is corrupt and no longer restartable.",
                ARGDESC_STRING, seqid.c_str());
        };
        // A piece still being written is not removed: its save may be running.
        if ((f & SSF_INCOMPLETE) && !(f & SSF_FINISHED))
            return corrupt();
        errinfo *e = remove_piece(ss);
        if (!e) {
            --counter;
        } else {
            char b[64];
            result = msg_create(82436, 85002,
                                "Unable to delete saveset '%s' (savetime=%s) from corrupt "
                                "checkpoint restart sequence '%s': %s",
                                ARGDESC_STRING, sid(ss, b), ARGDESC_STRING,
                                std::to_string(ss->ss_time).c_str(), ARGDESC_STRING, seqid.c_str(),
                                ARGDESC_STRING, e->text ? e->text : "");
        }
        if (counter == 0)
            return corrupt();
    }
    return result;
}

errinfo *ss_checkpoint_restartable(const ss_t *ss, ss_lst *list)
{
    if (!ss || !list)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    char b[64];
    if (!(ss->ss_flags & SSF_CHKPT_RESTART) || !(ss->ss_flags & SSF_INCOMPLETE)) {
        if (ss->ss_flags & SSF_CHKPT_RESTART)
            return msg_create(101971, 85000,
                              "Save-set ID '%s' is not incomplete. It may be "
                              "finished or corrupted and cannot be restarted.",
                              ARGDESC_STRING, sid(ss, b));
        return msg_create(86890, 85002, "Save-set ID '%s' is not checkpoint enabled.",
                          ARGDESC_STRING, sid(ss, b));
    }
    if (errinfo *e = validate_cr_sequence(list))
        return e;
    const char *first = value_of(list->ss, kId);
    if (!first)
        return msg_create(77694, 85002, "Non checkpoint restart saveset list.");
    const char *own = value_of(ss, kId);
    if (!own || std::strcmp(own, first) != 0)
        return msg_create(101970, 85004,
                          "Save-set ID '%s' is not part of checkpoint restart sequence '%s'.",
                          ARGDESC_STRING, sid(ss, b), ARGDESC_STRING, first);
    return nullptr;
}

errinfo *get_multistreaming_set(const char *client, const char *multistream_id, const char *name,
                                int64_t time, ss_lst **list)
{
    errinfo *err = nullptr;
    if (!client || !multistream_id || !list) {
        err = err_set(ERR_TYPE_SYSTEM, EINVAL);
    } else {
        attr *query = nullptr;
        attrlist_set(&query, kMulti, multistream_id);
        *list = fetchss_name_attr(1, client, name, time, 0, query, 1);
        attrlist_free(query);
        *list = sort_list(*list, false);
        err = mmdb_get_error();
        if (err) {
            ss_lst_free_all(*list);
            *list = nullptr;
        }
    }
    if (err) {
        err = msg_create(204830, 82002,
                         "Unable to find the multistream savesets for NDMP saveset with "
                         "multistream ID '%s': '%s'.\n",
                         ARGDESC_STRING, multistream_id ? multistream_id : "", ARGDESC_ERRINFO,
                         err);
        msg_post(MSG_STDERR, err);
    }
    return err;
}

errinfo *get_other_ss_in_backup(const char *client, int *is_multi, int *count, ss_lst **list,
                                const qjui_t *ssid)
{
    if (!is_multi || !count || !list || !ssid)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    *list = nullptr;
    *is_multi = 0;
    *count = 0;
    ss_t *rec = nullptr;
    errinfo *err = get_ss(ssid, &rec, 0, 3);
    if (err || !rec) {
        msg_print(117930, 2, MSG_STDERR, "Could not get saveset attributes using saveset ID.");
        ss_rec_free(rec);
        return err;
    }
    DPRINTF(1, "get_other_ss_in_backup: current saveset, name = %s \n",
            rec->ss_name ? rec->ss_name : "");
    const char *id = value_of(rec, kMulti);
    if (id) {
        DPRINTF(1, "get_other_ss_in_backup: multistream_id='%s'\n", id);
        err = get_multistreaming_set(client, id, rec->ss_name, 0, list);
        if (err || !*list) {
            msg_print(117931, 2, MSG_STDERR,
                      "Could not get list of savesets with multistream id '%s'.\n", ARGDESC_STRING,
                      id);
        } else {
            DPRINTF(1, "get_other_ss_in_backup: savesets in this multi-streaming backup:\n");
            for (ss_lst *n = *list; n && n->ss; n = n->next) {
                char b[64];
                ++*count;
                DPRINTF(1, "       ssid for saveset #%d = '%s'  \n", *count,
                        qjui_to_string(&n->ss->ss_ssid, b, 0));
            }
            *is_multi = *count > 1;
            DPRINTF(1, "get_other_ss_in_backup: returning nsavesets=%d is_multi=%d\n", *count,
                    *is_multi);
        }
    }
    ss_rec_free(rec);
    return err;
}
