// The Sybase options beyond their single values: the save-set list from
// QVR_BACKUP_PATHS and the run's own name, the date file, the environment
// steps, the deduplication cache tag, the tokens of list-valued resource
// attributes, the debug log chosen for a resource run and the client and
// server names filled in.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "backup/sybase/syb_envfile.h"
#include "backup/sybase/syb_logging.h"
#include "backup/sybase/syb_network.h"
#include "backup/sybase/syb_options.h"
#include "backup/sybase/syb_optsteps.h"
#include "backup/sybase/syb_setopts.h"
#include "backup/sybase/tests/syb_parms_fixture.h"
#include "liblocal/net/qjsocket.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "module/log/krix_debuglog.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"
#include "qvr/lib/rap/resource.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

namespace {

std::vector<std::string> texts_of(const val *v)
{
    std::vector<std::string> out;
    for (; v; v = v->next)
        out.emplace_back(v->text);
    return out;
}

using SybOptionSteps = SybParmsTest;

TEST_F(SybOptionSteps, TheSaveSetListComesFromTheNameAndTheBackupPaths)
{
    struct Row {
        const char *saveset;  // QVR_SAVESET_NAME; none: unset
        std::vector<std::string> paths;
        int error;
        std::vector<std::string> databases;
        const char *run_name;  // the run's own name, prefix and instance
    } rows[] = {
        // The first path names the run; the list is sorted without
        // duplicates, and names differing only in case stay apart.
        {nullptr,
         {"SYBASE:/ASE1/sales", "SYBASE:/ASE1/pubs2", "SYBASE:/ASE1/sales", "SYBASE:/ASE1/Sales"},
         0,
         {"Sales", "pubs2", "sales"},
         "SYBASE:/ASE1"},
        {"SYBASE:/ASE1/zeta",
         {"SYBASE:/ASE1/beta", "SYBASE:/ASE1/alpha"},
         0,
         {"alpha", "beta", "zeta"},
         "SYBASE:/ASE1"},
        {"SYBASE:/ASE1/pubs2", {"SYBASE:/ASE1/pubs2"}, 0, {"pubs2"}, "SYBASE:/ASE1"},
        {nullptr, {"SYBASE://ASE2"}, 0, {}, "SYBASE:/ASE2"},
        {nullptr, {"SYBASE:/ASE1/pubs2", "SYBASE:/ASE2/sales"}, 24208, {}, nullptr},
        {nullptr, {"SYBASE:/ASE1/pubs2", "NOTES:/x"}, 72488, {}, nullptr},
        {nullptr, {}, 73698, {}, nullptr},
    };
    for (const Row &r : rows) {
        SetUp();
        set_names(r.saveset, r.paths);
        syb_options o{};
        const std::string label = r.paths.empty() ? "(none)" : r.paths.front();
        EXPECT_EQ(fill(&o), r.error) << label;
        if (r.error == 0) {
            EXPECT_EQ(o.databases, r.databases) << label;
            ASSERT_NE(o.env_ssname, nullptr) << label;
            EXPECT_EQ(o.env_ssname->prefix + "/" + o.env_ssname->instance, r.run_name) << label;
            EXPECT_STREQ(o.saveset, r.saveset ? r.saveset : r.paths.front().c_str());
            EXPECT_EQ(o.whole_instance, r.databases.empty() ? 1 : 0) << label;
        }
        TearDown();
    }
}

// A run whose own name no longer parses has no name for the env file.
TEST_F(SybOptionSteps, ARunNameThatDoesNotParseIsRefused)
{
    set("QVR_SAVESET_NAME", "SYBASE:/ASE1/pubs2");
    syb_options o{};
    ASSERT_EQ(fill(&o), 0);
    set("QVR_SAVESET_NAME", "SYBASE:");
    o.saveset = "SYBASE:";
    o.env_ssname.reset();
    EXPECT_EQ(syb_error_number(syb_validate_options(&o)), 72484);
    EXPECT_EQ(o.env_ssname, nullptr);
}

TEST_F(SybOptionSteps, TheDateFileGivesTheAsOfTime)
{
    const std::string dir = testutil::make_temp_dir("sybdate");
    const std::string dated = dir + "/dated";
    std::ofstream(dated) << "x";
    const utimbuf times{1700000000, 1700000000};
    ASSERT_EQ(utime(dated.c_str(), &times), 0);
    const std::string missing = dir + "/missing";
    struct Row {
        const char *date_file, *asof;
        int error;
        int64_t as_of;
    } rows[] = {
        {dated.c_str(), nullptr, 0, 1700000000},
        {dated.c_str(), "1600000000", 0, 1600000000},
        {nullptr, "1600000000", 0, 1600000000},
        {nullptr, nullptr, 0, 0},
        {missing.c_str(), nullptr, 72485, 0},
        // 0 is unset too.
        {dated.c_str(), "0", 0, 1700000000},
    };
    for (const Row &r : rows) {
        SetUp();
        set("QVR_SAVESET_NAME", "SYBASE:/ASE1/pubs2");
        if (r.date_file)
            set("QVR_DATE_FILE", r.date_file);
        if (r.asof)
            set("QVR_ASOF", r.asof);
        syb_options o{};
        EXPECT_EQ(fill(&o), r.error) << (r.date_file ? r.date_file : "") << " " << r.asof;
        EXPECT_EQ(o.as_of, r.as_of) << (r.date_file ? r.date_file : "");
        TearDown();
    }
    // A time past the signed range, which the parameter list refuses, is no time either.
    int64_t as_of = 5;
    EXPECT_EQ(syb_read_date_file(nullptr, "9223372036854775808", &as_of), nullptr);
    EXPECT_EQ(as_of, 5);
    errinfo *e = nullptr;
    ASSERT_NE(e = syb_read_date_file(missing.c_str(), nullptr, &as_of), nullptr);
    EXPECT_STREQ(e->structext.args[0]->arg, missing.c_str());
    EXPECT_EQ(std::string(e->structext.args[1]->arg), std::to_string(ENOENT));
    err_free(e);
}

// Restores the environment variables a test changes.
class SavedEnvironment {
public:
    explicit SavedEnvironment(std::vector<std::string> names) : names_(std::move(names))
    {
        for (const std::string &n : names_) {
            const char *v = std::getenv(n.c_str());
            values_.push_back(v ? std::make_pair(true, std::string(v))
                                : std::make_pair(false, std::string()));
        }
    }
    ~SavedEnvironment()
    {
        for (size_t i = 0; i < names_.size(); ++i)
            if (values_[i].first)
                setenv(names_[i].c_str(), values_[i].second.c_str(), 1);
            else
                unsetenv(names_[i].c_str());
    }

private:
    std::vector<std::string> names_;
    std::vector<std::pair<bool, std::string>> values_;
};

TEST_F(SybOptionSteps, LocaleAndPathReachTheEnvironment)
{
    SavedEnvironment saved({"PATH", "LC_ALL", "LANG"});
    struct Row {
        const char *env_path, *path, *qxpath;
        const char *expected;
    } rows[] = {
        {"/usr/bin:/bin", "/opt/a", "/opt/qx", "/opt/a:/opt/qx"},
        {"/usr/bin:/bin", "/opt/a", nullptr, "/opt/a"},
        {"/usr/bin:/bin", nullptr, "/opt/qx", "/usr/bin:/bin:/opt/qx"},
        // A second run (the child) does not add it again.
        {"/usr/bin:/opt/qx:/bin", nullptr, "/opt/qx", "/usr/bin:/opt/qx:/bin"},
        {"/usr/bin:/bin", nullptr, nullptr, "/usr/bin:/bin"},
    };
    for (const Row &r : rows) {
        SetUp();
        setenv("PATH", r.env_path, 1);
        set("QVR_SAVESET_NAME", "SYBASE:/ASE1/pubs2");
        if (r.path)
            set("PATH", r.path);
        if (r.qxpath)
            set("QVR_QXPATH", r.qxpath);
        syb_options o{};
        EXPECT_EQ(fill(&o), 0);
        EXPECT_STREQ(std::getenv("PATH"), r.expected);
        TearDown();
        setenv("PATH", "/usr/bin:/bin", 1);
    }
    SetUp();
    setenv("LC_ALL", "C", 1);
    unsetenv("LANG");
    syb_export_locale("");  // an empty locale changes nothing
    EXPECT_STREQ(std::getenv("LC_ALL"), "C");
    EXPECT_EQ(std::getenv("LANG"), nullptr);
    set("QVR_SAVESET_NAME", "SYBASE:/ASE1/pubs2");
    set("QVR_LOCALE", "de_DE.UTF-8");
    syb_options o{};
    EXPECT_EQ(fill(&o), 0);
    EXPECT_STREQ(std::getenv("LC_ALL"), "de_DE.UTF-8");
    EXPECT_STREQ(std::getenv("LANG"), "de_DE.UTF-8");
}

TEST_F(SybOptionSteps, TheCacheTagNamesTheFirstDatabaseOrInstance)
{
    struct Row {
        const char *dedup, *cache, *saveset;
        const char *tag;
    } rows[] = {
        {"TRUE", "TRUE", "SYBASE:/ASE1/pubs2", "nightly-pubs2"},
        {"TRUE", "TRUE", "SYBASE:/ASE1", "nightly-ASE1"},
        {"TRUE", "FALSE", "SYBASE:/ASE1/pubs2", "nightly-"},
        {"FALSE", "TRUE", "SYBASE:/ASE1/pubs2", "nightly-"},
    };
    for (const Row &r : rows) {
        SetUp();
        set("QVR_SAVESET_NAME", r.saveset);
        set("QVR_DEDUP_BACKUP", r.dedup);
        set("QVR_DEDUP_CACHE_ENABLED", r.cache);
        set("QVR_DEDUP_CACHE_TAG", "nightly-");
        syb_options o{};
        EXPECT_EQ(fill(&o), 0) << r.saveset;
        EXPECT_STREQ(o.dedup_cache_tag, r.tag) << r.dedup << r.cache << r.saveset;
        TearDown();
    }
}

// The env file names the run by its own save-set name's instance and
// carries the cache tag as the run extended it.
TEST_F(SybOptionSteps, TheEnvFileCarriesTheRunsNameAndCacheTag)
{
    struct Row {
        const char *saveset;
        std::vector<std::string> paths;
        const char *cache;
        std::vector<std::string> lines;
    } rows[] = {
        {"SYBASE:/ASE1/pubs2",
         {},
         "TRUE",
         {"QVR_SAVESET_NAME=SYBASE:/ASE1", "QVR_DEDUP_CACHE_ENABLED=TRUE",
          "QVR_DEDUP_CACHE_TAG=nightly-pubs2"}},
        {nullptr,
         {"SYBASE:/ASE2/sales", "SYBASE:/ASE2/pubs2"},
         "FALSE",
         {"QVR_SAVESET_NAME=SYBASE:/ASE2", "QVR_DEDUP_CACHE_ENABLED=FALSE",
          "QVR_DEDUP_CACHE_TAG=nightly-"}},
    };
    const std::string dir = testutil::make_temp_dir("sybenvname");
    for (const Row &r : rows) {
        SetUp();
        set_names(r.saveset, r.paths);
        set("QVR_DEDUP_BACKUP", "TRUE");
        if (r.cache)
            set("QVR_DEDUP_CACHE_ENABLED", r.cache);
        set("QVR_DEDUP_CACHE_TAG", "nightly-");
        set("QVR_APPS_TMPDIR", dir.c_str());
        syb_options o{};
        ASSERT_EQ(fill(&o), 0);
        ASSERT_EQ(write_env_file(&o, 4321), nullptr);
        const std::string text = testutil::read_file(dir + "/sybtmp_4321.txt");
        for (const std::string &line : r.lines)
            EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
        EXPECT_EQ(text.find("QVR_SAVESET_NAME=SYBASE:/ASE1/"), std::string::npos) << text;
        // Unset times and a chunk size of 0 are left out.
        for (const char *absent :
             {"QVR_SAVESET_BROWSE=", "QVR_SAVESET_RETENTION=", "QVR_ZVRL_TIME=",
              "QVR_DEDUP_CHUNK_SIZE=", "QVR_MMD_SEND_TIMEOUT=", "QVR_MMD_RECV_TIMEOUT="})
            EXPECT_EQ(text.find(absent), std::string::npos) << absent << "\n" << text;
        unlink(o.env_file);
        TearDown();
    }
    // Times that are set are written, the server deadlines too (the archive
    // library's process reads them only from here), and the switches turned
    // on; a file left under the name is replaced.
    SetUp();
    std::ofstream(dir + "/sybtmp_4322.txt") << "QVR_SERVER=planted\n";
    set("QVR_SAVESET_NAME", "SYBASE:/ASE1/pubs2");
    set("QVR_XBSA_DEBUG", "Yes");
    set("QVR_MMD_SEND_TIMEOUT", "5");
    set("QVR_MMD_RECV_TIMEOUT", "0");
    set("QVR_SAVESET_BROWSE", "1700000000");
    set("QVR_ZVRL_TIME", "1600000000");
    set("QVR_APPS_TMPDIR", dir.c_str());
    syb_options o{};
    ASSERT_EQ(fill(&o), 0);
    ASSERT_EQ(write_env_file(&o, 4322), nullptr);
    const std::string text = testutil::read_file(dir + "/sybtmp_4322.txt");
    EXPECT_NE(text.find("\nQVR_SAVESET_BROWSE=1700000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nQVR_ZVRL_TIME=1600000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nQVR_MMD_SEND_TIMEOUT=5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nQVR_MMD_RECV_TIMEOUT=0\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("QVR_SAVESET_RETENTION="), std::string::npos) << text;
    EXPECT_NE(text.find("\nQVR_XBSA_DEBUG=TRUE\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("planted"), std::string::npos) << text;
    unlink(o.env_file);
    TearDown();
    // An empty log pool is the data pool; a named one stays.
    for (const char *log_pool : {"", "Logs"}) {
        SetUp();
        set("QVR_SAVESET_NAME", "SYBASE:/ASE1/pubs2");
        set("QVR_DATA_VOLUME_POOL", "Default");
        if (*log_pool)
            set("QVR_LOG_VOLUME_POOL", log_pool);
        set("QVR_APPS_TMPDIR", dir.c_str());
        syb_options p{};
        ASSERT_EQ(fill(&p), 0);
        ASSERT_EQ(write_env_file(&p, 4323), nullptr);
        const std::string pools = testutil::read_file(dir + "/sybtmp_4323.txt");
        EXPECT_NE(pools.find("\nQVR_DATA_VOLUME_POOL=Default\n"), std::string::npos) << pools;
        EXPECT_NE(pools.find(std::string("\nQVR_LOG_VOLUME_POOL=") +
                             (*log_pool ? log_pool : "Default") + "\n"),
                  std::string::npos)
            << pools;
        unlink(p.env_file);
        TearDown();
    }
}

TEST(SybAttrTokens, ValuesSplitIntoTokensWithoutCommas)
{
    struct Row {
        std::vector<std::string> values;
        std::vector<std::string> tokens;
    } rows[] = {
        {{"alpha"}, {"alpha"}},
        {{"alpha, beta"}, {"alpha", "beta"}},
        {{"two words,third"}, {"two words", "third"}},
        {{"\"a,b\", c"}, {"a,b", "c"}},
        {{"one", "two"}, {"one", "two"}},
        {{","}, {}},
    };
    for (const Row &r : rows) {
        val *values = nullptr;
        for (const std::string &v : r.values)
            vallist_add(&values, v.c_str());
        val *tokens = nullptr;
        EXPECT_EQ(syb_attr_tokens(values, &tokens), nullptr) << r.values.front();
        EXPECT_EQ(texts_of(tokens), r.tokens) << r.values.front();
        vallist_free(tokens);
        vallist_free(values);
    }
}

// A resource run's merge: list values split into tokens, an existing
// QVR_RUV_OPTS kept, and the debug log chosen in the diagnostic directory.
TEST_F(SybOptionSteps, TheResourceMergeSplitsListsAndChoosesTheDebugLog)
{
    const std::string dir = testutil::make_temp_dir("sybrap");
    struct Row {
        const char *level;
        const char *dprintf;
        int global_level;
        bool debug_file_flag;
    } rows[] = {
        {"3", "TRUE", 3, true}, {"5", "TRUE", 5, true},   {"6", "TRUE", 5, true},
        {"9", "TRUE", 5, true}, {"7", "FALSE", 0, false},
    };
    for (const Row &r : rows) {
        SetUp();
        set("QVR_CLIENT", "localhost");
        set("QVR_DEBUG_LEVEL", r.level);
        set("QVR_DIAGNOSTIC_DEST", dir.c_str());
        set("QVR_DPRINTF", r.dprintf);
        set_list("QVR_RUV_OPTS", {"kept"});
        attr *attrs = nullptr;
        attrlist_set(&attrs, "type", "QVR Krix Sybase qvrsyb.sh");
        attrlist_set(&attrs, "name", "ASE1");
        attrlist_set(&attrs, "SYBASE_SERVER", "ASE1");
        val *phrases = nullptr;
        vallist_add(&phrases, "first phrase, second");
        vallist_add(&phrases, "\"third,with comma\"");
        attrlist_setlist(&attrs, "QVR_ENCRYPTION_PHRASES", phrases);
        vallist_free(phrases);
        attrlist_set(&attrs, "QVR_RUV_OPTS", "from, resource");
        resource res{attrs, {}};
        reslist *list = nullptr;
        reslist_add(&list, &res);
        auto *o = new syb_options{};
        Debug = -1;
        EXPECT_EQ(syb_error_number(retrieve_parms_from_rap(o, list, parms_, 1, 0)), 0);
        reslist_free(list);

        val *merged = nullptr;
        ASSERT_EQ(tqv_parms_list_get(parms_, "QVR_ENCRYPTION_PHRASES", &merged), nullptr);
        EXPECT_EQ(texts_of(merged),
                  (std::vector<std::string>{"first phrase", "second", "third,with comma"}));
        vallist_free(merged);
        val *ruv = nullptr;
        ASSERT_EQ(tqv_parms_list_get(parms_, "QVR_RUV_OPTS", &ruv), nullptr);
        EXPECT_EQ(texts_of(ruv), std::vector<std::string>{"kept"});
        vallist_free(ruv);

        const std::string file = text("QVR_DEBUG_FILE");
        EXPECT_EQ(file.rfind(dir + "/", 0), 0u) << file;
        ASSERT_NE(o->logger, nullptr) << r.level;
        ASSERT_NE(o->logger->dests, nullptr);
        EXPECT_STREQ(o->logger->dests->name, file.c_str());
        EXPECT_EQ((o->logger->dests->flags & TQV_LOG_DEBUG_FILE) != 0, r.debug_file_flag)
            << r.level << " " << r.dprintf;
        EXPECT_EQ(o->logger->dests->level, std::atoi(r.level));
        EXPECT_EQ(Debug, r.global_level) << r.level << " " << r.dprintf;
        syb_free_options(o);
        TearDown();
    }
    syb_free_options(nullptr);  // an absent record is allowed
    // Levels above 9 (the parameter stops at 9) give the library 9.
    syb_options high{};
    high.debug_level = 12;
    syb_set_debug_logger(&high, (dir + "/high.log").c_str(), 1);
    EXPECT_EQ(Debug, 9);
    ASSERT_NE(high.logger, nullptr);
    tqv_logger_destroy(high.logger);
    high.logger = nullptr;

    // Without the choice the logger and the parameter stay.
    SetUp();
    set("QVR_CLIENT", "localhost");
    set("QVR_DEBUG_LEVEL", "3");
    set("QVR_DIAGNOSTIC_DEST", dir.c_str());
    attr *attrs = nullptr;
    attrlist_set(&attrs, "type", "QVR Krix Sybase qvrsyb.sh");
    attrlist_set(&attrs, "SYBASE_SERVER", "ASE1");
    resource res{attrs, {}};
    reslist *list = nullptr;
    reslist_add(&list, &res);
    syb_options o{};
    EXPECT_EQ(syb_error_number(retrieve_parms_from_rap(&o, list, parms_, 0, 0)), 0);
    reslist_free(list);
    EXPECT_EQ(o.logger, nullptr);
    EXPECT_EQ(text("QVR_DEBUG_FILE"), "");
}

TEST(SybLogging, TheRawLogAndTheGlobalDebugLevel)
{
    const std::string dir = testutil::make_temp_dir("syblogs");
    tqv_parms_list_t *parms = tqv_parms_list_create(nullptr, 0);
    ASSERT_EQ(tqv_parms_list_init(parms, QXSybase_Bkup_Parms_Defs), nullptr);
    ASSERT_EQ(tqv_parms_list_add(parms, QXDA_Common_Parms_Defs), nullptr);
    const std::string debug = dir + "/debug.log";
    ASSERT_EQ(tqv_parms_list_overwrite(parms, "QVR_DEBUG_LEVEL", "8"), nullptr);
    ASSERT_EQ(tqv_parms_list_overwrite(parms, "QVR_DEBUG_FILE", debug.c_str()), nullptr);
    ASSERT_EQ(tqv_parms_list_overwrite(parms, "QVR_DPRINTF", "TRUE"), nullptr);
    syb_options o{};
    Debug = -1;
    EXPECT_EQ(syb_init_logging(&o, parms, dir.c_str()), nullptr);
    msg_post(8, msg_create(72497, 53000, "The precommand failed.\n"));
    msg_log_close();
    struct stat st {};
    EXPECT_EQ(stat((dir + "/krix_sybase.messages.raw").c_str(), &st), 0);
    EXPECT_GT(st.st_size, 0);
    EXPECT_EQ(o.debug_level, 8);
    ASSERT_NE(o.logger, nullptr);
    EXPECT_NE(o.logger->dests->flags & TQV_LOG_DEBUG_FILE, 0u);
    EXPECT_EQ(Debug, 5);
    // The notices go to standard output, one line each, at the debug level.
    ASSERT_NE(o.message_logger, nullptr);
    EXPECT_STREQ(o.message_logger->dests->name, "stdout");
    EXPECT_EQ(o.message_logger->dests->flags, uint32_t{TQV_LOG_NEWLINE});
    EXPECT_EQ(o.message_logger->dests->level, 8);
    tqv_logger_destroy(o.logger);
    o.logger = nullptr;

    // Without QVR_DPRINTF the client library stays quiet.
    ASSERT_EQ(tqv_parms_list_overwrite(parms, "QVR_DPRINTF", "FALSE"), nullptr);
    Debug = -1;
    EXPECT_EQ(syb_init_logging(&o, parms, dir.c_str()), nullptr);
    msg_log_close();
    ASSERT_NE(o.logger, nullptr);
    EXPECT_EQ(o.logger->dests->flags & TQV_LOG_DEBUG_FILE, 0u);
    EXPECT_EQ(Debug, 0);
    tqv_logger_destroy(o.logger);
    o.logger = nullptr;
    // Debug level 0 makes no debug logger, whatever file is named.
    const std::string quiet = dir + "/quiet.log";
    ASSERT_EQ(tqv_parms_list_overwrite(parms, "QVR_DEBUG_LEVEL", "0"), nullptr);
    ASSERT_EQ(tqv_parms_list_overwrite(parms, "QVR_DEBUG_FILE", quiet.c_str()), nullptr);
    EXPECT_EQ(syb_init_logging(&o, parms, dir.c_str()), nullptr);
    msg_log_close();
    EXPECT_EQ(o.logger, nullptr);
    tqv_logger_destroy(o.message_logger);
    tqv_parms_list_destroy(parms);
}

// Runs inside a private network namespace in which "dedup-host" is
// 127.0.0.2, where a stand-in runs a master daemon, and this host runs none:
// without a server the search finds the dedup client's host.
TEST(SybNetworkInner, DISABLED_TheServerIsSearchedFromTheDedupClient)
{
    if (!qvrsimd_test::inside_private_net())
        GTEST_SKIP();
    qvrsimd_test::Proc up;
    ASSERT_TRUE(up.start({"--address", "127.0.0.2"}, 111)) << up.error();
    syb_options o{};
    o.dedup_client = "dedup-host";
    EXPECT_EQ(syb_check_network_options(&o), "dedup-host");
    EXPECT_STREQ(o.client, "dedup-host");
    EXPECT_STREQ(o.server, "dedup-host");
}

TEST(SybNetwork, TheServerIsSearchedFromTheDedupClient)
{
    const qvrsimd_test::PrivateRun r =
        qvrsimd_test::run_private("SybNetworkInner.DISABLED_TheServerIsSearchedFromTheDedupClient",
                                  qvrsimd_test::kPort111Services,
                                  "127.0.0.1 localhost " + qvrsimd_test::local_host() +
                                      "\n127.0.0.2 dedup-host\n");
    if (r.skipped)
        GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << qvrsimd_test::failure_report(r.output);
}

TEST(SybNetwork, ClientAndServerAreFilledIn)
{
    char buffer[1024] = {};
    const std::string local = qj_getlocalhost(buffer, sizeof buffer);
    struct Row {
        const char *client, *server, *dedup_client;
        std::string client_out, server_out;
    } rows[] = {
        {"pubsclient", "backup-a", "dedup-host", "pubsclient", "backup-a"},
        {nullptr, "backup-a", "dedup-host", "dedup-host", "backup-a"},
        {nullptr, "backup-a", nullptr, local, "backup-a"},
    };
    for (const Row &r : rows) {
        syb_options o{};
        o.client = r.client;
        o.server = r.server;
        o.dedup_client = r.dedup_client;
        EXPECT_EQ(syb_check_network_options(&o), r.client_out) << r.client_out;
        EXPECT_STREQ(o.client, r.client_out.c_str());
        EXPECT_STREQ(o.server, r.server_out.c_str()) << r.client_out;
    }
    syb_options known{};
    known.client = "pubsclient";
    known.server = "backup-a";
    known.canonical_client = "pubsclient.example.com";
    EXPECT_EQ(syb_check_network_options(&known), "pubsclient.example.com");

    // No server to ask: no canonical name.
    syb_options none{};
    EXPECT_EQ(syb_error_number(set_local_clientname(&none)), 187047);
    EXPECT_EQ(none.canonical_client, nullptr);
}

}  // namespace
