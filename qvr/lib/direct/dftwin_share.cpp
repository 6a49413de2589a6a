// The hand-over between a Client Direct save's owner and its twin.
#include "qvr/lib/direct/dftwin_share.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/proc/qjevent.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt_tcp.h"

namespace {

constexpr int kSliceMs = 1000;
constexpr int kTimeout = 81;

dfa_twin_info *state()
{
    return static_cast<dfa_twin_info *>(get_qvr_t_varp()->twin_info);
}

// Waits on e in slices; between slices `stop` names why to give up (0: wait on).
template <typename Stop>
int sliced_wait(qj_event *e, Stop stop)
{
    if (!e)
        return DFA_TWIN_NO_EVENT;
    for (;;) {
        const int rc = qj_event_timedwait(e, kSliceMs);
        if (rc != kTimeout)
            return rc;
        if (Quit)
            return DFA_TWIN_QUITTING;
        if (const int why = stop())
            return why;
    }
}

int signal_side(qj_event *e, int num, const char *format)
{
    if (!e)
        return DFA_TWIN_NO_EVENT;
    const int rc = qj_event_signal(e);
    if (rc)
        msg_print(num, 55000, MSG_STDERR, format, ARGDESC_INT, std::to_string(rc).c_str());
    return rc;
}

void free_piece(dfa_twin_piece &p)
{
    free(p.buffer);
    p.buffer = nullptr;
    p.length = 0;
}

// Copies n bytes into the piece, replacing its buffer when the recorded
// length is smaller; n 0 frees it. False when memory ran out (then empty).
bool fill_piece(dfa_twin_piece &p, const void *bytes, size_t n)
{
    if (n == 0) {
        free_piece(p);
        return true;
    }
    if (!p.buffer || p.length < n) {
        free(p.buffer);
        p.length = 0;
        p.buffer = static_cast<char *>(malloc(n));
        if (!p.buffer)
            return false;
    }
    std::memcpy(p.buffer, bytes, n);
    p.length = static_cast<uint32_t>(n);
    return true;
}

}  // namespace

errinfo *dfsave_twinning_init(dfa_twin_info **out)
{
    if (!out)
        return msg_create(206030, 55000,
                          "Unable to initialize twinning subsystem. Invalid arguments");
    auto *info = new dfa_twin_info;
    info->to_child = qj_event_new();
    info->to_parent = qj_event_new();
    if (!info->to_child || !info->to_parent) {
        if (info->to_child)
            qj_event_destroy(info->to_child);
        if (info->to_parent)
            qj_event_destroy(info->to_parent);
        delete info;
        return msg_create(205081, 55000, "Unable to initialize twinning subsystem.");
    }
    info->owner_thread = pthread_self();
    qvr_t *t = get_qvr_t_varp();
    t->twin_info = info;
    t->twin_role = 1;
    *out = info;
    return nullptr;
}

int is_twinning()
{
    return get_qvr_t_varp()->twin_info ? 1 : 0;
}

int dfsave_twin_parent_wait()
{
    dfa_twin_info *info = state();
    if (!info) {
        DPRINTF(3, "Twinning not initialized in the parent thread\n");
        return 0;
    }
    if (info->child_done.load())
        return DFA_TWIN_OTHER_DONE;
    const int rc = sliced_wait(info->to_parent, [info] {
        return info->child_done.load() ? static_cast<int>(DFA_TWIN_OTHER_DONE) : 0;
    });
    if (rc)
        DPRINTF(3, "Parent thread encountered error %d while waiting for data.\n", rc);
    return rc;
}

int dfsave_twin_ping_child()
{
    dfa_twin_info *info = state();
    if (!info || info->child_done.load())
        return 0;
    return signal_side(info->to_child, 205082,
                       "Parent thread encountered error %d while notifying twinning thread.\n");
}

int dfsave_twin_emit_iovector(const struct iovec *pieces, int count)
{
    dfa_twin_info *info = state();
    if (!info)
        return 0;
    const int rc = dfsave_twin_parent_wait();
    // Any other answer means the twin may still hold the buffers, or will
    // never read them again: leave them alone.
    if (rc)
        return rc;
    const size_t n0 = count > 0 && pieces ? pieces[0].iov_len : 0;
    const size_t n1 = count > 1 && pieces ? pieces[1].iov_len : 0;
    bool ok = fill_piece(info->piece0, n0 ? pieces[0].iov_base : nullptr, n0);
    ok = fill_piece(info->piece1, n1 ? pieces[1].iov_base : nullptr, n1) && ok;
    info->count = ok ? static_cast<uint32_t>((n0 ? 1 : 0) + (n1 ? 1 : 0)) : 0;
    if (!ok)
        DPRINTF(1, "twinning buffer allocation failed, asking for an fsync instead\n");
    if (n0 + n1 == 0)
        info->count = 0;
    return dfsave_twin_ping_child();
}

int dfsave_twin_emit_buffer(const char *buffer, uint32_t length)
{
    iovec v{const_cast<char *>(buffer), length};
    return dfsave_twin_emit_iovector(&v, 1);
}

int dfsave_twin_flush_stream()
{
    dfa_twin_info *info = state();
    if (!info)
        return 0;
    const int rc = dfsave_twin_parent_wait();
    if (rc)
        return rc;
    info->count = 0;
    return dfsave_twin_ping_child();
}

void dfsave_twinning_parent_done()
{
    if (dfa_twin_info *info = state())
        info->parent_done.store(1);
}

void dfsave_twinning_cleanup()
{
    dfa_twin_info *info = state();
    if (!info)
        return;
    if (info->to_child)
        qj_event_destroy(info->to_child);
    if (info->to_parent)
        qj_event_destroy(info->to_parent);
    info->to_child = nullptr;
    info->to_parent = nullptr;
}

void dfsave_twinning_drop()
{
    qvr_t *t = get_qvr_t_varp();
    dfsave_twinning_cleanup();
    if (t->twin_info && t->twin_role)
        dfa_destroy_twin_shared_info(t->twin_info);
    t->twin_info = nullptr;
    t->twin_role = 0;
}

void dfa_destroy_twin_shared_info(void *twin_info)
{
    auto *info = static_cast<dfa_twin_info *>(twin_info);
    if (!info)
        return;
    if (!pthread_equal(info->owner_thread, pthread_self())) {
        DPRINTF(3, "Twinning synnchronization cleanup called from a child thread, skipping\n");
        return;
    }
    if (info->to_child)
        qj_event_destroy(info->to_child);
    if (info->to_parent)
        qj_event_destroy(info->to_parent);
    free_piece(info->piece0);
    free_piece(info->piece1);
    delete info;
}

void dfa_twin_record_end(void *twin_info, int32_t twin_role, int failed)
{
    auto *info = static_cast<dfa_twin_info *>(twin_info);
    if (!info)
        return;
    (twin_role ? info->parent_result : info->child_result).store(failed ? 1 : 0);
}

int dfsave_twin_child_wait(uint32_t *parent_done_out)
{
    dfa_twin_info *info = state();
    if (!info) {
        DPRINTF(3, "Twinning not initialized in the child thread\n");
        return 0;
    }
    // A failed owner fails the clone however the wait ends.
    auto stop = [info] {
        if (info->parent_result.load() == 1)
            return static_cast<int>(DFA_TWIN_OWNER_FAILED);
        return info->parent_done.load() ? static_cast<int>(DFA_TWIN_OTHER_DONE) : 0;
    };
    int rc = stop();
    if (!rc) {
        rc = sliced_wait(info->to_child, stop);
        if (!rc && info->parent_result.load() == 1)
            rc = DFA_TWIN_OWNER_FAILED;
    }
    if (parent_done_out)
        *parent_done_out = info->parent_done.load();
    if (rc)
        DPRINTF(3, "Twinning thread encountered error %d while waiting for data.\n", rc);
    return rc;
}

int dfsave_twin_ping_parent()
{
    dfa_twin_info *info = state();
    if (!info || info->parent_done.load())
        return 0;
    return signal_side(info->to_parent, 205083,
                       "Twinning thread encountered error %d while notifying parent thread.\n");
}

void dfsave_twin_set_dinfo(uint32_t type, void *info)
{
    if (dfa_twin_info *s = state())
        s->handle = fsys_t{type, info};
}

void dfsave_twinning_child_done()
{
    if (dfa_twin_info *s = state())
        s->child_done.store(1);
}

namespace {
void release_twin(qvr_t *t)
{
    if (t->twin_role && t->twin_info)
        dfa_destroy_twin_shared_info(t->twin_info);
    t->twin_info = nullptr;
}
// Only the owner's and the twin's sessions fill twin_info, and both come
// through this file.
[[maybe_unused]] const bool Twin_released_with_thread = (qvr_t_add_release(release_twin), true);
}  // namespace
