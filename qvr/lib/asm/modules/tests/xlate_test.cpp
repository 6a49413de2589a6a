// The xlate module: the stored section layout (big-endian inner header, body
// words XORed with the word constant read little-endian), sections whose
// lengths do not fit their section, the byte filter and the old item form,
// a tree saved with the module and recovered through the walker, and old
// save files that name the module recovered through its record.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/modules/asm_xlate.h"
#include "testutil/asm_mods_fixture.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/unixattr.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/asm_double.h"

namespace {

using Bytes = std::vector<unsigned char>;

uint32_t be32(const unsigned char *p)
{
    return uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
uint32_t le32(const unsigned char *p)
{
    return uint32_t{p[3]} << 24 | p[2] << 16 | p[1] << 8 | p[0];
}

// The module's codec behind the save stream's descriptor and unwrap list
// for one test, over the double's files; the table before comes back
// after it.
struct XlateCodec {
    asm_seam_ops old;
    XlateCodec()
    {
        asm_seam_ops ops = testutil::asm_double_ops();
        xlate_seam_codecs(&ops);
        old = asm_seam_set(ops);
    }
    ~XlateCodec() { asm_seam_set(old); }
};

// Through the process-wide descriptor, the one the registry and the XBSA
// layer's plain encryption name: its bytes are the module's.
TEST(XlateWrap, StoredLayoutAndRoundTrip)
{
    XlateCodec codec;
    for (uint32_t n : {1u, 5u, 8u, 4099u}) {
        Bytes plain(n);
        for (uint32_t i = 0; i < n; ++i)
            plain[i] = static_cast<unsigned char>(i * 7 + 3);
        // Room: the wrapper's header in front, padding behind, which neither
        // way touches (a next section may lie there).
        Bytes buf(16 + n + 4, 0xEE);
        auto *inner = reinterpret_cast<asdf_hdr *>(buf.data() + 8);
        inner->typevers = 0x0100;
        inner->length = n;
        std::memcpy(buf.data() + 16, plain.data(), n);
        asdf_hdr *outer = Xlate_wrapper.wrap(inner, nullptr, nullptr, nullptr);
        ASSERT_EQ(reinterpret_cast<unsigned char *>(outer), buf.data());
        EXPECT_EQ(outer->typevers, 0x1400u);
        EXPECT_EQ(outer->length, n + 8);
        unsigned char *body = buf.data() + 8;
        EXPECT_EQ(Bytes(buf.end() - 4, buf.end()), Bytes(4, 0xEE)) << n;
        EXPECT_EQ(be32(body), 0x0100u);
        EXPECT_EQ(be32(body + 4), n);
        // Whole words compared as little-endian numbers, the tail bytewise.
        for (uint32_t w = 0; w + 4 <= n; w += 4)
            EXPECT_EQ(le32(body + 8 + w) ^ XLATE_WORD, le32(plain.data() + w)) << n << " @" << w;
        for (uint32_t i = n & ~3u; i < n; ++i)
            EXPECT_EQ(body[8 + i] ^ static_cast<unsigned char>(XLATE_WORD >> (8 * (i & 3))),
                      plain[i]);
        fhandle_t f{};
        f.status = ASM_OK;
        unsigned char *b = body;
        asdf_hdr *back = asdf_unwrap_section(outer, &f, &b, nullptr);
        ASSERT_NE(back, nullptr) << n;
        EXPECT_EQ(back->typevers, 0x0100u);
        ASSERT_EQ(back->length, n);
        EXPECT_EQ(Bytes(b, b + n), plain);
        EXPECT_EQ(f.status, ASM_OK);
        EXPECT_EQ(Bytes(buf.end() - 4, buf.end()), Bytes(4, 0xEE)) << n;
    }
}

TEST(XlateUnwrap, LengthsBeyondTheirSectionGiveWarning)
{
    XlateCodec codec;
    struct Case {
        uint32_t section_len;
        uint32_t inner_len;
    } cases[] = {{0, 0}, {4, 0}, {7, 0}, {8, 1}, {20, 13}, {20, 0xFFFFFFFFu}};
    for (const Case &c : cases) {
        Bytes body(64, 0);
        body[4] = static_cast<unsigned char>(c.inner_len >> 24);
        body[5] = static_cast<unsigned char>(c.inner_len >> 16);
        body[6] = static_cast<unsigned char>(c.inner_len >> 8);
        body[7] = static_cast<unsigned char>(c.inner_len);
        asdf_hdr outer{0x1400, c.section_len};
        fhandle_t f{};
        f.status = ASM_OK;
        testutil::capture_stderr("/dev/null", [&] {
            EXPECT_EQ(asdf_xlate_unwrap(&outer, body.data(), nullptr, &f), nullptr)
                << c.section_len;
        });
        EXPECT_EQ(f.status, ASM_WARNING) << c.section_len;
    }
    // An inner length that fits is taken.
    Bytes body(16, 0);
    body[7] = 8;
    asdf_hdr outer{0x1400, 16};
    fhandle_t f{};
    f.status = ASM_OK;
    EXPECT_NE(asdf_xlate_unwrap(&outer, body.data(), nullptr, &f), nullptr);
    EXPECT_EQ(f.status, ASM_OK);
}

struct Mem {
    std::vector<char> buf = std::vector<char>(64000);
    XDR x{};
    explicit Mem(xdr_op op)
    {
        __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), op);
    }
};

TEST(XlateFilter, ItemsAreScrambledBytesAndRecoverIntoAFile)
{
    const std::string text = modtest::noise(20000, 9);
    Bytes data(text.begin(), text.end());
    Mem save(XDR_ENCODE);
    ASSERT_EQ(xlate_filter(&save.x, data.data(), static_cast<uint32_t>(data.size()), "f", 'r'),
              ASM_OK);
    // In place, once: every byte differs by the byte constant.
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(data[i] ^ XLATE_BYTE),
                  static_cast<unsigned char>(text[i]));
    // Twice gives back the start.
    Mem scratch(XDR_ENCODE);
    ASSERT_EQ(xlate_filter(&scratch.x, data.data(), static_cast<uint32_t>(data.size()), "f", 'r'),
              ASM_OK);
    EXPECT_EQ(std::string(data.begin(), data.end()), text);
    EXPECT_EQ(xlate_filter(&save.x, nullptr, 0, "f", 'r'), ASM_OK);
    bool_t f = FALSE;
    ASSERT_TRUE(__qjmo_xdr_bool(&save.x, &f));
    const uint32_t used = XDR_GETPOS(&save.x);

    asmtest::TempDir t;
    const std::string out = t.path + "/out";
    struct Target {
        const char *path;
        int want;
        bool same;
    } targets[] = {{"", 0, true}, {"/dev/full", ASM_WARNING, false}};
    for (const Target &tg : targets) {
        const std::string p = *tg.path ? tg.path : out;
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        fhandle_t h;
        fhandle_init(&h, fd);
        Mem in(XDR_DECODE);
        std::memcpy(in.buf.data(), save.buf.data(), used);
        int r = -1;
        testutil::capture_stderr(t.path + "/err",
                                 [&] { r = xlate_recover_data(&in.x, &h, p.c_str()); });
        EXPECT_EQ(r, tg.want) << p;
        // The rest of the file's items were read: the stream is in step.
        EXPECT_EQ(XDR_GETPOS(&in.x), used) << p;
        close(fd);
        if (tg.same) {
            EXPECT_EQ(modtest::slurp(out), text);
        }
    }
    // A stream cut inside an item is an error.
    int fd = open(out.c_str(), O_WRONLY | O_TRUNC);
    fhandle_t h;
    fhandle_init(&h, fd);
    Mem cut(XDR_DECODE);
    std::memcpy(cut.buf.data(), save.buf.data(), 5000);
    cut.buf[3] = 1;  // still TRUE
    XDR short_x{};
    __qjmo_xdrmem_create(&short_x, cut.buf.data(), 5000, XDR_DECODE);
    testutil::capture_stderr(t.path + "/err", [&] {
        EXPECT_EQ(xlate_recover_data(&short_x, &h, "cut"), ASM_ERROR);
    });
    close(fd);
}

TEST(XlateNative, OnlyNameSpaceOneIsNative)
{
    const uint32_t was = get_client_namespace();
    for (uint32_t ns : {0u, 1u, 2u, 7u}) {
        set_client_namespace(ns);
        EXPECT_EQ(asm_is_native_recover(), ns == 1 ? 1 : 0) << ns;
    }
    set_client_namespace(was);
}

// A tree saved with the module: its sections are scrambled on the stream, a
// recover gives the files back, and a spoiled section costs that file only.
struct XlateTree : modtest::Tree {};

TEST_F(XlateTree, SavedScrambledRecoveredAndSpoiledSectionStaysInStep)
{
    XlateCodec codec;
    const std::string a = "plain words that must not show on the stream\n";
    modtest::put(root + "/.qvr", "xlateasm : *\n");
    modtest::put(root + "/a", a);
    modtest::put(root + "/b", modtest::noise(30000, 4));
    ASSERT_EQ(save(root), ASM_OK) << said;
    const std::string bytes = modtest::slurp(stream);
    EXPECT_EQ(bytes.find("must not show"), std::string::npos);
    ASSERT_EQ(recover(root, target), ASM_OK) << said;
    EXPECT_EQ(modtest::slurp(target + "/a"), a);
    EXPECT_EQ(modtest::slurp(target + "/b"), modtest::slurp(root + "/b"));

    // The first scrambled section of file a: its inner length made too big.
    std::string spoiled = bytes;
    const size_t at = spoiled.find(std::string("\0\0\x14\0", 4));
    ASSERT_NE(at, std::string::npos);
    const uint32_t sec = be32(reinterpret_cast<const unsigned char *>(spoiled.data() + at + 4));
    ASSERT_GE(sec, 8u);
    spoiled[at + 12] = '\x7f';
    modtest::put(t.path + "/spoiled", spoiled);
    testutil::remove_tree(target);
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    EXPECT_EQ(recover(root, target, t.path + "/spoiled"), ASM_WARNING) << said;
    // The spoiled file is reported; the other one, before or after it in
    // the stream, is whole.
    const bool a_same = modtest::slurp(target + "/a") == a;
    const bool b_same = modtest::slurp(target + "/b") == modtest::slurp(root + "/b");
    EXPECT_NE(a_same, b_same) << said;
    EXPECT_NE(said.find("exceeds the section"), std::string::npos) << said;
}

// Old save files (the item form, before sections) that name the module,
// their items written by the module's own filter in save mode.
struct XlateOld : modtest::Tree {
    // One save file of content under name; false when the stream broke.
    static bool put_file(XDR *x, const std::string &name, const std::string &content)
    {
        uca a{};
        a.uca_catype = UCA_UNIX;
        a.u.ux.ua.ua_type = 1;
        a.u.ux.ua.ua_mode = 0100640;
        a.u.ux.ua.ua_nlink = 1;
        a.u.ux.ua.ua_uid = geteuid();
        a.u.ux.ua.ua_gid = getegid();
        a.u.ux.ua.ua_size = content.size();
        a.u.ux.ua.ua_atime = a.u.ux.ua.ua_mtime = a.u.ux.ua.ua_ctime = 1600000000;
        a.u.ux.ext.exttype = EXT_NONE;
        std::string cattr(512, '\0');
        XDR m{};
        __qjmo_xdrmem_create(&m, cattr.data(), 512, XDR_ENCODE);
        bool ok = xdr_qvrattr(&m, &a);
        cattr.resize(XDR_GETPOS(&m));
        XDR_DESTROY(&m);
        const char *words[] = {"xlateasm", nullptr};
        asmrec ar{};
        ok = ok && ar_init(&ar, words, nullptr);
        std::string nm = name;
        sfhead h{};
        h.sf_more = TRUE;
        h.sf_magic = SF_MAGIC4;
        h.sf_saverec.sr_filename = nm.data();
        h.sf_saverec.sr_size = content.size();
        h.sf_saverec.sr_savetime = 1600000000;
        h.sf_saverec.sr_ar = &ar;
        h.sf_saverec.sr_catype = 0x92051804u;
        h.sf_saverec.sr_cattr = {static_cast<uint32_t>(cattr.size()), cattr.data()};
        ok = ok && xdr_sfhead(x, &h);
        std::string data = content;
        ok = ok && xlate_filter(x, reinterpret_cast<unsigned char *>(data.data()),
                                static_cast<uint32_t>(data.size()), nm.c_str(), 's') == ASM_OK;
        bool_t no = FALSE;
        uint32_t sum = 0;
        ok = ok && __qjmo_xdr_bool(x, &no) && xdr_checksum(x, &sum);
        while (idasm *n = ar.ar_info) {
            ar.ar_info = n->id_next;
            std::free(n->id_str);
            std::free(n);
        }
        return ok;
    }
    // The files in stream order, ended; the stream's bytes.
    std::string write_stream(const std::vector<std::pair<std::string, std::string>> &files)
    {
        FILE *fp = std::fopen(stream.c_str(), "wb");
        EXPECT_NE(fp, nullptr);
        XDR x{};
        xdrstdio_create(&x, fp, XDR_ENCODE);
        bool ok = true;
        for (const auto &[name, content] : files)
            ok = ok && put_file(&x, root + "/" + name, content);
        sfhead end{};
        ok = ok && __qjmo_xdr_bool(&x, &end.sf_more);
        XDR_DESTROY(&x);
        std::fclose(fp);
        EXPECT_TRUE(ok);
        return modtest::slurp(stream);
    }
    const std::string one = modtest::noise(20000, 21), two = "the second file, after the first\n";
};

TEST_F(XlateOld, ItemFormRecoversThroughTheModule)
{
    const asmrfunc *mod = find_asmrfunc("xlateasm");
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(mod->recover, xlate_recover);
    const std::string bytes = write_stream({{"one", one}, {"two", two}});
    // On the stream: every byte XORed with the byte constant, the plain
    // text nowhere.
    std::string scrambled = two;
    for (char &c : scrambled)
        c = static_cast<char>(c ^ XLATE_BYTE);
    EXPECT_NE(bytes.find(scrambled), std::string::npos);
    EXPECT_EQ(bytes.find(two), std::string::npos);
    ASSERT_EQ(recover(root, target), ASM_OK) << said;
    EXPECT_TRUE(modtest::slurp(target + "/one") == one);
    EXPECT_EQ(modtest::slurp(target + "/two"), two);
}

// A stream that ends inside the first file's items: the boolean before an
// item (87729) or the item itself (87730) cannot be read; the run stops
// with ERROR and names the bad stream.
TEST_F(XlateOld, CutStreamIsAnError)
{
    const std::string bytes = write_stream({{"one", one}, {"two", two}});
    // The first item's flag follows the header; the second's 9000 bytes on.
    std::string flag_at(4, '\0');
    flag_at[3] = 1;
    const size_t item = bytes.find(flag_at + std::string("\x00\x00\x23\x28", 4));
    ASSERT_NE(item, std::string::npos);
    struct Cut {
        size_t at;
        const char *text;
    } cuts[] = {
        {item + 8 + 9000,
         "XDR translation for boolean failed: bad save stream during xlateasm restore."},
        {item + 8 + 100,
         "XDR translation for byte string failed: bad save stream during xlateasm restore."}};
    for (const Cut &c : cuts) {
        modtest::put(t.path + "/cut", bytes.substr(0, c.at));
        testutil::remove_tree(target);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        EXPECT_EQ(recover(root, target, t.path + "/cut"), ASM_ERROR) << said;
        EXPECT_NE(said.find(c.text), std::string::npos) << said;
    }
}

// A file the target cannot take whole (a file-size limit, in a child
// process): "Cannot write", the file's WARNING, its other items read past,
// and the next save file still comes back whole.
TEST_F(XlateOld, ShortWriteCostsOnlyThatFile)
{
    write_stream({{"one", one}, {"two", two}});
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{12000, 12000};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
            _exit(77);
        const int r = recover(root, target);
        int code = 0;
        code |= (r != ASM_WARNING) << 0;
        code |= (said.find("Cannot write to file '" + target + "/one'") == std::string::npos) << 1;
        code |= (modtest::slurp(target + "/two") != two) << 2;
        _exit(code);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    ASSERT_NE(WEXITSTATUS(st), 77) << "no file-size limit";
    EXPECT_EQ(WEXITSTATUS(st), 0)
        << "bits: 1 run not WARNING, 2 no write message, 4 next file not whole";
    // The first file holds what fit, never more than the limit.
    EXPECT_LE(modtest::slurp(target + "/one").size(), 12000u);
}

}  // namespace
