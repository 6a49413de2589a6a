// The process-wide switches and locks of Client Direct and the counted library sessions.
#include "qvr/lib/fsys/df_switch.h"

#include <strings.h>

#include <mutex>
#include <string>

#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/core/qjvarp.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/fsys/zvcl_lib.h"

int Dfa_recover_allowed = 1;
int Dfa_recover_off_by_app = 0;
int Dfa_recover_zv_off = 0;
int Dfa_recover_aftd_off = 0;
int Dfa_concurrent_recover = 1;
int Dfa_save_allowed = 1;
int Dfa_concurrent_save = 1;
int Dfa_concurrent_zv_save = 1;
int Dfa_concurrent_skv_save = 1;
int Dfa_resilient_write = 0;

qj_mutex *Dfa_zv_recover_lock = nullptr;
qj_mutex *Dfa_skv_recover_lock = nullptr;
qj_mutex *Dfa_rs_list_lock = nullptr;
qj_mutex *Dfa_save_lock = nullptr;
qj_mutex *Dfa_zv_save_lock = nullptr;
qj_mutex *Dfa_skv_save_lock = nullptr;

void (*Dfa_rs_list_cleanup)() = nullptr;

namespace {

constexpr int CODE_DFA_SWITCH = 50000;

// Initialisers: each runs under its own mutex, so concurrent first users
// wait for one run; a run that fails leaves the flag clear for the next use.
std::mutex Recover_init_mutex, Save_init_mutex, Zv_init_mutex, Skv_init_mutex;
int Recover_done = 0, Save_done = 0, Zv_done = 0, Skv_done = 0;
bool Recover_exit_set = false, Save_exit_set = false, Zv_exit_set = false, Skv_exit_set = false;

qj_mutex *Zv_session_lock = nullptr;
qj_mutex *Skv_session_lock = nullptr;
int Zv_sessions = 0;
int Skv_sessions = 0;

void post(errinfo *err)
{
    msg_post(MSG_LOG, err);
    msg_free(err);
}

void destroy(qj_mutex *&m)
{
    if (m)
        qj_mutex_destroy(m);
    m = nullptr;
}

std::string progname()
{
    char buf[256] = "";
    qj_get_progname(buf, sizeof buf);
    return buf;
}

void recover_exit()
{
    destroy(Dfa_zv_recover_lock);
    destroy(Dfa_skv_recover_lock);
    if (Dfa_rs_list_cleanup)
        Dfa_rs_list_cleanup();
    destroy(Dfa_rs_list_lock);
}

void save_exit()
{
    destroy(Dfa_save_lock);
    destroy(Dfa_zv_save_lock);
    destroy(Dfa_skv_save_lock);
}

void zv_exit()
{
    destroy(Zv_session_lock);
    if (!Zv_done)
        return;
    if (!is_proc_exiting())
        msg_free(zv_cleanup());
    else
        DPRINTF(1, "Not performing ZVCL cleanup (too late)\n");
}

void skv_exit()
{
    destroy(Skv_session_lock);
    if (!Skv_done)
        return;
    if (!is_proc_exiting()) {
        DPRINTF(1, "Performing SKCL cleanup\n");
        msg_free(skv_wrapper_fini());
    } else {
        DPRINTF(1, "Not performing SKCL cleanup (too late)\n");
    }
}

void recover_init_run()
{
    if (Dfa_recover_off_by_app) {
        Dfa_recover_allowed = 0;
        Recover_done = 1;
        DPRINTF(1, "DFA recover is disabled by application client program '%s'.\n",
                progname().c_str());
        return;
    }
    qvr_t *t = get_qvr_t_varp();
    char host[256] = "";
    if (!t->server_independent && t->qvr_server && *t->qvr_server &&
        qj_gethostname(host, sizeof host) == 0 && *host)
        Dfa_recover_allowed = check_dfa_access(t->qvr_server, host);
    char path[4096];
    if (Dfa_recover_allowed && dfa_flag_file("nodirectfile", path, sizeof path)) {
        Dfa_recover_allowed = 0;
        post(msg_create(93780, CODE_DFA_SWITCH, "DFA recover is disabled by the file '%s'.\n",
                        ARGDESC_FILE, path));
    }
    if (dfa_flag_file("no_concurrent_DFA_recover", path, sizeof path)) {
        Dfa_concurrent_recover = 0;
        post(msg_create(93781, CODE_DFA_SWITCH,
                        "Concurrent DFA recover is disabled by the file '%s'.\n", ARGDESC_FILE,
                        path));
    }
    if (!Dfa_concurrent_recover) {
        if (!Dfa_zv_recover_lock)
            Dfa_zv_recover_lock = qj_mutex_new();
        if (!Dfa_skv_recover_lock)
            Dfa_skv_recover_lock = qj_mutex_new();
        if (!Dfa_zv_recover_lock || !Dfa_skv_recover_lock)
            return;
    }
    if (!Dfa_rs_list_lock)
        Dfa_rs_list_lock = qj_mutex_new();
    if (!Dfa_rs_list_lock)
        return;
    Recover_done = 1;
    if (!Recover_exit_set) {
        Recover_exit_set = true;
        qj_atexit(recover_exit);
    }
}

void save_init_run()
{
    char path[4096];
    if (dfa_flag_file("nodirectfile", path, sizeof path)) {
        Dfa_save_allowed = 0;
        post(msg_create(93782, CODE_DFA_SWITCH, "DFA save is disabled by the file '%s'.\n",
                        ARGDESC_FILE, path));
    }
    if (dfa_flag_file("no_concurrent_DFA_save", path, sizeof path)) {
        Dfa_concurrent_save = Dfa_concurrent_zv_save = Dfa_concurrent_skv_save = 0;
        post(msg_create(93783, CODE_DFA_SWITCH,
                        "Concurrent DFA save is disabled by the file '%s'.\n", ARGDESC_FILE, path));
    } else if (dfa_flag_file("no_concurrent_ZV_save", path, sizeof path)) {
        Dfa_concurrent_zv_save = 0;
        post(msg_create(93784, CODE_DFA_SWITCH,
                        "Concurrent DFA save with Stovane is disabled by the file '%s'.\n",
                        ARGDESC_FILE, path));
    }
    qj_mutex **lock = !Dfa_concurrent_save       ? &Dfa_save_lock
                      : !Dfa_concurrent_zv_save  ? &Dfa_zv_save_lock
                      : !Dfa_concurrent_skv_save ? &Dfa_skv_save_lock
                                                 : nullptr;
    if (lock && !*lock && !(*lock = qj_mutex_new()))
        return;
    Save_done = 1;
    if (!Save_exit_set) {
        Save_exit_set = true;
        qj_atexit(save_exit);
    }
}

}  // namespace

int dfa_flag_file(const char *name, char *path, unsigned long size)
{
    const char *dir = find_qvrdebugdir();
    const std::string full = std::string(dir ? dir : "") + '/' + name;
    if (path && size) {
        full.copy(path, size - 1);
        path[full.size() < size ? full.size() : size - 1] = '\0';
    }
    if (!dir || !*dir)
        return 0;
    qj_stat_t st;
    return qj_stat(full.c_str(), &st) == 0 ? 1 : 0;
}

int dfa_recover_init()
{
    std::lock_guard<std::mutex> g(Recover_init_mutex);
    if (!Recover_done)
        recover_init_run();
    return Recover_done;
}

int dfa_save_init()
{
    std::lock_guard<std::mutex> g(Save_init_mutex);
    if (!Save_done)
        save_init_run();
    return Save_done;
}

int set_do_not_use_dfa(int value)
{
    Dfa_recover_allowed = value;
    return value;
}

void disable_dfa_recover()
{
    Dfa_recover_off_by_app = 1;
}

int disable_dfa_recover_zv()
{
    const int was = Dfa_recover_zv_off;
    Dfa_recover_zv_off = 1;
    return was;
}

int disable_dfa_recover_aftd()
{
    const int was = Dfa_recover_aftd_off;
    Dfa_recover_aftd_off = 1;
    return was;
}

int is_dfa_recover_disabled()
{
    return !Dfa_recover_allowed || Dfa_recover_off_by_app ? 1 : 0;
}

int df_alltimes_cached()
{
    return 0;
}

int check_dfa_access(const char *server, const char *client)
{
    if (!server || !client)
        return 0;
    resdb *db = nullptr;
    if (errinfo *err = qvr_resdb_net(server, &db)) {
        msg_free(err);
        return 0;
    }
    attr *query = attrlist_build("type", "QVR client", nullptr, "name", client, nullptr, nullptr);
    attr *selection = attrlist_build("Client direct", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(db, query, selection, 0x7ffffff, &found);
    attrlist_free(query);
    attrlist_free(selection);
    int allowed = 0;
    if (!err)
        for (const reslist *r = found; r && !allowed; r = r->next) {
            const attr *a = attrlist_find(r->res.attrs, "Client direct");
            for (const val *v = a ? a->values : nullptr; v && !allowed; v = v->next)
                allowed = strcasecmp(v->text, "Enabled") == 0;
        }
    msg_free(err);
    reslist_free(found);
    msg_free(db->ops->close(db));
    return allowed;
}

int dfa_zv_init()
{
    {
        std::lock_guard<std::mutex> g(Zv_init_mutex);
        if (!Zv_done) {
            if (!Zv_session_lock && !(Zv_session_lock = qj_mutex_new()))
                return 0;
            const int si = get_qvr_t_varp()->server_independent ? 1 : 0;
            msg_free(zv_wrapper_init(255, si, !si));
            Zv_done = 1;
            if (!Zv_exit_set) {
                Zv_exit_set = true;
                qj_atexit(zv_exit);
            }
        }
    }
    qj_mutex_lock(Zv_session_lock);
    int ok = 0;
    if (Zv_sessions == 0 || qx_zvcl_is_mtsafe()) {
        ++Zv_sessions;
        ok = 1;
    } else {
        DPRINTF(1, "A direct file access session is already in progress.\n");
    }
    qj_mutex_unlock(Zv_session_lock);
    return ok;
}

void dfa_zv_done()
{
    if (!Zv_session_lock)
        return;
    qj_mutex_lock(Zv_session_lock);
    if (Zv_sessions > 0)
        --Zv_sessions;
    qj_mutex_unlock(Zv_session_lock);
}

int dfa_skv_init()
{
    {
        std::lock_guard<std::mutex> g(Skv_init_mutex);
        if (!Skv_done) {
            if (!Skv_session_lock && !(Skv_session_lock = qj_mutex_new()))
                return 0;
            msg_free(skv_wrapper_init(0));
            Skv_done = 1;
            if (!Skv_exit_set) {
                Skv_exit_set = true;
                qj_atexit(skv_exit);
            }
        }
    }
    qj_mutex_lock(Skv_session_lock);
    if (Skv_sessions > 0)
        DPRINTF(1, "Multiple direct file access sessions created. Count: %d\n", Skv_sessions);
    ++Skv_sessions;
    qj_mutex_unlock(Skv_session_lock);
    return 1;
}

void dfa_skv_done()
{
    if (!Skv_session_lock)
        return;
    qj_mutex_lock(Skv_session_lock);
    if (Skv_sessions > 0)
        --Skv_sessions;
    qj_mutex_unlock(Skv_session_lock);
}

int dfa_zv_sessions()
{
    if (!Zv_session_lock)
        return 0;
    qj_mutex_lock(Zv_session_lock);
    const int n = Zv_sessions;
    qj_mutex_unlock(Zv_session_lock);
    return n;
}

int dfa_skv_sessions()
{
    if (!Skv_session_lock)
        return 0;
    qj_mutex_lock(Skv_session_lock);
    const int n = Skv_sessions;
    qj_mutex_unlock(Skv_session_lock);
    return n;
}

void dfa_switches_reset()
{
    std::scoped_lock g(Recover_init_mutex, Save_init_mutex, Zv_init_mutex, Skv_init_mutex);
    Dfa_recover_allowed = 1;
    Dfa_recover_off_by_app = Dfa_recover_zv_off = Dfa_recover_aftd_off = 0;
    Dfa_concurrent_recover = Dfa_save_allowed = 1;
    Dfa_concurrent_save = Dfa_concurrent_zv_save = Dfa_concurrent_skv_save = 1;
    Dfa_resilient_write = 0;
    destroy(Dfa_zv_recover_lock);
    destroy(Dfa_skv_recover_lock);
    destroy(Dfa_rs_list_lock);
    save_exit();
    destroy(Zv_session_lock);
    destroy(Skv_session_lock);
    Zv_sessions = Skv_sessions = 0;
    Recover_done = Save_done = Zv_done = Skv_done = 0;
}
