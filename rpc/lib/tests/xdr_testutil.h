// Helpers of the XDR tests: running the libtirpc peer, temporary
// directories, hex texts and a small test cipher for sealed record streams.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "messages/errtype.h"
#include "rpc/lib/gss/gssqjmo_prot.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_seal.h"

// Runs a peer program over pipes, wraps memory streams for encoding and decoding, and supplies a
// reversible cipher with counters. A Peer feeds and drains its process from two threads, so its
// output may be read once finish has joined them. The cipher callbacks share one TestCipher
// through the descriptor's context pointer, so that object must stay alive as long as a stream
// uses the descriptor.
extern char **environ;

namespace xdrtest {

// Each byte gives two digits, high half first, so the byte 0x5a becomes "5a". Reading through
// unsigned char keeps bytes from 0x80 up from becoming negative indexes.
inline std::string hex(const void *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

inline std::string hex(const std::string &s)
{
    // An empty string shows as "-", which no other input can produce.
    return s.empty() ? "-" : hex(s.data(), s.size());
}

// Unlike hex of a string, an empty vector gives an empty text, not "-".
inline std::string hexbytes(const std::vector<char> &v)
{
    return hex(v.data(), v.size());
}

inline std::string be32(uint32_t v)
{
    // Shifting makes the result independent of the host's byte order. The explicit length on
    // return keeps zero bytes in the string.
    char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                 static_cast<char>(v)};
    return std::string(b, 4);
}

// One record-marked fragment.
inline std::string frag(bool last, const std::string &data)
{
    // The top bit marks the last fragment and the low 31 bits hold the length, so a final fragment
    // of 5 bytes starts 80 00 00 05. Data of 2^31 bytes or more would spill into the mark.
    return be32((last ? 0x80000000u : 0u) | static_cast<uint32_t>(data.size())) + data;
}

// The bytes f encodes into a memory stream of room bytes.
template <typename F>
std::string encode(F f, size_t room = 65536)
{
    std::vector<char> buf(room);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(f(&x));
    // The position cuts off the unused tail of buf. After a failed f the test is marked as failed,
    // but execution still gets here.
    return std::string(buf.data(), XDR_GETPOS(&x));
}

// A memory stream decoding its own copy of bytes.
struct Decoder {
    // The stream points into this string, so bytes must not be changed or moved while x is in use.
    std::string bytes;
    XDR x{};
    explicit Decoder(std::string b) : bytes(std::move(b))
    {
        __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
    }
};

// A session context over key (which outlives it).
inline gssqjmov1_context session_ctx(std::vector<unsigned char> &key, uint64_t id,
                                     int level = GSSQJMOV1_QOP_COUNT - 1, uint32_t state = 5)
{
    gssqjmov1_context ctx{};
    ctx.state = state;
    ctx.session_id = id;
    // The context borrows the vector's buffer; growing key afterwards would leave this pointer
    // dangling.
    ctx.session_key = key.data();
    ctx.session_key_length = key.size();
    // level must be a valid index of the table; the default picks entry GSSQJMOV1_QOP_COUNT - 1.
    ctx.qop = &gssqjmov1_qop_table[level];
    return ctx;
}

// A running peer: its input is fed and its output collected by threads, so
// the caller can talk to it over the descriptor it was given.
struct Peer {
    // -1 means there is no process to wait for: not started, failed to start, or already reaped by
    // finish.
    pid_t pid = -1;
    int in = -1, out = -1;
    std::thread writer, reader;
    std::string input, output;

    // keep_fd (if not -1) becomes the peer's descriptor 3; every descriptor
    // the tests open is close-on-exec, so the peer holds nothing else.
    Peer(const std::vector<std::string> &args, std::string in_text, int keep_fd = -1)
        : input(std::move(in_text))
    {
        int pin[2], pout[2];
        // Duplicating onto 0 and 1 clears close-on-exec on the copies alone. Were the write end of
        // its own input to leak into the peer, it would never see end of file.
        if (pipe2(pin, O_CLOEXEC) != 0 || pipe2(pout, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, pin[0], 0);
        posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
        if (keep_fd >= 0)
            posix_spawn_file_actions_adddup2(&fa, keep_fd, 3);
        std::vector<std::string> full{TIRPCPEER};
        full.insert(full.end(), args.begin(), args.end());
        // These pointers borrow the strings in full, which must not change until the spawn has
        // returned.
        std::vector<char *> argv;
        for (auto &a : full)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, TIRPCPEER, &fa, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The parent gives up its copies of the child's ends. While it held pout[1], the reader
        // would never see end of file and finish would hang in join.
        close(pin[0]);
        close(pout[1]);
        in = pin[1];
        out = pout[0];
        // Feeding and draining run at the same time because pipes have limited room: a peer
        // blocked on writing output would stop reading its input, and neither side could go on.
        writer = std::thread([this] {
            size_t done = 0;
            while (done < input.size()) {
                ssize_t w = write(in, input.data() + done, input.size() - done);
                if (w <= 0)
                    break;
                // A pipe may accept part of the data, so the next write continues from here.
                done += static_cast<size_t>(w);
            }
            // Closing the pipe is how the peer learns that its input has ended.
            close(in);
        });
        reader = std::thread([this] {
            char buf[65536];
            ssize_t n;
            while ((n = read(out, buf, sizeof buf)) > 0)
                output.append(buf, static_cast<size_t>(n));
            close(out);
        });
    }

    // Waits for the peer; its exit status, -1 when it did not run or exit.
    int finish()
    {
        // Both threads are joined before the wait, which also makes output ready to read without a
        // lock. The joinable tests let the destructor call finish again after an explicit call.
        if (writer.joinable())
            writer.join();
        if (reader.joinable())
            reader.join();
        int st = 0;
        if (pid < 0 || waitpid(pid, &st, 0) < 0)
            return -1;
        // A second call then returns -1 instead of waiting on a pid the system may have reused.
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    // Destroying a thread that is still joinable would terminate the test program, so the join
    // happens here at the latest.
    ~Peer() { finish(); }
};

struct PeerResult {
    int status = -1;
    std::string out;
};

inline PeerResult run_peer(const std::vector<std::string> &args, const std::string &input)
{
    Peer p(args, input);
    PeerResult r;
    // The output is copied after finish, since the reader appends to it until joined.
    r.status = p.finish();
    r.out = p.output;
    return r;
}

// A temporary directory removed with everything in it.
struct TempDir {
    std::string path;
    TempDir()
    {
        const char *t = getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/xdrtest.XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated
        // buffer.
        std::vector<char> b(tmpl.begin(), tmpl.end());
        b.push_back(0);
        // A failure leaves path empty, and the destructor then removes nothing.
        path = mkdtemp(b.data()) ? b.data() : "";
    }
    ~TempDir()
    {
        if (!path.empty()) {
            std::string cmd = "rm -rf '" + path + "'";
            if (system(cmd.c_str()) != 0) {
            }
        }
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
    void touch(const std::string &name, const std::string &content = "") const
    {
        int fd = open(file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            if (!content.empty() && write(fd, content.data(), content.size()) < 0) {
            }
            close(fd);
        }
    }
};

// The returned path is usable while d lives, because its destructor deletes the file.
inline std::string write_temp(const TempDir &d, const std::string &name, const std::string &data)
{
    d.touch(name, data);
    return d.file(name);
}

// Test cipher: a sealed fragment is "SEAL", the plain length (4 bytes,
// big-endian) and the bytes XOR 0x5a. Failures can be injected.
struct TestCipher {
    // Counts successful seals, whereas unseals also counts calls that end in an error.
    int seals = 0;
    int unseals = 0;
    int releases = 0;
    int refreshes = 0;
    int ctlmsgs = 0;
    int fail_seals = 0;  // the next n seals fail
    int needs_refresh = 0;
    std::vector<std::string> plain_sealed;  // every plain piece sealed, in order
};

inline errinfo *cipher_error()
{
    return err_set(1, EIO);
}

inline errinfo *tc_seal(void *ctx, const xdr_crypt_buffer *in, xdr_crypt_buffer *out)
{
    auto *c = static_cast<TestCipher *>(ctx);
    // An injected failure returns before the counter, plain_sealed or out is touched, so they
    // describe successful seals alone.
    if (c->fail_seals > 0) {
        c->fail_seals--;
        return cipher_error();
    }
    c->seals++;
    c->plain_sealed.emplace_back(in->value, in->length);
    // The 8 extra bytes are the tag and the length: 3 plain bytes seal to 11. The buffer is handed
    // to the caller and goes back through tc_release.
    out->length = in->length + 8;
    out->value = static_cast<char *>(malloc(out->length));
    memcpy(out->value, "SEAL", 4);
    uint32_t be = __builtin_bswap32(in->length);
    memcpy(out->value + 4, &be, 4);
    for (uint32_t i = 0; i < in->length; ++i)
        out->value[8 + i] = static_cast<char>(in->value[i] ^ 0x5a);
    return nullptr;
}

inline errinfo *tc_unseal(void *ctx, const xdr_crypt_buffer *in, xdr_crypt_buffer *out)
{
    auto *c = static_cast<TestCipher *>(ctx);
    c->unseals++;
    uint32_t be;
    // The size test comes first so the header can be read, and so the subtraction of 8 below
    // cannot wrap.
    if (in->length < 8 || memcmp(in->value, "SEAL", 4) != 0)
        return cipher_error();
    memcpy(&be, in->value + 4, 4);
    uint32_t n = __builtin_bswap32(be);
    // The announced length must match exactly: an 11-byte fragment has to say 3, so truncated and
    // overlong ones are both refused.
    if (n != in->length - 8)
        return cipher_error();
    out->length = n;
    // malloc(0) may return null, so an empty fragment still asks for one byte.
    out->value = static_cast<char *>(malloc(n ? n : 1));
    for (uint32_t i = 0; i < n; ++i)
        out->value[i] = static_cast<char>(in->value[8 + i] ^ 0x5a);
    return nullptr;
}

inline void tc_release(void *ctx, xdr_crypt_buffer *b)
{
    static_cast<TestCipher *>(ctx)->releases++;
    free(b->value);
    // Clearing the pointer makes another release free null, which does nothing, though it is
    // counted again.
    b->value = nullptr;
    b->length = 0;
}

inline int tc_needs_refresh(void *ctx)
{
    return static_cast<TestCipher *>(ctx)->needs_refresh;
}

inline errinfo *tc_refresh(void *ctx)
{
    auto *c = static_cast<TestCipher *>(ctx);
    c->refreshes++;
    // Clearing the request makes the next tc_needs_refresh answer 0.
    c->needs_refresh = 0;
    return nullptr;
}

inline errinfo *tc_ctlmsg(void *ctx)
{
    static_cast<TestCipher *>(ctx)->ctlmsgs++;
    return nullptr;
}

inline xdr_crypt_desc test_cipher_desc(TestCipher *c, bool with_refresh = false,
                                       bool with_handler = false)
{
    xdr_crypt_desc d{};
    d.context = c;
    d.seal = tc_seal;
    d.unseal = tc_unseal;
    d.release = tc_release;
    // The optional callbacks stay null unless asked for, and the two refresh ones are set as a
    // pair.
    if (with_refresh) {
        d.needs_refresh = tc_needs_refresh;
        d.refresh = tc_refresh;
    }
    if (with_handler)
        d.ctlmsg_handler = tc_ctlmsg;
    return d;
}

}  // namespace xdrtest
