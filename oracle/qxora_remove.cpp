// Backup-piece removal and catalogue-synchronisation mode.
#include "oracle/qxora_remove.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "liblocal/data/qjuuid.h"
#include "oracle/qxora_auth.h"
#include "oracle/qxora_fid.h"
#include "oracle/qxora_meta.h"
#include "oracle/qxora_parm_values.h"
#include "oracle/qxora_spawn.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"

namespace {

// The limit holds for each qvrsnapck run on its own, so a list of five snapshots may take up to
// 600 seconds in all.
constexpr int Snapck_limit = 120;

// The text is returned as a std::string because the buffer dies with the call. In a log call the
// temporary lives until the whole statement ends, so its c_str() stays valid there.
std::string id_text(const qjui_t &id)
{
    char buf[128];
    qjui_to_strn(&id, buf, sizeof buf, 2);
    return buf;
}

// Logs a failure on the way out and hands the same record back, so ownership passes straight
// through to the caller. Only the text made for the log is freed here.
tqv_error_t exiting(tqv_logger_t debug, const char *fn, tqv_error_t err)
{
    if (err) {
        char *text = tqv_error_get_ascii_text(err);
        tqv_logger_msg(debug, "%s: Exiting with error - %s", fn, text ? text : "");
        free(text);
    }
    return err;
}

// Only a failed parameter read reaches *err. An unset file name, or an output logger that could
// not be made, is just logged, and qxora_sbt_remove then returns without an error.
void catalog_synch(qxora_globals_t *ctx, char **names, tqv_error_t *err)
{
    static const char fn[] = "qxora_sbt_remove";
    tqv_logger_t debug = ctx->debug_file_logger;
    tqv_logger_msg(debug, "%s: We are doing a catalog synchronization.", fn);
    const std::string file = qxora_parm_text(ctx->parms, "QVR_CATALOG_SYNCH_FILE", err);
    if (*err)
        return;
    if (file.empty()) {
        tqv_logger_msg(debug, "%s: The catalog synchronization file was not set.", fn);
        return;
    }
    tqv_logger_t out = tqv_logger_create(file.c_str(), TQV_LOG_NEWLINE, 0);
    // Every name asked for is recorded, not only the first.
    for (char **n = names; *n; ++n) {
        // When the conversion yields nothing, the name is recorded as it was given. The removal
        // path in qxora_sbt_remove treats the same result as out of memory instead.
        char *mbt = qxora_bp_name_to_mbt(*n);
        const char *name = mbt ? mbt : *n;
        if (out) {
            tqv_logger_msg(debug, "%s: Logging backup piece name '%s' to the file '%s'.", fn, name,
                           file.c_str());
            tqv_logger_plain_text_msg(out, "%s", name);
        } else {
            tqv_logger_msg(debug,
                           "%s: The backup piece name '%s' could not be logged to file '%s'.", fn,
                           name, file.c_str());
        }
        free(mbt);
    }
    tqv_logger_destroy(out);
}

// The cached save-set information of the last catalogue query for name.
const tqv_ssinfo_s *cached(qxora_globals_t *ctx, const char *name)
{
    for (auto *r = static_cast<tqv_index_result_s *>(ctx->info_index_results); r; r = r->next) {
        // Names are compared without regard to case. An entry that matches by name but lacks its
        // save set or its record is logged and passed over, so a later entry of the same name can
        // still serve.
        if (!r->text || strcasecmp(r->text, name))
            continue;
        if (r->ssinfo.ss && r->ssinfo.match)
            return &r->ssinfo;
        tqv_logger_msg(ctx->debug_file_logger,
                       "Unable to find the save set information of the piece name '%s'.", name);
    }
    return nullptr;
}

// The piece's own save set: the one its file id names (a save time may be
// shared by pieces of other channels); none when the media database no
// longer holds it. A record fetched here goes to *owned for the caller.
const ss_t *own_save_set(qxora_globals_t *ctx, const tqv_ssinfo_s *info, ss_t **owned)
{
    *owned = nullptr;
    // Without a usable file id there is no save set id to go by, so the save set found with the
    // record is the answer; it may be NULL.
    qxora_fid fid{};
    if (!qxora_fid_of_record(info->match, &fid) || fid.type == QXORA_FID_LEGACY)
        return info->ss;
    // When the record already carries the save set its file id names, no fetch is needed and
    // *owned stays NULL.
    if (info->ss && !qjui_cmp(&info->ss->ss_ssid, &fid.ssid))
        return info->ss;
    // A failed connection is logged and dropped, and the fetch is still tried. If that gives NULL,
    // the caller handles the piece as not found.
    if (tqv_error_t err = tqv_index_mmdb_connect(static_cast<tqv_index_t>(ctx->index))) {
        tqv_logger_ascii_msg(ctx->debug_file_logger, err);
        tqv_error_destroy(err);
    }
    *owned = fetchss_id(&fid.ssid, 0);
    return *owned;
}

// Keeps the list in ascending id order with no id twice, so pieces that share a snapshot save set
// lead to one qvrsnapck run. The walk holds the address of a link, not a node: with A and C
// listed, B stops at A's next field, and the head needs no special case.
tqv_error_t insert_snapshot(qxora_globals_t *ctx, ssid_lst **list, const ss_t *ss)
{
    static const char fn[] = "qxora_sbt_remove";
    ssid_lst **at = list;
    while (*at && qjui_cmp(&(*at)->ssid, &ss->ss_ssid) < 0)
        at = &(*at)->next;
    if (*at && !qjui_cmp(&(*at)->ssid, &ss->ss_ssid)) {
        tqv_logger_msg(ctx->debug_file_logger, "%s: saveset %lu already exists.", fn,
                       static_cast<unsigned long>(ss->ss_time));
        return nullptr;
    }
    auto *node = static_cast<ssid_lst *>(calloc(1, sizeof(ssid_lst)));
    if (!node)
        return tqv_error_create(fn, QXORA_AREA_REMOVE, TQV_ERR_NOMEM);
    node->ssid = ss->ss_ssid;
    node->next = *at;
    *at = node;
    return nullptr;
}

// The next pointer is read before the node is freed. An empty list does nothing.
void free_ids(ssid_lst *l)
{
    while (l) {
        ssid_lst *next = l->next;
        free(l);
        l = next;
    }
}

}  // namespace

// Looks up the data save set before deleting anything, so a data save set that cannot be found
// leaves the metadata in place. The metadata goes first; if removing the data save set then fails,
// the metadata is already gone and the error is returned.
tqv_error_t qxora_sbt_remove_magic1_SS(qxora_globals_t *ctx, const tqv_ssinfo_s *ssinfo,
                                       int64_t data_save_time)
{
    static const char fn[] = "qxora_sbt_remove_magic1_SS";
    tqv_logger_t debug = ctx->debug_file_logger;
    if (!ssinfo || !ssinfo->ss)
        return exiting(debug, fn,
                       tqv_error_raise(fn, QXORA_AREA_REMOVE, 13, 24462, "The SS info is NULL."));
    auto *index = static_cast<tqv_index_t>(ctx->index);
    tqv_ssinfo_s *data = nullptr;
    // No name is passed: the data save set is found by its save time alone.
    tqv_error_t err = qxora_index_lookup(index, static_cast<tqv_index_t>(ctx->secondary_index),
                                         nullptr, data_save_time, 0, TQV_INDEX_SS, &data);
    // A lookup that succeeds without a save set is turned into a not-found error, because data->ss
    // is dereferenced below whenever err is NULL.
    if (!err && (!data || !data->ss))
        err = tqv_error_create(fn, QXORA_AREA_REMOVE, TQV_ERR_NOT_FOUND);
    if (!err) {
        tqv_logger_msg(debug, "%s: Removing the meta data save set '%s'", fn,
                       id_text(ssinfo->ss->ss_ssid).c_str());
        err = tqv_index_remove_SSID(index, &ssinfo->ss->ss_ssid);
    }
    if (!err) {
        tqv_logger_msg(debug, "%s: Removing the data save set '%s'", fn,
                       id_text(data->ss->ss_ssid).c_str());
        err = tqv_index_remove_SSID(index, &data->ss->ss_ssid);
    }
    tqv_free_ssinfo_t(data);
    return exiting(debug, fn, err);
}

// Logs every id first, then runs the program for one id at a time. The first failure ends the
// loop, so the snapshots after it in the list are not attempted.
tqv_error_t qxora_sbt_remove_magic2_SS(qxora_globals_t *ctx, const ssid_lst *list)
{
    static const char fn[] = "qxora_sbt_remove_magic2_SS";
    tqv_logger_t debug = ctx->debug_file_logger;
    for (const ssid_lst *l = list; l; l = l->next)
        tqv_logger_msg(debug, "%s: Removing the SSID '%s'", fn, id_text(l->ssid).c_str());
    tqv_error_t err = nullptr;
    const std::string qxpath = qxora_parm_text(ctx->parms, "QVR_QXPATH", &err);
    if (err)
        return exiting(debug, fn, err);
    char *program = qxora_find_in_path(debug, qxpath.c_str(), "qvrsnapck");
    if (!program)
        return exiting(debug, fn,
                       tqv_error_raise(fn, QXORA_AREA_REMOVE, 9, 24463,
                                       "Could not find the %s binary.", ARGDESC_STRING,
                                       "qvrsnapck"));
    // A failed read is not tested here: the loop condition sees err, no process is started, and
    // the error is returned at the end after program is freed.
    const std::string server = qxora_parm_text(ctx->parms, "QVR_SERVER", &err);
    for (const ssid_lst *l = list; l && !err; l = l->next) {
        std::string id = id_text(l->ssid);
        // The option strings are writable arrays because argv takes char pointers, not const ones.
        // They, srv and id all live until the spawn has returned.
        char dy[] = "-dy", x[] = "-x", s[] = "-s", S[] = "-S";
        std::string srv = server;
        char *argv[] = {program, dy, x, s, srv.data(), S, id.data(), nullptr};
        char *error_text = nullptr;
        // Any result but 0 is a failure. The error text belongs to this pass and is freed on both
        // outcomes.
        if (qxora_spawn_and_wait(debug, argv, nullptr, Snapck_limit, &error_text) != 0)
            err = tqv_error_raise(fn, QXORA_AREA_REMOVE, 16, 24465,
                                  "%s process failed with error - %s", ARGDESC_STRING, "qvrsnapck",
                                  ARGDESC_STRING, error_text ? error_text : "NULL");
        free(error_text);
    }
    free(program);
    return exiting(debug, fn, err);
}

// For each name, finds the record in the channel's cache or the index, settles the piece's own
// save set, reads its metadata and picks the removal by the magic found there. Stream and
// SBTPC_MAGIC1 pieces are deleted at once; SBTPC_MAGIC2 save sets are collected and handled after
// the loop. The first error ends the loop.
tqv_error_t qxora_sbt_remove(qxora_globals_t *ctx, char **names)
{
    static const char fn[] = "qxora_sbt_remove";
    if (!names)
        return tqv_error_raise(fn, QXORA_AREA_REMOVE, 13, 24466,
                               "The backup piece name list is NULL.");
    tqv_logger_t debug = ctx->debug_file_logger;
    tqv_error_t err = nullptr;
    if (qxora_parm_flag(ctx->parms, "QVR_CATALOG_SYNCH", &err)) {
        catalog_synch(ctx, names, &err);
        return err;
    }
    if (err)
        return err;
    const std::string client = qxora_parm_text(ctx->parms, "QVR_CLIENT", &err);
    const std::string server = qxora_parm_text(ctx->parms, "QVR_SERVER", &err);
    if (err)
        return err;
    auto *index = static_cast<tqv_index_t>(ctx->index);
    ssid_lst *snapshots = nullptr;
    for (char **n = names; *n && !err; ++n) {
        const tqv_ssinfo_s *info = cached(ctx, *n);
        char *mbt = qxora_bp_name_to_mbt(*n);
        if (!mbt) {
            err = tqv_error_create(fn, QXORA_AREA_REMOVE, TQV_ERR_NOMEM);
            break;
        }
        // Only a record fetched in this pass is held here and freed at its end. One from the cache
        // stays with ctx, which is why info and looked_up are separate.
        tqv_ssinfo_s *looked_up = nullptr;
        if (!info) {
            // The index entry names its save set by id; a save set found by
            // the entry's save time may be another piece's.
            err = qxora_index_lookup(index, static_cast<tqv_index_t>(ctx->secondary_index), mbt, -1,
                                     0, TQV_INDEX_CFX, &looked_up);
            qxora_fid fid{};
            if (!err && looked_up &&
                (!qxora_fid_of_record(looked_up->match, &fid) || fid.type == QXORA_FID_LEGACY)) {
                // A record without a usable file id cannot name its save set, so the lookup is
                // repeated with TQV_INDEX_SS to bring the save set along. The first result is
                // freed before the pointer is reused.
                tqv_free_ssinfo_t(looked_up);
                looked_up = nullptr;
                err = qxora_index_lookup(index, static_cast<tqv_index_t>(ctx->secondary_index), mbt,
                                         -1, 0, TQV_INDEX_CFX | TQV_INDEX_SS, &looked_up);
            }
            if (err && err->code == TQV_ERR_NOT_FOUND) {
                tqv_logger_msg(debug, "%s could not find backup file %s on %s", client.c_str(), mbt,
                               server.c_str());
                // The error must be cleared before going on, because the loop condition stops at
                // any error and the names after this one would be left.
                tqv_error_destroy(err);
                err = nullptr;
                free(mbt);
                continue;
            }
            info = looked_up;
        }
        ss_t *own = nullptr;
        const ss_t *ss = !err && info ? own_save_set(ctx, info, &own) : nullptr;
        qxora_metadata_t *meta = nullptr;
        if (!err && !ss) {
            tqv_logger_msg(debug, "%s could not find backup file %s on %s", client.c_str(), mbt,
                           server.c_str());
        } else if (!err && !(meta = qxora_create_metadata(debug))) {
            err = tqv_error_create(fn, QXORA_AREA_REMOVE, TQV_ERR_NOMEM);
        } else if (!err && !(err = qxora_get_metadata(meta, index, mbt, info))) {
            if (meta->magic == SBTPC_MAGIC2) {
                err = insert_snapshot(ctx, &snapshots, ss);
            } else if (meta->magic == SBTPC_MAGIC1) {
                // A shallow copy of the record with only the save set replaced, so that the
                // metadata save set deleted is the one the file id names. It owns nothing and must
                // not be freed.
                tqv_ssinfo_s piece = *info;
                piece.ss = const_cast<ss_t *>(ss);
                err = qxora_sbt_remove_magic1_SS(
                    ctx, &piece, static_cast<sbtpc_magic1_t *>(meta->record)->data_save_time);
            } else {
                tqv_logger_msg(debug, "%s: removing saveset %s.", fn, id_text(ss->ss_ssid).c_str());
                err = tqv_index_remove_SSID(index, &ss->ss_ssid);
            }
        }
        // Runs on every outcome that gets this far. The save set in use may belong to own or
        // looked_up, so both are released only after the removal.
        qxora_destroy_metadata(meta);
        if (own)
            ss_rec_free(own);
        tqv_free_ssinfo_t(looked_up);
        free(mbt);
    }
    // Snapshots are removed only when every name went through. After an error in the loop none of
    // them is touched, though other pieces may already be deleted.
    if (!err && snapshots)
        err = qxora_sbt_remove_magic2_SS(ctx, snapshots);
    free_ids(snapshots);
    return err;
}
