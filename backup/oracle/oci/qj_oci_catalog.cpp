// The recovery-catalogue queries: databases and version, container,
// root-container and tablespace datafiles, temp files, redo logs, and the
// pluggable-database test.
#include "backup/oracle/oci/qj_oci_catalog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/oracle/oci/qj_oci_info.h"
#include "backup/oracle/oci/qj_oci_query.h"
#include "liblocal/core/qjalloc.h"
#include "messages/debug.h"

namespace {

constexpr int STOP = 1;  // a row callback's "no further rows, success"

std::string keyed(const char *format, uint64_t a, uint64_t b = 0)
{
    char sql[256];
    snprintf(sql, sizeof sql, format, static_cast<unsigned long>(a), static_cast<unsigned long>(b));
    return sql;
}

// A key column: valid and non-zero, else the member's line and the end of
// the rows.
bool key(const qj_oci_database *db, const unsigned char *num, uint64_t *out, const char *name,
         const char *message)
{
    *out = 0;
    if (qj_oci_number_to_int(db, reinterpret_cast<const OCINumber *>(num), 8, 0, out) == 0 &&
        *out != 0)
        return true;
    DPRINTF(6, message, name);
    return false;
}

// Pattern B with the member's framing lines; STOP becomes success.
int member(qj_oci_database *db, const char *name, const std::string &sql,
           std::vector<qj_oci_column> cols, const std::function<int()> &row, bool fetch_line = true)
{
    DPRINTF(7, "Entering %s", name);
    const int rc = qj_oci_pattern_b(db, name, sql.c_str(), std::move(cols), false, row);
    if (rc == -1)
        return -1;
    if (fetch_line)
        DPRINTF(7, "Fetch the data.\n");
    DPRINTF(7, "Leaving %s(%d)\n", name, 0);
    return 0;
}

}  // namespace

int qj_oci_get_database_info_from_catalog(qj_oci_database *db)
{
    static const char name[] = "qj_oci_get_database_info_from_catalog()";
    if (!db)
        return -1;
    DPRINTF(7, "Entering %s\n", name);
    DPRINTF(5, "get_database_info_from_catalog()\n");
    unsigned char k[3][OCI_NUMBER_SIZE] = {};
    char dbname[42] = "";
    int rc = qj_oci_pattern_b(
        db, name, "SELECT DB_KEY,DBINC_KEY,DBID,NAME FROM RC_DATABASE",
        {{k[0], OCI_NUMBER_SIZE, SQLT_VNU},
         {k[1], OCI_NUMBER_SIZE, SQLT_VNU},
         {k[2], OCI_NUMBER_SIZE, SQLT_VNU},
         {dbname, sizeof dbname, SQLT_STR}},
        false, [&] {
            uint64_t db_key = 0, dbinc_key = 0, dbid = 0;
            if (!key(db, k[0], &db_key, name, "%s: Unable to obtain valid db_key from Oracle.\n") ||
                !key(db, k[1], &dbinc_key, name,
                     "%s: Unable to obtain valid dbinc_key from Oracle.\n") ||
                !key(db, k[2], &dbid, name, "%s: Unable to obtain valid dbid from Oracle.\n"))
                return STOP;
            const std::string n = qj_oci_query_utf8(dbname);
            DPRINTF(7, "%s: db_key=%llu, dbinc_key=%llu, dbid=%llu, utf8_db_name=%s\n", name,
                    static_cast<unsigned long long>(db_key),
                    static_cast<unsigned long long>(dbinc_key),
                    static_cast<unsigned long long>(dbid), n.c_str());
            qj_oci_add_catalog_db(&db->catalog_databases, n.c_str(), db_key, dbinc_key, dbid);
            memset(k, 0, sizeof k);
            return 0;
        });
    if (rc == -1)
        return -1;
    DPRINTF(5, "Got DB information from catalog database.\n");
    char version[256] = "";
    rc = qj_oci_pattern_b(db, name, "SELECT * FROM RCVER", {{version, sizeof version, SQLT_STR}},
                          true, [&] {
                              DPRINTF(6, "INSTANCE DB VERSION %s\n", version);
                              free(db->version);
                              db->version = xstrdup(version);
                              return 0;
                          });
    if (rc == -1)
        return -1;
    DPRINTF(7, "Leaving %s(%d)\n", name, 0);
    return 0;
}

int qj_oci_query_container_datafle_from_catalog(qj_oci_database *db, uint64_t db_key,
                                                uint64_t dbinc_key)
{
    static const char name[] = "qj_oci_query_container_datafle_from_catalog()";
    unsigned char con[OCI_NUMBER_SIZE] = {};
    char pdb[42] = "", file[525] = "";
    return member(db, name,
                  keyed("SELECT CON_ID, PDB_NAME, NAME FROM RC_DATAFILE WHERE DB_KEY=%lu and  "
                        "DBINC_KEY=%lu AND CON_ID > 1",
                        db_key, dbinc_key),
                  {{con, OCI_NUMBER_SIZE, SQLT_VNU},
                   {pdb, sizeof pdb, SQLT_STR},
                   {file, sizeof file, SQLT_STR}},
                  [&] {
                      uint64_t id = 0;
                      if (!key(db, con, &id, name,
                               "%s: Unable to obtain valid con_id from Oracle."))
                          return STOP;
                      qj_oci_add_container_datafile(&db->containers, qj_oci_query_utf8(pdb).c_str(),
                                                    static_cast<int32_t>(id),
                                                    qj_oci_query_utf8(file).c_str());
                      memset(con, 0, sizeof con);
                      return 0;
                  });
}

int qj_oci_query_rootcontainer_datafle_from_catalog(qj_oci_database *db, uint64_t db_key,
                                                    uint64_t dbinc_key)
{
    static const char name[] = "qj_oci_query_rootcontainer_datafle_from_catalog()";
    unsigned char con[OCI_NUMBER_SIZE] = {};
    char file[525] = "";
    return member(db, name,
                  keyed("SELECT CON_ID, NAME FROM RC_DATAFILE WHERE DB_KEY=%lu and  "
                        "DBINC_KEY=%lu AND CON_ID = 1",
                        db_key, dbinc_key),
                  {{con, OCI_NUMBER_SIZE, SQLT_VNU}, {file, sizeof file, SQLT_STR}}, [&] {
                      uint64_t id = 0;
                      if (!key(db, con, &id, name,
                               "%s: Unable to obtain valid container id from Oracle."))
                          return STOP;
                      qj_oci_add_container_datafile(&db->containers, "CDB$ROOT",
                                                    static_cast<int32_t>(id),
                                                    qj_oci_query_utf8(file).c_str());
                      memset(con, 0, sizeof con);
                      return 0;
                  });
}

int qj_oci_query_tablespace_datafile_from_catalog(qj_oci_database *db, uint64_t db_key,
                                                  uint64_t dbinc_key)
{
    static const char name[] = "qj_oci_query_tablespace_datafile_from_catalog()";
    char ts[42] = "", file[525] = "";
    return member(db, name,
                  keyed("SELECT TABLESPACE_NAME, NAME FROM RC_DATAFILE WHERE DB_KEY=%lu AND  "
                        "DBINC_KEY=%lu",
                        db_key, dbinc_key),
                  {{ts, sizeof ts, SQLT_STR}, {file, sizeof file, SQLT_STR}}, [&] {
                      qj_oci_add_tablespace_datafile(&db->tablespaces,
                                                     qj_oci_query_utf8(ts).c_str(),
                                                     qj_oci_query_utf8(file).c_str());
                      return 0;
                  });
}

int qj_oci_query_temp_file_from_catalog(qj_oci_database *db, uint64_t db_key, uint64_t dbinc_key)
{
    static const char name[] = "qj_oci_query_temp_file_from_catalog()";
    char file[525] = "";
    return member(db, name,
                  keyed("select NAME FROM RC_TEMPFILE WHERE DB_KEY=%lu and  DBINC_KEY=%lu", db_key,
                        dbinc_key),
                  {{file, sizeof file, SQLT_STR}}, [&] {
                      DPRINTF(9, "%s\n", file);
                      qj_oci_add_file_node(&db->temp_files, qj_oci_query_utf8(file).c_str());
                      return 0;
                  });
}

int qj_oci_query_redo_log_from_catalog(qj_oci_database *db, uint64_t db_key, uint64_t dbinc_key)
{
    static const char name[] = "qj_oci_query_redo_log_from_catalog()";
    unsigned char group[OCI_NUMBER_SIZE] = {}, bytes[OCI_NUMBER_SIZE] = {};
    char file[525] = "";
    return member(db, name,
                  keyed("select GROUP#, NAME, BYTES FROM RC_REDO_LOG WHERE DB_KEY=%lu and  "
                        "DBINC_KEY=%lu",
                        db_key, dbinc_key),
                  {{group, OCI_NUMBER_SIZE, SQLT_VNU},
                   {file, sizeof file, SQLT_STR},
                   {bytes, OCI_NUMBER_SIZE, SQLT_VNU}},
                  [&] {
                      uint64_t g = 0, b = 0;
                      if (!key(db, group, &g, name,
                               "%s: Unable to obtain valid group from Oracle.") ||
                          !key(db, bytes, &b, name,
                               "%s: Unable to obtain valid bytes from Oracle."))
                          return STOP;
                      qj_oci_add_log_member(&db->log_members, qj_oci_query_utf8(file).c_str(),
                                            static_cast<int32_t>(g));
                      char size[40];
                      snprintf(size, sizeof size, "%llu", static_cast<unsigned long long>(b));
                      qj_oci_add_log_group(&db->log_groups, static_cast<int32_t>(g), size);
                      memset(group, 0, sizeof group);
                      memset(bytes, 0, sizeof bytes);
                      return 0;
                  });
}

int qj_oci_is_container_db_from_catalog(qj_oci_database *db, uint64_t db_key)
{
    static const char name[] = "qj_oci_is_container_db_from_catalog()";
    DPRINTF(7, "Entering %s", name);
    if (!qj_oci_version_is_12_or_later(db))
        return 0;
    char pdb[42] = "";
    int result = 0;
    if (qj_oci_pattern_b(db, name,
                         keyed("SELECT NAME FROM RC_PDBS WHERE DB_KEY=%lu", db_key).c_str(),
                         {{pdb, sizeof pdb, SQLT_STR}}, true, [&] {
                             result = pdb[0] != 0;
                             return 0;
                         }) != 0)
        return 0;
    if (result)
        DPRINTF(7, "Leaving %s()\n", name);
    return result;
}
