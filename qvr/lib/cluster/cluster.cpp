// The cluster dispatcher: the cluster type detected and each question forwarded to its back end.
#include "qvr/lib/cluster/cluster.h"

#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/net/qjnamecache.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjyesno.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/cluster/clu_mapfile.h"
#include "qvr/lib/cluster/clu_mcsg.h"
#include "qvr/lib/cluster/clu_pathown.h"

std::atomic<int32_t> Clu_cluster_type{CLU_TYPE_UNDEFINED};

namespace {

std::atomic<bool> Initialised{false};

qj_once Lock_once = QJ_ONCE_INIT;
qj_rwlock *Lock = nullptr;

std::atomic<int> Clusmode{-1};      // -1: not computed
std::atomic<int> Owner_ignore{-1};  // -1: not computed
std::atomic<int> Os_major{-1};

void destroy_lock()
{
    if (Lock)
        qj_rwlock_destroy(Lock);
    Lock = nullptr;
    qj_once_reset(&Lock_once);
}

void create_lock()
{
    Lock = qj_rwlock_new();
    if (Lock)
        qj_atexit(destroy_lock);
    else
        DPRINTF(1, "cannot create the cluster lock; answering as a host without a cluster\n");
}

qj_rwlock *lock()
{
    qj_once(&Lock_once, create_lock);
    return Lock;
}

bool forwarding_type(int32_t t)
{
    return t == CLU_TYPE_NATIVE || t == CLU_TYPE_ZQ;
}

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

int dispatch_is_cluster_host()
{
    return forwarding_type(Clu_cluster_type.load()) ? 1 : 0;
}

int dispatch_is_localvirthost(const char *name)
{
    DPRINTF(10, "clu_is_localvirthost:ENTRY\n");
    clu_init_if_needed();
    int answer = 0;
    const int32_t t = Clu_cluster_type.load();
    if (forwarding_type(t)) {
        shared_guard g;
        if (g.held)
            answer = t == CLU_TYPE_ZQ ? clu_is_localvirthost_zq(name)
                                      : clu_is_localvirthost_hp(name);
    }
    DPRINTF(10, "clu_is_localvirthost:EXIT:%d\n", answer);
    return answer;
}

qj_mntent *dispatch_get_vhost_mntent(void **handle)
{
    clu_init_if_needed();
    const int32_t t = Clu_cluster_type.load();
    if (!forwarding_type(t))
        return nullptr;
    shared_guard g;
    if (!g.held)
        return nullptr;
    if (t == CLU_TYPE_ZQ)
        return clu_get_vhost_mntent_zq(handle);
    return clu_is_cluster_host_hp() ? clu_get_vhost_mntent_hp(handle) : nullptr;
}

const qj_cluster_hooks Hooks = {dispatch_is_cluster_host, dispatch_get_vhost_mntent,
                                dispatch_is_localvirthost};

// Linked in, the dispatcher answers the portability layer's questions.
const bool Hooks_installed = (qj_cluster_set_hooks(&Hooks), true);

bool no_clu_query_set()
{
    const char *v = qj_getenv("NO_CLU_QUERY");
    return qj_yesno(v, QJ_TRUE_ELSE_NO) == QJ_WORD_YES;
}

const char *origin_dir()
{
    const char *o = find_origin("");
    return o && *o ? o : nullptr;
}

}  // namespace

void clu_install_hooks()
{
    (void)Hooks_installed;
    qj_cluster_set_hooks(&Hooks);
}

bool clu_lock_shared()
{
    qj_rwlock *l = lock();
    return l && qj_rwlock_read_lock(l) == 0;
}

bool clu_lock_exclusive()
{
    qj_rwlock *l = lock();
    return l && qj_rwlock_write_lock(l) == 0;
}

void clu_unlock()
{
    if (Lock)
        qj_rwlock_unlock(Lock);
}

void clu_init()
{
    DPRINTF(7, "clu_init:ENTRY\n");
    clu_install_hooks();
    exclusive_guard g;
    if (!g.held) {
        Clu_cluster_type.store(CLU_TYPE_NONE);
        Initialised.store(true);
        return;
    }
    Clu_cluster_type.store(CLU_TYPE_NONE);
    const bool skip = no_clu_query_set();
    if (!skip) {
        clu_init_zq();
        if (clu_is_cluster_host_zq()) {
            Clu_cluster_type.store(CLU_TYPE_ZQ);
        } else {
            clu_init_hp();
            if (!clu_is_cluster_host_zq() && clu_is_cluster_host_hp())
                Clu_cluster_type.store(CLU_TYPE_NATIVE);
        }
        // A value the caller set (other than TRUE) is theirs to keep.
        if (Clu_cluster_type.load() == CLU_TYPE_NONE && !qj_getenv("NO_CLU_QUERY"))
            add_to_environment("NO_CLU_QUERY", "TRUE", 0);
    }
    Initialised.store(true);
    DPRINTF(7, "clu_init:EXIT:type %d\n", static_cast<int>(Clu_cluster_type.load()));
}

void clu_init_if_needed()
{
    if (!Initialised.load())
        clu_init();
}

int clu_is_cluster_mode(const char *app_name, const char *app_dir)
{
    const int cached = Clusmode.load();
    if (cached >= 0)
        return cached;
    if (!app_name || !app_dir)
        return 0;
    std::string path = std::string(app_dir) + app_name + "." + "clustersvr";
    if (path.size() > 4095)
        path.resize(4095);
    qj_stat_t sb;
    const int answer = qj_stat(path.c_str(), &sb) == 0 ? 1 : 0;
    int expected = -1;
    Clusmode.compare_exchange_strong(expected, answer);
    return Clusmode.load();
}

const char *clu_get_local_vhost_list(int first)
{
    clu_init_if_needed();
    const int32_t t = Clu_cluster_type.load();
    if (!forwarding_type(t))
        return nullptr;
    shared_guard g;
    if (!g.held)
        return nullptr;
    return t == CLU_TYPE_ZQ ? clu_get_local_vhost_list_zq(first)
                            : clu_get_local_vhost_list_hp(first);
}

const char *clu_dflt_name()
{
    clu_init_if_needed();
    return Clu_cluster_type.load() == CLU_TYPE_ZQ ? clu_dflt_name_zq() : nullptr;
}

int clu_has_cfs()
{
    clu_init_if_needed();
    return Clu_cluster_type.load() == CLU_TYPE_ZQ ? clu_has_cfs_zq() : 0;
}

int clu_build_cache()
{
    return Clu_cluster_type.load() == CLU_TYPE_ZQ ? clu_build_cache_zq() : 0;
}

void clu_set_qxinstname(const char *name)
{
    exclusive_guard g;
    if (g.held)
        clu_set_qxinstname_zq(name);
}

char *clus_get_hostname(const char *host, const char *path, char *buffer, size_t size)
{
    if (!buffer || !size)
        return buffer;
    if (host)
        qj_strlcpy(buffer, host, size);
    else
        clu_pathl_gethost(path, buffer, size);
    return buffer;
}

char *clus_get_service_hostname(const char *host, const char *path, int mode, void *, char *buffer,
                                size_t size)
{
    if (!buffer || !size)
        return buffer;
    if (mode == SM_STANDALONE) {
        qj_getlocalhost(buffer, size);
    } else if (mode == SM_CLUSTER) {
        if (!host)
            return clus_get_hostname(nullptr, path, buffer, size);
        addrinfo hints{};
        hints.ai_flags = AI_CANONNAME;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo *res = nullptr;
        if (qj_getaddrinfo(host, nullptr, &hints, &res) == 0 && res) {
            const std::string canon = res->ai_canonname && *res->ai_canonname ? res->ai_canonname
                                                                              : host;
            qj_freeaddrinfo(res);
            clus_get_hostname(canon.c_str(), path, buffer, size);
        }
    }
    return buffer;
}

int clu_path_owner_ignore(int verbose)
{
    const int cached = Owner_ignore.load();
    if (cached >= 0)
        return cached;
    if (verbose)
        msg_print(0, 50000, MSG_STDERR, "Searching for Corvane bin 'pathownerignore' file.\n");
    int answer = 0;
    if (const char *origin = origin_dir()) {
        const std::string file = std::string(origin) + "pathownerignore";
        qj_stat_t sb;
        if (qj_stat(file.c_str(), &sb) == 0) {
            answer = 1;
            if (verbose)
                msg_print(0, 50000, MSG_STDERR, "Detected ownership override file %s.\n",
                          ARGDESC_FILE, file.c_str());
        }
    }
    Owner_ignore.store(answer);
    return answer;
}

int os_vers_major_num()
{
    int v = Os_major.load();
    if (v >= 1)
        return v;
    utsname u{};
    if (uname(&u) == 0) {
        const char *p = u.release;
        while (*p && !isdigit(static_cast<unsigned char>(*p)))
            ++p;
        if (*p) {
            v = static_cast<int>(strtol(p, nullptr, 10));
            Os_major.store(v);
            return v;
        }
    }
    DPRINTF(5, "version failure ...\n");
    return Os_major.load();
}

void clu_reset()
{
    {
        exclusive_guard g;
        Clu_cluster_type.store(CLU_TYPE_UNDEFINED);
        Initialised.store(false);
        clu_pathl_free_locked();
    }
    Clusmode.store(-1);
    Owner_ignore.store(-1);
    clu_zq_reset();
    clu_hp_reset();
}
