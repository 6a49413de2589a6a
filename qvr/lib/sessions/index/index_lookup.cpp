// Index daemon back end: lookups, and the back end's operation table.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/sessions/index/index_sd.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/rpc_msg.h"

namespace {

// Answer for a null handle or a handle without a connection; the lookups test for both before they
// send anything.
errinfo *ebadf()
{
    return err_set(1, EBADF);
}
errinfo *einval()
{
    return err_set(1, EINVAL);
}
errinfo *enomem()
{
    return err_set(1, ENOMEM);
}

// Frees what an XDR-decoded object points to, not the object itself, which here is a local or part
// of an item. The template ties the XDR routine to the object's type, so a mismatched pair fails
// to compile; the cast to xdrproc_t alone would hide it.
template <typename T>
void xfree(bool_t (*proc)(XDR *, T *), T *obj)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(proc), obj);
}

// One page of a single-query lookup; call(cursor, limit, reply) -> sent.
template <typename Call>
errinfo *single(index_handle_t *h, qvrfx_last **cursor, uint32_t *count, idxrec6 ***records,
                bool search, Call call)
{
    if (!h || !h->connection)
        return ebadf();
    for (;;) {
        qvrfx6_lookup_res r;
        errinfo *e = nullptr;
        // A caller without a cursor starts at the beginning, and one without a count sends a limit
        // of 0. The cursor changes on success alone, so a repeat after a failure asks for the same
        // page again.
        if (!call(cursor ? *cursor : nullptr, count ? *count : 0, &r)) {
            // A failed search reports the bare RPC status as the error number, while a failed
            // lookup gets the error text that clnt_geterrinfo builds.
            if (search) {
                rpc_err re{};
                CLNT_GETERR(h->connection, &re);
                e = err_set(2, static_cast<int32_t>(re.re_status));
            } else {
                e = clnt_geterrinfo(h->connection, nullptr);
            }
        } else if (r.status != QVR_STAT_OK) {
            // The error belongs to the reply, so it has to be copied before the reply is freed.
            e = err_dup(&r.err);
            xfree(xdr_qvrfx6_lookup_res, &r);
        } else {
            if (cursor) {
                // The cursor just used is spent. The reply's cursor takes its place and now
                // belongs to the caller; a null one means there are no more pages.
                std::free(*cursor);
                *cursor = r.cursor;
            } else {
                std::free(r.cursor);
            }
            r.cursor = nullptr;
            // count works both ways: it holds the page limit on entry and the number of records
            // received on return. A caller that loops must set it again before each call.
            if (count)
                *count = r.records.idxrec6a_len;
            // The record array passes to the caller, who frees it. With nowhere to put it, it is
            // freed here, though count still tells its length.
            if (records)
                *records = r.records.idxrec6a_val;
            else
                xfree(xdr_idxrec6a, &r.records);
            return nullptr;
        }
        if (index_err_retryable(e) && index_sd_retry_pause())
            continue;
        return e;
    }
}

// Moves a per-key result's records onto an item (taking the array when the
// item has none); the result's array is cleared either way.
errinfo *append(index_path_item_t *item, qvrfx6_one_lookup_res *r)
{
    idxrec6a &from = r->records;
    // An empty item takes over the whole array with no allocation, so this path cannot fail.
    // Clearing the source keeps the later free of the reply from releasing records that the item
    // now owns.
    if (!item->records.idxrec6a_val) {
        item->records = from;
        from = {};
        return nullptr;
    }
    if (from.idxrec6a_len) {
        // The sum is taken in 64 bits so that the byte size for realloc does not wrap at 32. An
        // item with 3 records and a result with 2 give n = 5, and the new pointers go in from
        // index 3.
        const uint64_t n = static_cast<uint64_t>(item->records.idxrec6a_len) + from.idxrec6a_len;
        auto *grown = static_cast<idxrec6p *>(
            std::realloc(item->records.idxrec6a_val, n * sizeof(idxrec6p)));
        // A failed realloc leaves the old block valid, and neither side has changed yet, so the
        // item and the reply can both still be freed by their owners.
        if (!grown)
            return enomem();
        std::memcpy(grown + item->records.idxrec6a_len, from.idxrec6a_val,
                    from.idxrec6a_len * sizeof(idxrec6p));
        item->records.idxrec6a_val = grown;
        item->records.idxrec6a_len = static_cast<uint32_t>(n);
    }
    // Just the pointer array is freed here; the records it pointed to now hang on the item. A
    // result with an array but no records ends up here too.
    std::free(from.idxrec6a_val);
    from = {};
    return nullptr;
}

// Frees each item's records and zeroes the list, so that a second clear does no harm and the next
// append takes the array instead of growing one.
void clear_items(uint32_t nitems, index_path_item_t *items)
{
    for (uint32_t i = 0; i < nitems; ++i) {
        xfree(xdr_idxrec6a, &items[i].records);
        items[i].records = {};
    }
}

// Counts items that have at least one record, not the records: items with 3, 0 and 1 records give
// 2.
uint32_t count_found(uint32_t nitems, const index_path_item_t *items)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < nitems; ++i)
        n += items[i].records.idxrec6a_len > 0 ? 1 : 0;
    return n;
}

// Matches one save time exactly. The rest of the entry stays zero, and match tells which of time
// and range applies.
qvrfx6_qtime exact(int64_t t)
{
    qvrfx6_qtime q{};
    q.match = QVRFX_TM_EQUAL;
    q.time = t;
    return q;
}

qvrfx6_qtime range(int64_t b, int64_t e)
{
    qvrfx6_qtime q{};
    q.match = QVRFX_TM_RANGE;
    q.range = {b, e};
    return q;
}

// A prefix lookup over the given time entries into one item.
errinfo *prefix(index_handle_t *h, uint32_t ns, std::vector<qvrfx6_qtime> &times,
                index_path_item_t *item, uint32_t level, int32_t comp, uint32_t limit,
                qvrfx_last **cursor, bool print)
{
    qvrfx6_filter_key key = item->key;
    qvrfx6_multi_query q{};
    q.name_space = ns;
    q.keys.type = LOOKUP_PREFIX;
    q.keys.level = level;
    q.keys.level_comp = comp;
    q.keys.keys = {1, &key};
    q.limit = limit;
    q.times = {static_cast<uint32_t>(times.size()), times.data()};
    // The old records go before the call, so after an error the item is empty rather than holding
    // the previous page.
    xfree(xdr_idxrec6a, &item->records);
    item->records = {};
    qvrfx6_multi_lookup_res r{};
    errinfo *e = index_lookup_by_multi_keys_sd(h, &q, cursor, &r);
    if (e) {
        if (print)
            err_print(e);
        return e;
    }
    // One key was sent, so the first result is the item's. If that key has its own error status,
    // the item stays empty and the lookup still counts as a success. The item was emptied above,
    // so append merely moves the array and its return value needs no check.
    if (r.results.results_len > 0 && r.results.results_val[0].status == QVR_STAT_OK)
        append(item, &r.results.results_val[0]);
    xfree(xdr_qvrfx6_multi_lookup_res, &r);
    return nullptr;
}

// Level 0 is accepted only together with comp 3: level 0 with comp 1 is refused, level 2 with comp
// 1 passes. The limit must lie between 1 and 1000.
bool prefix_args_ok(const index_path_item_t *item, uint32_t level, int32_t comp, uint32_t limit)
{
    return item && (level != 0 || comp == 3) && limit >= 1 && limit <= 1000;
}

// Path-name lookup over one time range.
errinfo *pathnames_range(index_handle_t *h, uint32_t ns, int64_t b, int64_t e, uint32_t nitems,
                         index_path_item_t *items, uint32_t limit, int32_t ret, qvrfx_last **cursor,
                         uint32_t *found)
{
    std::vector<qvrfx6_filter_key> keys;
    try {
        // The vectors are sized inside a try because allocation failure must leave as an errinfo,
        // not as an exception.
        keys.resize(nitems);
    } catch (...) {
        return enomem();
    }
    // Keys keep the order of the items, since results are matched back to items by position alone.
    for (uint32_t i = 0; i < nitems; ++i)
        keys[i] = items[i].key;
    qvrfx6_qtime t = range(b, e);
    qvrfx6_multi_query q{};
    q.name_space = ns;
    q.keys.type = LOOKUP_KEYLIST;
    q.keys.keys = {nitems, keys.data()};
    q.keys.ret_type = ret;
    q.limit = limit;
    q.times = {1, &t};
    // Each call starts from empty items, so a page replaces the one before it. A caller that
    // follows the cursor must use or move the records before asking for the next page.
    clear_items(nitems, items);
    if (found)
        *found = 0;
    qvrfx6_multi_lookup_res r{};
    errinfo *err = index_lookup_by_multi_keys_sd(h, &q, cursor, &r);
    if (err) {
        // Errors whose last three digits are 010, such as 13010, are returned without being
        // printed; the caller still sees them.
        if (err->code % 1000 != 10)
            err_print(err);
        return err;
    }
    // The shorter of the two lengths bounds the loop, so a reply with fewer results than keys
    // leaves the remaining items empty and one with more cannot run past the items.
    const uint32_t n = std::min(nitems, r.results.results_len);
    for (uint32_t i = 0; i < n && !err; ++i)
        if (r.results.results_val[i].status == QVR_STAT_OK)
            err = append(&items[i], &r.results.results_val[i]);
    // Arrays that append moved were cleared in the reply, so this frees just what was not taken.
    xfree(xdr_qvrfx6_multi_lookup_res, &r);
    if (found)
        *found = count_found(nitems, items);
    return err;
}

// Path-name lookups over a list of save times, in batches of 100.
errinfo *pathnames_list(index_handle_t *h, uint32_t ns, const int64_t *times, uint32_t ntimes,
                        uint32_t nitems, index_path_item_t *items, uint32_t limit, bool latest,
                        qvrfx_last **cursor, uint32_t *found)
{
    std::vector<qvrfx6_filter_key> keys;
    // map[k] is the index of the item that key k was built from. The two differ once latest mode
    // leaves out items that already have an answer.
    std::vector<uint32_t> map;
    std::vector<qvrfx6_qtime> qt;
    try {
        keys.resize(nitems);
        map.resize(nitems);
        qt.resize(std::min<uint32_t>(QVRFX_MAX_TIMES, ntimes));
    } catch (...) {
        return enomem();
    }
    if (found)
        *found = 0;
    // Without latest, each batch asks for all the keys, so keys and map are set once and records
    // pile up from empty items. In latest mode the items are not cleared here: one that arrives
    // with records counts as found and is not queried.
    if (!latest) {
        for (uint32_t i = 0; i < nitems; ++i) {
            keys[i] = items[i].key;
            map[i] = i;
            items[i].limit = limit;
        }
        clear_items(nitems, items);
    }
    errinfo *err = nullptr;
    for (uint32_t done = 0; done < ntimes && !err;) {
        uint32_t nkeys = nitems;
        if (latest) {
            nkeys = 0;
            // Packs the items still without records to the front. With three items of which item 1
            // is found, keys holds items 0 and 2, map is {0, 2}, and result 1 goes to items[2]. An
            // item answered by an early batch is not asked again, so over several batches the
            // latest save is found only if the list puts newer times first.
            for (uint32_t i = 0; i < nitems; ++i) {
                if (items[i].records.idxrec6a_len)
                    continue;
                xfree(xdr_idxrec6a, &items[i].records);
                items[i].records = {};
                items[i].limit = 1;
                keys[nkeys] = items[i].key;
                map[nkeys++] = i;
            }
            // Every item has its record, so the remaining times need no query.
            if (nkeys == 0)
                break;
        }
        // 250 times go out as batches of 100, 100 and 50. qt was sized for the largest batch and
        // is filled again for each.
        const uint32_t batch = std::min<uint32_t>(QVRFX_MAX_TIMES, ntimes - done);
        for (uint32_t i = 0; i < batch; ++i)
            qt[i] = exact(times[done + i]);
        done += batch;
        qvrfx6_multi_query q{};
        q.name_space = ns;
        q.keys.type = LOOKUP_KEYLIST;
        q.keys.keys = {nkeys, keys.data()};
        q.keys.ret_type = latest ? LOOKUP_RET_LATEST : LOOKUP_RET_ALL;
        q.limit = latest ? 1 : limit;
        q.times = {batch, qt.data()};
        // A cursor names a place in one query only, so each batch is paged
        // to its end before the next batch's query goes out.
        do {
            qvrfx6_multi_lookup_res r{};
            // Latest mode takes one record per key and therefore one page, so it passes no cursor.
            // Otherwise the cursor must not be null, as the loop condition reads it; the public
            // entry point checks that.
            err = index_lookup_by_multi_keys_sd(h, &q, latest ? nullptr : cursor, &r);
            if (err)
                break;
            const uint32_t n = std::min(nkeys, r.results.results_len);
            for (uint32_t i = 0; i < n && !err; ++i)
                if (r.results.results_val[i].status == QVR_STAT_OK)
                    err = append(&items[map[i]], &r.results.results_val[i]);
            xfree(xdr_qvrfx6_multi_lookup_res, &r);
        } while (!err && !latest && *cursor);
    }
    // All or nothing: records gathered by earlier batches are dropped too, so a caller never sees
    // a partial list beside an error.
    if (err) {
        clear_items(nitems, items);
        return err;
    }
    if (found)
        *found = count_found(nitems, items);
    return nullptr;
}

}  // namespace

errinfo *index_lookup_sd(index_handle_t *h, qvrfx_last **cursor, qvrfx_query *query,
                         uint32_t *count, idxrec6 ***records)
{
    qvrfx6_query q{};
    if (query) {
        q.path = query->name;
        q.fid = query->fid;
        q.qtime.match = query->qtime.match;
        q.qtime.time = query->qtime.time;
    }
    // The old-style query has no name space of its own, so the one that index_start_sd noted in
    // the session state is used. A null query goes out with all other fields zero.
    q.name_space = get_qvr_t_varp()->index_namespace;
    return single(h, cursor, count, records, false,
                  [&](qvrfx_last *c, uint32_t limit, qvrfx6_lookup_res *r) {
                      return clntqvrfx_lookup_6_6(h->server_handle.qvrfx_handle_len,
                                                  h->server_handle.qvrfx_handle_val, c, q, limit,
                                                  h->connection, r) != nullptr;
                  });
}

errinfo *index_lookup_6_sd(index_handle_t *h, qvrfx_last **cursor, qvrfx6_query *query,
                           uint32_t *count, idxrec6 ***records)
{
    if (!query)
        return einval();
    // Here the name space is whatever the caller put in the query; the session's is not filled in.
    return single(h, cursor, count, records, false,
                  [&](qvrfx_last *c, uint32_t limit, qvrfx6_lookup_res *r) {
                      return clntqvrfx_lookup_6_6(h->server_handle.qvrfx_handle_len,
                                                  h->server_handle.qvrfx_handle_val, c, *query,
                                                  limit, h->connection, r) != nullptr;
                  });
}

errinfo *index_search_6_sd(index_handle_t *h, qvrfx_last **cursor, qvrfx6_search *search,
                           uint32_t *count, idxrec6 ***records)
{
    if (!search)
        return einval();
    return single(h, cursor, count, records, true,
                  [&](qvrfx_last *c, uint32_t limit, qvrfx6_lookup_res *r) {
                      return clntqvrfx_search_6_6(h->server_handle.qvrfx_handle_len,
                                                  h->server_handle.qvrfx_handle_val, c, *search,
                                                  limit, h->connection, r) != nullptr;
                  });
}

errinfo *index_lookup_1_sd(index_handle_t *h, qvrfx_query *query, idxrec6 **record)
{
    if (record)
        *record = nullptr;
    qvrfx_last *cursor = nullptr;
    uint32_t count = 1;
    idxrec6 **recs = nullptr;
    errinfo *e = index_lookup_sd(h, &cursor, query, &count, &recs);
    std::free(cursor);
    // The record is handed over only when exactly one came back. Finding nothing is no error, so a
    // caller must test the record as well as the result.
    if (!e && count == 1 && recs && record) {
        *record = recs[0];
        // Emptying the slot takes the record out of the array, which is freed just below.
        recs[0] = nullptr;
    }
    // After an error count still holds the limit of 1 while recs is null, so a length of 0 is
    // passed instead.
    index_free_records(e ? 0 : count, recs);
    return e;
}

// The call under all the multi-key lookups. On success the caller owns the result and must free it
// with xdr_qvrfx6_multi_lookup_res; an error status from the daemon has already been freed here.
errinfo *index_lookup_by_multi_keys_sd(index_handle_t *h, qvrfx6_multi_query *query,
                                       qvrfx_last **cursor, qvrfx6_multi_lookup_res *result)
{
    if (!h || !h->connection)
        return ebadf();
    // More than QVRFX_MAX_TIMES times are refused, not split; splitting is up to the caller, as
    // pathnames_list does.
    if (!query || query->times.times_len > QVRFX_MAX_TIMES || !result)
        return einval();
    for (;;) {
        errinfo *e = nullptr;
        if (!clntqvrfx_multikey_lookup_by_range_6_6(h->server_handle.qvrfx_handle_len,
                                                    h->server_handle.qvrfx_handle_val, *query,
                                                    cursor ? *cursor : nullptr, h->connection,
                                                    result)) {
            e = clnt_geterrinfo(h->connection, nullptr);
        } else if (result->status != QVR_STAT_OK) {
            e = err_dup(&result->err);
            xfree(xdr_qvrfx6_multi_lookup_res, result);
        } else {
            if (cursor) {
                std::free(*cursor);
                *cursor = result->cursor;
            } else {
                std::free(result->cursor);
            }
            // The cursor now belongs to the caller or is freed, so it must be gone from the result
            // before the caller frees that.
            result->cursor = nullptr;
            return nullptr;
        }
        if (index_err_retryable(e) && index_sd_retry_pause())
            continue;
        return e;
    }
}

errinfo *index_get_last_rec6_sd(index_handle_t *h, int64_t savetime, idxrec6 **record)
{
    if (!h || !h->connection)
        return ebadf();
    if (!record)
        return einval();
    *record = nullptr;
    qvrfx6_qtime t = exact(savetime);
    qvrfx6_multi_query q{};
    q.name_space = get_qvr_t_varp()->index_namespace;
    q.keys.type = LOOKUP_NOKEY;
    q.limit = 1;
    q.times = {1, &t};
    qvrfx6_multi_lookup_res r{};
    if (errinfo *e = index_lookup_by_multi_keys_sd(h, &q, nullptr, &r))
        return e;
    const std::string when = std::to_string(savetime);
    errinfo *e = nullptr;
    qvrfx6_one_lookup_res *one = r.results.results_len ? &r.results.results_val[0] : nullptr;
    // n stays 0 for an absent or failed result, so the records are read only when the status is
    // good. The tests below then separate a failed key, no record, too many and exactly one.
    const uint32_t n = one && one->status == QVR_STAT_OK ? one->records.idxrec6a_len : 0;
    if (one && one->status != QVR_STAT_OK)
        e = err_dup(&one->err);
    else if (n == 0)
        e = msg_create(93899, 55000,
                       "File index query returned no records while querying for last file with "
                       "savetime %s.\n",
                       ARGDESC_STRING, when.c_str());
    else if (n > 1)
        e = msg_create(93900, 55000,
                       "File index returned too many records while querying for last file with "
                       "savetime %s, expected 1 received %u.\n",
                       ARGDESC_STRING, when.c_str(), ARGDESC_UINT, uinttostr(n));
    else {
        *record = one->records.idxrec6a_val[0];
        // The record now belongs to the caller; the empty slot keeps it out of the free below.
        one->records.idxrec6a_val[0] = nullptr;
    }
    xfree(xdr_qvrfx6_multi_lookup_res, &r);
    return e;
}

errinfo *index_lookup_by_prefix_in_timerange_sd(index_handle_t *h, uint32_t ns, int64_t b,
                                                int64_t e, index_path_item_t *item, uint32_t level,
                                                int32_t comp, uint32_t limit, qvrfx_last **cursor)
{
    if (!prefix_args_ok(item, level, comp, limit))
        return einval();
    std::vector<qvrfx6_qtime> t{range(b, e)};
    return prefix(h, ns, t, item, level, comp, limit, cursor, true);
}

errinfo *index_lookup_by_prefix_in_timelist_sd(index_handle_t *h, uint32_t ns, const int64_t *times,
                                               uint32_t ntimes, index_path_item_t *item,
                                               uint32_t level, int32_t comp, uint32_t limit,
                                               qvrfx_last **cursor)
{
    if (!prefix_args_ok(item, level, comp, limit) || !times || ntimes == 0)
        return einval();
    std::vector<qvrfx6_qtime> t;
    try {
        // All the times go into one query, so a list longer than QVRFX_MAX_TIMES comes back as
        // EINVAL from the multi-key call.
        for (uint32_t i = 0; i < ntimes; ++i)
            t.push_back(exact(times[i]));
    } catch (...) {
        return enomem();
    }
    return prefix(h, ns, t, item, level, comp, limit, cursor, false);
}

errinfo *index_lookup_by_pathnames_latest_in_timerange_sd(index_handle_t *h, uint32_t ns, int64_t b,
                                                          int64_t e, uint32_t nitems,
                                                          index_path_item_t *items, uint32_t *found)
{
    if (!nitems || !items)
        return einval();
    for (uint32_t i = 0; i < nitems; ++i)
        items[i].limit = 1;
    return pathnames_range(h, ns, b, e, nitems, items, 1, LOOKUP_RET_LATEST, nullptr, found);
}

errinfo *index_lookup_by_pathnames_in_timerange_sd(index_handle_t *h, uint32_t ns, int64_t b,
                                                   int64_t e, uint32_t nitems,
                                                   index_path_item_t *items, uint32_t limit,
                                                   qvrfx_last **cursor, uint32_t *found)
{
    if (!nitems || !items || limit < 1 || limit > 100 || !cursor)
        return einval();
    for (uint32_t i = 0; i < nitems; ++i)
        items[i].limit = limit;
    return pathnames_range(h, ns, b, e, nitems, items, limit, LOOKUP_RET_ALL, cursor, found);
}

errinfo *index_lookup_by_pathnames_latest_in_timelist_sd(index_handle_t *h, uint32_t ns,
                                                         const int64_t *times, uint32_t ntimes,
                                                         uint32_t nitems, index_path_item_t *items,
                                                         uint32_t *found)
{
    if (!nitems || !items || !ntimes || !times)
        return einval();
    return pathnames_list(h, ns, times, ntimes, nitems, items, 1, true, nullptr, found);
}

errinfo *index_lookup_by_pathnames_in_timelist_sd(index_handle_t *h, uint32_t ns,
                                                  const int64_t *times, uint32_t ntimes,
                                                  uint32_t nitems, index_path_item_t *items,
                                                  uint32_t limit, qvrfx_last **cursor,
                                                  uint32_t *found)
{
    if (!ntimes || !times || !nitems || !items || limit < 1 || limit > 100 || !cursor)
        return einval();
    // All batches and pages are read within this one call, so after a success the cursor is null
    // and the items hold everything found.
    return pathnames_list(h, ns, times, ntimes, nitems, items, limit, false, cursor, found);
}

// Steps through the session's index one record at a time until one with a nonzero save time lies
// in name space 1, 2 or 4, and returns that name space. The result is 0 if no record fits or a
// lookup fails; the failure is printed, not returned.
uint32_t get_fs_namespace_sd(const char *server)
{
    index_handle_t *h = get_qvr_t_varp()->sc.index_handle;
    uint32_t result = 0;
    qvrfx_last *cursor = nullptr;
    qvrfx_query q{};
    do {
        // Set again for each round, because the lookup overwrites it with the number received.
        uint32_t count = 1;
        idxrec6 **recs = nullptr;
        if (errinfo *e = index_lookup_sd(h, &cursor, &q, &count, &recs)) {
            errinfo *m = msg_create(86792, e->code, "Index lookup to server '%s' failed: %s\n",
                                    ARGDESC_HOST, server ? server : "", ARGDESC_ERRSTR,
                                    e->text ? e->text : "");
            err_print(m);
            break;
        }
        for (uint32_t i = 0; i < count && result == 0; ++i) {
            if (!recs[i] || recs[i]->sr_savetime == 0)
                continue;
            const uint32_t ns = get_namespace(recs[i]);
            if (ns == 1 || ns == 2 || ns == 4)
                result = ns;
        }
        index_free_records(count, recs);
    } while (cursor && result == 0);
    // A match ends the loop with the cursor still pointing onwards, so it has to be freed here.
    std::free(cursor);
    return result;
}

namespace {

// The entries are matched to the members of index_funcs_t by position, so both orders must change
// together. The compiler catches most slips by type, but index_end_sd and index_hint_sd look alike
// to it where int32_t is int.
const index_funcs_t kDaemonFuncs = {
    get_fs_namespace_sd,
    index_connect_sd,
    index_delete_ss_sd,
    index_end_sd,
    index_free_handle_sd,
    index_get_last_rec6_sd,
    index_hint_sd,
    index_lookup_sd,
    index_lookup_1_sd,
    index_lookup_6_sd,
    index_lookup_by_multi_keys_sd,
    index_lookup_by_pathnames_in_timelist_sd,
    index_lookup_by_pathnames_in_timerange_sd,
    index_lookup_by_pathnames_latest_in_timelist_sd,
    index_lookup_by_pathnames_latest_in_timerange_sd,
    index_lookup_by_prefix_in_timelist_sd,
    index_lookup_by_prefix_in_timerange_sd,
    index_multi_store_sd,
    index_purge_sd,
    index_search_6_sd,
    index_set_sd,
    index_store_sd,
    index_xdr_flush_sd,
};

}  // namespace

// Hands out a pointer to the one constant table, which the caller must not free. A null slot is
// ignored.
void index_set_sd_funcs(const index_funcs_t **slot)
{
    if (slot)
        *slot = &kDaemonFuncs;
}
