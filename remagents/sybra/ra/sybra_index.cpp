// The Sybase backups the recovery wizard lists: the servers and databases
// with backups in the client file index, over the browse "connect index"
// opened, and the media-database search of a client's Sybase save sets by
// database-name pattern, in partial replies when the console asks for them.
//
// State: copies of the last search's backup server and client, replaced by
// every search (they go into each reply object); the Sybase server whose
// entry tree the browse engine holds (the tree is dropped when another
// server is listed). The browse time and the tree are the engine's.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_usage.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjmatch.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "liblocal/text/qjstring.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/browse_path.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/recover_state.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/ra_lib/ra_async.h"
#include "qvr/lib/ra_lib/ra_crypt.h"
#include "qvr/lib/protocols/objdesc.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mm_seam.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "remagents/sybra/ra/sybra.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

std::string search_server, search_client;

// The lower layer's error from a record the caller keeps.
gt_obj_t *lower_error(int line, const errinfo *record)
{
    errinfo *copy = err_dup(record);
    gt_obj_t *err = gt_error_from_errinfo("sybracore", line, copy);
    err_free(copy);
    return err ? err : sybra_oom(line);
}

void free_result(ssr_rslt *r)
{
    if (!r)
        return;
    xdr_ssr_rslt(&__xdr, r);
    std::free(r);
}

// An absent result, or one without a list that carries an error.
bool failed(const ssr_rslt *r)
{
    return !r || r->status != MMDB_OK;
}

gt_obj_t *media_database_silent()
{
    gt_obj_t *err = gt_error_new(16, 23, 1,
                                 "177006:Unable to get MMDB status. Media Database is "
                                 "not responding.");
    if (err)
        gt_error_trace(&err, "sybracore", __LINE__, nullptr, nullptr);
    return err ? err : sybra_oom(__LINE__);
}

// Turns one save set into a reply object, or none when it is no first
// stripe of a Sybase backup that the pattern and filter take.
gt_obj_t *syb_saveset_to_reply(const ss_t *ss, const char *pattern, const char *filter,
                               gt_obj_t **out)
{
    *out = nullptr;
    const char *name = ss->ss_name;
    const size_t len = name ? std::strlen(name) : 0;
    if (len <= 7 || std::strcmp(name, "bootstrap") == 0 || std::strncmp(name, "index:", 6) == 0 ||
        std::strncmp(name, "SYBASE:", 7) != 0 || std::strcmp(name + len - 2, ".1") != 0)
        return nullptr;
    std::string copy = name;
    int32_t count = 0;
    char **parts = nullptr;
    if (errinfo *e = tokenize(copy.data(), &count, &parts, "/", 0)) {
        err_free(e);
        return nullptr;
    }
    std::string server, database;
    if (count > 2 && std::strcmp(parts[0], "SYBASE:") == 0) {
        server = parts[1];
        database = parts[2];
        database = database.size() >= 2 ? database.substr(0, database.size() - 2) : "";
    }
    std::free(parts);
    if (server.empty() || database.empty() || fmatch(pattern, database.c_str()) != 1 ||
        (filter && *filter && server != filter))
        return nullptr;
    gt_obj_t *obj = nullptr;
    const char *level = leveltoname(ss->ss_level);
    if (!GT_OBJ_ALLOC(&obj) || !gt_obj_setstring(obj, "server", search_server.c_str()) ||
        !gt_obj_setstring(obj, "client", search_client.c_str()) ||
        !gt_obj_setstring(obj, "path", server.c_str()) ||
        !gt_obj_setstring(obj, "name", database.c_str()) ||
        !gt_obj_setstring(obj, "level", level ? level : "") ||
        !gt_obj_setstring(obj, "object_type", "file") ||
        !gt_obj_settime(obj, "savetime", ss->ss_time) ||
        !gt_obj_setvalue(obj, "size", GT_ULONG, &ss->ss_size, 0)) {
        gt_obj_free(obj);
        return sybra_oom(__LINE__);
    }
    *out = obj;
    return nullptr;
}

}  // namespace

gt_obj_t *syb_search_index(gt_obj_t *request, gt_objlist_t *reply)
{
    const bool async = ra_is_message_async(request);
    const char *server = gt_obj_getstring(request, "server");
    const char *client = gt_obj_getstring(request, "client");
    if (!server || !client)
        return sybra_oom(__LINE__);
    search_server = server;
    search_client = client;
    const char *pattern = gt_obj_getstring(request, "name");
    if (!pattern)
        return sybra_oom(__LINE__);
    const std::string filter = gt_obj_getstring(request, "path") ? gt_obj_getstring(request, "path")
                                                                 : "";
    gt_val_t *v = nullptr;
    int64_t start = 0, end = 2147483647;
    if (gt_obj_firstval(request, "start time", &v))
        gt_val_get(v, GT_TIME, &start);
    if (gt_obj_firstval(request, "end time", &v))
        gt_val_get(v, GT_TIME, &end);

    // A media database that does not answer fails the search, never waits on.
    mmdb_control(1);
    mmdb_server(server);
    if (mmdb_getstatus() < 0)
        return media_database_silent();
    const mmdb_range range{start, end, 0};
    ssr_rslt *r = old_fetchss_range(client, nullptr, nullptr, &range, 0, nullptr, nullptr, 0);
    if (failed(r) && mmdb_get_error()) {
        free_result(r);
        mmdb_deactivate();
        mmdb_server(server);
        r = old_fetchss_range(client, nullptr, nullptr, &range, 0, nullptr, nullptr, 0);
    }
    if (!r) {
        // Nothing at all came back: a failure, never an empty listing.
        if (errinfo *e = mmdb_get_error())
            return lower_error(__LINE__, e);
        return media_database_silent();
    }
    if (r->status != MMDB_OK) {
        gt_obj_t *err = lower_error(__LINE__, &r->err);
        free_result(r);
        return err;
    }
    ss_t **sorted = nullptr;
    const uint32_t count = ss_sortbydate(r->list, &sorted);
    gt_obj_t *result = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        gt_obj_t *obj = nullptr;
        if (gt_obj_t *err = syb_saveset_to_reply(sorted[i], pattern, filter.c_str(), &obj)) {
            gt_obj_free(err);
            continue;
        }
        if (!obj)
            continue;
        if (!gt_objlist_insertobjptr(reply, obj)) {
            gt_obj_free(obj);
            result = sybra_oom(__LINE__);
            break;
        }
        if (async && i + 1 < count) {
            errinfo *e = ra_send_async_reply(request, *reply);
            *reply = nullptr;
            gt_objlist_alloc(reply);
            if (e) {
                result = lower_error(__LINE__, e);
                err_free(e);
                break;
            }
        }
        if (ra_is_cancelled()) {
            DPRINTF(1, "Search operation was stopped.\n");
            break;
        }
    }
    std::free(sorted);
    free_result(r);
    return result;
}

namespace {

constexpr int64_t kRootWindow = 2592000;  // the root listing looks 30 days back
constexpr size_t kMaxSaveTimes = 200;
constexpr size_t kMaxServers = 20;
constexpr size_t kNameMax = 30;
constexpr int kMaxExamined = 200;
char kRootName[] = "/:/";

// The server whose tree the browse engine holds; another server's tree is
// never listed for this one.
std::string browsed_server;

// The lower layer's error from a record this call owns.
gt_obj_t *owned_error(int line, errinfo *e)
{
    gt_obj_t *err = gt_error_from_errinfo("sybracore", line, e);
    err_free(e);
    return err ? err : sybra_oom(line);
}

// The browse engine and the save-file lookup answer "nothing" both for a
// path without entries and for an index they could not read. One small
// lookup on the session tells them apart: its error, or none when the index
// answers.
gt_obj_t *index_unanswered(int line)
{
    index_handle_t *h = get_qvr_t_varp()->sc.index_handle;
    if (!h)
        return owned_error(line, err_set(1, ENOTCONN));
    qvrfx6_query query{};
    index_init_query6(&query, kRootName, 0, 0, 0, 0);
    qvrfx_last *cursor = nullptr;
    uint32_t count = 1;
    idxrec6 **records = nullptr;
    errinfo *e = index_lookup_6(h, &cursor, &query, &count, &records);
    if (!e)
        index_free_records(count, records);
    std::free(cursor);
    return e ? owned_error(line, e) : nullptr;
}

std::string decimal(int64_t t)
{
    return qj_uint64str(static_cast<uint64_t>(t));
}

// Batches of a lookup: fn(record) for each record until it answers false,
// the limit of records is reached or the server has no more. The lower
// layer's error, or none.
template <typename Query, typename Each>
gt_obj_t *each_record(Query *query, uint32_t batch, size_t limit, Each fn)
{
    index_handle_t *h = get_qvr_t_varp()->sc.index_handle;
    if (!h)
        return owned_error(__LINE__, err_set(1, ENOTCONN));
    qvrfx_last *cursor = nullptr;
    size_t seen = 0;
    bool go_on = true;
    gt_obj_t *error = nullptr;
    do {
        uint32_t count = batch;
        idxrec6 **records = nullptr;
        errinfo *e = nullptr;
        if constexpr (std::is_same_v<Query, qvrfx6_query>)
            e = index_lookup_6(h, &cursor, query, &count, &records);
        else
            e = index_lookup(h, &cursor, query, &count, &records);
        if (e) {
            error = owned_error(__LINE__, e);
            break;
        }
        for (uint32_t i = 0; i < count && go_on && !error; ++i, ++seen)
            if (records && records[i])
                go_on = fn(records[i], &error);
        index_free_records(count, records);
    } while (cursor && go_on && !error && seen < limit);
    std::free(cursor);
    return error;
}

}  // namespace

gt_obj_t *syb_get_object_info_prefix(const saverec *entry, char prefix[30], int *count)
{
    std::memset(prefix, 0, 30);
    if (count)
        *count = 0;
    const char *name = entry->sr_filename ? entry->sr_filename : "";
    const std::string when = decimal(entry->sr_savetime);
    qxbsa_objectdescriptor_t desc{};
    XDR x;
    __qjmo_xdrmem_create(&x, entry->sr_cattr.clientattr_val, entry->sr_cattr.clientattr_len,
                         XDR_DECODE);
    const bool decoded = entry->sr_cattr.clientattr_val && xdr_qxbsa_objectdescriptor_t(&x, &desc);
    XDR_DESTROY(&x);
    auto release = [&] {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qxbsa_objectdescriptor_t), &desc);
    };
    if (!decoded) {
        release();
        return sybra_message(__LINE__, 4, 43,
                             "137210:Unable to retrieve XBSA object information for the file '%s' "
                             "and time '%s'.",
                             name, when.c_str());
    }
    const char *info = desc.object_info;
    const char *colon = info ? std::strchr(info, ':') : nullptr;
    if (!colon) {
        release();
        return nullptr;
    }
    std::memcpy(prefix, info, std::min<size_t>(static_cast<size_t>(colon - info), 30));
    gt_obj_t *error = nullptr;
    if (count) {
        char *end = nullptr;
        errno = 0;
        const long n = std::strtol(colon + 1, &end, 10);
        if (end == colon + 1 || errno || n < 0 || n > INT32_MAX)
            error = sybra_message(__LINE__, 4, 43,
                                  "153727:Unable to retrieve strip information for the file '%s' "
                                  "and time '%s'.",
                                  name, when.c_str());
        else
            *count = static_cast<int>(n);
    }
    release();
    return error;
}

gt_obj_t *syb_get_backup_size(const char *index_name, int64_t save_time, uint64_t *size)
{
    *size = 0;
    std::string name = index_name;
    qvrfx_query query{};
    index_init_query(&query, name.data(), save_time, 1);
    uint64_t first_size = 0;
    char prefix[30];
    int stripes = 0;
    bool found = false;
    gt_obj_t *error = each_record(&query, 1, 1, [&](idxrec6 *rec, gt_obj_t **err) {
        found = true;
        const char *n = rec->sr_filename ? rec->sr_filename : "";
        if (!rec->sr_savetime) {
            *err = sybra_message(__LINE__, 4, 43,
                                 "164573:Unable to retrieve the index information for the file "
                                 "'%s' and time '%s'.",
                                 n, decimal(save_time).c_str());
            return false;
        }
        first_size = rec->sr_size;
        *err = syb_get_object_info_prefix(rec, prefix, &stripes);
        return false;
    });
    if (error)
        return error;
    if (!found)
        return sybra_message(__LINE__, 4, 43, "164572:Unable to retrieve the index information.");
    *size = first_size;
    if (stripes <= 0)
        return nullptr;
    // The stripes are objects of their own, saved at or after the database's
    // entry; the prefix ties them to this backup.
    qvrfx_query after{};
    index_init_query(&after, nullptr, save_time, 4);
    const std::string stripe_head = name + ".";
    int counted = 0;
    return each_record(&after, 100, kMaxExamined, [&](idxrec6 *rec, gt_obj_t **err) {
        const char *n = rec->sr_filename;
        if (!rec->sr_savetime || !n || std::strncmp(n, name.c_str(), name.size()) != 0 || name == n)
            return true;
        char other[30];
        if ((*err = syb_get_object_info_prefix(rec, other, nullptr)))
            return false;
        if (std::memcmp(other, prefix, sizeof prefix) != 0)
            return true;
        const std::string_view tail = std::string_view(n).substr(name.size());
        if (tail.find('.') == std::string_view::npos)
            return false;
        // Only "<database>.<number>" is a stripe of this database.
        const std::string_view number = tail.substr(1);
        if (std::strncmp(n, stripe_head.c_str(), stripe_head.size()) != 0 || number.empty() ||
            number.find_first_not_of("0123456789") != std::string_view::npos)
            return true;
        *size += rec->sr_size;
        return ++counted < stripes;
    });
}

gt_obj_t *syb_list_server_databases(const char *server, gt_obj_t **out)
{
    *out = nullptr;
    recover_state *rs = recover_state_get();
    // The engine's tree is keyed by browse path, not by server: a tree built
    // for another server would answer its databases for this one.
    if (browsed_server != server)
        freeentries(&rs->browse_root);
    browsed_server = server;
    indexbr_set_sybase_server(server);
    browse_entry *root = createentries_conv("/", 2);
    if (!root) {
        if (gt_obj_t *error = index_unanswered(__LINE__))
            return error;
        DPRINTF(1, "No databases were found for Sybase server %s\n", server);
        return nullptr;
    }
    gt_obj_t *obj = nullptr;
    gt_attr_t *children = nullptr;
    if (!GT_OBJ_ALLOC(&obj) || !gt_obj_setstring(obj, "name", server) ||
        !gt_obj_setstring(obj, "object_type", "dir") ||
        !gt_attr_make(&children, "children", GT_LIST, nullptr, 0)) {
        gt_obj_free(obj);
        return sybra_oom(__LINE__);
    }
    gt_obj_t *error = nullptr;
    for (browse_entry *c = root->e_child; c && !error; c = c->e_next) {
        const char *db = c->e_name ? c->e_name : "";
        if (std::strlen(db) > kNameMax)
            continue;
        const std::string path = ("/" + std::string(db)).substr(0, kNameMax);
        DPRINTF(1, "Input string '%s' is being used to search the most recent saveset.\n",
                path.c_str());
        char index_name[65] = "";
        indexbr_to_index_path(path.c_str(), index_name, sizeof index_name);
        qvr_lookup_reply found{};
        if (!getlr(index_name, static_cast<int>(rs->browse_time), &found)) {
            // A database the listing names but the index cannot answer for is
            // a failure, never a shorter listing.
            error = index_unanswered(__LINE__);
            continue;
        }
        const int64_t when = found.rec->sr_savetime;
        const uint64_t own = found.rec->sr_size;
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_saverec), found.rec);
        std::free(found.rec);
        uint64_t size = 0;
        if ((error = syb_get_backup_size(index_name, when, &size)))
            break;
        if (!size)
            size = own;
        gt_attrlist_t item = nullptr;
        gt_val_t *value = nullptr;
        const bool ok = gt_attrlist_addstring(&item, "name", db) &&
                        gt_attrlist_addtime(&item, "savetime", when) &&
                        gt_attrlist_addvalue(&item, "size", GT_ULONG, &size, sizeof size) &&
                        gt_attrlist_addstring(&item, "object_type", "file") &&
                        gt_val_create_list(&value, item);
        gt_attrlist_free(item);
        if (!ok || !gt_attr_addvalptr(children, value)) {
            gt_val_free(value);
            error = sybra_oom(__LINE__);
        }
    }
    if (!error && !gt_obj_addattr(obj, children))
        error = sybra_oom(__LINE__);
    gt_attr_free(children);
    if (error) {
        gt_obj_free(obj);
        return error;
    }
    *out = obj;
    return nullptr;
}

namespace {

// The object at the head of the reply, or the out-of-memory error.
gt_obj_t *insert_server(gt_objlist_t *reply, gt_obj_t *obj, const char *server)
{
    if (gt_objlist_insertobjptr(reply, obj))
        return nullptr;
    gt_obj_free(obj);
    DPRINTF(1, "Failed to build reply for Sybase server '%s'.\n", server);
    return sybra_oom(__LINE__);
}

// The save times of the Sybase root entries in the 30 days up to start.
gt_obj_t *root_save_times(int64_t start, std::vector<int64_t> *times)
{
    qvrfx6_query query{};
    index_init_query6(&query, kRootName, 15, start - kRootWindow, start, 8);
    return each_record(&query, 100, SIZE_MAX, [&](idxrec6 *rec, gt_obj_t **) {
        if (rec->sr_savetime && rec->sr_filename && std::strcmp(rec->sr_filename, "/:/") == 0)
            times->push_back(rec->sr_savetime);
        return times->size() < kMaxSaveTimes;
    });
}

// Adds the server whose root a backup at t recorded to servers.
gt_obj_t *server_of(int64_t t, std::vector<std::string> *servers)
{
    qvrfx_query query{};
    index_init_query(&query, nullptr, t, 1);
    errinfo *failed = nullptr;
    gt_obj_t *error = each_record(&query, 10, 10, [&](idxrec6 *rec, gt_obj_t **) {
        const std::string n = rec->sr_filename ? rec->sr_filename : "";
        if (!rec->sr_savetime || n == "/:/" || n.size() < 3 || n.front() != '/' ||
            n.compare(n.size() - 2, 2, ":/") != 0)
            return true;
        std::string copy = n;
        int32_t count = 0;
        char **parts = nullptr;
        if (errinfo *e = tokenize(copy.data(), &count, &parts, "/", 0)) {
            failed = e;
            return false;
        }
        std::string name = count > 0 && parts[0] ? parts[0] : "";
        std::free(parts);
        if (!name.empty())
            name.pop_back();
        name = name.substr(0, kNameMax);
        DPRINTF(7, "Formatted server name to add = %s.\n", name.c_str());
        if (name.empty() || servers->size() >= kMaxServers ||
            std::find(servers->begin(), servers->end(), name) != servers->end())
            return true;
        servers->push_back(name);
        DPRINTF(7, "Added Sybase server '%s' to the list for retrieving the databases later.\n",
                name.c_str());
        return false;
    });
    if (failed)
        return owned_error(__LINE__, failed);
    if (error) {
        const char *text = gt_error_text(error);
        DPRINTF(7, "index_lookup() call returned error while searching for savetime %ld: %s.\n",
                static_cast<long>(t), text && *text ? text : "error string not found.");
    }
    return error;
}

}  // namespace

gt_obj_t *syb_list_index(gt_obj_t *request, gt_objlist_t *reply)
{
    gt_val_t *v = nullptr;
    if (!gt_obj_firstval(request, "start time", &v) || !v)
        return sybra_oom(__LINE__);
    int64_t start = 0;
    gt_val_get(v, GT_TIME, &start);
    recover_state *rs = recover_state_get();
    if (rs->browse_time && rs->browse_time != start)
        freeentries(&rs->browse_root);
    rs->browse_time = start;
    const char *name = gt_obj_getstring(request, "name");
    if (!name)
        return sybra_oom(__LINE__);
    if (*name && std::strcmp(name, "/") != 0) {
        gt_obj_t *obj = nullptr;
        if (gt_obj_t *error = syb_list_server_databases(name, &obj))
            return error;
        return obj ? insert_server(reply, obj, name) : nullptr;
    }
    std::vector<int64_t> times;
    if (gt_obj_t *error = root_save_times(start, &times))
        return error;
    std::vector<std::string> servers;
    for (int64_t t : times)
        if (gt_obj_t *error = server_of(t, &servers))
            return error;
    for (const std::string &server : servers) {
        gt_obj_t *obj = nullptr;
        if (gt_obj_t *error = syb_list_server_databases(server.c_str(), &obj))
            return error;
        // A server without databases at this time is left out; the others
        // are still listed.
        if (!obj)
            continue;
        if (gt_obj_t *error = insert_server(reply, obj, server.c_str()))
            return error;
    }
    return nullptr;
}
