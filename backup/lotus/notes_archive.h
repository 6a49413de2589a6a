// The parent's side of transaction-log archiving: the Notes archive-log
// calls, the logs saved in sequence and not yet declared reusable, and the
// collection of the streams' finished save sets. Used by the parent's one
// selection thread.
#pragma once

#include <cstdint>
#include <deque>
#include <list>

#include "backup/lotus/lotus_errinfo.h"
#include "backup/lotus/notes_txnlog.h"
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
    ArchiveLogs(uint64_t retainCount, tqv_logger_t logger)
        : retainCount_(retainCount), logger_(logger), archiving_(logger)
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
    tqv_logger_t logger_;
    ArchivingLogs archiving_;
};
