// The channel's parameter set: option strings, the set rules, the
// environment, the phrase list, the checks, and secrets in the debug log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "liblocal/net/qjsocket.h"
#include "messages/vallist.h"
#include "oracle/qxora_parms.h"
#include "testutil/testfiles.h"

namespace {

// Exercises the channel's parameter set as it is filled from option strings, option files, the
// environment and a proxy parameter file, then checked and turned into the list for the snapshot
// service. The handle keeps two stores: typed parameters read through the get call, and an
// attribute list that also holds names the typed table does not know. Results depend on the order
// of the sets, so a fresh handle is made for each test, and again for each row where earlier sets
// would interfere. The helpers copy values out and free the originals.
class QxoraParms : public ::testing::Test {
protected:
    void SetUp() override
    {
        parms_ = qxora_parms_create(nullptr, 0);
        // A fatal failure here keeps the test body from running, so the tests can use the handle
        // unchecked.
        ASSERT_NE(parms_, nullptr);
    }
    void TearDown() override { qxora_parms_destroy(parms_); }
    std::string get(const char *name)
    {
        char *value = nullptr;
        tqv_error_t err = qxora_parms_get(parms_, name, &value);
        std::string out = err ? "<error>" : value ? value : "<none>";
        tqv_error_destroy(err);
        free(value);
        return out;
    }
    int message_of(tqv_error_t err)
    {
        // The number is read before the error is destroyed; 0 is no error and -1 an error without
        // a message.
        const int n = err && err->err ? err->err->structext.id : err ? -1 : 0;
        tqv_error_destroy(err);
        return n;
    }
    qxora_parms_t *parms_ = nullptr;
};

TEST_F(QxoraParms, OptionStringsSetTypedNamesAndKeepUnknownOnesForTheProxyList)
{
    ASSERT_EQ(qxora_parms_parse_options_string(parms_,
                                               "QVR_SERVER=alpha, NOT_A_PARAMETER=v1, QVR_GROUP=g"),
              nullptr);
    EXPECT_EQ(get("QVR_SERVER"), "alpha");
    EXPECT_EQ(get("QVR_GROUP"), "g");
    // The name is unknown to the typed table, so it lands in the attribute list and the typed get
    // refuses it.
    EXPECT_STREQ(attrlist_getvalue(parms_->proxy_attrs, "NOT_A_PARAMETER"), "v1");
    EXPECT_EQ(get("NOT_A_PARAMETER"), "<error>");
}

// A name of another application's table is ignored, one nobody knows fails;
// the compression mode is the channel's own, from the option string and
// from the environment.
TEST_F(QxoraParms, OtherApplicationsNamesAreIgnoredAndTheCompressionModeIsTheChannels)
{
    // The set reports success but stores nothing, which the refused get shows.
    EXPECT_EQ(qxora_parms_set(parms_, "MYSQL_BACKUP_DIR", "/m"), nullptr);
    EXPECT_EQ(get("MYSQL_BACKUP_DIR"), "<error>");
    tqv_error_t err = qxora_parms_set(parms_, "NOT_A_PARAMETER", "v");
    EXPECT_NE(err, nullptr);
    tqv_error_destroy(err);
    // The value contains a blank and no quotes; only a comma would end it.
    ASSERT_EQ(qxora_parms_parse_options_string(parms_, "QVR_COMPRESSION_MODE=-bzip2 -9"), nullptr);
    EXPECT_EQ(get("QVR_COMPRESSION_MODE"), "-bzip2 -9");
    setenv("QVR_COMPRESSION_MODE", "-gzip -1", 1);
    err = qxora_parms_from_env(parms_);
    // Unset before any check, because the environment is shared by the whole process and would
    // reach later tests.
    unsetenv("QVR_COMPRESSION_MODE");
    EXPECT_EQ(err, nullptr);
    tqv_error_destroy(err);
    // The environment was read last, so it replaces the value from the option string.
    EXPECT_EQ(get("QVR_COMPRESSION_MODE"), "-gzip -1");
}

TEST_F(QxoraParms, AnEmptyValueFailsAndKeepsWhatCameBefore)
{
    // Parameters are applied as they are read and nothing is rolled back: the server before the
    // empty value stays, and the group after it is never reached.
    EXPECT_EQ(message_of(
                  qxora_parms_parse_options_string(parms_,
                                                   "QVR_SERVER=alpha,QVR_CLIENT=,QVR_GROUP=g")),
              34342);
    EXPECT_EQ(get("QVR_SERVER"), "alpha");
    EXPECT_EQ(get("QVR_GROUP"), "<none>");
}

TEST_F(QxoraParms, SetRules)
{
    const struct {
        // A vector of pairs keeps the order, which is exactly what these rules depend on.
        std::vector<std::pair<const char *, const char *>> sets;
        const char *name;
        const char *expected;
    } rows[] = {
        {{{"QVR_SERVER_NIC", "host1"}, {"QVR_SERVER", "host2"}}, "QVR_SERVER", "host1"},
        {{{"QVR_SAVESET_NAME", "s"}, {"QVR_GROUP", "g"}}, "QVR_GROUP", "<none>"},
        {{{"QVR_SAVESET_NAME", "s"}, {"QVR_SERVER", "x"}}, "QVR_SERVER", "<none>"},
        {{{"QVR_SAVESET_NAME", "s"}, {"QVR_DATA_VOLUME_POOL", "p1"}}, "QVR_DATA_VOLUME_POOL", "p1"},
        {{{"QVR_DATA_VOLUME_POOL", "p0"},
          {"QVR_SAVESET_NAME", "s"},
          {"QVR_DATA_VOLUME_POOL", "p1"}},
         "QVR_DATA_VOLUME_POOL",
         "p0"},
        {{{"QVR_GROUP", "g1"}, {"QVR_GROUP", "g2"}}, "QVR_GROUP", "g2"},
    };
    for (const auto &r : rows) {
        qxora_parms_t *p = qxora_parms_create(nullptr, 0);
        ASSERT_NE(p, nullptr);
        // A set that a rule ignores still returns no error, so callers can't tell from the result
        // whether the value was taken.
        for (const auto &[name, value] : r.sets)
            EXPECT_EQ(qxora_parms_set(p, name, value), nullptr) << name;
        char *value = nullptr;
        ASSERT_EQ(qxora_parms_get(p, r.name, &value), nullptr);
        EXPECT_EQ(value ? value : "<none>", std::string(r.expected)) << r.name;
        free(value);
        qxora_parms_destroy(p);
    }
}

TEST_F(QxoraParms, PhraseListsFromTheEnvironmentForm)
{
    // Each phrase stands in a pair of single, double or back quotes, within which commas and other
    // quote marks are plain characters. Empty text is a valid empty list. Text outside quotes and
    // a quote left open have separate messages.
    const struct {
        const char *text;
        std::vector<std::string> phrases;
        int msgnum;
    } rows[] = {
        {"'a,b',  `c`", {"a,b", "c"}, 0},
        {"\"x'y\"", {"x'y"}, 0},
        {"", {}, 0},
        {"plain", {}, 38585},
        {"'open", {}, 38586},
        {"'a', b", {}, 38585},
    };
    for (const auto &r : rows) {
        val *list = nullptr;
        tqv_error_t err = qxora_parms_to_vallist(parms_, r.text, &list);
        std::vector<std::string> got;
        for (val *v = list; v; v = v->next)
            got.emplace_back(v->text);
        // Compared for failing rows too: "'a', b" has read one phrase before the error, yet the
        // list must come back empty.
        EXPECT_EQ(got, r.phrases) << r.text;
        EXPECT_EQ(message_of(err), r.msgnum) << r.text;
        vallist_free(list);
    }
}

TEST_F(QxoraParms, EnvironmentOrderLengthsAndTheRetentionStop)
{
    const std::string long_value(1024, 'x');
    setenv("DEBUG_LEVEL", "3", 1);
    setenv("QVR_DEBUG_LEVEL", "5", 1);
    // Values of 1023 and 1024 characters lie on either side of the length limit: the first is
    // stored, the second is not, and the error returned is still the one about retention.
    setenv("QVR_CLIENT", std::string(1023, 'c').c_str(), 1);
    setenv("QVR_GROUP", long_value.c_str(), 1);
    setenv("QVR_RETENTION_DISABLED", "TRUE", 1);
    setenv("QVR_SERVER", "after", 1);
    tqv_error_t err = qxora_parms_from_env(parms_);
    // Cleared before the first fatal check, which would otherwise leave these settings behind for
    // later tests.
    for (const char *n : {"DEBUG_LEVEL", "QVR_DEBUG_LEVEL", "QVR_CLIENT", "QVR_GROUP",
                          "QVR_RETENTION_DISABLED", "QVR_SERVER"})
        unsetenv(n);
    ASSERT_NE(err, nullptr);
    // Area and code are read first, because message_of destroys the error.
    EXPECT_EQ(err->area, 122);
    EXPECT_EQ(err->code, 123);
    EXPECT_EQ(message_of(err), 101256);
    int64_t level = 0;
    ASSERT_EQ(qxora_parms_get(parms_, "QVR_DEBUG_LEVEL", &level), nullptr);
    // Both level variables are set; the one with the prefix wins, 5 over 3.
    EXPECT_EQ(level, 5);
    EXPECT_EQ(get("QVR_CLIENT").size(), 1023u);
    EXPECT_EQ(get("QVR_GROUP"), "<none>");
    // Disabled retention ends the walk, so the server is not taken even though its variable was
    // set.
    EXPECT_EQ(get("QVR_SERVER"), "<none>");
}

TEST_F(QxoraParms, ChecksDeriveBrowseFromRetentionAndFillTheProgramDirectory)
{
    ASSERT_EQ(qxora_parms_parse_options_string(parms_,
                                               "QVR_SERVER=localhost, QVR_CLIENT=localhost, "
                                               "QVR_SAVESET_BROWSE=1 week"),
              nullptr);
    ASSERT_EQ(qxora_parms_check_parameters(parms_), nullptr);
    // Preset to a value the checks would not give, so the 0 below must have been written by the
    // get.
    int64_t browse = -5;
    ASSERT_EQ(qxora_parms_get(parms_, "QVR_SAVESET_BROWSE", &browse), nullptr);
    // No retention was given, so the one week asked for does not survive the checks.
    EXPECT_EQ(browse, 0);
    EXPECT_EQ(get("QVR_QXPATH"), "/usr/sbin");
    EXPECT_EQ(get("QVR_SERVER"), "localhost");
    EXPECT_NE(attrlist_find(parms_->proxy_attrs, "QVR_PLATFORM_NAMESPACE"), nullptr);
    EXPECT_EQ(parms_->checks_done, 1);
}

// A client that is unset, empty or starts with a blank is this host's name.
TEST_F(QxoraParms, ChecksNameThisHostWhenTheClientIsMissing)
{
    char host[1024] = "";
    qj_getlocalhost(host, sizeof host);
    ASSERT_NE(host[0], '\0');
    // The cast gives all entries one type; a bare nullptr next to string literals would keep the
    // list's type from being deduced. The null entry means the client is not set at all.
    for (const char *client : {static_cast<const char *>(nullptr), "", " blank", "given"}) {
        SCOPED_TRACE(client ? client : "unset");
        qxora_parms_t *p = qxora_parms_create(nullptr, 0);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(qxora_parms_set(p, "QVR_SERVER", "localhost"), nullptr);
        if (client) {
            // Set directly, an empty client is accepted, unlike in an option string, where it
            // fails with 34342.
            ASSERT_EQ(qxora_parms_set(p, "QVR_CLIENT", client), nullptr);
        }
        EXPECT_EQ(qxora_parms_check_parameters(p), nullptr);
        char *value = nullptr;
        ASSERT_EQ(qxora_parms_get(p, "QVR_CLIENT", &value), nullptr);
        EXPECT_STREQ(value, client && !strcmp(client, "given") ? "given" : host);
        free(value);
        qxora_parms_destroy(p);
    }
}

TEST_F(QxoraParms, RetentionDisabledFailsTheChecks)
{
    ASSERT_EQ(qxora_parms_parse_options_string(parms_,
                                               "QVR_SERVER=localhost, QVR_CLIENT=localhost, "
                                               "QVR_RETENTION_DISABLED=TRUE"),
              nullptr);
    // Parsing accepts the parameter and only the checks refuse it, with the same message as the
    // environment. checks_done stays 0, so a failed check does not count as done.
    EXPECT_EQ(message_of(qxora_parms_check_parameters(parms_)), 101256);
    EXPECT_EQ(parms_->checks_done, 0);
}

// No secret value reaches the debug log in clear, whichever line shows it.
TEST_F(QxoraParms, SecretsStayOutOfTheDebugLog)
{
    const std::string dir = testutil::make_temp_dir("qxparms");
    const std::string log = dir + "/debug.log";
    tqv_logger_t logger = tqv_logger_create(log.c_str(), 0x20, 9);
    ASSERT_NE(logger, nullptr);
    // Attached before the parse, so the lines written while parsing are examined as well as those
    // of the dump.
    ASSERT_EQ(qxora_parms_set_logger(parms_, logger), nullptr);
    ASSERT_EQ(qxora_parms_parse_options_string(parms_, "QVR_SERVER=alpha, ORACLE_PASSWORD=hunter2, "
                                                       "QVR_ENCRYPTION_PHRASES=sesame"),
              nullptr);
    qxora_parms_dump(parms_, logger, 0);
    // Detached before the logger is destroyed, so the handle, which lives until TearDown, does not
    // keep a pointer to it.
    ASSERT_EQ(qxora_parms_set_logger(parms_, nullptr), nullptr);
    tqv_logger_destroy(logger);
    const std::string text = testutil::read_file(log);
    // Proves that values are logged at all; without it an empty log would pass the two checks for
    // secrets.
    EXPECT_NE(text.find("alpha"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("sesame"), std::string::npos) << text;
    // Masking affects only the log: the stored password is unchanged.
    EXPECT_EQ(get("ORACLE_PASSWORD"), "hunter2");
}

TEST_F(QxoraParms, OptionFiles)
{
    const std::string dir = testutil::make_temp_dir("qxcfg");
    const std::string cfg = dir + "/krix.cfg";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before it is parsed.
    std::ofstream(cfg) << "QVR_SERVER = fromfile\nQVR_GROUP = grp\n";
    EXPECT_EQ(qxora_parms_parse_options_string(parms_, ("CONFIG_FILE=" + cfg).c_str()), nullptr);
    EXPECT_EQ(get("QVR_SERVER"), "fromfile");
    EXPECT_EQ(get("QVR_GROUP"), "grp");
    EXPECT_EQ(message_of(qxora_parms_parse_options_file(parms_, (dir + "/missing").c_str())),
              116856);
    // Without a path the result depends on this variable, so it is removed first and the call must
    // then give the message for having no file.
    unsetenv("QVR_CONFIG_FILE");
    EXPECT_EQ(message_of(qxora_parms_parse_options_file(parms_, nullptr)), 91829);
}

// The snapshot service gets a browse or retention time of zero with no
// value (the client resource's then holds), any other time as it is.
TEST_F(QxoraParms, AZeroTimeReachesTheProxyListWithoutAValue)
{
    ASSERT_EQ(qxora_parms_parse_options_string(
                  parms_, "QVR_SAVESET_BROWSE=0, QVR_SAVESET_RETENTION=1893456000"),
              nullptr);
    ASSERT_EQ(qxora_parms_proxy(parms_, 0), nullptr);
    const attr *browse = attrlist_find(parms_->proxy_attrs, "QVR_SAVESET_BROWSE");
    ASSERT_NE(browse, nullptr);
    // The streamed text is evaluated only when the check fails, that is when values is not null,
    // so reading through it is valid there. The attribute itself must exist, since no value and no
    // attribute are different things in this list.
    EXPECT_EQ(browse->values, nullptr) << browse->values->text;
    EXPECT_STREQ(attrlist_getvalue(parms_->proxy_attrs, "QVR_SAVESET_RETENTION"), "1893456000");
}

// The proxy file fills only what is unset in the typed list, while the list
// for the snapshot service carries the file's values; secrets stay masked
// in the log.
TEST_F(QxoraParms, TheProxyListTakesTheParameterFileOverTheTypedValues)
{
    const std::string dir = testutil::make_temp_dir("qxproxy");
    const std::string pfile = dir + "/proxy.pfile";
    // One name that the option string also sets, one known but unset, one unknown and one secret,
    // so each path through the merge is taken once.
    std::ofstream(pfile)
        << "QVR_SERVER=beta\nQVR_GROUP=fromfile\nNEWPARM=v\nORACLE_PASSWORD=hunter2\n";
    const std::string log = dir + "/debug.log";
    tqv_logger_t logger = tqv_logger_create(log.c_str(), 0x20, 9);
    ASSERT_EQ(qxora_parms_set_logger(parms_, logger), nullptr);
    ASSERT_EQ(qxora_parms_parse_options_string(
                  parms_, ("QVR_SERVER=alpha, UNKNOWN_ONE=x, QVR_PROXY_PFILE=" + pfile).c_str()),
              nullptr);
    ASSERT_EQ(qxora_parms_proxy(parms_, 0), nullptr);
    // The server shows the split: the typed store keeps "alpha" from the option string, while the
    // attribute list carries "beta" from the file.
    EXPECT_EQ(get("QVR_SERVER"), "alpha");
    EXPECT_EQ(get("QVR_GROUP"), "fromfile");
    EXPECT_STREQ(attrlist_getvalue(parms_->proxy_attrs, "QVR_SERVER"), "beta");
    EXPECT_STREQ(attrlist_getvalue(parms_->proxy_attrs, "NEWPARM"), "v");
    EXPECT_STREQ(attrlist_getvalue(parms_->proxy_attrs, "UNKNOWN_ONE"), "x");
    const attr *meta = attrlist_find(parms_->proxy_attrs, "QVR_SNAP_METADATA");
    ASSERT_NE(meta, nullptr);
    std::vector<std::string> entries;
    for (const val *v = meta->values; v; v = v->next)
        entries.emplace_back(v->text);
    ASSERT_EQ(entries.size(), 4u);
    // The application entry is present but empty because db_name is not set yet.
    EXPECT_EQ(entries[2], "__APPLICATION-INFO__=");
    EXPECT_EQ(entries[3], "__CONSISTENCY_TYPE__=app-consistent");
    // Allocated with strdup because the handle owns the name from here on.
    parms_->db_name = strdup("ORCL");
    ASSERT_EQ(qxora_parms_proxy_update(parms_), nullptr);
    // Looked up again because the update rewrites this attribute; the pointer from before is not
    // reused.
    meta = attrlist_find(parms_->proxy_attrs, "QVR_SNAP_METADATA");
    ASSERT_NE(meta, nullptr);
    ASSERT_NE(meta->values->next->next, nullptr);
    EXPECT_STREQ(meta->values->next->next->text, "__APPLICATION-INFO__=ORCL");
    // After the update the application entry is the last of three: it now carries the database
    // name, and the consistency entry is gone.
    EXPECT_EQ(meta->values->next->next->next, nullptr);
    ASSERT_EQ(qxora_parms_set_logger(parms_, nullptr), nullptr);
    tqv_logger_destroy(logger);
    const std::string text = testutil::read_file(log);
    EXPECT_NE(text.find("The proxy parameters are:"), std::string::npos);
    // The password came from the proxy file and not from the option string, so values read there
    // must be masked too.
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
}

}  // namespace
