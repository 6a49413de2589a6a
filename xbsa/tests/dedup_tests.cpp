// When a save or restore goes through the dedup agent and what the agent
// session is started with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "xbsa/qxbsa_dedup.h"
#include "xbsa/qxbsa_restore.h"
#include "xbsa/tests/xbsa_fixture.h"

namespace {

// The agent and server as the set-up sees them.
struct fake_agent {
    int starts = 0, restore = -1;
    std::map<std::string, std::string> attrs;
    int start_code = 0;       // an error record with this code
    bool no_session = false;  // success without a record
    std::vector<unsigned char> buffer;
    std::map<std::string, std::string> resource;
    std::string resource_node_asked;
    int job_marks = 0;
    bool job_fails = false;
} agent;
int session_token;

errinfo *start(int restore, const char *, attr *attrs, void **session) {
    ++agent.starts;
    agent.restore = restore;
    agent.attrs.clear();
    for (const attr *a = attrs; a; a = a->next) agent.attrs[a->name] = a->values ? a->values->text : "";
    if (agent.start_code) return msg_create(0, agent.start_code, "agent refused");
    if (!agent.no_session) *session = &session_token;
    return nullptr;
}
void attach(void *, void *buffer) {
    auto *b = static_cast<unsigned char *>(buffer);
    agent.buffer.assign(b, b + QXBSA_DEDUP_WORK_BUFFER_SIZE);
    free(buffer);
}
attr *resource(const char *, const char *, const char *, const char *, const char *node) {
    agent.resource_node_asked = node ? node : "";
    attr *list = nullptr;
    for (auto &[k, v] : agent.resource) attrlist_set(&list, k.c_str(), v.c_str());
    return list;
}
errinfo *mark(attr *attrs) {
    ++agent.job_marks;
    const char *v = attrlist_getvalue(attrs, "Dedupe");
    EXPECT_STREQ(v, "True");
    return agent.job_fails ? msg_create(0, 50000, "no job") : nullptr;
}

class XbsaDedup : public XbsaSession {
public:
    void SetUp() override {
        XbsaSession::SetUp();
        agent = fake_agent{};
        qxbsa_dedup_calls c = {start, attach, resource, mark};
        qxbsa_set_dedup_calls(&c);
    }
    void TearDown() override {
        if (handle_) {
            session()->saveset = nullptr;
            session()->dedup = nullptr;
        }
        qxbsa_set_dedup_calls(nullptr);
        XbsaSession::TearDown();
    }
    // A save through a session that talks to a server.
    int save(std::vector<std::string> options, bool independent = false) {
        options.push_back("QVR_CLIENT=db2host");
        EXPECT_EQ(init(options), 0);
        session()->options.server_independent = independent;
        session()->saveset = reinterpret_cast<qxbsa_saveset_t *>(&saveset_);
        return _qxbsa_setup_dedup(session());
    }
    int saveset_ = 0;
};

const std::vector<std::string> dedup_on = {"QVR_DEDUP_BACKUP=TRUE", "QVR_DEDUP_NODE=dd1"};
const std::map<std::string, std::string> good_resource = {
    {"De-duplication backup", "Yes"}, {"De-duplication node", "dd1"}, {"name", "db2host.example"}};

TEST_F(XbsaDedup, SaveStartsTheAgentOnlyWhenAsked) {
    struct row {
        const char *what;
        std::vector<std::string> options;
        bool independent;
        std::map<std::string, std::string> resource;
        int result;
        int starts;
        const char *message;
    } rows[] = {
        {"not asked", {"QVR_DEDUP_NODE=dd1"}, false, good_resource, 0, 0, nullptr},
        {"server independent", dedup_on, true, good_resource, 0, 0, nullptr},
        {"no node", {"QVR_DEDUP_BACKUP=TRUE"}, false, good_resource, BSA_RC_ABORT_SYSTEM_ERROR, 0,
         "System detected error due to: Deduplication session cannot be started. De-dup Node was not specified."},
        {"other node", dedup_on, false,
         {{"De-duplication backup", "Yes"}, {"De-duplication node", "dd2"}, {"name", "db2host"}},
         BSA_RC_ABORT_SYSTEM_ERROR, 0, "Invalid client resources. De-dup Node dd1, Client Resource db2host."},
        {"client not deduplicated", dedup_on, false,
         {{"De-duplication backup", "No"}, {"De-duplication node", "dd1"}, {"name", "db2host"}},
         BSA_RC_ABORT_SYSTEM_ERROR, 0, "Invalid client resources."},
        {"blank client name", dedup_on, false,
         {{"De-duplication backup", "Yes"}, {"De-duplication node", "dd1"}, {"name", " x"}},
         BSA_RC_ABORT_SYSTEM_ERROR, 0, "De-dup session cannot be started. Invalid client name."},
        {"started", dedup_on, false, good_resource, 0, 1, nullptr},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        agent = fake_agent{};
        agent.resource = c.resource;
        EXPECT_EQ(save(c.options, c.independent), c.result);
        EXPECT_EQ(agent.starts, c.starts);
        if (c.message) {
            EXPECT_NE(last_error().find(c.message), std::string::npos) << last_error();
        }
        EXPECT_EQ(session()->dedup != nullptr, c.starts == 1);
        session()->saveset = nullptr;
        session()->dedup = nullptr;
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
}

TEST_F(XbsaDedup, SaveAgentListCarriesTheClientAndStreamSettings) {
    agent.resource = good_resource;
    std::vector<std::string> options = dedup_on;
    options.push_back("QVR_QXPATH=/opt/dd/bin");
    options.push_back("QVR_DEDUP_CONFORMING_STREAM=FALSE");
    ASSERT_EQ(save(options), 0);
    EXPECT_EQ(agent.restore, 0);
    EXPECT_EQ(agent.resource_node_asked, "dd1");
    EXPECT_EQ(agent.attrs["name"], "db2host.example");
    EXPECT_EQ(agent.attrs["De-duplication node"], "dd1");
    EXPECT_EQ(agent.attrs["De-duplication command path"], "/opt/dd/bin");
    EXPECT_EQ(agent.attrs["De-duplication messages destination"], "8");
    // A "No" the options set stays.
    EXPECT_EQ(agent.attrs["De-duplication xdrdata-conforming-stream"], "No");
    EXPECT_EQ(agent.buffer, std::vector<unsigned char>(QXBSA_DEDUP_WORK_BUFFER_SIZE, 0));
    EXPECT_EQ(session()->dedup, &session_token);
    // Progress monitoring is on by default: the job is marked.
    EXPECT_EQ(agent.job_marks, 1);
}

TEST_F(XbsaDedup, AgentFailuresFailTheSaveButJobMarksDoNot) {
    struct row {
        const char *what;
        int start_code;
        bool no_session, job_fails;
        int result;
        const char *message;
    } rows[] = {
        {"job mark fails", 0, false, true, 0, nullptr},
        {"agent refuses", 50005, false, false, BSA_RC_ABORT_SYSTEM_ERROR, "agent refused"},
        {"agent gives nothing", 0, true, false, BSA_RC_ABORT_SYSTEM_ERROR, "Failed to create De-dup context session"},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        agent = fake_agent{};
        agent.resource = good_resource;
        agent.start_code = c.start_code;
        agent.no_session = c.no_session;
        agent.job_fails = c.job_fails;
        EXPECT_EQ(save(dedup_on), c.result);
        if (c.message) {
            EXPECT_NE(last_error().find(c.message), std::string::npos) << last_error();
        }
        EXPECT_EQ(session()->dedup != nullptr, c.result == 0);
        session()->saveset = nullptr;
        session()->dedup = nullptr;
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
}

TEST_F(XbsaDedup, RestoreFollowsTheSaveSet) {
    ASSERT_EQ(init({"QVR_QXPATH=/opt/dd/bin"}), 0);
    session()->options.server_independent = 0;
    attr *plain = nullptr;
    attrlist_set(&plain, "name", "SAMPLE");
    EXPECT_EQ(_qxbsa_setup_dedup_restore(session(), plain), 0);
    EXPECT_EQ(agent.starts, 0);
    attr *dedup = attrlist_dup(plain);
    attrlist_set(&dedup, "*De-duplication", "Yes");
    attrlist_set(&dedup, "*De-duplication host", "dd1");
    EXPECT_EQ(_qxbsa_setup_dedup_restore(session(), dedup), 0);
    EXPECT_EQ(agent.starts, 1);
    EXPECT_EQ(agent.restore, 1);
    EXPECT_EQ(agent.attrs["*De-duplication host"], "dd1");
    EXPECT_EQ(agent.attrs["De-duplication command path"], "/opt/dd/bin");
    EXPECT_EQ(agent.attrs["De-duplication xdrdata-conforming-stream"], "Yes");
    EXPECT_EQ(agent.attrs["De-duplication messages destination"], "8");
    // The caller's list is left as it was.
    EXPECT_EQ(attrlist_getvalue(dedup, "De-duplication messages destination"), nullptr);
    EXPECT_EQ(_qxbsa_setup_dedup_restore(session(), nullptr), BSA_RC_ABORT_SYSTEM_ERROR);
    // Without a save set the session is restoring, and it has no restore.
    session()->dedup = nullptr;
    EXPECT_EQ(_qxbsa_setup_dedup(session()), BSA_RC_ABORT_SYSTEM_ERROR);
    attrlist_free(plain);
    attrlist_free(dedup);
}

}  // namespace

namespace {

// The restore's progress set-up needs the amount before it asks the jobs
// daemon anything: the object's size, else the save set's size on the node.
TEST_F(XbsaDedup, RestoreProgressNeedsAnAmount) {
    ASSERT_EQ(init({}), 0);
    qxbsa_session_t *s = session();
    ASSERT_EQ(_qxbsa_create_qxbsa_restore_t(s, &s->restore), 0);
    struct row {
        const char *size;  // "*Size on De-Dup Node", absent for none
        int message;
    } rows[] = {{nullptr, 77439}, {"", 77439}, {"12x", 69325}, {"-5", 69325}};
    for (const row &c : rows) {
        SCOPED_TRACE(c.size ? c.size : "(absent)");
        auto *ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
        if (c.size) attrlist_set(&ss->ss_al, "*Size on De-Dup Node", c.size);
        s->restore->saveset = ss;
        errinfo *e = _qxbsa_setup_dedup_restore_job(s);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->structext.id, c.message);
        err_free(e);
        EXPECT_EQ(s->restore->job_channel, nullptr);
        EXPECT_EQ(s->restore->monitor, nullptr);
        ss_rec_free(ss);
        s->restore->saveset = nullptr;
    }
    EXPECT_EQ(_qxbsa_delete_qxbsa_restore_t(s, s->restore), 0);
    s->restore = nullptr;
}

}  // namespace
