// The plug-in's session records: checks, the VMware proxy values, the
// device flag, save-set names, and what the frees release (ASan).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/msgrec.h"
#include "qvr/libqxp/qxp_intf.h"

namespace qxp_records_test {

qxp_attr_list *proxy_attrs(const char *skip, const char *device)
{
    static const char *const keys[] = {"vm_uuid",
                                       "vm_name",
                                       "vm_moref",
                                       "vcenter_hostname",
                                       "proxy_hostname",
                                       "mmdb-dedvane-dpn-id",
                                       "mmdb-dedvane-client-id",
                                       "mmdb-dedvane-workorder-id"};
    qxp_attr_list *l = qxp_attr_list_new();
    for (const char *k : keys)
        if (!skip || std::strcmp(k, skip) != 0)
            l->pfn_set_value(l, k, std::strcmp(k, "vm_uuid") == 0 ? "42" : "vc1");
    l->pfn_set_value(l, "backup_device", device);
    return l;
}

TEST(QxpRecords, ProxyBackupsNeedEveryValueAndSetTheDeviceFlag)
{
    qxp_tables_init();
    const struct {
        const char *skip, *device;
        bool ok;
        int on_device;
    } cases[] = {{nullptr, "DvStore", true, 0},
                 {nullptr, "Stovane", true, 1},
                 {"vm_moref", "Stovane", false, -1}};
    for (const auto &c : cases) {
        qxp_get_state()->bytes_on_device = -1;
        backup_st *b = qxp_backup_st_new();
        ASSERT_TRUE(qxp_is_valid_backup_st(b));
        b->type = QXP_BACKUP_VMWARE_PROXY;
        qxp_attr_list *attrs = proxy_attrs(c.skip, c.device);
        errinfo *e = b->pfn_fill(b, attrs);
        EXPECT_EQ(e == nullptr, c.ok) << c.device;
        if (e) {
            EXPECT_EQ(e->code, 55010);
            EXPECT_STREQ(e->text, "invalid attribute list, required attributes for \"vmware "
                                  "proxy backup\" missing");
        }
        EXPECT_EQ(qxp_get_state()->bytes_on_device, c.on_device) << c.device;
        char *name = qxp_make_vm_ssname(b->vmware_proxy);
        EXPECT_STREQ(name, "vm:42:vc1");
        std::free(name);
        attrs->pfn_free(attrs);
        b->pfn_free(b);  // with its proxy record
    }
}

TEST(QxpRecords, TypesAndEndRecords)
{
    qxp_attr_list *attrs = qxp_attr_list_new();
    const struct {
        uint32_t type;
        int32_t code;  // 0: success
    } cases[] = {{QXP_BACKUP_STANDARD, 0}, {QXP_BACKUP_NDMP_IF, 0}, {4, 55011}, {0, 55011}};
    for (const auto &c : cases) {
        backup_st *b = qxp_backup_st_new();
        b->type = c.type;
        errinfo *e = b->pfn_fill(b, attrs);
        EXPECT_EQ(e ? e->code : 0, c.code) << c.type;
        b->pfn_free(b);
    }
    backup_st *b = qxp_backup_st_new();
    errinfo *e = b->pfn_fill(b, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 55010);
    // An end record of a proxy backup owns no proxy record.
    b->type = QXP_BACKUP_VMWARE_PROXY;
    b->is_end_backup = 1;
    b->pfn_free(b);
    attrs->pfn_free(attrs);
}

TEST(QxpRecords, RecoverTypesTakeTheirParameters)
{
    qxp_attr_list *with = qxp_attr_list_new();
    with->pfn_set_value(with, "proxy_hostname", "px1");
    qxp_attr_list *without = qxp_attr_list_new();
    const struct {
        uint32_t type;
        qxp_attr_list *params;
        int32_t code;  // 0: success
        const char *proxy;
    } cases[] = {
        {QXP_RECOVER_VMWARE_PROXY, with, 0, "px1"},
        {QXP_RECOVER_VMWARE_PROXY, without, 0, nullptr},
        {QXP_RECOVER_STANDARD, with, 0, nullptr},
        {QXP_RECOVER_NDMP_IF, with, 0, nullptr},
        {4, with, 55012, nullptr},
        {QXP_RECOVER_STANDARD, nullptr, 55010, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        recover_st *r = qxp_recover_st_new();
        EXPECT_TRUE(qxp_is_valid_recover_st(r));
        r->type = c.type;
        errinfo *e = r->pfn_fill(r, c.params);
        EXPECT_EQ(e ? e->code : 0, c.code);
        EXPECT_STREQ(r->proxy_hostname, c.proxy);
        r->pfn_free(r);
    }
    with->pfn_free(with);
    without->pfn_free(without);

    recover_out_st *o = qxp_recover_out_st_new();
    EXPECT_TRUE(qxp_is_valid_recover_out_st(o));
    o->device_info->password = strdup("s3cret");
    o->ss_attrs->pfn_set_value(o->ss_attrs, "vm_name", "vm1");
    o->ssid_str = strdup("id");
    o->ss_client = strdup("c");
    o->pfn_free(o);
}

TEST(QxpRecords, RecordsCheckAndFree)
{
    backup_out_st *o = qxp_backup_out_st_new();
    EXPECT_TRUE(qxp_is_valid_backup_out_st(o));
    o->device_info->password = strdup("s3cret");
    o->device_info->host = strdup("h");
    o->out_params->pfn_set_value(o->out_params, "ssid_file", "/x");
    o->ssid_text = strdup("id");
    o->pfn_free(o);

    policy_st *p = qxp_policy_st_new();
    EXPECT_TRUE(qxp_is_valid_policy_st(p));
    p->pool = strdup("pool");
    p->pfn_free(p);
    job_st *j = qxp_job_st_new();
    EXPECT_TRUE(qxp_is_valid_job_st(j));
    j->ssname = strdup("n");
    j->pfn_free(j);
    device_info *d = qxp_device_info_new();
    EXPECT_EQ(d->ssidfile_fd, -1);
    d->cookie = 0;
    EXPECT_FALSE(qxp_is_valid_device_info(d));
    d->cookie = QXP_COOKIE_DEVICE_INFO;
    d->pfn_free(d);
}

}  // namespace qxp_records_test
