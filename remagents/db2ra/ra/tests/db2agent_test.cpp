// krixdb2agent served as the console serves it (testutil/ra_console.h): the
// plug-in's features and jars, the message table, the installation tree of a
// DB2 global registry written as DB2 lays it out, the account check against
// the stand-in DB2 client library, the wizard's parameter groups and the
// configuration file written and read back.
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "messages/attrlist.h"
#include "module/app/krix_product.h"
#include "qvr/lib/ra_lib/ra_lib.h"
#include "remagents/db2ra/ra/db2racore.h"
#include "remagents/db2ra/ra/db2racore_util.h"
#include "testutil/db2_registry.h"
#include "testutil/ra_console.h"
#include "testutil/agent_command_line.h"

namespace {

// The agent on a system root of its own: /var/db2/global.reg, an
// installation whose lib64 holds the stand-in DB2 library, the stand-in's
// answers and calls files.
struct Db2Host {
    // Members are initialised in the order they are declared, and the paths below are built from
    // root, so root has to stay first. Each Db2Host gets a temporary directory of its own, which
    // keeps the tests from seeing each other's registry, answers or calls.
    std::string root = testutil::make_temp_dir("db2agent");
    std::string install = root + "/opt/ibm/db2/V11.5";
    std::string answers = root + "/answers";
    std::string calls = root + "/calls";
    AgentSetup setup;

    Db2Host()
    {
        // EXPECT is used here because the fatal ASSERT macros return from the function, which a
        // constructor does not allow. A failed step is therefore reported and the test goes on.
        EXPECT_EQ(system(("mkdir -p " + root + "/var/db2 " + install + "/lib64").c_str()), 0);
        EXPECT_EQ(symlink(FAKELIBDB2_FULL, (install + "/lib64/libdb2.so").c_str()), 0);
        setup.program = KRIXDB2AGENT;
        // A sanitizer build: the DB2 layer hands DB2INSTANCE's text to the
        // environment, and the next setting replaces it.
        write_bytes(root + "/lsan.supp", "leak:set_instance\n");
        // This assigns the whole environment list, and OdbcHost appends to it afterwards. The
        // tests finish changing setup before they build the Console from it, because a program's
        // environment and path are fixed when it is started.
        setup.env = {"KRIX_SYSROOT=" + root, "FAKEDB2_ANSWERS=" + answers, "FAKEDB2_CALLS=" + calls,
                     "LSAN_OPTIONS=suppressions=" + root + "/lsan.supp"};
        // An empty script still creates both files, so called() has a file to read even in a test
        // that scripts nothing.
        set_answers("");
    }
    // The tests declare the host before the Console, so the Console is destroyed first and the
    // tree goes away after it.
    ~Db2Host() { testutil::remove_tree(root); }
    void registry(const std::string &bytes) { write_bytes(root + "/var/db2/global.reg", bytes); }
    void set_answers(const std::string &text)
    {
        write_bytes(answers, text);
        write_bytes(calls, "");
    }
    std::string called() const { return testutil::read_file(calls); }
};

// The error's message number and its text; "" for none.
int msgnum(const ra_msg_t &msg)
{
    // Zero stands for "no error", so a table row can hold 0 for an accepted request and compare it
    // in the same way as an error number.
    if (msg.kind != RA_MSG_ERROR)
        return 0;
    gt_attr_t *m = gt_error_findmsg(msg.u.error);
    // An error that carries no message gives -1 and not 0, so it cannot pass for success in a
    // comparison.
    return m ? gt_attrlist_getint(gt_attr_getlist(m), "id") : -1;
}
std::string error_text(const ra_msg_t &msg)
{
    // The union member u.error is read for an error alone. A reply gives the empty string, so the
    // tests can stream this into any failure text without looking at the kind first.
    const char *t = msg.kind == RA_MSG_ERROR ? gt_error_text(msg.u.error) : nullptr;
    return t ? t : "";
}

// Builds a request with the fields that the credential checks and the table-space trees read. A
// null password leaves the attribute out, while "" sends it empty. The agent answers the two cases
// differently, so they must not be merged here. The user and the instance share a name, which is
// why the calls file shows db2inst1 twice.
gt_obj_t *credentials(const char *type, const char *install, const char *password)
{
    gt_obj_t *req = request(type);
    gt_obj_setstring(req, "install_dir", install);
    gt_obj_setstring(req, "instance_name", "db2inst1");
    gt_obj_setstring(req, "database", "SAMPLE");
    gt_obj_setstring(req, "username", "db2inst1");
    if (password)
        gt_obj_setstring(req, "password", password);
    return req;
}

// The string attributes of one tree node (a list value) or object.
std::map<std::string, std::string> strings_of(gt_attrlist_t list)
{
    // Attributes that are not strings, or that have no value, are left out. Of two attributes with
    // the same name the later one wins. Looking up a missing name with [] gives "", so a test
    // cannot tell an absent attribute from an empty one through this map.
    std::map<std::string, std::string> out;
    gt_attr_t *a = nullptr;
    gt_cursor_t cursor;
    gt_cursor_init(&cursor);
    // The loop ends when the call reports the end or hands back no attribute. The cursor holds the
    // position and must be initialised before each walk.
    while (gt_attrlist_next(list, &a, &cursor) && a)
        if (a->type == GT_STRING && a->values)
            out[a->name] = gt_attr_getstring(a) ? gt_attr_getstring(a) : "";
    return out;
}

// The children lists of a node, in order.
std::vector<gt_attrlist_t> children_of(gt_attrlist_t node)
{
    // A node without a "children" attribute gives an empty vector, the same as one with no
    // entries. The lists returned are pointers into the message and not copies, so the callers
    // finish with them before they release the message.
    std::vector<gt_attrlist_t> out;
    gt_attr_t *c = nullptr;
    if (!gt_attrlist_findattr(node, &c, "children") || !c)
        return out;
    EXPECT_EQ(c->type, GT_LIST);
    gt_val_t *v = nullptr;
    gt_cursor_t cursor;
    gt_cursor_init(&cursor);
    while (gt_attr_nextval(c, &v, &cursor) && v)
        out.push_back(v->u.list);
    return out;
}

std::vector<std::string> values_of(const gt_obj_t *obj, const char *name)
{
    std::vector<std::string> out;
    gt_attr_t *a = nullptr;
    if (!gt_obj_findattr(obj, &a, name) || !a)
        return out;
    gt_val_t *v = nullptr;
    gt_cursor_t cursor;
    gt_cursor_init(&cursor);
    // A string value is taken up to its terminator. Other types are taken by address and size, so
    // bytes after a zero byte are kept, which the jar and the enciphered password need. The result
    // is a copy and does not depend on the message.
    while (gt_attr_nextval(a, &v, &cursor) && v)
        out.emplace_back(v->type == GT_STRING ? v->u.s : std::string(v->data, gt_val_size(v)));
    return out;
}

// What -i registers as the agent's resource: the module, the type and the
// console's three features in their order.
TEST(Db2Agent, ResourceAttributesNameTheModuleAndItsFeatures)
{
    // This test calls the plug-in's function directly in the test process, with no agent started.
    // The returned list belongs to the caller, who ends it with attrlist_free once the values have
    // been compared.
    attr *attrs = ra_plugin_attrs();
    ASSERT_NE(attrs, nullptr);
    EXPECT_STREQ(attrlist_getvalue(attrs, "backup type"), "DB2");
    EXPECT_STREQ(attrlist_getvalue(attrs, "name"), product_get_module_name());
    EXPECT_STREQ(attrlist_getvalue(attrs, "product version"), product_get_version());
    std::vector<std::string> features;
    // Without a "features" attribute the vector stays empty and the comparison below reports it,
    // instead of the loop following a null pointer.
    if (const attr *a = attrlist_find(attrs, "features"))
        for (const val *v = a->values; v; v = v->next)
            features.emplace_back(v->text);
    EXPECT_EQ(features,
              (std::vector<std::string>{"Configuration", "Snapshot Management 2", "Recover"}));
    attrlist_free(attrs);
}

TEST(Db2Agent, PluginFeaturesJarsAndTheMessageTable)
{
    Db2Host host;
    // The agent beside its jars: "get plugin" sends them as they are.
    const std::string dir = host.root + "/bin";
    mkdir(dir.c_str(), 0755);
    host.setup.program = dir + "/krixdb2agent";
    // The agent is copied and not run from its build location, because it looks for the jars in
    // the directory of its own program. The copy and both jars have to be in place before the
    // Console starts it.
    ASSERT_EQ(system(("cp " KRIXDB2AGENT " " + host.setup.program).c_str()), 0);
    // The length is given because the text holds a zero byte: PK, two control bytes, db2, the zero
    // and main make 12 bytes. Built from the bare literal, the string would stop after 7, and a
    // jar cut short at its zero byte would go unnoticed.
    write_bytes(dir + "/db2ra.jar", std::string("PK\3\4db2\0main", 12));
    write_bytes(dir + "/db2ra_res.jar", "PK\3\4db2 resources");
    Console console(false, host.setup);
    struct Row {
        const char *feature;
        const char *classname;
    } rows[] = {
        {"recover", "COM.zentro.remagents.db2ra.recover.DB2RecoverWizardPlugin"},
        {"CONFIGURATION", "COM.zentro.remagents.db2ra.backup.DB2ConfigWizardPlugin"},
        {"Snapshot Management 2", nullptr},
    };
    // The rows ask for "recover" and "CONFIGURATION" while the agent registers "Recover" and
    // "Configuration", so feature names are matched without regard to case. The third feature is
    // known but has no plug-in, which is a reply with an empty list and not an error.
    for (const Row &row : rows) {
        gt_obj_t *req = request("get plugin");
        gt_obj_setstring(req, "features", row.feature);
        ra_msg_t msg = ask(console, req);
        ASSERT_EQ(msg.kind, RA_MSG_REPLY) << row.feature << error_text(msg);
        gt_obj_t *plugin = gt_objlist_first(msg.u.list);
        if (row.classname) {
            ASSERT_NE(plugin, nullptr);
            EXPECT_STREQ(gt_obj_getstring(plugin, "main classname"), row.classname);
            EXPECT_EQ(values_of(plugin, "plugin jars"),
                      (std::vector<std::string>{std::string("PK\3\4db2\0main", 12),
                                                "PK\3\4db2 resources"}));
        } else {
            EXPECT_EQ(plugin, nullptr) << "no wizard of the agent's own";
        }
        // Whatever was taken from the message by pointer, such as plugin here, is used before this
        // call. Each answer ends with it before msg is filled again.
        xdr_ra_msg_t(&__xdr, &msg);
    }
    // Types compare exactly: capital initials go to the common handler.
    ra_msg_t msg = ask(console,
                       credentials("Verify Credentials Message", host.install.c_str(), "pw"));
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    // These are the two numbers the credential check gives elsewhere in these tests, for a failed
    // attach and for a missing password. Getting neither shows that the request did not reach that
    // check.
    EXPECT_NE(msgnum(msg), 65392);
    EXPECT_NE(msgnum(msg), 67614);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(host.called(), "") << "nothing reached DB2";
    EXPECT_EQ(console.disconnect(), 0);
}

TEST(Db2Agent, InstallationTreeFromTheGlobalRegistry)
{
    Db2Host host;
    const std::string second = host.root + "/opt/ibm/db2/V12.1";
    // The instances of the two installations are mixed on purpose: 1 and 2 belong to V11.5, 3 and
    // the unnamed one to V12.1. The agent has to group them by installation path and keep registry
    // order within each group. No directory is made for V12.1, so it is listed on the strength of
    // its registry entry.
    host.registry(db2reg::installation(host.install) + db2reg::installation(second) +
                  db2reg::instance("db2inst1", "/home/db2inst1", host.install) +
                  db2reg::instance("db2inst3", "/home/db2inst3", second) +
                  db2reg::instance("db2inst2", "/home/db2inst2", host.install) +
                  db2reg::instance(std::string("\0x", 2), "/home/unnamed", second));
    // The two aliases become two database nodes under db2inst1, in the order given here.
    host.set_answers("db2DbDirOpenScan 0\ndb2DbDir.aliases SAMPLE,TOOLS\n");
    Console console(false, host.setup);
    ra_msg_t msg = ask(console, request("db install visibility message"));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY) << error_text(msg);
    std::vector<gt_obj_t *> installs;
    gt_obj_t *o = nullptr;
    gt_cursor_t cursor;
    gt_cursor_init(&cursor);
    while (gt_objlist_next(msg.u.list, &o, &cursor) && o)
        installs.push_back(o);
    // The count is asserted and not merely expected, because the lines below index the vector.
    ASSERT_EQ(installs.size(), 2u) << "one object per installation, registry order";
    auto top = strings_of(installs[0]->attrs);
    EXPECT_EQ(top["name"], host.install);
    EXPECT_EQ(top["object_type"], "install_dir");
    EXPECT_EQ(strings_of(installs[1]->attrs)["name"], second);
    const auto others = children_of(installs[1]->attrs);
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(strings_of(others[0])["name"], "db2inst3");
    // A name opening with a zero byte reads as none: the instance keeps its
    // home and has no databases to list.
    EXPECT_EQ(strings_of(others[1])["name"], "");
    EXPECT_EQ(strings_of(others[1])["DB2_INSTALL_PATH"], "/home/unnamed");
    EXPECT_TRUE(children_of(others[1]).empty());
    const auto instances = children_of(installs[0]->attrs);
    ASSERT_EQ(instances.size(), 2u);
    auto inst = strings_of(instances[0]);
    EXPECT_EQ(inst["name"], "db2inst1");
    EXPECT_EQ(inst["object_type"], "instance_name");
    // On an instance node DB2_INSTALL_PATH holds the instance's home directory, not the
    // installation it belongs to. The installation's path is the name of the parent node.
    EXPECT_EQ(inst["DB2_INSTALL_PATH"], "/home/db2inst1");
    const auto dbs = children_of(instances[0]);
    ASSERT_EQ(dbs.size(), 2u);
    EXPECT_EQ(strings_of(dbs[0])["name"], "SAMPLE");
    EXPECT_EQ(strings_of(dbs[0])["object_type"], "database");
    EXPECT_EQ(strings_of(dbs[1])["name"], "TOOLS");
    EXPECT_EQ(strings_of(instances[1])["DB2_INSTALL_PATH"], "/home/db2inst2");
    xdr_ra_msg_t(&__xdr, &msg);

    // An instance whose databases cannot be read carries the error; the
    // others are still listed.
    host.set_answers("db2DbDirOpenScan -2\n");
    msg = ask(console, request("db install visibility message"));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    const auto failed = children_of(gt_objlist_first(msg.u.list)->attrs);
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_FALSE(strings_of(failed[0])["error instance"].empty());
    EXPECT_TRUE(children_of(failed[0]).empty());
    xdr_ra_msg_t(&__xdr, &msg);

    gt_obj_t *req = request("db install visibility message");
    // This attribute asks for one installation. A path the registry does not hold is an error that
    // names the path, so the console does not mistake it for a system without instances.
    gt_obj_setstring(req, "db2_wiz.install_dir", "/elsewhere");
    msg = ask(console, req);
    EXPECT_EQ(msgnum(msg), 66043);
    EXPECT_NE(error_text(msg).find("/elsewhere"), std::string::npos) << error_text(msg);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

TEST(Db2Agent, CredentialsAreCheckedByAttachingToTheInstance)
{
    Db2Host host;
    Console console(false, host.setup);
    // The script is written after the Console was made and before the request that needs it.
    // Attach and detach both answer 0 here, which is the whole of a successful check.
    host.set_answers("sqleatin_api 0\nsqledtin_api 0\n");
    ra_msg_t msg = ask(console,
                       credentials("verify credentials message", host.install.c_str(), "pw"));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY) << error_text(msg);
    EXPECT_EQ(gt_objlist_first(msg.u.list), nullptr) << "success is an empty reply";
    xdr_ra_msg_t(&__xdr, &msg);
    // The calls file shows the word "password" although "pw" was sent: it records that a password
    // was given, not its text. An empty one shows as "-". The detach follows on the next line, so
    // the check leaves no attachment behind.
    EXPECT_NE(host.called().find("sqleatin_api db2inst1 db2inst1 password\nsqledtin_api"),
              std::string::npos)
        << host.called();

    // A refused password, the same for the snapshot check; an empty
    // password is still tried.
    for (const char *type : {"verify credentials message", "verify smgr credentials message"}) {
        // The script is set again for each type, which also empties the calls file. The search for
        // the attach below therefore finds the call of this round and not one left from the round
        // before.
        host.set_answers("sqleatin_api -1\nsqleatin_api.sqlcode -30082\nsqledtin_api 0\n");
        msg = ask(console, credentials(type, host.install.c_str(), ""));
        EXPECT_EQ(msgnum(msg), 65392) << type;
        EXPECT_NE(error_text(msg).find("DB2 returned the following error message"),
                  std::string::npos);
        xdr_ra_msg_t(&__xdr, &msg);
        EXPECT_NE(host.called().find("sqleatin_api db2inst1 db2inst1 -"), std::string::npos);
    }
    // Without a password nothing is tried.
    host.set_answers("sqleatin_api 0\nsqledtin_api 0\n");
    msg = ask(console, credentials("verify credentials message", host.install.c_str(), nullptr));
    EXPECT_EQ(msgnum(msg), 67614);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(host.called(), "");
    // Doubled backslashes of the installation path are collapsed before the
    // library is loaded: the path then names nothing that exists.
    msg = ask(console,
              credentials("verify credentials message", (host.install + "\\\\x").c_str(), "pw"));
    // A library that cannot be loaded is reported under the same number as a refused attach, so
    // the number alone does not tell the two apart.
    EXPECT_EQ(msgnum(msg), 65392);
    xdr_ra_msg_t(&__xdr, &msg);
    // The path as the console may send it: blanks and quotes around it go, a
    // doubled backslash names a directory with one.
    const std::string odd = host.root + "/opt/db2\\V11";
    // The literal above holds one backslash, which is an ordinary character in a Linux file name.
    // The parent directory opt already exists from the host's constructor, so a plain mkdir for
    // each level is enough.
    ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((odd + "/lib64").c_str(), 0755), 0);
    ASSERT_EQ(symlink(FAKELIBDB2_FULL, (odd + "/lib64/libdb2.so").c_str()), 0);
    // The first form has a blank and a quote on both sides of the ordinary path. The second has
    // two backslashes, which collapse to the one in the directory just made. In both cases the
    // attach in the calls file proves that the library was found and loaded.
    for (const std::string &given : {" \"" + host.install + "\" ", host.root + "/opt/db2\\\\V11"}) {
        host.set_answers("sqleatin_api 0\nsqledtin_api 0\n");
        msg = ask(console, credentials("verify credentials message", given.c_str(), "pw"));
        EXPECT_EQ(msg.kind, RA_MSG_REPLY) << given << error_text(msg);
        xdr_ra_msg_t(&__xdr, &msg);
        EXPECT_NE(host.called().find("sqleatin_api db2inst1"), std::string::npos) << given;
    }

    // Neither tree answers without credentials: an empty table-space tree
    // would read as a database without table spaces.
    msg = ask(console,
              credentials("db tablespace visibility message", host.install.c_str(), nullptr));
    EXPECT_EQ(msgnum(msg), 137195);
    xdr_ra_msg_t(&__xdr, &msg);
    msg = ask(console, credentials("db tablespace containers visibility message",
                                   host.install.c_str(), nullptr));
    EXPECT_EQ(msgnum(msg), 137195);
    xdr_ra_msg_t(&__xdr, &msg);

    // The FIPS switch among the quoted internal options is in DB2's
    // environment by the attach.
    EXPECT_EQ(host.called().find("ICC_IGNORE_FIPS"), std::string::npos) << host.called();
    // The check above showed no such entry for an attach made without the option. The reset then
    // leaves an empty file, so an entry found below was caused by this request.
    host.set_answers("sqleatin_api 0\nsqledtin_api 0\n");
    gt_obj_t *req = credentials("verify credentials message", host.install.c_str(), "pw");
    // The value has blanks and quotes around it and two settings separated by a comma. The switch
    // stands second, so the agent has to strip the outside and look past the first setting.
    gt_obj_setstring(req, "db2_cfg_opt_internal", " \"OTHER=1,ICC_IGNORE_FIPS=YES\" ");
    msg = ask(console, req);
    EXPECT_EQ(msg.kind, RA_MSG_REPLY) << error_text(msg);
    xdr_ra_msg_t(&__xdr, &msg);
    // The environment line must come directly before the attach. Set any later, the switch would
    // be missing when DB2 is first called.
    EXPECT_NE(host.called().find("sqleatin_api.env ICC_IGNORE_FIPS=YES\nsqleatin_api db2inst1"),
              std::string::npos)
        << host.called();
    EXPECT_EQ(console.disconnect(), 0);
}

TEST(Db2Agent, TrackmodAndTheDedupDeviceOption)
{
    Db2Host host;
    Console console(false, host.setup);
    // The byte answered for db2CfgGet.703 decides the name in the reply: 1 gives ON and 0 gives
    // OFF. When the call itself fails there is no name to compare, so that row holds a null name
    // and an error number instead.
    struct Row {
        const char *answers;
        const char *name;
        int error;
    } rows[] = {{"db2CfgGet 0\ndb2CfgGet.703 byte:1\n", "ON", 0},
                {"db2CfgGet 0\ndb2CfgGet.703 byte:0\n", "OFF", 0},
                {"db2CfgGet -1\ndb2CfgGet.sqlcode -1013\n", nullptr, 152644}};
    for (const Row &row : rows) {
        host.set_answers(row.answers);
        gt_obj_t *req = request("db get trackmod message");
        // The request carries no user or password and the script has no attach answers: this query
        // needs just the installation and the database.
        gt_obj_setstring(req, "install_dir", host.install.c_str());
        gt_obj_setstring(req, "database", "SAMPLE");
        ra_msg_t msg = ask(console, req);
        EXPECT_EQ(msgnum(msg), row.error) << row.answers << error_text(msg);
        // u.list belongs to a reply. For the failing row the message holds an error in its place,
        // so the list must not be read.
        if (!row.error) {
            gt_obj_t *obj = gt_objlist_first(msg.u.list);
            ASSERT_NE(obj, nullptr);
            EXPECT_STREQ(gt_obj_getstring(obj, "object_type"), "db get trackmod message");
            EXPECT_STREQ(gt_obj_getstring(obj, "name"), row.name);
        }
        xdr_ra_msg_t(&__xdr, &msg);
    }
    gt_obj_t *req = nullptr;
    ra_msg_t msg{};
    req = request("db get trackmod message");
    // There is no library under this path. The number is 152643, against 152644 above for a
    // library that loads but whose call fails.
    gt_obj_setstring(req, "install_dir", (host.root + "/none").c_str());
    msg = ask(console, req);
    EXPECT_EQ(msgnum(msg), 152643);
    xdr_ra_msg_t(&__xdr, &msg);
    req = request("db check dedup device support");
    gt_obj_setstring(req, "install_dir", (host.root + "/none").c_str());
    msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    // This error is judged by its severity and reason and not by a message number, unlike the
    // trackmod one before it.
    EXPECT_EQ(gt_error_severity(msg.u.error), 16);
    EXPECT_EQ(gt_error_reason(msg.u.error), 36);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

gt_obj_t *parms_request(const char *type, const char *list_name,
                        const std::vector<std::pair<std::string, std::string>> &parms)
{
    // The parameters travel as one list attribute inside the request. They come in a vector, so
    // they are added in the order the caller wrote them.
    gt_obj_t *req = request(type);
    gt_attrlist_t inner = nullptr;
    for (const auto &p : parms)
        gt_attrlist_addstring(&inner, p.first.c_str(), p.second.c_str());
    gt_attrlist_addlist(&req->attrs, list_name, inner);
    // The list is freed right after it was added, and the request is sent later. This relies on
    // gt_attrlist_addlist having stored a copy of its own.
    gt_attrlist_free(inner);
    return req;
}

TEST(Db2Agent, ParameterGroupsAndChecks)
{
    Db2Host host;
    Console console(false, host.setup);
    gt_obj_t *req = request("get parms message");
    gt_obj_setstring(req, "parm type", "ret known wiz parms");
    ra_msg_t msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_REPLY) << error_text(msg);
    gt_obj_t *obj = gt_objlist_first(msg.u.list);
    // The names of the group are the values of an attribute that is itself called like the group.
    const auto names = values_of(obj, "ret known wiz parms");
    // The count and the two ends pin the table down. Adding a parameter to it, or moving the first
    // or the last, has to be matched by a change here.
    ASSERT_EQ(names.size(), 25u);
    EXPECT_EQ(names.front(), "DB2_INSTALL_PATH");
    EXPECT_EQ(names.back(), "QVR_DR_BACKUP_INFO");
    xdr_ra_msg_t(&__xdr, &msg);

    req = request("get parms message");
    gt_obj_setstring(req, "parm type", "ret common wiz parms");
    msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    obj = gt_objlist_first(msg.u.list);
    EXPECT_STREQ(gt_obj_getstring(obj, "object_type"), "ret common wiz parms");
    // The one attribute is object_type, checked on the line before, so the common group itself is
    // empty.
    EXPECT_EQ(gt_attrlist_count(obj->attrs), 1);
    xdr_ra_msg_t(&__xdr, &msg);

    req = request("get parms message");
    gt_obj_setstring(req, "parm type", "no such group");
    msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    // An unknown group is refused with reason 24 and not answered with an empty list.
    EXPECT_EQ(gt_error_reason(msg.u.error), 24);
    xdr_ra_msg_t(&__xdr, &msg);

    const std::string file = host.root + "/regular";
    write_bytes(file, "x");
    // Each refused row tests one parameter and has a number of its own, so the console can say
    // what is wrong. The two library paths differ in file name, and the test makes neither file.
    // The two destinations are a regular file, which is no directory, and a path that does not
    // exist. The last row is accepted and reaches the deeper checks in the loop.
    struct Row {
        std::vector<std::pair<std::string, std::string>> parms;
        int msg;
    } rows[] = {
        {{{"DB2_VENDOR_LIB_PATH", "/opt/lib/libother.so"}}, 84154},
        {{{"DB2_VENDOR_LIB_PATH", host.root + "/libkrixdb2.so"}}, 84155},
        {{{"QVR_DIAGNOSTIC_DEST", file}}, 93068},
        {{{"QVR_DIAGNOSTIC_DEST", host.root + "/missing"}}, 92875},
        {{{"QVR_DEBUG_LEVEL", "11"}}, 66620},  // out of the module's range
        {{{"QVR_DEBUG_LEVEL", "3"}, {"QVR_SERVER", "srv"}, {"EXTRA", "1"}}, 0},
    };
    for (const Row &row : rows) {
        msg = ask(console,
                  parms_request("check parms message", "check parms list message", row.parms));
        EXPECT_EQ(msgnum(msg), row.msg) << row.parms[0].first << " " << error_text(msg);
        if (row.msg == 0) {
            ASSERT_EQ(msg.kind, RA_MSG_REPLY);
            // An accepted request returns its parameters sorted into two objects, extended first
            // and unknown second. From the last row, QVR_DEBUG_LEVEL goes to the first, and
            // QVR_SERVER and EXTRA go to the second.
            ASSERT_EQ(gt_objlist_count(msg.u.list), 2);
            gt_obj_t *extended = gt_objlist_first(msg.u.list);
            EXPECT_STREQ(gt_obj_getstring(extended, "object_type"), "ret extended wiz parms");
            EXPECT_EQ(values_of(extended, "QVR_DEBUG_LEVEL"), std::vector<std::string>{"3"});
            gt_cursor_t cursor;
            gt_cursor_init(&cursor);
            gt_obj_t *o = nullptr;
            // Called twice to step to the second object. The count of 2 asserted above guarantees
            // that there is one.
            gt_objlist_next(msg.u.list, &o, &cursor);
            gt_objlist_next(msg.u.list, &o, &cursor);
            EXPECT_STREQ(gt_obj_getstring(o, "object_type"), "ret unknown wiz parms");
            // A known-table parameter comes back among the unknown ones.
            EXPECT_EQ(values_of(o, "QVR_SERVER"), std::vector<std::string>{"srv"});
            EXPECT_EQ(values_of(o, "EXTRA"), std::vector<std::string>{"1"});
        }
        xdr_ra_msg_t(&__xdr, &msg);
    }
    EXPECT_EQ(console.disconnect(), 0);
}

// The console's request for the file's groups, the name `enciphered`
// (USER_PSWD) asked for enciphered when told.
gt_obj_t *contents_request(const std::string &path, int version, bool password_encrypted,
                           const char *type = "get cfg file contents message",
                           const char *enciphered = "USER_PSWD")
{
    gt_obj_t *req = request(type);
    gt_obj_setstring(req, "existing_config_location", path.c_str());
    gt_obj_setint(req, "convane_framework_version", version);
    // The wish goes into the request's meta list and not among its attributes. Under "client_encr"
    // the name of each entry counts and its value stays empty. With the flag off, the argument
    // enciphered has no effect.
    if (password_encrypted) {
        gt_attrlist_t names = nullptr;
        gt_attrlist_addstring(&names, enciphered, "");
        gt_attrlist_addlist(&req->meta, "client_encr", names);
        gt_attrlist_free(names);
    }
    return req;
}

// Deciphers with the openssl command and not with the agent's own code, so an error made alike in
// both directions could not hide. The cipher text can hold any byte, zero included, and so is
// passed in a file and not as an argument. If openssl fails, its output does not match the
// expected password and the caller's comparison fails.
std::string openssl_decipher(const std::string &cipher)
{
    const std::string dir = testutil::make_temp_dir("db2agentssl");
    write_bytes(dir + "/in", cipher);
    const std::string out = testutil::run_output(std::string("openssl enc -d -aes-128-cbc -K ") +
                                                 kAgentKey + " -iv " + kAgentIv + " -in " + dir +
                                                 "/in");
    testutil::remove_tree(dir);
    return out;
}

TEST(Db2Agent, ConfigurationFileWrittenAndReadBackInItsGroups)
{
    Db2Host host;
    Console console(false, host.setup);
    const std::string cfg = host.root + "/db2.cfg";
    gt_obj_t *req = parms_request("write smgr cfg file message", "cvn_db_parms",
                                  {{"QVR_SERVER", "srv"},
                                   {"Comment", "#note"},
                                   {"EXTRA", "1"},
                                   {"DB2_ALIAS", "SAMPLE"},
                                   {"QVR_DEBUG_LEVEL", "3"},
                                   {"USER_PSWD", "Pw-Never-In-Clear"}});
    gt_obj_setstring(req, "config_save_location", cfg.c_str());
    ra_msg_t msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_REPLY) << error_text(msg);
    xdr_ra_msg_t(&__xdr, &msg);
    const std::string text = testutil::read_file(cfg);
    // The file as a whole must not contain the password, whichever line it might have ended up on.
    // The next check looks for the stored form, a quoted value that opens with a tab and $1$.
    EXPECT_EQ(text.find("Pw-Never-In-Clear"), std::string::npos) << text;
    EXPECT_NE(text.find("USER_PSWD=\"\t$1$"), std::string::npos) << text;
    EXPECT_NE(text.find("QVR_SERVER=srv\n"), std::string::npos);
    // The parameter called Comment is written as its bare value on a line of its own, with neither
    // name nor equals sign. EXTRA is in no known group, so this SMGR file carries it commented
    // out, below the heading that introduces such lines.
    const size_t note = text.find("#note\n");
    const size_t comment = text.find("# To use the following parameters during a DB2 SMGR backup");
    const size_t extra = text.find("# EXTRA=1\n");
    EXPECT_TRUE(note != std::string::npos && note < comment && comment < extra) << text;
    struct stat st {};
    ASSERT_EQ(stat(cfg.c_str(), &st), 0);
    // The mask removes the file type bits that stat puts in the same field. The file holds a
    // password, even if enciphered, so nobody but its owner may read it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Read back: four groups; the password only enciphered for a console that asks so.
    req = parms_request("write cfg file message", "cvn_db_parms",
                        {{"QVR_SERVER", "srv"},
                         {"EXTRA", "1"},
                         {"QVR_DEBUG_LEVEL", "3"},
                         {"USER_PSWD", "Pw-Never-In-Clear"}});
    // The location is that of the file written above, so this write replaces an existing file. The
    // reads that follow depend on this content. Here EXTRA is a live line and not a commented one,
    // which is why it can come back in the unknown group.
    gt_obj_setstring(req, "config_save_location", cfg.c_str());
    msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_REPLY) << error_text(msg);
    xdr_ra_msg_t(&__xdr, &msg);
    msg = ask(console, contents_request(cfg, 2, true));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY) << error_text(msg);
    std::vector<std::string> types;
    std::map<std::string, gt_obj_t *> groups;
    gt_obj_t *o = nullptr;
    gt_cursor_t cursor;
    gt_cursor_init(&cursor);
    // The vector keeps the order of the groups, which is part of what is checked, while the map
    // finds a group by its type. The map's pointers lead into msg and are not used after the
    // message is released.
    while (gt_objlist_next(msg.u.list, &o, &cursor) && o) {
        types.emplace_back(gt_obj_getstring(o, "object_type"));
        groups[types.back()] = o;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"ret known wiz parms", "ret extended wiz parms",
                                               "ret common wiz parms", "ret unknown wiz parms"}));
    EXPECT_EQ(values_of(groups["ret known wiz parms"], "QVR_SERVER"),
              std::vector<std::string>{"srv"});
    EXPECT_EQ(values_of(groups["ret extended wiz parms"], "QVR_DEBUG_LEVEL"),
              std::vector<std::string>{"3"});
    EXPECT_EQ(values_of(groups["ret unknown wiz parms"], "EXTRA"), std::vector<std::string>{"1"});
    // This differs from the answer to "check parms message", where the same parameter is returned
    // among the unknown ones.
    EXPECT_TRUE(values_of(groups["ret unknown wiz parms"], "QVR_SERVER").empty())
        << "a known parameter is in its group only";
    const auto pw = values_of(groups["ret known wiz parms"], "USER_PSWD");
    ASSERT_EQ(pw.size(), 1u);
    EXPECT_EQ(openssl_decipher(pw[0]), "Pw-Never-In-Clear");
    xdr_ra_msg_t(&__xdr, &msg);
    // A value not in UTF-8 comes back converted from the agent's codeset (the
    // C locale's, read as ISO 8859-1).
    const std::string written = testutil::read_file(cfg);
    // The single byte E9 is not valid UTF-8 when a line feed follows. Read as ISO 8859-1 it is the
    // letter e with an acute accent, which UTF-8 writes as the two bytes C3 A9. The earlier
    // content is kept in written and put back afterwards, because the password checks below need
    // it.
    write_bytes(cfg, "QVR_SERVER=caf\xe9\n");
    msg = ask(console, contents_request(cfg, 2, false));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY) << error_text(msg);
    EXPECT_EQ(values_of(gt_objlist_first(msg.u.list), "QVR_SERVER"),
              std::vector<std::string>{"caf\xc3\xa9"});
    xdr_ra_msg_t(&__xdr, &msg);
    write_bytes(cfg, written);
    // Without the wish for encipherment the password is left out altogether, and not returned in
    // clear or empty. That holds for both framework versions.
    for (int version : {1, 2}) {
        msg = ask(console, contents_request(cfg, version, false));
        ASSERT_EQ(msg.kind, RA_MSG_REPLY);
        EXPECT_TRUE(values_of(gt_objlist_first(msg.u.list), "USER_PSWD").empty()) << version;
        xdr_ra_msg_t(&__xdr, &msg);
    }
    // Another name asked for enciphered is no request for the password.
    msg = ask(console, contents_request(cfg, 2, true, "get cfg file contents message", "OTHER"));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY) << error_text(msg);
    EXPECT_TRUE(values_of(gt_objlist_first(msg.u.list), "USER_PSWD").empty());
    xdr_ra_msg_t(&__xdr, &msg);
    msg = ask(console, contents_request(cfg, 2, true, "get smgr cfg file contents message"));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY) << error_text(msg);
    types.clear();
    // The cursor still stands at the end of the earlier list, so it has to be initialised again
    // before another list is walked.
    gt_cursor_init(&cursor);
    while (gt_objlist_next(msg.u.list, &o, &cursor) && o)
        types.emplace_back(gt_obj_getstring(o, "object_type"));
    // The SMGR form returns the same four groups in the same order and adds two objects at the
    // end.
    EXPECT_EQ(types, (std::vector<std::string>{"ret known wiz parms", "ret extended wiz parms",
                                               "ret common wiz parms", "ret unknown wiz parms",
                                               "get db2 smgr blocked contents message",
                                               "get smgr blocked contents message"}));
    xdr_ra_msg_t(&__xdr, &msg);

    // Refused: a value holding a line feed, a symbolic link at the location,
    // a namespace section, no location, an empty one.
    req = parms_request("write cfg file message", "cvn_db_parms",
                        {{"QVR_SERVER", "srv\nQVR_CLIENT=evil"}});
    // Written as it stands, this value would end its line and start a second one, QVR_CLIENT=evil,
    // which would read back as a parameter of its own. The request is refused, and the file must
    // not contain any of it.
    gt_obj_setstring(req, "config_save_location", cfg.c_str());
    msg = ask(console, req);
    EXPECT_EQ(msg.kind, RA_MSG_ERROR);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(testutil::read_file(cfg).find("evil"), std::string::npos);
    const std::string target = host.root + "/target";
    write_bytes(target, "kept\n");
    ASSERT_EQ(symlink(target.c_str(), (host.root + "/link.cfg").c_str()), 0);
    req = parms_request("write cfg file message", "cvn_db_parms", {{"QVR_SERVER", "srv"}});
    gt_obj_setstring(req, "config_save_location", (host.root + "/link.cfg").c_str());
    msg = ask(console, req);
    // Following the link would replace the content of a file the request did not name. The target
    // is therefore read afterwards to show that it was not touched.
    EXPECT_EQ(msgnum(msg), 72876);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(testutil::read_file(target), "kept\n");
    write_bytes(cfg, "DB2 {\nQVR_SERVER = srv\n}\n");
    msg = ask(console, contents_request(cfg, 2, false));
    EXPECT_EQ(msgnum(msg), 93228) << error_text(msg);
    xdr_ra_msg_t(&__xdr, &msg);
    // A request without a location gives 66022, while the empty location in the next one gives
    // 104806. An absent attribute and an empty one are separate cases here too.
    msg = ask(console, request("get cfg file contents message"));
    EXPECT_EQ(msgnum(msg), 66022);
    xdr_ra_msg_t(&__xdr, &msg);
    msg = ask(console, contents_request("", 2, false));
    EXPECT_EQ(msgnum(msg), 104806) << error_text(msg);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

// Started without a standard input, the agent's first free descriptor is 0:
// the configuration file is still written.
TEST(Db2Agent, ConfigurationFileWrittenByAnAgentWithoutStandardInput)
{
    Db2Host host;
    const std::string wrapper = host.root + "/no-stdin";
    // The first exec closes descriptor 0 and the second replaces the shell with the agent, so the
    // process that was started becomes the agent itself and receives the arguments unchanged. An
    // open then returns 0, a valid descriptor, which code that takes 0 for a failure would reject.
    write_bytes(wrapper, std::string("#!/bin/sh\nexec 0<&-\nexec '") + KRIXDB2AGENT + "' \"$@\"\n");
    ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
    host.setup.program = wrapper;
    Console console(false, host.setup);
    const std::string cfg = host.root + "/db2.cfg";
    gt_obj_t *req = parms_request("write cfg file message", "cvn_db_parms",
                                  {{"QVR_SERVER", "srv"}});
    gt_obj_setstring(req, "config_save_location", cfg.c_str());
    ra_msg_t msg = ask(console, req);
    EXPECT_EQ(msg.kind, RA_MSG_REPLY) << error_text(msg);
    xdr_ra_msg_t(&__xdr, &msg);
    // The whole file is compared, so a single known parameter yields its one line with no heading
    // or trailer.
    EXPECT_EQ(testutil::read_file(cfg), "QVR_SERVER=srv\n");
    EXPECT_EQ(console.disconnect(), 0);
}

}  // namespace

namespace {

TEST(Db2Agent, DoubledBackslashesCollapseInPlace)
{
    // Pairs are taken from the left and the result is not scanned again. Three backslashes become
    // two, one from the pair and the one left over, and four become two and not one. The literals
    // double each backslash once more, so "\\\\" stands for two characters.
    struct Row {
        const char *in, *out;
    } rows[] = {{"", ""},
                {"C:", "C:"},
                {"\\", "\\"},
                {"\\\\", "\\"},
                {"\\\\\\", "\\\\"},
                {"\\\\\\\\", "\\\\"},
                {"a\\\\b\\\\\\c", "a\\b\\\\c"},
                {"\\\\x\\", "\\x\\"}};
    for (const Row &r : rows) {
        std::string text = r.in;
        // The text can only get shorter, so it fits in its own buffer. The string object does not
        // learn its new length, which is why the result is compared through c_str() up to the
        // terminator. For an empty text data() points at that terminator.
        collapse_double_backslashes(text.data());
        EXPECT_STREQ(text.c_str(), r.out) << r.in;
    }
}

TEST(Db2Agent, RequestValuesAreReadOnlyAsTheTypeAsked)
{
    gt_obj_t *req = request("any");
    gt_obj_setstring(req, "text", "db2inst1");
    gt_obj_setint(req, "number", 7);
    gt_attrlist_t inner = nullptr;
    gt_attrlist_addstring(&inner, "QVR_SERVER", "srv");
    gt_attrlist_addlist(&req->attrs, "list", inner);
    gt_attrlist_free(inner);
    EXPECT_STREQ(db2ra_req_string(req, "text"), "db2inst1");
    // The starting value -1 serves as a marker: the loop below also checks that a failed read
    // leaves the caller's variable as it was, so a caller may preset a default.
    int32_t n = -1;
    EXPECT_TRUE(db2ra_req_int(req, "number", &n));
    EXPECT_EQ(n, 7);
    ASSERT_NE(db2ra_req_list(req, "list"), nullptr);
    EXPECT_STREQ(gt_attrlist_getstring(db2ra_req_list(req, "list"), "QVR_SERVER"), "srv");
    // Another type, or no such attribute, is none.
    for (const char *name : {"text", "list", "missing"}) {
        n = -1;
        EXPECT_FALSE(db2ra_req_int(req, name, &n)) << name;
        EXPECT_EQ(n, -1) << name;
    }
    for (const char *name : {"number", "list", "missing"})
        EXPECT_EQ(db2ra_req_string(req, name), nullptr) << name;
    for (const char *name : {"text", "number", "missing"})
        EXPECT_EQ(db2ra_req_list(req, name), nullptr) << name;
    // A null request is accepted as well and reads as having no such attribute.
    EXPECT_EQ(db2ra_req_string(nullptr, "text"), nullptr);
    // This request was not sent through ask, so the test frees it itself.
    gt_obj_free(req);
}

TEST(Db2Agent, BadInputAndTheFramesMessagesKeepTheAgentServing)
{
    Db2Host host;
    AgentSetup setup = pam_setup();
    setup.program = host.setup.program;
    setup.env.insert(setup.env.end(), host.setup.env.begin(), host.setup.env.end());
    Console console(false, setup);
    // A value of type 12: kind 1 without a list, and the next request is served.
    ASSERT_TRUE(console.send_raw(bad_type_body()));
    ra_msg_t msg = console.receive();
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    EXPECT_EQ(msg.u.list, nullptr);
    xdr_ra_msg_t(&__xdr, &msg);
    // "switch users" is the frame's: a wrong password is refused by PAM.
    msg = ask(console, switch_request("nobody", "wrong"));
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    EXPECT_STREQ(gt_error_text(msg.u.error), "User name or password or both are not correct");
    xdr_ra_msg_t(&__xdr, &msg);
    gt_obj_t *req = request("get parms message");
    gt_obj_setstring(req, "parm type", "ret extended wiz parms");
    msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    // A full and correct answer after a malformed request and a refused login shows that the same
    // agent process goes on serving. The count pins the extended table just as 25 does for the
    // known one.
    EXPECT_EQ(values_of(gt_objlist_first(msg.u.list), "ret extended wiz parms").size(), 27u);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

}  // namespace

namespace {

// The driver is looked for at this fixed path. Where it is absent, the test below is skipped and
// does not fail.
const char kSqliteDriver[] = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

// The host whose data source SAMPLE reaches Debian's unixODBC and its SQLite
// driver, so that the stand-in library's connections open.
struct OdbcHost : Db2Host {
    // The constructor of Db2Host has already run at this point, so root exists and setup.env holds
    // its entries. The additions below go after them.
    OdbcHost()
    {
        // The section name SQLite3Test links the two files: odbc.ini refers to the driver by it.
        // The data source has to be called SAMPLE because credentials() sends that as the
        // database. DontDLClose=1 tells unixODBC not to unload the driver when a connection
        // closes.
        write_bytes(root + "/odbcinst.ini",
                    std::string("[SQLite3Test]\nDriver=") + kSqliteDriver + "\nDontDLClose=1\n");
        write_bytes(root + "/odbc.ini",
                    "[SAMPLE]\nDriver=SQLite3Test\nDatabase=" + root + "/sample.db\n");
        // The ODBC driver and the stand-in DB2 are unloaded before the exit:
        // leaks of theirs have no frames to tell them from ours.
        setup.env.push_back("ASAN_OPTIONS=detect_leaks=0");
        // ODBCSYSINI names the directory that holds odbcinst.ini, while ODBCINI names the odbc.ini
        // file itself. With both set, the data sources of the machine running the test do not
        // matter.
        setup.env.push_back("ODBCSYSINI=" + root);
        setup.env.push_back("ODBCINI=" + root + "/odbc.ini");
    }
};

TEST(Db2Agent, TableSpaceContainerAndSnapshotPathTrees)
{
    if (access(kSqliteDriver, R_OK) != 0)
        GTEST_SKIP() << "libsqliteodbc is not installed";
    OdbcHost host;
    Console console(false, host.setup);
    // Each entry of the spaces list is an id and a name, and the entry with id 1 has no name. The
    // two spaces that remain keep their own ids, 0 and 2, so ts_id is not a position in the list.
    host.set_answers("sqleatin_api 0\nsqledtin_api 0\nsqlbmtsq 0\n"
                     "sqlbmtsq.spaces 0:SYSCATSPACE,1:,2:USERSPACE1\nsqlefmem_api 0\n");
    ra_msg_t msg = ask(console,
                       credentials("db tablespace visibility message", host.install.c_str(), "pw"));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY) << error_text(msg) << host.called();
    gt_obj_t *db = gt_objlist_first(msg.u.list);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(strings_of(db->attrs)["name"], "SAMPLE");
    auto spaces = children_of(db->attrs);
    ASSERT_EQ(spaces.size(), 2u) << "a table space without a name is left out";
    EXPECT_EQ(strings_of(spaces[0])["name"], "SYSCATSPACE");
    EXPECT_EQ(strings_of(spaces[0])["ts_id"], "0");
    EXPECT_EQ(strings_of(spaces[1])["object_type"], "tablespace");
    EXPECT_EQ(strings_of(spaces[1])["ts_id"], "2");
    xdr_ra_msg_t(&__xdr, &msg);

    host.set_answers("sqleatin_api 0\nsqledtin_api 0\nsqlbtcq 0\n"
                     "sqlbtcq.containers 3:2:/db/c1,4:0:/db/p\nsqlefmem_api 0\n");
    msg = ask(console, credentials("db tablespace containers visibility message",
                                   host.install.c_str(), "pw"));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY) << error_text(msg) << host.called();
    auto containers = children_of(gt_objlist_first(msg.u.list)->attrs);
    ASSERT_EQ(containers.size(), 2u);
    // The node's name is put together from the three parts of the scripted entry: 3:2:/db/c1
    // becomes 3,FILE,/db/c1 and 4:0:/db/p becomes 4,PATH,/db/p. Type 2 is thus shown as FILE and
    // type 0 as PATH.
    EXPECT_EQ(strings_of(containers[0])["name"], "3,FILE,/db/c1");
    EXPECT_EQ(strings_of(containers[1])["name"], "4,PATH,/db/p");
    EXPECT_EQ(strings_of(containers[1])["object_type"], "tablespace_container");
    xdr_ra_msg_t(&__xdr, &msg);
    // After the check's attach and detach, the query runs attached again.
    const std::string calls = host.called();
    // The text searched for is the end of the check followed directly by a new attach. If it is
    // absent, find gives npos, the largest value, and the comparison below fails. The last detach
    // must come after the query, so the second attachment is closed too.
    const size_t attached = calls.find("sqledtin_api\nsqleatin_api db2inst1 db2inst1 password\n");
    EXPECT_LT(attached, calls.find("sqlbtcq")) << calls;
    EXPECT_GT(calls.rfind("sqledtin_api"), calls.find("sqlbtcq")) << calls;

    // The snapshot's paths: containers, then the log paths not yet listed.
    host.set_answers("sqlbtcq 0\nsqlbtcq.containers 3:2:/db/c1,4:0:/db/logs\nsqlefmem_api 0\n"
                     "db2CfgGet 0\ndb2CfgGet.105 text:S0000001.LOG\ndb2CfgGet.103 text:/db/logs\n"
                     "db2CfgGet.806 text:/mirror\n");
    msg = ask(console, credentials("get db containers message", host.install.c_str(), "pw"));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY) << error_text(msg) << host.called();
    gt_obj_t *paths = gt_objlist_first(msg.u.list);
    ASSERT_NE(paths, nullptr);
    EXPECT_STREQ(gt_obj_getstring(paths, "object_type"), "ret container paths");
    // The log path /db/logs is also the second container and is listed once. /mirror is new and
    // goes to the end. The file name S0000001.LOG, which the script also supplies, does not appear
    // in the result.
    EXPECT_EQ(values_of(paths, "db path objects"),
              (std::vector<std::string>{"/db/c1", "/db/logs", "/mirror"}));
    xdr_ra_msg_t(&__xdr, &msg);

    // The attach succeeds and the table-space query fails, so the error is 80176 and not the
    // number for refused credentials.
    host.set_answers("sqleatin_api 0\nsqledtin_api 0\nsqlbmtsq -1\n");
    msg = ask(console, credentials("db tablespace visibility message", host.install.c_str(), "pw"));
    EXPECT_EQ(msgnum(msg), 80176) << error_text(msg);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

// The command line is judged before the frame starts: help with 0 wherever
// it follows valid options, a refused option or a missing value with 1.
TEST(Db2Agent, TheCommandLineIsJudgedFirst)
{
    // A refusal names the offending option or the missing value and then repeats this usage text,
    // so both texts are built from shared strings. The rows also use the level as a separate word
    // and joined to its option, "-D 3" and "-D3". No Console is needed, since none of these runs
    // gets as far as serving.
    const std::string usage = "usage: krixdb2agent [-D level] [-i | -u]\n";
    const std::string refused = "krixdb2agent: ";
    testutil::expect_command_lines(KRIXDB2AGENT,
                                   {{"--help", 0, usage, ""},
                                    {"-D 3 -i --help", 0, usage, ""},
                                    {"-x", 1, "", refused + "unknown option -x\n" + usage},
                                    {"-D3 --verbose", 1, "",
                                     refused + "unknown option --verbose\n" + usage},
                                    {"-D", 1, "", refused + "option -D needs a value\n" + usage}});
}

}  // namespace
