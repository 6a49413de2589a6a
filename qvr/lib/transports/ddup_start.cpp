// Starting a dedup-agent session: slot, parameters, the spawned agent and its connections.
#include "qvr/lib/transports/ddup_start.h"

#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "liblocal/proc/qjspawn.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/transports/ddup_agent.h"
#include "qvr/lib/transports/ddup_params.h"
#include "rpc/lib/clnt/clnt_tcp.h"

namespace {

// Builds a session record and brings it to the point where both agent connections stand. After
// checking for the control library and taking a slot, an attempt reads the parameters, opens the
// two listening sockets, builds the command line, spawns the agent and hands over to
// ddup_wait_connections. Listening comes before spawning because the command line carries both
// ports. A failed recover may go round once more with the replication setting on. The slot stays
// held on success, for end_qvrdvagent to release, and is given back when the attempts fail.
void post(int number, int code, const char *text, const char *arg)
{
    errinfo *e = msg_create(number, code, text, ARGDESC_STRING, arg);
    if (e) {
        msg_post(10, e);
        msg_free(e);
    }
}

// A flag file of that name in the debug directory.
bool debug_flag(const char *name)
{
    // Only the existence of the file counts, not its contents. Without a debug directory the name
    // is looked up directly under "/".
    const char *dir = find_qvrdebugdir();
    char path[4096];
    snprintf(path, sizeof path, "%s%c%s", dir ? dir : "", '/', name);
    struct stat st;
    return stat(path, &st) == 0;
}

const char *localhost_name()
{
    // The static buffer starts zeroed and gethostname is offered one byte less, so the name stays
    // terminated even when it is cut short. Calls share the buffer.
    static char name[256];
    if (gethostname(name, sizeof name - 1) != 0)
        snprintf(name, sizeof name, "localhost");
    return name;
}

// Later steps override earlier ones: a "Replication Domain" replaces the host taken from
// "Deduplication Node". The replication flag is only ever switched on here, so a caller's true
// survives.
void rewrite_recover_node(attr **a, bool *replication)
{
    // Gives the first value, or null when the attribute is missing or has no values.
    auto value = [&](const char *n) -> const char * {
        const attr *x = attrlist_find(*a, n);
        return x && x->values ? x->values->text : nullptr;
    };
    if (Debug > 2)
        for (const attr *x = *a; x; x = x->next)
            DPRINTF(3, "%s: %s\n", x->name, x->values ? x->values->text : "");
    if (const char *n = value("Deduplication Node"); n && *n)
        attrlist_set(a, "*De-duplication host", n);
    if (const char *n = value("Replication Node"); n && *n) {
        attrlist_set(a, "*Replication host", n);
        *replication = true;
    }
    // The attribute's presence is enough to select replication, even when it holds no value.
    if (attrlist_find(*a, "Replication Domain")) {
        *replication = true;
        const char *d = value("Replication Domain");
        if (d && strcmp(d, "DVDEFAULT") != 0) {
            attrlist_set(a, "*De-duplication host", d);
        } else if (const char *h = value("*De-duplication host")) {
            // With no domain, or DVDEFAULT, the host is cut at its first dot and put in capitals:
            // "alpha.lab" becomes "ALPHA". The text is copied first because attrlist_set then
            // replaces the attribute that h points into.
            std::string label(h, strcspn(h, "."));
            for (char &c : label)
                c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            attrlist_set(a, "*De-duplication host", label.c_str());
        }
    }
}

errinfo *fail(const char *text)
{
    return msg_create(0, 0, "%s", ARGDESC_STRING, text);
}

// Not waited for; standard descriptors on /dev/null, run in its own
// directory under the cores directory, with exactly the environment given.
// The status pipe makes a program that cannot be run a failed start.
constexpr uint32_t AGENT_SPAWN = 0x2 | SPAWN_DEVNULL | SPAWN_CORESDIR | SPAWN_CLEAN_ENV;
// Pins the combined bits, so a changed flag value stops the build. The status pipe is added at the
// call and is not covered.
static_assert(AGENT_SPAWN == 0x3A);

// Folds 0 and negative results into -1, so the caller needs one test for a failed start.
pid_t spawn_agent(char **argv, char **env)
{
    const pid_t pid = spawn(AGENT_SPAWN | SPAWN_STATUS_PIPE, argv, nullptr, 0, nullptr, env);
    return pid > 0 ? pid : -1;
}

}  // namespace

// Frees memory only: it neither closes the channels nor reaps the agent, so those must be dealt
// with first. Null is accepted.
void ddup_session_free(ddup_session *s)
{
    if (!s)
        return;
    free(s->logfile);
    free(s->agent);
    free(s->hashbuf);
    free(s);
}

errinfo *ddup_session_start(int mode, const char *backup_path, attr *attrs, ddup_session **out)
{
    auto *s = static_cast<ddup_session *>(xcalloc(1, sizeof(ddup_session)));
    s->pid = -1;
    s->check_backup_pending = !attrlist_hasattr(attrs, "De-duplication check backup ", "No");
    ddup_progress_init(&s->progress);
    *out = s;
    char *lib = dvctl_get_libpath();
    struct stat st;
    const bool have_lib = stat(lib, &st) == 0;
    if (!have_lib) {
        errinfo *e = msg_create(61182, 15000, "%s does not exist, check the configuration\n",
                                ARGDESC_FILE, lib);
        if (e) {
            msg_post(10, e);
            msg_free(e);
        }
        free(lib);
        return fail("DeDup session could not be initiated");
    }
    // The session's own list: a recover's node comes from the caller's
    // overrides of the save set's attributes.
    attr *session = attrlist_dup(attrs);
    // Only a recover looks at the environment variable. Starting with replication on also rules
    // out the retry below, which exists to switch to it.
    bool replication = mode != 0 && getenv("RECOVER_FROM_REP_HOST") != nullptr;
    if (mode != 0)
        rewrite_recover_node(&session, &replication);
    // A waiting save keeps its storage-daemon session alive.
    if (ddup_slot_take(mode == 0, mode == 0 ? qvr_save_inactivity_keepalive : nullptr) != 0) {
        // No slot was obtained, so this return must not release one; the later failure path does.
        attrlist_free(session);
        free(lib);
        return fail("Failed to create mutex");
    }
    // Read once, so a retry behaves like the first attempt. run_ddup_sim swaps the command line;
    // no_ddup_spawn starts nothing and waits on fixed ports for an agent started by hand.
    const bool sim = debug_flag("run_ddup_sim"), no_spawn = debug_flag("no_ddup_spawn");
    errinfo *err = nullptr;
    for (int attempt = 0;; ++attempt) {
        ddup_params p;
        p.from_replication = replication ? 1 : 0;
        // Each attempt works on a fresh copy, because the parameter reader may change the list and
        // the retry has to start from the unaltered one.
        attr *sess = attrlist_dup(session);
        err = ddup_read_params(mode, &sess, &p);
        if (err) {
            msg_free(err);
            err = fail("DVCTL initialization failed");
        }
        uint16_t cport = 0, dport = 0;
        const char *host = no_spawn ? localhost_name() : "localhost";
        if (no_spawn) {
            cport = 7777;
            dport = 9999;
        }
        // -1 marks a socket that was not opened: an earlier error skips both and a failed control
        // port skips the data port. The closing code below relies on it.
        const int cl = err ? -1 : dvctl_get_listen_port(host, &cport);
        const int dl = cl < 0 ? -1 : dvctl_get_listen_port(host, &dport);
        if (!err && (cl < 0 || dl < 0))
            err = fail("DVCTL initialization failed");
        if (!err && no_spawn)
            post(60776, 1000, "IP Address = %s\n", "127.0.0.1");
        if (!err) {
            // A path from the parameters wins, then a save set name starting with "OSSR_", then
            // the caller's path. If none applies it stays empty and is passed on as absent.
            if (p.backup_path.empty()) {
                const attr *n = attrlist_find(sess, "saveset name");
                if (n && n->values && strncmp(n->values->text, "OSSR_", 5) == 0)
                    p.backup_path = n->values->text;
                else if (backup_path)
                    p.backup_path = backup_path;
            }
            const char *kind = mode == 0 ? "save" : p.from_replication ? "rec_from_rep" : "rec";
            // Filled by position, so the order must match the fields of ddup_cmdline. It borrows
            // pointers into p and lib, which must stay unchanged until the argument list is built.
            ddup_cmdline c{kind,
                           p.agent.c_str(),
                           p.cache ? p.cache_dir.c_str() : nullptr,
                           p.logs_dir.c_str(),
                           lib,
                           "127.0.0.1",
                           cport,
                           dport,
                           p.chunk_size,
                           p.conforming,
                           Debug,
                           static_cast<long>(getpid()),
                           static_cast<unsigned long>(pthread_self())};
            // A retry would otherwise lose the first attempt's name. The simulator's command line
            // sets none, so it stays null there.
            free(s->logfile);
            s->logfile = nullptr;
            char **argv = sim ? ddup_sim_argv(cport, "127.0.0.1", dport, mode != 0, Debug)
                              : ddup_agent_argv(&c, &s->logfile);
            char **env = ddup_agent_env();
            if (!argv || !argv[0]) {
                err = fail("No De-dup context session created");
            } else if (Quit) {
                err = fail("Dedup backup interrupted");
            } else {
                DPRINTF(1, "Spawning %s\n", argv[0]);
                s->pid = no_spawn ? -1 : spawn_agent(argv, env);
                free(s->agent);
                // Copied because argv is freed just below, while exit messages need the name until
                // the session ends.
                s->agent = xstrdup(argv[0]);
                if (!no_spawn && s->pid < 0)
                    err = fail("Spawning dvagent failed");
            }
            ddup_free_argv(argv);
            ddup_free_argv(env);
            if (!err) {
                // Seconds: 60 normally, 1800 with the flag file. The attribute is a factor, so 3
                // gives 180 or 5400; zero and negative values are ignored.
                int longest = debug_flag("increase_ddup_save_timeout") ? 1800 : 60;
                if (attrlist_find(sess, "QVR_DEDUP_MAX_DVAGENT_TIMEOUT")) {
                    const int k = attrlist_getint(sess, "QVR_DEDUP_MAX_DVAGENT_TIMEOUT");
                    if (k > 0)
                        longest *= k;
                }
                ddup_init_values v{mode,
                                   p.label.c_str(),
                                   p.user.c_str(),
                                   p.password.c_str(),
                                   p.server.empty() ? nullptr : p.server.c_str(),
                                   p.path.c_str(),
                                   p.backup_path.empty() ? nullptr : p.backup_path.c_str(),
                                   p.client.c_str(),
                                   p.cache};
                dvctl_envlist env_list = ddup_init_envlist(&v);
                err = ddup_wait_connections(s, cl, dl, longest, mode, &env_list, sess);
                free_dvctl_envlist(&env_list);
            }
        }
        // The listening sockets serve this attempt only; accepted connections have descriptors of
        // their own.
        if (cl >= 0)
            close(cl);
        if (dl >= 0)
            close(dl);
        explicit_bzero(p.password.data(), p.password.size());
        attrlist_free(sess);
        if (!err)
            break;
        // Close what was set up without waiting on an agent that may never end.
        if (s->data) {
            dvdata_destroy_context(s->data);
            s->data = nullptr;
        }
        if (s->ctl) {
            auto *d = static_cast<dvctl_data *>(dvctl_get_private_data(s->ctl));
            dvctl_close(&s->ctl);
            if (d) {
                attrlist_free(d->attrs);
                free(d);
            }
        }
        int status = 0;
        if (s->pid > 0 && waitpid(s->pid, &status, WNOHANG) == s->pid)
            s->pid = -1;
        const attr *rep_host = attrlist_find(session, "*Replication host");
        // Retries once, and only a recover that was not already using replication. A
        // "Deduplication Node" attribute, even an empty one, prevents it, as the node was then
        // chosen explicitly. The replication host must have a non-empty name.
        if (attempt == 0 && mode != 0 && !replication &&
            !attrlist_find(session, "Deduplication Node") && rep_host && rep_host->values &&
            rep_host->values->text[0]) {
            replication = true;
            errinfo *e = msg_create(61747, 52000,
                                    "Retry - attempting to restore from replication host %s\n",
                                    ARGDESC_HOST, rep_host->values->text);
            if (e) {
                msg_post(2, e);
                msg_free(e);
            }
            msg_free(err);
            err = nullptr;
            continue;
        }
        break;
    }
    attrlist_free(session);
    free(lib);
    if (err) {
        ddup_slot_release();
        return err;
    }
    // Allocated only for an established session; after a failed start it is null, which
    // ddup_session_free accepts.
    s->hashbuf = static_cast<unsigned char *>(xcalloc(1, 1080));
    return nullptr;
}
