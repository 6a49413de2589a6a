// Streams made with the save-stream writer that a save of this system would
// not make, recovered relocated into a temporary target: nothing outside the
// target changes (checked with lstat), and a save file cut by a save-set
// continuation is read on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "testutil/asm_fixture.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/testfiles.h"

namespace {

using asmtest::put;

// One saved entry as the writer would put it in a stream.
struct Entry {
    std::string name;
    unsigned type = 1;  // saved file type (low byte of the type word)
    unsigned mode = 0100644;
    std::string data;  // regular files: their bytes
    std::string link;  // symbolic or hard link: its target
    uint64_t rdev = 0;
    uint64_t uid = 0, gid = 0;
    size_t cut_after = 0;  // a continuation header after this many data bytes
};

Entry reg(const std::string &name, const std::string &data)
{
    Entry e;
    e.name = name;
    e.data = data;
    return e;
}

Entry hard(const std::string &name, const std::string &to)
{
    Entry e;
    e.name = name;
    e.link = to;
    return e;
}

Entry node(const std::string &name, unsigned type, unsigned mode)
{
    Entry e;
    e.name = name;
    e.type = type;
    e.mode = mode;
    return e;
}

// Writes save files into a stream file with the stream's own encoders.
struct Writer {
    FILE *fp = nullptr;
    XDR x{};
    explicit Writer(const std::string &path)
    {
        fp = std::fopen(path.c_str(), "wb");
        xdrstdio_create(&x, fp, XDR_ENCODE);
    }
    ~Writer()
    {
        XDR_DESTROY(&x);
        std::fclose(fp);
    }

    uint64_t magic = SF_MAGIC3;

    void header(const Entry &e)
    {
        uca a{};
        a.uca_catype = UCA_UNIX;
        a.u.ux.ua.ua_type = e.type | 0x80000000u;  // sections follow
        a.u.ux.ua.ua_mode = e.mode;
        a.u.ux.ua.ua_nlink = 1;
        a.u.ux.ua.ua_uid = e.uid;
        a.u.ux.ua.ua_gid = e.gid;
        a.u.ux.ua.ua_size = e.data.size();
        a.u.ux.ua.ua_rdev = e.rdev;
        a.u.ux.ua.ua_atime = a.u.ux.ua.ua_mtime = a.u.ux.ua.ua_ctime = 1000000000;
        std::string link = e.link;
        a.u.ux.ext.exttype = EXT_NONE;
        if (!e.link.empty()) {
            a.u.ux.ext.exttype = e.type == 5 ? EXT_SYMLINK : EXT_HARDLINK;
            a.u.ux.ext.ea.path = link.data();
        }
        std::string cattr(4096, '\0');
        XDR m{};
        __qjmo_xdrmem_create(&m, cattr.data(), static_cast<int>(cattr.size()), XDR_ENCODE);
        ASSERT_TRUE(xdr_qvrattr(&m, &a));
        cattr.resize(XDR_GETPOS(&m));
        XDR_DESTROY(&m);
        std::string name = e.name;
        sfhead h{};
        h.sf_more = TRUE;
        h.sf_magic = magic;
        h.sf_saverec.sr_filename = name.data();
        h.sf_saverec.sr_size = e.data.size();
        h.sf_saverec.sr_savetime = 1000000000;
        h.sf_saverec.sr_ar = &Default_ar;
        h.sf_saverec.sr_catype = 0x92051804u;
        h.sf_saverec.sr_cattr = {static_cast<uint32_t>(cattr.size()), cattr.data()};
        ASSERT_TRUE(xdr_sfhead(&x, &h));
    }

    // A data section of the bucket form in its one bucket.
    void bucket(const std::string &bytes)
    {
        uint32_t words[] = {1, static_cast<uint32_t>(8 + 4 + bytes.size()), ASDF_DATA_TYPE,
                            static_cast<uint32_t>(4 + bytes.size()), 0};
        for (uint32_t &w : words)
            ASSERT_TRUE(__qjmo_xdr_uint32_t(&x, &w));
        std::string padded = bytes + std::string((4 - bytes.size() % 4) % 4, '\0');
        ASSERT_TRUE(XDR_PUTBYTES(&x, padded.data(), static_cast<uint32_t>(padded.size())));
    }

    void data(const std::string &bytes)
    {
        if (magic == SF_MAGIC2)
            return bucket(bytes);
        std::vector<uint32_t> buf((8 + 4 + bytes.size() + 8) / 4 + 1);
        auto *s = reinterpret_cast<asdf_hdr *>(buf.data());
        s->typevers = ASDF_DATA_TYPE;
        s->length = static_cast<uint32_t>(4 + bytes.size());
        std::memcpy(reinterpret_cast<char *>(buf.data()) + 12, bytes.data(), bytes.size());
        ASSERT_TRUE(asdf_write_section(&x, 0, s, nullptr));
    }

    // What the session writes when the save set is continued in a new one.
    void continuation()
    {
        std::string name = "<continued save file from ssid  12345678, savetime 1000000000>";
        sfhead h{};
        h.sf_more = TRUE;
        h.sf_magic = SF_MAGIC3;
        h.sf_saverec.sr_filename = name.data();
        h.sf_saverec.sr_savetime = 1000000001;
        h.sf_saverec.sr_catype = CATYPE_CONTINUED;
        ASSERT_TRUE(xdr_sfhead(&x, &h));
    }

    void end_file() { ASSERT_TRUE(savefile_fini(&x, magic == SF_MAGIC3, 0)); }

    void file(const Entry &e)
    {
        header(e);
        const size_t cut = e.cut_after ? e.cut_after : e.data.size();
        if (cut > 0)
            data(e.data.substr(0, cut));
        if (e.cut_after) {
            continuation();
            if (cut < e.data.size())
                data(e.data.substr(cut));
        }
        end_file();
    }

    void end()
    {
        bool_t more = FALSE;
        ASSERT_TRUE(__qjmo_xdr_bool(&x, &more));
    }
};

// What lstat says of a name, for before-and-after comparison.
std::string look(const std::string &path, bool links = true)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return "absent";
    char b[200];
    std::snprintf(b, sizeof b, "ino %lu mode %o uid %u gid %u nlink %lu size %lld mtime %lld",
                  static_cast<unsigned long>(st.st_ino), st.st_mode, st.st_uid, st.st_gid,
                  static_cast<unsigned long>(links ? st.st_nlink : 0),
                  static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtime));
    return b;
}

struct Crafted : ::testing::Test {
    asmtest::TempDir t;
    std::string src = t.path + "/src";  // the saved names; never made
    std::string target = t.path + "/target";
    std::string outside = t.path + "/outside";
    std::string secret = outside + "/secret";
    std::string stream = t.path + "/stream";
    std::string said;
    char was_mode = 0;

    void SetUp() override
    {
        asm_layer_install();
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
        put(secret, "root:x:0:0::/root:/bin/sh\n");
        ASSERT_EQ(chmod(secret.c_str(), 0644), 0);
        asm_t *a = get_asm_t_varp();
        a->Perm = 0;
        a->Ianswer = 'Y';
        a->Iflg = &a->Ianswer;
        was_mode = a->Mode;
        a->Mode = 'r';
        relocate(src, target);
    }
    void TearDown() override
    {
        asm_t *a = get_asm_t_varp();
        relocate("", "");
        a->Ianswer = 'n';
        a->Mode = was_mode;
    }
    static void relocate(const std::string &from, const std::string &to)
    {
        asm_t *a = get_asm_t_varp();
        std::free(a->Mapfrom);
        std::free(a->Mapto);
        a->Mapfrom = from.empty() ? nullptr : strdup(from.c_str());
        a->Mapto = to.empty() ? nullptr : strdup(to.c_str());
        a->Mapfromlen = static_cast<uint32_t>(from.size());
        a->Maptolen = static_cast<uint32_t>(to.size());
    }

    void write(const std::vector<Entry> &entries)
    {
        Writer w(stream);
        for (const Entry &e : entries)
            w.file(e);
        w.end();
    }

    int recover(char **prefixes = nullptr)
    {
        FILE *fp = std::fopen(stream.c_str(), "rb");
        EXPECT_NE(fp, nullptr);
        svsess_t rs{};
        xdrstdio_create(&rs.sv_xdr, fp, XDR_DECODE);
        int r = 0;
        said = testutil::capture_stderr(t.path + "/err", [&] { r = asm_recover(&rs, prefixes); });
        XDR_DESTROY(&rs.sv_xdr);
        std::fclose(fp);
        return r;
    }
};

// A hard link may only give a second name to a file inside the target.
TEST_F(Crafted, HardLinkTargetOutsideTheTargetFailsAndTheRecoverGoesOn)
{
    write({reg(src + "/h1", "one\n"), hard(src + "/pw", secret), hard(src + "/h2", src + "/h1"),
           reg(src + "/after", "after\n")});
    const std::string before = look(secret);
    EXPECT_EQ(recover(), ASM_WARNING) << said;
    EXPECT_EQ(look(secret), before);
    EXPECT_EQ(look(target + "/pw"), "absent");
    EXPECT_NE(said.find("refusing hardlink target `" + secret + "'"), std::string::npos) << said;
    struct stat a {
    }, b{};
    ASSERT_EQ(stat((target + "/h1").c_str(), &a), 0);
    ASSERT_EQ(stat((target + "/h2").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(testutil::read_file(target + "/after"), "after\n");

    // The module's own check, for a caller that relocated the name only.
    {
        Writer w(stream);
        w.header(hard(target + "/pw2", secret));
        w.end_file();
    }
    FILE *fp = std::fopen(stream.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    svsess_t rs{};
    xdrstdio_create(&rs.sv_xdr, fp, XDR_DECODE);
    sfhead h{};
    ASSERT_TRUE(xdr_sfhead(&rs.sv_xdr, &h));
    uca *o = uca_alloc();
    ASSERT_TRUE(uca_get(&h.sf_saverec, o));
    int r = 0;
    said = testutil::capture_stderr(t.path + "/err", [&] { r = recover_sr(&rs, &h, o); });
    uca_free(o);
    xdr_sfhead(&__xdr, &h);
    XDR_DESTROY(&rs.sv_xdr);
    std::fclose(fp);
    EXPECT_EQ(r, ASM_WARNING) << said;
    EXPECT_EQ(look(target + "/pw2"), "absent");
    EXPECT_EQ(look(secret), before);
    EXPECT_NE(said.find("the target is outside"), std::string::npos) << said;
}

// A name in the target planted as a link to an outside file, then a saved
// entry of that name answered Y: the outside file keeps its mode, owner and
// times whatever the entry's type.
TEST_F(Crafted, AttributesNeverReachAPlantedLinksTarget)
{
    const bool root = geteuid() == 0;
    struct Case {
        const char *what;
        unsigned type, mode;
        bool hard;  // planted as a hard link, else a symbolic one
        bool needs_root;
        const char *after;  // the name's file type after the recover
    } cases[] = {
        {"kept character device over a symlink", 9, 020777, false, false, "symlink"},
        {"kept character device over a hard link", 9, 020777, true, false, "regular"},
        {"character device", 4, 020777, false, true, "char"},
        {"block device", 3, 060777, false, true, "block"},
        {"regular file", 1, 0100777, false, false, "regular"},
        {"FIFO", 8, 010777, false, false, "fifo"},
        {"socket", 6, 0140777, false, false, "socket"},
        {"symbolic link", 5, 0120777, false, false, "symlink"},
        {"regular file over a hard link", 1, 0104777, true, false, "regular"},
    };
    for (const Case &c : cases) {
        if (c.needs_root && !root)
            continue;
        testutil::remove_tree(target);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        const std::string name = target + "/x";
        if (c.hard)
            ASSERT_EQ(link(secret.c_str(), name.c_str()), 0) << c.what;
        else
            ASSERT_EQ(symlink(secret.c_str(), name.c_str()), 0) << c.what;
        Entry e = node(src + "/x", c.type, c.mode);
        e.rdev = makedev(1, 3);
        e.uid = root ? 4321 : geteuid();
        e.gid = root ? 4321 : getegid();
        if (c.type == 5)
            e.link = "elsewhere";
        write({e});
        // Replacing a planted hard link drops one of the file's names.
        const std::string before = look(secret, false);
        recover();
        EXPECT_EQ(look(secret, false), before) << c.what << "\n" << said;
        struct stat st {};
        ASSERT_EQ(lstat(name.c_str(), &st), 0) << c.what;
        const char *type = S_ISLNK(st.st_mode)    ? "symlink"
                           : S_ISREG(st.st_mode)  ? "regular"
                           : S_ISCHR(st.st_mode)  ? "char"
                           : S_ISBLK(st.st_mode)  ? "block"
                           : S_ISFIFO(st.st_mode) ? "fifo"
                           : S_ISSOCK(st.st_mode) ? "socket"
                                                  : "other";
        EXPECT_STREQ(type, c.after) << c.what;
        // What the recover made has the saved mode (a link has none).
        if (c.type != 9 && c.type != 5) {
            EXPECT_EQ(st.st_mode & 07777, c.mode & 07777) << c.what;
        }
    }
}

// With a relocation pair, a name outside the source is skipped with a
// warning, with or without prefixes; nothing is made in place.
TEST_F(Crafted, NamesOutsideTheRelocatedSourceAreSkippedWithAWarning)
{
    const std::string elsewhere = t.path + "/elsewhere";
    std::string all = t.path + "/";
    char *with[] = {all.data(), nullptr};
    for (char **prefixes : {static_cast<char **>(nullptr), with}) {
        testutil::remove_tree(target);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        write({reg(src + "/in", "in\n"), reg(elsewhere + "/out", "out\n"),
               reg(src + "base/x", "prefix only\n"), reg(src + "/in2", "in2\n")});
        EXPECT_EQ(recover(prefixes), ASM_WARNING) << said;
        EXPECT_EQ(look(elsewhere), "absent");
        EXPECT_EQ(look(src + "base"), "absent");
        EXPECT_EQ(look(target + "base"), "absent");
        EXPECT_NE(said.find("skipping `" + elsewhere + "/out'"), std::string::npos) << said;
        EXPECT_EQ(testutil::read_file(target + "/in"), "in\n");
        EXPECT_EQ(testutil::read_file(target + "/in2"), "in2\n");
    }
}

// A save file cut by a continuation header is read on in the continued set.
TEST_F(Crafted, ContinuationBetweenSectionsOfOneFileIsReadOn)
{
    std::string big(10240, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 23);
    Entry cut = reg(src + "/big", big);
    cut.cut_after = 5000;
    Entry tail = reg(src + "/tail", "tail\n");
    tail.cut_after = 5;  // a continuation just before the end section
    for (uint64_t magic : {SF_MAGIC3, SF_MAGIC2}) {
        testutil::remove_tree(target);
        {
            Writer w(stream);
            w.magic = magic;
            for (const Entry &e : {cut, tail, reg(src + "/after", "after\n")})
                w.file(e);
            w.end();
        }
        EXPECT_EQ(recover(), ASM_OK) << std::hex << magic << said;
        const std::string got = testutil::read_file(target + "/big");
        EXPECT_TRUE(got == big) << got.size() << " bytes";
        EXPECT_EQ(testutil::read_file(target + "/tail"), "tail\n");
        EXPECT_EQ(testutil::read_file(target + "/after"), "after\n");
        // Read past as well, when the files are not selected.
        testutil::remove_tree(target);
        std::string only = src + "/after";
        char *prefixes[] = {only.data(), nullptr};
        EXPECT_EQ(recover(prefixes), ASM_OK) << said;
        EXPECT_EQ(testutil::run_output("ls -A '" + target + "'"), "after\n");
    }
}

// Where the file cannot be read on it fails with a message, and the rest of
// the stream is recovered.
TEST_F(Crafted, ContinuedSetAloneFailsTheCutFileAndGoesOn)
{
    // The continued set only: its stream starts with the continuation
    // header and the rest of a file whose header is in the set before.
    for (uint64_t magic : {SF_MAGIC3, SF_MAGIC2}) {
        testutil::remove_tree(target);
        {
            Writer w(stream);
            w.magic = magic;
            w.continuation();
            w.data(std::string(5240, 'z'));
            w.data(std::string(100, 'y'));
            w.end_file();
            w.file(reg(src + "/after", "after\n"));
            w.end();
        }
        EXPECT_EQ(recover(), ASM_WARNING) << std::hex << magic << said;
        EXPECT_NE(said.find("continued from an earlier save set"), std::string::npos) << said;
        EXPECT_EQ(testutil::read_file(target + "/after"), "after\n");
        EXPECT_EQ(testutil::run_output("ls -A '" + target + "'"), "after\n");
    }

    // The first set only: the stream ends inside the file.
    {
        Writer w(stream);
        w.header(reg(src + "/big", std::string(10240, 'q')));
        w.data(std::string(5000, 'q'));
    }
    EXPECT_EQ(recover(), ASM_ERROR) << said;
    EXPECT_NE(said.find("Unable to read the data of " + target + "/big"), std::string::npos)
        << said;
}

}  // namespace

// A directory record is saved under its name with the separator: one
// without it is not made, warned, and the files after it still come back.
TEST_F(Crafted, ADirectoryRecordWithoutItsSeparatorIsNotMade)
{
    write({node(src + "/d", 2, 040755), reg(src + "/after", "after\n")});
    EXPECT_EQ(recover(), ASM_WARNING) << said;
    EXPECT_NE(said.find("Directory path does not end in `/': " + target + "/d"), std::string::npos)
        << said;
    EXPECT_EQ(look(target + "/d"), "absent");
    EXPECT_EQ(testutil::read_file(target + "/after"), "after\n");
    // With it, the directory is made.
    write({node(src + "/d/", 2, 040755)});
    EXPECT_EQ(recover(), ASM_OK) << said;
    struct stat st {};
    ASSERT_EQ(lstat((target + "/d").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A symbolic link gets its saved owner, said only when that fails; a pipe
// that cannot be made fails its file, and the files after it come back.
TEST_F(Crafted, ALinksOwnerIsSetQuietlyAndAPipeThatCannotBeMadeFails)
{
    Entry link = node(src + "/l", 5, 0120777);
    link.link = "somewhere";
    link.uid = 4242;
    link.gid = 4343;
    write({link});
    EXPECT_EQ(recover(), ASM_OK) << said;
    struct stat st {};
    ASSERT_EQ(lstat((target + "/l").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 4242u);
        EXPECT_EQ(st.st_gid, 4343u);
    }
    EXPECT_EQ(said.find("Unable to set permissions for symbolic link"), std::string::npos) << said;

    ASSERT_EQ(mkdir((target + "/locked").c_str(), 0755), 0);
    if (std::system(("chattr +i '" + target + "/locked' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no immutable directories here";
    write({node(src + "/locked/p", 8, 010644), reg(src + "/after", "after\n")});
    const int r = recover();
    EXPECT_EQ(std::system(("chattr -i '" + target + "/locked'").c_str()), 0);
    EXPECT_EQ(r, ASM_WARNING) << said;
    EXPECT_NE(said.find("Failed to create pipe " + target + "/locked/p"), std::string::npos)
        << said;
    EXPECT_EQ(testutil::read_file(target + "/after"), "after\n");
}
