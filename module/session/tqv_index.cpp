// The index handle: a module's backups found, checked, stored and removed in the catalogues.
#include "module/session/tqv_index.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <utility>
#include <unistd.h>

#include "liblocal/data/qjuuid.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "messages/vallist.h"
#include "module/app/tqv_client.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/clientname_db.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/direct/index_route.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/save/index_session.h"
#include "qvr/lib/sessions/mmdb/mdb_ops.h"
#include "qvr/lib/sessions/mmdb/mdb_services.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "qvr/lib/snap/snap_subr_catalog.h"
#include "liblocal/text/qjtime.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/retry_run.h"
#include "rpc/lib/auth/qjmo_wire.h"

namespace {

// Finds, stores and removes a client's backup entries in two catalogues, the client file index
// reached over an RPC session and the media database, through one handle. A lookup fetches index
// records in batches, picks a match, uses its save time to fetch the save set, then fetches the
// volumes, and gathers it all in one tqv_ssinfo_s. The handle keeps the index connection and
// session and a flag for the media database setup; operations create them on first use and later
// ones reuse them. Nothing here locks the handle, so threads sharing one have to take turns.
void pause_ms(int64_t ms)
{
    if (ms > 0)
        qj_sleep_ms(static_cast<int>(ms));
}

// Keeps a null pointer away from the %s formats of the log, error and dump lines.
const char *or_null(const char *s)
{
    return s ? s : "NULL";
}

// Renders the error into one buffer per thread, so the returned text lasts only until the next
// call on the same thread. A caller that needs it longer copies it, as connect_error does into a
// std::string. A null error, or one that does not render, gives an empty string.
const char *err_text(const errinfo *e)
{
    static thread_local char buf[MSGTEXT_BUF_SIZE];
    buf[0] = 0;
    if (!e)
        return buf;
    rendered_msgs *r = msg_render(const_cast<errinfo *>(e), "C");
    if (r && r->text)
        snprintf(buf, sizeof buf, "%s", r->text);
    free_rendered_msgs(&r);
    return buf;
}

// Takes the last three decimal digits of the code, the part the callers compare: 39005 gives 5 and
// 74004 gives 4. A null error gives 0, which matches none of the numbers tested here.
int number_of(const errinfo *e)
{
    return e ? e->code % 1000 : 0;
}

// Builds an error from two codes: code is the tqv_error_t's own, while rc becomes the code of the
// message record attached to it.
template <typename... Args>
tqv_error_t raise_rc(const char *fn, int64_t code, int rc, int msgnum, const char *format,
                     const Args &...args)
{
    tqv_error_t err = tqv_error_create(fn, TQV_AREA_INDEX, code);
    // No_mem_err is one shared object, so no record may be hung on it; it is returned as it is.
    if (err == &No_mem_err)
        return err;
    errinfo *record = msg_create(msgnum, rc, format, args...);
    tqv_error_set_errinfo(err, record);
    return err;
}

// Wraps an error reported by a library call, so that it carries this module's area and the code
// the caller picked for it.
tqv_error_t with(const char *fn, int64_t code, const errinfo *e)
{
    return tqv_error_from_errinfo(fn, TQV_AREA_INDEX, code, e);
}

// The precondition test the public operations run before they touch the handle. The null test has
// to come first, since the later ones read the handle. Only a server independent handle may lack a
// server name; a client name is required of both kinds.
tqv_error_t check(const char *fn, tqv_index_t idx)
{
    if (!idx)
        return tqv_error_raise(fn, TQV_AREA_INDEX, TQV_ERR_INVALID, 23770,
                               "The TQV index handle has not been allocated.");
    if (!idx->server_independent && (!idx->server || !*idx->server))
        return tqv_error_raise(fn, TQV_AREA_INDEX, TQV_ERR_INVALID, 23771,
                               "The TQV index server has not been set.");
    if (!idx->client || !*idx->client)
        return tqv_error_raise(fn, TQV_AREA_INDEX, TQV_ERR_INVALID, 23772,
                               "The TQV index client has not been set.");
    return nullptr;
}

// Logs the exit of fn and hands err back unchanged, so a function can end with one return
// statement that does both. It accepts a null handle, and a null err stands for success.
tqv_error_t leave(tqv_index_t idx, const char *fn, tqv_error_t err)
{
    tqv_logger_exit_msg(idx ? idx->logger : nullptr, fn, err);
    return err;
}

void log_error(tqv_index_t idx, int level, tqv_error_t err)
{
    // The text is a heap copy owned here and has to be freed after logging; it can be null.
    char *t = tqv_error_get_ascii_text(err);
    tqv_logger_msg_level(idx->logger, level, "%s", t ? t : "");
    free(t);
}

// Gives the caller's result block, or puts a zeroed one in the slot if it is empty. Results of an
// earlier query in the same block are kept, which lets the index, save set and volume queries fill
// one block in turn. Null means that the allocation failed.
tqv_ssinfo_s *ensure(tqv_ssinfo_s **slot)
{
    if (!*slot)
        *slot = static_cast<tqv_ssinfo_s *>(calloc(1, sizeof(tqv_ssinfo_s)));
    return *slot;
}

// Releases one batch of index records. match points at one of these records, so it is cleared
// along with them, and count has to be intact on entry because it tells index_free_records how
// many there are. The token is left alone, as it is needed to fetch the next batch.
void free_records(tqv_ssinfo_s *s)
{
    if (s->records)
        index_free_records(s->count, s->records);
    s->records = nullptr;
    s->match = nullptr;
    s->count = 0;
}

// after: said after the reason (the deadline that ended the tries).
tqv_error_t connect_error(tqv_index_t idx, const char *fn, const errinfo *e,
                          const std::string &after = "")
{
    // Copied at once, because err_text reuses its buffer.
    std::string said = e && e->text ? err_text(e) : "(no reason available)";
    if (!after.empty()) {
        // Trailing newlines, blanks and full stops are cut so that the addition continues the
        // sentence: "Timed out.\n" becomes "Timed out; " followed by the deadline text.
        while (!said.empty() && strchr("\n .", said.back()))
            said.pop_back();
        said += "; " + after;
    }
    const char *reason = said.c_str();
    // Number 13 is reported as an authentication refusal with a code of its own, so callers can
    // tell it from a server that could not be reached, which gets TQV_ERR_RETRIES below.
    if (number_of(e) == 13)
        return tqv_error_raise(
            fn, TQV_AREA_INDEX, TQV_ERR_AUTH_REFUSED, 23777,
            "The QX authentication for client '%s' was refused by server '%s' because '%s'.",
            ARGDESC_STRING, idx->client, ARGDESC_STRING, idx->server, ARGDESC_STRING, reason);
    if (idx->server_independent)
        return tqv_error_raise(fn, TQV_AREA_INDEX, TQV_ERR_RETRIES, 141637,
                               "Unable to connect to Stovane system '%s' because '%s'.",
                               ARGDESC_STRING, idx->server, ARGDESC_STRING, reason);
    return tqv_error_raise(fn, TQV_AREA_INDEX, TQV_ERR_RETRIES, 98146,
                           "Unable to connect to Corvane server '%s' because '%s'.", ARGDESC_STRING,
                           idx->server, ARGDESC_STRING, reason);
}

// One retry of a connection loop, its line said and logged; false when the
// run's deadline leaves no time for it.
bool retry_within(tqv_index_t idx, rpc_retry_run &run, const errinfo *cause, int32_t retry,
                  int32_t tries)
{
    // The run counts retries, not tries, hence tries - 1: with 4 tries there are 3 retries. The
    // run is shared by the nested loops of one connect, so time spent in one loop is gone for the
    // others.
    if (!run.retry(cause, TQV_INDEX_PAUSE_MS, retry, tries - 1))
        return false;
    tqv_logger_msg(idx->logger, "%s", run.last_line().c_str());
    return true;
}

// Creates idx->cfx_CLIENT, the connection that cfx_start then opens a session on. A server
// independent handle describes the host and attributes itself and uses no credentials; otherwise
// credentials and service parameters are first acquired from the server. Both ways end in the same
// index_pconn loop.
tqv_error_t cfx_pconn(tqv_index_t idx, rpc_retry_run &run)
{
    static const char fn[] = "tqv_index_cfx_pconn";
    tqv_logger_entry_msg(idx->logger, fn);
    tqv_logger_msg_level(idx->logger, 4,
                         "%s: Getting the QJMO parameters for server '%s' and client '%s'.", fn,
                         idx->server, idx->client);
    tqv_logger_msg_level(idx->logger, 9, "%s: isSI = %d", fn, idx->server_independent);
    attr *attrs = nullptr;
    tqv_error_t err = tqv_get_client_attrs(&attrs);
    if (err)
        return leave(idx, fn, err);
    const char *vers = index_vers_str();
    attrlist_set(&attrs, "auth mode", "browse");
    attrlist_set(&attrs, "auth index", idx->client);
    attrlist_set(&attrs, "auth server", idx->server);
    attrlist_set(&attrs, "auth index preferred version", vers);
    qj_authgen_cred_list *creds = nullptr;
    qjmosvc_parms *parms = nullptr;
    // A count of zero or less still gives one try. The same limit is applied separately to the
    // credential loop and to the connection loop below.
    const int32_t tries = idx->cfx_retries > 0 ? idx->cfx_retries : 1;
    if (idx->server_independent) {
        // The authentication attributes are written into the handle's own list, so they stay there
        // after the call; the parameters get a duplicate, which is released with them.
        attrlist_set(&idx->si_attrs, "auth mode", "browse");
        attrlist_set(&idx->si_attrs, "auth index", idx->client);
        attrlist_set(&idx->si_attrs, "auth server", idx->server);
        attrlist_set(&idx->si_attrs, "auth index preferred version", vers);
        parms = static_cast<qjmosvc_parms *>(calloc(1, sizeof(qjmosvc_parms)));
        if (parms) {
            parms->host = strdup(idx->server);
            parms->attrs = attrlist_dup(idx->si_attrs);
        }
    } else {
        for (int32_t n = 0;; ++n) {
            tqv_logger_msg_level(idx->logger, 4,
                                 "%s: Getting the QJMO authentication from server '%s'.", fn,
                                 idx->server);
            errinfo *e = acquire_qj_authgen_cred(idx->server, nullptr, "qvrindexd", attrs, -1,
                                                 nullptr, nullptr, 31, &creds, &parms);
            if (!e)
                break;
            // An error that a repeat cannot cure ends the loop at once with its own reason,
            // without using up the remaining tries.
            if (!tqv_retryable_rpc_err(e)) {
                err = connect_error(idx, fn, e);
                break;
            }
            // With the default of 4, n runs from 0 to 3 and the fourth failure lands here, so no
            // pause follows the last try.
            if (n + 1 >= tries) {
                err = tqv_error_raise(
                    fn, TQV_AREA_INDEX, TQV_ERR_RETRIES, 23773,
                    "Exceeded the number of retries.  The Corvane server may be down or unreachable.");
                break;
            }
            // Here the tries are not used up but the time is, so the last cause is reported
            // together with the deadline that ended the wait.
            if (!retry_within(idx, run, e, n + 1, tries)) {
                err = connect_error(idx, fn, e, run.passed_text());
                break;
            }
        }
    }
    if (!err) {
        tqv_logger_msg_level(idx->logger, 4, "%s: Getting the QX index connection.", fn);
        for (int32_t n = 0;; ++n) {
            errinfo *e = index_pconn(parms, creds, &idx->cfx_CLIENT);
            if (!e)
                break;
            // Unlike the credential loop, running out of tries here reports the last error itself
            // instead of a general retry message.
            if (!tqv_retryable_rpc_err(e) || n + 1 >= tries) {
                err = connect_error(idx, fn, e);
                break;
            }
            if (!retry_within(idx, run, e, n + 1, tries)) {
                err = connect_error(idx, fn, e, run.passed_text());
                break;
            }
        }
    }
    // Credentials, parameters and attributes serve only to set up the connection, so they are
    // released on success and failure alike; what remains is idx->cfx_CLIENT.
    free_qj_authgen_cred_list(creds);
    if (parms)
        free_qjmosvc_parms(parms);
    attrlist_free(attrs);
    return leave(idx, fn, err);
}

// Opens the session on the connection made by cfx_pconn, which must exist by now. mode is passed
// through to index_start: the callers use 0 for lookups, 1 for storing and 2 for removal by time.
tqv_error_t cfx_start(tqv_index_t idx, int32_t mode, rpc_retry_run &run)
{
    static const char fn[] = "tqv_index_cfx_start";
    tqv_logger_entry_msg(idx->logger, fn);
    tqv_logger_msg_level(idx->logger, 4,
                         "%s: Starting the QX index connection with sever '%s' and client '%s'.",
                         fn, idx->server, idx->client);
    tqv_error_t err = nullptr;
    const int32_t tries = idx->cfx_retries > 0 ? idx->cfx_retries : 1;
    for (int32_t n = 0;; ++n) {
        errinfo *e = index_start(idx->cfx_CLIENT, idx->client, idx->name_space, mode, 1,
                                 &idx->cfx_session);
        if (!e)
            break;
        // Only this code is worth another try on the same connection; anything else ends the loop
        // with its own reason.
        if (e->code != 74004) {
            err = connect_error(idx, fn, e);
            break;
        }
        if (n + 1 >= tries) {
            err = tqv_error_raise(fn, TQV_AREA_INDEX, TQV_ERR_RETRIES, 23774,
                                  "Exceeded the number of retries.");
            break;
        }
        if (!retry_within(idx, run, e, n + 1, tries)) {
            err = connect_error(idx, fn, e, run.passed_text());
            break;
        }
    }
    // A connection on which no session could be started is not kept, so that the next round in
    // cfx_connect can begin with a new one.
    if (err && idx->cfx_CLIENT)
        clnt_destroy_with_auth(&idx->cfx_CLIENT);
    return leave(idx, fn, err);
}

// Makes sure the handle has an index session, going through cfx_pconn and cfx_start in up to
// cfx_retries rounds. The session stays on the handle until tqv_index_destroy, and since later
// calls return early, mode matters only for the call that opens it.
tqv_error_t cfx_connect(tqv_index_t idx, int32_t mode)
{
    static const char fn[] = "tqv_index_cfx_connect";
    if (idx->cfx_session) {
        tqv_logger_msg_level(idx->logger, 3, "%s: The CFX connection has already been created.",
                             fn);
        return nullptr;
    }
    tqv_logger_msg_level(idx->logger, 5,
                         "%s: Creating CFX connections: server('%s') client('%s') retries (%d)", fn,
                         idx->server, idx->client, idx->cfx_retries);
    tqv_error_t err = nullptr;
    // These rounds enclose the tries of the two steps: with 4 retries, credentials may be asked
    // for up to 4 times in each of 4 rounds, 16 in all, if the deadline allows it.
    const int32_t rounds = idx->cfx_retries > 0 ? idx->cfx_retries : 1;
    // The rounds and the tries inside them are one wait: the receive
    // deadline in force ends it, however many tries the counts still allow.
    rpc_retry_run run("qvrindexd", idx->server, qvr_recv_deadline_sec());
    for (int32_t n = 0; n < rounds; ++n) {
        // Drops the error of the round before; the error of the last round is the one returned.
        tqv_error_destroy(err);
        tqv_logger_msg_level(idx->logger, 3, "%s: Retry count = %d", fn, n);
        // A connection that is already on the handle is used again, and only the session is
        // started.
        err = idx->cfx_CLIENT ? nullptr : cfx_pconn(idx, run);
        if (err) {
            tqv_logger_msg(idx->logger, "%s: tqv_index_cfx_pconn failed with the following:", fn);
        } else {
            err = cfx_start(idx, mode, run);
            if (err)
                tqv_logger_msg_level(idx->logger, 1,
                                     "%s: tqv_index_cfx_start failed with the following:", fn);
        }
        if (!err)
            break;
        log_error(idx, 1, err);
        // Leaves the loop with err still set, so the caller gets the reason for the last failure,
        // whether the rounds or the time ran out.
        if (n + 1 >= rounds || !retry_within(idx, run, err->err, n + 1, rounds))
            break;
    }
    return err;
}

// Picks the first record of the batch that fits and sets s->match to it. The name has to be equal
// if one is given, and a savetime of -1 accepts any time. A miss is reported as TQV_ERR_NOT_FOUND,
// on which tqv_index_lookup goes on to the next batch while a token is left.
tqv_error_t evaluate(tqv_index_t idx, const char *name, int64_t savetime, int64_t preferred,
                     tqv_ssinfo_s *s)
{
    static const char fn[] = "tqv_index_evaluate_cfx_lookup_results";
    const bool named = name && *name;
    bool prefer = false;
    // The preferred time binds only if this batch holds a record with it, and with the right name.
    // For records of times 700 and 500, a preference of 500 picks the second, while a preference
    // of 400 is dropped and the first one, 700, is taken.
    if (preferred > 0)
        for (uint32_t i = 0; i < s->count && !prefer; ++i)
            prefer = s->records[i]->sr_savetime == preferred &&
                     (!named ||
                      (s->records[i]->sr_filename && !strcmp(s->records[i]->sr_filename, name)));
    s->match = nullptr;
    for (uint32_t i = 0; i < s->count && !s->match; ++i) {
        idxrec6 *r = s->records[i];
        // A record without a save time is passed over before the time test, so that it does not
        // count as a wrong answer.
        if (r->sr_savetime == 0)
            continue;
        // The server was asked for exactly this time, so a record of another time ends the search
        // of the batch instead of being skipped. match is still null at this point.
        if (savetime != -1 && r->sr_savetime != savetime)
            return tqv_error_raise(
                fn, TQV_AREA_INDEX, TQV_ERR_NOT_FOUND, 23775,
                "The record obtained has the wrong save time '%lu'.  The save time queried was '%lu'.",
                ARGDESC_STRING, ulongtostr(static_cast<unsigned long>(r->sr_savetime)),
                ARGDESC_STRING, ulongtostr(static_cast<unsigned long>(savetime)));
        // A record without a file name cannot match a wanted name.
        if (named && (!r->sr_filename || strcmp(r->sr_filename, name)))
            continue;
        if (prefer) {
            if (r->sr_savetime != preferred)
                continue;
            tqv_logger_msg_level(idx->logger, 5,
                                 "Found the save set '%s' has the preferred save time '%s'.",
                                 or_null(r->sr_filename),
                                 ulongtostr(static_cast<unsigned long>(preferred)));
        }
        s->match = r;
    }
    if (s->match) {
        tqv_logger_msg_level(idx->logger, 4, "%s: A suitable record has been found.", fn);
        return nullptr;
    }
    if (named)
        return tqv_error_raise(fn, TQV_AREA_INDEX, TQV_ERR_NOT_FOUND, 23761,
                               "Could not locate the TQV save file '%s' on server '%s'.",
                               ARGDESC_STRING, name, ARGDESC_STRING, or_null(idx->server));
    return tqv_error_raise(fn, TQV_AREA_INDEX, TQV_ERR_NOT_FOUND, 23776,
                           "Could not locate the TQV save time '%lu' on server '%s'.",
                           ARGDESC_STRING, ulongtostr(static_cast<unsigned long>(savetime)),
                           ARGDESC_STRING, or_null(idx->server));
}

// The common body of the index lookups; fn only decides which name the log and errors carry. token
// continues an earlier lookup and must not still be held by (*slot)->token, because that one is
// freed before the new one is stored. On success the new token moves into the block and *token
// becomes null. Once the connection has been attempted, any failure frees the whole block and the
// token and nulls both pointers.
tqv_error_t cfx_lookup_as(const char *fn, tqv_index_t idx, const char *name, qvrfx_last **token,
                          tqv_ssinfo_s **slot, int32_t query_type, int64_t low, int64_t high)
{
    tqv_error_t err = check(fn, idx);
    if (err)
        return err;
    tqv_logger_entry_msg(idx->logger, fn);
    if (!slot)
        return leave(idx, fn,
                     tqv_error_raise(fn, TQV_AREA_INDEX, TQV_ERR_MISSING_ARG, 23757,
                                     "The TQV SS info pointer is NULL."));
    tqv_ssinfo_s *s = ensure(slot);
    if (!s)
        return leave(idx, fn, tqv_error_create(fn, TQV_AREA_INDEX, TQV_ERR_NOMEM));
    err = cfx_connect(idx, 0);
    if (!err) {
        // The old batch has to go before count is overwritten, since freeing it needs the old
        // count. count then goes in as the most records wanted, 10 by default, and comes back as
        // the number received.
        free_records(s);
        s->count = static_cast<uint32_t>(idx->records_per_lookup);
        qvrfx6_query q{};
        index_init_query6(&q, const_cast<char *>(name ? name : ""), idx->name_space, low, high,
                          query_type);
        // For a query that is not a range, the match type and the single time are written into the
        // query directly; high has no part in it.
        if (query_type != QVRFX_TM_RANGE) {
            q.qtime.match = query_type;
            q.qtime.time = low;
        }
        tqv_logger_msg_level(idx->logger, 4, "%s: Performing the QX client index lookup on:", fn);
        if (name && *name)
            tqv_logger_msg_level(idx->logger, 4, "\tname: %s", name);
        if (query_type == QVRFX_TM_RANGE) {
            tqv_logger_msg_level(idx->logger, 4, "\ttime low: %lu",
                                 static_cast<unsigned long>(low));
            tqv_logger_msg_level(idx->logger, 4, "\ttime high: %lu",
                                 static_cast<unsigned long>(high));
        } else if (low != -1) {
            tqv_logger_msg_level(idx->logger, 4, "\ttime: %lu", static_cast<unsigned long>(low));
        }
        idxrec6 **records = nullptr;
        errinfo *e = index_lookup_6(idx->cfx_session, token, &q, &s->count, &records);
        if (e) {
            // count still holds the requested maximum after a failed call, while there are no
            // records, so it has to be reset before the block is freed.
            s->count = 0;
            err = with(fn, 14, e);
        } else {
            s->records = records;
            // An empty answer counts as not found, so a successful return means at least one
            // record.
            if (!s->count)
                err = tqv_error_raise(
                    fn, TQV_AREA_INDEX, TQV_ERR_NOT_FOUND, 124475,
                    "Could not find any records for the save file '%s' on server '%s'.",
                    ARGDESC_STRING, name ? name : "", ARGDESC_STRING, or_null(idx->server));
            tqv_logger_msg_level(idx->logger, 4, "%s: %d records returned.", fn,
                                 static_cast<int>(s->count));
            // The block takes ownership of the new token, also when the answer was empty; in that
            // case it is released together with the block below.
            free(s->token);
            s->token = *token;
            *token = nullptr;
        }
    }
    if (err) {
        // The block goes as a whole, including a save set or volumes that earlier queries put
        // there. The caller's pointer is nulled so that it cannot be used or freed again.
        tqv_free_ssinfo_t(*slot);
        *slot = nullptr;
        free(*token);
        *token = nullptr;
    }
    return leave(idx, fn, err);
}

// *left true when the client's index still holds an entry of the save time
// (any name, the handle's name space).
tqv_error_t entries_left(tqv_index_t idx, int64_t savetime, bool *left)
{
    *left = false;
    // Token and block are local and fresh, so the query starts from the beginning and leaves the
    // caller's results alone. The empty name with query type 1 asks for the save time alone.
    qvrfx_last *token = nullptr;
    tqv_ssinfo_s *found = nullptr;
    tqv_error_t err = cfx_lookup_as("tqv_index_remove_SSID", idx, "", &token, &found, 1, savetime,
                                    0);
    // Not found is the good answer here: the error is dropped and *left stays false. Other errors
    // are returned, and then *left says nothing about the index.
    if (!err)
        *left = found && found->count > 0;
    else if (err->code == TQV_ERR_NOT_FOUND)
        tqv_error_destroy(std::exchange(err, nullptr));
    // Both are already null after a failed query; after a successful one the block still has to be
    // released.
    tqv_free_ssinfo_t(found);
    free(token);
    return err;
}

// The server said the removal went through: it is done only when the media
// database no longer holds the save set (or, for one clone, that clone) and
// the index no entry of its save time, asked afresh.
tqv_error_t removal_confirmed(tqv_index_t idx, const qjui_t *ssid, const char *idtext,
                              int64_t savetime, int64_t cloneid)
{
    static const char fn[] = "tqv_index_remove_SSID";
    // A save set can be an ordinary one or a cover, so both fetches must come back empty before it
    // counts as gone.
    ss_t *after = fetchss_id(ssid, 1);
    if (!after)
        after = fetchcvr_id(ssid, 1);
    if (!after) {
        // An empty result can also mean that the query failed. Only if no error is recorded is it
        // taken as proof that the save set is gone.
        errinfo *last = mmdb_get_error();
        if (last && last->code)
            return with(fn, TQV_ERR_BAD_DATA, last);
    }
    // When the whole save set was to go, any record found means that it was kept. When one clone
    // was to go, the record may well remain, and only that clone's id in its list counts: with
    // clones 11 and 12 left and 10 removed, kept stays false.
    bool kept = after && !cloneid;
    for (uint32_t c = 0; after && cloneid && c < after->ss_clones.ss_clones_len; ++c)
        kept = kept || after->ss_clones.ss_clones_val[c].ssc_cloneid == cloneid;
    if (after)
        ss_rec_free(after);
    if (kept)
        return raise_rc(fn, TQV_ERR_BAD_DATA, 53000, 0,
                        "The server reported the save set '%s' removed, but the media database "
                        "still holds it.",
                        ARGDESC_STRING, idtext);
    if (cloneid)
        return nullptr;  // the other copies keep their entries
    // Removing the whole save set must also have emptied the index of its save time, or the backup
    // could still be found there.
    bool left = false;
    if (tqv_error_t err = entries_left(idx, savetime, &left))
        return err;
    if (left)
        return raise_rc(fn, TQV_ERR_BAD_DATA, 53000, 0,
                        "The server removed the save set '%s' from the media database, but the "
                        "client file index still holds its entries of save time %s: the backup "
                        "can still be restored.",
                        ARGDESC_STRING, idtext, ARGDESC_STRING,
                        ulongtostr(static_cast<unsigned long>(savetime)));
    return nullptr;
}

}  // namespace

// Returns a zeroed handle with the defaults filled in, or null if the client is missing, a needed
// server is missing, or memory runs out. It opens no connection. The logger is borrowed:
// tqv_index_destroy does not free it, so it has to outlive the handle.
tqv_index_t tqv_index_create(tqv_logger_t logger, const char *server, const char *client,
                             uint32_t name_space, int32_t server_independent)
{
    if (!client || !*client)
        return nullptr;
    if ((!server || !*server) && !server_independent)
        return nullptr;
    auto *idx = static_cast<tqv_index_t>(calloc(1, sizeof(tqv_index_s)));
    if (!idx)
        return nullptr;
    idx->client = strdup(client);
    // A server independent handle without a server gets the client name as its server, so
    // idx->server is never null after creation. The copy is taken from the argument and keeps its
    // case.
    idx->server = strdup(server && *server ? server : client);
    if (!idx->client || !idx->server) {
        free(idx->client);
        free(idx->server);
        free(idx);
        return nullptr;
    }
    // Only the client name is lowered. The cast to unsigned char is needed because tolower is
    // undefined for negative char values.
    for (char *p = idx->client; *p; ++p)
        *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    idx->cfx_retries = 4;
    idx->name_space = name_space;
    idx->records_per_lookup = 10;
    idx->mmdb_retry_seconds = 30;
    idx->server_independent = server_independent ? 1 : 0;
    idx->logger = logger;
    return idx;
}

// Sets the tries of the index connection and the seconds given to the save set and volume queries.
// A cfx_retries of zero or less still means one try, as the connection loops raise it to 1.
tqv_error_t tqv_index_set_retries(tqv_index_t idx, int32_t cfx_retries, int32_t mmdb_retry_seconds)
{
    static const char fn[] = "tqv_index_set_cfx_retries";
    tqv_error_t err = check(fn, idx);
    if (err)
        return err;
    tqv_logger_entry_msg(idx->logger, fn);
    tqv_logger_msg_level(idx->logger, 4, "Setting the CFX retries to: %d", cfx_retries);
    tqv_logger_msg_level(idx->logger, 4, "Setting the MMDB retry seconds to: %d",
                         mmdb_retry_seconds);
    idx->cfx_retries = cfx_retries;
    idx->mmdb_retry_seconds = mmdb_retry_seconds;
    return leave(idx, fn, nullptr);
}

// Replaces the handle's attribute list by a copy; a null list changes nothing. Call it before the
// first connection, because cfx_pconn and tqv_index_mmdb_connect read the list and the server name
// when they connect.
tqv_error_t tqv_index_set_si_attributes(tqv_index_t idx, const attr *attrs)
{
    static const char fn[] = "tqv_index_set_si_attributes";
    tqv_error_t err = check(fn, idx);
    if (err)
        return err;
    tqv_logger_entry_msg(idx->logger, fn);
    if (attrs) {
        // The copy is made before the old list is freed, so running out of memory leaves the
        // handle as it was.
        attr *copy = attrlist_dup(attrs);
        if (!copy)
            return leave(idx, fn, tqv_error_create(fn, TQV_AREA_INDEX, TQV_ERR_NOMEM));
        attrlist_free(idx->si_attrs);
        idx->si_attrs = copy;
        const char *hosts = attrlist_getvalue(copy, "hosts");
        // For a server independent handle, "hosts" replaces the server name given at creation. The
        // value belongs to the list, hence the separate copy for the handle.
        if (idx->server_independent && hosts && *hosts) {
            char *h = strdup(hosts);
            if (h) {
                free(idx->server);
                idx->server = h;
            }
        }
    }
    return leave(idx, fn, nullptr);
}

// Points the media database client at the handle's server, once per handle; the flag makes later
// calls return at once. tqv_index_ss_t_update clears the flag to have the setup done again. Each
// path returns null, so the callers' error tests never fire at present.
tqv_error_t tqv_index_mmdb_connect(tqv_index_t idx)
{
    static const char fn[] = "tqv_index_mmdb_connect";
    if (!idx || idx->mmdb_connect)
        return nullptr;
    tqv_logger_msg_level(idx->logger, 4, "%s: Setting the MMDB connection for server '%s'.", fn,
                         idx->server);
    mmdb_server(idx->server);
    mmdb_control(1);
    // The name space and the attributes have to be passed on as well, since a server independent
    // session does not get them from the server name alone.
    if (idx->server_independent) {
        get_qvr_t_varp()->client_namespace = idx->name_space;
        mmdb_set_server_independent(1, idx->si_attrs);
    }
    idx->mmdb_connect = 1;
    return nullptr;
}

tqv_error_t tqv_index_cfx_lookup(tqv_index_t idx, const char *name, qvrfx_last **token,
                                 tqv_ssinfo_s **ssinfo_ptr, int32_t query_type, int64_t time_low,
                                 int64_t time_high)
{
    // Stands in for a token the caller does not want to pass. The continuation token is not lost,
    // as it ends up in the result block.
    qvrfx_last *none = nullptr;
    return cfx_lookup_as("tqv_index_cfx_lookup", idx, name, token ? token : &none, ssinfo_ptr,
                         query_type, time_low, time_high);
}

// Works exactly like tqv_index_cfx_lookup except for the name it logs; what makes it a range query
// is the query_type the caller passes.
tqv_error_t tqv_index_cfx_range_lookup(tqv_index_t idx, const char *name, qvrfx_last **token,
                                       tqv_ssinfo_s **ssinfo_ptr, int32_t query_type,
                                       int64_t time_low, int64_t time_high)
{
    qvrfx_last *none = nullptr;
    return cfx_lookup_as("tqv_index_cfx_lookup6", idx, name, token ? token : &none, ssinfo_ptr,
                         query_type, time_low, time_high);
}

// Fetches the save set of one save time into (*ssinfo_ptr)->ss, falling back to a cover save set.
// On failure the block is left to the caller, with any earlier ss still in it, and not freed as in
// the index lookup.
tqv_error_t tqv_index_ss_t_lookup(tqv_index_t idx, int64_t savetime, tqv_ssinfo_s **ssinfo_ptr)
{
    static const char fn[] = "tqv_index_ss_t_lookup";
    tqv_error_t err = check(fn, idx);
    if (err)
        return err;
    tqv_logger_entry_msg(idx->logger, fn);
    tqv_logger_msg_level(idx->logger, 4, "%s: Making the QX MMDB connections.", fn);
    if (!ssinfo_ptr)
        return leave(idx, fn,
                     tqv_error_raise(fn, TQV_AREA_INDEX, TQV_ERR_MISSING_ARG, 23762,
                                     "The output parameter 'ssinfo' is NULL."));
    tqv_ssinfo_s *s = ensure(ssinfo_ptr);
    if (!s)
        return leave(idx, fn, tqv_error_create(fn, TQV_AREA_INDEX, TQV_ERR_NOMEM));
    if ((err = tqv_index_mmdb_connect(idx)))
        return leave(idx, fn, err);
    resdb *db = nullptr;
    char *canonical = nullptr;
    const char *name = idx->client;
    if (idx->server_independent) {
        tqv_logger_msg_level(idx->logger, 5, "Performing the MMDB query using the client name %s.",
                             name);
    } else {
        // The media database may know the client under its canonical name, so the server's
        // resource database is asked for it. If that database cannot be opened the error is logged
        // and the query goes ahead with the handle's name.
        errinfo *e = qvr_resdb_net(idx->server, &db);
        if (db) {
            // clientname resolves through the database set here, which is why it must be set
            // before the call and taken back before db is closed.
            set_clientname_db(db);
            canonical = clientname(idx->client);
            // name may now point into canonical, so canonical has to live until the last query
            // below is done.
            if (canonical)
                name = canonical;
            tqv_logger_msg(idx->logger, "Performing the MMDB query using the client name %s.",
                           name);
        } else {
            tqv_logger_errinfo_msg(idx->logger, e);
            tqv_logger_msg(
                idx->logger,
                "The canonical client name could not be determined.  Using %s as the client name for the MMDB query.",
                name);
        }
    }
    tqv_logger_msg_level(idx->logger, 4, "%s: Fetching the SS with time '%lu'.", fn,
                         static_cast<unsigned long>(savetime));
    ss_t *ss = nullptr;
    errinfo *e = get_ss_bytime(name, savetime, &ss, 1,
                               static_cast<uint32_t>(idx->mmdb_retry_seconds));
    if (e) {
        // Not found must stay distinct from a failed query: tqv_index_lookup runs its cross-check
        // on the former only.
        err = with(fn, mmdb_is_not_found(e) ? TQV_ERR_NOT_FOUND : TQV_ERR_INVALID, e);
    } else if (ss && ss->ss_time == savetime) {
        // A save set from an earlier query is released before its pointer is replaced.
        if (s->ss)
            ss_rec_free(s->ss);
        s->ss = ss;
    } else {
        if (ss)
            ss_rec_free(ss);
        tqv_logger_msg_level(idx->logger, 1, "Searching for a cover save set.");
        ss_t *cover = fetchcvr_given_cvrtime(idx->server, name, savetime, 1);
        if (cover) {
            if (s->ss)
                ss_rec_free(s->ss);
            s->ss = cover;
        } else {
            err = tqv_error_raise(fn, TQV_AREA_INDEX, TQV_ERR_NOT_FOUND, 38672,
                                  "The cover save set for time %lu could not be found.",
                                  ARGDESC_STRING, ulongtostr(static_cast<unsigned long>(savetime)));
        }
    }
    if (db) {
        // The resource database is detached from the name lookup first, so that no later
        // clientname call works on a closed one.
        set_clientname_db(nullptr);
        if (db->ops && db->ops->close)
            err_free(db->ops->close(db));
    }
    free(canonical);
    return leave(idx, fn, err);
}

// Fetches the client's save sets that fit the query attributes, and the name if one is given, into
// ss_list. An earlier list is replaced only on success.
tqv_error_t tqv_index_ss_t_range_lookup_ssname(tqv_index_t idx, const attr *query_attrs,
                                               tqv_ssinfo_s **ssinfo_ptr, const char *ss_name)
{
    static const char fn[] = "tqv_index_ss_t_range_lookup_ssname";
    tqv_error_t err = check(fn, idx);
    if (err)
        return err;
    tqv_logger_entry_msg(idx->logger, fn);
    if (!ssinfo_ptr)
        return leave(idx, fn,
                     tqv_error_raise(fn, TQV_AREA_INDEX, TQV_ERR_MISSING_ARG, 108009,
                                     "The output parameter, ssinfo, is missing."));
    tqv_ssinfo_s *s = ensure(ssinfo_ptr);
    if (!s)
        return leave(idx, fn, tqv_error_create(fn, TQV_AREA_INDEX, TQV_ERR_NOMEM));
    if ((err = tqv_index_mmdb_connect(idx)))
        return leave(idx, fn, err);
    ssr_rslt *r = old_fetchss_range(idx->client, ss_name, nullptr, nullptr, 0, query_attrs,
                                    &Zero_qjui, 1);
    if (!r) {
        err = raise_rc(
            fn, TQV_ERR_BAD_DATA, 0, 108010,
            "Unable to complete the media database range lookup and determine an error status.");
    } else if (r->status != 2 && r->status != 32) {
        err = raise_rc(
            fn, TQV_ERR_BAD_DATA, 0, 108011,
            "Unable to complete the media database range lookup. The error status is '%d'.",
            ARGDESC_INT, inttostr(static_cast<int>(r->status)));
    } else if (!r->list) {
        err = raise_rc(
            fn, TQV_ERR_ALREADY_SET, 82000, 108012,
            "The media database range lookup could not find any save sets in the specified range.");
    } else {
        ss_lst_free_all(s->ss_list);
        s->ss_list = r->list;
        // The list now belongs to the block. Without this the release of the reply below would
        // free it as well.
        r->list = nullptr;
    }
    if (r) {
        // The XDR routine frees what the reply points to, and free then releases the reply itself.
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssr_rslt), r);
        free(r);
    }
    return leave(idx, fn, err);
}

// The same query without a save set name. The inner call does the checking, the work and its own
// logging; this one adds an exit line and has to allow for a null handle there.
tqv_error_t tqv_index_ss_t_range_lookup(tqv_index_t idx, const attr *query_attrs,
                                        tqv_ssinfo_s **ssinfo_ptr)
{
    static const char fn[] = "tqv_index_ss_t_range_lookup";
    tqv_error_t err = tqv_index_ss_t_range_lookup_ssname(idx, query_attrs, ssinfo_ptr, nullptr);
    tqv_logger_exit_msg(idx ? idx->logger : nullptr, fn, err);
    return err;
}

// Writes a new expiry and browse time, given as absolute times, into the caller's record and then
// into the media database. Zero leaves that time as it is, and a null record counts as success.
// The record is changed in place, so it keeps the new values even if the update fails.
tqv_error_t tqv_index_ss_t_update(tqv_index_t idx, ss_t *ss, int64_t expiry, int64_t browse)
{
    static const char fn[] = "tqv_index_ss_t_update";
    tqv_error_t err = check(fn, idx);
    if (err)
        return err;
    tqv_logger_entry_msg(idx->logger, fn);
    if (!ss)
        return leave(idx, fn, nullptr);
    const int32_t tries = TQV_INDEX_STALE_TRIES;
    for (int32_t n = 1; n <= tries; ++n) {
        tqv_logger_msg(idx->logger, "%s: MMDB record update (%d).", fn, n);
        // Needed in every round, because a stale failure clears the connected flag.
        if ((err = tqv_index_mmdb_connect(idx)))
            break;
        // The record's offsets count from its base time, which the media
        // database and every reader use; a re-based record's base is not
        // its save time.
        if (expiry)
            ss->ss_retent = sstime_absolute_to_offset(expiry, ss->ss_basetime);
        if (browse)
            ss->ss_browse = sstime_absolute_to_offset(browse, ss->ss_basetime);
        errinfo *e = update_ss(ss);
        if (!e)
            break;
        // Number 116 means that the record was stale and the update can be tried again; any other
        // failure ends the loop.
        if (number_of(e) != 116) {
            err = with(fn, TQV_ERR_STALE, e);
            break;
        }
        tqv_logger_msg_level(idx->logger, 1, "%s: Error when updating stale MMDB record:", fn);
        tqv_logger_errinfo_msg_level(idx->logger, 1, e);
        // The next try runs on a fresh connection to the same server.
        mmdb_deactivate();
        // Without this reset tqv_index_mmdb_connect would return at once and the next try would
        // lack its setup.
        idx->mmdb_connect = 0;
        // Only the last stale failure becomes the result; the earlier ones are just logged.
        if (n == tries)
            err = with(fn, TQV_ERR_STALE, e);
    }
    return leave(idx, fn, err);
}

// Fetches the volumes that hold the fragments of the block's save set, so tqv_index_ss_t_lookup
// has to have filled ss first. Volumes are appended to the list already in the block, and the
// first failure stops the walk.
tqv_error_t tqv_index_vol_t_lookup(tqv_index_t idx, tqv_ssinfo_s **ssinfo_ptr)
{
    static const char fn[] = "tqv_index_vol_t_lookup";
    tqv_error_t err = check(fn, idx);
    if (err)
        return err;
    tqv_logger_entry_msg(idx->logger, fn);
    tqv_logger_msg_level(idx->logger, 4, "%s: Making the QX MMDB connections.", fn);
    if (!ssinfo_ptr)
        return leave(idx, fn,
                     tqv_error_raise(fn, TQV_AREA_INDEX, TQV_ERR_MISSING_ARG, 23764,
                                     "The output parameter 'ssinfopp' is NULL."));
    if (!*ssinfo_ptr || !(*ssinfo_ptr)->ss)
        return leave(idx, fn,
                     tqv_error_raise(fn, TQV_AREA_INDEX, TQV_ERR_MISSING_ARG, 23765,
                                     "A volume query cannot be completed before an ss_t query."));
    tqv_ssinfo_s *s = *ssinfo_ptr;
    if ((err = tqv_index_mmdb_connect(idx)))
        return leave(idx, fn, err);
    tqv_logger_msg_level(idx->logger, 4, "%s: Getting the volume information.", fn);
    // tail is the address of the last next pointer, or of the list head while the list is empty,
    // so appending needs no special case.
    vol_lst **tail = &s->volumes;
    while (*tail)
        tail = &(*tail)->next;
    const ss_t *ss = s->ss;
    for (uint32_t c = 0; c < ss->ss_clones.ss_clones_len && !err; ++c) {
        const ssclone_t &clone = ss->ss_clones.ss_clones_val[c];
        for (uint32_t f = 0; f < clone.ssc_frag.ssc_frag_len && !err; ++f) {
            const ssfrag_t &frag = clone.ssc_frag.ssc_frag_val[f];
            // Skips a fragment on the same volume as the one before it in the same clone. Only
            // neighbours are compared: fragments on A, A, B, A give the nodes A, B, A, and another
            // clone on A adds one more.
            if (f && !qjui_cmp(&frag.sf_volid, &clone.ssc_frag.ssc_frag_val[f - 1].sf_volid))
                continue;
            tqv_logger_msg_level(idx->logger, 4, "%s: Fetching...", fn);
            auto *node = static_cast<vol_lst *>(calloc(1, sizeof(vol_lst)));
            if (!node) {
                err = tqv_error_create(fn, TQV_AREA_INDEX, TQV_ERR_NOMEM);
                break;
            }
            *tail = node;
            // The node is linked before its volume is fetched, so if the fetch fails it is still
            // released with the block.
            tail = &node->next;
            errinfo *e = mdb_get_volume(&frag.sf_volid, &node->vol, 0, idx->mmdb_retry_seconds);
            if (e) {
                // A shallow copy whose text is replaced, so the library's own error stays
                // unaltered.
                errinfo copy = *e;
                char *text = e->text ? strdup(e->text) : nullptr;
                if (text) {
                    static const char op[] = "Operate Devices and Jukeboxes";
                    // Rewrites a refusal to name the privilege wanted here: "needs the 'Operate
                    // Devices and Jukeboxes' privilege" becomes "needs the 'Monitor Corvane'
                    // privilege". Whatever followed the old name is dropped.
                    if (char *at = strstr(text, op)) {
                        const size_t room = strlen(text);
                        char *out = static_cast<char *>(malloc(room + 1));
                        if (out) {
                            // The new ending has 26 characters and replaces at least the 29 of the
                            // old name, so it fits in a buffer of the old length.
                            int n = snprintf(out, room + 1, "%.*s%s' privilege",
                                             static_cast<int>(at - text), text, "Monitor Corvane");
                            if (n >= 0 && static_cast<size_t>(n) <= room) {
                                free(text);
                                text = out;
                            } else {
                                free(out);
                            }
                        }
                    }
                }
                copy.text = text;
                err = with(fn, mmdb_is_not_found(e) ? TQV_ERR_NOT_FOUND : TQV_ERR_INVALID, &copy);
                free(text);
            }
        }
    }
    return leave(idx, fn, err);
}

// Runs the queries chosen by flags in a fixed order, index, save set, volumes, each one only if
// those before it succeeded. A savetime of -1 means any time. After the argument checks, any
// failure frees the block, even one the caller passed in filled, and sets the caller's pointer to
// null.
tqv_error_t tqv_index_lookup(tqv_index_t idx, const char *name, int64_t savetime,
                             int64_t preferred_time, uint32_t flags, tqv_ssinfo_s **ssinfo_out)
{
    static const char fn[] = "tqv_index_lookup";
    tqv_error_t err = check(fn, idx);
    if (err)
        return err;
    tqv_logger_entry_msg(idx->logger, fn);
    if (!ssinfo_out)
        return leave(idx, fn,
                     tqv_error_raise(fn, TQV_AREA_INDEX, TQV_ERR_MISSING_ARG, 23757,
                                     "The TQV SS info pointer is NULL."));
    if (flags & TQV_INDEX_CFX) {
        for (;;) {
            // The token is taken out of the block before the call, since the lookup frees the
            // block's token and would otherwise free the one it is continuing from.
            qvrfx_last *token = *ssinfo_out ? (*ssinfo_out)->token : nullptr;
            if (*ssinfo_out)
                (*ssinfo_out)->token = nullptr;
            // Without a save time query type 0 is used with time 0; with one, type 1 and that
            // time.
            err = tqv_index_cfx_lookup(idx, name, &token, ssinfo_out, savetime == -1 ? 0 : 1,
                                       savetime == -1 ? 0 : savetime, 0);
            if (err)
                break;
            err = evaluate(idx, name, savetime, preferred_time, *ssinfo_out);
            // No record of this batch fitted but the server has more, so the miss is only logged
            // and the next batch is fetched. Without a token left, the error stands. An empty
            // batch ends the loop above, because the lookup itself reports it.
            if (err && err->code == TQV_ERR_NOT_FOUND && (*ssinfo_out)->token) {
                char *t = tqv_error_get_ascii_text(err);
                tqv_logger_msg_level(idx->logger, 4, "%s: %s", fn, t ? t : "");
                free(t);
                tqv_error_destroy(err);
                err = nullptr;
                continue;
            }
            break;
        }
    }
    if (!err && (flags & TQV_INDEX_SS)) {
        // The entry's own save set: with "any time" only the entry knows it.
        const tqv_ssinfo_s *s = *ssinfo_out;
        // match is set whenever the index query was asked for and succeeded, so savetime is used
        // only when the save set is queried alone.
        const int64_t when = (flags & TQV_INDEX_CFX) && s && s->match ? s->match->sr_savetime
                                                                      : savetime;
        err = tqv_index_ss_t_lookup(idx, when, ssinfo_out);
    }
    if (!err && (flags & TQV_INDEX_VOLS))
        err = tqv_index_vol_t_lookup(idx, ssinfo_out);
    // The cross-check judges answers: a media database that failed to answer
    // keeps its own error, never the cross-check's "not found".
    if ((flags & TQV_INDEX_CFX) && (flags & TQV_INDEX_SS) && *ssinfo_out &&
        (!err || err->code == TQV_ERR_NOT_FOUND)) {
        tqv_ssinfo_s *s = *ssinfo_out;
        tqv_error_t cross = nullptr;
        const char *file = s->match && s->match->sr_filename ? s->match->sr_filename
                                                             : (name ? name : "");
        const unsigned long when = static_cast<unsigned long>(s->match ? s->match->sr_savetime
                                                                       : savetime);
        // An index miss skips the save set query above, so a save set without a match can only
        // come from a block that the caller passed in already filled.
        if (!s->match && s->ss)
            cross = tqv_error_raise(
                fn, TQV_AREA_INDEX, TQV_ERR_CROSSCHECK, 23758,
                "The CFX lookup failed the cross check: CFX file name(%s) save_time(%lu)",
                ARGDESC_STRING, file, ARGDESC_STRING, ulongtostr(when));
        else if (s->match && !s->ss)
            cross = tqv_error_raise(
                fn, TQV_AREA_INDEX, TQV_ERR_NOT_FOUND, 23759,
                "The MMDB lookup failed the cross check. The MMDB may be missing the entry or QVR_CLIENT may be set to an alias that is failing. Please ensure the QVR_CLIENT name matches the name used in the QVR_CLIENT resource: CFX file name(%s) save_time(%lu)",
                ARGDESC_STRING, file, ARGDESC_STRING, ulongtostr(when));
        if (cross) {
            // The first error is logged before the cross-check's message takes its place, or its
            // reason would be lost.
            if (err) {
                char *t = tqv_error_get_ascii_text(err);
                tqv_logger_msg(idx->logger, "The index_lookup() failed with the error:\n\t%s",
                               t ? t : "");
                free(t);
                tqv_error_destroy(err);
            }
            err = cross;
        }
    }
    if (err) {
        tqv_free_ssinfo_t(*ssinfo_out);
        *ssinfo_out = nullptr;
    }
    return leave(idx, fn, err);
}

// Writes one record to the client's index. The record is only passed on and stays with the caller.
tqv_error_t tqv_index_store(tqv_index_t idx, idxrec6 *record)
{
    static const char fn[] = "tqv_index_store";
    tqv_error_t err = check(fn, idx);
    if (err)
        return err;
    tqv_logger_entry_msg(idx->logger, fn);
    if (!record)
        return leave(idx, fn,
                     tqv_error_raise(fn, TQV_AREA_INDEX, TQV_ERR_MISSING_ARG, 102112,
                                     "No record provided for storage."));
    if (!(err = cfx_connect(idx, 1))) {
        errinfo *e = index_store(idx->cfx_session, record, 0);
        if (e)
            err = with(fn, TQV_ERR_STALE, e);
    }
    return leave(idx, fn, err);
}

// Deletes the index entries of one save time. It works on the index alone and leaves the media
// database untouched; other sessions are refused and have to go through tqv_index_remove_SSID.
tqv_error_t tqv_index_remove_time(tqv_index_t idx, int64_t savetime)
{
    static const char fn[] = "tqv_index_remove_time";
    tqv_error_t err = check(fn, idx);
    if (err)
        return err;
    tqv_logger_entry_msg(idx->logger, fn);
    if (!idx->server_independent)
        return leave(
            idx, fn,
            tqv_error_raise(
                fn, TQV_AREA_INDEX, TQV_ERR_MISSING_ARG, 102113,
                "The TQV index time removal operation can only be performed by server independent sessions."));
    if (!(err = cfx_connect(idx, 2))) {
        int64_t t = savetime;
        // The call takes a list of times, here one with a single entry that points to the local
        // copy.
        qvrfx_times times{1, &t};
        errinfo *e = index_delete_ss(idx->cfx_session, &times, 1);
        if (e)
            err = with(fn, TQV_ERR_BAD_DATA, e);
    }
    return leave(idx, fn, err);
}

// Asks the index whether entries of the save time remain. *left is also false when an error is
// returned, so the error has to be tested first.
tqv_error_t tqv_index_time_has_entries(tqv_index_t idx, int64_t savetime, bool *left)
{
    static const char fn[] = "tqv_index_time_has_entries";
    if (!left)
        return tqv_error_raise(fn, TQV_AREA_INDEX, TQV_ERR_MISSING_ARG, 0, "No result slot.");
    *left = false;
    if (tqv_error_t err = check(fn, idx))
        return err;
    return entries_left(idx, savetime, left);
}

// Removes a save set, or just its first clone, through the server and then checks that it is
// really gone. The order is fetch, retention check, choice of scope, removal with retries,
// confirmation. Success is returned only after removal_confirmed agrees.
tqv_error_t tqv_index_remove_SSID(tqv_index_t idx, const qjui_t *ssid)
{
    static const char fn[] = "tqv_index_remove_SSID";
    tqv_error_t err = check(fn, idx);
    if (err)
        return err;
    tqv_logger_entry_msg(idx->logger, fn);
    char idtext[128] = "";
    if (ssid)
        qjui_to_string(ssid, idtext, 2);
    // An ordinary save set is tried first, then a cover. A null ssid fetches nothing and ends in
    // the error branch below.
    ss_t *ss = ssid ? fetchss_id(ssid, 1) : nullptr;
    if (!ss && ssid)
        ss = fetchcvr_id(ssid, 1);
    if (!ss) {
        // A recorded query error is passed on, so that a failed query is not reported as a save
        // set that does not exist.
        errinfo *last = mmdb_get_error();
        if (last && last->code)
            return leave(idx, fn, with(fn, TQV_ERR_BAD_DATA, last));
        return leave(idx, fn,
                     raise_rc(fn, TQV_ERR_BAD_DATA, 53000, 173334,
                              "The save set '%s' does not exist.", ARGDESC_STRING, idtext));
    }
    // Checked before anything is sent, so a locked save set is refused without a removal request.
    if (zv_rltype_ss_valid(ss)) {
        ss_rec_free(ss);
        return leave(
            idx, fn,
            raise_rc(
                fn, TQV_ERR_BAD_DATA, 53000, 173335,
                "One or more clones of the save set '%s' have Stovane Retention lock set, cannot delete the save set.",
                ARGDESC_STRING, idtext));
    }
    const char *scope = attrlist_getvalue(idx->si_attrs, "DB2_PRUNE_SCOPE");
    int64_t cloneid = 0;
    // A cloneid of 0 stands for the whole save set. With scope "original_copy" and 3 clones, the
    // id of the first one in the list is sent and the other two stay; with a single clone the id
    // stays 0 and the whole save set goes.
    if (scope && !strcasecmp(scope, "original_copy") && ss->ss_clones.ss_clones_len > 1)
        cloneid = ss->ss_clones.ss_clones_val[0].ssc_cloneid;
    tqv_logger_msg_level(idx->logger, 5, "%s, Prune scope %s ", fn, scope ? scope : "");
    tqv_logger_msg_level(idx->logger, 5, "%s, Remove cloneID %s ", fn,
                         longtostr(static_cast<long>(cloneid)));
    tqv_logger_msg_level(idx->logger, 5, "%s, Declared Scope %d ", fn, cloneid ? 1 : 0);
    errinfo *e = nullptr;
    const int32_t tries = TQV_INDEX_REMOVE_TRIES;
    for (int32_t n = 0; n < tries; ++n) {
        msg_free(e);  // the previous try's
        e = do_mm_rap_op(idx->server, cloneid, 0, nullptr, ssid);
        // Only codes from 30000 to 39999 that end in 005, such as 39005, are tried again. Success
        // and all other errors leave the loop, with e holding the last result.
        if (!(e && e->code >= 30000 && e->code <= 39999 && number_of(e) == 5))
            break;
        tqv_logger_errinfo_msg(idx->logger, e);
        if (n + 1 < tries)
            pause_ms(TQV_INDEX_PAUSE_MS);
    }
    // The scope holds for one removal only; left in the list it would also narrow the next one.
    // scope points into this list, so it must not be read after this line.
    attr_delete(&idx->si_attrs, "DB2_PRUNE_SCOPE");
    if (e)
        err = with(fn, TQV_ERR_BAD_DATA, e);
    else
        err = removal_confirmed(idx, ssid, idtext, ss->ss_time, cloneid);
    ss_rec_free(ss);
    return leave(idx, fn, err);
}

// Writes the handle's state to the given logger, which need not be the handle's own; without a
// logger it does nothing. A null handle is shown as NULL. The tab pushed here has to be popped on
// both branches, or later dumps would stay indented.
void tqv_index_dump(tqv_index_t idx, tqv_logger_t logger, const char *prefix)
{
    if (!logger)
        return;
    tqv_logger_dump_msg(logger, prefix, "<tqv_index_t> (0x%p)", static_cast<void *>(idx));
    tqv_logger_dump_push_tab(logger);
    if (!idx) {
        tqv_logger_dump_msg(logger, prefix, "NULL");
    } else {
        tqv_logger_dump_msg(logger, prefix, "server: %s", or_null(idx->server));
        tqv_logger_dump_msg(logger, prefix, "client: %s\n", or_null(idx->client));
        tqv_logger_dump_msg(logger, prefix, "cfx_session: 0x%p",
                            static_cast<void *>(idx->cfx_session));
        tqv_logger_dump_msg(logger, prefix, "cfx_CLIENT: 0x%p",
                            static_cast<void *>(idx->cfx_CLIENT));
        tqv_logger_dump_msg(logger, prefix, "cfx_retries: %d", idx->cfx_retries);
        tqv_logger_dump_msg(logger, prefix, "name_space: %lu",
                            static_cast<unsigned long>(idx->name_space));
        tqv_logger_dump_msg(logger, prefix, "mmdb_connect: %d", idx->mmdb_connect);
        tqv_logger_dump_msg(logger, prefix, "mmdb_retry_seconds: %d", idx->mmdb_retry_seconds);
        tqv_logger_dump_msg(logger, prefix, "logger: 0x%p", static_cast<void *>(idx->logger));
    }
    tqv_logger_dump_pop_tab(logger);
    tqv_logger_dump_msg(logger, prefix, "</tqv_index_t>");
}

// Ends the session, then drops the connection and the media database setup, and frees the handle.
// The session has to end first, as it runs over the connection. Result blocks from lookups are not
// tracked by the handle and are freed separately with tqv_free_ssinfo_t.
void tqv_index_destroy(tqv_index_t idx)
{
    if (!idx)
        return;
    free(idx->server);
    free(idx->client);
    // Decides below who frees the connection of a server independent handle.
    const bool had_session = idx->cfx_session != nullptr;
    if (idx->cfx_session) {
        tqv_logger_msg_level(idx->logger, 5, "Calling index_end().");
        errinfo *e = index_end(idx->cfx_session, 1);
        // A failure to end the session is only logged, as the handle is going away in any case.
        if (e)
            tqv_logger_errinfo_msg(idx->logger, e);
    }
    if (!idx->server_independent) {
        if (idx->cfx_CLIENT)
            clnt_destroy_with_auth(&idx->cfx_CLIENT);
        mmdb_deactivate();
    } else if (had_session) {
        // An appliance session owns its connection: ending it freed that too.
        idx->cfx_CLIENT = nullptr;
    } else if (idx->cfx_CLIENT) {
        // No session was started on this connection, so nothing else has released it.
        clnt_destroy_with_auth(&idx->cfx_CLIENT);
    }
    attrlist_free(idx->si_attrs);
    std::memset(idx, 0, sizeof *idx);
    free(idx);
}

// Frees a result block with everything it owns: records, save set, volumes, save set list and
// token. The block itself is freed too, so it must come from the heap and not be part of another
// structure. Null is allowed.
void tqv_free_ssinfo_t(tqv_ssinfo_s *s)
{
    if (!s)
        return;
    // The records go whether or not one was chosen.
    free_records(s);
    if (s->ss)
        ss_rec_free(s->ss);
    vol_lst_free_all(s->volumes);
    ss_lst_free_all(s->ss_list);
    free(s->token);
    std::memset(s, 0, sizeof *s);
    free(s);
}

// Frees a linked list of results, each with its text and the contents of its embedded block.
void tqv_free_index_result_list(tqv_index_result_s *list)
{
    while (list) {
        // Read before the node is freed, as the loop goes on from it.
        tqv_index_result_s *next = list->next;
        // The block is embedded in the list node, but tqv_free_ssinfo_t frees the pointer it is
        // given. The contents are therefore moved to a heap block of their own, which that call
        // can release without touching the node.
        tqv_ssinfo_s *s = static_cast<tqv_ssinfo_s *>(malloc(sizeof(tqv_ssinfo_s)));
        if (s) {
            *s = list->ssinfo;
            tqv_free_ssinfo_t(s);
        }
        free(list->text);
        free(list);
        list = next;
    }
}
