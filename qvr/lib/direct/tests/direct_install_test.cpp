// What a process with Client Direct puts in place at start for the layers
// below it. Each case runs in a child so that this process keeps none of it.
#include "qvr/lib/direct/direct_install.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/client/devhost_hook.h"
#include "qvr/lib/direct/zv_certificate.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/direct/index_route.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/fsys/zvcl_callbacks.h"
#include "rpc/lib/auth/qjmo_wire.h"

namespace {

std::string text_of(char *owned)
{
    std::string s = owned ? owned : "(none)";
    std::free(owned);
    return s;
}

TEST(DirectInstall, LayersBelowParseDeviceNamesWithClientDirect)
{
    EXPECT_EXIT(
        {
            direct_install();
            const bool ok = text_of(devhost_of("rd=fe80::1:/dev/x")) == "fe80::1" &&
                            text_of(devhost_of("rd=nodeA:nfs1:/export")) == "nodeA" &&
                            text_of(devhost_of("/dev/x")) == "(none)";
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(DirectInstall, ApplianceTransportGetsTheServerCertificateAndInstallDir)
{
    EXPECT_EXIT(
        {
            zv_transport_callbacks();
            const bool ok = qx_zvcl_certificate_supplier() == &get_zv_certificate &&
                            std::string(qx_zvcl_qvr_dir_path()) == find_qvrdir();
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The index and media database clients reach the appliance by plain calls,
// with nothing installed: the appliance's own set-up answers (message 115061,
// as "Disable DFA-ZV" is not "False") and no connection is kept.
TEST(DirectInstall, ServerIndependentConnectionsReachTheApplianceUninstalled)
{
    // The child starts afresh: other tests of this program install the calls.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            attr *a = nullptr;
            attrlist_set(&a, "Server independent client direct", "True");
            qjmosvc_parms parms{};
            parms.attrs = a;
            auto id = [](errinfo *e) {
                const uint32_t i = e ? e->structext.id : 0;
                msg_free(e);
                return i;
            };
            CLIENT *c = nullptr;
            bool ok = id(index_pconn(&parms, nullptr, &c)) == 115061 && !c;
            mmdb_set_server_independent(1, a);
            ok = ok && id(mmdb_pconn(a)) == 115061 && !get_mif_t_varp()->connection;
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
