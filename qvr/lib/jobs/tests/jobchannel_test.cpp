// Opening and inheriting job channels without a daemon: the refusals that
// come before any connection, the inherited descriptor text, and a channel
// whose peer goes away.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "messages/errtype.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "rpc/lib/ssn/ssn_registry.h"

namespace {

std::string text_of(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

std::string open_error(const char *server, int direct)
{
    // The pointer starts as a non-null junk value, so the null check below proves that a refusal
    // itself writes the output.
    ssnchnl *ch = reinterpret_cast<ssnchnl *>(1);
    ssnchnl_start_reply *r = create_jobs_channel(server, direct, &ch);
    if (!r)
        return "no reply";
    // The text is copied out here because the two frees below take the reply and its error with
    // them.
    std::string out = r->status == SSNCHNL_START_ERROR ? text_of(&r->u.err) : "status 0";
    EXPECT_EQ(ch, nullptr);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply), r);
    std::free(r);
    return out;
}

TEST(JobChannel, RefusedBeforeAnyConnection)
{
    EXPECT_EQ(open_error(nullptr, 1), "Server is NULL; Provide valid input");
    EXPECT_EQ(open_error("localhost", 0), "Proxy through qvrexecd unsupported.");
    errinfo *e = job_get_channel("localhost", nullptr, nullptr);
    EXPECT_EQ(text_of(e), "Invalid ssn parameter to job_get_channel");
    err_free(e);
}

TEST(JobChannel, BadInheritedDescriptorTextFails)
{
    const std::string einval = std::strerror(EINVAL);
    // The texts are a non-number, a negative descriptor, two fields and four fields; the accepted
    // form, used further down, has three fields with a real descriptor first.
    for (const char *text : {"abc", "-1:-1:-1", "5:6", "4:-1:-1:9"}) {
        SCOPED_TRACE(text);
        setenv("QVR_STD_MSG_FD", text, 1);
        ssnchnl *ch = nullptr;
        int owned = -1;
        errinfo *e = job_get_channel("localhost", &ch, &owned);
        EXPECT_EQ(text_of(e), "Failed to create QVR session channel: " + einval);
        EXPECT_EQ(ch, nullptr);
        // Ownership started at -1, so the failed call did write it, and as 1, where a channel that
        // was really inherited gives 0.
        EXPECT_EQ(owned, 1);
        err_free(e);
        e = jobs_connect("server1", &ch);
        EXPECT_EQ(text_of(e), "Cannot connect to jobs daemon on server 'server1': Failed to "
                              "create QVR session channel: " +
                                  einval);
        err_free(e);
    }
    unsetenv("QVR_STD_MSG_FD");
}

TEST(JobChannel, ParentJobIdFromTheEnvironment)
{
    struct Case {
        const char *text;
        uint32_t id;
    } cases[] = {
        {"4711", 4711}, {"4294967295", 4294967295u}, {"4294967296", 0}, {"-3", 0}, {"x", 0}};
    // 4294967295 is the largest value 32 bits hold and is kept; one more no longer fits and gives
    // 0, the same answer as a negative number, a non-number or an unset variable.
    for (const Case &c : cases) {
        setenv("QVR_JOB_PARENT_JOBID", c.text, 1);
        EXPECT_EQ(get_parent_jobid_env(), c.id) << c.text;
    }
    unsetenv("QVR_JOB_PARENT_JOBID");
    EXPECT_EQ(get_parent_jobid_env(), 0u);
}

// The thread keeps its job channel after the daemon's end breaks: the
// registry's poll reports the close, and the channel stays whole and closed
// until close_jobs_chnl.
TEST(JobChannel, AnInheritedChannelOutlivesItsPeersCloseUntilClosedHere)
{
    int fd[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fd));
    // With fd[0] equal to 5 the text is "5:-1:-1". From here on that end belongs to the channel,
    // and the test closes only fd[1] by itself.
    setenv("QVR_STD_MSG_FD", (std::to_string(fd[0]) + ":-1:-1").c_str(), 1);
    ssnchnl *ch = nullptr;
    int owned = -1;
    errinfo *e = job_get_channel("localhost", &ch, &owned);
    unsetenv("QVR_STD_MSG_FD");
    ASSERT_EQ(e, nullptr) << text_of(e);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(owned, 0);
    close(fd[1]);
    EXPECT_EQ(1, ssn_poll(10000));  // the close is already there: a guard
    // The registry has dropped the channel by now, yet the pointer must stay valid: the next two
    // steps still call through its ops table, and sending must return an error.
    EXPECT_EQ(nullptr, ssn_find(ch));
    EXPECT_EQ(ch->ops->pending(ch), 0);
    e = ch->ops->sendmsg(ch, JOBS_MSG_CHANNEL_READY, SSNCHNL_NOREPLY, nullptr, nullptr);
    EXPECT_NE(e, nullptr);
    err_free(e);
    // This is the one place where the channel and its end of the socket pair are released.
    close_jobs_chnl(ch);
}

}  // namespace
