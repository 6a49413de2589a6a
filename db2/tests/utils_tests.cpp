// DB2 vendor utilities: the restore grant's value format, description
// fields, DB2 timestamps and their windows checked against mktime, the
// library path choice, and the file helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "db2/qvrdb2_api.h"
#include "db2/qvrdb2_utils.h"
#include "messages/render.h"
#include "qvr/lib/client/secrets.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

// While set, every message render fails (no memory for its buffers): no
// error the stand-in sends makes the render itself fail.
namespace {
// Raised only around one kxdb2_read_lockbox call in the lockbox test and lowered right after it.
// The renders that the test makes for its own checks must run with the flag down, or they would
// yield no text.
bool Render_fails = false;
}
// The labels tie these names to the mangled symbol of msg_render with the __real_ and __wrap_
// prefixes of the linker's --wrap option. Calls to msg_render arrive in the wrapper, which reaches
// the true function through __real_. The labels spell out the parameter types, so a changed
// signature of msg_render needs new labels.
rendered_msgs *real_msg_render(const errinfo *err,
                               const char *locale) __asm__("__real__Z10msg_renderPK7errinfoPKc");
rendered_msgs *wrapped_msg_render(const errinfo *err,
                                  const char *locale) __asm__("__wrap__Z10msg_renderPK7errinfoPKc");
rendered_msgs *wrapped_msg_render(const errinfo *err, const char *locale)
{
    // With the flag up the true renderer is not entered at all, so the caller meets a plain null
    // result.
    return Render_fails ? nullptr : real_msg_render(err, locale);
}

namespace {

TEST(DB2Utils, RestoreGrantNamesTheDatabaseAndTheInstance)
{
    // The keyword and the database compare without regard to case, and the instance is the last
    // field: "db2_r=sample:DB2INST3:db2inst2" grants db2inst2. A value with one field after the
    // equals sign names no instance and grants nothing, even when that field equals the current
    // instance.
    struct Row {
        const char *value, *database, *current;
        int match;
    } rows[] = {
        {"DB2_R=SAMPLE:db2inst2", "SAMPLE", "db2inst2", 1},
        {"db2_r=sample:DB2INST3:db2inst2", "SAMPLE", "db2inst2", 1},
        {"DB2_R=SAMPLE:db2inst2", "SAMPLE", "db2inst3", 0},
        {"DB2_R=OTHER:db2inst2", "SAMPLE", "db2inst2", 0},
        {"DB2_W=SAMPLE:db2inst2", "SAMPLE", "db2inst2", 0},
        {"DB2_R=SAMPLE", "SAMPLE", "SAMPLE", 0},  // no instance named at all
        {"DB2_R", "SAMPLE", "db2inst2", 0},
        {"", "SAMPLE", "db2inst2", 0},
        {nullptr, "SAMPLE", "db2inst2", 0},
    };
    for (const Row &row : rows)
        EXPECT_EQ(validMatch(nullptr, row.value, row.database, row.current), row.match)
            << (row.value ? row.value : "<none>") << " " << row.current;
}

TEST(DB2Utils, SameInstanceAndOldImagesNeedNoGrant)
{
    // No server is asked: the decision is made before any query.
    EXPECT_EQ(permissionStatus(nullptr, "db2inst1:2", "client", "", "SAMPLE", "DB2INST1"), 0);
    // An image whose description is empty names no instance to compare with, and the answer is
    // still 0, permission given. The line above shows that the instance in the description is
    // compared without regard to case.
    EXPECT_EQ(permissionStatus(nullptr, "", "client", "", "SAMPLE", "db2inst1"), 0);
}

// The grant read from the stand-in server's client resource: any value of
// "application information" of any resource named after the client grants
// the restore; the connection is not left open behind the question.
TEST(DB2Utils, RestoreGrantIsReadFromTheClientResource)
{
    // Declared before the server, so it is destroyed after it.
    resdbt::Tree tree;
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    reslist *resources = nullptr;
    // Adds one client resource to the list per call and does not merge by name. Calling it twice
    // with "second" therefore gives two resources of one name, and the TOOLS row below passes only
    // if both are searched.
    auto client = [&resources](const char *name, std::initializer_list<const char *> grants) {
        attr *a = resdbt::attrs_of("QVR client", {{"name", name}});
        for (const char *g : grants)
            attrlist_add(&a, "application information", g);
        resource r{a, {}};
        reslist_add(&resources, &r);
    };
    client("first", {"DB2_R=SAMPLE:db2inst2", "DB2_R=OTHER:db2inst3"});
    // "bad" stands first so that a value which is no grant must be passed over, not end the
    // search. In the value after it, db2inst5 is the instance that gets the grant, as the row for
    // it expects.
    client("second", {"bad", "DB2_R=SAMPLE:db2inst4:db2inst5"});
    client("second", {"DB2_R=TOOLS:db2inst6"});
    server.put(resources);
    // granted is the exact return value, 1 or 0. "nobody" has no resource at all and must give 0,
    // the same answer as a client without a matching grant.
    struct Row {
        const char *client, *database, *current;
        int granted;
    } rows[] = {
        {"first", "SAMPLE", "db2inst2", 1},  {"first", "OTHER", "db2inst3", 1},
        {"first", "SAMPLE", "db2inst3", 0},  {"second", "SAMPLE", "db2inst5", 1},
        {"second", "TOOLS", "db2inst6", 1},  {"second", "OTHER", "db2inst3", 0},
        {"nobody", "SAMPLE", "db2inst2", 0},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(getPermission(nullptr, row.client, "localhost", row.database, row.current),
                  row.granted)
            << row.client << " " << row.database << " " << row.current;
        // Checked after refusals as well as grants, so both ways out must have cleared the
        // connection.
        EXPECT_EQ(get_qvr_t_varp()->svcdb, nullptr) << row.client;
    }
    // The whole decision: another instance's image needs the grant.
    EXPECT_EQ(permissionStatus(nullptr, "db2inst1:1", "first", "localhost", "SAMPLE", "db2inst2"),
              0);
    // The same image and client as above, but no value names db2inst9. permissionStatus answers -1
    // here, while getPermission answers 0 for a refusal.
    EXPECT_EQ(permissionStatus(nullptr, "db2inst1:1", "first", "localhost", "SAMPLE", "db2inst9"),
              -1);
    EXPECT_EQ(get_qvr_t_varp()->svcdb, nullptr);
}

// The password from the stand-in server's lockbox: first under the user
// alone, else under the instance, alias and user; the client is asked for by
// its canonical name.
TEST(DB2Utils, LockboxPasswordByUserElseByInstanceAliasAndUser)
{
    resdbt::Tree tree;
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(server.proc.route(390103, 2));
    ASSERT_TRUE(server.proc.route(390436, 1));
    // The secrets are stored under the canonical name, while the rows ask with the alias db2host.
    // A password comes back only if the alias was resolved first.
    server.put(reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", "db2host.example"},
                                                                    {"aliases", "db2host"}})));
    // A key is "KXDB2:" with the user, or with instance, alias and user. The third secret would
    // also fit the first row (db2inst1, OTHER, db2user). It must lose to "KXDB2:db2user", which
    // proves that the key with the user alone is tried first.
    for (auto [key, secret] : {std::pair{"KXDB2:db2user", "by-user"},
                               std::pair{"KXDB2:db2inst1:SAMPLE:db2other", "by-alias"},
                               std::pair{"KXDB2:db2inst1:OTHER:db2user", "never-asked"}}) {
        errinfo *e = qvr_store_secret("localhost", "db2host.example", key, secret);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
    }
    // A msgnum and code of 0 stand for no error. The db2inst2 rows find neither key and get the
    // retrieval error; the rows with one empty argument, and the one without a place for the
    // password, each expect a message number of their own.
    struct Row {
        const char *server, *client, *instance, *alias, *user;
        bool out;              // a place for the password
        const char *password;  // absent: an error
        int msgnum, code;
        bool unrendered = false;  // the retrieval's error cannot be rendered
    } rows[] = {
        {"localhost", "db2host", "db2inst1", "OTHER", "db2user", true, "by-user", 0, 0},
        {"localhost", "db2host", "db2inst1", "SAMPLE", "db2other", true, "by-alias", 0, 0},
        {"localhost", "db2host", "db2inst2", "SAMPLE", "db2other", true, nullptr, 139170, 5},
        {"localhost", "db2host", "db2inst2", "SAMPLE", "db2other", true, nullptr, 139170, 5, true},
        {"", "db2host", "db2inst1", "SAMPLE", "db2user", true, nullptr, 72142, 13},
        {"localhost", "", "db2inst1", "SAMPLE", "db2user", true, nullptr, 72143, 13},
        {"localhost", "db2host", "db2inst1", "SAMPLE", "", true, nullptr, 72145, 13},
        {"localhost", "db2host", "", "SAMPLE", "db2user", true, nullptr, 72146, 13},
        {"localhost", "db2host", "db2inst1", "", "db2user", true, nullptr, 72147, 13},
        {"localhost", "db2host", "db2inst1", "SAMPLE", "db2user", false, nullptr, 72148, 13},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.server) + " " + row.client + " " + row.instance + " " +
                     row.alias + " " + row.user);
        // Starts as null so that the failing rows can prove that nothing was stored.
        char *password = nullptr;
        Render_fails = row.unrendered;
        tqv_error_t e = kxdb2_read_lockbox(row.server, row.client, row.instance, row.alias,
                                           row.user, row.out ? &password : nullptr);
        // Lowered before any check, because the msg_render call below goes through the same
        // wrapper.
        Render_fails = false;
        // A missing error, or one without a message, counts as 0, so rows that succeed and rows
        // that fail share one comparison.
        EXPECT_EQ(e && e->err ? static_cast<int>(e->err->structext.id) : 0, row.msgnum);
        EXPECT_EQ(e ? static_cast<int>(e->code) : 0, row.code);
        if (row.msgnum == 139170) {
            // The retrieval's reason in quotes; "NULL" when it has no text.
            rendered_msgs *r = msg_render(e->err, "C");
            const std::string text = r && r->text ? r->text : "";
            free_rendered_msgs(&r);
            EXPECT_NE(text.find("due to the following error: '"), std::string::npos) << text;
            EXPECT_EQ(text.find("error: 'NULL'.") != std::string::npos, row.unrendered) << text;
        }
        if (row.password) {
            EXPECT_STREQ(password, row.password);
        } else {
            // A failed call must leave the caller's pointer null, so the free below has nothing to
            // release on those rows.
            EXPECT_EQ(password, nullptr);
        }
        free(password);
        tqv_error_destroy(e);
    }
}

TEST(DB2Utils, DescriptionFieldsByPosition)
{
    // The index counts from 0, but the number of fields matters. With six fields index 2 is the
    // third field and index 4 the fifth. With five, index 2 is empty and index 4 gives "d", the
    // fourth, as if the third had been left out. A negative or too large index gives an empty
    // string.
    struct Row {
        const char *description;
        int index;
        const char *field;
    } rows[] = {
        {"a:b:c:d:e", 4, "d"}, {"a:b:c:d:e:f", 4, "e"},
        {"a:b:c:d:e", 2, ""},  {"a:b:DEDUP:d:e:f", 2, "DEDUP"},
        {"a:b:c:d", 1, "b"},   {"a:b:c:d", 9, ""},
        {"a:b:c:d", 4, ""},    {"a:b:c:d:e", INT_MIN, ""},
        {"", 0, ""},           {"a::c", 1, ""},
        {"a:b:c:d:e", 0, "a"}, {"a:b:c:d:e", -1, ""},
    };
    for (const Row &row : rows) {
        char out[40];
        // Filled with a letter, so that an untouched buffer or a missing terminator shows up even
        // where an empty field is expected.
        memset(out, 'x', sizeof out);
        getObjectDescField(row.description, row.index, out, sizeof out);
        EXPECT_STREQ(out, row.field) << row.description << " " << row.index;
    }
    // The field is 40 characters long and the buffer holds 32 bytes, so 31 characters and the
    // terminator must come out.
    const std::string longer = "k:" + std::string(40, 'n') + ":x";
    char out[32];
    getObjectDescField(longer.c_str(), 1, out, sizeof out);
    EXPECT_EQ(std::string(out), std::string(31, 'n'));
}

TEST(DB2Utils, FullTimestampsConvertFieldByField)
{
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    // A value planted in a member that the conversion does not set, to be found unchanged below.
    tm.tm_wday = 5;
    // struct tm counts years from 1900 and months from 0, so 2024 becomes 124 and month 01 becomes
    // 0. The -1 in tm_isdst leaves the question of daylight saving to mktime.
    ASSERT_EQ(convert_timestamp("20240131235959", &tm), 1);
    EXPECT_EQ(tm.tm_year, 124);
    EXPECT_EQ(tm.tm_mon, 0);
    EXPECT_EQ(tm.tm_mday, 31);
    EXPECT_EQ(tm.tm_hour, 23);
    EXPECT_EQ(tm.tm_min, 59);
    EXPECT_EQ(tm.tm_sec, 59);
    EXPECT_EQ(tm.tm_isdst, -1);
    EXPECT_EQ(tm.tm_wday, 5) << "other members keep their values";
    // Texts of 13, 15 and 0 characters: only 14 are accepted. The byte pattern 7 shows that a
    // refused text leaves the year as it was.
    for (const char *bad : {"2024013123595", "202401312359590", ""}) {
        struct tm keep;
        memset(&keep, 7, sizeof keep);
        EXPECT_EQ(convert_timestamp(bad, &keep), 0) << bad;
        EXPECT_EQ(keep.tm_year, 0x07070707);
    }
    EXPECT_EQ(convert_timestamp(nullptr, &tm), 0);
}

// Local time of "yyyy-mm-dd hh:mm:ss" through mktime.
time_t local(int y, int mo, int d, int h, int mi, int s)
{
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi,
    tm.tm_sec = s;
    // The zone rules of the machine decide on daylight saving, as they do for the converted
    // values, so the expectations hold in whatever zone the tests run.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

TEST(DB2Utils, PartialTimestampsAreWindowsThatHoldTheirWholeUnit)
{
    // The end is the first second after the window, which is why December 2024 ends at January
    // 2025 and 20240131 at February 1. Hour 23 and minute 23:59 of January 31 end at the next
    // midnight, so the carry has to run through the day into the month.
    struct Row {
        const char *text;
        time_t from, to;  // [from, to)
        time_t inside, outside;
    } rows[] = {
        {"2024", local(2024, 1, 1, 0, 0, 0), local(2025, 1, 1, 0, 0, 0),
         local(2024, 12, 31, 23, 59, 59), local(2023, 12, 31, 23, 59, 59)},
        {"202401", local(2024, 1, 1, 0, 0, 0), local(2024, 2, 1, 0, 0, 0),
         local(2024, 1, 31, 12, 0, 0), local(2023, 12, 31, 12, 0, 0)},
        {"202412", local(2024, 12, 1, 0, 0, 0), local(2025, 1, 1, 0, 0, 0),
         local(2024, 12, 31, 23, 0, 0), local(2025, 1, 1, 0, 0, 0)},
        {"20240131", local(2024, 1, 31, 0, 0, 0), local(2024, 2, 1, 0, 0, 0),
         local(2024, 1, 31, 23, 59, 59), local(2024, 2, 1, 0, 0, 0)},
        {"2024013123", local(2024, 1, 31, 23, 0, 0), local(2024, 2, 1, 0, 0, 0),
         local(2024, 1, 31, 23, 30, 0), local(2024, 1, 31, 22, 59, 59)},
        {"202401312359", local(2024, 1, 31, 23, 59, 0), local(2024, 2, 1, 0, 0, 0),
         local(2024, 1, 31, 23, 59, 30), local(2024, 1, 31, 23, 58, 59)},
    };
    for (const Row &row : rows) {
        struct tm lower, upper;
        convert_partial_timestamp(row.text, &lower, &upper);
        // These members are checked before mktime, which normalizes the structure it is given and
        // sets tm_isdst itself.
        EXPECT_EQ(lower.tm_isdst, -1);
        EXPECT_EQ(lower.tm_sec, 0);
        const time_t from = mktime(&lower), to = mktime(&upper);
        EXPECT_EQ(from, row.from) << row.text;
        EXPECT_EQ(to, row.to) << row.text;
        // Tests the window as callers would, with the lower end included and the upper end
        // excluded.
        EXPECT_TRUE(from <= row.inside && row.inside < to) << row.text;
        EXPECT_FALSE(from <= row.outside && row.outside < to) << row.text;
    }
    struct tm lower, upper;
    // A text of three characters is not even a year. Both structures must keep the byte pattern,
    // so a caller cannot tell a bad text from the output alone unless it prepared them.
    memset(&lower, 3, sizeof lower);
    memset(&upper, 3, sizeof upper);
    convert_partial_timestamp("202", &lower, &upper);
    EXPECT_EQ(lower.tm_year, 0x03030303);
    EXPECT_EQ(upper.tm_year, 0x03030303);
}

TEST(DB2Utils, DebugFileVariableAndParentDirectories)
{
    const std::string dir = testutil::make_temp_dir("db2utils");
    // Each call replaces the text the one before put (the sanitizer build's
    // leak check sees any left behind).
    for (const char *name : {"/first.log", "/debug.log"}) {
        EXPECT_EQ(setQvrDebugFile((dir + name).c_str()), 0);
        EXPECT_EQ(std::string(getenv("QVR_DEBUG_FILE")), dir + name);
    }
    // Keeps later tests in this process from inheriting a path inside the directory removed below.
    unsetenv("QVR_DEBUG_FILE");
    // An assignment needs both a name before the equals sign and the sign itself.
    EXPECT_EQ(kxdb2_put_env("=x"), -1);
    EXPECT_EQ(kxdb2_put_env("NOVALUE"), -1);
    // The last component is taken as a file name, so only a, b and c are created, with the missing
    // parents in one call.
    EXPECT_EQ(kxdb2_mkdirpath((dir + "/a/b/c/file.log").c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat((dir + "/a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(stat((dir + "/a/b/c/file.log").c_str(), &st), 0) << "the file itself is not made";
    // Without a slash there is no parent directory to make, and that counts as a failure.
    EXPECT_EQ(kxdb2_mkdirpath("file.log"), -1);
    EXPECT_EQ(kxdb2_mkdirpath("/file.log"), 0) << "the root is always there";
    // The temporary stream creates an empty regular file and closes it at the end of the
    // statement. No directory can be made beneath a regular file, so the next call must fail.
    std::ofstream(dir + "/plain");
    EXPECT_EQ(kxdb2_mkdirpath((dir + "/plain/x/file.log").c_str()), -1);
    testutil::remove_tree(dir);
}

TEST(DB2Utils, LibraryPathFromTheInstanceHomeElseTheInstallation)
{
    const std::string dir = testutil::make_temp_dir("db2load");
    // Parents come before their children, since mkdir makes one level at a time.
    for (const char *sub : {"/home", "/home/sqllib", "/home/sqllib/lib", "/inst", "/inst/lib64"})
        mkdir((dir + sub).c_str(), 0755);
    ASSERT_EQ(symlink(FAKELIBDB2_FULL, (dir + "/home/sqllib/lib/libdb2.so").c_str()), 0);
    ASSERT_EQ(symlink(FAKELIBDB2_FULL, (dir + "/inst/lib64/libdb2.so").c_str()), 0);
    // INSTHOME leads to sqllib/lib below it and DB2_INSTALL_PATH to lib64. A value of blanks
    // counts as unset, so " \t" falls through to the installation. "/inst" as a home has no sqllib
    // and fails to load, while two unset values give 138119.
    struct Row {
        const char *home, *install;
        int msg;  // 0: loaded
    } rows[] = {{"/home", nullptr, 0},     {" \t", "/inst", 0},        {nullptr, "/inst", 0},
                {"/inst", nullptr, 64663}, {nullptr, nullptr, 138119}, {"  ", " ", 138119}};
    for (const Row &row : rows) {
        attr *list = nullptr;
        if (row.home)
            attrlist_add(&list, "INSTHOME",
                         (row.home[0] == '/' ? dir + row.home : row.home).c_str());
        if (row.install)
            attrlist_add(&list, "DB2_INSTALL_PATH",
                         (row.install[0] == '/' ? dir + row.install : row.install).c_str());
        tqv_error_t e = load_DB2Lib(nullptr, list);
        // An error without a message becomes -1, so it cannot pass for a load that worked.
        const int msg = e ? (e->err ? static_cast<int>(e->err->structext.id) : -1) : 0;
        // Only success or failure is compared for all rows. The exact number is checked for 138119
        // alone.
        EXPECT_EQ(msg == 0, row.msg == 0) << (row.home ? row.home : "-") << " " << msg;
        if (row.msg == 138119) {
            EXPECT_EQ(msg, 138119);
        }
        // The failing rows follow rows that loaded, so a failed call must also leave the global
        // table pointer null and not keep the one from before.
        EXPECT_EQ(libdb2_API != nullptr, row.msg == 0);
        tqv_error_destroy(e);
        attrlist_free(list);
    }
    close_db2_api(nullptr);
    testutil::remove_tree(dir);
}

}  // namespace
