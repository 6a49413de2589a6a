// Session channel messages over a socketpair: one-way standard-I/O messages
// of 64 B, 8 KiB and 1 MiB from one message session to another that decodes
// each body on its own thread; plain, and sealed with gssqjmov1 contexts
// (qop 2) set up by the mechanism's in-process functions. Reports messages
// per second and MB/s of body data.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "messages/errtype.h"
#include "rpc/lib/gssqjmo_mech.h"
#include "rpc/lib/ssn_msg.h"

namespace {

constexpr uint32_t kDataType = 12;
constexpr uint32_t kStopType = 13;

const unsigned char kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// A session owns (and deletes) its context: each end gets its own.
bool seal(ssnchnl *s)
{
    gssqjmov1_context *ctx = nullptr;
    errinfo *e = gssqjmov1_init_sec_fakecontext(&ctx);
    if (!e)
        e = gssqjmov1_set_context_key(ctx, GSSQJMOV1_QOP_PROTECTED, kKey, sizeof kKey);
    ssn_security sec{ctx, ssn_encrypt_buffer, ssn_decrypt_buffer, ssn_free_crypt_buffer};
    if (!e)
        e = s->ops->ssncontrol(s, SSN_CTL_SECURITY, &sec);
    if (e) {
        gssqjmov1_delete_sec_context(&ctx);
        err_free(e);
        return false;
    }
    return true;
}

struct Receiver {
    std::atomic<long> messages{0};
    std::atomic<bool> ready{false}, failed{false};
    bool stop = false;
};

errinfo *take_data(ssnchnl *s, void *ud, const ssnchnl_message_header *)
{
    ssnchnl_stdio_msg m{0, nullptr};
    errinfo *e = s->ops->getbody(s, &m, reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg));
    std::free(m.data);
    static_cast<Receiver *>(ud)->messages.fetch_add(1, std::memory_order_relaxed);
    return e;
}

errinfo *take_stop(ssnchnl *, void *ud, const ssnchnl_message_header *)
{
    static_cast<Receiver *>(ud)->stop = true;
    return nullptr;
}

void BM_SsnMsgSend(benchmark::State &state)
{
    const bool sealed = state.range(0) != 0;
    const auto size = static_cast<size_t>(state.range(1));
    int fd[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    Receiver rx;
    // The receiving session lives in its thread's registry.
    std::thread peer([&] {
        ssnchnl *b = create_msgssn_fd(fd[1], -1, -1);
        if (!b || (sealed && !seal(b))) {
            rx.failed = true;
            rx.ready = true;
            if (b)
                b->ops->ssndestroy(b);
            return;
        }
        err_free(ssncommon_set_callback(b, kDataType, take_data, &rx));
        err_free(ssncommon_set_callback(b, kStopType, take_stop, &rx));
        rx.ready = true;
        while (!rx.stop && b->ops->pending(b) != 0) {
            if (errinfo *e = b->ops->dispatch(b)) {
                err_free(e);
                rx.failed = true;
                break;
            }
        }
        b->ops->ssndestroy(b);
    });
    while (!rx.ready)
        std::this_thread::yield();
    ssnchnl *a = rx.failed ? nullptr : create_msgssn_fd(fd[0], -1, -1);
    if (!a || (sealed && !seal(a))) {
        state.SkipWithError("session set-up failed");
        if (a)
            a->ops->ssndestroy(a);
        else
            close(fd[0]);
        peer.join();
        return;
    }
    std::string data(size, 'm');
    ssnchnl_stdio_msg body{static_cast<uint32_t>(size), data.data()};
    for (auto _ : state) {
        errinfo *e = a->ops->sendmsg(a, kDataType, SSNCHNL_NOREPLY, &body,
                                     reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg));
        if (e) {
            err_free(e);
            state.SkipWithError("send failed");
            break;
        }
    }
    err_free(a->ops->sendmsg(a, kStopType, SSNCHNL_NOREPLY, nullptr, nullptr));
    peer.join();
    a->ops->ssndestroy(a);
    if (rx.failed)
        state.SkipWithError("receive failed");
    state.SetItemsProcessed(rx.messages.load());
    state.SetBytesProcessed(rx.messages.load() * static_cast<int64_t>(size));
    state.SetLabel(sealed ? "sealed" : "plain");
}

BENCHMARK(BM_SsnMsgSend)
        ->ArgNames({"sealed", "body"})
        ->ArgsProduct({{0, 1}, {64, 8192, 1 << 20}})
        ->UseRealTime();

}  // namespace
