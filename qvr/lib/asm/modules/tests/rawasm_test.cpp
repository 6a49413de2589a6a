// The raw-device module: length texts, the -L setting per device and per
// thread, the reserved bytes of QVR_RAW_DEVICE_SKIP_BYTES, the Oracle
// argument, the reader's stop at the length, and devices (plain files in
// their place) saved through the walker and written back into existing
// targets without truncating them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "qvr/lib/asm/modules/asm_rawasm.h"
#include "testutil/asm_mods_fixture.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/protocols/saverec.h"

namespace {

// An ID list from words: the module name, then its arguments.
struct Spec {
    std::vector<idasm> nodes;
    std::vector<std::string> words;
    explicit Spec(std::initializer_list<const char *> w) : words(w.begin(), w.end())
    {
        nodes.resize(words.size());
        for (size_t i = 0; i < words.size(); ++i) {
            nodes[i].id_str = words[i].data();
            nodes[i].id_next = i + 1 < words.size() ? &nodes[i + 1] : nullptr;
        }
    }
    const idasm *head() const { return nodes.empty() ? nullptr : &nodes[0]; }
};

TEST(RawLength, TextsAndUnits)
{
    struct Case {
        const char *text;
        uint64_t want;  // 0: refused
    } cases[] = {{"2b", 1024},
                 {"1M", 1024000},
                 {"3k", 3072},
                 {"7", 7},
                 {"1G", 1024000000},
                 {"12m", 12288000},
                 {"0", 0},
                 {"xyz", 0},
                 {"5q", 0},
                 {"", 0},
                 {"99999999999999999999g", 0},
                 {"-4k", 0}};
    for (const Case &c : cases) {
        uint64_t v = 77;
        int r = -1;
        testutil::capture_stderr("/dev/null", [&] { r = getlength(c.text, &v); });
        EXPECT_EQ(r, c.want ? 1 : 0) << c.text;
        EXPECT_EQ(v, c.want ? c.want : 77u) << c.text;
    }
}

TEST(RawLength, EachDeviceHasItsOwnAndEachThreadItsOwn)
{
    struct Step {
        Spec spec;
        uint64_t want;
    } steps[] = {
        {Spec{"rawasm", "-L2b"}, 1024},
        {Spec{"rawasm"}, 0},  // no -L: no limit carried over
        {Spec{"rawasm", "-x", "-L", "4k"}, 4096},
        {Spec{"rawasm", "-Lxyz"}, 4096},  // refused: the limit stays
        {Spec{"rawasm", "-L"}, 0},
        {Spec{"rawasm", "-L0"}, 0},
    };
    testutil::capture_stderr("/dev/null", [&] {
        for (const Step &s : steps) {
            rawasm_setlength(s.spec.head(), "dev");
            EXPECT_EQ(rawasm_length(), s.want) << s.spec.words.back();
        }
    });
    rawasm_set_length_value(4096);
    uint64_t other = 1;
    std::thread([&] { other = rawasm_length(); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(rawasm_length(), 4096u);
    rawasm_set_length_value(0);
}

TEST(RawSkip, ReservedBytesByDevice)
{
    asmtest::TempDir t;
    struct Case {
        const char *env;
        std::string path;
        uint64_t want;
    } cases[] = {
        {"/dev/rdsk/a=1K:/dev/rdsk/b=2K", "/dev/rdsk/b", 2048},
        {"/dev/rdsk/a=1K:/dev/rdsk/b=2K", "/dev/rdsk/a", 1024},
        {"/dev/rdsk/a=1K:/dev/rdsk/b=2K", "/dev/rdsk/c", 0},
        {"/dev/rdsk/a=1K", "/dev/rdsk/./x/../a", 1024},
        {"/dev/rdsk/a=junk", "/dev/rdsk/a", 0},
        {"", "/dev/rdsk/a", 0},
        {nullptr, "/dev/rdsk/a", 0},
    };
    const char *was = std::getenv("QVR_RAW_DEVICE_SKIP_BYTES");
    const std::string keep = was ? was : "";
    for (const Case &c : cases) {
        if (c.env)
            setenv("QVR_RAW_DEVICE_SKIP_BYTES", c.env, 1);
        else
            unsetenv("QVR_RAW_DEVICE_SKIP_BYTES");
        uint64_t v = 1;
        testutil::capture_stderr(t.path + "/err", [&] { v = getskipvalue(c.path.c_str()); });
        EXPECT_EQ(v, c.want) << (c.env ? c.env : "(unset)") << " " << c.path;
    }
    // A relative name is taken from the current directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    setenv("QVR_RAW_DEVICE_SKIP_BYTES", (std::string(cwd) + "/rel=3b").c_str(), 1);
    EXPECT_EQ(getskipvalue("rel"), 1536u);
    if (was)
        setenv("QVR_RAW_DEVICE_SKIP_BYTES", keep.c_str(), 1);
    else
        unsetenv("QVR_RAW_DEVICE_SKIP_BYTES");
}

TEST(RawOracle, ArgumentForms)
{
    struct Case {
        Spec spec;
        int status;  // 2: none
        uint64_t reserved, header, third;
    } cases[] = {
        {Spec{"rawasm", "-o8192|8192|0"}, 0, 8192, 8192, 0},
        {Spec{"rawasm", "-L4k", "-o1|2|3"}, 0, 1, 2, 3},
        {Spec{"rawasm", "-o1|2"}, -1, 0, 0, 0},
        {Spec{"rawasm", "-o|2|3"}, -1, 0, 0, 0},
        {Spec{"rawasm", "-o1|2|"}, -1, 0, 0, 0},
        {Spec{"rawasm", "-o1|x|3"}, -1, 0, 0, 0},
        {Spec{"rawasm", "-o1|2|3|4"}, -1, 0, 0, 0},
        {Spec{"rawasm", "-L4k"}, 2, 0, 0, 0},
        {Spec{"rawasm"}, 2, 0, 0, 0},
    };
    for (const Case &c : cases) {
        oracle_parms *p = nullptr;
        testutil::capture_stderr("/dev/null", [&] { p = get_oracle_parms(c.spec.head()); });
        if (c.status == 2) {
            EXPECT_EQ(p, nullptr) << c.spec.words.back();
            continue;
        }
        ASSERT_NE(p, nullptr) << c.spec.words.back();
        EXPECT_EQ(p->status, c.status) << c.spec.words.back();
        if (c.status == 0) {
            EXPECT_EQ(p->reserved, c.reserved);
            EXPECT_EQ(p->header, c.header);
            EXPECT_EQ(p->third, c.third);
        }
        std::free(p);
    }
    setenv("QVR_ORACLEASM_OFF", "1", 1);
    Spec on{"rawasm", "-o1|2|3"};
    EXPECT_EQ(get_oracle_parms(on.head()), nullptr);
    unsetenv("QVR_ORACLEASM_OFF");
}

TEST(RawRead, StopsAtTheLengthAndReportsAnEarlyEnd)
{
    asmtest::TempDir t;
    const std::string p = t.path + "/dev";
    modtest::put(p, modtest::noise(5000, 3));
    struct Case {
        uint64_t length;
        std::vector<long> reads;  // results of reads of 4096
    } cases[] = {{0, {4096, 904, 0}}, {3000, {3000, 0}}, {6000, {4096, 904, -1}}};
    for (const Case &c : cases) {
        rawasm_set_length_value(c.length);
        fhandle_t f;
        fhandle_init(&f, open(p.c_str(), O_RDONLY));
        char buf[4096];
        std::vector<long> got;
        testutil::capture_stderr(t.path + "/err", [&] {
            for (long r = 1; r > 0;) {
                r = rawasm_read(&f, buf, sizeof buf);
                got.push_back(r);
                if (r > 0)
                    f.offset += static_cast<uint64_t>(r);
            }
        });
        EXPECT_EQ(got, c.reads) << c.length;
        if (got.back() < 0) {
            EXPECT_EQ(errno, EIO);
        }
        close(f.fd);
    }
    rawasm_set_length_value(0);
}

struct RawTree : modtest::Tree {
    void TearDown() override
    {
        unsetenv("QVR_RAW_DEVICE_SKIP_BYTES");
        modtest::Tree::TearDown();
    }
};

TEST_F(RawTree, DevicesSavedAndWrittenBackIntoExistingTargets)
{
    const std::string dev = modtest::noise(100000, 1), dev2 = modtest::noise(70000, 2);
    modtest::put(root + "/.qvr", "rawasm -L4k : dev\nrawasm : dev2\n");
    modtest::put(root + "/dev", dev);
    modtest::put(root + "/dev2", dev2);
    modtest::put(root + "/f", "plain\n");
    ASSERT_EQ(save(root), ASM_OK) << said;

    struct Case {
        const char *skip;  // reserved bytes of target/dev, or absent
        bool dev2_exists;
        int want;
        size_t kept;  // leading bytes of target/dev left alone
    } cases[] = {{nullptr, true, ASM_OK, 0},
                 {"1K", true, ASM_OK, 1024},
                 {nullptr, false, ASM_WARNING, 0}};
    for (const Case &c : cases) {
        testutil::remove_tree(target);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        const std::string old(200000, 'x');
        modtest::put(target + "/dev", old);
        if (c.dev2_exists)
            modtest::put(target + "/dev2", old);
        if (c.skip)
            setenv("QVR_RAW_DEVICE_SKIP_BYTES", (target + "/dev=" + c.skip).c_str(), 1);
        else
            unsetenv("QVR_RAW_DEVICE_SKIP_BYTES");
        EXPECT_EQ(recover(root, target), c.want) << said;
        // The limit: 4096 bytes written, the rest of the target untouched.
        const std::string got = modtest::slurp(target + "/dev");
        ASSERT_EQ(got.size(), old.size());
        EXPECT_TRUE(got.compare(0, c.kept, old, 0, c.kept) == 0);
        EXPECT_TRUE(got.compare(c.kept, 4096 - c.kept, dev, c.kept, 4096 - c.kept) == 0) << c.kept;
        EXPECT_TRUE(got.compare(4096, std::string::npos, old, 4096, std::string::npos) == 0);
        if (c.dev2_exists) {
            // No -L for dev2: saved whole, written over the start of its target.
            const std::string got2 = modtest::slurp(target + "/dev2");
            EXPECT_TRUE(got2.compare(0, dev2.size(), dev) != 0);
            EXPECT_EQ(got2.substr(0, dev2.size()), dev2);
            EXPECT_EQ(got2.size(), old.size());
        } else {
            EXPECT_NE(said.find("does not already exist"), std::string::npos) << said;
            EXPECT_EQ(access((target + "/dev2").c_str(), F_OK), -1);
        }
        // The stream stayed in step for the plain file.
        EXPECT_EQ(modtest::slurp(target + "/f"), "plain\n");
    }
}

// Under a relocation target, a name that is a link there is not followed.
TEST_F(RawTree, ALinkInTheTargetIsNotWrittenThrough)
{
    modtest::put(root + "/.qvr", "rawasm : dev\n");
    modtest::put(root + "/dev", "device bytes\n");
    ASSERT_EQ(save(root), ASM_OK) << said;
    const std::string outside = t.path + "/outside";
    modtest::put(outside, "keep me\n");
    ASSERT_EQ(symlink(outside.c_str(), (target + "/dev").c_str()), 0);
    EXPECT_EQ(recover(root, target), ASM_WARNING) << said;
    EXPECT_EQ(modtest::slurp(outside), "keep me\n");
}

}  // namespace

namespace {

// The Oracle argument: the reserved area is never written, the held-back
// header region holds the saved header once the recover is done. A device
// saved shorter than its held-back region has no header to write: the
// recover fails and the target keeps what it held.
TEST_F(RawTree, OracleRecoverKeepsTheReservedAreaAndWritesTheHeader)
{
    struct Case {
        size_t size;
        int want;
    } cases[] = {{40000, ASM_OK}, {10000, ASM_ERROR}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        testutil::remove_tree(root);
        testutil::remove_tree(target);
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        const std::string dev = modtest::noise(c.size, 3);
        modtest::put(root + "/.qvr", "rawasm \"-o8192|8192|0\" : dev\n");
        modtest::put(root + "/dev", dev);
        modtest::put(root + "/f", "plain\n");
        ASSERT_EQ(save(root), ASM_OK) << said;
        const std::string old(50000, 'x');
        modtest::put(target + "/dev", old);
        EXPECT_EQ(recover(root, target), c.want) << said;
        const std::string got = modtest::slurp(target + "/dev");
        if (c.want == ASM_OK) {
            ASSERT_EQ(got.size(), old.size());
            EXPECT_TRUE(got.compare(0, 8192, old, 0, 8192) == 0);
            EXPECT_TRUE(got.compare(8192, dev.size() - 8192, dev, 8192, dev.size() - 8192) == 0);
            EXPECT_TRUE(got.compare(dev.size(), std::string::npos, old, dev.size(),
                                    std::string::npos) == 0);
            EXPECT_EQ(modtest::slurp(target + "/f"), "plain\n");
        } else {
            // Ended by what follows the data: a section of another type, or the end.
            EXPECT_NE(said.find("Oracle ASDF recover: "), std::string::npos) << said;
            EXPECT_EQ(got, old);
        }
    }
}

}  // namespace
