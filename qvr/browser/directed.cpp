// Directed recovers through the client execution program.
#include "qvr/browser/directed.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "liblocal/proc/qjpwd.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/browser/browse_entry.h"
#include "qvr/browser/exclusions.h"
#include "qvr/browser/indexbr.h"
#include "qvr/browser/recover_session.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

constexpr int QVREXEC_START_FAILED = 76;

std::string user_name()
{
    char name[514] = {};
    getusername(name, sizeof name);
    return name;
}

void pause_ms(long ms)
{
    struct timespec ts {
        ms / 1000, (ms % 1000) * 1000000L
    };
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Prints every line qvrexec relays; false at the end of its output.
bool relay_line(dr_channel *ch)
{
    char line[12288];
    while (fgets(line, sizeof line, ch->out)) {
        size_t n = strlen(line);
        if (n && line[n - 1] == '\n')
            line[--n] = '\0';
        if (n) {
            msg_print(0, 0, MSG_STDOUT, "%s\n", ARGDESC_STRING, line);
            return true;
        }
    }
    return false;
}

}  // namespace

void dr_cancel(dr_channel *ch)
{
    kill(ch->pid, SIGINT);
    // The program has 60 seconds to end after the interrupt, then it is killed.
    for (int waited = 0; !dr_poll_exit(ch); ++waited) {
        if (waited && waited % 60 == 0)
            kill(ch->pid, SIGKILL);
        pause_ms(1000);
    }
}

std::string dr_user_env(const dr_context *, bool exec)
{
    return (exec ? "RUSER=" : "") + user_name();
}

std::string dr_command(const dr_context *ctx, bool exec)
{
    std::vector<std::string> words;
    if (exec)
        words.emplace_back("RCMD=");
    words.emplace_back(get_crossplatform() ? "cx_recover" : "recover");
    if (!ctx->relocate_dir.empty()) {
        words.emplace_back("-d");
        words.push_back(ctx->relocate_dir);
    }
    words.emplace_back("-s");
    words.push_back(ctx->server);
    if (const char *loc = session_attr_get("forced volume location")) {
        words.emplace_back("-J");
        words.emplace_back(loc);
    }
    for (const std::string &f : ctx->exclude_files) {
        words.emplace_back("-e");
        words.push_back(f);
    }
    for (const std::string &p : ctx->passphrases) {
        words.emplace_back("-p");
        words.push_back(p);
    }
    words.push_back(std::string("-i") + ctx->overwrite);
    if (ctx->debug_level > 0) {
        words.emplace_back("-D");
        words.push_back(std::to_string(ctx->debug_level));
    }
    if (ctx->noop)
        words.emplace_back("-n ");
    if (!ctx->ssid_list.empty()) {
        for (const std::string &id : ctx->ssid_list) {
            words.emplace_back("-S");
            words.push_back(id);
        }
        for (const std::string &op : ctx->operands)
            words.push_back(op);
    } else {
        words.emplace_back("-c");
        words.push_back(ctx->client);
        for (const char *w : {"-a", "-I", "-"})
            words.emplace_back(w);
        if (!ctx->namespace_word.empty()) {
            words.emplace_back("-x");
            words.push_back(ctx->namespace_word);
        }
    }
    const attr *extra = recover_state_get()->extra_attrs;
    for (const char *name : {"Deduplication Node", "Replication Node", "Replication Domain"}) {
        const char *value = attrlist_getvalue(extra, name);
        if (value && *value) {
            words.emplace_back("-X");
            words.push_back(std::string(name) + "=" + value);
        }
    }
    std::vector<char *> argv;
    // "RCMD=" goes in front of the joined rest.
    for (size_t i = exec ? 1 : 0; i < words.size(); ++i)
        argv.push_back(words[i].data());
    argv.push_back(nullptr);
    char *joined = command_string(argv.data(), 1, nullptr, 0);
    std::string text = joined ? joined : "";
    free(joined);
    return (exec ? "RCMD=" : "") + text;
}

errinfo *dr_write(dr_channel *ch, const char *data, size_t length)
{
    const ssize_t n = write(ch->in_fd, data, length);
    DPRINTF(3, "Writing %u bytes (%s), result is %u\n", static_cast<unsigned>(length), data,
            static_cast<unsigned>(n));
    if (n < 0 || static_cast<size_t>(n) != length)
        return err_set(1, n < 0 ? errno : EIO);
    return nullptr;
}

bool dr_exit_check(dr_channel *ch)
{
    dr_context *ctx = ch->ctx;
    if (ctx->wait_result == 0)
        return ch->done;
    if (ctx->wait_result == -1) {
        ch->done = true;
        msg_print(16207, 0, MSG_STDERR, "Unable to find child process %ld during remote recover\n",
                  ARGDESC_LONG, std::to_string(ch->pid).c_str());
        return true;
    }
    if (ctx->wait_result == ch->pid) {
        ch->done = true;
        const int st = ctx->wait_status;
        if (WIFEXITED(st) && WEXITSTATUS(st) != 0) {
            ch->exit_code = WEXITSTATUS(st);
            if (ch->exit_code == QVREXEC_START_FAILED)
                msg_print(16208, 0, MSG_STDERR, "Failed to start remote recover\n");
            else
                msg_print(16209, 0, MSG_STDERR, "qvrexec exited with code %d\n", ARGDESC_INT,
                          std::to_string(ch->exit_code).c_str());
            msg_print(16210, 0, MSG_STDERR, "Remote recover to \"%s\" failed\n", ARGDESC_STRING,
                      ctx->target.c_str());
        } else if (WIFSIGNALED(st)) {
            ch->exit_code = 128 + WTERMSIG(st);
            msg_print(16211, 0, MSG_STDERR, "qvrexec exited with signal %d\n", ARGDESC_INT,
                      std::to_string(WTERMSIG(st)).c_str());
        }
    }
    return ch->done;
}

bool dr_poll_exit(dr_channel *ch)
{
    if (ch->done)
        return true;
    int status = 0;
    ch->ctx->wait_result = waitpid(ch->pid, &status, WNOHANG);
    ch->ctx->wait_status = status;
    return dr_exit_check(ch);
}

errinfo *dr_send_files(dr_channel *ch, browse_entry *ep)
{
    recover_state *rs = recover_state_get();
    ch->sent = true;
    if (!ep || ch->done)
        return nullptr;
    for (browse_entry *c = ep->e_child; c && !rs->cancel; c = c->e_next) {
        if (dr_poll_exit(ch))
            return nullptr;
        if (errinfo *e = dr_send_files(ch, c))
            return e;
        if (ch->done)
            return nullptr;
    }
    if (rs->cancel) {
        dr_cancel(ch);
        return msg_create(80313, 0, "Directed recover request cancelled");
    }
    if (!ep->e_savetime || !(ep->e_flags & E_MARKED))
        return nullptr;
    if (ep->e_savetime != ch->last_time) {
        ch->last_time = ep->e_savetime;
        char when[64];
        gmt_ctime(ep->e_savetime, when, sizeof when);
        const std::string line = std::string("-t ") + when + "\n";
        DPRINTF(3, "setting time to %s", when);
        if (dr_poll_exit(ch))
            return nullptr;
        if (errinfo *e = dr_write(ch, line.c_str(), line.size()))
            return msg_create(80314, e->code,
                              "Unable to send save time to %s for directed recover: %s",
                              ARGDESC_STRING, ch->ctx->target.c_str(), ARGDESC_STRING,
                              e->text ? e->text : "");
    }
    std::vector<char> index(RECOVER_PATH_MAX + 3);
    const char *path = entrypath(ep);
    if (!path || !indexbr_get()->ops.to_index_path(path, index.data(), index.size()))
        return msg_create(80315, 0, "Unable to send filename %s to %s for directed recover: %s",
                          ARGDESC_STRING, path ? path : "", ARGDESC_STRING, ch->ctx->target.c_str(),
                          ARGDESC_STRING, strerror(ENAMETOOLONG));
    // A name holding a newline would read as two names on the other side.
    if (strchr(index.data(), '\n'))
        return msg_create(80315, 0, "Unable to send filename %s to %s for directed recover: %s",
                          ARGDESC_STRING, index.data(), ARGDESC_STRING, ch->ctx->target.c_str(),
                          ARGDESC_STRING, strerror(EINVAL));
    DPRINTF(3, "recovering file %s", index.data());
    const std::string line = std::string(index.data()) + "\n";
    if (dr_poll_exit(ch))
        return nullptr;
    if (errinfo *e = dr_write(ch, line.c_str(), line.size()))
        return msg_create(80315, e->code,
                          "Unable to send filename %s to %s for directed recover: %s",
                          ARGDESC_STRING, index.data(), ARGDESC_STRING, ch->ctx->target.c_str(),
                          ARGDESC_STRING, e->text ? e->text : "");
    unmarkep(ep, 3);
    return nullptr;
}

void dr_relay_output(dr_channel *ch)
{
    recover_state *rs = recover_state_get();
    for (;;) {
        if (rs->cancel) {
            dr_cancel(ch);
            relay_line(ch);
            msg_print(16198, 0, MSG_STDERR, "Directed recover request cancelled.\n");
            break;
        }
        if (!relay_line(ch)) {
            // End of its output: it has ended or is about to.
            while (!dr_poll_exit(ch))
                pause_ms(100);
            break;
        }
        if (dr_poll_exit(ch))
            break;
    }
    while (relay_line(ch)) {
    }
}

errinfo *dr_exec_recover(dr_context *ctx)
{
    const std::string command = dr_command(ctx, true);
    const std::string user = dr_user_env(ctx, true);
    std::vector<std::string> args = {"qvrexec", "-c",
                                     ctx->target.empty() ? ctx->client : ctx->target, "-f", "-"};
    if (ctx->debug_level > 0) {
        args.emplace_back("-D");
        args.push_back(std::to_string(ctx->debug_level));
    }
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string catch_stdout = "QVR_CATCH_CHILD_STDOUT=ON";
    std::vector<std::string> env_texts = {command, user, catch_stdout};
    std::vector<char *> envp;
    for (std::string &e : env_texts)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int in[2], out[2];
    if (pipe(in) != 0)
        return msg_create(67082, 0, "Could not create input pipe for qvrexec: %s\n", ARGDESC_STRING,
                          strerror(errno));
    if (pipe(out) != 0) {
        const int e = errno;
        close(in[0]);
        close(in[1]);
        return msg_create(67083, 0, "Could not create output pipe for qvrexec: %s\n",
                          ARGDESC_STRING, strerror(e));
    }
    const int fds[3] = {in[0], out[1], out[1]};
    dr_channel ch{};
    ch.ctx = ctx;
    ch.in_fd = in[1];
    ch.out_fd = out[1];
    // The parent's ends stay out of the program.
    fcntl(in[1], F_SETFD, FD_CLOEXEC);
    fcntl(out[0], F_SETFD, FD_CLOEXEC);
    ch.pid = spawn(SPAWN_STATUS_PIPE, argv.data(), nullptr, 0, fds, envp.data());
    if (ch.pid < 0) {
        const int e = errno;
        for (int fd : {in[0], in[1], out[0], out[1]})
            close(fd);
        return msg_create(67085, 0, "Could not spawn qvrexec process: %s\n", ARGDESC_STRING,
                          strerror(e));
    }
    close(in[0]);
    close(out[1]);
    errinfo *err = dr_send_files(&ch, ctx->root);
    if (close(in[1]) != 0)
        DPRINTF(1, "Error closing pipe to %s.\n", "qvrexec");
    if (err) {
        kill(ch.pid, SIGINT);
        while (!dr_poll_exit(&ch))
            pause_ms(100);
        close(out[0]);
        return err;
    }
    ch.out = fdopen(out[0], "r");
    if (!ch.out) {
        kill(ch.pid, SIGINT);
        while (!dr_poll_exit(&ch))
            pause_ms(100);
        close(out[0]);
        return msg_create(67084, 0,
                          "Cannot open input pipe from %s for reading directed recover results.\n",
                          ARGDESC_STRING, "qvrexec");
    }
    dr_relay_output(&ch);
    fclose(ch.out);
    if (ch.exit_code != 0)
        return msg_create(16210, 0, "Remote recover to \"%s\" failed\n", ARGDESC_STRING,
                          ctx->target.c_str());
    return nullptr;
}

errinfo *dr_dispatch(dr_context *ctx)
{
    switch (ctx->kind) {
    case 1:
    case 2:
        if (ctx->job_based)
            return msg_create(0, 0, "Directed recovers through the job daemon are not supported\n");
        return dr_exec_recover(ctx);
    case 5:
        return msg_create(16193, 0, "Directed recover of SQL Server not currently supported.\n");
    case 6:
        return msg_create(16194, 0, "Directed recover of Exchange not currently supported.\n");
    case 7:
        return msg_create(16195, 0, "Directed recover of Notes not currently supported.\n");
    case 8:
        return msg_create(16196, 0, "Directed recover of Sybase not currently supported.\n");
    case 11:
        return msg_create(63241, 0, "Directed recover of MEDITECH not currently supported.\n");
    default:
        return msg_create(16197, 0, "Unknown name space %d\n", ARGDESC_INT,
                          std::to_string(ctx->kind).c_str());
    }
}

errinfo *directed_recover(const char *server, const char *client, const char *target,
                          const char *relocate_dir, const char *namespace_word, uint32_t kind,
                          browse_entry *root, const val *ssid_list, char *const *operands,
                          const val *passphrases, int noop_count, int debug_level)
{
    recover_state *rs = recover_state_get();
    const std::string user = user_name();
    msg_print(179706, 0, MSG_STDOUT,
              "Checking if the user '%s' has the privilege to perform directed recovery on server "
              "'%s' for the recovery of the client '%s'.\n",
              ARGDESC_STRING, user.c_str(), ARGDESC_STRING, server ? server : "", ARGDESC_STRING,
              client ? client : "");
    if (!can_direct_remote_recover(server)) {
        msg_print(
            179707, 0, MSG_STDERR,
            "Permission denied. User '%s' does not have the privilege to perform the directed "
            "recovery.\n",
            ARGDESC_STRING, user.c_str());
        return msg_create(179708, 0,
                          "Permission denied. User '%s' does not have the privilege to perform the "
                          "directed recoveries on the server '%s'.\n",
                          ARGDESC_STRING, user.c_str(), ARGDESC_STRING, server ? server : "");
    }
    dr_context ctx{};
    ctx.server = server ? server : "";
    ctx.client = client ? client : "";
    ctx.target = target ? target : "";
    ctx.relocate_dir = relocate_dir ? relocate_dir : "";
    ctx.namespace_word = namespace_word ? namespace_word : "";
    for (const val *v = passphrases; v; v = v->next)
        ctx.passphrases.emplace_back(v->text);
    ctx.kind = kind;
    ctx.debug_level = debug_level;
    ctx.overwrite = *getIflg() ? *getIflg() : rs->overwrite_letter;
    ctx.noop = noop_count > 0;
    ctx.root = root;
    qvr_t *t = get_qvr_t_varp();
    ctx.job_based = t->jobid && t->ssnchn;
    if (exclude_enabled())
        for (const exclude_file *f = exclude_file_list(); f; f = f->next)
            ctx.exclude_files.emplace_back(f->name);
    for (const val *v = ssid_list; v; v = v->next)
        ctx.ssid_list.emplace_back(v->text);
    for (char *const *op = operands; op && *op; ++op)
        ctx.operands.emplace_back(*op);
    if (rs->browse_root && indexbr_get()->ops.prune)
        indexbr_get()->ops.prune(rs->browse_root);
    if (rs->cancel)
        return msg_create(67078, 0, "Directed recover signaled to terminate.\n");
    struct sigaction sa;
    install_cancel_handlers(&sa);
    if (rs->verbose > 0)
        msg_print(53262, 0, MSG_STDOUT,
                  "Initiating remote recover to %s from server %s, this may take a while...\n",
                  ARGDESC_STRING, ctx.target.c_str(), ARGDESC_STRING, ctx.server.c_str());
    errinfo *e = dr_dispatch(&ctx);
    if (rs->browse_root && indexbr_get()->ops.prune)
        indexbr_get()->ops.prune(rs->browse_root);
    return e;
}
