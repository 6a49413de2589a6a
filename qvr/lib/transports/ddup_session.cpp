// A started dedup-agent session: its two connections, the control set-up and the end.
#include "qvr/lib/transports/ddup_session.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/core/qjalloc.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/transports/ddup_agent.h"
#include "rpc/lib/clnt/clnt_tcp.h"

namespace {

// The connection wait looks at Quit and the agent every slice of the one
// clock (waking at the agent's end) and counts its slices (a busy machine
// waits longer, never less); the end waits on the one clock for the agent's
// exit, looking at Quit every step.
constexpr int WAIT_SLICE_MS = 50;
constexpr int END_STEP_MS = 2000;
constexpr int64_t END_WAIT_MS = 300 * 1000;

// Both forms put the text through msg_create; the string argument is described only when one is
// given, so a format without a placeholder gets none. msg_create may return null, in which case
// nothing is posted, and the message is freed here once it has been posted.
void post(int msgnum, int code, const char *format, const char *a = nullptr)
{
    errinfo *e = a ? msg_create(msgnum, code, format, ARGDESC_STRING, a)
                   : msg_create(msgnum, code, format);
    if (e) {
        msg_post(10, e);
        msg_free(e);
    }
}

// Carries the text as an argument of "%s", so a percent sign in it is not read as a format. The
// caller owns the returned message.
errinfo *fail(const char *text)
{
    return msg_create(0, 0, "%s", ARGDESC_STRING, text);
}

// Stores heap copies of both strings, so an entry outlives the resource strings it came from and
// can be freed together with the list.
void add(std::vector<dvctl_env> &v, const char *name, const std::string &value)
{
    v.push_back({xstrdup(name), xstrdup(value.c_str())});
}

// Reaps the agent without blocking: 1 when it has exited (reported).
int agent_gone(ddup_session *s)
{
    if (s->pid <= 0)
        return 0;
    int st = 0;
    const pid_t r = waitpid(s->pid, &st, WNOHANG);
    // waitpid gives 0 while the agent still runs and -1 when it cannot be waited for. Both count
    // as not gone and leave the process id in place.
    if (r != s->pid)
        return 0;
    s->pid = -1;
    ddup_report_exit(s->agent, st, s->logfile);
    return 1;
}

// Sends SIGINT without waiting. Clearing the process id makes agent_gone and end_qvrdvagent pass
// over this agent afterwards, so no exit is reported for it and it gets no second signal.
void interrupt_agent(ddup_session *s)
{
    if (s->pid > 0)
        kill(s->pid, SIGINT);
    s->pid = -1;
}

// Closes the control channel and frees its session record.
void close_control(ddup_session *s)
{
    // The record has to be fetched before dvctl_close, since the context that leads to it is given
    // up there.
    auto *d = static_cast<dvctl_data *>(dvctl_get_private_data(s->ctl));
    dvctl_close(&s->ctl);
    if (d) {
        attrlist_free(d->attrs);
        free(d);
    }
}

// Turns an accepted control socket into s->ctl. A failed handshake leaves s->ctl null, which is
// how ddup_wait_connections notices it. A missing or refused INIT is only posted and the context
// stays set. The record attached here is released by close_control, or by the clean-up of a failed
// start.
void control_setup(ddup_session *s, int fd, int recover, const dvctl_envlist *init,
                   const attr *attrs)
{
    s->ctl = dvctl_wait_handshake(dvctl_create_context(fd, nullptr));
    if (!s->ctl)
        return;
    auto *d = static_cast<dvctl_data *>(xcalloc(1, sizeof(dvctl_data)));
    dvctl_data_init(d, recover ? DVCTL_TASK_RESTORE : DVCTL_TASK_BACKUP);
    dvctl_set_private_data(s->ctl, d);
    dvctl_query_stat(s->ctl);
    dvctl_set_attrs(s->ctl, attrs);
    if (!init || dvctl_init_request_msg(s->ctl, init) != 0)
        post(87365, 15000, "DVCTL Initialization failed.\n");
    dvctl_query_stat(s->ctl);
}

}  // namespace

dvctl_envlist ddup_init_envlist(const ddup_init_values *v)
{
    std::vector<dvctl_env> e;
    add(e, "worktype", v->recover ? "recover" : "backup");
    // The label goes with a save only; a recover leaves it out even when the caller supplies one.
    if (!v->recover && v->label)
        add(e, "label", v->label);
    add(e, "streamformat", "savestream");
    add(e, "freezemethod", "none");
    // A node resource without user or password sends them empty.
    add(e, "id", v->user ? v->user : "");
    add(e, "ap", v->password ? v->password : "");
    if (v->server) {
        if (v->recover)
            post(61820, 1000, "Recovering data from de-duplication node %s\n", v->server);
        else
            post(61819, 1000, "Saving data to de-duplication node %s\n", v->server);
        add(e, "server", v->server);
    }
    if (v->path && *v->path)
        add(e, "path", v->path);
    // Needs both the path and the cache setting. With backup_path "/a" and client "c" the value is
    // "/a/c"; a null client leaves "/a/".
    if (v->backup_path && v->cache)
        add(e, "backup path", std::string(v->backup_path) + "/" + (v->client ? v->client : ""));
    for (const dvctl_env &x : e)
        if (strcmp(x.name, "ap") != 0)
            DPRINTF(1, "Name = %s, Value = %s\n", x.name, x.value);
    dvctl_envlist l{static_cast<uint32_t>(e.size()),
                    static_cast<dvctl_env *>(xcalloc(e.size(), sizeof(dvctl_env)))};
    // Copies the pointers, not the strings: the vector frees only its own array, so the strings
    // now belong to the returned list.
    for (size_t i = 0; i < e.size(); ++i)
        l.entries[i] = e[i];
    return l;
}

errinfo *ddup_wait_connections(ddup_session *s, int ctl_listen, int data_listen, int longest,
                               int recover, const dvctl_envlist *init, const attr *session_attrs)
{
    long waited_ms = 0;
    // A negative socket starts out as already connected, so the loop waits only for the other one.
    bool ctl_open = ctl_listen >= 0, data_open = data_listen >= 0;
    // An end heard that is not ours to reap (the kernel took it) is heard once.
    pid_t watched = s->pid;
    while (ctl_open || data_open) {
        if (Quit) {
            post(61769, 12000, "De-dup session is user interrupted\n");
            interrupt_agent(s);
            return fail("No De-dup context session created");
        }
        if (agent_gone(s))
            return fail("No De-dup context session created");
        // The limit is in seconds and the count in milliseconds: longest 60 gives 60000, reached
        // after 1200 slices of 50. It is tested after Quit and the agent's exit, so those two
        // decide the message when several hold at once.
        if (waited_ms >= static_cast<long>(longest) * 1000) {
            if (ctl_open && data_open) {
                post(57801, 12000, "Timeout occurred while waiting for connections from dvagent\n");
                interrupt_agent(s);
            } else if (ctl_open) {
                post(60134, 12000,
                     "Timeout occurred while waiting for control connection from dvagent\n");
                interrupt_agent(s);
            } else {
                post(60135, 12000,
                     "Timeout occurred while waiting for data connection from dvagent\n");
                close_control(s);
            }
            return fail("No De-dup context session created");
        }
        pollfd p[2];
        int n = 0;
        if (ctl_open)
            p[n++] = {ctl_listen, POLLIN, 0};
        if (data_open)
            p[n++] = {data_listen, POLLIN, 0};
        const int r = qj_wait_child_or_fds(p, static_cast<nfds_t>(n), &watched, 1,
                                           qj_deadline_after_ms(WAIT_SLICE_MS));
        waited_ms += WAIT_SLICE_MS;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            const std::string text = strerror(errno);
            post(57800, 15000 + errno, "Error on select() call %s", text.c_str());
            interrupt_agent(s);
            return fail("No De-dup context session created");
        }
        // A positive result with no event on a socket means the agent's end woke the wait.
        // Clearing watched keeps that same end from waking every later pass at once. s->pid is
        // left alone, so agent_gone still tries to reap it at the top of the loop.
        if (r > 0 && std::none_of(p, p + n, [](const pollfd &e) { return e.revents != 0; }))
            watched = -1;
        // Both sockets may be ready in one pass. The control socket was entered first, so its
        // set-up runs before the data connection is accepted.
        for (int i = 0; i < n && r > 0; ++i) {
            if (!(p[i].revents & POLLIN))
                continue;
            const bool is_ctl = p[i].fd == ctl_listen && ctl_open;
            const int fd = dvctl_accept(p[i].fd);
            if (fd < 0) {
                if (errno == EPERM)
                    continue;  // an intruder was closed; the agent may still come
                return fail("No De-dup context session created");
            }
            if (is_ctl) {
                control_setup(s, fd, recover, init, session_attrs);
                if (!s->ctl)
                    return fail("No De-dup context session created");
                ctl_open = false;
            } else {
                s->data = dvdata_create_context(fd, nullptr);
                if (!s->data) {
                    // No context took the descriptor over, so it is closed here.
                    close(fd);
                    return fail("No De-dup context session created");
                }
                data_open = false;
            }
        }
    }
    // Needed for the case of -1 sockets, where the loop can finish without creating a context:
    // success requires both contexts, whoever set them.
    if (!s->ctl || !s->data)
        return fail("No De-dup context session created");
    post(61187, 1000, "De-Dup session established successfully\n");
    return nullptr;
}

int end_qvrdvagent(ddup_session *s, int how)
{
    if (!s)
        return 0;
    // The data channel goes before the control channel, so an abort can still be sent on the
    // control channel afterwards.
    if (s->data) {
        dvdata_destroy_context(s->data);
        s->data = nullptr;
    }
    if (s->ctl) {
        if (how == 1)
            dvctl_abort(s->ctl);
        close_control(s);
    }
    post(66754, 1000, "De-Dupe session closed successfully\n");
    int result = 0;
    if (s->pid > 0) {
        int st = 0;
        pid_t r;
        // An agent that outlasts the wait, or a Quit, is interrupted.
        const int64_t until = qj_deadline_after_ms(END_WAIT_MS);
        // The first look does not block, so an agent that has already exited is reaped even when
        // Quit is set. After that each wait ends at the agent's exit, after 2 s or at the overall
        // limit, whichever comes first; 0 means it still runs and the loop looks again.
        while ((r = waitchild(s->pid, &st, WNOHANG)) == 0) {
            if (Quit || qj_monotonic_us() >= until) {
                kill(s->pid, SIGINT);
                break;
            }
            r = qj_wait_child_until(s->pid, &st,
                                    std::min(until, qj_deadline_after_ms(END_STEP_MS)));
            if (r != 0)
                break;
        }
        if (r == s->pid) {
            ddup_report_exit(s->agent, st, s->logfile);
        } else if (r < 0 && errno == ECHILD) {
            // The code went with the earlier reaping.
            errinfo *e = msg_create(60806, 1000, "%s already exited with exit code %d\n",
                                    ARGDESC_STRING, s->agent ? s->agent : "dvagent", ARGDESC_INT,
                                    "-1");
            if (e) {
                msg_post(10, e);
                msg_free(e);
            }
        } else {
            // Reached with r at 0 after the SIGINT above, or after a wait error other than ECHILD.
            DPRINTF(1, "%s still running\n", s->agent ? s->agent : "dvagent");
            result = 1;
        }
        // Forgotten in every case, so a later call cannot signal a process that has been given the
        // same id.
        s->pid = -1;
    }
    // Gives back the slot taken by ddup_session_start, so a started session must be ended exactly
    // once. A null session returned earlier and releases nothing.
    ddup_slot_release();
    return result;
}

void ddup_progress_init(ddup_progress *p)
{
    *p = ddup_progress{};
    p->interval = 1024000;
}

// Amounts are running totals and must not fall, because the differences are unsigned. Example:
// last report 1024000 bytes at second 100, now 5120000 at second 104. The step exceeds the
// interval, 4 s doubles the interval to 2048000, the rate is 4096000 / 4 = 1024000 bytes or 1000
// KiB/s, and the amount is 5000 KiB.
int ddup_progress_step(ddup_progress *p, uint64_t amount, int final, int64_t now, char rate[32],
                       char amount_kib[32])
{
    p->current = amount;
    if (!final && p->current <= p->last_amount + p->interval)
        return 0;
    // Aims at reports 5 to 12 s apart: the interval doubles when they come faster and halves when
    // they come slower. From 1024000 the bounds keep it between 1000 and 1048576000 bytes. The
    // first and the final report leave it unchanged.
    if (!final && p->last_time != 0) {
        if (now - p->last_time <= 4) {
            if (p->interval <= 1023999999)
                p->interval *= 2;
        } else if (now - p->last_time > 12 && p->interval > 1024) {
            p->interval /= 2;
        }
    }
    // A second report within the same second keeps the earlier rate, which also avoids dividing by
    // zero.
    if (p->last_time < now) {
        const uint64_t per_second = (p->current - p->last_amount) /
                                    static_cast<uint64_t>(now - p->last_time);
        p->rate = (per_second + 1023) / 1024;
        p->last_time = now;
    }
    p->last_amount = p->current;
    snprintf(rate, 32, "%lu", static_cast<unsigned long>(p->rate));
    snprintf(amount_kib, 32, "%lu", static_cast<unsigned long>((p->current + 1023) / 1024));
    return 1;
}
