// What the block save tests against the stand-in server share: the stand-in
// appliance and cloud libraries, the server with its media daemon on this
// thread's handle, the Client Direct switches fresh, and the lines of a log
// that begin with a text.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "qvr/lib/fsys/df_switch.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "testbed/qvrsimd/mmd.h"
#include "testutil/direct_standins.h"
#include "testutil/qvrsimd_mmd.h"
#include "testutil/resdb_fixture.h"

namespace blocksavet {

inline std::vector<std::string> lines_with(const std::string &log, const std::string &head)
{
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(head, 0) == 0)
            out.push_back(line);
    return out;
}

class Road : public DirectStandins {
protected:
    void SetUp() override
    {
        DirectStandins::SetUp();
        dfa_switches_reset();
        ASSERT_TRUE(server.start()) << server.error();
    }
    void TearDown() override
    {
        qvr_t *t = get_qvr_t_varp();
        mm_exit(&handle);
        t->qvr_mm_handle = nullptr;
        t->dfa_save = 0;
        t->sc.sc_mm_failed = 0;
        t->sc.sc_xdr.x_public = nullptr;
        dfa_switches_reset();
        DirectStandins::TearDown();
    }
    // Media daemon rules, then a plain TCP handle to it on this thread.
    void mmd(const std::string &rules)
    {
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, rules));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_LOG, ""));
        mm_exit(&handle);
        handle = qvrsimd_test::mmd_handle(server.proc);
        ASSERT_NE(handle, nullptr);
        get_qvr_t_varp()->qvr_mm_handle = handle;
    }
    std::string mmd_log() { return server.proc.read_file(QVRSIMD_MMD_LOG); }
    std::vector<std::string> mmd_lines(const std::string &head)
    {
        return lines_with(mmd_log(), head);
    }

    resdbt::StandIn server;
    mm_handle *handle = nullptr;
};

}  // namespace blocksavet
