// A server-independent session with its message file in a temporary
// directory, and small readers of that file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "testutil/testfiles.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_session.h"
#include "xbsa/xbsa.h"

class XbsaSession : public ::testing::Test {
public:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("xbsa");
        saved_root_ = qj_sysroot();
        qj_set_sysroot(dir_ + "/root");
        // Programs a case starts (the caller program) take the same root.
        const char *env_root = getenv("KRIX_SYSROOT");
        saved_env_root_ = env_root ? env_root : "";
        had_env_root_ = env_root != nullptr;
        setenv("KRIX_SYSROOT", (dir_ + "/root").c_str(), 1);
        qxbsa_set_fallback_message_file((dir_ + "/fallback.messages").c_str());
    }
    void TearDown() override
    {
        if (handle_)
            BSATerminate(handle_);
        qj_set_sysroot(saved_root_);
        if (had_env_root_)
            setenv("KRIX_SYSROOT", saved_env_root_.c_str(), 1);
        else
            unsetenv("KRIX_SYSROOT");
        testutil::remove_tree(dir_);
    }

    std::string messages_path() const { return dir_ + "/xbsa.messages"; }
    std::string messages() const { return testutil::read_file(messages_path()); }

    // BSAInit with the owner and the given entries after the fixture's own;
    // the process environment is left out unless asked for.
    int init(std::vector<std::string> entries, const char *owner = "DB2", bool process_env = false)
    {
        std::vector<std::string> all = {"QVR_DFA_SI=TRUE", "QVR_DEBUG_FILE=" + messages_path()};
        if (!process_env)
            all.push_back("QVR_PROCESS_ENVIRON=false");
        all.insert(all.end(), entries.begin(), entries.end());
        std::vector<char *> env;
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        ObjectOwner o{};
        snprintf(o.bsaObjectOwner, sizeof o.bsaObjectOwner, "%s", owner);
        snprintf(o.appObjectOwner, sizeof o.appObjectOwner, "%s", "db2inst1");
        SecurityToken token = "";
        return BSAInit(&handle_, &token, &o, env.data());
    }

    qxbsa_session_t *session() const { return reinterpret_cast<qxbsa_session_t *>(handle_); }

    static std::string last_error()
    {
        char text[2048];
        BSA_UInt32 size = sizeof text;
        if (BSAGetLastError(&size, text) != 0)
            return "(too small)";
        return text;
    }

    std::string dir_;
    std::string saved_root_, saved_env_root_;
    bool had_env_root_ = false;
    BSA_Handle handle_ = 0;
};

// A descriptor that passes every check.
inline ObjectDescriptor good_descriptor()
{
    ObjectDescriptor d{};
    d.version = 1;
    snprintf(d.objectOwner.bsaObjectOwner, 64, "DB2");
    snprintf(d.objectName.objectSpaceName, 1024, "/SAMPLE");
    snprintf(d.objectName.pathName, 1024, "/NODE0000/full");
    d.copyType = BSACopyType_BACKUP;
    d.objectType = BSAObjectType_DATABASE;
    d.objectStatus = BSAObjectStatus_ACTIVE;
    return d;
}
