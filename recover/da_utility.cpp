// Child programs, temporary names and configuration files of a recovery, and the signal monitor.
#include "recover/da_utility.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "liblocal/core/qjerror.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/proc/qjevent.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/text/qjtime.h"
#include "messages/msglog.h"
#include "module/app/krix_apptype.h"
#include "module/parm/krix_cfg_file.h"

namespace {

int setting_ms(const char *name, int otherwise)
{
    const char *text = getenv(name);
    const long v = text ? strtol(text, nullptr, 10) : 0;
    return v > 0 && v < 3600000 ? static_cast<int>(v) : otherwise;
}

// Written by the recording handler, read by the monitor thread and the
// main thread: lock-free atomics are safe in signal context.
std::atomic<int> Last_signal{0};
std::atomic<bool> Pending{false};
std::atomic<bool> Stop{false};
std::atomic<void (*)(int)> Callback{nullptr};
DASignalMonitor *Monitor = nullptr;
qj_thread *Thread = nullptr;  // the running monitor, joined by stopSignalMonitor
qj_event *Wake = nullptr;     // signalled by stopSignalMonitor: no poll's wait to sit out

void record_signal(int signal)
{
    Last_signal.store(signal);
    Pending.store(true);
}

void stop_monitor()
{
    Stop.store(true);
}

void *monitor_body(void *argument)
{
    auto *monitor = static_cast<DASignalMonitor *>(argument);
    while (!Stop.load()) {
        // The wait ends early only when the monitor is stopped.
        if (Wake)
            qj_event_timedwait(Wake, da_signal_poll_ms());
        else
            qj_sleep_ms(da_signal_poll_ms());
        if (!Pending.load())
            continue;
        const int signal = Last_signal.load();
        errinfo *err = msg_create(115955, 51000,
                                  "The process with the process ID %d received the signal %d.\n",
                                  ARGDESC_INT, std::to_string(getpid()).c_str(), ARGDESC_INT,
                                  std::to_string(signal).c_str());
        if (monitor->logger)
            tqv_logger_errinfo_msg_level(monitor->logger, 2, err);
        else
            msg_post(2, err);
        if (void (*callback)(int) = Callback.load())
            callback(signal);
        Pending.store(false);
    }
    return nullptr;
}

struct tm *now_local(errinfo **err, time_t *when)
{
    static thread_local struct tm tm;
    if (qj_time(when) == static_cast<time_t>(-1)) {
        *err = msg_create(136676, 53000, "Unable to determine the system time: %s.\n",
                          ARGDESC_STRING, strerror(errno));
        return nullptr;
    }
    if (!qj_localtime_r(*when, &tm)) {
        *err = msg_create(136677, 53000, "Unable to determine the system local time: %s.\n",
                          ARGDESC_STRING, strerror(errno));
        return nullptr;
    }
    return &tm;
}

}  // namespace

int da_child_poll_ms()
{
    return setting_ms("KRIX_RECOVER_CHILD_POLL_MS", 5000);
}
int da_signal_poll_ms()
{
    return setting_ms("KRIX_RECOVER_SIGNAL_POLL_MS", 500);
}

DASignalMonitor *startSignalMonitor()
{
    if (!Monitor) {
        Monitor = new DASignalMonitor();
        atexit(stop_monitor);
    }
    if (!Wake)
        Wake = qj_event_new();
    if (!Thread) {
        Stop.store(false);
        qj_thread *t = qj_thread_new(monitor_body, Monitor);
        if (!t) {
            msg_post(2, msg_create(115957, 10012, "Unable to monitor signals.\n"));
        } else if (int rc = qj_thread_start(t)) {
            char text[54] = "";
            qj_error_get_message(text, sizeof text);
            msg_post(2, msg_create(115956, 10000 + rc, "Unable to start to monitor signals: %s.\n",
                                   ARGDESC_STRING, text));
            qj_thread_destroy(t);
        } else {
            Thread = t;
        }
    }
    return Monitor;
}

void stopSignalMonitor()
{
    if (!Thread)
        return;
    Stop.store(true);
    if (Wake)
        qj_event_signal(Wake);
    qj_thread_join(Thread, nullptr);
    qj_thread_destroy(Thread);
    Thread = nullptr;
}

void monitorSignal(DASignalMonitor *monitor, int signal)
{
    setSignalHandler(monitor, signal, record_signal);
}

void setSignalHandler(DASignalMonitor *, int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = 0;
    regevent(signal, &action);
}

void setSignalCallback(void (*callback)(int))
{
    Callback.store(callback);
}

bool isCancelRequested()
{
    return Last_signal.load() > 0;
}
int lastSignal()
{
    return Last_signal.load();
}
void setLastSignal(int signal)
{
    Last_signal.store(signal);
}
bool signalPending()
{
    return Pending.load();
}
void setSignalPending(bool pending)
{
    Pending.store(pending);
}
tqv_logger_t signalMonitorLogger()
{
    return Monitor ? Monitor->logger : nullptr;
}
void setSignalMonitorLogger(tqv_logger_t logger)
{
    if (Monitor)
        Monitor->logger = logger;
}

errinfo *DAUtility::DAspawnChild(tqv_logger_t logger, pid_t *pid, uint32_t flags, char **argv,
                                 spawn_keepfd *keep, int nkeep, const int *stdmap, char **envp,
                                 const spawn_user_context *user, const char *workdir, int raw_args)
{
    const char *fn = "DAUtility::DAspawnChild";
    tqv_logger_entry_msg(logger, fn);
    errinfo *err = nullptr;
    *pid = -1;
    if (!argv || !argv[0]) {
        err = msg_create(136703, 53000, "The recovery binary name is not set.\n");
    } else if (isCancelRequested()) {
        err = msg_create(136704, 53000, "The user cancelled the recovery.\n");
    } else {
        *pid = spawn_as_user(flags, argv, keep, nkeep, stdmap, envp, user, workdir, raw_args);
        if (*pid == -1)
            err = msg_create(136705, 53000, "Unable to run the '%s' process: %s.\n", ARGDESC_STRING,
                             argv[0], ARGDESC_STRING, strerror(errno));
    }
    tqv_logger_exit_msg_errinfo(logger, fn, err);
    return err;
}

errinfo *DAUtility::DAspawnChild(tqv_logger_t logger, pid_t *pid, uint32_t flags, char **argv,
                                 spawn_keepfd *keep, int nkeep, const int *stdmap, char **envp)
{
    return DAspawnChild(logger, pid, flags, argv, keep, nkeep, stdmap, envp, nullptr, nullptr, 1);
}

errinfo *DAUtility::DAwaitChild(tqv_logger_t logger, pid_t pid, const char *command)
{
    const char *fn = "DAUtility::DAwaitChild";
    tqv_logger_entry_msg(logger, fn);
    const char *name = command ? command : "";
    errinfo *err = nullptr;
    if (pid == -1) {
        err = msg_create(136706, 53000, "The '%s' command has not been started.", ARGDESC_STRING,
                         name);
        tqv_logger_exit_msg_errinfo(logger, fn, err);
        return err;
    }
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = waitchild(pid, &status, WNOHANG)) == 0 && !isCancelRequested())
        qj_sleep_ms(da_child_poll_ms());
    if (isCancelRequested()) {
        err = msg_create(136704, 53000, "The user cancelled the recovery.\n");
        if (reaped == 0) {
            kill(pid, SIGTERM);
            waitchild(pid, &status, 0);
        }
    } else if (reaped < 0 || status != 0) {
        // A wait that failed tells nothing of the child's end: not a success.
        char raw[32];
        snprintf(raw, sizeof raw, "%x", reaped < 0 ? 0xffffffffu : static_cast<unsigned>(status));
        err = msg_create(136707, 53000, "The '%s' command returned an unexpected result: 0x%s.\n",
                         ARGDESC_STRING, name, ARGDESC_STRING, raw);
    }
    tqv_logger_exit_msg_errinfo(logger, fn, err);
    return err;
}

errinfo *DAUtility::DAGenFilename(tqv_logger_t logger, uint32_t app_type, const char *prefix,
                                  const char *dir, const char *suffix, std::string *out)
{
    const char *fn = "DAUtility::DAGenFilename";
    tqv_logger_entry_msg(logger, fn);
    errinfo *err = nullptr;
    time_t when = 0;
    if (struct tm *tm = now_local(&err, &when)) {
        char stamp[600];
        if (strftime(stamp, sizeof stamp, "%Y_%m_%d_%H_%M_%S", tm) == 0)
            err = msg_create(144009, 53000, "Unable to generate the temporary file name.\n");
        else
            *out = std::string(dir ? dir : "") + "/" + (prefix ? prefix : "") + "_" +
                   app_type_to_str(app_type) + "_" + stamp + "." + std::to_string(getpid()) + "." +
                   (suffix ? suffix : "");
    }
    tqv_logger_exit_msg_errinfo(logger, fn, err);
    return err;
}

errinfo *DAUtility::DAGenFileName(tqv_logger_t logger, const char *dir, const char *part1,
                                  const char *part2, const char *suffix, std::string *out)
{
    const char *fn = "DAUtility::DAGenFileName";
    tqv_logger_entry_msg(logger, fn);
    errinfo *err = nullptr;
    time_t when = 0;
    if (struct tm *tm = now_local(&err, &when)) {
        char stamp[64];
        snprintf(stamp, sizeof stamp, "%04d_%02d_%02d_%02d_%02d_%02d", tm->tm_year + 1900,
                 tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
        *out = std::string(dir ? dir : "") + "/" + (part1 ? part1 : "") + (part2 ? part2 : "") +
               stamp + "." + std::to_string(getpid()) + "." + (suffix ? suffix : "");
    }
    tqv_logger_exit_msg_errinfo(logger, fn, err);
    return err;
}

errinfo *DAUtility::DAGenConfigFile(tqv_logger_t logger, int write_flag, const attr *attrs,
                                    const char *path)
{
    const char *fn = "DAUtility::DAGenConfigFile";
    tqv_logger_entry_msg(logger, fn);
    errinfo *err = nullptr;
    krix_cfg_file_t *handle = krix_cfg_file_create(logger, path);
    if (!handle)
        err = msg_create(136678, 53000, "Unable to create the configuration file: %s.\n",
                         ARGDESC_STRING, path ? path : "");
    else
        err = krix_cfg_file_write_attrlist(handle, static_cast<uint32_t>(write_flag), attrs);
    krix_cfg_file_destroy(handle);
    tqv_logger_exit_msg_errinfo(logger, fn, err);
    return err;
}
