// Client names, ids and state, the client-name caches and the server's host as seen from here.
#include "qvr/lib/client/clientname.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>

#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/net/qjhostid.h"
#include "liblocal/net/qjnamecache.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjyesno.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientcache.h"
#include "qvr/lib/client/clientname_db.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/client/clu_pathbuild.h"
#include "qvr/lib/cluster/clu_pathown.h"
#include "qvr/lib/cluster/cluster.h"
#include "qvr/lib/protocols/mdb_xdr.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "liblocal/text/qjtime.h"

const char *const Inactive_client_states[5] = {"retired", "decommissioned", "migrated", "scanned",
                                               "replicated"};

namespace {

constexpr size_t kPathMax = 12288;
constexpr int kNoLimit = 0x7FFFFFF;
// Name look-ups recurse through primary and reverse-resolved names; a name
// service that answers in a circle must not exhaust the stack.
constexpr int kMaxLookupDepth = 8;

thread_local int Lookup_depth = 0;
std::once_flag Notif_once;
char Notif_file[kPathMax];
std::atomic<time_t> Last_population{0};
std::atomic<const char *> Server_host{nullptr};

struct free_deleter {
    void operator()(void *p) const { free(p); }
};

// An absent-terminated array of the texts of values (shared, not copied);
// absent for no values. ok is false when the array cannot be allocated.
std::unique_ptr<const char *[], free_deleter> alias_array(const val *values, bool &ok) {
    ok = true;
    size_t n = 0;
    for (const val *v = values; v; v = v->next)
        ++n;
    if (n == 0)
        return nullptr;
    auto *arr = static_cast<const char **>(calloc(n + 1, sizeof(char *)));
    if (!arr) {
        ok = false;
        return nullptr;
    }
    size_t i = 0;
    for (const val *v = values; v; v = v->next)
        arr[i++] = v->text;
    return std::unique_ptr<const char *[], free_deleter>(arr);
}

// Queries "QVR client" by aliases, then by name when that found nothing.
errinfo *query_client(resdb *db, const char *name, attr *selection, int max, reslist **found)
{
    *found = nullptr;
    attr *query = attrlist_build("type", "QVR client", nullptr, "aliases", name, nullptr, nullptr);
    errinfo *err = resdb_query(db, query, selection, max, found);
    attrlist_free(query);
    if (err || *found)
        return err;
    query = attrlist_build("type", "QVR client", nullptr, "name", name, nullptr, nullptr);
    err = resdb_query(db, query, selection, max, found);
    attrlist_free(query);
    return err;
}

void print_and_free(errinfo *err)
{
    err_print(err);
    err_free(err);
}

bool is_numeric(const char *text)
{
    sockaddr_storage ss{};
    return qj_inet_pton(text, reinterpret_cast<sockaddr *>(&ss)) == 0;
}

char *lookup(const char *name);

char *reverse_lookup(const char *name)
{
    int af = qj_inet_getaf(name);
    if (af != AF_INET && af != AF_INET6)
        return nullptr;
    sockaddr_storage ss{};
    if (qj_inet_pton(name, reinterpret_cast<sockaddr *>(&ss)) != 0)
        return nullptr;
    socklen_t len = af == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    char host[1025] = "";
    if (qj_getnameinfo(reinterpret_cast<sockaddr *>(&ss), len, host, sizeof host, nullptr, 0, 12) !=
            0 ||
        !*host || strcmp(host, name) == 0)
        return nullptr;
    return clientname(host);
}

char *lookup(const char *name)
{
    if (char *primary = get_primaryclientname(name))
        return primary;
    if (is_numeric(name)) {
        if (char *host = get_primaryhostname(name)) {
            if (is_numeric(host))
                return host;
            DPRINTF(6,
                    "get_client_by_name(%s): trying again, replacing the IP address with the "
                    "primary host name %s\n",
                    name, host);
            char *answer = clientname(host);
            free(host);
            return answer;
        }
    }
    resdb *db = get_clientname_db();
    if (!db)
        return nullptr;
    attr *selection = attrlist_build("aliases", nullptr, "name", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = query_client(db, name, selection, 1, &found);
    attrlist_free(selection);
    if (err) {
        print_and_free(err);
        reslist_free(found);
        return nullptr;
    }
    char *answer = nullptr;
    if (found) {
        if (const char *value = attrlist_getvalue(found->res.attrs, "name")) {
            answer = xstrdup(value);
            const attr *aliases = attrlist_find(found->res.attrs, "aliases");
            if (errinfo *e = update_clients_list_cache(answer,
                                                       aliases ? aliases->values : nullptr)) {
                print_and_free(e);
                free(answer);
                reslist_free(found);
                return nullptr;
            }
        }
        reslist_free(found);
    }
    return answer ? answer : reverse_lookup(name);
}

uint64_t micros_since(int64_t start)
{
    const int64_t d = qj_monotonic_us() - start;
    return d > 0 ? static_cast<uint64_t>(d) : 0;
}

}  // namespace

char *clientname(const char *host)
{
    if (!host || !*host)
        return nullptr;
    char local[256];
    if (strcasecmp(host, "localhost") == 0)
        host = qj_getlocalhost(local, sizeof local);
    return get_client_by_name(host);
}

char *get_client_by_name(const char *name)
{
    if (!name || !*name || Lookup_depth >= kMaxLookupDepth)
        return nullptr;
    ++Lookup_depth;
    char *answer = lookup(name);
    --Lookup_depth;
    return answer;
}

int similarnames(const char *a, const char *b)
{
    if (!a || !b || !*a || !*b)
        return 0;
    if (a == b || strcmp(a, b) == 0 || samehost(a, b))
        return 1;
    return similarclients(a, b);
}

int similarname(const val *list, const char *name)
{
    if (!list)
        return 0;
    if (name && vallist_find(list, name))
        return 1;
    for (const val *v = list; v; v = v->next)
        if (similarnames(v->text, name))
            return 1;
    return 0;
}

int similarclients(const char *a, const char *b)
{
    if (get_client_cache_update_style() == 1)
        return sameclient(a, b);
    std::unique_ptr<char, free_deleter> ca(get_client_by_name(a));
    if (!ca)
        return 0;
    std::unique_ptr<char, free_deleter> cb(get_client_by_name(b));
    if (!cb)
        return 0;
    return strcasecmp(ca.get(), cb.get()) == 0 ? 1 : 0;
}

errinfo *update_clients_list_cache(const char *name, const val *aliases)
{
    bool ok;
    auto arr = alias_array(aliases, ok);
    if (!ok || !client_list_add_client(name, arr.get()))
        return err_set(1, 12);
    return nullptr;
}

errinfo *update_clients_state_list_cache(const char *name, const val *aliases)
{
    bool ok;
    auto arr = alias_array(aliases, ok);
    if (!ok)
        return err_set(1, 12);
    client_state_mutex_lock();
    int added = client_state_list_add_client(name, arr.get());
    client_state_mutex_unlock();
    return added ? nullptr : err_set(1, 12);
}

errinfo *client_state_changed_send_notification()
{
    FILE *f = nullptr;
    for (int attempt = 0; attempt < 3 && !f; ++attempt)
        f = Notif_file[0] ? qj_fopen(Notif_file, "w+", 0) : nullptr;
    if (!f)
        return msg_create(198263, 52000, "Unable to send the client state change notification.\n");
    fputs("Client state changed. New notification sent\n", f);
    DPRINTF(1, "client state change notification sent by qvrd to other daemons.\n");
    fclose(f);
    return nullptr;
}

time_t check_for_client_state_change_notif()
{
    time_t changed = 0;
    qj_stat_t sb;
    if (Notif_file[0] && qj_stat(Notif_file, &sb) == 0)
        changed = sb.st_mtime;
    time_t last = Last_population.load();
    if (last >= changed)
        return last;
    Last_population.store(changed);
    DPRINTF(1, "Client state change notification received\n");
    return populate_inactive_clients_cache();
}

time_t populate_inactive_clients_cache()
{
    if (Last_population.load() == 0)
        std::call_once(Notif_once, [] {
            snprintf(Notif_file, sizeof Notif_file, "%s%c%s.txt", find_qvrresdir(), '/',
                     "client_state_change_notification");
        });
    msg_print(198264, 50000, 1, "Populating InactiveClientsCache.\n");
    const int64_t start = qj_monotonic_us();

    attr *query = attrlist_build("type", "QVR client", nullptr, "client state",
                                 Inactive_client_states[0], Inactive_client_states[1],
                                 Inactive_client_states[2], Inactive_client_states[3],
                                 Inactive_client_states[4], nullptr, nullptr);
    attr *selection = attrlist_build("name", nullptr, "aliases", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(get_clientname_db(), query, selection, kNoLimit, &found);
    attrlist_free(query);
    attrlist_free(selection);
    if (err) {
        msg_print(198265, 52000, 2,
                  "Unable to populate client state cache. resdb_query failed: %s.\n",
                  ARGDESC_ERRSTR, err->text ? err->text : "");
        err_free(err);
        reslist_free(found);
        return 0;
    }
    DPRINTF(1, "populate_inactive_clients_cache() resdb_query took %lu microseconds\n",
            static_cast<unsigned long>(micros_since(start)));

    // The answer is the whole list: a client made active again since the
    // last population must not stay in the cache, also when none is left.
    {
        client_state_mutex_lock();
        free_client_state_hostlist_cache();
        for (reslist *r = found; r; r = r->next) {
            const char *name = attrlist_getvalue(r->res.attrs, "name");
            if (!name)
                continue;
            const attr *aliases = attrlist_find(r->res.attrs, "aliases");
            bool ok;
            auto arr = alias_array(aliases ? aliases->values : nullptr, ok);
            if (!ok) {
                DPRINTF(4, "mem allocation failed \n");
                reslist_free(found);
                client_state_mutex_unlock();
                return 0;
            }
            if (!client_state_list_add_client(name, arr.get()))
                DPRINTF(1, "populate_inactive_clients_cache update for client %s failed.\n", name);
        }
        client_state_mutex_unlock();
        reslist_free(found);
    }
    msg_print(198266, 50000, 1, "Populating InactiveClientsCache completed in %lu microseconds\n",
              ARGDESC_LONG, std::to_string(micros_since(start)).c_str());
    time_t now = qj_time(nullptr);
    Last_population.store(now);
    return now;
}

errinfo *get_client_state(resdb *db, const char *client, char *buffer, size_t size)
{
    DPRINTF(5, "Entering the function get_client_state() for client %s\n", client ? client : "");
    attr *selection = attrlist_build("aliases", nullptr, "name", nullptr, "client state", nullptr,
                                     nullptr);
    reslist *found = nullptr;
    errinfo *err = query_client(db, client ? client : "", selection, kNoLimit, &found);
    attrlist_free(selection);
    if (err) {
        err_print(err);
    } else if (found && buffer && size > 0) {
        if (const char *state = attrlist_getvalue(found->res.attrs, "client state"))
            qj_strlcpy(buffer, state, size);
    }
    reslist_free(found);
    DPRINTF(5, "Exiting the function get_client_state() for client %s\n", client ? client : "");
    return err;
}

int valid_clientid_qjui_str(const char *text, qjui_t *id)
{
    if (!text || !*text || qj_strlen(text) != QJUI_LONG_LEN)
        return 0;
    qjui_t parsed;
    if (string_to_qjui(text, &parsed, nullptr) != 4)
        return 0;
    if (id)
        *id = parsed;
    return 1;
}

char *get_client_ostype(const char *client, char *buffer)
{
    if (!client || !buffer)
        return nullptr;
    cc_t *cc = get_cc_t_varp();
    cc_load_client(cc, client, &Zero_qjui);
    if (!cc->cc_ostype)
        return nullptr;
    strcpy(buffer, cc->cc_ostype);
    return buffer;
}

int clu_query_allowed()
{
    qvr_p *p = get_qvr_p_varp();
    if (!p->clu_decided) {
        p->clu_query = 1;
        p->clu_decided = 1;
        const char *env = qj_getenv("NO_CLU_QUERY");
        // TRUE in capitals only; the cluster detection reads it in any case.
        static const char *const yes[] = {"TRUE", nullptr};
        if (qj_yesno(env, qj_yesno_words{yes, nullptr, true}) == QJ_WORD_YES)
            p->clu_query = 0;
    }
    return p->clu_query;
}

const char *qvr_getserverhost()
{
    if (const char *host = Server_host.load(std::memory_order_acquire))
        return host;
    if (clu_query_allowed())
        clu_pathl_create(nullptr, nullptr);
    else
        DPRINTF(7, "Reduced cluster query.\n");
    char buf[256] = "";
    const char *owner = clus_get_hostname(nullptr, find_qvrresdir(), buf, sizeof buf);
    char *copy = xstrdup(owner ? owner : "");
    const char *expected = nullptr;
    if (!Server_host.compare_exchange_strong(expected, copy)) {
        free(copy);
        return expected;
    }
    DPRINTF(3, "qvr_getserverhost(): returning clus_get_hostname() = %s\n", copy);
    return copy;
}
