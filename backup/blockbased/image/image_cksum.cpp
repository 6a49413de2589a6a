// The stored image file's checksum: running state, the summing write stream,
// the attribute's text and the recovery's check.
#include "backup/blockbased/image/image_cksum.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/debug.h"
#include "qvr/lib/savestream/crc/posix_crc.h"

namespace {

// Sums an image while it is saved and sums the stored bytes again before recovery, so the two
// values can be compared. On saving, CksumWriteStream passes bytes on and feeds them to an
// ImageCksumState; its result becomes text through image_cksum_format. On recovery,
// image_cksum_verify parses that text, tests the stream's length, sums the recorded number of
// bytes and hands both values to image_cksum_expect. Both paths share ImageCksumState, so they
// agree on the CRC and on how the length enters it.
constexpr int32_t kPiece = 1048576;

// Decimal digits only, at most max; false on anything else or past it.
bool parse_decimal(const char *&p, uint64_t max, uint64_t *out)
{
    // Rejects an empty number, a sign or a leading blank. On failure *out is untouched, though p
    // may have moved.
    if (*p < '0' || *p > '9')
        return false;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Tests for v * 10 + digit > max without computing it, so nothing wraps. With max 255 and
        // v 25, digit 5 gives 250 / 10 = 25 and passes; digit 6 gives 249 / 10 = 24 and fails. max
        // must be at least 9, or max - digit would wrap.
        if (v > (max - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    *out = v;
    return true;
}

}  // namespace

ImageCksumState::ImageCksumState()
{
    // state_ has no initializer of its own, so this must run before the first update.
    init_posix_crc(&state_);
}

void ImageCksumState::Update(const uint8_t *bytes, size_t count)
{
    while (count > 0) {
        // The CRC routine takes a 32-bit count, so a larger size_t is cut up: 2621440 bytes go as
        // 1048576, 1048576 and 524288.
        const auto n = static_cast<int32_t>(std::min<size_t>(count, kPiece));
        update_posix_crc(&state_, bytes, n);
        bytes += n;
        count -= static_cast<size_t>(n);
        length_ += static_cast<uint64_t>(n);
    }
}

ImageCksum ImageCksumState::Result() const
{
    // Finishing mixes the length into the CRC, so it is done on a copy; done on state_ itself, it
    // would spoil later updates.
    uint32_t done = state_;
    final_posix_crc(&done, length_);
    return ImageCksum{done, length_};
}

int32_t CksumWriteStream::Read(uint8_t *, int32_t, int32_t)
{
    throw std::runtime_error("The checksum stream cannot be read.");
}

void CksumWriteStream::Write(const uint8_t *buffer, int32_t offset, int32_t count)
{
    inner_->Write(buffer, offset, count);
    // Bytes are summed in the order of the calls, whatever the position, so the sum describes the
    // stored file only when it is written front to back without rewriting.
    if (count > 0)
        sums_.Update(buffer + offset, static_cast<size_t>(count));
}

bool image_cksum_parse(const char *text, ImageCksum *out)
{
    if (!text || !out)
        return false;
    const char *p = text;
    uint64_t crc = 0, length = 0;
    // The tests run left to right and share p, so their order is the format. The length's limit of
    // INT64_MAX lets image_cksum_of_stream cast it to a stream position.
    if (!parse_decimal(p, UINT32_MAX, &crc) || *p++ != ' ' ||
        !parse_decimal(p, INT64_MAX, &length) || *p != '\0')
        return false;
    *out = ImageCksum{static_cast<uint32_t>(crc), length};
    return true;
}

std::string image_cksum_format(const ImageCksum &sum)
{
    return std::to_string(sum.crc) + " " + std::to_string(sum.length);
}

ImageCksum image_cksum_of_stream(Stream *stream, uint64_t length)
{
    if (!stream)
        throw std::runtime_error("The image has no stream to check.");
    std::vector<uint8_t> buffer(kPiece);
    ImageCksumState sums;
    // A length of 0 reads nothing and gives the checksum of empty input.
    for (uint64_t done = 0; done < length;) {
        const auto n = static_cast<int32_t>(std::min<uint64_t>(kPiece, length - done));
        int32_t got = 0;
        // Only the reads are inside the try; the "damaged" throw below stays outside so that it is
        // not reworded as a read failure.
        try {
            // Each piece is positioned: not every stream moves on as it reads.
            while (got < n) {
                stream->SetPosition(static_cast<int64_t>(done) + got);
                const int32_t r = stream->Read(buffer.data(), got, n - got);
                if (r <= 0)
                    break;
                got += r;
            }
        } catch (const std::exception &e) {
            // A read that failed says nothing of the stored bytes.
            throw std::runtime_error(std::string("The image could not be read for its "
                                                 "checksum: ") +
                                     e.what());
        }
        if (got != n)
            throw std::runtime_error("The image file ends before the length its save set "
                                     "recorded: the stored image is damaged.");
        sums.Update(buffer.data(), static_cast<size_t>(n));
        done += static_cast<uint64_t>(n);
    }
    return sums.Result();
}

void image_cksum_expect(const ImageCksum &recorded, const ImageCksum &found)
{
    if (recorded == found)
        return;
    throw std::runtime_error("The image file's checksum " + image_cksum_format(found) +
                             " differs from the " + image_cksum_format(recorded) +
                             " its save set recorded: the stored image is damaged.");
}

int image_cksum_verify(Stream *stream, const attr *attrs)
{
    const char *value = attrs ? attrlist_getvalue(attrs, kImageCksumAttr) : nullptr;
    if (!value) {
        DPRINTF(1, "The save set records no image checksum; the image is read unchecked.\n");
        return 0;
    }
    ImageCksum recorded;
    if (!image_cksum_parse(value, &recorded))
        throw std::runtime_error(std::string("The save set's image checksum '") + value +
                                 "' is not a checksum and a length: the record is damaged.");
    // The file may go on past the image with what the save stream ends
    // with; it may not end before it.
    const int64_t have = stream ? stream->GetLength() : -1;
    // A null stream or a negative length skips this test and is left to image_cksum_of_stream.
    // With 1000 recorded, a length of 900 fails here before anything is read, while 1100 passes
    // and only the first 1000 bytes are summed.
    if (have >= 0 && static_cast<uint64_t>(have) < recorded.length)
        throw std::runtime_error("The image file's length " + std::to_string(have) +
                                 " is short of the " + std::to_string(recorded.length) +
                                 " its save set recorded: the stored image is damaged.");
    image_cksum_expect(recorded, image_cksum_of_stream(stream, recorded.length));
    DPRINTF(3, "The image's checksum %s matches its save set's.\n",
            image_cksum_format(recorded).c_str());
    return 1;
}
