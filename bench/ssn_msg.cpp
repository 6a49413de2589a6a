// Session channel messages over a socketpair: one-way standard-I/O messages
// of 64 B, 8 KiB and 1 MiB from one message session to another that decodes
// each body on its own thread; plain, and sealed with gssqjmov1 contexts
// (qop 2) set up by the mechanism's in-process functions. Reports messages
// per second and MB/s of body data; a sealed run is set against the bare
// AES-256-CBC and HMAC-SHA1 work of its body on kept EVP contexts (the
// sender's share of the work), timed in the same run.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "bench/bench_anchor.h"
#include "messages/errtype.h"
#include "rpc/lib/gss/gssqjmo_mech.h"
#include "rpc/lib/ssn/ssn_msg.h"

namespace {

// Both types travel over the one stream, which keeps their order: the single stop message goes out
// after the last data message, so by the time the receiver sees it, it has dispatched all the data
// before it.
constexpr uint32_t kDataType = 12;
constexpr uint32_t kStopType = 13;

const unsigned char kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// A session owns (and deletes) its context: each end gets its own.
bool seal(ssnchnl *s)
{
    // Both ends set the same fixed key on a context made in-process, so no token exchange crosses
    // the socket before the first message.
    gssqjmov1_context *ctx = nullptr;
    errinfo *e = gssqjmov1_init_sec_fakecontext(&ctx);
    if (!e)
        e = gssqjmov1_set_context_key(ctx, GSSQJMOV1_QOP_PROTECTED, kKey, sizeof kKey);
    ssn_security sec{ctx, ssn_encrypt_buffer, ssn_decrypt_buffer, ssn_free_crypt_buffer};
    if (!e)
        e = s->ops->ssncontrol(s, SSN_CTL_SECURITY, &sec);
    // Until ssncontrol has succeeded the context still belongs to this function, so a failure at
    // any of the three steps deletes it here.
    if (e) {
        gssqjmov1_delete_sec_context(&ctx);
        err_free(e);
        return false;
    }
    return true;
}

// Encrypt and sign one body the way a wrap token does, on kept contexts.
struct BareSeal {
    // Members are initialised in the order they are declared, so cipher and mac must stay ahead of
    // their users: hmac is built from mac.
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_CIPHER_CTX *enc = EVP_CIPHER_CTX_new();
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *hmac = EVP_MAC_CTX_new(mac);
    std::vector<unsigned char> out;
    unsigned char iv[16] = {};

    explicit BareSeal(size_t size) : out(size + 16)
    {
        EVP_CipherInit_ex(enc, cipher, nullptr, kKey, iv, 1);
        // With padding off the cipher takes whole blocks only; run() feeds it just those and needs
        // no final call.
        EVP_CIPHER_CTX_set_padding(enc, 0);
        char digest[] = "SHA1";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
        EVP_MAC_init(hmac, kKey, sizeof kKey, params);
    }
    ~BareSeal()
    {
        EVP_MAC_CTX_free(hmac);
        EVP_MAC_free(mac);
        EVP_CIPHER_CTX_free(enc);
        EVP_CIPHER_free(cipher);
    }
    void run(const std::string &body)
    {
        int n = 0;
        // Rounds down to the 16-byte AES block: 100 would give 96. The sizes registered below, 64,
        // 8192 and 1048576, are multiples of 16, so none of their bytes are left out.
        const int whole = static_cast<int>(body.size() & ~size_t{15});
        // Null cipher and key keep those set in the constructor; only the IV is loaded again, so
        // each run starts a new CBC chain without paying for key set-up.
        EVP_CipherInit_ex(enc, nullptr, nullptr, nullptr, iv, 1);
        EVP_CipherUpdate(enc, out.data(), &n, reinterpret_cast<const unsigned char *>(body.data()),
                         whole);
        size_t m = 0;
        unsigned char tag[EVP_MAX_MD_SIZE];
        // A null key restarts the MAC with the key and digest it already has. The tag is then
        // taken over the ciphertext, not the body.
        EVP_MAC_init(hmac, nullptr, 0, nullptr);
        EVP_MAC_update(hmac, out.data(), static_cast<size_t>(n));
        EVP_MAC_final(hmac, tag, &m, sizeof tag);
        benchmark::DoNotOptimize(tag);
    }
};

struct Receiver {
    std::atomic<long> messages{0};
    // These two cross threads before the join, hence atomic. The receiver sets failed before
    // ready, so a sender that sees ready also sees the right failed.
    std::atomic<bool> ready{false}, failed{false};
    // A plain bool will do: the receiving thread alone sets it, inside dispatch, and tests it.
    bool stop = false;
};

errinfo *take_data(ssnchnl *s, void *ud, const ssnchnl_message_header *)
{
    // Starting from a null pointer leaves the buffer to the decoder and keeps the free below
    // harmless if nothing was allocated.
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
        // stop is tested first, so once the stop message is handled the loop doesn't wait in
        // pending for another one.
        while (!rx.stop && b->ops->pending(b) != 0) {
            if (errinfo *e = b->ops->dispatch(b)) {
                err_free(e);
                rx.failed = true;
                break;
            }
        }
        b->ops->ssndestroy(b);
    });
    // Waits until the receiver has its callbacks in place or has given up, so no message arrives
    // ahead of its handler and the set-up stays out of the timing.
    while (!rx.ready)
        std::this_thread::yield();
    ssnchnl *a = rx.failed ? nullptr : create_msgssn_fd(fd[0], -1, -1);
    if (!a || (sealed && !seal(a))) {
        // No stop message will be sent on this path, so the sender's end is given up before the
        // join, for a receiver that may still be in its loop.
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
    const bench_anchor::span start;
    for (auto _ : state) {
        errinfo *e = a->ops->sendmsg(a, kDataType, SSNCHNL_NOREPLY, &body,
                                     reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg));
        if (e) {
            err_free(e);
            state.SkipWithError("send failed");
            break;
        }
    }
    // Taken before the stop message and the join, so the time covers the sends; bodies still
    // queued in the socket are decoded after it.
    const bench_anchor::elapsed ours = bench_anchor::stop(start);
    // Sent even after a failed send, since the receiver's loop needs it to finish.
    err_free(a->ops->sendmsg(a, kStopType, SSNCHNL_NOREPLY, nullptr, nullptr));
    peer.join();
    if (sealed) {
        BareSeal bare(size);
        bench_anchor::report(state, ours, [&] { bare.run(data); });
    }
    a->ops->ssndestroy(a);
    if (rx.failed)
        state.SkipWithError("receive failed");
    // Counts what the receiver handled, not what was sent; the join has made the counter final.
    // 1000 messages of 64 bytes give 64000 bytes.
    state.SetItemsProcessed(rx.messages.load());
    state.SetBytesProcessed(rx.messages.load() * static_cast<int64_t>(size));
    state.SetLabel(sealed ? "sealed" : "plain");
}

// Sealing alone: one record of the body into kept memory, as the sending
// session does it, against the same bare work.
void BM_SsnSealRecord(benchmark::State &state)
{
    const auto size = static_cast<size_t>(state.range(0));
    gssqjmov1_context *ctx = nullptr;
    errinfo *e = gssqjmov1_init_sec_fakecontext(&ctx);
    if (!e)
        e = gssqjmov1_set_context_key(ctx, GSSQJMOV1_QOP_PROTECTED, kKey, sizeof kKey);
    if (e) {
        err_free(e);
        gssqjmov1_delete_sec_context(&ctx);
        state.SkipWithError("no context");
        return;
    }
    std::string data(size, 'm');
    // Sized once for this body, so the loop reuses one buffer and measures no allocation of its
    // own.
    std::vector<char> out(gssqjmov1_wrap_size(ctx, size));
    gssqjmov1_buffer_desc in{size, data.data()};
    const bench_anchor::span start;
    for (auto _ : state) {
        size_t written = 0;
        if (errinfo *w = gssqjmov1_wrap_into(ctx, &in, out.data(), out.size(), &written)) {
            err_free(w);
            state.SkipWithError("wrap failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    const bench_anchor::elapsed ours = bench_anchor::stop(start);
    BareSeal bare(size);
    bench_anchor::report(state, ours, [&] { bare.run(data); });
    gssqjmov1_delete_sec_context(&ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

BENCHMARK(BM_SsnSealRecord)->ArgName("body")->Arg(8192)->Arg(1 << 20)->UseRealTime();

// Makes six runs: range(0) picks plain or sealed, range(1) the body size. Real time is used
// because the work is spread over two threads.
BENCHMARK(BM_SsnMsgSend)
    ->ArgNames({"sealed", "body"})
    ->ArgsProduct({{0, 1}, {64, 8192, 1 << 20}})
    ->UseRealTime();

}  // namespace
