// The item list: queries of the most recent objects, directory walks, links
// and the dealing of items over the children by save time.
#include "lotus/recov_list.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <unistd.h>

#include "backup/lotus/lotus_util.h"
#include "backup/lotus/notes/notes_util.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "lotus/recov_query.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/browse_path.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/retrieval/recover_session.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "xbsa/qxbsa_query.h"

namespace {

constexpr uint32_t NOTES_NAME_SPACE = 7;

BSA_Handle bsa(const qxlotus_recov_t *ctx)
{
    return reinterpret_cast<BSA_Handle>(ctx->handle);
}

[[noreturn]] void throw_xbsa(tqv_logger_t logger, int msgnum, const char *format, int rc)
{
    errinfo *text = notes_bsa_error(rc);
    tqv_logger_errinfo_msg_level(logger, 1, text);
    msg_free(text);
    throw runtime_errinfo(msg_create(msgnum, 53000, format, ARGDESC_INT, inttostr(rc)));
}

void check_signal()
{
    if (Notes_session && Notes_session->signalNumber)
        throw runtime_errinfo(msg_create(79794, 53000, "The process %d was terminated (%d).\n",
                                         ARGDESC_INT, inttostr(static_cast<int>(getpid())),
                                         ARGDESC_INT,
                                         inttostr(static_cast<int>(Notes_session->signalNumber))));
}

time_t create_time(const recov_item *item)
{
    struct tm t = item->obj.descriptor.createTime;
    return qj_mktime2(&t);
}

// Appends to a path name within its field; false when it does not fit.
bool append_path(QueryDescriptor *query, const char *tail)
{
    char *path = query->objectName.pathName;
    const size_t used = strlen(path);
    if (used + strlen(tail) >= sizeof query->objectName.pathName)
        return false;
    strcat(path, tail);
    return true;
}

}  // namespace

bool RecovItemList::ByPath::operator()(const recov_item *a, const recov_item *b) const
{
    return strcmp(a->obj.descriptor.objectName.pathName, b->obj.descriptor.objectName.pathName) < 0;
}

RecovItemList::RecovItemList(tqv_logger_t logger, qxlotus_recov_t *ctx)
    : m_logger(logger), m_ctx(ctx)
{}

RecovItemList::~RecovItemList()
{
    for (auto &[child, set] : m_items)
        for (recov_item *item : set)
            freeRecovItem(item);
}

void RecovItemList::beginTxn()
{
    if (const int rc = BSABeginTxn(bsa(m_ctx)))
        throw_xbsa(m_logger, 62341, "The call to BSABeginTxn() failed.(%d)", rc);
}

void RecovItemList::endTxn()
{
    if (const int rc = BSAEndTxn(bsa(m_ctx), BSAVote_COMMIT))
        throw_xbsa(m_logger, 62344, "The call to BSAEndTxn() failed.(%d)", rc);
}

void RecovItemList::queryMostRecent(QueryDescriptor *query, qxbsa_object_t *area)
{
    qxbsa_object_t *found = nullptr;
    const int rc = _qxbsa_query_most_recent_object(m_ctx->handle, query, &found);
    if (rc == BSA_RC_NO_MATCH)
        throw notfound_errinfo(msg_create(
            97541, 53000,
            "Unable to find a full backup for the database '%s'. \nEnsure that the database has "
            "had a full backup, the save set is browsable, and QVR_BACKUP_PATHS has a valid value "
            "with the correct case.",
            ARGDESC_STRING, query->objectName.pathName));
    if (rc != 0) {
        if (found)
            _qxbsa_delete_qxbsa_object_t(m_ctx->handle, found);
        throw_xbsa(m_logger, 145342, "The _qxbsa_query_most_recent_object() call failed.(%d)", rc);
    }
    if (!found)
        return;
    recov_item holder{};
    recov_copy_object(&holder, found);
    *area = holder.obj;
    _qxbsa_delete_qxbsa_object_t(m_ctx->handle, found);
}

void RecovItemList::addEntry(QueryDescriptor *query)
{
    if (m_ctx->numberChildren > 0)
        m_numberOfChildProcs = static_cast<int>(m_ctx->numberChildren);
    qxbsa_object_t area{};
    try {
        queryMostRecent(query, &area);
    } catch (notfound_errinfo &e) {
        if (!append_path(query, "/"))
            throw;
        msg_free(e.get_errinfo());
        queryMostRecent(query, &area);
    }
    struct Release {
        qxbsa_object_t &o;
        ~Release() { free(o.record.sr_filename); }
    } release{area};
    switch (area.descriptor.objectType) {
    case BSAObjectType_DIRECTORY:
        addDirectoryEntries(&area, query);
        break;
    case BSAObjectType_DATABASE:
        addDatabaseObject(&area, query);
        break;
    default:
        tqv_logger_msg_level(m_logger, 3, "objecttype %d for %s",
                             static_cast<int>(area.descriptor.objectType),
                             area.descriptor.objectName.pathName);
    }
}

void RecovItemList::initIndexBrowse()
{
    if (m_indexBrowseStarted)
        return;
    set_client_namespace(NOTES_NAME_SPACE);
    if (errinfo *err = indexbr_init(m_ctx->programPath ? m_ctx->programPath : "krixnotesrestore"))
        throw runtime_errinfo(err);
    char path[4096] = "";
    if (errinfo *err = recover_session_init(m_ctx->client, m_ctx->server, path, 17, 0))
        throw runtime_errinfo(err);
    m_indexBrowseStarted = 1;
}

void RecovItemList::addDirectoryEntries(const qxbsa_object_t *o, QueryDescriptor *query)
{
    initIndexBrowse();
    browse_entry *top = createentries_conv(o->descriptor.objectName.pathName, 1);
    if (indexbr_get()->stop_expand)
        throwIndexSilent(o->descriptor.objectName.pathName);
    if (top)
        getDirEntries(top->e_child, query);
}

void RecovItemList::throwIndexSilent(const char *path)
{
    throw runtime_errinfo(msg_create(0, 53000,
                                     "%s: The client file index of %s did not answer for '%s'.",
                                     ARGDESC_STRING, "RecovItemList::getDirEntries", ARGDESC_STRING,
                                     m_ctx->server ? m_ctx->server : "", ARGDESC_STRING, path));
}

void RecovItemList::getDirEntries(browse_entry *entries, QueryDescriptor *query)
{
    for (browse_entry *ep = entries; ep;) {
        check_signal();
        browse_entry *next = ep->e_next;
        const char *at = entrypath(ep);
        const std::string path = at ? at : "";
        const browse_entry *expanded = expand_ep(ep, 1);
        // An index that stopped answering (here or below the entry) ends the
        // walk: what it did not answer is not known missing.
        if (indexbr_get()->stop_expand)
            throwIndexSilent(path.c_str());
        if (!expanded) {
            // A listing names every entry of a connecting directory, saved or not;
            // one the index lacks is gone from the tree.
            tqv_logger_msg_level(m_logger, 5, "%s: %s is not in this backup.",
                                 "RecovItemList::getDirEntries", path.c_str());
            ep = next;
            continue;
        }
        if (entry_isdir(ep)) {
            getDirEntries(ep->e_child, query);
            freeentries(&ep->e_child);
        } else if (!(entry_get_appflags(ep) & (0x10 | 0x10000000))) {
            query->objectType = BSAObjectType_DATABASE;
            notes_strlcpy(entrypath(ep), query->objectName.pathName,
                          sizeof query->objectName.pathName);
            tqv_logger_msg_level(m_logger, 3, "%s: objname: %s", "RecovItemList::getDirEntries",
                                 query->objectName.pathName);
            qxbsa_object_t area{};
            queryMostRecent(query, &area);
            try {
                addDatabaseObject(&area, query);
            } catch (...) {
                free(area.record.sr_filename);
                throw;
            }
            free(area.record.sr_filename);
        }
        ep = next;
    }
}

void RecovItemList::addDatabaseObject(const qxbsa_object_t *o, QueryDescriptor *query)
{
    const uint32_t kind = bmlGetFileKind(o->descriptor.objectInfo);
    if (kind == BML_KIND_TXNLOG || o->descriptor.objectType != BSAObjectType_DATABASE)
        return;
    if (kind == BML_KIND_DB_LINK || kind == BML_KIND_DIR_LINK) {
        if (m_ctx->followLinks)
            addLinkTarget(o, query);
        if (!m_ctx->linkObjects)
            return;
    }
    addItem(o);
}

void RecovItemList::addLinkTarget(const qxbsa_object_t *o, QueryDescriptor *query)
{
    QueryDescriptor copy = *query;
    const char *info = o ? o->descriptor.objectInfo : "";
    const char *semi = strrchr(info, ';');
    // The target follows ";link="; a shorter tail names none.
    if (!semi || strlen(semi) < 6)
        throw runtime_errinfo(msg_create(
            22257, 53000, "The object information in object '%s' is in an invalid format: %s",
            ARGDESC_STRING, o ? o->descriptor.objectName.pathName : "NULL", ARGDESC_STRING, info));
    notes_strlcpy(semi + 6, copy.objectName.pathName, sizeof copy.objectName.pathName);
    copy.objectType = BSAObjectType_ANY;
    try {
        addEntry(&copy);
    } catch (notfound_errinfo &e) {
        tqv_logger_errinfo_msg_level(m_logger, 1, e.get_errinfo());
        msg_free(e.get_errinfo());
    }
}

recov_item *RecovItemList::getNewItem(const qxbsa_object_t *o)
{
    recov_item *item = newRecovItem();
    if (!item)
        throw runtime_errinfo(msg_create(29923, 53000, "Not enough memory for the recov_item.\n"));
    if (m_ctx->relocation)
        item->reloc = strdup(m_ctx->relocation);
    recov_copy_object(item, o);
    tqv_logger_msg_level(m_logger, 1, "%s: Add %s:%s(%s) to recover list.",
                         "RecovItemList::getNewItem", o->descriptor.objectName.objectSpaceName,
                         o->descriptor.objectName.pathName, o->descriptor.objectInfo);
    return item;
}

int RecovItemList::addItem(const qxbsa_object_t *o)
{
    return addRecovItem(getNewItem(o));
}

int RecovItemList::addRecovItem(recov_item *item)
{
    const time_t t = create_time(item);
    int child = 0, type = 0;
    if (auto found = m_times.find(t); found != m_times.end()) {
        std::tie(child, type) = found->second;
    } else {
        try {
            type = retrieveRecovStreamType(item);
        } catch (...) {
            freeRecovItem(item);
            throw;
        }
        child = m_timeIndex % m_numberOfChildProcs;
        ++m_timeIndex;
        m_times.emplace(t, std::pair{child, type});
        tqv_logger_msg_level(m_logger, 5,
                             "%s: time = %ld, childNr = %d, recovStreamType = %d, m_timeIndex = "
                             "%d, m_numberOfChildProcs = %d, path=%s ",
                             "RecovItemList::addRecovItem", static_cast<long>(t), child, type,
                             m_timeIndex, m_numberOfChildProcs,
                             item->obj.descriptor.objectName.pathName);
    }
    item->recovStreamType = type;
    if (!m_items[child].insert(item).second)
        freeRecovItem(item);
    return child;
}

int RecovItemList::retrieveRecovStreamType(const recov_item *item)
{
    struct tm when = item->obj.descriptor.createTime;
    const time_t t = qj_mktime(&when);
    if (m_ctx->server && *m_ctx->server)
        mmdb_server(m_ctx->server);
    ss_t *ss = nullptr;
    errinfo *err = get_ss_bytime(m_ctx->client, t, &ss, 1, 30);
    // Another save set's record would give another set's stream type.
    if (!err && (!ss || ss->ss_time != t))
        err = msg_create(79701, 5, "Could not find saveset for time '%s'\n", ARGDESC_STRING,
                         std::to_string(static_cast<long long>(t)).c_str());
    int type = RECOV_STREAM_PLAIN;
    if (!err && attrlist_hasattr(ss->ss_al, "*De-duplication", "Yes"))
        type = RECOV_STREAM_DEDUP;
    if (ss)
        ss_rec_free(ss);
    if (err)
        throw runtime_errinfo(err);
    tqv_logger_msg_level(m_logger, 5, "%s: path = %s, recovStreamType = %d",
                         "RecovItemList::retrieveRecovStreamType",
                         item->obj.descriptor.objectName.pathName, type);
    return type;
}

errinfo *queryPathsRecovList(qxlotus_recov_t *ctx, RecovItemList *list)
{
    const char *fn = "queryPathsRecovList";
    tqv_logger_entry_msg(ctx->logger, fn);
    QueryDescriptor query;
    get_query_desc(ctx, &query);
    list->beginTxn();
    errinfo *result = nullptr;
    auto keep = [&result](errinfo *err) {
        if (result)
            msg_free(result);
        result = err;
    };
    for (const val *path = ctx->recoverPaths; path; path = path->next) {
        notes_strlcpy(path->text, query.objectName.pathName, sizeof query.objectName.pathName);
        try {
            list->addEntry(&query);
        } catch (runtime_errinfo &e) {
            keep(e.get_errinfo());
        } catch (logic_errinfo &e) {
            keep(e.get_errinfo());
        } catch (errinfo *e) {
            keep(e);
        } catch (std::exception &e) {
            keep(msg_create(89781, 53000, "%s: Caught unexpected error (%s).\n", ARGDESC_STRING, fn,
                            ARGDESC_STRING, e.what()));
        }
    }
    list->endTxn();
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, result);
    return result;
}
