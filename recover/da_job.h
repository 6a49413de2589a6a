// The recovery's job at the backup server's job daemon: registration on the
// calling thread's job channel, the parent job id the daemon reports, and
// the completion report at the end.
//
// State: initialised (a job id was obtained) goes false -> true in
// setupJobInternal and back in teardownJob; the job channel is the calling
// thread's session state (qvr_t), so one thread (the main one) uses a job.
// Completion status 0 until set (1 never started .. 5 abandoned), severity
// -1 until set, completed save time sent only when not negative.
#pragma once

#include <cstdint>
#include <string>

#include "module/log/tqv_logger.h"
#include "qvr/lib/jobs/jobrequest.h"

// The rendered text of a record, empty for none.
std::string da_text(errinfo *err);

// How long the job daemon's answer to the details request may take.
int64_t da_job_details_wait_seconds();

class DAJob {
public:
    DAJob();
    virtual ~DAJob();
    // True when a job id and the parent job id were obtained; never throws.
    // QVR_STD_MSG_FD is emptied in the environment whatever the outcome.
    bool setupJob(tqv_logger_t logger, const char *server, const char *client, int32_t type);
    bool setupJobInternal();
    // Sends the completion (unless the job is a child, parent 0) and closes
    // the channel; never throws.
    void teardownJob();
    void closeChannel();

    tqv_logger_t logger() const { return logger_; }
    void setLogger(tqv_logger_t logger) { logger_ = logger; }
    jobid_t jobId() const { return jobid_; }
    jobid_t parentJobId() const { return parent_; }
    int64_t completedSaveTime() const { return savetime_; }
    void setCompletedSaveTime(int64_t t) { savetime_ = t; }
    int32_t completionStatus() const { return status_; }
    void setCompletionStatus(int32_t s) { status_ = s; }
    int32_t completionSeverity() const { return severity_; }
    void setCompletionSeverity(int32_t s) { severity_ = s; }
    bool initialised() const { return initialised_; }

    // "never started" .. "abandoned", else "unknown".
    static const char *statusName(int32_t status);

private:
    bool initialised_ = false;
    tqv_logger_t logger_ = nullptr;
    std::string program_;
    std::string client_;
    std::string server_;
    int32_t type_ = -1;
    jobid_t jobid_ = 0;
    jobid_t parent_ = 0;
    int64_t savetime_ = -1;
    int32_t status_ = 0;
    int32_t severity_ = -1;
};
