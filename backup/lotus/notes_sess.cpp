// The process's Lotus session, the termination-signal handler set-up and the
// checkpoint-restart state of a run.
#include "backup/lotus/notes_sess.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <new>
#include <string>

#include "backup/lotus/engine/lotus_shm.h"
#include "backup/lotus/notes/notes_api.h"
#include "backup/lotus/notes_save.h"
#include "liblocal/data/qjrandom.h"
#include "messages/attrlist.h"
#include "messages/msglog.h"
#include "module/app/tqv_client.h"
#include "module/app/krix_runhelp.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobreply.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/jobs/jobworker.h"
#include "rpc/lib/xdr/xdr.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "liblocal/text/qjtime.h"

// Creates and frees the session, registers the run with the jobs daemon, and keeps a numbered
// restart step so that an interrupted backup can pass over finished work. notes_set_cr_fields
// turns the restart text into record fields; notes_cr_step_skip then compares a step with the last
// recorded one, and a step that is not behind it goes into the record, the backup handle if there
// is one, and the job's attributes. Attributes leave the process only while Notes_session has
// jobRegistered set, so notes_sess_setup_job has to succeed first; until then they are just
// logged.
notes_sess *Notes_session = nullptr;

// Turns each kind of exception from the DominoSession constructor into a returned errinfo, so
// callers need no try block. Notes_session is not set here; the caller publishes the pointer from
// *out.
errinfo *notes_sess_create(const char *program, tqv_parms_list_t *parms, void (*handler)(int),
                           uint64_t handler_arg, tqv_logger_t logger, notes_sess **out)
{
    const char *fn = "notes_sess_create";
    *out = nullptr;
    notes_sess *session = nullptr;
    try {
        session = new notes_sess;
        session->logger = logger;
        // If this constructor throws, session->domino is still null, so the handlers below need to
        // delete only the session itself.
        session->domino = new DominoSession(program ? program : "", parms, handler, handler_arg,
                                            logger);
        *out = session;
        // *out is assigned just before this return, after both allocations worked, so a caller
        // never sees a half-built session.
        return nullptr;
    } catch (const runtime_errinfo &e) {
        delete session;
        return e.get_errinfo();
    } catch (const logic_errinfo &e) {
        delete session;
        // The errinfo carried by the exception is handed to the caller, as in the two handlers
        // around this one; only exceptions without one get a new message.
        return e.get_errinfo();
    } catch (errinfo *e) {
        delete session;
        return e;
    } catch (const std::bad_alloc &e) {
        delete session;
        return msg_create(91008, 55000, "%s: Cannot allocate memory (%s).\n", ARGDESC_STRING, fn,
                          ARGDESC_STRING, e.what());
    } catch (const std::exception &e) {
        delete session;
        return msg_create(89781, 55000, "%s: Caught unexpected error (%s).\n", ARGDESC_STRING, fn,
                          ARGDESC_STRING, e.what());
    } catch (...) {
        delete session;
        return msg_create(89782, 55000, "%s: Caught unexpected error.\n", ARGDESC_STRING, fn);
    }
}

// notes_sess has no destructor, so the Domino session must be deleted explicitly, and before the
// struct that holds its pointer. Notes_session is not touched, so a caller that set it has to
// clear it as well.
void notes_sess_destroy(notes_sess *session)
{
    if (!session)
        return;
    delete session->domino;
    delete session;
}

void notes_set_signal_handler(void (*handler)(int), uint64_t)
{
    if (!handler)
        return;
    for (int sig : {SIGINT, SIGQUIT, SIGTERM}) {
        struct sigaction action {};
        action.sa_handler = handler;
        // Leaving SA_RESTART out means a blocking system call can end with EINTR when the signal
        // arrives, instead of resuming on its own.
        action.sa_flags = 0;
        regevent(sig, &action);
    }
}

// ---- checkpoint restart ---------------------------------------------------

bool notes_cr_enabled(const notes_save *record)
{
    // Any non-empty crid counts, including "0" (a new run without an id yet) and an unparsed
    // "ext:" text. Use notes_crid_is_set to ask for a real id.
    return record && record->crid && *record->crid;
}

// There is no length limit, so a caller that converts the text must bound its size itself, as
// parse_ext does for the step.
bool notes_is_digits(const char *text)
{
    if (!text || !*text)
        return false;
    for (const char *p = text; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

bool is_valid_crid(const char *text)
{
    // "0" is the placeholder that notes_set_cr_fields stores for a new run, so it passes the digit
    // test but does not count as an id.
    return notes_is_digits(text) && strcmp(text, "0") != 0;
}

bool notes_crid_is_set(const notes_save *record)
{
    return notes_cr_enabled(record) && is_valid_crid(record->crid);
}

bool is_valid_crstep(long step)
{
    // The range covers 900 to 904 for kind 0 and 910 to 914 for kind 1, but the gap between them
    // is accepted too: 907 passes.
    return step >= 900 && step <= 914;
}

// Gives 1 for the starting step 900 and for the database and log steps of both kinds (901, 903,
// 911, 913), and 0 for the rest, such as 902 or 910.
uint32_t crmode_of_step(long step)
{
    switch (step) {
    case 900:
    case 901:
    case 903:
    case 911:
    case 913:
        return 1;
    default:
        return 0;
    }
}

namespace {

// The old text is freed before the new one is copied, so text must not point into record->crid.
// Callers pass a literal, a local buffer or a separate string.
void replace_crid(notes_save *record, const char *text)
{
    free(record->crid);
    record->crid = strdup(text);
}

// The dot-separated token at *rest (consumed), none when the text has ended.
bool next_token(std::string &rest, std::string &token)
{
    if (rest.empty())
        return false;
    // Without a dot, find gives npos and substr takes the whole remainder. A trailing dot adds no
    // empty token: "5." yields "5" and then the end.
    const size_t dot = rest.find('.');
    token = rest.substr(0, dot);
    rest = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
    return true;
}

bool parse_ext(notes_save *record, const char *fn, const std::string &full)
{
    tqv_logger_t log = record->logger;
    std::string rest = full.substr(4), crid, seq, step, failed;
    // The result can be ignored here: if nothing follows "ext:", crid stays empty and the digit
    // check rejects it.
    next_token(rest, crid);
    if (!notes_is_digits(crid.c_str())) {
        tqv_logger_msg_level(log, 1, "%s: The short crid is invalid: %s.", fn, crid.c_str());
        return false;
    }
    if (!next_token(rest, seq) || !notes_is_digits(seq.c_str())) {
        tqv_logger_msg_level(log, 1, "%s: The crseq: %s.", fn, seq.c_str());
        return false;
    }
    // At most nine digits keeps the value within a 32-bit long, so atol cannot overflow before the
    // range check.
    if (!next_token(rest, step) || !notes_is_digits(step.c_str()) || step.size() > 9 ||
        !is_valid_crstep(atol(step.c_str()))) {
        tqv_logger_msg_level(log, 1, "%s: cr_step is invalid: %s.", fn, step.c_str());
        return false;
    }
    if (!next_token(rest, failed) || !notes_is_digits(failed.c_str())) {
        tqv_logger_msg_level(log, 1, "%s: crfailedBL is invalid: %s.", fn, failed.c_str());
        return false;
    }
    // An interrupted run that never obtained an id has nothing to continue from, so it is treated
    // as a new run.
    if (crid == "0")
        return false;
    record->crseq = static_cast<uint32_t>(strtoul(seq.c_str(), nullptr, 10) + 1);
    record->crstep = static_cast<uint32_t>(atol(step.c_str()));
    record->crmode = crmode_of_step(record->crstep);
    record->crfailedBL = static_cast<uint32_t>(strtoul(failed.c_str(), nullptr, 10));
    replace_crid(record, crid.c_str());
    return true;
}

}  // namespace

// Afterwards crid holds either the short id or "0" and is no longer empty, so notes_cr_enabled
// becomes true even if it was false before. Call it only for a run that is meant to use restart.
void notes_set_cr_fields(notes_save *record)
{
    const char *fn = "notes_set_cr_fields";
    // 127 is the same limit that notes_cr_attr_text applies when it writes this text. The copy
    // also keeps the text usable after replace_crid frees the original.
    const std::string full = std::string(record->crid ? record->crid : "").substr(0, 127);
    tqv_logger_msg_level(record->logger, 5, "%s: The full crid: %s.", fn, full.c_str());
    if (full.compare(0, 4, "ext:") != 0 || !parse_ext(record, fn, full)) {
        replace_crid(record, "0");
        record->crseq = 1;
        record->crstep = 900;
        record->crmode = crmode_of_step(900);
        record->crfailedBL = 0;
    }
    tqv_logger_msg_level(record->logger, 5,
                         "%s: the short crid: %s, crseq: %d, crstep: %d, crfailedBL: %d.", fn,
                         record->crid, record->crseq, record->crstep, record->crfailedBL);
}

bool notes_set_cr_step(notes_save *record, uint32_t step, uint32_t visited)
{
    const char *fn = "notes_set_cr_step";
    tqv_logger_msg_level(record->logger, 5,
                         "%s: crid: %s, last_crstep: %d, current crstep: %d, crvisited: %d.", fn,
                         record->crid ? record->crid : "", record->crstep, step, visited);
    // Steps only move forward; an equal step is accepted, so a step that is run again can still
    // update crvisited.
    if (step < record->crstep)
        return false;
    record->crstep = step;
    record->crmode = crmode_of_step(step);
    record->crvisited = visited;
    tqv_logger_msg_level(record->logger, 7, "%s: CPR is enabled. Set crstep in notes_save.", fn);
    // The record is written first and is the source for the handle. Only these three fields are
    // mirrored; crid and crfailedBL are not.
    if (record->bHandle) {
        record->bHandle->crstep = record->crstep;
        record->bHandle->crmode = record->crmode;
        record->bHandle->crvisited = record->crvisited;
        tqv_logger_msg_level(record->logger, 7, "%s: CPR is enabled. Set crstep in bHandle.", fn);
    }
    return true;
}

std::string notes_cr_attr_text(const notes_save *record)
{
    std::string text = "ext:" + std::string(record->crid ? record->crid : "") + "." +
                       std::to_string(record->crseq) + "." + std::to_string(record->crstep) + "." +
                       std::to_string(record->crfailedBL);
    if (text.size() > 127)
        text.resize(127);
    return text;
}

namespace {

errinfo *send_cr_attrs(notes_save *record)
{
    const std::string id = notes_cr_attr_text(record);
    tqv_logger_msg_level(record->logger, 5, "%s: the full crid: %s.", "notes_job_send_cr_attrs",
                         id.c_str());
    // Without a registered job there is nobody to tell.
    if (!Notes_session || !Notes_session->jobRegistered)
        return nullptr;
    qvr_t *q = get_qvr_t_varp();
    attr *attrs = nullptr;
    attrlist_set(&attrs, "Checkpoint restart ID", id.c_str());
    attrlist_set(&attrs, "Checkpoint restart sequence", std::to_string(record->crseq).c_str());
    // The attributes are added to the job first and sent only if that worked. The local list is
    // freed either way, and the first error goes to the caller.
    errinfo *err = job_add_attrs(q->ssnchn, q->jobid, attrs, 0);
    if (!err)
        err = job_send_attrlist(q->ssnchn, q->jobid, 0, attrs, 0);
    attrlist_free(attrs);
    return err;
}

// Decides from the last recorded step whether current is finished, and sets *visited when it was
// started but has to run again. Databases and browselist (relative 1 and 2) are judged together,
// logs (3) alone; for other relative values the answer is false, so they run.
bool step_done(int current, uint32_t last, uint32_t failed_bl, uint32_t *visited)
{
    *visited = 0;
    // Puts a step in its own group of ten: 912 gives base 910 and rel 2, 903 gives base 900 and
    // rel 3.
    const int base = current >= 910 ? 910 : 900;
    const int rel = current - base;
    if (rel == 1 || rel == 2) {
        // A last step in the next group also satisfies this: for current 901 and last 911, 911 is
        // at least 904, so the step is done.
        if (last >= uint32_t(base + 4))
            return true;
        // Stopping in either of the two steps makes both run again: with last 902, step 901 is not
        // done and is marked visited.
        if (last == uint32_t(base + 1) || last == uint32_t(base + 2)) {
            *visited = 1;
            return false;
        }
        // Reaching the logs step means the first two are finished unless the browselist failed.
        // With last 903, step 901 is skipped if failed_bl is 0, and runs again as visited if it is
        // 1.
        if (last == uint32_t(base + 3)) {
            if (failed_bl) {
                *visited = 1;
                return false;
            }
            return true;
        }
        return false;
    }
    // The logs step is done only when something later was recorded: for current 903, last 904
    // skips it, last 903 runs it again as visited, and last 901 runs it for the first time.
    if (rel == 3) {
        if (last > uint32_t(current))
            return true;
        if (last == uint32_t(current))
            *visited = 1;
    }
    return false;
}

}  // namespace

// With restart off, *skip stays 0 and the step runs. Otherwise step_done decides, and a step that
// is to run is recorded and announced before the caller starts it, so an interruption leaves it as
// the last step.
errinfo *notes_cr_step_skip(notes_save *record, int kind, int relative, int *skip)
{
    const char *fn = "notes_cr_step_skip";
    *skip = 0;
    tqv_logger_msg_level(record->logger, 5, "%s: db_type: %d, crstep_relative: %d.", fn, kind,
                         relative);
    if (!notes_cr_enabled(record))
        return nullptr;
    // Kind 1 with relative 3 gives 913, kind 0 with relative 1 gives 901.
    const int current = 900 + 10 * kind + relative;
    const uint32_t last = record->crstep;
    uint32_t visited = 0;
    *skip = step_done(current, last, record->crfailedBL, &visited) ? 1 : 0;
    tqv_logger_msg_level(record->logger, 7,
                         "%s: crid: %s, crstep_curr: %d, crstep_last: %d, skip: %d, crvisited: %d.",
                         fn, record->crid, current, last, *skip, visited);
    // A step behind the last one can still have to run, such as 901 after 903 with a failed
    // browselist. notes_set_cr_step then refuses it, so crstep stays at 903 and no attributes are
    // sent.
    if (*skip || !notes_set_cr_step(record, static_cast<uint32_t>(current), visited))
        return nullptr;
    return notes_job_switch_cr_step(record);
}

void notes_report_warning(tqv_logger_t logger, const errinfo *record, const char *program)
{
    if (!record)
        return;
    tqv_logger_errinfo_msg(logger, record);
    tqv_report_warning_to_jobsdb(record, MSG_STDERR, program);
}

void notes_job_update_attribute(tqv_logger_t logger, const char *name, const char *value)
{
    tqv_logger_msg_level(logger, 9, "%s: job attribute name = '%s', value = '%s'",
                         "notes_job_update_attribute", name ? name : "", value ? value : "");
    // The call is logged before this test, so the log shows the attribute even when no job is
    // there to receive it.
    if (!name || !*name || !Notes_session || !Notes_session->jobRegistered)
        return;
    qvr_t *q = get_qvr_t_varp();
    attr *attrs = nullptr;
    attrlist_set(&attrs, name, value ? value : "");
    if (errinfo *e = job_add_attrs(q->ssnchn, q->jobid, attrs, 0))
        msg_print(97057, 0, MSG_STDERR, "Cannot send an attribute to the job daemon: %s\n",
                  ARGDESC_STRING, lotus_errinfo_text(e).c_str());
    attrlist_free(attrs);
}

// Does its work once: it acts only while crDeferredInitJob is set, and clears the flag when a
// valid id is found. Until then it returns without an error, so it can be called repeatedly.
errinfo *notes_job_check_shm_crid(notes_save *record)
{
    if (!notes_cr_enabled(record) || !record->crDeferredInitJob || !record->bHandle)
        return nullptr;
    const char *fn = "notes_job_check_shm_crid";
    tqv_logger_msg_level(
        record->logger, 9,
        "%s: Parent is checking bHandle->crid if it is populated with the first saveset created.",
        fn);
    char crid[32];
    Semaphore *sem = SingleSemaphore::instance(record->logger);
    sem->lock();
    // The id is copied to a local buffer so that the semaphore is held only for the copy, not
    // while the daemon is contacted.
    notes_copy_text(crid, sizeof crid, record->bHandle->crid);
    sem->unlock();
    if (!is_valid_crid(crid))
        return nullptr;
    replace_crid(record, crid);
    // Cleared before sending, so a failed send is returned to the caller and is not tried again by
    // a later call.
    record->crDeferredInitJob = 0;
    tqv_logger_msg_level(record->logger, 1, "%s: Parent detects bHandle->crid is set. %s", fn,
                         crid);
    return send_cr_attrs(record);
}

errinfo *notes_job_switch_cr_step(notes_save *record)
{
    if (!notes_cr_enabled(record))
        return nullptr;
    errinfo *err = send_cr_attrs(record);
    // The flag is set even if the send failed. It lets notes_job_check_shm_crid send the
    // attributes again once a real id replaces "0".
    if (!strcmp(record->crid, "0")) {
        record->crDeferredInitJob = 1;
        tqv_logger_msg_level(record->logger, 1, "%s: notes_save.crDeferredInitJob is set to TRUE.",
                             "notes_job_switch_cr_step");
    }
    return err;
}

errinfo *notes_job_update_cr(notes_save *record)
{
    return notes_cr_enabled(record) ? send_cr_attrs(record) : nullptr;
}

bool bhandle_crid_is_set(const BHandle *handle)
{
    if (!handle)
        return false;
    // One byte more than the field leaves room for the ending zero when the field is full.
    char crid[sizeof handle->crid + 1];
    notes_copy_text(crid, sizeof crid, handle->crid);
    return is_valid_crid(crid);
}

namespace {

constexpr uint32_t JOB_DETAILS_REQUEST = 100;

void free_response(job_response *reply)
{
    // Releases what decoding allocated inside the reply, not the reply itself, which is a local
    // variable of the caller.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_response), reply);
}

// *asked: the request reached the daemon, so a failure is its answer's.
errinfo *retrieve_job(tqv_logger_t logger, job_details *details, bool *asked)
{
    *asked = false;
    qvr_t *q = get_qvr_t_varp();
    errinfo *err = job_get_details(q->ssnchn, q->jobid, JOB_DETAILS_REQUEST);
    if (err) {
        errinfo *m = msg_create(95349, 53000, "Cannot retrieve information from jobs daemon: ");
        tqv_logger_errinfo_msg(logger, m);
        msg_free(m);
        // The extra message m is only logged and freed; err itself passes to the caller, who must
        // free it.
        return err;
    }
    *asked = true;
    const job_timeout limit{10, 0};
    // Starting from zero lets free_response run on the failure paths too, where the reply may be
    // only partly filled.
    job_response reply{};
    err = job_wait_for_response(q->ssnchn, &limit, &reply);
    if (err) {
        errinfo *m = msg_create(97058, 53000, "Cannot retrieve the job (%d): %s.", ARGDESC_INT,
                                inttostr(static_cast<int>(q->jobid)), ARGDESC_STRING,
                                err->text[0] ? err->text : " ");
        tqv_logger_errinfo_msg(logger, m);
        msg_free(m);
        free_response(&reply);
        return err;
    }
    // An answer can arrive and still be unusable, so both the success flag and the body type are
    // checked before the details member of the union is read.
    if (!reply.hdr.success || reply.body.type != JOB_RESP_DETAILS) {
        err = msg_create(98349, 53000, "Cannot retrieve the job (%d).", ARGDESC_INT,
                         inttostr(static_cast<int>(q->jobid)));
        tqv_logger_errinfo_msg(logger, err);
        free_response(&reply);
        return err;
    }
    *details = reply.body.u.details;
    // The assignment above copies only the struct, so both would point at the same memory.
    // Emptying the reply's copy hands ownership to *details and keeps free_response from releasing
    // it.
    reply.body.u.details = job_details{};
    free_response(&reply);
    return nullptr;
}

}  // namespace

errinfo *notes_job_retrieve_job(tqv_logger_t logger, job_details *details)
{
    bool asked = false;
    return retrieve_job(logger, details, &asked);
}

errinfo *notes_job_retrieve_attribute(tqv_logger_t logger, const char *name, char **out)
{
    *out = nullptr;
    job_details details{};
    errinfo *err = notes_job_retrieve_job(logger, &details);
    if (!err) {
        const char *value = attrlist_getvalue(details.attrs, name);
        // strdup is needed because value points into details, which is freed below. The caller
        // frees *out; an attribute that is present but empty is reported as none.
        if (value && *value) {
            *out = strdup(value);
            tqv_logger_msg_level(logger, 5, "%s: %s=%s", "notes_job_retrieve_attribute", name,
                                 value);
        }
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_details), &details);
    return err;
}

// Errors from reaching the daemon or looking up the parent are logged and dropped. Only an unknown
// type or a failed send of the restart attributes is returned. That send checks Notes_session, so
// session must already be published there for the attributes to go out.
errinfo *notes_sess_setup_job(notes_sess *session, int type, jobid_t *parent)
{
    const char *fn = "notes_sess_setup_job";
    if (!session || session->jobRegistered)
        return nullptr;
    tqv_logger_t logger = session->logger;
    const char *program = nullptr;
    job_type_t jobtype = 0;
    const char *server = nullptr, *client = nullptr;
    switch (type) {
    case 1:
        program = "krixsave";
        jobtype = 2;
        // Only a save passes names to the daemon; for types 2 and 3 server and client stay null.
        if (Notes_save) {
            server = Notes_save->server;
            client = Notes_save->client;
        }
        break;
    case 2:
    case 3:
        program = type == 2 ? "krixnotesrestore" : "krixdocrestore";
        jobtype = 3;
        break;
    default:
        return msg_create(66179, 53000, "Invalid operation type.");
    }
    tqv_logger_msg_level(logger, 5,
                         "Calling job_worker_init() with: client: %s, server: %s, jobtype: %d, "
                         "parent job ID: %u",
                         client ? client : "", server ? server : "", static_cast<int>(jobtype),
                         *parent);
    if (errinfo *err = job_worker_init(server, client, jobtype, *parent, program)) {
        tqv_logger_msg_level(logger, 1, "Cannot make a connection to a jobs daemon: ");
        tqv_logger_errinfo_msg(logger, err);
        msg_free(err);
        // jobRegistered stays 0, which turns the later attribute and teardown calls into no-ops
        // and also allows another registration attempt.
        return nullptr;
    }
    session->jobRegistered = 1;
    da_job_update_client_info(client);
    // A caller that already knows its parent stops here: *parent is kept, and neither the lookup
    // nor the restart attributes below are reached.
    if (*parent)
        return nullptr;
    const jobid_t own = get_qvr_t_varp()->jobid;
    *parent = own;
    if (type == 1 && Notes_save && Notes_save->scheduled) {
        job_details details{};
        bool asked = false;
        errinfo *err = retrieve_job(logger, &details, &asked);
        if (err) {
            // The extra message is logged only when the request had gone out; if it could not be
            // sent, err alone describes the problem.
            if (asked) {
                errinfo *m = msg_create(66182, 52000,
                                        "The parent job ID could not be obtained from server.");
                tqv_logger_errinfo_msg(logger, m);
                msg_free(m);
            }
            tqv_logger_errinfo_msg(logger, err);
            msg_free(err);
        } else {
            const char *text = attrlist_getvalue(details.attrs, "parent job id");
            jobid_t id = 0;
            if (text && *text && str_to_jobid(text, &id)) {
                *parent = id;
                tqv_logger_msg_level(logger, 1, "Parent job ID is: %d (string: %s).",
                                     static_cast<int>(id), text);
            } else {
                errinfo *m = msg_create(66183, 52000, "The parent job ID could not be determined.");
                tqv_logger_errinfo_msg(logger, m);
                msg_free(m);
            }
        }
        // Runs on both branches; details began empty, so a failed lookup leaves nothing to
        // release.
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_details), &details);
    }
    tqv_logger_msg_level(logger, 1, "My job ID is: %d and parent job ID is %d",
                         static_cast<int>(own), static_cast<int>(*parent));
    if (type == 1 && Notes_save && notes_cr_enabled(Notes_save)) {
        tqv_logger_msg_level(logger, 1, "%s: Set CPR attributes in the job.", fn);
        return notes_job_update_cr(Notes_save);
    }
    return nullptr;
}

errinfo *notes_sess_teardown_job(notes_sess *session, const notes_save *record, int failed,
                                 int64_t savetime)
{
    const char *fn = "notes_sess_teardown_job";
    if (!session || !session->jobRegistered)
        return nullptr;
    tqv_logger_t logger = session->logger;
    attr *attrs = nullptr;
    attrlist_set(&attrs, "completion severity", failed ? "50" : "10");
    attrlist_set(&attrs, "completion status", failed ? "failed" : "succeeded");
    // Zero or a negative savetime means there is no save time to report, so the attribute is left
    // out.
    if (savetime > 0) {
        const std::string t = std::to_string(savetime);
        tqv_logger_msg_level(logger, 5, "%s: Add JOBATTR_COMPLETED_SAVETIME: %s=%s", fn,
                             "completed savetime", t.c_str());
        attrlist_set(&attrs, "completed savetime", t.c_str());
    }
    if (record) {
        attrlist_set(&attrs, "QX Client name/id", record->client ? record->client : "");
        attrlist_set(&attrs, "saveset name", record->saveSetName ? record->saveSetName : "");
        attrlist_set(&attrs, "start time", std::to_string(record->ss_savetime).c_str());
        attrlist_set(&attrs, "end time",
                     std::to_string(static_cast<int64_t>(qj_time(nullptr))).c_str());
        const char *level = leveltoname(record->level);
        attrlist_set(&attrs, "level", level ? level : "");
        // Bytes become KiB rounded up: 0 stays 0, 1 and 1024 give 1, and 1025 gives 2.
        attrlist_set(&attrs, "data size", std::to_string((record->dataSize + 1023) / 1024).c_str());
        attrlist_set(&attrs, "file count", std::to_string(record->fileCount).c_str());
    }
    tqv_logger_msg_level(logger, 5, "job_rc_status: %d, job_status: %s.", failed,
                         failed ? "failed" : "succeeded");
    if (errinfo *err = job_worker_end(failed ? 1 : 0, attrs)) {
        tqv_logger_msg_level(logger, 1, "Unregistration to jobs daemon failed with message %s.",
                             lotus_errinfo_text(err).c_str());
        msg_free(err);
        attrlist_free(attrs);
        // Returning here leaves the channel open and jobRegistered set, so a later teardown can
        // try again.
        return nullptr;
    }
    qvr_t *q = get_qvr_t_varp();
    if (q->ssnchn) {
        close_jobs_chnl(q->ssnchn);
        // Clearing the pointer and the ownership mark keeps later code from using or closing the
        // closed channel.
        q->ssnchn = nullptr;
        q->ssnchn_owned = 0;
    }
    attrlist_free(attrs);
    session->jobRegistered = 0;
    return nullptr;
}
