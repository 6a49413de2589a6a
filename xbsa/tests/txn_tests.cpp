// How transactions end: by vote, by the session's end with an object still
// open, and what the call order allows meanwhile; the stand-in server sees
// each save set end committed or dropped.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testutil/private_run.h"
#include "xbsa/tests/xbsa_road.h"

namespace {

class XbsaServedTxn : public XbsaRoad {
public:
    // Runs the steps: B begin, C create, D end data, c commit, a abort, T terminate.
    std::vector<int> run(const std::string &steps)
    {
        std::vector<int> results;
        for (char step : steps) {
            ObjectDescriptor d = road_descriptor();
            switch (step) {
            case 'B':
                results.push_back(BSABeginTxn(handle_));
                break;
            case 'C':
                results.push_back(BSACreateObject(handle_, &d, nullptr));
                break;
            case 'D':
                results.push_back(BSAEndData(handle_));
                break;
            case 'c':
                results.push_back(BSAEndTxn(handle_, BSAVote_COMMIT));
                break;
            case 'a':
                results.push_back(BSAEndTxn(handle_, BSAVote_ABORT));
                break;
            case 'T': {
                int r = BSATerminate(handle_);
                if (r == 0)
                    handle_ = 0;
                results.push_back(r);
                break;
            }
            }
        }
        return results;
    }
    // The media daemon's log lines from line `from` on.
    std::vector<std::string> log_lines(size_t from = 0)
    {
        std::vector<std::string> out;
        std::istringstream log(server_.read_file("mmd.log"));
        for (std::string line; std::getline(log, line);)
            out.push_back(line);
        out.erase(out.begin(), out.begin() + static_cast<long>(std::min(from, out.size())));
        return out;
    }
    // How each save set started since line `from` ended: 'C' when its end
    // reached the media daemon (a commit), 'A' when the session dropped it.
    std::vector<char> ends(size_t from)
    {
        std::vector<char> out;
        for (const std::string &line : log_lines(from)) {
            if (line.rfind("ss ", 0) == 0)
                out.push_back('A');
            else if (line.rfind("send ", 0) == 0 && !out.empty())
                out.back() = 'C';
        }
        return out;
    }
};

// A transaction that created no object starts no save set: the server sees
// no end of it either way.
TEST_F(XbsaServedTxn, DISABLED_VotesFollowWhatIsOpen)
{
    struct row {
        const char *steps;
        std::vector<int> results;
        std::vector<char> ends;
    } rows[] = {
        {"T", {0}, {}},
        {"BT", {0, 0}, {}},
        {"BCT", {0, 0, 0}, {'A'}},
        {"BCDT", {0, 0, 0, 0}, {'C'}},
        {"BCDcT", {0, 0, 0, 0, 0}, {'C'}},
        // Commit with an object open is refused and changes nothing; abort ends it.
        {"BCcaBT", {0, 0, BSA_RC_BAD_CALL_SEQUENCE, 0, 0, 0}, {'A'}},
        {"BCaBCDcT", {0, 0, 0, 0, 0, 0, 0, 0}, {'A', 'C'}},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.steps);
        ASSERT_EQ(open(false), 0) << last_error();
        const size_t from = log_lines().size();
        EXPECT_EQ(run(c.steps), c.results) << messages();
        EXPECT_EQ(ends(from), c.ends) << server_.read_file("mmd.log");
        ASSERT_EQ(handle_, 0);
    }
}

// The server refuses the save set's end: the session stays for another
// try, which ends it.
TEST_F(XbsaServedTxn, DISABLED_FailedEndKeepsTheSession)
{
    ASSERT_EQ(open(false), 0) << last_error();
    ASSERT_EQ(run("BCD"), (std::vector<int>{0, 0, 0})) << messages();
    const size_t from = log_lines().size();
    const std::string conf = server_.read_file("mmd.conf");
    ASSERT_TRUE(server_.write_file("mmd.conf", conf + "status1 41 3005\n"));
    EXPECT_EQ(BSATerminate(handle_), BSA_RC_ABORT_SYSTEM_ERROR) << messages();
    EXPECT_TRUE(qxbsa_session_is_live(session()));
    ASSERT_TRUE(server_.write_file("mmd.conf", conf));
    EXPECT_EQ(BSATerminate(handle_), 0) << messages();
    handle_ = 0;
    int send_lines = 0;
    for (const std::string &line : log_lines(from))
        send_lines += line.rfind("send ", 0) == 0;
    EXPECT_EQ(send_lines, 1) << "one end, refused; the second ending does not save it again";
}

TEST(XbsaServedTxnPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("XbsaServedTxn.DISABLED_*");
}

}  // namespace
