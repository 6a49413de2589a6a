// NFSv4 open state against scripted COMPOUND replies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libqxnfs/nfs_v4client.h"
#include "libqxnfs/nfs_v4open.h"
#include "libqxnfs/tests/nfs_v4_double.h"
#include "messages/debug.h"
#include "rpc/lib/xdr/xdr.h"
#include "testutil/testfiles.h"

namespace {

using v4double::Fixture;
using v4double::Reply;
using v4double::Script;
using v4double::sys_errno;

// Expects a call that contains an OPEN, since find()'s result is used unchecked. The owner is
// counted bytes, hence the explicit length.
std::string owner_of(const v4double::Call &call)
{
    const OPEN4args &o = call.find(OP_OPEN)->nfs_argop4_u.opopen;
    return std::string(o.owner.owner.owner_val, o.owner.owner.owner_len);
}

// One create's outputs, freed at the end.
struct Created {
    // Null until a request fills it in, so the destructor also works after an open that failed or
    // was refused.
    nfs_fh4 *fh = nullptr;
    nfs_timed_attr4 attrs{};
    nfs_stateid *stateid = nullptr;
    // Neither of the usual answers, so a 0 afterwards shows that the request wrote it.
    uint32_t confirm = 9;
    ~Created()
    {
        if (fh) {
            // Handle contents first, then the record itself. The stateid is one flat block and
            // needs no check, as free() accepts null.
            xdr_nfs_fh4(&__xdr, fh);
            std::free(fh);
        }
        std::free(stateid);
    }
};

// The owner is "sid-", the client's open counter and the process id. The counter starts at -1 and
// goes up with each open, giving 0 for the create and 1 for the plain open.
TEST(NfsV4Open, EveryOpenHasANewOwner)
{
    Fixture f(0);
    Script s;
    const std::string pid = std::to_string(getpid());
    Created a;
    Created b;
    // The directory's attributes before the create differ from those it holds.
    s.then([](const COMPOUND4args &, Reply &r) {
        // The first GETATTR of the create reads the directory before the OPEN. It reports size 99
        // where the node holds 0, and that difference is what change_seen() should pick up.
        v4double::Attrs before;
        before.size = 99;
        r.set_attrs(r.at(OP_GETATTR), v4double::encode(before));
    });
    f.dir.hold_default_attrs();
    ASSERT_EQ(nfs_rpc_create_v4(f.dir.as_node(), "a", NFS_V4_CREATE_UNCHECKED, nullptr, nullptr,
                                &a.fh, &a.attrs, &a.stateid, &a.confirm),
              nullptr);
    // Only the create tells the cache about its directory, with both sides.
    EXPECT_TRUE(f.dir.checked());
    EXPECT_TRUE(f.dir.change_seen());
    // Forgets what the create stored, so the last check of the test speaks of the plain open
    // alone.
    f.dir.reset();
    ASSERT_EQ(nfs_rpc_open_stateid_v4(f.dir.as_node(), "b", nullptr, &b.attrs, &b.fh, &b.stateid,
                                      &b.confirm),
              nullptr);
    EXPECT_EQ(s.sent(), (std::vector<std::string>{"PUTFH GETATTR OPEN GETFH GETATTR PUTFH GETATTR",
                                                  "PUTFH OPEN GETFH GETATTR"}));
    EXPECT_EQ(owner_of(s.calls[0]), "sid-0" + pid);
    EXPECT_EQ(owner_of(s.calls[1]), "sid-1" + pid);
    for (const auto &call : s.calls) {
        const OPEN4args &o = call.find(OP_OPEN)->nfs_argop4_u.opopen;
        // A new owner starts its own sequence, so both opens send 0 and neither depends on the
        // other's count.
        EXPECT_EQ(o.seqid, 0u);
        EXPECT_EQ(o.share_access, 3u);
        EXPECT_EQ(o.share_deny, 0u);
        EXPECT_EQ(o.owner.clientid, 0x5555u);
        EXPECT_EQ(o.claim.claim, CLAIM_NULL);
    }
    EXPECT_EQ(s.calls[1].find(OP_OPEN)->nfs_argop4_u.opopen.openhow.opentype, OPEN4_NOCREATE);
    ASSERT_NE(a.stateid, nullptr);
    EXPECT_EQ(a.stateid->seqid, 1u);
    EXPECT_EQ(std::memcmp(a.stateid->other, "open-state-1", 12), 0);
    EXPECT_EQ(a.confirm, 0u);
    EXPECT_NE(a.attrs.time, 0);
    EXPECT_EQ(std::string(b.fh->nfs_fh4_val, b.fh->nfs_fh4_len), "fh:new");
    // The opened file's attributes reach the caller, not the directory.
    EXPECT_NE(b.attrs.time, 0);
    EXPECT_EQ(b.attrs.attrs.fileid, 42u);
    EXPECT_FALSE(f.dir.checked());
}

// The mode and the kind of create come from the caller. A mode of 0 means no attributes at all: no
// value bytes and an empty bitmap, not a mode attribute of zero.
TEST(NfsV4Open, CreateModeAndAttributesAreTheCallers)
{
    struct Case {
        uint32_t create_mode;
        uint32_t mode;
        createmode4 sent;
        std::string values;
    };
    // 0644 is 0x1A4, which as a big-endian word is 00 00 01 A4, written here in octal escapes. The
    // length is given because the literal starts with zeros and would otherwise come out empty.
    const Case cases[] = {
        {NFS_V4_CREATE_GUARDED, 0644, GUARDED4, std::string("\0\0\001\244", 4)},
        {NFS_V4_CREATE_UNCHECKED, 0, UNCHECKED4, ""},
    };
    for (const Case &c : cases) {
        Fixture f(1);
        Script s;
        Created made;
        ASSERT_EQ(nfs_rpc_create_v4_minvers(f.dir.as_node(), "n", c.create_mode, &c.mode, nullptr,
                                            &made.fh, &made.attrs, &made.stateid, &made.confirm),
                  nullptr);
        EXPECT_EQ(s.calls[0].ops(), "SEQUENCE PUTFH GETATTR OPEN GETFH GETATTR PUTFH GETATTR");
        const OPEN4args &o = s.calls[0].find(OP_OPEN)->nfs_argop4_u.opopen;
        EXPECT_EQ(o.openhow.opentype, OPEN4_CREATE);
        const createhow4 &how = o.openhow.openflag4_u.how;
        EXPECT_EQ(how.mode, c.sent);
        const fattr4 &attrs = how.createhow4_u.createattrs;
        // An empty value list may decode to a null pointer, which a std::string cannot be built
        // from even with length 0.
        EXPECT_EQ(std::string(attrs.attr_vals.attrlist4_val ? attrs.attr_vals.attrlist4_val : "",
                              attrs.attr_vals.attrlist4_len),
                  c.values);
        // The mode is attribute 33, bit 1 of the second bitmap word, so sending it takes two
        // words.
        EXPECT_EQ(attrs.attrmask.bitmap4_len, c.values.empty() ? 0u : 2u);
        EXPECT_EQ(std::string(o.claim.open_claim4_u.file.utf8string_val,
                              o.claim.open_claim4_u.file.utf8string_len),
                  "n");
    }
}

// Follows two numbers that advance separately. The owner's sequence is 0 for the open, 1 for the
// confirm and 2 for the close; the stateid's own goes from 1 to 2 when the confirm's reply
// replaces it.
TEST(NfsV4Open, ConfirmedOpenClosesWithTheNextSequence)
{
    Fixture f(0);
    Script s;
    // A second flag is set beside CONFIRM, so the need to confirm has to be recognised among other
    // bits.
    s.then([](const COMPOUND4args &, Reply &r) {
        r.at(OP_OPEN).nfs_resop4_u.opopen.OPEN4res_u.resok4.rflags = OPEN4_RESULT_CONFIRM |
                                                                     OPEN4_RESULT_LOCKTYPE_POSIX;
    });
    Created made;
    ASSERT_EQ(nfs_rpc_create_v4(f.dir.as_node(), "c", NFS_V4_CREATE_UNCHECKED, nullptr, nullptr,
                                &made.fh, &made.attrs, &made.stateid, &made.confirm),
              nullptr);
    EXPECT_NE(made.confirm, 0u);
    uint32_t seqid = 1;  // the dispatcher raised it after the open
    // Success has two effects the close relies on: the stateid takes the reply's value and the
    // caller's sequence is raised from 1 to 2.
    ASSERT_EQ(nfs_rpc_confirm_stateid_v4(f.file.as_node(), nullptr, &made.stateid, &seqid),
              nullptr);
    EXPECT_EQ(seqid, 2u);
    ASSERT_NE(made.stateid, nullptr);
    EXPECT_EQ(made.stateid->seqid, 2u);
    ASSERT_EQ(nfs_rpc_close_v4(f.file.as_node(), made.stateid, seqid), nullptr);
    ASSERT_EQ(s.sent(), (std::vector<std::string>{"PUTFH GETATTR OPEN GETFH GETATTR PUTFH GETATTR",
                                                  "PUTFH OPEN_CONFIRM", "PUTFH CLOSE"}));
    const OPEN_CONFIRM4args &oc = s.calls[1].find(OP_OPEN_CONFIRM)->nfs_argop4_u.opopen_confirm;
    EXPECT_EQ(oc.seqid, 1u);
    EXPECT_EQ(oc.open_stateid.seqid, 1u);
    EXPECT_EQ(std::memcmp(oc.open_stateid.other, "open-state-1", 12), 0);
    const CLOSE4args &cl = s.calls[2].find(OP_CLOSE)->nfs_argop4_u.opclose;
    EXPECT_EQ(cl.seqid, 2u);
    EXPECT_EQ(cl.open_stateid.seqid, 2u);
}

// A failed confirm must change neither the stateid, nor the pointer to it, nor the sequence,
// because the caller still owns that state and may try again or close with it.
TEST(NfsV4Open, AFailedConfirmLeavesTheStateAsItWas)
{
    Fixture f(0);
    Script s;
    s.then_status(NFS4ERR_BAD_STATEID);
    nfs_stateid *sid = static_cast<nfs_stateid *>(std::calloc(1, sizeof(nfs_stateid)));
    sid->seqid = 4;
    // Remembers the address, so a record replaced by an equal one would be noticed too.
    nfs_stateid *kept = sid;
    uint32_t seqid = 1;
    uint32_t status = 0;
    errinfo *err = nfs_rpc_confirm_stateid_v4(f.file.as_node(), &status, &sid, &seqid);
    EXPECT_NE(err, nullptr);
    EXPECT_EQ(status, static_cast<uint32_t>(NFS4ERR_BAD_STATEID));
    EXPECT_EQ(sid, kept);
    EXPECT_EQ(sid->seqid, 4u);
    EXPECT_EQ(seqid, 1u);
    msg_free(err);

    // A reply that says success but ends before the confirmation.
    s.then([](const COMPOUND4args &, Reply &r) { r.res.resarray.resarray_len = 1; });
    err = nfs_rpc_confirm_stateid_v4(f.file.as_node(), &status, &sid, &seqid);
    // The server's status stays 0 because it reported success. The missing result shows only in
    // the error record, so a caller has to check that and not the status alone.
    EXPECT_EQ(sys_errno(err), EIO);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(sid, kept);
    EXPECT_EQ(sid->seqid, 4u);
    EXPECT_EQ(seqid, 1u);
    msg_free(err);
    std::free(sid);
}

// The rejected open used up owner 0, so the repeat after registering goes out as owner 1. The
// whole COMPOUND is built again, which is how it gets the new client id in place of 0x5555.
TEST(NfsV4Open, StaleClientIdRegistersAgainAndOpensWithTheNextOwner)
{
    Fixture f(0);
    Script s;
    s.then_status(NFS4ERR_STALE_CLIENTID);
    Created made;
    ASSERT_EQ(nfs_rpc_create_v4(f.dir.as_node(), "s", NFS_V4_CREATE_GUARDED, nullptr, nullptr,
                                &made.fh, &made.attrs, &made.stateid, &made.confirm),
              nullptr);
    ASSERT_EQ(s.sent(),
              (std::vector<std::string>{"PUTFH GETATTR OPEN GETFH GETATTR PUTFH GETATTR",
                                        "SETCLIENTID", "SETCLIENTID_CONFIRM",
                                        "PUTFH GETATTR OPEN GETFH GETATTR PUTFH GETATTR"}));
    const std::string pid = std::to_string(getpid());
    EXPECT_EQ(owner_of(s.calls[0]), "sid-0" + pid);
    EXPECT_EQ(owner_of(s.calls[3]), "sid-1" + pid);
    // The second owner carries the new client id.
    EXPECT_EQ(s.calls[3].find(OP_OPEN)->nfs_argop4_u.opopen.owner.clientid, 0x0A0B0C0D01020304u);
    // The repeated create still passes its directory attributes to the cache; the failed first try
    // does not prevent that.
    EXPECT_TRUE(f.dir.checked());
}

// A slash gives EINVAL and 300 characters give ENAMETOOLONG. Both are found before anything is
// sent, so the open counter stays at -1 and no owner number is lost.
TEST(NfsV4Open, BadNamesAreRefusedBeforeTheOwnerIsUsed)
{
    Fixture f(1);
    Script s;
    Created made;
    errinfo *err = nfs_rpc_create_v4_minvers(f.dir.as_node(), "a/b", NFS_V4_CREATE_UNCHECKED,
                                             nullptr, nullptr, &made.fh, &made.attrs, &made.stateid,
                                             &made.confirm);
    EXPECT_EQ(sys_errno(err), EINVAL);
    msg_free(err);
    // The temporary string lives until the whole call has returned, so its c_str() is valid
    // throughout.
    err = nfs_rpc_create_v4_minvers(f.dir.as_node(), std::string(300, 'x').c_str(),
                                    NFS_V4_CREATE_UNCHECKED, nullptr, nullptr, &made.fh,
                                    &made.attrs, &made.stateid, &made.confirm);
    EXPECT_EQ(sys_errno(err), ENAMETOOLONG);
    msg_free(err);
    EXPECT_TRUE(s.calls.empty());
    EXPECT_EQ(f.client()->open_owner, -1);
    EXPECT_EQ(made.stateid, nullptr);
}

// A failed open's trace line names the request.
TEST(NfsV4Open, AFailedOpenIsTracedByItsName)
{
    Fixture f(0);
    Script s;
    s.then_status(NFS4ERR_NOENT);
    FILE *fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    // Sends the debug output to a temporary file that the test keeps open and reads back
    // afterwards.
    dfopen_use_existing_filehndl(fp);
    const uint32_t saved = Nfs_trace;
    Nfs_trace = NFS_TRACE_CONNECT;
    Created b;
    errinfo *err = nfs_rpc_open_stateid_v4(f.dir.as_node(), "gone", nullptr, &b.attrs, &b.fh,
                                           &b.stateid, &b.confirm);
    // The trace flags are global, so they are put back right after the request, before any check.
    Nfs_trace = saved;
    dfclose();
    // The stream still belongs to the test after dfclose(); writing left its position at the end,
    // so it is rewound before reading.
    std::rewind(fp);
    const std::string lines = testutil::read_stream(fp);
    std::fclose(fp);
    EXPECT_NE(err, nullptr);
    EXPECT_EQ(b.stateid, nullptr);
    // 2 is NFS4ERR_NOENT, the scripted status. The trailing newline in the pattern keeps a longer
    // number that starts with 2 from matching.
    EXPECT_NE(lines.find("libqxnfs RPC V4 OPEN STATEID NFS status: 2\n"), std::string::npos)
        << lines;
    msg_free(err);
}

}  // namespace
