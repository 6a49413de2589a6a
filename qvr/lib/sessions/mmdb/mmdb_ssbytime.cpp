// Save sets by time.
#include "qvr/lib/sessions/mmdb/mmdb_ssbytime.h"

#include "liblocal/data/qjuuid.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "qvr/lib/protocols/mmdb_prot.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt.h"

namespace {

constexpr uint32_t kIncomplete = 0x10000, kSuspect = 0x20000, kExpired = 0x1000;

// An RPC error for a procedure the daemon does not offer.
bool unavailable(const errinfo *e)
{
    return e && e->code >= 20000 && e->code <= 29999 && e->code % 1000 == RPC_PROCUNAVAIL;
}

errinfo *invalid_input()
{
    return msg_create(102671, 13022, "Invalid input to this function.\n");
}

// One record-making call; the record or absent with the client's last error.
template <typename Call>
errinfo *make_record(Call &&call, ss_t **ss_out)
{
    mif_clear_error(get_mif_t_varp());
    *ss_out = mif_query<ss_t>([&](mif_t *m) {
        ss_rslt res;
        return mif_take_ss(m, call(m->connection, &res));
    });
    return *ss_out ? nullptr : mmdb_get_error();
}

}  // namespace

errinfo *new_ss_in_time_range(const qjui_t *ssid, int64_t start, int64_t end,
                              const qjui_t *client_id, const char *client_name,
                              const attr *attributes, ss_t **ss_out)
{
    if (!ss_out)
        return invalid_input();
    *ss_out = nullptr;
    if (start == 0)
        return msg_create(181706, 13022,
                          "Invalid input to this function - Start time for saveset is 0\n");
    errinfo *err = make_record(
        [&](CLIENT *c, ss_rslt *res) {
            return clntmmdb_new_ss6_in_time_range_v2_6(ssid, start, end, client_id, client_name,
                                                       attributes, c, res);
        },
        ss_out);
    if (unavailable(err))
        return new_ss_in_time_range_v1(ssid, start, end, client_id, client_name, ss_out);
    return err;
}

errinfo *new_ss_in_time_range_v1(const qjui_t *ssid, int64_t start, int64_t end,
                                 const qjui_t *client_id, const char *client_name, ss_t **ss_out)
{
    if (!ss_out)
        return invalid_input();
    *ss_out = nullptr;
    if ((!client_id || qjui_is_zeroid(client_id)) && client_name && *client_name)
        return msg_create(107156, 13022,
                          "This API only works with client ID and not with client name.\n");
    errinfo *err = make_record(
        [&](CLIENT *c, ss_rslt *res) {
            return clntmmdb_new_ss6_in_time_range_6(ssid, start, end, client_id, c, res);
        },
        ss_out);
    if (!unavailable(err))
        return err;
    mif_clear_error(get_mif_t_varp());
    *ss_out = mmdb_new_ss(ssid, start);
    return *ss_out ? nullptr : mmdb_get_error();
}

int get_mmdb_ssid(const char *ssname, int64_t time, qjui_t *ssid_out, const char *client)
{
    if (!ssname || !client || !ssid_out)
        return 0;
    bool found = false;
    ss_lst *exact = fetchss_name(0, client, ssname, time + 1, 0, 0);
    if (exact && exact->ss && !(exact->ss->ss_flags & (kSuspect | kIncomplete))) {
        *ssid_out = exact->ss->ss_ssid;
        found = true;
    }
    ss_lst_free_all(exact);
    if (!found) {
        ss_lst *all = fetchss_name(1, client, ssname, 0, 0, 0);
        const ss_t *best = nullptr;
        for (const ss_lst *l = all; l; l = l->next) {
            const ss_t *ss = l->ss;
            if (!ss || (ss->ss_flags & (kExpired | kIncomplete)) || ss->ss_time > time)
                continue;
            if (!best || ss->ss_time >= best->ss_time)
                best = ss;
        }
        if (best) {
            *ssid_out = best->ss_ssid;
            found = true;
        }
        ss_lst_free_all(all);
    }
    if (!found) {
        msg_print(86908, 52000, MSG_STDERR, "Unable to recover save-set '%s' of client '%s'.",
                  ARGDESC_STRING, ssname, ARGDESC_STRING, client);
        *ssid_out = Zero_qjui;
    }
    return found ? 1 : 0;
}
