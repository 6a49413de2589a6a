// PostgreSQL's archive and restore commands through krixappsave and
// krixapprestore against the stand-in server and appliance, one 16 MiB WAL
// segment per call (each archive a new name, so a new save set). Anchors, run
// right after ours: "cp" of the segment into the appliance's tree followed
// by "sync" of the copy (what an archive_command of cp and sync does), and
// "cat" of the archived copy into the restore target. A scheduled script
// backup whose script copies a 1 GiB file into the mounted save set (the
// Zvmount stand-in installed setuid root) runs beside the same cp and sync
// into a local directory, and a script backup of a PostgreSQL cluster of
// about 1 GiB by pg_basebackup beside pg_basebackup into a local directory
// (both write and fsync the same files). Needs root: the
// program moves itself into a private network and mount namespace, where the
// stand-in owns the port mapper's port 111.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "liblocal/core/qjsyspaths.h"
#include "liblocal/net/qjsocket.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

// 16u << 20 is 16,777,216 bytes. It sizes the generated segment file and is also the byte count
// per pass in the throughput of the four WAL benchmarks, so the two stay in step.
constexpr size_t kSegment = 16u << 20;

// The set-up the benchmarks share. The constructor works in order and returns at the first step
// that fails, leaving the reason in error and ok false, so a caller must test ok before it uses
// the paths or archive().
struct Road {
    std::string dir, root, zv, cfg, segment, script, script_cfg, error;
    qvrsimd_test::Proc server;
    bool ok = false;

    Road()
    {
        // Tested before the temporary directory is made, so dir is still empty here and the
        // destructor removes no tree.
        if (geteuid() != 0) {
            error = "needs root";
            return;
        }
        dir = testutil::make_real_temp_dir("ensbbench");
        const std::string services = dir + "/services";
        // Written before the namespace change because it is the source of the bind mount over
        // /etc/services. The temporary stream closes at the end of the statement, which flushes
        // the text to disk before the next step reads it.
        std::ofstream(services) << "sunrpc 111/tcp portmapper\nsunrpc 111/udp portmapper\n"
                                   "qvrrpc 111/tcp\nqvrrpc 111/udp\n";
        // The order matters. The new mount namespace comes first, then the recursive MS_PRIVATE
        // stops mounts from propagating back to the host, and only then is /etc/services covered.
        // A new network namespace starts with its loopback interface down, so that is brought up
        // last. The || chain stops at the first failure.
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(services.c_str(), "/etc/services", nullptr, MS_BIND, nullptr) != 0 ||
            !testproc::loopback_up()) {
            error = "namespaces, mounts or loopback not permitted here";
            return;
        }
        root = dir + "/root";
        zv = dir + "/zv";
        // The variable reaches programs started through system(), which inherit the environment,
        // while the call below hands the same root to the library inside this process.
        setenv("KRIX_SYSROOT", root.c_str(), 1);
        qj_set_sysroot(root);
        if (system(("mkdir -p '" + zv + "/hosts/zvhost/fs/SU' '" + dir + "/lib' '" + root +
                    "/qvr/tmp' '" + find_qvrapps_tmpdir().shown() + "' '" +
                    find_qvrapps_logsdir().shown() + "'")
                       .c_str()) != 0 ||
            symlink(ZVLINK_SO, (dir + "/lib/libZvlink.so").c_str()) != 0) {
            error = "cannot lay out the tree";
            return;
        }
        const std::string bin = root + "/opt/ostrel/zvmount/bin";
        // Mode 4755 sets the setuid bit on a copy that root has just created, so the tool runs
        // with root's effective user id whoever starts it.
        if (system(("mkdir -p '" + bin + "' && cp " + ZVMOUNT + " '" + bin +
                    "/zvmount' && chmod 4755 '" + bin + "/zvmount'")
                       .c_str()) != 0) {
            error = "cannot install the mount tool";
            return;
        }
        // The tree in zv is named in three places that must agree: the state line here,
        // ZVLINK_STANDIN_DIR, and the zvtree line of mmd.conf.
        std::ofstream(bin + "/zvmount.conf")
            << "state=" << zv << "\nversion=Zvmount version: 1.1.0.0-1\nfault=\n";
        // This account must match the user and password in the device line of mmd.conf below.
        std::ofstream(zv + "/hosts/zvhost/users") << "rep rep-Pass1 rw\n";
        std::ofstream(zv + "/hosts/zvhost/zvos") << "Stovane OS 7.2.0.1-100\n";
        // Set before the server and the commands start, because a process gets its copy of the
        // environment when it is created.
        setenv("ZVLINK_STANDIN_DIR", zv.c_str(), 1);
        setenv("LD_LIBRARY_PATH", (dir + "/lib").c_str(), 1);
        char me[256] = "";
        qj_gethostname(me, sizeof me);
        reslist *client = nullptr;
        resource res{resdbt::attrs_of("QVR client", {{"name", me}, {"Client direct", "Enabled"}}),
                     {}};
        reslist_add(&client, &res);
        mkdir(server.path("resdb").c_str(), 0700);
        resdbt::write_dir(server.path("resdb"), client);
        server.write_file("appkey.56", std::string(32, '\0'));
        server.write_file("masterd.conf", "mmd localhost\n");
        // The device path /SU corresponds to the directory hosts/zvhost/fs/SU made above. Like the
        // resource directory, these files are in place before the server starts.
        server.write_file("mmd.conf",
                          "device Stovane zvhost /SU rep rep-Pass1 131072\nzvtree " + zv + "\n");
        // Port 111 can be taken here even if the host runs its own port mapper, since the network
        // namespace is private.
        if (!server.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111)) {
            error = server.error();
            return;
        }
        cfg = dir + "/ensb.xml";
        std::ofstream(cfg) << "<ENSB><QVR_SERVER>localhost</QVR_SERVER><QVR_CLIENT>pgclient"
                              "</QVR_CLIENT><QVR_DATABASE_TYPE>PostgreSQL</QVR_DATABASE_TYPE>"
                              "<QVR_INSTANCE_NAME>main</QVR_INSTANCE_NAME><QVR_BACKUP_NAME>wal"
                              "</QVR_BACKUP_NAME><QVR_OS_USER>root</QVR_OS_USER></ENSB>\n";
        chmod(cfg.c_str(), 0600);
        script = dir + "/copy.sh";
        // dir is filled in now, while ENSB_MOUNT_DIR is left for the shell to expand when the
        // script runs. exec replaces the shell with cp, so the script's exit status is cp's. The
        // source file big exists only after make_big() has succeeded.
        std::ofstream(script) << "#!/bin/sh\nexec cp " << dir << "/big \"$ENSB_MOUNT_DIR/\"\n";
        chmod(script.c_str(), 0700);
        script_cfg = dir + "/script.xml";
        std::ofstream(script_cfg)
            << "<ENSB><QVR_SERVER>localhost</QVR_SERVER><QVR_CLIENT>pgclient</QVR_CLIENT>"
               "<QVR_DATABASE_TYPE>App</QVR_DATABASE_TYPE><QVR_INSTANCE_NAME>one"
               "</QVR_INSTANCE_NAME><QVR_BACKUP_NAME>big"
               "</QVR_BACKUP_NAME><QVR_OS_USER>root</QVR_OS_USER><BACKUP><QVR_BACKUP_SCRIPT>"
            << script << "</QVR_BACKUP_SCRIPT></BACKUP></ENSB>\n";
        chmod(script_cfg.c_str(), 0600);
        segment = dir + "/segment";
        std::string bytes(kSegment, '\0');
        // A xorshift generator with a fixed seed gives the same pseudo-random bytes in every run.
        // The seed must not be zero: shifts and exclusive-ors of zero stay zero, and the segment
        // would be all zero bytes. Each step supplies one byte, the low eight bits of x.
        uint32_t x = 2463534242u;
        for (char &c : bytes) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
        }
        std::ofstream(segment, std::ios::binary) << bytes;
        ok = true;
    }
    ~Road()
    {
        // The server is stopped before its tree is removed, so it is not left working on deleted
        // files.
        server.stop();
        if (!dir.empty())
            testutil::remove_tree(dir);
    }
    // Builds a 24-digit WAL file name: 16 fixed digits, then n as eight upper-case hex digits. For
    // n = 10 the name ends in 0000000A. With the terminator it takes 25 of the 32 bytes.
    std::string wal_name(int n) const
    {
        char name[32];
        snprintf(name, sizeof name, "0000000100000000%08X", n);
        return name;
    }
    // Archives the one prepared segment under the name for n and returns true when the command
    // exits with 0. Its output is discarded, so a caller learns only that it failed.
    bool archive(int n) const
    {
        return system((std::string(KRIXAPPSAVE) + " -z " + cfg + " -l txnlog -o pg_f_opt=" +
                       wal_name(n) + " -o pg_p_opt=" + segment + " >/dev/null 2>&1")
                          .c_str()) == 0;
    }
};

// Built on the first call, which comes from inside a benchmark, so a failed set-up can be reported
// through that benchmark's state.
Road &road()
{
    static Road r;
    return r;
}

// The next segment number to archive, shared by the archive and restore benchmarks and never
// reset, so repetitions keep getting new names. The value 1 also tells the restore benchmark that
// nothing has been archived yet.
int Next_wal = 1;

void BM_ArchiveCommand(benchmark::State &state)
{
    Road &r = road();
    if (!r.ok) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    for (auto _ : state)
        if (!r.archive(Next_wal++)) {
            state.SkipWithError("krixappsave failed");
            return;
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSegment));
}
// The work happens in child processes, whose CPU time is not this thread's, so rates are based on
// wall time. The fixed count makes a run archive 8 segments of 16 MiB, 128 MiB in total.
BENCHMARK(BM_ArchiveCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_CpAndSync(benchmark::State &state)
{
    Road &r = road();
    if (!r.ok) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    const std::string target = r.zv + "/hosts/zvhost/fs/SU/plain";
    // The result is ignored because the directory is already there when the benchmark is repeated.
    mkdir(target.c_str(), 0755);
    // Numbering restarts in each run, so a repetition overwrites the same names. The first is
    // wal_name(1), the file BM_Cat reads.
    int n = 0;
    for (auto _ : state) {
        const std::string to = target + "/" + r.wal_name(++n);
        // With a file operand sync flushes that file rather than the whole system, and && keeps it
        // from running after a failed cp.
        if (system(("cp '" + r.segment + "' '" + to + "' && sync '" + to + "'").c_str()) != 0) {
            state.SkipWithError("cp or sync failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSegment));
}
BENCHMARK(BM_CpAndSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_RestoreCommand(benchmark::State &state)
{
    Road &r = road();
    // Restoring needs segment 1 to exist. If the counter is still 1 it is archived here, outside
    // the timed loop. The short-circuit keeps archive() from running when the set-up failed.
    if (!r.ok || (Next_wal == 1 && !r.archive(Next_wal++))) {
        state.SkipWithError(r.ok ? "krixappsave failed" : r.error.c_str());
        return;
    }
    const std::string to = r.dir + "/RECOVERYXLOG";
    for (auto _ : state)
        if (system((std::string(KRIXAPPRESTORE) + " -z " + r.cfg + " -o pg_f_opt=" + r.wal_name(1) +
                    " -o pg_p_opt=" + to + " >/dev/null 2>&1")
                       .c_str()) != 0) {
            state.SkipWithError("krixapprestore failed");
            return;
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSegment));
}
BENCHMARK(BM_RestoreCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_Cat(benchmark::State &state)
{
    Road &r = road();
    if (!r.ok) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    // BM_CpAndSync creates this file, so it has to run earlier in the same process, as the order
    // of registration arranges.
    const std::string from = r.zv + "/hosts/zvhost/fs/SU/plain/" + r.wal_name(1);
    const std::string to = r.dir + "/RECOVERYXLOG.cat";
    for (auto _ : state)
        if (system(("cat '" + from + "' > '" + to + "'").c_str()) != 0) {
            state.SkipWithError("cat failed");
            return;
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSegment));
}
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

constexpr uint64_t kBig = 1ull << 30;

// Creates the 1 GiB random file on first use, outside the timed loops. Only success is remembered,
// so a failed attempt is repeated on the next call. The caller must check r.ok first, because the
// path is built from r.dir.
bool make_big(const Road &r)
{
    static bool made = false;
    if (!made)
        made = system(("head -c " + std::to_string(kBig) + " /dev/urandom > '" + r.dir + "/big'")
                          .c_str()) == 0;
    return made;
}

void BM_ScriptBackup1GiB(benchmark::State &state)
{
    Road &r = road();
    if (!r.ok || !make_big(r)) {
        state.SkipWithError(r.ok ? "no 1 GiB file" : r.error.c_str());
        return;
    }
    for (auto _ : state)
        if (system((std::string(KRIXAPPSAVE) + " -L -z " + r.script_cfg + " -l full >'" + r.dir +
                    "/script.out' 2>&1")
                       .c_str()) != 0) {
            // Static, so the text that c_str() points to outlives this function's return.
            static std::string why;
            why = "krixappsave failed: " + testutil::read_file(r.dir + "/script.out");
            state.SkipWithError(why.c_str());
            return;
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBig));
}
BENCHMARK(BM_ScriptBackup1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_CpAndSyncLocal1GiB(benchmark::State &state)
{
    Road &r = road();
    if (!r.ok || !make_big(r)) {
        state.SkipWithError(r.ok ? "no 1 GiB file" : r.error.c_str());
        return;
    }
    const std::string to = r.dir + "/local";
    mkdir(to.c_str(), 0755);
    // Each pass overwrites the same destination file, so disk use does not grow with the
    // iterations.
    for (auto _ : state)
        if (system(("cp '" + r.dir + "/big' '" + to + "/' && sync '" + to + "/big'").c_str()) !=
            0) {
            state.SkipWithError("cp or sync failed");
            return;
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBig));
}
BENCHMARK(BM_CpAndSyncLocal1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Initialised before main, and so before the cluster object is built. It is therefore destroyed
// after that object, whose destructor still needs this path.
const std::string Pg_bin = "/usr/lib/postgresql/15/bin";

// A PostgreSQL 15 cluster of about 1 GiB on the namespace's loopback-less
// socket, made once, and the script backup that copies it with
// pg_basebackup into the mounted save set.
struct Pg {
    // out collects the output of the commands run through postgres(), and cfg is the file handed
    // to krixappsave.
    std::string sock, data, cfg, error, out;
    int64_t bytes = 0;  // the data directory's without its WAL, as du counts them
    bool ok = false;

    // Needs a Road whose ok is true. Like Road it stops at the first failing step with error set
    // and ok false.
    explicit Pg(const Road &r)
    {
        if (access((Pg_bin + "/pg_basebackup").c_str(), X_OK) != 0) {
            error = "needs PostgreSQL 15";
            return;
        }
        const std::string home = r.dir + "/pg";
        sock = home + "/sock";
        data = home + "/data";
        out = home + "/pg.out";
        // postgres runs the script and writes the save set's directory.
        if (system(("chmod 0755 '" + r.dir + "' && mkdir -p '" + sock + "' '" + data +
                    "' && chown -R postgres: '" + home + "' '" + r.zv +
                    "/hosts/zvhost/fs' && chmod 0700 '" + data + "'")
                       .c_str()) != 0) {
            error = "cannot lay out the cluster's tree";
            return;
        }
        // initdb refuses to run as root, hence postgres(). It accepts the existing data directory
        // because that is still empty.
        if (postgres(Pg_bin + "/initdb -D " + data + " -A trust -U postgres") != 0) {
            error = "initdb failed";
            return;
        }
        // Opening without append replaces the file initdb wrote. The replication line is needed
        // besides the other one because "all" in the database column does not match replication
        // connections, which pg_basebackup uses.
        std::ofstream(data + "/pg_hba.conf") << "local replication postgres trust\n"
                                                "local all postgres trust\n";
        // Appended, because a later setting in postgresql.conf overrides an earlier one. The
        // socket directory is the path psql and pg_basebackup get with -h, where a leading slash
        // means a directory and not a host name.
        std::ofstream(data + "/postgresql.conf", std::ios::app)
            << "listen_addresses = ''\nunix_socket_directories = '" << sock << "'\n";
        // -w makes pg_ctl wait until the server is up, here for at most 600 seconds, so that psql
        // below can connect.
        if (postgres(Pg_bin + "/pg_ctl -D " + data + " -w -t 600 start") != 0) {
            error = "pg_ctl start failed";
            return;
        }
        // About 1 GiB of table: 1,100,000 rows of some 900 bytes.
        if (postgres(Pg_bin + "/psql -h " + sock +
                     " -U postgres -qAtX -c \"CREATE TABLE big AS SELECT g, repeat(md5(g::text), "
                     "28) AS pad FROM generate_series(1, 1100000) g\" -c CHECKPOINT") != 0) {
            error = "cannot fill the cluster";
            return;
        }
        // Runs after the CHECKPOINT has written the table's pages out. -b counts apparent bytes,
        // and leaving out pg_wal matches the -X none given to pg_basebackup. If du gives no
        // number, bytes stays 0 and so does the reported throughput.
        if (FILE *du = popen(("du -sb --exclude=pg_wal '" + data + "'").c_str(), "r")) {
            unsigned long long n = 0;
            if (fscanf(du, "%llu", &n) == 1)
                bytes = static_cast<int64_t>(n);
            pclose(du);
        }
        const std::string script = home + "/pgbase.sh";
        // -c fast asks for an immediate checkpoint, so the timing does not include the wait for a
        // spread-out one. The target is a base directory below the mount point, which the shell
        // expands at run time.
        std::ofstream(script) << "#!/bin/sh\nexec " << Pg_bin
                              << "/pg_basebackup -D \"$ENSB_MOUNT_DIR/base\" -Fp -X none -c fast "
                                 "-U postgres -h "
                              << sock << "\n";
        cfg = home + "/pg.xml";
        std::ofstream(cfg) << "<ENSB><QVR_SERVER>localhost</QVR_SERVER><QVR_CLIENT>pgclient"
                              "</QVR_CLIENT><QVR_DATABASE_TYPE>PostgreSQL</QVR_DATABASE_TYPE>"
                              "<QVR_INSTANCE_NAME>main</QVR_INSTANCE_NAME><QVR_BACKUP_NAME>base"
                              "</QVR_BACKUP_NAME><QVR_OS_USER>postgres</QVR_OS_USER><BACKUP>"
                              "<QVR_BACKUP_SCRIPT>"
                           << script << "</QVR_BACKUP_SCRIPT></BACKUP></ENSB>\n";
        // Root has just created both files, so without the change of owner postgres could neither
        // run the 0700 script nor read the 0600 configuration.
        if (system(("chown postgres: '" + script + "' '" + cfg + "' && chmod 0700 '" + script +
                    "' && chmod 0600 '" + cfg + "'")
                       .c_str()) != 0) {
            error = "cannot hand the script to postgres";
            return;
        }
        ok = true;
    }
    ~Pg()
    {
        // data is set before the tree is laid out, so this also runs after a partly failed set-up,
        // and the status of pg_ctl is ignored. An immediate stop skips the shutdown checkpoint,
        // which is fine for a cluster about to be deleted.
        if (!data.empty())
            postgres(Pg_bin + "/pg_ctl -D " + data + " -m immediate stop");
    }
    // Runs one command as postgres and returns the status from system(), 0 on success. The string
    // goes through root's shell first, so callers quote for it, and anything after a semicolon or
    // pipe in command would run as root. That same shell opens the log file out, whose directory
    // must exist.
    int postgres(const std::string &command) const
    {
        return system(("runuser -u postgres -- " + command + " >>'" + out + "' 2>&1").c_str());
    }
};

Pg &pg()
{
    // road() finishes building before this object does, so at exit the cluster is destroyed first:
    // it is stopped before Road removes the directory it lives in.
    static Pg p(road());
    return p;
}

// Checks the shared set-up before the first call of pg(), whose constructor relies on it. On false
// the benchmark is already marked as skipped, and the caller just returns.
bool pg_ready(benchmark::State &state)
{
    Road &r = road();
    if (!r.ok) {
        state.SkipWithError(r.error.c_str());
        return false;
    }
    if (!pg().ok) {
        state.SkipWithError(pg().error.c_str());
        return false;
    }
    return true;
}

void BM_ScriptBackupPgBasebackup1GiB(benchmark::State &state)
{
    if (!pg_ready(state))
        return;
    Road &r = road();
    for (auto _ : state)
        if (system((std::string(KRIXAPPSAVE) + " -L -z " + pg().cfg + " -l full >'" + r.dir +
                    "/pg.script.out' 2>&1")
                       .c_str()) != 0) {
            static std::string why;
            why = "krixappsave failed: " + testutil::read_file(r.dir + "/pg.script.out");
            state.SkipWithError(why.c_str());
            return;
        }
    // Uses the size measured by du instead of kBig, since the cluster is only roughly 1 GiB.
    state.SetBytesProcessed(state.iterations() * pg().bytes);
}
BENCHMARK(BM_ScriptBackupPgBasebackup1GiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

void BM_PgBasebackupLocal1GiB(benchmark::State &state)
{
    if (!pg_ready(state))
        return;
    static int n = 0;  // a new directory for every run, repetitions too
    for (auto _ : state) {
        // pg_basebackup refuses a target directory that is not empty. postgres can create this one
        // because it owns the pg directory. The copies stay until Road removes its tree, so each
        // pass takes about another 1 GiB of disk.
        const std::string to = road().dir + "/pg/local" + std::to_string(++n);
        if (pg().postgres(Pg_bin + "/pg_basebackup -D " + to +
                          " -Fp -X none -c fast -U postgres -h " + pg().sock) != 0) {
            state.SkipWithError("pg_basebackup failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * pg().bytes);
}
BENCHMARK(BM_PgBasebackupLocal1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
