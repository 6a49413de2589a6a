// The framework's generic messages served to the test agent as the console
// sends them: the plug-in's jars (English and localised), locale and debug
// level, the fixed answers, and "switch users" through PAM's matrix module
// (libpam-wrapper) ending with the agent running as that user.
#include <pwd.h>

#include <fstream>

#include "testutil/ra_console.h"

namespace {

// One request, one envelope; the caller frees it with xdr_ra_msg_t.

// The plug-in's jars in reply order.
std::vector<std::string> plugin_jars(const gt_obj_t *plugin)
{
    // A plug-in object without the "plugin jars" attribute gives an empty vector, which a
    // comparison with the expected jars then reports.
    std::vector<std::string> out;
    gt_attr_t *jars = nullptr;
    if (!gt_obj_findattr(plugin, &jars, "plugin jars"))
        return out;
    EXPECT_EQ(jars->type, GT_OPAQUE);
    gt_val_t *v = nullptr;
    gt_cursor_t cursor;
    gt_cursor_init(&cursor);
    // Each jar is copied by its stored length and not up to a terminator, as the main test jar has
    // a zero byte in the middle.
    while (gt_attr_nextval(jars, &v, &cursor) && v)
        out.emplace_back(v->data, gt_val_size(v));
    return out;
}

// An agent copied beside its jars: the program directory is where they are.
struct PluginAgent {
    std::string dir = testutil::make_temp_dir("ragen");
    AgentSetup setup;
    PluginAgent()
    {
        // The agent is run from a private copy because it looks for its jars beside its program;
        // each test can then add and remove jars without touching those of another.
        setup.program = dir + "/ra_test_agent";
        EXPECT_EQ(system(("cp " + std::string(RA_TEST_AGENT) + " " + setup.program).c_str()), 0);
        // The length is given because the text holds a zero byte: "PK", two control bytes, "main",
        // the zero and "jar" are 2 + 2 + 4 + 1 + 3 = 12 bytes. Without it the string would end
        // after 8.
        write_bytes(dir + "/ratest.jar", std::string("PK\3\4main\0jar", 12));
        write_bytes(dir + "/ratest_res.jar", "PK\3\4resources");
        write_bytes(dir + "/ratest_res_fr.jar", "PK\3\4ressources");
        // A French catalogue, so that fr_FR is a language of the agent.
        const std::string fr = dir + "/cat/fr";
        EXPECT_EQ(system(("mkdir -p " + fr).c_str()), 0);
        write_bytes(fr + "/corvne.msg", "$set 1\n15 Fichier %s introuvable\n");
        // gencat takes the catalogue to write first and the message source second, so the source
        // has to be written before this runs.
        EXPECT_EQ(
            system(("LC_ALL=C.UTF-8 gencat " + fr + "/corvne.cat " + fr + "/corvne.msg").c_str()),
            0);
        // Points the agent at the directory above "fr", so that the language is looked up as a
        // subdirectory.
        setup.env = {"QVRCATALOGDIR=" + dir + "/cat"};
    }
};

gt_obj_t *plugin_request(const char *feature)
{
    gt_obj_t *req = request("get plugin");
    // A null feature leaves the attribute out altogether, which is how the tests ask for the
    // missing-attribute error.
    if (feature)
        gt_obj_setstring(req, "features", feature);
    return req;
}

// One agent serves every step, so the steps depend on their order: the locale set in the second
// stays in force for the rest, and the base jar is removed last because no plug-in can be sent
// after that.
TEST(RaGeneric, GetPluginSendsTheJarsInOrderAndTheLocalisedSibling)
{
    PluginAgent files;
    Console console(true, files.setup);
    ra_msg_t msg = ask(console, plugin_request("wizard"));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY) << testutil::read_file(console.agent.dir + "/stderr");
    ASSERT_EQ(gt_objlist_count(msg.u.list), 1);
    gt_obj_t *plugin = gt_objlist_first(msg.u.list);
    EXPECT_STREQ(gt_obj_getstring(plugin, "object_type"), "plugin");
    EXPECT_STREQ(gt_obj_getstring(plugin, "main classname"), "com.example.TestWizard");
    // ratest_res_fr.jar is already on disk here; it must stay out until a locale asks for it.
    EXPECT_EQ(plugin_jars(plugin),
              (std::vector<std::string>{std::string("PK\3\4main\0jar", 12), "PK\3\4resources"}));
    xdr_ra_msg_t(&__xdr, &msg);

    // fr_FR: ratest_res_fr_FR.jar is missing, ratest_res_fr.jar follows its
    // base jar.
    gt_obj_t *req = request("set locale");
    gt_obj_setstring(req, "locale value", "fr_FR");
    msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    // A locale that is accepted is answered with a reply that holds no objects.
    EXPECT_EQ(gt_objlist_first(msg.u.list), nullptr);
    xdr_ra_msg_t(&__xdr, &msg);
    msg = ask(console, plugin_request("wizard"));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    EXPECT_EQ(plugin_jars(gt_objlist_first(msg.u.list)),
              (std::vector<std::string>{std::string("PK\3\4main\0jar", 12), "PK\3\4resources",
                                        "PK\3\4ressources"}))
        << testutil::read_file(console.agent.dir + "/stderr");
    xdr_ra_msg_t(&__xdr, &msg);

    // The locale's own sibling wins when it exists.
    write_bytes(files.dir + "/ratest_res_fr_FR.jar", "PK\3\4fr_FR");
    msg = ask(console, plugin_request("wizard"));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    // The file was written while the agent was running, so jars are looked for at each request.
    // The last jar is now that of fr_FR, where the step before had the one of fr.
    EXPECT_EQ(plugin_jars(gt_objlist_first(msg.u.list)).back(), "PK\3\4fr_FR");
    xdr_ra_msg_t(&__xdr, &msg);

    // Each plug-in sent closes the jars it read.
    const std::string fds = "/proc/" + std::to_string(console.agent.pid) + "/fd";
    // Taken after several plug-ins have been sent, so that what the agent opens once and keeps is
    // already in the list.
    const std::string open_before = testutil::run_output("ls " + fds);
    for (int i = 0; i < 3; ++i) {
        msg = ask(console, plugin_request("wizard"));
        EXPECT_EQ(msg.kind, RA_MSG_REPLY);
        xdr_ra_msg_t(&__xdr, &msg);
    }
    // The listings of descriptor numbers are compared as text; a jar left open by any of the three
    // requests would add a number.
    EXPECT_EQ(testutil::run_output("ls " + fds), open_before);

    // A jar of the agent's own list that is gone fails the whole plug-in.
    unlink((files.dir + "/ratest.jar").c_str());
    // Unlike a missing localised sibling, which is passed over, a missing base jar is an error
    // even though the resource jars are still there.
    msg = ask(console, plugin_request("wizard"));
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    EXPECT_EQ(gt_error_severity(msg.u.error), 16);
    EXPECT_EQ(gt_error_reason(msg.u.error), 24);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

// Each row is one request with the answer it must get, sent in order to a single agent, so a row
// after an error also shows that the agent goes on serving. An unknown feature is not an error but
// an empty reply.
TEST(RaGeneric, PluginFeaturesAndMissingAttributes)
{
    Console console;
    struct Row {
        gt_obj_t *req;
        int kind;
        int severity;
        int reason;
        // Checked only as none or some. It is 0 in all the rows, so each reply here must be empty.
        int objects;
    } rows[] = {
        {plugin_request("no such feature"), RA_MSG_REPLY, 0, 0, 0},
        {plugin_request("unnamed"), RA_MSG_REPLY, 0, 0, 0},
        {plugin_request("broken"), RA_MSG_ERROR, 4, 43, 0},
        {plugin_request(nullptr), RA_MSG_ERROR, 16, 41, 0},
        {request("set locale"), RA_MSG_ERROR, 16, 41, 0},
        {request("switch users"), RA_MSG_ERROR, 2, 41, 0},
        {request("is virtual"), RA_MSG_REPLY, 0, 0, 0},
        {request("set debug"), RA_MSG_REPLY, 0, 0, 0},
    };
    for (const Row &row : rows) {
        // Copied before the request is handed over, so that the failure messages below do not need
        // the request any more.
        const std::string type = gt_obj_getstring(row.req, "message type");
        ra_msg_t msg = ask(console, row.req);
        ASSERT_EQ(msg.kind, row.kind) << type;
        if (row.kind == RA_MSG_ERROR) {
            EXPECT_EQ(gt_error_severity(msg.u.error), row.severity) << type;
            EXPECT_EQ(gt_error_reason(msg.u.error), row.reason) << type;
            // The severity differs, 16 for most of these requests and 2 for "switch users", but
            // the text for a missing attribute is the same.
            if (row.reason == 41) {
                EXPECT_STREQ(gt_error_text(msg.u.error), "Required attribute missing") << type;
            }
        } else {
            EXPECT_EQ(gt_objlist_first(msg.u.list) != nullptr, row.objects > 0) << type;
        }
        xdr_ra_msg_t(&__xdr, &msg);
    }
    EXPECT_EQ(console.disconnect(), 0);
}

TEST(RaGeneric, FixedAnswersAndDebugLevel)
{
    Console console;
    ra_msg_t msg = ask(console, request("encrypt version"));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    gt_obj_t *obj = gt_objlist_first(msg.u.list);
    EXPECT_STREQ(gt_obj_getstring(obj, "object_type"), "encrypt version");
    gt_val_t *v = nullptr;
    ASSERT_TRUE(gt_obj_firstval(obj, "encrypt version", &v));
    // The type is checked apart from the value: gt_val_getint is also used for the boolean below,
    // so the number alone would not tell the two apart.
    EXPECT_EQ(v->type, GT_INT);
    EXPECT_EQ(gt_val_getint(v), 1);
    xdr_ra_msg_t(&__xdr, &msg);

    msg = ask(console, request("is dr supported"));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    obj = gt_objlist_first(msg.u.list);
    EXPECT_STREQ(gt_obj_getstring(obj, "object_type"), "is dr supported");
    ASSERT_TRUE(gt_obj_firstval(obj, "is dr supported", &v));
    EXPECT_EQ(v->type, GT_BOOLEAN);
    EXPECT_EQ(gt_val_getint(v), 0);
    xdr_ra_msg_t(&__xdr, &msg);

    // A host that is no virtual host of this node.
    gt_obj_t *req = request("is virtual");
    gt_obj_setstring(req, "client name", "elsewhere.example");
    msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    obj = gt_objlist_first(msg.u.list);
    EXPECT_STREQ(gt_obj_getstring(obj, "object_type"), "is virtual");
    EXPECT_EQ(gt_obj_getbool(obj, "is virtual"), 0);
    // "physical host" is left out entirely when the host is not virtual.
    EXPECT_EQ(gt_obj_getstring(obj, "physical host"), nullptr);
    xdr_ra_msg_t(&__xdr, &msg);

    // 12 is out of -D's range but taken as it stands.
    req = request("set debug");
    gt_obj_setint(req, "debug value", 12);
    msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    xdr_ra_msg_t(&__xdr, &msg);
    msg = ask(console, request("debug"));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    // "debug" reports the agent's present level, so this shows that the value outlasts the message
    // that set it.
    EXPECT_EQ(gt_obj_getint(gt_objlist_first(msg.u.list), "level"), 12);
    xdr_ra_msg_t(&__xdr, &msg);

    // The instance directory: the product root of QVR_DIR_PATH.
    msg = ask(console, request("get base install dir"));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    // As one side is a std::string, the characters are compared and not the pointers.
    EXPECT_EQ(gt_obj_getstring(gt_objlist_first(msg.u.list), "get base install dir"),
              console.agent.dir);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
    // Read after the disconnect, so that the log covers the whole session.
    const std::string log = testutil::read_file(console.agent.dir + "/stderr");
    EXPECT_NE(log.find("Setting Debug to 12"), std::string::npos) << log;
}

TEST(RaGeneric, SwitchUsersChecksThePasswordThenRunsAsTheUser)
{
    if (access("/usr/lib/x86_64-linux-gnu/libpam_wrapper.so", R_OK) != 0 || geteuid() != 0)
        GTEST_SKIP() << "needs libpam-wrapper and root";
    const passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // getpwnam returns storage that a later lookup may overwrite, so the uid is copied at once.
    const uid_t nobody_uid = nobody->pw_uid;
    Console console(true, pam_setup());
    ra_msg_t msg = ask(console, switch_request("nobody", "wrong"));
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    EXPECT_EQ(gt_error_severity(msg.u.error), 16);
    EXPECT_EQ(gt_error_reason(msg.u.error), 36);
    EXPECT_STREQ(gt_error_text(msg.u.error), "User name or password or both are not correct");
    xdr_ra_msg_t(&__xdr, &msg);
    msg = ask(console, request("debug"));
    // A refused password must leave the agent running as root, the user it started with.
    EXPECT_EQ(gt_obj_getint(gt_objlist_first(msg.u.list), "uid"), 0);
    xdr_ra_msg_t(&__xdr, &msg);

    msg = ask(console, switch_request("nobody", "right"));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    EXPECT_EQ(gt_objlist_first(msg.u.list), nullptr);
    xdr_ra_msg_t(&__xdr, &msg);
    msg = ask(console, request("debug"));
    // The uid is asked for in a separate message, which shows that the change lasts beyond the
    // request that made it.
    EXPECT_EQ(gt_obj_getint(gt_objlist_first(msg.u.list), "uid"), static_cast<int>(nobody_uid));
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);

    // Three refusals for the wrong password, two before the right one; the
    // password itself is never written.
    const std::string log = testutil::read_file(console.agent.dir + "/stderr");
    size_t refusals = 0;
    // Each search starts one character after the last hit, so every occurrence is counted once and
    // the loop moves on.
    for (size_t at = log.find("Passwords do not match"); at != std::string::npos;
         at = log.find("Passwords do not match", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 5u) << log;
    EXPECT_NE(log.find("Passwords match"), std::string::npos) << log;
    // This looks for the password as a plain substring, so the word "right" in any message the
    // agent logs during this test would fail it as well.
    EXPECT_EQ(log.find("right"), std::string::npos) << log;
}

}  // namespace
