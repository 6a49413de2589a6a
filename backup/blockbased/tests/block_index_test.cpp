// The index entry of a block-based save set against the stand-in server's
// index daemon: the one record as the daemon keeps it (decoded from its
// index file), the size forms of the UNIX attributes, and the failures of
// the session start and of the store.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/blockbased/save/blocksave_index.h"
#include "backup/blockbased/save/blocksave_vars.h"
#include "messages/msgrec.h"
#include "backup/blockbased/tests/block_save_fixture.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/save/index_session.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testbed/qvrsimd/indexd.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace blockindext {

// Lines of the message number in the captured output.
int count_of(const std::string &said, int number)
{
    // The number is searched with its colon, as in "95861:". Blank lines are left out of the
    // count, so the result is the number of real message lines.
    int n = 0;
    for (const std::string &line : blocksavet::lines_with(said, std::to_string(number) + ":"))
        n += line.empty() ? 0 : 1;
    return n;
}

// Turns the encoded attribute bytes back into a structure. The type is set to UCA_UNIX before
// decoding, and a decoding failure is recorded without stopping the caller, since EXPECT_TRUE does
// not return. The memory stream only reads in XDR_DECODE mode, so casting the const away does no
// harm.
uca decode_cattr(const char *bytes, uint32_t length)
{
    uca o{};
    o.uca_catype = UCA_UNIX;
    XDR x{};
    __qjmo_xdrmem_create(&x, const_cast<char *>(bytes), static_cast<int>(length), XDR_DECODE);
    EXPECT_TRUE(xdr_qvrattr(&x, &o));
    XDR_DESTROY(&x);
    return o;
}

TEST(BlockIndexAttributes, SizeFormsAroundFourGiB)
{
    // The rows sit on both sides of 2^32. 4294967295 is the largest value the 32-bit field holds
    // and still goes without an extension; one more byte sets the field to 0xFFFFFFFF and moves
    // the real size to the 64-bit extension. The field alone is therefore ambiguous at 0xFFFFFFFF,
    // and exttype decides.
    const struct {
        uint64_t size;
        uint64_t field;
        int32_t exttype;
    } rows[] = {{0, 0, EXT_NONE},
                {123456789, 123456789, EXT_NONE},
                {4294967295ull, 4294967295ull, EXT_NONE},
                {4294967296ull, 0xFFFFFFFFu, EXT_SIZE64},
                {70000000000ull, 0xFFFFFFFFu, EXT_SIZE64}};
    for (const auto &row : rows) {
        uca *o = uca_alloc();
        ASSERT_NE(o, nullptr);
        o->uca_catype = UCA_NT;  // as allocated for a client of the NT name space
        blocksave_index_attributes(o, 1700000000, row.size);
        char buffer[1024];
        XDR x{};
        __qjmo_xdrmem_create(&x, buffer, sizeof buffer, XDR_ENCODE);
        ASSERT_TRUE(xdr_qvrattr(&x, o));
        // The stream position after encoding is the number of bytes written. It has to be taken
        // before XDR_DESTROY, and it is the length handed to the decoder.
        const uint32_t n = XDR_GETPOS(&x);
        XDR_DESTROY(&x);
        uca_free(o);
        uca back = decode_cattr(buffer, n);
        EXPECT_EQ(back.u.ux.ua.ua_size, row.field) << row.size;
        EXPECT_EQ(back.u.ux.ext.exttype, row.exttype) << row.size;
        if (row.exttype == EXT_SIZE64) {
            EXPECT_EQ(back.u.ux.ext.ea.size64, row.size);
        }
        EXPECT_EQ(back.uca_catype, UCA_UNIX);
        // uca_size gives one answer for both forms: for 70000000000 the 32-bit field reads
        // 0xFFFFFFFF, yet the full size comes back.
        EXPECT_EQ(uca_size(&back), row.size);
        EXPECT_TRUE(uca_is_reg(&back));
        EXPECT_TRUE(uca_is_utf8mbt(&back));
        EXPECT_EQ(back.u.ux.ua.ua_nlink, 1u);
        EXPECT_EQ(back.u.ux.ua.ua_atime, 1700000000);
        EXPECT_EQ(back.u.ux.ua.ua_mtime, 1700000000);
        EXPECT_EQ(back.u.ux.ua.ua_ctime, 1700000000);
    }
}

// Fixture with one registered save of /dev/vg0/data on client blockhost and a routed index daemon.
// Tests set the daemon's behaviour with rules(), run add(), then compare the returned error, the
// captured messages, the daemon's log and its index file.
class BlockIndex : public blocksavet::Road {
protected:
    void SetUp() override
    {
        blocksavet::Road::SetUp();
        // An ASSERT in the base SetUp only leaves that function, so its failure has to be asked
        // for here before the server is used.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(server.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS));
        qvr_t *t = get_qvr_t_varp();
        // The server name is a heap string owned by the qvr_t. The old one is freed before the new
        // one is stored, and TearDown sets the pointer to null after its own free so that a later
        // free is harmless.
        free(t->qvr_server);
        t->qvr_server = strdup("localhost");
        snprintf(t->sc.qvr_idxname, sizeof t->sc.qvr_idxname, "%s", "sessionhost");
        t->sc.sc_namespace = 1;
        t->sc.sc_index_failed = 0;
        auto *vars = new blocksavedata;
        snprintf(vars->ssname, sizeof vars->ssname, "%s", "/dev/vg0/data");
        snprintf(vars->host_name, sizeof vars->host_name, "%s", "blockhost");
        // 5368709120 is 5 * 2^30, above the 32-bit limit, so the entry of this save needs the
        // 64-bit size form.
        vars->image_size = 5368709120ll;
        blocksave_add(vars);
        vars_ = vars;
    }
    void TearDown() override
    {
        index_destroy();
        bbb_free_all();
        qvr_t *t = get_qvr_t_varp();
        free(t->qvr_server);
        t->qvr_server = nullptr;
        t->sc.sc_index_failed = 0;
        blocksavet::Road::TearDown();
    }
    void rules(const std::string &text)
    {
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_INDEXD_CONF, text));
    }
    // Output is appended to said_, so counts taken later cover every add() of the test so far. The
    // caller owns a returned error and releases it with msg_free; null means the entry was stored.
    errinfo *add(int64_t savetime)
    {
        errinfo *e = nullptr;
        said_ += testutil::capture_stderr(dir_ + "/err", [&] {
            e = blocksave_add_index_entry(vars_, nullptr, savetime);
        });
        return e;
    }
    std::string index_log() { return server.proc.read_file(QVRSIMD_INDEXD_LOG); }
    // The daemon's index file of the client: length-prefixed records.
    std::string index_file(const std::string &client)
    {
        std::string hex;
        // The file name is the client name in lower-case hex, two digits a byte: "blockhost"
        // becomes 626c6f636b686f7374.idx. The unsigned char keeps the shift from seeing a negative
        // value.
        for (unsigned char c : client) {
            static const char digits[] = "0123456789abcdef";
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        return server.proc.read_file(std::string(QVRSIMD_INDEXD_DIR) + "/" + hex + ".idx");
    }
    blocksavevars *vars_ = nullptr;
    std::string said_;
};

TEST_F(BlockIndex, OneRecordOfTheImageInNameSpace61)
{
    EXPECT_EQ(add(1700000100), nullptr);
    EXPECT_EQ(count_of(said_, 95861), 1);
    // The blank after 61 keeps the search from matching a longer number such as 610.
    const auto starts = blocksavet::lines_with(index_log(), "start blockhost 61 ");
    ASSERT_EQ(starts.size(), 1u) << index_log();
    EXPECT_EQ(blocksavet::lines_with(index_log(), "store /dev/vg0/data 1700000100").size(), 1u)
        << index_log();

    const std::string file = index_file("blockhost");
    ASSERT_GT(file.size(), 4u) << index_log();
    // The record length is stored in four bytes, highest first. The uint8_t casts stop a byte
    // above 127 from being sign-extended into the upper bits.
    const uint32_t length = (uint8_t(file[0]) << 24) | (uint8_t(file[1]) << 16) |
                            (uint8_t(file[2]) << 8) | uint8_t(file[3]);
    ASSERT_EQ(file.size(), 4u + length) << "one record only";
    // The record starts zeroed because XDR decoding allocates strings and byte arrays where it
    // finds null pointers; __qjmo_xdr_free releases them at the end.
    idxrec6 r{};
    XDR x{};
    __qjmo_xdrmem_create(&x, const_cast<char *>(file.data() + 4), static_cast<int>(length),
                         XDR_DECODE);
    ASSERT_TRUE(xdr_idxrec6(&x, &r));
    XDR_DESTROY(&x);
    EXPECT_EQ(r.sr_id, 0u);
    EXPECT_EQ(r.sr_size, 5368709120ull);
    EXPECT_EQ(r.sr_savetime, 1700000100);
    EXPECT_EQ(r.sr_appid, 61u);
    EXPECT_STREQ(r.sr_filename, "/dev/vg0/data");
    EXPECT_EQ(r.sr_fid.fileid_len, 0u);
    EXPECT_EQ(r.sr_catype, 0x5281983u);
    uca a = decode_cattr(r.sr_cattr.clientattr_val, r.sr_cattr.clientattr_len);
    EXPECT_EQ(a.u.ux.ua.ua_size, 0xFFFFFFFFu);
    EXPECT_EQ(a.u.ux.ext.exttype, EXT_SIZE64);
    EXPECT_EQ(a.u.ux.ext.ea.size64, 5368709120ull);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_idxrec6), &r);
}

TEST_F(BlockIndex, StoreFailurePostedOncePerProcessAndNothingCommitted)
{
    rules("error 3 55123 2\n");
    // Both stores return their error to the caller, but said_ holds the output of both rounds and
    // message 95859 is in it only once.
    for (int i = 0; i < 2; ++i) {
        errinfo *e = add(1700000200 + i);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, 55123);
        msg_free(e);
    }
    EXPECT_EQ(count_of(said_, 95859), 1);
    EXPECT_EQ(count_of(said_, 95861), 0);
    EXPECT_TRUE(index_file("blockhost").empty()) << index_log();
}

TEST_F(BlockIndex, RefusedSessionStartsArePosted)
{
    // Without a session of the save's own, the thread authenticates first.
    rules("error 1 55321 1\n");
    errinfo *e = add(1700000300);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 55321);
    msg_free(e);
    EXPECT_EQ(count_of(said_, 86935), 1);
    EXPECT_EQ(count_of(said_, 86936), 0);

    // The save's own session stays as it is; the entry's start is refused.
    qvr_t *t = get_qvr_t_varp();
    ASSERT_EQ(qjmo_index_auth(t, nullptr, 1), nullptr);
    index_handle_t *own = t->sc.index_handle;
    ASSERT_NE(own, nullptr);
    // The new rule is written after the save's own session exists, so it meets only the start made
    // for the entry. The different code, 55322, tells this refusal from the first one.
    rules("error 1 55322 1\n");
    e = add(1700000301);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 55322);
    msg_free(e);
    // said_ still holds the first phase, where 86936 was counted as 0, so this one line belongs to
    // the second refusal.
    EXPECT_EQ(count_of(said_, 86936), 1);
    // The entry works on a session beside the save's own; a refused start must not replace or drop
    // the handle the save goes on using.
    EXPECT_EQ(t->sc.index_handle, own);
    EXPECT_TRUE(blocksavet::lines_with(index_log(), "store").empty()) << index_log();
}

// The entry's credential names the save's client: an index that opens no
// other client's index for a caller takes the entry.
TEST_F(BlockIndex, TheEntrysCredentialNamesTheSavesClient)
{
    qvr_t *t = get_qvr_t_varp();
    ASSERT_EQ(qjmo_index_auth(t, nullptr, 1), nullptr);
    // Set after the save's own authentication, so the rule is in force for the entry's start and
    // not for the session made above.
    rules("owncred\n");
    errinfo *e = add(1700000350);
    EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "") << said_;
    msg_free(e);
    EXPECT_EQ(blocksavet::lines_with(index_log(), "store /dev/vg0/data 1700000350").size(), 1u)
        << index_log();
    EXPECT_FALSE(index_file("blockhost").empty()) << index_log();
}

TEST_F(BlockIndex, KilledServerFailsNamingIt)
{
    const pid_t pid = server.proc.pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    errinfo *e = add(1700000400);
    ASSERT_NE(e, nullptr);
    msg_free(e);
    EXPECT_NE(said_.find("'localhost'"), std::string::npos) << said_;
    EXPECT_EQ(count_of(said_, 95861), 0);
}

TEST_F(BlockIndex, BusyIndexIsWaitedForWithinAnHour)
{
    testutil::SleepMovesClock clock;
    // Without a session of its own the thread's first start is the save's.
    qvr_t *t = get_qvr_t_varp();
    ASSERT_EQ(qjmo_index_auth(t, nullptr, 1), nullptr);
    rules("busy 1 3\n");
    EXPECT_EQ(add(1700000500), nullptr);
    // slept() counts milliseconds. Three busy answers cost three waits of 20 seconds, 60000 in
    // all, without the test really waiting.
    EXPECT_EQ(clock.slept(), 3 * 20000);
    EXPECT_EQ(count_of(said_, 95861), 1);
    rules("busy 1 100000\n");
    errinfo *e = add(1700000501);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 53001);
    msg_free(e);
    // slept() runs on from the first part, so its 60000 is added to both bounds. The upper bound
    // leaves 20 seconds, one more wait, past the hour. The 100000 busy answers would last far
    // longer, so it is the time limit that ends the loop.
    EXPECT_GE(clock.slept(), 3 * 20000 + int64_t{3600} * 1000);
    EXPECT_LE(clock.slept(), 3 * 20000 + int64_t{3620} * 1000);
}

}  // namespace blockindext
