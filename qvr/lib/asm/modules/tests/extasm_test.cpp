// External module programs, with the stand-in program of testbed/extasm: the
// argument vector by mode, the save files a program writes copied into the
// save stream (and recovered with cmp(1)), its exit codes, the recover port
// that is fed save files on its standard input byte for byte, and a program
// that dies remembered for the rest of the process; the progress thread of
// the module "zivavivoza", whose keep-alives reach the stand-in server's
// media daemon.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "liblocal/core/qjinstall.h"
#include "qvr/lib/asm/modules/asm_extasm.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "testutil/asm_mods_fixture.h"
#include "qvr/lib/client/idlist.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "testbed/qvrsimd/mmd.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/qvrsimd_mmd.h"
#include "testutil/test_clock.h"

namespace {

struct Words {
    idlist *head = nullptr;
    explicit Words(std::initializer_list<const char *> names)
    {
        idlist **tail = &head;
        for (const char *n : names) {
            *tail = idalloc(n);
            tail = &(*tail)->next;
        }
    }
    ~Words() { idlistfree(head); }
};

std::string joined(char **argv)
{
    std::string s;
    for (char **p = argv; p && *p; ++p)
        s += std::string(p == argv ? "" : " ") + *p;
    return s;
}

TEST(ExtasmArgv, ByModeWithOptionsVerbosityArgumentsAndFiles)
{
    asm_t *a = get_asm_t_varp();
    const asm_t keep = *a;
    const int32_t vflag = Vflag;
    Words spec{"testasm", "-q", "-k"};
    Words files{"a", "-dash", "b c"};
    struct Case {
        char mode;
        uint32_t bflg, ccflg, ignor, nflg;
        int64_t when;
        char answer;
        const char *sufx;
        int32_t perm;
        int32_t v;
        bool with_files;
        const char *want;
    } cases[] = {
        {'s', 1, 0, 1, 0, 1234, 'n', ".R", 0, 3, true,
         "/p/testasm -s -b -p /d -t1234 -i -v -v -v -q -k a ./-dash b c"},
        {'s', 0, 1, 0, 0, 0, 'n', ".R", 0, 0, true, "/p/testasm -s -C -p /d -q -k a ./-dash b c"},
        {'r', 0, 0, 0, 0, 0, 'y', ".X", 2, 1, false, "/p/testasm -r -iy -zX -p2 -v -q -k"},
        {'r', 0, 0, 0, 0, 0, 'n', ".R", 0, 0, false, "/p/testasm -r -q -k"},
        {'v', 0, 0, 0, 1, 0, 'n', ".R", 0, 0, false, "/p/testasm -c -n -q -k"},
    };
    for (const Case &c : cases) {
        a->Mode = c.mode;
        a->Bflg = c.bflg;
        a->CCflag = c.ccflg;
        a->Ignor = c.ignor;
        a->Nflg = c.nflg;
        a->When = c.when;
        a->Ianswer = c.answer;
        a->Iflg = &a->Ianswer;
        std::snprintf(a->Sufx, sizeof a->Sufx, "%s", c.sufx);
        a->Perm = c.perm;
        Vflag = c.v;
        char **argv = mkasmargv(spec.head, c.with_files ? files.head : nullptr, "/p/testasm", "/d");
        EXPECT_EQ(joined(argv), c.want);
        free_asmargv(argv);
    }
    Vflag = vflag;
    a->Mode = keep.Mode;
    a->Bflg = keep.Bflg;
    a->CCflag = keep.CCflag;
    a->Ignor = keep.Ignor;
    a->Nflg = keep.Nflg;
    a->When = keep.When;
    a->Ianswer = 'n';
    a->Iflg = &a->Ianswer;
    std::memcpy(a->Sufx, keep.Sufx, sizeof a->Sufx);
    a->Perm = keep.Perm;
    char buf[EXTASM_PATH_MAX];
    testutil::capture_stderr("/dev/null", [&] {
        EXPECT_EQ(mkexecpath("no-such-program-asm", buf, nullptr), 0);
    });
}

// The walker finds its module programs from the running program's directory,
// as a program does once its start has found its origin: there, links named
// after the modules lead to this test's copies of the stand-in in bin, which
// takes its files from beside itself. Tests in other processes make the same
// links: a lock on the directory keeps them one at a time.
const char *const Modules[] = {"testasm", "zivavivoza"};
struct ModuleLinks {
    std::string dir, bin;
    int lock = -1;
    std::vector<std::string> names;
    void make(const std::string &copies)
    {
        const char *origin = find_origin("asm_modules_tests");
        ASSERT_NE(origin, nullptr);
        dir = origin;
        bin = copies;
        lock = open((dir + "/.extasm.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
        for (const char *module : Modules)
            add(module, module);
    }
    // A link named module to bin's copy named copy.
    void add(const std::string &module, const std::string &copy)
    {
        const std::string link = dir + "/" + module;
        unlink(link.c_str());
        ASSERT_EQ(symlink((bin + "/" + copy).c_str(), link.c_str()), 0) << link;
        names.push_back(module);
    }
    void drop()
    {
        if (lock < 0)
            return;
        for (const std::string &module : names)
            unlink((dir + "/" + module).c_str());
        names.clear();
        close(lock);  // and the lock with it
        lock = -1;
    }
    ~ModuleLinks() { drop(); }
};

struct ExtTree : modtest::Tree {
    ModuleLinks links;
    std::string bin = t.path + "/bin";
    std::string src = t.path + "/src";
    void SetUp() override
    {
        modtest::Tree::SetUp();
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
        for (const char *module : Modules)
            ASSERT_EQ(modtest::sh("cp '" EXTASM "' '" + bin + "/" + module + "' && echo ok"),
                      "ok\n");
        links.make(bin);
        extasm_install();
    }
    void TearDown() override
    {
        links.drop();
        Asm_external_runner = nullptr;
        Asm_extern_recover = nullptr;
        modtest::Tree::TearDown();
    }
    void control(const char *file, const std::string &text)
    {
        modtest::put(bin + "/" + file, text);
    }
    std::string log() { return modtest::slurp(bin + "/extasm.log"); }
};

TEST_F(ExtTree, SaveFilesComeOverThePipeAndExitCodesDecide)
{
    const std::string one = modtest::noise(50000, 1), two = "second\n";
    modtest::put(src + "/one", one);
    modtest::put(src + "/two", two);
    ASSERT_EQ(save(src, bin + "/save.stream"), ASM_OK) << said;

    struct Case {
        const char *exit_code;
        const char *signal;
        long truncate;
        int want;
        const char *says;
    } cases[] = {
        {"0", nullptr, -1, ASM_OK, nullptr},
        {"228", nullptr, -1, ASM_WARNING, "were not successfully saved"},
        {"0", nullptr, 300, ASM_WARNING, "bad save stream from external"},
        {"76", nullptr, -1, ASM_ERROR, "cannot invoke external ASM"},
        {"3", nullptr, -1, ASM_ERROR, "exited with code 3"},
        {"0", "9", -1, ASM_ERROR, "died with signal"},
    };
    Words spec{"testasm"};
    Words files{"one", "two"};
    std::string dir = root;
    for (const Case &c : cases) {
        control("exit", c.exit_code);
        unlink((bin + "/signal").c_str());
        unlink((bin + "/truncate").c_str());
        unlink((bin + "/extasm.log").c_str());
        if (c.signal)
            control("signal", c.signal);
        if (c.truncate >= 0)
            control("truncate", std::to_string(c.truncate));
        get_asm_t_varp()->Mode = 's';
        std::snprintf(get_asm_t_varp()->Name, ASM_NAME_MAX, "%s/", root.c_str());
        sv.sv_name = dir.data();
        FILE *fp = std::fopen(stream.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        xdrstdio_create(&sess.sv_xdr, fp, XDR_ENCODE);
        int r = 0;
        said = testutil::capture_stderr(t.path + "/err", [&] {
            r = extern_save(&sv, spec.head, files.head, nullptr);
        });
        bool_t more = FALSE;
        EXPECT_TRUE(__qjmo_xdr_bool(&sess.sv_xdr, &more));
        XDR_DESTROY(&sess.sv_xdr);
        std::fclose(fp);
        sv.sv_name = nullptr;
        EXPECT_EQ(r, c.want) << c.exit_code << " " << said;
        if (c.says) {
            EXPECT_NE(said.find(c.says), std::string::npos) << said;
        }
        if (!c.signal) {
            EXPECT_EQ(log().rfind("-s -p " + root + " one two\nASMINHERIT=", 0), 0u) << log();
        }
        if (c.want != ASM_OK || c.exit_code[0] != '0')
            continue;
        // What the program wrote recovers to the same files.
        testutil::remove_tree(target);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        EXPECT_EQ(recover(src, target), ASM_OK) << said;
        EXPECT_EQ(modtest::slurp(target + "/one"), one);
        EXPECT_EQ(modtest::slurp(target + "/two"), two);
    }
}

TEST_F(ExtTree, RecoverPortGetsTheSaveFilesAndADeadProgramIsRemembered)
{
    modtest::put(src + "/one", modtest::noise(300000, 2));
    modtest::put(src + "/two", "two\n");
    // A name of its own per run: a program that died stays remembered for
    // the rest of the process.
    static int run = 0;
    std::string name = "test" + std::to_string(run++) + "asm";
    links.add(name, "testasm");
    idasm info{name.data(), nullptr};
    asmrec ar{&info, nullptr, nullptr};
    sess.sv_ar = &ar;
    ASSERT_EQ(save(src), ASM_OK) << said;
    sess.sv_ar = nullptr;

    // One program for the whole run; its input is the stream as saved
    // (recovered in place, so the names are the saved ones).
    // The run closes its ports at its end.
    EXPECT_EQ(recover("", ""), ASM_OK) << said;
    EXPECT_EQ(extasm_open_ports(), 0);
    EXPECT_EQ(free_asmport(0), 1);
    EXPECT_TRUE(modtest::slurp(bin + "/recover.stream") == modtest::slurp(stream));
    const std::string runs = log();
    EXPECT_EQ(runs.rfind("-r\nASMINHERIT=(none)\n", 0), 0u) << runs;
    EXPECT_EQ(runs.find("-r", 2), std::string::npos) << runs;
    // A program that takes every file but exits with 3: only that close at
    // the end fails, and it raises the run's status.
    control("exit", "3");
    EXPECT_EQ(recover("", ""), ASM_WARNING) << said;
    EXPECT_EQ(extasm_open_ports(), 0);
    control("exit", "0");

    // A program that dies at once: the file fails, later files are skipped
    // without starting it again.
    unlink((bin + "/extasm.log").c_str());
    control("signal", "9");
    EXPECT_EQ(recover("", ""), ASM_WARNING) << said;
    EXPECT_EQ(free_asmport(0), 1) << "the run's own close took the failure";
    EXPECT_NE(said.find("skipping recover of"), std::string::npos) << said;
    EXPECT_EQ(log(), "-r\nASMINHERIT=(none)\n");
    unlink((bin + "/extasm.log").c_str());
    control("signal", "0");
    EXPECT_EQ(recover("", ""), ASM_WARNING) << said;
    EXPECT_EQ(log(), "<absent>") << "the dead program was started again";

    // A module name with a directory part, from the stream, runs nothing.
    control("signal", "0");
    for (const char *bad : {"../bin/testasm", "/bin/shasm", ".hiddenasm", "sh"}) {
        std::string n = bad;
        idasm other{n.data(), nullptr};
        asmrec bad_ar{&other, nullptr, nullptr};
        sess.sv_ar = &bad_ar;
        ASSERT_EQ(save(src), ASM_OK) << said;
        sess.sv_ar = nullptr;
        EXPECT_EQ(recover("", ""), ASM_WARNING) << bad << said;
        EXPECT_EQ(log(), "<absent>") << bad;
        // Refused, or (in a repeated run) remembered as not runnable.
        EXPECT_TRUE(said.find("not executable or not supported") != std::string::npos ||
                    said.find("Unable to run") != std::string::npos)
            << said;
    }
}

}  // namespace

namespace {

// A count-only save (-b): the program's three report lines add to the
// estimate; a report that does not parse is a WARNING.
TEST_F(ExtTree, CountReportAddsToTheEstimate)
{
    struct Case {
        const char *report;
        int want;
        uint64_t records, trailer, data;
    } cases[] = {
        {"5 records (0x0000000000000005)\n100 header bytes (0x0000000000000064) \n"
         "4294971392 data bytes (0x0000000100001000) \n",
         ASM_OK, 5, 104, 0x100001000ull},
        {"5 records (0x0000000000000005)\ngarbage\n", ASM_WARNING, 0, 0, 0},
    };
    Words spec{"testasm"};
    Words files{"one"};
    for (const Case &c : cases) {
        control("count.txt", c.report);
        get_asm_t_varp()->Mode = 's';
        get_asm_t_varp()->Bflg = 1;
        sv.sv_nrecords = sv.sv_trailer_bytes = sv.sv_data_bytes = 0;
        int r = 0;
        said = testutil::capture_stderr(t.path + "/err", [&] {
            r = extern_save(&sv, spec.head, files.head, nullptr);
        });
        get_asm_t_varp()->Bflg = 0;
        EXPECT_EQ(r, c.want) << said;
        EXPECT_EQ(sv.sv_nrecords, c.records);
        EXPECT_EQ(sv.sv_trailer_bytes, c.trailer);
        EXPECT_EQ(sv.sv_data_bytes, c.data);
        EXPECT_NE(log().find("-s -b one"), std::string::npos) << log();
        if (c.want != ASM_OK) {
            EXPECT_NE(said.find("can't parse results"), std::string::npos) << said;
        }
    }
}

}  // namespace

namespace {

size_t threads_now()
{
    size_t n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size()))
        ++n;
    return n;
}

size_t lines_of(const std::string &text, const std::string &line)
{
    size_t n = 0;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        n += l == line;
    return n;
}

// The threads of this process, by id.
std::set<std::string> thread_ids()
{
    std::set<std::string> ids;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                ids.insert(e->d_name);
        closedir(d);
    }
    return ids;
}

// Whether thread id of this process is asleep (waiting).
bool asleep(const std::string &id)
{
    const std::string stat = modtest::slurp("/proc/self/task/" + id + "/stat");
    const size_t at = stat.rfind(") ");
    return at != std::string::npos && at + 2 < stat.size() && stat[at + 2] == 'S';
}

// The test's clock steps one progress period (five minutes) each time Periods grows.
std::atomic<int> Periods{0};
int periods()
{
    return Periods.load();
}

// A save of the module "zivavivoza" whose program is slow to send its first
// save file, on a media session at the stand-in server: the keep-alives of
// the progress thread reach the media daemon as empty records (39). The
// program holds at a given offset until the test lets it go; meanwhile the
// test moves its clock period by period, each once the progress thread has
// reported the one before, so a report is made for every period of the one
// clock however slowly the machine runs.
struct ExtProgress : ExtTree {
    qvrsimd_test::Proc server;
    mm_handle *handle = nullptr;
    qvr_t *q = nullptr;
    qvr_sc_t was_sc{};
    void SetUp() override
    {
        ExtTree::SetUp();
        modtest::put(src + "/one", modtest::noise(30000, 5));
        modtest::put(src + "/two", "two\n");
        ASSERT_EQ(save(src, bin + "/save.stream"), ASM_OK) << said;
        ASSERT_TRUE(server.write_file(QVRSIMD_MMD_CONF, ""));
        ASSERT_TRUE(server.write_file(QVRSIMD_MMD_LOG, ""));
        ASSERT_TRUE(server.start()) << server.error();
        q = get_qvr_t_varp();
        was_sc = q->sc;
    }
    void TearDown() override
    {
        if (q) {
            q->qvr_mm_handle = nullptr;
            q->sc = was_sc;
        }
        mm_exit(&handle);
        ExtTree::TearDown();
    }
    // A fresh media daemon connection of this thread's session.
    void connect()
    {
        mm_exit(&handle);
        handle = qvrsimd_test::mmd_handle(server, false);
        ASSERT_NE(handle, nullptr);
        q->qvr_mm_handle = handle;
        qjui_create(&q->sc.qvr_ssid, QJUI_TYPE_SAVESET, 77);
        q->sc.sc_mm_failed = 0;
    }
    // The program of that name (found through its link to bin's copy) run
    // for the files of src; the result.
    int run(const std::string &module)
    {
        Words spec{module.c_str()};
        Words files{"one", "two"};
        get_asm_t_varp()->Mode = 's';
        std::snprintf(get_asm_t_varp()->Name, ASM_NAME_MAX, "%s/", src.c_str());
        sv.sv_name = src.data();
        FILE *fp = std::fopen(stream.c_str(), "wb");
        EXPECT_NE(fp, nullptr);
        xdrstdio_create(&sess.sv_xdr, fp, XDR_ENCODE);
        int r = 0;
        said = testutil::capture_stderr(t.path + "/err", [&] {
            r = extern_save(&sv, spec.head, files.head, nullptr);
        });
        XDR_DESTROY(&sess.sv_xdr);
        std::fclose(fp);
        sv.sv_name = nullptr;
        return r;
    }
    // The progress reports written so far.
    size_t reports()
    {
        return count_of(modtest::slurp(t.path + "/err"),
                        "Saving " + src + " using zivavivoza...\n");
    }
    // Runs job (a run or a save, on this thread: its session is this
    // thread's) with the program held at byte `at` of its stream; while it is
    // held a thread of the test moves the clock `steps` periods. With
    // reporting each step waits for its report (a minute at least: only a
    // hang misses it), the first once the progress thread waits; without,
    // the progress thread is gone (or never came) first. Then the program
    // goes on; the job's result. A report is seen in what the job writes, or
    // by its keep-alive (seen).
    int held(const std::function<int()> &job, long at, int steps, bool reporting,
             const std::function<size_t()> &seen = {})
    {
        const std::function<size_t()> progress = seen ? seen : [this] { return reports(); };
        unlink((bin + "/held").c_str());
        unlink((bin + "/go").c_str());
        control("pause", std::to_string(at) + " -1");
        Periods = 0;
        testutil::ClockSteps clock(periods, int64_t{EXTASM_PROGRESS_MS} * 1000);
        const std::set<std::string> before = thread_ids();
        std::thread stepper([&, before] {
            const std::string self = std::to_string(static_cast<pid_t>(syscall(SYS_gettid)));
            // The threads the job started (the progress thread among them) all
            // wait, or with none of them there are none (a minute at least:
            // only a hang misses it).
            auto settle = [&](bool waiting) {
                for (int i = 0; i < 60000; ++i) {
                    std::set<std::string> others = thread_ids();
                    for (const std::string &id : before)
                        others.erase(id);
                    others.erase(self);
                    bool all_asleep = !others.empty();
                    for (const std::string &id : others)
                        all_asleep = all_asleep && asleep(id);
                    if (waiting ? all_asleep : others.empty())
                        return;
                    usleep(1000);
                }
            };
            for (int i = 0; i < 60000 && access((bin + "/held").c_str(), F_OK) != 0; ++i)
                usleep(1000);
            settle(reporting);
            // Each step once the report before it is made and the progress
            // thread waits again: its deadline is a period after the last.
            for (int k = 1; k <= steps; ++k) {
                const size_t want = progress() + 1;
                Periods = k;
                if (!reporting)
                    continue;
                for (int i = 0; i < 60000 && progress() < want; ++i)
                    usleep(1000);
                settle(true);
            }
            control("go", "");
        });
        const int r = job();
        stepper.join();
        return r;
    }
    // Empty records of 39 the media daemon logged, once it has taken want
    // of them (one-way calls: no answer tells when).
    size_t keepalives(size_t want)
    {
        size_t n = 0;
        for (int i = 0; i < 3000; ++i) {  // a minute at least: only a hang misses it
            n = lines_of(server.read_file(QVRSIMD_MMD_LOG), "chunk 0");
            if (n >= want)
                break;
            usleep(20000);
        }
        return n;
    }
};

// Twelve periods pass while the program holds: twelve reports and
// keep-alives, none of them once the walker has its first header or for a
// module without the thread, and a failing program ends the thread with the
// read.
TEST_F(ExtProgress, ReportsAndKeepAlivesWhileTheFirstSaveFileIsLongInComing)
{
    const size_t size = modtest::slurp(bin + "/save.stream").size();
    struct Case {
        const char *module;
        long pause_at;  // -1: at the end flag
        const char *exit_code;
        long truncate;
        int want;
        bool reporting;  // a report each period of the hold
    } cases[] = {
        {"zivavivoza", 0, "0", -1, ASM_OK, true},
        // After the first header the walker waits without the thread.
        {"zivavivoza", -1, "0", -1, ASM_OK, false},
        {"testasm", 0, "0", -1, ASM_OK, false},
        // A failing program: the thread ends with the read.
        {"zivavivoza", 0, "0", 300, ASM_WARNING, true},
        {"zivavivoza", 0, "3", -1, ASM_ERROR, true},
    };
    const size_t before = threads_now();
    size_t sent = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.module) + " " + std::to_string(c.pause_at));
        connect();
        const long at = c.pause_at < 0 ? static_cast<long>(size) - 4 : c.pause_at;
        control("exit", c.exit_code);
        unlink((bin + "/truncate").c_str());
        if (c.truncate >= 0)
            control("truncate", std::to_string(c.truncate));
        // A report is seen once its keep-alive is: the progress thread then goes back to its wait.
        const auto seen = [this] { return lines_of(server.read_file(QVRSIMD_MMD_LOG), "chunk 0"); };
        EXPECT_EQ(held([&] { return run(c.module); }, at, 12, c.reporting, seen), c.want) << said;
        EXPECT_EQ(threads_now(), before);
        const size_t reports = count_of(said, "Saving " + src + " using zivavivoza...\n");
        EXPECT_EQ(count_of(said, "Saving "), reports) << said;
        EXPECT_EQ(reports, c.reporting ? 12u : 0u) << said;
        // One keep-alive per report, on the walker's own connection, which
        // stays open and the session's.
        sent += reports;
        EXPECT_EQ(keepalives(sent), sent);
        EXPECT_EQ(q->qvr_mm_handle, handle);
        EXPECT_EQ(q->sc.sc_mm_failed, 0);
    }
}

// A directive names the module: the walk hands it the files, and its
// progress is reported while the program is slow to start its stream.
TEST_F(ExtProgress, DirectiveOfTheWalkRunsTheModule)
{
    modtest::put(src + "/.qvr", "zivavivoza : one\n");
    connect();
    // What the walk writes comes at its end: each report is seen by its keep-alive.
    const auto seen = [this] { return lines_of(server.read_file(QVRSIMD_MMD_LOG), "chunk 0"); };
    ASSERT_EQ(held([&] { return save(src); }, 0, 2, true, seen), ASM_OK) << said;
    EXPECT_EQ(seen(), 2u);
    EXPECT_EQ(count_of(said, " using zivavivoza...\n"), 2u) << said;
    EXPECT_EQ(log().rfind("-s -p " + src, 0), 0u) << log();
    EXPECT_NE(log().find(" one\nASMINHERIT="), std::string::npos) << log();
}

// A keep-alive that fails in the thread fails the walker's session (the
// daemon drops the connection at the first: a later one-way call fails), and
// the thread sends no more; a session that had failed already gets none.
TEST_F(ExtProgress, FailedKeepAliveFailsTheSession)
{
    ASSERT_TRUE(server.write_file(QVRSIMD_MMD_CONF, "drop 39\n"));
    connect();
    held([&] { return run("zivavivoza"); }, 0, 12, true);
    EXPECT_EQ(count_of(said, "Saving " + src + " using zivavivoza...\n"), 12u) << said;
    EXPECT_EQ(q->sc.sc_mm_failed, 1) << said;

    ASSERT_TRUE(server.write_file(QVRSIMD_MMD_CONF, ""));
    connect();
    q->sc.sc_mm_failed = 1;
    held([&] { return run("zivavivoza"); }, 0, 2, true);
    EXPECT_EQ(count_of(said, "Saving "), 2u) << said;
    EXPECT_EQ(keepalives(0), 0u);
}

}  // namespace
