// NFS and MOUNT replies as a server sends them: COMPOUND4res (every
// operation's result), READDIR3res, READDIRPLUS3res, the EXPORT and MNT
// replies; and an attribute record (fattr4) walked into the node, statistics
// and information records. The first byte selects the record. What decodes must encode to the
// bytes that read back the same, and everything decoded, whole or in part, must free cleanly.
#include "fuzz/fuzz_common.h"
#include "libqxnfs/mount3_prot.h"
#include "libqxnfs/nfs3_prot.h"
#include "libqxnfs/nfs4_prot.h"
#include "libqxnfs/nfs_attr4.h"

namespace {

template <typename T>
void one(bool_t (*f)(XDR *, T *), const std::vector<char> &bytes)
{
    fz::MemDecoder dec(bytes.data(), bytes.size());
    T v{};
    if (f(&dec.x, &v)) {
        // Booleans and padding read loosely, so the first encoding is the
        // reference: it must decode and encode to itself.
        std::string first, second;
        FZ_CHECK(fz::encode([&](XDR *x) { return f(x, &v); }, first));
        fz::MemDecoder back(first);
        T w{};
        FZ_CHECK(f(&back.x, &w));
        FZ_CHECK(XDR_GETPOS(&back.x) == first.size());
        FZ_CHECK(fz::encode([&](XDR *x) { return f(x, &w); }, second));
        FZ_CHECK(first == second);
        back.to_free();
        f(&back.x, &w);
    }
    dec.to_free();
    f(&dec.x, &v);
}

// The value walk must stay inside the values whatever the mask says.
void attrs(const std::vector<char> &bytes, int which)
{
    fz::MemDecoder dec(bytes.data(), bytes.size());
    fattr4 f{};
    if (xdr_fattr4(&dec.x, &f)) {
        nfs_attr4 a{};
        nfs_fsstat st{};
        nfs_fsinfo fi{};
        const int r = which == 0   ? nfs_decode_attr4(&a, &f)
                      : which == 1 ? nfs_decode_fsstat4(&st, &f)
                                   : nfs_decode_fsinfo4(&fi, &f);
        FZ_CHECK(r == 0 || r == 1);
    }
    dec.to_free();
    xdr_fattr4(&dec.x, &f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    switch (in.select % 8) {
    case 0:
        one(xdr_COMPOUND4res, in.bytes);
        break;
    case 1:
        one(xdr_READDIR3res, in.bytes);
        break;
    case 2:
        one(xdr_READDIRPLUS3res, in.bytes);
        break;
    case 3:
        one(xdr_mnt_exports3, in.bytes);
        break;
    case 4:
        one(xdr_mountres3, in.bytes);
        break;
    default:
        attrs(in.bytes, in.select % 8 - 5);
        break;
    }
    return 0;
}
