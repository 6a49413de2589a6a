// The save/recover handle operations behind a real save and recover, the file
// module's Windows stream and password sections, the recover driver's
// choice of module from a save record's module records, and the verify
// comparisons.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <vector>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qvr/lib/asm/walk/asm_fmodule.h"
#include "qvr/lib/asm/recover/asm_frecover.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/asm_modlist.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/recover/asm_rconflict.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "testutil/asm_mods_fixture.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/sf_copy.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

using modtest::put;
using modtest::slurp;

TEST(HandleTable, PathRulesAreTheFileModules)
{
    EXPECT_EQ(asm_is_relative_path("a/b"), 1);
    EXPECT_EQ(asm_is_relative_path("/a"), 0);
    EXPECT_EQ(asm_okpath("/"), 1);
    EXPECT_EQ(asm_skip_directory("/"), 0);
    EXPECT_EQ(asm_replace_fakeroot("/", nullptr), 0) << "only in the Windows name space";
}

// The recover side's operations arrive from above the walker: without them
// a recover handle fails and a file in the way is skipped, never taken for
// recovered; handed in (as a program's start does), a recover runs.
TEST(HandleTable, RecoverOperationsFailUntilHandedIn)
{
    svrc_set_recover_defaults({});
    sfhead h{};
    fhandle_t f{};
    f.status = ASM_OK;
    EXPECT_EQ(asm_init_recover_handle(nullptr, &h, nullptr, &f), ASM_ERROR);
    EXPECT_EQ(f.status, ASM_ERROR);
    EXPECT_EQ(f.fd, -1);
    EXPECT_EQ(asm_init_verify_handle(nullptr, &h, nullptr, &f), ASM_ERROR);
    EXPECT_EQ(asm_fini_recover_handle(nullptr, &h, nullptr, &f, 0), ASM_ERROR);
    saverec sr{};
    EXPECT_EQ(asm_do_checkfile(0, nullptr, &sr), 1) << "skip the file";
    EXPECT_EQ(asm_renamefile("/x", nullptr), nullptr);

    asm_modlist_install();
    char *renamed = asm_renamefile("/x", nullptr);
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(std::string(renamed), std::string("/x") + get_asm_t_varp()->Sufx)
        << "the file module's rename";
    std::free(renamed);
}

struct Handles : modtest::Tree {
    void SetUp() override
    {
        modtest::Tree::SetUp();
        asm_layer_install();
    }
    void TearDown() override
    {
        // The directory the recover could not write into is released.
        modtest::sh("chattr -i '" + target + "/locked' 2>/dev/null");
        modtest::Tree::TearDown();
    }
};

// The handle operations behind a real save and recover: a file in the way
// that the answer keeps is skipped; a file whose handle cannot be made (in
// a directory no one may write, not even root) is an error of the recover,
// and the stream stays in step for the files after it.
TEST_F(Handles, RecoverSkipsAFileInTheWayAndCountsAFailedHandle)
{
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0750), 0);
    ASSERT_EQ(mkdir((root + "/locked").c_str(), 0750), 0);
    for (const char *n : {"a", "b", "locked/c", "sub/d"})
        put(root + "/" + n, modtest::noise(5000, static_cast<unsigned>(n[0])));
    ASSERT_EQ(save(root), ASM_OK) << said;

    put(target + "/b", "in the way\n");
    ASSERT_EQ(mkdir((target + "/locked").c_str(), 0750), 0);
    if (modtest::sh("chattr +i '" + target + "/locked' 2>&1 && echo ok") != "ok\n")
        GTEST_SKIP() << "no immutable directories here";
    uint64_t errors = 0;
    get_asm_t_varp()->Recovererrp = &errors;
    get_asm_t_varp()->Ianswer = 'N';
    EXPECT_EQ(recover(root, target), ASM_WARNING) << said;
    get_asm_t_varp()->Recovererrp = nullptr;
    EXPECT_EQ(errors, 1u) << "the failed handle only";
    EXPECT_EQ(slurp(target + "/a"), slurp(root + "/a"));
    EXPECT_EQ(slurp(target + "/b"), "in the way\n") << "the answer 'N' keeps the file in the way";
    EXPECT_EQ(slurp(target + "/locked/c"), "<absent>");
    EXPECT_EQ(slurp(target + "/sub/d"), slurp(root + "/sub/d")) << "the stream stayed in step";
}

// A directory that cannot be made (its parent immutable, not even root may
// write there) is a warning of the recover, not a silent gap.
TEST_F(Handles, ADirectoryThatCannotBeMadeIsAWarning)
{
    ASSERT_EQ(mkdir((root + "/locked").c_str(), 0750), 0);
    ASSERT_EQ(mkdir((root + "/locked/empty").c_str(), 0750), 0);
    ASSERT_EQ(mkdir((root + "/locked/deeper").c_str(), 0750), 0);
    put(root + "/locked/deeper/f", "f\n");
    ASSERT_EQ(save(root), ASM_OK) << said;
    ASSERT_EQ(mkdir((target + "/locked").c_str(), 0750), 0);
    if (modtest::sh("chattr +i '" + target + "/locked' 2>&1 && echo ok") != "ok\n")
        GTEST_SKIP() << "no immutable directories here";
    EXPECT_EQ(recover(root, target), ASM_WARNING) << said;
    EXPECT_NE(said.find("Failed to create directory " + target + "/locked/empty"),
              std::string::npos)
        << said;
    // The one a file is to go in, by its whole name.
    EXPECT_NE(said.find("Failed to create directory " + target + "/locked/deeper: "),
              std::string::npos)
        << said;
    EXPECT_NE(access((target + "/locked/empty").c_str(), F_OK), 0);
    EXPECT_NE(fcntl(0, F_GETFD), -1) << "no descriptor of the process was taken for the directory";
}

// Verify reads back only regular files: a symbolic link and a directory of
// the saved tree are not opened (a link cannot be, without following it).
TEST_F(Handles, VerifyOpensOnlyRegularFiles)
{
    put(root + "/data", modtest::noise(3000, 4));
    ASSERT_EQ(symlink("data", (root + "/link").c_str()), 0);
    ASSERT_EQ(mkdir((root + "/dir").c_str(), 0750), 0);
    ASSERT_EQ(save(root), ASM_OK) << said;
    EXPECT_EQ(recover(root, root, "", 'v'), ASM_OK) << said;
    EXPECT_EQ(said.find("cannot open"), std::string::npos) << said;
}

// A process started without standard input is given descriptor 0 for the
// directory of a file it verifies, and still reads the file.
TEST_F(Handles, VerifyOpensUnderADirectoryOnDescriptorZero)
{
    put(root + "/f", "the data\n");
    char was[4096];
    ASSERT_NE(getcwd(was, sizeof was), nullptr);
    ASSERT_EQ(chdir(root.c_str()), 0);
    uca *o = uca_alloc();
    ASSERT_NE(o, nullptr);
    o->uca_catype = UCA_UNIX;
    o->u.ux.ua.ua_type = 1;
    sfhead h{};
    h.sf_saverec.sr_filename = const_cast<char *>("f");
    fhandle_t f;
    fhandle_init(&f, -1);
    const int saved_stdin = dup(0);
    ASSERT_GE(saved_stdin, 0);
    close(0);
    const int r = file_open_verify_handle(nullptr, &h, o, &f);
    ASSERT_EQ(dup2(saved_stdin, 0), 0);
    close(saved_stdin);
    ASSERT_EQ(chdir(was), 0);
    EXPECT_EQ(r, ASM_OK);
    EXPECT_EQ(f.nodata, 0);
    ASSERT_GE(f.fd, 0);
    char buf[32] = {};
    EXPECT_EQ(read(f.fd, buf, sizeof buf), 9);
    EXPECT_STREQ(buf, "the data\n");
    close(f.fd);
    uca_free(o);
}

// Each save file of the walker ends with the POSIX cksum (Debian's cksum) of
// its record's tail as it travels: the bytes after the SF_MAGIC3 numbers up
// to the first section.
TEST_F(Handles, ASaveFileEndsWithTheCksumOfItsRecord)
{
    put(root + "/f", "some data\n");
    ASSERT_EQ(save(root), ASM_OK) << said;
    const std::string bytes = slurp(stream);
    XDR x;
    __qjmo_xdrmem_create(&x, const_cast<char *>(bytes.data()), static_cast<int>(bytes.size()),
                         XDR_DECODE);
    sfhead h{};
    ASSERT_TRUE(xdr_sfhead(&x, &h));
    EXPECT_EQ(h.sf_magic, SF_MAGIC3);
    EXPECT_EQ(h.sf_chksumtype, SF_CHKSUM_RECORD);
    const uint32_t tail_end = XDR_GETPOS(&x);
    xdr_sfhead(&__xdr, &h);
    // more, magic, type; id, size, save time; application id.
    const size_t tail_at = 4 + 4 + 4 + 8 + 8 + 8 + 4;
    put(t.path + "/tail", bytes.substr(tail_at, tail_end - tail_at));
    ASSERT_TRUE(consume_filedata(&x, 0, 1));
    uint32_t stored = 0;
    ASSERT_TRUE(xdr_checksum(&x, &stored));
    XDR_DESTROY(&x);
    EXPECT_EQ(modtest::sh("cksum < '" + t.path + "/tail' | cut -d' ' -f1"),
              std::to_string(stored) + "\n");
}

// A record whose name is longer than PATH_MAX is summed too.
TEST_F(Handles, ARecordWithANameBeyondPathMaxIsSummed)
{
    // Made below each parent's descriptor: no name of it fits a path.
    modtest::sh("python3 -c \"import os\nd = os.open('" + root +
                "', os.O_RDONLY)\nfor i in range(25):\n    os.mkdir('d' * 250, dir_fd=d)\n"
                "    d = os.open('d' * 250, os.O_RDONLY, dir_fd=d)\n"
                "os.write(os.open('f', os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=d), b'x')\"");
    ASSERT_EQ(save(root), ASM_OK) << said;
    const std::string bytes = slurp(stream);
    XDR x;
    __qjmo_xdrmem_create(&x, const_cast<char *>(bytes.data()), static_cast<int>(bytes.size()),
                         XDR_DECODE);
    size_t longest = 0;
    for (;;) {
        sfhead h{};
        ASSERT_TRUE(xdr_sfhead(&x, &h));
        if (!h.sf_more) {
            xdr_sfhead(&__xdr, &h);
            break;
        }
        const std::string name = h.sf_saverec.sr_filename ? h.sf_saverec.sr_filename : "";
        const uint32_t type = h.sf_chksumtype;
        xdr_sfhead(&__xdr, &h);
        if (name.size() > longest && name.size() > 6000 && name.ends_with("/f")) {
            longest = name.size();
            EXPECT_EQ(type, SF_CHKSUM_RECORD);
        }
        uint32_t stored = 0;
        ASSERT_TRUE(consume_filedata(&x, 0, 1));
        ASSERT_TRUE(xdr_checksum(&x, &stored));
    }
    XDR_DESTROY(&x);
    EXPECT_GT(longest, 6000u);
}

// A stored record changed after the save (its owner, its link target) is
// found by that checksum: the object is not recovered, what stood under its
// name stays, and the other objects come back.
TEST_F(Handles, AChangedRecordFailsItsObjectOnly)
{
    put(root + "/owned", "owned by another\n");
    ASSERT_EQ(chown((root + "/owned").c_str(), 1094861636, 0), 0);  // "ABCD"
    ASSERT_EQ(symlink("target-of-the-link", (root + "/link").c_str()), 0);
    put(root + "/other", "not changed\n");
    put(root + "/hl-first", "linked\n");
    ASSERT_EQ(link((root + "/hl-first").c_str(), (root + "/hl-second").c_str()), 0);
    ASSERT_EQ(save(root), ASM_OK) << said;
    const std::string saved = slurp(stream);
    // The name saved with the data is named again as the later name's target.
    auto count = [&](const std::string &text) {
        size_t n = 0;
        for (size_t at = saved.find(text); at != std::string::npos; at = saved.find(text, at + 1))
            ++n;
        return n;
    };
    const bool first_is_first = count(root + "/hl-first") == 2;
    const std::string first = root + (first_is_first ? "/hl-first" : "/hl-second");
    const char *later = first_is_first ? "hl-second" : "hl-first";
    struct Row {
        const char *name;
        std::string find;
        const char *leaf;
        size_t at;  // which byte of the found text changes
        bool last;  // the last place it is found (else the only one)
    } rows[] = {{"owner", "ABCD", "owned", 3, false},
                {"link target", "target-of-the-link", "link", 7, false},
                // The later name's record names the first (after the first's own record).
                {"hard link's first name", first, later, first.size() - 2, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string bytes = saved;
        const size_t at = row.last ? bytes.rfind(row.find) : bytes.find(row.find);
        ASSERT_NE(at, std::string::npos);
        if (!row.last) {
            ASSERT_EQ(bytes.find(row.find, at + 1), std::string::npos) << "one place only";
        }
        bytes[at + row.at] = static_cast<char>(bytes[at + row.at] + 1);
        put(stream, bytes);
        testutil::remove_tree(target);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        put(target + "/" + row.leaf, "was here\n");
        get_asm_t_varp()->Ianswer = 'Y';  // what stands there may be replaced
        EXPECT_EQ(recover(root, target), ASM_WARNING) << said;
        get_asm_t_varp()->Ianswer = 'n';
        EXPECT_NE(said.find("/" + std::string(row.leaf) + " does not match its checksum"),
                  std::string::npos)
            << said;
        EXPECT_EQ(slurp(target + "/" + row.leaf), "was here\n");
        EXPECT_EQ(slurp(target + "/other"), "not changed\n");
    }
}

// A body of Windows backup streams (little-endian id, attributes, 64-bit
// size, name length, name) as sections cut at the given offsets.
std::string stream_hdr(uint32_t sid, uint64_t size, const std::string &name)
{
    unsigned char h[20];
    auto le = [&](int at, uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            h[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    le(0, sid, 4);
    le(4, 0, 4);
    le(8, size, 8);
    le(16, name.size(), 4);
    return std::string(reinterpret_cast<char *>(h), 20) + name;
}

// A Windows file recovered by the file module's handle: the body's
// sections fed to the Windows data handler between init and fini.
struct Windows : ::testing::Test {
    asmtest::TempDir t;
    std::string path = t.path + "/w";
    fhandle_t f{};
    sfhead h{};
    uca *o = uca_alloc();
    svsess_t ctx{};
    char sum[4] = {};
    std::string said;
    void SetUp() override
    {
        ASSERT_NE(o, nullptr);
        o->uca_catype = UCA_NT;
        uca_set_lgattr(o, 0x00800000u);  // the data are Windows backup streams
        h.sf_magic = SF_MAGIC3;
        h.sf_saverec.sr_filename = path.data();
        __qjmo_xdrmem_create(&ctx.sv_xdr, sum, sizeof sum, XDR_DECODE);
    }
    void TearDown() override
    {
        XDR_DESTROY(&ctx.sv_xdr);
        h.sf_saverec.sr_filename = nullptr;
        uca_free(o);
    }
    void start(bool backup_api)
    {
        unlink(path.c_str());
        if (!backup_api)
            o->u.nt.lgattr = 0;
        XDR_SETPOS(&ctx.sv_xdr, 0);
        said.clear();
        ASSERT_EQ(file_init_recover_handle(&ctx, &h, o, &f), ASM_OK);
        ASSERT_GE(f.fd, 0);
        EXPECT_EQ(f.backup_api, backup_api ? 1 : 0);
    }
    // Feeds the body to the handler cut into sections of typevers.
    void feed(uint32_t typevers, const std::string &body, std::initializer_list<size_t> cuts)
    {
        std::vector<size_t> at{0};
        at.insert(at.end(), cuts.begin(), cuts.end());
        at.push_back(body.size());
        asm_t *a = get_asm_t_varp();
        asm_entry_t e{"C:/file", a, nullptr};
        said += testutil::capture_stderr(t.path + "/err", [&] {
            for (size_t i = 0; i + 1 < at.size(); ++i) {
                std::string piece = body.substr(at[i], at[i + 1] - at[i]);
                asdf_hdr sh{typevers, static_cast<uint32_t>(piece.size())};
                fmodule_recover_nt_data(a, &e, o, &f, &sh,
                                        reinterpret_cast<unsigned char *>(piece.data()));
            }
        });
    }
    // What the data handlers wrote so far, read through the handle.
    std::string written() const
    {
        std::string out(static_cast<size_t>(f.offset), '\0');
        const ssize_t n = f.fd < 0 ? -1 : pread(f.fd, out.data(), out.size(), 0);
        return n < 0 ? "<no handle>" : out.substr(0, static_cast<size_t>(n));
    }
    // The file's status after the fini, and its bytes.
    int finish(std::string *bytes)
    {
        int r = -1;
        said += testutil::capture_stderr(t.path + "/err",
                                         [&] { r = file_fini_recover_handle(&ctx, &h, o, &f, 0); });
        *bytes = slurp(path);
        return r;
    }
};

TEST_F(Windows, BackupStreamsAcrossSections)
{
    start(true);
    const std::string big = modtest::noise(10000, 9);
    // Data streams: one of 10000 bytes that runs into the next section,
    // then one whose header follows in that section.
    const std::string body = stream_hdr(1, 10000, "") + big + stream_hdr(1, 3, "ab") + "xyz";
    feed(QVR_ASDF_NT_BACKUP_API_DATA, body, {6020});
    EXPECT_EQ(f.status, ASM_OK) << said;
    EXPECT_EQ(f.offset, 10003u);
    // In any other section the streams are skipped exactly and named by id.
    const std::string other = stream_hdr(4, 10000, ":s") + big + stream_hdr(2, 2, "") + "zz" +
                              stream_hdr(9, 1, "") + "q";
    feed(0x1C00, other, {5000, 10022});
    EXPECT_EQ(f.status, ASM_OK) << said;
    EXPECT_NE(said.find("alternate data for C:/file is not valid"), std::string::npos) << said;
    EXPECT_NE(said.find("extended attribute data for C:/file"), std::string::npos) << said;
    EXPECT_NE(said.find("sparse block data for C:/file"), std::string::npos) << said;
    std::string bytes;
    EXPECT_EQ(finish(&bytes), ASM_OK) << said;
    EXPECT_EQ(bytes, big + "xyz");

    // A stream the file's sections do not complete: what came is not put
    // under the file's name.
    start(true);
    feed(QVR_ASDF_NT_BACKUP_API_DATA, stream_hdr(1, 10, "") + "12345", {});
    EXPECT_EQ(f.status, ASM_OK) << said;
    EXPECT_EQ(written(), "12345");
    EXPECT_EQ(finish(&bytes), ASM_WARNING) << said;
    EXPECT_NE(said.find("end early"), std::string::npos) << said;
    EXPECT_EQ(bytes, "<absent>");
}

// A header or name that its section cannot hold: WARNING for the file, the
// rest of its streams dropped, nothing written past the section.
TEST_F(Windows, HeadersThatDoNotFitTheirSection)
{
    struct Case {
        const char *what;
        std::string first;
        std::string kept = "";  // the streams before the broken header
    } cases[] = {
        {"header cut", stream_hdr(1, 4, "").substr(0, 12)},
        {"name past the end", stream_hdr(1, 4, "name").substr(0, 22)},
        {"name length near 2^32",
         stream_hdr(1, 4, "").replace(16, 4, "\xf0\xff\xff\xff", 4) + "abcd"},
        {"second header cut", stream_hdr(1, 4, "") + "abcd" + stream_hdr(1, 4, "").substr(0, 12),
         "abcd"},
    };
    for (const Case &c : cases) {
        start(true);
        feed(QVR_ASDF_NT_BACKUP_API_DATA, c.first, {});
        EXPECT_EQ(f.status, ASM_WARNING) << c.what << said;
        EXPECT_NE(said.find("crosses its section"), std::string::npos) << said;
        feed(QVR_ASDF_NT_BACKUP_API_DATA, stream_hdr(1, 4, "") + "data", {});
        EXPECT_EQ(written(), c.kept) << c.what;
        std::string bytes;
        EXPECT_EQ(finish(&bytes), ASM_WARNING) << c.what;
        EXPECT_EQ(bytes, "<absent>") << c.what;
    }
    // Without the backup form a Windows data section is the file's bytes:
    // saved as 0 bytes, the file grew while it was saved and keeps them.
    start(false);
    feed(0x1C00, "plain bytes", {5});
    EXPECT_EQ(f.offset, 11u);
    EXPECT_EQ(written(), "plain bytes");
    std::string bytes;
    EXPECT_EQ(finish(&bytes), ASM_WARNING) << "saved as 0 bytes: grew";
    EXPECT_NE(said.find("grew by 11 bytes during save"), std::string::npos) << said;
    EXPECT_EQ(bytes, "plain bytes");
}

// A file whose data all came, checked, but not of its saved size (it changed
// while it was saved) keeps what was stored; the difference is said and the
// file counts as not recovered as saved.
TEST_F(Windows, AFileOfAnotherSizeThanSavedKeepsWhatWasStored)
{
    struct Row {
        uint64_t saved;
        std::string data;
        const char *says;
    } const rows[] = {{100, std::string(90, 'n'), "shrunk by 10 bytes during save"},
                      {5, "eleven byte", "grew by 6 bytes during save"},
                      {11, "eleven byte", nullptr}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.saved);
        start(false);
        uca_set_size(o, row.saved);
        feed(0x1C00, row.data, {});
        std::string bytes;
        EXPECT_EQ(finish(&bytes), row.says ? ASM_WARNING : ASM_OK) << said;
        EXPECT_EQ(said.find("during save") != std::string::npos, row.says != nullptr) << said;
        if (row.says) {
            EXPECT_NE(said.find("`" + path + "' " + row.says), std::string::npos) << said;
        }
        EXPECT_EQ(bytes, row.data);
    }
}

// The save-stream code's handler names reach the file module: Windows data
// appended as they are, a password section ends the data of its file.
TEST_F(Windows, HandlersUnderTheirSectionNames)
{
    asm_layer_install();
    asm_t *a = get_asm_t_varp();
    asm_entry_t e{"C:/file", a, nullptr};
    start(false);
    std::string body = "windows bytes";
    asdf_hdr sh{0x1C00, static_cast<uint32_t>(body.size())};
    asdf_recover_nt_data(a, &e, o, &f, &sh, reinterpret_cast<unsigned char *>(body.data()));
    EXPECT_EQ(f.offset, body.size());
    EXPECT_EQ(f.status, ASM_OK);
    EXPECT_EQ(written(), body);
    std::string bytes;
    EXPECT_EQ(finish(&bytes), ASM_WARNING) << "saved as 0 bytes: grew";
    using handler = void (*)(asm_t *, asm_entry_t *, void *, fhandle_t *, asdf_hdr *,
                             unsigned char *);
    for (handler pw : {asdf_recover_pw1asm_password, asdf_recover_pw2asm_password}) {
        start(false);
        asdf_hdr ph{0x1A00, 4};
        unsigned char secret[4] = {1, 2, 3, 4};
        said = testutil::capture_stderr(t.path + "/err", [&] { pw(a, &e, o, &f, &ph, secret); });
        EXPECT_NE(said.find("Can't recover password protected data"), std::string::npos) << said;
        EXPECT_EQ(f.nodata, 1);
        EXPECT_EQ(f.fd, -1);
        EXPECT_EQ(f.status, ASM_WARNING);
        finish(&bytes);
        EXPECT_EQ(bytes, "<absent>") << "no file of the protected data is left";
    }
}

// Section types changed in a saved stream: the file carrying them gets its
// handler's result, the files after it recover unchanged.
struct Sections : modtest::Tree {
    void SetUp() override
    {
        modtest::Tree::SetUp();
        asm_layer_install();
    }
};

TEST_F(Sections, PasswordAndWindowsSectionsThroughTheRecover)
{
    for (const char *n : {"f1", "f2", "f3"})
        put(root + "/" + n, std::string(3000, n[1]));
    ASSERT_EQ(save(root), ASM_OK) << said;
    const std::string saved = slurp(stream);
    const size_t at = saved.find(std::string(3000, '2'));
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(saved.substr(at - 12, 4), std::string("\0\0\1\0", 4))
        << "type word of the data section";
    // A file whose data do not come as saved is not left under its name; one
    // whose sections and record pass their checks but whose size is not the
    // saved one keeps what was stored, warned.
    struct Case {
        const char *type;
        const char *message;
        std::string f2;
        const char *listed;
    } cases[] = {
        {"\0\0\x1a\0", "Can't recover password protected data", "<absent>", "f1\nf3\n"},
        {"\0\0\x1e\0", "Can't recover password protected data", "<absent>", "f1\nf3\n"},
        // The whole body, its relative-offset word too: four bytes more.
        {"\0\0\x1c\0", "grew by 4 bytes", std::string(4, '\0') + std::string(3000, '2'),
         "f1\nf2\nf3\n"},
    };
    for (const Case &c : cases) {
        testutil::remove_tree(target);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        std::string bytes = saved;
        bytes.replace(at - 12, 4, c.type, 4);
        put(stream, bytes);
        EXPECT_EQ(recover(root, target), ASM_WARNING) << c.message << said;
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_EQ(slurp(target + "/f2"), c.f2) << c.message;
        EXPECT_EQ(modtest::sh("ls -A '" + target + "'"), c.listed) << "no temporary is left";
        EXPECT_EQ(slurp(target + "/f1"), std::string(3000, '1'));
        EXPECT_EQ(slurp(target + "/f3"), std::string(3000, '3')) << "in step after " << c.message;
    }
}

// One saved file handed to the recover driver under a given list of module
// records; the next header must follow in step.
struct Records : modtest::Tree {
    asmr_recover_fn was_extern = nullptr;
    void SetUp() override
    {
        modtest::Tree::SetUp();
        asm_layer_install();
        was_extern = Asm_extern_recover;
    }
    void TearDown() override
    {
        Asm_extern_recover = was_extern;
        modtest::Tree::TearDown();
    }
    // The status of the file; *rest gets the module records left.
    int run(const std::vector<const char *> &names, char mode, std::string *rest)
    {
        FILE *fp = std::fopen(stream.c_str(), "rb");
        EXPECT_NE(fp, nullptr);
        svsess_t rs{};
        xdrstdio_create(&rs.sv_xdr, fp, XDR_DECODE);
        // Verify compares with the saved tree itself.
        asmtest::relocate(root, mode == 'v' ? root : target);
        get_asm_t_varp()->Mode = mode;
        int r = -1;
        said = testutil::capture_stderr(t.path + "/err", [&] {
            for (;;) {
                sfhead h{};
                EXPECT_TRUE(xdr_sfhead(&rs.sv_xdr, &h));
                if (!h.sf_more) {
                    xdr_sfhead(&__xdr, &h);
                    break;
                }
                uca *o = uca_alloc();
                EXPECT_TRUE(uca_get(&h.sf_saverec, o));
                const bool file = uca_is_reg(o);
                if (file) {
                    ar_free(h.sf_saverec.sr_ar == &Default_ar ? nullptr : h.sf_saverec.sr_ar);
                    h.sf_saverec.sr_ar = nullptr;
                    asmrec **tail = &h.sf_saverec.sr_ar;
                    for (const char *n : names) {
                        auto *r = static_cast<asmrec *>(std::calloc(1, sizeof(asmrec)));
                        r->ar_info = static_cast<idasm *>(std::calloc(1, sizeof(idasm)));
                        r->ar_info->id_str = strdup(n);
                        *tail = r;
                        tail = &r->ar_next;
                    }
                }
                EXPECT_EQ(map_path(&h.sf_saverec.sr_filename, 1), 1);
                const int s = recover_sr(&rs, &h, o);
                if (file) {
                    r = s;
                    rest->clear();
                    for (const asmrec *a = h.sf_saverec.sr_ar; a; a = a->ar_next)
                        *rest += std::string(rest->empty() ? "" : " ") + a->ar_info->id_str;
                }
                uca_free(o);
                xdr_sfhead(&__xdr, &h);
            }
        });
        XDR_DESTROY(&rs.sv_xdr);
        std::fclose(fp);
        return r;
    }
};

TEST_F(Records, ModuleRecordsChooseTheModule)
{
    put(root + "/f", "the data\n");
    ASSERT_EQ(save(root), ASM_OK) << said;
    Asm_extern_recover = nullptr;
    // A program that could not run stays remembered for the process: a name
    // of its own per run, so that a repeated run meets it afresh.
    static int run_count = 0;
    const std::string missing = "nosuch" + std::to_string(run_count++) + "asm";
    const char *const nosuch = missing.c_str();
    const std::string refused = "The external ASM '" + missing + "' is either not executable";
    struct Case {
        std::vector<const char *> names;
        char mode;
        int status;
        const char *left;     // the module records after the call
        const char *message;  // expected on standard error, or ""
        bool recovered;
    } cases[] = {
        // A marker is dropped; the last record's module recovers.
        {{"atimeasm", "uasm"}, 'r', ASM_OK, "uasm", "", true},
        // A filter module with no program after it: a marker too.
        {{"compressasm", "uasm"}, 'r', ASM_OK, "uasm", "", true},
        // A filter module hands the file to the program named after it.
        {{"compressasm", nosuch}, 'r', ASM_WARNING, nosuch, refused.c_str(), false},
        // No program and no filter: reported, skipped in step.
        {{nosuch}, 'r', ASM_WARNING, nosuch, "no ASM id found", false},
        // Verify by the module's verify function, or skipped without one.
        {{"mailasm"}, 'v', ASM_OK, "mailasm", "does not support Verify", false},
        {{"uasm"}, 'v', ASM_OK, "uasm", "", false},
    };
    for (const Case &c : cases) {
        testutil::remove_tree(target);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        std::string left;
        EXPECT_EQ(run(c.names, c.mode, &left), c.status) << *c.names.begin() << said;
        EXPECT_EQ(left, c.left);
        if (*c.message) {
            EXPECT_NE(said.find(c.message), std::string::npos) << said;
        }
        EXPECT_EQ(slurp(target + "/f"), c.recovered ? "the data\n" : "<absent>")
            << *c.names.begin();
    }
    // Verify through uasm: silent for the unchanged file, then a mismatch.
    std::string left;
    EXPECT_EQ(run({"uasm"}, 'v', &left), ASM_OK) << said;
    EXPECT_EQ(said.find("f has been"), std::string::npos) << said;
    EXPECT_EQ(said.find("MISMATCH"), std::string::npos) << said;
}

TEST(Verify, AttributesAgainstTheLiveStatus)
{
    uca *o = uca_alloc();
    ASSERT_NE(o, nullptr);
    o->uca_catype = UCA_UNIX;
    qvruattr &ua = o->u.ux.ua;
    struct Case {
        const char *what;
        unsigned type;
        mode_t live_type;
        uint64_t live_size;
        int64_t live_mtime, live_ctime;
        int type_changed, size_changed, time_changed, nodata;
    } cases[] = {
        {"same", 1, S_IFREG, 100, 50, 60, 0, 0, 0, 0},
        {"other type", 1, S_IFDIR, 100, 50, 60, 1, 0, 0, 1},
        {"unknown saved type", 7, S_IFREG, 100, 50, 60, 1, 0, 0, 1},
        {"other size", 1, S_IFREG, 101, 50, 60, 0, 1, 0, 1},
        {"newer change time", 1, S_IFREG, 100, 50, 61, 0, 0, 1, 0},
        {"directory of another size", 2, S_IFDIR, 4096, 50, 60, 0, 0, 0, 0},
        {"fifo", 8, S_IFIFO, 100, 49, 60, 0, 0, 1, 0},
    };
    for (const Case &c : cases) {
        ua.ua_type = c.type;
        ua.ua_size = 100;
        ua.ua_mtime = 50;
        ua.ua_ctime = 60;
        statattr st{};
        st.st_mode = c.live_type | 0644;
        stat_set_stsize(&st, c.live_size);
        st.st_mtime = static_cast<time_t>(c.live_mtime);
        st.st_ctime = static_cast<time_t>(c.live_ctime);
        fhandle_t f;
        fhandle_init(&f, -1);
        verify_attributes(&st, o, &f);
        EXPECT_EQ(f.type_changed, c.type_changed) << c.what;
        EXPECT_EQ(f.size_changed, c.size_changed) << c.what;
        EXPECT_EQ(f.time_changed, c.time_changed) << c.what;
        EXPECT_EQ(f.nodata, c.nodata) << c.what;
    }
    // The 64-bit size of extension type 5: the word equal to the 32-bit
    // size field is the low half.
    nunixfileentry words{7, 3};
    o->u.ux.ext.exttype = EXT_NUNIXFILE;
    o->u.ux.ext.ea.nfe = &words;
    ua.ua_size = 7;
    EXPECT_EQ(get_filesize(0x3051892u, o), (3ull << 32) + 7);
    ua.ua_size = 3;
    EXPECT_EQ(get_filesize(0x92051804u, o), (7ull << 32) + 3);
    ua.ua_size = 5;
    EXPECT_EQ(get_filesize(0x3051892u, o), 5u) << "neither word matches";
    EXPECT_EQ(get_filesize(0x1060286u, o), 5u);
    // Only extension type 5 holds the words: a hard link's holds its path there.
    o->u.ux.ext.exttype = EXT_HARDLINK;
    ua.ua_size = 7;
    EXPECT_EQ(get_filesize(0x3051892u, o), 7u);
    o->u.ux.ext.ea.nfe = nullptr;
    o->u.ux.ext.exttype = EXT_NONE;
    uca_free(o);
}

}  // namespace

namespace {

// In copy-and-stub mode without stubs the copy the recover writes is the
// stream it read, byte for byte, while the files are recovered as usual.
struct ObjectStream : modtest::Tree {
    void SetUp() override
    {
        modtest::Tree::SetUp();
        asm_layer_install();
    }
    void TearDown() override
    {
        get_asm_t_varp()->objstr_args = nullptr;
        modtest::Tree::TearDown();
    }
};

TEST_F(ObjectStream, CopyIsTheStreamAsRead)
{
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    put(root + "/a", modtest::noise(70000, 21));
    put(root + "/sub/b", "b\n");
    put(root + "/empty", "");
    ASSERT_EQ(symlink("a", (root + "/lnk").c_str()), 0);
    put(root + "/other.skip", "data of another name space\n");
    // Saved in the UNIX name space (the mode takes no other), one file
    // marked for another name space.
    qvr_t *q = get_qvr_t_varp();
    q->sc.sf_start_hook = [](sfhead *h) -> int32_t {
        h->sf_saverec.sr_appid = std::strstr(h->sf_saverec.sr_filename, ".skip") ? 2 : 1;
        return 1;
    };
    const int saved = save(root);
    q->sc.sf_start_hook = nullptr;
    ASSERT_EQ(saved, ASM_OK) << said;
    const std::string dh_path = t.path + "/ssid.dh", di_path = t.path + "/ssid.di";
    FILE *dh = std::fopen(dh_path.c_str(), "w+b");
    FILE *di = std::fopen(di_path.c_str(), "w+b");
    ASSERT_TRUE(dh && di);
    XDR copy{};
    xdrstdio_create(&copy, dh, XDR_ENCODE);
    objstr_args oa{};
    objstr_args_init(&oa);
    oa.oa_dh_xdrs = &copy;
    oa.oa_dh_fp = dh;
    oa.oa_di_fp = di;
    get_asm_t_varp()->objstr_args = &oa;
    ASSERT_TRUE(objstr_mode());
    EXPECT_EQ(recover(root, target), ASM_OK) << said;
    get_asm_t_varp()->objstr_args = nullptr;
    XDR_DESTROY(&copy);
    std::fclose(dh);
    std::fclose(di);
    objstr_args_release(&oa);
    EXPECT_TRUE(slurp(dh_path) == slurp(stream))
        << slurp(dh_path).size() << " " << slurp(stream).size();
    for (const char *f : {"a", "sub/b", "empty"})
        EXPECT_EQ(slurp(target + "/" + f), slurp(root + "/" + f)) << f;
    EXPECT_EQ(modtest::sh("readlink '" + target + "/lnk'"), "a\n");
    EXPECT_EQ(slurp(target + "/other.skip"), "<absent>")
        << "a file the mode cannot take is only read past";
}

// A copy that cannot be written fails the recover, whatever became of the
// files.
TEST_F(ObjectStream, ACopyThatCannotBeWrittenFailsTheRecover)
{
    put(root + "/a", "a\n");
    ASSERT_EQ(save(root), ASM_OK) << said;
    FILE *dh = std::fopen("/dev/full", "wb");
    FILE *di = std::fopen((t.path + "/ssid.di").c_str(), "w+b");
    ASSERT_TRUE(dh && di);
    std::setvbuf(dh, nullptr, _IONBF, 0);
    XDR copy{};
    xdrstdio_create(&copy, dh, XDR_ENCODE);
    objstr_args oa{};
    objstr_args_init(&oa);
    oa.oa_dh_xdrs = &copy;
    oa.oa_dh_fp = dh;
    oa.oa_di_fp = di;
    get_asm_t_varp()->objstr_args = &oa;
    EXPECT_EQ(recover(root, target), ASM_ERROR) << said;
    get_asm_t_varp()->objstr_args = nullptr;
    XDR_DESTROY(&copy);
    std::fclose(dh);
    std::fclose(di);
    objstr_args_release(&oa);
}

}  // namespace

namespace {

// Selection prefixes and the relocation pair take whole components; the
// recover leaves the process's umask as it found it.
struct Selection : modtest::Tree {};

TEST_F(Selection, PrefixesMatchWholeComponents)
{
    for (const char *d : {"/data", "/database", "/data/in"})
        ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0);
    put(root + "/data/x", "x\n");
    put(root + "/data/in/y", "y\n");
    put(root + "/database/z", "z\n");
    ASSERT_EQ(symlink("x", (root + "/data/lnk").c_str()), 0);
    ASSERT_EQ(save(root), ASM_OK) << said;
    const mode_t was = umask(027);
    FILE *fp = std::fopen(stream.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    svsess_t rs{};
    xdrstdio_create(&rs.sv_xdr, fp, XDR_DECODE);
    asmtest::relocate(root + "/data", target + "/restored");
    get_asm_t_varp()->Mode = 'r';
    std::string prefix = root + "/data";
    char *prefixes[] = {prefix.data(), nullptr};
    const int32_t was_v = Vflag;
    Vflag = 2;
    int r = 0;
    said = testutil::capture_stderr(t.path + "/err", [&] { r = asm_recover(&rs, prefixes); });
    Vflag = was_v;
    XDR_DESTROY(&rs.sv_xdr);
    std::fclose(fp);
    EXPECT_EQ(umask(was), 027) << "the recover never changes the umask";
    EXPECT_EQ(r, ASM_OK) << said;
    EXPECT_EQ(slurp(target + "/restored/x"), "x\n");
    EXPECT_EQ(slurp(target + "/restored/in/y"), "y\n");
    EXPECT_EQ(modtest::sh("readlink '" + target + "/restored/lnk'"), "x\n");
    EXPECT_EQ(slurp(target + "/restoredbase/z"), "<absent>");
    EXPECT_EQ(slurp(target + "/restored/base/z"), "<absent>");
    EXPECT_NE(said.find("skipping " + root + "/database/z"), std::string::npos) << said;
    EXPECT_EQ(said.find("Creating character device"), std::string::npos) << "no device here";
    // A file recovered under the umask of 027 still gets its saved mode.
    struct stat st {};
    ASSERT_EQ(stat((target + "/restored/x").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A second name selected without its first has nothing to link to: the
// run warns and the name stays absent. Which name the walk met first is
// the directory's order, so each is selected alone in turn.
TEST_F(Selection, ALinkWhoseFirstNameIsNotSelectedWarns)
{
    put(root + "/one", "saved\n");
    ASSERT_EQ(link((root + "/one").c_str(), (root + "/two").c_str()), 0);
    ASSERT_EQ(save(root), ASM_OK) << said;
    asmtest::relocate(root, target);
    get_asm_t_varp()->Mode = 'r';
    int warned = 0;
    for (const char *name : {"one", "two"}) {
        SCOPED_TRACE(name);
        testutil::remove_tree(target);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        FILE *fp = std::fopen(stream.c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        svsess_t rs{};
        xdrstdio_create(&rs.sv_xdr, fp, XDR_DECODE);
        std::string prefix = root + "/" + name;
        char *prefixes[] = {prefix.data(), nullptr};
        int r = 0;
        said = testutil::capture_stderr(t.path + "/err", [&] { r = asm_recover(&rs, prefixes); });
        XDR_DESTROY(&rs.sv_xdr);
        std::fclose(fp);
        const std::string got = slurp(target + "/" + name);
        if (said.find("Cannot get status on") != std::string::npos) {
            ++warned;
            EXPECT_EQ(r, ASM_WARNING) << said;
            EXPECT_EQ(got, "<absent>");
        } else {
            EXPECT_EQ(r, ASM_OK) << said;
            EXPECT_EQ(got, "saved\n");
        }
    }
    EXPECT_EQ(warned, 1);
}

}  // namespace
