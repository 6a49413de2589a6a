// Client helpers: stored passwords checked against openssl and Python's
// PBKDF2 (the key is the default pass phrase's data key), the prompt's
// attempts on a terminal without echo, the retry rule, host names and addresses, and argument errors.
#include "module/app/tqv_client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <sstream>
#include <string>

#include "module/app/tqv_datakey.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/rap/rap_varp.h"
#include "qvr/lib/rap/resencrypt.h"
#include "testutil/testfiles.h"

namespace {

// Checks the client helpers against independent peers: shell tools and Python recompute keys and
// decrypt passwords, a pseudo-terminal plays the user, and hostname lists the addresses. The tests
// on the Phrase fixture derive their keys from this phrase, which the fixture puts in the
// environment before each test and removes afterwards. Some tests need a process of their own,
// because the crypto configuration is read once and because a changed host name must not reach the
// machine; they run part of themselves in a child and judge it by its status or output. The legacy
// key is state of the whole process.
const char kPhrase[] = "a test pass phrase for the data key";

// The variable is set again for every test, so a test may change the phrase, and tests outside
// this fixture run without it.
class Phrase : public ::testing::Test {
protected:
    void SetUp() override { setenv("QVR_DEFAULT_PASS_PHRASE", kPhrase, 1); }
    void TearDown() override { unsetenv("QVR_DEFAULT_PASS_PHRASE"); }
};

// openssl and Python decrypt the stored form "\t$1$IV$HEX" with the first 16
// bytes of PBKDF2-HMAC-SHA1(phrase, SHA1(phrase + 4321 zero bytes), 1000).
std::string peer_decrypt(const std::string &stored)
{
    // The prefix "\t$1$" takes 4 characters, the IV the next 16 (positions 4 to 19) and a "$"
    // position 20, so the hex text starts at 21.
    std::string iv = stored.substr(4, 16);
    std::string hex = stored.substr(21);
    std::string dir = testutil::make_temp_dir("pwpeer");
    // The IV's 16 characters are themselves the IV bytes, so od turns them into the hex form that
    // openssl expects. The phrase is pasted into a Python literal inside a double-quoted shell
    // argument, so it must contain no quotes, dollar signs or backslashes.
    std::string cmd =
        "K=$(python3 -c \"import hashlib;p=b'" + std::string(kPhrase) +
        "';print(hashlib.pbkdf2_hmac('sha1',p,hashlib.sha1(p+bytes(4321)).digest(),1000,32)[:16].hex())\")"
        " && IV=$(printf %s '" +
        iv +
        "' | od -An -tx1 | tr -d ' \\n')"
        " && printf %s '" +
        hex + "' | xxd -r -p | openssl enc -d -aes-128-cbc -K $K -iv $IV";
    int status = -1;
    std::string out = testutil::run_output(cmd, &status);
    testutil::remove_tree(dir);
    return status == 0 ? out : "<failed>";
}

TEST_F(Phrase, StoredPasswordsUseTheDefaultDataKey)
{
    const std::string dir = testutil::make_temp_dir("pwlog");
    const std::string log_path = dir + "/log";
    std::fclose(std::fopen(log_path.c_str(), "w"));
    // Entry and exit tracing is switched on so that the search of the log below covers what both
    // calls trace about their arguments.
    tqv_logger_t logger = tqv_logger_create(log_path.c_str(), TQV_LOG_NEWLINE | TQV_LOG_ENTRY_EXIT,
                                            9);

    // The last text is exactly one 16-byte AES block, so padding adds a whole second block; the
    // other two fill only part of a block.
    for (const char *plain : {"s3cret pass", "zq9", "exactly sixteen!"}) {
        SCOPED_TRACE(plain);
        char *stored = nullptr;
        ASSERT_EQ(tqv_encrypt(logger, plain, &stored), nullptr);
        ASSERT_NE(stored, nullptr);
        ASSERT_EQ(std::strncmp(stored, "\t$1$", 4), 0);
        EXPECT_EQ(peer_decrypt(stored), plain);
        char *back = nullptr;
        ASSERT_EQ(tqv_decrypt(logger, stored, &back), nullptr);
        EXPECT_STREQ(back, plain);
        EXPECT_EQ(testutil::read_file(log_path).find(plain), std::string::npos);
        std::free(back);
        std::free(stored);
    }
    // A different phrase cannot read what the first one stored.
    char *stored = nullptr;
    ASSERT_EQ(tqv_encrypt(nullptr, "abc", &stored), nullptr);
    setenv("QVR_DEFAULT_PASS_PHRASE", "another phrase", 1);
    char *back = nullptr;
    errinfo *rec = tqv_decrypt(nullptr, stored, &back);
    // A wrong key usually breaks the padding and gives an error, but by chance the padding can
    // look valid and yield garbage. Either outcome passes, as long as the text is not the
    // original.
    EXPECT_TRUE(rec != nullptr || (back && std::strcmp(back, "abc") != 0));
    std::free(back);
    std::free(stored);

    char *none = nullptr;
    // Each missing argument has its own number, so a caller can tell a missing text from a missing
    // place for the result.
    EXPECT_EQ(tqv_encrypt(nullptr, nullptr, &none)->structext.id, 101960);
    EXPECT_EQ(tqv_encrypt(nullptr, "x", nullptr)->structext.id, 101961);
    EXPECT_EQ(tqv_decrypt(nullptr, nullptr, &none)->structext.id, 101962);
    EXPECT_EQ(tqv_decrypt(nullptr, "x", nullptr)->structext.id, 101963);
    tqv_logger_destroy(logger);
    testutil::remove_tree(dir);
}

// Runs the prompt in a child whose terminal is a pseudo-terminal: each line
// is typed once the prompt asks for it. The terminal's output, and the
// child's answer: the decrypted password, or "#" and the message number.
struct Typed {
    std::string screen, answer;
};
Typed type_at_the_prompt(const std::deque<std::string> &lines)
{
    int answer[2];
    if (pipe(answer) != 0)
        return {};
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        close(answer[0]);
        // The result starts out non-null so that a failed prompt has to clear it. If it does not,
        // the answer gains a suffix and no longer equals "#18535".
        char *stored = strdup("stale");
        errinfo *rec = tqv_get_pwd_from_user(nullptr, &stored);
        char *back = nullptr;
        std::string out = rec ? "#" + std::to_string(rec->structext.id)
                          : tqv_decrypt(nullptr, stored, &back) ? std::string("#decrypt")
                                                                : std::string(back);
        if (rec && stored)
            out += " and a stored text";
        ssize_t ignored = write(answer[1], out.data(), out.size());
        (void)ignored;
        // _exit() skips the exit handlers and buffered output that the child inherited from the
        // test program, which would otherwise run or be printed twice.
        _exit(0);
    }
    // The parent must drop its copy of the write end, or reading the answer to its end would never
    // finish.
    close(answer[1]);
    Typed t;
    std::deque<std::string> left = lines;
    size_t prompts_seen = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // The one-second timeout brings the loop back to the deadline check even when the child
        // stays silent.
        if (std::chrono::steady_clock::now() > until || poll(&p, 1, 1000) < 0)
            break;
        // Input is handled before a hang-up, so output still waiting when the child exits is read
        // first.
        if (p.revents & POLLIN) {
            char buf[512];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;  // the child closed its terminal
            t.screen.append(buf, static_cast<size_t>(n));
        } else if (p.revents & (POLLHUP | POLLERR)) {
            break;
        }
        // Prompts are counted over the whole screen so far, because one may arrive split across
        // two reads. A line is typed only when the count has grown; typed earlier, it could be
        // echoed before the prompt turns echo off.
        size_t prompts = 0;
        for (size_t at = 0; (at = t.screen.find("password:  ", at)) != std::string::npos; ++at)
            ++prompts;
        if (prompts > prompts_seen && !left.empty()) {
            prompts_seen = prompts;
            const std::string line = left.front() + "\n";
            left.pop_front();
            if (write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                break;
        }
    }
    int status = 0;
    // The child may finish before anyone reads its answer, because the short text fits in the
    // pipe's buffer.
    waitpid(pid, &status, 0);
    close(master);
    t.answer = testutil::read_fd(answer[0]);
    close(answer[0]);
    return t;
}

// The legacy scrambling key: the setting's first 7 characters, else 7
// letters or digits taken from the data key's last bytes, last first.
TEST_F(Phrase, LegacyKeyFromTheSettingOrTheDataKey)
{
    // Copied into a string, because the key belongs to the whole process and is replaced below;
    // the last line of the test puts it back.
    const std::string saved = get_rap_p_varp()->legacy_key;
    int status = -1;
    // Each byte modulo 36 picks from 26 letters and then 10 digits, starting at the last byte,
    // k[31]. A byte of 40 gives index 4, the letter "e".
    const std::string want = testutil::run_output(
        "python3 -c \"import hashlib;p=b'" + std::string(kPhrase) +
            "';k=hashlib.pbkdf2_hmac('sha1',p,hashlib.sha1(p+bytes(4321)).digest(),1000,32);"
            "L='abcdefghijklmnopqrstuvwxyz0123456789';"
            "print(''.join(L[k[31-i]%36] for i in range(7)),end='')\"",
        &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(want.size(), 7u);
    unsetenv(TQV_LEGACY_KEY_ENV);
    EXPECT_EQ(tqv_set_legacy_key(), 0);
    EXPECT_EQ(std::string(get_rap_p_varp()->legacy_key), want);

    // The phrase is still set here, so this also shows that the setting takes precedence over the
    // data key.
    setenv(TQV_LEGACY_KEY_ENV, "Set4ThisSite", 1);
    EXPECT_EQ(tqv_set_legacy_key(), 0);
    EXPECT_STREQ(get_rap_p_varp()->legacy_key, "Set4Thi");
    unsetenv(TQV_LEGACY_KEY_ENV);
    setrapcryptkey(saved.c_str());
}

// A crypto library that offers no algorithm cannot derive the data key:
// nothing is stored, and the keys in force stay as they were.
TEST_F(Phrase, UnderivableDataKeyStoresNothing)
{
    std::string dir;
    // Only the process that starts without this variable writes the configuration; the fresh one
    // inherits OPENSSL_CONF from it.
    if (!std::getenv("KRIX_TEST_FRESH")) {
        dir = testutil::make_temp_dir("nocrypto");
        const std::string conf = dir + "/openssl.cnf";
        FILE *f = std::fopen(conf.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Activating a provider explicitly keeps OpenSSL from loading its default one, and the
        // null provider offers no algorithms.
        std::fputs("openssl_conf = init\n[init]\nproviders = prov\n[prov]\nnull = null_sect\n"
                   "[null_sect]\nactivate = 1\n",
                   f);
        std::fclose(f);
        setenv("OPENSSL_CONF", conf.c_str(), 1);
    }
    // The configuration is read once, at the library's first use.
    if (!testutil::in_fresh_process()) {
        unsetenv("OPENSSL_CONF");
        testutil::remove_tree(dir);
        return;
    }
    unsigned char key[TQV_DATA_KEY_LEN];
    // A known filling shows whether a failed derivation wrote into the caller's buffer.
    std::memset(key, 0x5A, sizeof key);
    EXPECT_EQ(tqv_default_data_key(key), -1);
    EXPECT_EQ(key[0], 0x5A);
    EXPECT_EQ(tqv_set_data_key(), -1);
    // A recognisable key is put in force first, so that the failed call can be seen to leave it
    // alone.
    setrapcryptkey("before");
    EXPECT_EQ(tqv_set_legacy_key(), -1);
    EXPECT_STREQ(get_rap_p_varp()->legacy_key, "before");
    char *stored = nullptr;
    errinfo *rec = tqv_encrypt(nullptr, "pw", &stored);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->structext.id, 101960);
    EXPECT_EQ(stored, nullptr);
    err_free(rec);
}

TEST_F(Phrase, PromptAllowsThreeAttemptsWithoutEcho)
{
    // An attempt is a pair of equal entries, but an empty or non-ASCII first entry is refused at
    // once without asking for the second. In the sixth case the unequal pair is attempt one, the
    // empty line attempt two and the matching pair attempt three, which succeeds. In the seventh
    // the third attempt is another unequal pair, so 18535 results.
    struct {
        std::deque<std::string> lines;
        const char *answer;
    } cases[] = {
        {{"Sesame42", "Sesame42"}, "Sesame42"},
        {{"first1", "second2", "Sesame42", "Sesame42"}, "Sesame42"},
        {{"", "", ""}, "#18535"},
        {{"first1", "second2", "third3", "fourth4", "fifth5", "sixth6"}, "#18535"},
        {{"\xc3\xa9t\xc3\xa9", "Sesame42", "Sesame42"}, "Sesame42"},
        {{"first1", "second2", "", "Sesame42", "Sesame42"}, "Sesame42"},
        {{"first1", "second2", "", "third3", "fourth4"}, "#18535"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.lines.front());
        const Typed t = type_at_the_prompt(c.lines);
        EXPECT_EQ(t.answer, c.answer) << t.screen;
        for (const std::string &line : c.lines) {
            // An empty string is found in any text, so empty lines cannot be tested for echo.
            if (!line.empty()) {
                EXPECT_EQ(t.screen.find(line), std::string::npos) << "echoed: " << t.screen;
            }
        }
    }
    EXPECT_EQ(tqv_get_pwd_from_user(nullptr, nullptr)->structext.id, 72464);
}

TEST_F(Phrase, PasswordFromParameters)
{
    const tqv_parm_def_t *const defs[] = {&USER_PSWD_Parm_Def, nullptr};
    tqv_parms_list_t *parms = tqv_parms_list_create(nullptr, 1);
    ASSERT_EQ(tqv_parms_list_init(parms, defs), nullptr);
    char sentinel[] = "x";
    // Starting from a non-null pointer proves that the call itself sets the result to null when
    // the parameter has no value.
    char *out = sentinel;
    EXPECT_EQ(tqv_get_pwd_from_parms(nullptr, parms, "USER_PSWD", &out), nullptr);
    EXPECT_EQ(out, nullptr);  // not set
    char *stored = nullptr;
    ASSERT_EQ(tqv_encrypt(nullptr, "db2pw", &stored), nullptr);
    // The parameter holds the encrypted form, and the helper hands back the plain text, which the
    // caller frees.
    ASSERT_EQ(tqv_parms_list_set(parms, "USER_PSWD", stored), nullptr);
    EXPECT_EQ(tqv_get_pwd_from_parms(nullptr, parms, "USER_PSWD", &out), nullptr);
    EXPECT_STREQ(out, "db2pw");
    std::free(out);
    out = nullptr;
    // A name the list does not know is an error, unlike a known name without a value or a missing
    // list.
    EXPECT_NE(tqv_get_pwd_from_parms(nullptr, parms, "NOT_THERE", &out), nullptr);
    EXPECT_EQ(tqv_get_pwd_from_parms(nullptr, nullptr, "USER_PSWD", &out), nullptr);
    std::free(stored);
    tqv_parms_list_destroy(parms);
}

TEST(ClientHelpers, RetryableServerErrors)
{
    // The codes probe both sides of the rule: 29999 may be retried and 30000 may not, and 20005
    // may while its neighbours 20000 and 20010 may not.
    struct {
        int code;
        int expect;
    } cases[] = {{3001, 1},  {-13, 1},   {20005, 1}, {20000, 0}, {20010, 0},
                 {30000, 0}, {23011, 1}, {1000, 0},  {-1, 0},    {29999, 1}};
    for (auto &c : cases) {
        // Everything but the code is zero, so the answer depends on the code alone.
        errinfo rec{};
        rec.code = c.code;
        EXPECT_EQ(tqv_retryable_rpc_err(&rec), c.expect) << c.code;
    }
    EXPECT_EQ(tqv_retryable_rpc_err(nullptr), 0);
}

TEST(ClientHelpers, HostsAndAddresses)
{
    EXPECT_EQ(tqv_validhost(nullptr, ""), -1);
    EXPECT_EQ(tqv_validhost(nullptr, nullptr), -1);
    EXPECT_EQ(tqv_validhost(nullptr, "localhost"), 0);
    // The top-level name "invalid" is reserved and never resolves, so this does not depend on the
    // network.
    EXPECT_EQ(tqv_validhost(nullptr, "no-such-host.invalid"), -1);

    // Every address Debian's hostname -I lists (no loopback, no link-local)
    // is among ours, and none of ours is a loopback address.
    std::set<std::string> ours;
    val *list = tqv_get_ip_addresses();
    for (const val *v = list; v; v = v->next)
        ours.insert(v->text);
    vallist_free(list);
    for (const std::string &a : ours) {
        // rfind() with position 0 tests only the start of the text; 0 would mean that the address
        // begins with "127.".
        EXPECT_NE(a.rfind("127.", 0), 0u) << a;
        EXPECT_NE(a, "::1");
    }
    std::istringstream peer(testutil::run_output("hostname -I"));
    for (std::string a; peer >> a;)
        EXPECT_TRUE(ours.count(a)) << a;

    // The attribute starts with a wrong value, so the call has to replace it and not append to it:
    // the first value is the one checked below.
    attr *attrs = attrlist_build("IP address", "stale", nullptr, nullptr);
    ASSERT_EQ(tqv_get_client_attrs(&attrs), nullptr);
    attr *ip = attrlist_find(attrs, "IP address");
    // On a machine with no address but loopback there is nothing to compare the attribute with.
    if (!ours.empty()) {
        ASSERT_NE(ip, nullptr);
        EXPECT_TRUE(ours.count(ip->values->text));
    }
    attrlist_free(attrs);
    tqv_error_t err = tqv_get_client_attrs(nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->area, TQV_AREA_CLIENT);
    EXPECT_EQ(err->code, TQV_ERR_BAD_VALUE);
    EXPECT_EQ(err->err->structext.id, 74864);
    tqv_error_destroy(err);
}

TEST(ClientHelpers, ServerCallsRefuseMissingArguments)
{
    char *name = nullptr;
    // Each row leaves out one argument. An empty string counts as missing just as a null pointer
    // does.
    struct {
        const char *server, *client;
        char **out;
        int msgnum;
    } names[] = {{"", "c", &name, 68655}, {"s", nullptr, &name, 68656}, {"s", "c", nullptr, 68657}};
    for (auto &c : names) {
        tqv_error_t err = tqv_get_canonical_clientname(c.server, c.client, c.out);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->area, TQV_AREA_UTIL);
        EXPECT_EQ(err->code, TQV_ERR_MISSING_ARG);
        EXPECT_EQ(err->err->structext.id, c.msgnum);
        tqv_error_destroy(err);
    }
    EXPECT_EQ(tqv_verify_pool_name(nullptr, "", "p")->structext.id, 182187);
    EXPECT_EQ(tqv_verify_pool_name(nullptr, "s", nullptr)->structext.id, 182188);
}

}  // namespace

namespace {

// Runs in the child that LocalNameFollowsTheResolver starts.
TEST(ClientNameChild, DISABLED_LocalName)
{
    // The DISABLED prefix keeps this out of ordinary runs; the variable also skips it when someone
    // runs the disabled tests by hand.
    const char *expect = std::getenv("KRIX_LOCALNAME_CHILD");
    if (!expect)
        GTEST_SKIP() << "run by ClientHelpers.LocalNameFollowsTheResolver";
    const std::string log_path = std::string(std::getenv("KRIX_LOCALNAME_LOG"));
    std::fclose(std::fopen(log_path.c_str(), "w"));
    tqv_logger_t logger = tqv_logger_create(log_path.c_str(), TQV_LOG_NEWLINE, 5);
    char *name = tqv_get_local_clientname(logger);
    // Printed to standard output because the parent is another process and finds the result by
    // searching for "NAME=".
    std::printf("NAME=%s\n", name ? name : "<none>");
    std::free(name);
    tqv_logger_destroy(logger);
}

// A host name that resolves to a loopback address is no client name.
TEST(ClientHelpers, LocalNameFollowsTheResolver)
{
    // Creating the namespaces with unshare this way takes root.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs namespaces";
    char self[4096] = {};
    // readlink() writes no terminator; the zeroed buffer and the size less one guarantee that
    // there is one.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The second address is from a range reserved for documentation: it is not loopback, and
    // resolving the name to it takes nothing but the hosts file.
    struct {
        const char *hosts;
        const char *name;
        const char *logged;
    } cases[] = {
        {"127.0.0.1 krixloophost\n", "<none>", "is resolved to the loopback address."},
        {"192.0.2.77 krixloophost\n", "krixloophost", nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.hosts);
        std::string dir = testutil::make_temp_dir("localname");
        FILE *fp = std::fopen((dir + "/hosts").c_str(), "w");
        std::fputs(c.hosts, fp);
        std::fclose(fp);
        int status = -1;
        // The host name and the mount over /etc/hosts change only inside the new namespaces, and
        // the private remount keeps the mount from spreading back. exec replaces the shell, so the
        // status is that of the test program.
        std::string out = testutil::run_output(
            "unshare --uts --mount sh -c 'mount --make-rprivate / && mount --bind " + dir +
                "/hosts /etc/hosts && hostname krixloophost && KRIX_LOCALNAME_CHILD=1 "
                "KRIX_LOCALNAME_LOG=" +
                dir + "/log exec " + self +
                " --gtest_filter=ClientNameChild.DISABLED_LocalName"
                " --gtest_also_run_disabled_tests' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << out;
        // The status alone is not enough, because a skipped test also exits with 0; the newline
        // makes the name match to its end.
        EXPECT_NE(out.find(std::string("NAME=") + c.name + "\n"), std::string::npos) << out;
        std::string log = testutil::read_file(dir + "/log");
        if (c.logged) {
            EXPECT_NE(log.find(std::string("'krixloophost' ") + c.logged), std::string::npos)
                << log;
        }
        testutil::remove_tree(dir);
    }
}

}  // namespace
