// The Sybase agent's table and small handlers: the hooks, the dispatch by
// exact type, the directory discovery over a temporary tree, the parameter
// name tables, and the configuration-file import with its password rule.
#include <sys/stat.h>

#include "cvn/libgtb/gt_error.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "module/app/tqv_client.h"
#include "remagents/sybra/ra/sybra.h"
// The console header's helpers serve every agent's tests; not each file uses all.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include "testutil/ra_console.h"
#pragma GCC diagnostic pop

// Most tests call a handler directly in the test process: a request object goes in, an error comes
// back as the return value and the answer list through an out pointer, and a Reply frees both.
// Only the dispatch test starts the agent program and asks it through a console. The configuration
// tests go through Import, which writes a file, runs the import on it and splits the answer into
// its two objects. The system root is state of the whole process, so the test that moves it puts
// it back.
attr *ra_plugin_attrs();
gt_obj_t *ra_plugin_lookup(const char *feature, gt_vallist_t *jars, gt_val_t **classname);

namespace {

// An absent attribute and one without values both give an empty vector, so a test that cares about
// the difference has to look the attribute up itself. The values are copied and outlive obj.
std::vector<std::string> strings_of(const gt_obj_t *obj, const char *name)
{
    std::vector<std::string> out;
    gt_attr_t *a = nullptr;
    if (!gt_obj_findattr(obj, &a, name))
        return out;
    gt_cursor_t cur;
    // The cursor carries the position from one gt_attr_nextval call to the next and has to be
    // initialised before the first.
    gt_cursor_init(&cur);
    for (gt_val_t *v = nullptr; gt_attr_nextval(a, &v, &cur);)
        out.push_back(gt_val_getstring(v));
    return out;
}

// Owns what a handler hands out, so a failed ASSERT, which returns from the test at once, still
// frees it. It must not be copied: both copies would free the same pointers.
struct Reply {
    gt_objlist_t list = nullptr;
    gt_obj_t *err = nullptr;
    ~Reply()
    {
        gt_objlist_free(list);
        gt_obj_free(err);
    }
    // Borrowed from list: the object goes away with this Reply.
    gt_obj_t *first() const { return gt_objlist_first(list); }
};

// The directory tests look at names alone, so the file stays empty.
void touch(const std::string &path)
{
    write_bytes(path, "");
}

TEST(SybraHooks, PluginAttributesAndLookup)
{
    attr *attrs = ra_plugin_attrs();
    EXPECT_STREQ(attrlist_getvalue(attrs, "backup type"), "Sybase");
    const attr *features = attrlist_find(attrs, "features");
    ASSERT_NE(features, nullptr);
    std::vector<std::string> f;
    // The values are taken in list order, so the comparison below fixes the order of the features
    // as well as their names.
    for (const val *v = features->values; v; v = v->next)
        f.push_back(v->text);
    EXPECT_EQ(f, (std::vector<std::string>{"Configuration", "Recover", "List Directory",
                                           "List Directory 2"}));
    attrlist_free(attrs);
    struct Case {
        const char *feature;
        // Null for a feature that is announced but has no wizard.
        const char *wizard;
    } cases[] = {
        {"recover", "COM.zentro.remagents.sybra.recover.SybaseRecoverWizardPlugin"},
        {"CONFIGURATION", "COM.zentro.remagents.sybra.backup.SybConfigWizardPlugin"},
        {"List Directory", nullptr},
    };
    // "recover" and "CONFIGURATION" are announced above as "Recover" and "Configuration", so the
    // lookup has to disregard case. A feature without a wizard is no error: the lookup returns
    // null and leaves both outputs null.
    for (const Case &c : cases) {
        gt_vallist_t jars = nullptr;
        gt_val_t *cls = nullptr;
        EXPECT_EQ(ra_plugin_lookup(c.feature, &jars, &cls), nullptr);
        if (c.wizard) {
            ASSERT_NE(cls, nullptr);
            EXPECT_STREQ(gt_val_getstring(cls), c.wizard);
            EXPECT_EQ(gt_vallist_count(jars), 2);
        } else {
            EXPECT_EQ(cls, nullptr);
            EXPECT_EQ(jars, nullptr);
        }
        // Both outputs are the caller's to free, with or without a wizard.
        gt_val_free(cls);
        gt_vallist_free(jars);
    }
}

TEST(SybraHooks, TypesMatchExactlyAndTheRestGoesOn)
{
    AgentSetup setup;
    setup.program = KRIXSYBAGENT;
    Console console(false, setup);
    // "Visibility" is no Sybase type: the common handler's internal error.
    ra_msg_t msg = ask(console, request("Visibility"));
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    EXPECT_EQ(gt_error_severity(msg.u.error), 8);
    EXPECT_EQ(gt_error_reason(msg.u.error), 23);
    xdr_ra_msg_t(&__xdr, &msg);
    // The same agent process is asked again, so the error before must not have ended its service.
    msg = ask(console, request("shared_lib_name"));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    EXPECT_EQ(strings_of(gt_objlist_first(msg.u.list), "shared_lib_name"),
              (std::vector<std::string>{"LD_LIBRARY_PATH"}));
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

TEST(SybraDiscovery, OcsLibraryDirectories)
{
    const std::string home = testutil::make_temp_dir("sybhome");
    mkdir((home + "/OCS-15_0").c_str(), 0700);
    mkdir((home + "/OCS-15_0/lib").c_str(), 0700);
    // Gets no lib entry, so it must be missing from the answer although its name fits.
    mkdir((home + "/OCS-16_0").c_str(), 0700);
    mkdir((home + "/OCS").c_str(), 0700);
    touch(home + "/OCS/lib");  // a file named lib counts too
    mkdir((home + "/ASE-16_0").c_str(), 0700);
    gt_obj_t *req = request("ocs_libpath_discover");
    gt_obj_setstring(req, "dir", home.c_str());
    Reply r;
    r.err = syb_discover_ocs_libpath(req, &r.list);
    // Freed before the answer is read: the answer may not point into the request.
    gt_obj_free(req);
    ASSERT_EQ(r.err, nullptr);
    std::vector<std::string> dirs = strings_of(r.first(), "dir");
    // A directory is read in no fixed order. Sorted, OCS-15_0/lib comes before OCS/lib, because
    // '-' (0x2d) is less than '/' (0x2f).
    std::sort(dirs.begin(), dirs.end());
    EXPECT_EQ(dirs, (std::vector<std::string>{home + "/OCS-15_0/lib", home + "/OCS/lib"}));

    // A missing "dir" and an empty one are the same error, reason 41. The cast gives both list
    // elements one type, without which the loop's list could not be deduced.
    for (const char *dir : {static_cast<const char *>(nullptr), ""}) {
        gt_obj_t *bad = request("ocs_libpath_discover");
        if (dir)
            gt_obj_setstring(bad, "dir", dir);
        // A fresh Reply for each round, so the handler starts with a null list and the count below
        // shows that an error brings no objects.
        Reply b;
        b.err = syb_discover_ocs_libpath(bad, &b.list);
        gt_obj_free(bad);
        ASSERT_NE(b.err, nullptr);
        EXPECT_EQ(gt_error_reason(b.err), 41);
        EXPECT_EQ(gt_objlist_count(b.list), 0);
    }
    // Nothing matches: one "dir" object without the attribute.
    const std::string empty = testutil::make_temp_dir("sybempty");
    gt_obj_t *none = request("ocs_libpath_discover");
    gt_obj_setstring(none, "dir", empty.c_str());
    Reply n;
    n.err = syb_discover_ocs_libpath(none, &n.list);
    gt_obj_free(none);
    ASSERT_EQ(n.err, nullptr);
    ASSERT_EQ(gt_objlist_count(n.list), 1);
    gt_attr_t *a = nullptr;
    // Looked up directly, since strings_of would also be empty for an attribute that is present
    // without values.
    EXPECT_FALSE(gt_obj_findattr(n.first(), &a, "dir"));
}

TEST(SybraDiscovery, ListDirectoryMatchesNamesAndBuildsPaths)
{
    const std::string dir = testutil::make_temp_dir("syblist");
    for (const char *n : {"ASE-15_7", "ASE-16_0", "OCS-16_0", "ase"})
        touch(dir + "/" + n);
    // With 1 a part of the name is enough: "ASE" takes ASE-15_7 and ASE-16_0, while OCS-16_0 does
    // not fit and "ase" differs in case, which leaves 2.
    gt_vallist_t all = list_directory(dir.c_str(), "ASE", 1);
    EXPECT_EQ(gt_vallist_count(all), 2);
    gt_vallist_free(all);
    // With 0 the whole name has to match. The value that comes back is the full path, not the bare
    // entry name.
    gt_vallist_t one = list_directory(dir.c_str(), "ASE-16_0", 0);
    ASSERT_EQ(gt_vallist_count(one), 1);
    gt_val_t *v = nullptr;
    gt_cursor_t cur;
    gt_cursor_init(&cur);
    gt_vallist_next(one, &v, &cur);
    EXPECT_EQ(std::string(gt_val_getstring(v)), dir + "/ASE-16_0");
    gt_vallist_free(one);
    // No match is a null list, not an empty one, and a directory that does not exist answers the
    // same, so a caller cannot tell the two apart.
    EXPECT_EQ(list_directory(dir.c_str(), "nothing", 1), nullptr);
    EXPECT_EQ(list_directory((dir + "/missing").c_str(), nullptr, 1), nullptr);
    // The root: no double slash.
    gt_vallist_t root = list_directory("/", "usr", 0);
    ASSERT_EQ(gt_vallist_count(root), 1);
    // The cursor still stands where the walk over the previous list left it, so it starts anew for
    // this one.
    gt_cursor_init(&cur);
    gt_vallist_next(root, &v, &cur);
    EXPECT_STREQ(gt_val_getstring(v), "/usr");
    gt_vallist_free(root);
}

// "/opt/sybase" (below a system root of the test's own) only when it
// holds an entry whose name begins with ASE.
TEST(SybraDiscovery, InstallDirectoriesAnswerOneObject)
{
    // Kept because the system root holds for the whole process, and later tests would otherwise
    // look below this test's tree.
    const std::string was = qj_sysroot();
    const std::string root = testutil::make_temp_dir("sybroot");
    struct Row {
        const char *entry;  // made in /opt/sybase; none: no /opt/sybase
        bool found;
    } const rows[] = {{nullptr, false}, {"OCS-16_0", false}, {"ASE-16_0", true}};
    // The rows share one tree and add to it, so their order counts: the row that finds something
    // has to be last. By then OCS-16_0 is there too, and the mkdir calls for /opt and /opt/sybase
    // fail harmlessly because the directories exist.
    for (const Row &row : rows) {
        if (row.entry) {
            mkdir((root + "/opt").c_str(), 0700);
            mkdir((root + "/opt/sybase").c_str(), 0700);
            mkdir((root + "/opt/sybase/" + row.entry).c_str(), 0700);
        }
        qj_set_sysroot(root);
        Reply r;
        r.err = syb_get_install_dirs(nullptr, &r.list);
        // Put back before the first ASSERT, which on failure would return and leave the test's
        // root in force.
        qj_set_sysroot(was);
        ASSERT_EQ(r.err, nullptr);
        ASSERT_EQ(gt_objlist_count(r.list), 1);
        EXPECT_STREQ(gt_obj_getstring(r.first(), "object_type"), "dir");
        // The answer names the directory as the host sees it, without the system root in front.
        // When nothing is found the one object is still there, with no "dir" values.
        EXPECT_EQ(strings_of(r.first(), "dir"),
                  row.found ? std::vector<std::string>{"/opt/sybase"} : std::vector<std::string>{})
            << (row.entry ? row.entry : "(none)");
    }
}

TEST(SybraDiscovery, ParameterNameTables)
{
    Reply r;
    // The tables do not depend on the request, so null will do.
    r.err = syb_retrieve_additional_parms(nullptr, &r.list);
    ASSERT_EQ(r.err, nullptr);
    gt_obj_t *obj = r.first();
    EXPECT_STREQ(gt_obj_getstring(obj, "object_type"), "retrieve_additional_parms");
    // The sizes are fixed here: a name added to or taken from a table has to change its count too.
    EXPECT_EQ(strings_of(obj, "predefined_parms").size(), 9u);
    EXPECT_EQ(strings_of(obj, "recognized_parms").size(), 14u);
    const std::vector<std::string> blocked = strings_of(obj, "blocked_parms");
    // An ASSERT, since front() and back() on an empty vector are undefined.
    ASSERT_EQ(blocked.size(), 9u);
    EXPECT_EQ(blocked.front(), "QVR_BACKUP_PATHS");
    EXPECT_EQ(blocked.back(), "USER_PSWD_SET");
    EXPECT_EQ(strings_of(obj, "recognized_parms").back(), "QVR_ASE_FULL_WITH_INCR");
}

// ---- configuration-file import ----

struct Import {
    Reply r;
    // Borrowed from r.list and valid as long as r is. They rely on the handler's order: the basic
    // object first, the advanced one second.
    gt_obj_t *basic = nullptr, *advanced = nullptr;
    // asked_by_name: the console's other form, the names as strings.
    Import(const std::string &text, int version = 0, bool ask_enciphered = false,
           const char *asked_by_name = nullptr)
    {
        const std::string dir = testutil::make_temp_dir("sybcfg");
        write_bytes(dir + "/qvrsyb.cfg", text);
        gt_obj_t *req = request("RA_SYBASE_PARMS_FROM_CFG_TEMPLATE");
        gt_obj_setstring(req, "file", (dir + "/qvrsyb.cfg").c_str());
        // Version 0 stands for a request without the attribute, not for one that sends 0.
        if (version)
            gt_obj_setint(req, "convane_framework_version", version);
        // The nested form: "client_encr" holds a list in which the parameter's name is an
        // attribute name with an empty value. The list built here is still this code's to free
        // once it has been added.
        if (ask_enciphered) {
            gt_attrlist_t names = nullptr;
            gt_attrlist_addstring(&names, "USER_PSWD", "");
            gt_attrlist_addlist(&req->meta, "client_encr", names);
            gt_attrlist_free(names);
        }
        if (asked_by_name)
            gt_attrlist_addstring(&req->meta, "client_encr", asked_by_name);
        r.err = syb_get_parms_from_cfg_template(req, &r.list);
        gt_obj_free(req);
        gt_cursor_t cur;
        gt_cursor_init(&cur);
        gt_objlist_next(r.list, &basic, &cur);
        gt_objlist_next(r.list, &advanced, &cur);
    }
    // True also for an attribute without values, and false for a null object, so it can be asked
    // of an answer that lacks one of the two.
    static bool has(const gt_obj_t *obj, const char *name)
    {
        gt_attr_t *a = nullptr;
        return obj && gt_obj_findattr(obj, &a, name);
    }
};

TEST(SybraConfig, ParametersAreSortedIntoBasicAndAdvanced)
{
    // The quoted " 4 " has to lose its blanks and "x, y" has to become two values. MY_VAR, a name
    // of the file's own, belongs with the advanced parameters.
    Import im("Sybase {\nQVR_PARALLELISM = \" 4 \"\nSYBASE_SERVER = SYB1\n"
              "QVR_DUMP_LOG_OPT = no_truncate\nQVR_SERVER = bs1\nQVR_GROUP = g\n"
              "QVR_DEVICE_INTERFACE = data\nqvr_device_interface = data2\nMY_VAR = x, y\n}\n");
    ASSERT_EQ(im.r.err, nullptr) << gt_error_text(im.r.err);
    ASSERT_NE(im.advanced, nullptr);
    EXPECT_STREQ(gt_obj_getstring(im.basic, "object_type"), "QVR Krix Sybase qvrsyb.sh");
    EXPECT_STREQ(gt_obj_getstring(im.advanced, "object_type"),
                 "Advanced QVR Krix Sybase qvrsyb.sh");
    EXPECT_EQ(strings_of(im.basic, "QVR_PARALLELISM"), (std::vector<std::string>{"4"}));
    EXPECT_EQ(strings_of(im.basic, "SYBASE_SERVER"), (std::vector<std::string>{"SYB1"}));
    EXPECT_EQ(strings_of(im.advanced, "QVR_DUMP_LOG_OPT"),
              (std::vector<std::string>{"no_truncate"}));
    EXPECT_EQ(strings_of(im.advanced, "MY_VAR"), (std::vector<std::string>{"x", "y"}));
    for (const char *blocked : {"QVR_SERVER", "QVR_GROUP"}) {
        EXPECT_FALSE(Import::has(im.basic, blocked)) << blocked;
        EXPECT_FALSE(Import::has(im.advanced, blocked)) << blocked;
    }
    // This name is on the blocked list too, yet with the file giving it in both spellings the
    // advanced object has it. Being listed does not by itself keep a parameter out of the answer.
    EXPECT_TRUE(Import::has(im.advanced, "QVR_DEVICE_INTERFACE"));
    EXPECT_FALSE(Import::has(im.basic, "USER_PSWD"));
}

TEST(SybraConfig, RefusedValuesAndFileErrors)
{
    // A parallelism of 0 is dropped without an error: the import succeeds and neither object has
    // the parameter.
    Import zero("Sybase {\nQVR_PARALLELISM = 0\n}\n");
    ASSERT_EQ(zero.r.err, nullptr);
    EXPECT_FALSE(Import::has(zero.basic, "QVR_PARALLELISM"));
    EXPECT_FALSE(Import::has(zero.advanced, "QVR_PARALLELISM"));

    struct Case {
        std::string text;
        std::string words;
    } cases[] = {
        {"# nothing\n", "Configuration file does not have any parameters"},
        {"Sybase {\n}\n", "Failed to get parameters for application Sybase."},
        {"Oracle {\nORACLE_SID = x\n}\n",
         "The application type specified in the configuration file (Oracle) does not match the "
         "application type Sybase."},
        {"SYB1 {\nSybase {\nSYBASE_SERVER = a\n}\n}\nSYB2 {\nSybase {\nSYBASE_SERVER = b\n}\n}\n",
         "mulitple instances"},
        {"Sybase {\nA = 1,\n}\n", "syntax error in line 3"},
    };
    for (const Case &c : cases) {
        Import im(c.text);
        ASSERT_NE(im.r.err, nullptr) << c.text;
        // The text may be null, and a std::string built from null is undefined, hence the empty
        // string in its place.
        const char *text = gt_error_text(im.r.err);
        EXPECT_NE(std::string(text ? text : "").find(c.words), std::string::npos)
            << c.text << " -> " << (text ? text : "");
        // A failed import leaves no partial answer.
        EXPECT_EQ(gt_objlist_count(im.r.list), 0) << c.text;
    }
    // Without an application block name the parameters are read as Sybase's.
    Import plain("SYBASE_SERVER = SYB9\n");
    ASSERT_EQ(plain.r.err, nullptr) << gt_error_text(plain.r.err);
    EXPECT_EQ(strings_of(plain.basic, "SYBASE_SERVER"), (std::vector<std::string>{"SYB9"}));
}

TEST(SybraConfig, PasswordOnlyWhenAskedForEnciphered)
{
    char *stored = nullptr;
    // The file holds the password in its encrypted form, while the handler's answer, where it is
    // given at all, holds the decrypted "s3cret".
    ASSERT_EQ(tqv_encrypt(nullptr, "s3cret", &stored), nullptr);
    const std::string text = std::string("Sybase {\nSYBASE_USER = sa\nUSER_PSWD = \"") + stored +
                             "\"\n}\n";
    std::free(stored);
    // The password is answered when two things hold together: the framework version is 2 and
    // "client_encr" names USER_PSWD, in either form. Version 1 with the name fails, version 2
    // without it fails, and naming SYBASE_USER does not release the password.
    struct Case {
        int version;
        bool enciphered;
        bool answered;
        const char *by_name = nullptr;
    } cases[] = {{0, true, false},
                 {1, true, false},
                 {2, false, false},
                 {2, true, true},
                 {2, false, true, "USER_PSWD"},
                 {2, false, false, "SYBASE_USER"}};
    for (const Case &c : cases) {
        Import im(text, c.version, c.enciphered, c.by_name);
        ASSERT_EQ(im.r.err, nullptr);
        EXPECT_EQ(strings_of(im.basic, "USER_PSWD"),
                  c.answered ? std::vector<std::string>{"s3cret"} : std::vector<std::string>{})
            << c.version << c.enciphered;
        // Checked in each case, so a withheld password cannot turn up among the advanced
        // parameters instead.
        EXPECT_FALSE(Import::has(im.advanced, "USER_PSWD"));
    }
}

TEST(SybraConfig, ValueListAndBlockedNames)
{
    val *lists = nullptr, *blocked = nullptr;
    get_vallist_and_blocked_parm_names(&lists, &blocked);
    EXPECT_NE(vallist_find_exact(lists, "QVR_BACKUP_PATHS"), nullptr);
    // The same count as "blocked_parms" in the parameter name tables above.
    EXPECT_EQ(vallist_count(blocked), 9u);
    EXPECT_NE(vallist_find_exact(blocked, "QVR_DEVICE_INTERFACE"), nullptr);
    vallist_free(lists);
    vallist_free(blocked);
    // Reset because the pointer was just freed, and the check below needs a null that the call
    // leaves alone.
    blocked = nullptr;
    // Without a place for the first list the call fills in neither.
    get_vallist_and_blocked_parm_names(nullptr, &blocked);
    EXPECT_EQ(blocked, nullptr);
}

}  // namespace
