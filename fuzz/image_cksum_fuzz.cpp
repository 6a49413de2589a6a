// The stored image's checksum attribute ("CRC LENGTH"): parsed, written
// again and parsed to the same value; and the input's own bytes summed by
// the summing stream and read back by the recovery's check, which must
// agree with the value it records and refuse it with any other length.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "backup/blockbased/image/image_cksum.h"
#include "fuzz/fuzz_common.h"
#include "messages/attrlist.h"

namespace {

// Takes every write; reads back what it took, from any position.
class Bytes : public Stream {
public:
    bool CanRead() override { return true; }
    void SetPosition(int64_t p) override { position_ = p; }
    int64_t GetPosition() override { return position_; }
    int64_t GetLength() override { return static_cast<int64_t>(taken.size()); }
    bool CanSeek() override { return true; }
    bool CanWrite() override { return true; }
    void Flush() override {}
    int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) override
    {
        const int64_t left = static_cast<int64_t>(taken.size()) - position_;
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, left));
        if (n > 0)
            std::memcpy(buffer + offset, taken.data() + position_, static_cast<size_t>(n));
        position_ += n;
        return static_cast<int32_t>(n);
    }
    int64_t Seek(int64_t o, int32_t) override { return position_ = o; }
    void SetLength(int64_t) override {}
    void Write(const uint8_t *buffer, int32_t offset, int32_t count) override
    {
        taken.insert(taken.end(), buffer + offset, buffer + offset + count);
    }
    std::vector<uint8_t> taken;

private:
    int64_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    ImageCksum parsed;
    if (image_cksum_parse(text.c_str(), &parsed)) {
        const std::string again = image_cksum_format(parsed);
        ImageCksum twice;
        FZ_CHECK(image_cksum_parse(again.c_str(), &twice) && twice == parsed);
    }

    Bytes file;
    CksumWriteStream summed(&file);
    // In two pieces at the first byte's say: the sum goes by bytes.
    const size_t cut = size ? data[0] % (size + 1) : 0;
    summed.Write(data, 0, static_cast<int32_t>(cut));
    summed.Write(data, static_cast<int32_t>(cut), static_cast<int32_t>(size - cut));
    FZ_CHECK(file.taken.size() == size && summed.Result().length == size);
    attr *attrs = nullptr;
    attrlist_set(&attrs, kImageCksumAttr, image_cksum_format(summed.Result()).c_str());
    FZ_CHECK(image_cksum_verify(&file, attrs) == 1);
    ImageCksum other = summed.Result();
    other.length += 1;
    attrlist_set(&attrs, kImageCksumAttr, image_cksum_format(other).c_str());
    bool refused = false;
    try {
        image_cksum_verify(&file, attrs);
    } catch (const std::runtime_error &) {
        refused = true;
    }
    FZ_CHECK(refused);
    attrlist_free(attrs);
    return 0;
}
