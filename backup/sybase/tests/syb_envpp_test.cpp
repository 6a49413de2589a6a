// The XBSA environment of a Sybase backup: the settings given become
// NAME=VALUE entries in a fixed order, absent and empty ones are left out;
// the server deadlines the parameters set follow them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/sybase/syb_envpp.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"

namespace {

std::vector<std::string> entries(const syb_options &o)
{
    char **env = create_envpp(&o);
    std::vector<std::string> out;
    for (char **e = env; e && *e; ++e)
        out.push_back(*e);
    free_envpp(env);
    return out;
}

TEST(SybEnvpp, GivenSettingsBecomeEntriesInOrder)
{
    syb_options all{};
    all.server = "backupsrv";
    all.client = "dbhost";
    all.saveset = "SYBASE:/ASE1";
    all.group = "nightly";
    all.pool = "Default";
    all.debug_file = "/tmp/x.log";
    all.debug_level = 3;
    syb_options some{};
    some.server = "backupsrv";
    some.client = "";
    some.debug_level = 0;
    struct Case {
        const syb_options *options;
        std::vector<std::string> want;
    } cases[] = {
        {&all,
         {"QVR_SERVER=backupsrv", "QVR_CLIENT=dbhost", "QVR_SAVESET_NAME=SYBASE:/ASE1",
          "QVR_GROUP=nightly", "QVR_DATA_VOLUME_POOL=Default", "QVR_DEBUG_FILE=/tmp/x.log",
          "QVR_DEBUG_LEVEL=3"}},
        {&some, {"QVR_SERVER=backupsrv"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(entries(*c.options), c.want);
    free_envpp(nullptr);
}

// The deadlines of a configuration file reach the program's own session
// (its index connection among them), the receive deadline alone when only
// that is set.
TEST(SybEnvpp, TheParametersDeadlinesFollow)
{
    tqv_parms_list_t *parms = tqv_parms_list_create(nullptr, 1);
    ASSERT_NE(parms, nullptr);
    ASSERT_EQ(tqv_parms_list_init(parms, QXDA_Common_Parms_Defs), nullptr);
    syb_options o{};
    o.server = "backupsrv";
    o.parms = parms;
    EXPECT_EQ(entries(o), std::vector<std::string>{"QVR_SERVER=backupsrv"});
    ASSERT_EQ(tqv_parms_list_set(parms, "QVR_MMD_RECV_TIMEOUT", "7"), nullptr);
    EXPECT_EQ(entries(o),
              (std::vector<std::string>{"QVR_SERVER=backupsrv", "QVR_MMD_RECV_TIMEOUT=7"}));
    ASSERT_EQ(tqv_parms_list_set(parms, "QVR_MMD_SEND_TIMEOUT", "3"), nullptr);
    EXPECT_EQ(entries(o),
              (std::vector<std::string>{"QVR_SERVER=backupsrv", "QVR_MMD_SEND_TIMEOUT=3",
                                        "QVR_MMD_RECV_TIMEOUT=7"}));
    tqv_parms_list_destroy(parms);
}

}  // namespace
