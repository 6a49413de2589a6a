// The image recovery's option record and the block-based save-set readers:
// attribute values as numbers (missing or malformed: -1), which save sets
// count as block-based, and the overwrite answers that need no question.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/attrlist.h"
#include "mysql/restore/image_options.h"
#include "qvr/lib/protocols/mmdb_rec.h"

namespace {

// Owns one save-set record for a test. ss_name points into the buffer of name, so name must not be
// reassigned while the record is in use, and the destructor frees the attribute list that set()
// builds up. A copy would share both pointers with its source, so keep it as a local and pass
// &r.ss.
struct Record {
    ss_t ss{};
    std::string name;
    explicit Record(const char *n) : name(n) { ss.ss_name = name.data(); }
    ~Record() { attrlist_free(ss.ss_al); }
    Record &set(const char *key, const char *value)
    {
        attrlist_set(&ss.ss_al, key, value);
        return *this;
    }
};

TEST(ImageOptions, AttributeReaders)
{
    Record r("/vol");
    // set() returns the record, so the three attributes go onto the same list: a plain number, a
    // number with a trailing letter, and a negative one. The -5 comes back unchanged, so a reader
    // passes negative values through and does not turn them into -1.
    r.set("*BBB_VHDX_BAT_OFFSET", "2097152")
        .set("*BBB_VHDX_BAT_LENGTH", "12x")
        .set("*BBB_START_VOLUME_OFFSET", "-5");
    EXPECT_EQ(bbb_get_vhdx_bat_offset(&r.ss), 2097152);
    EXPECT_EQ(bbb_get_vhdx_bat_length(&r.ss), -1);  // not a number
    EXPECT_EQ(bbb_get_start_volume_offset(&r.ss), -5);
    EXPECT_EQ(bbb_get_backup_volume_length(&r.ss), -1);  // missing
    r.set("*BBB_BACKUP_VOLUME_LENGTH", "9223372036854775808");
    EXPECT_EQ(bbb_get_backup_volume_length(&r.ss), -1);  // one past the largest
    EXPECT_EQ(is_vhdx_saveset(&r.ss), 0);
    // A GUID attribute that is present but empty counts the same as none; the save set becomes a
    // VHDX one when the value has text.
    r.set("*VHDX_GUID", "");
    EXPECT_EQ(is_vhdx_saveset(&r.ss), 0);
    r.set("*VHDX_GUID", "{1}");
    EXPECT_EQ(is_vhdx_saveset(&r.ss), 1);
    EXPECT_EQ(bbb_get_vhdx_bat_offset(nullptr), -1);
}

TEST(ImageOptions, WhichSaveSetsAreBlockBased)
{
    struct {
        const char *name;
        const char *flag;
        bool yes;
    } rows[] = {
        {"/vol", "Yes", true},
        {"/vol", "yes", true},
        {"/vol", "No", false},
        {"/vol", nullptr, false},
        {"disaster_recovery:/", "Yes", false},
        {"<1>/vol", "Yes", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Record r(row.name);
        // A null flag leaves the attribute off the list altogether, which tests a missing
        // attribute, not an empty one.
        if (row.flag)
            r.set("*BlockBasedBackup", row.flag);
        testing::internal::CaptureStderr();
        EXPECT_EQ(is_bbb_ssid(&r.ss), row.yes);
        const std::string err = testing::internal::GetCapturedStderr();
        // Message 164707 is expected just for the name that starts with '<'. The disaster_recovery
        // row is refused too, but without that message.
        EXPECT_EQ(err.find("164707") != std::string::npos, row.name[0] == '<') << err;
    }
    EXPECT_FALSE(is_bbb_ssid(nullptr));
}

TEST(ImageOptions, RecordAndAnswersWithoutAQuestion)
{
    bbb_options *o = bbb_alloc_options();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->mount_mode, 3);
    EXPECT_EQ(bbb_confirm_target_overwrite(o), 'E');  // no target: nothing asked
    char target[] = "/mnt/x";
    o->target = target;
    o->ssid = strdup("1234/5");
    for (char answer : {'Y', 'y', 'N', 'n'}) {
        o->answer = answer;
        testing::internal::CaptureStderr();
        EXPECT_EQ(bbb_confirm_target_overwrite(o), answer);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("'1234/5' on '/mnt/x'"),
                  std::string::npos);
    }
    // The answer is still 'n' from the last round of the loop above, so getting 'E' here shows
    // that an unusable target (empty, or starting with a space) is settled before the preset
    // answer is looked at.
    char blank[] = " x", empty[] = "";
    for (char *t : {blank, empty}) {
        o->target = t;
        EXPECT_EQ(bbb_confirm_target_overwrite(o), 'E') << '"' << t << '"';
    }
    // target points at a local array, so it is taken out before the record is freed; ssid and
    // saveset_name are heap copies and can stay.
    o->target = nullptr;
    o->saveset_name = strdup("/vol");
    bbb_free_options(o);
}

// Without a BAT to read the full image by, nothing is written and the
// caller is told it failed (0, never a value it could take for success).
TEST(ImageOptions, AFullImageWithoutItsBatIsNotRecovered)
{
    char target[] = "/dev/krix-none";
    // One bad value is enough for the refusal: a missing offset with a good length, or a good
    // offset with a zero or missing length.
    const struct {
        int64_t offset, length;
    } rows[] = {{-1, 4096}, {2097152, 0}, {2097152, -1}};
    for (const auto &row : rows) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(bbb_image_recover_without_mount(nullptr, nullptr, row.offset, row.length, 4096, 0,
                                                  4096, target, nullptr),
                  0)
            << row.offset << " " << row.length;
        EXPECT_NE(testing::internal::GetCapturedStderr().find(
                      "Unable to perform image recovery without mount/unmount."),
                  std::string::npos);
    }
}

}  // namespace
