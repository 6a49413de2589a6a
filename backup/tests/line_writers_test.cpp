// Every writer of a line-based file that another program reads (the Sybase
// and IQ env files, RMAN's command file and send text, the QXORA resource
// file, the backup-piece file, the MySQL save list) refuses a CR or LF in
// what it is given: the file never gains a line of the input's choosing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "backup/iq/iq_envfile.h"
#include "backup/mysql/mysqlsv_logs.h"
#include "backup/oracle/rmanrun/qxora_rman_script.h"
#include "backup/oracle/rmanrun/qxora_send.h"
#include "backup/sybase/syb_envfile.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "module/parm/tqv_parm_defs.h"
#include "oracle/qxora_auth.h"
#include "oracle/qxora_parms.h"
#include "oracle/qxora_res.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/scoped_sysroot.h"
#include "testutil/testfiles.h"

namespace {

// What one write made: whether the writer took it, and what others read.
struct Written {
    // Most helpers set this from the writer's returned status or error; pieces() has no status to
    // go by and infers it from whether the file got any text.
    bool accepted;
    // Kept for refused writes too, because a writer could report an error after part of the input
    // had already reached the file.
    std::string text;
};

// Each helper runs one writer on a given value and reduces the outcome to a Written, so the table
// in the test can treat stream, script, agent and list writers alike.
class LineWriters : public ::testing::Test {
protected:
    // The program's shared root (KRIX_SYSROOT) is back for the next case.
    testutil::ScopedSysroot sysroot_;
    void SetUp() override
    {
        root_ = testutil::make_temp_dir("linewriters");
        // Has to come before the directory lookups below, so that the temporary and resource
        // directories are found under this test's own root.
        qj_set_sysroot(root_);
        tmp_ = find_qvrapps_tmpdir().shown();
        // The echo runs only if mkdir succeeded, so comparing the output with "ok" also checks the
        // command's success.
        ASSERT_EQ(testutil::run_output("mkdir -p '" + tmp_ + "' '" +
                                       std::string(find_qvrapps_resdir()) + "' && echo ok"),
                  "ok\n");
    }
    void TearDown() override { testutil::remove_tree(root_); }
    std::string file(const std::string &name) const { return root_ + "/" + name; }

    // A FILE writer's result over a fresh file.
    Written through_stream(const std::function<bool(FILE *)> &write)
    {
        // The counter goes up before use, giving stream.1, stream.2 and so on; a fresh name keeps
        // text from an earlier accepted write out of a later result.
        const std::string path = file("stream." + std::to_string(++serial_));
        FILE *f = fopen(path.c_str(), "w");
        const bool ok = write(f);
        // Closing flushes the stdio buffer. Read back before this, the file could look empty and
        // the search for injected text would pass without proving anything.
        fclose(f);
        return {ok, testutil::read_file(path)};
    }
    // An RMAN script with one element added through add; its written file.
    Written rman(const std::function<tqv_error_t(qxora_RMAN_script *)> &add)
    {
        const std::string path = file("rman." + std::to_string(++serial_));
        qxora_RMAN_script *s = qxora_RMAN_script_new(nullptr, path.c_str(), 0, 0);
        tqv_error_t err = add(s);
        // Taken before the error is destroyed, since the pointer must not be used afterwards.
        const bool ok = !err;
        tqv_error_destroy(err);
        // The script is written even when add refused the element, so the file shows whether a
        // refused element still left something behind.
        EXPECT_EQ(qxora_write_RMAN_script(s, nullptr), nullptr);
        Written w{ok, testutil::read_file(path)};
        qxora_RMAN_script_destroy(s);
        free(s);
        return w;
    }
    // The send argument built for a run whose save-set name is value.
    Written send(const std::string &value)
    {
        tqv_parms_list_t *list = tqv_parms_list_create(nullptr, 0);
        EXPECT_EQ(tqv_parms_list_init(list, QXDA_Common_Parms_Defs), nullptr);
        EXPECT_EQ(tqv_parms_list_add(list, QXOra_Common_Parms_Defs), nullptr);
        qxora_agent_t *a = qxora_agent_create(nullptr, nullptr, nullptr);
        a->parms = list;
        a->server = strdup("qx");
        a->saveset_name = strdup(value.c_str());
        char *text = nullptr;
        tqv_error_t err = qxora_agent_build_send(a, &text, 0);
        // A refused build may leave text null, which std::string cannot be constructed from, hence
        // the empty string. The copy is made before text is freed.
        Written w{!err, text ? text : ""};
        tqv_error_destroy(err);
        free(text);
        qxora_agent_destroy(a);
        // The agent holds a pointer to this list, so the list goes after the agent.
        tqv_parms_list_destroy(list);
        return w;
    }
    // The QXORA resource file after a SID update whose home is value.
    Written resources(const std::string &value)
    {
        qxora_res_file_t *h = qxora_create_res_file(nullptr);
        // The validation's own error is dropped; acceptance is judged by the update alone.
        tqv_error_destroy(qxora_validate_res_file(h));
        tqv_error_t err = qxora_update_SID_in_res_file(h, "orcl", value.c_str(), nullptr, nullptr,
                                                       "/conn");
        // This file has one fixed name, so within a test it can still hold the entry of an earlier
        // accepted call. A refusal therefore shows as missing injected text, not as an empty file.
        Written w{!err, testutil::read_file(std::string(find_qvrapps_resdir()) + "/qxora.res")};
        tqv_error_destroy(err);
        qxora_destroy_res_file(h);
        return w;
    }
    // A channel's piece file after it noted the piece value.
    Written pieces(const std::string &value)
    {
        qxora_globals_t ctx;
        // Zeroing makes the piece list start as null, that is empty, before vallist_add is handed
        // its address.
        memset(&ctx, 0, sizeof ctx);
        ctx.parms = qxora_parms_create(nullptr, 0);
        const std::string name = "pieces." + std::to_string(++serial_);
        // The piece file is given by bare name here and read back below from the module's
        // temporary directory.
        EXPECT_EQ(qxora_parms_parse_options_string(ctx.parms, ("QVR_CLIENT=c1,"
                                                               "QVR_BACKUP_PIECE_FILE=" +
                                                               name)
                                                                  .c_str()),
                  nullptr);
        vallist_add(&ctx.backup_piece_names, value.c_str());
        qxora_sbt_write_backup_piece_names(&ctx);
        vallist_free(ctx.backup_piece_names);
        qxora_parms_destroy(ctx.parms);
        const std::string text = testutil::read_file(tmp_ + "/" + name);
        return {!text.empty(), text};
    }
    // The MySQL save list of one binary log named value.
    Written save_list(const std::string &value)
    {
        mysql_options_t o;
        memset(&o, 0, sizeof o);
        o.binlog_dir = strdup("/var/lib/mysql");
        const std::string path = file("binlogs." + std::to_string(++serial_));
        // The string fields are heap copies because mysql_options_free_fields releases them at the
        // end.
        o.binlog_list_file = strdup(path.c_str());
        vallist_add(&o.binlogs, value.c_str());
        errinfo *err = create_save_list(&o);
        Written w{!err, testutil::read_file(path)};
        mysql_options_free_fields(&o);
        return w;
    }

    std::string root_, tmp_;
    // Shared by the helpers that number their files, so no two of them get the same number within
    // a test.
    int serial_ = 0;
};

// Each row first writes a harmless value that must be accepted and found in the output. Without
// that, a helper that wrote nothing would pass the refusal checks.
TEST_F(LineWriters, NoWriterTakesALineBreak)
{
    struct Row {
        const char *writer;
        // Rows with false ignore the name argument, so the broken-name check would hand them a
        // plain "victim" and wrongly expect a refusal.
        bool named;  // the writer takes a name as well as a value
        std::function<Written(const std::string &, const std::string &)> write;
    };
    const Row rows[] = {
        {"Sybase env file", true,
         [&](const std::string &n, const std::string &v) {
             return through_stream(
                 [&](FILE *f) { return write_env_var(f, n.c_str(), v.c_str()) == 0; });
         }},
        {"IQ env file", true,
         [&](const std::string &n, const std::string &v) {
             return through_stream(
                 [&](FILE *f) { return iq_write_env_var(f, n.c_str(), v.c_str()) == 0; });
         }},
        {"RMAN include file", false,
         [&](const std::string &, const std::string &v) {
             return rman([&](qxora_RMAN_script *s) {
                 return qxora_RMAN_script_INCLUDE_FILE(s, v.c_str());
             });
         }},
        {"RMAN change", false,
         [&](const std::string &, const std::string &v) {
             return rman(
                 [&](qxora_RMAN_script *s) { return qxora_RMAN_script_CHANGE(s, v.c_str()); });
         }},
        {"RMAN channel parameters", true,
         [&](const std::string &n, const std::string &v) {
             return rman([&](qxora_RMAN_script *s) {
                 attr *parms = nullptr;
                 attrlist_set(&parms, n.c_str(), v.c_str());
                 // The error is held in a variable so that parms can be freed before returning;
                 // rman() writes the script after that.
                 tqv_error_t err = qxora_RMAN_script_ALLOCATE_CHANNEL(s, parms);
                 attrlist_free(parms);
                 return err;
             });
         }},
        {"RMAN send text", false,
         [&](const std::string &, const std::string &v) { return send(v); }},
        {"QXORA resource file", false,
         [&](const std::string &, const std::string &v) { return resources(v); }},
        {"backup piece file", false,
         [&](const std::string &, const std::string &v) { return pieces(v); }},
        {"MySQL save list", false,
         [&](const std::string &, const std::string &v) { return save_list(v); }},
    };
    for (const Row &row : rows) {
        if (std::string(row.writer) == "QXORA resource file" && geteuid() != 0)
            continue;  // only the super-user writes it
        const Written plain = row.write("QVR_POOL", "mysql-bin.000007");
        EXPECT_TRUE(plain.accepted) << row.writer;
        EXPECT_NE(plain.text.find("mysql-bin.000007"), std::string::npos) << row.writer;
        for (const char *brk : {"\n", "\r", "\r\n"}) {
            // With a line feed this becomes "mysql-bin.000008", then "QVR_CLIENT=victim" on a line
            // of its own, which a reader would take as a separate setting.
            const std::string hostile = std::string("mysql-bin.000008") + brk + "QVR_CLIENT=victim";
            const Written w = row.write("QVR_POOL", hostile);
            EXPECT_FALSE(w.accepted) << row.writer;
            // Checked apart from the refusal, to catch a writer that reports an error but has
            // already written the line.
            EXPECT_EQ(w.text.find("victim"), std::string::npos) << row.writer << ":\n" << w.text;
            if (!row.named)
                continue;
            // The same attack through the name: written as name=value, "QVR_POOL", a break and
            // "QVR_CLIENT" with the value "victim" would again end in a line QVR_CLIENT=victim.
            const Written n = row.write(std::string("QVR_POOL") + brk + "QVR_CLIENT", "victim");
            EXPECT_FALSE(n.accepted) << row.writer;
            EXPECT_EQ(n.text.find("victim"), std::string::npos) << row.writer << ":\n" << n.text;
        }
    }
}

}  // namespace
