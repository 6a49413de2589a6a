// Volume records of the media database: creation, fetches, the volume cache, updates, deletion.
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <utility>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "qvr/lib/client/devcheck.h"
#include "qvr/lib/protocols/mmdb_prot.h"
#include "qvr/lib/protocols/rm_report.h"
#include "qvr/lib/sessions/mmdb/dedup_ssid.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr.h"
#include "liblocal/text/qjtime.h"

namespace {

constexpr size_t kLabelSize = 182;
constexpr uint32_t StaleRetries = 3;

const char *long_id(const qjui_t *id, char *buf)
{
    return qjui_to_string(id, buf, 1);
}
const char *short_id(const qjui_t *id, char *buf)
{
    return qjui_to_string(id, buf, 0);
}

bool is_mdb(const errinfo *e, int number)
{
    return e && e->code / 10000 == ERR_TYPE_MDB && e->code % 1000 == number;
}

bool is_rpc(const errinfo *e, int number)
{
    return e && e->code / 10000 == ERR_TYPE_RPC && e->code % 1000 == number;
}

errinfo *wrap(errinfo *e, int msgnum, const char *format, const char *id)
{
    if (!e || is_mdb(e, 5))
        return e;
    return msg_create(msgnum, e->code, format, ARGDESC_STRING, id, ARGDESC_ERRINFO, e);
}

vol_lst *first_node_list(vol_lst *l)
{
    return l;
}

vol_t *detach_first(vol_lst *l)
{
    if (!l)
        return nullptr;
    vol_t *v = l->vol;
    l->vol = nullptr;
    vol_lst_free_all(l);
    return v;
}

void report_retry(int msgnum, const char *format, const char *name)
{
    structext *st = name ? msg_structext_create(msgnum, format, ARGDESC_STRING, name)
                         : msg_structext_create(msgnum, format);
    if (!st)
        return;
    rm_event ev{};
    ev.rm_tag = 0;
    ev.rm_comp = const_cast<char *>("Media");
    ev.rm_prio = 6;
    ev.rm_msg = *st;
    qvrrm_error(&ev);
}

// Applies code to a fresh copy of the stored record and stores it; a stale
// store (someone updated the record in between) starts over from a new copy.
errinfo *client_side_update(const vol_t *vol, uint32_t code, uint32_t seconds)
{
    char id[64], label[kLabelSize];
    long_id(&vol->v_volid, id);
    std::snprintf(label, sizeof label, "volume update for volid:%s", id);
    uint32_t stale = 0;
    for (;;) {
        errinfo *err = nullptr;
        vol_t *stored = mdb_fetchvol_id(&vol->v_volid, 1);
        if (stored) {
            err = do_update_vol_op(code, vol, stored);
            if (!err)
                err = update_volume(stored);
            vol_rec_free(stored);
            if (is_mdb(err, 116) && stale < StaleRetries) {
                ++stale;
                DPRINTF(2, "%s: stale record, applying code %u again\n", label, code);
                continue;
            }
        } else {
            err = mmdb_get_error();
            if (!err)
                err = msg_create(86898, 85005, "Volume ID '%s' is not in media database.",
                                 ARGDESC_STRING, id);
        }
        if (!mif_retry_window(label, err, seconds))
            return err;
    }
}

char *dup_or_null(const char *s)
{
    return s ? strdup(s) : nullptr;
}

void replace_text(char **slot, const char *source)
{
    std::free(*slot);
    *slot = dup_or_null(source);
}

}  // namespace

// ---- fetches ----------------------------------------------------------------

vol_t *new_volume(const qjui_t *volid)
{
    return mif_query<vol_t>([&](mif_t *m) {
        vol_rslt res;
        return mif_take_vol(m, clntmmdb_new_volume6_6(volid, m->connection, &res));
    });
}

vol_lst *fetchvol_ids(const qjui_t *volid, bool_t flag)
{
    if (!volid)
        return nullptr;
    return mif_query<vol_lst>([&](mif_t *m) {
        vol_rslt res;
        return mif_take_vol_lst(m, clntmmdb_fetchvol_id6_6(volid, flag, m->connection, &res));
    });
}

vol_t *mdb_fetchvol_id(const qjui_t *volid, int flag)
{
    return detach_first(fetchvol_ids(volid, flag));
}

vol_lst *fetchvol_family(const char *family, const char *text, uint32_t number, uint32_t number2,
                         bool_t flag)
{
    return mif_query<vol_lst>([&](mif_t *m) {
        vol_rslt res;
        return mif_take_vol_lst(m, clntmmdb_fetchvol_family6_6(family, text, number, number2, flag,
                                                               m->connection, &res));
    });
}

vol_lst *fetchvol_pool(const char *pool, uint32_t number, uint32_t number2, bool_t flag)
{
    return mif_query<vol_lst>([&](mif_t *m) {
        vol_rslt res;
        return mif_take_vol_lst(m, clntmmdb_fetchvol_pool6_6(pool, number, number2, flag,
                                                             m->connection, &res));
    });
}

vol_lst *mdb_fetchvol_name(const char *name, int flag)
{
    if (!name)
        return nullptr;
    return mif_query<vol_lst>([&](mif_t *m) {
        vol_rslt res;
        return mif_take_vol_lst(m, clntmmdb_fetchvol_name6_6(name, flag, m->connection, &res));
    });
}

vol_lst *fetchvol_location(const char *location, bool_t flag)
{
    const mmdb_range none{};
    return mif_query<vol_lst>([&](mif_t *m) {
        vol_rslt res;
        return mif_take_vol_lst(m, clntmmdb_fetchvol_location6_6(location, &none, flag,
                                                                 m->connection, &res));
    });
}

vol_lst *fetchvol_barcode(const char *barcode, bool_t flag)
{
    return mif_query<vol_lst>([&](mif_t *m) {
        vol_rslt res;
        return mif_take_vol_lst(m,
                                clntmmdb_fetchvol_barcode6_6(barcode, flag, m->connection, &res));
    });
}

vol_lst *select_vol(const select_vol_info *info, bool_t flag, int32_t *count)
{
    if (!count) {
        errinfo *e = err_set(ERR_TYPE_SYSTEM, EINVAL);
        mif_set_error(get_mif_t_varp(), e);
        return nullptr;
    }
    *count = 0;
    return mif_query<vol_lst>([&](mif_t *m) {
        volr_rslt res;
        return mif_take_volr_lst(m, clntmmdb_select_vol6_6(info, flag, m->connection, &res), count);
    });
}

char **enum_all_locations()
{
    vol_lst *list = mif_query<vol_lst>([&](mif_t *m) {
        vol_rslt res;
        return mif_take_vol_lst(m, clntmmdb_enum_all_locations6_6(m->connection, &res));
    });
    filter_special_vols(&list);
    size_t n = 0;
    for (vol_lst *l = list; l && l->vol; l = l->next)
        ++n;
    if (n == 0) {
        vol_lst_free_all(list);
        return nullptr;
    }
    auto **out = static_cast<char **>(std::calloc(n + 1, sizeof(char *)));
    if (!out) {
        vol_lst_free_all(list);
        errinfo *e = err_set(ERR_TYPE_SYSTEM, ENOMEM);
        mif_set_error(get_mif_t_varp(), e);
        return nullptr;
    }
    size_t i = 0;
    for (vol_lst *l = list; l && l->vol; l = l->next) {
        out[i++] = l->vol->v_location;
        l->vol->v_location = nullptr;
    }
    vol_lst_free_all(list);
    return out;
}

vol_t *mdb_find_vol(const qjui_t *volid)
{
    if (!volid)
        return nullptr;
    mif_t *mif = get_mif_t_varp();
    if (mif->cache_size == 0)
        mdb_cache_setsize(0);
    vol_lst *prev = nullptr;
    for (vol_lst *n = mif->vol_cache; n; prev = n, n = n->next) {
        if (n->vol && qjui_cmp(&n->vol->v_volid, volid) == 0) {
            if (!prev)
                return n->vol;
            std::swap(prev->vol, n->vol);
            return prev->vol;
        }
    }
    vol_t *fetched = mdb_fetchvol_id(volid, 0);
    if (!fetched)
        return nullptr;
    auto *node = static_cast<vol_lst *>(std::calloc(1, sizeof(vol_lst)));
    if (!node) {
        vol_rec_free(fetched);
        return nullptr;
    }
    uint32_t count = 0;
    vol_lst **tail = &mif->vol_cache;
    for (vol_lst **p = &mif->vol_cache; *p; p = &(*p)->next) {
        ++count;
        tail = p;
    }
    if (count >= mif->cache_size && *tail) {
        vol_lst_free_all(*tail);
        *tail = nullptr;
    }
    node->vol = fetched;
    node->next = mif->vol_cache;
    mif->vol_cache = node;
    return fetched;
}

// ---- gets -------------------------------------------------------------------

errinfo *new_volume_with_retry(const qjui_t *volid, vol_t **vol, uint32_t seconds)
{
    if (!volid)
        return msg_create(86894, 85002,
                          "Unable to create a new volume in the media database: "
                          "the volume ID is missing.");
    if (!vol)
        return msg_create(86895, 85002,
                          "Unable to create a new volume in the media database: "
                          "the new volume pointer is missing.");
    *vol = nullptr;
    errinfo *err = nullptr;
    do {
        err = nullptr;
        *vol = new_volume(volid);
        if (!*vol)
            err = mmdb_get_error();
    } while (mif_retry_window(nullptr, err, seconds));
    if (!*vol && !err) {
        char id[64];
        err = msg_create(65383, 85005, "Unable to create new volume %s in media db", ARGDESC_STRING,
                         long_id(volid, id));
    }
    return err;
}

errinfo *mdb_get_volume(const qjui_t *volid, vol_t **vol, int flag, int seconds)
{
    if (!volid)
        return msg_create(86896, 85002,
                          "Unable to get volume by volume ID: the volume ID is missing.");
    if (!vol)
        return msg_create(86897, 85002,
                          "Unable to get volume by volume ID: the volume pointer is missing.");
    char id[64], label[kLabelSize];
    long_id(volid, id);
    std::snprintf(label, sizeof label, "get_volume %s", id);
    *vol = nullptr;
    errinfo *err = nullptr;
    const uint32_t window = seconds > 0 ? static_cast<uint32_t>(seconds) : 0;
    while (!Quit) {
        err = nullptr;
        *vol = mdb_fetchvol_id(volid, flag);
        if (!*vol) {
            err = mmdb_get_error();
            if (!err)
                err = msg_create(86898, 85005, "Volume ID '%s' is not in media database.",
                                 ARGDESC_STRING, id);
        }
        if (!mif_retry_window(label, err, window))
            break;
    }
    if (Quit && !*vol)
        return msg_create(208140, 85002, "Unable to query volume %s, process is exiting",
                          ARGDESC_STRING, id);
    return wrap(err, 145348, "Unable to query volume %s: %s", id);
}

errinfo *get_volumes_byname(const char *name, vol_lst **list, bool_t flag, uint32_t seconds)
{
    if (!name || !list)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    char label[kLabelSize];
    std::snprintf(label, sizeof label, "get_volumes_byname %s", name);
    errinfo *err = nullptr;
    do {
        err = nullptr;
        *list = mdb_fetchvol_name(name, flag);
        if (!*list) {
            err = mmdb_get_error();
            if (!err)
                err = msg_create(86901, 85005, "Volume '%s' is not in media database.",
                                 ARGDESC_STRING, name);
        }
    } while (mif_retry_window(label, err, seconds));
    return wrap(err, 145349, "Unable to query volume '%s': %s", name);
}

errinfo *get_volume_byname(const char *name, vol_t **vol, bool_t flag, uint32_t seconds)
{
    if (!vol)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    *vol = nullptr;
    vol_lst *list = nullptr;
    if (errinfo *e = get_volumes_byname(name, &list, flag, seconds))
        return e;
    errinfo *err = nullptr;
    if (!list || !list->vol) {
        err = msg_create(4149, 81001, "volume %s query returned list without volumes\n",
                         ARGDESC_STRING, name);
    } else {
        *vol = list->vol;
        list->vol = nullptr;
        if (list->next)
            msg_print(4148, 81002, MSG_STDERR,
                      "Duplicate entries found for volume %s, specify volume by volume id\n",
                      ARGDESC_STRING, name);
    }
    vol_lst_free_all(first_node_list(list));
    return err;
}

// ---- updates ----------------------------------------------------------------

errinfo *update_volume(const vol_t *vol)
{
    if (!vol)
        return mdb_assert_err("update_volume");
    return mif_error_only_call(
        [&](CLIENT *c, errinfo *r) { return clntmmdb_update_volume6_6(vol, c, r); });
}

int is_valid_update_vol_opcode(uint32_t code)
{
    return code <= 9;
}

errinfo *do_update_vol_op(uint32_t code, const vol_t *s, vol_t *t)
{
    if (code > 10)
        return msg_create(4152, 85001, "Invalid volume update opcode:%d", ARGDESC_INT,
                          std::to_string(code).c_str());
    if (!s || !t)
        return mdb_assert_err("do_update_vol_op");
    auto positions = [&] {
        t->v_pos1 = s->v_pos1;
        t->v_pos2 = s->v_pos2;
    };
    auto code2 = [&] {
        t->v_flags = s->v_flags;
        t->v_amount = s->v_amount;
        positions();
        t->v_mtime = s->v_mtime;
    };
    auto code5 = [&] {
        replace_text(&t->v_location, s->v_location);
        t->v_misc2 = s->v_misc2;
    };
    switch (code) {
    case 0:
        break;
    case 1:
        ++t->v_uses;
        break;
    case 2:
        code2();
        break;
    case 3:
        t->v_flags = (t->v_flags | s->v_flags | 0x1u) & ~0x2u;
        t->v_amount = t->v_amount > s->v_amount ? t->v_amount : s->v_amount;
        positions();
        t->v_mtime = static_cast<int64_t>(qj_time(nullptr));
        break;
    case 4:
        t->v_mtime = static_cast<int64_t>(qj_time(nullptr));
        break;
    case 5:
        code5();
        break;
    case 6:
        replace_text(&t->v_text6, s->v_text6);
        break;
    case 7:
        replace_text(&t->v_location, s->v_location);
        break;
    case 8:
        t->v_misc2 = s->v_misc2;
        break;
    case 9:
        code5();
        code2();
        break;
    case 10:
        t->v_flags = s->v_flags;
        t->v_amount += s->v_amount;
        positions();
        t->v_mtime = s->v_mtime;
        break;
    }
    return nullptr;
}

errinfo *update_vol_op(const vol_t *vol, uint32_t code, bool_t flag, uint32_t seconds)
{
    if (!vol)
        return msg_create(187283, 52992, "Cannot update volume. Volume is NULL.\n");
    const char *name = vol->v_name ? vol->v_name : "?";
    char id[64], label[kLabelSize];
    std::snprintf(label, sizeof label, "update_vol_op %s %s", name, long_id(&vol->v_volid, id));
    errinfo *err = nullptr;
    int attempt = 0;
    do {
        if (attempt++ == 1)
            report_retry(4150, "Retrying update for volume %s", name);
        mif_t *mif = get_mif_t_varp();
        if (mif_connect(mif)) {
            errinfo reply{};
            if (!clntmmdb_update_vol_op_6(vol, code, flag, mif->connection, &reply))
                err = mif_rpc_error(mif);
            else
                err = mif_take_error_reply(&reply);
        } else {
            err = mmdb_get_error();
        }
    } while (mif_retry_window(label, err, seconds));
    if (is_rpc(err, 10))
        return client_side_update(vol, code, seconds);
    return err;
}

errinfo *update_volumes_op(const vol_lst *list, uint32_t code, bool_t flag, uint32_t seconds,
                           volid_list **failed)
{
    errinfo *err = nullptr;
    int attempt = 0;
    do {
        if (attempt++ == 1)
            report_retry(4151, "Retrying update for volumes", nullptr);
        mif_t *mif = get_mif_t_varp();
        err = nullptr;
        if (mif_connect(mif)) {
            volf_rslt res;
            volf_rslt *r = clntmmdb_update_volumes_op_6(list, code, flag, mif->connection, &res);
            if (!r) {
                err = mif_rpc_error(mif);
            } else {
                if (r->status != MMDB_OK) {
                    if (failed) {
                        volid_list_free(*failed);
                        *failed = r->failed;
                        r->failed = nullptr;
                    }
                    err = r->err.code ? err_dup(&r->err) : nullptr;
                }
                __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_volf_rslt), r);
            }
        } else {
            err = mmdb_get_error();
        }
    } while (mif_retry_window("update_volumes_op", err, seconds));
    if (!is_rpc(err, 10))
        return err;
    if (!failed || !list || !is_valid_update_vol_opcode(code))
        return msg_create(4153, 85001, "Update volumes code error, invalid parameter\n");
    volid_list_free(*failed);
    *failed = nullptr;
    errinfo *first = nullptr;
    for (const vol_lst *l = list; l; l = l->next) {
        if (!l->vol)
            continue;
        errinfo *e = client_side_update(l->vol, code, seconds);
        if (!e)
            continue;
        // The first failure's error outlives the ring records the later ones take.
        if (!first)
            first = err_dup(e);
        volid_list_insert(failed, &l->vol->v_volid);
    }
    return first;
}

// ---- deletion ---------------------------------------------------------------

namespace {

bool is_disk_family(const char *ftype)
{
    static const char *const kinds[] = {"adv_file",      "Stovane", "Skyvane",
                                        "ZV Cloud Tier", "objstr",  "guardvane"};
    for (const char *k : kinds)
        if (strcasecmp(ftype, k) == 0)
            return true;
    return false;
}

errinfo *delete_common(const qjui_t *volid, bool with_dedup)
{
    vol_t *rec = nullptr;
    if (errinfo *e = mdb_get_volume(volid, &rec, 1, 120))
        return e;
    if (!rec)
        return nullptr;
    char sid[64];
    short_id(volid, sid);
    resdb *db = nullptr;
    attr *labels = nullptr;
    val *servers = nullptr;
    errinfo *err = nullptr;
    bool has_labels = false;
    if (with_dedup) {
        err = get_tls_rdb(&db, get_mif_t_varp()->server);
        if (!err)
            err = get_dedupvol_label_all(db, rec, &labels, 1);
        has_labels = !err && labels && labels->values && labels->values->text[0];
        if (has_labels) {
            for (const attr *a = labels; a; a = a->next)
                vallist_add(&servers, a->name);
            err = check_dedup_node(db, servers);
            if (!err) {
                for (const attr *a = labels; a; a = a->next)
                    for (const val *b = a->values; b; b = b->next)
                        msg_print(86869, 1000, MSG_STDERR,
                                  "Intend to delete de-duplication backup %s at de-duplication "
                                  "server '%s' from volume ID '%s'.\n",
                                  ARGDESC_STRING, b->text, ARGDESC_STRING, a->name, ARGDESC_STRING,
                                  sid);
                std::fflush(stderr);
            }
        }
    }
    if (!err) {
        mif_t *mif = get_mif_t_varp();
        if (mif_connect(mif)) {
            errinfo reply{};
            if (!clntmmdb_delete_volume6_6(volid, rec->v_stamp, mif->connection, &reply))
                err = mif_rpc_error(mif);
            else
                err = mif_take_error_reply(&reply);
        } else {
            err = mmdb_get_error();
        }
        if (has_labels && err) {
            msg_print(86905, 82000, MSG_STDERR,
                      "Abort deletion of volume ID '%s' with de-duplication save-sets.\n",
                      ARGDESC_STRING, sid);
            std::fflush(stderr);
        } else if (has_labels) {
            const bool mirror = rec->v_name && rec->v_ftype && is_disk_family(rec->v_ftype) &&
                                is_mirror_volume(rec->v_name);
            if (mirror) {
                DPRINTF(3,
                        "skip actual adv_file mirror volume %s for de-duplication backup "
                        "deletion processing.\n",
                        rec->v_name);
            } else {
                for (const attr *a = labels; a; a = a->next) {
                    errinfo *e = insert_new_labels(db, a->name, a->values);
                    if (!e)
                        continue;
                    msg_post(MSG_STDERR, e);
                    for (const val *b = a->values; b; b = b->next)
                        msg_print(86871, 55000, MSG_STDERR,
                                  "Unable to update de-duplication backup %s at de-duplication "
                                  "server '%s' from volume ID '%s' (need manual "
                                  "intervention).\n",
                                  ARGDESC_STRING, b->text, ARGDESC_STRING, a->name, ARGDESC_STRING,
                                  sid);
                }
            }
        }
    }
    vallist_free(servers);
    attrlist_free(labels);
    vol_rec_free(rec);
    return err;
}

}  // namespace

errinfo *delete_volume(const qjui_t *volid)
{
    return delete_common(volid, false);
}

errinfo *delete_volume_ex(const qjui_t *volid)
{
    return delete_common(volid, true);
}

// ---- recover-pool clone search ------------------------------------------------

errinfo *get_ss_clone_volumes(const ss_t *ss, vol_lst **vols, bool_t flag, uint32_t seconds)
{
    if (!ss)
        return msg_create(82994, 2, "The input save set parameter is NULL.");
    if (!vols)
        return msg_create(82995, 2, "The output parameter for vol_t's is NULL.");
    vol_lst **tail = vols;
    while (*tail)
        tail = &(*tail)->next;
    for (uint32_t c = 0; c < ss->ss_clones.ss_clones_len; ++c) {
        const ssclone_t &cl = ss->ss_clones.ss_clones_val[c];
        for (uint32_t f = 0; f < cl.ssc_frag.ssc_frag_len; ++f) {
            const ssfrag_t &fr = cl.ssc_frag.ssc_frag_val[f];
            if (f > 0 && qjui_cmp(&fr.sf_volid, &cl.ssc_frag.ssc_frag_val[f - 1].sf_volid) == 0)
                continue;
            auto *node = static_cast<vol_lst *>(std::calloc(1, sizeof(vol_lst)));
            if (!node)
                return err_set(ERR_TYPE_SYSTEM, ENOMEM);
            *tail = node;
            tail = &node->next;
            errinfo *e = get_volume(&fr.sf_volid, &node->vol, flag, static_cast<int>(seconds));
            if (!e)
                continue;
            const char *text = e->text ? e->text : "";
            const char *at = std::strstr(text, "Operate Devices and Jukeboxes");
            if (at) {
                std::string rewritten = std::string(text, static_cast<size_t>(at - text)) +
                                        "Monitor Corvane" + "' privilege";
                if (rewritten.size() < std::strlen(text)) {
                    std::free(e->text);
                    e->text = strdup(rewritten.c_str());
                }
            }
            return e;
        }
    }
    return nullptr;
}

errinfo *find_pool_cloneid(const ssclone_t *clones, uint32_t count, const vol_lst *vols,
                           const char *pool, int64_t *cloneid)
{
    if (!clones)
        return msg_create(82996, 2, "The clones_list input parameter is NULL.");
    if (!vols)
        return msg_create(82997, 2, "The clone_vols input parameter is NULL.");
    if (!pool)
        return msg_create(82998, 2, "The rec_pool parameter is NULL.");
    if (!cloneid)
        return msg_create(82999, 2, "The cloneid output parameter is NULL.");
    for (uint32_t c = 0; c < count; ++c)
        for (uint32_t f = 0; f < clones[c].ssc_frag.ssc_frag_len; ++f)
            for (const vol_lst *v = vols; v; v = v->next)
                if (v->vol &&
                    qjui_cmp(&v->vol->v_volid, &clones[c].ssc_frag.ssc_frag_val[f].sf_volid) == 0 &&
                    v->vol->v_pool && std::strcmp(v->vol->v_pool, pool) == 0) {
                    *cloneid = clones[c].ssc_cloneid;
                    return nullptr;
                }
    *cloneid = 0;
    return msg_create(83000, 2, "No backups in the recover pool '%s' can be found.", ARGDESC_STRING,
                      pool);
}
