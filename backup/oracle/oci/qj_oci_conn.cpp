// The OCI connect (database or operating-system authentication), the
// privileged connect, statement execution, error and number helpers and the
// disconnect.
#include "backup/oracle/oci/qj_oci_conn.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/proc/qjpwd.h"
#include "messages/debug.h"
#include "messages/msgrec.h"

namespace {

constexpr int AREA_CLIENT = 3;
constexpr int CODE_BAD_VALUE = 15;
constexpr int AREA_SQL = 700;
constexpr int CODE_SQL = 701;
constexpr int CODE_MISSING = 13;
constexpr size_t ERROR_TEXT_SIZE = 512;

constexpr const char *ORA_01017_ADVICE =
    " Verify the username/password, and validate that from the Oracle server command prompt "
    "you can successfully connect using the RMAN command with the same credentials: i.e. rman "
    "target USER/PASSWD@SID. The Krix knowledge base article on Oracle connection failures "
    "gives the details.";

// The Oracle text of the error handle's first record, or the reason there is
// none.
std::string error_text(const qj_oci_functions *f, OCIError *err, sb4 *code = nullptr)
{
    char buf[ERROR_TEXT_SIZE] = "";
    sb4 number = 0;
    if (!f->OCIErrorGet)
        snprintf(buf, sizeof buf, "OCIErrorGet is missing from the OCI library");
    else if (err)
        f->OCIErrorGet(err, 1, nullptr, &number, reinterpret_cast<OraText *>(buf), sizeof buf,
                       OCI_HTYPE_ERROR);
    if (code)
        *code = number;
    return buf;
}

// A missing entry point fails the step that needs it, by name.
bool missing(const void *entry, const char *name, qj_oci_credentials *c)
{
    if (entry)
        return false;
    const std::string text = std::string(name) + " is missing from the OCI library";
    DPRINTF(1, "%s\n", text.c_str());
    if (c)
        qj_oci_store_error_text(&c->connect_error, text.c_str(), nullptr);
    return true;
}

void log_failure(const char *call, int site, const std::string &text)
{
    DPRINTF(1, "%s(): failure %d\n", call, site);
    if (!text.empty())
        DPRINTF(1, "Error - %.*s\n", static_cast<int>(text.size()), text.c_str());
}

// The process's real ids and supplementary groups, put back when it goes:
// every path out of an operating-system connect, success or not.
class Identity {
public:
    Identity() : uid_(getuid()), gid_(getgid())
    {
        int n = getgroups(0, nullptr);
        if (n > 0) {
            groups_.resize(static_cast<size_t>(n));
            n = getgroups(n, groups_.data());
        }
        saved_groups_ = n >= 0;
        groups_.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    Identity(const Identity &) = delete;
    Identity &operator=(const Identity &) = delete;
    // The user first, so that the group change still runs as the effective
    // owner; 0 or -1.
    int restore()
    {
        int rc = 0;
        DPRINTF(5, "Reverting setuid() with %d\n", static_cast<int>(uid_));
        if (setreuid(uid_, static_cast<uid_t>(-1)) != 0)
            rc = -1;
        DPRINTF(5, "Reverting setgid() with %d\n", static_cast<int>(gid_));
        if (setregid(gid_, static_cast<gid_t>(-1)) != 0)
            rc = -1;
        if (saved_groups_ && setgroups(groups_.size(), groups_.data()) != 0)
            rc = -1;
        if (rc != 0)
            DPRINTF(1, "Restoring the real ids and groups failed with errno=%d\n", errno);
        restored_ = true;
        return rc;
    }
    ~Identity()
    {
        if (!restored_)
            restore();
    }

private:
    uid_t uid_;
    gid_t gid_;
    std::vector<gid_t> groups_;
    bool saved_groups_ = false;
    bool restored_ = false;
};

int become(uid_t uid, gid_t gid)
{
    DPRINTF(5, "Calling setgid() with %d\n", static_cast<int>(gid));
    if (setregid(gid, static_cast<gid_t>(-1)) != 0) {
        DPRINTF(5, "Calling setregid() failed with errno=%d\n", errno);
        return -1;
    }
    DPRINTF(5, "Calling setuid() with %d\n", static_cast<int>(uid));
    if (setreuid(uid, static_cast<uid_t>(-1)) != 0) {
        DPRINTF(5, "Calling setreuid() failed with errno=%d\n", errno);
        return -1;
    }
    return 0;
}

// The operating-system connect: the user's groups and real ids while the
// session starts, the process's own afterwards whatever happened.
int os_authentication(qj_oci_database *db, ub4 session_mode)
{
    DPRINTF(5, "Calling oci_authentication(OCI_OS_AUTHENTICATION)\n");
    DPRINTF(5, "Calling getpwnam()\n");
    const char *user = db->credentials->user_name;
    struct passwd *pw = user ? qj_getpwnam(user) : nullptr;
    if (!pw) {
        DPRINTF(5, "Calling getpwnam() failed with errno=%d\n", errno);
        return -1;
    }
    const uid_t uid = pw->pw_uid;
    const gid_t primary = pw->pw_gid;
    std::vector<gid_t> groups = obtainSecondaryGroupID(user, primary);
    if (groups.empty())
        groups.push_back(primary);
    Identity own;
    DPRINTF(5, "Calling initgroups() with username=%s and gid=%d\n", user,
            static_cast<int>(primary));
    if (setgroups(groups.size(), groups.data()) != 0) {
        DPRINTF(1, "Calling initgroups() failed with errno=%d\n", errno);
        return -1;
    }
    int rc = -1;
    // The primary group first, then each other group the user is in.
    std::vector<gid_t> order{primary};
    for (gid_t g : groups)
        if (g != primary)
            order.push_back(g);
    for (gid_t g : order) {
        if (become(uid, g) != 0)
            return -1;
        DPRINTF(5, "Calling oci_authentication(OCI_OS_AUTHENTICATION) with uid = %d, gid = %d\n",
                static_cast<int>(uid), static_cast<int>(g));
        if (oci_authentication(db->handles, db->functions, db->credentials, OCI_OS_AUTHENTICATION,
                               session_mode) == 0) {
            rc = 0;
            break;
        }
    }
    if (own.restore() != 0)
        return -1;
    return rc;
}

}  // namespace

std::vector<gid_t> obtainSecondaryGroupID(const char *user, gid_t primary)
{
    std::vector<gid_t> groups(64);
    if (!user)
        return {};
    for (int tries = 0; tries < 8; ++tries) {
        int n = static_cast<int>(groups.size());
        if (getgrouplist(user, primary, groups.data(), &n) >= 0) {
            groups.resize(static_cast<size_t>(n));
            for (gid_t g : groups)
                DPRINTF(7, "obtainSecondaryGroupID(): Found secondary group: %d\n",
                        static_cast<int>(g));
            return groups;
        }
        groups.resize(static_cast<size_t>(n) > groups.size() ? static_cast<size_t>(n)
                                                             : groups.size() * 2);
    }
    return {};
}

int oci_authentication(qj_oci_handles *h, const qj_oci_functions *f, qj_oci_credentials *c,
                       int auth_mode, ub4 session_mode)
{
    if (!h || !f || !c)
        return -1;
    if (missing(reinterpret_cast<const void *>(f->OCIEnvCreate), "OCIEnvCreate", c) ||
        missing(reinterpret_cast<const void *>(f->OCIHandleAlloc), "OCIHandleAlloc", c) ||
        missing(reinterpret_cast<const void *>(f->OCIServerAttach), "OCIServerAttach", c) ||
        missing(reinterpret_cast<const void *>(f->OCIAttrSet), "OCIAttrSet", c) ||
        missing(reinterpret_cast<const void *>(f->OCISessionBegin), "OCISessionBegin", c))
        return -1;
    DPRINTF(5, "Calling OCIEnvCreate()\n");
    sword rc = f->OCIEnvCreate(&h->env, OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    if (rc != OCI_SUCCESS) {
        log_failure("OCIEnvCreate", 1, "");
        return -1;
    }
    DPRINTF(5, "Calling OCIHandleAlloc()\n");
    rc = f->OCIHandleAlloc(h->env, reinterpret_cast<void **>(&h->error), OCI_HTYPE_ERROR, 0,
                           nullptr);
    if (rc != OCI_SUCCESS) {
        DPRINTF(1, "HandleAlloc(): failure %d\n", 2);
        return -1;
    }
    rc = f->OCIHandleAlloc(h->env, reinterpret_cast<void **>(&h->server), OCI_HTYPE_SERVER, 0,
                           nullptr);
    if (rc != OCI_SUCCESS) {
        log_failure("OCIHandleAlloc", 3, error_text(f, h->error));
        return -1;
    }
    const char *nsn = c->net_service_name ? c->net_service_name : "";
    const char *sid = getenv("ORACLE_SID");
    DPRINTF(5,
            "Calling OCIServerAttach() oci->net_service_name=<%s>, "
            "qj_getenv(ASCII(ORACLE_SID)=<%s> \n",
            nsn, sid ? sid : "");
    if (auth_mode == OCI_OS_AUTHENTICATION) {
        if (!sid && *nsn) {
            // The environment keeps its own copy for the rest of the process.
            setenv("ORACLE_SID", nsn, 1);
        }
        rc = f->OCIServerAttach(h->server, h->error, reinterpret_cast<const OraText *>(""), 0,
                                OCI_DEFAULT);
    } else {
        if (!*nsn) {
            const char *text = "No net service name is set for the database connection.";
            DPRINTF(1, "%s\n", text);
            qj_oci_store_error_text(&c->connect_error, text, nullptr);
            return -1;
        }
        rc = f->OCIServerAttach(h->server, h->error, reinterpret_cast<const OraText *>(nsn),
                                static_cast<sb4>(strlen(nsn)), OCI_DEFAULT);
    }
    if (rc != OCI_SUCCESS) {
        const std::string text = error_text(f, h->error);
        qj_oci_store_error_text(&c->connect_error, text.c_str(), nullptr);
        log_failure("OCIServerAttach", 4, text);
        return -1;
    }
    DPRINTF(5, "Calling OCIHandleAlloc()\n");
    rc = f->OCIHandleAlloc(h->env, reinterpret_cast<void **>(&h->svcctx), OCI_HTYPE_SVCCTX, 0,
                           nullptr);
    if (rc != OCI_SUCCESS) {
        log_failure("OCIHandleAlloc", 5, error_text(f, h->error));
        return -1;
    }
    DPRINTF(5, "Calling OCIAttrSet()\n");
    rc = f->OCIAttrSet(h->svcctx, OCI_HTYPE_SVCCTX, h->server, 0, OCI_ATTR_SERVER, h->error);
    if (rc != OCI_SUCCESS) {
        log_failure("OCIAttrSet", 6, error_text(f, h->error));
        return -1;
    }
    DPRINTF(5, "Calling OCIHandleAlloc()\n");
    rc = f->OCIHandleAlloc(h->env, reinterpret_cast<void **>(&h->session), OCI_HTYPE_SESSION, 0,
                           nullptr);
    if (rc != OCI_SUCCESS) {
        log_failure("OCIHandleAlloc", 7, error_text(f, h->error));
        return -1;
    }
    if (auth_mode != OCI_OS_AUTHENTICATION) {
        ub4 cred = OCI_CRED_EXT;
        if (c->user_name && *c->user_name && c->password && *c->password) {
            DPRINTF(5, "Calling OCIAttrSet()\n");
            if (f->OCIAttrSet(h->session, OCI_HTYPE_SESSION, c->user_name,
                              static_cast<ub4>(strlen(c->user_name)), OCI_ATTR_USERNAME,
                              h->error) != OCI_SUCCESS ||
                f->OCIAttrSet(h->session, OCI_HTYPE_SESSION, c->password,
                              static_cast<ub4>(strlen(c->password)), OCI_ATTR_PASSWORD,
                              h->error) != OCI_SUCCESS) {
                log_failure("OCIAttrSet", 8, error_text(f, h->error));
                return -1;
            }
            cred = OCI_CRED_RDBMS;
        }
        DPRINTF(5, "Calling OCISessionBegin() with passed-in authmode\n");
        rc = f->OCISessionBegin(h->svcctx, h->error, h->session, cred, session_mode);
        if (rc != OCI_SUCCESS) {
            std::string text = error_text(f, h->error);
            const bool denied = text.substr(0, ERROR_TEXT_SIZE).find("ORA-01017") !=
                                std::string::npos;
            qj_oci_store_error_text(&c->connect_error, text.c_str(),
                                    denied ? ORA_01017_ADVICE : nullptr);
            DPRINTF(1, "OCISessionBegin(authmode=%d): failure %d\n", static_cast<int>(session_mode),
                    9);
            DPRINTF(1, "Error - %s\n", c->connect_error);
            if (f->OCIAttrSet(h->svcctx, OCI_HTYPE_SVCCTX, h->session, 0, OCI_ATTR_SESSION,
                              h->error) != OCI_SUCCESS)
                DPRINTF(1, "OCIAttrSet(): failure %d\n", 10);
            return -1;
        }
    } else {
        DPRINTF(5, "Calling OCISessionBegin(OCI_CRED_EXT, %s)\n)",
                session_mode == OCI_SYSDBA ? "OCI_SYSDBA" : "OCI_SYSBKP");
        rc = f->OCISessionBegin(h->svcctx, h->error, h->session, OCI_CRED_EXT, session_mode);
        if (rc != OCI_SUCCESS) {
            const std::string text = error_text(f, h->error);
            qj_oci_store_error_text(&c->connect_error, text.c_str(), nullptr);
            log_failure("OCISessionBegin", 11, text);
            return -1;
        }
    }
    rc = f->OCIAttrSet(h->svcctx, OCI_HTYPE_SVCCTX, h->session, 0, OCI_ATTR_SESSION, h->error);
    if (rc != OCI_SUCCESS) {
        log_failure("OCIAttrSet", 12, error_text(f, h->error));
        return -1;
    }
    return 0;
}

int qj_oci_connect(qj_oci_database *db, int auth_mode, ub4 session_mode)
{
    if (!db || !db->credentials)
        return -1;
    if (!db->oracle_home || !*db->oracle_home) {
        tqv_error_t err = tqv_error_raise("qj_oci_connect", AREA_CLIENT, CODE_BAD_VALUE, 44471,
                                          "Please set ORACLE_HOME environment variable.");
        char *c_text = tqv_error_get_ascii_text(err);
        DPRINTF(1, "%s\n", c_text ? c_text : "");
        free(c_text);
        free(db->error_text);
        db->error_text = tqv_error_get_i18n_text(err);
        tqv_error_destroy(err);
        return -1;
    }
    if (load_oci_library(db) != 0)
        return -1;
    if (auth_mode != OCI_OS_AUTHENTICATION) {
        DPRINTF(5, "Calling oci_authentication(OCI_DATABASE_AUTHENTICATION)\n");
        if (oci_authentication(db->handles, db->functions, db->credentials,
                               OCI_DATABASE_AUTHENTICATION, session_mode) != 0)
            return -1;
    } else if (os_authentication(db, session_mode) != 0) {
        return -1;
    }
    DPRINTF(5, "Calling OCIHandleAlloc()\n");
    sword rc = db->functions->OCIHandleAlloc(db->handles->env,
                                             reinterpret_cast<void **>(&db->handles->stmt),
                                             OCI_HTYPE_STMT, 0, nullptr);
    if (rc == OCI_INVALID_HANDLE) {
        DPRINTF(1, "OCIHandleAlloc() failure: OCI_INVALID_HANDLE\n");
        return -1;
    }
    return 0;
}

int qj_oci_connect_as_sysdba_or_sysbkp(qj_oci_database *db, int auth_mode)
{
    if (qj_oci_connect(db, auth_mode, OCI_SYSBKP) == 0) {
        db->sysbackup = 1;
        return 0;
    }
    // The refused attempt's handles go before the second one allocates its own.
    qj_oci_disconnect(db);
    if (qj_oci_connect(db, auth_mode, OCI_SYSDBA) == 0) {
        db->sysbackup = 0;
        return 0;
    }
    return -1;
}

sword qj_oci_get_error(const qj_oci_database *db, sb4 *code, char *buf, size_t size)
{
    if (!db || !db->functions || !db->handles || !db->functions->OCIErrorGet)
        return OCI_INVALID_HANDLE;
    sb4 number = 0;
    sword rc = db->functions->OCIErrorGet(db->handles->error, 1, nullptr, &number,
                                          reinterpret_cast<OraText *>(buf), static_cast<ub4>(size),
                                          OCI_HTYPE_ERROR);
    if (code)
        *code = number;
    return rc;
}

int qj_oci_number_to_int(const qj_oci_database *db, const OCINumber *number, uword size,
                         uword sign_flag, void *out)
{
    if (!db || !db->functions || !db->functions->OCINumberToInt || !number || !out)
        return -1;
    return db->functions->OCINumberToInt(db->handles->error, number, size, sign_flag, out) ==
                   OCI_SUCCESS
               ? 0
               : -1;
}

namespace {

tqv_error_t sql_error(int msgnum, const char *format, int position, const char *text)
{
    if (position >= 0)
        return tqv_error_raise("qj_oci_run_sql_stmt", AREA_SQL, CODE_SQL, msgnum, format,
                               ARGDESC_INT, inttostr(position), ARGDESC_STRING, text);
    return tqv_error_raise("qj_oci_run_sql_stmt", AREA_SQL, CODE_SQL, msgnum, format,
                           ARGDESC_STRING, text);
}

}  // namespace

tqv_error_t qj_oci_run_sql_stmt(tqv_logger_t logger, qj_oci_database *db, const char *stmt,
                                const qj_oci_column *binds, const qj_oci_column *defines,
                                int32_t *out_code)
{
    static const char fn[] = "qj_oci_run_sql_stmt";
    tqv_logger_entry_msg(logger, fn);
    if (out_code)
        *out_code = 0;
    tqv_error_t err = nullptr;
    sb4 code = 0;
    char text[256] = "";
    auto oracle_text = [&]() {
        qj_oci_get_error(db, &code, text, sizeof text);
        return text;
    };
    const qj_oci_functions *f = db ? db->functions : nullptr;
    qj_oci_handles *h = db ? db->handles : nullptr;
    sword rc = OCI_SUCCESS;
    if (!db || !stmt || !f || !h) {
        err = tqv_error_raise(fn, AREA_SQL, CODE_MISSING, 44474,
                              "The database handle or SQL statement is null.");
        goto done;
    }
    tqv_logger_msg_level(logger, 5, "Calling OCIStmtPrepare()\n");
    if (!f->OCIStmtPrepare) {
        err = sql_error(44475, "The SQL statement could not be prepared:\n %s\n", -1,
                        "OCIStmtPrepare is missing from the OCI library");
        goto done;
    }
    if (f->OCIStmtPrepare(h->stmt, h->error, reinterpret_cast<const OraText *>(stmt),
                          static_cast<ub4>(strlen(stmt)), OCI_NTV_SYNTAX,
                          OCI_DEFAULT) != OCI_SUCCESS) {
        err = sql_error(44475, "The SQL statement could not be prepared:\n %s\n", -1,
                        oracle_text());
        goto done;
    }
    tqv_logger_msg_level(logger, 5, "Calling OCIBindByPos()\n");
    for (int i = 0; binds && binds[i].buffer; ++i) {
        if (!f->OCIBindByPos) {
            err = sql_error(44476, "The variable in position %d could not be binded:\n %s\n", i + 1,
                            "OCIBindByPos is missing from the OCI library");
            goto done;
        }
        if (f->OCIBindByPos(h->stmt, &h->bind, h->error, static_cast<ub4>(i + 1), binds[i].buffer,
                            binds[i].width, binds[i].type, nullptr, nullptr, nullptr, 0, nullptr,
                            OCI_DEFAULT) != OCI_SUCCESS) {
            err = sql_error(44476, "The variable in position %d could not be binded:\n %s\n", i + 1,
                            oracle_text());
            goto done;
        }
    }
    tqv_logger_msg_level(logger, 5, "Calling OCIDefineByPos()\n");
    for (int i = 0; defines && defines[i].buffer; ++i) {
        if (!f->OCIDefineByPos) {
            err = sql_error(44477, "The variable in position %d could not be defined:\n %s\n",
                            i + 1, "OCIDefineByPos is missing from the OCI library");
            goto done;
        }
        if (f->OCIDefineByPos(h->stmt, &h->define, h->error, static_cast<ub4>(i + 1),
                              defines[i].buffer, defines[i].width, defines[i].type, nullptr,
                              nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS) {
            err = sql_error(44477, "The variable in position %d could not be defined:\n %s\n",
                            i + 1, oracle_text());
            goto done;
        }
    }
    tqv_logger_msg_level(logger, 5, "Calling OCIStmtExecute()\n");
    if (!f->OCIStmtExecute) {
        err = tqv_error_raise(fn, AREA_SQL, CODE_SQL, 44478,
                              "The SQL statement \"%s\" could not execute because:\n %s",
                              ARGDESC_STRING, stmt, ARGDESC_STRING,
                              "OCIStmtExecute is missing from the OCI library");
        goto done;
    }
    rc = f->OCIStmtExecute(h->svcctx, h->stmt, h->error, 1, 0, nullptr, nullptr, OCI_DEFAULT);
    if (rc != OCI_SUCCESS && rc != OCI_SUCCESS_WITH_INFO && rc != OCI_NO_DATA) {
        oracle_text();
        if (code != 1405)
            err = tqv_error_raise(fn, AREA_SQL, CODE_SQL, 44478,
                                  "The SQL statement \"%s\" could not execute because:\n %s",
                                  ARGDESC_STRING, stmt, ARGDESC_STRING, text);
    }
done:
    if (out_code)
        *out_code = rc == OCI_NO_DATA ? OCI_NO_DATA : code;
    tqv_logger_exit_msg(logger, fn, err);
    return err;
}

int qj_oci_exec_stmt(qj_oci_database *db, const char *stmt)
{
    DPRINTF(5, "Calling OCIStmtPrepare(%s)\n", stmt ? stmt : "NULL");
    if (!db || !stmt || !db->functions || !db->handles)
        return -1;
    const qj_oci_functions *f = db->functions;
    qj_oci_handles *h = db->handles;
    if (missing(reinterpret_cast<const void *>(f->OCIStmtPrepare), "OCIStmtPrepare", nullptr) ||
        missing(reinterpret_cast<const void *>(f->OCIDefineByPos), "OCIDefineByPos", nullptr) ||
        missing(reinterpret_cast<const void *>(f->OCIStmtExecute), "OCIStmtExecute", nullptr))
        return -1;
    if (f->OCIStmtPrepare(h->stmt, h->error, reinterpret_cast<const OraText *>(stmt),
                          static_cast<ub4>(strlen(stmt)), OCI_NTV_SYNTAX,
                          OCI_DEFAULT) != OCI_SUCCESS) {
        log_failure("OCIStmtPrepare", 20, error_text(f, h->error));
        return -1;
    }
    // Outlives the call: the define stays bound until the next statement.
    static thread_local char scratch[525];
    DPRINTF(5, "Calling OCIDefineByPos()\n");
    if (f->OCIDefineByPos(h->stmt, &h->define, h->error, 1, scratch, sizeof scratch, SQLT_STR,
                          nullptr, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS) {
        log_failure("OCIDefineByPos", 21, error_text(f, h->error));
        return -1;
    }
    DPRINTF(5, "Calling OCIStmtExecute()\n");
    sword rc = f->OCIStmtExecute(h->svcctx, h->stmt, h->error, 1, 0, nullptr, nullptr, OCI_DEFAULT);
    if (rc == OCI_SUCCESS || rc == OCI_SUCCESS_WITH_INFO)
        return 0;
    if (rc == OCI_NO_DATA)
        return OCI_NO_DATA;
    DPRINTF(1, "OCI error code= %d\n", rc);
    log_failure("OCIStmtExecute", 22, error_text(f, h->error));
    return -1;
}

void qj_oci_disconnect(qj_oci_database *db)
{
    DPRINTF(6, "Entering qj_oci_disconnect(0x%p)\n", static_cast<void *>(db));
    if (!db || !db->functions || !db->handles)
        return;
    const qj_oci_functions *f = db->functions;
    qj_oci_handles *h = db->handles;
    DPRINTF(5, "qj_oci_disconnect(): Calling OCISessionEnd()\n");
    if (h->svcctx && h->error && h->session && f->OCISessionEnd) {
        if (f->OCISessionEnd(h->svcctx, h->error, h->session, OCI_DEFAULT) != OCI_SUCCESS)
            log_failure("OCISessionEnd", 30, error_text(f, h->error));
    }
    DPRINTF(5, "qj_oci_disconnect(): Calling OCIHandleFree()\n");
    if (f->OCIHandleFree) {
        auto release = [f](auto *&handle, ub4 type) {
            if (handle)
                f->OCIHandleFree(handle, type);
            handle = nullptr;
        };
        release(h->session, OCI_HTYPE_SESSION);
        release(h->server, OCI_HTYPE_SERVER);
        release(h->stmt, OCI_HTYPE_STMT);
        release(h->svcctx, OCI_HTYPE_SVCCTX);
        release(h->error, OCI_HTYPE_ERROR);
        release(h->env, OCI_HTYPE_ENV);
    }
    h->define = nullptr;
    h->bind = nullptr;
    DPRINTF(5, "qj_oci_disconnect(): Calling close_library()\n");
    DPRINTF(6, "Entering close_library()\n");
    DPRINTF(6, "Leaving close_library()\n");
    DPRINTF(6, "Leaving qj_oci_disconnect()\n");
}
