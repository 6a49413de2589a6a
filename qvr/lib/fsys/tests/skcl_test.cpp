// The cloud gateway transport on the stand-in Skyfs library: binding,
// connecting with its options and option file, file round trips checked with
// sha256sum and find against the stand-in's own files, tree operations, and
// the library calls each operation makes.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/fsys/skcl_file.h"
#include "qvr/lib/fsys/skcl_lib.h"
#include "qvr/lib/fsys/skcl_tree.h"
#include "testutil/testfiles.h"

namespace {

// Posted messages reach standard output without a log file: their ids, by text.
std::vector<int> posted_ids(const std::string &out)
{
    // The printed text has no id, so a line is recognised by how it begins, and other lines are
    // ignored. The two "Unable to parse" prefixes must run to the word "key" or "value", where
    // they first differ.
    static const struct {
        const char *prefix;
        int id;
    } table[] = {{"Mount was successful.", 153845},
                 {"qx_skcl_disconnect: Mount handle is NULL.", 183116},
                 {"Unable to read Skyfs configuration from file", 172643},
                 {"Unable to parse Skyfs configuration line for key", 172644},
                 {"Unable to parse Skyfs configuration line for value", 172645},
                 {"Unable to set option", 156110}};
    std::vector<int> ids;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        for (const auto &row : table)
            if (line.rfind(row.prefix, 0) == 0)
                ids.push_back(row.id);
    return ids;
}

std::string text(const errinfo *err)
{
    // Gives an empty string for no error or no text, so a test can search the result or print it
    // without a null check.
    return err && err->text ? err->text : "";
}
int id(const errinfo *err)
{
    // Zero stands for success, which lets the case tables below list it beside real message ids.
    return err ? err->structext.id : 0;
}
// class * 10000 + number, without the severity digit.
int code(const errinfo *err)
{
    // Dividing and multiplying by 10000 clears the lower four digits, and the remainder by 1000
    // brings back the last three. For example 15036 becomes 10036, which is 10000 + ENAMETOOLONG
    // on Linux.
    return err ? err->code / 10000 * 10000 + err->code % 1000 : 0;
}

std::vector<char> pattern(size_t n)
{
    std::vector<char> data(n);
    // A fixed non-zero seed gives the same bytes on every run. The xorshift steps avoid a short
    // repeating pattern, so a chunk written at the wrong offset changes the checksum.
    uint32_t x = 2463534242u;
    for (char &c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return data;
}

class Skyfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_real_temp_dir("skyfs");
        ASSERT_FALSE(dir_.empty());
        setenv("SKYFS_STANDIN_DIR", dir_.c_str(), 1);
        setenv("SKV_CACHE_LOCATION", (dir_ + "/cache").c_str(), 1);
        setenv("SKV_LOG_DIR_LOCATION", (dir_ + "/log").c_str(), 1);
        add_host("gw1");
    }

    void TearDown() override
    {
        for (void *m : mounts_)
            msg_free(qx_skcl_disconnect(m));
        qx_skcl_free();
        unsetenv("SKYFS_STANDIN_DIR");
        unsetenv("SKV_CACHE_LOCATION");
        unsetenv("SKV_LOG_DIR_LOCATION");
        testutil::remove_tree(dir_);
    }

    void put(const std::string &rel, const std::string &content)
    {
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before the next library call reads it. Existing content is replaced.
        std::ofstream(dir_ + "/" + rel, std::ios::binary) << content;
    }

    void add_host(const std::string &host)
    {
        // The results are ignored on purpose of reuse: the hosts directory may already exist when
        // a further host is added.
        mkdir((dir_ + "/hosts").c_str(), 0755);
        mkdir((dir_ + "/hosts/" + host).c_str(), 0755);
        mkdir((dir_ + "/hosts/" + host + "/fs").c_str(), 0755);
        put("hosts/" + host + "/users", "alice secret\n");
    }

    std::string fs(const std::string &rel = "") { return dir_ + "/hosts/gw1/fs/" + rel; }

    void *connect(const val *options = nullptr, const char *password = "secret")
    {
        void *m = nullptr;
        // EXPECT is used because ASSERT cannot return from a function with a result. A null mount
        // is returned for the test to check.
        errinfo *err = qx_skcl_connect(&m, "gw1", "alice", password, options);
        EXPECT_EQ(err, nullptr) << text(err);
        if (m)
            mounts_.push_back(m);
        return m;
    }

    void disconnect(void *m)
    {
        // Forgetting the mount first keeps TearDown from disconnecting the same handle a second
        // time.
        mounts_.erase(std::remove(mounts_.begin(), mounts_.end(), m), mounts_.end());
        msg_free(qx_skcl_disconnect(m));
    }

    std::vector<std::string> calls(const std::string &prefix = "")
    {
        std::ifstream in(dir_ + "/calls");
        std::vector<std::string> out;
        // A missing log reads as no calls. A line shorter than the prefix does not match, and the
        // empty prefix matches every line.
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, prefix.size(), prefix) == 0)
                out.push_back(line);
        return out;
    }
    void clear_calls() { std::ofstream(dir_ + "/calls", std::ios::trunc); }

    long count(const std::string &name)
    {
        // The file holds pairs of name and value. A name that is not there counts as 0, so a test
        // can ask for shutdowns before the first one.
        std::ifstream in(dir_ + "/counts");
        std::string key;
        long value = 0;
        while (in >> key >> value)
            if (key == name)
                return value;
        return 0;
    }

    // The file is replaced, so one rule is in force at a time. Passing an empty rule clears the
    // previous one.
    void fault(const std::string &rule) { put("faults", rule + "\n"); }

    std::string sh(const std::string &command) { return testutil::run_output(command); }

    std::string dir_;
    std::vector<void *> mounts_;
};

// Binding is a separate step from the base fixture, because the binding test needs to start with
// no library loaded.
class SkyfsBound : public Skyfs {
protected:
    void SetUp() override
    {
        Skyfs::SetUp();
        ASSERT_EQ(qx_skcl_init_from(SKYFS_SO), nullptr);
    }
};

class SkyfsMounted : public SkyfsBound {
protected:
    void SetUp() override
    {
        SkyfsBound::SetUp();
        m_ = connect();
        ASSERT_NE(m_, nullptr);
        // Drops the option, init and mount calls of the connect, so tests can compare the log from
        // their own first operation.
        clear_calls();
    }
    int32_t open_file(const char *path, int flags)
    {
        int32_t fh = -1;
        errinfo *err = qx_skcl_open(m_, path, flags, 0644, &fh);
        EXPECT_EQ(err, nullptr) << text(err);
        return fh;
    }
    void *m_ = nullptr;
};

TEST_F(Skyfs, BindsThirtyThreeSymbolsOnceAndRefusesALibraryWithoutTheLast)
{
    errinfo *err = qx_skcl_init_from(SKYFS_NOMODEBITS_SO);
    EXPECT_EQ(id(err), 153805);
    EXPECT_EQ(code(err), 10002);
    EXPECT_NE(text(err).find("'skyfs_setModeBits'"), std::string::npos) << text(err);
    // One missing symbol refuses the whole library. The handle and the pointers already looked up
    // are cleared, so no half-filled table remains and the later bind starts afresh.
    EXPECT_EQ(libskv.handle, nullptr);
    EXPECT_EQ(libskv.close_fn, nullptr);

    err = qx_skcl_init_from((dir_ + "/absent.so").c_str());
    EXPECT_EQ(id(err), 154110);
    EXPECT_EQ(code(err), 10002);

    // The exported names of the stand-in, read by nm, are the table's.
    std::set<std::string> exported;
    // nm lists the dynamic symbols the library defines, and awk keeps those of type T, the global
    // functions.
    std::istringstream nm(sh("nm -D --defined-only '" SKYFS_SO "' | awk '$2==\"T\"{print $3}'"));
    for (std::string s; nm >> s;)
        exported.insert(s);
    std::set<std::string> table;
    for (int i = 0; i < SKV_SYMBOL_COUNT; ++i)
        table.insert(skv_symbols()[i].name);
    EXPECT_EQ(table.size(), 33u);
    // Equality of the sets works both ways: a name the table lacks fails the test, and so does one
    // the library does not export.
    EXPECT_EQ(table, exported);

    ASSERT_EQ(qx_skcl_init_from(SKYFS_SO), nullptr);
    void *handle = libskv.handle;
    ASSERT_NE(handle, nullptr);
    // Reads each function pointer out of libskv at its table offset and compares it with what
    // dlsym gives for the name. This catches a name paired with the wrong field. Copying the bytes
    // avoids reading a function pointer through a void pointer type.
    for (int i = 0; i < SKV_SYMBOL_COUNT; ++i) {
        void *p = nullptr;
        std::memcpy(&p, reinterpret_cast<const char *>(&libskv) + skv_symbols()[i].offset,
                    sizeof p);
        EXPECT_EQ(p, dlsym(handle, skv_symbols()[i].name)) << skv_symbols()[i].name;
    }
    // A second init succeeds and keeps the library already bound, as the unchanged handle shows.
    EXPECT_EQ(qx_skcl_init(), nullptr);
    EXPECT_EQ(libskv.handle, handle);
}

TEST_F(SkyfsBound, ConnectSetsOptionsInOrderThenInitialisesAndMounts)
{
    // The two locations lose to the environment. The entry with a leading blank and the one
    // without an equals sign are dropped, leaving chunkTransferAttempts=3 as the one option to
    // pass on.
    val *options = vallist_build("cacheLocation=/ignored", " blank=1", "chunkTransferAttempts=3",
                                 "log_dir=/ignored", "novalue", nullptr);
    testing::internal::CaptureStdout();
    void *m = connect(options);
    const std::vector<int> ids = posted_ids(testing::internal::GetCapturedStdout());
    ASSERT_NE(m, nullptr);
    vallist_free(options);
    std::vector<std::string> seen;
    // Options with this name come from the option file that another test writes into the shared
    // debug directory. They are left out so that the two tests do not disturb each other.
    for (const std::string &line : calls())
        if (line.find("krixProbe") == std::string::npos)
            seen.push_back(line);
    // The built-in values are set before the caller's, so the later call wins:
    // chunkTransferAttempts is first 10 and then 3. Options precede skyfs_init, and the mount
    // comes last.
    const std::vector<std::string> expected = {"skyfs_setOption cacheLocation " + dir_ + "/cache",
                                               "skyfs_setOption log_dir " + dir_ + "/log",
                                               "skyfs_setOption serverDiscoveryHostnames gw1",
                                               "skyfs_setOption chunkTransferAttempts 10",
                                               "skyfs_setOption chunkTransferRetryDelayMs 5000",
                                               "skyfs_setOption chunkTransferAttempts 3",
                                               "skyfs_init",
                                               "skyfs_getOption cacheLocation",
                                               "skyfs_getOption log_dir",
                                               "skyfs_mount skyvane-gateway cloud alice"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(count("init"), 1);
    EXPECT_EQ(count("live"), 1);
    // The mount message is the only known one posted, so the dropped options go without a message.
    EXPECT_EQ(ids, std::vector<int>{153845});
}

TEST_F(SkyfsBound, ConnectFindsLocationsOrFailsBeforeAnyOption)
{
    // The environment wins over an option. A value ends at its second equals sign, so "/y=z" gives
    // "/y". An empty value counts as no location, and a missing log directory fails even when the
    // cache location is known.
    struct Case {
        const char *cache_env;
        const char *log_env;
        std::vector<const char *> options;
        int msgnum;
        const char *cache;
    } cases[] = {
        {"/x", "/l", {"cacheLocation=/y"}, 0, "/x"},
        // Only a location from the options gets the user suffix (none as root).
        {nullptr, "/l", {"cacheLocation=/y=z"}, 0, "/y"},
        {nullptr, "/l", {"cacheLocation="}, 170134, nullptr},
        {nullptr, nullptr, {"cacheLocation=/y"}, 170135, nullptr},
    };
    // The suffix is the user id padded to ten digits: user 1000 gets "/0000001000". For root it
    // stays empty.
    char suffix[32] = "";
    if (getuid() != 0)
        std::snprintf(suffix, sizeof suffix, "/%010u", static_cast<unsigned>(getuid()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options[0]);
        c.cache_env ? setenv("SKV_CACHE_LOCATION", c.cache_env, 1) : unsetenv("SKV_CACHE_LOCATION");
        c.log_env ? setenv("SKV_LOG_DIR_LOCATION", c.log_env, 1) : unsetenv("SKV_LOG_DIR_LOCATION");
        val *options = nullptr;
        for (const char *o : c.options)
            vallist_add(&options, o);
        clear_calls();
        void *m = nullptr;
        errinfo *err = qx_skcl_connect(&m, "gw1", "alice", "secret", options);
        vallist_free(options);
        EXPECT_EQ(id(err), c.msgnum) << text(err);
        if (m)
            mounts_.push_back(m);
        const std::vector<std::string> set = calls("skyfs_setOption cacheLocation");
        // Rows without a cache path expect no option call at all, not even for the location that
        // was found. Both locations must be settled first.
        if (c.cache)
            EXPECT_EQ(set, std::vector<std::string>{std::string("skyfs_setOption cacheLocation ") +
                                                    c.cache + (c.cache_env ? "" : suffix)});
        else
            EXPECT_TRUE(calls("skyfs_setOption").empty());
    }
}

TEST_F(SkyfsBound, RefusedDeviceOptionIsPostedAndTheOthersFollow)
{
    fault("refuse_option badKey");
    val *options = vallist_build("badKey=1", "goodKey=2", nullptr);
    testing::internal::CaptureStdout();
    void *m = connect(options);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(m, nullptr);
    vallist_free(options);
    EXPECT_EQ(calls("skyfs_setOption goodKey").size(), 1u);
    // The refusal is posted before the mount message, so a refused option does not fail the
    // connect.
    EXPECT_EQ(posted_ids(out), (std::vector<int>{156110, 153845}));
    EXPECT_NE(out.find("'badKey' to '1'"), std::string::npos) << out;
}

TEST_F(SkyfsBound, FailedMountShutsDownAndLeavesNoMount)
{
    void *m = nullptr;
    testing::internal::CaptureStdout();
    // Calls the function directly, because the fixture's connect expects success. The password
    // differs from the one in the gateway's users file.
    errinfo *err = qx_skcl_connect(&m, "gw1", "alice", "wrong", nullptr);
    const std::vector<int> ids = posted_ids(testing::internal::GetCapturedStdout());
    EXPECT_EQ(id(err), 153844);
    EXPECT_NE(text(err).find("access denied"), std::string::npos) << text(err);
    EXPECT_EQ(m, nullptr);
    // The library was initialised before the mount was refused, and no other mount uses it. The
    // failed connect must therefore shut it down itself, or it would stay live with nobody to
    // close it.
    EXPECT_EQ(count("shutdown"), 1);
    EXPECT_EQ(count("live"), 0);
    // No handle came back: the disconnect says so.
    EXPECT_EQ(ids, std::vector<int>{183116});
}

TEST_F(SkyfsBound, ShutdownWaitsForTheLastMount)
{
    void *a = connect();
    void *b = connect();
    ASSERT_TRUE(a && b);
    put("hosts/gw1/fs/f", "0123456789");
    disconnect(a);
    // Both mounts share one initialised library. Shutting it down on the first disconnect would
    // break the second mount, which still answers the status request below.
    EXPECT_EQ(count("shutdown"), 0);
    EXPECT_EQ(count("live"), 1);
    qj_stat_t st{};
    EXPECT_EQ(qx_skcl_stat(b, "/f", &st), nullptr);
    EXPECT_EQ(st.qj_size, 10);
    disconnect(b);
    EXPECT_EQ(count("shutdown"), 1);
    EXPECT_EQ(count("live"), 0);
}

TEST_F(SkyfsBound, OptionFileTokensAreAppliedAndMalformedOnesSkipped)
{
    // Tokens are separated by blanks or line ends, and leading dashes are dropped from a key. In
    // the first row "novalue=" and "=x=" each post 172645 and "===" posts 172644, while the two
    // usable tokens are set in file order.
    struct Case {
        const char *content;
        mode_t mode;
        const char *refuse;
        std::vector<std::string> set;
        std::vector<int> posted;
    } cases[] = {
        // "=x=" is the key x without a value, "===" has no key, "other=7=8" sets 7.
        {"--chunkTransferRetryDelayMs=1000\n novalue=  =x= ===\nother=7=8\n",
         0600,
         nullptr,
         {"skyfs_setOption chunkTransferRetryDelayMs 1000", "skyfs_setOption other 7"},
         {172645, 172645, 172644}},
        {"", 0600, nullptr, {}, {172643}},
        // Anyone but the owner could write it: refused whole.
        {"a=1 b=2", 0620, nullptr, {}, {172643}},
        {"a=1 b=2", 0602, nullptr, {}, {172643}},
        {"a=1 b=2 c=3", 0600, "b", {"skyfs_setOption a 1", "skyfs_setOption b 2"}, {156110}},
    };
    const std::string file = dir_ + "/qvrskvconfig";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        put("qvrskvconfig", c.content);
        // Sets the mode explicitly, since a new file takes it from the umask and a rewritten one
        // keeps the mode of the previous row.
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        // Rows without a refusal write an empty file, which clears the rule of an earlier row.
        put("faults", c.refuse ? std::string("refuse_option ") + c.refuse + "\n" : "");
        clear_calls();
        testing::internal::CaptureStdout();
        skcl_read_config_file(file.c_str());
        EXPECT_EQ(posted_ids(testing::internal::GetCapturedStdout()), c.posted);
        // In the last row c=3 is not set: a refused option ends the reading of the file. This
        // differs from options passed to connect, where the following ones are still applied.
        EXPECT_EQ(calls("skyfs_setOption"), c.set);
    }
}

TEST_F(SkyfsBound, ConnectReadsTheOptionFileOfTheDebugDirectory)
{
    const std::string path = skcl_config_path();
    const std::string debugdir = path.substr(0, path.rfind('/'));
    // The option file lives in the real debug directory, outside the test's own tree. Remembering
    // whether that directory existed lets the test remove just what it created.
    const bool existed = access(debugdir.c_str(), F_OK) == 0;
    ASSERT_EQ(system(("mkdir -p '" + debugdir + "'").c_str()), 0);
    std::ofstream(path) << "--krixProbeOption=20\n";
    // Group or world write permission would make the reader refuse the file.
    chmod(path.c_str(), 0600);
    void *m = connect();
    // The file is removed before the assertions, because a failed ASSERT returns at once and would
    // leave it behind for other connects.
    unlink(path.c_str());
    if (!existed)
        rmdir(debugdir.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(debugdir, std::string(find_qvrdebugdir()));
    EXPECT_EQ(calls("skyfs_setOption krixProbeOption"),
              std::vector<std::string>{"skyfs_setOption krixProbeOption 20"});
}

TEST_F(SkyfsMounted, RoundTripMatchesTheGatewaysFile)
{
    // The size is not a multiple of the transfer size of 1048576. Two full chunks make 2097152
    // bytes, and 902848 remain for a short third write.
    const std::vector<char> data = pattern(3000000);
    put("reference", std::string(data.data(), data.size()));
    // The library gets the path without its outer slashes: "/ss/" arrives as "ss".
    ASSERT_EQ(qx_skcl_mkdir(m_, "/ss/", 0750), nullptr);
    EXPECT_EQ(calls("skyfs_createDirectory"), std::vector<std::string>{"skyfs_createDirectory ss"});
    int32_t fh = open_file("/ss/save.1", O_WRONLY | O_CREAT);
    EXPECT_EQ(calls("skyfs_openFile_ex"),
              std::vector<std::string>{"skyfs_openFile_ex ss/save.1 3 0x02000000"});
    // An iovec has no const form, so the cast is needed even though the write reads from the
    // buffer.
    iovec v{const_cast<char *>(data.data()), data.size()};
    // Starts at 7 to show that the write sets the total and does not add to it.
    uint64_t total = 7;
    ASSERT_EQ(qx_skcl_writev(m_, fh, &v, 1, 0, &total), nullptr);
    EXPECT_EQ(total, 3000000u);
    const std::string h = std::to_string(fh);
    EXPECT_EQ(calls("skyfs_write"),
              (std::vector<std::string>{"skyfs_write " + h + " 1048576 0",
                                        "skyfs_write " + h + " 1048576 1048576",
                                        "skyfs_write " + h + " 902848 2097152"}));
    ASSERT_EQ(qx_skcl_fsync(m_, fh), nullptr);
    ASSERT_EQ(qx_skcl_close(m_, fh), nullptr);
    EXPECT_EQ(sh("sha256sum < '" + fs("ss/save.1") + "'"),
              sh("sha256sum < '" + dir_ + "/reference'"));

    // Two elements past the end: the first reads all, the second once and 0 bytes.
    clear_calls();
    fh = open_file("ss/save.1", 0);
    EXPECT_EQ(calls("skyfs_openFile_ex"),
              std::vector<std::string>{"skyfs_openFile_ex ss/save.1 1 0x08000000"});
    // The first buffer is 500000 bytes larger than the file. Its read reaches the end at 3000000,
    // and the second element then asks for 100 bytes at that offset and gets none. Reading past
    // the end is not an error.
    std::vector<char> back(3500000), more(100);
    iovec rv[2] = {{back.data(), back.size()}, {more.data(), more.size()}};
    ASSERT_EQ(qx_skcl_readv(m_, fh, rv, 2, 0, 0, &total), nullptr);
    EXPECT_EQ(total, 3000000u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    EXPECT_EQ(calls("skyfs_read").back(), "skyfs_read " + std::to_string(fh) + " 100 3000000");
    qj_stat_t st{};
    ASSERT_EQ(qx_skcl_fstat(m_, fh, &st), nullptr);
    EXPECT_EQ(st.qj_size, 3000000);
    ASSERT_EQ(qx_skcl_close(m_, fh), nullptr);

    struct stat ref {};
    ASSERT_EQ(::stat(fs("ss/save.1").c_str(), &ref), 0);
    ASSERT_EQ(qx_skcl_stat(m_, "/ss/save.1", &st), nullptr);
    // The mode has the file type alone, 0x8000 for a regular file and 0x4000 for a directory.
    // Permission bits come from qx_skcl_getmod, which below returns the 0750 given to mkdir.
    EXPECT_EQ(st.st_mode, 0x8000u);
    EXPECT_EQ(st.qj_ino, ref.st_ino);
    EXPECT_EQ(st.st_mtim.tv_sec, ref.st_mtim.tv_sec);
    ASSERT_EQ(qx_skcl_stat(m_, "ss", &st), nullptr);
    EXPECT_EQ(st.st_mode, 0x4000u);
    EXPECT_EQ(st.st_nlink, 0u);
    uint32_t mode = 0;
    ASSERT_EQ(qx_skcl_getmod(m_, "/ss", &mode), nullptr);
    EXPECT_EQ(mode & 07777, 0750u);

    skv_dir_handle *d = nullptr;
    ASSERT_EQ(qx_skcl_opendir(m_, "/ss/", &d), nullptr);
    std::set<std::string> names;
    qj_dirent entry{};
    // The end is reported by a successful call that sets end, so both conditions are tested before
    // the entry is used. An error also stops the loop.
    for (int32_t end = 0; qx_skcl_readdir(m_, d, &entry, &end) == nullptr && !end;)
        names.insert(entry.d_name);
    ASSERT_EQ(qx_skcl_closedir(m_, d), nullptr);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "save.1"}));

    clear_calls();
    // Rename puts a slash before both names as given, unlike mkdir and open, which strip one.
    // "/ss/save.1" therefore reaches the library as "//ss/save.1".
    ASSERT_EQ(qx_skcl_rename(m_, "/ss/save.1", "ss/save.2"), nullptr);
    EXPECT_EQ(calls("skyfs_rename"),
              std::vector<std::string>{"skyfs_rename //ss/save.1 /ss/save.2"});
    EXPECT_EQ(sh("sha256sum < '" + fs("ss/save.2") + "'"),
              sh("sha256sum < '" + dir_ + "/reference'"));
    ASSERT_EQ(qx_skcl_copy_file(m_, "/ss/save.2", "/ss/copy"), nullptr);
    EXPECT_EQ(sh("sha256sum < '" + fs("ss/copy") + "'"),
              sh("sha256sum < '" + dir_ + "/reference'"));

    // The directory still holds save.2 and copy, so this removal has to take its contents along.
    ASSERT_EQ(qx_skcl_remove_path(m_, "/ss"), nullptr);
    EXPECT_NE(access(fs("ss").c_str(), F_OK), 0);
}

TEST_F(SkyfsMounted, SerialFileCreatesItsDirectoriesFirst)
{
    // Neither directory exists yet. For a file of this name, open creates the parents from the top
    // down and changes the mode of the last one before opening.
    int32_t fh = open_file("dir/sub/.qvr_serial", O_WRONLY | O_CREAT);
    ASSERT_EQ(qx_skcl_close(m_, fh), nullptr);
    const std::vector<std::string> expected = {
        "skyfs_createDirectory dir", "skyfs_createDirectory dir/sub", "skyfs_chmod dir/sub 00",
        "skyfs_openFile_ex dir/sub/.qvr_serial 3 0x02000000"};
    std::vector<std::string> seen;
    // The close belongs to the test's own clean-up and not to the sequence under test.
    for (const std::string &l : calls("skyfs_"))
        if (l.rfind("skyfs_close", 0) != 0)
            seen.push_back(l);
    EXPECT_EQ(seen, expected);
    struct stat sb {};
    EXPECT_EQ(::stat(fs("dir/sub/.qvr_serial").c_str(), &sb), 0);
}

TEST_F(SkyfsMounted, ZeroByteLibraryWriteEndsAVectorWithEio)
{
    int32_t fh = open_file("f", O_WRONLY | O_CREAT);
    // The library now accepts the write but reports 0 bytes. Repeating it would make no progress
    // and loop for ever, so one call must end the vector with EIO.
    fault("zero_write");
    clear_calls();
    std::vector<char> data(5000, 'x');
    iovec v{data.data(), data.size()};
    uint64_t total = 0;
    errinfo *err = qx_skcl_writev(m_, fh, &v, 1, 0, &total);
    EXPECT_EQ(id(err), 153841);
    EXPECT_EQ(code(err), 10000 + EIO);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(calls("skyfs_write").size(), 1u);
    fault("");
    EXPECT_EQ(qx_skcl_close(m_, fh), nullptr);
}

TEST_F(SkyfsMounted, PathsThatWouldBeCutFailBeforeAnyLibraryCall)
{
    // The lengths sit at the limits. Open refuses 2048 characters and accepts 2047. Mkdir drops
    // the leading slash and still has 4096, while rename adds a slash to 4095 and also reaches
    // 4096.
    const std::string open_long(2048, 'o');
    const std::string dir_long = "/" + std::string(4096, 'd');
    const std::string rename_long(4095, 'r');
    int32_t fh = -1;
    // A braced list is evaluated from left to right, so the errors line up with the ids below.
    errinfo *errs[] = {
        qx_skcl_open(m_, open_long.c_str(), O_WRONLY | O_CREAT, 0, &fh),
        qx_skcl_mkdir(m_, dir_long.c_str(), 0755),
        [&] {
            skv_dir_handle *d = nullptr;
            return qx_skcl_opendir(m_, dir_long.c_str(), &d);
        }(),
        qx_skcl_rename(m_, rename_long.c_str(), "x"),
    };
    const int ids[] = {153306, 153827, 153820, 153839};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(id(errs[i]), ids[i]);
        EXPECT_EQ(code(errs[i]), 10000 + ENAMETOOLONG);
    }
    // A shortened path could name a different file, so these requests must stop before the library
    // sees them.
    EXPECT_TRUE(calls().empty());
    // 2,047 characters still fit the open request and reach the library.
    const std::string fits(2047, 'o');
    // The outcome is ignored, because a single name this long exceeds what ordinary file systems
    // allow. What counts is that the request reached the library.
    msg_free(qx_skcl_open(m_, fits.c_str(), O_WRONLY | O_CREAT, 0, &fh));
    EXPECT_EQ(calls("skyfs_openFile_ex").size(), 1u);
}

TEST_F(SkyfsMounted, AccessTestsExistenceOnlyAndRefusalsCallNothing)
{
    // A mode other than 0 is refused, and the text names the mode. With mode 0 the missing path is
    // looked up and reported as not found.
    errinfo *err = qx_skcl_access(m_, "/f", 4);
    EXPECT_EQ(id(err), 153832);
    EXPECT_NE(text(err).find("4"), std::string::npos);
    err = qx_skcl_access(m_, "/missing", 0);
    EXPECT_EQ(id(err), 153831);
    EXPECT_NE(text(err).find("object name not found"), std::string::npos) << text(err);
    EXPECT_EQ(id(qx_skcl_copyfile(m_, "a", "b", nullptr)), 153808);
    EXPECT_EQ(id(qx_skcl_clone(m_, "a", "b", nullptr)), 153808);
    int32_t fh = -1;
    qj_stat_t st{};
    // A null mount, an empty path and a negative handle are refused with an id of their own, which
    // tells the causes apart.
    EXPECT_EQ(id(qx_skcl_open(nullptr, "a", 0, 0, &fh)), 174200);
    EXPECT_EQ(id(qx_skcl_stat(m_, "", &st)), 154112);
    EXPECT_EQ(id(qx_skcl_write(m_, -1, "x", 1, 0, nullptr)), 174222);
    // Closing a null directory succeeds, whereas reading from one is an error below.
    EXPECT_EQ(qx_skcl_closedir(m_, nullptr), nullptr);
    // No directory, or a handle the library never gave, reads and closes nothing.
    skv_dir_handle closed{-1, 0, nullptr};
    qj_dirent entry{};
    // The value 7 is a marker. It is still there after both refused reads, so an error leaves the
    // end flag alone.
    int32_t end = 7;
    // The cast gives both elements the same type, which the list needs to deduce one.
    for (skv_dir_handle *dir : {static_cast<skv_dir_handle *>(nullptr), &closed}) {
        err = qx_skcl_readdir(m_, dir, &entry, &end);
        EXPECT_EQ(id(err), 174205);
        err_free(err);
    }
    EXPECT_EQ(end, 7);
    err = qx_skcl_closedir(m_, &closed);
    EXPECT_EQ(id(err), 174207);
    err_free(err);
    // A library exception is reported as its status, not as its text.
    fault("exception skyfs_openDir");
    // The status request goes through skyfs_openDir, so an exception raised there surfaces here as
    // error 153815.
    err = qx_skcl_stat(m_, "/x", &st);
    EXPECT_EQ(id(err), 153815);
    EXPECT_NE(text(err).find("exception caught"), std::string::npos) << text(err);
    EXPECT_EQ(text(err).find("runtime_error"), std::string::npos) << text(err);
}

TEST_F(SkyfsMounted, StatfsIsTheGatewaysVolume)
{
    qj_statvfs_t out{};
    ASSERT_EQ(qx_skcl_statfs(m_, &out), nullptr);
    struct statvfs ref {};
    ASSERT_EQ(statvfs(fs().c_str(), &ref), 0);
    EXPECT_EQ(out.f_frsize, ref.f_frsize);
    EXPECT_EQ(out.f_blocks, ref.f_blocks);
    // The free block count and the block size are reported as 0, so callers have the total size to
    // work with but not the free space.
    EXPECT_EQ(out.f_bfree, 0u);
    EXPECT_EQ(out.f_bsize, 0u);
}

// The status of a directory handle is the directory's own entry of its listing.
TEST_F(SkyfsMounted, StatusOfADirectoryHandleIsItsOwnEntry)
{
    ASSERT_EQ(qx_skcl_mkdir(m_, "/dd/", 0755), nullptr);
    // Access after change and modification: reading the directory does not move it.
    const timespec times[2] = {{4000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, fs("dd").c_str(), times, 0), 0);
    skv_dir_handle *d = nullptr;
    ASSERT_EQ(qx_skcl_opendir(m_, "/dd/", &d), nullptr);
    qj_stat_t st{};
    // The number inside the directory handle is passed where a file handle is expected, and fstat
    // must cope with both kinds.
    errinfo *err = qx_skcl_fstat(m_, d->handle, &st);
    EXPECT_EQ(err, nullptr) << text(err);
    ASSERT_EQ(qx_skcl_closedir(m_, d), nullptr);
    struct stat ref {};
    ASSERT_EQ(::stat(fs("dd").c_str(), &ref), 0);
    EXPECT_EQ(st.st_mode, 0x4000u);
    EXPECT_EQ(st.qj_ino, ref.st_ino);
    EXPECT_EQ(st.st_atim.tv_sec, ref.st_atim.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_sec, ref.st_mtim.tv_sec);
    EXPECT_EQ(st.st_ctim.tv_sec, ref.st_ctim.tv_sec);
}

TEST_F(SkyfsMounted, OpenWaitsForATransferInTheLibrary)
{
    put("hosts/gw1/fs/a", std::string(1000, 'a'));
    int32_t fh = open_file("a", 0);
    fault("slow_read 1500");
    // Written by the reader thread and read by this one, hence atomic. Both threads measure from
    // t0, so their times can be compared.
    std::atomic<int64_t> read_done{0};
    const auto t0 = std::chrono::steady_clock::now();
    auto ms = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - t0)
            .count();
    };
    std::thread reader([&] {
        char buf[1000];
        uint64_t n = 0;
        EXPECT_EQ(qx_skcl_read(m_, fh, buf, sizeof buf, 0, &n), nullptr);
        EXPECT_EQ(n, 1000u);
        read_done = ms();
    });
    // Waits until the read is inside the library. The limit of 1000 ms keeps the test from hanging
    // and is shorter than the 1500 ms read, so the open below still meets a running transfer.
    while (skv_inflight() == 0 && ms() < 1000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int32_t other = open_file("a", 0);
    const int64_t open_done = ms();
    // Joining first makes sure the read time has been stored before it is compared.
    reader.join();
    EXPECT_GT(read_done.load(), 0);
    // The open may not return before the read has finished. Had it gone ahead at once, its time
    // would be well below the 1500 ms of the read.
    EXPECT_GE(open_done, read_done.load());
    fault("");
    EXPECT_EQ(qx_skcl_close(m_, other), nullptr);
    EXPECT_EQ(qx_skcl_close(m_, fh), nullptr);
}

class SkyfsTree : public SkyfsMounted {
protected:
    // Creates the file directly in the gateway's volume, with its parent directories, so no
    // library call is logged and no injected failure applies.
    void make(const std::string &rel, const std::string &content = "")
    {
        const std::string p = fs(rel);
        ASSERT_EQ(system(("mkdir -p \"$(dirname '" + p + "')\"").c_str()), 0);
        put("hosts/gw1/fs/" + rel, content);
    }
    uint64_t find_sum(const std::string &args)
    {
        // Computes the expected usage independently. The option -mindepth 1 leaves out the top
        // directory itself, and adding 0 in awk prints 0 when nothing matches.
        const std::string out = sh("find '" + fs("t") + "' -mindepth 1 " + args +
                                   " -printf '%s\\n' | awk '{s+=$1} END {print s+0}'");
        return std::stoull(out);
    }
};

TEST_F(SkyfsTree, RemovalStopsAtTheFirstFileThatStays)
{
    make("t/a", "1");
    make("t/b/1", "1");
    make("t/b/2", "1");
    make("t/c", "1");
    // Removal follows the names in order: t/a and t/b/1 go, t/b/2 fails, and t/c is not reached.
    // The error names the file that stayed.
    fault("fail skyfs_unlink 0xC0000022 t/b/2");
    errinfo *err = qx_skcl_remove_path(m_, "/t");
    EXPECT_EQ(id(err), 153834);
    EXPECT_NE(text(err).find("t/b/2"), std::string::npos) << text(err);
    EXPECT_NE(access(fs("t/a").c_str(), F_OK), 0);
    EXPECT_NE(access(fs("t/b/1").c_str(), F_OK), 0);
    EXPECT_EQ(access(fs("t/b/2").c_str(), F_OK), 0);
    EXPECT_EQ(access(fs("t/c").c_str(), F_OK), 0);
    fault("");
    // With the rule cleared, a second call completes the half-removed tree.
    EXPECT_EQ(qx_skcl_remove_path(m_, "t"), nullptr);
    EXPECT_NE(access(fs("t").c_str(), F_OK), 0);
}

TEST_F(SkyfsTree, OnlyANotFoundPathCountsAsAbsent)
{
    make("t/f", "12345");
    qj_stat_t st{};
    // The allow flag forgives a path that is not found and nothing else. A refusal on opening or
    // listing the directory is still an error with allow set to 1, and the file must survive it.
    // The row that really removes the tree comes last, because the rows before it need t/f.
    struct Case {
        const char *fault;
        const char *path;
        int allow;
        int msgnum;
        bool gone;
    } cases[] = {
        {"", "/missing", 1, 0, false},
        {"", "/missing", 0, 153815, false},
        {"fail skyfs_openDir 0xC0000022 t", "/t", 1, 153815, false},
        {"fail skyfs_readDirectoryByPath 0xC0000022 t", "/t", 1, 153833, false},
        {"", "/t", 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " " + c.path);
        fault(c.fault);
        errinfo *err = qx_skcl_stat_unlink(m_, c.path, &st, c.allow);
        EXPECT_EQ(id(err), c.msgnum) << text(err);
        EXPECT_EQ(access(fs("t/f").c_str(), F_OK) != 0, c.gone);
    }
    // Removing a path that does not exist counts as success.
    EXPECT_EQ(qx_skcl_remove_path(m_, "/never"), nullptr);
}

TEST_F(SkyfsTree, DiskUsageIsTheSumOfEverythingBelow)
{
    make("t/a", std::string(10, 'a'));
    make("t/b", std::string(20, 'b'));
    make("t/d/e", std::string(5, 'e'));
    // The files add up to 10 + 20 + 5 + 7 + 9 = 51 bytes. Directory sizes are added on top and
    // depend on the file system, so the expected total is taken from find. With the flag set to 1,
    // .qvr_serial and volhdr are skipped.
    make("t/d/.qvr_serial", std::string(7, 's'));
    make("t/volhdr/x", std::string(9, 'x'));
    uint64_t total = 0;
    ASSERT_EQ(qx_skcl_diskusage(m_, "/t", 0, &total), nullptr);
    EXPECT_EQ(total, find_sum(""));
    ASSERT_EQ(qx_skcl_diskusage(m_, "/t", 1, &total), nullptr);
    // The prune expression neither prints a matching entry nor descends into it, so the file below
    // volhdr is left out as well.
    EXPECT_EQ(total, find_sum("\\( -name .qvr_serial -o -name volhdr \\) -prune -o"));
    // For a plain file the usage is its own size.
    ASSERT_EQ(qx_skcl_diskusage(m_, "/t/a", 1, &total), nullptr);
    EXPECT_EQ(total, 10u);

    char **names = nullptr;
    int32_t n = 0;
    ASSERT_EQ(qx_skcl_dirchilds(m_, "/t", &names, &n), nullptr);
    std::set<std::string> got;
    // The array and the names in it are separate heap blocks that the caller owns.
    for (int32_t i = 0; i < n; ++i) {
        got.insert(names[i]);
        free(names[i]);
    }
    free(names);
    std::set<std::string> listed;
    std::istringstream ls(sh("ls -a '" + fs("t") + "'"));
    for (std::string s; std::getline(ls, s);)
        listed.insert(s);
    EXPECT_EQ(got, listed);
    // The set hides duplicates, so the returned count is compared too. The reference from ls -a
    // includes the dot entries, which the call also returns.
    EXPECT_EQ(static_cast<size_t>(n), listed.size());

    // A listing without entries.
    fault("nodots");
    // The helper creates parents for a file and no bare directories, so a file is made and then
    // deleted to leave an empty one.
    make("t/empty/.keep");
    unlink(fs("t/empty/.keep").c_str());
    ASSERT_EQ(qx_skcl_dirchilds(m_, "t/empty", &names, &n), nullptr);
    EXPECT_EQ(n, 0);
    free(names);
}

}  // namespace
