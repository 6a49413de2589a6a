// The Oracle disk-backup description as the piece-information program reads
// it back from the joined "<n>" chunks: the first byte selects the message
// (0) or the save files' id (1), the rest is the encoded data. What decodes
// is encoded again to at most as many bytes as were read (a string with a
// NUL inside ends there), and those bytes decode and encode to themselves
// (more and present words other than 0 read as 1); what fails is released.
#include <cstdint>
#include <cstring>
#include <vector>

#include "backup/oracle/metadata/qxora_md.h"
#include "fuzz/fuzz_common.h"

namespace {

template <typename Record, typename Fn>
bool decode(std::vector<char> &in, Record *record, Fn filter, uint32_t *used)
{
    XDR x{};
    __qjmo_xdrmem_create(&x, in.data(), static_cast<int>(in.size()), XDR_DECODE);
    const bool ok = filter(&x, record);
    *used = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    return ok;
}

template <typename Record, typename Fn>
std::vector<char> encode(Record *record, Fn filter, size_t room)
{
    std::vector<char> out(room + 64);
    XDR y{};
    __qjmo_xdrmem_create(&y, out.data(), static_cast<int>(out.size()), XDR_ENCODE);
    FZ_CHECK(filter(&y, record));
    out.resize(XDR_GETPOS(&y));
    XDR_DESTROY(&y);
    return out;
}

template <typename Record, typename Fn, typename Free>
void round_trip(const uint8_t *data, size_t size, Fn filter, Free release)
{
    std::vector<char> in(data, data + size);
    Record first{};
    uint32_t used = 0;
    if (decode(in, &first, filter, &used)) {
        FZ_CHECK(used <= size);
        std::vector<char> once = encode(&first, filter, used);
        FZ_CHECK(once.size() <= used);
        Record second{};
        uint32_t again = 0;
        FZ_CHECK(decode(once, &second, filter, &again) && again == once.size());
        FZ_CHECK(encode(&second, filter, used) == once);
        release(&second);
    }
    release(&first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    if (data[0] == 0)
        round_trip<qxora_backup_metadata_msg>(data + 1, size - 1, xdr_backup_metadata_msg,
                                              qxora_md_msg_free);
    else
        round_trip<qxora_md_fid>(data + 1, size - 1, xdr_qxora_md_fid, [](qxora_md_fid *) {});
    return 0;
}
