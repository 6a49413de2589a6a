// The NFSv4 requests of the file calls against scripted COMPOUND replies.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libqxnfs/nfs_status.h"
#include "libqxnfs/nfs_v4client.h"
#include "libqxnfs/nfs_v4ops.h"
#include "libqxnfs/tests/nfs_v4_double.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

using v4double::Fixture;
using v4double::Reply;
using v4double::Script;
using v4double::sys_errno;

// Operation list of a plain attribute request as the scripted server records it. Calls made
// through the minor 1 and 2 entry points carry "SEQUENCE " in front of it, so tests add or strip
// that prefix around this constant.
const std::string kGetattr = "PUTFH GETATTR";

// Releases a handle returned through an nfs_fh4 ** argument, which the caller owns. The XDR
// routine has to run while the struct still exists, since it reaches the handle bytes through it;
// free() then drops the struct. Null is accepted, so a test can pass a pointer that a failed call
// left unset.
void free_fh(nfs_fh4 *fh)
{
    if (!fh)
        return;
    xdr_nfs_fh4(&__xdr, fh);
    std::free(fh);
}

TEST(NfsV4Session, SlotZeroSequenceAdvancesAndFollowsTheReply)
{
    Fixture f(2);
    Script s;
    // Only the first reply is scripted; the second request gets the default one. What the second
    // SEQUENCE carries therefore shows what the client stored from the first reply.
    s.then([](const COMPOUND4args &, Reply &r) {
        SEQUENCE4resok &ok = r.at(OP_SEQUENCE).nfs_resop4_u.opsequence.SEQUENCE4res_u.sr_resok4;
        // The literal is exactly 16 characters, the size of a session id, so the copy fills the
        // field and takes no terminating NUL.
        std::memcpy(ok.sr_sessionid, "a-new-session-id", NFS4_SESSIONID_SIZE);
        ok.sr_sequenceid = 11;
        ok.sr_slotid = 0;
        ok.sr_highest_slotid = 7;
    });
    // Starts at a value no successful call leaves behind, so the later check for 0 proves that the
    // call wrote the status.
    uint32_t status = 99;
    ASSERT_EQ(nfs_rpc_getattr_v4_minvers(f.dir.as_node(), &status), nullptr);
    ASSERT_EQ(nfs_rpc_getattr_v4_minvers(f.dir.as_node(), &status), nullptr);
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(s.calls.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(s.calls[i].minor, 2u);
        EXPECT_EQ(s.calls[i].ops(), "SEQUENCE " + kGetattr);
        const SEQUENCE4args &a = s.calls[i].find(OP_SEQUENCE)->nfs_argop4_u.opsequence;
        // The id rises by one per request on the slot: 11 for the first call, 12 for the second.
        EXPECT_EQ(a.sa_sequenceid, 11u + i);
        EXPECT_EQ(a.sa_slotid, 0u);
        EXPECT_FALSE(a.sa_cachethis);
    }
    const SEQUENCE4args &second = s.calls[1].find(OP_SEQUENCE)->nfs_argop4_u.opsequence;
    EXPECT_EQ(std::memcmp(second.sa_sessionid, "a-new-session-id", NFS4_SESSIONID_SIZE), 0);
    // The highest slot id announced in the first reply comes back in the next request.
    EXPECT_EQ(second.sa_highest_slotid, 7u);
    // The client holds the id it sent last, not the one to send next: after requests 11 and 12 it
    // is 12.
    EXPECT_EQ(f.client()->slot_seqid, 12);
}

// What the common cycle does after a failed status, seen on the wire.
struct Recovery {
    const char *what;
    // Picks the entry point as well as the fixture: 0 uses the call without a session, other
    // values the one that opens with SEQUENCE.
    uint32_t minor;
    std::vector<nfsstat4> statuses;  // of the member's COMPOUNDs, in order
    std::vector<std::string> sent;   // every COMPOUND, the member's as "M"
    // Whether the caller gets an error once everything in sent has gone out. If so, the last entry
    // of statuses is the one reported.
    bool fails;
    bool same_client;   // client id kept
    // Also true for the 4.0 row that renews its client id, because SETCLIENTID leaves the stored
    // session id as it was.
    bool same_session;  // session id kept
};

class NfsV4Recovery : public ::testing::TestWithParam<Recovery> {};

TEST_P(NfsV4Recovery, RepairsOrFailsAsTheStatusSays)
{
    const Recovery &c = GetParam();
    Fixture f(c.minor);
    Script s;
    const bool session = c.minor != 0;
    // Script only the member's COMPOUNDs; the repair's get the default.
    size_t next = 0;
    // Replies are consumed in sending order, so one is queued per expected COMPOUND, with the
    // failures placed at the "M" positions. In the row that expires twice, the first status goes
    // to position 0 and the second to position 3, after SETCLIENTID and SETCLIENTID_CONFIRM.
    for (size_t i = 0; i < c.sent.size(); ++i) {
        if (c.sent[i] != "M") {
            s.then([](const COMPOUND4args &, Reply &) {});
            continue;
        }
        // Fewer statuses than "M" entries means that the remaining requests succeed: {DELAY}
        // against {"M", "M"} fails the first and answers the second with NFS4_OK.
        nfsstat4 st = next < c.statuses.size() ? c.statuses[next] : NFS4_OK;
        ++next;
        // The status is captured by value because the reply is built later, during the call under
        // test, when this loop variable is gone.
        s.then([st](const COMPOUND4args &, Reply &r) {
            if (st != NFS4_OK)
                r.fail(st);
        });
    }
    const uint64_t client_before = f.client()->client_id;
    // Copied before the call, since a repair overwrites the id inside the client record. The
    // explicit length matters because a session id is binary and may contain NUL bytes.
    const std::string session_before(f.client()->session_id, NFS4_SESSIONID_SIZE);
    uint32_t status = 0;
    errinfo *err = session ? nfs_rpc_getattr_v4_minvers(f.dir.as_node(), &status)
                           : nfs_rpc_getattr_v4(f.dir.as_node(), &status);
    std::vector<std::string> sent;
    for (const std::string &ops : s.sent()) {
        // Drops the nine characters of "SEQUENCE " so that one table describes requests with and
        // without a session. Repair operations such as EXCHANGE_ID have no such prefix and pass
        // through unchanged.
        std::string bare = ops.rfind("SEQUENCE ", 0) == 0 ? ops.substr(9) : ops;
        sent.push_back(bare == kGetattr ? "M" : bare);
    }
    EXPECT_EQ(sent, c.sent) << c.what;
    // A request sent again after DELAY or GRACE waited a second before.
    size_t waits = 0;
    // The last request is left out, because nothing is sent after it and so nothing waits. Two
    // DELAYs with two requests give one pause: the first status counts, the second ends the call.
    for (size_t i = 0; i + 1 < c.sent.size() && i < c.statuses.size(); ++i)
        waits += c.statuses[i] == NFS4ERR_DELAY || c.statuses[i] == NFS4ERR_GRACE;
    EXPECT_EQ(Fixture::pauses(), std::vector<int>(waits, NFS_V4_DELAY_MS)) << c.what;
    if (c.fails) {
        ASSERT_NE(err, nullptr) << c.what;
        // The error and status are those of the request, not of the repair.
        EXPECT_EQ(status, static_cast<uint32_t>(c.statuses.back())) << c.what;
        // The error code is the errno mapped from the NFS status, moved up by 13000.
        EXPECT_EQ(err->code, 13000 + nfs_map_errno4(status)) << c.what;
    } else {
        EXPECT_EQ(err, nullptr) << c.what;
        EXPECT_EQ(status, 0u) << c.what;
    }
    // Compares two truth values, so a row fails both when an id changes unexpectedly and when it
    // stays although the repair should have replaced it.
    EXPECT_EQ(f.client()->client_id == client_before, c.same_client) << c.what;
    EXPECT_EQ(std::string(f.client()->session_id, NFS4_SESSIONID_SIZE) == session_before,
              c.same_session)
        << c.what;
    msg_free(err);
}

// Values follow the field order of Recovery: text, minor version, statuses, requests, fails, same
// client, same session. The row that expires twice ends with a repair: the second failure still
// renews the client id, but no third request follows it. BADSESSION at 4.0 and NOENT start no
// repair, so one request goes out and its status is final.
INSTANTIATE_TEST_SUITE_P(
    Statuses, NfsV4Recovery,
    ::testing::Values(
        Recovery{
            "delay waits, keeps the session", 1, {NFS4ERR_DELAY}, {"M", "M"}, false, true, true},
        Recovery{
            "grace waits, keeps the client", 0, {NFS4ERR_GRACE}, {"M", "M"}, false, true, true},
        Recovery{
            "delay twice fails", 2, {NFS4ERR_DELAY, NFS4ERR_DELAY}, {"M", "M"}, true, true, true},
        Recovery{"bad session registers again",
                 1,
                 {NFS4ERR_BADSESSION},
                 {"M", "DESTROY_SESSION", "DESTROY_CLIENTID", "EXCHANGE_ID", "CREATE_SESSION",
                  "RECLAIM_COMPLETE", "M"},
                 false,
                 false,
                 false},
        Recovery{"misordered slot makes a new session for the same client",
                 2,
                 {NFS4ERR_SEQ_MISORDERED},
                 {"M", "DESTROY_SESSION", "CREATE_SESSION", "M"},
                 false,
                 true,
                 false},
        Recovery{"expired twice fails after two requests",
                 0,
                 {NFS4ERR_EXPIRED, NFS4ERR_EXPIRED},
                 {"M", "SETCLIENTID", "SETCLIENTID_CONFIRM", "M", "SETCLIENTID",
                  "SETCLIENTID_CONFIRM"},
                 true,
                 false,
                 true},
        Recovery{
            "bad session means nothing at 4.0", 0, {NFS4ERR_BADSESSION}, {"M"}, true, true, true},
        Recovery{"noent is final", 1, {NFS4ERR_NOENT}, {"M"}, true, true, true}));

TEST(NfsV4Session, DelaySendsAgainOnTheSlotTheServerLeft)
{
    // DELAY from SEQUENCE leaves the slot as it was; from a later operation
    // the slot was used.
    for (uint32_t at : {0u, 2u}) {
        Fixture f(1);
        Script s;
        // The position counts operations inside the COMPOUND: 0 is SEQUENCE, 1 is PUTFH and 2 is
        // GETATTR.
        s.then([at](const COMPOUND4args &, Reply &r) { r.fail_at(at, NFS4ERR_DELAY); });
        ASSERT_EQ(nfs_rpc_getattr_v4_minvers(f.dir.as_node(), nullptr), nullptr);
        ASSERT_EQ(s.calls.size(), 2u);
        const uint32_t first = s.calls[0].find(OP_SEQUENCE)->nfs_argop4_u.opsequence.sa_sequenceid;
        const uint32_t second = s.calls[1].find(OP_SEQUENCE)->nfs_argop4_u.opsequence.sa_sequenceid;
        EXPECT_EQ(first, 11u);
        // A server that refused SEQUENCE itself still expects 11, and 12 would be out of order.
        // Once SEQUENCE has succeeded, 11 is spent, and sending it again would look like a replay,
        // so the retry has to carry 12.
        EXPECT_EQ(second, at == 0 ? 11u : 12u) << at;
    }
}

TEST(NfsV4Session, MisorderedRepairStartsTheNewSessionAtOne)
{
    Fixture f(1);
    Script s;
    s.then_status(NFS4ERR_SEQ_MISORDERED);
    ASSERT_EQ(nfs_rpc_getattr_v4_minvers(f.dir.as_node(), nullptr), nullptr);
    // The four COMPOUNDs are the refused request, DESTROY_SESSION, CREATE_SESSION and the request
    // again, which fixes the indexes used below.
    ASSERT_EQ(s.calls.size(), 4u);
    const CREATE_SESSION4args &cs =
        s.calls[2].find(OP_CREATE_SESSION)->nfs_argop4_u.opcreate_session;
    // The repair has no EXCHANGE_ID, so the new session has to be made for the client id already
    // held.
    EXPECT_EQ(cs.csa_clientid, 0x5555u);
    const SEQUENCE4args &seq = s.calls[3].find(OP_SEQUENCE)->nfs_argop4_u.opsequence;
    // Numbering belongs to the session: the slot starts over at 1 instead of going on from the
    // refused 11 to 12.
    EXPECT_EQ(seq.sa_sequenceid, 1u);
    EXPECT_NE(std::memcmp(seq.sa_sessionid, "the-session-0001", NFS4_SESSIONID_SIZE), 0);
}

TEST(NfsV4Attributes, OnlyAFullyDecodedRecordIsUsed)
{
    // Cut inside time_modify (its nanoseconds), and whole.
    for (size_t cut : {size_t{2}, size_t{0}}) {
        Fixture f(0);
        Script s;
        v4double::Attrs a;
        a.size = 12345;
        a.mode = 0750;
        a.owner = "4242";
        std::string values = v4double::encode(a);
        values.resize(values.size() - cut);
        s.then([&](const COMPOUND4args &, Reply &r) { r.set_attrs(r.at(OP_GETATTR), values); });
        // The second reply serves the lookup below. Its record goes into the second GETATTR, the
        // one whose attributes end up in found.
        s.then([&](const COMPOUND4args &, Reply &r) { r.set_attrs(r.at(OP_GETATTR, 1), values); });
        // An earlier value that a half-decoded record must not replace: it stays 7 when the reply
        // is cut and becomes 12345 when it is whole.
        f.dir.attr4().attrs.size = 7;
        ASSERT_EQ(nfs_rpc_getattr_v4(f.dir.as_node(), nullptr), nullptr);
        // The time is set in both rounds, even when the values themselves are refused.
        EXPECT_NE(f.dir.attr4().time, 0);
        EXPECT_EQ(f.dir.attr4().attrs.size, cut ? 7u : 12345u) << cut;
        if (!cut) {
            EXPECT_EQ(f.dir.attr4().attrs.mode, 0750u);
            // The owner travels as text, and a purely numeric string such as "4242" becomes the
            // uid with that number.
            EXPECT_EQ(f.dir.attr4().attrs.uid, 4242u);
            EXPECT_EQ(f.dir.attr4().attrs.mtime_sec, 2000);
        }
        nfs_fh4 *fh = nullptr;
        nfs_timed_attr4 found{};
        // Clears what the getattr left on the node, so that checked() afterwards speaks for the
        // lookup alone.
        f.dir.reset();
        ASSERT_EQ(nfs_rpc_lookup_v4(f.dir.as_node(), "file", nullptr, &fh, &found), nullptr);
        EXPECT_EQ(found.attrs.size, cut ? 0u : 12345u);
        EXPECT_EQ(f.dir.checked(), !cut);
        ASSERT_NE(fh, nullptr);
        // Unusable attributes do not fail the lookup: the handle is returned in both rounds and
        // has to be freed in both.
        EXPECT_EQ(std::string(fh->nfs_fh4_val, fh->nfs_fh4_len), "fh:new");
        free_fh(fh);
    }
}

// Transfer sizes beyond 32 bits in a server's reply are capped at 2^32-1,
// not cut to their low word (0 and 8192 here).
TEST(NfsV4Attributes, TransferSizesBeyondThirtyTwoBitsAreCapped)
{
    // Writes the low bytes of v in network order, highest first: be(1000, 4) gives 00 00 03 E8.
    auto be = [](uint64_t v, int bytes) {
        std::string out;
        for (int i = bytes - 1; i >= 0; --i)
            out += static_cast<char>(v >> (8 * i));
        return out;
    };
    // maxfilesize, maxread, maxwrite, time_delta (seconds, nanoseconds).
    const std::string values = be(1 << 20, 8) + be(uint64_t{1} << 32, 8) +
                               be((uint64_t{1} << 32) + 8192, 8) + be(0, 8) + be(1000, 4);
    // Serves as both the request's mask and the reply's. Attribute values travel in ascending bit
    // order, so the record above lists the three sizes of word 0 first and time_delta of word 1
    // last.
    static const uint32_t mask[2] = {NFS_FSINFO_ATTR0, NFS_FSINFO_ATTR1};
    for (uint32_t minor : {0u, 1u}) {
        Fixture f(minor);
        Script s;
        // The second GETATTR asks for the sizes, after the standard one.
        s.then([&](const COMPOUND4args &, Reply &r) {
            r.set_attrs(r.at(OP_GETATTR, 1), values, mask);
        });
        nfs_fsinfo info{};
        uint32_t status = 99;
        nfs_fh_node *node = f.dir.as_node();
        errinfo *err = minor ? nfs_rpc_getattr_fsinfo_v4_minvers(node, &status, mask, &info)
                             : nfs_rpc_getattr_fsinfo_v4(node, &status, mask, &info);
        ASSERT_EQ(err, nullptr);
        EXPECT_EQ(status, 0u);
        ASSERT_EQ(s.calls.size(), 1u);
        EXPECT_EQ(s.calls[0].ops(), std::string(minor ? "SEQUENCE " : "") + kGetattr + " GETATTR");
        EXPECT_EQ(info.maxfilesize, uint64_t{1} << 20);
        EXPECT_EQ(info.rtmax, 0xFFFFFFFFu);
        // NFSv4 has no attribute for a preferred size, so the preferred and the maximum size both
        // take the capped maxread. The write sizes do the same with maxwrite.
        EXPECT_EQ(info.rtpref, 0xFFFFFFFFu);
        EXPECT_EQ(info.wtmax, 0xFFFFFFFFu);
        EXPECT_EQ(info.wtpref, 0xFFFFFFFFu);
        EXPECT_EQ(info.time_delta_nsec, 1000u);
    }
}

TEST(NfsV4Names, BadNamesAndLongPathsFailBeforeAnythingIsSent)
{
    struct Case {
        std::string name;
        size_t path_len;
        int error;
    };
    // The limits are 255 bytes for a name and 12288 for directory path, '/', name and NUL
    // together. The last row meets both exactly: 12031 + 1 + 255 + 1 = 12288. One byte more in
    // either, as in the rows with 256 and 12286, is refused.
    const Case cases[] = {
        {std::string(300, 'n'), 4, ENAMETOOLONG},
        {std::string(256, 'n'), 4, ENAMETOOLONG},
        {"a/b", 4, EINVAL},
        {"", 4, EINVAL},
        {"x", 13000, ENAMETOOLONG},
        {"x", 12286, ENAMETOOLONG},  // with '/', the name and NUL: 12289
        {std::string(255, 'n'), 12288 - 257, 0},
    };
    for (const Case &c : cases) {
        Fixture f(1);
        f.dir.path = "/" + std::string(c.path_len - 1, 'p');
        Script s;
        nfs_fh4 *fh = nullptr;
        nfs_fh4 *dir_fh = nullptr;
        nfs_timed_attr4 ta{};
        const uint32_t mode = 0755;
        // A braced list is evaluated left to right, so when the row passes, the lookup is the
        // first recorded call. In the rename only the new name comes from the row; "old" is valid
        // throughout.
        errinfo *errs[] = {
            nfs_rpc_lookup_v4_minvers(f.dir.as_node(), c.name.c_str(), nullptr, &fh, &ta),
            nfs_rpc_remove_v4(f.dir.as_node(), c.name.c_str(), nullptr),
            nfs_rpc_mkdir_v4(f.dir.as_node(), c.name.c_str(), &mode, nullptr, &dir_fh, &ta),
            nfs_rpc_rename_v4(f.dir.as_node(), "old", f.dir.as_node(), c.name.c_str(), nullptr),
        };
        for (errinfo *err : errs) {
            EXPECT_EQ(c.error ? sys_errno(err) : 0, c.error) << c.name.size() << " " << c.path_len;
            msg_free(err);
        }
        if (c.error) {
            EXPECT_TRUE(s.calls.empty());
        } else {
            ASSERT_EQ(s.calls.size(), 4u);
            EXPECT_EQ(s.calls[0].find(OP_LOOKUP)->nfs_argop4_u.oplookup.objname.utf8string_len,
                      255u);
        }
        // Both pointers are still null in the rows where the calls were refused; the passing row
        // returns two handles that belong to the test.
        free_fh(fh);
        free_fh(dir_fh);
    }
}

TEST(NfsV4Access, RefusesOnlyAnAskedRightNotGranted)
{
    struct Case {
        uint32_t asked;
        uint32_t granted;
        int error;
    };
    // Extra rights in the answer do no harm, but one missing right refuses the whole question:
    // asking READ and MODIFY and getting READ leaves MODIFY open, hence EACCES.
    const Case cases[] = {
        {ACCESS4_READ, ACCESS4_READ | ACCESS4_MODIFY | ACCESS4_LOOKUP, 0},
        {ACCESS4_READ | ACCESS4_MODIFY, ACCESS4_READ | ACCESS4_MODIFY, 0},
        {ACCESS4_READ | ACCESS4_MODIFY, ACCESS4_READ, EACCES},
        {ACCESS4_MODIFY, 0, EACCES},
    };
    for (const Case &c : cases) {
        Fixture f(0);
        Script s;
        const uint32_t granted = c.granted;
        s.then([granted](const COMPOUND4args &, Reply &r) {
            r.at(OP_ACCESS).nfs_resop4_u.opaccess.ACCESS4res_u.resok4.access = granted;
        });
        uint32_t status = 1;
        errinfo *err = nfs_rpc_access_v4(f.file.as_node(), c.asked, &status);
        EXPECT_EQ(err ? sys_errno(err) : 0, c.error) << c.asked << " " << c.granted;
        // The status stays 0 even with EACCES, because the server answered successfully; the
        // refusal comes from comparing the granted bits with those asked.
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(s.calls[0].ops(), "PUTFH ACCESS GETATTR");
        EXPECT_EQ(s.calls[0].find(OP_ACCESS)->nfs_argop4_u.opaccess.access, c.asked);
        // The attributes reach the cache whatever the answer.
        EXPECT_TRUE(f.file.checked());
        msg_free(err);
    }
}

TEST(NfsV4Write, StabilityAndCountFollowTheReply)
{
    struct Case {
        uint32_t stable_in;
        stable_how4 sent;
        stable_how4 committed;
        uint32_t stable_out;
    };
    // On input 1 asks for FILE_SYNC4 and 0 for UNSTABLE4. On output 0 means that the data still
    // needs a commit, so UNSTABLE4 gives 0 whatever was asked, while DATA_SYNC4 already counts as
    // 1.
    const Case cases[] = {
        {1, FILE_SYNC4, UNSTABLE4, 0},
        {1, FILE_SYNC4, FILE_SYNC4, 1},
        {0, UNSTABLE4, DATA_SYNC4, 1},
        {0, UNSTABLE4, UNSTABLE4, 0},
    };
    const char data[] = "0123456789";
    for (const Case &c : cases) {
        Fixture f(1);
        Script s;
        const stable_how4 committed = c.committed;
        s.then([committed](const COMPOUND4args &, Reply &r) {
            WRITE4resok &ok = r.at(OP_WRITE).nfs_resop4_u.opwrite.WRITE4res_u.resok4;
            ok.committed = committed;
            // The server takes 6 of the 10 bytes. A short write is a success, and count is lowered
            // to 6 so that the caller can send the rest.
            ok.count = 6;
        });
        uint32_t count = 10;
        uint32_t stable = c.stable_in;
        char verf[NFS4_VERIFIER_SIZE] = {};
        ASSERT_EQ(nfs_rpc_write_v4_minvers(f.file.as_node(), 4096, &count, data, &stable, verf,
                                           nullptr, nullptr),
                  nullptr);
        EXPECT_EQ(s.calls[0].ops(), "SEQUENCE PUTFH WRITE");
        const WRITE4args &w = s.calls[0].find(OP_WRITE)->nfs_argop4_u.opwrite;
        EXPECT_EQ(w.stable, c.sent);
        EXPECT_EQ(w.offset, 4096u);
        EXPECT_EQ(std::string(w.data.data_val, w.data.data_len), "0123456789");
        EXPECT_EQ(w.stateid.seqid, 0u);  // anonymous
        EXPECT_EQ(stable, c.stable_out);
        EXPECT_EQ(count, 6u);
        EXPECT_EQ(std::string(verf, NFS4_VERIFIER_SIZE), "verifier");
    }
}

TEST(NfsV4Transfer, RepliesThatDoNotFitTheRequestAreEio)
{
    Fixture f(0);
    Script s;
    // A write "taking" more than was sent, a read bringing more than asked,
    // a read bringing nothing short of the end.
    s.then([](const COMPOUND4args &, Reply &r) {
        r.at(OP_WRITE).nfs_resop4_u.opwrite.WRITE4res_u.resok4.count = 11;
    });
    static const std::string big(20, 'b');
    s.then([](const COMPOUND4args &, Reply &r) {
        READ4resok &ok = r.at(OP_READ).nfs_resop4_u.opread.READ4res_u.resok4;
        ok.data.data_len = 20;
        ok.data.data_val = r.keep(big);
    });
    s.then([](const COMPOUND4args &, Reply &r) {
        r.at(OP_READ).nfs_resop4_u.opread.READ4res_u.resok4.eof = 0;
    });
    uint32_t count = 10;
    uint32_t stable = 0;
    // Filled beforehand to show that a refused write leaves the caller's verifier alone.
    char verf[NFS4_VERIFIER_SIZE] = {'k', 'e', 'e', 'p'};
    errinfo *err = nfs_rpc_write_v4(f.file.as_node(), 0, &count, "0123456789", &stable, verf,
                                    nullptr, nullptr);
    EXPECT_EQ(sys_errno(err), EIO);
    EXPECT_EQ(std::string(verf, 4), "keep");
    msg_free(err);
    // Two reads use up the two remaining replies: first 20 bytes for a request of 10, then no
    // bytes with eof 0, which would leave a reading loop without progress.
    for (int i = 0; i < 2; ++i) {
        uint32_t want = 10;
        char *data = nullptr;
        uint32_t eof = 7;
        err = nfs_rpc_read_v4(f.file.as_node(), 0, &want, &data, &eof, nullptr, nullptr);
        EXPECT_EQ(sys_errno(err), EIO) << i;
        // No buffer is handed out with the error, so the caller has nothing to free, and eof keeps
        // its 7.
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(eof, 7u);
        msg_free(err);
    }
    EXPECT_FALSE(f.file.checked());
}

TEST(NfsV4Read, TheBufferOutlivesTheReply)
{
    Fixture f(2);
    Script s;
    static const std::string bytes = "read back";
    nfs_stateid open_state{5, {'o', 't', 'h', 'e', 'r'}};
    s.then([](const COMPOUND4args &, Reply &r) {
        READ4resok &ok = r.at(OP_READ).nfs_resop4_u.opread.READ4res_u.resok4;
        ok.data.data_len = static_cast<uint32_t>(bytes.size());
        ok.data.data_val = r.keep(bytes);
        ok.eof = 0;
    });
    uint32_t count = 100;
    char *data = nullptr;
    uint32_t eof = 1;
    ASSERT_EQ(nfs_rpc_read_v4_minvers(f.file.as_node(), 8, &count, &data, &eof, nullptr,
                                      &open_state),
              nullptr);
    // The reference points into the recorded call, so the request has to be examined before the
    // script is cleared.
    const READ4args &a = s.calls[0].find(OP_READ)->nfs_argop4_u.opread;
    EXPECT_EQ(a.stateid.seqid, 5u);
    EXPECT_EQ(std::memcmp(a.stateid.other, "other", 5), 0);
    EXPECT_EQ(a.count, 100u);
    // Drops the recorded calls and the reply bytes kept by the script. The data read afterwards is
    // intact only if the call made its own copy, which the caller then releases with free().
    s.clear();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, count), bytes);
    EXPECT_EQ(eof, 0u);
    EXPECT_TRUE(f.file.checked());
    std::free(data);
}

TEST(NfsV4Setattr, SendsExactlyTheValuesAsked)
{
    struct Case {
        const char *what;
        nfs_sattr4 attrs;
        uint32_t mask0;
        uint32_t mask1;
        std::string values;
    };
    // Builds an XDR string by hand: three zero bytes and one length byte, enough for texts under
    // 256 characters, then the text padded to a multiple of four. "100" becomes 00 00 00 03 31 30
    // 30 00.
    auto xdr_text = [](const std::string &t) {
        std::string s(3, '\0');
        s += static_cast<char>(t.size());
        s += t;
        s.append((4 - t.size() % 4) % 4, '\0');
        return s;
    };
    const std::string size0(8, '\0');
    const std::string group100 = xdr_text("100");
    // Owner comes before group because its attribute bit is lower.
    const std::string both = xdr_text("0") + xdr_text("1");
    // Row order matters, since the index picks the call below: 0 truncates, 3 changes the mode,
    // the others change ownership. Rows 0 and 3 hold identical attributes, so what is sent follows
    // from the call; -1 marks an owner or group that is not to be set.
    const Case cases[] = {
        {"size 0", {0, -1, -1, 0}, NFS_SET_SIZE_ATTR0, 0, size0},
        {"group alone", {0, -1, 100, 0}, 0, NFS_SET_GROUP_ATTR1, group100},
        {"owner and group", {0, 0, 1, 0}, 0, NFS_SET_OWNER_ATTR1 | NFS_SET_GROUP_ATTR1, both},
        {"mode 0", {0, -1, -1, 0}, 0, NFS_SET_MODE_ATTR1, std::string(4, '\0')},
    };
    int i = 0;
    for (const Case &c : cases) {
        Fixture f(0);
        Script s;
        // The attributes before the change differ from those the node holds.
        s.then([](const COMPOUND4args &, Reply &r) {
            v4double::Attrs before;
            before.size = 99;
            r.set_attrs(r.at(OP_GETATTR), v4double::encode(before));
        });
        f.file.hold_default_attrs();
        errinfo *err = i == 0   ? nfs_rpc_ftruncate_v4(f.file.as_node(), &c.attrs, nullptr, nullptr)
                       : i == 3 ? nfs_rpc_chmod_v4(f.file.as_node(), &c.attrs, nullptr)
                                : nfs_rpc_chown_v4(f.file.as_node(), &c.attrs, nullptr);
        ++i;
        ASSERT_EQ(err, nullptr) << c.what;
        ASSERT_EQ(s.calls.size(), 1u);
        EXPECT_EQ(s.calls[0].ops(), "PUTFH GETATTR SETATTR GETATTR");
        const SETATTR4args &a = s.calls[0].find(OP_SETATTR)->nfs_argop4_u.opsetattr;
        // Two mask words are sent even when the second is 0, as for the size alone.
        ASSERT_EQ(a.obj_attributes.attrmask.bitmap4_len, 2u);
        EXPECT_EQ(a.obj_attributes.attrmask.bitmap4_val[0], c.mask0) << c.what;
        EXPECT_EQ(a.obj_attributes.attrmask.bitmap4_val[1], c.mask1) << c.what;
        EXPECT_EQ(std::string(a.obj_attributes.attr_vals.attrlist4_val,
                              a.obj_attributes.attr_vals.attrlist4_len),
                  c.values)
            << c.what;
        // The cache saw the attributes after the call and compared those before.
        EXPECT_TRUE(f.file.checked());
        EXPECT_TRUE(f.file.change_seen()) << c.what;
    }
}

TEST(NfsV4Rename, AcrossConnectionsIsExdevWithNothingSent)
{
    Fixture a(1);
    Fixture b(1);
    Script s;
    errinfo *err = nfs_rpc_rename_v4_minvers(a.dir.as_node(), "x", b.dir.as_node(), "y", nullptr);
    EXPECT_EQ(sys_errno(err), EXDEV);
    EXPECT_TRUE(s.calls.empty());
    msg_free(err);
    // Now both directories are nodes of one connection, the second with a path of its own. The
    // plain entry point sends no SEQUENCE although the fixture is set up for minor version 1.
    a.file.path = "/other";
    ASSERT_EQ(nfs_rpc_rename_v4(a.dir.as_node(), "x", a.file.as_node(), "y", nullptr), nullptr);
    // RENAME takes the saved handle as source and the current one as target. The target's
    // attributes can thus follow at once, while the source's need RESTOREFH first.
    EXPECT_EQ(s.calls[0].ops(),
              "PUTFH GETATTR SAVEFH PUTFH GETATTR RENAME GETATTR RESTOREFH GETATTR");
    EXPECT_TRUE(a.dir.checked());
    EXPECT_TRUE(a.file.checked());
}

TEST(NfsV4Readdir, SizesComeFromTheRootAndTheListingIsACopy)
{
    Fixture f(0);
    f.dir.fsinfo().rtpref = 65536;
    Script s;
    char verf[NFS4_VERIFIER_SIZE] = {};
    dirlist4 listing{};
    ASSERT_EQ(nfs_rpc_readdir_v4(f.dir.as_node(), 3, verf, &listing, nullptr), nullptr);
    const READDIR4args &a = s.calls[0].find(OP_READDIR)->nfs_argop4_u.opreaddir;
    // No directory size from the root: as much as the reply may hold, not 0
    // (to which a server answers with no entries and no end).
    EXPECT_EQ(a.dircount, 65536u);
    EXPECT_EQ(a.maxcount, 65536u);
    EXPECT_EQ(a.cookie, 3u);
    EXPECT_EQ(a.attr_request.bitmap4_val[0], readdir_attr[0]);
    EXPECT_EQ(std::string(verf, NFS4_VERIFIER_SIZE), "cookieve");
    EXPECT_TRUE(listing.eof);
    // The listing's contents belong to the caller and are released by the XDR routine; the head is
    // a local variable and is not freed.
    xdr_dirlist4(&__xdr, &listing);
}

TEST(NfsV4Failure, AFailedAttemptLeavesTheNodeAlone)
{
    Fixture f(1);
    Script s;
    s.then([](const COMPOUND4args &, Reply &r) { r.rpc_error = true; });
    f.file.attr4().time = 5;
    f.file.attr4().attrs.size = 9;
    uint32_t status = 3;
    errinfo *err = nfs_rpc_getattr_v4_minvers(f.file.as_node(), &status);
    EXPECT_NE(err, nullptr);
    // No NFS status arrived, so the call resets the 3 to 0, and the failure shows in the returned
    // error alone.
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(f.file.attr4().time, 5);
    EXPECT_EQ(f.file.attr4().attrs.size, 9u);
    // The slot's sequence id stays raised.
    EXPECT_EQ(f.client()->slot_seqid, 11);
    EXPECT_EQ(s.calls.size(), 1u);
    msg_free(err);

    // No identity record: refused, nothing sent.
    destroy_nfsclient(f.conn->v4_client);
    // Cleared together with the record, so that the next call finds no identity instead of a
    // dangling pointer.
    f.conn->v4_client = nullptr;
    err = nfs_rpc_getattr_v4(f.file.as_node(), &status);
    EXPECT_EQ(sys_errno(err), EINVAL);
    EXPECT_EQ(s.calls.size(), 1u);
    msg_free(err);
    // Gives the connection an identity record again before the fixture goes out of scope.
    create_nfsclient(&f.conn->v4_client);
}

TEST(NfsV4Members, EachSendsItsOperationsWithAttributesAround)
{
    Fixture f(2);
    Script s;
    nfs_fsstat st{};
    char verf[NFS4_VERIFIER_SIZE] = {};
    const uint32_t mode = 0700;
    nfs_fh4 *fh = nullptr;
    nfs_timed_attr4 ta{};
    // files avail, free, total; space avail, free, total.
    std::string figures;
    // Each figure becomes eight bytes, highest first. The value 4 << 32 has a zero low word, so a
    // decoder that lost the high word would return 0 for it.
    for (uint64_t v : {1ull, 2ull, 3ull, 4ull << 32, 5ull, 6ull})
        for (int shift = 56; shift >= 0; shift -= 8)
            figures += static_cast<char>((v >> shift) & 0xFF);
    s.then([&](const COMPOUND4args &, Reply &r) {
        r.set_attrs(r.at(OP_GETATTR, 1), figures, statfs_attr);
    });
    // fsstat renews the cache, mkdir, remove and commit check with both sides.
    ASSERT_EQ(nfs_rpc_getattr_fsstat_v4_minvers(f.dir.as_node(), nullptr, statfs_attr, &st),
              nullptr);
    EXPECT_TRUE(f.dir.checked());
    // Cleared between the calls, so that each later checked() speaks for the call just made.
    f.dir.reset();
    EXPECT_EQ(st.afiles, 1u);
    EXPECT_EQ(st.ffiles, 2u);
    EXPECT_EQ(st.tfiles, 3u);
    EXPECT_EQ(st.abytes, 4ull << 32);
    EXPECT_EQ(st.tbytes, 6u);
    ASSERT_EQ(nfs_rpc_mkdir_v4_minvers(f.dir.as_node(), "d", &mode, nullptr, &fh, &ta), nullptr);
    free_fh(fh);
    EXPECT_TRUE(f.dir.checked());
    f.dir.reset();
    ASSERT_EQ(nfs_rpc_remove_v4_minvers(f.dir.as_node(), "d", nullptr), nullptr);
    EXPECT_TRUE(f.dir.checked());
    ASSERT_EQ(nfs_rpc_commit_v4_minvers(f.file.as_node(), 0, 0, verf, nullptr), nullptr);
    EXPECT_TRUE(f.file.checked());
    // In the mkdir request CREATE makes the new directory the current handle, so GETFH and GETATTR
    // describe the child, and a second PUTFH returns to the parent for its attributes after the
    // change.
    const std::vector<std::string> want = {
        "SEQUENCE PUTFH GETATTR GETATTR",
        "SEQUENCE PUTFH GETATTR CREATE GETFH GETATTR PUTFH GETATTR",
        "SEQUENCE PUTFH GETATTR REMOVE GETATTR",
        "SEQUENCE PUTFH GETATTR COMMIT GETATTR",
    };
    EXPECT_EQ(s.sent(), want);
    const CREATE4args &c = s.calls[1].find(OP_CREATE)->nfs_argop4_u.opcreate;
    EXPECT_EQ(c.objtype.type, NF4DIR);
    // Mode 0700 is 0x1C0, in network order 00 00 01 C0, which the octal escapes spell. The length
    // 4 is needed because the string begins with NUL bytes.
    EXPECT_EQ(std::string(c.createattrs.attr_vals.attrlist4_val, 4),
              std::string("\0\0\001\300", 4));
    EXPECT_EQ(std::string(verf, NFS4_VERIFIER_SIZE), "verifier");
}

}  // namespace
