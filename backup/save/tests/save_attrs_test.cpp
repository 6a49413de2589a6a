// The summary line's columns and wording, the walk-result names and the
// attributes set before a session opens.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "backup/save/run/save_attrs.h"
#include "backup/save/save.h"
#include "backup/save/save_completion.h"
#include "backup/save/savelist.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testutil/testfiles.h"

namespace {

// Gives null both for a missing attribute and for one without values, which EXPECT_STREQ reports
// as a mismatch instead of crashing. The text belongs to the list and must not be used after
// attrlist_free.
const char *first_value(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

TEST(SaveAttrs, SummaryLines)
{
    // Width -1 means no width was given, and a null level leaves the level column out. The elapsed
    // seconds are split into hours, minutes and seconds: 3725 is 1 h, 2 min and 5 s, shown as
    // 01:02:05. Verbose puts a newline before the line. emit_only selects the "partial" wording
    // and a nonzero emittercnt the "summary" wording. The savetime text stays empty unless
    // show_savetime is set.
    struct Row {
        int verbose, width, emittercnt, emit_only, show_savetime;
        const char *level, *name;
        int64_t elapsed;
        uint64_t files;
        const char *line, *savetime;
    } const rows[] = {
        {1, -1, 0, 0, 0, nullptr, "/x", 3725, 3, "\nsave: /x  6 KB 01:02:05      3 files\n", ""},
        // A width pads the name so that the sizes of all levels line up.
        {0, 60, 0, 0, 1, "full", "/x", 0, 1,
         "save: /x        level=full,      6 KB 00:00:00      1 file\n",
         "completed savetime=1700000000\n"},
        // A name longer than its column takes the size column's room.
        {0, 60, 0, 0, 0, "full", "/a/long/name/xx", 0, 2,
         "save: /a/long/name/xx level=full, 6 KB 00:00:00      2 files\n", ""},
        // A width that leaves the name column empty still lines the sizes up: the name
        // takes the size column's room.
        {0, 51, 0, 0, 0, "full", "/x", 0, 2, "save: /x level=full,    6 KB 00:00:00      2 files\n",
         ""},
        // A width too small for the fixed parts is no width.
        {0, 10, 0, 0, 0, "full", "/x", 0, 2, "save: /x level=full, 6 KB 00:00:00      2 files\n",
         ""},
        {1, -1, 0, 1, 1, nullptr, "/x", 0, 3,
         "\nparallel save streams partial save: /x  6 KB 00:00:00      3 files\n",
         "parallel save streams partial completed savetime=1700000000\n"},
        // A quiet emitter reports nothing but its save time.
        {0, -1, 0, 1, 1, nullptr, "/x", 0, 3, "",
         "parallel save streams partial completed savetime=1700000000\n"},
        {0, -1, 2, 0, 1, nullptr, "/x", 0, 3,
         "parallel save streams summary save: /x  6 KB 00:00:00      3 files\n",
         "parallel save streams summary savetime=1700000000\n"},
    };
    for (const Row &row : rows) {
        save_flags_t flags{};
        flags.verbose = row.verbose;
        flags.width = row.width;
        flags.emittercnt = row.emittercnt;
        flags.emit_only = row.emit_only;
        flags.show_savetime = row.show_savetime;
        // The field is a plain char pointer, hence the cast. These flags are never passed to
        // save_flags_free, so they may point at a literal.
        flags.level_name = const_cast<char *>(row.level);
        char line[1024], when[256];
        // Fills two separate buffers, the summary line and the save time line; an empty string
        // means there is nothing to print. The 6 is the size that each expected line shows as "6
        // KB".
        statmess_lines(row.name, row.elapsed, 6, row.files, 1700000000, &flags, "save", line,
                       sizeof line, when, sizeof when);
        EXPECT_EQ(std::string(line), row.line) << row.name << " width " << row.width;
        EXPECT_EQ(std::string(when), row.savetime) << row.name;
    }
}

TEST(SaveAttrs, WalkResultNames)
{
    // The position in this array is the numeric walk result, so the order matters: 0 is SKIP and 5
    // is ERROR.
    const char *const names[] = {"SKIP", "NOMOD", "XDEV", "OK", "WARNING", "ERROR"};
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(srs_to_name(i), names[i]);
    // A value just outside either end of the range gives an empty string, not null.
    EXPECT_STREQ(srs_to_name(6), "");
    EXPECT_STREQ(srs_to_name(-1), "");
}

TEST(SaveAttrs, AttributesBeforeTheSession)
{
    savelist *list = nullptr;
    // The since-time given here is what comes back below as the anchor save set time.
    ASSERT_EQ(savelist_add(&list, "/x", 1690000000, 0), nullptr);
    attr *cap = nullptr;
    // Set beforehand so that the check below can tell replacing the value from adding a second
    // one.
    attrlist_set(&cap, "saveset features", "OTHER");
    setup_saveset_attrs(&cap, list, 1700000000);
    EXPECT_STREQ(first_value(cap, "*backup start time"), "1700000000");
    EXPECT_STREQ(first_value(cap, "*anchor save set time"), "1690000000");
    // Replaced, not added to.
    const attr *f = attrlist_find(cap, "saveset features");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->values, nullptr);
    EXPECT_STREQ(f->values->text, "CLIENT_SAVETIME");
    // A second value here would mean that "OTHER" was kept or that the new value was appended.
    EXPECT_EQ(f->values->next, nullptr);
    // A start time already given stays; no since-time, no anchor.
    attr *kept = nullptr;
    attrlist_set(&kept, "*backup start time", "42");
    savelist *full = nullptr;
    // A since-time of 0 stands for a save with no earlier one to build on, so there is nothing to
    // anchor it to.
    ASSERT_EQ(savelist_add(&full, "/x", 0, 0), nullptr);
    setup_saveset_attrs(&kept, full, 1700000000);
    EXPECT_STREQ(first_value(kept, "*backup start time"), "42");
    EXPECT_EQ(attrlist_find(kept, "*anchor save set time"), nullptr);
    attrlist_free(cap);
    attrlist_free(kept);
    savelist_free(list);
    savelist_free(full);
}

// A server-independent save: each missing or wrong attribute gives its
// message; a good one is completed with "Disable DFA-ZV" and "DFA only", and
// the server and client name default to the client in effect. Other saves
// are left alone.
TEST(SaveAttrs, ServerIndependentChecks)
{
    const char *si = "Server independent client direct";
    const char *dev = "Server independent device path";
    // The rows follow the order of the checks, each adding what the one before lacked: first the
    // clash with block based saves, then the device path, then the value of "Disable DFA-ZV".
    // Host, user name and password are asked for only when that value is false, in any case of
    // letters. Left out, it is filled in as "True" and no host is needed, as the last row shows.
    // An empty device path counts as a missing one.
    struct Row {
        std::vector<std::pair<const char *, const char *>> attrs;
        int block_based;
        const char *text;  // absent: accepted
        const char *dfa;
    } const rows[] = {
        {{}, 0, nullptr, nullptr},
        {{{si, "False"}}, 0, nullptr, nullptr},
        {{{si, "True"}, {dev, "/d"}},
         1,
         "Block based backups and server independent backups cannot be created at the same time.\n",
         nullptr},
        {{{si, "True"}},
         0,
         "A device path must be specified with the parameter '-a Server independent device path=the_path' when performing a server independent backup.\n",
         nullptr},
        {{{si, "True"}, {dev, ""}},
         0,
         "A device path must be specified with the parameter '-a Server independent device path=the_path' when performing a server independent backup.\n",
         nullptr},
        {{{si, "True"}, {dev, "/d"}, {"Disable DFA-ZV", "maybe"}},
         0,
         "The parameter value of '-a Disable DFA-ZV' must be 'True' or 'False'.\n",
         nullptr},
        {{{si, "True"}, {dev, "/d"}, {"Disable DFA-ZV", "false"}},
         0,
         "A Stovane hostname must be specified with the parameter '-a hosts=the_hostname' when performing a server independent backup.\n",
         nullptr},
        {{{si, "True"}, {dev, "/d"}, {"Disable DFA-ZV", "False"}, {"hosts", "h"}},
         0,
         "A Stovane username must be specified with the parameter '-a username=the_username' when performing a server independent backup.\n",
         nullptr},
        {{{si, "True"},
          {dev, "/d"},
          {"Disable DFA-ZV", "False"},
          {"hosts", "h"},
          {"username", "u"}},
         0,
         "A Stovane password must be specified with the parameter '-a password=the_username' when performing a server independent backup.\n",
         nullptr},
        {{{si, "True"},
          {dev, "/d"},
          {"Disable DFA-ZV", "False"},
          {"hosts", "h"},
          {"username", "u"},
          {"password", "p"}},
         0,
         nullptr,
         "False"},
        {{{si, "True"}, {dev, "/d"}}, 0, nullptr, "True"},
    };
    // This state is shared and outlives a row, unlike the ss and flags built anew inside the loop.
    qvr_t *t = get_qvr_t_varp();
    for (const Row &row : rows) {
        ssinfo_t ss{};
        for (const auto &[n, v] : row.attrs)
            attrlist_set(&ss.attrs, n, v);
        save_flags_t flags{};
        save_flags_init(&flags, "thishost");
        flags.block_based = row.block_based;
        // Starts as null so that the checks below can see whether the default was filled in.
        const char *server = nullptr;
        // Cleared for each row; otherwise a 1 left by an independent row would hide a row that
        // fails to set it.
        t->server_independent = 0;
        errinfo *e = check_server_independent(&ss, &flags, &server);
        // An accepted row has a null errinfo and a null text, and EXPECT_STREQ treats two nulls as
        // equal.
        EXPECT_STREQ(e ? e->text : nullptr, row.text) << row.attrs.size();
        // Relies on the rows listing the "Server independent client direct" attribute first; one
        // that moves it would be judged wrongly here.
        const bool independent = !row.attrs.empty() && std::string(row.attrs[0].second) == "True";
        // Both marks follow the request and not the outcome: a row refused with a message still
        // has them set to 1.
        EXPECT_EQ(flags.server_independent, independent ? 1 : 0);
        EXPECT_EQ(t->server_independent, independent ? 1 : 0);
        const attr *only = attrlist_find(ss.attrs, "DFA only");
        // Completion happens only on acceptance. A refused save must come back without "DFA only"
        // and with the server still null, as an ordinary one does.
        if (!e && independent) {
            ASSERT_NE(only, nullptr);
            EXPECT_STREQ(only->values->text, "True");
            const attr *dfa = attrlist_find(ss.attrs, "Disable DFA-ZV");
            ASSERT_NE(dfa, nullptr);
            // A value the caller gave is kept ("False" in the row with full credentials), and a
            // missing one becomes "True".
            EXPECT_STREQ(dfa->values->text, row.dfa);
            EXPECT_STREQ(server, "thishost");
            EXPECT_STREQ(flags.client_name, "thishost");
        } else {
            EXPECT_EQ(only, nullptr);
            EXPECT_EQ(server, nullptr);
        }
        err_free(e);
        attrlist_free(ss.attrs);
        save_flags_free(&flags);
    }
    // The last row leaves this at 1, which later tests in the same process would otherwise see.
    t->server_independent = 0;
}

// The renamed-directory lookup of an incremental save: set up only for
// levels 1 to 10 over a since-time, with the walk's mode on, a valid index
// time range, index entries kept and no manual snapshot save.
TEST(SaveAttrs, RenamedDirectoryLookupSetUp)
{
    // The first two rows are accepted and the others each break one condition. Level 10 is still
    // in, 0 and 11 are out. A time range may have equal ends (10 to 10) but may not run backwards
    // (20 to 10) or start at 0. A snapshot save is allowed only when the group run attribute says
    // "Yes" as well.
    struct Row {
        int level;
        int64_t since;
        int mode;
        int64_t lo, hi;
        int no_index;
        const char *snap, *grprun;
        bool set;
        const char *said;
    } const rows[] = {
        {1, 100, 2, 10, 20, 0, nullptr, nullptr, true, ""},
        {10, 100, 2, 10, 10, 0, "Yes", "Yes", true, ""},
        {0, 100, 2, 10, 20, 0, nullptr, nullptr, false, ""},
        {11, 100, 2, 10, 20, 0, nullptr, nullptr, false, ""},
        {1, 0, 2, 10, 20, 0, nullptr, nullptr, false, ""},
        {1, 100, 1, 10, 20, 0, nullptr, nullptr, false,
         "'Backup renamed directories' disabled, renamed directories will not be backed up"},
        {1, 100, 2, 20, 10, 0, nullptr, nullptr, false,
         "will not be setup due to: Mast_flag=0, sv_timelo=20, sv_timehi=10"},
        {1, 100, 2, 0, 10, 0, nullptr, nullptr, false, "sv_timelo=0, sv_timehi=10"},
        {1, 100, 2, 10, 20, 1, nullptr, nullptr, false,
         "'store index entries' disabled, save set extended attribute for 'Backup renamed "
         "directories' will not be setup"},
        {1, 100, 2, 10, 20, 0, "Yes", nullptr, false,
         "Manual Snapvane backup, save set extended attribute for 'Backup renamed directories' "
         "will not setup: QVR_SAVE_FROM_GRPRUN_QVRSNAP=No"},
    };
    for (const Row &row : rows) {
        svstate_t st{};
        // Mode 2 is the one that lets the lookup be set up; with 1 the save is told that renamed
        // directories are not backed up.
        st.sv_idx_lookup_ren_dir = row.mode;
        st.sv_timelo = row.lo;
        st.sv_timehi = row.hi;
        sv_t sv{};
        // The walk's state is reached through the sv_t, so the flag checked later in st is the one
        // the call sets.
        sv.sv_state = &st;
        savelist *paths = nullptr;
        ASSERT_EQ(savelist_add(&paths, "/x", row.since, 0), nullptr);
        save_flags_t flags{};
        flags.level = row.level;
        flags.verbose = 2;
        flags.no_index = row.no_index;
        attr *cap = nullptr;
        // A null leaves the attribute out altogether instead of setting an empty value. For the
        // group run attribute a missing one is reported as "No", which the last row expects in its
        // message.
        if (row.snap)
            attrlist_set(&cap, "QVR_SAVE_FROM_SNAPSAVE", row.snap);
        if (row.grprun)
            attrlist_set(&cap, "QVR_SAVE_FROM_GRPRUN_QVRSNAP", row.grprun);
        const std::string said =
            testutil::capture_stderr(testutil::make_temp_dir("renlookup.") + "/err", [&] {
                // cap is passed by address because the call may add attributes to it, even to a
                // list that is still empty; the lookups below read the result.
                setup_index_lookup_attr_ren_dir(&sv, &cap, paths, &flags);
            });
        const attr *on = attrlist_find(cap, "*ss index lookup for renamed dir");
        const attr *range = attrlist_find(cap, "*ss index time range");
        EXPECT_EQ(on != nullptr, row.set) << row.level << " " << said;
        // The flag in the walk's state and the attribute on the save set have to agree, since both
        // tell whether the lookup is in force.
        EXPECT_EQ(st.sv_ren_dir_setup, row.set ? 1u : 0u);
        if (row.set) {
            EXPECT_STREQ(on->values->text, "Enabled");
            ASSERT_NE(range, nullptr);
            // The range is written as the low and high time joined by a colon: 10 and 20 give
            // "10:20", and equal ends give "10:10".
            EXPECT_EQ(std::string(range->values->text),
                      std::to_string(row.lo) + ":" + std::to_string(row.hi));
        } else {
            // When the setup is refused neither attribute may be left behind, so a range without
            // its "Enabled" mark counts as a failure.
            EXPECT_EQ(range, nullptr);
        }
        // An empty text is found in any output, so the rows without a message check only the
        // attributes and the flag.
        EXPECT_NE(said.find(row.said), std::string::npos) << said;
        attrlist_free(cap);
        savelist_free(paths);
    }
}

}  // namespace
