// Host helpers of the snapshot code (see snap_host.h).
#include "qvr/lib/snap/snap_host.h"

#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/errtype.h"
#include "messages/structext.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/rm_report.h"
#include "qvr/lib/qvr_auth/privileges.h"
#include "qvr/lib/rap/rap_access.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"

namespace {

constexpr const char *kArrayToolDirs =
    "/etc:/sbin:/opt/Consolevane/bin:/opt/Ostrelpower/bin:/usr/arsnapadm:/usr/sbin:/usr/bin";
constexpr size_t kCandidateMax = 12287;

std::mutex Memo_lock;

// The first executable candidate along one ':'-separated list.
std::string search(const char *tool, const char *list)
{
    if (!list)
        return "";
    const std::string all = list;
    size_t at = 0;
    while (at <= all.size()) {
        size_t end = all.find(':', at);
        if (end == std::string::npos)
            end = all.size();
        std::string dir = all.substr(at, end - at);
        at = end + 1;
        const size_t lead = dir.find_first_not_of(' ');
        if (lead == std::string::npos)
            continue;
        dir.erase(0, lead);
        std::string cand = dir + "/" + tool;
        if (cand.size() > kCandidateMax)
            continue;
        if (qj_access(cand.c_str(), X_OK) == 0)
            return cand;
    }
    return "";
}

std::string syspath_list(const char *list)
{
    std::string out;
    const std::string all = list;
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find(':', at);
        if (end == std::string::npos)
            end = all.size();
        if (!out.empty())
            out += ":";
        out += qj_syspath(all.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

const char *memo_tool(const char *tool, std::string &slot, bool &done)
{
    std::lock_guard<std::mutex> g(Memo_lock);
    if (!done) {
        slot = snap_find_tool(tool, std::getenv("PATH"));
        done = true;
    }
    return slot.empty() ? nullptr : slot.c_str();
}

const char *first_value(const attr *list, const char *name)
{
    const attr *a = list ? attrlist_find(list, name) : nullptr;
    return a && a->values ? a->values->text : nullptr;
}

bool is(const char *value, const char *want)
{
    return value && strcasecmp(value, want) == 0;
}

}  // namespace

int check_qvrsnapd_running(const char *host, unsigned long prog, unsigned long vers)
{
    if (!host || !prog || !vers) {
        msg_print(47362, 1000, MSG_STDERR, "check_qvrsnapd_running(): Invalid input arguments.\n");
        return 0;
    }
    if (__qjmo_tcpping_svc(host, prog, vers) == 1) {
        msg_print(47363, 1000, MSG_STDERR, "qvrsnapd service is running on %s.\n", ARGDESC_HOST,
                  host);
        return 1;
    }
    msg_print(47364, 52000, MSG_STDERR, "qvrsnapd service is not running on %s.\n", ARGDESC_HOST,
              host);
    return 0;
}

errinfo *check_valid_host(const char *host)
{
    DPRINTF(3, "check_valid_host(): Checking for valid host/address %s\n", host ? host : "");
    if (!host)
        return nullptr;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &res);
    if (rc == 0) {
        freeaddrinfo(res);
        DPRINTF(3, "check_valid_host(): Found DNS entry for %s\n", host);
        return nullptr;
    }
    // The name service's answer as a system error number.
    int err = ENOENT;
    if (rc == EAI_SYSTEM)
        err = errno ? errno : EIO;
    else if (rc == EAI_AGAIN)
        err = EAGAIN;
    else if (rc == EAI_MEMORY)
        err = ENOMEM;
    return msg_create(61239, 14000 + err, "Failed to get DNS information for host '%s': %s\n",
                      ARGDESC_HOST, host, ARGDESC_STRING, gai_strerror(rc));
}

std::string snap_find_tool(const char *tool, const char *path_list)
{
    if (!tool)
        return "";
    std::string found = search(tool, path_list);
    if (found.empty())
        found = search(tool, syspath_list(kArrayToolDirs).c_str());
    return found;
}

const char *consolevanecli_cmd()
{
    static std::string slot;
    static bool done = false;
    return memo_tool("consolevanecli", slot, done);
}

const char *cellvcli_cmd()
{
    static std::string slot;
    static bool done = false;
    return memo_tool("cellvcli", slot, done);
}

const char *plink_cmd()
{
    static std::string found;
    std::lock_guard<std::mutex> g(Memo_lock);
    if (found.empty())
        for (const char *p : {"/bin/ssh", "/usr/bin/ssh", "/usr/local/bin/ssh"}) {
            const std::string cand = qj_syspath(p);
            if (access(cand.c_str(), F_OK) == 0) {
                found = cand;
                break;
            }
        }
    return found.c_str();
}

void append_saveopts_to_list(saveopt_node **list, const char *text)
{
    if (!list || !text)
        return;
    auto *n = static_cast<saveopt_node *>(xcalloc(1, sizeof(saveopt_node)));
    n->text = xstrdup(text);
    saveopt_node **tail = list;
    while (*tail)
        tail = &(*tail)->next;
    *tail = n;
}

void saveopts_free(saveopt_node *list)
{
    while (list) {
        saveopt_node *next = list->next;
        std::free(list->text);
        std::free(list);
        list = next;
    }
}

int isSnapvaneSupported()
{
    return qj_access(
               qj_syspath("/etc/systemd/system/multi-user.target.wants/qvrsnap.service").c_str(),
               W_OK) == 0 ||
                   qj_access(qj_syspath("/etc/init.d/qvrsnap").c_str(), X_OK) == 0
               ? 1
               : 0;
}

int am_i_zvxa_qvrsnapd()
{
    static int answer = -1;
    std::lock_guard<std::mutex> g(Memo_lock);
    if (answer < 0) {
        char name[4096] = {};
        qj_get_progname(name, sizeof name);
        answer = std::strcmp(name, "zvbsmd") == 0 ? 1 : 0;
    }
    return answer;
}

int isGuardvaneRWP(const attr *list)
{
    if (!is(first_value(list, "QVR_SNAP_TYPE"), "guardvane"))
        return 0;
    for (const char *n : {"QVR_SNAP_TECH", "*QVR_SNAP_TECH"}) {
        const char *v = first_value(list, n);
        if (is(v, "RWP_CDP") || is(v, "RWP_CDPZV"))
            return 1;
    }
    return 0;
}

int isGuardvaneV3(const attr *list)
{
    if (!is(first_value(list, "QVR_SNAP_TYPE"), "guardvane"))
        return 0;
    const char *a = first_value(list, "QVR_SNAP_TECH"), *b = first_value(list, "*QVR_SNAP_TECH");
    if (!a && !b)
        return 1;
    return is(a, "TWINVANE") || is(b, "TWINVANE") ? 1 : 0;
}

int isGuardvaneAny(const attr *list)
{
    return isGuardvaneV3(list) || isGuardvaneRWP(list);
}

int resolveSymlink(char *path, size_t size)
{
    if (!path || size == 0)
        return 0;
    std::vector<char> target(24577);
    for (int round = 0; round < 20; ++round) {
        qj_stat_t st{};
        if (qj_lstat(path, &st) != 0) {
            DPRINTF(1, "fullpath could not lstat %s: %s\n", path, std::strerror(errno));
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            DPRINTF(3, "fullpath follow_path returns `%s'\n", path);
            return 1;
        }
        if (round == 19)
            break;
        const ssize_t n = qj_readlink(path, target.data(), target.size() - 1);
        if (n < 0) {
            DPRINTF(1, "fullpath could not qj_readlink %s: %s\n", path, std::strerror(errno));
            return 0;
        }
        target[static_cast<size_t>(n)] = '\0';
        size_t keep = 0;
        if (target[0] != '/') {
            const char *slash = std::strrchr(path, '/');
            keep = slash ? static_cast<size_t>(slash - path) + 1 : 0;
        }
        if (keep + static_cast<size_t>(n) >= size) {
            path[keep + 1 < size ? keep + 1 : size - 1] = '\0';
            errno = ENAMETOOLONG;
            DPRINTF(1, "fullpath path name too long %s%s: %s\n", path, target.data(),
                    std::strerror(errno));
            return 0;
        }
        std::memcpy(path + keep, target.data(), static_cast<size_t>(n) + 1);
    }
    errno = ELOOP;
    DPRINTF(1, "fullpath too many symlink loops for %s: %s\n", path, std::strerror(errno));
    return 0;
}

// --- access checks, monitoring messages, NAS credentials -------------------

namespace {

std::mutex Auth_lock;
snap_auth_settings Auth_settings;

bool busy(const errinfo *e)
{
    if (!e)
        return false;
    const int c = e->code;
    return (c / 1000) % 10 == 3 || c == -13 || (c >= 20000 && c <= 29999 && c % 1000 == 8);
}

// The caller's parameters on server, asked again while busy (bounded, paused).
errinfo *auth_parms(const char *server, qjmoauth_parms **parms)
{
    errinfo *err = nullptr;
    for (int i = 0; i < SNAP_PARMS_ATTEMPTS; ++i) {
        *parms = nullptr;
        err = qjmo_parms(server, nullptr, "qvrd", nullptr, 4, nullptr, parms);
        if (!busy(err))
            return err;
        if (*parms) {
            free_qjmoauth_parms(*parms);
            *parms = nullptr;
        }
        if (i + 1 < SNAP_PARMS_ATTEMPTS)
            qj_sleep_ms(SNAP_PARMS_PAUSE_MS);
    }
    return err;
}

const char *or_empty(const char *s)
{
    return s ? s : "";
}

const char *first_text(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values && *a->values->text ? a->values->text : nullptr;
}

char *unscrambled(const char *text)
{
    const std::string key = snap_get_auth_settings().nas_crypt_key;
    if (!key.empty())
        return rapdecrypt(text, key.c_str());
    char *copy = strdup(text);
    if (copy)
        rap_crypt_single(copy);
    return copy;
}

const char *const kNasAttrs[] = {"NAS device management name",
                                 "NAS management user",
                                 "NAS management password",
                                 "NAS file access user",
                                 "NAS file access password",
                                 "remote user",
                                 "password"};

attr *nas_selection()
{
    attr *sel = nullptr;
    for (const char *n : kNasAttrs)
        attrlist_addempty(&sel, n, nullptr);
    attrlist_addempty(&sel, "type", nullptr);
    attrlist_addempty(&sel, "name", nullptr);
    return sel;
}

}  // namespace

snap_auth_settings snap_get_auth_settings()
{
    std::lock_guard<std::mutex> g(Auth_lock);
    return Auth_settings;
}

void snap_set_auth_settings(const snap_auth_settings &s)
{
    std::lock_guard<std::mutex> g(Auth_lock);
    Auth_settings = s;
}

int check_qx_permissions(const char *server)
{
    if (am_i_zvxa_qvrsnapd())
        return 1;
    if (!server) {
        msg_print(47359, 15022, MSG_STDERR,
                  "Checking Corvane Permissions: Invalid input arguments.\n");
        return 0;
    }
    qjmoauth_parms *parms = nullptr;
    if (errinfo *e = auth_parms(server, &parms)) {
        msg_print(87008, e->code, MSG_STDERR, "Unable to check Corvane Permissions: %s\n",
                  ARGDESC_STRING, or_empty(e->text));
        return 0;
    }
    static const char *const need[] = {"Operate Corvane", "Backup Local Data",
                                       "Recover Local Data"};
    int ok = 1;
    for (const char *p : need)
        ok = ok && user_has_privilege(parms, p, nullptr);
    if (!ok)
        msg_print(88430, 15013, MSG_STDERR,
                  "Checking Corvane Privileges: User %s@%s does not have \"%s\",\"%s\" and "
                  "\"%s\" privileges on %s\n",
                  ARGDESC_STRING, parms ? or_empty(parms->user) : "", ARGDESC_HOST,
                  parms ? or_empty(parms->machname) : "", ARGDESC_STRING, need[0], ARGDESC_STRING,
                  need[1], ARGDESC_STRING, need[2], ARGDESC_HOST, server);
    if (parms)
        free_qjmoauth_parms(parms);
    return ok;
}

errinfo *snap_auth_acl(const char *server, const char *identity)
{
    if (!server || !identity)
        return msg_create(47367, 15022, "Invalid input arguments\n");
    qjmoauth_parms *parms = nullptr;
    if (errinfo *e = auth_parms(server, &parms))
        return e;
    DPRINTF(2, "Peeping into server '%s' for User group Information..\n", server);
    attr *query = attrlist_build("type", "QVR usergroup", nullptr, "name", "Administrators",
                                 nullptr, nullptr);
    attr *sel = attrlist_build("users", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = qvr_resdb_query_count(server, query, sel, 134217727, &found);
    attrlist_free(query);
    attrlist_free(sel);
    if (!err) {
        const val *list = found && found->res.attrs ? found->res.attrs->values : nullptr;
        if (qj_debug_on(3))
            for (const val *v = list; v; v = v->next)
                std::fprintf(stderr, "%s\n", or_empty(v->text));
        if (!list) {
            err = msg_create(47366, 12013,
                             "User Groups Information missing from server[%s]. Rejecting the "
                             "administrator-snapshot request.\n",
                             ARGDESC_HOST, server);
        } else if (errinfo *e = check_acl_access(parms, list, "administrator", 0)) {
            err = msg_create(87010, 15013,
                             "User \"%s\" on \"%s\" is not in the administrator list of \"%s\".\n",
                             ARGDESC_STRING, or_empty(parms->user), ARGDESC_HOST,
                             or_empty(parms->machname), ARGDESC_HOST, server);
            (void)e;
            msg_post(MSG_STDERR, err);
        }
    }
    reslist_free(found);
    free_qjmoauth_parms(parms);
    return err;
}

errinfo *log_corvane_message(const char *first, const char *second, const char *third)
{
    if (!first || !second || !third)
        return msg_create(47367, 15022, "Invalid input arguments\n");
    structext *st = msg_structext_create(0, "%s: %s: %s.", ARGDESC_HOST, first, ARGDESC_STRING,
                                         second, ARGDESC_STRING, third);
    if (st)
        qvrrm_message(st, "Winvane Client");
    return nullptr;
}

errinfo *get_nas_management_info_ex(const char *server, const char *host, const char *group,
                                    char **mgmt_name, char **mgmt_user, char **mgmt_password,
                                    char **access_user, char **access_password, char **remote_user,
                                    char **remote_password)
{
    char **outs[] = {mgmt_name,       mgmt_user,   mgmt_password,  access_user,
                     access_password, remote_user, remote_password};
    for (char **o : outs)
        if (o)
            *o = nullptr;
    resdb *db = nullptr;
    reslist *found = nullptr;
    errinfo *err = host ? qvr_resdb_net(server, &db)
                        : msg_create(47367, 15022, "Invalid input arguments\n");
    attr *sel = nas_selection();
    for (int round = 0; !err && !found && round < 2; ++round) {
        const char *g = round == 0 ? group : nullptr;
        if (round == 1 && !group)
            break;
        msg_print(180437, 50000, MSG_STDERR | MSG_LOG,
                  "Trying NAS credentials from '%s' '%s', group '%s'\n", ARGDESC_STRING,
                  "QVR client", ARGDESC_HOST, host, ARGDESC_STRING, g ? g : "<NULL>");
        attr *q = attrlist_build("type", "QVR client", nullptr, "name", host, nullptr, "NAS device",
                                 "Yes", nullptr, nullptr);
        if (g)
            attrlist_set(&q, "group", g);
        err = resdb_query(db, q, sel, 1, &found);
        attrlist_free(q);
    }
    if (!err && !found) {
        msg_print(180438, 50000, MSG_STDERR | MSG_LOG, "Trying NAS credentials from '%s' '%s'.\n",
                  ARGDESC_STRING, "QVR NAS device", ARGDESC_HOST, host);
        attr *q = attrlist_build("type", "QVR NAS device", nullptr, "name", host, nullptr, nullptr);
        err = resdb_query(db, q, sel, 1, &found);
        attrlist_free(q);
    }
    attrlist_free(sel);
    if (!err && !found)
        err = msg_create(180439, 52000,
                         "No appropriate '%s' or '%s' resources found for host '%s'.\n",
                         ARGDESC_STRING, "QVR client", ARGDESC_STRING, "QVR NAS device",
                         ARGDESC_HOST, or_empty(host));
    if (err) {
        err = msg_create(180440, err->code,
                         "Unable to obtain NAS management information for host '%s' from "
                         "Corvane server '%s': %s\n",
                         ARGDESC_HOST, or_empty(host), ARGDESC_HOST, or_empty(server),
                         ARGDESC_ERRINFO, err);
        msg_post(MSG_STDERR | MSG_LOG, err);
    } else {
        const attr *a = found->res.attrs;
        for (int i = 0; i < 7; ++i) {
            if (!outs[i])
                continue;
            const char *v = first_text(a, kNasAttrs[i]);
            if (i == 0 && !v)
                v = host;
            if (!v)
                continue;
            const bool secret = i == 2 || i == 4 || i == 6;
            *outs[i] = secret ? unscrambled(v) : strdup(v);
        }
    }
    reslist_free(found);
    if (db)
        db->ops->close(db);
    return err;
}

errinfo *get_nas_management_info(const char *server, const char *host, const char *group,
                                 char **mgmt_name, char **mgmt_user, char **mgmt_password)
{
    return get_nas_management_info_ex(server, host, group, mgmt_name, mgmt_user, mgmt_password,
                                      nullptr, nullptr, nullptr, nullptr);
}
