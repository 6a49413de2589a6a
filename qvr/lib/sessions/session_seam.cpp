#include "qvr/lib/sessions/session_seam.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"

namespace {

session_seam_ops Ops;

// The answer of a server whose media database does not answer.
errinfo *no_mmdb()
{
    return err_set(1, ENOSYS);
}

bool positive_decimal(const attr *al, const char *name, int64_t *out)
{
    const char *text = attrlist_getvalue(al, name);
    if (!text)
        return false;
    *out = std::strtoll(text, nullptr, 10);
    return true;
}

}  // namespace

void session_seam_set_ops(const session_seam_ops *ops)
{
    Ops = ops ? *ops : session_seam_ops{};
}

ss_lst *fetchss_name(int flags, const char *client, const char *ssname, int64_t time, int level,
                     int extra)
{
    return Ops.fetchss_name ? Ops.fetchss_name(flags, client, ssname, time, level, extra)
                            : nullptr;
}

void ss_lst_free(ss_lst *list)
{
    ss_lst_free_all(list);
}

int get_backup_time_from_ss(const ss_t *ss, int which, int64_t *time)
{
    if (!ss || !time)
        return 0;
    int64_t t = ss->ss_time;
    if (ss->ss_level == 0 && attrlist_hasattr(ss->ss_al, "*Synthetic full", "Yes")) {
        if (!positive_decimal(ss->ss_al, "*anchor save set time", &t))
            t = 0;
    } else if (which) {
        positive_decimal(ss->ss_al, "*backup start time", &t);
    }
    *time = t > 0 ? t : 0;
    return t > 0;
}

errinfo *mdb_assert_err(const char *name)
{
    errinfo *err = msg_create(0, 85001, "%s: assertion, invalid parameters or code segment",
                              ARGDESC_STRING, name && *name ? name : "?");
    msg_post(2, err);
    return err;
}

errinfo *mmdb_get_client_id_map(const client_id_map *query, client_id_map **result)
{
    if (result)
        *result = nullptr;
    return Ops.mmdb_get_client_id_map ? Ops.mmdb_get_client_id_map(query, result) : no_mmdb();
}

errinfo *rap_volume_operation(resdb *db, const char *operation, const char *device,
                              reslist **result, void *poll_arg, const char *mount_mode)
{
    if (result)
        *result = nullptr;
    return Ops.rap_volume_operation
               ? Ops.rap_volume_operation(db, operation, device, result, poll_arg, mount_mode)
               : no_mmdb();
}

