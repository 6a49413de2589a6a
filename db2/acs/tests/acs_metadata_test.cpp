// The ACS metadata records against rpcgen's filters over libtirpc (the
// blocks decode there and encode again to the same bytes), our decoders'
// read-back of path lists and the snapshot namespace, the key paths and
// the joining of an object record's pieces with its bounds.
#include "db2/acs/acs_metadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/testfiles.h"

namespace {

// Two lowercase digits per byte with no separators, so the result can be compared directly with
// the "hex=" line of the tool's output.
std::string hex(const char *data, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        // Without the cast a byte of 0x80 or more would be sign-extended where char is signed:
        // 0xf0 would print as fffffff0 and be cut to "ff" by the three-byte buffer.
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(data[i]));
        s += b;
    }
    return s;
}

// What rpcgen's tool prints for a block, and its exit status.
std::string rpcgen_reads(const char *kind, const std::vector<char> &block, int *status)
{
    // The block goes through a file of its own directory because the tool reads it from standard
    // input; the tree is removed once the output has been collected.
    const std::string dir = testutil::make_temp_dir("acsmeta");
    FILE *f = std::fopen((dir + "/in").c_str(), "wb");
    std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
    std::string out =
        testutil::run_output(std::string(ACSMETAXDR) + " " + kind + " <" + dir + "/in", status);
    testutil::remove_tree(dir);
    return out;
}

// Returns the text after the first "key=" up to the end of that line. The search isn't tied to
// line starts, so a key that is the tail of an earlier one would match there. A missing key gives
// "(none)", which makes the caller's comparison fail with a readable value.
std::string line_of(const std::string &out, const std::string &key)
{
    const size_t at = out.find(key + "=");
    if (at == std::string::npos)
        return "(none)";
    const size_t from = at + key.size() + 1;
    // If the last line has no newline, find gives npos and the huge count is clipped by substr to
    // the end of the output.
    return out.substr(from, out.find('\n', from) - from);
}

// Encodes with one of our routines into a zeroed block of `size`; the
// encoded length comes back in *used.
template <typename Fn>
std::vector<char> encode(size_t size, uint32_t *used, Fn fn)
{
    // The zero fill keeps the tail behind the encoded bytes predictable, as the whole block, not
    // just its used part, is handed to the tool and to decode.
    std::vector<char> block(size, 0);
    XDR x{};
    __qjmo_xdrmem_create(&x, block.data(), static_cast<int>(size), XDR_ENCODE);
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value.
    EXPECT_TRUE(fn(&x));
    *used = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    return block;
}

// Runs one of the filters over the whole block, whose size is the stream's bound. The filter's
// result is returned unasserted so that callers can also test refusals. Whatever the filter
// allocated stays with the record for the caller to release, even after a failure.
template <typename Fn>
bool decode(std::vector<char> &block, Fn fn)
{
    XDR x{};
    __qjmo_xdrmem_create(&x, block.data(), static_cast<int>(block.size()), XDR_DECODE);
    const bool ok = fn(&x);
    XDR_DESTROY(&x);
    return ok;
}

// Builds the list in the order of names, with save times counting up from base_time and group ids
// from 1. Three names and 1700000000 give times ending in 0, 1, 2 and groups 1, 2, 3. No names
// give a null head. Nodes and texts are malloc-family memory, which the fixture releases with
// acs_free_paths.
db2_acs_path_md_s *path_list(const std::vector<std::string> &names, uint64_t base_time)
{
    db2_acs_path_md_s *head = nullptr, **tail = &head;
    for (size_t i = 0; i < names.size(); ++i) {
        auto *p = static_cast<db2_acs_path_md_s *>(calloc(1, sizeof(db2_acs_path_md_s)));
        p->path = strdup(names[i].c_str());
        p->sstime = base_time + i;
        p->group_id = static_cast<uint32_t>(i + 1);
        *tail = p;
        // tail addresses the pointer to fill next, so appending needs no special case for the
        // head; calloc has already left the last node's next null.
        tail = &p->next;
    }
    return head;
}

// Copies the texts, so the result doesn't depend on the list staying allocated.
std::vector<std::string> names_of(const db2_acs_path_md_s *p)
{
    std::vector<std::string> out;
    for (; p; p = p->next)
        out.push_back(p->path);
    return out;
}

// Encodes with our routine, has the tool decode the fields and encode them again, then compares
// the bytes. Comparing fields alone would miss a difference in layout or padding.
TEST(AcsMetadata, KeyAndSaveTimeBlocksReadTheSameThroughRpcgen)
{
    char inst[] = "db2inst1", db[] = "SAMPLE", ts[] = "20261228203000", user[] = "db2admin";
    db2_acs_key_md_s key{ACS_MD_MAGIC, inst, db, 3, ts, 7};
    KeyMetaData kc;
    uint32_t used = 0;
    std::vector<char> kb = encode(ACS_KEY_BLOCK, &used,
                                  [&](XDR *x) { return kc.toXDRKeyMetaData(x, &key); });
    int status = -1;
    std::string out = rpcgen_reads("key", kb, &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(line_of(out, "magic"), "88237923");
    EXPECT_EQ(line_of(out, "instance"), "db2inst1");
    EXPECT_EQ(line_of(out, "dbname"), "SAMPLE");
    EXPECT_EQ(line_of(out, "timestamp"), ts);
    EXPECT_EQ(line_of(out, "partition"), "3");
    EXPECT_EQ(line_of(out, "object_id"), "7");
    // Only the first `used` bytes are compared; the zeros that fill the rest of the block aren't
    // part of the encoding.
    EXPECT_EQ(line_of(out, "hex"), hex(kb.data(), used));
    db2_acs_key_md_s back{};
    ASSERT_TRUE(decode(kb, [&](XDR *x) { return kc.toXDRKeyMetaData(x, &back); }));
    EXPECT_STREQ(back.instance, "db2inst1");
    EXPECT_EQ(back.object_id, 7u);
    acs_free_key_md(&back);

    db2_acs_sstime_md_s st{ACS_MD_MAGIC, user, db, ts};
    SstimeMetaData sc;
    std::vector<char> sb = encode(ACS_SSTIME_BLOCK, &used,
                                  [&](XDR *x) { return sc.toXDRSstimeMetaData(x, &st); });
    out = rpcgen_reads("sstime", sb, &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(line_of(out, "db2_user"), "db2admin");
    EXPECT_EQ(line_of(out, "hex"), hex(sb.data(), used));

    // The longest texts still fit the stored block sizes.
    std::string long_inst(129, 'i'), long_ts(15, '9');
    // XDR texts take a four-byte length and are padded to a multiple of four, so 129 characters
    // need 136 bytes and 15 need 20.
    db2_acs_key_md_s big{ACS_MD_MAGIC, long_inst.data(), db, 0, long_ts.data(), ~0ull};
    encode(ACS_KEY_BLOCK, &used, [&](XDR *x) { return kc.toXDRKeyMetaData(x, &big); });
    EXPECT_LE(used, ACS_KEY_BLOCK);
}

// A complete object record with known values. md points into the strings and the vector beside it,
// so the fixture must be used in place: a copy's md would still point into the first object, and
// both destructors would free the same path list.
struct ObjectFixture {
    db2_acs_object_md_s md{};
    std::vector<char> meta;
    std::string sig = "SQL11058", ts = "20261228203000", host = "dbhost", db = "SAMPLE",
                inst = "db2inst1", owner = "db2inst1";
    explicit ObjectFixture(size_t meta_size, const std::vector<std::string> &paths)
        : meta(meta_size)
    {
        // A fixed seed gives the same metadata bytes on every run, so a mismatch can be
        // reproduced.
        std::mt19937 rng(7);
        for (char &c : meta)
            c = static_cast<char>(rng());
        md.magic = ACS_MD_MAGIC;
        md.object_type = 2;
        md.db2_version = 11;
        md.db2_release = 5;
        md.db2_level = 8;
        md.db2_signature = sig.data();
        md.partition = 0;
        md.timestamp = ts.data();
        md.host = host.data();
        md.dbname = db.data();
        md.instance = inst.data();
        md.owner = owner.data();
        md.post_word1 = 4;
        md.post_word2 = 9;
        md.paths = path_list(paths, 1700000000);
        md.metadata_size = meta.size();
        md.metadata = meta.data();
        md.snapshot_namespace = ACS_NAMESPACE_DB2;
    }
    // Only the path list is released by hand; the other pointers in md belong to the string and
    // vector members.
    ~ObjectFixture() { acs_free_paths(md.paths); }
    std::vector<char> block(uint32_t *used)
    {
        ObjectMetaData oc;
        // blockSize gives the room to reserve, and *used tells how much of it the encoding filled.
        return encode(ObjectMetaData::blockSize(&md), used,
                      [&](XDR *x) { return oc.toXDRObjectMetaData(x, &md); });
    }
};

TEST(AcsMetadata, ObjectRecordReadsTheSameThroughRpcgenAndPathsComeBackReversed)
{
    ObjectFixture f(20480, {"/db2/data1/a", "/db2/data2/b", "/db2/log/c"});
    uint32_t used = 0;
    std::vector<char> block = f.block(&used);
    // Each path adds its length plus 37: two of 12 characters and one of 10 give 98 + 47, so the
    // block is 20480 + 707 + 145 = 21332 bytes.
    EXPECT_EQ(block.size(), 20480u + 707 + (12 + 37) * 2 + (10 + 37));
    int status = -1;
    const std::string out = rpcgen_reads("object", block, &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(line_of(out, "version"), "11.5.8");
    EXPECT_EQ(line_of(out, "post"), "4 9");
    // The last number of each path line is 1 while another entry follows and 0 on the final one.
    // The tool sees the paths in list order.
    EXPECT_NE(out.find("path=/db2/data1/a 1700000000 1 1\npath=/db2/data2/b 1700000001 2 1\n"
                       "path=/db2/log/c 1700000002 3 0\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(line_of(out, "metadata_len"), "20480");
    EXPECT_EQ(line_of(out, "snapshot_namespace"), "27");
    EXPECT_EQ(line_of(out, "hex"), hex(block.data(), used));

    ObjectMetaData oc;
    db2_acs_object_md_s back{};
    ASSERT_TRUE(decode(block, [&](XDR *x) { return oc.toXDRObjectMetaData(x, &back); }));
    // Our decoder hands the list back in reverse: written as a, b, c, it returns c, b, a.
    EXPECT_EQ(names_of(back.paths),
              (std::vector<std::string>{"/db2/log/c", "/db2/data2/b", "/db2/data1/a"}));
    ASSERT_EQ(back.metadata_size, 20480u);
    EXPECT_EQ(std::memcmp(back.metadata, f.meta.data(), 20480), 0);
    EXPECT_EQ(back.snapshot_namespace, 27u);
    EXPECT_STREQ(back.owner, "db2inst1");
    // The shallow copy passes all of back's pointers to the heap record, which is then the one to
    // release; freeing through back as well would be a double free.
    auto *heap = static_cast<db2_acs_object_md_s *>(calloc(1, sizeof back));
    *heap = back;
    acs_free_object_md(heap);
}

TEST(AcsMetadata, PathListsOfNoneAndOneEntryReadBack)
{
    // An empty list is still stored as one entry, with a fixed text, a time of all one bits and
    // group 0. The tool shows that entry, while our decoder must turn it back into no paths.
    struct {
        std::vector<std::string> paths;
        const char *rpcgen_sees;
    } rows[] = {{{}, "path=Hello World! 18446744073709551615 0 0\n"},
                {{"/db2/only"}, "path=/db2/only 1700000000 1 0\n"}};
    for (auto &row : rows) {
        ObjectFixture f(16, row.paths);
        uint32_t used = 0;
        std::vector<char> block = f.block(&used);
        int status = -1;
        const std::string out = rpcgen_reads("object", block, &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_NE(out.find(row.rpcgen_sees), std::string::npos) << out;
        ObjectMetaData oc;
        db2_acs_object_md_s back{};
        ASSERT_TRUE(decode(block, [&](XDR *x) { return oc.toXDRObjectMetaData(x, &back); }));
        // With at most one path the reversed order can't show, so the input list serves as the
        // expected value.
        EXPECT_EQ(names_of(back.paths), row.paths);
        acs_free_paths(back.paths);
        // back is on the stack, so its members are freed one by one after the path list.
        for (char *s : {back.db2_signature, back.timestamp, back.host, back.dbname, back.instance,
                        back.owner, back.metadata})
            free(s);
    }
}

TEST(AcsMetadata, NamespaceDefaultsToBackupAndAWrongMetadataSizeFails)
{
    ObjectFixture f(100, {"/db2/a"});
    uint32_t used = 0;
    std::vector<char> block = f.block(&used);
    ObjectMetaData oc;
    // Cut right after the metadata bytes: an older record without the field.
    std::vector<char> older(block.begin(), block.begin() + used - 4);
    // The four bytes cut off are the namespace word, the last item encoded. The decoder reaches
    // the end of the stream there and must still succeed, filling in the default.
    db2_acs_object_md_s back{};
    ASSERT_TRUE(decode(older, [&](XDR *x) { return oc.toXDRObjectMetaData(x, &back); }));
    EXPECT_EQ(back.snapshot_namespace, ACS_NAMESPACE_BACKUP);
    acs_free_paths(back.paths);
    for (char *s : {back.db2_signature, back.timestamp, back.host, back.dbname, back.instance,
                    back.owner, back.metadata})
        free(s);
    // A size word that claims more than the bytes stored is refused.
    const char pattern[] = {0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 100};
    // Finds the size by its encoding: an eight-byte big-endian 100 followed by the four-byte
    // length 100 of the stored bytes.
    auto at = std::search(block.begin(), block.end(), pattern, pattern + sizeof pattern);
    ASSERT_NE(at, block.end());
    // Byte 7 is the lowest of the eight-byte size, so the record now claims 200 bytes while the
    // length behind it still says 100.
    at[7] = static_cast<char>(200);
    db2_acs_object_md_s bad{};
    EXPECT_FALSE(decode(block, [&](XDR *x) { return oc.toXDRObjectMetaData(x, &bad); }));
    // Fields decoded before the refusal remain allocated and are freed below; metadata must be
    // null, so it is missing from that list.
    EXPECT_EQ(bad.metadata, nullptr);
    acs_free_paths(bad.paths);
    for (char *s :
         {bad.db2_signature, bad.timestamp, bad.host, bad.dbname, bad.instance, bad.owner})
        free(s);
}

// The type behind the value pointer depends on the kind: text for most, a uint16_t for a partition
// and a uint64_t for an object. Partition -1 therefore appears as 65535.
TEST(AcsMetadata, KeyPathsByKind)
{
    MetaData m;
    const uint16_t part0 = 0, part_neg = static_cast<uint16_t>(-1);
    const uint64_t id = 1;
    struct {
        int kind;
        const void *value;
        const char *path;
    } rows[] = {{ACS_KEY_DATABASE, "SAMPLE", "/db2ACS/database/SAMPLE"},
                {ACS_KEY_INSTANCE, "db2inst1", "/db2ACS/instance/db2inst1"},
                {ACS_KEY_PARTITION, &part0, "/db2ACS/partition/0"},
                {ACS_KEY_PARTITION, &part_neg, "/db2ACS/partition/65535"},
                {ACS_KEY_TIMESTAMP, "20261228203000", "/db2ACS/timestamp/20261228203000"},
                {ACS_KEY_OBJECT, &id, "/db2ACS/object/1"},
                {ACS_KEY_SSTIME, "1700000000", "/db2ACS/sstime/1700000000"},
                {7, "x", ""},
                {ACS_KEY_DATABASE, nullptr, ""}};
    for (auto &row : rows) {
        // An unknown kind or a null value gives an empty string, not a null pointer, and the
        // result is freed in every case.
        char *p = m.getKeyPath(row.kind, row.value);
        EXPECT_STREQ(p, row.path);
        free(p);
    }
}

// Index records of a save-time query: names and client attributes.
struct Records {
    // add only collects names and bytes; join builds the index records from them. Pointers taken
    // during add could dangle when a later push_back moves the strings.
    std::vector<idxrec6> recs;
    std::vector<std::string> names, bytes;
    void add(const std::string &name, const std::string &data)
    {
        names.push_back(name);
        bytes.push_back(data);
    }
    std::vector<char> join(int *rc)
    {
        // Sized once before addresses are taken, so the pointers in ptrs stay valid through the
        // call.
        recs.assign(names.size(), idxrec6{});
        std::vector<idxrec6 *> ptrs;
        for (size_t i = 0; i < names.size(); ++i) {
            recs[i].sr_filename = names[i].data();
            recs[i].sr_cattr.clientattr_len = static_cast<uint32_t>(bytes[i].size());
            recs[i].sr_cattr.clientattr_val = bytes[i].data();
            ptrs.push_back(&recs[i]);
        }
        tqv_ssinfo_s result{};
        result.count = static_cast<uint32_t>(ptrs.size());
        result.records = ptrs.data();
        char *out = nullptr;
        unsigned long len = 0;
        *rc = ObjectMetaData::retrieveObjectMetaDataBuff({&result}, &out, &len);
        // After a failure the range is empty, whatever len holds.
        std::vector<char> joined(out, out + (*rc == 0 ? len : 0));
        free(out);
        return joined;
    }
};

// The five records that accompany the object pieces. Their 'k' bytes must not turn up in the
// joined result.
void add_keys(Records &r)
{
    for (const char *k : {"/db2ACS/instance/i", "/db2ACS/database/d", "/db2ACS/partition/0",
                          "/db2ACS/timestamp/t", "/db2ACS/sstime/1"})
        r.add(k, std::string(205, 'k'));
}

TEST(AcsMetadata, JoiningTakesPiecesInAnyOrderAndRefusesHolesAndBadBounds)
{
    const std::string p0(8192, 'a'), p1(8192, 'b'), p2(100, 'c');
    {
        Records r;
        add_keys(r);
        // The number in angle brackets is the piece's position, and a name without one is piece 0.
        // Added as 2, 0, 1, the pieces must join as 0, 1, 2, giving 8192 + 8192 + 100 bytes.
        r.add("/db2ACS/object/1<2>", p2);
        r.add("/db2ACS/object/1", p0);
        r.add("/db2ACS/object/1<1>", p1);
        int rc = -1;
        std::vector<char> joined = r.join(&rc);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(std::string(joined.begin(), joined.end()), p0 + p1 + p2);
    }
    // Each row breaks one rule. The first has five records in total and is refused; the others add
    // the five key records, so they fail for their pieces: a gap at 1, number 99 among six
    // records, or 8193 bytes in one piece.
    struct {
        const char *why;
        std::vector<std::pair<std::string, std::string>> pieces;
        bool keys;
    } bad[] = {
        {"five records in all", {}, false},
        {"piece 1 missing", {{"/db2ACS/object/1", p0}, {"/db2ACS/object/1<2>", p2}}, true},
        {"piece number past the records", {{"/db2ACS/object/1<99>", p2}}, true},
        {"piece longer than 8192", {{"/db2ACS/object/1", p0 + "x"}}, true},
    };
    for (auto &b : bad) {
        Records r;
        if (b.keys)
            add_keys(r);
        else
            for (int i = 0; i < 5; ++i)
                r.add("/db2ACS/object/1", "x");
        for (auto &p : b.pieces)
            r.add(p.first, p.second);
        int rc = 0;
        r.join(&rc);
        EXPECT_EQ(rc, -1) << b.why;
    }
}

TEST(AcsMetadata, BlockSizeOfTheWritersExample)
{
    ObjectFixture f(100000, {"/db2/aaaa", "/db2/bbbb"});
    // 100000 metadata bytes + 707 + two paths of 9 + 37 each = 100799.
    EXPECT_EQ(ObjectMetaData::blockSize(&f.md), 100799u);
    uint32_t used = 0;
    f.block(&used);
    // The size is an upper bound, so the encoding may be shorter but must never need more.
    EXPECT_LE(used, 100799u);
}

}  // namespace
