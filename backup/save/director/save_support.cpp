// Shared save-point operations: child environment, thread waits, the
// failed-or-suspect check of a written save set, the command-line trace.
#include "backup/save/director/save_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "backup/save/common/save_num.h"
#include "liblocal/data/qjlist.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobind.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/clnt/clnt_tcp.h"

namespace {

// Static storage, so the strings outlive the call that hands them to qj_putenv. Each call of
// set_parent_jobid_env_for_child_process overwrites them.
char Std_msg_fd_env[100];
char Parent_jobid_env[100];

// Two bits, which must both be set to count as failed: flags of 0x4 or 0x10000 alone do not match.
// That is why the tests compare the masked value with kFailed instead of with zero.
constexpr uint32_t kFailed = 0x10004;
constexpr uint32_t kSuspect = 0x20000;
constexpr int kAttempts = 10;

// Drops one trailing newline so the text can be placed inside a longer message. A null record or
// text gives an empty string.
std::string error_text(const errinfo *err)
{
    std::string t = err && err->text ? err->text : "";
    if (!t.empty() && t.back() == '\n')
        t.pop_back();
    return t;
}

// Releases in two steps: XDR frees what the record points to, free the record itself. The reverse
// order would read freed memory.
void free_ss(ss_t *ss)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
    free(ss);
}

}  // namespace

// Changes the environment of this process, which children started later inherit, so it has to run
// before they are started. QVR_STD_MSG_FD is set to an empty value.
void set_parent_jobid_env_for_child_process(const qvr_t *session, const attr *attrs)
{
    memset(Std_msg_fd_env, 0, sizeof Std_msg_fd_env);
    memset(Parent_jobid_env, 0, sizeof Parent_jobid_env);
    snprintf(Std_msg_fd_env, sizeof Std_msg_fd_env, "%s=", "QVR_STD_MSG_FD");
    qj_putenv(Std_msg_fd_env);
    std::string id;
    const char *sgr = attrlist_getvalue(attrs, "QVR_SGR_JOBID");
    const char *secondary = attrlist_getvalue(attrs, "QVR_CSV_SECONDARY");
    // The id from the attributes counts only when it is non-empty and the secondary mark is
    // exactly "Yes", case included. With id 4711 and "Yes" the child gets
    // QVR_JOB_PARENT_JOBID=4711; with "yes" it gets the session's parent_jobid, or 0 without a
    // session.
    if (sgr && *sgr && secondary && strcmp(secondary, "Yes") == 0)
        id = sgr;
    else
        id = std::to_string(session ? session->parent_jobid : 0u);
    snprintf(Parent_jobid_env, sizeof Parent_jobid_env, "%s=%s", "QVR_JOB_PARENT_JOBID",
             id.c_str());
    qj_putenv(Parent_jobid_env);
}

// Polls the list in turn, since tryjoin does not block on one thread. With all set it goes on
// until the list is empty, destroying each joined thread; otherwise it returns at the first one
// joined.
int wait_for_multiple_threads(qj_list *threads, qj_thread **out, int all, int ignore_quit)
{
    int rc = 0;
    for (;;) {
        void *data = nullptr;
        // An empty list is success and leaves *out untouched, so a caller waiting for one thread
        // should set *out to null first to tell the cases apart.
        if (qj_list_size(threads) == 0) {
            rc = 0;
            break;
        }
        rc = qj_list_remove_index(threads, 1, &data);
        if (rc != 0 || !data)
            break;
        qj_thread *t = static_cast<qj_thread *>(data);
        void *result = nullptr;
        const int j = qj_thread_tryjoin(t, &result);
        // 12 is treated as "still running": the thread goes back to the end of the list, so the
        // next pass tries another one. The one-second sleep keeps the loop from spinning.
        if (j == 12) {
            if (qj_list_append(threads, t, t) != 0) {
                DPRINTF(1, "wait_for_multiple_threads(): failed to append thread back to executing "
                           "list\n");
                qj_thread_destroy(t);
            }
            qj_sleep_ms(1000);
        } else if (j != 0) {
            qj_thread_destroy(t);
            qj_sleep_ms(1000);
        } else {
            if (result)
                DPRINTF(
                    1,
                    "wait_for_multiple_threads(): thread startup proc failed with error code %lu\n",
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(result)));
            // The joined thread is already off the list and is handed over undestroyed, so
            // destroying it falls to the caller.
            if (!all) {
                if (out)
                    *out = t;
                return 0;
            }
            qj_thread_destroy(t);
        }
        // Checked after each pass, so a quit request is noticed only after the sleep. Threads not
        // yet joined stay in the list when 13 is returned.
        if (!ignore_quit && Quit)
            return 13;
    }
    if (all)
        return qj_list_size(threads) == 0 ? 0 : rc;
    return rc;
}

// Reads the save set's record, with retries, and returns an error only if it is marked failed or
// suspect. Null means either that no mark was found or that the record could not be read.
errinfo *verify_ssid_not_aborted(const qjui_t *ssid)
{
    char idtext[128] = "";
    qjui_to_strn(ssid, idtext, sizeof idtext, 2);
    ss_t *ss = nullptr;
    int attempts = 0;
    std::string last;  // the text of the error that ended the attempts
    save_num_buf nb;
    while (attempts < kAttempts) {
        attempts++;
        ss = fetchss_id(ssid, 1);
        if (ss)
            break;
        const errinfo *err = mmdb_get_error();
        const std::string text = error_text(err);
        // Only a time-out is worth another attempt. Any other error, or no error at all, ends the
        // loop at once and its text is kept for the message below.
        if (!err || !strcasestr(text.c_str(), "timed out")) {
            last = err ? text : std::string();
            break;
        }
        msg_print(206066, 52000, MSG_STDERR,
                  "Timed out trying to read ssid %s on attempt #%d to verify if it is aborted or "
                  "suspect. Sleeping for 2 seconds and trying again. Error was: %s\n",
                  ARGDESC_STRING, idtext, ARGDESC_INT, save_num(nb, attempts), ARGDESC_STRING,
                  text.c_str());
        qj_sleep_ms(2000);
    }
    // An unreadable record does not fail the backup: the problem is reported and the save set is
    // assumed to be good.
    if (!ss) {
        msg_print(206067, 52000, MSG_STDERR,
                  "Unable to read ssid %s after %d attempts to verify if it is aborted or suspect. "
                  "Assuming it is ok. Error was: %s\n",
                  ARGDESC_STRING, idtext, ARGDESC_INT, save_num(nb, attempts), ARGDESC_STRING,
                  last.empty() ? "<no error>" : last.c_str());
        return nullptr;
    }
    if (attempts > 1)
        msg_print(206068, 51000, MSG_STDERR, "Successfully read ssid %s after %d attempts\n",
                  ARGDESC_STRING, idtext, ARGDESC_INT, save_num(nb, attempts));
    const ssclone_t *first = ss->ss_clones.ss_clones_len ? &ss->ss_clones.ss_clones_val[0]
                                                         : nullptr;
    // The failed mark may be on the save set itself or on its first clone, while the suspect mark
    // is looked for only on the first clone. If both apply, failed is reported. Further clones are
    // not examined.
    const bool failed = (ss->ss_flags & kFailed) == kFailed ||
                        (first && (first->ssc_flag & kFailed) == kFailed);
    const bool suspect = first && (first->ssc_flag & kSuspect);
    errinfo *err = nullptr;
    if (failed)
        err = msg_create(206069, 55000,
                         "The backup has failed because saveset id %s is marked as failed.",
                         ARGDESC_STRING, idtext);
    else if (suspect)
        err = msg_create(206070, 55000,
                         "The backup has failed because saveset id %s is marked as suspect.",
                         ARGDESC_STRING, idtext);
    if (err) {
        msg_post(MSG_STDERR, err);
        // The same error also goes to the job as an indication; failure to deliver it is dropped
        // and does not alter the result.
        if (errinfo *e = job_worker_errinfo_indication(stderr, "save",
                                                       static_cast<job_indication_severity_t>(50),
                                                       err))
            err_free(e);
    }
    free_ss(ss);
    return err;
}

void echo_save_command_line(int argc, char *const *argv)
{
    char line[12288] = "";
    if (argc > 0 && argv[0])
        qj_strlcpy(line, argv[0], sizeof line);
    // The bounded appends cut a command line longer than the buffer instead of overrunning it. A
    // null argument adds just its separating blank.
    for (int i = 1; i < argc; i++) {
        qj_strlcat(line, " ", sizeof line);
        qj_strlcat(line, argv[i] ? argv[i] : "", sizeof line);
    }
    debugprintf_0("save command line:\n");
    debugprintf_0("%s\n", line);
}
