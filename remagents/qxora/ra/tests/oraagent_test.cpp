// krixoraagent served as the console serves it: the stand-in OCI library
// answers its statements, the stand-in Clusterware libraries its cluster
// questions, the stand-in rman its restore PREVIEW and the stand-in server
// (qvrsimd) the index look-ups of the pieces.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "cvn/libgtb/gt_error.h"
#include "messages/attrlist.h"
#include "module/app/krix_product.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "qvr/lib/ra_lib/ra_lib.h"
#include "qvr/lib/sessions/index/index_sd.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "remagents/common/ra/ora/oracommon.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/clnt/clnt.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/agent_command_line.h"
#include "testutil/mmd_deadline_env.h"
#include "testutil/ra_console.h"
#include "testutil/resdb_fixture.h"
#include "testutil/secret_scan.h"

namespace {

constexpr char kPassword[] = "Ora-Pw-Never-Shown";

// The login name of the user running the tests, or "root" when the user id has no password entry,
// as can happen in a container. The name is copied at once because getpwuid returns storage that a
// later getpwuid or getpwnam may overwrite.
std::string me()
{
    const struct passwd *pw = getpwuid(getuid());
    return pw ? pw->pw_name : "root";
}

// Runs one shell command and records a fatal failure when its status is not 0. ASSERT_EQ returns
// from this function alone, so the caller goes on after a failed command. Paths are joined into
// the command unquoted and must hold no spaces or shell characters.
void sh(const std::string &command)
{
    ASSERT_EQ(system(command.c_str()), 0) << command;
}

// The texts of a string or list attribute's values, in order.
std::vector<std::string> strings(const gt_obj_t *obj, const char *name)
{
    // A null object, a missing attribute and an attribute without string values give the same
    // empty vector; a test that must tell them apart uses gt_obj_findattr. Values of another type
    // are skipped, while a null string still counts as "", which keeps the number of texts right.
    std::vector<std::string> out;
    gt_attr_t *a = nullptr;
    if (!obj || !gt_obj_findattr(obj, &a, name))
        return out;
    for (gt_valnode *n = a->values; n; n = n->next)
        if (n->val && n->val->type == GT_STRING)
            out.emplace_back(n->val->u.s ? n->val->u.s : "");
    return out;
}

// The attribute lists a list attribute holds.
std::vector<gt_attrlist_t> members(const gt_obj_t *obj, const char *name)
{
    // The vector holds the lists as they hang in `obj`, not copies, so they must not be freed here
    // and are good only while the object, and so the reply it came in, lives. Null or missing
    // gives an empty vector.
    std::vector<gt_attrlist_t> out;
    gt_attr_t *a = nullptr;
    if (!obj || !gt_obj_findattr(obj, &a, name))
        return out;
    for (gt_valnode *n = a->values; n; n = n->next)
        if (n->val && n->val->type == GT_LIST)
            out.push_back(n->val->u.list);
    return out;
}

// Renders an error envelope as "number:text", for example "18904:Required attribute missing", and
// any other envelope as "". Comparing with "" therefore says that the request was not refused. The
// number is -1 when the error holds no message. The colon lets a test match "178172:" at position
// 0 without also matching a longer number.
std::string text_of_error(const ra_msg_t &msg)
{
    if (msg.kind != RA_MSG_ERROR)
        return "";
    gt_attr_t *m = gt_error_findmsg(msg.u.error);
    const char *t = m ? gt_attr_getmemberstring(m, "text") : nullptr;
    return std::to_string(m ? gt_attr_getmemberint(m, "id") : -1) + ":" + (t ? t : "");
}

// One Oracle home of the test's own: the stand-in client library, the
// stand-in rman (with its rules and record beside it) and, when asked, the
// Clusterware libraries.
struct Home {
    // Set by `make`; the other methods build their file names from it, so `make` comes first.
    std::string path;
    // Builds the home below `at`. The client library is a link, but rman is copied, so that the
    // program run is a file of this home, with this home's rules and record, and homes of
    // different tests do not mix.
    void make(const std::string &at, bool clusterware)
    {
        path = at;
        sh("mkdir -p " + path + "/lib64 " + path + "/lib " + path + "/bin");
        sh("ln -s " FAKEOCI_FULL_HOME "/lib64/libclntsh.so " + path + "/lib64/libclntsh.so");
        sh("cp " RMAN_STANDIN_HOME "/bin/rman " + path + "/bin/rman");
        // A home without these two libraries is one the cluster questions pass over, which is how
        // the tests tell a plain home from a Clusterware home.
        if (clusterware)
            sh("ln -s " FAKECRS_HOME19 "/lib/libhasgen19.so " + path +
               "/lib/ && ln -s " FAKECRS_HOME19 "/lib/libocr19.so " + path + "/lib/");
        // The record is created empty and opened to all users, because the agent may run rman as
        // another user, such as nobody, who must still be able to write to it. The chmod is needed
        // since the umask limits the mode of a newly created file.
        std::ofstream(path + "/rman.record");
        chmod((path + "/rman.record").c_str(), 0666);
    }
    // Replaces the earlier rules as a whole, so a test can change what rman does between two
    // requests to the same agent.
    void rules(const std::string &text) const { std::ofstream(path + "/rman.rules") << text; }
    std::string record() const { return testutil::read_file(path + "/rman.record"); }
};

class OraAgent : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::make_temp_dir("oraagent");
        ASSERT_FALSE(dir.empty());
        // The directory must be open to other users, because rman and its files lie below it and
        // one test runs rman as nobody.
        chmod(dir.c_str(), 0755);
        root = dir + "/root";
        // Both oratab directories are made here because the tests write the files with ofstream,
        // which creates a file but not its directory.
        sh("mkdir -p " + root + "/etc " + root + "/var/opt/oracle");
        home.make(dir + "/home", false);
        // The least a login needs. A test that expects answers to statements overwrites this
        // before it starts the agent.
        fixture("password right\n");
    }
    // Truncates and rewrites the file, so the text must be complete, its password line included;
    // nothing of the former fixture stays.
    void fixture(const std::string &text) { std::ofstream(dir + "/fixture") << text; }
    std::string oci_log() const { return testutil::read_file(dir + "/oci.log"); }

    void start(std::vector<std::string> env = {}, const std::string &program = KRIXORAAGENT)
    {
        AgentSetup setup;
        setup.program = program;
        setup.env = {"KRIX_SYSROOT=" + root, "FAKEOCI_FIXTURE=" + dir + "/fixture",
                     "FAKEOCI_LOG=" + dir + "/oci.log", "FAKECRS_RESOURCES=" + dir + "/resources"};
        setup.env.insert(setup.env.end(), env.begin(), env.end());
        console = std::make_unique<Console>(false, setup);
        // The agent's directory is known only once the Console exists, so these are made after the
        // start. `mkdir -p` accepts one that is already there, as with the wrapper that mounts a
        // file system on apps/tmp. The mode lets rman, run as another user, reach its command
        // file.
        const std::string apps = console->agent.dir + "/apps";
        sh("mkdir -p " + apps + "/tmp " + apps + "/logs " + apps + "/res && chmod -R 0755 " +
           console->agent.dir);
    }
    // A fresh agent (the stand-in library reads its fixture once a process).
    void restart(const std::string &text)
    {
        // A test may have disconnected already or not have started an agent yet; the check on the
        // process id keeps this from disconnecting a second time. The exit status is compared with
        // 0, so an agent that dies on its way out fails the test.
        if (console && console->agent.pid > 0) {
            EXPECT_EQ(console->disconnect(), 0);
        }
        fixture(text);
        start();
    }
    // The envelope of one request; freed by the fixture.
    const ra_msg_t &ask(gt_obj_t *req)
    {
        // The leading `::` is needed because this method hides the free function of the same name.
        // The envelope is kept in `msgs`, so objects, lists and strings taken from a reply can be
        // used until the test ends.
        msgs.push_back(::ask(*console, req));
        return msgs.back();
    }
    void TearDown() override
    {
        // Frees what decoding allocated in each envelope. From here on, pointers the test took
        // from its replies are dead.
        for (ra_msg_t &m : msgs)
            xdr_ra_msg_t(&__xdr, &m);
        // Reached with an agent still running in the tests that do not disconnect themselves; its
        // exit status is part of what they check.
        if (console && console->agent.pid > 0) {
            EXPECT_EQ(console->disconnect(), 0);
        }
    }
    // A request with the five attributes a login needs: home, user, password, instance and the
    // type. A test changes one by setting it again on the result, as the catalog test does with
    // "credentials user", or adds more, such as "OS_auth" or "tns_admin".
    gt_obj_t *connection(const char *type, const char *password = kPassword)
    {
        gt_obj_t *req = request(type);
        gt_obj_setstring(req, "oracle_home", home.path.c_str());
        gt_obj_setstring(req, "credentials user", me().c_str());
        gt_obj_setstring(req, "credentials pass", password);
        gt_obj_setstring(req, "instance_name", "ORCL");
        return req;
    }
    // Counts the sessions opened since the log began, not those still open: a log with four
    // openings and two ends gives 4. rfind with position 0 tests the start of the line, so the
    // same words further along a line do not count.
    int sessions() const
    {
        std::istringstream in(oci_log());
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.rfind("session cred=", 0) == 0;
        return n;
    }

    // `dir` holds the files of one test; `root` below it is what the agent takes for the system's
    // root directory.
    std::string dir, root;
    Home home;
    // Empty until `start`, and replaced by each later start.
    std::unique_ptr<Console> console;
    std::deque<ra_msg_t> msgs;  // references stay valid
};

// ---- The program and its table ----

TEST_F(OraAgent, AnswersItsOwnOsTypeAndPassesOtherTypesOn)
{
    start();
    const ra_msg_t &os = ask(request("get OS Type"));
    ASSERT_EQ(os.kind, RA_MSG_REPLY);
    ASSERT_EQ(gt_objlist_count(os.u.list), 1);
    gt_obj_t *obj = gt_objlist_first(os.u.list);
    EXPECT_STREQ(gt_obj_getstring(obj, "name"), "OS Type");
    EXPECT_STREQ(gt_obj_getstring(obj, "OS Type"), "Linux");
    // A type that differs in case is no Oracle message: the common handler
    // refuses it.
    EXPECT_EQ(ask(request("Visibility")).kind, RA_MSG_ERROR);
    // The two types that begin with "ora" are answered with an empty list although nothing is
    // connected, so disconnecting twice is harmless to a caller. "disconnect catalog" without that
    // word is not in the agent's table and gets an error.
    for (const char *type : {"ora disconnect", "disconnect catalog", "ora disconnect catalog"}) {
        const ra_msg_t &m = ask(request(type));
        if (std::string(type) == "disconnect catalog") {
            EXPECT_EQ(m.kind, RA_MSG_ERROR) << type;
        } else {
            EXPECT_TRUE(m.kind == RA_MSG_REPLY && !gt_objlist_first(m.u.list)) << type;
        }
    }
}

// Calls the agent's hook in the test's own process, with no agent started. An attribute with
// several values appears once for each value in the flattened text, which is why "features="
// occurs three times.
TEST(OraAgentHooks, PluginAttributes)
{
    attr *list = ra_plugin_attrs();
    std::string seen;
    for (const attr *a = list; a; a = a->next)
        for (const val *v = a->values; v; v = v->next)
            seen += std::string(a->name) + "=" + v->text + ";";
    // The list keeps its names sorted.
    EXPECT_EQ(seen, std::string("backup type=Oracle;features=Configuration;features=Recover;"
                                "features=Snapshot Management 2;name=Corvane Krix;"
                                "product version=") +
                        product_get_version() + ";");
    // The caller owns the list the hook returns. `seen` holds copies, so the comparison does not
    // depend on it.
    attrlist_free(list);
}

// The command line is judged before anything starts: help with 0 wherever it
// stands, a refused option or argument, a missing value or a missing console
// channel with 1.
TEST(OraAgentHooks, TheCommandLineIsJudgedFirst)
{
    const std::string usage = "usage: krixoraagent [-D level] [-i | -u]\n";
    const std::string refused = "krixoraagent: ";
    // Each row gives the arguments, the exit status, the standard output and the standard error.
    // In "-iz" the known -i is accepted and z is named as the unknown one; in "-x --help" the help
    // wins over the bad option before it. The last row has no arguments to refuse and so gets as
    // far as the missing channel.
    testutil::expect_command_lines(
        KRIXORAAGENT, {{"--help", 0, usage, ""},
                       {"-x --help", 0, usage, ""},
                       {"-iz", 1, "", refused + "unknown option -z\n" + usage},
                       {"--long", 1, "", refused + "unknown option --long\n" + usage},
                       {"-D 3 extra", 1, "", refused + "unexpected argument extra\n" + usage},
                       {"-D", 1, "", refused + "option -D needs a value\n" + usage},
                       {"", 1, "", refused + "no console channel (QVR_STD_MSG_FD)\n" + usage}});
}

TEST_F(OraAgent, PluginJarsAndClassPerFeature)
{
    // The agent is copied into a directory that holds the jars, because it takes them from beside
    // its own program file; run from the build directory it would not find these.
    const std::string bin = dir + "/bin";
    sh("mkdir -p " + bin + " && cp " KRIXORAAGENT " " + bin + "/krixoraagent");
    // Each file is a zip signature followed by the jar's own name, so the bytes in the reply tell
    // which jar was sent and in which order.
    for (const char *jar : {"qxora.jar", "qxora_res.jar", "fdiff.jar"})
        write_bytes(bin + "/" + jar, std::string("PK\3\4") + jar);
    start({}, bin + "/krixoraagent");
    struct Row {
        const char *feature;
        const char *classname;
        std::vector<std::string> jars;
    } rows[] = {
        {"Configuration",
         "COM.zentro.remagents.qxora.backup.OracleConfigWizardPlugin",
         {"PK\3\4qxora.jar", "PK\3\4qxora_res.jar", "PK\3\4fdiff.jar"}},
        {"recover",
         "COM.zentro.remagents.qxora.recovery.OracleRecoveryConfigWizardPlugin",
         {"PK\3\4qxora.jar", "PK\3\4qxora_res.jar"}},
        {"Snapshot Management 2", nullptr, {}},
    };
    // "recover" is written in lower case although the agent announces "Recover", so the row also
    // checks that the feature is matched without regard to case. The fdiff jar goes with the
    // configuration plug-in and not with the recovery one.
    for (const Row &r : rows) {
        gt_obj_t *req = request("get plugin");
        gt_obj_setstring(req, "features", r.feature);
        const ra_msg_t &m = ask(req);
        ASSERT_EQ(m.kind, RA_MSG_REPLY) << r.feature << text_of_error(m);
        gt_obj_t *plugin = gt_objlist_first(m.u.list);
        // A feature without a plug-in is an empty reply, not an error.
        if (!r.classname) {
            EXPECT_EQ(plugin, nullptr) << r.feature;
            continue;
        }
        ASSERT_NE(plugin, nullptr) << r.feature;
        EXPECT_STREQ(gt_obj_getstring(plugin, "main classname"), r.classname);
        std::vector<std::string> jars;
        gt_attr_t *a = nullptr;
        ASSERT_TRUE(gt_obj_findattr(plugin, &a, "plugin jars"));
        // The jars are binary values, so each is copied by its size and not up to a zero byte.
        for (gt_valnode *n = a->values; n; n = n->next)
            jars.emplace_back(n->val->data, gt_val_size(n->val));
        EXPECT_EQ(jars, r.jars) << r.feature;
    }
}

// ---- Connections ----

TEST_F(OraAgent, TargetConnectionIsReusedAndResetCatalogReplacedAlone)
{
    fixture("password right\nstmt select dbid from v$database\nrow 1234567890\n");
    start();
    ASSERT_EQ(ask(connection("ora connect", "right")).kind, RA_MSG_REPLY);
    // The same login again still opens a new session and ends the former one; `visibility`
    // differs, reusing an open connection. Target and catalog are separate slots, so the catalog
    // requests leave the target open. That makes two sessions for each slot, one of which is
    // ended.
    ASSERT_EQ(ask(connection("ora connect", "right")).kind, RA_MSG_REPLY);
    ASSERT_EQ(ask(connection("qxora_conn_catalog", "right")).kind, RA_MSG_REPLY);
    ASSERT_EQ(ask(connection("qxora_conn_catalog", "right")).kind, RA_MSG_REPLY);
    // Four sessions, and the reconnects ended the first target and the first
    // catalog session.
    EXPECT_EQ(sessions(), 4) << oci_log();
    size_t ends = 0;
    // Moving on by one character after each match is enough to find the next one. The log is read
    // again at each step, which does no harm while no request is running.
    for (size_t at = 0; (at = oci_log().find("session_end", at)) != std::string::npos; ++at)
        ++ends;
    EXPECT_EQ(ends, 2u) << oci_log();
    // The target is still open: "query dbid" answers from it.
    const ra_msg_t &dbid = ask(request("query dbid"));
    ASSERT_EQ(dbid.kind, RA_MSG_REPLY) << text_of_error(dbid);
    gt_val_t *v = nullptr;
    ASSERT_TRUE(gt_obj_firstval(gt_objlist_first(dbid.u.list), "DBID", &v));
    EXPECT_EQ(v->u.ul, 1234567890u);
    ASSERT_EQ(ask(request("ora disconnect")).kind, RA_MSG_REPLY);
    // The target slot is empty after the disconnect, and a query on it is the "not connected"
    // error 178172 and not an empty reply.
    EXPECT_EQ(text_of_error(ask(request("query dbid"))).find("178172:"), 0u);
    // The catalog session still open ends with the agent.
    EXPECT_EQ(console->disconnect(), 0);
    // Counted from the start of the log: two ended by the reconnects, the third by "ora
    // disconnect", the fourth by the agent's exit. A total of 3 would mean that the agent left its
    // catalog session open.
    ends = 0;
    for (size_t at = 0; (at = oci_log().find("session_end", at)) != std::string::npos; ++at)
        ++ends;
    EXPECT_EQ(ends, 4u) << oci_log();
}

TEST_F(OraAgent, WrongPasswordIsRefusedWithoutOperatingSystemLogin)
{
    start();
    const ra_msg_t &wrong = ask(connection("ora connect", "wrong"));
    ASSERT_EQ(wrong.kind, RA_MSG_ERROR);
    EXPECT_EQ(text_of_error(wrong).find("113792:Unable to connect to the database 'ORCL': "), 0u)
        << text_of_error(wrong);
    // "cred=2" is how the log marks an operating-system login. Its absence has to be checked
    // before the next request, because the log only grows and that request puts the mark there.
    EXPECT_EQ(oci_log().find("cred=2"), std::string::npos) << oci_log();
    // No password, or OS_auth asked for: the operating-system login follows.
    ASSERT_EQ(ask(connection("ora connect", "")).kind, RA_MSG_REPLY);
    EXPECT_NE(oci_log().find("cred=2"), std::string::npos) << oci_log();
    // With OS_auth set the password is not judged: the same wrong password that was refused above
    // is now accepted.
    gt_obj_t *req = connection("ora connect", "wrong");
    gt_obj_setint(req, "OS_auth", 1);
    EXPECT_EQ(ask(req).kind, RA_MSG_REPLY);
}

// The instance a connection attaches to, and where its names resolve: a
// RAC database's local instance from Clusterware, else the one asked for.
TEST_F(OraAgent, ConnectionAttachesToTheLocalRacInstanceWithTheTnsAdminAsked)
{
    // The buffer starts as zeros and its last byte is not offered to gethostname, so the name is
    // terminated even if it was cut short.
    char host[1024] = "";
    gethostname(host, sizeof host - 1);
    std::string node = host;
    // Clusterware knows a node by its short name in lower case, so "Mars.example" has to become
    // "mars". Without a dot, find gives npos and substr keeps the whole name.
    node = node.substr(0, node.find('.'));
    // tolower is undefined for negative values other than EOF, so a character is made unsigned
    // first.
    for (char &c : node)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    Home crs;
    crs.make(dir + "/crs", true);
    // One database with an instance on each of two nodes. The entry for `othernode` stands first,
    // so an agent that took the first instance instead of the local one would attach to orcl2 and
    // fail the test.
    std::ofstream(dir + "/resources")
        << "res ora.orcl.db 1\nattr TYPE=ora.database.type\nattr DB_UNIQUE_NAME=orcl\n"
        << "attr GEN_USR_ORA_INST_NAME@SERVERNAME(othernode)=orcl2\n"
        << "attr GEN_USR_ORA_INST_NAME@SERVERNAME(" << node << ")=orcl1\n";
    const std::string tns = dir + "/tns";
    start();
    struct Row {
        const char *database;
        const char *attach;
    } rows[] = {{"orcl", "sid=<orcl1>"}, {"sales", "sid=<ORCL>"}, {"", "sid=<ORCL>"}};
    // "orcl" is in the cluster and gets its local instance orcl1. "sales" is unknown there and ""
    // names no database, so both keep the ORCL of the request. The connect name stays ORCL in the
    // three rows; the SID alone changes.
    for (const Row &r : rows) {
        gt_obj_t *req = connection("ora connect", "right");
        gt_obj_setstring(req, "oracle_home", crs.path.c_str());
        gt_obj_setstring(req, "database_name", r.database);
        gt_obj_setstring(req, "tns_admin", tns.c_str());
        ASSERT_EQ(ask(req).kind, RA_MSG_REPLY) << r.database << oci_log();
        // The log holds the attach lines of the earlier rows too, so the last one is this row's.
        std::istringstream in(oci_log());
        std::string last;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("attach ", 0) == 0)
                last = line;
        EXPECT_EQ(last, "attach name=<ORCL> " + std::string(r.attach) + " tns=<" + tns + ">")
            << r.database;
    }
}

TEST_F(OraAgent, MissingHomeAndTnsAdminChecks)
{
    const std::string tns = dir + "/tns";
    sh("mkdir -p " + tns + "/only_sqlnet " + tns + "/none && touch " + tns +
       "/only_sqlnet/sqlnet.ora");
    start();
    // Built with `request` and not `connection`, so that no oracle_home is present. The missing
    // home is reported before a login is tried.
    gt_obj_t *req = request("ora connect");
    gt_obj_setstring(req, "credentials pass", kPassword);
    EXPECT_EQ(text_of_error(ask(req)),
              "162326:Unable to connect to database. ORACLE_HOME is not set.");
    // A directory is accepted when it holds sqlnet.ora alone, and refused when it holds no Oracle
    // network file. An empty value means that none was given and is accepted.
    struct Row {
        const char *value;
        bool ok;
    } rows[] = {{"/only_sqlnet", true}, {"", true}, {"/none", false}};
    for (const Row &r : rows) {
        gt_obj_t *check = request("validate tns_admin");
        gt_obj_setstring(check, "tns_admin", *r.value ? (tns + r.value).c_str() : "");
        const ra_msg_t &m = ask(check);
        EXPECT_EQ(m.kind, r.ok ? RA_MSG_REPLY : RA_MSG_ERROR) << r.value;
        if (!r.ok) {
            EXPECT_EQ(text_of_error(m), "162327:The specified TNS_ADMIN value is invalid.");
        }
    }
}

// ---- Trees ----

TEST_F(OraAgent, VisibilityBuildsTheContainerTree)
{
    fixture("password right\n"
            "stmt select status, version, instance_name from v$instance\n"
            "row OPEN\t19.3.0.0.0\tcdb1\n"
            "stmt select cdb from v$database\nrow YES\n"
            "stmt select con.con_id, con.name, df.name from v$containers con, v$datafile df "
            "where con.con_id = df.con_id order by con.con_id, df.file#\n"
            "row 1\tCDB$ROOT\t/u01/system01.dbf\n"
            "row 1\tCDB$ROOT\t/u01/sysaux01.dbf\n"
            "row 2\tPDB$SEED\t/u01/seed01.dbf\n"
            "row 3\tPDB1\t/u01/pdb1.dbf\n"
            "stmt select group#, member from v$logfile\n"
            "row 1\t/u01/redo01a.log\nrow 2\t/u02/redo02a.log\nrow 1\t/u02/redo01b.log\n"
            "stmt select group#, bytes from v$log\nrow 1\t52428800\nrow 2\t52428800\n"
            "stmt select name from v$tempfile\nrow /u01/temp01.dbf\n");
    start();
    // The same tree is asked for twice from one connection, first for a backup and then for a
    // recovery, because the flag changes which containers are marked.
    for (int recovery : {0, 1}) {
        gt_obj_t *req = connection("visibility", "right");
        if (recovery)
            gt_obj_setint(req, "is_recovery", 1);
        const ra_msg_t &m = ask(req);
        ASSERT_EQ(m.kind, RA_MSG_REPLY) << text_of_error(m) << oci_log();
        gt_obj_t *tree = gt_objlist_first(m.u.list);
        EXPECT_STREQ(gt_obj_getstring(tree, "name"), "ORCL");
        EXPECT_STREQ(gt_obj_getstring(tree, "object_type"), "database");
        EXPECT_STREQ(gt_obj_getstring(tree, "status"), "OPEN");
        EXPECT_STREQ(gt_obj_getstring(tree, "db_instance_name"), "cdb1");
        EXPECT_STREQ(gt_obj_getstring(tree, "version"), "19.3.0.0.0");
        EXPECT_EQ(gt_obj_getbool(tree, "isCDB"), 1);
        EXPECT_EQ(gt_obj_getint(tree, "children_size"), 3);
        std::string seen;
        // Each container is shown as name=necessary/files. The four datafile rows fall into three
        // containers: CDB$ROOT has two files, PDB$SEED and PDB1 one each.
        for (gt_attrlist_t c : members(tree, "children")) {
            seen += std::string(gt_attrlist_getstring(c, "name")) + "=" +
                    std::to_string(gt_attrlist_getbool(c, "isNecessary")) + "/" +
                    std::to_string(gt_attrlist_getint(c, "children_size")) + " ";
        }
        // The seed is necessary in both passes, the root only for a recovery, and PDB1 in neither.
        EXPECT_EQ(seen, recovery ? "CDB$ROOT=1/2 PDB$SEED=1/1 PDB1=0/1 "
                                 : "CDB$ROOT=0/2 PDB$SEED=1/1 PDB1=0/1 ")
            << "is_recovery " << recovery;
    }
    EXPECT_EQ(sessions(), 1);  // the second request reused the connection
    // The redo logs the tree read: a group's members in member order.
    const ra_msg_t &redo = ask(connection("qxora_ra_redo_log_temp_file_info", "right"));
    ASSERT_EQ(redo.kind, RA_MSG_REPLY) << text_of_error(redo);
    ASSERT_EQ(gt_objlist_count(redo.u.list), 2);
    const std::vector<gt_attrlist_t> groups = members(gt_objlist_first(redo.u.list),
                                                      "redo_log_group");
    ASSERT_EQ(groups.size(), 2u);
    // The group is a bare attribute list, and `strings` takes an object, so its attributes are
    // copied into an empty one. gt_obj_free then frees the copy and leaves the reply alone.
    gt_obj_t *first = gt_obj_from_lists(nullptr, nullptr);
    gt_attrlist_copy(&first->attrs, groups[0]);
    EXPECT_EQ(gt_obj_getint(first, "group#"), 1);
    // The fixture gives the members as group 1, group 2, group 1; the two of group 1 have to come
    // together and /u02/redo02a.log must not be among them.
    EXPECT_EQ(strings(first, "redo_log_path_list"),
              (std::vector<std::string>{"/u01/redo01a.log", "/u02/redo01b.log"}));
    gt_obj_free(first);
    // Still one session: the redo log request was answered without a new login.
    EXPECT_EQ(sessions(), 1);
}

// ---- Discovery ----

TEST_F(OraAgent, DiscoveryReadsBothOratabFiles)
{
    const std::string a = dir + "/ora/a", b = dir + "/ora/b";
    sh("mkdir -p " + a + " " + b);
    // Two databases share home `a`, which must give one home with two SIDs and not two homes. The
    // comment line must give none.
    std::ofstream(root + "/etc/oratab") << "# homes\nORCL:" << a << ":N\nTEST:" << a << ":Y\n";
    std::ofstream(root + "/var/opt/oracle/oratab") << "*:" << b << ":N\n";
    start();
    const ra_msg_t &m = ask(request("ora discovery"));
    ASSERT_EQ(m.kind, RA_MSG_REPLY) << text_of_error(m);
    gt_obj_t *obj = gt_objlist_first(m.u.list);
    EXPECT_STREQ(gt_obj_getstring(obj, "object_type"), "ora_results");
    // Two homes from three entries: `a` from /etc/oratab, named twice there, and `b` from the
    // other file. The order of the homes follows the order in which the files are read.
    EXPECT_EQ(gt_obj_getint(obj, "ora_home_counter"), 2);
    const std::vector<gt_attrlist_t> homes = members(obj, "ora_home_list");
    ASSERT_EQ(homes.size(), 2u);
    EXPECT_STREQ(gt_attrlist_getstring(homes[0], "ora_home"), a.c_str());
    gt_obj_t *first = gt_obj_from_lists(nullptr, nullptr);
    gt_attrlist_copy(&first->attrs, homes[0]);
    EXPECT_EQ(strings(first, "ora_sids"), (std::vector<std::string>{"ORCL", "TEST"}));
    gt_obj_free(first);
    EXPECT_STREQ(gt_attrlist_getstring(homes[1], "ora_home"), b.c_str());
    gt_attr_t *sids = nullptr;
    EXPECT_FALSE(gt_attrlist_findattr(homes[1], &sids, "ora_sids"));  // "*" names no SID
}

TEST_F(OraAgent, RacVisibilityAfterTheLibraryPathRestart)
{
    Home crs;
    crs.make(dir + "/crs", true);
    // The plain home comes first, so the agent has to go past a home without Clusterware libraries
    // to find the one that has them.
    std::ofstream(root + "/etc/oratab")
        << "plain:" << home.path << ":N\n+ASM:" << crs.path << ":N\n";
    // Resources are given as a name and a type number: the two databases have type 1 and the three
    // servers type 4. One database is online and one offline, on different versions, so values
    // mixed up between them would show.
    std::ofstream(dir + "/resources")
        << "res ora.orcl.db 1\nattr TYPE=ora.database.type\nattr DB_UNIQUE_NAME=orcl\n"
        << "attr ORACLE_HOME=/u01/orcl\nattr VERSION=19.3.0.0.0\nattr STATE=ONLINE\n"
        << "res ora.sales.db 1\nattr TYPE=ora.database.type\nattr DB_UNIQUE_NAME=sales\n"
        << "attr ORACLE_HOME=/u01/sales\nattr VERSION=21.3.0.0.0\nattr STATE=OFFLINE\n"
        << "res n1 4\nattr NAME=n1\nres n2 4\nattr NAME=n2\nres n3 4\nattr NAME=n3\n";
    start();
    const ra_msg_t &m = ask(request("racvisibility"));
    ASSERT_EQ(m.kind, RA_MSG_REPLY) << text_of_error(m);
    gt_obj_t *obj = gt_objlist_first(m.u.list);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(gt_obj_getbool(obj, "rac_flag"), 1);
    EXPECT_EQ(gt_obj_getint(obj, "racdb_qty"), 2);
    // A database child: its version, its state and its home below it.
    std::vector<std::string> kids;
    // A child is a database or a server, told apart by which of the two name attributes it has; a
    // server adds its bare name to `kids`.
    for (gt_attrlist_t c : members(obj, "children")) {
        const char *db = gt_attrlist_getstring(c, "oracle_rac_info_database");
        if (!db) {
            kids.emplace_back(gt_attrlist_getstring(c, "oracle_rac_info_server"));
            continue;
        }
        gt_attr_t *below = nullptr;
        // True only for exactly one child, and that child a list. A second home or none leaves "-"
        // in the text, so the comparison below fails instead of overlooking it.
        const bool one = gt_attrlist_findattr(c, &below, "children") && below->values &&
                         below->values->val && below->values->val->type == GT_LIST &&
                         !below->values->next;
        const char *at = one ? gt_attrlist_getstring(below->values->val->u.list,
                                                     "oracle_rac_info_ora_home")
                             : nullptr;
        const char *version = gt_attrlist_getstring(c, "oracle_rac_info_database_version");
        const char *state = gt_attrlist_getstring(c, "oracle_rac_info_database_state");
        kids.push_back(std::string(db) + " " + (version ? version : "-") + " " +
                       (state ? state : "-") + " " + (at ? at : "-"));
    }
    ASSERT_EQ(kids.size(), 5u);
    // The first two entries are the databases, the other three the servers in the order of the
    // resource file.
    EXPECT_EQ(std::vector<std::string>(kids.begin() + 2, kids.end()),
              (std::vector<std::string>{"n1", "n2", "n3"}));
    const std::string orcl = "orcl 19.3.0.0.0 ONLINE /u01/orcl";
    const std::string sales = "sales 21.3.0.0.0 OFFLINE /u01/sales";
    // The order of the two databases is not promised, so either is accepted; what belongs to each
    // database must still be together.
    EXPECT_TRUE((kids[0] == orcl && kids[1] == sales) || (kids[0] == sales && kids[1] == orcl))
        << kids[0] << "; " << kids[1];
}
// No home with Clusterware libraries: nothing to tell. Libraries but the
// stack down (no resources answer): the object says rac_flag false alone.
TEST_F(OraAgent, RacVisibilityWithoutClusterwareOrWithItsStackDown)
{
    // The Clusterware home exists on disk in both rows, but only the second oratab names it: the
    // agent looks at the homes in oratab and not at what lies in the directories. No resource file
    // is written, which is what stands for the stopped stack.
    Home crs;
    crs.make(dir + "/crs", true);
    struct Row {
        std::string oratab;
        bool object;
    } const rows[] = {{"plain:" + home.path + ":N\n", false},
                      {"plain:" + home.path + ":N\n+ASM:" + crs.path + ":N\n", true}};
    for (const Row &r : rows) {
        std::ofstream(root + "/etc/oratab") << r.oratab;
        start();
        const ra_msg_t &m = ask(request("racvisibility"));
        ASSERT_EQ(m.kind, RA_MSG_REPLY) << text_of_error(m);
        gt_obj_t *obj = gt_objlist_first(m.u.list);
        // ASSERT and not EXPECT, since the checks below depend on whether there is an object.
        ASSERT_EQ(obj != nullptr, r.object) << r.oratab;
        if (obj) {
            // The names are collected and compared as a whole, so an unexpected database count or
            // child list fails the test as surely as a missing flag.
            std::vector<std::string> names;
            for (gt_attrnode *n = obj->attrs; n; n = n->next)
                if (n->attr)
                    names.emplace_back(n->attr->name);
            EXPECT_EQ(names, (std::vector<std::string>{"name", "object_type", "rac_flag"}));
            EXPECT_EQ(gt_obj_getbool(obj, "rac_flag"), 0);
        }
        EXPECT_EQ(console->disconnect(), 0);
    }
}

// ---- The RMAN preview ----

struct SavedPiece {
    // The handle as RMAN prints it; `store` turns it into the form the index uses.
    const char *handle;
    // The save time, in seconds. It goes into both the index record and the save set and comes
    // back as the piece's "browse time".
    int64_t time;
    uint64_t size;
};

class OraPreview : public OraAgent {
protected:
    void SetUp() override
    {
        OraAgent::SetUp();
        ASSERT_TRUE(server.proc.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server.start()) << server.error();
        // The routes come before the getport calls below, which report the ports these programs
        // can be reached at.
        ASSERT_TRUE(server.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        ASSERT_TRUE(server.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS));
        mmdb_server("localhost");
        mmdb_control(1);
        // The times rise in the order p1, p2, p3 and the sizes differ, so a reply that pairs a
        // handle with another piece's time or size is noticed.
        store({{"p1_db_full", 1000, 4096}, {"p2_db_full", 2000, 8192}, {"/sbt/p3", 3000, 123}});
        mmdb_control(0);
        // Builds one {program,version,6,port} group for each service the agent calls. The ports
        // are known only now that the server runs, so the string cannot be a constant.
        for (auto [prog, vers] :
             {std::pair<uint32_t, uint32_t>{QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS},
              {QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS},
              {390109, 2},
              {390113, 1}})
            pmaps += "{" + std::to_string(prog) + "," + std::to_string(vers) + ",6," +
                     std::to_string(server.proc.getport(prog, vers)) + "}";
        start({"QVRENV_PMAPS=" + pmaps});
        // The preview request names no home and no login, so the agent needs this open target
        // before it can run RMAN. Tests that start another agent have to connect again for the
        // same reason.
        ASSERT_EQ(ask(connection("ora connect", "right")).kind, RA_MSG_REPLY);
    }
    // Kept as a member so that a test can hand the same ports to an agent it starts itself.
    std::string pmaps;
    // Saves each piece as two records: an index entry under the converted handle, which gives the
    // time, and a save set with the same client and time, which gives the size. A preview look-up
    // needs both. The index session is committed once, after the last piece.
    void store(std::initializer_list<SavedPiece> pieces)
    {
        CLIENT *c = nullptr;
        errinfo *e = index_connect_sd("localhost", &c, 0);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
        index_handle_t *h = nullptr;
        ASSERT_EQ(index_start_sd(c, "mars", 25, QVRFX_STYPE_SAVE, 0, &h), nullptr);
        for (const SavedPiece &p : pieces) {
            // The converted name is a new string. The index record only points at it, so it is
            // freed after the record has been stored.
            char *name = qxora_bp_name_to_mbt(p.handle);
            idxrec6 rec{};
            rec.sr_id = 1;
            rec.sr_savetime = p.time;
            rec.sr_appid = 25;
            rec.sr_filename = name;
            ASSERT_EQ(index_store_sd(h, &rec, 1), nullptr);
            free(name);
            ss_t ss{};
            qjui_create(&ss.ss_ssid, 6, static_cast<uint32_t>(p.time));
            ss.ss_ssid.created = ss.ss_ssid.sequence = ss.ss_ssid.host = 0;
            ss.ss_time = ss.ss_basetime = p.time;
            ss.ss_size = p.size;
            ss.ss_host = const_cast<char *>("mars");
            ss.ss_name = const_cast<char *>("RMAN:p");
            // Browse and retention times are stored as offsets from the save time. For the piece
            // saved at 1000 they end at 1001000 and 2001000.
            ss.ss_browse = sstime_absolute_to_offset(p.time + 1000000, p.time);
            ss.ss_retent = sstime_absolute_to_offset(p.time + 2000000, p.time);
            e = update_ss(&ss);
            ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
        }
        // Ends the session with a commit, so the index keeps the entries stored above.
        ASSERT_EQ(index_end_sd(h, QVRFX_COMMIT), nullptr);
        clnt_destroy_with_auth(&c);
    }
    // Asks for the preview of a database restore. `os_user` is the user RMAN is to run as; the
    // default "" leaves it running as the agent's own user.
    gt_obj_t *preview(const char *os_user = "")
    {
        gt_obj_t *req = request("ora backup piece");
        gt_obj_setstring(req, "QVR_SERVER", "localhost");
        gt_obj_setstring(req, "QVR_CLIENT", "mars");
        gt_obj_setstring(req, "OS_USER", os_user);
        gt_obj_setstring(req, "oracle_sid", "ORCL");
        gt_obj_setstring(req, "RMAN_SCRIPT", "run {\nrestore database preview;\n}");
        return req;
    }
    // The names left in the agent's temporary directory. An empty result after a request shows
    // that the command file with the script was removed, on success and on failure alike.
    std::vector<std::string> tmp_files() const
    {
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(console->agent.dir + "/apps/tmp"))
            out.push_back(e.path().filename());
        return out;
    }

    // Lives until the fixture object is destroyed, which is after TearDown, so the agent can still
    // reach its server while it disconnects.
    resdbt::StandIn server;
};

TEST_F(OraPreview, ThreeHandlesGiveThreePiecesWithTheirSaveTimesAndSizes)
{
    home.rules("preview p1_db_full\npreview p2_db_full\npreview /sbt/p3\npreviewtail\n");
    const ra_msg_t &m = ask(preview(me().c_str()));
    ASSERT_EQ(m.kind, RA_MSG_REPLY) << text_of_error(m) << home.record();
    gt_obj_t *obj = gt_objlist_first(m.u.list);
    std::string seen;
    for (gt_attrlist_t p : members(obj, "ora_backup_piece_list")) {
        gt_val_t *t = nullptr, *s = nullptr;
        gt_attrlist_firstval(p, "browse time", &t);
        gt_attrlist_firstval(p, "recover list size", &s);
        // A missing time or size is written as 0, so it fails the comparison below instead of
        // crashing the test.
        seen += std::string(gt_attrlist_getstring(p, "recover list")) + " " +
                std::to_string(t ? t->u.ul : 0) + " " + std::to_string(s ? s->u.ul : 0) + ";";
    }
    // Newest first: the handle at the very end of RMAN's output leads.
    EXPECT_EQ(seen, "/sbt/p3 3000 123;p2_db_full 2000 8192;p1_db_full 1000 4096;");
    // RMAN read a private command file, and ran with only its two variables.
    const std::string rec = home.record();
    // The record is taken now and compared with the later one, to separate the first run from the
    // second.
    EXPECT_NE(rec.find(" mode 600 owner " + std::to_string(getuid())), std::string::npos) << rec;
    EXPECT_NE(rec.find("env ORACLE_SID=ORCL\n"), std::string::npos) << rec;
    EXPECT_EQ(tmp_files(), std::vector<std::string>{});
    // Without a SID RMAN gets no ORACLE_SID at all, not an empty one.
    gt_obj_t *req = preview(me().c_str());
    gt_obj_setstring(req, "oracle_sid", "");
    const ra_msg_t &again = ask(req);
    ASSERT_EQ(again.kind, RA_MSG_REPLY) << text_of_error(again);
    EXPECT_STREQ(gt_obj_getstring(gt_objlist_first(again.u.list), "object_type"),
                 "ora_backup_piece_list");
    // The record grows with each run, so cutting off the length of the first leaves what the
    // second run wrote. Without the cut the first run's ORACLE_SID would be found here.
    const std::string ran = home.record().substr(rec.size());
    EXPECT_NE(ran.find("env ORACLE_HOME="), std::string::npos) << ran;
    EXPECT_EQ(ran.find("env ORACLE_SID"), std::string::npos) << ran;
}

TEST_F(OraPreview, TheCommandFileBelongsToTheOracleUserAlone)
{
    // getpwnam returns storage shared with getpwuid, so `me` must not be called while `pw` is
    // still in use.
    const struct passwd *pw = getpwnam("nobody");
    // Only the super-user can run a program as another user and give a file away, so the test
    // cannot be run by anyone else.
    if (getuid() != 0 || !pw)
        GTEST_SKIP() << "needs the super-user and the user nobody";
    home.rules("preview p1_db_full\n");
    const ra_msg_t &m = ask(preview("nobody"));
    ASSERT_EQ(m.kind, RA_MSG_REPLY) << text_of_error(m) << home.record();
    const std::string rec = home.record();
    // Two things are checked: RMAN ran under nobody's user id, and the command file belonged to
    // nobody's user and group. With mode 600 the second is what lets RMAN read the file at all.
    EXPECT_NE(rec.find("uid " + std::to_string(pw->pw_uid) + "\n"), std::string::npos) << rec;
    EXPECT_NE(rec.find(" mode 600 owner " + std::to_string(pw->pw_uid) + " group " +
                       std::to_string(pw->pw_gid) + "\n"),
              std::string::npos)
        << rec;
    EXPECT_EQ(tmp_files(), std::vector<std::string>{});
}

TEST_F(OraPreview, LookUpAndSetUpFailuresAreErrorsNotAnEmptyList)
{
    // One handle is in the index and one is not. The answer must be an error and not the one piece
    // that was found, as a short list would look like a complete one.
    home.rules("preview p1_db_full\npreview not_in_the_index\n");
    const ra_msg_t &unknown = ask(preview());
    EXPECT_EQ(unknown.kind, RA_MSG_ERROR);
    EXPECT_EQ(tmp_files(), std::vector<std::string>{});

    // The user is checked before anything is left behind: the temporary directory is empty
    // afterwards.
    const ra_msg_t &no_user = ask(preview("no_such_oracle_user"));
    EXPECT_EQ(text_of_error(no_user),
              "66427:The Oracle User 'no_such_oracle_user' does not exist.");
    EXPECT_EQ(tmp_files(), std::vector<std::string>{});

    // RMAN itself fails here, which must not be taken for a preview that named no pieces.
    home.rules("exit 1\n");
    EXPECT_EQ(ask(preview()).kind, RA_MSG_ERROR);

    // An empty server name is treated as a missing attribute.
    gt_obj_t *req = preview();
    gt_obj_setstring(req, "QVR_SERVER", "");
    EXPECT_EQ(text_of_error(ask(req)), "18904:Required attribute missing");

    // A temporary directory where not even root can create the command file.
    home.rules("preview p1_db_full\n");
    const std::string tmp = console->agent.dir + "/apps/tmp";
    // Taken before the request and compared after it: an unchanged record means rman was not run.
    const std::string ran = home.record();
    sh("chattr +i " + tmp);
    // The answer is only stored here, so that the immutable flag is taken off again before the
    // checks. With the flag left on, the directory could not be removed.
    const std::string refused = text_of_error(ask(preview()));
    sh("chattr -i " + tmp);
    // The message names the directory, since no file could be made in it.
    EXPECT_EQ(refused, "65658:The temporary file '" + tmp + "' could not be created (" +
                           std::to_string(EPERM) + ").");
    EXPECT_EQ(home.record(), ran);  // rman not started

    // The server gone: the look-up fails, never "no pieces".
    home.rules("preview p1_db_full\n");
    server.proc.stop();
    const ra_msg_t &gone = ask(preview());
    EXPECT_EQ(gone.kind, RA_MSG_ERROR);
    EXPECT_EQ(tmp_files(), std::vector<std::string>{});
}

// The scan and look-ups in the test's own process: a look-up that fails
// after one that succeeded leaves no piece, nor does a list handed in.
TEST_F(OraPreview, AFailedLookUpLeavesNoPieceFoundBeforeIt)
{
    // The look-ups authenticate the process as the module: as it was after.
    struct Auth {
        int32_t appid = 0;
        unsigned char key[QJMO_KEY_SIZE] = {};
        // Reads the identity the process has now; the destructor puts it back when the test ends,
        // also when an ASSERT returns early.
        Auth() { qjmo_auth_get_service_info(nullptr, nullptr, &appid, key, sizeof key); }
        ~Auth() { qjmo_authinit(nullptr, nullptr, appid, key); }
    } const saved;
    struct Row {
        const char *output;  // the last handle is looked up first
        std::string error;   // what the error says, or "" for none
        std::string pieces;
    } const rows[] = {
        {"Handle: p1_db_full \n", "", "p1_db_full 1000 4096;"},
        {"Handle: not_in_the_index \nHandle: p1_db_full \n",
         "The index look-up of backup piece 'not_in_the_index' at server 'localhost' failed", ""},
    };
    for (const Row &r : rows) {
        // The stream is handed over standing at its end, as it was just written, so the scan has
        // to go back to the start by itself.
        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        fputs(r.output, f);
        // Filled with a piece that must be gone in both rows: a success replaces the list and a
        // failure empties it.
        std::vector<ora_backup_piece> pieces{{"handed_in", 1, 2}};
        gt_obj_t *err = parse_rman_preview_result(f, "localhost", "mars", &pieces);
        fclose(f);
        // The text belongs to the error, so it is copied into `said` before the error is freed. An
        // error without text becomes "(no text)", which keeps it apart from no error.
        const char *text = err ? gt_error_text(err) : nullptr;  // the error's own
        const std::string said = text ? text : err ? "(no text)" : "";
        gt_obj_free(err);
        std::string seen;
        for (const ora_backup_piece &p : pieces)
            seen += p.name + " " + std::to_string(p.browse_time) + " " + std::to_string(p.size) +
                    ";";
        // An empty `error` is found in any text, so this line checks nothing in the first row; the
        // next line is what demands that there was no error there.
        EXPECT_NE(said.find(r.error), std::string::npos) << r.output << said;
        EXPECT_EQ(said.empty(), r.error.empty()) << r.output << said;
        EXPECT_EQ(seen, r.pieces) << r.output;
    }
}

// The command file on a full file system: its text stays in the stream's
// buffer until the close, whose failure is the request's error; RMAN never
// starts. The agent runs in a mount namespace of its own whose temporary
// directory is a tmpfs of a few pages, filled up before the agent starts.
TEST_F(OraPreview, ACommandFileCutShortByAFullFileSystemIsTheError)
{
    if (getuid() != 0 || system("unshare -m --propagation private true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs the super-user and mount namespaces";
    const std::string wrapper = dir + "/full_tmp_agent";
    // The outer shell makes the mount point, then gives way to a shell in a new mount namespace.
    // That one gets the directory as $1, mounts 16 KiB there, writes zeros until no more fit,
    // drops $1 and runs the agent with the arguments that are left. The exec calls keep one
    // process throughout, which is the one the console started. A status of 97 marks a failed
    // set-up. The failure of head is expected and ignored.
    std::ofstream(wrapper)
        << "#!/bin/sh\n"
           "t=\"$QVR_DIR_PATH/apps/tmp\"\n"
           "mkdir -p \"$t\" || exit 97\n"
           "exec unshare -m --propagation private /bin/sh -c '"
           "mount -t tmpfs -o size=16k tmpfs \"$1\" || exit 97; "
           "head -c 1048576 /dev/zero > \"$1/filler\" 2>/dev/null; shift; exec \"$@\"' "
           "sh \"$t\" " KRIXORAAGENT " \"$@\"\n";
    ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
    // The agent from SetUp has an ordinary temporary directory and must go before the wrapped one
    // takes its place.
    EXPECT_EQ(console->disconnect(), 0);
    start({"QVRENV_PMAPS=" + pmaps}, wrapper);
    ASSERT_EQ(ask(connection("ora connect", "right")).kind, RA_MSG_REPLY);
    home.rules("preview p1_db_full\n");
    const std::string ran = home.record();
    const std::string said = text_of_error(ask(preview()));
    // The file's name ends in a part the test cannot know, so the start and the end of the message
    // are compared and the middle is left open.
    const std::string file = "65658:The temporary file '" + console->agent.dir +
                             "/apps/tmp/tmp_rman_script.";
    EXPECT_EQ(said.substr(0, file.size()), file) << said;
    const std::string why = "' could not be created (" + std::to_string(ENOSPC) + ").";
    // The length is compared first because `said.size() - why.size()` would wrap round for a text
    // shorter than `why`. Such a text is then compared whole and fails.
    EXPECT_EQ(said.size() > why.size() ? said.substr(said.size() - why.size()) : said, why) << said;
    EXPECT_EQ(home.record(), ran);  // rman not started
}

// The server frozen while the agent looks the pieces up: the request ends
// within the receive deadline the agent is given (QVR_MMD_RECV_TIMEOUT, as a
// user sets it), failed and naming the server, never as "no pieces".
TEST_F(OraPreview, AFrozenServerIsAnErrorNamingItWithinTheDeadline)
{
    EXPECT_EQ(console->disconnect(), 0);
    start({"QVRENV_PMAPS=" + pmaps, "QVR_MMD_RECV_TIMEOUT=2"});
    ASSERT_EQ(ask(connection("ora connect", "right")).kind, RA_MSG_REPLY);
    // The console waits up to 240 s for an answer, longer than the 120 s allowed below, so an
    // agent that is too slow is reported with the time it took and not as a broken channel.
    timeval limit{240, 0};
    err_free(console->channel->ops->ssncontrol(console->channel, SSN_CTL_SET_TIMEOUT, &limit));
    home.rules("preview p1_db_full\npreview p2_db_full\n");
    const auto start = std::chrono::steady_clock::now();
    std::string said;
    {
        // The server stands still for this block only and goes on at its end, also when the ASSERT
        // returns early. `said` is declared outside, so the text can be checked once the server
        // runs again.
        Frozen frozen(server.proc.pid());
        const ra_msg_t &m = ask(preview());
        ASSERT_EQ(m.kind, RA_MSG_ERROR) << "kind " << m.kind;
        said = text_of_error(m);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    // The text must name the server, so that the user can tell which one did not answer.
    EXPECT_NE(said.find("localhost"), std::string::npos) << said;
    // A bound that tells a wait that ends from one that does not: each wait
    // is 2 s, the agent's retries a few of them.
    EXPECT_LT(took, std::chrono::seconds(120))
        << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s: " << said;
    EXPECT_EQ(tmp_files(), std::vector<std::string>{});
}

TEST(OraPreviewScan, HandlesAsTheScannerCutsThem)
{
    struct Row {
        std::string output;
        std::vector<std::string> names;
    } rows[] = {
        {"x Handle: one more text\nHandle: /end/piece", {"/end/piece", "one"}},
        {"HHandle: x ", {"x"}},
        {"Handle: a\nb c", {"a\nb"}},
        {"Handle:   spaced ", {"spaced"}},
        {"Handle: " + std::string(2100, 'n') + " ", {std::string(2000, 'n')}},
        {"Hand le: no Handl", {}},
    };
    for (const Row &r : rows) {
        FILE *f = tmpfile();
        fputs(r.output.c_str(), f);
        EXPECT_EQ(parse_rman_preview_names(f), r.names) << r.output.substr(0, 40);
        fclose(f);
    }
}

// ---- Checks and files ----

TEST_F(OraAgent, CatalogOwnerChecks)
{
    start();
    // SYS is refused by name, before a connection is made, which the session count of 0 confirms.
    // The correct password shows that the refusal has nothing to do with the login.
    gt_obj_t *sys = connection("qxora_ra_verify_catalog", "right");
    gt_obj_setstring(sys, "credentials user", "SYS");
    EXPECT_EQ(text_of_error(ask(sys)), "40362:SYS cannot be the RMAN catalog owner");
    EXPECT_EQ(sessions(), 0);
    const std::string role = "stmt SELECT GRANTED_ROLE from user_role_privs where "
                             "GRANTED_ROLE='RECOVERY_CATALOG_OWNER'\n";
    const std::string dbs = "stmt SELECT DB_KEY,DBINC_KEY,DBID,NAME FROM RC_DATABASE\n";
    struct Row {
        std::string fixture;
        std::string error;
    } rows[] = {
        {role + dbs, "48598:User rcat must have RECOVERY_CATALOG_OWNER granted role"},
        {role + "row RECOVERY_CATALOG_OWNER\n" + dbs,
         "48599:Recovery catalog for owner rcat was not created yet"},
        {role + "row RECOVERY_CATALOG_OWNER\n" + dbs + "row 1\t2\t3\tORCL\n", ""},
    };
    for (const Row &r : rows) {
        fixture("password right\n" + r.fixture);
        gt_obj_t *req = connection("qxora_ra_verify_catalog", "right");
        gt_obj_setstring(req, "credentials user", "rcat");
        EXPECT_EQ(text_of_error(ask(req)), r.error);
    }
}

TEST_F(OraAgent, RmanFilesTranslateOrFailWithTheParsersMessage)
{
    const std::string good = dir + "/connect.rcv", bad = dir + "/bad.rcv";
    // The login splits at the slash and the at sign: user "dbuser", password "dbpass", instance
    // "orcl".
    std::ofstream(good) << "connect target 'dbuser/dbpass@orcl';\n";
    std::ofstream(bad) << "connect target ((( ;\n";
    start();
    gt_obj_t *req = request("qxora_ra_parse_rman_connect_file");
    gt_obj_setstring(req, "attr_file", good.c_str());
    const ra_msg_t &m = ask(req);
    ASSERT_EQ(m.kind, RA_MSG_REPLY) << text_of_error(m);
    gt_obj_t *out = gt_objlist_first(m.u.list);
    EXPECT_STREQ(gt_obj_getstring(out, "object_type"), "rman_parse_output");
    EXPECT_STREQ(gt_obj_getstring(out, "DB_USER"), "dbuser");
    EXPECT_STREQ(gt_obj_getstring(out, "DB_INSTANCE"), "orcl");

    req = request("qxora_ra_parse_rman_connect_file");
    gt_obj_setstring(req, "attr_file", bad.c_str());
    const ra_msg_t &e = ask(req);
    EXPECT_EQ(e.kind, RA_MSG_ERROR);
    // Only the number is compared here, since the text after it is the parser's own account of the
    // syntax error.
    EXPECT_EQ(text_of_error(e).rfind("34245:", 0), 0u) << text_of_error(e);
    // The parser's or the translator's own text after the form's number.
    const std::string missing = dir + "/no_such.rcv";
    struct Row {
        const char *type;
        std::string file;
        // A connection file has one number for its failures, 34245. A script has two: 66709 when
        // it cannot be read or parsed, and 66604 when it is read but holds nothing to translate.
        // The same bad file thus gives different errors by form.
        std::string said;
    } const rows[] = {
        {"qxora_ra_parse_rman_connect_file", missing,
         "34245:The file " + missing + " could not be opened."},
        {"qxora_ra_parse_rman_script", missing,
         "66709:The RMAN script parsing failed: The file " + missing + " could not be opened."},
        {"qxora_ra_parse_rman_script", bad,
         "66604:The RMAN script consistency check failed: The RMAN script contains no RMAN "
         "data."},
    };
    for (const Row &r : rows) {
        req = request(r.type);
        gt_obj_setstring(req, "attr_file", r.file.c_str());
        EXPECT_EQ(text_of_error(ask(req)), r.said) << r.type;
    }

    EXPECT_EQ(text_of_error(ask(request("qxora_ra_parse_rman_script"))),
              "18904:Required attribute missing");
    // No qxora.res: no NLS_LANG, and no error.
    const ra_msg_t &nls = ask(request("qxora_ra_get_nls_lang"));
    EXPECT_TRUE(nls.kind == RA_MSG_REPLY && !gt_objlist_first(nls.u.list));
}

TEST_F(OraAgent, RmanScriptsDropWhatCannotBeTranslatedOrComeBackAsText)
{
    // The first script mixes lines the translator knows with one it does not. In the second the
    // connect stands inside the run block and not before it.
    const std::string configure = dir + "/configure.rcv", no_connect = dir + "/noconnect.rcv";
    std::ofstream(configure) << "connect target 'sys/secret@db';\nlist backup;\n"
                                "configure controlfile autobackup on;\nbackup database;\n";
    std::ofstream(no_connect) << "run { allocate channel t1 type sbt; connect target 'a/b@c'; }\n";
    start();
    gt_obj_t *req = request("qxora_ra_parse_rman_script");
    gt_obj_setstring(req, "attr_file", configure.c_str());
    const ra_msg_t &m = ask(req);
    ASSERT_EQ(m.kind, RA_MSG_REPLY) << text_of_error(m);
    gt_obj_t *out = gt_objlist_first(m.u.list);
    EXPECT_STREQ(gt_obj_getstring(out, "object_type"), "rman_parse_output");
    // The CONFIGURE line was dropped; the rest was translated.
    EXPECT_STREQ(gt_obj_getstring(out, "DB_USER"), "sys");
    EXPECT_STREQ(gt_obj_getstring(out, "DB_INSTANCE"), "db");
    gt_attr_t *template_flag = nullptr;
    // Only the presence of the attribute is checked, not its value.
    EXPECT_TRUE(gt_obj_findattr(out, &template_flag, "RMAN_SCRIPT_TEMPLATE"));

    req = request("qxora_ra_parse_rman_script");
    gt_obj_setstring(req, "attr_file", no_connect.c_str());
    const ra_msg_t &t = ask(req);
    ASSERT_EQ(t.kind, RA_MSG_REPLY) << text_of_error(t);
    gt_obj_t *file = gt_objlist_first(t.u.list);
    // A script that cannot be translated is no error: its text comes back unchanged, line break
    // included, under another object type, so the console can tell the two answers apart.
    EXPECT_STREQ(gt_obj_getstring(file, "object_type"), "file_content");
    EXPECT_EQ(strings(file, "file_content"),
              std::vector<std::string>{
                  "run { allocate channel t1 type sbt; connect target 'a/b@c'; }\n"});
}

TEST_F(OraAgent, ModuleParametersCommonAndOracleInOneObject)
{
    start();
    const ra_msg_t &m = ask(request("qxora_ra_get_qvr_parms"));
    ASSERT_EQ(m.kind, RA_MSG_REPLY) << text_of_error(m);
    gt_obj_t *obj = gt_objlist_first(m.u.list);
    EXPECT_STREQ(gt_obj_getstring(obj, "object_type"), "ora_qvr_parms");
    // Counts the attributes present. The bound is a loose one, so that a parameter added or
    // removed does not break the test, while an object holding just a few would.
    int count = 0;
    for (gt_attrnode *n = obj->attrs; n; n = n->next)
        count += n->attr != nullptr;
    EXPECT_GT(count, 10);
    // Defaults of both tables, never set by anyone; one without a default is absent.
    EXPECT_STREQ(gt_obj_getstring(obj, "QVR_DEDUP_PROGRESS_MONITORING"), "TRUE");
    EXPECT_STREQ(gt_obj_getstring(obj, "QVR_NO_MULTIPLEX"), "FALSE");
    gt_attr_t *unset = nullptr;
    EXPECT_FALSE(gt_obj_findattr(obj, &unset, "QVR_RMAN_OUTPUT"));
}

TEST_F(OraAgent, NoSecretReachesAFileOthersCanRead)
{
    start();
    // The fixture accepts "right" and not this password, so both logins take the failing path,
    // where messages are written. Their replies do not matter here.
    ask(connection("ora connect", kPassword));
    ask(connection("qxora_conn_catalog", kPassword));
    // The agent has to end before the search, so that whatever it writes on its way out is
    // searched too.
    EXPECT_EQ(console->disconnect(), 0);
    EXPECT_EQ(testutil::files_holding(console->agent.dir, kPassword), std::vector<std::string>{});
}

// ---- The catalog, the database facts and the checks ----

gt_obj_t *keyed(gt_obj_t *req, uint64_t db_key, uint64_t dbinc_key, const char *name)
{
    // Adds the two keys and the name that pick one database of the catalog. It returns the request
    // it was given, so the call can stand inside `ask`.
    gt_obj_setvalue(req, "DB_KEY", GT_ULONG, &db_key, 0);
    gt_obj_setvalue(req, "DBINC_KEY", GT_ULONG, &dbinc_key, 0);
    gt_obj_setstring(req, "NAME", name);
    return req;
}

// One line for a whole tree: name, container flag, number of children, and for each child its
// name, its count and its files, as in "ORCL cdb=0 n=1: SYSTEM/1[/o/system01.dbf;]". The counts
// are taken from the attributes and the names from the lists, so a count that does not fit its
// list is seen.
std::string tree_text(const gt_obj_t *tree)
{
    std::string out = std::string(gt_obj_getstring(tree, "name")) +
                      " cdb=" + std::to_string(gt_obj_getbool(tree, "isCDB")) +
                      " n=" + std::to_string(gt_obj_getint(tree, "children_size")) + ":";
    for (gt_attrlist_t c : members(tree, "children")) {
        out += std::string(" ") + gt_attrlist_getstring(c, "name") + "/" +
               std::to_string(gt_attrlist_getint(c, "children_size")) + "[";
        // `members` wants an object, so the child's list is copied into one for the time of this
        // step.
        gt_obj_t *child = gt_obj_from_lists(nullptr, nullptr);
        gt_attrlist_copy(&child->attrs, c);
        for (gt_attrlist_t f : members(child, "children"))
            out += std::string(gt_attrlist_getstring(f, "name")) + ";";
        gt_obj_free(child);
        out += "]";
    }
    return out;
}

TEST_F(OraAgent, CatalogDatabasesTreesAndTheirRedoLogs)
{
    // The database with key 5 has a row in RC_PDBS and is read as a container database; the one
    // with key 1 has none and is read by table space. The redo logs are 4294967296 bytes, 2 to the
    // power of 32, one more than 32 bits can hold.
    fixture("password right\n"
            "stmt SELECT DB_KEY,DBINC_KEY,DBID,NAME FROM RC_DATABASE\n"
            "row 1\t2\t1234567890\tORCL\nrow 5\t6\t987654321\tCDB1\n"
            "stmt SELECT * FROM RCVER\nrow 19.03.00.00\n"
            "stmt SELECT NAME FROM RC_PDBS WHERE DB_KEY=5\nrow PDB1\n"
            "stmt SELECT NAME FROM RC_PDBS WHERE DB_KEY=1\n"
            "stmt SELECT CON_ID, NAME FROM RC_DATAFILE WHERE DB_KEY=5 and  DBINC_KEY=6 AND "
            "CON_ID = 1\nrow 1\t/u01/system01.dbf\nrow 1\t/u01/sysaux01.dbf\n"
            "stmt SELECT CON_ID, PDB_NAME, NAME FROM RC_DATAFILE WHERE DB_KEY=5 and  DBINC_KEY=6 "
            "AND CON_ID > 1\nrow 3\tPDB1\t/u01/pdb1.dbf\n"
            "stmt select GROUP#, NAME, BYTES FROM RC_REDO_LOG WHERE DB_KEY=5 and  DBINC_KEY=6\n"
            "row 1\t/u01/redo01a.log\t4294967296\nrow 1\t/u01/redo01b.log\t4294967296\n"
            "stmt select NAME FROM RC_TEMPFILE WHERE DB_KEY=5 and  DBINC_KEY=6\n"
            "row /u01/temp01.dbf\n"
            "stmt SELECT TABLESPACE_NAME, NAME FROM RC_DATAFILE WHERE DB_KEY=1 AND  DBINC_KEY=2\n"
            "row SYSTEM\t/o/system01.dbf\n"
            "stmt select GROUP#, NAME, BYTES FROM RC_REDO_LOG WHERE DB_KEY=1 and  DBINC_KEY=2\n"
            "stmt select NAME FROM RC_TEMPFILE WHERE DB_KEY=1 and  DBINC_KEY=2\n");
    start();
    // No catalog connection yet: an error, never an empty list.
    EXPECT_EQ(text_of_error(ask(request("qxora_query_db_info_cata"))).rfind("178172:", 0), 0u);
    EXPECT_EQ(
        text_of_error(ask(request("qxora_ra_redo_log_temp_file_info_cata"))).rfind("178172:", 0),
        0u);
    ASSERT_EQ(ask(connection("qxora_conn_catalog", "right")).kind, RA_MSG_REPLY);
    const ra_msg_t &list = ask(request("qxora_query_db_info_cata"));
    ASSERT_EQ(list.kind, RA_MSG_REPLY) << text_of_error(list);
    std::string dbs;
    for (gt_attrlist_t d : members(gt_objlist_first(list.u.list), "DB_LIST")) {
        gt_val_t *key = nullptr, *id = nullptr;
        gt_attrlist_firstval(d, "DB_KEY", &key);
        gt_attrlist_firstval(d, "DBID", &id);
        // The key and the id are separate numbers: the key belongs to the catalog and selects rows
        // there, the id is the database's own.
        dbs += std::string(gt_attrlist_getstring(d, "NAME")) + "/" + std::to_string(key->u.ul) +
               "/" + std::to_string(id->u.ul) + " ";
    }
    EXPECT_EQ(dbs, "ORCL/1/1234567890 CDB1/5/987654321 ");

    // This request comes before the redo log request because it fills the lists that one answers
    // from. The pluggable database is listed first and the root last, since they come from two
    // statements.
    const ra_msg_t &cdb = ask(keyed(request("qxora_list_db_obj_cata"), 5, 6, "CDB1"));
    ASSERT_EQ(cdb.kind, RA_MSG_REPLY) << text_of_error(cdb);
    EXPECT_EQ(tree_text(gt_objlist_first(cdb.u.list)),
              "CDB1 cdb=1 n=2: PDB1/1[/u01/pdb1.dbf;] "
              "CDB$ROOT/2[/u01/system01.dbf;/u01/sysaux01.dbf;]");
    const ra_msg_t &redo = ask(
        keyed(request("qxora_ra_redo_log_temp_file_info_cata"), 5, 6, "CDB1"));
    ASSERT_EQ(redo.kind, RA_MSG_REPLY) << text_of_error(redo);
    ASSERT_EQ(gt_objlist_count(redo.u.list), 2);
    gt_obj_t *temp = nullptr;
    // The object is looked for by its type, so the test does not depend on which of the two comes
    // first.
    for (gt_objnode *n = redo.u.list; n; n = n->next)
        if (n->obj && std::string(gt_obj_getstring(n->obj, "object_type")) == "temp_file_list")
            temp = n->obj;
    // The size is asserted first, as the next line takes element 0.
    ASSERT_EQ(members(temp, "temp_file_info_list").size(), 1u);
    EXPECT_STREQ(gt_attrlist_getstring(members(temp, "temp_file_info_list")[0], "name"),
                 "/u01/temp01.dbf");
    // The next database's tree holds nothing of the first.
    const ra_msg_t &plain = ask(keyed(request("qxora_list_db_obj_cata"), 1, 2, "ORCL"));
    ASSERT_EQ(plain.kind, RA_MSG_REPLY) << text_of_error(plain);
    EXPECT_EQ(tree_text(gt_objlist_first(plain.u.list)),
              "ORCL cdb=0 n=1: SYSTEM/1[/o/system01.dbf;]");
    EXPECT_EQ(sessions(), 1);
}

TEST_F(OraAgent, FastRecoveryAreaCheckPicksItsLogin)
{
    const std::string fra = "stmt select name from v$recovery_file_dest where name is not null\n";
    struct Row {
        std::string fixture;
        const char *password;
        // Five characters that begin with a digit are taken for an error number; "/fra" and "" are
        // areas. An area of that shape would be misread, so the rows must not use one.
        std::string answer;  // the error's number, or the area
    } rows[] = {
        {"password right\n" + fra + "row /fra\n", "right", "/fra"},
        {"password right\n" + fra, "right", ""},
        {"password right\n", "wrong", "93135"},
        {"password right\next_gid 4242\n", "", "93134"},
        {"password right\n" + fra + "row /fra\n", "", "/fra"},
    };
    for (const Row &r : rows) {
        restart(r.fixture);
        const ra_msg_t &m = ask(connection("ora message check FRA status", r.password));
        if (r.answer.size() == 5 && std::isdigit(static_cast<unsigned char>(r.answer[0]))) {
            // Six characters are the five digits and the colon.
            EXPECT_EQ(text_of_error(m).substr(0, 6), r.answer + ":") << r.password;
            continue;
        }
        ASSERT_EQ(m.kind, RA_MSG_REPLY) << text_of_error(m);
        gt_obj_t *obj = gt_objlist_first(m.u.list);
        EXPECT_STREQ(gt_obj_getstring(obj, "name"), "ORCL");
        const char *area = gt_obj_getstring(obj, "ora FRA status");
        EXPECT_EQ(area ? area : "", r.answer) << r.fixture;
    }
}

// A version or instance name the instance does not tell is left out of the
// reply, the rest kept.
TEST_F(OraAgent, DuplicateInstanceOnlyStartedHasNoDbid)
{
    // "\\N" in the fixture is a column without a value. Each later row leaves out one of the two
    // columns, so the test shows that one missing value does not take the other with it.
    const struct {
        const char *version_column, *version, *instance_column, *instance;
    } rows[] = {{"19.3.0.0.0", "19.3.0.0.0", "aux1", "aux1"},
                {"\\N", nullptr, "aux1", "aux1"},
                {"19.3.0.0.0", "19.3.0.0.0", "\\N", nullptr}};
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.version_column) + " " + r.instance_column);
        restart(std::string("password right\n"
                            "stmt select status, version, instance_name from v$instance\n"
                            "row STARTED\t") +
                r.version_column + "\t" + r.instance_column + "\n");
        gt_obj_t *req = connection("ora verify duplicate database", "right");
        // The reply's "name" repeats this requested name, while "db_instance_name" is what the
        // instance says of itself, so the two differ on purpose.
        gt_obj_setstring(req, "instance_name", "AUX");
        const ra_msg_t &m = ask(req);
        ASSERT_EQ(m.kind, RA_MSG_REPLY) << text_of_error(m);
        gt_obj_t *obj = gt_objlist_first(m.u.list);
        EXPECT_STREQ(gt_obj_getstring(obj, "name"), "AUX");
        EXPECT_STREQ(gt_obj_getstring(obj, "status"), "STARTED");
        gt_attr_t *attr = nullptr;
        EXPECT_EQ(gt_obj_findattr(obj, &attr, "db_instance_name") != 0, r.instance != nullptr);
        if (r.instance) {
            EXPECT_STREQ(gt_obj_getstring(obj, "db_instance_name"), r.instance);
        }
        EXPECT_EQ(gt_obj_findattr(obj, &attr, "version") != 0, r.version != nullptr);
        if (r.version) {
            EXPECT_STREQ(gt_obj_getstring(obj, "version"), r.version);
        }
        // An instance that is only started has no database mounted, so there is no DBID to read
        // yet, and its absence must not make the check fail.
        EXPECT_FALSE(gt_obj_findattr(obj, &attr, "DBID"));
    }
}

// The rollback-segment and undo table spaces are asked of an open database
// only; a mounted one tells its status and current undo table space.
TEST_F(OraAgent, RollbackAndUndoTableSpacesOfAnOpenDatabase)
{
    // The fixture offers the same table-space rows in both passes. The empty lists for MOUNTED
    // therefore show that the agent decides by the status and not by what the statements would
    // return.
    for (const std::string status : {"OPEN", "MOUNTED"}) {
        SCOPED_TRACE(status);
        restart("password right\n"
                "stmt select status from v$instance\nrow " +
                status +
                "\n"
                "stmt select value, name from v$parameter where name='undo_tablespace'\n"
                "row UNDOTBS1\tundo_tablespace\n"
                "stmt select count(distinct tablespace_name) from dba_rollback_segs\nrow 2\n"
                "stmt select distinct(tablespace_name) from dba_rollback_segs\n"
                "row SYSTEM\nrow UNDOTBS1\n"
                "stmt select count(tablespace_name) from dba_tablespaces where contents='UNDO'\n"
                "row 1\n"
                "stmt select tablespace_name from dba_tablespaces where contents='UNDO'\n"
                "row UNDOTBS1\n");
        const ra_msg_t &m = ask(connection("qxora_ra_get_rollback_undo_info", "right"));
        ASSERT_EQ(m.kind, RA_MSG_REPLY) << text_of_error(m);
        gt_obj_t *obj = gt_objlist_first(m.u.list);
        EXPECT_STREQ(gt_obj_getstring(obj, "object_type"), "rollback_undo_info");
        EXPECT_STREQ(gt_obj_getstring(obj, "status"), status.c_str());
        EXPECT_STREQ(gt_obj_getstring(obj, "current_undo_tablespace"), "UNDOTBS1");
        // `strings` gives an empty vector for a missing attribute too, so for a mounted database
        // the lists may be absent or empty.
        const bool open = status == "OPEN";
        EXPECT_EQ(strings(obj, "rollback_seg_tablespaces"),
                  open ? (std::vector<std::string>{"SYSTEM", "UNDOTBS1"})
                       : std::vector<std::string>{});
        EXPECT_EQ(strings(obj, "undo_tablespaces"),
                  open ? std::vector<std::string>{"UNDOTBS1"} : std::vector<std::string>{});
    }
}

// An archiving database tells its fast recovery area when a valid
// destination uses it; one that archives only elsewhere tells nothing.
TEST_F(OraAgent, ArchiveDestinationIsTheRecoveryAreaInUse)
{
    // The text ends in the middle of the destination rows. The first case adds the recovery area
    // as a second valid destination before its next statement, and the other case leaves /arch1
    // alone.
    const std::string archiving = "password right\n"
                                  "stmt SELECT LOG_MODE FROM V$DATABASE\nrow ARCHIVELOG\n"
                                  "stmt SELECT DESTINATION FROM V$ARCHIVE_DEST WHERE "
                                  "STATUS='VALID'\nrow /arch1\n";
    struct Row {
        std::string fixture;
        const char *dest;  // none: an empty reply
    } const rows[] = {
        {archiving + "row USE_DB_RECOVERY_FILE_DEST\n"
                     "stmt SELECT NAME FROM V$RECOVERY_FILE_DEST\nrow /u01/fra\n",
         "/u01/fra"},
        {archiving, nullptr},
    };
    for (const Row &r : rows) {
        fixture(r.fixture);
        // Each case gets an agent of its own, ended at the bottom of the loop, so that the new
        // fixture is read.
        start();
        ASSERT_EQ(ask(connection("ora connect", "right")).kind, RA_MSG_REPLY);
        const ra_msg_t &m = ask(request("get arch_dest"));
        ASSERT_EQ(m.kind, RA_MSG_REPLY) << text_of_error(m);
        gt_obj_t *obj = gt_objlist_first(m.u.list);
        ASSERT_EQ(obj != nullptr, r.dest != nullptr) << r.fixture;
        if (obj) {
            EXPECT_STREQ(gt_obj_getstring(obj, "object_type"), "ARCH_DEST");
            EXPECT_STREQ(gt_obj_getstring(obj, "name"), r.dest);
        }
        EXPECT_EQ(console->disconnect(), 0);
    }
}

TEST_F(OraAgent, ChangeInformationAndTheTargetQueries)
{
    fixture("password right\n"
            "stmt select current_scn from v$database\nrow 1\n"
            "stmt select max(sequence#) from v$log\nrow 42\n"
            "stmt select max(sequence#), max(next_change#) from v$log_history\nrow 77\t1594143\n"
            "stmt select max(next_time) from v$archived_log\nrow 2026-12-30 10:11:12\n"
            "stmt select max(resetlogs_change#) from v$log_history\nrow 1000\n"
            "stmt select max(resetlogs_time) from v$log_history\nrow 2026-01-02 03:04:05\n"
            "stmt SELECT LOG_MODE FROM V$DATABASE\nrow NOARCHIVELOG\n"
            "stmt SELECT RECID FROM V$PROXY_DATAFILE\n"
            "stmt SELECT RECID FROM RC_PROXY_DATAFILE\nrow 17\n"
            "stmt select name from v$controlfile\nrow /u01/control01.ctl\n"
            "row /u02/control02.ctl\n"
            "stmt SELECT MAX_NEXT_CHANGE#, MAX_NEXT_TIME FROM V$BACKUP_ARCHIVELOG_SUMMARY\n"
            "row 2000000\t2026-06-30 23:59:58\n"
            "stmt SELECT MAX(SEQUENCE#) FROM V$BACKUP_ARCHIVELOG_DETAILS\nrow 77\n"
            "stmt SELECT MAX_NEXT_CHANGE#, MAX_NEXT_TIME FROM RC_BACKUP_ARCHIVELOG_SUMMARY "
            "WHERE DB_KEY=5\nrow 3000000\t2026-07-01 01:02:03\n"
            "stmt SELECT MAX(SEQUENCE#) FROM RC_BACKUP_ARCHIVELOG_DETAILS WHERE DB_KEY=5\n"
            "row 88\n");
    start();
    const ra_msg_t &m = ask(connection("qxora_ra_get_database_change_info", "right"));
    ASSERT_EQ(m.kind, RA_MSG_REPLY) << text_of_error(m);
    ASSERT_EQ(gt_objlist_count(m.u.list), 2);
    // Two objects in a fixed order: the current state of the database, then what has been
    // archived.
    gt_obj_t *current = gt_objlist_first(m.u.list), *archived = m.u.list->next->obj;
    EXPECT_STREQ(gt_obj_getstring(current, "current_max_SCN"), "1");
    EXPECT_STREQ(gt_obj_getstring(current, "current_max_LSEQ"), "42");
    EXPECT_STREQ(gt_obj_getstring(current, "current_max_TIMESTAMP"), "");  // SCN 1: no time
    EXPECT_STREQ(gt_obj_getstring(archived, "archived_max_LSEQ"), "77");
    EXPECT_STREQ(gt_obj_getstring(archived, "archived_max_SCN"), "1594143");
    EXPECT_STREQ(gt_obj_getstring(archived, "archived_max_TIMESTAMP"), "2026-12-30 10:11:12");
    EXPECT_STREQ(gt_obj_getstring(archived, "max_resetlogs_change"), "1000");
    // No isTarget: nothing asked, nothing answered.
    const ra_msg_t &pit = ask(request("query max bkp pit"));
    EXPECT_TRUE(pit.kind == RA_MSG_REPLY && !gt_objlist_first(pit.u.list));
    // A database that archives nowhere has no destination to tell.
    const ra_msg_t &dest = ask(request("get arch_dest"));
    EXPECT_TRUE(dest.kind == RA_MSG_REPLY && !gt_objlist_first(dest.u.list)) << text_of_error(dest);
    // Proxy copies: none on the target, some in the catalog.
    ASSERT_EQ(ask(connection("qxora_conn_catalog", "right")).kind, RA_MSG_REPLY);
    // The target's statement has no rows and the catalog's has one. With isTarget 1 the answer is
    // thus 0 and with 0 it is 1, which fails if the agent asks the wrong side.
    for (int target : {1, 0}) {
        gt_obj_t *req = request("ora find proxy");
        gt_obj_setint(req, "isTarget", target);
        const ra_msg_t &p = ask(req);
        ASSERT_EQ(p.kind, RA_MSG_REPLY) << text_of_error(p);
        EXPECT_EQ(gt_obj_getbool(gt_objlist_first(p.u.list), "isProxyFound"), target ? 0 : 1);
    }
    // The latest backed-up point: the target's control file, or the
    // catalog's views for the database the DB_KEY names.
    const uint64_t key = 5;
    // The same key in four bytes, passed as a signed and as an unsigned value; for 5 the bytes are
    // the same in both.
    const int32_t int_key = 5;
    struct PitRow {
        int target;
        int32_t key_type;  // 0: no DB_KEY
        const void *key;
        // For a string the length counts the closing zero byte: 2 for "5" and 1 for "".
        uint32_t len;
        uint64_t scn;  // 0: the missing-attribute error
        uint64_t sequence;
    } pits[] = {{1, 0, nullptr, 0, 2000000, 77},
                {0, GT_ULONG, &key, sizeof key, 3000000, 88},
                {0, GT_STRING, "5", 2, 3000000, 88},
                {0, GT_INT, &int_key, sizeof int_key, 3000000, 88},
                {0, GT_UINT, &int_key, sizeof int_key, 3000000, 88},
                {0, GT_STRING, "", 1, 0, 0},
                {0, GT_STRING, "-5", 3, 0, 0},
                {0, GT_STRING, "5x", 3, 0, 0},
                {0, 0, nullptr, 0, 0, 0}};
    for (const PitRow &r : pits) {
        gt_obj_t *req = request("query max bkp pit");
        gt_obj_setint(req, "isTarget", r.target);
        if (r.key_type)
            gt_obj_setvalue(req, "DB_KEY", r.key_type, r.key, r.len);
        const ra_msg_t &p = ask(req);
        const std::string row = std::to_string(r.target) + "/" + std::to_string(r.key_type);
        if (!r.scn) {
            EXPECT_EQ(text_of_error(p), "18904:Required attribute missing") << row;
            continue;
        }
        ASSERT_EQ(p.kind, RA_MSG_REPLY) << row << " " << text_of_error(p);
        gt_obj_t *obj = gt_objlist_first(p.u.list);
        ASSERT_NE(obj, nullptr) << row;
        EXPECT_STREQ(gt_obj_getstring(obj, "object_type"), "MAX_BKP_PIT");
        gt_val_t *v = nullptr;
        // The value has to be there before its number is read; ASSERT keeps a missing one from
        // being dereferenced.
        ASSERT_TRUE(gt_obj_firstval(obj, "MAX_BKP_SCN", &v) && v) << row;
        EXPECT_EQ(v->u.ul, r.scn) << row;
        ASSERT_TRUE(gt_obj_firstval(obj, "MAX_BKP_SEQUENCE", &v) && v) << row;
        EXPECT_EQ(v->u.ul, r.sequence) << row;
        // The stand-in library renders every date in its one form.
        EXPECT_STREQ(gt_obj_getstring(obj, "MAX_BKP_TIME"),
                     r.target ? "2026-06-30 23:59:58" : "2026-07-01 01:02:03")
            << row;
    }
    // The catalog closed: the target's point is still told, the catalog's is not.
    ASSERT_EQ(ask(request("ora disconnect catalog")).kind, RA_MSG_REPLY);
    // The key is sent in both passes, so the catalog's error 178172 comes from the closed
    // connection and not from a missing attribute.
    for (int target : {1, 0}) {
        gt_obj_t *req = request("query max bkp pit");
        gt_obj_setint(req, "isTarget", target);
        gt_obj_setvalue(req, "DB_KEY", GT_ULONG, &key, sizeof key);
        const ra_msg_t &p = ask(req);
        if (target)
            EXPECT_EQ(p.kind, RA_MSG_REPLY) << text_of_error(p);
        else
            EXPECT_EQ(text_of_error(p).rfind("178172:", 0), 0u) << text_of_error(p);
    }
    // The control files, asked twice: each answer names them once.
    for (int i = 0; i < 2; ++i) {
        const ra_msg_t &c = ask(connection("qxora_ra_get_control_file_info", "right"));
        ASSERT_EQ(c.kind, RA_MSG_REPLY) << text_of_error(c);
        gt_obj_t *files = gt_objlist_first(c.u.list);
        EXPECT_STREQ(gt_obj_getstring(files, "object_type"), "control_file_info");
        std::vector<std::string> names;
        for (gt_attrlist_t f : members(files, "control_file_info_list"))
            names.emplace_back(gt_attrlist_getstring(f, "name"));
        EXPECT_EQ(names, (std::vector<std::string>{"/u01/control01.ctl", "/u02/control02.ctl"}));
    }
}

TEST_F(OraAgent, NlsLangFromTheResourceFile)
{
    start();
    const std::string res = console->agent.dir + "/apps/res/qxora.res";
    std::ofstream(console->agent.dir + "/apps/tmp/qxora.res.lck");
    // A resource file that holds other settings only: no NLS_LANG, no error.
    std::ofstream(res) << "QVR_ORACLE_OTHER=x\n";
    const ra_msg_t &none = ask(request("qxora_ra_get_nls_lang"));
    EXPECT_TRUE(none.kind == RA_MSG_REPLY && !gt_objlist_first(none.u.list)) << text_of_error(none);
    std::ofstream(res) << "# the wizard's\nQVR_ORACLE_NLS_LANG=AMERICAN_AMERICA.AL32UTF8\n";
    const ra_msg_t &m = ask(request("qxora_ra_get_nls_lang"));
    ASSERT_EQ(m.kind, RA_MSG_REPLY) << text_of_error(m);
    gt_obj_t *obj = gt_objlist_first(m.u.list);
    // The agent's standard error is printed with the failure, since an unread resource file gives
    // the same empty reply as a missing setting.
    ASSERT_NE(obj, nullptr) << testutil::read_file(console->agent.dir + "/stderr");
    EXPECT_STREQ(gt_obj_getstring(obj, "ora_nls_lang"), "AMERICAN_AMERICA.AL32UTF8");
}

}  // namespace
