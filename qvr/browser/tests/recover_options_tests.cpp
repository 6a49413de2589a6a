// The recover command's option table and usage texts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "liblocal/core/qjexit.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/recover_options.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/exclusions.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/lib/asm/recover/asm_rconflict.h"
#include "qvr/lib/asm/walk/asm_state.h"

using browser_test::posted;
using browser_test::TreeFixture;

namespace {

// Drives recover_parse_options with made-up command lines and reads the outcome from the recover
// state and the posted messages.
struct RecoverOptions : TreeFixture {
    void TearDown() override
    {
        TreeFixture::TearDown();
        // parse() does not touch retrieve_mode, so a test can set it before parsing; it has to be
        // put back here for the tests that follow.
        indexbr_get()->retrieve_mode = 0;
        recover_state_reset();
        reset_exclude();
    }

    // Runs one command line from a fresh state: options, exclusions and messages left by an
    // earlier run are dropped first, so a table of rows can call it in a loop.
    recover_parse_result parse(std::vector<std::string> args)
    {
        recover_state_reset();
        reset_exclude();
        posted().clear();
        qj_set_progname("recover");
        // The program name goes in before any pointer is taken, because inserting moves the
        // strings and would leave earlier pointers stale.
        args.insert(args.begin(), "recover");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        // As in main, the array ends with a null pointer that argc does not count, hence the size
        // minus one below.
        argv.push_back(nullptr);
        // Moving the vector hands over its buffer, so the pointers in argv stay valid. The strings
        // then outlive the call, for a state that may point into them and for tests that look
        // words up by optind.
        storage = std::move(args);
        return recover_parse_options(static_cast<int>(argv.size() - 1), argv.data());
    }

    // Looks for the text anywhere in a message, so a row may give just the telling part. Messages
    // count from the last clear, which parse() does itself.
    bool posted_has(const char *text)
    {
        for (const std::string &p : posted())
            if (p.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Words of the last parse, program name included, so an index into argv is also an index here.
    std::vector<std::string> storage;
};

std::string local_host()
{
    // The buffer is zeroed and gethostname gets one byte less, so the name is terminated even if
    // it was cut short.
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// QVR_GUI_INPUT_FD names where conflict answers come from.
TEST_F(RecoverOptions, TheGuiInputDescriptorBecomesTheConflictAnswerStream)
{
    // The stream in use before the test. It is put back ahead of each row, so a failed row can be
    // checked to have left it untouched.
    FILE *const before = *getCfp();
    int p[2];
    ASSERT_EQ(0, pipe(p));
    // A number that was open a moment ago and is now closed: a well-formed descriptor that fails
    // with EBADF.
    int closed_fd = dup(p[1]);
    close(closed_fd);
    // Copied into a string, since a later strerror call may reuse the buffer it returns.
    const std::string no_entry = strerror(ENOENT);
    // Text that is no usable descriptor number, such as -1, 7x or 99999999, gives the ENOENT
    // reason; a proper number that is not open gives EBADF. The pipe's read end comes last because
    // its row closes it.
    struct Row {
        std::string value;
        bool ok;
        std::string said;  // the reason message 18881 gives
    } const rows[] = {{"", true, ""},
                      {"-1", false, no_entry},
                      {"99999999", false, no_entry},
                      {"7x", false, no_entry},
                      {std::to_string(closed_fd), false, strerror(EBADF)},
                      {"0", true, ""},
                      {std::to_string(p[0]), true, ""}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        setenv("QVR_GUI_INPUT_FD", row.value.c_str(), 1);
        posted().clear();
        *getCfp() = before;
        EXPECT_EQ(recover_open_gui_input(), row.ok);
        if (!row.ok) {
            EXPECT_TRUE(
                posted_has(("Failed to open GUI input file descriptor: " + row.said).c_str()));
            EXPECT_EQ(*getCfp(), before);
        } else if (row.value == "0") {
            // Descriptor 0 yields the existing stdin stream, not a second stream with a buffer of
            // its own on the same descriptor.
            EXPECT_EQ(*getCfp(), stdin);
        } else if (!row.value.empty()) {
            // The answers written to the descriptor are what the stream reads.
            ASSERT_NE(*getCfp(), nullptr);
            // The stream sits on the given descriptor itself, not on a duplicate, so closing the
            // stream also closes the pipe's read end.
            EXPECT_EQ(fileno(*getCfp()), p[0]);
            ASSERT_EQ(write(p[1], "y\n", 2), 2);
            char line[8] = {};
            ASSERT_NE(fgets(line, sizeof line, *getCfp()), nullptr);
            EXPECT_STREQ(line, "y\n");
            fclose(*getCfp());  // closes p[0]
        } else {
            EXPECT_EQ(*getCfp(), before);
        }
    }
    unsetenv("QVR_GUI_INPUT_FD");
    *getCfp() = before;
    close(p[1]);
}

}  // namespace

// Asks the date command for the seconds since the epoch, as a yardstick independent of the parser
// under test. The text goes between single quotes in a shell command, so it must not contain one.
// The result is -1 when the command cannot start or prints no number.
long long date_of(const char *text)
{
    FILE *p = popen(("date -d '" + std::string(text) + "' +%s").c_str(), "r");
    long long at = -1;
    if (p) {
        if (std::fscanf(p, "%lld", &at) != 1)
            at = -1;
        pclose(p);
    }
    return at;
}

TEST_F(RecoverOptions, ChecksOfSingleOptions)
{
    // Longer than the -I option accepts; its row expects a failed parse, exit status 255 and an
    // empty list file.
    std::string long_path(13000, 'p');
    // A date alone is the end of that day.
    const long long day_end = date_of("01/03/2021 23:59:59");
    // Without a working date command the time rows would compare against -1, so the test stops
    // here.
    ASSERT_GT(day_end, 0);
    // The locale's form, in this year, its seconds the minute's last.
    const long long locale_time = date_of("Jan 5 10:30:59");
    ASSERT_GT(locale_time, 0);
    // One command line with its expected result. A null message or check means that part is not
    // looked at, not that nothing was posted.
    struct Row {
        std::vector<std::string> args;
        recover_parse_result result;
        const char *message;  // a text that must be posted, or none
        // A std::function and not a plain function pointer, because the time rows capture the
        // seconds worked out above.
        std::function<bool(const recover_state *)> check;
    } rows[] = {
        {{"-i", "o"},
         RECOVER_PARSE_OK,
         nullptr,
         [](auto *s) { return s->overwrite_letter == 'o'; }},
        {{"-iO"}, RECOVER_PARSE_OK, nullptr, [](auto *s) { return s->overwrite_letter == 'O'; }},
        {{"-i", "x"}, RECOVER_PARSE_USAGE, nullptr, [](auto *s) { return s->usage_error == 1; }},
        {{"-i", "yy"}, RECOVER_PARSE_USAGE, nullptr, nullptr},
        {{"-x", "backup"},
         RECOVER_PARSE_OK,
         nullptr,
         [](auto *s) { return s->namespace_ == 1 && s->namespace_given; }},
        {{"-x", ""}, RECOVER_PARSE_OK, nullptr, [](auto *s) { return s->namespace_ == 1; }},
        {{"-a"},
         RECOVER_PARSE_OK,
         nullptr,
         [](auto *s) { return s->namespace_ == 1 && !s->namespace_given && !s->interactive; }},
        {{"-x", "mysql"}, RECOVER_PARSE_OK, nullptr, [](auto *s) { return s->namespace_ == 60; }},
        {{"-x", "notes"},
         RECOVER_PARSE_OK,
         "ignoring unrecognized index namespace: notes",
         [](auto *s) { return s->namespace_ == 1; }},
        {{"-x", "nosuch"},
         RECOVER_PARSE_OK,
         "ignoring unrecognized index namespace: nosuch",
         [](auto *s) { return s->namespace_ == 1; }},
        {{"-R", local_host()}, RECOVER_PARSE_OK, nullptr, [](auto *s) { return !s->directed; }},
        {{"-R", "elsewhere.invalid"},
         RECOVER_PARSE_OK,
         nullptr,
         [](auto *s) {
             // Naming another host turns directed recover on; the row before it names this host
             // and leaves it off.
             return s->directed && std::string(s->recover_target) == "elsewhere.invalid";
         }},
        {{"-k", "stdin"},
         RECOVER_PARSE_OK,
         nullptr,
         [](auto *s) { return std::string(s->list_file) == "stdin" && !s->list_from_k; }},
        {{"-k", "/nonexistent/list"},
         RECOVER_PARSE_USAGE,
         "Valid options are -k mount/unmount",
         nullptr},
        {{"-k", "unmount-UI"},
         RECOVER_PARSE_OK,
         nullptr,
         [](auto *s) { return s->mount_action == 1 && s->ui_variant; }},
        {{"-h", "noequals", "-s", "srv"},
         RECOVER_PARSE_OK,
         "Ignoring 'noequals' on -h option",
         [](auto *s) { return std::string(s->server) == "srv"; }},
        {{"-h", "Server independent client direct=True"},
         RECOVER_PARSE_OK,
         nullptr,
         [](auto *s) {
             // The key itself contains spaces; the parameter is split at the equals sign, and what
             // follows is the value.
             const char *v = attrlist_getvalue(s->recover_params,
                                               "Server independent client direct");
             return v && std::string(v) == "True";
         }},
        {{"-X", "novalue", "-s", "srv"},
         RECOVER_PARSE_USAGE,
         "Expecting '-X key=value' format",
         [](auto *s) { return s->server == nullptr; }},
        {{"-I", long_path},
         RECOVER_PARSE_FAILED,
         "is too long in file 'recover'",
         [](auto *s) { return s->exit_status == 255 && !s->list_file[0]; }},
        {{"-I", "/tmp/list"},
         RECOVER_PARSE_OK,
         nullptr,
         [](auto *s) { return std::string(s->list_file) == "/tmp/list"; }},
        {{"-r", " vol"}, RECOVER_PARSE_USAGE, nullptr, nullptr},
        {{"-A", "note"}, RECOVER_PARSE_USAGE, nullptr, nullptr},
        {{"-E", "a=b"}, RECOVER_PARSE_USAGE, nullptr, nullptr},
        {{"-Q"}, RECOVER_PARSE_USAGE, nullptr, nullptr},
        {{"-S", "111/2", "-S", "333", "-z", "-u", "-n", "-n"},
         RECOVER_PARSE_OK,
         nullptr,
         [](auto *s) {
             // The first -S keeps its whole text, clone part included, in first_ssid. Repeated
             // ones are chained in the order given, so 333 is the second link. The noop count is 2
             // because -n is counted, not just noted.
             return s->saveset_mode && std::string(s->first_ssid) == "111/2" && s->ssid_list &&
                    s->ssid_list->next && std::string(s->ssid_list->next->text) == "333" &&
                    s->multistream && s->stop_on_error && s->noop_count == 2;
         }},
        {{"-q", "-v", "-v", "-D", "9"},
         RECOVER_PARSE_OK,
         nullptr,
         [](auto *s) { return s->verbose == 2 && s->debug_level == 9; }},
        {{"-d", "/tmp/dest"},
         RECOVER_PARSE_OK,
         nullptr,
         [](auto *s) { return s->relocate_given && std::string(s->relocate_dir) == "/tmp/dest"; }},
        {{"-B"}, RECOVER_PARSE_OK, "'-B' option is deprecated", nullptr},
        {{"-t", "01/03/2021"},
         RECOVER_PARSE_OK,
         nullptr,
         [day_end](auto *s) { return s->time_given && s->browse_time == day_end; }},
        // The last -t is the browse time, earlier or not.
        {{"-t", "01/03/2022", "-t", "01/03/2021"},
         RECOVER_PARSE_OK,
         nullptr,
         [day_end](auto *s) { return s->browse_time == day_end; }},
        {{"-t", "l Jan 5 10:30"},
         RECOVER_PARSE_OK,
         nullptr,
         [locale_time](auto *s) { return s->time_given && s->browse_time == locale_time; }},
        // A time that cannot be read stops the command line.
        {{"-t", "garbage", "-s", "srv"},
         RECOVER_PARSE_USAGE,
         "garbage: bad time value for -t; give a date such as 01/03/2027",
         [](auto *s) { return s->usage_error && !s->time_given && s->server == nullptr; }},
        {{"-t", "2027-01-03"}, RECOVER_PARSE_USAGE, "2027-01-03: bad time value for -t", nullptr},
        {{"-e", "excl", "-p", "secret"},
         RECOVER_PARSE_OK,
         nullptr,
         [](auto *s) {
             // Exclusions are kept outside the recover state, so they are read through their own
             // functions.
             return exclude_enabled() && exclude_file_count() == 1 && s->passphrase_list;
         }},
    };
    for (const Row &row : rows) {
        std::string shown;
        // Cut to 20 characters, so that the 13000-character path does not flood a failure message.
        for (const std::string &a : row.args)
            shown += a.substr(0, 20) + " ";
        // This has to come first: it clears the old messages and fills the state that the two
        // checks below read.
        EXPECT_EQ(parse(row.args), row.result) << shown;
        if (row.message) {
            EXPECT_TRUE(posted_has(row.message)) << shown;
        }
        if (row.check) {
            EXPECT_TRUE(row.check(recover_state_get())) << shown;
        }
    }
}

TEST_F(RecoverOptions, RetrieveModeRefusesBrowseOptionsAndTakesAnnotations)
{
    // Set before parsing, because the mode decides which options are accepted. The options in this
    // list are refused here, though several of them parse in the table above.
    indexbr_get()->retrieve_mode = 1;
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"-c", "cl"},
                                               {"-I", "/tmp/l"},
                                               {"-e", "x"},
                                               {"-t", "now"},
                                               {"-x", "backup"},
                                               {"-R", "elsewhere.invalid"}})
        EXPECT_EQ(parse(args), RECOVER_PARSE_USAGE) << args[0];
    // The reverse case: -A is a usage error in recover mode and is accepted here. It turns on
    // save-set mode as well as annotation mode, and the first annotation given heads the list.
    EXPECT_EQ(parse({"-A", "weekly", "-A", "monthly"}), RECOVER_PARSE_OK);
    recover_state *rs = recover_state_get();
    EXPECT_TRUE(rs->saveset_mode && rs->annotation_mode);
    ASSERT_NE(rs->annotation_list, nullptr);
    EXPECT_STREQ(rs->annotation_list->text, "weekly");
}

TEST_F(RecoverOptions, ParsingStopsAtTheFirstOperandAndRunsAgainInOneProcess)
{
    // The path ends the options, so the -s after it is left as an operand and the server stays
    // null.
    EXPECT_EQ(parse({"-a", "/some/path", "-s", "srv"}), RECOVER_PARSE_OK);
    EXPECT_EQ(recover_state_get()->server, nullptr);
    // The words are recover, -a, /some/path, so optind is 2 and points at the path.
    EXPECT_STREQ(storage[static_cast<size_t>(optind)].c_str(), "/some/path");
    // Option scanning has to start over. Going on from index 2, where the first run stopped, would
    // begin at the word two and miss -s.
    EXPECT_EQ(parse({"-s", "two", "-c", "cl", "p"}), RECOVER_PARSE_OK);
    EXPECT_STREQ(recover_state_get()->server, "two");
    EXPECT_STREQ(recover_state_get()->client, "cl");
    // After recover, -s, two, -c and cl, the operand p is at index 5.
    EXPECT_EQ(optind, 5);
}

TEST_F(RecoverOptions, BrowseTimeAgreesWithDateAndOnlyMovesForward)
{
    // The date command gives the expected seconds for the same text, including its two-digit year.
    FILE *p = popen("date -d '03/04/21 10:20:30' +%s", "r");
    ASSERT_NE(p, nullptr);
    long long expected = 0;
    ASSERT_EQ(fscanf(p, "%lld", &expected), 1);
    pclose(p);
    EXPECT_EQ(parse({"-t", "03/04/21 10:20:30"}), RECOVER_PARSE_OK);
    recover_state *rs = recover_state_get();
    EXPECT_EQ(rs->browse_time, expected);
    EXPECT_TRUE(rs->time_given);
    // Called directly, an earlier time is turned down and the stored one stays, although a later
    // -t on the command line may go back in time.
    EXPECT_EQ(set_browse_time("03/01/21 10:00:00"), 0);
    EXPECT_EQ(rs->browse_time, expected);
    // Unreadable text returns 0 too, so the return value does not tell the two refusals apart; the
    // posted message does.
    EXPECT_EQ(set_browse_time("not a date at all"), 0);
    EXPECT_TRUE(posted_has("ignoring bad time value of `not a date at all"));
}

TEST_F(RecoverOptions, UsageTextsByteForByte)
{
    recover_usage("recover");
    // The recover usage is posted in five pieces, of which the first and the last are compared in
    // full.
    ASSERT_EQ(posted().size(), 5u);
    EXPECT_EQ(posted()[0],
              "Usage: recover [-fnquz] [-i {nNyYrR}] [-d destination] [-c client]\n\t\t[-x "
              "index-namespace] [-t <date | \"l locale_date\">]\n\t\t[-s server] [-p "
              "pass-phrase]\n\t\t[-e exclude-file]... [dir]\n\tor\n");
    EXPECT_EQ(posted()[4],
              "       recover [-fz] -i {NYR} -R recover-target [-I input file]\n\t\t[-c client] "
              "[-d destination] [-x index-namespace]\n\t\t[-t <date | \"l locale_date\">] [-s "
              "server] [-p pass-phrase]\n\t\t[-e exclude-file]... -a path ...\n");
    // Messages pile up across calls, so they are cleared before the retrieve usage, which is a
    // single piece, is counted.
    posted().clear();
    indexbr_get()->retrieve_mode = 1;
    recover_usage("retrieve");
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0],
              "Usage: retrieve [-fnquz] [-i {nNyYrR}] [-d destination] [-s server]\n\t\t[-p "
              "pass-phrase]... [-S ssid[/clone id]]...\n\t\t[-A annotation]... [path ...]\n");
}

TEST_F(RecoverOptions, ServerIndependentParameters)
{
    // Option letter and value are one word here, which getopt accepts. That keeps a row down to
    // one word for each parameter.
    const std::string on = "-hServer independent client direct=True";
    const std::string dev = "-hServer independent device path=/dev/x";
    // The rows build up one parameter at a time. Server independent alone gives 103678 and a
    // device path cures it, setting both DFA attributes to True. Turning DFA-ZV off with hosts but
    // no login passes without setting DFA only; a username without a password gives 103689, and
    // adding the password passes and sets it.
    struct {
        std::vector<std::string> args;
        int error;  // message number of the error, 0: none
        // Null means the attribute must be absent. EXPECT_STREQ takes two nulls as equal and a
        // null as different from a string, so missing values need no branch.
        const char *dfa_only;
        const char *disable;
        bool independent;
    } rows[] = {
        {{}, 0, nullptr, nullptr, false},
        {{"-hServer independent client direct=false"}, 0, nullptr, nullptr, false},
        {{on}, 103678, nullptr, nullptr, true},
        {{on, dev}, 0, "True", "True", true},
        {{on, dev, "-hDisable DFA-ZV=maybe"}, 103679, nullptr, "maybe", true},
        {{on, dev, "-hDisable DFA-ZV=false"}, 103680, nullptr, "false", true},
        {{on, dev, "-hDisable DFA-ZV=False", "-hhosts=h1"}, 0, nullptr, "False", true},
        {{on, dev, "-hDisable DFA-ZV=False", "-hhosts=h1", "-husername=u"},
         103689,
         nullptr,
         "False",
         true},
        {{on, dev, "-hDisable DFA-ZV=False", "-hhosts=h1", "-husername=u", "-hpassword=p"},
         0,
         "True",
         "False",
         true},
    };
    for (const auto &row : rows) {
        ASSERT_EQ(parse(row.args), RECOVER_PARSE_OK);
        // The check also writes its decisions into the recover parameters, so the attributes are
        // read after it and not straight after parsing.
        errinfo *e = check_server_independent_recover();
        recover_state *rs = recover_state_get();
        // No error object counts as message number 0, which lets passing and failing rows share
        // one comparison.
        EXPECT_EQ(e ? e->structext.id : 0, row.error) << row.args.size();
        const char *dfa = attrlist_getvalue(rs->recover_params, "DFA only");
        const char *disable = attrlist_getvalue(rs->recover_params, "Disable DFA-ZV");
        EXPECT_STREQ(dfa, row.dfa_only) << row.args.size();
        EXPECT_STREQ(disable, row.disable) << row.args.size();
        EXPECT_EQ(rs->server_independent != 0, row.independent);
    }
    set_Access_isSI(0);
}

namespace {

// Runs recover_line_buffer_output with standard output on fd and reports how glibc
// then buffers standard output and standard error; the caller's streams come back.
struct Buffering {
    // Line-buffering flags and buffer sizes as glibc reports them; reading them does not change
    // the streams.
    bool out_line, err_line;
    size_t out_size, err_size;
};
// Swaps descriptor 1 underneath stdout, starts both streams from known settings, runs the call and
// notes what changed. The process has just one stdout, so everything is undone before returning.
Buffering buffering_with_stdout_on(int fd)
{
    // Text still waiting in the buffers belongs to the old output and would otherwise come out on
    // fd.
    fflush(stdout);
    fflush(stderr);
    const int saved_out = dup(STDOUT_FILENO), saved_err = dup(STDERR_FILENO);
    dup2(fd, STDOUT_FILENO);
    // The starting point differs from the expected outcome on purpose: full buffering with 4096
    // bytes for stdout and none for stderr. A later 8192 with line buffering must then come from
    // the call, and an untouched stream is just as visible.
    setvbuf(stdout, nullptr, _IOFBF, 4096);
    setvbuf(stderr, nullptr, _IONBF, 0);
    recover_line_buffer_output();
    // Read before anything is put back, since the setvbuf calls at the end would overwrite the
    // result.
    const Buffering b{__flbf(stdout) != 0, __flbf(stderr) != 0, __fbufsize(stdout),
                      __fbufsize(stderr)};
    // Anything written during the call must leave while descriptor 1 still refers to fd.
    fflush(stdout);
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    close(saved_out);
    close(saved_err);
    // Buffering belongs to the stream and not to the descriptor, so restoring the descriptors with
    // dup2 does not undo it.
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    setvbuf(stderr, nullptr, _IONBF, 0);
    return b;
}

TEST(RecoverOutput, OutputThatIsNotATerminalIsLineBufferedAndATerminalIsLeftAlone)
{
    int p[2];
    ASSERT_EQ(0, pipe(p));
    // The read end stays open during the call, because writing to a pipe without a reader raises
    // SIGPIPE.
    const Buffering piped = buffering_with_stdout_on(p[1]);
    EXPECT_TRUE(piped.out_line);
    // Standard error is not moved onto the pipe, yet it is expected to change together with
    // standard output.
    EXPECT_TRUE(piped.err_line);
    EXPECT_EQ(piped.out_size, 8192u);
    EXPECT_EQ(piped.err_size, 8192u);
    close(p[0]);
    close(p[1]);

    // A pseudo-terminal gives a real terminal even when the test runs without one. O_NOCTTY keeps
    // it from becoming the controlling terminal of the process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, grantpt(master));
    // The other side cannot be opened until it has been granted and unlocked, so these calls come
    // before the open.
    ASSERT_EQ(0, unlockpt(master));
    const int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty, 0);
    const Buffering terminal = buffering_with_stdout_on(tty);
    // Both streams keep the settings they started with: stdout fully buffered and stderr
    // unbuffered, so neither is line buffered.
    EXPECT_FALSE(terminal.out_line);
    EXPECT_FALSE(terminal.err_line);
    close(tty);
    close(master);
}

}  // namespace
