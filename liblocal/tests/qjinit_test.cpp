// Library start-up: allocators that never fail, locale and arguments, and the state blocks.
#include "liblocal/core/qjinit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/proc/qjthread.h"
#include "testutil/fresh_process.h"
#include "testutil/in_child.h"
#include "messages/locale.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/dbgcmd.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "testutil/testfiles.h"

namespace {

std::string make_temp_dir()
{
    return testutil::make_temp_dir("qjinit_test.");
}

// Collects what the body writes to standard error.
template <typename F>
std::string capture_stderr(F body)
{
    std::string dir = make_temp_dir();
    std::string path = dir + "/stderr";
    std::string out = testutil::capture_stderr(path, body);
    unlink(path.c_str());
    rmdir(dir.c_str());
    return out;
}

// A German catalogue below the system root and the configuration naming it,
// so that the modules the start-up enables show in the catalogue table.
void install_catalogue(const std::string &root, const std::string &configcat)
{
    std::string dir = root + "/opt/qvr/de";
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    std::string src = dir + "/corvne.msg";
    FILE *fp = fopen(src.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fputs("$set 1\n15 Datei\n", fp);
    fclose(fp);
    ASSERT_EQ(system(("gencat '" + dir + "/corvne.cat' '" + src + "'").c_str()), 0);
    fp = fopen((root + "/opt/qvr/configcat").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fputs(configcat.c_str(), fp);
    fclose(fp);
}

int german_enabled()
{
    int32_t count = 0;
    catalog_slot *t = catalog_table(&count);
    for (int i = 1; i < count; ++i)
        if (t[i].name && strcmp(t[i].name, "de") == 0)
            return t[i].enabled;
    return -1;
}

}  // namespace

TEST(QjInitMemory, AllocatorsNeverFail)
{
    void *z = xmalloc(0);
    ASSERT_NE(z, nullptr);
    free(z);
    auto *c = static_cast<unsigned char *>(xcalloc(0, 0));
    ASSERT_NE(c, nullptr);
    free(c);
    c = static_cast<unsigned char *>(xcalloc(100, 3));
    ASSERT_NE(c, nullptr);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(c[i], 0) << i;
    qj_free(c);
    qj_free(nullptr);

    EXPECT_EQ(xstrdup(nullptr), nullptr);
    char *d = xstrdup("copy me");
    EXPECT_STREQ(d, "copy me");
    free(d);
    char *e = xstrdup("");
    EXPECT_STREQ(e, "");
    free(e);
}

TEST(QjInitMemory, StrcatRealloc)
{
    char *s = strcat_realloc(nullptr, "abc");
    EXPECT_STREQ(s, "abc");
    s = strcat_realloc(s, "def");
    EXPECT_STREQ(s, "abcdef");
    char *same = strcat_realloc(s, nullptr);
    EXPECT_EQ(same, s);
    s = strcat_realloc(s, "");
    EXPECT_STREQ(s, "abcdef");
    free(s);
    EXPECT_EQ(strcat_realloc(nullptr, nullptr), nullptr);
}

TEST(QjInitStartup, SplitsTheLocaleFeatureAndSavesTheFirstName)
{
    if (!testutil::in_fresh_process())  // start-up runs once per process
        return;
    std::string root = make_temp_dir();
    qj_set_sysroot(root);
    static char arg0[] = "/usr/bin/Tool.Save.x";
    static char arg1[] = "-v";
    static char *argv[] = {arg0, arg1, nullptr};
    install_catalogue(root, "dir:de de_DE\nmod:foo de\nmod:abcdefghijklmnopqrstuvwxyz012 de\n");
    EXPECT_EQ(qjinit_done(), 0);
    EXPECT_EQ(get_saved_appname(), nullptr);

    opterr = 1;
    errno = EIO;
    qj_error_set_last(EIO, QJ_ERRKIND_ERRNO);
    _qjinit("qvr-foo", 2, argv);
    EXPECT_EQ(qjinit_done(), 1);
    ASSERT_NE(get_saved_appname(), nullptr);
    EXPECT_STREQ(get_saved_appname(), "qvr");
    EXPECT_EQ(german_enabled(), 1);  // the languages of module "foo"
    EXPECT_EQ(std::string(find_appdir(nullptr)), root + "/qvr");
    EXPECT_NE(qj_get_my_locale(), nullptr);
    struct sigaction usr2 {};
    ASSERT_EQ(sigaction(SIGUSR2, nullptr, &usr2), 0);
    EXPECT_EQ(usr2.sa_handler, ondbgintr);  // the debug command file's handler
    signal(SIGUSR2, SIG_DFL);
    EXPECT_STREQ(qj_get_argv0(), arg0);
    EXPECT_EQ(std::string(Dbgcmdpath), root + "/qvr/tmp/qjdbg.tmp");
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(qj_error_get_last(), 0);
    EXPECT_EQ(opterr, 0);
    char name[64];
    EXPECT_STREQ(qj_get_progname(name, sizeof name), "tool");

    // The environment copy is taken afresh on every call.
    setenv("QJINIT_TEST_VAR", "one", 1);
    _qjinit("other-bar", 0, nullptr);
    EXPECT_STREQ(get_saved_appname(), "qvr");
    EXPECT_EQ(german_enabled(), 0);  // module "bar" names no language
    ASSERT_EQ(sigaction(SIGUSR2, nullptr, &usr2), 0);
    EXPECT_EQ(usr2.sa_handler, SIG_DFL);  // installed by the first start-up only
    liblocal_p_varp_t *p = get_liblocal_p_varp();
    bool found = false;
    for (char **e = p->environ_copy; *e; ++e)
        found |= strcmp(*e, "QJINIT_TEST_VAR=one") == 0;
    EXPECT_TRUE(found);

    // A feature name longer than 29 characters is cut.
    _qjinit("qvr-abcdefghijklmnopqrstuvwxyz0123456789", 0, nullptr);
    EXPECT_EQ(german_enabled(), 1);
    testutil::remove_tree(root);
}

TEST(QjInitStartup, ConsoleApplicationUsesTheBinDirectory)
{
    if (!testutil::in_fresh_process())  // start-up runs once per process
        return;
    std::string root = make_temp_dir();
    qj_set_sysroot(root);
    install_catalogue(root, "dir:de de_DE\nmod:corvane de\n");
    // A library entry point has no argument vector; the directory of the
    // running program is known all the same.
    ASSERT_NE(qj_find_installdir("liblocal_tests"), nullptr);
    EXPECT_STREQ(qjinit("cvn"), "Corvane");
    EXPECT_STREQ(get_saved_appname(), "cvn");
    ASSERT_NE(qj_get_bindir(), nullptr);
    EXPECT_EQ(std::string(Dbgcmdpath), std::string(qj_get_bindir()) + "/qjdbg.tmp");
    EXPECT_EQ(german_enabled(), 1);  // the default languages stay: no module was named
    testutil::remove_tree(root);
}

TEST(QjInitStartup, ArgumentsAreConvertedUnlessStartedBySystemProgram)
{
    if (!testutil::in_fresh_process())  // start-up runs once per process
        return;
    static char latin1[] = "Gr\xfc\xdf";
    static char plain[] = "plain";
    static char *argv[] = {plain, latin1, nullptr};
    static char *original = latin1;

    // Start-up opens files, which fixes the code-set converters for the
    // start locale; one that is not UTF-8 leaves the conversions on.
    setenv("LC_ALL", "C", 1);
    setenv("QVR_MAST", "parent", 1);
    _qjinit("qvr", 2, argv);
    EXPECT_EQ(argv[1], original);

    // The first call set the locale from the environment; now use Latin-1.
    ASSERT_NE(setlocale(LC_ALL, "de_DE.ISO-8859-1"), nullptr);
    unsetenv("QVR_MAST");
    _qjinit("qvr", 2, argv);
    EXPECT_EQ(argv[0], plain);
    EXPECT_STREQ(argv[1], "Gr\xc3\xbc\xc3\x9f");
    EXPECT_STREQ(original, "Gr\xfc\xdf");  // the old text is left alone
    utf8_argv(2, nullptr);
    setlocale(LC_ALL, "C");
}

TEST(QjInitBlocks, StructuredTextPoolSizeFromEnvironment)
{
    Debug = 0;
    const struct {
        const char *value;
        int32_t size;
        const char *line;
    } cases[] = {
        {nullptr, 32, nullptr},
        {"63", 32, "Env MSG_STRUCTURED_TEXT_POOL_SIZE set to 63, leaving poolsize as 32\n"},
        {"64", 64, "Env MSG_STRUCTURED_TEXT_POOL_SIZE set to 64, setting poolsize to 64\n"},
        {"127", 64, "Env MSG_STRUCTURED_TEXT_POOL_SIZE set to 127, setting poolsize to 64\n"},
        {"128", 128, "Env MSG_STRUCTURED_TEXT_POOL_SIZE set to 128, setting poolsize to 128\n"},
        {"abc", 32, "Env MSG_STRUCTURED_TEXT_POOL_SIZE set to 0, leaving poolsize as 32\n"},
        {"-70", 32, "Env MSG_STRUCTURED_TEXT_POOL_SIZE set to -70, leaving poolsize as 32\n"},
    };
    for (const auto &c : cases) {
        if (c.value)
            setenv("MSG_STRUCTURED_TEXT_POOL_SIZE", c.value, 1);
        else
            unsetenv("MSG_STRUCTURED_TEXT_POOL_SIZE");
        liblocal_t_varp_t *t = nullptr;
        std::string err = capture_stderr([&] { t = liblocal_t_init(); });
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->structext_pool_size, c.size) << (c.value ? c.value : "unset");
        EXPECT_EQ(t->structext_pool_index, 0);
        for (int32_t i = 0; i < t->structext_pool_size; ++i) {
            ASSERT_NE(t->structext_pool[i], nullptr);
            EXPECT_EQ(t->structext_pool[i]->id, MSG_ID_UNUSED);
            EXPECT_EQ(t->structext_pool[i]->argcount, 0);
        }
        if (c.line)
            EXPECT_NE(err.find(c.line), std::string::npos) << err;
        else
            EXPECT_EQ(err.find("MSG_STRUCTURED_TEXT_POOL_SIZE"), std::string::npos) << err;
        liblocal_t_clean(t);
    }
}

TEST(QjInitBlocks, PerThreadBlockIsCreatedOncePerThread)
{
    if (!testutil::in_fresh_process())  // earlier cases used this thread's block
        return;
    liblocal_t_varp_t *mine = get_liblocal_t_varp();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(get_liblocal_t_varp(), mine);
    EXPECT_EQ(liblocal_t_needs_init, 0);
    EXPECT_EQ(mine->errinfo_ring_size, 32);
    EXPECT_EQ(mine->errinfo_ring_index, 0);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(mine->errinfo_ring[i]->structext.id, MSG_ID_UNUSED);
    EXPECT_EQ(mine->accrued_error, nullptr);
    EXPECT_EQ(mine->thread_debug_file, nullptr);

    // Other threads get their own, freed at their exit (the sanitizer build
    // reports a leak otherwise).
    std::vector<std::thread> threads;
    std::vector<liblocal_t_varp_t *> seen(4);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&seen, i] {
            seen[i] = get_liblocal_t_varp();
            seen[i]->quote_buffer = static_cast<char *>(xmalloc(10));
            seen[i]->quote_buffer_size = 10;
        });
    for (auto &t : threads)
        t.join();
    for (auto *t : seen)
        EXPECT_NE(t, mine);
}

namespace {
// A record that a thread's own storage frees at its exit, after the library's
// storage (created earlier) has destroyed the thread's block.
qj_threadstorage *Late_key;
void free_late(void *e)
{
    err_free(static_cast<errinfo *>(e));
    free(e);
}
// Runs before any storage destructor, while the block is still there.
struct post_at_exit {
    ~post_at_exit()
    {
        errinfo *e = msg_create(72, 12002, "leaving %s", ARGDESC_STRING, "now");
        msg_post(MSG_STDERR, e);
        err_free(e);
    }
};
thread_local post_at_exit Post_at_exit;
}  // namespace

// Every block made announces itself (the pool size from the environment), so
// the lines count the blocks: freeing records while a thread ends must not
// make new ones (each would be ~1 MB that the last pass leaves behind).
TEST(QjInitBlocks, ThreadEndFreesRecordsWithoutMakingABlock)
{
    std::string r = in_child([] {
        Debug = 0;
        (void)get_liblocal_t_varp();  // the library's key first
        Late_key = qj_threadstorage_new(free_late);
        setenv("MSG_STRUCTURED_TEXT_POOL_SIZE", "70", 1);
        constexpr int threads = 6;
        std::string err = capture_stderr([] {
            for (int i = 0; i < threads; ++i)
                std::thread([] {
                    (void)&Post_at_exit;
                    errinfo *e = msg_create(71, 12002, "saved %s", ARGDESC_STRING, "x");
                    err_save(e);  // the thread's saved record, freed by the clean-up
                    auto *late = static_cast<errinfo *>(calloc(1, sizeof(errinfo)));
                    err_dup2(e, late);
                    qj_threadstorage_set(Late_key, late);
                }).join();
        });
        size_t blocks = 0;
        for (size_t at = 0; (at = err.find("set to 70, setting poolsize", at)) != std::string::npos;
             ++at)
            ++blocks;
        return std::to_string(blocks) + " blocks, " +
               std::to_string(err.find("72:") != std::string::npos) + " posted";
    });
    EXPECT_EQ(r, "6 blocks, 1 posted");
}

TEST(QjInitBlocks, PerProcessBlock)
{
    unsetenv("QVR_SHUTDOWN_STDIO");
    liblocal_p_varp_t *p = get_liblocal_p_varp();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Global_liblocal_p_varp, p);
    EXPECT_EQ(get_liblocal_p_varp(), p);
    EXPECT_EQ(liblocal_p_needs_init, 0);
    EXPECT_EQ(p->shutdown_stdio, 0u);
    ASSERT_NE(p->environ_lock, nullptr);
    EXPECT_EQ(qj_mutex_lock(p->environ_lock), 0);
    EXPECT_EQ(qj_mutex_unlock(p->environ_lock), 0);
}

namespace {
std::string Destroyed;
void destroy_a(void *block)
{
    Destroyed += static_cast<const char *>(block);
    Destroyed += is_proc_exiting() ? "!" : "?";
}
}  // namespace

TEST(QjInitBlocks, RegisteredBlocksAreFreedNewestFirstAtExitRun)
{
    if (!testutil::in_fresh_process())  // the run ends every handler of the process
        return;
    EXPECT_EQ(is_proc_exiting(), 0);
    static char a[] = "a", b[] = "b", c[] = "c";
    EXPECT_EQ(varp_add_data(a, destroy_a), 0);
    EXPECT_EQ(varp_add_data(b, destroy_a), 0);
    EXPECT_EQ(varp_add_data(c, nullptr), 0);
    liblocal_p_varp_t *p = get_liblocal_p_varp();
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    ASSERT_NE(t, nullptr);

    qj_atexit_execute_and_remove_all();
    EXPECT_EQ(Destroyed, "b!a!");
    EXPECT_EQ(is_proc_exiting(), 1);
    // The library's own destructor cleaned the process block (which stays)
    // and this thread's block.
    EXPECT_EQ(Global_liblocal_p_varp, p);
    EXPECT_EQ(p->environ_lock, nullptr);
    EXPECT_EQ(p->environ_copy, nullptr);

    // A later registration starts afresh and runs at the next exit run.
    static char d[] = "d";
    EXPECT_EQ(varp_add_data(d, destroy_a), 0);
    qj_atexit_execute_and_remove_all();
    EXPECT_EQ(Destroyed, "b!a!d!");
}

TEST(QjInitBlocks, UnloadRunDeletesThePerThreadKey)
{
    if (!testutil::in_fresh_process())  // the run ends every handler of the process
        return;
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    ASSERT_NE(t, nullptr);
    ASSERT_NE(Key_liblocal_t_varp, nullptr);
    qj_atexit_disable();
    qj_atexit_execute_and_remove_all();
    EXPECT_EQ(Qj_atexit_qj_threadstorage_destroy, 1);
    EXPECT_EQ(Key_liblocal_t_varp, nullptr);
    // Use after the unload run builds a new key and block.
    liblocal_t_varp_t *again = get_liblocal_t_varp();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(Key_liblocal_t_varp, nullptr);
    EXPECT_EQ(get_liblocal_t_varp(), again);
    qj_atexit_enable();
}
