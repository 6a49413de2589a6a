// The appliance virtual-disk credentials against the stand-in server's
// device resources (qvrsimd's resource service): the lookups, the chain of
// sources on an operation's attributes, and the masking of secrets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/snv/lib/snvutils_creds.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

using resdbt::text_of;

int msgnum(const errinfo *e)
{
    return e ? e->structext.id : 0;
}

// The legacy scrambler as a plain XOR with the repeated key, leaving bytes
// equal to their key byte alone.
std::string scrambled(const std::string &plain, const char *key)
{
    std::string out = plain;
    for (size_t i = 0; i < out.size(); i++) {
        const char k = key[i % std::strlen(key)];
        if (out[i] != k)
            out[i] = static_cast<char>(out[i] ^ k);
    }
    return out;
}

std::string value(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : "(none)";
}

class SnvCreds : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        reslist *l = nullptr;
        auto dev = [&](const char *name, const char *type, const char *host, const char *user,
                       const char *pass, const char *volid, const char *pool) {
            attr *a = attrlist_build("type", "QVR device", nullptr, "name", name, nullptr,
                                     "media family", "disk", nullptr, "media type", type, nullptr,
                                     "hosts", host, nullptr, "remote user", user, nullptr,
                                     "long volume id", volid, nullptr, "volume pool", pool, nullptr,
                                     nullptr);
            if (pass)
                attrlist_set(&a, "password", pass);
            reslist *n = reslist_new(nullptr, a);
            n->next = l;
            l = n;
        };
        dev("gv1", "guardvane", "zv1.example", "gvuser", "gvpass", vol_.c_str(), "GVPool");
        dev("st1", "Stovane", "zv2.example", "stuser", "stpass", "9999", "StPool");
        dev("gv2", "guardvane", "zv3.example", "nopass", nullptr, "7777", "Other");
        server_.put(l);
        unsetenv("ZVVDISK_HOSTNAME");
        unsetenv("ZVVDISK_USERNAME");
        unsetenv("ZVVDISK_PASSWORD");
    }
    void TearDown() override { snv_creds_reset(); }

    resdbt::StandIn server_;
    static std::string vol_text()
    {
        qjui_t id{};
        qjui_create(&id, 6, 4242);
        char b[QJUI_STRING_SIZE];
        return qjui_to_strn(&id, b, sizeof b, 1);
    }
    const std::string vol_ = vol_text();
};

TEST_F(SnvCreds, LookupsFindTheDeviceAndCheckItsType)
{
    qjui_t vid{};
    ASSERT_GE(string_to_qjui(vol_.c_str(), &vid, nullptr), 0);
    char vtext[QJUI_STRING_SIZE];
    qjui_to_strn(&vid, vtext, sizeof vtext, 1);
    const struct {
        const char *what;
        int kind;
        const char *key;
        int msg;
        const char *host = nullptr, *user = nullptr, *pass = nullptr;
    } cases[] = {
        {"by device name", ZV_QUERY_BY_DEVICE, "gv1", 0, "zv1.example", "gvuser", "gvpass"},
        {"by appliance host", ZV_QUERY_BY_HOST, "zv1.example", 0, "zv1.example", "gvuser",
         "gvpass"},
        {"a Stovane device by name", ZV_QUERY_BY_DEVICE, "st1", 0, "zv2.example", "stuser",
         "stpass"},
        {"a Stovane host is no Guardvane host", ZV_QUERY_BY_HOST, "zv2.example", 133109},
        {"no such device", ZV_QUERY_BY_DEVICE, "nothing", 133109},
        {"no password", ZV_QUERY_BY_DEVICE, "gv2", 130083},
        {"no key", ZV_QUERY_BY_DEVICE, nullptr, 128214},
    };
    for (const auto &c : cases) {
        char *type = nullptr, *host = nullptr, *user = nullptr, *pass = nullptr;
        errinfo *e = query_zv_device_creds("localhost", c.kind, c.key, &type, &host, &user, &pass,
                                           nullptr);
        EXPECT_EQ(msgnum(e), c.msg) << c.what << ": " << text_of(e);
        if (!c.msg) {
            EXPECT_STREQ(host, c.host) << c.what;
            EXPECT_STREQ(user, c.user) << c.what;
            EXPECT_STREQ(pass, c.pass) << c.what;
        }
        for (char *p : {type, host, user, pass})
            std::free(p);
    }
    // The Guardvane wrappers demand the type.
    char *host = nullptr, *user = nullptr, *pass = nullptr;
    EXPECT_EQ(msgnum(get_guardvane_device_creds("localhost", "st1", &host, &user, &pass, nullptr)),
              130084);
    EXPECT_EQ(msgnum(
                  get_guardvane_device_creds("localhost", "gv1", &host, &user, nullptr, nullptr)),
              128214);
    EXPECT_EQ(get_guardvane_device_creds("localhost", "gv1", &host, &user, &pass, nullptr),
              nullptr);
    EXPECT_STREQ(pass, "gvpass");
    qjui_t pooled{};
    ASSERT_EQ(get_GVX_volid_from_mediapool("localhost", "GVPool", &pooled), nullptr);
    EXPECT_EQ(qjui_cmp(&pooled, &vid), 0);
    EXPECT_EQ(msgnum(get_GVX_volid_from_mediapool("localhost", "StPool", &pooled)), 137845);
    EXPECT_EQ(get_guardvane_volume_creds("localhost", &host, &user, &pass, nullptr, vid), nullptr)
        << vtext;
    EXPECT_STREQ(host, "zv1.example");
    for (char *p : {host, user, pass})
        std::free(p);
}

TEST_F(SnvCreds, EachServerHasItsOwnConnection)
{
    char *type = nullptr, *host = nullptr, *user = nullptr, *pass = nullptr;
    ASSERT_EQ(query_zv_device_creds("localhost", ZV_QUERY_BY_DEVICE, "gv1", &type, &host, &user,
                                    &pass, nullptr),
              nullptr);
    // Another server's question never gets the first server's answer.
    EXPECT_NE(query_zv_device_creds("no-such-server.invalid", ZV_QUERY_BY_DEVICE, "gv1", &type,
                                    &host, &user, &pass, nullptr),
              nullptr);
    EXPECT_EQ(pass, nullptr);
    for (char *p : {type, host, user, pass})
        std::free(p);
}

TEST_F(SnvCreds, ChainTakesTheFirstSourceThatAnswers)
{
    const std::string secret = scrambled("s3cret", Rap_builtin_legacy_key);
    const struct {
        const char *what;
        resdbt::Pairs attrs;
        int want;
        const char *host, *user, *pass;
    } cases[] = {
        {"the device",
         {{"QVR_SNAP_TYPE", "Guardvane"}, {"QVR_SERVER", "localhost"}, {"guardvane device", "gv1"}},
         1,
         "zv1.example",
         "gvuser",
         "gvpass"},
        {"the pool",
         {{"QVR_SNAP_TYPE", "guardvane"},
          {"QVR_SERVER", "localhost"},
          {"pit_backup_pool", "GVPool"}},
         1,
         "zv1.example",
         "gvuser",
         "gvpass"},
        {"the host",
         {{"*SnapVendor", "guardvane"},
          {"QVR_SERVER", "localhost"},
          {"zv vdisk host", "zv1.example"}},
         1,
         "zv1.example",
         "gvuser",
         "gvpass"},
        {"the device under its second name",
         {{"QVR_SNAP_TYPE", "guardvane"},
          {"QVR_SERVER", "localhost"},
          {"QVR_GUARDVANE_DEVICE", "gv1"}},
         1,
         "zv1.example",
         "gvuser",
         "gvpass"},
        {"a pool without a server to ask is no source",
         {{"QVR_SNAP_TYPE", "guardvane"}, {"pit_backup_pool", "GVPool"}},
         0,
         "(none)",
         "(none)",
         "(none)"},
        {"a bad device falls through to the supplied second names",
         {{"QVR_SNAP_TYPE", "guardvane"},
          {"QVR_SERVER", "localhost"},
          {"guardvane device", "st1"},
          {"QVR_DFA_SI_ZV_HOST", "h9"},
          {"QVR_DFA_SI_ZV_VDISK_USER", "u9"},
          {"QVR_DFA_SI_ZV_VDISK_PASSWORD", secret.c_str()}},
         1,
         "h9",
         "u9",
         "s3cret"},
    };
    for (const auto &c : cases) {
        attr *a = nullptr;
        for (auto &[n, v] : c.attrs)
            attrlist_add(&a, n, v);
        EXPECT_EQ(setup_needed_Guardvane_attrs(&a, nullptr), c.want) << c.what;
        EXPECT_EQ(value(a, "zv vdisk host"), c.host) << c.what;
        EXPECT_EQ(value(a, "zv vdisk username"), c.user) << c.what;
        EXPECT_EQ(value(a, "zv vdisk password"), c.pass) << c.what;
        attrlist_free(a);
    }
}

TEST_F(SnvCreds, SuppliedPasswordIsUnscrambledOnce)
{
    attr *a = attrlist_build("QVR_SNAP_TYPE", "guardvane", nullptr, "zv vdisk host", "h1", nullptr,
                             "zv vdisk username", "u1", nullptr, "zv vdisk password",
                             scrambled("pw-1", Rap_builtin_legacy_key).c_str(), nullptr, nullptr);
    ASSERT_EQ(setup_needed_Guardvane_attrs(&a, nullptr), 1);
    EXPECT_EQ(value(a, "zv vdisk password"), "pw-1");
    ASSERT_EQ(setup_needed_Guardvane_attrs(&a, nullptr), 1);  // the same list comes back
    EXPECT_EQ(value(a, "zv vdisk password"), "pw-1");
    attrlist_free(a);
    // The same host and user with another stored password: that one is
    // unscrambled too.
    a = attrlist_build("QVR_SNAP_TYPE", "guardvane", nullptr, "zv vdisk host", "h1", nullptr,
                       "zv vdisk username", "u1", nullptr, "zv vdisk password",
                       scrambled("pw-2", Rap_builtin_legacy_key).c_str(), nullptr, nullptr);
    ASSERT_EQ(setup_needed_Guardvane_attrs(&a, nullptr), 1);
    EXPECT_EQ(value(a, "zv vdisk password"), "pw-2");
    attrlist_free(a);
}

TEST_F(SnvCreds, NoSourceStillMovesTheRestorePlacement)
{
    setenv("ZVVDISK_HOSTNAME", "eh", 1);
    setenv("ZVVDISK_USERNAME", "eu", 1);
    attr *a = attrlist_build("QVR_SNAP_TYPE", "guardvane", nullptr, "QVR_ZV_VDISK_RESTORE_POOLNAME",
                             "RP", nullptr, nullptr);
    EXPECT_EQ(setup_needed_Guardvane_attrs(&a, nullptr), 0);
    EXPECT_EQ(value(a, "zv vdisk restore pool"), "RP");
    EXPECT_EQ(attrlist_find(a, "QVR_ZV_VDISK_RESTORE_POOLNAME"), nullptr);
    EXPECT_EQ(attrlist_find(a, "zv vdisk host"), nullptr);
    // With the password the environment answers, port too.
    setenv("ZVVDISK_PASSWORD", "ep", 1);
    setenv("ZVVDISK_PORT", "8443", 1);
    EXPECT_EQ(setup_needed_Guardvane_attrs(&a, nullptr), 1);
    EXPECT_EQ(value(a, "zv vdisk password"), "ep");
    EXPECT_EQ(value(a, "zv vdisk port"), "8443");
    for (const char *n :
         {"ZVVDISK_HOSTNAME", "ZVVDISK_USERNAME", "ZVVDISK_PASSWORD", "ZVVDISK_PORT"})
        unsetenv(n);
    attrlist_free(a);
    // Another type changes nothing.
    attr *o = attrlist_build("QVR_SNAP_TYPE", "ostrelrwp", nullptr, "QVR_ZV_VDISK_RESTORE_POOLNAME",
                             "RP", nullptr, nullptr);
    attr *before = attrlist_dup(o);
    EXPECT_EQ(setup_needed_Guardvane_attrs(&o, nullptr), 0);
    EXPECT_TRUE(attrlist_equal(o, before));
    attrlist_free(o);
    attrlist_free(before);
}

// The hypervisor the client runs on (the stand-in dmidecode's answer) joins
// the caller's image metadata.
TEST_F(SnvCreds, ImageMetadataNamesTheHypervisor)
{
    const std::string dir = testutil::make_real_temp_dir("snvvm");
    const std::string saved_root = qj_sysroot();
    qj_set_sysroot(dir);
    testutil::run_output("mkdir -p '" + dir + "/usr/sbin' && printf '#!/bin/sh\\necho VMware " +
                         "Virtual Platform\\n' > '" + dir + "/usr/sbin/dmidecode' && chmod 755 '" +
                         dir + "/usr/sbin/dmidecode'");
    attr *a = attrlist_build("QVR_SNAP_TYPE", "guardvane", nullptr, "QVR_SNAP_METADATA", "m1",
                             nullptr, nullptr);
    setup_needed_Guardvane_attrs(&a, nullptr);
    qj_set_sysroot(saved_root);
    testutil::remove_tree(dir);
    std::vector<std::string> image;
    const attr *m = attrlist_find(a, "GUARDVANE_STATIC_IMAGE_METADATA");
    for (const val *v = m ? m->values : nullptr; v; v = v->next)
        image.emplace_back(v->text);
    EXPECT_EQ(image, (std::vector<std::string>{"m1", "__HYPERVISOR__=VMware"}));
    EXPECT_EQ(value(a, "GUARDVANE_DEVICE_GROUP_METADATA"), "m1");
    attrlist_free(a);
}

// A restore's save set names its appliance by its own host attribute or
// inside its snapshot buffer (Twinvane: the target array device's host).
TEST_F(SnvCreds, SaveSetNamesItsAppliance)
{
    const struct {
        const char *what;
        resdbt::Pairs al;
        int msg;
        const char *host;
    } cases[] = {
        {"its host attribute", {{"*zv vdisk host", "zv1.example"}}, 0, "zv1.example"},
        {"a Twinvane buffer",
         {{"*QVR_SNAP_TECH", "twinvane"},
          {"*QVR_SNAPBUFFER", "<x><TargetArrayDev>zv1.example:lun7</x>"}},
         0,
         "zv1.example"},
        {"another buffer",
         {{"*QVR_SNAPBUFFER", "<a><tgtZV ip=\"zv1.example\" port=\"1\"/></a>"}},
         0,
         "zv1.example"},
        {"a Twinvane buffer without its marker",
         {{"*QVR_SNAP_TECH", "TWINVANE"}, {"*QVR_SNAPBUFFER", "<tgtZV ip=\"zv1.example\"/>"}},
         136140,
         nullptr},
        {"a host that is no Guardvane device's",
         {{"*zv vdisk host", "zv2.example"}},
         133109,
         nullptr},
        {"nothing to go by", {{"*other", "x"}}, 136140, nullptr},
    };
    for (const auto &c : cases) {
        ss_t ss{};
        for (auto &[n, v] : c.al)
            attrlist_add(&ss.ss_al, n, v);
        char *host = nullptr, *user = nullptr, *pass = nullptr;
        errinfo *e = get_ZV_creds_from_tarnel_saveset("localhost", &ss, &host, &user, &pass,
                                                      nullptr);
        EXPECT_EQ(msgnum(e), c.msg) << c.what << ": " << text_of(e);
        if (!c.msg) {
            EXPECT_STREQ(host, c.host) << c.what;
            EXPECT_STREQ(user, "gvuser") << c.what;
            EXPECT_STREQ(pass, "gvpass") << c.what;
        }
        err_free(e);
        for (char *p : {host, user, pass})
            std::free(p);
        attrlist_free(ss.ss_al);
    }
    // Through the chain: the save set's step, and its restore placement moved.
    ss_t ss{};
    attrlist_add(&ss.ss_al, "*SnapVendor", "guardvane");
    attrlist_add(&ss.ss_al, "*zv vdisk host", "zv1.example");
    attrlist_add(&ss.ss_al, "*zv vdisk restore pool", "RPool");
    attr *a = attrlist_build("QVR_SERVER", "localhost", nullptr, nullptr);
    EXPECT_EQ(setup_needed_Guardvane_attrs(&a, &ss), 1);
    EXPECT_EQ(value(a, "zv vdisk host"), "zv1.example");
    EXPECT_EQ(value(a, "zv vdisk password"), "gvpass");
    EXPECT_EQ(value(a, "zv vdisk restore pool"), "RPool");
    attrlist_free(a);
    attrlist_free(ss.ss_al);
}

TEST(SnvMask, SecretValuesNeverPrinted)
{
    const char *secret[] = {"zv vdisk password",
                            "QVR_DFA_SI_ZV_VDISK_PASSWORD",
                            "RPASSWD",
                            "rwp passwd",
                            "client secret",
                            "Api Key",
                            "GVRW_APPLIANCE_NAME"};
    attr *a = attrlist_build("zv vdisk host", "visible-host", nullptr, nullptr);
    for (const char *n : secret)
        attrlist_set(&a, n, (std::string("hidden-") + n).c_str());
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    snv_print_masked(f, a);
    std::fclose(f);
    const std::string out(buf, len);
    std::free(buf);
    EXPECT_NE(out.find("visible-host"), std::string::npos) << out;
    EXPECT_EQ(out.find("hidden-"), std::string::npos) << out;
    for (const char *n : secret)
        EXPECT_NE(out.find(n), std::string::npos) << n;
    attrlist_free(a);
}

}  // namespace
