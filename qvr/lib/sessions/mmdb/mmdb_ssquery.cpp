// Save-set queries of the media database and the "get" forms with retries.
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_clientid.h"
#include "qvr/lib/fsys/m_iface_zv.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/indexpath.h"
#include "qvr/lib/protocols/mmdb_prot.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// Size of the label buffers that the get functions fill with snprintf, so an over-long save-set
// name is cut short in the label only; the messages are built from the full name.
constexpr size_t kLabelSize = 182;

// A fetch that returns nothing may have failed or may simply have matched nothing. The
// list-joining loops in this file use this test on the thread's connection to tell the two apart:
// code 0 means no match, so they carry on.
bool has_error(const mif_t *mif)
{
    return mif->last_error.code != 0;
}

const char *long_id(const qjui_t *id, char *buf)
{
    return qjui_to_string(id, buf, 1);
}

// Appends b at the end of *a.
void append(ss_lst **a, ss_lst *b)
{
    // Walks the next links rather than the nodes, so an empty *a needs no special case. An absent
    // b leaves the list unchanged, which lets callers append a part that matched nothing.
    while (*a)
        a = &(*a)->next;
    *a = b;
}

ss_lst *last_node(ss_lst *l)
{
    while (l && l->next)
        l = l->next;
    return l;
}

// Makes exactly one range call, with no paging: the count in range goes out as given. ssr_to_sl
// turns the reply into a list and reports in *cont whether more records follow, which paged_range
// uses to continue.
ss_lst *range_call(const char *client, const char *name, const attr *attributes,
                   const mmdb_range *range, int32_t number, const attr *attributes2,
                   const qjui_t *after, bool_t flag, int32_t *cont)
{
    return mif_query<ss_lst>([&](mif_t *mif) {
        ssr_rslt res;
        ssr_rslt *r = clntmmdb_fetchss_range6_6(client, name, attributes, range, number,
                                                attributes2, after, flag, mif->connection, &res);
        return ssr_to_sl(mif, r, cont);
    });
}

// Joins as many range calls as the count needs, none asking for more than MMDB_RANGE_PAGE records.
// A count of 0 means no limit. A count of 20000 asks for 8192, 8192 and then 3616. The start of
// the next page comes from the last record of the previous one, so this relies on pages arriving
// in ascending save time.
ss_lst *paged_range(const char *client, const char *name, const attr *attributes,
                    const mmdb_range *range, int32_t number, const attr *attributes2,
                    const qjui_t *after, bool_t flag, int32_t *continuation)
{
    mif_t *mif = get_mif_t_varp();
    const bool unlimited = range->mr_count == 0;
    uint64_t wanted = range->mr_count;
    uint64_t page = unlimited || wanted > MMDB_RANGE_PAGE ? MMDB_RANGE_PAGE : wanted;
    // A private copy of the range, because the low bound and the count change from page to page
    // while the caller's range is const. The high bound stays the same throughout.
    mmdb_range working{range->mr_low, range->mr_high, page};
    qjui_t cursor = *after;
    ss_lst *result = nullptr;
    int32_t cont = 0;
    for (;;) {
        cont = 0;
        ss_lst *pg = range_call(client, name, attributes, &working, number, attributes2, &cursor,
                                flag, &cont);
        if (!pg) {
            // The pages gathered so far are dropped when one fails, so that a caller never takes a
            // partial list for a complete answer. An empty page without an error is just the end
            // of the data.
            if (has_error(mif)) {
                ss_lst_free_all(result);
                return nullptr;
            }
            cont = 0;
            break;
        }
        append(&result, pg);
        // Read after the page is appended. This still finds the page's own last record, because
        // append links pg in at the end of the result.
        const ss_t *last = last_node(pg)->ss;
        // Continuation 1: the records of the last save time are complete, so the next page starts
        // one second later and the cursor goes back to the zero id.
        if (cont == 1 && last) {
            working.mr_low = last->ss_time + 1;
            cursor = qjui_t{};
        } else if (cont == 2 && last) {
            // Continuation 2: more records share the last save time. The next page must start at
            // that same time, after the last id seen; moving on by a second here would lose the
            // rest of them.
            working.mr_low = last->ss_time;
            cursor = last->ss_ssid;
        } else {
            cont = 0;
            break;
        }
        // The count is reduced by what was asked for, not by the number of records received. When
        // it reaches 0 the loop ends with cont as the last page set it, so the caller learns that
        // more records follow.
        if (!unlimited) {
            wanted -= page;
            if (wanted == 0)
                break;
            if (wanted < page)
                page = wanted;
            working.mr_count = page;
        }
    }
    if (continuation)
        *continuation = cont;
    return result;
}

// Wraps a final error that is not "not found" in message msgnum with its code.
errinfo *wrap_unless_missing(errinfo *e, int msgnum, const char *format, const char *a,
                             const char *b)
{
    if (!e || mmdb_is_not_found(e))
        return e;
    if (b)
        return msg_create(msgnum, e->code, format, ARGDESC_STRING, a, ARGDESC_STRING, b,
                          ARGDESC_ERRINFO, e);
    return msg_create(msgnum, e->code, format, ARGDESC_STRING, a, ARGDESC_ERRINFO, e);
}

}  // namespace

bool mmdb_is_not_found(const errinfo *e)
{
    // The code splits into type (code / 10000) and number (code % 1000); the thousands digit is
    // ignored. So 85004 and 82004 both count as a miss, while 82002 has another number and 20004
    // another type.
    return e && e->code / 10000 == ERR_TYPE_MDB && e->code % 1000 == 4;
}

// Fetches the records for a list of ids, splitting long lists into several calls. Absent means
// either no match or a failure, and only the connection's last error tells which. On a
// server-independent connection the request goes to zv_fetchss_ids, where flag and mode play no
// part.
ss_lst *fetchss_ids_internal(const ssids_t *ids, bool_t flag, int mode)
{
    if (!ids || ids->ssids_t_len == 0)
        return nullptr;
    mif_t *mif = get_mif_t_varp();
    if (mif->server_independent) {
        if (mif_connect(mif))
            return zv_fetchss_ids(mif->connection, ids->ssids_t_len, ids->ssids_t_val);
        char id[64];
        DPRINTF(1, "fetchss_ids_internal failed ssid %s len %u\n",
                qjui_to_string(&ids->ssids_t_val[0], id, 2), ids->ssids_t_len);
        return nullptr;
    }
    // Longer lists are cut into slices and handed to this same function. Each slice fits the
    // limit, so the recursion is one level deep. For 1200 ids the slices are 500, 500 and 200;
    // they point into the caller's array and copy nothing.
    if (ids->ssids_t_len > MMDB_IDS_PER_CALL) {
        ss_lst *result = nullptr;
        for (uint32_t at = 0; at < ids->ssids_t_len; at += MMDB_IDS_PER_CALL) {
            const ssids_t slice{std::min(MMDB_IDS_PER_CALL, ids->ssids_t_len - at),
                                ids->ssids_t_val + at};
            ss_lst *part = fetchss_ids_internal(&slice, flag, mode);
            // An empty slice result without an error only means that none of those ids exist, so
            // the loop goes on. With an error, the parts collected so far are freed and the whole
            // fetch fails.
            if (!part && has_error(mif)) {
                ss_lst_free_all(result);
                return nullptr;
            }
            append(&result, part);
        }
        return result;
    }
    return mif_query<ss_lst>([&](mif_t *m) {
        ss_rslt res;
        ss_rslt *r = mode ? clntmmdb_fetchss_id6_6(ids->ssids_t_len, ids->ssids_t_val, flag,
                                                   m->connection, &res)
                          : clntmmdb_fetchcvr_id6_6(ids->ssids_t_len, ids->ssids_t_val, flag,
                                                    m->connection, &res);
        return mif_take_ss_lst(m, r);
    });
}

ss_lst *fetchss_ids(uint32_t count, const qjui_t *ids, bool_t flag)
{
    const ssids_t s{count, const_cast<qjui_t *>(ids)};
    return fetchss_ids_internal(&s, flag, 1);
}

ss_t *fetchss_id(const qjui_t *ssid, bool_t flag)
{
    if (!ssid)
        return nullptr;
    ss_lst *l = fetchss_ids(1, ssid, flag);
    if (!l)
        return nullptr;
    // The record is taken out of its node before the list is freed; otherwise ss_lst_free_all
    // would release the record being returned.
    ss_t *ss = l->ss;
    l->ss = nullptr;
    ss_lst_free_all(l);
    return ss;
}

errinfo *fetchss_strids(const val *ids, bool_t flag, ss_lst **list)
{
    // The first text must not be empty, which also guarantees that n below is at least 1. Later
    // empty texts are allowed and skipped.
    if (!ids || !ids->text[0] || !list)
        return msg_create(199425, 85001, "fetch saveset code error, invalid parameter\n");
    uint32_t n = 0;
    // Both loops must skip the same entries: this one sizes the array and the next one fills it,
    // so a different test in either would leave zero ids at the end or write past it.
    for (const val *v = ids; v; v = v->next)
        n += v->text[0] != '\0';
    auto *arr = static_cast<qjui_t *>(std::calloc(n, sizeof(qjui_t)));
    if (!arr)
        return msg_create(199426, 55000, "Unable to allocate memory for fetching save sets");
    uint32_t i = 0;
    for (const val *v = ids; v; v = v->next)
        if (v->text[0])
            string_to_qjui(v->text, &arr[i++], nullptr);
    *list = fetchss_ids(n, arr, flag);
    std::free(arr);
    return nullptr;
}

ss_t *fetchss_prev(const qjui_t *ssid)
{
    return mif_query<ss_t>([&](mif_t *m) {
        ss_rslt res;
        return mif_take_ss(m, clntmmdb_fetchss_prev6_6(ssid, m->connection, &res));
    });
}

// Fetches by client, name and time in one call, unless flag is set and none of the three is given.
// In that case it lists the clients first and makes one call for each, joining the results. The
// attributes, number and flag2 then apply to each client's call separately, not to the joined
// list.
ss_lst *fetchss_name_attr(int flag, const char *client, const char *name, int64_t time, int number,
                          const attr *attributes, int flag2)
{
    auto by_name = [&](bool_t f, const char *c, const char *n, int64_t t) {
        return mif_query<ss_lst>([&](mif_t *m) {
            ss_rslt res;
            return mif_take_ss_lst(m, clntmmdb_fetchss_name6_6(f, c, n, attributes, t, number,
                                                               flag2, m->connection, &res));
        });
    };
    if (flag == 0 || client || name || time) {
        // A name that ix_ssname_to_id gives no converted form for is sent as it stands. The
        // converted text belongs to this function and must live until the call has returned.
        char *converted = name ? ix_ssname_to_id(name) : nullptr;
        ss_lst *l = by_name(flag, client, converted ? converted : name, time);
        std::free(converted);
        return l;
    }
    mif_t *mif = get_mif_t_varp();
    ss_lst *clients = mif_query<ss_lst>([&](mif_t *m) {
        ss_rslt res;
        return mif_take_ss_lst(m, clntmmdb_enumss_name6_6(nullptr, nullptr, m->connection, &res));
    });
    ss_lst *result = nullptr;
    for (ss_lst *c = clients; c && c->ss; c = c->next) {
        // A record without a host name cannot be queried by client: an absent client would not
        // restrict the call to one client. It is reported and skipped, and the other clients are
        // still fetched.
        if (!c->ss->ss_host || !*c->ss->ss_host) {
            errinfo *m = msg_create(114984, 82002,
                                    "Found the hostname missing in the save set while fetching "
                                    "the save sets from the media database.\n");
            msg_post(2, m);
            continue;
        }
        ss_lst *part = by_name(1, c->ss->ss_host, nullptr, 0);
        if (!part && has_error(mif)) {
            ss_lst_free_all(result);
            result = nullptr;
            break;
        }
        // Puts the new part in front of the earlier results, so the last client's save sets come
        // first. Appending in this direction walks only the new part, not the whole growing
        // result. It also holds for an empty part, which simply becomes the old result.
        append(&part, result);
        result = part;
    }
    ss_lst_free_all(clients);
    return result;
}

ss_lst *fetchss_name(int flag, const char *client, const char *name, int64_t time, int number,
                     int flag2)
{
    return fetchss_name_attr(flag, client, name, time, number, nullptr, flag2);
}

// Follows the pattern of fetchss_ids_internal: a separate path for server-independent connections,
// slices of at most MMDB_IDS_PER_CALL times, and all parts dropped if one fails. An absent or
// empty client means any client.
ss_lst *fetchss_times(const char *client, uint32_t count, const int64_t *times, bool_t flag)
{
    if (!count || !times)
        return nullptr;
    mif_t *mif = get_mif_t_varp();
    if (mif->server_independent)
        return mif_connect(mif) ? zv_fetchss_times(mif->connection, client, count, times) : nullptr;
    if (count > MMDB_IDS_PER_CALL) {
        ss_lst *result = nullptr;
        for (uint32_t at = 0; at < count; at += MMDB_IDS_PER_CALL) {
            ss_lst *part = fetchss_times(client, std::min(MMDB_IDS_PER_CALL, count - at),
                                         times + at, flag);
            if (!part && has_error(mif)) {
                ss_lst_free_all(result);
                return nullptr;
            }
            append(&result, part);
        }
        return result;
    }
    return mif_query<ss_lst>([&](mif_t *m) {
        ss_rslt res;
        if (client && *client)
            return mif_take_ss_lst(m, clntmmdb_fetchss_time6_6(client, count, times, flag,
                                                               m->connection, &res));
        ss_rslt *r = clntmmdb_fetchss_time_any_client_6(count, times, nullptr, flag, m->connection,
                                                        &res);
        // No reply at all is an RPC-level failure. Only when the server lacks the any-client
        // procedure is the by-client one tried, with an absent client; after other failures, such
        // as a timeout, r stays absent and mif_take_ss_lst deals with it.
        if (!r) {
            rpc_err st{};
            CLNT_GETERR(m->connection, &st);
            if (st.re_status == RPC_PROCUNAVAIL)
                r = clntmmdb_fetchss_time6_6(nullptr, count, times, flag, m->connection, &res);
        }
        return mif_take_ss_lst(m, r);
    });
}

// Unlike fetchss_times, this insists on a client, since a save time alone could match save sets of
// several clients and only one record is returned. The refusal is stored as the connection's last
// error, so callers see it the same way as a failed fetch.
ss_t *fetchss_time(const char *client, int64_t savetime, bool_t flag)
{
    mif_t *mif = get_mif_t_varp();
    if (!client || !*client) {
        char t[32];
        std::snprintf(t, sizeof t, "%lld", static_cast<long long>(savetime));
        errinfo *e = msg_create(145084, 13022,
                                "Cannot fetch a save set by savetime '%s': no client host name "
                                "is specified.",
                                ARGDESC_STRING, t);
        mif_set_error(mif, e);
        err_free(e);
        return nullptr;
    }
    ss_lst *l = fetchss_times(client, 1, &savetime, flag);
    if (!l)
        return nullptr;
    ss_t *ss = l->ss;
    l->ss = nullptr;
    ss_lst_free_all(l);
    return ss;
}

ss_lst *fetchss_range(const char *client, const char *name, const attr *attributes,
                      const mmdb_range *range, int32_t number, const attr *attributes2,
                      const qjui_t *start_after, bool_t flag, int32_t *continuation)
{
    // Set first, so that the early returns below also leave a defined value.
    if (continuation)
        *continuation = 0;
    // An absent start id becomes the zero id and an absent range an all-zero one. The count of 0
    // in that range then selects the paged path, so leaving out the range asks for an unlimited
    // number of records.
    const qjui_t zero{};
    const qjui_t *after = start_after ? start_after : &zero;
    const mmdb_range all{};
    if (!range)
        range = &all;
    mif_t *mif = get_mif_t_varp();
    if (mif->server_independent) {
        if (!mif_connect(mif))
            return nullptr;
        // This path makes a single call without paging. The number, attributes2, start_after and
        // flag arguments are not passed on.
        ssr_rslt *r = zv_fetchss_range(mif->connection, client, name, attributes, range);
        if (!r)
            return nullptr;
        ss_lst *l = ssr_to_sl(mif, r, continuation);
        std::free(r);
        return l;
    }
    if (range->mr_count == 0 || range->mr_count > MMDB_RANGE_PAGE)
        return paged_range(client, name, attributes, range, number, attributes2, after, flag,
                           continuation);
    return range_call(client, name, attributes, range, number, attributes2, after, flag,
                      continuation);
}

// Gives a result record even when the fetch fails, with the failure inside it. Absent comes back
// only when the record cannot be allocated or, on a server-independent connection, when connecting
// or the call there yields nothing.
ssr_rslt *old_fetchss_range(const char *client, const char *name, const attr *attributes,
                            const mmdb_range *range, int32_t number, const attr *attributes2,
                            const qjui_t *start_after, bool_t flag)
{
    mif_t *mif = get_mif_t_varp();
    if (mif->server_independent)
        return mif_connect(mif) ? zv_fetchss_range(mif->connection, client, name, attributes, range)
                                : nullptr;
    auto *r = static_cast<ssr_rslt *>(std::calloc(1, sizeof(ssr_rslt)));
    if (!r) {
        errinfo *e = err_set(1, ENOMEM);
        mif_set_error(mif, e);
        err_free(e);
        return nullptr;
    }
    const mmdb_range zero{};
    int32_t cont = 0;
    r->list = fetchss_range(client, name, attributes, range ? range : &zero, number, attributes2,
                            start_after, flag, &cont);
    // An empty list is a failure only if the connection holds an error; otherwise the status is
    // MMDB_OK with no records. The error is duplicated into the record, so the record does not
    // depend on the connection's last_error.
    if (!r->list && has_error(mif)) {
        r->status = 4;
        err_dup2(&mif->last_error, &r->err);
    } else {
        r->status = MMDB_OK;
        r->cont = cont == 1 || cont == 2 ? cont : 0;
    }
    return r;
}

history_lst *fetchss_history(const qjui_t *id, int64_t time, const mmdb_range *range,
                             const attr *attributes, const attr *attributes2)
{
    return mif_query<history_lst>([&](mif_t *m) -> history_lst * {
        history_rslt res;
        history_rslt *r = clntmmdb_fetchss_history_6(id, time, range, attributes, attributes2,
                                                     m->connection, &res);
        // Without a reply there is no status to read, so the error comes from the RPC layer.
        // mif_set_error is given the error and the local record is then freed here.
        if (!r) {
            if (errinfo *e = mif_rpc_error(m)) {
                mif_set_error(m, e);
                err_free(e);
            }
            return nullptr;
        }
        history_lst *l = nullptr;
        if (r->status == MMDB_OK) {
            // The list is detached before the reply is released below; otherwise xdr_history_rslt
            // would free the entries being returned.
            l = r->list;
            r->list = nullptr;
        } else {
            mif_set_error(m, &r->err);
        }
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_history_rslt), r);
        return l;
    });
}

namespace {

// Looks a record up in the thread's cache, by id when ssid is given and by client and save time
// otherwise, and fetches it on a miss. The caller must not free the result, and must not keep it
// for long: a later miss may evict and free it. Without an ssid, client must not be null, which
// find_ss ensures.
ss_t *cached(const char *client, int64_t savetime, const qjui_t *ssid)
{
    mif_t *mif = get_mif_t_varp();
    // The size has to be settled before the count is compared with it below, so a size still at 0
    // goes through mdb_cache_setsize first.
    if (mif->cache_size == 0)
        mdb_cache_setsize(0);
    ss_lst *prev = nullptr;
    for (ss_lst *n = mif->ss_cache; n; prev = n, n = n->next) {
        const ss_t *s = n->ss;
        if (!s)
            continue;
        const bool hit = (ssid && qjui_cmp(&s->ss_ssid, ssid) == 0) ||
                         (!ssid && s->ss_host && s->ss_time == savetime &&
                          std::strcmp(s->ss_host, client) == 0);
        if (hit) {
            // A hit moves the record one place towards the front by swapping the record pointers
            // of two neighbours; the nodes stay where they are. Often used records thus drift away
            // from the tail, where eviction happens. After the swap the wanted record is in prev.
            if (prev)
                std::swap(prev->ss, n->ss);
            return prev ? prev->ss : n->ss;
        }
    }
    ss_t *fetched = nullptr;
    if (!ssid) {
        fetched = fetchss_time(client, savetime, 1);
    } else {
        const ssids_t one{1, const_cast<qjui_t *>(ssid)};
        // Mode 0 asks for the cover save set. The flag is 1, as in the fetch by time above.
        ss_lst *l = fetchss_ids_internal(&one, 1, 0);
        if (l) {
            fetched = l->ss;
            l->ss = nullptr;
            ss_lst_free_all(l);
        }
    }
    if (!fetched)
        return nullptr;
    auto *node = static_cast<ss_lst *>(std::calloc(1, sizeof(ss_lst)));
    if (!node) {
        // Two steps are needed: the XDR routine frees what the record points to, and free() then
        // releases the record itself.
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), fetched);
        std::free(fetched);
        return nullptr;
    }
    uint32_t count = 0;
    ss_lst **tail = &mif->ss_cache;
    // Counts the nodes and leaves tail at the link that holds the last one, so that node can be
    // unlinked without a second walk. With a single node, tail is the cache head itself.
    for (ss_lst **p = &mif->ss_cache; *p; p = &(*p)->next) {
        ++count;
        tail = p;
    }
    // Eviction comes only after a successful fetch, so a failed lookup costs no cached record. One
    // node goes for each one added, which keeps the count within cache_size; with a size of 3 and
    // 3 nodes, the third is freed before the new one goes in front.
    if (count >= mif->cache_size && *tail) {
        ss_lst_free_all(*tail);
        *tail = nullptr;
    }
    node->ss = fetched;
    node->next = mif->ss_cache;
    mif->ss_cache = node;
    return fetched;
}

}  // namespace

ss_t *find_ss(const char *client, int64_t savetime)
{
    // A time of 0 and an empty client are refused here, before cached compares host names with
    // strcmp.
    if (savetime == 0 || !client || !*client)
        return nullptr;
    return cached(client, savetime, nullptr);
}

ss_t *find_ss_by_ssid(const char *client, const qjui_t *ssid)
{
    if (!ssid || qjui_is_zeroid(ssid))
        return nullptr;
    return cached(client, 0, ssid);
}

// Fetches one record and repeats for as long as mif_retry_window says so. A fetch without a record
// and without an error becomes message 86875 with code 85004, which mmdb_is_not_found accepts, so
// a miss reaches the caller unwrapped and a real failure comes as 145345.
errinfo *get_ss(const qjui_t *ssid, ss_t **ss, bool_t flag, uint32_t seconds)
{
    if (!ssid)
        return msg_create(86873, 13022,
                          "Unable to get a save-set by save-set ID: the save-set ID is missing.");
    if (!ss)
        return msg_create(86874, 13022,
                          "Unable to get a save-set by save-set ID: the save-set pointer is "
                          "missing.");
    char id[64], label[kLabelSize];
    long_id(ssid, id);
    std::snprintf(label, sizeof label, "get_ss %s", id);
    errinfo *err = nullptr;
    do {
        // Cleared on every round, so that an error from an earlier attempt is not returned after a
        // later one succeeds.
        err = nullptr;
        *ss = fetchss_id(ssid, flag);
        if (!*ss) {
            err = mmdb_get_error();
            if (!err)
                err = msg_create(86875, 85004, "Save-set ID '%s' is not in media database.",
                                 ARGDESC_STRING, id);
        }
    } while (mif_retry_window(label, err, seconds));
    return wrap_unless_missing(err, 145345, "Unable to query save set %s: %s", id, nullptr);
}

errinfo *get_ss_byname(int flag, const char *client, const char *name, int64_t time, int number,
                       const attr *attributes, ss_lst **list, int flag2, uint32_t seconds)
{
    if (!list)
        return msg_create(86886, 13022,
                          "Unable to fetch the save-sets that match the given criteria: the "
                          "pointer of the save-set list is missing.");
    char label[kLabelSize];
    std::snprintf(label, sizeof label, "get_ss_byname %s", name ? name : "<NULL>");
    errinfo *err = nullptr;
    do {
        err = nullptr;
        *list = fetchss_name_attr(flag, client, name, time, number, attributes, flag2);
        if (!*list) {
            err = mmdb_get_error();
            // The message names the most specific thing asked for: the save set if a name was
            // given, else the client, else only that nothing came back. All three use code 82004,
            // so each counts as a miss and passes through wrap_unless_missing unchanged.
            if (!err && name)
                err = msg_create(86887, 82004, "Save-set '%s' is not in media database.",
                                 ARGDESC_STRING, name);
            else if (!err && client)
                err = msg_create(101968, 82004, "Client '%s' is not in media database.",
                                 ARGDESC_STRING, client);
            else if (!err)
                err = msg_create(101969, 82004, "Media database query returned no results.");
        }
    } while (mif_retry_window(label, err, seconds));
    return wrap_unless_missing(err, 145346, "Unable to query save set '%s:%s': %s",
                               client ? client : "<NULL>", name ? name : "<NULL>");
}

errinfo *get_ss_bytime(const char *client, int64_t savetime, ss_t **ss, bool_t flag,
                       uint32_t seconds)
{
    if (!ss)
        return msg_create(86888, 13022,
                          "Unable to fetch save-set by its save time: the save-set pointer is "
                          "missing.");
    char t[32], label[kLabelSize];
    std::snprintf(t, sizeof t, "%lld", static_cast<long long>(savetime));
    std::snprintf(label, sizeof label, "get_ss_bytime (savetime: %s)", t);
    errinfo *err = nullptr;
    do {
        err = nullptr;
        *ss = fetchss_time(client, savetime, flag);
        if (!*ss) {
            // With no client given, fetchss_time has stored message 145084 as the last error. Its
            // code 13022 is not a miss, so the caller gets it wrapped in 145347 rather than as a
            // save time that was not found.
            err = mmdb_get_error();
            if (!err)
                err = msg_create(31991, 85004, "savetime %s not in media db", ARGDESC_STRING, t);
        }
    } while (mif_retry_window(label, err, seconds));
    return wrap_unless_missing(err, 145347, "Unable to query save set time %s: %s", t, nullptr);
}

// Here an empty result is a success: err stays absent and *list is absent. This differs from the
// other get functions, which turn a miss into an error. Every error that remains after the retries
// is wrapped, even one with a not-found code.
errinfo *get_ss_range(const char *client, const char *name, const attr *attributes,
                      const mmdb_range *range, int32_t number, const attr *attributes2,
                      const qjui_t *start_after, ss_lst **list, int32_t *continuation, bool_t flag,
                      uint32_t seconds)
{
    if (!range || !list || !continuation)
        return msg_create(144504, 13022,
                          "Unable to get the save-sets that match the given criteria: a "
                          "required parameter is missing.");
    errinfo *err = nullptr;
    ss_lst *l = nullptr;
    int32_t cont = 0;
    do {
        err = nullptr;
        l = fetchss_range(client, name, attributes, range, number, attributes2, start_after, flag,
                          &cont);
        if (!l)
            err = mmdb_get_error();
    } while (mif_retry_window("get_ss_range", err, seconds));
    *list = l;
    *continuation = cont;
    if (err)
        return msg_create(144505, err->code, "Unable to query save sets by range: %s",
                          ARGDESC_ERRINFO, err);
    return nullptr;
}

// Packs the output of get_ss_range into a result record. Errors are returned rather than stored in
// the record, unlike old_fetchss_range, so a record that is handed out has the status MMDB_OK.
errinfo *old_get_ss_range(const char *client, const char *name, const attr *attributes,
                          const mmdb_range *range, int32_t number, const attr *attributes2,
                          const qjui_t *start_after, ssr_rslt **result, bool_t flag,
                          uint32_t seconds)
{
    if (!result)
        return msg_create(86884, 82002,
                          "Unable to get the save-sets that match the given criteria: the "
                          "save-set list pointer is missing.");
    *result = nullptr;
    auto *r = static_cast<ssr_rslt *>(std::calloc(1, sizeof(ssr_rslt)));
    if (!r)
        return err_set(1, ENOMEM);
    const mmdb_range zero{};
    int32_t cont = 0;
    // get_ss_range refuses an absent range, so a zero one takes its place; its count of 0 means no
    // limit.
    errinfo *e = get_ss_range(client, name, attributes, range ? range : &zero, number, attributes2,
                              start_after, &r->list, &cont, flag, seconds);
    if (e) {
        ss_lst_free_all(r->list);
        std::free(r);
        return e;
    }
    r->status = MMDB_OK;
    r->cont = cont == 1 || cont == 2 ? cont : 0;
    *result = r;
    return nullptr;
}

// With a client, returns the save-set names the server lists for it; without one, the host names.
// The comparison used for sorting depends on the same choice.
val *enum_ss_names(const char *client, const char *name)
{
    ss_lst *l = mif_query<ss_lst>([&](mif_t *m) {
        ss_rslt res;
        return mif_take_ss_lst(m, clntmmdb_enumss_name6_6(client, name, m->connection, &res));
    });
    val *out = nullptr;
    for (ss_lst *n = l; n && n->ss; n = n->next) {
        const char *v = client ? n->ss->ss_name : n->ss->ss_host;
        if (v && *v)
            vallist_insert(&out, v);
    }
    ss_lst_free_all(l);
    vallist_sort(&out, client ? val_cmp_exact : val_cmp, 1);
    return out;
}

// Builds one attribute for each record with a host name: the host is the attribute's name and the
// client id in text form its value.
attr *enum_all_clients()
{
    ss_lst *l = mif_query<ss_lst>([&](mif_t *m) {
        ss_rslt res;
        return mif_take_ss_lst(m, clntmmdb_enumss_name6_6(nullptr, nullptr, m->connection, &res));
    });
    attr *out = nullptr;
    for (ss_lst *n = l; n && n->ss; n = n->next) {
        if (!n->ss->ss_host)
            continue;
        char id[64];
        attrlist_add(&out, n->ss->ss_host, long_id(&n->ss->ss_clientid, id));
    }
    ss_lst_free_all(l);
    return out;
}

// A return of 0 means a missing argument or no memory. Otherwise the length is at least 1, because
// the array has a leading 0 entry even when the fetch brings no records.
int mmdb_savetimes(const char *client, int64_t **times)
{
    if (!times)
        return 0;
    *times = nullptr;
    if (!client)
        return 0;
    attr *q = attrlist_build("cover no mask", "Yes", nullptr, nullptr);
    ss_lst *l = fetchss_name_attr(1, client, nullptr, 0, 0, q, 0);
    attrlist_free(q);
    // Starts at 1 to leave room for the 0 entry, which calloc provides. Records with both bits of
    // 0x300 set are left out; one bit alone does not exclude them. Of three records, one having
    // both bits, n becomes 3: the 0 and two times.
    uint32_t n = 1;
    for (ss_lst *s = l; s && s->ss; s = s->next)
        n += (s->ss->ss_flags & 0x300) != 0x300;
    auto *a = static_cast<int64_t *>(std::calloc(n, sizeof(int64_t)));
    if (!a) {
        ss_lst_free_all(l);
        return 0;
    }
    // Filling starts at index 1 and must use the same flag test as the count above, or the writes
    // would run past the array.
    uint32_t i = 1;
    for (ss_lst *s = l; s && s->ss; s = s->next)
        if ((s->ss->ss_flags & 0x300) != 0x300)
            a[i++] = s->ss->ss_time;
    ss_lst_free_all(l);
    std::sort(a, a + n);
    *times = a;
    return static_cast<int>(n);
}

// The id is used only when no name is given, and is then turned into a name first. *has is 0 on an
// error too, so the returned error must be checked before a 0 is read as no save sets.
errinfo *client_has_savesets(const qjui_t *client_id, const char *client_name, int *has)
{
    if (!client_id && !client_name)
        return msg_create(86892, 82002,
                          "Unable to determine the number of save-sets for the specified "
                          "client: the client ID and the client name are missing.");
    if (!has)
        return msg_create(86893, 82002,
                          "Unable to determine the number of save-sets for the specified "
                          "client: the result pointer is missing.");
    *has = 0;
    char *looked_up = nullptr;
    if (!client_name) {
        if (errinfo *e = get_client_name_from_id(client_id, &looked_up))
            return e;
        client_name = looked_up;
    }
    // One record is enough to answer the question. The count of 1 also keeps fetchss_range off its
    // paged path, which a count of 0 would take and so read every save set of the client.
    const mmdb_range one{0, 0, 1};
    ss_lst *l = nullptr;
    int32_t cont = 0;
    errinfo *e = get_ss_range(client_name, nullptr, nullptr, &one, 0, nullptr, nullptr, &l, &cont,
                              0, 0);
    if (l && l->ss)
        *has = 1;
    ss_lst_free_all(l);
    std::free(looked_up);
    return e;
}

bool is_resurrected_clone(const qjui_t *ssid, int64_t cloneid)
{
    attr *got = nullptr;
    // The query yields a pointer to the caller-side variable got, not a list of its own. Its only
    // use is to show whether the call succeeded; the attributes are read from got and freed once,
    // below.
    attr **r = mif_query<attr *>([&](mif_t *m) -> attr ** {
        attr **p = clntmmdb_fetch_clone_attributes_6(ssid, cloneid, m->connection, &got);
        if (!p) {
            if (errinfo *e = mif_rpc_error(m)) {
                mif_set_error(m, e);
                err_free(e);
            }
        }
        return p;
    });
    // A failed call also gives false. A caller that must tell a failure from a plain no has to
    // look at the connection's last error.
    const bool yes = r && attrlist_hasattr(got, "is_vmvane_resurrect", "Yes");
    attrlist_free(got);
    return yes;
}
