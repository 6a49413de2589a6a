// System port-range settings: start-up loading of the port ranges and the
// network settings that go with them, and reading the port-range resource of
// a system through its execution service.
#include "qvr/lib/qvr_auth/qvrports.h"
#include "qvr/lib/sessstate/sessstate.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "liblocal/core/qjinstall.h"
#include "liblocal/net/qjnamecache.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/proc/qjthread.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_auth_methods.h"
#include "qvr/lib/rap/rap_clnt.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/auth_methods.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/portrange.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/clnt/rpc_varp.h"

namespace {

// Sets up the process's port ranges, excluded ports, agent settings and authentication methods at
// start-up, and reads or changes the same port-range resource on a given system. A client handle
// decides the source throughout: with one, queries go over RPC to the host's service; without one,
// to the local resource database. qvrports_init drives the start-up path: it connects through
// qvrports_system, loads the settings, then the ranges, and also writes the service and connection
// ranges to the environment. When that loading fails, ranges inherited through the environment can
// stand in. The get and set functions need a connected client and return an error record, or null
// on success.
constexpr const char *Svc_attr = "service ports";
constexpr const char *Conn_attr = "connection ports";
constexpr const char *Admin_attr = "administrator";
constexpr const char *Excluded_attr = "excluded service ports";

// The environment text stops growing after the value that brings it here,
// and never exceeds the buffer the readers use.
constexpr size_t Env_stop_len = 6145;
constexpr size_t Env_max_len = 12288 - 1;

// Shared by the read and update paths, so a system without the resource and, on a read, one
// without the attribute or its values give the same error.
errinfo *no_ranges()
{
    return msg_create(4200, 31001, "System does not support restricted port ranges.");
}

// Lets the early returns below drop their query lists without a free call on each path.
struct attr_deleter {
    void operator()(attr *a) const { attrlist_free(a); }
};
using attr_ptr = std::unique_ptr<attr, attr_deleter>;

// The resources of `type` with the wanted attributes, from the host when a
// client is given, else from the local database.
errinfo *query_resources(CLIENT *clnt, const char *type, attr *wanted, reslist **out)
{
    *out = nullptr;
    attr_ptr query(attrlist_build("type", type, nullptr, nullptr));
    // The local database answers in one call; a host needs two, first the identifiers that match
    // the type, then the wanted attributes of those resources.
    if (!clnt)
        return resdb_query(get_qvr_p_varp()->localdb, query.get(), wanted, 1, out);
    residlist *ids = nullptr;
    int32_t stamp = 0;
    errinfo *err = rap_getids(query.get(), 1, &ids, &stamp, clnt);
    if (!err)
        err = rap_retrieve(ids, wanted, out, clnt);
    // The identifiers are needed only for the retrieve, so they go whether or not it succeeded.
    residlist_free(ids);
    // A list left behind by a failed call is dropped here, so on an error from the host *out is
    // null and callers may pass it to reslist_free without a check of their own.
    if (err) {
        reslist_free(*out);
        *out = nullptr;
    }
    return err;
}

// A copy of the values of one attribute of the port-range resource.
errinfo *get_port_attr(CLIENT *clnt, const char *name, val **out)
{
    *out = nullptr;
    attr_ptr wanted(attr_new(name, nullptr));
    reslist *res = nullptr;
    errinfo *err = query_resources(clnt, QVRPORTS_RESTYPE, wanted.get(), &res);
    if (err)
        return err;
    // Three cases end as "not supported": no resource came back, it lacks the attribute, or the
    // attribute has no values. A successful call therefore had at least one value to copy.
    const attr *a = res ? attrlist_find(res->res.attrs, name) : nullptr;
    if (!a || !a->values)
        err = no_ranges();
    else
        *out = vallist_dup(a->values);
    // The values found above belong to this list, which is why the caller gets a duplicate that it
    // must free with vallist_free.
    reslist_free(res);
    return err;
}

errinfo *port_id_too_long()
{
    return msg_create(101200, 54000, "Port ID cannot exceed %u characters.", ARGDESC_UINT,
                      uinttostr(static_cast<unsigned>(QVRPORTS_MAX_PORT_ID)));
}

// The port-range resource with one attribute, for a change of it.
errinfo *get_port_resource(CLIENT *clnt, const char *name, reslist **out)
{
    attr_ptr wanted(attr_new(name, nullptr));
    errinfo *err = query_resources(clnt, QVRPORTS_RESTYPE, wanted.get(), out);
    // A query that succeeds but finds nothing becomes an error, so on success the caller can use
    // the resource without a null check.
    if (!err && !*out)
        err = no_ranges();
    return err;
}

// The changed resource goes back with its change count one up.
errinfo *update_port_resource(CLIENT *clnt, reslist *res)
{
    // Zero is skipped when the count wraps round, so an updated resource goes out with a nonzero
    // count.
    if (++res->res.id.seq == 0)
        res->res.id.seq = 1;
    return rap_update(&res->res, 0, clnt);
}

errinfo *set_port_attr(CLIENT *clnt, const char *name, const val *values)
{
    // Changes go through the host's service only; unlike a read, there is no local database path,
    // so the handle is required.
    if (!clnt)
        return msg_create(86946, 35017,
                          "Unable to set specified ports: the client handle is missing.");
    reslist *res = nullptr;
    errinfo *err = get_port_resource(clnt, name, &res);
    if (!err) {
        attrlist_setlist(&res->res.attrs, name, values);
        // Reads the resource first and sends that same record back, because the update needs its
        // identifier and current change count.
        err = update_port_resource(clnt, res);
    }
    reslist_free(res);
    return err;
}

// Values joined for the environment, each followed by ",".
std::string join_for_env(const val *values)
{
    // Two values "a" and "b" become "a,b,". split_env takes the closing comma as the end of the
    // last value, so the text reads back as the same two values.
    std::string text;
    for (const val *v = values; v; v = v->next) {
        text.append(v->text).push_back(',');
        if (text.size() >= Env_stop_len)
            break;
    }
    // Before the last append the text holds at most 6144 characters, so this cut applies only when
    // a single value has 6143 or more: 6144 + 6143 + 1 = 12288, one over the limit.
    if (text.size() > Env_max_len)
        text.resize(Env_max_len);
    return text;
}

void add_ranges(const val *values, unsigned type)
{
    for (const val *v = values; v; v = v->next) {
        long low = 0, high = 0;
        // A range that does not parse is passed over without a message, and the remaining ones
        // still count.
        if (errinfo *err = qvrports_parse_range(v->text, &low, &high)) {
            err_free(err);
            continue;
        }
        rpcport_add_range(static_cast<int>(low), static_cast<int>(high), type);
    }
}

void set_range_env(const char *name, const val *values)
{
    add_to_environment(name, join_for_env(values).c_str(), 0);
}

void exclude_entries(const val *values)
{
    for (const val *v = values; v; v = v->next) {
        uint16_t port = 0;
        errinfo *err = qvrports_parse_port_entry(v->text, &port, nullptr, 0);
        // A parse error and a refusal by rpcport_exclude_port share one report below. Neither
        // stops the loop, so one bad entry does not keep the others from being excluded.
        if (!err)
            err = rpcport_exclude_port(port);
        if (err) {
            msg_print(101203, 52000, 2, "Unable to exclude port (%s) from RPC port ranges: %s\n",
                      ARGDESC_STRING, v->text, ARGDESC_ERRINFO, err);
            err_free(err);
        }
    }
}

// Service and connection ranges, then the excluded ports; from the host when
// a client is given.
errinfo *load_ranges(CLIENT *clnt)
{
    // The lock covers work on the local database and is held until return. A remote load does not
    // take it, so waiting for a host does not block other threads that need the lock.
    std::unique_lock<std::recursive_mutex> guard(get_qvr_p_varp()->auth_lock, std::defer_lock);
    if (!clnt)
        guard.lock();
    val *values = nullptr;
    if (errinfo *err = get_port_attr(clnt, Svc_attr, &values))
        return err;
    // Comes after the first query, so a system that cannot supply service ranges leaves the
    // process's port-range state untouched.
    rpcport_init();
    add_ranges(values, RPCPORT_SERVICE);
    set_range_env(QVRPORTS_ENV_SERVICE, values);
    vallist_free(values);

    // A failure from here on returns with the service ranges already registered and their
    // environment variable set. That is why qvrports_init copies the inherited texts before it
    // calls this.
    if (errinfo *err = get_port_attr(clnt, Conn_attr, &values))
        return err;
    add_ranges(values, RPCPORT_CONNECTION);
    set_range_env(QVRPORTS_ENV_CONNECTION, values);
    vallist_free(values);

    if (errinfo *err = get_port_attr(clnt, Excluded_attr, &values)) {
        // For the local database a failed read of the excluded ports fails the load; from a host
        // it is only a debug line, and the service and connection ranges already loaded stand.
        if (!clnt)
            return err;
        DPRINTF(1, "Unable to set excluded service ports: %s\n", err->text ? err->text : "");
        err_free(err);
        return nullptr;
    }
    exclude_entries(values);
    vallist_free(values);
    return nullptr;
}

// Multi-address mode and TCP retry; failures are posted, never returned.
void load_agent_settings(CLIENT *clnt)
{
    // Names paired with null values ask for the attributes themselves; the final null ends the
    // list.
    attr_ptr wanted(attrlist_build("Multi-subnet state", nullptr, "TCP Retry", nullptr, nullptr));
    reslist *res = nullptr;
    errinfo *err = query_resources(clnt, "QVRLA", wanted.get(), &res);
    // An absent agent resource is turned into an error so that it is reported like a failed query.
    if (!err && !res)
        err = err_set(3, 12);
    if (!err) {
        const attr *attrs = res->res.attrs;
        if (const char *state = attrlist_getvalue(attrs, "Multi-subnet state")) {
            // "Enabled" in any letter case switches the mode on; any other value switches it off.
            // When the attribute is absent, the present state is left alone.
            set_multisubnet_state(qj_stricmp(state, "Enabled") == 0);
            DPRINTF(5, "Successfully set the multisubnet state.\n");
        }
        if (const char *retry = attrlist_getvalue(attrs, "TCP Retry")) {
            set_tcp_retry(static_cast<unsigned>(std::atoi(retry)));
            DPRINTF(5, "Successfully set the tcp retry values.\n");
        }
    }
    reslist_free(res);
    if (err) {
        msg_print(200170, err->code, 2, "unable to initialize multisubnet state: %s\n",
                  ARGDESC_ERRINFO, err);
        err_free(err);
    }
}

errinfo *load_rdns_state(CLIENT *clnt)
{
    attr_ptr wanted(attr_new("reverse DNS state", nullptr));
    reslist *res = nullptr;
    errinfo *err = query_resources(clnt, "QVRLA", wanted.get(), &res);
    // No resource or no attribute counts as success and leaves the reverse DNS state as it was;
    // only a failed query or a value that qj_set_rdns_state rejects gives an error.
    if (!err && res)
        if (const char *state = attrlist_getvalue(res->res.attrs, "reverse DNS state"))
            err = qj_set_rdns_state(state);
    reslist_free(res);
    return err;
}

// The values of a comma-separated environment text; the text after the last
// comma counts only when it is not empty.
val *split_env(const char *text)
{
    // For "a,b,c" the loop takes "a" and "b" at the commas and "c" as the remainder; for "a,b,"
    // the remainder is empty and the list ends at "b".
    val *values = nullptr;
    if (!text)
        return values;
    std::string_view rest(text);
    for (;;) {
        size_t comma = rest.find(',');
        if (comma == std::string_view::npos) {
            if (!rest.empty())
                vallist_add(&values, std::string(rest).c_str());
            return values;
        }
        vallist_add(&values, std::string(rest.substr(0, comma)).c_str());
        rest.remove_prefix(comma + 1);
    }
}

void load_ranges_from_env(const char *service, const char *connection)
{
    DPRINTF(1, "qvrports_init_from_env('%s', '%s')\n", service ? service : "",
            connection ? connection : "");
    val *values = split_env(service);
    // Initialises only when the service text gave values. A missing connection text gives an empty
    // list, for which add_ranges does nothing.
    if (values)
        rpcport_init();
    add_ranges(values, RPCPORT_SERVICE);
    vallist_free(values);
    values = split_env(connection);
    add_ranges(values, RPCPORT_CONNECTION);
    vallist_free(values);
}

void build_auth_methods(CLIENT *clnt)
{
    // Methods that are already set are kept, so a repeated start-up does not query again.
    if (auth_methods_are_set())
        return;
    qvr_p *qp = get_qvr_p_varp();
    std::lock_guard<std::recursive_mutex> guard(qp->auth_lock);
    auth_methods *table = nullptr;
    // The table comes from the host when a client is given. Failure shows only in debug output and
    // leaves the global methods unset; the caller is not told.
    errinfo *err = create_auth_methods(&table, qp->localdb, clnt);
    if (err || !table) {
        DPRINTF(1, "Could not get the list of valid auth methods\n");
        if (err && qj_debug_on(1))
            err_print(err);
        err_free(err);
        if (table)
            auth_methods_free(table);
        return;
    }
    // From here the global setting uses the table, so it must not be freed in this function.
    set_global_auth_methods(table);
}

// Drops AUTH_QJMO tokens from the connection's allowed methods.
void drop_token_method(CLIENT *clnt)
{
    // The default stands in when the connection cannot report its methods, and is assigned again
    // after a failed call in case that call changed the variable. Only the one bit is cleared; the
    // other methods stay allowed.
    int methods = AUTH_METHODS_DEFAULT;
    if (!CLNT_CONTROL(clnt, CLGET_AUTH_METHODS, &methods))
        methods = AUTH_METHODS_DEFAULT;
    methods &= ~AUTHM_QJMO;
    CLNT_CONTROL(clnt, CLSET_AUTH_METHODS, &methods);
}

// Compares names only, ignoring case. An alias or address that differs from the local host name
// counts as another host.
bool is_this_host(const char *host)
{
    char self[256] = {};
    qj_getlocalhost(self, sizeof self);
    return qj_stricmp(host, self) == 0;
}

}  // namespace

// The setting must be a whole number from 1 to 86400 with nothing after it. "30" gives 30; "30s"
// stops at the "s" and "0" is below the range, so both give the default.
int qvrports_wait_tries()
{
    const char *text = std::getenv(QVRPORTS_ENV_TRIES);
    if (!text || !*text)
        return QVRPORTS_WAIT_TRIES;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    const long tries = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || tries < 1 || tries > 86400) {
        DPRINTF(1, "%s='%s' is not a whole number from 1: %d tries.\n", QVRPORTS_ENV_TRIES, text,
                QVRPORTS_WAIT_TRIES);
        return QVRPORTS_WAIT_TRIES;
    }
    return static_cast<int>(tries);
}

// The number of tries also serves as a number of seconds, as the tries are a second apart. A
// deadline can only shorten this: with 60 tries, 20 gives 20, while 90 or 0 gives 60.
int64_t qvrports_wait_sec()
{
    int64_t bound = qvrports_wait_tries();
    // The deadline given, where shorter: the database's own for this
    // thread, else the environment's (the session start has not read it yet).
    int64_t given = qvr_recv_deadline_sec();
    // A negative mark means the thread has no deadline of its own recorded, so the environment is
    // read directly. Text that is not a whole number from 0 up is ignored.
    if (get_qvr_t_varp()->mm_recv_given < 0)
        if (const char *text = std::getenv("QVR_MMD_RECV_TIMEOUT"); text && *text) {
            char *end = nullptr;
            errno = 0;
            const long v = std::strtol(text, &end, 10);
            if (errno == 0 && *end == '\0' && v >= 0)
                given = v;
        }
    return given > 0 && given < bound ? given : bound;
}

namespace {

// The start-up wait's one line: the service, its host, why the first try
// failed and how long the wait may take.
void say_wait(const char *host, const errinfo *cause)
{
    std::string why;
    if (rendered_msgs *r = cause ? msg_render(cause, nullptr) : nullptr) {
        if (r->text)
            why = r->text;
        free_rendered_msgs(&r);
    }
    // The reason is placed inside a longer sentence, so its ending is trimmed: "Connection
    // refused.\n" loses the newline, then the full stop, and stops at the "d".
    while (!why.empty() && std::strchr("\n .", why.back()))
        why.pop_back();
    const std::string line = "qvrexecd on host '" + std::string(host) + "' does not answer" +
                             (why.empty() ? "" : ": " + why) + "; waiting up to " +
                             std::to_string(qvrports_wait_sec()) + " s for it";
    msg_print(0, 0, MSG_STDERR, "%s\n", ARGDESC_STRING, line.c_str());
}

}  // namespace

// On success *client is a connected, authenticated handle that the caller must release with
// clnt_destroy_with_auth. On every error after the argument checks it is null. Without `wait`
// there is a single try.
errinfo *qvrports_system(const char *host, CLIENT **client, int wait)
{
    if (!host)
        return msg_create(86943, 15022,
                          "Unable to get/set socket port ranges on a system: the system name is "
                          "missing.");
    if (!client)
        return msg_create(86944, 15022,
                          "Unable to get/set socket port ranges on a system: the pointer for "
                          "return value is missing.");
    *client = nullptr;
    errinfo *last = nullptr;
    CLIENT *clnt = nullptr;
    const int tries = wait ? qvrports_wait_tries() : 1;
    // The tries, their questions to the port mapper and the authentication
    // wait qvrports_wait_sec in all: a service that takes the connection and
    // never answers must not hold the program's start for each question.
    rpc_thread_wait_bound bound(qvrports_wait_sec());
    // Each try's connect failure is a debug line: the caller says once what failed.
    const int was_quiet = clnt_tcp_quiet_failures(1);
    for (int i = 0; i < tries && !clnt; ++i) {
        {
            // The first try of a wait is quick: a service that does not
            // answer at once is waited for, and the wait said as it begins.
            const rpc_thread_wait_bound first(i == 0 && tries > 1 ? QVRPORTS_FIRST_TRY_SEC : 0);
            clnt = __qjmo_clnt_create(host, QVREXECD_PROG, QVREXECD_VERS, "tcp");
        }
        if (clnt)
            break;
        // Only the newest failure is kept, since that is the one returned if the tries run out.
        err_free(last);
        last = rpc_createerrinfo();
        DPRINTF(1, "Waiting for qvrexecd to start.\n");
        // Said only when the wait is still long: a wait the thread's record
        // of a server not answering cuts short is no wait to announce.
        if (i == 0 && tries > 1 && rpc_thread_wait_cap_ms(-1) > QVRPORTS_FIRST_TRY_SEC * 1000)
            say_wait(host, last);
        // There is no pause after the final try: three tries have at most two pauses. A false
        // result from the pause ends the waiting early, and the last failure is returned.
        if (i + 1 < tries && !rpc_pause_before_retry(1000))
            break;
    }
    // Restored before any return below, so the quiet setting does not outlast the connection
    // attempts.
    clnt_tcp_quiet_failures(was_quiet);
    if (!clnt)
        return last ? last : msg_create(4199, 35017, "Service not available.\n");
    // Earlier tries may have failed before one succeeded; their error no longer matters.
    err_free(last);

    // The own flavour's credential set-up for a remote host belongs to the
    // credential service client; on this host tokens are never used.
    if (is_this_host(host))
        drop_token_method(clnt);
    if (!auth_create_default(clnt, host, nullptr, nullptr, 0)) {
        // The failure is read before the handle is destroyed, so the clean-up cannot get in its
        // way.
        errinfo *err = rpc_createerrinfo();
        clnt_destroy_with_auth(&clnt);
        return err ? err : msg_create(4199, 35017, "Service not available.\n");
    }
    *client = clnt;
    return nullptr;
}

// Connection and range errors are held in `result` rather than returned at once, because the
// environment may still make up for them and the authentication methods are built in either case.
errinfo *qvrports_init(const char *host, int wait)
{
    // The fall-back uses what the parent process left, not what the loading
    // below writes before it fails.
    std::optional<std::string> inherited_service, inherited_connection;
    if (const char *v = std::getenv(QVRPORTS_ENV_SERVICE))
        inherited_service = v;
    if (const char *v = std::getenv(QVRPORTS_ENV_CONNECTION))
        inherited_connection = v;

    errinfo *result = nullptr;
    CLIENT *clnt = nullptr;
    // The service's answers after the connection (settings, ranges, reverse
    // DNS, methods) count in the same start-up wait.
    rpc_thread_wait_bound bound(host ? qvrports_wait_sec() : 0);
    if (host) {
        errinfo *err = qvrports_system(host, &clnt, wait);
        if (!err) {
            // Settings come before the ranges, and their failure is only posted, so it cannot
            // trigger the fall-back below.
            load_agent_settings(clnt);
            err = load_ranges(clnt);
        }
        if (err) {
            // The new message names the host and wraps the cause, but keeps the cause's code so
            // callers can still tell failures apart.
            result = msg_create(145078, err->code,
                                "Failed to initialize ports using qvrexecd on %s: %s", ARGDESC_HOST,
                                host, ARGDESC_ERRINFO, err);
            err_free(err);
        }
    } else {
        load_agent_settings(nullptr);
        if (errinfo *err = load_ranges(nullptr)) {
            result = msg_create(145077, err->code,
                                "Failed to initialize ports using local resource database: %s\n",
                                ARGDESC_ERRINFO, err);
            err_free(err);
        }
    }

    // An inherited service text is required; a connection text alone does not replace a failed
    // load. Using the fall-back discards the error, so the start-up then counts as successful.
    if (result && inherited_service) {
        load_ranges_from_env(inherited_service->c_str(),
                             inherited_connection ? inherited_connection->c_str() : nullptr);
        err_free(result);
        result = nullptr;
    }

    // Needs a live connection and no outstanding error. It runs after the fall-back, so an error
    // here is returned and not replaced by the inherited ranges. With the local database the
    // reverse DNS state is not loaded.
    if (clnt && !result) {
        if (errinfo *err = load_rdns_state(clnt)) {
            result = msg_create(208179, err->code, "Failed to get reverse DNS settings: %s\n",
                                ARGDESC_ERRINFO, err);
            err_free(err);
        }
    }

    // Runs even when loading failed, using the local database if there is no connection. It must
    // precede the release of the handle, which it may query.
    build_auth_methods(clnt);
    if (clnt)
        clnt_destroy_with_auth(&clnt);
    return result;
}

// *out is cleared before the other checks, so it is null on every error. On success the caller
// owns the copied list. The two getters below follow the same rules for their own attributes.
errinfo *qvrports_get_svc_ports(CLIENT *client, val **out)
{
    if (out)
        *out = nullptr;
    if (!client)
        return msg_create(86945, 35017,
                          "Unable to get specified ports: the client handle is missing.");
    if (!out)
        return err_set(1, EINVAL);
    return get_port_attr(client, Svc_attr, out);
}

errinfo *qvrports_get_conn_ports(CLIENT *client, val **out)
{
    if (out)
        *out = nullptr;
    if (!client)
        return msg_create(86945, 35017,
                          "Unable to get specified ports: the client handle is missing.");
    if (!out)
        return err_set(1, EINVAL);
    return get_port_attr(client, Conn_attr, out);
}

errinfo *qvrports_get_admin_ports(CLIENT *client, val **out)
{
    if (out)
        *out = nullptr;
    if (!client)
        return msg_create(86945, 35017,
                          "Unable to get specified ports: the client handle is missing.");
    if (!out)
        return err_set(1, EINVAL);
    return get_port_attr(client, Admin_attr, out);
}

// The given values stay the caller's, being const here. This setter and the two after it differ
// only in the attribute they name.
errinfo *qvrports_set_svc_ports(CLIENT *client, const val *values)
{
    return set_port_attr(client, Svc_attr, values);
}

errinfo *qvrports_set_conn_ports(CLIENT *client, const val *values)
{
    return set_port_attr(client, Conn_attr, values);
}

errinfo *qvrports_set_admin_ports(CLIENT *client, const val *values)
{
    return set_port_attr(client, Admin_attr, values);
}

// Gives `id` one port: the first entry with that id is replaced, or a new one is added. Setting
// "web" to 8080 turns "web:80" into "web:8080".
errinfo *qvrports_set_excld_svc_port(CLIENT *client, const char *id, unsigned port)
{
    if (!client || !id)
        return err_set(1, EINVAL);
    reslist *res = nullptr;
    attr_ptr wanted(attr_new(Excluded_attr, nullptr));
    errinfo *err = query_resources(client, QVRPORTS_RESTYPE, wanted.get(), &res);
    attr *a = !err && res ? attrlist_find(res->res.attrs, Excluded_attr) : nullptr;
    // The attribute must already exist on the system; it is not created here.
    if (!err && !a)
        err = msg_create(101204, 32001, "'%s' is not supported.", ARGDESC_STRING, Excluded_attr);
    // Must come before the entry is built, whose buffer leaves seven characters beyond the longest
    // id: the colon, five digits and the terminator.
    if (!err && std::strlen(id) > QVRPORTS_MAX_PORT_ID)
        err = port_id_too_long();
    if (!err) {
        char entry[QVRPORTS_MAX_PORT_ID + 7];
        std::snprintf(entry, sizeof entry, "%s:%u", id, port);
        const size_t idlen = std::strlen(id);
        // Walking by link rather than by node lets the first entry be removed like any other.
        for (val **link = &a->values; *link; link = &(*link)->next) {
            const char *t = (*link)->text;
            // The colon test demands the whole id: for "web", the entry "website:90" has "s" at
            // position 3 and is left alone.
            if (t && std::strncmp(t, id, idlen) == 0 && t[idlen] == ':') {
                val *gone = *link;
                *link = gone->next;
                // Detached from the list first, so freeing it cannot reach the entries that
                // follow.
                gone->next = nullptr;
                val_free(gone);
                break;
            }
        }
        vallist_addsort_exact(&a->values, entry);
        err = update_port_resource(client, res);
    }
    reslist_free(res);
    return err;
}

// Splits at the first colon: "web:8080" gives id "web" and port 8080, while "a:b:80" fails because
// "b:80" is not a number. `port` and `id` are both optional, so a caller can use it as a format
// check. Outputs are written only after all checks pass.
errinfo *qvrports_parse_port_entry(const char *text, uint16_t *port, char *id, size_t size)
{
    const char *colon = text ? std::strchr(text, ':') : nullptr;
    if (!colon)
        return msg_create(101202, 54000,
                          "The string must be in the following format, <id>:<port>.");
    const size_t idlen = static_cast<size_t>(colon - text);
    if (idlen > QVRPORTS_MAX_PORT_ID)
        return port_id_too_long();
    const char *digits = colon + 1;
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(digits, &end, 10);
    // Catches no digits, trailing text, overflow and values outside 0 to 65535; 0 itself is
    // accepted.
    if (end == digits || *end != '\0' || errno == ERANGE || n < 0 || n > 65535)
        return msg_create(101201, 54000, "Port number is not valid.");
    if (port)
        *port = static_cast<uint16_t>(n);
    if (id && size > 0) {
        // A short buffer gets a cut but terminated id: "web" with size 3 becomes "we".
        const size_t n_copy = idlen < size - 1 ? idlen : size - 1;
        std::memcpy(id, text, n_copy);
        id[n_copy] = '\0';
    }
    return nullptr;
}

// Returns 0 only when the host's connection ports can be read. No connection, failed
// authentication, or a system without the resource or its values all give 1. It makes a single
// connection attempt and does not wait for the service.
int qvrports_remote_requires_reserved(const char *host)
{
    CLIENT *clnt = __qjmo_clnt_create(host, QVREXECD_PROG, QVREXECD_VERS, "tcp");
    if (!clnt)
        return 1;
    // Tokens are dropped for whichever host is asked, where qvrports_system does so only for this
    // one.
    drop_token_method(clnt);
    if (!auth_create_default(clnt, host, nullptr, nullptr, 0)) {
        clnt_destroy_with_auth(&clnt);
        return 1;
    }
    val *values = nullptr;
    // The values themselves are not used; what matters is whether the system has any to return.
    errinfo *err = get_port_attr(clnt, Conn_attr, &values);
    const int needed = err ? 1 : 0;
    err_free(err);
    vallist_free(values);
    clnt_destroy_with_auth(&clnt);
    return needed;
}
