// The connector records' lists and item bodies, both sides.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mysql/conn/sbtpipe_msg.h"

namespace {

// Checks the byte layout of the connector's records by writing them with one set of functions and
// reading them back with the matching ones. File information and initialisation items sit at fixed
// offsets inside a message and come back as item arrays; name lists and item bodies are strings of
// their own. The expectations cover the limits as well as the contents: texts cut to leave room
// for a terminator, end items the reader supplies, and lists or bodies that must be refused.
TEST(SbtPipeMsg, FileInformationTravelsInFourSlotsAndItsTextIsCut)
{
    // The type slots fill 528 to 559, four of 8 bytes each; the text follows at 560 and the two
    // numbers at 576 and 584. A null list still writes the end type, 32, into the first slot.
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_BACKUP, 7);
    EXPECT_EQ(m.size, 624u);
    sbtpipe_put_file_info(&m, 528, 560, 576, 584, nullptr);
    EXPECT_EQ(sbtpipe_get64(&m, 528), 32u);

    char text[] = "abcdefghijkl";
    uint64_t three = 0x1122334455667788ull, five = 5;
    sbtpipe_item items[] = {{2, text}, {3, &three}, {5, &five}, {32, nullptr}};
    sbtpipe_msg_init(&m, SBTPIPE_BACKUP, 7);
    sbtpipe_put_file_info(&m, 528, 560, 576, 584, items);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m.bytes + 560), 9),
              std::string("abcdefgh\0", 9));
    // Five entries are needed for four slots: the stored end item comes back as back[3], and the
    // reader adds one more behind it.
    sbtpipe_item back[5];
    sbtpipe_file_info(&m, 528, 560, 576, 584, back);
    EXPECT_STREQ(static_cast<char *>(back[0].value), "abcdefgh");
    EXPECT_EQ(*static_cast<uint64_t *>(back[1].value), three);
    EXPECT_EQ(*static_cast<uint64_t *>(back[2].value), 5u);
    EXPECT_EQ(back[3].type, 32u);
    EXPECT_EQ(back[4].type, 32u);

    // A 600-character name keeps its first 511 characters.
    const std::string long_name(600, 'n');
    // The field spans 16 to 527, right up to the first type slot at 528, so text running past its
    // 512 bytes would overwrite the items.
    sbtpipe_put_text(&m, 16, 512, long_name.c_str());
    EXPECT_EQ(strlen(sbtpipe_text(&m, 16, 512)), 511u);
}

TEST(SbtPipeMsg, NameListsAnnounceTheirSizeAndEmptyNamesVanish)
{
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_INFO2, 0);
    std::string list;
    char *none[] = {nullptr};
    ASSERT_TRUE(sbtpipe_name_list(none, &m, &list));
    EXPECT_EQ(list, std::string(1, '\0'));
    char a[] = "piece1", b[] = "", c[] = "p2";
    char *names[] = {a, b, c, nullptr};
    ASSERT_TRUE(sbtpipe_name_list(names, &m, &list));
    EXPECT_EQ(list, std::string("piece1\n\np2\n\0", 12));
    // The message announces 3 names and 8 characters, 6 + 0 + 2, without separators. Three
    // newlines and the closing null bring the list to 12 bytes. The empty name is counted here and
    // dropped only when the list is split.
    EXPECT_EQ(sbtpipe_get32(&m, 16), 3u);
    EXPECT_EQ(sbtpipe_get32(&m, 20), 8u);
    EXPECT_EQ(sbtpipe_split_names(list), (std::vector<std::string>{"piece1", "p2"}));
    char bad[] = "two\nnames";
    char *refused[] = {bad, nullptr};
    EXPECT_FALSE(sbtpipe_name_list(refused, &m, &list)) << "one name would arrive as two";
}

TEST(SbtPipeMsg, AnItemBodyIsReadBackOnlyWhenItHoldsExactlyItsItems)
{
    char name[] = "img1_full_whole_1", label[] = "vol.1";
    uint64_t method = 1, created = 1700000000;
    sbtpipe_item answer[] = {{1, name},  {2, &method}, {3, &created},
                             {5, label}, {8, nullptr}, {9999, nullptr}};
    int32_t count = 0;
    std::string body = sbtpipe_item_body(answer, &count);
    EXPECT_EQ(count, 6);
    // Each of the six items, the end item included, takes 8 bytes for its type. The values add 512
    // and 64 for the texts and 8 for each number, while type 8 and the end item add none: 640 in
    // all.
    EXPECT_EQ(body.size(), 6 * 8 + 512 + 8 + 8 + 64u);
    std::vector<sbtpipe_item> back;
    std::string copy = body;
    ASSERT_TRUE(sbtpipe_parse_item_body(copy, count, &back));
    ASSERT_EQ(back.size(), 6u);
    EXPECT_STREQ(static_cast<char *>(back[0].value), name);
    EXPECT_EQ(*static_cast<uint64_t *>(back[2].value), created);
    EXPECT_STREQ(static_cast<char *>(back[3].value), label);
    EXPECT_EQ(back[4].value, nullptr);
    EXPECT_EQ(back[5].type, 9999u);

    // Cut short, a byte too long, a count that misses the end item, a text
    // without its terminator.
    std::string cut = body.substr(0, body.size() - 9);
    // Nine bytes remove the whole end item and one byte of the item before it.
    EXPECT_FALSE(sbtpipe_parse_item_body(cut, count, &back));
    std::string longer = body + '\0';
    EXPECT_FALSE(sbtpipe_parse_item_body(longer, count, &back));
    copy = body;
    EXPECT_FALSE(sbtpipe_parse_item_body(copy, count - 1, &back));
    copy = body;
    EXPECT_FALSE(sbtpipe_parse_item_body(copy, count + 1, &back));
    copy = body;
    // The fill starts behind the first item's 8-byte type and covers its whole text field, so the
    // terminator seen afterwards must come from the parser.
    memset(copy.data() + 8, 'x', 512);
    ASSERT_TRUE(sbtpipe_parse_item_body(copy, count, &back));
    EXPECT_EQ(strlen(static_cast<char *>(back[0].value)), 511u);
}

// The initialisation record carries the item types in slots of 16 bytes;
// the reader points types 1 and 2 at their slot's value, type 6 at the
// parameter text, others at nothing, and ends a list of ten itself.
TEST(SbtPipeMsg, InitItemsPointAtTheirValues)
{
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_INIT2, 0);
    const sbtpipe_item in[] = {
        {1, nullptr}, {6, nullptr}, {4, nullptr}, {2, nullptr}, {9999, nullptr}};
    sbtpipe_put_init_items(&m, in);
    // Slot i has its type at 16 + 16 * i and its value 8 bytes later. Type 2 is in slot 3, so its
    // value is at 72. Ten slots end at 176, where the parameter text starts.
    sbtpipe_put64(&m, 16 + 8, 0xabc);
    sbtpipe_put64(&m, 16 + 3 * 16 + 8, 0xdef);
    sbtpipe_put_text(&m, 176, 3072, "ENV=(A=1)");
    sbtpipe_item out[11];
    sbtpipe_init_items(&m, out);
    const uint64_t types[] = {1, 6, 4, 2, 9999};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(out[i].type, types[i]) << i;
    EXPECT_EQ(*static_cast<uint64_t *>(out[0].value), 0xabcu);
    EXPECT_STREQ(static_cast<char *>(out[1].value), "ENV=(A=1)");
    EXPECT_EQ(out[2].value, nullptr);
    EXPECT_EQ(*static_cast<uint64_t *>(out[3].value), 0xdefu);

    sbtpipe_msg_init(&m, SBTPIPE_INIT2, 0);
    sbtpipe_put_init_items(&m, nullptr);
    sbtpipe_init_items(&m, out);
    EXPECT_EQ(out[0].type, 9999u);
    // Ten items without an end item fill all the slots, so the reader's own end item lands in
    // out[10], the eleventh entry.
    sbtpipe_item ten[10];
    for (sbtpipe_item &it : ten)
        it = {4, nullptr};
    sbtpipe_put_init_items(&m, ten);
    sbtpipe_init_items(&m, out);
    EXPECT_EQ(out[9].type, 4u);
    EXPECT_EQ(out[10].type, 9999u);
}

}  // namespace
