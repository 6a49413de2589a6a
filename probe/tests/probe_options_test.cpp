// krixprobe's command line and -o configuration, judged before any server
// is asked: each refused line exits 255 with its message (and the usage for
// the command line's own faults).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "probe/daprobe.h"
#include "testutil/agent_command_line.h"
#include "testutil/child_proc.h"
#include "testutil/testfiles.h"

namespace {

struct Said {
    int status;
    std::string text;
};

// Runs the program in a directory of its own. Both output streams go to a file there, so the exit
// status echoed by the shell is all that command_output returns. The arguments are pasted into the
// shell line unquoted, which lets a case write 'bad host' to pass one operand with a space. The
// file must be read before the directory is removed.
Said run(const std::string &args)
{
    const std::string dir = testutil::make_temp_dir("probeopts");
    const std::string out = testproc::command_output("cd '" + dir + "' && env KRIX_SYSROOT=" + dir +
                                                     " " KRIXPROBE " " + args +
                                                     " >out 2>&1; echo $?");
    Said s{std::atoi(out.c_str()), testutil::read_file(dir + "/out")};
    testutil::remove_tree(dir);
    return s;
}

TEST(ProbeOptions, RefusedLines)
{
    // The text in said need only occur somewhere in the output; usage tells whether the usage must
    // appear or must be absent.
    struct Case {
        const char *args;
        const char *said;
        bool usage;
    };
    // The same fault can differ in its usage: QVR_SERVER set twice by -s prints it, set again
    // through -o does not. Missing or malformed server, client and group values, an unknown option
    // and a missing operand print it too. A save set that is missing, has no known prefix or does
    // not fit the type given with -T is refused without it.
    const Case cases[] = {
        {"-s a -s b -c c -g g DB2:/X", "'QVR_SERVER' has already been set", true},
        {"-s localhost -c localhost -g G -o QVR_SERVER=x DB2:/X",
         "'QVR_SERVER' has already been set", false},
        {"-s localhost -c localhost DB2:/X",
         "80350:krixprobe:The configuration does not have valid parameter QVR_GROUP.", true},
        {"-c localhost -g G DB2:/X", "valid parameter QVR_SERVER.", true},
        {"-s 'bad host' -c localhost -g G DB2:/X",
         "80351:krixprobe:The server is invalid: bad host", true},
        {"-s localhost -c 'x y' -g G DB2:/X", "80352:krixprobe:The client is invalid: x y", true},
        {"-s localhost -c localhost -g G -t", "80348:krixprobe:Option -t requires an operand",
         true},
        {"-x", "80349:krixprobe:Unknown option: -x", true},
        {"-s localhost -c localhost -g G -o NOT_A_PROBE_NAME=1 DB2:/X", "NOT_A_PROBE_NAME", false},
        {"-s localhost -c localhost -g G MYSQL:/db", "80346:", false},
        {"-s localhost -c localhost -g G IQ:/db", "80346:", false},
        {"-s localhost -c localhost -g G -T Sybase MYSQL:/db", "73721:", false},
        {"-s localhost -c localhost -g G plain", "73722:", false},
        {"-s localhost -c localhost -g G", "73722:", false},
        {"-s localhost -c localhost -g G -T Lotus DB2:/X", "73721:", false},
    };
    for (const Case &c : cases) {
        const Said s = run(c.args);
        EXPECT_EQ(s.status, 255) << c.args << "\n" << s.text;
        EXPECT_NE(s.text.find(c.said), std::string::npos) << c.args << "\n" << s.text;
        // Compared in both directions, so a usage printed for a fault that should not show it
        // fails the case as well.
        EXPECT_EQ(s.text.find("usage: krixprobe") != std::string::npos, c.usage) << c.args << "\n"
                                                                                 << s.text;
        // Every run, refused ones too, is framed by the session messages.
        EXPECT_NE(s.text.find("Krix probe session ends ("), std::string::npos) << c.args;
    }
}

// The long options are judged before anything starts: --help is the usage on
// standard output and success, any other is refused with the usage on
// standard error.
TEST(ProbeOptions, LongOptionsBeforeAnythingStarts)
{
    // Taken from the program's own macro, so a change of the usage text needs no change here.
    const std::string usage = KRIXPROBE_USAGE;
    // Each row holds the arguments, the exit status, the standard output and the standard error.
    // The long options are also placed after -s or -g, with other required values still missing:
    // --help succeeds all the same, and --bogus is reported in place of the missing server. These
    // lines go to standard error without the message number that the refusal of -x carries.
    testutil::expect_command_lines(KRIXPROBE, {
                                                  {"--help", 0, usage, ""},
                                                  {"-s localhost --help", 0, usage, ""},
                                                  {"--bogus", 255, "",
                                                   "krixprobe: unknown option --bogus\n" + usage},
                                                  {"-g G --bogus DB2:/X", 255, "",
                                                   "krixprobe: unknown option --bogus\n" + usage},
                                              });
}

}  // namespace
