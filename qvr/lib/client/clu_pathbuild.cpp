// The cluster path list's build, a path's owner as a registered client and the start mode.
#include "qvr/lib/client/clu_pathbuild.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/clientname_db.h"
#include "qvr/lib/client/localsavesets.h"
#include "qvr/lib/cluster/clu_mapfile.h"
#include "qvr/lib/cluster/clu_pathown.h"
#include "qvr/lib/cluster/cluster.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/server_resdb.h"

namespace {

std::atomic<int> Startmode{SM_UNDETERMINED};

// The mutex is made on first use, and its destruction at exit resets the once, so that a later
// build can create a new one.
qj_once Mutex_once = QJ_ONCE_INIT;
qj_mutex *Build_mutex = nullptr;

void destroy_mutex()
{
    if (Build_mutex)
        qj_mutex_destroy(Build_mutex);
    Build_mutex = nullptr;
    qj_once_reset(&Mutex_once);
}

void create_mutex()
{
    Build_mutex = qj_mutex_new();
    // The exit handler is registered only when there is a mutex to destroy.
    if (Build_mutex)
        qj_atexit(destroy_mutex);
}

void post_mutex_error(int msgnum, const char *text, int err)
{
    // The system error number is folded into the message code: error 22 gives 12022.
    msg_print(msgnum, 12000 + err, MSG_STDERR, text);
}

std::string join(const std::vector<std::string> &names)
{
    std::string out;
    for (const std::string &n : names) {
        if (!out.empty())
            out += ", ";
        out += n;
    }
    return out;
}

const char *origin_dir()
{
    const char *o = find_origin("");
    return o && *o ? o : nullptr;
}

// The resource directory belongs to a host other than this node.
bool clus_is_vserver()
{
    // In the other cluster types the process does not count as a virtual server, so the hosts are
    // not compared.
    const int32_t t = Clu_cluster_type.load();
    if (t != CLU_TYPE_NATIVE && t != CLU_TYPE_ZQ)
        return false;
    char owner[256] = "", node[256] = "";
    const char *resdir = find_qvrresdir();
    clu_pathl_gethost(resdir, owner, sizeof owner);
    // A null path asks for this node's own host, to be compared with the owner of the resource
    // directory.
    clu_pathl_gethost(nullptr, node, sizeof node);
    return !similarnames(owner, node);
}

}  // namespace

// A path with a single virtual owner gets that owner. With several, the client database has to
// single out one, and anything else is an error that names the candidates. A path without virtual
// owners, or a process where these do not apply, takes the plain owner from the path list.
errinfo *determine_host_by_path(const char *path, char *buffer, size_t size)
{
    clu_init_if_needed();
    if (path && clu_is_cluster_host_zq() && !clu_dflt_name()) {
        char *names[CLU_MAX_VHOSTS] = {};
        const int n = clu_pathl_getvhosts_zq(path, names, size);
        std::vector<std::string> owners;
        for (int i = 0; i < n; ++i) {
            // Each name is copied into the vector and freed at once, so the returns below have
            // nothing to release.
            owners.emplace_back(names[i]);
            free(names[i]);
        }
        if (owners.size() == 1) {
            qj_strlcpy(buffer, owners[0].c_str(), size);
            return nullptr;
        }
        if (owners.size() > 1) {
            std::vector<std::string> clients;
            for (const std::string &o : owners) {
                char *c = get_client_by_name(o.c_str());
                if (!c)
                    continue;
                // Two owners can belong to the same client, so distinct clients are counted:
                // owners a and b that both map to c leave one client, and the path is not
                // ambiguous.
                bool seen = false;
                for (const std::string &k : clients)
                    seen = seen || k == c;
                if (!seen)
                    clients.emplace_back(c);
                free(c);
            }
            if (clients.size() == 1) {
                qj_strlcpy(buffer, clients[0].c_str(), size);
                return nullptr;
            }
            if (clients.empty())
                return msg_create(80486, 55000,
                                  "Path `%s' has multiple owners: `%s', none of then are defined "
                                  "in Corvane server. Please define one (and only one) of them as "
                                  "a Corvane client resource.\n",
                                  ARGDESC_STRING, path, ARGDESC_STRING, join(owners).c_str());
            return msg_create(80485, 55000,
                              "Path `%s' has multiple owners: `%s', which are defined in Corvane "
                              "server. Please define only one of them as a Corvane client "
                              "resource or use the -c option to specify one of them.\n",
                              ARGDESC_STRING, path, ARGDESC_STRING, join(clients).c_str());
        }
    }
    clu_pathl_gethost(path, buffer, size);
    return nullptr;
}

void clu_pathl_create(const char *server, resdb *handle)
{
    if (!clu_query_allowed())
        return;
    qj_once(&Mutex_once, create_mutex);
    if (!Build_mutex)
        post_mutex_error(189084, "Unable to create mutex for path list\n", errno);
    // Remembers whether the lock was obtained, because the build goes on without it and only a
    // held mutex may be unlocked at the end.
    bool locked = false;
    if (Build_mutex) {
        const int rc = qj_mutex_lock(Build_mutex);
        locked = rc == 0;
        if (!locked)
            post_mutex_error(189082, "Unable to lock mutex for path list\n", rc);
    }
    // Tested under the lock, so a thread that waited for another build finds the list ready and
    // does nothing.
    if (!clu_is_pathl_created()) {
        resdb *opened = nullptr;
        if (handle) {
            // A handle given by the caller fills the slot only when it is empty, and it is not
            // removed after the build.
            if (!get_clientname_db())
                set_clientname_db(handle);
        } else if (server && !get_clientname_db()) {
            // A database is opened only when the slot is empty, and opened then marks it for
            // closing below. A failure is logged and the build continues without one.
            errinfo *err = qvr_resdb_net(server, &opened);
            if (err) {
                DPRINTF(1, "clu_pathl_create: no client-name database on %s\n", server);
                msg_free(err);
                opened = nullptr;
            }
            if (opened)
                set_clientname_db(opened);
        }
        clu_init();
        // Old entries go before the local save sets are added, and the virtual hosts follow them.
        // The last step turns owners into client names, so the database slot must still be filled
        // at that point.
        clu_pathl_free();
        int32_t status = 0;
        val *list = local_saveset_list(&status);
        for (val *v = list; v; v = v->next)
            clu_pathl_addpath(v->text);
        vallist_free(list);
        clu_pathl_addvirthosts();
        clu_pathl_finalize();
        clu_pathl_normalize(clientname);
        // Only a database opened in this call is closed and taken out of the slot; a handle that
        // was passed in or already set stays.
        if (opened) {
            if (opened->ops && opened->ops->close)
                msg_free(opened->ops->close(opened));
            set_clientname_db(nullptr);
        }
    }
    if (locked) {
        const int rc = qj_mutex_unlock(Build_mutex);
        if (rc != 0)
            post_mutex_error(189083, "Unable to unlock mutex for path list\n", rc);
    }
}

int clus_startmode()
{
    int mode = Startmode.load();
    if (mode != SM_UNDETERMINED)
        return mode;
    Startmode.store(SM_STANDALONE);  // a nested call meanwhile answers standalone
    // In cluster mode the owner of the resource directory tells a virtual server from a node.
    // Outside it, a default cluster name still makes the process a node.
    if (clu_is_cluster_mode("Corvane", origin_dir()))
        mode = clus_is_vserver() ? SM_CLUSTER : SM_CLUSTER_NODE;
    else
        mode = clu_dflt_name() ? SM_CLUSTER_NODE : SM_STANDALONE;
    Startmode.store(mode);
    return mode;
}

void clus_startmode_reset()
{
    // The next call of clus_startmode works the mode out again.
    Startmode.store(SM_UNDETERMINED);
}
