// The stand-in appliance library's state directory for one test, and the
// process-wide binding released after it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/fsys/zvcl_conn.h"
#include "qvr/lib/fsys/zvcl_lib.h"
#include "testutil/testfiles.h"

class ZvlinkStandin : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_real_temp_dir("zvlink");
        ASSERT_FALSE(dir_.empty());
        setenv("ZVLINK_STANDIN_DIR", dir_.c_str(), 1);
        unsetenv("ZVLINK_IP_FAMILY_MODE");
        add_host("zv1");
    }

    void TearDown() override
    {
        release();
        unsetenv("ZVLINK_STANDIN_DIR");
        testutil::remove_tree(dir_);
    }

    // A failed initialisation keeps its count without an instance; the next
    // one makes the instance, and the releases then reach the end.
    static void release()
    {
        for (int i = 0; libzvp.handle && i < 16; ++i) {
            if (libzvp.instance == -1 && libzvp.zvp_init_calls > 0)
                err_free(qx_zvcl_init_ex(ZVLINK_SO, 0, nullptr));
            qx_zvcl_fini();
        }
    }

    void put(const std::string &rel, const std::string &text)
    {
        std::ofstream(dir_ + "/" + rel) << text;
    }

    void add_host(const std::string &host)
    {
        mkdir((dir_ + "/hosts").c_str(), 0755);
        mkdir((dir_ + "/hosts/" + host).c_str(), 0755);
        mkdir((dir_ + "/hosts/" + host + "/fs").c_str(), 0755);
        put("hosts/" + host + "/users", "alice secret rw\nbob pw none\n");
        put("hosts/" + host + "/zvos", "Stovane OS 7.2.0.1-100\n");
    }

    void set_version(const std::string &version) { put("config", "version " + version + "\n"); }

    // Initialises the library at version (empty: as configured) from path.
    errinfo *init(const std::string &version = "", const char *path = ZVLINK_SO,
                  const char *client_info = nullptr)
    {
        if (!version.empty())
            set_version(version);
        return qx_zvcl_init_ex(path, 0, client_info);
    }

    int32_t connect(const char *host = "zv1")
    {
        int32_t cd = -1;
        std::string h = host;
        errinfo *err = qx_zvcl_connect(&cd, h.data(), "alice", "secret");
        EXPECT_EQ(err, nullptr) << (err && err->text ? err->text : "");
        return cd;
    }

    // The calls the stand-in logged, one line each.
    std::vector<std::string> calls(const std::string &prefix = "")
    {
        std::vector<std::string> out;
        std::ifstream in(dir_ + "/calls.log");
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, prefix.size(), prefix) == 0)
                out.push_back(line);
        return out;
    }

    void clear_calls() { std::remove((dir_ + "/calls.log").c_str()); }

    std::string fs(const std::string &rel) { return dir_ + "/hosts/zv1/fs/" + rel; }

    // Type and number of the code (creation completes the severity digit).
    static int code(const errinfo *err)
    {
        return err ? err->code / 10000 * 10000 + err->code % 1000 : 0;
    }
    static int number(const errinfo *err) { return err ? err->structext.id : 0; }
    static std::string text(const errinfo *err) { return err && err->text ? err->text : ""; }

    std::string dir_;
};
