// Decoding a Sybase backup's directory entries from XDR bytes written out by
// hand from RFC 4506 (optional-data list of strings).
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/sybase/syb_index.h"
#include "qvr/lib/savestream/ntattr.h"

namespace {

// Builds encoded directory lists by hand and checks what the decoder makes of them. put_word
// appends a 32-bit number with its high byte first, encode strings such words and names together,
// and listed walks a decoded list back into plain names. The cases cover a good list, an empty
// buffer and broken ones, for which the list must come back null.
void put_word(std::vector<char> &out, uint32_t word)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((word >> shift) & 0xff));
}

// A 1 announces another entry, followed by the name's length, its bytes and padding; a final 0
// ends the list.
std::vector<char> encode(const std::vector<std::string> &names)
{
    std::vector<char> out;
    for (const std::string &name : names) {
        put_word(out, 1);
        put_word(out, static_cast<uint32_t>(name.size()));
        out.insert(out.end(), name.begin(), name.end());
        // Pads to a multiple of four: "sales" has 5 bytes and gets 3 zeros. The outer remainder
        // turns 4 into 0 for names that already fit.
        out.resize(out.size() + (4 - name.size() % 4) % 4, '\0');
    }
    put_word(out, 0);
    return out;
}

std::vector<std::string> listed(const dosdirentry *list)
{
    std::vector<std::string> out;
    for (; list; list = list->next)
        out.emplace_back(list->name);
    return out;
}

TEST(SybDirEntries, DecodesTheListInOrder)
{
    const std::vector<std::string> names = {"sales", "pubs2", "master"};
    std::vector<char> bytes = encode(names);
    dosdirentry *list = nullptr;
    char err[256] = {};
    ASSERT_EQ(syb_decode_dir_entries(bytes.data(), static_cast<uint32_t>(bytes.size()), &list, err,
                                     sizeof err),
              0);
    EXPECT_EQ(listed(list), names);
    syb_free_dir_entries(&list);
    EXPECT_EQ(list, nullptr);
    syb_free_dir_entries(&list);  // an empty slot stays empty
}

TEST(SybDirEntries, ZeroLengthIsAnEmptySuccess)
{
    // Starts as a pointer that is not null, so the null below must have been stored by the
    // decoder.
    dosdirentry *list = reinterpret_cast<dosdirentry *>(&list);
    char err[64] = {};
    EXPECT_EQ(syb_decode_dir_entries("", 0, &list, err, sizeof err), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(err[0], '\0');
}

TEST(SybDirEntries, BrokenBuffersGiveAClearError)
{
    std::vector<char> good = encode({"pubs2", "sales"});
    // Each entry takes 4 + 4 + 8 = 16 bytes and the end 4, so 36 in all. Dropping 6 loses the end
    // and two padding bytes of "sales".
    std::vector<char> truncated(good.begin(), good.end() - 6);
    // Both entries are whole here; just the closing 0 is gone.
    std::vector<char> no_end(good.begin(), good.end() - 4);
    std::vector<char> overlong;
    put_word(overlong, 1);
    put_word(overlong, DOSFILENAME_MAX + 1);
    // Enough bytes for the name and its padding, so the length itself is what gets refused.
    overlong.resize(overlong.size() + DOSFILENAME_MAX + 4, 'x');
    put_word(overlong, 0);
    std::vector<char> huge_length;
    put_word(huge_length, 1);
    put_word(huge_length, 0xfffffff0u);
    for (const auto *bytes : {&truncated, &no_end, &overlong, &huge_length}) {
        dosdirentry *list = nullptr;
        char err[256] = {};
        EXPECT_EQ(syb_decode_dir_entries(bytes->data(), static_cast<uint32_t>(bytes->size()), &list,
                                         err, sizeof err),
                  -1);
        // The first two buffers hold a complete "pubs2", yet no partial list is handed back.
        EXPECT_EQ(list, nullptr);
        EXPECT_NE(std::strstr(err, "Error: unable to decode directory entries."), nullptr) << err;
    }
    // A small buffer gets as much of the reason as fits.
    dosdirentry *list = nullptr;
    char small[8] = {};
    EXPECT_EQ(syb_decode_dir_entries(truncated.data(), static_cast<uint32_t>(truncated.size()),
                                     &list, small, sizeof small),
              -1);
    // Seven characters and the terminator fill the eight bytes.
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
    // No bytes behind a length, a length past INT_MAX, no buffer for the
    // reason: refused all the same. A length at INT_MAX is read as far as
    // the list goes.
    char err[256] = {};
    EXPECT_EQ(syb_decode_dir_entries(nullptr, 8, &list, err, sizeof err), -1);
    EXPECT_NE(std::strstr(err, "Error: unable to decode directory entries."), nullptr) << err;
    EXPECT_EQ(syb_decode_dir_entries(good.data(), 0x80000000u, &list, err, sizeof err), -1);
    EXPECT_EQ(list, nullptr);
    ASSERT_EQ(syb_decode_dir_entries(good.data(), INT_MAX, &list, err, sizeof err), 0);
    EXPECT_EQ(listed(list), (std::vector<std::string>{"pubs2", "sales"}));
    syb_free_dir_entries(&list);
    EXPECT_EQ(syb_decode_dir_entries(truncated.data(), static_cast<uint32_t>(truncated.size()),
                                     &list, nullptr, sizeof err),
              -1);
    EXPECT_EQ(list, nullptr);
}

}  // namespace
