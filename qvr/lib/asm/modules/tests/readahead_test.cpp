// The restore's read-ahead over this module's codecs: coded sections come
// back in stream order byte for byte, bounded, never past the file's end,
// and a damaged or cut section ends the file as reading one by one ends it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "qvr/lib/asm/modules/asm_compress.h"
#include "qvr/lib/savestream/asdf_readahead.h"
#include "qvr/lib/savestream/asdf_recover.h"
#include "qvr/lib/savestream/asdf_save.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/asm_double.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr uint32_t Data_type = 0x3400;
constexpr uint32_t End_word = 0x51C0FFEE;

// Text that zlib takes to about a third, and noise it cannot shrink.
Bytes corpus(size_t n, bool with_noise)
{
    static const char *words[] = {"restore ", "section ", "stream ", "zlib\n", "worker ",
                                  "order ",   "0817 ",    "page ",   "log ",   "table "};
    std::mt19937 g(11);
    Bytes b;
    while (b.size() < n) {
        if (with_noise && g() % 5 == 0) {
            for (int i = 0; i < 9000; i++)
                b.push_back(static_cast<unsigned char>(g()));
            continue;
        }
        const char *w = words[g() % 10];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(n);
    return b;
}

struct Codecs {
    asm_seam_ops old;
    Codecs()
    {
        asm_seam_ops ops = testutil::asm_double_ops();
        compress_seam_codecs(&ops);
        old = asm_seam_set(ops);
    }
    ~Codecs()
    {
        asm_seam_set(old);
        compress_use_mode(COMPR_CV, -1);
    }
};

// The workers' count for one test.
struct Workers {
    explicit Workers(const char *n) { setenv(QVR_SECTION_WORKERS_ENV, n, 1); }
    ~Workers() { unsetenv(QVR_SECTION_WORKERS_ENV); }
};

struct Stream {
    std::string bytes;
    std::vector<uint32_t> ends;  // where each section ends
};

void put_word(std::string &s, uint32_t v)
{
    const unsigned char b[4] = {static_cast<unsigned char>(v >> 24),
                                static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    s.append(reinterpret_cast<const char *>(b), 4);
}

// data in sections of piece bytes through the chain (the first descriptor
// innermost), in line, then the end section and a word that follows it.
Stream stream_of(const Bytes &data, size_t piece, const std::vector<const asdf_wrapper *> &ws)
{
    std::vector<asdf_wrapper> links;
    for (const asdf_wrapper *w : ws)
        links.push_back(*w);
    for (size_t i = 0; i < links.size(); i++)
        links[i].next = i + 1 < links.size() ? &links[i + 1] : nullptr;
    Stream st;
    std::string buf(data.size() * 2 + 65536, '\0');
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    fhandle_t f;
    fhandle_init(&f, -1);
    f.bucketless = 1;
    Bytes sec(piece + 256);
    for (size_t at = 0; at < data.size(); at += piece) {
        const size_t n = std::min(piece, data.size() - at);
        std::memcpy(sec.data() + 64, data.data() + at, n);
        EXPECT_TRUE(asdf_output_section(&x, sec.data() + 64, static_cast<uint32_t>(n), Data_type,
                                        &f, links.empty() ? nullptr : links.data()));
        st.ends.push_back(XDR_GETPOS(&x));
    }
    asdf_hdr end{0, 0};
    EXPECT_TRUE(xdr_asdf_hdr(&x, &end));
    buf.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    put_word(buf, End_word);
    st.bytes = buf;
    return st;
}

struct Outcome {
    Bytes got;
    bool read_ok = true;  // no read of the stream failed
    int status = ASM_OK;
    bool crc_failed = false;
    bool ended = false;    // the end section came, the word after it was read
    u_int first_pos = 0;   // the stream position after the first section's read
    std::string messages;  // what was posted on standard error
};

// Reads one file's sections as the XBSA restore does, in reads of room
// bytes, through a read-ahead or one by one.
Outcome read_back(const std::string &bytes, size_t room, bool ahead)
{
    std::string buf = bytes;
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_DECODE);
    fhandle_t f;
    fhandle_init(&f, -1);
    f.bucketless = 1;
    asm_t *a = get_asm_t_varp();
    asdf_section_reader *r = ahead ? asdf_section_reader_open(&x) : nullptr;
    EXPECT_EQ(r != nullptr, ahead);
    Outcome o;
    Bytes dst(room);
    testing::internal::CaptureStderr();
    for (bool first = true;; first = false) {
        f.status = ASM_OK;
        f.crc_failed = 0;
        asdf_hdr *h = nullptr;
        size_t placed = 0;
        if (!asdf_read_and_unwrap_section_into(&x, &f, a, &h, Data_type, dst.data(), room, &placed,
                                               r)) {
            o.read_ok = false;
            break;
        }
        if (first)
            o.first_pos = XDR_GETPOS(&x);
        if (h->typevers < 256) {
            uint32_t word = 0;
            o.ended = __qjmo_xdr_uint32_t(&x, &word) && word == End_word;
            break;
        }
        o.status = f.status;
        o.crc_failed = f.crc_failed;
        if (f.status != ASM_OK || h->typevers != Data_type)
            break;
        o.got.insert(o.got.end(), dst.begin(), dst.begin() + static_cast<long>(placed));
        while (!asdf_restore_cache_is_empty(a)) {
            const size_t n = asdf_get_more_data(&x, dst.data(), room, a);
            if (n == 0) {
                o.read_ok = false;
                break;
            }
            o.got.insert(o.got.end(), dst.begin(), dst.begin() + static_cast<long>(n));
        }
        if (!o.read_ok)
            break;
    }
    o.messages = testing::internal::GetCapturedStderr();
    asdf_section_reader_close(r, a);
    asdf_clear_restore_cache(a);
    fhandle_end(&f);
    XDR_DESTROY(&x);
    return o;
}

// Every codec's sections, text and noise mixed (noise stays uncoded, so the
// read-ahead stops and starts again), in reads that end on a section's end,
// inside one, or across several.
TEST(RestoreReadAhead, CodedSectionsComeBackInOrderByteForByte)
{
    Codecs installed;
    Workers three("3");
    const Bytes data = corpus(1500000, true);
    const size_t piece = 57344;
    const struct {
        const char *what;
        uint32_t type;
        int level;
        std::vector<const asdf_wrapper *> chain;
    } rows[] = {
        {"CRC(gzip -1)", COMPR_GZIP, 1, {&Compress_wrapper, &PosixCRC_wrapper}},
        {"CRC(gzip -6)", COMPR_GZIP, 6, {&Compress_wrapper, &PosixCRC_wrapper}},
        {"gzip alone", COMPR_GZIP, 1, {&Compress_wrapper}},
        {"CRC(bzip2)", COMPR_BZIP2, 1, {&Compress_wrapper, &PosixCRC_wrapper}},
        {"CRC(cv)", COMPR_CV, -1, {&Compress_wrapper, &PosixCRC_wrapper}},
        {"CRC alone", COMPR_CV, -1, {&PosixCRC_wrapper}},
    };
    for (const auto &row : rows) {
        compress_use_mode(row.type, row.level);
        const Stream st = stream_of(data, piece, row.chain);
        for (size_t room : {piece, size_t{1000}, 3 * piece + 5}) {
            SCOPED_TRACE(std::string(row.what) + ", reads of " + std::to_string(room));
            const Outcome o = read_back(st.bytes, room, true);
            EXPECT_TRUE(o.read_ok);
            EXPECT_EQ(o.status, ASM_OK);
            EXPECT_TRUE(o.ended) << "the word after the end section";
            EXPECT_TRUE(o.got == data) << o.got.size() << " of " << data.size();
            EXPECT_EQ(o.messages, "");
        }
    }
}

// Behind a coded section the read-ahead reads on, at most its window (two
// a worker and two more) of sections, and stops at the file's end.
TEST(RestoreReadAhead, ReadsOnAtMostItsWindowAndNeverPastTheEnd)
{
    Codecs installed;
    Workers three("3");
    compress_use_mode(COMPR_GZIP, 1);
    const Bytes data = corpus(40 * 8192, false);
    const Stream st = stream_of(data, 8192, {&Compress_wrapper, &PosixCRC_wrapper});
    const Outcome o = read_back(st.bytes, 8192, true);
    EXPECT_TRUE(o.got == data);
    EXPECT_GT(o.first_pos, st.ends[0]);
    EXPECT_LE(o.first_pos, st.ends[8]);
    EXPECT_EQ(read_back(st.bytes, 8192, false).first_pos, st.ends[0]);
    // A child forked after the parent's workers started reads on workers of its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(read_back(st.bytes, 8192, true).got == data ? 0 : 1);
    int wstatus = -1;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
    // Three sections: all of them and the end section are read at the first.
    const Bytes few(data.begin(), data.begin() + 3 * 8192);
    const Stream small = stream_of(few, 8192, {&Compress_wrapper, &PosixCRC_wrapper});
    const Outcome s = read_back(small.bytes, 8192, true);
    EXPECT_EQ(s.first_pos, small.bytes.size() - 4);
    EXPECT_TRUE(s.ended);
    EXPECT_TRUE(s.got == few);
    // Closed with a section half taken: the restore cache points at nothing of it.
    std::string buf = st.bytes;
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_DECODE);
    fhandle_t f;
    fhandle_init(&f, -1);
    f.bucketless = 1;
    asm_t *a = get_asm_t_varp();
    asdf_section_reader *r = asdf_section_reader_open(&x);
    asdf_hdr *h = nullptr;
    size_t placed = 0;
    unsigned char dst[100];
    ASSERT_TRUE(
        asdf_read_and_unwrap_section_into(&x, &f, a, &h, Data_type, dst, sizeof dst, &placed, r));
    EXPECT_EQ(h->typevers, Data_type);
    EXPECT_FALSE(asdf_restore_cache_is_empty(a));
    asdf_section_reader_close(r, a);
    EXPECT_TRUE(asdf_restore_cache_is_empty(a));
    XDR_DESTROY(&x);
}

// Behind a run of coded sections the plain ones that follow go the direct
// road again: the stream is read no further than the section asked for, and
// closing the reader keeps the rest of that section, which is not the reader's.
TEST(RestoreReadAhead, PlainSectionsBehindACodedRunAreReadOneByOneAgain)
{
    Codecs installed;
    Workers three("3");
    compress_use_mode(COMPR_GZIP, 1);
    const size_t piece = 8192;
    const Bytes text = corpus(6 * piece, false);
    Bytes noise(3 * piece);
    std::mt19937 g(5);
    for (unsigned char &c : noise)
        c = static_cast<unsigned char>(g());
    const Stream coded = stream_of(text, piece, {&Compress_wrapper, &PosixCRC_wrapper});
    const Stream plain = stream_of(noise, piece, {&PosixCRC_wrapper});
    const size_t base = coded.ends.back();
    std::string buf = coded.bytes.substr(0, base) + plain.bytes;
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_DECODE);
    fhandle_t f;
    fhandle_init(&f, -1);
    f.bucketless = 1;
    asm_t *a = get_asm_t_varp();
    asdf_section_reader *r = asdf_section_reader_open(&x);
    ASSERT_NE(r, nullptr);
    Bytes got, dst(piece);
    auto take = [&](size_t room) {
        asdf_hdr *h = nullptr;
        size_t placed = 0;
        EXPECT_TRUE(asdf_read_and_unwrap_section_into(&x, &f, a, &h, Data_type, dst.data(), room,
                                                      &placed, r));
        EXPECT_TRUE(h && h->typevers == Data_type);
        got.insert(got.end(), dst.begin(), dst.begin() + static_cast<long>(placed));
        return placed;
    };
    auto rest = [&](size_t room) {
        while (!asdf_restore_cache_is_empty(a)) {
            const size_t n = asdf_get_more_data(&x, dst.data(), room, a);
            ASSERT_GT(n, 0u);
            got.insert(got.end(), dst.begin(), dst.begin() + static_cast<long>(n));
        }
    };
    // The coded run and the plain section read on behind its last one.
    for (int k = 0; k < 7; k++) {
        take(piece);
        rest(piece);
    }
    EXPECT_FALSE(asdf_section_reader_holds(r));
    EXPECT_EQ(take(1000), 1000u);
    EXPECT_EQ(XDR_GETPOS(&x), base + plain.ends[1]);
    asdf_section_reader_close(r, a);
    rest(1000);
    Bytes want = text;
    want.insert(want.end(), noise.begin(), noise.begin() + 2 * piece);
    EXPECT_TRUE(got == want) << got.size() << " of " << want.size();
    EXPECT_EQ(f.status, ASM_OK);
    asdf_clear_restore_cache(a);
    fhandle_end(&f);
    XDR_DESTROY(&x);
}

// A flipped byte (caught by the CRC, or by zlib itself where no CRC is
// written, which a worker finds) or a stream cut inside a section, first,
// among many, or last: the file ends there with the outcome and the
// messages of the serial read, the sections before it whole, none after it.
TEST(RestoreReadAhead, ADamagedOrCutSectionEndsTheFileAsTheSerialReadDoes)
{
    Codecs installed;
    Workers four("4");
    compress_use_mode(COMPR_GZIP, 1);
    const size_t piece = 16384;
    const Bytes data = corpus(60 * piece, false);
    struct {
        const char *what;
        std::vector<const asdf_wrapper *> chain;
        bool cut;
        size_t at;  // the damaged section
        bool crc_failed;
        const char *message;
    } rows[] = {
        {"CRC(gzip), flip among many",
         {&Compress_wrapper, &PosixCRC_wrapper},
         false,
         30,
         true,
         "CRC match failure"},
        {"CRC(gzip), flip in the first",
         {&Compress_wrapper, &PosixCRC_wrapper},
         false,
         0,
         true,
         "CRC match failure"},
        {"gzip, flip among many", {&Compress_wrapper}, false, 30, false, "gzip decompression"},
        {"gzip, flip in the last", {&Compress_wrapper}, false, 59, false, "gzip decompression"},
        {"gzip, cut among many", {&Compress_wrapper}, true, 30, false, ""},
        {"CRC(gzip), cut in the last", {&Compress_wrapper, &PosixCRC_wrapper}, true, 59, false, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Stream st = stream_of(data, piece, row.chain);
        const size_t from = row.at ? st.ends[row.at - 1] : 0;
        const size_t mid = from + (st.ends[row.at] - from) / 2;
        if (row.cut)
            st.bytes.resize(mid);
        else
            st.bytes[mid] = static_cast<char>(st.bytes[mid] ^ 0x10);
        const Outcome ahead = read_back(st.bytes, 5000, true);
        const Outcome serial = read_back(st.bytes, 5000, false);
        EXPECT_FALSE(ahead.ended);
        EXPECT_EQ(ahead.read_ok, !row.cut);
        EXPECT_EQ(ahead.status, row.cut ? ASM_OK : ASM_WARNING);
        EXPECT_EQ(ahead.crc_failed, row.crc_failed);
        EXPECT_TRUE(ahead.got == Bytes(data.begin(), data.begin() + row.at * piece))
            << ahead.got.size();
        EXPECT_EQ(ahead.got, serial.got);
        EXPECT_EQ(ahead.read_ok, serial.read_ok);
        EXPECT_EQ(ahead.status, serial.status);
        EXPECT_EQ(ahead.crc_failed, serial.crc_failed);
        // Said once, as the serial read says it.
        EXPECT_EQ(ahead.messages, serial.messages);
        const size_t said = ahead.messages.find(row.message);
        EXPECT_NE(said, std::string::npos) << ahead.messages;
        if (*row.message) {
            EXPECT_EQ(ahead.messages.find(row.message, said + 1), std::string::npos);
        }
    }
}

// zlib streams Debian's pigz wrote come back through the read-ahead, and
// pigz reads what the gzip codec wrote.
TEST(RestoreReadAhead, PigzReadsTheZlibSectionsAndWritesOnesThatRestore)
{
    Codecs installed;
    Workers three("3");
    compress_use_mode(COMPR_GZIP, 6);
    const size_t piece = 30000;
    const Bytes data = corpus(14 * piece, false);
    char dir[] = "/tmp/readaheadXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/piece";
    auto tool = [&](const std::string &cmd, const unsigned char *in, size_t n) {
        FILE *w = std::fopen(path.c_str(), "wb");
        std::fwrite(in, 1, n, w);
        std::fclose(w);
        Bytes out;
        FILE *p = popen((cmd + " '" + path + "'").c_str(), "r");
        unsigned char b[65536];
        for (size_t k; (k = std::fread(b, 1, sizeof b, p)) > 0;)
            out.insert(out.end(), b, b + k);
        EXPECT_EQ(pclose(p), 0) << cmd;
        return out;
    };
    // Ours to pigz: each section's zlib stream follows its 8-byte inner header.
    const Stream ours = stream_of(data, piece, {&Compress_wrapper});
    size_t from = 0;
    for (size_t k = 0; k < ours.ends.size(); k++) {
        auto *p = reinterpret_cast<const unsigned char *>(ours.bytes.data()) + from;
        const uint32_t len = uint32_t{p[4]} << 24 | p[5] << 16 | p[6] << 8 | p[7];
        ASSERT_EQ(uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3], uint32_t{COMPR_GZIP});
        EXPECT_TRUE(tool("pigz -dc", p + 16, len - 8) ==
                    Bytes(data.begin() + static_cast<long>(k * piece),
                          data.begin() + static_cast<long>((k + 1) * piece)))
            << k;
        from = ours.ends[k];
    }
    // pigz's to ours: sections laid out as the codec lays them out.
    std::string theirs;
    for (size_t at = 0; at < data.size(); at += piece) {
        const Bytes z = tool("pigz -z -1 -c", data.data() + at, piece);
        ASSERT_GT(z.size(), 2u);
        put_word(theirs, COMPR_GZIP);
        put_word(theirs, static_cast<uint32_t>(z.size() + 8));
        put_word(theirs, Data_type);
        put_word(theirs, static_cast<uint32_t>(piece));
        theirs.append(reinterpret_cast<const char *>(z.data()), z.size());
        theirs.append((4 - z.size() % 4) % 4, '\0');
    }
    put_word(theirs, 0);
    put_word(theirs, 0);
    put_word(theirs, End_word);
    const Outcome o = read_back(theirs, 7000, true);
    EXPECT_TRUE(o.ended);
    EXPECT_TRUE(o.got == data) << o.got.size();
    std::system((std::string("rm -rf '") + dir + "'").c_str());
}

}  // namespace
