// The DMF module over the stand-in backup library (testbed/fakebapi):
// online, sparse and migrated files round trip with the library handed
// the recovered file's descriptor; a 7 GiB hole travels as empty data
// sections of 0xC0000000; a missing library or a refused metadata part
// fails only that file and keeps the stream in step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "qvr/lib/asm/asm_dmfasm.h"
#include "qvr/lib/asm/tests/mods_fixture.h"
#include "qvr/lib/savestream/asm_seam.h"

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
        Dmf_handle_library = "libhandle.so";
        Dmf_bapi_library = "libbapi.so";
        modtest::Tree::TearDown();
    }
    std::string same(const std::string &f)
    {
        return modtest::sh("cmp '" + root + "/" + f + "' '" + target + "/" + f + "' && echo same");
    }
    long du_k(const std::string &p) { return std::stol(modtest::sh("du -k '" + p + "' | cut -f1")); }
};

TEST_F(Dmf, OnlineSparseAndMigratedFilesRoundTrip)
{
    modtest::put(root + "/.qvr", "dmfasm : *.dmf *.offline\n");
    modtest::put(root + "/data.dmf", modtest::noise(200000, 9));
    const std::string sparse = root + "/sparse.dmf";
    ASSERT_EQ(std::system(("printf head | dd of='" + sparse + "' bs=1 seek=0 conv=notrunc 2>/dev/null && " +
                           "printf tail | dd of='" + sparse + "' bs=1M seek=1 conv=notrunc 2>/dev/null && " +
                           "truncate -s 3M '" + sparse + "'")
                              .c_str()),
              0);
    modtest::put(root + "/cold.offline", modtest::noise(50000, 10));
    modtest::put(root + "/plain", "not managed");
    ASSERT_EQ(save(root), ASM_OK) << said;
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
    EXPECT_EQ(calls.find("BapiRstFileWriteOpaque open /"), calls.find("BapiRstFileWriteOpaque open /proc/self/fd/"));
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
    EXPECT_NE(said.find("Bapi or XFS handle library not found for path '" + root + "/a.dmf'"), std::string::npos)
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
    EXPECT_NE(said.find("Unable to recover metadata for file '" + target + "/a.dmf'"), std::string::npos) << said;
    EXPECT_NE(said.find("Internal dmfasm error, metadata unread. File " + target + "/a.dmf not recovered"),
              std::string::npos)
        << said;
    EXPECT_EQ(same("b"), "same\n");
}

}  // namespace
