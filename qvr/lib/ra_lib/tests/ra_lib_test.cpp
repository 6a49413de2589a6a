// The remote-agent frame served as the console does: a test agent on a
// socketpair channel (QVR_STD_MSG_FD), requests in, envelopes out, the
// cipher, errors, unknown types, undecodable bodies, partial replies with
// their answers, disconnect; the options and the end sequence.
#include <cstring>

#include "testutil/ra_console.h"

namespace {

TEST(RaLib, ServesRequestsUntilDisconnect)
{
    Console console;
    gt_obj_t *req = request("echo");
    gt_obj_setstring(req, "value", "hello");
    const std::string cipher = openssl_encipher("s3cret");
    gt_obj_setopaque(req, "password", cipher.data(), static_cast<uint32_t>(cipher.size()));
    gt_attrlist_t names = nullptr;
    gt_attrlist_addstring(&names, "password", "");
    gt_attrlist_addlist(&req->meta, "server_encr", names);
    gt_attrlist_free(names);
    ASSERT_TRUE(console.send(req));
    ra_msg_t msg = console.receive();
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    gt_obj_t *echo = gt_objlist_first(msg.u.list);
    ASSERT_NE(echo, nullptr);
    EXPECT_STREQ(gt_obj_getstring(echo, "value"), "hello");
    EXPECT_STREQ(gt_obj_getstring(echo, "password"), "s3cret");
    xdr_ra_msg_t(&__xdr, &msg);

    // Children of the agent find the key variables empty.
    ASSERT_TRUE(console.send(request("env")));
    msg = console.receive();
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    EXPECT_STREQ(gt_obj_getstring(gt_objlist_first(msg.u.list), "key"), "empty");
    xdr_ra_msg_t(&__xdr, &msg);

    // A handler's error goes as kind 0, translated.
    ASSERT_TRUE(console.send(request("fail")));
    msg = console.receive();
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    EXPECT_EQ(gt_error_severity(msg.u.error), 4);
    EXPECT_STREQ(gt_error_text(msg.u.error), "Cannot open db.cfg");
    xdr_ra_msg_t(&__xdr, &msg);

    // A type nobody knows: the internal error of severity 8, reason 23.
    ASSERT_TRUE(console.send(request("no such message")));
    msg = console.receive();
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    EXPECT_EQ(gt_error_severity(msg.u.error), 8);
    EXPECT_EQ(gt_error_reason(msg.u.error), 23);
    xdr_ra_msg_t(&__xdr, &msg);

    // No message type: the fatal error of reason 24.
    ASSERT_TRUE(console.send(request(nullptr)));
    msg = console.receive();
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    EXPECT_EQ(gt_error_severity(msg.u.error), 16);
    EXPECT_EQ(gt_error_reason(msg.u.error), 24);
    xdr_ra_msg_t(&__xdr, &msg);

    // A body that does not decode (a value of type 12): kind 1 without a
    // list, and the agent keeps serving.
    ASSERT_TRUE(console.send_raw(bad_type_body()));
    msg = console.receive();
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    EXPECT_EQ(msg.u.list, nullptr);

    EXPECT_EQ(console.disconnect(), 0);
    EXPECT_EQ(access(console.agent.shutdown_file.c_str(), F_OK), 0);
}

TEST(RaLib, PartialRepliesAndTheirAnswers)
{
    Console console;
    gt_obj_t *req = request("list");
    gt_obj_setint(req, "count", 2500);
    gt_obj_setstring(req, "message async", "Yes");
    ASSERT_TRUE(console.send(req));
    std::vector<int> sizes;
    for (;;) {
        ra_msg_t msg = console.receive();
        ASSERT_NE(msg.kind, -1);
        if (msg.kind == RA_MSG_PARTIAL) {
            sizes.push_back(gt_objlist_count(msg.u.list));
            xdr_ra_msg_t(&__xdr, &msg);
            ASSERT_TRUE(console.answer(false));
            continue;
        }
        ASSERT_EQ(msg.kind, RA_MSG_REPLY);
        sizes.push_back(-gt_objlist_count(msg.u.list));
        xdr_ra_msg_t(&__xdr, &msg);
        break;
    }
    EXPECT_EQ(sizes, (std::vector<int>{1000, 1000, -500}));

    // True after the first part: no further part, the final reply holds
    // what was collected when the handler saw it.
    req = request("list");
    gt_obj_setint(req, "count", 5000);
    gt_obj_setstring(req, "message async", "Yes");
    ASSERT_TRUE(console.send(req));
    ra_msg_t msg = console.receive();
    ASSERT_EQ(msg.kind, RA_MSG_PARTIAL);
    EXPECT_EQ(gt_objlist_count(msg.u.list), 1000);
    xdr_ra_msg_t(&__xdr, &msg);
    ASSERT_TRUE(console.answer(true));
    int parts_after = 0;
    for (;;) {
        msg = console.receive();
        ASSERT_NE(msg.kind, -1);
        if (msg.kind == RA_MSG_PARTIAL) {
            ++parts_after;
            xdr_ra_msg_t(&__xdr, &msg);
            ASSERT_TRUE(console.answer(true));
            continue;
        }
        EXPECT_EQ(msg.kind, RA_MSG_REPLY);
        EXPECT_LT(gt_objlist_count(msg.u.list), 4000);
        xdr_ra_msg_t(&__xdr, &msg);
        break;
    }
    EXPECT_LE(parts_after, 1);  // one part may have been on its way

    // Lower-case "yes" is not asynchronous: everything in the final reply.
    req = request("list");
    gt_obj_setint(req, "count", 1500);
    gt_obj_setstring(req, "message async", "yes");
    ASSERT_TRUE(console.send(req));
    msg = console.receive();
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    EXPECT_EQ(gt_objlist_count(msg.u.list), 1500);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

TEST(RaLib, DebugFlagFileRaisesTheLevel)
{
    Console console(true);
    ASSERT_TRUE(console.send(request("env")));
    ra_msg_t msg = console.receive();
    EXPECT_EQ(msg.kind, RA_MSG_REPLY);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
    const std::string log = testutil::read_file(console.agent.dir + "/stderr");
    EXPECT_NE(log.find("Setting Debug to 9"), std::string::npos) << log;
    EXPECT_NE(log.find("message handler got env"), std::string::npos) << log;
    // The request in its text form, one line a message.
    EXPECT_NE(log.find("string \"message type\" = \"env\";"), std::string::npos) << log;
    EXPECT_NE(log.find("Remote Agent Ending"), std::string::npos) << log;
}

// Gone while idle, or while a partial reply waits for its answer.
TEST(RaLib, ConsoleGoneEndsTheAgent)
{
    for (const bool mid_parts : {false, true}) {
        Console console;
        if (mid_parts) {
            gt_obj_t *req = request("list");
            gt_obj_setint(req, "count", 5000);
            gt_obj_setstring(req, "message async", "Yes");
            ASSERT_TRUE(console.send(req));
            ra_msg_t msg = console.receive();
            ASSERT_EQ(msg.kind, RA_MSG_PARTIAL);
            xdr_ra_msg_t(&__xdr, &msg);
        }
        ssnchnl *c = console.channel;
        c->ops->ssndestroy(c);
        console.channel = nullptr;
        EXPECT_EQ(wait_exit(console.agent.pid), 1) << mid_parts;
        console.agent.pid = -1;
        EXPECT_EQ(access(console.agent.shutdown_file.c_str(), F_OK), 0) << mid_parts;
    }
}

TEST(RaLib, OptionsAndEndSequence)
{
    // Each refusal says why and then the usage; -C ends at once, silently.
    struct Row {
        std::vector<std::string> args;
        int status;
        bool shutdown;
        const char *said;
    } rows[] = {
        {{"-i", "-u"}, 1, true, "usage: "},
        {{"-D", "10"}, 1, true, "10 must be within the range[0,9]\n"},
        {{"-D", "x"}, 1, true, "Invalid integer: x.\n"},
        {{"extra"}, 1, true, "Non-option argument: extra\n"},
        {{"-Q"}, 1, true, "Unknown option: -Q\n"},
        {{"-D"}, 1, true, "Option -D requires an operand\n"},
        {{"-C"}, 1, false, ""},
    };
    for (const Row &row : rows) {
        Agent a = start_agent(row.args, -1);
        EXPECT_EQ(wait_exit(a.pid), row.status) << row.args[0];
        EXPECT_EQ(access(a.shutdown_file.c_str(), F_OK) == 0, row.shutdown) << row.args[0];
        const std::string said = testutil::read_file(a.dir + "/stderr");
        EXPECT_NE(said.find(row.said), std::string::npos) << row.args[0] << ": " << said;
        EXPECT_EQ(said.find("usage: ") != std::string::npos, *row.said != '\0')
            << row.args[0] << ": " << said;
    }
    // Serving without QVR_STD_MSG_FD.
    Agent a = start_agent({"-D", "3"}, -1, false);
    EXPECT_EQ(wait_exit(a.pid), 1);
    EXPECT_EQ(access(a.shutdown_file.c_str(), F_OK), 0);
}

// A server deadline that is no whole number of seconds is refused at the
// start, naming the setting, before any server is asked.
TEST(RaLib, AServerDeadlineThatIsNoNumberEndsTheStart)
{
    for (const char *setting : {"QVR_MMD_RECV_TIMEOUT=2s", "QVR_MMD_SEND_TIMEOUT=-1"}) {
        AgentSetup setup;
        setup.env = {setting};
        Agent a = start_agent({}, -1, true, false, setup);
        EXPECT_EQ(wait_exit(a.pid), 1) << setting;
        const std::string said = testutil::read_file(a.dir + "/stderr");
        const std::string name = std::string(setting).substr(0, std::strcspn(setting, "="));
        EXPECT_NE(said.find(name), std::string::npos) << said;
    }
}

}  // namespace
