// krixmysqlclient against a private MariaDB 10.11 through Debian's
// libmariadb, spoken to over its two pipes with the driver's channel
// functions: the twelve requests, hostile names, the error lists of failed
// connects and requests, requests it ignores or cannot read, a server
// without binary logs, frozen or killed, and the program's exit statuses.
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/mysql/mysqlclnt_wire.h"
#include "messages/errtype.h"
#include "messages/render.h"
#include "testutil/agent_command_line.h"
#include "testutil/mariadb_server.h"
#include "testutil/mmd_deadline_env.h"
#include "testutil/plants.h"
#include "testutil/testfiles.h"

extern char **environ;

namespace {

// The record's English text ("" for none); the record is freed.
std::string said(errinfo *e)
{
    if (!e)
        return std::string();
    const char *text = render_structext("C", &e->structext);
    std::string out = text ? text : "";
    err_free(e);
    return out;
}

const char *const Libmariadb = "/usr/lib/x86_64-linux-gnu/libmariadb.so.3";

std::string first(const attr *list, const char *name)
{
    const char *v = attrlist_getvalue(list, name);
    return v ? v : "<none>";
}

std::vector<std::string> texts(const val *list)
{
    std::vector<std::string> out;
    for (const val *v = list; v; v = v->next)
        out.emplace_back(v->text);
    return out;
}

bool has(const std::vector<std::string> &list, const std::string &text)
{
    for (const std::string &t : list)
        if (t == text)
            return true;
    return false;
}

enum class Want { none, string, values, attributes };

// One answer: its head and, by the head, the error list or the body.
struct Answer {
    mysqlclnt_msghead head{};
    std::string failure;  // a transfer or decoding failure of the answer
    attr *errors = nullptr;
    attr *attributes = nullptr;
    val *values = nullptr;
    std::string text;
    Answer() = default;
    Answer(const Answer &) = delete;
    Answer &operator=(const Answer &) = delete;
    ~Answer()
    {
        attrlist_free(errors);
        attrlist_free(attributes);
        vallist_free(values);
    }
};

// The program on two pipes of its own, under a product root of its own.
class Connector {
public:
    Connector(const std::string &root, std::vector<std::string> extra_env = {}, int args = 4)
    {
        int request[2], reply[2];
        if (pipe2(request, O_CLOEXEC) != 0 || pipe2(reply, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> argv_text = {KRIXMYSQLCLIENT, std::to_string(request[0]),
                                              std::to_string(reply[1]), std::to_string(getpid()),
                                              "9"};
        argv_text.resize(static_cast<size_t>(args) + 1);
        std::vector<std::string> env_text = {"QVR_DIR_PATH=" + root,
                                             "LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu"};
        for (const std::string &e : extra_env)
            env_text.push_back(e);
        if (const char *asan = getenv("ASAN_OPTIONS"))
            env_text.push_back(std::string("ASAN_OPTIONS=") + asan);
        std::vector<char *> argv, envp;
        for (std::string &a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string &e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            fcntl(request[0], F_SETFD, 0);
            fcntl(reply[1], F_SETFD, 0);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(request[0]);
        close(reply[1]);
        to_ = request[1];
        from_ = reply[0];
    }
    Connector(const Connector &) = delete;
    Connector &operator=(const Connector &) = delete;
    ~Connector()
    {
        close_pipes();
        if (pid_ > 0 && status_ == -2) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    int to() const { return to_; }

    std::string send(int32_t type) { return send_head({type, 0, 0, 0}); }
    std::string send_head(const mysqlclnt_msghead &head)
    {
        return said(mysqlclnt_send_msghead(nullptr, to_, &head));
    }
    std::string send(int32_t type, const char *text)
    {
        mysqlclnt_msghead head{type, 0, 0, 0};
        return said(mysqlclnt_send_string(nullptr, to_, &head, text));
    }
    std::string send(int32_t type, const attr *list)
    {
        mysqlclnt_msghead head{type, 0, 0, 0};
        return said(mysqlclnt_send_attrlist(nullptr, to_, &head, list));
    }

    void receive(Want want, Answer &a)
    {
        a.failure = said(mysqlclnt_recv_msghead(nullptr, from_, &a.head));
        if (!a.failure.empty())
            return;
        const uint32_t length = static_cast<uint32_t>(a.head.length);
        if (a.head.error != 0 || a.head.status != 0) {
            a.failure = said(mysqlclnt_recv_attrlist(nullptr, from_, length, &a.errors));
            return;
        }
        char *text = nullptr;
        switch (want) {
        case Want::none:
            if (length != 0)
                a.failure = "a body of " + std::to_string(length) + " bytes";
            break;
        case Want::string:
            a.failure = said(mysqlclnt_recv_string(nullptr, from_, length, &text));
            a.text = text ? text : "";
            free(text);
            break;
        case Want::values:
            a.failure = said(mysqlclnt_recv_vallist(nullptr, from_, length, &a.values));
            break;
        case Want::attributes:
            a.failure = said(mysqlclnt_recv_attrlist(nullptr, from_, length, &a.attributes));
            break;
        }
    }

    // The exit status; -1 when it did not end within the guard.
    int wait_exit()
    {
        if (status_ != -2)
            return status_;
        int fd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 120 * 1000);
            close(fd);
        }
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) != pid_)
            return -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }

    // The answers' end only: the connector's next answer meets a closed pipe.
    void close_reply()
    {
        if (from_ >= 0)
            close(from_);
        from_ = -1;
    }

    void close_pipes()
    {
        for (int *fd : {&to_, &from_})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
    }

private:
    pid_t pid_ = -1;
    int status_ = -2;
    int to_ = -1, from_ = -1;
};

attr *connect_parms(const std::string &socket, const char *password = mysqltest::Password,
                    const char *library = Libmariadb)
{
    attr *list = nullptr;
    if (library)
        attrlist_set(&list, "MYSQL_LIB_PATH", library);
    attrlist_set(&list, "MYSQL_USER", "krix");
    attrlist_set(&list, "USER_PSWD", password);
    attrlist_set(&list, "socket", socket.c_str());
    return list;
}

// One value the server's own client reads as the super-user (socket
// authentication), for what the server counted.
std::string server_value(const mysqltest::MariaDbServer &server, const std::string &sql)
{
    std::string out = testutil::run_output("/usr/bin/mariadb --no-defaults -N -B -u root -S '" +
                                           server.socket() + "' -e \"" + sql + "\" 2>&1");
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The server's count of sessions dropped without their client's goodbye, read
// once none of the connector's user is left.
std::string aborted_clients_once_gone(const mysqltest::MariaDbServer &server)
{
    // The server accounts a session's end before it leaves the process list.
    for (int i = 0; i < 600; ++i) {
        if (server_value(server, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE "
                                 "USER = 'krix'") == "0")
            break;
        usleep(100 * 1000);
    }
    return server_value(server, "SHOW GLOBAL STATUS LIKE 'Aborted_clients'");
}

class KrixMySQLClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new mysqltest::MariaDbServer; }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(server_->ready()) << server_->error();
        root_ = testutil::make_temp_dir("krixmysqlclient.");
        for (const char *d : {"/apps", "/apps/logs", "/apps/cores"})
            mkdir((root_ + d).c_str(), 0755);
    }
    void TearDown() override { testutil::remove_tree(root_); }
    // A connector connected to `server`.
    void connect(Connector &c, const mysqltest::MariaDbServer &server)
    {
        attr *parms = connect_parms(server.socket());
        ASSERT_EQ(c.send(1, parms), "");
        attrlist_free(parms);
        Answer a;
        c.receive(Want::none, a);
        ASSERT_EQ(a.failure, "");
        ASSERT_EQ(a.head.code, 1);
        ASSERT_EQ(a.head.error, 0)
            << first(a.errors, "MYSQL_CLNT_CN_ERROR") << first(a.errors, "MYSQL_ERROR_STRING");
    }
    std::string log_text() const
    {
        std::string all;
        for (const auto &entry : std::filesystem::directory_iterator(root_ + "/apps/logs"))
            all += testutil::read_file(entry.path().string());
        return all;
    }

    static mysqltest::MariaDbServer *server_;
    std::string root_;
};

mysqltest::MariaDbServer *KrixMySQLClient::server_ = nullptr;

TEST_F(KrixMySQLClient, AnswersEveryRequestFromTheServer)
{
    // The server's counters are read as its super-user.
    const bool counted = getuid() == 0;
    const std::string aborted = counted ? aborted_clients_once_gone(*server_) : "";
    if (counted) {
        ASSERT_EQ(aborted.rfind("Aborted_clients\t", 0), 0u) << aborted;
    }
    Connector c(root_);
    ASSERT_NO_FATAL_FAILURE(connect(c, *server_));

    // The password crossed the pipe only.
    const std::string pid = std::to_string(c.pid());
    for (const char *file : {"cmdline", "environ"})
        EXPECT_EQ(testutil::read_file("/proc/" + pid + "/" + file).find("p#ss"), std::string::npos)
            << file;

    ASSERT_EQ(c.send(2), "");
    Answer logs;
    c.receive(Want::values, logs);
    ASSERT_EQ(logs.failure, "");
    const std::vector<std::string> before = texts(logs.values);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.front(), "mysql-bin.000001");

    ASSERT_EQ(c.send(3), "");
    Answer flushed;
    c.receive(Want::none, flushed);
    EXPECT_EQ(flushed.failure, "");
    EXPECT_EQ(flushed.head.error, 0);
    ASSERT_EQ(c.send(2), "");
    Answer more;
    c.receive(Want::values, more);
    const std::vector<std::string> after = texts(more.values);
    ASSERT_EQ(after.size(), before.size() + 1);

    ASSERT_EQ(c.send(4, after.back().c_str()), "");
    Answer purged;
    c.receive(Want::none, purged);
    EXPECT_EQ(purged.failure, "");
    EXPECT_EQ(purged.head.error, 0) << first(purged.errors, "MYSQL_ERROR_STRING");

    // A name stays one literal: the server looks for it and finds no such log
    // (1373), where a name that broke out would be a syntax error (1064).
    for (const char *name : {"x' or '1", "a\\' or '1", "b\\", "c''"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(c.send(4, name), "");
        Answer refused;
        c.receive(Want::none, refused);
        ASSERT_EQ(refused.failure, "");
        EXPECT_EQ(refused.head.error, 2);
        EXPECT_EQ(first(refused.errors, "MYSQL_ERROR_CODE"), "1373");
    }

    // Not a replica: an empty list, its present flag alone.
    ASSERT_EQ(c.send(5), "");
    Answer replica;
    c.receive(Want::values, replica);
    EXPECT_EQ(replica.failure, "");
    EXPECT_EQ(replica.head.length, 4);
    EXPECT_EQ(replica.values, nullptr);

    ASSERT_EQ(c.send(6), "");
    Answer dbs;
    c.receive(Want::values, dbs);
    EXPECT_TRUE(has(texts(dbs.values), mysqltest::Database));
    EXPECT_TRUE(has(texts(dbs.values), "mysql"));

    ASSERT_EQ(c.send(7, mysqltest::Database), "");
    Answer tables;
    c.receive(Want::values, tables);
    EXPECT_EQ(texts(tables.values), std::vector<std::string>{"t1"});
    ASSERT_EQ(c.send(7, "no`such"), "");
    Answer none;
    c.receive(Want::values, none);
    EXPECT_EQ(none.head.error, 2);
    EXPECT_EQ(first(none.errors, "MYSQL_ERROR_CODE"), "1049");

    struct Row {
        const char *table;
        const char *name;  // the Name the answer holds, or none for no row
    } rows[] = {{"t1", "t1"}, {"t1' or '1'='1", nullptr}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.table);
        attr *which = nullptr;
        attrlist_set(&which, "database", mysqltest::Database);
        attrlist_set(&which, "table", row.table);
        ASSERT_EQ(c.send(8, which), "");
        attrlist_free(which);
        Answer status;
        c.receive(Want::attributes, status);
        ASSERT_EQ(status.failure, "");
        ASSERT_EQ(status.head.error, 0) << first(status.errors, "MYSQL_ERROR_STRING");
        if (row.name) {
            EXPECT_EQ(first(status.attributes, "Name"), row.name);
            EXPECT_EQ(first(status.attributes, "Engine"), "InnoDB");
            EXPECT_NE(attrlist_find(status.attributes, "Rows"), nullptr);
        } else {
            EXPECT_EQ(status.attributes, nullptr);
        }
    }

    // MariaDB 10.11 has no innodb_log_files_in_group: only that one is missing.
    ASSERT_EQ(c.send(9), "");
    Answer info;
    c.receive(Want::attributes, info);
    ASSERT_EQ(info.failure, "");
    EXPECT_EQ(first(info.attributes, "datadir"), server_->datadir() + "/");
    EXPECT_EQ(first(info.attributes, "socket"), server_->socket());
    EXPECT_EQ(first(info.attributes, "log_bin"), "ON");
    EXPECT_EQ(attrlist_find(info.attributes, "innodb_log_files_in_group"), nullptr);
    EXPECT_EQ(attr_count(info.attributes), 14u);

    ASSERT_EQ(c.send(11), "");
    Answer stat;
    c.receive(Want::string, stat);
    EXPECT_NE(stat.text.find("Uptime:"), std::string::npos) << stat.text;

    // Another type gets no answer, and a body a request does not take is
    // passed over: the next answer is request 6's.
    ASSERT_EQ(c.send(13), "");
    ASSERT_EQ(c.send_head({6, 8, 0, 0}), "");
    ASSERT_EQ(write(c.to(), "ignored!", 8), 8);
    Answer next;
    c.receive(Want::values, next);
    EXPECT_EQ(next.head.code, 6);
    EXPECT_TRUE(has(texts(next.values), "mysql"));

    ASSERT_EQ(c.send(12), "");
    Answer closed;
    c.receive(Want::none, closed);
    EXPECT_EQ(closed.failure, "");
    EXPECT_EQ(closed.head.code, 12);
    EXPECT_EQ(c.wait_exit(), 0);
    // The session was ended as a client ends it, not dropped with the process.
    if (counted) {
        EXPECT_EQ(aborted_clients_once_gone(*server_), aborted);
    }

    const std::string log = log_text();
    EXPECT_NE(log.find("The mysql_real_connect operation succeeded."), std::string::npos);
    EXPECT_EQ(log.find("p#ss"), std::string::npos);
}

TEST_F(KrixMySQLClient, AFailedConnectAnswersWithItsErrorListAndEnds)
{
    struct Row {
        const char *what;
        const char *library;
        const char *password;
        const char *port;
        const char *name;  // the list's attribute
        std::string text;  // its value, or the start of it
    } rows[] = {
        {"no library", nullptr, mysqltest::Password, nullptr, "MYSQL_CLNT_CN_ERROR",
         "The input parameter 'lib_pathname' is NULL."},
        {"missing library", "/nonexistent/libmysqlclient.so", mysqltest::Password, nullptr,
         "MYSQL_CLNT_CN_ERROR",
         "The open shared library '/nonexistent/libmysqlclient.so' failed with error: "},
        {"partial library", PARTIAL_CLIENT_SO, mysqltest::Password, nullptr, "MYSQL_CLNT_CN_ERROR",
         "Mapping the function 'mysql_use_result' failed with error: "},
        {"bad port", Libmariadb, mysqltest::Password, "12x", "MYSQL_CLNT_CN_ERROR",
         "The MYSQL_PORT value '12x' is not a port number."},
        {"signed port", Libmariadb, mysqltest::Password, "-0", "MYSQL_CLNT_CN_ERROR",
         "The MYSQL_PORT value '-0' is not a port number."},
        {"wrong password", Libmariadb, "wrong", nullptr, "MYSQL_ERROR_CODE", "1045"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Connector c(root_);
        attr *parms = connect_parms(server_->socket(), row.password, row.library);
        if (row.port)
            attrlist_set(&parms, "MYSQL_PORT", row.port);
        ASSERT_EQ(c.send(1, parms), "");
        attrlist_free(parms);
        Answer a;
        c.receive(Want::none, a);
        ASSERT_EQ(a.failure, "");
        EXPECT_EQ(a.head.code, 1);
        EXPECT_EQ(a.head.error, 1);
        EXPECT_EQ(first(a.errors, row.name), row.text);
        EXPECT_EQ(c.wait_exit(), 1);
    }

    // A connect request without its body.
    Connector c(root_);
    ASSERT_EQ(c.send(1), "");
    Answer a;
    c.receive(Want::none, a);
    EXPECT_EQ(a.head.error, 1);
    EXPECT_EQ(first(a.errors, "MYSQL_CLNT_CN_ERROR"),
              "The mysqlclnt_read_pipe operation failed: 0.");
    EXPECT_EQ(c.wait_exit(), 1);
}

// An option file may set another character set at connect time. In gbk the
// bytes 0x81 0x5c are one character, so a backslash put before a quote
// would be swallowed and the name's "' OR 1=1 -- " would run: the status of
// every table would answer. Connections that keep utf8 answer no row; the
// others are refused before any statement of the request runs.
TEST_F(KrixMySQLClient, AnOptionFileCannotTurnANameIntoSql)
{
    const struct {
        const char *what, *cnf;
        const char *charset;  // the connection's, named in the refusal; none when taken
    } rows[] = {
        {"no option file", nullptr, nullptr},
        {"utf8mb4", "[client]\ndefault-character-set=utf8mb4\n", nullptr},
        {"gbk", "[client]\ndefault-character-set=gbk\n", "gbk"},
        {"big5", "[client]\ndefault-character-set=big5\n", "big5"},
        {"set names", "[client]\ninit-command=SET NAMES sjis\n", "sjis"},
    };
    const std::string injected = "\x81\x5c' OR 1=1 -- ";
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Connector c(root_);
        attr *parms = connect_parms(server_->socket());
        const std::string cnf = root_ + "/my.cnf";
        if (row.cnf) {
            std::ofstream(cnf) << row.cnf;
            attrlist_set(&parms, "my.cnf", cnf.c_str());
        }
        ASSERT_EQ(c.send(1, parms), "");
        attrlist_free(parms);
        Answer connected;
        c.receive(Want::none, connected);
        ASSERT_EQ(connected.failure, "");
        if (row.charset && connected.head.error != 0) {
            EXPECT_EQ(connected.head.error, 1);
            EXPECT_EQ(first(connected.errors, "MYSQL_CLNT_CN_ERROR"),
                      std::string("The connection's character set is '") + row.charset +
                          "', not utf8: names in its statements could be read as SQL.");
            EXPECT_EQ(c.wait_exit(), 1);
            continue;
        }
        EXPECT_EQ(row.charset, nullptr) << "connected in " << row.charset;
        ASSERT_EQ(connected.head.error, 0) << first(connected.errors, "MYSQL_CLNT_CN_ERROR");
        attr *which = nullptr;
        attrlist_set(&which, "database", mysqltest::Database);
        attrlist_set(&which, "table", injected.c_str());
        ASSERT_EQ(c.send(8, which), "");
        attrlist_free(which);
        Answer status;
        c.receive(Want::attributes, status);
        ASSERT_EQ(status.failure, "");
        // No such table, or a name the server cannot compare; never every
        // table, nor a statement cut where the name broke out (1064).
        EXPECT_EQ(status.attributes, nullptr)
            << "the name ran as SQL: " << first(status.attributes, "Name");
        EXPECT_NE(first(status.errors, "MYSQL_ERROR_CODE"), "1064");
        ASSERT_EQ(c.send(12), "");
        Answer closed;
        c.receive(Want::none, closed);
        EXPECT_EQ(closed.head.code, 12);
    }
}

TEST_F(KrixMySQLClient, RequestsItCannotServe)
{
    {
        // Before a connect: the connector's own error; the close still answers.
        Connector c(root_);
        ASSERT_EQ(c.send(6), "");
        Answer a;
        c.receive(Want::values, a);
        EXPECT_EQ(a.head.error, 2);
        EXPECT_EQ(first(a.errors, "MYSQL_CLNT_CN_ERROR"),
                  "The input parameter 'mysqllib_p' is NULL.");
        ASSERT_EQ(c.send(12), "");
        Answer closed;
        c.receive(Want::none, closed);
        EXPECT_EQ(closed.failure, "");
        EXPECT_EQ(c.wait_exit(), 1);
    }
    {
        // A close alone ends well.
        Connector c(root_);
        ASSERT_EQ(c.send(12), "");
        Answer closed;
        c.receive(Want::none, closed);
        EXPECT_EQ(closed.failure, "");
        EXPECT_EQ(c.wait_exit(), 0);
    }
    {
        // A head announcing a body no reader could take ends the connector
        // without an answer; so does a client that goes away.
        Connector c(root_);
        ASSERT_EQ(c.send_head({7, -1, 0, 0}), "");
        EXPECT_EQ(c.wait_exit(), 1);
        Connector gone(root_);
        gone.close_pipes();
        EXPECT_EQ(gone.wait_exit(), 1);
        // A client gone before its answer ends the connector with 1, never by SIGPIPE.
        Connector deaf(root_);
        deaf.close_reply();
        ASSERT_EQ(deaf.send(6), "");
        deaf.close_pipes();
        EXPECT_EQ(deaf.wait_exit(), 1);
    }
    {
        Connector c(root_, {}, 3);
        EXPECT_EQ(c.wait_exit(), 1);
        EXPECT_NE(log_text().find("The input parameters are wrong."), std::string::npos);
    }
}

// The cores directory is every user's: run bare (as a local user may run it)
// the program prepares nothing there, and run as the backup's child it
// neither enters nor gives mode 01777 to what another user planted under its
// name (a link to /etc once made /etc world-writable).
TEST_F(KrixMySQLClient, APlantedCoresDirectoryIsLeftAsItWas)
{
    const std::string cores = root_ + "/apps/cores";
    {
        Connector bare(root_, {}, 3);
        EXPECT_EQ(bare.wait_exit(), 1);
        EXPECT_TRUE(std::filesystem::is_empty(cores));
    }
    int n = 0;
    for (const auto &row : testutil::kPlantRows) {
        const std::string room = root_ + "/room" + std::to_string(n++);
        ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
        testutil::planted plant(row.kind, cores + "/krixmysqlclient", room, true);
        ASSERT_TRUE(plant.ok()) << row.name;
        {
            Connector bare(root_, {}, 3);
            EXPECT_EQ(bare.wait_exit(), 1) << row.name;
        }
        {
            Connector child(root_);
            child.close_pipes();
            EXPECT_EQ(child.wait_exit(), 1) << row.name;
        }
        EXPECT_EQ(plant.changed(), "") << row.name;
        ASSERT_EQ(system(("rm -rf '" + cores + "/krixmysqlclient'").c_str()), 0);
    }
    // Unplanted, the backup's child makes its own directory, mode 01777, skipped by backups.
    Connector child(root_);
    child.close_pipes();
    EXPECT_EQ(child.wait_exit(), 1);
    struct stat st {};
    ASSERT_EQ(lstat((cores + "/krixmysqlclient").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    EXPECT_EQ(testutil::read_file(cores + "/krixmysqlclient/.qvr"), "skip: *\n");
}

TEST_F(KrixMySQLClient, ServerWithoutBinaryLogsFrozenAndKilled)
{
    mysqltest::MariaDbServer plain(false);
    ASSERT_TRUE(plain.ready()) << plain.error();
    {
        // Request 12 after a failed request: an empty answer, status 1.
        Connector c(root_);
        ASSERT_NO_FATAL_FAILURE(connect(c, plain));
        ASSERT_EQ(c.send(2), "");
        Answer a;
        c.receive(Want::values, a);
        ASSERT_EQ(a.failure, "");
        EXPECT_EQ(a.head.error, 2);
        EXPECT_EQ(first(a.errors, "MYSQL_ERROR_CODE"), "1381");
        EXPECT_NE(first(a.errors, "MYSQL_ERROR_STRING"), "<none>");
        ASSERT_EQ(c.send(12), "");
        Answer closed;
        c.receive(Want::none, closed);
        EXPECT_EQ(closed.failure, "");
        EXPECT_EQ(c.wait_exit(), 1);
    }
    {
        // A frozen server is given up after the server wait: the connector
        // answers with the lost connection.
        Connector c(root_, {"QVR_MYSQL_SERVER_WAIT_S=5"});
        ASSERT_NO_FATAL_FAILURE(connect(c, plain));
        Answer a;
        {
            Frozen frozen(plain.pid());
            ASSERT_EQ(c.send(6), "");
            c.receive(Want::values, a);
        }
        ASSERT_EQ(a.failure, "");
        EXPECT_EQ(a.head.error, 2);
        EXPECT_EQ(first(a.errors, "MYSQL_ERROR_CODE"), "2013");
        ASSERT_EQ(c.send(12), "");
        EXPECT_EQ(c.wait_exit(), 1);
    }
    {
        Connector c(root_);
        ASSERT_NO_FATAL_FAILURE(connect(c, plain));
        ASSERT_EQ(kill(plain.pid(), SIGKILL), 0);
        plain.wait_exit();
        ASSERT_EQ(c.send(9), "");
        Answer a;
        c.receive(Want::attributes, a);
        ASSERT_EQ(a.failure, "");
        EXPECT_EQ(a.head.error, 9);
        const std::string code = first(a.errors, "MYSQL_ERROR_CODE");
        EXPECT_TRUE(code == "2006" || code == "2013") << code;
        ASSERT_EQ(c.send(12), "");
        EXPECT_EQ(c.wait_exit(), 1);
    }
}

// The server goes down on request 10: a server of the case's own, since the
// suite's serves the cases that run after it.
TEST_F(KrixMySQLClient, ZzShutdownStopsTheServer)
{
    mysqltest::MariaDbServer own;
    ASSERT_TRUE(own.ready()) << own.error();
    Connector c(root_);
    ASSERT_NO_FATAL_FAILURE(connect(c, own));
    ASSERT_EQ(c.send(10), "");
    Answer a;
    c.receive(Want::none, a);
    EXPECT_EQ(a.failure, "");
    EXPECT_EQ(a.head.error, 0) << first(a.errors, "MYSQL_ERROR_STRING");
    EXPECT_TRUE(own.wait_exit());
    ASSERT_EQ(c.send(12), "");
    EXPECT_EQ(c.wait_exit(), 0);
}

// The command line is judged before the connector serves anything: help on
// standard output, an option or a wrong count refused on standard error.
TEST(KrixMySQLClientCommandLine, JudgedBeforeAnythingIsServed)
{
    const std::string usage =
        "usage: krixmysqlclient REQUEST_FD REPLY_FD PARENT_PID DEBUG_LEVEL\n"
        "Started by the MySQL backup driver only: serves its requests through the MySQL client "
        "library.\n";
    testutil::expect_command_lines(
        KRIXMYSQLCLIENT,
        {
            {"--help", 0, usage, ""},
            {"-h", 0, usage, ""},
            {"--help 3", 1, "", "krixmysqlclient: unknown option --help\n" + usage},
            {"4 5 -x 6", 1, "", "krixmysqlclient: unknown option -x\n" + usage},
            {"1 2", 1, "", "The input parameters are wrong.\n" + usage},
        });
}

}  // namespace
