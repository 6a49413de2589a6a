// Granular recovery of XBSA saves: the offset map written beside a save to
// the stand-in server (its records against the bytes the storage node
// stored), the attributes handed to the media database's record, the
// volume check, and the calls a database library makes around the map.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "liblocal/core/qjinstall.h"
#include "messages/attrlist.h"
#include "module/app/krix_appid.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/savestream/offset_map.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"
#include "xbsa/qxbsa_credentials.h"
#include "xbsa/qxbsa_glr.h"
#include "xbsa/qxbsa_save.h"
#include "xbsa/tests/xbsa_fixture.h"

namespace {

// The map file's content (an optional top record), decoded by our own
// filters.
struct DecodedMap {
    // Stays false when the filter fails and also when the file holds an absent optional, so a test
    // checks this before it follows map.
    bool ok = false;
    savefile_offset_map *map = nullptr;
    // Freeing takes two steps: the filter releases what hangs below the top record, then free
    // releases the record that the pointer filter allocated. A copy of this struct would share map
    // and free it twice, so decode_map fills one in place through a pointer.
    ~DecodedMap()
    {
        if (map) {
            xdr_savefile_offset_map(&__xdr, map);
            free(map);
        }
    }
};

// Decodes into out, which must be fresh, because the pointer filter allocates only when it finds a
// null pointer. The bytes are copied first since the XDR memory stream wants a writable buffer.
void decode_map(const std::string &bytes, DecodedMap *out)
{
    std::vector<char> buf(bytes.begin(), bytes.end());
    XDR x{};
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_DECODE);
    // An optional record starts with a flag. If the flag says absent, the filter succeeds and
    // leaves a null pointer, so success alone does not prove there is a map.
    out->ok = __qjmo_xdr_pointer(&x, reinterpret_cast<char **>(&out->map),
                                 sizeof(savefile_offset_map),
                                 reinterpret_cast<xdrproc_t>(xdr_savefile_offset_map)) &&
              out->map;
    EXPECT_EQ(XDR_GETPOS(&x), buf.size()) << "nothing follows the map";
    XDR_DESTROY(&x);
}

// Makes n bytes whose value depends on their position, so a block stored at the wrong offset shows
// up in a compare. The i * 131 part alone would repeat every 256 bytes; adding i / 977 shifts it.
// Bytes 209 and 977 would both be 243, but the second becomes 244. The whole sequence comes round
// after 977 * 64 = 62528 bytes, so offsets that far apart look alike.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return s;
}

// Reads four bytes at offset at, most significant first, as XDR stores integers: 00 00 34 00 gives
// 0x3400. The caller must make sure that at + 4 lies within the string.
uint32_t be32(const std::string &s, size_t at)
{
    // The step through unsigned char matters where char is signed: a byte 0x80 would otherwise
    // widen to 0xffffff80 and spoil the higher bytes in the OR.
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

class XbsaGlr : public XbsaSession {
public:
    void SetUp() override
    {
        // The skip comes before anything is set up, yet googletest still calls TearDown
        // afterwards, so TearDown has to cope with a fixture that never started.
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside XbsaGlrPrivate only";
        XbsaSession::SetUp();
        static const unsigned char key[QXBSA_CREDENTIAL_SIZE] = {9, 1, 4, 7, 2, 2, 8, 3, 6, 5, 0,
                                                                 1, 9, 8, 7, 3, 5, 5, 2, 1, 4, 6,
                                                                 8, 0, 2, 4, 6, 1, 3, 5, 7, 9};
        // Client and server must hold the same key: this call gives it to the client side, and the
        // file written next gives it to the server.
        krix_set_app_key(KRIX_MODULE_APPID, key);
        // The length is passed explicitly because the key contains zero bytes; a plain C string
        // conversion would stop at the first one.
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(reinterpret_cast<const char *>(key),
                                                                sizeof key)));
        ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\n"));
        // The volume name here has to match the one add_volume registers, since the job's session
        // leads to the volume by this name.
        ASSERT_TRUE(server_.write_file("jobd.conf", "sessinfo 77 GLRVOL\n"));
        ASSERT_TRUE(server_.start({}, 111)) << server_.error();
        // Each program and version pair gets its own route, which is why 390113 appears twice, for
        // versions 1 and 2.
        for (auto [prog, vers] : {std::pair{390103ul, 2ul},
                                  {390104ul, 5ul},
                                  {390105ul, 6ul},
                                  {390113ul, 1ul},
                                  {390113ul, 2ul},
                                  {390109ul, 2ul},
                                  {390107ul, 6ul},
                                  {390433ul, 1ul}})
            ASSERT_TRUE(server_.route(prog, vers));
        mmdb_server("localhost");
    }
    // Undoes SetUp and join_job. The server stops last so that it is still reachable while the
    // channel closes and the base fixture ends its session.
    void TearDown() override
    {
        // The channel is null if open failed or was never called. It is taken out of the shared
        // qvr_t before it is closed, so nothing in the later teardown can reach a closed channel
        // through it.
        if (channel_) {
            qvr_t *t = get_qvr_t_varp();
            t->ssnchn = nullptr;
            t->jobid = 0;
            close_jobs_chnl(channel_);
        }
        mmdb_server(nullptr);
        XbsaSession::TearDown();
        server_.stop();
    }
    // The volume the job writes, of the given family.
    void add_volume(const char *family)
    {
        // Fields not set here stay zero. The casts only satisfy the char pointer members of vol_t.
        vol_t v{};
        v.v_volid.idtype = 1;
        v.v_volid.created = 1700000000;
        v.v_name = const_cast<char *>("GLRVOL");
        v.v_family = const_cast<char *>(family);
        v.v_pool = const_cast<char *>("Default");
        // A null result means success; otherwise the error may come without text, hence the double
        // check in the message.
        errinfo *err = update_volume(&v);
        ASSERT_EQ(err, nullptr) << (err && err->text ? err->text : "");
    }
    // Starts a session with the fixed settings followed by the extra ones and returns BSAInit's
    // code. A failure inside join_job does not change that code: it is recorded as a fatal
    // failure, which the tests pick up with HasFatalFailure after add_volume.
    int open(std::vector<std::string> extra)
    {
        std::vector<std::string> all = {"QVR_SERVER=localhost",
                                        "QVR_CLIENT=localhost",
                                        "QVR_DEBUG_FILE=" + messages_path(),
                                        "QVR_PROCESS_ENVIRON=false",
                                        "QVR_DIRECT_ACCESS=No",
                                        "QVR_COMPRESSION=FALSE",
                                        "QVR_AES_ENCRYPTION=FALSE",
                                        "QVR_CHECKSUM=FALSE"};
        all.insert(all.end(), extra.begin(), extra.end());
        // These pointers lead into the strings of all, so they are collected only after the insert
        // above; growing the vector later could move the strings and leave the pointers dangling.
        // The closing null pointer ends the list for BSAInit.
        std::vector<char *> env;
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        ObjectOwner o{};
        snprintf(o.bsaObjectOwner, sizeof o.bsaObjectOwner, "DB2");
        snprintf(o.appObjectOwner, sizeof o.appObjectOwner, "db2inst1");
        SecurityToken token = "";
        handle_ = 0;
        int r = BSAInit(&handle_, &token, &o, env.data());
        if (r)
            return r;
        // The map file's directory, as an installation has it.
        std::error_code ec;
        // An error from creating the directory is ignored here, as ec is not looked at.
        if (const char *tmp = qj_get_tmpdir())
            std::filesystem::create_directories(tmp, ec);
        join_job();
        return r;
    }
    // The job whose session the job database describes; the channel
    // authenticates as the session does.
    void join_job()
    {
        // The reply can be null or carry an error text. The text is copied into why before the
        // reply is released, so the assertion below can still print it.
        ssnchnl_start_reply *started = create_jobs_channel("localhost", 1, &channel_);
        std::string why = started && started->status == SSNCHNL_START_ERROR && started->u.err.text
                              ? started->u.err.text
                              : "";
        if (started) {
            // The XDR free releases only what the reply points to, so the reply itself needs the
            // plain free after it.
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply), started);
            free(started);
        }
        ASSERT_NE(channel_, nullptr) << why;
        // Saves find the job through the shared qvr_t, so the channel and job number are put
        // there. TearDown clears both again.
        qvr_t *t = get_qvr_t_varp();
        t->ssnchn = channel_;
        t->jobid = 4321;
    }
    // Sends data in pieces of at most block bytes, the last one possibly shorter: 70000 bytes in
    // blocks of 50000 go out as 50000 and 20000. Empty data sends nothing, and block must not be
    // zero or the loop would not advance.
    void send(const std::string &data, size_t block)
    {
        for (size_t at = 0; at < data.size(); at += block) {
            size_t n = std::min(block, data.size() - at);
            DataBlock32 b{static_cast<uint32_t>(n), static_cast<uint32_t>(n),
                          const_cast<char *>(data.data() + at)};
            ASSERT_EQ(_qxbsa_senddata32(session(), &b), 0) << last_error();
        }
    }
    // The stand-in's copy of the latest save set's stream.
    std::string stored_stream()
    {
        std::string log = server_.read_file("mmd.log");
        // The last match is the latest save set. The newline in the search keeps "ss " inside
        // another line from matching, and the 4 below skips those four characters, so "\nss 12"
        // leads to mmd.stream.12. With no match the result is an empty string.
        size_t at = log.rfind("\nss ");
        if (at == std::string::npos)
            return "";
        return server_.read_file("mmd.stream." + std::to_string(std::stoul(log.substr(at + 4))));
    }

    qvrsimd_test::Proc server_;
    // Owned by the fixture: created in join_job, closed in TearDown.
    ssnchnl *channel_ = nullptr;
};

// Saves two objects under the map, closes and decodes the map, sends it as a third object,
// commits, and only then compares the records with the stored stream. The decoded copy is what
// makes this order possible, because the commit deletes the map file.
TEST_F(XbsaGlr, DISABLED_TheOffsetMapLocatesEverySectionAndItsNameReachesTheMediaDatabase)
{
    ASSERT_EQ(open({"ENABLE_GLR=TRUE"}), 0) << last_error() << messages();
    add_volume("disk");
    if (HasFatalFailure())
        return;
    EXPECT_EQ(_qxbsa_is_glr_enabled(session()), 1);
    const std::string first = pattern(300000), second = pattern(70000);
    ASSERT_EQ(BSABeginTxn(handle_), 0);
    ObjectDescriptor d = good_descriptor();
    snprintf(d.objectName.pathName, sizeof d.objectName.pathName, "/NODE0000/one");
    ASSERT_EQ(BSACreateObject(handle_, &d, nullptr), 0) << last_error() << messages();
    send(first, 100000);
    ASSERT_EQ(BSAEndData(handle_), 0) << last_error();
    // Data sent while processing is off leaves no records.
    snprintf(d.objectName.pathName, sizeof d.objectName.pathName, "/NODE0000/two");
    ASSERT_EQ(BSACreateObject(handle_, &d, nullptr), 0) << last_error();
    // Switched off after the object was created, so the object still gets its entry in the map;
    // only its data goes unrecorded. That is why the second entry is expected with a section whose
    // list is empty.
    ASSERT_EQ(_qxbsa_disable_glr_processing(session()), 0);
    send(second, 50000);
    ASSERT_EQ(_qxbsa_enable_glr_processing(session()), 0);
    ASSERT_EQ(BSAEndData(handle_), 0) << last_error();

    // The map has to be closed before its bytes are read, or the file could still be incomplete.
    ASSERT_EQ(_qxbsa_close_glr_offsetmap(session()), 0) << messages();
    char *name = nullptr;
    // The call hands over an allocated string that the caller frees, so it is copied into map_path
    // first.
    ASSERT_EQ(_qxbsa_get_glr_offsetmap_filename(session(), &name), 0);
    ASSERT_NE(name, nullptr);
    const std::string map_path = name;
    free(name);
    EXPECT_NE(map_path.find("_om.bin"), std::string::npos) << map_path;
    const std::string map_bytes = testutil::read_file(map_path);
    DecodedMap m;
    decode_map(map_bytes, &m);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.map->ss_om_version, SS_OM_VERSION_1);
    // These pointers belong to m and stay valid only as long as it lives, which covers the record
    // checks at the end of the test.
    std::vector<savefile_offset_map_v1 *> files;
    for (savefile_offset_map_v1 *e = m.map->list; e; e = e->next)
        files.push_back(e);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_STREQ(files[0]->file_name, "/SAMPLE:/NODE0000/one");
    EXPECT_STREQ(files[1]->file_name, "/SAMPLE:/NODE0000/two");
    ASSERT_NE(files[1]->section, nullptr);
    EXPECT_EQ(files[1]->section->map.plain->list, nullptr);

    // The finished map travels in its own save set, outside the map.
    snprintf(d.objectName.pathName, sizeof d.objectName.pathName, "/NODE0000/map");
    ASSERT_EQ(BSACreateObject(handle_, &d, nullptr), 0) << last_error();
    send(map_bytes, 65536);
    ASSERT_EQ(BSAEndData(handle_), 0) << last_error();
    EXPECT_EQ(_qxbsa_is_glr_enabled(session()), 1) << messages();
    // The bytes are unchanged after the third object, which shows that a closed map takes no
    // further entries.
    EXPECT_EQ(testutil::read_file(map_path), map_bytes);

    attr *glr_attrs = nullptr;
    attrlist_set(&glr_attrs, "*GLR_OFFSET_MAP", "yes");
    attrlist_set(&glr_attrs, "*GLR_HINT", "db2");
    ASSERT_EQ(_qxbsa_set_glr_attrs(session(), glr_attrs), 0);
    // The session made its own copy, so the list can be released before the commit uses the
    // attributes.
    attrlist_free(glr_attrs);
    ASSERT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0) << last_error() << messages();
    EXPECT_NE(access(map_path.c_str(), F_OK), 0) << "the map file goes with the save set's record";

    // Every record names a section of the stored stream whose body holds the
    // object's bytes at the record's data offset.
    const std::string stream = stored_stream();
    ASSERT_FALSE(stream.empty());
    ASSERT_NE(files[0]->section, nullptr);
    ASSERT_EQ(files[0]->section->asdf_section_type, ASDF_SECTION_PLAIN);
    // covered counts the object's bytes accounted for so far, and last_end is where the previous
    // section stopped in the stream. Together they require data without gaps or overlap, while the
    // stream may hold other things between two sections.
    uint64_t covered = 0, last_end = 0;
    for (asdf_offset_map_v1 *r = files[0]->section->map.plain->list; r; r = r->next) {
        SCOPED_TRACE(r->save_stream_offset);
        EXPECT_EQ(r->section_type, 0x3400u);
        EXPECT_EQ(r->data_offset, covered);
        EXPECT_GE(r->save_stream_offset, last_end);
        // A section is two four-byte words, type and length, then the body padded to a multiple of
        // four. A body of 5 bytes takes 8 + 8 = 16, and one of 100000 takes 100008.
        EXPECT_EQ(r->section_length, 8 + ((r->data_length + 3) & ~uint64_t{3}));
        // Must be an ASSERT: the reads below index the stream directly and would run past its end
        // if the record were wrong.
        ASSERT_LE(r->save_stream_offset + r->section_length, stream.size());
        EXPECT_EQ(be32(stream, r->save_stream_offset), 0x3400u);
        EXPECT_EQ(be32(stream, r->save_stream_offset + 4), r->data_length);
        EXPECT_EQ(stream.compare(r->save_stream_offset + 8, r->data_length, first, r->data_offset,
                                 r->data_length),
                  0);
        covered += r->data_length;
        last_end = r->save_stream_offset + r->section_length;
    }
    // Catches a list that ends early, which the checks inside the loop would not notice.
    EXPECT_EQ(covered, first.size());

    // The attributes went to the save set's record with the storage node.
    const std::string log = server_.read_file("mmd.log");
    // The hint comes first although it was set second, so this text also fixes the order in which
    // the attributes are logged.
    EXPECT_NE(log.find("backup_status 5 0 3 *GLR_HINT=db2;*GLR_OFFSET_MAP=yes"), std::string::npos)
        << log;
    EXPECT_LT(log.find("backup_status 5"), log.rfind("send ")) << "before the save set's end";
}

// A media database that refuses the GLR attributes leaves the save set
// without GLR: the commit stands and the refusal is posted with its number.
TEST_F(XbsaGlr, DISABLED_ARefusedGlrStatusIsPostedAndTheSaveStands)
{
    ASSERT_EQ(open({"ENABLE_GLR=TRUE", "QVR_DEBUG_LEVEL=3"}), 0) << last_error() << messages();
    add_volume("disk");
    if (HasFatalFailure())
        return;
    ASSERT_EQ(BSABeginTxn(handle_), 0);
    ObjectDescriptor d = good_descriptor();
    ASSERT_EQ(BSACreateObject(handle_, &d, nullptr), 0) << last_error() << messages();
    send(pattern(5000), 5000);
    ASSERT_EQ(BSAEndData(handle_), 0) << last_error();
    attr *glr_attrs = nullptr;
    attrlist_set(&glr_attrs, "*GLR_HINT", "db2");
    ASSERT_EQ(_qxbsa_set_glr_attrs(session(), glr_attrs), 0);
    attrlist_free(glr_attrs);
    const std::string conf = server_.read_file("mmd.conf");
    // The refusal is added just before the commit so that the object calls above run against the
    // ordinary configuration. The old content is put back right after the commit.
    ASSERT_TRUE(server_.write_file("mmd.conf", conf + "status1 30 72005\n"));
    // Starts at a value that is not success, so the check below fails if the commit never ran.
    int r = -1;
    const std::string posted = testutil::capture_stderr(dir_ + "/err", [&] {
        r = BSAEndTxn(handle_, BSAVote_COMMIT);
    });
    ASSERT_TRUE(server_.write_file("mmd.conf", conf));
    EXPECT_EQ(r, 0) << last_error() << messages();
    EXPECT_NE(posted.find("159088:"), std::string::npos) << posted;
    EXPECT_NE(messages().find("Could not update the GLR attributes on the backup."),
              std::string::npos)
        << messages();
}

// With a tape volume the save itself must succeed; only GLR is dropped, the reason is written to
// the messages, and no attributes are sent at the commit.
TEST_F(XbsaGlr, DISABLED_ATapeVolumeSavesWithoutTheMap)
{
    ASSERT_EQ(open({"ENABLE_GLR=TRUE", "QVR_DEBUG_LEVEL=3"}), 0) << last_error();
    add_volume("tape");
    if (HasFatalFailure())
        return;
    ASSERT_EQ(BSABeginTxn(handle_), 0);
    ObjectDescriptor d = good_descriptor();
    ASSERT_EQ(BSACreateObject(handle_, &d, nullptr), 0) << last_error() << messages();
    send(pattern(5000), 5000);
    ASSERT_EQ(BSAEndData(handle_), 0) << last_error();
    EXPECT_EQ(_qxbsa_is_glr_enabled(session()), 0);
    // A marker that is never dereferenced: finding null afterwards proves that the call wrote the
    // result itself.
    char *name = reinterpret_cast<char *>(1);
    EXPECT_EQ(_qxbsa_get_glr_offsetmap_filename(session(), &name), 0);
    EXPECT_EQ(name, nullptr);
    ASSERT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0) << last_error();
    EXPECT_NE(
        messages().find(
            "The backup will not be GLR capable because unable to initialize GLR for the backup "
            "due to error 'Unsupported volume family type 'GLRVOL' for GLR capable saveset."),
        std::string::npos)
        << messages();
    EXPECT_EQ(server_.read_file("mmd.log").find("backup_status"), std::string::npos);
}

// A map writer that fails mid-object (it turns itself off, as after a failed
// write to the map file) ends the map at that object's next block: the save
// goes on and says why it will not be GLR capable.
TEST_F(XbsaGlr, DISABLED_AMapWriterThatFailsSavesWithoutTheMap)
{
    ASSERT_EQ(open({"ENABLE_GLR=TRUE", "QVR_DEBUG_LEVEL=3"}), 0) << last_error();
    add_volume("disk");
    if (HasFatalFailure())
        return;
    ASSERT_EQ(BSABeginTxn(handle_), 0);
    ObjectDescriptor d = good_descriptor();
    ASSERT_EQ(BSACreateObject(handle_, &d, nullptr), 0) << last_error() << messages();
    send(pattern(5000), 5000);
    qxbsa_glr_t *g = qxbsa_glr_of(session());
    ASSERT_NE(g, nullptr);
    // The first block went through the map, so tracking is on before the writer is turned off by
    // hand.
    EXPECT_TRUE(qxbsa_glr_tracking(g));
    g->om.active = FALSE;
    EXPECT_EQ(_qxbsa_is_glr_enabled(session()), 1) << "nothing said before the next block";
    // This block is where the inactive writer is noticed. The send still succeeds, and GLR is off
    // from here on.
    send(pattern(5000), 5000);
    EXPECT_EQ(_qxbsa_is_glr_enabled(session()), 0);
    EXPECT_NE(messages().find("Failed to process GLR tracking for the backup.  The backup will not "
                              "be GLR capable."),
              std::string::npos)
        << messages();
    ASSERT_EQ(BSAEndData(handle_), 0) << last_error();
    ASSERT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0) << last_error();
    EXPECT_EQ(server_.read_file("mmd.log").find("backup_status"), std::string::npos);
}

// The calls without a server: handles, GLR off, missing pieces and a map
// that has gone unusable.
TEST_F(XbsaSession, GlrCallsRefuseWhatTheyCannotServe)
{
    EXPECT_EQ(_qxbsa_is_glr_enabled(nullptr), 0);
    for (auto call :
         {_qxbsa_enable_glr_processing, _qxbsa_disable_glr_processing, _qxbsa_close_glr_offsetmap})
        EXPECT_EQ(call(nullptr), BSA_RC_BAD_HANDLE);
    char *name = nullptr;
    EXPECT_EQ(_qxbsa_get_glr_offsetmap_filename(nullptr, &name), BSA_RC_BAD_HANDLE);
    EXPECT_EQ(_qxbsa_update_mmdb_glr_attrs(nullptr), QXBSA_RC_BAD_PARAMETER);

    ASSERT_EQ(init({}), 0) << last_error();
    qxbsa_session_t *s = session();
    attr *attrs = nullptr;
    attrlist_set(&attrs, "*GLR_HINT", "x");
    // GLR off: nothing to do, nothing changed.
    EXPECT_EQ(_qxbsa_is_glr_enabled(s), 0);
    EXPECT_EQ(_qxbsa_enable_glr_processing(s), 0);
    // The enable call reports success, but the flag stays clear as long as GLR itself is off.
    EXPECT_EQ(s->options.glr_processing, 0u);
    EXPECT_EQ(_qxbsa_close_glr_offsetmap(s), 0);
    name = reinterpret_cast<char *>(1);
    EXPECT_EQ(_qxbsa_get_glr_offsetmap_filename(s, &name), 0);
    EXPECT_EQ(name, nullptr);
    // A missing result pointer is refused even with GLR off, unlike the valid call just above.
    EXPECT_EQ(_qxbsa_get_glr_offsetmap_filename(s, nullptr), QXBSA_RC_BAD_PARAMETER);
    EXPECT_EQ(_qxbsa_set_glr_attrs(s, attrs), 0);
    EXPECT_EQ(_qxbsa_update_mmdb_glr_attrs(s), QXBSA_RC_BAD_PARAMETER) << "no save set";

    // GLR on, a save set without its map yet.
    s->options.glr = 1;
    EXPECT_EQ(_qxbsa_enable_glr_processing(s), 0);
    EXPECT_EQ(s->options.glr_processing, 1u);
    EXPECT_EQ(_qxbsa_disable_glr_processing(s), 0);
    EXPECT_EQ(s->options.glr_processing, 0u);
    EXPECT_NE(_qxbsa_init_saveset_glr(s), nullptr) << "no save set";
    // A save set on the stack stands in for a real one. It must be detached from the session
    // before this function returns, or the fixture's teardown would meet a dead pointer.
    qxbsa_saveset_t ss{};
    ss.magic = QXBSA_MAGIC;
    s->saveset = &ss;
    EXPECT_EQ(_qxbsa_close_glr_offsetmap(s), QXBSA_RC_BAD_PARAMETER);
    EXPECT_EQ(_qxbsa_get_glr_offsetmap_filename(s, &name), QXBSA_RC_BAD_PARAMETER);
    EXPECT_EQ(_qxbsa_set_glr_attrs(s, attrs), QXBSA_RC_BAD_PARAMETER);
    // Without a map this call answers differently from the three above. Once the map exists,
    // missing attributes give QXBSA_RC_BAD_PARAMETER instead.
    EXPECT_EQ(_qxbsa_update_mmdb_glr_attrs(s), QXBSA_RC_GLR_UNUSABLE);

    // A server-independent save makes its map without asking for a volume.
    ASSERT_EQ(s->options.server_independent, 1u);
    std::filesystem::create_directories(qj_get_tmpdir());
    errinfo *err = _qxbsa_init_saveset_glr(s);
    ASSERT_EQ(err, nullptr) << err->text;
    ASSERT_NE(ss.glr, nullptr);
    // Copied because the name is still needed after qxbsa_glr_free has released the state that
    // holds it.
    const std::string path = ss.glr->file_name;
    EXPECT_EQ(access(path.c_str(), F_OK), 0) << path;
    EXPECT_EQ(_qxbsa_update_mmdb_glr_attrs(s), QXBSA_RC_BAD_PARAMETER) << "no attributes yet";
    EXPECT_EQ(_qxbsa_set_glr_attrs(s, nullptr), QXBSA_RC_BAD_PARAMETER);
    EXPECT_EQ(_qxbsa_set_glr_attrs(s, attrs), 0);
    ASSERT_NE(ss.glr_attrs, nullptr);
    EXPECT_NE(ss.glr_attrs, attrs) << "a copy";
    EXPECT_STREQ(attrlist_getvalue(ss.glr_attrs, "*GLR_HINT"), "x");
    // The map without any object has no entry to end.
    EXPECT_EQ(_qxbsa_close_glr_offsetmap(s), QXBSA_RC_GLR_UNUSABLE);
    // The failed close leaves the map unusable for good, so a second close and the other calls all
    // report the same code. The braces evaluate the calls from left to right, before the first
    // comparison.
    for (int r : {_qxbsa_close_glr_offsetmap(s), _qxbsa_get_glr_offsetmap_filename(s, &name),
                  _qxbsa_set_glr_attrs(s, attrs), _qxbsa_update_mmdb_glr_attrs(s)})
        EXPECT_EQ(r, QXBSA_RC_GLR_UNUSABLE);
    // GLR off again: the unusable map is none of these calls' business.
    s->options.glr = 0;
    for (int r : {_qxbsa_close_glr_offsetmap(s), _qxbsa_get_glr_offsetmap_filename(s, &name),
                  _qxbsa_set_glr_attrs(s, attrs), _qxbsa_update_mmdb_glr_attrs(s)})
        EXPECT_EQ(r, 0);
    // The test attached this save set by hand, so it also releases the map state and the copied
    // attributes by hand.
    qxbsa_glr_free(ss.glr);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "freeing the state deletes the map file";
    attrlist_free(ss.glr_attrs);
    attrlist_free(attrs);
    s->saveset = nullptr;
}

// The way in for the tests above: ordinary runs leave DISABLED_ tests out, and this one runs them
// in a private environment. A new XbsaGlr test needs the prefix too, or the filter misses it and
// it is merely skipped.
TEST(XbsaGlrPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("XbsaGlr.DISABLED_*");
}

}  // namespace
