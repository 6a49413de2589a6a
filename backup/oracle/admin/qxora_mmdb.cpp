// The bundle identifier and the common browse and retention times of each
// bundle's save sets in the media database.
#include "backup/oracle/admin/qxora_mmdb.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "module/session/tqv_index.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/protocols/mmdb_v5.h"

namespace {

constexpr int CODE_NOMEM = 1;
constexpr int CODE_INVALID = 123;
constexpr int CODE_NOT_FOUND = 9;
constexpr uint32_t NAME_SPACE_ORACLE = 25;
constexpr const char *BUNDLE_ATTR = "save set bundle";

struct times {
    int64_t browse = 0;
    int64_t retention = 0;
};

times times_of(const ss_t *ss)
{
    times t;
    if (ss->ss_browse)
        t.browse = sstime_offset_to_absolute(ss->ss_browse, ss->ss_basetime);
    if (ss->ss_retent)
        t.retention = sstime_offset_to_absolute(ss->ss_retent, ss->ss_basetime);
    return t;
}

// The records found for one bundle, freed with it.
struct found_list {
    std::vector<tqv_ssinfo_s *> records;  // lookup order
    ~found_list()
    {
        for (tqv_ssinfo_s *r : records)
            tqv_free_ssinfo_t(r);
    }
};

}  // namespace

tqv_error_t qxora_mmdb_bundle_create(tqv_logger_t logger, const backup_bundle_t *bundles,
                                     const char *server, const char *client, uint32_t flags)
{
    static const char fn[] = "qxora_mmdb_bundle_create";
    tqv_logger_entry_msg(logger, fn);
    auto leave = [&](tqv_error_t err) {
        tqv_logger_exit_msg(logger, fn, err);
        return err;
    };
    if (!bundles)
        return leave(tqv_error_raise(fn, QXORA_MMDB_AREA, CODE_INVALID, 33066,
                                     "Invalid backup piece bundle argument"));
    if ((flags & MMDB_BUNDLE_EXPIRATION) && (flags & MMDB_BUNDLE_EXPIRATION_FULL))
        return leave(tqv_error_raise(fn, QXORA_MMDB_AREA, CODE_INVALID, 33067,
                                     "MMDB_BUNDLE_EXPIRATION and MMDB_BUNDLE_EXPIRATION_FULL "
                                     "are mutually exclusive flags"));
    tqv_index_t idx = tqv_index_create(logger, server, client, NAME_SPACE_ORACLE, 0);
    if (!idx)
        return leave(tqv_error_create(fn, QXORA_MMDB_AREA, CODE_NOMEM));
    const bool expire = (flags & (MMDB_BUNDLE_EXPIRATION | MMDB_BUNDLE_EXPIRATION_FULL)) != 0;
    tqv_error_t err = nullptr;
    times previous;  // carried from piece to piece, across bundles too
    for (const backup_bundle_t *b = bundles; b && !err; b = b->next) {
        uint64_t id = 2147483647;
        times max;
        found_list found;
        for (const backup_set_t *s = b->sets; s && !err; s = s->next) {
            for (const backup_piece_t *p = s->bp_list; p && !err; p = p->next) {
                char *name = qxora_bp_name_to_mbt(p->handle);
                const char *shown = name ? name : p->handle;
                tqv_logger_msg(logger, "mmdb lookup of backup piece %s", shown);
                tqv_ssinfo_s *info = nullptr;
                err = tqv_index_lookup(idx, shown, -1, 0, TQV_INDEX_CFX | TQV_INDEX_SS, &info);
                if (err && err->code == CODE_NOT_FOUND) {
                    tqv_logger_msg(logger,
                                   "The backup piece %s could not be found in Corvane indexes",
                                   shown);
                    tqv_error_destroy(err);
                    err = nullptr;
                    free(name);
                    continue;
                }
                free(name);
                if (err || !info || !info->ss) {
                    tqv_free_ssinfo_t(info);
                    break;
                }
                found.records.push_back(info);
                if (info->ss->ss_time >= 0 && static_cast<uint64_t>(info->ss->ss_time) < id)
                    id = static_cast<uint64_t>(info->ss->ss_time);
                // PDB$SEED's pieces follow the piece before them.
                times t = p->con_id == 2 ? previous : times_of(info->ss);
                if (p->con_id != 2)
                    previous = t;
                if (((flags & MMDB_BUNDLE_EXPIRATION_FULL) && s->anyincr == 0) ||
                    ((flags & MMDB_BUNDLE_EXPIRATION) && s->anyincr == 1)) {
                    if (t.retention > max.retention)
                        max.retention = t.retention;
                    if (t.browse > max.browse)
                        max.browse = t.browse;
                }
                if (max.browse > max.retention)
                    max.browse = max.retention;
            }
        }
        if (err)
            break;
        char id_text[32];
        snprintf(id_text, sizeof id_text, "%" PRIu64, id);
        tqv_logger_msg(logger, "Creating or updating backup piece bundle %s:", id_text);
        // Newest lookup first.
        for (auto it = found.records.rbegin(); it != found.records.rend() && !err; ++it) {
            tqv_ssinfo_s *info = *it;
            const char *entry = info->match && info->match->sr_filename ? info->match->sr_filename
                                                                        : "NULL";
            tqv_logger_msg(logger, "\tBackup piece %s", entry);
            if (flags & MMDB_BUNDLE_ID) {
                if (attrlist_hasattr(info->ss->ss_al, BUNDLE_ATTR, id_text))
                    tqv_logger_msg(logger, "\tBackup piece %s has already got the new bundle ID.",
                                   entry);
                else
                    attrlist_set(&info->ss->ss_al, BUNDLE_ATTR, id_text);
            }
            // Only ever later: a save set that already lives longer keeps
            // its own time (0 leaves a time as it is).
            int64_t retention = 0, browse = 0;
            if (expire) {
                const times own = times_of(info->ss);
                if (max.retention > own.retention)
                    retention = max.retention;
                const int64_t kept_retention = retention ? retention : own.retention;
                int64_t b_new = max.browse;
                if (kept_retention && b_new > kept_retention)
                    b_new = kept_retention;
                if (b_new > own.browse)
                    browse = b_new;
            }
            tqv_logger_msg(logger, "\t tmp_ss_recycle = %lu",
                           static_cast<unsigned long>(retention));
            tqv_logger_msg(logger, "\t tmp_ss_browse = %lu", static_cast<unsigned long>(browse));
            err = tqv_index_ss_t_update(idx, info->ss, retention, browse);
        }
    }
    tqv_index_destroy(idx);
    return leave(err);
}
