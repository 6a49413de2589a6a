// The parent's side of transaction-log archiving: the Notes archive-log
// calls, the logs saved in sequence and not yet declared reusable, and the
// collection of the streams' finished save sets. Used by the parent's one
// selection thread.
#pragma once

#include <cstdint>
#include <deque>
#include <list>

#include "backup/lotus/lotus_errinfo.h"
#include "backup/lotus/txnlog/notes_txnlog.h"
#include "module/log/tqv_logger.h"

struct notes_save;

class ArchivingLogs {
public:
    class begin_errinfo : public runtime_errinfo {
    public:
        using runtime_errinfo::runtime_errinfo;
    };
    class getlog_errinfo : public runtime_errinfo {
    public:
        using runtime_errinfo::runtime_errinfo;
    };
    class marklog_errinfo : public runtime_errinfo {
    public:
        using runtime_errinfo::runtime_errinfo;
    };
    class end_errinfo : public runtime_errinfo {
    public:
        using runtime_errinfo::runtime_errinfo;
    };

    explicit ArchivingLogs(tqv_logger_t logger) : logger_(logger) {}
    // Ends a begun session quietly.
    virtual ~ArchivingLogs();
    ArchivingLogs(const ArchivingLogs &) = delete;
    ArchivingLogs &operator=(const ArchivingLogs &) = delete;

    // True with a log; false with the last (partial) log's entry. Begins the
    // session on first use. Throws getlog_errinfo (begin_errinfo).
    bool getNextArchiveLog(ArchiveLog &out);
    // Throws marklog_errinfo.
    void markArchiveLogReusable(ArchiveLog &log);
    void begin();
    // Throws end_errinfo when asked to; the session then stays begun.
    void end(bool throwOnError);

private:
    bool begun_ = false;
    tqv_logger_t logger_;
};

// Logs saved in sequence, oldest first, declared reusable past the retained.
class ArchiveLogs {
public:
    // The logger goes to the Notes calls' wrapper.
    ArchiveLogs(uint64_t retainCount, tqv_logger_t logger)
        : retainCount_(retainCount), archiving_(logger)
    {}
    virtual ~ArchiveLogs() = default;
    bool getNextArchiveLog(ArchiveLog &out) { return archiving_.getNextArchiveLog(out); }
    void addBackedUpLog(const ArchiveLog &log) { logs_.push_back(log); }
    // Declares the front logs reusable while more than the retained remain;
    // a failure leaves the front log queued and throws.
    void markReusableLogs();
    void endArchiving() { archiving_.end(true); }
    size_t pending() const { return logs_.size(); }

private:
    std::deque<ArchiveLog> logs_;
    uint64_t retainCount_;
    ArchivingLogs archiving_;
};

// One log into a free slot under the semaphore (ready for its stream);
// false when every slot is in use.
bool pushArchiveLogToBackupItem(notes_save *record, const BackupArchiveLog &log);
// True when no child runs or no slot is ready or taken.
bool childrenAreDoneForBackupArchiveLogs(notes_save *record);

// The parent of a log run: logs numbered and handed out, the streams'
// finished save sets collected, and each log declared reusable only once it
// and every log handed out before it are saved.
class ArchiveLogsBackupParent {
public:
    // Sets the handle's log mode: the children run the log stream.
    ArchiveLogsBackupParent(notes_save *record, ArchiveLogs *logs);
    virtual ~ArchiveLogsBackupParent() = default;
    ArchiveLogsBackupParent(const ArchiveLogsBackupParent &) = delete;
    ArchiveLogsBackupParent &operator=(const ArchiveLogsBackupParent &) = delete;

    // The whole saved-logs run: the segments made anew for the kind, every
    // ready log handed out (children started once each stream has one),
    // then waited for. Notes failures and stop requests are thrown.
    errinfo *backup(int kind);
    // Appends the log with the current set and sequence, then pushes it,
    // collecting and declaring meanwhile. Throws errinfo* (79794) on a stop.
    void processOneBackupArchiveLog(const ArchiveLog &log);
    void startChildren();
    // Takes in every save set a stream marked saved: its info on the
    // record's list, its slots freed, its logs done, the stream resumed.
    void collectCompletedSavesets();
    // Hands the leading run of done logs to the declaration queue (the last,
    // partial log never).
    void gatherCompletedArchiveLogsInSequence();
    // No more logs: waits until every handed-out log is declared and the
    // children are done, then ends the streams and reaps the children.
    void waitChildren();
    void createDummySavesetInfo();
    void endArchiving() { m_logs->endArchiving(); }
    // The next log's set and sequence.
    int32_t saveSetIndex() const { return m_saveSetIndex; }
    int32_t backupSeq() const { return m_backupSeq; }
    // Advances to the next log's place after a log (not the last) was added.
    void advance();
    size_t remaining() const { return m_backupArchiveLogs.size(); }

private:
    tqv_logger_t m_logger;
    notes_save *m_notesSave;
    std::list<BackupArchiveLog> m_backupArchiveLogs;
    ArchiveLogs *m_logs;
    bool m_childrenStarted = false;
    int32_t m_saveSetIndex = 0;
    int32_t m_backupSeq = 0;
};
