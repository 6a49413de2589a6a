// Library initialisation: hooks, port ranges, session ticket or token, debug and log settings.
#include "qvr/lib/client/qvrlib_init.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/net/qjhostid.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/net/qjsocket.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/client/localconfig.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/cluster/cluster.h"
#include "qvr/lib/protocols/clntsh.h"
#include "qvr/lib/qvr_auth/auditlog.h"
#include "qvr/lib/qvr_auth/qvrports.h"
#include "qvr/lib/rap/rap_varp.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "liblocal/text/qjtime.h"

namespace {

std::atomic<qvrlib_appliance_fn> Appliance_setup{nullptr};

constexpr size_t kPathMax = 12288;
constexpr int kLockTries = 5;

qj_once Mutex_once = QJ_ONCE_INIT;
qj_mutex *Init_mutex;

void destroy_mutex()
{
    qj_mutex *m = Init_mutex;
    Init_mutex = nullptr;
    if (m)
        qj_mutex_destroy(m);
}

void make_mutex()
{
    Init_mutex = qj_mutex_new();
    if (Init_mutex)
        qj_atexit(destroy_mutex);
}

std::string in_dir(const char *dir, const char *file)
{
    char buf[kPathMax];
    std::snprintf(buf, sizeof buf, "%s%c%s", dir ? dir : "", '/', file);
    return buf;
}

bool debug_flag(const char *file)
{
    struct stat st {};
    return stat(in_dir(find_qvrdebugdir(), file).c_str(), &st) == 0;
}

const char *text_of(const errinfo *err)
{
    return err && err->text ? err->text : "";
}

// A client for the local exec daemon with the default authentication.
errinfo *execd_client(CLIENT **out)
{
    *out = __qjmo_clnt_create("localhost", CLNTSH_PROG, CLNTSH_VERS, "tcp");
    if (!*out)
        return rpc_createerrinfo();
    if (!auth_create_default(*out, "localhost", nullptr, nullptr, 0)) {
        clnt_destroy_with_auth(out);
        return rpc_createerrinfo();
    }
    return nullptr;
}

void fetch_session_ticket(const char *key)
{
    CLIENT *c = nullptr;
    if (errinfo *err = execd_client(&c)) {
        DPRINTF(3, "Unable to retrieve session ticket from qvrexecd: %s\n", text_of(err));
        err_free(err);
        return;
    }
    attr *reply = nullptr;
    if (attr *ticket = clntsh_get_ssn_ticket_1(key, c, &reply))
        set_ssn_ticket(ticket);
    clnt_destroy_with_auth(&c);
}

bool server_daemon(const char *mast)
{
    static const char *const daemons[] = {"qvrd",    "qvrindexd", "qvrmmdbd",
                                          "qvrjobd", "aqvrd",     "qvrsnmd"};
    if (!mast)
        return false;
    for (const char *d : daemons)
        if (strcasecmp(mast, d) == 0)
            return true;
    return false;
}

errinfo *token_read_error(int e, const char *why)
{
    return msg_create(122974, 55000 + e, "Unable to read authentication token: %s\n",
                      ARGDESC_ERRSTR, why);
}

// Reads the whole token file into a new zero-terminated buffer. The file
// must be a regular file of the effective user, closed to group and others.
errinfo *read_token_file(const std::string &path, char **text)
{
    *text = nullptr;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        DPRINTF(1, "Unable to access authentication token: %s\n", std::strerror(e));
        return token_read_error(e, std::strerror(e));
    }
    struct stat st {};
    errinfo *err = nullptr;
    if (fstat(fd, &st) != 0) {
        const int e = errno;
        err = token_read_error(e, std::strerror(e));
    } else if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        DPRINTF(1, "Unable to access authentication token: %s\n", "wrong owner or mode");
        err = token_read_error(EACCES, "the token file has the wrong owner or mode");
    } else {
        const size_t size = static_cast<size_t>(st.st_size);
        char *buf = static_cast<char *>(xcalloc(1, size + 1));
        size_t got = 0;
        while (got < size) {
            ssize_t n = read(fd, buf + got, size - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (got != size) {
            const int e = errno ? errno : EIO;
            DPRINTF(1, "Unable to read authentication token: %s\n", std::strerror(e));
            err = token_read_error(e, std::strerror(e));
            std::memset(buf, 0, size);
            free(buf);
        } else {
            *text = buf;
        }
    }
    close(fd);
    return err;
}

std::string token_path()
{
    const struct passwd *pw = qj_getpwuid(geteuid());
    std::string user = pw && pw->pw_name ? pw->pw_name : std::to_string(geteuid());
    char buf[kPathMax];
    std::snprintf(buf, sizeof buf, "%s%c%s.%s", find_qvrtokendir(), '/', ".qvrlogin", user.c_str());
    return buf;
}

void close_db(resdb *db)
{
    if (db)
        err_free(db->ops->close(db));
}

// The "administrator" values of any resource of `type`, or absent.
val *administrators_of(resdb *db, const char *type)
{
    attr *query = attrlist_build("type", type, nullptr, nullptr);
    attr *sel = attrlist_build("administrator", nullptr, nullptr);
    reslist *found = nullptr;
    err_free(resdb_query(db, query, sel, 1, &found));
    const attr *a = found ? attrlist_find(found->res.attrs, "administrator") : nullptr;
    val *out = a && a->values && a->values->text[0] ? vallist_dup(a->values) : nullptr;
    reslist_free(found);
    attrlist_free(query);
    attrlist_free(sel);
    return out;
}

}  // namespace

int qvrlib_pmapcache_check()
{
    if (!debug_flag("qvrportcachedisable"))
        return 1;
    DPRINTF(1, "Global portmapper cache is disabled\n");
    return 0;
}

errinfo *qvrlib_get_user_token(char **token)
{
    if (!token)
        return err_set(1, EINVAL);
    *token = nullptr;
    const std::string path = token_path();
    const std::string lock = path + ".lck";
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return nullptr;
    errinfo *err = nullptr;
    int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int e = errno;
        err = msg_create(136611, 15000, "Failed to open the lock file: %s\n", ARGDESC_ERRSTR,
                         std::strerror(e));
    } else {
        int tries = 0;
        while (qj_trylockfile(fd, QJ_LOCK_EXCLUSIVE) != 0) {
            if (++tries == kLockTries) {
                const int e = errno ? errno : EAGAIN;
                err = msg_create(136612, 15000, "Failed to obtain a lock on the token file: %s\n",
                                 ARGDESC_ERRSTR, std::strerror(e));
                break;
            }
            DPRINTF(7, "waiting for a token lock\n");
            qj_sleep_ms(100);
        }
    }
    if (err) {
        msg_post(MSG_STDERR, err);
        if (fd >= 0)
            close(fd);
        return err;
    }
    char *text = nullptr;
    if (stat(path.c_str(), &st) != 0) {
        DPRINTF(9, "Unable to read authentication token: %s\n", std::strerror(errno));
        qj_unlockfile(fd);
        close(fd);
        return nullptr;
    }
    err = read_token_file(path, &text);
    qj_unlockfile(fd);
    close(fd);

    resdb_held_error held;
    held.keep(err);
    CLIENT *c = nullptr;
    if (!held.held())
        held.keep(execd_client(&c));
    if (held.held()) {
        err = held.take();
        DPRINTF(3, "Unable to retrieve user token from qvrexecd: %s\n", text_of(err));
        held.keep(err);
    } else {
        token_op_reply reply{};
        if (!clntsh_get_user_token_1(text, c, &reply)) {
            rpc_err e{};
            CLNT_GETERR(c, &e);
            held.keep(err_set(2, e.re_status));
        } else {
            if (reply.status == 1 && reply.u.error)
                held.keep(err_dup(reply.u.error));
            else if (reply.status == 0 && reply.u.token)
                *token = xstrdup(reply.u.token);
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_token_op_reply), &reply);
        }
    }
    if (c)
        clnt_destroy_with_auth(&c);
    if (text) {
        std::memset(text, 0, std::strlen(text));
        free(text);
    }
    return held.take();
}

errinfo *qvrlib_query_connection_encrypted(int *flag)
{
    if (flag)
        *flag = 0;
    char *host = nullptr;
    char *service = nullptr;
    int32_t appid = 0;
    unsigned char info[32] = {};
    qjmo_auth_get_service_info(&host, &service, &appid, info, sizeof info);
    resdb *db = nullptr;
    errinfo *err = qvr_ladb_net("localhost", &db);
    if (err) {
        DPRINTF(1, "Unable to connect to QVRLA database to query the '%s' attribute: %s\n",
                "connection encrypted", text_of(err));
    } else {
        attr *query = attrlist_build("type", "QVRLA", nullptr, nullptr);
        attr *sel = attrlist_build("connection encrypted", nullptr, nullptr);
        reslist *found = nullptr;
        errinfo *qerr = resdb_query(db, query, sel, 1, &found);
        if (qerr) {
            err = msg_create(150002, qerr->code,
                             "Unable to find the '%s' resource in the local database: %s",
                             ARGDESC_LITERAL, msg_mlit_create(89897, "QVRLA"), ARGDESC_ERRINFO,
                             qerr);
            err_free(qerr);
        } else if (!found) {
            err = msg_create(150003, 35012,
                             "Unable to find the '%s' resource in the local database.",
                             ARGDESC_LITERAL, msg_mlit_create(89897, "QVRLA"));
        } else if (flag) {
            *flag = attrlist_hasattr(found->res.attrs, "connection encrypted", "Enabled") ? 1 : 0;
        }
        reslist_free(found);
        attrlist_free(query);
        attrlist_free(sel);
        resdb_held_error held;
        held.keep(err);
        close_db(db);
        err = held.take();
    }
    qjmo_authoverride(host, service, appid, info);
    free(host);
    free(service);
    return err;
}

attr *qvrlib_find_log_resource(const char *log_path, const char *owner)
{
    if (!log_path)
        return nullptr;
    resdb *db = get_qvr_localdb();
    resdb *opened = nullptr;
    if (!db) {
        char host[257] = {};
        if (!qj_getlocalhost(host, 256))
            std::strcpy(host, "localhost");
        if (errinfo *err = qvr_ladb_net(host, &opened)) {
            err_free(err);
            return nullptr;
        }
        db = opened;
    }
    attr *query = attrlist_build("type", "QVR log", nullptr, "log path", log_path, nullptr,
                                 nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(db, query, nullptr, 1, &found);
    attrlist_free(query);
    attr *out = nullptr;
    if (err) {
        err_free(err);
    } else if (found) {
        out = attrlist_dup(found->res.attrs);
    } else {
        val *admins = administrators_of(db, "QVR log");
        if (!admins)
            admins = administrators_of(db, "QVRLA");
        char name[kPathMax] = {};
        if (qj_path_basename(log_path, name, sizeof name) != 0)
            std::snprintf(name, sizeof name, "%s", log_path);
        attr *a = attrlist_build("type", "QVR log", nullptr, "name", name, nullptr, "log path",
                                 log_path, nullptr, "owner", owner ? owner : "", nullptr,
                                 "maximum size MB", "500", nullptr, "maximum versions", "10",
                                 nullptr, "runtime rendered log", nullptr,
                                 "runtime rollover by size", "Disabled", nullptr,
                                 "runtime rollover by time", nullptr, nullptr);
        if (admins)
            attrlist_setlist(&a, "administrator", admins);
        else
            attrlist_set(&a, "administrator", nullptr);
        vallist_free(admins);
        resource *res = res_new(nullptr, a);
        err_free(db->ops->create(db, res));
        out = attrlist_dup(res->attrs);
        res_free(res);
    }
    reslist_free(found);
    close_db(opened);
    return out;
}

errinfo *qvrlib_log_details(const char *log_path, const char *owner, int *max_size_mb,
                            int *max_versions, char **rendered, int *rollover_by_size,
                            val **rollover_times)
{
    if (rendered)
        *rendered = nullptr;
    if (rollover_by_size)
        *rollover_by_size = 0;
    if (rollover_times)
        *rollover_times = nullptr;
    attr *list = qvrlib_find_log_resource(log_path, owner);
    if (!list)
        return nullptr;
    auto first = [&](const char *name) -> const char * {
        const attr *a = attrlist_find(list, name);
        return a && a->values ? a->values->text : nullptr;
    };
    if (const char *r = first("runtime rendered log"); r && rendered)
        *rendered = xstrdup(r);
    if (const char *s = first("maximum size MB"); s && max_size_mb)
        *max_size_mb = std::atoi(s);
    if (const char *v = first("maximum versions"); v && max_versions)
        *max_versions = std::atoi(v);
    if (rollover_by_size)
        *rollover_by_size = attrlist_hasattr(list, "runtime rollover by size", "Enabled") ? 1 : 0;
    const attr *t = attrlist_find(list, "runtime rollover by time");
    if (t && t->values && t->values->text[0] && rollover_times)
        *rollover_times = vallist_dup(t->values);
    attrlist_free(list);
    return nullptr;
}

int qvrlib_init_common(const char *server, int wait)
{
    set_pmap_cache_ptr(qvrlib_pmapcache_check);
    // The portability layer's cluster questions reach the cluster library
    // only through hooks; every program that starts here gets them.
    clu_install_hooks();
    qj_once(&Mutex_once, make_mutex);
    if (!Init_mutex) {
        msg_print(103055, 5000, MSG_STDERR, "Unable to get mutex while getting port range.\n");
        return 0;
    }
    qj_guard guard(Init_mutex);
    setlog_dtls_query_func(qvrlib_log_details);
    if (const char *rendered = getenv("QVR_RENDERED_PATH"))
        setup_rendered_logfile(rendered);

    if (errinfo *err = qvrports_init(server, wait)) {
        if (!server || is_myname(server))
            msg_print(145072, err->code, MSG_STDERR,
                      "Unable to get port range from local qvrexecd: %s\n", ARGDESC_ERRINFO, err);
        else
            msg_print(145073, err->code, MSG_STDERR,
                      "Unable to get port range from remote qvrexecd: %s\n", ARGDESC_ERRINFO, err);
        err_free(err);
        return 0;
    }

    const char *mast = getenv("QVR_MAST");
    const char *ticket_key = getenv("QVR session ticket key");
    if (ticket_key) {
        fetch_session_ticket(ticket_key);
    } else if (!get_ignore_user_token() && !server_daemon(mast)) {
        char *token = nullptr;
        if (errinfo *err = qvrlib_get_user_token(&token)) {
            err_free(err);
            set_serialized_token("<invalid token>");
        } else {
            set_serialized_token(token);
            if (token) {
                std::memset(token, 0, std::strlen(token));
                free(token);
            }
        }
    }

    const int32_t appid = qjmo_auth_get_appid();
    if (appid != 4 && appid != 9) {
        int flag = 0;
        if (errinfo *err = qvrlib_query_connection_encrypted(&flag)) {
            DPRINTF(4, "Unable to query the connection encrypted flag from qvrexecd: %s\n",
                    text_of(err));
            err_free(err);
            return 0;
        }
        set_connection_encrypt(flag);
    }

    char prog[256] = {};
    qj_get_progname(prog, sizeof prog);
    if (std::strcmp(prog, "qvrexecd") != 0)
        auditlog_set_post_func(qvr_auditlog_send_msg_to_qvrexecd);

    if (debug_flag("fipsenable") && qjpurify_is_running() == 0)
        msg_print(171092, 50000, MSG_STDERR, "FIPS mode is enabled\n");

    qvr_read_debug_config_file();

    if (qvrlib_appliance_fn setup = Appliance_setup.load())
        setup();
    return 1;
}

void qvrlib_set_appliance_setup(qvrlib_appliance_fn fn)
{
    if (fn)
        Appliance_setup.store(fn);
}

int qvrlib_init(const char *server)
{
    return qvrlib_init_common(server, 1);
}

int qvrlib_init_nowait(const char *server)
{
    return qvrlib_init_common(server, 0);
}
