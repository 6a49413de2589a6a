// The archived-log cache: per DB2 instance and database, for every node and
// log chain the number of archived files and one file's descriptor, and for
// every node and sequence number the count and the descriptor of the file
// on the highest chain. Entries are kept in ordered maps on (node, number).
// State: one process-wide pool of caches, appended to and only emptied by
// destroy_db2logcache_pool; no lock: the vendor library builds and reads it
// from one thread at a time. Entries never expire, so a miss is no answer:
// the caller asks the server.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"
#include "xbsa/xbsa.h"

class DB2LOGChain {
public:
    DB2LOGChain() = default;
    DB2LOGChain(int32_t node, uint32_t chain) : node_(node), chain_(chain) {}
    void setNodeNum(int32_t n) { node_ = n; }
    void setChainNum(uint32_t c) { chain_ = c; }
    int32_t getNodeNum() const { return node_; }
    uint32_t getChainNum() const { return chain_; }
    int32_t getNumS() const { return count_; }
    void incr_Num_S() { ++count_; }
    ObjectDescriptor getObjDesc() const { return desc_; }
    // Copies field by field through the XBSA session; nothing without one.
    void setObjDesc(BSA_Handle handle, const ObjectDescriptor &d);
    bool operator<(const DB2LOGChain &o) const
    {
        return node_ != o.node_ ? node_ < o.node_ : chain_ < o.chain_;
    }

private:
    int32_t node_ = -1;
    uint32_t chain_ = UINT32_MAX;
    int32_t count_ = 0;
    ObjectDescriptor desc_{};
};

class DB2LOGSequence {
public:
    DB2LOGSequence() = default;
    DB2LOGSequence(int32_t node, uint32_t sequence) : node_(node), sequence_(sequence), highest_(0)
    {}
    void setNodeNum(int32_t n) { node_ = n; }
    void setSequenceNum(uint32_t s) { sequence_ = s; }
    void setHighestChainNum(uint32_t c) { highest_ = c; }
    int32_t getNodeNum() const { return node_; }
    uint32_t getSequenceNum() const { return sequence_; }
    uint32_t getHighestChainNum() const { return highest_; }
    int32_t getNumC() const { return count_; }
    void incr_Num_C() { ++count_; }
    ObjectDescriptor getObjDesc() const { return desc_; }
    void setObjDesc(BSA_Handle handle, const ObjectDescriptor &d);
    bool operator<(const DB2LOGSequence &o) const
    {
        return node_ != o.node_ ? node_ < o.node_ : sequence_ < o.sequence_;
    }

private:
    int32_t node_ = -1;
    uint32_t sequence_ = UINT32_MAX;
    int32_t count_ = 0;
    ObjectDescriptor desc_{};
    uint32_t highest_ = UINT32_MAX;
};

class DB2LOGCache {
public:
    DB2LOGCache(std::string instance, std::string database)
        : instance_(std::move(instance)), database_(std::move(database))
    {}
    bool is_cache_empty() const { return chains_.empty() || sequences_.empty(); }
    // Lists the node's log object space of the query (whose pathname comes
    // back as it was) and counts every file of the cache's instance. A failed
    // build drops the node's chain entries.
    bool build_cache(tqv_logger_t logger, BSA_Handle handle, QueryDescriptor *query);
    bool cacheChainNum(tqv_logger_t logger, BSA_Handle handle, const ObjectDescriptor &d,
                       int32_t node);
    bool cacheSequenceNum(tqv_logger_t logger, BSA_Handle handle, const ObjectDescriptor &d,
                          int32_t node);
    const DB2LOGChain *find_log_chain_in_cache(int32_t node, uint32_t chain) const;
    const DB2LOGSequence *find_log_sequence_in_cache(int32_t node, uint32_t sequence) const;
    bool find_nodeNum_in_cache(int32_t node) const;
    void remove_node_from_cache(int32_t node);
    bool is_db2inst_db_cache(const char *instance, const char *database) const;
    std::string getdb2inst() const { return instance_; }

private:
    typedef std::pair<int32_t, uint32_t> key_t;
    std::string instance_, database_;
    std::map<key_t, DB2LOGChain> chains_;
    std::map<key_t, DB2LOGSequence> sequences_;
};

// The pool's cache of the instance and database (case-sensitive), or none.
DB2LOGCache *find_db2logcache(const char *instance, const char *database);
// The existing cache, else a new one appended to the pool; none for absent
// names or when it cannot be made.
DB2LOGCache *init_db2logcache(tqv_logger_t logger, const char *instance, const char *database);
// build_cache for the node of the query's object space; errors (also
// logged at level 0) are new records the caller frees.
errinfo *build_db2logcache(tqv_logger_t logger, const char *instance, const char *database,
                           BSA_Handle handle, QueryDescriptor *query);
// A hit stores the count and copies the descriptor; a miss is no error and
// leaves both outputs as they were.
errinfo *find_log_chain_in_cache(tqv_logger_t logger, const char *instance, const char *database,
                                 int32_t node, uint32_t chain, int32_t *count,
                                 ObjectDescriptor *desc);
errinfo *find_log_sequence_in_cache(tqv_logger_t logger, const char *instance, const char *database,
                                    int32_t node, uint32_t sequence, int32_t *count,
                                    ObjectDescriptor *desc);
int is_cache_valid(const char *instance, const char *database);
int is_node_cached(const char *instance, const char *database, int32_t node);
void destroy_db2logcache_pool();
int is_db2logcache_disabled();
int is_Sqqqq_logcache_enabled(const char *path);
int is_Cqqqq_logcache_enabled(const char *path);
int is_Sqqqq_on_zv(const char *path);
