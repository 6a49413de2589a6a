/*
 * Checks the CRC calculation, from a fresh state through updates to the final step, against what
 * the system's cksum utility prints for the same bytes. Each buffer is summed in one go and again
 * in 7-byte pieces, so the state carried from one update to the next is tested too. Counts of zero
 * and below are tried on a bare state, without any data behind them.
 */
#include "qvr/lib/savestream/posix_crc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// chunk must not be 0 for non-empty data, as the loop would not advance. The last piece is cut to
// what is left: 256 bytes in pieces of 7 make 36 full updates and one of 4.
uint32_t crc_of(const std::vector<unsigned char> &data, size_t chunk)
{
    uint32_t state;
    init_posix_crc(&state);
    for (size_t at = 0; at < data.size(); at += chunk) {
        size_t n = std::min(chunk, data.size() - at);
        update_posix_crc(&state, data.data() + at, static_cast<int32_t>(n));
    }
    // The POSIX checksum also covers the byte count, which enters here, after the last update.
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
    // Reading from standard input leaves the file name out of cksum's output, so two numbers are
    // all there is to parse.
    std::string cmd = "/usr/bin/cksum < '" + path + "'";
    FILE *p = popen(cmd.c_str(), "r");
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
    // mkdtemp replaces the XXXXXX in place, so from here on templ is the name of the directory.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);

    // A fixed seed gives the same bytes on every run, so a failing size can be repeated.
    unsigned seed = 12345;
    const size_t sizes[] = {0, 1, 2, 3, 4, 255, 256, 257, 4096, 65535, 65536, 65537, 1 << 20};
    for (size_t size : sizes) {
        std::vector<unsigned char> data(size);
        for (auto &b : data)
            b = static_cast<unsigned char>(rand_r(&seed) >> 7);
        unsigned long expected = cksum_of(templ, data);
        EXPECT_EQ(crc_of(data, data.size() ? data.size() : 1), expected) << "size " << size;
        EXPECT_EQ(crc_of(data, 7), expected) << "size " << size << " in pieces";
    }
    // Known value: cksum of "123456789".
    std::vector<unsigned char> digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc_of(digits, 9), 930766865u);
    rmdir(templ.c_str());
}

TEST(PosixCrc, NonPositiveCountsLeaveTheStateAlone)
{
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
