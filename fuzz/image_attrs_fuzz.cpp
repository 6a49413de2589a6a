// The block-based backup metadata files and the packed "key=value" block:
// the input split at its first 0xFF byte into the narrow and the wide file,
// read back with DeSerialize, written again and read to the same set; the
// whole input also as a packed block.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "backup/blockbased/image/image_attrs.h"
#include "fuzz/fuzz_common.h"

namespace {

std::string scratch_prefix()
{
    static std::string prefix = [] {
        char dir[] = "/tmp/image_attrs_fuzzXXXXXX";
        const char *made = mkdtemp(dir);
        return std::string(made ? made : "/tmp") + "/m";
    }();
    return prefix;
}

void write_file(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *fp = std::fopen(path.c_str(), "wb");
    FZ_CHECK(fp != nullptr);
    if (size)
        FZ_CHECK(std::fwrite(data, 1, size, fp) == size);
    std::fclose(fp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t cut = 0;
    while (cut < size && data[cut] != 0xFF)
        ++cut;
    std::string prefix = scratch_prefix();
    write_file(prefix + "_ansi.bbb", data, cut);
    write_file(prefix + "_wide.bbb", data + (cut < size ? cut + 1 : size),
               cut < size ? size - cut - 1 : 0);
    ImageAttributes read;
    read.DeSerialize(prefix);
    // What was read is written and read again unchanged.
    read.Serialize(prefix);
    ImageAttributes back;
    back.DeSerialize(prefix);
    FZ_CHECK(back.Narrow() == read.Narrow());

    ImageAttributes packed;
    packed.UnpackFromBuffer(data, size);
    size_t n = 0;
    packed.PackToBuffer(nullptr, n);
    std::string buffer(n, '\0');
    packed.PackToBuffer(reinterpret_cast<uint8_t *>(buffer.data()), n);
    // A block that fits the reader's window comes back whole: keys hold no
    // "=" and nothing holds a zero byte.
    if (n < 256 && packed.Narrow().size() <= 64) {
        ImageAttributes again;
        again.UnpackFromBuffer(reinterpret_cast<const uint8_t *>(buffer.data()), n);
        FZ_CHECK(again.Narrow() == packed.Narrow());
    }
    return 0;
}
