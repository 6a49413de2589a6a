// The instance information queries on the dynamic performance views, over
// the two query patterns of qj_oci_query.
#include "backup/oracle/oci/qj_oci_info.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "backup/oracle/oci/qj_oci_conn.h"
#include "backup/oracle/oci/qj_oci_query.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjencode.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "module/util/tqv_error.h"

namespace {

void replace(char **field, const char *text)
{
    free(*field);
    *field = xstrdup(text);
}

}  // namespace

int qj_oci_version_is_12_or_later(const qj_oci_database *db)
{
    if (!db || !db->version || !isdigit(static_cast<unsigned char>(db->version[0])))
        return 0;
    return strtol(db->version, nullptr, 10) > 11 ? 1 : 0;
}

int is_container_database(qj_oci_database *db)
{
    static const char name[] = "is_container_database()";
    DPRINTF(7, "Entering %s", name);
    if (!qj_oci_version_is_12_or_later(db)) {
        DPRINTF(7, "Leaving %s()\n", name);
        return 0;
    }
    char cdb[15] = "";
    int result = 0;
    if (qj_oci_pattern_b(db, name, "select cdb from v$database", {{cdb, 14, SQLT_STR}}, true, [&] {
            result = strcmp(cdb, "YES") == 0;
            DPRINTF(7, "%s: The database is CDB: %s\n", name, cdb);
            return 0;
        }) != 0)
        return -1;
    if (!result)
        DPRINTF(7, "Leaving %s()\n", name);
    return result;
}

int get_tbsp_and_datafiles(qj_oci_database *db)
{
    static const char name[] = "get_tbsp_and_datafiles()";
    if (!db)
        return -1;
    char status[21] = "", version[255] = "", instance[255] = "";
    if (qj_oci_pattern_a(
            db, "select status, version, instance_name from v$instance",
            {{status, sizeof status, SQLT_STR},
             {version, sizeof version, SQLT_STR},
             {instance, sizeof instance, SQLT_STR}},
            QJ_OCI_ACCEPT_OK, true, true,
            [&] {
                replace(&db->status, status);
                replace(&db->version, version);
                replace(&db->instance_name, instance);
                DPRINTF(6, "INSTANCE STATUS %s\n", status);
                DPRINTF(6, "INSTANCE DB VERSION %s\n", version);
                DPRINTF(6, "INSTANCE DB NAME %s\n", instance);
                return 0;
            },
            nullptr, 6) != 0)
        return -1;
    if (strcmp(db->status, "STARTED") == 0) {
        const char *text = render_string(
            113795, nullptr, "Unable to obtain the list of database objects for '%s': %s",
            ARGDESC_STRING,
            db->credentials->net_service_name ? db->credentials->net_service_name : "",
            ARGDESC_STRING, "The database is not mounted.");
        replace(&db->error_text, text ? text : "");
        return -1;
    }
    db->container_database = is_container_database(db);
    char tname[42] = "", file[525] = "";
    if (db->container_database != 0) {
        unsigned char con_id[OCI_NUMBER_SIZE] = {};
        DPRINTF(5, "CONTAINERS, DATAFILES\n");
        if (qj_oci_pattern_b(
                db, name,
                "select con.con_id, con.name, df.name from v$containers con, v$datafile "
                "df where con.con_id = df.con_id order by con.con_id, df.file#",
                {{con_id, OCI_NUMBER_SIZE, SQLT_VNU},
                 {tname, sizeof tname, SQLT_STR},
                 {file, sizeof file, SQLT_STR}},
                false,
                [&] {
                    uint32_t id = 0;
                    if (!qj_oci_query_number(db, con_id, 4, &id))
                        return -1;
                    const std::string c = tname[0] || !file[0] ? qj_oci_query_utf8(tname) : "?";
                    qj_oci_add_container_datafile(&db->containers, c.c_str(),
                                                  static_cast<int32_t>(id),
                                                  qj_oci_query_utf8(file).c_str());
                    DPRINTF(9, "%-15s  %s\n", c.c_str(), file);
                    return 0;
                },
                false) != 0)
            return -1;
    } else if (qj_oci_pattern_a(
                   db,
                   "select tbsp.name, datafile.name from v$tablespace tbsp, v$datafile datafile "
                   "where datafile.ts# = tbsp.ts#",
                   {{tname, sizeof tname, SQLT_STR}, {file, sizeof file, SQLT_STR}},
                   QJ_OCI_ACCEPT_INFO, true, false,
                   [&] {
                       const std::string t = tname[0] || !file[0] ? qj_oci_query_utf8(tname) : "?";
                       qj_oci_add_tablespace_datafile(&db->tablespaces, t.c_str(),
                                                      qj_oci_query_utf8(file).c_str());
                       DPRINTF(9, "%-15s  %s\n", t.c_str(), file);
                       return 0;
                   },
                   "TABLE SPACES, DATAFILES\n") != 0) {
        return -1;
    }
    return qj_oci_get_logfiles(db);
}

int qj_oci_get_logfiles(qj_oci_database *db)
{
    unsigned char group[OCI_NUMBER_SIZE] = {};
    char member[525] = "";
    if (qj_oci_pattern_a(
            db, "select group#, member from v$logfile",
            {{group, OCI_NUMBER_SIZE, SQLT_VNU}, {member, 524, SQLT_STR}}, QJ_OCI_ACCEPT_OK, true,
            false,
            [&] {
                uint32_t g = 0;
                if (!qj_oci_query_number(db, group, 4, &g))
                    return -1;
                qj_oci_add_log_member(&db->log_members, qj_oci_query_utf8(member).c_str(),
                                      static_cast<int32_t>(g));
                DPRINTF(9, "%s\n", member);
                return 0;
            },
            "LOG FILES\n") != 0)
        return -1;
    return qj_oci_get_log_groups(db);
}

int qj_oci_get_log_groups(qj_oci_database *db)
{
    unsigned char group[OCI_NUMBER_SIZE] = {}, bytes[OCI_NUMBER_SIZE] = {};
    if (qj_oci_pattern_a(
            db, "select group#, bytes from v$log",
            {{group, OCI_NUMBER_SIZE, SQLT_VNU}, {bytes, OCI_NUMBER_SIZE, SQLT_VNU}},
            QJ_OCI_ACCEPT_OK, true, false,
            [&] {
                uint32_t g = 0;
                if (!qj_oci_query_number(db, group, 4, &g))
                    return -1;
                if (!db->functions->OCINumberToText) {
                    DPRINTF(1, "OCINumberToText is missing from the OCI library\n");
                    return -1;
                }
                OraText text[256] = {};
                ub4 size = sizeof text;
                static const char format[] = "999999999999999";
                if (db->functions->OCINumberToText(db->handles->error,
                                                   reinterpret_cast<const OCINumber *>(bytes),
                                                   reinterpret_cast<const OraText *>(format),
                                                   sizeof format - 1, nullptr, 0, &size,
                                                   text) != OCI_SUCCESS) {
                    qj_oci_query_failure(db, "OCINumberToText", 7);
                    return -1;
                }
                std::string s(reinterpret_cast<char *>(text),
                              strnlen(reinterpret_cast<char *>(text), sizeof text));
                const size_t first = s.find_first_not_of(" \t");
                const size_t last = s.find_last_not_of(" \t");
                s = first == std::string::npos ? "" : s.substr(first, last - first + 1);
                DPRINTF(5, "LOGFILE GROUP %d size %s bytes\n", static_cast<int>(g), s.c_str());
                qj_oci_add_log_group(&db->log_groups, static_cast<int32_t>(g), s.c_str());
                return 0;
            },
            "LOG FILES\n") != 0)
        return -1;
    return qj_oci_get_tempfiles(db);
}

namespace {

int file_names(qj_oci_database *db, const char *sql, const char *heading, qj_oci_file_node **list)
{
    char name[525] = "";
    return qj_oci_pattern_a(
        db, sql, {{name, 524, SQLT_STR}}, QJ_OCI_ACCEPT_NO_DATA, true, false,
        [&] {
            qj_oci_add_file_node(list, qj_oci_query_utf8(name).c_str());
            DPRINTF(9, "%s\n", name);
            return 0;
        },
        heading);
}

// One 8-byte unsigned number from the first row.
int one_number(qj_oci_database *db, const char *sql, uint64_t *out)
{
    unsigned char num[OCI_NUMBER_SIZE] = {};
    return qj_oci_pattern_a(db, sql, {{num, OCI_NUMBER_SIZE, SQLT_VNU}}, QJ_OCI_ACCEPT_OK, false,
                            true, [&] { return qj_oci_query_number(db, num, 8, out) ? 0 : -1; });
}

}  // namespace

int qj_oci_get_tempfiles(qj_oci_database *db)
{
    return file_names(db, "select name from v$tempfile", "TEMP FILES:\n", &db->temp_files);
}

int qj_oci_get_controlfiles(qj_oci_database *db)
{
    return file_names(db, "select name from v$controlfile", "CONTROL FILES:\n", &db->control_files);
}

int qj_oci_get_tablespaces(qj_oci_database *db)
{
    char name[42] = "";
    unsigned char ts[OCI_NUMBER_SIZE] = {};
    return qj_oci_pattern_a(
        db, "select NAME, TS#  from v$tablespace",
        {{name, sizeof name, SQLT_STR}, {ts, OCI_NUMBER_SIZE, SQLT_VNU}}, QJ_OCI_ACCEPT_OK, false,
        false,
        [&] {
            int32_t n = 0;
            if (qj_oci_number_to_int(db, reinterpret_cast<const OCINumber *>(ts), 4, 2, &n) != 0) {
                qj_oci_query_failure(db, "OCINumberToInt", 8);
                return -1;
            }
            qj_oci_add_tablespace(&db->tablespaces, qj_oci_query_utf8(name).c_str(), n);
            DPRINTF(5, "%-15s  %d\n", name, n);
            return 0;
        },
        "TABLE SPACES\n");
}

int qj_oci_read_tablespaces(qj_oci_database *db, int mode)
{
    if (!db)
        return -1;
    DPRINTF(5, "Reading table space information.\n");
    return mode == 2 ? qj_oci_get_tablespaces(db) : get_tbsp_and_datafiles(db);
}

int qj_oci_get_database_basic_info(qj_oci_database *db)
{
    static const char name[] = "qj_oci_get_database_basic_info()";
    DPRINTF(7, "Entering %s", name);
    char status[22] = "", version[256] = "", instance[256] = "";
    const int rc = qj_oci_pattern_b(db, name,
                                    "select status, version, instance_name from v$instance",
                                    {{status, sizeof status, SQLT_STR},
                                     {version, sizeof version, SQLT_STR},
                                     {instance, sizeof instance, SQLT_STR}},
                                    true, [&] {
                                        replace(&db->status, status);
                                        replace(&db->version, version);
                                        replace(&db->instance_name, instance);
                                        DPRINTF(6, "AUX INSTANCE STATUS %s\n", status);
                                        DPRINTF(6, "AUX INSTANCE DB VERSION %s\n", version);
                                        DPRINTF(6, "AUX INSTANCE DB NAME %s\n", instance);
                                        return 0;
                                    });
    if (rc == 0)
        DPRINTF(7, "Leaving %s()\n", name);
    return rc;
}

int qj_oci_get_database_dbid(qj_oci_database *db)
{
    static const char name[] = "qj_oci_get_database_dbid()";
    DPRINTF(7, "Entering %s", name);
    unsigned char num[OCI_NUMBER_SIZE] = {};
    const int rc = qj_oci_pattern_b(db, name, "select dbid from v$database",
                                    {{num, OCI_NUMBER_SIZE, SQLT_VNU}}, true, [&] {
                                        return qj_oci_query_number(db, num, 8, &db->dbid) ? 0 : -1;
                                    });
    if (rc == 0)
        DPRINTF(7, "Leaving %s(%d)\n", name, rc);
    return rc;
}

int qj_oci_get_current_scn(qj_oci_database *db)
{
    return one_number(db, "select current_scn from v$database", &db->current_scn);
}

int qj_oci_get_max_log_sequence(qj_oci_database *db)
{
    return one_number(db, "select max(sequence#) from v$log", &db->max_log_sequence);
}

int qj_oci_query_arch_dest_fra(qj_oci_database *db)
{
    static const char name[] = "qj_oci_query_arch_dest_fra";
    DPRINTF(7, "Entering %s\n", name);
    if (!db)
        return -1;
    free(db->archive_destination);
    db->archive_destination = nullptr;
    char buf[525] = "";
    int rc = qj_oci_pattern_b(db, name, "SELECT LOG_MODE FROM V$DATABASE",
                              {{buf, sizeof buf, SQLT_STR}}, true, [&] {
                                  DPRINTF(6, "log_mode: %s\n", buf);
                                  return 0;
                              });
    if (rc == 0 && strcmp(buf, "ARCHIVELOG") == 0) {
        bool fra = false;
        rc = qj_oci_pattern_b(db, name,
                              "SELECT DESTINATION FROM V$ARCHIVE_DEST WHERE STATUS='VALID'",
                              {{buf, sizeof buf, SQLT_STR}}, false, [&] {
                                  DPRINTF(6, "ARCHIVE_LOG DEST: %s\n", buf);
                                  fra = strcmp(buf, "USE_DB_RECOVERY_FILE_DEST") == 0;
                                  return fra ? 1 : 0;
                              });
        if (rc == 1)
            rc = 0;
        if (rc == 0 && fra) {
            memset(buf, 0, sizeof buf);
            rc = qj_oci_pattern_b(db, name, "SELECT NAME FROM V$RECOVERY_FILE_DEST",
                                  {{buf, sizeof buf, SQLT_STR}}, true, [&] {
                                      DPRINTF(6, "FRA: %s\n", buf);
                                      if (buf[0])
                                          db->archive_destination = xstrdup(buf);
                                      return 0;
                                  });
        }
    }
    DPRINTF(7, "Leaving %s(%d)\n", name, rc);
    return rc;
}

int find_proxy_copy(qj_oci_database *db, int from_controlfile)
{
    static const char name[] = "find_proxy_copy()";
    DPRINTF(7, "Entering %s", name);
    if (!db)
        return 0;
    unsigned char num[OCI_NUMBER_SIZE] = {};
    bool any = false;
    const int rc =
        qj_oci_pattern_b(db, name,
                         from_controlfile ? "SELECT RECID FROM V$PROXY_DATAFILE"
                                          : "SELECT RECID FROM RC_PROXY_DATAFILE",
                         {{num, OCI_NUMBER_SIZE, SQLT_VNU}}, true, [&] {
                             uint64_t recid = 0;
                             any = qj_oci_number_to_int(db,
                                                        reinterpret_cast<const OCINumber *>(num), 8,
                                                        0, &recid) == 0 &&
                                   recid != 0;
                             return 0;
                         });
    if (rc != 0) {
        db->proxy_copies = 0;
        return 0;
    }
    DPRINTF(7, any ? "Find proxy backups.\n" : "No proxy backups is found.\n");
    db->proxy_copies = any ? 1 : 0;
    DPRINTF(7, "Leaving %s(%d)\n", name, 1);
    return 1;
}

namespace {

// An Oracle date as text in `format`: 0 with the text, or -1 with Oracle's
// text read into `text`.
int date_text(qj_oci_database *db, const unsigned char *date, const char *format, char *text,
              size_t size, const char *name)
{
    if (!db->functions->OCIDateToText) {
        snprintf(text, size, "OCIDateToText is missing from the OCI library");
        DPRINTF(1, "%s: %s\n", name, text);
        return -1;
    }
    ub4 len = static_cast<ub4>(size);
    const sword rc = db->functions->OCIDateToText(db->handles->error,
                                                  reinterpret_cast<const OCIDate *>(date),
                                                  reinterpret_cast<const OraText *>(format),
                                                  static_cast<ub1>(strlen(format)), nullptr, 0,
                                                  &len, reinterpret_cast<OraText *>(text));
    if (rc == OCI_SUCCESS)
        return 0;
    sb4 code = 0;
    qj_oci_get_error(db, &code, text, size);
    DPRINTF(1, "%s: qjOCIDateToText() failure with %d\n", name, rc);
    DPRINTF(1, "%s: Error - %.*s %s\n", name, static_cast<int>(strlen(text)), text, format);
    return -1;
}

// The count statement sizes the array, the names statement fills it.
int name_array(qj_oci_database *db, const char *name, const char *count_sql, const char *names_sql,
               const char *count_line, const char *heading, char ***out)
{
    if (!db || !out)
        return -1;
    int32_t count = 0;
    if (qj_oci_pattern_b(db, name, count_sql, {{&count, 4, SQLT_INT}}, true, [] { return 0; }) != 0)
        return -1;
    DPRINTF(6, count_line, name, count);
    if (count < 0)
        count = 0;
    *out = static_cast<char **>(xcalloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    char ts[42] = "";
    int32_t stored = 0;
    return qj_oci_pattern_a(
        db, names_sql, {{ts, sizeof ts, SQLT_STR}}, QJ_OCI_ACCEPT_OK, false, false,
        [&] {
            // Room for the names the count gave and the closing none only.
            if (ts[0] && stored < count) {
                (*out)[stored++] = xstrdup(ts);
                DPRINTF(5, "%-15s\n", ts);
            }
            return 0;
        },
        heading);
}

int one_text(qj_oci_database *db, const char *name, const char *sql, int width, char **out,
             bool pattern_a, const char *bad_args, const char *empty_line)
{
    if (!db || !out || *out) {
        DPRINTF(1, bad_args, name);
        return -1;
    }
    std::string buf(static_cast<size_t>(width), '\0');
    auto keep = [&] {
        if (pattern_a == false)
            DPRINTF(6, "%s: FRA_status_result %s\n", name, buf.c_str());
        return 0;
    };
    const int rc = pattern_a ? qj_oci_pattern_a(db, sql, {{buf.data(), width, SQLT_STR}},
                                                QJ_OCI_ACCEPT_OK, false, true, keep)
                             : qj_oci_pattern_b(db, name, sql, {{buf.data(), width, SQLT_STR}},
                                                true, keep);
    if (rc != 0)
        return -1;
    const std::string value = qj_oci_query_utf8(buf.c_str());
    if (value.empty()) {
        DPRINTF(1, "%s", empty_line);
        return -1;
    }
    *out = xstrdup(value.c_str());
    return 0;
}

}  // namespace

int qj_oci_get_max_resetlogs_change_timestamp(qj_oci_database *db, const char *date_format)
{
    static const char name[] = "qj_oci_get_max_resetlogs_change_timestamp()";
    if (!db || !date_format)
        return -1;
    DPRINTF(6, "%s: Get max resetlogs change.\n", name);
    if (one_number(db, "select max(resetlogs_change#) from v$log_history",
                   &db->max_resetlogs_change) != 0)
        return -1;
    DPRINTF(6, "%s: max resetlogs_change %llu.\n", name,
            static_cast<unsigned long long>(db->max_resetlogs_change));
    DPRINTF(6, "%s: Get max resetlogs time.\n", name);
    unsigned char date[8] = {};
    int rc = qj_oci_pattern_b(db, name, "select max(resetlogs_time) from v$log_history",
                              {{date, sizeof date, SQLT_ODT}}, true, [] { return 0; });
    if (rc != 0)
        return -1;
    char text[256] = "";
    if (date_text(db, date, date_format, text, sizeof text, name) != 0)
        return -1;
    replace(&db->max_resetlogs_time, text);
    DPRINTF(6, "%s: Max timestamp in String format %s\n", name, text);
    return 0;
}

int qj_oci_get_max_bkp_pit(char *max_bkp_time, qj_oci_database *db, int from_controlfile,
                           uint64_t db_key)
{
    static const char name[] = "qj_oci_get_max_bkp_pit()";
    DPRINTF(7, "Entering %s\n", name);
    if (!db)
        return -1;
    db->max_backup_scn = db->max_backup_sequence = 0;
    if (!max_bkp_time) {
        DPRINTF(6, "Parameter max_bkp_time is not valid.\n");
        return -1;
    }
    max_bkp_time[0] = 0;
    char summary[256], sequence[256];
    if (from_controlfile) {
        snprintf(summary, sizeof summary, "%s",
                 "SELECT MAX_NEXT_CHANGE#, MAX_NEXT_TIME FROM V$BACKUP_ARCHIVELOG_SUMMARY");
        snprintf(sequence, sizeof sequence, "%s",
                 "SELECT MAX(SEQUENCE#) FROM V$BACKUP_ARCHIVELOG_DETAILS");
    } else {
        snprintf(summary, sizeof summary,
                 "SELECT MAX_NEXT_CHANGE#, MAX_NEXT_TIME FROM RC_BACKUP_ARCHIVELOG_SUMMARY WHERE "
                 "DB_KEY=%lu",
                 static_cast<unsigned long>(db_key));
        snprintf(sequence, sizeof sequence,
                 "SELECT MAX(SEQUENCE#) FROM RC_BACKUP_ARCHIVELOG_DETAILS WHERE DB_KEY=%lu",
                 static_cast<unsigned long>(db_key));
    }
    unsigned char scn[OCI_NUMBER_SIZE] = {}, date[8] = {};
    bool any = false;
    int rc = qj_oci_pattern_b(db, name, summary,
                              {{scn, OCI_NUMBER_SIZE, SQLT_VNU}, {date, sizeof date, SQLT_ODT}},
                              true, [&] {
                                  any = true;
                                  return 0;
                              });
    if (rc == 0 && any) {
        if (!qj_oci_query_number(db, scn, 8, &db->max_backup_scn)) {
            rc = -1;
        } else {
            DPRINTF(7, "%s: max_backup_scn=%llu\n", name,
                    static_cast<unsigned long long>(db->max_backup_scn));
            char text[256] = "";
            if (date_text(db, date, "DD/MM/YYYY-HH24:MI:SS", text, sizeof text, name) != 0) {
                snprintf(max_bkp_time, 256, "%s", text);
                tqv_error_t err = tqv_error_raise("qj_oci_get_max_bkp_pit()", TQV_AREA_CLIENT,
                                                  TQV_ERR_BAD_VALUE, 122699,
                                                  "qjOCIDateToText() failed");
                char *ascii = tqv_error_get_ascii_text(err);
                tqv_error_destroy(err);
                free(db->error_text);
                db->error_text = ascii ? ascii : xstrdup("qjOCIDateToText() failed");
                rc = -1;
            } else {
                snprintf(max_bkp_time, 256, "%s", text);
                DPRINTF(6, "%s: Max timestamp in String format %s\n", name, text);
            }
        }
    }
    if (rc == 0) {
        unsigned char seq[OCI_NUMBER_SIZE] = {};
        any = false;
        rc = qj_oci_pattern_b(db, name, sequence, {{seq, OCI_NUMBER_SIZE, SQLT_VNU}}, true, [&] {
            any = true;
            return 0;
        });
        if (rc == 0 && any) {
            if (!qj_oci_query_number(db, seq, 8, &db->max_backup_sequence))
                rc = -1;
            else
                DPRINTF(7, "%s: max_backup_sequence=%llu\n", name,
                        static_cast<unsigned long long>(db->max_backup_sequence));
        }
    }
    DPRINTF(7, "Leaving %s(%d)\n", name, rc);
    return rc;
}

int qj_oci_get_rollback_tbsp(qj_oci_database *db, char ***names)
{
    return name_array(db, "qj_oci_get_rollback_tbsp()",
                      "select count(distinct tablespace_name) from dba_rollback_segs",
                      "select distinct(tablespace_name) from dba_rollback_segs",
                      "%s: Number of the rollback-seg tablespaces %d\n", "ROLLBACK TABLE SPACES\n",
                      names);
}

int qj_oci_get_undo_tablespaces(qj_oci_database *db, char ***names)
{
    return name_array(db, "qj_oci_get_undo_tablespaces()",
                      "select count(tablespace_name) from dba_tablespaces where contents='UNDO'",
                      "select tablespace_name from dba_tablespaces where contents='UNDO'",
                      "%s: Number of the UNDO tablespaces %d\n", "UNDO TABLE SPACES\n", names);
}

int qj_oci_get_temporary_tablespaces(qj_oci_database *db, char ***names)
{
    return name_array(
        db, "qj_oci_get_temporary_tablespaces()",
        "select count(distinct tablespace_name) from dba_tablespaces where contents='TEMPORARY'",
        "select tablespace_name from dba_tablespaces where contents='TEMPORARY'",
        "%s: Number of the TEMPORARY tablespaces %d\n", "TEMPORARY TABLE SPACES\n", names);
}

int qj_oci_get_undo_tbsp_name(qj_oci_database *db, char **out)
{
    return one_text(db, "qj_oci_get_undo_tbsp_name()",
                    "select value, name from v$parameter where name='undo_tablespace'", 256, out,
                    true, "qj_oci_get_undo_tbsp_name() - function parameters are invalid\n",
                    "qj_oci_get_undo_tbsp_name() - memory allocation error.\n");
}

int qj_oci_get_FRA_status(qj_oci_database *db, char **out)
{
    return one_text(db, "qj_oci_get_FRA_status()", "select name from v$recovery_file_dest", 256,
                    out, false, "%s - function parameters are invalid\n",
                    "qj_oci_get_FRA_status() - memory allocation error.\n");
}
