// The proxy-copy object of one database file: the status machine, the
// backup path over the snapshot service (query, metadata and its logical
// objects, snapshot, save, post-save), polling, cancel and validation, the
// object-id generator and the settings of the waits.
#include "oracle/qxora_pc_object.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjtime.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "oracle/qxora_spawn.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/snap/snap_list.h"

namespace {

// Guards Settings. The getter copies the struct and the loader replaces it under this lock, so a
// reader gets one complete set of values and not a mix of old and new ones.
std::mutex Settings_lock;
qxorapc_settings Settings;

// Stands in for a null text in log and error arguments, since printing a null through %s is
// undefined. The result may be a literal, so it must not be freed or written to.
const char *or_null(const char *s)
{
    return s ? s : "NULL";
}

// Shorthand for an error of the object area whose text takes no arguments. raise_s takes the area
// as a parameter because some callers here report under area 110 instead.
tqv_error_t raise(const char *fn, int64_t code, int msgnum, const char *text)
{
    return tqv_error_raise(fn, QXORAPC_AREA_OBJECT, code, msgnum, text);
}

tqv_error_t raise_s(const char *fn, int64_t area, int64_t code, int msgnum, const char *format,
                    const char *a)
{
    return tqv_error_raise(fn, area, code, msgnum, format, ARGDESC_STRING, or_null(a));
}

// For the status machine's messages, which name the object and one number (a status or a step
// type). The integer goes in as text made by inttostr, paired with its ARGDESC_INT tag.
tqv_error_t raise_sd(const char *fn, int64_t code, int msgnum, const char *format, const char *a,
                     int d)
{
    return tqv_error_raise(fn, QXORAPC_AREA_OBJECT, code, msgnum, format, ARGDESC_STRING,
                           or_null(a), ARGDESC_INT, inttostr(d));
}

// Copies a text and keeps null as null, where strdup on null would be undefined. A null result
// therefore means either no input or no memory; a caller that cares has to compare with the input,
// as sbtpc_object_create does.
char *dup(const char *s)
{
    return s ? strdup(s) : nullptr;
}

// The database file's own service object is the first entry of pb_objectlist_p, put there by
// sbtpc_object_sbtpcquerybackup. Before that step, or for a null object, the answer is null, and
// the pointer stays owned by the list.
pb_object_t *file_object(const sbtpc_object_t *o)
{
    return o && o->pb_objectlist_p ? o->pb_objectlist_p->object : nullptr;
}

// Reads a non-negative decimal number from the environment. Unset, empty, malformed, out-of-range
// and negative values all give the fallback; 0 is accepted as a real value.
int64_t env_number(const char *name, int64_t fallback)
{
    const char *v = getenv(name);
    if (!v || !*v)
        return fallback;
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would make
    // a good number look bad. The test on *end refuses trailing characters: "250" gives 250, while
    // "250ms" stops at the m and gives the fallback.
    errno = 0;
    const long long n = strtoll(v, &end, 10);
    if (errno || *end || n < 0)
        return fallback;
    return n;
}

}  // namespace

// ---- settings, generator ---------------------------------------------------

qxorapc_settings qxorapc_get_settings()
{
    // The copy is made while the guard is held, and the caller then works on its own snapshot.
    // post_pb_save relies on this to keep one limit and one poll interval for its whole wait.
    std::lock_guard<std::mutex> g(Settings_lock);
    return Settings;
}

// Builds a complete new set from the struct's initial values and the environment, then publishes
// it in one assignment. Variables that are unset or unusable go back to the initial values, not to
// those of an earlier load.
void qxorapc_load_settings()
{
    qxorapc_settings s;
    // The poll intervals are capped at 3600000 ms, one hour, while still 64 bits wide, so the cast
    // to int cannot lose digits: 5000000000 becomes 3600000 before it is narrowed.
    s.status_poll_ms = static_cast<int>(
        std::min<int64_t>(env_number("QVR_QXORAPC_STATUS_POLL_MS", s.status_poll_ms), 3600000));
    s.end_poll_ms = static_cast<int>(
        std::min<int64_t>(env_number("QVR_QXORAPC_END_POLL_MS", s.end_poll_ms), 3600000));
    s.logical_poll_ms = static_cast<int>(
        std::min<int64_t>(env_number("QVR_QXORAPC_LOGICAL_POLL_MS", s.logical_poll_ms), 3600000));
    s.status_wait_limit_s = env_number("QVR_QXORAPC_STATUS_WAIT_LIMIT", s.status_wait_limit_s);
    s.logical_wait_limit_s = env_number("QVR_QXORAPC_LOGICAL_WAIT_LIMIT", s.logical_wait_limit_s);
    s.end_wait_limit_s = env_number("QVR_QXORAPC_END_WAIT_LIMIT", s.end_wait_limit_s);
    // Taken only after the environment has been read, so other threads wait for no more than the
    // assignment.
    std::lock_guard<std::mutex> g(Settings_lock);
    Settings = s;
}

// Sleeps between two polls and reports whether the caller may go on. False means that
// qxora_received_signal gives a nonzero signal, and the waiting loop should end with an error;
// post_pb_save puts that signal number in its message.
bool qxorapc_pause(int ms)
{
    // A signal noted before the call ends the wait at once instead of after one more full
    // interval.
    if (qxora_received_signal())
        return false;
    // With 0 or less there is no sleep, and the result rests on the signal check alone. An
    // interruption by another signal starts the sleep again with the full ms, so the pause may
    // last longer than asked.
    if (ms > 0) {
        // A signal cuts the pause short only when it is ours to act on.
        while (qj_sleep_ms(ms) == EINTR && !qxora_received_signal()) {
        }
    }
    return qxora_received_signal() == 0;
}

// The generator is zero-filled, so its first id is 0. It is shared by the objects that are given
// its pointer and has to outlive them; null means no memory.
qxorapc_object_id_t *qxorapc_object_id_create()
{
    return static_cast<qxorapc_object_id_t *>(calloc(1, sizeof(qxorapc_object_id_t)));
}

// Returns the current id and then advances, so successive calls give 0, 1, 2. A null generator
// also gives 0, which cannot be told from a first id; sbtpc_object_check refuses objects without a
// generator. The increment is not synchronised.
uint64_t qxorapc_object_id_generate(qxorapc_object_id_t *generator)
{
    return generator ? generator->current_object_id++ : 0;
}

void qxorapc_object_id_destroy(qxorapc_object_id_t *generator)
{
    if (generator) {
        generator->current_object_id = 0;
        free(generator);
    }
}

// ---- service objects -------------------------------------------------------

pb_object_t *qxorapc_pb_object_create()
{
    // Zero-filling leaves the names, the attribute lists and the id empty, so callers set just the
    // fields they need. The result is released with object_free; null means no memory.
    auto *o = static_cast<pb_object_t *>(calloc(1, sizeof(pb_object_t)));
    if (o) {
        o->mdk_type = 1;
        o->gen_index = 1;
    }
    return o;
}

// Inserts a copy of name and value into a list kept in ascending strcmp order, with each name at
// most once. The value is counted bytes and may contain zeros, which the encoded metadata needs.
// On any error the list is left as it was.
tqv_error_t qxorapc_pb_attrlist_add(const char *name, uint32_t length, const char *bytes,
                                    pb_attrlist_t **list)
{
    static const char fn[] = "qxorapc_pb_attrlist_add";
    if (!name || !bytes || !list)
        return tqv_error_raise(fn, 110, 13, 18898, "Invalid argument");
    // Walking by the address of the link lets one assignment insert at the head, in the middle or
    // at the end. With "a" and "c" in the list, adding "b" stops at the link that points to "c".
    pb_attrlist_t **at = list;
    while (*at && strcmp((*at)->name, name) < 0)
        at = &(*at)->next;
    if (*at && strcmp((*at)->name, name) == 0)
        return raise_s(fn, 110, 3, 31698, "Attribute %s already exists", name);
    auto *n = static_cast<pb_attrlist_t *>(calloc(1, sizeof(pb_attrlist_t)));
    // An empty value still asks for one byte, because malloc(0) may return null and would then be
    // taken for lack of memory.
    char *copy = static_cast<char *>(malloc(length ? length : 1));
    char *nm = strdup(name);
    // The three allocations are checked together, and free accepts null, so whichever of them
    // succeeded is released before the error is returned.
    if (!n || !copy || !nm) {
        free(n);
        free(copy);
        free(nm);
        return tqv_error_create(fn, 110, TQV_ERR_NOMEM);
    }
    memcpy(copy, bytes, length);
    n->name = nm;
    n->value.value_len = length;
    n->value.value_val = copy;
    // The new node gets its successor before the link is switched to it; in the other order the
    // rest of the list would be lost.
    n->next = *at;
    *at = n;
    return nullptr;
}

// Refuses null, empty and overlong paths. A length of exactly QXORA_PATH_MAX is still accepted,
// which matches the buffer of QXORA_PATH_MAX + 1 bytes in get_backup_metadata.
tqv_error_t qxora_check_path_len(const char *path)
{
    static const char fn[] = "qxora_check_path_len";
    if (!path || !*path)
        return tqv_error_raise(fn, 110, 16, 24597, "Empty path");
    if (strlen(path) > static_cast<size_t>(QXORA_PATH_MAX))
        return raise_s(fn, 110, 115, 24598, "Path %s is too long.", path);
    return nullptr;
}

// ---- object life -----------------------------------------------------------

sbtpc_object_t *sbtpc_object_create(tqv_logger_t logger, int32_t ruv_version,
                                    const char *os_file_name, const char *mbs_os_file_name,
                                    qxorapc_object_id_t *generator)
{
    // Zero-filling matters beyond tidiness: a status of 0 is what sbtpc_object_sbtpcquerybackup
    // takes as not yet initialised, and null pointers let sbtpc_object_destroy run on a half-built
    // object.
    auto *o = static_cast<sbtpc_object_t *>(calloc(1, sizeof(sbtpc_object_t)));
    if (!o)
        return nullptr;
    // The logger and the id generator are borrowed and must outlive the object, while the two file
    // names are copied.
    o->logger = logger;
    o->ruv_version = ruv_version;
    o->qxorapc_object_id = generator;
    o->os_file_name = dup(os_file_name);
    o->mbs_os_file_name = dup(mbs_os_file_name);
    // A null copy counts as a failure only when there was a name to copy, so a caller may leave
    // either name out.
    if ((os_file_name && !o->os_file_name) || (mbs_os_file_name && !o->mbs_os_file_name)) {
        sbtpc_object_destroy(o);
        free(o);
        return nullptr;
    }
    return o;
}

// Releases what the object owns but not the struct itself, which the caller frees afterwards, as
// sbtpc_object_create does on its error path. The logger and the generator are borrowed and stay
// untouched.
void sbtpc_object_destroy(sbtpc_object_t *o)
{
    if (!o)
        return;
    for (char *s :
         {o->os_file_name, o->mbs_os_file_name, o->backup_file_name, o->canonical_os_file_name,
          o->oracle_SID, o->data_source_name, o->restore_destination, o->original_file_location,
          o->restore_staging_dir, o->restore_file_in_staging_dir})
        free(s);
    objectlist_free(o->pb_objectlist_p);
    objectlist_free(o->logical_pb_objects);
    qxora_destroy_metadata(o->meta);
    tqv_error_destroy(o->error);
    // Clearing the struct makes a second destroy harmless, since it then finds null pointers. It
    // also wipes next, so code walking a chain of objects has to read next before this call.
    memset(o, 0, sizeof *o);
}

// Replaces the object's recorded error with a new error object built from err. The caller keeps
// ownership of err, which is why sbtpc_object_sbtpcstatus can record an error here and still
// return the same one.
void sbtpc_object_set_error(sbtpc_object_t *o, tqv_error_t err)
{
    if (!o || !err)
        return;
    // The new error is completed before the old one is destroyed, and saved_errno is carried over
    // by hand because tqv_error_create is not given it.
    tqv_error_t copy = tqv_error_create(err->func_name, err->area, err->code);
    if (err->err)
        tqv_error_set_errinfo(copy, err->err);
    copy->saved_errno = err->saved_errno;
    tqv_error_destroy(o->error);
    o->error = copy;
}

// The precondition of status, cancel and validate: both naming steps must have run.
// sbtpc_object_sbtpcquerybackup supplies the canonical name, metadata, service object and handle
// on the backup path, and sbtpc_object_sbtpcbackup the backup file name. The first gap found
// decides the message.
tqv_error_t sbtpc_object_check(const sbtpc_object_t *o)
{
    static const char fn[] = "sbtpc_object_check";
    if (!o)
        return raise(fn, 15, 24548, "The SBTPC object handle is NULL");
    if (!o->os_file_name || !*o->os_file_name)
        return raise(fn, 3, 24550, "The SBTPC object OS file name is NULL");
    if (!o->backup_file_name || !*o->backup_file_name)
        return raise(fn, 3, 24551, "The SBTPC object backup file name is NULL.");
    if (!o->canonical_os_file_name || !*o->canonical_os_file_name)
        return raise(fn, 3, 24552, "The SBTPC object canonical OS file name is NULL.");
    if (!o->meta)
        return raise(fn, 3, 24553, "The SBTPC object meta data is NULL.");
    if (!o->pb_objectlist_p)
        return raise(fn, 3, 24554, "The SBTPC object does not have an initialized PB object.");
    if (!o->ruv_handle)
        return raise(fn, 3, 24555, "The RUV API session has not been opened.");
    if (!o->qxorapc_object_id)
        return raise(fn, 3, 24556, "The QXORAPC object generator has not been initialized.");
    return nullptr;
}

// ---- status machine --------------------------------------------------------

tqv_error_t sbtpc_object_set_status(sbtpc_object_t *o, int index)
{
    // The name is used both in the log and as the origin of errors raised here.
    static const char fn[] = "sbtpc_object_set_status";
    if (!o)
        return raise(fn, 15, 24442, "The SBTPC object handle is NULL.");
    // SBTPC_ERROR is final: no index leads out of it, and the refusal leaves status, step and
    // status_returned unchanged.
    if (o->sbptc_status == SBTPC_ERROR) {
        tqv_logger_msg(o->logger, "%s: Can not overwrite ERROR status.", fn);
        return raise(fn, 509, 24557, "The SBTPC object already has an error status.");
    }
    tqv_logger_msg(o->logger,
                   "%s: Object has:\n\tPB_TYPE: %d\n\tOracle status: %d\n\tOracle type: %d", fn,
                   o->pb_type, o->sbptc_status, index);
    const char *name = o->mbs_os_file_name;
    // The new status is collected in a local, so the messages below can still print the old one
    // from the object; it is stored once after the switch.
    int32_t status = o->sbptc_status;
    tqv_error_t err = nullptr;
    switch (index) {
    case SBTPC_FN_BACKUP:
    case SBTPC_FN_QUERYBACKUP:
    case SBTPC_FN_QUERYRESTORE:
    case SBTPC_FN_RESTORE:
        // The functions that open an operation lead to the same state. Whether it is a backup or a
        // restore is kept in op and decides the path when PREPARE completes.
        o->pb_type = PB_TYPE_PREPARE;
        status = SBTPC_NOTREADY;
        break;
    case SBTPC_FN_START:
        // Error is assumed first, and only the two valid combinations replace it: a READY backup
        // in the SNAPSHOT step, or a READY object of another op in the RESTORE step. The step type
        // itself does not change at start.
        status = SBTPC_ERROR;
        if (o->sbptc_status != SBTPC_READY)
            err = raise_sd(
                fn, 509, 31690,
                "The SBTPC object '%s' is entering the SBTPCSTART state but its status is: %d",
                name, o->sbptc_status);
        else if (o->op == 1 && o->pb_type == PB_TYPE_SNAPSHOT)
            status = SBTPC_STARTED;
        else if (o->op == 1)
            err = raise_sd(
                fn, 509, 31691,
                "The SBTPC object '%s' is entering the SBTPCSTART backup state but its RUV type is: %d",
                name, o->pb_type);
        else if (o->pb_type == PB_TYPE_RESTORE)
            status = SBTPC_STARTED;
        else
            err = raise_sd(
                fn, 509, 31692,
                "The SBTPC object '%s' is entering the SBTPCSTART restore state but its RUV type is: %d",
                name, o->pb_type);
        break;
    case SBTPC_FN_STATUS:
        // Reached when the service reports the current step as DONE. Each case checks that the
        // Oracle status fits the step being left, then moves to the next step.
        switch (o->pb_type) {
        case PB_TYPE_PREPARE:
            if (o->sbptc_status == SBTPC_NOTREADY) {
                // PREPARE is where the two paths part: op 2 goes on to RESTORE, any other op to
                // SNAPSHOT.
                o->pb_type = o->op == 2 ? PB_TYPE_RESTORE : PB_TYPE_SNAPSHOT;
                status = SBTPC_READY;
            } else {
                status = SBTPC_ERROR;
                err = raise_sd(
                    fn, 509, 31693,
                    "The SBTPC object '%s' is leaving the RUV prepare state but its status is: %d",
                    name, o->sbptc_status);
            }
            break;
        case PB_TYPE_SNAPSHOT:
            if (o->sbptc_status == SBTPC_STARTED) {
                o->pb_type = PB_TYPE_SAVE;
                status = SBTPC_COPIED;
            } else {
                status = SBTPC_ERROR;
                err = raise_sd(
                    fn, 509, 31694,
                    "The SBTPC object '%s' is leaving the RUV snapshot state but its status is: %d",
                    name, o->sbptc_status);
            }
            break;
        case PB_TYPE_SAVE:
        case PB_TYPE_RESTORE:
            // SAVE and RESTORE both lead to POSTPARE but end with different statuses: a backup
            // arrives COPIED and leaves SAVED, a restore arrives STARTED and leaves COPIED.
            if (o->pb_type == PB_TYPE_SAVE && o->sbptc_status == SBTPC_COPIED) {
                o->pb_type = PB_TYPE_POSTPARE;
                status = SBTPC_SAVED;
            } else if (o->pb_type == PB_TYPE_RESTORE && o->sbptc_status == SBTPC_STARTED) {
                o->pb_type = PB_TYPE_POSTPARE;
                status = SBTPC_COPIED;
            } else {
                status = SBTPC_ERROR;
                err = raise_sd(
                    fn, 509, 31695,
                    "The SBTPC object '%s' is leaving the RUV save state but its status is: %d",
                    name, o->sbptc_status);
            }
            break;
        case PB_TYPE_POSTPARE:
            // POSTPARE done after a final 5 or 4: the file keeps that status
            // rather than being reported again as failed without a reason.
            return nullptr;
        // An unknown step stores the error status without building an error object, so the caller
        // gets none back and has to look at the status.
        default:
            status = SBTPC_ERROR;
            break;
        }
        break;
    case SBTPC_FN_CANCEL:
    case SBTPC_FN_COMMIT:
    case SBTPC_FN_END:
    case SBTPC_FN_VALIDATE:
        // These functions do not advance a file, so asking for a transition with one of them puts
        // the object in the error state, again without an error object.
        status = SBTPC_ERROR;
        break;
    default:
        tqv_logger_msg(o->logger, "%s: Invalid SBT function index.", fn);
        status = SBTPC_ERROR;
        break;
    }
    o->sbptc_status = status;
    // A newly stored status has not been handed to the database yet, so the mark is cleared along
    // with every store made here.
    o->status_returned = 0;
    tqv_logger_msg(o->logger, "%s: State of object on exiting - %d", fn, status);
    tqv_logger_msg(o->logger,
                   "%s: Object has:\n\tPB_TYPE: %d\n\tOracle status: %d\n\tOracle type: %d", fn,
                   o->pb_type, o->sbptc_status, index);
    return err;
}

// ---- service explanations --------------------------------------------------

errinfo *sbtpc_object_pb_error(sbtpc_object_t *o, char **text)
{
    if (!o)
        return nullptr;
    if (o->ruv_version > 4) {
        tqv_logger_msg(o->logger, "Calling pb_error_info().");
        errinfo *rec = msg_get_next_errinfo();
        const int rc = rec ? pb_error_info(o->ruv_handle, rec) : -1;
        // A missing record, a failed call and an empty text are treated alike: a general message
        // takes their place, so the version 5 path still hands its caller an explanation.
        if (!rec || rc != 0 || !rec->text || !*rec->text) {
            tqv_logger_msg(o->logger, "The return code of pb_error_info(): %d", rc);
            rec = msg_create(
                66892, 0,
                "We could not retrieve the reason for the failure from the Snapvane module.");
        }
        tqv_logger_msg(o->logger, "Error returned from pb_error_info():");
        tqv_logger_errinfo_msg(o->logger, rec);
        return rec;
    }
    if (text) {
        char buf[PB_TEXT_SIZE] = {};
        if (pb_error(o->ruv_handle, buf) == 0)
            *text = strdup(buf);
        else
            *text = strdup("The RUV API error could not be obtained.\nThe call to pb_error() "
                           "failed for unknown reasons.");
    }
    return nullptr;
}

// Turns the service's explanation into an error with code 501. A record is used as it is; msgnum
// and format serve only the older text form, and format must take two strings, the object name and
// the explanation.
tqv_error_t sbtpc_object_service_error(sbtpc_object_t *o, const char *fn, int msgnum,
                                       const char *format)
{
    char *text = nullptr;
    errinfo *rec = sbtpc_object_pb_error(o, &text);
    tqv_error_t err;
    if (rec) {
        err = tqv_error_from_errinfo(fn, QXORAPC_AREA_OBJECT, 501, rec);
    } else {
        err = tqv_error_raise(fn, QXORAPC_AREA_OBJECT, 501, msgnum, format, ARGDESC_STRING,
                              or_null(o ? o->mbs_os_file_name : nullptr), ARGDESC_STRING,
                              or_null(text));
    }
    // Null on the record path, where free does nothing.
    free(text);
    return err;
}

// Asks the service whether it can copy this file by proxy and turns a refusal into error 508. None
// is returned when the answer is anything but 0. The object must not be null, and its handle, op
// and service object must be set first.
tqv_error_t sbtpc_object_pb_inquiry(sbtpc_object_t *o)
{
    static const char fn[] = "sbtpc_object_pb_inquiry";
    pb_object_t *obj = file_object(o);
    tqv_logger_msg(o->logger, "%s: Calling pb_inquiry() for object %s.", fn,
                   or_null(obj ? obj->object_name : nullptr));
    int32_t answer = 0;
    errinfo reason{};
    bool have_reason = false;
    std::string text;
    int rc;
    // The two API generations fill different structures: from version 5 on the reason is a message
    // record that has to be released, before that a text inside the result.
    if (o->ruv_version > 4) {
        pb_inq_proxy_info_t r{};
        rc = pb_inquiry(o->ruv_handle, o->op, obj, PB_INQ_PROXY_INFO, &r);
        answer = r.result;
        reason = r.reason;
        have_reason = rc == 0;
    } else {
        pb_inq_proxy_t r{};
        rc = pb_inquiry(o->ruv_handle, o->op, obj, PB_INQ_PROXY, &r);
        answer = r.result;
        text = r.proxy_text;
    }
    if (rc != 0) {
        if (have_reason)
            msg_free(&reason);
        return sbtpc_object_service_error(o, fn, 31696,
                                          "The pb_inquiry() of object '%s' returned error:\n%s");
    }
    tqv_logger_msg(o->logger, "%s: pb_inquiry() returned success.", fn);
    tqv_logger_msg(o->logger, "%s: The result is %s", fn, answer == 1 ? "TRUE" : "FALSE");
    tqv_error_t err = nullptr;
    if (answer == 0) {
        // The service's own reason is preferred; without one, a general message naming the object
        // is raised.
        if (have_reason && reason.text)
            err = tqv_error_from_errinfo(fn, 110, 508, &reason);
        else
            err = raise_s(fn, 110, 508, 24566, "Can not backup object %s with proxy copy.",
                          obj ? obj->object_name : nullptr);
    }
    // Released after the error has been built from it, not before.
    if (have_reason)
        msg_free(&reason);
    return err;
}

// ---- backup ----------------------------------------------------------------

namespace {

// The canonical name, the data source and its type, and a MAGIC2 record.
tqv_error_t get_backup_metadata(sbtpc_object_t *o)
{
    static const char fn[] = "sbtpc_object_get_backup_metadata";
    // The buffer holds a path of QXORA_PATH_MAX characters and its terminator. Once fullcanon has
    // filled it, the string is cut at the first zero, so that its size matches the text.
    std::string canon(QXORA_PATH_MAX + 1, '\0');
    fullcanon(o->os_file_name, canon.data(), nullptr);
    canon.resize(strlen(canon.c_str()));
    if (tqv_error_t err = qxora_check_path_len(canon.c_str()))
        return err;
    o->canonical_os_file_name = strdup(canon.c_str());
    char *full = nullptr;
    if (tqv_error_t err = qxora_fullpath(o->os_file_name, nullptr, &full))
        return err;
    struct stat st {};
    // The lstat variant reports a link as a link, which is how the symbolic link case below is
    // recognised.
    tqv_error_t err = qxora_device_file_lstat(full, &st);
    std::string source = full;
    if (!err && S_ISLNK(st.st_mode)) {
        char *target = nullptr;
        err = qxora_expand_symbolic_link(full, &target);
        if (!err) {
            source = target;
            free(target);
            // The status is taken again for the link's target. The mode of the link itself would
            // match neither a device nor a regular file below, and the file would be refused.
            err = qxora_device_file_lstat(source.c_str(), &st);
        }
    }
    if (err) {
        free(full);
        return err;
    }
    // Character and block devices get type 9 and regular files type 1; a directory, for example,
    // ends in the error below. Type 9 later makes sbtpc_object_sbtpcbackup add the rawasm
    // directive.
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        o->data_source_type = 9;
        tqv_logger_msg(o->logger, "%s: Raw source - %s", fn, source.c_str());
    } else if (S_ISREG(st.st_mode)) {
        o->data_source_type = 1;
        tqv_logger_msg(o->logger, "%s: Regular source - %s", fn, source.c_str());
    } else {
        err = raise_s(fn, 110, 3, 24436, "The data source is neither a file or a RAW volume - %s",
                      full);
        // The message above uses full, so it is freed only after the error has been raised.
        free(full);
        return err;
    }
    free(full);
    o->data_source_name = strdup(source.c_str());
    if (!(o->meta = qxora_create_metadata(o->logger)))
        return tqv_error_create(fn, QXORAPC_AREA_SESS, TQV_ERR_NOMEM);
    sbtpc_magic2_t *r = nullptr;
    // The record belongs to o->meta and is released with it. Sizes and SID are still open here;
    // sbtpc_object_sbtpcbackup fills them in before the record is encoded.
    if ((err = qxora_allocate_magic2_metadata(o->meta, &r)))
        return err;
    r->common.canonical_name = strdup(o->canonical_os_file_name);
    r->common.source_name = strdup(o->data_source_name);
    r->common.source_type = o->data_source_type;
    return nullptr;
}

constexpr const char Metadata_type[] = "86514051";

// Attaches one piece of encoded metadata and its type marker to a service object. Names are unique
// in the list, so a second call for the same object fails with "already exists".
tqv_error_t add_metadata(pb_object_t *obj, const char *bytes, uint32_t n)
{
    if (tqv_error_t err = qxorapc_pb_attrlist_add("object metadata", n, bytes, &obj->pb_attrs))
        return err;
    // The length leaves out the literal's terminating zero, because attribute values are counted
    // bytes.
    return qxorapc_pb_attrlist_add("object metadata type", sizeof Metadata_type - 1, Metadata_type,
                                   &obj->pb_attrs);
}

// Cuts the encoded record at the service's per-object limit.
tqv_error_t finalize_metadata(sbtpc_object_t *o)
{
    static const char fn[] = "sbtpc_object_finalize_metadata";
    pb_object_t *obj = file_object(o);
    int32_t limit = 0;
    // The limit is asked for this particular object, so the handle and the file's service object
    // must exist before this point.
    if (pb_inquiry(o->ruv_handle, 1, obj, PB_INQ_OSM_MD_SIZE, &limit) != 0)
        return sbtpc_object_service_error(o, fn, 31663,
                                          "The pb_inquiry() called failed for object '%s':\n%s");
    const char *bytes = o->meta->encoded;
    const uint32_t total = o->meta->encoded_len;
    uint32_t first = total;
    // A limit of 0 or less means no splitting. Otherwise the file keeps the first limit bytes and
    // logical objects carry the rest: with a limit of 1000 and 2500 bytes, the file holds 0-999,
    // object <1> holds 1000-1999 and object <2> the last 500.
    if (limit > 0 && total > static_cast<uint32_t>(limit)) {
        tqv_logger_msg(o->logger, "%s: Creating RUV logical object(s)", fn);
        first = static_cast<uint32_t>(limit);
        int number = 1;
        for (uint32_t at = first; at < total; at += static_cast<uint32_t>(limit), ++number) {
            const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(limit), total - at);
            pb_object_t *lo = qxorapc_pb_object_create();
            if (!lo)
                return tqv_error_create(fn, QXORAPC_AREA_OBJECT, TQV_ERR_NOMEM);
            // Logical objects draw their ids from the same generator as the files, which keeps the
            // two kinds from sharing a number.
            lo->object_id = static_cast<pb_id_t>(qxorapc_object_id_generate(o->qxorapc_object_id));
            lo->object_type = 1;
            lo->object_subtype = 2;
            lo->object_name = dup(obj->object_name);
            // The index name is the backup file name with the piece number in angle brackets,
            // counted from 1. Piece 1 of "bk" is "bk<1>", which keeps the pieces in order and tied
            // to their file.
            const std::string index = std::string(o->backup_file_name) + "<" +
                                      std::to_string(number) + ">";
            lo->index_name = strdup(index.c_str());
            tqv_error_t err = add_metadata(lo, bytes + at, n);
            if (!err)
                objectlist_add(&o->logical_pb_objects, lo);
            // Released whether or not the piece was added. As in sbtpc_object_sbtpcquerybackup,
            // the code relies on the list entry staying valid after this call.
            object_free(lo);
            if (err)
                return err;
        }
    }
    // Comes last, so the file's own object receives its metadata only when all the further pieces
    // could be built.
    return add_metadata(obj, bytes, first);
}

}  // namespace

// First step of a file's backup: gives the object its id and service handle, finds its data
// source, creates its service object and asks whether proxy copy is possible. A refusal comes back
// as an error, but the object keeps what was set up.
tqv_error_t sbtpc_object_sbtpcquerybackup(sbtpc_object_t *o, pb_handle_t ruv_handle)
{
    static const char fn[] = "sbtpc_object_sbtpcquerybackup";
    if (!o)
        return raise(fn, 15, 24442, "The SBTPC object handle is NULL.");
    tqv_logger_msg(o->logger, "%s: Entering.", fn);
    if (!ruv_handle)
        return raise(fn, 13, 24432,
                     "The RUV API handle has not been initialized by the QXORAPC session.");
    if (o->sbptc_status != 0)
        return raise(fn, 510, 24433, "The SBTPC object has already been initialized.");
    // The id, the handle and op are set before the helpers run, because the inquiry at the end
    // reads the handle and op from the object.
    o->object_id = qxorapc_object_id_generate(o->qxorapc_object_id);
    o->ruv_handle = ruv_handle;
    o->op = 1;
    if (tqv_error_t err = get_backup_metadata(o))
        return err;
    pb_object_t *obj = qxorapc_pb_object_create();
    if (!obj)
        return tqv_error_create(fn, QXORAPC_AREA_SESS, TQV_ERR_NOMEM);
    obj->object_id = static_cast<pb_id_t>(o->object_id);
    obj->object_type = 2;
    // The service is given the resolved data source, so for a symbolic link it sees the target and
    // not the link.
    obj->object_name = dup(o->data_source_name);
    objectlist_add(&o->pb_objectlist_p, obj);
    object_free(obj);
    return sbtpc_object_pb_inquiry(o);
}

// Second step: completes the metadata with sizes and SID, encodes and if needed splits it, sets
// the data mover's attributes and enters PREPARE. It needs the service object and the metadata
// record from sbtpc_object_sbtpcquerybackup.
tqv_error_t sbtpc_object_sbtpcbackup(sbtpc_object_t *o, const char *backup_file_name,
                                     uint64_t os_reserved_size, uint64_t platform_reserved_size,
                                     uint64_t block_size, const char *oracle_sid)
{
    static const char fn[] = "sbtpc_object_sbtpcbackup";
    if (!o)
        return raise(fn, 15, 24442, "The SBTPC object handle is NULL.");
    tqv_logger_msg(o->logger, "%s: Entering.", fn);
    pb_object_t *obj = file_object(o);
    if (!obj)
        return raise(fn, 3, 24554, "The SBTPC object does not have an initialized PB object.");
    free(o->backup_file_name);
    // Must be stored before finalize_metadata runs, which builds the index names of the logical
    // objects from it.
    o->backup_file_name = dup(backup_file_name);
    o->os_reserved_size = os_reserved_size;
    o->platform_reserved_size = platform_reserved_size;
    o->block_size = block_size;
    free(o->oracle_SID);
    o->oracle_SID = dup(oracle_sid);
    free(obj->index_name);
    obj->index_name = dup(backup_file_name);
    // The magic identifies the layout of the record, and the cast below is valid only for this
    // one.
    if (!o->meta || o->meta->magic != SBTPC_MAGIC2)
        return raise(fn, 3, 24434, "The SBTPC object's meta data is NULL.");
    auto *r = static_cast<sbtpc_magic2_t *>(o->meta->record);
    r->common.start_size = os_reserved_size;
    r->common.header_size = platform_reserved_size;
    r->common.data_size = block_size;
    free(r->sid);
    r->sid = dup(oracle_sid);
    // Encoding comes after the last change to the record and before finalize_metadata, which works
    // on the encoded bytes; a later change to the record would not reach the service.
    if (tqv_error_t err = qxora_xdr_metadata(o->meta))
        return err;
    if (tqv_error_t err = finalize_metadata(o))
        return err;
    // The same three sizes that went into the record are passed to the data mover as decimal text,
    // so 8192 becomes "8192".
    const std::pair<const char *, uint64_t> sizes[] = {{"start size", os_reserved_size},
                                                       {"header size", platform_reserved_size},
                                                       {"data size", block_size}};
    for (const auto &[name, value] : sizes)
        attrlist_set(&obj->mover_attr, name, std::to_string(value).c_str());
    // Raw devices need a directive that describes the layout. It is built from the name the
    // database gave, not from the resolved data source.
    if (o->data_source_type == 9) {
        char *directive = qxora_make_rawasm_directive(o->os_file_name, os_reserved_size,
                                                      platform_reserved_size, block_size);
        if (!directive)
            return raise(fn, 3, 24435, "The rawasm directive could not be created.");
        attrlist_set(&obj->mover_attr, "directive", directive);
        free(directive);
    }
    if (tqv_error_t err = sbtpc_object_set_status(o, SBTPC_FN_BACKUP))
        return err;
    // Set only after the transition succeeded, so an object that failed anywhere above is not
    // marked as ready for use.
    o->fully_initialized = 1;
    return nullptr;
}

// Starts the copy: restores are passed on, backups ask for the snapshot, and any other op does
// nothing and succeeds.
tqv_error_t sbtpc_object_sbtpcstart(sbtpc_object_t *o)
{
    static const char fn[] = "sbtpc_object_sbtpcstart";
    if (!o)
        return raise(fn, 15, 24442, "The SBTPC object handle is NULL.");
    if (o->op == 2)
        return sbtpc_object_sbtpcstart_restore(o);
    if (o->op != 1)
        return nullptr;
    tqv_logger_msg(o->logger, "%s: Calling pb_snapshot() for object %s.", fn,
                   or_null(o->mbs_os_file_name));
    // The service is called before the status moves, so when it refuses, the object keeps its
    // status and the error goes straight to the caller.
    if (pb_snapshot(o->ruv_handle, o->pb_objectlist_p) != 0)
        return sbtpc_object_service_error(
            o, fn, 31665, "The pb_snapshot() call for object '%s' failed with error:\n%s");
    if (tqv_error_t err = sbtpc_object_set_status(o, SBTPC_FN_START))
        return err;
    tqv_logger_msg(o->logger, "%s: pb_snapshot() returned success.", fn);
    return nullptr;
}

namespace {

// Starts the save of the file and its metadata pieces in one call, once the snapshot is done. It
// does not wait; later status polls follow the file, and post_pb_save follows the pieces.
tqv_error_t pb_save_step(sbtpc_object_t *o)
{
    static const char fn[] = "sbtpc_object_pb_save";
    tqv_logger_msg(o->logger, "%s: Calling pb_save() for object %s.", fn,
                   or_null(o->mbs_os_file_name));
    // The file's object followed by the logical objects, without copying.
    pb_objectlist_t all{o->logical_pb_objects, file_object(o)};
    if (pb_save(o->ruv_handle, &all, nullptr) != 0)
        return sbtpc_object_service_error(o, fn, 31664,
                                          "The pb_save() of object '%s' returned error:\n%s");
    tqv_logger_msg(o->logger, "%s: pb_save() call succeeded.", fn);
    return nullptr;
}

// Asks the service to clean up after the save. A failure is only logged and postpare_called stays
// unset; the caller continues, since the data has been saved by then.
void postpare(sbtpc_object_t *o, const char *fn)
{
    tqv_logger_msg(o->logger, "%s: Calling pb_postpare().", fn);
    if (pb_postpare(o->ruv_handle, o->pb_objectlist_p) == 0) {
        o->postpare_called = 1;
        tqv_logger_msg(o->logger, "%s: pb_postpare() was successfully called.", fn);
        return;
    }
    tqv_error_t err = sbtpc_object_service_error(o, fn, 0, "%s%s");
    char *text = tqv_error_get_ascii_text(err);
    tqv_logger_msg(o->logger,
                   "%s: The call to pb_postpare() failed for SBTPC object '%s' with error:\n%s", fn,
                   or_null(o->mbs_os_file_name), or_null(text));
    free(text);
    tqv_error_destroy(err);
}

// Waits for every logical object's SAVE, within the setting's bound.
tqv_error_t post_pb_save(sbtpc_object_t *o)
{
    static const char fn[] = "sbtpc_object_post_pb_save";
    const qxorapc_settings set = qxorapc_get_settings();
    // One deadline covers all the pieces together. With a limit of 600 seconds, a first piece that
    // takes 590 leaves 10 for the others.
    const time_t deadline = qj_time(nullptr) + set.logical_wait_limit_s;
    for (pb_objectlist_t *n = o->logical_pb_objects; n; n = n->next) {
        const char *name = or_null(n->object->index_name);
        for (;;) {
            tqv_logger_msg(o->logger, "%s: Calling pb_status() for logical object %s", fn, name);
            pb_status_t state = NOT_STARTED;
            // The status is asked for before the deadline is looked at, so a piece that is already
            // saved passes even when the time has run out.
            if (pb_status(o->ruv_handle, PB_TYPE_SAVE, n->object, &state) != 0) {
                tqv_error_t err = sbtpc_object_service_error(
                    o, fn, 24440,
                    "The call to pb_status() failed for object '%s' with the error:\n%s");
                tqv_logger_ascii_msg(o->logger, err);
                return err;
            }
            if (state == DONE) {
                tqv_logger_msg(o->logger, "%s: Logical object '%s' saved successfully", fn, name);
                break;
            }
            if (state == ABORTED || state == ERROR) {
                tqv_logger_msg(o->logger, "%s: Logical object %s has invalid state: %d", fn, name,
                               state);
                return tqv_error_raise(fn, QXORAPC_AREA_OBJECT, 501, 24441,
                                       "The RUV status of logical object '%s' was failure: %d",
                                       ARGDESC_STRING, name, ARGDESC_INT, inttostr(state));
            }
            // With a limit of 0 the first answer other than DONE or a failure ends the wait here.
            if (qj_time(nullptr) >= deadline)
                return tqv_error_raise(fn, QXORAPC_AREA_OBJECT, 501, 0,
                                       "The logical object '%s' was not saved within %ld seconds.",
                                       ARGDESC_STRING, name, ARGDESC_LONG,
                                       longtostr(static_cast<long>(set.logical_wait_limit_s)));
            if (!qxorapc_pause(set.logical_poll_ms))
                return tqv_error_raise(
                    fn, QXORAPC_AREA_OBJECT, 501, 0,
                    "The wait for logical object '%s' was interrupted by signal %d.",
                    ARGDESC_STRING, name, ARGDESC_INT, inttostr(qxora_received_signal()));
        }
    }
    // Reached only when every piece is DONE; without logical objects the loop is skipped and this
    // follows at once.
    postpare(o, fn);
    return nullptr;
}

// A failure after a completed step: recorded with status 6 so that the
// database hears of it through the status wait.
void fail_after_step(sbtpc_object_t *o, tqv_error_t err)
{
    tqv_logger_ascii_msg(o->logger, err);
    sbtpc_object_set_error(o, err);
    tqv_error_destroy(err);
    o->sbptc_status = SBTPC_ERROR;
    o->status_returned = 0;
}

}  // namespace

// One poll of the current step. When the step is DONE it advances the status and starts the work
// that belongs to the next one; while the step is still running nothing changes. Failures of the
// file itself are recorded on the object and none is returned; a returned error means that the
// check or a service call failed.
tqv_error_t sbtpc_object_sbtpcstatus(sbtpc_object_t *o)
{
    static const char fn[] = "sbtpc_object_sbtpcstatus";
    if (tqv_error_t err = sbtpc_object_check(o))
        return err;
    // After POSTPARE has ended, in whatever way, the service is not asked about this file again.
    if (o->fully_finished)
        return nullptr;
    pb_object_t *obj = file_object(o);
    const char *name = or_null(o->mbs_os_file_name);
    tqv_logger_msg_level(o->logger, 2, "%s: Calling pb_status() for object %s for pb_type %d.", fn,
                         name, o->pb_type);
    pb_status_t state = NOT_STARTED;
    if (pb_status(o->ruv_handle, o->pb_type, obj, &state) != 0) {
        tqv_error_t err = sbtpc_object_service_error(
            o, fn, 31685, "The call to pb_status() for object '%s'failed with error:\n%s");
        sbtpc_object_set_error(o, err);
        return err;
    }
    tqv_logger_msg_level(o->logger, 2, "%s: pb_status() for object %s is %d.", fn, name, state);
    if (state == DONE) {
        tqv_logger_msg(o->logger, "%s: object %s with status %d completed pb_type %d.", fn, name,
                       o->sbptc_status, o->pb_type);
        // Kept because sbtpc_object_set_status changes pb_type, and the follow-up below depends on
        // the step that has just finished.
        const int32_t step = o->pb_type;
        tqv_error_t err = nullptr;
        if (step == PB_TYPE_POSTPARE)
            o->fully_finished = 1;
        if (step == PB_TYPE_SAVE)
            tqv_logger_msg(o->logger, "%s: Completing save work...", fn);
        if (step == PB_TYPE_RESTORE)
            tqv_logger_msg(o->logger, "%s: Completing recover work...", fn);
        err = sbtpc_object_set_status(o, SBTPC_FN_STATUS);
        if (err) {
            tqv_logger_ascii_msg(o->logger, err);
            sbtpc_object_set_error(o, err);
            tqv_error_destroy(err);
        } else if (step == PB_TYPE_SNAPSHOT && (err = pb_save_step(o))) {
            fail_after_step(o, err);
        } else if (step == PB_TYPE_SAVE && (err = post_pb_save(o))) {
            fail_after_step(o, err);
        } else if (step == PB_TYPE_RESTORE && (err = sbtpc_object_post_pb_restore(o))) {
            fail_after_step(o, err);
        }
        tqv_logger_msg(o->logger, "%s: object %s with status %d now has pb_type %d.", fn, name,
                       o->sbptc_status, o->pb_type);
        return nullptr;
    }
    if (state == ABORTED) {
        tqv_logger_msg(o->logger, "%s: File %s returned aborted state.", fn, name);
        tqv_error_t err = raise_s(
            fn, QXORAPC_AREA_OBJECT, 501, 31686,
            "The SBTPC object '%s' was aborted by the RUV service. Please check the Snapvane logs for an explanation.",
            o->mbs_os_file_name);
        // An aborted POSTPARE also ends the polling; without this the next call would ask about
        // the same finished step again.
        if (o->pb_type == PB_TYPE_POSTPARE)
            o->fully_finished = 1;
        fail_after_step(o, err);
        return nullptr;
    }
    if (state == ERROR) {
        tqv_error_t err = nullptr;
        // Before version 5 the reason arrives as text in a fixed buffer, from then on as a message
        // record.
        if (o->ruv_version < 5) {
            char text[PB_TEXT_SIZE] = {};
            if (pb_inquiry(o->ruv_handle, o->op, obj, PB_INQ_ERROR, text) != 0) {
                err = sbtpc_object_service_error(
                    o, fn, 31687, "The pb_inquiry() for object '%s' failed because:\n%s");
                tqv_logger_ascii_msg(o->logger, err);
                return err;
            }
            // An empty answer is replaced by a text that says so, which keeps the message below
            // from ending in nothing. snprintf cuts it to the buffer's size.
            if (!text[0]) {
                char *none = render_string(
                    31688, nullptr,
                    "The RUV API did not return an error string for the SBTPC object: %s",
                    ARGDESC_STRING, name);
                snprintf(text, sizeof text, "%s", none ? none : "");
                free(none);
            }
            err = tqv_error_raise(fn, QXORAPC_AREA_OBJECT, 501, 31689,
                                  "The SBTPC object '%s' failed with the error message:\n%s",
                                  ARGDESC_STRING, name, ARGDESC_STRING, text);
        } else {
            errinfo rec{};
            if (pb_inquiry(o->ruv_handle, o->op, obj, PB_INQ_ERROR_INFO, &rec) != 0)
                return sbtpc_object_service_error(
                    o, fn, 31687, "The pb_inquiry() for object '%s' failed because:\n%s");
            err = tqv_error_from_errinfo(fn, QXORAPC_AREA_OBJECT, 501, &rec);
            // The record is the caller's to release, once the error has been built from it.
            msg_free(&rec);
        }
        if (o->pb_type == PB_TYPE_POSTPARE)
            o->fully_finished = 1;
        fail_after_step(o, err);
        tqv_logger_msg(o->logger, "%s: File %s returned error state.", fn, name);
    }
    return nullptr;
}

// Passes the cancel on to the service for the file's object. The object's status and step are left
// alone, and a failure is both recorded on the object and returned.
tqv_error_t sbtpc_object_sbtpccancel(sbtpc_object_t *o)
{
    static const char fn[] = "sbtpc_object_sbtpccancel";
    if (tqv_error_t err = sbtpc_object_check(o))
        return err;
    tqv_logger_msg(o->logger, "%s: Calling pb_cancel() for object %s.", fn,
                   or_null(o->mbs_os_file_name));
    if (pb_cancel(o->ruv_handle, o->pb_objectlist_p) != 0) {
        tqv_error_t err = sbtpc_object_service_error(
            o, fn, 31682, "The pb_cancel() call for object '%s' returned the error message:\n%s");
        sbtpc_object_set_error(o, err);
        return err;
    }
    tqv_logger_msg(o->logger, "pb_cancel() returned success.");
    return nullptr;
}

// Checks that the object is still in the state that sbtpc_object_set_status gives it at the
// opening functions, NOTREADY with PREPARE. A wrong state is recorded as the object's error while
// the call returns none, so the caller has to look at o->error; only a failed sbtpc_object_check
// is returned.
tqv_error_t sbtpc_object_sbtpcvalidate(sbtpc_object_t *o)
{
    static const char fn[] = "sbtpc_object_sbtpcvalidate";
    if (tqv_error_t err = sbtpc_object_check(o))
        return err;
    tqv_error_t err = nullptr;
    if (o->sbptc_status != SBTPC_NOTREADY)
        err = raise_s(fn, QXORAPC_AREA_OBJECT, 510, 31683,
                      "The SBTPC object is not in the SBTPCSTATUS_NOTREADY state: %s",
                      o->mbs_os_file_name);
    else if (o->pb_type != PB_TYPE_PREPARE)
        err = raise_s(fn, QXORAPC_AREA_OBJECT, 510, 31684,
                      "The SBTPC object is not in the PB_TYPE_PREPARE state: %s",
                      o->mbs_os_file_name);
    if (err) {
        sbtpc_object_set_error(o, err);
        tqv_error_destroy(err);
    }
    return nullptr;
}

// Writes the fields to the logger's dump without changing the object. A null object gives an entry
// with NULL, a null logger writes nothing, and the level is not used.
void sbtpc_object_dump(const sbtpc_object_t *o, tqv_logger_t logger, int)
{
    if (!logger)
        return;
// A macro keeps each format a literal the compiler checks.
#define LINE(...) tqv_logger_dump_msg(logger, nullptr, __VA_ARGS__)
    // Flags are stored as integers, and any value other than 0 prints as TRUE.
    auto yes = [](int32_t b) { return b ? "TRUE" : "FALSE"; };
    // %p expects a void pointer, and a typed pointer passed through variable arguments is not
    // converted by itself.
    auto ptr = [](const void *p) { return p; };
    LINE("<sbtpc_object_t> (0x%p)", ptr(o));
    tqv_logger_dump_push_tab(logger);
    if (!o) {
        LINE("NULL");
    } else {
        LINE("object_id: %lu", static_cast<unsigned long>(o->object_id));
        LINE("mbs_os_file_name: %s", or_null(o->mbs_os_file_name));
        LINE("os_file_name: %s", or_null(o->os_file_name));
        LINE("backup_file_name: %s", or_null(o->backup_file_name));
        LINE("os_reserved_size: %lu", static_cast<unsigned long>(o->os_reserved_size));
        LINE("platform_reserved_size: %lu", static_cast<unsigned long>(o->platform_reserved_size));
        LINE("block_size: %lu", static_cast<unsigned long>(o->block_size));
        LINE("canonical_os_file_name: %s", or_null(o->canonical_os_file_name));
        LINE("oracle_SID: %s", or_null(o->oracle_SID));
        LINE("data_source_name: %s", or_null(o->data_source_name));
        LINE("data_source_type: %d", o->data_source_type);
        if (o->pb_objectlist_p)
            LINE("pb_objectlist_p: 0x%p", ptr(o->pb_objectlist_p));
        else
            LINE("pb_objectlist_p: NULL");
        if (o->logical_pb_objects)
            LINE("logical_pb_objects: 0x%p", ptr(o->logical_pb_objects));
        else
            LINE("logical_pb_objects: NULL");
        // There is no combined list in the object; these two lines show the parts from which
        // pb_save_step builds one for the call.
        LINE("all_pb_objects.pb_object.next: 0x%p", ptr(o->logical_pb_objects));
        LINE("all_pb_objects.pb_object.pb_object: 0x%p", ptr(file_object(o)));
        LINE("meta: 0x%p", ptr(o->meta));
        LINE("rollback_requested: %s", yes(o->rollback_requested));
        LINE("relocation: %s", yes(o->relocation));
        LINE("destructive: %s", yes(o->destructive));
        LINE("file_type: %d", o->file_type);
        LINE("original_file_location: %s", or_null(o->original_file_location));
        LINE("restore_staging_dir: %s", or_null(o->restore_staging_dir));
        LINE("restore_file_in_staging_dir: %s", or_null(o->restore_file_in_staging_dir));
        LINE("op: %d", o->op);
        LINE("pb_type: %d", o->pb_type);
        LINE("fully_initialized: %s", yes(o->fully_initialized));
        LINE("fully_finished: %s", yes(o->fully_finished));
        LINE("status_returned: %s", yes(o->status_returned));
        LINE("sbptc_status: %d", o->sbptc_status);
        if (o->error) {
            // The text is allocated for this line and freed right after it.
            char *text = tqv_error_get_ascii_text(o->error);
            LINE("error: %s", or_null(text));
            free(text);
        } else {
            LINE("error: NULL");
        }
        LINE("next: 0x%p", ptr(o->next));
        LINE("qxorapc_object_id: 0x%p", ptr(o->qxorapc_object_id));
        LINE("logger: 0x%p", ptr(o->logger));
    }
    // Runs for a null object too, so it matches the push above on both paths and later dump
    // entries keep their indentation.
    tqv_logger_dump_pop_tab(logger);
    LINE("</sbtpc_object_t>");
#undef LINE
}
