// The index front end's helpers: name spaces, encoded lengths, queries,
// the purge list and file-system name spaces.
#include <gtest/gtest.h>

#include <string>

#include "qvr/lib/sessions/index/index_client.h"

namespace {

// Matching is case-sensitive: "oracle" is 25, "Oracle" is 0. An absent or empty name means 1, the
// number of "BACKUP", while an unknown name gives 0, the number that converts back to "all".
TEST(IndexClient, NameSpaceConversion)
{
    struct {
        const char *name;
        uint32_t number;
    } to_number[] = {{nullptr, 1},   {"", 1},          {"BACKUP", 1}, {"Oracle", 0},
                     {"oracle", 25}, {"wagt_bbb", 68}, {"vorvm", 76}, {"nosuch", 0}};
    for (const auto &c : to_number)
        EXPECT_EQ(itypetoi(c.name), c.number) << (c.name ? c.name : "(absent)");
    // The two directions need not mirror each other: "wagt_bbb" converts to 68, but 68 converts
    // back to "winvane_bbb".
    EXPECT_STREQ(itoitype(68), "winvane_bbb");
    EXPECT_STREQ(itoitype(0), "all");
    // A number with no name yields null, not an empty string, so the result must be checked before
    // it is used as text.
    EXPECT_EQ(itoitype(5), nullptr);
}

TEST(IndexClient, EncodedLength)
{
    EXPECT_EQ(index_rec6_length(nullptr), 0u);
    idxrec6 r{};
    r.sr_filename = const_cast<char *>("");
    // A zeroed record with an empty name still encodes to 48 bytes. The name adds to that below,
    // and 12000 is a multiple of 4, so padding plays no part in the sum.
    EXPECT_EQ(index_rec6_length(&r), 48u);
    // Longer than a 9216-byte buffer: counted in full.
    std::string longname(12000, 'p');
    r.sr_filename = longname.data();
    EXPECT_EQ(index_rec6_length(&r), 48u + 12000u);
}

TEST(IndexClient, SpaceDiffOutsideTheBufferIsZero)
{
    // No session on this thread: the space left is 0.
    EXPECT_EQ(index_buffer_space_left(), 0u);
    // The difference becomes 0 as soon as the size passes 16384, so an oversized request does not
    // wrap round to a huge unsigned value.
    EXPECT_EQ(index_buffer_space_diff(16384), 16384u);
    EXPECT_EQ(index_buffer_space_diff(16385), 0u);
}

TEST(IndexClient, SetQueryByTimeKind)
{
    struct {
        int32_t kind;
        int32_t match;
    } cases[] = {{QVR_QT_EXACT, QVRFX_TM_EQUAL},
                 {QVR_QT_ASOF, QVRFX_TM_ASOF},
                 {QVR_QT_NONE, QVRFX_TM_NONE}};
    qvr_key key{};
    key.kind = QVR_KEY_NAME;
    key.name = const_cast<char *>("/etc");
    for (const auto &c : cases) {
        qvr_qtime t{c.kind, 77};
        qvrfx_query q{};
        index_setquery(&key, &t, &q);
        EXPECT_EQ(q.qtime.match, c.match);
        // This compares pointers, not text: the query borrows the key's name, so the key's string
        // must outlive it.
        EXPECT_EQ(q.name, key.name);
        EXPECT_EQ(q.fid, nullptr);
    }
    // A file-id key asks by its id only, whatever its name field holds; no key asks by neither.
    key.kind = QVR_KEY_FID;
    qvrfx_query q{};
    index_setquery(&key, nullptr, &q);
    EXPECT_EQ(q.name, nullptr);
    EXPECT_EQ(q.fid, &key.fid);
    // The query still holds the file id set by the previous call, so this also proves that a null
    // key clears both fields.
    index_setquery(nullptr, nullptr, &q);
    EXPECT_EQ(q.name, nullptr);
    EXPECT_EQ(q.fid, nullptr);
    qvrfx6_query q6{};
    index_init_query6(&q6, key.name, 3, 10, 20, QVRFX_TM_RANGE);
    EXPECT_EQ(q6.qtime.range.begin, 10);
    EXPECT_EQ(q6.qtime.range.end, 20);
    // An as-of query whose begin is 0 loses its time condition, even though end is 20.
    index_init_query6(&q6, key.name, 3, 0, 20, QVRFX_TM_ASOF);
    EXPECT_EQ(q6.qtime.match, QVRFX_TM_NONE);
}

TEST(IndexClient, PurgeListKeepsTheNodeBeingFilledFirst)
{
    index_purgelist_t *list = nullptr;
    // Even and odd turns differ only in the case of the host name, yet share a node. The first 100
    // times fill it; the 101st, 1100, opens a new node ahead of it.
    for (int i = 0; i < 101; ++i)
        ASSERT_NE(index_purgelist(&list, i % 2 ? "Host" : "host", 1000 + i), nullptr);
    ASSERT_NE(index_purgelist(&list, "other", 5), nullptr);
    ASSERT_NE(list, nullptr);
    // "other" was added last but sits third, behind both nodes of "host". One client can therefore
    // own several nodes, and a reader must walk the whole list.
    EXPECT_EQ(list->count, 1u);
    EXPECT_EQ(list->times[0], 1100);
    ASSERT_NE(list->next, nullptr);
    EXPECT_EQ(list->next->count, 100u);
    ASSERT_NE(list->next->next, nullptr);
    EXPECT_STREQ(list->next->next->client, "other");
    EXPECT_EQ(list->next->next->next, nullptr);
    index_purgelist_free(list);
}

TEST(IndexClient, FileSystemNameSpaces)
{
    // 0x08061966 gives 0 here because the record carries no attributes; with a descriptor its
    // owner decides, as AnXbsaEntryHasItsOwnersNameSpace shows.
    struct {
        uint64_t catype;
        uint32_t ns;
    } cases[] = {{0x12041952, 1}, {0x92051805, 1}, {0x11168807, 2}, {0x11168808, 0},
                 {0x56061904, 4}, {0x08061966, 0}, {0x69696969, 0}};
    for (const auto &c : cases) {
        idxrec6 r{};
        r.sr_catype = c.catype;
        EXPECT_EQ(get_namespace(&r), c.ns) << std::hex << c.catype;
    }
    EXPECT_EQ(bsa_decode_namespace_owner("MSSQL"), 5u);
    EXPECT_EQ(bsa_decode_namespace_owner("mssql"), 0u);
    EXPECT_EQ(get_namespace(nullptr), 0u);
    EXPECT_EQ(bsa_decode_namespace(nullptr), 0u);
}

// XDR words and strings as the descriptor's table lays them out.
void put_word(std::string &out, uint32_t v)
{
    // The high byte goes first: 4096 becomes 00 00 10 00.
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(v >> shift);
}
void put_text(std::string &out, const std::string &text)
{
    put_word(out, static_cast<uint32_t>(text.size()));
    out += text;
    // "SYBASE" takes 4 bytes of length, 6 of text and 2 of padding. The outer remainder keeps a
    // text of 4 or 8 bytes from gaining 4 needless zeros.
    out.append((4 - text.size() % 4) % 4, '\0');
}

// An XBSA object descriptor: version, owners, names, time, copy type,
// restore order, group names, size, resource type, object type and status,
// description, information and the caller's opaque bytes.
std::string descriptor_bytes(const std::string &owner)
{
    std::string d;
    put_word(d, 1);
    put_text(d, owner);
    put_text(d, "sybase");
    put_text(d, "/ASE1");
    put_text(d, "/sales");
    put_word(d, 1700000000);
    put_word(d, 3);
    put_word(d, 1700000000);
    put_word(d, 1);
    put_text(d, "");
    put_text(d, "");
    put_word(d, 0);
    put_word(d, 4096);
    put_text(d, "database");
    put_word(d, 4);
    put_word(d, 2);
    put_text(d, "");
    put_text(d, "full:0");
    put_text(d, "");
    return d;
}

TEST(IndexClient, AnXbsaEntryHasItsOwnersNameSpace)
{
    // The descriptor contains zero bytes, so it is kept in a std::string with its own length. The
    // row cut to 40 bytes ends just after "/ASE1": its owner is intact, but the incomplete
    // descriptor still gives 0.
    struct Row {
        const char *what;
        std::string cattr;
        uint32_t ns;
    } rows[] = {
        {"Sybase", descriptor_bytes("SYBASE"), 8},
        {"SAP IQ", descriptor_bytes("IQ"), 13},
        {"Informix", descriptor_bytes("INFORMIX"), 9},
        {"an owner in another case", descriptor_bytes("notes"), 0},
        {"an owner over the 64-byte limit", descriptor_bytes(std::string(65, 'N')), 0},
        {"a descriptor cut short", descriptor_bytes("SYBASE").substr(0, 40), 0},
        {"no attributes", "", 0},
    };
    for (Row &row : rows) {
        idxrec6 r{};
        r.sr_catype = 0x08061966;
        r.sr_cattr.clientattr_len = static_cast<uint32_t>(row.cattr.size());
        r.sr_cattr.clientattr_val = row.cattr.data();
        EXPECT_EQ(get_namespace(&r), row.ns) << row.what;
        // The same bytes under another type are no XBSA object.
        r.sr_catype = 0x08061967;
        EXPECT_EQ(get_namespace(&r), 0u) << row.what;
    }
}

TEST(IndexClient, EndWithoutHandle)
{
    // A null handle is reported as an error, not accepted as nothing to end.
    errinfo *e = index_end(nullptr, QVRFX_COMMIT);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 55022);
}

}  // namespace
