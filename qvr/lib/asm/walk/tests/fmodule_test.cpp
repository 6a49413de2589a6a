// The file module's save handle, selection test, path rules and hard-link
// bookkeeping, on real files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

#include "liblocal/core/qjinstall.h"
#include "liblocal/fs/qjdirtree.h"
#include "qvr/lib/asm/walk/asm_cattr.h"
#include "qvr/lib/asm/walk/asm_fmodule.h"
#include "qvr/lib/asm/walk/asm_hlink.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "testutil/asm_fixture.h"
#include "testutil/scoped_sysroot.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

using asmtest::put;

// Exercises the file module on real files in a temporary directory. The fixture points sv at a
// session, a state and a name buffer, and attrs() fills that buffer and builds the attributes that
// file_init_save_handle needs. A test then opens the save handle, sets or changes something, and
// closes it with file_fini_save_handle, looking at messages, file times or the bytes written.
// Several tests change state outside the fixture, such as Set_atime, Devasm_mode, Home and the
// hard-link list, and it has to be put back for the next one.
struct FileModule : ::testing::Test {
    asmtest::TempDir t;
    std::string stream = t.path + "/stream";
    char was[4096]{};
    char name[64] = "f";
    sv_t sv{};
    svsess_t sess{};
    svstate_t state{};
    FILE *fp = nullptr;

    void SetUp() override
    {
        ASSERT_NE(getcwd(was, sizeof was), nullptr);
        ASSERT_EQ(chdir(t.path.c_str()), 0);
        put("f", std::string(100, 'x'));
        state.sv_asdf = 1;
        sv.sv_sess = &sess;
        sv.sv_state = &state;
        // sv_name and sv_fname both point at the name array, so attrs() can switch to another path
        // by rewriting the array without touching sv.
        sv.sv_name = name;
        sv.sv_fname = name;
        fp = std::fopen(stream.c_str(), "wb");
        xdrstdio_create(&sess.sv_xdr, fp, XDR_ENCODE);
        Quit = 0;
    }
    void TearDown() override
    {
        // The XDR stream is flushed through fp here, so fp must still be open.
        XDR_DESTROY(&sess.sv_xdr);
        std::fclose(fp);
        ASSERT_EQ(chdir(was), 0);
        Quit = 0;
        Set_atime = -1;
    }
    // The entry's attributes as the walk makes them.
    uca *attrs(const char *path, statattr *st)
    {
        std::snprintf(name, sizeof name, "%s", path);
        std::snprintf(get_asm_t_varp()->Name, ASM_NAME_MAX, "%s", path);
        EXPECT_EQ(asm_lstat(path, st), 0);
        uca *o = uca_alloc();
        // The type is set before u.ux is used, because that union member belongs to UCA_UNIX. The
        // caller owns the result and releases it with uca_free.
        uca_set_catype(o, UCA_UNIX);
        EXPECT_EQ(file_ca_setup(&sv, st, &o->u.ux), OK);
        return o;
    }
    std::string stream_bytes()
    {
        // The bytes are read back through a second open of the file, which would miss whatever is
        // still in fp's buffer.
        std::fflush(fp);
        return testutil::read_file(stream);
    }
};

TEST_F(FileModule, SizeAndChangeChecksWarnWithoutFailing)
{
    // 2208988800: 2040, past what the record's 32 bits hold.
    const struct {
        uint64_t read;
        time_t mtime;         // the file's; 0 keeps it
        int64_t mtime_shift;  // the walk read it this much earlier
        const char *said;     // absent: nothing said
        const char *detail;
    } cases[] = {
        {120, 0, 0, "Warning: `f' size grew during save",
         "Expected 100 bytes for `f', got 120 bytes"},
        {80, 0, 0, "Warning: `f' size shrunk during save",
         "Expected 100 bytes for `f', got 80 bytes"},
        {100, 0, 0, nullptr, nullptr},
        {100, 0, -10, "Warning: `f' changed during save", nullptr},
        {100, 2208988800, 0, nullptr, nullptr},
        {100, 2208988800, -10, "Warning: `f' changed during save", nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.mtime + c.mtime_shift);
        if (c.mtime) {
            const struct timespec times[2] = {{c.mtime, 0}, {c.mtime, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, "f", times, 0), 0);
        }
        statattr st{};
        uca *o = attrs("f", &st);
        if (c.mtime) {
            // 2208988800 is above INT32_MAX (2147483647), so the record's time is capped.
            // Comparing the file with the capped value would make the unchanged 2040 row warn.
            ASSERT_EQ(o->u.ux.ua.ua_mtime, INT32_MAX);
        }
        // The attributes in o were made before this shift and still hold the file's real time. The
        // rows with -10 therefore warn only if the check uses the time in st, which the handle is
        // given at init.
        st.st_mtime += c.mtime_shift;
        fhandle_t f;
        ASSERT_EQ(file_init_save_handle(&sv, o, &st, 0, &f), OK);
        ASSERT_GE(f.fd, 0);
        // Stands in for the reading itself: the check at the end compares this offset with the 100
        // bytes in the attributes, so 120 means the file grew and 80 that it shrank.
        f.offset = c.read;
        std::string said = testutil::capture_stderr(t.path + "/err",
                                                    [&] { file_fini_save_handle(&sv, o, &f); });
        EXPECT_EQ(f.status, OK);
        // The close sets the descriptor back to -1, and the status stays OK even for the rows that
        // warn.
        EXPECT_EQ(f.fd, -1);
        if (c.said) {
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        } else {
            EXPECT_EQ(said.find("Warning"), std::string::npos) << said;
        }
        if (c.detail) {
            EXPECT_NE(said.find(c.detail), std::string::npos) << said;
        }
        uca_free(o);
    }
    EXPECT_EQ(Quit, 0);
}

TEST_F(FileModule, AccessTimeGoesBackUnlessReadsLeaveItAlone)
{
    ASSERT_EQ(mkdir("dir", 0755), 0);
    ASSERT_EQ(symlink("f", "lnk"), 0);
    const struct {
        const char *path;
        int set_atime;
        bool reset;
    } cases[] = {
        {"f", -1, true},
        {"f", 1, false},
        {"dir", -1, true},
        {"lnk", -1, false},
    };
    state.sv_use_atime = 1;
    for (auto &c : cases) {
        SCOPED_TRACE(c.path);
        Set_atime = c.set_atime;
        struct timespec saved[2] = {{1000000000, 0}, {1100000000, 0}};
        // AT_SYMLINK_NOFOLLOW sets the times of the link itself; without it the "lnk" row would
        // change "f" instead.
        ASSERT_EQ(utimensat(AT_FDCWD, c.path, saved, AT_SYMLINK_NOFOLLOW), 0);
        statattr st{};
        uca *o = attrs(c.path, &st);
        fhandle_t f;
        file_init_save_handle(&sv, o, &st, 0, &f);
        if (f.fd >= 0) {
            char buf[256];
            // The buffer is larger than the 100-byte file, so one read takes it all and the offset
            // agrees with the size.
            f.offset = static_cast<uint64_t>(read(f.fd, buf, sizeof buf));
        }
        // Something else touches the times while the file is saved.
        struct timespec later[2] = {{2000000000, 0}, {0, UTIME_OMIT}};
        // Setting the access time outright makes the outcome independent of whether the file
        // system updates it on reads. UTIME_OMIT leaves the modification time as it was.
        ASSERT_EQ(utimensat(AT_FDCWD, c.path, later, AT_SYMLINK_NOFOLLOW), 0);
        file_fini_save_handle(&sv, o, &f);
        struct stat now {};
        ASSERT_EQ(lstat(c.path, &now), 0);
        // 1000000000 means the close put the old time back, 2000000000 that it left the later one.
        // The modification time has to survive in both cases.
        EXPECT_EQ(now.st_atime, c.reset ? 1000000000 : 2000000000);
        EXPECT_EQ(now.st_mtime, 1100000000);
        uca_free(o);
    }
}

TEST_F(FileModule, ExtraSectionEndsTheFileWithAnEmptyTrailer)
{
    state.sv_extra_section = 1;
    statattr st{};
    uca *o = attrs("f", &st);
    fhandle_t f;
    ASSERT_EQ(file_init_save_handle(&sv, o, &st, 0, &f), OK);
    // No data is read from the 100-byte file in this test, so the size check would complain of a
    // shrunken file; init turns it off when the extra section is on.
    EXPECT_EQ(f.nosizecheck, 1);
    f.asdf = 1;
    // Four different bytes show that the checksum is written with the high byte first.
    f.checksum = 0x01020304;
    std::string said = testutil::capture_stderr(t.path + "/err",
                                                [&] { file_fini_save_handle(&sv, o, &f); });
    EXPECT_EQ(said.find("Warning"), std::string::npos) << said;
    // Section 0x1200 with no body, the end section, the checksum.
    const std::string want("\x00\x00\x12\x00\x00\x00\x00\x00"
                           "\x00\x00\x00\x00\x00\x00\x00\x00"
                           "\x01\x02\x03\x04",
                           20);
    // The expected string is built with an explicit length of 20, because it starts with a zero
    // byte and would otherwise be empty.
    EXPECT_EQ(stream_bytes(), want);
    uca_free(o);
}

TEST_F(FileModule, DefaultQuerySelection)
{
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/sock", t.path.c_str());
    // Binding creates the socket's entry in the directory, which the "sock" rows then look up.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // An hour ahead puts the limit past the times of the files just made, so "f" counts as
    // unchanged.
    const int64_t future = time(nullptr) + 3600;
    // An unchanged "f" is left out unless its parent is not in the index or the emitter flag is
    // set. The socket is newer than its limit of 1, yet it is left out when both nodirchange and
    // the device mode are on; turning either off selects it.
    const struct {
        const char *path;
        int64_t when;
        uint32_t not_in_index, nodirchange, emitter;
        int devasm;
        int want;
    } cases[] = {
        {"f", 0, 0, 0, 0, 1, 1},      {"f", future, 0, 0, 0, 1, 0}, {"f", future, 1, 0, 0, 1, 1},
        {"f", future, 0, 0, 1, 1, 1}, {"f", 1, 0, 0, 0, 1, 1},      {"sock", 1, 0, 1, 0, 1, 0},
        {"sock", 1, 0, 1, 0, 0, 1},   {"sock", 1, 0, 0, 0, 1, 1},
    };
    asm_t *a = get_asm_t_varp();
    for (auto &c : cases) {
        statattr st{};
        ASSERT_EQ(asm_lstat(c.path, &st), 0);
        state.sv_when = c.when;
        sv.sv_parent_not_in_index = c.not_in_index;
        sv.sv_nodirchange = c.nodirchange;
        a->AAflag = c.emitter;
        Devasm_mode = c.devasm;
        EXPECT_EQ(default_query(&sv, &st), c.want)
            << c.path << " when " << c.when << " devasm " << c.devasm;
    }
    // Unset, the mode is read once from the flag file of the debug directory.
    testutil::ScopedSysroot keep_root;
    // Moves the debug directory below the temporary one, so the flag file is created there and not
    // in the real installation.
    qj_set_sysroot(t.path + "/sys");
    find_appdir("qvr");  // as a program names itself at start
    ASSERT_NE(qj_get_debugdir(), nullptr);
    const std::string debug = qj_get_debugdir();
    ASSERT_EQ(qj_mkdirpath(debug.c_str(), 0700), 1);
    // The order matters: the first pass creates the flag file and the second removes it.
    for (bool flag : {true, false}) {
        if (flag)
            put(debug + "/nodevasm", "");
        else
            ASSERT_EQ(unlink((debug + "/nodevasm").c_str()), 0);
        statattr st{};
        ASSERT_EQ(asm_lstat("sock", &st), 0);
        state.sv_when = 1;
        sv.sv_nodirchange = 1;
        // -1 makes default_query look for the file again; otherwise the second pass would reuse
        // the first one's answer. With the file the mode becomes 0 and the socket is selected,
        // without it 1 and the socket is left out.
        Devasm_mode = -1;
        EXPECT_EQ(default_query(&sv, &st), flag ? 1 : 0) << flag;
        EXPECT_EQ(Devasm_mode, flag ? 0 : 1) << flag;
    }
    a->AAflag = 0;
    // Later tests in the process must not inherit a mode read from this temporary directory.
    Devasm_mode = -1;
    close(s);
}

// A process started without standard input is given descriptor 0 for the
// file it opens, and saves from it.
TEST_F(FileModule, SaveHandleOnDescriptorZero)
{
    // Keeps standard input open under another number, so it can be put back after the test.
    const int saved_stdin = dup(0);
    ASSERT_GE(saved_stdin, 0);
    statattr st{};
    uca *o = attrs("f", &st);
    fhandle_t f;
    // open returns the lowest free descriptor, so the next file gets 0. No assertion stands
    // between here and dup2, since a failing one would return with standard input still closed.
    close(0);
    const int r = file_init_save_handle(&sv, o, &st, 0, &f);
    const int fd = f.fd;
    // dup2 closes what descriptor 0 refers to, here the file opened for the handle. The number is
    // therefore saved beforehand and the handle's own copy is set to -1.
    ASSERT_EQ(dup2(saved_stdin, 0), 0);
    close(saved_stdin);
    f.fd = -1;
    EXPECT_EQ(r, OK);
    // Zero is a valid descriptor, so code that tests for success has to accept it and treat only
    // negative values as not open.
    EXPECT_EQ(fd, 0);
    uca_free(o);
}

TEST_F(FileModule, HardLinkRecordsFollowTheNamesMet)
{
    ASSERT_EQ(link("f", "g"), 0);
    ASSERT_EQ(link("f", "h"), 0);
    asm_t *a = get_asm_t_varp();
    // "f" has three names. Meeting all three empties the list; meeting two leaves one entry, which
    // waits for the name not yet seen.
    for (int seen : {3, 2}) {
        SCOPED_TRACE(seen);
        const char *names[] = {"f", "g", "h"};
        for (int i = 0; i < seen; ++i) {
            statattr st{};
            uca *o = attrs(names[i], &st);
            hl_save(names[i], &st, o);
            if (i == 0) {
                // The first name met is saved as an ordinary file, and the later ones are recorded
                // as links to its path.
                EXPECT_FALSE(uca_is_hardlink(o));
            } else {
                EXPECT_TRUE(uca_is_hardlink(o));
                EXPECT_STREQ(uca_hardlink_path(o), "f");
            }
            uca_free(o);
        }
        if (seen == 3) {
            EXPECT_EQ(a->hlinks, nullptr);
        } else {
            ASSERT_NE(a->hlinks, nullptr);
            EXPECT_STREQ(a->hlinks->path, "f");
            EXPECT_EQ(a->hlinks->num, 2);
            // The list belongs to the thread's state, so what the two-name pass leaves has to be
            // freed and cleared here.
            hlink_list_free(a->hlinks);
            a->hlinks = nullptr;
        }
    }
}

TEST_F(FileModule, PathRules)
{
    asm_t *a = get_asm_t_varp();
    std::string keep = a->Home;
    // The limit is on Home and path together: 12286 for Home, one for "f" and one more byte make
    // exactly 12288 and pass, while 12287 gives 12289 and is refused.
    const struct {
        const char *path;
        size_t home_len;
        int want;
        const char *said;
    } cases[] = {
        {"f", 12286, 1, nullptr},
        {"f", 12287, 0, "path name is longer than the maximum size [12288 bytes] allowed"},
        {"missing", 10, 0, "Cannot get status on path 'missing'"},
    };
    for (auto &c : cases) {
        std::string home(c.home_len, 'h');
        std::snprintf(a->Home, ASM_HOME_MAX, "%s", home.c_str());
        int r = -1;
        std::string said = testutil::capture_stderr(t.path + "/err",
                                                    [&] { r = file_okpath(c.path); });
        EXPECT_EQ(r, c.want) << c.path << " " << c.home_len;
        if (c.said) {
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        }
    }
    // Home is shared by the tests of this thread and gets its old value back after the made-up
    // ones.
    std::snprintf(a->Home, ASM_HOME_MAX, "%s", keep.c_str());
    EXPECT_EQ(file_okpath(nullptr), 0);
    EXPECT_EQ(file_is_relative_path("a/b"), 1);
    EXPECT_EQ(file_is_relative_path("/a"), 0);
    EXPECT_EQ(file_replace_fakeroot("/", nullptr), 0);
    EXPECT_EQ(file_skip_directory("/x"), 0);
}

TEST_F(FileModule, ARegularFileSwappedForALinkOrFifoIsNotOpened)
{
    put("secret", "not to be read");
    for (const char *swap : {"link", "fifo"}) {
        SCOPED_TRACE(swap);
        put("f", "plain");
        statattr st{};
        uca *o = attrs("f", &st);
        // The attributes in o and st still describe a regular file; the swap happens between the
        // walk's lstat and the open.
        ASSERT_EQ(unlink("f"), 0);
        // "secret" is a readable regular file, so an open that followed the link would succeed.
        // For the FIFO, a plain blocking open for reading would wait for a writer and hang the
        // test.
        if (std::string(swap) == "link")
            ASSERT_EQ(symlink("secret", "f"), 0);
        else
            ASSERT_EQ(mkfifo("f", 0600), 0);
        fhandle_t f;
        std::string said = testutil::capture_stderr(t.path + "/err", [&] {
            EXPECT_EQ(file_init_save_handle(&sv, o, &st, 0, &f), WARNING);
        });
        EXPECT_EQ(f.fd, -1);
        EXPECT_NE(said.find("cannot open f"), std::string::npos) << said;
        // The next round writes "f" anew; with the link still there, put would write through it
        // into "secret".
        ASSERT_EQ(unlink("f"), 0);
        uca_free(o);
    }
}

}  // namespace
