// DB2 library initialisation, the path formatters and the database inventory
// (directory, table spaces, containers, DSF feature, partitions).
#include "db2/qvrdb2_inventory.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db2/db2_admin.h"
#include "db2/qvrdb2_api.h"
#include "db2/qvrdb2_cli.h"
#include "db2/qvrdb2_sqlinfo.h"
#include "db2/qvrdb2_utils.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"

namespace {

constexpr size_t kPath = QVRDB2_LIB_PATH_MAX;
char *previous_db2path = nullptr;

typedef int (*setattr_fn)(db2_cli_handle_t, int32_t, intptr_t, int32_t);
typedef int (*alloc_fn)(int16_t, db2_cli_handle_t, db2_cli_handle_t *);
typedef int (*exec_fn)(db2_cli_handle_t, const char *, int32_t);
typedef int (*bind_fn)(db2_cli_handle_t, uint16_t, int16_t, void *, int64_t, int64_t *);
typedef int (*fetch_fn)(db2_cli_handle_t);
typedef int (*free_fn)(int16_t, db2_cli_handle_t);

tqv_error_t raise(const char *fn, errinfo *rec)
{
    tqv_error_t e = tqv_error_from_errinfo(fn, 0, 16, rec);
    msg_free(rec);
    return e;
}

tqv_error_t not_loaded(const char *fn)
{
    return raise(fn, msg_create(0, 53000, "%s: the DB2 API is not loaded.", ARGDESC_STRING, fn));
}

bool ends_with(const std::string &s, const char *tail, bool nocase = false)
{
    const size_t n = strlen(tail);
    if (s.size() < n)
        return false;
    return nocase ? strcasecmp(s.c_str() + s.size() - n, tail) == 0
                  : s.compare(s.size() - n, n, tail) == 0;
}

bool exists(const std::string &path)
{
    qj_stat_t sb;
    return qj_stat(path.c_str(), &sb) == 0;
}

// An SQLCA condition of the directory scan: an error for status 2, a
// reported warning (and none) for status 1.
tqv_error_t scan_condition(tqv_logger_t logger, const char *fn, sqlca *ca, int msgnum,
                           const char *format)
{
    const int status = GetDb2SqlInfoStatus(ca);
    if (status == 0)
        return nullptr;
    int32_t code = 0;
    char msg[1024], state[1024];
    GetSqlInfo(ca, &code, msg, sizeof msg, state, sizeof state);
    tqv_error_t e = raise(fn, msg_create(msgnum, 53000, format, ARGDESC_STRING, "SQLCODE",
                                         ARGDESC_INT, std::to_string(code).c_str(), ARGDESC_STRING,
                                         msg, ARGDESC_STRING, state));
    if (status == 2)
        return e;
    PrintWarningMsg(logger, e);
    tqv_error_destroy(e);
    return nullptr;
}

tqv_error_t sqlerror(const char *fn, int msgnum, const char *format, int rc,
                     const char *subject = nullptr)
{
    const std::string code = std::to_string(rc);
    return raise(fn, subject ? msg_create(msgnum, 53000, format, ARGDESC_STRING, subject,
                                          ARGDESC_STRING, "SQLERROR", ARGDESC_INT, code.c_str())
                             : msg_create(msgnum, 53000, format, ARGDESC_STRING, "SQLERROR",
                                          ARGDESC_INT, code.c_str()));
}

void log_error(tqv_logger_t logger, tqv_error_t e)
{
    if (e && e->err)
        tqv_logger_errinfo_msg_level(logger, 1, e->err);
}

void disconnect(tqv_logger_t logger, db2_cli_handle_t *connection)
{
    if (!connection)
        return;
    tqv_error_t e = DbDisconnect(logger, connection);
    if (e) {
        log_error(logger, e);
        tqv_error_destroy(e);
    }
    free(connection);
}

void set_instance(const char *instance)
{
    if (!instance)
        return;
    char text[257];
    snprintf(text, sizeof text, "DB2INSTANCE=%s", instance);
    kxdb2_put_env(text);
}

bool cli_ok(int rc)
{
    return rc == DB2CLI_SUCCESS || rc == DB2CLI_SUCCESS_WITH_INFO;
}

}  // namespace

tqv_error_t DbLibInit(tqv_logger_t logger, const char *db2path, int kind)
{
    const char *fn = "DbLibInit";
    tqv_logger_msg_level(logger, 5, "%s: Entering.", fn);
    tqv_logger_msg_level(logger, 5, "%s: db2path = %s", fn, db2path ? db2path : "");
    tqv_error_t e = nullptr;
    if (!db2path) {
        e = raise(fn, msg_create(93432, 53000, "DB2 library path was not specified."));
    } else {
        if (!previous_db2path) {
            tqv_logger_msg_level(logger, 5, "%s: previous_db2path is null.", fn);
            previous_db2path = xstrdup(db2path);
        }
        if (strcmp(previous_db2path, db2path) != 0) {
            tqv_logger_msg_level(logger, 5,
                                 "%s: we have another lib path '%s'.  Previous path is '%s'", fn,
                                 db2path, previous_db2path);
            close_db2_api(logger);
            free(previous_db2path);
            previous_db2path = xstrdup(db2path);
        }
        close_db2_api(logger);
        char *dir = nullptr;
        if (kind == 1) {
            dir = FormatDB2Path(logger, db2path);
        } else if (kind == 2) {
            dir = FormatDB2PathRA(logger, db2path);
        } else if (kind == 3) {
            tqv_logger_msg_level(logger, 5, "%s(): DB2_LIB_PATH proceeding to load_db2_api()", fn);
        } else {
            tqv_logger_msg_level(logger, 5, "%s(): Empty PATH error", fn);
        }
        tqv_logger_msg_level(logger, 5, "%s: Loading IBM DB2 API libs", fn);
        e = load_db2_api(logger, dir ? dir : db2path);
        free(dir);
        tqv_logger_msg_level(logger, 5, e ? "%s() failed" : "%s() succeeded", fn);
    }
    tqv_logger_exit_msg(logger, fn, e);
    return e;
}

char *FormatDB2Path(tqv_logger_t logger, const char *home)
{
    const char *fn = "FormatDB2Path";
    if (!home)
        return nullptr;
    if (strlen(home) > kPath - 1) {
        tqv_logger_msg_level(logger, 5, "%s: The length of the DB2 path %s is larger than %d.", fn,
                             home, static_cast<int>(kPath));
        return nullptr;
    }
    std::string p = home;
    if (p.size() > 1 && (p.back() == '/' || p.back() == '\\'))
        p.pop_back();
    if (p[0] == '/') {
        if (ends_with(p, "/lib"))
            return nullptr;
        if (ends_with(p, "sqllib")) {
            tqv_logger_msg_level(logger, 5, "%s: Concatenating \"/lib\" to INSTHOME.", fn);
            p += "/lib";
        } else {
            tqv_logger_msg_level(logger, 5, "%s: Concatenating \"/sqllib/lib\" to INSTHOME.", fn);
            p += "/sqllib/lib";
        }
        return xstrdup(p.c_str());
    }
    if (ends_with(p, "bin", true))
        return nullptr;
    tqv_logger_msg_level(logger, 5, "%s: Concatenating \"\\BIN\" to DB2PATH.", fn);
    p += "\\BIN";
    return xstrdup(p.c_str());
}

char *FormatDB2PathRA(tqv_logger_t logger, const char *path)
{
    const char *fn = "FormatDB2PathRA";
    if (!path)
        return nullptr;
    std::string p(path, strnlen(path, kPath - 1));
    if (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (!p.empty() && p[0] == '/') {
        if (exists(p + "/lib64"))
            return xstrdup((p + "/lib64").c_str());
        if (exists(p + "/lib"))
            return xstrdup((p + "/lib").c_str());
        return nullptr;
    }
    if (p.size() > 2 && ends_with(p, "bin", true))
        return nullptr;
    tqv_logger_msg_level(logger, 5, "%s: Concatenating \"\\BIN\" to DB2PATH.", fn);
    p += "\\BIN";
    return qj_access(p.c_str(), F_OK) == 0 ? xstrdup(p.c_str()) : nullptr;
}

tqv_error_t DbGetDatabaseList(tqv_logger_t logger, const char *home, const char *instance,
                              attr **out)
{
    set_instance(instance);
    if (tqv_error_t e = DbLibInit(logger, home, 1))
        return e;
    return GetDatabaseListCommon(logger, out);
}

tqv_error_t DbGetDatabaseListRA(tqv_logger_t logger, const char *path, const char *instance,
                                attr **out)
{
    set_instance(instance);
    if (tqv_error_t e = DbLibInit(logger, path, 2))
        return e;
    return GetDatabaseListCommon(logger, out);
}

tqv_error_t GetDatabaseListCommon(tqv_logger_t logger, attr **out)
{
    const char *fn = "GetDatabaseListCommon";
    if (out)
        *out = nullptr;
    if (!libdb2_API)
        return not_loaded(fn);
    const uint32_t version = static_cast<uint32_t>(get_db2_version(logger));
    sqlca ca = {};
    db2DbDirOpenScanStruct open = {};
    int rc = reinterpret_cast<db2_versioned_fn>(libdb2_API->db2DbDirOpenScan)(version, &open, &ca);
    tqv_error_t e = nullptr;
    attr *list = nullptr;
    if (rc != 0) {
        e = sqlerror(fn, 64619,
                     "Unable to retrieve system database directory due to directory request "
                     "failure, %s : %d.",
                     rc);
    } else {
        e = scan_condition(logger, fn, &ca, 64620,
                           "Unable to retrieve system database directory due to directory request "
                           "failure, %s : %d, "
                           "%s %s.");
        for (unsigned n = 1; !e && n <= open.oNumEntries; ++n) {
            ca = {};
            db2DbDirNextEntryStruct next = {open.oHandle, nullptr};
            rc = reinterpret_cast<db2_versioned_fn>(libdb2_API->db2DbDirGetNextEntry)(version,
                                                                                      &next, &ca);
            if (rc != 0) {
                e = sqlerror(fn, 64621,
                             "Unable to traverse system database directory due to directory "
                             "request failure, %s : %d.",
                             rc);
                break;
            }
            e = scan_condition(logger, fn, &ca, 64622,
                               "Unable to traverse system database directory due to directory "
                               "request failure, %s : "
                               "%d, %s %s.");
            if (e)
                break;
            // An entry DB2 did not give is no alias: the scan is refused.
            if (!next.poDbDirEntry) {
                e = sqlerror(fn, 64621,
                             "Unable to traverse system database directory due to directory "
                             "request failure, %s : %d.",
                             -1);
                break;
            }
            char alias[9];
            snprintf(alias, sizeof alias, "%.8s", next.poDbDirEntry->alias);
            remove_buffering_space(alias);
            char name[32];
            snprintf(name, sizeof name, "DB%u", n);
            attrlist_add(&list, name, alias);
        }
    }
    sqlca close_ca = {};
    db2DbDirCloseScanStruct close = {open.oHandle};
    reinterpret_cast<db2_versioned_fn>(libdb2_API->db2DbDirCloseScan)(version, &close, &close_ca);
    if (e) {
        attrlist_free(list);
        return e;
    }
    if (out)
        *out = list;
    else
        attrlist_free(list);
    return nullptr;
}

tqv_error_t DbGetTableSpaceList(tqv_logger_t logger, const char *alias, const char *user,
                                const char *password, attr **out)
{
    const char *fn = "DbGetTableSpaceList";
    if (out)
        *out = nullptr;
    db2_cli_handle_t *connection = nullptr;
    if (tqv_error_t e = DbConnect(logger, alias, user, password, 0, &connection))
        return e;
    sqlca ca = {};
    uint32_t count = 0;
    SQLB_TBSPQRY_DATA **spaces = nullptr;
    const int rc = reinterpret_cast<sqlbmtsq_fn>(libdb2_API->sqlbmtsq)(&ca, &count, &spaces, 0xfffd,
                                                                       0xfffe);
    disconnect(logger, connection);
    tqv_error_t e = nullptr;
    if (rc != 0) {
        e = raise(
            fn,
            msg_create(
                64631, 53000,
                "Unable to get table spaces list from %s due to query request failure, %s : %d.",
                ARGDESC_STRING, alias, ARGDESC_STRING, "SQLERROR", ARGDESC_INT,
                std::to_string(rc).c_str()));
    } else {
        attr *list = nullptr;
        for (uint32_t i = 0; spaces && i < count; ++i) {
            const SQLB_TBSPQRY_DATA *s = spaces[i];
            if (!s)
                continue;
            char name[32], id[16], space[sizeof s->name + 1];
            snprintf(name, sizeof name, "TBSP%lu", static_cast<unsigned long>(i + 1));
            snprintf(id, sizeof id, "%d", static_cast<int>(s->id));
            const size_t len = s->nameLen < sizeof s->name ? s->nameLen : sizeof s->name;
            memcpy(space, s->name, len);
            space[len] = '\0';
            attrlist_add(&list, name, id);
            attrlist_add(&list, name, space);
        }
        if (out)
            *out = list;
        else
            attrlist_free(list);
    }
    if (spaces) {
        sqlca free_ca = {};
        reinterpret_cast<sqlefmem_fn>(libdb2_API->sqlefmem_api)(&free_ca, spaces);
    }
    return e;
}

tqv_error_t DbGetContainerInfo(tqv_logger_t logger, const char *alias, const char *user,
                               const char *password, long partition, int flags, val **out)
{
    const char *fn = "DbGetTableContainerInfo";
    if (!alias || !*alias)
        return nullptr;
    db2_cli_handle_t *connection = nullptr;
    if (tqv_error_t e = DbConnect(logger, alias, user, password, partition, &connection))
        return e;
    sqlca ca = {};
    uint32_t count = 0;
    SQLB_TBSCONTQRY_DATA *containers = nullptr;
    const int rc = reinterpret_cast<sqlbtcq_fn>(libdb2_API->sqlbtcq)(&ca, 0xfffe, &count,
                                                                     &containers);
    tqv_error_t e = nullptr;
    if (rc != 0) {
        e = raise(fn,
                  msg_create(123459, 53000, "Could not obtain container information '%s' : %d.",
                             ARGDESC_STRING, "SQLERROR", ARGDESC_INT, std::to_string(rc).c_str()));
    } else {
        for (uint32_t i = 0; containers && i < count; ++i) {
            const SQLB_TBSCONTQRY_DATA &c = containers[i];
            std::string text;
            if (flags & 0x10)
                text += std::to_string(static_cast<int>(c.tbsID)) + ",";
            if (flags & 0x1000) {
                const char *word = c.contType == 0                      ? "PATH"
                                   : c.contType == 1 || c.contType == 5 ? "DEVICE"
                                   : c.contType == 2 || c.contType == 6 ? "FILE"
                                                                        : "UNKNOWN";
                text += std::string(word) + ",";
            }
            text.append(c.name,
                        strnlen(c.name, c.nameLen < sizeof c.name ? c.nameLen : sizeof c.name));
            if (out)
                vallist_add(out, text.c_str());
        }
    }
    disconnect(logger, connection);
    if (containers) {
        sqlca free_ca = {};
        reinterpret_cast<sqlefmem_fn>(libdb2_API->sqlefmem_api)(&free_ca, containers);
    }
    return e;
}

namespace {

// One CLI step of the feature query: a failure becomes the error of its row.
struct cli_step {
    const char *call;
    int msgnum;
    const char *format;
};
constexpr cli_step kSetAttr = {
    "SQLSetConnectAttr()", 101773,
    "Unable to set SQL Connect Attribute due to SQLSetConnectAttr() failure, %s: %d.\n%s"};
constexpr cli_step kAlloc = {
    "SQLAllocHandle()", 101774,
    "Unable to allocate a sql statement handle due to SQLAllocHandle() failure, %s: %d.\n%s"};
constexpr cli_step kExec = {
    "SQLExecDirect()", 101775,
    "Unable to execute a SQL statement due to SQLExecDirect() failure, %s: %d.\n%s"};
constexpr cli_step kBind = {
    "SQLBindCol()", 101776,
    "Unable to bind column Feature due to SQLBindCol() failure, %s: %d.\n%s"};
constexpr cli_step kFetch = {"SQLFetch()", 101777,
                             "Unable to fetch the feature due to SQLFetch() failure, %s: %d.\n%s"};
constexpr cli_step kFree = {
    "SQLSQLFreeHandle()", 101778,
    "Unable to free SQL statement handle due to SQLSQLFreeHandle() failure, %s: %d.\n%s"};

// Logs a step that did not return 0 and reads DB2's diagnostics; an error
// for a failure (rc other than 0, 1 and the accepted no-data).
tqv_error_t judge_step(tqv_logger_t logger, const char *fn, const char *alias, const cli_step &step,
                       int rc, int16_t type, db2_cli_handle_t handle, bool no_data_ok = false)
{
    if (rc == DB2CLI_SUCCESS || (no_data_ok && rc == DB2CLI_NO_DATA))
        return nullptr;
    const bool failed = rc != DB2CLI_SUCCESS_WITH_INFO;
    // The attribute step's information line has a colon of its own.
    const char *format = !failed && step.msgnum == kSetAttr.msgnum
                             ? "%s: %s: database: %s finished with %s:%d"
                             : "%s: %s database: %s finished with %s:%d";
    tqv_logger_msg_level(logger, failed ? 0 : 5, format, fn, alias, step.call, "SQLERROR", rc);
    char diag[DB2CLI_DIAG_SIZE];
    GetDiagRecMsg(logger, type, handle, diag, sizeof diag);
    if (!failed)
        return nullptr;
    return raise(fn, msg_create(step.msgnum, 53000, step.format, ARGDESC_STRING, "SQLERROR",
                                ARGDESC_INT, std::to_string(rc).c_str(), ARGDESC_STRING, diag));
}

}  // namespace

int IsDSFInstalled(tqv_logger_t logger, const char *alias, const char *user, const char *password)
{
    const char *fn = "IsDSFInstalled";
    tqv_logger_msg_level(logger, 5, "%s: Entering.", fn);
    db2_cli_handle_t *connection = nullptr;
    int installed = 0;
    tqv_error_t e = DbConnect(logger, alias, user, password, -1, &connection);
    if (!e) {
        const libdb2_API_t &api = *libdb2_API;
        const db2_cli_handle_t dbc = *connection;
        db2_cli_handle_t stmt = 0;
        bool have_stmt = false;
        int rc = reinterpret_cast<setattr_fn>(api.SQLSetConnectAttr)(dbc, 102, 1, DB2CLI_NTS);
        e = judge_step(logger, fn, alias, kSetAttr, rc, DB2CLI_HANDLE_DBC, dbc);
        if (!e) {
            rc = reinterpret_cast<alloc_fn>(api.SQLAllocHandle)(DB2CLI_HANDLE_STMT, dbc, &stmt);
            e = judge_step(logger, fn, alias, kAlloc, rc, DB2CLI_HANDLE_DBC, dbc);
            have_stmt = !e;
        }
        char name[27] = {};
        int64_t length = 0;
        if (!e) {
            rc = reinterpret_cast<exec_fn>(
                api.SQLExecDirect)(stmt,
                                   "SELECT feature_name from sysibmadm.env_feature_info where "
                                   "upper(LICENSE_INSTALLED)='Y'",
                                   DB2CLI_NTS);
            e = judge_step(logger, fn, alias, kExec, rc, DB2CLI_HANDLE_STMT, stmt);
        }
        if (!e) {
            rc = reinterpret_cast<bind_fn>(api.SQLBindCol)(stmt, 1, 1, name, sizeof name, &length);
            e = judge_step(logger, fn, alias, kBind, rc, DB2CLI_HANDLE_STMT, stmt);
        }
        if (!e) {
            rc = reinterpret_cast<fetch_fn>(api.SQLFetch)(stmt);
            e = judge_step(logger, fn, alias, kFetch, rc, DB2CLI_HANDLE_STMT, stmt, true);
            if (!e && rc != DB2CLI_NO_DATA) {
                do {
                    // The whole name, not a prefix of it, names the feature.
                    const size_t n = length > 0 && static_cast<size_t>(length) < sizeof name
                                         ? static_cast<size_t>(length)
                                         : strnlen(name, sizeof name - 1);
                    if (n == 3 && strncasecmp(name, "DSF", 3) == 0) {
                        installed = 1;
                        break;
                    }
                    memset(name, 0, sizeof name);
                    rc = reinterpret_cast<fetch_fn>(api.SQLFetch)(stmt);
                    e = judge_step(logger, fn, alias, kFetch, rc, DB2CLI_HANDLE_STMT, stmt, true);
                } while (!e && cli_ok(rc));
                tqv_logger_msg_level(logger, 5, "%s: DB2 Feature:[%s]", fn, name);
            }
        }
        if (have_stmt) {
            rc = reinterpret_cast<free_fn>(api.SQLFreeHandle)(DB2CLI_HANDLE_STMT, stmt);
            tqv_error_t f = judge_step(logger, fn, alias, kFree, rc, DB2CLI_HANDLE_STMT, stmt);
            if (!e)
                e = f;
            else
                tqv_error_destroy(f);
        }
    }
    if (e) {
        log_error(logger, e);
        tqv_error_destroy(e);
    }
    disconnect(logger, connection);
    tqv_logger_exit_msg(logger, fn, nullptr);
    return installed;
}

tqv_error_t DbGetPartitionNums(tqv_logger_t logger, const char *alias, const char *user,
                               const char *password, int members, attr **out)
{
    const char *fn = "DbGetPartitionNums";
    tqv_logger_msg_level(logger, 5, "%s: Entering.", fn);
    if (out)
        *out = nullptr;
    const char *text = members ? "select ID from sysibmadm.db2_member where upper(state)='STARTED'"
                               : "SELECT distinct(dbpartitionnum) FROM syscat.dbpartitiongroupdef";
    db2_cli_handle_t *connection = nullptr;
    tqv_error_t e = DbConnect(logger, alias, user, password, members ? -1 : 0, &connection);
    attr *list = nullptr;
    if (!e) {
        const libdb2_API_t &api = *libdb2_API;
        const db2_cli_handle_t dbc = *connection;
        attrlist_add(&list, "type", "KXWIZ_RESULTS_DB2_PARTITIONNUMS");
        db2_cli_handle_t stmt = 0;
        bool have_stmt = false;
        int16_t number = 0;
        int64_t indicator = 0;
        int rc = reinterpret_cast<setattr_fn>(api.SQLSetConnectAttr)(dbc, 102, 1, DB2CLI_NTS);
        e = judge_step(logger, fn, alias, kSetAttr, rc, DB2CLI_HANDLE_DBC, dbc);
        if (!e) {
            rc = reinterpret_cast<alloc_fn>(api.SQLAllocHandle)(DB2CLI_HANDLE_STMT, dbc, &stmt);
            e = judge_step(logger, fn, alias, kAlloc, rc, DB2CLI_HANDLE_DBC, dbc);
            have_stmt = !e;
        }
        if (!e) {
            rc = reinterpret_cast<exec_fn>(api.SQLExecDirect)(stmt, text, DB2CLI_NTS);
            e = judge_step(logger, fn, alias, kExec, rc, DB2CLI_HANDLE_STMT, stmt);
        }
        if (!e) {
            rc = reinterpret_cast<bind_fn>(api.SQLBindCol)(stmt, 1, 5, &number, 0, &indicator);
            e = judge_step(logger, fn, alias, kBind, rc, DB2CLI_HANDLE_STMT, stmt);
        }
        int n = 1;
        while (!e) {
            rc = reinterpret_cast<fetch_fn>(api.SQLFetch)(stmt);
            e = judge_step(logger, fn, alias, kFetch, rc, DB2CLI_HANDLE_STMT, stmt, true);
            if (e || rc == DB2CLI_NO_DATA)
                break;
            char name[32], value[16];
            snprintf(name, sizeof name, "PARTITION%d", n++);
            snprintf(value, sizeof value, "%d", number);
            attrlist_add(&list, name, value);
        }
        if (!e) {
            char value[16];
            snprintf(value, sizeof value, "%d", n - 1);
            attrlist_add(&list, "PARTITION_COUNTER", value);
        }
        if (have_stmt)
            reinterpret_cast<free_fn>(api.SQLFreeHandle)(DB2CLI_HANDLE_STMT, stmt);
    }
    disconnect(logger, connection);
    if (e) {
        // A partial list would pass for the database's whole layout.
        attrlist_free(list);
        list = nullptr;
    }
    if (out)
        *out = list;
    else
        attrlist_free(list);
    tqv_logger_exit_msg(logger, fn, e);
    return e;
}
