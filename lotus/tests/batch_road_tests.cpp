// Objects the Lotus backup saved through the stand-in server, restored by the
// batch restore: files and databases come back byte for byte (cmp) with
// their modes, a database's change information reaches Notes whole; a
// flipped stored byte fails the pass with the checksum error; an object of
// another name or save time is never written as the item's data; the stored
// sections and file information are what rpcgen's filters read and write; a
// pass phrase stays out of every file the program leaves. Runs
// inside a private network namespace, where the stand-in owns the port mapper.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "backup/lotus/engine/lotus_shm.h"
#include "backup/lotus/notes/notes_bkp.h"
#include "backup/lotus/notes/notes_util.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/text/qjtime.h"
#include "lotus/recov_batch.h"
#include "lotus/recov_list.h"
#include "lotus/recov_query.h"
#include "lotus/recov_target.h"
#include "lotus/notes_list.h"
#include "lotus/notes_recov.h"
#include "lotus/recov_logs.h"
#include "lotus/tests/txn_fault.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/proc/qjshmem.h"
#include "module/parm/tqv_parm_defs.h"
#include "testutil/child_proc.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/secret_scan.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"
#include "messages/attrlist.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testbed/qvrsimd/rapsvc.h"
#include "testutil/ddup_node.h"
#include "testutil/resdb_fixture.h"
#include "xbsa/qxbsa_multi.h"
#include "xbsa/qxbsa_current.h"
#include "xbsa/qxbsa_util.h"
#include "xbsa/xbsa.h"

namespace {

void batch_no_pause(int) {}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string noise(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    uint32_t x = seed;
    for (char &c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// The stand-in's change information: byte i is (i * 7 + 3) & 0xff.
std::string change_info(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + 3) & 0xff);
    return s;
}

// The test's target: the item's path under the destination, written 0600.
std::string Destination;

errinfo *test_path(qxlotus_recov_t *ctx, recov_item *item)
{
    snprintf(ctx->recFileName, sizeof ctx->recFileName, "%s%s", Destination.c_str(),
             item->obj.descriptor.objectName.pathName);
    return nullptr;
}

errinfo *test_begin(qxlotus_recov_t *ctx, recov_item *item)
{
    test_path(ctx, item);
    std::string dir = ctx->recFileName;
    dir.resize(dir.rfind('/'));
    testproc::command_line("mkdir -p '" + dir + "'");
    ctx->targetFd = open(ctx->recFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return ctx->targetFd < 0
               ? msg_create(0, 53000, "cannot open %s", ARGDESC_STRING, ctx->recFileName)
               : nullptr;
}

errinfo *test_end(qxlotus_recov_t *ctx, recov_item *)
{
    if (ctx->targetFd >= 0)
        close(ctx->targetFd);
    ctx->targetFd = -1;
    return nullptr;
}

const qxlotus_recov_target Test_target = {test_path, test_begin, test_end};

class BatchRoad : public testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside BatchRoadPrivate or BatchRoadEdgePrivate only";
        dir_ = testutil::make_temp_dir("batchroad");
        Destination = dir_ + "/restored";
        for (const char *sub : {"/root", "/db", "/data"})
            mkdir((dir_ + sub).c_str(), 0755);
        setenv("KRIX_SYSROOT", (dir_ + "/root").c_str(), 1);
        setenv("NOTES_STAND_DIR", dir_.c_str(), 1);
        setenv("QVR_DIRECT_ACCESS", "No", 1);
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
        testutil::set_sleep(batch_no_pause);
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        parms_ = tqv_parms_list_create(logger_, 0);
        ASSERT_EQ(tqv_parms_list_init(parms_, QXLotus_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_add(parms_, QXDA_Common_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_set(parms_, "Notes_ExecDirectory", NOTES_FULL_DIR), nullptr);
        ASSERT_EQ(notes_sess_create("krixnotesrestore", parms_, nullptr, 0, logger_, &session_),
                  nullptr);
        Notes_session = session_;
        ctx_ = new qxlotus_recov_t(logger_, &Test_target);
        qxlotus_recov_options options;
        options.recoverTime = qj_time(nullptr) + 86400;
        qxlotus_recov_init(ctx_, nullptr, nullptr, "krixnotesrestore", "localhost", "localhost",
                           nullptr, nullptr, options);
    }
    void TearDown() override
    {
        freeRecovItems(chain_);
        delete ctx_;
        Notes_session = nullptr;
        notes_sess_destroy(session_);
        tqv_parms_list_destroy(parms_);
        tqv_logger_destroy(logger_);
        testutil::set_sleep(nullptr);
        server_.stop();
        for (const char *name : {"QVR_DIRECT_ACCESS", "NOTES_STAND_DIR", "KRIX_SYSROOT"})
            unsetenv(name);
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    BSA_Handle open_save()
    {
        std::vector<std::string> all = {"QVR_SERVER=localhost", "QVR_CLIENT=localhost",
                                        "QVR_PROCESS_ENVIRON=false", "QVR_DIRECT_ACCESS=No",
                                        "QVR_DEBUG_FILE=" + dir_ + "/save.messages"};
        all.insert(all.end(), save_env_.begin(), save_env_.end());
        std::vector<char *> env;
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        ObjectOwner owner{};
        snprintf(owner.bsaObjectOwner, 64, "NOTES");
        snprintf(owner.appObjectOwner, 64, "notes");
        BSA_Handle h = 0;
        EXPECT_EQ(BSAInit(&h, nullptr, &owner, env.data()), 0);
        return h;
    }
    // A file of the data directory with its mode.
    std::string put(const std::string &name, const std::string &bytes, mode_t mode)
    {
        const std::string path = dir_ + "/data/" + name;
        testproc::command_line("mkdir -p \"$(dirname '" + path + "')\"");
        std::ofstream(path, std::ios::binary) << bytes;
        chmod(path.c_str(), mode);
        return path;
    }
    BackupItem item_of(const std::string &name, uint32_t kind)
    {
        BackupItem item{};
        const std::string path = dir_ + "/data/" + name;
        struct stat st {};
        stat(path.c_str(), &st);
        snprintf(item.objectName, sizeof item.objectName, "/notes/%s", name.c_str());
        snprintf(item.path, sizeof item.path, "%s", path.c_str());
        item.size = static_cast<uint64_t>(st.st_size);
        item.mtime = st.st_mtime;
        item.objectType = BSAObjectType_DATABASE;
        item.kind = static_cast<int32_t>(kind);
        item.fd = -1;
        return item;
    }
    static ObjectDescriptor descriptor_of(const BackupItem &item)
    {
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
    // One save set of the files (kind 1) and databases (kind 2) named.
    void save(const std::vector<std::pair<std::string, uint32_t>> &objects)
    {
        BSA_Handle h = open_save();
        ASSERT_EQ(BSABeginTxn(h), 0);
        for (const auto &[name, kind] : objects) {
            BackupItem item = item_of(name, kind);
            ObjectDescriptor d = descriptor_of(item);
            int status = -1;
            if (kind == BML_KIND_DATABASE) {
                snprintf(d.description, sizeof d.description, "modified 1");
                std::string iid = "0123456789ABCDEF0123456789abcdef";
                item.dbInstanceId = iid.data();
                ASSERT_EQ(backupDatabase(h, 0, true, &d, &item, &status), 0) << name;
                continue;
            }
            d.objectSize.right = static_cast<uint32_t>(item.size);
            if (kind == BML_KIND_TXNLOG) {
                // A log: named by its set and number, its directory after ";".
                snprintf(d.objectName.pathName, 1024, "/00000001000000020000000300000004/%s",
                         name.c_str());
                snprintf(d.objectInfo, sizeof d.objectInfo, "BML:%u;/notesdata/logs",
                         bml_object_flags(BML_KIND_TXNLOG, false));
            } else {
                snprintf(d.objectInfo, sizeof d.objectInfo, "BML:%u",
                         bml_object_flags(BML_KIND_FILE, false));
            }
            snprintf(d.description, sizeof d.description, "%lld",
                     static_cast<long long>(item.mtime));
            // The file information as the item save stores it.
            DataBlock attributes{};
            ASSERT_EQ(getUnixAttr(&attributes, item.path, &status), 0);
            ASSERT_EQ(BSACreateObject(h, &d, &attributes), 0);
            free(attributes.bufferPtr);
            ASSERT_EQ(bmlOpenForRead(&item.fd, item.path), nullptr);
            ASSERT_EQ(backupFile(h, &d, &item, &status), 0) << name;
            ASSERT_EQ(BSAEndData(h), 0);
        }
        ASSERT_EQ(BSAEndTxn(h, BSAVote_COMMIT), 0);
        ASSERT_EQ(BSATerminate(h), 0);
    }
    // The most recent object of each name into the chain.
    void find(const std::vector<std::string> &names)
    {
        if (!ctx_->handle) {
            ASSERT_EQ(qxlotus_recov_BSA_open(ctx_), nullptr);
        }
        for (const std::string &name : names) {
            QueryDescriptor q;
            get_query_desc(ctx_, &q);
            snprintf(q.objectName.pathName, 1024, "/notes/%s", name.c_str());
            qxbsa_object_t o{};
            ASSERT_EQ(BSABeginTxn(reinterpret_cast<BSA_Handle>(ctx_->handle)), 0);
            const int rc = _qxbsa_query_qxbsa_object(ctx_->handle, &q, &o);
            ASSERT_TRUE(rc == BSA_RC_MORE_DATA || rc == BSA_RC_NO_MORE_DATA) << name << rc;
            BSAEndTxn(reinterpret_cast<BSA_Handle>(ctx_->handle), BSAVote_COMMIT);
            addToList(ctx_, &o, &chain_, nullptr);
            free(o.record.sr_filename);
        }
        for (recov_item *i = chain_; i; i = i->next)
            i->recovStreamType = RECOV_STREAM_PLAIN;
    }
    std::string restored(const std::string &name) { return Destination + "/notes/" + name; }
    bool exists(const std::string &path)
    {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0;
    }
    bool same(const std::string &a, const std::string &b)
    {
        return testproc::command_line("cmp '" + a + "' '" + b + "' && echo same") == "same";
    }
    mode_t mode_of(const std::string &path)
    {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    // The children's program in dir_/bin: this binary's child entry, its
    // arguments in a file; with DEAD set, the first child to run ends at once.
    void child_program()
    {
        char progname[4096] = "";
        qj_get_progname(progname, sizeof progname);
        mkdir((dir_ + "/bin").c_str(), 0755);
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        const std::string script = dir_ + "/bin/" + progname;
        std::ofstream(script) << "#!/bin/sh\n"
                                 "f="
                              << dir_
                              << "/child.$$\n"
                                 "printf '%s\\n' \"$@\" > $f\n"
                                 "if [ -n \"$DEAD\" ] && mkdir \"$DEAD\" 2>/dev/null; then exit 9; "
                                 "fi\n"
                                 "LOTUS_CHILD_ARGS=$f exec "
                              << self
                              << " --gtest_also_run_disabled_tests"
                                 " --gtest_filter=RecovChildEntry.DISABLED_Run\n";
        chmod(script.c_str(), 0755);
    }

    qvrsimd_test::Proc server_;
    std::string dir_;
    tqv_logger_t logger_ = nullptr;
    tqv_parms_list_t *parms_ = nullptr;
    notes_sess *session_ = nullptr;
    qxlotus_recov_t *ctx_ = nullptr;
    recov_item *chain_ = nullptr;
    std::vector<std::string> save_env_;  // more BSAInit words of the saves
};

// The same fixture for the edges of a pass (a failed transaction call, a
// batch shorter than the one before), in a private run of their own.
class BatchRoadEdge : public BatchRoad {};

// The same through the stand-in dedup agent: the client's resource at the
// server names the agent's node, the agent's control library lies in the
// system root and its program where QVR_QXPATH says.
class BatchRoadDedup : public BatchRoad {
protected:
    void SetUp() override
    {
        if (qvrsimd_test::inside_private_net()) {
            reslist *client = reslist_new(nullptr,
                                          resdbt::attrs_of("QVR client",
                                                           {{"name", "localhost"},
                                                            {"De-duplication backup", "Yes"},
                                                            {"De-duplication node", "dd1"}}));
            client->next = ddupt::node_resource("dd1", "dvuser", nullptr);
            resdbt::Tree lock_dir;
            resdbt::write_dir(server_.statedir() + "/" + QVRSIMD_RESDB_DIR, client);
            // The agent's saves take the traditional stream.
            ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\n"));
        }
        BatchRoad::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        saved_root_ = qj_sysroot();
        qj_set_sysroot(dir_ + "/root");
        agent_logs_ = find_qvrdeduplogsdir();
        testproc::command_line("mkdir -p '" + agent_logs_ + "' '" + dir_ +
                               "/root/usr/lib/qvr' && touch '" + dir_ +
                               "/root/usr/lib/qvr/libdvctl.so'");
        std::ofstream(agent_logs_ + "/dvagent.rules") << "sametype\n";
        ASSERT_TRUE(server_.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        setenv("QVR_QXPATH", ddupt::agent_dir().c_str(), 1);
        save_env_ = {"QVR_DEDUP_BACKUP=TRUE", "QVR_DEDUP_NODE=dd1",
                     "QVR_QXPATH=" + ddupt::agent_dir()};
    }
    void TearDown() override
    {
        unsetenv("QVR_QXPATH");
        qj_set_sysroot(saved_root_);
        BatchRoad::TearDown();
    }
    // The media database's record of the save set, as the storage daemon
    // keeps it from the agent's backup status.
    // Marks the save set's record as the agent's, or (yes false) as not.
    void mark_dedup(int64_t savetime, bool yes = true)
    {
        mmdb_server("localhost");
        ss_t *ss = nullptr;
        ASSERT_EQ(get_ss_bytime("localhost", savetime, &ss, 1, 0), nullptr);
        ASSERT_NE(ss, nullptr);
        attrlist_set(&ss->ss_al, "*De-duplication", yes ? "Yes" : "No");
        attrlist_set(&ss->ss_al, "*De-duplication host", "dd1");
        ASSERT_EQ(update_ss(ss), nullptr);
        ss_rec_free(ss);
    }
    std::string agent_logs_, saved_root_;
};

TEST_F(BatchRoad, DISABLED_FilesAndDatabasesComeBackWholeWithModesAndChangeInformation)
{
    // Over several read buffers, a buffer exactly, and nothing at all.
    const std::string big = noise(5 * 32768 + 77, 3), exact = noise(32768, 5);
    put("big.nsf", big, 0640);
    std::ofstream(dir_ + "/db/big.nsf") << "changeinfo 70000\n";
    put("notes.ini", exact, 0604);
    put("empty.txt", "", 0600);
    put("mail/user.id", noise(3000, 7), 0400);
    // A database without change information: Notes is asked to apply none.
    put("quiet.nsf", noise(2000, 8), 0600);
    save({{"big.nsf", BML_KIND_DATABASE},
          {"notes.ini", BML_KIND_FILE},
          {"empty.txt", BML_KIND_FILE},
          {"mail/user.id", BML_KIND_FILE},
          {"quiet.nsf", BML_KIND_DATABASE}});
    // The second set's names are not asked for: read past, never written.
    put("other.txt", noise(100, 9), 0644);
    save({{"other.txt", BML_KIND_FILE}});
    find({"big.nsf", "notes.ini", "empty.txt", "mail/user.id", "quiet.nsf"});
    std::remove((dir_ + "/calls.log").c_str());
    ASSERT_EQ(restoreRecovItems(ctx_, chain_), nullptr);
    EXPECT_EQ(countRestoredItems(chain_), 5);
    EXPECT_EQ(ctx_->filesRestored, 5u);
    for (const char *name : {"big.nsf", "notes.ini", "empty.txt", "mail/user.id", "quiet.nsf"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(same(dir_ + "/data/" + name, restored(name)));
        EXPECT_EQ(mode_of(restored(name)), mode_of(dir_ + "/data/" + name));
    }
    EXPECT_FALSE(exists(restored("other.txt")));
    // Notes got the change information the backup recorded, for the target.
    EXPECT_TRUE(testutil::read_file(dir_ + "/applied") == change_info(70000));
    const std::string calls = testutil::read_file(dir_ + "/calls.log");
    EXPECT_NE(calls.find("NSFBackupStartApplyChangeInfo " + restored("big.nsf") +
                         " flags=0 bytes=70000\n"),
              std::string::npos)
        << calls;
    EXPECT_NE(calls.find("NSFBackupEndApplyChangeInfo ctx=0x5a flags=0\n"), std::string::npos)
        << calls;
    EXPECT_EQ(calls.find("ApplyChangeInfo " + restored("quiet.nsf")), std::string::npos) << calls;
    EXPECT_NE(testutil::read_file(dir_ + "/log").find("Success for " + restored("big.nsf")),
              std::string::npos);
}

TEST_F(BatchRoad, DISABLED_AFlippedStoredByteFailsThePassAndAnotherSetIsNotData)
{
    const std::string data = noise(3 * 32768, 11);
    put("a.txt", data, 0644);
    save({{"a.txt", BML_KIND_FILE}});
    find({"a.txt"});
    // The same name and size from a later save set, asked for with the
    // earlier one's save time: that set's stream holds no such object.
    put("a.txt", noise(3 * 32768, 12), 0644);
    save({{"a.txt", BML_KIND_FILE}});
    ASSERT_EQ(qxlotus_recov_BSA_close(ctx_), nullptr);
    server_.stop();
    const std::vector<std::string> streams = server_.stored_streams();
    ASSERT_EQ(streams.size(), 2u);
    const std::string stored = server_.read_file(streams[0]);
    const size_t at = stored.find(data.substr(40000, 64));
    ASSERT_NE(at, std::string::npos);
    ASSERT_TRUE(server_.flip_stored_byte(streams[0], at + 10, 0x04));
    ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
        << server_.error();
    ASSERT_EQ(qxlotus_recov_BSA_open(ctx_), nullptr);
    errinfo *err = restoreRecovItems(ctx_, chain_);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 62753) << testutil::read_file(dir_ + "/log");
    msg_free(err);
    EXPECT_EQ(countRestoredItems(chain_), 0);
    EXPECT_NE(testutil::read_file(dir_ + "/log").find("CRC"), std::string::npos);
    // An item whose save set holds no object of its name: the stream is read
    // through, nothing is written and the item stays not restored.
    freeRecovItems(chain_);
    chain_ = nullptr;
    find({"a.txt"});
    ASSERT_NE(chain_, nullptr);
    snprintf(chain_->obj.descriptor.objectName.pathName, 1024, "/notes/b.txt");
    const std::string wanted = restored("a.txt");
    std::remove(wanted.c_str());
    EXPECT_EQ(restoreRecovItems(ctx_, chain_), nullptr);
    EXPECT_EQ(countRestoredItems(chain_), 0);
    EXPECT_FALSE(exists(wanted));
    EXPECT_FALSE(exists(restored("b.txt")));
}

// A transaction call that fails is its caller's error, with the code the
// call answered, never a success: the version query's end, the item list's
// begin and the batch restore's end.
TEST_F(BatchRoadEdge, DISABLED_AFailedTransactionCallIsTheCallersError)
{
    put("a.txt", noise(5000, 21), 0644);
    save({{"a.txt", BML_KIND_FILE}});
    vallist_free(ctx_->recoverPaths);
    ctx_->recoverPaths = vallist_build("/notes/a.txt", nullptr);
    constexpr int rc = BSA_RC_TRANSACTION_ABORTED;
    using txn_fault::Call;
    struct Row {
        const char *what;
        int msgnum;
        std::function<errinfo *()> run;  // plants the fault just before the call
    } rows[] = {
        {"version query", 62344,
         [this] {
             recov_item *chain = nullptr;
             int notFound = -1;
             txn_fault::fail_next(Call::end, rc);
             errinfo *err = getVersionRecovList(ctx_, &chain, &notFound);
             freeRecovItems(chain);
             return err;
         }},
        {"item list", 62341,
         [this] {
             EXPECT_EQ(qxlotus_recov_BSA_open(ctx_), nullptr);
             RecovItemList list(logger_, ctx_);
             errinfo *err = nullptr;
             txn_fault::fail_next(Call::begin, rc);
             try {
                 err = queryPathsRecovList(ctx_, &list);
             } catch (runtime_errinfo &e) {
                 err = e.get_errinfo();
             }
             EXPECT_EQ(qxlotus_recov_BSA_close(ctx_), nullptr);
             return err;
         }},
        {"batch restore", 62344,
         [this] {
             find({"a.txt"});
             txn_fault::fail_next(Call::end, rc);
             return restoreRecovItems(ctx_, chain_);
         }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        errinfo *err = r.run();
        txn_fault::clear();
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->structext.id, r.msgnum) << err->text;
        EXPECT_NE(std::string(err->text).find("failed.(" + std::to_string(rc) + ")"),
                  std::string::npos)
            << err->text;
        msg_free(err);
    }
}

// The backup's stored bytes as rpcgen's filters over libtirpc read them (a
// file is one data section, a database its data and its change information,
// each behind its header; a file's information is its mode, owner and
// group), and the other way: an object and file information that those
// filters wrote, stored as the backup stores them, come back through the
// batch restore with their bytes and mode.
TEST_F(BatchRoad, DISABLED_StoredSectionsAndFileInformationAreWhatRpcgensFiltersRead)
{
    put("x.id", noise(5000, 3), 0640);
    put("d.nsf", noise(40000, 4), 0600);
    std::ofstream(dir_ + "/db/d.nsf") << "changeinfo 900\n";
    save({{"x.id", BML_KIND_FILE}, {"d.nsf", BML_KIND_DATABASE}});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(qxlotus_recov_BSA_open(ctx_), nullptr);
    const BSA_Handle h = reinterpret_cast<BSA_Handle>(ctx_->handle);
    // The object's stored bytes and its file information, through the XBSA calls.
    auto fetch = [&](const std::string &name, std::string *object, std::string *info) {
        QueryDescriptor q;
        get_query_desc(ctx_, &q);
        snprintf(q.objectName.pathName, 1024, "/notes/%s", name.c_str());
        qxbsa_object_t o{};
        ASSERT_EQ(BSABeginTxn(h), 0);
        const int rc = _qxbsa_query_qxbsa_object(ctx_->handle, &q, &o);
        ASSERT_TRUE(rc == BSA_RC_MORE_DATA || rc == BSA_RC_NO_MORE_DATA) << name << rc;
        std::vector<char> buf(60000);
        DataBlock b{static_cast<uint16_t>(buf.size()), 0, buf.data()};
        int r = BSAGetObject(h, &o.descriptor, &b);
        free(o.record.sr_filename);
        ASSERT_EQ(r, BSA_RC_MORE_DATA) << name;
        // The file information the object being read was stored with.
        uint32_t length = 0;
        unsigned char *opaque = nullptr;
        ASSERT_EQ(_qxbsa_get_opaque_data(ctx_->handle, &length, &opaque), 0) << name;
        info->assign(reinterpret_cast<const char *>(opaque), length);
        free(opaque);
        do {
            b = {static_cast<uint16_t>(buf.size()), 0, buf.data()};
            r = BSAGetData(h, &b);
            if (r == BSA_RC_MORE_DATA || r == BSA_RC_NO_MORE_DATA)
                object->append(buf.data(), b.numBytes);
        } while (r == BSA_RC_MORE_DATA);
        EXPECT_EQ(r, BSA_RC_NO_MORE_DATA) << name;
        BSAEndData(h);
        BSAEndTxn(h, BSAVote_COMMIT);
    };
    auto peer = [&](const std::string &how, const std::string &bytes) {
        std::ofstream(dir_ + "/peer.in", std::ios::binary) << bytes;
        const std::string rc = testproc::command_line(std::string(BMLXDR) + " " + how + " < '" +
                                                      dir_ + "/peer.in' > '" + dir_ +
                                                      "/peer.out'; echo $?");
        std::string text = testutil::read_file(dir_ + "/peer.out");
        std::replace(text.begin(), text.end(), '\n', '|');
        return text + rc;
    };
    const std::string ids = testproc::command_line("echo $(id -u) $(id -g)");
    struct Row {
        const char *name, *sections, *mode;
    } rows[] = {
        {"x.id", "0x20 0x00010001 5000|", "100640"},
        {"d.nsf", "0x20 0x00010001 40000|0x40 0x00010001 900|", "100600"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string object, info;
        fetch(r.name, &object, &info);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(peer("sections", object), std::string(r.sections) + "0");
        if (std::string(r.name) == "x.id") {
            EXPECT_EQ(peer("triplet", info), std::string(r.mode) + " " + ids + "|0");
        } else {
            EXPECT_EQ(object.substr(16 + 40000 + 16), change_info(900));
        }
        EXPECT_EQ(object.substr(16, object.size() > 16 + 40000 ? 40000 : std::string::npos),
                  testutil::read_file(dir_ + "/data/" + r.name));
    }
    // A header cut short, and one announcing more than its object, do not
    // decode for the peer either.
    std::string object, info;
    fetch("x.id", &object, &info);
    EXPECT_EQ(peer("sections", object.substr(0, 12)), "3");
    EXPECT_EQ(peer("sections", object.substr(0, object.size() - 1)), "3");
    ASSERT_EQ(qxlotus_recov_BSA_close(ctx_), nullptr);
    // Written by the peer: stored as the backup stores a file, read by the restore.
    const std::string source = put("peer.txt", noise(30000, 5), 0600);
    const std::string uid = ids.substr(0, ids.find(' ')), gid = ids.substr(ids.find(' ') + 1);
    const std::string bytes = testproc::command_line(
        std::string(BMLXDR) + " encode 0x20 0x00010001 '" + source + "' > '" + dir_ +
        "/peer.obj' && " + BMLXDR + " encode-triplet 604 " + uid + " " + gid + " > '" + dir_ +
        "/peer.trip'; echo $?");
    ASSERT_EQ(bytes, "0");
    std::string stored = testutil::read_file(dir_ + "/peer.obj");
    const std::string triplet = testutil::read_file(dir_ + "/peer.trip");
    ASSERT_EQ(stored.size(), 16 + 30000u);
    ASSERT_EQ(triplet.size(), 12u);
    BSA_Handle save_h = open_save();
    ASSERT_EQ(BSABeginTxn(save_h), 0);
    ObjectDescriptor d = descriptor_of(item_of("peer.txt", BML_KIND_FILE));
    d.objectSize.right = 30000;
    snprintf(d.objectInfo, sizeof d.objectInfo, "BML:%u", bml_object_flags(BML_KIND_FILE, false));
    snprintf(d.description, sizeof d.description, "1");
    // The attribute block's form: its length, then the bytes, nothing counted.
    char attributes[4 + 12];
    const uint32_t length = 12;
    memcpy(attributes, &length, 4);
    memcpy(attributes + 4, triplet.data(), 12);
    DataBlock a{0, 0, attributes};
    ASSERT_EQ(BSACreateObject(save_h, &d, &a), 0);
    DataBlock block{static_cast<uint16_t>(stored.size()), static_cast<uint16_t>(stored.size()),
                    stored.data()};
    ASSERT_EQ(BSASendData(save_h, &block), 0);
    ASSERT_EQ(BSAEndData(save_h), 0);
    ASSERT_EQ(BSAEndTxn(save_h, BSAVote_COMMIT), 0);
    ASSERT_EQ(BSATerminate(save_h), 0);
    find({"peer.txt"});
    ASSERT_EQ(restoreRecovItems(ctx_, chain_), nullptr) << testutil::read_file(dir_ + "/log");
    EXPECT_EQ(countRestoredItems(chain_), 1);
    EXPECT_TRUE(same(source, restored("peer.txt")));
    EXPECT_EQ(mode_of(restored("peer.txt")), 0604u);
}

TEST_F(BatchRoad, DISABLED_TheProgramsTargetWritesRelocatedCopiesWithTheSavedModes)
{
    const std::string db = noise(2 * 32768 + 5, 21);
    put("mail.nsf", db, 0640);
    std::ofstream(dir_ + "/db/mail.nsf") << "changeinfo 4000\n";
    put("names.id", noise(700, 23), 0400);
    put("bin/tool.sh", "#!/bin/sh\n", 0751);
    save({{"mail.nsf", BML_KIND_DATABASE},
          {"names.id", BML_KIND_FILE},
          {"bin/tool.sh", BML_KIND_FILE}});
    ctx_->target = &Notes_restore_target;
    ctx_->relocation = strdup(Destination.c_str());
    find({"mail.nsf", "names.id", "bin/tool.sh"});
    ASSERT_EQ(restoreRecovItems(ctx_, chain_), nullptr);
    EXPECT_EQ(countRestoredItems(chain_), 3);
    for (const char *name : {"mail.nsf", "names.id", "bin/tool.sh"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(same(dir_ + "/data/" + name, restored(name)));
        EXPECT_EQ(mode_of(restored(name)), mode_of(dir_ + "/data/" + name));
    }
    EXPECT_TRUE(testutil::read_file(dir_ + "/applied") == change_info(4000));
    // A relocated restore never takes a database offline.
    EXPECT_EQ(testutil::read_file(dir_ + "/calls.log").find("NSFTakeDatabaseOffline"),
              std::string::npos);
}

// The stand-in for the program's -B run: the script the parent starts as
// its child execs this test binary with the child's arguments in a file;
// this entry runs the child's loop over them.
void short_pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms > 20 ? 20 : ms));
}

TEST(RecovChildEntry, DISABLED_Run)
{
    const char *file = getenv("LOTUS_CHILD_ARGS");
    if (!file)
        GTEST_SKIP() << "started by the child script only";
    std::ifstream in(file);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);)
        args.push_back(line);
    testutil::set_sleep(short_pause);
    tqv_logger_t logger = tqv_logger_create((std::string(file) + ".log").c_str(), TQV_LOG_NEWLINE,
                                            9);
    tqv_parms_list_t *parms = tqv_parms_list_create(logger, 0);
    ASSERT_EQ(tqv_parms_list_init(parms, QXLotus_Parms_Defs), nullptr);
    ASSERT_EQ(tqv_parms_list_set(parms, "Notes_ExecDirectory", NOTES_FULL_DIR), nullptr);
    notes_sess *session = nullptr;
    ASSERT_EQ(notes_sess_create("krixnotesrestore", parms, nullptr, 0, logger, &session), nullptr);
    Notes_session = session;
    int status = 0;
    {
        notes_recov_t ctx(logger);
        ctx.child = 1;
        std::string server, client, relocation;
        for (size_t i = 0; i + 1 < args.size(); ++i) {
            const std::string &a = args[i], &v = args[i + 1];
            if (a == "-s")
                server = v;
            else if (a == "-c")
                client = v;
            else if (a == "-d")
                relocation = v;
            else if (a != "-a")
                continue;
            const std::string key = v.substr(0, v.find('=')), value = v.substr(v.find('=') + 1);
            if (key == "CHILD_RECOV_STREAM_SHMEM_NAME")
                ctx.streamShmName = value;
            else if (key == "CHILD_RECOV_STREAM_SHMEM_SIZE")
                ctx.streamShmSize = std::stoull(value);
            else if (key == "CHILD_RECOV_ITEM_SHMEM_NAME")
                ctx.itemShmName = value;
            else if (key == "CHILD_RECOV_ITEM_SHMEM_SIZE")
                ctx.itemShmSize = std::stoull(value);
        }
        qxlotus_recov_init(&ctx.recov, nullptr, nullptr, "krixnotesrestore", server.c_str(),
                           client.c_str(), relocation.c_str(), nullptr, qxlotus_recov_options{});
        errinfo *err = childRecovProcEntry(&ctx);
        if (err) {
            tqv_logger_errinfo_msg_level(logger, 0, err);
            status = 36;
        }
    }
    Notes_session = nullptr;
    notes_sess_destroy(session);
    tqv_parms_list_destroy(parms);
    tqv_logger_destroy(logger);
    std::_Exit(status);
}

// A child asked to stop before any batch ends its stream DONE, the state
// its parent reads, whatever state it found.
TEST_F(BatchRoad, DISABLED_AChildAskedToStopEndsItsStreamDone)
{
    notes_recov_t parent(logger_);
    ASSERT_EQ(notes_recov_allocate_shared_memory(&parent, 77, 0), nullptr);
    recov_stream_t *stream = recov_stream_of(parent.createdStream.at(0));
    recov_state_store(stream, RECOV_STREAM_STOP);
    {
        notes_recov_t child(logger_);
        child.child = 1;
        child.streamShmName = parent.createdStream.at(0)->name;
        child.streamShmSize = parent.createdStream.at(0)->length;
        child.itemShmName = parent.createdItem.at(0)->name;
        child.itemShmSize = parent.createdItem.at(0)->length;
        qxlotus_recov_init(&child.recov, nullptr, nullptr, "krixnotesrestore", "localhost",
                           "localhost", nullptr, nullptr, qxlotus_recov_options{});
        errinfo *err = childRecovProcEntry(&child);
        EXPECT_EQ(err, nullptr) << err->text;
        msg_free(err);
    }
    EXPECT_EQ(recov_state_load(stream), RECOV_STREAM_DONE);
    EXPECT_EQ(stream->failed, 0);
}

TEST_F(BatchRoad, DISABLED_SaveTimesGoToChildrenInTurnAndADeadChildEndsWithWarnings)
{
    const int sets = 8;
    std::vector<std::string> names;
    for (int i = 0; i < sets; ++i) {
        names.push_back("f" + std::to_string(i) + ".txt");
        put(names.back(), noise(40000 + i, 30 + i), 0644);
        save({{names.back(), BML_KIND_FILE}});
    }
    ASSERT_NO_FATAL_FAILURE(child_program());
    struct Row {
        bool dead;
        int msgnum;
        int warning;
    } rows[] = {{false, 0, 0}, {true, 76970, 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.dead ? "a child dead" : "all live");
        testproc::command_line("rm -rf '" + Destination + "' '" + dir_ + "/dead.lock'");
        if (r.dead)
            setenv("DEAD", (dir_ + "/dead.lock").c_str(), 1);
        std::vector<int> owners;
        {
            notes_recov_t nr(logger_);
            nr.programDir = dir_ + "/bin";
            qxlotus_recov_options options;
            options.recoveryType = QXLOTUS_RECOV_PATHS;
            options.recoverTime = qj_time(nullptr) + 86400;
            val *paths = nullptr, *tail = nullptr;
            for (const std::string &n : names)
                vallist_append(&paths, &tail, ("/notes/" + n).c_str());
            qxlotus_recov_init(&nr.recov, nullptr, paths, "krixnotesrestore", "localhost",
                               "localhost", Destination.c_str(), nullptr, options);
            vallist_free(paths);
            nr.recov.numberChildren = 3;
            nr.recov.batchSize = 2;
            ASSERT_EQ(qxlotus_recov_BSA_open(&nr.recov), nullptr);
            int warning = -1;
            errinfo *err = restorePathsRecovList(&nr.recov, nr.list.get(), &warning);
            EXPECT_EQ(err ? err->structext.id : 0, r.msgnum);
            msg_free(err);
            EXPECT_EQ(warning, r.warning);
            EXPECT_EQ(nr.list->children().size(), 3u);
            EXPECT_EQ(nr.childPids.size(), 3u);
            for (auto *table : {&nr.createdItem, &nr.createdStream})
                for (auto &[child, seg] : *table)
                    owners.push_back(seg->shmid);
        }
        unsetenv("DEAD");
        // Every segment of the children is gone once the context is.
        ASSERT_EQ(owners.size(), 6u);
        const std::string left = testproc::command_line("ipcs -m | awk 'NR > 3 && NF {print $2}'");
        for (int id : owners)
            EXPECT_EQ(("\n" + left + "\n").find("\n" + std::to_string(id) + "\n"),
                      std::string::npos)
                << id << " in\n"
                << testproc::command_line("ipcs -m");
        std::vector<int> missing;
        for (int i = 0; i < sets; ++i) {
            if (!exists(restored(names[i])))
                missing.push_back(i);
            else
                EXPECT_TRUE(same(dir_ + "/data/" + names[i], restored(names[i]))) << names[i];
        }
        // Every batch a live child takes ends with what it received.
        if (!r.dead) {
            const std::string logs = testproc::command_line("cat '" + dir_ + "'/child.*.log");
            const size_t batches = count_of(logs, "object(s) for recover. Starting recovery...");
            EXPECT_GT(batches, 0u);
            EXPECT_EQ(count_of(logs, "file(s) from QVR server."), batches);
        }
        // Save set i went to child i % 3: a dead child loses exactly its own.
        std::vector<int> lost;
        for (int i = missing.empty() ? sets : missing[0]; r.dead && i < sets; i += 3)
            lost.push_back(i);
        EXPECT_EQ(missing, lost);
        if (r.dead) {
            ASSERT_FALSE(missing.empty());
            EXPECT_LT(missing[0], 3);
        }
    }
}

// A child's batch that held a database, then a shorter batch whose slots
// stop before the database's: the database comes online once, and only it.
TEST_F(BatchRoadEdge, DISABLED_AShorterBatchAfterADatabaseLeavesItOnlineOnce)
{
    put("a.txt", noise(3000, 51), 0644);
    put("b.nsf", noise(4000, 52), 0600);
    put("c.txt", noise(2000, 53), 0644);
    save({{"a.txt", BML_KIND_FILE}, {"b.nsf", BML_KIND_DATABASE}, {"c.txt", BML_KIND_FILE}});
    ASSERT_NO_FATAL_FAILURE(child_program());
    notes_recov_t nr(logger_);
    nr.programDir = dir_ + "/bin";
    qxlotus_recov_options options;
    options.recoveryType = QXLOTUS_RECOV_PATHS;
    options.recoverTime = qj_time(nullptr) + 86400;
    // Path order: the first batch is a.txt and b.nsf, the second c.txt.
    val *paths = vallist_build("/notes/a.txt", "/notes/b.nsf", "/notes/c.txt", nullptr);
    qxlotus_recov_init(&nr.recov, nullptr, paths, "krixnotesrestore", "localhost", "localhost",
                       Destination.c_str(), nullptr, options);
    vallist_free(paths);
    nr.recov.numberChildren = 1;
    nr.batchSize = nr.recov.batchSize = 2;
    ASSERT_EQ(qxlotus_recov_BSA_open(&nr.recov), nullptr);
    int warning = -1;
    errinfo *err = restorePathsRecovList(&nr.recov, nr.list.get(), &warning);
    EXPECT_EQ(err, nullptr) << (err ? err->text : "");
    msg_free(err);
    EXPECT_EQ(warning, 0);
    for (const char *name : {"a.txt", "b.nsf", "c.txt"})
        EXPECT_TRUE(same(dir_ + "/data/" + name, restored(name))) << name;
    std::vector<std::string> online;
    for (const recov_item *i : nr.list->online())
        online.emplace_back(i->obj.descriptor.objectName.pathName);
    EXPECT_EQ(online, std::vector<std::string>{"/notes/b.nsf"});
    EXPECT_EQ(nr.list->applyLogs().size() + nr.list->noLogs().size(), 1u);
}

TEST_F(BatchRoad, DISABLED_NotesAsksForLogsThatArriveUnderTemporaryNamesAndMoveIntoPlace)
{
    std::vector<std::string> logs;
    for (int n = 100; n <= 103; ++n) {
        char name[32];
        snprintf(name, sizeof name, "S%07d.TXN", n);
        logs.push_back(name);
        put(name, noise(5000 + n, n), 0600);
    }
    save({{logs[0], BML_KIND_TXNLOG},
          {logs[1], BML_KIND_TXNLOG},
          {logs[2], BML_KIND_TXNLOG},
          {logs[3], BML_KIND_TXNLOG}});
    const std::string txn = dir_ + "/txn";
    mkdir(txn.c_str(), 0700);
    std::ofstream(txn + "/" + logs[1]) << "keep";
    ctx_->target = &Notes_restore_target;
    ctx_->relocation = strdup(Destination.c_str());
    ctx_->prefetchLogs = 2;
    ctx_->notesLogRequest = 0;
    recov_item *db = newRecovItem();
    snprintf(db->obj.descriptor.objectName.pathName, 1024, "/notes/big.nsf");
    snprintf(db->obj.descriptor.objectInfo, 512, "BML:%u",
             bml_object_flags(BML_KIND_DATABASE, true));
    db->notRestored = 0;
    chain_ = db;
    // One request brings the asked log and the two names after it, the one
    // on disk among them counted: 100 and 102, not 103.
    std::ofstream(dir_ + "/recover_logs") << "1 2 3 4 100 " << txn << "/" << logs[0] << "\n";
    EXPECT_EQ(recovTxnLogs(ctx_, {db}), nullptr) << testutil::read_file(dir_ + "/log");
    EXPECT_EQ(testproc::command_line("ls '" + txn + "' | tr '\\n' ' '"),
              logs[0] + " " + logs[1] + " " + logs[2] + " ");
    std::ofstream(dir_ + "/recover_logs") << "1 2 3 4 100 " << txn << "/" << logs[0] << "\n"
                                          << "1 2 3 4 101 " << txn << "/" << logs[1] << "\n"
                                          << "1 2 3 4 102 " << txn << "/" << logs[2] << "\n";
    struct Row {
        int64_t dbiid;
        bool timed;
        unsigned flags;
    } rows[] = {{2, true, 24}, {1, false, 2}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.flags);
        for (const std::string &l : {logs[0], logs[2], logs[3]})
            std::remove((txn + "/" + l).c_str());
        std::remove((dir_ + "/calls.log").c_str());
        ctx_->dbiidMode = r.dbiid;
        const int64_t saved_time = ctx_->recoverTime;
        if (!r.timed)
            ctx_->recoverTime = -1;
        EXPECT_EQ(recovTxnLogs(ctx_, {db}), nullptr) << testutil::read_file(dir_ + "/log");
        ctx_->recoverTime = saved_time;
        const std::string calls = testutil::read_file(dir_ + "/calls.log");
        EXPECT_NE(calls.find("NSFRecoverDatabases " + Destination + "/notes/big.nsf flags=" +
                             std::to_string(r.flags) + (r.timed ? " until=" : " until=none")),
                  std::string::npos)
            << calls;
        for (int n = 100; n <= 102; ++n)
            EXPECT_NE(calls.find("log " + std::to_string(n) + " " + txn + "/" + logs[n - 100] +
                                 " answer=0 arrived"),
                      std::string::npos)
                << calls;
        // Logs 100, 102 and 103 (prefetched on the request for 101) came back
        // whole; 101 was on disk and stays; no temporary name is left.
        for (int i : {0, 2, 3})
            EXPECT_TRUE(same(dir_ + "/data/" + logs[i], txn + "/" + logs[i])) << logs[i];
        EXPECT_EQ(testutil::read_file(txn + "/" + logs[1]), "keep");
        EXPECT_EQ(testproc::command_line("ls -a '" + txn + "' | grep -c '\\$\\$\\$$' || true"),
                  "0");
        const std::string log = testutil::read_file(dir_ + "/log");
        EXPECT_NE(log.find("Applied the logs for 1 databases."), std::string::npos);
        EXPECT_NE(log.find("Assigned new database instance IDs (DBIIDs) to the recovered"),
                  std::string::npos);
        EXPECT_NE(log.find("Success for " + txn + "/" + logs[0] + "\n"), std::string::npos);
    }
    // A log the index does not hold: Notes hears 16 and the replay fails.
    std::ofstream(dir_ + "/recover_logs") << "1 2 3 4 200 " << txn << "/S0000200.TXN\n";
    errinfo *err = recovTxnLogs(ctx_, {db});
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 108665);
    msg_free(err);
    EXPECT_NE(
        testutil::read_file(dir_ + "/calls.log").find("log 200 " + txn + "/S0000200.TXN answer=16"),
        std::string::npos);
    // An index failing the asked log's query: Notes hears 16 and nothing of
    // the request, its prefetched logs neither, is restored.
    for (const std::string &l : {logs[0], logs[2], logs[3]})
        std::remove((txn + "/" + l).c_str());
    ASSERT_TRUE(server_.write_file("indexd.conf", "error 5 50001 1\n"));
    std::ofstream(dir_ + "/recover_logs") << "1 2 3 4 100 " << txn << "/" << logs[0] << "\n";
    err = recovTxnLogs(ctx_, {db});
    ASSERT_NE(err, nullptr);
    msg_free(err);
    EXPECT_NE(testutil::read_file(dir_ + "/calls.log")
                  .find("log 100 " + txn + "/" + logs[0] + " answer=16"),
              std::string::npos);
    EXPECT_EQ(testproc::command_line("ls -A '" + txn + "'"), logs[1]);
    ASSERT_TRUE(server_.write_file("indexd.conf", ""));
    // A damaged log among those one request fetches (102 after 100): Notes
    // hears 16, and neither a temporary name nor a log cut short is left.
    for (const std::string &l : {logs[0], logs[2], logs[3]})
        std::remove((txn + "/" + l).c_str());
    server_.stop();
    bool flipped = false;
    for (const std::string &name : server_.stored_streams()) {
        const size_t at = server_.read_file(name).find(noise(5102, 102).substr(1000, 64));
        if (at != std::string::npos)
            flipped = server_.flip_stored_byte(name, at + 10, 0x04);
    }
    ASSERT_TRUE(flipped);
    ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
        << server_.error();
    std::ofstream(dir_ + "/recover_logs") << "1 2 3 4 100 " << txn << "/" << logs[0] << "\n";
    err = recovTxnLogs(ctx_, {db});
    ASSERT_NE(err, nullptr);
    msg_free(err);
    EXPECT_NE(testutil::read_file(dir_ + "/calls.log")
                  .find("log 100 " + txn + "/" + logs[0] + " answer=16"),
              std::string::npos);
    EXPECT_EQ(testproc::command_line("ls -A '" + txn + "'"), logs[1]);
    // The newest two logs of the index (one save set, so the larger names);
    // with a log directory named, only the logs saved from it.
    ctx_->numberLogs = 2;
    ASSERT_EQ(qxlotus_recov_BSA_open(ctx_), nullptr);
    const std::vector<std::string> newest = {"/00000001000000020000000300000004/" + logs[3],
                                             "/00000001000000020000000300000004/" + logs[2]};
    struct Listing {
        const char *directory;
        std::vector<std::string> names;
    } listings[] = {{nullptr, newest}, {"/notesdata/logs", newest}, {"/notesdata", {}}};
    for (const Listing &l : listings) {
        SCOPED_TRACE(l.directory ? l.directory : "any directory");
        free(ctx_->logDirectory);
        ctx_->logDirectory = l.directory ? strdup(l.directory) : nullptr;
        recov_item *kept = nullptr;
        errinfo *listed = getRecovItemLogList(ctx_, &kept);
        ASSERT_EQ(listed, nullptr) << listed->text;
        std::vector<std::string> names;
        for (const recov_item *i = kept; i; i = i->next)
            names.push_back(i->obj.descriptor.objectName.pathName);
        freeRecovItems(kept);
        EXPECT_EQ(names, l.names);
    }
    // A failing index is a failed listing, never one without logs.
    ASSERT_TRUE(server_.write_file("indexd.conf", "error 5 50001 1\n"));
    recov_item *none = nullptr;
    errinfo *failed = getRecovItemLogList(ctx_, &none);
    EXPECT_EQ(failed ? failed->structext.id : 0, 62615);
    msg_free(failed);
    freeRecovItems(none);
}

TEST_F(BatchRoad, DISABLED_TheProgramRestoresThroughItsChildrenAndLeavesNoSegment)
{
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) {
        names.push_back("p" + std::to_string(i) + ".txt");
        put(names.back(), noise(70000 + i, 50 + i), i % 2 ? 0640 : 0604);
        save({{names.back(), BML_KIND_FILE}});
    }
    put("db.nsf", noise(40000, 77), 0600);
    std::ofstream(dir_ + "/db/db.nsf") << "changeinfo 900\n";
    save({{"db.nsf", BML_KIND_DATABASE}});
    std::string cmd = "Notes_ExecDirectory=" + std::string(NOTES_FULL_DIR) + " " +
                      KRIXNOTESRESTORE + " -s localhost -c localhost -P 3 -d " + Destination +
                      " -t " + std::to_string(qj_time(nullptr) + 86400);
    for (const std::string &n : names)
        cmd += " /notes/" + n;
    cmd += " /notes/db.nsf > " + dir_ + "/run.out 2>&1; echo $?";
    EXPECT_EQ(testproc::command_line(cmd), "0") << testutil::read_file(dir_ + "/run.out");
    names.push_back("db.nsf");
    for (const std::string &n : names) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(same(dir_ + "/data/" + n, restored(n)));
        EXPECT_EQ(mode_of(restored(n)), mode_of(dir_ + "/data/" + n));
    }
    const std::string out = testutil::read_file(dir_ + "/run.out");
    EXPECT_NE(out.find("Recover Complete"), std::string::npos) << out;
    EXPECT_EQ(out.find("with warnings"), std::string::npos) << out;
    // No stream segment (66,580 bytes) of the children is left, attached or not.
    EXPECT_EQ(testproc::command_line("ipcs -m | awk 'NR > 3 && $5 == 66580' | wc -l"), "0")
        << testproc::command_line("ipcs -m");
    // A name no save set holds: not found, status 36, nothing written.
    std::string missing = "Notes_ExecDirectory=" + std::string(NOTES_FULL_DIR) + " " +
                          KRIXNOTESRESTORE + " -s localhost -c localhost -d " + Destination +
                          "/none /notes/none.nsf > " + dir_ + "/none.out 2>&1; echo $?";
    EXPECT_EQ(testproc::command_line(missing), "36");
    EXPECT_NE(testutil::read_file(dir_ + "/none.out").find("Unable to find a full backup"),
              std::string::npos)
        << testutil::read_file(dir_ + "/none.out");
    EXPECT_FALSE(exists(Destination + "/none"));
}

// A pass phrase of the configuration file, at the highest debug level,
// reaches no log, debug file, output or other file that the run and its
// children leave, nor the server's files; the restore itself completes.
TEST_F(BatchRoad, DISABLED_APassPhraseAppearsInNoFileTheRunLeaves)
{
    for (const char *name : {"s0.txt", "s1.txt"}) {
        put(name, noise(20000, 70), 0644);
        save({{name, BML_KIND_FILE}});
    }
    const std::string secret = "Qz7-phrase-" + std::to_string(getpid()) + "-k2";
    const std::string cfg = dir_ + "/restore.cfg";
    std::ofstream(cfg) << "QVR_ENCRYPTION_PHRASES = " << secret << "\n";
    chmod(cfg.c_str(), 0600);
    const std::string cmd = "Notes_ExecDirectory=" + std::string(NOTES_FULL_DIR) + " " +
                            KRIXNOTESRESTORE + " -z " + cfg +
                            " -D 9 -s localhost -c localhost -P 2 -d " + Destination + " -t " +
                            std::to_string(qj_time(nullptr) + 86400) +
                            " /notes/s0.txt /notes/s1.txt > " + dir_ + "/run.out 2>&1; echo $?";
    EXPECT_EQ(testproc::command_line(cmd), "0") << testutil::read_file(dir_ + "/run.out");
    for (const char *name : {"s0.txt", "s1.txt"})
        EXPECT_TRUE(same(dir_ + "/data/" + name, restored(name))) << name;
    // The run logged at its debug level, the children's command lines too.
    const std::string logs = testproc::command_line("cat '" + dir_ +
                                                    "'/root/qvr/apps/logs/*.log 2>/dev/null");
    EXPECT_NE(logs.find("]: -B"), std::string::npos) << logs.substr(0, 4000);
    // The phrase was read: its parameter is logged, masked.
    EXPECT_NE(logs.find("QVR_ENCRYPTION_PHRASES = "), std::string::npos);
    EXPECT_EQ(testutil::files_holding(dir_, secret), (std::vector<std::string>{cfg + " (0600)"}));
    EXPECT_EQ(testutil::files_holding(server_.statedir(), secret), std::vector<std::string>{});
}

// The stand-in frozen or killed in the middle of a child's recover stream:
// the program ends with 36 within its deadlines, names the media daemon,
// never reports the restore complete, and leaves no child and no segment.
// The deadlines come from the environment or from the configuration file;
// from the file they bound the parent's own calls too (its index session's
// end to the frozen server), far inside the kill's bound, which lies under
// the quarter of an hour of the default receive deadline.
TEST_F(BatchRoad, DISABLED_AStoppedServerEndsTheProgramWithinItsDeadlines)
{
    put("big.nsf", noise(3 << 20, 91), 0640);
    save({{"big.nsf", BML_KIND_DATABASE}});
    ASSERT_FALSE(HasFatalFailure());
    struct Row {
        const char *name, *rule, *says;
        bool in_file;
    } rows[] = {
        {"frozen", "freezeat 65536\nafterlookup\n",
         "The data connection to qvrmmd on host 'localhost' failed: timed out after 5 s", false},
        {"frozen, deadlines in the file", "freezeat 65536\nafterlookup\n",
         "The data connection to qvrmmd on host 'localhost' failed: timed out after 5 s", true},
        {"killed", "dieat 65536\nafterlookup\n",
         "The data connection to qvrmmd on host 'localhost' failed: connection lost", false},
    };
    const std::string cfg = dir_ + "/deadlines.cfg";
    std::ofstream(cfg) << "QVR_MMD_SEND_TIMEOUT = 4\nQVR_MMD_RECV_TIMEOUT = 5\n";
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        if (server_.pid() > 0)
            server_.thaw();
        server_.stop();
        ASSERT_TRUE(server_.write_file("mmd.conf", r.rule));
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
        testproc::command_line("rm -rf '" + Destination + "'");
        const std::string cmd = "Notes_ExecDirectory=" + std::string(NOTES_FULL_DIR) +
                                (r.in_file
                                     ? " timeout -s KILL 300 " KRIXNOTESRESTORE " -z " + cfg
                                     : std::string(" QVR_MMD_SEND_TIMEOUT=4 QVR_MMD_RECV_TIMEOUT=5 "
                                                   "timeout -s KILL 600 " KRIXNOTESRESTORE)) +
                                " -s localhost -c localhost -P 2 -d " + Destination + " -t " +
                                std::to_string(qj_time(nullptr) + 86400) + " /notes/big.nsf > " +
                                dir_ + "/stopped.out 2>&1; echo $?";
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(testproc::command_line(cmd), "36");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const std::string out = testutil::read_file(dir_ + "/stopped.out");
        EXPECT_NE(out.find(r.says), std::string::npos) << out;
        EXPECT_EQ(out.find("Recover Complete\n"), std::string::npos) << out;
        // Deadlines of 5 s, the children's polls and the 10 s end; the bound far above.
        EXPECT_LT(seconds, 180) << out;
        EXPECT_EQ(testproc::command_line("ipcs -m | awk 'NR > 3 && $5 == 66580' | wc -l"), "0")
            << testproc::command_line("ipcs -m");
        // No child of the run is left ("[e]": the pattern does not match itself).
        EXPECT_EQ(testproc::command_line("pgrep -f -c 'krixnotesrestor[e] .*" + Destination +
                                         "' || true"),
                  "0");
    }
    if (server_.pid() > 0)
        server_.thaw();
}

// SIGTERM to the parent while its children stand in a recover stream of a
// server frozen at the stream's start (procedure 7): the parent forwards it,
// ends with 79794 and status 36 within its deadlines (every call to the
// frozen server has one), and leaves no child and no segment. The signal
// goes once the server says it froze and both children run, never at a time.
TEST_F(BatchRoad, DISABLED_TermToTheParentEndsItsChildrenWhileTheServerIsFrozen)
{
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
        names.push_back("t" + std::to_string(i) + ".txt");
        put(names.back(), noise(30000 + i, 80 + i), 0644);
        save({{names.back(), BML_KIND_FILE}});
    }
    server_.stop();
    ASSERT_TRUE(server_.write_file("mmd.conf", "freezeon 7\nfreezeon 24\n"));
    ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
        << server_.error();
    std::string cmd = "exec env Notes_ExecDirectory=" + std::string(NOTES_FULL_DIR) +
                      " QVR_MMD_SEND_TIMEOUT=30 QVR_MMD_RECV_TIMEOUT=30 " + KRIXNOTESRESTORE +
                      " -s localhost -c localhost -P 2 -d " + Destination + " -t " +
                      std::to_string(qj_time(nullptr) + 86400);
    for (const std::string &n : names)
        cmd += " /notes/" + n;
    cmd += " > " + dir_ + "/term.out 2>&1";
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    const std::string children = "pgrep -c -P " + std::to_string(parent) + " || true";
    bool ready = false;
    for (int i = 0; i < 1200 && !ready; ++i) {
        ready = server_.read_file("mmd.log").find("freeze at ") != std::string::npos &&
                testproc::command_line(children) == "2";
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ready) {
        kill(parent, SIGKILL);
        waitpid(parent, nullptr, 0);
        server_.thaw();
        FAIL() << server_.read_file("mmd.log") << testutil::read_file(dir_ + "/term.out");
    }
    ASSERT_EQ(kill(parent, SIGTERM), 0);
    int status = -1;
    const auto signalled = std::chrono::steady_clock::now();
    pid_t reaped = 0;
    // Far above the deadlines (30 s calls, the children's 10 s grace).
    while ((reaped = waitpid(parent, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - signalled < std::chrono::seconds(120))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (reaped == 0) {
        kill(parent, SIGKILL);
        waitpid(parent, &status, 0);
        ADD_FAILURE() << "the parent did not end after SIGTERM";
    }
    const std::string out = testutil::read_file(dir_ + "/term.out");
    ASSERT_TRUE(WIFEXITED(status)) << status << out;
    EXPECT_EQ(WEXITSTATUS(status), 36) << out;
    EXPECT_NE(out.find("The process " + std::to_string(parent) + " was terminated (15)."),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Recover Complete"), std::string::npos) << out;
    EXPECT_EQ(testproc::command_line("pgrep -f -c 'krixnotesrestor[e] .*" + Destination +
                                     "' || true"),
              "0");
    EXPECT_EQ(testproc::command_line("ipcs -m | awk 'NR > 3 && $5 == 66580' | wc -l"), "0")
        << testproc::command_line("ipcs -m");
    if (server_.pid() > 0)
        server_.thaw();
}

// Several objects of one save set read back in one recover stream through
// the agent, which rehydrates each from its hashes: byte for byte, with the
// database's change information; the stream type comes from the media
// database's record.
TEST_F(BatchRoadDedup, DISABLED_ObjectsOfADedupSaveSetComeBackThroughTheAgent)
{
    const std::string big = noise(3 * 32768 + 11, 61);
    put("dd.nsf", big, 0640);
    std::ofstream(dir_ + "/db/dd.nsf") << "changeinfo 3000\n";
    put("one.txt", noise(50000, 62), 0604);
    put("two.id", noise(777, 63), 0400);
    save({{"dd.nsf", BML_KIND_DATABASE}, {"one.txt", BML_KIND_FILE}, {"two.id", BML_KIND_FILE}});
    ASSERT_FALSE(HasFatalFailure()) << testutil::read_file(dir_ + "/save.messages").substr(0, 6000);
    EXPECT_NE(testutil::read_file(agent_logs_ + "/dvagent.log").find("stored "), std::string::npos);
    find({"dd.nsf", "one.txt", "two.id"});
    ASSERT_EQ(countRecovItems(chain_), 3);
    // The backup status left the save set's record marked as the agent's.
    RecovItemList list(logger_, ctx_);
    EXPECT_EQ(list.retrieveRecovStreamType(chain_), RECOV_STREAM_DEDUP);
    // Not the agent's in the media database: a plain stream.
    mark_dedup(chain_->obj.record.sr_savetime, false);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(list.retrieveRecovStreamType(chain_), RECOV_STREAM_PLAIN);
    mark_dedup(chain_->obj.record.sr_savetime);
    ASSERT_FALSE(HasFatalFailure());
    for (recov_item *i = chain_; i; i = i->next)
        i->recovStreamType = list.retrieveRecovStreamType(i);
    EXPECT_EQ(chain_->recovStreamType, RECOV_STREAM_DEDUP);
    ASSERT_EQ(restoreRecovItems(ctx_, chain_), nullptr) << testutil::read_file(dir_ + "/log");
    EXPECT_EQ(countRestoredItems(chain_), 3);
    for (const char *name : {"dd.nsf", "one.txt", "two.id"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(same(dir_ + "/data/" + name, restored(name)));
        EXPECT_EQ(mode_of(restored(name)), mode_of(dir_ + "/data/" + name));
    }
    EXPECT_TRUE(testutil::read_file(dir_ + "/applied") == change_info(3000));
    EXPECT_NE(testutil::read_file(agent_logs_ + "/dvagent.log").find("recover "),
              std::string::npos);
}

TEST(BatchRoadPrivate, Objects)
{
    qvrsimd_test::expect_private_run_passes("BatchRoad.DISABLED_*:BatchRoadDedup.DISABLED_*");
}

TEST(BatchRoadEdgePrivate, Objects)
{
    qvrsimd_test::expect_private_run_passes("BatchRoadEdge.DISABLED_*");
}

}  // namespace
