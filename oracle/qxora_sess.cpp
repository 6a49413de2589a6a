// The piece session: one backup piece as one save set over the module's server session.
#include "oracle/qxora_sess.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "liblocal/proc/qjpwd.h"
#include "liblocal/text/qjyesno.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/app/krix_product.h"
#include "module/app/krix_runhelp.h"
#include "module/app/tqv_client.h"
#include "module/parm/krix_dedup_check.h"
#include "module/parm/krix_passthrough.h"
#include "module/session/tqv_stream.h"
#include "oracle/qxora_auth.h"
#include "oracle/qxora_fid.h"
#include "oracle/qxora_mysql.h"
#include "oracle/qxora_parm_values.h"
#include "oracle/qxora_sbt.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/asm/modules/asm_compress.h"
#include "qvr/lib/protocols/mdb_xdr.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/savestream/unixattr.h"
#include "qvr/lib/sessions/mmdb/mmdb_cover.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "liblocal/text/qjtime.h"

namespace {

// The type tag stored beside the UNIX attributes in a piece's header. The MySQL meta object
// overwrites it with QXORA_MYSQL_ATTR_TYPE when it reuses that header.
constexpr uint64_t Unix_catype = 0x05281983u;
// Size of the memory the file ID is encoded into. An ID that needs more makes the encoder fail,
// and the header is then not built.
constexpr uint32_t Fid_buffer = 1152;
// Size of the memory for the encoded UNIX attributes. Their permitted length is a separate limit,
// CLIENTATTR_MAX, tested after encoding.
constexpr uint32_t Cattr_buffer = 8320;
constexpr uint32_t Stream_record = 12800;
constexpr int32_t Start_pause_seconds = 30;
// 2147483647, the largest signed 32-bit time. save_set_times keeps a browse time of this value
// only when the retention is 0.
constexpr int64_t Forever = 0x7FFFFFFF;
// Seconds by which a lock time may exceed the retention before manual_attrs refuses it.
constexpr int64_t Zvrl_slack = 60;

// The two prefixes differ in form: the MySQL one ends in a slash, the RMAN one in the colon. Code
// that strips or compares them must take the length from the string.
const char *prefix()
{
    return is_mysql() ? "MYSQL:/" : "RMAN:";
}
const char *nz(const char *s)
{
    return s ? s : "NULL";
}

// An unset parameter arrives as empty text and is kept as a null pointer, so later code can test
// the pointer alone. The copy is released with free by qxora_sess_destroy.
char *dup_or_none(const std::string &s)
{
    return s.empty() ? nullptr : strdup(s.c_str());
}

bool starts_with(const char *text, const char *head, bool any_case)
{
    // A text shorter than the head compares unequal, because the comparison meets its terminator
    // first.
    const size_t n = strlen(head);
    return any_case ? strncasecmp(text, head, n) == 0 : strncmp(text, head, n) == 0;
}

// The piece name with the prefix in front unless it already begins with it.
std::string with_prefix(const char *name)
{
    // The comparison respects case: "p1" becomes "RMAN:p1" and "RMAN:p1" stays as it is. A name
    // that begins with "rman:" would get a second prefix, which is what check_prefix_case is there
    // to refuse.
    return starts_with(name, prefix(), false) ? std::string(name) : std::string(prefix()) + name;
}

// The prefix in another letter case is refused.
tqv_error_t check_prefix_case(const char *fn, const char *name, bool saveset_parm)
{
    // Two kinds of name pass: those without the prefix in any case, and those with it exactly.
    // "p1" and "RMAN:p1" are accepted, "Rman:p1" is refused.
    if (!starts_with(name, prefix(), true) || starts_with(name, prefix(), false))
        return nullptr;
    // The MySQL message depends on where the name came from, the save set parameter or the piece
    // name. Both carry the same code 2 and differ in message number.
    if (is_mysql())
        return saveset_parm
                   ? tqv_error_raise(
                         fn, QXORA_AREA_SESS, 2, 91834,
                         "The MYSQL prefix '%s' must not contain lower case characters:\n\t%s",
                         ARGDESC_STRING, prefix(), ARGDESC_STRING, name)
                   : tqv_error_raise(
                         fn, QXORA_AREA_SESS, 2, 91833,
                         "The MYSQL prefix 'MYSQL:/' must not contain lower case characters:\n\t%s",
                         ARGDESC_STRING, name);
    return tqv_error_raise(fn, QXORA_AREA_SESS, 2, 24402,
                           "The RMAN prefix 'RMAN:' must not contain lower case characters:\n\t%s",
                           ARGDESC_STRING, name);
}

// Ends a server session that failed to open or is given up: failure status,
// its own error only logged.
void drop_server_session(qxora_sess_t *sess)
{
    // Called on each failed open, also on those that failed before there was a server session, so
    // a null one is normal.
    if (!sess->qx_sess)
        return;
    ctxstatus scratch{};
    // The status -1 ends the session as failed, so what was sent so far does not count as a good
    // save set. The statistics land in scratch and are dropped.
    if (tqv_error_t err = tqv_qx_sess_close(sess->qx_sess, &scratch, -1)) {
        tqv_logger_ascii_msg(sess->logger, err);
        tqv_error_destroy(err);
    }
    tqv_qx_sess_destroy(sess->qx_sess);
    // Clearing the pointer keeps qxora_sess_destroy from closing the session again. The mode
    // returns to -1 because qxora_sess_check refuses a mode of 0 or 1 on a handle that is not
    // opened.
    sess->qx_sess = nullptr;
    sess->mode = -1;
}

// The server session of either direction.
tqv_error_t make_server_session(qxora_sess_t *sess, bool backup)
{
    static const char fn[] = "qxora_sess_create_qx";
    // The three reads share one error, tested once after the last. This happens before the session
    // is created, so a bad parameter leaves nothing to undo.
    tqv_error_t err = nullptr;
    const bool monitoring = qxora_parm_flag(sess->parms, "QVR_DEDUP_PROGRESS_MONITORING", &err);
    const bool no_busy = qxora_parm_flag(sess->parms, "QVR_NO_BUSY_ERRORS", &err);
    const int64_t retries = qxora_parm_long(sess->parms, "QVR_MAX_START_RETRIES", &err);
    if (err)
        return err;
    sess->qx_sess = tqv_qx_sess_create(sess->logger, sess->server, sess->client,
                                       qxora_get_app_name(), sess->name_space,
                                       static_cast<int32_t>(sess->parent_jobid));
    if (!sess->qx_sess)
        return tqv_error_create(fn, 100, TQV_ERR_NOMEM);
    sess->qx_sess->dedup_progress_monitoring = monitoring ? 1 : 0;
    // QVR_NO_BUSY_ERRORS matters for backups only. With it set and QVR_MAX_START_RETRIES at 5, a
    // backup gets 0 retries and a restore 5.
    sess->qx_sess->retries = backup && no_busy ? 0 : static_cast<int32_t>(retries);
    sess->qx_sess->timeout = Start_pause_seconds;
    return nullptr;
}

}  // namespace

// Returns null when memory is short. The parameters and the logger are borrowed:
// qxora_sess_destroy frees neither, so both must outlive the session.
qxora_sess_t *qxora_sess_create(tqv_logger_t logger, qxora_parms_t *parms, int backup)
{
    auto *sess = static_cast<qxora_sess_t *>(calloc(1, sizeof(qxora_sess_t)));
    if (!sess)
        return nullptr;
    sess->state = QXORA_SESS_CREATED;
    // -1 means no direction yet; the open methods set 0 for a backup and 1 for a restore. The
    // zeroed memory would otherwise read as an open backup.
    sess->mode = -1;
    sess->backup = backup ? 1 : 0;
    sess->parms = parms;
    sess->logger = logger;
    return sess;
}

// The common guard of the open, read, write and close methods. Server and client are set by
// qxora_sess_init, so a session that skipped it fails here.
tqv_error_t qxora_sess_check(const qxora_sess_t *sess)
{
    static const char fn[] = "qxora_sess_check";
    if (!sess)
        return tqv_error_raise(fn, QXORA_AREA_SESS, 15, 24364, "The QXORA session handle is NULL.");
    // qxora_sess_close leaves the mode set while the state becomes closed, so a second close, or a
    // read or write after it, is refused at this test.
    if ((sess->mode == 0 || sess->mode == 1) && sess->state != QXORA_SESS_OPENED)
        return tqv_error_raise(fn, QXORA_AREA_SESS, 3, 24377,
                               "The QXORA session mode is set but the handle is not opened.");
    if (!sess->server)
        return tqv_error_raise(fn, QXORA_AREA_SESS, 3, 24378, "The QX server has not been set.");
    if (!sess->client)
        return tqv_error_raise(fn, QXORA_AREA_SESS, 3, 24379, "The QX client has not been set.");
    // Past this point an opened session is known to have a server session, which the callers go on
    // to use.
    if (sess->state == QXORA_SESS_OPENED && !sess->qx_sess)
        return tqv_error_raise(fn, QXORA_AREA_SESS, 3, 24380,
                               "The QXORA session is open but the QX session has not been set.");
    return nullptr;
}

// Takes a created session to the initialised state by settling its server, client and names from
// the parameters. No server session is opened here. The state changes last, so after any earlier
// failure the open methods still refuse the handle.
tqv_error_t qxora_sess_init(qxora_sess_t *sess, const char *piece_name, uint64_t block_size,
                            uint32_t appID, uint32_t name_space)
{
    static const char fn[] = "qxora_sess_init";
    if (!sess)
        return tqv_error_raise(fn, QXORA_AREA_SESS, 15, 24364, "The QXORA session handle is NULL.");
    tqv_logger_t logger = sess->logger;
    tqv_logger_entry_msg(logger, fn);
    // Each exit after the entry message goes through here, so the log pairs entry and exit and
    // shows the error returned.
    auto leave = [&](tqv_error_t err) {
        tqv_logger_exit_msg(logger, fn, err);
        return err;
    };
    if (sess->state != QXORA_SESS_CREATED)
        return leave(tqv_error_raise(fn, QXORA_AREA_SESS, 100, 24365,
                                     "The QXORA session is not in the QXORA_SESS_CREATED state: %d",
                                     ARGDESC_INT, inttostr(static_cast<int>(sess->state))));
    qvr_backup_server_type_set(static_cast<qvr_backup_server_type_t>(0));
    if (!piece_name || !*piece_name)
        return leave(
            tqv_error_raise(fn, QXORA_AREA_SESS, 13, 24366, "The backup file name is invalid."));
    // The size must be a non-zero multiple of 512: 262144 passes, 1000 does not. It becomes the
    // length of each block read or written later.
    if (block_size == 0 || block_size % 512 != 0)
        return leave(tqv_error_raise(fn, QXORA_AREA_SESS, 13, 24367,
                                     "The block size is invalid: %lu", ARGDESC_STRING,
                                     ulongtostr(static_cast<unsigned long>(block_size))));
    if (!sess->parms)
        return leave(tqv_error_raise(fn, QXORA_AREA_SESS, 13, 24368,
                                     "The QXORA environment has not been initialized."));
    tqv_error_t err = nullptr;
    if (qxora_parm_flag(sess->parms, "QVR_DMO_BENCHMARK_1", &err))
        return leave(tqv_error_raise(fn, QXORA_AREA_SESS, 109, 24369,
                                     "The QVR_DMO_BENCHMARK_1 parameter is no longer supported."));
    const std::string client = qxora_parm_text(sess->parms, "QVR_CLIENT", &err);
    if (err)
        return leave(err);
    if (client.empty())
        return leave(tqv_error_raise(fn, QXORA_AREA_SESS, 13, 24370,
                                     "The QVR_CLIENT parameter was not set."));
    const std::string server = qxora_parm_text(sess->parms, "QVR_SERVER", &err);
    if (err)
        return leave(err);
    if (server.empty())
        return leave(tqv_error_raise(fn, QXORA_AREA_SESS, 13, 24371,
                                     "The QVR_SERVER parameter was not set."));
    // Both names were read and tested before the old ones are released, so a missing parameter
    // leaves the previous pair in place.
    free(sess->client);
    free(sess->server);
    sess->client = strdup(client.c_str());
    sess->server = strdup(server.c_str());

    sess->block_size = block_size;
    sess->appID = appID;
    free(sess->backup_file_name);
    sess->backup_file_name = strdup(piece_name);
    const std::string group = qxora_parm_text(sess->parms, "QVR_GROUP", &err);
    const std::string saveset = qxora_parm_text(sess->parms, "QVR_SAVESET_NAME", &err);
    const int64_t parent = qxora_parm_long(sess->parms, "QVR_PARENT_JOBID", &err);
    if (err)
        return leave(err);
    sess->group = dup_or_none(group);
    sess->save_set_name = dup_or_none(saveset);
    // A save set name without a group is worth a log line, not a refusal.
    if (!saveset.empty() && group.empty())
        tqv_logger_msg(logger, "%s: The Corvane group name was not set.", fn);
    sess->parent_jobid = static_cast<uint32_t>(parent);
    tqv_logger_msg(logger, is_mysql() ? "%s: MYSQL session" : "%s: RMAN session", fn);

    std::string working;
    // The save set name is chosen here. A backup started by a server job takes the prefixed piece
    // name and pays no attention to QVR_SAVESET_NAME; the other cases go through the branch below,
    // where that parameter can count.
    if (sess->parent_jobid && sess->backup) {
        tqv_logger_msg(logger, "%s is running as part of a server initiated backup.",
                       product_get_module_nickname());
        tqv_logger_msg(logger, "%s: Running as part of a job", fn);
        sess->scheduled = 1;
        if (is_mysql())
            if ((err = check_prefix_case(fn, piece_name, false)))
                return leave(err);
        working = with_prefix(piece_name);
    } else {
        if (sess->parent_jobid) {
            tqv_logger_msg(logger, "%s is running as part of a server initiated recover.",
                           product_get_module_nickname());
            tqv_logger_msg(logger, "%s: Running as part of a job", fn);
            sess->scheduled = 1;
        } else if (sess->backup) {
            tqv_logger_msg(logger, "%s is running as part of a manual backup.",
                           product_get_module_nickname());
            // Manual RMAN backups alone run this step; restores, MySQL and scheduled backups skip
            // it. Its error ends the initialisation.
            if (!is_mysql())
                if ((err = qxora_getQVRBackupTemplateParms(sess)))
                    return leave(err);
        } else {
            tqv_logger_msg(logger, "%s is running as part of a manual recover.",
                           product_get_module_nickname());
        }
        if (!sess->parent_jobid)
            tqv_logger_msg(logger, "%s: Not running as part of a job", fn);
        tqv_logger_msg(logger, "%s: save_set_name=%s", fn, nz(sess->save_set_name));
        if (!saveset.empty()) {
            // The save set parameter is checked for its prefix's case on both platforms, although
            // only MySQL goes on to use its value as the name.
            if ((err = check_prefix_case(fn, saveset.c_str(), true)))
                return leave(err);
            tqv_logger_msg(logger, "%s: ss_prefix=%s, save_set_name=%s, backup_file_name=%s", fn,
                           prefix(), saveset.c_str(), piece_name);
            // With QVR_SAVESET_NAME "MYSQL:/daily" and piece "p1" MySQL works under
            // "MYSQL:/daily", whereas Oracle works under "RMAN:p1". The MySQL value is taken as it
            // stands, without a prefix being added.
            working = is_mysql() ? saveset : with_prefix(piece_name);
        } else {
            if (is_mysql())
                if ((err = check_prefix_case(fn, piece_name, false)))
                    return leave(err);
            working = with_prefix(piece_name);
        }
    }
    free(sess->working_save_set_name);
    sess->working_save_set_name = strdup(working.c_str());
    tqv_logger_msg(logger, "%s: working_save_set_name=%s", fn, sess->working_save_set_name);
    const std::string pool = qxora_parm_text(sess->parms, "QVR_RECOVER_POOL", &err);
    if (err)
        return leave(err);
    // Null when no pool was named. qxora_sess_open_restore hands it on when it picks the clone to
    // read from.
    sess->recover_pool = dup_or_none(pool);
    sess->name_space = name_space;
    tqv_logger_msg(logger, "%s: Using the save set name: %s", fn, sess->working_save_set_name);
    tqv_logger_msg(logger, "%s: Using the QX server '%s'.", fn, sess->server);
    tqv_logger_msg(logger, "%s: Using the QX client '%s'.", fn, sess->client);
    tqv_logger_msg(logger, "%s: Using the backup file name '%s'.", fn, sess->backup_file_name);
    tqv_logger_msg(logger, "%s: Using the block size '%lu'.", fn,
                   static_cast<unsigned long>(block_size));
    tqv_logger_msg(logger, "%s: Using the application ID '%lu'.", fn,
                   static_cast<unsigned long>(appID));
    tqv_logger_msg(logger, "%s: Using the name space '%lu'.", fn,
                   static_cast<unsigned long>(name_space));
    tqv_logger_msg(logger, "%s: Using the recover pool: %s", fn, nz(sess->recover_pool));
    sess->state = QXORA_SESS_INIT;
    return leave(nullptr);
}

tqv_error_t qxora_sess_does_backup_piece_exist(qxora_sess_t *sess, tqv_index_t index,
                                               tqv_index_t secondary, const char *piece_name)
{
    static const char fn[] = "qxora_sess_does_backup_piece_exist";
    // MySQL pieces are not looked up at all, and the answer is no error.
    if (is_mysql())
        return nullptr;
    tqv_logger_entry_msg(sess ? sess->logger : nullptr, fn);
    tqv_ssinfo_s *info = nullptr;
    // The outcome is turned round: a lookup that succeeds means the name is taken and becomes the
    // error, while "not found" is the good answer. Other lookup failures are passed on, so an
    // index that cannot be read does not count as a free name.
    tqv_error_t err = qxora_index_lookup(index, secondary, piece_name, -1, 0, TQV_INDEX_CFX, &info);
    if (!err) {
        err = qxora_error_raise_code(fn, 100, 110, 53000, 31674,
                                     "The backup file already exists: %s", ARGDESC_STRING,
                                     piece_name);
    } else if (err->code == TQV_ERR_NOT_FOUND) {
        // The expected "not found" is consumed here so that the caller sees plain success.
        tqv_error_destroy(err);
        err = nullptr;
    }
    tqv_free_ssinfo_t(info);
    tqv_logger_exit_msg(sess ? sess->logger : nullptr, fn, err);
    return err;
}

namespace {

// The helpers log and raise under this name, so their messages read as coming from the open method
// that calls them.
constexpr char Open_backup[] = "qxora_sess_open_backup";

// A scheduled piece is a full; a manual one takes the level without a name.
tqv_error_t backup_level(const qxora_sess_t *sess, int32_t *level)
{
    tqv_error_t err = nullptr;
    *level = sess->scheduled ? 0 : -2;
    // For MySQL the parameter replaces the preset whether the piece is scheduled or manual.
    if (is_mysql())
        *level = static_cast<int32_t>(qxora_parm_long(sess->parms, "QVR_BACKUP_LEVEL", &err));
    if (err)
        return err;
    tqv_logger_msg(sess->logger, "%s: Using the backup level: %d", Open_backup, *level);
    tqv_logger_msg(sess->logger, "%s: Using the save set name: %s", Open_backup,
                   sess->working_save_set_name);
    return nullptr;
}

// Browse follows the retention unless both say "forever".
tqv_error_t save_set_times(const qxora_sess_t *sess, int64_t *browse, int64_t *expiry)
{
    const char *fn = Open_backup;
    tqv_error_t err = nullptr;
    *browse = qxora_parm_long(sess->parms, "QVR_SAVESET_BROWSE", &err);
    *expiry = qxora_parm_long(sess->parms, "QVR_SAVESET_RETENTION", &err);
    if (err)
        return err;
    // One reading of the clock serves both the log line and the comparison with the retention.
    const time_t now = qj_time(nullptr);
    if (now == static_cast<time_t>(-1))
        return tqv_error_raise(fn, 100, 16, 23886, "The current time could not be obtained (%d).",
                               ARGDESC_INT, inttostr(errno));
    tqv_logger_msg(sess->logger, "%s: The current time is: %lu", fn,
                   static_cast<unsigned long>(now));
    // Browse 2147483647 with retention 0 is kept as it is. In other cases browse takes the
    // retention's value: browse 1700000000 with retention 1800000000 gives 1800000000 for both,
    // and browse 1700000000 with retention 0 gives 0.
    if (!(*browse == Forever && *expiry == 0))
        *browse = *expiry;
    // Retention is an absolute time and must lie beyond now; one equal to now is refused. 0 skips
    // the test.
    if (*expiry != 0 && *expiry <= now)
        return tqv_error_raise(
            fn, 100, 108, 24374,
            "The SS retention time is not in the future:\n\tcurrent time: %lu\n\tretention: %lu)",
            ARGDESC_STRING, ulongtostr(static_cast<unsigned long>(now)), ARGDESC_STRING,
            ulongtostr(static_cast<unsigned long>(*expiry)));
    return nullptr;
}

// An archived log's own pool, else the pool of the copy; a later copy must
// name one.
tqv_error_t pool_attr(const qxora_sess_t *sess, uint32_t copy_number, int archived_log,
                      attr **attrs)
{
    tqv_error_t err = nullptr;
    std::string pool;
    // An archived log without a pool of its own is not an error; it falls through to the pool of
    // its copy.
    if (archived_log)
        pool = qxora_parm_text(sess->parms, "QVR_LOG_VOLUME_POOL", &err);
    if (err)
        return err;
    if (!pool.empty()) {
        tqv_logger_msg(sess->logger, "The QVR pool settings:\n\tarchivelog pool: %s", pool.c_str());
    } else if (copy_number <= 4) {
        // The copy number is the index. Copies 0 and 1 share the first pool, and copy 2 uses
        // QVR_DATA_VOLUME_POOL1, so the suffix runs one behind. The test for at most 4 keeps the
        // index inside the table.
        static const char *const names[] = {"QVR_DATA_VOLUME_POOL", "QVR_DATA_VOLUME_POOL",
                                            "QVR_DATA_VOLUME_POOL1", "QVR_DATA_VOLUME_POOL2",
                                            "QVR_DATA_VOLUME_POOL3"};
        pool = qxora_parm_text(sess->parms, names[copy_number], &err);
        if (err)
            return err;
        tqv_logger_msg(sess->logger, "The QVR pool settings:\n\tcopy number: %d\n\tpool: %s",
                       static_cast<int>(copy_number), pool.empty() ? "NULL" : pool.c_str());
        // Copy 0 may go without a pool, in which case no pool attribute is sent. Copies 1 to 4 may
        // not.
        if (copy_number != 0 && pool.empty()) {
            // Rebuilds the suffix of the missing parameter for the message: copy 3 gives '0' + 3 -
            // 1, so '2', matching QVR_DATA_VOLUME_POOL2. Copy 1 has no suffix and gets a blank.
            const char digit[2] = {copy_number == 1 ? ' '
                                                    : static_cast<char>('0' + copy_number - 1),
                                   '\0'};
            return tqv_error_raise(Open_backup, 100, 108, 38587,
                                   "QVR_DATA_VOLUME_POOL%s is not set.", ARGDESC_STRING, digit);
        }
    }
    if (!pool.empty())
        attrlist_set(attrs, "volume pool", pool.c_str());
    return nullptr;
}

tqv_error_t dedup_attrs(qxora_parms_t *parms, attr **attrs)
{
    tqv_error_t err = nullptr;
    // Without this flag none of the attributes below is set, whatever the other de-duplication
    // parameters say.
    if (qxora_parm_flag(parms, "QVR_DEDUP_BACKUP", &err)) {
        attrlist_set(attrs, "De-duplication backup", "Yes");
        const std::string node = qxora_parm_text(parms, "QVR_DEDUP_NODE", &err);
        // Tested before the empty check, so a node that could not be read is not reported as one
        // that was not set.
        if (err)
            return err;
        if (node.empty())
            return tqv_error_raise(Open_backup, 100, 108, 67323, "De-duplication node is not set");
        attrlist_set(attrs, "De-duplication node", node.c_str());
        // The cache attribute is written either way, with an explicit "No" when off. A tag is read
        // only with the cache on.
        if (qxora_parm_flag(parms, "QVR_DEDUP_CACHE_ENABLED", &err)) {
            attrlist_set(attrs, "De-duplication cache enabled", "Yes");
            const std::string tag = qxora_parm_text(parms, "QVR_DEDUP_CACHE_TAG", &err);
            if (!tag.empty())
                attrlist_set(attrs, "De-duplication cache tag", tag.c_str());
        } else {
            attrlist_set(attrs, "De-duplication cache enabled", "No");
        }
        // Zero or a negative size leaves the attribute out. Errors of this and the following reads
        // surface in the final return; the list may then be half filled, and the caller frees it.
        const int64_t chunk = qxora_parm_long(parms, "QVR_DEDUP_CHUNK_SIZE", &err);
        if (chunk > 0)
            attrlist_set(attrs, "De-duplication chunk size", std::to_string(chunk).c_str());
        const std::string qxpath = qxora_parm_text(parms, "QVR_QXPATH", &err);
        if (!qxpath.empty())
            attrlist_set(attrs, "De-duplication command path", qxpath.c_str());
        const bool conforming = qxora_parm_flag(parms, "QVR_DEDUP_CONFORMING_STREAM", &err);
        attrlist_set(attrs, "De-duplication xdrdata-conforming-stream", conforming ? "Yes" : "No");
    }
    return err;
}

// The start attributes of the save set, in the order the server reads them.
tqv_error_t start_attrs(const qxora_sess_t *sess, uint32_t copy_number, int archived_log,
                        attr **attrs)
{
    qxora_parms_t *parms = sess->parms;
    tqv_error_t err = nullptr;
    const bool no_multiplex = qxora_parm_flag(parms, "QVR_NO_MULTIPLEX", &err);
    if (err)
        return err;
    // One session at a time is how multiplexing is turned off.
    if (no_multiplex) {
        tqv_logger_msg(sess->logger, "%s: QVR_NO_MULTIPLEX set to: %s", Open_backup, "TRUE");
        tqv_logger_msg(sess->logger, "%s: Turning off multiplexing.", Open_backup);
        attrlist_set(attrs, "hard session limit", "1");
    }
    if (sess->group)
        attrlist_set(attrs, "groups", sess->group);
    if ((err = pool_attr(sess, copy_number, archived_log, attrs)))
        return err;
    if ((err = dedup_attrs(parms, attrs)))
        return err;
    // Run after the de-duplication attributes are in place. The first argument tells the
    // direction, 0 here and 1 in the restore, and the second is 7 for MySQL and 4 for Oracle.
    if ((err = checkDedupSettings(0, is_mysql() ? 7 : 4, sess->logger, parms->parms_list)))
        return err;
    // Any non-empty value of the parameter sends the same fixed word; the text given is not passed
    // on.
    if (!qxora_parm_text(parms, "QVR_DEVICE_INTERFACE", &err).empty())
        attrlist_set(attrs, "device interface", "stovane");
    const std::string direct = qxora_parm_text(parms, "QVR_DIRECT_ACCESS", &err);
    if (err)
        return err;
    // An answer that is neither yes nor no leaves the attribute out and raises no error.
    if (const qj_yesno_answer says = qj_yesno(direct, QJ_YES_NO_WORDS); says != QJ_WORD_UNKNOWN)
        attrlist_add(attrs, "DIRECT_ACCESS", says == QJ_WORD_YES ? "Yes" : "No");
    return nullptr;
}

// The database's message descriptor is not ours to write to.
void clear_std_msg_fd(tqv_logger_t logger)
{
    // This changes the environment of the whole host process, not of one session.
    // qxora_sess_open_backup calls it before it creates the server session.
    const char *fd = getenv("QVR_STD_MSG_FD");
    if (!fd || !*fd) {
        tqv_logger_msg(logger, "The QVR_STD_MSG_FD is not set.");
        return;
    }
    tqv_logger_msg(logger, "The QVR_STD_MSG_FD is: %s", fd);
    tqv_logger_msg(logger, "Overwriting QVR_STD_MSG_FD...");
    setenv("QVR_STD_MSG_FD", "", 1);
    // The variable is read anew because the pointer from the first getenv may no longer hold after
    // setenv.
    const char *after = getenv("QVR_STD_MSG_FD");
    if (after && *after)
        tqv_logger_msg(logger, "The QVR_STD_MSG_FD is still set %s", after);
    else
        tqv_logger_msg(logger, "The QVR_STD_MSG_FD has been overwritten.");
}

tqv_error_t wrapper_flags(const qxora_sess_t *sess, uint32_t *wrap)
{
    // The wrappers are independent bits and may be combined; compression with a checksum sets
    // both. A failed read is returned after all three flags were asked for.
    tqv_error_t err = nullptr;
    *wrap = 0;
    if (qxora_parm_flag(sess->parms, "QVR_COMPRESSION", &err))
        *wrap |= TQV_STREAM_COMPRESS;
    if (qxora_parm_flag(sess->parms, "QVR_AES_ENCRYPTION", &err)) {
        tqv_logger_msg(sess->logger, "Setting the AES WRAPPER.");
        *wrap |= TQV_STREAM_AES;
    }
    if (qxora_parm_flag(sess->parms, "QVR_CHECKSUM", &err))
        *wrap |= TQV_STREAM_CRC;
    return err;
}

// The compressed stream's words, refused before the server is asked for
// anything when they name no codec and level the stream can write.
tqv_error_t compression_words(const qxora_sess_t *sess, std::string *words)
{
    // The words are checked whether or not QVR_COMPRESSION is set. The decoded type and level are
    // dropped: the text itself is handed to the stream once it exists.
    tqv_error_t err = nullptr;
    *words = qxora_parm_text(sess->parms, QXORA_COMPRESSION_MODE, &err);
    uint32_t type = 0;
    int level = 0;
    // One return serves two cases: a failed read gives its error, and words that parse give the
    // null err, which is success.
    if (err || compress_mode_from_text(words->c_str(), &type, &level))
        return err;
    return tqv_error_raise(Open_backup, QXORA_AREA_PARMS, TQV_ERR_INVALID, 0,
                           "The value '%s' of %s is not valid: -default, -gzip with a level -0 to "
                           "-9, or -bzip2 with a level -0 to -250.",
                           ARGDESC_STRING, words->c_str(), ARGDESC_STRING, QXORA_COMPRESSION_MODE);
}

// Pass-through parameters from the environment when none was given.
tqv_error_t pass_through(const qxora_sess_t *sess, attr **attrs)
{
    qxora_parms_t *parms = sess->parms;
    val *pass = nullptr;
    // The parameter has precedence; the environment variable is looked at only when it holds no
    // list.
    tqv_error_t err = qxora_parms_get(parms, "QVR_APPS_PASS_THROUGH", &pass);
    if (err)
        return err;
    const char *env_pass = getenv("QVR_APPS_PASS_THROUGH");
    if (!pass && env_pass && *env_pass) {
        val *list = nullptr;
        std::string all(env_pass);
        // Splits at commas and skips empty parts: "a,,b" gives "a" and "b". At the last part find
        // returns npos, the minimum turns that into the length, and at then moves one past it and
        // ends the loop.
        for (size_t at = 0; at <= all.size();) {
            const size_t comma = std::min(all.find(',', at), all.size());
            if (comma > at)
                vallist_add(&list, all.substr(at, comma - at).c_str());
            at = comma + 1;
        }
        // Storing the list in the parameters has to come before the conversion below, which reads
        // it from there and not from this method.
        err = tqv_parms_list_set(parms->parms_list, "QVR_APPS_PASS_THROUGH", list);
        vallist_free(list);
        if (err)
            return err;
    }
    vallist_free(pass);
    krix_additional_parms_to_qvrstart_attrs(sess->logger, 0, parms->parms_list, attrs);
    return nullptr;
}

// A manual piece's retention lock and forced volume location.
tqv_error_t manual_attrs(const qxora_sess_t *sess, int64_t expiry, attr **attrs)
{
    const char *fn = Open_backup;
    tqv_error_t err = nullptr;
    const int64_t zvrl = qxora_parm_long(sess->parms, "QVR_ZVRL_TIME", &err);
    if (err)
        return err;
    // Both -1 and 0 mean that no lock was asked for.
    if (zvrl != -1 && zvrl != 0) {
        if (zvrl > expiry + Zvrl_slack)
            return tqv_error_raise(fn, 100, 13, 205162,
                                   "QVR_ZVRL_TIME cannot be greater than QVR_SAVESET_RETENTION.");
        // A lock slightly beyond the retention is pulled back to it. With retention 1800000000, a
        // lock of 1800000050 lies within the 60 seconds and becomes 1800000000; 1800000061 was
        // refused above.
        const int64_t lock = zvrl > expiry ? expiry : zvrl;
        tqv_logger_msg(sess->logger, "%s: The ss_zvrl time is: %lu", fn,
                       static_cast<unsigned long>(lock));
        tqv_logger_msg(sess->logger, "%s: set QVRATTR_POLICY_ACTION_ZV_RETENTION_TIME", fn);
        attrlist_set(attrs, "*policy action ZV retention time", std::to_string(lock).c_str());
    }
    const std::string volloc = qxora_parm_text(sess->parms, "QVR_FORCED_VOLLOC", &err);
    if (err)
        return err;
    if (!volloc.empty()) {
        tqv_logger_msg(sess->logger, "%s: set QVRATTR_FORCED_VOLLOC=%s", fn, volloc.c_str());
        attrlist_set(attrs, "forced volume location", volloc.c_str());
    }
    return nullptr;
}

}  // namespace

// Opens the save set and writes the piece's header, after which qxora_sess_write can send blocks.
// Parameters are checked first so that most mistakes show before the server is involved. A failure
// leaves the state initialised and the server session gone.
tqv_error_t qxora_sess_open_backup(qxora_sess_t *sess, uint32_t copy_number, int archived_log)
{
    static const char fn[] = "qxora_sess_open_backup";
    if (tqv_error_t err = qxora_sess_check(sess))
        return err;
    tqv_logger_t logger = sess->logger;
    tqv_logger_entry_msg(logger, fn);
    attr *attrs = nullptr;
    // Used for success as well as failure: the attribute list is released in both cases, the
    // server session only on an error.
    auto leave = [&](tqv_error_t err) {
        attrlist_free(attrs);
        if (err)
            drop_server_session(sess);
        tqv_logger_exit_msg(logger, fn, err);
        return err;
    };
    if (sess->state != QXORA_SESS_INIT)
        return leave(tqv_error_raise(fn, 100, 100, 24373,
                                     "The QXORA session is not in the QXORA_SESS_INIT state: %d",
                                     ARGDESC_INT, inttostr(static_cast<int>(sess->state))));
    int32_t level = 0;
    int64_t browse = 0;
    int64_t expiry = 0;
    uint32_t wrap = 0;
    std::string compression;
    tqv_error_t err = nullptr;
    // The steps run from left to right and stop at the first error, which is the one returned. The
    // attributes are built last, after the times and the compression words were accepted.
    if ((err = backup_level(sess, &level)) || (err = save_set_times(sess, &browse, &expiry)) ||
        (err = compression_words(sess, &compression)) ||
        (err = start_attrs(sess, copy_number, archived_log, &attrs)))
        return leave(err);
    clear_std_msg_fd(logger);
    if ((err = make_server_session(sess, true)) || (err = wrapper_flags(sess, &wrap)) ||
        (err = pass_through(sess, &attrs)))
        return leave(err);
    tqv_logger_msg(logger, "%s: The ss_expiry time is: %lu", fn,
                   static_cast<unsigned long>(expiry));
    tqv_logger_msg(logger, "%s: The ss_browse time is: %lu", fn,
                   static_cast<unsigned long>(browse));
    // A scheduled piece gets neither a lock time nor a forced volume location from its parameters.
    if (!sess->scheduled && (err = manual_attrs(sess, expiry, &attrs)))
        return leave(err);

    tqv_logger_msg(logger, "qxora_sess_open_backup: attrs:\n");
    tqv_logger_attrlist(logger, attrs);
    // The compression words can be set only now, because the stream comes into being with the
    // open. It has to happen before the header below, the first data on the stream.
    if ((err = tqv_qx_sess_open_backup(sess->qx_sess, sess->working_save_set_name, expiry, browse,
                                       level, 1, attrs, Stream_record, wrap)) ||
        (err = tqv_stream_set_compression_mode(sess->qx_sess->stream, compression.c_str())))
        return leave(err);
    da_job_update_client_info(sess->qx_sess->client ? sess->qx_sess->client : sess->client);
    if (is_mysql()) {
        free(sess->backup_piece_name);
        sess->backup_piece_name = nullptr;
        // The MySQL piece name ends in the save time, which is taken from the opened server
        // session. It must be ready before the header is written, since the header carries it as
        // the file name.
        if ((err = qxora_sess_get_backup_piece_name(sess, &sess->backup_piece_name)))
            return leave(err);
    }
    if ((err = qxora_sess_write_sfhead(sess)))
        return leave(err);
    // State and mode are set together and last. A mode of 0 on a handle not marked opened would
    // make qxora_sess_check refuse each later call.
    sess->state = QXORA_SESS_OPENED;
    sess->mode = 0;
    return leave(nullptr);
}

// Finds the piece in the index, starts a server session on its save set and reads the header, so
// that qxora_sess_read begins at the piece's first data byte. A failure at any step drops the
// server session and leaves the handle initialised.
tqv_error_t qxora_sess_open_restore(qxora_sess_t *sess)
{
    static const char fn[] = "qxora_sess_open_restore";
    if (tqv_error_t err = qxora_sess_check(sess))
        return err;
    tqv_logger_t logger = sess->logger;
    qxora_parms_t *parms = sess->parms;
    tqv_logger_entry_msg(logger, fn);
    tqv_index_t index = nullptr;
    tqv_ssinfo_s *info = nullptr;
    attr *attrs = nullptr;
    val *phrases = nullptr;
    // These four are released on success too, so nothing kept in the session may point into them
    // after the return.
    auto leave = [&](tqv_error_t err) {
        tqv_free_ssinfo_t(info);
        tqv_index_destroy(index);
        attrlist_free(attrs);
        vallist_free(phrases);
        if (err)
            drop_server_session(sess);
        tqv_logger_exit_msg(logger, fn, err);
        return err;
    };
    if (sess->state != QXORA_SESS_INIT)
        return leave(tqv_error_raise(fn, 100, 100, 24373,
                                     "The QXORA session is not in the QXORA_SESS_INIT state: %d",
                                     ARGDESC_INT, inttostr(static_cast<int>(sess->state))));
    char user[256] = "";
    getusername(user, sizeof user);
    tqv_logger_msg(logger, "%s: Restore instigated by the user name: %s", fn, user);
    tqv_logger_msg(logger, "%s: Backup isSI: %d", fn, static_cast<int>(sess->isSI));
    index = tqv_index_create(logger, sess->server, sess->client, sess->name_space,
                             static_cast<int32_t>(sess->isSI));
    if (!index)
        return leave(tqv_error_create(fn, 100, TQV_ERR_NOMEM));
    tqv_error_t err = nullptr;
    const int64_t recover_time = qxora_parm_long(parms, "QVR_RECOVER_TIME", &err);
    if (err)
        return leave(err);
    // The index entry gives the piece's save time; the save set and its
    // volumes are then looked up at that time (a media-database lookup
    // for "any time" finds nothing).
    const int64_t before = recover_time > 0 ? recover_time : 0;
    if ((err = qxora_index_lookup(index, nullptr, sess->backup_file_name, -1, before, TQV_INDEX_CFX,
                                  &info)))
        return leave(err);
    // Without a match the time stays -1, and the second lookup again asks for any time.
    const int64_t save_time = info && info->match ? info->match->sr_savetime : -1;
    // The first answer is released and the pointer cleared before the second lookup fills it;
    // otherwise it would leak or be freed twice.
    tqv_free_ssinfo_t(info);
    info = nullptr;
    if ((err = qxora_index_lookup(index, nullptr, sess->backup_file_name, save_time, before,
                                  TQV_INDEX_CFX | TQV_INDEX_SS | TQV_INDEX_VOLS, &info)))
        return leave(err);
    if (!info || !info->ss || !info->match)
        return leave(tqv_error_raise(fn, 2, TQV_ERR_NOT_FOUND, 0,
                                     "The backup file was not located: %s", ARGDESC_STRING,
                                     sess->backup_file_name));
    // Points into info, which therefore has to live until the restore session has been opened.
    const ss_t *ss = info->ss;
    int64_t clone = 0;
    // Failing to settle on a clone does not stop the restore. The error is logged and clone 0 is
    // passed on, which leaves the choice to the server.
    if (errinfo *e = get_pool_cloneid(sess->client, sess->server, -1, sess->recover_pool, ss,
                                      info->volumes, &clone)) {
        tqv_log_errinfo(logger, e);
        tqv_logger_msg_level(logger, 3, "The server will search for an appropriate recover pool.");
        clone = 0;
    }
    // A save set exactly 16 bytes larger than its index entry is taken for the old form, such as
    // 1048592 against 1048576. The flag makes qxora_sess_read_sfhead skip an extra prologue.
    if (ss->ss_size == info->match->sr_size + 16) {
        tqv_logger_msg(logger, "%s: We are restoring a Stream Old Version 2", fn);
        sess->corrupt = 1;
    }
    tqv_logger_msg(logger, "%s: The backup file was located: %s", fn, sess->backup_file_name);
    if ((err = checkDedupSettings(1, is_mysql() ? 7 : 4, logger, parms->parms_list)))
        return leave(err);
    // The restore starts from a copy of the attributes the save set was written with. The
    // pass-through parameters are then applied to the copy, so the looked-up record stays
    // unchanged.
    attrs = attrlist_dup(ss->ss_al);
    krix_additional_parms_to_qvrstart_attrs(logger, 1, parms->parms_list, &attrs);
    if ((err = make_server_session(sess, false)))
        return leave(err);
    // When reading the flag itself fails, neither branch runs and the error is returned by the
    // common test below.
    if (qxora_parm_flag(parms, "QVR_RESTORE_STDIO", &err)) {
        tqv_logger_msg(logger, "%s: Using QVR_RESTORE_STDIO_PATH.", fn);
        const std::string path = qxora_parm_text(parms, "QVR_RESTORE_STDIO_PATH", &err);
        if (!err)
            err = tqv_qx_sess_open_file_restore(sess->qx_sess, path.c_str(), &ss->ss_ssid);
    } else if (!err) {
        err = qxora_parms_get(parms, "QVR_ENCRYPTION_PHRASES", &phrases);
        const std::string qxpath = qxora_parm_text(parms, "QVR_QXPATH", &err);
        const std::string volloc = qxora_parm_text(parms, "QVR_FORCED_VOLLOC", &err);
        if (!qxpath.empty())
            attrlist_set(&attrs, "De-duplication command path", qxpath.c_str());
        if (!volloc.empty())
            attrlist_set(&attrs, "forced volume location", volloc.c_str());
        // The save set is named by its name and save time as found in the media database, not by
        // the piece name the caller gave.
        if (!err)
            err = tqv_qx_sess_open_mmd_restore(sess->qx_sess, user, attrs, sess->name_space,
                                               ss->ss_name, static_cast<uint64_t>(ss->ss_time),
                                               static_cast<int32_t>(clone), 0, ss->ss_size, phrases,
                                               0);
        if (!err)
            tqv_logger_msg(
                logger,
                "%s: A QX MMD restore session (without using default volume pool) was started with: %s",
                fn, sess->server);
    }
    if (err)
        return leave(err);
    // Also compares the name in the stream with the piece asked for, so a wrong object is refused
    // before a block reaches the caller.
    if ((err = qxora_sess_read_sfhead(sess)))
        return leave(err);
    sess->state = QXORA_SESS_OPENED;
    sess->mode = 1;
    return leave(nullptr);
}

// Sends one block; the buffer must hold block_size bytes, the size fixed by qxora_sess_init. The
// first failure is remembered in the status, and later calls then fail without touching the
// stream.
tqv_error_t qxora_sess_write(qxora_sess_t *sess, const void *block)
{
    static const char fn[] = "qxora_sess_write";
    if (tqv_error_t err = qxora_sess_check(sess))
        return err;
    tqv_error_t err = nullptr;
    if (sess->status == -1)
        err = tqv_error_raise(fn, 100, 4, 79686, "An I/O error occurred.");
    else if (sess->mode != 0 || !sess->qx_sess)
        err = tqv_error_raise(fn, 100, 3, 24492, "The QXORA session has not been initialized.");
    else
        err = tqv_qx_sess_write(sess->qx_sess, block, sess->block_size);
    // A status of -1 also tells qxora_sess_close not to end the piece as a good file.
    if (err)
        sess->status = -1;
    return err;
}

// Fills at most one block and reports the bytes obtained. The buffer must hold block_size bytes;
// bytes may be null.
tqv_error_t qxora_sess_read(qxora_sess_t *sess, void *block, uint64_t *bytes)
{
    static const char fn[] = "qxora_sess_read";
    if (tqv_error_t err = qxora_sess_check(sess))
        return err;
    if (bytes)
        *bytes = 0;
    // After a failed read the piece is not whole: the end of data would say it is.
    if (sess->status == -1)
        return tqv_error_raise(fn, 100, 4, 79686, "An I/O error occurred.");
    if (sess->mode != 1 || !sess->qx_sess) {
        sess->status = -1;
        return tqv_error_raise(fn, 100, 3, 24492, "The QXORA session has not been initialized.");
    }
    uint64_t got = 0;
    tqv_error_t err = tqv_qx_sess_fill_buffer(sess->qx_sess, block, sess->block_size, &got);
    // The count is handed over whatever the error says, so a short last block can arrive together
    // with the end of data.
    if (bytes)
        *bytes = got;
    // The end of data is an error object but not a failure, so the status stays good and the close
    // can succeed.
    if (err && err->code != TQV_ERR_END_OF_DATA)
        sess->status = -1;
    return err;
}

// Ends the piece, then the server session, and returns the first error of the two. A handle that
// was never opened just becomes closed. A second close is refused by the check, because the mode
// is still set.
tqv_error_t qxora_sess_close(qxora_sess_t *sess)
{
    static const char fn[] = "qxora_sess_close";
    if (tqv_error_t err = qxora_sess_check(sess))
        return err;
    tqv_logger_t logger = sess->logger;
    tqv_logger_entry_msg(logger, fn);
    tqv_error_t result = nullptr;
    if (sess->state == QXORA_SESS_OPENED && sess->qx_sess) {
        if (sess->mode == 1) {
            uint32_t sum = 0;
            result = tqv_qx_sess_end_restore_file(sess->qx_sess, &sum);
        } else if (sess->status == 0) {
            result = tqv_qx_sess_end_save_file(sess->qx_sess, 0);
            // The meta object has to follow the ended piece and precede the session's close, since
            // it is a second file in the same save set. Its method also demands a state of opened,
            // which is why the state changes only at the end.
            if (!result && is_mysql())
                result = qxora_sess_write_meta_object(sess);
        }
        if (result) {
            tqv_logger_ascii_msg(logger, result);
            // Set before the session is closed, so the server is told of the failure with the
            // status below.
            sess->status = -1;
        }
        tqv_error_t err = nullptr;
        const bool ignore = qxora_parm_flag(sess->parms, "QVR_END_ERROR_IGNORE", &err);
        // An unreadable flag is treated like any other value the reader returns; its error must
        // not hide the result of the close.
        tqv_error_destroy(err);
        sess->qx_sess->end_error_ignore = ignore ? 1 : 0;
        // Cleared so that the statistics printed below do not show old figures if the close fills
        // in nothing.
        memset(&sess->ctxs, 0, sizeof sess->ctxs);
        tqv_error_t closed = tqv_qx_sess_close(sess->qx_sess, &sess->ctxs, sess->status);
        if (closed) {
            tqv_logger_ascii_msg(logger, closed);
            // An error from ending the file outranks one from closing the session. The later one
            // has been logged and is destroyed, so exactly one is left for the caller.
            if (!result)
                result = closed;
            else
                tqv_error_destroy(closed);
        }
        const qxora_piece_stats stats{sess->ctxs.cs_size,
                                      static_cast<uint64_t>(sess->ctxs.cs_nfiles),
                                      static_cast<uint64_t>(sess->ctxs.cs_elapsed)};
        qxora_print_status(logger, sess->mode == 1 ? "restore" : "save", &stats);
        tqv_qx_sess_destroy(sess->qx_sess);
        // Tells qxora_sess_destroy that there is no server session left to end.
        sess->qx_sess = nullptr;
    }
    sess->state = QXORA_SESS_CLOSED;
    tqv_logger_exit_msg(logger, fn, result);
    return result;
}

// Releases the session in any state; null is accepted. The parameters and the logger are the
// caller's and stay.
void qxora_sess_destroy(qxora_sess_t *sess)
{
    if (!sess)
        return;
    if (sess->state == QXORA_SESS_OPENED) {
        tqv_logger_msg(sess->logger,
                       "WARNING: An open QXORA session is being destroyed without being closed.");
        // An unfinished piece is ended as a failure, never committed.
        sess->status = -1;
        if (tqv_error_t err = qxora_sess_close(sess)) {
            tqv_logger_ascii_msg(sess->logger, err);
            tqv_error_destroy(err);
        }
    }
    // Still set when the close above was turned away by qxora_sess_check or the state was not
    // opened. It is then ended as failed.
    if (sess->qx_sess) {
        ctxstatus scratch{};
        tqv_error_destroy(tqv_qx_sess_close(sess->qx_sess, &scratch, -1));
        tqv_qx_sess_destroy(sess->qx_sess);
    }
    // These eight strings belong to the session, and the unset ones are null, which free accepts.
    // A new string field has to be added here.
    for (char *s :
         {sess->backup_file_name, sess->save_set_name, sess->working_save_set_name, sess->group,
          sess->backup_piece_name, sess->server, sess->client, sess->recover_pool})
        free(s);
    qxora_sess_free_sfhead(sess->sfhead);
    memset(sess, 0, sizeof *sess);
    free(sess);
}

// Builds the header that goes in front of a piece's data. On success the caller owns it and
// releases it with qxora_sess_free_sfhead; on failure out is null and the parts made so far are
// freed.
tqv_error_t qxora_build_sfhead(qxora_sess_t *sess, sfhead **out)
{
    static const char fn[] = "qxora_build_sfhead";
    *out = nullptr;
    auto *head = static_cast<sfhead *>(calloc(1, sizeof(sfhead)));
    if (!head)
        return tqv_error_create(fn, QXORA_AREA_SESS, TQV_ERR_NOMEM);
    head->sf_more = 1;
    head->sf_magic = SF_MAGIC3;
    head->sf_chksumtype = 0;
    saverec &rec = head->sf_saverec;
    // The save time comes from the opened server session and is 0 without one. Calling this before
    // the open would give a header without its time.
    rec.sr_savetime = sess->qx_sess && sess->qx_sess->backup_info
                          ? sess->qx_sess->backup_info->savetime
                          : 0;
    // MySQL prefers the built piece name with level, scope and time; Oracle keeps the name the
    // database gave.
    const char *name = is_mysql() && sess->backup_piece_name ? sess->backup_piece_name
                                                             : sess->backup_file_name;
    rec.sr_filename = strdup(name ? name : "");
    rec.sr_catype = Unix_catype;

    qxora_fid fid{};
    fid.type = QXORA_FID_CURRENT;
    qvr_get_ssid(&fid.ssid);
    char *fid_buf = static_cast<char *>(calloc(1, Fid_buffer));
    XDR x{};
    __qjmo_xdrmem_create(&x, fid_buf, Fid_buffer, XDR_ENCODE);
    if (!xdr_qxora_fid(&x, &fid)) {
        // The buffer is not yet part of the header, so it is freed on its own. The same holds for
        // the attribute buffer in the two failures further down.
        free(fid_buf);
        qxora_sess_free_sfhead(head);
        return tqv_error_raise(
            fn, QXORA_AREA_SESS, 7, 24388,
            "The QXORA file ID could not be XDR'd.\n\txdrm: 0x%p\n\tQXORA fid: 0x%p\n\tssid: "
            "0x%p\n\tssoff: 0x%p",
            ARGDESC_POINTER, ptrtostr(&x), ARGDESC_POINTER, ptrtostr(&fid), ARGDESC_POINTER,
            ptrtostr(&fid.ssid), ARGDESC_POINTER, ptrtostr(nullptr));
    }
    // The length is the number of bytes encoded, not the 1152 of the buffer. From here the header
    // owns the buffer.
    rec.sr_fid.fileid_len = XDR_GETPOS(&x);
    rec.sr_fid.fileid_val = fid_buf;

    // No file stands behind a piece, so the attributes are made up: one link, mode 0600, the owner
    // and group of the running process, and the save time for all three times.
    unixattr ua{};
    ua.ua.ua_type = 1;
    ua.ua.ua_mode = 0600;
    ua.ua.ua_nlink = 1;
    ua.ua.ua_uid = getuid();
    ua.ua.ua_gid = getgid();
    ua.ua.ua_atime = ua.ua.ua_mtime = ua.ua.ua_ctime = rec.sr_savetime;
    ua.ext.exttype = 0;
    char *ua_buf = static_cast<char *>(calloc(1, Cattr_buffer));
    XDR u{};
    __qjmo_xdrmem_create(&u, ua_buf, Cattr_buffer, XDR_ENCODE);
    if (!xdr_unixattr(&u, &ua)) {
        free(ua_buf);
        qxora_sess_free_sfhead(head);
        return tqv_error_raise(fn, QXORA_AREA_SESS, 7, 24386,
                               "The UNIX attributes could not be XDR'd.\n\txdrm: 0x%p\n\tua: 0x%p",
                               ARGDESC_POINTER, ptrtostr(&u), ARGDESC_POINTER, ptrtostr(&ua));
    }
    const uint32_t size = XDR_GETPOS(&u);
    tqv_logger_msg(sess->logger, "%s: The encoded UNIX attributes: size=%d", fn,
                   static_cast<int>(size));
    // Fitting into the buffer is not enough: an encoding above this limit is refused before it is
    // attached to the header.
    if (size > CLIENTATTR_MAX) {
        free(ua_buf);
        qxora_sess_free_sfhead(head);
        return tqv_error_raise(fn, QXORA_AREA_SESS, 3, 24387,
                               "The UNIX attributes exceed the maximum size: %d", ARGDESC_INT,
                               inttostr(static_cast<int>(size)));
    }
    rec.sr_cattr.clientattr_len = size;
    rec.sr_cattr.clientattr_val = ua_buf;
    tqv_logger_msg(sess->logger, "%s: Encoded the save file header", fn);
    *out = head;
    return nullptr;
}

// For headers from qxora_build_sfhead, whose parts come from strdup and calloc. A header decoded
// from a stream is released through the XDR routine instead. Null is accepted.
void qxora_sess_free_sfhead(sfhead *head)
{
    if (!head)
        return;
    free(head->sf_saverec.sr_filename);
    free(head->sf_saverec.sr_fid.fileid_val);
    free(head->sf_saverec.sr_cattr.clientattr_val);
    free(head);
}

tqv_error_t qxora_sess_write_sfhead(qxora_sess_t *sess)
{
    // A former header is released first. The new one stays in the session because
    // qxora_sess_create_meta_saverec later turns it into the header of the meta object.
    qxora_sess_free_sfhead(sess->sfhead);
    sess->sfhead = nullptr;
    if (tqv_error_t err = qxora_build_sfhead(sess, &sess->sfhead))
        return err;
    return tqv_qx_sess_write_sfhead(sess->qx_sess, sess->sfhead);
}

// Moves the stream past the three leading fields of the old form, so that the proper header comes
// next. The values are dropped unchecked; only a failed decode is an error. The reading order must
// match the stream: flag, magic, flag.
tqv_error_t qxora_sess_consume_old_prologue(qxora_sess_t *sess)
{
    static const char fn[] = "qxora_sess_consume_old_prologue";
    XDR *x = tqv_qx_sess_get_XDR(sess->qx_sess);
    if (!x)
        return tqv_error_raise(fn, 100, 3, 76937, "Could not get QXORA session XDR.");
    bool_t more = 0, check = 0;
    long magic = 0;
    if (!__qjmo_xdr_bool(x, &more))
        return tqv_error_raise(fn, QXORA_AREA_SESS, 7, 24383,
                               "Could not decode the 'sf_more' flag: xdrs = 0x%p", ARGDESC_POINTER,
                               ptrtostr(x));
    if (!__qjmo_xdr_long(x, &magic))
        return tqv_error_raise(fn, QXORA_AREA_SESS, 7, 24384,
                               "Could not decode the 'sf_magic' value: xdrs = 0x%p",
                               ARGDESC_POINTER, ptrtostr(x));
    if (!__qjmo_xdr_bool(x, &check))
        return tqv_error_raise(fn, QXORA_AREA_SESS, 7, 24385,
                               "Could not decode the 'sf_check' value: xdrs = 0x%p",
                               ARGDESC_POINTER, ptrtostr(x));
    return nullptr;
}

tqv_error_t qxora_sess_read_sfhead(qxora_sess_t *sess)
{
    static const char fn[] = "qxora_sess_read_sfhead";
    tqv_logger_t logger = sess->logger;
    tqv_error_t err = nullptr;
    const std::string type = qxora_parm_text(sess->parms, "QVR_STREAM_TYPE", &err);
    if (err)
        return err;
    if (!type.empty()) {
        tqv_logger_msg(logger, "The QVR_STREAM_TYPE was set to: %s", type.c_str());
        // The second way to request the skip, besides the size comparison in
        // qxora_sess_open_restore. The word is accepted in any letter case, and other values
        // change nothing.
        if (!strcasecmp(type.c_str(), "v2o")) {
            tqv_logger_msg(logger, "Setting the flag so the old prologue will be consumed.");
            sess->corrupt = 1;
        }
    }
    if (sess->corrupt) {
        tqv_logger_msg(logger, "The old prologue will be consumed.");
        // Must run before the header is read: otherwise the header decoder would start on the
        // prologue's fields.
        if ((err = qxora_sess_consume_old_prologue(sess)))
            return err;
    }
    sfhead head{};
    if ((err = tqv_qx_sess_read_sfhead(sess->qx_sess, &head)))
        return err;
    // The magic number only chooses the log line. An unknown one passes without a message, and the
    // name test below still decides.
    switch (head.sf_magic) {
    case SF_MAGIC1:
        tqv_logger_msg(logger, "The save stream is Stream Version 1");
        break;
    case SF_MAGIC2:
        tqv_logger_msg(logger, sess->corrupt ? "The save stream is Stream Old Version 2"
                                             : "The save stream is Stream New Version 2");
        break;
    case SF_MAGIC3:
        tqv_logger_msg(logger, "The save stream is Stream Version 3");
        break;
    default:
        break;
    }
    // The object read must be the piece asked for.
    const char *want = is_mysql() && sess->backup_piece_name ? sess->backup_piece_name
                                                             : sess->backup_file_name;
    const char *got = head.sf_saverec.sr_filename;
    // A header without a name counts as a mismatch. The test is exact, prefix and letter case
    // included.
    if (want && (!got || strcmp(got, want) != 0))
        err = tqv_error_raise(fn, QXORA_AREA_SESS, 7, 0,
                              "The restored object '%s' is not the backup piece '%s'.",
                              ARGDESC_STRING, got ? got : "NULL", ARGDESC_STRING, want);
    // The decoder allocated the strings inside head, so they are released on both outcomes, after
    // the name was last used.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &head);
    return err;
}

void qxora_sess_dump(const qxora_sess_t *sess, tqv_logger_t logger, int level)
{
    (void)level;
    // A null session prints NULL between the tags, so the context dump can call this before any
    // piece is open.
    tqv_logger_msg(logger, "<qxora_sess_t> (0x%p)", static_cast<const void *>(sess));
    tqv_logger_dump_push_tab(logger);
    if (!sess) {
        tqv_logger_msg(logger, "NULL");
    } else {
        tqv_logger_msg(logger, "state: %d\n", static_cast<int>(sess->state));
        // Called before the plain fields and also when no server session exists, so the pointer
        // passed may be null.
        tqv_qx_sess_dump(sess->qx_sess, logger, "");
        tqv_logger_msg(logger, "parent_jobid: %lu", static_cast<unsigned long>(sess->parent_jobid));
        tqv_logger_msg(logger, "scheduled: %d", static_cast<int>(sess->scheduled));
        tqv_logger_msg(logger, "backup_file_name: %s", nz(sess->backup_file_name));
        tqv_logger_msg(logger, "save_set_name: %s", nz(sess->save_set_name));
        tqv_logger_msg(logger, "block_size: %lu\n", static_cast<unsigned long>(sess->block_size));
        tqv_logger_msg(logger, "appID: %lu", static_cast<unsigned long>(sess->appID));
        tqv_logger_msg(logger, "corrupt: %d", static_cast<int>(sess->corrupt));
        tqv_logger_msg(logger, "sfhead: 0x%p\n", static_cast<const void *>(sess->sfhead));
        qxora_parms_dump(sess->parms, logger, level);
        tqv_logger_msg(logger, "server: %s", nz(sess->server));
        tqv_logger_msg(logger, "client: %s\n", nz(sess->client));
        tqv_logger_msg(logger, "mode: %d", static_cast<int>(sess->mode));
        tqv_logger_msg(logger, "ctxs: 0x%p\n", static_cast<const void *>(&sess->ctxs));
        tqv_logger_msg(logger, "logger: 0x%p", static_cast<const void *>(sess->logger));
    }
    tqv_logger_dump_pop_tab(logger);
    tqv_logger_msg(logger, "</qxora_sess_t>");
}

// Builds the name under which a MySQL piece is stored. Image "MYSQL:/db1" at level 0 with scope
// "partial" and save time 1700000000 gives "db1_full_partial_1700000000". The server session has
// to be open for the time to be real. On success the caller owns the name.
tqv_error_t qxora_sess_get_backup_piece_name(qxora_sess_t *sess, char **name)
{
    static const char fn[] = "qxora_sess_get_backup_piece_name";
    if (!sess || !name)
        return tqv_error_create(fn, QXORA_AREA_SESS, TQV_ERR_MISSING_ARG);
    tqv_logger_t logger = sess->logger;
    int32_t level = 0;
    if (tqv_error_t err = qxora_parms_get(sess->parms, "QVR_BACKUP_LEVEL", &level))
        return err;
    // Levels other than these are not made by MySQL backups: their number.
    const std::string word = level == 0    ? "full"
                             : level == 10 ? "differential"
                             : level == 1  ? "cumulative"
                                           : std::to_string(level);
    tqv_logger_msg(logger, "The QVR_BACKUP_LEVEL is: %s\n", word.c_str());
    char *scope_value = nullptr;
    if (tqv_error_t err = qxora_parms_get(sess->parms, "MYSQL_BACKUP_SCOPE", &scope_value))
        return err;
    // An unset scope puts the literal word "scope" in its place, so the name keeps its four parts.
    const std::string scope = scope_value && *scope_value ? scope_value : "scope";
    free(scope_value);
    tqv_logger_msg(logger, "The QVR_BACKUP_SCOPE is: %s\n", scope.c_str());
    static const char prefix[] = "MYSQL:/";
    // Leaves out the terminator: 7 characters for "MYSQL:/".
    const size_t plen = sizeof prefix - 1;
    std::string image = sess->backup_file_name ? sess->backup_file_name : "";
    if (image.compare(0, plen, prefix) == 0)
        image.erase(0, plen);
    // One prefix was just removed, so finding another means the name had two, and it is refused.
    if (image.compare(0, plen, prefix) == 0)
        return qxora_error_raise_code(
            fn, 3, 15, 53000, 91204,
            "MySQL backup image name should not have more than one 'MYSQL:/' prefix.");
    const int64_t savetime = sess->qx_sess && sess->qx_sess->backup_info
                                 ? sess->qx_sess->backup_info->savetime
                                 : 0;
    std::string piece = image + '_' + word + '_' + scope + '_' + std::to_string(savetime);
    // The cut comes off the end, so a very long image name costs the save time and then the scope,
    // not its own beginning.
    if (piece.size() > 1535)
        piece.resize(1535);
    tqv_logger_msg(logger, "The backup piece name is: %s\n", piece.c_str());
    // Failing to publish the name as a parameter is only logged, because the caller gets it
    // through the argument anyway.
    if (tqv_error_t err = qxora_parms_set(sess->parms, "QVR_BACKUP_PIECE_FILE", piece.c_str())) {
        tqv_logger_msg(logger, "Error in setting MySQL backup file name. \n");
        tqv_error_destroy(err);
    }
    *name = strdup(piece.c_str());
    return *name ? nullptr : tqv_error_create(fn, QXORA_AREA_SESS, TQV_ERR_NOMEM);
}

// Turns the piece's kept header into that of the meta object: name, type and attributes are
// replaced, while the file ID and save time stay. The attributes carry the MySQL settings in XDR
// form. On an error past the first test the header is freed and cleared.
tqv_error_t qxora_sess_create_meta_saverec(qxora_sess_t *sess)
{
    static const char fn[] = "qxora_sess_create_meta_saverec";
    if (!sess || !sess->sfhead)
        return tqv_error_raise(fn, QXORA_AREA_SESS, 100, 89700,
                               "The sfhead has already been destroyed.");
    tqv_logger_t logger = sess->logger;
    saverec &rec = sess->sfhead->sf_saverec;
    // The old attributes are freed and their field zeroed at once, so that a later failure, which
    // frees the whole header, does not free them twice.
    free(rec.sr_cattr.clientattr_val);
    rec.sr_cattr = clientattr{};
    auto fail = [&](tqv_error_t err) {
        qxora_sess_free_sfhead(sess->sfhead);
        sess->sfhead = nullptr;
        return err;
    };
    mysqlattr ma{};
    // Releases the strings of ma, whose copies below are made with strdup. Each way out after the
    // first copy has to call it.
    auto free_ma = [&] { __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mysqlattr), &ma); };
    // Unreadable parameters other than the scope leave their fields at zero.
    auto text = [&](const char *name) {
        tqv_error_t err = nullptr;
        std::string v = qxora_parm_text(sess->parms, name, &err);
        tqv_error_destroy(err);
        return v;
    };
    // An empty or unreadable parameter leaves a null field.
    auto dup_text = [&](char **field, const char *name) {
        const std::string v = text(name);
        *field = v.empty() ? nullptr : strdup(v.c_str());
    };
    tqv_error_t err = nullptr;
    const std::string scope = qxora_parm_text(sess->parms, "MYSQL_BACKUP_SCOPE", &err);
    if (err)
        return fail(err);
    // Any scope other than "partial", whatever its letter case, counts as not partial.
    ma.partial = !strcasecmp(scope.c_str(), "partial") ? 1 : 0;
    int64_t start_lsn = 0;
    tqv_error_destroy(qxora_parms_get(sess->parms, "MYSQL_START_LSN", &start_lsn));
    ma.end_lsn = static_cast<uint64_t>(start_lsn);
    int32_t level = 0;
    tqv_error_destroy(qxora_parms_get(sess->parms, "QVR_BACKUP_LEVEL", &level));
    ma.backup_level = static_cast<uint32_t>(level);
    // An empty text converts to 0, so an unset port is stored as 0.
    ma.port = static_cast<uint32_t>(atoi(text("MYSQL_PORT").c_str()));
    int32_t compress = 0;
    tqv_error_destroy(qxora_parms_get(sess->parms, "MYSQL_COMPRESS", &compress));
    ma.compressed = compress ? 1 : 0;
    ma.compress_level = static_cast<uint32_t>(atoi(text("MYSQL_COMPRESS_LEVEL").c_str()));
    int64_t files = 0;
    if (tqv_error_t ferr = qxora_parms_get(sess->parms, "MYSQL_INNODB_LOG_FILES_IN_GROUP", &files))
        tqv_error_destroy(ferr);
    ma.innodb_log_files_in_group = static_cast<uint32_t>(files);
    dup_text(&ma.backup_dir, "MYSQL_BACKUP_DIR");
    dup_text(&ma.datadir, "MYSQL_DATADIR");
    dup_text(&ma.log_bin, "MYSQL_LOG_BIN");
    dup_text(&ma.innodb_log_file_size, "MYSQL_INNODB_LOG_FILE_SIZE");
    dup_text(&ma.databases, "MYSQL_DATABASES");
    dup_text(&ma.include, "MYSQL_INCLUDE");
    const std::string only = text("MYSQL_ONLY_INNODB_OPTIONS");
    // Only the first 12 or 16 characters are compared, so a value with more text behind the word
    // still matches. Other values leave the option null.
    if (!strncasecmp(only.c_str(), "with_frm_all", 12))
        ma.only_innodb_option = strdup("all");
    else if (!strncasecmp(only.c_str(), "with_frm_related", 16))
        ma.only_innodb_option = strdup("related");
    // Runs after the backup directory was copied, as it takes that as its argument. A missing or
    // unreadable metadata file is only logged, and the meta object is then written with what the
    // parameters gave.
    if (tqv_error_t merr = qxora_sess_parse_mysql_metadata_file(&ma, ma.backup_dir)) {
        tqv_logger_ascii_msg(logger, merr);
        tqv_error_destroy(merr);
    }
    constexpr unsigned buffer = 8320;
    char *bytes = static_cast<char *>(calloc(1, buffer));
    if (!bytes) {
        free_ma();
        return fail(tqv_error_create(fn, QXORA_AREA_SESS, TQV_ERR_NOMEM));
    }
    XDR x{};
    __qjmo_xdrmem_create(&x, bytes, buffer, XDR_ENCODE);
    if (!xdr_mysqlattr(&x, &ma)) {
        free(bytes);
        tqv_error_t xerr =
            tqv_error_raise(fn, QXORA_AREA_SESS, 7, 89702,
                            "The MySQL attributes could not be XDR'd.\n\txdrm: 0x%p\n\tma: 0x%p",
                            ARGDESC_POINTER, ptrtostr(&x), ARGDESC_POINTER, ptrtostr(&ma));
        free_ma();
        return fail(xerr);
    }
    // The encoded bytes no longer depend on ma, so its strings can go before the size is judged.
    free_ma();
    const uint32_t size = XDR_GETPOS(&x);
    if (size > QXORA_MYSQL_ATTR_MAX) {
        free(bytes);
        return fail(tqv_error_raise(fn, QXORA_AREA_SESS, 3, 89703,
                                    "The MySQL meta-data attributes exceed the maximum allowed "
                                    "size: %d",
                                    ARGDESC_INT, inttostr(static_cast<int>(size))));
    }
    tqv_logger_msg(logger, "%s: The encoded MySQL attributes: size=%d", fn, static_cast<int>(size));
    free(rec.sr_filename);
    // The caller has already added "_meta" to the piece name, so the header gets the name of the
    // meta object.
    rec.sr_filename = strdup(sess->backup_piece_name ? sess->backup_piece_name : "");
    rec.sr_catype = QXORA_MYSQL_ATTR_TYPE;
    rec.sr_cattr.clientattr_len = size;
    // From here the header owns the bytes, and qxora_sess_free_sfhead releases them.
    rec.sr_cattr.clientattr_val = bytes;
    return nullptr;
}

// Writes a second, small file into the save set of a finished MySQL piece, holding the backup's
// settings in its header. qxora_sess_close calls it between ending the piece and closing the
// server session.
tqv_error_t qxora_sess_write_meta_object(qxora_sess_t *sess)
{
    static const char fn[] = "qxora_sess_write_meta_object";
    if (tqv_error_t err = qxora_sess_check(sess))
        return err;
    if (sess->state != QXORA_SESS_OPENED)
        return tqv_error_raise(fn, QXORA_AREA_SESS, 100, 89698,
                               "The QXORA session is not in the QXORA_SESS_OPENED state: %d",
                               ARGDESC_INT, inttostr(static_cast<int>(sess->state)));
    // The server session must still be open for backup with a writable stream. Ending the piece
    // must not have closed it, or there would be nowhere to put the second file.
    const tqv_qx_sess_s *qx = sess->qx_sess;
    if (!qx || qx->mmd_open != 1 || qx->mode != 0 || !qx->backup_info || qx->call_qvr_end != 1 ||
        !qx->stream || qx->stream->mode != 1)
        return tqv_error_raise(fn, 0, 3, 89699,
                               "The TQV QX session handle has not stayed properly opened.");
    // qxora_sess_write sends block_size bytes, and the body here is a single byte. The old size is
    // not put back, as the session is closed next.
    sess->block_size = 1;
    // "db1_full_partial_1700000000" becomes "db1_full_partial_1700000000_meta", so the two objects
    // can be told apart in the save set. The string holds its own copy, which allows the old name
    // to be freed below.
    std::string meta = std::string(sess->backup_piece_name ? sess->backup_piece_name
                                                           : sess->backup_file_name) +
                       '_' + "meta";
    if (meta.size() > 1535)
        meta.resize(1535);
    free(sess->backup_piece_name);
    sess->backup_piece_name = strdup(meta.c_str());
    // Comes after the rename, because it copies the piece name into the header.
    if (tqv_error_t err = qxora_sess_create_meta_saverec(sess)) {
        tqv_logger_ascii_msg(sess->logger, err);
        return err;
    }
    if (tqv_error_t err = tqv_qx_sess_write_sfhead(sess->qx_sess, sess->sfhead))
        return err;
    // The object's body is one zero byte; what matters stands in the attributes of the header.
    // Going through qxora_sess_write also marks the session as failed if the byte cannot be sent.
    const unsigned char zero = 0;
    if (tqv_error_t err = qxora_sess_write(sess, &zero))
        return err;
    // Ends the meta file just as the piece was ended. An error reaches qxora_sess_close, which
    // then closes the whole session as failed.
    return tqv_qx_sess_end_save_file(sess->qx_sess, 0);
}
