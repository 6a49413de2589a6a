// When a save or restore goes through the dedup agent and what the agent
// session is started with: the stand-in server holds the client's and the
// node's resources, the stand-in agent (its rules file beside its log)
// starts, refuses or hangs up. The server's port mapper owns port 111, so
// these run in a private network namespace.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "messages/msgrec.h"
#include "module/app/krix_appid.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobreply.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/rm_rec.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/transports/ddup_session.h"
#include "qvr/lib/transports/ddup_start.h"
#include "testutil/private_run.h"
#include "testutil/ddup_node.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"
#include "xbsa/qxbsa_credentials.h"
#include "xbsa/qxbsa_dedup.h"
#include "xbsa/qxbsa_restore.h"
#include "xbsa/tests/xbsa_fixture.h"

namespace {

using Resource = std::vector<std::pair<std::string, std::vector<std::string>>>;

class XbsaDedup : public XbsaSession {
public:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside XbsaDedupPrivate only";
        XbsaSession::SetUp();
        ASSERT_TRUE(server_.start(111)) << server_.error();
        Svcdb_cleanup();  // the thread's cached connection may be an earlier server's
        logs_ = find_qvrdeduplogsdir();
        ASSERT_EQ(system(("mkdir -p '" + logs_ + "' '" + dir_ + "/root/usr/lib/qvr' && touch '" +
                          dir_ + "/root/usr/lib/qvr/libdvctl.so'")
                             .c_str()),
                  0);
    }
    void TearDown() override
    {
        if (handle_) {
            stop_agent();
            session()->saveset = nullptr;
        }
        Svcdb_cleanup();
        XbsaSession::TearDown();
    }
    // The server's resources: the node dd1 and the client's own; the
    // agent's rules.
    void resources(const Resource &client, const char *rules = "")
    {
        server_.clear();
        reslist *all = ddupt::node_resource("dd1");
        attr *a = nullptr;
        attrlist_set(&a, "type", "QVR client");
        for (auto &[name, values] : client)
            for (auto &v : values)
                attrlist_add(&a, name.c_str(), v.c_str());
        all->next = reslist_new(nullptr, a);
        server_.put(all);
        std::ofstream(logs_ + "/dvagent.rules") << rules;
        unlink((logs_ + "/dvagent.log").c_str());
    }
    std::string agent_log() { return testutil::read_file(logs_ + "/dvagent.log"); }
    // Ends a started agent the way an aborted session does.
    void stop_agent()
    {
        if (auto *d = static_cast<ddup_session *>(session()->dedup)) {
            EXPECT_EQ(end_qvrdvagent(d, 1), 0);
            ddup_session_free(d);
            session()->dedup = nullptr;
        }
    }
    // A save through a session that talks to the server.
    int save(std::vector<std::string> options, bool independent = false)
    {
        // Informational messages reach the message file from level 3.
        for (const char *o : {"QVR_CLIENT=localhost", "QVR_SERVER=localhost", "QVR_DEBUG_LEVEL=3"})
            options.push_back(o);
        options.push_back("QVR_QXPATH=" + ddupt::agent_dir());
        EXPECT_EQ(init(options), 0);
        session()->options.server_independent = independent;
        session()->saveset = reinterpret_cast<qxbsa_saveset_t *>(&saveset_);
        return _qxbsa_setup_dedup(session());
    }
    void end_session()
    {
        stop_agent();
        session()->saveset = nullptr;
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
    resdbt::StandIn server_;
    std::string logs_;
    int saveset_ = 0;
};

const std::vector<std::string> dedup_on = {"QVR_DEDUP_BACKUP=TRUE", "QVR_DEDUP_NODE=dd1"};
const Resource good_resource = {{"name", {"localhost"}},
                                {"De-duplication backup", {"Yes"}},
                                {"De-duplication node", {"dd1"}}};
const char *const no_job = "Could not update deduplication job attribute.";

TEST_F(XbsaDedup, DISABLED_SaveStartsTheAgentOnlyWhenAsked)
{
    struct row {
        const char *what;
        std::vector<std::string> options;
        bool independent;
        Resource resource;
        int result;
        bool started;
        const char *message;
    } rows[] = {
        {"not asked", {"QVR_DEDUP_NODE=dd1"}, false, good_resource, 0, false, nullptr},
        {"server independent", dedup_on, true, good_resource, 0, false, nullptr},
        {"no node",
         {"QVR_DEDUP_BACKUP=TRUE"},
         false,
         good_resource,
         BSA_RC_ABORT_SYSTEM_ERROR,
         false,
         "System detected error due to: Deduplication session cannot be started. De-dup Node was not specified."},
        {"other node",
         dedup_on,
         false,
         {{"name", {"localhost"}},
          {"De-duplication backup", {"Yes"}},
          {"De-duplication node", {"dd2"}}},
         BSA_RC_ABORT_SYSTEM_ERROR,
         false,
         "Invalid client resources. De-dup Node dd1, Client Resource localhost."},
        {"client not deduplicated",
         dedup_on,
         false,
         {{"name", {"localhost"}},
          {"De-duplication backup", {"No"}},
          {"De-duplication node", {"dd1"}}},
         BSA_RC_ABORT_SYSTEM_ERROR,
         false,
         "Invalid client resources."},
        {"no client resource",
         dedup_on,
         false,
         {{"name", {"otherhost"}},
          {"De-duplication backup", {"Yes"}},
          {"De-duplication node", {"dd1"}}},
         BSA_RC_ABORT_SYSTEM_ERROR,
         false,
         "Invalid client resources."},
        // The resource's first name is what the agent is told.
        {"blank client name",
         dedup_on,
         false,
         {{"name", {" x", "localhost"}},
          {"De-duplication backup", {"Yes"}},
          {"De-duplication node", {"dd1"}}},
         BSA_RC_ABORT_SYSTEM_ERROR,
         false,
         "De-dup session cannot be started. Invalid client name."},
        {"started", dedup_on, false, good_resource, 0, true, nullptr},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        resources(c.resource);
        EXPECT_EQ(save(c.options, c.independent), c.result);
        if (c.message) {
            EXPECT_NE(last_error().find(c.message), std::string::npos) << last_error();
        }
        EXPECT_EQ(session()->dedup != nullptr, c.started);
        EXPECT_EQ(!agent_log().empty(), c.started) << agent_log();
        end_session();
    }
}

TEST_F(XbsaDedup, DISABLED_SaveAgentListCarriesTheClientAndStreamSettings)
{
    resources({{"name", {"localhost.example", "localhost"}},
               {"De-duplication backup", {"Yes"}},
               {"De-duplication node", {"dd1"}}});
    std::vector<std::string> options = dedup_on;
    options.push_back("QVR_DEDUP_CONFORMING_STREAM=FALSE");
    ASSERT_EQ(save(options), 0) << last_error();
    const std::string log = agent_log();
    // The program from the programs directory, a save, the resource's name
    // under the node's domain, the node the options name.
    EXPECT_NE(log.find("argv " + ddupt::agent_dir() + "/dvagent\n"), std::string::npos) << log;
    EXPECT_NE(log.find("init worktype=backup\n"), std::string::npos) << log;
    EXPECT_NE(log.find("init path=/dom/localhost.example\n"), std::string::npos) << log;
    EXPECT_NE(log.find("init server=dd1\n"), std::string::npos) << log;
    // A "No" the options set stays.
    EXPECT_NE(log.find("argv --xdrdata-conforming-stream=false\n"), std::string::npos) << log;
    auto *d = static_cast<ddup_session *>(session()->dedup);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->hashbuf, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(d->hashbuf, d->hashbuf + QXBSA_DEDUP_WORK_BUFFER_SIZE),
              std::vector<unsigned char>(QXBSA_DEDUP_WORK_BUFFER_SIZE, 0));
    // Progress monitoring is on by default: the job is marked, and without
    // a running job that is only a warning.
    EXPECT_NE(messages().find(no_job), std::string::npos) << messages();
}

TEST_F(XbsaDedup, DISABLED_AgentFailuresFailTheSaveButJobMarksDoNot)
{
    struct row {
        const char *what;
        const char *rules;
        int result;
        const char *message;
    } rows[] = {
        {"no running job to mark", "", 0, no_job},
        {"agent exits before connecting", "exit 3\n", BSA_RC_ABORT_SYSTEM_ERROR,
         "No De-dup context session created"},
        {"agent hangs up after INIT", "drop\n", BSA_RC_ABORT_SYSTEM_ERROR,
         "No De-dup context session created"},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        resources(good_resource, c.rules);
        EXPECT_EQ(save(dedup_on), c.result);
        const std::string all = last_error() + "\n" + messages();
        EXPECT_NE(all.find(c.message), std::string::npos) << all;
        EXPECT_EQ(session()->dedup != nullptr, c.result == 0);
        EXPECT_FALSE(agent_log().empty()) << "the agent was started";
        end_session();
    }
    // Without progress monitoring the job is left alone.
    resources(good_resource);
    std::vector<std::string> options = dedup_on;
    options.push_back("QVR_DEDUP_PROGRESS_MONITORING=FALSE");
    const size_t before = messages().size();
    EXPECT_EQ(save(options), 0) << last_error();
    const std::string since = messages().substr(before);
    EXPECT_NE(session()->dedup, nullptr);
    EXPECT_EQ(since.find(no_job), std::string::npos) << since;
}

TEST_F(XbsaDedup, DISABLED_RestoreFollowsTheSaveSet)
{
    resources(good_resource);
    ASSERT_EQ(init({"QVR_QXPATH=" + ddupt::agent_dir(), "QVR_SERVER=localhost"}), 0);
    session()->options.server_independent = 0;
    attr *plain = nullptr;
    attrlist_set(&plain, "name", "SAMPLE");
    EXPECT_EQ(_qxbsa_setup_dedup_restore(session(), plain), 0);
    EXPECT_EQ(session()->dedup, nullptr);
    EXPECT_EQ(agent_log(), "") << "not the agent's save set";
    attr *dedup = attrlist_dup(plain);
    attrlist_set(&dedup, "*De-duplication", "Yes");
    attrlist_set(&dedup, "*De-duplication host", "dd1");
    attrlist_set(&dedup, "*Client path", "/dom/localhost");
    attr *before = attrlist_dup(dedup);
    EXPECT_EQ(_qxbsa_setup_dedup_restore(session(), dedup), 0) << last_error();
    ASSERT_NE(session()->dedup, nullptr);
    const std::string log = agent_log();
    EXPECT_NE(log.find("argv " + ddupt::agent_dir() + "/dvagent\n"), std::string::npos) << log;
    EXPECT_NE(log.find("init worktype=recover\n"), std::string::npos) << log;
    EXPECT_NE(log.find("init server=dd1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("init path=/dom/localhost\n"), std::string::npos) << log;
    // The conforming stream unless the save set says otherwise.
    EXPECT_EQ(log.find("--xdrdata-conforming-stream=false"), std::string::npos) << log;
    // The caller's list is left as it was.
    EXPECT_TRUE(attrlist_equal(dedup, before));
    stop_agent();
    // A programs directory of a space names none: the agent is looked for where it is without one
    // (which this tree does not hold), not refused as a path.
    free(session()->options.programs_dir);
    session()->options.programs_dir = strdup(" ");
    EXPECT_EQ(_qxbsa_setup_dedup_restore(session(), dedup), BSA_RC_ABORT_SYSTEM_ERROR);
    EXPECT_NE(last_error().find("Spawning dvagent failed"), std::string::npos) << last_error();
    EXPECT_EQ(session()->dedup, nullptr);
    EXPECT_EQ(_qxbsa_setup_dedup_restore(session(), nullptr), BSA_RC_ABORT_SYSTEM_ERROR);
    // Without a save set the session is restoring, and it has no restore.
    EXPECT_EQ(_qxbsa_setup_dedup(session()), BSA_RC_ABORT_SYSTEM_ERROR);
    EXPECT_NE(last_error().find("Restore session options are empty"), std::string::npos)
        << last_error();
    attrlist_free(plain);
    attrlist_free(dedup);
    attrlist_free(before);
}

TEST(XbsaDedupPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("XbsaDedup.DISABLED_*");
}

}  // namespace

namespace {

// The restore's progress set-up needs the amount before it asks the jobs
// daemon anything: the object's size, else the save set's size on the node.
class XbsaDedupProgress : public XbsaSession {};

TEST_F(XbsaDedupProgress, RestoreProgressNeedsAnAmount)
{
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
        if (c.size)
            attrlist_set(&ss->ss_al, "*Size on De-Dup Node", c.size);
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

namespace {

// The restore's progress set-up against the stand-in's job daemon: the
// running job is the one whose channel the test opened, the session's own
// channel carries the job's mark, message 250 and the session record.
class XbsaDedupJob : public XbsaSession {
public:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside XbsaDedupJobPrivate only";
        XbsaSession::SetUp();
        static const unsigned char key[QXBSA_CREDENTIAL_SIZE] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5,
                                                                 8, 9, 7, 9, 3, 2, 3, 8, 4, 6, 2,
                                                                 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};
        krix_set_app_key(KRIX_MODULE_APPID, key);
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(reinterpret_cast<const char *>(key),
                                                                sizeof key)));
        ASSERT_TRUE(server_.start({}, 111)) << server_.error();
        for (auto [prog, vers] : {std::pair{390103ul, 2ul},
                                  {390113ul, 1ul},
                                  {390113ul, 2ul},
                                  {390109ul, 2ul},
                                  {390433ul, 1ul}})
            ASSERT_TRUE(server_.route(prog, vers));
        // A session that authenticates, as the channels it opens do.
        std::vector<std::string> all = {"QVR_SERVER=localhost", "QVR_CLIENT=localhost",
                                        "QVR_DEBUG_LEVEL=3", "QVR_DEBUG_FILE=" + messages_path(),
                                        "QVR_PROCESS_ENVIRON=false"};
        std::vector<char *> env;
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        ObjectOwner o{};
        snprintf(o.bsaObjectOwner, sizeof o.bsaObjectOwner, "DB2");
        SecurityToken token = "";
        ASSERT_EQ(BSAInit(&handle_, &token, &o, env.data()), 0) << last_error();
        ssnchnl_start_reply *started = create_jobs_channel("localhost", 1, &channel_);
        std::string why = started && started->status == SSNCHNL_START_ERROR && started->u.err.text
                              ? started->u.err.text
                              : "";
        if (started) {
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply), started);
            free(started);
        }
        ASSERT_NE(channel_, nullptr) << why;
        qvr_t *t = get_qvr_t_varp();
        t->ssnchn = channel_;
        t->jobid = 4321;
    }
    void TearDown() override
    {
        if (channel_) {
            qvr_t *t = get_qvr_t_varp();
            t->ssnchn = nullptr;
            t->jobid = 0;
            close_jobs_chnl(channel_);
        }
        XbsaSession::TearDown();
        server_.stop();
    }
    // The job daemon's lines of one message type.
    std::vector<std::string> lines(const std::string &type)
    {
        std::vector<std::string> out;
        std::istringstream in(server_.read_file("jobd.log"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(type + "\t", 0) == 0)
                out.push_back(line + "\t");
        return out;
    }
    // The daemon serves a channel in order: once a question sent after
    // the set-up is answered, all the set-up sent is in its log.
    static void settle(ssnchnl *channel)
    {
        ASSERT_EQ(job_query_version(channel, 0, 99), nullptr);
        const job_timeout ten{10, 0};
        job_response reply{};
        errinfo *err = job_wait_for_response(channel, &ten, &reply);
        EXPECT_EQ(err, nullptr);
        err_free(err);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_response), &reply);
    }
    static std::string field(const std::string &line, const std::string &name)
    {
        const size_t at = line.find("\t" + name + "=");
        if (at == std::string::npos)
            return "(absent)";
        const size_t from = at + name.size() + 2;
        return line.substr(from, line.find('\t', from) - from);
    }
    qvrsimd_test::Proc server_;
    ssnchnl *channel_ = nullptr;
};

TEST_F(XbsaDedupJob, DISABLED_TheRestoreJobGetsItsMarkAndSessionRecord)
{
    struct row {
        const char *what, *rules;
        uint32_t job;  // the running job, 0 for none
        bool set_up;
        const char *session, *volume;  // the record's, when set up
        const char *ignored;           // the information of a dropped session lookup
    } rows[] = {
        {"known session", "sessinfo 77 DDVOL.1\n", 4321, true, "77", "DDVOL.1", nullptr},
        {"no session known", "", 4321, true, "0", "", "Unable to get job information."},
        {"no session id", "sessinfo none DDVOL.2\n", 4321, true, "0", "",
         "Unable to get session id."},
        {"lookup refused", "sessinfo 77 DDVOL.1\nfail 230\nfail 232\n", 4321, true, "0", "",
         "Unable to get job information."},
        // Without a running job to mark the set-up ends there.
        {"no running job", "sessinfo 77 DDVOL.1\n", 0, false, "", "", nullptr},
    };
    qxbsa_session_t *s = session();
    ASSERT_EQ(_qxbsa_create_qxbsa_restore_t(s, &s->restore), 0);
    std::vector<ssnchnl *> opened;
    std::vector<rm_session_v2 *> kept;
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(server_.write_file("jobd.conf", c.rules));
        ASSERT_TRUE(server_.write_file("jobd.log", ""));
        s->options.dedup_progress_monitoring = 1;
        get_qvr_t_varp()->jobid = c.job;
        auto *ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
        attrlist_set(&ss->ss_al, "*Size on De-Dup Node", "5242880");
        attrlist_set(&ss->ss_al, "*De-duplication host", "ddhost");
        s->restore->saveset = ss;
        const size_t before = messages().size();
        errinfo *e = _qxbsa_setup_dedup_restore_job(s);
        const std::string said = messages().substr(before);
        EXPECT_EQ(e == nullptr, c.set_up) << (e && e->text ? e->text : "");
        err_free(e);
        if (!c.set_up) {
            // An earlier object's channel is not left behind as this one's.
            EXPECT_EQ(s->restore->job_channel, nullptr);
            EXPECT_EQ(s->restore->monitor, nullptr);
        } else {
            ASSERT_NE(s->restore->job_channel, nullptr);
            ASSERT_NE(s->restore->monitor, nullptr);
            opened.push_back(static_cast<ssnchnl *>(s->restore->job_channel));
            kept.push_back(s->restore->monitor);
            settle(s->restore->job_channel);
            const auto marks = lines("100"), sent = lines("220");
            ASSERT_EQ(marks.size(), 1u) << server_.read_file("jobd.log");
            EXPECT_EQ(field(marks[0], "job"), "4321");
            EXPECT_EQ(field(marks[0], "attrs"), "Dedupe=True");
            EXPECT_EQ(lines("250").size(), 1u);
            EXPECT_EQ(field(lines("250").at(0), "value"), "1");
            ASSERT_EQ(sent.size(), 1u) << server_.read_file("jobd.log");
            EXPECT_EQ(field(sent[0], "kind"), "1");
            EXPECT_EQ(field(sent[0], "size_kb"), "5120");
            EXPECT_EQ(field(sent[0], "num7"), c.session);
            EXPECT_EQ(field(sent[0], "job"), "4321");
            EXPECT_EQ(field(sent[0], "volume"), c.volume);
            EXPECT_EQ(field(sent[0], "host"), "ddhost");
            EXPECT_EQ(field(sent[0], "name"), "localhost");
        }
        // A session lookup that fails is only reported, and no more progress goes out.
        if (c.ignored) {
            EXPECT_NE(said.find(std::string("Restore deduplication job setup failed: ") +
                                c.ignored),
                      std::string::npos)
                << said;
            EXPECT_EQ(s->options.dedup_progress_monitoring, 0u);
        } else if (c.set_up) {
            EXPECT_EQ(s->options.dedup_progress_monitoring, 1u);
        }
        ss_rec_free(ss);
        s->restore->saveset = nullptr;
    }
    get_qvr_t_varp()->jobid = 4321;
    for (ssnchnl *c : opened)
        close_jobs_chnl(c);
    for (rm_session_v2 *m : kept) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rm_session_v4), m);
        free(m);
    }
    s->restore->job_channel = nullptr;
    s->restore->monitor = nullptr;
    EXPECT_EQ(_qxbsa_delete_qxbsa_restore_t(s, s->restore), 0);
    s->restore = nullptr;
}

TEST(XbsaDedupJobPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("XbsaDedupJob.DISABLED_*");
}

}  // namespace
