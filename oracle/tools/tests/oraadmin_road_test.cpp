// krixoraadmin as the super-user runs it, in a system root of the test's
// own: listings, adds and updates in both forms, deletes, the refused
// command lines, the audit lines, and the file as the SBT library reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjdirtree.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "oracle/qxora_res.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/testfiles.h"

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

class OraAdmin : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = testutil::make_temp_dir("oraadmin");
        saved = qj_sysroot();
        qj_set_sysroot(root);
        for (const std::string &d :
             {std::string(find_qvrapps_resdir()), std::string(find_qvrapps_logsdir().shown())})
            ASSERT_EQ(qj_mkdirpath(d.c_str(), 0755), 1);
        ASSERT_EQ(qj_mkdirpath(find_qvrapps_tmpdir().shown(), 01777), 1);
        res = std::string(find_qvrapps_resdir()) + "/qxora.res";
    }
    void TearDown() override
    {
        qj_set_sysroot(saved);
        testutil::remove_tree(root);
    }
    Outcome run(const std::string &args)
    {
        Outcome r;
        r.out = testutil::run_output("cd " + root + " && env KRIX_SYSROOT=" + root +
                                         " timeout 60 " KRIXORAADMIN " " + args + " 2>" + root +
                                         "/err",
                                     &r.status);
        r.err = testutil::read_file(root + "/err");
        return r;
    }
    // What the SBT library's reader finds for a SID.
    std::string sid_value(const char *sid, const char *name)
    {
        qxora_res_file_t *h = qxora_create_res_file(nullptr);
        attr *key = nullptr;
        attrlist_add(&key, "QVR_ORACLE_SID", sid);
        qxora_resource_t *r = nullptr;
        tqv_error_t err = qxora_get_resource_from_res_file(h, QXORA_RES_SID, key, &r);
        attrlist_free(key);
        std::string out = err ? "error" : r ? "" : "none";
        const attr *a = r ? attrlist_find(r->entries, name) : nullptr;
        if (a && a->values)
            out = a->values->text;
        tqv_error_destroy(err);
        qxora_destroy_resource(r);
        qxora_destroy_res_file(h);
        return out;
    }
    std::string root, saved, res;
};

TEST_F(OraAdmin, ListsAddsUpdatesAndDeletes)
{
    Outcome r = run("-r list");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("QVR_ORACLECAT_MODE=undetermined\n\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("QVR_ORACLE_NLS_LANG=\n\n"), std::string::npos) << r.out;
    EXPECT_EQ(run("-r add QVR_BUNDLING enabled").status, 0);
    EXPECT_EQ(run("-r list QVR_BUNDLING").out, "\nQVR_BUNDLING=enabled\n\n");
    EXPECT_EQ(run("-r update QVR_BUNDLING=disabled").status, 0);
    EXPECT_EQ(run("-r LIST QVR_BUNDLING").out, "\nQVR_BUNDLING=disabled\n\n");

    r = run("-r add sid=orcl home=/h connect=/c tns=/t lib=/l");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sid_value("orcl", "QVR_ORACLE_HOME"), "/h");
    EXPECT_EQ(sid_value("orcl", "QVR_ORACLE_TNS_ADMIN"), "/t");
    r = run("-r add sid=orcl home=/h connect=/c");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("The QXORA SID resource for 'orcl' already exists."), std::string::npos);
    // An update keeps what it does not name.
    EXPECT_EQ(run("-r update sid=orcl home=/h2").status, 0);
    EXPECT_EQ(sid_value("orcl", "QVR_ORACLE_HOME"), "/h2");
    EXPECT_EQ(sid_value("orcl", "QVR_ORACLE_TNS_ADMIN"), "/t");
    EXPECT_EQ(sid_value("orcl", "QVR_ORACLE_CONNECT_FILE"), "/c");
    r = run("-r list orcl");
    EXPECT_NE(r.out.find("QVR_ORACLE_HOME=/h2\nQVR_ORACLE_LIB_PATH=/l\nQVR_ORACLE_SID=orcl\n"),
              std::string::npos)
        << r.out;

    r = run("-D 3 -r delete orcl");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sid_value("orcl", "QVR_ORACLE_HOME"), "none");
    EXPECT_NE(r.err.find("Sucessfully deleted QXORA Resource"), std::string::npos) << r.err;
    // Every change's audit line is in the raw log, -D or not.
    const std::string raw = testutil::read_file(std::string(find_qvrapps_logsdir().shown()) +
                                                "/krix_oracle.messages.raw");
    EXPECT_NE(raw.find("62165"), std::string::npos) << raw;
    EXPECT_NE(raw.find("62167"), std::string::npos);
    EXPECT_NE(raw.find("62169"), std::string::npos);
    EXPECT_NE(raw.find("62166"), std::string::npos);
}

TEST_F(OraAdmin, RefusedCommandsSayWhyAndChangeNothing)
{
    ASSERT_EQ(run("-r add sid=orcl home=/h connect=/c").status, 0);
    const std::string before = testutil::read_file(res);
    struct Row {
        const char *args;
        const char *says;
        bool usage;
    } const rows[] = {
        {"", "No command line parameters set.", true},
        {"-D 5", "Command line arguments are not understood.", true},
        // One word that is no option is not "no parameters".
        {"frob", "Command line arguments are not understood.", true},
        {"-r", "krixoraadmin: option -r needs a value", true},
        {"-r frob", "The '-r' option requires either", true},
        {"-r list -r list", "The '-r' flag cannot be set multiple times.", true},
        {"-r add QVR_NOSUCH on", "The QXORA resource specified is not supported: QVR_NOSUCH = on",
         false},
        {"-r add sid=orcl homedir=/h", "The SID token 'homedir=/h' is invalid.", true},
        {"-r add sid=test home=/h", "The SID token 'connect' is an empty string.", true},
        {"-r add sid=test connect=/c", "The SID token 'home' is an empty string.", true},
        {"-r add home=/h connect=/c", "The SID token 'sid' is an empty string.", true},
        {"-r update sid= home=/h", "The SID token 'sid' is an empty string.", true},
        {"-r delete QVR_BUNDLING", "The QXORA resource 'QVR_BUNDLING' is not a SID resource.",
         false},
        {"-r list nothere", "The QXORA resource named 'nothere' is not found.", false},
        {"-r add", "QXORA parameter resources must be specified", true},
        {"-r delete", "QXORA SID resource must be specified when doing deletion.", true},
        {"-r list extra words", "Unrecognized argument 'words'.", true},
    };
    for (const Row &row : rows) {
        const Outcome r = run(row.args);
        EXPECT_EQ(r.status, 1) << row.args;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << row.args << "\n" << r.err;
        EXPECT_EQ(r.err.find("usage:") != std::string::npos, row.usage) << row.args << r.err;
    }
    EXPECT_EQ(testutil::read_file(res), before);
}

}  // namespace
