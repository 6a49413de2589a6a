// ACLs, extended attributes and file capabilities saved by the walker and
// recovered relocated, compared with getfacl(1), getfattr(1) and getcap(8);
// damaged ACL and attribute sections; libacl and libattr missing.
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/xattr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "qvr/lib/asm/walk/asm_acl.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/recover/asm_mdrecover.h"
#include "qvr/lib/asm/walk/asm_metadata.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_sparse.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/asm/walk/asm_walk.h"
#include "qvr/lib/asm/walk/asm_xattr.h"
#include "testutil/asm_fixture.h"
#include "testutil/asm_mods_fixture.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/testfiles.h"

namespace {

using modtest::put;
using modtest::sh;

struct Meta : modtest::InstalledTree {
    // What the peers say of a tree, names relative to it.
    static std::string peers(const std::string &dir)
    {
        return sh("cd '" + dir +
                  "' && getfacl -R -p . 2>&1 && getfattr -h -d -m - -R -e hex . 2>&1 | "
                  "grep -v '^security.selinux'; getcap -r . 2>&1 | sort");
    }

    // True when the tree's file system keeps user attributes and ACLs.
    bool supported()
    {
        const std::string probe = root + "/.probe";
        put(probe, "");
        const bool ok = sh("setfattr -n user.p -v 1 '" + probe + "' 2>&1 && setfacl -m u:1:r '" +
                           probe + "' 2>&1 && echo ok") == "ok\n";
        unlink(probe.c_str());
        return ok && acl_avail() && xattr_avail();
    }

    std::string slurp() { return testutil::read_file(stream); }
};

TEST_F(Meta, AclsAttributesAndCapabilityAgreeWithThePeers)
{
    if (!supported())
        GTEST_SKIP() << "the temporary file system keeps no user attributes or ACLs";
    ASSERT_EQ(mkdir((root + "/d").c_str(), 0750), 0);
    put(root + "/d/inner", "inner\n");
    put(root + "/acl", "acl\n");
    put(root + "/base", "base\n");
    put(root + "/attrs", "attrs\n");
    put(root + "/cap", "#!/bin/sh\n");
    sh("setfacl -m u:1234:rwx,g:2345:r-- '" + root + "/acl'");
    sh("setfacl -m u:1234:r-x '" + root + "/d' && setfacl -d -m u:1234:rwx,o::--- '" + root +
       "/d'");
    sh("setfattr -n user.text -v 'a value' '" + root + "/attrs'");
    sh("setfattr -n user.bin -v 0x00ff0010 '" + root + "/attrs'");
    sh("setfattr -n user.empty '" + root + "/attrs'");
    sh("setfattr -n user.dir -v dirval '" + root + "/d'");
    const bool caps = geteuid() == 0;
    if (caps) {
        sh("chown 1234:2345 '" + root + "/cap' && setcap cap_net_raw,cap_sys_time+ep '" + root +
           "/cap'");
        ASSERT_NE(sh("getcap '" + root + "/cap'"), "");
    }
    ASSERT_EQ(save(root), ASM_OK) << said;
    // The libacl external form travels as it is: its own size word follows
    // the section's 8-byte count.
    const std::string bytes = slurp();
    EXPECT_NE(bytes.find(std::string("\0\0\x38\0", 4)), std::string::npos);
    EXPECT_NE(bytes.find(std::string("user.bin\0\0\0\0\0\0\0\0\x04\x00\xff\x00\x10", 21)),
              std::string::npos);
    EXPECT_EQ(recover(), ASM_OK) << said;
    EXPECT_EQ(peers(target), peers(root));
    EXPECT_NE(peers(target).find("default:user:1234:rwx"), std::string::npos) << peers(target);
    EXPECT_NE(peers(target).find("user.bin=0x00ff0010"), std::string::npos) << peers(target);
    if (caps) {
        EXPECT_NE(sh("getcap '" + target + "/cap'").find("cap_net_raw,cap_sys_time=ep"),
                  std::string::npos);
        EXPECT_EQ(sh("stat -c '%u:%g' '" + target + "/cap'"), "1234:2345\n");
    }
    // The mode comes back as saved beside the ACL (getfacl's mask shows it).
    EXPECT_EQ(sh("stat -c %a '" + target + "/acl' '" + target + "/d'"),
              sh("stat -c %a '" + root + "/acl' '" + root + "/d'"));
}

// The save's wrappers wrap the metadata sections too: under the CRC and
// the scrambling wrappers the attribute's name is nowhere in the clear, and
// it comes back.
TEST_F(Meta, SectionsGoThroughTheSavesWrappers)
{
    if (!supported())
        GTEST_SKIP() << "the temporary file system keeps no user attributes or ACLs";
    put(root + "/attrs", "attrs\n");
    sh("setfattr -n user.secretname -v 'a value' '" + root + "/attrs'");
    ASSERT_EQ(save(root), ASM_OK) << said;
    EXPECT_NE(slurp().find("user.secretname"), std::string::npos);
    // Innermost first: the scrambling is the outer one.
    state.sv_wrappers[0] = &PosixCRC_wrapper;
    state.sv_wrappers[1] = &Xlate_wrapper;
    state.sv_nwrappers = 2;
    ASSERT_EQ(save(root), ASM_OK) << said;
    state.sv_nwrappers = 0;
    EXPECT_EQ(slurp().find("user.secretname"), std::string::npos);
    EXPECT_EQ(recover(), ASM_OK) << said;
    EXPECT_NE(peers(target).find("user.secretname=0x612076616c7565"), std::string::npos)
        << peers(target);
}

// Only an ACL beyond the three base entries marks an entry; a regular file
// open for its save never gets a default ACL section.
TEST_F(Meta, HasAclFlagOnlyForExtendedAcls)
{
    if (!supported())
        GTEST_SKIP() << "the temporary file system keeps no user attributes or ACLs";
    struct Case {
        const char *name;
        const char *setup;
        bool dir;
        bool flagged;
    } cases[] = {
        {"plain", "", false, false},
        {"base", "setfacl -m u::rw-,g::r--,o::r--", false, false},
        {"user", "setfacl -m u:77:r--", false, true},
        {"dflt", "setfacl -d -m u:77:rwx", true, true},
    };
    ASSERT_EQ(chdir(root.c_str()), 0);
    for (const Case &c : cases) {
        if (c.dir)
            ASSERT_EQ(mkdir(c.name, 0755), 0);
        else
            put(root + "/" + c.name, "x");
        if (*c.setup)
            sh(std::string(c.setup) + " '" + root + "/" + c.name + "'");
        std::string fname = c.name;
        sv.sv_fname = fname.data();
        sv.sv_name = fname.data();
        uca attrs{};
        uca_set_catype(&attrs, UCA_UNIX);
        int fd = -1;
        acl_linux_init(&sv, &attrs, &fd);
        EXPECT_EQ((uca_type(&attrs) & UA_HAS_ACL) != 0, c.flagged) << c.name;
    }
    sv.sv_fname = sv.sv_name = nullptr;
}

// The ACL section's body is taken only when its big-endian size fits what
// follows it, holds at least libacl's own size word, and that word says the
// same (libacl reads as far as its word says): each body exactly as long as
// the row says, so a read past it is one past the allocation.
TEST(AclSection, TheSizesMustFitAndAgree)
{
    struct Row {
        const char *what;
        uint64_t be, own;
        size_t length;  // of the whole body
        bool taken;
    } rows[] = {
        {"size and word agree, the body is exact", 16, 16, 24, true},
        {"a body longer than the size", 16, 16, 40, true},
        {"the word alone", 8, 8, 16, true},
        {"the size runs one past the body", 17, 17, 24, false},
        {"the size runs past a body of only the word", 16, 16, 16, false},
        {"a size too small for the word", 4, 4, 16, false},
        {"the word says less", 16, 8, 24, false},
        {"the word says more", 16, 24, 24, false},
        {"a body shorter than the size field", 0, 0, 7, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<unsigned char> body(r.length);
        for (int i = 0; i < 8 && static_cast<size_t>(i) < r.length; ++i)
            body[i] = static_cast<unsigned char>(r.be >> (56 - 8 * i));
        const size_t own = r.own;
        if (r.length >= 8 + sizeof own)
            std::memcpy(body.data() + 8, &own, sizeof own);
        const unsigned char *ext = nullptr;
        uint64_t n = 0;
        EXPECT_EQ(acl_section_decode(body.data(), body.size(), &ext, &n), r.taken);
        if (r.taken) {
            EXPECT_EQ(ext, body.data() + 8);
            EXPECT_EQ(n, r.be);
        }
    }
    const unsigned char *ext = nullptr;
    uint64_t n = 0;
    EXPECT_FALSE(acl_section_decode(nullptr, 24, &ext, &n));
}

// A section whose inner lengths do not fit gives WARNING for its file only,
// which is then not recovered; the stream stays in step and the other files
// keep their metadata.
TEST_F(Meta, DamagedMetadataSectionWarnsForItsFileOnly)
{
    if (!supported())
        GTEST_SKIP() << "the temporary file system keeps no user attributes or ACLs";
    struct Case {
        const char *what;
        const char *file;
    } cases[] = {{"acl", "victim"},
                 {"acl own size", "victim"},
                 {"xattr count", "victim"},
                 {"xattr value", "victim"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sh("rm -rf '" + root + "'/* '" + target + "'/*");
        for (const char *f : {"a1", "victim", "z9"}) {
            put(root + "/" + f, std::string(500, f[0]));
            sh(std::string("setfacl -m u:4321:r-- '") + root + "/" + f + "'");
            sh(std::string("setfattr -n user.tag -v ") + f + " '" + root + "/" + f + "'");
        }
        ASSERT_EQ(save(root), ASM_OK) << said;
        std::string bytes = slurp();
        const std::string key = std::string("user.tag\0", 9) +
                                std::string("\0\0\0\0\0\0\0\x06victim", 14);
        const size_t at = bytes.find(key);
        ASSERT_NE(at, std::string::npos);
        if (std::string(c.what) == "xattr value") {
            bytes[at + 9 + 7] = '\x60';  // the value runs past the section
        } else if (std::string(c.what) == "xattr count") {
            // The count before the first name of the section.
            size_t cnt = bytes.rfind(std::string("\0\0\0\0\0\0\0\x01user.", 13), at);
            ASSERT_NE(cnt, std::string::npos);
            bytes[cnt + 7] = '\x05';
        } else {
            // The ACL section of the same file follows its attribute section:
            // its 8-byte size grows past the body, or libacl's own size word
            // after it disagrees with it.
            const size_t acl = bytes.find(std::string("\0\0\0\0\0\0\0", 7), at + key.size());
            ASSERT_NE(acl, std::string::npos);
            size_t n = 0;
            size_t p = at + key.size();
            for (; p + 16 < bytes.size(); ++p) {
                std::memcpy(&n, bytes.data() + p + 8, sizeof n);
                uint64_t be = 0;
                for (int i = 0; i < 8; ++i)
                    be = be << 8 | static_cast<unsigned char>(bytes[p + i]);
                if (n > 8 && n < 1000 && be == n)
                    break;
            }
            ASSERT_LT(p + 16, bytes.size());
            if (std::string(c.what) == "acl own size")
                bytes[p + 8] = static_cast<char>(bytes[p + 8] - 8);  // one entry fewer
            else
                bytes[p + 7] = static_cast<char>(bytes[p + 7] + 64);
        }
        put(stream, bytes);
        uint64_t errors = 0;
        get_asm_t_varp()->Recovererrp = &errors;
        EXPECT_EQ(recover(), ASM_WARNING) << said;
        get_asm_t_varp()->Recovererrp = nullptr;
        EXPECT_EQ(errors, 1u) << said;
        for (const char *f : {"a1", "z9"}) {
            EXPECT_EQ(sh(std::string("getfattr --only-values -n user.tag '") + target + "/" + f +
                         "'"),
                      f);
            EXPECT_NE(
                sh(std::string("getfacl -p '") + target + "/" + f + "'").find("user:4321:r--"),
                std::string::npos);
        }
        // A file whose metadata could not be applied is not put under its name.
        EXPECT_NE(said.find("/victim is not recovered"), std::string::npos) << said;
        EXPECT_EQ(sh("ls -A '" + target + "'"), "a1\nz9\n");
    }
}

// Without the libraries the sections are neither written nor applied, and
// nothing fails.
TEST_F(Meta, MissingLibrariesTurnTheFeaturesOff)
{
    if (!supported())
        GTEST_SKIP() << "the temporary file system keeps no user attributes or ACLs";
    put(root + "/f", "f\n");
    sh("setfacl -m u:4321:rw- '" + root + "/f' && setfattr -n user.k -v v '" + root + "/f'");
    struct Case {
        bool acl;
        const char *gone;
    } cases[] = {{true, "user:4321"}, {false, "user.k"}};
    for (const Case &c : cases) {
        sh("rm -rf '" + target + "'/*");
        if (c.acl)
            acl_library_reset("libacl-absent.so.9", nullptr);
        else
            xattr_library_reset("libattr-absent.so.9", nullptr);
        EXPECT_EQ(c.acl ? acl_avail() : xattr_avail(), 0);
        EXPECT_EQ(save(root), ASM_OK) << said;
        EXPECT_EQ(recover(), ASM_OK) << said;
        acl_library_reset(nullptr, nullptr);
        xattr_library_reset(nullptr, nullptr);
        EXPECT_EQ(peers(target).find(c.gone), std::string::npos) << peers(target);
        EXPECT_EQ(testutil::read_file(target + "/f"), "f\n");
    }
}

// A sparse file (1% data, holes punched and left by truncate) goes
// through the holey module: the holes are found, not read, and come back as
// holes.
TEST_F(Meta, PunchedAndTruncatedHolesComeBackAsHoles)
{
    const std::string big = root + "/sparse";
    sh("truncate -s 256M '" + big + "'");
    for (int i = 0; i < 10; ++i)
        sh("head -c 262144 /dev/urandom | dd of='" + big +
           "' bs=256K seek=" + std::to_string(i * 100) + " conv=notrunc status=none");
    sh("head -c 8388608 /dev/urandom > '" + root +
       "/punched' && fallocate --punch-hole -o 1MiB -l 6MiB '" + root + "/punched'");
    if (sh("du -k '" + big + "' | cut -f1") == "262144\n")
        GTEST_SKIP() << "the temporary file system keeps no holes";
    ASSERT_EQ(save(root), ASM_OK) << said;
    EXPECT_EQ(recover(), ASM_OK) << said;
    for (const char *f : {"sparse", "punched"}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(sh("cmp '" + root + "/" + f + "' '" + target + "/" + f + "' && echo same"),
                  "same\n");
        const auto du = [&](const std::string &opt, const std::string &d) {
            return std::stol(sh("du -k " + opt + " '" + d + "/" + f + "' | cut -f1"));
        };
        EXPECT_EQ(du("--apparent-size", target), du("--apparent-size", root));
        // Allocation within 1 MiB of the source's.
        EXPECT_LE(du("", target), du("", root) + 1024);
    }
}

// ACLs and attributes recovered onto a file system without them (ramfs):
// no message, the file counts as recovered and its mode is the saved one.
TEST_F(Meta, MetadataOntoAFileSystemWithoutIt)
{
    if (!supported())
        GTEST_SKIP() << "the temporary file system keeps no user attributes or ACLs";
    if (geteuid() != 0 || sh("mount -t ramfs none '" + target + "' 2>&1 && echo ok") != "ok\n")
        GTEST_SKIP() << "needs root to mount a ramfs";
    struct Unmount {
        std::string dir;
        ~Unmount() { sh("umount '" + dir + "' 2>/dev/null"); }
    } unmount{target};
    put(root + "/f", "f\n");
    ASSERT_EQ(chmod((root + "/f").c_str(), 0640), 0);
    sh("setfacl -m u:4321:rwx '" + root + "/f'");  // the mask makes the group bits rwx
    sh("setfattr -n user.k -v v '" + root + "/f'");
    ASSERT_EQ(save(root), ASM_OK) << said;
    const int r = recover();
    const std::string mode = sh("stat -c %a '" + target + "/f'");
    const std::string acl = sh("getfacl -p '" + target + "/f' 2>&1");
    EXPECT_EQ(r, ASM_OK) << said;
    EXPECT_EQ(said, "");
    EXPECT_EQ(mode, "670\n");
    EXPECT_EQ(acl.find("user:4321"), std::string::npos) << acl;
}

// A file system that keeps no attributes at all (a sysfs's empty mount-point
// directories refuse the question) is noted once, not for every file.
TEST_F(Meta, FileSystemWithoutAttributesIsNotedOnce)
{
    const std::string sys = root + "/sys";
    ASSERT_EQ(mkdir(sys.c_str(), 0755), 0);
    if (!xattr_avail() || geteuid() != 0 ||
        sh("mount -t sysfs none '" + sys + "' 2>&1 && echo ok") != "ok\n")
        GTEST_SKIP() << "needs root to mount a sysfs";
    struct Unmount {
        std::string dir;
        ~Unmount() { sh("umount '" + dir + "' 2>/dev/null"); }
    } unmount{sys};
    std::vector<std::string> dirs;
    for (const char *d : {"/kernel/debug", "/kernel/tracing", "/fs/bpf"})
        if (llistxattr((sys + d).c_str(), nullptr, 0) < 0 && errno == EOPNOTSUPP)
            dirs.push_back(sys + d);
    if (dirs.size() < 2)
        GTEST_SKIP() << "this sysfs has no two directories that refuse attributes";
    xattr_library_reset(nullptr, nullptr);
    const std::string err = testutil::capture_stderr(t.path + "/err", [&] {
        for (std::string &d : dirs) {
            sv_t sv{};
            sv.sv_name = sv.sv_fname = d.data();
            fhandle_t f;
            fhandle_init(&f, -1);
            metadata_linux_save(&sv, nullptr, &f);
            EXPECT_EQ(f.status, ASM_OK) << d;
        }
    });
    const std::string note = "Extended attributes cannot be backed up for \"" + dirs[0] + "\"";
    EXPECT_NE(err.find(note), std::string::npos) << err;
    EXPECT_EQ(err.find("cannot be backed up", err.find(note) + note.size()), std::string::npos)
        << err;
}

// Other platforms' metadata: reported, the file's status raised as each
// type says; nothing for a symbolic link where the type says so.
TEST(MetadataSections, OtherPlatformsAreReported)
{
    struct Case {
        uint32_t type;
        int symlink;
        int status;
        const char *says;
    } cases[] = {
        {0x0C00, 0, ASM_WARNING, "HP-UX ACL for"},
        {0x5100, 0, ASM_WARNING, "HP-UX ACLV"},
        {0x2600, 0, ASM_WARNING, "PTX ACL"},
        {0x2700, 1, ASM_OK, ""},
        {0x0D00, 0, ASM_WARNING, "AIX ACL"},
        {0x0D00, 1, ASM_OK, ""},
        {0x1100, 0, ASM_WARNING, "Digital OSF/1 ACL"},
        {0x0F00, 0, ASM_WARNING, "Solaris ACL"},
        {0x6400, 0, ASM_OK, "ZFS ACL"},
        {0x6300, 0, ASM_WARNING, "Failed to recover ACLs"},
        {0x2000, 0, ASM_WARNING, "OSF/1 meta data"},
        {0x2200, 0, ASM_WARNING, "DG/UX"},
        {0x3300, 0, ASM_WARNING, "MPE/iX"},
        {0x5000, 0, ASM_WARNING, "Solaris EXT"},
        {0x5200, 0, ASM_OK, "resource fork"},
        {0x5300, 0, ASM_OK, "catalog information"},
        {0x6200, 0, ASM_OK, "Failed to recover extended attributes"},
        {0x5500, 0, ASM_OK, ""},
    };
    asmtest::TempDir t;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        fhandle_t f;
        fhandle_init(&f, -1);
        const asm_md_target mt{-1, -1, "x", c.symlink};
        asm_md_target_set(&mt);
        asdf_hdr h{c.type, 4};
        unsigned char body[4] = {1, 2, 3, 4};
        asm_entry_t e{"/some/file", get_asm_t_varp(), nullptr};
        const std::string said = testutil::capture_stderr(t.path + "/err", [&] {
            asm_md_recover(c.type, get_asm_t_varp(), &e, nullptr, &f, &h, body);
        });
        asm_md_target_set(nullptr);
        EXPECT_EQ(f.status, c.status);
        if (*c.says) {
            EXPECT_NE(said.find(c.says), std::string::npos) << said;
            EXPECT_NE(said.find("/some/file"), std::string::npos) << said;
        } else {
            EXPECT_EQ(said, "");
        }
        fhandle_end(&f);
    }
}

// ACL and attribute sections reach only an entry the recover has an object
// for: its own descriptor, or its parent's and a name.
TEST(MetadataSections, AnEntryWithoutAnObjectDropsTheirSections)
{
    asmtest::TempDir t;
    const int fd = open(t.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GT(fd, 0);
    struct Case {
        const char *what;
        asm_md_target target;
        bool applied;
    } cases[] = {
        {"no descriptor and no name", {-1, -1, nullptr, 0}, false},
        {"its own descriptor", {fd, -1, nullptr, 0}, true},
        {"its parent's descriptor", {-1, fd, nullptr, 0}, true},
        {"its name only", {-1, -1, "x", 0}, true},
    };
    for (const Case &c : cases) {
        for (const auto &[type, says] :
             {std::pair{0x0C00u, "HP-UX ACL for"}, std::pair{0x2000u, "OSF/1 meta data"}}) {
            SCOPED_TRACE(std::string(c.what) + " " + says);
            fhandle_t f;
            fhandle_init(&f, -1);
            asm_md_target_set(&c.target);
            asdf_hdr h{type, 4};
            unsigned char body[4] = {1, 2, 3, 4};
            asm_entry_t e{"/some/file", get_asm_t_varp(), nullptr};
            const std::string said = testutil::capture_stderr(t.path + "/err", [&] {
                asm_md_recover(type, get_asm_t_varp(), &e, nullptr, &f, &h, body);
            });
            asm_md_target_set(nullptr);
            EXPECT_EQ(f.status, c.applied ? ASM_WARNING : ASM_OK);
            EXPECT_EQ(said.find(says) != std::string::npos, c.applied) << said;
            fhandle_end(&f);
        }
    }
    close(fd);
}

// The estimate of a count-only walk grows by about what the metadata
// sections really take on the stream.
TEST_F(Meta, EstimateCoversTheMetadataSections)
{
    if (!supported())
        GTEST_SKIP() << "the temporary file system keeps no user attributes or ACLs";
    put(root + "/f", std::string(3000, 'f'));
    auto measure = [&](uint64_t *estimate) {
        get_asm_t_varp()->Bflg = 1;
        sv.sv_data_bytes = 0;
        EXPECT_EQ(save(root), ASM_OK) << said;
        *estimate = sv.sv_data_bytes;
        get_asm_t_varp()->Bflg = 0;
        EXPECT_EQ(save(root), ASM_OK) << said;
        return slurp().size();
    };
    uint64_t e0 = 0, e1 = 0;
    const size_t s0 = measure(&e0);
    sh("setfattr -n user.big -v 0x" + std::string(4000, 'a') + " '" + root + "/f'");
    sh("setfacl -m u:11:r--,u:12:rw-,g:13:r-- '" + root + "/f'");
    const size_t s1 = measure(&e1);
    ASSERT_GT(s1, s0 + 2000);
    const uint64_t real = s1 - s0, estimated = e1 - e0;
    EXPECT_GE(estimated, real - real / 10) << real;
    EXPECT_LE(estimated, real + real / 2) << real;
}

}  // namespace
