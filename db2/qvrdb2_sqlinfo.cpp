// DB2's SQL communication area handling, instance attach and detach, and the
// client node settings, all through the bound table of DB2's entry points.
#include "db2/qvrdb2_sqlinfo.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "db2/qvrdb2_api.h"
#include "liblocal/text/qjencode.h"
#include "module/app/tqv_client.h"

namespace {

constexpr size_t kText = 1024;
constexpr int16_t kWidth = 80;

typedef int (*sqlogstt_fn)(char *, int16_t, int16_t, char *);
typedef int (*sqlaintp_fn)(char *, int16_t, int16_t, const char *, sqlca *);
struct client_setting {
    uint16_t type, value;
};
typedef int (*sqlesetc_fn)(client_setting *, uint16_t, sqlca *);
typedef int (*sqledtin_fn)(sqlca *);
typedef int (*sqleatin_fn)(char *, char *, char *, sqlca *);

tqv_error_t not_loaded(const char *fn)
{
    errinfo *rec = msg_create(0, 53000, "%s: the DB2 API is not loaded.", ARGDESC_STRING, fn);
    tqv_error_t e = tqv_error_from_errinfo(fn, 0, 16, rec);
    msg_free(rec);
    return e;
}

tqv_error_t raise(const char *fn, errinfo *rec)
{
    tqv_error_t e = tqv_error_from_errinfo(fn, 0, 16, rec);
    msg_free(rec);
    return e;
}

void to_utf8(const char *in, char *out, size_t size)
{
    size_t len = 0;
    if (qj_mbs_to_utf8s(out, in, size, &len) != 0)
        snprintf(out, size, "%s", in);
}

// DB2's text into out: empty when DB2 gives no length.
void db2_text(int length, const char *work, char *out, size_t size)
{
    if (size == 0)
        return;
    if (length <= 0) {
        out[0] = '\0';
        return;
    }
    to_utf8(work, out, size);
}

// e is errno as DB2 left it: taken at once, as the logging and messages
// after the call may set errno themselves.
void clear_errno(tqv_logger_t logger, const char *fn, const char *line, int e)
{
    if (e != 0)
        tqv_logger_msg_level(logger, 5, line, fn, strerror(e), e);
    errno = 0;
}

}  // namespace

int GetDb2SqlInfoStatus(const sqlca *ca)
{
    if (!ca || ca->sqlcode == 0 || ca->sqlcode == 100)
        return 0;
    return ca->sqlcode < 0 ? 2 : 1;
}

void GetSqlInfo(sqlca *ca, int32_t *sqlcode, char *msg, size_t msg_size, char *state,
                size_t state_size)
{
    if (!msg || !state)
        return;
    if (sqlcode)
        *sqlcode = ca ? ca->sqlcode : 0;
    char work[kText];
    int n = -1;
    if (libdb2_API && ca) {
        memset(work, 0, sizeof work);
        n = reinterpret_cast<sqlaintp_fn>(libdb2_API->sqlaintp_api)(work, kText, kWidth,
                                                                    "db2sql.mo", ca);
    }
    db2_text(n, work, msg, msg_size);
    n = -1;
    if (libdb2_API && ca) {
        memset(work, 0, sizeof work);
        n = reinterpret_cast<sqlogstt_fn>(libdb2_API->sqlogstt)(work, kText, kWidth, ca->sqlstate);
    }
    db2_text(n, work, state, state_size);
}

tqv_error_t CheckSqlca(sqlca *ca)
{
    if (GetDb2SqlInfoStatus(ca) == 0)
        return nullptr;
    int32_t code = 0;
    char msg[kText], state[kText];
    GetSqlInfo(ca, &code, msg, sizeof msg, state, sizeof state);
    errinfo *rec = msg_create(137194, 52000, "%s : %d, %s %s.", ARGDESC_STRING, "SQLCODE",
                              ARGDESC_INT, std::to_string(code).c_str(), ARGDESC_STRING, msg,
                              ARGDESC_STRING, state);
    tqv_error_t e = tqv_error_from_errinfo("DB2 SQL STATE", 3, 17, rec);
    msg_free(rec);
    return e;
}

void PrintWarningMsg(tqv_logger_t logger, tqv_error_t warning)
{
    errinfo *start = msg_create(64681, 52000, "---DB2 warning - start---");
    tqv_logger_errinfo_msg_level(logger, 1, start);
    msg_free(start);
    if (warning && warning->err)
        tqv_logger_errinfo_msg_level(logger, 1, warning->err);
    errinfo *end = msg_create(64682, 52000, "---DB2 warning - end---");
    tqv_logger_errinfo_msg_level(logger, 1, end);
    msg_free(end);
    if (warning) {
        errinfo *copy = tqv_error_to_errinfo(warning);
        tqv_report_warning_to_jobsdb(copy, 130, "krixsave");
        msg_free(copy);
    }
}

namespace {

// The long failure message of a judged area: an error for status 2, a
// reported warning (and success) for status 1.
tqv_error_t judge(tqv_logger_t logger, const char *fn, sqlca *ca, int msgnum,
                  const std::string &format, const char *subject)
{
    const int status = GetDb2SqlInfoStatus(ca);
    if (status == 0)
        return nullptr;
    int32_t code = 0;
    char msg[kText], state[kText];
    GetSqlInfo(ca, &code, msg, sizeof msg, state, sizeof state);
    errinfo *rec = subject ? msg_create(msgnum, 53000, format.c_str(), ARGDESC_STRING, subject,
                                        ARGDESC_STRING, "SQLCODE", ARGDESC_INT,
                                        std::to_string(code).c_str(), ARGDESC_STRING, msg,
                                        ARGDESC_STRING, state)
                           : msg_create(msgnum, 53000, format.c_str(), ARGDESC_STRING, "SQLCODE",
                                        ARGDESC_INT, std::to_string(code).c_str(), ARGDESC_STRING,
                                        msg, ARGDESC_STRING, state);
    tqv_error_t e = raise(fn, rec);
    if (status == 2)
        return e;
    PrintWarningMsg(logger, e);
    tqv_error_destroy(e);
    return nullptr;
}

}  // namespace

tqv_error_t InstAttach(tqv_logger_t logger, const char *instance, const char *user,
                       const char *password)
{
    const char *fn = "InstAttach";
    (void)password;
    tqv_logger_msg_level(logger, 5, "%s: Attaching to an instance:", fn);
    tqv_logger_msg_level(logger, 5, "%s:     instance alias or name: %s", fn,
                         instance ? instance : "");
    tqv_logger_msg_level(logger, 5, "%s:     user ID               : %s", fn, user ? user : "");
    tqv_logger_msg_level(logger, 5, "%s:     password              : %s", fn, "******");
    if (!libdb2_API)
        return not_loaded(fn);
    sqlca ca = {};
    std::string inst = instance ? instance : "", usr = user ? user : "",
                pw = password ? password : "";
    const int rc = reinterpret_cast<sqleatin_fn>(
        libdb2_API->sqleatin_api)(instance ? inst.data() : nullptr, user ? usr.data() : nullptr,
                                  password ? pw.data() : nullptr, &ca);
    const int db2_errno = errno;
    // The copy of the password is not left behind in freed memory.
    explicit_bzero(pw.data(), pw.size());
    tqv_error_t e = nullptr;
    if (rc != 0) {
        e = raise(fn, msg_create(
                          116276, 53000,
                          "Unable to attach to %s instance due to attach request failure, %s : %d.",
                          ARGDESC_STRING, inst.c_str(), ARGDESC_STRING, "SQLERROR", ARGDESC_INT,
                          std::to_string(rc).c_str()));
    } else {
        e = judge(logger, fn, &ca, 64679,
                  "Unable to attach to %s database due to attach request failure, %s : %d, %s %s.",
                  inst.c_str());
        if (!e)
            tqv_logger_msg_level(logger, 5, "%s: Attached to DB2 instance %s", fn, inst.c_str());
    }
    clear_errno(
        logger, fn,
        "%s: Return code from InstAttach is success but errno is set to '%s'. Clearing errno %d.",
        db2_errno);
    return e;
}

tqv_error_t InstDetach(tqv_logger_t logger, const char *instance)
{
    const char *fn = "InstDetach";
    const char *inst = instance ? instance : "";
    tqv_error_t e = nullptr;
    if (!libdb2_API) {
        e = not_loaded(fn);
    } else {
        sqlca ca = {};
        const int rc = reinterpret_cast<sqledtin_fn>(libdb2_API->sqledtin_api)(&ca);
        const int db2_errno = errno;
        if (rc != 0)
            e = raise(
                fn, msg_create(
                        64680, 53000,
                        "Unable to detach from %s database due to detach request failure, %s : %d.",
                        ARGDESC_STRING, inst, ARGDESC_STRING, "SQLERROR", ARGDESC_INT,
                        std::to_string(rc).c_str()));
        clear_errno(
            logger, fn,
            "%s: Return code from InstDetach is success but errno is set to '%s'. Clearing errno %d",
            db2_errno);
    }
    tqv_logger_msg_level(logger, 5, "%s: Detached from DB2 instance %s", fn, inst);
    return e;
}

tqv_error_t ClientConnectionAttrsSet(tqv_logger_t logger, uint16_t node)
{
    const char *fn = "ClientConnectionAttrsSet";
    tqv_logger_msg_level(logger, 5, "%s: sqlesetc -- SET CLIENT", fn);
    if (!libdb2_API)
        return not_loaded(fn);
    client_setting settings[2] = {{7, node}, {8, node}};
    sqlca ca = {};
    const int rc = reinterpret_cast<sqlesetc_fn>(libdb2_API->sqlesetc_api)(settings, 2, &ca);
    const int db2_errno = errno;
    tqv_error_t e = nullptr;
    if (rc != 0)
        e = raise(
            fn, msg_create(64683, 53000,
                           "Unable to set connection settings due to set request failure, %s : %d.",
                           ARGDESC_STRING, "SQLERROR", ARGDESC_INT, std::to_string(rc).c_str()));
    else
        e = judge(logger, fn, &ca, 64684,
                  "Unable to set connection settings due to set request failure, %s : %d, %s %s.",
                  nullptr);
    clear_errno(
        logger, fn,
        "%s: Return code from ConnectionAttrsSet is success but errno is set to '%s'. Clearing errno %d.",
        db2_errno);
    return e;
}
