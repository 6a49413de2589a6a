// Storage units, stream counts, remote files and file synthesis on the
// stand-in appliance: the records as the library fills them, the requests
// the transport makes, and the library groups an older library lacks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/vallist.h"
#include "qvr/lib/fsys/tests/zvlink_files.h"
#include "qvr/lib/fsys/zvcl_file.h"
#include "qvr/lib/fsys/zvcl_su.h"

namespace {

// Runs the storage-unit, stream-count, remote-file and synthesis wrappers against a simulated
// library whose state is plain files in a temporary directory. A test writes input or a fault line
// with put(), calls a wrapper, then compares the filled record, the error's number and code, and
// the logged library calls. code() drops the thousands digit of an error code, so 10002 means type
// 1 with errno 2. The log grows until clear_calls(), so tests that count calls clear it first or
// compare the whole list.
class Units : public ZvFiles {
protected:
    std::vector<std::string> names(val *list)
    {
        std::vector<std::string> out;
        for (val *v = list; v; v = v->next)
            out.push_back(v->text);
        return out;
    }
};

// The first request offers room for one name. With three units it is repeated with room for three,
// hence the logged 1 and then 3; with one unit left the first request is enough and a single call
// is logged. The names come back sorted although they were created as zeta, alpha, mid.
TEST_F(Units, ListingAsksAgainWithTheCountAndSorts)
{
    for (const char *su : {"zeta", "alpha", "mid"})
        ASSERT_EQ(qx_zvcl_create_storage_unit(cd_, su), nullptr);
    val *list = nullptr;
    ASSERT_EQ(qx_zvcl_get_storage_units(cd_, &list), nullptr);
    EXPECT_EQ(names(list), (std::vector<std::string>{"alpha", "mid", "zeta"}));
    vallist_free(list);
    EXPECT_EQ(calls("zvp_get_storage_units_list"),
              (std::vector<std::string>{"zvp_get_storage_units_list 100 1",
                                        "zvp_get_storage_units_list 100 3"}));

    ASSERT_EQ(qx_zvcl_delete_storage_unit(cd_, "zeta"), nullptr);
    ASSERT_EQ(qx_zvcl_delete_storage_unit(cd_, "mid"), nullptr);
    clear_calls();
    list = nullptr;
    ASSERT_EQ(qx_zvcl_get_storage_units(cd_, &list), nullptr);
    EXPECT_EQ(names(list), (std::vector<std::string>{"alpha"}));
    vallist_free(list);
    EXPECT_EQ(count_calls("zvp_get_storage_units_list"), 1u);

    errinfo *err = qx_zvcl_delete_storage_unit(cd_, "absent");
    EXPECT_EQ(number(err), 107495);
    EXPECT_EQ(code(err), 10002);
    err_free(err);
}

// An appliance without units is reported as an error with errno 2 rather than as an empty list,
// and the caller's list pointer stays null. A refused library call and a null output pointer each
// have their own message number, so the three cases can be told apart.
TEST_F(Units, NoStorageUnitsAndRefusedListings)
{
    val *list = nullptr;
    errinfo *err = qx_zvcl_get_storage_units(cd_, &list);
    EXPECT_EQ(number(err), 112709);
    EXPECT_EQ(code(err), 10002);
    EXPECT_NE(text(err).find("zvlink: No such file or directory"), std::string::npos) << text(err);
    err_free(err);
    EXPECT_EQ(list, nullptr);

    put("faults", "fail zvp_get_storage_units_list 1 5075\n");
    err = qx_zvcl_get_storage_units(cd_, &list);
    EXPECT_EQ(number(err), 107491);
    err_free(err);
    err = qx_zvcl_get_storage_units(cd_, nullptr);
    EXPECT_EQ(number(err), 83210);
    err_free(err);
}

// The library supplies 18 numbers but the record has 19 words. Words 1 to 9 take 1001 to 1009,
// word 10 is zero, and word 11 takes 1010, so what follows the gap is shifted by one.
TEST_F(Units, StreamCountsLeaveTheTenthWordZero)
{
    std::string counts;
    for (int i = 1; i <= 18; ++i)
        counts += std::to_string(1000 + i) + " ";
    put("hosts/zv1/streams", counts);
    zv_stream_counts out;
    // Filling the record with ones first shows that the zero in the tenth word is written by the
    // call and not left over.
    std::memset(&out, 0xFF, sizeof out);
    ASSERT_EQ(qx_zvcl_get_stream_counts(cd_, &out), nullptr);
    for (int w = 0; w < 19; ++w) {
        const uint32_t want = w < 9 ? 1001 + w : w == 9 ? 0 : 1000 + w;
        EXPECT_EQ(out.words[w], want) << "word " << w + 1;
    }
    put("faults", "fail zvp_get_stream_counts 1 5040\n");
    errinfo *err = qx_zvcl_get_stream_counts(cd_, &out);
    EXPECT_EQ(number(err), 107492);
    EXPECT_EQ(code(err), 290040);
    // The word held 1001 after the successful call, so zero here shows that a failed call clears
    // the record instead of leaving old counts.
    EXPECT_EQ(out.words[0], 0u);
    err_free(err);
}

TEST_F(Units, StorageUnitCountsInfoAndFibreChannelName)
{
    ASSERT_EQ(qx_zvcl_create_storage_unit(cd_, "su1"), nullptr);
    std::string counts;
    // The inputs run 0, -1, ... -11, so a field's value gives its position: -3 is the fourth and
    // -11 the twelfth. Negative values also show that the fields are signed.
    for (int i = 0; i < 12; ++i)
        counts += std::to_string(-i) + " ";
    put("hosts/zv1/su_streams", counts);
    zv_su_stream_counts su{};
    ASSERT_EQ(qx_zvcl_get_su_stream_counts(cd_, "su1", &su), nullptr);
    EXPECT_EQ(su.active_write, 0);
    EXPECT_EQ(su.active_repl_src, -3);
    EXPECT_EQ(su.hard_combined, -11);

    zv_su_info info{};
    ASSERT_EQ(qx_zvcl_get_su_info(cd_, "su1", &info), nullptr);
    struct stat sb {};
    ASSERT_EQ(stat(fs("su1").c_str(), &sb), 0);
    EXPECT_EQ(info.words[0], static_cast<uint64_t>(sb.st_ino));
    EXPECT_EQ(info.words[1], 0x1122334455667788ull);

    // The literal has twelve characters, and its terminating zero is the thirteenth byte written.
    const char name[] = "fc\0name-13by";  // 13 bytes with an inner zero
    std::ofstream(dir_ + "/hosts/zv1/zfc", std::ios::binary).write(name, 13);
    zv_zfc_name zfc{};
    ASSERT_EQ(qx_zvcl_get_zfc_name(cd_, &zfc), nullptr);
    ASSERT_EQ(zfc.length, 13u);
    // The name is binary with its own length, so it is compared by memcmp; a string comparison
    // would stop after "fc". The caller owns the buffer and releases it with free.
    EXPECT_EQ(std::memcmp(zfc.name, name, 13), 0);
    std::free(zfc.name);
}

TEST_F(Units, OlderLibraryLacksTheNewerGroups)
{
    reinit_old("2.6.0.0");
    zv_su_stream_counts su{};
    errinfo *err = qx_zvcl_get_su_stream_counts(cd_, "su1", &su);
    EXPECT_EQ(number(err), 108348);
    EXPECT_EQ(code(err), 10022);
    err_free(err);
    // The non-negative start value shows that a refused open still sets the descriptor to -1.
    int32_t fd = 5;
    err = qx_zvcl_open_remote(cd_, "zv1", "/f", O_WRONLY, 0644, &fd);
    EXPECT_EQ(number(err), 108343);
    EXPECT_EQ(fd, -1);
    err_free(err);
    ASSERT_EQ(qx_zvcl_create_storage_unit(cd_, "su1"), nullptr);
    zv_su_info info{};
    EXPECT_EQ(qx_zvcl_get_su_info(cd_, "su1", &info), nullptr);

    reinit_old("2.3.0.0");
    zv_stream_counts counts{};
    val *list = nullptr;
    err = qx_zvcl_get_stream_counts(cd_, &counts);
    EXPECT_EQ(code(err), 10022);
    EXPECT_NE(text(err).find("not support"), std::string::npos);
    err_free(err);
    err = qx_zvcl_get_storage_units(cd_, &list);
    EXPECT_EQ(code(err), 10022);
    err_free(err);
}

// Comparing the logged flags shows the mapping: O_CREAT adds 0x100 to the base 0x5 and O_TRUNC
// adds 0x200, giving 0x305 for both. O_EXCL and O_APPEND add nothing, which is why the third case
// can open a file that already exists.
TEST_F(Units, RemoteOpenPassesOnlyCreateAndTruncate)
{
    add_host("zv2");
    struct Case {
        int flags;
        const char *logged;
    } cases[] = {
        {O_WRONLY, "zvp_open_remote_file 100 zv2 /r1 0x5 0644"},
        {O_WRONLY | O_CREAT | O_TRUNC, "zvp_open_remote_file 100 zv2 /r1 0x305 0644"},
        {O_WRONLY | O_CREAT | O_EXCL | O_APPEND, "zvp_open_remote_file 100 zv2 /r1 0x105 0644"},
    };
    put("hosts/zv2/fs/r1", "old");
    for (const Case &c : cases) {
        clear_calls();
        int32_t fd = -1;
        ASSERT_EQ(qx_zvcl_open_remote(cd_, "zv2", "/r1", c.flags, 0644, &fd), nullptr);
        EXPECT_EQ(calls("zvp_open_remote_file"), std::vector<std::string>{c.logged});
        uint64_t n = 0;
        ASSERT_EQ(qx_zvcl_write(fd, "new", 3, 0, &n), nullptr);
        ASSERT_EQ(qx_zvcl_close(fd), nullptr);
    }
    EXPECT_EQ(testutil::read_file(dir_ + "/hosts/zv2/fs/r1"), "new");
    ASSERT_EQ(qx_zvcl_unlink_remote(cd_, "zv2", "/r1"), nullptr);
    EXPECT_NE(access((dir_ + "/hosts/zv2/fs/r1").c_str(), F_OK), 0);

    int32_t fd = 9;
    errinfo *err = qx_zvcl_open_remote(cd_, "zv2", "/no/dir/f", O_WRONLY | O_CREAT, 0644, &fd);
    EXPECT_EQ(number(err), 79207);
    EXPECT_EQ(code(err), 10002);
    EXPECT_EQ(fd, -1);
    err_free(err);
    // The file was unlinked above, so the second removal must fail, under a number different from
    // that of the open.
    err = qx_zvcl_unlink_remote(cd_, "zv2", "/r1");
    EXPECT_EQ(number(err), 79185);
    err_free(err);
}

class Synthesis : public ZvFiles {
protected:
    void SetUp() override
    {
        // The base set-up comes first because it makes the connection that both opens need.
        ZvFiles::SetUp();
        put_bytes("src", 64 * 1000);
        ASSERT_EQ(qx_zvcl_open(cd_, "/src", O_RDONLY, 0644, &src_), nullptr);
        ASSERT_EQ(qx_zvcl_open(cd_, "/dst", O_WRONLY | O_CREAT | O_TRUNC, 0644, &dst_), nullptr);
    }
    void TearDown() override
    {
        // The descriptors are closed while the library is still bound; the base TearDown releases
        // it.
        err_free(qx_zvcl_close(src_));
        err_free(qx_zvcl_close(dst_));
        ZvFiles::TearDown();
    }
    int32_t src_ = -1, dst_ = -1;
};

TEST_F(Synthesis, SixtyFourExtentsBuildTheFileInReverseBlocks)
{
    std::vector<zv_extent> extents(65);
    // Offsets run from 63000 down to 0, and the 65th extent wraps round to 63000. That extra one
    // gives the refused count of 65 a full array behind it.
    for (int i = 0; i < 65; ++i)
        extents[static_cast<size_t>(i)] = zv_extent{(63 - i % 64) * 1000, 1000, 0};
    uint64_t total = 64000;
    ASSERT_EQ(qx_zvcl_synthesize_file(src_, dst_, 0, 0, 64, extents.data(), 0, &total), nullptr);
    EXPECT_EQ(total, 64000u);
    // The same blocks in the same order, cut by dd from the source.
    std::string script = "for i in $(seq 63 -1 0); do dd if='" + fs("src") +
                         "' bs=1000 skip=$i count=1 status=none; done | sha256sum";
    // Both digests are taken from standard input, so the two outputs carry the same "-" name and
    // can be compared as whole strings.
    EXPECT_EQ(sha256(fs("dst")), testutil::run_output(script));

    clear_calls();
    struct Case {
        uint32_t count;
        uint64_t expected;
        int32_t source;
    } refused[] = {{65, 65000, src_}, {1, 0, src_}, {0, 1000, src_}, {1, 1000, -1}};
    for (const Case &c : refused) {
        uint64_t t = c.expected;
        errinfo *err = qx_zvcl_synthesize_file(c.source, dst_, 0, 0, c.count, extents.data(), 0,
                                               &t);
        EXPECT_EQ(number(err), 95017);
        EXPECT_EQ(t, c.expected);
        err_free(err);
    }
    EXPECT_EQ(count_calls("zvp_synthesize_file"), 0u);
}

TEST_F(Synthesis, ShortTotalsAndFlagsReachTheLibraryAsDescribed)
{
    const zv_extent one{0, 4000, 0};
    put("faults", "shortsynth 1500\n");
    uint64_t total = 4000;
    // The total passed in is the expected size. The library reports 1500 bytes, so the call fails
    // with errno 22 and the total stays 4000. The unknown values 7 and 9 reach the library as 0,
    // while the second call's 1 and 2 pass unchanged.
    errinfo *err = qx_zvcl_synthesize_file(src_, dst_, 100, 7, 1, &one, 9, &total);
    EXPECT_EQ(number(err), 136747);
    EXPECT_EQ(code(err), 10022);
    EXPECT_NE(text(err).find("1500 out of 4000 was written : zvlink: Success"), std::string::npos)
        << text(err);
    EXPECT_EQ(total, 4000u);
    err_free(err);
    EXPECT_EQ(calls("zvp_synthesize_file"),
              std::vector<std::string>{"zvp_synthesize_file 1000 1001 100 0 1 0"});

    put("faults", "fail zvp_synthesize_file 1 5004\n");
    // A refusal by the library shares its message number with a short total; only the code
    // separates them, 10002 here against 10022 above.
    err = qx_zvcl_synthesize_file(src_, dst_, 0, 1, 1, &one, 2, &total);
    EXPECT_EQ(number(err), 136747);
    EXPECT_EQ(code(err), 10002);
    err_free(err);
    EXPECT_EQ(calls("zvp_synthesize_file").back(), "zvp_synthesize_file 1000 1001 0 1 1 2");
}

}  // namespace
