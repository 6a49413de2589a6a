// Helpers shared by the fuzz targets: memory and record streams over the
// input, encoding into a growing buffer, and the check that fails a run.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_rec.h"

namespace fz {

// A broken invariant is a finding: stop with a stack the fuzzer reports.
#define FZ_CHECK(cond)                                                                          \
    do {                                                                                        \
        if (!(cond)) {                                                                          \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            __builtin_trap();                                                                   \
        }                                                                                       \
    } while (0)

// An anonymous file holding the bytes, its descriptor at their end; -1 when
// it cannot be made. The caller closes it.
inline int memfd_with(const char *name, const uint8_t *data, size_t size)
{
    const int fd = memfd_create(name, 0);
    if (fd < 0)
        return -1;
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The input split at its first byte: a selector and the rest.
struct Input {
    uint8_t select = 0;
    std::vector<char> bytes;  // own copy: decoders may keep no pointer into it
    Input(const uint8_t *data, size_t size)
    {
        if (size) {
            select = data[0];
            bytes.assign(reinterpret_cast<const char *>(data) + 1,
                         reinterpret_cast<const char *>(data) + size);
        }
    }
};

// A decoding memory stream over a copy of bytes.
struct MemDecoder {
    std::vector<char> buf;
    XDR x{};
    MemDecoder(const char *p, size_t n) : buf(p, p + n)
    {
        __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_DECODE);
    }
    explicit MemDecoder(const std::string &s) : MemDecoder(s.data(), s.size()) {}
    void to_free() { x.x_op = XDR_FREE; }
};

// The bytes f encodes into a memory stream; false when f fails even with
// plenty of room.
template <typename F>
bool encode(F f, std::string &out)
{
    for (size_t room : {size_t{1} << 16, size_t{1} << 22}) {
        std::unique_ptr<char[]> buf(new char[room]);
        XDR x{};
        __qjmo_xdrmem_create(&x, buf.get(), static_cast<int>(room), XDR_ENCODE);
        if (f(&x)) {
            out.assign(buf.get(), XDR_GETPOS(&x));
            return true;
        }
    }
    return false;
}

// A record stream reading the given bytes as if from a socket, in pieces of
// at most `piece` bytes, and collecting what is written.
struct RecStream {
    const char *p;
    size_t n, off = 0, piece;
    std::string written;
    XDR x{};

    static int rd(void *h, char *buf, int len)
    {
        auto *s = static_cast<RecStream *>(h);
        size_t k = std::min<size_t>({static_cast<size_t>(len), s->n - s->off, s->piece});
        if (k == 0)
            return -1;
        std::memcpy(buf, s->p + s->off, k);
        s->off += k;
        return static_cast<int>(k);
    }
    static int wr(void *h, const char *buf, int len)
    {
        static_cast<RecStream *>(h)->written.append(buf, static_cast<size_t>(len));
        return len;
    }
    RecStream(const char *data, size_t size, uint32_t bufsize = 4000, size_t piece_ = 4096)
        : p(data), n(size), piece(piece_ ? piece_ : 1)
    {
        FZ_CHECK(__qjmo_xdrrec_create(&x, bufsize, bufsize, this, rd, wr));
        x.x_op = XDR_DECODE;
    }
    ~RecStream() { XDR_DESTROY(&x); }
    RecStream(const RecStream &) = delete;
    RecStream &operator=(const RecStream &) = delete;
};

// Encodes v and decodes the bytes into a fresh T (in *back, to be freed).
template <typename T>
bool reencode(bool_t (*f)(XDR *, T *), T *v, std::string &bytes, MemDecoder *&dec, T *back)
{
    if (!encode([&](XDR *x) { return f(x, v); }, bytes))
        return false;
    dec = new MemDecoder(bytes);
    FZ_CHECK(f(&dec->x, back));
    return true;
}

template <typename T>
void release(bool_t (*f)(XDR *, T *), MemDecoder *dec, T *v)
{
    dec->to_free();
    f(&dec->x, v);
    delete dec;
}

// Decodes one T with f; when that works and the value encodes, what it
// encodes to must decode, and from there encoding and decoding must be a
// fixed point. (A decoder may normalise once: a text that does not parse
// becomes an absent one.) Everything decoded is freed with f.
template <typename T>
void roundtrip(XDR *in, bool_t (*f)(XDR *, T *))
{
    T v{};
    if (f(in, &v)) {
        std::string e1, e2, e3;
        MemDecoder *d1 = nullptr, *d2 = nullptr, *d3 = nullptr;
        T w1{}, w2{}, w3{};
        if (reencode(f, &v, e1, d1, &w1)) {
            FZ_CHECK(reencode(f, &w1, e2, d2, &w2));
            FZ_CHECK(reencode(f, &w2, e3, d3, &w3));
            FZ_CHECK(e2 == e3);
            release(f, d3, &w3);
            release(f, d2, &w2);
            release(f, d1, &w1);
        }
    }
    int op = in->x_op;
    in->x_op = XDR_FREE;
    f(in, &v);
    in->x_op = op;
}

template <typename T>
void roundtrip_mem(const std::vector<char> &bytes, bool_t (*f)(XDR *, T *))
{
    MemDecoder d(bytes.data(), bytes.size());
    roundtrip(&d.x, f);
}

}  // namespace fz
