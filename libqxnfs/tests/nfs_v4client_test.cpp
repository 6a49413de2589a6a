// The NFSv4 registration requests against scripted COMPOUND replies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/core/qjobject.h"
#include "libqxnfs/nfs_v4client.h"
#include "libqxnfs/tests/nfs_v4_double.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

using v4double::Fixture;
using v4double::Reply;
using v4double::Script;

// The open owner starts at -1 so that the first open, which raises it, is number 0.
TEST(NfsV4Client, AFreshRecordIsUnregisteredAtMinorTwo)
{
    nfs_v4_client *cl = nullptr;
    create_nfsclient(&cl);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(cl->minor_version, 2u);
    EXPECT_EQ(cl->open_owner, -1);
    EXPECT_EQ(std::string(cl->owner), "libqxnfs:pid-" + std::to_string(getpid()));
    EXPECT_EQ(cl->client_id, 0u);
    EXPECT_EQ(cl->slot_seqid, 0);
    destroy_nfsclient(cl);
}

// Runs the three registration requests in their order and checks that what one reply hands out
// turns up in the next request.
TEST(NfsV4Client, ExchangeIdAndCreateSessionKeepWhatTheyMust)
{
    Fixture f(2);
    Script s;
    // 0xC1 and 9 differ from both the Fixture's client id and the default reply's values, so
    // finding them in CREATE_SESSION proves they were taken from this reply.
    s.then([](const COMPOUND4args &, Reply &r) {
        EXCHANGE_ID4resok &ok =
            r.at(OP_EXCHANGE_ID).nfs_resop4_u.opexchange_id.EXCHANGE_ID4res_u.eir_resok4;
        ok.eir_clientid = 0xC1;
        ok.eir_sequenceid = 9;
    });
    s.then([](const COMPOUND4args &, Reply &r) {
        // A server echoing its own sequence: the slot still starts at 1.
        r.at(OP_CREATE_SESSION)
            .nfs_resop4_u.opcreate_session.CREATE_SESSION4res_u.csr_resok4.csr_sequence = 5;
    });
    // Starts at a value no reply here uses, so the 0 checked below must have been written by the
    // request.
    uint32_t status = 7;
    ASSERT_EQ(nfs_op_exchangeid(f.conn, f.client(), &status), nullptr);
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(nfs_create_session(f.conn, f.client(), &status), nullptr);
    ASSERT_EQ(nfs_reclaim_complete(f.conn, &status), nullptr);
    // An ASSERT, because the code below indexes calls and dereferences find() without a check; a
    // missing request has to stop the test here.
    ASSERT_EQ(s.sent(), (std::vector<std::string>{"EXCHANGE_ID", "CREATE_SESSION",
                                                  "SEQUENCE RECLAIM_COMPLETE"}));

    const EXCHANGE_ID4args &ex = s.calls[0].find(OP_EXCHANGE_ID)->nfs_argop4_u.opexchange_id;
    const std::string owner = "libqxnfs:pid-" + std::to_string(getpid());
    EXPECT_EQ(s.calls[0].minor, 2u);
    // Opaque bytes on the wire have no terminating zero, so the string is built from pointer and
    // length.
    EXPECT_EQ(std::string(ex.eia_clientowner.co_ownerid.co_ownerid_val,
                          ex.eia_clientowner.co_ownerid.co_ownerid_len),
              owner);
    EXPECT_EQ(std::memcmp(ex.eia_clientowner.co_verifier, f.client()->verifier, 8), 0);
    EXPECT_EQ(ex.eia_flags, 0u);
    EXPECT_EQ(ex.eia_state_protect.spa_how, SP4_NONE);
    EXPECT_EQ(ex.eia_client_impl_id.eia_client_impl_id_len, 0u);

    const CREATE_SESSION4args &cs =
        s.calls[1].find(OP_CREATE_SESSION)->nfs_argop4_u.opcreate_session;
    EXPECT_EQ(cs.csa_clientid, 0xC1u);
    EXPECT_EQ(cs.csa_sequence, 9u);
    EXPECT_EQ(cs.csa_flags, 1u);
    EXPECT_EQ(cs.csa_fore_chan_attrs.ca_maxrequestsize, 0x7FFFFFFFu);
    EXPECT_EQ(cs.csa_back_chan_attrs.ca_maxrequests, 0x7FFFFFFFu);
    EXPECT_EQ(cs.csa_cb_program, 0u);
    EXPECT_EQ(cs.csa_sec_parms.csa_sec_parms_len, 0u);

    const SEQUENCE4args &seq = s.calls[2].find(OP_SEQUENCE)->nfs_argop4_u.opsequence;
    // The Fixture left the slot at 10, so 1 shows that creating the session reset it, and did not
    // use the 5 from the reply either.
    EXPECT_EQ(seq.sa_sequenceid, 1u);
    EXPECT_EQ(std::memcmp(seq.sa_sessionid, f.client()->session_id, NFS4_SESSIONID_SIZE), 0);
    EXPECT_FALSE(s.calls[2].find(OP_RECLAIM_COMPLETE)->nfs_argop4_u.opreclaim_complete.rca_one_fs);
}

// The default replies supply the client id and the verifier, and the second request must return
// both. Passing null for the status is part of the check: a caller may leave it out.
TEST(NfsV4Client, SetClientIdIsConfirmedWithItsVerifierAtMinorZero)
{
    Fixture f(0);
    Script s;
    ASSERT_EQ(nfs_set_clientid(f.conn, f.client(), nullptr), nullptr);
    ASSERT_EQ(nfs_clientid_confirm(f.conn, f.client(), nullptr), nullptr);
    ASSERT_EQ(s.calls.size(), 2u);
    const SETCLIENTID4args &sc = s.calls[0].find(OP_SETCLIENTID)->nfs_argop4_u.opsetclientid;
    EXPECT_EQ(s.calls[0].minor, 0u);
    EXPECT_EQ(std::string(sc.client.id.id_val, sc.client.id.id_len), f.client()->owner);
    EXPECT_EQ(sc.callback.cb_program, 0u);
    EXPECT_STREQ(sc.callback.cb_location.na_r_netid, "");
    const SETCLIENTID_CONFIRM4args &c =
        s.calls[1].find(OP_SETCLIENTID_CONFIRM)->nfs_argop4_u.opsetclientid_confirm;
    // The Fixture's client id was 0x5555, so this value can only come from SETCLIENTID's reply.
    EXPECT_EQ(c.clientid, 0x0A0B0C0D01020304u);
    EXPECT_EQ(std::string(c.setclientid_confirm, 8), "confirm!");
}

// The root handle fetch: a repair between its two passes.
TEST(NfsV4Client, RootHandleRepairsOnceThenFails)
{
    // Each row gives the statuses of the fetches alone, the complete list of requests expected,
    // and the status the caller ends up with. Requests that belong to a repair are answered with
    // success.
    struct Case {
        uint32_t minor;
        std::vector<nfsstat4> statuses;  // of the fetches
        std::vector<std::string> sent;
        uint32_t status;  // at the end
    };
    // The old session goes before the client id it hangs on, then the client registers from the
    // start.
    const std::vector<std::string> session_repair = {"DESTROY_SESSION", "DESTROY_CLIENTID",
                                                     "EXCHANGE_ID", "CREATE_SESSION",
                                                     "SEQUENCE RECLAIM_COMPLETE"};
    // A second failure is repaired as well, though no third fetch follows: one fetch, five
    // repairs, one fetch and five repairs make twelve requests.
    std::vector<std::string> twice = {"SEQUENCE PUTROOTFH GETFH"};
    twice.insert(twice.end(), session_repair.begin(), session_repair.end());
    twice.push_back("SEQUENCE PUTROOTFH GETFH");
    twice.insert(twice.end(), session_repair.begin(), session_repair.end());
    // The last row shows that an error unrelated to the registration is returned at once, without
    // a repair or a second fetch.
    const Case cases[] = {
        {1, {NFS4ERR_BADSESSION, NFS4ERR_BADSESSION}, twice, NFS4ERR_BADSESSION},
        {0,
         {NFS4ERR_STALE_CLIENTID},
         {"PUTROOTFH GETFH", "SETCLIENTID", "SETCLIENTID_CONFIRM", "PUTROOTFH GETFH"},
         0},
        {0, {NFS4ERR_NOENT}, {"PUTROOTFH GETFH"}, NFS4ERR_NOENT},
    };
    for (const Case &c : cases) {
        Fixture f(c.minor);
        Script s;
        size_t next = 0;
        for (const std::string &ops : c.sent) {
            const bool fetch = ops.find("PUTROOTFH") != std::string::npos;
            // Only a fetch takes a status from the row, and once they are used up the rest
            // succeed. In the first row request 0 gets the first BADSESSION, requests 1 to 5
            // succeed and request 6 gets the second.
            nfsstat4 st = fetch && next < c.statuses.size() ? c.statuses[next++] : NFS4_OK;
            // The status is captured by value because the function runs after this loop has ended.
            s.then([st](const COMPOUND4args &, Reply &r) {
                if (st != NFS4_OK)
                    r.fail(st);
            });
        }
        nfs_fh4 *root = nullptr;
        uint32_t status = 0;
        errinfo *err = c.minor ? nfs_getroothandle_minvers(f.conn, &root, &status)
                               : nfs_getroothandle(f.conn, &root, &status);
        EXPECT_EQ(s.sent(), c.sent) << c.minor;
        EXPECT_EQ(status, c.status);
        // An error record must come exactly when the final status is not zero.
        EXPECT_EQ(err == nullptr, c.status == 0);
        if (root) {
            EXPECT_EQ(std::string(root->nfs_fh4_val, root->nfs_fh4_len), "fh:new");
            // The handle's contents go through its XDR routine before the record that points to
            // them is freed.
            xdr_nfs_fh4(&__xdr, root);
            std::free(root);
        }
        msg_free(err);
    }
}

// The connect's ladder: 4.2, then 4.1, then SETCLIENTID at 4.0.
TEST(NfsV4Client, RegistrationTakesTheHighestMinorVersionThatWorks)
{
    // The index in failing counts the COMPOUNDs of the whole registration from 0, across minor
    // versions.
    struct Case {
        const char *what;
        std::vector<std::pair<uint32_t, nfsstat4>> failing;  // (call index, status)
        std::vector<std::string> sent;                       // "minor:ops"
        uint32_t minor;
    };
    // What has to be undone depends on how far an attempt got. A failed EXCHANGE_ID leaves nothing
    // to destroy, a failed CREATE_SESSION leaves a client id, and a failed reclaim leaves a
    // session and a client id. COMPLETE_ALREADY counts as success, so that row stays at 4.2.
    const Case cases[] = {
        {"4.2", {}, {"2:EXCHANGE_ID", "2:CREATE_SESSION", "2:SEQUENCE RECLAIM_COMPLETE"}, 2},
        {"4.1 after a failed session at 4.2",
         {{1, NFS4ERR_MINOR_VERS_MISMATCH}},
         {"2:EXCHANGE_ID", "2:CREATE_SESSION", "2:DESTROY_CLIENTID", "1:EXCHANGE_ID",
          "1:CREATE_SESSION", "1:SEQUENCE RECLAIM_COMPLETE"},
         1},
        {"4.0 when no session works",
         {{0, NFS4ERR_MINOR_VERS_MISMATCH}, {1, NFS4ERR_MINOR_VERS_MISMATCH}},
         {"2:EXCHANGE_ID", "1:EXCHANGE_ID", "0:SETCLIENTID", "0:SETCLIENTID_CONFIRM"},
         0},
        {"a failed reclaim tears the session down",
         {{2, NFS4ERR_SERVERFAULT}},
         {"2:EXCHANGE_ID", "2:CREATE_SESSION", "2:SEQUENCE RECLAIM_COMPLETE", "2:DESTROY_SESSION",
          "2:DESTROY_CLIENTID", "1:EXCHANGE_ID", "1:CREATE_SESSION", "1:SEQUENCE RECLAIM_COMPLETE"},
         1},
        {"a reclaim the server already has is done",
         {{2, NFS4ERR_COMPLETE_ALREADY}},
         {"2:EXCHANGE_ID", "2:CREATE_SESSION", "2:SEQUENCE RECLAIM_COMPLETE"},
         2},
    };
    for (const Case &c : cases) {
        Fixture f(0);
        // The Fixture comes with a registered record. Registration should start without one, as on
        // a new connection, so it is removed first.
        destroy_nfsclient(f.conn->v4_client);
        f.conn->v4_client = nullptr;
        Script s;
        // Queues one reply for each expected request, so a reply's place in the queue is the call
        // index that failing uses.
        for (size_t i = 0; i < c.sent.size(); ++i) {
            nfsstat4 st = NFS4_OK;
            for (auto &[at, status] : c.failing)
                if (at == i)
                    st = status;
            // The last operation fails: RECLAIM_COMPLETE after its SEQUENCE.
            s.then([st](const COMPOUND4args &, Reply &r) {
                // The last index is 0 for a lone operation and 1 for "SEQUENCE RECLAIM_COMPLETE",
                // where SEQUENCE has to succeed for the reclaim itself to be what fails.
                if (st != NFS4_OK)
                    r.fail_at(static_cast<uint32_t>(r.ops.size() - 1), st);
            });
        }
        ASSERT_EQ(nfs_v4_register(f.conn, nullptr), nullptr) << c.what;
        std::vector<std::string> sent;
        for (const auto &call : s.calls)
            sent.push_back(std::to_string(call.minor) + ":" + call.ops());
        // The minor version in front tells an EXCHANGE_ID sent at 4.2 from the repeat at 4.1,
        // which sent() alone would show as the same text.
        EXPECT_EQ(sent, c.sent) << c.what;
        EXPECT_EQ(f.client()->minor_version, c.minor) << c.what;
        // Drops the registration's calls so that the next sent() holds the teardown alone.
        s.clear();
        nfs_v4_unregister(f.conn);
        EXPECT_EQ(f.conn->v4_client, nullptr);
        // Sessions begin with minor version 1, so at 4.0 there is nothing to destroy and no
        // request is expected.
        const std::vector<std::string> teardown = c.minor
                                                      ? std::vector<std::string>{"DESTROY_SESSION",
                                                                                 "DESTROY_CLIENTID"}
                                                      : std::vector<std::string>{};
        EXPECT_EQ(s.sent(), teardown) << c.what;
        // Unregistering left the pointer null; the Fixture's destructor destroys a record, so it
        // gets a new one.
        create_nfsclient(&f.conn->v4_client);
    }
}

TEST(NfsV4Client, RenewKeepsTheLeaseAndRepairsIt)
{
    {
        // At 4.0 the lease is kept by RENEW, which names the client id. Once it has expired the
        // client registers again and repeats the RENEW, so the first carries 0x5555 and the last
        // the id from SETCLIENTID's reply.
        Fixture f(0);
        Script s;
        s.then_status(NFS4ERR_EXPIRED);
        uint32_t status = 1;
        ASSERT_EQ(nfs_v4_renew(f.conn, &status), nullptr);
        // The status is that of the repeated RENEW, not the EXPIRED that led to the repair.
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(s.sent(), (std::vector<std::string>{"RENEW", "SETCLIENTID", "SETCLIENTID_CONFIRM",
                                                      "RENEW"}));
        EXPECT_EQ(s.calls[0].find(OP_RENEW)->nfs_argop4_u.oprenew.clientid, 0x5555u);
        EXPECT_EQ(s.calls[3].find(OP_RENEW)->nfs_argop4_u.oprenew.clientid, 0x0A0B0C0D01020304u);
    }
    {
        // With a session a SEQUENCE on its own renews the lease. It uses up one slot sequence,
        // taking the slot from 10 to 11.
        Fixture f(1);
        Script s;
        ASSERT_EQ(nfs_v4_renew(f.conn, nullptr), nullptr);
        EXPECT_EQ(s.sent(), std::vector<std::string>{"SEQUENCE"});
        EXPECT_EQ(f.client()->slot_seqid, 11);
    }
}

// Another thread can take the connection after each registration request,
// whether it succeeded, failed on its status or failed below NFS.
TEST(NfsV4Client, EachRequestLeavesTheConnectionFreeForOtherThreads)
{
    // Tries the lock from a second thread, since a mutex that lets its owner lock again would hide
    // a missing unlock from the calling thread. The join comes before rc is read, so the two
    // threads do not race on it.
    auto free_elsewhere = [](qj_mutex *m) {
        int rc = -1;
        std::thread([&] {
            rc = qj_mutex_trylock(m);
            if (rc == 0)
                qj_mutex_unlock(m);
        }).join();
        return rc == 0;
    };
    Fixture f(0);
    Script s;
    // Changes nothing; it holds the first place in the queue so that the failures fall on the
    // second and third requests.
    s.then([](const COMPOUND4args &, Reply &) {});
    s.then_status(NFS4ERR_SERVERFAULT);
    s.then([](const COMPOUND4args &, Reply &r) { r.rpc_error = true; });
    for (int i = 0; i < 3; ++i) {
        errinfo *err = nfs_set_clientid(f.conn, f.client(), nullptr);
        EXPECT_EQ(err == nullptr, i == 0) << i;
        msg_free(err);
        EXPECT_TRUE(free_elsewhere(f.conn->rpc_mutex)) << i;
    }
    // Three calls for three requests: neither kind of failure was sent again.
    EXPECT_EQ(s.calls.size(), 3u);
}

// A result is taken only within the reply's count and only of the operation
// asked for, whatever lies beyond the count.
TEST(NfsV4Client, ResultsOnlyWithinTheReplysCount)
{
    // Both records are filled in while the count covers just the first. A lookup that ignored the
    // count would find a matching GETATTR at index 1.
    std::vector<nfs_resop4> ops(2);
    ops[0].resop = OP_PUTFH;
    ops[1].resop = OP_GETATTR;
    COMPOUND4res res{};
    res.resarray.resarray_val = ops.data();
    res.resarray.resarray_len = 1;
    EXPECT_EQ(nfs_v4_result(&res, 0, OP_PUTFH), &ops[0]);
    EXPECT_EQ(nfs_v4_result(&res, 0, OP_GETATTR), nullptr);
    EXPECT_EQ(nfs_v4_result(&res, 1, OP_GETATTR), nullptr);
    // The same record is found as soon as the count includes it, so the null before came from the
    // count alone.
    res.resarray.resarray_len = 2;
    EXPECT_EQ(nfs_v4_result(&res, 1, OP_GETATTR), &ops[1]);
    EXPECT_EQ(nfs_v4_result(nullptr, 0, OP_PUTFH), nullptr);
    // The count still says 2 here, so a null array has to be caught separately.
    res.resarray.resarray_val = nullptr;
    EXPECT_EQ(nfs_v4_result(&res, 0, OP_PUTFH), nullptr);
}

}  // namespace
