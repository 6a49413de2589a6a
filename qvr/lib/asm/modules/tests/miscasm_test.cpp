// The synthetic-data, head, log and mail modules through the walker and the
// recover driver: bigasm's generated words and their check (a corrupted
// word, the first-word rule, 1 GiB verified), headasm's head in the saved
// attributes, logasm's growing file without size warnings, and mailasm
// waiting for a lock that dotlockfile(1) holds.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "messages/debug.h"
#include "qvr/lib/asm/modules/asm_miscasm.h"
#include "testutil/asm_mods_fixture.h"
#include "testutil/test_clock.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"

namespace {

struct Saved {
    std::string name;
    uint64_t magic;
    int32_t exttype;
    std::string head;
};

// Every save file of a stream file, read with the save-stream filters.
std::vector<Saved> records(const std::string &stream)
{
    std::vector<Saved> out;
    FILE *fp = std::fopen(stream.c_str(), "rb");
    if (!fp)
        return out;
    XDR x;
    xdrstdio_create(&x, fp, XDR_DECODE);
    for (;;) {
        sfhead h{};
        if (!xdr_sfhead(&x, &h) || !h.sf_more) {
            xdr_sfhead(&__xdr, &h);
            break;
        }
        uca *o = uca_alloc();
        Saved s{h.sf_saverec.sr_filename ? h.sf_saverec.sr_filename : "", h.sf_magic, -1, ""};
        if (uca_get(&h.sf_saverec, o)) {
            s.exttype = uca_exttype(o);
            if (s.exttype == EXT_BIGFILE && o->u.ux.ext.ea.big.bytes)
                s.head.assign(o->u.ux.ext.ea.big.bytes, o->u.ux.ext.ea.big.len);
        }
        uca_free(o);
        uint32_t sum = 0;
        const bool ok = consume_filedata(&x, 0, h.sf_magic == SF_MAGIC3) && xdr_checksum(&x, &sum);
        xdr_sfhead(&__xdr, &h);
        out.push_back(s);
        if (!ok)
            break;
    }
    XDR_DESTROY(&x);
    std::fclose(fp);
    return out;
}

const Saved *find(const std::vector<Saved> &v, const std::string &name)
{
    for (const Saved &s : v)
        if (s.name == name)
            return &s;
    return nullptr;
}

struct Misc : modtest::Tree {
    int vflag = Vflag;
    void TearDown() override
    {
        Vflag = vflag;
        Bigasm_checkall = 1;
        modtest::Tree::TearDown();
    }
    // Offset in the stream file of the first big-endian word equal to v
    // that is followed by v + 4.
    long find_word(uint32_t v)
    {
        const std::string s = modtest::slurp(stream);
        uint32_t pair[2] = {htonl(v), htonl(v + 4)};
        const size_t at = s.find(std::string(reinterpret_cast<char *>(pair), 8));
        return at == std::string::npos ? -1 : static_cast<long>(at);
    }
};

TEST(BigasmCheck, WordsCarryTheirOffsets)
{
    auto words = [](std::vector<uint32_t> v) {
        std::string s;
        for (uint32_t w : v) {
            const uint32_t n = htonl(w);
            s.append(reinterpret_cast<const char *>(&n), 4);
        }
        return s;
    };
    struct Case {
        const char *what;
        int checkall;
        std::string data;
        uint64_t at;
        int ok;
    } cases[] = {
        {"every word", 1, words({4096, 4100, 4104, 4108}), 4096, 1},
        {"middle word changed", 1, words({4096, 4100, 7, 4108}), 4096, 0},
        {"low 32 bits past 4 GiB", 1, words({0, 4, 8}), 1ull << 32, 1},
        {"zero chunk, first-word rule", 1, words({8192, 0, 0, 0}), 8192, 1},
        {"zero chunk, wrong first word", 1, words({8196, 0, 0, 0}), 8192, 0},
        {"first word only", 0, words({16, 99, 98}), 16, 1},
    };
    for (const Case &c : cases) {
        Bigasm_checkall = c.checkall;
        std::string said = testutil::capture_stderr("/dev/null", [&] {
            EXPECT_EQ(bigasm_check(reinterpret_cast<const unsigned char *>(c.data.data()),
                                   c.data.size(), c.at),
                      c.ok)
                << c.what;
        });
        (void)said;
    }
    Bigasm_checkall = 1;
}

TEST_F(Misc, BigasmGeneratesTheStreamAndItsRecoverChecksIt)
{
    modtest::put(root + "/.qvr", "bigasm -S10M : big\nbigasm : small\n");
    modtest::put(root + "/big", "x");
    modtest::put(root + "/small", std::string(1000, 'a'));
    Vflag = 1;
    ASSERT_EQ(save(root), ASM_OK) << said;
    EXPECT_NE(said.find("bigasm: generating 10 MB for " + root + "/big"), std::string::npos)
        << said;
    struct stat st {};
    ASSERT_EQ(stat(stream.c_str(), &st), 0);
    EXPECT_GT(st.st_size, 10240000);
    EXPECT_LT(st.st_size, 10240000 + 64 * 1024);
    // The word at byte 4096 of the generated data holds 4096.
    EXPECT_GT(find_word(4096), 0);
    ASSERT_EQ(recover(root, target), ASM_OK) << said;
    // Checked, never written.
    EXPECT_EQ(access((target + "/big").c_str(), F_OK), -1);
    EXPECT_EQ(access((target + "/small").c_str(), F_OK), -1);
    EXPECT_NE(said.find("bigasm: verified 10 MB for " + target + "/big"), std::string::npos)
        << said;
    EXPECT_NE(said.find("bigasm: verified 1 KB for " + target + "/small"), std::string::npos)
        << said;

    // One word in the middle changed: message 4638, WARNING, the rest
    // of the stream still in step.
    const long at = find_word(5 * 1024 * 1024);
    ASSERT_GT(at, 0);
    FILE *fp = std::fopen(stream.c_str(), "r+b");
    ASSERT_NE(fp, nullptr);
    std::fseek(fp, at, SEEK_SET);
    std::fputc(0x7f, fp);
    std::fclose(fp);
    EXPECT_EQ(recover(root, target), ASM_WARNING) << said;
    EXPECT_NE(said.find("expected data value 5242880, got"), std::string::npos) << said;
    EXPECT_NE(said.find("bigasm: verified 1 KB for " + target + "/small"), std::string::npos)
        << said;
}

TEST_F(Misc, BigasmZeroChunksPassTheFirstWordRule)
{
    modtest::put(root + "/.qvr", "bigasm -S 300K : z\n");
    modtest::put(root + "/z", "");
    Bigasm_checkall = 0;
    ASSERT_EQ(save(root), ASM_OK) << said;
    Bigasm_checkall = 1;
    EXPECT_EQ(recover(root, target), ASM_OK) << said;
}

TEST_F(Misc, BigasmVerifiesALargeStream)
{
#if defined(__SANITIZE_ADDRESS__)
    const char *size = "64M";  // 64,000 KiB under the sanitizers
    const uint64_t bytes = 64000ull * 1024;
#else
    const char *size = "1G";  // 1,000,000 KiB
    const uint64_t bytes = 1000000ull * 1024;
#endif
    modtest::put(root + "/.qvr", std::string("bigasm -S") + size + " : g\n");
    modtest::put(root + "/g", "");
    ASSERT_EQ(save(root), ASM_OK) << said;
    struct stat st {};
    ASSERT_EQ(stat(stream.c_str(), &st), 0);
    EXPECT_GT(static_cast<uint64_t>(st.st_size), bytes);
    Vflag = 1;
    EXPECT_EQ(recover(root, target), ASM_OK) << said;
    EXPECT_NE(said.find("bigasm: verified"), std::string::npos) << said;
    unlink(stream.c_str());
}

TEST_F(Misc, HeadasmKeepsTheFirstBytesInTheAttributes)
{
    modtest::put(root + "/.qvr", "headasm -S4K : small large linked\nheadasm : plain\n");
    const std::string large = modtest::noise(1 << 20, 3);
    modtest::put(root + "/small", std::string(100, 's'));
    modtest::put(root + "/large", large);
    modtest::put(root + "/plain", "plain bytes");
    modtest::put(root + "/linked", "two names");
    ASSERT_EQ(link((root + "/linked").c_str(), (root + "/other").c_str()), 0);
    ASSERT_EQ(save(root), ASM_OK) << said;
    const std::vector<Saved> v = records(stream);
    struct Case {
        const char *name;
        std::string head;
    } cases[] = {{"small", std::string(100, 's')},
                 {"large", large.substr(0, 4096)},
                 {"plain", ""},
                 {"linked", ""}};
    for (const Case &c : cases) {
        const Saved *s = find(v, root + "/" + c.name);
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(s->head, c.head) << c.name;
    }
    ASSERT_EQ(recover(root, target), ASM_OK) << said;
    for (const char *f : {"small", "large", "plain", "linked"})
        EXPECT_EQ(modtest::sh("cmp '" + root + "/" + f + "' '" + target + "/" + f +
                              "' && echo same"),
                  "same\n")
            << f;
}

// A read that appends to the file being saved before its first piece.
std::string Grow_path;
long growing_read(fhandle_t *f, void *buf, size_t n)
{
    if (!Grow_path.empty()) {
        FILE *fp = std::fopen(Grow_path.c_str(), "ab");
        std::fputs("appended while saved\n", fp);
        std::fclose(fp);
        Grow_path.clear();
    }
    return read(f->fd, buf, n);
}

TEST_F(Misc, LogasmFileGrowsWithoutSizeWarnings)
{
    struct Case {
        const char *directive;
        bool warned;
    } cases[] = {{"", true}, {"logasm : log\n", false}};
    for (const Case &c : cases) {
        modtest::put(root + "/.qvr", c.directive);
        modtest::put(root + "/log", "line one\n");
        asm_seam_ops ops{};
        ops.read = growing_read;
        asm_seam_ops old = asm_seam_set(ops);
        Grow_path = root + "/log";
        const int r = save(root);
        asm_seam_set(old);
        Grow_path.clear();
        EXPECT_EQ(said.find("size grew during save") != std::string::npos, c.warned)
            << c.directive << said;
        if (c.warned)
            continue;
        EXPECT_EQ(r, ASM_OK) << said;
        ASSERT_EQ(recover(root, target), ASM_OK) << said;
        EXPECT_EQ(said.find("grew by"), std::string::npos) << said;
        EXPECT_EQ(modtest::slurp(target + "/log"), "line one\nappended while saved\n");
    }
}

using Mail = Misc;

// Once the save has paused this often for the lock, its holder appends a
// message and lets the lock go (-1: never).
std::string Mbox;
int Release_at_pause = -1;
std::vector<int> Mail_pauses;
void mail_pause(int ms)
{
    Mail_pauses.push_back(ms);
    if (static_cast<int>(Mail_pauses.size()) == Release_at_pause) {
        EXPECT_EQ(std::system(("printf 'From b\\nsecond\\n' >> '" + Mbox + "' && dotlockfile -u '" +
                               Mbox + ".lock'")
                                  .c_str()),
                  0);
    }
}

TEST_F(Mail, SaveWaitsForTheDotlockHolderAndSavesWhatItLeft)
{
    Mbox = root + "/mbox";
    modtest::put(root + "/.qvr", "mailasm : mbox\nskip : mbox.lock\n");
    modtest::put(Mbox, "From a\nfirst\n");
    // The holder lets go during the save's second pause of 5 s.
    ASSERT_EQ(std::system(("dotlockfile -l -r 0 '" + Mbox + ".lock'").c_str()), 0);
    Vflag = 2;
    Mail_pauses.clear();
    Release_at_pause = 2;
    testutil::set_sleep(mail_pause);
    const int r = save(root);
    testutil::set_sleep(nullptr);
    Release_at_pause = -1;
    ASSERT_EQ(r, ASM_OK) << said;
    EXPECT_EQ(Mail_pauses, (std::vector<int>{MAILASM_WAIT_MS, MAILASM_WAIT_MS}));
    EXPECT_NE(said.find("mailasm restat'ing `" + Mbox + "' after getting lock"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("size grew"), std::string::npos) << said;
    EXPECT_EQ(access((Mbox + ".lock").c_str(), F_OK), -1);
    Vflag = 0;
    ASSERT_EQ(recover(root, target), ASM_OK) << said;
    EXPECT_EQ(modtest::slurp(target + "/mbox"), "From a\nfirst\nFrom b\nsecond\n");
    EXPECT_EQ(access((target + "/mbox.lock").c_str(), F_OK), -1);
}

// A lock held through all 12 attempts, 5 s apart: the mailbox is saved
// without it, and the holder's lock is still there.
TEST_F(Mail, ALockThatStaysIsLeftToItsHolder)
{
    const std::string mbox = root + "/mbox";
    modtest::put(root + "/.qvr", "mailasm : mbox\n");
    modtest::put(mbox, "From a\n");
    ASSERT_EQ(std::system(("dotlockfile -l -r 0 '" + mbox + ".lock'").c_str()), 0);
    Mail_pauses.clear();
    testutil::set_sleep(mail_pause);
    const int r = save(root);
    testutil::set_sleep(nullptr);
    ASSERT_EQ(r, ASM_OK) << said;
    EXPECT_EQ(Mail_pauses, std::vector<int>(MAILASM_ATTEMPTS, MAILASM_WAIT_MS));
    EXPECT_EQ(access((mbox + ".lock").c_str(), F_OK), 0);
    ASSERT_EQ(std::system(("dotlockfile -u '" + mbox + ".lock'").c_str()), 0);
    ASSERT_EQ(recover(root, target), ASM_OK) << said;
    EXPECT_EQ(modtest::slurp(target + "/mbox"), "From a\n");
}

}  // namespace
