// A Client Direct recover stream over a save-set file on a local disk: the
// input gives the chunk list (first byte: chunk count, then per chunk a
// 16-bit offset and a 16-bit length), the sizes of the reads the decoder
// makes (one byte each, read as 4 * (b + 1)) and, after them, the file. Every
// byte delivered must be the file's byte in the chunk stretch the stream is
// at; after the last chunk the stream gives the four zero bytes once.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "qvr/lib/direct/dfr_stream.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/savestream/sfbooks.h"

namespace {

// A scratch file with no name left behind: reached through /proc.
std::string &file_path()
{
    static std::string path = [] {
        char name[] = "/tmp/dfr_fuzz.XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            return std::string(name);
        unlink(name);
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

uint16_t be16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t nchunks = data[0] % 9;
    const size_t nreads = data[1] % 33;
    size_t at = 2;
    if (size < at + nchunks * 4 + nreads)
        return 0;
    auto *list = static_cast<rlist_t *>(std::calloc(1, sizeof(rlist_t)));
    list->chunks = static_cast<rchnk_t *>(std::calloc(1, sizeof(rchnk_t)));
    list->chunks->rc_list.rc_len = static_cast<uint32_t>(nchunks);
    list->chunks->rc_list.rc_val = static_cast<clist_t *>(
        std::calloc(nchunks + 1, sizeof(clist_t)));
    std::string expected;
    for (size_t i = 0; i < nchunks; ++i, at += 4)
        list->chunks->rc_list.rc_val[i] = {be16(data + at), be16(data + at + 2), 0};
    const uint8_t *reads = data + at;
    at += nreads;
    const std::string file(reinterpret_cast<const char *>(data) + at, size - at);
    {
        const int fd = open(file_path().c_str(), O_WRONLY | O_TRUNC);
        if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
            if (fd >= 0)
                close(fd);
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rlist_t), list);
            std::free(list);
            return 0;
        }
        close(fd);
    }
    // The bytes the chunks name, in the order the stream visits them, and
    // the XDR false; only checked when every chunk lies inside the file.
    bool inside = true;
    uint64_t total = 0;
    for (size_t i = 0; i < nchunks; ++i) {
        const clist_t &c = list->chunks->rc_list.rc_val[i];
        total += c.high;
        inside = inside && c.low + c.high <= file.size();
        if (inside)
            expected += file.substr(c.low, c.high);
    }
    expected += std::string(4, '\0');
    drfile_info_t *r = dfr_record_new();
    FZ_CHECK(r != nullptr);
    r->disk = new aftdinfo{};
    r->rlist = list;
    r->chunk_list = list->chunks;
    r->position = nchunks ? static_cast<int64_t>(list->chunks->rc_list.rc_val[0].low) : 0;
    const fsys_t h = dfr_handle(r);
    if (fsys_open(&h, file_path().c_str(), O_RDONLY, 0600, 0, &r->fd) == nullptr &&
        fsys_lseek(&h, 0, r->fd, r->position, SEEK_SET) == r->position) {
        std::string got;
        char buf[1024];
        for (size_t i = 0; i < nreads; ++i) {
            const uint32_t n = 4u * (reads[i] % 256 + 1);
            if (!__qjmo_xdr_opaque(&r->stream, buf, n))
                break;
            got.append(buf, n);
        }
        // What came is a prefix of the chunks' bytes and the XDR false.
        if (inside)
            FZ_CHECK(got.size() <= expected.size() && expected.compare(0, got.size(), got) == 0);
        FZ_CHECK(r->bytes <= total);
    }
    xdrdfr_detach(&r->stream, nullptr);
    return 0;
}
