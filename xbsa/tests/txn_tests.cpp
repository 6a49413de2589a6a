// How transactions end: by vote, by the session's end with an object still
// open, and what the call order allows meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xbsa/tests/xbsa_fixture.h"

namespace {

std::vector<BSA_Vote> votes;
int end_result = 0;

int ok_create(qxbsa_session_t *, ObjectDescriptor *, DataBlock *)
{
    return 0;
}
int ok_end_data(qxbsa_session_t *)
{
    return 0;
}
int record_vote(qxbsa_session_t *, BSA_Vote v)
{
    votes.push_back(v);
    return end_result;
}

class XbsaTxn : public XbsaSession {
public:
    void SetUp() override
    {
        XbsaSession::SetUp();
        votes.clear();
        end_result = 0;
        qxbsa_operations ops{};
        ops.create_object = ok_create;
        ops.end_data = ok_end_data;
        ops.end_txn = record_vote;
        qxbsa_set_operations(&ops);
    }
    // Runs the steps: B begin, C create, D end data, c commit, a abort, T terminate.
    std::vector<int> run(const std::string &steps)
    {
        std::vector<int> results;
        for (char step : steps) {
            ObjectDescriptor d = good_descriptor();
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
};

constexpr BSA_Vote C = BSAVote_COMMIT, A = BSAVote_ABORT;

TEST_F(XbsaTxn, VotesFollowWhatIsOpen)
{
    struct row {
        const char *steps;
        std::vector<int> results;
        std::vector<BSA_Vote> votes;
    } rows[] = {
        {"T", {0}, {}},
        {"BT", {0, 0}, {C}},
        {"BCT", {0, 0, 0}, {A}},
        {"BCDT", {0, 0, 0, 0}, {C}},
        {"BCDcT", {0, 0, 0, 0, 0}, {C}},
        // Commit with an object open is refused and changes nothing; abort ends it.
        {"BCcaBT", {0, 0, BSA_RC_BAD_CALL_SEQUENCE, 0, 0, 0}, {A, C}},
        {"BCaBCDcT", {0, 0, 0, 0, 0, 0, 0, 0}, {A, C}},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.steps);
        ASSERT_EQ(init({}), 0);
        votes.clear();
        EXPECT_EQ(run(c.steps), c.results);
        EXPECT_EQ(votes, c.votes);
        ASSERT_EQ(handle_, 0);
    }
}

TEST_F(XbsaTxn, FailedEndKeepsTheSession)
{
    ASSERT_EQ(init({}), 0);
    ASSERT_EQ(run("BC"), (std::vector<int>{0, 0}));
    end_result = BSA_RC_ABORT_SYSTEM_ERROR;
    EXPECT_EQ(BSATerminate(handle_), BSA_RC_ABORT_SYSTEM_ERROR);
    EXPECT_TRUE(qxbsa_session_is_live(session()));
    end_result = 0;
    EXPECT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
    EXPECT_EQ(votes, (std::vector<BSA_Vote>{A, A}));
}

}  // namespace
