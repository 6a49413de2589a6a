// The DMF module over the stand-in backup library (testbed/fakebapi):
// online, sparse and migrated files round trip with the library handed
// the recovered file's descriptor; a 7 GiB hole travels as empty data
// sections of 0xC0000000; a missing library or a refused metadata part
// fails only that file and keeps the stream in step; the session's label
// and mode, the ACL probe and the estimate.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <regex>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "liblocal/data/qjuuid.h"
#include "qvr/lib/asm/walk/asm_acl.h"
#include "qvr/lib/asm/modules/asm_dmfasm.h"
#include "testutil/asm_mods_fixture.h"
#include "qvr/lib/client/clientfacts.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/mmd/session_state.h"

namespace {

struct Dmf : modtest::Tree {
    std::string log = t.path + "/bapi.log";
    void SetUp() override
    {
        modtest::Tree::SetUp();
        Dmf_handle_library = FAKEHANDLE_SO;
        Dmf_bapi_library = FAKEBAPI_SO;
        setenv("FAKEBAPI_LOG", log.c_str(), 1);
        unsetenv("FAKEBAPI_FAIL");
    }
    void TearDown() override
    {
        unsetenv("FAKEBAPI_LOG");
        unsetenv("FAKEBAPI_FAIL");
        unsetenv("FAKEBAPI_CHUNK");
        Dmf_handle_library = "libhandle.so";
        Dmf_bapi_library = "libbapi.so";
        modtest::Tree::TearDown();
    }
    std::string same(const std::string &f)
    {
        return modtest::sh("cmp '" + root + "/" + f + "' '" + target + "/" + f + "' && echo same");
    }
    long du_k(const std::string &p)
    {
        return std::stol(modtest::sh("du -k '" + p + "' | cut -f1"));
    }
    // Saves in a thread of its own (a thread keeps the library session it
    // made); the walk result.
    int save_in_thread(const std::function<void()> &before = {})
    {
        int r = 0;
        // The save context keeps the walker block of the thread that used it.
        sess.sv_asmt = nullptr;
        std::thread([&] {
            if (before)
                before();
            r = save(root);
        }).join();
        sess.sv_asmt = nullptr;
        return r;
    }
};

// Each save file of a stream: its name, client attributes' type word and
// whether an ACL section (0x3800) travels with it.
struct Saved {
    uint64_t type = 0;
    bool acl_section = false;
};
std::map<std::string, Saved> saved_files(const std::string &file)
{
    std::map<std::string, Saved> out;
    const std::string bytes = modtest::slurp(file);
    FILE *fp = std::fopen(file.c_str(), "rb");
    if (!fp)
        return out;
    XDR x{};
    xdrstdio_create(&x, fp, XDR_DECODE);
    for (;;) {
        sfhead h{};
        if (!xdr_sfhead(&x, &h) || !h.sf_more) {
            xdr_sfhead(&__xdr, &h);
            break;
        }
        Saved s;
        uca *o = uca_alloc();
        if (o && uca_get(&h.sf_saverec, o))
            s.type = uca_type(o);
        uca_free(o);
        const long from = std::ftell(fp);
        uint32_t sum = 0;
        const bool ok = consume_filedata(&x, 0, h.sf_magic == SF_MAGIC3) && xdr_checksum(&x, &sum);
        const long to = std::ftell(fp);
        // Section headers are 8-byte aligned words: type 0x3800 then a length.
        const std::string acl("\x00\x00\x38\x00", 4);
        for (size_t at = bytes.find(acl, static_cast<size_t>(from));
             at != std::string::npos && at < static_cast<size_t>(to); at = bytes.find(acl, at + 1))
            if ((at - static_cast<size_t>(from)) % 4 == 0)
                s.acl_section = true;
        out[h.sf_saverec.sr_filename] = s;
        xdr_sfhead(&__xdr, &h);
        if (!ok)
            break;
    }
    XDR_DESTROY(&x);
    std::fclose(fp);
    return out;
}

// The library's session is made with the release's version text, the mode
// of the index name space and a label of the server and the save set id in
// its short decimal form.
TEST_F(Dmf, SessionLabelAndModeAsTheLibraryRecordsThem)
{
    modtest::put(root + "/.qvr", "dmfasm : a.dmf\n");
    modtest::put(root + "/a.dmf", "managed");
    struct Case {
        const char *server;
        bool wide;  // a 64-bit save set id
        uint32_t name_space;
        const char *label;
        int mode;
    } cases[] = {
        {"backup1", false, 1, "backup1:4242", 1},
        {"backup1", true, 3, "backup1:4294967298", 2},
        {"srv.example", false, 2, "srv.example:4242", 0},
        {nullptr, false, 0, ":4242", 0},
        {"", true, 7, ":4294967298", 0},
    };
    for (const Case &c : cases) {
        std::remove(log.c_str());
        const int r = save_in_thread([&] {
            qvr_t *q = get_qvr_t_varp();
            std::free(q->qvr_server);
            q->qvr_server = c.server ? strdup(c.server) : nullptr;
            if (c.wide)
                qjui_create64(&q->sc.qvr_ssid, QJUI_TYPE_64BIT, 0x100000002ull);
            else
                qjui_create(&q->sc.qvr_ssid, QJUI_TYPE_SAVESET, 4242);
            set_client_namespace(c.name_space);
        });
        EXPECT_EQ(r, ASM_OK) << said;
        const std::string line = modtest::sh("grep '^BapiBkpSessionCreate ' '" + log + "'");
        EXPECT_EQ(line, std::string("BapiBkpSessionCreate Corvane ") + Qvr_release_version + " " +
                            std::to_string(c.mode) + " " + c.label + "\n")
            << c.label;
    }
    // Four dot-separated numbers, ".Build." and the build number.
    EXPECT_TRUE(
        std::regex_match(Qvr_release_version, std::regex("[0-9]+(\\.[0-9]+){3}\\.Build\\.[0-9]+")));
}

// What the probe sees of one file: 1 flag set, 0 not.
int probed(const std::string &path)
{
    std::string name = path;
    sv_t sv{};
    sv.sv_fname = name.data();
    uca a{};
    a.uca_catype = UCA_UNIX;
    a.u.ux.ua.ua_type = 1;
    dmf_acl_probe(&sv, &a);
    return (a.u.ux.ua.ua_type & UA_HAS_ACL) ? 1 : 0;
}

// Any ACL with an entry marks the file: one setfacl gave, and the one the
// mode bits make; the mark reaches the save record while no ACL section
// follows a DMF file (the default module writes one for the same ACL).
TEST_F(Dmf, AclProbeMarksTheRecordWithoutAnAclSection)
{
    modtest::put(root + "/acl.dmf", "managed");
    modtest::put(root + "/plain.dmf", "managed too");
    modtest::put(root + "/acl.txt", "default module");
    if (std::system(
            ("setfacl -m u:12:r,g:13:rw '" + root + "/acl.dmf' '" + root + "/acl.txt' 2>/dev/null")
                .c_str()) != 0)
        GTEST_SKIP() << "the temporary file system takes no ACLs";
    ASSERT_NE(modtest::sh("getfacl -c '" + root + "/acl.dmf' 2>/dev/null").find("user:12:r--"),
              std::string::npos);
    dmf_acl_probe_reset();
    EXPECT_EQ(probed(root + "/acl.dmf"), 1);
    EXPECT_EQ(probed(root + "/plain.dmf"), 1);
    EXPECT_EQ(probed(root + "/missing.dmf"), 0);

    modtest::put(root + "/.qvr", "dmfasm : *.dmf\n");
    ASSERT_EQ(save_in_thread(), ASM_OK) << said;
    auto files = saved_files(stream);
    for (const char *f : {"acl.dmf", "plain.dmf"}) {
        ASSERT_EQ(files.count(root + "/" + f), 1u) << f;
        EXPECT_TRUE(files[root + "/" + f].type & UA_HAS_ACL) << f;
        EXPECT_FALSE(files[root + "/" + f].acl_section) << f;
    }
    // The default module's own ACL hooks write the section (when they run).
    if (acl_avail()) {
        EXPECT_TRUE(files[root + "/acl.txt"].type & UA_HAS_ACL);
        EXPECT_TRUE(files[root + "/acl.txt"].acl_section);
    }
}

// On a file system without ACLs (ramfs, in a mount name space of a child
// process) the probe marks nothing and turns itself off for the process:
// a file with an ACL after it is not marked either.
TEST_F(Dmf, AclProbeTurnsOffWhereTheFileSystemHasNoAcls)
{
    const std::string withacl = root + "/acl.dmf";
    modtest::put(withacl, "x");
    if (std::system(("setfacl -m u:12:r '" + withacl + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the temporary file system takes no ACLs";
    const std::string mnt = t.path + "/ramfs";
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", mnt.c_str(), "ramfs", 0, nullptr) != 0)
            _exit(77);
        const std::string f = mnt + "/f.dmf";
        const int fd = open(f.c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0)
            _exit(78);
        close(fd);
        dmf_acl_probe_reset();
        int code = 0;
        code |= probed(f) << 0;        // ramfs: EOPNOTSUPP
        code |= probed(withacl) << 1;  // probe off by now
        dmf_acl_probe_reset();
        code |= (probed(withacl) ^ 1) << 2;  // on again once bound again
        _exit(code);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    if (WEXITSTATUS(st) == 77)
        GTEST_SKIP() << "no mount name space for a ramfs here";
    EXPECT_EQ(WEXITSTATUS(st), 0)
        << "bits: 1 ramfs file marked, 2 marked after off, 4 not marked once on";
}

// The count-only walk's estimate of a DMF file follows the library's stat:
// its data extents, not its size (a 32 MiB hole costs nothing), and for a
// migrated file its metadata only. Measured against a real save of the
// same trees.
TEST_F(Dmf, EstimateFollowsTheLibrarysStat)
{
    setenv("FAKEBAPI_CHUNK", "4096", 1);
    modtest::put(root + "/.qvr", "dmfasm : a.dmf b.offline\n");
    auto measure = [&](uint64_t *estimate, uint64_t *headers) {
        sv.sv_data_bytes = sv.sv_trailer_bytes = 0;
        EXPECT_EQ(save_in_thread([] { get_asm_t_varp()->Bflg = 1; }), ASM_OK) << said;
        *estimate = sv.sv_data_bytes;
        *headers = sv.sv_trailer_bytes;
        EXPECT_EQ(save_in_thread(), ASM_OK) << said;
        return modtest::slurp(stream).size();
    };
    modtest::put(root + "/a.dmf", "x");
    modtest::put(root + "/b.offline", "y");
    uint64_t e0 = 0, h0 = 0;
    const size_t s0 = measure(&e0, &h0);

    const std::string a = root + "/a.dmf";
    modtest::put(a, modtest::noise(200000, 3));
    ASSERT_EQ(std::system(("truncate -s " + std::to_string(200000 + (32 << 20)) + " '" + a +
                           "' && head -c 100000 /dev/urandom >> '" + a + "'")
                              .c_str()),
              0);
    modtest::put(root + "/b.offline", modtest::noise(50000, 4));
    uint64_t e1 = 0, h1 = 0;
    const size_t s1 = measure(&e1, &h1);
    unsetenv("FAKEBAPI_CHUNK");

    ASSERT_GT(s1, s0 + 290000);
    const uint64_t real = s1 - s0, estimated = e1 - e0;
    EXPECT_GE(estimated, real - real / 50) << real;
    EXPECT_LE(estimated, real + real / 50) << real;
    EXPECT_EQ(h1, h0);
    // Each file's record is counted as written: 12 bytes each, ASDF.
    EXPECT_GE(h0, 2u * 12);
    ASSERT_EQ(recover(root, target), ASM_OK) << said;
    EXPECT_EQ(same("a.dmf"), "same\n");
}

TEST_F(Dmf, OnlineSparseAndMigratedFilesRoundTrip)
{
    modtest::put(root + "/.qvr", "dmfasm : *.dmf *.offline\n");
    modtest::put(root + "/data.dmf", modtest::noise(200000, 9));
    const std::string sparse = root + "/sparse.dmf";
    ASSERT_EQ(std::system(("printf head | dd of='" + sparse +
                           "' bs=1 seek=0 conv=notrunc 2>/dev/null && " + "printf tail | dd of='" +
                           sparse + "' bs=1M seek=1 conv=notrunc 2>/dev/null && " +
                           "truncate -s 3M '" + sparse + "'")
                              .c_str()),
              0);
    modtest::put(root + "/cold.offline", modtest::noise(50000, 10));
    modtest::put(root + "/plain", "not managed");
    // The save creates its library session: in a thread that has none yet.
    ASSERT_EQ(save_in_thread(), ASM_OK) << said;
    ASSERT_EQ(recover(root, target), ASM_OK) << said;
    for (const char *f : {"data.dmf", "sparse.dmf", "plain"})
        EXPECT_EQ(same(f), "same\n") << f;
    EXPECT_LE(du_k(target + "/sparse.dmf"), 64);
    // A migrated file comes back at its size, its data left to the library.
    struct stat st {};
    ASSERT_EQ(stat((target + "/cold.offline").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 50000);
    const std::string calls = modtest::slurp(log);
    EXPECT_NE(calls.find("BapiBkpSessionCreate Corvane"), std::string::npos) << calls;
    // Every file opened by the library on recover is a descriptor of ours.
    EXPECT_NE(calls.find("BapiRstFileWriteOpaque open /proc/self/fd/"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("BapiRstFileWriteOpaque open /"),
              calls.find("BapiRstFileWriteOpaque open /proc/self/fd/"));
    EXPECT_EQ(modtest::sh("grep -c 'BapiRstFileWriteOpaque open' '" + log + "'"), "3\n");
    EXPECT_EQ(modtest::sh("grep 'open /' '" + log + "' | grep -vc /proc/self/fd/"), "0\n");
}

TEST_F(Dmf, ASevenGiBHoleTravelsInThreeGiBSteps)
{
    const std::string big = root + "/hole.dmf";
    const uint64_t at = 7ull << 30;
    ASSERT_EQ(std::system(("printf tail | dd of='" + big + "' bs=1 seek=" + std::to_string(at) +
                           " conv=notrunc 2>/dev/null")
                              .c_str()),
              0);
    modtest::put(root + "/.qvr", "dmfasm : hole.dmf\n");
    ASSERT_EQ(save(root), ASM_OK) << said;
    // Data sections of type 0x0100 whose body is only their offset 0xC0000000.
    const std::string s = modtest::slurp(stream);
    const std::string empty("\x00\x00\x01\x00\x00\x00\x00\x04\xC0\x00\x00\x00", 12);
    size_t n = 0;
    for (size_t p = s.find(empty); p != std::string::npos; p = s.find(empty, p + 1))
        ++n;
    EXPECT_EQ(n, 2u);
    // The last data section carries the 1 GiB still pending.
    const std::string last("\x00\x00\x01\x00\x00\x00\x00\x08\x40\x00\x00\x00tail", 16);
    EXPECT_NE(s.find(last), std::string::npos);
    ASSERT_EQ(recover(root, target), ASM_OK) << said;
    struct stat st {};
    ASSERT_EQ(stat((target + "/hole.dmf").c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), at + 4);
    EXPECT_EQ(modtest::sh("tail -c 4 '" + target + "/hole.dmf'"), "tail");
    EXPECT_LE(du_k(target + "/hole.dmf"), 64);
}

TEST_F(Dmf, FailuresStayWithTheirFile)
{
    modtest::put(root + "/.qvr", "dmfasm : a.dmf\n");
    modtest::put(root + "/a.dmf", "managed bytes");
    modtest::put(root + "/b", "after it");
    // No library: the file is refused, the others saved.
    // A thread of its own: a thread keeps the session it made.
    Dmf_bapi_library = "/nonexistent/libbapi.so";
    int r = 0;
    // The save context keeps the walker block of the thread that used it.
    sess.sv_asmt = nullptr;
    std::thread([&] { r = save(root); }).join();
    sess.sv_asmt = nullptr;
    EXPECT_EQ(r, ASM_WARNING) << said;
    EXPECT_NE(said.find("Bapi or XFS handle library not found for path '" + root + "/a.dmf'"),
              std::string::npos)
        << said;
    ASSERT_EQ(recover(root, target), ASM_OK) << said;
    EXPECT_EQ(same("b"), "same\n");
    EXPECT_EQ(access((target + "/a.dmf").c_str(), F_OK), -1);

    // The library refuses the metadata: its data sections are refused as
    // unread (32067), WARNING, and the next file still comes back.
    Dmf_bapi_library = FAKEBAPI_SO;
    // The save context keeps the walker block of the thread that used it.
    sess.sv_asmt = nullptr;
    std::thread([&] { r = save(root); }).join();
    sess.sv_asmt = nullptr;
    ASSERT_EQ(r, ASM_OK) << said;
    ASSERT_EQ(std::system(("rm -rf '" + target + "' && mkdir '" + target + "'").c_str()), 0);
    setenv("FAKEBAPI_FAIL", "BapiRstFileWriteOpaque", 1);
    EXPECT_EQ(recover(root, target), ASM_WARNING) << said;
    EXPECT_NE(said.find("Unable to recover metadata for file '" + target + "/a.dmf'"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Internal dmfasm error, metadata unread. File " + target +
                        "/a.dmf not recovered"),
              std::string::npos)
        << said;
    EXPECT_EQ(same("b"), "same\n");
}

// A file the library fails: on save it is told to drop the file it opened;
// on recover a restore it closes as failed is reported for that file.
TEST_F(Dmf, WhatTheLibraryFailsIsDroppedAndReported)
{
    modtest::put(root + "/.qvr", "dmfasm : a.dmf cold.offline\n");
    modtest::put(root + "/a.dmf", modtest::noise(20000, 12));
    modtest::put(root + "/cold.offline", modtest::noise(100000, 13));
    setenv("FAKEBAPI_FAIL", "BapiBkpFileReadData", 1);
    EXPECT_EQ(save_in_thread(), ASM_WARNING) << said;
    EXPECT_NE(said.find("BapiBkpFileReadData failed for " + root + "/a.dmf"), std::string::npos)
        << said;
    const std::string calls = modtest::slurp(log);
    EXPECT_NE(calls.find("BapiBkpFileClose 1"), std::string::npos) << calls;

    // The migrated file's size cannot be set under the file-size limit.
    unsetenv("FAKEBAPI_FAIL");
    ASSERT_EQ(save_in_thread(), ASM_OK) << said;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 50000;
    auto was = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    const int r = recover(root, target);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, was);
    EXPECT_EQ(r, ASM_WARNING) << said;
    EXPECT_NE(said.find("Unable to recover metadata for file '" + target + "/cold.offline'"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("5087"), std::string::npos) << said;
    EXPECT_NE(said.find("Unknown Dmfasm error for " + target + "/cold.offline."), std::string::npos)
        << said;
    EXPECT_EQ(same("a.dmf"), "same\n");
}

}  // namespace
