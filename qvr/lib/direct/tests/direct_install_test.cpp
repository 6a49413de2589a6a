// What a process with Client Direct puts in place at start for the layers
// below it. Each case runs in a child so that this process keeps none of it.
#include "qvr/lib/direct/direct_install.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "qvr/lib/client/devhost_hook.h"
#include "qvr/lib/direct/zv_certificate.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/transports/zvcl_callbacks.h"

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

}  // namespace
