// RMAN's process limits from the limits configuration and fixed floors.
#include "backup/oracle/rmanrun/qxora_rlimit.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "liblocal/core/qjsyspaths.h"
#include "liblocal/text/qjstring.h"
#include "messages/vallist.h"
#include "module/util/tqv_file.h"

namespace {

constexpr const char *LIMITS_CONF = "/etc/security/limits.conf";
constexpr const char *LIMITS_DIR = "/etc/security/limits.d";
constexpr uint64_t STACK_FLOOR = 10485760;
constexpr uint64_t STACK_CAP = 33554432;
constexpr uint64_t MEMLOCK_FLOOR = 3221225472ULL;

struct floor_row {
    const char *name;
    int resource;
    uint64_t soft_floor;
    uint64_t hard_floor;
};

constexpr floor_row FLOORS[] = {
    {"nofile", RLIMIT_NOFILE, 1024, 65536},
    {"nproc", RLIMIT_NPROC, 2047, 16384},
    {"stack", RLIMIT_STACK, STACK_FLOOR, STACK_FLOOR},
    {"memlock", RLIMIT_MEMLOCK, MEMLOCK_FLOOR, MEMLOCK_FLOOR},
};

std::string text_of(uint64_t v)
{
    return std::to_string(v);
}

void log_pair(tqv_logger_t logger, int level, const char *format, const char *name,
              const qxora_limits_t *l)
{
    tqv_logger_msg_level(logger, level, format, name, text_of(l->soft).c_str(), "soft",
                         text_of(l->hard).c_str(), "hard");
}

bool missing(tqv_logger_t logger, const void *arg, const char *what)
{
    if (arg)
        return false;
    tqv_logger_msg_level(logger, 0, "The input parameter '%s' is NULL.", what);
    return true;
}

const char *skip_blanks(const char *p)
{
    while (*p && isspace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// The next white-space separated field; empty at the end of the line.
std::string next_field(const char *&p)
{
    p = skip_blanks(p);
    const char *start = p;
    while (*p && !isspace(static_cast<unsigned char>(*p)))
        ++p;
    return std::string(start, p);
}

void log_lstat_failure(tqv_logger_t logger, const char *path)
{
    int e = errno;
    tqv_logger_msg_level(logger, 3,
                         "The qj_lstat operation failed for the pathname '%s': %d, '%s'.", path, e,
                         strerror(e));
}

void scan_directory(tqv_logger_t logger, const char *dir, const char *name, qxora_limits_t *limits)
{
    DIR *d = opendir(dir);
    if (!d) {
        int e = errno;
        tqv_logger_msg_level(logger, 3, "Unable to open the directory file '%s': %d, '%s'.", dir, e,
                             strerror(e));
        return;
    }
    while (dirent *entry = readdir(d)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, ".."))
            continue;
        std::string path = std::string(dir) + "/" + entry->d_name;
        tqv_logger_msg_level(logger, 5, "Check the resource limit setting from file: %s.",
                             path.c_str());
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            log_lstat_failure(logger, path.c_str());
            break;
        }
        if (S_ISREG(st.st_mode))
            qxora_get_limit_from_file(logger, path.c_str(), name, limits);
        else
            tqv_logger_msg_level(logger, 3, "The file '%s' is not a regurlar file.", path.c_str());
    }
    closedir(d);
}

}  // namespace

void qxora_get_limit_from_line(tqv_logger_t logger, const char *line, const char *res_name,
                               qxora_limits_t *res_value)
{
    if (missing(logger, line, "line") || missing(logger, res_name, "res_name") ||
        missing(logger, res_value, "res_value"))
        return;
    const char *p = skip_blanks(line);
    if (!*p || *p == '#')
        return;
    next_field(p);  // the domain counts whatever it names
    std::string type = next_field(p);
    std::string item = next_field(p);
    std::string value = next_field(p);
    if (value.empty() || strcasecmp(item.c_str(), res_name) != 0)
        return;
    uint64_t *slot = nullptr;
    if (!strcasecmp(type.c_str(), "soft"))
        slot = &res_value->soft;
    else if (!strcasecmp(type.c_str(), "hard"))
        slot = &res_value->hard;
    if (!slot) {
        tqv_logger_msg_level(logger, 3, "The parameter 'type' is unknown: %s.", type.c_str());
        return;
    }
    uint64_t number = 0;
    if (isdigit(static_cast<unsigned char>(value[0]))) {
        int error = 0;
        number = qj_strtoui64(value.c_str(), nullptr, 10, &error);
    } else if (!strcasecmp(value.c_str(), "unlimited")) {
        number = QXORA_LIMIT_UNLIMITED;
    } else {
        tqv_logger_msg_level(logger, 3, "Unknown value: '%s'.", value.c_str());
        return;
    }
    if (number > *slot)
        *slot = number;
}

void qxora_get_limit_from_file(tqv_logger_t logger, const char *path_name, const char *res_name,
                               qxora_limits_t *res_value)
{
    static const char fn[] = "qxora_get_limit_from_file";
    if (missing(logger, path_name, "path_name") || missing(logger, res_name, "res_name") ||
        missing(logger, res_value, "res_value"))
        return;
    val *lines = nullptr;
    if (tqv_error_t err = tqv_read_lines_from_file(path_name, &lines, 1)) {
        tqv_logger_exit_msg(logger, fn, err);
        tqv_error_destroy(err);
        vallist_free(lines);
        return;
    }
    for (const val *v = lines; v; v = v->next)
        qxora_get_limit_from_line(logger, v->text, res_name, res_value);
    vallist_free(lines);
}

void qxora_get_limit_from_path(tqv_logger_t logger, const char *path_name, const char *res_name,
                               qxora_limits_t *res_value)
{
    if (missing(logger, path_name, "path_name") || missing(logger, res_name, "res_name") ||
        missing(logger, res_value, "res_value"))
        return;
    struct stat st;
    if (lstat(path_name, &st) != 0) {
        log_lstat_failure(logger, path_name);
        return;
    }
    if (S_ISREG(st.st_mode))
        qxora_get_limit_from_file(logger, path_name, res_name, res_value);
    else if (S_ISDIR(st.st_mode))
        scan_directory(logger, path_name, res_name, res_value);
    else
        tqv_logger_msg_level(logger, 3,
                             "The file '%s' is neither a regurlar file, nor a directory file.",
                             path_name);
}

void qxora_get_linux_resource_limit(tqv_logger_t logger, const qxora_rlimit_res_t *resource,
                                    qxora_limits_t *limits)
{
    if (missing(logger, resource, "res_name") || missing(logger, limits, "res_value"))
        return;
    tqv_logger_msg_level(logger, 5, "Search the resource '%s'.", resource->name);
    qxora_get_limit_from_path(logger, qj_syspath(LIMITS_CONF).c_str(), resource->name, limits);
    qxora_get_limit_from_path(logger, qj_syspath(LIMITS_DIR).c_str(), resource->name, limits);
    log_pair(logger, 5, "Found the maximum the resource setting for '%s': '%s'(%s), '%s'(%s).",
             resource->name, limits);
    rlimit now{};
    if (getrlimit(resource->resource, &now) != 0) {
        int e = errno;
        tqv_logger_msg_level(logger, 3, "The getrlimit operation failed: %d, '%s'.", e,
                             strerror(e));
    } else {
        qxora_limits_t current{now.rlim_cur, now.rlim_max};
        log_pair(logger, 5,
                 "The getrlimit operation returned the the resource setting for '%s': "
                 "'%s'(%s), '%s'(%s).",
                 resource->name, &current);
        if (current.soft > limits->soft)
            limits->soft = current.soft;
        if (current.hard > limits->hard)
            limits->hard = current.hard;
    }
    if (limits->hard < limits->soft)
        limits->hard = limits->soft;
    log_pair(logger, 5, "The returned the resource setting for '%s': '%s'(%s), '%s'(%s).",
             resource->name, limits);
}

void qxora_apply_limit_floors(const char *name, qxora_limits_t *limits)
{
    if (!name || !limits)
        return;
    for (const floor_row &row : FLOORS) {
        if (strcmp(row.name, name) != 0)
            continue;
        if (limits->soft <= row.soft_floor - 1)
            limits->soft = row.soft_floor;
        if (limits->hard <= row.hard_floor - 1)
            limits->hard = row.hard_floor;
        else if (row.resource == RLIMIT_STACK && limits->hard > STACK_CAP)
            limits->hard = STACK_CAP;
    }
}

void qxora_set_resource_limit(tqv_logger_t logger, const qxora_rlimit_res_t *resource,
                              qxora_limits_t *limits)
{
    if (missing(logger, resource, "res_name") || missing(logger, limits, "res_value"))
        return;
    if (limits->hard < limits->soft)
        limits->soft = limits->hard;
    const std::string soft = text_of(limits->soft), hard = text_of(limits->hard);
    tqv_logger_msg_level(logger, 5,
                         "Trying to set the resouce %d('%s') to: '%s'('%s'), '%s'('%s').",
                         resource->resource, resource->name, soft.c_str(), "soft", hard.c_str(),
                         "hard");
    rlimit wanted{static_cast<rlim_t>(limits->soft), static_cast<rlim_t>(limits->hard)};
    if (setrlimit(resource->resource, &wanted) != 0) {
        int e = errno;
        tqv_logger_msg_level(logger, 3, "Calling the setrlimit function failed with: %d, '%s'.", e,
                             strerror(e));
        return;
    }
    tqv_logger_msg_level(logger, 5,
                         "Set the resouce %d('%s') to: '%s'('%s'), '%s'('%s') succeeded.",
                         resource->resource, resource->name, soft.c_str(), "soft", hard.c_str(),
                         "hard");
}

void qxora_set_linux_resource_limit(tqv_logger_t logger)
{
    for (const floor_row &row : FLOORS) {
        qxora_rlimit_res_t resource{};
        snprintf(resource.name, sizeof resource.name, "%s", row.name);
        resource.resource = row.resource;
        qxora_limits_t limits{0, 0};
        qxora_get_linux_resource_limit(logger, &resource, &limits);
        qxora_apply_limit_floors(row.name, &limits);
        qxora_set_resource_limit(logger, &resource, &limits);
    }
}
