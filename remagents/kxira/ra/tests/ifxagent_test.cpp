// krixifxagent served as the console does: the hooks and the test message,
// installations and servers from the stand-in onstat's "-g dis", dbspaces
// through the stand-in dbaccess, and the wizard's parameter groups.
#include "remagents/kxira/ra/tests/ifxagent_fixture.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>

#include "cvn/libgtb/gt_usage.h"
#include "messages/attrlist.h"
#include "qvr/lib/ra_lib/ra_lib.h"
#include "testutil/agent_command_line.h"

using namespace ifxagent_test;

namespace {

// One server as "onstat -g dis" describes it.
std::string server_text(const std::string &name, int number, const std::string &status,
                        const std::string &dir, const std::string &version = "14.10.FC5")
{
    // The trailing blank line ends one description, so several can be joined into one output.
    // ONCONFIG is derived from the directory and the name: "ol_main" under /opt/ifx gives
    // /opt/ifx/etc/onconfig.ol_main, the form the install test expects back as the object's name.
    return "Server         : " + name + "\nServer Number  : " + std::to_string(number) +
           "\nServer Type    : IDS\nServer Status  : " + status +
           "\nServer Version : Dynamic Server Version " + version +
           "\nShared Memory  : 0x44000000\nINFORMIXDIR    : " + dir + "\nONCONFIG       : " + dir +
           "/etc/onconfig." + name + "\nSQLHOSTS       : " + dir +
           "/etc/sqlhosts\nHost           : ifxhost\n\n";
}

// Files of the agent's temporary tree whose names begin with stem.
std::string leftovers(const Console &c, const std::string &stem)
{
    // The result is find's own output, one path per line, so an empty string means that no such
    // file is left. The quotes keep the shell from expanding the star before find sees it.
    return testutil::run_output("find '" + c.agent.dir + "' -name '" + stem + "*'");
}

// The wizard's request for ol_main, without the attribute named skip.
gt_obj_t *dbspace_request(const Host &h, const char *status = "UP", const std::string &skip = "")
{
    // The default skip is the empty string, which equals none of the five names, so a plain call
    // sets them all.
    gt_obj_t *req = request("infx dbspace visibility message");
    // The values are held as std::string because two of them are joined from the home directory.
    // The array keeps them alive until the loop below has passed their c_str() on.
    const std::pair<const char *, std::string> attrs[] = {{"INFORMIXSERVER", "ol_main"},
                                                          {"INFORMIX_SERVER_STAT", status},
                                                          {"INFORMIXDIR", h.home},
                                                          {"ONCONFIG", "onconfig.ol_main"},
                                                          {"INFORMIXSQLHOSTS",
                                                           h.home + "/etc/sqlhosts"}};
    // skip is a std::string, so this compares the characters and not the pointers.
    for (const auto &[name, value] : attrs)
        if (skip != name)
            gt_obj_setstring(req, name, value.c_str());
    return req;
}

}  // namespace

// Takes one agent through a whole session: a message it answers with two objects, three types it
// refuses, and an orderly end. The refusals must leave the agent running, or the disconnect at the
// end would not return 0.
TEST(IfxAgentHooks, TestMessagePluginUnknownAndDisconnect)
{
    Host host;
    Console console(false, host.setup());
    {
        // The block ends this Answer's life before the next request is sent on the same console.
        Answer a(console, request("test message"));
        ASSERT_TRUE(a.ok()) << a.text();
        auto objs = a.objects();
        // A fatal assertion, because the lines below index objs[0] and objs[1].
        ASSERT_EQ(objs.size(), 2u);
        EXPECT_EQ(string_of(objs[0]->attrs, "object_type"), "send string");
        EXPECT_EQ(string_of(objs[0]->attrs, "send string"),
                  "Krix Informix RA says - This is a test message");
        EXPECT_EQ(string_of(objs[1]->attrs, "object_type"), "send int");
        EXPECT_EQ(gt_attrlist_getint(objs[1]->attrs, "send int"), 2008);
    }
    // "convert path" has no row of its own: answered as any unknown type.
    for (const char *type : {"convert path", "no such message", "TEST MESSAGE"}) {
        // "TEST MESSAGE" differs from the served type in case only, so its refusal shows that
        // message types are matched case-sensitively.
        SCOPED_TRACE(type);
        Answer a(console, request(type));
        ASSERT_TRUE(a.failed());
        EXPECT_EQ(gt_error_severity(a.msg.u.error), 8);
        EXPECT_EQ(gt_error_reason(a.msg.u.error), 23);
    }
    EXPECT_EQ(console.disconnect(), 0);
}

// What -i registers: one feature only.
TEST(IfxAgentHooks, PluginAttributes)
{
    // This calls the hook directly, without a console or a running agent. The nodes and texts read
    // below belong to this list, so it is freed only after the last check.
    attr *list = ra_plugin_attrs();
    const attr *type = attrlist_find(list, "backup type");
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->values->text, "Informix");
    const attr *features = attrlist_find(list, "features");
    ASSERT_NE(features, nullptr);
    ASSERT_NE(features->values, nullptr);
    EXPECT_STREQ(features->values->text, "Configuration");
    // A null next proves that "Configuration" is the only value; a second feature would hang here.
    EXPECT_EQ(features->values->next, nullptr);
    EXPECT_STREQ(attrlist_find(list, "name")->values->text, "Corvane Krix");
    attrlist_free(list);
}

// The agent copied beside its two jars, where "get plugin" reads them.
TEST(IfxAgentHooks, PluginLookup)
{
    Host host;
    // The agent runs from a directory of its own so that the jars beside it are the two small
    // files written here.
    const std::string dir = testutil::make_temp_dir("ifxagent_bin.");
    // KRIXIFXAGENT is a string literal from the build, joined to its neighbours at compile time.
    // The copy must succeed, since setup.program points at it.
    ASSERT_EQ(system(("cp " KRIXIFXAGENT " '" + dir + "/krixifxagent'").c_str()), 0);
    // The lengths matter: "jar one" has 7 bytes and "jar two, longer" has 15. Being different,
    // they let the size check below tell the two jars apart and show their order.
    Host::put(dir + "/ifmxra.jar", "jar one");
    Host::put(dir + "/ifmxra_res.jar", "jar two, longer");
    AgentSetup setup = host.setup();
    setup.program = dir + "/krixifxagent";
    Console console(false, setup);
    // PluginAttributes expects the feature as "Configuration", so the lower-case request shows
    // that its case is ignored. "Recover" is no registered feature.
    for (const char *feature : {"configuration", "Recover"}) {
        SCOPED_TRACE(feature);
        gt_obj_t *req = request("get plugin");
        gt_obj_setstring(req, "features", feature);
        Answer a(console, req);
        ASSERT_TRUE(a.ok()) << a.text();
        if (std::string(feature) == "Recover") {
            // An unregistered feature is no error: the answer is ok and merely holds no object.
            EXPECT_EQ(a.first(), nullptr);
            continue;
        }
        ASSERT_NE(a.first(), nullptr);
        EXPECT_EQ(string_of(a.first()->attrs, "main classname"),
                  "COM.zentro.remagents.kxira.KXIConfigWizardPlugin");
        // Only the sizes are compared, in reply order, which is enough to show that both files
        // were read whole.
        std::vector<uint32_t> sizes;
        gt_attr_t *jars = nullptr;
        ASSERT_TRUE(gt_attrlist_findattr(a.first()->attrs, &jars, "plugin jars"));
        for (gt_valnode *v = jars->values; v; v = v->next)
            sizes.push_back(gt_val_size(v->val));
        EXPECT_EQ(sizes, (std::vector<uint32_t>{7, 15}));
    }
    EXPECT_EQ(console.disconnect(), 0);
    // The running program lies in this directory, so it is removed after the disconnect.
    testutil::remove_tree(dir);
}

// Ten patterns' worth of onstat output: two servers of this installation
// (one up, one "On-Line", which is not "UP"), one of an installation the
// directory list does not name, which forms its own object.
TEST(IfxAgentInstall, ServersFiledUnderTheirInstallations)
{
    Host host;
    const std::string other = host.root + "/opt/ifx2";
    // The same directory in capitals becomes the second line of the installer's list. Only two
    // objects are expected below, home and other, so this line must neither form an object of its
    // own nor be refused as a missing directory.
    std::string upper = host.home;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    host.dirs(host.home + "\n" + upper + "\n");
    // A licence notice and blank lines stand before the count, so the agent has to search for the
    // count line. The count of 3 agrees with the descriptions that follow;
    // CountsAndMissingDescriptions covers one that does not.
    host.onbar("onstat_dis",
               "\nYour evaluation license will expire soon.\n\nThere are 3 servers found\n" +
                   server_text("ol_main", 1, "up", host.home, "14.10.FC5 with blanks") +
                   server_text("ol_test", 2, "On-Line", host.home) +
                   server_text("ol_far", 300, "UP", other));
    Console console(false, host.setup());
    Answer a(console, request("install message"));
    ASSERT_TRUE(a.ok()) << a.text();
    auto objs = a.objects();
    // The listed installation comes first and the one known only from onstat's output after it.
    // The checks below rely on that order.
    ASSERT_EQ(objs.size(), 2u);
    EXPECT_EQ(string_of(objs[0]->attrs, "object_type"), "informix_home");
    EXPECT_EQ(string_of(objs[0]->attrs, "name"), host.home);
    EXPECT_EQ(string_of(objs[1]->attrs, "name"), other);
    auto servers = lists_of(objs[0]->attrs, "children");
    ASSERT_EQ(servers.size(), 2u);
    // The whole map is compared, so an extra entry fails just as a missing one does. The status
    // was written "up" and comes back as "UP", and the version keeps its blanks up to the end of
    // the line.
    EXPECT_EQ(strings_map(servers[0]),
              (std::map<std::string, std::string>{
                  {"name", host.home + "/etc/onconfig.ol_main"},
                  {"object_type", "config_file"},
                  {"INFORMIXSQLHOSTS", host.home + "/etc/sqlhosts"},
                  {"INFORMIXSERVER", "ol_main"},
                  {"INFORMIX_SERVER_TYPE", "IDS"},
                  {"INFORMIX_SERVER_STAT", "UP"},
                  {"INFORMIX_SERVER_VER", "Dynamic Server Version 14.10.FC5 with blanks"}}));
    // Any status other than "UP", compared without regard to case, would be reported this way;
    // here it is "On-Line".
    EXPECT_EQ(string_of(servers[1], "INFORMIX_SERVER_STAT"), "DOWN");
    auto far = lists_of(objs[1]->attrs, "children");
    ASSERT_EQ(far.size(), 1u);
    // The server number is an integer attribute, so it is read through gt_val_get. 300 does not
    // fit in one byte: cut to eight bits it would read as 44.
    gt_attr_t *num = nullptr;
    ASSERT_TRUE(gt_attrlist_findattr(far[0], &num, "INFORMIX_SERVER_NUM"));
    uint64_t number = 0;
    gt_val_get(num->values->val, GT_ULONG, &number);
    EXPECT_EQ(number, 300u);
    // onstat ran once, from the first installation, and its output is gone.
    EXPECT_EQ(testutil::read_file(host.home + "/onbar/onstat.log"), "onstat -g dis\n");
    EXPECT_EQ(leftovers(console, "onstat_output_"), "");
    EXPECT_EQ(console.disconnect(), 0);
}

// Output without a server count, and a count of 300 with no more lines:
// the first gives the installations alone; the second is cut to 255 and the
// missing descriptions are an error, not 255 empty servers.
TEST(IfxAgentInstall, CountsAndMissingDescriptions)
{
    // No list of directories is written here, yet one installation is expected, so Host provides a
    // list naming its home by itself.
    Host host;
    host.onbar("onstat_dis", "Informix is not running here.\n");
    Console console(false, host.setup());
    {
        Answer a(console, request("install message"));
        ASSERT_TRUE(a.ok()) << a.text();
        ASSERT_EQ(a.objects().size(), 1u);
        // The installation is still reported when no server could be counted, with an empty list
        // of children.
        EXPECT_TRUE(lists_of(a.first()->attrs, "children").empty());
    }
    // Only server "a" is described. The next one would have no INFORMIXDIR, and that empty path is
    // what the error below quotes.
    host.onbar("onstat_dis",
               "There are 300 servers found\n" + server_text("a", 0, "UP", host.home));
    {
        Answer a(console, request("install message"));
        ASSERT_TRUE(a.failed());
        EXPECT_EQ(a.number(), 180573);
        EXPECT_NE(a.text().find("Invalid installation path ''"), std::string::npos) << a.text();
    }
    EXPECT_EQ(console.disconnect(), 0);
}

// Bad installer lists and onstat output are message errors naming the cause;
// the agent answers the next message.
TEST(IfxAgentInstall, BadInputIsACleanError)
{
    // One bad input and the text its error must contain. An empty dirs means that no list exists,
    // and an empty exit_code stands for "0".
    struct Row {
        const char *what;
        std::string dirs;  // "" for no file
        std::string onstat;
        std::string exit_code;
        std::string expected;
    };
    Host host;
    // In "empty line" the first entry is good, yet the whole message fails. In "count garbage" the
    // number between the two blanks is absent. The length 13 in "binary junk" is needed because
    // the second byte is NUL: built from the pointer alone, the string would end after one byte.
    // It counts 4 odd bytes, a blank, the 7 letters of "garbage" and the newline.
    const std::vector<Row> rows = {
        {"no list", "", "", "", "Unable to autodetect Informix installation. Cannot access"},
        {"empty line", host.home + "\n\n/opt/x\n", "", "", "Invalid installation path ''"},
        {"relative home", "ifx\n", "", "", "Invalid installation path 'ifx'"},
        {"missing home", "/no/such/ifx\n", "", "", "Invalid installation path '/no/such/ifx'"},
        {"count garbage", host.home + "\n", "There are  servers found\n", "",
         "could not find the number of Informix Servers in line: There are  servers found"},
        {"onstat fails", host.home + "\n", "shared memory not initialized\n", "1",
         "Failed to executed system command '" + host.home + "/bin/onstat -g dis"},
        {"binary junk", host.home + "\n",
         "There are 1 servers found\n" + std::string("\x01\x00\xff\xfe garbage\n", 13) +
             "Server : x\n",
         "", "Invalid installation path ''"},
    };
    // One agent serves all the rows, so a row also shows that the failures before it left nothing
    // behind that changes the answer.
    Console console(false, host.setup());
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Host starts out with a list and each row may write another, so the file is removed
        // first. Otherwise "no list" would find the one Host made.
        unlink((host.root + "/INFORMIXTMP/.infxdirs").c_str());
        if (!r.dirs.empty())
            host.dirs(r.dirs);
        host.onbar("onstat_dis", r.onstat);
        // Written for each row, even when it is "0". The "1" of "onstat fails" would otherwise
        // still hold for "binary junk" and change the cause reported.
        host.onbar("onstat_exit", r.exit_code.empty() ? "0" : r.exit_code);
        Answer a(console, request("install message"));
        ASSERT_TRUE(a.failed());
        EXPECT_EQ(a.number(), 180573);
        // The error has two parts, checked apart: a fixed opening shared by all rows and the cause
        // that belongs to this one.
        EXPECT_NE(a.text().find("Unable to obtain install visibility: "), std::string::npos)
            << a.text();
        EXPECT_NE(a.text().find(r.expected), std::string::npos) << a.text();
        // Sent after each failure, so the row that broke the agent would be the one named in the
        // trace.
        Answer alive(console, request("test message"));
        EXPECT_TRUE(alive.ok());
    }
    // Failed runs of onstat remove their output file too, unlike a failed dbaccess, whose file is
    // kept.
    EXPECT_EQ(leftovers(console, "onstat_output_"), "");
    EXPECT_EQ(console.disconnect(), 0);
}

TEST(IfxAgentDbspace, ListsTheServersDbspaces)
{
    Host host;
    host.onbar("uniqid", "1\n");
    host.onbar("dbspaces", "rootdbs\ndatadbs\n");
    // DBLANG is put into the agent's own environment so that its removal can be seen. Had it never
    // been set, the "(unset)" in the log below would prove nothing.
    Console console(false, host.setup({"DBLANG=en_US.819"}));
    gt_obj_t *req = dbspace_request(host);
    // The three locales have different values, so one passed on under another's name would show up
    // in the log.
    gt_obj_setstring(req, "DB_LOCALE", "en_US.utf8");
    gt_obj_setstring(req, "SERVER_LOCALE", "de_DE.8859-1");
    gt_obj_setstring(req, "CLIENT_LOCALE", "fr_FR.57372");
    Answer a(console, req);
    ASSERT_TRUE(a.ok()) << a.text();
    ASSERT_EQ(a.objects().size(), 1u);
    EXPECT_EQ(string_of(a.first()->attrs, "object_type"), "INFORMIXSERVER");
    EXPECT_EQ(string_of(a.first()->attrs, "name"), "ol_main");
    std::vector<std::string> names;
    // The dbspaces form a list of lists, one for each line dbaccess printed, and collecting the
    // names in order lets the comparison below check the order as well.
    for (gt_attrlist_t e : lists_of(a.first()->attrs, "instance_name")) {
        EXPECT_EQ(string_of(e, "object_type"), "dbspace_name");
        names.push_back(string_of(e, "name"));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"rootdbs", "datadbs"}));
    // dbaccess ran from its argument vector with the statement on its
    // standard input; the request's locales were set and DBLANG, not in
    // it, was removed.
    const std::string calls = testutil::read_file(host.home + "/onbar/dbaccess.log");
    // The parent is the agent itself, so no shell stands between the two.
    EXPECT_NE(calls.find("dbaccess sysmaster -\nparent krixifxagent\n"), std::string::npos)
        << calls;
    EXPECT_NE(calls.find("env INFORMIXSERVER=ol_main INFORMIXSQLHOSTS=" + host.home +
                         "/etc/sqlhosts"),
              std::string::npos)
        << calls;
    // These three log lines are matched as one text, so the settings and the statement must come
    // from the same run of dbaccess.
    EXPECT_NE(calls.find("\nconfig ONCONFIG=onconfig.ol_main\nlocale DB_LOCALE=en_US.utf8 "
                         "DBLANG=(unset) SERVER_LOCALE=de_DE.8859-1 CLIENT_LOCALE=fr_FR.57372\n"
                         "sql select name from sysdbspaces\n"),
              std::string::npos)
        << calls;
    EXPECT_EQ(leftovers(console, "dbaccess_output_"), "");
    // Without debugging the agent traces nothing.
    const std::string said = testutil::read_file(console.agent.dir + "/stderr");
    EXPECT_EQ(said.find("kxira_get_dbspace_visibility"), std::string::npos) << said;
    EXPECT_EQ(console.disconnect(), 0);
}

// Goes from the cheapest refusal to a real failure. The order matters, because the check that
// dbaccess never ran lies between the refused requests and the one that starts it.
TEST(IfxAgentDbspace, RefusalsAndFailures)
{
    Host host;
    Console console(false, host.setup());
    // Each attribute has an error number of its own, 172323 to 172327 in this order. Just one is
    // left out per request, so the number names the one that was missing.
    struct Missing {
        const char *attribute;
        int number;
    } const missing[] = {{"INFORMIXSERVER", 172323},
                         {"INFORMIX_SERVER_STAT", 172324},
                         {"INFORMIXDIR", 172325},
                         {"ONCONFIG", 172326},
                         {"INFORMIXSQLHOSTS", 172327}};
    for (const Missing &m : missing) {
        SCOPED_TRACE(m.attribute);
        Answer a(console, dbspace_request(host, "UP", m.attribute));
        ASSERT_TRUE(a.failed());
        EXPECT_EQ(a.number(), m.number) << a.text();
    }
    {
        // The state is taken from the request: "DOWN" alone is enough for a refusal, though
        // everything else in the request is as in a good one.
        Answer a(console, dbspace_request(host, "DOWN"));
        ASSERT_TRUE(a.failed());
        EXPECT_EQ(a.number(), 172328);
        EXPECT_NE(a.text().find("ol_main is down.  Skipping dpspace visiblity check."),
                  std::string::npos)
            << a.text();
    }
    // A home that is no absolute existing directory runs nothing.
    for (const char *dir : {"relative/ifx", "/no/such/dir"}) {
        gt_obj_t *req = dbspace_request(host);
        // Replaces the directory that dbspace_request has already set; the error below quotes the
        // new one.
        gt_obj_setstring(req, "INFORMIXDIR", dir);
        Answer a(console, req);
        ASSERT_TRUE(a.failed());
        EXPECT_EQ(a.number(), 172328);
        EXPECT_NE(a.text().find(std::string("Invalid installation path '") + dir),
                  std::string::npos)
            << a.text();
    }
    EXPECT_EQ(access((host.home + "/onbar/dbaccess.log").c_str(), F_OK), -1);
    // A failing dbaccess: its last three output lines, and its file kept.
    host.onbar("output", "one\ntwo\nthree\nfour\nfive\n");
    {
        Answer a(console, dbspace_request(host));
        ASSERT_TRUE(a.failed());
        EXPECT_EQ(a.number(), 172328);
        // The command is quoted as a shell pipeline so that a reader can repeat it by hand,
        // although dbaccess is really started without a shell, as ListsTheServersDbspaces checks.
        EXPECT_NE(a.text().find("Unable to run the system command 'echo \"select name from "
                                "sysdbspaces\" | " +
                                host.home + "/bin/dbaccess sysmaster"),
                  std::string::npos)
            << a.text();
        // Of the five lines only "three", "four" and "five" may follow the quoted command. "two"
        // is the nearest line dropped, so the check after this one catches a tail that is one line
        // too long.
        EXPECT_NE(a.text().find("':\nthree\nfour\nfive\n"), std::string::npos) << a.text();
        EXPECT_EQ(a.text().find("two"), std::string::npos) << a.text();
    }
    EXPECT_NE(leftovers(console, "dbaccess_output_"), "");
    EXPECT_EQ(console.disconnect(), 0);
}

namespace {

// The names of one reply object's list attribute named after its type.
std::map<std::string, std::vector<std::string>> groups_of(const Answer &a)
{
    // Names are gathered in reply order, and objects of the same type share one entry. An object
    // with no further attributes still gets an entry, with an empty list. "object_type" is left
    // out because it is the key.
    std::map<std::string, std::vector<std::string>> out;
    for (gt_obj_t *o : a.objects()) {
        const std::string type = string_of(o->attrs, "object_type");
        std::vector<std::string> &names = out[type];
        for (gt_attrnode *n = o->attrs; n; n = n->next)
            if (n->attr && std::string(n->attr->name) != "object_type")
                names.push_back(n->attr->name);
    }
    return out;
}

gt_obj_t *cfg_request(const std::string &path)
{
    gt_obj_t *req = request("infx get cfg file contents message");
    gt_obj_setstring(req, "config_location", path.c_str());
    return req;
}

}  // namespace

// Reads one script that holds a line for each rule of the parser, then four requests that must
// fail, each for a different reason.
TEST(IfxAgentParms, BackupScriptIntoGroups)
{
    Host host;
    const std::string script = host.root + "/qvrkxi.sh";
    // "LONG=" and 12281 times x make 5 + 12281 = 12286 characters, exactly one read. "TAIL=z"
    // therefore begins the next read and is taken for a parameter, although no newline stands
    // before it. Changing either number moves that border.
    Host::put(script, "#!/bin/sh\n"
                      "export INFORMIXSERVER=ol_main\n"
                      "export =x\n"
                      "ONCONFIG=\"onconfig.ol_main\"\n"
                      "INFORMIXDIR=/opt/ifx\n"
                      "INFORMIX=a,b\n"
                      "a line without an equals sign\n"
                      "#QVR_DEBUG_LEVEL=3\n"
                      "QVR_CLIENT=ifxhost\n"
                      "MY_OWN=1\n"
                      // Read 12286 characters at a time: the rest is a line of its own.
                      "LONG=" +
                          std::string(12281, 'x') + "TAIL=z\n");
    Console console(false, host.setup());
    {
        Answer a(console, cfg_request(script));
        ASSERT_TRUE(a.ok()) << a.text();
        auto objs = a.objects();
        // Four objects are expected in a fixed order: known, extended, common and unknown. The
        // checks below address them by index.
        ASSERT_EQ(objs.size(), 4u);
        const char *types[] = {"infx ret known wiz parms", "infx ret extended wiz parms",
                               "infx ret common wiz parms", "infx ret unknown wiz parms"};
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(string_of(objs[i]->attrs, "object_type"), types[i]);
        // The quotes are gone, and the file name has become a path: /opt/ifx, then /etc/, then
        // onconfig.ol_main. ONCONFIG stands above INFORMIXDIR in the script, so the path can only
        // be made once both lines have been read.
        EXPECT_EQ(strings_of(objs[0]->attrs, "ONCONFIG"),
                  (std::vector<std::string>{"/opt/ifx/etc/onconfig.ol_main"}));
        EXPECT_EQ(strings_of(objs[0]->attrs, "INFORMIXSERVER"),
                  (std::vector<std::string>{"ol_main"}));
        // The value in the script is "a,b"; only the part before the comma is kept.
        EXPECT_EQ(strings_of(objs[0]->attrs, "INFORMIX"), (std::vector<std::string>{"a"}));
        EXPECT_EQ(strings_of(objs[1]->attrs, "QVR_CLIENT"), (std::vector<std::string>{"ifxhost"}));
        // The hash sign stays part of the name, so a commented-out parameter is unknown. Without
        // the sign, QVR_DEBUG_LEVEL belongs to the extended group, as GroupNamesAndCheck shows.
        EXPECT_EQ(strings_of(objs[3]->attrs, "#QVR_DEBUG_LEVEL"), (std::vector<std::string>{"3"}));
        EXPECT_EQ(strings_of(objs[3]->attrs, "MY_OWN"), (std::vector<std::string>{"1"}));
        EXPECT_EQ(strings_of(objs[3]->attrs, "LONG"),
                  (std::vector<std::string>{std::string(12281, 'x')}));
        EXPECT_EQ(strings_of(objs[3]->attrs, "TAIL"), (std::vector<std::string>{"z"}));
        // The line "export =x" has an empty name and must leave no attribute behind.
        EXPECT_TRUE(strings_of(objs[3]->attrs, "").empty());
        // What a group took is not unknown as well.
        for (const char *taken : {"INFORMIXSERVER", "ONCONFIG", "QVR_CLIENT"})
            EXPECT_TRUE(strings_of(objs[3]->attrs, taken).empty()) << taken;
    }
    // The same script without ONCONFIG: no path can be made from the directory alone, so the whole
    // message fails instead of answering with partial groups.
    Host::put(script, "INFORMIXDIR=/opt/ifx\n");
    {
        Answer a(console, cfg_request(script));
        ASSERT_TRUE(a.failed());
        EXPECT_NE(a.text().find("Could not find ONCONFIG."), std::string::npos) << a.text();
    }
    // A module configuration file of two instances is refused.
    Host::put(script, "ol_a {\n INFORMIX {\n QVR_CLIENT = x;\n }\n}\nol_b {\n INFORMIX {\n "
                      "QVR_CLIENT = y;\n }\n}\n");
    {
        Answer a(console, cfg_request(script));
        ASSERT_TRUE(a.failed());
        EXPECT_EQ(a.number(), 93228) << a.text();
    }
    {
        // This file was never written, so the request fails on reading it; the one after it fails
        // earlier, having no "config_location" at all. The two numbers keep these cases apart.
        Answer a(console, cfg_request(host.root + "/none.sh"));
        ASSERT_TRUE(a.failed());
        EXPECT_EQ(a.number(), 65094) << a.text();
    }
    {
        Answer a(console, request("infx get cfg file contents message"));
        ASSERT_TRUE(a.failed());
        EXPECT_EQ(a.number(), 71977);
    }
    EXPECT_EQ(console.disconnect(), 0);
}

// Asks first for the names in a group, then has given parameters sorted and their values checked.
// No script is read here, so the result depends on the module's tables and the request alone.
TEST(IfxAgentParms, GroupNamesAndCheck)
{
    Host host;
    Console console(false, host.setup());
    gt_obj_t *req = request("infx get parms message");
    gt_obj_setstring(req, "infx parm type", "infx ret extended wiz parms");
    {
        Answer a(console, req);
        ASSERT_TRUE(a.ok()) << a.text();
        ASSERT_EQ(a.objects().size(), 1u);
        auto names = strings_of(a.first()->attrs, "infx ret extended wiz parms");
        // The module's table holds QVR_NO_BUSY_ERRORS twice: nine names.
        const std::set<std::string> distinct(names.begin(), names.end());
        EXPECT_EQ(distinct.size(), 9u);
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.front(), "QVR_NO_BUSY_ERRORS");
        EXPECT_EQ(names.back(), "QVR_CLIENT");
    }
    req = request("infx get parms message");
    gt_obj_setstring(req, "infx parm type", "infx ret known wiz parms");
    {
        Answer a(console, req);
        ASSERT_TRUE(a.ok()) << a.text();
        EXPECT_EQ(strings_of(a.first()->attrs, "infx ret known wiz parms").size(), 27u);
    }
    // Builds a nested request: the parameters go into a list of their own in the order given, and
    // that list is set as one attribute. The inner list is freed here, once it has been set.
    auto check = [&](const std::vector<std::pair<const char *, const char *>> &parms) {
        gt_obj_t *r = request("infx check parms message");
        gt_attrlist_t inner = nullptr;
        for (const auto &[n, v] : parms)
            gt_attrlist_addstring(&inner, n, v);
        gt_obj_setlist(r, "infx check parms list message", inner);
        gt_attrlist_free(inner);
        return r;
    };
    {
        // INFORMIXSERVER comes back as unknown here, although the script test finds it in the
        // known group. This message sorts against other tables than the script request does.
        Answer a(console, check({{"INFORMIXSERVER", "ol_main"}, {"QVR_DEBUG_LEVEL", "3"}}));
        ASSERT_TRUE(a.ok()) << a.text();
        auto groups = groups_of(a);
        EXPECT_EQ(groups["infx ret extended wiz parms"],
                  (std::vector<std::string>{"QVR_DEBUG_LEVEL"}));
        EXPECT_EQ(groups["infx ret unknown wiz parms"],
                  (std::vector<std::string>{"INFORMIXSERVER"}));
    }
    {
        // The name is accepted and the value is not: it points to a file that does not exist. The
        // next request fails on a value too, 99 where 3 was accepted, and has a number of its own.
        Answer a(console, check({{"QVR_DR_FILE_LIST", "/no/such/list"}}));
        ASSERT_TRUE(a.failed());
        EXPECT_EQ(a.number(), 66621) << a.text();
    }
    {
        Answer a(console, check({{"QVR_DEBUG_LEVEL", "99"}}));
        ASSERT_TRUE(a.failed());
        EXPECT_EQ(a.number(), 66620) << a.text();
    }
    EXPECT_EQ(console.disconnect(), 0);
}

// A dbaccess that never answers is stopped at the command deadline: the
// message fails, and the agent serves the next one.
TEST(IfxAgentDbspace, FrozenDbaccessIsStopped)
{
    Host host;
    host.onbar("uniqid", "1\n");
    host.onbar("dbspaces", "rootdbs\n");
    host.onbar("sleep", "3600\n");
    Console console(false, host.setup({"KRIX_IFXRA_CMD_TIMEOUT=1"}));
    {
        Answer a(console, dbspace_request(host));
        ASSERT_TRUE(a.failed());
        EXPECT_EQ(a.number(), 172328);
        EXPECT_NE(a.text().find("Unable to run the system command"), std::string::npos) << a.text();
    }
    // Stopped and reaped by the answer: no process, not even a zombie.
    std::ifstream pid_file(host.home + "/onbar/dbaccess.pid");
    long pid = 0;
    // Must be fatal: a failed read leaves pid at 0, and kill(0, 0) asks about the test's own
    // process group instead of dbaccess.
    ASSERT_TRUE(pid_file >> pid);
    // Signal 0 sends nothing and only asks whether the process exists. It still succeeds for a
    // zombie, so ESRCH shows that the agent has also waited for its child.
    EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), -1);
    EXPECT_EQ(errno, ESRCH);
    Answer alive(console, request("test message"));
    EXPECT_TRUE(alive.ok());
    EXPECT_EQ(console.disconnect(), 0);
}

// The command line is judged in order before anything starts: help with 0, a
// refused option, a missing value or a missing console channel with 1.
TEST(IfxAgentHooks, TheCommandLineIsJudgedFirst)
{
    // Kept as one text because it is expected in two places: alone after --help, and as the tail
    // of each refusal.
    const std::string usage = "usage: krixifxagent [-D level] [-i | -u]\nStarted by the "
                              "console server: serves the Informix wizard over the channel of "
                              "QVR_STD_MSG_FD.\n";
    const std::string refused = "krixifxagent: ";
    const std::string no_channel = refused +
                                   "QVR_STD_MSG_FD is not set: the console server starts this "
                                   "agent.\n" +
                                   usage;
    // Help ends with 0 and prints to one stream, refusals end with 1 and print to the other. "-D 3
    // plain --help" passes over a plain word to reach the help, while in "-x --help" the bad
    // option comes first and wins. "-D3" is a complete option with its value attached, so that
    // line gets as far as the missing channel.
    testutil::expect_command_lines(KRIXIFXAGENT,
                                   {{"--help", 0, usage, ""},
                                    {"-D 3 plain --help", 0, usage, ""},
                                    {"-x --help", 1, "", refused + "unknown option -x\n" + usage},
                                    {"-D", 1, "", refused + "option -D needs a value\n" + usage},
                                    {"-D3", 1, "", no_channel},
                                    {"", 1, "", no_channel}});
}
