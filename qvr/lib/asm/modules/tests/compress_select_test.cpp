// The compression module chosen by `.qvr` directives: each file's sections
// carry the codec and level its own directive names (python3's zlib and bz2
// re-encode them byte for byte), the tree recovers through the module's
// record, and the module's filter slot codes items the tools decode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "qvr/lib/asm/modules/asm_compress.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_select.h"
#include "qvr/lib/asm/walk/asm_sparse.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/asm/walk/asm_walk.h"
#include "testutil/asm_fixture.h"
#include "testutil/asm_mods_fixture.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/unixattr.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/testfiles.h"

namespace {

using modtest::put;
using modtest::sh;

// Builds log-like lines from arithmetic alone, so a seed and line count give the same text each
// time. With seed 1, line i = 1 reads job 7920 % 1000 = 920 and 32 % 97 = 32 blocks. The varying
// numbers keep lines distinct while the fixed words make them compress well.
std::string text(size_t lines, unsigned seed)
{
    std::string s;
    for (size_t i = 0; i < lines; ++i)
        s += "2026-12-27 job " + std::to_string((i * 7919 + seed) % 1000) + " wrote " +
             std::to_string((i * 31 + seed) % 97) + " blocks\n";
    return s;
}

// Reads four bytes from at as a big-endian number; the caller makes sure they exist. The cast to
// unsigned char matters where char is signed, since a byte of 0x80 or more would otherwise set the
// higher bits too.
uint32_t be32(const std::string &s, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

// Adds two ways to look into a finished save: sections() takes the stream apart, and tool() hands
// one coded body to python3. The checks therefore do not rely on the module's own decoder.
struct CompressSelect : modtest::InstalledTree {
    // Every section of every save file in the stream, by file name.
    std::map<std::string, std::vector<std::pair<uint32_t, std::string>>> sections()
    {
        std::map<std::string, std::vector<std::pair<uint32_t, std::string>>> out;
        // The XDR stream works on this string's memory, so copy must stay alive and unchanged
        // until XDR_DESTROY.
        std::string copy = testutil::read_file(stream);
        XDR x{};
        __qjmo_xdrmem_create(&x, copy.data(), static_cast<int>(copy.size()), XDR_DECODE);
        // holder and cap are passed to each section read and the memory is freed once at the end,
        // which is why bodies are copied into out before the next read.
        char *holder = nullptr;
        uint32_t cap = 0;
        for (;;) {
            sfhead h{};
            if (!xdr_sfhead(&x, &h)) {
                ADD_FAILURE() << "bad save file header";
                break;
            }
            // A header with sf_more false is the normal end of the stream.
            if (!h.sf_more)
                break;
            // Copied into a string here, because h goes through xdr_sfhead once more below and is
            // not used after that.
            const std::string name = h.sf_saverec.sr_filename;
            EXPECT_EQ(h.sf_magic, SF_MAGIC3) << name;
            xdr_sfhead(&__xdr, &h);
            bool ok = true;
            for (;;) {
                asdf_hdr *sec = nullptr;
                char *body = nullptr;
                if (!asdf_read_section(&x, TRUE, FALSE, &sec, &holder, &body, &cap)) {
                    ADD_FAILURE() << "bad section in " << name;
                    ok = false;
                    break;
                }
                // A section of type 0 closes the file's list and is not recorded.
                if (sec->typevers == 0)
                    break;
                out[name].emplace_back(sec->typevers, std::string(body, sec->length));
            }
            // The checksum follows the last section and has to be read to reach the next file's
            // header. After a bad section the position is unknown, so the outer loop stops as
            // well.
            uint32_t sum = 0;
            if (!ok || !xdr_checksum(&x, &sum))
                break;
        }
        std::free(holder);
        XDR_DESTROY(&x);
        return out;
    }

    // python3's verdict on one coded body: the decoded bytes' length, and
    // whether the tool's own encoder at that level gives the same bytes.
    std::string tool(const char *codec, int level, const std::string &coded, std::string *plain)
    {
        put(t.path + "/coded", coded);
        // The level counts for zlib alone; bz2 bodies are compared with an encoding at 9 whatever
        // level is passed.
        const std::string enc = std::strcmp(codec, "zlib") == 0
                                    ? "zlib.compress(d, " + std::to_string(level) + ")"
                                    : "bz2.compress(d, 9)";
        // A good result reads like "5000 True" and a newline. Standard error is joined in, so a
        // python error ends up in the verdict and in the failure message.
        const std::string out = sh(
            std::string(
                "python3 -c 'import sys, zlib, bz2; b = open(sys.argv[1], \"rb\").read(); d = ") +
            codec + ".decompress(b); open(sys.argv[2], \"wb\").write(d); print(len(d), " + enc +
            " == b)' '" + t.path + "/coded' '" + t.path + "/plain' 2>&1");
        *plain = testutil::read_file(t.path + "/plain");
        return out;
    }
};

TEST_F(CompressSelect, EachFileCarriesItsDirectivesCodecAndLevel)
{
    put(root + "/.qvr", "+compressasm -gzip : *.log\n"
                        "+compressasm -gzip -9 : *.g9\n"
                        "+compressasm -1 -gzip : *.g1\n"
                        "+compressasm -gzip -12 : *.gbad\n"
                        "+compressasm -bzip2 : *.txt\n"
                        "+compressasm -gzip -x : *.unk\n"
                        "+compressasm : *.cv\n");
    // The expected results follow the directives above: -12 is refused and leaves gzip at 6, -x
    // after -gzip falls back to COMPR_CV, and h.dat matches no pattern and stays plain. A null
    // codec means python3 has no decoder to check with.
    const struct {
        const char *file;
        uint32_t type;  // 0x0100: a plain data section
        const char *codec;
        int level;
    } cases[] = {
        {"a.log", COMPR_GZIP, "zlib", 6}, {"b.g9", COMPR_GZIP, "zlib", 9},
        {"c.g1", COMPR_GZIP, "zlib", 1},  {"d.gbad", COMPR_GZIP, "zlib", 6},
        {"e.txt", COMPR_BZIP2, "bz2", 0}, {"f.unk", COMPR_CV, nullptr, 0},
        {"g.cv", COMPR_CV, nullptr, 0},   {"h.dat", 0x0100, nullptr, 0},
    };
    std::map<std::string, std::string> data;
    // The seed sets both content and length, 3100 lines for the first file and 3800 for the
    // eighth, so data mixed up between files would show.
    unsigned seed = 1;
    for (auto &c : cases)
        put(root + "/" + c.file, data[c.file] = text(3000 + 100 * seed, seed)), ++seed;
    ASSERT_EQ(save(root), ASM_OK) << said;
    EXPECT_NE(said.find("illegal compression level ignored"), std::string::npos) << said;
    EXPECT_NE(said.find("ignoring bad ASM option '-x'"), std::string::npos) << said;
    auto all = sections();
    for (auto &c : cases) {
        SCOPED_TRACE(c.file);
        // Looking up a missing file creates an empty list, which then fails the check that its
        // type was seen.
        const auto &list = all[root + "/" + c.file];
        std::string types, got;
        int coded = 0;
        for (auto &[type, body] : list) {
            types += " " + std::to_string(type);
            // Skips sections of another type and codecs python3 cannot read; the types were noted
            // above for the failure messages.
            if (type != c.type || !c.codec)
                continue;
            ++coded;
            // The first 8 bytes are the inner type and length, which must be there before they are
            // cut off and read.
            ASSERT_GT(body.size(), 8u);
            std::string inner;
            const std::string verdict = tool(c.codec, c.level, body.substr(8), &inner);
            // "True" means the tool's encoder at this level gave the same bytes, which is what
            // ties the section to the directive's level and not just its codec.
            EXPECT_EQ(verdict, std::to_string(inner.size()) + " True\n");
            EXPECT_EQ(inner.size(), be32(body, 4));
            // Only inner sections of type 0x0100 carry file data. Their first 4 bytes are not part
            // of the file and are dropped; the rest is joined in stream order.
            if (be32(body, 0) == 0x0100u && inner.size() >= 4)
                got += inner.substr(4);
        }
        bool seen = false;
        for (auto &l : list) {
            seen = seen || l.first == c.type;
        }
        EXPECT_TRUE(seen) << "section types:" << types;
        if (c.codec) {
            EXPECT_GE(coded, 1);
            // Compared inside EXPECT_TRUE so that a failure prints two sizes instead of both
            // texts.
            EXPECT_TRUE(got == data[c.file])
                << got.size() << " bytes decoded of " << data[c.file].size();
        }
        // Only the file's own codec labels its sections.
        for (auto &l : list) {
            if (l.first == COMPR_GZIP || l.first == COMPR_BZIP2 || l.first == COMPR_CV) {
                EXPECT_EQ(l.first, c.type) << "section types:" << types;
            }
        }
    }

    // Back through the module's recover record: the same bytes.
    ASSERT_EQ(recover(), ASM_OK) << said;
    for (auto &c : cases)
        EXPECT_EQ(testutil::read_file(target + "/" + c.file), data[c.file]) << c.file;
}

TEST_F(CompressSelect, RegistryFilterCodesItemsTheToolsDecode)
{
    const asmsfunc *m = find_asmsfunc("compressasm");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->filter, nullptr);
    // The record's estimate reaches the save state with its filter.
    svstate_t st{};
    sv_t s{};
    s.sv_state = &st;
    apply_savestate(&s, m);
    EXPECT_EQ(st.sv_filterfunc, m->filter);
    EXPECT_EQ(st.sv_filterarg, 55);

    // A line has at most 35 bytes, so 80 lines stay within 2800 and the text fits one filter item.
    const std::string plain = text(80, 3);
    ASSERT_LT(plain.size(), COMPR_FILTER_MAX);
    const struct {
        const char *option;
        unsigned char method;
        const char *codec;
    } modes[] = {{"-gzip", 'x', "zlib"}, {"-bzip2", 'y', "bz2"}};
    for (auto &k : modes) {
        SCOPED_TRACE(k.option);
        // A one-node list on the stack; the cast is needed because the node's string is not const.
        idlist arg{const_cast<char *>(k.option), nullptr};
        compress_select_mode(&arg);
        std::vector<char> buf(4 * COMPR_FILTER_MAX);
        XDR x{};
        __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
        // The filter has no parameter for the direction, so Mode must be set before the call: 's'
        // to code items, 'r' to decode them.
        get_asm_t_varp()->Mode = 's';
        std::string copy = plain;
        EXPECT_EQ(m->filter(&x, copy.data(), static_cast<long>(copy.size())), ASM_OK);
        // The empty call ends the file's data, as the end of a save would.
        EXPECT_EQ(m->filter(&x, nullptr, 0), ASM_OK);
        // Taken before the stream is destroyed; the decoder below is limited to this many bytes.
        const int used = static_cast<int>(XDR_GETPOS(&x));
        XDR_DESTROY(&x);

        // The item: TRUE, then its bytes (method byte and the tool's stream).
        XDR d{};
        __qjmo_xdrmem_create(&d, buf.data(), used, XDR_DECODE);
        bool_t more = FALSE;
        ASSERT_TRUE(__qjmo_xdr_bool(&d, &more));
        ASSERT_TRUE(more);
        char *item = nullptr;
        uint32_t len = 0;
        ASSERT_TRUE(__qjmo_xdr_bytes(&d, &item, &len, COMPR_FILTER_MAX));
        XDR_DESTROY(&d);
        ASSERT_GT(len, 1u);
        const std::string got(item, len);
        std::free(item);
        EXPECT_EQ(static_cast<unsigned char>(got[0]), k.method);
        std::string decoded;
        const std::string verdict = tool(k.codec, 6, got.substr(1), &decoded);
        // Compares the part up to the first space, which is the decoded length. Whether the tool's
        // encoding is identical is not required here, so the fixed level 6 does not affect the
        // result.
        EXPECT_EQ(verdict.substr(0, verdict.find(' ') + 1), std::to_string(plain.size()) + " ");
        EXPECT_TRUE(decoded == plain);

        // Decoding side: the item becomes the plain bytes again.
        std::vector<char> back(4 * COMPR_FILTER_MAX);
        XDR r{};
        __qjmo_xdrmem_create(&r, back.data(), static_cast<int>(back.size()), XDR_ENCODE);
        get_asm_t_varp()->Mode = 'r';
        std::string again = got;
        EXPECT_EQ(m->filter(&r, again.data(), static_cast<long>(again.size())), ASM_OK);
        const int rused = static_cast<int>(XDR_GETPOS(&r));
        XDR_DESTROY(&r);
        ASSERT_GT(rused, 8);
        // The output begins with a 4-byte flag and a 4-byte length, so the length is read at
        // offset 4 and the plain bytes start at 8.
        EXPECT_EQ(be32(std::string(back.data(), 8), 4), plain.size());
        EXPECT_TRUE(std::string(back.data() + 8, plain.size()) == plain);
    }
    // The chosen mode outlasts the loop, so it is put back to the default for whatever runs next.
    idlist none{const_cast<char *>("-default"), nullptr};
    compress_select_mode(&none);
}

// A save file of the module's old item form: an LZW item as compress(1)
// writes it and a stored item become the file through the module's record;
// read as plain chunks they would carry the method bytes.
TEST_F(CompressSelect, OldItemFormRecoversThroughTheModule)
{
    const std::string one = text(150, 7), two = text(10, 8);
    ASSERT_LE(one.size(), COMPR_FILTER_MAX);
    put(t.path + "/one", one);
    // compress(1)'s stream after its 3-byte magic and flags.
    const std::string lzw = sh("compress -c -b 16 < '" + t.path + "/one'");
    ASSERT_GT(lzw.size(), 3u);
    // Together with the check on one, this keeps the LZW item within COMPR_FILTER_MAX: it loses
    // three bytes and gains one.
    ASSERT_LT(lzw.size(), one.size());
    // The method bytes are built with the count constructor, because a literal holding just a zero
    // byte would convert to an empty string.
    const std::string items[] = {std::string(1, '\x7f') + lzw.substr(3),
                                 std::string(1, '\0') + two};

    uca a{};
    a.uca_catype = UCA_UNIX;
    a.u.ux.ua.ua_type = 1;
    a.u.ux.ua.ua_mode = 0100640;
    a.u.ux.ua.ua_nlink = 1;
    // The process's own ids, so that restoring the owner asks for no change.
    a.u.ux.ua.ua_uid = geteuid();
    a.u.ux.ua.ua_gid = getegid();
    // The size of the restored file, not of the coded items.
    a.u.ux.ua.ua_size = one.size() + two.size();
    a.u.ux.ua.ua_atime = a.u.ux.ua.ua_mtime = a.u.ux.ua.ua_ctime = 1600000000;
    a.u.ux.ext.exttype = EXT_NONE;
    std::string cattr(512, '\0');
    XDR m{};
    __qjmo_xdrmem_create(&m, cattr.data(), 512, XDR_ENCODE);
    ASSERT_TRUE(xdr_qvrattr(&m, &a));
    // Encoded into 512 zero bytes and then cut to what was written, so that the length stored in
    // the header matches the attributes.
    cattr.resize(XDR_GETPOS(&m));
    XDR_DESTROY(&m);

    const char *words[] = {"compressasm", nullptr};
    asmrec ar{};
    ASSERT_NE(ar_init(&ar, words, nullptr), nullptr);
    std::string name = root + "/old.log";
    FILE *fp = std::fopen(stream.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    XDR x{};
    xdrstdio_create(&x, fp, XDR_ENCODE);
    sfhead h{};
    h.sf_more = TRUE;
    h.sf_magic = SF_MAGIC4;
    h.sf_saverec.sr_filename = name.data();
    h.sf_saverec.sr_size = a.u.ux.ua.ua_size;
    h.sf_saverec.sr_savetime = 1600000000;
    h.sf_saverec.sr_ar = &ar;
    h.sf_saverec.sr_catype = 0x92051804u;
    h.sf_saverec.sr_cattr = {static_cast<uint32_t>(cattr.size()), cattr.data()};
    // From here on failures are gathered in ok instead of stopping the test, so the file is closed
    // and the list freed before the check at the end.
    bool ok = xdr_sfhead(&x, &h);
    for (const std::string &item : items) {
        bool_t more = TRUE;
        char *p = const_cast<char *>(item.data());
        uint32_t n = static_cast<uint32_t>(item.size());
        ok = ok && __qjmo_xdr_bool(&x, &more) && __qjmo_xdr_bytes(&x, &p, &n, COMPR_FILTER_MAX);
    }
    bool_t no = FALSE;
    uint32_t sum = 0;
    // FALSE ends the items and the checksum comes right after, the order in which the file is read
    // back.
    ok = ok && __qjmo_xdr_bool(&x, &no) && xdr_checksum(&x, &sum);
    // Zero-initialised, so its sf_more is false and writing that one flag ends the stream.
    sfhead end{};
    ok = ok && __qjmo_xdr_bool(&x, &end.sf_more);
    XDR_DESTROY(&x);
    // Closing writes out what is still buffered; recover() reads the same path afterwards.
    std::fclose(fp);
    while (idasm *n = ar.ar_info) {
        // The next pointer is taken before the node is freed.
        ar.ar_info = n->id_next;
        std::free(n->id_str);
        std::free(n);
    }
    ASSERT_TRUE(ok);

    EXPECT_EQ(recover(), ASM_OK) << said;
    // Both items must come back joined in order and without their method bytes.
    EXPECT_TRUE(testutil::read_file(target + "/old.log") == one + two) << said;
}

}  // namespace
