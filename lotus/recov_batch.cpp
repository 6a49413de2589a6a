// The batch restore: recover lists by save time, the restore stream read
// object by object, sections written or applied, owners and modes set.
#include "lotus/recov_batch.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "backup/lotus/lotus_util.h"
#include "backup/lotus/notes/notes_api.h"
#include "backup/lotus/notes/notes_util.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/fs/qjfile.h"
#include "module/parm/krix_dedup_check.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "lotus/recov_query.h"
#include "lotus/recov_write.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "xbsa/qxbsa_multi.h"
#include "xbsa/qxbsa_restore.h"
#include "xbsa/qxbsa_result.h"

namespace {

// Restores a chain of items in passes over a sequential stream. A pass opens a transaction, lists
// the unrestored items of one stream type, opens a session and takes objects in the order they
// arrive, matching each to its item by save time and name. A matched item gets its data, its owner
// and mode and its finishing step, and only then loses notRestored, the flag by which the next
// pass selects. The steps share ctx: handle->restore holds the pass, targetFd the open target,
// buffer and bufferLength the last block, changeInfo the running Notes application.
constexpr uint32_t SECTION_FILE = 1;
constexpr uint32_t SECTION_CHANGE_INFO = 2;

// The transaction calls take a BSA_Handle, while the rest of the code works on the session
// structure behind the same pointer.
BSA_Handle bsa(const qxlotus_recov_t *ctx)
{
    return reinterpret_cast<BSA_Handle>(ctx->handle);
}

// The reason (a lost or silent server among them) is shown wherever the failure is.
errinfo *xbsa_failure(qxlotus_recov_t *ctx, int msgnum, const char *format, int rc)
{
    // The text is owned here: it is logged, copied into lastCause if that is still empty, and
    // freed. The returned message carries only the numeric code, so the words survive in the log
    // and in lastCause.
    errinfo *text = notes_bsa_error(rc);
    tqv_logger_errinfo_msg_level(ctx->logger, 0, text);
    // The run's verdict names the first: the XBSA layer's words are the cause.
    if (ctx->lastCause.empty())
        ctx->lastCause = recov_error_text(text);
    msg_free(text);
    return msg_create(msgnum, 53000, format, ARGDESC_INT, inttostr(rc));
}

// Takes ownership of err. The callers use it for an error that cannot be returned, mostly because
// an earlier one already is the result.
void log_and_free(tqv_logger_t logger, errinfo *err)
{
    tqv_logger_errinfo_msg_level(logger, 1, err);
    msg_free(err);
}

// Kind 0 selects the unsectioned format in recover_file_data; other kinds are read section by
// section.
uint32_t file_kind(const recov_item *item)
{
    return bmlGetFileKind(item->obj.descriptor.objectInfo);
}

// Bits 6 to 15 of the flags hold the kind and bit 0 must be set as well. Flags of 0x41, for
// instance, give kind 1 with the low bit set. Flags that do not parse count as no.
bool logged_db(const recov_item *item)
{
    uint32_t flags = 0;
    return bmlParseFlags(item->obj.descriptor.objectInfo, &flags) &&
           (flags >> 6 & 0x3ff) == BML_KIND_DATABASE && (flags & 1);
}

// Tests bits 1 to 5 for the value 2, so flags of 0x04 or 0x05 both qualify.
bool file_object(const recov_item *item)
{
    uint32_t flags = 0;
    return bmlParseFlags(item->obj.descriptor.objectInfo, &flags) && (flags >> 1 & 0x1f) == 2;
}

// left is the high word: left 1 and right 0 make 4294967296 bytes.
uint64_t object_size(const recov_item *item)
{
    const BSA_UInt64 &size = item->obj.descriptor.objectSize;
    return static_cast<uint64_t>(size.left) << 32 | size.right;
}

// The stepped-up effective user for chown, set back when it goes.
class RootForOwners {
public:
    // Only the effective user is changed; -1 leaves the real one alone. A process already running
    // as root changes nothing, and a refused change is not an error here: the later chown then
    // fails and is logged.
    explicit RootForOwners(tqv_logger_t logger) : logger_(logger), saved_(geteuid())
    {
        log("before: ruid = %ld, euid = %ld");
        if (saved_ != 0 && setreuid(static_cast<uid_t>(-1), 0) == 0)
            changed_ = true;
        log("after: ruid = %ld, euid = %ld");
    }
    // Runs on every way out of the scope that holds the object, early error returns included, so
    // the raised user does not outlast the owner and mode step.
    ~RootForOwners()
    {
        log("before: ruid = %ld, euid = %ld.");
        if (changed_ && setreuid(static_cast<uid_t>(-1), saved_) != 0)
            tqv_logger_msg_level(logger_, 1, "Unable to set the effective user back to %ld.",
                                 static_cast<long>(saved_));
        log("after: ruid = %ld, euid = %ld");
    }
    // A copy would set the user back a second time, possibly while the first object still needs
    // root.
    RootForOwners(const RootForOwners &) = delete;
    RootForOwners &operator=(const RootForOwners &) = delete;

private:
    void log(const char *format)
    {
        tqv_logger_msg_level(logger_, 9, format, static_cast<long>(getuid()),
                             static_cast<long>(geteuid()));
    }
    tqv_logger_t logger_;
    uid_t saved_;
    bool changed_ = false;
};

// Owner and mode of the target; every failure is logged, none fails the item.
void set_owner_and_mode(qxlotus_recov_t *ctx, uint32_t mode, int uid, int gid)
{
    const char *path = ctx->recFileName;
    // Written beside the target: through the temporary's own descriptor.
    if (!ctx->write.temporary.empty()) {
        // The owner goes first because chown can clear the set-user-ID and set-group-ID bits; the
        // mode set afterwards puts them back. The two branches below keep the same order.
        if (const int code = recov_write_chown(ctx, uid, gid))
            tqv_logger_msg_level(ctx->logger, 5, "Unable to change owner of %s. Error:%d", path,
                                 code);
        if (const int code = recov_write_chmod(ctx, mode))
            tqv_logger_msg_level(ctx->logger, 5, "Unable to change mode of %s. Error:%d", path,
                                 code);
        return;
    }
    // recover_new_stream closes a database's descriptor and sets it to -1 before the change
    // information, so a database without a temporary is reached by its path here.
    if (ctx->targetFd < 0) {
        if (chown(path, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0)
            tqv_logger_msg_level(ctx->logger, 5, "Unable to change owner of %s. Error:%d", path,
                                 errno);
        // The mask drops the file type bits of the stored mode: 0100640 becomes 0640.
        if (chmod(path, static_cast<mode_t>(mode & 07777)) != 0)
            tqv_logger_msg_level(ctx->logger, 5, "Unable to change mode of %s. Error:%d", path,
                                 errno);
        return;
    }
    if (fchown(ctx->targetFd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0)
        tqv_logger_msg_level(ctx->logger, 5, "Unable to change owner of %s. Error:%d", path, errno);
    if (fchmod(ctx->targetFd, static_cast<mode_t>(mode & 07777)) != 0)
        tqv_logger_msg_level(ctx->logger, 5, "Unable to change mode of %s. Error:%d", path, errno);
}

// The object's file information (mode, user, group) as the backup stored it.
errinfo *apply_file_info(qxlotus_recov_t *ctx, recov_item *item)
{
    // The information sits in the opaque field of the object currently read from the stream, so
    // this must run before delete_restore_object clears current.
    const qxbsa_restore_t *r = ctx->handle->restore;
    const qxbsa_object_t *current = r ? r->current : nullptr;
    const uint32_t length = current ? current->stored.opaque_len : 0;
    // Missing information does not fail the item: it is logged, modeRestored stays as it was, and
    // the item goes on to be counted as restored.
    if (!length || !current->stored.opaque_val) {
        const char *path = item->obj.descriptor.objectName.pathName;
        if (file_object(item)) {
            tqv_logger_msg_level(ctx->logger, 3, "failed to restore permissions for %s", path);
            errinfo *e = msg_create(22258, 53000, "Failed to restore permissions for %s",
                                    ARGDESC_STRING, path);
            log_and_free(ctx->logger, e);
        }
        tqv_logger_msg_level(ctx->logger, 3, "file permissions were not backed up for %s", path);
        return nullptr;
    }
    XDR xdrs;
    __qjmo_xdrmem_create(&xdrs, current->stored.opaque_val, static_cast<int>(length), XDR_DECODE);
    uint32_t words[3] = {};
    // The three words are mode, user and group, in that order. When they cannot be decoded, the
    // data already written is kept and only the log tells of it.
    if (!lotus_read_id_triplet(&xdrs, words)) {
        tqv_logger_msg_level(ctx->logger, 3, "%s", "Error decoding file info.");
        return nullptr;
    }
    RootForOwners root(ctx->logger);
    // set_owner_and_mode works from ctx->recFileName, so the path is set for this item first.
    if (errinfo *err = qxlotus_recov_getRecovPath(ctx, item))
        return err;
    // bmlApplyChangeInfo makes the same test and the same call. The two must stay alike, or the
    // change information and the owner would go to different names.
    if (item->overwrite == RECOV_RENAME && logged_db(item))
        renamefile(ctx->recFileName);
    set_owner_and_mode(ctx, words[0], static_cast<int>(words[1]), static_cast<int>(words[2]));
    // Says that the step was reached with decoded information; a chown or chmod that failed has
    // been logged and does not prevent it.
    ctx->modeRestored = 1;
    return nullptr;
}

// Must be called from inside a catch block: the bare throw raises the current exception again and
// would end the process if there were none. bad_alloc is caught before std::exception, its base,
// to keep its own message number. The caller owns the returned error.
errinfo *catch_all(const char *fn)
{
    try {
        throw;
    } catch (runtime_errinfo &e) {
        return e.get_errinfo();
    } catch (logic_errinfo &e) {
        return e.get_errinfo();
    } catch (errinfo *e) {
        return e;
    } catch (std::bad_alloc &e) {
        return msg_create(91008, 55000, "%s: Cannot allocate memory (%s).\n", ARGDESC_STRING, fn,
                          ARGDESC_STRING, e.what());
    } catch (std::exception &e) {
        return msg_create(89781, 55000, "%s: Caught unexpected error (%s).\n", ARGDESC_STRING, fn,
                          ARGDESC_STRING, e.what());
    } catch (...) {
        return msg_create(89782, 55000, "%s: Caught unexpected error.\n", ARGDESC_STRING, fn);
    }
}

}  // namespace

errinfo *restoreRecovItems(qxlotus_recov_t *ctx, recov_item *chain)
{
    krix_process_zvlink_parms(ctx->logger, ctx->parms, nullptr);
    return restoreDataWithRetry(ctx, chain);
}

// Several passes are normal, since build_mmd_rlist takes one stream type per pass. With three
// items of one type and two of another, the first pass brings the count to 3 and the second to 5,
// which ends the loop. If the second pass left it at 3, the loop would end there without an error.
errinfo *restoreDataWithRetry(qxlotus_recov_t *ctx, recov_item *chain)
{
    const char *fn = "restoreDataWithRetry";
    tqv_logger_entry_msg(ctx->logger, fn);
    const int n = countRecovItems(chain);
    tqv_logger_msg_level(ctx->logger, 2, "%s: Number of items to be restored = %d.", fn, n);
    errinfo *err = nullptr;
    int before = 0;
    for (;;) {
        // An error ends the passes at once; items restored before it keep their cleared flag, so
        // the caller's count still includes them.
        if ((err = restoreData(ctx, chain)))
            break;
        const int restored = countRestoredItems(chain);
        tqv_logger_msg_level(ctx->logger, 2, "%s: Number of items restored = %d.", fn, restored);
        // The count must grow with each pass, which bounds the loop: an item the server does not
        // send cannot keep it going. before starts at 0, so a first pass that restores nothing
        // also stops here.
        if (restored == before) {
            tqv_logger_msg_level(ctx->logger, 2, "%s: Unable to restore anymore items.", fn);
            break;
        }
        if (restored == n)
            break;
        before = restored;
    }
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, err);
    return err;
}

errinfo *restoreData(qxlotus_recov_t *ctx, recov_item *chain)
{
    const char *fn = "restoreData";
    tqv_logger_entry_msg(ctx->logger, fn);
    errinfo *err = nullptr;
    try {
        if (!(err = qxlotus_recov_begin_rlist_recover(ctx, chain))) {
            // The end step runs even after a failed read, so that the session and the transaction
            // are closed. Its own error is returned only if the read had none.
            err = qxlotus_recov_perform_rlist_recover(ctx, chain);
            if (errinfo *ended = qxlotus_recov_end_rlist_recover(ctx)) {
                if (err)
                    log_and_free(ctx->logger, ended);
                else
                    err = ended;
            }
        }
    } catch (...) {
        // An exception jumps over the discard that qxlotus_recov_perform_rlist_recover does for a
        // failed item, so the partly written target is dropped here.
        err = catch_all(fn);
        recov_write_discard(ctx);
    }
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, err);
    return err;
}

// One item has one stream type, so a single pass is enough. If the server does not send the item,
// the result is still no error and notRestored stays set; the caller has to look at it.
errinfo *singleItemRestore(qxlotus_recov_t *ctx, recov_item *chain)
{
    if (countRecovItems(chain) > 1)
        return msg_create(87231, 53000, "singleItemRestore cannot restore more than one item.");
    krix_process_zvlink_parms(ctx->logger, ctx->parms, nullptr);
    return restoreData(ctx, chain);
}

// The order matters: the transaction comes first, then the restore structure, then the recover
// list that is hung on it, and last the session that uses both. Each step runs only if those
// before it succeeded.
errinfo *qxlotus_recov_begin_rlist_recover(qxlotus_recov_t *ctx, recov_item *chain)
{
    const char *fn = "qxlotus_recov_begin_rlist_recover";
    tqv_logger_entry_msg(ctx->logger, fn);
    errinfo *err = nullptr;
    qxbsa_session_t *s = ctx->handle;
    if (!chain || !s) {
        err = msg_create(22241, 0, "The 'rlist' pointer is NULL.");
    } else {
        const char *server = s->options.server_name ? s->options.server_name : "";
        mmdb_server(server);
        tqv_logger_msg_level(ctx->logger, 1, "%s: Set up mmdbd server %s", fn, server);
        if (const int rc = BSABeginTxn(bsa(ctx)))
            err = xbsa_failure(ctx, 62341, "The call to BSABeginTxn() failed.(%d)", rc);
        else if (const int made = _qxbsa_create_qxbsa_restore_t(s, &s->restore))
            err = xbsa_failure(ctx, 62738,
                               "The call to _qxbsa_create_qxbsa_restore_t() failed.(%d)", made);
    }
    if (!err)
        err = build_mmd_rlist(ctx, chain);
    if (!err) {
        // The session opens for the pass's first item, the one that chose its stream type.
        const recov_item *first = nullptr;
        uint64_t total = 0;
        for (const recov_item *i = chain; i; i = i->next)
            if (i->notRestored) {
                total += object_size(i);
                if (!first)
                    first = i;
            }
        s->restore->object_size = total;
        // restoreDataWithRetry stops once every item is restored, so a repeated pass still finds a
        // first item to open the session with.
        if (const int rc = _qxbsa_open_restore_session(s, s->restore, &first->obj))
            err = xbsa_failure(ctx, 62739, "The call to _qxbsa_open_restore_session() failed.(%d)",
                               rc);
    }
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, err);
    return err;
}

// Makes one list entry per save time and adds further items of that save time to it as chunks.
// Items with save times 100, 100 and 200 give two entries, the first extended once.
errinfo *build_mmd_rlist(qxlotus_recov_t *ctx, recov_item *chain)
{
    const char *fn = "build_mmd_rlist";
    tqv_logger_entry_msg(ctx->logger, fn);
    qxbsa_session_t *s = ctx->handle;
    // The first item not yet restored decides the type of the pass. Items of another type are
    // skipped without a mark and wait for a later pass.
    int32_t type = RECOV_STREAM_PLAIN;
    for (const recov_item *i = chain; i; i = i->next)
        if (i->notRestored) {
            type = i->recovStreamType;
            break;
        }
    errinfo *err = nullptr;
    for (recov_item *i = chain; i && !err; i = i->next) {
        if (!i->notRestored || i->recovStreamType != type)
            continue;
        if (rlist_t *entry = find_savetime_in_recoverlist(ctx, s->restore->rlist, &i->obj)) {
            if (const int rc = _qxbsa_add_savetime_chunk(s, &entry, &i->obj))
                err = xbsa_failure(ctx, 62747,
                                   "The call to _qxbsa_add_savetime_chunk() failed.(%d)", rc);
            continue;
        }
        rlist_t *made = nullptr;
        if (const int rc = _qxbsa_create_rlist_t(s, &made, &i->obj))
            err = xbsa_failure(ctx, 62748, "The call to _qxbsa_create_rlist_t() failed.(%d)", rc);
        else if (const int added = _qxbsa_add_recoverlist_rlist_t(s, made)) {
            // The entry did not get into the recover list, so it is still owned here and has to be
            // freed.
            free_rlist(made);
            err = xbsa_failure(ctx, 62749,
                               "The call to _qxbsa_add_recoverlist_rlist_t() failed.(%d)", added);
        }
    }
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, err);
    return err;
}

// The save time alone is the key, because one entry serves all items saved at that time. An empty
// list or a new save time gives nullptr, which makes the caller create an entry.
rlist_t *find_savetime_in_recoverlist(qxlotus_recov_t *, rlist_t *list, const qxbsa_object_t *o)
{
    for (; list; list = list->next)
        if (list->savetime == o->record.sr_savetime)
            return list;
    return nullptr;
}

// Both sides are compared as space:path, so the same path in another object space does not match.
// A nullptr, also returned when the descriptor cannot be built, makes the caller skip the object's
// data.
recov_item *get_object_to_recover(qxlotus_recov_t *ctx, qxbsa_restore_t *r, recov_item *chain)
{
    ObjectDescriptor d{};
    if (!r->current || _qxbsa_set_objectdescriptor(ctx->handle, &d, r->current) != 0)
        return nullptr;
    char want[12288];
    snprintf(want, sizeof want, "%s:%s", d.objectName.objectSpaceName, d.objectName.pathName);
    for (recov_item *i = chain; i; i = i->next) {
        // The save time is compared too, since one name can be wanted from different backups.
        // Restored items are passed over, so if the chain holds the same name and save time twice,
        // a second such object goes to the second item.
        if (!i->notRestored || i->obj.record.sr_savetime != r->current->record.sr_savetime)
            continue;
        char name[12288];
        snprintf(name, sizeof name, "%s:%s", i->obj.descriptor.objectName.objectSpaceName,
                 i->obj.descriptor.objectName.pathName);
        if (strcasecmp(name, want) == 0)
            return i;
    }
    return nullptr;
}

errinfo *delete_restore_object(qxlotus_recov_t *ctx)
{
    qxbsa_restore_t *r = ctx->handle->restore;
    const int rc = r->current ? _qxbsa_delete_qxbsa_object_t(ctx->handle, r->current) : 0;
    // Cleared even when the deletion failed, so that no later step works on the old object.
    r->current = nullptr;
    if (rc)
        return xbsa_failure(ctx, 62750, "The call to _qxbsa_delete_qxbsa_object() failed.(%d)", rc);
    return nullptr;
}

// One loop turn handles one object: descriptor, match, data, deletion. An error in any of them
// ends the pass, and through restoreDataWithRetry the whole batch.
errinfo *qxlotus_recov_perform_rlist_recover(qxlotus_recov_t *ctx, recov_item *chain)
{
    const char *fn = "qxlotus_recov_perform_rlist_recover";
    tqv_logger_entry_msg(ctx->logger, fn);
    errinfo *err = nullptr;
    qxbsa_session_t *s = ctx->handle;
    if (!chain)
        err = msg_create(22241, 0, "The 'rlist' pointer is NULL.");
    while (!err) {
        qxbsa_restore_t *r = s->restore;
        qxbsa_object_t *read = nullptr;
        const int rc = _qxbsa_read_xdr_objectdescriptor(s, &read, r);
        // The regular end of the stream, not a failure; items that did not arrive simply keep
        // notRestored.
        if (rc == BSA_RC_NO_MORE_DATA)
            break;
        if (rc) {
            err = xbsa_failure(ctx, 62740,
                               "The call to _qxbsa_read_xdr_object_descriptor() failed.(%d)", rc);
            break;
        }
        // Set before the match, because get_object_to_recover and later apply_file_info read the
        // object from here. end_of_object is reset so that the previous object's end does not
        // carry over.
        r->current = read;
        r->end_of_object = 0;
        if (recov_item *item = get_object_to_recover(ctx, r, chain)) {
            tqv_logger_msg_level(ctx->logger, 1, "%s: Getting object %s:%s (%u.%u)", fn,
                                 item->obj.descriptor.objectName.objectSpaceName,
                                 item->obj.descriptor.objectName.pathName, read->copy_id.left,
                                 read->copy_id.right);
            err = qxlotus_recov_beginRecov(ctx, item);
            if (!err)
                err = recover_file_data(ctx, item);
            // What this item wrote goes; what its name held stays.
            if (err)
                recov_write_discard(ctx);
        } else {
            tqv_logger_msg_level(ctx->logger, 1, "%s: Consuming unexpected file: %s", fn,
                                 read->record.sr_filename ? read->record.sr_filename : "");
            // The stream is sequential: unless the data of an object nobody asked for is read
            // past, the next descriptor would be looked for in the middle of it.
            if (const int skipped = _qxbsa_skipObjectData(s))
                err = xbsa_failure(ctx, 62753, "The call to BSAread() failed.(%d)", skipped);
        }
        // The object is deleted after success, failure and skipping alike. If the item already
        // failed, that error stays the result and this one is only logged.
        if (errinfo *deleted = delete_restore_object(ctx)) {
            if (err)
                log_and_free(ctx->logger, deleted);
            else
                err = deleted;
        }
    }
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, err);
    return err;
}

// Closes the session before deleting the structure it uses, and ends the transaction last. Each
// step is tried even if the one before it failed.
errinfo *qxlotus_recov_end_rlist_recover(qxlotus_recov_t *ctx)
{
    const char *fn = "qxlotus_recov_end_rlist_recover";
    tqv_logger_entry_msg(ctx->logger, fn);
    qxbsa_session_t *s = ctx->handle;
    errinfo *err = nullptr;
    if (s && s->restore) {
        if (const int rc = _qxbsa_close_restore_session(s, s->restore))
            err = xbsa_failure(ctx, 62741, "The call to _qxbsa_close_restore_session() failed.(%d)",
                               rc);
        if (const int rc = _qxbsa_delete_qxbsa_restore_t(s, s->restore)) {
            if (!err) {
                err = xbsa_failure(ctx, 62742,
                                   "The call to _qxbsa_delete_qxbsa_restore_t() failed.(%d)", rc);
            } else {
                log_and_free(ctx->logger,
                             msg_create(62743, 53000,
                                        "The call to _qxbsa_delete_qxbsa_restore_t() failed with "
                                        "the error:"));
                log_and_free(ctx->logger, notes_bsa_error(rc));
            }
        }
        // Reset even when the deletion failed, so the next pass starts with a structure of its
        // own.
        s->restore = nullptr;
    }
    if (s) {
        // The vote is commit whatever the read step returned; this function is not told of its
        // error.
        if (const int rc = BSAEndTxn(bsa(ctx), BSAVote_COMMIT)) {
            if (!err) {
                err = xbsa_failure(ctx, 62344, "The call to BSAEndTxn() failed.(%d)", rc);
            } else {
                log_and_free(ctx->logger,
                             msg_create(62744, 53000,
                                        "The call to BSAEndTxn() failed with the error:"));
                log_and_free(ctx->logger, notes_bsa_error(rc));
            }
        }
    }
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, err);
    return err;
}

// The steps run in a fixed order and each needs the one before it to succeed: data, owner and
// mode, finishing, success message. A failure at any point leaves notRestored set.
errinfo *recover_file_data(qxlotus_recov_t *ctx, recov_item *item)
{
    const char *fn = "recover_file_data";
    tqv_logger_entry_msg(ctx->logger, fn);
    errinfo *err = file_kind(item) == 0 ? recover_old_stream(ctx, item)
                                        : recover_new_stream(ctx, item);
    // set_owner_and_mode may work through the temporary's or the target's open descriptor, so it
    // comes before the step that finishes the write.
    if (!err)
        err = apply_file_info(ctx, item);
    if (!err) {
        tqv_logger_msg_level(ctx->logger, 3, "%s: Calling qxlotus_recov_endRecov()", fn);
        err = qxlotus_recov_endRecov(ctx, item);
    }
    // The path is set again for the message, since renamefile may have been applied to recFileName
    // in the meantime.
    if (!err)
        err = qxlotus_recov_getRecovPath(ctx, item);
    if (!err) {
        // A log written under its temporary name is named by the name it moves to.
        std::string target = ctx->recFileName;
        // A name such as S0000001.TXN.$$$ is reported as S0000001.TXN. A name that consists of the
        // suffix alone is left as it is.
        if (target.size() > 4 && target.compare(target.size() - 4, 4, ".$$$") == 0)
            target.resize(target.size() - 4);
        errinfo *done = msg_create(22259, 50000, "Success for %s", ARGDESC_STRING, target.c_str());
        tqv_logger_errinfo_msg_level(ctx->logger, ctx->verbosity ? 0 : 1, done);
        msg_free(done);
        // The one place in this code where an item becomes restored; the pass selection and the
        // object match both go by this flag.
        item->notRestored = 0;
        ++ctx->filesRestored;
    }
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, err);
    return err;
}

errinfo *recover_old_stream(qxlotus_recov_t *ctx, recov_item *)
{
    const char *fn = "recover_old_stream";
    tqv_logger_entry_msg(ctx->logger, fn);
    errinfo *err = nullptr;
    int rc = 0;
    // The read that reports the end can still deliver bytes, so the block is written before the
    // code is tested. An empty last block passes putData as a write of zero bytes.
    do {
        uint32_t got = 0;
        rc = bmlBSARead(ctx->handle, ctx->buffer, ctx->bufferCapacity, &got);
        if (rc != 0 && rc != BSA_RC_NO_MORE_DATA) {
            err = xbsa_failure(ctx, 62751, "The call to bmlBSARead() failed.(%d)", rc);
            break;
        }
        ctx->bufferLength = got;
        if ((err = putData(ctx)))
            break;
        ctx->bytesReceived += got;
    } while (rc != BSA_RC_NO_MORE_DATA);
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, err);
    return err;
}

errinfo *recover_new_stream(qxlotus_recov_t *ctx, recov_item *item)
{
    const char *fn = "recover_new_stream";
    tqv_logger_entry_msg(ctx->logger, fn);
    errinfo *err = handleSection(ctx, item, SECTION_FILE);
    // Only a database has a second section. Its file must be complete and closed first, because
    // Notes applies the changes by path, not through this descriptor.
    if (!err && file_kind(item) == BML_KIND_DATABASE) {
        bmlClose(ctx->targetFd);
        // Keeps set_owner_and_mode from using a closed descriptor number; it goes by the path
        // instead.
        ctx->targetFd = -1;
        err = handleSection(ctx, item, SECTION_CHANGE_INFO);
    }
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, err);
    return err;
}

namespace {

// The 16-byte header; 62752 when it cannot be read whole or decoded.
errinfo *read_section_header(qxlotus_recov_t *ctx, SectionHeader *header)
{
    tqv_logger_msg_level(ctx->logger, 5, "%s", "Reading section header");
    char raw[512];
    const uint32_t size = static_cast<uint32_t>(getSectionHeaderSize());
    uint32_t got = 0;
    const int rc = bmlBSARead(ctx->handle, raw, size, &got);
    // The end of the data is accepted as long as the header arrived whole; fewer bytes fail
    // whatever the code says.
    if (got < size || (rc != 0 && rc != BSA_RC_NO_MORE_DATA))
        return xbsa_failure(ctx, 62752,
                            "Error reading section Header. The call to BSARead failed.(%d)", rc);
    XDR xdrs;
    __qjmo_xdrmem_create(&xdrs, raw, static_cast<int>(size), XDR_DECODE);
    if (!xdr_SectionHeader(&xdrs, header)) {
        tqv_logger_msg_level(ctx->logger, 0, "%s", "Error decoding section header");
        // A length that did not decode is never read.
        return msg_create(62752, 53000,
                          "Error reading section Header. The call to BSARead failed.(%d)",
                          ARGDESC_INT, inttostr(rc));
    }
    return nullptr;
}

}  // namespace

errinfo *handleSection(qxlotus_recov_t *ctx, recov_item *item, uint32_t expected)
{
    const char *fn = "handleSection";
    tqv_logger_entry_msg(ctx->logger, fn);
    SectionHeader header{};
    errinfo *err = read_section_header(ctx, &header);
    int rc = 0;
    int chunk = 0;
    if (!err) {
        // Bits 5 to 15 of the attributes are the section type and bits 0 to 4 the platform: 0x43
        // means type 2, platform 3. A difference in either is only logged, and the data is then
        // handled as the type the caller expected.
        const uint32_t type = header.attributes >> 5 & 0x7ff;
        if (type != expected)
            tqv_logger_msg_level(ctx->logger, 5, "Expecting sectiontype %d, recieved %u instead",
                                 static_cast<int>(expected), type);
        if (static_cast<int>(header.attributes & 0x1f) != get_os_platform())
            tqv_logger_msg_level(ctx->logger, 5, "%s", "Recovering backup of different platform");
        uint64_t remaining = header.length;
        tqv_logger_msg_level(ctx->logger, 5, "%s",
                             "Read data from the recover stream and write to file");
        while (remaining && rc != BSA_RC_NO_MORE_DATA && !err) {
            // A read does not ask for more than the section has left, or it would swallow the
            // header of the next one. With a 65536-byte buffer and full reads, a section of 150000
            // bytes is read as 65536, 65536 and 18928. The smaller value is chosen in 64 bits,
            // before the cast, so lengths over 4 GB are not cut.
            const uint32_t want = static_cast<uint32_t>(
                remaining < ctx->bufferCapacity ? remaining : ctx->bufferCapacity);
            uint32_t got = 0;
            rc = bmlBSARead(ctx->handle, ctx->buffer, want, &got);
            if (rc != 0 && rc != BSA_RC_NO_MORE_DATA) {
                err = xbsa_failure(ctx, 62753, "The call to BSAread() failed.(%d)", rc);
                break;
            }
            ctx->bufferLength = got;
            if (expected == SECTION_FILE)
                err = putData(ctx);
            else if (expected == SECTION_CHANGE_INFO)
                err = bmlApplyChangeInfo(ctx, item, header.length, chunk);
            else
                tqv_logger_msg_level(ctx->logger, 5, "unknown sectiontype %d",
                                     static_cast<int>(expected));
            // The number also steers bmlApplyChangeInfo: 0 starts the application, higher values
            // continue it.
            ++chunk;
            remaining -= got;
            ctx->bytesReceived += got;
            // Without this, reads that return nothing and no end code would loop forever; the
            // shortage is reported just below.
            if (got == 0)
                break;
        }
        tqv_logger_msg_level(ctx->logger, 5, "Done reading, count: %d", chunk);
        if (!err && remaining > 0)
            err = msg_create(22269, 53000,
                             "The recover stream did not return enough data for the file.");
    }
    if (!err && expected == SECTION_CHANGE_INFO) {
        // An empty section started no application, so there is none to end.
        if (chunk > 0)
            err = bmlApplyChangeInfo(ctx, item, 0, chunk);
        if (!err && rc != BSA_RC_NO_MORE_DATA)
            bmlBSASkipData(ctx->handle);
    } else if (!err && file_kind(item) != BML_KIND_DATABASE && rc != BSA_RC_NO_MORE_DATA) {
        // Reads past what follows the section, so the next descriptor is found. A database's file
        // section is excluded, since its change information comes next in the stream.
        bmlBSASkipData(ctx->handle);
    }
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, err);
    return err;
}

errinfo *putData(qxlotus_recov_t *ctx)
{
    // A short write is not continued but reported as 22274, so success means that the whole block
    // was taken.
    const ssize_t wrote = write(ctx->targetFd, ctx->buffer, ctx->bufferLength);
    if (wrote < 0) {
        // Saved at once, because the calls that build the message may change errno.
        const int code = errno;
        return msg_create(80626, 53000, "The call to write() failed, errno = %d (%s).", ARGDESC_INT,
                          inttostr(code), ARGDESC_STRING, strerror(code));
    }
    if (static_cast<uint32_t>(wrote) != ctx->bufferLength)
        return msg_create(22274, 53000, "Wrote %d bytes to file, instead %d", ARGDESC_INT,
                          inttostr(static_cast<int>(wrote)), ARGDESC_INT,
                          inttostr(static_cast<int>(ctx->bufferLength)));
    return nullptr;
}

// One call per block, told apart by chunk and length. The first block both opens the application
// and applies its data, later ones only apply, and the last call, with length 0, closes it. In the
// applying calls length is that of the whole section; the block's own size is bufferLength.
errinfo *bmlApplyChangeInfo(qxlotus_recov_t *ctx, recov_item *item, uint64_t length, int chunk)
{
    const char *fn = "bmlApplyChangeInfo";
    tqv_logger_entry_msg(ctx->logger, fn);
    errinfo *err = nullptr;
    STATUS status = 0;
    try {
        notes_API &api = Notes_session->domino->api();
        if (chunk == 0) {
            err = qxlotus_recov_getRecovPath(ctx, item);
            if (!err && item->overwrite == RECOV_RENAME && logged_db(item))
                renamefile(ctx->recFileName);
            // Applied to the file being written: the target is replaced only once it holds it.
            const char *path = recov_write_path(ctx);
            char lmbcs[QXLOTUS_RECFILENAME_SIZE];
            // The Notes call gets the path in LMBCS, its own character set; a path that cannot be
            // converted fails before the application is started.
            if (!err && !notes_native_to_lmbcs(path, strlen(path), lmbcs, sizeof lmbcs))
                err = msg_create(62754, 53000,
                                 "Applying the change information failed with the message: %s",
                                 ARGDESC_STRING, path);
            HANDLE context = 0;
            // The section length is passed as two 32-bit halves, low first: 0x100000005 becomes 5
            // and 1.
            if (!err)
                status = api.NSFBackupStartApplyChangeInfo(&context, lmbcs, 0,
                                                           static_cast<DWORD>(length),
                                                           static_cast<DWORD>(length >> 32));
            // Kept in ctx because the following blocks and the end arrive in separate calls that
            // need the same context.
            ctx->changeInfo = context;
            if (!err && !status)
                status = api.NSFBackupApplyNextChangeInfo(ctx->changeInfo, 0, ctx->buffer,
                                                          ctx->bufferLength);
        } else if (length != 0) {
            status = api.NSFBackupApplyNextChangeInfo(ctx->changeInfo, 0, ctx->buffer,
                                                      ctx->bufferLength);
        } else {
            status = api.NSFBackupEndApplyChangeInfo(ctx->changeInfo, 0);
            ctx->changeInfo = 0;
        }
    } catch (runtime_errinfo &e) {
        err = e.get_errinfo();
    }
    // Turns a Notes status into the function's error; one raised earlier, for the path or the
    // conversion, takes precedence.
    if (!err && status)
        err = msg_create(62754, 53000,
                         "Applying the change information failed with the message: %s",
                         ARGDESC_STRING, notes_get_error_text(status));
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, err);
    return err;
}
