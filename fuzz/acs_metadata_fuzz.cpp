// The DB2 snapshot library's metadata blocks as they come back from the
// client file index: the first byte selects a key record (0), a save-time
// record (1), an object record (2), or (3) the joining of object pieces
// from records cut out of the rest (one length byte, then a name byte and
// the piece). A decoded record is encoded again and must decode equal;
// the joined length never exceeds the bytes of the pieces taken.
#include <cstring>
#include <string>
#include <vector>

#include "db2/acs/acs_metadata.h"
#include "fuzz/fuzz_common.h"

namespace {

template <typename Fn>
bool run(std::vector<char> &bytes, int op, Fn fn)
{
    XDR x{};
    __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), op);
    const bool ok = fn(&x);
    XDR_DESTROY(&x);
    return ok;
}

void free_object(db2_acs_object_md_s &md)
{
    for (char *s :
         {md.db2_signature, md.timestamp, md.host, md.dbname, md.instance, md.owner, md.metadata})
        std::free(s);
    acs_free_paths(md.paths);
}

void object(std::vector<char> &in)
{
    ObjectMetaData oc;
    db2_acs_object_md_s md{};
    if (run(in, XDR_DECODE, [&](XDR *x) { return oc.toXDRObjectMetaData(x, &md); })) {
        FZ_CHECK(md.metadata_size == 0 || md.metadata);
        std::vector<char> again(ObjectMetaData::blockSize(&md) + 64, 0);
        FZ_CHECK(run(again, XDR_ENCODE, [&](XDR *x) { return oc.toXDRObjectMetaData(x, &md); }));
        db2_acs_object_md_s back{};
        FZ_CHECK(run(again, XDR_DECODE, [&](XDR *x) { return oc.toXDRObjectMetaData(x, &back); }));
        FZ_CHECK(back.metadata_size == md.metadata_size);
        FZ_CHECK(md.metadata_size == 0 ||
                 std::memcmp(back.metadata, md.metadata, md.metadata_size) == 0);
        free_object(back);
    }
    free_object(md);
}

void join(const uint8_t *data, size_t size)
{
    std::vector<std::string> names, bytes;
    size_t taken = 0;
    for (size_t at = 0; at + 2 <= size;) {
        const size_t len = data[at];
        const uint8_t name = data[at + 1];
        at += 2;
        const size_t n = std::min(len * 64, size - at);
        names.push_back(name % 3 == 0 ? "/db2ACS/sstime/1"
                                      : "/db2ACS/object/1<" + std::to_string(name % 9) + ">");
        bytes.emplace_back(reinterpret_cast<const char *>(data + at), n);
        taken += n;
        at += n;
    }
    std::vector<idxrec6> recs(names.size());
    std::vector<idxrec6 *> ptrs;
    for (size_t i = 0; i < names.size(); ++i) {
        recs[i].sr_filename = names[i].data();
        recs[i].sr_cattr.clientattr_len = static_cast<uint32_t>(bytes[i].size());
        recs[i].sr_cattr.clientattr_val = bytes[i].data();
        ptrs.push_back(&recs[i]);
    }
    tqv_ssinfo_s result{};
    result.count = static_cast<uint32_t>(ptrs.size());
    result.records = ptrs.data();
    char *out = nullptr;
    unsigned long len = 0;
    if (ObjectMetaData::retrieveObjectMetaDataBuff({&result}, &out, &len) == 0)
        FZ_CHECK(len <= taken);
    std::free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<char> in(data + 1, data + size);
    switch (data[0] % 4) {
    case 0: {
        KeyMetaData kc;
        db2_acs_key_md_s md{};
        run(in, XDR_DECODE, [&](XDR *x) { return kc.toXDRKeyMetaData(x, &md); });
        acs_free_key_md(&md);
        break;
    }
    case 1: {
        SstimeMetaData sc;
        db2_acs_sstime_md_s md{};
        run(in, XDR_DECODE, [&](XDR *x) { return sc.toXDRSstimeMetaData(x, &md); });
        acs_free_sstime_md(&md);
        break;
    }
    case 2:
        object(in);
        break;
    default:
        join(data + 1, size - 1);
        break;
    }
    return 0;
}
