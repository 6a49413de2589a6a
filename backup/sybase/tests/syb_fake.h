// The stand-in Open Client libraries bound for a test: a fixture file the
// scripted server answers from and the log it records logins and statements in.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/sybase/syb_ocs.h"
#include "backup/sybase/syb_session.h"
#include "testutil/scoped_env.h"
#include "testutil/testfiles.h"

// Gives a test its own scripted server and a login to it. SetUp creates the fixture and sets the
// variables naming the files and libraries before it loads the API, so the paths are in place by
// then. A test then writes its fixture, logs in, runs the code and reads the log; the handles are
// shared with derived fixtures, and TearDown closes them.
class SybFake : public ::testing::Test {
protected:
    // The libraries and the fixture are this case's alone.
    testutil::ScopedEnv env_{"FAKEOCS_FIXTURE", "FAKEOCS_LOG", "OCS_LIBINTL", "OCS_LIBCOMN",
                             "OCS_LIBTCL",      "OCS_LIBCS",   "OCS_LIBCT"};

    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("sybfake");
        fixture_ = dir_ + "/fixture";
        log_ = dir_ + "/calls.log";
        write_fixture("");
        setenv("FAKEOCS_FIXTURE", fixture_.c_str(), 1);
        setenv("FAKEOCS_LOG", log_.c_str(), 1);
        const std::string lib = FAKEOCS_DIR;
        setenv("OCS_LIBINTL", (lib + "/libsybintl64.so").c_str(), 1);
        setenv("OCS_LIBCOMN", (lib + "/libsybcomn64.so").c_str(), 1);
        setenv("OCS_LIBTCL", (lib + "/libsybtcl64.so").c_str(), 1);
        setenv("OCS_LIBCS", (lib + "/libsybcs64.so").c_str(), 1);
        setenv("OCS_LIBCT", (lib + "/libsybct64.so").c_str(), 1);
        ASSERT_EQ(syb_load_ocs_api(), 0);
    }

    void TearDown() override
    {
        // Any one handle is enough, so a login that stopped partway is logged out too, and a test
        // without a login skips the call.
        if (command_ || connection_ || context_)
            syb_logout(&context_, &connection_, &command_, CS_SUCCEED);
    }

    void write_fixture(const std::string &text)
    {
        std::ofstream(fixture_, std::ios::trunc) << text;
    }

    // Opening with trunc empties the file, which drops the lines of the login before a test counts
    // its own.
    void clear_log() { std::ofstream(log_, std::ios::trunc); }

    // An empty prefix compares zero characters and so matches each line; "sql dump" keeps just the
    // dump statements.
    std::vector<std::string> log_lines(const std::string &prefix = "") const
    {
        std::vector<std::string> lines;
        std::istringstream in(testutil::read_file(log_));
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, prefix.size(), prefix) == 0)
                lines.push_back(line);
        return lines;
    }

    void login(const char *user = "sa", const char *password = "secret")
    {
        ASSERT_EQ(syb_login(1, "ASE1", user, password, nullptr, &context_, &connection_, &command_),
                  CS_SUCCEED);
    }

    std::string dir_, fixture_, log_;
    CS_CONTEXT *context_ = nullptr;
    CS_CONNECTION *connection_ = nullptr;
    CS_COMMAND *command_ = nullptr;
};
