// The checksum of a stored image: the POSIX cksum CRC (the one the regular
// save stream's files carry) and the length of the image's bytes as the
// save stream wrote them, recorded with the save set's attributes as
// "*BBB_IMAGE_CKSUM" = "CRC LENGTH" in decimal, as cksum prints them. The
// stored file holds the image from its first byte (what the save stream
// ends with may follow); the recovery reads the whole image and compares
// before it writes anything.
//
// State: an ImageCksumState is the running CRC and the byte count; a
// CksumWriteStream owns one and nothing else (the inner stream is the
// caller's). One thread each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "backup/blockbased/image/stream.h"

struct attr;

constexpr const char *kImageCksumAttr = "*BBB_IMAGE_CKSUM";

struct ImageCksum {
    uint32_t crc = 0;
    uint64_t length = 0;
    bool operator==(const ImageCksum &) const = default;
};

class ImageCksumState {
public:
    ImageCksumState();
    void Update(const uint8_t *bytes, size_t count);
    // The value of everything updated so far; the state goes on unchanged.
    ImageCksum Result() const;

private:
    uint32_t state_;
    uint64_t length_ = 0;
};

// A write-only stream that forwards each write to the inner stream, in the
// order written, and sums what the inner stream took (a throw from it is
// passed on, the bytes not summed). Positions are the inner stream's.
class CksumWriteStream : public Stream {
public:
    explicit CksumWriteStream(Stream *inner) : inner_(inner) {}
    bool CanRead() override { return false; }
    void SetPosition(int64_t position) override { inner_->SetPosition(position); }
    int64_t GetPosition() override { return inner_->GetPosition(); }
    int64_t GetLength() override { return inner_->GetLength(); }
    bool CanSeek() override { return false; }
    bool CanWrite() override { return true; }
    void Flush() override { inner_->Flush(); }
    // Throws std::runtime_error: the stream is write-only.
    int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) override;
    int64_t Seek(int64_t offset, int32_t origin) override { return inner_->Seek(offset, origin); }
    void SetLength(int64_t length) override { inner_->SetLength(length); }
    void Write(const uint8_t *buffer, int32_t offset, int32_t count) override;
    ImageCksum Result() const { return sums_.Result(); }

private:
    Stream *inner_;
    ImageCksumState sums_;
};

// "CRC LENGTH": two decimal numbers (the CRC within 32 bits, the length
// within 63) and one space between, nothing else; false for anything else.
bool image_cksum_parse(const char *text, ImageCksum *out);
std::string image_cksum_format(const ImageCksum &sum);

// The checksum of the stream's bytes [0, length), read from position 0 in
// pieces; a stream that ends early ("damaged") or whose read fails (its
// text, never "damaged") throws std::runtime_error.
ImageCksum image_cksum_of_stream(Stream *stream, uint64_t length);

// The recovery's check of an image against its save set's attributes: 1
// when the recorded value matches the stream's first bytes, 0 when none is
// recorded (images saved before it was, and the saves that record none).
// A malformed value, a stream shorter than the recorded length or a
// mismatch throw std::runtime_error
// whose text says the image is damaged.
int image_cksum_verify(Stream *stream, const attr *attrs);
// The same check of a value the caller has already read.
void image_cksum_expect(const ImageCksum &recorded, const ImageCksum &found);
