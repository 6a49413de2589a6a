// Incremental saves through the stand-in server (qvrsimd): after a full
// save, a save since its time stores only what find(1) -newer lists and the
// directories above it; a directory renamed since is saved whole when the
// index (daemon 390105 v6) does not know its new name; and a lookup that
// fails or whose answer cannot be read counts the directory as found, with
// message 100690 and a WARNING.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "qvr/lib/asm/walk/asm_rendir.h"
#include "qvr/lib/asm/tests/road_fixture.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/protocols/saverec.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/mmd.h"

namespace {

using roadtest::put;
using roadtest::sh;

class IncrRoad : public roadtest::Road {
protected:
    // A save of the tree since `since` (0: a full save) with or without the
    // renamed-directory lookups (then, when given, changes the set-up last);
    // the walk result, and the save set's time in
    // saved_time.
    int save_since(int64_t since, bool lookups, const std::function<void()> &then = {})
    {
        asm_t *a = get_asm_t_varp();
        a->When = since;
        state.sv_when = since;
        state.sv_idx_lookup_ren_dir = lookups ? 2 : 0;
        state.sv_clientdb_disabled = 0;
        if (lookups) {
            EXPECT_EQ(clientdb_disabled(&sv, 1), 1);
            state.sv_timelo = since;
            state.sv_timehi = static_cast<int64_t>(std::time(nullptr)) + 60;
        }
        if (then)
            then();
        EXPECT_TRUE(server.proc.write_file(QVRSIMD_INDEXD_LOG, ""));
        const int r = save(root);
        saved_time = t->sc.sc_savetime;
        a->When = 0;
        // Whatever comes after the save set starts in a later second.
        while (static_cast<int64_t>(std::time(nullptr)) <= saved_time)
            usleep(50000);
        return r;
    }

    // Index entries of the save set of that time.
    std::set<std::string> indexed_at(int64_t when)
    {
        std::set<std::string> out;
        for (const idx &e : entries())
            if (e.savetime == when)
                out.insert(e.name);
        return out;
    }

    // Names of the save files the media daemon stored for the last save set
    // (DIR/mmd.stream.N, N from its last "ss N" line).
    std::set<std::string> streamed_last()
    {
        std::istringstream log(server.proc.read_file(QVRSIMD_MMD_LOG));
        std::string line, n;
        while (std::getline(log, line))
            if (line.rfind("ss ", 0) == 0)
                n = line.substr(3, line.find(' ', 3) - 3);
        EXPECT_FALSE(n.empty());
        std::string bytes = server.proc.read_file(std::string(QVRSIMD_MMD_STREAM) + "." + n);
        std::set<std::string> out;
        XDR x{};
        __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
        char *holder = nullptr;
        uint32_t cap = 0;
        for (;;) {
            sfhead h{};
            if (!xdr_sfhead(&x, &h)) {
                ADD_FAILURE() << "save-file header " << out.size() + 1 << " does not decode";
                break;
            }
            const bool more = h.sf_more;
            if (more)
                out.insert(h.sf_saverec.sr_filename);
            xdr_sfhead(&__xdr, &h);
            if (!more)
                break;
            bool sections = true;
            for (;;) {
                asdf_hdr *sec = nullptr;
                char *body = nullptr;
                sections = asdf_read_section(&x, TRUE, FALSE, &sec, &holder, &body, &cap);
                if (!sections || sec->typevers == 0)
                    break;
            }
            uint32_t sum = 0;
            if (!sections || !xdr_checksum(&x, &sum)) {
                ADD_FAILURE() << "the save file after " << *out.rbegin() << " does not read";
                break;
            }
        }
        std::free(holder);
        XDR_DESTROY(&x);
        return out;
    }

    // What find(1) lists with these arguments, named as the save records
    // name them (a directory with a trailing "/"), and every directory above
    // each up to the tree's root.
    std::set<std::string> found_with_parents(const std::string &args)
    {
        std::set<std::string> out{root + "/"};
        std::istringstream in(sh("find " + args + " -printf '%y %p\\n'"));
        std::string line;
        while (std::getline(in, line)) {
            std::string p = line.substr(2);
            out.insert(line[0] == 'd' ? p + "/" : p);
            for (size_t cut; (cut = p.rfind('/')) != std::string::npos && cut > root.size();) {
                p.resize(cut);
                out.insert(p + "/");
            }
        }
        return out;
    }

    size_t lookups() { return count(server.proc.read_file(QVRSIMD_INDEXD_LOG), "lookup\n"); }
    static size_t count(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
            ++n;
        return n;
    }

    int64_t saved_time = 0;
};

// A full save, then one since its time: only the changed file and the
// directories above it, in the index and in the stored stream alike.
TEST_F(IncrRoad, SinceTheFullSaveOnlyTheChangedEntriesAndTheirParents)
{
    for (const char *d : {"/sub", "/sub/deep", "/side"})
        ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0);
    for (const char *f : {"/a.txt", "/sub/s1", "/sub/deep/changed", "/sub/deep/other", "/side/x"})
        put(root + f, std::string("first ") + f + "\n");
    sh("cd '" + root + "' && find . -depth -exec touch -h -d '2001-02-03 04:05:06' {} +");

    ASSERT_EQ(save_since(0, false), ASM_OK) << said;
    const int64_t full = saved_time;
    EXPECT_EQ(lookups(), 0u);
    EXPECT_EQ(indexed_at(full), found_with_parents("'" + root + "' -mindepth 1"));

    put(root + "/sub/deep/changed", "second\n");
    put(scratch + "/marker", "");
    sh("touch -d @" + std::to_string(full) + " '" + scratch + "/marker'");
    const std::set<std::string> newer = found_with_parents("'" + root + "' -mindepth 1 -newer '" +
                                                           scratch + "/marker'");
    ASSERT_EQ(newer, (std::set<std::string>{root + "/", root + "/sub/", root + "/sub/deep/",
                                            root + "/sub/deep/changed"}));

    ASSERT_EQ(save_since(full, false), ASM_OK) << said;
    ASSERT_GT(saved_time, full);
    EXPECT_EQ(lookups(), 0u);
    EXPECT_EQ(indexed_at(saved_time), newer);
    EXPECT_EQ(streamed_last(), newer);
}

// A directory renamed after a full save, in an incremental with the index
// time window and the renamed-directory lookups on. Without faults the
// index does not know the new name: every entry below it is saved, and a
// sibling the index knows is not. A lookup that the index refuses, or whose
// answer does not decode, counts the directory as found: message 100690
// with the error's text and a WARNING; nothing below it is saved, only the
// directory's own record (a directory whose walk warned is saved). Told to
// stop on an error, the first failed lookup ends the save as an ERROR. With
// any one condition of the lookups unmet, none is made.
TEST_F(IncrRoad, RenamedDirectoryAndFailingLookups)
{
    for (const char *d : {"/keep", "/d0", "/d0/inner"})
        ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0);
    for (const char *f : {"/f", "/keep/k1", "/d0/m1", "/d0/inner/m2"})
        put(root + f, std::string("data ") + f + "\n");
    sh("cd '" + root + "' && find . -depth -exec touch -h -d '2001-02-03 04:05:06' {} +");

    enum Unmet { NONE, LOOKUPS_OFF, CLIENT_INDEX_ON, INDEX_SAVE_SET };
    const struct {
        const char *rules;
        int result;
        const char *error;  // in message 100690; null: no message
        bool stop_on_error;
        Unmet unmet;
    } cases[] = {
        {"", ASM_OK, nullptr, false, NONE},
        {"error 5 53123 2\n", ASM_WARNING, "The index daemon refuses the call.", false, NONE},
        {"garble 5 2\n", ASM_WARNING, "Can't decode result", false, NONE},
        {"error 5 53123 2\n", ASM_ERROR, "The index daemon refuses the call.", true, NONE},
        {"", ASM_OK, nullptr, false, LOOKUPS_OFF},
        {"", ASM_OK, nullptr, false, CLIENT_INDEX_ON},
        {"", ASM_OK, nullptr, false, INDEX_SAVE_SET},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.rules) + " unmet " + std::to_string(c.unmet) +
                     (c.stop_on_error ? " stop on error" : ""));
        const std::string from = root + "/d" + std::to_string(n);
        const std::string to = root + "/d" + std::to_string(++n);
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_INDEXD_CONF, ""));
        ASSERT_EQ(save_since(0, true), ASM_OK) << said;
        const int64_t full = saved_time;
        EXPECT_EQ(lookups(), 0u);
        ASSERT_EQ(indexed_at(full).count(from + "/"), 1u);

        ASSERT_EQ(rename(from.c_str(), to.c_str()), 0);
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_INDEXD_CONF, c.rules));
        sess.sv_stop_on_error = c.stop_on_error;
        const int result = save_since(full, true, [&] {
            state.sv_idx_lookup_ren_dir = c.unmet == LOOKUPS_OFF ? 0 : 2;
            state.sv_clientdb_disabled = c.unmet == CLIENT_INDEX_ON ? 0 : 1;
            state.sv_index_ss = c.unmet == INDEX_SAVE_SET ? 1 : 0;
        });
        sess.sv_stop_on_error = 0;
        state.sv_index_ss = 0;
        EXPECT_EQ(result, c.result) << said;
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_INDEXD_CONF, ""));
        if (c.unmet != NONE) {
            // The renamed directory's entries are old: none is saved again.
            EXPECT_EQ(lookups(), 0u);
            EXPECT_EQ(indexed_at(saved_time).count(to + "/m1"), 0u);
            continue;
        }
        if (c.stop_on_error) {
            // The first failed lookup ends the save: nothing is indexed.
            EXPECT_EQ(lookups(), 1u);
            EXPECT_EQ(indexed_at(saved_time), std::set<std::string>{});
            EXPECT_EQ(count(said, "/: File index could not be obtained due to <"), 1u) << said;
            continue;
        }
        // keep/ and the renamed directory are looked up; nothing below the
        // renamed one is.
        EXPECT_EQ(lookups(), 2u);
        const std::set<std::string> want = c.error
                                               ? std::set<std::string>{root + "/", root + "/keep/",
                                                                       to + "/"}
                                               : found_with_parents("'" + to + "'");
        EXPECT_EQ(indexed_at(saved_time), want);
        EXPECT_EQ(streamed_last(), want);
        if (!c.error) {
            EXPECT_EQ(count(said, "File index could not be obtained"), 0u) << said;
            continue;
        }
        for (const std::string &dir : {root + "/keep", to}) {
            const std::string head = dir + "/: File index could not be obtained due to <";
            const size_t at = said.find(head);
            ASSERT_NE(at, std::string::npos) << said;
            const size_t from_text = at + head.size();
            const std::string text = said.substr(from_text, said.find(">.", at) - from_text);
            EXPECT_NE(text.find(c.error), std::string::npos) << text;
        }
    }
}

}  // namespace
