// Lotus objects saved through the stand-in server and read back: a database
// is its data section and its change information, each behind a 16-byte XDR
// header (python3's xdrlib reads them, cmp judges the data); objects whose
// data fell short of their header fail, the Notes backup ended by abort, and
// are never found; the previous-backup check finds what was saved. Runs
// inside a private network namespace, where the stand-in owns the port mapper.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "backup/lotus/lotus_errinfo.h"
#include "backup/lotus/engine/lotus_shm.h"
#include "backup/lotus/notes/notes_bkp.h"
#include "backup/lotus/engine/lotus_child.h"
#include "backup/lotus/notes/notes_browselist.h"
#include "backup/lotus/notes_flow.h"
#include "backup/lotus/engine/notes_item.h"
#include "backup/lotus/txnlog/notes_logchild.h"
#include "backup/lotus/notes_save.h"
#include "backup/lotus/notes_sess.h"
#include "backup/lotus/engine/notes_stream.h"
#include "backup/lotus/txnlog/notes_txnlog.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "qvr/lib/savestream/ntattr.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resdb_net.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "module/parm/tqv_parm_defs.h"
#include "testutil/private_run.h"
#include "testutil/child_proc.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"
#include "testutil/xbsa_query.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/xbsa.h"
#include "testutil/test_clock.h"

namespace {

// Saves files, databases and transaction logs through XBSA to a server process started for each
// test, then queries and reads the objects back to judge their names, descriptions and bytes. The
// fixture holds the temporary directory, the server, the parameters and the Notes session; control
// files under db/ steer what Notes answers. Later tests run the save streams over shared slots,
// with a thread or slots filled beforehand playing the parent, and then cover the shared segments,
// the job, the browselist and the stream count. The last test has all of them run inside a private
// network.
std::string noise(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    uint32_t x = seed;
    for (char &c : s) {
        // A xorshift step. The same seed gives the same bytes, so a test can make the expected
        // data anew instead of keeping it. The seed must not be 0, which would yield nothing but
        // zeros.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// The stand-in's change information: byte i is (i * 7 + 3) & 0xff.
std::string change_info(size_t n)
{
    std::string s(n, '\0');
    // The pattern repeats every 256 bytes, so lost or added bytes shift what follows unless their
    // number is a multiple of 256.
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + 3) & 0xff);
    return s;
}

// Installed as the sleep hook, so that waits made through it return at once.
void no_pause(int) {}

// SetUp and TearDown bracket each test with a fresh directory, server and session, so no test sees
// objects saved by another. The directory serves several ends: root/ is the system root, db/ holds
// the Notes control files, and calls.log and the logs lie at its top.
class LotusObjectRoad : public testing::Test {
protected:
    void SetUp() override
    {
        // A skipped test still goes through TearDown, with dir_ empty and the pointers null.
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside LotusObjectRoadPrivate only";
        dir_ = testutil::make_temp_dir("lotusroad");
        mkdir((dir_ + "/root").c_str(), 0755);
        mkdir((dir_ + "/db").c_str(), 0700);
        // Set before the server and the Notes session start, as a started process inherits the
        // environment of that moment.
        setenv("KRIX_SYSROOT", (dir_ + "/root").c_str(), 1);
        setenv("NOTES_STAND_DIR", dir_.c_str(), 1);
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\n"));
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
        // The parameters are built on the logger and the session on both, so TearDown releases
        // them in the opposite order.
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        parms_ = tqv_parms_list_create(logger_, 0);
        ASSERT_EQ(tqv_parms_list_init(parms_, QXLotus_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_add(parms_, QXDA_Common_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_set(parms_, "Notes_ExecDirectory", NOTES_FULL_DIR), nullptr);
        ASSERT_EQ(notes_sess_create("krixsave", parms_, nullptr, 0, logger_, &session_), nullptr);
        // The global refers to the session owned by this fixture. TearDown clears it before the
        // session is freed, so it does not point at released memory.
        Notes_session = session_;
        testutil::set_sleep(no_pause);
    }
    void TearDown() override
    {
        // Nonzero only while an XBSA session is open. A test that stopped at a failed assertion
        // leaves it so, and its session is ended here, before the server is stopped.
        if (handle_)
            BSATerminate(handle_);
        testutil::set_sleep(nullptr);
        // A log save registers the process's job: ended while its daemon
        // runs, so that no later test finds this one's job channel.
        if (session_ && session_->jobRegistered)
            if (errinfo *err = notes_sess_teardown_job(session_, nullptr, 0, 0))
                msg_free(err);
        Notes_session = nullptr;
        notes_sess_destroy(session_);
        tqv_parms_list_destroy(parms_);
        tqv_logger_destroy(logger_);
        server_.stop();
        unsetenv("NOTES_STAND_DIR");
        unsetenv("KRIX_SYSROOT");
        // Empty when SetUp skipped; there is then no tree to remove.
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    int open_xbsa()
    {
        // The session gets its settings from this list. The debug file named here is the one
        // messages() returns, which is why so many checks print it on failure.
        std::vector<std::string> all = {"QVR_SERVER=localhost", "QVR_CLIENT=localhost",
                                        "QVR_DIRECT_ACCESS=No", "QVR_PROCESS_ENVIRON=false",
                                        "QVR_DEBUG_FILE=" + dir_ + "/xbsa.messages"};
        // The entries point into the strings of all, so that vector must not change or go away
        // before BSAInit returns. A null pointer ends the array.
        std::vector<char *> env;
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        ObjectOwner o{};
        snprintf(o.bsaObjectOwner, sizeof o.bsaObjectOwner, "NOTES");
        snprintf(o.appObjectOwner, sizeof o.appObjectOwner, "notes");
        SecurityToken token = "";
        // Reset first, so that an open which fails without setting the handle leaves nothing for
        // TearDown to end.
        handle_ = 0;
        return BSAInit(&handle_, &token, &o, env.data());
    }
    void close_xbsa()
    {
        BSATerminate(handle_);
        // Without this TearDown would end the same session a second time.
        handle_ = 0;
    }
    std::string messages() const { return testutil::read_file(dir_ + "/xbsa.messages"); }
    // Replaces an existing file and returns its full path, ready for a command line or a log
    // entry. The directory must exist already; it is not made here.
    std::string write(const std::string &name, const std::string &bytes)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    BackupItem item_of(const std::string &name, uint32_t type)
    {
        BackupItem item{};
        const std::string path = dir_ + "/" + name;
        // Starts as zeros, and the result of stat is not looked at, so a slot can also be made for
        // a file that does not exist, such as gone.txt or never.ntf.
        struct stat st {};
        stat(path.c_str(), &st);
        snprintf(item.objectName, sizeof item.objectName, "/data/%s", name.c_str());
        snprintf(item.path, sizeof item.path, "%s", path.c_str());
        item.size = static_cast<uint64_t>(st.st_size);
        item.mtime = st.st_mtime;
        // Queued items all carry the XBSA database type; the kind tells them apart.
        item.objectType = BSAObjectType_DATABASE;
        item.kind = static_cast<int32_t>(type);
        // Means that no file is open. save_file opens it later and checks that backupFile has
        // closed it and put -1 back.
        item.fd = -1;
        return item;
    }
    static ObjectDescriptor descriptor_of(const BackupItem &item)
    {
        // Owner, object space and copy type must agree with those query() asks for, or an object
        // that was saved would not be found.
        ObjectDescriptor d{};
        d.version = 1;
        snprintf(d.objectOwner.bsaObjectOwner, 64, "NOTES");
        snprintf(d.objectOwner.appObjectOwner, 64, "notes");
        snprintf(d.objectName.objectSpaceName, 1024, "NOTES");
        snprintf(d.objectName.pathName, 1024, "%s", item.objectName);
        d.copyType = BSACopyType_BACKUP;
        d.objectType = BSAObjectType_DATABASE;
        d.objectStatus = BSAObjectStatus_ACTIVE;
        return d;
    }
    // backupFile the way the item save calls it: object created with the
    // stat size, the file open.
    int save_file(BackupItem *item, uint64_t size, const char *description)
    {
        ObjectDescriptor d = descriptor_of(*item);
        // XBSA carries the 64-bit size as two 32-bit halves, the high one on the left: 5000 gives
        // 0 and 5000.
        d.objectSize.left = static_cast<uint32_t>(size >> 32);
        d.objectSize.right = static_cast<uint32_t>(size);
        snprintf(d.objectInfo, sizeof d.objectInfo, "BML:68");
        snprintf(d.description, sizeof d.description, "%s", description);
        // A failed creation returns before the file is opened, so there is nothing to close. The
        // -1 keeps it apart from the codes of backupFile used here, such as 203.
        if (BSACreateObject(handle_, &d, nullptr) != 0)
            return -1;
        tqv_error_t err = bmlOpenForRead(&item->fd, item->path);
        EXPECT_EQ(err, nullptr);
        int status = 0;
        const int rc = backupFile(handle_, &d, item, &status);
        // Holds for failing saves too: backupFile must close the file whatever it returns, or a
        // long run would use up descriptors.
        EXPECT_EQ(item->fd, -1);
        // The data phase is ended even after a short save, so that the transaction can take the
        // next object.
        EXPECT_EQ(BSAEndData(handle_), 0);
        return rc;
    }
    // Returns each stored version of the name, not just the newest, so an object saved by two runs
    // comes back as two descriptors.
    std::vector<ObjectDescriptor> query(const char *name)
    {
        QueryDescriptor q;
        _qxbsa_init_querydescriptor(&q);
        snprintf(q.objectOwner.bsaObjectOwner, 64, "NOTES");
        snprintf(q.objectName.objectSpaceName, 1024, "NOTES");
        snprintf(q.objectName.pathName, 1024, "%s", name);
        q.copyType = BSACopyType_BACKUP;
        return testutil::xbsa_query_all(handle_, &q);
    }
    int read_object(ObjectDescriptor d, std::string *bytes)
    {
        // The whole read runs in a transaction of its own. Success is BSA_RC_NO_MORE_DATA, not 0,
        // and the offsets 1000 and 2000 tell which of the first two steps failed.
        if (int r = BSABeginTxn(handle_))
            return 1000 + r;
        // The length field of a DataBlock has 16 bits, so a buffer above 65535 bytes would be
        // announced with a wrong size.
        std::vector<char> buf(60000);
        DataBlock b{static_cast<uint16_t>(buf.size()), 0, buf.data()};
        int r = BSAGetObject(handle_, &d, &b);
        // This call only opens the object; the bytes are all taken from BSAGetData below. The
        // descriptor is passed by value because the call gets a writable pointer.
        if (r != BSA_RC_MORE_DATA)
            return 2000 + r;
        do {
            // Built anew for each round, since the call writes its own count into the block.
            b = {static_cast<uint16_t>(buf.size()), 0, buf.data()};
            r = BSAGetData(handle_, &b);
            // The closing answer can bring bytes along, so both codes append. Taking only the
            // first would cut the tail off the object.
            if (r == BSA_RC_MORE_DATA || r == BSA_RC_NO_MORE_DATA)
                bytes->append(buf.data(), b.numBytes);
        } while (r == BSA_RC_MORE_DATA);
        BSAEndData(handle_);
        BSAEndTxn(handle_, BSAVote_COMMIT);
        return r;
    }
    // python3's xdrlib on the 16 bytes at offset: "attributes flags length".
    std::string xdr_header(const std::string &object, size_t offset)
    {
        // The header is two 32-bit words and a 64-bit length. Python reads them independently of
        // the code that wrote them, and -W ignore silences the deprecation notice newer versions
        // give for xdrlib. The second word prints as 0x00010001 for 65537, zeros included.
        const std::string path = write("header", object.substr(offset, 16));
        return testproc::command_line(
            "python3 -W ignore -c \"import xdrlib; u = xdrlib.Unpacker(open('" + path +
            "', 'rb').read()); print('%#x %#010x %d' % (u.unpack_uint(), u.unpack_uint(), "
            "u.unpack_uhyper()))\"");
    }
    // cmp prints nothing and succeeds only for equal files, so "same" appears alone in that case.
    // Any difference gives another text, and the comparison is false.
    bool same(const std::string &a, const std::string &b)
    {
        return testproc::command_line("cmp '" + write("cmp.a", a) + "' '" + write("cmp.b", b) +
                                      "' && echo same") == "same";
    }

    qvrsimd_test::Proc server_;
    std::string dir_;
    BSA_Handle handle_ = 0;
    tqv_logger_t logger_ = nullptr;
    tqv_parms_list_t *parms_ = nullptr;
    notes_sess *session_ = nullptr;
};

TEST_F(LotusObjectRoad, DISABLED_DatabasesAndFilesComeBackWholeAndShortObjectsFail)
{
    // Past 512 blocks the high-water mark is reported once.
    const std::string big = noise(512 * 32768 + 1000, 7), small = noise(100000, 11);
    write("big.nsf", big);
    write("small.nsf", small);
    write("notes.ini", noise(5000, 13));
    // The control file bears the name of the database and tells how many bytes of change
    // information Notes will deliver for it.
    std::ofstream(dir_ + "/db/big.nsf") << "changeinfo 70000\n";
    std::ofstream(dir_ + "/db/small.nsf") << "changeinfo 3000\n";
    // Holds 6000 bytes but is announced with 5000 further down, as if it had grown after its size
    // was taken.
    write("grown.id", noise(6000, 17));
    // The failures: a file shorter than Notes announced, change information
    // missing or beyond its size, a file that shrank.
    write("short.nsf", noise(100000, 19));
    // Notes announces 200000 bytes where the file has 100000, so the data section falls short of
    // its header.
    std::ofstream(dir_ + "/db/short.nsf") << "size 200000\nchangeinfo 10\n";
    write("fewer.nsf", noise(1000, 23));
    // The extra is taken from the announced figure: 3000 in the header but 2990 bytes delivered
    // here, and 3010 for more.nsf.
    std::ofstream(dir_ + "/db/fewer.nsf") << "changeinfo 3000\nchangeinfo_extra -10\n";
    write("more.nsf", noise(1000, 29));
    std::ofstream(dir_ + "/db/more.nsf") << "changeinfo 3000\nchangeinfo_extra 10\n";
    // Holds 4000 bytes and is announced with 5000, as if it had shrunk.
    write("shrunk.txt", noise(4000, 31));

    ASSERT_EQ(open_xbsa(), 0) << messages();
    ASSERT_EQ(BSABeginTxn(handle_), 0);
    // The expected rc separates the two kinds of mismatch: 203 for data that does not fill its
    // announced size, 904 for change information that is too short or too long.
    struct Db {
        const char *name;
        int logged, rc;
    } dbs[] = {{"big.nsf", 1, 0},
               {"small.nsf", 0, 0},
               {"short.nsf", 0, 203},
               {"fewer.nsf", 0, 904},
               {"more.nsf", 0, 904}};
    // The item holds a writable pointer into this string, so it must outlive all the items of the
    // loop.
    std::string iid = "0123456789ABCDEF0123456789abcdef";
    // All five go through one transaction that is committed at the end, so a failing database must
    // not take the good ones down with it.
    for (const Db &db : dbs) {
        SCOPED_TRACE(db.name);
        std::remove((dir_ + "/calls.log").c_str());
        BackupItem item = item_of(db.name, BML_KIND_DATABASE);
        item.logged = db.logged;
        item.dbInstanceId = iid.data();
        ObjectDescriptor d = descriptor_of(item);
        snprintf(d.description, sizeof d.description, "modified 1");
        // Starts at -1, so that a 0 afterwards proves that the call has set it.
        int status = -1;
        EXPECT_EQ(backupDatabase(handle_, 0, true, &d, &item, &status), db.rc) << messages();
        const std::string calls = testutil::read_file(dir_ + "/calls.log");
        // The call log shows options=1 when the Notes backup was ended by an abort. That has to be
        // so for exactly the rows that fail.
        const bool aborted = calls.find("options=1") != std::string::npos;
        EXPECT_EQ(aborted, db.rc != 0) << calls;
        // The database is closed on both ways out, after a good save as after an abort.
        EXPECT_NE(calls.find("NSFDbClose"), std::string::npos) << calls;
        if (db.rc == 0) {
            EXPECT_EQ(status, 0);
        }
        EXPECT_EQ(calls.find("NSFBackupSetHighWaterMark ctx=") != std::string::npos,
                  strcmp(db.name, "big.nsf") == 0)
            << calls;
        if (strcmp(db.name, "big.nsf") == 0) {
            // 512 blocks of 32768 bytes make 16777216. big.nsf passes that by 1000 bytes, while
            // the other databases stay far below it.
            EXPECT_NE(calls.find("bytes=16777216\n"), std::string::npos) << calls;
        }
    }
    BackupItem ini = item_of("notes.ini", BML_KIND_FILE);
    EXPECT_EQ(save_file(&ini, ini.size, std::to_string(ini.mtime).c_str()), 0);
    BackupItem grown = item_of("grown.id", BML_KIND_FILE);
    // Growth and shrinkage both return 203, but the outcome differs: the grown file fills its
    // announced 5000 bytes and is kept, cut at that length, while the shrunk one cannot and is not
    // found later.
    EXPECT_EQ(save_file(&grown, 5000, "1"), 203);
    BackupItem shrunk = item_of("shrunk.txt", BML_KIND_FILE);
    EXPECT_EQ(save_file(&shrunk, 5000, "1"), 203);
    ASSERT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0) << messages();
    // The checks use a new session, so they see what the commit left on the server and not the
    // state of the saving one.
    close_xbsa();

    ASSERT_EQ(open_xbsa(), 0);
    for (const char *gone :
         {"/data/short.nsf", "/data/fewer.nsf", "/data/more.nsf", "/data/shrunk.txt"})
        EXPECT_TRUE(query(gone).empty()) << gone;
    // The information holds a number and the instance id. The database saved with logged set
    // carries 133, the other 132.
    struct Back {
        const char *name;
        const std::string *data;
        size_t change;
        const char *info;
    } backs[] = {{"/data/big.nsf", &big, 70000, "BML:133;0123456789ABCDEF0123456789abcdef"},
                 {"/data/small.nsf", &small, 3000, "BML:132;0123456789ABCDEF0123456789abcdef"}};
    for (const Back &b : backs) {
        SCOPED_TRACE(b.name);
        std::vector<ObjectDescriptor> found = query(b.name);
        ASSERT_EQ(found.size(), 1u) << messages();
        EXPECT_STREQ(found[0].objectInfo, b.info);
        std::string object;
        ASSERT_EQ(read_object(found[0], &object), BSA_RC_NO_MORE_DATA) << messages();
        const size_t n = b.data->size();
        // Header, data, header, change information. For small.nsf that is 16 + 100000 + 16 + 3000
        // = 103032 bytes.
        ASSERT_EQ(object.size(), 16 + n + 16 + b.change);
        // The first word tells the sections apart, 0x20 for data and 0x40 for change information.
        // The length is that of the section alone, without its header.
        EXPECT_EQ(xdr_header(object, 0), "0x20 0x00010001 " + std::to_string(n));
        EXPECT_TRUE(same(object.substr(16, n), *b.data));
        EXPECT_EQ(xdr_header(object, 16 + n), "0x40 0x00010001 " + std::to_string(b.change));
        EXPECT_TRUE(same(object.substr(32 + n), change_info(b.change)));
    }
    for (const char *name : {"/data/notes.ini", "/data/grown.id"}) {
        SCOPED_TRACE(name);
        std::vector<ObjectDescriptor> found = query(name);
        ASSERT_EQ(found.size(), 1u);
        std::string object;
        ASSERT_EQ(read_object(found[0], &object), BSA_RC_NO_MORE_DATA);
        // strrchr keeps the slash, so /data/notes.ini leads back to notes.ini in the temporary
        // directory, where the source file really lies.
        const std::string source = testutil::read_file(dir_ + std::strrchr(name, '/'));
        const size_t n = strcmp(name, "/data/grown.id") == 0 ? 5000 : source.size();
        ASSERT_EQ(object.size(), 16 + n);
        EXPECT_EQ(xdr_header(object, 0), "0x20 0x00010001 " + std::to_string(n));
        EXPECT_TRUE(same(object.substr(16), source.substr(0, n)));
    }

    // What the previous backups say about the items now.
    BHandle handle{};
    // The check searches under this owner and space. With others than those used for the saves it
    // would find no earlier backup at all.
    snprintf(handle.bsaObjectOwner, sizeof handle.bsaObjectOwner, "NOTES");
    snprintf(handle.appObjectOwner, sizeof handle.appObjectOwner, "notes");
    snprintf(handle.objectSpaceName, sizeof handle.objectSpaceName, "NOTES");
    SSItem ss{};
    // The XBSA handle is an integer kept in a pointer field; nothing lies at that address.
    ss.bsaHandle = reinterpret_cast<void *>(handle_);
    // An rc of 0 means save the item, 213 that it is unchanged since its last backup, and 905 that
    // no usable earlier backup exists. mtime_shift moves the file time in the slot to make a file
    // look changed without touching it.
    struct Level {
        const char *name;
        uint32_t type;
        int level;
        int64_t mtime_shift;
        const char *iid, *modified;
        int rc;
        const char *crid = "";  // the run's restart id
        uint32_t visited = 0;   // the restarted step was under way
    } levels[] = {
        {"notes.ini", BML_KIND_FILE, 10, 0, "", "", 213},
        {"notes.ini", BML_KIND_FILE, 10, 1, "", "", 0},
        // A full backup asks nothing.
        {"never.ntf", BML_KIND_FILE, 0, 0, "", "", 0},
        {"never.ntf", BML_KIND_FILE, 10, 0, "", "", 905},
        {"small.nsf", BML_KIND_DATABASE, 10, 0, "0123456789ABCDEF0123456789abcdef", "modified 1",
         213},
        {"small.nsf", BML_KIND_DATABASE, 10, 0, "0123456789ABCDEF0123456789abcdef", "modified 2",
         0},
        // A new instance id forces a whole save however unchanged it looks.
        {"small.nsf", BML_KIND_DATABASE, 10, 0, "FFFF456789ABCDEF0123456789abcdef", "modified 1",
         905},
        // A full run asks only when it reruns the step its restart id was under way in.
        {"notes.ini", BML_KIND_FILE, 0, 0, "", "", 0, "12345", 0},
        {"notes.ini", BML_KIND_FILE, 0, 0, "", "", 213, "1", 1},
    };
    for (const Level &l : levels) {
        SCOPED_TRACE(testing::Message() << l.name << " " << l.level << " " << l.mtime_shift);
        BackupItem item = item_of(l.name, l.type);
        item.mtime += l.mtime_shift;
        std::string id = l.iid;
        // A copy for this pass, because the item wants a writable pointer.
        item.dbInstanceId = id.data();
        snprintf(item.modifiedText, sizeof item.modifiedText, "%s", l.modified);
        handle.level = l.level;
        // The handle is shared by all rows, so level, restart id and visited flag are set each
        // time; otherwise a row would inherit those of the one before.
        snprintf(handle.crid, sizeof handle.crid, "%s", l.crid);
        handle.crvisited = l.visited;
        EXPECT_EQ(backupLevel(&handle, &ss, &item, false), l.rc) << messages();
    }
}

// Items through the child's item save: what each object is stored as, then
// an incremental run over the same items.
TEST_F(LotusObjectRoad,
       DISABLED_ItemsAreStoredWithTheirObjectInformationAndIncrementalsSkipTheUnchanged)
{
    write("notes.ini", noise(3000, 41));
    write("mail.nsf", noise(70000, 43));
    // The iid 48879 is beef in hex and turns up at the front of the stored instance id, 0000beef.
    // The comfort span of 10 stays in force until a row of the second run writes a new control
    // file.
    std::ofstream(dir_ + "/db/mail.nsf")
        << "logged 1\niid 48879\nchangeinfo 100\ncomfort_span 10\n";
    write("link.nsf", noise(200, 47));
    write("long.nsf", noise(200, 53));
    notes_save record;
    record.logger = logger_;
    record.scheduled = 1;
    BHandle handle{};
    snprintf(handle.bsaObjectOwner, sizeof handle.bsaObjectOwner, "NOTES");
    snprintf(handle.appObjectOwner, sizeof handle.appObjectOwner, "notes");
    snprintf(handle.objectSpaceName, sizeof handle.objectSpaceName, "NOTES");
    handle.archivedLogging = 1;
    // Makes a slot as a stream would hold it. The kind set after item_of is the one that counts.
    auto slot_of = [&](const char *name, int32_t kind, const std::string &target) {
        BackupItem slot = item_of(name, kind == BML_KIND_DATABASE ? 2 : 1);
        slot.kind = kind;
        snprintf(slot.linkTarget, sizeof slot.linkTarget, "%s", target.c_str());
        // The state of a slot that a stream has taken. procOneItem moves it on: to 0 after a save,
        // or to a code that tells why the item was skipped.
        slot.state = 222;
        return slot;
    };
    // The last target is 601 characters long, too long for the object's information. That object
    // is stored with a bare BML:1, while the short link keeps its target in the text.
    struct Item {
        const char *name;
        int32_t kind;
        std::string target;
    } items[] = {{"notes.ini", BML_KIND_FILE, ""},
                 {"mail.nsf", BML_KIND_DATABASE, ""},
                 {"link.nsf", BML_KIND_DB_LINK, "/srv/notes/mail/link.nsf"},
                 {"long.nsf", BML_KIND_DB_LINK, "/" + std::string(600, 'x')}};
    // Run 1, full: everything saved.
    ASSERT_EQ(open_xbsa(), 0) << messages();
    SSItem ss{};
    snprintf(ss.ssName, sizeof ss.ssName, "base");
    ss.bsaHandle = reinterpret_cast<void *>(handle_);
    ASSERT_EQ(BSABeginTxn(handle_), 0);
    handle.level = NOTES_LEVEL_FULL;
    for (const Item &it : items) {
        SCOPED_TRACE(it.name);
        BackupItem slot = slot_of(it.name, it.kind, it.target);
        EXPECT_EQ(procOneItem(&record, &ss, &slot, &handle), 0) << messages();
        EXPECT_EQ(slot.state, 0);
        EXPECT_GT(slot.backupTime, 0);
        // The instance id is left in allocated memory that belongs to the caller. For a slot
        // without one the pointer is null, which free accepts.
        free(slot.dbInstanceId);
    }
    EXPECT_EQ(testutil::read_file(dir_ + "/log").find("endSave failed"), std::string::npos);
    ASSERT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0) << messages();
    close_xbsa();
    ASSERT_EQ(open_xbsa(), 0);
    struct stat st {};
    stat((dir_ + "/notes.ini").c_str(), &st);
    // A plain file is described by its modification time in seconds. A database is described by
    // the text Notes gives for its time, here "TD " and the same kind of number.
    const std::string mtime = std::to_string(st.st_mtime);
    stat((dir_ + "/mail.nsf").c_str(), &st);
    const std::string db_modified = "TD " + std::to_string(st.st_mtime);
    struct Stored {
        const char *name, *info;
        std::string description;
    } stored[] = {{"/data/notes.ini", "BML:68", mtime},
                  {"/data/mail.nsf", "BML:133;0000beefa0b0c0d00000000012345678", db_modified},
                  {"/data/link.nsf", "BML:388;link=/srv/notes/mail/link.nsf", ""},
                  {"/data/long.nsf", "BML:1", ""}};
    for (const Stored &s : stored) {
        SCOPED_TRACE(s.name);
        std::vector<ObjectDescriptor> found = query(s.name);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].version, 1u);  // the descriptor's version, as stored
        EXPECT_STREQ(found[0].objectInfo, s.info);
        if (!s.description.empty()) {
            EXPECT_EQ(found[0].description, s.description);
        }
    }

    // Run 2, incremental, mostly with a comfort span of 5 days.
    ASSERT_EQ(BSABeginTxn(handle_), 0);
    ss.bsaHandle = reinterpret_cast<void *>(handle_);
    handle.level = NOTES_LEVEL_INCR;
    // A null control keeps the control file written before, so the order of the rows matters: the
    // first mail.nsf row still runs with the file from the full backup.
    struct Incr {
        const char *name;
        int32_t kind;
        const char *control;
        // In days, against the span in the control file. With 5 allowed, a span of 10 forces a
        // whole save and one of 3 lets the database be skipped.
        uint64_t comfort;
        // 211 says that the item was not saved, and the state tells why: 213 for an unchanged
        // file, 211 for a database within its span, 0 for one left to the transaction logs.
        int rc;
        int32_t state;
        bool unchecked = false;  // the comfort span could not be asked
        const char *said = nullptr;
    } incrs[] = {
        {"notes.ini", BML_KIND_FILE, nullptr, 5, 211, 213},
        // Past the comfort span: saved whole, without the log flag.
        {"mail.nsf", BML_KIND_DATABASE, nullptr, 5, 0, 0},
        {"mail.nsf", BML_KIND_DATABASE, "logged 1\niid 48879\ncomfort_span 3\n", 5, 211, 211},
        // Changed, logged, archived logging, no comfort span: left to the
        // transaction logs.
        {"mail.nsf", BML_KIND_DATABASE,
         "logged 1\niid 48879\ndata_modified 1\nnondata_modified 2\n", 0, 211, 0},
        // A span Notes cannot give is no error of the backup; an unknown
        // status is said with the database's name.
        {"mail.nsf", BML_KIND_DATABASE,
         "logged 1\niid 48879\ndata_modified 1\nnondata_modified 2\ncomfort_status 5063\n", 5, 211,
         0, false, "NSFIsNewBackupNeeded failed, error = 5063."},
        {"mail.nsf", BML_KIND_DATABASE,
         "logged 1\niid 48879\ndata_modified 1\nnondata_modified 2\ncomfort_status 4000\n", 5, 211,
         0, true, "NSFIsNewBackupNeeded failed, error = 4000."},
    };
    for (const Incr &in : incrs) {
        SCOPED_TRACE(testing::Message() << in.name << " " << (in.control ? in.control : ""));
        if (in.control)
            std::ofstream(dir_ + "/db/" + in.name) << in.control;
        BackupItem slot = slot_of(in.name, in.kind, "");
        handle.comfortSpan = in.comfort;
        // The log grows over the whole test. Its length before the call lets the row look only at
        // the text it added itself.
        const size_t before = testutil::read_file(dir_ + "/log").size();
        EXPECT_EQ(procOneItem(&record, &ss, &slot, &handle), in.rc) << messages();
        EXPECT_EQ(slot.state, in.state);
        free(slot.dbInstanceId);
        const std::string said = testutil::read_file(dir_ + "/log").substr(before);
        EXPECT_EQ(said.find("Unable to check the comfort span for '" + dir_ + "/mail.nsf'.") !=
                      std::string::npos,
                  in.unchecked)
            << said;
        EXPECT_EQ(said.find("Notes API returned an error") != std::string::npos, in.unchecked)
            << said;
        if (in.said) {
            EXPECT_NE(said.find(in.said), std::string::npos) << said;
        }
    }
    ASSERT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0) << messages();
    EXPECT_NE(testutil::read_file(dir_ + "/log")
                  .find("Forcing database full backup for " + dir_ + "/mail.nsf."),
              std::string::npos);
    // One version from the full run and one from the forced whole save. The rows that returned 211
    // must not have added any.
    std::vector<ObjectDescriptor> versions = query("/data/mail.nsf");
    ASSERT_EQ(versions.size(), 2u);
    std::vector<std::string> infos = {versions[0].objectInfo, versions[1].objectInfo};
    // Sorted, so that the check does not depend on the order in which the server lists the
    // versions.
    std::sort(infos.begin(), infos.end());
    EXPECT_EQ(infos, (std::vector<std::string>{"BML:132;0000beefa0b0c0d00000000012345678",
                                               "BML:133;0000beefa0b0c0d00000000012345678"}));
}

// Transaction logs through the log save: named by their identifier and
// number, described by their directory, their data whole behind one header;
// a log unchanged since its save is skipped, a vanished one fails the set.
TEST_F(LotusObjectRoad, DISABLED_TransactionLogsAreSavedOnceUnderTheirNames)
{
    mkdir((dir_ + "/logs").c_str(), 0755);
    const std::string data = noise(70000, 37);
    const std::string path = write("logs/S0000042.TXN", data);
    BHandle handle{};
    snprintf(handle.bsaObjectOwner, sizeof handle.bsaObjectOwner, "NOTES");
    snprintf(handle.appObjectOwner, sizeof handle.appObjectOwner, "notes");
    snprintf(handle.objectSpaceName, sizeof handle.objectSpaceName, "NOTES");
    SSItem ss{};
    ss.saveSetIndex = 3;
    notes_save record;
    // The record points at local objects in place of shared segments, which is enough for saving
    // single logs without a parent.
    record.bHandle = &handle;
    record.ssItems = &ss;
    ArchiveLog log{{1, 2, 3, 4}, 42, {}, true};
    snprintf(log.logPath, sizeof log.logPath, "%s", path.c_str());
    std::list<BackupItem> done;
    // Each of the four id words becomes eight hex digits, so {1, 2, 3, 4} gives the directory
    // part, and log number 42 gives S0000042.TXN.
    const char *name = "/00000001000000020000000300000004/S0000042.TXN";
    const time_t before = time(nullptr);

    // Each pass has its own session and transaction, because the second must find what the first
    // has committed in order to skip it.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(open_xbsa(), 0) << messages();
        ss.bsaHandle = reinterpret_cast<void *>(handle_);
        ASSERT_EQ(BSABeginTxn(handle_), 0);
        ASSERT_NO_THROW(backupOneArchiveLog(&record, log, &done)) << messages();
        ASSERT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0) << messages();
        close_xbsa();
    }
    // Saved once, skipped once.
    ASSERT_EQ(done.size(), 1u);
    EXPECT_STREQ(done.front().objectName, name);
    EXPECT_EQ(done.front().ownerSaveSetIndex, 3);
    // What the parent learns of the log: it was the last one, saved from when.
    EXPECT_EQ(done.front().isLastLog, 1);
    EXPECT_GE(done.front().startTime, before);
    EXPECT_LE(done.front().startTime, time(nullptr));
    // Counts the 70000 bytes of the log without the 16-byte header. The skipped pass adds nothing
    // to it, nor to done.
    EXPECT_EQ(ss.bytesSaved, data.size());
    EXPECT_EQ(ss.itemsSkipped, 1);
    EXPECT_EQ(handle.numTxnLogs, 1);

    ASSERT_EQ(open_xbsa(), 0);
    std::vector<ObjectDescriptor> found = query(name);
    ASSERT_EQ(found.size(), 1u) << messages();
    // Logs use the two text fields the other way round from files: the description holds the BML
    // text with the directory, and the object information holds the modification time.
    EXPECT_EQ(std::string(found[0].description), "BML:196;" + dir_ + "/logs");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(std::string(found[0].objectInfo), std::to_string(st.st_mtime));
    std::string object;
    ASSERT_EQ(read_object(found[0], &object), BSA_RC_NO_MORE_DATA) << messages();
    ASSERT_EQ(object.size(), 16 + data.size());
    EXPECT_EQ(xdr_header(object, 0), "0x20 0x00010001 " + std::to_string(data.size()));
    EXPECT_TRUE(same(object.substr(16), data));

    // A log gone before its save fails the save set.
    ss.bsaHandle = reinterpret_cast<void *>(handle_);
    ASSERT_EQ(BSABeginTxn(handle_), 0);
    ArchiveLog gone = log;
    // Only the number and the path differ from the saved log. No file lies at the new path, so the
    // save must throw.
    gone.logNumber = 43;
    snprintf(gone.logPath, sizeof gone.logPath, "%s/logs/S0000043.TXN", dir_.c_str());
    try {
        backupOneArchiveLog(&record, gone, &done);
        ADD_FAILURE() << "a missing log was taken as saved";
    } catch (errinfo *err) {
        EXPECT_EQ(err->structext.id, 183782);
    }
    // The failed log was not entered in the list, so the parent would not take it for saved.
    EXPECT_EQ(done.size(), 1u);
    BSAEndTxn(handle_, BSAVote_ABORT);
}

// A log save set's own session: committed when it saved something, aborted
// (and never found) when it ends by an exception or saved nothing.
TEST_F(LotusObjectRoad, DISABLED_ALogSaveSetKeepsOnlyWhatItCommitted)
{
    mkdir((dir_ + "/logs").c_str(), 0755);
    BHandle handle{};
    snprintf(handle.bsaObjectOwner, sizeof handle.bsaObjectOwner, "NOTES");
    snprintf(handle.appObjectOwner, sizeof handle.appObjectOwner, "notes");
    snprintf(handle.objectSpaceName, sizeof handle.objectSpaceName, "NOTES");
    snprintf(handle.server, sizeof handle.server, "localhost");
    snprintf(handle.client, sizeof handle.client, "localhost");
    handle.level = NOTES_LEVEL_FULL;
    ASSERT_EQ(tqv_parms_list_set(parms_, "QVR_DIRECT_ACCESS", "No"), nullptr);
    SSItem ss{};
    std::string debug = dir_ + "/xbsa.messages";
    notes_save record;
    record.bHandle = &handle;
    record.ssItems = &ss;
    record.tqv_parms_list = parms_;
    record.logger = logger_;
    record.debugFile = debug.data();
    std::list<BackupItem> done;
    std::vector<std::string> names;
    // Makes a log file and records the object name it will get. The size, 5000 + n, and the seed
    // differ for each log. n must have one digit to fit the file name.
    auto log_of = [&](uint32_t n) {
        ArchiveLog log{{9, 9, 9, n}, n, {}, false};
        snprintf(log.logPath, sizeof log.logPath, "%s",
                 write("logs/S000000" + std::to_string(n) + ".TXN", noise(5000 + n, n)).c_str());
        char name[1024];
        notes_txnlog_object_name(log, name, sizeof name);
        names.emplace_back(name);
        return log;
    };
    // Made in this order, so names[0] belongs to the log that is kept and names[1] to the one that
    // is thrown away.
    const ArchiveLog kept = log_of(1), thrown = log_of(2);
    {
        // The session lives as long as this block. Once the object is gone, no handle may be left
        // in the save set's record.
        NotesBSA bsa(logger_, &record, 0);
        ASSERT_NO_THROW(bsa.start()) << messages();
        ASSERT_NO_THROW(bsa.start()) << "a second start opens nothing";
        ASSERT_NO_THROW(backupOneArchiveLog(&record, kept, &done)) << messages();
        EXPECT_NO_THROW(bsa.end(true)) << messages();
    }
    EXPECT_EQ(ss.bsaHandle, nullptr);
    // Reset, so that bytes from the former session do not count as saved in the next one.
    ss.bytesSaved = 0;
    try {
        NotesBSA bsa(logger_, &record, 0);
        bsa.start();
        backupOneArchiveLog(&record, thrown, &done);
        // end() is not reached. The object is destroyed while the exception passes, and its
        // destructor must abort the transaction and write the warning looked for below.
        throw std::runtime_error("the save set fails after its log");
    } catch (const std::runtime_error &) {
    }
    EXPECT_NE(testutil::read_file(dir_ + "/log")
                  .find("TRANSACTION LOGS ARE IN INCONSISTENT STATE. PERFORM FULL BACKUP."),
              std::string::npos);
    ss.bytesSaved = 0;
    {
        NotesBSA bsa(logger_, &record, 0);
        ASSERT_NO_THROW(bsa.start());
        // A commit is asked for, but no log was saved. The session is aborted instead and says so
        // in the log, without throwing.
        EXPECT_NO_THROW(bsa.end(true));
    }
    EXPECT_NE(testutil::read_file(dir_ + "/log")
                  .find("There are no archive logs backed up. The saveset is aborted."),
              std::string::npos);
    // A session that cannot open leaves nothing to end.
    snprintf(handle.server, sizeof handle.server, "no-such-host.invalid");
    {
        // The host name ends in .invalid, a domain reserved never to resolve, so the open must
        // fail. The destructor then runs for an object without a session.
        NotesBSA bsa(logger_, &record, 0);
        try {
            bsa.start();
            ADD_FAILURE() << "a session opened on a host that does not exist";
        } catch (errinfo *err) {
            EXPECT_EQ(err->structext.id, 62728);
        }
    }

    ASSERT_EQ(open_xbsa(), 0);
    // Only the committed log is found. The one thrown away had reached the server too, but its
    // transaction was not committed.
    EXPECT_EQ(query(names[0].c_str()).size(), 1u) << messages();
    EXPECT_TRUE(query(names[1].c_str()).empty());
}

// The parent's side of a log run, in a thread: logs pushed into free slots
// by sequence, a save set collected once its stream marks it saved.
class LogParent {
public:
    // Uses the semaphore whose id is in the handle, so the backup handle must be set up first, and
    // the record must outlive this object.
    LogParent(notes_save *record, tqv_logger_t logger)
        : record_(record), sem_(record->bHandle->semid, "parent", logger)
    {}
    // Takes the first slot in state 0. When none is free the log goes nowhere, so a caller may
    // push only what fits; the tests push two logs at most per set, with four slots.
    void push(uint32_t seq, uint32_t id, const std::string &path, bool last)
    {
        sem_.lock();
        for (uint64_t i = 0; i < record_->bHandle->numBItem; ++i) {
            BackupItem &b = record_->backupItems[i];
            if (b.state != 0)
                continue;
            // Cleared first, so that nothing of the former log remains. The state is set last and
            // the lock is held throughout, so the stream does not meet a half-filled slot.
            b = BackupItem{};
            snprintf(b.path, sizeof b.path, "%s", path.c_str());
            // The test rebuilds object names from the same pattern: id 5 gives the words {0xabc,
            // 0, 0, 5} and number 105.
            b.logId[0] = 0xabc;
            b.logId[3] = id;
            b.logNumber = 100 + id;
            b.logBackupSeq = seq;
            b.isLastLog = last ? 1 : 0;
            b.kind = BML_KIND_TXNLOG;
            b.state = 2;
            break;
        }
        sem_.unlock();
    }
    // Waits (with a deadline) for the stream to end its save set: the state
    // it ended in; a saved set is collected and its slots freed.
    uint32_t collect()
    {
        SSItem *ss = &record_->ssItems[0];
        // A steady clock, because a change of the system time must not cut the wait short or
        // stretch it. After 120 seconds 0 is returned instead of waiting for ever.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            sem_.lock();
            // Copied under the lock. The decision after the unlock needs the copy, since
            // collecting has by then set the shared state back to in progress.
            const uint32_t state = ss->state;
            if (state == BML_SAVESET_DONE) {
                sets.push_back(std::string(ss->ssName) + ":" + std::to_string(ss->backupNumItems));
                for (uint64_t i = 0; i < record_->bHandle->numBItem; ++i)
                    if (record_->backupItems[i].state == 222)
                        record_->backupItems[i].state = 0;
                // Hands the stream's record back for its next set. The slots were freed just
                // before under the same lock, so the next logs find room.
                ss->state = BML_INPROGRESS;
            }
            sem_.unlock();
            if (state == BML_SAVESET_DONE || state == BML_FAILED)
                return state;
            if (std::chrono::steady_clock::now() > deadline)
                return 0;
            // Sleeps with the lock released, so that the stream can take it between two looks.
            usleep(1000);
        }
    }
    // Looks at slot 0 and stream 0 only, so it answers for the first log pushed into an empty
    // table. Both parts are needed: the slot was taken, and some of its bytes have been saved.
    bool taken_and_saved()
    {
        return record_->backupItems[0].state == 222 && record_->ssItems[0].bytesSaved > 0;
    }
    // Says that no further log will come, so that a set smaller than the maximum can be closed.
    void no_more()
    {
        sem_.lock();
        record_->ssItems[0].noMoreItems = 1;
        sem_.unlock();
    }
    // Each collected set as "name:items" in the order of collection. Filled by the thread that
    // plays the parent and read after it has been joined.
    std::vector<std::string> sets;

private:
    notes_save *record_;
    Semaphore sem_;
};

void short_pause(int)
{
    // Always one millisecond, whatever was asked for. A real pause is needed once a second thread
    // takes part; with no_pause the stream would spin while it waits.
    usleep(1000);
}

// A log stream over its save sets of M logs, the parent collecting each; a
// set in which the run was aborted is never marked saved.
TEST_F(LotusObjectRoad, DISABLED_ALogStreamSavesItsSetsInSequence)
{
    testutil::set_sleep(short_pause);
    mkdir((dir_ + "/logs").c_str(), 0755);
    ASSERT_EQ(tqv_parms_list_set(parms_, "QVR_DIRECT_ACCESS", "No"), nullptr);
    notes_save record;
    notes_save_init(&record, logger_);
    record.saveChild = NOTES_MODE_PARENT;
    record.tqv_parms_list = parms_;
    // An allocated copy, because this record is released by notes_save_destroy at the end.
    record.debugFile = strdup((dir_ + "/xbsa.messages").c_str());
    record.maxTxnLogs = 2;
    ASSERT_EQ(notes_save_setup_backup_handle(&record, getpid(), 0), nullptr);
    BHandle *bh = record.bHandle;
    bh->numSS = 1;
    // Room for two sets of two logs.
    bh->numBItem = 4;
    ASSERT_EQ(notes_save_setup_SS_and_backup_item(&record, getpid()), nullptr);
    snprintf(bh->bsaObjectOwner, sizeof bh->bsaObjectOwner, "NOTES");
    snprintf(bh->appObjectOwner, sizeof bh->appObjectOwner, "notes");
    snprintf(bh->objectSpaceName, sizeof bh->objectSpaceName, "NOTES");
    snprintf(bh->server, sizeof bh->server, "localhost");
    snprintf(bh->client, sizeof bh->client, "localhost");
    bh->level = NOTES_LEVEL_FULL;
    // Each of the seven logs gets its own length and seed, 3000 + i and 50 + i, so an object that
    // holds another log's data would be noticed.
    std::vector<std::string> paths;
    for (int i = 0; i < 7; ++i)
        paths.push_back(
            write("logs/S000000" + std::to_string(i) + ".TXN", noise(3000 + i, 50 + i)));
    // The path is left empty, since the name comes from the id and the number alone: the log read
    // from S0000000.TXN is stored under number 100.
    auto object = [](uint32_t id) {
        ArchiveLog log{{0xabc, 0, 0, id}, 100 + id, {}, false};
        char name[1024];
        notes_txnlog_object_name(log, name, sizeof name);
        return std::string(name);
    };

    // Five logs, the fifth the partial last one: sets of 2, 2 and 1.
    ASSERT_TRUE(server_.write_file("jobd.log", ""));
    LogParent parent(&record, logger_);
    std::vector<uint32_t> ends;
    // The parent has to run beside the stream: proSS returns only after the last set, and each set
    // must be collected before the next can follow.
    std::thread run([&] {
        for (uint32_t set = 0; set < 3; ++set) {
            // Set 2 covers sequences 4 and 5, but the limit of five logs leaves it 4 alone, which
            // is also marked as the last log.
            for (uint32_t seq = set * 2; seq < set * 2 + 2 && seq < 5; ++seq)
                parent.push(seq, seq, paths[seq], seq == 4);
            // Raised before the last collect, since that set has only one of its two possible
            // logs.
            if (set == 2)
                parent.no_more();
            ends.push_back(parent.collect());
        }
    });
    {
        // proSS can report an error by returning it or by throwing it. Both ways end in err, so
        // one check covers them.
        ArchiveLogsBackupChild child(&record);
        errinfo *err = nullptr;
        try {
            err = child.proSS();
        } catch (errinfo *e) {
            err = e;
        }
        EXPECT_EQ(err, nullptr) << lotus_errinfo_text(err) << messages();
    }
    run.join();
    // Read only after the join, as the other thread has been filling both vectors.
    EXPECT_EQ(ends, (std::vector<uint32_t>{BML_SAVESET_DONE, BML_SAVESET_DONE, BML_SAVESET_DONE}));
    EXPECT_EQ(parent.sets, (std::vector<std::string>{"notes_txnlogs_0:2", "notes_txnlogs_1:2",
                                                     "notes_txnlogs_2:1"}));
    EXPECT_EQ(bh->numTxnLogs, 5);
    {
        // One job a set, registered at its first log, not again at its second.
        std::istringstream in(server_.read_file("jobd.log"));
        int starts = 0, levels = 0;
        for (std::string line; std::getline(in, line);) {
            // Lines begin with a message number and a tab. A start may come under one of four
            // numbers, but a line has only one, so it adds at most 1.
            starts += line.rfind("60\t", 0) == 0 || line.rfind("400\t", 0) == 0 ||
                      line.rfind("180\t", 0) == 0 || line.rfind("410\t", 0) == 0;
            levels += line.rfind("100\t", 0) == 0;
        }
        EXPECT_EQ(starts, 3) << server_.read_file("jobd.log");
        EXPECT_EQ(levels, 3) << server_.read_file("jobd.log");
    }
    // Without checkpoint restart no set's save time becomes the run's restart id.
    EXPECT_STREQ(bh->crid, "");

    // A second run whose abort arrives while set 0 is being saved.
    for (uint64_t i = 0; i < bh->numBItem; ++i)
        record.backupItems[i].state = 0;
    // Clearing the record also takes back the no-more flag the first run left set, so the stream
    // waits for logs again.
    SSItem *ss = &record.ssItems[0];
    *ss = SSItem{};
    // Waits until the first log has been taken and bytes of it saved, so that the abort falls
    // inside the save of the set and not before it.
    std::thread aborting([&] {
        parent.push(0, 5, paths[5], false);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!parent.taken_and_saved() && std::chrono::steady_clock::now() < deadline)
            usleep(1000);
        bh->abort = 1;
        // Pushed after the abort, this log would complete the set of two. A full set must not be
        // marked saved either once the run is aborted.
        parent.push(1, 6, paths[6], false);
        ends.push_back(parent.collect());
    });
    {
        ArchiveLogsBackupChild child(&record);
        errinfo *err = nullptr;
        try {
            err = child.proSS();
        } catch (errinfo *e) {
            err = e;
        }
        EXPECT_EQ(err, nullptr) << lotus_errinfo_text(err);
    }
    aborting.join();
    EXPECT_EQ(ends.back(), BML_FAILED);
    EXPECT_EQ(ss->state, BML_FAILED);
    EXPECT_EQ(testutil::read_file(dir_ + "/log").find("Changed m_ssItem->state from 4 to 2"),
              std::string::npos)
        << "an aborted set was marked saved";

    ASSERT_EQ(open_xbsa(), 0);
    // The five logs of the first run must be whole in spite of the aborted second one. The 16
    // bytes cut off are the header.
    for (uint32_t seq = 0; seq < 5; ++seq) {
        SCOPED_TRACE(seq);
        std::vector<ObjectDescriptor> found = query(object(seq).c_str());
        ASSERT_EQ(found.size(), 1u) << messages();
        std::string bytes;
        ASSERT_EQ(read_object(found[0], &bytes), BSA_RC_NO_MORE_DATA);
        EXPECT_TRUE(same(bytes.substr(16), noise(3000 + seq, 50 + seq)));
    }
    for (uint32_t id : {5u, 6u})
        EXPECT_TRUE(query(object(id).c_str()).empty()) << id;
    notes_save_destroy(&record);
}

// A database stream's loop over the shared slots: ready items taken and
// saved in one transaction until the parent's no-more flag; a failing item
// aborts the whole transaction and the run.
TEST_F(LotusObjectRoad, DISABLED_ADatabaseStreamSavesTheReadySlots)
{
    testutil::set_sleep(short_pause);
    ASSERT_EQ(tqv_parms_list_set(parms_, "QVR_DIRECT_ACCESS", "No"), nullptr);
    const std::string ini = noise(3000, 61), db = noise(40000, 67), id = noise(500, 71);
    write("notes.ini", ini);
    write("mail.nsf", db);
    write("user.id", id);
    write("bad.nsf", noise(100, 73));
    // Makes Notes refuse to open this database, which is the failing item of the second half.
    std::ofstream(dir_ + "/db/bad.nsf") << "open_status 549\n";
    notes_save record;
    notes_save_init(&record, logger_);
    record.saveChild = NOTES_MODE_PARENT;
    record.tqv_parms_list = parms_;
    record.debugFile = strdup((dir_ + "/xbsa.messages").c_str());
    ASSERT_EQ(notes_save_setup_backup_handle(&record, getpid(), 0), nullptr);
    BHandle *bh = record.bHandle;
    bh->numSS = 1;
    bh->numBItem = 4;
    ASSERT_EQ(notes_save_setup_SS_and_backup_item(&record, getpid()), nullptr);
    snprintf(bh->bsaObjectOwner, sizeof bh->bsaObjectOwner, "NOTES");
    snprintf(bh->appObjectOwner, sizeof bh->appObjectOwner, "notes");
    snprintf(bh->objectSpaceName, sizeof bh->objectSpaceName, "NOTES");
    snprintf(bh->server, sizeof bh->server, "localhost");
    snprintf(bh->client, sizeof bh->client, "localhost");
    bh->level = NOTES_LEVEL_FULL;
    SSItem *ss = &record.ssItems[0];
    // Puts an item straight into a shared slot in state 2, ready to be taken. No lock is needed,
    // because no stream is running yet.
    auto ready = [&](uint64_t at, const char *name, int32_t kind) {
        BackupItem slot = item_of(name, kind == BML_KIND_DATABASE ? 2 : 1);
        slot.kind = kind;
        slot.state = 2;
        record.backupItems[at] = slot;
    };
    // Slot 1 stays empty, so the stream must pass over a gap. gone.txt has no file behind it and
    // has to count as skipped, not as a failure.
    ready(0, "notes.ini", BML_KIND_FILE);
    ready(2, "mail.nsf", BML_KIND_DATABASE);
    ready(3, "gone.txt", BML_KIND_FILE);
    // Set before the stream starts: there is no parent at work here, and the stream must end once
    // the ready slots are used up.
    ss->noMoreItems = 1;
    bh->parentJobId = 4242;
    ASSERT_TRUE(server_.write_file("jobd.log", ""));
    // A stream without a search path of its own takes the parent's from the handle.
    const char *was = getenv("PATH");
    // Differs from the present PATH by the added directory, so the checks after the run prove that
    // the value came from the handle.
    const std::string path_env = std::string("PATH=") + (was ? was : "") + ":" + dir_ + "/bin";
    // snprintf would cut a longer text without a word, and the comparison below would then fail
    // for the wrong reason.
    ASSERT_LT(path_env.size(), sizeof bh->pathEnv);
    snprintf(bh->pathEnv, sizeof bh->pathEnv, "%s", path_env.c_str());
    errinfo *err = ProSS(&record);
    EXPECT_EQ(err, nullptr) << lotus_errinfo_text(err) << messages();
    EXPECT_STREQ(record.pathEnv, path_env.c_str());
    EXPECT_EQ("PATH=" + std::string(getenv("PATH") ? getenv("PATH") : ""), path_env);
    EXPECT_EQ(ss->state, BML_COMPLETED);
    // The three items include the skipped one. The bytes are those of the two saved sources, 3000
    // + 40000, without headers or change information.
    EXPECT_EQ(ss->backupNumItems, 3);
    EXPECT_EQ(ss->itemsSkipped, 1);
    EXPECT_EQ(ss->bytesSaved, ini.size() + db.size());
    EXPECT_EQ(ss->bsaHandle, nullptr);
    // The stream's own job, under the parent's, ends with its save set's time.
    auto job_lines = [&](const char *status) {
        // Besides returning the log line that bears the given completion status, this checks that
        // the job ran under the parent's id and is no longer registered. An empty string means
        // that no such line exists.
        const std::string log = server_.read_file("jobd.log");
        EXPECT_EQ(bh->parentJobId, 4242u);
        EXPECT_EQ(session_->jobRegistered, 0u);
        EXPECT_NE(log.find("\tparent=4242\t"), std::string::npos) << log;
        const size_t end = log.find(std::string("completion status=") + status);
        EXPECT_NE(end, std::string::npos) << log;
        if (end == std::string::npos)
            return std::string();
        // The line starts after the newline before the hit, or at 0 when the hit is in the first
        // line and there is no such newline.
        const size_t from = log.rfind('\n', end) == std::string::npos ? 0
                                                                      : log.rfind('\n', end) + 1;
        return log.substr(from, log.find('\n', end) - from);
    };
    EXPECT_GT(record.ss_savetime, 0);
    // The added semicolon closes the last attribute like the others, so the search for the
    // savetime works at the line's end too and cannot match the start of a longer number.
    const std::string ended = job_lines("succeeded") + ";";
    EXPECT_NE(ended.find("completed savetime=" + std::to_string(record.ss_savetime) + ";"),
              std::string::npos)
        << ended;
    // The id is freed before the slot is cleared, because clearing drops the pointer to it.
    for (uint64_t i = 0; i < 4; ++i)
        free(record.backupItems[i].dbInstanceId), record.backupItems[i] = BackupItem{};
    ASSERT_TRUE(server_.write_file("jobd.log", ""));

    // The failing database after a saved file, this time in a child that maps
    // the parent's segments from its list: nothing of the stream is kept.
    *ss = SSItem{};
    ready(0, "user.id", BML_KIND_FILE);
    ready(1, "bad.nsf", BML_KIND_DATABASE);
    ss->noMoreItems = 1;
    // The text has the form name=value, as for an environment entry. The parameter wants the value
    // alone, so the name and the equals sign are cut off.
    const std::string list = notes_shm_list_text(&record).substr(strlen("QVR_NOTES_SHM_LIST="));
    ASSERT_EQ(tqv_parms_list_set(parms_, "QVR_NOTES_SHM_LIST", list.c_str()), nullptr);
    // Offset 0 makes the child work on the first stream's record, the one ss points to.
    ASSERT_EQ(tqv_parms_list_set(parms_, "QVR_NOTES_CHILD_OFFSET", "0"), nullptr);
    notes_save child;
    notes_save_init(&child, logger_);
    child.saveChild = NOTES_MODE_CHILD;
    child.tqv_parms_list = parms_;
    child.debugFile = strdup((dir_ + "/xbsa.messages").c_str());
    err = childSaveProcEntry(&child);
    notes_save_destroy(&child);  // detaches only
    ASSERT_NE(err, nullptr);
    // The failure has to show everywhere someone may look: in the returned error, the stream's
    // state, the run's abort flag in the shared handle and the session's own request.
    EXPECT_EQ(err->structext.id, 29013);
    EXPECT_EQ(ss->state, BML_FAILED);
    EXPECT_EQ(bh->abort, 1u);
    EXPECT_EQ(session_->abortRequested, 1u);
    // Taken back, so that the rest of the test does not work with a session that is asked to
    // abort.
    session_->abortRequested = 0;
    EXPECT_NE(job_lines("failed"), "");

    ASSERT_EQ(open_xbsa(), 0);
    // Saved and committed by the first stream, so the abort of the second must not touch it.
    std::vector<ObjectDescriptor> found = query("/data/notes.ini");
    ASSERT_EQ(found.size(), 1u) << messages();
    std::string bytes;
    ASSERT_EQ(read_object(found[0], &bytes), BSA_RC_NO_MORE_DATA);
    EXPECT_TRUE(same(bytes.substr(16), ini));
    EXPECT_EQ(query("/data/mail.nsf").size(), 1u);
    EXPECT_TRUE(query("/data/gone.txt").empty());
    EXPECT_TRUE(query("/data/user.id").empty()) << "kept from an aborted stream";
    // Another program reads the object back through the shared library: the
    // file behind its 16-byte header, byte for byte.
    const std::string back = dir_ + "/back.ini";
    const std::string line = testproc::command_line(
        std::string(XBSACALLER) + " " + KRIXIFXBSA_SO + " '" + dir_ +
        "/caller.messages' restore '" + back +
        "' 65535 --owner=NOTES:notes --space=NOTES --object=/data/notes.ini" +
        " QVR_SERVER=localhost QVR_CLIENT=localhost QVR_DIRECT_ACCESS=No");
    // Only the last output line is judged. Without a newline, rfind gives npos and adding 1 makes
    // it 0, so a single line is taken whole. The expected count is 16 + 3000 = 3016.
    EXPECT_EQ(line.substr(line.rfind('\n') + 1)
                  .rfind("restore 0 bytes " + std::to_string(16 + ini.size()), 0),
              0u)
        << line << testutil::read_file(dir_ + "/caller.messages");
    const std::string restored = testutil::read_file(back);
    ASSERT_EQ(restored.size(), 16 + ini.size());
    EXPECT_EQ(xdr_header(restored, 0), "0x20 0x00010001 " + std::to_string(ini.size()));
    EXPECT_TRUE(same(restored.substr(16), ini));
    // Freed by hand, and the pointers cleared so that nothing later finds them. This works because
    // the child ran in this same process and not in one of its own.
    for (uint64_t i = 0; i < 4; ++i)
        free(record.backupItems[i].dbInstanceId), record.backupItems[i].dbInstanceId = nullptr;
    notes_save_destroy(&record);
}

// The log run's segments: made once in a parent with the stream count from
// the server's resources and the user's value, slots named and counted.
TEST_F(LotusObjectRoad, DISABLED_TheLogRunsSegmentsAreMadeOnceInAParent)
{
    ASSERT_EQ(tqv_parms_list_set(parms_, "QVR_NUMBER_OF_FILES_CACHED", "30"), nullptr);
    // A parallelism of 0 leaves the count to the server. It holds no resource on the matter here,
    // so four streams come out. A child makes no segments, which the row shows as 0 streams.
    struct Row {
        int64_t mode, parallelism;
        int streams;
    } rows[] = {{NOTES_MODE_PARENT, 3, 3}, {NOTES_MODE_PARENT, 0, 4}, {NOTES_MODE_CHILD, 3, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.mode << " " << r.parallelism);
        notes_save record;
        notes_save_init(&record, logger_);
        record.saveChild = r.mode;
        record.parallelism = r.parallelism;
        record.tqv_parms_list = parms_;
        record.server = strdup("localhost");
        record.localHost = strdup("hostx");
        {
            // This object owns the segments it makes. The inner block ends it before the record is
            // looked at again.
            NotesSharedMemory shm(&record);
            ASSERT_EQ(shm.setup(0), nullptr) << messages();
            EXPECT_EQ(shm.isSetUp(), r.streams != 0);
            if (r.streams) {
                const BHandle *bh = record.bHandle;
                EXPECT_EQ(bh->numSS, r.streams);
                EXPECT_EQ(bh->parallelism, static_cast<uint32_t>(r.streams));
                EXPECT_EQ(bh->numBItem, 30u);
                // Streams are numbered from 0, so with three of them the last is notes_hostx_2.
                EXPECT_STREQ(record.ssItems[r.streams - 1].ssName,
                             ("notes_hostx_" + std::to_string(r.streams - 1)).c_str());
                // The address is kept to show that the second set-up leaves the segments as they
                // are.
                const void *handle = record.bHandle;
                ASSERT_EQ(shm.setup(0), nullptr);
                EXPECT_EQ(record.bHandle, handle) << "a second set-up made new segments";
            } else {
                EXPECT_EQ(record.bHandle, nullptr);
            }
        }
        // The pointer in the record must be cleared when its holder goes, or the destroy that
        // follows would work on segments that are gone.
        EXPECT_EQ(record.bHandle, nullptr) << "the segments outlived their holder";
        notes_save_destroy(&record);
    }
}

// The process's job at the daemon: a scheduled save asks for its parent, a
// child given one asks nothing, a new restart run sends its first id, and the
// end carries the outcome and the record's figures. A scheduled save whose
// daemon refuses the job's details says so, naming its job, and goes on as
// its own parent.
TEST_F(LotusObjectRoad, DISABLED_TheJobLearnsItsParentAndEndsWithTheFigures)
{
    // The cases differ in who supplies the parent: the daemon with 4242, the caller with 77, or
    // nobody, which makes the job its own parent. Rule 200 refuses the very request whose line the
    // asks column looks for.
    const struct {
        const char *rules;
        uint32_t scheduled, given;
        int parent;  // >0 that id, 0 the job's own
        bool asks;
        const char *crid;
        bool refused;  // the daemon's refusal is in the log
    } rows[] = {
        {"parent 4242\n", 1, 0, 4242, true, "0", false},
        {"parent 4242\n", 1, 77, 77, false, "0", false},
        {"parent 4242\n", 0, 0, 0, false, "", false},
        {"parent 4242\nfail 200\n", 1, 0, 0, true, "0", true},
    };
    ASSERT_EQ(open_xbsa(), 0);
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.rules) + std::to_string(row.given));
        ASSERT_TRUE(server_.write_file("jobd.conf", row.rules));
        ASSERT_TRUE(server_.write_file("jobd.log", ""));
        notes_save record;
        notes_save_init(&record, logger_);
        record.server = strdup("localhost");
        record.client = strdup("localhost");
        record.saveSetName = strdup("NOTES:");
        record.scheduled = row.scheduled;
        record.ss_savetime = 1704067200;
        // Reported as "data size=2": the figure is divided by 1024 and rounded up, and 1025 is the
        // first value that needs a second unit.
        record.dataSize = 1025;
        record.fileCount = 3;
        record.level = 0;
        // A row with an empty crid keeps what the record was set up with. The old value is freed
        // first, since the field owns its memory.
        if (*row.crid) {
            free(record.crid);
            record.crid = strdup(row.crid);
            notes_set_cr_fields(&record);
        }
        // Goes in as the parent id the caller knows, or 0 for none, and comes back as the id the
        // job is to run under.
        jobid_t parent = row.given;
        ASSERT_EQ(notes_sess_setup_job(session_, 1, &parent), nullptr);
        ASSERT_EQ(session_->jobRegistered, 1u);
        const uint32_t own = get_qvr_t_varp()->jobid;
        ASSERT_NE(own, 0u);
        EXPECT_EQ(parent, row.parent ? static_cast<uint32_t>(row.parent) : own);
        std::string log = server_.read_file("jobd.log");
        EXPECT_EQ(log.find("200\t") != std::string::npos, row.asks) << log;
        // This log is not cleared between rows, so the refused row has to be the last. Its
        // messages would otherwise be found in the rows after it.
        const std::string ours = testutil::read_file(dir_ + "/log");
        EXPECT_EQ(ours.find("Cannot retrieve the job (" + std::to_string(own) + ")") !=
                      std::string::npos,
                  row.refused);
        EXPECT_EQ(ours.find("The parent job ID could not be obtained from server.") !=
                      std::string::npos,
                  row.refused);
        EXPECT_EQ(notes_sess_teardown_job(session_, &record, 1, 0), nullptr);
        EXPECT_EQ(session_->jobRegistered, 0u);
        EXPECT_EQ(get_qvr_t_varp()->ssnchn, nullptr);
        log = server_.read_file("jobd.log");
        // The leading newline ties the number to the start of a line. The end cannot be the first
        // line, since the start of the job comes before it.
        const size_t end = log.find("\n90\t");
        ASSERT_NE(end, std::string::npos) << log;
        const std::string line = log.substr(end + 1, log.find('\n', end + 1) - end - 1);
        // The stand-in lists the attributes by name.
        for (const char *field :
             {"completion severity=50;", "completion status=failed;", "data size=2;",
              ";end time=", ";file count=3;", ";level=full;", ";QX Client name/id=localhost;",
              ";saveset name=NOTES:;", ";start time=1704067200"})
            EXPECT_NE(line.find(field), std::string::npos) << field << " in " << line;
        // Messages of one session are recorded in order: the end's answer
        // came after the restart attributes were recorded.
        EXPECT_EQ(log.find("Checkpoint restart ID=ext:0.1.900.0") != std::string::npos,
                  *row.crid && !row.given)
            << log;
        // The end of a failed job names no completed savetime; only a successful save may give
        // one.
        EXPECT_EQ(line.find("completed savetime"), std::string::npos) << line;
        notes_save_destroy(&record);
    }
}

// A parent record whose backup handle names the stand-in server, for the
// browselist's own XBSA session.
void browselist_parent(notes_save *record, tqv_logger_t logger, tqv_parms_list_t *parms,
                       const std::string &dir)
{
    notes_save_init(record, logger);
    record->saveChild = NOTES_MODE_PARENT;
    record->tqv_parms_list = parms;
    record->debugFile = strdup((dir + "/xbsa.messages").c_str());
    // An assertion here returns from this helper alone and the caller goes on. The handle exists
    // only after this call, so its fields can be filled only from here on.
    ASSERT_EQ(notes_save_setup_backup_handle(record, getpid(), 0), nullptr);
    BHandle *bh = record->bHandle;
    snprintf(bh->bsaObjectOwner, sizeof bh->bsaObjectOwner, "NOTES");
    snprintf(bh->appObjectOwner, sizeof bh->appObjectOwner, "notes");
    snprintf(bh->objectSpaceName, sizeof bh->objectSpaceName, "NOTES");
    snprintf(bh->server, sizeof bh->server, "localhost");
    snprintf(bh->client, sizeof bh->client, "localhost");
    // The name of the browselist's own save set is built on this one, hence lotusbl_browselist in
    // the checks.
    snprintf(bh->saveSetName, sizeof bh->saveSetName, "lotusbl");
    bh->level = NOTES_LEVEL_FULL;
}

// The directories the browselist handed to the XBSA layer since the log
// held `from` bytes, as its "Creating object" lines name them.
std::vector<std::string> created_dirs(const std::string &log, size_t from = 0)
{
    std::vector<std::string> out;
    const std::string mark = "Creating object NOTES:";
    // Each hit moves the position past the mark, so the next search starts behind it. The name
    // runs to the end of its line.
    for (size_t at = log.find(mark, from); at != std::string::npos; at = log.find(mark, at)) {
        at += mark.size();
        out.push_back(log.substr(at, log.find('\n', at) - at));
    }
    return out;
}

// A directory below base whose path is longer than an object name can hold;
// its parents' paths fit.
std::string over_long_dir(const std::string &base)
{
    std::string path = base;
    // Each round adds 201 characters, so the final path has between 1100 and 1300, beyond the 1024
    // bytes of an XBSA path name. Single components stay at 200, which file systems accept.
    while (path.size() < 1100) {
        path += "/" + std::string(200, 'd');
        EXPECT_EQ(mkdir(path.c_str(), 0755), 0) << path;
    }
    return path;
}

TEST_F(LotusObjectRoad, DISABLED_TheBrowselistSavesEveryConnectingDirectoryOnce)
{
    ASSERT_EQ(tqv_parms_list_set(parms_, "QVR_DIRECT_ACCESS", "No"), nullptr);
    const std::string data = dir_ + "/data";
    for (const char *d : {"/data", "/data/mail", "/data/big", "/cache"})
        ASSERT_EQ(mkdir((dir_ + d).c_str(), 0755), 0);
    write("data/mail/a.nsf", "a");
    write("data/mail/b.nsf", "b");
    // 700 names of 24 bytes need at least three 8 KB directory objects.
    for (int i = 0; i < 700; ++i) {
        char name[64];
        // "file_" and 19 digits make 24 characters. 700 such names are 16800 bytes, more than the
        // 16384 that two objects of 8 KB can hold.
        snprintf(name, sizeof name, "data/big/file_%019d", i);
        write(name, "");
    }
    notes_save record;
    browselist_parent(&record, logger_, parms_, dir_);

    {
        DirIndexList list(logger_, (dir_ + "/cache").c_str());
        // The mail directory spills to the cache file, the big one stays in
        // memory: both are read back into the save.
        list.setCacheLimit(0);
        list.addParentDirsToIndex((data + "/mail/a.nsf").c_str());
        list.flushEntriesToFileCache((data + "/mail").c_str());
        // Proves that the spill took place. Without it the read-back from the cache file would go
        // untested and the test would still pass.
        ASSERT_GT(list.serializedBytes(), 0u);
        // So large that nothing further leaves memory, which leaves the save with one part in the
        // file and one in memory.
        list.setCacheLimit(uint64_t(1) << 40);
        list.addParentDirsToIndex((data + "/mail/b.nsf").c_str());
        list.addParentDirsToIndex((data + "/big/file_0000000000000000000").c_str());
        // Taken beforehand, because the save empties the list. The save set must report this same
        // size afterwards.
        const uint64_t size = list.totalSize() + list.cacheSize();
        try {
            list.backup(&record);
        } catch (errinfo *e) {
            const std::string log = testutil::read_file(dir_ + "/log");
            const std::string m = messages();
            // Shows the last 6000 characters of the messages. A shorter text is shown from 0,
            // since the difference would wrap.
            FAIL() << lotus_errinfo_text(e) << m.substr(m.size() > 6000 ? m.size() - 6000 : 0);
        }
        EXPECT_EQ(list.serializedBytes(), 0u);
        // The cache file has to be gone once its entries are saved, or a later run could read them
        // again.
        EXPECT_EQ(access(list.cachePath().c_str(), F_OK), -1);
        ASSERT_NE(record.saveSetInfoList, nullptr);
        EXPECT_STREQ(record.saveSetInfoList->name, "lotusbl_browselist");
        EXPECT_EQ(record.saveSetInfoList->browselistSaveSet, 1);
        EXPECT_EQ(record.saveSetInfoList->size, size);
    }
    // Each directory once per filling: those read before the spill went to
    // the cache file, and the walk of b.nsf read them again into memory;
    // the big one was read once.
    const std::vector<std::string> saved_dirs = created_dirs(testutil::read_file(dir_ + "/log"));
    for (const std::string &d : {std::string("/"), data + "/", data + "/mail/"})
        EXPECT_EQ(std::count(saved_dirs.begin(), saved_dirs.end(), d), 2) << d;
    EXPECT_EQ(std::count(saved_dirs.begin(), saved_dirs.end(), data + "/big/"), 1);
    ASSERT_EQ(open_xbsa(), 0);
    for (const std::string &d : {std::string("/"), data + "/", data + "/mail/"})
        EXPECT_EQ(query(d.c_str()).size(), 2u) << d;
    // A continuation's name is the head's with its entry name appended.
    for (const std::string &d : {data + "/big/", data + "/big//<1>/", data + "/big//<2>/"}) {
        // One object for each name, as this directory was read a single time. The continuations
        // are directories too, with the same resource type as the head.
        const std::vector<ObjectDescriptor> found = query(d.c_str());
        ASSERT_EQ(found.size(), 1u) << d << messages();
        EXPECT_EQ(found[0].objectType, static_cast<BSA_ObjectType>(BSAObjectType_DIRECTORY));
        EXPECT_STREQ(found[0].resourceType, "D");
    }
    // What the server holds is what the session counted.
    std::vector<std::string> unique = saved_dirs;
    // Names saved twice are in the list twice. Without the reduction their objects would be
    // counted once for each mention.
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    size_t objects = 0;
    for (const std::string &d : unique) {
        objects += query(d.c_str()).size();
        // A directory saved twice has its continuations twice.
        for (int k = 1;; ++k) {
            // The directory name already ends in a slash, so the second one here gives the form
            // /big//<1>/. Numbers run without a gap from 1, so the first name not found ends the
            // count.
            const size_t n = query((d + "/<" + std::to_string(k) + ">/").c_str()).size();
            if (n == 0)
                break;
            objects += n;
        }
    }
    EXPECT_EQ(query((data + "/mail/").c_str()).size(), 2u);
    // The session's own count must agree with the objects found on the server, heads and
    // continuations together.
    EXPECT_EQ(record.fileCount, objects);
    close_xbsa();

    // A directory whose name no object can hold aborts the save: what went
    // before it is not kept, and it is never saved under a cut name.
    ASSERT_EQ(mkdir((dir_ + "/other").c_str(), 0755), 0);
    const std::string deep = over_long_dir(dir_ + "/other");
    std::ofstream(deep + "/x.nsf") << "x";
    // Marks the end of the log, so that created_dirs returns only what the failing save tried.
    const size_t before = testutil::read_file(dir_ + "/log").size();
    {
        DirIndexList list(logger_, (dir_ + "/cache").c_str());
        list.addParentDirsToIndex((deep + "/x.nsf").c_str());
        try {
            list.backup(&record);
            ADD_FAILURE() << "no throw";
        } catch (errinfo *e) {
            EXPECT_EQ(e->structext.id, 0);
            EXPECT_NE(std::string(lotus_errinfo_text(e)).find("Unable to transfer directory index"),
                      std::string::npos);
        }
        // The session must be ended although the save threw, or it would stay open at the server.
        EXPECT_EQ(list.ssRecord().bsaHandle, nullptr);
    }
    const std::vector<std::string> tried = created_dirs(testutil::read_file(dir_ + "/log"), before);
    // Shows that the directory was really handed over before the failure. Otherwise finding
    // nothing below would prove nothing.
    ASSERT_NE(std::find(tried.begin(), tried.end(), dir_ + "/other/"), tried.end());
    ASSERT_EQ(open_xbsa(), 0);
    EXPECT_TRUE(query((dir_ + "/other/").c_str()).empty()) << messages();
    // 1023 characters are what a 1024-byte field holds beside its closing zero, so a name that had
    // been cut would be found under this one.
    EXPECT_TRUE(query((deep.substr(0, 1023)).c_str()).empty()) << messages();
    close_xbsa();
    notes_save_destroy(&record);
}

TEST_F(LotusObjectRoad, DISABLED_TheBrowselistStepIsAWarningThatMarksTheRestart)
{
    ASSERT_EQ(tqv_parms_list_set(parms_, "QVR_DIRECT_ACCESS", "No"), nullptr);
    ASSERT_EQ(mkdir((dir_ + "/cache").c_str(), 0700), 0);
    write("step.nsf", "s");
    notes_save record;
    browselist_parent(&record, logger_, parms_, dir_);
    record.browselistCacheDest = strdup((dir_ + "/cache").c_str());
    // A logs-only run has no browselist.
    record.txnlogOnly = 1;
    // The index is filled as for any run, so that the missing save set can come only from the
    // logs-only flag.
    notes_dir_index(&record).addParentDirsToIndex((dir_ + "/step.nsf").c_str());
    EXPECT_EQ(performBrowselistBackup(&record, 0), nullptr);
    EXPECT_TRUE(created_dirs(testutil::read_file(dir_ + "/log")).empty());
    EXPECT_EQ(record.saveSetInfoList, nullptr);
    record.txnlogOnly = 0;
    // Saved: the save set is listed, the savetime handed on and cleared.
    errinfo *e = performBrowselistBackup(&record, 0);
    EXPECT_EQ(e, nullptr) << lotus_errinfo_text(e);
    EXPECT_FALSE(created_dirs(testutil::read_file(dir_ + "/log")).empty());
    ASSERT_NE(record.saveSetInfoList, nullptr);
    EXPECT_STREQ(record.saveSetInfoList->name, "lotusbl_browselist");
    EXPECT_EQ(record.ss_savetime, 0);
    EXPECT_EQ(record.crfailedBL, 0u);
    // A job id left without its job channel (the job ended or never
    // connected): no completion is sent, and the save stays a success.
    qvr_t *state = get_qvr_t_varp();
    // The case needs a state without a job channel; if one were open the check would test
    // something else.
    ASSERT_EQ(state->ssnchn, nullptr);
    const jobid_t kept = state->jobid;
    // The state belongs to the whole process, so the old id is kept and put back right after the
    // call, before any check can stop the test.
    state->jobid = 4242;
    notes_dir_index(&record).addParentDirsToIndex((dir_ + "/step.nsf").c_str());
    e = performBrowselistBackup(&record, 0);
    state->jobid = kept;
    EXPECT_EQ(e, nullptr) << lotus_errinfo_text(e);
    EXPECT_EQ(record.crfailedBL, 0u);
    // Failed: the warning, and the restart knows the browselist must run again.
    const std::string deep = over_long_dir(dir_);
    std::ofstream(deep + "/step.nsf") << "s";
    // The path is too long for an object name, which makes the save throw inside. The step must
    // turn that into a returned warning and not let the exception out.
    notes_dir_index(&record).addParentDirsToIndex((deep + "/step.nsf").c_str());
    e = performBrowselistBackup(&record, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 91034);
    EXPECT_EQ(record.crfailedBL, 1u);
    notes_save_destroy(&record);
}

// Puts a resource on the stand-in server through its network database.
void put_resource(std::initializer_list<std::pair<const char *, const char *>> pairs)
{
    // The list is built from runs of a name and its values, each closed by a null, with a second
    // null at the end. A missing null would make the call read past its arguments.
    attr *b = attrlist_build("hostname", "localhost", nullptr, "ONC program number", "390109",
                             nullptr, "ONC version number", "2", nullptr, nullptr);
    resdb *db = nullptr;
    errinfo *err = resdb_net(b, 1, 0, &db);
    // Needed only to open the database, so it is freed before the result is checked and does not
    // leak when the assertion returns.
    attrlist_free(b);
    ASSERT_EQ(err, nullptr) << (err && err->text ? err->text : "");
    resource res{nullptr, {}};
    // A name may be given once with one value here, which is all these resources need.
    for (auto &[name, value] : pairs)
        attrlist_add(&res.attrs, name, value);
    err = db->ops->create(db, &res);
    EXPECT_EQ(err, nullptr) << (err && err->text ? err->text : "");
    // The database may have given the record a new attribute list.
    attrlist_free(res.attrs);
    EXPECT_EQ(db->ops->close(db), nullptr);
}

TEST_F(LotusObjectRoad, DISABLED_TheStreamCountComesFromTheServersResources)
{
    // Program 390109 in version 2 is what put_resource asks for, so the route must exist before
    // the first resource is sent.
    ASSERT_TRUE(server_.route(390109, 2));
    const unsigned char key[32] = {};
    qjmo_authinit(nullptr, "qvrstat", 56, key);
    // Nothing on the server: both unknown, four streams.
    EXPECT_EQ(getSrvParism("localhost", logger_), -1);
    // With no user value and -1 for both sides, the fixed default of four is used.
    EXPECT_EQ(getStreamParallelism("localhost", "localhost", 0, logger_), 4);
    // From here the server allows 3 and the client 2, so each of the three calls below can be told
    // apart by its result.
    put_resource({{"type", "QVR"}, {"name", "localhost"}, {"parallelism", "3"}});
    put_resource({{"type", "QVR client"}, {"name", "localhost"}, {"parallelism", "2"}});
    EXPECT_EQ(getSrvParism("localhost", logger_), 3);
    EXPECT_EQ(getParism("localhost", "localhost", logger_), 2);
    // The smaller of the two known ones; the user's, lowered to the server's.
    EXPECT_EQ(getStreamParallelism("localhost", "localhost", 0, logger_), 2);
    // The user's value takes the place of the client's: a wish for 5 gives 3, the server's limit,
    // and not the client's 2. A wish for 1 is below the limit and stands.
    EXPECT_EQ(getStreamParallelism("localhost", "localhost", 5, logger_), 3);
    EXPECT_EQ(getStreamParallelism("localhost", "localhost", 1, logger_), 1);
}

// The way into the tests above for an ordinary run. The filter matches only names that begin with
// DISABLED_, so a new test of this fixture needs that prefix; without it the test would be skipped
// outside the private network and passed over inside it.
TEST(LotusObjectRoadPrivate, Objects)
{
    qvrsimd_test::expect_private_run_passes("LotusObjectRoad.DISABLED_*");
}

}  // namespace
