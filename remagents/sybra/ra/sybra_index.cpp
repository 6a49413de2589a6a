// The Sybase backups the recovery wizard lists: the media-database search of
// a client's Sybase save sets by database-name pattern, in partial replies
// when the console asks for them.
//
// State: copies of the last search's backup server and client, replaced by
// every search (they go into each reply object).
#include <cstdlib>
#include <cstring>
#include <string>

#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_usage.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjmatch.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/ra_lib/ra_async.h"
#include "qvr/lib/ra_lib/ra_crypt.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "remagents/sybra/ra/sybra.h"
#include "rpc/lib/xdr/xdr.h"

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

gt_obj_t *syb_list_index(gt_obj_t *, gt_objlist_t *)
{
    // The index browse this listing walks is opened by "connect index",
    // which the framework does not serve yet: say so, never an empty list.
    return sybra_error(__LINE__, 8, 49);
}
