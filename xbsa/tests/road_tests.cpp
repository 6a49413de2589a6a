// A whole DB2 backup and restore against the stand-in server on loopback:
// saved with and without the stream wrappers, the stand-in restarted, the
// object found by a query and read back; sha256sum judges the bytes, grep
// the store, and a flipped stored byte must fail the read. Runs inside a
// private network namespace, where the stand-in owns the port mapper.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "module/app/krix_appid.h"
#include "qvr/lib/client/passphrase.h"
#include "qvr/lib/savestream/aes_wrap.h"
#include "qvr/lib/savestream/asdf_save.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/transports/ddup_session.h"
#include "qvr/lib/transports/ddup_start.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/pmap_clnt.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/ssn/ssn_registry.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testbed/qvrsimd/mmd.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/jobd.h"
#include "testbed/qvrsimd/masterd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/installed.h"
#include "testutil/private_run.h"
#include "testutil/ddup_node.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"
#include "xbsa/qxbsa_auth.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_credentials.h"
#include "xbsa/qxbsa_dedup.h"
#include "xbsa/qxbsa_index.h"
#include "xbsa/qxbsa_informix.h"
#include "xbsa/qxbsa_multi.h"
#include "xbsa/qxbsa_query.h"
#include "xbsa/qxbsa_save.h"
#include "xbsa/qxbsa_restore.h"
#include "xbsa/tests/xbsa_road.h"
#include "testutil/test_clock.h"

namespace {

// The shared object the caller roads load: the build's, or the installed one.
const std::string Xbsa_so = testutil::deliverable(KRIXIFXBSA_SO);

// Incompressible bytes with the marker every 64 KiB.
std::string road_data(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (char &c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    for (size_t at = 1000; at + 64 < n; at += 65536)
        s.replace(at, strlen(kMarker), kMarker);
    return s;
}

std::string sha256_of(const std::string &path)
{
    std::string out = testproc::command_line("sha256sum '" + path + "'");
    return out.substr(0, out.find(' '));
}

TEST_F(XbsaRoad, DISABLED_BackupAndRestoreAreByteForByte)
{
    const std::string data = road_data(12 * 1024 * 1024 + 12345);
    const std::vector<size_t> sizes = {1, 100, 4096, 65535, 1 << 20, 4 << 20, 3};
    struct Row {
        bool wrappers;
        bool plaintext_stored;
        const char *workers;  // threads the sections are wrapped on; absent: the default
    } rows[] = {{true, false, nullptr},
                {false, true, nullptr},
                {true, false, "1"},
                {true, false, "4"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(
            std::string(row.wrappers ? "compressed, encrypted, checksummed" : "no wrappers") +
            ", workers " + (row.workers ? row.workers : "default"));
        if (row.workers)
            setenv(QVR_SECTION_WORKERS_ENV, row.workers, 1);
        else
            unsetenv(QVR_SECTION_WORKERS_ENV);
        ASSERT_EQ(open(row.wrappers), 0) << last_error() << "\n" << messages();
        save(data, sizes);
        if (HasFatalFailure())
            return;
        std::string stream = stored_stream();
        ASSERT_FALSE(stream.empty());
        EXPECT_EQ(marker_lines(stream) > 0, row.plaintext_stored);
        restart();
        if (HasFatalFailure())
            return;
        std::string got;
        ASSERT_EQ(restore(row.wrappers, &got), BSA_RC_NO_MORE_DATA) << last_error() << "\n"
                                                                    << messages();
        EXPECT_EQ(got.size(), data.size());
        EXPECT_EQ(sha256_of(write_temp("in", data)), sha256_of(write_temp("out", got)));
        unsetenv(QVR_SECTION_WORKERS_ENV);
        // The next save set starts from an empty store.
        ASSERT_TRUE(restart_empty()) << server_.error();
    }
}

// Words in lines, drawn from a small vocabulary: text any codec shrinks,
// the better codecs more.
std::string word_text(size_t n)
{
    static const char *const words[] = {"backup",  "restore",  "the", "server", "stream", "of",
                                        "section", "database", "log", "index",  "page",   "table",
                                        "wrote",   "read",     "and", "job"};
    std::string s;
    uint32_t x = 88172645u;
    while (s.size() < n) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        s += words[x % 16];
        s += x % 11 ? " " : ".\n";
        if (x % 7 == 0)
            s += std::to_string(x % 10000) + " ";
    }
    s.resize(n);
    return s;
}

// The compression setting picks the codec and level of the compressed
// road; every restore reads whichever was written.
TEST_F(XbsaRoad, DISABLED_TheCompressionModeChoosesTheCodecAndEveryModeRestores)
{
    const std::string data = word_text(3 * 1024 * 1024 + 777);
    const std::string in = write_temp("words", data);
    const struct {
        const char *mode;  // QVR_COMPRESSION_MODE, or none
        bool from_fd;      // saved from a descriptor, not from blocks
    } rows[] = {{nullptr, false}, {"-default", false}, {"-gzip -1", false},
                {"-gzip", false}, {"-bzip2", false},   {"-gzip -1", true}};
    std::map<std::string, off_t> stored;
    for (const auto &row : rows) {
        const std::string name = std::string(row.mode ? row.mode : "(none)") +
                                 (row.from_fd ? " fd" : "");
        SCOPED_TRACE(name);
        std::vector<std::string> extra = {"QVR_COMPRESSION=TRUE"};
        if (row.mode)
            extra.push_back(std::string("QVR_COMPRESSION_MODE=") + row.mode);
        ASSERT_EQ(open(false, extra), 0) << last_error() << "\n" << messages();
        if (row.from_fd) {
            ASSERT_EQ(BSABeginTxn(handle_), 0) << last_error();
            ObjectDescriptor d = road_descriptor();
            ASSERT_EQ(BSACreateObject(handle_, &d, nullptr), 0) << last_error();
            const int fd = ::open(in.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(_qxbsa_save_bsa_data(session(), fd), 0) << last_error();
            close(fd);
            ASSERT_EQ(BSAEndData(handle_), 0) << last_error();
            ASSERT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0) << last_error();
            ASSERT_EQ(BSATerminate(handle_), 0);
            handle_ = 0;
        } else {
            save(data, {65536, 1 << 20});
        }
        if (HasFatalFailure())
            return;
        struct stat st {};
        ASSERT_EQ(stat(server_.path(stored_stream()).c_str(), &st), 0);
        stored[name] = st.st_size;
        restart();
        if (HasFatalFailure())
            return;
        std::string got;
        ASSERT_EQ(restore(false, &got), BSA_RC_NO_MORE_DATA) << last_error() << "\n" << messages();
        EXPECT_TRUE(got == data) << got.size() << " bytes of " << data.size();
        ASSERT_TRUE(restart_empty()) << server_.error();
    }
    // Absent and "-default" are the same codec; each named one stores
    // little more than its tool at the same level on the whole object (each
    // section is coded on its own: bzip2's blocks lose most), the LZ codec
    // more than gzip -1 does.
    auto tool = [&](const char *cmd) {
        return std::stol(testproc::command_line(std::string(cmd) + " <'" + in + "' | wc -c"));
    };
    const long gzip1 = tool("gzip -1 -c"), gzip6 = tool("gzip -6 -c"), bzip2 = tool("bzip2 -9 -c");
    auto near = [](off_t ours, long theirs, long percent) {
        return ours >= theirs && ours < theirs * (100 + percent) / 100;
    };
    EXPECT_EQ(stored["(none)"], stored["-default"]);
    EXPECT_TRUE(near(stored["-gzip -1"], gzip1, 6)) << stored["-gzip -1"] << " against " << gzip1;
    EXPECT_TRUE(near(stored["-gzip -1 fd"], gzip1, 6))
        << stored["-gzip -1 fd"] << " against " << gzip1;
    EXPECT_TRUE(near(stored["-gzip"], gzip6, 6)) << stored["-gzip"] << " against " << gzip6;
    EXPECT_TRUE(near(stored["-bzip2"], bzip2, 12)) << stored["-bzip2"] << " against " << bzip2;
    EXPECT_GT(stored["(none)"], gzip1 * 106 / 100);
    EXPECT_LT(stored["(none)"], static_cast<off_t>(data.size()));
}

// An object whose data come from an open descriptor, zero runs included,
// restores byte for byte through the reads a database makes; a descriptor
// that cannot be read fails the object.
TEST_F(XbsaRoad, DISABLED_AnObjectSavedFromADescriptorRestoresByteForByte)
{
    const std::string data = road_data(3 * 1024 * 1024 + 5) + std::string(1 << 20, '\0') +
                             road_data(70000);
    const std::string file = write_temp("from_fd.in", data);
    for (bool wrappers : {true, false}) {
        SCOPED_TRACE(wrappers ? "compressed, encrypted, checksummed" : "no wrappers");
        ASSERT_EQ(open(wrappers), 0) << last_error() << "\n" << messages();
        ASSERT_EQ(BSABeginTxn(handle_), 0) << last_error();
        ObjectDescriptor d = road_descriptor();
        ASSERT_EQ(BSACreateObject(handle_, &d, nullptr), 0) << last_error();
        const int fd = ::open(file.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(_qxbsa_save_bsa_data(session(), fd), 0) << last_error() << "\n" << messages();
        EXPECT_EQ(session()->saveset->current->data_size, data.size());
        // The descriptor stays the caller's.
        EXPECT_EQ(fcntl(fd, F_GETFD), 0);
        close(fd);
        ASSERT_EQ(BSAEndData(handle_), 0) << last_error();
        ASSERT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0) << last_error() << "\n" << messages();
        ASSERT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
        restart();
        if (HasFatalFailure())
            return;
        std::string got;
        ASSERT_EQ(restore(wrappers, &got), BSA_RC_NO_MORE_DATA) << last_error() << "\n"
                                                                << messages();
        EXPECT_EQ(got.size(), data.size());
        EXPECT_EQ(sha256_of(file), sha256_of(write_temp("from_fd.out", got)));
        ASSERT_TRUE(restart_empty()) << server_.error();
    }
    ASSERT_EQ(open(false), 0) << last_error();
    ASSERT_EQ(BSABeginTxn(handle_), 0) << last_error();
    ObjectDescriptor d = road_descriptor();
    ASSERT_EQ(BSACreateObject(handle_, &d, nullptr), 0) << last_error();
    EXPECT_EQ(_qxbsa_save_bsa_data(session(), -1), BSA_RC_ABORT_SYSTEM_ERROR);
    EXPECT_NE(messages().find("saving the data of a file descriptor"), std::string::npos)
        << messages();
    EXPECT_EQ(BSAEndTxn(handle_, BSAVote_ABORT), 0) << last_error();
    EXPECT_EQ(BSATerminate(handle_), 0);
    // The file writer keeps no offset map: a session mapping its objects
    // stops mapping, one whose mapping is paused stays as it is.
    for (bool paused : {false, true}) {
        ASSERT_EQ(open(false), 0) << last_error();
        ASSERT_EQ(BSABeginTxn(handle_), 0) << last_error();
        ObjectDescriptor g = road_descriptor();
        ASSERT_EQ(BSACreateObject(handle_, &g, nullptr), 0) << last_error();
        session()->options.glr = 1;
        session()->options.glr_processing = paused ? 0 : 1;
        const int fd = ::open(file.c_str(), O_RDONLY);
        EXPECT_EQ(_qxbsa_save_bsa_data(session(), fd), 0) << last_error();
        close(fd);
        EXPECT_EQ(session()->options.glr, paused ? 1u : 0u);
        EXPECT_EQ(session()->options.glr_processing, 0u);
        EXPECT_EQ(BSAEndTxn(handle_, BSAVote_ABORT), 0) << last_error();
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
        unlink(messages_path().c_str());
    }
}

// Also among zlib sections read on and decoded on workers, where the CRC or
// zlib itself finds the damage.
TEST_F(XbsaRoad, DISABLED_AFlippedStoredByteFailsTheRead)
{
    setenv(QVR_SECTION_WORKERS_ENV, "4", 1);
    const struct {
        const char *what;
        bool wrappers;
        std::vector<std::string> extra;
        bool text;
    } rows[] = {
        {"CRC(AES(cv))", true, {}, false},
        {"CRC(AES(gzip -1))", true, {"QVR_COMPRESSION_MODE=-gzip -1"}, true},
        {"gzip -6 alone", false, {"QVR_COMPRESSION=TRUE", "QVR_COMPRESSION_MODE=-gzip -6"}, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string data = row.text ? word_text(6 * 1024 * 1024) : road_data(3 * 1024 * 1024);
        ASSERT_EQ(open(row.wrappers, row.extra), 0) << last_error();
        save(data, {65535, 1 << 20});
        if (HasFatalFailure())
            return;
        std::string stream = stored_stream();
        std::string stored = server_.read_file(stream);
        ASSERT_GT(stored.size(), 1u << 20);
        stored[stored.size() / 2] ^= 0x20;
        ASSERT_TRUE(server_.write_file(stream, stored));
        restart();
        if (HasFatalFailure())
            return;
        std::string got;
        EXPECT_EQ(restore(row.wrappers, &got, row.extra), BSA_RC_ABORT_SYSTEM_ERROR) << messages();
        // Nothing of the damaged section reaches the caller.
        EXPECT_LT(got.size(), data.size()) << messages();
        EXPECT_GT(got.size(), data.size() / 4);
        EXPECT_TRUE(data.compare(0, got.size(), got) == 0);
        ASSERT_TRUE(restart_empty()) << server_.error();
    }
    unsetenv(QVR_SECTION_WORKERS_ENV);
}

// The checksum is written unless the option turns it off. Left at its
// default, a flipped stored byte fails the read; a stream saved without
// CRC sections still restores in a session left at its defaults.
TEST_F(XbsaRoad, DISABLED_TheChecksumIsWrittenByDefault)
{
    checksum_default_ = true;
    const std::string data = road_data(2 * 1024 * 1024 + 99);
    const std::string crc_section("\0\0\x17\x01", 4);
    struct Row {
        const char *what;
        std::vector<std::string> save_env;
        bool crc, flip;
        int result;
    } rows[] = {
        {"default, a byte flipped", {}, true, true, BSA_RC_ABORT_SYSTEM_ERROR},
        {"turned off at the save", {"QVR_CHECKSUM=FALSE"}, false, false, BSA_RC_NO_MORE_DATA},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(open(false, row.save_env), 0) << last_error();
        save(data, {65535});
        if (HasFatalFailure())
            return;
        const std::string stream = stored_stream();
        std::string stored = server_.read_file(stream);
        EXPECT_EQ(stored.find(crc_section) != std::string::npos, row.crc);
        if (row.flip) {
            stored[stored.size() / 2] ^= 0x01;
            ASSERT_TRUE(server_.write_file(stream, stored));
        }
        serve(stream);
        if (HasFatalFailure())
            return;
        std::string got;
        EXPECT_EQ(restore(false, &got), row.result) << messages();
        if (row.result == BSA_RC_NO_MORE_DATA) {
            EXPECT_EQ(got, data);
        } else {
            // Nothing of the damaged section reaches the caller.
            EXPECT_LT(got.size(), data.size());
            EXPECT_TRUE(data.compare(0, got.size(), got) == 0);
        }
        ASSERT_TRUE(restart_empty()) << server_.error();
    }
}

// Three objects saved in one transaction, each restored alone by the
// descriptor a query gave for it, while the stand-in serves the save set
// from its start: the objects before it are skipped, its own header and
// bytes come back. Each recover start names the object's own part.
TEST_F(XbsaRoad, DISABLED_EachObjectOfASaveSetRestoresAlone)
{
    const std::vector<std::pair<std::string, std::string>> objects = {
        {"/NODE0000", road_data(300000)},
        {"/NODE0001", road_data(200001).substr(7)},
        {"/NODE0002", road_data(100003).substr(3)}};
    ASSERT_EQ(open(true), 0) << last_error();
    save_all(objects);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
    const std::vector<std::string> streams = stored_streams();
    ASSERT_EQ(streams.size(), 1u);
    ASSERT_EQ(open(true), 0) << last_error();
    std::vector<ObjectDescriptor> found = query_all("");
    ASSERT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
    ASSERT_EQ(found.size(), 3u);
    std::map<uint64_t, uint64_t> asked;  // offset: length
    for (size_t i : {1, 2, 0}) {
        SCOPED_TRACE(found[i].objectName.pathName);
        serve(streams[0]);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(open(true), 0) << last_error();
        // The descriptor the query gave: the index is asked by its copy id.
        ObjectDescriptor want = found[i];
        ObjectDescriptor got{};
        std::string bytes;
        EXPECT_EQ(get_object(want, &got, &bytes), BSA_RC_NO_MORE_DATA) << last_error() << "\n"
                                                                       << messages();
        EXPECT_EQ(got.copyId.left, want.copyId.left);
        EXPECT_EQ(got.copyId.right, want.copyId.right);
        EXPECT_STREQ(got.objectName.pathName, want.objectName.pathName);
        auto it = std::find_if(objects.begin(), objects.end(),
                               [&](const auto &o) { return o.first == want.objectName.pathName; });
        ASSERT_NE(it, objects.end());
        EXPECT_EQ(sha256_of(write_temp("in", it->second)), sha256_of(write_temp("out", bytes)));
        // The recover start asks for this object's part of the save set alone.
        const std::string master = server_.read_file(QVRSIMD_MASTERD_LOG);
        const size_t at = master.rfind(" ranges=");
        ASSERT_NE(at, std::string::npos) << master;
        uint64_t offset = 0, length = 0;
        char dash = 0;
        std::istringstream(master.substr(at + 8)) >> offset >> dash >> length;
        EXPECT_EQ(master.find_first_of(",\n", at), master.size() - 1) << "one range: " << master;
        EXPECT_GT(length, it->second.size());
        asked[offset] = length;
        ASSERT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
    // The three parts follow one another from the start of the save set.
    uint64_t next = 0;
    for (const auto &[offset, length] : asked) {
        EXPECT_EQ(offset, next);
        next = offset + length;
    }
    EXPECT_EQ(asked.size(), 3u);
}

// Three saves of one name told apart by their object information, which
// the index lookup does not narrow by: a restore asking for one finds it
// whichever place it has among the lookup's answers, with more of them
// after it or none, and restores its own bytes; information none has is no
// match.
TEST_F(XbsaRoad, DISABLED_TheObjectAskedForIsFoundAmongSeveralOfItsName)
{
    const std::vector<std::pair<std::string, std::string>> objects = {
        {"/NODE0000", road_data(70001)},
        {"/NODE0000", road_data(50003).substr(5)},
        {"/NODE0000", road_data(30007).substr(9)}};
    const std::vector<std::string> infos = {"one", "two", "three"};
    ASSERT_EQ(open(false), 0) << last_error();
    save_all(objects, infos);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
    const std::vector<std::string> streams = stored_streams();
    ASSERT_EQ(streams.size(), 1u);
    for (size_t i = 0; i <= objects.size(); ++i) {
        const std::string info = i < objects.size() ? infos[i] : "four";
        SCOPED_TRACE(info);
        serve(streams[0]);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(open(false), 0) << last_error();
        ObjectDescriptor want = road_descriptor();
        snprintf(want.objectInfo, sizeof want.objectInfo, "%s", info.c_str());
        ObjectDescriptor got{};
        std::string bytes;
        const int r = get_object(want, &got, &bytes);
        if (i < objects.size()) {
            EXPECT_EQ(r, BSA_RC_NO_MORE_DATA) << last_error() << "\n" << messages();
            EXPECT_STREQ(got.objectInfo, info.c_str());
            EXPECT_TRUE(bytes == objects[i].second) << bytes.size();
        } else {
            EXPECT_EQ(r, BSA_RC_NO_MATCH) << last_error();
            EXPECT_EQ(bytes.size(), 0u);
        }
        ASSERT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
}

// A positive save-time hint is the save set's save time, and the stored
// description says whether the server kept it (":TEQ") or gave a later
// one (":TNE", the time already taken); without a hint it stays as given
// (empty here). The object's header in the save stream, which a restore
// reads, carries the same description as the index.
TEST_F(XbsaRoad, DISABLED_TheSaveTimeHintMarksTheStoredDescription)
{
    const int64_t hint = 1700000000;
    const struct {
        const char *path;
        int64_t hint;
        const char *description;
    } rows[] = {
        {"/plain", 0, ""},
        {"/asked", hint, ":TEQ"},
        {"/taken", hint, ":TNE"},
    };
    std::vector<ObjectDescriptor> listed;  // each object as the index lists it
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        ASSERT_EQ(open(false), 0) << last_error();
        session()->options.save_time_hint = row.hint;
        save_all({{row.path, road_data(1000)}});
        if (HasFatalFailure())
            return;
        ASSERT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
        ASSERT_EQ(open(false), 0) << last_error();
        const std::vector<ObjectDescriptor> found = query_all(row.path);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_STREQ(found[0].description, row.description);
        ObjectDescriptor created = found[0];
        created.createTime.tm_isdst = -1;
        if (row.hint) {
            EXPECT_EQ(mktime(&created.createTime) == hint,
                      strstr(row.description, "TEQ") != nullptr);
        }
        listed.push_back(found[0]);
        ASSERT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
    const std::vector<std::string> streams = stored_streams();
    ASSERT_EQ(streams.size(), std::size(rows));
    for (size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(rows[i].path);
        serve(streams[i]);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(open(false), 0) << last_error();
        ObjectDescriptor got{};
        std::string bytes;
        EXPECT_EQ(get_object(listed[i], &got, &bytes), BSA_RC_NO_MORE_DATA) << messages();
        EXPECT_STREQ(got.description, rows[i].description);
        EXPECT_TRUE(bytes == road_data(1000)) << bytes.size();
        ASSERT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
}

// An object without a path is refused at its creation with or without a
// save-time hint; the transaction goes on and saves the next object, and
// the index holds that one alone.
TEST_F(XbsaRoad, DISABLED_AnObjectWithoutAPathIsRefusedWithOrWithoutAHint)
{
    for (const int64_t hint : {int64_t{0}, int64_t{1700000000}}) {
        SCOPED_TRACE(hint);
        ASSERT_EQ(open(false), 0) << last_error();
        session()->options.save_time_hint = hint;
        ASSERT_EQ(BSABeginTxn(handle_), 0);
        ObjectDescriptor nameless = road_descriptor();
        nameless.objectName.pathName[0] = '\0';
        EXPECT_EQ(BSACreateObject(handle_, &nameless, nullptr), BSA_RC_NULL_OBJECTNAME);
        ObjectDescriptor named = road_descriptor();
        ASSERT_EQ(BSACreateObject(handle_, &named, nullptr), 0) << last_error();
        ASSERT_EQ(BSAEndData(handle_), 0) << last_error();
        ASSERT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0) << last_error();
        ASSERT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
    ASSERT_EQ(open(false), 0) << last_error();
    const std::vector<ObjectDescriptor> found = query_all("");
    ASSERT_EQ(found.size(), 2u);
    for (const ObjectDescriptor &d : found)
        EXPECT_STREQ(d.objectName.pathName, "/NODE0000");
}

// A recover stream that does not hold the object asked for, another
// object's or an older save of the same name, fails the restore with "there
// is no copy of the requested object" and hands out no byte.
// The most recent object of a name: found, none of a name never saved, and
// a failing index a network error, never "no match"; the index's own "no
// entries" class is no match.
TEST_F(XbsaRoad, DISABLED_TheMostRecentObjectTellsAFailingIndexFromNoMatch)
{
    ASSERT_EQ(open(false), 0) << last_error();
    save_all({{"/ok", road_data(1000)}});
    if (HasFatalFailure())
        return;
    ASSERT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
    ASSERT_EQ(open(false), 0) << last_error();
    const struct {
        const char *what, *path, *indexd;
        int result;
    } rows[] = {
        {"saved", "/ok", "", 0},
        {"never saved", "/never", "", BSA_RC_NO_MATCH},
        {"index failing", "/ok", "error 5 50001 1\n", QXBSA_RC_NETWORK_ERROR},
        {"index without entries", "/ok", "error 5 40002 1\n", BSA_RC_NO_MATCH},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(server_.write_file(QVRSIMD_INDEXD_CONF, row.indexd));
        QueryDescriptor q;
        _qxbsa_init_querydescriptor(&q);
        const ObjectDescriptor want = road_descriptor();
        q.objectOwner = want.objectOwner;
        q.objectName = want.objectName;
        snprintf(q.objectName.pathName, sizeof q.objectName.pathName, "%s", row.path);
        qxbsa_object_t *found = nullptr;
        EXPECT_EQ(_qxbsa_query_most_recent_object(session(), &q, &found), row.result)
            << last_error();
        EXPECT_EQ(found != nullptr, row.result == 0);
        if (found)
            _qxbsa_delete_qxbsa_object_t(session(), found);
    }
    ASSERT_TRUE(server_.write_file(QVRSIMD_INDEXD_CONF, ""));
    ASSERT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
}

TEST_F(XbsaRoad, DISABLED_AStreamWithoutTheAskedObjectFails)
{
    const std::string ok = road_data(150000), twice_old = road_data(90000).substr(1),
                      twice_new = road_data(80000);
    for (const auto &[path, data] :
         {std::pair{"/ok", ok}, {"/twice", twice_old}, {"/twice", twice_new}}) {
        // The second save of a name in the same second is given the next
        // one by the media daemon: its save time and copy id differ.
        ASSERT_EQ(open(false), 0) << last_error();
        save_all({{path, data}});
        if (HasFatalFailure())
            return;
        ASSERT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
    const std::vector<std::string> streams = stored_streams();
    ASSERT_EQ(streams.size(), 3u);
    ASSERT_EQ(open(false), 0) << last_error();
    std::vector<ObjectDescriptor> oks = query_all("/ok"), twices = query_all("/twice");
    ASSERT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
    ASSERT_EQ(oks.size(), 1u);
    ASSERT_EQ(twices.size(), 2u);
    const ObjectDescriptor newest = twices[0].copyId.left > twices[1].copyId.left ? twices[0]
                                                                                  : twices[1];
    struct Row {
        const char *what;
        ObjectDescriptor want;
        std::string stream;
    } rows[] = {
        {"another object's stream", oks[0], streams[1]},
        {"the older save's stream", newest, streams[1]},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        serve(row.stream);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(open(false), 0) << last_error();
        ObjectDescriptor got{};
        std::string bytes;
        EXPECT_EQ(get_object(row.want, &got, &bytes), BSA_RC_OBJECT_NOT_FOUND) << messages();
        EXPECT_EQ(bytes.size(), 0u);
        EXPECT_NE(get_object_error_.find("there is no copy of the requested object"),
                  std::string::npos)
            << get_object_error_;
        ASSERT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
    // The stream of the newest save does restore it.
    serve(streams[2]);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(open(false), 0) << last_error();
    ObjectDescriptor got{};
    std::string bytes;
    EXPECT_EQ(get_object(newest, &got, &bytes), BSA_RC_NO_MORE_DATA) << messages();
    EXPECT_TRUE(bytes == twice_new) << bytes.size();
}

// An empty name is refused before any server call: a query that names
// nothing, a restore whose space or path is empty.
TEST_F(XbsaRoad, DISABLED_AnEmptyNameIsRefusedBeforeAnyServerCall)
{
    ASSERT_EQ(open(false), 0) << last_error();
    save_all({{"/NODE0000", road_data(1000)}});
    if (HasFatalFailure())
        return;
    ASSERT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
    ASSERT_EQ(open(false), 0) << last_error();
    const size_t index_log = server_.read_file(QVRSIMD_INDEXD_LOG).size();
    const size_t master_log = server_.read_file(QVRSIMD_MASTERD_LOG).size();
    QueryDescriptor q;
    _qxbsa_init_querydescriptor(&q);
    snprintf(q.objectOwner.bsaObjectOwner, sizeof q.objectOwner.bsaObjectOwner, "DB2");
    ObjectDescriptor d{};
    EXPECT_EQ(BSAQueryObject(handle_, &q, &d), BSA_RC_NULL_OBJECTNAME);
    EXPECT_NE(last_error().find("an object name is required"), std::string::npos) << last_error();
    EXPECT_STREQ(d.objectName.pathName, "");
    ObjectDescriptor no_path = road_descriptor(), no_space = road_descriptor();
    no_path.objectName.pathName[0] = '\0';
    no_space.objectName.objectSpaceName[0] = '\0';
    // Only an Informix session is looked up by a copy id alone.
    ObjectDescriptor copy_id_only = no_path;
    copy_id_only.copyId = {1, 2};
    for (const ObjectDescriptor &want : {no_path, no_space, copy_id_only}) {
        ObjectDescriptor got{};
        std::string bytes;
        EXPECT_EQ(get_object(want, &got, &bytes), BSA_RC_NULL_OBJECTNAME);
        EXPECT_NE(get_object_error_.find("an object name is required"), std::string::npos)
            << get_object_error_;
    }
    EXPECT_EQ(server_.read_file(QVRSIMD_INDEXD_LOG).substr(index_log), "");
    EXPECT_EQ(server_.read_file(QVRSIMD_MASTERD_LOG).substr(master_log), "");
}

// A stored header whose client attribute type nobody knows is no match for
// BSAGetObject; a descriptor with an unterminated name is refused before
// anything reaches the media daemon.
TEST_F(XbsaRoad, DISABLED_AnUnknownAttributeTypeIsNoMatchAndAnOverlongNameSendsNothing)
{
    ASSERT_EQ(open(false), 0) << last_error();
    ASSERT_EQ(BSABeginTxn(handle_), 0);
    ObjectDescriptor bad = road_descriptor();
    memset(bad.objectName.pathName, 'p', sizeof bad.objectName.pathName);
    EXPECT_EQ(BSACreateObject(handle_, &bad, nullptr), BSA_RC_PATHNAME_TOO_LONG);
    EXPECT_EQ(BSAEndTxn(handle_, BSAVote_ABORT), 0) << last_error();
    EXPECT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
    EXPECT_EQ(stored_stream(), "") << server_.read_file("mmd.log");

    ASSERT_EQ(open(false), 0) << last_error();
    save(road_data(10000), {4096});
    if (HasFatalFailure())
        return;
    std::string stream = stored_stream();
    std::string stored = server_.read_file(stream);
    const std::string xbsa_type("\x08\x06\x19\x66", 4);
    size_t at = stored.find(xbsa_type);
    ASSERT_NE(at, std::string::npos);
    stored[at + 3] = 0x67;
    ASSERT_TRUE(server_.write_file(stream, stored));
    restart();
    if (HasFatalFailure())
        return;
    std::string got;
    EXPECT_EQ(restore(false, &got), 4000 + BSA_RC_NO_MATCH) << messages();
    EXPECT_EQ(got, "");
}

std::vector<int> Pauses;

// A recover start that grants nothing yet is asked again 30 seconds later,
// up to QVR_MAX_START_RETRIES more times; a busy refusal is retried by the
// same limit.
TEST_F(XbsaRoad, DISABLED_RecoverStartsAreRetriedUpToTheLimit)
{
    const std::string data = road_data(100000);
    ASSERT_EQ(open(false), 0) << last_error();
    save(data, {65535});
    if (HasFatalFailure())
        return;
    const std::string stream = stored_stream();
    ASSERT_FALSE(stream.empty());
    testutil::set_sleep([](int ms) { Pauses.push_back(ms); });
    struct Row {
        const char *what, *rule;
        int limit;
        int result;
        size_t requests, pauses;
        const char *message;
        const char *posted = nullptr;  // on standard error, when set
    } rows[] = {
        {"nothing granted twice", "grantafter 2\n", 4, BSA_RC_NO_MORE_DATA, 3, 2, nullptr},
        {"nothing granted past the limit", "grantafter 9\n", 2, 4000 + BSA_RC_ABORT_SYSTEM_ERROR, 3,
         2, "Failed to establish restore session. Exiting"},
        {"no retries", "grantafter 9\n", 0, 4000 + BSA_RC_ABORT_SYSTEM_ERROR, 1, 0,
         "Failed to establish restore session. Exiting"},
        {"busy twice", "status1x 65 2 20005 The server is busy.\n", 4, BSA_RC_NO_MORE_DATA, 3, 2,
         nullptr},
        {"refused", "failx 65 9 systemerr\n", 0, 4000 + BSA_RC_ABORT_SYSTEM_ERROR, 1, 0,
         "The remote restore session could not start: ", "153928:"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        server_.stop();
        ASSERT_TRUE(
            server_.write_file(QVRSIMD_MASTERD_CONF, std::string("mmd localhost\n") + row.rule));
        ASSERT_TRUE(server_.write_file(QVRSIMD_MASTERD_LOG, ""));
        ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\nrecover 1 " + stream + "\n"));
        ASSERT_TRUE(start_server()) << server_.error();
        Pauses.clear();
        remove(messages_path().c_str());
        std::string got;
        int r = -1;
        const std::string posted = testutil::capture_stderr(dir_ + "/err", [&] {
            r = restore(false, &got,
                        {"QVR_MAX_START_RETRIES=" + std::to_string(row.limit),
                         "QVR_DEBUG_LEVEL=9"});
        });
        EXPECT_EQ(r, row.result) << messages();
        if (row.posted) {
            EXPECT_NE(posted.find(row.posted), std::string::npos) << posted;
        } else {
            EXPECT_EQ(posted.find("153928:"), std::string::npos) << posted;
        }
        auto count = [](const std::string &text, const char *word) {
            size_t n = 0;
            for (size_t at = 0; (at = text.find(word, at)) != std::string::npos; ++at)
                ++n;
            return n;
        };
        const std::string log = server_.read_file(QVRSIMD_MASTERD_LOG);
        EXPECT_EQ(count(log, "rstart ") + count(log, "failed 65 "), row.requests) << log;
        // Each request is announced in the session's messages.
        const std::string said = messages();
        EXPECT_EQ(count(said, "Calling qvr_rstart()"), row.requests) << said;
        EXPECT_EQ(Pauses.size(), row.pauses);
        for (int ms : Pauses) {
            EXPECT_GE(ms, 30000);
            EXPECT_LT(ms, 32000);
        }
        if (row.message) {
            EXPECT_NE(messages().find(row.message), std::string::npos);
        }
        if (r == BSA_RC_NO_MORE_DATA) {
            EXPECT_EQ(got, data);
        }
        if (handle_) {
            BSATerminate(handle_);
            handle_ = 0;
        }
    }
    testutil::set_sleep(nullptr);
}

// A recover start that names part of the list as not granted fails the
// open with the server's reason, given as a text or as a structured
// message only: a restore is never read from what was granted alone. An
// error beside a whole grant stops nothing.
TEST_F(XbsaRoad, DISABLED_AListTheServerDidNotGrantFailsTheOpenWithItsReason)
{
    const std::string data = road_data(70000);
    ASSERT_EQ(open(false), 0) << last_error();
    save(data, {65535});
    if (HasFatalFailure())
        return;
    const std::string stream = stored_stream();
    ASSERT_FALSE(stream.empty());
    for (const char *form : {"text", "structured", "note"}) {
        SCOPED_TRACE(form);
        const bool granted = std::string(form) == "note";
        server_.stop();
        ASSERT_TRUE(server_.write_file(QVRSIMD_MASTERD_CONF,
                                       std::string("mmd localhost\nungranted ") + form + "\n"));
        ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\nrecover 1 " + stream + "\n"));
        ASSERT_TRUE(start_server()) << server_.error();
        remove(messages_path().c_str());
        std::string got;
        if (granted) {
            EXPECT_EQ(restore(false, &got), BSA_RC_NO_MORE_DATA) << messages();
            EXPECT_TRUE(got == data);
        } else {
            EXPECT_EQ(restore(false, &got), 4000 + BSA_RC_ABORT_SYSTEM_ERROR) << messages();
            EXPECT_NE(messages().find("The stand-in grants no part of the list."),
                      std::string::npos)
                << messages();
            EXPECT_TRUE(got.empty());
        }
        if (handle_) {
            BSATerminate(handle_);
            handle_ = 0;
        }
    }
}

// A recover pool that holds no copy of the save set is no failure: the
// lookup's error and the hand-over to the server are said, and the restore
// reads the save set wherever the server has it.
TEST_F(XbsaRoad, DISABLED_ARecoverPoolWithoutTheSaveSetLeavesTheChoiceToTheServer)
{
    const std::string data = road_data(70000);
    ASSERT_EQ(open(false), 0) << last_error();
    save(data, {65536});
    restart();
    if (HasFatalFailure())
        return;
    remove(messages_path().c_str());
    std::string got;
    EXPECT_EQ(restore(false, &got, {"QVR_RECOVER_POOL=Offsite", "QVR_DEBUG_LEVEL=9"}),
              BSA_RC_NO_MORE_DATA)
        << messages();
    EXPECT_TRUE(got == data) << got.size() << " bytes of " << data.size();
    const std::string said = messages();
    const size_t handed = said.find("The server will search for an appropriate recover pool.");
    ASSERT_NE(handed, std::string::npos) << said;
    // The line before it is the lookup's own error.
    const size_t line = said.rfind('\n', handed);
    ASSERT_NE(line, std::string::npos) << said;
    const size_t before = said.rfind('\n', line - 1);
    const std::string error = said.substr(before + 1, line - before - 1);
    EXPECT_NE(error.find("Query for volume IDs in pool Offsite failed."), std::string::npos)
        << said;
}

// With the checksum wrapper alone every data section is stored inside a
// CRC section: {0x1701, L + 12}, the CRC word, then the inner section of L
// bytes and its header. cksum over the inner header and body gives that word.
TEST_F(XbsaRoad, DISABLED_TheStoredCrcWordIsCksumOfWhatItCovers)
{
    const std::string data = road_data(5 * 4096 + 17);
    ASSERT_EQ(open(false, {"QVR_CHECKSUM=TRUE"}), 0) << last_error();
    save(data, {4096});
    if (HasFatalFailure())
        return;
    const std::string stored = server_.read_file(stored_stream());
    auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(stored[at])) << 24) | (uint32_t(uint8_t(stored[at + 1])) << 16) |
               (uint32_t(uint8_t(stored[at + 2])) << 8) | uint8_t(stored[at + 3]);
    };
    size_t at = stored.find(std::string("\0\0\x17\x01", 4));
    ASSERT_NE(at, std::string::npos);
    size_t sections = 0, covered = 0;
    while (at + 12 <= stored.size() && be32(at) == 0x1701) {
        uint32_t outer = be32(at + 4);
        uint32_t word = be32(at + 8);
        uint32_t inner = be32(at + 16);
        ASSERT_EQ(outer, inner + 12);
        ASSERT_LE(at + 12 + 8 + inner, stored.size());
        std::string sum = testproc::command_line(
            "cksum < '" + write_temp("covered", stored.substr(at + 12, inner + 8)) + "'");
        EXPECT_EQ(sum.substr(0, sum.find(' ')), std::to_string(word)) << "section " << sections;
        covered += inner;
        ++sections;
        at += 8 + ((outer + 3) & ~size_t{3});
    }
    EXPECT_GE(sections, 6u);
    EXPECT_GE(covered, data.size());
}

// In an Informix session each listed object's status says whether it is
// the most recent of its name.
TEST_F(XbsaRoad, DISABLED_InformixResultsCarryTheirStatus)
{
    for (int i = 0; i < 2; ++i) {
        save_byte("INFORMIX", 'i');
        if (HasFatalFailure())
            return;
        sleep(1);  // distinct save times
    }
    ASSERT_EQ(open(false, {}, "INFORMIX"), 0) << last_error();
    QueryDescriptor q;
    _qxbsa_init_querydescriptor(&q);
    ObjectDescriptor want = road_descriptor();
    snprintf(q.objectOwner.bsaObjectOwner, sizeof q.objectOwner.bsaObjectOwner, "INFORMIX");
    q.objectName = want.objectName;
    ObjectDescriptor first{}, second{};
    ASSERT_EQ(BSAQueryObject(handle_, &q, &first), BSA_RC_MORE_DATA) << last_error() << messages();
    ASSERT_EQ(BSAGetNextQueryObject(handle_, &second), BSA_RC_NO_MORE_DATA) << last_error();
    EXPECT_GT(first.copyId.left, second.copyId.left) << "newest first";
    EXPECT_EQ(first.objectStatus, BSAObjectStatus_ACTIVE);
    EXPECT_EQ(second.objectStatus, BSAObjectStatus_INACTIVE);
}

// The pass phrases of the setting are keys for an Informix restore and an
// external application's, so that save sets written under an old phrase
// read; any other application's restore leaves the keys as they were.
TEST_F(XbsaRoad, DISABLED_PassPhrasesAreRestoreKeysForInformixAndExternalApplications)
{
    const char *phrase = "zebra-phrase-2";
    unsigned char key[32], digest[20], found[32];
    ASSERT_EQ(get_encrypt_key32(phrase, static_cast<int>(strlen(phrase)), 1000, key), 0);
    ASSERT_EQ(aes_user_key_2_sha_digest(key, digest), nullptr);
    // The external application's credential key, on both sides.
    unsigned char app_key[32], was[32];
    for (int i = 0; i < 32; ++i)
        app_key[i] = static_cast<unsigned char>(i * 7 + 3);
    memcpy(was, krix_app_key(1), sizeof was);
    krix_set_app_key(1, app_key);
    for (const auto &[owner, keyed] :
         {std::pair{"INFORMIX", true}, std::pair{"EXTERNAPP", true}, std::pair{"DB2", false}}) {
        SCOPED_TRACE(owner);
        ASSERT_TRUE(
            server_.write_file("appkey.1", std::string(reinterpret_cast<const char *>(app_key),
                                                       sizeof app_key)));
        save_byte(owner, 'p');
        if (HasFatalFailure())
            return;
        const ObjectDescriptor d = owned_descriptor(owner);
        restart();
        if (HasFatalFailure())
            return;
        aes_reset_caches();
        ASSERT_EQ(open(false, {std::string("QVR_ENCRYPTION_PHRASES=other-phrase,") + phrase},
                       owner),
                  0)
            << last_error();
        QueryDescriptor q;
        _qxbsa_init_querydescriptor(&q);
        q.objectOwner = d.objectOwner;
        q.objectName = d.objectName;
        q.copyType = BSACopyType_BACKUP;
        ObjectDescriptor saved{};
        ASSERT_EQ(BSAQueryObject(handle_, &q, &saved), BSA_RC_NO_MORE_DATA) << messages();
        ASSERT_EQ(BSABeginTxn(handle_), 0);
        char buf[64];
        DataBlock rb{sizeof buf, 0, buf};
        ASSERT_EQ(BSAGetObject(handle_, &saved, &rb), BSA_RC_MORE_DATA) << last_error();
        EXPECT_EQ(aes_decrypt_key(nullptr, found, 1, digest, 0), keyed ? 1 : 0);
        EXPECT_EQ(messages().find(phrase), std::string::npos);
        EXPECT_EQ(BSAEndTxn(handle_, BSAVote_ABORT), 0);
        ASSERT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
        aes_reset_caches();
        ASSERT_TRUE(restart_empty()) << server_.error();
    }
    krix_set_app_key(1, was);
}

// ON-Bar's delete of an object is done only when the object is gone: a
// server that drops the media database's record but keeps the index entries
// fails BSADeleteObject and the object is still found; one that removes both
// deletes it.
class XbsaRoadRemoval : public XbsaRoad {
public:
    void SetUp() override
    {
        if (qvrsimd_test::inside_private_net()) {
            // The server's resource that takes media-database operations.
            resdbt::Tree lock_dir;
            resdbt::write_dir(server_.statedir() + "/" + QVRSIMD_RESDB_DIR,
                              reslist_new(nullptr,
                                          resdbt::attrs_of("QVR", {{"name", "localhost"}})));
        }
        XbsaRoad::SetUp();
    }
    // The copy ids the index lists for the road object, newest first.
    std::vector<uint64_t> listed()
    {
        std::vector<uint64_t> ids;
        EXPECT_EQ(open(false, {}, "INFORMIX"), 0) << last_error();
        QueryDescriptor q;
        _qxbsa_init_querydescriptor(&q);
        snprintf(q.objectOwner.bsaObjectOwner, sizeof q.objectOwner.bsaObjectOwner, "INFORMIX");
        q.objectName = road_descriptor().objectName;
        ObjectDescriptor d{};
        int r = BSAQueryObject(handle_, &q, &d);
        while (r == BSA_RC_MORE_DATA || r == BSA_RC_NO_MORE_DATA) {
            ids.push_back((static_cast<uint64_t>(d.copyId.left) << 32) | d.copyId.right);
            if (r == BSA_RC_NO_MORE_DATA)
                break;
            r = BSAGetNextQueryObject(handle_, &d);
        }
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
        return ids;
    }
};

TEST_F(XbsaRoadRemoval, DISABLED_AnInformixDeleteIsDoneOnlyWhenTheObjectIsGone)
{
    struct Row {
        const char *server;
        int result;
        const char *says;  // in the messages
    };
    for (const Row &row : {Row{"none", BSA_RC_ABORT_SYSTEM_ERROR,
                               "but the client file index still holds its entries of save time"},
                           Row{"purge", BSA_RC_SUCCESS, ""}}) {
        SCOPED_TRACE(row.server);
        ASSERT_TRUE(server_.write_file("rapsvc.conf", std::string("mmop 1 ") + row.server + "\n"));
        save_byte("INFORMIX", 'i');
        if (HasFatalFailure())
            return;
        const std::vector<uint64_t> before = listed();
        ASSERT_FALSE(before.empty());
        const uint64_t newest = before[0];

        ASSERT_EQ(open(false, {}, "INFORMIX"), 0) << last_error();
        CopyId id{static_cast<BSA_UInt32>(newest >> 32), static_cast<BSA_UInt32>(newest)};
        ObjectName name = road_descriptor().objectName;
        EXPECT_EQ(BSADeleteObject(handle_, BSACopyType_BACKUP, &name, &id), row.result)
            << messages();
        const std::string said = last_error() + "\n" + messages();
        EXPECT_NE(said.find(row.says), std::string::npos) << said;
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
        const std::vector<uint64_t> after = listed();
        const bool still = std::find(after.begin(), after.end(), newest) != after.end();
        EXPECT_EQ(still, row.result != BSA_RC_SUCCESS);
        sleep(1);  // distinct save times
    }
}

// 10000 backups of one database in the index: the committed entry of a real
// save copied with its own save time and copy id, written in an order that
// is not the order of the times, so that the index's own order shows.
class XbsaRoadIndex : public XbsaRoad {
public:
    static constexpr int kCount = 10000;
    static constexpr int64_t kBase = 1700000000;
    // The save time of the entry at position i: a permutation of the range.
    static int64_t time_at(int i) { return kBase + (static_cast<int64_t>(i) * 7919) % kCount; }

    void load_fixture()
    {
        ASSERT_EQ(open(false), 0) << last_error();
        save("x", {1});
        if (HasFatalFailure())
            return;
        server_.stop();
        std::string dir = server_.path(QVRSIMD_INDEXD_DIR);
        std::string file = testproc::command_line("ls '" + dir + "'");
        ASSERT_EQ(file.find('\n'), std::string::npos) << file;
        file = std::string(QVRSIMD_INDEXD_DIR) + "/" + file;
        std::string text = server_.read_file(file);
        ASSERT_GE(text.size(), 4u);
        // One frame: its 32-bit big-endian length, then the record.
        uint32_t n = (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
                     (uint32_t(uint8_t(text[2])) << 8) | uint8_t(text[3]);
        ASSERT_EQ(text.size(), 4u + n);
        saverec rec{};
        XDR x;
        __qjmo_xdrmem_create(&x, text.data() + 4, n, XDR_DECODE);
        ASSERT_TRUE(xdr_idxrec6(&x, &rec));
        XDR_DESTROY(&x);
        std::string all;
        std::vector<char> buf(n + 64);
        for (int i = 0; i < kCount; ++i) {
            rec.sr_savetime = time_at(i);
            char fid[8];
            XDR f;
            __qjmo_xdrmem_create(&f, fid, sizeof fid, XDR_ENCODE);
            qxbsa_copyid_t id{static_cast<uint32_t>(rec.sr_savetime), static_cast<uint32_t>(i)};
            ASSERT_TRUE(xdr_qxbsa_copyid_t(&f, &id));
            XDR_DESTROY(&f);
            char *held = rec.sr_fid.fileid_val;
            rec.sr_fid = {8, fid};
            __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
            ASSERT_TRUE(xdr_idxrec6(&x, &rec));
            uint32_t len = XDR_GETPOS(&x);
            XDR_DESTROY(&x);
            rec.sr_fid.fileid_val = held;
            all += static_cast<char>(len >> 24);
            all += static_cast<char>(len >> 16);
            all += static_cast<char>(len >> 8);
            all += static_cast<char>(len);
            all.append(buf.data(), len);
        }
        rec.sr_fid.fileid_len = 0;
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_idxrec6), &rec);
        ASSERT_TRUE(server_.write_file(file, all));
        ASSERT_TRUE(start_server()) << server_.error();
    }
    // The positions of the hits, in the order delivered, and the result.
    int query(const QueryDescriptor &q, std::vector<int> *hits)
    {
        ObjectDescriptor d{};
        QueryDescriptor copy = q;
        ASSERT_LOG_ = server_.read_file(QVRSIMD_INDEXD_LOG).size();
        int r = BSAQueryObject(handle_, &copy, &d);
        while (r == BSA_RC_MORE_DATA || r == BSA_RC_NO_MORE_DATA) {
            hits->push_back(static_cast<int>(d.copyId.right));
            EXPECT_EQ(static_cast<int64_t>(d.copyId.left),
                      time_at(static_cast<int>(d.copyId.right)));
            if (r == BSA_RC_NO_MORE_DATA)
                break;
            r = BSAGetNextQueryObject(handle_, &d);
        }
        return r;
    }
    // Index lookups since the last query began, and the largest batch asked.
    size_t lookups()
    {
        std::string log = server_.read_file(QVRSIMD_INDEXD_LOG).substr(ASSERT_LOG_);
        size_t n = 0;
        for (size_t at = 0; (at = log.find("lookup", at)) != std::string::npos; ++at)
            ++n;
        return n;
    }
    size_t ASSERT_LOG_ = 0;
};

TEST_F(XbsaRoadIndex, DISABLED_TimeRulesGiveIndexOrderInBatchesOfAHundred)
{
    load_fixture();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(open(false), 0) << last_error();
    auto tm_of = [](int64_t t) {
        time_t v = static_cast<time_t>(t);
        struct tm out {};
        localtime_r(&v, &out);
        return out;
    };
    QueryDescriptor base;
    _qxbsa_init_querydescriptor(&base);
    ObjectDescriptor want = road_descriptor();
    base.objectOwner = want.objectOwner;
    base.objectName = want.objectName;
    struct Row {
        const char *what;
        int64_t lb, ub;  // 0: unset
    } rows[] = {
        {"no time", 0, 0},
        {"from", kBase + 9000, 0},
        {"up to", 0, kBase + 250},
        {"range", kBase + 4000, kBase + 5499},
        {"one second", kBase + 77, kBase + 77},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        QueryDescriptor q = base;
        if (row.lb)
            q.createTimeLB = tm_of(row.lb);
        if (row.ub)
            q.createTimeUB = tm_of(row.ub);
        std::vector<int> want_hits;
        for (int i = 0; i < kCount; ++i) {
            int64_t t = time_at(i);
            if ((!row.lb || t >= row.lb) && (!row.ub || t <= row.ub))
                want_hits.push_back(i);
        }
        // The index answers with a name's entries newest first; the
        // batches must come out in that order, unsorted and unrepeated.
        std::sort(want_hits.begin(), want_hits.end(),
                  [](int a, int b) { return time_at(a) > time_at(b); });
        std::vector<int> hits;
        EXPECT_EQ(query(q, &hits), BSA_RC_NO_MORE_DATA) << last_error();
        EXPECT_EQ(hits, want_hits);
        // Each lookup brings at most 100 records.
        EXPECT_GE(lookups(), (want_hits.size() + 99) / 100);
        EXPECT_LE(lookups(), want_hits.size() / 100 + 1);
    }
    // A field that no entry has: every batch is read, none matches.
    QueryDescriptor q = base;
    q.copyType = BSACopyType_ARCHIVE;
    std::vector<int> hits;
    EXPECT_EQ(query(q, &hits), BSA_RC_NO_MATCH);
    EXPECT_TRUE(hits.empty());
    EXPECT_EQ(lookups(), 100u);

    // Single records: the most recent up to a time or up to now, one since a
    // time; the status of each against the most recent of the name.
    struct One {
        const char *what;
        int operation;
        int64_t lb, ub;
        int64_t want;  // the record's save time; 0: none
        int status;
    } ones[] = {
        {"most recent up to a time", QXBSA_TIME_AS_OF, 0, kBase + 250, kBase + 250,
         BSAObjectStatus_INACTIVE},
        {"most recent", QXBSA_TIME_AS_OF, 0, 0, kBase + kCount - 1, BSAObjectStatus_ACTIVE},
        {"since a time", QXBSA_TIME_FROM, kBase + 9000, 0, -1, 0},
        {"before every entry", QXBSA_TIME_AS_OF, 0, kBase - 1, 0, 0},
    };
    for (const One &one : ones) {
        SCOPED_TRACE(one.what);
        QueryDescriptor q1 = base;
        if (one.lb)
            q1.createTimeLB = tm_of(one.lb);
        if (one.ub)
            q1.createTimeUB = tm_of(one.ub);
        qxbsa_object_t *o = nullptr;
        int r = _qxbsa_query_one_object(session(), &q1, &o, one.operation);
        if (!one.want) {
            EXPECT_EQ(r, BSA_RC_NO_MATCH);
            EXPECT_EQ(o, nullptr);
            continue;
        }
        ASSERT_EQ(r, 0) << last_error();
        ASSERT_NE(o, nullptr);
        if (one.want > 0) {
            EXPECT_EQ(o->record.sr_savetime, one.want);
            EXPECT_EQ(static_cast<int64_t>(o->copy_id.left), one.want);
            EXPECT_EQ(_qxbsa_set_objectstatus(session(), o), 0);
            EXPECT_EQ(o->stored.object_status, one.status);
        } else {
            EXPECT_GE(o->record.sr_savetime, one.lb);
        }
        _qxbsa_delete_qxbsa_object_t(session(), o);
    }
    qxbsa_object_t *o = nullptr;
    EXPECT_EQ(_qxbsa_query_one_object(session(), &q, &o, QXBSA_TIME_UP_TO),
              QXBSA_RC_NOT_IMPLEMENTED);
}

// 250 objects in one save set; a query without a path lists them all, the
// index asked for at most 100 records a time, each object exactly once.
TEST_F(XbsaRoad, DISABLED_QueriesPageThroughTheIndexInBatchesOfAHundred)
{
    ASSERT_EQ(open(false), 0) << last_error();
    ASSERT_EQ(BSABeginTxn(handle_), 0);
    char byte = 'x';
    for (int i = 0; i < 250; ++i) {
        ObjectDescriptor d = road_descriptor();
        snprintf(d.objectName.pathName, sizeof d.objectName.pathName, "/NODE%04d", i);
        DataBlock b{1, 1, &byte};
        ASSERT_EQ(BSACreateObject(handle_, &d, &b), 0) << last_error();
        ASSERT_EQ(BSAEndData(handle_), 0) << last_error();
    }
    ASSERT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0) << last_error();
    ASSERT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;

    ASSERT_EQ(open(false), 0) << last_error();
    QueryDescriptor q;
    _qxbsa_init_querydescriptor(&q);
    snprintf(q.objectOwner.bsaObjectOwner, sizeof q.objectOwner.bsaObjectOwner, "DB2");
    snprintf(q.objectName.objectSpaceName, sizeof q.objectName.objectSpaceName, "/SAMPLE");
    ObjectDescriptor d{};
    std::set<std::string> seen;
    int r = BSAQueryObject(handle_, &q, &d);
    while (r == BSA_RC_MORE_DATA || r == BSA_RC_NO_MORE_DATA) {
        EXPECT_TRUE(seen.insert(d.objectName.pathName).second) << d.objectName.pathName;
        if (r == BSA_RC_NO_MORE_DATA)
            break;
        r = BSAGetNextQueryObject(handle_, &d);
    }
    EXPECT_EQ(r, BSA_RC_NO_MORE_DATA) << last_error();
    EXPECT_EQ(seen.size(), 250u);
    EXPECT_EQ(BSAGetNextQueryObject(handle_, &d), BSA_RC_NO_MORE_DATA);
    EXPECT_STREQ(d.objectName.pathName, "") << "the descriptor is reset";
    std::string log = server_.read_file("indexd.log");
    size_t lookups = 0;
    for (size_t at = 0; (at = log.find("\nlookup", at)) != std::string::npos; ++at)
        ++lookups;
    EXPECT_EQ(lookups, 3u) << log;
}

// Four objects of /SAMPLE for a restore that skips two of them.
std::vector<std::pair<std::string, std::string>> skipped_objects()
{
    return {{"/NODE0000", road_data(300001)},
            {"/NODE0001", road_data(200003).substr(3)},
            {"/NODE0002", road_data(100005).substr(5)},
            {"/NODE0003", road_data(70001)}};
}

// The saved objects of /SAMPLE read in one transaction through one recover
// stream: the second skipped after one block, the third before any byte,
// the others whole; then the stream's end.
void restore_with_skips(qxbsa_session_t *s,
                        const std::vector<std::pair<std::string, std::string>> &objects)
{
    QueryDescriptor q;
    _qxbsa_init_querydescriptor(&q);
    snprintf(q.objectOwner.bsaObjectOwner, sizeof q.objectOwner.bsaObjectOwner, "DB2");
    snprintf(q.objectName.objectSpaceName, sizeof q.objectName.objectSpaceName, "/SAMPLE");
    std::vector<ObjectDescriptor> found(objects.size());
    std::vector<ObjectListElement> list(objects.size());
    for (size_t i = 0; i < list.size(); ++i) {
        list[i].objectDescriptorPtr = &found[i];
        if (i)
            list[i - 1].next = &list[i];
    }
    ASSERT_EQ(_qxbsa_queryObject(s, &q, &list[0]), BSA_RC_MORE_DATA);
    for (size_t i = 1; i < list.size(); ++i)
        ASSERT_EQ(_qxbsa_getNextQueryObject(s, &list[i]),
                  i + 1 < list.size() ? BSA_RC_MORE_DATA : BSA_RC_NO_MORE_DATA);
    const BSA_Handle handle = reinterpret_cast<BSA_Handle>(s);
    ASSERT_EQ(BSABeginTxn(handle), 0);
    ASSERT_EQ(_qxbsa_startMultiObjectRestore(s, nullptr, &list[0]), 0) << XbsaSession::last_error();
    std::vector<char> buf(60000);
    for (size_t i = 0; i < objects.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string &data = objects[i].second;
        ObjectDescriptor d{};
        ASSERT_EQ(_qxbsa_readObjectDescriptor(s, &d), BSA_RC_MORE_DATA);
        EXPECT_STREQ(d.objectName.pathName, objects[i].first.c_str());
        if (i == 2) {
            EXPECT_EQ(_qxbsa_skipObjectData(s), 0) << XbsaSession::last_error();
            continue;
        }
        std::string got;
        int r;
        do {
            DataBlock32 b{static_cast<uint32_t>(buf.size()), 0, buf.data()};
            r = _qxbsa_getdata32(s, &b);
            if (r == BSA_RC_MORE_DATA || r == BSA_RC_NO_MORE_DATA)
                got.append(buf.data(), b.numBytes);
        } while (r == BSA_RC_MORE_DATA && !(i == 1 && !got.empty()));
        if (i == 1) {
            ASSERT_EQ(r, BSA_RC_MORE_DATA);
            EXPECT_EQ(_qxbsa_skipObjectData(s), 0) << XbsaSession::last_error();
            EXPECT_EQ(got, data.substr(0, got.size()));
            continue;
        }
        ASSERT_EQ(r, BSA_RC_NO_MORE_DATA) << XbsaSession::last_error();
        EXPECT_TRUE(got == data) << got.size();
    }
    ObjectDescriptor d{};
    EXPECT_EQ(_qxbsa_readObjectDescriptor(s, &d), BSA_RC_NO_MORE_DATA);
    EXPECT_EQ(_qxbsa_endMultiObjectRestore(s), 0);
}

// A plain stream hands a section's bytes out as they are read: a skip
// mid-section reads past the section's rest before the sections after it.
// Zlib sections are read on ahead of the caller: a skip reads past only
// what is left of the object, or nothing once its end section was read on.
TEST_F(XbsaRoad, DISABLED_ASkipMidSectionReadsPastTheSectionsRest)
{
    setenv(QVR_SECTION_WORKERS_ENV, "4", 1);
    for (bool gzip : {false, true}) {
        SCOPED_TRACE(gzip ? "CRC(gzip -1) of text" : "plain");
        std::vector<std::pair<std::string, std::string>> objects = skipped_objects();
        std::vector<std::string> extra;
        if (gzip) {
            extra = {"QVR_COMPRESSION=TRUE", "QVR_CHECKSUM=TRUE", "QVR_COMPRESSION_MODE=-gzip -1"};
            // The second one's end section comes within the read-ahead of its first block.
            for (size_t i = 0; i < objects.size(); ++i)
                objects[i].second = word_text(i == 0 ? 1500000 : objects[i].second.size());
        }
        ASSERT_EQ(open(false, extra), 0) << last_error();
        save_all(objects);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
        restart();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(open(false, extra), 0) << last_error();
        restore_with_skips(session(), objects);
        EXPECT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0) << last_error() << "\n" << messages();
        ASSERT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
        ASSERT_TRUE(restart_empty()) << server_.error();
    }
    unsetenv(QVR_SECTION_WORKERS_ENV);
}

// An object whose stored bytes fail their CRC fails its own read only: the
// next object of the stream is read past it and comes back whole.
TEST_F(XbsaRoad, DISABLED_AnObjectThatFailsItsReadLeavesTheNextOneWhole)
{
    checksum_default_ = true;
    const std::vector<std::pair<std::string, std::string>> objects = {
        {"/NODE0000", road_data(300001)}, {"/NODE0001", road_data(70001).substr(1)}};
    ASSERT_EQ(open(false), 0) << last_error();
    save_all(objects);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
    const std::vector<std::string> streams = stored_streams();
    ASSERT_EQ(streams.size(), 1u);
    std::string stored = server_.read_file(streams[0]);
    const size_t at = stored.find(objects[0].second.substr(150000, 64));
    ASSERT_NE(at, std::string::npos);
    stored[at + 10] ^= 0x04;
    ASSERT_TRUE(server_.write_file(streams[0], stored));
    restart();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(open(false), 0) << last_error();
    qxbsa_session_t *s = session();
    QueryDescriptor q;
    _qxbsa_init_querydescriptor(&q);
    snprintf(q.objectOwner.bsaObjectOwner, sizeof q.objectOwner.bsaObjectOwner, "DB2");
    snprintf(q.objectName.objectSpaceName, sizeof q.objectName.objectSpaceName, "/SAMPLE");
    ObjectDescriptor found[2];
    ObjectListElement list[2] = {};
    list[0].objectDescriptorPtr = &found[0];
    list[1].objectDescriptorPtr = &found[1];
    list[0].next = &list[1];
    ASSERT_EQ(_qxbsa_queryObject(s, &q, &list[0]), BSA_RC_MORE_DATA);
    ASSERT_EQ(_qxbsa_getNextQueryObject(s, &list[1]), BSA_RC_NO_MORE_DATA);
    ASSERT_EQ(BSABeginTxn(handle_), 0);
    ASSERT_EQ(_qxbsa_startMultiObjectRestore(s, nullptr, &list[0]), 0) << last_error();
    std::vector<char> buf(60000);
    const int want[] = {BSA_RC_ABORT_SYSTEM_ERROR, BSA_RC_NO_MORE_DATA};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ObjectDescriptor d{};
        ASSERT_EQ(_qxbsa_readObjectDescriptor(s, &d), BSA_RC_MORE_DATA) << last_error();
        EXPECT_STREQ(d.objectName.pathName, objects[i].first.c_str());
        std::string got;
        int r;
        do {
            DataBlock32 b{static_cast<uint32_t>(buf.size()), 0, buf.data()};
            r = _qxbsa_getdata32(s, &b);
            if (r == BSA_RC_MORE_DATA || r == BSA_RC_NO_MORE_DATA)
                got.append(buf.data(), b.numBytes);
        } while (r == BSA_RC_MORE_DATA);
        EXPECT_EQ(r, want[i]) << messages();
        if (i == 1) {
            EXPECT_TRUE(got == objects[1].second) << got.size();
        }
    }
    ObjectDescriptor d{};
    EXPECT_EQ(_qxbsa_readObjectDescriptor(s, &d), BSA_RC_NO_MORE_DATA);
    EXPECT_EQ(_qxbsa_endMultiObjectRestore(s), 0);
    BSAEndTxn(handle_, BSAVote_COMMIT);
    ASSERT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
}

// Three objects of one save set found by the extended query calls and read
// through one recover stream: the first and third whole, the second
// skipped after one block; then the end of the stream.
TEST_F(XbsaRoad, DISABLED_ThreeObjectsComeBackThroughOneStreamWithASkip)
{
    const std::vector<std::string> data = {road_data(700 * 1024 + 1),
                                           road_data(2 * 1024 * 1024).substr(5), road_data(90000)};
    ASSERT_EQ(open(true), 0) << last_error();
    ASSERT_EQ(BSABeginTxn(handle_), 0);
    for (size_t i = 0; i < data.size(); ++i) {
        ObjectDescriptor d = road_descriptor();
        snprintf(d.objectName.pathName, sizeof d.objectName.pathName, "/NODE%04zu", i);
        ASSERT_EQ(BSACreateObject(handle_, &d, nullptr), 0) << last_error();
        for (size_t at = 0; at < data[i].size(); at += 65535) {
            size_t n = std::min<size_t>(65535, data[i].size() - at);
            DataBlock b{static_cast<uint16_t>(n), static_cast<uint16_t>(n),
                        const_cast<char *>(data[i].data() + at)};
            ASSERT_EQ(BSASendData(handle_, &b), 0) << last_error();
        }
        ASSERT_EQ(BSAEndData(handle_), 0) << last_error();
    }
    ASSERT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0) << last_error();
    ASSERT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
    const std::string stored = server_.read_file(stored_stream());
    restart();
    if (HasFatalFailure())
        return;

    ASSERT_EQ(open(true, {"QVR_DEBUG_LEVEL=9"}), 0) << last_error();
    QueryDescriptor q;
    _qxbsa_init_querydescriptor(&q);
    snprintf(q.objectOwner.bsaObjectOwner, sizeof q.objectOwner.bsaObjectOwner, "DB2");
    snprintf(q.objectName.objectSpaceName, sizeof q.objectName.objectSpaceName, "/SAMPLE");
    std::vector<ObjectDescriptor> found(3);
    std::vector<ObjectListElement> list(3);
    for (size_t i = 0; i < list.size(); ++i) {
        list[i].objectDescriptorPtr = &found[i];
        if (i)
            list[i - 1].next = &list[i];
    }
    ASSERT_EQ(_qxbsa_queryObject(session(), &q, &list[0]), BSA_RC_MORE_DATA) << last_error();
    ASSERT_EQ(_qxbsa_getNextQueryObject(session(), &list[1]), BSA_RC_MORE_DATA) << last_error();
    ASSERT_EQ(_qxbsa_getNextQueryObject(session(), &list[2]), BSA_RC_NO_MORE_DATA) << last_error();
    for (const ObjectListElement &e : list) {
        EXPECT_EQ(e.savetime, list[0].savetime);
        EXPECT_GT(e.savetime, 0);
    }
    // The same query into caller-owned object records: each shares nothing
    // with the query but its own file name; the third makes a restore
    // object with the second's record size and the third's copy id.
    {
        qxbsa_object_t objects[3];
        ASSERT_EQ(_qxbsa_query_qxbsa_object(session(), &q, &objects[0]), BSA_RC_MORE_DATA)
            << last_error();
        ASSERT_EQ(_qxbsa_get_next_query_qxbsa_object(session(), &objects[1]), BSA_RC_MORE_DATA)
            << last_error();
        ASSERT_EQ(_qxbsa_get_next_query_qxbsa_object(session(), &objects[2]), BSA_RC_NO_MORE_DATA)
            << last_error();
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const std::string name = "/SAMPLE:/NODE000" + std::to_string(i);
            EXPECT_STREQ(objects[i].record.sr_filename, name.c_str());
            EXPECT_STREQ(objects[i].descriptor.objectName.pathName, found[i].objectName.pathName);
            EXPECT_EQ(objects[i].record.sr_id, list[i].recordId);
            EXPECT_EQ(objects[i].record.sr_size, list[i].recordSize);
            EXPECT_EQ(objects[i].record.sr_savetime, list[i].savetime);
            EXPECT_EQ(objects[i].next, nullptr);
            EXPECT_EQ(objects[i].file, nullptr);
            EXPECT_EQ(objects[i].record.sr_ar, nullptr);
            EXPECT_EQ(objects[i].record.sr_cattr.clientattr_len, 0u);
            free(objects[i].record.sr_filename);
        }
        qxbsa_object_t *recov = nullptr;
        ASSERT_EQ(_qxbsa_create_recov_qxbsa_object_t(session(), &recov, &found[2], nullptr), 0)
            << last_error();
        EXPECT_STREQ(recov->record.sr_filename, "/SAMPLE:/NODE0002");
        EXPECT_EQ(recov->record.sr_savetime, list[2].savetime);
        EXPECT_EQ(recov->record.sr_id, found[2].copyId.right);
        EXPECT_EQ(_qxbsa_delete_qxbsa_object_t(session(), recov), 0);
    }
    // rpcgen's filters read the first object's header from the store, its
    // client attributes as the descriptor and its file id as the copy id,
    // and write the same bytes again.
    bool ran = false;
    std::string peer = testproc::command_output(std::string(XBSAXDR) + " < '" +
                                                    write_temp("stored", stored) + "'",
                                                &ran);
    std::string line = peer.substr(0, peer.find('\n'));
    std::string again = peer.substr(line.size() + 1);
    EXPECT_NE(line.find(" magic=0x3175803 catype=0x8061966 copyid=" +
                        std::to_string(found[0].copyId.left) + "." +
                        std::to_string(found[0].copyId.right) +
                        " owner=DB2 space=/SAMPLE path=/NODE0000 "),
              std::string::npos)
        << line;
    ASSERT_EQ(line.rfind("used=", 0), 0u) << peer;
    size_t used = std::stoul(line.substr(5));
    EXPECT_EQ(again.size(), used);
    EXPECT_TRUE(stored.compare(0, used, again) == 0);
    ASSERT_EQ(BSABeginTxn(handle_), 0);
    ASSERT_EQ(_qxbsa_startMultiObjectRestore(session(), nullptr, &list[0]), 0)
        << last_error() << messages();
    std::vector<char> buf(60000);
    for (size_t i = 0; i < data.size(); ++i) {
        SCOPED_TRACE(i);
        ObjectDescriptor d{};
        ASSERT_EQ(_qxbsa_readObjectDescriptor(session(), &d), BSA_RC_MORE_DATA)
            << last_error() << messages();
        std::string want = "/NODE000" + std::to_string(i);
        EXPECT_STREQ(d.objectName.pathName, want.c_str());
        std::string got;
        int r;
        do {
            // The wide routine: the order table lets BSAGetData follow
            // BSAGetObject only.
            DataBlock32 b{static_cast<uint32_t>(buf.size()), 0, buf.data()};
            r = _qxbsa_getdata32(session(), &b);
            if (r == BSA_RC_MORE_DATA || r == BSA_RC_NO_MORE_DATA)
                got.append(buf.data(), b.numBytes);
        } while (r == BSA_RC_MORE_DATA && !(i == 1 && got.size() >= buf.size()));
        if (i == 1) {
            ASSERT_EQ(r, BSA_RC_MORE_DATA);
            EXPECT_EQ(_qxbsa_skipObjectData(session()), 0) << last_error();
            EXPECT_EQ(got, data[i].substr(0, got.size()));
            continue;
        }
        ASSERT_EQ(r, BSA_RC_NO_MORE_DATA) << last_error();
        EXPECT_EQ(sha256_of(write_temp("in", data[i])), sha256_of(write_temp("out", got)));
    }
    ObjectDescriptor d{};
    EXPECT_EQ(_qxbsa_readObjectDescriptor(session(), &d), BSA_RC_NO_MORE_DATA) << last_error();
    EXPECT_NE(messages().find("No more objects to restore"), std::string::npos);
    EXPECT_EQ(_qxbsa_endMultiObjectRestore(session()), 0);
    EXPECT_EQ(_qxbsa_endMultiObjectRestore(session()), 0);
    EXPECT_NE(messages().find("Restore session already closed."), std::string::npos);

    // By create time the whole save set comes back through one stream: its
    // size is the media database's record of the save end, and the three
    // objects follow in order. An unknown time finds no record: the start
    // fails and leaves the record for the end.
    EXPECT_NE(server_.read_file("mmdbd.log").find("ended 1 " + std::to_string(stored.size())),
              std::string::npos)
        << server_.read_file("mmdbd.log");
    struct tm when = found[0].createTime;
    ASSERT_EQ(_qxbsa_startMultiObjectRestore(session(), &when, nullptr), 0)
        << last_error() << messages();
    for (size_t i = 0; i < data.size(); ++i) {
        SCOPED_TRACE(i);
        ObjectDescriptor d{};
        ASSERT_EQ(_qxbsa_readObjectDescriptor(session(), &d), BSA_RC_MORE_DATA)
            << last_error() << messages();
        EXPECT_STREQ(d.objectName.pathName, ("/NODE000" + std::to_string(i)).c_str());
        std::string got;
        int r;
        do {
            DataBlock32 b{static_cast<uint32_t>(buf.size()), 0, buf.data()};
            r = _qxbsa_getdata32(session(), &b);
            if (r == BSA_RC_MORE_DATA || r == BSA_RC_NO_MORE_DATA)
                got.append(buf.data(), b.numBytes);
        } while (r == BSA_RC_MORE_DATA);
        ASSERT_EQ(r, BSA_RC_NO_MORE_DATA) << last_error();
        EXPECT_EQ(sha256_of(write_temp("in", data[i])), sha256_of(write_temp("out", got)));
    }
    EXPECT_EQ(_qxbsa_readObjectDescriptor(session(), &d), BSA_RC_NO_MORE_DATA) << last_error();
    EXPECT_EQ(_qxbsa_endMultiObjectRestore(session()), 0);

    struct tm unknown = when;
    unknown.tm_year -= 3;
    EXPECT_EQ(_qxbsa_startMultiObjectRestore(session(), &unknown, nullptr),
              BSA_RC_ABORT_SYSTEM_ERROR);
    EXPECT_NE(messages().find(
                  "_qxbsa_get_ss_size() failed. Return code set to BSA_RC_ABORT_SYSTEM_ERROR."),
              std::string::npos);
    EXPECT_NE(session()->restore, nullptr);
    EXPECT_EQ(_qxbsa_endMultiObjectRestore(session()), 0);
    EXPECT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0) << last_error();
}

// The same road through the shared object, as a database loads it.
TEST_F(XbsaRoad, DISABLED_TheCallerProgramBacksUpAndRestoresThroughTheSharedObject)
{
    own_process_ = false;
    server_.stop();
    ASSERT_TRUE(start_server()) << server_.error();
    const std::string in = write_temp("caller.in", road_data(5 * 1024 * 1024 + 7));
    const std::string out = dir_ + "/caller.out";
    auto run = [&](const char *mode, const std::string &file, const char *block) {
        std::string cmd =
            std::string(XBSACALLER) + " " + Xbsa_so + " '" + dir_ + "/caller.messages' " + mode +
            " '" + file + "' " + block +
            " QVR_SERVER=localhost QVR_CLIENT=localhost QVR_DIRECT_ACCESS=No QVR_COMPRESSION=TRUE"
            " QVR_AES_ENCRYPTION=TRUE QVR_CHECKSUM=TRUE";
        // The program's own line is its last; the library may print before it.
        std::string all = testproc::command_line(cmd);
        return all.substr(all.rfind('\n') + 1);
    };
    std::string saved = run("save", in, "4194304");
    EXPECT_EQ(saved.rfind("save 0 bytes 5242887 ", 0), 0u) << saved;
    restart();
    if (HasFatalFailure())
        return;
    std::string restored = run("restore", out, "65535");
    EXPECT_EQ(restored.rfind("restore 0 bytes 5242887 ", 0), 0u) << restored;
    EXPECT_EQ(sha256_of(in), sha256_of(out));
}

// The caller program's own line (its last; the library may print before it)
// for one save or restore of FILE through the shared object.
std::string run_caller(const std::string &dir, const char *mode, const std::string &file,
                       const std::string &more, bool wrappers)
{
    std::string cmd = std::string(XBSACALLER) + " " + Xbsa_so + " '" + dir + "/caller.messages' " +
                      mode + " '" + file + "' 4194304 " + more +
                      " QVR_SERVER=localhost QVR_CLIENT=localhost QVR_DIRECT_ACCESS=No" +
                      (wrappers
                           ? " QVR_COMPRESSION=TRUE QVR_AES_ENCRYPTION=TRUE QVR_CHECKSUM=TRUE"
                           : " QVR_COMPRESSION=FALSE QVR_AES_ENCRYPTION=FALSE QVR_CHECKSUM=FALSE");
    std::string all = testproc::command_line(cmd);
    return all.substr(all.rfind('\n') + 1);
}

// Writes n bytes to path in pieces: the first half incompressible, the rest
// text; seed makes files differ.
void write_road_file(const std::string &path, uint64_t n, uint32_t seed)
{
    std::ofstream out(path, std::ios::binary);
    std::string piece(1 << 20, '\0');
    uint32_t x = 2463534242u ^ seed;
    for (uint64_t at = 0; at < n; at += piece.size()) {
        const size_t len = static_cast<size_t>(std::min<uint64_t>(piece.size(), n - at));
        if (at < n / 2) {
            for (size_t i = 0; i < len; ++i) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                piece[i] = static_cast<char>(x);
            }
        } else {
            for (size_t i = 0; i < len; i += 64)
                piece.replace(i, std::min<size_t>(64, len - i),
                              (std::to_string(at + i) + " the road goes on " +
                               std::to_string(seed) + std::string(64, '.'))
                                  .substr(0, std::min<size_t>(64, len - i)));
        }
        out.write(piece.data(), static_cast<std::streamsize>(len));
    }
}

bool same_file(const std::string &a, const std::string &b)
{
    return system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

class XbsaCallerRoad : public XbsaRoad {
public:
    void SetUp() override
    {
        own_process_ = false;
        // Every caller is the same loopback peer with a handful of
        // connections, and concurrent saves wait for their distinct save
        // times (up to a second per save) mid-exchange.
        server_options_ = {"--max-per-peer", "0", "--record-timeout", "0"};
        XbsaRoad::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        server_.stop();
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(start_server()) << server_.error();
    }
    // A restart without any "recover" rule: each recover start is served
    // the save set it names.
    void restart_serving_save_sets()
    {
        server_.stop();
        ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\n"));
        ASSERT_TRUE(start_server()) << server_.error();
    }
};

// Objects above 100 MiB (the size a record was once held to) come back whole,
// plain and compressed with AES, streamed by the stand-in as it reads them.
class XbsaCallerRoadBig : public XbsaCallerRoad {};

TEST_F(XbsaCallerRoadBig, DISABLED_ObjectsOverAHundredMebibytesComeBackWhole)
{
#if defined(__SANITIZE_ADDRESS__)
    const uint64_t size = (136ull << 20) + 5;
#else
    const uint64_t size = (1ull << 30) + 5;
#endif
    const std::string in = dir_ + "/big.in", out = dir_ + "/big.out";
    write_road_file(in, size, 1);
    for (bool wrappers : {false, true}) {
        SCOPED_TRACE(wrappers ? "compressed, encrypted, checksummed" : "no wrappers");
        const std::string bytes = " bytes " + std::to_string(size) + " ";
        std::string saved = run_caller(dir_, "save", in, "", wrappers);
        ASSERT_EQ(saved.rfind("save 0" + bytes, 0), 0u) << saved;
        restart_serving_save_sets();
        if (HasFatalFailure())
            return;
        std::string restored = run_caller(dir_, "restore", out, "", wrappers);
        EXPECT_EQ(restored.rfind("restore 0" + bytes, 0), 0u) << restored;
        EXPECT_TRUE(same_file(in, out));
        unlink(out.c_str());
        // The next save set starts from an empty store.
        server_.stop();
        testutil::remove_tree(server_.statedir());
        mkdir(server_.statedir().c_str(), 0700);
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(start_server()) << server_.error();
    }
}

// 32 databases back up distinct objects at once, then restore them at once:
// each restore gets its own recover id and every object comes back as saved.
TEST_F(XbsaCallerRoad, DISABLED_ThirtyTwoConcurrentBackupsAndRestoresAreIdentical)
{
    constexpr int kCallers = 32;
    auto all_at_once = [&](const char *mode, const char *suffix) {
        std::string script;
        for (int i = 0; i < kCallers; ++i) {
            const std::string n = std::to_string(i);
            script += "(" + std::string(XBSACALLER) + " " + Xbsa_so + " '" + dir_ + "/caller" + n +
                      ".messages' " + mode + " '" + dir_ + "/obj" + n + suffix +
                      "' 65535 --object=/NODE" + n +
                      " QVR_SERVER=localhost QVR_CLIENT=localhost QVR_DIRECT_ACCESS=No" +
                      (i % 2 ? " QVR_COMPRESSION=TRUE QVR_AES_ENCRYPTION=TRUE" : "") +
                      " 2>&1 | tail -1 > '" + dir_ + "/line" + n + "') &\n";
        }
        ASSERT_EQ(system((script + "wait\n").c_str()), 0);
        for (int i = 0; i < kCallers; ++i) {
            const std::string line = testutil::read_file(dir_ + "/line" + std::to_string(i));
            const std::string messages = testutil::read_file(dir_ + "/caller" + std::to_string(i) +
                                                             ".messages");
            EXPECT_EQ(line.rfind(std::string(mode) + " 0 bytes ", 0), 0u)
                << i << ": " << line << "\n"
                << messages.substr(messages.size() > 3000 ? messages.size() - 3000 : 0);
        }
    };
    for (int i = 0; i < kCallers; ++i)
        write_road_file(dir_ + "/obj" + std::to_string(i) + ".in", (3u << 20) + 1000u * i, 100 + i);
    all_at_once("save", ".in");
    if (HasFatalFailure())
        return;
    restart_serving_save_sets();
    if (HasFatalFailure())
        return;
    all_at_once("restore", ".out");
    if (HasFatalFailure())
        return;
    std::set<std::string> ids;
    for (int i = 0; i < kCallers; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_TRUE(same_file(dir_ + "/obj" + n + ".in", dir_ + "/obj" + n + ".out")) << i;
    }
    // Every start had its own recover id.
    std::istringstream log(server_.read_file("mmd.log"));
    for (std::string line; std::getline(log, line);)
        if (line.rfind("grant ", 0) == 0)
            ids.insert(line.substr(6, line.find(' ', 6) - 6));
    EXPECT_EQ(ids.size(), static_cast<size_t>(kCallers));
}

// Two versions of one name: a restore takes the newer, as a database does,
// and with a time the newest saved at or before it.
TEST_F(XbsaCallerRoad, DISABLED_TheCallerRestoresTheNewestVersionUnlessGivenATime)
{
    const std::string older = dir_ + "/v1.in", newer = dir_ + "/v2.in", out = dir_ + "/v.out";
    write_road_file(older, 300000, 7);
    write_road_file(newer, 200000, 8);
    for (const std::string &f : {older, newer}) {
        std::string saved = run_caller(dir_, "save", f, "", false);
        ASSERT_EQ(saved.rfind("save 0 ", 0), 0u) << saved;
    }
    // The save times the stand-in recorded, in the order of the saves.
    std::istringstream sets(server_.read_file("mmd.sets"));
    std::vector<int64_t> times;
    uint32_t n = 0;
    int64_t t = 0;
    while (sets >> n >> t)
        times.push_back(t);
    ASSERT_EQ(times.size(), 2u);
    ASSERT_LT(times[0], times[1]);
    restart_serving_save_sets();
    if (HasFatalFailure())
        return;
    std::string restored = run_caller(dir_, "restore", out, "", false);
    EXPECT_EQ(restored.rfind("restore 0 bytes 200000 ", 0), 0u) << restored;
    EXPECT_TRUE(same_file(newer, out));
    restored = run_caller(dir_, "restore", out, "--time=" + std::to_string(times[1] - 1), false);
    EXPECT_EQ(restored.rfind("restore 0 bytes 300000 ", 0), 0u) << restored;
    EXPECT_TRUE(same_file(older, out));
    // A restore whose file cannot be written (a full disk) fails naming that
    // cause, not the library's last error (it has none).
    const std::string full = testproc::command_line(
        std::string(XBSACALLER) + " " + Xbsa_so + " '" + dir_ +
        "/caller.messages' restore /dev/full 4194304 QVR_SERVER=localhost QVR_CLIENT=localhost "
        "QVR_DIRECT_ACCESS=No 2>&1");
    EXPECT_NE(full.find("\n/dev/full: No space left on device\nrestore "), std::string::npos)
        << full;
    EXPECT_EQ(full.find("No error message available."), std::string::npos) << full;
    EXPECT_EQ(full.find("\nrestore 0 "), std::string::npos) << full;
}

// A stand-in that stops or dies in the middle of a save or restore, with
// the deadlines given as the database gives its options: BSAInit words.
class XbsaCallerRoadStopped : public XbsaCallerRoad {
public:
    void TearDown() override
    {
        // A stopped stand-in takes its SIGTERM only once it runs again.
        if (server_.pid() > 0)
            server_.thaw();
        XbsaCallerRoad::TearDown();
    }
    // One run of the caller under a watchdog: its own line, everything it
    // printed in *all, and the seconds it took in *seconds.
    std::string run_bounded(const char *mode, const std::string &file, const std::string &more,
                            std::string *all, double *seconds)
    {
        const std::string cmd = "timeout -s KILL 600 " + std::string(XBSACALLER) + " " +
                                KRIXIFXBSA_SO + " '" + dir_ + "/caller.messages' " + mode + " '" +
                                file + "' 4194304 " + more +
                                " QVR_SERVER=localhost QVR_CLIENT=localhost QVR_DIRECT_ACCESS=No"
                                " QVR_COMPRESSION=FALSE QVR_AES_ENCRYPTION=FALSE 2>&1";
        const auto started = std::chrono::steady_clock::now();
        *all = testproc::command_line(cmd);
        *seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return all->substr(all->rfind("\n" + std::string(mode) + " ") + 1);
    }
};

// A stand-in frozen or killed during the stream: the read fails at the
// receive deadline, or at once, naming the media daemon instead of a damaged
// save set, and all of the clean-up (the index session's end among it) waits
// one receive deadline more. Without the deadlines given, the frozen road
// waits 900 s per call. The stop waits for the restore's media-database
// look-up as well as 4 MiB of the stream: the reader's read-ahead can outrun
// that look-up, and a stop before it meets the look-up's retries instead.
TEST_F(XbsaCallerRoadStopped, DISABLED_AStoppedServerEndsTheRestoreWithinTheDeadlines)
{
    const std::string in = dir_ + "/stopped.in", out = dir_ + "/stopped.out";
    write_road_file(in, 64u << 20, 3);
    std::string all;
    double seconds = 0;
    std::string saved = run_bounded("save", in, "", &all, &seconds);
    ASSERT_EQ(saved.rfind("save 0 ", 0), 0u) << all;
    const struct {
        const char *rule, *logged, *says;
    } rows[] = {
        {"freezeat 4194304\nafterlookup", "freeze recover", "failed: timed out after 5 s"},
        {"dieat 4194304\nafterlookup", "die recover", "failed: connection lost"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.rule);
        if (server_.pid() > 0)
            server_.thaw();
        server_.stop();
        ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\n" + std::string(row.rule) + "\n"));
        ASSERT_TRUE(start_server()) << server_.error();
        std::string restored = run_bounded("restore", out,
                                           "QVR_MMD_SEND_TIMEOUT=4 QVR_MMD_RECV_TIMEOUT=5", &all,
                                           &seconds);
        EXPECT_NE(server_.read_file("mmd.log").find(row.logged), std::string::npos);
        EXPECT_NE(restored.rfind("restore 0 ", 0), 0u) << all;
        // A refused media database is tried again for its 30 s window, the
        // data read waits the receive deadline and the clean-up one more:
        // 40 s at most, the bound three times that.
        EXPECT_LT(seconds, 120) << all;
        EXPECT_NE(all.find("The data connection to qvrmmd on host 'localhost' " +
                           std::string(row.says)),
                  std::string::npos)
            << all;
        EXPECT_EQ(all.find("asdf_read_and_unwrap_section"), std::string::npos) << all;
    }
}

// The stand-in frozen 4 MiB into a restore, with deadlines of 20 s as a
// database gives them, on the test clock (the live stand-in gets 50 us of
// wall time a millisecond waited): the read fails after its deadline,
// naming the media daemon, and the session's end (the vote, the index
// session's end, the job's end) takes the 2 s wind-down after it at most,
// where each of its calls would wait its own 20 s; a session started
// against the frozen stand-in ends as soon after its first unanswered wait.
TEST_F(XbsaRoad, DISABLED_AFrozenServersSessionEndsWithinTheWindDownOfItsFirstSilence)
{
    const std::string data = road_data(24u << 20);
    ASSERT_EQ(open(false), 0) << last_error();
    save(data, {1 << 20});
    if (HasFatalFailure())
        return;
    restart();
    if (HasFatalFailure())
        return;
    server_.stop();
    ASSERT_TRUE(server_.write_file("mmd.conf", server_.read_file("mmd.conf") +
                                                   "freezeat 4194304\nafterlookup\n"));
    ASSERT_TRUE(start_server()) << server_.error();
    const std::vector<std::string> deadlines = {"QVR_MMD_SEND_TIMEOUT=20",
                                                "QVR_MMD_RECV_TIMEOUT=20"};
    int64_t read_ms = 0, end_ms = 0, start_ms = 0;
    int read = 0, started = 0;
    {
        testutil::SleepMovesClock clock(true, 50);
        ASSERT_EQ(open(false, deadlines), 0) << last_error();
        QueryDescriptor q;
        _qxbsa_init_querydescriptor(&q);
        ObjectDescriptor want = road_descriptor(), found{};
        q.objectOwner = want.objectOwner;
        q.objectName = want.objectName;
        q.copyType = BSACopyType_BACKUP;
        ASSERT_EQ(BSAQueryObject(handle_, &q, &found), BSA_RC_NO_MORE_DATA) << last_error();
        ASSERT_EQ(BSABeginTxn(handle_), 0);
        std::vector<char> buf(60000);
        DataBlock b{static_cast<uint16_t>(buf.size()), 0, buf.data()};
        ASSERT_EQ(BSAGetObject(handle_, &found, &b), BSA_RC_MORE_DATA) << last_error();
        // The last read that got data, then the one that failed.
        int64_t last_data = qj_monotonic_us();
        do {
            b = {static_cast<uint16_t>(buf.size()), 0, buf.data()};
            read = BSAGetData(handle_, &b);
            if (read == BSA_RC_MORE_DATA)
                last_data = qj_monotonic_us();
        } while (read == BSA_RC_MORE_DATA);
        const int64_t failed = qj_monotonic_us();
        read_ms = (failed - last_data) / 1000;
        BSAEndData(handle_);
        BSAEndTxn(handle_, BSAVote_ABORT);
        BSATerminate(handle_);
        handle_ = 0;
        end_ms = (qj_monotonic_us() - failed) / 1000;
        rpc_note_answer();

        // The port mapper's answers asked afresh, as a new process asks them.
        pmap_cache_clear();
        const int64_t before = qj_monotonic_us();
        started = open(false, deadlines);
        if (started == 0) {
            BSATerminate(handle_);
            handle_ = 0;
        }
        start_ms = (qj_monotonic_us() - before) / 1000;
        rpc_note_answer();
    }
    server_.thaw();
    EXPECT_NE(server_.read_file("mmd.log").find("freeze "), std::string::npos);
    EXPECT_EQ(read, BSA_RC_ABORT_SYSTEM_ERROR);
    EXPECT_NE(messages().find("The data connection to qvrmmd on host 'localhost' failed: timed "
                              "out after 20 s"),
              std::string::npos)
        << messages();
    // The failing read waited its whole deadline (data the live stand-in
    // sent before it stopped may come first, on its own time).
    EXPECT_GE(read_ms, 20000);
    EXPECT_LE(end_ms, 2000) << messages();
    EXPECT_NE(started, 0);
    EXPECT_LE(start_ms, 20000 + 2000) << messages();
    // Its start tries nothing again that the wind-down leaves no time for.
    EXPECT_NE(messages().find("RAP credentials: Port mapper failure - Timed out"),
              std::string::npos)
        << messages();
    EXPECT_EQ(messages().find("retrying in"), std::string::npos) << messages();
}

// The same for a save: the stand-in stops after 20 records of the stream.
// The stalled write fails at a deadline (the lost connection at once), and
// the vote, the index session's end and the rest are bounded too.
TEST_F(XbsaCallerRoadStopped, DISABLED_AStoppedServerEndsTheSaveWithinTheDeadlines)
{
    const std::string in = dir_ + "/stopped.in";
    write_road_file(in, 64u << 20, 4);
    const struct {
        const char *rule, *logged, *says;
    } rows[] = {
        {"freezeafter 20", "freeze save", "failed: timed out after "},
        {"dieafter 20", "die save", "failed: connection lost"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.rule);
        if (server_.pid() > 0)
            server_.thaw();
        server_.stop();
        ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\n" + std::string(row.rule) + "\n"));
        ASSERT_TRUE(start_server()) << server_.error();
        std::string all;
        double seconds = 0;
        std::string saved = run_bounded("save", in, "QVR_MMD_SEND_TIMEOUT=4 QVR_MMD_RECV_TIMEOUT=5",
                                        &all, &seconds);
        EXPECT_NE(server_.read_file("mmd.log").find(row.logged), std::string::npos);
        EXPECT_NE(saved.rfind("save 0 ", 0), 0u) << all;
        // The refused media database's 30 s window, the stalled write's send
        // deadline and one receive deadline for the clean-up: 40 s at most.
        EXPECT_LT(seconds, 90) << all;
        EXPECT_NE(all.find("The data connection to qvrmmd on host 'localhost' " +
                           std::string(row.says)),
                  std::string::npos)
            << all;
    }
}

// The dedup road: the stand-in agent started on our command line (its
// control library in the session's system root, its program in the
// programs directory the options name), the client's and the node's
// resources as the server answers them.
std::string Agent_logs;
class XbsaRoadDedup : public XbsaRoad {
public:
    void SetUp() override
    {
        if (qvrsimd_test::inside_private_net()) {
            // The client's resource at the server names the agent's node; the
            // server reads its database when it starts.
            reslist *client = reslist_new(nullptr,
                                          resdbt::attrs_of("QVR client",
                                                           {{"name", "localhost"},
                                                            {"De-duplication backup", "Yes"},
                                                            {"De-duplication node", "dd1"}}));
            client->next = ddupt::node_resource("dd1", "dvuser", nullptr);
            resdbt::Tree lock_dir;
            resdbt::write_dir(server_.statedir() + "/" + QVRSIMD_RESDB_DIR, client);
        }
        XbsaRoad::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Agent_logs = find_qvrdeduplogsdir();
        ASSERT_EQ(system(("mkdir -p '" + Agent_logs + "' '" + dir_ +
                          "/root/usr/lib/qvr' && touch '" + dir_ + "/root/usr/lib/qvr/libdvctl.so'")
                             .c_str()),
                  0);
        // The client's resource at the server names the agent's node.
        ASSERT_TRUE(server_.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
    }
    const std::vector<std::string> dedup_on = {"QVR_DEDUP_BACKUP=TRUE", "QVR_DEDUP_NODE=dd1",
                                               "QVR_QXPATH=" + ddupt::agent_dir()};
};

TEST_F(XbsaRoadDedup, DISABLED_TheAgentsHashesAreSavedAndItsDataComeBack)
{
    const std::string data = road_data(5 * 1024 * 1024 + 777);
    // The agent rehydrates the object's own sections.
    std::ofstream(Agent_logs + "/dvagent.rules") << "sametype\n";
    ASSERT_EQ(open(false, dedup_on), 0) << last_error();
    save(data, {65535, 1 << 20, 1});
    if (HasFatalFailure())
        return;
    // The agent keeps the data under their sha256; the save set holds that
    // hash id, not the data.
    const std::string sum = sha256_of(write_temp("in", data));
    const std::string agent_log = testutil::read_file(Agent_logs + "/dvagent.log");
    EXPECT_NE(agent_log.find("stored /SAMPLE:/NODE0000 " + std::to_string(data.size()) + " " + sum),
              std::string::npos)
        << agent_log;
    EXPECT_NE(agent_log.find("data section 0x7200"), std::string::npos);
    const std::string stream = stored_stream();
    ASSERT_FALSE(stream.empty());
    const std::string stored = server_.read_file(stream);
    EXPECT_NE(stored.find(sum), std::string::npos);
    EXPECT_LT(stored.size(), 64u * 1024);
    EXPECT_EQ(marker_lines(stream), 0u);
    const std::string mmd_log = server_.read_file("mmd.log");
    EXPECT_NE(mmd_log.find("backup_status"), std::string::npos) << mmd_log;
    {
        // The hashed sections reach the storage daemon before it is told the save is whole.
        std::istringstream lines(mmd_log.substr(0, mmd_log.find("\nbackup_status 5 ")));
        size_t before = 0;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("chunk ", 0) == 0)
                before += std::stoul(line.substr(6));
        EXPECT_GT(before, 0u) << mmd_log;
    }
    // The agent was told where its messages go, and its list comes back with the status.
    EXPECT_NE(mmd_log.find("De-duplication messages destination=8"), std::string::npos) << mmd_log;
    // The save session's end at the storage daemon.
    EXPECT_NE(mmd_log.find("\nsend 1 "), std::string::npos) << mmd_log;

    restart();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(server_.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
    // The thread's cached resource connection went with the old server.
    Svcdb_cleanup();
    // The restore finds the agent where the save did.
    ASSERT_EQ(open(false, {"QVR_QXPATH=" + ddupt::agent_dir()}), 0) << last_error();
    QueryDescriptor q;
    _qxbsa_init_querydescriptor(&q);
    ObjectDescriptor want = road_descriptor();
    q.objectOwner = want.objectOwner;
    q.objectName = want.objectName;
    q.copyType = BSACopyType_BACKUP;
    ObjectDescriptor found{};
    ASSERT_EQ(BSAQueryObject(handle_, &q, &found), BSA_RC_NO_MORE_DATA) << last_error();
    std::vector<char> buf(60000);
    DataBlock b{static_cast<uint16_t>(buf.size()), 0, buf.data()};
    {
        // Not known as the agent's (the backup status marked it so: unmark
        // it): its hash id is never handed out as data.
        mmdb_server("localhost");
        ss_t *ss = nullptr;
        ASSERT_EQ(get_ss_bytime("localhost", found.copyId.left, &ss, 1, 0), nullptr);
        ASSERT_NE(ss, nullptr);
        EXPECT_TRUE(attrlist_hasattr(ss->ss_al, "*De-duplication", "Yes"));
        attrlist_set(&ss->ss_al, "*De-duplication", "No");
        ASSERT_EQ(update_ss(ss), nullptr);
        ss_rec_free(ss);
        ASSERT_EQ(BSABeginTxn(handle_), 0);
        ObjectDescriptor again = found;
        ASSERT_EQ(BSAGetObject(handle_, &again, &b), BSA_RC_MORE_DATA) << last_error();
        b = {static_cast<uint16_t>(buf.size()), 0, buf.data()};
        EXPECT_EQ(BSAGetData(handle_, &b), BSA_RC_ABORT_SYSTEM_ERROR);
        EXPECT_EQ(BSAEndData(handle_), 0);
        EXPECT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0);
    }
    // The media database knows the save set as the agent's, as the storage
    // daemon records it from the backup status: the stand-in's record of
    // the save end gets the agent's attributes.
    const int64_t when = found.copyId.left;
    mmdb_server("localhost");
    ss_t *ss = nullptr;
    ASSERT_EQ(get_ss_bytime("localhost", when, &ss, 1, 0), nullptr);
    ASSERT_NE(ss, nullptr);
    EXPECT_EQ(ss->ss_time, when);
    EXPECT_STRCASEEQ(ss->ss_host, "localhost");
    attrlist_set(&ss->ss_al, "*De-duplication", "Yes");
    attrlist_set(&ss->ss_al, "*De-duplication host", "dd1");
    attrlist_set(&ss->ss_al, "*Size on De-Dup Node", std::to_string(data.size()).c_str());
    ASSERT_EQ(update_ss(ss), nullptr);
    ss_rec_free(ss);
    ASSERT_EQ(BSABeginTxn(handle_), 0);
    b = {static_cast<uint16_t>(buf.size()), 0, buf.data()};
    ASSERT_EQ(BSAGetObject(handle_, &found, &b), BSA_RC_MORE_DATA) << last_error() << "\n"
                                                                   << messages();
    std::string got;
    int r;
    do {
        b = {static_cast<uint16_t>(buf.size()), 0, buf.data()};
        r = BSAGetData(handle_, &b);
        if (r == BSA_RC_MORE_DATA || r == BSA_RC_NO_MORE_DATA)
            got.append(buf.data(), b.numBytes);
    } while (r == BSA_RC_MORE_DATA);
    EXPECT_EQ(r, BSA_RC_NO_MORE_DATA) << last_error() << "\n" << messages();
    EXPECT_EQ(BSAEndData(handle_), 0) << last_error();
    EXPECT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0) << last_error();
    EXPECT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
    EXPECT_EQ(got.size(), data.size());
    EXPECT_EQ(sha256_of(write_temp("out", got)), sum);
    const std::string agent_end = testutil::read_file(Agent_logs + "/dvagent.log");
    EXPECT_NE(agent_end.find("recover " + sum), std::string::npos);
    // The header handed to the agent ends where its last section does.
    EXPECT_EQ(agent_end.find("data trailing bytes"), std::string::npos) << agent_end;
    EXPECT_EQ(agent_end.find("data bad magic"), std::string::npos) << agent_end;
}

// Objects of one save set read through one recover stream and the agent:
// each skip reads past the agent's answer too, so every object after it
// comes back whole.
TEST_F(XbsaRoadDedup, DISABLED_ASkippedObjectLeavesTheAgentInStep)
{
    std::ofstream(Agent_logs + "/dvagent.rules") << "sametype\n";
    const std::vector<std::pair<std::string, std::string>> objects = skipped_objects();
    ASSERT_EQ(open(false, dedup_on), 0) << last_error();
    save_all(objects);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
    restart();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(server_.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
    Svcdb_cleanup();
    ASSERT_EQ(open(false, {"QVR_QXPATH=" + ddupt::agent_dir()}), 0) << last_error();
    const std::vector<ObjectDescriptor> found = query_all("");
    ASSERT_FALSE(found.empty());
    {
        // The save set is the agent's, on its node.
        mmdb_server("localhost");
        ss_t *ss = nullptr;
        ASSERT_EQ(get_ss_bytime("localhost", found[0].copyId.left, &ss, 1, 0), nullptr);
        ASSERT_NE(ss, nullptr);
        attrlist_set(&ss->ss_al, "*De-duplication", "Yes");
        attrlist_set(&ss->ss_al, "*De-duplication host", "dd1");
        ASSERT_EQ(update_ss(ss), nullptr);
        ss_rec_free(ss);
    }
    restore_with_skips(session(), objects);
    EXPECT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0) << last_error();
    const std::string agent_log = testutil::read_file(Agent_logs + "/dvagent.log");
    EXPECT_EQ(agent_log.find("data bad magic"), std::string::npos) << agent_log;
}

TEST_F(XbsaRoadDedup, DISABLED_AFailingAgentFailsTheObjectOrTheTransaction)
{
    struct Row {
        const char *rules;
        int create;
        BSA_Vote vote;
        int end_txn;
        const char *message;
    } rows[] = {
        {"exit 158\n", BSA_RC_ABORT_SYSTEM_ERROR, BSAVote_ABORT, 0,
         "No De-dup context session created"},
        // The agent's failed completion: the save set is not committed.
        {"halt 2\n", 0, BSAVote_COMMIT, BSA_RC_ABORT_SYSTEM_ERROR,
         "qvrdvagent reports failure as completion status"},
        // The abort vote ends the agent in abort mode.
        {"", 0, BSAVote_ABORT, BSA_RC_ABORT_SYSTEM_ERROR,
         "Failed to end dedup session with error 3."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rules);
        ASSERT_TRUE(server_.write_file("mmd.log", ""));
        std::ofstream(Agent_logs + "/dvagent.rules") << row.rules;
        ASSERT_EQ(open(false, dedup_on), 0) << last_error();
        ASSERT_EQ(BSABeginTxn(handle_), 0);
        ObjectDescriptor d = road_descriptor();
        EXPECT_EQ(BSACreateObject(handle_, &d, nullptr), row.create) << last_error();
        if (row.create == 0) {
            std::string bytes(100000, 'x');
            DataBlock32 blk{static_cast<uint32_t>(bytes.size()),
                            static_cast<uint32_t>(bytes.size()), bytes.data()};
            EXPECT_EQ(_qxbsa_senddata32(session(), &blk), 0) << last_error();
            EXPECT_EQ(BSAEndData(handle_), 0) << last_error();
        }
        const std::string before_end = last_error();
        EXPECT_EQ(BSAEndTxn(handle_, row.vote), row.end_txn);
        // The process-wide quit flag is not left set for the next session.
        EXPECT_EQ(Quit, 0);
        std::string all = before_end + "\n" + last_error() + "\n" + messages();
        EXPECT_NE(all.find(row.message), std::string::npos) << all;
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
        // Nothing committed at the server.
        EXPECT_EQ(server_.read_file("mmd.log").find("\nsend "), std::string::npos)
            << server_.read_file("mmd.log");
    }
}

// The index session at the stand-in's index daemon: authenticated, started
// and hinted once; a refused credential or start leaves it closed and
// without a connection, and the next open starts again from the
// authentication; a refused hint is a warning; the end ends it, and a
// refused end still releases the connection.
TEST_F(XbsaRoad, DISABLED_IndexSessionOpensOnceAndCleansUpAfterRefusals)
{
    // The client's index exists once a save set of its is committed.
    ASSERT_EQ(open(false), 0) << last_error();
    save(road_data(1000), {1000});
    if (HasFatalFailure())
        return;
    auto count = [&](const std::string &head) {
        std::istringstream in(server_.read_file(QVRSIMD_INDEXD_LOG));
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.rfind(head, 0) == 0;
        return n;
    };
    struct row {
        const char *what;
        const char *indexd, *credsvc;
        std::vector<std::string> options;
        int result;
        size_t started, hinted;
        uint32_t open;
        const char *said = nullptr;  // in the debug file, when set
    } rows[] = {
        {"with the server", "", "", {}, 0, 1, 0, 1},
        {"hint asked and refused",
         "error 9 50001 1\n",
         "",
         {"QVR_CFI_USE_HINT=TRUE", "QVR_DEBUG_LEVEL=9"},
         0,
         1,
         1,
         1},
        {"no credentials",
         "",
         "error 50001\n",
         {"QVR_DEBUG_LEVEL=9"},
         BSA_RC_AUTHENTICATION_FAILURE,
         0,
         0,
         0,
         "changed result code from QXBSA_RC_NETWORK_ERROR (1076) to "
         "BSA_RC_AUTHENTICATION_FAILURE (4)"},
        {"start refused",
         "error 1 50001 1\n",
         "",
         {"QVR_DEBUG_LEVEL=9"},
         BSA_RC_ABORT_SYSTEM_ERROR,
         1,
         0,
         0,
         "changed result code from QXBSA_RC_NETWORK_ERROR (1076) to BSA_RC_ABORT_SYSTEM_ERROR (3)"},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(server_.write_file(QVRSIMD_INDEXD_CONF, c.indexd));
        ASSERT_EQ(open(false, c.options), 0) << last_error();
        ASSERT_TRUE(server_.write_file("credsvc.conf", c.credsvc));
        const size_t starts = count("start "), sets = count("set "), ends = count("end ");
        qxbsa_index_t &index = session()->index;
        const size_t said_from = messages().size();
        int opened = -1;
        const std::string posted = testutil::capture_stderr(dir_ + "/err", [&] {
            opened = _qxbsa_open_index_session(session(), &index);
        });
        EXPECT_EQ(opened, c.result) << last_error();
        if (c.said) {
            EXPECT_NE(messages().find(c.said, said_from), std::string::npos) << messages();
        }
        EXPECT_EQ(count("start ") - starts, c.started);
        EXPECT_EQ(count("set ") - sets, c.hinted);
        EXPECT_EQ(index.open, c.open);
        ASSERT_TRUE(server_.write_file("credsvc.conf", ""));
        if (c.open) {
            const attr *auth = static_cast<const attr *>(index.auth_attrs);
            EXPECT_STREQ(attrlist_getvalue(auth, "auth mode"), "browse");
            EXPECT_STREQ(attrlist_getvalue(auth, "auth index preferred version"), "6");
            // A second open makes nothing new.
            EXPECT_EQ(_qxbsa_open_index_session(session(), &index), 0);
            EXPECT_EQ(count("start ") - starts, c.started);
        } else {
            EXPECT_EQ(index.connection, nullptr);
            // The next open starts again from the authentication.
            ASSERT_TRUE(server_.write_file(QVRSIMD_INDEXD_CONF, ""));
            EXPECT_EQ(_qxbsa_open_index_session(session(), &index), 0) << last_error();
            EXPECT_EQ(count("start ") - starts, c.started + 1);
        }
        if (c.hinted) {
            EXPECT_NE(messages().find(
                          "Unable to initialize index hint (QVRFX_HINT_1) for the current index "
                          "connection:"),
                      std::string::npos)
                << messages();
            EXPECT_NE(posted.find("146221:"), std::string::npos) << posted;
        } else {
            EXPECT_EQ(posted.find("146221:"), std::string::npos) << posted;
        }
        ASSERT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
        EXPECT_EQ(count("end ") - ends, 1u) << "the session's end ends the index session";
    }
    // A refused end is reported and the connection still goes.
    ASSERT_TRUE(server_.write_file(QVRSIMD_INDEXD_CONF, "error 2 50001 1\n"));
    ASSERT_EQ(open(false), 0) << last_error();
    qxbsa_index_t &index = session()->index;
    ASSERT_EQ(_qxbsa_open_index_session(session(), &index), 0) << last_error();
    EXPECT_EQ(_qxbsa_close_index_session(session(), &index), QXBSA_RC_NETWORK_ERROR);
    EXPECT_EQ(index.open, 0u);
    EXPECT_EQ(index.connection, nullptr);
    EXPECT_EQ(_qxbsa_close_index_session(session(), &index), 0);
    EXPECT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
}

// The Informix job routines at the stand-in's job daemon.
class XbsaRoadJob : public XbsaRoad {
public:
    void SetUp() override
    {
        XbsaRoad::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(server_.route(QVRSIMD_JOBD_PROG, QVRSIMD_JOBD_VERS));
    }
    std::vector<std::string> job_lines()
    {
        std::vector<std::string> out;
        std::istringstream in(server_.read_file(QVRSIMD_JOBD_LOG));
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    // What the job channel's descriptor names ("socket:[inode]"), "" without one.
    static std::string job_channel_socket()
    {
        const ssnchnl *ch = get_qvr_t_varp()->ssnchn;
        if (!ch || ch->fds[0] < 0)
            return "";
        std::error_code ec;
        return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(ch->fds[0]), ec)
            .string();
    }
    // Whether a descriptor of this process still names it.
    static bool socket_open(const std::string &name)
    {
        std::error_code ec;
        for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
             it.increment(ec))
            if (std::filesystem::read_symlink(it->path(), ec).string() == name)
                return true;
        return false;
    }
};

// The job flag: one registration per session even when it failed, and an
// end only for a registered job, which stays registered when refused. What
// the daemon saw: the registration (type 3, the parent), the level, the
// client, the completion and the end.
TEST_F(XbsaRoadJob, DISABLED_JobIsRegisteredOnceAndEndedByTheVote)
{
    // Each seen line: its message type, then a part of its text.
    using seen_line = std::pair<std::string, std::string>;
    const seen_line reg{"60", "\tparent=7\t"}, level{"100", "\tattrs=level=1"},
        client{"190", ";QX Client name/id=localhost;"};
    struct row {
        const char *what;
        const char *rules;
        int vote;
        int64_t save_time;
        int setup, teardown;
        std::vector<seen_line> seen;  // the daemon's lines in order (not 7, 25, 230)
        const char *says;             // the session's line on what it did, if any
    } rows[] = {
        {"commit",
         "",
         BSAVote_COMMIT,
         1700000000,
         0,
         0,
         {reg,
          level,
          client,
          {"90",
           "\tattrs=completed savetime=1700000000;completion severity=10;completion status=succeeded"},
          {"70", "\texit=0\t"}},
         "Add JOBATTR_COMPLETED_SAVETIME to job_worker_end(): completed savetime=1700000000."},
        {"commit without a save time",
         "",
         BSAVote_COMMIT,
         0,
         0,
         0,
         {reg,
          level,
          client,
          {"90", "\tattrs=completion severity=10;completion status=succeeded"},
          {"70", "\texit=0\t"}},
         nullptr},
        // The exit code -1 as the daemon's unsigned word.
        {"abort",
         "",
         BSAVote_ABORT,
         1700000000,
         0,
         0,
         {reg,
          level,
          client,
          {"90", "\tattrs=completion severity=50;completion status=failed"},
          {"70", "\texit=4294967295\t"}},
         nullptr},
        {"registration refused",
         "fail 60\n",
         BSAVote_ABORT,
         0,
         QXBSA_RC_BAD_PARAMETER,
         0,
         {reg},
         "Jobs registration failed. Error =["},
        {"end refused",
         "fail 70\n",
         BSAVote_COMMIT,
         0,
         0,
         1088,
         {reg,
          level,
          client,
          {"90", "\tattrs=completion severity=10;completion status=succeeded"},
          {"70", "\texit=0\t"}},
         "Unregistration to jobs daemon failed."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(server_.write_file(QVRSIMD_JOBD_CONF, r.rules));
        const size_t before = job_lines().size();
        const size_t said = messages().size();
        ASSERT_EQ(open(false, {"QVR_PARENT_JOBID=7", "QVR_BACKUP_LEVEL=1", "QVR_DEBUG_LEVEL=3"},
                       "INFORMIX"),
                  0)
            << last_error();
        EXPECT_EQ(_qxbsa_informix_setup_job(session()), r.setup);
        EXPECT_EQ(_qxbsa_informix_setup_job(session()), 0) << "registered once";
        EXPECT_EQ(session()->job, 1u);
        const std::string channel = job_channel_socket();
        if (r.setup == 0) {
            EXPECT_EQ(channel.rfind("socket:", 0), 0u) << channel;
        }
        EXPECT_EQ(_qxbsa_informix_teardown_job(session(), r.vote, r.save_time), r.teardown);
        EXPECT_EQ(session()->job, r.teardown ? 1u : 0u);
        if (!r.teardown) {
            EXPECT_EQ(_qxbsa_informix_teardown_job(session(), r.vote, r.save_time), 0)
                << "ended once";
            EXPECT_EQ(get_qvr_t_varp()->ssnchn, nullptr) << "the job channel is closed";
            // Also the channel of a refused registration, which the daemon never ends.
            if (!channel.empty()) {
                EXPECT_FALSE(socket_open(channel)) << channel << " is still open";
            }
        }
        std::vector<std::string> seen;
        const std::vector<std::string> all = job_lines();
        for (size_t i = before; i < all.size(); ++i)
            if (all[i] != "7" && all[i].rfind("25\t", 0) != 0 && all[i].rfind("230\t", 0) != 0)
                seen.push_back(all[i]);
        std::string text;
        for (const std::string &l : seen)
            text += l + "\n";
        ASSERT_EQ(seen.size(), r.seen.size()) << text;
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].substr(0, seen[i].find('\t')), r.seen[i].first) << text;
            EXPECT_NE(seen[i].find(r.seen[i].second), std::string::npos) << text;
        }
        const std::string lines = messages().substr(said);
        EXPECT_NE(lines.find("Parent job id: 7."), std::string::npos) << lines;
        if (r.says) {
            EXPECT_NE(lines.find(r.says), std::string::npos) << lines;
        }
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
}

// The transaction's end reports the job as the server saw it: a commit whose
// save-set end the media daemon refused is a failed job.
TEST_F(XbsaRoadJob, DISABLED_RefusedCommitEndsTheJobAsFailed)
{
    struct row {
        const char *rule;  // the media daemon's answer to the save set's end
        int result;
        const char *completion;
    } rows[] = {
        {"", 0, "completion status=succeeded"},
        {"status1 41 3005\n", BSA_RC_ABORT_SYSTEM_ERROR, "completion status=failed"},
    };
    const std::string conf = server_.read_file("mmd.conf");
    for (const row &r : rows) {
        SCOPED_TRACE(r.completion);
        const size_t before = job_lines().size();
        ASSERT_EQ(open(false, {}, "INFORMIX"), 0) << last_error();
        ASSERT_EQ(BSABeginTxn(handle_), 0) << last_error();
        ASSERT_EQ(_qxbsa_informix_setup_job(session()), 0);
        ObjectDescriptor d = road_descriptor();
        snprintf(d.objectOwner.bsaObjectOwner, sizeof d.objectOwner.bsaObjectOwner, "INFORMIX");
        ASSERT_EQ(BSACreateObject(handle_, &d, nullptr), 0) << last_error() << messages();
        ASSERT_EQ(BSAEndData(handle_), 0) << last_error();
        ASSERT_TRUE(server_.write_file("mmd.conf", conf + r.rule));
        EXPECT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), r.result) << messages();
        ASSERT_TRUE(server_.write_file("mmd.conf", conf));
        std::vector<std::string> ends;
        const std::vector<std::string> all = job_lines();
        for (size_t i = before; i < all.size(); ++i)
            if (all[i].rfind("90\t", 0) == 0)
                ends.push_back(all[i]);
        ASSERT_EQ(ends.size(), 1u) << server_.read_file(QVRSIMD_JOBD_LOG);
        EXPECT_NE(ends[0].find(r.completion), std::string::npos) << ends[0];
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
}

// An additional data pool asks for a twin: beside the save set a second
// session asks for a clone of it in that pool. The stand-in has no Client
// Direct device, the one stream a twin copies, so only the twin fails: the
// save set stands and the transaction commits.
TEST_F(XbsaRoad, DISABLED_AnAdditionalPoolStartsATwinBesideTheSaveSet)
{
    const std::string data = road_data(300000);
    for (const bool twin : {true, false}) {
        SCOPED_TRACE(twin ? "with a twin pool" : "without");
        ASSERT_TRUE(server_.write_file(QVRSIMD_MMD_LOG, ""));
        std::vector<std::string> extra;
        if (twin)
            extra.push_back("QVR_DATA_VOLUME_POOL_ADDITIONAL=Clone");
        ASSERT_EQ(open(false, extra), 0) << last_error();
        std::string said;
        said = testutil::capture_stderr(dir_ + "/err", [&] { save(data, {65535}); });
        if (HasFatalFailure())
            return;
        const std::string mmd = server_.read_file(QVRSIMD_MMD_LOG);
        if (!twin) {
            EXPECT_EQ(mmd.find("Twinning session"), std::string::npos) << mmd;
            EXPECT_EQ(mmd.find("clonestart"), std::string::npos) << mmd;
            continue;
        }
        // The twin asked for a clone of the save set (where it then fails
        // depends on how far the save set got meanwhile).
        EXPECT_NE(mmd.find("clonestart\n"), std::string::npos) << mmd;
        EXPECT_NE(said.find("Twinning thread failed with error"), std::string::npos) << said;
        // The save set itself was kept.
        restart();
        if (HasFatalFailure())
            return;
        std::string got;
        ASSERT_EQ(restore(false, &got), BSA_RC_NO_MORE_DATA) << last_error() << messages();
        EXPECT_TRUE(got == data);
        ASSERT_TRUE(restart_empty()) << server_.error();
    }
}

// The suites matching filter in a private network namespace of their own,
// where the stand-in owns port 111.
void run_in_private_net(const char *filter)
{
    qvrsimd_test::expect_private_run_passes(filter);
}

// Each in a private run of its own: the big objects take a while.
TEST(XbsaCallerRoadPrivate, BigObjects)
{
    run_in_private_net("XbsaCallerRoadBig.DISABLED_*");
}
TEST(XbsaCallerRoadPrivate, ConcurrentAndVersions)
{
    run_in_private_net("XbsaCallerRoad.DISABLED_*");
}
TEST(XbsaCallerRoadPrivate, StoppedServer)
{
    run_in_private_net("XbsaCallerRoadStopped.DISABLED_*");
}
TEST(XbsaRoadPrivate, All)
{
    run_in_private_net("XbsaRoad.DISABLED_*:-XbsaRoad.DISABLED_AFrozenServers*");
}
// Apart: it stops the stand-in, which the test then lets go on.
TEST(XbsaRoadPrivate, FrozenServer)
{
    run_in_private_net("XbsaRoad.DISABLED_AFrozenServers*");
}
// The index, job and other road suites in a run of their own.
TEST(XbsaRoadPrivate, Others)
{
    run_in_private_net("XbsaRoad?*.DISABLED_*");
}

}  // namespace
