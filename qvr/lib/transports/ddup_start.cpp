#include "qvr/lib/transports/ddup_start.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "liblocal/qjalloc.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/transports/ddup_agent.h"

namespace {

ddup_param_reader Reader;

errinfo *fail(const char *text) { return msg_create(0, 0, "%s", ARGDESC_STRING, text); }

pid_t spawn_agent(char **argv, char **env)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv, env);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

} // namespace

ddup_param_reader ddup_set_param_reader(ddup_param_reader reader)
{
    ddup_param_reader old = Reader;
    Reader = reader;
    return old;
}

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
        errinfo *e = msg_create(61182, 15000, "%s does not exist, check the configuration\n", ARGDESC_FILE, lib);
        if (e) {
            msg_post(10, e);
            msg_free(e);
        }
        free(lib);
        return fail("DeDup session could not be initiated");
    }
    if (ddup_slot_take(mode == 0, nullptr) != 0) {
        free(lib);
        return fail("Failed to create mutex");
    }
    ddup_params p;
    errinfo *err = Reader ? Reader(mode, attrs, &p) : fail("DVCTL initialization failed");
    uint16_t cport = 0, dport = 0;
    const int cl = err ? -1 : dvctl_get_listen_port("localhost", &cport);
    const int dl = cl < 0 ? -1 : dvctl_get_listen_port("localhost", &dport);
    if (!err && (cl < 0 || dl < 0))
        err = fail("DVCTL initialization failed");
    if (!err) {
        if (p.backup_path.empty() && backup_path)
            p.backup_path = backup_path;
        const char *kind = mode == 0 ? "save" : p.from_replication ? "rec_from_rep" : "rec";
        ddup_cmdline c{kind, p.agent.c_str(), p.cache ? p.cache_dir.c_str() : nullptr, p.logs_dir.c_str(), lib,
                       "127.0.0.1", cport, dport, p.chunk_size, p.conforming, Debug,
                       static_cast<long>(getpid()), static_cast<unsigned long>(pthread_self())};
        char **argv = ddup_agent_argv(&c, &s->logfile);
        char **env = ddup_agent_env();
        DPRINTF(1, "Spawning %s\n", argv[0]);
        s->pid = spawn_agent(argv, env);
        s->agent = xstrdup(argv[0]);
        ddup_free_argv(argv);
        ddup_free_argv(env);
        if (s->pid < 0) {
            err = fail("Spawning dvagent failed");
        } else {
            int longest = 60;
            if (attrlist_find(attrs, "QVR_DEDUP_MAX_DVAGENT_TIMEOUT")) {
                const int k = attrlist_getint(attrs, "QVR_DEDUP_MAX_DVAGENT_TIMEOUT");
                if (k > 0)
                    longest *= k;
            }
            ddup_init_values v{mode, p.label.c_str(), p.user.c_str(), p.password.c_str(),
                               p.server.empty() ? nullptr : p.server.c_str(), p.path.c_str(),
                               p.backup_path.empty() ? nullptr : p.backup_path.c_str(), p.client.c_str(), p.cache};
            dvctl_envlist env_list = ddup_init_envlist(&v);
            err = ddup_wait_connections(s, cl, dl, longest, mode, &env_list, attrs);
            free_dvctl_envlist(&env_list);
        }
    }
    if (cl >= 0)
        close(cl);
    if (dl >= 0)
        close(dl);
    free(lib);
    if (err) {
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
        ddup_slot_release();
        return err;
    }
    s->hashbuf = static_cast<unsigned char *>(xcalloc(1, 1080));
    return nullptr;
}
