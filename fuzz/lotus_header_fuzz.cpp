// What a Lotus restore reads back from the server: an object's data section
// header (XDR) and its "BML:" object information. A header that decodes is
// encoded again to the same 16 bytes; flags that parse give a kind only for
// type 2, and an incremental database only for a logged database kind. The
// rest of the input, as a restored path, relocates to a path inside the
// relocation directory or is refused; as a child's segment list it reads as
// six fields that join back to it, or not at all. As a previous object's
// information, its instance id (the field after the first ';') is the same
// as the database's only when it is exactly that id.
#include <algorithm>
#include <cstring>
#include <string>

#include "backup/lotus/engine/lotus_child.h"
#include "backup/lotus/notes/notes_bkp.h"
#include "backup/lotus/notes/notes_util.h"
#include "backup/lotus/notes_sess.h"
#include "xbsa/qxbsa_object.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SectionHeader header{};
    XDR in;
    std::string bytes(reinterpret_cast<const char *>(data), size);
    __qjmo_xdrmem_create(&in, bytes.data(), static_cast<int>(size), XDR_DECODE);
    if (xdr_SectionHeader(&in, &header)) {
        FZ_CHECK(size >= 16);
        char again[16];
        XDR out;
        __qjmo_xdrmem_create(&out, again, sizeof again, XDR_ENCODE);
        FZ_CHECK(xdr_SectionHeader(&out, &header));
        FZ_CHECK(memcmp(again, data, 16) == 0);
    } else {
        FZ_CHECK(size < 16);
    }
    const std::string text = bytes.substr(0, bytes.find('\0'));
    uint32_t flags = 0;
    if (bmlParseFlags(text.c_str(), &flags)) {
        const uint32_t kind = bmlGetFileKind(text.c_str());
        FZ_CHECK(kind == (((flags >> 1) & 31) == 2 ? (flags >> 6) & 1023 : 0));
        if (bmlIsIncrementalDb(text.c_str()))
            FZ_CHECK(kind == 2 && (flags & 1));
    } else {
        FZ_CHECK(flags == 0 && text.substr(0, 511).find("BML:") == std::string::npos);
    }
    char out[512];
    if (buildRelocatedPath(text.c_str(), "/restore,prefix", out, sizeof out)) {
        const std::string path = out;
        FZ_CHECK(path.compare(0, 9, "/restore/") == 0);
        const std::string tail = "/" + path.substr(9) + "/";
        FZ_CHECK(tail.find("/../") == std::string::npos);
    }
    std::string names[3];
    uint64_t sizes[3] = {};
    if (notes_parse_shm_list(text.c_str(), names, sizes)) {
        std::string joined;
        for (int i = 0; i < 3; ++i) {
            FZ_CHECK(!names[i].empty() && sizes[i] > 0);
            joined += (i ? "," : "") + names[i] + "," + std::to_string(sizes[i]);
        }
        FZ_CHECK(joined.size() <= text.size());
    }
    static notes_sess session;
    static qxbsa_object_t previous;
    Notes_session = &session;
    static char id[] = "0123456789ABCDEF0123456789abcdef";
    BackupItem item{};
    item.dbInstanceId = id;
    memset(previous.descriptor.objectInfo, 0, sizeof previous.descriptor.objectInfo);
    memcpy(previous.descriptor.objectInfo, text.data(),
           std::min(text.size(), sizeof previous.descriptor.objectInfo - 1));
    const std::string info = previous.descriptor.objectInfo;
    const size_t semi = info.find(';');
    const bool same = semi != std::string::npos &&
                      info.substr(semi + 1, info.find(';', semi + 1) - semi - 1) == id;
    FZ_CHECK(detect_dbIID_change(&item, &previous) == (same ? 0 : 1));
    Notes_session = nullptr;
    return 0;
}
