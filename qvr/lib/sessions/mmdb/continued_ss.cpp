// Continued save sets: the chain of pieces fetched and merged into one record.
#include "qvr/lib/sessions/mmdb/continued_ss.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"

namespace {

uint64_t kb(uint64_t n)
{
    return n / 1024 + (n % 1024 != 0);
}

bool in_chain(const ss_t *ss)
{
    return !qjui_is_zeroid(&ss->ss_contid) || (ss->ss_flags & SSF_CONTINUED);
}

// The ids one merge has met: a cyclic chain must not be walked twice.
struct seen_ids {
    std::set<std::string> ids;
    // false when id was met already.
    bool add(const qjui_t *id)
    {
        return ids.insert(std::string(reinterpret_cast<const char *>(id), sizeof *id)).second;
    }
};

void print_nomem(bool long_form)
{
    const int e = ENOMEM;
    if (long_form)
        msg_print(
            86909, 15000 + e, MSG_STDERR,
            "Unable to allocate memory while setting up save-set for continued save-set handling: %s\n",
            ARGDESC_ERRSTR, std::strerror(e));
    else
        msg_print(0, 15000 + e, MSG_STDERR, "%s\n", ARGDESC_ERRSTR, std::strerror(e));
}

int merge_back(ss_t *rec, ss_lst **list, int with_clones, seen_ids &seen)
{
    if (with_clones) {
        auto *copy = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
        if (!copy) {
            print_nomem(true);
            return 0;
        }
        copy->ss_ssid = rec->ss_ssid;
        copy->ss_contid = rec->ss_contid;
        copy->ss_level = rec->ss_level;
        copy->ss_time = rec->ss_time;
        copy->ss_time2 = rec->ss_time2;
        copy->ss_basetime = rec->ss_basetime;
        copy->ss_time4 = rec->ss_time4;
        copy->ss_clientid = rec->ss_clientid;
        copy->ss_flags = rec->ss_flags;
        copy->ss_size = rec->ss_size;
        copy->ss_nfiles = rec->ss_nfiles;
        copy->ss_browse = rec->ss_browse;
        copy->ss_retent = rec->ss_retent;
        copy->ss_clones = rec->ss_clones;
        rec->ss_clones = {};
        if (!fetchsss_list_add(list, copy, 1)) {
            ss_rec_free(copy);
            return 0;
        }
    }
    if (!(rec->ss_flags & SSF_SIZE_IN_KB)) {
        rec->ss_flags |= SSF_SIZE_IN_KB;
        rec->ss_size = kb(rec->ss_size);
    }
    qjui_t p = rec->ss_contid;
    if (!qjui_is_zeroid(&p))
        --rec->ss_nfiles;
    while (!qjui_is_zeroid(&p)) {
        ss_t *piece = seen.add(&p) ? fetchss_id(&p, with_clones) : nullptr;
        if (!piece) {
            rec->ss_flags |= SSF_INCOMPLETE;
            break;
        }
        rec->ss_size += kb(piece->ss_size);
        p = piece->ss_contid;
        if (!qjui_is_zeroid(&p)) {
            rec->ss_nfiles += piece->ss_nfiles - 1;
        } else {
            std::swap(rec->ss_name, piece->ss_name);
            rec->ss_nfiles += piece->ss_nfiles;
        }
        if (!with_clones) {
            ss_rec_free(piece);
        } else if (!fetchsss_list_add(list, piece, 1)) {
            ss_rec_free(piece);
            return 0;
        }
    }
    return 1;
}

// Adds one successor piece to rec; the id it continues with, or zero.
qjui_t absorb(ss_t *rec, const ss_t *piece)
{
    rec->ss_size += kb(piece->ss_size);
    rec->ss_nfiles += piece->ss_nfiles - 1;
    return (piece->ss_flags & SSF_CONTINUED) ? piece->ss_ssid : qjui_t{};
}

int merge_forward(ss_t *rec, ss_lst **list, int with_clones, qjui_t next, seen_ids &seen)
{
    while (!qjui_is_zeroid(&next)) {
        ss_t *piece = fetchss_prev(&next);
        if (piece && !seen.add(&piece->ss_ssid)) {
            ss_rec_free(piece);
            piece = nullptr;
        }
        if (!piece) {
            rec->ss_flags |= SSF_INCOMPLETE;
            break;
        }
        next = absorb(rec, piece);
        if (!with_clones) {
            ss_rec_free(piece);
        } else if (!fetchsss_list_add(list, piece, 0)) {
            ss_rec_free(piece);
            print_nomem(false);
            return 0;
        }
    }
    if (!with_clones)
        return 1;
    const int ok = fetchsss_merge_clones(rec, *list);
    ss_lst_free_all(*list);
    *list = nullptr;
    return ok;
}

qjui_t next_of(const ss_t *ss)
{
    return (ss->ss_flags & SSF_CONTINUED) ? ss->ss_ssid : qjui_t{};
}

}  // namespace

int fetchsss_list_add(ss_lst **list, ss_t *ss, int at_front)
{
    auto *node = static_cast<ss_lst *>(std::calloc(1, sizeof(ss_lst)));
    if (!node)
        return 0;
    node->ss = ss;
    if (at_front || !*list) {
        node->next = at_front ? *list : nullptr;
        *list = node;
        return 1;
    }
    ss_lst *tail = *list;
    while (tail->next)
        tail = tail->next;
    tail->next = node;
    return 1;
}

int fetchsss_merge_back(ss_t *rec, ss_lst **list, int with_clones)
{
    seen_ids seen;
    seen.add(&rec->ss_ssid);
    return merge_back(rec, list, with_clones, seen);
}

int fetchsss_merge_forward(ss_t *rec, ss_lst **list, int with_clones, const qjui_t *next)
{
    seen_ids seen;
    seen.add(&rec->ss_ssid);
    return merge_forward(rec, list, with_clones, next ? *next : qjui_t{}, seen);
}

int fetchsss_merge_clones(ss_t *rec, ss_lst *list)
{
    if (!list || !list->ss)
        return 0;
    const ss_t *first = list->ss;
    const uint32_t n = first->ss_clones.ss_clones_len;
    auto *clones = static_cast<ssclone_t *>(std::calloc(n ? n : 1, sizeof(ssclone_t)));
    if (!clones) {
        rec->ss_clones.ss_clones_len = 0;
        return 0;
    }
    rec->ss_clones.ss_clones_val = clones;
    rec->ss_clones.ss_clones_len = n;
    for (uint32_t i = 0; i < n; ++i) {
        clones[i].ssc_cloneid = first->ss_clones.ss_clones_val[i].ssc_cloneid;
        clones[i].ssc_flag = first->ss_clones.ss_clones_val[i].ssc_flag;
    }
    for (uint32_t i = 0; i < n; ++i) {
        ssclone_t &m = clones[i];
        std::vector<const ssclone_t *> parts;
        uint32_t frags = 0;
        for (const ss_lst *l = list; l; l = l->next) {
            if (!l->ss)
                continue;
            for (uint32_t j = 0; j < l->ss->ss_clones.ss_clones_len; ++j) {
                const ssclone_t &c = l->ss->ss_clones.ss_clones_val[j];
                if (c.ssc_cloneid != m.ssc_cloneid)
                    continue;
                m.ssc_flag |= c.ssc_flag & (SSCF_INCOMPLETE | SSCF_SUSPECT);
                frags += c.ssc_frag.ssc_frag_len;
                parts.push_back(&c);
                break;
            }
        }
        auto *f = static_cast<ssfrag_t *>(std::calloc(frags ? frags : 1, sizeof(ssfrag_t)));
        if (!f) {
            print_nomem(false);
            return 0;
        }
        m.ssc_frag.ssc_frag_val = f;
        for (const ssclone_t *c : parts) {
            if (c->ssc_frag.ssc_frag_len == 0)
                continue;  // a clone without fragments has no array to copy
            std::memcpy(f, c->ssc_frag.ssc_frag_val, c->ssc_frag.ssc_frag_len * sizeof(ssfrag_t));
            f += c->ssc_frag.ssc_frag_len;
        }
        m.ssc_frag.ssc_frag_len = frags;
    }
    return 1;
}

ss_t *fetchsss_id(const qjui_t *ssid, int with_clones)
{
    if (!ssid)
        return nullptr;
    ss_t *rec = fetchss_id(ssid, with_clones);
    if (!rec || !in_chain(rec))
        return rec;
    seen_ids seen;
    seen.add(&rec->ss_ssid);
    ss_lst *list = nullptr;
    if (!merge_back(rec, &list, with_clones, seen) ||
        !merge_forward(rec, &list, with_clones, next_of(rec), seen)) {
        ss_lst_free_all(list);
        ss_rec_free(rec);
        return nullptr;
    }
    return rec;
}

ss_lst *fetchsss_ids(uint32_t count, const qjui_t *ids, int with_clones)
{
    ss_lst *head = fetchss_ids(count, ids, with_clones);
    if (!head)
        return nullptr;
    std::vector<ss_lst *> nodes;
    for (ss_lst *l = head; l; l = l->next)
        nodes.push_back(l);
    std::stable_sort(nodes.begin(), nodes.end(), [](ss_lst *a, ss_lst *b) {
        return a->ss && b->ss && mdb_cmp_sl_time_name(&a, &b) < 0;
    });
    for (size_t i = 0; i < nodes.size(); ++i)
        nodes[i]->next = i + 1 < nodes.size() ? nodes[i + 1] : nullptr;
    head = nodes.empty() ? nullptr : nodes[0];

    for (ss_lst *cur = head; cur; cur = cur->next) {
        ss_t *rec = cur->ss;
        if (!rec || !in_chain(rec))
            continue;
        seen_ids seen;
        seen.add(&rec->ss_ssid);
        ss_lst *work = nullptr;
        if (!merge_back(rec, &work, with_clones, seen)) {
            ss_lst_free_all(work);
            ss_lst_free_all(head);
            return nullptr;
        }
        qjui_t next = next_of(rec);
        // Successors the list holds are merged from it, not fetched again.
        for (ss_lst *prev = cur; prev->next && !qjui_is_zeroid(&next);) {
            ss_lst *cand = prev->next;
            if (!cand->ss || qjui_cmp(&cand->ss->ss_contid, &next) != 0) {
                prev = cand;
                continue;
            }
            if (!seen.add(&cand->ss->ss_ssid)) {
                rec->ss_flags |= SSF_INCOMPLETE;
                next = qjui_t{};
                break;
            }
            next = absorb(rec, cand->ss);
            prev->next = cand->next;
            cand->next = nullptr;
            if (with_clones) {
                ss_t *piece = cand->ss;
                cand->ss = nullptr;
                std::free(cand);
                if (!fetchsss_list_add(&work, piece, 0)) {
                    ss_rec_free(piece);
                    ss_lst_free_all(work);
                    ss_lst_free_all(head);
                    return nullptr;
                }
            } else {
                ss_lst_free_all(cand);
            }
        }
        if (!merge_forward(rec, &work, with_clones, next, seen)) {
            ss_lst_free_all(work);
            ss_lst_free_all(head);
            return nullptr;
        }
    }
    return head;
}

errinfo *check_max_browse_retention_time(int64_t retention, int64_t browse)
{
    DPRINTF(1, "Retention time: %lld and Browse time: %lld.\n", static_cast<long long>(retention),
            static_cast<long long>(browse));
    const bool r = qj_is_ret_time_max(retention), b = qj_is_ret_time_max(browse);
    if (r && b)
        return msg_create(
            195259, 85006,
            "Retention time and Browse time are greater than the maximum supported period of 136 Years.");
    if (b)
        return msg_create(195258, 85006,
                          "Browse time is greater than the maximum supported period of 136 Years.");
    if (r)
        return msg_create(
            195257, 85006,
            "Retention time is greater than the maximum supported period of 136 Years.");
    return nullptr;
}
