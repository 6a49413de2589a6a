// Earlier MySQL backups: the last full and the latest incremental, their attributes, the promotion and the start LSN.
#include "backup/mysql/mysqlsv_chain.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/session/tqv_index.h"
#include "oracle/qxora_mysql.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

constexpr int Code = 53000;

errinfo *as_errinfo(tqv_error_t err)
{
    if (!err)
        return nullptr;
    errinfo *e = tqv_error_to_errinfo(err);
    tqv_error_destroy(err);
    return e;
}

bool ends_with_meta(const char *name)
{
    size_t n = name ? strlen(name) : 0;
    return n >= 5 && strcmp(name + n - 5, "_meta") == 0;
}

// The newest complete full backup before `bound`; 0 when there is none.
errinfo *last_full_backup(mysql_options_t *o, int64_t bound, int64_t *savetime, bool *incomplete)
{
    *savetime = 0;
    *incomplete = false;
    mmdb_server(o->server);
    mmdb_control(1);
    char *name = qxora_bp_name_to_mbt(o->backup_name);
    errinfo *err = nullptr;
    for (int64_t before = bound + 1; !*savetime;) {
        ss_lst *list = nullptr;
        err = get_ss_byname(0, o->client, name ? name : o->backup_name, before, 1, nullptr, &list,
                            0, 60);
        if (err || !list || !list->ss) {
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_lst_ptr), &list);
            break;
        }
        const ss_t *ss = list->ss;
        if (ss->ss_flags & SSF_INCOMPLETE) {
            tqv_logger_msg_level(o->logger, 3,
                                 "The saveset with savetime '%s' is incomplete. We will skip it.\n",
                                 std::to_string(ss->ss_time).c_str());
            *incomplete = true;
            before = ss->ss_time;
        } else {
            *savetime = ss->ss_time;
            tqv_logger_msg_level(o->logger, 3, "The savetime of the full backup is: %s.\n",
                                 std::to_string(ss->ss_time).c_str());
        }
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_lst_ptr), &list);
    }
    free(name);
    // Nothing found is an empty answer, not a failure.
    if (err && err->code % 1000 == 4) {
        tqv_logger_errinfo_msg(o->logger, err);
        err = nullptr;
    }
    return err;
}

// The newest incremental of the chain after the full backup; 0 when none.
errinfo *latest_incremental(mysql_options_t *o, int64_t from, int64_t to, int64_t *savetime)
{
    *savetime = 0;
    mmdb_server(o->server);
    mmdb_control(1);
    char *name = qxora_bp_name_to_mbt(o->backup_name);
    mmdb_range range{from, to, 0};
    ssr_rslt *result = nullptr;
    errinfo *err = old_get_ss_range(o->client, name ? name : o->backup_name, nullptr, &range, 12,
                                    nullptr, nullptr, &result, 0, 60);
    free(name);
    if (!err && result && result->status != MMDB_OK && result->status != MMDB_NODATA)
        err = msg_create(0, Code, "The media database query of the incremental backups failed.");
    if (!err && result) {
        // Oldest first: a cumulative backup holds everything since the full
        // one, so the chain's newest member is the last kept save set.
        for (const ss_lst *n = result->list; n; n = n->next) {
            const ss_t *ss = n->ss;
            if (!ss || (ss->ss_flags & SSF_INCOMPLETE) || (ss->ss_level != 1 && ss->ss_level != 10))
                continue;
            *savetime = ss->ss_time;
        }
    }
    if (!err && !*savetime)
        tqv_logger_msg(o->logger, "No incremental backups can be found in QX MMDB.\n");
    if (result) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssr_rslt), result);
        free(result);
    }
    return err;
}

// The "_meta" entry's attributes of the backup saved at `savetime`.
errinfo *attr_info(mysql_options_t *o, int64_t savetime, mysqlattr **attrs)
{
    tqv_index_t idx = tqv_index_create(o->logger, o->server, o->client, 60, 0);
    if (!idx)
        return msg_create(93045, Code,
                          "Could not create an index structure for the client file index query.\n");
    tqv_ssinfo_s *info = nullptr;
    qvrfx_last *token = nullptr;
    const std::string when = std::to_string(savetime);
    // The index names a backup's files after its image without the prefix;
    // files of other images saved in the same second are not this one's.
    std::string image = o->backup_name ? o->backup_name : "";
    if (image.rfind("MYSQL:/", 0) == 0)
        image.erase(0, 7);
    image += '_';
    errinfo *err = as_errinfo(
        tqv_index_cfx_lookup(idx, nullptr, &token, &info, 1, savetime, savetime));
    std::vector<const saverec *> mine;
    for (uint32_t i = 0; !err && info && i < info->count; ++i)
        if (info->records[i] && info->records[i]->sr_filename &&
            strncmp(info->records[i]->sr_filename, image.c_str(), image.size()) == 0)
            mine.push_back(info->records[i]);
    if (!err && mine.empty())
        err = msg_create(90925, Code, "There is no savefile for savetime %s.\n", ARGDESC_STRING,
                         when.c_str());
    else if (!err && mine.size() == 1)
        err = msg_create(90926, Code,
                         "One savefile found for savetime %s. However, there should be at least "
                         "two: one for data, and one for metadata.\n",
                         ARGDESC_STRING, when.c_str());
    for (size_t i = 0; !err && i < mine.size(); ++i) {
        const saverec *entry = mine[i];
        if (!ends_with_meta(entry->sr_filename)) {
            tqv_logger_msg(o->logger, "Data savefile name for savetime %s is: %s.\n", when.c_str(),
                           entry->sr_filename);
            continue;
        }
        tqv_logger_msg(o->logger, "Metadata savefile name for savetime %s is: %s.\n", when.c_str(),
                       entry->sr_filename);
        mysql_attrs_free(*attrs);
        *attrs = nullptr;
        err = decode_mysql_attrs(entry, attrs);
    }
    // Two data files and no "_meta" leave no end LSN to build on.
    if (!err && !*attrs)
        err = msg_create(91981, Code, "Could not determine the MySQL client attributes.\n");
    tqv_free_ssinfo_t(info);
    tqv_index_destroy(idx);
    return err;
}

void promote_to_full(mysql_options_t *o, bool incomplete)
{
    const char *level = leveltoname(o->level);
    errinfo *note =
        incomplete ? msg_create(95302, Code,
                                "The last full backup is incomplete. Promoting the level '%s' "
                                "backup to a full backup.",
                                ARGDESC_STRING, level)
                   : msg_create(91991, Code,
                                "Could not find a previous full backup. Promoting the level '%s' "
                                "backup to a full backup.",
                                ARGDESC_STRING, level);
    msg_post(MSG_STDERR, note);
    tqv_logger_errinfo_msg(o->logger, note);
    o->level = 0;
    if (o->scheduled)
        job_worker_update_level(0);
}

errinfo *get_previous_backup_details(mysql_options_t *o)
{
    const int64_t now = time(nullptr);
    int64_t full = 0;
    bool incomplete = false;
    errinfo *err = last_full_backup(o, now, &full, &incomplete);
    if (err || !full || incomplete) {
        if (o->level == 0)
            return err;
        if (err)
            tqv_logger_errinfo_msg(o->logger, err);
        promote_to_full(o, incomplete);
        return nullptr;
    }
    o->last_full_savetime = full;
    if ((err = attr_info(o, full, &o->last_full_attrs))) {
        if (o->level == 0) {
            // A full backup needs nothing of the last one but the objects
            // check, which has nothing to compare then.
            tqv_logger_errinfo_msg(o->logger, err);
            return nullptr;
        }
        tqv_logger_errinfo_msg(o->logger, err);
        promote_to_full(o, false);
        return nullptr;
    }
    int64_t incr = 0;
    if ((err = latest_incremental(o, full, now, &incr)))
        return err;
    if (!incr) {
        tqv_logger_msg(o->logger, "No incremental backups found since last full backup.");
        return nullptr;
    }
    o->last_incr_savetime = incr;
    return attr_info(o, incr, &o->last_incr_attrs);
}

}  // namespace

errinfo *update_lsn(mysql_options_t *o)
{
    static const char fn[] = "update_lsn";
    tqv_logger_entry_msg(o->logger, fn);
    errinfo *err = get_previous_backup_details(o);
    if (!err && o->level == 10)
        o->start_lsn = o->last_incr_savetime > o->last_full_savetime && o->last_incr_attrs
                           ? o->last_incr_attrs->end_lsn
                           : o->last_full_attrs->end_lsn;
    else if (!err && o->level == 1)
        o->start_lsn = o->last_full_attrs->end_lsn;
    tqv_logger_exit_msg_errinfo(o->logger, fn, err);
    return err;
}

errinfo *decode_mysql_attrs(const saverec *entry, mysqlattr **out)
{
    if (!entry || !out)
        return nullptr;
    auto *record = static_cast<mysqlattr *>(calloc(1, sizeof(mysqlattr)));
    XDR xdrs;
    __qjmo_xdrmem_create(&xdrs, entry->sr_cattr.clientattr_val,
                         static_cast<int>(entry->sr_cattr.clientattr_len), XDR_DECODE);
    if (!record || !entry->sr_cattr.clientattr_val || !xdr_mysqlattr(&xdrs, record)) {
        mysql_attrs_free(record);
        return msg_create(91981, Code, "Could not determine the MySQL client attributes.\n");
    }
    *out = record;
    return nullptr;
}

void mysql_attrs_free(mysqlattr *attrs)
{
    if (!attrs)
        return;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mysqlattr), attrs);
    free(attrs);
}
