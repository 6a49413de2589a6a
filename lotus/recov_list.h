// The item list of a Notes restore: the most recent object of each name asked
// for, directories expanded through the client file index, links followed,
// and the items dealt over the children by save time, so that one child reads
// every object of one save time.
//
// State: m_items maps a child to its items, at most one per path name (byte
// order); m_times maps a save time to its child and stream type and only
// grows, so a save time keeps its child for the whole run; m_timeIndex counts
// distinct save times; m_ctx is borrowed. Used by the parent's one thread.
#pragma once

#include <ctime>
#include <map>
#include <set>
#include <utility>

#include "backup/lotus/lotus_errinfo.h"
#include "lotus/recov_ctx.h"
#include "lotus/recov_item.h"

struct browse_entry;

class RecovItemList {
public:
    class notfound_errinfo : public runtime_errinfo {
        using runtime_errinfo::runtime_errinfo;
    };
    class child_failure_errinfo : public runtime_errinfo {
        using runtime_errinfo::runtime_errinfo;
    };
    class skip_item_errinfo : public runtime_errinfo {
        using runtime_errinfo::runtime_errinfo;
    };
    class abort_recover_errinfo : public runtime_errinfo {
        using runtime_errinfo::runtime_errinfo;
    };

    struct ByPath {
        bool operator()(const recov_item *a, const recov_item *b) const;
    };
    using ItemSet = std::set<recov_item *, ByPath>;

    RecovItemList(tqv_logger_t logger, qxlotus_recov_t *ctx);
    // Frees the items still held.
    virtual ~RecovItemList();
    RecovItemList(const RecovItemList &) = delete;
    RecovItemList &operator=(const RecovItemList &) = delete;

    // Adds the most recent object the query names (a directory: every entry
    // below it). Throws notfound_errinfo (97541) when the name is not in the
    // index even with a "/" appended, runtime_errinfo on other failures.
    virtual void addEntry(QueryDescriptor *query);
    // The child the object's new item went to.
    virtual int addItem(const qxbsa_object_t *o);
    // A new item (the caller's) holding a copy of o.
    virtual recov_item *getNewItem(const qxbsa_object_t *o);
    // Takes the item over (an item of a path already in its child's set is
    // freed) and returns its child.
    int addRecovItem(recov_item *item);
    // 72 when the item's save set carries "*De-duplication" Yes, else 71;
    // throws runtime_errinfo when the media database cannot say.
    int retrieveRecovStreamType(const recov_item *item);
    // BSABeginTxn and BSAEndTxn (commit) on the context's session; each
    // throws runtime_errinfo (62341, 62344) on failure.
    void beginTxn();
    void endTxn();

    std::map<int, ItemSet> &items() { return m_items; }
    int numberOfChildren() const { return m_numberOfChildProcs; }

protected:
    void queryMostRecent(QueryDescriptor *query, qxbsa_object_t *area);
    void addDirectoryEntries(const qxbsa_object_t *o, QueryDescriptor *query);
    void initIndexBrowse();
    void getDirEntries(browse_entry *entries, QueryDescriptor *query);
    // Ends the walk with the error naming the server whose index did not answer.
    [[noreturn]] void throwIndexSilent(const char *path);
    void addDatabaseObject(const qxbsa_object_t *o, QueryDescriptor *query);
    void addLinkTarget(const qxbsa_object_t *o, QueryDescriptor *query);

    std::map<int, ItemSet> m_items;
    tqv_logger_t m_logger;
    std::map<time_t, std::pair<int, int>> m_times;
    int m_numberOfChildProcs = 1;
    int m_timeIndex = 0;
    int m_indexBrowseStarted = 0;
    qxlotus_recov_t *m_ctx;
};

// krixdocrestore's query: addEntry for every recover path inside one
// transaction; a failing path is the result (the last one's) and the next
// path is still asked. The transaction's own failures are thrown.
errinfo *queryPathsRecovList(qxlotus_recov_t *ctx, RecovItemList *list);
