// Files saved through wrapper chains and read back through the recover
// engine from a file-backed stream.
#include "qvr/lib/savestream/tests/stream_fixture.h"

#include <cstring>
#include <random>

#include "qvr/lib/savestream/aes_wrap.h"
#include "qvr/lib/savestream/lzw.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/asdf.h"
#include "testutil/asm_double.h"
#include "testutil/datazone_server.h"

namespace {

using namespace sftest;

// The data-zone key comes from the stand-in server's master daemon.
struct keys {
    testutil::DatazoneServer server;
    // Installed before the constructor body runs; the callback it replaces is kept, and the
    // destructor puts it back while server still exists.
    aes_key_fn old_cb = set_aes_user_encryption_key(aes_encrypt_key);
    keys()
    {
        unsigned char key[32];
        for (int i = 0; i < 32; i++)
            key[i] = static_cast<unsigned char>(0xA0 + i);
        EXPECT_TRUE(server.start(key)) << server.error();
        aes_key_init();
    }
    // To be called between the last save and the first recover: the constructor leaves the
    // encrypting callback in place, and reading needs the decrypting one.
    void restoring() { set_aes_user_encryption_key(aes_decrypt_key); }
    ~keys() { set_aes_user_encryption_key(old_cb); }
};

// About one byte in seven is random and the others are letters from a to d, so the data can be
// compressed but are not trivial. The same seed gives the same bytes again, which
// VerifyFindsADifferentFile relies on.
std::string noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng() % 7 == 0 ? rng() : 'a' + rng() % 4);
    return s;
}

// 1 MiB of data, a 64 MiB hole, 5000 bytes, a 3 MiB hole at the end.
void make_sparse(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string a = noise(1 << 20, 1), b = noise(5000, 2);
    ASSERT_EQ(pwrite(fd, a.data(), a.size(), 0), static_cast<ssize_t>(a.size()));
    ASSERT_EQ(pwrite(fd, b.data(), b.size(), (65 << 20)), static_cast<ssize_t>(b.size()));
    // Growing the file with ftruncate instead of writing makes it end in a hole: the data stop at
    // 65 MiB + 5000, the size is 68 MiB + 5000. A reader that only seeks over holes and sets no
    // final size would leave the copy short.
    ASSERT_EQ(ftruncate(fd, (68 << 20) + 5000), 0);
    close(fd);
}

bool same_file(const std::string &a, const std::string &b)
{
    // cmp -s exits with 0 only if both files have the same bytes and the same length; a missing
    // file gives another status and so counts as different.
    return std::system(("cmp -s " + a + " " + b).c_str()) == 0;
}

TEST(SaveRecover, ChainsRoundTripSparseTinyAndEmptyFiles)
{
    testutil::AsmDouble walker;
    struct {
        const char *what;
        // Listed from the innermost wrapper outwards: {cv, AES, CRC} is the chain labelled
        // CRC(AES(cv)).
        std::vector<const asdf_wrapper *> wrappers;
        // The framing, true for data in line and false for buckets; save and recover are given the
        // same value.
        bool bucketless;
    } cases[] = {
        {"no wrapper, buckets", {}, false},
        {"CRC, in line", {&PosixCRC_wrapper}, true},
        {"cv, buckets", {&Compress_wrapper}, false},
        {"AES, in line", {&Aes_wrapper}, true},
        {"CRC(AES(cv)), buckets", {&Compress_wrapper, &Aes_wrapper, &PosixCRC_wrapper}, false},
        {"CRC(AES(cv)), in line", {&Compress_wrapper, &Aes_wrapper, &PosixCRC_wrapper}, true},
        {"xlate(CRC), in line", {&PosixCRC_wrapper, &Xlate_wrapper}, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so that the encrypting callback is back in place after the
        // restoring() of the case before.
        keys k;
        stream_file s;
        std::string sparse = s.dir + "/sparse", tiny = s.dir + "/tiny", empty = s.dir + "/empty";
        make_sparse(sparse);
        write_bytes(tiny, "abc");
        write_bytes(empty, "");
        chain ch(c.wrappers);
        s.open(XDR_ENCODE);
        // The three files follow one another in a single stream, so a recover that reads too
        // little or too much of one file shows up in the next.
        for (auto *src : {&sparse, &tiny, &empty})
            ASSERT_EQ(s.save(*src, ch.head(), c.bucketless), ASM_OK);
        s.close();

        k.restoring();
        s.open(XDR_DECODE);
        for (auto *src : {&sparse, &tiny, &empty}) {
            fhandle_t f = s.recover(*src + ".out", c.bucketless);
            EXPECT_EQ(f.status, ASM_OK) << *src;
            EXPECT_TRUE(same_file(*src, *src + ".out")) << *src;
        }
        // The holes stay holes: far below the 72 MiB of the file.
        EXPECT_LT(stat_of(sparse + ".out").st_blocks * 512, 8 << 20);
        s.close();

        // Opening again starts a second pass from the beginning of the stream. With 'v' the saved
        // data are compared with the source files themselves, so no mismatch may be reported.
        s.open(XDR_DECODE);
        for (auto *src : {&sparse, &tiny, &empty}) {
            fhandle_t f = s.recover(*src, c.bucketless, 'v');
            EXPECT_EQ(f.status, ASM_OK) << *src;
            EXPECT_FALSE(f.mismatch) << *src;
        }
    }
}

// Whole save files: header, sections through CRC(AES(cv)), end and
// checksum; the magic decides the framing (in line, or buckets for SF_MAGIC4).
TEST(SaveRecover, SaveFilesWithHeadersEndToEnd)
{
    testutil::AsmDouble walker;
    for (uint64_t magic : {SF_MAGIC3, SF_MAGIC4}) {
        SCOPED_TRACE(magic);
        bool bucketless = magic != SF_MAGIC4;
        keys k;
        stream_file s;
        std::string sparse = s.dir + "/sparse", tiny = s.dir + "/tiny", empty = s.dir + "/empty";
        make_sparse(sparse);
        write_bytes(tiny, "abc");
        write_bytes(empty, "");
        chain ch({&Compress_wrapper, &Aes_wrapper, &PosixCRC_wrapper});
        s.open(XDR_ENCODE);
        for (auto *src : {&sparse, &tiny, &empty}) {
            sfhead h{};
            h.sf_magic = magic;
            // The header borrows the name from src, which outlives the encoding; nothing here may
            // free it.
            h.sf_saverec.sr_filename = const_cast<char *>(src->c_str());
            h.sf_saverec.sr_savetime = 1700000000;
            h.sf_saverec.sr_catype = 0xA5A5;
            ASSERT_TRUE(xdr_sfhead(&s.x, &h));
            int fd = open(src->c_str(), O_RDONLY);
            fhandle_t f;
            fhandle_init(&f, fd);
            fstat(fd, &f.st);
            f.bucketless = bucketless;
            f.regular = 1;
            f.holey = 1;
            asm_t *a = get_asm_t_varp();
            a->xdrs = &s.x;
            asm_module_t module{ch.head(), nullptr, 0};
            asm_entry_t e{src->c_str(), a, &module};
            // The outcome comes back in f.status, so it has to be checked before the file is
            // closed off with savefile_fini.
            asdf_save_data(&e, nullptr, &f);
            ASSERT_EQ(f.status, ASM_OK);
            fhandle_end(&f);
            close(fd);
            // Ends each file after its data and before the next header; the reading loop takes the
            // checksum at the same place.
            ASSERT_TRUE(savefile_fini(&s.x, bucketless, 0));
        }
        bool_t more = FALSE;  // the end of the save stream
        // A false flag stands where the next header would begin. The reader's last xdr_sfhead
        // finds it and reports it as sf_more, which is how it learns that no file follows.
        ASSERT_TRUE(__qjmo_xdr_bool(&s.x, &more));
        s.close();

        k.restoring();
        s.open(XDR_DECODE);
        for (auto *src : {&sparse, &tiny, &empty}) {
            sfhead h{};
            ASSERT_TRUE(xdr_sfhead(&s.x, &h));
            ASSERT_TRUE(h.sf_more);
            EXPECT_STREQ(h.sf_saverec.sr_filename, src->c_str());
            fhandle_t f = s.recover(*src + ".out", bucketless);
            EXPECT_EQ(f.status, ASM_OK);
            uint32_t sum = 1;
            // The checksum must be taken off the stream here, or the next xdr_sfhead would start
            // in the wrong place. Its value is not compared.
            EXPECT_TRUE(xdr_checksum(&s.x, &sum));
            EXPECT_TRUE(same_file(*src, *src + ".out"));
            xdr_sfhead(&__xdr, &h);
        }
        sfhead end{};
        EXPECT_TRUE(xdr_sfhead(&s.x, &end));
        EXPECT_FALSE(end.sf_more);
    }
}

TEST(SaveRecover, VerifyFindsADifferentFile)
{
    testutil::AsmDouble walker;
    stream_file s;
    std::string src = s.dir + "/f";
    write_bytes(src, noise(20000, 3));
    s.open(XDR_ENCODE);
    // A null chain head saves the data without any wrapper, so no checksum layer has a part in
    // finding the difference.
    ASSERT_EQ(s.save(src, nullptr, true), ASM_OK);
    s.close();
    // The same seed rebuilds the saved bytes, and one bit is then changed at offset 15000. The
    // length stays equal, so only a comparison of the contents can find it.
    std::string other = noise(20000, 3);
    other[15000] ^= 1;
    write_bytes(src, other);
    s.open(XDR_DECODE);
    fhandle_t f = s.recover(src, true, 'v');
    EXPECT_TRUE(f.mismatch);
    write_bytes(src, other.substr(0, 100));  // shorter than the saved data
    s.open(XDR_DECODE);
    EXPECT_TRUE(s.recover(src, true, 'v').mismatch);
}

// A byte flipped in the second section of a file under the CRC: the file
// warns with the CRC message and gets the sections before the damaged one
// only; the stream stays in step, and the next file comes back whole.
TEST(SaveRecover, FlippedByteUnderCrcWarnsAndWritesNothingFromThere)
{
    testutil::AsmDouble walker;
    stream_file s;
    const std::string first = s.dir + "/f", second = s.dir + "/g";
    const std::string data = noise(200000, 4), next = noise(3000, 6);
    write_bytes(first, data);
    write_bytes(second, next);
    chain crc({&PosixCRC_wrapper});
    s.open(XDR_ENCODE);
    ASSERT_EQ(s.save(first, crc.head(), true), ASM_OK);
    ASSERT_EQ(s.save(second, crc.head(), true), ASM_OK);
    s.close();
    std::string stream = testutil::read_file(s.path);
    // The CRC wrapper leaves the data readable, so byte 100000 of the file can be found in the
    // stream by its content. The flip 10 bytes further on then hits file data and not the framing.
    const size_t at = stream.find(data.substr(100000, 64));
    ASSERT_NE(at, std::string::npos);
    stream[at + 10] ^= 0x20;
    write_bytes(s.path, stream);

    // Has to exist before the recover runs, to catch the messages it posts.
    posted p;
    s.open(XDR_DECODE);
    fhandle_t f = s.recover(first + ".out", true);
    EXPECT_EQ(f.status, ASM_WARNING);
    EXPECT_TRUE(f.crc_failed);
    EXPECT_TRUE(p.has("CRC match failure: Calculated value of"));
    const std::string out = testutil::read_file(first + ".out");
    EXPECT_GT(out.size(), 0u);
    EXPECT_LE(out.size(), 100000u);
    // Whatever was written must be an exact prefix of the original: the section with the flipped
    // byte may not reach the file, not even its good part.
    EXPECT_EQ(out, data.substr(0, out.size()));
    fhandle_t g = s.recover(second + ".out", true);
    EXPECT_EQ(g.status, ASM_OK);
    EXPECT_FALSE(g.crc_failed);
    EXPECT_EQ(testutil::read_file(second + ".out"), next);
}

TEST(SaveRecover, WrongKeyWarnsAndDropsTheRest)
{
    testutil::AsmDouble walker;
    keys k;
    stream_file s;
    std::string src = s.dir + "/f";
    write_bytes(src, noise(100000, 5));
    chain aes({&Aes_wrapper});
    s.open(XDR_ENCODE);
    ASSERT_EQ(s.save(src, aes.head(), true), ASM_OK);
    s.close();
    testutil::DatazoneServer::name_server(nullptr);  // the restore cache lacks the key
    // Without this the key used for the save could still be found in a cache, and the recover
    // would succeed.
    aes_reset_caches();
    k.restoring();
    posted p;
    s.open(XDR_DECODE);
    fhandle_t f = s.recover(src + ".out", true);
    EXPECT_EQ(f.status, ASM_WARNING);
    EXPECT_TRUE(p.has("Invalid decryption key specified."));
    // No bytes may land in the output, as without the right key they would be undecrypted data.
    EXPECT_EQ(stat_of(src + ".out").st_size, 0);
}

TEST(SaveRecover, SaveWithoutAKeyFailsInsteadOfWritingClearText)
{
    testutil::AsmDouble walker;
    // This test makes no keys object, so it takes the callback away itself and puts the old one
    // back at the end.
    aes_key_fn old = set_aes_user_encryption_key(nullptr);
    stream_file s;
    std::string src = s.dir + "/f";
    write_bytes(src, "secret data that must not go out in clear");
    chain aes({&Aes_wrapper});
    posted p;
    s.open(XDR_ENCODE);
    EXPECT_EQ(s.save(src, aes.head(), true), ASM_ERROR);
    s.close();
    EXPECT_TRUE(p.has("Cannot retrieve the datazone encryption key"));
    // The status alone would not show whether clear text went out before the save failed, so the
    // stream itself is searched.
    EXPECT_EQ(testutil::read_file(s.path).find("secret"), std::string::npos);
    set_aes_user_encryption_key(old);
}

TEST(SaveRecover, EncryptionAtRestStatus)
{
    struct {
        const char *what;
        // A null return means that the answer is in *on; a returned errinfo means that there is
        // none, and *on is left unset.
        errinfo *(*status)(int *);
        int saved;
        // Whether the file's words are expected to be readable in the stream.
        bool clear;
    } cases[] = {
        {"disabled: written without the AES layer",
         [](int *on) -> errinfo * {
             *on = 0;
             return nullptr;
         },
         ASM_OK, true},
        {"unknown: the file fails",
         [](int *) -> errinfo * { return msg_create(0, 30000, "no answer"); }, ASM_ERROR, false},
    };
    for (auto &c : cases) {
        keys k;
        // Starts from the full set of the double and replaces one hook, so file reads keep
        // working. With no AsmDouble object here, the loop has to call asm_seam_reset itself.
        asm_seam_ops ops = testutil::asm_double_ops();
        ops.encryption_at_rest = c.status;
        asm_seam_set(ops);
        stream_file s;
        std::string src = s.dir + "/f";
        write_bytes(src, "plain words of a file");
        chain aes({&Aes_wrapper});
        posted p;
        s.open(XDR_ENCODE);
        EXPECT_EQ(s.save(src, aes.head(), true), c.saved) << c.what;
        s.close();
        asm_seam_reset();
        // Both cases post this message; they differ in the status and in what reaches the stream.
        EXPECT_TRUE(p.has("Cannot encrypt data because encryption is not enabled")) << c.what;
        EXPECT_EQ(testutil::read_file(s.path).find("plain words") != std::string::npos, c.clear)
            << c.what;
    }
}

TEST(SaveRecover, HoleBeyondFourGigabytes)
{
    testutil::AsmDouble walker;
    stream_file s;
    std::string src = s.dir + "/f";
    int fd = open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The cast comes before the shift because 5 << 30 does not fit an int. The offset also exceeds
    // 32 bits: a length cut to 32 bits would turn 5 GiB + 4096 into 1 GiB + 4096.
    const off_t at = (off_t(5) << 30) + 4096;
    ASSERT_EQ(pwrite(fd, "tail", 4, at), 4);
    close(fd);
    s.open(XDR_ENCODE);
    ASSERT_EQ(s.save(src, nullptr, true), ASM_OK);
    s.close();
    // A stream under 1 MiB shows that the hole was recorded as such and not written out as zeros.
    EXPECT_LT(stat_of(s.path).st_size, 1 << 20);
    s.open(XDR_DECODE);
    fhandle_t f = s.recover(src + ".out", true);
    EXPECT_EQ(f.status, ASM_OK);
    // The size proves that the full offset survived, and the block count below that the gap was
    // not filled with zeros.
    EXPECT_EQ(stat_of(src + ".out").st_size, at + 4);
    EXPECT_LT(stat_of(src + ".out").st_blocks * 512, 1 << 20);
    char tail[4] = {};
    fd = open((src + ".out").c_str(), O_RDONLY);
    ASSERT_EQ(pread(fd, tail, 4, at), 4);
    close(fd);
    EXPECT_EQ(std::string(tail, 4), "tail");
}

TEST(SaveRecover, ReadErrorByStopOnWarning)
{
    for (int stop : {0, 1}) {
        asm_seam_ops ops{};
        // Fails at the first read, so no byte of the file ever arrives; errno is set as a failing
        // read(2) would set it.
        ops.read = [](fhandle_t *, void *, size_t) -> long {
            errno = EIO;
            return -1;
        };
        asm_seam_set(ops);
        stream_file s;
        std::string src = s.dir + "/f";
        write_bytes(src, "x");
        get_asm_t_varp()->stop_on_warning = stop;
        posted p;
        s.open(XDR_ENCODE);
        // The same read error is a warning by default and an error with stop_on_warning set. Only
        // in the second case is a message with the file's path posted.
        EXPECT_EQ(s.save(src, nullptr, true), stop ? ASM_ERROR : ASM_WARNING);
        EXPECT_EQ(p.has(src + ": "), stop == 1);
        // The setting lives in the asm_t that get_asm_t_varp hands out, beyond this test's own
        // objects, so it is cleared for the tests that follow.
        get_asm_t_varp()->stop_on_warning = 0;
        asm_seam_reset();
    }
}

}  // namespace
