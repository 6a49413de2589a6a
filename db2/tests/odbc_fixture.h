// A DB2 client library stand-in whose CLI calls reach Debian's unixODBC and
// its SQLite driver: data source SAMPLE is an SQLite file made with the
// sqlite3 tool, the stand-in records every call and takes faults from its
// answers file. Shared by the connection and the inventory tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "db2/qvrdb2_api.h"
#include "module/log/tqv_logger.h"
#include "testutil/testfiles.h"

namespace db2test {

inline const char *sqlite_driver()
{
    return "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
}

// unixODBC keeps the first configuration directory it is given for the life
// of the process, and what it read there for a while: the data source's
// configuration and its database file are the process's, made once, and
// each case starts the database empty.
class OdbcHome {
public:
    static const std::string &dir()
    {
        static OdbcHome home;
        return home.dir_;
    }
    static std::string database() { return dir() + "/sample.db"; }

private:
    OdbcHome() : dir_(testutil::make_temp_dir("db2odbcini"))
    {
        // The driver stays loaded: its state is not stranded by an unload.
        std::ofstream(dir_ + "/odbcinst.ini")
            << "[SQLite3Test]\nDriver=" << sqlite_driver() << "\nDontDLClose=1\n";
        std::ofstream(dir_ + "/odbc.ini")
            << "[SAMPLE]\nDriver=SQLite3Test\nDatabase=" << dir_ << "/sample.db\n";
    }
    ~OdbcHome()
    {
        if (getpid() == owner_)  // not a forked child's exit
            testutil::remove_tree(dir_);
    }
    std::string dir_;
    pid_t owner_ = getpid();
};

class OdbcDB2 : public testing::Test {
protected:
    void SetUp() override
    {
        if (access(sqlite_driver(), R_OK) != 0)
            GTEST_SKIP() << "libsqliteodbc is not installed";
        dir_ = testutil::make_temp_dir("db2odbc");
        mkdir((dir_ + "/lib").c_str(), 0755);
        ASSERT_EQ(symlink(FAKELIBDB2_FULL, (dir_ + "/lib/libdb2.so").c_str()), 0);
        unlink(OdbcHome::database().c_str());
        setenv("ODBCSYSINI", OdbcHome::dir().c_str(), 1);
        setenv("ODBCINI", (OdbcHome::dir() + "/odbc.ini").c_str(), 1);
        setenv("FAKEDB2_ANSWERS", (dir_ + "/answers").c_str(), 1);
        setenv("FAKEDB2_CALLS", (dir_ + "/calls").c_str(), 1);
        setenv("FAKEDB2_ODBC_SETUP", (dir_ + "/setup").c_str(), 1);
        sql("create table if not exists t(x);");
        close_db2_api(nullptr);
        tqv_error_t e = load_db2_api(nullptr, (dir_ + "/lib").c_str());
        ASSERT_EQ(e, nullptr);
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
    }
    void TearDown() override
    {
        if (dir_.empty())
            return;
        tqv_logger_destroy(logger_);
        close_db2_api(nullptr);
        for (const char *name :
             {"ODBCSYSINI", "ODBCINI", "FAKEDB2_ANSWERS", "FAKEDB2_CALLS", "FAKEDB2_ODBC_SETUP"})
            unsetenv(name);
        unlink(OdbcHome::database().c_str());
        testutil::remove_tree(dir_);
    }
    // Runs statements with Debian's sqlite3 on the data source's database or
    // the case's file db; the catalogs DB2 keeps in schemas are files attached
    // on connect.
    void sql(const std::string &statements, const std::string &db = "sample")
    {
        std::ofstream(dir_ + "/in.sql", std::ios::trunc) << statements << "\n";
        const std::string file = db == "sample" ? OdbcHome::database() : dir_ + "/" + db + ".db";
        const std::string cmd = "sqlite3 '" + file + "' < '" + dir_ + "/in.sql'";
        ASSERT_EQ(system(cmd.c_str()), 0) << statements;
    }
    void attach(const std::string &schema)
    {
        std::ofstream(dir_ + "/setup", std::ios::app)
            << "ATTACH DATABASE '" << dir_ << "/" << schema << ".db' AS " << schema << "\n";
    }
    void answers(const std::string &text)
    {
        std::ofstream(dir_ + "/answers", std::ios::trunc) << text;
        std::ofstream(dir_ + "/calls", std::ios::trunc);
        std::ofstream(dir_ + "/log", std::ios::trunc);
    }
    std::string log() const { return testutil::read_file(dir_ + "/log"); }
    std::string calls() const { return testutil::read_file(dir_ + "/calls"); }
    std::string dir_;
    tqv_logger_t logger_ = nullptr;
};

// The message number of an error and its argument i; the error stays.
inline int msg_of(const tqv_error_t e)
{
    return e && e->err ? static_cast<int>(e->err->structext.id) : 0;
}
inline std::string arg_of(const tqv_error_t e, int i)
{
    return e && e->err && e->err->structext.argcount > i ? e->err->structext.args[i]->arg : "";
}

inline size_t times(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

}  // namespace db2test
