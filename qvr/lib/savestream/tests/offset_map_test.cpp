// Offset-map files: the bytes from the format's description, rpcgen's
// reading of the file as one optional savefile_offset_map, batching, the
// file's creation, and the save-set attribute updates.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "messages/attrlist.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/savestream/offset_map.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/mmdb_sample.h"
#include "testutil/testfiles.h"

namespace {

// Big-endian words as the format's description lists them.
struct Wire {
    std::string b;
    // The shift runs from 24 down to 0, so the most significant byte goes first. The methods
    // return *this so that a whole file can be written as one chain in wire order.
    Wire &u32(uint32_t v)
    {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<char>((v >> s) & 0xff));
        return *this;
    }
    Wire &u64(uint64_t v)
    {
        // High word first: the first cast keeps the top 32 bits after the shift, the second drops
        // them.
        return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v));
    }
    Wire &str(const std::string &s)
    {
        u32(static_cast<uint32_t>(s.size()));
        b += s;
        // XDR pads strings with zeros to a multiple of four, and the length word leaves the
        // padding out. "/d/one" has 6 bytes and gets 2 more; the outer % 4 keeps a length such as
        // 8 from getting 4 extra.
        b.append((4 - s.size() % 4) % 4, '\0');
        return *this;
    }
    // One plain record, 36 bytes without the link word in front of it. The values must match
    // fill(): k = 2 gives 200, 0x100, 24, 14, 6.
    Wire &rec(uint64_t k) { return u64(k * 100).u32(0x100).u64(k * 10 + 4).u64(k * 7).u64(k * 3); }
};

// Sets the five values that Wire::rec() encodes for the same k. The braced list reads r->next
// before the assignment, so a record already linked into a list stays linked.
void fill(asdf_offset_map_v1 *r, uint64_t k)
{
    *r = {k * 100, 0x100, k * 10 + 4, k * 7, k * 3, r->next};
}

struct OffsetMap : ::testing::Test {
    std::string dir = testutil::make_temp_dir("offsetmap");
    glr_om_t om{};
    char *name = nullptr;
    void SetUp() override
    {
        // The directory and the id are set after glr_om_init. Tests that reuse om within one body
        // repeat all three steps, and the fixed id arguments give them the same file name again.
        glr_om_init(&om);
        om.dir = dir.c_str();
        qjui_create(&om.ssid, 1, 4242);
    }
    void TearDown() override
    {
        // The writer is released before its directory is removed. Tests that have already finished
        // or freed om leave it in a state this call must accept.
        glr_om_free(&om);
        testutil::remove_tree(dir);
    }
    // Opens the map file and queues the first 8 bytes: the word saying that a map is present, then
    // its version.
    void start()
    {
        ASSERT_TRUE(glr_om_setup(&om, &name, nullptr));
        ASSERT_TRUE(create_sf_om_record(&om));
    }
    // Writes one unencrypted file entry with records 1 to the given count. The closing finalize
    // writes the records still pending and the zero word that ends their list, so it is needed for
    // a count of 0 too, and before the next file's entry.
    void plain_file(const char *fname, uint64_t records)
    {
        ASSERT_TRUE(create_sf_om_record_v1(fname, &om, false));
        for (uint64_t k = 1; k <= records; ++k) {
            asdf_offset_map_v1 *r = create_asdf_om_record_v1(&om, &om.batch_first, &om.batch_last);
            ASSERT_NE(r, nullptr);
            fill(r, k);
        }
        ASSERT_TRUE(finalize_asdf_section_write(&om));
    }
    std::string finish()
    {
        // The path is copied first, so reading the file back does not rely on what finalizing does
        // to name. A function that returns a value cannot use the ASSERT macros, hence EXPECT
        // below.
        std::string path = name;
        EXPECT_TRUE(finalize_glr_om_file(&om));
        return testutil::read_file(path);
    }
};

// Hands the bytes to the peer program, which answers with a summary line followed by its own
// encoding of what it read. The summary is returned and the encoding goes to *again.
std::string rpcgen_om(const std::string &bytes, std::string *again)
{
    int status = -1;
    std::string out = mmdbt::peer(SFRECXDR, "om", bytes, &status);
    EXPECT_EQ(status, 0);
    // Only the first newline separates the two parts; the encoded bytes may hold 0x0a themselves.
    // Without a newline *again stays as it was, and the caller's comparison with the original
    // bytes fails.
    size_t nl = out.find('\n');
    if (nl == std::string::npos)
        return out;
    *again = out.substr(nl + 1);
    return out.substr(0, nl);
}

TEST_F(OffsetMap, TwoFilesOfThreeAndNoSectionsHaveTheFormatsBytes)
{
    start();
    plain_file("/d/one", 3);
    // An empty file name is expected to come out as "./", with a section and a map but no records.
    plain_file("", 0);
    std::string got = finish();

    Wire w;
    // The file is one optional value: 1 for present, then version 1.
    w.u32(1).u32(1);
    // After the name: encryption off, section present, plain type 0, map present, map version 1.
    w.u32(1).str("/d/one").u32(0).u32(1).u32(0).u32(1).u32(1);
    // Lists are chains of optional values: a 1 stands before each record and a 0 ends the list.
    // The last 0 of the whole file ends the list of files in the same way.
    w.u32(1).rec(1).u32(1).rec(2).u32(1).rec(3).u32(0);
    w.u32(1).str("./").u32(0).u32(1).u32(0).u32(1).u32(1).u32(0);
    w.u32(0);
    EXPECT_EQ(got, w.b);

    std::string again;
    EXPECT_EQ(rpcgen_om(got, &again), "files=2 /d/one:0:0:3 ./:0:0:0");
    EXPECT_EQ(again, got);
}

TEST_F(OffsetMap, BatchesOf1002GiveTheBytesOfOneWrite)
{
    start();
    ASSERT_TRUE(create_sf_om_record_v1("big", &om, false));
    // 8 + 4 + 8 + 4 + 16 = 40 bytes. The name takes 8: its length word, then "big" with one byte
    // of padding.
    const uint64_t header = 4 * 2 + 4 + 8 + 4 + 4 * 4;  // top, more, name, enc, section, map
    const uint64_t rec = 36;
    struct stat st;
    // A full batch is written when the next record is asked for, not when its last one is handed
    // out: the size is still 0 at k = 1002 and becomes 40 + 4 + 1002 * 36 + 1001 * 4 = 40120 at k
    // = 1003. The second batch follows at k = 2005.
    for (uint64_t k = 1; k <= 2500; ++k) {
        asdf_offset_map_v1 *r = create_asdf_om_record_v1(&om, &om.batch_first, &om.batch_last);
        ASSERT_NE(r, nullptr);
        fill(r, k);
        ASSERT_EQ(stat(name, &st), 0);
        // Nothing reaches the file until a full batch is written.
        uint64_t want = k <= 1002   ? 0
                        : k <= 2004 ? header + 4 + 1002 * rec + 1001 * 4
                                    : header + 2 * (4 + 1002 * rec + 1001 * 4);
        ASSERT_EQ(static_cast<uint64_t>(st.st_size), want) << "record " << k;
    }
    // Writes the last 2500 - 2004 = 496 records, which never filled a batch, and ends the list.
    ASSERT_TRUE(finalize_asdf_section_write(&om));
    std::string got = finish();

    // The same content encoded at once.
    savefile_offset_map_v1 e{};
    e.file_name = const_cast<char *>("big");
    asdf_offset_map map{ASDF_VERSION_1, nullptr};
    asdf_section sec{};
    sec.asdf_section_type = ASDF_SECTION_PLAIN;
    sec.map.plain = &map;
    e.section = &sec;
    std::vector<asdf_offset_map_v1> recs(2500);
    for (uint64_t k = 0; k < 2500; ++k) {
        // The link is set before fill(), which keeps it. The vector has its final size already, so
        // the addresses of its elements stay valid.
        recs[k].next = k + 1 < 2500 ? &recs[k + 1] : nullptr;
        fill(&recs[k], k + 1);
    }
    map.list = recs.data();
    savefile_offset_map top{SS_OM_VERSION_1, &e};
    savefile_offset_map *topp = &top;
    std::string once;
    // Encoding through the pointer routine adds the leading presence word; the map's own routine
    // would start with the version. The result is 40 + 2500 * 40 + 8 = 100048 bytes, the 8 being
    // the two words that end the lists.
    ASSERT_TRUE(mmdbt::encode<savefile_offset_map *>(
        [](XDR *x, savefile_offset_map **p) {
            return __qjmo_xdr_pointer(x, reinterpret_cast<char **>(p), sizeof **p,
                                      reinterpret_cast<xdrproc_t>(xdr_savefile_offset_map));
        },
        &topp, &once, 1 << 20));
    EXPECT_EQ(got, once);
    std::string again;
    EXPECT_EQ(rpcgen_om(got, &again), "files=1 big:0:0:2500");
    EXPECT_EQ(again, got);
}

TEST_F(OffsetMap, EncryptedRecordsCarryTheVectorAsSignExtendedWords)
{
    start();
    ASSERT_TRUE(create_sf_om_record_v1("secret", &om, true));
    // Asking for a plain record in an encrypted file yields null but leaves the writer on, as the
    // encrypted record made next shows.
    EXPECT_EQ(create_asdf_om_record_v1(&om, &om.batch_first, &om.batch_last), nullptr);
    aes_asdf_offset_map_v1 *r = create_aes_asdf_om_record_v1(&om, &om.aes_batch_first,
                                                             &om.aes_batch_last);
    ASSERT_NE(r, nullptr);
    r->save_stream_offset = 5;
    r->section_type = 0x1900;
    // One byte with the top bit set and one without: 0x80 must widen to 0xFFFFFF80, while 0x7f
    // stays 0x0000007f. The fields left alone here are expected as zeros, so a new record must
    // come zeroed.
    r->iv[0] = static_cast<char>(0x80);
    r->iv[15] = 0x7f;
    ASSERT_TRUE(finalize_asdf_section_write(&om));
    std::string got = finish();

    Wire w;
    // The six words after the name are encryption on, section present, type 1, map present, map
    // version 1 and record present.
    w.u32(1).u32(1).u32(1).str("secret").u32(1).u32(1).u32(1).u32(1).u32(1).u32(1);
    w.u64(5).u32(0x1900).u64(0).u64(0).u64(0).u32(0xFFFFFF80);
    for (int i = 1; i < 15; ++i)
        w.u32(0);
    w.u32(0x7f).u32(0).u32(0);
    EXPECT_EQ(got, w.b);
    std::string again;
    EXPECT_EQ(rpcgen_om(got, &again), "files=1 secret:1:1:1");
    EXPECT_EQ(again, got);
}

TEST_F(OffsetMap, AnOverlongNameTurnsMapsOffForTheSaveSet)
{
    start();
    // The 12000-byte names used further down are accepted; this one must be refused. The refusal
    // clears om.active, and the later calls for a file or a record then fail as well, even with a
    // short name.
    std::string longname(12289, 'n');
    EXPECT_FALSE(create_sf_om_record_v1(longname.c_str(), &om, false));
    EXPECT_FALSE(om.active);
    EXPECT_FALSE(create_sf_om_record_v1("next", &om, false));
    EXPECT_EQ(create_asdf_om_record_v1(&om, &om.batch_first, &om.batch_last), nullptr);
    // No entry was made: the file cannot be finished.
    EXPECT_FALSE(finalize_glr_om_file(&om));
}

TEST_F(OffsetMap, TheFileIsPrivateNeverFollowsALinkAndEndsTheSaveList)
{
    char *list0[] = {strdup("/a"), strdup("/b"), nullptr};
    // The array is on the heap, and its strings are allocated one by one, because setup has to
    // make room for another entry and the test frees what remains at the end.
    char **list = static_cast<char **>(malloc(sizeof list0));
    memcpy(list, list0, sizeof list0);
    ASSERT_TRUE(glr_om_setup(&om, &name, &list));
    char idbuf[128];
    std::string want = dir + "/" + qjui_to_strn(&om.ssid, idbuf, sizeof idbuf, 0) + "_om.bin";
    EXPECT_EQ(std::string(name), want);
    ASSERT_NE(list[2], nullptr);
    EXPECT_EQ(std::string(list[2]), want);
    EXPECT_EQ(list[3], nullptr);
    struct stat st;
    // lstat looks at the name itself, so a link there would not pass for the file it points to.
    ASSERT_EQ(lstat(name, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    glr_om_free(&om);
    glr_om_init(&om);
    om.dir = dir.c_str();
    qjui_create(&om.ssid, 1, 4242);

    // A link planted at the name: refused, the target untouched, the list
    // left as it was.
    std::string target = dir + "/target";
    FILE *fp = fopen(target.c_str(), "w");
    fputs("keep", fp);
    fclose(fp);
    // The unlink must succeed, which shows that glr_om_free leaves the file on disk. The same id
    // then leads setup to the same name, where the link now stands.
    ASSERT_EQ(unlink(want.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), want.c_str()), 0);
    EXPECT_FALSE(glr_om_setup(&om, &name, &list));
    EXPECT_EQ(testutil::read_file(target), "keep");
    EXPECT_STREQ(list[1], "/b");
    EXPECT_EQ(list[3], nullptr);

    // Cleanup takes only the map's own slot out.
    char *mine = strdup(want.c_str());
    EXPECT_EQ(glr_om_cleanup(&mine, &list[2]), 1);
    EXPECT_EQ(list[2], nullptr);
    EXPECT_EQ(mine, nullptr);
    for (char **p = list; *p; ++p)
        free(*p);
    free(list);

    // This array is on the stack, so setup has to refuse an empty list before it tries to resize
    // or free it.
    char *empty[] = {nullptr};
    char **emptyp = empty;
    EXPECT_FALSE(glr_om_setup(&om, &name, &emptyp));
}

// A save given up before its last file's records were written frees each
// of them once, whatever the file's encryption.
TEST_F(OffsetMap, AnAbandonedMapFreesThePendingRecordsOnce)
{
    // Three records stay far below a batch of 1002, so they are all still pending when the writer
    // is freed. Plain and encrypted records hang on different batch pointers, and both need the
    // round.
    for (bool encrypted : {false, true}) {
        start();
        ASSERT_TRUE(create_sf_om_record_v1("open", &om, encrypted));
        for (int k = 0; k < 3; ++k) {
            void *r = encrypted ? static_cast<void *>(
                                      create_aes_asdf_om_record_v1(&om, &om.aes_batch_first,
                                                                   &om.aes_batch_last))
                                : static_cast<void *>(create_asdf_om_record_v1(&om, &om.batch_first,
                                                                               &om.batch_last));
            ASSERT_NE(r, nullptr);
        }
        glr_om_free(&om);
        EXPECT_EQ(om.fd, -1);
        EXPECT_EQ(om.first, nullptr);
        glr_om_init(&om);
        om.dir = dir.c_str();
        qjui_create(&om.ssid, 1, 4242);
    }
}

// A write that fails turns the writer off and says which record it was
// writing: the file's stream is arranged to fill exactly before that field.
TEST_F(OffsetMap, AFailedWriteNamesTheFieldItStoppedAt)
{
    const std::string entry = "Failed to write V1 GLR savefile_offset_map record";
    const std::string section = "Failed to write V1 GLR asdf_section_type record";
    const struct {
        // The lengths are multiples of four, so no padding disturbs the sums. The bytes before the
        // third name are 8 + 2 * (32 + 12000) + 8 = 24080, and 8688 more make 32768, where the
        // encryption word is the first that no longer fits. Each name 4 bytes shorter lets one
        // more word in, so the failure moves one field on.
        size_t name;
        const char *field;
        const std::string &summary;
    } rows[] = {
        {8688, "XDR save of savefile_offset_map_v1 file encryption bool failed.", entry},
        {8684, "Failed to write 'more' record to offset map file ahead of new asdf_section record.",
         section},
        {8680, "XDR save of savefile_offset_map_v1 asdf section type failed.", section},
        {8676,
         "Failed to write 'more' record to offset map file ahead of new asdf_offset_map "
         "record.",
         section},
        {8672, "XDR save of asdf_offset_map version type failed.", section},
    };
    for (const auto &r : rows) {
        start();  // 8 bytes
        // Two files without records, 32 bytes and their names' each.
        const std::string filler(12000, 'f');
        plain_file(filler.c_str(), 0);
        plain_file(filler.c_str(), 0);
        // Nothing has reached the file: from now on every write fails.
        int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        // dup2 swaps the target under the descriptor number the writer already uses. Its stream
        // keeps the buffered bytes and meets the error when it has to flush them.
        ASSERT_EQ(dup2(full, om.fd), om.fd);
        close(full);
        // The third file's record: more, the name's length and bytes, ...
        const std::string third(r.name, 't');
        // Starts as true, so the check below passes only if the call ran and returned false.
        bool made = true;
        const std::string said = testutil::capture_stderr(dir + "/err", [&] {
            made = create_sf_om_record_v1(third.c_str(), &om, false);
        });
        EXPECT_FALSE(made) << r.name;
        EXPECT_FALSE(om.active) << r.name;
        EXPECT_NE(said.find(r.field), std::string::npos) << r.name << ": " << said;
        EXPECT_NE(said.find(r.summary), std::string::npos) << r.name << ": " << said;
        glr_om_free(&om);
        glr_om_init(&om);
        om.dir = dir.c_str();
        qjui_create(&om.ssid, 1, 4242);
    }
}

// Ending a writer whose file was never made says the file is missing, not
// that a made file holds no record.
TEST_F(OffsetMap, EndingAWriterWithoutAFileSaysTheFileIsMissing)
{
    bool ended = true;
    // Only SetUp has run here, not start(), so the writer has neither a file nor an entry. Both
    // messages could apply, and the missing file has to be the one reported.
    const std::string said = testutil::capture_stderr(dir + "/err",
                                                      [&] { ended = finalize_glr_om_file(&om); });
    EXPECT_FALSE(ended);
    EXPECT_NE(said.find("Offset map file descriptor is NULL"), std::string::npos) << said;
    EXPECT_EQ(said.find("contains no record"), std::string::npos) << said;
}

TEST(OffsetMapDecode, UnknownVersionsAndSectionTypesFail)
{
    // These bytes go straight to the map's own routine, so they start with the version and lack
    // the presence word of a real file. In the section type case, for example, the words are
    // version 1, entry present, the name, encryption off, section present, type 2.
    struct Case {
        const char *what;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"version none", Wire().u32(0).b, true},
        {"version 2", Wire().u32(2).b, false},
        {"section type 2", Wire().u32(1).u32(1).str("f").u32(0).u32(1).u32(2).b, false},
        {"map version 3", Wire().u32(1).u32(1).str("f").u32(0).u32(1).u32(0).u32(1).u32(3).b,
         false},
        {"truncated record",
         Wire().u32(1).u32(1).str("f").u32(0).u32(1).u32(0).u32(1).u32(1).u32(1).u64(1).b, false},
        {"name of 12289", Wire().u32(1).u32(1).str(std::string(12289, 'x')).b, false},
    };
    for (const Case &c : cases) {
        // Zeroed for each case, since XDR decoding allocates what a null pointer stands for and
        // would write through one that is not null.
        savefile_offset_map m{};
        bool ok = mmdbt::decode(xdr_savefile_offset_map, c.bytes, &m);
        EXPECT_EQ(ok, c.ok) << c.what;
        xdr_savefile_offset_map(&__xdr, &m);
    }
}

// ---- save-set attributes ----

// The save set lives in the stand-in's media database; updates are counted
// in its call log (51).
struct GlrStatus : ::testing::Test {
    ss_t ss{};
    resdbt::StandIn server_;
    uint32_t next_ = 0;
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        mif_t_reset();
        // Points the client at the local server started above, so update_ss and fetchss_id in the
        // tests go there.
        mmdb_server("localhost");
        mmdb_control(1);
        ss.ss_host = const_cast<char *>("mars");
        ss.ss_name = const_cast<char *>("/glr");
    }
    void TearDown() override
    {
        // Only the attribute list is freed; the host and the name are string literals.
        attrlist_free(ss.ss_al);
        mif_t_reset();
        mmdb_control(0);
    }
    // Stores ss under a new id with these attributes.
    void store(attr *al)
    {
        attrlist_free(ss.ss_al);
        // The fixture owns the list from here on and frees it at the next store() or in TearDown.
        ss.ss_al = al;
        qjui_create(&ss.ss_ssid, 1, ++next_);
        errinfo *e = update_ss(&ss);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
        // Empties the log after the setup update, so updates() counts only the calls made by the
        // code under test.
        ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_LOG, ""));
    }
    void rules(const std::string &text)
    {
        ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_CONF, text));
    }
    int updates()
    {
        std::istringstream in(server_.proc.read_file(QVRSIMD_MMDBD_LOG));
        int n = 0;
        for (std::string l; std::getline(in, l);)
            n += l.rfind("51 ", 0) == 0;
        return n;
    }
    glr_status_t status(bool success)
    {
        glr_status_t s{};
        s.requested = TRUE;
        s.success = success ? TRUE : FALSE;
        s.om_file_name = const_cast<char *>("/tmp/7_om.bin");
        s.ssid = ss.ss_ssid;
        // Built anew for each status because finalize_glr_status takes the list over: the tests
        // expect the pointer to be null afterwards.
        s.extra_attrs = attrlist_build("*GLR_HINT", "h1", nullptr, nullptr);
        return s;
    }
    // The attribute's value in the media database's record.
    std::string value(const char *attrname)
    {
        // Reads the record back through the client instead of looking at ss, which still holds
        // what was stored. A missing record and a missing attribute give different texts.
        ss_t *rec = fetchss_id(&ss.ss_ssid, 1);
        if (!rec)
            return "(no record)";
        char *v = attrlist_getvalue(rec->ss_al, attrname);
        std::string out = v ? v : "(none)";
        ss_rec_free(rec);
        return out;
    }
};

TEST_F(GlrStatus, OutcomesOfTheSaveSetsAttributes)
{
    struct Case {
        const char *what;
        bool success;
        bool has_om;
        bool result;
        int updates;
        const char *om, *hint, *file;
    } cases[] = {
        {"success stores the file name", true, true, true, 1, "yes", "h1", "/tmp/7_om.bin"},
        {"failure marks the map failed", false, true, false, 1, "failed", "(none)", "(none)"},
        {"failure without the attribute leaves it", false, false, false, 0, "(none)", "old",
         "(none)"},
    };
    for (const Case &c : cases) {
        attr *al = c.has_om ? attrlist_build("*GLR_OFFSET_MAP", "yes", nullptr, nullptr) : nullptr;
        // The old value tells the outcomes apart: "h1" means replaced, "(none)" removed, and "old"
        // that the record was not touched.
        attrlist_set(&al, "*GLR_HINT", "old");
        store(al);
        glr_status_t s = status(c.success);
        EXPECT_EQ(finalize_glr_status(&s), c.result) << c.what;
        EXPECT_EQ(s.extra_attrs, nullptr);
        EXPECT_EQ(updates(), c.updates) << c.what;
        EXPECT_EQ(value("*GLR_OFFSET_MAP"), c.om) << c.what;
        EXPECT_EQ(value("*GLR_HINT"), c.hint) << c.what;
        EXPECT_EQ(value("*GLR_OFFSET_MAP_FILENAME"), c.file) << c.what;
    }
}

TEST_F(GlrStatus, AFailedSuccessUpdateFallsBackToMarkingTheMapFailed)
{
    store(attrlist_build("*GLR_OFFSET_MAP", "yes", nullptr, nullptr));
    rules("error 51 82002 1\n");  // the first update is refused
    glr_status_t s = status(true);
    EXPECT_FALSE(finalize_glr_status(&s));
    EXPECT_FALSE(s.success);
    // The refused call is logged too: one update for the success, then one that marks the map
    // failed. The second goes through, yet the result stays false and s.success is cleared.
    EXPECT_EQ(updates(), 2);
    EXPECT_EQ(value("*GLR_OFFSET_MAP"), "failed");
    EXPECT_EQ(value("*GLR_OFFSET_MAP_FILENAME"), "(none)");
    // No record at all: both updates fail, nothing is written.
    rules("");
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_LOG, ""));
    // A new id that was never stored, so there is no record to find under it.
    qjui_create(&ss.ss_ssid, 1, ++next_);
    glr_status_t s2 = status(false);
    EXPECT_FALSE(finalize_glr_status(&s2));
    EXPECT_EQ(updates(), 0);
    EXPECT_EQ(value("*GLR_OFFSET_MAP"), "(no record)");
    // With requested left at zero there is nothing to do, and that counts as success.
    glr_status_t none{};
    EXPECT_TRUE(finalize_glr_status(&none));
}

}  // namespace
