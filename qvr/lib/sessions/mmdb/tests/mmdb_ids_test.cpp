// Id texts, amounts and appliance retention locks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"

namespace {

// The parse functions leave such an id in their output when the text is refused, and the tests
// check for it with this.
bool notid(const qjui_t &id)
{
    return qjui_is_notid(&id) != 0;
}

TEST(MmdbIds, SaveSetAndVolumeIdTexts)
{
    qjui_t good{};
    qjui_create(&good, 6, 77);
    char longform[64];
    qjui_to_string(&good, longform, 1);
    const std::string lf = longform;
    // Blanks around the slash are accepted, but a slash needs a number after it. 4294967296 is 2
    // to the power of 32, one more than a 32-bit id can hold.
    const struct {
        std::string text;
        int ok;
        uint32_t id;  // private value when ok
        uint64_t clone;
    } ss_cases[] = {
        {"123/45", 1, 123, 45}, {"123", 1, 123, 0},      {"123 / 45 ", 1, 123, 45},
        {"123/45x", 0, 0, 0},   {"123/", 0, 0, 0},       {"", 0, 0, 0},
        {"abc", 0, 0, 0},       {"4294967296", 0, 0, 0}, {lf + "/9", 1, 77, 9},
    };
    for (const auto &c : ss_cases) {
        qjui_t id{};
        // Starting from 99 shows that the clone is always written in these cases: 0 when the text
        // names none and also when it is refused.
        uint64_t clone = 99;
        EXPECT_EQ(ssid_parse(c.text.c_str(), &id, &clone), c.ok) << c.text;
        EXPECT_EQ(clone, c.clone) << c.text;
        if (c.ok) {
            EXPECT_EQ(qjui_get_private(&id), c.id) << c.text;
        } else {
            EXPECT_TRUE(notid(id)) << c.text;
        }
    }
    qjui_t ss{}, vol{};
    EXPECT_EQ(ssid_volid_parse("123/7", &ss, &vol), 1);
    EXPECT_EQ(qjui_get_private(&ss), 123u);
    EXPECT_EQ(qjui_get_private(&vol), 7u);
    EXPECT_EQ(qjui_get_idtype(&vol), 1u);
    // The halves are judged in turn. A bad volume returns 0 yet leaves the parsed save set in
    // place, so a caller must look at the return value and not only at the ids.
    EXPECT_EQ(ssid_volid_parse("123/x", &ss, &vol), 0);
    EXPECT_EQ(qjui_get_private(&ss), 123u);  // kept
    EXPECT_TRUE(notid(vol));
    EXPECT_EQ(ssid_volid_parse("abc", &ss, &vol), 0);
    EXPECT_TRUE(notid(ss));
    EXPECT_EQ(ssid_volid_parse("123/7", nullptr, &vol), 0);  // nowhere to put the save set
    // A save-set id is no volume id.
    EXPECT_EQ(ssid_volid_parse(("1/" + lf).c_str(), &ss, &vol), 0);
    EXPECT_EQ(volid_parse("7 ", &vol), 1);
    EXPECT_EQ(volid_parse(lf.c_str(), &vol), 0);
    EXPECT_TRUE(notid(vol));
    EXPECT_EQ(volid_parse(nullptr, &vol), 0);
}

TEST(MmdbIds, AmountsAreWrittenCutAndReadRounded)
{
    // The unit steps up once the number would need five digits, and the rest is cut: 9999 stays in
    // KB, 12345 becomes 12 MB, and 10000000 passes through 10000 MB to 10 GB. EB is the last unit,
    // so there five digits remain.
    const struct {
        uint64_t kb;
        const char *text;
    } out[] = {{0, "0 KB"},          {9999, "9999 KB"},   {12345, "12 MB"},
               {1999999, "1999 MB"}, {10000000, "10 GB"}, {UINT64_MAX, "18446 EB"}};
    char buf[QVR_AMOUNT_SIZE];
    for (const auto &c : out)
        EXPECT_STREQ(qvr_amount(c.kb, buf), c.text) << c.kb;
    EXPECT_STREQ(qvr_amount_bytes(999, buf), "999  B");
    EXPECT_STREQ(qvr_amount_bytes(1000, buf), "1 KB");
    EXPECT_STREQ(qvr_amount_bytes(0, buf), "0 KB");
    // Bytes are rounded up to whole KB, unlike the cut above, so 1025 gives 2.
    EXPECT_STREQ(qvr_amount_bytes(1025, buf), "2 KB");

    // Fractions of a KB are rounded, with halves going up: 1.25K gives 1 and 0.0005M, which is 0.5
    // KB, gives 1. A number needs a unit, yet blank text is accepted as 0. The largest 64-bit
    // amount in KB still fits, while the EB case overflows and is refused.
    const struct {
        const char *text;
        int ok;
        uint64_t kb;
    } in[] = {{"1.5 MB", 1, 1500},
              {"1.25K", 1, 1},
              {"100", 0, 0},
              {"2.K", 0, 0},
              {"   ", 1, 0},
              {"", 1, 0},
              {"3 gb", 1, 3000000},
              {"1.0000005M", 0, 0},
              {"0.0005M", 1, 1},
              {"K", 0, 0},
              {"-1K", 0, 0},
              {"1.5xK", 0, 0},
              {"18446744073709551615K", 1, UINT64_MAX},
              {"18446744073709552E", 0, 0},
              {"B", 1, 0}};
    for (const auto &c : in) {
        uint64_t kb = 12345;
        EXPECT_EQ(qvr_parse_amount(c.text, &kb), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(kb, c.kb) << c.text;
        }
    }
}

TEST(MmdbIds, RetentionLocksNameClonesOnlyAfterTheColon)
{
    ss_t ss{};
    // The time stands before the colon and the clone ids after it. The 5000 here is a time, so
    // clone 5000 must get its answer from the next value.
    attrlist_set(&ss.ss_al, "*policy action ZV retention time", "5000:11 22");
    attrlist_add(&ss.ss_al, "*policy action ZV retention time", "999999999999:5000");
    attrlist_add(&ss.ss_al, "*policy action ZV retention time", "12x:44");
    attrlist_add(&ss.ss_al, "*policy action ZV retention time", "99999999999999999999:55");
    const struct {
        int64_t clone;
        // 0 means that no value names the clone; -1 means that one does but its time cannot be
        // read, either for a stray letter or for not fitting 64 bits.
        int64_t want;
    } cases[] = {{11, 5000}, {22, 5000}, {33, 0}, {5000, 999999999999}, {44, -1}, {55, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(get_zv_retention_time(&ss, c.clone), c.want) << c.clone;

    // Clone 5000 is locked far into the future, clone 11 only until 1970.
    ssclone_t clones[2]{};
    clones[0].ssc_cloneid = 11;
    clones[1].ssc_cloneid = 5000;
    EXPECT_EQ(zv_rltime_clone_valid(&ss, &clones[0]), 0);
    EXPECT_EQ(zv_rltime_clone_valid(&ss, &clones[1]), 1);
    // The array lives on the stack, so at the end only the attribute list is freed and not the
    // save set as a whole.
    ss.ss_clones.ss_clones_val = clones;
    ss.ss_clones.ss_clones_len = 1;
    EXPECT_EQ(zv_rltype_ss_valid(&ss), 0);
    // With the second clone in view one valid lock is enough for the save set, even though the
    // lock of clone 11 has run out.
    ss.ss_clones.ss_clones_len = 2;
    EXPECT_EQ(zv_rltype_ss_valid(&ss), 1);
    attrlist_free(ss.ss_al);
}

TEST(MmdbIds, LockTimeMustNotPassTheRetention)
{
    // A lock that ends on the same day as the retention is accepted, a later one is not. An empty
    // lock and an unreadable one share a message, while a missing retention has its own.
    const struct {
        const char *lock, *retention;
        int code;  // 0: accepted
        int msg;
    } cases[] = {
        {"", "1/1/2030", 35003, 171315},         {"1/1/2030", nullptr, 35003, 171643},
        {"1/2/2030", "1/1/2030", 35003, 205125}, {"1/1/2030", "1/1/2030", 0, 0},
        {"1/1/2029", "1/1/2030", 0, 0},          {"not a date", "1/1/2030", 35003, 171315},
    };
    for (const auto &c : cases) {
        errinfo *e = zv_rl_validate_time(c.lock, c.retention);
        EXPECT_EQ(e ? e->code : 0, c.code) << c.lock;
        if (e) {
            EXPECT_EQ(e->structext.id, c.msg) << c.lock;
        }
    }
}

}  // namespace
