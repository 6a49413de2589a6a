// The service side of RAP around a request: who the caller is, whether the
// caller may run an operation (the "administrator" lists of resources and of
// the resources that describe types), the visibility filter of id lists, the
// caller's printable names, one session record per service transport, a
// service loop that runs for a random time, the statistics value lists, and
// the localised names of common choice values.
//
// These run in the thread serving a request and read the RAP process block
// (rap_varp.h): the recorded service request, the server key, the access
// switch and the service hooks, all set before serving starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "qvr/lib/rap/rap_clnt.h"  // the procedure numbers the authorisation tells apart
#include "qvr/lib/rap/rap_handler.h"
#include "qvr/lib/rap/resource.h"

struct attr;
struct errinfo;
struct qjmoauth_parms;
struct sockaddr_storage;
struct svc_req;
struct SVCXPRT;
struct val;

// Real types of two service hooks (rap_service_hooks of rap_varp.h).
// access_check: absent allows; an error with code 0 defers to the list rules;
// any other error refuses (the hook hands over a ring record).
typedef errinfo *(*rap_access_check_hook)(const char *list_name, qjmoauth_parms *parms,
                                          svc_req *req, resource *stored, resource *created);
// visibility_filter: 0 hides the id from the caller.
typedef int (*rap_visibility_hook)(svc_req *req, qjmoauth_parms *parms, resid *id);

// The caller of the recorded service request, read with the server key; the
// caller frees it (free_qjmoauth_parms). Absent without a recorded request or
// when the credential gives no identity.
qjmoauth_parms *rap_get_qjmoauth_parms();

// Absent when the operation is allowed, else a ring error (err_free). Without
// a request everything is allowed (in-process callers). A missing or empty
// list refuses every caller of a request. When *parms_out is given it
// receives the caller's parameters (the caller frees them), else they are
// freed. The access switch (set_rap_access_check) nonzero makes a retrieve
// need the stored resource's "RAP read access" or "administrator" list.
errinfo *rap_authorize(svc_req *req, resource *stored, resource *created, int proc,
                       qjmoauth_parms **parms_out, attr **precheck_out);
// Absent when the caller is on `list`; message 84891 otherwise, also for a
// missing or empty list. `flag` makes plain entries name users.
errinfo *check_acl_access(const qjmoauth_parms *parms, const val *list, const char *list_name,
                          int flag);
// Unlinks and frees the ids the visibility hook hides; the rest keep their
// order. Nothing changes without a request, the hook or a readable caller.
void prune_residlist(svc_req *req, residlist **ids);

// "user@host" (short) and "user/host@domain" (full) into buf, cut to size;
// missing parts are the localised "<unknown user>" / "<unknown host>".
// Return buf (absent without one).
char *get_lp_short_username(const qjmoauth_parms *parms, char *buf, size_t size);
char *get_lp_full_username(const qjmoauth_parms *parms, char *buf, size_t size);

// The session record of a transport, held in its state slot (xp_state).
struct rap_session {
    SVCXPRT *xprt;
    time_t created;
    void (*chained_destroy)(SVCXPRT *xprt);  // the destroy callback found before ours
};
// Made on first request; it goes with the transport (the destroy callback
// frees it and then runs any callback it displaced). Never absent for a
// transport; absent for none. Only the thread serving the transport uses it.
rap_session *rap_get_session(SVCXPRT *xprt);
// Clears the transport's slot and callback (when they are still this
// record's) and frees the record; absent is ignored.
void rap_session_destroy(rap_session *session);

// Serves the calling thread's transports for lo + random % (hi - lo)
// seconds (exactly lo when hi <= lo), measured on a monotonic clock. 0 when the time is over or nothing
// became ready in time, -1 when poll fails other than by an interruption.
int rap_svcrun(int lo, int hi);

// New value lists (vallist_free): "elapsed = N", then "name = value" for
// entries 0..last whose name is not empty, or for the 16 fields of a server
// record in order.
val *svc_stats(const char *const *names, const uint64_t *values, int last, unsigned long elapsed);
val *svc_server_stats(const char *const *names, const rap_server_stats_record *record,
                      unsigned long elapsed);

// The localised text of a listed choice value (first character exact, the
// rest case-blind), else `text` itself. A localised text lives in the
// calling thread's render ring until it comes round again.
const char *lookup_i18n_rname_val_attr(const char *text);
