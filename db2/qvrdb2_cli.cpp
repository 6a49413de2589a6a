// DB2 CLI connection, disconnection and diagnostics through the bound table.
#include "db2/qvrdb2_cli.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "db2/qvrdb2_api.h"
#include "db2/qvrdb2_sqlinfo.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjstring.h"

namespace {

// The bound table's entries are cast to these types at each call, and a cast checks nothing:
// parameter widths and order here must match DB2's CLI functions, with 32-bit handles, or the call
// passes garbage without a compiler warning.
typedef int (*alloc_fn)(int16_t, db2_cli_handle_t, db2_cli_handle_t *);
typedef int (*free_fn)(int16_t, db2_cli_handle_t);
typedef int (*setattr_fn)(db2_cli_handle_t, int32_t, intptr_t, int32_t);
typedef int (*connect_fn)(db2_cli_handle_t, const char *, int16_t, const char *, int16_t,
                          const char *, int16_t);
typedef int (*disconnect_fn)(db2_cli_handle_t);
typedef int (*diag_fn)(int16_t, db2_cli_handle_t, int16_t, char *, int32_t *, char *, int16_t,
                       int16_t *);

// The environment handle of each open connection, released with it.
std::mutex envs_lock;
// Keyed by connection handle, because the caller's cell holds only that handle. DbConnect adds an
// entry once SQLConnect has succeeded and DbDisconnect takes it out. The lock is needed since
// connections may be opened on several threads.
std::map<db2_cli_handle_t, db2_cli_handle_t> envs;

// Consumes rec: it is freed here, so callers pass a fresh msg_create result and must not touch it
// afterwards.
tqv_error_t raise(const char *fn, errinfo *rec)
{
    tqv_error_t e = tqv_error_from_errinfo(fn, 0, 16, rec);
    msg_free(rec);
    return e;
}

// Printing a null pointer with %s is undefined, so the log calls go through this.
const char *shown(const char *text)
{
    return text ? text : "<null>";
}

// Codes other than 0 and 1 count as failure, DB2CLI_NO_DATA (100) and negative ones included.
bool ok(int rc)
{
    return rc == DB2CLI_SUCCESS || rc == DB2CLI_SUCCESS_WITH_INFO;
}

// One CLI step of a connect: logs and reads DB2's diagnostics for success
// with information and for failure; false on failure, with *e set.
bool step(tqv_logger_t logger, const char *alias, const char *call, int rc, int16_t type,
          db2_cli_handle_t handle, char *diag, tqv_error_t *e, int msgnum, const char *format,
          const char *extra)
{
    // Plain success leaves *e and diag untouched and asks DB2 for nothing.
    if (rc == DB2CLI_SUCCESS)
        return true;
    // A failure is logged at level 0, success with information only at level 5.
    tqv_logger_msg_level(logger, ok(rc) ? 5 : 0, "%s database: %s finished with %s:%d", alias, call,
                         "SQLERROR", rc);
    // Has to run before any other CLI call on this handle, because the next call replaces its
    // diagnostic records. DbConnect therefore frees handles only after its last step has returned.
    GetDiagRecMsg(logger, type, handle, diag, DB2CLI_DIAG_SIZE);
    if (ok(rc))
        return true;
    // A named string keeps the digits alive while msg_create reads them. The argument list must
    // match the format: with extra, the format has one more %d right after the alias, as in
    // "database %d handle allocation failure".
    const std::string code = std::to_string(rc);
    *e = raise("DbConnect",
               extra ? msg_create(msgnum, 53000, format, ARGDESC_STRING, alias, ARGDESC_INT, extra,
                                  ARGDESC_STRING, "SQLERROR", ARGDESC_INT, code.c_str(),
                                  ARGDESC_STRING, diag)
                     : msg_create(msgnum, 53000, format, ARGDESC_STRING, alias, ARGDESC_STRING,
                                  "SQLERROR", ARGDESC_INT, code.c_str(), ARGDESC_STRING, diag));
    return false;
}

// Logs and destroys the warning; the connection attempt goes on, and DB2 decides whether it
// accepts the missing value.
void warn(tqv_logger_t logger, int msgnum, const char *format, const char *alias)
{
    tqv_error_t w = tqv_error_from_errinfo("DbConnect", 0, 16,
                                           msg_create(msgnum, 52000, format, ARGDESC_STRING,
                                                      alias));
    PrintWarningMsg(logger, w);
    tqv_error_destroy(w);
}

}  // namespace

int GetDiagRecMsg(tqv_logger_t logger, int16_t type, db2_cli_handle_t handle, char *text,
                  size_t size)
{
    if (text && size)
        memset(text, 0, size);
    // state holds a five-character SQLSTATE and its terminator. work is one byte longer than the
    // length passed to DB2, which leaves room for the terminator written below.
    char state[6] = {}, work[DB2CLI_DIAG_SIZE + 1] = {};
    int32_t native = 0;
    int16_t length = 0;
    // Stays -1 when the table is not loaded; the function then returns with text empty.
    int rc = -1;
    if (libdb2_API)
        rc = reinterpret_cast<diag_fn>(libdb2_API->SQLGetDiagRec)(type, handle, 1, state, &native,
                                                                  work, DB2CLI_DIAG_SIZE, &length);
    work[DB2CLI_DIAG_SIZE] = '\0';
    tqv_logger_msg_level(
        logger, 5, "GetDiagRecMsg(): sqlState=%s, errorNative=%d, errorMsgLen=%d, origErrorMsg=%s.",
        state, native, length, work);
    // No message, so text keeps the empty string set at the start.
    if (!text || !size || length <= 0)
        return rc;
    const char *result = work;
    // Cuts the component prefix: "[CLI Driver] SQL1013N ..." has its last ']' before the space,
    // the space is skipped and "SQL1013N ..." remains. If a later bracket belongs to the message
    // itself, what follows it normally does not begin with "SQL", and the whole text is kept.
    if (const char *bracket = strrchr(work, ']')) {
        const char *candidate = bracket + 1;
        if (*candidate == ' ')
            ++candidate;
        if (strncmp(candidate, "SQL", 3) == 0)
            result = candidate;
    }
    qj_strlcpy(text, result, size);
    return rc;
}

// Runs the CLI steps in a fixed order (environment, ODBC version, connection handle, partition,
// connect), each only if the one before succeeded. The first failure sets e through step, and one
// place at the end releases what had been allocated.
tqv_error_t DbConnect(tqv_logger_t logger, const char *alias, const char *user,
                      const char *password, long partition, db2_cli_handle_t **connection)
{
    const char *fn = "DbConnect";
    tqv_logger_msg_level(logger, 5, "%s(): ENTER", fn);
    tqv_error_t e = nullptr;
    // The alias is checked first because the later messages print it. A non-empty *connection is
    // refused, as overwriting it would lose the caller's open handle.
    if (!alias || !*alias) {
        e = raise(fn,
                  msg_create(64600, 53000,
                             "Unable to connect to database due to unspecified database name."));
    } else if (!connection || *connection) {
        e = raise(fn, msg_create(64601, 53000,
                                 "Unable to connect to %s database due to existing connection.",
                                 ARGDESC_STRING, alias));
    } else if (!libdb2_API) {
        e = raise(fn, msg_create(0, 53000, "%s: the DB2 API is not loaded.", ARGDESC_STRING, fn));
    } else {
        if (!user || !*user)
            warn(logger, 93429,
                 "Could not connect to the '%s' database because the user name was not specified.",
                 alias);
        if (!password || !*password)
            warn(logger, 93430,
                 "Could not connect to the '%s' database because the password was not specified.",
                 alias);
        tqv_logger_msg_level(logger, 5, "Connecting to db:");
        tqv_logger_msg_level(logger, 5, "\tdb alias: %s", shown(alias));
        tqv_logger_msg_level(logger, 5, "\tuser ID: %s", shown(user));
        tqv_logger_msg_level(logger, 5, "\tpassword: ********");
        auto *cell = static_cast<db2_cli_handle_t *>(xcalloc(1, sizeof(db2_cli_handle_t)));
        // Only carries the handle during the attempt and is freed on both outcomes; after a
        // success the handle's value lives on in envs.
        auto *env = static_cast<db2_cli_handle_t *>(xcalloc(1, sizeof(db2_cli_handle_t)));
        char diag[DB2CLI_DIAG_SIZE] = {};
        const libdb2_API_t &api = *libdb2_API;
        // Record which allocations succeeded, so that the cleanup frees no handle DB2 never gave
        // out.
        bool have_env = false, have_dbc = false;
        int rc = reinterpret_cast<alloc_fn>(api.SQLAllocHandle)(DB2CLI_HANDLE_ENV, 0, env);
        bool good = step(logger, alias, "SQLAllocHandle()", rc, DB2CLI_HANDLE_ENV, *env, diag, &e,
                         80171,
                         "Unable to connect to %s database due to database %d handle allocation "
                         "failure, %s : %d.\n%s",
                         "0");
        have_env = good;
        if (good) {
            // ODBC wants the version set on the environment before a connection handle is
            // allocated from it.
            rc = reinterpret_cast<setattr_fn>(api.SQLSetEnvAttr)(*env, 200, 3, 0);
            good = step(
                logger, alias, "SQLSetEnvAttr()", rc, DB2CLI_HANDLE_ENV, *env, diag, &e, 80172,
                "Unable to connect to %s database due to set ODBC version failure, %s : %d.\n%s",
                nullptr);
        }
        if (good) {
            rc = reinterpret_cast<alloc_fn>(api.SQLAllocHandle)(DB2CLI_HANDLE_DBC, *env, cell);
            good = step(logger, alias, "SQLAllocHandle()", rc, DB2CLI_HANDLE_DBC, *cell, diag, &e,
                        80173,
                        "Unable to connect to %s database due to database %d handle allocation "
                        "failure, %s: %d.\n%s",
                        "2");
            have_dbc = good;
        }
        // Partition 0 is a real partition, hence >= 0; a negative number skips the step. The
        // number itself travels in the pointer-sized argument, and it must be set before
        // SQLConnect to decide where the connection goes.
        if (good && partition >= 0) {
            tqv_logger_msg_level(logger, 5, "%s(): Connecting to partition = %ld", fn, partition);
            rc = reinterpret_cast<setattr_fn>(api.SQLSetConnectAttr)(*cell, 1290, partition, 0);
            good = step(logger, alias, "SQLSetConnectAttr()", rc, DB2CLI_HANDLE_DBC, *cell, diag,
                        &e, 93431,
                        "Could not connect to the '%s' database due to SQL_ATTR_CONNECT_NODE "
                        "error, %s (error code "
                        "%d).\n%s",
                        nullptr);
        }
        if (good) {
            tqv_logger_msg_level(logger, 5, "Connecting to the database %s ...", alias);
            // DB2CLI_NTS marks each string as null-terminated, so a missing user or password is
            // passed as "" instead of a null pointer.
            rc = reinterpret_cast<connect_fn>(api.SQLConnect)(*cell, alias, DB2CLI_NTS,
                                                              user ? user : "", DB2CLI_NTS,
                                                              password ? password : "", DB2CLI_NTS);
            good =
                step(logger, alias, "SQLConnect()", rc, DB2CLI_HANDLE_DBC, *cell, diag, &e, 80175,
                     "Unable to connect to %s database due to sql connection failure, %s: %d.\n%s",
                     nullptr);
        }
        if (good) {
            tqv_logger_msg_level(logger, 5, "Connected to the database %s", alias);
            {
                std::lock_guard<std::mutex> hold(envs_lock);
                envs[*cell] = *env;
            }
            *connection = cell;
        } else {
            // Handles of a failed attempt are released, not left to DB2.
            if (have_dbc)
                reinterpret_cast<free_fn>(api.SQLFreeHandle)(DB2CLI_HANDLE_DBC, *cell);
            // After the connection handle, because CLI does not release an environment that still
            // has one.
            if (have_env)
                reinterpret_cast<free_fn>(api.SQLFreeHandle)(DB2CLI_HANDLE_ENV, *env);
            free(cell);
        }
        free(env);
    }
    // Both formats take exactly one %s, the function name.
    tqv_logger_msg_level(logger, 5, e ? "%s() failed" : "%s() succeeded", fn);
    tqv_logger_msg_level(logger, 5, "%s(): EXIT", fn);
    return e;
}

// Reverses DbConnect: disconnect, free the connection handle, then free its environment.
tqv_error_t DbDisconnect(tqv_logger_t logger, db2_cli_handle_t *connection)
{
    const char *fn = "DbDisconnect";
    tqv_logger_msg_level(logger, 5, "%s(): ENTER", fn);
    tqv_error_t e = nullptr;
    if (!connection) {
        e = raise(fn,
                  msg_create(64608, 53000,
                             "Unable to disconnect from database due to inexistent connection."));
    } else if (!libdb2_API) {
        e = raise(fn, msg_create(0, 53000, "%s: the DB2 API is not loaded.", ARGDESC_STRING, fn));
    } else {
        // If this fails nothing is released: the handle, its entry in envs and the environment all
        // stay as they were.
        int rc = reinterpret_cast<disconnect_fn>(libdb2_API->SQLDisconnect)(*connection);
        if (!ok(rc)) {
            e = raise(
                fn, msg_create(
                        64609, 53000,
                        "Unable to disconnect from database due to sql disconnect failure, %s: %d.",
                        ARGDESC_STRING, "SQLERROR", ARGDESC_INT, std::to_string(rc).c_str()));
        } else {
            rc = reinterpret_cast<free_fn>(libdb2_API->SQLFreeHandle)(DB2CLI_HANDLE_DBC,
                                                                      *connection);
            // Sets the error but does not stop, so the environment is still released and the entry
            // still removed.
            if (!ok(rc))
                e = raise(fn, msg_create(123458, 53000,
                                         "Error occured while calling SQL_FreeHandle: %s: %d.",
                                         ARGDESC_STRING, "SQLERROR", ARGDESC_INT,
                                         std::to_string(rc).c_str()));
            db2_cli_handle_t env = 0;
            bool have_env = false;
            {
                std::lock_guard<std::mutex> hold(envs_lock);
                auto at = envs.find(*connection);
                if (at != envs.end()) {
                    // Copied out under the lock, so that the DB2 call that frees the environment
                    // runs without holding it.
                    env = at->second, have_env = true;
                    envs.erase(at);
                }
            }
            if (have_env)
                reinterpret_cast<free_fn>(libdb2_API->SQLFreeHandle)(DB2CLI_HANDLE_ENV, env);
        }
    }
    tqv_logger_msg_level(logger, 5, e ? "%s() failed" : "%s() succeeded", fn);
    tqv_logger_msg_level(logger, 5, "%s(): EXIT", fn);
    return e;
}
