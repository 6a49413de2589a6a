// The item list of krixnotesrestore: the Notes rules over the item list
// (no databases without Notes, the overwrite question, skipped items) and
// the handover of full batches to the children, whose results the parent
// collects for the completion steps; and the query entry points.
//
// State: children maps a child number to its process, uncollected the
// children whose last batch's results were not read yet; the online, apply-logs
// and no-logs lists hold copies the list owns of the restored databases;
// failed is set when a restored item cannot be prepared for completion or
// an item did not come back.
// The parent's one thread.
#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "lotus/notes_recov.h"
#include "lotus/recov_list.h"

class NotesRecovItemList : public RecovItemList {
public:
    class child_proc_errinfo : public runtime_errinfo {
        using runtime_errinfo::runtime_errinfo;
    };
    class invalid_args_errinfo : public runtime_errinfo {
        using runtime_errinfo::runtime_errinfo;
    };
    class tqverr_errinfo : public runtime_errinfo {
        using runtime_errinfo::runtime_errinfo;
    };
    class unexpected_errinfo : public logic_errinfo {
        using logic_errinfo::logic_errinfo;
    };

    NotesRecovItemList(tqv_logger_t logger, qxlotus_recov_t *recov, notes_recov_t *ctx);
    ~NotesRecovItemList() override;

    // A child number; a full batch goes to its child at once. Throws the
    // child and argument failures; a skipped item gives 0.
    int addItem(const qxbsa_object_t *o) override;
    // Asks the overwrite question unless relocated; throws skip or abort.
    recov_item *getNewItem(const qxbsa_object_t *o) override;

    // Gather, then finish: true when every item was handled without a failure.
    bool recoverAll(QueryDescriptor *query);
    bool recoverAllPaths(std::vector<QueryDescriptor> &queries);
    bool recoverAllLogs(std::vector<recov_item *> &items);

    // First use of a child makes its segments and process, then the batch.
    void startChildAndSend(int child);
    // Hands the child's set over, waiting while the child is busy.
    void sendBatch(int child);
    // Every set handed over, every child asked to end, waited for, results
    // collected; throws child_failure_errinfo (76970) when a stream failed.
    void finish();
    void flushAndStop();
    void collectResults(int child);
    // The results of each child's last batch that were not collected yet.
    void collectAllResults();
    void checkStreams();

    uint32_t jobId = 0;
    std::vector<recov_item *> &online() { return m_online; }
    std::vector<recov_item *> &applyLogs() { return m_applyLogs; }
    std::vector<recov_item *> &noLogs() { return m_noLogs; }
    const std::map<int, pid_t> &children() const { return m_children; }
    // What failed, for the run's verdict: the cause of each failed stream
    // and the first items that did not come back; empty when nothing did.
    std::string failureCauses() const;

private:
    void checkNoNotesInit(const qxbsa_object_t *o);
    recov_stream_t *stream(int child);
    void noteNotRestored(const char *path);

    notes_recov_t *m_notes;
    std::map<int, pid_t> m_children;
    std::set<int> m_uncollected;  // children whose batch's results are still in their segment
    std::vector<recov_item *> m_online, m_applyLogs, m_noLogs;
    bool m_failed = false;
    std::vector<std::string> m_streamCauses, m_notRestored;
    size_t m_notRestoredCount = 0;
};

// By the recovery type: everything (1) or the recover paths (2); 80604
// for another. *warning is set when some items were not restored.
errinfo *qxlotus_recov_query_and_recover(qxlotus_recov_t *recov, NotesRecovItemList *list,
                                         int *warning);
// The newest QVR_NUMBER_LOGS logs (ctx->numberLogs), restored by the children.
errinfo *qxlotus_recov_log_list_recover(qxlotus_recov_t *recov, NotesRecovItemList *list,
                                        int *warning);
// Every log object, cut to the newest numberLogs (newest save time first,
// then the larger base name), with their directories numbered.
errinfo *getRecovItemLogList(qxlotus_recov_t *recov, recov_item **chain);
// With more than one log kept: each log's directory number (from 1, in
// order of first appearance) when there are several directories or a log
// lacks its ";" part. False without memory.
bool assignPartitionNumberToLogs(qxlotus_recov_t *recov, recov_item *chain);
errinfo *restoreFullRecovList(qxlotus_recov_t *recov, NotesRecovItemList *list, int *warning);
errinfo *restorePathsRecovList(qxlotus_recov_t *recov, NotesRecovItemList *list, int *warning);
