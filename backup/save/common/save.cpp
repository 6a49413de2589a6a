// The save program's per-thread block, usage lines, environment setter and
// signal handler, and its process-wide counters.
#include "backup/save/common/save.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <pthread.h>
#include <strings.h>

#include "backup/save/common/savelist.h"
#include "liblocal/proc/qjuser.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "qvr/lib/jobs/jobind.h"
#include "qvr/lib/client/clientfacts.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/clnt/clnt_tcp.h"

int save_pid = 0;
int save_step = 1;
char save_step_letter = 'a';
int save_total_steps = 7;
int save_total_files = 0;
uint64_t save_total_kb = 0;
volatile int quit_signal = 0;
int Is_DPSS = 0;

namespace {

pthread_key_t save_key;
int save_key_made = 0;
pthread_once_t save_key_once = PTHREAD_ONCE_INIT;

void save_t_clean(void *p)
{
    save_t *sp = static_cast<save_t *>(p);
    if (!sp)
        return;
    savelist_free(sp->list);
    free(sp);
}

void create_thread_key_save()
{
    if (pthread_key_create(&save_key, save_t_clean) != 0) {
        // The run that asked fails; the host process goes on.
        fputs("create_thread_key_save: unable to create thread-local storage key.", stderr);
        return;
    }
    save_key_made = 1;
}

// A thread's block starts zeroed: no list, no counts.
save_t *save_t_init()
{
    return static_cast<save_t *>(calloc(1, sizeof(save_t)));
}

}  // namespace

bool save_run_failed_an_entry(const save_t *sp)
{
    return sp && sp->severity_at_start < JOB_IND_ERROR && job_ind_max_severity() >= JOB_IND_ERROR;
}

bool save_run_missed_a_path(const char *ssname, const qvr_t *t)
{
    return unknown_savesets_seen && ((ssname && strcasecmp(ssname, "pseudo_saveset") == 0) ||
                                     (t && t->ssnchn && t->ssnchn_owned));
}

save_t *get_save_t_varp()
{
    pthread_once(&save_key_once, create_thread_key_save);
    if (!save_key_made)
        return nullptr;
    if (void *p = pthread_getspecific(save_key))
        return static_cast<save_t *>(p);
    save_t *sp = save_t_init();
    if (!sp)
        return nullptr;
    if (pthread_setspecific(save_key, sp) != 0) {
        free(sp);
        return nullptr;
    }
    return sp;
}

void save_flags_init(save_flags_t *flags, const char *client)
{
    *flags = save_flags_t{};
    flags->verbose = 1;
    flags->width = -1;
    flags->srs = 3;
    flags->client = client ? strdup(client) : nullptr;
    flags->local_host = client ? strdup(client) : nullptr;
    flags->stream_count = 1;
}

void save_flags_free(save_flags_t *flags)
{
    for (char **p : {&flags->client_name, &flags->client, &flags->group, &flags->masquerade,
                     &flags->level_name, &flags->local_host, &flags->client_address})
        free(*p);
    *flags = save_flags_t{};
}

void save_usage(const char *progname)
{
    const uint32_t bare = MSG_STDERR | MSG_NOPREFIX;
    msg_print(6563, 0, bare, "usage: %s [<options>] [path ...]\n\n", ARGDESC_STRING,
              progname ? progname : "save");
    msg_print(
        96612, 0, bare,
        "options: [-BEiLKVSnquvxz] [-s server] [-J storage node] [-c client-name] [-N name]\n");
    msg_print(
        208073, 0, bare,
        "\t[-e expiration time] [-w browse time] [-y retention time[,twin_retention time]]\n");
    msg_print(
        141419, 0, bare,
        "\t[-f dirfile] [-o save operations] [-b pool] [-F file] [-I input file] [-g group]\n");
    msg_print(141420, 0, bare, "\t[-l level] [-t date] [-m masquerade] [-W width]\n");
}

int qvr_setenv_or_exit(const char *name, const char *value)
{
    if (!name || !value)
        return 0;
    const size_t n = strlen(name) + strlen(value) + 2;
    char *text = static_cast<char *>(malloc(n));
    if (!text) {
        const int e = errno;
        msg_print(90006, 15000 + e, MSG_STDERR,
                  "Unable to allocate memory for the environment variable buffer: %s\n",
                  ARGDESC_ERRSTR, strerror(e));
        return 1;
    }
    snprintf(text, n, "%s=%s", name, value);
    // The environment keeps the text; the one it replaces is freed, so that
    // a host process running many saves does not collect them.
    static std::mutex lock;
    static std::map<std::string, char *> held;
    std::lock_guard<std::mutex> guard(lock);
    if (qj_putenv(text) != 0) {
        const int e = errno;
        msg_print(90007, 15000 + e, MSG_STDERR, "Unable to set the environment variables: %s\n",
                  ARGDESC_ERRSTR, strerror(e));
        free(text);
        return 1;
    }
    char *&slot = held[name];
    free(slot);
    slot = text;
    return 0;
}

void save_signal_handler(int sig)
{
    // A cloud gateway that went away is its connection's error to report, not
    // a reason to stop the save. The debug line is left out: the debug output
    // takes locks, which a handler must not.
    if (sig == SIGPIPE && is_skv_inited())
        return;
    if (quit_signal == 0)
        quit_signal = sig;
    Quit = 1;
}

attr *save_client_facts()
{
    return get_client_attrs();
}
