// Query descriptors, the version list of one name, link targets and "~" names.
#include "lotus/recov_query.h"

#include <cstdlib>
#include <cstring>

#include "backup/lotus/lotus_util.h"
#include "backup/lotus/notes/notes_util.h"
#include "liblocal/text/qjtime.h"
#include "xbsa/qxbsa_multi.h"

namespace {

void set_time(struct tm *slot, time_t t)
{
    qj_localtime_r(t, slot);
}

errinfo *xbsa_failure(tqv_logger_t logger, int msgnum, const char *format, int rc)
{
    errinfo *text = notes_bsa_error(rc);
    tqv_logger_errinfo_msg_level(logger, 1, text);
    msg_free(text);
    return msg_create(msgnum, 53000, format, ARGDESC_INT, inttostr(rc));
}

// Step 3's codes: 0, 14 and 18 carry an object, 17 is "not found".
errinfo *query_code(qxlotus_recov_t *ctx, int rc, int *notFound)
{
    if (rc == BSA_RC_NO_MATCH) {
        *notFound = 1;
        // Sets the flag and returns an error as well: *notFound lets the caller tell a missing
        // name from the other failures.
        return msg_create(22254, 0, "The object was not found in the QX indexes.");
    }
    if (rc != 0 && rc != BSA_RC_MORE_DATA && rc != BSA_RC_NO_MORE_DATA)
        return xbsa_failure(ctx->logger, 62746, "The call to _qxbsa_query_qxbsa_object failed.(%d)",
                            rc);
    return nullptr;
}

void free_object_copy(qxbsa_object_t *o)
{
    free(o->record.sr_filename);
    o->record.sr_filename = nullptr;
}

// Runs the query and adds each version; false when the caller should stop.
errinfo *collect_versions(qxlotus_recov_t *ctx, QueryDescriptor *q, recov_item **chain,
                          int *notFound, char **linkDest, bool *inTxn)
{
    // Needs a transaction already begun by the caller. Returns null once the last version is in
    // the chain; after an error the versions added before it stay there.
    qxbsa_session_t *s = ctx->handle;
    qxbsa_object_t o{};
    int rc = _qxbsa_query_qxbsa_object(s, q, &o);
    if (errinfo *err = query_code(ctx, rc, notFound))
        return err;
    // Only the first object is tested, and only while *linkDest is null. Following a link sets it,
    // so the repeated query lists what it finds and does not follow a second link.
    if (!*linkDest && bmlGetFileKind(o.descriptor.objectInfo) == BML_KIND_DB_LINK) {
        errinfo *err = get_link_dest_from_objectInfo(ctx, o.descriptor.objectInfo, linkDest);
        free_object_copy(&o);
        if (err)
            return err;
        const BSA_Handle h = reinterpret_cast<BSA_Handle>(s);
        // The target needs a new query, so the first one is given up together with its
        // transaction. *inTxn goes false when either call fails, which keeps getVersionRecovList
        // from ending the transaction again.
        if ((rc = BSAEndTxn(h, BSAVote_COMMIT)) != 0) {
            *inTxn = false;
            return xbsa_failure(ctx->logger, 62344, "The call to BSAEndTxn() failed.(%d)", rc);
        }
        if ((rc = BSABeginTxn(h)) != 0) {
            *inTxn = false;
            return xbsa_failure(ctx->logger, 62341, "The call to BSABeginTxn() failed.(%d)", rc);
        }
        // Only the path name changes; the owner and the time bounds of the first query hold for
        // the target too.
        notes_strlcpy(*linkDest, q->objectName.pathName, sizeof q->objectName.pathName);
        return collect_versions(ctx, q, chain, notFound, linkDest, inTxn);
    }
    for (;;) {
        addAllToList(ctx, &o, chain);
        free_object_copy(&o);
        // This code came with the object just added, so the list is complete.
        if (rc == BSA_RC_NO_MORE_DATA)
            return nullptr;
        o = qxbsa_object_t{};
        rc = _qxbsa_get_next_query_qxbsa_object(s, &o);
        if (errinfo *err = query_code(ctx, rc, notFound))
            return err;
    }
}

}  // namespace

// Clears the whole descriptor, so it must run before the bounds and the path are set. setQryDesc
// relies on it for the owner, copy type, object type and status, which it does not set itself.
void initQryDesc(qxlotus_recov_t *ctx, QueryDescriptor *q)
{
    *q = QueryDescriptor{};
    q->objectOwner = ctx->owner;
    notes_strlcpy("NOTES", q->objectName.objectSpaceName, sizeof q->objectName.objectSpaceName);
    q->copyType = BSACopyType_BACKUP;
    q->objectType = BSAObjectType_ANY;
    q->objectStatus = BSAObjectStatus_ACTIVE;
}

void setQryDesc(qxlotus_recov_t *ctx, QueryDescriptor *q, time_t lower, const char *path)
{
    if (lower == 0 || lower == -1)
        lower = QXLOTUS_QUERY_LB;
    // Stored in the context, so later queries share this upper bound and a later test for -1 no
    // longer finds it. get_query_desc takes the current time without storing it.
    if (ctx->recoverTime == -1)
        ctx->recoverTime = qj_time(nullptr);
    set_time(&q->createTimeUB, static_cast<time_t>(ctx->recoverTime));
    set_time(&q->createTimeLB, lower);
    notes_strlcpy("NOTES", q->objectName.objectSpaceName, sizeof q->objectName.objectSpaceName);
    notes_strlcpy(path ? path : "", q->objectName.pathName, sizeof q->objectName.pathName);
}

void get_query_desc(qxlotus_recov_t *ctx, QueryDescriptor *q)
{
    const char *fn = "get_query_desc";
    initQryDesc(ctx, q);
    const time_t upper = ctx->recoverTime == -1 ? qj_time(nullptr)
                                                : static_cast<time_t>(ctx->recoverTime);
    set_time(&q->createTimeUB, upper);
    set_time(&q->createTimeLB, QXLOTUS_QUERY_LB);
    char text[64];
    tqv_logger_msg_level(ctx->logger, 5, "%s: UB %s", fn, qj_asctime_r(&q->createTimeUB, text));
    tqv_logger_msg_level(ctx->logger, 5, "%s: LB %s", fn, qj_asctime_r(&q->createTimeLB, text));
    q->objectName.pathName[0] = '\0';
}

// Lists the versions of the first recover path only, on a session it opens and closes itself.
errinfo *getVersionRecovList(qxlotus_recov_t *ctx, recov_item **chain, int *notFound)
{
    const char *fn = "getVersionRecovList";
    tqv_logger_entry_msg(ctx->logger, fn);
    *notFound = 0;
    QueryDescriptor q;
    initQryDesc(ctx, &q);
    // No look-back days is no lower bound: "now less 0 days" would hide every
    // version saved before the query.
    const time_t lower = ctx->lookBackDays > 0
                             ? qj_time(nullptr) - static_cast<time_t>(ctx->lookBackDays) * 86400
                             : 0;
    // With lookBackDays 7 the lower bound is now less 604800 seconds; a 0 is replaced by
    // QXLOTUS_QUERY_LB in setQryDesc.
    setQryDesc(ctx, &q, lower, ctx->recoverPaths ? ctx->recoverPaths->text : "");
    errinfo *err = qxlotus_recov_BSA_open(ctx);
    char *linkDest = nullptr;
    if (!err) {
        bool inTxn = false;
        const BSA_Handle h = reinterpret_cast<BSA_Handle>(ctx->handle);
        if (const int rc = BSABeginTxn(h))
            err = xbsa_failure(ctx->logger, 62341, "The call to BSABeginTxn() failed.(%d)", rc);
        else
            inTxn = true;
        if (!err)
            err = collect_versions(ctx, &q, chain, notFound, &linkDest, &inTxn);
        if (inTxn)
            if (const int rc = BSAEndTxn(h, BSAVote_COMMIT); rc && !err)
                err = xbsa_failure(ctx->logger, 62344, "The call to BSAEndTxn() failed.(%d)", rc);
        // A close failure is returned only when nothing failed before it; otherwise it is logged
        // and freed.
        if (errinfo *closed = qxlotus_recov_BSA_close(ctx)) {
            if (!err) {
                err = closed;
            } else {
                tqv_logger_errinfo_msg_level(ctx->logger, 1, closed);
                msg_free(closed);
            }
        }
    }
    free(linkDest);
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, err);
    return err;
}

// Takes the part after the last ";", so "x;link=/a/b.nsf" gives "/a/b.nsf". On success *dest is a
// new string for the caller to free; on an error it stays null.
errinfo *get_link_dest_from_objectInfo(qxlotus_recov_t *ctx, const char *objectInfo, char **dest)
{
    const char *fn = "get_link_dest_from_objectInfo";
    tqv_logger_entry_msg(ctx->logger, fn);
    errinfo *err = nullptr;
    *dest = nullptr;
    const char *semi = objectInfo ? strrchr(objectInfo, ';') : nullptr;
    // The target follows "link="; a shorter tail holds no target.
    if (!semi || semi == objectInfo || strlen(semi + 1) < 5)
        err = msg_create(22275, 53000, "The object information is in an invalid format: %s",
                         ARGDESC_STRING, objectInfo ? objectInfo : "NULL");
    else
        *dest = strdup(semi + 1 + 5);
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, err);
    return err;
}

// Changes the name in place: "/data/mail.nsf" becomes "/data/~mail.nsf". The text grows by one
// byte, so the buffer must have room for it. The ranges overlap, hence memmove, and its count
// includes the closing NUL.
void renamefile(char *path)
{
    char *slash = strrchr(path, '/');
    char *last = slash ? slash + 1 : path;
    memmove(last + 1, last, strlen(last) + 1);
    *last = '~';
}
