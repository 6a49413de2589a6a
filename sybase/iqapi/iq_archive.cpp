// libkrixiqapi's six entry points and the worker thread of each session,
// which runs every open, read, write and close of that session whatever
// host thread calls in (XBSA state is bound to the thread that opened it).
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/text/qjtime.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "module/app/krix_install.h"
#include "module/parm/krix_dedup_check.h"
#include "module/util/tqv_init.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "sybase/iqapi/iq_archive_session.h"
#include "sybase/iq_bsa.h"
#include "sybase/iq_jobs.h"
#include "sybase/iq_params.h"
#include "sybase/syb_archive_env.h"
#include "sybase/syb_archive_files.h"
#include "sybase/syb_bsa.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_restore.h"
#include "xbsa/qxbsa_save.h"
#include "xbsa/qxbsa_session.h"

namespace {

// Sessions open in the process: the module layer starts with the first and
// the exit handlers run after the last, so two backups never tear each
// other down.
std::mutex sessions_mutex;
// Read and changed only under sessions_mutex.
int open_sessions = 0;

const char *Out_of_memory = "Unable to continue due to insufficient memory.";

std::string literal(int number, const char *text)
{
    return msg_lit_create(number, text);
}

// The XBSA layer's own text, or the one mapped from the result code, wins. The number and fallback
// are used only when neither exists.
std::string bsa_text(int rc, int number, const char *fallback)
{
    char text[1024] = "";
    if (iq_map_common_bsa_errors(text, sizeof text, rc))
        return text;
    return literal(number, fallback);
}

// Reports a failure to both the host's record of the current request and the debug log. The text
// goes through "%s" because it may hold database names with percent signs, which must not be read
// as a format.
void fail(iq_session_t *s, const std::string &text)
{
    syb_set_error(&s->base, s->record, text.c_str());
    tqv_logger_msg(s->base.logger, "%s", text.c_str());
}

// The first session starts the module layer while holding the lock, so a second one opening at the
// same time waits until it is ready. A failed start leaves the count alone, which means that only
// a successful call may be paired with module_end.
int module_start()
{
    std::lock_guard<std::mutex> g(sessions_mutex);
    if (open_sessions == 0) {
        char *dir = find_krix_mes_dir();
        errinfo *e = tqv_init("qvr-iq", dir, 0, nullptr);
        std::free(dir);
        if (e) {
            msg_free(e);
            return -1;
        }
    }
    ++open_sessions;
    return 0;
}

void module_end()
{
    std::lock_guard<std::mutex> g(sessions_mutex);
    // With two sessions open the first close takes the count from 2 to 1 and returns here. Only
    // the step from 1 to 0 goes on to the shutdown.
    if (--open_sessions > 0)
        return;
    unsetenv("R_SHLIB_LD_LIBRARY_PATH");
    if (errinfo *e = tqv_end())
        msg_free(e);
    qj_atexit_execute_and_remove_all();
}

// Waits again when a signal interrupts the wait. 0 or the error number.
int iq_wait(qj_semaphore *sem)
{
    for (;;) {
        // errno is cleared first because a failed wait is judged by it: an EINTR left over from an
        // earlier call would otherwise make this loop retry a real failure.
        errno = 0;
        const int r = qj_semaphore_wait(sem);
        if (r == 0 || errno != EINTR)
            return r;
    }
}

// The worker must have ended, or never have started, before this runs, since it uses the
// semaphores and the session up to its last post. Either semaphore may be absent when start_worker
// stopped early.
void iq_free_session(iq_session_t *s)
{
    if (s->request_sem)
        qj_semaphore_destroy(s->request_sem);
    if (s->response_sem)
        qj_semaphore_destroy(s->response_sem);
    delete s;
}

// An XBSA failure of the open or the close: the transaction aborts, the
// XBSA session ends and the job ends failed. The record stays.
void abort_bsa(iq_session_t *s)
{
    // The handle can still be 0 when the open failed before XBSA was initialised. It is set to 0
    // afterwards so that the ended session is not used again.
    if (s->base.handle)
        iq_cleanup_bsa_state(s->base.handle);
    s->base.handle = 0;
    iq_teardown_jobs(s->base.logger, 1, 0, 0, 0);
}

// Turns the result of iq_parse_stripe_specified into its message. The default also serves prepare,
// which passes -1 when the parameter file cannot be read.
std::string spec_text(int parsed, const char *time)
{
    switch (parsed) {
    case -3:
        return syb_message(170572,
                           "The timestamp '%s' includes non-digits. A timestamp must include only "
                           "digits in the form YYYYMMDDhhmmsslll.\n",
                           time);
    case -5:
        return literal(170573, "The backup command does not expect a timestamp.");
    case -6:
        return literal(170574, "The selective type is invalid.");
    case -2:
        return literal(171297, "The backup level is invalid.");
    default:
        return literal(170575, "Unable to parse the stripe specifier.");
    }
}

std::string not_found_text(const iq_session_t *s)
{
    const char *db = s->base.db_utf8.c_str();
    switch (s->base.level) {
    case 0:
        return syb_message(170578,
                           "Unable to find a full backup of the database '%s' for the specified "
                           "time.\n",
                           db);
    case 10:
        return syb_message(170579,
                           "Unable to find an incremental backup of the database '%s' for the "
                           "specified time.\n",
                           db);
    case 1:
        return syb_message(170580,
                           "Unable to find an incremental since full backup of the database '%s' "
                           "for the specified time.\n",
                           db);
    default:
        return syb_message(170581,
                           "Unable to find a backup of the database '%s' for the specified time.\n",
                           db);
    }
}

// A query that answered neither objects nor the end of them: it names the object
// asked for.
std::string query_failed_text(const iq_session_t *s)
{
    // The name is owner, colon, object space and path run together: owner "x", space "/db" and
    // path "/" give "x:/db/".
    const syb_session_t &b = s->base;
    const std::string name = std::string(b.owner.bsaObjectOwner) + ":" + b.name.objectSpaceName +
                             b.name.pathName;
    const std::string tabs(8, '\t');
    const std::string tail = "'.  " + tabs +
                             "Check the command line for errors in the database or database " +
                             tabs + "name or use qvrinfo to see which save sets are available.\n";
    switch (b.level) {
    case 0:
        return syb_message(171266, ("Unable to find the backup of the database '%s" + tail).c_str(),
                           name.c_str());
    case 10:
        return syb_message(
            170582, ("Unable to find an incremental backup of the database '%s" + tail).c_str(),
            name.c_str());
    // open_load has already refused levels other than 0, 1 and 10, so in practice this branch is
    // level 1.
    default:
        return syb_message(
            170583,
            ("Unable to find an incremental since full backup of the database '%s" + tail).c_str(),
            name.c_str());
    }
}

// Creates the save set's object from the owner and name that worker_open prepared. It stays open
// afterwards: _syb_write sends the data into it and _syb_close ends it.
int open_dump(iq_session_t *s)
{
    syb_session_t &b = s->base;
    ObjectDescriptor &d = b.descriptor;
    d = ObjectDescriptor{};
    iq_set_up_object_info(d.objectInfo, sizeof d.objectInfo, s->selective_type, b.level);
    d.objectType = BSAObjectType_DATABASE;
    d.objectStatus = BSAObjectStatus_ACTIVE;
    d.copyType = BSACopyType_BACKUP;
    d.objectOwner = b.owner;
    d.objectName = b.name;
    qj_localtime_r(qj_time(nullptr), &d.createTime);
    DataBlock block{};
    if (int rc = BSACreateObject(b.handle, &d, &block)) {
        fail(s, bsa_text(rc, 170585, "Unable to create the save set."));
        return -1;
    }
    return 0;
}

// Finds the backup to restore and leaves its descriptor in the session. No data moves yet, as the
// first _syb_read asks for the object. The query cannot select by level, so the answers are
// filtered here and the newest match is kept.
int open_load(iq_session_t *s)
{
    syb_session_t &b = s->base;
    if (b.level != 0 && b.level != 1 && b.level != 10) {
        fail(s, literal(170584, "The specified backup level is unknown."));
        return -1;
    }
    QueryDescriptor q{};
    _qxbsa_init_querydescriptor(&q);
    q.objectOwner = b.owner;
    q.objectName = b.name;
    q.copyType = BSACopyType_BACKUP;
    q.objectType = BSAObjectType_DATABASE;
    q.objectStatus = BSAObjectStatus_ACTIVE;
    // The requested time is the upper bound on the creation time, so the newest match found below
    // is the latest backup not made after it.
    qj_localtime_r(b.stripe_time, &q.createTimeUB);
    ObjectDescriptor found{};
    int rc = BSAQueryObject(b.handle, &q, &found);
    // Both "more data" and "no more data" are proper answers to a query, not failures. Only other
    // non-zero codes stop here.
    if (rc != 0 && rc != BSA_RC_MORE_DATA && rc != BSA_RC_NO_MORE_DATA) {
        fail(s, query_failed_text(s));
        return -1;
    }
    time_t best = 0;
    // "No more data" can come with the one and only object or with none. found was zeroed before
    // the call, so a filled object space name shows that an object was returned.
    if (rc != BSA_RC_NO_MORE_DATA || found.objectName.objectSpaceName[0]) {
        if (iq_level_matches(found.objectInfo, b.level)) {
            best = qj_mktime2(&found.createTime);
            b.descriptor = found;
        }
    }
    while (rc == BSA_RC_MORE_DATA) {
        // A fresh zeroed descriptor for each step keeps the previous object's level and time from
        // being taken for a new match when a call returns no object.
        ObjectDescriptor next{};
        rc = BSAGetNextQueryObject(b.handle, &next);
        if (rc != BSA_RC_MORE_DATA && rc != BSA_RC_NO_MORE_DATA)
            break;
        // The answers need not come in order of time. Matches created at 100, 300 and 200 leave
        // best at 300, and of two equal times the first one stays.
        if (iq_level_matches(next.objectInfo, b.level) && qj_mktime2(&next.createTime) > best) {
            best = qj_mktime2(&next.createTime);
            b.descriptor = next;
        }
    }
    // best is still 0 only when nothing matched the level, since a match stores its creation time
    // there.
    if (best == 0) {
        fail(s, not_found_text(s));
        return -1;
    }
    return 0;
}

// Steps 1 to 9 of the open on the worker; 0 or -1 with the record filled
// and the XBSA session ended.
int worker_open(iq_session_t *s, const attr *list)
{
    syb_session_t &b = s->base;
    // A successful start has to be balanced by exactly one module_end. The failure paths below
    // call it themselves, and after a good open _syb_close does.
    if (module_start() != 0) {
        fail(s, literal(170592, Out_of_memory));
        return -1;
    }
    iq_set_up_obj_owner(&b.owner, "IQ", b.mode == SYB_MODE_LOAD ? "" : nullptr, 1);
    char mbts[1514] = "";
    std::snprintf(mbts, sizeof mbts, "%s", s->space_db.c_str());
    // The database name becomes the object space, and the absent path becomes "/". Backup and
    // restore both build the name here, which is how a restore finds what a backup stored.
    if (iq_set_up_obj_name(&b.name, mbts, nullptr) != 0) {
        fail(s, literal(170575, "Unable to parse the stripe specifier."));
        module_end();
        return -1;
    }
    if (const int env = iq_create_env_vector(s, list)) {
        fail(s, env == -4 ? literal(170576, "Too many environment variables were specified.")
                          : literal(170577, "Unable to create the environment variables."));
        module_end();
        return -1;
    }
    tqv_logger_msg_no_nl(b.logger, "db_name: %s\n", s->space_db.c_str());
    // A missing job daemon does not stop the run: the record is freed and the open goes on without
    // a job. The type is 2 for a backup and 3 for a restore.
    if (errinfo *e = iq_setup_jobs(b.logger, b.qvr_server.c_str(), b.client.c_str(), b.level,
                                   b.mode == SYB_MODE_DUMP ? 2 : 3,
                                   static_cast<int>(b.parent_jobid)))
        msg_free(e);
    // A bad pass phrase is remembered in r instead of returning at once, so that the settings
    // below still reach the log and the common cleanup at the end runs. The steps that need XBSA
    // test r first.
    int r = syb_add_pass_phrases(&b, s->record) == 0 ? 0 : -1;
    if (r != 0)
        fail(s, literal(170593, "The AES pass phrase is invalid."));
    tqv_logger_msg_no_nl(b.logger, "language: %s\n", b.language.c_str());
    tqv_logger_msg_no_nl(b.logger, "character set: %s\n", b.charset.c_str());
    tqv_logger_msg_no_nl(b.logger, "Calling iq_init_bsa() with the environment:\n");
    // The vector holds pointers into the strings of b.env, not copies, so b.env must not change
    // while it is in use. The null entry added after the loop marks its end for iq_init_bsa.
    std::vector<char *> env;
    for (std::string &e : b.env) {
        // The value of the encryption key is replaced in the log only. The real entry still goes
        // into the vector.
        const bool secret = e.rfind("QVR_ENCRYPTION_KEY=", 0) == 0;
        tqv_logger_msg_no_nl(b.logger, "\t%s\n", secret ? "QVR_ENCRYPTION_KEY=****" : e.c_str());
        env.push_back(e.data());
    }
    env.push_back(nullptr);
    char text[1024] = "";
    if (r == 0 && iq_init_bsa(&b.handle, &b.owner, env.data(), text, sizeof text) != 0) {
        fail(s, text);
        r = -1;
    }
    if (r == 0) {
        if (b.mode == SYB_MODE_DUMP)
            r = open_dump(s);
        else if (b.mode == SYB_MODE_LOAD)
            r = open_load(s);
        else {
            fail(s, literal(170586, "The libkrixiqapi library opened with an unknown mode.\n"));
            r = -1;
        }
    }
    // This is tested after the object was created or found, so a starting program that went away
    // during those calls also stops the run. Sessions with no_time set are exempt.
    if (r == 0 && !b.no_time && !syb_flag_present(&b)) {
        tqv_logger_msg(b.logger, "The program that started the command has gone; stopping.");
        r = -1;
    }
    if (r != 0) {
        // The abort comes first because ending the transaction and the job still needs the module
        // layer, which module_end may shut down.
        abort_bsa(s);
        module_end();
        return -1;
    }
    // A cancel file left from an earlier run is removed now, before the first write looks for a
    // cancel request.
    if (!s->param_file.empty()) {
        b.cancel_path = s->param_file + ".cancel.tmp";
        qj_shared_remove(b.cancel_path.c_str(), 0);
    }
    return 0;
}

}  // namespace

namespace {

// Fills the host's buffer completely or fails. The transfer field carries the state between calls:
// 0 before the first read, 2 while data flows, 3 once the save set was read to its end, and 1
// after a failure, which makes the close abort.
int _syb_read(iq_session_t *s)
{
    syb_session_t &b = s->base;
    const char *short_read = "Unable to read the requested number of bytes from the save set.\n";
    // The IQ driver keeps a flag file only for a restore to a time.
    if (!b.no_time && syb_flag_check(&b) != 0)
        return -1;
    if (b.mode != SYB_MODE_LOAD) {
        fail(s, literal(170587, "Tried to restore during a backup session.\n"));
        b.transfer = 1;
        return -1;
    }
    // A read after a failure or after the end is refused. The length must also fit 32 bits, since
    // the block below carries it in a uint32_t.
    if (b.transfer == 1 || b.transfer == 3 || s->length > UINT32_MAX) {
        fail(s, literal(24091, short_read));
        b.transfer = 1;
        return -1;
    }
    auto *xbsa = reinterpret_cast<qxbsa_session_t *>(b.handle);
    int rc = BSA_RC_MORE_DATA;
    // The first read starts the object. If BSAGetObject fails, rc keeps the loop from running and
    // the error path at the end replaces the 2 with 1.
    if (b.transfer == 0) {
        DataBlock none{};
        rc = BSAGetObject(b.handle, &b.descriptor, &none);
        b.transfer = 2;
    }
    auto *buffer = static_cast<char *>(s->buffer);
    uint64_t got = 0;
    // One call may deliver less than was asked for. For a length of 100, a first block of 60 bytes
    // leads to a second request for 40 bytes at buffer + 60.
    while (rc == BSA_RC_MORE_DATA && got < s->length) {
        DataBlock32 block{static_cast<uint32_t>(s->length - got), 0, buffer + got};
        rc = _qxbsa_getdata32(xbsa, &block);
        if (rc == BSA_RC_MORE_DATA || rc == BSA_RC_NO_MORE_DATA)
            got += block.numBytes;
    }
    // The buffer is full and the save set has more, so the object stays open for the next read.
    if (rc == BSA_RC_MORE_DATA && got == s->length)
        return 0;
    // The save set ended exactly with this buffer. The data is ended here, and state 3 tells
    // _syb_close not to do so again.
    if (rc == BSA_RC_NO_MORE_DATA && got == s->length) {
        if (const int end = BSAEndData(b.handle)) {
            fail(s, bsa_text(end, 24092, "Unable to end the current read session.\n"));
            b.transfer = 1;
            return -1;
        }
        b.transfer = 3;
        return 0;
    }
    // What arrives here is an XBSA error or an end that came too early. With 50 bytes left and 100
    // asked for, the loop stops at 50 and the read fails.
    fail(s, bsa_text(rc, 24091, short_read));
    BSAEndData(b.handle);
    b.transfer = 1;
    return -1;
}

// Sends one buffer as one block. A successful write leaves transfer at 0, which is why _syb_close
// goes by the mode, not by this field, to decide whether a backup's data must be ended.
int _syb_write(iq_session_t *s)
{
    syb_session_t &b = s->base;
    // The cancel request is looked for on every write, before anything is sent. Setting transfer
    // to 1 makes the later close vote for an abort, so the partial save set is not committed.
    if (syb_cancel_requested(&b)) {
        fail(s, literal(0, "Cancel signal was detected. Stopping the database backup process.\n"));
        b.transfer = 1;
        return -1;
    }
    // The IQ driver keeps a flag file only for a restore to a time.
    if (!b.no_time && syb_flag_check(&b) != 0)
        return -1;
    if (b.mode != SYB_MODE_DUMP) {
        fail(s, literal(170588, "Tried to back up during a restore session.\n"));
        b.transfer = 1;
        return -1;
    }
    const char *text = "Unable to send data to the save set.\n";
    if (s->length > UINT32_MAX) {
        fail(s, literal(170589, text));
        b.transfer = 1;
        return -1;
    }
    // The block counts as completely filled, so the size appears twice. In _syb_read the second
    // number starts at 0 and XBSA fills it in.
    DataBlock32 block{static_cast<uint32_t>(s->length), static_cast<uint32_t>(s->length),
                      s->buffer};
    if (int rc = _qxbsa_senddata32(reinterpret_cast<qxbsa_session_t *>(b.handle), &block)) {
        fail(s, bsa_text(rc, 170589, text));
        b.transfer = 1;
        return -1;
    }
    return 0;
}

// The close on the worker: a failed end of the data, a gone starting
// program or a failed state aborts the transaction; nothing half commits.
int _syb_close(iq_session_t *s)
{
    syb_session_t &b = s->base;
    // After a failed open the XBSA session, the job and the module count have already been
    // released, so a close must not release them a second time.
    if (!s->opened)
        return -1;
    s->opened = false;
    if (!b.no_time && !syb_flag_present(&b)) {
        tqv_logger_msg(b.logger, "The program that started the command has gone; aborting.");
        abort_bsa(s);
        module_end();
        return -1;
    }
    // The condition is the whole "or": a host that asks for an abort or an earlier failed transfer
    // turns the vote to abort, and only otherwise is it a commit.
    BSA_Vote vote = s->abort_flag || b.transfer == 1 ? BSAVote_ABORT : BSAVote_COMMIT;
    time_t savetime = 0;
    if (b.mode == SYB_MODE_DUMP) {
        // The save time is read from the thread's session block before the XBSA session ends. A
        // value below 1 becomes 0, which iq_teardown_jobs leaves out of its report.
        const qvr_t *t = get_qvr_t_varp();
        savetime = t && t->sc.sc_savetime >= 1 ? static_cast<time_t>(t->sc.sc_savetime) : 0;
    }
    // In state 3 the last read has already ended the data. A restore closed earlier still has to
    // end it here.
    if (b.mode == SYB_MODE_DUMP || (b.mode == SYB_MODE_LOAD && b.transfer != 3)) {
        if (int rc = BSAEndData(b.handle)) {
            fail(s, bsa_text(rc, 170591, "Unable to close the save set.\n"));
            abort_bsa(s);
            module_end();
            return -1;
        }
    }
    char text[1024] = "";
    const int ended = iq_deinit_bsa(b.handle, vote, text, sizeof text);
    b.handle = 0;
    if (ended != 0)
        fail(s, text);
    // The job also counts as failed when the vote was an abort, although the return value depends
    // only on the ending itself. A cleanly aborted backup thus returns 0 while its job reports
    // "failed".
    const int failed = ended != 0 || vote != BSAVote_COMMIT;
    iq_teardown_jobs(b.logger, failed, b.mode == SYB_MODE_DUMP ? savetime : 0, 0, 0);
    // This has to follow the end of the job, which still talks to the daemon, and precede
    // module_end, which may shut the module layer down.
    rpc_lib_t_clean_afteruse();
    module_end();
    tqv_logger_msg(b.logger, "Leaving _syb_close()");
    return ended != 0 ? -1 : 0;
}

// The specifier of this stripe, the parameter file and the logs, on the
// worker: whatever the library does on a host thread leaves per-thread
// state there that nothing frees when the host's thread ends.
int prepare(iq_session_t *s)
{
    syb_session_t &b = s->base;
    // A stripe number beyond the list gives an empty specifier, which is left to the parser to
    // judge.
    const char *mine = b.stripe < b.archive.size() ? b.archive[b.stripe].c_str() : "";
    const int parsed = iq_parse_stripe_specified(s, mine);
    if (parsed != 0) {
        // The record is written directly here and not through fail, because the logs are set up
        // only at the end of this function.
        syb_set_error(nullptr, s->record, spec_text(parsed, b.spec.time).c_str());
        return -1;
    }
    if (!s->param_file.empty()) {
        if (tqv_error_t err = tqv_iq_get_parameters_from_file(s->param_file.c_str(), &s->params,
                                                              1)) {
            tqv_error_destroy(err);
            syb_set_error(nullptr, s->record, spec_text(-1, "").c_str());
            return -1;
        }
        // A src_database in the parameter file overrides the name used for the object space. The
        // cut at 1513 bytes leaves room for the NUL in the 1514-byte buffer of worker_open.
        const attr *a = attrlist_find(s->params, "src_database");
        if (a && a->values && *a->values->text)
            s->space_db = std::string(a->values->text).substr(0, 1513);
    }
    if (errinfo *e = syb_setup_debug(&b, s->params)) {
        msg_free(e);
        syb_set_error(nullptr, s->record,
                      literal(170594, "Unable to construct the debug file name.").c_str());
        return -1;
    }
    return 0;
}

// The open on the worker: the specifier, the parameter file and the logs,
// then the XBSA session and the object. 0 or -1 with the record filled.
int _syb_open(iq_session_t *s)
{
    return prepare(s) == 0 ? worker_open(s, s->params) : -1;
}

// The first request must be an open. After that the worker alternates strictly: post the answer,
// wait for the next request, carry it out. A failed open does not end the thread, as syb_open
// still sends a close to let it finish.
void *iq_api_worker(void *argument)
{
    auto *s = static_cast<iq_session_t *>(argument);
    if (iq_wait(s->request_sem) != 0) {
        const std::string why = std::to_string(errno) + ", " + std::strerror(errno);
        fail(s, syb_message(190993, "Unable to receive the request of the SAP IQ API: %s.",
                            why.c_str()));
        s->result = -1;
    } else if (s->request != IQ_REQUEST_OPEN) {
        fail(s, syb_message(190994, "The request type is unexpected: %s.",
                            std::to_string(s->request).c_str()));
        s->result = -1;
    } else {
        tqv_logger_msg(s->base.logger, "Calling _syb_open.");
        s->result = _syb_open(s);
        // This is what allows the later close to act on the XBSA session.
        s->opened = s->result == 0;
        // The parameters serve only the open, so they are freed here, whether or not it succeeded.
        attrlist_free(s->params);
        s->params = nullptr;
        tqv_logger_msg(s->base.logger, "The _syb_open returned %d.", s->result);
        for (;;) {
            // This post answers the request of the previous round, and in the first round the
            // open. The request fields may change as soon as it is made, so they are read again
            // only after the next wait.
            qj_semaphore_post(s->response_sem);
            if (iq_wait(s->request_sem) != 0)
                break;
            s->result = 0;
            if (s->request == IQ_REQUEST_WRITE)
                s->result = _syb_write(s);
            else if (s->request == IQ_REQUEST_READ)
                s->result = _syb_read(s);
            else if (s->request == IQ_REQUEST_CLOSE) {
                s->result = _syb_close(s);
                // The close is answered by the post after the loop, so the host wakes only once
                // the logger is gone.
                break;
            } else
                tqv_logger_msg(s->base.logger, "The request type is unexpected: %d.", s->request);
        }
    }
    tqv_logger_msg(s->base.logger, "The worker thread will exit.");
    // The logger is the worker's, like everything the library touched.
    if (s->base.logger)
        tqv_logger_destroy(s->base.logger);
    s->base.logger = nullptr;
    // This is the worker's last use of the session. The host still joins the thread before it
    // frees anything.
    qj_semaphore_post(s->response_sem);
    return nullptr;
}

// Hands one request to the worker and waits for its answer. -1 with text
// in the record when the answer cannot be had.
int hand_off(iq_session_t *s, int32_t request, syb_error_record *record, int lost_number,
             const char *lost)
{
    // The request's fields are filled in before the post, and the worker reads them only after its
    // wait returns. The host then sleeps until the answer, so the two threads take turns on the
    // session without a lock.
    s->record = record;
    s->request = request;
    if (qj_semaphore_post(s->request_sem) != 0 || iq_wait(s->response_sem) != 0) {
        syb_set_error(&s->base, record, syb_message(lost_number, lost, nullptr).c_str());
        // The worker may still be busy with the request, so syb_close has to know that it cannot
        // simply wait for the thread and free the session.
        s->answer_lost = true;
        return -1;
    }
    return s->result;
}

}  // namespace

namespace {

// Step 3: the semaphores and the worker; the message for errno on failure.
int start_worker(iq_session_t *s)
{
    struct Step {
        int number;
        const char *text;
    };
    auto failed = [s](Step step) {
        // errno is turned into text first, before another call can change it. The result reads
        // like "12, Cannot allocate memory".
        const std::string why = std::to_string(errno) + ", " + std::strerror(errno);
        syb_set_error(&s->base, s->record,
                      syb_message(step.number, step.text, why.c_str()).c_str());
        return -1;
    };
    if (!(s->request_sem = qj_semaphore_new(0)))
        return failed({190995, "Unable to create the request semaphore: %s."});
    if (!(s->response_sem = qj_semaphore_new(0)))
        return failed({190996, "Unable to create the response semaphore: %s."});
    // A plain thread: qj_thread's start leaves per-thread records on the
    // host's thread that the last close's exit handlers orphan.
    if (const int rc = pthread_create(&s->worker, nullptr, iq_api_worker, s)) {
        // pthread_create returns its error number and does not set errno, so it is copied there
        // for the message built by failed.
        errno = rc;
        return failed({190997, "Unable to create the Krix SAP IQ worker thread: %s."});
    }
    // From here on the session may be freed only after the thread was joined. syb_open and
    // syb_close both decide by this mark.
    s->worker_running = true;
    return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int syb_defineapi(int32_t, int32_t, void *, int32_t *)
{
    return 0;
}

__attribute__((visibility("default"))) void syb_queryapi(syb_query_record *q)
{
    if (!q)
        return;
    q->version = 0x20001;
    q->word = 200;
    // The whole field is cleared, so no old bytes of the host's record remain behind the shorter
    // name.
    std::memset(q->vendor, 0, sizeof q->vendor);
    std::snprintf(q->vendor, sizeof q->vendor, "%s", "Ostrel");
    // The bit is added and the other flags the host has set stay as they are.
    q->flags |= 1u;
}

__attribute__((visibility("default"))) int32_t syb_close(void *session, int32_t abort_flag,
                                                         syb_error_record *record, void *)
{
    auto *s = static_cast<iq_session_t *>(session);
    if (!s)
        return -1;
    s->abort_flag = abort_flag;
    // The result is kept in a local because the session, which also holds it, is freed before the
    // return.
    const int r =
        hand_off(s, IQ_REQUEST_CLOSE, record, 191003,
                 "syb_close: Unable to receive the response from the Krix SAP IQ thread.");
    if (s->worker_running) {
        // Without the worker's answer it may still use the session: then
        // the session stays.
        const int joined = s->answer_lost ? pthread_tryjoin_np(s->worker, nullptr)
                                          : pthread_join(s->worker, nullptr);
        if (joined != 0)
            return -1;
    }
    iq_free_session(s);
    return r;
}

__attribute__((visibility("default"))) void *syb_open(uint64_t stripe, syb_server_record *r,
                                                      int32_t mode, syb_error_record *record,
                                                      void *)
{
    auto *s = new (std::nothrow) iq_session_t;
    // A missing server record is reported with the same text as a failed allocation. Deleting a
    // null session does nothing, so both cases share this path.
    if (!s || !r) {
        syb_set_error(nullptr, record, literal(170592, Out_of_memory).c_str());
        delete s;
        return nullptr;
    }
    syb_session_t &b = s->base;
    b.error_prefix_number = 169620;
    b.error_prefix = "libkrixiqapi error: ";
    s->request = IQ_REQUEST_OPEN;
    s->record = record;
    b.mode = mode;
    b.stripe = stripe;
    b.stripes = r->stripes;
    s->backup_type = r->dump_type;
    // The fields have a fixed size and may be filled to the last byte without a NUL, so strnlen
    // limits the copy to the field.
    b.language.assign(r->language, strnlen(r->language, sizeof r->language));
    b.charset.assign(r->charset, strnlen(r->charset, sizeof r->charset));
    // An absent entry is stored as an empty string instead of being skipped, so that the index
    // still equals the stripe number that prepare looks up.
    for (int64_t i = 0; r->archive && i < r->stripes; ++i)
        b.archive.emplace_back(r->archive[i] ? r->archive[i] : "");
    int result = start_worker(s);
    if (result == 0) {
        result = hand_off(s, IQ_REQUEST_OPEN, record, 190999,
                          "Unable to receive the response from the Krix SAP IQ worker thread.");
    }
    if (result == 0)
        return s;
    // Without a worker no other thread knows the session, so it is freed directly.
    if (!s->worker_running) {
        attrlist_free(s->params);
        iq_free_session(s);
        return nullptr;
    }
    // The failed open still has a waiting worker, and the close makes it leave and be joined. Its
    // own messages go into a scratch record, so the host keeps the reason the open failed.
    syb_error_record scratch{};
    syb_close(s, 1, &scratch, nullptr);
    return nullptr;
}

__attribute__((visibility("default"))) int32_t syb_read(void *session, void *buffer,
                                                        uint64_t length, syb_error_record *record,
                                                        void *)
{
    auto *s = static_cast<iq_session_t *>(session);
    if (!s)
        return -1;
    // The worker fills the host's buffer directly, without a copy in between, so the buffer must
    // stay valid until hand_off returns.
    s->buffer = buffer;
    s->length = length;
    return hand_off(s, IQ_REQUEST_READ, record, 191001,
                    "syb_read: Unable to receive the response from the Krix SAP IQ thread.");
}

__attribute__((visibility("default"))) int32_t syb_write(void *session, const void *buffer,
                                                         uint64_t length, syb_error_record *record,
                                                         void *)
{
    auto *s = static_cast<iq_session_t *>(session);
    if (!s)
        return -1;
    // The const is dropped only because reads and writes share one field. _syb_write uses it
    // purely as the source of the data.
    s->buffer = const_cast<void *>(buffer);
    s->length = length;
    return hand_off(s, IQ_REQUEST_WRITE, record, 191002,
                    "syb_write: Unable to receive the response from the Krix SAP IQ thread.");
}

}  // extern "C"
