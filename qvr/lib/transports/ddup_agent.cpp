// Starting the dedup agent: command line, environment, exit-code texts and the session slots.
#include "qvr/lib/transports/ddup_agent.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "liblocal/core/qjalloc.h"
#include "liblocal/proc/qjevent.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"

namespace {

// Builds a null-terminated array of separately allocated strings. The extra zeroed element is the
// terminator that exec-style calls and ddup_free_argv rely on.
char **to_argv(const std::vector<std::string> &v)
{
    auto **out = static_cast<char **>(xcalloc(v.size() + 1, sizeof(char *)));
    for (size_t i = 0; i < v.size(); ++i)
        out[i] = xstrdup(v[i].c_str());
    return out;
}

// "/opt/a/agent" gives "/opt/a", "/agent" gives "/" and a bare "agent" gives ".".
std::string dir_of(const char *path)
{
    const char *slash = strrchr(path, '/');
    if (!slash)
        return ".";
    return slash == path ? "/" : std::string(path, static_cast<size_t>(slash - path));
}

// The number of arguments follows from b: when it is null, the format may hold a single %s.
// Nothing is posted if the message cannot be created.
void post(int msgnum, int code, const char *format, const char *a, const char *b = nullptr)
{
    errinfo *e = b ? msg_create(msgnum, code, format, ARGDESC_STRING, a, ARGDESC_STRING, b)
                   : msg_create(msgnum, code, format, ARGDESC_STRING, a);
    if (e) {
        msg_post(10, e);
        msg_free(e);
    }
}

qj_mtx *Slot_mutex;
qj_cond *Slot_cond;
// Guarded by Slot_mutex and at most 4, since ddup_slot_take raises it only after seeing 3 or less.
int Slots_active;
std::once_flag Slot_once;
// Stays false until the first ddup_slot_take has made the lock; until then release does nothing
// and the active count reads 0.
bool Slot_ok;

}  // namespace

int Ddup_slot_step = 30;

char **ddup_agent_argv(const ddup_cmdline *c, char **logfile)
{
    std::vector<std::string> a;
    a.push_back(c->agent);
    a.push_back(c->cache_dir ? std::string("--vardir=") + c->cache_dir : "--nocache");
    char name[256];
    // Process and thread id keep the logs of parallel sessions apart: kind "save", pid 12 and tid
    // 34 give dvagent_save_12_34.log.
    snprintf(name, sizeof name, "dvagent_%s_%ld_%lu.log", c->kind, c->pid, c->tid);
    const std::string log = std::string(c->logs_dir) + "/" + name;
    // The copy lets the caller name the log later in ddup_report_exit. It is the caller's to free,
    // separately from the argument array.
    if (logfile)
        *logfile = xstrdup(log.c_str());
    a.push_back("--logfile=" + log);
    a.push_back("--bindir=" + dir_of(c->agent));
    a.push_back(std::string("--libdvctl_path=") + c->libpath);
    a.push_back(std::string("--ctlcallip=") + c->address);
    a.push_back("--ctlcallport=" + std::to_string(c->ctl_port));
    a.push_back(std::string("--stream=::") + c->address + ":" + std::to_string(c->data_port));
    // A size of zero or less leaves the option out, so the agent decides for itself.
    if (c->chunk_size > 0)
        a.push_back("--fixedatomsize=" + std::to_string(c->chunk_size));
    a.push_back("--xdrctl");
    a.push_back("--x05=128");
    if (!c->conforming)
        a.push_back("--xdrdata-conforming-stream=false");
    a.push_back("--nostdout");
    if (c->debug_level >= 2)
        a.push_back("--debug");
    return to_argv(a);
}

char **ddup_sim_argv(uint16_t ctl_port, const char *address, uint16_t data_port, int recover,
                     int debug_level)
{
    std::vector<std::string> a = {
        "dvctl_test_server",      "-c", std::to_string(ctl_port), "-i", address, "-d",
        std::to_string(data_port)};
    if (recover)
        a.push_back("-r");
    if (debug_level > 0) {
        a.push_back("-v");
        a.push_back(std::to_string(debug_level));
    }
    return to_argv(a);
}

// The array holds this one variable and nothing else from the caller's environment. With
// LD_LIBRARY_PATH set to "/x", the library directory comes first, followed by ":/x".
char **ddup_agent_env()
{
    const std::string dir = qj_syspath("/usr/lib/qvr/");
    const char *old = getenv("LD_LIBRARY_PATH");
    const std::string e = old ? "LD_LIBRARY_PATH=" + dir + ":" + old : "LD_LIBRARY_PATH=" + dir;
    return to_argv({e});
}

// Accepts null, and frees the environment array as well as the argument arrays.
void ddup_free_argv(char **argv)
{
    for (char **p = argv; p && *p; ++p)
        free(*p);
    free(argv);
}

const char *ddup_exit_text(int code)
{
    static const char *const texts[] = {
        "Login failed - Logins disabled or invalid user-id or password",
        "Invalid command line flag(s)",
        "Lock error: Process already running or error creating local lock file",
        "Local file permissions error",
        "Error processing exclude list",
        "Cannot read local mount table",
        "Miscellaneous error",
        "Cannot establish connection with server (possible network or DNS failure)",
        "Error processing include list",
        "Completed with only open file errors",
        "Restore failed",
        "Error in source or target list",
        "Externally cancelled",
        "Internal failure",
        "Invalid Session Ticket issued by server administrator",
        "Session cancelled by Server",
        "Error initializing or using encrypted socket connection",
        "Login failed - No machine specified for dvsnap",
        "Externally cancelled by Administrator",
        "Completed with errors, client log should be examined",
        "Externally aborted by INT or TERM signals",
        "Externally cancelled by INT signal",
        "Externally cancelled by TERM signal",
        "Error occurred while processing DUMP stream",
        "Unhandled exception",
        "Fatal signal",
        "No matching dvsnaps selected",
    };
    if (code == 0)
        return "Success";
    // The table starts at 151, so 161 picks entry 10, "Restore failed". The upper limit 177 is the
    // last of the 27 entries and has to move when texts are added.
    if (code >= 151 && code <= 177)
        return texts[code - 151];
    return "Unknown error";
}

void ddup_report_exit(const char *agent, int st, const char *logfile)
{
    // The exit code is meaningful only after a normal exit, so a death by signal posts nothing.
    if (!WIFEXITED(st))
        return;
    const int code = WEXITSTATUS(st);
    post(60894, 1000, "%s exited with \"%s\"\n", agent ? agent : "dvagent", ddup_exit_text(code));
    if (code != 0)
        post(60892, 1000, "Please refer to logfile %s for details\n", logfile ? logfile : "");
}

int ddup_slot_take(int save, void (*keepalive)())
{
    // The lock is made once per process. If that fails, each later call also returns -1, because
    // the creation is not tried again.
    std::call_once(Slot_once, [] {
        Slot_ok = qj_mtx_create(&Slot_mutex) == 1 && qj_cond_create(&Slot_cond) == 1;
    });
    if (!Slot_ok)
        return -1;
    qj_mtx_lock(Slot_mutex);
    // The count is tested again after each wake-up, since another thread may have taken the slot
    // first or the wake-up may be spurious.
    while (Slots_active > 3) {
        if (!save) {
            qj_cond_wait(Slot_cond, Slot_mutex);
            continue;
        }
        const qj_cond_timeout t{Ddup_slot_step, 0};
        if (qj_cond_timedwait(Slot_cond, Slot_mutex, &t) == 0 && keepalive && Slots_active > 3) {
            // keepalive runs without the lock, so a slow one does not hold up threads that release
            // slots. The loop then looks at the count afresh, because it may have changed
            // meanwhile.
            qj_mtx_unlock(Slot_mutex);
            keepalive();
            qj_mtx_lock(Slot_mutex);
        }
    }
    ++Slots_active;
    qj_mtx_unlock(Slot_mutex);
    return 0;
}

void ddup_slot_release()
{
    if (!Slot_ok)
        return;
    qj_mtx_lock(Slot_mutex);
    // An extra release cannot push the count below zero, which would let more than four sessions
    // in.
    if (Slots_active > 0)
        --Slots_active;
    // One freed slot serves one waiter, so a single wake-up is enough.
    if (Slots_active <= 3)
        qj_cond_signal(Slot_cond);
    qj_mtx_unlock(Slot_mutex);
}

int ddup_slots_active()
{
    if (!Slot_ok)
        return 0;
    qj_mtx_lock(Slot_mutex);
    const int n = Slots_active;
    qj_mtx_unlock(Slot_mutex);
    return n;
}
