// Volume operations: the device choice, flag names, and polls against the stand-in server.
#include "qvr/lib/sessions/mmdb/volop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/client/devhost_hook.h"
#include "qvr/lib/fsys/device_host.h"
#include "qvr/lib/rap/resdb_mem.h"
#include "qvr/lib/rap/resdb_net.h"
#include "qvr/lib/rap/server_resdb.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"

namespace {

using resdbt::attrs_of;
using resdbt::Pairs;
using resdbt::text_of;

std::string first_of(const reslist *r, const char *name)
{
    const char *v = r ? attrlist_getvalue(r->res.attrs, name) : nullptr;
    return v ? v : "";
}

resdb *mem_with(const std::vector<attr *> &resources)
{
    val *types = vallist_build("QVR device", "QVR stage", nullptr);
    resdb *db = nullptr;
    EXPECT_EQ(resdb_mem(types, &db), nullptr);
    vallist_free(types);
    for (attr *a : resources) {
        resource res{a, {}};
        EXPECT_EQ(db->ops->create(db, &res), nullptr);
        attrlist_free(a);
    }
    return db;
}

constexpr const char *kVolid = "4242";

attr *device(const char *name, const char *media, const char *path)
{
    attr *a = attrs_of("QVR device", {{"name", name}, {"volume id", kVolid}, {"enabled", "Yes"}});
    if (media)
        attrlist_set(&a, "media type", media);
    if (path)
        attrlist_set(&a, "path id", path);
    return a;
}

qjui_t volid()
{
    qjui_t q{};
    char *end = nullptr;
    string_to_qjui(kVolid, &q, &end);
    return q;
}

TEST(VolopDevice, ChoiceOfTheDeviceForAVolume)
{
    set_devhost_fn(device_host);  // as Client Direct installs it at start
    struct Case {
        const char *what;
        std::vector<attr *> devices;
        const char *want;  // "" none chosen; nullptr: 90826
    };
    std::vector<Case> cases = {
        {"server device preferred over a storage node's listed first",
         {device("rd=127.0.0.1:/dev/nst0", "LTO-8", "p"), device("/dev/nst1", "LTO-8", "p")},
         "/dev/nst1"},
        {"disk without path id never chosen; tape without one is",
         {device("/disk/a", "adv_file", nullptr), device("rd=127.0.0.1:/dev/t", "LTO-8", nullptr)},
         "rd=127.0.0.1:/dev/t"},
        {"no usable device: success without one", {device("/disk/a", "Stovane", nullptr)}, ""},
        {"no media type: skipped", {device("/dev/x", nullptr, "p")}, ""},
        {"no device holds it", {}, nullptr},
        {"storage-node devices and no stage: the first",
         {device("rd=127.0.0.1:/dev/a", "LTO-8", "p"), device("rd=127.0.0.1:/dev/b", "LTO-8", "p")},
         "rd=127.0.0.1:/dev/a"},
        {"an enabled stage orders storage-node devices",
         {device("rd=127.0.0.1:/dev/a", "LTO-8", "p"), device("rd=127.0.0.1:/dev/b", "LTO-8", "p"),
          attrs_of("QVR stage",
                   {{"name", "off"}, {"enabled", "No"}, {"devices", "rd=127.0.0.1:/dev/a"}}),
          attrs_of("QVR stage", {{"name", "on"},
                                 {"enabled", "Yes"},
                                 {"devices", "rd=127.0.0.1:/dev/b"},
                                 {"devices", "rd=127.0.0.1:/dev/a"}})},
         "rd=127.0.0.1:/dev/b"},
    };
    for (Case &c : cases) {
        resdb *db = mem_with(c.devices);
        reslist *dev = nullptr;
        errinfo *err = find_device_for_volop(db, nullptr, volid(), &dev, 0);
        if (!c.want) {
            ASSERT_NE(err, nullptr) << c.what;
            EXPECT_EQ(err->structext.id, 90826) << c.what;
            EXPECT_EQ(err->code, 35012) << c.what;
        } else {
            EXPECT_EQ(err, nullptr) << c.what << ": " << text_of(err);
            EXPECT_EQ(first_of(dev, "name"), c.want) << c.what;
            EXPECT_EQ(dev == nullptr, *c.want == '\0') << c.what;
            EXPECT_TRUE(!dev || !dev->next) << c.what;
        }
        reslist_free(dev);
        EXPECT_EQ(db->ops->close(db), nullptr);
    }
}

TEST(VolopFlags, NamesOfComplementedFlags)
{
    EXPECT_STREQ(vol_flagname(~0x1u), "full");
    EXPECT_STREQ(vol_flagname(~0x10u), "recyclable");
    EXPECT_STREQ(vol_flagname(~0x20u), "readonly");
    EXPECT_STREQ(vol_flagname(~0x200u), "manual-recyclable");
    EXPECT_STREQ(vol_flagname(0x1u), "unknown");
}

// A device on the stand-in whose operations a rule answers.
class VolopServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.error();
        reslist *r = reslist_new(nullptr, attrs_of("QVR device", {{"name", "/dev/nst0"},
                                                                  {"media family", "tape"},
                                                                  {"volume name", "V1"},
                                                                  {"volume pool", "P1"}}));
        server.put(r);
        attr *b = attrlist_build("hostname", "localhost", nullptr, "ONC program number", "390109",
                                 nullptr, "ONC version number", "2", nullptr, nullptr);
        errinfo *err = resdb_net(b, 1, 0, &db);
        attrlist_free(b);
        ASSERT_EQ(err, nullptr) << text_of(err);
    }
    void TearDown() override
    {
        Quit = 0;
        Svcdb_cleanup();  // the thread's connection of the server form
        if (db) {
            EXPECT_EQ(db->ops->close(db), nullptr);
        }
    }
    void rule(const std::string &text) { ASSERT_TRUE(server.proc.write_file("rapsvc.conf", text)); }

    resdbt::StandIn server;
    resdb *db = nullptr;
    // The polls' pauses take no time.
    testutil::SleepMovesClock clock;
};

TEST_F(VolopServer, MountEndsAtTheThirdPollWithTheStructuredErrorAtVerbosityZero)
{
    rule("volop 3 31099 i18n Mount failed on purpose\n");
    reslist *dev = nullptr;
    ASSERT_EQ(do_volume_operation(db, "Mount", "/dev/nst0", &dev, "Yes"), nullptr);
    reslist_free(dev);
    dev = nullptr;
    int done = -1;
    // Two polls see the operation still there; the third sees it cleared.
    EXPECT_EQ(jb_poll_server(db, "Mount", "/dev/nst0", &dev, 0, 2, &done), nullptr);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(first_of(dev, "volume operation"), "Mount");
    errinfo *err = jb_poll_server(db, "Mount", "/dev/nst0", &dev, 0, 1, &done);
    EXPECT_EQ(done, 1);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 31099);
    EXPECT_STREQ(err->text, "Mount failed on purpose");
    reslist_free(dev);

    // The client wrote the mount's arguments and emptied the volume name.
    attr *q = attrs_of("QVR device", {{"name", "/dev/nst0"}});
    reslist *stored = nullptr;
    ASSERT_EQ(resdb_query(db, q, nullptr, 1, &stored), nullptr);
    attrlist_free(q);
    EXPECT_EQ(first_of(stored, "write enabled"), "Yes");
    EXPECT_EQ(first_of(stored, "operation arg"), "Yes");
    EXPECT_EQ(first_of(stored, "volume name"), "");
    reslist_free(stored);

    // The whole operation in one call, no progress asked.
    dev = nullptr;
    err = rap_volume_operation(db, "Mount", "/dev/nst0", &dev, 0, "Yes");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 31099);
    EXPECT_STREQ(err->text, "Mount failed on purpose");
    reslist_free(dev);
}

// What the device says while the operation runs is shown at once, only when asked.
TEST_F(VolopServer, ProgressMessagesShownWhenVerbose)
{
    rule("volop never - none\n");
    for (int verbose : {0, 1}) {
        reslist *dev = nullptr;
        ASSERT_EQ(do_volume_operation(db, "Mount", "/dev/nst0", &dev, "Yes"), nullptr);
        attrlist_set(&dev->res.attrs, "message", "loading the tape");
        ASSERT_EQ(db->ops->update(db, &dev->res), nullptr);
        int done = -1;
        testing::internal::CaptureStdout();
        EXPECT_EQ(jb_poll_server(db, "Mount", "/dev/nst0", &dev, verbose, 1, &done), nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("/dev/nst0: loading the tape\n") != std::string::npos, verbose == 1)
            << out;
        reslist_free(dev);
    }
}

// The server form asks through the thread's connection and empties the
// pool of a device it unmounts; the handle form leaves the pool alone.
TEST_F(VolopServer, ServerFormUnmountEmptiesTheDevicesPool)
{
    rule("volop 1 - none\n");
    for (bool server_form : {false, true}) {
        reslist *dev = nullptr;
        errinfo *err = server_form
                           ? qvr_rap_volop("localhost", "Unmount", "/dev/nst0", &dev, 0, nullptr)
                           : rap_volume_operation(db, "Unmount", "/dev/nst0", &dev, 0, nullptr);
        EXPECT_EQ(err, nullptr) << text_of(err);
        err_free(err);
        reslist_free(dev);
        attr *q = attrs_of("QVR device", {{"name", "/dev/nst0"}});
        reslist *stored = nullptr;
        ASSERT_EQ(resdb_query(db, q, nullptr, 1, &stored), nullptr);
        attrlist_free(q);
        EXPECT_EQ(first_of(stored, "volume pool"), server_form ? "" : "P1");
        EXPECT_EQ(first_of(stored, "volume operation"), "");
        reslist_free(stored);
    }
}

TEST_F(VolopServer, WaitsStopAtTheLimitAndOnQuit)
{
    rule("volop never - none\n");
    reslist *dev = nullptr;
    errinfo *err = rap_volume_operation(db, "Unmount", "/dev/nst0", &dev, 0, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_NE(std::string(err->text).find("did not finish after 3600 polls"), std::string::npos)
        << err->text;
    // A second after each poll: an hour of the one clock.
    EXPECT_EQ(clock.slept(), 3600000);
    EXPECT_EQ(first_of(dev, "volume operation"), "Unmount");
    reslist_free(dev);
    dev = nullptr;
    Quit = 1;  // (calls to the server fail too: the wait sees it first)
    int done = -1;
    err = jb_poll_server(db, "Unmount", "/dev/nst0", &dev, 0, -1, &done);
    EXPECT_EQ(done, 0);
    ASSERT_NE(err, nullptr);
    EXPECT_NE(std::string(err->text).find("interrupted"), std::string::npos) << err->text;
    reslist_free(dev);
}

TEST_F(VolopServer, PlainFinalMessageAndUnknownDevice)
{
    rule("volop 1 31077 plain label is ok\n");
    reslist *dev = nullptr;
    errinfo *err = rap_volume_operation(db, "Verify label", "/dev/nst0", &dev, 0, "yes");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 6211);
    EXPECT_EQ(err->code, 31077);
    EXPECT_STREQ(err->text, "label is ok");
    reslist_free(dev);
    dev = nullptr;
    err = rap_volume_operation(db, "Mount", "/dev/none", &dev, 0, "Yes");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 32002);
    EXPECT_EQ(dev, nullptr);
}

TEST(VolumeOperation, TapeLabelThroughVerifyLabel)
{
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    server.put(reslist_new(nullptr, resdbt::attrs_of("QVR device", {{"name", "/dev/t"},
                                                                    {"volume label", "L1"}})));
    attr *b = attrlist_build("hostname", "localhost", nullptr, "ONC program number", "390109",
                             nullptr, "ONC version number", "2", nullptr, nullptr);
    resdb *db = nullptr;
    errinfo *opened = resdb_net(b, 1, 0, &db);
    attrlist_free(b);
    ASSERT_EQ(opened, nullptr) << resdbt::text_of(opened);
    const testutil::SleepMovesClock clock;
    // The operation ends at its first poll with the rule's code and text.
    const struct {
        const char *rule, *device, *label, *error;
    } cases[] = {
        {"volop 1 - none\n", "/dev/t", "L1", nullptr},
        {"volop 1 35000 plain dropped\n", "/dev/t", "L1", nullptr},
        {"volop 1 52130 plain no volume loaded\n", "/dev/t", nullptr, "no volume loaded"},
        {"volop 1 52131 plain other failure\n", "/dev/t", "L1", nullptr},
        {"", "/dev/none", nullptr, "no device named /dev/none"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(server.proc.write_file("rapsvc.conf", c.rule));
        char *label = nullptr;
        errinfo *err = is_qx_tape(db, c.device, &label);
        if (c.error) {
            ASSERT_NE(err, nullptr) << c.rule;
            EXPECT_STREQ(err->text, c.error);
            err_free(err);
        } else {
            EXPECT_EQ(err, nullptr) << c.rule;
        }
        EXPECT_STREQ(label, c.label) << c.rule;
        std::free(label);
    }
    EXPECT_EQ(db->ops->close(db), nullptr);
}

}  // namespace
