// What a plex emitter reads from its director: the first byte selects the
// extent list file (0, read from a scratch file and written and read back
// to the same list), the plex record from a memory stream (1, coded again and
// read to the same record) or the 1024-byte image identity file (2, parsed, written
// and parsed to the same identity).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "backup/blockbased/save/plex_mbs.h"
#include "backup/blockbased/save/session_mgr.h"
#include "fuzz/fuzz_common.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

// One path serves the whole process: the static is set on the first call, so mkdtemp runs once and
// each later extent list overwrites the same file.
const std::wstring &scratch_path()
{
    static std::wstring path = [] {
        // mkdtemp writes the final name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char dir[] = "/tmp/plex_files_fuzzXXXXXX";
        const char *made = mkdtemp(dir);
        std::string narrow = std::string(made ? made : "/tmp") + "/extents";
        // Widening one char at a time, and narrowing the same way in narrow(), loses nothing only
        // because the path is plain ASCII.
        return std::wstring(narrow.begin(), narrow.end());
    }();
    return path;
}

std::string narrow(const std::wstring &wide)
{
    return std::string(wide.begin(), wide.end());
}

void extent_list(const uint8_t *data, size_t size)
{
    const std::wstring &path = scratch_path();
    FILE *fp = std::fopen(narrow(path).c_str(), "wb");
    FZ_CHECK(fp != nullptr);
    // An input of just the selector byte arrives with size 0 and leaves an empty file for the
    // reader to deal with.
    if (size)
        FZ_CHECK(std::fwrite(data, 1, size, fp) == size);
    // Closing flushes the buffered bytes, and ReadExtentListFile opens the path by itself, so this
    // must come before the read.
    std::fclose(fp);
    std::unique_ptr<StreamExtentList> list;
    try {
        list.reset(ReadExtentListFile(path.c_str()));
    } catch (const std::exception &) {
        // Throwing is the accepted way to turn down a malformed file, and there is nothing to
        // compare then.
        return;
    }
    FZ_CHECK(list != nullptr);
    FZ_CHECK(list->count >= 0 && static_cast<size_t>(list->count) == list->extents.size());
    // A list takes 4 bytes plus 24 for each extent, so two extents need at least 52 bytes of
    // input. A count larger than the file could hold fails here.
    FZ_CHECK(4 + 24 * list->extents.size() <= size);
    if (list->extents.empty())
        return;
    FZ_CHECK(WriteExtentListFile(list->extents, path.c_str()));
    // This read stands outside the try: a file the writer has just made must be readable, so an
    // exception here ends the run as a failure.
    std::unique_ptr<StreamExtentList> back(ReadExtentListFile(path.c_str()));
    FZ_CHECK(back != nullptr && back->extents.size() == list->extents.size());
    FZ_CHECK(std::memcmp(back->extents.data(), list->extents.data(),
                         list->extents.size() * sizeof(StreamExtent)) == 0);
}

void plex_record(const uint8_t *data, size_t size)
{
    // The fuzzer's input must stay unchanged, while the memory stream takes a mutable buffer,
    // hence the copy.
    std::vector<char> in(data, data + size);
    XDR x{};
    __qjmo_xdrmem_create(&x, in.data(), static_cast<int>(in.size()), XDR_DECODE);
    // Zeroed memory makes the decoder allocate its strings, and leaves null pointers in the fields
    // that a failed decode never reached, so the record can be freed either way.
    auto *record = static_cast<PlexRecord *>(std::calloc(1, sizeof(PlexRecord)));
    const bool ok = xdr_plex_record(&x, record);
    const uint32_t used = XDR_GETPOS(&x);
    if (ok) {
        // Padding is not looked at: the same record, of the same length.
        std::vector<char> out(size + 64);
        XDR e{};
        __qjmo_xdrmem_create(&e, out.data(), static_cast<int>(out.size()), XDR_ENCODE);
        FZ_CHECK(xdr_plex_record(&e, record));
        FZ_CHECK(XDR_GETPOS(&e) == used);
        XDR d{};
        // The stream is limited to the bytes just encoded, so a decode that wants more fails
        // instead of running into the zeros behind them.
        __qjmo_xdrmem_create(&d, out.data(), static_cast<int>(used), XDR_DECODE);
        auto *again = static_cast<PlexRecord *>(std::calloc(1, sizeof(PlexRecord)));
        FZ_CHECK(xdr_plex_record(&d, again));
        FZ_CHECK(again->operation == record->operation &&
                 again->plex_number == record->plex_number && again->started == record->started);
        // strcmp needs real strings on both sides, so this relies on a successful decode setting
        // all six pointers.
        const char *pairs[][2] = {{record->save_set_name, again->save_set_name},
                                  {record->volume_id, again->volume_id},
                                  {record->volume_path, again->volume_path},
                                  {record->identity_path, again->identity_path},
                                  {record->extent_list_path, again->extent_list_path},
                                  {record->reserved, again->reserved}};
        for (const auto &pair : pairs)
            FZ_CHECK(std::strcmp(pair[0], pair[1]) == 0);
        PlexRecord::Free(again);
    }
    // Outside the success branch, so that a record decoded only in part is released as well.
    PlexRecord::Free(record);
}

void identity(const uint8_t *data, size_t size)
{
    // Parse gets no length, so the buffer must always be full size: 10 input bytes are followed by
    // zeros, and a longer input is cut.
    uint8_t buffer[kIdentityFileBytes] = {};
    std::memcpy(buffer, data, size < sizeof buffer ? size : sizeof buffer);
    std::unique_ptr<VhdxImageIdentity> parsed(VhdxImageIdentity::Parse(buffer, 0));
    FZ_CHECK(parsed->parent_path.size() <= 256);
    uint8_t again[kIdentityFileBytes];
    parsed->Write(again, 0);
    std::unique_ptr<VhdxImageIdentity> back(VhdxImageIdentity::Parse(again, 0));
    // Fields are compared rather than raw bytes, since the input may hold bytes that the identity
    // does not keep.
    FZ_CHECK(back->image_guid == parsed->image_guid && back->parent_guid == parsed->parent_guid);
    FZ_CHECK(back->has_parent == parsed->has_parent && back->parent_path == parsed->parent_path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // A first byte of 4 leaves remainder 1 and goes to the plex record; only remainder 2 reaches
    // the default.
    switch (data[0] % 3) {
    case 0:
        extent_list(data + 1, size - 1);
        break;
    case 1:
        plex_record(data + 1, size - 1);
        break;
    default:
        identity(data + 1, size - 1);
        break;
    }
    return 0;
}
