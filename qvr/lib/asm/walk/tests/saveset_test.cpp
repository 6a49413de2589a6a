// The save set-up's remnants: the GLR offset map kept while a save runs and
// saved as its last file, the timing of renamed-directory lookups, and
// prototype directive files in UTF-8.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/data/qjuuid.h"
#include "messages/codeset.h"
#include "messages/debug.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/walk/asm_parse.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_rendir.h"
#include "qvr/lib/asm/walk/tests/index_standin.h"
#include "testutil/asm_mods_fixture.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/offset_map.h"
#include "qvr/lib/protocols/saverec.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/protocols/rm_client.h"
#include "rpc/lib/clnt/pmap_clnt.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "testutil/mmdb_sample.h"
#include "testutil/qvrsimd_proc.h"

namespace {

// The names of the save files of a stream file, in stream order.
std::vector<std::string> saved_names(const std::string &stream)
{
    std::vector<std::string> out;
    FILE *fp = std::fopen(stream.c_str(), "rb");
    // A stream that cannot be opened gives the same empty list as one without files.
    if (!fp)
        return out;
    XDR x;
    xdrstdio_create(&x, fp, XDR_DECODE);
    for (;;) {
        sfhead h{};
        // The list ends at a header without sf_more, or at one that cannot be decoded. The header
        // still goes through the __xdr pass, as a partial decode may have filled some of it.
        if (!xdr_sfhead(&x, &h) || !h.sf_more) {
            xdr_sfhead(&__xdr, &h);
            break;
        }
        out.push_back(h.sf_saverec.sr_filename ? h.sf_saverec.sr_filename : "");
        uint32_t sum = 0;
        // The data and the checksum have to be read even though only names are wanted, because the
        // next header starts right after them.
        const bool ok = consume_filedata(&x, 0, h.sf_magic == SF_MAGIC3) && xdr_checksum(&x, &sum);
        xdr_sfhead(&__xdr, &h);
        if (!ok) {
            // A marker instead of a silent stop, so a damaged entry makes the compared lists
            // differ.
            out.push_back("<unreadable>");
            break;
        }
    }
    XDR_DESTROY(&x);
    std::fclose(fp);
    return out;
}

// One file of a decoded map: its name and the file bytes its records cover,
// in order, as offset:length pieces.
struct mapped {
    std::string name;
    bool encrypted;
    std::vector<std::pair<uint64_t, uint64_t>> pieces;
};

bool decode_map(const std::string &bytes, std::vector<mapped> *files)
{
    XDR x;
    __qjmo_xdrmem_create(&x, const_cast<char *>(bytes.data()), static_cast<int>(bytes.size()),
                         XDR_DECODE);
    savefile_offset_map *m = nullptr;
    bool_t more = FALSE;
    // The map file begins with a TRUE word ahead of the map itself, so a file that starts with
    // FALSE is refused.
    bool ok = __qjmo_xdr_bool(&x, &more) && more;
    if (ok) {
        // Zeroed memory lets the decoder allocate into null pointers, and lets a decode that fails
        // halfway be released below.
        m = static_cast<savefile_offset_map *>(calloc(1, sizeof *m));
        ok = xdr_savefile_offset_map(&x, m);
    }
    // The map must use up the whole file; bytes left over after it count as a failure.
    ok = ok && XDR_GETPOS(&x) == bytes.size();
    // On failure the loop starts from null, so files gets no entries from a bad map.
    for (auto *e = ok ? m->list : nullptr; e; e = e->next) {
        mapped f{e->file_name ? e->file_name : "", e->file_encryption != 0, {}};
        // Only plain sections carry the records gathered here. An entry with another kind of
        // section is still listed, but without pieces.
        if (e->section && e->section->asdf_section_type == ASDF_SECTION_PLAIN &&
            e->section->map.plain)
            for (auto *r = e->section->map.plain->list; r; r = r->next)
                f.pieces.emplace_back(r->data_offset, r->data_length);
        files->push_back(f);
    }
    if (m) {
        // First what hangs from the map is released, then the block from calloc above.
        xdr_savefile_offset_map(&__xdr, m);
        free(m);
    }
    XDR_DESTROY(&x);
    return ok;
}

// A file tree with an offset map attached to its save. SetUp puts the map in its own directory,
// gives it and the session different save set ids, and fills two files. save_paths then runs one
// save over a heap-allocated list, and TearDown puts the shared hook, id and reporting switch
// back.
struct Glr : modtest::Tree {
    glr_om_t om{};
    std::string omdir = t.path + "/om";
    std::string one = root + "/one", two = root + "/two";
    // The first file is larger than one read, so its map has several sections; the second is
    // small.
    std::string one_bytes = modtest::noise(200000, 1), two_bytes = modtest::noise(5000, 2);
    char **list = nullptr;
    asm_walk_fn walker = nullptr;
    qjui_t was_ssid{};

    void SetUp() override
    {
        modtest::Tree::SetUp();
        asm_layer_install();
        // Kept after the layer has installed its hooks, so TearDown restores the installed walk
        // when a test has replaced it.
        walker = Asm_walk;
        ASSERT_EQ(mkdir(omdir.c_str(), 0700), 0);
        glr_om_init(&om);
        // Points into the fixture's own string, which has to stay unchanged while the map is in
        // use.
        om.dir = omdir.c_str();
        om.enabled = TRUE;
        // Differs from the session's 8080 below, so a test can tell whether the map took over the
        // session's id.
        qjui_create(&om.ssid, 1, 4711);
        sv.sv_glr_om = &om;
        // The session's save set, which the map takes at its end.
        was_ssid = get_qvr_t_varp()->sc.qvr_ssid;
        qjui_create(&get_qvr_t_varp()->sc.qvr_ssid, 1, 8080);
        qvrrm_control(0);  // no server here unless a test starts one
        modtest::put(one, one_bytes);
        modtest::put(two, two_bytes);
    }
    void TearDown() override
    {
        free_list();
        get_qvr_t_varp()->sc.qvr_ssid = was_ssid;
        qvrrm_control(1);
        glr_om_free(&om);
        sv.sv_glr_om = nullptr;
        Asm_walk = walker;
        asm_seam_reset();
        // The base goes last, since the map directory lies inside its temporary directory.
        modtest::Tree::TearDown();
    }
    void free_list()
    {
        for (char **p = list; p && *p; ++p)
            std::free(*p);
        std::free(list);
        // Cleared because both save_paths and TearDown call this, and a second call must find
        // nothing to free.
        list = nullptr;
    }
    // Saves the paths into the stream file through a list the set-up may
    // grow; the walk result.
    int save_paths(const std::vector<std::string> &paths)
    {
        free_list();
        // The extra zeroed slot is the null that ends the list. The array and its strings come
        // from the heap because the save may grow the list in place.
        list = static_cast<char **>(calloc(paths.size() + 1, sizeof(char *)));
        for (size_t i = 0; i < paths.size(); ++i)
            list[i] = strdup(paths[i].c_str());
        get_asm_t_varp()->Mode = 's';
        std::snprintf(get_asm_t_varp()->Home, ASM_HOME_MAX, "%s/", root.c_str());
        FILE *fp = std::fopen(stream.c_str(), "wb");
        EXPECT_NE(fp, nullptr);
        xdrstdio_create(&sess.sv_xdr, fp, XDR_ENCODE);
        int r = 0;
        said = testutil::capture_stderr(t.path + "/err", [&] { r = asm_save(&sv, &list); });
        // A final FALSE word tells a reader that no further save file follows; saved_names stops
        // at it.
        bool_t more = FALSE;
        EXPECT_TRUE(__qjmo_xdr_bool(&sess.sv_xdr, &more));
        XDR_DESTROY(&sess.sv_xdr);
        std::fclose(fp);
        // Brings the process back to its starting directory wherever the walk left it.
        EXPECT_EQ(chdir(was), 0);
        return r;
    }
    std::vector<std::string> listed() const
    {
        std::vector<std::string> v;
        for (char **p = list; p && *p; ++p)
            v.push_back(*p);
        return v;
    }
    std::string map_path() const
    {
        // The file is named after the id the map holds at the time of the call, so the result
        // changes once the save has replaced that id.
        char id[128];
        qjui_to_strn(&om.ssid, id, sizeof id, 0);
        return omdir + "/" + id + "_om.bin";
    }
};

TEST_F(Glr, MapOfTheSavedFilesIsTheLastSaveFile)
{
    // Worked out before the save, which overwrites om.ssid with the session's id. Afterwards
    // map_path would give a name that no file has.
    const std::string mapfile = map_path();
    ASSERT_EQ(save_paths({one, two}), OK) << said;
    EXPECT_EQ(saved_names(stream), (std::vector<std::string>{one, two, mapfile})) << said;
    EXPECT_EQ(listed(), (std::vector<std::string>{one, two})) << "the map file leaves the list";
    EXPECT_TRUE(om.active) << "the map was saved";
    EXPECT_EQ(std::memcmp(&om.ssid, &get_qvr_t_varp()->sc.qvr_ssid, sizeof om.ssid), 0)
        << "the map names the session's save set";
    // The shared pointer to the map is set only for the length of a save. Left behind, it would
    // point at this fixture after its end.
    EXPECT_EQ(get_asm_t_varp()->glr_om, nullptr);

    // The map as it came back out of the save stream.
    ASSERT_EQ(recover(t.path, target), OK) << said;
    // The map directory lies directly below the recovered path, so the map comes back under "om"
    // in the target. The substr leaves only its file name.
    const std::string back = modtest::slurp(target + "/om/" + mapfile.substr(omdir.size() + 1));
    EXPECT_EQ(back, modtest::slurp(mapfile));
    int status = -1;
    const std::string seen = mmdbt::peer(SFRECXDR, "om", back, &status);
    EXPECT_EQ(status, 0) << seen;
    EXPECT_EQ(seen.rfind("files=2 " + one + ":0:0:", 0), 0u) << seen;
    EXPECT_NE(seen.find(" " + two + ":0:0:"), std::string::npos) << seen;

    std::vector<mapped> files;
    ASSERT_TRUE(decode_map(back, &files));
    ASSERT_EQ(files.size(), 2u);
    const std::string *bytes[] = {&one_bytes, &two_bytes};
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_FALSE(files[i].encrypted);
        // The sections' pieces cover the file from its start, without gaps.
        uint64_t at = 0;
        // at is the end of the pieces seen so far. Each piece must start there, which rules out
        // gaps, overlaps and a wrong order, and the final value must be the file's size.
        for (const auto &p : files[i].pieces) {
            EXPECT_EQ(p.first, at) << files[i].name;
            at += p.second;
        }
        EXPECT_EQ(at, bytes[i]->size()) << files[i].name;
    }
    EXPECT_GT(files[0].pieces.size(), 1u) << "a file larger than one read has several sections";
}

// A global, because the walk hook is a plain function and has no fixture to keep the count in.
int Map_fails = 0;

// The traversal, failing the map file.
int failing_map_walk(sv_t *sv)
{
    const std::string entry = sv->sv_fname ? sv->sv_fname : "";
    // "_om.bin" has seven characters. The length test comes first so that size() - 7 cannot wrap
    // around on a short name.
    if (entry.size() > 7 && entry.compare(entry.size() - 7, 7, "_om.bin") == 0) {
        ++Map_fails;
        return WARNING;
    }
    // Other entries take the normal walk, so the two ordinary files are still saved.
    return asm_walk(sv);
}

TEST_F(Glr, FailingWalkOfTheMapDisablesIt)
{
    Asm_walk = failing_map_walk;
    Map_fails = 0;
    EXPECT_EQ(save_paths({one, two}), WARNING) << said;
    // The map is walked once; a failure does not lead to another try.
    EXPECT_EQ(Map_fails, 1);
    char id[128];
    // The message names the session's save set, not the id 4711 that the map started with.
    qjui_to_strn(&get_qvr_t_varp()->sc.qvr_ssid, id, sizeof id, 0);
    EXPECT_NE(said.find(std::string("Unable to back up GLR offset map for SSID ") + id +
                        ". As a result, GLR restore is disabled for this save set. sr_status = 4"),
              std::string::npos)
        << said;
    EXPECT_FALSE(om.active);
    // The map's path is taken off the list after a failed walk as well as after a good one.
    EXPECT_EQ(listed(), (std::vector<std::string>{one, two}));
    EXPECT_EQ(saved_names(stream), (std::vector<std::string>{one, two}));
}

TEST_F(Glr, UnsavedMapIsReportedToTheServer)
{
    constexpr int32_t appid = 43;
    // The same key goes into the server's file and into qjmo_authinit below. The two must match,
    // or the report would not authenticate.
    const unsigned char key[QJMO_KEY_SIZE] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5,
                                              2, 3, 5, 3, 6, 0, 2, 8, 7, 4, 7, 1, 3, 5, 2, 6};
    qvrsimd_test::Proc proc;
    ASSERT_TRUE(proc.write_file("appkey." + std::to_string(appid),
                                std::string(reinterpret_cast<const char *>(key), QJMO_KEY_SIZE)));
    ASSERT_TRUE(proc.start()) << proc.error();
    // Drops ports remembered from an earlier server, so that the lookup finds the one just
    // started.
    pmap_cache_clear();
    ASSERT_TRUE(proc.route(390109, 2));
    qjmo_authinit(nullptr, "qvrstat", appid, key);
    // SetUp switched reporting off, so it is turned on only now that a server is running.
    qvrrm_control(1);
    // Another save set than the other tests': a repeat of their report would be held back.
    qjui_create(&get_qvr_t_varp()->sc.qvr_ssid, 1, 8081);
    qvr_t *q = get_qvr_t_varp();
    char *was_server = q->qvr_server;
    q->qvr_server = strdup("localhost");  // the server of the save; no monitoring handle yet
    // A handle made earlier would still belong to another server; without one, the report has to
    // connect to the name just set.
    qvrrm_drop_handle(q);

    Asm_walk = failing_map_walk;
    EXPECT_EQ(save_paths({one, two}), WARNING) << said;
    std::string log;
    // The report reaches the log at some point after the save returns, so the log is polled. 6000
    // rounds of 10 ms allow about a minute.
    for (int i = 0; i < 6000 && log.find("comp=Winvane Client") == std::string::npos; ++i) {
        usleep(10000);
        log = proc.read_file("rm.log");
    }
    EXPECT_NE(log.find("comp=Winvane Client prio=5"), std::string::npos) << log;

    // The handle to this server goes before its name is freed and the process is stopped.
    qvrrm_drop_handle(q);
    std::free(q->qvr_server);
    q->qvr_server = was_server;
    EXPECT_EQ(proc.stop(), 0);
}

TEST_F(Glr, SetUpFailureLeavesTheSaveAlone)
{
    // The directory does not exist, so the map file cannot be created. The save still returns OK
    // with both files; only the message and the inactive map show the failure.
    om.dir = "/nonexistent/glr";
    EXPECT_EQ(save_paths({one, two}), OK) << said;
    EXPECT_NE(said.find("Failed to create GLR offset map file name and add to the backup list. A "
                        "GLR offset map will not be created."),
              std::string::npos)
        << said;
    EXPECT_FALSE(om.active);
    EXPECT_EQ(listed(), (std::vector<std::string>{one, two}));
    EXPECT_EQ(saved_names(stream), (std::vector<std::string>{one, two}));
    EXPECT_EQ(get_asm_t_varp()->glr_om, nullptr);
}

TEST_F(Glr, SaveStoppedBeforeTheMapDropsIt)
{
    // The first path is missing, so the save stops there. The second file is never saved, the walk
    // never gets as far as the map, and the map's path must still be gone from the list.
    sess.sv_stop_on_error = 1;
    EXPECT_EQ(save_paths({t.path + "/none", one}), ERROR) << said;
    EXPECT_EQ(listed(), (std::vector<std::string>{t.path + "/none", one}));
    EXPECT_TRUE(saved_names(stream).empty());
    EXPECT_FALSE(om.active);
    EXPECT_EQ(om.fd, -1) << "the map file is closed";
    EXPECT_EQ(get_asm_t_varp()->glr_om, nullptr);
}

// ---- renamed-directory lookup timing ----

// The stand-in's client file index, which knows none of the tree's
// directories: each lookup goes to its index daemon.
struct LookupTiming : modtest::Tree {
    // Counts the lookups that reach it, independently of the timing counters under test.
    asmindex::IndexStandIn index;
    int was_debug = Debug;
    int was_perf = Debug_rename_perf;
    std::string debugdir;

    void SetUp() override
    {
        modtest::Tree::SetUp();
        asm_layer_install();
        // The directory may be unknown until the application directory has been found, so in that
        // case a system root inside the temporary directory is set and the search is run.
        const char *d = qj_get_debugdir();
        if (!d) {
            qj_set_sysroot(t.path + "/sys");
            find_appdir("qvr");
            d = qj_get_debugdir();
        }
        ASSERT_NE(d, nullptr);
        debugdir = d;
        ASSERT_EQ(std::system(("mkdir -p '" + debugdir + "'").c_str()), 0);
        // Two directories, which is why the test below expects two lookups for each save.
        for (const char *dir : {"/a", "/b"}) {
            ASSERT_EQ(mkdir((root + dir).c_str(), 0755), 0);
            modtest::put(root + dir + "/f", "data");
        }
        index.start();
        // One record for a path outside the tree, so the index is not empty and still cannot
        // answer for these directories.
        asmindex::IndexStandIn::record elsewhere("/elsewhere/", 1, 42);
        index.store({&elsewhere});
        index.open();
        state.sv_idx_lookup_ren_dir = 2;
        state.sv_clientdb_disabled = 1;
        state.sv_ren_dir_setup = 1;
        state.sv_timelo = 1;
        // The lookup window reaches from 1 to an hour ahead, and When lies an hour back, within
        // it.
        state.sv_timehi = time(nullptr) + 3600;
        get_asm_t_varp()->When = time(nullptr) - 3600;
    }
    void TearDown() override
    {
        // Removed explicitly because the debug directory may lie outside the temporary tree, where
        // the file would switch timing on for later tests.
        std::remove((debugdir + "/trace_index_lookup_perf").c_str());
        get_asm_t_varp()->When = 0;
        Debug = was_debug;
        Debug_rename_perf = was_perf;
        asm_seam_reset();
        modtest::Tree::TearDown();
    }
    // Lookups made and lookups timed by one save of the tree.
    std::pair<uint32_t, uint64_t> run()
    {
        const size_t before = index.lookups();
        Total_num_index_lookups = Total_time_index_lookup = 0;
        EXPECT_EQ(save(root), OK) << said;
        return {static_cast<uint32_t>(index.lookups() - before), Total_num_index_lookups};
    }
};

TEST_F(LookupTiming, FromTheDebugLevelOrTheFlagFile)
{
    Debug = 0;
    auto r = run();
    EXPECT_EQ(r.first, 2u) << said;
    EXPECT_EQ(r.second, 0u) << "below the level nothing is timed";
    EXPECT_EQ(said.find("index lookups"), std::string::npos) << said;

    // The level from which lookups are timed when no flag file says otherwise.
    Debug = 5;
    // Level 5 is just below the threshold and 6 is the first that times; the pair fixes the limit
    // from both sides.
    r = run();
    EXPECT_EQ(r.second, 0u);
    Debug = 6;
    r = run();
    EXPECT_EQ(r.second, 2u) << said;

    Debug = 0;
    // The file is empty: its presence is what counts, not its content.
    modtest::put(debugdir + "/trace_index_lookup_perf", "");
    r = run();
    // With the flag file the threshold drops to 0, which Debug = 0 already reaches.
    EXPECT_EQ(Debug_rename_perf, 0);
    EXPECT_EQ(r.second, 2u) << "the flag file times every lookup";
    EXPECT_NE(said.find("\tTotal time in 2 index lookups = "), std::string::npos) << said;
    EXPECT_NE(said.find("\tAverage time in index lookups per directory = "), std::string::npos)
        << said;
}

TEST(LookupSummary, TotalsAsHoursMinutesSeconds)
{
    asmtest::TempDir t;
    // The totals are process-wide, so they are kept here and put back at the end.
    const uint64_t n0 = Total_num_index_lookups, t0 = Total_time_index_lookup;
    // 3723000004 microseconds are 3723 seconds and 4 microseconds, and 3600 + 120 + 3 gives
    // 1h:2m:3s. Averages are cut, not rounded: 999999 / 4 is 249999. Lookups without any time
    // print only their count, and no lookups print nothing.
    const struct {
        uint64_t count, total;
        const char *want;
    } cases[] = {
        {3, 3723000004ull,
         "\tTotal time in 3 index lookups = 3723000004 microsec, <1h:2m:3s:4usec>\n"
         "\tAverage time in index lookups per directory = 1241000001 microsec\n"},
        {4, 999999,
         "\tTotal time in 4 index lookups = 999999 microsec, <0h:0m:0s:999999usec>\n"
         "\tAverage time in index lookups per directory = 249999 microsec\n"},
        {5, 0, "\nTotal number of index lookups = 5\n"},
        {0, 0, ""},
    };
    for (const auto &c : cases) {
        Total_num_index_lookups = c.count;
        Total_time_index_lookup = c.total;
        const std::string said = testutil::capture_stderr(t.path + "/err",
                                                          [] { rename_perf_summary(); });
        EXPECT_EQ(said, c.want) << c.count;
    }
    Total_num_index_lookups = n0;
    Total_time_index_lookup = t0;
}

// ---- prototype directive files in UTF-8 ----

// text in the locale's code set as Debian's iconv gives it through the
// library's converter (a UTF-8 locale needs none); absent when it has no
// such form.
bool locale_form(const std::string &text, std::string *out)
{
    iconv_t cd = get_ansi_codeset();
    // Without a usable converter the text is taken to be in the locale's form already.
    if (cd == nullptr || cd == reinterpret_cast<iconv_t>(-1)) {
        *out = text;
        return true;
    }
    // Enough for the short patterns used here. A longer text would make iconv fail and be reported
    // as having no locale form.
    char buf[256];
    char *ip = const_cast<char *>(text.data());
    size_t il = text.size();
    char *op = buf;
    size_t ol = sizeof buf;
    const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1);
    // The converter is shared, so it is put back into its initial state for the next user, also
    // after a failure.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out->assign(buf, static_cast<size_t>(op - buf));
    return ok;
}

TEST(PrototypeEncoding, Utf8FilesAndStandardInput)
{
    // A locale that is not UTF-8, unless the process chose one already.
    setenv("LC_ALL", "C", 1);
    asmtest::TempDir t;
    // The last literal is split because a hex escape takes every hex digit that follows, and the 5
    // would become part of it.
    const std::string e_acute = "caf\xC3\xA9", euro = "\xE2\x82\xAC"
                                                      "5";
    std::string latin, euro_local;
    ASSERT_TRUE(locale_form(e_acute, &latin));
    const bool converts = Needs_conversion != 0;
    const bool euro_fits = locale_form(euro, &euro_local);
    const std::string proto = t.path + "/proto";
    const struct {
        const char *env;  // the variable set for the parse
        bool from_stdin;
        std::string text;     // the pattern as the file holds it
        std::string pattern;  // as the parse must record it
    } cases[] = {
        {"QVR_UTF8_DIRECTIVES", false, e_acute, latin},
        {nullptr, false, latin, latin},  // the user's encoding is taken as it is
        {nullptr, false, e_acute, e_acute},
        {"QVR_MAST", true, e_acute, latin},
        {nullptr, true, latin, latin},
        // No locale form: kept as written, never a '?' that matches any byte.
        {"QVR_UTF8_DIRECTIVES", false, euro, euro_fits ? euro_local : euro},
    };
    // The text appears in the section's path as well as in the pattern, so both must come out in
    // the expected form. The lookup by want_dir fails if only the pattern was converted.
    for (const auto &c : cases) {
        const std::string dir = "/d" + c.text;
        modtest::put(proto, "<< " + dir + " >>\nskip : " + c.text + ".txt x\n");
        // Both variables are cleared for every row, so a setting from the environment or an
        // earlier row cannot choose the encoding.
        unsetenv("QVR_UTF8_DIRECTIVES");
        unsetenv("QVR_MAST");
        if (c.env)
            setenv(c.env, "1", 1);
        int r = 0;
        const std::string said = testutil::capture_stderr(t.path + "/err", [&] {
            if (c.from_stdin) {
                // Reopens standard input at the start of the file for each row. A failed ASSERT
                // leaves only the lambda, and r then stays 0 and fails the check below.
                ASSERT_NE(std::freopen(proto.c_str(), "r", stdin), nullptr);
                r = protofile("-");
            } else {
                r = protofile(proto.c_str());
            }
        });
        unsetenv("QVR_UTF8_DIRECTIVES");
        unsetenv("QVR_MAST");
        EXPECT_EQ(r, 1) << said;
        const std::string want_dir = "/d" + c.pattern + "/";
        protospec *ps = asm_pslookup(want_dir.c_str(), nullptr);
        ASSERT_NE(ps, nullptr) << c.text << " " << converts << "\n" << said;
        ASSERT_NE(ps->dalist, nullptr);
        EXPECT_EQ(asmtest::dump(*ps->dalist), "  skip : " + c.pattern + ".txt|x\n") << c.text;
        // Several rows give the same directory, and sections for one directory are merged, so each
        // row needs an empty registry.
        protoreset();
    }
    // If both forms were equal, the rows above could not tell a converted file from an unconverted
    // one.
    if (converts) {
        EXPECT_NE(latin, e_acute) << "the locale's form differs from UTF-8";
    }
}

TEST(PrototypeEncoding, Utf8ReaderCutsLinesAsThePlainOne)
{
    asmtest::TempDir t;
    const std::string proto = t.path + "/proto";
    // A NUL ends a line's text; a line longer than the line buffer goes on.
    std::string words, listed;
    // Builds a directive of 16890 characters on one line, and beside it the '|' form in which the
    // dump must show it.
    for (int i = 0; i < 3000; ++i) {
        words += " w" + std::to_string(i);
        listed += (i ? "|w" : "w") + std::to_string(i);
    }
    std::string text = "<< /n >>\nskip : a";
    // Added as a character, since a string literal would end at the NUL. What follows on that line
    // is dropped, so the pattern is "a" and "b.txt" never appears.
    text += '\0';
    text += "b.txt\n\nholey :" + words + "\n+ compressasm : *.z";
    modtest::put(proto, text);
    const std::string want = "  skip : a\n  holey : " + listed + "\n+ compressasm : *.z\n";
    // The same file goes through the plain reader first and then the UTF-8 one, and both must give
    // the same dump.
    for (int utf8 = 0; utf8 < 2; ++utf8) {
        if (utf8)
            setenv("QVR_UTF8_DIRECTIVES", "1", 1);
        int r = 0;
        const std::string said = testutil::capture_stderr(t.path + "/err",
                                                          [&] { r = protofile(proto.c_str()); });
        unsetenv("QVR_UTF8_DIRECTIVES");
        EXPECT_EQ(r, 1) << said;
        protospec *ps = asm_pslookup("/n/", nullptr);
        ASSERT_NE(ps, nullptr) << said;
        const std::string seen = asmtest::dump(*ps->dalist);
        // Compared as a bool so that a mismatch prints the first 200 characters and the two sizes
        // instead of both long strings.
        EXPECT_TRUE(seen == want) << utf8 << ": " << seen.substr(0, 200) << " (" << seen.size()
                                  << " bytes, " << want.size() << " wanted)";
        protoreset();
    }
}

}  // namespace
