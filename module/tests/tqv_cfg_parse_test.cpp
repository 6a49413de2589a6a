// The namespaced configuration parser: accepted files, syntax errors, namespaces and sections.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "messages/vallist.h"
#include "module/parm/tqv_cfg_parse.h"
#include "testutil/testfiles.h"

namespace {

// Feeds short texts to the configuration parser and checks the namespace tree, the flattened
// values, the message number and the log. A Parse does all its work in the constructor: it writes
// the text into its own temporary directory, parses it with a logger attached and keeps the result
// for its helpers to read. The helpers copy the parser's lists into maps, so tests compare plain
// values and never hold parser memory. The last test calls the parser directly, first with bad
// arguments and then from several threads at once.
struct TempDir {
    std::string path = testutil::make_temp_dir("tqvcfg.");
    ~TempDir() { testutil::remove_tree(path); }
    std::string file(const std::string &name, const std::string &data) const
    {
        std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }
};

using Pairs = std::map<std::string, std::string>;

// A null list gives an empty map. The map sorts by key and keeps the last of two equal keys, so
// neither the order of the list nor a repeated key is checked through it.
Pairs pairs_of(qj_list *list)
{
    Pairs out;
    for (qj_node *n = list ? list->first : nullptr; n; n = n->next)
        out[static_cast<char *>(n->key)] = static_cast<char *>(n->data);
    return out;
}

// One parse of one file into a fresh result, with the log kept.
struct Parse {
    // The order of these members matters: the log path needs the directory, the logger needs the
    // path and the parse data needs the logger. Members go in reverse order after the destructor
    // body, so the directory is removed only once the logger is closed.
    TempDir dir;
    std::string log_path = dir.path + "/log";
    tqv_logger_t logger = tqv_logger_create(log_path.c_str(), 0, 9);
    tqv_cfg_parse_data_t *pd = tqv_cfg_parse_data_new(logger);
    int msg = -1;  // message number of the result, 0 for success
    explicit Parse(const std::string &text)
    {
        std::string path = dir.file("cfg", text);
        errinfo *err = tqv_parse_config_file(path.c_str(), &pd);
        msg = err ? err->structext.id : 0;
        // The line number travels as the second argument of the message; a record with fewer
        // arguments leaves the line empty.
        if (err)
            line = err->structext.argcount > 1 ? err->structext.args[1]->arg : "";
    }
    ~Parse()
    {
        tqv_cfg_parse_data_destroy(pd);
        tqv_logger_destroy(logger);
    }
    std::string line;  // the line number of a syntax error
    std::string log() const { return testutil::read_file(log_path); }
    tqv_cfg_ns_tree_t *root() const
    {
        // Climbing by parent links finds the root wherever the parser left current, which need not
        // be the root after a file that ended inside a namespace.
        tqv_cfg_ns_tree_t *n = pd->current;
        while (n->parent)
            n = n->parent;
        return n;
    }
    Pairs values(tqv_cfg_ns_tree_t *n) const { return pairs_of(n->values); }
    Pairs flat(const char *instance, const char *app) const
    {
        // The flattened list belongs to the caller, and its pairs are copied out before it is
        // destroyed.
        qj_list *l = tqv_cfg_parse_data_flatten(pd, instance, app);
        Pairs p = pairs_of(l);
        qj_list_destroy(l);
        return p;
    }
};

TEST(TqvCfgParse, AcceptedFilesAndTheirValues)
{
    // A "#" starts a comment only at the start of a line, so "b # c" stays whole. A trailing comma
    // joins the next line, the line end becoming one space per byte: "a,\n b" gives two spaces and
    // "a,\r\n b" three. This holds for a comment too, so "# note," swallows "A = 1" and the root
    // stays empty.
    struct Case {
        const char *text;
        Pairs root;
    } cases[] = {
        {"A = b # c\n# A = 1\n", {{"A", "b # c"}}},
        {"A = \nB=x\n", {{"A", ""}, {"B", "x"}}},
        {"my key = 1\n", {{"my key", "1"}}},
        {"LIST = a,\n b\nX = 1\n", {{"LIST", "a,  b"}, {"X", "1"}}},
        {"LIST = a,\r\n b\n", {{"LIST", "a,   b"}}},
        {"# note,\nA = 1\n", {}},
        {"A = 1\nA = 2\n", {{"A", "2"}}},
        {"Q = \"x\"\n\"\nB = 2", {{"Q", "\"x\""}, {"B", "2"}}},
        {"ns {\n}", {}},
        {"A = x", {{"A", "x"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Parse p(c.text);
        EXPECT_EQ(p.msg, 0) << p.log();
        EXPECT_EQ(p.values(p.root()), c.root);
    }
}

TEST(TqvCfgParse, SyntaxErrorsNameTheirLine)
{
    struct Case {
        const char *text;
        const char *line;
        const char *extra;  // a further log line, or none
    } cases[] = {
        {"A = 1\nB =\n", "2", nullptr},  // a name alone: its own line
        {"A\n", "1", nullptr},
        {"ns\n\n{\n}\n", "1", nullptr},
        {"ns { }\n", "1", nullptr},
        {"my  key = 1\n", "1", nullptr},
        {"[SECTION]", "1", nullptr},
        {"ns {\nA = 1\n", "3", "Configuration file parser: Unclosed '{' token.\n"},
        {"A = 1\n}\n", "2", "Configuration file parser: Unmatched '}' detected.\n"},
        {"L = a,\nb\nC\n", "2", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Parse p(c.text);
        EXPECT_EQ(p.msg, 107531);
        EXPECT_EQ(p.line, c.line);
        EXPECT_NE(p.log().find("Configuration file parser: syntax error on line " +
                               std::string(c.line) + ".\n"),
                  std::string::npos)
            << p.log();
        if (c.extra) {
            EXPECT_NE(p.log().find(c.extra), std::string::npos) << p.log();
        } else {
            // Errors of other kinds must not also be blamed on an open brace.
            EXPECT_EQ(p.log().find("Unclosed"), std::string::npos) << p.log();
        }
    }
}

TEST(TqvCfgParse, NamespacesSectionsAndFlattening)
{
    // The server name differs in each namespace, so the value that comes out of flattening tells
    // which one it was taken from. DB2 appears twice at the top level to show that both blocks
    // fill the same node.
    Parse p("QVR_SERVER = srv1\nTOP = t\n"
            "DB2 {\n  QVR_SERVER = srv2\n}\n"
            "inst1\n{\n  QVR_SERVER = srv3\n  I = i\n  db2 {\n    QVR_SERVER = srv4\n  }\n}\n"
            "DB2 {\n  MORE = m\n}\n");
    ASSERT_EQ(p.msg, 0) << p.log();
    EXPECT_EQ(p.pd->current, p.root());
    EXPECT_EQ(p.values(p.root()), (Pairs{{"QVR_SERVER", "srv1"}, {"TOP", "t"}}));
    // With 0 as the last argument "db2" finds the node stored as "DB2"; with 1 the letter case
    // must match and nothing is found.
    tqv_cfg_ns_tree_t *db2 = tqv_cfg_ns_tree_node_find_child(p.root(), "db2", 0);
    ASSERT_NE(db2, nullptr);
    EXPECT_EQ(tqv_cfg_ns_tree_node_find_child(p.root(), "db2", 1), nullptr);
    EXPECT_EQ(p.values(db2), (Pairs{{"QVR_SERVER", "srv2"}, {"MORE", "m"}}));

    // The innermost match wins: inst1 with DB2 reaches srv4 in the nested block, although that is
    // spelled "db2". In "host:inst1" only the part after the colon has to match. An instance's
    // letter case counts, so INST1 falls back to the root's srv1.
    struct Case {
        const char *instance;
        const char *app;
        const char *server;
    } cases[] = {
        {nullptr, "db2", "srv2"}, {nullptr, nullptr, "srv1"},  {"host:inst1", nullptr, "srv3"},
        {"inst1", "DB2", "srv4"}, {"INST1", "Oracle", "srv1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.instance ? c.instance : "-") + "/" + (c.app ? c.app : "-"));
        Pairs f = p.flat(c.instance, c.app);
        EXPECT_EQ(f["QVR_SERVER"], c.server);
        // TOP is set in the root alone, so each combination must inherit it.
        EXPECT_EQ(f["TOP"], "t");
    }
    val *names = tqv_cfg_parse_data_get_child_names(p.pd);
    std::vector<std::string> got;
    for (val *v = names; v; v = v->next)
        got.emplace_back(v->text);
    vallist_free(names);
    // The repeated DB2 block adds no second name, while the db2 nested in inst1 is listed as a
    // name of its own.
    EXPECT_EQ(got, (std::vector<std::string>{"DB2", "inst1", "db2"}));
    EXPECT_TRUE(tqv_cfg_parse_data_is_value_set(p.pd, "I"));
    EXPECT_FALSE(tqv_cfg_ns_tree_is_section_based(p.root()));

    // Sections have no closing mark: a new header ends the one before it, so both become children
    // of the root.
    Parse s("A = 0\n[A]\nX = 1\n[SECONDARY_SYSTEM]\nX = 2\n");
    ASSERT_EQ(s.msg, 0) << s.log();
    EXPECT_TRUE(tqv_cfg_ns_tree_is_section_based(s.root()));
    ASSERT_NE(s.root()->children[1], nullptr);
    EXPECT_EQ(s.root()->children[2], nullptr);
    qj_list *primary = tqv_cfg_pair_list_new(), *secondary = tqv_cfg_pair_list_new();
    const char *const second[] = {"secondary_system", nullptr};
    // Sections named in the null-terminated second array go to the secondary list, whatever their
    // letter case, and the rest goes to the primary one. X is therefore 1 in one list and 2 in the
    // other.
    ASSERT_EQ(tqv_cfg_parse_data_flatten2(s.root(), primary, second, secondary), 0);
    EXPECT_EQ(pairs_of(primary), (Pairs{{"A", "0"}, {"X", "1"}}));
    EXPECT_EQ(pairs_of(secondary), (Pairs{{"X", "2"}}));
    qj_list_destroy(primary);
    qj_list_destroy(secondary);
}

TEST(TqvCfgParse, ManyChildrenDeepNestingAndSecretsInTheTrace)
{
    std::string text;
    for (int i = 0; i < 25; i++)
        text += "ns" + std::to_string(i) + " {\nV = " + std::to_string(i) + "\n}\n";
    text += "USER_PSWD = hunter2\n";
    Parse p(text);
    ASSERT_EQ(p.msg, 0) << p.log();
    for (int i = 0; i < 25; i++) {
        tqv_cfg_ns_tree_t *c = p.root()->children[i];
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(p.values(c)["V"], std::to_string(i));
    }
    // The children keep the order of the file, and a null pointer follows the last one.
    EXPECT_EQ(p.root()->children[25], nullptr);
    EXPECT_EQ(p.log().find("hunter2"), std::string::npos);
    // The name still appears in the trace, with its value masked.
    EXPECT_NE(p.log().find("tqv_global_ns.USER_PSWD = ******"), std::string::npos) << p.log();

    std::string deep;
    for (int i = 0; i < 6000; i++)
        deep += "n {\n";
    Parse d(deep);
    // No brace is ever closed, yet the number is not the 107531 of an unclosed brace: the depth
    // itself is refused.
    EXPECT_EQ(d.msg, 107532);
}

TEST(TqvCfgParse, BadArgumentsAndConcurrentParses)
{
    tqv_cfg_parse_data_t *none = nullptr;
    EXPECT_EQ(tqv_parse_config_file("x", &none)->structext.id, 91910);
    tqv_cfg_parse_data_t *pd = tqv_cfg_parse_data_new(nullptr);
    EXPECT_EQ(tqv_parse_config_file("", &pd)->structext.id, 91910);
    EXPECT_EQ(tqv_parse_config_file("/nonexistent/cfg", &pd)->structext.id, 75462);
    tqv_cfg_parse_data_destroy(pd);

    // Parses from several threads run one at a time, each counting its own lines.
    TempDir dir;
    std::string good = dir.file("good", "A = 1\nns {\nB = 2\n}\n");
    std::string bad = dir.file("bad", "\n\n\nA\n");
    std::vector<std::thread> threads;
    std::vector<int> results(8, -1);
    // Each thread captures its own copy of t and writes only its own element of results, so no
    // lock is needed. Even threads parse the good file and odd ones the bad file.
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; i++) {
                tqv_cfg_parse_data_t *d = tqv_cfg_parse_data_new(nullptr);
                errinfo *err = tqv_parse_config_file((t % 2 ? bad : good).c_str(), &d);
                int r = err ? (err->structext.id == 107531 &&
                               strcmp(err->structext.args[1]->arg, "4") == 0)
                            : tqv_cfg_parse_data_is_value_set(d, "B");
                // The first failure sticks: once a pass has stored 0, later passes no longer
                // overwrite it.
                if (i == 0 || results[t] == 1)
                    results[t] = r;
                tqv_cfg_parse_data_destroy(d);
            }
        });
    for (auto &th : threads)
        th.join();
    for (int r : results)
        EXPECT_EQ(r, 1);
}

}  // namespace
