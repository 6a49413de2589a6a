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

namespace {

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
        EXPECT_EQ(testutil::run_output("stat -c %F " + c.path), std::string(c.peer) + "\n");
        unixattr ua{};
        EXPECT_EQ(setup(c.path, ua), OK) << c.path;
        EXPECT_EQ(ua.ua.ua_type & 0xFF, c.type) << c.path;
        EXPECT_EQ(ua.ua.ua_type & ~0xFFull, UA_ASDF | UA_UTF8NAME) << c.path;
        EXPECT_EQ(ua.ext.exttype, c.ext) << c.path;
        if (c.ext == EXT_SYMLINK) {
            EXPECT_EQ(std::string(ua.ext.ea.path) + "\n",
                      testutil::run_output("readlink " + c.path));
            std::free(ua.ext.ea.path);
        }
    }
    close(s);
}

TEST_F(Attrs, SizeExtensionFromTheLargestThirtyTwoBitSize)
{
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
        EXPECT_EQ((ua.ua.ua_type & UA_ASDF) != 0, c.asdf == 1);
    }
}

TEST_F(Attrs, LinksInCountOnlyWalksAndEncryption)
{
    const std::string target(300, 'x');
    ASSERT_EQ(symlink(target.c_str(), (t.path + "/l").c_str()), 0);
    get_asm_t_varp()->Bflg = 1;
    unixattr ua{};
    EXPECT_EQ(setup(t.path + "/l", ua), OK);
    EXPECT_EQ(std::string(ua.ext.ea.path), std::string(300, ' '));
    std::free(ua.ext.ea.path);
    get_asm_t_varp()->Bflg = 0;
    state.sv_wrappers[0] = &Aes_wrapper;
    state.sv_nwrappers = 1;
    state.sv_use_atime = 1;
    ASSERT_EQ(system(("touch -a -d @1000000 " + t.path + "/f").c_str()), 0);
    unixattr enc{};
    EXPECT_EQ(setup(t.path + "/f", enc), OK);
    EXPECT_NE(enc.ua.ua_type & UA_ENCRYPTED, 0u);
    EXPECT_EQ(enc.ua.ua_atime, 1000000);
    state.sv_use_atime = 0;
    unixattr noat{};
    EXPECT_EQ(setup(t.path + "/f", noat), OK);
    EXPECT_EQ(noat.ua.ua_atime, 0);
    // A link that vanished between its status and its target.
    statattr st{};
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

}  // namespace
