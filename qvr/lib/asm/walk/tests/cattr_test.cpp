// Client attributes of a save record against stat, size extensions and link counts.
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "qvr/lib/asm/walk/asm_cattr.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "testutil/asm_fixture.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/unixattr.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/testfiles.h"

namespace {

// Checks what file_ca_setup() puts into a unixattr for real files made in a temporary directory.
// The usual path is setup(), which takes the status of a path, stores the path in the global asm_t
// and runs file_ca_setup(); tests that need a stale or altered status do these steps themselves.
// Options come from two places, the svstate_t owned by the fixture and the process's asm_t, and
// SetUp() puts the asm_t flags used here back to 0 before each test.
struct Attrs : ::testing::Test {
    asmtest::TempDir t;
    sv_t sv{};
    svstate_t state{};
    void SetUp() override
    {
        sv.sv_state = &state;
        state.sv_asdf = 1;
        get_asm_t_varp()->Bflg = 0;
        get_asm_t_varp()->magic1 = 0;
    }
    int setup(const std::string &path, unixattr &ua)
    {
        statattr st{};
        EXPECT_EQ(asm_lstat(path.c_str(), &st), 0) << path;
        // file_ca_setup() gets no path argument, so Name must hold the path before the call; link
        // targets and messages depend on it.
        std::snprintf(get_asm_t_varp()->Name, ASM_NAME_MAX, "%s", path.c_str());
        return file_ca_setup(&sv, &st, &ua);
    }
};

TEST_F(Attrs, FileTypesAgreeWithStat)
{
    const std::string d = t.path;
    ASSERT_EQ(
        system(("cd " + d + " && touch reg && mkdir dir && mkfifo fifo && ln -s reg lnk").c_str()),
        0);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/sock", d.c_str());
    // bind() is what creates the socket file that the last but one row looks at.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    const struct {
        std::string path;
        const char *peer;  // stat's name of the type
        unsigned type;
        int ext;
    } cases[] = {
        {d + "/reg", "regular empty file", 1, EXT_NONE},
        {d + "/dir", "directory", 2, EXT_NDIR},
        {d + "/fifo", "fifo", 8, EXT_NONE},
        {d + "/lnk", "symbolic link", 5, EXT_SYMLINK},
        {d + "/sock", "socket", 6, EXT_NONE},
        {"/dev/null", "character special file", 4, EXT_NONE},
    };
    for (const auto &c : cases) {
        // Confirms first that the file really has the intended type, so a failure below points at
        // the attributes and not at the test's own files.
        EXPECT_EQ(testutil::run_output("stat -c %F " + c.path), std::string(c.peer) + "\n");
        unixattr ua{};
        EXPECT_EQ(setup(c.path, ua), OK) << c.path;
        EXPECT_EQ(ua.ua.ua_type & 0xFF, c.type) << c.path;
        // The low byte is the type and the bits above it are flags. Comparing them as a whole
        // makes an unexpected extra flag fail as well.
        EXPECT_EQ(ua.ua.ua_type & ~0xFFull, UA_ASDF | UA_UTF8NAME) << c.path;
        EXPECT_EQ(ua.ext.exttype, c.ext) << c.path;
        if (c.ext == EXT_SYMLINK) {
            EXPECT_EQ(std::string(ua.ext.ea.path) + "\n",
                      testutil::run_output("readlink " + c.path));
            // The link target is allocated by file_ca_setup() and belongs to the caller.
            std::free(ua.ext.ea.path);
        }
    }
    close(s);
}

TEST_F(Attrs, SizeExtensionFromTheLargestThirtyTwoBitSize)
{
    // 0xFFFFFFFE still fits the 32-bit field alone. From 0xFFFFFFFF on, ua_size stays at
    // 0xFFFFFFFF and the true size goes into the extension, so 0x100000005 is found in size64.
    // With sv_asdf at 0 or magic1 at 1 no extension is written even at 0xFFFFFFFF.
    const struct {
        unsigned long long size;
        int asdf, magic1;
        int ext;
        unsigned long long size32;
    } cases[] = {
        {0xFFFFFFFFull, 1, 0, EXT_SIZE64, 0xFFFFFFFFull},
        {0xFFFFFFFEull, 1, 0, EXT_NONE, 0xFFFFFFFEull},
        {0x100000005ull, 1, 0, EXT_SIZE64, 0xFFFFFFFFull},
        {0xFFFFFFFFull, 0, 0, EXT_NONE, 0xFFFFFFFFull},
        {0xFFFFFFFFull, 1, 1, EXT_NONE, 0xFFFFFFFFull},
    };
    const std::string f = t.path + "/big";
    for (const auto &c : cases) {
        ASSERT_EQ(system(("touch " + f).c_str()), 0);
        // truncate() sets the length without writing data, so sizes of 4 GiB need hardly any disk
        // space. The same file is resized for each row.
        ASSERT_EQ(truncate(f.c_str(), static_cast<off_t>(c.size)), 0);
        state.sv_asdf = static_cast<uint32_t>(c.asdf);
        get_asm_t_varp()->magic1 = static_cast<uint32_t>(c.magic1);
        unixattr ua{};
        EXPECT_EQ(setup(f, ua), OK);
        EXPECT_EQ(ua.ext.exttype, c.ext) << c.size;
        EXPECT_EQ(ua.ua.ua_size, c.size32) << c.size;
        if (c.ext == EXT_SIZE64) {
            EXPECT_EQ(ua.ext.ea.size64, c.size);
        }
        // The flag follows sv_asdf alone: in the last row magic1 suppresses the extension, yet
        // UA_ASDF stays set.
        EXPECT_EQ((ua.ua.ua_type & UA_ASDF) != 0, c.asdf == 1);
    }
}

TEST_F(Attrs, LinksInCountOnlyWalksAndEncryption)
{
    // The target does not exist and need not, since the link itself is examined and never
    // followed.
    const std::string target(300, 'x');
    ASSERT_EQ(symlink(target.c_str(), (t.path + "/l").c_str()), 0);
    get_asm_t_varp()->Bflg = 1;
    unixattr ua{};
    EXPECT_EQ(setup(t.path + "/l", ua), OK);
    // With Bflg set the target is replaced by blanks of the same length, 300 here, so the record
    // keeps its size without the real text.
    EXPECT_EQ(std::string(ua.ext.ea.path), std::string(300, ' '));
    std::free(ua.ext.ea.path);
    get_asm_t_varp()->Bflg = 0;
    // A wrapper in the list is what turns on UA_ENCRYPTED; sv_nwrappers has to count the slot.
    state.sv_wrappers[0] = &Aes_wrapper;
    state.sv_nwrappers = 1;
    state.sv_use_atime = 1;
    ASSERT_EQ(system(("touch -a -d @1000000 " + t.path + "/f").c_str()), 0);
    unixattr enc{};
    EXPECT_EQ(setup(t.path + "/f", enc), OK);
    EXPECT_NE(enc.ua.ua_type & UA_ENCRYPTED, 0u);
    EXPECT_EQ(enc.ua.ua_atime, 1000000);
    state.sv_use_atime = 0;
    // Same file and same access time as before, but with sv_use_atime off the record carries 0.
    unixattr noat{};
    EXPECT_EQ(setup(t.path + "/f", noat), OK);
    EXPECT_EQ(noat.ua.ua_atime, 0);
    // A link that vanished between its status and its target.
    statattr st{};
    // The status is taken before the unlink, so it still describes a symbolic link when the target
    // can no longer be read. setup() would fail at its own asm_lstat() here. The outcome is
    // WARNING with a message, not OK.
    ASSERT_EQ(asm_lstat((t.path + "/l").c_str(), &st), 0);
    ASSERT_EQ(unlink((t.path + "/l").c_str()), 0);
    std::snprintf(get_asm_t_varp()->Name, ASM_NAME_MAX, "%s/l", t.path.c_str());
    unixattr gone{};
    std::string said = testutil::capture_stderr(t.path + "/err", [&] {
        EXPECT_EQ(file_ca_setup(&sv, &st, &gone), WARNING);
    });
    EXPECT_NE(said.find("Unable to read symbolic link information"), std::string::npos) << said;
    std::free(gone.ext.ea.path);
}

// The record's times are signed 32-bit seconds on the wire: a time past
// either end is saved as the end, with a line naming the file, never
// wrapped (2^31 would come back as 1901, 9.2e9 as 1989); the encoded words
// read back as the same times.
TEST_F(Attrs, TimesBeyondTheRecordAreHeldAtItsEnds)
{
    const std::string f = t.path + "/f";
    ASSERT_EQ(system(("touch " + f).c_str()), 0);
    state.sv_use_atime = 1;
    // The first and fourth rows sit exactly on the limits, 2147483647 and -2147483648, and pass
    // unchanged and silently; one second further is held at the limit with a message. The access
    // time 4294967296 is 2^32, which plain truncation to 32 bits would turn into 0.
    const struct {
        int64_t mtime, atime, saved_mtime, saved_atime;
        bool said;
    } rows[] = {
        {2147483647, 0, 2147483647, 0, false},
        {2147483648, 2147484648, 2147483647, 2147483647, true},
        {9200000000, 4294967296, 2147483647, 2147483647, true},
        {-2147483648, -1, -2147483648, -1, false},
        {-2147483649, 0, -2147483648, 0, true},
    };
    for (const auto &row : rows) {
        statattr st{};
        ASSERT_EQ(asm_lstat(f.c_str(), &st), 0);
        // The times are changed in the status and not on disk, so the test does not depend on
        // which dates the file system can store.
        st.st_mtime = static_cast<time_t>(row.mtime);
        st.st_atime = static_cast<time_t>(row.atime);
        std::snprintf(get_asm_t_varp()->Name, ASM_NAME_MAX, "%s", f.c_str());
        unixattr ua{};
        const std::string said = testutil::capture_stderr(t.path + "/err", [&] {
            EXPECT_EQ(file_ca_setup(&sv, &st, &ua), OK);
        });
        EXPECT_EQ(ua.ua.ua_mtime, row.saved_mtime) << row.mtime;
        EXPECT_EQ(ua.ua.ua_atime, row.saved_atime) << row.atime;
        // Works both ways: the line must be there when the modification time was changed and must
        // be missing when it was not.
        EXPECT_EQ(said.find(f + ": its modification time " + std::to_string(row.mtime) +
                            " cannot be saved; saved as " + std::to_string(row.saved_mtime)) !=
                      std::string::npos,
                  row.mtime != row.saved_mtime)
            << said;
        EXPECT_EQ(!said.empty(), row.said) << said;
        // The wire words: access, modification, change time, each big-endian.
        char buf[256];
        XDR x;
        __qjmo_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
        ASSERT_TRUE(xdr_qvruattr(&x, &ua.ua));
        // The three times start after the first 40 bytes, which are ten XDR units of 4 bytes.
        const unsigned char *w = reinterpret_cast<unsigned char *>(buf) + 40;
        auto word = [&](int i) {
            // The top byte is widened to unsigned before the shift so that a set high bit does not
            // overflow an int. The outer cast restores the sign: 80 00 00 00 reads as -2147483648.
            return static_cast<int32_t>(static_cast<uint32_t>(w[4 * i]) << 24 | w[4 * i + 1] << 16 |
                                        w[4 * i + 2] << 8 | w[4 * i + 3]);
        };
        EXPECT_EQ(word(0), row.saved_atime);
        EXPECT_EQ(word(1), row.saved_mtime);
        XDR back;
        __qjmo_xdrmem_create(&back, buf, sizeof buf, XDR_DECODE);
        qvruattr read{};
        ASSERT_TRUE(xdr_qvruattr(&back, &read));
        EXPECT_EQ(read.ua_mtime, row.saved_mtime);
        EXPECT_EQ(read.ua_atime, row.saved_atime);
    }
    state.sv_use_atime = 0;
}

}  // namespace
