// The crypto wrapper on 8 KiB buffers with a key reused from call to call:
// AES-256-CBC encryption and decryption with a fresh IV each call, SHA-256
// and SHA-1 digests, HMAC-SHA1. Each is set against the bare EVP loop that
// `openssl speed -evp` runs (one kept context, no per-call set-up), timed in
// the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "bench/bench_anchor.h"
#include "comssl/comssl.h"
#include "comssl/comssl_crypto.h"
#include "messages/errtype.h"

namespace {

// Times the wrapper calls first and stops the clock, then sets up plain EVP objects and hands the
// equivalent work to bench_anchor::report as a lambda. Both sides read the same 8192-byte input,
// so their times compare directly. Wrapper errors go through ok, which ends the run at the first
// failure.
constexpr int kSize = 8192;
const unsigned char kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Takes over the error object: a non-null e is freed here, so callers must not touch it after a
// false return. Null means success.
bool ok(benchmark::State &state, errinfo *e)
{
    if (!e)
        return true;
    err_free(e);
    state.SkipWithError("wrapper call failed");
    return false;
}

void finish(benchmark::State &state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_ComsslAes256Cbc(benchmark::State &state)
{
    const int encrypt = static_cast<int>(state.range(0));
    comssl_encrypt_key_t *key = nullptr;
    if (!ok(state, comssl_encrypt_key_new(&key)))
        return;
    key->kind = 0;
    if (!ok(state, comssl_set_encrypt_key(kKey, sizeof kKey, 256, key))) {
        // The key object exists by now, so this early return has to free it. The freeing call
        // returns an error object of its own, which is released as well.
        err_free(comssl_encrypt_key_free(key));
        return;
    }
    std::vector<unsigned char> in(kSize, 0x5a), out(kSize);
    unsigned char iv[16] = {};
    const bench_anchor::span start;
    for (auto _ : state) {
        // Passed by address, so it is set again before each call, whatever the last one left in
        // it.
        unsigned length = kSize;
        iv[0]++;  // a fresh IV each call, as a wrap token has
        errinfo *e = encrypt
                         ? comssl_encrypt_data(in.data(), kSize, iv, 16, out.data(), &length, key)
                         : comssl_decrypt_data(in.data(), kSize, iv, 16, out.data(), &length, key);
        if (!ok(state, e))
            break;
        benchmark::DoNotOptimize(out.data());
    }
    const bench_anchor::elapsed ours = bench_anchor::stop(start);
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cipher, nullptr, kKey, iv, encrypt);
    // 8192 bytes are 512 whole blocks of 16, so without padding each update writes as much as it
    // reads. With padding on, decryption would hold back the last block for a final call that the
    // loop does not make.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    bench_anchor::report(state, ours, [&] {
        int n = 0;
        EVP_CipherUpdate(ctx, out.data(), &n, in.data(), kSize);
        benchmark::DoNotOptimize(out.data());
    });
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    err_free(comssl_encrypt_key_free(key));
    finish(state);
    state.SetLabel(encrypt ? "encrypt" : "decrypt");
}

void BM_ComsslDigest(benchmark::State &state)
{
    // Any argument other than 256 selects SHA1; the registration below passes 1 and 256.
    const char *name = state.range(0) == 256 ? "SHA256" : "SHA1";
    std::vector<unsigned char> in(kSize, 0x5a);
    unsigned char md[EVP_MAX_MD_SIZE];
    const bench_anchor::span start;
    for (auto _ : state) {
        unsigned length = 0;
        if (!ok(state, comssl_bin_to_digest(in.data(), kSize, name, md, &length)))
            break;
        benchmark::DoNotOptimize(md);
    }
    const bench_anchor::elapsed ours = bench_anchor::stop(start);
    // Fetched once outside the lambda, so the algorithm look-up is not part of the anchor's time.
    EVP_MD *evp = EVP_MD_fetch(nullptr, name, nullptr);
    bench_anchor::report(state, ours, [&] {
        unsigned length = 0;
        EVP_Digest(in.data(), kSize, md, &length, evp, nullptr);
        benchmark::DoNotOptimize(md);
    });
    EVP_MD_free(evp);
    finish(state);
    state.SetLabel(name);
}

void BM_ComsslHmacSha1(benchmark::State &state)
{
    if (!ok(state, comssl_init()))
        return;
    comssl_hmac_t *h = nullptr;
    if (!ok(state, comssl_hmac_new(&h)))
        return;
    if (!ok(state, comssl_hmac_ctx_init(h))) {
        comssl_hmac_free(h);
        return;
    }
    std::vector<unsigned char> in(kSize, 0x5a);
    unsigned char mac[EVP_MAX_MD_SIZE];
    const bench_anchor::span start;
    for (auto _ : state) {
        unsigned length = 0;
        // Each later step runs only while e is still null, so the one check after the chain sees
        // the first failure and no error object is overwritten.
        errinfo *e = comssl_hmac_init(h, kKey, sizeof kKey);
        if (!e)
            e = comssl_hmac_update(h, in.data(), kSize);
        if (!e)
            e = comssl_hmac_final(h, mac, &length);
        if (!ok(state, e))
            break;
        benchmark::DoNotOptimize(mac);
    }
    const bench_anchor::elapsed ours = bench_anchor::stop(start);
    EVP_MAC *evp = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(evp);
    // A writable array because the parameter constructor takes a non-const pointer. It keeps the
    // pointer, so the array must live until EVP_MAC_init has read it; size 0 makes the constructor
    // measure the string itself.
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    EVP_MAC_init(ctx, kKey, sizeof kKey, params);
    bench_anchor::report(state, ours, [&] {
        size_t length = 0;
        // A null key restarts the MAC with the key set before the loop, so the anchor skips the
        // key set-up that the wrapper's init call is given each time.
        EVP_MAC_init(ctx, nullptr, 0, nullptr);
        EVP_MAC_update(ctx, in.data(), kSize);
        EVP_MAC_final(ctx, mac, &length, sizeof mac);
        benchmark::DoNotOptimize(mac);
    });
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(evp);
    comssl_hmac_free(h);
    finish(state);
}

}  // namespace

// Argument 0 runs decryption and 1 encryption, matching the flag read from range(0).
BENCHMARK(BM_ComsslAes256Cbc)->ArgName("encrypt")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_ComsslDigest)->ArgName("sha")->Arg(1)->Arg(256)->UseRealTime();
BENCHMARK(BM_ComsslHmacSha1)->UseRealTime();
