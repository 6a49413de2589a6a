// The appliance's deduplication statistics of a save set's clones in its record's attributes.
#include "qvr/lib/sessions/records/zv_stats.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/mmdb_rec.h"

namespace {

// Writes, reads and removes the figures of single clones as text values under this one attribute
// name. Each operation parses the values with read_stats and matches on the first number, the
// clone id, so values that do not parse are passed over. The writer replaces a matching value
// before it thinks of adding one, which keeps the values unique by clone. The attribute list
// belongs to the caller, and no state is kept between calls.
constexpr const char *kStats = "*ss stovane dedup statistics";

std::string dec(uint64_t v)
{
    return std::to_string(static_cast<unsigned long long>(v));
}

// Removes the node holding exactly this value pointer from the list.
void unlink_val(val **slot, val *node)
{
    // The walk goes over links, not nodes, so the first node and an inner one are taken out by the
    // same assignment.
    for (val **p = slot; *p; p = &(*p)->next)
        if (*p == node) {
            *p = node->next;
            // Cut off before the free, so that val_free cannot reach the values that stay in the
            // list.
            node->next = nullptr;
            val_free(node);
            return;
        }
}

// A missing attribute, one without values and one whose first value is blank all count as empty.
bool first_value_empty(const attr *a)
{
    return !a || !a->values || !a->values->text[0];
}

// "v1:ID:S1:S2:S3" into four numbers.
bool read_stats(const char *text, uint64_t out[4])
{
    if (std::strncmp(text, "v1:", 3) != 0)
        return false;
    const char *p = text + 3;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != ':')
                return false;
            ++p;
        }
        // strtoull would accept leading blanks and a sign, so a digit is demanded first.
        // "v1:7:100:50:25" gives 7, 100, 50 and 25, while "v1:7:-1:50:25" is refused.
        if (*p < '0' || *p > '9')
            return false;
        // strtoull reports overflow through errno and does not reset it, so an older error would
        // otherwise reject a good number.
        errno = 0;
        char *end = nullptr;
        out[i] = std::strtoull(p, &end, 10);
        if (errno)
            return false;
        p = end;
    }
    // Anything after the fourth number, such as a fifth field, makes the value unreadable.
    return *p == '\0';
}

}  // namespace

errinfo *mdb_add_clone_zv_stats_to_ss(ss_t *ss, uint64_t cloneid, uint64_t s1, uint64_t s2,
                                      uint64_t s3)
{
    // A missing record is passed on as missing attributes, so both ways in report it with the same
    // error.
    return mdb_build_clone_zv_stats_attr(ss ? &ss->ss_al : nullptr, cloneid, s1, s2, s3);
}

errinfo *mdb_build_clone_zv_stats_attr(attr **attributes, uint64_t cloneid, uint64_t s1,
                                       uint64_t s2, uint64_t s3)
{
    if (!attributes)
        return msg_create(180384, 54004,
                          "The save set attributes missing and needed to update "
                          "Stovane statistics in the save set.");
    if (cloneid == 0)
        return msg_create(180385, 54004,
                          "The clone ID is missing and needed to update Stovane "
                          "statistics in the save set.");
    if (s1 == 0)
        return msg_create(180386, 54006, "Stovane failed to write any data during this backup.");
    const std::string value = "v1:" + dec(cloneid) + ":" + dec(s1) + ":" + dec(s2) + ":" + dec(s3);
    attr *a = attrlist_find(*attributes, kStats);
    if (!a) {
        if (!attrlist_set(attributes, kStats, value.c_str()))
            return msg_create(180387, 54003,
                              "Unable to process Stovane save set information "
                              "due to an internal error.");
        return nullptr;
    }
    bool had_value = false;
    for (val **link = &a->values; *link; link = &(*link)->next) {
        had_value = had_value || (*link)->text[0];
        uint64_t n[4];
        if (read_stats((*link)->text, n) && n[0] == cloneid) {
            val_update(link, value.c_str());
            return nullptr;
        }
    }
    // This only writes a trace; the value is added below all the same.
    if (!had_value)
        DPRINTF(2,
                "mdb_build_clone_zv_stats_attr(): Unable to update deduplication statistics "
                "data for cloneid %s.",
                dec(cloneid).c_str());
    vallist_addsort_exact(&a->values, value.c_str());
    return nullptr;
}

// The three outputs are written only on a match, so after a 0 they still hold what the caller had
// put there.
int mdb_get_clone_zv_stats_from_ss(const ss_t *ss, uint64_t cloneid, uint64_t *s1, uint64_t *s2,
                                   uint64_t *s3)
{
    if (!ss || !s1 || !s2 || !s3)
        return 0;
    const attr *a = attrlist_find(ss->ss_al, kStats);
    for (const val *v = a ? a->values : nullptr; v; v = v->next) {
        uint64_t n[4];
        if (read_stats(v->text, n) && n[0] == cloneid) {
            *s1 = n[1];
            *s2 = n[2];
            *s3 = n[3];
            return 1;
        }
    }
    return 0;
}

int mdb_remove_clone_zv_stats_attr(attr **attributes, uint64_t cloneid)
{
    if (!attributes || cloneid == 0)
        return 0;
    attr *a = attrlist_find(*attributes, kStats);
    if (first_value_empty(a))
        return 0;
    for (val *v = a->values; v; v = v->next) {
        uint64_t n[4];
        if (read_stats(v->text, n) && n[0] == cloneid) {
            unlink_val(&a->values, v);
            // The loop has to end here, because v has just been freed and its next link may no
            // longer be read.
            break;
        }
    }
    if (first_value_empty(a))
        attr_delete(attributes, kStats);
    // The 1 says that there were values to look through, even if none of them belonged to this
    // clone.
    return 1;
}
