// Error types and severities, the text families of the type table, the legacy
// error interface and the per-thread accrued error chain.
#include "messages/errtype.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/core/qjvarp.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/render.h"

namespace {

struct family_entry {
    int msgnum;
    const char *text;
    int32_t sev;
};

// Number 0 of most families: message 307 with an empty text.
constexpr family_entry NONE = {307, "", ERR_SEV_NOTICE};

constexpr family_entry rpc_family[] = {
    {340, "Success", 1},
    {80301, "Can't encode arguments", 5},
    {342, "Can't decode result", 5},
    {80795, "RPC send operation failed", 4},
    {80796, "RPC receive operation failed", 4},
    {345, "Timed out", 3},
    {346, "Incompatible versions of RPC", 4},
    {347, "Authentication error", 4},
    {348, "Program unavailable", 4},
    {349, "RPC program or version mismatch", 5},
    {350, "RPC server is unavailable", 5},
    {351, "Server can't decode arguments", 5},
    {352, "Remote system error", 4},
    {353, "Unknown host", 5},
    {354, "Port mapper failure", 4},
    {355, "Program not registered", 4},
    {356, "Failed (unspecified error)", 5},
    {357, "Unknown protocol", 5},
    {358, "Call interrupted", 4},
    {359, "Remote address unknown", 5},
    {360, "TLI error", 5},
    {361, "Broadcasting not supported", 5},
    {362, "Name to address translation failed", 5},
    {363, "Recv got uderr indication", 5},
    {80304, "Asynchronous RPC in progress", 3},
    {80305, "Stale asynchronous RPC handle", 5},
    {80306, "Couldn't make connection", 5},
    {80307, "Received disconnect from remote host", 5},
    {80308, "Can't push RPC module", 5},
    {80309, "Can't store request", 4},
};

constexpr family_entry rap_family[] = {
    NONE,
    {308, "Operation not supported", 5},
    {309, "Bad getids arguments", 5},
    {310, "Bad create arguments", 5},
    {311, "Bad delete arguments", 5},
    {312, "Bad update arguments", 5},
    {313, "Bad retrieve arguments", 5},
    {314, "Bad or missing hostname", 5},
    {315, "Bad or missing version number", 5},
    {316, "Bad or missing program number", 5},
    {317, "Bad or missing attribute name", 5},
    {318, "No such type", 5},
    {319, "Resource does not exist", 5},
    {320, "Permission denied", 5},
    {321, "Create permission denied", 5},
    {322, "Unknown area", 5},
    {200956, "Unknown parent", 5},
    {324, "system error", 5},
    {325, "sequence number mismatch", 5},
    {326, "Resource already exists", 5},
    {327, "Resource database failure", 5},
    {328, "Resource parse error", 5},
    {329, "Illegal values selection", 5},
    {330, "Illegal numeric value", 5},
    {331, "Too many values", 5},
    {332, "Read-only attribute", 5},
    {333, "No such attribute in this type", 5},
    {334, "No type attribute specified", 5},
    {335, "No such host", 5},
    {336, "No such netgroup", 5},
    {337, "No such attribute", 5},
    {338, "Bad resource database pointer", 5},
    {339, "Resource database busy", 5},
    {84560, "Application ID is not recognized", 2},
};

constexpr family_entry jobs_family[] = {
    NONE,
    {368, "Invalid arguments", 4},
    {369, "Unable to find job record", 5},
    {370, "Invalid or NULL session channel", 4},
    {81353, "System error", 5},
};

constexpr family_entry gss_family[] = {
    NONE,
    {77500, "An unsupported mechanism was requested", 5},
    {77501, "An invalid name was supplied", 5},
    {77502, "A supplied name was of an unsupported type", 5},
    {77503, "Incorrect channel bindings were supplied", 5},
    {77504, "An invalid status code was supplied", 5},
    {77505, "A token had an invalid MIC", 5},
    {77506, "No credentials were supplied, or the credentials were unavailable or inaccessible", 5},
    {77507, "No context has been established", 5},
    {77508, "A token was invalid", 5},
    {77509, "A credential was invalid", 5},
    {77510, "The referenced credentials have expired", 3},
    {77511, "The context has expired", 3},
    {77512, "Miscellaneous failure", 5},
    {77513, "The quality-of-protection requested could not be provided", 5},
    {77514, "The operation is forbidden by local security policy", 5},
    {77515, "The operation or option is unavailable", 5},
    {77516, "The requested credential element already exists", 5},
    {77517, "The provided name was not a mechanism name", 5},
};

constexpr family_entry ssl_family[] = {
    {79335, "The operation completed successfully", 1},
    {79335, "The operation completed successfully", 1},
    {79336, "The SSL connection has been closed.", 5},
    {79337, "The SSL read operation did not complete", 3},
    {79338, "The SSL write operation did not complete", 3},
    {79339, "The SSL connect operation did not complete", 3},
    {79340, "The SSL accept operation did not complete", 3},
    {79341, "The SSL X509 lookup operation did not complete", 3},
    {79342, "An I/O error occured", 5},
    {79343, "An error occurred as a result of an SSL protocol failure", 5},
};

constexpr family_entry authc_family[] = {
    NONE,
    {33720, "Unknown error.", 5},
    {142692, "The security context is invalid.", 4},
    {142693, "The security token had an invalid signature", 5},
    {142694, "The security token is invalid", 5},
    {142695, "Unable to determine the security token status", 5},
    {142696, "The security token had an invalid stauts", 5},
    {142697, "The security token is outside validity window", 5},
    {142698, "The security token has expired", 5},
    {142699, "The security token is not yet valid", 3},
};

constexpr family_entry msgbus_family[] = {
    NONE,
    {1435, "Unknown error", 5},
    {8120, "Out of memory", 3},
    {144518, "Decode error", 5},
    {144519, "Encode error", 5},
    {144520, "Database query error", 3},
};

constexpr const char *UNKNOWN_ERROR = "Unknown error";

template <size_t N>
const char *family_literal(const family_entry (&family)[N], int num)
{
    if (num < 0 || static_cast<size_t>(num) >= N)
        return UNKNOWN_ERROR;
    return msg_mlit_create(static_cast<unsigned>(family[num].msgnum), family[num].text);
}

struct type_row {
    int32_t count;
    char name[ERR_TYPENAME_MAX + 1];
    char **texts;
    int32_t *sevs;
};

type_row types[ERR_MAX_TYPE + 1];

// The text arrays the fill made (rows may share them) and their severities.
struct family_table {
    char **texts;
    int32_t *sevs;
};
family_table system_table, rpc_table, rap_table, jobs_table, gss_table, ssl_table, authc_table,
    msgbus_table;

struct qj_once types_once = QJ_ONCE_INIT;

family_table make_system_table()
{
    family_table t;
    t.texts = static_cast<char **>(xmalloc(2 * sizeof(char *)));
    t.sevs = static_cast<int32_t *>(xmalloc(2 * sizeof(int32_t)));
    t.texts[0] = xstrdup("Success");
    t.sevs[0] = ERR_SEV_NOTICE;
    t.texts[1] = xstrdup(UNKNOWN_ERROR);
    t.sevs[1] = ERR_SEV_CRITICAL;
    return t;
}

template <size_t N>
family_table make_family_table(const family_entry (&family)[N], const char *(*text_of)(int))
{
    family_table t;
    t.texts = static_cast<char **>(xmalloc(N * sizeof(char *)));
    t.sevs = static_cast<int32_t *>(xmalloc(N * sizeof(int32_t)));
    for (size_t i = 0; i < N; i++) {
        t.texts[i] = xstrdup(text_of(static_cast<int>(i)));
        t.sevs[i] = family[i].sev;
    }
    return t;
}

void free_family_table(family_table &t, int32_t count)
{
    if (t.texts)
        for (int32_t i = 0; i <= count; i++)
            std::free(t.texts[i]);
    std::free(t.texts);
    std::free(t.sevs);
    t = family_table{};
}

template <size_t N>
constexpr int32_t count_of(const family_entry (&)[N])
{
    return static_cast<int32_t>(N - 1);
}

void fill_types()
{
    system_table = make_system_table();
    rpc_table = make_family_table(rpc_family, rpc_errstr);
    rap_table = make_family_table(rap_family, rap_errstr);
    jobs_table = make_family_table(jobs_family, jobs_errstr);
    gss_table = make_family_table(gss_family, gss_errstr);
    ssl_table = make_family_table(ssl_family, ssl_errstr);
    authc_table = make_family_table(authc_family, authc_errstr);
    msgbus_table = make_family_table(msgbus_family, msgbus_errstr);

    const family_table &sys = system_table;
    err_settype(ERR_TYPE_SYSTEM, 1, "SYSTEM", sys.texts, sys.sevs);
    err_settype(ERR_TYPE_RPC, count_of(rpc_family), "RPC", rpc_table.texts, rpc_table.sevs);
    err_settype(ERR_TYPE_RAP, count_of(rap_family), "RAP", rap_table.texts, rap_table.sevs);
    err_settype(ERR_TYPE_QVR, 1, "QVR", sys.texts, sys.sevs);
    err_settype(ERR_TYPE_MDB, 1, "MDB", sys.texts, sys.sevs);
    err_settype(ERR_TYPE_JOBS, count_of(jobs_family), "JOBS", jobs_table.texts, jobs_table.sevs);
    err_settype(ERR_TYPE_GSS, count_of(gss_family), "GSS", gss_table.texts, gss_table.sevs);
    err_settype(ERR_TYPE_SSL, count_of(ssl_family), "SSL", ssl_table.texts, ssl_table.sevs);
    err_settype(ERR_TYPE_OPENSSL, 1, "OpenSSL", sys.texts, sys.sevs);
    err_settype(ERR_TYPE_BSAFE, 1, "BSAFE", sys.texts, sys.sevs);
    err_settype(ERR_TYPE_SSNCHNL, count_of(rpc_family), "SSNCHNL", rpc_table.texts, rpc_table.sevs);
    err_settype(ERR_TYPE_SYSTEM2, 1, "SYSTEM", sys.texts, sys.sevs);
    err_settype(ERR_TYPE_SYSTEM_VSS, 1, "SYSTEM_VSS", sys.texts, sys.sevs);
    err_settype(ERR_TYPE_AUTHC, count_of(authc_family), "AUTHC", authc_table.texts,
                authc_table.sevs);
    err_settype(ERR_TYPE_MSGBUS, count_of(msgbus_family), "MSGBUS", msgbus_table.texts,
                msgbus_table.sevs);
    err_settype(ERR_TYPE_SQLITE, 1, "SQLITE", sys.texts, sys.sevs);
}

const type_row *used_row(int32_t type)
{
    if (type < 1 || type > ERR_MAX_TYPE)
        return nullptr;
    err_init_types();
    const type_row *row = &types[type];
    return row->count > 0 ? row : nullptr;
}

// Default severity of a system error number. The record lookup counts EBUSY
// among the passing errors; code completion does not.
int32_t system_severity(int32_t num, bool ebusy_is_error)
{
    if (num == 0)
        return ERR_SEV_NOTICE;
    switch (num) {
    case EINTR:
    case ENETDOWN:
    case ENETRESET:
    case ECONNRESET:
    case ETIMEDOUT:
        return ERR_SEV_ERROR;
    case EBUSY:
        return ebusy_is_error ? ERR_SEV_ERROR : ERR_SEV_CRITICAL;
    default:
        return ERR_SEV_CRITICAL;
    }
}

void split_code(int32_t code, int32_t &sev, int32_t &num)
{
    sev = (code / 1000) % 10;
    num = code % 1000;
}

// Copies a record into a slot that is not `src`; the slot must be empty.
void copy_record(const errinfo *src, errinfo *dst)
{
    std::memset(dst, 0, sizeof *dst);
    if (src->text)
        dst->text = strdup(src->text);
    dst->code = src->code;
    dst->time = src->time;
    dst->thread_id = src->thread_id;
    dst->pid = src->pid;
    dst->act_id = src->act_id;
    qj_strlcpy(dst->host, src->host, sizeof dst->host);
    if (src->program)
        dst->program = strdup(src->program);
    msg_structext_copy(&src->structext, &dst->structext);
}

}  // namespace

// ---- type table ----

void err_init_types()
{
    qj_once(&types_once, fill_types);
}

void err_settype(int32_t type, int32_t count, const char *name, char **texts, int32_t *sevs)
{
    if (type < 0 || type > ERR_MAX_TYPE)
        return;
    type_row &row = types[type];
    row.count = count;
    qj_strlcpy(row.name, name ? name : "", sizeof row.name);
    row.texts = texts;
    row.sevs = sevs;
}

void err_unsetall()
{
    std::memset(types, 0, sizeof types);
    free_family_table(system_table, 1);
    free_family_table(rpc_table, count_of(rpc_family));
    free_family_table(rap_table, count_of(rap_family));
    free_family_table(jobs_table, count_of(jobs_family));
    free_family_table(gss_table, count_of(gss_family));
    free_family_table(ssl_table, count_of(ssl_family));
    free_family_table(authc_table, count_of(authc_family));
    free_family_table(msgbus_table, count_of(msgbus_family));
    // A lookup after the release builds the table again instead of reading
    // freed texts.
    qj_once_reset(&types_once);
}

const char *rpc_errstr(int status)
{
    if (status < 0 || status > count_of(rpc_family))
        return render_string(0, nullptr, "Unknown error code: %d", ARGDESC_INT, inttostr(status));
    return family_literal(rpc_family, status);
}
const char *rap_errstr(int num)
{
    return family_literal(rap_family, num);
}
const char *jobs_errstr(int num)
{
    return family_literal(jobs_family, num);
}
const char *gss_errstr(int num)
{
    return family_literal(gss_family, num);
}
const char *ssl_errstr(int num)
{
    return family_literal(ssl_family, num);
}
const char *authc_errstr(int num)
{
    return family_literal(authc_family, num);
}
const char *msgbus_errstr(int num)
{
    return family_literal(msgbus_family, num);
}

const char *err_typedesc(int32_t type)
{
    const type_row *row = used_row(type);
    return row ? row->name : "QVR";
}

const char *err_sevdesc(int32_t sev)
{
    switch (sev) {
    case ERR_SEV_NOTICE:
        return "notice";
    case ERR_SEV_WARNING:
        return "warning";
    case ERR_SEV_ERROR:
        return "error";
    case ERR_SEV_SEVERE:
        return "severe";
    case ERR_SEV_CRITICAL:
        return "critical";
    default:
        return "info";
    }
}

errinfo *err_setall(int32_t type, int32_t sev, int32_t num, const char *text)
{
    err_init_types();
    errinfo *rec = &get_liblocal_t_varp()->legacy_error;
    rec->structext.id = 0;
    const char *found = UNKNOWN_ERROR;
    int32_t def_sev = ERR_SEV_INFO;
    if (const type_row *row = used_row(type)) {
        if (type == ERR_TYPE_SYSTEM) {
            const char *sys = qj_strerror(num);
            found = sys ? sys : UNKNOWN_ERROR;
            def_sev = system_severity(num, true);
        } else if (num >= 0 && num <= row->count) {
            found = row->texts[num];
            def_sev = row->sevs[num];
            if (std::strchr(found, ':'))
                rec->structext.id = std::atoi(found);
        }
    }
    // The lookup record only points at its text; it owns nothing.
    rec->text = const_cast<char *>(text ? text : found);
    rec->code = type * 10000 + (sev != 0 ? sev : def_sev) * 1000 + num;
    return rec;
}

int32_t err_setsev(int32_t type, int32_t sev, int32_t num)
{
    int32_t def_sev = ERR_SEV_INFO;
    if (sev == 0) {
        if (const type_row *row = used_row(type)) {
            if (type == ERR_TYPE_SYSTEM)
                def_sev = system_severity(num, false);
            else if (num >= 0 && num <= row->count)
                def_sev = row->sevs[num];
        }
    }
    return type * 10000 + (sev != 0 ? sev : def_sev) * 1000 + num;
}

void print_rpc_failure_info(int sys_errno, const char *host)
{
    if (sys_errno == ETIMEDOUT || sys_errno == EHOSTUNREACH)
        msg_print(173678, 25000 + sys_errno, MSG_STDERR,
                  "Check whether the firewall is blocking the client ports on the host '%s'.\n",
                  ARGDESC_HOST, host);
    else if (sys_errno == ECONNREFUSED)
        msg_print(173677, 25111, MSG_STDERR,
                  "Check whether the client services are running on the host '%s'.\n", ARGDESC_HOST,
                  host);
}

// ---- records ----

errinfo *err_set(int32_t type, int32_t code)
{
    int32_t sev, num;
    split_code(code, sev, num);
    const errinfo *rec = err_setall(type, sev, num, nullptr);
    const int full = type * 10000 + sev * 1000 + num;
    if (rec->structext.id != 0)
        return msg_create(0, full, "%s", ARGDESC_LITERAL, rec->text);
    return msg_create(0, full, "%s", ARGDESC_ERRSTR, rec->text);
}

errinfo *err_setstr(int32_t type, int32_t code, const char *text)
{
    int32_t sev, num;
    split_code(code, sev, num);
    return msg_create(0, type * 10000 + sev * 1000 + num, "%s", ARGDESC_ERRSTR, text);
}

void err_print(errinfo *err)
{
    if (err)
        msg_post(MSG_STDERR, err);
}

errinfo *err_dup2(const errinfo *src, errinfo *dst)
{
    if (!dst || src == dst)
        return dst;
    if (!src) {
        std::memset(dst, 0, sizeof *dst);
        return dst;
    }
    copy_record(src, dst);
    return dst;
}

errinfo *err_dup(const errinfo *err)
{
    if (!err)
        return nullptr;
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    int32_t next = t->errinfo_ring_index + 1;
    if (next >= t->errinfo_ring_size || next < 0)
        next = 0;
    if (t->errinfo_ring[next] == err) {
        // The ring is about to hand out the record itself: it is its own copy.
        t->errinfo_ring_index = next;
        return const_cast<errinfo *>(err);
    }
    return err_dup2(err, msg_get_next_errinfo());
}

olderrinfo *err_conv2(const errinfo *src, olderrinfo *dst)
{
    if (!dst)
        return nullptr;
    dst->code = 0;
    dst->text = nullptr;
    if (src) {
        dst->code = src->code;
        if (src->text)
            dst->text = strdup(src->text);
    }
    return dst;
}

errinfo *err_move_to_varp(olderrinfo *old)
{
    if (!old)
        return nullptr;
    errinfo *err = err_setstr(old->code / 10000, old->code, old->text);
    std::free(old->text);
    old->text = nullptr;
    return err;
}

void err_free(errinfo *err)
{
    // The lookup record of err_setall owns nothing; releasing it only empties it.
    // Looked up without making a block: records are freed while a thread ends.
    liblocal_t_varp_t *t = err ? find_liblocal_t_varp() : nullptr;
    if (t && err == &t->legacy_error) {
        err->text = nullptr;
        return;
    }
    msg_free(err);
}

errinfo *err_save(const errinfo *err)
{
    errinfo *slot = &get_liblocal_t_varp()->thread_errinfo;
    if (err == slot)
        return slot;
    if (slot->text) {
        DPRINTF(1, "err_save: overwriting old tmperr <%s>\n", slot->text);
        msg_free(slot);
    }
    err_dup2(err, slot);
    return slot;
}

errinfo *err_restore(errinfo *saved)
{
    if (!saved)
        return nullptr;
    errinfo *copy = err_dup(saved);
    if (copy != saved)
        msg_free(saved);
    return copy;
}

// ---- accrued chain ----

void err_accrue(const char *text)
{
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    if (!t->accrue_enabled || !text)
        return;
    if (!t->accrued_error) {
        t->accrued_error = xstrdup(text);
        return;
    }
    size_t old_len = std::strlen(t->accrued_error);
    size_t add_len = std::strlen(text);
    if (old_len + add_len + 9 > static_cast<size_t>(ERR_ACCRUE_MAX)) {
        DPRINTF(9, "Dropping error string %s\n", text);
        return;
    }
    // new->(old): the newest line first.
    size_t size = add_len + old_len + 5;
    char *chain = static_cast<char *>(std::malloc(size));
    if (!chain) {
        int e = errno;
        msg_print(84684, 15000 + e, MSG_STDERR,
                  "Unable to allocate memory for storing error string: %s.\n", ARGDESC_ERRSTR,
                  qj_strerror(e));
        return;
    }
    std::snprintf(chain, size, "%s->(%s)", text, t->accrued_error);
    std::free(t->accrued_error);
    t->accrued_error = chain;
}

errinfo *blow_err(int clear)
{
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    t->accrue_enabled = 1;
    if (!t->accrued_error)
        return nullptr;
    errinfo *err = msg_create(0, ERR_ACCRUED_CODE, "%s", ARGDESC_STRING, t->accrued_error);
    if (clear == 1) {
        std::free(t->accrued_error);
        t->accrued_error = nullptr;
    }
    return err;
}
