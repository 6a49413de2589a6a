// The restore half of the proxy-copy object: finding the backup and its
// metadata, the destination and its staging directory, the restore start,
// and the rename from staging into place once the service reports DONE.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/fs/qjpath.h"
#include "messages/msgrec.h"
#include "oracle/qxora_auth.h"
#include "oracle/qxora_pc_object.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/snap/snap_list.h"

namespace {

// Carries one object through a restore in a fixed order: the query fills in metadata, paths and
// the service object, the restore call adds the size, the start hands the list to pb_restore, and
// the post step finishes the file. The paths settled in the query tie the steps together: the
// service is given restore_file_in_staging_dir as its target, and the rename later moves that name
// to restore_destination. Raw devices are not staged, so both names are equal and the rename is
// skipped. A failing step returns its error at once and leaves the fields already set in the
// object.
const char *or_null(const char *s)
{
    return s ? s : "NULL";
}

// The format must hold exactly one string conversion, since a single argument is passed; a null
// argument prints as "NULL".
tqv_error_t raise_s(const char *fn, int64_t area, int64_t code, int msgnum, const char *format,
                    const char *a)
{
    return tqv_error_raise(fn, area, code, msgnum, format, ARGDESC_STRING, or_null(a));
}

// The errno value goes both into the message and into saved_errno. It comes in as a parameter so
// that callers capture it right after the failing call, before other library calls can change it.
tqv_error_t raise_errno(const char *fn, int64_t area, int64_t code, int msgnum, const char *format,
                        const char *a, int e)
{
    tqv_error_t err = tqv_error_raise(fn, area, code, msgnum, format, ARGDESC_STRING, or_null(a),
                                      ARGDESC_INT, inttostr(e));
    if (err)
        err->saved_errno = e;
    return err;
}

// Keeps the root when the only slash is the first character: "/u01/a.dbf" gives "/u01", "/a.dbf"
// gives "/". A name without a slash gives an empty string, so callers check for a slash first.
std::string dir_of(const std::string &p)
{
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash ? slash : 1);
}

// A name without a slash gives an empty string, not the name itself; "/u01/a.dbf" gives "a.dbf"
// and "/u01/" gives an empty string.
std::string last_of(const std::string &p)
{
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(slash + 1);
}

// The root is a special case because "/" + "/" + name would start with a double slash.
std::string join(const std::string &dir, const std::string &name)
{
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// Uses lstat, so a symbolic link counts as existing even when its target is missing.
bool exists(const std::string &p)
{
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}

// The staging directory beside the destination, made 0700 when missing.
tqv_error_t set_up_staging(sbtpc_object_t *o)
{
    // For "/u01/a.dbf" the staging directory is "/u01/.qxorapc" and the staged file
    // "/u01/.qxorapc/a.dbf". Staying below the destination's own directory matters because
    // rename() cannot move a file from one file system to another.
    static const char fn[] = "sbtpc_object_set_up_staging";
    const std::string dest = o->restore_destination;
    if (dest.find('/') == std::string::npos)
        return raise_s(fn, QXORAPC_AREA_OBJECT, 3, 24449,
                       "The restore destination path is not valid: %s", dest.c_str());
    const std::string staging = join(dir_of(dest), ".qxorapc");
    const std::string staged = staging + "/" + last_of(dest);
    o->restore_staging_dir = strdup(staging.c_str());
    o->restore_file_in_staging_dir = strdup(staged.c_str());
    tqv_logger_msg(o->logger, "%s: The staging directory is - %s", fn, staging.c_str());
    struct stat st {};
    if (lstat(staging.c_str(), &st) != 0) {
        // The umask is cleared around mkdir so that the directory gets exactly 0700 whatever the
        // process had set, then put back before the result is looked at, on success and failure
        // alike. The umask belongs to the whole process, so the window is kept this short.
        const mode_t old = umask(0);
        const int rc = mkdir(staging.c_str(), 0700);
        umask(old);
        if (rc != 0)
            return raise_s(fn, 110, 3, 31667, "Error creating staging directory '%s'.",
                           staging.c_str());
    } else if (!S_ISDIR(st.st_mode)) {
        // A link or file in its place would send the restore elsewhere.
        return raise_s(fn, 110, 3, 31667, "Error creating staging directory '%s'.",
                       staging.c_str());
    }
    // The chmod is tried only when read or write access is missing, and the error is raised only
    // when that repair fails too.
    if (access(staging.c_str(), R_OK | W_OK) != 0 && chmod(staging.c_str(), 0700) != 0)
        return raise_errno(fn, 110, 16, 24451,
                           "The staging directory '%s' has invalid permissions (%d).",
                           staging.c_str(), errno);
    // A staged file left by an earlier attempt has to go. restore_rename takes a file under this
    // name as the service's result, and its absence after a rollback request as a sign that the
    // rollback was done.
    if (exists(staged) && unlink(staged.c_str()) != 0)
        return raise_errno(fn, 110, 16, 31668,
                           "The file '%s' cannot be removed from the staging directory (%d).",
                           staged.c_str(), errno);
    return nullptr;
}

// Picks a raw destination whose last component equals that of the recorded source, trying the
// link-resolved path first and the canonical one second. With source "/dev/raw/r1", canonical
// "/dev/vg/r1" and resolved "/dev/dm-3", "dm-3" does not match but "r1" does, so the destination
// becomes "/dev/vg/r1". When neither matches, the restore is refused.
tqv_error_t set_up_raw_file_name(sbtpc_object_t *o, const std::string &dest)
{
    static const char fn[] = "sbtpc_object_set_up_raw_file_name";
    static const char text[] = "Could not determine the terminating name of '%s'.";
    const std::string orig = o->original_file_location;
    if (orig.find('/') == std::string::npos)
        return raise_s(fn, 110, 3, 24453, text, orig.c_str());
    if (dest.find('/') == std::string::npos)
        return raise_s(fn, 110, 3, 24453, text, dest.c_str());
    const std::string canon = o->canonical_os_file_name;
    if (canon.find('/') == std::string::npos)
        return raise_s(fn, 110, 3, 31669, text, o->mbs_os_file_name);
    const std::string tail = last_of(orig);
    if (last_of(dest) == tail)
        o->restore_destination = strdup(dest.c_str());
    else if (last_of(canon) == tail)
        o->restore_destination = strdup(canon.c_str());
    else
        return raise_s(
            fn, 110, 3, 24454,
            "The destination does not have the same terminating name as the source '%s'.",
            orig.c_str());
    // The query always names the service object after this field, so it must be set for raw
    // devices too; here it is the device itself.
    o->restore_file_in_staging_dir = strdup(o->restore_destination);
    return nullptr;
}

// Needs os_file_name and loaded metadata in the object. Turns the name into a link-free
// destination, checks its type against the recorded source, and then sets either the raw names or
// the staging paths.
tqv_error_t set_up_restore_paths(sbtpc_object_t *o)
{
    static const char fn[] = "sbtpc_object_set_up_restore_paths";
    std::string canon(QXORA_PATH_MAX + 1, '\0');
    fullcanon(o->os_file_name, canon.data(), nullptr);
    // Cuts the buffer at the terminator fullcanon wrote; otherwise the padding zero bytes would
    // stay part of the string and end up in the file name taken from it below.
    canon.resize(strlen(canon.c_str()));
    if (tqv_error_t err = qxora_check_path_len(canon.c_str()))
        return err;
    o->canonical_os_file_name = strdup(canon.c_str());
    qxora_common_metadata_t *common = nullptr;
    if (tqv_error_t err = qxora_common_metadata(o->meta, &common))
        return err;
    const size_t slash = canon.rfind('/');
    if (slash == std::string::npos)
        return raise_s(fn, QXORAPC_AREA_OBJECT, 3, 24446,
                       "The canonical OS file name path is invalid: %s", canon.c_str());
    // The directory is resolved apart from the file name because the file itself may not exist
    // yet. A slash at position 0, as in "/a.dbf", means the root.
    const std::string dir = slash ? canon.substr(0, slash) : "/";
    char *full = nullptr;
    if (tqv_error_t err = qxora_fullpath(dir.c_str(), nullptr, &full))
        return err;
    char *resolved = nullptr;
    tqv_error_t err = qxora_expand_symbolic_link(full, &resolved);
    free(full);
    if (err)
        return err;
    std::string dest = join(resolved, canon.substr(slash + 1));
    free(resolved);
    // An existing destination may itself be a link. rename() would replace the link and not the
    // file behind it, so the target becomes the destination: if "/u01/a.dbf" points to
    // "/u02/a.dbf", staging also moves to "/u02/.qxorapc".
    if (exists(dest)) {
        char *target = nullptr;
        if ((err = qxora_expand_symbolic_link(dest.c_str(), &target)))
            return err;
        dest = target;
        free(target);
    }
    // Raw must go to raw and regular to regular. Type 0, an absent destination, passes both
    // checks.
    int type = 0;
    if ((err = qxora_get_file_type(dest.c_str(), &type)))
        return err;
    const char *recorded = common->source_name;
    if (type == 9 && common->source_type != 9)
        return tqv_error_raise(fn, QXORAPC_AREA_OBJECT, 3, 24447,
                               "Attempted to restore file '%s' to raw device '%s'.", ARGDESC_STRING,
                               or_null(recorded), ARGDESC_STRING, dest.c_str());
    if (type == 1 && common->source_type != 1)
        return tqv_error_raise(fn, QXORAPC_AREA_OBJECT, 3, 24448,
                               "Attempted to restore raw device '%s' to file '%s'.", ARGDESC_STRING,
                               or_null(recorded), ARGDESC_STRING, dest.c_str());
    o->file_type = type;
    if (!recorded || !*recorded)
        return tqv_error_create(fn, QXORAPC_AREA_OBJECT, TQV_ERR_NOMEM);
    o->original_file_location = strdup(recorded);
    if (type == 9) {
        if ((err = set_up_raw_file_name(o, dest)))
            return err;
    } else {
        if (dest.empty())
            return tqv_error_create(fn, QXORAPC_AREA_OBJECT, TQV_ERR_NOMEM);
        o->restore_destination = strdup(dest.c_str());
        if ((err = set_up_staging(o)))
            return err;
        // Compares the link-resolved destination with the recorded source name. The raw branch
        // leaves relocation as it was, zero in a newly created object.
        o->relocation = !qxora_paths_are_equal(o->restore_destination, o->original_file_location);
    }
    tqv_logger_msg(o->logger, "%s: The restore destination name is '%s'.", fn,
                   o->restore_destination);
    return nullptr;
}

}  // namespace

tqv_error_t qxorapc_index_lookup(tqv_index_t index, tqv_index_t secondary, const char *name,
                                 tqv_ssinfo_s **ssinfo)
{
    tqv_ssinfo_s *first = nullptr;
    tqv_error_t err = qxora_index_lookup(index, secondary, name, -1, 0, TQV_INDEX_CFX, &first);
    // The time is copied out before the first result is freed. Without a match it stays -1, and
    // the second lookup decides the outcome.
    const int64_t save_time = !err && first && first->match ? first->match->sr_savetime : -1;
    tqv_free_ssinfo_t(first);
    if (err)
        return err;
    return qxora_index_lookup(index, secondary, name, save_time, 0, TQV_INDEX_CFX | TQV_INDEX_SS,
                              ssinfo);
}

// The object is bound to the restore (id, op 2, service handle) only after the index lookup and
// the metadata read have succeeded, so a missing piece uses up no object id. The paths come next,
// because both the rollback check and the service object depend on them.
tqv_error_t sbtpc_object_sbtpcqueryrestore(sbtpc_object_t *o, const char *backup_file_name,
                                           pb_handle_t ruv_handle, tqv_index_t index,
                                           tqv_index_t secondary_index, int destructive,
                                           int rollback_requested)
{
    static const char fn[] = "sbtpc_object_sbtpcqueryrestore";
    if (!o)
        return tqv_error_raise(fn, QXORAPC_AREA_OBJECT, 15, 24442,
                               "The SBTPC object handle is NULL.");
    tqv_logger_msg(o->logger, "%s: Entering.", fn);
    tqv_ssinfo_s *ssinfo = nullptr;
    tqv_error_t err = qxorapc_index_lookup(index, secondary_index, backup_file_name, &ssinfo);
    // Each step runs only if the ones before it succeeded, with no early return, so that ssinfo is
    // released at one place for success and failure.
    if (!err && !(o->meta = qxora_create_metadata(o->logger)))
        err = tqv_error_create(fn, QXORAPC_AREA_OBJECT, TQV_ERR_NOMEM);
    if (!err)
        err = qxora_get_metadata(o->meta, index, backup_file_name, ssinfo);
    int64_t savetime = 0;
    // The first source present wins: the time in a SBTPC_MAGIC1 record, then the save set's, then
    // the index entry's, else 0. With other metadata, a save set time of 1000 and an entry time of
    // 1005, the result is 1000. This must run before ssinfo is freed.
    if (!err) {
        if (o->meta->magic == SBTPC_MAGIC1)
            savetime = static_cast<sbtpc_magic1_t *>(o->meta->record)->data_save_time;
        else if (ssinfo && ssinfo->ss)
            savetime = ssinfo->ss->ss_time;
        else if (ssinfo && ssinfo->match)
            savetime = ssinfo->match->sr_savetime;
    }
    tqv_free_ssinfo_t(ssinfo);
    if (err)
        return err;
    o->object_id = qxorapc_object_id_generate(o->qxorapc_object_id);
    o->backup_file_name = strdup(backup_file_name);
    o->ruv_handle = ruv_handle;
    o->op = 2;
    o->destructive = destructive;
    if ((err = set_up_restore_paths(o)))
        return err;
    o->rollback_requested = rollback_requested;
    // relocation is known only after set_up_restore_paths, so this test cannot move ahead of it.
    if (o->relocation && o->rollback_requested)
        return tqv_error_raise(
            fn, QXORAPC_AREA_OBJECT, 123, 24443,
            "A rollback is not possible when doing relocation during a restore.  Please remove 'rollback' from the RESTORE_TYPE_ORDER parameter or do not request relocation.");
    if (!o->restore_destination)
        return tqv_error_raise(
            fn, QXORAPC_AREA_OBJECT, 3, 24444,
            "The SBTPC object could not determine the destination of the restore.");
    pb_object_t *obj = qxorapc_pb_object_create();
    if (!obj)
        return tqv_error_create(fn, QXORAPC_AREA_OBJECT, TQV_ERR_NOMEM);
    obj->object_id = static_cast<pb_id_t>(o->object_id);
    obj->object_type = 2;
    obj->gen_index = 0;
    // object_name is where the data is to be written, the staged path or the raw device;
    // index_name is the location recorded at backup time. They normally differ even when the file
    // goes back to its old place.
    obj->object_name = strdup(o->restore_file_in_staging_dir);
    obj->index_name = strdup(o->original_file_location);
    attrlist_set(&obj->mover_attr, "savetime", std::to_string(savetime).c_str());
    objectlist_add(&o->pb_objectlist_p, obj);
    // From here on the service object is reached only through pb_objectlist_p, as
    // sbtpc_object_sbtpcrestore does to add the size.
    object_free(obj);
    return sbtpc_object_pb_inquiry(o);
}

// Must follow a successful query, which builds the list that receives "start size"; without a list
// the attribute is skipped. fully_initialized is set only once the status machine has accepted the
// call.
tqv_error_t sbtpc_object_sbtpcrestore(sbtpc_object_t *o, uint64_t os_reserved_size)
{
    static const char fn[] = "sbtpc_object_sbtpcrestore";
    if (!o)
        return tqv_error_raise(fn, QXORAPC_AREA_OBJECT, 15, 24442,
                               "The SBTPC object handle is NULL.");
    o->os_reserved_size = os_reserved_size;
    if (o->pb_objectlist_p)
        attrlist_set(&o->pb_objectlist_p->object->mover_attr, "start size",
                     std::to_string(os_reserved_size).c_str());
    if (tqv_error_t err = sbtpc_object_set_status(o, SBTPC_FN_RESTORE))
        return err;
    o->fully_initialized = 1;
    return nullptr;
}

// Only starts the transfer; the file is put in place later by sbtpc_object_post_pb_restore. The
// object must not be null, as it is used without a check. The status moves only after pb_restore
// returns 0, so a failed start leaves it unchanged.
tqv_error_t sbtpc_object_sbtpcstart_restore(sbtpc_object_t *o)
{
    static const char fn[] = "sbtpc_object_sbtpcstart_restore";
    tqv_logger_msg(o->logger, "%s: Starting recover of %s", fn, or_null(o->mbs_os_file_name));
    // The original stays until the staged copy replaces it by the rename:
    // a restore that fails must not have lost it.
    tqv_logger_msg(o->logger, "%s: Calling pb_restore() for object %s.", fn,
                   or_null(o->mbs_os_file_name));
    if (pb_restore(o->ruv_handle, o->pb_objectlist_p) != 0)
        return sbtpc_object_service_error(
            o, fn, 31666, "The pb_restore() for object '%s' failed with error:\n%s");
    if (tqv_error_t err = sbtpc_object_set_status(o, SBTPC_FN_START))
        return err;
    tqv_logger_msg(o->logger, "%s: pb_restore() returned success.", fn);
    return nullptr;
}

namespace {

// Moves the staged file over the destination and gives it the staged file's times. Raw devices
// return at once, since the service object already named the device itself.
tqv_error_t restore_rename(sbtpc_object_t *o)
{
    static const char fn[] = "sbtpc_object_restore_rename";
    if (o->file_type == 9) {
        tqv_logger_msg(o->logger, "%s: Recovering raw device.", fn);
        return nullptr;
    }
    const char *staged = o->restore_file_in_staging_dir;
    const char *dest = o->restore_destination;
    tqv_logger_msg(o->logger, "%s: About to rename %s to %s", fn, or_null(staged), or_null(dest));
    struct stat st {};
    // After a rollback request a missing staged file counts as success, and the caller goes on to
    // pb_postpare. Without such a request it is an error with code 2.
    if (!staged || lstat(staged, &st) != 0) {
        if (o->rollback_requested) {
            tqv_logger_msg(
                o->logger,
                "The file is not in the staging directory and a rollback was requested.  We are assuming a rollback was performed and there is no need for relocation.");
            return nullptr;
        }
        tqv_logger_msg(o->logger, "%s: The file '%s' was not found in the staging directory.", fn,
                       or_null(staged));
        return raise_s(fn, QXORAPC_AREA_OBJECT, 2, 31670,
                       "The file being recovered could not be found in its staging location: %s",
                       staged);
    }
    // Because lstat was used, a symbolic link under the staged name is refused here too, not
    // followed.
    if (!S_ISREG(st.st_mode))
        return raise_s(fn, QXORAPC_AREA_OBJECT, 16, 68129,
                       "The stat information for the file '%s' could not be obtained.", staged);
    // rename() replaces an existing destination in one step, so a reader of that path sees either
    // the old file or the restored one.
    if (rename(staged, dest) != 0) {
        // errno is saved first because building the error may itself change it.
        const int e = errno;
        tqv_error_t err = tqv_error_raise(fn, QXORAPC_AREA_OBJECT, 16, 31671,
                                          "%s: Could not rename file - %s to %s (%d)",
                                          ARGDESC_STRING, fn, ARGDESC_STRING, staged,
                                          ARGDESC_STRING, dest, ARGDESC_INT, inttostr(e));
        err->saved_errno = e;
        return err;
    }
    if (!exists(dest))
        return raise_s(fn, QXORAPC_AREA_OBJECT, 2, 31672,
                       "The restore operation for the file failed for an unknown reason: %s",
                       o->mbs_os_file_name);
    tqv_logger_msg(o->logger, "Setting the times for the file %s", dest);
    tqv_logger_msg(o->logger, "Setting the atime to %lu", static_cast<unsigned long>(st.st_atime));
    tqv_logger_msg(o->logger, "Setting the mtime to %lu", static_cast<unsigned long>(st.st_mtime));
    // The times come from the lstat taken before the rename, as the staged name no longer exists.
    // utimbuf holds whole seconds only.
    utimbuf times{st.st_atime, st.st_mtime};
    if (utime(dest, &times) != 0)
        return raise_s(fn, QXORAPC_AREA_OBJECT, 16, 68130,
                       "The access time could not be set for file '%s'.", dest);
    tqv_logger_msg(o->logger, "%s: The relocate succeeded.", fn);
    return nullptr;
}

}  // namespace

// The file must be in place before pb_postpare is called, so a failed rename returns first and
// leaves postpare_called untouched. A failing pb_postpare is only logged and the function still
// returns success, because the restored data is already at its destination; postpare_called then
// stays unset.
tqv_error_t sbtpc_object_post_pb_restore(sbtpc_object_t *o)
{
    static const char fn[] = "sbtpc_object_post_pb_restore";
    if (tqv_error_t err = restore_rename(o))
        return err;
    tqv_logger_msg(o->logger, "%s: Calling pb_postpare() for object %s", fn,
                   or_null(o->mbs_os_file_name));
    if (pb_postpare(o->ruv_handle, o->pb_objectlist_p) == 0) {
        o->postpare_called = 1;
    } else {
        char *text = nullptr;
        // The explanation arrives either as a record or as text, and the record is preferred for
        // the log. The text is a copy owned here, hence the free, which is harmless when it stayed
        // null.
        errinfo *rec = sbtpc_object_pb_error(o, &text);
        tqv_logger_msg(o->logger, "%s: Call to pb_postpare() for object %s failed:\n%s", fn,
                       or_null(o->mbs_os_file_name), rec ? or_null(rec->text) : or_null(text));
        free(text);
    }
    return nullptr;
}
