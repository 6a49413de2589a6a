// A Lotus save-stream child's XBSA environment and its transaction-log
// save-set session.
#include "backup/lotus/engine/notes_stream.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "backup/lotus/lotus_util.h"
#include "backup/lotus/notes/notes_util.h"
#include "backup/lotus/notes_save.h"
#include "backup/lotus/notes_sess.h"
#include "module/log/krix_debuglog.h"
#include "module/parm/krix_passthrough.h"
#include "module/parm/tqv_parms_list.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/sessions/session_attrs.h"
#include "xbsa/xbsa.h"
#include "liblocal/text/qjtime.h"

namespace {

// Builds the environment that a save set's XBSA session is opened with, then opens, commits or
// aborts and closes that session. start has setEnv fill a fixed array from the shared backup
// handle, the save-set item and the parameter list, with two helpers adding the deduplication
// variables, and passes the array to BSAInit before it begins a transaction. The builders share
// one running count, so each continues at the slot where the last one stopped. Two flags record
// how far start got, and end, or the destructor in its place, undoes just that much.
bool is_set(const char *text)
{
    return text && *text;
}

// Appends variables at slot *count and latches the first failure: after it, later add calls do
// nothing and the count stays on the slot that failed. Callers can thus chain many add calls and
// test failed once at the end. The count belongs to the caller, so two Adders over the same array
// carry on from one another, but each has its own failed flag.
struct Adder {
    char **env;
    int *count;
    bool failed = false;
    void add(const char *name, const char *value)
    {
        if (failed)
            return;
        if (setSSEnv(env, name, value, *count) != 0)
            failed = true;
        else
            ++*count;
    }
};

tqv_error_t unable(const char *fn, const char *name)
{
    return tqv_error_raise(fn, 255, 16, 69517, "Unable to set BSA environment variable %s",
                           ARGDESC_STRING, name);
}

// T follows from the variable passed in, so that variable's type must suit the parameter: the
// callers use int32_t for switches and int64_t for the retry count and the chunk size.
template <typename T>
tqv_error_t get(notes_save *record, const char *name, T *value)
{
    return tqv_parms_list_get(record->tqv_parms_list, name, value);
}

}  // namespace

// Adds nothing when deduplication is off. Otherwise the first error ends the work and is returned,
// with the variables added so far left in env and counted, for the owner of the array to free.
tqv_error_t setDedvaneDedupEnv(notes_save *record, SSItem *ss, char **env, int *count)
{
    const char *fn = "setDedvaneDedupEnv";
    int32_t dedup = 0;
    if (tqv_error_t e = get(record, "QVR_DEDUP_BACKUP", &dedup))
        return e;
    if (!dedup)
        return nullptr;
    Adder a{env, count};
    // Turns the Adder's latched flag into a module error naming the variable, so that this
    // function has one kind of failure to return. The caller's own Adder does not see it and has
    // to check the returned error.
    auto put = [&](const char *name, const char *value) -> tqv_error_t {
        a.add(name, value);
        return a.failed ? unable(fn, name) : nullptr;
    };
    if (tqv_error_t e = put("QVR_DEDUP_BACKUP", "TRUE"))
        return e;
    char *node = nullptr;
    if (tqv_error_t e = tqv_parms_list_get_string(record->tqv_parms_list, "QVR_DEDUP_NODE", &node))
        return e;
    tqv_error_t err = is_set(node) ? put("QVR_DEDUP_NODE", node) : nullptr;
    // Freed after put has used it and before err is tested, so that success and failure both
    // release it.
    free(node);
    if (err)
        return err;
    int32_t flag = 0;
    if ((err = get(record, "QVR_DEDUP_CACHE_ENABLED", &flag)) ||
        (err = put("QVR_DEDUP_CACHE_ENABLED", flag ? "TRUE" : "FALSE")))
        return err;
    char *tag = nullptr;
    if ((err = tqv_parms_list_get_string(record->tqv_parms_list, "QVR_DEDUP_CACHE_TAG", &tag)))
        return err;
    // Without a configured tag the save set's name serves as the cache tag. With one, the save
    // set's index is appended to keep the streams' tags apart: tag "nightly" and index 2 give
    // "nightly_2".
    std::string value = ss->ssName;
    if (is_set(tag)) {
        value = std::string(tag) + "_" + std::to_string(ss->saveSetIndex);
        // The suffixed tag also replaces the one in the parameter list, so code that reads the
        // list after this point, such as the pass-through step in setEnv, gets the new value.
        err = tqv_parms_list_set(record->tqv_parms_list, "QVR_DEDUP_CACHE_TAG", value.c_str());
    }
    free(tag);
    if (err || (err = put("QVR_DEDUP_CACHE_TAG", value.c_str())))
        return err;
    int64_t chunk = 0;
    if ((err = get(record, "QVR_DEDUP_CHUNK_SIZE", &chunk)))
        return err;
    // A chunk size of zero or less leaves the variable out, unlike the switches here, which are
    // written as TRUE or FALSE either way.
    if (chunk > 0 && (err = put("QVR_DEDUP_CHUNK_SIZE", std::to_string(chunk).c_str())))
        return err;
    for (const char *name : {"QVR_DEDUP_PROGRESS_MONITORING", "QVR_DEDUP_CONFORMING_STREAM"})
        if ((err = get(record, name, &flag)) || (err = put(name, flag ? "TRUE" : "FALSE")))
            return err;
    return nullptr;
}

// Both parameters are optional text: an unset or empty one adds no variable and is no error.
tqv_error_t setStovaneDedupEnv(notes_save *record, char **env, int *count)
{
    Adder a{env, count};
    for (const char *name : {"QVR_DEVICE_INTERFACE", "QVR_DIRECT_ACCESS"}) {
        char *text = nullptr;
        if (tqv_error_t e = tqv_parms_list_get_string(record->tqv_parms_list, name, &text))
            return e;
        if (is_set(text))
            a.add(name, text);
        // The text is released before the failure test, so the early return below does not leak
        // it.
        free(text);
        if (a.failed)
            return unable("setStovaneDedupEnv", name);
    }
    return nullptr;
}

// Two kinds of failure are tracked side by side: a.failed for a variable that could not be added,
// and err for a module error from the parameter list or a helper. Steps that could overwrite err
// first test that both are clear, so the first error is the one logged. Either kind ends in 101,
// and the array may then be partly filled.
int setEnv(notes_save *record, SSItem *ss, char **env, int *count)
{
    const char *fn = "setEnv";
    tqv_logger_entry_msg(record->logger, fn);
    const BHandle *bh = record->bHandle;
    Adder a{env, count};
    tqv_error_t err = nullptr;
    a.add("QVR_NO_BUSY_ERRORS", "FALSE");
    a.add("QVR_PROCESS_ENVIRON", "FALSE");
    if (is_set(bh->server))
        a.add("QVR_SERVER", bh->server);
    if (is_set(bh->client))
        a.add("QVR_CLIENT", bh->client);
    if (is_set(bh->group))
        a.add("QVR_GROUP", bh->group);
    if (bh->level != NOTES_LEVEL_UNSET)
        a.add("QVR_BACKUP_LEVEL", leveltoname(bh->level));
    if (is_set(ss->ssName))
        a.add("QVR_SAVESET_NAME", ss->ssName);
    // One configured pool serves both the data and the log volumes.
    if (is_set(bh->pool)) {
        a.add("QVR_DATA_VOLUME_POOL", bh->pool);
        a.add("QVR_LOG_VOLUME_POOL", bh->pool);
    }
    if (is_set(bh->browse))
        a.add("QVR_SAVESET_BROWSE", bh->browse);
    if (is_set(bh->retention))
        a.add("QVR_SAVESET_RETENTION", bh->retention);
    if (bh->compression)
        a.add("QVR_COMPRESSION", "TRUE");
    if (bh->aesEncryption)
        a.add("QVR_AES_ENCRYPTION", "TRUE");
    // Said either way: the XBSA library checks by default.
    a.add("QVR_CHECKSUM", bh->checksum ? "TRUE" : "FALSE");
    int64_t retries = 0;
    // std::to_string makes a temporary that lives until the end of this statement, so its c_str()
    // is good for the call but must not be kept beyond it.
    if (!a.failed && !(err = get(record, "QVR_MAX_START_RETRIES", &retries)))
        a.add("QVR_MAX_START_RETRIES", std::to_string(retries).c_str());
    if (record->dryRun)
        a.add("QVR_DRYRUN", "TRUE");
    if (is_set(bh->crid))
        a.add("QVR_CRID", bh->crid);
    if (bh->crseq)
        a.add("QVR_CRSEQ", std::to_string(bh->crseq).c_str());
    if (bh->crmode)
        a.add("QVR_CRMODE", cr_mode_to_str(static_cast<int>(bh->crmode)));
    // Without them the session's calls wait the process's default, which a
    // frozen server holds for a quarter of an hour.
    for (const std::string &d : krix_deadline_settings(record->tqv_parms_list)) {
        // Each setting has to be "name=value". For "A=5", eq is 1, the name is "A" and the value
        // starts at offset 2.
        const size_t eq = d.find('=');
        a.add(d.substr(0, eq).c_str(), d.c_str() + eq + 1);
    }
    if (!a.failed && !err)
        err = setDedvaneDedupEnv(record, ss, env, count);
    // The helpers write through the same env and count, so they must run one after the other, and
    // the count is already right for the additions that follow.
    if (!a.failed && !err)
        err = setStovaneDedupEnv(record, env, count);
    if (!a.failed && !err) {
        // The pass-through step has room for its own entries only within the array.
        char *extra[KRIX_PT_ENV_MAX + 1] = {};
        int32_t n = 0;
        if (krix_additional_parms_to_envp(record->logger, 0, record->tqv_parms_list, extra, &n) !=
            0) {
            a.failed = true;
        } else {
            for (int32_t i = 0; i < n && !a.failed; ++i) {
                // Only the first equals sign separates, so a value may contain more of them. An
                // entry without one fails the whole environment.
                const char *eq = strchr(extra[i], '=');
                if (!eq) {
                    a.failed = true;
                    break;
                }
                const std::string name(extra[i], static_cast<size_t>(eq - extra[i]));
                a.add(name.c_str(), eq + 1);
            }
        }
        // The entries are heap strings owned here. This loop stands outside the success branch so
        // that they are freed after a failed call or a failed add as well.
        for (int32_t i = 0; i < n; ++i)
            free(extra[i]);
    }
    if (is_set(record->debugFile))
        a.add("QVR_DEBUG_FILE", record->debugFile);
    int32_t xbsa_debug = 0;
    // The level is sent even when XBSA debugging is off, as "0".
    if (!a.failed && !err && !(err = get(record, "QVR_XBSA_DEBUG", &xbsa_debug)))
        a.add("QVR_DEBUG_LEVEL",
              xbsa_debug ? std::to_string(get_xbsa_level(record->debugLevel)).c_str() : "0");
    int rc = 0;
    if (a.failed || err) {
        // Only a module error has a record to log; a plain a.failed reaches the caller just as the
        // return code. The record and the module error are separate objects and both are released
        // here.
        if (err) {
            if (errinfo *e = tqv_error_to_errinfo(err)) {
                tqv_logger_errinfo_msg_level(record->logger, 0, e);
                msg_free(e);
            }
            tqv_error_destroy(err);
        }
        rc = 101;
        // Raised in the shared handle as well as in this process's session, so that the failure is
        // not confined to this stream.
        record->bHandle->abort = 1;
        if (Notes_session)
            Notes_session->abortRequested = 1;
    }
    tqv_logger_exit_msg_errinfo(record->logger, fn, nullptr);
    return rc;
}

NotesBSA::NotesBSA(tqv_logger_t logger, notes_save *record, int ssIndex)
    : m_logger(logger), m_record(record), m_ssIndex(ssIndex)
{}

// end(false) can still throw when BSATerminate fails, and an exception leaving a destructor would
// terminate the process, so it is caught and logged here. After an explicit end both flags are
// clear, even if that end threw, and nothing is done twice.
NotesBSA::~NotesBSA()
{
    if (m_performedBSAInit || m_performedBSABeginTxn) {
        try {
            end(false);
        } catch (errinfo *err) {
            tqv_logger_errinfo_msg_level(m_logger, 1, err);
        }
    }
}

// Calling this on an open session does nothing but log. Errors are collected in err and thrown at
// the very end, so that the environment is freed first on every path.
void NotesBSA::start()
{
    const char *fn = "NotesBSA::start";
    tqv_logger_entry_msg(m_logger, fn);
    errinfo *err = nullptr;
    if (!m_performedBSAInit) {
        SSItem *ss = &m_record->ssItems[m_ssIndex];
        BHandle *bh = m_record->bHandle;
        ss->bsaHandle = nullptr;
        ss->startTime = qj_time(nullptr);
        // Zeroed because XBSA takes the array as ending at its first null entry, and because
        // freeSSEnv is given all the slots, used or not.
        char *env[NOTES_SS_ENV_SLOTS] = {};
        int count = 0;
        if (setEnv(m_record, ss, env, &count) != 0) {
            err = msg_create(29022, 55000, "Failed to set XBSA environment variables.");
        } else {
            ObjectOwner owner{};
            snprintf(owner.bsaObjectOwner, sizeof owner.bsaObjectOwner, "%s", bh->bsaObjectOwner);
            snprintf(owner.appObjectOwner, sizeof owner.appObjectOwner, "%s", bh->appObjectOwner);
            BSA_Handle handle = 0;
            const int rc = BSAInit(&handle, nullptr, &owner, env);
            ss->bsaHandle = reinterpret_cast<void *>(handle);
            if (rc != 0) {
                errinfo *text = notes_bsa_error(rc);
                tqv_logger_errinfo_msg_level(m_logger, 1, text);
                err = msg_create(62728, 53000, "The call to BSAInit() failed.(%d)", ARGDESC_INT,
                                 std::to_string(rc).c_str());
            } else {
                // Set before BSABeginTxn is tried: if that fails, start throws with this flag up
                // and the other down, and end or the destructor then terminates the session
                // without ending a transaction.
                m_performedBSAInit = true;
                tqv_logger_msg_level(m_logger, 5, "%s: Calling BSABeginTxn.", fn);
                const int begun = BSABeginTxn(handle);
                if (begun != 0) {
                    errinfo *text = notes_bsa_error(begun);
                    tqv_logger_errinfo_msg_level(m_logger, 1, text);
                    err = msg_create(62341, 53000, "The call to BSABeginTxn() failed.(%d)",
                                     ARGDESC_INT, std::to_string(begun).c_str());
                } else {
                    m_performedBSABeginTxn = true;
                }
            }
        }
        freeSSEnv(env, NOTES_SS_ENV_SLOTS);
    }
    tqv_logger_exit_msg_errinfo(m_logger, fn, err);
    if (err)
        throw err;
}

// Closes the transaction first and the session second, as XBSA requires. Each flag is cleared once
// its step was tried, whether or not it worked, so a second call does nothing. Without a prior
// start it only logs.
void NotesBSA::end(bool wasSuccess)
{
    const char *fn = "NotesBSA::end";
    tqv_logger_entry_msg(m_logger, fn);
    tqv_logger_msg_level(
        m_logger, 5, "%s: wasSuccess = %d, m_performedBSABeginTxn = %d, m_performedBSAInit = %d",
        fn, wasSuccess ? 1 : 0, m_performedBSABeginTxn ? 1 : 0, m_performedBSAInit ? 1 : 0);
    SSItem *ss = &m_record->ssItems[m_ssIndex];
    const BSA_Handle handle = reinterpret_cast<BSA_Handle>(ss->bsaHandle);
    errinfo *err = nullptr;
    auto inconsistent = [&] {
        errinfo *w = msg_create(29030, 52000,
                                "TRANSACTION LOGS ARE IN INCONSISTENT STATE. PERFORM FULL BACKUP.");
        tqv_logger_errinfo_msg(m_logger, w);
        msg_free(w);
    };
    if (m_performedBSABeginTxn) {
        if (!wasSuccess) {
            inconsistent();
            const int rc = BSAEndTxn(handle, BSAVote_ABORT);
            // A failed abort is logged and not thrown, since the caller already knows that the
            // save failed.
            if (rc != 0) {
                errinfo *e = msg_create(66119, 53000, "The BSA abort failed.(%d)", ARGDESC_INT,
                                        std::to_string(rc).c_str());
                tqv_logger_errinfo_msg_level(m_logger, 1, e);
                msg_free(e);
            }
        } else if (ss->bytesSaved != 0) {
            // A commit failure is held in err rather than thrown at once, so that the session
            // below is still terminated.
            const int rc = BSAEndTxn(handle, BSAVote_COMMIT);
            if (rc != 0)
                err = msg_create(66118, 53000, "The BSA commit failed.(%d)", ARGDESC_INT,
                                 std::to_string(rc).c_str());
        } else {
            // A successful run that saved no bytes is aborted so that no empty save set remains.
            // This counts as success: even a failed abort is just logged.
            tqv_logger_msg_level(m_logger, 0,
                                 "There are no archive logs backed up. The saveset is aborted.");
            const int rc = BSAEndTxn(handle, BSAVote_ABORT);
            if (rc != 0)
                tqv_logger_msg_level(m_logger, 0, "The BSA abort failed.(%d)", rc);
        }
        m_performedBSABeginTxn = false;
    }
    if (m_performedBSAInit) {
        const int rc = BSATerminate(handle);
        if (rc != 0) {
            // The first error wins. If the commit had already failed, a failing BSATerminate adds
            // just the warning about the logs; otherwise it becomes the error thrown.
            if (err) {
                inconsistent();
            } else {
                errinfo *text = notes_bsa_error(rc);
                tqv_logger_errinfo_msg_level(m_logger, 0, text);
                err = msg_create(62733, 53000, "The call to BSATerminate() failed.(%d)",
                                 ARGDESC_INT, std::to_string(rc).c_str());
            }
        }
        ss->bsaHandle = nullptr;
        m_performedBSAInit = false;
    }
    tqv_logger_exit_msg_errinfo(m_logger, fn, err);
    if (err)
        throw err;
}
