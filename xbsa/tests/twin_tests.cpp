// The twin's own life on the owner's thread: started once per save set, a
// thread that cannot start leaves no state behind, and the end joins the
// thread before its arguments and the shared state go.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <string>

#include "messages/attrlist.h"
#include "qvr/lib/direct/dftwin_share.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "testutil/testfiles.h"
#include "xbsa/qxbsa_records.h"
#include "xbsa/qxbsa_twin.h"
#include "xbsa/tests/xbsa_fixture.h"

namespace {

constexpr const char *kCannotStart = "Unable to start the twinning thread";
// What a twin never let go says as it ends.
constexpr const char *kNeverReleased = "the owner ended before the twin was released";

class XbsaTwin : public XbsaSession {
public:
    void SetUp() override
    {
        XbsaSession::SetUp();
        ASSERT_EQ(init({"QVR_DATA_VOLUME_POOL_ADDITIONAL=Clone"}), 0) << last_error();
        ss_ = static_cast<qxbsa_saveset_t *>(calloc(1, sizeof *ss_));
    }
    void TearDown() override
    {
        if (ss_) {
            qxbsa_twin_finish(ss_);
            attrlist_free(ss_->attrs);
            free(ss_);
        }
        XbsaSession::TearDown();
    }
    qxbsa_saveset_t *ss_ = nullptr;
};

// Every thread the process makes from here on asks for more stack than the
// address space holds, until the guard goes.
struct NoThreadFits {
    NoThreadFits()
    {
        pthread_getattr_default_np(&saved);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        ok = pthread_attr_setstacksize(&huge, size_t{1} << 50) == 0 &&
             pthread_setattr_default_np(&huge) == 0;
        pthread_attr_destroy(&huge);
    }
    ~NoThreadFits()
    {
        pthread_setattr_default_np(&saved);
        pthread_attr_destroy(&saved);
    }
    pthread_attr_t saved;
    bool ok = false;
};

TEST_F(XbsaTwin, ASaveSetKeepsItsOneTwinAndItsEndJoinsAndDropsIt)
{
    qxbsa_twin_start(session(), ss_);
    qxbsa_twin *first = ss_->twin;
    ASSERT_NE(first, nullptr);
    void *shared = get_qvr_t_varp()->twin_info;
    ASSERT_NE(shared, nullptr);
    // A second start for the same save set changes nothing.
    qxbsa_twin_start(session(), ss_);
    EXPECT_EQ(ss_->twin, first);
    EXPECT_EQ(get_qvr_t_varp()->twin_info, shared);

    const std::string said = testutil::capture_stderr(dir_ + "/err",
                                                      [&] { qxbsa_twin_finish(ss_); });
    EXPECT_EQ(ss_->twin, nullptr);
    // The thread ended before the end returned, and the thread's stream is
    // no longer fed to a twin.
    EXPECT_NE(said.find(kNeverReleased), std::string::npos) << said;
    EXPECT_EQ(is_twinning(), 0);
    EXPECT_EQ(get_qvr_t_varp()->twin_info, nullptr);
}

// A save set that did not open lets its twin go without an id: the twin
// ends at once, without a session of its own.
TEST_F(XbsaTwin, ATwinLetGoWithoutASaveSetEndsWithoutASession)
{
    qxbsa_twin_start(session(), ss_);
    ASSERT_NE(ss_->twin, nullptr);
    const std::string said = testutil::capture_stderr(dir_ + "/err", [&] {
        qxbsa_twin_release(ss_, false);
        qxbsa_twin_finish(ss_);
    });
    EXPECT_NE(said.find(kNeverReleased), std::string::npos) << said;
    EXPECT_EQ(ss_->twin, nullptr);
    EXPECT_EQ(is_twinning(), 0);
}

// Without a pool, or with an empty one, no twin starts.
TEST_F(XbsaSession, NoTwinWithoutAnAdditionalPool)
{
    for (const char *setting : {"QVR_DATA_VOLUME_POOL=Data", "QVR_DATA_VOLUME_POOL_ADDITIONAL="}) {
        SCOPED_TRACE(setting);
        ASSERT_EQ(init({setting}), 0) << last_error();
        auto *ss = static_cast<qxbsa_saveset_t *>(calloc(1, sizeof(qxbsa_saveset_t)));
        attrlist_set(&ss->attrs, "additional volume pools", "");
        qxbsa_twin_start(session(), ss);
        EXPECT_EQ(ss->twin, nullptr);
        EXPECT_EQ(is_twinning(), 0);
        qxbsa_twin_finish(ss);
        attrlist_free(ss->attrs);
        free(ss);
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
}

TEST_F(XbsaTwin, AThreadThatCannotStartIsSaidAndLeavesNothing)
{
    std::string said;
    {
        NoThreadFits guard;
        ASSERT_TRUE(guard.ok);
        said = testutil::capture_stderr(dir_ + "/err", [&] { qxbsa_twin_start(session(), ss_); });
    }
    EXPECT_NE(said.find(kCannotStart), std::string::npos) << said;
    EXPECT_EQ(ss_->twin, nullptr);
    EXPECT_EQ(is_twinning(), 0);
    // The next save set of the session gets its twin.
    qxbsa_twin_start(session(), ss_);
    EXPECT_NE(ss_->twin, nullptr);
}

}  // namespace
