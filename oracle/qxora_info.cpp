// Backup-piece catalogue queries: index phase, save sets through the cache
// or one range query, volumes, and the item array of sbtinfo2.
#include "oracle/qxora_info.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "liblocal/text/qjtime.h"
#include "oracle/qxora_spawn.h"
#include "qvr/lib/direct/recover_start.h"
#include "qvr/lib/protocols/rlist.h"
#include "messages/attrlist.h"
#include "oracle/qxora_auth.h"
#include "oracle/qxora_fid.h"
#include "oracle/qxora_meta.h"
#include "oracle/qxora_parm_values.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/clientname_db.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "messages/vallist.h"
#include "module/app/tqv_client.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/sessions/recover_calls.h"
#include "qvr/lib/sessions/save/save_end.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/snap/snap_subr_catalog.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// Reported by qxora_sbt_ss_times as the expiry time of a save set whose ss_retent is zero. A
// caller must therefore read 0 as "no expiry" and not as a moment in the past.
constexpr int64_t No_retention = 0;
// The most bytes of a volume label that append_text copies. The terminator comes on top, so a
// label item takes up to 64 bytes.
constexpr size_t Label_max = 63;
constexpr size_t Comment_max = 79;
// The pause with_retries makes after a retryable failure. It multiplies with
// QVR_MAX_START_RETRIES, so raising either one can hold the calling thread for minutes.
constexpr unsigned Start_pause_seconds = 30;

// One name of a query.
struct Work {
    // Owned here until finish_query moves its contents into the result list. Null after a lookup
    // that found nothing, which is why the later steps test it before they look at match or ss.
    tqv_ssinfo_s *ssinfo = nullptr;
    // The items gathered for this name, in the order they are reported. The nodes stay owned by
    // this list, while finish_query moves the values into the item array.
    qxora_sbtbfinfo_list_t *head = nullptr;
    // The last node of the list. append writes the new item through it, and ends_not_found judges
    // the whole name by its type.
    qxora_sbtbfinfo_list_t *tail = nullptr;
    char *name = nullptr;  // as the caller gave it
    // The name in the form qxora_bp_name_to_mbt gives it. Index lookups, log lines and the
    // comparison with the current backup piece use this form, while the name item and the result
    // list use the one above.
    char *mbt = nullptr;
};

tqv_error_t info_error(const char *fn, int64_t code, int msgnum, const char *text)
{
    return tqv_error_raise(fn, 100, code, msgnum, text);
}

// One free() serves for the item types because a value is either a single heap block (a uint64_t
// or a string) or null, as for "not found". A new item type whose value holds further pointers
// would need a case on type here.
void free_item_value(uint64_t type, void *value)
{
    (void)type;
    free(value);
}

void free_list(qxora_sbtbfinfo_list_t *l)
{
    while (l) {
        // The successor is read before the node is freed. Values already moved into the item array
        // were set to null by finish_query, so on the success path just the nodes go.
        qxora_sbtbfinfo_list_t *next = l->next;
        free_item_value(l->type, l->value);
        free(l);
        l = next;
    }
}

// Used on failure and on success alike. After finish_query the names, the item values and the
// session information that were handed over are null here, so this releases what is left and not
// what the context now owns.
void free_work(std::vector<Work> &work)
{
    for (Work &w : work) {
        tqv_free_ssinfo_t(w.ssinfo);
        free_list(w.head);
        free(w.name);
        free(w.mbt);
    }
    work.clear();
}

bool ends_not_found(const Work &w)
{
    // Looking at the last item is enough, because a "not found" item closes a list: the callers
    // skip a name once it has one. Appending anything after it would make the name look found
    // again.
    return w.tail && w.tail->type == QXORA_INFO_NOT_FOUND;
}

// True when the name has an index record, and with it a save time to query by. It says nothing
// about the save set, which may still be missing after the media database was asked.
bool usable(const Work &w)
{
    return !ends_not_found(w) && w.ssinfo && w.ssinfo->match;
}

// Takes over value in both outcomes: it ends up in the list or is freed here, so a caller must not
// touch it after the call. place is the caller's line number and serves the log message alone.
tqv_error_t append(qxora_globals_t *ctx, Work &w, uint64_t type, void *value, int place)
{
    tqv_error_t err = nullptr;
    if (!w.head) {
        // The first node is made here because qxora_sbt_add_sbtbfinfo_list_elem needs an existing
        // tail to hang the new node on. Both pointers then name the same node.
        w.head = w.tail = static_cast<qxora_sbtbfinfo_list_t *>(calloc(1, sizeof *w.head));
        if (!w.head)
            err = tqv_error_create("qxora_sbt_add_sbtbfinfo_list_elem", 100, TQV_ERR_NOMEM);
    } else {
        err = qxora_sbt_add_sbtbfinfo_list_elem(ctx, &w.tail);
    }
    // The type and value are written after this check, so a failed append leaves the earlier items
    // of the list as they were.
    if (err) {
        free(value);
        tqv_logger_msg_level(
            ctx->debug_file_logger, 1,
            "The qxora_sbt_add_sbtbfinfo_list_elem() function returned an error at line %d.",
            place);
        return err;
    }
    w.tail->type = type;
    w.tail->value = value;
    return nullptr;
}

tqv_error_t append_number(qxora_globals_t *ctx, Work &w, uint64_t type, uint64_t number, int place)
{
    // The number gets a heap block of its own because the item outlives this call: it moves into
    // the array kept in the context and is freed there like a string value.
    auto *value = static_cast<uint64_t *>(malloc(sizeof(uint64_t)));
    if (!value)
        return tqv_error_create("qxora_sbt_do_info2_1", 100, TQV_ERR_NOMEM);
    *value = number;
    return append(ctx, w, type, value, place);
}

tqv_error_t append_text(qxora_globals_t *ctx, Work &w, uint64_t type, const char *text, size_t max,
                        int place)
{
    // Copies at most max bytes and treats a null text as an empty one. A label of 70 bytes with
    // Label_max keeps its first 63, while the name item passes its own length and is not cut.
    char *value = strndup(text ? text : "", max);
    if (!value)
        return tqv_error_create("qxora_sbt_do_info2_1", 100, TQV_ERR_NOMEM);
    return append(ctx, w, type, value, place);
}

// Times are logged as plain decimal numbers, not as dates, so they can be compared directly with
// the save times in index records.
std::string time_text(int64_t t)
{
    return std::to_string(t);
}

// ---- index phase ------------------------------------------------------------

tqv_error_t lookup_one(qxora_globals_t *ctx, Work *w)
{
    // The first phase of qxora_sbt_do_info2_1. It asks for the index record alone (TQV_INDEX_CFX),
    // and the save set and volumes are filled in later for the whole batch.
    static const char fn[] = "qxora_sbt_get_tqv_ssinfo_2_1";
    if (!w)
        return info_error(fn, 13, 181238, "The session information is missing.");
    if (!w->mbt || !*w->mbt)
        return info_error(fn, 13, 181237, "The backup piece name is missing.");
    tqv_error_t err = nullptr;
    const int64_t recover_time = qxora_parm_long(ctx->parms, "QVR_RECOVER_TIME", &err);
    if (err)
        return err;
    std::string name = w->mbt;
    // For MySQL a configured file name replaces the piece name in the lookup. Failing to read that
    // parameter is not an error of the query: it is dropped and the piece name is used. The items
    // and log lines of later steps keep w->mbt.
    if (is_mysql()) {
        tqv_error_t ferr = nullptr;
        const std::string file = qxora_parm_text(ctx->parms, "QVR_BACKUP_PIECE_FILE", &ferr);
        tqv_error_destroy(ferr);
        if (!file.empty()) {
            tqv_logger_msg(ctx->debug_file_logger, "MySQL backup file name is %s", file.c_str());
            name = file;
        }
    }
    err = qxora_index_lookup(static_cast<tqv_index_t>(ctx->index),
                             static_cast<tqv_index_t>(ctx->secondary_index), name.c_str(), -1,
                             recover_time > 0 ? recover_time : 0, TQV_INDEX_CFX, &w->ssinfo);
    // A missing piece is an answer and not a failure. The error is logged and turned into a "not
    // found" item, so the other names of the same query still get theirs. Other errors go back to
    // the caller and end the query.
    if (err && err->code == TQV_ERR_NOT_FOUND) {
        char *text = tqv_error_get_ascii_text(err);
        tqv_logger_msg(ctx->debug_file_logger,
                       "The save set could not be located for file name '%s': %s.", name.c_str(),
                       text ? text : "NULL");
        free(text);
        tqv_error_destroy(err);
        tqv_free_ssinfo_t(w->ssinfo);
        // Cleared after the release, so that usable() is false for this name and free_work does
        // not release the same session information again.
        w->ssinfo = nullptr;
        return append(ctx, *w, QXORA_INFO_NOT_FOUND, nullptr, __LINE__);
    }
    return err;
}

// ---- media database ---------------------------------------------------------

// One handle's attempt: the client name for the save-set queries, the
// handle's media-database connection made.
tqv_error_t connect_with(qxora_globals_t *ctx, tqv_index_t idx, bool remember, std::string *client)
{
    static const char fn[] = "qxora_sbt_mmdb_connect";
    tqv_logger_t debug = ctx->debug_file_logger;
    tqv_error_t err = nullptr;
    // Two missing server names count as equal, so a handle without a server can use the remembered
    // name as well. One missing and one present count as different.
    const bool same_server = (ctx->mmdb_server_name && idx->server &&
                              !strcmp(ctx->mmdb_server_name, idx->server)) ||
                             (!ctx->mmdb_server_name && !idx->server);
    // The remembered client name spares opening the server's resource database on each query. It
    // is used just for the handle called with remember set and while the server is the same; an
    // empty remembered name is looked up anew.
    if (remember && same_server && ctx->mmdb_client_name && *ctx->mmdb_client_name) {
        *client = ctx->mmdb_client_name;
        tqv_logger_msg_level(
            debug, 3,
            "Performing the media management database query using the canonical client name '%s'.",
            client->c_str());
    } else {
        resdb *db = nullptr;
        errinfo *e = qvr_resdb_net(idx->server, &db);
        char *canonical = nullptr;
        if (!e && db) {
            // clientname() is to resolve through this server's database, so it is set right before
            // the call and taken back right after it.
            set_clientname_db(db);
            canonical = clientname(idx->client);
            // The database is closed below: no look-up may reach it after.
            set_clientname_db(nullptr);
        }
        if (canonical && *canonical) {
            *client = canonical;
            tqv_logger_msg_level(
                debug, 3,
                "Performing the media management database query using the client name '%s'.",
                client->c_str());
        } else {
            if (e)
                tqv_logger_errinfo_msg(debug, e);
            *client = idx->client ? idx->client : "";
            // A name that cannot be resolved does not stop the query. The client name stored in
            // the index handle is used instead, or an empty one if the handle has none, which the
            // save-set queries then reject as a missing parameter.
            tqv_logger_msg_level(
                debug, 1,
                "The canonical client name could not be determined. Using '%s' as the client name for the media management database query.",
                client->c_str());
        }
        free(canonical);
        if (db && db->ops && db->ops->close)
            err_free(db->ops->close(db));
        // The name is kept together with the server it was resolved for, and the name used as a
        // fallback is kept too. The secondary handle skips this, so it does not displace the
        // primary's pair.
        if (remember) {
            free(ctx->mmdb_server_name);
            free(ctx->mmdb_client_name);
            ctx->mmdb_server_name = idx->server ? strdup(idx->server) : nullptr;
            ctx->mmdb_client_name = strdup(client->c_str());
        }
    }
    // The connection is requested on both paths. A remembered client name saves the name look-up
    // and not this step.
    err = tqv_index_mmdb_connect(idx);
    (void)fn;
    return err;
}

// Tries the primary index handle and then, after a failure of whatever kind, the secondary one. On
// success *client holds the name that belongs to the handle that connected, since a second attempt
// overwrites it.
tqv_error_t mmdb_connect(qxora_globals_t *ctx, std::string *client)
{
    static const char fn[] = "qxora_sbt_mmdb_connect";
    tqv_error_t err = nullptr;
    auto *index = static_cast<tqv_index_t>(ctx->index);
    auto *secondary = static_cast<tqv_index_t>(ctx->secondary_index);
    if (index)
        err = connect_with(ctx, index, true, client);
    else
        err = tqv_error_create(fn, 100, TQV_ERR_MISSING_ARG);
    if (err && secondary) {
        // The primary's error is dropped before the second attempt, so when both fail the caller
        // learns the secondary's reason.
        tqv_error_destroy(err);
        err = connect_with(ctx, secondary, false, client);
    }
    if (!err)
        return nullptr;
    // The caller gets one fixed code, 10, whichever handle failed. The underlying system or server
    // error is attached when there is one, and the rest of the inner error is discarded.
    tqv_error_t out = tqv_error_create(fn, 100, 10);
    if (err->err)
        tqv_error_set_errinfo(out, err->err);
    tqv_error_destroy(err);
    return out;
}

// ---- save sets --------------------------------------------------------------

ss_t *dup_ss(const ss_t *ss)
{
    // A piece needs a save-set record of its own, because the page it was found on is either freed
    // right after matching or kept by the cache for later queries. The copy is released with
    // ss_rec_free or along with the session information.
    return static_cast<ss_t *>(__qjmo_xdr_dup(reinterpret_cast<xdrproc_t>(xdr_ss_t),
                                              const_cast<ss_t *>(ss), sizeof(ss_t)));
}

// Compares each record of a page with each usable piece, so one page can serve several names and
// unrelated save sets of the client fall through. It copies what it keeps and leaves the page to
// the caller.
void qxora_sbt_ssinfo_match_ss(qxora_globals_t *ctx, const std::string &client,
                               std::vector<Work> &work, const ss_lst *page)
{
    tqv_logger_t debug = ctx->debug_file_logger;
    for (const ss_lst *sl = page; sl; sl = sl->next) {
        if (!sl->ss)
            continue;
        for (Work &w : work) {
            if (!usable(w))
                continue;
            const int64_t t = w.ssinfo->match->sr_savetime;
            // Two channels may save in the same second: a piece's own save
            // set is the one its file id names.
            qxora_fid fid{};
            // The id counts only when the index record carries one of a non-legacy type; otherwise
            // the save time alone decides. With save sets A and B both saved at 1000, a piece
            // whose id names B takes B and passes over A, while a legacy piece accepts either.
            const bool by_id = qxora_fid_of_record(w.ssinfo->match, &fid) &&
                               fid.type != QXORA_FID_LEGACY;
            if (sl->ss->ss_time == t && (!by_id || !qjui_cmp(&fid.ssid, &sl->ss->ss_ssid))) {
                // A record can already be there from an earlier match or from a cover set. The
                // later direct match replaces it, and the old copy is freed first.
                if (w.ssinfo->ss) {
                    tqv_logger_msg(
                        debug,
                        "The values in this record will be overwritten for the backup file name '%s' and save time '%s'.",
                        w.mbt, time_text(t).c_str());
                    ss_rec_free(w.ssinfo->ss);
                    w.ssinfo->ss = nullptr;
                }
                tqv_logger_msg(
                    debug,
                    "The index file name is '%s', the media database file name is '%s', the save time is '%s'.",
                    w.ssinfo->match->sr_filename ? w.ssinfo->match->sr_filename : "",
                    sl->ss->ss_name ? sl->ss->ss_name : "", time_text(t).c_str());
                w.ssinfo->ss = dup_ss(sl->ss);
            } else if (!w.ssinfo->ss && is_coverset(sl->ss)) {
                auto *index = static_cast<tqv_index_t>(ctx->index);
                w.ssinfo->ss = fetchcvr_given_cvrtime(index ? index->server : nullptr,
                                                      client.c_str(), t, 1);
            }
        }
    }
}

// Pages of the client's save sets saved within [start, end]; each page goes
// to use (which takes it).
template <typename Use>
tqv_error_t range_query(qxora_globals_t *ctx, const std::string &client, int64_t start, int64_t end,
                        Use use)
{
    // Runs the paged query and hands each page over as it arrives. An error on a later page does
    // not take back the earlier ones, so use must leave state that the caller can discard.
    static const char fn[] = "qxora_sbt_range_query";
    tqv_logger_t debug = ctx->debug_file_logger;
    attr *attrs = nullptr;
    attrlist_set(&attrs, "send all copies", "Yes");
    mmdb_range range{start, end, 0};
    // The paging position: the id of the last save set on the previous page, passed to the next
    // call and compared afterwards to see whether the server moved on.
    qjui_t after{};
    tqv_error_t err = nullptr;
    for (;;) {
        int32_t more = 0;
        ss_lst *page = fetchss_range(client.c_str(), nullptr, attrs, &range, 0, nullptr, &after, 0,
                                     &more);
        if (!page) {
            // Our media-database client reports no match as no page without
            // an error: the pieces are then not found, the query goes on.
            if (errinfo *e = mmdb_get_error()) {
                tqv_logger_errinfo_msg(debug, e);
                // "Not found" leaves err null and just ends the loop, so a range without save sets
                // is a success that delivers no page. Other errors are returned with code 14.
                if (!mmdb_is_not_found(e))
                    err = tqv_error_from_errinfo(fn, 100, 14, e);
            }
            break;
        }
        int count = 0, with_record = 0;
        for (const ss_lst *sl = page; sl; sl = sl->next, ++count)
            with_record += sl->ss != nullptr;
        // Some nodes came without a record. The list is written to the debug log for diagnosis,
        // and the query goes on as long as at least one node has a record.
        if (with_record != count) {
            for (const ss_lst *sl = page; sl; sl = sl->next) {
                tqv_logger_msg_level(debug, 5,
                                     "The sl is '%p', sl->sl_next is '%p', sl->sl_ss is '%p'.",
                                     static_cast<const void *>(sl),
                                     static_cast<const void *>(sl->next),
                                     static_cast<const void *>(sl->ss));
                if (sl->ss)
                    tqv_logger_msg_level(
                        debug, 5,
                        "The sl->sl_ss->ss_time is '%s', sl->sl_ss->ss_host is '%s', sl->sl_ss->ss_name is '%s'.",
                        time_text(sl->ss->ss_time).c_str(), sl->ss->ss_host ? sl->ss->ss_host : "",
                        sl->ss->ss_name ? sl->ss->ss_name : "");
            }
        }
        // A page made up of empty nodes gives nothing to match and no id to continue from, so it
        // is freed and reported as an error. It is not passed to use.
        if (!with_record) {
            ss_lst_free_all(page);
            err = info_error(
                fn, 14, 198834,
                "The fetchss_range() function did not return a valid node in the list.\n");
            break;
        }
        tqv_logger_msg(debug, "The fetchss_range() function returned %d elements.", count);
        tqv_logger_msg(debug,
                       more ? "More results will be returned." : "All results have been returned.");
        const ss_lst *last = page;
        while (last->next)
            last = last->next;
        // Read before use(page), because use takes the page and range_of_names frees it at once.
        // If the last node has no record, the old position is kept, which makes the comparison
        // below end the loop.
        const qjui_t next = last->ss ? last->ss->ss_ssid : after;
        use(page);
        // A server that does not move on would page forever.
        if (!more || !qjui_cmp(&next, &after))
            break;
        after = next;
    }
    attrlist_free(attrs);
    return err;
}

// Releases the pages as well as the array that holds them. Pieces matched from the cache are not
// affected, because they hold copies. A null cache is accepted.
void free_cache(qxora_ssinfo_cache_t *cache)
{
    if (!cache)
        return;
    for (uint32_t i = 0; i < cache->count; ++i)
        ss_lst_free_all(cache->pages[i]);
    free(cache->pages);
    free(cache);
}

tqv_error_t create_cache(qxora_globals_t *ctx, const Work &w, const std::string &client)
{
    // The old window goes first, so when the steps below fail the context has no cache and the
    // next single-name query builds one again.
    qxora_sbt_destroy_ssinfo_cache(ctx);
    tqv_error_t err = nullptr;
    const int64_t minutes = qxora_parm_long(ctx->parms, "QVR_MMINFO_PREFETCH_MINUTE", &err);
    if (err)
        return err;
    ctx->prefetch_secs = minutes * 60;
    auto *cache = static_cast<qxora_ssinfo_cache_t *>(calloc(1, sizeof(qxora_ssinfo_cache_t)));
    if (!cache)
        return tqv_error_create("qxora_sbt_create_ssinfo_cache", 100, TQV_ERR_NOMEM);
    // The window starts at the piece's own save time and reaches forward only. With a save time of
    // 1000000 and a prefetch of 10 minutes it covers 1000000 to 1000600, so queries for pieces
    // saved in the following ten minutes need no new range query.
    const int64_t t = w.ssinfo->match->sr_savetime;
    cache->start = t > 0 ? t : 0;
    cache->end = t + ctx->prefetch_secs;
    err = range_query(ctx, client, cache->start, cache->end, [&](ss_lst *page) {
        auto *pages = static_cast<ss_lst **>(
            realloc(cache->pages, (cache->count + 1) * sizeof(ss_lst *)));
        if (!pages) {
            ss_lst_free_all(page);
            return;
        }
        cache->pages = pages;
        cache->pages[cache->count++] = page;
    });
    // The cache is attached to the context only after the whole query succeeded. Until then it
    // belongs to this function, which must free it together with the pages already stored.
    if (err) {
        free_cache(cache);
        return err;
    }
    ctx->ssinfo_cache = cache;
    return nullptr;
}

// Serves a query for one name: just the first element decides about the window. RMAN often asks
// for pieces one by one, and neighbouring save times can then be answered from one range query.
tqv_error_t query_cache(qxora_globals_t *ctx, std::vector<Work> &work, const std::string &client)
{
    static const char fn[] = "qxora_sbt_query_ssinfo_cache";
    if (work.empty())
        return info_error(fn, 13, 181232, "The input parameter 'sbt_info_cb' is missing.");
    if (client.empty())
        return info_error(fn, 13, 181234, "The input parameter 'client_name' is missing.");
    Work &w = work[0];
    // A piece without index information has no save time to look for. That is logged and counts as
    // success, and the caller reports the piece as not found.
    if (ends_not_found(w) || !w.ssinfo) {
        tqv_logger_msg_level(ctx->debug_file_logger, 1,
                             "Unable to find valid index records for '%s'.", w.mbt);
        return nullptr;
    }
    if (!w.ssinfo->match)
        return info_error(fn, 13, 187963,
                          "The session information does not contain the index record.");
    const int64_t t = w.ssinfo->match->sr_savetime;
    auto *cache = static_cast<qxora_ssinfo_cache_t *>(ctx->ssinfo_cache);
    // Both ends of the window belong to it, as in the range query that filled it. A save time
    // outside it replaces the cache as a whole; windows are not merged.
    if (!cache || t < cache->start || t > cache->end) {
        if (tqv_error_t err = create_cache(ctx, w, client)) {
            // The full error is logged here because the caller receives a new one with code 13
            // that carries only the attached server error.
            tqv_logger_ascii_msg(ctx->debug_file_logger, err);
            tqv_error_t out = tqv_error_create(fn, 100, 13);
            if (err->err)
                tqv_error_set_errinfo(out, err->err);
            tqv_error_destroy(err);
            return out;
        }
        cache = static_cast<qxora_ssinfo_cache_t *>(ctx->ssinfo_cache);
    }
    // The pages are searched to the end, since a direct match on a later page has to replace a
    // cover set taken from an earlier one. A save time within the window that matches nothing
    // leaves the piece without a save set, without a further range query.
    for (uint32_t i = 0; i < cache->count; ++i)
        qxora_sbt_ssinfo_match_ss(ctx, client, work, cache->pages[i]);
    return nullptr;
}

tqv_error_t range_of_names(qxora_globals_t *ctx, std::vector<Work> &work, const std::string &client)
{
    // The counterpart of query_cache for several names: one query over the span of their save
    // times. It reads no cache and leaves none behind.
    static const char fn[] = "qxora_sbt_get_ssinfo_2_1";
    if (client.empty())
        return info_error(fn, 13, 181234, "The input parameter 'client_name' is missing.");
    // Starting values that the first usable piece replaces: the largest signed 32-bit number for
    // the minimum and 0 for the maximum. Save times 500, 900 and 700 give the range 500 to 900.
    int64_t low = 2147483647, high = 0;
    bool any = false;
    for (const Work &w : work) {
        if (!usable(w))
            continue;
        any = true;
        low = std::min(low, w.ssinfo->match->sr_savetime);
        high = std::max(high, w.ssinfo->match->sr_savetime);
    }
    // Without this check the untouched starting values would be sent as a range that begins after
    // its end.
    if (!any) {
        tqv_logger_msg_level(ctx->debug_file_logger, 1, "Unable to find valid index records.");
        return nullptr;
    }
    tqv_logger_msg(ctx->debug_file_logger, "The query time period is from '%s' to '%s'.",
                   time_text(low).c_str(), time_text(high).c_str());
    // The span can bring in save sets that belong to none of the names, and the matching ignores
    // them. A page can be freed straight away because the pieces keep copies of their records.
    tqv_error_t err = range_query(ctx, client, low, high, [&](ss_lst *page) {
        qxora_sbt_ssinfo_match_ss(ctx, client, work, page);
        ss_lst_free_all(page);
    });
    if (!err)
        return nullptr;
    tqv_error_t out = tqv_error_create(fn, 100, 14);
    if (err->err)
        tqv_error_set_errinfo(out, err->err);
    tqv_error_destroy(err);
    return out;
}

// ---- volumes ----------------------------------------------------------------

struct VolCache {
    // Volume records by id, owned by the cache. The record is null when copying it failed; such an
    // entry is not served as a hit. The cache lives for one collect_volumes call, so volume states
    // are not carried over to the next query.
    std::vector<std::pair<qjui_t, vol_t *>> entries;
    ~VolCache()
    {
        for (auto &e : entries)
            if (e.second)
                vol_rec_free(e.second);
    }
};

vol_t *dup_vol(const vol_t *v)
{
    // The cache and a piece's volume list are freed separately, so each needs a record of its own.
    return static_cast<vol_t *>(__qjmo_xdr_dup(reinterpret_cast<xdrproc_t>(xdr_vol_t),
                                               const_cast<vol_t *>(v), sizeof(vol_t)));
}

// Looks in the cache and then asks the media database. On success *vol belongs to the caller; null
// without an error means that the volume is not known.
tqv_error_t query_vol(qxora_globals_t *ctx, VolCache &cache, const qjui_t &volid, vol_t **vol)
{
    tqv_logger_t debug = ctx->debug_file_logger;
    char id[128];
    qjui_to_strn(&volid, id, sizeof id, 1);
    tqv_logger_msg(debug, "Querying the volume information for volume ID '%s'.", id);
    *vol = nullptr;
    for (auto &e : cache.entries)
        if (!qjui_cmp(&e.first, &volid) && e.second) {
            tqv_logger_msg(debug, "Found the cached volume information for volume ID '%s'.", id);
            *vol = dup_vol(e.second);
            return nullptr;
        }
    auto *index = static_cast<tqv_index_t>(ctx->index);
    auto *secondary = static_cast<tqv_index_t>(ctx->secondary_index);
    // The retry time comes from the primary index handle, from the secondary when there is no
    // primary, and is 30 when neither is set.
    const int wait = index       ? index->mmdb_retry_seconds
                     : secondary ? secondary->mmdb_retry_seconds
                                 : 30;
    vol_t *found = nullptr;
    if (errinfo *e = get_volume(&volid, &found, 0, wait)) {
        tqv_logger_errinfo_msg(debug, e);
        // An unknown volume is not a failure of the query, so this error is freed and the code
        // goes on as if no record had been returned. Other errors come back with code 10.
        if (!mmdb_is_not_found(e)) {
            tqv_error_t err = tqv_error_from_errinfo("qxora_sbt_ss_query_vol_t_info", 100, 10, e);
            err_free(e);
            return err;
        }
        err_free(e);
    }
    if (!found) {
        tqv_logger_msg(debug,
                       "Unable to find the volume information associated with volume ID '%s'.", id);
        return nullptr;
    }
    tqv_logger_msg(debug, "Found the volume information associated with volume ID '%s'.", id);
    bool present = false;
    for (auto &e : cache.entries)
        present = present || !qjui_cmp(&e.first, &volid);
    // An entry for this id can exist with a null record after a failed copy, and then no second
    // entry is added.
    if (!present) {
        // The cache gets the copy and the caller gets the fetched record itself, so both can be
        // freed independently.
        cache.entries.emplace_back(volid, dup_vol(found));
        tqv_logger_msg(debug, "The volume ID cache has %d elements now.",
                       static_cast<int>(cache.entries.size()));
    }
    *vol = found;
    return nullptr;
}

// Gives each piece that has a save set a list of the distinct volumes its copies lie on. Pieces
// share the records through the cache but not the lists. volume_items and server_labels read these
// lists later, so this must run before them.
tqv_error_t collect_volumes(qxora_globals_t *ctx, std::vector<Work> &work)
{
    tqv_logger_t debug = ctx->debug_file_logger;
    VolCache cache;
    for (Work &w : work) {
        if (ends_not_found(w) || !w.ssinfo || !w.ssinfo->ss)
            continue;
        const ss_t *ss = w.ssinfo->ss;
        // Volumes already listed for this piece. Two copies with fragments on volumes A, B and B,
        // C give the list A, B, C, in the order they are first met.
        std::vector<qjui_t> seen;
        // next points at the link to fill, first the head and then the link of the last node, so
        // nodes are added at the end without a special case for the first one.
        vol_lst *head = nullptr, **next = &head;
        for (uint32_t c = 0; c < ss->ss_clones.ss_clones_len; ++c) {
            const ssclone_t &clone = ss->ss_clones.ss_clones_val[c];
            for (uint32_t f = 0; f < clone.ssc_frag.ssc_frag_len; ++f) {
                const qjui_t &volid = clone.ssc_frag.ssc_frag_val[f].sf_volid;
                char id[128];
                qjui_to_strn(&volid, id, sizeof id, 1);
                if (std::any_of(seen.begin(), seen.end(),
                                [&](const qjui_t &s) { return !qjui_cmp(&s, &volid); })) {
                    tqv_logger_msg(debug, "Already obtained the volume information for '%s'.", id);
                    continue;
                }
                tqv_logger_msg(debug, "Starting to query the volume information for '%s'.", id);
                vol_t *vol = nullptr;
                if (tqv_error_t err = query_vol(ctx, cache, volid, &vol)) {
                    // The list is not attached to the piece yet, so it has to be freed here. Lists
                    // finished for earlier pieces are released by the caller through free_work.
                    vol_lst_free_all(head);
                    tqv_error_t out = tqv_error_create("qxora_sbt_get_volinfo_2_1", 100, 10);
                    if (err->err)
                        tqv_error_set_errinfo(out, err->err);
                    tqv_error_destroy(err);
                    return out;
                }
                tqv_logger_msg(debug, "Finished querying the volume information for '%s'.", id);
                tqv_logger_msg(debug, "Putting the volume information of '%s' into cache of '%s'.",
                               id, w.mbt);
                seen.push_back(volid);
                auto *node = static_cast<vol_lst *>(calloc(1, sizeof(vol_lst)));
                if (!node) {
                    if (vol)
                        vol_rec_free(vol);
                    vol_lst_free_all(head);
                    return tqv_error_create("qxora_sbt_get_volinfo_2_1", 100, TQV_ERR_NOMEM);
                }
                node->vol = vol;
                *next = node;
                next = &node->next;
            }
        }
        tqv_logger_msg(debug, "Destorying the cache of '%s'.", w.mbt);
        // The piece's former list is released only now that the new one is complete, so an error
        // above leaves the old list in place.
        vol_lst_free_all(w.ssinfo->volumes);
        w.ssinfo->volumes = head;
    }
    return nullptr;
}

// Tries a call QVR_MAX_START_RETRIES + 1 times while it fails retryably,
// pausing between tries.
template <typename Call>
errinfo *with_retries(qxora_globals_t *ctx, int64_t retries, Call call)
{
    // The caller owns the error that is returned, which is the one from the last try; null means
    // success. A call passed in here can run several times and must therefore cope with what an
    // earlier try left behind.
    errinfo *e = nullptr;
    for (int64_t attempt = 0; attempt <= retries; ++attempt) {
        // Drops the error of the previous try, which was already logged, before the next one
        // replaces it.
        err_free(e);
        e = call();
        if (e)
            tqv_logger_errinfo_msg(ctx->debug_file_logger, e);
        // Success and errors that a repeat cannot cure end the loop at once, so a wrong name or a
        // refused request does not cost the pause.
        if (!e || !tqv_retryable_rpc_err(e))
            break;
        qj_sleep_ms(static_cast<int>(Start_pause_seconds * 1000));
    }
    return e;
}

// The volume session of a query: the server and client must be known; with
// QVR_VOLUMES_INFO the server's volumes procedure is used when it has one.
tqv_error_t volumes_init(qxora_globals_t *ctx, const char *first_name, bool *use_volumes)
{
    // Checks the names first and opens a session only if it is asked for. After a failure part of
    // the session may exist, so the callers run qxora_sbt_volumes_destroy in that case too.
    static const char fn[] = "qxora_sbt_volumes_init";
    *use_volumes = false;
    tqv_error_t err = nullptr;
    // The server and client names are required even when QVR_VOLUMES_INFO is off, so an incomplete
    // configuration is reported before an index lookup is made.
    const std::string server = qxora_parm_text(ctx->parms, "QVR_SERVER", &err);
    if (!err && server.empty())
        return tqv_error_raise(fn, 100, 123, 24464, "The QVR server name could not be determined.");
    const std::string client = qxora_parm_text(ctx->parms, "QVR_CLIENT", &err);
    if (!err && client.empty())
        return tqv_error_raise(fn, 100, 123, 24401, "The QVR client name could not be determined.");
    const int64_t retries = qxora_parm_long(ctx->parms, "QVR_MAX_START_RETRIES", &err);
    const bool volumes_info = qxora_parm_flag(ctx->parms, "QVR_VOLUMES_INFO", &err);
    const std::string volloc = qxora_parm_text(ctx->parms, "QVR_FORCED_VOLLOC", &err);
    // With the flag off the query needs no server session. *use_volumes stays false, and the
    // labels come from the volume records.
    if (err || !volumes_info)
        return err;
    attr *attrs = nullptr;
    if (!volloc.empty())
        attrlist_set(&attrs, "forced volume location", volloc.c_str());
    tqv_logger_msg_level(ctx->debug_file_logger, 5,
                         "%s is set to TRUE. The status of the volumes will be retrieved.",
                         "QVR_VOLUMES_INFO");
    errinfo *e = with_retries(ctx, retries, [&] { return qvr_init(server.c_str()); });
    if (e) {
        tqv_logger_msg(ctx->debug_file_logger, "Cannot qvr_init to the server '%s': %s",
                       server.c_str(), e->text ? e->text : "");
        err = tqv_error_from_errinfo(fn, 0, 10, e);
        err_free(e);
        attrlist_free(attrs);
        return err;
    }
    e = with_retries(ctx, retries, [&] {
        return qvr_start(client.c_str(), first_name, ctx->name_space, CTX_BROWSE, 0, 0, nullptr,
                         nullptr, 0, &attrs, 0, 0, nullptr);
    });
    attrlist_free(attrs);
    // Unlike a failed qvr_init, a failed start does not end the query. It is logged, null is
    // returned and *use_volumes stays false, so the labels are taken from the media database
    // instead.
    if (e) {
        tqv_logger_msg(ctx->debug_file_logger, "Cannot qvr_start to the server '%s': %s",
                       server.c_str(), e->text ? e->text : "");
        err_free(e);
        return nullptr;
    }
    const int32_t proc = get_qvr_t_varp()->volumes_proc;
    // The answer -1 rules the procedure out. Otherwise either a positive answer or one of the two
    // known procedure numbers is enough; server_labels uses the same number to pick the wide or
    // the 32-bit call.
    if (qvr_volumes_supported() != -1 && (qvr_volumes_supported() == 1 || proc == 66 || proc == 31))
        *use_volumes = true;
    else
        tqv_logger_msg(ctx->debug_file_logger, "Cannot use qvr_volumes()");
    return nullptr;
}

// Ends the thread's server session; a piece open on this channel keeps its
// own, which ending here would close before the piece is complete.
void qxora_sbt_volumes_destroy(const qxora_globals_t *ctx)
{
    if (ctx->sess)
        return;
    ctxstatus_v2 status{};
    // The status and a possible error are dropped, because the query's result is already settled
    // when the session ends.
    err_free(qvr_end(&status));
    qvr_exit();
}

// Labels (and the recall mark) from the server's volumes procedure; false
// when the call failed and the labels must come from the volume records.
bool server_labels(qxora_globals_t *ctx, Work &w, bool *tape, rlist_t **recall, tqv_error_t *err)
{
    // Returns true when the server answered, even if adding an item failed; the caller therefore
    // has to look at *err before it relies on the result. On false no label has been added, so the
    // fallback does not produce duplicates.
    const ss_t *ss = w.ssinfo->ss;
    tqv_logger_msg(ctx->debug_file_logger, "Calling qvr_volumes for (%s)",
                   ss->ss_name ? ss->ss_name : "");
    volumes_reply reply{};
    errinfo *e = nullptr;
    // Procedure 31 takes the 32-bit request, where time and size are converted to the narrower
    // types. The reply has the same type for both, so the code below does not distinguish them.
    const bool wide = get_qvr_t_varp()->volumes_proc != 31;
    if (wide) {
        ssreq req{ss->ss_time, 0, ss->ss_size, 0};
        ssreqa reqs{1, &req};
        e = qvr_volumes(&reqs, &reply);
    } else {
        ssreq32 req{static_cast<time_t>(ss->ss_time), 0, static_cast<unsigned long>(ss->ss_size),
                    0};
        ssreqa32 reqs{1, &req};
        e = qvr_volumes32(&reqs, &reply);
    }
    if (e) {
        tqv_logger_msg(ctx->debug_file_logger,
                       wide ? "Cannot use qvr_volumes due to error: %s"
                            : "Cannot use qvr_volumes32 due to error: %s",
                       e->text ? e->text : "");
        err_free(e);
        // The reply is released after a failed call as well, since decoding may have allocated
        // parts of it before the error.
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_volumes_reply), &reply);
        return false;
    }
    // The request names one save set, so the first disposition is the one that belongs to it.
    if (reply.vr_disps.disp_len && reply.vr_disps.disp_val) {
        const disposition &d = reply.vr_disps.disp_val[0];
        const std::string text = d.d_name ? d.d_name : "";
        tqv_logger_msg(ctx->debug_file_logger, "%s: Volume info: %s Volume status: %d",
                       "qxora_sbt_volumes_info", text.c_str(), static_cast<int>(d.d_code));
        std::string last;
        // Splits the text at ", " and cuts each entry at " at ". "A.001 at lib1, A.002" gives the
        // labels "A.001" and "A.002": the first entry ends at 13, the second starts at 15 and ends
        // at 20, and the next start, 22, lies past the text and ends the loop.
        for (size_t at = 0; at <= text.size() && !*err;) {
            size_t end = text.find(", ", at);
            if (end == std::string::npos)
                end = text.size();
            std::string entry = text.substr(at, end - at);
            entry = entry.substr(0, entry.find(" at "));
            *err = append_text(ctx, w, QXORA_INFO_LABEL, entry.c_str(), Label_max, __LINE__);
            last = entry;
            at = end + 2;
        }
        // The reply does not tell the media family, so the last label is looked up, ignoring case,
        // in the volumes that collect_volumes or the full lookup stored for the piece.
        for (const vol_lst *v = w.ssinfo->volumes; v && v->vol; v = v->next)
            if (v->vol->v_name && !strcasecmp(v->vol->v_name, last.c_str()) && v->vol->v_family &&
                !strcmp(v->vol->v_family, "tape"))
                *tape = true;
        // Media to be recalled before a restore can read them.
        if (!*err && (d.d_code & 0x10) && recall)
            *err = qxora_sbt_add_to_remote_media_rlist(ctx, w.ssinfo, recall);
        // The remote mark is reported whether or not a recall was requested. Without a recall list
        // the caller just learns that the media are remote.
        if (!*err && (d.d_code & 0x10))
            *err = append_number(ctx, w, QXORA_INFO_REMOTE, 1, __LINE__);
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_volumes_reply), &reply);
    return true;
}

// ---- items --------------------------------------------------------------------

tqv_error_t method_item(qxora_globals_t *ctx, Work &w)
{
    // The metadata is needed for its magic number alone. The object is therefore destroyed before
    // the error is checked, which covers both outcomes with one call.
    qxora_metadata_t *meta = qxora_create_metadata(ctx->debug_file_logger);
    if (!meta)
        return tqv_error_create("qxora_sbt_idxrec_info", 100, TQV_ERR_NOMEM);
    tqv_error_t err = qxora_get_metadata(meta, static_cast<tqv_index_t>(ctx->index), w.mbt,
                                         w.ssinfo);
    // Copied out first, because the object is gone by the time the item is built.
    const uint64_t magic = meta->magic;
    qxora_destroy_metadata(meta);
    if (err)
        return err;
    // The item says 1 when the piece carries no metadata and 2 when it does.
    return append_number(ctx, w, QXORA_INFO_METHOD, magic == QXORA_NO_METADATA ? 1 : 2, __LINE__);
}

tqv_error_t volume_items(qxora_globals_t *ctx, Work &w, bool use_volumes, rlist_t **recall)
{
    bool tape = false;
    tqv_error_t err = nullptr;
    // The server's answer is preferred when the procedure can be used. If the call fails, the loop
    // below takes the labels from the volume records, so a piece does not get labels from both
    // sources.
    const bool from_server = use_volumes && server_labels(ctx, w, &tape, recall, &err);
    if (err)
        return err;
    bool labelled = from_server;
    for (const vol_lst *v = w.ssinfo->volumes; !from_server && v && v->vol; v = v->next) {
        if (v->vol->v_family && !strcmp(v->vol->v_family, "tape"))
            tape = true;
        if (tqv_error_t err = append_text(ctx, w, QXORA_INFO_LABEL, v->vol->v_name, Label_max,
                                          __LINE__))
            return err;
        labelled = true;
    }
    // The piece exists (its save set is there) even while no volume is
    // recorded for it yet: RMAN reads "not found" as expired, so say this.
    if (!labelled)
        if (tqv_error_t err = append_text(ctx, w, QXORA_INFO_COMMENT, "no volume recorded",
                                          Comment_max, __LINE__))
            return err;
    // The tape mark feeds this log line and has no effect on the items.
    if (tape)
        tqv_logger_msg_level(ctx->debug_file_logger, 3,
                             "Some of the backup copies reside on a TAPE type device.");
    if (tqv_error_t err = append_number(ctx, w, QXORA_INFO_SHARING, 2, __LINE__))
        return err;
    return append_number(ctx, w, QXORA_INFO_ORDER, 2, __LINE__);
}

}  // namespace

// The creation time is the save time. The stored retention is relative to ss_basetime and is
// converted to an absolute time, except for zero, which means that no retention is recorded and is
// passed on as 0.
void qxora_sbt_ss_times(const ss_t *ss, uint64_t *created, uint64_t *expires)
{
    *created = static_cast<uint64_t>(ss->ss_time);
    *expires = ss->ss_retent ? static_cast<uint64_t>(
                                   sstime_offset_to_absolute(ss->ss_retent, ss->ss_basetime))
                             : No_retention;
}

// Adds an empty node behind *tail and moves *tail to it, so the caller fills in the new item
// through the same pointer. A list must already have a first node. On failure *tail is unchanged.
tqv_error_t qxora_sbt_add_sbtbfinfo_list_elem(qxora_globals_t *ctx, qxora_sbtbfinfo_list_t **tail)
{
    (void)ctx;
    if (!tail || !*tail)
        return tqv_error_raise("qxora_sbt_add_sbtbfinfo_list_elem", 100, 13, 24357,
                               "The sbtbfinfo_list_t is NULL.");
    auto *node = static_cast<qxora_sbtbfinfo_list_t *>(calloc(1, sizeof(qxora_sbtbfinfo_list_t)));
    // calloc leaves next null, so the list is properly ended as soon as the node is linked.
    if (!node)
        return tqv_error_create("qxora_sbt_add_sbtbfinfo_list_elem", 100, TQV_ERR_NOMEM);
    (*tail)->next = node;
    *tail = node;
    return nullptr;
}

// Releases what finish_query stored in the context. Pointers into the item array that were handed
// out, such as names and labels, are invalid afterwards. Calling it again is harmless, because
// both fields are reset.
void qxora_sbt_free_sbtinfo2_mem(qxora_globals_t *ctx)
{
    if (!ctx->last_sbtinfo2_mem && !ctx->info_index_results) {
        tqv_logger_msg(ctx->debug_file_logger, "There is no sbtinfo2() data cached.");
        return;
    }
    if (auto *items = static_cast<qxora_sbt_item_t *>(ctx->last_sbtinfo2_mem)) {
        // The array does not store its length; the QXORA_INFO_END item that finish_query writes
        // last is what stops this loop.
        for (qxora_sbt_item_t *i = items; i->type != QXORA_INFO_END; ++i)
            free_item_value(i->type, i->value);
        free(items);
    }
    ctx->last_sbtinfo2_mem = nullptr;
    tqv_free_index_result_list(static_cast<tqv_index_result_s *>(ctx->info_index_results));
    ctx->info_index_results = nullptr;
}

// Resets the prefetch length along with the cache, since it describes that window. create_cache
// calls this first and then sets both again.
void qxora_sbt_destroy_ssinfo_cache(qxora_globals_t *ctx)
{
    free_cache(static_cast<qxora_ssinfo_cache_t *>(ctx->ssinfo_cache));
    ctx->ssinfo_cache = nullptr;
    ctx->prefetch_secs = 0;
}

namespace {

// The items of a piece that the catalogue holds: method, creation and
// expiry times, labels, remote, sharing and order; then the piece counts as
// confirmed. *line: the log line of a failing step.
tqv_error_t piece_items(qxora_globals_t *ctx, Work &w, bool use_volumes, rlist_t **recall,
                        const char **line)
{
    // Needs an index record and a save set, which the callers check before they call. The order of
    // the steps is the order of the items in the answer, after the name item that is already in
    // the list.
    if (tqv_error_t err = method_item(ctx, w)) {
        *line = "The qxora_sbt_idxrec_info() function returned an error.";
        return err;
    }
    uint64_t created = 0, expires = 0;
    qxora_sbt_ss_times(w.ssinfo->ss, &created, &expires);
    tqv_error_t err = append_number(ctx, w, QXORA_INFO_CREATED, created, __LINE__);
    if (!err)
        err = append_number(ctx, w, QXORA_INFO_EXPIRES, expires, __LINE__);
    if (err) {
        *line = "The qxora_sbt_ss_t_info() function returned an error.";
        return err;
    }
    if ((err = volume_items(ctx, w, use_volumes, recall))) {
        *line = "The qxora_sbt_volumes_info() function returned an error.";
        return err;
    }
    // Done last, so a piece is confirmed only once its items are complete. The comparison uses the
    // converted name. Clearing the field keeps the same piece from being entered a second time by
    // a later query.
    if (ctx->current_backup_piece_ && *ctx->current_backup_piece_ &&
        !strcmp(ctx->current_backup_piece_, w.mbt)) {
        vallist_add(&ctx->backup_piece_names, ctx->current_backup_piece_);
        free(ctx->current_backup_piece_);
        ctx->current_backup_piece_ = nullptr;
    }
    return nullptr;
}

// The query's end: the remote media recall, the item array and the
// save-set information (in name order, or reversed) into the context.
// *line: the log line of a failing step.
tqv_error_t finish_query(qxora_globals_t *ctx, const char *fn, std::vector<Work> &work,
                         rlist_t **recall, bool reversed, const char **line)
{
    // The recall comes before anything is moved into the context. If it fails, the work list and
    // the recall list are still whole and the caller's failure path can free both.
    if (*recall) {
        if (tqv_error_t err = qxora_sbt_remote_media_recall(ctx, *recall)) {
            *line = "The qxora_sbt_remote_media_recall() function returned an error.";
            return err;
        }
        qxora_sbt_free_rlist(*recall);
        *recall = nullptr;
    }
    size_t items = 0;
    for (const Work &w : work)
        for (const qxora_sbtbfinfo_list_t *l = w.head; l; l = l->next)
            ++items;
    // One slot more than there are items, for the end mark. A found piece with 7 items and a
    // missing one with 2 (name and "not found") need 10 slots: the items fill 0 to 8 and the end
    // mark is at 9.
    auto *array = static_cast<qxora_sbt_item_t *>(calloc(items + 1, sizeof(qxora_sbt_item_t)));
    if (!array)
        return tqv_error_create(fn, 100, TQV_ERR_NOMEM);
    size_t at = 0;
    for (Work &w : work)
        for (qxora_sbtbfinfo_list_t *l = w.head; l; l = l->next) {
            array[at].type = l->type;
            array[at++].value = l->value;
            // Ownership of the value has passed to the array. Leaving the pointer in the list
            // would make free_work free a value that the context still uses.
            l->value = nullptr;
        }
    array[at].type = QXORA_INFO_END;
    array[at].value = nullptr;
    // Overwrites the field without releasing an earlier array, so qxora_sbt_free_sbtinfo2_mem has
    // to run between two queries.
    ctx->last_sbtinfo2_mem = array;
    tqv_index_result_s *results = nullptr, **tail = &results;
    for (Work &w : work) {
        auto *node = static_cast<tqv_index_result_s *>(calloc(1, sizeof(tqv_index_result_s)));
        if (!node)
            break;
        if (w.ssinfo) {
            // Moves the structure by plain assignment: the index record, save set and volumes now
            // belong to the node. Hence the outer block alone is freed, and not the contents
            // through tqv_free_ssinfo_t.
            node->ssinfo = *w.ssinfo;
            free(w.ssinfo);
            w.ssinfo = nullptr;
        }
        node->text = w.name;
        w.name = nullptr;
        // Prepending turns the names A, B, C into the list C, B, A, while the other branch keeps
        // their order. This affects the result list alone; the item array above is in name order
        // in both cases.
        if (reversed) {
            node->next = results;
            results = node;
        } else {
            *tail = node;
            tail = &node->next;
        }
    }
    ctx->info_index_results = results;
    return nullptr;
}

// The per-name lookup: index record, save-set record and volumes in one
// call (lookup flags 7); a piece not found gets its "not found" item.
tqv_error_t lookup_whole(qxora_globals_t *ctx, Work *w)
{
    // The per-name lookup behind qxora_sbt_do_info2. Where lookup_one leaves the save set and
    // volumes to later steps, this fills ssinfo with one call, so no media-database phase follows.
    static const char fn[] = "qxora_sbt_get_tqv_ssinfo";
    if (!w)
        return info_error(fn, 13, 24356, "The TQV ssinfo is NULL.");
    if (!w->mbt || !*w->mbt)
        return info_error(fn, 13, 24355, "The backup piece name is NULL.");
    tqv_error_t err = nullptr;
    const int64_t recover_time = qxora_parm_long(ctx->parms, "QVR_RECOVER_TIME", &err);
    if (err)
        return err;
    std::string name = w->mbt;
    if (is_mysql()) {
        tqv_error_t ferr = nullptr;
        const std::string file = qxora_parm_text(ctx->parms, "QVR_BACKUP_PIECE_FILE", &ferr);
        tqv_error_destroy(ferr);
        if (!file.empty()) {
            tqv_logger_msg(ctx->debug_file_logger, "MySQL backup file name is %s", file.c_str());
            name = file;
        }
    }
    err = qxora_index_lookup(static_cast<tqv_index_t>(ctx->index),
                             static_cast<tqv_index_t>(ctx->secondary_index), name.c_str(), -1,
                             recover_time > 0 ? recover_time : 0,
                             TQV_INDEX_CFX | TQV_INDEX_SS | TQV_INDEX_VOLS, &w->ssinfo);
    // As in lookup_one, a missing piece becomes an item and not an error, so the loop over the
    // names goes on. The session information is dropped to keep later steps from using a partial
    // record.
    if (err && err->code == TQV_ERR_NOT_FOUND) {
        char *text = tqv_error_get_ascii_text(err);
        tqv_logger_msg(ctx->debug_file_logger,
                       "The save set could not be located: file name(%s):\t%s", name.c_str(),
                       text ? text : "NULL");
        free(text);
        tqv_error_destroy(err);
        tqv_free_ssinfo_t(w->ssinfo);
        w->ssinfo = nullptr;
        return append(ctx, *w, QXORA_INFO_NOT_FOUND, nullptr, __LINE__);
    }
    return err;
}

}  // namespace

// Answers the names in phases: index records for the whole batch, then save sets through the cache
// or one range query, then volumes, then the items. The result goes into ctx and stays there until
// qxora_sbt_free_sbtinfo2_mem. A nonzero flags also recalls remote media.
tqv_error_t qxora_sbt_do_info2_1(qxora_globals_t *ctx, unsigned long flags, char **names)
{
    static const char fn[] = "qxora_sbt_do_info2_1";
    rlist_t *recall = nullptr;
    if (!names)
        return info_error(fn, 13, 24353, "The file name list is empty.");
    tqv_logger_t debug = ctx->debug_file_logger;
    int count = 0;
    // The whole list is checked before a session is opened or memory is taken, so these early
    // returns have nothing to release.
    for (; names[count]; ++count)
        if (!*names[count])
            return tqv_error_raise(fn, 100, 13, 181231,
                                   "The name list includes an invalid element, element #%d.",
                                   ARGDESC_INT, inttostr(count));
    tqv_logger_msg_level(debug, 5, "There are %d elements in the name list.", count);
    std::vector<Work> work(static_cast<size_t>(count));
    // Logs the line if there is one, frees the work list and passes the error through, so a
    // failing step can be written as one return.
    auto fail = [&](tqv_error_t err, const char *line) {
        if (line)
            tqv_logger_msg_level(debug, 1, "%s", line);
        free_work(work);
        return err;
    };
    bool use_volumes = false;
    if (tqv_error_t err = volumes_init(ctx, names[0], &use_volumes)) {
        qxora_sbt_volumes_destroy(ctx);
        return fail(err, "The qxora_sbt_volumes_init() function returned an error.");
    }
    // For failures after the session was set up: also frees the recall list and ends the server
    // session. recall is captured by reference, so entries added later are covered.
    auto fail_query = [&](tqv_error_t err, const char *line) {
        qxora_sbt_free_rlist(recall);
        qxora_sbt_volumes_destroy(ctx);
        return fail(err, line);
    };
    for (int i = 0; i < count; ++i) {
        Work &w = work[static_cast<size_t>(i)];
        w.name = strdup(names[i]);
        w.mbt = qxora_bp_name_to_mbt(names[i]);
        if (!w.name || !w.mbt)
            return fail_query(tqv_error_create(fn, 100, TQV_ERR_NOMEM), nullptr);
        // The name item is added before the lookup, so a missing piece also starts with its name
        // and the caller can tell which items belong to which piece.
        if (tqv_error_t err = append_text(ctx, w, QXORA_INFO_NAME, w.name, strlen(w.name),
                                          __LINE__))
            return fail_query(err, nullptr);
        if (tqv_error_t err = lookup_one(ctx, &w)) {
            tqv_logger_msg_level(
                debug, 1,
                "The qxora_sbt_get_tqv_ssinfo_2_1() function returned an error with element #%d.",
                i);
            return fail_query(err, nullptr);
        }
    }
    // When no name has an index record, the media database is not contacted at all, and the names
    // go out as "not found" even if that database is down.
    const bool any_found = std::any_of(work.begin(), work.end(),
                                       [](const Work &w) { return usable(w); });
    if (any_found) {
        std::string client;
        if (tqv_error_t err = mmdb_connect(ctx, &client))
            return fail_query(err, "The qxora_sbt_mmdb_connect() function returned an error.");
        // A single name goes through the prefetch window, which pays off over a series of such
        // calls. Several names already define a range of their own and bypass it.
        if (count == 1) {
            if (tqv_error_t err = query_cache(ctx, work, client)) {
                char *text = tqv_error_get_ascii_text(err);
                if (text)
                    tqv_logger_msg_level(
                        debug, 1,
                        "The qxora_sbt_query_ssinfo_cache() function returned an error: %s.", text);
                else
                    tqv_logger_msg_level(
                        debug, 1, "The qxora_sbt_query_ssinfo_cache() function returned an error.");
                free(text);
                return fail_query(err, nullptr);
            }
        } else if (tqv_error_t err = range_of_names(ctx, work, client)) {
            return fail_query(err, "The qxora_sbt_get_ssinfo_2_1() function returned an error.");
        }
        // Must follow the save-set step, because the volumes are read from the fragments of the
        // save sets found there.
        if (tqv_error_t err = collect_volumes(ctx, work))
            return fail_query(err, "The qxora_sbt_get_volinfo_2_1() function returned an error.");
    }
    for (Work &w : work) {
        if (ends_not_found(w))
            continue;
        // An index record whose save set is gone from the media database cannot be restored from,
        // so it is reported as not found too.
        if (!w.ssinfo || !w.ssinfo->match || !w.ssinfo->ss) {
            if (tqv_error_t err = append(ctx, w, QXORA_INFO_NOT_FOUND, nullptr, __LINE__))
                return fail_query(err, nullptr);
            continue;
        }
        const char *line = nullptr;
        // Without flags no recall list is passed, so remote pieces are marked as such but
        // finish_query has nothing to recall.
        if (tqv_error_t err = piece_items(ctx, w, use_volumes, flags ? &recall : nullptr, &line))
            return fail_query(err, line);
    }
    const char *line = nullptr;
    if (tqv_error_t err = finish_query(ctx, fn, work, &recall, false, &line))
        return fail_query(err, line);
    // Frees the list nodes, the converted names and the vector's remaining contents; what
    // finish_query moved out stays valid in the context.
    free_work(work);
    qxora_sbt_volumes_destroy(ctx);
    return nullptr;
}

// The same answer as qxora_sbt_do_info2_1, but each name is looked up completely and turned into
// items before the next one. It uses neither the save-set cache nor the shared volume cache, and
// its result list is in reverse name order.
tqv_error_t qxora_sbt_do_info2(qxora_globals_t *ctx, unsigned long flags, char **names)
{
    static const char fn[] = "qxora_sbt_do_info2";
    if (!names)
        return info_error(fn, 13, 24353, "The file name list is empty.");
    tqv_logger_t debug = ctx->debug_file_logger;
    int count = 0;
    for (; names[count]; ++count)
        if (!*names[count])
            return tqv_error_raise(fn, 100, 13, 24354,
                                   "There is an invalid element in the name list: elem#(%d)",
                                   ARGDESC_INT, inttostr(count));
    tqv_logger_msg_level(debug, 5, "There are %d elements in the name list.", count);
    std::vector<Work> work(static_cast<size_t>(count));
    rlist_t *recall = nullptr;
    bool use_volumes = false;
    // One failure path is enough here: the recall list is still null when volumes_init fails, and
    // qxora_sbt_free_rlist accepts null.
    auto fail = [&](tqv_error_t err, const char *line) {
        if (line)
            tqv_logger_msg_level(debug, 1, "%s", line);
        qxora_sbt_free_rlist(recall);
        qxora_sbt_volumes_destroy(ctx);
        free_work(work);
        return err;
    };
    if (tqv_error_t err = volumes_init(ctx, names[0], &use_volumes))
        return fail(err, "The qxora_sbt_volumes_init() function returned an error.");
    for (int i = 0; i < count; ++i) {
        Work &w = work[static_cast<size_t>(i)];
        w.name = strdup(names[i]);
        w.mbt = qxora_bp_name_to_mbt(names[i]);
        if (!w.name || !w.mbt)
            return fail(tqv_error_create(fn, 100, TQV_ERR_NOMEM), nullptr);
        if (tqv_error_t err = append_text(ctx, w, QXORA_INFO_NAME, w.name, strlen(w.name),
                                          __LINE__))
            return fail(err, nullptr);
        if (tqv_error_t err = lookup_whole(ctx, &w))
            return fail(err, nullptr);
        if (ends_not_found(w))
            continue;
        // A record the lookup could not complete names no copy to restore.
        if (!w.ssinfo || !w.ssinfo->match || !w.ssinfo->ss) {
            if (tqv_error_t err = append(ctx, w, QXORA_INFO_NOT_FOUND, nullptr, __LINE__))
                return fail(err, nullptr);
            continue;
        }
        const char *line = nullptr;
        if (tqv_error_t err = piece_items(ctx, w, use_volumes, flags ? &recall : nullptr, &line))
            return fail(err, line);
    }
    const char *line = nullptr;
    // The recall of remote media is requested once for the batch, after the last name, and not per
    // piece.
    if (tqv_error_t err = finish_query(ctx, fn, work, &recall, true, &line))
        return fail(err, line);
    free_work(work);
    qxora_sbt_volumes_destroy(ctx);
    return nullptr;
}

// Frees the chain with its chunks and their ranges. The ranges of a chunk are one block, so a
// single free releases them. A null list is ignored.
void qxora_sbt_free_rlist(rlist_t *list)
{
    while (list) {
        rlist_t *next = list->next;
        for (rchnk_t *c = list->chunks, *cn = nullptr; c; c = cn) {
            cn = c->next;
            free(c->rc_list.rc_val);
            free(c);
        }
        free(list);
        list = next;
    }
}

// Adds the piece's save set at the end of *list, which may be empty. The entry holds just the save
// time and size, and no pointer into ssinfo, so it stays valid when the session information moves
// or is freed.
tqv_error_t qxora_sbt_add_to_remote_media_rlist(qxora_globals_t *ctx, const tqv_ssinfo_s *ssinfo,
                                                rlist_t **list)
{
    static const char fn[] = "qxora_sbt_add_to_remote_media_rlist";
    if (!ctx || !ssinfo || !ssinfo->ss || !list)
        return tqv_error_raise(fn, 100, 13, 79481, "The required input parameters are NULL.");
    auto *l = static_cast<rlist_t *>(calloc(1, sizeof(rlist_t)));
    auto *c = static_cast<rchnk_t *>(calloc(1, sizeof(rchnk_t)));
    auto *e = static_cast<clist_t *>(calloc(1, sizeof(clist_t)));
    // The three blocks are checked together. free() accepts null, so whichever of them was
    // allocated is released without further tests.
    if (!l || !c || !e) {
        free(l);
        free(c);
        free(e);
        return tqv_error_create(fn, 100, TQV_ERR_NOMEM);
    }
    // The entry asks for the save set as a whole: one range from 0 to its size, for instance 0 to
    // 5000 for a save set of 5000 bytes.
    e->low = 0;
    e->high = static_cast<uint64_t>(ssinfo->ss->ss_size);
    c->rc_list.rc_len = 1;
    c->rc_list.rc_val = e;
    l->chunks = c;
    l->savetime = ssinfo->ss->ss_time;
    rlist_t **at = list;
    // Walks to the last link, so the entries keep the order of the pieces. For an empty list this
    // is the caller's own pointer.
    while (*at)
        at = &(*at)->next;
    *at = l;
    return nullptr;
}

// Asks the server for the listed save sets until they can be read, it refuses, a signal arrives or
// the time is up. It blocks the calling thread meanwhile. The list stays with the caller on
// success and on failure.
tqv_error_t qxora_sbt_remote_media_recall(qxora_globals_t *ctx, rlist_t *list)
{
    static const char fn[] = "qxora_sbt_remote_media_recall";
    if (!ctx || !list)
        return tqv_error_raise(fn, 100, 13, 79481, "The required input parameters are NULL.");
    tqv_logger_t debug = ctx->debug_file_logger;
    tqv_error_t perr = nullptr;
    int64_t retries = qxora_parm_long(ctx->parms, "QVR_MAX_START_RETRIES", &perr);
    if (perr) {
        tqv_error_destroy(perr);
        // A parameter that cannot be read does not stop the recall: 4 retries are assumed, which
        // makes up to five calls in each round.
        retries = 4;
    }
    uint32_t count = 0;
    for (const rlist_t *l = list; l; l = l->next)
        ++count;
    const time_t start = qj_time(nullptr);
    // Two loops are nested here. with_retries repeats a call that failed with a retryable error,
    // and this one repeats a call that succeeded but reported that the media are not there yet.
    for (uint32_t round = 1;; ++round) {
        rstart_reply reply{};
        errinfo *e = with_retries(ctx, retries, [&] {
            // A failed try may have filled part of the reply. It is released and zeroed before the
            // next call, so nothing is lost and the tests below see the last try alone.
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), &reply);
            memset(&reply, 0, sizeof reply);
            return qvr_rstart(list, count, &reply);
        });
        // Both facts are taken before the reply is freed. Streams mean that the media can be read,
        // a list without streams means refusal, and neither means that the recall is still under
        // way.
        const bool streams = reply.rs_streams != nullptr;
        const bool refused = !streams && reply.rs_list != nullptr;
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), &reply);
        if (e) {
            tqv_error_t err = tqv_error_raise(fn, 1, 5, 33857,
                                              "The function qvr_rstart() failed with the error: %s",
                                              ARGDESC_STRING, e->text ? e->text : "");
            err_free(e);
            return err;
        }
        if (refused)
            return tqv_error_raise(fn, 1, 5, 23831, "The function qvr_rstart() failed.");
        if (streams) {
            tqv_logger_msg(debug, "The remote media of %u pieces are available.", count);
            return nullptr;
        }
        // Not available yet: ask again after a pause, within the bounds.
        const int64_t waited = static_cast<int64_t>(qj_time(nullptr) - start);
        // Gives up when the next pause would end past the limit, instead of sleeping first. Were
        // the pause 10 and the limit 60, a wait of 50 would allow one more round and a wait of 51
        // would not.
        const bool past = waited + QXORA_RECALL_PAUSE_S > QXORA_RECALL_WAIT_S;
        if (past || qxora_received_signal()) {
            tqv_logger_msg(debug,
                           "The remote media were not recalled after %u rounds in %ld seconds.",
                           round, static_cast<long>(waited));
            return tqv_error_raise(fn, 1, 5, 23831, "The function qvr_rstart() failed.");
        }
        qj_sleep_ms(QXORA_RECALL_PAUSE_S * 1000);
    }
}
