// What the walk tests share: a tree of every kind of entry saved by the
// walker into a save stream, and the stream read back through the
// save-stream reader and the recover engine.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "messages/debug.h"
#include "qvr/lib/asm/walk/asm_dirlist.h"
#include "qvr/lib/asm/walk/asm_hlink.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/mbs.h"
#include <poll.h>
#include "qvr/lib/asm/walk/asm_crwalk.h"
#include "qvr/lib/sessions/session_attrs.h"
#include "qvr/lib/asm/walk/asm_rendir.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_cattr.h"
#include "messages/msgrec.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/asm/walk/asm_walk.h"
#include "testutil/asm_fixture.h"
#include "qvr/lib/savestream/asdf_recover.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/unixattr.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "qvr/lib/asm/walk/tests/index_standin.h"
#include "testutil/testfiles.h"

namespace walktest {

using asmtest::noise;
using asmtest::put;

// One save file as read back.
struct entry {
    uint64_t magic = 0;
    uint32_t type = 0;  // low byte of the type word
    uint64_t mode = 0, size = 0;
    // True for a record that carries only part of a long directory listing; the directory's own
    // record comes later in the stream, so its full listing is the union of both kinds.
    bool dircont = false;
    std::string link;                // hard-link or symbolic-link path
    std::vector<std::string> names;  // a directory's listed names
    // Written as "./N", N being the record's index in the stream, so it matches the names find(1)
    // prints inside the rec directory. Empty for hard links and for anything but a regular file.
    std::string data;                // where a regular file's data were recovered
    int status = 0;
};

// Builds a fresh tree for each test and points the thread's block and the save session at it. A
// test calls save(), which writes the stream, then read_back(), which decodes that stream into
// entries; the pair can be repeated, with the tree or the state changed in between, since each
// save overwrites the stream and each read-back empties its output directory.
struct Walk : ::testing::Test {
    // Must stay ahead of root and stream: members are initialised in declaration order, and both
    // take their path from it.
    asmtest::TempDir t;
    std::string root = t.path + "/tree";
    std::string stream = t.path + "/stream";
    char was[4096]{};
    sv_t sv{};
    svsess_t sess{};
    svstate_t state{};
    dirasm callers{};

    void SetUp() override
    {
        ASSERT_NE(getcwd(was, sizeof was), nullptr);
        // Parents come before children because mkdir makes one level only; the empty string makes
        // root itself.
        for (const char *d : {"", "/sub", "/big", "/sub/deep"})
            ASSERT_EQ(mkdir((root + d).c_str(), 0750), 0);
        put(root + "/a.txt", noise(100000, 1));
        put(root + "/empty", "");
        put(root + "/sub/b.bin", noise(1 << 20, 2));
        put(root + "/sub/deep/c", "c\n");
        put(root + "/sub/skip.tmp", "not saved");
        put(root + "/x.tmp", "not saved");
        // One rule at the top has to cover both x.tmp and sub/skip.tmp.
        put(root + "/.qvr", "+skip : *.tmp\n");
        put(root + "/h1", noise(5000, 3));
        // The three names of this inode span two directories, so link detection has to work across
        // directories and not just within one.
        ASSERT_EQ(link((root + "/h1").c_str(), (root + "/sub/h2").c_str()), 0);
        ASSERT_EQ(link((root + "/h1").c_str(), (root + "/h3").c_str()), 0);
        ASSERT_EQ(symlink("a.txt", (root + "/lnk").c_str()), 0);
        ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0640), 0);
        // chmod sets these bits exactly, whereas the modes given to mkdir and mkfifo pass through
        // the umask.
        ASSERT_EQ(chmod((root + "/a.txt").c_str(), 0604), 0);
        // A file with a 3 MiB hole between two runs of data.
        int fd = open((root + "/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
        std::string d1 = noise(70000, 4);
        ASSERT_EQ(pwrite(fd, d1.data(), d1.size(), 0), static_cast<ssize_t>(d1.size()));
        // 3 << 20 is 3145728, so the file is 3145828 bytes long with nothing written between 70000
        // and 3145728.
        ASSERT_EQ(pwrite(fd, d1.data(), 100, 3 << 20), 100);
        close(fd);
        // Enough names to make the walker split the listing into continuation records; the
        // zero-padded number keeps name order and numeric order the same.
        for (int i = 0; i < 2000; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "%s/big/entry-%04d", root.c_str(), i);
            put(name, "");
        }
        asm_t *a = get_asm_t_varp();
        std::snprintf(a->Home, ASM_HOME_MAX, "%s/", root.c_str());
        a->Ignor = 0;
        // Zero asks for a full save; a test wanting an incremental one stores a time here before
        // calling save().
        a->When = 0;
        state.sv_asdf = 1;
        state.sv_use_atime = 1;
        sv.sv_sess = &sess;
        sv.sv_state = &state;
        sv.sv_da = &callers;
        Asm_walk = asm_walk;
        Quit = 0;
    }
    void TearDown() override
    {
        Asm_walk = nullptr;
        std::free(sv.sv_savepoint);
        // The block belongs to the thread and outlives the fixture, so what SetUp stored in it has
        // to be cleared for the next test.
        asm_t *a = get_asm_t_varp();
        a->Home[0] = '\0';
        a->When = 0;
        Quit = 0;
        ASSERT_EQ(chdir(was), 0);
    }

    // Saves "." into the stream file; the walk result.
    int save()
    {
        FILE *fp = std::fopen(stream.c_str(), "wb");
        EXPECT_NE(fp, nullptr);
        xdrstdio_create(&sess.sv_xdr, fp, XDR_ENCODE);
        std::string dot = ".";
        // The path list is null-terminated and its strings are writable, hence the std::string
        // instead of a literal; both must live until asm_save returns.
        std::vector<char *> p{dot.data(), nullptr};
        char **pp = p.data();
        int r = 0;
        std::string err = testutil::capture_stderr(t.path + "/err",
                                                   [&] { r = asm_save(&sv, &pp); });
        // This false stands where another file header would begin and is what ends the loop in
        // read_back(). It has to follow the last file and precede the closing of the stream.
        bool_t more = FALSE;
        EXPECT_TRUE(__qjmo_xdr_bool(&sess.sv_xdr, &more));
        XDR_DESTROY(&sess.sv_xdr);
        std::fclose(fp);
        EXPECT_EQ(chdir(was), 0);
        said = err;
        return r;
    }
    // Holds the stderr text of the latest save only.
    std::string said;

    // Every save file of the stream, in order, by recorded name.
    std::vector<std::pair<std::string, entry>> read_back()
    {
        // A vector, not a map: tests check the order of the records, and a name saved twice must
        // show up twice.
        std::vector<std::pair<std::string, entry>> out;
        FILE *fp = std::fopen(stream.c_str(), "rb");
        EXPECT_NE(fp, nullptr);
        XDR x{};
        xdrstdio_create(&x, fp, XDR_DECODE);
        std::string rec = t.path + "/rec";
        // Output files are numbered from 0 on each call, so leftovers of an earlier read-back
        // would be mistaken for this one's.
        testutil::remove_tree(rec);
        mkdir(rec.c_str(), 0700);
        // Takes the output of records without file data. It lies outside rec so that hashing rec
        // sees recovered files only.
        std::string scratch = t.path + "/scratch";
        for (;;) {
            sfhead h{};
            if (!xdr_sfhead(&x, &h)) {
                ADD_FAILURE() << "header after " << out.size() << " files";
                break;
            }
            if (!h.sf_more)
                break;
            entry e;
            e.magic = h.sf_magic;
            uca *o = uca_alloc();
            EXPECT_TRUE(uca_get(&h.sf_saverec, o)) << h.sf_saverec.sr_filename;
            e.type = static_cast<uint32_t>(uca_type(o) & 0xFF);
            e.mode = uca_mode(o);
            e.size = uca_size(o);
            e.dircont = uca_is_dircont(o);
            if (uca_is_hardlink(o) || uca_is_symlink(o))
                e.link = uca_hardlink_path(o) ? uca_hardlink_path(o) : "";
            if (uca_is_direntry(o))
                for (auto *d = static_cast<ndirentry *>(uca_direntry(o)); d; d = d->nd_next)
                    e.names.push_back(d->nd_name);
            // Type 1 is a regular file. A hard link has no data of its own; they come with the
            // name its link points to.
            const bool data = e.type == 1 && !uca_is_hardlink(o);
            if (data)
                e.data = "./" + std::to_string(out.size());
            // With three records already read, data is "./3" and the bytes go to rec/3.
            const std::string into = data ? rec + "/" + e.data.substr(2) : scratch;
            int fd = open(into.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
            fhandle_t f;
            fhandle_init(&f, fd);
            // Has to be set between fhandle_init and asdf_recover, and follows each header's own
            // magic.
            f.bucketless = h.sf_magic == SF_MAGIC3;
            asm_t *a = get_asm_t_varp();
            // Recovery continues on the same XDR stream, right behind the header just decoded.
            a->xdrs = &x;
            a->mode = 'r';
            asm_entry_t ae{into.c_str(), a, nullptr};
            asdf_recover(a, &ae, o, &f);
            e.status = f.status;
            fhandle_end(&f);
            close(fd);
            uint32_t sum = 0;
            // A checksum follows each record, with or without data, and must be consumed or the
            // next header would be read from the wrong position. EXPECT is used because ASSERT
            // cannot return from a non-void function.
            EXPECT_TRUE(xdr_checksum(&x, &sum));
            // Copies the name while h still holds it, and advances out.size(), the number the next
            // data file gets.
            out.emplace_back(h.sf_saverec.sr_filename, e);
            uca_free(o);
            xdr_sfhead(&__xdr, &h);
        }
        XDR_DESTROY(&x);
        std::fclose(fp);
        return out;
    }
};

}  // namespace walktest
