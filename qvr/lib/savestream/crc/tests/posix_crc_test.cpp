// The POSIX CRC against the cksum utility, and every code path against the byte-wise one.
#include "qvr/lib/savestream/crc/posix_crc.h"
#include "qvr/lib/savestream/crc/posix_crc_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Checks the checksum code in two independent ways: whole results against the system's cksum
// utility, and each block-wise routine against bytewise from the same starting state. crc_of and
// crc_at run the full init, update, final sequence in pieces, which also shows that the split into
// pieces does not change the result; cksum_of supplies the expected value through a temporary
// file. In both helpers the chunk must be nonzero for non-empty data, or the loop would never
// advance.
uint32_t crc_of(const std::vector<unsigned char> &data, size_t chunk)
{
    uint32_t state;
    init_posix_crc(&state);
    for (size_t at = 0; at < data.size(); at += chunk) {
        size_t n = std::min(chunk, data.size() - at);
        update_posix_crc(&state, data.data() + at, static_cast<int32_t>(n));
    }
    return *final_posix_crc(&state, data.size());
}

// The same, from a copy that starts `offset` bytes past an aligned address.
uint32_t crc_at(const std::vector<unsigned char> &data, size_t offset, size_t chunk)
{
    std::vector<unsigned char> space(data.size() + 64);
    // Rounds up to a 64-byte boundary: an address 48 past one gets 16 bytes of padding. The outer
    // % 64 turns a padding of 64 into 0 when the address is already aligned.
    unsigned char *start = space.data() +
                           (64 - reinterpret_cast<uintptr_t>(space.data()) % 64) % 64;
    start += offset % 16;
    std::copy(data.begin(), data.end(), start);
    uint32_t state;
    init_posix_crc(&state);
    for (size_t at = 0; at < data.size(); at += chunk)
        update_posix_crc(&state, start + at,
                         static_cast<int32_t>(std::min(chunk, data.size() - at)));
    return *final_posix_crc(&state, data.size());
}

// The checksum that the system's cksum utility prints for the bytes.
unsigned long cksum_of(const std::string &dir, const std::vector<unsigned char> &data)
{
    std::string path = dir + "/data";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    if (!data.empty())
        fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    // Reading from standard input makes cksum print just the checksum and the length, with no file
    // name to parse.
    std::string cmd = "/usr/bin/cksum < '" + path + "'";
    FILE *p = popen(cmd.c_str(), "r");
    // A failed popen or an unreadable result leaves the sum at 0, which then shows up as a
    // mismatch in the caller.
    unsigned long sum = 0, length = 0;
    if (p) {
        if (fscanf(p, "%lu %lu", &sum, &length) != 2)
            sum = 0;
        pclose(p);
    }
    unlink(path.c_str());
    return sum;
}

}  // namespace

TEST(PosixCrc, MatchesTheCksumUtility)
{
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/posix_crc.XXXXXX";
    // mkdtemp overwrites the X's in place, so templ holds the real directory name from here on.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);

    // The fixed seed gives the same bytes on each run, so a failing size can be reproduced.
    unsigned seed = 12345;
    // The sizes straddle 16, 128 and 256, where the slicing, folding and wide folding loops begin,
    // and include 0.
    const size_t sizes[] = {0,   1,    2,    3,     4,     15,    16,      17,
                            63,  64,   65,   127,   128,   129,   255,     256,
                            257, 1000, 4096, 65535, 65536, 65537, 1 << 20, (3 << 20) + 77};
    for (size_t size : sizes) {
        std::vector<unsigned char> data(size);
        for (auto &b : data)
            b = static_cast<unsigned char>(rand_r(&seed) >> 7);
        unsigned long expected = cksum_of(templ, data);
        // Empty data gets a chunk of 1, so that the chunk is never zero.
        EXPECT_EQ(crc_of(data, data.size() ? data.size() : 1), expected) << "size " << size;
        // Seven bytes stay below slice16's 16-byte step, so these updates run byte by byte.
        EXPECT_EQ(crc_of(data, 7), expected) << "size " << size << " in pieces";
        // Pieces long enough for the wide paths, each leaving a ragged tail.
        EXPECT_EQ(crc_at(data, size % 15 + 1, 1000), expected) << "size " << size << " misaligned";
    }
    // Known value: cksum of "123456789".
    std::vector<unsigned char> digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc_of(digits, 9), 930766865u);
    // rmdir needs an empty directory, which holds because cksum_of unlinks its file before
    // returning.
    rmdir(templ.c_str());
}

TEST(PosixCrc, NonPositiveCountsLeaveTheStateAlone)
{
    // A nonzero start value, so that an unwanted reset to zero would be noticed.
    uint32_t state = 0xdeadbeef;
    const unsigned char byte = 'x';
    EXPECT_EQ(update_posix_crc(&state, &byte, 0), &state);
    EXPECT_EQ(state, 0xdeadbeefu);
    update_posix_crc(&state, &byte, -5);
    EXPECT_EQ(state, 0xdeadbeefu);
    EXPECT_EQ(init_posix_crc(&state), &state);
    EXPECT_EQ(state, 0u);
    // Empty input: only the complement of the zero state.
    EXPECT_EQ(*final_posix_crc(&state, 0), 0xffffffffu);
}

// Each fast path against the bytewise reference, for every length up to a few
// blocks past the fold's lanes, every start within 16 bytes and two states.
TEST(PosixCrc, EveryPathMatchesTheBytewiseReference)
{
    using namespace posix_crc_paths;
    struct Path {
        const char *name;
        uint32_t (*run)(uint32_t, const unsigned char *, size_t);
    };
    std::vector<Path> paths = {{"slice16", slice16}};
    // The folding routines use instructions the processor may lack, so they join the list only
    // after their own check.
    if (fold_supported())
        paths.push_back({"fold", fold});
    if (wide_fold_supported())
        paths.push_back({"wide_fold", wide_fold});

    unsigned seed = 777;
    std::vector<unsigned char> data((1 << 20) + 600);
    for (auto &b : data)
        b = static_cast<unsigned char>(rand_r(&seed) >> 5);
    std::vector<size_t> lengths;
    // 600 takes wide_fold through its first 256 bytes, one loop pass to 512, and a tail of 88.
    for (size_t n = 0; n <= 600; ++n)
        lengths.push_back(n);
    for (size_t n : {1023, 4096, 65536 + 49, 1 << 20, (1 << 20) + 272})
        lengths.push_back(n);

    for (const Path &path : paths)
        for (uint32_t state : {0u, 0x9a3f01c7u})
            for (size_t offset = 0; offset < 16; ++offset)
                for (size_t n : lengths) {
                    // Lengths above 600 run only at offsets 0, 5, 10 and 15, which bounds the
                    // work.
                    if (n > 600 && offset % 5 != 0)
                        continue;
                    const unsigned char *p = data.data() + offset;
                    ASSERT_EQ(path.run(state, p, n), bytewise(state, p, n))
                        << path.name << " length " << n << " offset " << offset << " state "
                        << state;
                }
}
