// Wrapper set-up, the FIPS switch file, random numbers and OpenSSL error records.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "comssl/comssl.h"
#include "comssl/comssl_internal.h"
#include "comssl/tests/comssl_pki_testutil.h"
#include "comssl/tests/rand_fake.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "testutil/testfiles.h"

namespace {

using pki_test::collect;
using pki_test::Printed;
using pki_test::printed_contains;

// A temporary product root holding the debug directory of the FIPS switch.
class Comssl : public ::testing::Test {
protected:
    // Both the sysroot and QVR_DIR_PATH point here. SetUp creates it afresh for each test and
    // TearDown deletes the whole tree, so nothing written below it outlives the test.
    std::string dir;

    void SetUp() override
    {
        dir = testutil::make_temp_dir("comssl_");
        ASSERT_FALSE(dir.empty());
        qj_set_sysroot(dir);
        setenv("QVR_DIR_PATH", dir.c_str(), 1);
        ASSERT_EQ(0, system(("mkdir -p '" + dir + "/debug'").c_str()));
        Printed.clear();
        msg_callback_set(collect);
        // Runs once the callback is in place. The root is already set too, so the library starts
        // each test body unloaded and pointed at this test's directory.
        unloaded();
    }
    void TearDown() override
    {
        // The library is reset while the callback and the root still exist; the directory goes
        // last.
        unloaded();
        msg_callback_set(nullptr);
        EXPECT_EQ(0, testutil::remove_tree(dir));
    }
    // Each test starts from a library not yet set up: what an earlier one loaded
    // (or switched off) stays out of it.
    static void unloaded()
    {
        // The environment belongs to the process, so a test that sets this variable relies on the
        // reset in TearDown to remove it again.
        unsetenv("COMSSL_NOOP");
        // Releases the lock table but leaves the loaded flag as it was, which is why
        // comssl_set_unloaded must follow before a later comssl_init does its work again. A
        // returned record belongs to the caller.
        if (errinfo *e = comssl_cleanup())
            err_free(e);
        comssl_set_unloaded();
        Comssl_state.fips_check_disabled.store(0);
        // The no-op test expects -1 from comssl_ssl_get_app_data_index; an index obtained by an
        // earlier test would break that.
        Comssl_state.userdata_index.store(-1);
        ERR_clear_error();
        // The setting lives in OpenSSL's default library context and so outlasts a test. Left on
        // without a FIPS provider, later algorithm fetches would find nothing.
        EVP_default_properties_enable_fips(nullptr, 0);
    }
    // Creates or removes the switch file. It is left empty, since its presence is what the tests
    // vary. Removing an absent file is harmless because the result of unlink is ignored.
    void fips_file(bool present)
    {
        std::string f = dir + "/debug/fipsenable";
        if (present) {
            FILE *fp = fopen(f.c_str(), "w");
            ASSERT_NE(fp, nullptr);
            fclose(fp);
        } else {
            unlink(f.c_str());
        }
    }
};

// Takes ownership of the record and frees it. The call under test must be the latest one to set
// the qj error, as that is read here too. On a null record the ASSERT leaves this helper but not
// the calling test.
void expect_arg_error(errinfo *e)
{
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 15022);
    EXPECT_EQ(qj_error_to_errno(qj_error_get_last()), EINVAL);
    err_free(e);
}

// ---- set-up and tear-down ----

TEST_F(Comssl, InitLoadsAndCleanupReleasesTheLockTable)
{
    EXPECT_EQ(Comssl_state.loaded.load(), 0);
    EXPECT_EQ(comssl_init(), nullptr);
    EXPECT_EQ(Comssl_state.loaded.load(), 1);
    // Fatal on failure, because the next line reads the first entry of the table.
    ASSERT_NE(Comssl_state.lock_table, nullptr);
    EXPECT_NE(Comssl_state.lock_table[0], nullptr);
    EXPECT_GE(comssl_ssl_get_app_data_index(), 0);
    EXPECT_EQ(comssl_init(), nullptr);  // once only

    EXPECT_EQ(comssl_cleanup(), nullptr);
    EXPECT_EQ(Comssl_state.lock_table, nullptr);
    EXPECT_EQ(Comssl_state.loaded.load(), 1);  // clean-up leaves the state
    EXPECT_EQ(comssl_cleanup(), nullptr);      // nothing left to release

    comssl_set_unloaded();
    EXPECT_EQ(Comssl_state.loaded.load(), 0);
    EXPECT_EQ(comssl_init(), nullptr);  // the whole initialiser again
    EXPECT_NE(Comssl_state.lock_table, nullptr);
    EXPECT_EQ(comssl_cleanup(), nullptr);
}

TEST_F(Comssl, NoopSwitchLoadsWithoutTouchingOpenSSL)
{
    setenv("COMSSL_NOOP", "1", 1);
    fips_file(true);  // would fail a real set-up
    EXPECT_EQ(comssl_init(), nullptr);
    EXPECT_EQ(Comssl_state.loaded.load(), 1);
    EXPECT_EQ(Comssl_state.lock_table, nullptr);
    EXPECT_EQ(comssl_ssl_get_app_data_index(), -1);
    EXPECT_TRUE(Printed.empty());
}

// Relies on no FIPS provider being available to the test process. The first failure is remembered:
// later calls give the same text without printing, until comssl_set_unloaded clears it.
TEST_F(Comssl, FipsFileWithoutFipsProviderFailsUntilUnloaded)
{
    fips_file(true);
    errinfo *e = comssl_init();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 15022);
    EXPECT_STREQ(e->text, "An error was encountered while initializing the ZizuvaZIZ library\n");
    EXPECT_EQ(e->structext.id, 89616);
    err_free(e);
    EXPECT_TRUE(printed_contains("Unable to initialize SSL library: ")) << Printed.size();
    EXPECT_EQ(Comssl_state.loaded.load(), 0);
    // The failed switch leaves the algorithms usable.
    EXPECT_FALSE(EVP_default_properties_is_fips_enabled(nullptr));
    unsigned char r[8];
    EXPECT_EQ(RAND_bytes(r, sizeof r), 1);
    // A fetch without properties uses the defaults, so it would fail here if the failed switch had
    // left "fips=yes" among them.
    EVP_CIPHER *aes = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EXPECT_NE(aes, nullptr);
    EVP_CIPHER_free(aes);

    // Not retried even though the cause is gone.
    fips_file(false);
    Printed.clear();
    char buf[128];
    EXPECT_EQ(comssl_X_init(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "An error was encountered while initializing the ZizuvaZIZ library\n");
    // Ten bytes hold nine characters and the terminator, so the text is cut after "An error " and
    // still ends properly.
    char small[10];
    EXPECT_EQ(comssl_X_init(small, sizeof small), 1);
    EXPECT_STREQ(small, "An error ");
    EXPECT_TRUE(Printed.empty());

    comssl_set_unloaded();
    EXPECT_EQ(comssl_X_init(buf, sizeof buf), 0);
    EXPECT_EQ(Comssl_state.loaded.load(), 1);
    EXPECT_FALSE(printed_contains("Attempt to seed"));
    EXPECT_EQ(comssl_X_cleanup(buf, sizeof buf), 0);
}

TEST_F(Comssl, FipsModeAlreadyOnIsAccepted)
{
    fips_file(true);
    // This changes just the default property query and needs no FIPS provider, so it succeeds
    // where the switch made by comssl_init would fail.
    ASSERT_EQ(1, EVP_default_properties_enable_fips(nullptr, 1));
    Debug = 5;
    testing::internal::CaptureStderr();
    errinfo *e = comssl_init();
    std::string err = testing::internal::GetCapturedStderr();
    // Reset before the checks, since Debug is global and the fixture does not restore it.
    Debug = 0;
    EXPECT_EQ(e, nullptr);
    err_free(e);
    EXPECT_NE(err.find("FIPS mode is already initialized, skipping fips mode reinit\n"),
              std::string::npos)
        << err;
}

TEST_F(Comssl, DisabledFipsCheckIgnoresTheFile)
{
    fips_file(true);
    // Has to precede comssl_init, which otherwise fails on the same file, as
    // FipsFileWithoutFipsProviderFailsUntilUnloaded shows.
    comssl_openssl_disable_fips_mode();
    EXPECT_EQ(comssl_init(), nullptr);
    EXPECT_EQ(Comssl_state.loaded.load(), 1);
}

TEST_F(Comssl, LibraryVersionIsUnknown)
{
    char buf[16];
    EXPECT_EQ(comssl_X_get_ssl_library_version(buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "unknown");
    // The result is the full length, 7, even when the text is cut: four bytes take "unk" and the
    // terminator. A caller can detect truncation by comparing the result with its buffer size.
    char tiny[4];
    EXPECT_EQ(comssl_X_get_ssl_library_version(tiny, sizeof tiny), 7);
    EXPECT_STREQ(tiny, "unk");
}

// ---- random numbers ----

// The generator of rand_fake.cpp, on for the test and off after it.
class ComsslRand : public Comssl {
protected:
    void SetUp() override
    {
        // The fake starts after the base set-up and stops before the base tear-down, so the
        // fixture's own resets run with the real generator.
        Comssl::SetUp();
        rand_fake::start();
    }
    void TearDown() override
    {
        rand_fake::stop();
        Comssl::TearDown();
    }
};

TEST_F(ComsslRand, SeedingThatNeverSucceedsMakesFiftyPassesAndContinues)
{
    rand_fake::Never_seeded = true;
    EXPECT_EQ(comssl_rand_init(), nullptr);
    const std::vector<int> seeds = rand_fake::seed_lengths();
    ASSERT_EQ(seeds.size(), 50u * 5u);
    // Lengths of the five seed calls in one pass, in order. Call 7, for example, is 7 % 5 = 2, the
    // third call of the second pass, and must be 4 bytes long.
    const int pass[] = {8, 4, 4, 256, 1024};
    for (size_t i = 0; i < seeds.size(); ++i)
        EXPECT_EQ(seeds[i], pass[i % 5]) << i;
    EXPECT_TRUE(printed_contains(
        "Attempt to seed the random device failed; continuing with available entropy...\n"));
    EXPECT_FALSE(printed_contains("No entropy gathering device"));  // not verbose
}

TEST_F(ComsslRand, VerboseSeedingStopsWhenSeeded)
{
    // Three status checks report an unseeded generator, so the check after the third pass is the
    // first to succeed: 3 passes of 5 calls make 15.
    rand_fake::Status_zeros = 3;  // the first check and two passes
    comssl_verbose_error_messages(1);
    EXPECT_EQ(comssl_rand_init(), nullptr);
    EXPECT_EQ(rand_fake::seed_lengths().size(), 3u * 5u);
    EXPECT_TRUE(printed_contains("No entropy gathering device detected"));
    EXPECT_TRUE(printed_contains("Successfully seeded random number generator.\n"));
    EXPECT_FALSE(printed_contains("Attempt to seed"));
    // Switched off by hand, because the fixture's reset does not touch the verbose setting.
    comssl_verbose_error_messages(0);
}

TEST_F(ComsslRand, ConcurrentInitRunsTheInitialiserOnce)
{
    // Makes the initialiser slow enough for the threads to overlap, and countable: a second run
    // would raise the 250 seed calls to 500.
    rand_fake::Never_seeded = true;  // each run of the initialiser seeds 50 times
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&failures] {
            if (errinfo *e = comssl_init()) {
                ++failures;
                err_free(e);
            }
        });
    // All threads must have ended before the counter and the list of seed calls are read.
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(rand_fake::seed_lengths().size(), 50u * 5u);
    EXPECT_NE(Comssl_state.lock_table, nullptr);
}

TEST_F(ComsslRand, SeededGeneratorIsNotFed)
{
    EXPECT_EQ(comssl_rand_init(), nullptr);
    EXPECT_TRUE(rand_fake::seed_lengths().empty());
    EXPECT_TRUE(Printed.empty());
}

TEST_F(ComsslRand, RandomBytesRefuseAnyResultButOne)
{
    unsigned char buf[8];
    // RAND_bytes reports failure as 0 or -1, so a plain test for zero would take -1 as success.
    for (int result : {0, -1}) {
        SCOPED_TRACE(result);
        rand_fake::Bytes_result = result;
        // With an empty queue the record falls back to code 145000 and "unknown error"; a leftover
        // entry would change both.
        ERR_clear_error();
        for (auto *fn : {comssl_rand_bytes, comssl_rand_pseudo_bytes}) {
            errinfo *e = fn(buf, sizeof buf);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->code, 145000);
            EXPECT_STREQ(e->text, "unknown error");
            err_free(e);
        }
        char text[64] = {};
        EXPECT_EQ(comssl_X_rand_bytes(buf, sizeof buf, text, sizeof text), 1);
        EXPECT_STREQ(text, "unknown error");
    }
    rand_fake::Bytes_result = 1;
    EXPECT_EQ(comssl_rand_pseudo_bytes(buf, sizeof buf), nullptr);
    EXPECT_EQ(comssl_rand_bytes(buf, sizeof buf), nullptr);
}

TEST_F(Comssl, RandomArgumentsAreChecked)
{
    expect_arg_error(comssl_rand_bytes(nullptr, 4));
    expect_arg_error(comssl_rand_pseudo_bytes(nullptr, 4));
    expect_arg_error(comssl_rand_seed(nullptr, 4));
    // A negative count is refused; none at all is asked and answered.
    unsigned char buf[4];
    for (auto *fn : {comssl_rand_bytes, comssl_rand_pseudo_bytes}) {
        expect_arg_error(fn(buf, -1));
        EXPECT_EQ(fn(buf, 0), nullptr);
    }
    char text[64] = {};
    EXPECT_EQ(comssl_X_rand_bytes(nullptr, 4, text, sizeof text), 1);
    // The expected text comes from a record built the same way, so the test does not depend on the
    // wording. It must fit in the 63 characters that text can hold.
    errinfo *ref = err_set(1, EINVAL);
    EXPECT_STREQ(text, ref->text);
    err_free(ref);
}

TEST_F(Comssl, RealGeneratorGivesFreshBytes)
{
    ASSERT_EQ(comssl_init(), nullptr);
    EXPECT_EQ(comssl_rand_status_check(), 1);
    // Both start as zeros, so two calls that reported success without writing would leave them
    // equal and fail the comparison.
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_EQ(comssl_rand_bytes(a, sizeof a), nullptr);
    ASSERT_EQ(comssl_rand_pseudo_bytes(b, sizeof b), nullptr);
    EXPECT_NE(0, memcmp(a, b, sizeof a));
    EXPECT_EQ(comssl_rand_seed("entropy", 7), nullptr);
}

// ---- error records ----

TEST_F(Comssl, EmptyQueueGivesUnknownError)
{
    ERR_clear_error();
    errinfo *e = err_setOpenSSL();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 145000);
    EXPECT_STREQ(e->text, "unknown error");
    EXPECT_EQ(e->structext.id, 4753);
    err_free(e);
}

TEST_F(Comssl, QueuedErrorBecomesRecordAndStaysQueued)
{
    ERR_clear_error();
    // A real failure of OpenSSL: an unknown cipher.
    EXPECT_EQ(EVP_CIPHER_fetch(nullptr, "NO-SUCH-CIPHER", nullptr), nullptr);
    // Peeking leaves the entry in place; taking it off the queue would leave err_setOpenSSL
    // nothing to report.
    unsigned long code = ERR_peek_error();
    ASSERT_NE(code, 0u);
    char want[256];
    ERR_error_string_n(code, want, sizeof want);

    Debug = 1;
    testing::internal::CaptureStderr();
    errinfo *e = err_setOpenSSL();
    std::string err = testing::internal::GetCapturedStderr();
    Debug = 0;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 34245);
    EXPECT_EQ(e->code, static_cast<int32_t>(145000 + code));
    EXPECT_STREQ(e->text, want);
    // Still queued at level 1, which lets the second half of the test build another record from
    // the same error.
    EXPECT_EQ(ERR_peek_error(), code);
    EXPECT_NE(err.find("Encountered error (" + std::to_string(code) + ") in function "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(want), std::string::npos);
    err_free(e);

    // Above level 1 the queue is printed, and so emptied.
    Debug = 2;
    testing::internal::CaptureStderr();
    e = err_setOpenSSL();
    err = testing::internal::GetCapturedStderr();
    Debug = 0;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, static_cast<int32_t>(145000 + code));
    EXPECT_EQ(ERR_peek_error(), 0u);
    // The cipher name is extra data of the queue entry. It appears when the queue is printed, but
    // not in the string from ERR_error_string_n.
    EXPECT_NE(err.find("NO-SUCH-CIPHER"), std::string::npos) << err;
    err_free(e);
}

TEST_F(Comssl, SystemErrorCodeStaysPositive)
{
    ERR_clear_error();
    // OpenSSL marks system errors with the top bit of a 32-bit code, which would turn negative in
    // an int32_t. The record uses the packed form instead: library 2 shifted left by 23 bits plus
    // EACCES (13) is 16777229, and adding 145000 gives 16922229.
    ERR_raise(ERR_LIB_SYS, EACCES);
    ASSERT_TRUE(ERR_SYSTEM_ERROR(ERR_peek_error()));
    errinfo *e = err_setOpenSSL();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, static_cast<int32_t>(145000 + ERR_PACK(ERR_LIB_SYS, 0, EACCES)));
    EXPECT_GT(e->code, 145000);
    err_free(e);
    ERR_clear_error();
}

TEST_F(Comssl, FunctionErrorRecord)
{
    // The number comes from the caller here, not from the queue: 145000 + 42 = 145042.
    errinfo *e = err_setOpenSSLfunc("SSL_read", 42);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 145042);
    EXPECT_EQ(e->structext.id, 80038);
    EXPECT_STREQ(e->text, "Encountered unknown error (42) in function: SSL_read");
    err_free(e);
}

TEST_F(Comssl, RemovingErrorStateEmptiesTheQueue)
{
    ERR_raise(ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    // Makes sure there is something to remove; otherwise the last check would pass on a queue that
    // was empty all along.
    ASSERT_NE(ERR_peek_error(), 0u);
    comssl_remove_err_state();
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(Comssl, PrintErrorsEmptiesTheQueueIntoTheStream)
{
    ERR_raise(ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(comssl_err_print_errors_fp(fp), 0);
    EXPECT_EQ(ERR_peek_error(), 0u);
    // Moves back to the start, and is also required by C between writing and reading on the same
    // stream.
    rewind(fp);
    char line[512] = {};
    ASSERT_NE(fgets(line, sizeof line, fp), nullptr);
    EXPECT_NE(strstr(line, "unsupported"), nullptr) << line;
    fclose(fp);
    // A null stream is accepted and gives 0 as well; the queue is already empty at this point.
    EXPECT_EQ(comssl_err_print_errors_fp(nullptr), 0);
    EXPECT_EQ(comssl_free_err_strings(), 0);
}

}  // namespace
