// Connect calls that fail before or without a server: the argument checks,
// a path that is no NFS path, an identity that cannot be resolved and a
// server that does not answer; each leaves no descriptor and no connection.
// (In this program, not the unit tests': connecting reads the trace mask,
// which fixes the process's debug directory.)
#include "libqxnfs/nfs_connect.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "messages/errtype.h"

namespace {

std::string text(const errinfo *err)
{
    return err && err->text ? err->text : "";
}

TEST(Connect, FailuresLeaveNoDescriptorAndNoConnection)
{
    struct Case {
        const char *name;
        const char *host;
        const char *path;
        const char *user;
        int want_code;     // the error's code
        const char *want;  // part of its text ("" : any)
    } cases[] = {
        {"no_host", nullptr, "/x", nullptr, 22, ""},
        {"empty_host", "", "/x", nullptr, 22, ""},
        {"no_path", "127.0.0.2", nullptr, nullptr, 22, ""},
        {"relative_path", "127.0.0.2", "data", nullptr, 15022,
         "The name 'data' is not a valid NFS path."},
        {"relative_after_host", "127.0.0.2", "srv:data", nullptr, 15022, "'srv:data'"},
        {"unknown_user", "127.0.0.2", "/x", "no-such-user-krix", -1, ""},
        {"no_server", "127.0.0.2", "/x", nullptr, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t cd = 5;
        errinfo *err = qx_nfs_connect(c.host, c.path, "tcp", 0, 0, c.user, nullptr, nullptr, &cd,
                                      0);
        ASSERT_NE(err, nullptr);
        if (c.want_code == 22) {
            EXPECT_EQ(err->code % 1000, EINVAL);
        } else if (c.want_code > 0) {
            EXPECT_EQ(err->code, c.want_code);
        }
        EXPECT_NE(text(err).find(c.want), std::string::npos) << text(err);
        if (c.want_code == -1) {
            EXPECT_EQ(cd, -1);
        }
        EXPECT_EQ(Nfs_connections, nullptr);
    }
    qx_nfs_shutdown();
}

TEST(Connect, DescriptorCallsRefuseUnknownDescriptors)
{
    errinfo *err = qx_nfs_disconnect(3);
    EXPECT_EQ(err ? err->code % 1000 : 0, EBADF);
    EXPECT_EQ(text(err), "Invalid NFS connection descriptor for disconnect");
    uint32_t uid = 0;
    err = qx_nfs_get_uid(3, &uid);
    EXPECT_EQ(text(err), "Invalid NFS connection descriptor for uid request");
    err = qx_nfs_get_uid(3, nullptr);
    EXPECT_EQ(err ? err->code % 1000 : 0, EINVAL);
    nfs_export_node *list = nullptr;
    err = qx_nfs_exports("", &list);
    EXPECT_EQ(err ? err->code % 1000 : 0, EINVAL);
}

}  // namespace
