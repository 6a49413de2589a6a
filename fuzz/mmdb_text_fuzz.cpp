// Texts a user types or the media database stores in save-set attributes:
// save-set and volume id texts, amounts, and the per-clone attribute values
// (retention locks, clone retention, appliance statistics, policy names),
// each read back and, where there is a writer, written and read again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/attrlist.h"
#include "qvr/lib/sessions/mmdb/mmdb_clones.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *t = text.c_str();  // stops at the first NUL
    qjui_t a{}, b{};
    uint64_t clone = 0;
    ssid_parse(t, &a, &clone);
    ssid_volid_parse(t, &a, &b);
    volid_parse(t, &b);
    uint64_t kb = 0;
    if (qvr_parse_amount(t, &kb)) {
        char buf[QVR_AMOUNT_SIZE];
        qvr_amount(kb, buf);
        uint64_t again = 0;
        // What the writer prints reads again (cut to its unit, never larger).
        if (!qvr_parse_amount(buf, &again) || again > kb)
            std::abort();
    }
    ss_t ss{};
    for (const char *name : {"*policy action ZV retention time", "*ss clone retention",
                             "*ss stovane dedup statistics", "*policy name"})
        attrlist_set(&ss.ss_al, name, t);
    const int64_t ids[] = {0, 1, static_cast<int64_t>(clone), 5000};
    for (int64_t id : ids) {
        get_zv_retention_time(&ss, id);
        int64_t base = 0;
        int32_t off = 0;
        get_clone_rtime_from_ss(&ss, id, &base, &off);
        uint64_t s1, s2, s3;
        mdb_get_clone_zv_stats_from_ss(&ss, static_cast<uint64_t>(id), &s1, &s2, &s3);
        std::free(get_cid_policy_attribute_value(id, &ss, "*policy name"));
    }
    int64_t cid = 0, base = 0;
    int32_t off = 0;
    if (cloneinfo_from_val(t, &cid, &base, &off))
        append_clone_retention_info(&ss.ss_al, cid, base, off);
    mdb_remove_clone_policy_stats_attr(&ss.ss_al, clone);
    mdb_remove_clone_zv_stats_attr(&ss.ss_al, clone);
    attrlist_free(ss.ss_al);
    return 0;
}
