// The module's agent calls over the real dedup-agent session, against the
// stand-in agent: start, the data channel's end mark, the control channel
// polled as the module polls it, the agent's result attributes and the end.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "module/session/tqv_dvagent.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/server_resdb.h"
#include "rpc/lib/xdr/xdr.h"
#include "testutil/ddup_node.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

TEST(TqvDvagent, ModuleCallsDriveTheAgentSession)
{
    const std::string root = testutil::make_temp_dir("tqvdv");
    qj_set_sysroot(root);
    // The client's node at the stand-in server gives the agent's parameters.
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    server.put(ddupt::node_resource("dvnode.example"));
    Svcdb_cleanup();  // the thread's cached connection may be an earlier server's
    const std::string logs = find_qvrdeduplogsdir();
    ASSERT_EQ(system(("mkdir -p '" + logs + "' '" + root + "/usr/lib/qvr' && touch '" + root +
                      "/usr/lib/qvr/libdvctl.so'")
                         .c_str()),
              0);
    attr *attrs = nullptr;
    ddupt::add_session_attrs(&attrs, "c1", "dvnode.example");
    tqv_dv_ctx_t *ctx = nullptr;
    errinfo *e = tqv_dv_session_start(0, attrs, &ctx);
    attrlist_free(attrs);
    ASSERT_EQ(e, nullptr) << (e && e->text ? e->text : "");
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(ctx->data_handle, nullptr);
    ASSERT_NE(ctx->data_handle->out, nullptr);
    ASSERT_NE(ctx->ctl_handle, nullptr);
    EXPECT_EQ(ctx->progress.interval, 1024000u);
    ASSERT_NE(ctx->logfile, nullptr);
    EXPECT_EQ(std::string(ctx->logfile).rfind(logs + "/dvagent_save_", 0), 0u) << ctx->logfile;
    EXPECT_EQ(tqv_dv_ctl_eof(ctx->ctl_handle), 0);
    EXPECT_EQ(tqv_dv_ctl_status(ctx->ctl_handle), TQV_DV_RUNNING);

    // What the module does at the end of a save.
    bool_t more = FALSE;
    ctx->data_handle->out->x_op = XDR_ENCODE;
    ASSERT_TRUE(__qjmo_xdr_bool(ctx->data_handle->out, &more));
    tqv_dv_destroy_data(ctx);
    EXPECT_EQ(ctx->data_handle, nullptr);
    for (int i = 0; i < 50 && !tqv_dv_ctl_eof(ctx->ctl_handle) &&
                    tqv_dv_ctl_status(ctx->ctl_handle) == TQV_DV_RUNNING;
         ++i)
        tqv_dv_ctl_poll(ctx->ctl_handle, 1);
    EXPECT_EQ(tqv_dv_ctl_status(ctx->ctl_handle), TQV_DV_DONE);
    attr *result = tqv_dv_ctl_attrs(ctx->ctl_handle);
    EXPECT_TRUE(attrlist_hasattr(result, "*De-Dup session id", "dv-4242"));
    attrlist_free(result);
    EXPECT_EQ(tqv_dv_save_progress(ctx, 10, 0), nullptr) << "not due yet";
    EXPECT_EQ(tqv_dv_end(ctx, 2), 0);
    free(ctx->logfile);
    free(ctx->buf);
    free(ctx);
    const std::string log = testutil::read_file(logs + "/dvagent.log");
    EXPECT_NE(log.find("init id=dvuser\n"), std::string::npos) << log;
    EXPECT_NE(log.find("init path=/dom/c1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("recv 0x10c"), std::string::npos) << "closed normally";

    Svcdb_cleanup();
    qj_set_sysroot("");
    testutil::remove_tree(root);
}

}  // namespace
