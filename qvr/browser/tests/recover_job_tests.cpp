// The recover job's questions about the recover job that started it: a job daemon on
// the other end of the thread's job channel answers the job-database queries, and the
// completion attributes and the event's user and host show what was asked and used.
#include "qvr/browser/retrieval/recover_job.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "liblocal/proc/qjpwd.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobreply.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/ssn/ssn_msg.h"
#include "rpc/lib/ssn/ssn_registry.h"

namespace {

template <typename T>
xdrproc_t xp(bool_t (*f)(XDR *, T *))
{
    return reinterpret_cast<xdrproc_t>(f);
}

// The job daemon: each job-database query gets the record (none: an empty answer;
// refuse: an error reply); the completion attributes are kept. Serves until the
// recover closes its channel.
struct ParentJobDaemon {
    int fd;
    std::vector<std::pair<std::string, std::string>> record;
    bool found = true, refuse = false;
    struct Query {
        std::string type, jobid;
        bool asks_userid, asks_host;
    };
    std::vector<Query> queries;
    std::string remote_user, adhoc;
    bool completed = false;

    static errinfo *on_query(ssnchnl *s, void *self, const ssnchnl_message_header *)
    {
        auto *d = static_cast<ParentJobDaemon *>(self);
        resdb_query_jobdb_args a{};
        if (errinfo *e = s->ops->getbody(s, &a, xp(xdr_resdb_query_jobdb_args)))
            return e;
        const char *type = attrlist_getvalue(a.query, "type");
        const char *id = attrlist_getvalue(a.query, "job id");
        d->queries.push_back({type ? type : "", id ? id : "",
                              attrlist_find(a.names, "userid") != nullptr,
                              attrlist_find(a.names, "host") != nullptr});
        job_response rep{};
        rep.hdr = {a.reqid, 0, 1};
        if (d->refuse) {
            rep.body.type = JOB_RESP_ERRINFO;
            err_dup2(msg_create(0, 52000, "jobs database busy"), &rep.body.u.err);
        } else {
            rep.body.type = JOB_RESP_RESLIST;
            if (d->found) {
                attr *values = nullptr;
                for (const auto &[name, value] : d->record)
                    attrlist_set(&values, name.c_str(), value.c_str());
                rep.body.u.list = reslist_new(nullptr, values);
            }
        }
        errinfo *e = s->ops->sendmsg(s, JOBS_MSG_RESPONSE, SSNCHNL_RESPONSE, &rep,
                                     xp(xdr_job_response));
        __qjmo_xdr_free(xp(xdr_job_response), &rep);
        __qjmo_xdr_free(xp(xdr_resdb_query_jobdb_args), &a);
        return e;
    }
    static errinfo *on_completion(ssnchnl *s, void *self, const ssnchnl_message_header *)
    {
        auto *d = static_cast<ParentJobDaemon *>(self);
        job_attrs_args a{};
        if (errinfo *e = s->ops->getbody(s, &a, xp(xdr_job_attrs_args)))
            return e;
        const char *user = attrlist_getvalue(a.attrs, "remote user");
        const char *adhoc = attrlist_getvalue(a.attrs, "adhoc job");
        d->remote_user = user ? user : "(none)";
        d->adhoc = adhoc ? adhoc : "(none)";
        d->completed = true;
        __qjmo_xdr_free(xp(xdr_job_attrs_args), &a);
        return nullptr;
    }
    void run()
    {
        ssnchnl *s = create_msgssn_fd(fd, -1, -1);
        timeval guard{30, 0};
        err_free(s->ops->ssncontrol(s, SSN_CTL_SET_TIMEOUT, &guard));
        err_free(ssncommon_set_callback(s, JOBS_MSG_QUERY_JOBDB, on_query, this));
        err_free(ssncommon_set_callback(s, JOBS_MSG_UPDATE_COMPLETION, on_completion, this));
        // The recover's close (or the guard) ends the service.
        while (!s->ops->dispatch(s) && s->ops->pending(s) != 0) {
        }
        s->ops->ssndestroy(s);
    }
};

struct ParentJob : browser_test::TreeFixture {
    void SetUp() override
    {
        TreeFixture::SetUp();
        recover_state *rs = recover_state_get();
        qj_strlcpy(rs->local_host, "here", sizeof rs->local_host);
        rs->client = strdup("mars");
    }
    void TearDown() override
    {
        qvr_t *t = get_qvr_t_varp();
        t->parent_jobid = 0;
        t->jobid = 0;
        TreeFixture::TearDown();
    }
    // The thread's job channel to a daemon that d serves on another thread.
    std::thread connect(ParentJobDaemon &d)
    {
        int fds[2] = {-1, -1};
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        d.fd = fds[0];
        std::thread peer([&d] { d.run(); });
        qvr_t *t = get_qvr_t_varp();
        t->ssnchn = create_msgssn_fd(fds[1], -1, -1);
        EXPECT_NE(t->ssnchn, nullptr);
        ssn_hold(t->ssnchn);
        t->jobid = 9;
        t->job_worker_update_completion = 1;
        t->job_worker_end_job = 0;
        return peer;
    }
};

TEST_F(ParentJob, TheParentRecoverJobNamesTheUserOfTheEventAndTheRemoteUser)
{
    char login[514] = {};
    getusername(login, sizeof login);
    struct Row {
        const char *what;
        uint32_t parent;
        std::vector<std::pair<std::string, std::string>> record;
        bool found, refuse;
        const char *user, *host;  // the event's (none: the query's error is returned)
        const char *remote_user;  // the completion's "remote user"
        const char *adhoc;        // its "adhoc job"
    } const rows[] = {
        {"started by hand", 0, {}, true, false, login, "here", "(none)", "True"},
        {"a parent with both",
         42,
         {{"userid", "ann"}, {"host", "desk"}},
         true,
         false,
         "ann",
         "desk",
         "ann",
         "(none)"},
        {"a parent without host",
         42,
         {{"userid", "bob"}},
         true,
         false,
         "bob",
         "<unknown>",
         "bob",
         "(none)"},
        {"a parent without either",
         42,
         {},
         true,
         false,
         "<unknown>",
         "<unknown>",
         "(none)",
         "(none)"},
        {"a parent not found", 42, {}, false, false, login, "here", "(none)", "(none)"},
        {"a query refused", 42, {}, true, true, nullptr, nullptr, "(none)", "(none)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ParentJobDaemon d{-1, row.record, row.found, row.refuse, {}, {}, {}, false};
        std::thread peer = connect(d);
        get_qvr_t_varp()->parent_jobid = row.parent;
        std::string user, host;
        errinfo *e = recover_event_user(user, host);
        if (row.user) {
            EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
            EXPECT_EQ(user, row.user);
            EXPECT_EQ(host, row.host);
        } else {
            ASSERT_NE(e, nullptr);
            EXPECT_NE(std::string(e->text ? e->text : "").find("jobs database busy"),
                      std::string::npos);
            err_free(e);
            // The event is not reported, and the failure is the caller's.
            e = recover_job_end("server", nullptr);
            EXPECT_NE(e, nullptr);
            err_free(e);
        }
        // A failed or empty query of the parent never fails the completion.
        EXPECT_EQ(recover_job_complete(0), nullptr);
        // Without the end request the channel stays: closing it ends the daemon.
        close_jobs_chnl(get_qvr_t_varp()->ssnchn);
        get_qvr_t_varp()->ssnchn = nullptr;
        peer.join();
        EXPECT_TRUE(d.completed);
        EXPECT_EQ(d.remote_user, row.remote_user);
        EXPECT_EQ(d.adhoc, row.adhoc);
        const size_t asked = row.parent == 0 ? 0 : (row.user ? 2 : 3);
        ASSERT_EQ(d.queries.size(), asked);
        for (size_t i = 0; i < asked; ++i) {
            EXPECT_EQ(d.queries[i].type, "recover job");
            EXPECT_EQ(d.queries[i].jobid, "42");
            EXPECT_TRUE(d.queries[i].asks_userid);
            // The event asks for the host too; the completion only for the user.
            EXPECT_EQ(d.queries[i].asks_host, i + 1 < asked) << i;
        }
    }
}

}  // namespace
