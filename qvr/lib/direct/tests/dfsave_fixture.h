// What the Client Direct save tests share: the posted message numbers,
// flag files in the debug directory, and the stand-in server (resources and
// media daemon) with a media daemon handle on the thread, beside the
// stand-in appliance and cloud libraries.
#pragma once

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "liblocal/fs/qjdirtree.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/fsys/df_switch.h"
#include "testutil/direct_standins.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "testbed/qvrsimd/mmd.h"
#include "testutil/resdb_fixture.h"
#include "testutil/qvrsimd_mmd.h"

namespace dfsavet {

// Numbers of the messages posted since the last clear.
inline std::vector<int> &posted()
{
    static std::vector<int> list;
    return list;
}
inline int record_post(uint32_t, errinfo *err)
{
    posted().push_back(err ? err->structext.id : -1);
    return 1;
}
inline bool was_posted(int number)
{
    return std::find(posted().begin(), posted().end(), number) != posted().end();
}
inline int count_posted(int number)
{
    return static_cast<int>(std::count(posted().begin(), posted().end(), number));
}

// Flag files created in the debug directory, removed again.
class FlagFiles {
public:
    ~FlagFiles() { clear(); }
    void add(const std::string &name, const std::string &text = "")
    {
        const std::string dir = find_qvrdebugdir();
        qj_mkdirpath(dir.c_str(), 0700);
        std::ofstream(dir + "/" + name) << text;
        names_.push_back(dir + "/" + name);
    }
    void clear()
    {
        for (const std::string &n : names_)
            unlink(n.c_str());
        names_.clear();
    }

private:
    std::vector<std::string> names_;
};

inline std::vector<std::string> lines_with(const std::string &log, const std::string &head)
{
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(head, 0) == 0)
            out.push_back(line);
    return out;
}

// The stand-ins, the server with its media daemon on this thread's handle,
// the switches fresh and posted messages recorded.
class Road : public DirectStandins {
protected:
    void SetUp() override
    {
        DirectStandins::SetUp();
        dfa_switches_reset();
        posted().clear();
        msg_set_post_func(record_post);
        ASSERT_TRUE(server.start()) << server.error();
    }
    void TearDown() override
    {
        qvr_t *t = get_qvr_t_varp();
        mm_exit(&handle);
        t->qvr_mm_handle = nullptr;
        t->dfa_save = 0;
        t->dfa_recover = 0;  // a recover the case made leaves the thread in its mode
        t->sc.sc_mm_failed = 0;
        t->sc.sc_cr_mode = 0;
        t->sc.sc_xdr.x_public = nullptr;
        msg_set_post_func(nullptr);
        flags.clear();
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
    FlagFiles flags;
};

}  // namespace dfsavet
