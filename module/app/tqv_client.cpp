// Host, server and secret helpers: client names, stored passwords, prompts, retries, pools.
#include "module/app/tqv_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liblocal/net/qjaddr.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjmatch.h"
#include "liblocal/net/qjnamecache.h"
#include "liblocal/net/qjsocket.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/render.h"
#include "module/app/tqv_datakey.h"
#include "qvr/lib/client/clientfacts.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/devcheck.h"
#include "qvr/lib/client/clientname_db.h"
#include "qvr/lib/jobs/jobind.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/rap/server_resdb.h"

namespace {

constexpr int kCryptCode = 53000;

bool is_loopback(const struct sockaddr *sa)
{
    if (sa->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr) >> 24) == 127;
    if (sa->sa_family == AF_INET6) {
        const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
    }
    return false;
}

void wipe(char *text)
{
    if (!text)
        return;
    volatile char *p = text;
    while (*p)
        *p++ = 0;
}

void free_secret(char **text)
{
    wipe(*text);
    std::free(*text);
    *text = nullptr;
}

void close_db(resdb *db)
{
    if (db)
        err_free(db->ops->close(db));
}

tqv_error_t util_error(int code, int msgnum, const char *text)
{
    tqv_error_t err = tqv_error_create("tqv_get_canonical_clientname", TQV_AREA_UTIL, code);
    if (err != &No_mem_err)
        tqv_error_set_errinfo(err, msg_create(msgnum, 0, text));
    return err;
}

// A cipher round over one value; the result is copied into *result_ptr.
errinfo *crypt_one(const char *text, char **result_ptr, bool encrypt)
{
    val *list = vallist_build(text, nullptr);
    errinfo *rec = nullptr;
    if (tqv_set_data_key() != 0) {
        rec = msg_create(101960 + (encrypt ? 0 : 2), kCryptCode,
                         "Internal error. The data key could not be derived.\n");
    } else {
        if (!encrypt)
            tqv_set_legacy_key();
        rec = encrypt ? rap_s_encrypt(&list) : rap_s_decrypt(&list);
    }
    if (!rec) {
        *result_ptr = strdup(list && list->text[0] ? list->text : "");
        if (!*result_ptr)
            rec = msg_create(0, kCryptCode, "Memory allocation failure!");
    }
    for (val *v = list; v; v = v->next)
        wipe(v->text);
    vallist_free(list);
    return rec;
}

// Echo is off on standard input from before the first prompt until the last
// answer is read: noecho_gets switches it off only once a prompt is out, so a
// line typed ahead of it would be shown.
class quiet_terminal {
public:
    quiet_terminal() : have_(tcgetattr(STDIN_FILENO, &saved_) == 0)
    {
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        if (have_)
            tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    ~quiet_terminal()
    {
        if (have_)
            tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    quiet_terminal(const quiet_terminal &) = delete;
    quiet_terminal &operator=(const quiet_terminal &) = delete;

private:
    termios saved_{};
    bool have_;
};

int read_secret(char *buffer, size_t size)
{
    std::memset(buffer, 0, size);
    int rc = noecho_gets(buffer, size);
    buffer[size - 1] = '\0';
    size_t n = std::strlen(buffer);
    if (n && buffer[n - 1] == '\n')
        buffer[n - 1] = '\0';
    return rc;
}

}  // namespace

tqv_error_t tqv_get_client_attrs(attr **list_ptr)
{
    static const char fn[] = "tqv_get_client_attrs";
    if (!list_ptr) {
        tqv_error_t err = tqv_error_create(fn, TQV_AREA_CLIENT, TQV_ERR_BAD_VALUE);
        if (err != &No_mem_err)
            tqv_error_set_errinfo(err, msg_create(74864, 0, "Invalid attribute list"));
        return err;
    }
    attr *facts = get_client_attrs();
    attrlist_merge(&facts, list_ptr);
    attrlist_free(facts);
    val *addresses = tqv_get_ip_addresses();
    attrlist_setlist_nodup(list_ptr, "IP address", addresses);
    return nullptr;
}

val *tqv_get_ip_addresses()
{
    qj_ifaddress *list = nullptr;
    if (qj_get_ifaddresses(&list) != 0 || !list)
        return nullptr;
    val *out = nullptr, *tail = nullptr;
    for (const qj_ifaddress *i = list; i; i = i->next) {
        const auto *sa = reinterpret_cast<const struct sockaddr *>(&i->address);
        if (sa->sa_family != AF_INET && sa->sa_family != AF_INET6)
            continue;
        if (is_loopback(sa))
            continue;
        char text[46];
        if (qj_inet_ntop(sa, text, sizeof text))
            vallist_append(&out, &tail, text);
    }
    qj_free_ifaddresses(list);
    return out;
}

char *tqv_get_local_clientname(tqv_logger_t logger)
{
    static const char fn[] = "tqv_get_local_clientname";
    tqv_logger_entry_msg(logger, fn);
    tqv_logger_msg_level(logger, 5, "%s: starting to obtain the local hostname.", fn);
    char host[256] = "";
    qj_getlocalhost(host, sizeof host);
    host[sizeof host - 1] = '\0';
    tqv_logger_msg_level(logger, 5, "%s: finishing to obtain the local hostname.", fn);
    struct addrinfo hints {};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    char *name = nullptr;
    if (!host[0] || qj_getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) {
        tqv_logger_errinfo_msg_level(
            logger, 0,
            msg_create(
                138900, 0,
                "%s: Unable to obtain the network address information for the hostname '%s'.",
                ARGDESC_STRING, fn, ARGDESC_HOST, host));
    } else {
        bool loop = false;
        for (const struct addrinfo *a = res; a && !loop; a = a->ai_next)
            loop = a->ai_addr && is_loopback(a->ai_addr);
        if (loop)
            tqv_logger_errinfo_msg_level(
                logger, 0,
                msg_create(138901, 0, "%s: The hostname '%s' is resolved to the loopback address.",
                           ARGDESC_STRING, fn, ARGDESC_HOST, host));
        else
            name = strdup(host);
    }
    if (res)
        qj_freeaddrinfo(res);
    tqv_logger_exit_msg(logger, fn, nullptr);
    return name;
}

tqv_error_t tqv_get_canonical_clientname(const char *server, const char *client, char **name_ptr)
{
    if (!server || !*server)
        return util_error(TQV_ERR_MISSING_ARG, 68655, "The Corvane server was not specified.");
    if (!client || !*client)
        return util_error(TQV_ERR_MISSING_ARG, 68656, "The Corvane client was not specified.");
    if (!name_ptr)
        return util_error(TQV_ERR_MISSING_ARG, 68657,
                          "The parameter 'the_canonical' is NULL.  It must be a valid pointer.");
    resdb *db = nullptr;
    if (errinfo *rec = qvr_resdb_net(server, &db))
        return tqv_error_from_errinfo("tqv_get_canonical_clientname", TQV_AREA_UTIL,
                                      TQV_ERR_NO_CLIENT_NAME, rec);
    set_clientname_db(db);
    char *name = clientname(client);
    set_clientname_db(nullptr);
    close_db(db);
    if (!name || !*name) {
        std::free(name);
        return util_error(
            TQV_ERR_NO_CLIENT_NAME, 68658,
            "The canonical client name could not be obtained from the Corvane server.");
    }
    *name_ptr = name;
    return nullptr;
}

int tqv_validhost(tqv_logger_t logger, const char *host)
{
    if (!host || !*host) {
        tqv_logger_msg(logger, "The hostname is NULL");
        return -1;
    }
    if (qj_inet_isvalidhost(host))
        return 0;
    tqv_logger_msg(logger, "The hostname %s is not a valid", host);
    return -1;
}

errinfo *tqv_encrypt(tqv_logger_t logger, const char *text, char **result_ptr)
{
    static const char fn[] = "tqv_encrypt";
    tqv_logger_entry_msg(logger, fn);
    errinfo *rec = nullptr;
    if (result_ptr) {
        std::free(*result_ptr);
        *result_ptr = nullptr;
    }
    if (!text)
        rec = msg_create(101960, kCryptCode,
                         "Internal error. The input parameter str for encryption is NULL.\n");
    else if (!result_ptr)
        rec = msg_create(101961, kCryptCode,
                         "Internal error. The input parameter encrypted_str is NULL.\n");
    else
        rec = crypt_one(text, result_ptr, true);
    tqv_logger_exit_msg_errinfo(logger, fn, rec);
    return rec;
}

errinfo *tqv_decrypt(tqv_logger_t logger, const char *text, char **result_ptr)
{
    static const char fn[] = "tqv_decrypt";
    tqv_logger_entry_msg(logger, fn);
    errinfo *rec = nullptr;
    if (result_ptr) {
        std::free(*result_ptr);
        *result_ptr = nullptr;
    }
    if (!text)
        rec = msg_create(101962, kCryptCode,
                         "Internal error. The input parameter str for decryption is NULL.\n");
    else if (!result_ptr)
        rec = msg_create(101963, kCryptCode,
                         "Internal error. The input parameter decrypted_str is NULL.\n");
    else
        rec = crypt_one(text, result_ptr, false);
    tqv_logger_exit_msg_errinfo(logger, fn, rec);
    return rec;
}

errinfo *tqv_get_pwd_from_user(tqv_logger_t logger, char **password_ptr)
{
    static const char fn[] = "tqv_get_pwd_from_user";
    tqv_logger_entry_msg(logger, fn);
    if (!password_ptr) {
        errinfo *rec = msg_create(72464, 2, "The return pointer is NULL.");
        tqv_logger_exit_msg_errinfo(logger, fn, rec);
        return rec;
    }
    char entry[1024], confirm[1024];
    bool taken = false;
    quiet_terminal quiet;
    for (int attempt = 0; attempt < 3 && !taken; ++attempt) {
        std::fputs(render_literal(52862, nullptr, "Enter password:  ", nullptr), stdout);
        std::fflush(stdout);
        read_secret(entry, sizeof entry);
        if (!entry[0] || !is_ascii_string(entry)) {
            std::fputs(render_literal(72465, nullptr,
                                      "Invalid password parameter entered. Please try again.\n",
                                      nullptr),
                       stderr);
            continue;
        }
        std::fputs(render_literal(18534, nullptr, "\nConfirm password:  ", nullptr), stdout);
        std::fflush(stdout);
        read_secret(confirm, sizeof confirm);
        std::fputs("\n", stdout);
        if (confirm[0] && is_ascii_string(confirm) && !std::strcmp(entry, confirm)) {
            taken = true;
        } else if (attempt < 2) {
            std::fputs(render_literal(82968, nullptr, "Password not confirmed, please try again.\n",
                                      nullptr),
                       stdout);
        }
        std::fflush(stdout);
    }
    errinfo *rec = nullptr;
    if (taken)
        rec = tqv_encrypt(logger, entry, password_ptr);
    else
        rec = msg_create(18535, 2, "Password not confirmed\n");
    volatile char *e = entry, *c = confirm;
    for (size_t i = 0; i < sizeof entry; ++i) {
        e[i] = 0;
        c[i] = 0;
    }
    if (rec) {
        std::free(*password_ptr);
        *password_ptr = nullptr;
    }
    tqv_logger_exit_msg_errinfo(logger, fn, rec);
    return rec;
}

errinfo *tqv_get_pwd_from_parms(tqv_logger_t logger, tqv_parms_list_t *parms, const char *name,
                                char **password_ptr)
{
    static const char fn[] = "tqv_get_pwd_from_parms";
    tqv_logger_entry_msg(logger, fn);
    errinfo *rec = nullptr;
    if (parms && password_ptr) {
        *password_ptr = nullptr;
        char *stored = nullptr;
        if (tqv_error_t err = tqv_parms_list_get(parms, name, &stored)) {
            rec = tqv_error_to_errinfo(err);
            tqv_error_destroy(err);
        } else if (stored && *stored) {
            rec = tqv_decrypt(logger, stored, password_ptr);
        }
        free_secret(&stored);
    }
    tqv_logger_exit_msg_errinfo(logger, fn, rec);
    return rec;
}

void tqv_report_warning_to_jobsdb(const errinfo *record, uint32_t post_flags,
                                  const char *program_name)
{
    if (!record || !program_name || !*program_name)
        return;
    if (errinfo *rec = job_worker_errinfo_indication(nullptr, program_name, 30, record)) {
        msg_post(post_flags, rec);
        err_free(rec);
    }
}

int tqv_retryable_rpc_err(const errinfo *record)
{
    if (!record)
        return 0;
    tqv_log_errinfo(nullptr, record);
    int32_t code = record->code;
    if (code == -13)
        return 1;
    if (code >= 0 && (code / 1000) % 10 == 3)
        return 1;
    if (code >= 20000 && code <= 29999 && code % 1000 != 0 && code % 1000 != 10)
        return 1;
    return 0;
}

errinfo *tqv_verify_pool_name(tqv_logger_t logger, const char *server, const char *pool)
{
    static const char fn[] = "tqv_verify_pool_name";
    tqv_logger_entry_msg(logger, fn);
    errinfo *rec = nullptr;
    if (!server || !*server) {
        rec = msg_create(182187, 50000, "Unable to determine the Corvane server name.");
    } else if (!pool || !*pool) {
        rec = msg_create(182188, 50000, "Unable to determine the Corvane pool name.");
    } else {
        resdb *db = nullptr;
        rec = qvr_resdb_net(server, &db);
        if (rec) {
            tqv_log_func_complete_errinfo(logger, "qvr_resdb_net", rec);
        } else {
            rec = is_valid_pool(db, pool, 1);
            if (rec)
                tqv_log_func_complete_errinfo(logger, "is_valid_pool", rec);
        }
        close_db(db);
    }
    tqv_logger_exit_msg_errinfo(logger, fn, rec);
    return rec;
}

void tqv_log_errinfo(tqv_logger_t logger, const errinfo *record)
{
    if (!record)
        return;
    int32_t code = record->code;
    const char *text = record->text ? record->text : "";
    static const char form[] =
        "The error TYPE is %d, SEVERITY is %d, NUMBER is %d, errnum is %d, errstr is '%s'.";
    if (logger) {
        tqv_logger_errinfo_msg_level(logger, 5, record);
        tqv_logger_msg_level(logger, 5, form, code / 10000, (code / 1000) % 10, code % 1000, code,
                             text);
    } else {
        DPRINTF(
            3,
            "The error TYPE is %d, SEVERITY is %d, NUMBER is %d, errnum is %d, errstr is '%s'.\n",
            code / 10000, (code / 1000) % 10, code % 1000, code, text);
    }
}

void tqv_log_func_start(tqv_logger_t logger, const char *function_name)
{
    if (logger && function_name)
        tqv_logger_msg_level(logger, 5, "Started to call the '%s' function.", function_name);
}

void tqv_log_func_complete_errinfo(tqv_logger_t logger, const char *function_name,
                                   const errinfo *record)
{
    if (!logger || !function_name)
        return;
    if (record)
        tqv_logger_msg_level(logger, 3, "The '%s' function completed with an error: %s",
                             function_name, record->text ? record->text : "");
    else
        tqv_logger_msg_level(logger, 5, "The '%s' function completed successfully.", function_name);
}
