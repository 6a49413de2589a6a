// The exported XBSA entry points (the BSA* calls) over the XBSA session layer.
#include "xbsa/xbsa.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/fs/qjdirtree.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/core/qjinit.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "module/app/krix_product.h"
#include "module/util/tqv_init.h"
#include "module/util/tqv_layers.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "xbsa/qxbsa_argtrace.h"
#include "xbsa/qxbsa_auth.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_informix.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_ops.h"
#include "xbsa/qxbsa_options.h"
#include "xbsa/qxbsa_query.h"
#include "xbsa/qxbsa_restore.h"
#include "xbsa/qxbsa_save.h"
#include "xbsa/qxbsa_session.h"
#include "xbsa/qxbsa_util.h"

namespace {

// Turns the caller's number back into a pointer and lets it through only if it is a live session.
// A handle of 0, or one already terminated, becomes null, which each entry point has
// _qxbsa_check_bsahandle turn into BSA_RC_BAD_HANDLE.
qxbsa_session_t *session_of(BSA_Handle h)
{
    auto *s = reinterpret_cast<qxbsa_session_t *>(h);
    return qxbsa_session_is_live(s) ? s : nullptr;
}

// The match is exact and case-sensitive. It reads the session's own copy of the owner, so it means
// something only after BSAInit has copied the owner in.
bool informix(qxbsa_session_t *s)
{
    return strcmp(s->owner.bsaObjectOwner, "INFORMIX") == 0;
}

// Callers wrap results without testing them first, so 0, BSA_RC_MORE_DATA and BSA_RC_NO_MORE_DATA
// pass through here too and must come back unchanged when force is 0.
int to_system_error(qxbsa_session_t *s, int r, int force = 0)
{
    _qxbsa_change_result(s, &r, BSA_RC_ABORT_SYSTEM_ERROR, force);
    return r;
}

// An abandoned save or restore may end on a server that stopped answering:
// all of its clean-up waits one receive deadline, not one per call.
int64_t cleanup_bound_seconds(bool abandoned)
{
    return abandoned ? mm_deadlines().recv_sec : 0;
}

// The options vector for the dry-run file; secret values never reach it.
int dump_env(qxbsa_session_t *s, ObjectOwner *owner)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    int r = _qxbsa_check_objectowner(s, owner);
    if (r)
        return to_system_error(s, r);
    const qj_shared_path dir = qxbsa_dry_run_dir();
    // The order of the tests matters: an empty path fails at once, an existing directory is taken
    // as it is, and only a missing one is created. Mode 01777 lets every user add files but remove
    // only their own.
    if (dir.empty() ||
        (qj_shared_exists(dir, QJ_SHARED_DIRECTORY) != 0 &&
         qj_shared_dir(dir, 01777, QJ_SHARED_PARENTS | QJ_SHARED_SET_MODE, nullptr) != 0)) {
        _qxbsa_message(s, QXBSA_INFORMATION, QXBSA_FORM_LONG, "Cannot open dry run directory.\n");
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    // Opened for append, so each dry run adds its own Start/End block and the process ID tells
    // them apart.
    FILE *f = qxbsa_fopen_append((dir / "krix_options_dump.log").shown(), 0600);
    if (!f) {
        _qxbsa_message(s, QXBSA_INFORMATION, QXBSA_FORM_LONG, "Cannot open dry run file.\n");
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    fprintf(f, "*********** XBSA Parameters (Start) ******************\n");
    fprintf(f, "Process ID: %d\n", static_cast<int>(getpid()));
    for (char **e = s->options.vector; e && *e; ++e) {
        // A secret entry shows its name alone. For ABC=12345, eq - *e is 3 and the precision cuts
        // the output to ABC. The precision of %.*s must be an int, hence the cast.
        if (qxbsa_is_secret_entry(*e)) {
            const char *eq = strchr(*e, '=');
            fprintf(f, "\t%.*s\n", static_cast<int>(eq ? eq - *e : static_cast<long>(strlen(*e))),
                    *e);
        } else {
            fprintf(f, "\t%s\n", qxbsa_masked_entry(*e).c_str());
        }
    }
    fprintf(f, "*********** XBSA Parameters (End) ******************\n");
    fprintf(f, "\n");
    fclose(f);
    return 0;
}

// Ends a failed BSAInit: the session goes, the handle is emptied.
int init_failed(BSA_Handle *handle, qxbsa_session_t *s, int r, int force = 0)
{
    // The result is translated while the session still exists, because the next line deletes it.
    // Emptying *handle lets the caller try again with the same variable, as BSAInit refuses one
    // that is not 0.
    _qxbsa_change_result(s, &r, BSA_RC_ABORT_SYSTEM_ERROR, force);
    _qxbsa_delete_qxbsa_session_t(s);
    *handle = 0;
    return r;
}

// An entry that _qxbsa_set_environ turns down as a bad parameter is left out, and the rest of the
// vector is still built. Other errors go back to the caller and stop the build.
int set_env(qxbsa_session_t *s, char ***v, const char *name, const char *value)
{
    int r = _qxbsa_set_environ(s, v, name, value);
    return r == QXBSA_RC_BAD_PARAMETER ? 0 : r;
}

const char *true_false(uint32_t flag)
{
    return flag ? "True" : "False";
}

// Builds the vector for BSAGetEnvironment: first the session's own option entries, then the
// settings in effect. r works as a latch: after the first failure each later step is skipped, and
// *out is written only on success.
int build_environment(qxbsa_session_t *s, char ***out)
{
    qxbsa_options_t &o = s->options;
    // One zeroed pointer is an empty, null-terminated vector, so it can be extended or deleted
    // even if no entry is ever added.
    char **v = static_cast<char **>(calloc(1, sizeof(char *)));
    if (!v)
        return BSA_RC_ABORT_SYSTEM_ERROR;
    int r = 0;
    for (char **e = o.vector; e && *e && r == 0; ++e) {
        // Secret entries are left out whole here, while dump_env still shows their names.
        if (qxbsa_is_secret_entry(*e))
            continue;
        std::string entry = *e;
        size_t eq = entry.find('=');
        // For QVR_SERVER=localhost eq is 10: the first 10 characters are the name and the value
        // starts at 11. Without an equals sign substr takes the whole entry as the name, and the
        // value is empty.
        r = set_env(s, &v, entry.substr(0, eq).c_str(),
                    eq == std::string::npos ? "" : entry.c_str() + eq + 1);
    }
    auto pool = [&](const char *key) {
        char *value = attrlist_getvalue(o.pool_options, key);
        return value ? value : "Default";
    };
    char number[32];
    if (!r)
        r = set_env(s, &v, "QVR_BACKUP_LEVEL", leveltoname(o.backup_level));
    if (!r)
        r = set_env(s, &v, "QVR_CLIENT", o.client_name);
    if (!r)
        r = set_env(s, &v, "QVR_DFA_SI", true_false(o.server_independent));
    // The device settings appear only for a server-independent session. With an appliance, this
    // loop writes the word True for its host, user and password, not the configured values.
    if (!r && o.server_independent) {
        if (o.use_appliance) {
            for (const char *k : {"QVR_DFA_SI_USE_ZV", "QVR_DFA_SI_ZV_HOST", "QVR_DFA_SI_ZV_USER",
                                  "QVR_DFA_SI_ZV_PASSWORD"})
                if (!r)
                    r = set_env(s, &v, k, "True");
        } else {
            r = set_env(s, &v, "QVR_DFA_SI_USE_ZV", "False");
        }
        if (!r)
            r = set_env(s, &v, "QVR_DFA_SI_DEVICE_PATH", o.device_path);
    }
    // Compression and encryption are kept as text, not as flags: a null pointer means not set and
    // reads as False, while other text is passed on as it stands.
    if (!r)
        r = set_env(s, &v, "QVR_COMPRESSION", o.compression ? o.compression : "False");
    if (!r)
        r = set_env(s, &v, "QVR_AES_ENCRYPTION", o.aes_encryption ? o.aes_encryption : "False");
    if (!r)
        r = set_env(s, &v, "QVR_DEBUG_FILE", o.message_file_name);
    // The longest int, -2147483648, takes 12 bytes with its terminator, so 32 are enough. The
    // buffer is used again for the parent job id further down.
    snprintf(number, sizeof number, "%d", o.debug_level);
    if (!r)
        r = set_env(s, &v, "QVR_DEBUG_LEVEL", number);
    // A missing group leaves its entry out, as does a missing inactivity timeout, whereas a
    // missing save set name is reported as Default.
    if (!r && o.group)
        r = set_env(s, &v, "QVR_GROUP", o.group);
    if (!r)
        r = set_env(s, &v, "QVR_NO_BUSY_ERRORS", true_false(o.no_busy_errors));
    if (!r)
        r = set_env(s, &v, "QVR_PROCESS_ENVIRON", true_false(o.process_environ));
    if (!r)
        r = set_env(s, &v, "QVR_SAVESET_NAME", o.saveset_name ? o.saveset_name : "Default");
    if (!r)
        r = set_env(s, &v, "QVR_SERVER", o.server_name);
    for (const char *k : {"QVR_LOG_VOLUME_POOL", "QVR_LOG_VOLUME_POOL_ADDITIONAL",
                          "QVR_DATA_VOLUME_POOL", "QVR_DATA_VOLUME_POOL_ADDITIONAL"})
        if (!r)
            r = set_env(s, &v, k, pool(k));
    if (!r)
        r = set_env(s, &v, "QVR_DPRINTF", true_false(o.dprintf));
    if (!r && o.inactivity_timeout)
        r = set_env(s, &v, "QVR_INACTIVITY_TIMEOUT", o.inactivity_timeout);
    snprintf(number, sizeof number, "%d", o.parent_jobid);
    if (!r)
        r = set_env(s, &v, "QVR_PARENT_JOBID", number);
    // The half-built vector is released here, as the caller never gets to see it.
    if (r) {
        _qxbsa_delete_char_vector(s, &v);
        return to_system_error(s, r);
    }
    *out = v;
    return 0;
}

// The slashes are the delimiter that BSAQueryServiceProvider returns, so a caller can split the
// text into three parts. It needs 24 bytes with the terminator.
const char provider_text[] = "Ostrel/Corvane XBSA/1.0";

}  // namespace

extern "C" {

// Opens a session in a fixed order: create it, record the owner, read the options, take the token,
// then start and authenticate with the server. Once the session exists, a failing step deletes it
// and empties the handle.
int BSAInit(BSA_Handle *handle, SecurityToken *token, ObjectOwner *owner, char **environment)
{
    _qjinit("qvr", 0, nullptr);
    tqv_install_layers();
    product_whatinfo();
    // *handle must be 0 on entry. Any other value is refused before a session is made, so the
    // handle of an open session is not overwritten.
    if (!handle || *handle != 0)
        return BSA_RC_BAD_HANDLE;
    // Without the thread's error list no call can report; refuse cleanly.
    if (!get_libbsa_t_varp())
        return BSA_RC_ABORT_SYSTEM_ERROR;
    qxbsa_session_t *s = nullptr;
    int r = _qxbsa_create_qxbsa_session_t(&s);
    // No session exists yet, so there is nothing for init_failed to delete. BSA_RC_BAD_HANDLE
    // keeps its meaning and other failures become the system error.
    if (r != 0)
        return r == BSA_RC_BAD_HANDLE ? r : BSA_RC_ABORT_SYSTEM_ERROR;
    *handle = reinterpret_cast<BSA_Handle>(s);
    r = _qxbsa_enter(s, QXBSA_FN_BSAInit, token, owner, environment);
    if (r)
        return init_failed(handle, s, r);
    // Has to come before the informix test below, which reads s->owner.
    r = _qxbsa_copy_objectowner(s, &s->owner, owner);
    if (r)
        return init_failed(handle, s, r);
    r = _qxbsa_identify_session(s, owner);
    if (r)
        return init_failed(handle, s, r);
    if (informix(s)) {
        // The module library does not read its message directory.
        if (errinfo *err = tqv_init("qvr", nullptr, 0, nullptr)) {
            // The text belongs to err, so it is reported before err is freed.
            _qxbsa_message(s, QXBSA_INFORMATION, QXBSA_FORM_LONG, err->text ? err->text : "");
            err_free(err);
            _qxbsa_delete_qxbsa_session_t(s);
            *handle = 0;
            return BSA_RC_ABORT_SYSTEM_ERROR;
        }
    }
    r = _qxbsa_open_options_session(s, &s->options, environment);
    if (r)
        return init_failed(handle, s, r);
    r = _qxbsa_copy_securitytoken(s, s->security_token, token ? *token : nullptr);
    // The token is optional: a missing or unusable one counts as none. Only BSA_RC_NULL_NEWTOKEN
    // is singled out below and forced to the system error.
    if (r == BSA_RC_NULL_SECURITYTOKEN || r == QXBSA_RC_BAD_PARAMETER)
        r = 0;
    if (r == BSA_RC_NULL_NEWTOKEN)
        return init_failed(handle, s, r, 1);
    if (r)
        return init_failed(handle, s, r);
    // A server-independent session goes on without this start and authentication.
    if (!s->options.server_independent) {
        r = qxbsa_start_and_authenticate(s);
        if (r)
            return init_failed(handle, s, r);
    }
    // A dry run still passes through all the steps above, including authentication where it
    // applies, and then reports a forced system error. It does not go through init_failed, so
    // *handle still holds the session and BSATerminate has to end it.
    if (s->options.dry_run) {
        dump_env(s, owner);
        _qxbsa_message(s, QXBSA_INFORMATION, QXBSA_FORM_LONG,
                       "Dry run test. Operation stops here.\n");
        _qxbsa_change_result(s, &r, BSA_RC_ABORT_SYSTEM_ERROR, 1);
    }
    return _qxbsa_return(s, r, token, owner, environment);
}

int BSATerminate(BSA_Handle handle)
{
    qxbsa_session_t *s = session_of(handle);
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    int r = _qxbsa_enter(s, QXBSA_FN_BSATerminate);
    if (r)
        return to_system_error(s, r);
    // Read now, because the session is gone by the time the answer is needed.
    bool was_informix = informix(s);
    {
        // A save set or restore still present means that the caller is leaving in the middle of
        // the work. The inner block ends the bound right after the deletion.
        const rpc_thread_wait_bound bound(cleanup_bound_seconds(s->saveset || s->restore));
        r = _qxbsa_delete_qxbsa_session_t(s);
    }
    if (r)
        return _qxbsa_return(s, to_system_error(s, r));
    // The counterpart of tqv_init in BSAInit, which also runs for this owner only. An error from
    // tqv_end is freed and not reported, since the session is already gone.
    if (was_informix) {
        err_free(tqv_end());
        Svcdb_cleanup();
    }
    // Returns directly, because _qxbsa_return needs a session.
    return 0;
}

int BSABeginTxn(BSA_Handle handle)
{
    qxbsa_session_t *s = session_of(handle);
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_FN_BSABeginTxn))
        return r;
    // Prints the environment of the process, not the options given to BSAInit.
    if (informix(s))
        _qxbsa_print_char_vector(s, environ, "INFORMIX ENVIRONMENT");
    return _qxbsa_return(s, 0);
}

int BSAEndTxn(BSA_Handle handle, BSA_Vote vote)
{
    qxbsa_session_t *s = session_of(handle);
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    int r = _qxbsa_enter(s, QXBSA_FN_BSAEndTxn, vote);
    // In this state the transaction can only be aborted. Another vote is refused as a bad call
    // sequence, while BSAVote_ABORT clears the result and goes on to the normal end below.
    if (r == QXBSA_RC_ABORT_SEQUENCE) {
        if (vote != BSAVote_ABORT) {
            _qxbsa_message(s, QXBSA_RC_ABORT_SEQUENCE, QXBSA_FORM_LONG, "BSAVote_COMMIT",
                           static_cast<int>(vote));
            _qxbsa_change_result(s, &r, BSA_RC_BAD_CALL_SEQUENCE, 1);
            return _qxbsa_return(s, r, vote);
        }
        r = 0;
    } else if (r) {
        return to_system_error(s, r);
    }
    // Taken before qxbsa_end_txn, after which the save set can't be relied on. It is 0 when the
    // transaction saved nothing.
    int64_t save_time = s->saveset ? s->saveset->save_time : 0;
    // Lives to the end of the function, so the job teardown below falls under the same limit as
    // the end of the transaction.
    const rpc_thread_wait_bound bound(cleanup_bound_seconds(vote == BSAVote_ABORT));
    r = to_system_error(s, qxbsa_end_txn(s, vote));
    // A commit the server refused is a failed job, not a succeeded one.
    if (informix(s)) {
        // A commit (1) that succeeded is passed on as 1. The same vote with a nonzero r is passed
        // on as BSAVote_ABORT, 2.
        int ended = r == 0 ? static_cast<int>(vote) : static_cast<int>(BSAVote_ABORT);
        _qxbsa_informix_teardown_job(s, ended, save_time);
    }
    return _qxbsa_return(s, r, vote);
}

int BSAGetEnvironment(BSA_Handle handle, ObjectOwner *owner, char ***environment)
{
    qxbsa_session_t *s = session_of(handle);
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    int r = _qxbsa_enter(s, QXBSA_FN_BSAGetEnvironment, owner, environment);
    if (r)
        return to_system_error(s, r);
    r = _qxbsa_check_objectowner(s, owner);
    if (r)
        return _qxbsa_return(s, to_system_error(s, r), owner, environment);
    if (!environment)
        return _qxbsa_return(s, BSA_RC_NULL_ENVIRONMENT, owner, environment);
    // The caller must pass a null vector pointer. One that is already set is refused rather than
    // overwritten, which would lose the vector it points to.
    if (*environment) {
        _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "*environmentPtr", "not NULL");
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, owner, environment);
    }
    r = _qxbsa_check_qxbsa_options_t(s, &s->options);
    if (!r)
        r = _qxbsa_copy_objectowner(s, owner, &s->owner);
    if (r)
        return _qxbsa_return(s, to_system_error(s, r), owner, environment);
    char **v = nullptr;
    r = build_environment(s, &v);
    // The finished vector passes to the caller; the session keeps no pointer to it here. On
    // failure *environment stays null.
    if (!r) {
        // The server entry is a courtesy for ON-Bar; its failure is not the call's.
        int extra = _qxbsa_informix_get_environ(s, &v);
        if (extra)
            _qxbsa_change_result(s, &extra, 0, 1);
        *environment = v;
    }
    return _qxbsa_return(s, r, owner, environment);
}

int BSASetEnvironment(BSA_Handle handle, char **environment)
{
    qxbsa_session_t *s = session_of(handle);
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    int r = _qxbsa_enter(s, QXBSA_FN_BSASetEnvironment, environment);
    if (r)
        return to_system_error(s, r);
    char **resettable = nullptr;
    // Only the entries that may change after BSAInit are taken over into a separate vector, so the
    // caller's own is not what _qxbsa_set_options works on.
    r = _qxbsa_create_resettable_env_vector(s, &resettable, environment);
    if (r)
        return _qxbsa_return(s, r, environment);
    r = _qxbsa_set_options(s, &s->options, resettable);
    // A bad parameter becomes the system error with a message of its own. A result that is already
    // the system error skips the translation.
    if (r == QXBSA_RC_BAD_PARAMETER) {
        r = BSA_RC_ABORT_SYSTEM_ERROR;
        _qxbsa_message(s, r, QXBSA_FORM_SHORT);
    } else if (r != BSA_RC_ABORT_SYSTEM_ERROR) {
        r = to_system_error(s, r);
    }
    // The temporary vector is released whether or not the options were accepted. A failure to
    // release it is reported only if nothing failed before.
    int freed = _qxbsa_delete_char_vector(s, &resettable);
    if (r == 0)
        r = freed;
    return _qxbsa_return(s, r, environment);
}

// Needs no session, so it can be called before BSAInit. The answer is 1.0.1, and a null pointer is
// ignored because the call has no result to report it with.
void BSAQueryApiVersion(ApiVersion *version)
{
    if (!version)
        return;
    version->issue = 1;
    version->version = 0;
    version->level = 1;
}

int BSAQueryServiceProvider(BSA_UInt32 *length, char *delimiter, char *provider)
{
    if (!length || !delimiter || !provider)
        return BSA_RC_NULL_ARGUMENT;
    size_t need = strlen(provider_text) + 1;
    // A caller can ask for the size first: with *length at 10 it gets 24 back, the other outputs
    // stay untouched, and a second call with 24 bytes succeeds. On success *length is left as it
    // was.
    if (*length < need) {
        *length = static_cast<BSA_UInt32>(need);
        return BSA_RC_BUFFER_TOO_SMALL;
    }
    *delimiter = '/';
    qj_strlcpy(provider, provider_text, *length);
    return 0;
}

// Takes no handle, so it can also explain a BSAInit that failed and left none. The message comes
// from the head of the calling thread's error list.
int BSAGetLastError(BSA_UInt32 *size, char *text)
{
    if (!size || !text)
        return BSA_RC_NULL_ARGUMENT;
    qxbsa_message_t *list = nullptr;
    _qxbsa_get_errorlist(&list);
    // An empty list still gives a readable text and a result of 0, so success here does not prove
    // that an error occurred.
    const char *message = list && list->text ? list->text : "No error message available.";
    size_t need = strlen(message) + 1;
    if (*size < need) {
        *size = static_cast<BSA_UInt32>(need);
        return BSA_RC_BUFFER_TOO_SMALL;
    }
    qj_strlcpy(text, message, *size);
    return 0;
}

int BSACreateObject(BSA_Handle handle, ObjectDescriptor *descriptor, DataBlock *block)
{
    qxbsa_session_t *s = session_of(handle);
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    int r = _qxbsa_enter(s, QXBSA_FN_BSACreateObject, descriptor, block);
    if (r)
        return to_system_error(s, r);
    r = _qxbsa_check_objectdescriptor(s, descriptor);
    if (r)
        return _qxbsa_return(s, to_system_error(s, r), descriptor, block);
    r = _qxbsa_check_datablock(s, block);
    // The first data is optional: a missing block or buffer is forced to 0, and the object is
    // created without data. Other faults in the block still end the call.
    if (r == BSA_RC_NULL_DATABLOCK || r == BSA_RC_NULL_BUFFER)
        _qxbsa_change_result(s, &r, 0, 1);
    if (r)
        return _qxbsa_return(s, to_system_error(s, r), descriptor, block);
    // For this owner the options depend on the object, so they are set from the descriptor before
    // the save begins.
    if (informix(s)) {
        r = _qxbsa_informix_set_options(s, descriptor);
        if (r)
            return _qxbsa_return(s, r, descriptor, block);
    }
    r = to_system_error(s, qxbsa_save_create_object(s, descriptor, block));
    return _qxbsa_return(s, r, descriptor, block);
}

int BSASendData(BSA_Handle handle, DataBlock *block)
{
    qxbsa_session_t *s = session_of(handle);
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    int r = _qxbsa_enter(s, QXBSA_FN_BSASendData, block);
    if (r)
        return to_system_error(s, r);
    r = _qxbsa_check_datablock(s, block);
    // Unlike in BSACreateObject, a missing block is an error here, and the lines below dereference
    // it.
    if (r)
        return _qxbsa_return(s, to_system_error(s, r), block);
    // Only the lengths are widened; the data stays in the caller's buffer. The 16-bit call thus
    // shares the save path that takes DataBlock32.
    DataBlock32 wide = {block->bufferLen, block->numBytes, block->bufferPtr};
    r = to_system_error(s, qxbsa_save_send_data(s, &wide));
    return _qxbsa_return(s, r, block);
}

// Ends the data of an object in both directions: after BSASendData in a save and after BSAGetData
// in a restore.
int BSAEndData(BSA_Handle handle)
{
    qxbsa_session_t *s = session_of(handle);
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    int r = _qxbsa_enter(s, QXBSA_FN_BSAEndData);
    if (r)
        return to_system_error(s, r);
    return _qxbsa_return(s, to_system_error(s, qxbsa_end_data(s)));
}

int BSAQueryObject(BSA_Handle handle, QueryDescriptor *query, ObjectDescriptor *descriptor)
{
    qxbsa_session_t *s = session_of(handle);
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    int r = _qxbsa_enter(s, QXBSA_FN_BSAQueryObject, query, descriptor);
    if (r)
        return to_system_error(s, r);
    r = _qxbsa_check_querydescriptor(s, query);
    // Tested before the initialisation below writes through the pointer.
    if (!r && !descriptor)
        r = BSA_RC_NULL_OBJECTDESCRIPTOR;
    if (r)
        return _qxbsa_return(s, to_system_error(s, r), query, descriptor);
    // Clears what the caller left in the descriptor, so old fields can't be mistaken for results
    // of the query.
    _qxbsa_init_objectdescriptor(descriptor);
    // The result is returned without to_system_error, so the caller sees the query's own code,
    // unlike in BSAGetNextQueryObject.
    r = qxbsa_query_object(s, query, descriptor);
    return _qxbsa_return(s, r, query, descriptor);
}

int BSAGetNextQueryObject(BSA_Handle handle, ObjectDescriptor *descriptor)
{
    qxbsa_session_t *s = session_of(handle);
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    int r = _qxbsa_enter(s, QXBSA_FN_BSAGetNextQueryObject, descriptor);
    if (r)
        return to_system_error(s, r);
    if (!descriptor)
        return _qxbsa_return(s, BSA_RC_NULL_OBJECTDESCRIPTOR, descriptor);
    _qxbsa_init_objectdescriptor(descriptor);
    r = to_system_error(s, qxbsa_get_next_query_object(s, descriptor));
    return _qxbsa_return(s, r, descriptor);
}

int BSAGetObject(BSA_Handle handle, ObjectDescriptor *descriptor, DataBlock *block)
{
    qxbsa_session_t *s = session_of(handle);
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    int r = _qxbsa_enter(s, QXBSA_FN_BSAGetObject, descriptor, block);
    if (r)
        return r;
    r = _qxbsa_check_objectdescriptor(s, descriptor);
    if (r)
        return _qxbsa_return(s, to_system_error(s, r), descriptor, block);
    r = _qxbsa_check_datablock(s, block);
    // A restore may be opened without a buffer as well; the data is then fetched with BSAGetData.
    if (r == BSA_RC_NULL_DATABLOCK || r == BSA_RC_NULL_BUFFER)
        _qxbsa_change_result(s, &r, 0, 1);
    if (r)
        return _qxbsa_return(s, to_system_error(s, r), descriptor, block);
    r = to_system_error(s, qxbsa_restore_get_object(s, descriptor, block));
    return _qxbsa_return(s, r, descriptor, block);
}

int BSAGetData(BSA_Handle handle, DataBlock *block)
{
    qxbsa_session_t *s = session_of(handle);
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    int r = _qxbsa_enter(s, QXBSA_FN_BSAGetData, block);
    if (r)
        return r;
    r = _qxbsa_check_datablock(s, block);
    // A missing block or buffer is reported under its own code, while other block faults go
    // through the translation.
    if (r == BSA_RC_NULL_DATABLOCK || r == BSA_RC_NULL_BUFFER)
        return _qxbsa_return(s, r, block);
    if (r)
        return _qxbsa_return(s, to_system_error(s, r), block);
    DataBlock32 wide = {block->bufferLen, block->numBytes, block->bufferPtr};
    r = _qxbsa_getdata32(s, &wide);
    // The count went into the local copy, so it is written back here, also when the read failed.
    // It is limited while still 32 bits wide: a plain cast would turn 70000 into 4464, whereas
    // this gives at most bufferLen.
    block->numBytes = static_cast<uint16_t>(wide.numBytes > block->bufferLen ? block->bufferLen
                                                                             : wide.numBytes);
    return _qxbsa_return(s, to_system_error(s, r), block);
}

// The four calls of the interface that this library does not support.
static int not_supported(qxbsa_session_t *s, const char *name)
{
    _qxbsa_message(s, QXBSA_RC_NOT_IMPLEMENTED, QXBSA_FORM_LONG, name);
    int r = QXBSA_RC_NOT_IMPLEMENTED;
    // QXBSA_RC_NOT_IMPLEMENTED is not among the results in xbsa.h, so it is forced to a code that
    // the caller knows.
    _qxbsa_change_result(s, &r, BSA_RC_BAD_CALL_SEQUENCE, 1);
    return r;
}

int BSAChangeToken(BSA_Handle handle, SecurityToken *old_token, SecurityToken *new_token)
{
    qxbsa_session_t *s = session_of(handle);
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    int r = _qxbsa_enter(s, QXBSA_FN_BSAChangeToken, old_token, new_token);
    if (r)
        return to_system_error(s, r);
    // Both tokens are checked before the call is turned down, so a bad argument is reported as
    // such. The session's own token is not changed.
    r = _qxbsa_check_securitytoken(s, old_token ? *old_token : nullptr);
    if (!r)
        r = _qxbsa_check_securitytoken(s, new_token ? *new_token : nullptr);
    r = r ? to_system_error(s, r) : not_supported(s, "BSAChangeToken");
    return _qxbsa_return(s, r, old_token, new_token);
}

// Shared body of the two stream calls. id tells _qxbsa_enter which call is running, and name goes
// into the message. The stream is checked but not read or written here.
static int object_f(BSA_Handle handle, int id, const char *name, ObjectDescriptor *d, void *stream)
{
    qxbsa_session_t *s = session_of(handle);
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    int r = _qxbsa_enter(s, id, d, stream);
    if (r)
        return to_system_error(s, r);
    r = _qxbsa_check_objectdescriptor(s, d);
    if (!r)
        r = _qxbsa_check_streamhandle(s, stream);
    r = r ? to_system_error(s, r) : not_supported(s, name);
    return _qxbsa_return(s, r, d, stream);
}

int BSACreateObjectF(BSA_Handle handle, ObjectDescriptor *descriptor, void *stream)
{
    return object_f(handle, QXBSA_FN_BSACreateObjectF, "BSACreateObjectF", descriptor, stream);
}

int BSAGetObjectF(BSA_Handle handle, ObjectDescriptor *descriptor, void *stream)
{
    return object_f(handle, QXBSA_FN_BSAGetObjectF, "BSAGetObjectF", descriptor, stream);
}

int BSAMarkObjectInactive(BSA_Handle handle, ObjectName *name)
{
    qxbsa_session_t *s = session_of(handle);
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    int r = _qxbsa_enter(s, QXBSA_FN_BSAMarkObjectInactive, name);
    if (r)
        return r;
    // A bad name takes precedence over the answer that the call is not supported.
    r = _qxbsa_check_objectname(s, name);
    r = r ? to_system_error(s, r) : not_supported(s, "BSAMarkObjectInactive");
    return _qxbsa_return(s, r, name);
}

int BSADeleteObject(BSA_Handle handle, BSA_CopyType copy_type, ObjectName *name, CopyId *copy_id)
{
    qxbsa_session_t *s = session_of(handle);
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    int r = _qxbsa_enter(s, QXBSA_FN_BSADeleteObject, copy_type, name, copy_id);
    if (r)
        return to_system_error(s, r);
    // The check gets the address of the local parameter, so a change it makes would not reach the
    // caller.
    r = _qxbsa_check_copytype(s, &copy_type);
    if (!r)
        r = _qxbsa_check_objectname(s, name);
    if (!r)
        r = _qxbsa_check_copyid(s, copy_id);
    // Only an INFORMIX session gets as far as a deletion, and there copy_id alone picks the
    // object. The copy type and name are checked but not passed on.
    if (r)
        r = to_system_error(s, r);
    else if (!informix(s))
        r = not_supported(s, "BSADeleteObject");
    else
        r = to_system_error(s, qxbsa_informix_delete_object(s, copy_id));
    return _qxbsa_return(s, r, copy_type, name, copy_id);
}

}  // extern "C"
