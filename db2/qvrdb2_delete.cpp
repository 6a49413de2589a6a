// sqluvdel: the search of DB2's images or logs to prune and the removal of
// their save sets through the index layer.
#include "db2/qvrdb2_delete.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db2/qvrdb2_init.h"
#include "db2/qvrdb2_query.h"
#include "db2/qvrdb2_restore.h"
#include "db2/qvrdb2_trace.h"
#include "liblocal/data/qjuuid.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjyesno.h"
#include "messages/debug.h"
#include "module/app/krix_install.h"
#include "module/util/tqv_init.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_session.h"
#include "xbsa/xbsa.h"

namespace {

// Prunes by resolving DB2's names to XBSA objects, then those objects to save sets. sqluvdel sets
// up a control block, validates DB2's input into it, opens an XBSA session and collects the
// matching objects of the current instance before it removes the first one. qvrdb2_delete_object
// maps a copy id to a save set and removes it through the index handle. The handled list and that
// handle are shared by the calls of one run and released in finish. After a successful BSAInit,
// exits must pass through the terminate lambda, because finish deletes the control block but does
// not close the XBSA session.
constexpr int kErr = 53000;

// Takes over rec: it is freed after logging, so a caller must not touch it afterwards.
void report(tqv_logger_t logger, int32_t level, errinfo *rec)
{
    tqv_logger_errinfo_msg_level(logger, level, rec);
    msg_free(rec);
}

// True for the codes after which the caller reads the descriptor. BSA_RC_NO_MORE_DATA is among
// them because the query loop still takes the object delivered with it before stopping.
bool returned(int rc)
{
    return rc == BSA_RC_SUCCESS || rc == BSA_RC_MORE_DATA || rc == BSA_RC_NO_MORE_DATA;
}

// Copied out of the descriptor, since the query loop reuses one ObjectDescriptor and the next call
// overwrites it.
struct found_object {
    ObjectName name;
    BSA_UInt32 copy_type;
    BSA_UInt64 copy_id;
};

// The image kind DB2's type names; "*" (with a warning) for any other.
const char *image_kind(tqv_logger_t logger, const char *type)
{
    // Types are compared as text, except that a full backup may also come as a decimal 4 in
    // another spelling: "04" parses to 4 with nothing left over and counts as full. "0x10" stops
    // the base 10 parse at the x, so it has to match as text. A null type becomes empty text,
    // which is not decimal and ends at the wildcard.
    const char *fn = "sqluvdel";
    const std::string t = type ? type : "";
    char *end = nullptr;
    const long n = strtol(t.c_str(), &end, 10);
    const bool decimal = !t.empty() && end && *end == '\0';
    if (t == "0" || t == "0x10" || t == "0x30" || (decimal && n == 4)) {
        tqv_logger_msg_level(logger, 5, "%s: Trying to delete DB2_OBJECT_TYPE_FULL ", fn);
        return "DB_BACKUP";
    }
    if (t == "0x13" || t == "0x33" || t == "3") {
        tqv_logger_msg_level(logger, 5, "%s: Trying to delete DB2_OBJECT_TYPE_TSP ", fn);
        return "TS_BACKUP";
    }
    // An unknown type widens the search instead of failing it: the kind becomes "*", so the
    // timestamp and sequence are left to narrow the match.
    report(logger, 1,
           msg_create(93413, 52000, "Could not determine restore type. Using the wildcard '*'."));
    return "*";
}

// The query of the action; false (after its message) for B and others.
bool make_query(qvrdb2_session_t *s, const DB2_info *info, QueryDescriptor *q)
{
    // The precision pads the node number to four digits: node 0 gives NODE0000 and node 12 gives
    // NODE0012. The name is part of the object space, so it has to match the form used when the
    // object was stored.
    char node[32];
    snprintf(node, sizeof node, "NODE%.*d", 4, info->nodeNum);
    tqv_logger_msg_level(s->logger, 5, "%s: node_name is %s", "sqluvdel", node);
    snprintf(q->objectOwner.bsaObjectOwner, sizeof q->objectOwner.bsaObjectOwner, "DB2");
    q->copyType = BSACopyType_BACKUP;
    q->objectStatus = BSAObjectStatus_ACTIVE;
    const char *alias = info->alias ? info->alias : "";
    // For alias SAMPLE on node 0 the object space becomes "/SAMPLE/NODE0000/DB2LOG/", with a
    // closing slash, and the path is a slash and DB2's file name. The alias is upper case by now,
    // because qvrdb2_check_init_input rewrote it in DB2's own record.
    if (s->action == QVRDB2_ACTION_DELETE_LOGS) {
        q->objectType = BSAObjectType_FILE;
        snprintf(q->objectName.objectSpaceName, sizeof q->objectName.objectSpaceName,
                 "%c%s%c%s%c%s%c", '/', alias, '/', node, '/', "DB2LOG", '/');
        snprintf(q->objectName.pathName, sizeof q->objectName.pathName, "%c%s", '/',
                 info->filename ? info->filename : "");
        return true;
    }
    // For a full image of SAMPLE on node 0 the object space is "/SAMPLE/NODE0000", without the
    // closing slash that logs have, and the path reads like "/DB_BACKUP.20240131120000.1". The
    // input check does not demand a timestamp or sequence for this action, so a null one becomes
    // empty text between the dots.
    if (s->action == QVRDB2_ACTION_DELETE_IMAGES) {
        q->objectType = BSAObjectType_ANY;
        const char *kind = image_kind(s->logger, info->type);
        snprintf(q->objectName.objectSpaceName, sizeof q->objectName.objectSpaceName, "/%s%c%s",
                 alias, '/', node);
        snprintf(q->objectName.pathName, sizeof q->objectName.pathName, "%c%s%c%s%c%s", '/', kind,
                 '.', info->timestamp ? info->timestamp : "", '.',
                 info->sequence ? info->sequence : "");
        return true;
    }
    // The input check accepts these actions as valid letters, so this is where they are refused.
    // The caller turns false into SQLUV_DELETE_FAILED.
    if (s->action == QVRDB2_ACTION_DELETE_ALL)
        report(s->logger, 0, msg_create(93414, kErr, "Delete All operation is not supported."));
    else
        report(s->logger, 0,
               msg_create(93415, kErr, "An unknown operation was provided for the deletion."));
    return false;
}

// Step 13: what every path after the control block was made shares.
int finish(qvrdb2_session_t *s, Init_output *out, val *handled, tqv_index_t index, int result)
{
    // The order matters: the list is printed and the result logged while the file and logger of s
    // still exist, and only then is s deleted. DB2's pVendorCB pointed at s, so it is cleared
    // right after. result passes through unchanged, and an error from tqv_end is dropped so that
    // it cannot replace the outcome.
    const char *fn = "sqluvdel";
    if (s->fp) {
        tqv_logger_msg_level(s->logger, 5, "%s: List of accumulated ssids:>>>>", fn);
        vallist_print(s->fp, handled);
        tqv_logger_msg_level(s->logger, 5, "%s: <<<<", fn);
    }
    tqv_logger_msg_level(s->logger, 5, "%s: Leaving Function: Result = %d", fn, result);
    qvrdb2_delete_session(s);
    if (out)
        out->pVendorCB = nullptr;
    if (index)
        tqv_index_destroy(index);
    vallist_free(handled);
    if (errinfo *e = tqv_end())
        msg_free(e);
    return result;
}

}  // namespace

// Works from the save time in the copy id: look up the save set, verify that it is the expected
// one, skip it if this run has met it before, then remove it. The caller owns *handled and *index,
// also after a failure. A return of 0 covers a removal, a save set already gone, a repeat and a
// removal switched off by the environment.
int qvrdb2_delete_object(qvrdb2_session_t *s, const BSA_UInt64 *copy_id, val **handled,
                         tqv_index_t *index, const char *saveset_name)
{
    const char *fn = "qvrdb2_delete_object";
    tqv_logger_msg_level(s->logger, 5, "%s: Entering.", fn);
    auto leave = [&](int rc) {
        tqv_logger_msg_level(s->logger, 5, "%s: Exiting with return code: %d.", fn, rc);
        return rc;
    };
    // The three pointers must be valid, but the list and the index handle they point to may still
    // be null: both are filled in at first use.
    if (!copy_id || !handled || !index) {
        report(s->logger, 0,
               msg_create(177128, kErr,
                          "An internal error occurred. One of the function arguments is invalid "
                          "(copy_idp/ssids_vlpp/tqvidxpp)."));
        return leave(SQLUV_DELETE_FAILED);
    }
    // The handle is really a pointer to the session, so it is tested for zero and for liveness
    // before its options are read.
    auto *xs = reinterpret_cast<qxbsa_session_t *>(s->bsa_handle);
    if (!s->bsa_handle || !qxbsa_session_is_live(xs)) {
        report(s->logger, 0,
               msg_create(93384, kErr, "An internal error. The BSA handle is invalid."));
        return leave(SQLUV_DELETE_FAILED);
    }
    // The index is opened for the same server and client as the XBSA session, which keeps the
    // look-up and the query on the same client's save sets.
    const char *server = xs->options.server_name, *client = xs->options.client_name;
    if (!server || !*server || !client || !*client) {
        report(s->logger, 0,
               msg_create(93385, kErr,
                          "An internal error. The client or server in the BSA handle is invalid."));
        return leave(SQLUV_DELETE_FAILED);
    }
    // Created for the first object and then reused, so a run over many objects opens one handle.
    // On failure *index stays null and finish has nothing to destroy.
    if (!*index) {
        tqv_logger_msg_level(s->logger, 5, "%s: calling tqv_index_create() ...", fn);
        *index = tqv_index_create(nullptr, server, client, 27, 0);
        if (!*index) {
            report(s->logger, 0,
                   msg_create(93386, kErr, "An internal error. Could not create an index handle."));
            return leave(SQLUV_DELETE_FAILED);
        }
    }
    // The left half of the copy id carries the save time, which is the key of both the media
    // database look-up and the index check below.
    const int64_t savetime = static_cast<int64_t>(copy_id->left);
    tqv_logger_msg_level(s->logger, 5, "%s: calling tqv_index_ss_t_lookup() ...", fn);
    tqv_ssinfo_s *info = nullptr;
    tqv_error_t e = tqv_index_ss_t_lookup(*index, savetime, &info);
    if (e) {
        char *text = tqv_error_get_ascii_text(e);
        tqv_logger_msg_level(s->logger, 5, "%s: tqverr msg=%s type=%lu code=%lu", fn,
                             text ? text : "", static_cast<unsigned long>(e->area),
                             static_cast<unsigned long>(e->code));
        free(text);
        // Code 9 is treated as "no such save set". It is read here because e is destroyed on the
        // next line.
        const bool gone = e->code == 9;
        tqv_error_destroy(e);
        if (info)
            tqv_free_ssinfo_t(info);
        // Gone from the media database: done only when the index holds no
        // entry of its save time either (an earlier removal half carried
        // out leaves the backup restorable).
        bool left = false;
        tqv_error_t asked = gone ? tqv_index_time_has_entries(*index, savetime, &left) : nullptr;
        if (gone && !asked && !left) {
            tqv_logger_msg_level(s->logger, 5, "%s: tqv_index_ss_t_lookup() did not find ssid", fn);
            tqv_logger_msg_level(s->logger, 5, "%s: probably manually deleted ... bypassing", fn);
            return leave(0);
        }
        // Two cases are left: the index could not be asked, or it still holds entries. Both fail
        // the deletion, since reporting success would let DB2 forget a backup that may still
        // exist; asked decides which message is given.
        if (gone) {
            char *why = asked ? tqv_error_get_ascii_text(asked) : nullptr;
            report(s->logger, 0,
                   asked ? msg_create(93387, kErr,
                                      "Could not tell whether the index still holds the entries "
                                      "of save time %s: %s",
                                      ARGDESC_STRING, std::to_string(savetime).c_str(),
                                      ARGDESC_STRING, why ? why : "")
                         : msg_create(93387, kErr,
                                      "The media database no longer holds the save set of save "
                                      "time %s, but the client file index still holds its "
                                      "entries: the backup can still be restored.",
                                      ARGDESC_STRING, std::to_string(savetime).c_str()));
            free(why);
            tqv_error_destroy(asked);
            return leave(SQLUV_DELETE_FAILED);
        }
        report(s->logger, 0,
               msg_create(93387, kErr, "Could not find the index entry for the backup."));
        return leave(SQLUV_DELETE_FAILED);
    }
    const ss_t *ss = info ? info->ss : nullptr;
    // A null saveset_name switches the name test off. Otherwise a save set without a name fails it
    // too, so a missing name is never taken for a match.
    const bool named = !saveset_name ||
                       (ss && ss->ss_name && strcmp(ss->ss_name, saveset_name) == 0);
    // The answer is used only when it has a real id and exactly the save time asked for. A near
    // match would lead to the removal of some other backup.
    if (!ss || qjui_is_zeroid(&ss->ss_ssid) || ss->ss_time != savetime || !named) {
        if (info)
            tqv_free_ssinfo_t(info);
        report(s->logger, 0,
               msg_create(93387, kErr, "Could not find the index entry for the backup."));
        return leave(SQLUV_DELETE_FAILED);
    }
    // The text form, cut to 31 characters, is the key in the handled list and the name in the log.
    // The removal uses the binary id, copied before tqv_free_ssinfo_t releases the record that
    // holds it.
    char id[64] = {};
    qjui_to_string(&ss->ss_ssid, id, 2);
    id[31] = '\0';
    const qjui_t ssid = ss->ss_ssid;
    tqv_free_ssinfo_t(info);
    tqv_logger_msg_level(s->logger, 5, "%s: Mapped savetime %lu to ssid %s", fn,
                         static_cast<unsigned long>(savetime), id);
    tqv_logger_msg_level(s->logger, 5, "%s: calling vallist_find() ...", fn);
    // Several objects can lie in one save set. The first removes it and the others find its id
    // here and count as done.
    if (vallist_find(*handled, id)) {
        tqv_logger_msg_level(s->logger, 5, "%s: duplicated ssid ... already handled ... bypassing",
                             fn);
        return leave(0);
    }
    tqv_logger_msg_level(s->logger, 5, "%s: calling vallist_insert() ...", fn);
    // Listed before the removal is tried, so the id stays in the list even if the removal fails.
    // sqluvdel stops at the first failure and therefore does not mistake such an entry for a
    // finished one.
    vallist_insert(handled, id);
    // With this variable set to yes the run goes through the look-up and checks but leaves the
    // save set in place, and still returns 0 to the caller.
    if (const char *skip = getenv("QVR_LIBKRIXDB2_SKIP_DEL_OBJ");
        qj_yesno(skip, QJ_TRUE_ELSE_NO) == QJ_WORD_YES) {
        tqv_logger_msg_level(s->logger, 5,
                             "%s: QVR_LIBKRIXDB2_SKIP_DEL_OBJ=TRUE ==> bypassing delete", fn);
        return leave(0);
    }
    // The scope travels as an attribute of the index handle, so it must be set before the removal
    // call. It comes from the option DB2_PRUNE_SCOPE and is the same for the whole run.
    if (s->prune_scope)
        attrlist_set(&(*index)->si_attrs, "DB2_PRUNE_SCOPE", s->prune_scope);
    tqv_logger_msg_level(s->logger, 5, "%s: calling tqv_index_remove_SSID() ...", fn);
    e = tqv_index_remove_SSID(*index, &ssid);
    if (e) {
        char *text = tqv_error_get_ascii_text(e);
        report(s->logger, 0,
               msg_create(93388, kErr,
                          "Could not remove the index entries for the save set from the client "
                          "index and media "
                          "database: '%s' (error type %lu, error code %lu).",
                          ARGDESC_STRING, text ? text : "", ARGDESC_UINT,
                          std::to_string(e->area).c_str(), ARGDESC_UINT,
                          std::to_string(e->code).c_str()));
        free(text);
        tqv_error_destroy(e);
        tqv_logger_msg_level(s->logger, 5, "%s: ERROR: tqv_index_remove_ failed.", fn);
        return leave(SQLUV_DELETE_FAILED);
    }
    // The scope changes only the wording of the log here; the removal itself has already been
    // done.
    if (s->prune_scope && strcasecmp(s->prune_scope, "original_copy") == 0)
        tqv_logger_msg_level(s->logger, 5, "%s: Processed cloneID of ssid %s", fn, id);
    else
        tqv_logger_msg_level(s->logger, 5, "%s: Removed ssid %s", fn, id);
    return leave(0);
}

// Failures up to and including BSAInit return SQLUV_INIT_FAILED, later ones SQLUV_DELETE_FAILED. A
// search whose objects all belong to other instances still succeeds, with an empty transaction.
extern "C" int sqluvdel(Init_input *in, Init_output *out, Return_code *rc)
{
    const char *fn = "sqluvdel";
    // Tested before anything is set up, so there is nothing to release. DB2 is told the deletion
    // succeeded although no save set was touched.
    if (const char *keep = qvrdb2_getenvp(nullptr, "QVR_SAVESET_DELETE");
        qj_yesno(keep, QJ_TRUE_FALSE_WORDS) == QJ_WORD_NO)
        return SQLUV_OK;
    setSignals();
    char *mesdir = find_krix_mes_dir();
    errinfo *err = tqv_init("qvr-kxdb2", mesdir, 0, nullptr);
    free(mesdir);
    if (err) {
        msg_free(err);
        qvrdb2_set_site(rc, 2010, SQLUV_INIT_FAILED);
        return SQLUV_INIT_FAILED;
    }
    *printby_utf8() = 1;
    print_timestamps(0);
    if (!qvrdb2_open_initial_global_debug_file()) {
        // errno may be zero when the debug file fails to open, so a fixed code stands in and the
        // site never reports zero as a failure.
        qvrdb2_set_site(rc, 2032, errno ? errno : SQLUV_INIT_FAILED);
        return SQLUV_INIT_FAILED;
    }
    qvrdb2_session_t *s = nullptr;
    if (qvrdb2_create_session(&s) != 0) {
        qvrdb2_set_site(rc, 2057, SQLUV_INIT_FAILED);
        return SQLUV_INIT_FAILED;
    }
    if (out)
        out->pVendorCB = s;
    tqv_logger_msg_level(s->logger, 5, "%s: Entering Function", fn);
    log_environment(nullptr);
    val *handled = nullptr;
    tqv_index_t index = nullptr;
    // Besides checking, this call fills the action, the environment vector and the prune scope in
    // s, which the steps below depend on. Its own result code is not passed on.
    if (!in || !in->DB2_session || qvrdb2_check_init_input(s->logger, s, in) != 0) {
        qvrdb2_set_site(rc, 2085, SQLUV_INIT_FAILED);
        log_message(0, s->fp, fn, "ERROR");
        return finish(s, out, handled, index, SQLUV_INIT_FAILED);
    }
    log_session(s);
    QueryDescriptor q;
    ObjectDescriptor d;
    // Both descriptors are prepared before BSAInit, so a failure here can go straight to finish
    // with no XBSA session to close.
    if (_qxbsa_init_querydescriptor(&q) != 0) {
        qvrdb2_set_site(rc, 2116, SQLUV_INIT_FAILED);
        return finish(s, out, handled, index, SQLUV_INIT_FAILED);
    }
    if (_qxbsa_init_objectdescriptor(&d) != 0) {
        qvrdb2_set_site(rc, 2107, SQLUV_INIT_FAILED);
        return finish(s, out, handled, index, SQLUV_INIT_FAILED);
    }
    ObjectOwner owner = {};
    snprintf(owner.bsaObjectOwner, sizeof owner.bsaObjectOwner, "DB2");
    // The Quit flag belongs to the process, so its reset and BSAInit stay together under one lock.
    LockBSASection(1);
    // The flag is the process's: an earlier session that stopped on a failure
    // (a cut stream) left it set, and the init's own waits end on it.
    if (Quit == 1) {
        Quit = 0;
        tqv_logger_msg_level(s->logger, 2,
                             "%s: Resetting the Quit flag to FALSE and continuing the operation.",
                             fn);
    }
    int r = BSAInit(&s->bsa_handle, nullptr, &owner, s->envp);
    UnlockBSASection(1);
    if (r != 0) {
        // The handle is zeroed because no session exists, and the exit uses finish directly
        // instead of terminate.
        s->bsa_handle = 0;
        qvrdb2_set_site(rc, 2206, r);
        return finish(s, out, handled, index, SQLUV_INIT_FAILED);
    }
    DB2_info *info = in->DB2_session;
    // Closes the session first, because finish deletes s and with it the handle. Transactions must
    // already be ended or not yet begun when this is called.
    auto terminate = [&](int result) {
        BSATerminate(s->bsa_handle);
        s->bsa_handle = 0;
        return finish(s, out, handled, index, result);
    };
    if (!make_query(s, info, &q))
        return terminate(SQLUV_DELETE_FAILED);
    log_querydescriptor(s->logger, fn, &q);
    r = BSAQueryObjectDB2(s->logger, s->bsa_handle, &q, &d, &s->query_pattern, info->db2instance);
    if (!returned(r)) {
        report(s->logger, 0, msg_create(93416, kErr, "Query could not find a match."));
        return terminate(SQLUV_DELETE_FAILED);
    }
    // The search is read to its end before anything is deleted, so removals cannot disturb a query
    // in progress. The 100 is only an initial capacity, not a limit.
    std::vector<found_object> objects;
    objects.reserve(100);
    for (;;) {
        // The names in the query do not contain the instance, so objects of a like-named database
        // in another instance can match. They are filtered out here by their object info.
        if (qvrdb2_check_objectInfo_and_instanceName(d.objectInfo, info->db2instance))
            objects.push_back({d.objectName, d.copyType, d.copyId});
        else
            tqv_logger_msg_level(
                s->logger, 5,
                "%s: The backup image does not belong to the current DB2 instance %s.", fn,
                info->db2instance ? info->db2instance : "");
        // Tested after the descriptor was taken. With three objects the codes run MORE_DATA,
        // MORE_DATA, NO_MORE_DATA, and the third is still collected before the loop ends.
        if (r == BSA_RC_NO_MORE_DATA)
            break;
        r = BSAGetNextQueryObjectDB2(s->logger, s->bsa_handle, &d, s->query_pattern);
        if (!returned(r))
            break;
    }
    if (BSABeginTxn(s->bsa_handle) != 0)
        return terminate(SQLUV_DELETE_FAILED);
    for (const found_object &o : objects) {
        // The save set name expected for this object, built from the owner and object space. It is
        // a heap copy, freed once the call has compared it.
        char *name = get_saveset_name(q.objectOwner.bsaObjectOwner, o.name.objectSpaceName);
        const int removed = qvrdb2_delete_object(s, &o.copy_id, &handled, &index, name);
        free(name);
        // The first failure ends the run: the transaction is aborted before terminate closes the
        // session, and the remaining objects are not tried.
        if (removed != 0) {
            report(s->logger, 0,
                   msg_create(93417, kErr,
                              "Could not perform a deletion operation. The Operate Corvane "
                              "privileges might be missing."));
            BSAEndTxn(s->bsa_handle, BSAVote_ABORT);
            return terminate(SQLUV_DELETE_FAILED);
        }
    }
    if (BSAEndTxn(s->bsa_handle, BSAVote_COMMIT) != 0)
        return terminate(SQLUV_DELETE_FAILED);
    return terminate(SQLUV_OK);
}
