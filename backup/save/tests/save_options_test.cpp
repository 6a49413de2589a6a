// The save program's option scanner: each refusal with its message and
// result, the roles and values the options leave, and the combinations that
// end a run.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "backup/save/common/save.h"
#include "backup/save/save_options.h"
#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

namespace {

// The clock handed to the fixture stands at this one second, so a date phrase is judged against a
// known "now", and the phrase "now" itself lands exactly on the boundary between past and future.
constexpr time_t kOptsNow = 1700000000;
time_t opts_fixed_now()
{
    return kOptsNow;
}

// Pairs the scanner's return value with what it wrote to standard error during the same call, so a
// failed check can print the text that explains it.
struct scan_result {
    int rc;
    std::string err;
};

// Each test calls scan(), which frees the previous records, starts new ones, builds an argument
// vector and runs save_scan_options() on it. The test then reads the outcome from the members.
// Pointers taken from the records or from argv belong to the latest scan and must not be kept
// across the next one.
class SaveOptionsTest : public ::testing::Test {
protected:
    // The clock is set before anything is scanned. If the directory cannot be made, the assertion
    // leaves before reset(), and TearDown() still runs; the members' empty initialisers give
    // release() defined values in that case.
    void SetUp() override
    {
        testutil::set_clock(opts_fixed_now);
        dir = testutil::make_temp_dir("saveopts");
        ASSERT_FALSE(dir.empty());
        reset();
    }
    void TearDown() override
    {
        release();
        testutil::set_clock(nullptr);
    }
    // Overwrites the records without freeing what they own, so release() has to come first once a
    // scan has filled them. The role marks below live outside the records and would otherwise
    // carry over: the 1 that "-M #2" leaves in Is_DPSS would still be there for the next scan.
    void reset()
    {
        sp = save_t{};
        // "thishost" stands in for the local host name, so a test can tell it apart from names
        // given with -c.
        save_flags_init(&flags, "thishost");
        ssinfo = ssinfo_t{};
        run = save_run_opts{};
        Is_DPSS = 0;
        *getAAflg() = 0;
        *getCCflg() = 0;
        *getXflg() = 0;
        *getHflg() = 0;
        *getIgnor() = 0;
    }
    // Frees what a scan left behind. Clearing ssinfo afterwards drops the freed attrs and name
    // pointers, so the release in TearDown() does not free them a second time.
    void release()
    {
        attrlist_free(ssinfo.attrs);
        free(ssinfo.name);
        ssinfo = ssinfo_t{};
        save_flags_free(&flags);
        save_run_opts_free(&run);
    }
    // Runs one complete scan. The arguments come by value because the program name is inserted in
    // front of them, as a real argument vector has it.
    scan_result scan(std::vector<std::string> args)
    {
        // The order matters: reset() blanks the records, and the pointers release() needs would be
        // lost if it ran second.
        release();
        reset();
        args.insert(args.begin(), "save");
        // The strings are kept in a member because argv points into them and the tests read argv
        // after scan() returns. The pointers are taken after this assignment, since assigning may
        // move the text.
        storage = args;
        argv.clear();
        for (auto &a : storage)
            argv.push_back(a.data());
        // The vector ends with a null pointer, as main() receives it. The count passed below comes
        // from storage and so leaves this entry out.
        argv.push_back(nullptr);
        scan_result r{};
        r.err = testutil::capture_stderr(dir + "/err", [&] {
            r.rc = save_scan_options(static_cast<int>(storage.size()), argv.data(), &sp, &flags,
                                     &ssinfo, &run);
        });
        return r;
    }
    std::string attr_value(const char *name) const
    {
        const char *v = attrlist_getvalue(ssinfo.attrs, name);
        return v ? v : "<none>";
    }

    std::string dir;
    save_t sp{};
    save_flags_t flags{};
    ssinfo_t ssinfo{};
    save_run_opts run{};
    std::vector<std::string> storage;
    std::vector<char *> argv;
};

TEST_F(SaveOptionsTest, RefusalsEndTheRunWithTheirMessages)
{
    // Several rows work as pairs. -A and -C are refused in either order but with different
    // wording, which the absent text "The save" tells apart. 511K and 4000001K lie just outside
    // the cutoff limits, as 0 and 10001 do for the width. In the -y rows the comma separates the
    // retention time from the twin, so ",next year" has an empty first part and "next year,bogus"
    // fails on the second.
    const struct {
        std::vector<std::string> args;
        std::vector<const char *> messages;  // in this order on standard error
        const char *absent;                  // a text that must not appear
    } rows[] = {
        {{"-C", "-A", "x"}, {"The save -A and -C options are mutually exclusive.\n"}, nullptr},
        {{"-A", "x", "-C"}, {"save -A and -C are mutually exclusive.\n"}, "The save"},
        {{"-O", "511K"}, {"The minimum allowed save set cutoff size is 512 KB.\n"}, nullptr},
        {{"-O", "4000001K"}, {"4000000 KB"}, nullptr},
        {{"-O", "lots"}, {"The save set cutoff size value 'lots' is not correct.\n"}, nullptr},
        {{"-W", "0"},
         {"usage: save", "Summary width value must be an integer from 1 to 10000\n"},
         nullptr},
        {{"-W", "10001"},
         {"usage: save", "Summary width value must be an integer from 1 to 10000\n"},
         nullptr},
        {{"-W", "x"},
         {"usage: save", "Summary width value must be an integer from 1 to 10000\n"},
         nullptr},
        {{"-p", "a,b,c"}, {"Supports one backup and clone pool only.\n"}, nullptr},
        {{"-k", "12a"},
         {"'12a' is not a valid checkpoint ID.  Only decimal digits are allowed in checkpoint "
          "IDs.\n"},
         nullptr},
        {{"-k", "0", "-k", "5"}, {"Multiple -k options are not allowed.\n"}, nullptr},
        {{"-y", ""}, {"Empty retention time.\n"}, nullptr},
        {{"-y", ",next year"}, {"Empty retention time.\n"}, nullptr},
        {{"-y", "garbage words"}, {"invalid retention time: garbage words\n"}, nullptr},
        {{"-y", "yesterday"}, {"Retention time 'yesterday' is not in the future.\n"}, nullptr},
        {{"-y", "next year,bogus"}, {"invalid twin retention time: bogus\n"}, nullptr},
        {{"-y", "next year,yesterday"},
         {"Twin Retention time 'yesterday' is not in the future.\n"},
         nullptr},
        // The clock stands still: a time equal to it is not in the future.
        {{"-y", "now"}, {"Retention time 'now' is not in the future.\n"}, nullptr},
        {{"-y", "next year,now"}, {"Twin Retention time 'now' is not in the future.\n"}, nullptr},
        {{"-w", "now"}, {"Browse time 'now' is not in the future.\n"}, nullptr},
        {{"-e", "yesterday"}, {"Expiration time 'yesterday' is not in the future.\n"}, nullptr},
        {{"-e", "junk text"}, {"invalid expiration time: junk text\n"}, nullptr},
        {{"-w", "yesterday"}, {"Browse time 'yesterday' is not in the future.\n"}, nullptr},
        {{"-T", "tomorrow"}, {"Save time 'tomorrow' is not in the past.\n"}, nullptr},
        {{"-T", "junk text"}, {"invalid save time: junk text\n"}, nullptr},
        {{"-t", "junk text"}, {"invalid time specification: \"junk text\"\n"}, nullptr},
        {{"-l", "bogus"}, {"Incorrect backup level 'bogus'\n", "usage: save"}, nullptr},
        {{"-M", "2", "-M", "3"},
         {"Multiple enablings of Parallel savestreams not supported (check backup command)\n"},
         nullptr},
        {{"-a", "novalue"}, {"Expecting '-a key=value' format for novalue.\n"}, nullptr},
        {{"-N", "a", "-N", "b"}, {"usage: save"}, nullptr},
        {{"-Q"}, {"usage: save"}, nullptr},
        {{"-F", "/nonexistent/stamp"}, {"/nonexistent/stamp: "}, nullptr},
        {{"-M", "3", "/a", "--help"},
         {"usage: save [<options>] [path ...]\n\n", "\t[-l level]"},
         nullptr},
    };
    for (const auto &row : rows) {
        // Brackets keep empty arguments visible in the trace: the row with -y and an empty text
        // shows as "[-y][]".
        std::string shown;
        for (const auto &a : row.args)
            shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const scan_result r = scan(row.args);
        EXPECT_EQ(r.rc, 1);
        // The search position moves forward with each match, which is what checks the order. For
        // "-l bogus" the level message must come before the usage text, while for "-W 0" the usage
        // text comes first.
        size_t at = 0;
        for (const char *m : row.messages) {
            const size_t found = r.err.find(m, at);
            EXPECT_NE(found, std::string::npos) << "missing or out of order: " << m << "\n"
                                                << r.err;
            // After a miss the position stays where it was, so the remaining messages of the row
            // are still looked for.
            if (found != std::string::npos)
                at = found + 1;
        }
        // A null entry means there is nothing to rule out, and it must not reach find(), which
        // needs a real string.
        if (row.absent) {
            EXPECT_EQ(r.err.find(row.absent), std::string::npos) << r.err;
        }
    }
}

// The first character of the -A text selects its meaning. '#', '&' and '@' are stripped and the
// rest is stored as a number or an attribute value, while a plain longer text is taken as a
// dependent's name.
TEST_F(SaveOptionsTest, EmitterMarkersAndRoles)
{
    // "#99" makes this run an emitting child and leaves "99" as the anchor time; -X and -Y hand
    // their numbers to the walk's state as its input and output descriptors.
    scan_result r = scan({"-A", "#99", "-X", "7", "-Y", "8"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(flags.emit_only, 1);
    EXPECT_EQ(sp.child, 1);
    EXPECT_EQ(*getAAflg(), 1u);
    EXPECT_EQ(run.nice, -2);
    EXPECT_EQ(attr_value("*mbs anchor saveset time"), "99");
    EXPECT_EQ(get_asm_t_varp()->mbs_in_fd, 7);
    EXPECT_EQ(get_asm_t_varp()->mbs_out_fd, 8);

    r = scan({"-A", "&42"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(run.job_id, 42u);
    // The job number goes into the run options, so no attribute list is created for it.
    EXPECT_EQ(ssinfo.attrs, nullptr);

    r = scan({"-A", "@1700000000"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(attr_value("*backup start time"), "1700000000");

    r = scan({"-A", "x"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(flags.emit_only, 1);
    EXPECT_EQ(ssinfo.attrs, nullptr) << "a one-character text sets the role only";

    r = scan({"-A", "ssname1", "-A", "ssname2"});
    ASSERT_EQ(r.rc, 0) << r.err;
    // Repeated -A names gather as values of one attribute instead of replacing each other. The
    // pointer leads into ssinfo.attrs and is good until the next scan frees that list.
    const attr *deps = attrlist_find(ssinfo.attrs, "*mbs dependents");
    ASSERT_NE(deps, nullptr);
    EXPECT_TRUE(attr_hasval(deps, "ssname1") && attr_hasval(deps, "ssname2"));

    r = scan({"-C"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(flags.scout, 1);
    EXPECT_EQ(*getCCflg(), 1u);
    EXPECT_EQ(run.nice, 1);

    r = scan({"-M", "#2"});
    ASSERT_EQ(r.rc, 0) << r.err;
    // The number after '#' sets both the emitter count and the stream count.
    EXPECT_EQ(flags.emittercnt, 2);
    EXPECT_EQ(flags.stream_count, 2);
    EXPECT_EQ(Is_DPSS, 1);
    EXPECT_EQ(*getHflg(), 0u);

    // The snapshot emitter's walk knows its role.
    r = scan({"-H", "8"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(flags.vss_emitter, 1);
    // reset() cleared this mark before the scan, so the 1 comes from -H itself.
    EXPECT_EQ(*getHflg(), 1u);
}

// reset() leaves run.scheduled at 0, so the first two scans count as started by the client. There
// "skip" still takes effect, while "full" is dropped with a notice and leaves no level name.
TEST_F(SaveOptionsTest, LevelsInAndOutsideScheduledRuns)
{
    scan_result r = scan({"-l", "skip"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(flags.level, -1);
    EXPECT_STREQ(flags.level_name, "skip");
    EXPECT_EQ(flags.nosave, 1);
    EXPECT_EQ(r.err.find("Client initiated backup"), std::string::npos);

    r = scan({"-l", "full"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(flags.level, 0);
    EXPECT_EQ(flags.level_name, nullptr);
    EXPECT_NE(r.err.find("Client initiated backup. Option '-l' is ignored and backup is performed "
                         "at level adhoc.\n"),
              std::string::npos)
        << r.err;

    // A scheduled run keeps the level, named as the job vocabulary names it.
    release();
    // scan() cannot be used here, because its own reset() would clear the scheduled mark. The
    // steps are done by hand, with the mark set between the reset and the scanner call.
    reset();
    run.scheduled = 1;
    // The scanner takes char pointers, so the words sit in modifiable strings and not in literals.
    std::string a0 = "save", a1 = "-l", a2 = "incr";
    char *v[] = {a0.data(), a1.data(), a2.data(), nullptr};
    ASSERT_EQ(save_scan_options(3, v, &sp, &flags, &ssinfo, &run), 0);
    EXPECT_EQ(flags.level, 10);
    EXPECT_STREQ(flags.level_name, "incr");
}

// One long command line checks that the options do not disturb each other, and repeats some of
// them to show which add up, which replace and which stop at a limit.
TEST_F(SaveOptionsTest, ValuesTheOptionsLeave)
{
    scan_result r = scan({"-L",
                          "-L",
                          "-q",
                          "-q",
                          "-q",
                          "-O",
                          "1024K",
                          "-W",
                          "80",
                          "-k",
                          "0",
                          "-y",
                          "next year,next year",
                          "-w",
                          "next month",
                          "-J",
                          "loc1,node2",
                          "-p",
                          "bk,,cl",
                          "-b",
                          "pool1",
                          "-g",
                          "grp",
                          "-o",
                          "first=1",
                          "-o",
                          "streams_per_ss=2"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_STREQ(run.saveops, "streams_per_ss=2") << "the last -o stands";
    // The first -L makes the save local and the second asks for the save time to be shown; a
    // single -L leaves show_savetime at 0.
    EXPECT_EQ(flags.local, 1);
    EXPECT_EQ(flags.show_savetime, 1);
    EXPECT_EQ(flags.verbose, -1) << "-q lowers it down to -1";
    // The K suffix counts units of 1024 bytes: 1024K becomes 1024 * 1024 = 1048576, above the 512
    // KB minimum.
    EXPECT_EQ(flags.cutoff, 1024u * 1024u);
    EXPECT_EQ(flags.width, 80);
    EXPECT_EQ(run.cr_on, 1);
    EXPECT_EQ(run.cr_granularity, 2);
    EXPECT_EQ(run.cr_id, nullptr) << "-k 0 starts a new checkpoint";
    // The option stores the rounded-up time, so the expected date goes through the same rounding
    // before it is compared.
    EXPECT_EQ(flags.retention, qj_ret_time_roundup(qvr_getdate("next year")));
    EXPECT_EQ(flags.twin_retention, flags.retention);
    EXPECT_GT(flags.browse, kOptsNow);
    // The -J text splits at the comma: "loc1" becomes the forced location and "node2" the storage
    // node. Without a comma the whole text is the location.
    EXPECT_STREQ(run.forced_location, "loc1");
    EXPECT_STREQ(run.storage_node, "node2");
    // "bk,,cl" passes with its empty middle field, whereas "a,b,c" is refused for naming more than
    // one backup and one clone pool.
    EXPECT_EQ(run.dest_pool_check, 1);
    EXPECT_EQ(attr_value("volume pool"), "pool1") << "-b replaces the pools of -p";
    EXPECT_EQ(attr_value("groups"), "grp");
    // The group is kept twice, as a save set attribute and in the flags, and both copies must
    // agree.
    EXPECT_STREQ(flags.group, "grp");

    r = scan({"-k", "0077", "-c", "other", "-c", "third"});
    ASSERT_EQ(r.rc, 0) << r.err;
    // The checkpoint ID is kept as text, so its leading zeros survive.
    EXPECT_STREQ(run.cr_id, "0077");
    EXPECT_STREQ(flags.client, "third");
    EXPECT_STREQ(flags.client_name, "third");
    EXPECT_STREQ(flags.client_address, "third");
    EXPECT_STREQ(flags.local_host, "thishost") << "this host, whatever -c says";
    // Two -c options tell the previous client from the local host: the second replaces "other"
    // with "third", and "other" is recorded, not "thishost".
    EXPECT_EQ(attr_value("*ACTUAL_HOST"), "other") << "the client in effect before the last -c";
}

TEST_F(SaveOptionsTest, BinaryLogCallersVector)
{
    // The test never creates this file. The scan succeeds all the same and keeps the path, unlike
    // -F, which refuses a file that is not there.
    const std::string list = dir + "/list";
    const scan_result r = scan({"",
                                "-c",
                                "dbhost",
                                "-l",
                                "full",
                                "-b",
                                "Default",
                                "-w",
                                "next month",
                                "-y",
                                "next year",
                                "-g",
                                "grp",
                                "-N",
                                "x_LOGS",
                                "-a",
                                "DIRECT_ACCESS=No",
                                "-a",
                                "De-duplication backup=No",
                                "-J",
                                "sn1",
                                "-a",
                                "*policy action ZV retention time=86400",
                                "-L",
                                "-x",
                                "-I",
                                list});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_STREQ(ssinfo.name, "x_LOGS");
    EXPECT_EQ(attr_value("DIRECT_ACCESS"), "No");
    EXPECT_EQ(attr_value("De-duplication backup"), "No");
    // The key is everything before the '=', with its leading star and its spaces kept.
    EXPECT_EQ(attr_value("*policy action ZV retention time"), "86400");
    EXPECT_EQ(attr_value("volume pool"), "Default");
    EXPECT_EQ(flags.local, 1);
    EXPECT_EQ(flags.show_savetime, 0);
    EXPECT_EQ(*getXflg(), 1u);
    EXPECT_STREQ(run.input_file, list.c_str());
    EXPECT_STREQ(run.forced_location, "sn1");
    // The empty element is an operand: the scanner moves it behind the options.
    ASSERT_LT(sp.optind, static_cast<int>(storage.size()));
    // The reordering is visible in argv, while storage keeps the order given. With "save" there
    // are 28 elements, so the empty one, first after the program name, ends up at index 27.
    EXPECT_STREQ(argv[sp.optind], "");
    EXPECT_EQ(sp.optind + 1, static_cast<int>(storage.size()));
}

// The vector save /a -L /b -N n /c becomes save -L -N n /a /b /c. The options and their value fill
// indices 1 to 3, so optind is 4 and the operands keep their own order.
TEST_F(SaveOptionsTest, OperandsMixedWithOptionsAndRepeatedRuns)
{
    // Two scans in one process: the scanner starts afresh each time.
    for (int pass = 0; pass < 2; pass++) {
        // The second pass would fail if a scanning position left by the first were still in use.
        const scan_result r = scan({"/a", "-L", "/b", "-N", "n", "/c"});
        ASSERT_EQ(r.rc, 0) << r.err;
        ASSERT_EQ(sp.optind, 4) << "pass " << pass;
        EXPECT_STREQ(argv[4], "/a");
        EXPECT_STREQ(argv[5], "/b");
        EXPECT_STREQ(argv[6], "/c");
        EXPECT_EQ(flags.local, 1);
    }
}

// The scanner accepts each of these lines; the conflict is found by save_check_options(), which
// needs the flags and run options of a finished scan. It returns 1 to its caller, so the loop can
// go on. "-l skip" gets the -n/-E message because it sets nosave.
TEST_F(SaveOptionsTest, DirectorCombinationsEndTheRunNotTheProcess)
{
    const struct {
        std::vector<std::string> args;
        const char *message;
    } rows[] = {
        {{"-M", "3", "-I", "/tmp/list"},
         "Save's -I option cannot be used with its Parallel savestreams"},
        {{"-M", "3", "-n"}, "Save's -n/-E options cannot be used"},
        {{"-M", "#3", "-E"}, "Save's -n/-E options cannot be used"},
        {{"-M", "3", "-l", "skip"}, "Save's -n/-E options cannot be used"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.message);
        ASSERT_EQ(scan(row.args).rc, 0);
        // Starts at a value that is neither accepted nor refused, so the check fails if the call
        // never stores a result.
        int rc = -1;
        const std::string err = testutil::capture_stderr(dir + "/err", [&] {
            rc = save_check_options(&flags, &run);
        });
        EXPECT_EQ(rc, 1);
        EXPECT_NE(err.find(row.message), std::string::npos) << err;
    }
    // Parallel streams alone pass, which shows that the refusals above come from the combination.
    ASSERT_EQ(scan({"-M", "3"}).rc, 0);
    EXPECT_EQ(save_check_options(&flags, &run), 0);
}

// Needs no scan, so it stands outside the fixture and must put back the shared state it changes.
TEST(SaveRecords, ThreadBlockAndEnvironment)
{
    save_t *a = get_save_t_varp();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, get_save_t_varp()) << "one block per thread";
    EXPECT_EQ(a->flags, nullptr);
    save_t *other = nullptr;
    // Joining before the comparison makes sure the pointer has been written. Only its address is
    // compared afterwards, because the thread it belonged to has ended.
    std::thread([&] { other = get_save_t_varp(); }).join();
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, a);

    EXPECT_EQ(qvr_setenv_or_exit("KRIX_SAVE_TEST_VAR", "v1"), 0);
    EXPECT_STREQ(getenv("KRIX_SAVE_TEST_VAR"), "v1");
    // A null name or a null value is accepted with 0, and the null value leaves the variable at
    // "v1".
    EXPECT_EQ(qvr_setenv_or_exit(nullptr, "x"), 0);
    EXPECT_EQ(qvr_setenv_or_exit("KRIX_SAVE_TEST_VAR", nullptr), 0);
    EXPECT_STREQ(getenv("KRIX_SAVE_TEST_VAR"), "v1");

    // The handler keeps the first signal it sees, so an earlier value would hide SIGTERM. It is
    // called directly and no signal is raised.
    quit_signal = 0;
    Quit = 0;
    save_signal_handler(SIGTERM);
    save_signal_handler(SIGINT);
    EXPECT_EQ(quit_signal, SIGTERM) << "the first signal is kept";
    EXPECT_EQ(Quit, 1);
    // Cleared again so that later tests in this process do not find a pending request to quit.
    quit_signal = 0;
    Quit = 0;
}

}  // namespace
