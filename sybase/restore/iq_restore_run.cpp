// The restore of krixiqrestore: its sessions, the chain of a database, the
// read-only objects and the statements sent.
#include "sybase/restore/iq_restore_run.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "backup/iq/iq_backup.h"
#include "backup/iq/iq_client.h"
#include "backup/iq/iq_dir_entries.h"
#include "backup/iq/iq_envfile.h"
#include "liblocal/text/qjtime.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "sybase/iq_bsa.h"
#include "sybase/restore/iq_restore_pit.h"
#include "sybase/syb_bsa.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_current.h"
#include "xbsa/qxbsa_util.h"

namespace {

constexpr int Code = 53000;

struct Session {
    iq_bsa_session bsa;
    int bsa_open = 0;
    CS_CONTEXT *ctx = nullptr;
    CS_CONNECTION *conn = nullptr;
    CS_COMMAND *cmd = nullptr;
    int logged_in = 0;
    bool dbspace_offline = false;
};

void debug(const iq_restore_options &o, int level, const char *format, const std::string &a = "")
{
    if (o.base.debug_logger)
        tqv_logger_msg_level(o.base.debug_logger, level, format, a.c_str());
}

// Builds, announces and sends one statement; 1 when the server took it.
int recover_the_one(Session &s, const iq_restore_options &o, const iq_statement_flags &f,
                    const iq_backup_entry &e)
{
    const std::string statement = iq_build_restore_statement(o.base, f, e);
    const std::string &db = o.base.database->name;
    if (statement.empty()) {
        msg_print(171294, Code, 2, "Unable to create the restore command.\n");
        debug(o, 0, "Unable to create the restore command.\n");
        return 0;
    }
    struct tm tm {};
    char when[64] = "";
    const time_t t = static_cast<time_t>(e.time);
    gmtime_r(&t, &tm);
    qj_asctime_r(&tm, when);
    msg_print(172298, 50000, 1,
              "********\nRecovery for database '%s' will recover the '%s' level backup performed "
              "at UTC time %s********\n",
              ARGDESC_STRING, db.c_str(), ARGDESC_STRING, iq_level_name(e.level), ARGDESC_STRING,
              when);
    debug(o, 3, "The restore command is '%s'.", statement);
    int32_t rows = 0, msgno = 0;
    const CS_RETCODE rc = ic_send_sql_get_msgno(o.base.debug_logger, s.conn, s.ctx, s.cmd, 1,
                                                statement.c_str(), &rows, &msgno);
    if (rc != CS_SUCCEED) {
        debug(o, 0, "The restore statement failed with server message %s.", std::to_string(msgno));
        return 0;
    }
    msg_print(171295, 50000, 1, "One backup of database '%s' was restored.\n", ARGDESC_STRING,
              db.c_str());
    return 1;
}

iq_statement_flags flags_of(const iq_restore_options &o, bool pit, bool clear_log)
{
    iq_statement_flags f;
    f.pit = pit;
    f.clear_log = clear_log;
    f.overwrite = o.overwrite;
    f.timestamp = o.timestamp;
    f.offset = o.offset;
    f.log_path = o.redirected_log_path;
    return f;
}

// The log backups after start back on disk, then the chain's full backup
// again with the recover-until words. A staging directory this run made is
// removed afterwards; one that was there before is left.
int point_in_time(Session &s, iq_restore_options &o, int64_t start, const iq_backup_entry &full)
{
    const std::string &db = o.base.database->name;
    bool made = false;
    if (o.redirected_log_path.empty()) {
        if (o.base.log_paths.empty()) {
            msg_print(0, Code, 2,
                      "A point-in-time restore needs IQ_PIT_RESTORE_LOG_PATH or "
                      "IQ_PIT_RESTORE_REDIRECTED_LOG_PATH.\n");
            return 0;
        }
        std::string path = o.base.log_paths.front();
        if (path.size() > 1 && path.back() == '/')
            path.pop_back();
        path += "/temp";
        made = mkdir(path.c_str(), 0755) == 0;
        if (made)
            debug(o, 3, "Successfully created a temp folder in directory '%s'", path);
        else
            debug(o, 0, "Unable to create a temp folder in directory '%s'.", path);
        o.redirected_log_path = path;
    }
    if (iq_recover_log_backups(o, start) != 1 ||
        recover_the_one(s, o, flags_of(o, true, o.clear_log), full) != 1) {
        msg_print(186360, Code, 2,
                  "Unable to recover one of the transaction log backups of database '%s'.\n",
                  ARGDESC_STRING, db.c_str());
        return 0;
    }
    if (made) {
        debug(o, 5, "Removing the log staging directory '%s'.", o.redirected_log_path);
        iq_remove_tree(o.redirected_log_path);
    }
    return 1;
}

int restore_database(Session &s, iq_restore_options &o)
{
    const std::string &db = o.base.database->name;
    iq_backup_list list;
    if (get_restore_list(s.bsa.handle, o.recover_time, 0, o, nullptr, &list) != 0)
        return 0;
    if (list.empty()) {
        msg_print(170668, Code, 2, "A backup was not found for the database '%s'.\n",
                  ARGDESC_STRING, db.c_str());
        return 0;
    }
    iq_backup_list chain = iq_restore_chain(list);
    if (chain.empty()) {
        msg_print(170669, Code, 2,
                  "Unable to find a full backup of database '%s' for the specified time.\n",
                  ARGDESC_STRING, db.c_str());
        return 0;
    }
    if (o.before_prev_full) {
        iq_backup_list older;
        if (get_restore_list(s.bsa.handle, chain.front().time - 1, 0, o, nullptr, &older) != 0)
            return 0;
        chain = iq_restore_chain(older);
        if (chain.empty()) {
            msg_print(186359, Code, 2,
                      "Unable to find a full backup before last full backup of database '%s' for "
                      "the specified time.\n",
                      ARGDESC_STRING, db.c_str());
            return 0;
        }
    }
    // No statement of the chain carries the recover-until or clear-log words.
    for (const iq_backup_entry &e : chain)
        if (recover_the_one(s, o, flags_of(o, false, false), e) != 1) {
            msg_print(172182, Code, 2, "Unable to recover one of the backups of database '%s'.\n",
                      ARGDESC_STRING, db.c_str());
            return 0;
        }
    return o.pit ? point_in_time(s, o, list.back().time, chain.front()) : 1;
}

int restore_readonly_objects(Session &s, iq_restore_options &o)
{
    iq_database_object &db = *o.base.database;
    if (o.base.selective_type == 3) {
        char space[2000] = "";
        if (db.readonly_dbfiles.empty() ||
            iq_get_dbspace_for_dbfile(o.base.debug_logger, s.cmd, space,
                                      db.readonly_dbfiles.front().c_str()) != CS_SUCCEED ||
            !*space) {
            msg_print(171263, Code, 2, "Unable to determine the dbspace for this restore.\n");
            return 0;
        }
        db.readonly_dbspaces.insert(db.readonly_dbspaces.begin(), space);
    }
    iq_backup_list list;
    std::string opaque;
    if (get_restore_list(s.bsa.handle, o.recover_time, 0, o, &opaque, &list) != 0 || list.empty() ||
        iq_last_full(list) < 0) {
        msg_print(172183, Code, 2,
                  "Unable to find the read-only database object to be restored.\n");
        return 0;
    }
    if (alter_dbspace_offline(o.base.debug_logger, s.cmd, db.readonly_dbspaces.front().c_str()) ==
        CS_SUCCEED)
        s.dbspace_offline = true;
    return recover_the_one(s, o, flags_of(o, o.pit, o.clear_log),
                           list[static_cast<size_t>(iq_last_full(list))]);
}

// The logins of the selective type; 1 when one is made.
int log_in(Session &s, iq_restore_options &o, bool *stop)
{
    *stop = false;
    const std::string &db = o.base.database->name;
    const int type = o.base.selective_type;
    if (type == 2 || type == 3) {
        if (ic_login(o.base.verbose, db.c_str(), o.base.iq_user.c_str(), o.base.password.c_str(),
                     &s.ctx, &s.conn, &s.cmd) == CS_SUCCEED) {
            msg_print(172179, 51000, 1, "Connected to the SAP IQ database '%s' for the restore.\n",
                      ARGDESC_STRING, db.c_str());
            return 1;
        }
        msg_print(172177, 51000, 1, "Unable to log in to the SAP IQ database '%s'.\n",
                  ARGDESC_STRING, db.c_str());
        if (type == 3) {
            msg_print(172178, 51000, 1,
                      "********\nEnsure that the database '%s' is running to restore the "
                      "dbfile.\n",
                      ARGDESC_STRING, db.c_str());
            *stop = true;
            return 0;
        }
    } else {
        msg_print(171258, 51000, 1,
                  "SAP IQ database '%s' is about to be restored to the current directory.\nEnsure "
                  "that the database '%s' has stopped running.\n",
                  ARGDESC_STRING, db.c_str(), ARGDESC_STRING, db.c_str());
    }
    if (ic_login(o.base.verbose, "utility_db", o.utildb_user.c_str(), o.utildb_password.c_str(),
                 &s.ctx, &s.conn, &s.cmd) != CS_SUCCEED)
        return 0;
    msg_print(172180, 51000, 1, "Connected to the SAP IQ utility_db database for the restore.\n");
    return 1;
}

errinfo *restore_with(Session &s, iq_restore_options &o)
{
    const std::string &db = o.base.database->name;
    if (iq_login_to_bsa(&s.bsa, &o.base) != 0)
        return msg_create(170558, Code, "Unable to log in to the XBSA library.");
    s.bsa_open = 1;
    bool stop = false;
    s.logged_in = log_in(s, o, &stop);
    if (!s.logged_in)
        // A dbfile restore needs the running database; its login failing
        // fails the restore.
        return stop ? msg_create(172177, Code, "Unable to log in to the SAP IQ database '%s'.\n",
                                 ARGDESC_STRING, db.c_str())
                    : msg_create(170560, Code,
                                 "Unable to log in to the SAP IQ utility_db database.");
    char *version = nullptr;
    int supported = 0;
    if (errinfo *err = iq_get_version(s.cmd, "16.0", &version, &supported, o.base.debug_logger))
        return err;
    const std::string v = version ? version : "";
    std::free(version);
    if (!supported)
        return msg_create(170561, Code,
                          "The version of the SAP IQ database server is unsupported. The version "
                          "must be '%s' or later, but the version is '%s'.",
                          ARGDESC_STRING, "16.0", ARGDESC_STRING, v.c_str());
    if (append_src_database_env_file(&o.base, db.c_str()) != 0)
        return msg_create(170562, Code, "Unable to write to the environment file.\n");
    switch (o.base.selective_type) {
    case 0:
    case 1:
        if (restore_database(s, o) != 1)
            return msg_create(171290, Code, "Unable to restore database '%s'.\n", ARGDESC_STRING,
                              db.c_str());
        return nullptr;
    case 2:
    case 3:
        if (restore_readonly_objects(s, o) != 1)
            return msg_create(172181, Code,
                              "Unable to restore the read-only objects of database '%s'.\n",
                              ARGDESC_STRING, db.c_str());
        return nullptr;
    default:
        return msg_create(171260, Code, "The selective type for restore is unsupported.\n");
    }
}

// The opaque data of the object the query answered last; false without
// memory.
bool current_opaque(BSA_Handle handle, std::string *out)
{
    out->clear();
    uint32_t length = 0;
    unsigned char *data = nullptr;
    if (_qxbsa_get_opaque_data(reinterpret_cast<qxbsa_session_t *>(handle), &length, &data) != 0)
        return false;
    if (data)
        out->assign(reinterpret_cast<const char *>(data), length);
    std::free(data);
    return true;
}

// A directory list that decodes; its error printed otherwise.
bool decodes(const std::string &opaque)
{
    dosdirentry *names = nullptr;
    char err[1024] = "";
    const int rc = opaque.size() > INT_MAX
                       ? -1
                       : iq_decode_dir_entries(opaque.data(), static_cast<int>(opaque.size()),
                                               &names, err, sizeof err);
    iq_free_dir_entries(&names);
    if (rc != 0)
        msg_print(0, Code, 2, "%s", ARGDESC_STRING,
                  *err ? err : "Unable to decode directory entries.\n");
    return rc == 0;
}

}  // namespace

int get_restore_list(BSA_Handle handle, int64_t upper, int64_t lower, const iq_restore_options &o,
                     std::string *opaque, iq_backup_list *out)
{
    out->clear();
    if (opaque)
        opaque->clear();
    const bool lists = opaque && o.base.selective_type == 3;
    const iq_database_object &db = *o.base.database;
    QueryDescriptor q;
    _qxbsa_init_querydescriptor(&q);
    ObjectOwner owner{};
    set_up_obj_owner(&owner, "IQ", nullptr, 1);
    q.objectOwner = owner;
    const char *space = db.readonly_dbspaces.empty() || o.base.selective_type < 2
                            ? nullptr
                            : db.readonly_dbspaces.front().c_str();
    if (iq_set_up_obj_name(&q.objectName, db.name.c_str(), space) != 0)
        return -1;
    if (upper)
        qj_localtime_r(static_cast<time_t>(upper), &q.createTimeUB);
    if (lower)
        qj_localtime_r(static_cast<time_t>(lower), &q.createTimeLB);
    q.copyType = BSACopyType_BACKUP;
    q.objectType = o.base.selective_type >= 2 ? BSAObjectType_DIRECTORY : BSAObjectType_ANY;
    q.objectStatus = BSAObjectStatus_ANY;
    iq_list_walk walk{o.base.selective_type};
    ObjectDescriptor d;
    _qxbsa_init_objectdescriptor(&d);
    int rc = BSAQueryObject(handle, &q, &d);
    if (rc == BSA_RC_NO_MATCH)
        return 0;
    for (;;) {
        if (rc != BSA_RC_SUCCESS && rc != BSA_RC_MORE_DATA && rc != BSA_RC_NO_MORE_DATA) {
            char err[1024] = "";
            if (map_common_bsa_errors(err, sizeof err, rc) == 1 && *err)
                msg_print(0, Code, 2, "%s\n", ARGDESC_STRING, err);
            else
                msg_print(170569, Code, 2, "Unable to query the backup.\n");
            return -1;
        }
        struct tm tm = d.createTime;
        const int64_t t = static_cast<int64_t>(qj_mktime2(&tm));
        bool kept = true;
        if (lists) {
            if (!current_opaque(handle, opaque)) {
                msg_print(170569, Code, 2, "Unable to query the backup.\n");
                return -1;
            }
            kept = decodes(*opaque);
        }
        // The bounds hold here too: a later backup never joins the chain.
        if (kept && (!upper || t <= upper) && (!lower || t >= lower))
            walk.add(out, d.objectInfo, t);
        if (rc != BSA_RC_MORE_DATA)
            return 0;
        _qxbsa_init_objectdescriptor(&d);
        rc = BSAGetNextQueryObject(handle, &d);
    }
}

errinfo *do_recovers(iq_restore_options *o)
{
    if (!o->base.database || o->base.database->name.empty())
        return msg_create(170556, Code, "The SAP IQ database to restore is not specified.");
    Session s;
    errinfo *err = restore_with(s, *o);
    if (err)
        err = err_dup(err);
    // A dbspace taken offline comes back online, also after a failure.
    if (s.dbspace_offline && s.logged_in)
        alter_dbspace_online(o->base.debug_logger, s.cmd,
                             o->base.database->readonly_dbspaces.front().c_str());
    if (s.logged_in) {
        const CS_RETCODE rc = ic_logout(&s.ctx, &s.conn, &s.cmd, err ? CS_FAIL : CS_SUCCEED);
        if (rc != CS_SUCCEED && !err)
            err = err_dup(msg_create(171292, Code,
                                     "Unable to log out of the SAP IQ database. Return code: %d.\n",
                                     ARGDESC_INT, std::to_string(rc).c_str()));
    }
    if (s.bsa_open && iq_logout_from_bsa(s.bsa.handle, err ? 2 : 1) != 0 && !err)
        err = err_dup(msg_create(171262, Code, "\nUnable to log out of the XBSA library."));
    return err;
}
