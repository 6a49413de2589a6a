// Save files from a memory stream. First byte: which part. 0: a save-file
// header (every magic); 1: a bare save record; 2 and 3: a run of sections,
// in line or in buckets, each written back in line and read again to the
// same header and body; 4: a client attribute blob (its type picked by the
// next byte) decoded by uca_get and the XBSA reader, then freed; 5 to 7:
// the UNIX, file-system and Windows attribute records and the XBSA
// descriptor through their own filters.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_common.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/objdesc.h"
#include "qvr/lib/protocols/saverec.h"

namespace {

void sections(const std::vector<char> &bytes, bool_t bucketless)
{
    fz::MemDecoder d(bytes.data(), bytes.size());
    char *holder = nullptr, *again_holder = nullptr;
    uint32_t cap = 0, again_cap = 0;
    for (int i = 0; i < 64; ++i) {
        asdf_hdr *h = nullptr;
        char *body = nullptr;
        if (!asdf_read_section(&d.x, bucketless, i & 1, &h, &holder, &body, &cap))
            break;
        FZ_CHECK(h->length <= ASDF_SECTION_MAX);
        if (h->typevers == 0 && h->length == 0)
            break;
        const uint32_t type = h->typevers, len = h->length;
        const std::string copy(body, len);
        std::vector<char> sect(8 + len + 4);
        auto *out = reinterpret_cast<asdf_hdr *>(sect.data());
        *out = {type, len};
        std::string wire;
        FZ_CHECK(fz::encode([&](XDR *x) { return asdf_write_section(x, 0, out, body); }, wire));
        fz::MemDecoder back(wire);
        asdf_hdr *h2 = nullptr;
        char *body2 = nullptr;
        FZ_CHECK(asdf_read_section(&back.x, TRUE, FALSE, &h2, &again_holder, &body2, &again_cap));
        FZ_CHECK(h2->typevers == type && h2->length == len);
        FZ_CHECK(std::string(body2, len) == copy);
    }
    free(holder);
    free(again_holder);
}

const uint64_t Types[] = {0xA5A5u,     0x01060286u, 0x92051805u, 0x12041952u, 0x11168807u,
                          0x11168806u, 0x11168802u, 0x02111688u, 0x11168804u, 0x56061903u,
                          0x08081966u, 0x08061966u, 0x69696969u};

void attributes(const std::vector<char> &bytes)
{
    if (bytes.empty())
        return;
    saverec r{};
    r.sr_filename = const_cast<char *>("\x02\x03SYS\x09VOL");
    r.sr_catype = Types[static_cast<uint8_t>(bytes[0]) % (sizeof Types / sizeof Types[0])];
    std::vector<char> blob(bytes.begin() + 1, bytes.end());
    r.sr_cattr = {static_cast<uint32_t>(blob.size()), blob.data()};
    set_DisableCattrMess(1);
    uca *o = uca_alloc();
    uca_get(&r, o);
    uca_free(o);
    qxbsa_objectdescriptor_t d{};
    get_bsaattr(&r, &d);
    xdr_qxbsa_objectdescriptor_t(&__xdr, &d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    switch (in.select % 8) {
    case 0:
        fz::roundtrip_mem<sfhead>(in.bytes, xdr_sfhead);
        break;
    case 1:
        fz::roundtrip_mem<saverec>(in.bytes, xdr_saverec);
        break;
    case 2:
        sections(in.bytes, TRUE);
        break;
    case 3:
        sections(in.bytes, FALSE);
        break;
    case 4:
        attributes(in.bytes);
        break;
    case 5:
        fz::roundtrip_mem<unixattr>(in.bytes, xdr_unixattr);
        break;
    case 6:
        fz::roundtrip_mem<fsattr>(in.bytes, xdr_fsattr);
        break;
    case 7:
        fz::roundtrip_mem<_ntattr>(in.bytes, xdr__ntattr);
        fz::roundtrip_mem<qxbsa_objectdescriptor_t>(in.bytes, xdr_qxbsa_objectdescriptor_t);
        break;
    }
    return 0;
}
