// Typed save-set and volume ids, storage amounts, and appliance retention locks.
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_clones.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"

namespace {

void set_notid(qjui_t *id)
{
    if (id)
        std::memset(id, 0xFF, sizeof *id);
}

const char *skip_blanks(const char *p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

// Reads an id of an accepted type at p; *end after it.
bool read_id(const char *p, qjui_t *id, char **end, int a, int b, int c)
{
    const int32_t t = string_to_qjui(p, id, end);
    return t == a || t == b || t == c;
}

// Reads digits as an unsigned 64-bit number; false without a digit or on overflow.
bool read_u64(const char *p, uint64_t *out, const char **end)
{
    uint64_t v = 0;
    const char *s = p;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        const uint64_t d = static_cast<uint64_t>(*p - '0');
        if (v > (UINT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    *end = p;
    *out = v;
    return p != s;
}

}  // namespace

int ssid_parse(const char *text, qjui_t *ssid, uint64_t *cloneid)
{
    if (cloneid)
        *cloneid = 0;
    qjui_t id{};
    auto fail = [&] {
        set_notid(ssid);
        if (cloneid)
            *cloneid = 0;
        return 0;
    };
    if (!text || !*text || !ssid)
        return fail();
    char *end = nullptr;
    if (!read_id(text, &id, &end, 1, 3, 6) || !end)
        return fail();
    const char *p = skip_blanks(end);
    if (*p == '/') {
        uint64_t clone = 0;
        if (!read_u64(skip_blanks(p + 1), &clone, &p))
            return fail();
        if (cloneid)
            *cloneid = clone;
        p = skip_blanks(p);
    }
    if (*p || qjui_is_notid(&id))
        return fail();
    *ssid = id;
    return 1;
}

int ssid_volid_parse(const char *text, qjui_t *ssid, qjui_t *volid)
{
    qjui_t zero{};
    if (volid)
        *volid = zero;
    qjui_t id{};
    char *end = nullptr;
    if (!text || !*text || !ssid || !read_id(text, &id, &end, 1, 3, 6) || !end) {
        set_notid(ssid);
        return 0;
    }
    *ssid = id;
    const char *p = skip_blanks(end);
    if (*p == '/') {
        qjui_t v{};
        char *vend = nullptr;
        if (!read_id(p + 1, &v, &vend, 1, 2, 5) || !vend) {
            set_notid(volid);
            return 0;
        }
        if (volid)
            *volid = v;
        p = skip_blanks(vend);
    }
    if (*p || qjui_is_zeroid(&id) || qjui_is_notid(&id)) {
        set_notid(ssid);
        set_notid(volid);
        return 0;
    }
    return 1;
}

int volid_parse(const char *text, qjui_t *volid)
{
    qjui_t id{};
    char *end = nullptr;
    if (text && *text && volid && read_id(text, &id, &end, 1, 2, 5) && end && !*skip_blanks(end) &&
        !qjui_is_zeroid(&id) && !qjui_is_notid(&id)) {
        *volid = id;
        return 1;
    }
    set_notid(volid);
    return 0;
}

char *qvr_amount(uint64_t kilobytes, char *buffer)
{
    char digits[24];
    std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(kilobytes));
    const size_t n = std::strlen(digits);
    static const struct {
        size_t max_digits, drop;
        char unit;
    } units[] = {{4, 0, 'K'}, {7, 3, 'M'}, {10, 6, 'G'}, {13, 9, 'T'}, {16, 12, 'P'}};
    size_t drop = 15;
    char unit = 'E';
    for (const auto &u : units)
        if (n <= u.max_digits) {
            drop = u.drop;
            unit = u.unit;
            break;
        }
    digits[n - drop] = '\0';
    std::snprintf(buffer, QVR_AMOUNT_SIZE, "%s %cB", digits, unit);
    return buffer;
}

char *qvr_amount_bytes(uint64_t bytes, char *buffer)
{
    if (bytes >= 1 && bytes <= 999) {
        std::snprintf(buffer, QVR_AMOUNT_SIZE, "%llu  B", static_cast<unsigned long long>(bytes));
        return buffer;
    }
    return qvr_amount(bytes / 1024 + (bytes % 1024 != 0), buffer);
}

int qvr_parse_amount(const char *text, uint64_t *kilobytes)
{
    if (!text || !kilobytes)
        return 0;
    if (!*skip_blanks(text)) {
        *kilobytes = 0;
        return 1;
    }
    char copy[128];
    std::snprintf(copy, sizeof copy, "%s", text);
    size_t len = std::strlen(copy);
    if (len && (copy[len - 1] == 'b' || copy[len - 1] == 'B'))
        copy[--len] = '\0';
    uint64_t mult = 0;  // 0: no unit, a byte count
    if (len) {
        static const char letters[] = "KMGTPE";
        const char *at = std::strchr(letters,
                                     std::toupper(static_cast<unsigned char>(copy[len - 1])));
        if (!at || !*at)
            return 0;
        mult = 1;
        for (const char *l = letters; l < at; ++l)
            mult *= 1000;
        copy[--len] = '\0';
        while (len && (copy[len - 1] == ' ' || copy[len - 1] == '\t'))
            copy[--len] = '\0';
    }
    const char *p = skip_blanks(copy);
    uint64_t whole = 0, scaled = 0;
    if (*p || mult) {
        if (!read_u64(p, &whole, &p))
            return 0;
    }
    if (*p == '.') {
        uint64_t frac = 0;
        const char *s = ++p;
        if (!read_u64(p, &frac, &p))
            return 0;
        const size_t d = static_cast<size_t>(p - s);
        if (d > 6)
            return 0;
        uint64_t pow = 1;
        for (size_t i = 0; i < d; ++i)
            pow *= 10;
        const uint64_t m = mult ? mult : 1;
        unsigned __int128 f = static_cast<unsigned __int128>(frac) * m + 5 * (pow / 10);
        f /= pow;
        if (f > UINT64_MAX)
            return 0;
        scaled = static_cast<uint64_t>(f);
    }
    if (*p)
        return 0;
    uint64_t result = 0;
    if (__builtin_mul_overflow(whole, mult ? mult : 1, &result) ||
        __builtin_add_overflow(result, scaled, &result))
        return 0;
    if (!mult)
        result = result / 1024 + (result % 1024 != 0);
    *kilobytes = result;
    return 1;
}

int64_t get_zv_retention_time(const ss_t *ss, int64_t cloneid)
{
    if (!ss)
        return 0;
    const attr *a = attrlist_find(ss->ss_al, "*policy action ZV retention time");
    if (!a || !a->values)
        return 0;
    const std::string want = std::to_string(static_cast<unsigned long long>(cloneid));
    for (const val *v = a->values; v; v = v->next) {
        const std::string text = v->text;
        const size_t first_end = text.find_first_of(": \t");
        const std::string time_text = text.substr(0, first_end);
        // Only the ids after the lock time name clones: a clone whose id
        // equals the time must not pick up this lock.
        bool named = false;
        size_t at = first_end == std::string::npos ? text.size() : first_end + 1;
        while (at < text.size() && !named) {
            const size_t s = text.find_first_not_of(" \t", at);
            if (s == std::string::npos)
                break;
            const size_t e = text.find_first_of(" \t", s);
            named = text.compare(s, e == std::string::npos ? std::string::npos : e - s, want) == 0;
            at = e == std::string::npos ? text.size() : e;
        }
        if (!named)
            continue;
        uint64_t t = 0;
        const char *end = nullptr;
        const char *p = time_text.c_str();
        const bool digits = std::isdigit(static_cast<unsigned char>(*p)) != 0;
        if (digits && read_u64(p, &t, &end) && !*end && t <= INT64_MAX)
            return static_cast<int64_t>(t);
        if (digits && (!read_u64(p, &t, &end) || t > INT64_MAX)) {
            DPRINTF(3, "ZV retention value is too large for an unsigned 64-bit number.\n");
            return -1;
        }
        DPRINTF(3, "ZV retention value is is not a positive number.\n");
        return -1;
    }
    return 0;
}

int zv_rltime_clone_valid(const ss_t *ss, const ssclone_t *clone)
{
    if (!ss || !clone)
        return 0;
    const int64_t t = get_zv_retention_time(ss, clone->ssc_cloneid);
    return t > 0 && qj_time_cmp(static_cast<time_t>(t), qj_time(nullptr)) > 0;
}

int zv_rltype_ss_valid(const ss_t *ss)
{
    if (!ss)
        return 0;
    int r = 0;
    for (uint32_t i = 0; i < ss->ss_clones.ss_clones_len && !r; ++i)
        r = zv_rltime_clone_valid(ss, &ss->ss_clones.ss_clones_val[i]);
    return r;
}

int zv_rl_ss_on_vol(const vol_t *vol)
{
    if (!vol || vol->v_ssids.ssids_t_len == 0)
        return 0;
    ss_lst *list = fetchss_ids(vol->v_ssids.ssids_t_len, vol->v_ssids.ssids_t_val, 1);
    int locked = 0;
    for (ss_lst *n = list; n && !locked; n = n->next)
        if (n->ss)
            locked = zv_rltime_clone_valid(n->ss, volid_clone_find(n->ss, &vol->v_volid));
    ss_lst_free_all(list);
    return locked;
}

int zv_rl_ss_on_vollist(const vol_lst *list)
{
    return list ? zv_rl_ss_on_vol(list->vol) : 0;
}

int zv_rl_ss_on_volume(const char *server, const char *volume_name)
{
    if (!server || !volume_name)
        return 0;
    mmdb_control(1);
    mmdb_server(server);
    if (mmdb_getstatus() < 0) {
        msg_print(0, 85002, MSG_STDERR, "media database not responding on server [%s].\n",
                  ARGDESC_STRING, server);
        return 0;
    }
    vol_lst *list = fetchvol_name(volume_name, 1);
    if (!list) {
        msg_print(0, 85005, MSG_STDERR, "No volume with name [%s] found in media database.\n",
                  ARGDESC_STRING, volume_name);
        return 0;
    }
    const int r = zv_rl_ss_on_vollist(list);
    vol_lst_free_all(list);
    return r;
}

errinfo *zv_rl_validate_time(const char *lock_time, const char *retention)
{
    const time_t lock = lock_time && *lock_time ? qvr_getdate(lock_time) : -1;
    if (lock == -1)
        return msg_create(171315, 35003, "Invalid value for Stovane Retention Lock Time.");
    const time_t keep = retention && *retention ? qvr_getdate(retention) : -1;
    if (keep == -1)
        return msg_create(171643, 35003,
                          "Ensure that the action has a valid Corvane retention period when you "
                          "enable or update the Stovane Retention Lock period.");
    if (keep < lock)
        return msg_create(205125, 35003,
                          "Stovane Retention Lock Time (%s) must be less than the Saveset "
                          "Retention Period (%s).",
                          ARGDESC_STRING, lock_time, ARGDESC_STRING, retention);
    return nullptr;
}
