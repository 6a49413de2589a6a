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
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/exclusions.h"
#include "qvr/browser/retrieval/recover_session.h"
#include "qvr/browser/retrieval/retrieval.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/jobs/jobind.h"
#include "qvr/lib/jobs/jobreply.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/protocols/rm_client.h"
#include "qvr/lib/protocols/rm_report.h"
#include "messages/render.h"
#include "rpc/lib/ssn/ssn_registry.h"
#include "rpc/lib/ssn/ssn_wire.h"
#include "rpc/lib/xdr/xdr.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

constexpr int QVREXEC_START_FAILED = 76;

template <typename T>
xdrproc_t xproc(bool_t (*f)(XDR *, T *))
{
    return reinterpret_cast<xdrproc_t>(f);
}

// Decodes a handler's message body; freed with the same procedure.
template <typename T>
errinfo *body(ssnchnl *s, T *obj, bool_t (*f)(XDR *, T *))
{
    *obj = T{};
    return s->ops->getbody(s, obj, xproc(f));
}

void print_with_newline(int msgnum, const char *text)
{
    const size_t n = strlen(text);
    msg_print(msgnum, 0, MSG_STDERR, "%s%s", ARGDESC_STRING, text, ARGDESC_STRING,
              n && text[n - 1] == '\n' ? "" : "\n");
}

// The file list, once, when the remote job can read it; a failure cancels the run.
void send_list_once(dr_channel *ch)
{
    // Before the creation's reply the child's id is unknown: the wait loop sends then.
    if (ch->sent || !ch->child_job)
        return;
    errinfo *e = dr_send_files(ch, ch->ctx->root);
    if (ch->ctx->job_session)
        err_free(job_close_stdin(ch->ctx->job_session, ch->child_job));
    if (e) {
        msg_post(MSG_STDERR, e);
        recover_state_get()->cancel = 1;
    }
}

std::string user_name()
{
    char name[514] = {};
    getusername(name, sizeof name);
    return name;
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
    if (ch->ctx->job_based) {
        if (ch->ctx->job_session) {
            ssnchnl_job_signal_msg m{};
            m.jobid = ch->child_job;
            m.signo = SIGINT;
            err_free(ch->ctx->job_session->ops->sendmsg(ch->ctx->job_session, 110, SSNCHNL_NOREPLY,
                                                        &m, xproc(xdr_ssnchnl_job_signal_msg)));
        }
        return;
    }
    kill(ch->pid, SIGINT);
    // The program has 60 seconds to end after the interrupt, then it is killed.
    while (!dr_wait_exit(ch, 60000))
        kill(ch->pid, SIGKILL);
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
    if (ch->ctx->job_based) {
        if (!ch->ctx->job_session)
            return err_set(1, EPIPE);
        return job_send_stdin(ch->ctx->job_session, ch->child_job, data,
                              static_cast<uint32_t>(length));
    }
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
        // Gone without a status: what it recovered is unknown, which is no success.
        ch->exit_code = -1;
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
    if (ch->ctx->job_based)
        return recover_state_get()->cancel == 1;
    if (ch->done)
        return true;
    int status = 0;
    ch->ctx->wait_result = waitpid(ch->pid, &status, WNOHANG);
    ch->ctx->wait_status = status;
    return dr_exit_check(ch);
}

bool dr_wait_exit(dr_channel *ch, int ms)
{
    if (ch->ctx->job_based) {
        // No child of ours: only the cancel ends the wait.
        if (!dr_poll_exit(ch))
            qj_sleep_ms(ms);
        return dr_poll_exit(ch);
    }
    if (ch->done)
        return true;
    int status = 0;
    ch->ctx->wait_result = qj_wait_child_until(ch->pid, &status, qj_deadline_after_ms(ms));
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
            while (!dr_wait_exit(ch, 100)) {
            }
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
        while (!dr_wait_exit(&ch, 100)) {
        }
        close(out[0]);
        return err;
    }
    ch.out = fdopen(out[0], "r");
    if (!ch.out) {
        kill(ch.pid, SIGINT);
        while (!dr_wait_exit(&ch, 100)) {
        }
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
        return ctx->job_based ? dr_job_recover(ctx) : dr_exec_recover(ctx);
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
    ctx.job_session = nullptr;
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

errinfo *dr_hstdio_data(ssnchnl *s, void *, const ssnchnl_message_header *hdr)
{
    if (hdr->msgtype != 21 && hdr->msgtype != 22) {
        DPRINTF(1, "Invalid message type passed to dr_hstdio_data\n");
        return err_set(1, EINVAL);
    }
    ssnchnl_job_stdio_msg m;
    if (errinfo *e = body(s, &m, xdr_ssnchnl_job_stdio_msg))
        return e;
    if (m.len && m.data) {
        fwrite(m.data, 1, m.len, stdout);
        fflush(stdout);
    }
    __qjmo_xdr_free(xproc(xdr_ssnchnl_job_stdio_msg), &m);
    return nullptr;
}

errinfo *dr_job_state(ssnchnl *s, void *user_data, const ssnchnl_message_header *)
{
    dr_channel *ch = static_cast<dr_channel *>(user_data);
    job_update_state_args m;
    if (errinfo *e = body(s, &m, xdr_job_update_state_args))
        return e;
    const int prev = ch->job_state;
    ch->job_state = static_cast<int>(m.state);
    switch (ch->job_state) {
    case 30:
        DPRINTF(1, "Recover job (id=%u) moved to started state\n", ch->parent_job);
        break;
    case 40:
        DPRINTF(1, "Recover job (id=%u) moved to active state\n", ch->parent_job);
        send_list_once(ch);
        break;
    case 60:
        DPRINTF(1, "Recover job (id=%u) moved to cancelled state\n", ch->parent_job);
        break;
    case 70:
        DPRINTF(2, "Recover job (id=%u) moved to completed state\n", ch->parent_job);
        break;
    default:
        DPRINTF(2, "Recover job (id=%u) changed state from %d to %d\n", ch->parent_job, prev,
                ch->job_state);
    }
    return nullptr;
}

errinfo *dr_job_exit(ssnchnl *s, void *user_data, const ssnchnl_message_header *)
{
    dr_channel *ch = static_cast<dr_channel *>(user_data);
    job_exit_status m;
    if (errinfo *e = body(s, &m, xdr_job_exit_status))
        return e;
    ch->done = true;
    if (m.valid) {
        ch->exit_code = m.exit_code;
        ch->exit_known = true;
    }
    DPRINTF(2, "Received child job exit status: %u\n", static_cast<unsigned>(m.exit_code));
    return nullptr;
}

errinfo *dr_job_indication(ssnchnl *s, void *, const ssnchnl_message_header *)
{
    job_indication_args m;
    if (errinfo *e = body(s, &m, xdr_job_indication_args))
        return e;
    if (m.text)
        print_with_newline(0, m.text);
    __qjmo_xdr_free(xproc(xdr_job_indication_args), &m);
    return nullptr;
}

errinfo *dr_job_indication2(ssnchnl *s, void *, const ssnchnl_message_header *)
{
    job_indicationV2_args m;
    if (errinfo *e = body(s, &m, xdr_job_indicationV2_args))
        return e;
    if (m.st) {
        if (char *text = render_structext(nullptr, m.st)) {
            print_with_newline(6210, text);
            free(text);
        }
    }
    __qjmo_xdr_free(xproc(xdr_job_indicationV2_args), &m);
    return nullptr;
}

errinfo *dr_session_closed(const ssnchnl_exitinfo *info, void *user_data)
{
    dr_channel *ch = static_cast<dr_channel *>(user_data);
    const bool known = info && info->exit_status_known;
    DPRINTF(3, "remote process exited with exit code: %s%d\n", known ? "" : "(unknown) ",
            known ? static_cast<int>(info->exit_status) : 0);
    ch->done = true;
    if (known) {
        ch->exit_code = static_cast<int>(info->exit_status);
        ch->exit_known = true;
    }
    ch->ctx->job_session = nullptr;
    return nullptr;
}

time_t dr_job_wait_limit()
{
    const char *text = qj_getenv("QVR_RECOVER_JOB_WAIT");
    if (!text || !*text)
        return DR_JOB_WAIT_DEFAULT;
    char *end = nullptr;
    errno = 0;
    const long long v = strtoll(text, &end, 10);
    if (end == text || *end || errno == ERANGE || v <= 0)
        return DR_JOB_WAIT_DEFAULT;
    return static_cast<time_t>(v);
}

errinfo *dr_job_recover(dr_context *ctx)
{
    recover_state *rs = recover_state_get();
    const std::string command = dr_command(ctx, false);
    const std::string user = dr_user_env(ctx, false);
    if (command.empty() || user.empty())
        return msg_create(179709, 0,
                          "Unable to allocate resources for the job-based directed recovery: %s.\n",
                          ARGDESC_STRING, strerror(ENOMEM));
    msg_print(179710, 0, MSG_STDOUT,
              "Building the recover command to be invoked on the remote target '%s' to recover "
              "the save set to remote location '%s'.\n",
              ARGDESC_STRING, ctx->target.c_str(), ARGDESC_STRING, ctx->relocate_dir.c_str());
    qvr_t *t = get_qvr_t_varp();
    dr_channel ch{};
    ch.ctx = ctx;
    ch.parent_job = t->jobid;
    ctx->job_session = t->ssnchn;
    // The command text carries the pass phrases: it is never traced.
    attr *attrs = nullptr;
    const char *dest = rs->recover_target ? rs->recover_target : ctx->target.c_str();
    attrlist_set(&attrs, "destination host", dest);
    if (!ctx->client.empty()) {
        attrlist_set(&attrs, "QX Client name/id", ctx->client.c_str());
        attrlist_set(&attrs, "source host", ctx->client.c_str());
    }
    msg_print(179711, 0, MSG_STDOUT,
              "Creating the recovery job with the command '%s' to monitor the recovery running "
              "on the remote target '%s'.\n",
              ARGDESC_STRING, get_crossplatform() ? "cx_recover" : "recover", ARGDESC_STRING,
              ctx->target.c_str());
    // Registered before the creation: the child's first state may come before its reply.
    ssnchnl *s = ctx->job_session;
    // Borrowed from the job layer, which destroys it: a close the poll below
    // sees must leave it whole, with this call's handlers still to remove.
    ssn_hold(s);
    err_free(ssncommon_set_callback(s, 21, dr_hstdio_data, &ch));
    err_free(ssncommon_set_callback(s, 22, dr_hstdio_data, &ch));
    err_free(ssncommon_set_callback(s, 50, dr_job_state, &ch));
    err_free(ssncommon_set_callback(s, 80, dr_job_exit, &ch));
    err_free(ssncommon_set_callback(s, 210, dr_job_indication, &ch));
    err_free(ssncommon_set_callback(s, 215, dr_job_indication2, &ch));
    const ssnchnl_exit_fn old_exit = s->exit_callback;
    void *const old_exit_data = s->exit_user_data;
    s->exit_callback = dr_session_closed;
    s->exit_user_data = &ch;
    // One deadline for the whole wait, from the creation on.
    const time_t limit = dr_job_wait_limit();
    const time_t started = qj_time(nullptr);
    errinfo *err = create_job_with_attrs(ctx->job_session, 3, ctx->target.c_str(),
                                         get_crossplatform() ? "cx_recover" : "recover", nullptr,
                                         command.c_str(), 1, user.c_str(), nullptr, 1,
                                         ch.parent_job, 0, 0, attrs, 1);
    attrlist_free(attrs);
    // The handlers point at this frame: they go even when the session closed.
    const auto forget_session = [&] {
        s->exit_callback = old_exit;
        s->exit_user_data = old_exit_data;
        for (uint32_t type : {21u, 22u, 50u, 80u, 210u, 215u})
            err_free(ssncommon_set_callback(s, type, nullptr, nullptr));
        ctx->job_session = nullptr;
    };
    if (err) {
        forget_session();
        return err;
    }
    job_response reply{};
    const job_timeout wait{120, 0};
    err = job_wait_for_response(ctx->job_session, &wait, &reply);
    if (!err && !reply.hdr.success)
        err = reply.body.type == 8 ? msg_create(reply.body.u.err.code, 0, "%s", ARGDESC_STRING,
                                                reply.body.u.err.text ? reply.body.u.err.text : "")
                                   : msg_create(0, 0, "Could not start remote job.");
    if (!err)
        ch.child_job = reply.hdr.jobid;
    __qjmo_xdr_free(xproc(xdr_job_response), &reply);
    if (err) {
        forget_session();
        return err;
    }
    if (ch.job_state == 30 || ch.job_state == 40)
        send_list_once(&ch);
    msg_print(179712, 0, MSG_STDOUT,
              "Waiting for the recovery job completion update from the remote target '%s' to the "
              "server '%s'.\n",
              ARGDESC_STRING, ctx->target.c_str(), ARGDESC_STRING, ctx->server.c_str());
    bool timed_out = false;
    while (!(ch.done && ch.job_state == 70) && !rs->cancel && ctx->job_session) {
        const time_t waited = qj_time(nullptr) - started;
        if (waited >= limit) {
            timed_out = true;
            err_free(terminate_job(s, ch.child_job, 60, "Recover job wait expired", 0));
            err_free(s->ops->ssncontrol(s, SSN_CTL_FLUSH, nullptr));
            break;
        }
        const time_t left = limit - waited;
        const int n = ssn_poll(left < 15 ? static_cast<int>(left) * 1000 : 15000);
        if (n < 0) {
            svc_time_reset();
            if (errno == EINTR) {
                msg_print(16201, 0, MSG_STDERR, "Attempting a kill on remote recover.\n");
                err_free(terminate_job(s, ch.child_job, 60, "Received interrupt signal", 0));
            } else {
                msg_print(75760, 0, MSG_STDERR, "poll() error: %s\n", ARGDESC_STRING,
                          strerror(errno));
                break;
            }
        } else if (n == 0) {
            svc_time_reset();
            if (ch.job_state == 30 || ch.job_state == 40)
                send_list_once(&ch);
        }
    }
    const bool completed = ch.done && ch.job_state == 70;
    forget_session();
    if (timed_out)
        return msg_create(0, 0,
                          "The recovery job on the remote target '%s' did not complete within "
                          "%ld seconds; it was asked to end.\n",
                          ARGDESC_STRING, ctx->target.c_str(), ARGDESC_LONG,
                          std::to_string(limit).c_str());
    if (ch.exit_code != 0)
        return msg_create(67080, 0, "Remote process exited with errors\n");
    // A channel that broke before the job completed tells nothing of the remote
    // recover: its outcome is not a success.
    if (!completed && !ch.exit_known && !rs->cancel)
        return msg_create(0, 0,
                          "The recovery job on the remote target '%s' ended without reporting "
                          "its outcome.\n",
                          ARGDESC_STRING, ctx->target.c_str());
    return nullptr;
}

void rm_report_event_on(const char *host, const structext *msg, int32_t prio, const char *comp)
{
    qvr_t *t = get_qvr_t_varp();
    const std::string previous = t->rm_server ? t->rm_server : "";
    qvrrm_host(host);
    qvrrm_report_event(msg, prio, comp);
    qvrrm_host(previous.empty() ? nullptr : previous.c_str());
}
