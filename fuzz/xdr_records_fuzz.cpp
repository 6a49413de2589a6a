// Value lists, attribute lists, error records and structured texts decoded
// from a memory stream; value lists also from a descriptor stream, which
// cannot bound what is left. First byte: which record.
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "messages/vallist.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

std::vector<std::string> texts(const val *v)
{
    std::vector<std::string> out;
    for (; v; v = v->next)
        out.emplace_back(v->text);
    return out;
}

// The list read from a descriptor is the list read from memory.
void vallist_from_descriptor(const std::vector<char> &bytes)
{
    const int fd = memfd_create("xdr_records_fuzz", 0);
    FZ_CHECK(fd >= 0);
    FZ_CHECK(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    FZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    XDR x{};
    FZ_CHECK(xdrfd_create(&x, fd, XDR_DECODE));
    val *from_fd = nullptr;
    const bool fd_ok = xdr_vallist_p(&x, &from_fd);
    fz::MemDecoder m(bytes.data(), bytes.size());
    val *from_mem = nullptr;
    const bool mem_ok = xdr_vallist_p(&m.x, &from_mem);
    FZ_CHECK(fd_ok == mem_ok);
    if (fd_ok)
        FZ_CHECK(texts(from_fd) == texts(from_mem));
    x.x_op = XDR_FREE;
    xdr_vallist_p(&x, &from_fd);
    m.to_free();
    xdr_vallist_p(&m.x, &from_mem);
    XDR_DESTROY(&x);
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    switch (in.select % 7) {
    case 0:
        fz::roundtrip_mem<val *>(in.bytes, xdr_vallist_p);
        break;
    case 1:
        fz::roundtrip_mem<attr *>(in.bytes, xdr_attrlist_p);
        break;
    case 2:
        fz::roundtrip_mem<attr *>(in.bytes, xdr_attrlist_ref);
        break;
    case 3:
        fz::roundtrip_mem<errinfo>(in.bytes, xdr_errinfo);
        break;
    case 4:
        fz::roundtrip_mem<errinfo>(in.bytes, xdr_olderrinfo);
        break;
    case 5:
        fz::roundtrip_mem<structext>(in.bytes, xdr_structext);
        break;
    case 6:
        vallist_from_descriptor(in.bytes);
        break;
    }
    return 0;
}
