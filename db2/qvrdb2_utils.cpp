// DB2 vendor utilities: restore permission, description fields, backup
// configuration, lockbox password, library path choice, timestamps, files.
#include "db2/qvrdb2_utils.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "db2/qvrdb2_inventory.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/proc/qjuser.h"
#include "messages/errtype.h"
#include "messages/render.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/clientname_db.h"
#include "qvr/lib/client/secrets.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/restext.h"
#include "qvr/lib/rap/server_resdb.h"

namespace {

constexpr int kMaxResources = 134217727;

std::vector<std::string> split(const char *text, const char *separators)
{
    std::vector<std::string> parts;
    std::string cur;
    for (const char *p = text ? text : ""; *p; ++p) {
        if (strchr(separators, *p)) {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

bool same(const std::string &a, const char *b)
{
    return b && strcasecmp(a.c_str(), b) == 0;
}

const char *text(const char *s)
{
    return s ? s : "";
}

bool blank(const char *s)
{
    if (!s)
        return true;
    for (; *s; ++s)
        if (!isspace(static_cast<unsigned char>(*s)))
            return false;
    return true;
}

}  // namespace

int validMatch(tqv_logger_t logger, const char *value, const char *database, const char *current)
{
    const char *fn = "validMatch";
    tqv_logger_msg_level(logger, 5, "%s: value = %s, dbName = %s, currId = %s", fn, text(value),
                         text(database), text(current));
    const std::vector<std::string> parts = split(value, "=:");
    if (parts.size() < 2) {
        tqv_logger_msg_level(
            logger, 5,
            "%s: ERROR: PERMISSION DENIED: The '%s' attribute format in the client resource is "
            "incorrect.",
            fn, "application information");
        return 0;
    }
    bool match = same(parts[0], "DB2_R") && same(parts[1], database);
    bool instance = false;
    for (size_t i = 2; match && !instance && i < parts.size(); ++i)
        instance = same(parts[i], current);
    match = match && instance;
    tqv_logger_msg_level(logger, 5, "%s: valid match = %s", fn, match ? "TRUE" : "FALSE");
    return match ? 1 : 0;
}

int getPermission(tqv_logger_t logger, const char *client, const char *server, const char *database,
                  const char *current)
{
    const char *fn = "getPermission";
    tqv_logger_entry_msg(logger, fn);
    tqv_logger_msg_level(logger, 5, "%s: currID = %s ", fn, text(current));
    attr *query = nullptr, *selection = nullptr;
    attrlist_add(&query, "type", "QVR client");
    attrlist_add(&query, "name", text(client));
    attrlist_add(&selection, "application information", nullptr);
    reslist *found = nullptr;
    errinfo *err = qvr_resdb_query_count(server, query, selection, kMaxResources, &found);
    tqv_logger_msg_level(logger, 5, "%s: The query is returned.", fn);
    Svcdb_cleanup();
    int granted = 0;
    if (err) {
        tqv_logger_errinfo_msg_level(logger, 1, err);
        err_free(err);
    } else {
        for (const reslist *r = found; r && !granted; r = r->next) {
            const attr *a = r->res.attrs;
            for (const val *v = a ? a->values : nullptr; v && !granted; v = v->next) {
                tqv_logger_msg_level(logger, 5, "%s: Security on Client, value found. %s", fn,
                                     v->text);
                granted = validMatch(logger, v->text, database, current);
            }
        }
    }
    reslist_free(found);
    attrlist_free(query);
    attrlist_free(selection);
    tqv_logger_exit_msg(logger, fn, nullptr);
    return granted;
}

int permissionStatus(tqv_logger_t logger, const char *object_info, const char *client,
                     const char *server, const char *database, const char *current)
{
    const char *fn = "permissionStatus";
    tqv_logger_entry_msg(logger, fn);
    const std::string backup = split(object_info, ":").empty() ||
                                       (object_info && object_info[0] == ':')
                                   ? std::string()
                                   : split(object_info, ":")[0].substr(0, 31);
    tqv_logger_msg_level(logger, 5, "%s: current instance = %s, instance in the backup image = %s",
                         fn, text(current), backup.c_str());
    if (!backup.empty() && same(backup, current)) {
        tqv_logger_msg_level(logger, 5, "%s: SECURITY: Restoring from the same instance", fn);
        return 0;
    }
    if (!object_info || !*object_info) {
        tqv_logger_msg_level(logger, 5, "%s: SECURITY: Restoring Old KXDB2 v1.2 backup", fn);
        return 0;
    }
    if (getPermission(logger, client, server, database, current))
        return 0;
    tqv_logger_msg_level(logger, 5, "%s: KXDB2_ERROR, SECURITY: *** Restore Permission Denied *** ",
                         fn);
    errinfo *rec = msg_create(
        93524, 53000,
        "Permission to restore was denied. To restore the backup image of the '%s' instance to "
        "the current instance '%s', grant permission to the current instance and set the "
        "Application Information attribute in the client resource.",
        ARGDESC_STRING, backup.c_str(), ARGDESC_STRING, text(current));
    tqv_logger_errinfo_msg_level(logger, 0, rec);
    msg_free(rec);
    return -1;
}

void getObjectDescField(const char *description, int index, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    memset(out, 0, size);
    // Empty fields count: the positions are the writer's.
    std::vector<std::string> fields;
    if (description && *description) {
        std::string cur;
        for (const char *p = description;; ++p) {
            if (*p == ':' || *p == '\0') {
                fields.push_back(cur);
                cur.clear();
                if (!*p)
                    break;
            } else {
                cur += *p;
            }
        }
    }
    const int n = static_cast<int>(fields.size());
    if (n == 0 || index < 0 || index > n - 1)
        return;
    std::string field;
    if (index == 2) {
        if (fields[2] != "DEDUP")
            return;
        field = "DEDUP";
    } else if (n > 5 || index < 3) {
        field = fields[static_cast<size_t>(index)];
    } else {
        field = fields[static_cast<size_t>(index - 1)];
    }
    snprintf(out, size < 32 ? size : 32, "%s", field.c_str());
}

reslist *get_bk_config_res(tqv_logger_t logger, const char *client, const char *server,
                           const char *groups, const char *backup_type)
{
    if (!client || !server || !groups || !backup_type) {
        tqv_logger_msg_level(logger, 5, "\nget_bk_config_res(): invalid parameter, Exiting.");
        return nullptr;
    }
    resdb *db = nullptr;
    errinfo *err = qvr_resdb_net(server, &db);
    if (err || !db) {
        if (err) {
            tqv_logger_errinfo_msg_level(logger, 1, err);
            err_free(err);
        }
        return nullptr;
    }
    attr *query = nullptr;
    attrlist_add(&query, "type", "QVR client");
    attrlist_add(&query, "name", client);
    attrlist_add(&query, "server", server);
    attrlist_add(&query, "protection group list", groups);
    attrlist_add(&query, "backup type", backup_type);
    reslist *found = nullptr;
    err = resdb_query(db, query, nullptr, kMaxResources, &found);
    attrlist_free(query);
    reslist *parsed = nullptr;
    if (err) {
        tqv_logger_msg_level(logger, 5, "\nCall to qvr_resdb failed.");
        err_free(err);
    } else if (!found) {
        tqv_logger_msg_level(logger, 5, "\nNo matching resource found.");
    } else {
        const char *config = attrlist_getvalue(found->res.attrs, "backup config");
        const std::string buffer = std::string(config ? config : "") + "\n";
        const char *cursor = buffer.c_str();
        int line = 0, column = 0;
        if (errinfo *perr = reslist_parsebuf(&cursor, &line, &column, &parsed)) {
            err_print(perr);
            err_free(perr);
        }
    }
    reslist_free(found);
    if (errinfo *cerr = db->ops->close(db))
        err_free(cerr);
    return parsed;
}

namespace {

tqv_error_t lockbox_error(int64_t code, errinfo *rec)
{
    tqv_error_t e = tqv_error_from_errinfo("kxdb2_read_from_lockbox", 600, code, rec);
    msg_free(rec);
    return e;
}

// The retrieval's error as text in the "C" locale, "NULL" without one.
std::string c_text(const errinfo *err)
{
    if (!err)
        return "NULL";
    rendered_msgs *r = msg_render(err, "C");
    std::string t = r && r->text ? r->text : "NULL";
    free_rendered_msgs(&r);
    return t;
}

}  // namespace

tqv_error_t kxdb2_read_lockbox(const char *server, const char *client, const char *instance,
                               const char *alias, const char *user, char **password)
{
    if (!server || !*server)
        return lockbox_error(13, msg_create(72142, 0, "ERROR: No Corvane server was specified.\n"));
    resdb *db = nullptr;
    errinfo *err = qvr_resdb_net(server, &db);
    if (err || !db) {
        tqv_error_t e = tqv_error_from_errinfo("kxdb2_read_from_lockbox", 600, 34, err);
        if (err)
            err_free(err);
        return e;
    }
    set_clientname_db(db);
    tqv_error_t e = nullptr;
    char *canonical = nullptr;
    if (!client || !*client) {
        e = lockbox_error(13, msg_create(72143, 0, "ERROR: No Corvane client was specified.\n"));
    } else if (!(canonical = clientname(client)) || !*canonical) {
        e = lockbox_error(
            13,
            msg_create(72144, 0,
                       "KRIX_B2_ERROR: The Corvane canonical client name could not be retrieved "
                       "for %s.\n",
                       ARGDESC_STRING, client));
    } else if (!user || !*user) {
        e = lockbox_error(13, msg_create(72145, 0, "ERROR: The target user is not specified.\n"));
    } else if (!instance || !*instance) {
        e = lockbox_error(13, msg_create(72146, 0, "ERROR: The DB2 instance is not specified.\n"));
    } else if (!alias || !*alias) {
        e = lockbox_error(13, msg_create(72147, 0,
                                         "ERROR: The DB2 database alias is not specified.\n"));
    } else if (!password) {
        e = lockbox_error(13,
                          msg_create(72148, 0, "ERROR: The target password pointer is NULL.\n"));
    } else {
        *password = nullptr;
        const size_t size = strlen("KXDB2") + strlen(instance) + strlen(alias) + strlen(user) + 64;
        std::vector<char> key(size);
        snprintf(key.data(), size, "%s:%s", "KXDB2", user);
        char *secret = nullptr;
        err = qvr_retrieve_secret(server, canonical, key.data(), &secret);
        if (err) {
            err_free(err);
            std::fill(key.begin(), key.end(), '\0');
            snprintf(key.data(), size, "%s:%s:%s:%s", "KXDB2", instance, alias, user);
            err = qvr_retrieve_secret(server, canonical, key.data(), &secret);
        }
        if (err) {
            e = lockbox_error(
                5, msg_create(139170, 55000,
                              "Unable to obtain the user credentials from the lockbox due to the "
                              "following error: '%s'.",
                              ARGDESC_STRING, c_text(err).c_str()));
            err_free(err);
        } else {
            *password = secret;
        }
    }
    set_clientname_db(nullptr);
    if (errinfo *cerr = db->ops->close(db))
        err_free(cerr);
    free(canonical);
    return e;
}

tqv_error_t load_DB2Lib(tqv_logger_t logger, const attr *list)
{
    const char *fn = "load_DB2Lib";
    const char *home = attrlist_getvalue(list, "INSTHOME");
    const char *install = attrlist_getvalue(list, "DB2_INSTALL_PATH");
    tqv_error_t e = nullptr;
    if (!blank(home)) {
        tqv_logger_msg_level(logger, 5, "%s: Load db2 library from instance home: %s.", fn, home);
        e = DbLibInit(logger, home, 1);
    } else if (!blank(install)) {
        tqv_logger_msg_level(logger, 5, "%s: Load db2 library from DB2 installation path: %s.", fn,
                             install);
        e = DbLibInit(logger, install, 2);
    } else {
        errinfo *rec =
            msg_create(138119, 53000,
                       "Unable to initialize the DB2 library. %s has not been specified.",
                       ARGDESC_STRING, "INSTHOME");
        e = tqv_error_from_errinfo(fn, 0, 16, rec);
        msg_free(rec);
    }
    tqv_logger_exit_msg(logger, fn, e);
    return e;
}

int convert_timestamp(const char *text, struct tm *tm)
{
    if (!text || !tm || strlen(text) != 14)
        return 0;
    auto field = [text](size_t at, size_t len) {
        return atoi(std::string(text + at, len).c_str());
    };
    tm->tm_year = field(0, 4) - 1900;
    tm->tm_mon = field(4, 2) - 1;
    tm->tm_mday = field(6, 2);
    tm->tm_hour = field(8, 2);
    tm->tm_min = field(10, 2);
    tm->tm_sec = field(12, 2);
    tm->tm_isdst = -1;
    return 1;
}

void convert_partial_timestamp(const char *text, struct tm *lower, struct tm *upper)
{
    if (!text || !lower || !upper)
        return;
    const size_t len = strlen(text);
    if (len < 4)
        return;
    auto field = [text](size_t at, size_t n) { return atoi(std::string(text + at, n).c_str()); };
    memset(lower, 0, sizeof *lower);
    lower->tm_year = field(0, 4) - 1900;
    lower->tm_mday = 1;
    int last = 0;  // year, month, day, hour, minute
    if (len >= 6)
        lower->tm_mon = field(4, 2) - 1, last = 1;
    if (len >= 8)
        lower->tm_mday = field(6, 2), last = 2;
    if (len >= 10)
        lower->tm_hour = field(8, 2), last = 3;
    if (len >= 12)
        lower->tm_min = field(10, 2), last = 4;
    lower->tm_isdst = -1;
    *upper = *lower;
    int *const later[] = {&upper->tm_year, &upper->tm_mon, &upper->tm_mday, &upper->tm_hour,
                          &upper->tm_min};
    *later[last] += 1;
}

int setQvrDebugFile(const char *path)
{
    char text[12289];
    snprintf(text, sizeof text, "QVR_DEBUG_FILE=%s", path ? path : "");
    return kxdb2_put_env(text);
}

int kxdb2_put_env(const char *text)
{
    static std::mutex lock;
    // By name, the text the environment holds; never destroyed, since the
    // environment keeps pointing into it until the process ends.
    static auto *const owned = new std::map<std::string, char *>;
    const char *eq = text ? strchr(text, '=') : nullptr;
    if (!eq || eq == text)
        return -1;
    char *copy = strdup(text);
    if (!copy)
        return -1;
    std::lock_guard<std::mutex> hold(lock);
    if (qj_putenv(copy) != 0) {
        free(copy);
        return -1;
    }
    // The environment holds the new text now: the one before it is ours alone.
    char *&slot = (*owned)[std::string(text, eq)];
    free(slot);
    slot = copy;
    return 0;
}

int kxdb2_mkdirpath(const char *path)
{
    if (!path)
        return -1;
    char copy[12289];
    snprintf(copy, sizeof copy, "%s", path);
    char *slash = strrchr(copy, '/');
    if (!slash)
        return -1;
    *slash = '\0';
    if (!*copy)
        return 0;
    return qj_mkdirpath(copy, 01755) == 1 ? 0 : -1;
}
