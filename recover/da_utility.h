// Child programs, temporary file names and configuration files of a
// recovery, and the process's signal monitor.
//
// Signal monitor state (one per process): the record with its logger, the
// last signal (0 none; never cleared, so a cancel stays requested), the
// pending flag and the stop flag set at exit, all lock-free atomics. The
// recording handler only stores the signal and sets the flag; the monitor
// thread logs it on its next poll, so a second signal before the poll
// replaces the first.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "liblocal/proc/qjspawn.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"

// Poll intervals (settings KRIX_RECOVER_CHILD_POLL_MS, default 5000, and
// KRIX_RECOVER_SIGNAL_POLL_MS, default 500).
int da_child_poll_ms();
int da_signal_poll_ms();

struct DASignalMonitor {
    tqv_logger_t logger = nullptr;
};

DASignalMonitor *startSignalMonitor();
// Ends the monitor thread (its poll's wait cut short) and joins it; the recorded
// signal stays. A later startSignalMonitor starts a new one.
void stopSignalMonitor();
void monitorSignal(DASignalMonitor *monitor, int signal);
// handler may be SIG_IGN or SIG_DFL.
void setSignalHandler(DASignalMonitor *monitor, int signal, void (*handler)(int));
// The process's callback that the monitor thread calls with each signal it
// logged, on that thread (absent: none). Installed by the program that hosts
// the recovery, before the signals it wants to hear of can come.
void setSignalCallback(void (*callback)(int));
bool isCancelRequested();
int lastSignal();
void setLastSignal(int signal);
bool signalPending();
void setSignalPending(bool pending);
tqv_logger_t signalMonitorLogger();
void setSignalMonitorLogger(tqv_logger_t logger);

class DAUtility {
public:
    // Starts argv[0] (the vector stays the caller's); *pid is the child or
    // -1. A cancel already requested starts nothing (136704).
    static errinfo *DAspawnChild(tqv_logger_t logger, pid_t *pid, uint32_t flags, char **argv,
                                 spawn_keepfd *keep, int nkeep, const int *stdmap, char **envp,
                                 const spawn_user_context *user, const char *workdir, int raw_args);
    static errinfo *DAspawnChild(tqv_logger_t logger, pid_t *pid, uint32_t flags, char **argv,
                                 spawn_keepfd *keep, int nkeep, const int *stdmap, char **envp);
    // Polls the child until it ends; any wait status but 0, and a failed
    // wait, is 136707; a cancel sends it SIGTERM and reaps it (136704).
    static errinfo *DAwaitChild(tqv_logger_t logger, pid_t pid, const char *command);
    // DIR/PREFIX_TYPE_YYYY_MM_DD_HH_MM_SS.PID.SUFFIX; *out unchanged on failure.
    static errinfo *DAGenFilename(tqv_logger_t logger, uint32_t app_type, const char *prefix,
                                  const char *dir, const char *suffix, std::string *out);
    // DIR/PART1PART2YYYY_MM_DD_HH_MM_SS.PID.SUFFIX.
    static errinfo *DAGenFileName(tqv_logger_t logger, const char *dir, const char *part1,
                                  const char *part2, const char *suffix, std::string *out);
    static errinfo *DAGenConfigFile(tqv_logger_t logger, int write_flag, const attr *attrs,
                                    const char *path);
};
