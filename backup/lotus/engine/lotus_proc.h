// The programs a Lotus process runs and waits for: the launcher's parent
// and the parent's save-stream children, each listed while it runs.
//
// A ChildProcess lives in its list from creation until its run ends; the run
// then removes and deletes it, so an empty list means no child is running.
// The list is guarded by its mutex; a ChildProcess is used by the thread that
// runs it.
#pragma once

#include <sys/types.h>

#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"

class ChildProcessList;

class ChildProcess {
public:
    ChildProcess(ChildProcessList *owner, const std::vector<std::string> &argv,
                 tqv_logger_t logger);
    // Stops a program that still runs (SIGTERM).
    virtual ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    // Starts the program and waits for it in the caller's thread; the object
    // is deleted before it returns. None when the program exited 0; 84109 for
    // another end, 79794 when the session was asked to stop (the program is
    // then stopped too).
    virtual errinfo *run();
    errinfo *runChildProcess();
    virtual void checkAbort();
    // Called with the run's result just before the object leaves its list.
    virtual void ended(errinfo *) {}
    // SIGTERM to the running program; -1 when none runs.
    int kill();
    pid_t pid() const { return pid_; }

protected:
    ChildProcessList *owner_;
    std::vector<std::string> argv_;
    volatile pid_t pid_;
    tqv_logger_t logger_;
};

// Runs the program in a thread of its own; a failed run raises the Lotus
// session's stop flag, which the parent's loops obey.
class AsynchChildProcess : public ChildProcess {
public:
    using ChildProcess::ChildProcess;
    // None once the thread is started (79791 when it cannot be).
    errinfo *run() override;
    void checkAbort() override {}
    void ended(errinfo *result) override;
};

class ChildProcessList {
public:
    explicit ChildProcessList(tqv_logger_t logger);
    virtual ~ChildProcessList();
    ChildProcessList(const ChildProcessList &) = delete;
    ChildProcessList &operator=(const ChildProcessList &) = delete;
    void add(ChildProcess *child);
    // Takes the child out of the list and deletes it.
    void remove(ChildProcess *child);
    // True when no child is listed or still being deleted: only then may the
    // list and what its children use (the logger) go.
    bool isEmpty();
    size_t size();
    void killChildProcesses();
    // Polls every second until no child is listed; with check_abort, throws
    // errinfo* (79794) once the session is asked to stop.
    void waitForChildProcessesToQuit(bool check_abort);
    // Stops and reaps whatever still runs.
    void destroyChildProcesses();

private:
    std::mutex mutex_;
    std::list<ChildProcess *> children_;
    size_t leaving_ = 0;  // children out of the list whose deletion has not ended
    tqv_logger_t logger_;
};

ChildProcess *newChildProcess(ChildProcessList *list, const std::vector<std::string> &argv,
                              tqv_logger_t logger);
ChildProcess *newAsynchChildProcess(ChildProcessList *list, const std::vector<std::string> &argv,
                                    tqv_logger_t logger);
