// Cluster path ownership and the process-wide path list.
#include "qvr/lib/cluster/clu_pathown.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "qvr/lib/cluster/clu_mapfile.h"
#include "qvr/lib/cluster/clu_mcsg.h"
#include "qvr/lib/cluster/cluster.h"

namespace {

std::atomic<clu_pathl *> Head{nullptr};

struct shared_guard {
    bool held = clu_lock_shared();
    ~shared_guard()
    {
        if (held)
            clu_unlock();
    }
};

struct exclusive_guard {
    bool held = clu_lock_exclusive();
    ~exclusive_guard()
    {
        if (held)
            clu_unlock();
    }
};

char *dup_or_null(const char *s)
{
    return s ? strdup(s) : nullptr;
}

void free_entry(clu_pathl *e)
{
    free(e->path);
    free(e->host);
    free(e);
}

// The expanded path, or empty when there is none.
std::string clu_pathl_expand(const char *path)
{
    char out[CLU_PATH_BUF];
    if (fullpath2(path, out, sizeof out, QJ_FULLPATH_FOLLOW))
        return out;
    if (path[0] == '/')
        return {};
    char cwd[CLU_PATH_BUF];
    if (!qj_getcwd(cwd, sizeof cwd))
        return {};
    std::string p = std::string(cwd) + "/" + path;
    if (p.size() > CLU_PATH_BUF - 1)
        p.resize(CLU_PATH_BUF - 1);
    return p;
}

}  // namespace

char *clu_pathl_gethost(const char *path, char *buffer, size_t size)
{
    if (!buffer || !size)
        return buffer;
    buffer[0] = '\0';
    clu_init_if_needed();
    const int32_t t = Clu_cluster_type.load();
    if (t != CLU_TYPE_NATIVE && t != CLU_TYPE_ZQ) {
        qj_getlocalhost(buffer, size);
        return buffer;
    }
    if (!path) {
        qj_getlocalhost_zq(buffer, size);
        return buffer;
    }
    if (const char *dflt = clu_dflt_name()) {
        qj_strlcpy(buffer, dflt, size);
        return buffer;
    }
    const std::string expanded = clu_pathl_expand(path);
    {
        shared_guard g;
        if (g.held && t == CLU_TYPE_ZQ) {
            if (expanded.empty() || !get_vhost_by_path_zq(expanded.c_str(), buffer, size))
                qj_getlocalhost(buffer, size);
        } else if (g.held) {
            get_vhost_by_path_hp(expanded.empty() ? path : expanded.c_str(), buffer, size);
        }
    }
    if (!buffer[0])
        qj_getlocalhost(buffer, size);
    return buffer;
}

int clu_pathl_hostpath_match(const char *host, const char *path, clu_hostcmp_fn cmp)
{
    clu_init_if_needed();
    if (!host || !path) {
        DPRINTF(1, "clu_pathl_hostmatch: parameter problems\n");
        return 0;
    }
    if (!clu_is_cluster_host_zq() || clu_dflt_name()) {
        char owner[256];
        clu_pathl_gethost(path, owner, sizeof owner);
        return clu_hosts_matchbyname(host, owner, cmp);
    }
    return match_host_by_path_zq(path, host, 256);
}

void clu_pathl_free_locked()
{
    clu_pathl *e = Head.exchange(nullptr);
    while (e) {
        clu_pathl *next = e->next;
        free_entry(e);
        e = next;
    }
}

void clu_pathl_free()
{
    exclusive_guard g;
    if (g.held)
        clu_pathl_free_locked();
}

int clu_is_pathl_created()
{
    return Head.load() ? 1 : 0;
}

void clu_pathl_addpath(const char *path)
{
    if (!path) {
        DPRINTF(2, "clu_pathl_addpath: no path\n");
        return;
    }
    auto *e = static_cast<clu_pathl *>(calloc(1, sizeof(clu_pathl)));
    if (!e || !(e->path = strdup(path))) {
        free(e);
        return;
    }
    exclusive_guard g;
    if (!g.held) {
        free_entry(e);
        return;
    }
    e->next = Head.load();
    Head.store(e);
}

void clu_pathl_addvirthosts()
{
    clu_init_if_needed();
    const int32_t t = Clu_cluster_type.load();
    if (t != CLU_TYPE_NATIVE && t != CLU_TYPE_ZQ)
        return;
    exclusive_guard g;
    if (!g.held)
        return;
    for (clu_pathl *e = Head.load(); e;) {
        clu_pathl *next = e->next;
        if (t == CLU_TYPE_NATIVE) {
            char owner[256] = "";
            if (get_vhost_by_path_hp(e->path, owner, sizeof owner)) {
                free(e->host);
                e->host = strdup(owner);
            }
        } else {
            char *names[CLU_MAX_VHOSTS] = {};
            const int n = clu_pathl_getvhosts_zq(e->path, names, 256);
            clu_pathl *prev = e;
            for (int i = 0; i < n; ++i) {
                if (i == 0) {
                    free(e->host);
                    e->host = names[0];
                    continue;
                }
                auto *extra = static_cast<clu_pathl *>(calloc(1, sizeof(clu_pathl)));
                if (!extra || !(extra->path = strdup(e->path))) {
                    free(extra);
                    free(names[i]);
                    continue;
                }
                extra->host = names[i];
                extra->next = prev->next;
                prev->next = extra;
                prev = extra;
            }
        }
        e = next;
    }
}

void clu_pathl_finalize()
{
    clu_init_if_needed();
    exclusive_guard g;
    if (!g.held)
        return;
    char node[256] = "";
    qj_getlocalhost_zq(node, sizeof node);
    if (!node[0]) {
        DPRINTF(1, "clu_pathl_finalize: no local node name\n");
        return;
    }
    clu_pathl *reversed = nullptr;
    for (clu_pathl *e = Head.load(); e;) {
        clu_pathl *next = e->next;
        if (!e->host)
            e->host = strdup(node);
        e->next = reversed;
        reversed = e;
        e = next;
    }
    Head.store(reversed);
}

void clu_pathl_normalize(char *(*fn)(const char *host))
{
    char host[256];
    clu_pathl *cursor = nullptr;
    for (int i = 0; pathlist_get_hostname(i, host, &cursor); ++i) {
        if (host[0] && fn)
            if (char *canon = fn(host))
                pathlist_set_hostname(canon, cursor);
    }
}

int pathlist_get_hostname(int index, char *buffer, clu_pathl **cursor)
{
    if (!buffer || !cursor) {
        DPRINTF(2, "pathlist_get_hostname: bad arguments\n");
        return 0;
    }
    shared_guard g;
    if (!g.held)
        return 0;
    if (index == 0) {
        *cursor = Head.load();
    } else {
        if (!*cursor) {
            DPRINTF(2, "pathlist_get_hostname: bad counting\n");
            return 0;
        }
        *cursor = (*cursor)->next;
    }
    buffer[0] = '\0';
    if (!*cursor)
        return 0;
    if ((*cursor)->host)
        qj_strlcpy(buffer, (*cursor)->host, 256);
    return 1;
}

void pathlist_set_hostname(char *host, clu_pathl *entry)
{
    if (!host || !entry) {
        free(host);  // ownership passed all the same
        return;
    }
    exclusive_guard g;
    if (!g.held) {
        free(host);
        return;
    }
    free(entry->host);
    entry->host = host;
}

void clu_pathl_getmounts(const char *host, char ***out)
{
    if (!out)
        return;
    *out = nullptr;
    if (!host) {
        DPRINTF(1, "clu_pathl_getmounts: host is NULL\n");
        return;
    }
    clu_init_if_needed();
    shared_guard g;
    if (!g.held)
        return;
    if (Clu_cluster_type.load() == CLU_TYPE_ZQ && clu_dflt_name_zq()) {
        clu_pathl_getmounts_zq(host, out);
        return;
    }
    std::vector<const char *> paths;
    for (clu_pathl *e = Head.load(); e; e = e->next)
        if (clu_hosts_matchbyname(e->host, host, clu_hostname_cmp))
            paths.push_back(e->path);
    if (paths.empty())
        return;
    auto **array = static_cast<char **>(calloc(paths.size() + 1, sizeof(char *)));
    if (!array)
        return;
    for (size_t i = 0; i < paths.size(); ++i)
        array[i] = dup_or_null(paths[i]);
    *out = array;
}

void clu_pathl_getvolname(const char *path, char *buffer)
{
    if (!path || !buffer) {
        DPRINTF(1, "clu_pathl_getvolname: missing argument\n");
        return;
    }
    qj_strlcpy(buffer, path, CLU_PATH_BUF);
}

void pathlist_add_a_clushost(const char *path, const char *host)
{
    if (!path || !host) {
        DPRINTF(1, "pathlist_add_a_clushost: missing argument\n");
        return;
    }
    char vol[CLU_PATH_BUF];
    clu_pathl_getvolname(path, vol);
    exclusive_guard g;
    if (!g.held)
        return;
    for (clu_pathl *e = Head.load(); e; e = e->next) {
        if (strcmp(e->path, vol) == 0) {
            char *copy = strdup(host);
            if (copy) {
                free(e->host);
                e->host = copy;
            }
            return;
        }
    }
}
