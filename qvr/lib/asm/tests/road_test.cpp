// File trees saved by the walker into a save session at the stand-in server
// (qvrsimd: the media daemon's save and recover streams, index daemon
// 390105 v6) and recovered from it relocated, checked with find(1),
// stat(1), cmp(1), getfacl(1), getfattr(1), getcap(8) and du(1); the
// recover's conflict answers, a damaged section and names that try to
// leave the target; the codec sections read by python3's zlib and bz2 and
// a compress(1) stream put in the stored stream.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "qvr/lib/asm/walk/asm_acl.h"
#include "qvr/lib/asm/modules/asm_compress.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_sparse.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/asm/walk/asm_walk.h"
#include "qvr/lib/asm/walk/asm_xattr.h"
#include "testutil/asm_fixture.h"
#include "qvr/lib/asm/tests/road_fixture.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmd/irecover.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/save/save_setup.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/mmd.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

#if defined(__SANITIZE_ADDRESS__)
#define ROAD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ROAD_ASAN 1
#endif
#endif

namespace {

using namespace roadtest;

// What the peers say of a tree (names relative to it), without *.tmp; each
// command gets the sorted names on its standard input. A directory's size
// is left out: it tells how its file system grew it.
const char *const Peers[] = {
    "xargs -0 sh -c 'find \"$@\" -prune \\( -type d -printf \"%y %m %U %G - %T@ %p\\n\" \\) -o "
    "-printf \"%y %m %U %G %s %T@ %p\\n\"' find",
    "xargs -0 stat -c '%n %a %u %g %s %h %t %T %Y %F' | awk '/ directory$/ { $5 = \"-\" } 1'",
    "xargs -0 getfacl -p 2>&1",
    "xargs -0 getfattr -h -d -m - -e hex 2>&1 | grep -v '^security.selinux'",
    "xargs -0 getcap 2>&1",
};
std::string peer(const std::string &dir, const char *cmd)
{
    return sh("cd '" + dir + "' && find . -not -name '*.tmp' -print0 | sort -z | " + cmd);
}
// diff(1) of what a peer says of two trees (its first lines), empty when
// they agree.
std::string peer_diff(const std::string &scratch, const std::string &a, const std::string &b,
                      const char *cmd)
{
    put(scratch + "/peer.a", peer(a, cmd));
    put(scratch + "/peer.b", peer(b, cmd));
    return sh("diff '" + scratch + "/peer.a' '" + scratch + "/peer.b' | head -40");
}

TEST_F(Road, TreeRoundTripThroughTheServerAgreesWithThePeers)
{
    if (std::string why = unsupported(); !why.empty())
        GTEST_SKIP() << why;
    const bool root_user = geteuid() == 0;
#ifdef ROAD_ASAN
    // Under the sanitizers a smaller sparse file keeps the run short.
    const uint64_t huge = 512ull << 20;
#else
    const uint64_t huge = 5ull << 30;
#endif
    // 1% data: 1 MiB every 100 MiB, and the last MiB.
    {
        int fd = open((root + "/huge").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string d = noise(1 << 20, 9);
        for (uint64_t at = 0; at + d.size() <= huge; at += 100ull << 20)
            ASSERT_EQ(pwrite(fd, d.data(), d.size(), static_cast<off_t>(at)),
                      static_cast<ssize_t>(d.size()));
        ASSERT_EQ(pwrite(fd, d.data(), d.size(), static_cast<off_t>(huge - d.size())),
                  static_cast<ssize_t>(d.size()));
        close(fd);
    }
    for (const char *d : {"/sub", "/logs", "/big", "/acldir"})
        ASSERT_EQ(mkdir((root + d).c_str(), 0750), 0);
    put(root + "/.qvr", "+compressasm -gzip : *.log\nskip : *.tmp\n");
    put(root + "/logs/.qvr", "skip : *.tmp\n");
    put(root + "/app.log", log_text(4000, 1));
    put(root + "/logs/deep.log", log_text(3000, 2));
    put(root + "/scratch.tmp", "not saved\n");
    put(root + "/logs/old.tmp", "not saved\n");
    put(root + "/a.bin", noise(300000, 1));
    put(root + "/h1", noise(5000, 3));
    ASSERT_EQ(link((root + "/h1").c_str(), (root + "/sub/h2").c_str()), 0);
    ASSERT_EQ(link((root + "/h1").c_str(), (root + "/h3").c_str()), 0);
    ASSERT_EQ(symlink("a.bin", (root + "/lnk").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0640), 0);
    sh("python3 -c \"import socket; s=socket.socket(socket.AF_UNIX); s.bind('" + root +
       "/sock')\"");
    ASSERT_EQ(access((root + "/sock").c_str(), F_OK), 0);
    for (int i = 0; i < 2000; ++i)
        put(root + "/big/entry-" + std::to_string(i), i % 100 == 0 ? std::to_string(i) : "");
    put(root + "/acl", "acl\n");
    sh("setfacl -m u:1234:rwx,g:2345:r-- '" + root + "/acl'");
    sh("setfacl -m u:1234:r-x '" + root + "/acldir' && setfacl -d -m u:1234:rwx,o::--- '" + root +
       "/acldir'");
    put(root + "/acldir/inner", "inner\n");
    put(root + "/attrs", "attrs\n");
    sh("setfattr -n user.text -v 'a value' '" + root + "/attrs'");
    sh("setfattr -n user.bin -v 0x00ff0010 '" + root + "/attrs'");
    sh("setfattr -n security.krix -v labelled '" + root + "/attrs'");
    sh("setfattr -n user.dir -v dirval '" + root + "/sub'");
    put(root + "/cap", "#!/bin/sh\n");
    if (root_user) {
        sh("mknod '" + root + "/null' c 1 3 && chmod 0620 '" + root + "/null'");
        // The capability goes on after the owner: chown clears it.
        sh("chown 1234:2345 '" + root + "/cap' && setcap cap_net_raw,cap_sys_time+ep '" + root +
           "/cap'");
        ASSERT_NE(sh("getcap '" + root + "/cap'"), "");
        sh("chown 3456:4567 '" + root + "/h1'");
    }
    sh("cd '" + root + "' && find . -depth -exec touch -h -d '2001-02-03 04:05:06' {} +");

    ASSERT_EQ(save(root), ASM_OK) << said;
    // Index entries in stream order: none for a skipped name, the big
    // directory's continuation records before its own.
    const std::vector<idx> ix = entries();
    std::vector<std::string> conts;
    std::set<std::string> names;
    for (const idx &e : ix) {
        names.insert(e.name);
        EXPECT_EQ(e.name.find(".tmp"), std::string::npos) << e.name;
        if (e.name.rfind(root + "/big//<", 0) == 0)
            conts.push_back(e.name.substr(root.size()));
    }
    ASSERT_GE(conts.size(), 1u);
    for (size_t i = 0; i < conts.size(); ++i)
        EXPECT_EQ(conts[i], "/big//<" + std::to_string(i + 1) + ">/");
    for (const char *n :
         {"/huge", "/app.log", "/logs/deep.log", "/sock", "/fifo", "/lnk", "/big/", "/"})
        EXPECT_EQ(names.count(root + n), 1u) << n;
    // The stored stream holds the data, not the holes.
    EXPECT_LT(held().size(), huge / 50);

    EXPECT_EQ(recover(root, target), ASM_OK) << said;
    for (const char *cmd : Peers)
        EXPECT_EQ(peer_diff(scratch, root, target, cmd), "") << cmd;
    EXPECT_NE(peer(target, Peers[2]).find("default:user:1234:rwx"), std::string::npos);
    EXPECT_NE(peer(target, Peers[3]).find("security.krix=0x6c6162656c6c6564"), std::string::npos);
    if (root_user) {
        EXPECT_NE(sh("getcap '" + target + "/cap'").find("cap_net_raw,cap_sys_time=ep"),
                  std::string::npos);
        EXPECT_EQ(sh("stat -c '%u:%g %t:%T %F' '" + target + "/cap' '" + target + "/null'"),
                  "1234:2345 0:0 regular file\n0:0 1:3 character special file\n");
    }
    EXPECT_EQ(sh("cd '" + target + "' && find . -name '*.tmp'"), "");
    EXPECT_EQ(sh("cd '" + target + "' && find . -type f -exec cmp {} '" + root +
                 "/{}' \\; 2>&1 && echo same"),
              "same\n");
    EXPECT_EQ(sh("readlink '" + target + "/lnk'"), "a.bin\n");
    EXPECT_EQ(sh("stat -c %F '" + target + "/sock' '" + target + "/fifo'"), "socket\nfifo\n");
    struct stat h1 {
    }, h2{};
    ASSERT_EQ(stat((target + "/h1").c_str(), &h1), 0);
    ASSERT_EQ(stat((target + "/sub/h2").c_str(), &h2), 0);
    EXPECT_EQ(h1.st_ino, h2.st_ino);
    EXPECT_EQ(h1.st_nlink, 3u);
    // Holes kept: what the copy uses against what it reads as.
    const uint64_t used = std::stoull(sh("du -k '" + target + "/huge' | cut -f1"));
    const uint64_t apparent = std::stoull(
        sh("du -k --apparent-size '" + target + "/huge' | cut -f1"));
    EXPECT_EQ(apparent, huge / 1024);
    EXPECT_LT(used, apparent / 50);
}

// Conflict answers through the prompt stream, a damaged section in the
// third file, and names and links that try to leave the target, each on a
// recover stream of the media daemon.
TEST_F(Road, RecoverAnswersDamageAndEscapes)
{
    for (const char *d : {"/w", "/sub"})
        ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0);
    const char fill[] = {'A', 'B', 'C', 'D'};
    for (int i = 0; i < 4; ++i)
        put(root + "/f" + std::to_string(i + 1), std::string(3000, fill[i]));
    put(root + "/w/zz", "evil\n");
    put(root + "/sub/in", "in\n");
    ASSERT_EQ(save(root), ASM_OK) << said;
    // The files in stream order, as the index places them.
    std::vector<std::string> order;
    for (const idx &e : entries())
        if (e.name.rfind(root + "/f", 0) == 0)
            order.push_back(e.name.substr(root.size() + 1));
    ASSERT_EQ(order.size(), 4u);
    const std::string original = held();
    auto saved = [&](const std::string &f) { return std::string(3000, fill[f[1] - '1']); };
    auto fresh = [&] {
        testutil::remove_tree(target);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    };

    // Two files in the way: the replies in prompt order, R as name.R.
    const std::string first = order[0], second = order[1];
    struct Case {
        const char *replies;
        bool first_saved, first_r, second_saved, second_r;
    } cases[] = {
        {"N\n", false, false, false, false},   {"Y\n", true, false, true, false},
        {"R\n", false, true, false, true},     {"y\nr\n", true, false, false, true},
        {"n\nY\n", false, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.replies);
        fresh();
        put(target + "/" + first, "local\n");
        put(target + "/" + second, "local\n");
        put(scratch + "/answers", c.replies);
        asm_t *a = get_asm_t_varp();
        a->Ianswer = 'n';
        a->Cfp = std::fopen((scratch + "/answers").c_str(), "r");
        EXPECT_EQ(recover(root, target), ASM_OK) << said;
        std::fclose(a->Cfp);
        a->Cfp = nullptr;
        const bool saved_[] = {c.first_saved, c.second_saved}, r_[] = {c.first_r, c.second_r};
        for (int i = 0; i < 2; ++i) {
            const std::string f = order[i];
            EXPECT_EQ(testutil::read_file(target + "/" + f), saved_[i] ? saved(f) : "local\n") << f;
            EXPECT_EQ(access((target + "/" + f + ".R").c_str(), F_OK) == 0, r_[i]) << f;
            if (r_[i]) {
                EXPECT_EQ(testutil::read_file(target + "/" + f + ".R"), saved(f)) << f;
            }
        }
        for (int i = 2; i < 4; ++i)
            EXPECT_EQ(testutil::read_file(target + "/" + order[i]), saved(order[i]));
    }
    get_asm_t_varp()->Ianswer = 'n';

    // The third file's data section gets a type nobody knows (its length
    // keeps the stream in step): WARNING for it, the fourth recovers.
    {
        std::string bytes = original;
        const size_t at = bytes.find(saved(order[2]));
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(be32(bytes, at - 12), 0x0100u);
        bytes[at - 10] = '\x77';
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_STREAM, bytes));
        fresh();
        uint64_t errors = 0;
        get_asm_t_varp()->Recovererrp = &errors;
        EXPECT_EQ(recover(root, target), ASM_WARNING) << said;
        get_asm_t_varp()->Recovererrp = nullptr;
        EXPECT_EQ(errors, 1u);
        EXPECT_NE(said.find("not recognized"), std::string::npos) << said;
        EXPECT_NE(testutil::read_file(target + "/" + order[2]), saved(order[2]));
        for (int i : {0, 1, 3})
            EXPECT_EQ(sh("cmp '" + root + "/" + order[i] + "' '" + target + "/" + order[i] +
                         "' && echo same"),
                      "same\n");
    }

    // A name holding "..": nothing beside the target.
    {
        std::string bytes = original;
        const std::string from = root + "/w/zz", to = root + "/../z";
        ASSERT_EQ(from.size(), to.size());
        size_t n = 0;
        for (size_t at = 0; (at = bytes.find(from, at)) != std::string::npos;
             at += from.size(), ++n)
            bytes.replace(at, from.size(), to);
        ASSERT_GE(n, 1u);
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_STREAM, bytes));
        fresh();
        recover(root, target);
        EXPECT_NE(said.find("refusing"), std::string::npos) << said;
        EXPECT_NE(access((tmp.path + "/z").c_str(), F_OK), 0);
        EXPECT_EQ(testutil::read_file(target + "/f1"), saved("f1"));
    }

    // A link planted in the target where the save has a directory.
    {
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_STREAM, original));
        const std::string outside = tmp.path + "/outside";
        ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
        fresh();
        ASSERT_EQ(symlink(outside.c_str(), (target + "/sub").c_str()), 0);
        get_asm_t_varp()->Ianswer = 'Y';
        recover(root, target);
        get_asm_t_varp()->Ianswer = 'n';
        EXPECT_EQ(sh("ls -A '" + outside + "'"), "");
        EXPECT_EQ(testutil::read_file(target + "/w/zz"), "evil\n");
    }
}

// Sections of the codecs a directive file chooses, read from the stored
// stream by python3's zlib and bz2 after their 8-byte inner header; and a
// compress(1) stream spliced in as an LZW section recovers.
TEST_F(Road, CodecSectionsAgreeWithTheTools)
{
    put(root + "/.qvr", "+compressasm -gzip : *.log\n+compressasm -bzip2 : *.txt\n");
    const std::string logs = log_text(5000, 4), text = log_text(4000, 5), plain = log_text(1500, 6);
    put(root + "/a.log", logs);
    put(root + "/b.txt", text);
    put(root + "/c.dat", plain);
    ASSERT_EQ(save(root), ASM_OK) << said;
    const std::string bytes = held();

    // Every section of every save file in the stream.
    std::map<std::string, std::vector<std::pair<uint32_t, std::string>>> sections;
    {
        std::string copy = bytes;
        XDR x{};
        __qjmo_xdrmem_create(&x, copy.data(), static_cast<int>(copy.size()), XDR_DECODE);
        char *holder = nullptr;
        uint32_t cap = 0;
        for (;;) {
            sfhead h{};
            ASSERT_TRUE(xdr_sfhead(&x, &h));
            if (!h.sf_more)
                break;
            const std::string name = h.sf_saverec.sr_filename;
            ASSERT_EQ(h.sf_magic, SF_MAGIC3) << name;
            xdr_sfhead(&__xdr, &h);
            for (;;) {
                asdf_hdr *sec = nullptr;
                char *body = nullptr;
                ASSERT_TRUE(asdf_read_section(&x, TRUE, FALSE, &sec, &holder, &body, &cap)) << name;
                if (sec->typevers == 0)
                    break;
                sections[name].emplace_back(sec->typevers, std::string(body, sec->length));
            }
            uint32_t sum = 0;
            ASSERT_TRUE(xdr_checksum(&x, &sum));
        }
        std::free(holder);
        XDR_DESTROY(&x);
    }
    const struct {
        const char *file;
        uint32_t type;
        const char *tool;
        const std::string &data;
    } codecs[] = {
        {"/a.log", COMPR_GZIP, "zlib", logs},
        {"/b.txt", COMPR_BZIP2, "bz2", text},
    };
    for (auto &c : codecs) {
        SCOPED_TRACE(c.file);
        auto &list = sections[root + c.file];
        // The tool's output of each coded body: the inner section's body
        // (a data section: its 4-byte offset, then the bytes).
        std::string got;
        int coded = 0;
        for (auto &[type, body] : list) {
            if (type != c.type)
                continue;
            ++coded;
            ASSERT_GT(body.size(), 8u);
            put(scratch + "/body", body.substr(8));
            const std::string inner = sh(
                std::string("python3 -c 'import sys,") + c.tool + "; sys.stdout.buffer.write(" +
                c.tool + ".decompress(open(sys.argv[1],\"rb\").read()))' '" + scratch + "/body'");
            EXPECT_EQ(inner.size(), be32(body, 4));
            if (be32(body, 0) == 0x0100u && inner.size() >= 4)
                got += inner.substr(4);
        }
        std::string types;
        for (auto &l : list)
            types += " " + std::to_string(l.first);
        EXPECT_GE(coded, 1) << "section types:" << types;
        EXPECT_TRUE(got == c.data) << got.size() << " bytes decoded of " << c.data.size();
    }

    // c.dat went as a plain data section: the same body through compress(1)
    // becomes an LZW section (its 3-byte magic and flags off).
    const size_t at = bytes.find(plain);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(be32(bytes, at - 12), 0x0100u);
    const uint32_t len = be32(bytes, at - 8);
    const std::string body = bytes.substr(at - 4, len);
    put(scratch + "/plain", body);
    std::string lzw = sh("compress -c < '" + scratch + "/plain'");
    ASSERT_GT(lzw.size(), 3u);
    lzw.erase(0, 3);
    std::string sec(16, '\0');
    put_be32(sec, 0, COMPR_LZW);
    put_be32(sec, 4, static_cast<uint32_t>(8 + lzw.size()));
    put_be32(sec, 8, 0x0100u);
    put_be32(sec, 12, len);
    sec += lzw;
    sec.append((4 - sec.size() % 4) % 4, '\0');
    std::string spliced = bytes;
    spliced.replace(at - 12, 8 + ((len + 3) & ~3u), sec);
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_STREAM, spliced));
    EXPECT_EQ(recover(root, target), ASM_OK) << said;
    for (const char *f : {"/a.log", "/b.txt", "/c.dat"})
        EXPECT_EQ(sh("cmp '" + root + f + "' '" + target + f + "' && echo same"), "same\n") << f;
}

}  // namespace
