// Session registry of a thread, handlers, routing, ids and stored responses.
#include "rpc/lib/ssn/ssn_registry.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "liblocal/core/qjobject.h"
#include "liblocal/net/qjsocket.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/gss/gssqjmo_prot.h"
#include "rpc/lib/clnt/rpc_msg.h"

namespace {

// Keeps two parallel arrays per thread, poll entries and session pointers, in which one index
// names the same slot, and drives sessions through their operation tables. Registration takes a
// slot for each descriptor a session uses. ssn_poll_varp copies the poll array, waits, adds
// sessions with buffered input and hands the copy to ssn_getmsg_poll_varp, which dispatches ready
// slots and retires sessions found closed. Handlers, chosen by message type, may stream a message
// on to another session. Registry, id range and stored response ids live in the thread's block,
// while the id counter is shared by the process.
errinfo *sys_err(int e)
{
    errno = e;
    return err_set(1, e);
}

}  // namespace

// ---- creation and ids ----

uint32_t ssncommon_get_unique_id()
{
    // Threads draw ids from a private range, so the shared counter is touched once per
    // SSN_ID_BLOCK ids. If the exchange yields 101, this thread hands out 101 to 150, and the next
    // call finds 151 above ssn_last_id and fetches a new range. A zero ssn_next_id means no range
    // has been taken yet.
    rpc_t_varp *tv = get_rpc_t_varp();
    if (tv->ssn_next_id == 0 || tv->ssn_next_id > tv->ssn_last_id) {
        rpc_p_varp *pv = get_rpc_p_varp();
        auto old = static_cast<uint32_t>(
            qj_atomic_exchange_add(pv->ssn_id_counter, static_cast<int32_t>(SSN_ID_BLOCK)));
        tv->ssn_next_id = old;
        tv->ssn_last_id = old + SSN_ID_BLOCK - 1;
    }
    return tv->ssn_next_id++;
}

namespace {

// Sessions still registered when a thread's block is cleaned up end with it.
void release_thread_sessions(rpc_t_varp *t, int)
{
    // The array pointer is tested again on each pass because a destroy operation gets the thread's
    // block and may change its registry.
    for (uint32_t i = 0; t->ssn_sessions && i < t->ssn_capacity; ++i)
        if (ssnchnl *s = t->ssn_sessions[i]) {
            if (s->ops && s->ops->ssndestroy_varp)
                s->ops->ssndestroy_varp(s, t);
            t->ssn_sessions[i] = nullptr;
        }
}

// Initialising this constant is what installs the cleanup hook, at program start. The value itself
// is not read, hence maybe_unused.
[[maybe_unused]] const int Sessions_released =
    rpc_register_release(RPC_RELEASE_SESSIONS, release_thread_sessions, nullptr);

}  // namespace

// Returns a zeroed record with an id and the default handler, or null when memory runs out. The
// operation table is still null, so the caller has to set ops before the session is registered or
// used.
ssnchnl *ssncommon_init_ssn()
{
    // The 128 bytes match the static_assert on the size of ssnchnl. A record that outgrows them
    // must raise both numbers together.
    auto *s = static_cast<ssnchnl *>(std::calloc(1, 128));
    if (!s)
        return nullptr;
    s->ssnid = ssncommon_get_unique_id();
    s->default_handler = ssncommon_default_usermsg_handler;
    // Zero is a valid descriptor, so the zeroed fields have to be set to -1 to count as unused.
    s->fds[0] = s->fds[1] = s->fds[2] = -1;
    return s;
}

// ---- registration ----

namespace {

// Enlarges both arrays together so that they keep the same capacity: 0 becomes 512, then 1024,
// then 2048. Pointers into the old arrays are invalid afterwards.
bool grow(rpc_t_varp *b)
{
    uint32_t cap = std::max(SSN_REGISTRY_MIN, b->ssn_capacity * 2);
    auto *pf = static_cast<pollfd *>(std::malloc(sizeof(pollfd) * cap));
    auto *ss = static_cast<ssnchnl **>(std::calloc(cap, sizeof(ssnchnl *)));
    // Nothing in the block has changed yet, so a failed allocation leaves the registry as it was.
    // Either pointer may be null here, which free accepts.
    if (!pf || !ss) {
        std::free(pf);
        std::free(ss);
        errno = ENOMEM;
        return false;
    }
    // A descriptor of -1 makes poll skip the entry and marks the slot as free for registration.
    for (uint32_t i = 0; i < cap; ++i)
        pf[i] = {-1, 0, 0};
    if (b->ssn_capacity) {
        std::memcpy(pf, b->ssn_pollfd, sizeof(pollfd) * b->ssn_capacity);
        std::memcpy(ss, b->ssn_sessions, sizeof(ssnchnl *) * b->ssn_capacity);
    }
    std::free(b->ssn_pollfd);
    std::free(b->ssn_sessions);
    b->ssn_pollfd = pf;
    b->ssn_sessions = ss;
    b->ssn_capacity = cap;
    return true;
}

}  // namespace

// Enters a session once for each descriptor it uses, so one session can fill up to three slots.
// Returns 1 on success and 0 with errno set on failure. The session may be dispatched before this
// returns, so its operations and handlers must be ready beforehand.
int ssncommon_register_varp_ext(ssnchnl *s, short events, rpc_t_varp *b)
{
    if (!s || !b) {
        errno = EINVAL;
        return 0;
    }
    for (int slot = 0; slot < 3; ++slot) {
        int fd = s->fds[slot];
        if (fd == -1)
            continue;
        uint32_t idx = 0;
        // The lowest free slot is reused first, which keeps the polled range short. The search
        // ends at the capacity when all slots are taken, and only then do the arrays grow.
        while (idx < b->ssn_capacity && b->ssn_sessions[idx])
            ++idx;
        if (idx == b->ssn_capacity && !grow(b))
            return 0;
        // A slot without a session must also have no descriptor. If the two arrays disagree, the
        // entry is left alone and registration fails.
        if (b->ssn_pollfd[idx].fd != -1) {
            errno = EINVAL;
            return 0;
        }
        b->ssn_pollfd[idx] = {fd, events, 0};
        b->ssn_sessions[idx] = s;
        // ssn_max_pollfd is one past the highest slot in use, not a count of entries: filling slot
        // 4 while slots 1 to 3 are free makes it 5.
        b->ssn_max_pollfd = std::max(b->ssn_max_pollfd, idx + 1);
        ++b->ssn_registered;
        DPRINTF(5, "Registered session id:%x, fd:%d, idx:%d, ssn_max_pollfd:%d, %d(%d)\n", s->ssnid,
                fd, idx, b->ssn_max_pollfd, b->ssn_registered, b->ssn_capacity);
        // Input the session has already read ahead will not make its descriptor readable, so
        // waiting for the next poll could stall it. It is served at once through a made-up poll
        // result.
        if (s->ops && s->ops->pending && s->ops->pending(s) == 1) {
            // The temporary array spans the whole capacity because ssn_getmsg_poll_varp uses the
            // position of an entry as the registry slot.
            std::vector<pollfd> tmp(b->ssn_capacity, pollfd{-1, 0, 0});
            tmp[idx] = {fd, SSN_POLL_EVENTS, SSN_POLL_EVENTS};
            ssn_getmsg_poll_varp(tmp.data(), 1, b);
        }
    }
    return 1;
}

int ssncommon_register_varp(ssnchnl *s, rpc_t_varp *b)
{
    return ssncommon_register_varp_ext(s, SSN_POLL_EVENTS, b);
}

int ssncommon_register(ssnchnl *s)
{
    return ssncommon_register_varp(s, get_rpc_t_varp());
}

int ssn_unregister_varp(ssnchnl *s, rpc_t_varp *b)
{
    if (!b || !b->ssn_capacity || !b->ssn_max_pollfd) {
        errno = EINVAL;
        return 0;
    }
    // Each descriptor still set in the session removes one entry. Unregister before resetting fds
    // to -1, or the entries for those descriptors stay behind.
    for (int slot = 0; slot < 3; ++slot) {
        if (s->fds[slot] == -1)
            continue;
        for (uint32_t i = 0; i < b->ssn_max_pollfd; ++i) {
            // The match is on the session pointer, not the descriptor, so one pass may remove the
            // entry of another descriptor of the same session. Together the passes remove them
            // all.
            if (b->ssn_sessions[i] != s)
                continue;
            int fd = b->ssn_pollfd[i].fd;
            b->ssn_pollfd[i] = {-1, 0, 0};
            b->ssn_sessions[i] = nullptr;
            --b->ssn_registered;
            // When the last used slot is freed, the limit drops past any free slots below it. With
            // slots 0 and 4 in use, removing 4 takes it from 5 to 1.
            if (i + 1 == b->ssn_max_pollfd)
                while (b->ssn_max_pollfd > 0 && !b->ssn_sessions[b->ssn_max_pollfd - 1])
                    --b->ssn_max_pollfd;
            DPRINTF(5, "Unregistered session id:%x, fd:%d, idx:%d, ssn_max_pollfd:%d, %d(%d)\n",
                    s->ssnid, fd, i, b->ssn_max_pollfd, b->ssn_registered, b->ssn_capacity);
            break;
        }
    }
    return 1;
}

int ssn_unregister(ssnchnl *s)
{
    return ssn_unregister_varp(s, get_rpc_t_varp());
}

void ssn_hold(ssnchnl *s)
{
    if (s)
        s->held = 1;
}

// Compares addresses and does not read through s, so it can be asked about a session that may
// already have been destroyed.
ssnchnl *ssn_find_varp(ssnchnl *s, rpc_t_varp *b)
{
    if (!s || !b)
        return nullptr;
    for (uint32_t i = 0; i < b->ssn_max_pollfd; ++i)
        if (b->ssn_sessions[i] == s)
            return s;
    return nullptr;
}

ssnchnl *ssn_find(ssnchnl *s)
{
    return ssn_find_varp(s, get_rpc_t_varp());
}

ssnchnl *ssn_find_ssnid_varp(uint32_t id, rpc_t_varp *b)
{
    // Zero stands for no session and is refused before the search.
    if (id == 0 || !b)
        return nullptr;
    for (uint32_t i = 0; i < b->ssn_max_pollfd; ++i)
        if (b->ssn_sessions[i] && b->ssn_sessions[i]->ssnid == id)
            return b->ssn_sessions[i];
    return nullptr;
}

ssnchnl *ssn_find_ssnid(uint32_t id)
{
    return ssn_find_ssnid_varp(id, get_rpc_t_varp());
}

// Asks each registered session to flush and drops the errors. The result is the upper slot limit,
// free slots included, and not the number of sessions flushed.
int ssn_flush_varp(rpc_t_varp *b)
{
    if (!b || !b->ssn_capacity) {
        errno = EINVAL;
        return 0;
    }
    for (uint32_t i = 0; i < b->ssn_max_pollfd; ++i) {
        ssnchnl *s = b->ssn_sessions[i];
        // A session registered under several descriptors is drained once.
        if (s && b->ssn_pollfd[i].fd == s->fds[0])
            err_free(s->ops->ssncontrol(s, SSN_CTL_FLUSH, nullptr));
    }
    return static_cast<int>(b->ssn_max_pollfd);
}

int ssn_flush()
{
    return ssn_flush_varp(get_rpc_t_varp());
}

namespace {

// Serves one ready slot until its session has no more buffered input, has left the slot or is
// found closed. The closed case runs the exit callback and then either unregisters a held session
// or destroys it.
void service(pollfd *, uint32_t idx, rpc_t_varp *b)
{
    for (;;) {
        ssnchnl *s = b->ssn_sessions[idx];
        // Serving an earlier slot in the same round may have emptied this one, although the poll
        // result still shows it as ready.
        if (!s || b->ssn_pollfd[idx].fd == -1)
            return;
        b->ssn_current_fd = b->ssn_pollfd[idx].fd;
        err_free(s->ops->dispatch_varp(s, b));
        // Dispatch can unregister or destroy the session. The slot is compared with the old
        // pointer before s is used again, since s may no longer be valid.
        if (b->ssn_sessions[idx] != s)
            return;
        // A result of 1 means input is already buffered and must be served now, because poll would
        // not report it. A result of 2 means the session is open with nothing left to read.
        // Anything else is treated as closed.
        int p = s->ops->pending(s);
        if (p == 1)
            continue;
        if (p == 2)
            return;
        ssnchnl_exitinfo info{};
        s->ops->exitinfo(s, &info);
        // Read first: a holder's exit callback may destroy the session.
        const bool held = s->held != 0;
        DPRINTF(3, "Session channel %x exited with status: %s%u\n", s->ssnid,
                info.exit_status_known ? "" : "(unknown) ", info.exit_status);
        if (s->exit_callback) {
            errinfo *e = s->exit_callback(&info, s->exit_user_data);
            if (e) {
                DPRINTF(1, "%s\n", e->text ? e->text : "");
                err_free(e);
            }
        }
        // The exit callback may have destroyed the session by now, so this branch first looks it
        // up by address and unregisters it only if it is still present.
        if (held) {
            // Its holder still uses it: freeing it here would leave the holder
            // a dangling pointer.
            if (ssn_find_varp(s, b))
                ssn_unregister_varp(s, b);
            return;
        }
        s->ops->ssndestroy_varp(s, b);
        // s has been destroyed and serves only as an address to compare. The slot is cleared in
        // case the destroy operation left it in place.
        if (b->ssn_sessions[idx] == s) {
            b->ssn_sessions[idx] = nullptr;
            b->ssn_pollfd[idx] = {-1, 0, 0};
        }
        return;
    }
}

}  // namespace

// Walks the entries until the given number has been served. Entry i must describe registry slot i,
// so callers pass a copy of the registry's array and not a compacted list.
int ssn_getmsg_poll_varp(pollfd *entries, int ready, rpc_t_varp *b)
{
    if (!b || !b->ssn_capacity) {
        errno = EINVAL;
        return -1;
    }
    int served = 0;
    for (uint32_t i = 0; served < ready; ++i) {
        if (i >= b->ssn_capacity)
            return static_cast<int>(b->ssn_capacity);
        if (!entries[i].revents)
            continue;
        // Writability only triggers a flush and its bit is then removed, so an entry that was
        // ready for output alone is not dispatched.
        if (entries[i].revents & POLLOUT) {
            if (ssnchnl *s = b->ssn_sessions[i])
                err_free(s->ops->ssncontrol(s, SSN_CTL_FLUSH, nullptr));
            entries[i].revents &= ~POLLOUT;
        }
        // Whatever bits remain count, including POLLHUP and POLLERR, so a hangup also reaches the
        // session's dispatch and the check for a closed session.
        if (entries[i].revents) {
            service(entries, i, b);
            ++served;
        }
    }
    return served;
}

int ssn_getmsg_poll(pollfd *entries, int ready)
{
    return ssn_getmsg_poll_varp(entries, ready, get_rpc_t_varp());
}

namespace {

// The channel entry (not a lock descriptor's) of a session holding input.
bool holds_input(const rpc_t_varp *b, uint32_t i)
{
    ssnchnl *s = b->ssn_sessions[i];
    return s && b->ssn_pollfd[i].fd != -1 && b->ssn_pollfd[i].fd == s->fds[0] && s->ops &&
           s->ops->pending && s->ops->pending(s) == 1;
}

}  // namespace

int ssn_mark_buffered_varp(pollfd *entries, rpc_t_varp *b)
{
    if (!b || !b->ssn_capacity || !entries) {
        errno = EINVAL;
        return -1;
    }
    int marked = 0;
    for (uint32_t i = 0; i < b->ssn_max_pollfd; ++i) {
        if (!holds_input(b, i))
            continue;
        // Entries that poll already reported are in its count and must not be added twice. If poll
        // returned 2 and one of those sessions also holds input, this adds 0 for it.
        if (!entries[i].revents)
            ++marked;
        entries[i].revents |= SSN_POLL_EVENTS;
    }
    return marked;
}

int ssn_mark_buffered(pollfd *entries)
{
    return ssn_mark_buffered_varp(entries, get_rpc_t_varp());
}

int ssn_poll_varp(int timeout_ms, rpc_t_varp *b)
{
    if (!b || !b->ssn_capacity) {
        errno = EINVAL;
        return -1;
    }
    // One session with buffered input is enough to turn the wait into a plain check, since that
    // session can be served without any new data arriving.
    bool held = false;
    for (uint32_t i = 0; i < b->ssn_max_pollfd && !held; ++i)
        held = holds_input(b, i);
    // A copy: servicing may register, unregister or grow the arrays.
    std::vector<pollfd> fds;
    try {
        fds.assign(b->ssn_pollfd, b->ssn_pollfd + b->ssn_capacity);
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
    // Only slots below ssn_max_pollfd are polled, though the copy covers the full capacity because
    // the serving loop may scan that far.
    int ready = qj_poll(fds.data(), b->ssn_max_pollfd, held ? 0 : timeout_ms);
    if (ready < 0)
        return -1;
    ready += ssn_mark_buffered_varp(fds.data(), b);
    return ready > 0 ? ssn_getmsg_poll_varp(fds.data(), ready, b) : 0;
}

int ssn_poll(int timeout_ms)
{
    return ssn_poll_varp(timeout_ms, get_rpc_t_varp());
}

// ---- handlers ----

errinfo *ssncommon_set_callback(ssnchnl *s, uint32_t type, ssnchnl_handler_fn handler,
                                void *user_data)
{
    if (!s)
        return sys_err(EINVAL);
    int lock = 2, unlock = 3;
    // The lock request brackets the whole change, and its result is dropped, so the handlers are
    // changed even if the session does not support the request.
    err_free(s->ops ? s->ops->ssncontrol(s, SSN_CTL_LOCK, &lock) : nullptr);
    errinfo *err = nullptr;
    if (type == 0) {
        s->default_handler = handler ? handler : ssncommon_default_usermsg_handler;
        s->default_user_data = user_data;
    } else if (type & SSNCHNL_PROTOCOL_BIT) {
        DPRINTF(1, "session id: %x, Handlers can not be specified for protocol messages\n",
                s->ssnid);
        // The error is kept and not returned here, because the unlock request below still has to
        // run.
        err = sys_err(EINVAL);
    } else {
        // pp points at the link and not at the entry, so removing the first entry needs no special
        // case. If the type is absent, pp ends at the null link where the new entry is appended.
        ssnchnl_handler_entry **pp = &s->handlers;
        while (*pp && (*pp)->msgtype != type)
            pp = &(*pp)->next;
        if (*pp) {
            // A null handler removes the registration, while a non-null one replaces handler and
            // user data in place. There is thus at most one entry for each type.
            if (handler) {
                (*pp)->handler = handler;
                (*pp)->user_data = user_data;
            } else {
                ssnchnl_handler_entry *gone = *pp;
                *pp = gone->next;
                std::free(gone);
            }
        } else if (handler) {
            auto *e = static_cast<ssnchnl_handler_entry *>(
                std::malloc(sizeof(ssnchnl_handler_entry)));
            if (!e) {
                err = sys_err(ENOMEM);
            } else {
                *e = {handler, user_data, type, nullptr};
                *pp = e;
            }
        }
    }
    err_free(s->ops ? s->ops->ssncontrol(s, SSN_CTL_LOCK, &unlock) : nullptr);
    return err;
}

// An exact type match wins, then the session's default handler with its own user data, then the
// built-in one. The handler's error is returned unchanged.
errinfo *ssncommon_do_callback(ssnchnl *s, const ssnchnl_message_header *hdr)
{
    for (ssnchnl_handler_entry *e = s->handlers; e; e = e->next)
        if (e->msgtype == hdr->msgtype)
            return e->handler(s, e->user_data, hdr);
    if (s->default_handler)
        return s->default_handler(s, s->default_user_data, hdr);
    return ssncommon_default_usermsg_handler(s, nullptr, hdr);
}

void ssncommon_destroy_callback_entries(ssnchnl *s)
{
    while (ssnchnl_handler_entry *e = s->handlers) {
        // The head moves on before the entry is freed and ends as null, so a repeated call finds
        // nothing to free.
        s->handlers = e->next;
        std::free(e);
    }
}

errinfo *ssncommon_default_usermsg_handler(ssnchnl *s, void *, const ssnchnl_message_header *hdr)
{
    DPRINTF(1,
            "No callback registered on session channel %x for user-defined message: "
            "(message type: %u, request type: %d)\n",
            s->ssnid, hdr->msgtype, static_cast<int>(hdr->reqtype));
    // Only a request is answered, so its sender learns that nobody handles it. Other kinds are
    // logged and dropped.
    if (hdr->reqtype == SSNCHNL_REQUEST)
        return s->ops->ssncontrol(s, SSN_CTL_NOT_UNDERSTOOD, nullptr);
    return nullptr;
}

errinfo *ssncommon_do_nothing(ssnchnl *s, void *, const ssnchnl_message_header *hdr)
{
    DPRINTF(10,
            "session id: %x, User defined message received, by the do nothing handler.\n"
            "Message type: %d, request type: %d\n",
            s->ssnid, static_cast<int>(hdr->msgtype), static_cast<int>(hdr->reqtype));
    if (hdr->reqtype == SSNCHNL_REQUEST)
        return s->ops->ssncontrol(s, SSN_CTL_NOT_UNDERSTOOD, nullptr);
    return nullptr;
}

namespace {

// Streams a message from src to dst without holding the whole body. If getdata fills each piece, a
// 10000-byte body goes out as 4096, 4096 and 1808 bytes, followed by sendend.
errinfo *route(ssnchnl *src, ssnchnl *dst, const ssnchnl_message_header *hdr, bool find)
{
    // The lookup covers the calling thread's registry only and comes before the first use of dst,
    // which may be a stale pointer.
    if (find && !ssn_find(dst))
        return msg_create(76912, 163000, "Unable to route message to unregistered session channel");
    DPRINTF(5, "Routing message type %u from session id: %x to session id: %x\n", hdr->msgtype,
            src->ssnid, dst->ssnid);
    if (errinfo *e = dst->ops->sendhdr(dst, hdr, src->ops->bodylen(src), 1))
        return e;
    char buf[SSN_ROUTE_PIECE];
    for (;;) {
        // Both values are reset for each piece because getdata receives their addresses and may
        // change them.
        char *p = buf;
        int64_t n = sizeof buf;
        if (errinfo *e = src->ops->getdata(src, &p, &n)) {
            // The destination holds half a message: it cannot carry another.
            dst->ops->setexit(dst, 0, 0);
            return e;
        }
        if (n <= 0 || !p)
            break;
        if (errinfo *e = dst->ops->senddata(dst, p, n))
            return e;
    }
    return dst->ops->sendend(dst);
}

}  // namespace

errinfo *ssncommon_route_message(ssnchnl *s, void *dest, const ssnchnl_message_header *hdr)
{
    return route(s, static_cast<ssnchnl *>(dest), hdr, true);
}

errinfo *ssncommon_route_message_flush(ssnchnl *s, void *dest, const ssnchnl_message_header *hdr)
{
    // Flushes all sessions of this thread first, not just the destination, and goes on whatever
    // the result.
    ssn_flush();
    return route(s, static_cast<ssnchnl *>(dest), hdr, true);
}

// The destination is used without a lookup, so the caller must guarantee that it still exists.
// This also permits one that is not in this thread's registry.
errinfo *ssncommon_route_message_no_ssn_find(ssnchnl *s, void *dest,
                                             const ssnchnl_message_header *hdr)
{
    return route(s, static_cast<ssnchnl *>(dest), hdr, false);
}

errinfo *ssncommon_route_resp_only(ssnchnl *s, void *dest, const ssnchnl_message_header *hdr)
{
    if (hdr->reqtype == SSNCHNL_RESPONSE)
        return route(s, static_cast<ssnchnl *>(dest), hdr, true);
    return ssncommon_default_usermsg_handler(s, nullptr, hdr);
}

// Has the signature of an exit callback, with the destination session as user data. An unknown
// status is passed on as 0.
errinfo *ssncommon_route_exitstatus(const ssnchnl_exitinfo *info, void *dest)
{
    auto *dst = static_cast<ssnchnl *>(dest);
    if (!ssn_find(dst))
        return msg_create(76990, 163000,
                          "Unable to route exit status to unregistered session channel");
    uint32_t status = info->exit_status_known ? info->exit_status : 0;
    DPRINTF(5, "Routing exit status %d to session channel: %x\n", static_cast<int>(status),
            dst->ssnid);
    errinfo *e = dst->ops->ssncontrol(dst, SSN_CTL_EXIT_STATUS, &status);
    // An error whose code lies between 10000 and 19999 with EINVAL as remainder is taken as the
    // destination not accepting an exit status, and counts as success. Where EINVAL is 22, that is
    // code 10022.
    if (e && e->code >= 10000 && e->code <= 19999 && e->code % 10000 == EINVAL) {
        err_free(e);
        return nullptr;
    }
    return e;
}

// ---- authentication data ----

errinfo *ssncommon_add_authdata(ssnchnl *s, int32_t flavour, const void *cred)
{
    if (!s)
        return sys_err(EINVAL);
    // The old credentials go first, so a failed copy leaves the session with none. For the same
    // reason cred must not point at the session's own auth_data.
    ssncommon_destroy_authdata(s);
    void *copy = nullptr;
    if (errinfo *e = dup_authdata(&copy, flavour, cred)) {
        errinfo *m = msg_create(84278, 23007,
                                "Could not copy authentication data to session channel %x: %s",
                                ARGDESC_UINT, uinttostr(s->ssnid), ARGDESC_STRING,
                                e->text ? e->text : "");
        err_free(e);
        return m;
    }
    s->auth_data = copy;
    s->auth_flavour = flavour;
    return nullptr;
}

void ssncommon_destroy_authdata(ssnchnl *s)
{
    // The flavour tells how to release the data, so it is reset only after this call.
    if (s->auth_data)
        destroy_authdata(s->auth_data, s->auth_flavour);
    s->auth_data = nullptr;
    std::free(s->identity);
    s->identity = nullptr;
    s->identity_len = 0;
    s->auth_flavour = 0;
}

// ---- errors ----

errinfo *ssncommon_err_set(int32_t status, int32_t detail)
{
    rpc_err re{};
    re.re_status = static_cast<clnt_stat>(status);
    // The status decides which field of the record carries the detail. For status 6 and those in
    // the default case, detail is ignored.
    switch (status) {
    case 3:
    case 4:
    case 12:
    case 29:
        re.re_errno = detail;
        break;
    case 7:
        re.re_why = static_cast<auth_stat>(detail);
        break;
    case 6:
        re.re_vers.low = 1;
        re.re_vers.high = 1;
        break;
    default:
        break;
    }
    int sev = err_setsevrpc(&re);
    char *text = clnt_sperror_rpc_err(&re, nullptr);
    // The code joins error type 16, severity and status: severity 3 with status 25 gives 160000 +
    // 3000 + 25 = 163025.
    return msg_create(76677, 160000 + 1000 * sev + status, "%s", ARGDESC_STRING, text ? text : "");
}

// ---- seal functions ----

errinfo *ssn_encrypt_buffer(void *context, const ssn_buffer *plain, ssn_buffer *sealed)
{
    if (!context)
        return err_set(2, 7);
    gssqjmov1_buffer_desc in{plain->length, plain->value}, tok{0, nullptr};
    if (errinfo *e = gssqjmov1_wrap(static_cast<gssqjmov1_context *>(context), &in, &tok))
        return e;
    // The output is the token behind its length as four big-endian bytes, so a 60-byte token gives
    // 64 bytes starting 00 00 00 3c. The caller owns it and releases it with
    // ssn_free_crypt_buffer.
    auto *out = static_cast<unsigned char *>(std::malloc(tok.length + 4));
    if (!out || tok.length > UINT32_MAX) {
        std::free(out);
        gssqjmov1_release_buffer(&tok);
        return err_set(2, 1);
    }
    uint32_t be = htonl(static_cast<uint32_t>(tok.length));
    std::memcpy(out, &be, 4);
    if (tok.length)
        std::memcpy(out + 4, tok.value, tok.length);
    sealed->length = tok.length + 4;
    sealed->value = out;
    gssqjmov1_release_buffer(&tok);
    return nullptr;
}

errinfo *ssn_decrypt_buffer(void *context, const ssn_buffer *token, ssn_buffer *plain)
{
    if (!context)
        return err_set(2, 7);
    // Expects the bare token: the four length bytes that ssn_encrypt_buffer puts in front must
    // already be stripped.
    gssqjmov1_buffer_desc in{token->length, token->value}, out{0, nullptr};
    if (errinfo *e = gssqjmov1_unwrap(static_cast<gssqjmov1_context *>(context), &in, &out))
        return e;
    plain->length = out.length;
    // The unwrapped buffer is handed over without a copy, so the caller has to release it.
    plain->value = out.value;
    return nullptr;
}

void ssn_free_crypt_buffer(void *, ssn_buffer *buffer)
{
    gssqjmov1_buffer_desc b{buffer->length, buffer->value};
    gssqjmov1_release_buffer(&b);
    // Clearing the descriptor keeps the caller from holding a pointer to released memory.
    buffer->length = 0;
    buffer->value = nullptr;
}

// ---- stored responses ----

void ssn_set_response_reqid(uint32_t id)
{
    DPRINTF(9, "Notifying session channel to store reqid %u.\n", id);
    get_rpc_t_varp()->ssn_pending_reqid = id;
}

errinfo *ssn_store_request_response(uint32_t id)
{
    rpc_t_varp *b = get_rpc_t_varp();
    DPRINTF(9, "Attempting to store response reqid %u.\n", id);
    for (uint32_t &slot : b->ssn_stored_reqids) {
        // Zero marks a free slot, so ids to be stored must be non-zero. Duplicates are not looked
        // for: storing an id twice takes two slots and needs two removals.
        if (slot == 0) {
            slot = id;
            DPRINTF(9, "Response reqid %u stored.\n", id);
            return nullptr;
        }
    }
    DPRINTF(1, "Response reqid %u not stored, buffer full.\n", id);
    return msg_create(194996, 14012,
                      "Could not store the session channel request reply for ID %u to be handled "
                      "later.\n",
                      ARGDESC_UINT, uinttostr(id));
}

int ssn_remove_request_response(uint32_t id)
{
    rpc_t_varp *b = get_rpc_t_varp();
    DPRINTF(9, "Attempting to remove request ID %u.\n", id);
    for (uint32_t &slot : b->ssn_stored_reqids) {
        // Without the test for zero, removing id 0 would match a free slot and report success.
        if (id != 0 && slot == id) {
            slot = 0;
            DPRINTF(9, "reqid %u found, removed.\n", id);
            return 1;
        }
    }
    DPRINTF(9, "reqid %u not found.\n", id);
    return 0;
}
