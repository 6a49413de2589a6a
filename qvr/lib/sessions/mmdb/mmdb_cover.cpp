// The save set or cover save set of a recover time, and its clone in a pool.
#include "qvr/lib/sessions/mmdb/mmdb_cover.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "messages/errtype.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmdb/mmdb_zv.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"

namespace {

std::atomic<fetchcvr_given_cvrtime_fn> Cover{nullptr};

bool blank(const char *s)
{
    return !s || !*s;
}

errinfo *no_record(int64_t time)
{
    return msg_create(83066, 2, "Query for saveset with time %lu failed.", ARGDESC_LONG,
                      std::to_string(static_cast<unsigned long>(time)).c_str());
}

}  // namespace

void mmdb_set_fetchcvr_given_cvrtime(fetchcvr_given_cvrtime_fn fn)
{
    Cover.store(fn);
}

errinfo *get_ss_or_cover_bytime(const char *client, const char *server, int64_t savetime, ss_t **ss,
                                bool_t flag, uint32_t seconds)
{
    if (blank(client))
        return msg_create(82991, 2, "Client hostname is not set.");
    if (blank(server))
        return msg_create(82992, 2, "Server name is not set.");
    if (!ss)
        return msg_create(82993, 2, "Save set structure is not set.");
    *ss = nullptr;
    ss_t *rec = nullptr;
    if (errinfo *err = get_ss_bytime(client, savetime, &rec, flag, seconds)) {
        ss_rec_free(rec);
        return err;
    }
    if (!rec)
        return no_record(savetime);
    if (rec->ss_time == savetime) {
        *ss = rec;
        return nullptr;
    }
    ss_rec_free(rec);
    const fetchcvr_given_cvrtime_fn fn = Cover.load();
    *ss = fn ? fn(server, client, savetime, 1) : nullptr;
    if (!*ss)
        return msg_create(38672, 2, "The cover save set for time %lu could not be found.",
                          ARGDESC_LONG,
                          std::to_string(static_cast<unsigned long>(savetime)).c_str());
    return nullptr;
}

errinfo *get_pool_cloneid(const char *client, const char *server, int64_t save_time,
                          const char *pool, const ss_t *ss, const vol_lst *volumes,
                          int64_t *cloneid)
{
    if (blank(client) || blank(server))
        return msg_create(83050, 2, "Invalid client or server name provided.");
    if (!cloneid)
        return msg_create(77242, 2, "The pointer required to return the clone ID is NULL.");
    if (blank(pool)) {
        *cloneid = 0;
        return nullptr;
    }
    resdb *db = nullptr;
    char *canonical = nullptr;
    if (errinfo *e = qvr_resdb_net(server, &db)) {
        err_free(e);
        db = nullptr;
    } else if (db) {
        mmdb_set_clientname_db(db);
        canonical = clientname(client);
    }
    const char *name = canonical ? canonical : client;
    errinfo *err = nullptr;
    ss_t *fetched = nullptr;
    vol_lst *vols = nullptr;
    if (!ss && save_time == -1) {
        err = msg_create(83051, 2, "A save time or a saveset must be specified.");
    } else if (!ss) {
        err = get_ss_or_cover_bytime(name, server, save_time, &fetched, 1, 0);
        if (!err && !fetched)
            err = no_record(save_time);
        ss = fetched;
    }
    if (!err && !volumes) {
        err = get_ss_clone_volumes(ss, &vols, 1, 0);
        if (!err && !vols)
            err = msg_create(83067, 2, "Query for volume IDs in pool %s failed.", ARGDESC_STRING,
                             pool);
        volumes = vols;
    }
    if (!err)
        err = find_pool_cloneid(ss->ss_clones.ss_clones_val, ss->ss_clones.ss_clones_len, volumes,
                                pool, cloneid);
    vol_lst_free_all(vols);
    ss_rec_free(fetched);
    if (db) {
        mmdb_set_clientname_db(nullptr);
        err_free(db->ops->close(db));
    }
    std::free(canonical);
    return err;
}
