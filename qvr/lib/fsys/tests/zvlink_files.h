// A stand-in appliance at 3.3.0.0 with one connection, and helpers that put
// bytes into its files and measure them with coreutils.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "qvr/lib/fsys/tests/zvlink_standin.h"
#include "testutil/testfiles.h"

class ZvFiles : public ZvlinkStandin {
protected:
    void SetUp() override
    {
        ZvlinkStandin::SetUp();
        ASSERT_EQ(init("3.3.0.0"), nullptr);
        cd_ = connect();
        clear_calls();
    }

    static std::vector<char> pattern(size_t n, uint32_t seed = 12345)
    {
        std::vector<char> data(n);
        uint32_t x = seed;
        for (char &c : data) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 16);
        }
        return data;
    }

    // Writes n pattern bytes into the appliance file rel (parents made).
    void put_bytes(const std::string &rel, size_t n, uint32_t seed = 12345)
    {
        testutil::run_output("mkdir -p \"$(dirname '" + fs(rel) + "')\"");
        const std::vector<char> data = pattern(n, seed);
        std::ofstream(fs(rel), std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
    }

    std::string sha256(const std::string &local)
    {
        return testutil::run_output("sha256sum < '" + local + "'");
    }

    // Libraries older than 3.0.0.0 connect by user and password only.
    void reinit_old(const std::string &version)
    {
        release();
        ASSERT_EQ(init(version), nullptr);
        cd_ = -1;
        ASSERT_EQ(qx_zvcl_connect_test_debug(&cd_, "zv1", "alice", "secret"), nullptr);
        clear_calls();
    }

    bool exists(const std::string &rel) { return access(fs(rel).c_str(), F_OK) == 0; }

    size_t count_calls(const std::string &prefix) { return calls(prefix).size(); }

    int32_t cd_ = -1;
};
