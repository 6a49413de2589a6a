// The backup-piece file id against the wire table (type word, then the
// 20-byte save-set id; a first word above 28 is the legacy 8-byte form),
// the transfer flag, and the save-file header a piece starts with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "oracle/qxora_fid.h"
#include "oracle/qxora_parms.h"
#include "oracle/qxora_sess.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

// Lays each word out most significant byte first, the order XDR puts on the wire, whatever the
// host's own order: 0x01020304 becomes 01 02 03 04. The shift is signed so that the loop can end
// once it drops below zero.
std::vector<uint8_t> be_words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(w >> shift));
    return out;
}

// Decodes bytes: ok, the id and the bytes consumed.
bool decode_fid(std::vector<uint8_t> bytes, qxora_fid *fid, unsigned *used)
{
    // The vector came by value, so the stream works on a private copy and callers can pass a
    // temporary or reuse their bytes afterwards.
    XDR x{};
    __qjmo_xdrmem_create(&x, reinterpret_cast<char *>(bytes.data()), static_cast<int>(bytes.size()),
                         XDR_DECODE);
    // The position is taken after a refusal too, so it then tells how far the decoder got before
    // it gave up.
    const bool ok = xdr_qxora_fid(&x, fid);
    *used = XDR_GETPOS(&x);
    return ok;
}

TEST(QxoraFid, EncodesTheTypeWordThenTheSaveSetId)
{
    qxora_fid fid{};
    fid.type = QXORA_FID_CURRENT;
    // Five words make the 20 bytes of the id. They are copied in as raw bytes, and the test
    // expects the same bytes in the same order on the wire.
    const std::vector<uint8_t> id = be_words({5, 0x01020304, 0x5566, 0x77, 0xa0b0c0d0});
    memcpy(&fid.ssid, id.data(), sizeof fid.ssid);
    char buf[64] = {};
    XDR x{};
    __qjmo_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_TRUE(xdr_qxora_fid(&x, &fid));
    // 4 bytes of type and 20 of id. The buffer is larger, so 24 is what the encoder wrote and not
    // where it ran out of room.
    ASSERT_EQ(XDR_GETPOS(&x), 24u);
    std::vector<uint8_t> want = be_words({3});
    want.insert(want.end(), id.begin(), id.end());
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 24), want);

    // Decodes the expected bytes rather than the encoder's output, so each direction is held to
    // the table by itself.
    qxora_fid back{};
    unsigned used = 0;
    ASSERT_TRUE(decode_fid(want, &back, &used));
    EXPECT_EQ(used, 24u);
    EXPECT_EQ(back.type, 3u);
    EXPECT_EQ(memcmp(&back.ssid, &fid.ssid, sizeof back.ssid), 0);
}

TEST(QxoraFid, DecodesTheLegacyFormAndRefusesBrokenInput)
{
    qxora_fid fid{};
    unsigned used = 0;
    // Above 28: a 32-bit save-set id and a dropped word.
    ASSERT_TRUE(decode_fid(be_words({29, 0xdeadbeef, 0xffffffff}), &fid, &used));
    // 29 is the lowest legacy value and is itself the save-set id. The second word is consumed and
    // dropped, and the third stays unread: 8 of 12 bytes.
    EXPECT_EQ(used, 8u);
    EXPECT_EQ(fid.type, QXORA_FID_LEGACY);
    // The short id must be stored in its widened form, and narrowing it again must give back 29.
    qjui_t widened{};
    ssid5_to_ssid(&widened, 29);
    EXPECT_EQ(memcmp(&fid.ssid, &widened, sizeof widened), 0);
    EXPECT_EQ(ssid_to_ssid5(&fid.ssid), 29u);

    // The rows sit on the edges of the choice made by the first word: 28 still needs the full 24
    // bytes, while 0x40000000 is above 28 and so needs a second word.
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
        bool ok;
        unsigned used;
    } rows[] = {
        {"28 is still a type word", be_words({28, 1, 2, 3, 4, 5}), true, 24},
        {"type 0", be_words({0, 1, 2, 3, 4, 5}), false, 4},
        {"id cut short", be_words({3, 1, 2}), false, 4},
        {"legacy without its second word", be_words({0x40000000}), false, 4},
        {"nothing", {}, false, 0},
    };
    for (const auto &r : rows) {
        qxora_fid f{};
        unsigned n = 0;
        EXPECT_EQ(decode_fid(r.bytes, &f, &n), r.ok) << r.what;
        // Only a successful decode has its position compared.
        if (r.ok) {
            EXPECT_EQ(n, r.used) << r.what;
        }
    }
}

// A record's file id is read only when it has one; without, none is given.
TEST(QxoraFid, ARecordGivesItsFileIdOnlyWhenItHasOne)
{
    std::vector<uint8_t> id = be_words({3, 1, 2, 3, 4, 5});
    char *bytes = reinterpret_cast<char *>(id.data());
    // Pointer and length must both be set; either one alone counts as no id.
    const struct {
        const char *what;
        char *val;
        uint32_t len;
        bool ok;
    } rows[] = {
        {"a type-3 id", bytes, 24, true},
        {"a length without bytes", nullptr, 24, false},
        {"bytes of no length", bytes, 0, false},
    };
    for (const auto &r : rows) {
        saverec rec{};
        rec.sr_fid.fileid_val = r.val;
        rec.sr_fid.fileid_len = r.len;
        // Filled with 0x55 so that a type of 0 after a refusal shows the call cleared it, not that
        // it was zero beforehand.
        qxora_fid fid;
        memset(&fid, 0x55, sizeof fid);
        EXPECT_EQ(qxora_fid_of_record(&rec, &fid), r.ok) << r.what;
        EXPECT_EQ(fid.type, r.ok ? 3u : 0u) << r.what;
    }
    qxora_fid fid;
    EXPECT_FALSE(qxora_fid_of_record(nullptr, &fid));
}

TEST(QxoraFid, TheTransferFlagHoldsOnlyBetweenStartAndEnd)
{
    // The flag lives outside the test, so this first check relies on no earlier test in the
    // process leaving a transfer started.
    EXPECT_EQ(cs_check(), 0);
    cs_start(1);
    EXPECT_EQ(cs_check(), 1);
    cs_end();
    EXPECT_EQ(cs_check(), 0);
}

// The header of a piece: SF_MAGIC3, the piece's name, a type-3 file id and
// UNIX attributes of the real user (14 words: type 1, mode 0600, one link).
TEST(QxoraFid, ThePieceHeaderCarriesTheFileIdAndUnixAttributes)
{
    qxora_parms_t *parms = qxora_parms_create(nullptr, 0);
    ASSERT_NE(parms, nullptr);
    qxora_sess_t *sess = qxora_sess_create(nullptr, parms, 1);
    // The name must be set before the header is built, which takes sr_filename from it.
    sess->backup_file_name = strdup("piece7");
    sfhead *head = nullptr;
    ASSERT_EQ(qxora_build_sfhead(sess, &head), nullptr);
    EXPECT_EQ(head->sf_more, 1);
    EXPECT_EQ(head->sf_magic, 0x03175803u);
    EXPECT_STREQ(head->sf_saverec.sr_filename, "piece7");
    EXPECT_EQ(head->sf_saverec.sr_catype, 0x05281983u);
    // Stops the test on a wrong length, since the next check reads through the pointer. Only the
    // type word is compared there, not the 20 id bytes.
    ASSERT_EQ(head->sf_saverec.sr_fid.fileid_len, 24u);
    EXPECT_EQ(std::vector<uint8_t>(head->sf_saverec.sr_fid.fileid_val,
                                   head->sf_saverec.sr_fid.fileid_val + 4),
              be_words({3}));
    const std::vector<uint8_t> ua = be_words({1, 0600, 1, static_cast<uint32_t>(getuid()),
                                              static_cast<uint32_t>(getgid()), 0, 0, 0, 0, 0, 0, 0,
                                              0, 0});
    // 14 words are 56 bytes. The length is settled first because it bounds the range read from the
    // header below.
    ASSERT_EQ(head->sf_saverec.sr_cattr.clientattr_len, ua.size());
    EXPECT_EQ(std::vector<uint8_t>(head->sf_saverec.sr_cattr.clientattr_val,
                                   head->sf_saverec.sr_cattr.clientattr_val + ua.size()),
              ua);
    // Released in the reverse order of creation: the header, then the session it was built from,
    // then the parameters the session was given.
    qxora_sess_free_sfhead(head);
    qxora_sess_destroy(sess);
    qxora_parms_destroy(parms);
}

}  // namespace
