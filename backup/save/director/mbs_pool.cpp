// The stream pool of dynamic parallel saves and the save operations of a
// save point's children.
#include "backup/save/director/mbs_pool.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/save/multistream/pss_options.h"
#include "backup/save/common/save.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "qvr/lib/jobs/jobreply.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr.h"

// Shares one budget of save streams among the save points of a parallel save, and rebuilds the
// save operations handed to their children. dpss_request_streams fills the pool from the job
// daemon's grant, or from the client's parallelism when no grant comes; peek_and_claim_free_stream
// then takes streams out one at a time under streams_lock. The request has to come before the
// claims, since the pool starts at 0 and an empty pool gives nothing. return_dpss_streams tells
// the daemon about unused streams but leaves the pool count alone.
int streams_available = 0;
pthread_mutex_t streams_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

// -1 stands both for "not read yet" and for "could not be read", so a failed read is tried again
// by the next call.
int Cached_parallelism = -1;

unsigned long tid()
{
    return static_cast<unsigned long>(pthread_self());
}

const char *point_name(const sdthreadparam *p)
{
    return p && p->sd_list && p->sd_list->paths && p->sd_list->paths[0] ? p->sd_list->paths[0]
                                                                        : "?";
}

// Takes ownership of e, which must not be used afterwards. Null, meaning no error, is accepted, so
// the result of a call can be passed straight in.
void print_and_free(errinfo *e)
{
    if (e) {
        err_print(e);
        err_free(e);
    }
}

}  // namespace

int is_sdthread_saveop(const char *item)
{
    if (!item)
        return 0;
    // The lengths include the colon, so a longer keyword with the same beginning does not match.
    // Comparison starts at the first character: an item with a leading blank counts as an ordinary
    // one.
    return strncasecmp(item, "MODIFIED_ASOF_TIME:", 19) == 0 ||
           strncasecmp(item, "RENAMED_DIRECTORIES:", 20) == 0 ||
           strncasecmp(item, "BACKUPTIME:", 11) == 0;
}

// Copies the items to keep, then appends the new ones in a fixed order. With old
// "a=1;;backuptime:x;b=2", since 100, mode 2, low 10 and high 20, out becomes
// "a=1;b=2;MODIFIED_ASOF_TIME:timeval=100;RENAMED_DIRECTORIES:index_lookup=on;BACKUPTIME:lookup_range=10:20;".
void rebuild_saveops(const char *old, int64_t since, uint32_t mode, int64_t low, int64_t high,
                     char *out, size_t size)
{
    if (!out || size == 0)
        return;
    // out is emptied before old is read, so the two must not be the same buffer.
    out[0] = '\0';
    const std::string text = old ? std::string(old, strnlen(old, 12288)) : std::string();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(';', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(at, end - at);
        if (!item.empty() && !is_sdthread_saveop(item.c_str())) {
            qj_strlcat(out, item.c_str(), size);
            qj_strlcat(out, ";", size);
        }
        // Steps over the semicolon. After a last item without one, at becomes size + 1, which ends
        // the loop.
        at = end + 1;
    }
    if (since != 0) {
        const std::string t = "MODIFIED_ASOF_TIME:timeval=" + std::to_string(since) + ";";
        qj_strlcat(out, t.c_str(), size);
    }
    if (mode == 2) {
        qj_strlcat(out, "RENAMED_DIRECTORIES:index_lookup=on;", size);
        if (low != 0 && high != 0) {
            const std::string t = "BACKUPTIME:lookup_range=" + std::to_string(low) + ":" +
                                  std::to_string(high) + ";";
            qj_strlcat(out, t.c_str(), size);
        }
    }
}

int peek_and_claim_free_stream(mbs_emitter *emitters, sdthreadparam *param)
{
    DPRINTF(5, "peek_and_claim_free_stream() (tid:%lu): ENTER\n", tid());
    pthread_mutex_lock(&streams_lock);
    // Both limits are tested and changed under one lock, so two directors cannot take the same
    // last stream. With 2 active of at most 4 and 3 in the pool, emitters[2] is switched on, the
    // active count becomes 3 and the pool 2. emitters therefore needs at least sd_max_streams
    // entries.
    if (param->sd_active_streams < param->sd_max_streams && streams_available > 0) {
        const int before = streams_available--;
        emitters[param->sd_active_streams].e_active = 1;
        const int from = param->sd_active_streams++;
        DPRINTF(5,
                "peek_and_claim_free_stream() (tid:%lu): DPSS save point '%s' claims one free "
                "stream.\n",
                tid(), point_name(param));
        DPRINTF(5,
                "peek_and_claim_free_stream() (tid:%lu): DPSS save point '%s' active streams "
                "increased from %d to %d.\n",
                tid(), point_name(param), from, param->sd_active_streams);
        DPRINTF(5,
                "peek_and_claim_free_stream() (tid:%lu): DPSS save points' total available "
                "streams decreased from %d to %d.\n",
                tid(), before, streams_available);
    }
    // Read before the unlock. The count is returned whether or not a stream was claimed, so a
    // caller detects a claim by comparing it with the count it had before.
    const int active = param->sd_active_streams;
    pthread_mutex_unlock(&streams_lock);
    return active;
}

int return_dpss_streams(int n)
{
    if (n == 0)
        return 0;
    qvr_t *t = get_qvr_t_varp();
    ++t->job_reqid;
    if (errinfo *e = job_return_dpss_parallelism(t->ssnchn, t->job_reqid, t->jobid,
                                                 static_cast<uint32_t>(n))) {
        print_and_free(e);
        return 0;
    }
    const job_timeout ten{10, 0};
    job_state_t state{};
    // The answer is awaited but does not change the result: once the request is sent, n is
    // returned even if the wait ends in an error, which is only printed.
    print_and_free(job_get_response_state(t->ssnchn, &ten, t->job_reqid, nullptr, &state));
    return n;
}

errinfo *dpss_request_streams(const char *server, const char *client, int needed)
{
    qvr_t *t = get_qvr_t_varp();
    ++t->job_reqid;
    const uint32_t reqid = t->job_reqid;
    if (errinfo *e = job_get_available_parallelism(t->ssnchn, reqid, t->jobid,
                                                   static_cast<uint32_t>(needed), 1))
        return e;
    const job_timeout ten{10, 0};
    // Zeroed so that the XDR release below finds null pointers when no reply was decoded.
    job_response reply{};
    errinfo *e = job_wait_for_response(t->ssnchn, &ten, &reply);
    // The request id must match, so a late answer to an earlier request on this session is not
    // taken for the grant. The upper bound keeps the cast to int in range.
    const bool granted = !e && reply.hdr.success && reply.body.type == JOB_RESP_PARALLELISM &&
                         reply.hdr.reqid == reqid && reply.body.u.parallelism >= 1 &&
                         reply.body.u.parallelism <= INT32_MAX;
    const int grant = granted ? static_cast<int>(reply.body.u.parallelism) : 0;
    err_free(e);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_response), &reply);
    pthread_mutex_lock(&streams_lock);
    // Either branch replaces the pool count rather than adding to it, so streams claimed earlier
    // are not taken into account.
    if (granted) {
        streams_available = grant;
    } else {
        if (Client_parallelism < 0)
            Client_parallelism = get_client_parallelism(server, client);
        streams_available = Client_parallelism;
    }
    DPRINTF(5, "mbs_md_save: %d streams are available for %d wanted\n", streams_available, needed);
    pthread_mutex_unlock(&streams_lock);
    return nullptr;
}

int get_client_parallelism(const char *server, const char *client)
{
    // The cache is not keyed by server or client: the first value read answers every later call,
    // whatever its arguments, until reset_client_parallelism_cache.
    if (Cached_parallelism != -1)
        return Cached_parallelism;
    resdb *db = nullptr;
    if (errinfo *e = qvr_resdb_net(server, &db)) {
        msg_print(182133, 55000, MSG_STDERR, "Unable to connect to resdb: %s.\n", ARGDESC_STRING,
                  e->text ? e->text : "");
        err_free(e);
        return Cached_parallelism = -1;
    }
    attr *query = nullptr;
    attrlist_add(&query, "type", "QVR client");
    attrlist_add(&query, "name", client ? client : "");
    attr *names = nullptr;
    attrlist_add(&names, "parallelism", nullptr);
    reslist *found = nullptr;
    errinfo *e = resdb_query(db, query, names, 1, &found);
    // Stays -1 unless a non-empty value is found, so a missing resource or attribute is not cached
    // as a real number.
    int result = -1;
    if (e) {
        msg_print(182134, 55000, MSG_STDERR,
                  "Unable to obtain the client parallelism attribute from resdb: %s.\n",
                  ARGDESC_STRING, e->text ? e->text : "");
        err_free(e);
    } else if (found) {
        const char *value = attrlist_getvalue(found->res.attrs, "parallelism");
        if (value && *value)
            result = atoi(value);
        else
            DPRINTF(3,
                    "Attribute list is empty. Unable to obtain the client parallelism attribute "
                    "from the resdb: %s.\n",
                    "");
    } else {
        msg_print(182135, 55000, MSG_STDERR, "Unable to determine the hostname or host alias.\n");
    }
    if (errinfo *c = db->ops->close(db))
        err_free(c);
    reslist_free(found);
    attrlist_free(query);
    attrlist_free(names);
    return Cached_parallelism = result;
}

void reset_client_parallelism_cache()
{
    Cached_parallelism = -1;
}

int client_reset_ss_parallism(const char *server, const save_flags_t *flags)
{
    if (!Is_DPSS)
        return 1;
    if (!server) {
        DPRINTF(5, "client_reset_ss_parallism: 'Server' parameter is NULL\n");
        return 0;
    }
    // A failed read leaves Client_parallelism at -1 and still returns 1; dpss_request_streams then
    // repeats the read if it has to fall back on this value.
    Client_parallelism = get_client_parallelism(server, flags->client_name ? flags->client_name
                                                                           : flags->client);
    DPRINTF(5, "DPSS_client_parallelism=%d\n", Client_parallelism);
    return 1;
}
