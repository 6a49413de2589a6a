// What the appliance library hands back, as the transport reads it. The
// first byte selects: 0 an appliance version text, 1 a directory entry,
// 2 a status record, 3 the error-information list (count, then entries),
// 4 a file-location area. The rest is the library's bytes.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "qvr/lib/fsys/zvcl_err.h"
#include "qvr/lib/fsys/zvcl_file.h"
#include "qvr/lib/fsys/zvcl_lib.h"

namespace {

const uint8_t *Data;
size_t Size;

// Short input is padded with zeros and long input cut: 10 bytes into a 64-byte record leave 54
// zeros. Text fields may therefore come out with no terminator.
void fill(void *out, size_t n)
{
    std::memset(out, 0, n);
    std::memcpy(out, Data, Size < n ? Size : n);
}

// The count is passed on raw, so it can be negative or far above the entries present, and the
// reader has to bound it. The entry area is written in full whatever the count says: 9 input bytes
// give 4 to the count and 5 to the entries, the rest zeros.
int error_info(int32_t *count, void *entries)
{
    int32_t c = 0;
    if (Size >= 4)
        std::memcpy(&c, Data, 4);
    *count = c;
    const size_t n = static_cast<size_t>(ZVP_ERRINFO_ENTRIES) * ZVP_ERRINFO_ENTRY;
    std::memset(entries, 0, n);
    if (Size > 4)
        std::memcpy(entries, Data + 4, Size - 4 < n ? Size - 4 : n);
    return 0;
}

const char *errstr(int32_t)
{
    return "fuzz";
}

// Success is reported for any bytes, which is why the caller below can insist on a null error.
int file_location(int32_t, const zvp_path_t *, char *area)
{
    fill(area, ZVP_FILE_LOCATION_AREA);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    Data = data + 1;
    Size = size - 1;
    switch (data[0] % 5) {
    case 0: {
        // The copy adds the terminator the input lacks; the parser sees the text only up to its
        // first zero byte.
        std::string text(reinterpret_cast<const char *>(Data), Size);
        int v[5] = {};
        const int n = parse_zvos_version(text.c_str(), &v[0], &v[1], &v[2], &v[3], &v[4]);
        FZ_CHECK(n >= 0 && n <= 5);
        break;
    }
    case 1: {
        zvp_dirent_t in;
        fill(&in, sizeof in);
        // Being static, out keeps the last run's entry, hence the clearing.
        static qj_dirent out;
        std::memset(&out, 0, sizeof out);
        zvcl_dirent_convert(&in, &out);
        FZ_CHECK(std::strlen(out.d_name) < sizeof in.name);
        // A name filling its whole field has no terminator: d_reclen is then the full field size,
        // while d_name must be at least one byte shorter.
        FZ_CHECK(out.d_reclen == strnlen(in.name, sizeof in.name));
        break;
    }
    case 2: {
        zvp_stat_t in;
        fill(&in, sizeof in);
        qj_stat_t out;
        zvcl_stat_convert(&in, &out);
        FZ_CHECK(out.qj_size == static_cast<int64_t>(in.size));
        // The unsigned cast also catches a sign-extended block size, as -1 would become
        // 0xFFFFFFFFFFFFFFFF.
        FZ_CHECK(static_cast<uint64_t>(out.st_blksize) <= 0xFFFFFFFFull);
        break;
    }
    case 3: {
        libzvp.get_error_info_fn = error_info;
        libzvp.errstr_fn = errstr;
        char *text = qx_zvcl_get_last_error_info(5004, nullptr);
        FZ_CHECK(text && std::strlen(text) < ZVP_ERRINFO_ENTRY);
        std::free(text);
        libzvp.get_error_info_fn = nullptr;
        break;
    }
    default: {
        // libzvp is shared by all runs in the process, so its instance is put back afterwards.
        const int32_t instance = libzvp.instance;
        libzvp.instance = 1;
        libzvp.get_file_location_fn = file_location;
        zvp_path_t p{"", "/f"};
        zv_file_location loc;
        errinfo *err = qx_zvcl_get_file_location(3, &p, &loc);
        FZ_CHECK(err == nullptr);
        // Both strings must end within 64 bytes even when the area holds no zero byte.
        FZ_CHECK(std::strlen(loc.first) < 64 && std::strlen(loc.second) < 64);
        libzvp.get_file_location_fn = nullptr;
        libzvp.instance = instance;
        break;
    }
    }
    return 0;
}
