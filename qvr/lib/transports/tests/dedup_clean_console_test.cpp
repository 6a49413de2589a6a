// The dedup node's console operations against the stand-in console tools:
// the vectors each form hands the tools, the argument checks, the batch
// deletion's runs and result record, and the destination reader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "messages/vallist.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/transports/dedup_console.h"
#include "qvr/lib/transports/dedup_proc.h"
#include "qvr/lib/transports/tests/dedup_clean_standin.h"
#include "testutil/testfiles.h"

namespace {

using dedupclean::msgnum;
using dedupclean::put;
using dedupclean::text;
using DedupConsole = dedupclean::StandIn;

const char *const NODE = "dedupnode.invalid";
const char *const DOM = "/dedupdomain";

std::string host()
{
    char h[257] = "";
    gethostname(h, 256);
    return h;
}

std::string ciphered(const char *pw)
{
    setrapcryptkey(Rap_builtin_legacy_key);
    val *v = val_new(pw);
    rap_crypt(v);
    std::string s = v->text;
    val_free(v);
    return s;
}

// The node tool's line as the remote shell ran it (after qvrexec's lines).
std::string remote_line(const std::string &log)
{
    const size_t at = log.find("\nqvrdedvane ");
    return at == std::string::npos ? "" : log.substr(at + 1, log.find('\n', at + 1) - at);
}

TEST_F(DedupConsole, EachOperationHandsTheToolsItsVector)
{
    const std::string pw = ciphered("pw1");
    const struct {
        std::function<errinfo *()> op;
        std::string local, remote;
    } cases[] = {
        {[] {
             return delete_dedvane_ss("cl1", nullptr, "2020-03-02", "42", DOM, nullptr, nullptr);
         },
         "qvrdvcli <dvsnap> <delete> <--name=cl1> <--created=2020-03-02> <--labelNum=42> "
         "<--domain=/dedupdomain>\nenv HOME=</root>\n",
         ""},
        {[] { return delete_dedvane_ss("cl1", NODE, "2020-03-02", "42", DOM, nullptr, nullptr); },
         "", "qvrdedvane <-d> <-c> <cl1> <-t> <2020-03-02> <-i> <42> <-O> </dedupdomain> <-D 1>\n"},
        {[] { return verify_dedvane_user(nullptr, "adm", "pw1", nullptr); },
         "qvrdvcli <user> <authenticate> <--name=adm> <--password=" + pw +
             "> <--client-domain=/>\nenv HOME=</root>\n",
         ""},
        {[] { return verify_dedvane_user(NODE, "adm", "pw1", nullptr); }, "",
         "qvrdedvane <-U> <-u> <adm> <-p> <pw1> <-D 1>\n"},
        {[] { return verify_dedvane_user(NODE, "adm", "pw1", DOM); }, "",
         "qvrdedvane <-U> <-u> <adm> <-p> <pw1> <-O> </dedupdomain> <-D 1>\n"},
        {[] { return create_dedvane_client("cl1", nullptr, DOM); },
         "qvrdvcli <client> <add> <--name=cl1> <--domain=/dedupdomain>\nenv HOME=</root>\n", ""},
        {[] { return create_dedvane_client("cl1", NODE, DOM); }, "",
         "qvrdedvane <-a> <-c> <cl1> <-O> </dedupdomain> <-D 1>\n"},
        {[] { return create_dedvane_domain(nullptr, DOM); },
         "qvrdvcli <domain> <add> <--name=/dedupdomain>\nenv HOME=</root>\n", ""},
        {[] { return create_dedvane_domain(NODE, DOM); }, "",
         "qvrdedvane <-o> <-O> </dedupdomain> <-D 1>\n"},
        {[] { return create_dedvane_node(NODE, "adm", "pw1", DOM); }, "",
         "qvrdedvane <-C> <-u> <adm> <-p> <pw1> <-O> </dedupdomain> <-D 1>\n"},
        {[] { return update_dedvane_node(NODE, "adm", "pw1", nullptr); }, "",
         "qvrdedvane <-M> <-u> <adm> <-p> <pw1> <-D 1>\n"},
        {[] { return run_dedvane_dvcli(nullptr, "dvsnap  list --all", -1, 2); },
         "qvrdvcli <dvsnap> <list> <--all>\nenv HOME=</root>\n", ""},
        {[] { return run_dedvane_dvcli(NODE, "dvsnap list", -1, 8); }, "",
         "qvrdedvane <-A> <dvsnap list> <-P>\n"},
    };
    Debug = 1;
    for (const auto &c : cases) {
        unlink((dir_ + "/calls.log").c_str());
        testing::internal::CaptureStderr();
        errinfo *e = c.op();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(e, nullptr) << text(e);
        const std::string log = calls();
        if (!c.local.empty()) {
            EXPECT_EQ(log, c.local);
        } else {
            EXPECT_EQ(log.rfind(std::string("qvrexec <-c> <") + NODE + ">\n", 0) == 0 ||
                          log.rfind(std::string("qvrexec <-D1> <-c> <") + NODE + ">\n", 0) == 0,
                      true)
                << log;
            EXPECT_EQ(remote_line(log), c.remote) << log;
        }
    }
    EXPECT_EQ(files_in_tmp(), 0);
}

TEST_F(DedupConsole, ReplicateBackupsGoToTheAgentDeletionTool)
{
    errinfo *e = delete_dedvane_ss("cl1", "localhost", "2020-03-02", "42", "/REPLICATE/src.example",
                                   "adm", "pw1");
    EXPECT_EQ(e, nullptr) << text(e);
    // GNU date, as an independent reckoning of "40 hours earlier".
    std::string after = testutil::run_output("date -d '2020-03-02 00:00 40 hours ago' +%F");
    after.erase(after.find_last_not_of('\n') + 1);
    EXPECT_EQ(after, "2020-02-29");
    EXPECT_EQ(calls(), "qvrdvagent_local <--delete> <--force> <--server=" + host() +
                           "> <--id=adm> <--after=" + after + "> <--password=" + ciphered("pw1") +
                           "> <--label=42> <--path=/REPLICATE/src.example/cl1>\n"
                           "env HOME=</home/someone>\n");
    // Its failure is read from its own output (mode 9).
    put(dir_ + "/qvrdvagent_local.out", "dvagent Error: locked\nexit code: 7:label busy\n");
    put(dir_ + "/qvrdvagent_local.exit", "1");
    errinfo *f = delete_dedvane_ss("cl1", nullptr, "2020-03-02", "42", "/replicate/src.example",
                                   "adm", "pw1");
    EXPECT_EQ(msgnum(f), 69533) << text(f);
}

TEST_F(DedupConsole, MissingOrUnsafeArgumentsStartNothing)
{
    const std::string longdom(1100, 'd');
    const struct {
        std::function<errinfo *()> op;
        int msg;
    } cases[] = {
        {[] { return run_dedvane_dvcli(nullptr, nullptr, -1, 2); }, 86529},
        {[] { return run_dedvane_dvcli(nullptr, "dvsnap list; rm -rf /", -1, 2); }, 86530},
        {[] { return run_dedvane_dvcli(NODE, "dvsnap $(id)", -1, 2); }, 86530},
        {[] { return run_dedvane_dvcli(NODE, "a | b", -1, 2); }, 86530},
        {[] { return run_dedvane_dvcli(nullptr, "list", -1, 10); }, 86531},
        {[] { return run_dedvane_dvcli(nullptr, "list", -1, -1); }, 86531},
        {[] { return delete_dedvane_ss(nullptr, nullptr, "t", "1", DOM, nullptr, nullptr); },
         86532},
        {[] { return delete_dedvane_ss("c", nullptr, nullptr, "1", DOM, nullptr, nullptr); },
         86533},
        {[] { return delete_dedvane_ss("c", nullptr, "t", nullptr, DOM, nullptr, nullptr); },
         86534},
        {[] { return delete_dedvane_ss("c", nullptr, "t", "1", nullptr, nullptr, nullptr); },
         86535},
        {[] { return delete_dedvane_ss("c", nullptr, "t", "1", "/dom/abc", nullptr, nullptr); },
         86536},
        {[] { return delete_dedvane_ss("c", nullptr, "t", "1", "/dom/abcde", nullptr, nullptr); },
         86536},
        {[] { return delete_dedvane_ss("c", nullptr, "t", "1", "/REPLICATE/x", nullptr, "p"); },
         107920},
        {[] { return delete_dedvane_ss("c", nullptr, "t", "1", "/REPLICATE/x", "u", nullptr); },
         107898},
        {[&] {
             return delete_dedvane_ss("c", nullptr, "t", "1", longdom.c_str(), nullptr, nullptr);
         },
         86554},
        {[] { return delete_dedvane_ss("c", NODE, "t", "1", "/dedupdom/a`id`", nullptr, nullptr); },
         86554},
        {[] { return verify_dedvane_user(nullptr, "u", nullptr, nullptr); }, 86539},
        {[] { return create_dedvane_client(nullptr, nullptr, DOM); }, 86540},
        {[] { return create_dedvane_client("c", nullptr, nullptr); }, 86541},
        {[] { return create_dedvane_domain(nullptr, nullptr); }, 86542},
        {[] { return create_dedvane_node(NODE, nullptr, "p", DOM); }, 86549},
        {[] { return create_dedvane_node(NODE, "u", "p", nullptr); }, 86550},
        {[] { return create_dedvane_node(nullptr, "u", "p", DOM); }, 86551},
        {[] { return update_dedvane_node(NODE, "u", nullptr, DOM); }, 86552},
        {[] { return update_dedvane_node(nullptr, "u", "p", DOM); }, 86553},
    };
    for (const auto &c : cases)
        EXPECT_EQ(msgnum(c.op()), c.msg);
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(files_in_tmp(), 0);
}

val *labels(int n)
{
    val *first = nullptr, *tail = nullptr;
    for (int i = 1; i <= n; ++i)
        vallist_append(&first, &tail, ("lbl" + std::to_string(i)).c_str());
    return first;
}

TEST_F(DedupConsole, BatchDeletionRunsTwentyLabelsAtATime)
{
    put(dir_ + "/qvrdedvane.perlabel", "qvrdedvane_ss_deletion %s, %s, deleted");
    val *l = labels(45);
    dedvane_ss_list *r = delete_dedvane_ssl("localhost", "adm", "pw1", l);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->failed, 0) << (r->message ? r->message : "");
    EXPECT_EQ(r->allocated, 45u);
    ASSERT_EQ(r->count, 45);
    EXPECT_STREQ(r->entries[0].ssid, "lbl1");
    EXPECT_STREQ(r->entries[44].ssid, "lbl45");
    EXPECT_STREQ(r->entries[44].message, "deleted\n");
    EXPECT_EQ(r->message, nullptr);
    free_dedvane_ssl(r);
    std::string want;
    for (int b = 0; b < 3; ++b) {
        want += "qvrdedvane <-u> <adm> <-p> <pw1>";
        for (int i = b * 20 + 1; i <= std::min(45, b * 20 + 20); ++i)
            want += " <-N> <lbl" + std::to_string(i) + ">";
        want += "\nenv HOME=</home/someone>\n";
    }
    EXPECT_EQ(calls(), want);
    EXPECT_EQ(Dedup_delete_child.pid, 0);
    EXPECT_EQ(files_in_tmp(), 0);
    vallist_free(l);
}

TEST_F(DedupConsole, BatchDeletionResultsThatDoNotMatchAreAFailure)
{
    const struct {
        const char *out, *perlabel, *exit;
        int labels, count;
        const char *message;
    } cases[] = {
        {"qvrdedvane_ss_deletion a, 0, ok\nqvrdedvane_ss_deletion b, 3, busy\n", nullptr, nullptr,
         3, 2, "Received 2, but expected 3"},
        {"", nullptr, nullptr, 2, 0, "Received 0, but expected 2"},
        {"qvrdedvane_ss_deletion extra, 0, ok\n", "qvrdedvane_ss_deletion %s, %s, ok", nullptr, 2,
         2, "status of each saveset must be checked"},
        {nullptr, "qvrdedvane_ss_deletion %s, %s, ok", "1", 2, 2,
         "status of each saveset must be checked"},
        {"qvrdedvane_ss_deletion nocomma\nqvrdedvane_ss_deletion\n", nullptr, nullptr, 1, 0,
         "Received 0, but expected 1"},
    };
    for (const auto &c : cases) {
        for (const char *x : {".out", ".perlabel", ".exit"})
            unlink((dir_ + "/qvrdedvane" + x).c_str());
        if (c.out)
            put(dir_ + "/qvrdedvane.out", c.out);
        if (c.perlabel)
            put(dir_ + "/qvrdedvane.perlabel", c.perlabel);
        if (c.exit)
            put(dir_ + "/qvrdedvane.exit", c.exit);
        val *l = labels(c.labels);
        dedvane_ss_list *r = delete_dedvane_ssl("localhost", nullptr, nullptr, l);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->failed, 1) << c.message;
        EXPECT_EQ(r->count, c.count) << c.message;
        EXPECT_LE(static_cast<uint32_t>(r->count), r->allocated);
        ASSERT_NE(r->message, nullptr);
        EXPECT_NE(std::string(r->message).find(c.message), std::string::npos) << r->message;
        free_dedvane_ssl(r);
        vallist_free(l);
    }
    dedvane_ss_list *r = delete_dedvane_ssl(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->failed, 1);
    EXPECT_NE(std::string(r->message).find("node name is missing"), std::string::npos);
    free_dedvane_ssl(r);
    free_dedvane_ssl(nullptr);
    EXPECT_EQ(files_in_tmp(), 0);
}

TEST_F(DedupConsole, ReplicationDestinationIsReadInItsModeOnly)
{
    const struct {
        int mode;
        const char *out;
        const char *node;  // absent: 60832
    } cases[] = {
        {7, "status ok\nDestination Address node7.example\n", "node7.example"},
        {7, "Destination: node8\n", "node8"},
        {7, "Destination Address is node7\nDestination: node8\n", nullptr},
        {7, "Destination:\n", nullptr},
        {7, "Destination: (\n", nullptr},  // a field that splits into an empty name
        {7, "Destination Address ()\n", nullptr},
        {3, "Destination: node8\n", nullptr},
        {7, "", nullptr},
    };
    for (const auto &c : cases) {
        const std::string p = log(c.out);
        char node[256] = "";
        errinfo *e = parse_dvcli_server_call_result(p.c_str(), c.mode, nullptr, node);
        if (c.node) {
            EXPECT_EQ(e, nullptr) << c.out;
            EXPECT_STREQ(node, c.node);
        } else {
            EXPECT_EQ(msgnum(e), 60832) << c.out;
        }
    }
    char node[256];
    EXPECT_EQ(msgnum(parse_dvcli_server_call_result((dir_ + "/none").c_str(), 7, nullptr, node)),
              86548);
}

}  // namespace
