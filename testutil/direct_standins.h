// Both stand-in libraries over one temporary directory for a test: the
// appliance's host "zv1" and the cloud gateway's "gw1", each with user alice
// (password "secret"), their libraries bound, the tables set up, and
// everything released afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "messages/msgrec.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/fsys/skcl_lib.h"
#include "qvr/lib/fsys/zvcl_lib.h"
#include "testutil/testfiles.h"

class DirectStandins : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_real_temp_dir("fsys");
        ASSERT_FALSE(dir_.empty());
        setenv("ZVLINK_STANDIN_DIR", (dir_ + "/zv").c_str(), 1);
        setenv("SKYFS_STANDIN_DIR", (dir_ + "/sky").c_str(), 1);
        setenv("SKV_CACHE_LOCATION", (dir_ + "/cache").c_str(), 1);
        setenv("SKV_LOG_DIR_LOCATION", (dir_ + "/log").c_str(), 1);
        unsetenv("ZVLINK_IP_FAMILY_MODE");
        for (const char *d :
             {"/zv", "/zv/hosts", "/zv/hosts/zv1", "/zv/hosts/zv1/fs", "/zv/hosts/zv1/fs/unit1",
              "/sky", "/sky/hosts", "/sky/hosts/gw1", "/sky/hosts/gw1/fs", "/local"})
            mkdir((dir_ + d).c_str(), 0755);
        put("zv/hosts/zv1/users", "alice secret rw\n");
        put("zv/hosts/zv1/zvos", "Stovane OS 7.2.0.1-100\n");
        put("sky/hosts/gw1/users", "alice secret\n");
        // The tables start the library by its plain name; binding it here
        // first makes that start find this one.
        ASSERT_EQ(qx_zvcl_init_ex(ZVLINK_SO, 0, nullptr), nullptr);
        ASSERT_EQ(qx_skcl_init_from(SKYFS_SO), nullptr);
        msg_free(zv_wrapper_init(255, 1, 0));
    }

    void TearDown() override
    {
        msg_free(zv_cleanup());
        msg_free(skv_wrapper_fini());
        for (int i = 0; libzvp.handle && i < 64; ++i)
            msg_free(qx_zvcl_fini());
        qx_skcl_free();
        for (const char *v : {"ZVLINK_STANDIN_DIR", "SKYFS_STANDIN_DIR", "SKV_CACHE_LOCATION",
                              "SKV_LOG_DIR_LOCATION"})
            unsetenv(v);
        testutil::remove_tree(dir_);
    }

    void put(const std::string &rel, const std::string &text)
    {
        std::ofstream(dir_ + "/" + rel, std::ios::binary) << text;
    }

    // The appliance calls the stand-in logged that begin with prefix.
    std::vector<std::string> zv_calls(const std::string &prefix)
    {
        std::vector<std::string> out;
        std::ifstream in(dir_ + "/zv/calls.log");
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, prefix.size(), prefix) == 0)
                out.push_back(line);
        return out;
    }

    static zvinfo record(const char *password = "secret")
    {
        zvinfo z;
        z.host = const_cast<char *>("zv1");
        z.devpath = const_cast<char *>("/unit1");
        z.storage_unit = const_cast<char *>("/unit1");
        z.user = const_cast<char *>("alice");
        z.password = const_cast<char *>(password);
        return z;
    }

    // class * 10000 + number, without the severity digit.
    static int code(const errinfo *err)
    {
        return err ? err->code / 10000 * 10000 + err->code % 1000 : 0;
    }
    static int id(const errinfo *err) { return err ? err->structext.id : 0; }
    static std::string text(const errinfo *err) { return err && err->text ? err->text : ""; }

    std::string dir_;
};
