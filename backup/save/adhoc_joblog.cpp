// The ad-hoc job log's start, registration and move at exit.
#include "backup/save/adhoc_joblog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backup/save/adhoc_paths.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/text/qjencode.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/rap/locators.h"

// Keeps an ad hoc job's log in a temporary file until the job id is known, then gives it its final
// place. Opening creates the file and points the message log at it; finishing records the final
// path in the jobs database and copies across what has been logged so far; the exit handler closes
// the log and moves the complete file over that copy. The steps share the two path pointers below,
// and the move happens only while both are set. A directory override has to be set before the open
// that should use it.
int adhoc_active = 0;
char *adhoc_dir_override = nullptr;

namespace {

// Both paths are heap strings owned here. The final one stays null until a job id is given, and is
// dropped again if the jobs database could not be updated.
char *adhoc_temp_path = nullptr;
char *adhoc_final_path = nullptr;
bool exit_registered = false;

constexpr size_t kPathBuf = 12288;
// A job log holds no program: no execute or sticky bit.
constexpr mode_t kLogMode = 0644;

// Gives the temporary log its mode through the file itself: the temporary
// ad hoc directory is shared, and a name there is never followed.
void set_log_mode(const char *path)
{
    int fd = -1;
    if (qj_shared_open(path, O_RDONLY, 0, 0, &fd) == 0) {
        (void)fchmod(fd, kLogMode);
        close(fd);
    }
}

// Takes the pointer by reference so that it is null afterwards; forgetting a path twice is
// therefore harmless, and the null tests elsewhere stay valid.
void forget(char *&p)
{
    free(p);
    p = nullptr;
}

const char *errno_text(int e)
{
    return strerror(e);
}

// One shared buffer: each call to num_of overwrites the previous result, so a message can use it
// for only one number.
char errno_num[16];

const char *num_of(int e)
{
    snprintf(errno_num, sizeof errno_num, "%d", e);
    return errno_num;
}

}  // namespace

int adhoc_joblog_start()
{
    return adhoc_joblog_open(0);
}

int adhoc_joblog_open(int force)
{
    // The variable only has to exist; its value is not read. This returns 1 with no log opened and
    // nothing registered, and leaves adhoc_active as it was.
    if (!force && getenv("QVR_MAST")) {
        DPRINTF(2, "Tee stdout logging is omitted for this Job\n");
        return 1;
    }
    // The handler is registered once however often this is called. A failed registration is
    // reported but does not stop the log, and the next call tries again.
    if (!exit_registered) {
        if (qj_atexit(adhoc_joblog_move_at_exit) != 0)
            msg_print(107993, 55000, MSG_STDERR,
                      "Failed to schedule the Adhoc Job log file transfer to final location at "
                      "the program exit. The temporary Adhoc Job log file will be stored in the "
                      "parent log files directory until automated execution of the expired logs' "
                      "purge process\n");
        else
            exit_registered = true;
    }
    int result = 0;
    if (adhoc_temp_path) {
        // A second start keeps the log it has.
        result = 1;
    } else {
        int made = 0;
        if (adhoc_dir_override)
            made = adhoc_mktemp_in(adhoc_dir_override, "adhoc-job-", &adhoc_temp_path);
        // Reached without an override and also when the override directory could not take the
        // file, so a bad override falls back to the default directory.
        if (!made)
            made = adhoc_mktemp_in(find_qvrtempadhoclogdir().shown(), "adhoc-job-",
                                   &adhoc_temp_path);
        if (made) {
            set_log_mode(adhoc_temp_path);
            if (msg_log_open(adhoc_temp_path, "Adhoc job log", 32)) {
                result = 1;
            } else {
                // Saved before msg_print, whose own calls could change errno. The message code is
                // 15000 plus this value, so an errno of 13 is reported as 15013.
                const int e = errno;
                msg_print(107994, 15000 + e, MSG_STDERR,
                          "Failed to create temporary Adhoc Job log file '%s'. The Adhoc Job log "
                          "file will not be generated.\n",
                          ARGDESC_STRING, adhoc_temp_path);
                // With the path cleared, a later open tries afresh instead of taking this log as
                // already started.
                forget(adhoc_temp_path);
            }
        } else {
            const int e = errno;
            msg_print(107995, 15000 + e, MSG_STDERR,
                      "Failed to create temporary Adhoc Job log file name. The Adhoc Job log file "
                      "will not be generated.\n");
        }
    }
    // Set even when no log could be created; the return value, not this flag, tells whether there
    // is one.
    adhoc_active = 1;
    return result;
}

int adhoc_joblog_is_active()
{
    return adhoc_active;
}

void adhoc_joblog_finish(ssnchnl *ch, uint32_t jobid)
{
    // The missing path is tested first because the last message prints it. With a path and job id
    // 0 the result is 107999; with a path and job id 42 only the inactive flag can have led here,
    // giving 108000.
    if (!adhoc_active || jobid == 0 || !adhoc_temp_path) {
        if (!adhoc_temp_path)
            msg_print(107998, 55000, MSG_STDERR,
                      "Failed to set Adhoc Job log file name: Adhoc log is not initialized "
                      "properly.\n");
        else if (jobid != 0)
            msg_print(108000, 55000, MSG_STDERR,
                      "Failed to set Adhoc Job log file name: not an Adhoc Job?\n");
        else
            msg_print(107999, 55000, MSG_STDERR,
                      "Failed to set Adhoc Job log file name: invalid Job Id. The temporary Adhoc "
                      "Job log file '%s' will be stored in the parent log files directory until "
                      "automated execution of the expired logs' purge process\n",
                      ARGDESC_STRING, adhoc_temp_path);
        return;
    }
    char dir[kPathBuf];
    set_adhoc_output_path(dir, sizeof dir);
    forget(adhoc_final_path);
    adhoc_final_path = adhoc_log_path(dir, jobid);
    set_log_mode(adhoc_temp_path);
    attr *a = nullptr;
    attrlist_set(&a, "job log file", adhoc_final_path ? adhoc_final_path : "");
    attrlist_set(&a, "adhoc job", "True");
    errinfo *err = job_add_attrs(ch, jobid, a, 0);
    attrlist_free(a);
    // Clearing both paths leaves the exit handler nothing to move, so the temporary file stays
    // where it is.
    if (err || !adhoc_final_path) {
        msg_print(107996, err ? err->code : 55000, MSG_STDERR,
                  "Unable to update the Adhoc Job log file location in the Jobs DB: %s. The "
                  "temporary Adhoc Job log file '%s' will be stored in the parent log files "
                  "directory until automated execution of the expired logs' purge process\n",
                  ARGDESC_ERRSTR, err && err->text ? err->text : "", ARGDESC_STRING,
                  adhoc_temp_path);
        err_free(err);
        forget(adhoc_temp_path);
        forget(adhoc_final_path);
        return;
    }
    // The final directory is writable by all: a name planted there is never
    // followed, the copy makes a new file or fails.
    qj_unlink_file(adhoc_final_path);
    // The message log still writes to the temporary file, so this copy is only a snapshot until
    // exit. If it fails, both paths are kept and the exit handler tries again.
    if (qj_copyfile(adhoc_temp_path, adhoc_final_path, 1) != 0) {
        const int e = qj_error_to_errno(qj_error_get_last());
        msg_print(107997, 15000 + e, MSG_STDERR,
                  "Failed to copy the temporary Adhoc Job log file from '%s' to '%s'. errno = %s "
                  "(%d). The temporary Adhoc Job log file will be stored in the parent log files "
                  "directory until automated execution of the expired logs' purge process\n",
                  ARGDESC_STRING, adhoc_temp_path, ARGDESC_STRING, adhoc_final_path, ARGDESC_ERRSTR,
                  errno_text(e), ARGDESC_INT, num_of(e));
    }
    set_log_mode(adhoc_temp_path);
}

void adhoc_joblog_move_at_exit()
{
    if (adhoc_temp_path && adhoc_final_path) {
        // Closed before the move, so that a fallback copy reads a finished file.
        msg_log_close();
        qj_unlink_file(adhoc_final_path);
        if (qj_rename(adhoc_temp_path, adhoc_final_path) != 0) {
            // A rename cannot cross file systems, hence the copy; the temporary file is removed
            // only once that has succeeded.
            if (qj_copyfile(adhoc_temp_path, adhoc_final_path, 1) != 0) {
                const int e = qj_error_to_errno(qj_error_get_last());
                msg_print(107992, 15000 + e, MSG_STDERR,
                          "Failed to move the Adhoc Job log file from '%s' to '%s'. errno = %s "
                          "(%d). The temporary Adhoc Job log file will be stored in the parent "
                          "log files directory until automated execution of the expired logs' "
                          "purge process\n",
                          ARGDESC_STRING, adhoc_temp_path, ARGDESC_STRING, adhoc_final_path,
                          ARGDESC_ERRSTR, errno_text(e), ARGDESC_INT, num_of(e));
            } else {
                qj_unlink_file(adhoc_temp_path);
            }
        }
        forget(adhoc_temp_path);
        forget(adhoc_final_path);
    }
    forget(adhoc_dir_override);
}

void adhoc_joblog_set_dir(const char *directory)
{
    forget(adhoc_dir_override);
    if (directory)
        adhoc_dir_override = strdup(directory);
}

// The pointer still belongs to this module and goes stale when the paths are replaced or freed.
// After a successful finish it names the final path, although new messages reach that file only at
// exit.
const char *adhoc_joblog_current()
{
    if (!adhoc_active)
        return nullptr;
    return adhoc_final_path ? adhoc_final_path : adhoc_temp_path;
}
