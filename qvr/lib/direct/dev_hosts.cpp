// Device hosts and resource questions (see dev_hosts.h).
#include "qvr/lib/direct/dev_hosts.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "liblocal/net/qjhostid.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/fsys/dev_access.h"
#include "qvr/lib/fsys/device_host.h"
#include "qvr/lib/rap/rap_clnt.h"
#include "qvr/lib/rap/rap_names.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"

namespace {

// Answers questions about devices and clients by querying the server's resource database, and
// rewrites host names into the spelling those resources use. Adding a host to a device name goes
// through the host lookup, which tries the kept spelling first, then the storage nodes, then the
// devices. The last spelling and the last client-type answer are shared by all threads under one
// mutex, which is released before a query runs. Two threads may therefore ask the same question at
// once, and the later result is the one kept.
constexpr int kClientTypeSeconds = 120;

std::mutex Lock;  // guards both caches
char Devhost[256];
struct {
    std::string client, attribute;  // empty: no answer kept
    int value = 0;
    time_t when = 0;
} Client_type;

// The values of attribute name of every resource of type.
errinfo *names_of(resdb *db, const char *type, reslist **found)
{
    // The selection limits the result to the name. The caller frees *found even after an error, as
    // both error branches in host_in_resources do.
    attr *query = attrlist_build("type", type, nullptr, nullptr);
    attr *selection = attrlist_build("name", nullptr, nullptr);
    errinfo *err = resdb_query(db, query, selection, static_cast<int>(RAP_ALL_IDS), found);
    attrlist_free(query);
    attrlist_free(selection);
    return err;
}

// Storage nodes are searched before devices, and the first similar name wins. A failed query ends
// the search, so an error on the storage nodes does not lead on to the devices. The new string has
// the resource's spelling, not the caller's.
char *host_in_resources(resdb *db, const char *name)
{
    reslist *found = nullptr;
    if (errinfo *err = names_of(db, "QVR Storage Node", &found)) {
        err_free(err);
        reslist_free(found);
        return nullptr;
    }
    char *answer = nullptr;
    for (reslist *r = found; r && !answer; r = r->next) {
        const char *v = attrlist_getvalue(r->res.attrs, "name");
        if (v && similarnames(v, name))
            answer = xstrdup(v);
    }
    reslist_free(found);
    if (answer)
        return answer;
    if (errinfo *err = names_of(db, "QVR device", &found)) {
        err_free(err);
        reslist_free(found);
        return nullptr;
    }
    for (reslist *r = found; r && !answer; r = r->next) {
        // device_host gives a new string, or null for a local device. A match is handed on as the
        // answer; otherwise it is freed in the same round.
        char *h = device_host(attrlist_getvalue(r->res.attrs, "name"));
        if (h && similarnames(h, name))
            answer = h;
        else
            free(h);
    }
    reslist_free(found);
    return answer;
}

}  // namespace

char *check_devhost_consistency(resdb *db, const char *text)
{
    if (!text)
        return nullptr;
    // text may be a device or a bare host: "rd=nodeA:/dev1" yields nodeA, while plain "nodeA"
    // yields null and is taken whole.
    char *name = device_host(text);
    if (!name)
        name = xstrdup(text);
    {
        std::lock_guard<std::mutex> g(Lock);
        // An exact match returns null, which tells the caller to keep its own spelling. A merely
        // similar name gets the kept spelling, again without a query.
        if (std::strcmp(name, Devhost) == 0) {
            free(name);
            return nullptr;
        }
        if (*Devhost && similarnames(Devhost, name)) {
            free(name);
            return xstrdup(Devhost);
        }
    }
    char *answer = db ? host_in_resources(db, name) : nullptr;
    free(name);
    if (answer) {
        std::lock_guard<std::mutex> g(Lock);
        qj_strlcpy(Devhost, answer, sizeof Devhost);
    }
    return answer;
}

int check_addhost(const char *name, char **out, const char *defhost, const char *server, resdb *db,
                  int *ndmp)
{
    if (!name || !out)
        return 0;
    if (!server)
        server = qvr_getserverhost();
    char *host = device_host(name);
    if (!host) {
        // A local name such as "/dev1" takes defhost, or the server host when defhost is absent or
        // empty. If that turns out to be the server's own host, the name goes back unchanged and
        // *ndmp is not written.
        host = xstrdup(defhost && *defhost ? defhost : server ? server : "");
        if (similarnames(host, server)) {
            free(host);
            *out = xstrdup(name);
            return *out ? 1 : 0;
        }
    }
    if (db) {
        if (char *form = check_devhost_consistency(db, host)) {
            free(host);
            host = form;
        }
        // The buffer is freed only after device_full, which may still read the path from it.
        char *path = static_cast<char *>(xmalloc(DEV_ACCESS_PATH_SIZE));
        *out = device_full(device_path(name, path, DEV_ACCESS_PATH_SIZE), host);
        free(path);
        if (ndmp && *out) {
            attr *query = attrlist_build("type", "QVR device", nullptr, "name", *out, nullptr,
                                         nullptr);
            attr *selection = attrlist_build("ndmp", nullptr, nullptr);
            reslist *found = nullptr;
            errinfo *err = resdb_query(db, query, selection, 1, &found);
            *ndmp = !err && found ? attr_to_bool(attrlist_find(found->res.attrs, "ndmp"), 0) : 0;
            err_free(err);
            reslist_free(found);
            attrlist_free(query);
            attrlist_free(selection);
        }
    } else {
        *out = xstrdup(name);
    }
    free(host);
    return *out ? 1 : 0;
}

int is_on_host(const char *name, const char *host)
{
    char *devhost = device_host(name);
    // A host inside the device name outranks the argument: for "rd=nodeB:/d1" only nodeB is
    // compared with this machine. The argument counts here only for a name without a host.
    const bool mine = devhost ? is_myname(devhost) != 0 : host && is_myname(host) != 0;
    free(devhost);
    if (mine)
        return 1;
    return host && similarnames(host, qvr_getserverhost()) ? 1 : 0;
}

int same_zvserial(resdb *db, const char *host1, const char *host2)
{
    std::string serial[2];
    // An absent host becomes an empty string, because a null in the argument list would end the
    // values of "name" and leave the query without a host.
    const char *hosts[2] = {host1 ? host1 : "", host2 ? host2 : ""};
    for (int i = 0; i < 2; ++i) {
        attr *query = attrlist_build("type", "QVR Stovane", nullptr, "name", hosts[i], nullptr,
                                     nullptr);
        attr *selection = attrlist_build("name", nullptr, "serial", nullptr, nullptr);
        reslist *found = nullptr;
        // A missing db is turned into an error here, so it takes the same print-and-return path as
        // a failed query.
        errinfo *err = db ? resdb_query(db, query, selection, 1, &found)
                          : msg_create(9512, 3, "Cannot open resource database\n");
        attrlist_free(query);
        attrlist_free(selection);
        if (err) {
            msg_print(9512, err->code, MSG_STDERR, "Cannot open resource database\n");
            err_print(err);
            err_free(err);
            reslist_free(found);
            return 0;
        }
        const char *value = found ? attrlist_getvalue(found->res.attrs, "serial") : nullptr;
        if (!found)
            msg_print(184181, 3, MSG_STDERR, "The stovane resource: '%s' is not found.\n",
                      ARGDESC_STRING, hosts[i]);
        else if (!value)
            msg_print(184182, 3, MSG_STDERR, "Unable to get serial id for stovane host: '%s'.\n",
                      ARGDESC_STRING, hosts[i]);
        // value points into found, so the serial is copied before the list is freed.
        if (value)
            serial[i] = value;
        reslist_free(found);
        if (!value)
            return 0;
    }
    return strcasecmp(serial[0].c_str(), serial[1].c_str()) == 0 ? 1 : 0;
}

int is_client_type(const char *server, const char *client, const char *attribute)
{
    if (!client) {
        DPRINTF(1, "is_client_type(), NULL value for client name.\n");
        return 0;
    }
    if (!attribute) {
        DPRINTF(1, "is_client_type(), NULL value for client type.\n");
        return 0;
    }
    char *found_server = nullptr;
    if (!server) {
        DPRINTF(1, "is_client_type(), NULL value for server name.\n");
        found_server = qvr_findserver(client, nullptr, 0);
        if (!found_server || !*found_server) {
            free(found_server);
            return 0;
        }
        server = found_server;
    }
    const time_t now = svc_time();
    {
        std::lock_guard<std::mutex> g(Lock);
        if (!Client_type.client.empty() && now - Client_type.when < kClientTypeSeconds) {
            if (strcasecmp(Client_type.client.c_str(), client) == 0 &&
                strcasecmp(Client_type.attribute.c_str(), attribute) == 0) {
                // A hit restarts the 120 seconds: an answer stored at second 0 and asked for at
                // 100 still serves at 219. A steady caller sees a changed resource only after a
                // pause or after another question has replaced the answer.
                Client_type.when = now;
                free(found_server);
                return Client_type.value;
            }
            Client_type.client.clear();
            Client_type.attribute.clear();
        }
    }
    resdb *db = nullptr;
    errinfo *err = qvr_resdb_net(server, &db);
    free(found_server);
    if (err) {
        err_print(err);
        err_free(err);
        return 0;
    }
    // The attribute is part of the filter, so the mere presence of a resource in the result means
    // yes.
    attr *query = attrlist_build("type", "QVR client", nullptr, "name", client, nullptr, attribute,
                                 "Yes", nullptr, nullptr);
    attr *selection = attrlist_build("name", nullptr, nullptr);
    reslist *found = nullptr;
    err = resdb_query(db, query, selection, 1, &found);
    attrlist_free(query);
    attrlist_free(selection);
    err_free(db->ops->close(db));
    const int value = found ? 1 : 0;
    reslist_free(found);
    // A failed query is not kept, so the next call asks the server again.
    if (err) {
        err_free(err);
        return 0;
    }
    std::lock_guard<std::mutex> g(Lock);
    Client_type.client = client;
    Client_type.attribute = attribute;
    Client_type.value = value;
    // now was read before the query, so the time spent on the query counts towards the 120
    // seconds.
    Client_type.when = now;
    return value;
}

int is_client_ndmp(const char *server, const char *client)
{
    return is_client_type(server, client, "ndmp");
}

int is_client_nas(const char *server, const char *client)
{
    return is_client_type(server, client, "NAS device");
}

void dev_hosts_forget()
{
    std::lock_guard<std::mutex> g(Lock);
    Devhost[0] = '\0';
    // An empty client alone marks the answer as gone, so value and when can stay as they are.
    Client_type.client.clear();
    Client_type.attribute.clear();
}
