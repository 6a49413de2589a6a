// The partial-reply queue and its sender thread.
#include "qvr/lib/ra_lib/ra_async.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_usage.h"
#include "cvn/libgtb/gt_xdr.h"
#include "messages/errtype.h"
#include "qvr/lib/ra_lib/ra_crypt.h"
#include "rpc/lib/ssn/ssn_msg.h"

namespace {

constexpr uint32_t kReplyMsg = 1001;
constexpr uint32_t kAnswerMsg = 1002;

struct AsyncState {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<gt_objlist_t> queue;
    ssnchnl *channel = nullptr;
    bool started = false;
    bool busy = false;
    bool dead = false;
    int cancelled = 0;
};

AsyncState &state()
{
    static AsyncState *s = new AsyncState;  // lives until the process ends
    return *s;
}

void free_part(gt_objlist_t list)
{
    if (list) {
        xdr_gt_objlist(&__xdr, list);
        std::free(list);
    }
}

// Sends one part and reads the answer; false when the channel failed.
bool send_part(ssnchnl *channel, gt_objlist_t list, int *answer)
{
    ra_msg_t msg{RA_MSG_PARTIAL, {}};
    msg.u.list = list;
    errinfo *err = channel->ops->sendmsg(channel, kReplyMsg, SSNCHNL_NOREPLY, &msg,
                                         reinterpret_cast<xdrproc_t>(xdr_ra_msg_t));
    if (!err) {
        ssnchnl_reqtype kind{};
        bool_t stop = 0;
        err = channel->ops->getmsg(channel, kAnswerMsg, &kind, &stop,
                                   reinterpret_cast<xdrproc_t>(xdr_ra_answer));
        *answer = stop ? 1 : 0;
    }
    if (!err)
        return true;
    gt_obj_t *report = gt_error_from_errinfo(__FILE__, __LINE__, err);
    gt_error_fprint(nullptr, "partial reply", report);
    gt_obj_free(report);
    err_free(err);
    return false;
}

void sender()
{
    AsyncState &s = state();
    std::unique_lock<std::mutex> held(s.lock);
    for (;;) {
        s.changed.wait(held, [&] { return !s.queue.empty(); });
        gt_objlist_t part = s.queue.front();
        s.queue.pop_front();
        if (s.cancelled) {
            free_part(part);
            s.changed.notify_all();
            continue;
        }
        s.busy = true;
        held.unlock();
        int answer = 0;
        const bool sent = send_part(s.channel, part, &answer);
        free_part(part);
        held.lock();
        s.busy = false;
        if (!sent) {
            // Nothing more goes out; the waiting main thread drops the rest.
            s.dead = true;
            s.changed.notify_all();
            return;
        }
        s.cancelled = answer;
        s.changed.notify_all();
    }
}

}  // namespace

int ra_async_start(ssnchnl *channel)
{
    AsyncState &s = state();
    std::lock_guard<std::mutex> held(s.lock);
    if (s.started || !channel)
        return s.started ? 1 : 0;
    try {
        std::thread(sender).detach();
    } catch (const std::system_error &) {
        return 0;
    }
    s.channel = channel;
    s.started = true;
    return 1;
}

errinfo *ra_send_async_reply(const gt_obj_t *request, gt_objlist_t list)
{
    ra_encrypt_reply(request, list);
    AsyncState &s = state();
    std::lock_guard<std::mutex> held(s.lock);
    if (!s.started || s.dead) {
        free_part(list);
        return msg_create(0, 53000, "The partial reply cannot be sent: %s\n", ARGDESC_STRING,
                          s.started ? "the sender has ended" : "no console channel");
    }
    s.queue.push_back(list);
    s.changed.notify_all();
    return nullptr;
}

int ra_is_cancelled()
{
    AsyncState &s = state();
    std::lock_guard<std::mutex> held(s.lock);
    return s.cancelled;
}

void ra_clear_cancelled()
{
    AsyncState &s = state();
    std::lock_guard<std::mutex> held(s.lock);
    s.cancelled = 0;
}

void ra_flush_async_queue()
{
    AsyncState &s = state();
    std::unique_lock<std::mutex> held(s.lock);
    while (s.busy || !s.queue.empty()) {
        if (s.dead) {
            for (gt_objlist_t part : s.queue)
                free_part(part);
            s.queue.clear();
            break;
        }
        s.changed.wait_for(held, std::chrono::seconds(5));
    }
}

errinfo *ra_send_async_end(int *stop)
{
    ra_flush_async_queue();
    AsyncState &s = state();
    ssnchnl *channel;
    {
        std::lock_guard<std::mutex> held(s.lock);
        channel = s.channel;
    }
    if (!channel)
        return msg_create(0, 53000, "The partial reply cannot be sent: %s\n", ARGDESC_STRING,
                          "no console channel");
    ra_msg_t end{RA_MSG_PARTIAL, {}};
    errinfo *err = channel->ops->sendmsg(channel, kReplyMsg, SSNCHNL_NOREPLY, &end,
                                         reinterpret_cast<xdrproc_t>(xdr_ra_msg_t));
    if (err)
        return err;
    ssnchnl_reqtype kind{};
    bool_t answer = 0;
    err = channel->ops->getmsg(channel, kAnswerMsg, &kind, &answer,
                               reinterpret_cast<xdrproc_t>(xdr_ra_answer));
    if (!err && stop)
        *stop = answer ? 1 : 0;
    return err;
}
