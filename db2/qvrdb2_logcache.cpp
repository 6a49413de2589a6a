// The archived-log cache: entries per node and number in ordered maps, the
// build over one node's log object space, the pool and its look-ups.
#include "db2/qvrdb2_logcache.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <list>
#include <memory>

#include "db2/qvrdb2_query.h"
#include "db2/qvrdb2_restore.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjyesno.h"
#include "module/app/krix_install.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_session.h"

namespace {

std::list<std::unique_ptr<DB2LOGCache>> pool;

bool present(const char *s)
{
    return s && *s;
}

bool returned(int rc)
{
    return rc == BSA_RC_SUCCESS || rc == BSA_RC_MORE_DATA || rc == BSA_RC_NO_MORE_DATA;
}

void copy_desc(BSA_Handle handle, ObjectDescriptor *dst, const ObjectDescriptor &src)
{
    if (!handle)
        return;
    auto *s = reinterpret_cast<qxbsa_session_t *>(handle);
    if (!qxbsa_session_is_live(s))
        s = nullptr;
    ObjectDescriptor copy = src;
    if (s)
        _qxbsa_copy_objectdescriptor(s, dst, &copy);
    else
        *dst = src;
}

void log_error(tqv_logger_t logger, int level, errinfo *e)
{
    if (!e)
        return;
    tqv_logger_errinfo_msg_level(logger, level, e);
    msg_free(e);
}

}  // namespace

void DB2LOGChain::setObjDesc(BSA_Handle handle, const ObjectDescriptor &d)
{
    copy_desc(handle, &desc_, d);
}
void DB2LOGSequence::setObjDesc(BSA_Handle handle, const ObjectDescriptor &d)
{
    copy_desc(handle, &desc_, d);
}

bool DB2LOGCache::is_db2inst_db_cache(const char *instance, const char *database) const
{
    return present(instance) && present(database) && instance_ == instance && database_ == database;
}

const DB2LOGChain *DB2LOGCache::find_log_chain_in_cache(int32_t node, uint32_t chain) const
{
    auto at = chains_.find({node, chain});
    return at == chains_.end() ? nullptr : &at->second;
}

const DB2LOGSequence *DB2LOGCache::find_log_sequence_in_cache(int32_t node, uint32_t sequence) const
{
    auto at = sequences_.find({node, sequence});
    return at == sequences_.end() ? nullptr : &at->second;
}

bool DB2LOGCache::find_nodeNum_in_cache(int32_t node) const
{
    auto at = chains_.lower_bound({node, 0});
    return at != chains_.end() && at->first.first == node;
}

void DB2LOGCache::remove_node_from_cache(int32_t node)
{
    if (node < 0)
        return;
    chains_.erase(chains_.lower_bound({node, 0}), chains_.upper_bound({node, UINT32_MAX}));
}

bool DB2LOGCache::cacheChainNum(tqv_logger_t logger, BSA_Handle handle, const ObjectDescriptor &d,
                                int32_t node)
{
    const char *fn = "DB2LOGCache::cacheChainNum";
    if (!d.objectName.pathName[0]) {
        tqv_logger_msg_level(logger, 5, "%s: The object pathname is invalid.", fn);
        return false;
    }
    tqv_logger_msg_level(logger, 5, "%s: The object pathname is '%s'.", fn, d.objectName.pathName);
    if (node < 0 || node > 1000) {
        tqv_logger_msg_level(logger, 5, "%s: The node number %d is invalid.", fn, node);
        return false;
    }
    uint32_t chain = UINT32_MAX;
    if (errinfo *e = get_chainNum_from_objPathName(d.objectName.pathName, &chain)) {
        log_error(logger, 0, e);
        return false;
    }
    if (chain == UINT32_MAX) {
        tqv_logger_msg_level(logger, 5, "%s: Log chain number is invalid in the object pathname.",
                             fn);
        return false;
    }
    auto [at, made] = chains_.try_emplace({node, chain}, node, chain);
    if (!made) {
        tqv_logger_msg_level(logger, 5,
                             "%s: The log chain number %d has been already cached for node %d.", fn,
                             static_cast<int>(chain), node);
    } else {
        at->second.setObjDesc(handle, d);
        tqv_logger_msg_level(logger, 5,
                             "%s: Successfully cached the log chain number %d for node %d.", fn,
                             static_cast<int>(chain), node);
    }
    at->second.incr_Num_S();
    return true;
}

bool DB2LOGCache::cacheSequenceNum(tqv_logger_t logger, BSA_Handle handle,
                                   const ObjectDescriptor &d, int32_t node)
{
    const char *fn = "DB2LOGCache::cacheSequenceNum";
    if (!d.objectName.pathName[0]) {
        tqv_logger_msg_level(logger, 5, "%s: The object pathname is invalid.", fn);
        return false;
    }
    tqv_logger_msg_level(logger, 5, "%s: The object pathname is '%s'.", fn, d.objectName.pathName);
    if (node < 0 || node > 1000) {
        tqv_logger_msg_level(logger, 5, "%s: The node number %d is invalid.", fn, node);
        return false;
    }
    uint32_t sequence = UINT32_MAX, chain = UINT32_MAX;
    errinfo *e = get_sequenceNum_from_objPathName(d.objectName.pathName, &sequence);
    if (!e)
        e = get_chainNum_from_objPathName(d.objectName.pathName, &chain);
    if (e || sequence == UINT32_MAX || chain == UINT32_MAX) {
        log_error(logger, 0, e);
        return false;
    }
    auto [at, made] = sequences_.try_emplace({node, sequence}, node, sequence);
    DB2LOGSequence &entry = at->second;
    if (!made) {
        tqv_logger_msg_level(
            logger, 5,
            "%s: The log sequence number %d (log chain number %d) has been already cached for node "
            "%d.",
            fn, static_cast<int>(sequence), static_cast<int>(entry.getHighestChainNum()), node);
        if (entry.getHighestChainNum() < chain) {
            entry.setHighestChainNum(chain);
            entry.setObjDesc(handle, d);
            tqv_logger_msg_level(logger, 5, "%s: Found a higher log chain number %d.", fn,
                                 static_cast<int>(chain));
        }
    } else {
        entry.setHighestChainNum(chain);
        entry.setObjDesc(handle, d);
        tqv_logger_msg_level(
            logger, 5,
            "%s: Successfully cached the log sequence number %d (log chain number %d) for node %d.",
            fn, static_cast<int>(sequence), static_cast<int>(chain), node);
    }
    entry.incr_Num_C();
    return true;
}

bool DB2LOGCache::build_cache(tqv_logger_t logger, BSA_Handle handle, QueryDescriptor *query)
{
    const char *fn = "DB2LOGCache::build_cache";
    tqv_logger_msg_level(logger, 5, "%s: Entering.", fn);
    if (!query) {
        tqv_logger_msg_level(logger, 2, "%s: Encountered an invalid QueryDescriptor.", fn);
        return false;
    }
    char kept[sizeof query->objectName.pathName];
    memcpy(kept, query->objectName.pathName, sizeof kept);
    int32_t node = -1;
    bool ok = false;
    if (errinfo *e = get_nodeNum_from_objSpaceName(query->objectName.objectSpaceName, &node)) {
        log_error(logger, 0, e);
    } else {
        tqv_logger_msg_level(logger, 5, "%s: Built log cache for node %d.", fn, node);
        memset(query->objectName.pathName, 0, sizeof query->objectName.pathName);
        ObjectDescriptor d{};
        int rc = BSAQueryObject(handle, query, &d);
        if (!returned(rc)) {
            tqv_logger_msg_level(logger, 2, "%s: Unable to query the object %d.", fn, rc);
        } else {
            ok = true;
            for (;;) {
                if (qvrdb2_check_objectInfo_and_instanceName(d.objectInfo, instance_.c_str())) {
                    cacheChainNum(logger, handle, d, node);
                    cacheSequenceNum(logger, handle, d, node);
                }
                if (rc != BSA_RC_MORE_DATA)
                    break;
                rc = BSAGetNextQueryObject(handle, &d);
                if (!returned(rc)) {
                    tqv_logger_msg_level(logger, 2,
                                         "%s: Unable to obtain the next query object %d.", fn, rc);
                    ok = false;
                    break;
                }
            }
        }
    }
    memcpy(query->objectName.pathName, kept, sizeof kept);
    if (!ok && node >= 0) {
        remove_node_from_cache(node);
        tqv_logger_msg_level(
            logger, 2,
            "%s: Removed partial cached chain numbers for the node %d due to query failure.", fn,
            node);
    }
    tqv_logger_msg_level(logger, 5, "%s: Exiting.", fn);
    return ok && !is_cache_empty();
}

DB2LOGCache *find_db2logcache(const char *instance, const char *database)
{
    if (!present(instance) || !present(database))
        return nullptr;
    for (const auto &c : pool)
        if (c->is_db2inst_db_cache(instance, database))
            return c.get();
    return nullptr;
}

DB2LOGCache *init_db2logcache(tqv_logger_t logger, const char *instance, const char *database)
{
    const char *fn = "init_db2logcache";
    if (!present(instance)) {
        tqv_logger_msg_level(logger, 2, "The DB2 instance name is invalid.");
        return nullptr;
    }
    if (!present(database)) {
        tqv_logger_msg_level(logger, 2, "The DB2 database name is invalid.");
        return nullptr;
    }
    if (DB2LOGCache *c = find_db2logcache(instance, database)) {
        tqv_logger_msg_level(logger, 5,
                             "%s: The global log cache for instance '%s' and database '%s' has "
                             "been already created.",
                             fn, instance, database);
        return c;
    }
    try {
        pool.push_back(std::make_unique<DB2LOGCache>(instance, database));
    } catch (const std::exception &x) {
        tqv_logger_msg_level(logger, 2,
                             "Unable to initialize the log cache for instance '%s' and database "
                             "'%s' due to the error '%s'.",
                             instance, database, x.what());
        return nullptr;
    }
    tqv_logger_msg_level(
        logger, 5,
        "%s: The global log cache for instance '%s' and database '%s' has been initialized.", fn,
        instance, database);
    return pool.back().get();
}

namespace {

errinfo *logged(tqv_logger_t logger, errinfo *e)
{
    if (e)
        tqv_logger_errinfo_msg_level(logger, 0, e);
    return e;
}

}  // namespace

errinfo *build_db2logcache(tqv_logger_t logger, const char *instance, const char *database,
                           BSA_Handle handle, QueryDescriptor *query)
{
    const char *fn = "build_db2logcache";
    if (!present(instance))
        return logged(logger, msg_create(142433, 53000, "The DB2 instance name is invalid."));
    if (!present(database))
        return logged(logger, msg_create(142434, 53000, "The DB2 database name is invalid."));
    DB2LOGCache *c = find_db2logcache(instance, database);
    if (!c)
        return logged(
            logger,
            msg_create(
                177120, 53000,
                "The global log cache for instance '%s' and database '%s' was not initialized.",
                ARGDESC_STRING, instance, ARGDESC_STRING, database));
    const char *space = query ? query->objectName.objectSpaceName : "";
    try {
        if (!c->build_cache(logger, handle, query))
            return logged(
                logger,
                msg_create(
                    177118, 53000,
                    "Unable to build the log cache for instance '%s' and database '%s' based "
                    "on query path '%s'.",
                    ARGDESC_STRING, instance, ARGDESC_STRING, database, ARGDESC_STRING, space));
    } catch (const std::exception &x) {
        return logged(
            logger,
            msg_create(177119, 53000,
                       "Unable to do log caching for query path '%s' due to the error '%s'.",
                       ARGDESC_STRING, space, ARGDESC_STRING, x.what()));
    }
    tqv_logger_msg_level(logger, 5,
                         "%s: Successfully built the log cache for instance '%s' and database '%s' "
                         "based on query path "
                         "'%s'.",
                         fn, instance, database, space);
    return nullptr;
}

namespace {

// The checks both look-ups share; the cache or an error.
errinfo *cache_for(const char *instance, const char *database, int32_t node, uint32_t number,
                   int number_msg, const char *number_text, DB2LOGCache **out)
{
    if (!present(instance))
        return msg_create(177121, 53000, "The instance name is invalid.");
    if (!present(database))
        return msg_create(177122, 53000, "The database name is invalid.");
    if (node < 0 || node > 1000)
        return msg_create(142438, 53000, "The node number %d is invalid.", ARGDESC_INT,
                          std::to_string(node).c_str());
    if (number == UINT32_MAX)
        return msg_create(number_msg, 53000, number_text);
    DB2LOGCache *c = find_db2logcache(instance, database);
    if (!c)
        return msg_create(177125, 53000,
                          "Unable to obtain the log cache for instance '%s' and database '%s'.",
                          ARGDESC_STRING, instance, ARGDESC_STRING, database);
    if (c->is_cache_empty())
        return msg_create(177124, 53000,
                          "The global log cache for instance '%s' and database '%s' was not "
                          "initialized or was empty.",
                          ARGDESC_STRING, instance, ARGDESC_STRING, database);
    *out = c;
    return nullptr;
}

}  // namespace

errinfo *find_log_chain_in_cache(tqv_logger_t logger, const char *instance, const char *database,
                                 int32_t node, uint32_t chain, int32_t *count,
                                 ObjectDescriptor *desc)
{
    DB2LOGCache *c = nullptr;
    if (errinfo *e = cache_for(instance, database, node, chain, 177123,
                               "The log chain number is invalid.", &c))
        return e;
    const DB2LOGChain *hit = c->find_log_chain_in_cache(node, chain);
    if (!hit) {
        tqv_logger_msg_level(logger, 5,
                             "%s: Unable to find log chain number %d in the log cache for instance "
                             "'%s', database '%s', "
                             "and node %d.",
                             "find_log_chain_in_cache", static_cast<int>(chain), instance, database,
                             node);
        return nullptr;
    }
    if (count)
        *count = hit->getNumS();
    if (desc)
        *desc = hit->getObjDesc();
    return nullptr;
}

errinfo *find_log_sequence_in_cache(tqv_logger_t logger, const char *instance, const char *database,
                                    int32_t node, uint32_t sequence, int32_t *count,
                                    ObjectDescriptor *desc)
{
    DB2LOGCache *c = nullptr;
    if (errinfo *e = cache_for(instance, database, node, sequence, 177126,
                               "The log sequence number is invalid.", &c))
        return e;
    const DB2LOGSequence *hit = c->find_log_sequence_in_cache(node, sequence);
    if (!hit) {
        tqv_logger_msg_level(logger, 5,
                             "%s: Unable to find log sequence number %d in the log cache for "
                             "instance '%s', database "
                             "'%s', and node '%d'.",
                             "find_log_sequence_in_cache", static_cast<int>(sequence), instance,
                             database, node);
        return nullptr;
    }
    if (count)
        *count = hit->getNumC();
    if (desc)
        *desc = hit->getObjDesc();
    return nullptr;
}

int is_cache_valid(const char *instance, const char *database)
{
    const DB2LOGCache *c = find_db2logcache(instance, database);
    return c && !c->is_cache_empty() ? 1 : 0;
}

int is_node_cached(const char *instance, const char *database, int32_t node)
{
    const DB2LOGCache *c = find_db2logcache(instance, database);
    return c && c->find_nodeNum_in_cache(node) ? 1 : 0;
}

void destroy_db2logcache_pool()
{
    pool.clear();
}

int is_db2logcache_disabled()
{
    const char *v = qj_getenv("DB2LOGCACHE_DISABLED");
    return qj_yesno(v, QJ_TRUE_ELSE_NO) == QJ_WORD_YES ? 1 : 0;
}

int is_Sqqqq_logcache_enabled(const char *path)
{
    return path && qj_stristr(path, "_S?") && !is_db2logcache_disabled() ? 1 : 0;
}

int is_Cqqqq_logcache_enabled(const char *path)
{
    return path && qj_stristr(path, "C?") && !is_db2logcache_disabled() ? 1 : 0;
}

int is_Sqqqq_on_zv(const char *path)
{
    return get_backup_server_type() == 1 && is_Sqqqq_logcache_enabled(path);
}
