// The snapshot restore session over the metadata index and the service.
#include "db2/acs/acs_restore.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "db2/acs/acs_config.h"
#include "db2/acs/acs_error.h"
#include "db2/acs/acs_logger.h"
#include "liblocal/core/qjalloc.h"
#include "messages/attrlist.h"

namespace {

// The (object id, group id) pairs restored so far. The set is shared by the whole process and
// outlives a session, which lets a repeated or group-wise snapshot() skip finished work. Both ids
// are in the key so that a group done for one object does not count for another.
std::set<std::pair<uint64_t, uint32_t>> Restored;

errinfo *failed_call(const char *name)
{
    return msg_create(68581, 5, "ERROR: %s call failed\n", ARGDESC_STRING, name);
}

// Compares whole path components, so "a/../b" is caught while "a..b" is not.
bool has_dotdot(const std::string &rest)
{
    size_t at = 0;
    while (at <= rest.size()) {
        size_t end = rest.find('/', at);
        if (end == std::string::npos)
            end = rest.size();
        if (rest.compare(at, end - at, "..") == 0)
            return true;
        at = end + 1;
    }
    return false;
}

}  // namespace

void acs_restore_forget()
{
    Restored.clear();
}

// Moves a path below the relocation directory by cutting off as many characters as the common
// prefix has. With reloc "/r", prefix "/db2/data/" and path "/db2/data/c1/f", 10 characters go and
// "/r/c1/f" results. The prefix is cut by length and not compared, so it must come from findMcp
// over the same paths. An empty result means that the path was refused.
std::string acs_relocated_name(const char *reloc, const char *mcp, const char *path)
{
    size_t skip = std::strlen(mcp);
    const size_t length = std::strlen(path);
    if (skip > length)
        skip = length;
    while (skip < length && path[skip] == '/')
        ++skip;
    const std::string rest(path + skip, length - skip);
    // A parent component in the rest could lead the target out of the relocation directory.
    if (has_dotdot(rest))
        return "";
    char name[12288];
    std::snprintf(name, sizeof name, "%s%c%s", reloc, '/', rest.c_str());
    return name;
}

RestoreSnapshot::~RestoreSnapshot()
{
    AcsTrace t("RestoreSnapshot::~RestoreSnapshot()");
}

int RestoreSnapshot::begin()
{
    AcsTrace t("RestoreSnapshot::begin()");
    getSnapApiObject();
    if (int rc = isSnapAPIObjectValid())
        return rc;
    const char *order = acs_cfg_value(cfg(), "RESTORE_TYPE_ORDER");
    if (order && std::strstr(order, "force_rollback")) {
        setErrorInfo(msg_create(69366, 5,
                                "ERROR: Snapvane force_rollback option is not supported with "
                                "restore.\n"));
        return -1;
    }
    setPollIntervalFrom(cfg(), 1);
    // The attribute goes into the list before initSnapshotSession, and through the slot because
    // attrlist_set may change the head.
    const char *mode = attrlist_getvalue(cfg(), "QVR_DB2CAT_MODE");
    if (mode && std::strcmp(mode, "enabled") == 0)
        attrlist_set(cfgSlot(), "application_mode", "db2");
    // The operation type is set only on an initialised session. A failure that left no error of
    // its own gets a general one.
    const int rc = initSnapshotSession();
    if (rc == 0)
        m_snapApiP->setOperationType(PB_OP_RESTORE);
    else if (!getErrorInfo())
        setErrorInfo(msg_create(68232, 5, "ERROR: Failed to intialize the session\n"));
    return rc;
}

int RestoreSnapshot::beginQuery()
{
    AcsTrace t("RestoreSnapshot::beginQuery()");
    m_cfx.destroyTQVIndex();
    m_cfx.setCfgAttrList(cfg());
    // The lookup uses the timestamp when there is one and the instance otherwise; database and
    // partition are matched afterwards in querySaveTime.
    const int qrc = m_timeStampP && *m_timeStampP ? m_cfx.queryByTimeStamp(m_timeStampP)
                                                  : m_cfx.queryByInstanceName();
    if (qrc != 0) {
        recordOr(m_cfx.getErrorInfo(), failed_call("RestoreSnapshot::beginQuery"));
        return qrc;
    }
    const std::list<tqv_ssinfo_s *> pages = m_cfx.getQueryResults();
    if (pages.empty()) {
        setErrorInfo(msg_create(125475, 55000,
                                "Unable to find the metadata record matches for the query.\n"));
        return -1;
    }
    std::list<idxrec6 *> records;
    for (const tqv_ssinfo_s *p : pages)
        for (uint32_t i = 0; i < p->count; ++i)
            if (p->records[i])
                records.push_back(p->records[i]);
    if (int rc = querySaveTime(records))
        return rc;
    // Checked now so that an unreadable relocation directory fails the query, before any restore
    // work has started.
    const char *reloc = attrlist_getvalue(cfg(), "QVR_RELOCATION_PATH");
    if (reloc && *reloc && access(reloc, R_OK) != 0) {
        setErrorInfo(msg_create(68582, 5, "ERROR: Can not access the relocation path %s\n",
                                ARGDESC_STRING, reloc));
        return -1;
    }
    return 0;
}

// Picks the first record, in the order given, whose database and partition match and whose save
// set still exists, and adds that one object to the map. Both DBNAME and PARTITION are required.
int RestoreSnapshot::querySaveTime(std::list<idxrec6 *> records)
{
    AcsTrace t("RestoreSnapshot::querySaveTime()");
    const char *db = acs_cfg_value(cfg(), "DBNAME");
    if (!db) {
        setErrorInfo(msg_create(68282, 5, "ERROR: The Database name is null\n"));
        return -1;
    }
    const char *part_text = acs_cfg_value(cfg(), "PARTITION");
    if (!part_text) {
        setErrorInfo(msg_create(68283, 5, "ERROR: The partition number is null\n"));
        return -1;
    }
    const int part = std::atoi(part_text);
    if (records.empty())
        return -1;
    bool found = false;
    for (idxrec6 *rec : records) {
        db2_acs_key_md_s key{};
        if (m_cfx.extractKeyMD(rec, key) != 0) {
            acs_free_key_md(&key);
            recordOr(m_cfx.getErrorInfo(),
                     msg_create(69365, 5, "ERROR: Couldn't extract %s Metadata.\n", ARGDESC_STRING,
                                "Key"));
            return -1;
        }
        const bool match = key.dbname && std::strcmp(key.dbname, db) == 0 &&
                           key.partition == static_cast<uint32_t>(part) &&
                           m_cfx.saveSetExists(rec->sr_savetime);
        if (!match) {
            log_fmt(1, "Skipping meta entry of the db %s on partition %d.\n",
                    key.dbname ? key.dbname : "", static_cast<int>(key.partition));
            acs_free_key_md(&key);
            continue;
        }
        acs_free_key_md(&key);
        if (int rc = m_cfx.queryBySaveTime(qvrfx6_qtime{1, rec->sr_savetime, {}}); rc != 0) {
            recordOr(m_cfx.getErrorInfo(), failed_call("RestoreSnapshot::beginQuery"));
            return rc;
        }
        found = true;
        break;
    }
    if (!found) {
        setErrorInfo(msg_create(161386, 55000,
                                "Unable to find the backup metadata record for database %s on the "
                                "partition %d.\n",
                                ARGDESC_STRING, db, ARGDESC_INT, std::to_string(part).c_str()));
        return -1;
    }
    std::vector<tqv_ssinfo_s *> times = m_cfx.getQueryTimeResults();
    auto *md = static_cast<db2_acs_object_md_s *>(xcalloc(1, sizeof(db2_acs_object_md_s)));
    if (m_cfx.assembleObjectMetaData(times, *md) != 0) {
        recordOr(m_cfx.getErrorInfo(),
                 msg_create(125477, 55000, "Unable to extract the '%s' metadata.\n", ARGDESC_STRING,
                            "Object"));
        acs_free_object_md(md);
        return -1;
    }
    addMetaDataObject(md);
    return 0;
}

// Finds the deepest directory common to all paths and returns it with its trailing slash, as a
// string the caller frees. "/db2/data/a" and "/db2/data/b" differ at index 10 and the last shared
// slash is at 9, so the first 10 characters remain. A single path comes back whole; paths with no
// shared slash give "/".
char *RestoreSnapshot::findMcp(db2_acs_path_md_s *paths)
{
    if (!paths || !paths->path)
        return nullptr;
    const std::string first = paths->path;
    size_t length = first.size();
    bool root = false;
    for (const db2_acs_path_md_s *p = paths->next; p && !root; p = p->next) {
        const std::string path = p->path ? p->path : "";
        if (path.empty() || first.empty() || path[0] != first[0]) {
            root = true;
            continue;
        }
        size_t i = 0, last_slash = std::string::npos;
        while (i < length && i < path.size() && first[i] == path[i]) {
            if (first[i] == '/')
                last_slash = i;
            ++i;
        }
        // The prefix stays whole only when both texts end together. If one path is the parent of
        // another, as "/db2/data" and "/db2/data/x", the prefix goes back to "/db2/", which keeps
        // "data" in both relocated names.
        if (i == length && i == path.size())
            continue;
        if (last_slash == std::string::npos)
            root = true;
        else
            length = last_slash + 1;
    }
    return xstrdup(root ? "/" : first.substr(0, length).c_str());
}

int RestoreSnapshot::snapshot()
{
    AcsTrace t("RestoreSnapshot::snapshot()");
    if (int rc = isSnapAPIObjectValid())
        return rc;
    const char *reloc = acs_cfg_value(cfg(), "QVR_RELOCATION_PATH");
    auto it = m_objectMetaDataMap.find(m_requestedObjectID);
    if (it == m_objectMetaDataMap.end() || !it->second) {
        setErrorInfo(msg_create(
            125478, 55000,
            "Unable to find a match for the requested metadata object ID "
            "'%d'.\nThe number of the available objects is %lu.\n",
            ARGDESC_INT, std::to_string(static_cast<int>(m_requestedObjectID)).c_str(),
            ARGDESC_LONG,
            std::to_string(static_cast<unsigned long>(m_objectMetaDataMap.size())).c_str()));
        log_mesg(acs_err_text(getErrorInfo()), 0);
        return -1;
    }
    db2_acs_object_md_s *md = it->second;
    char *mcp = nullptr;
    // Only a relocation needs the common prefix. Otherwise mcp stays null, which free accepts.
    if (reloc) {
        mcp = findMcp(md->paths);
        if (!mcp || !*mcp) {
            std::free(mcp);
            setErrorInfo(msg_create(68584, 5, "ERROR: Invalid MCP\n"));
            return -1;
        }
    }
    ObjectHandler handler;
    std::vector<uint32_t> groups;
    int rc = 0;
    for (const db2_acs_path_md_s *p = md->paths; p; p = p->next) {
        // An empty group list selects every group. Groups restored earlier are left out, so the
        // call can be repeated.
        const bool wanted = m_groupVector.empty() ||
                            std::find(m_groupVector.begin(), m_groupVector.end(),
                                      static_cast<int>(p->group_id)) != m_groupVector.end();
        if (!wanted || Restored.count({md->object_id, p->group_id}))
            continue;
        auto *obj = new PBObject(p->path);
        if (reloc) {
            const std::string name = acs_relocated_name(reloc, mcp, p->path);
            if (name.empty()) {
                setErrorInfo(msg_create(68582, 5, "ERROR: Can not access the relocation path %s\n",
                                        ARGDESC_STRING, p->path));
                // The object is not in the handler yet, so the clean-up at the end would miss it.
                // The break still leads there for the ones already added.
                delete obj;
                rc = -1;
                break;
            }
            obj->setObjectName(name.c_str());
        }
        // The index name stays the path from the metadata, even when the object name was
        // relocated.
        obj->setIndexName(p->path);
        obj->generateIndex(0);
        attr *mover = nullptr;
        attrlist_set(&mover, "savetime", std::to_string(p->sstime).c_str());
        obj->setMoverAttributes(mover);
        handler.add(obj);
        groups.push_back(p->group_id);
    }
    std::free(mcp);
    // A copy of the pointers, needed because the handler is cleaned up before the objects are
    // deleted.
    const std::vector<PBObject *> objects = handler.getObjectVector();
    if (rc == 0 && objects.empty())
        return 0;  // every wanted path was restored before
    // A successful open marks the operation as open, so end() closes it even when a later step
    // here fails.
    if (rc == 0) {
        m_snapApiP->setObjectList(handler.getCPbObjectList());
        rc = m_snapApiP->openService(getSnapParameters(), cfg());
        if (rc != 0)
            recordOr(m_snapApiP->getErrorInfo(),
                     msg_create(68236, 5,
                                "ERROR: The RUV API call %s failed :  Return code is %d\n",
                                ARGDESC_STRING, "pb_open", ARGDESC_INT,
                                std::to_string(rc).c_str()));
        else
            m_operationOpened = 1;
    }
    // Prepare and restore each start work in the service and are followed by a wait; a nonzero
    // code skips the remaining steps.
    if (rc == 0) {
        rc = m_snapApiP->prepareService(handler.getCPbObjectList());
        if (rc == 0)
            rc = waitForObjectsToComplete(PB_TYPE_PREPARE, handler, 0);
        if (rc == 0)
            rc = m_snapApiP->restoreSnapshot(handler.getCPbObjectList());
        if (rc == 0)
            rc = waitForObjectsToComplete(PB_TYPE_RESTORE, handler, 0);
        if (rc != 0)
            recordOr(getErrorInfo() ? getErrorInfo() : m_snapApiP->getErrorInfo(),
                     failed_call("RestoreSnapshot::snapshot()"));
    }
    // The data is back by now, so a failed clean-up is recorded and logged but leaves the return
    // code at 0.
    if (rc == 0) {
        int prc = m_snapApiP->cleanupSnapshot(handler.getCPbObjectList());
        if (prc == 0)
            prc = waitForObjectsToComplete(PB_TYPE_POSTPARE, handler, 0);
        if (prc != 0) {
            recordOr(m_snapApiP->getErrorInfo(),
                     msg_create(125479, 55000, "Unable to start the '%s' process.\n",
                                ARGDESC_STRING, "RestoreSnapshot::snapshot()::cleanupSnapshot()"));
            log_fmt(
                0,
                "An error occurred during clean-up of the snapshot session, calling pb_postpare():%s",
                acs_err_text(getErrorInfo()));
        }
        // Marked only after the whole restore succeeded: marking inside the path loop would skip
        // the second path of a group, and a failed group could not be tried again.
        for (uint32_t g : groups)
            Restored.insert({md->object_id, g});
    }
    handler.cleanup();
    for (PBObject *o : objects)
        delete o;
    // Minutes become seconds: 2 gives a pause of 120. A failed restore returns without the delay.
    if (rc == 0 && m_minsSleepBeforeReturn > 0) {
        log_fmt(1, "Delay %d mins after RUV postpare.", static_cast<int>(m_minsSleepBeforeReturn));
        AcsTrace s("Sleeping");
        acs_pause(m_minsSleepBeforeReturn * 60);
    }
    return rc;
}

int RestoreSnapshot::end()
{
    AcsTrace t("RestoreSnapshot::end()");
    // Without an open operation there is nothing to close, as after a snapshot() that found every
    // path restored before.
    if (m_operationOpened != 1)
        return 0;
    // Cleared before the close, so a second end() does not close again even if this one fails.
    m_operationOpened = 0;
    const int rc = m_snapApiP->closeOperation();
    if (rc != 0)
        recordOr(m_snapApiP->getErrorInfo(), failed_call("RestoreSnapshot::end()"));
    return rc;
}

// Releases the index only; the object record stays in the session's map for snapshot().
int RestoreSnapshot::endQuery()
{
    m_cfx.destroyTQVIndex();
    return 0;
}

int RestoreSnapshot::terminate()
{
    AcsTrace t("RestoreSnapshot::terminate()");
    if (int rc = isSnapAPIObjectValid())
        return rc;
    // The index client is cleaned up even when ending the session fails, and that failure is still
    // the result.
    const int rc = m_snapApiP->endSession();
    if (rc != 0)
        recordOr(m_snapApiP->getErrorInfo(), failed_call("RestoreSnapshot::terminate()"));
    m_cfx.cleanup();
    return rc;
}
