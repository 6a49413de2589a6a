// Local configuration: the servers file, debug and log settings, limits, notification, syslog.
#include "qvr/lib/client/localconfig.h"

#include <sys/resource.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjmatch.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "messages/vallist.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

constexpr size_t kPathMax = 12288;
constexpr int kServersLine = 8191;
constexpr int kDebugLine = 12287;
constexpr rlim_t kWantedFiles = 5632;
constexpr int kMaxNotifyAttrs = 33;

std::string in_dir(const char *dir, const char *file)
{
    char buf[kPathMax];
    std::snprintf(buf, sizeof buf, "%s%c%s", dir ? dir : "", '/', file);
    return buf;
}

std::string progname()
{
    char buf[256] = {};
    qj_get_progname(buf, sizeof buf);
    return buf;
}

void close_db(resdb *db)
{
    if (db)
        err_free(db->ops->close(db));
}

// The second token of the first line of `path` whose first token is the
// program name (ignoring case) and that gives exactly two tokens.
bool lookup_program_line(const std::string &path, const std::string &program, std::string &out)
{
    FILE *fp = qj_fopen(path.c_str(), "r", 0);
    if (!fp)
        return false;
    std::vector<char> line(kDebugLine + 1);
    bool found = false;
    while (!found && std::fgets(line.data(), static_cast<int>(line.size()), fp)) {
        int32_t count = 0;
        char **tokens = nullptr;
        errinfo *err = tokenize(line.data(), &count, &tokens, "=\n", 1);
        if (err)
            err_free(err);
        else if (count == 2 && strcasecmp(tokens[0], program.c_str()) == 0) {
            out = tokens[1];
            found = true;
        }
        free(tokens);
    }
    std::fclose(fp);
    return found;
}

bool first_attr_enabled(errinfo *(*open)(const char *, resdb **), const char *server, attr *query,
                        const char *name)
{
    resdb *db = nullptr;
    if (errinfo *err = open(server, &db)) {
        err_free(err);
        attrlist_free(query);
        return false;
    }
    attr *sel = attrlist_build(name, nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(db, query, sel, 1, &found);
    const bool on = !err && found && attrlist_hasattr(found->res.attrs, name, "Enabled");
    err_free(err);
    reslist_free(found);
    attrlist_free(sel);
    attrlist_free(query);
    close_db(db);
    return on;
}

}  // namespace

val *qvr_read_servers_file(const char *file, val **list)
{
    const std::string path = file ? std::string(file) : in_dir(find_qvrresdir(), "servers");
    FILE *fp = qj_fopen(path.c_str(), "r", 0);
    if (!fp) {
        const int e = errno;
        if (file)
            msg_print(86942, 15000 + e, MSG_STDERR, "Cannot read file '%s': %s\n", ARGDESC_FILE,
                      path.c_str(), ARGDESC_ERRSTR, std::strerror(e));
        return list ? *list : nullptr;
    }
    utf8_fp(fp);
    std::vector<char> buf(kServersLine + 1);
    while (std::fgets(buf.data(), static_cast<int>(buf.size()), fp)) {
        char *s = buf.data();
        size_t n = std::strlen(s);
        while (n > 0 && qj_isspace(static_cast<unsigned char>(s[n - 1])))
            s[--n] = '\0';
        while (*s && qj_isspace(static_cast<unsigned char>(*s)))
            ++s;
        if (!*s || *s == '#')
            continue;
        if (std::strpbrk(s, " \t")) {
            msg_print(101634, 52022, MSG_STDERR,
                      "Valid %s entries consist of a single hostname or internet address per "
                      "line; skipping entry '%s'.",
                      ARGDESC_FILE, path.c_str(), ARGDESC_STRING, s);
            continue;
        }
        if (list)
            vallist_addsort(list, s);
    }
    std::fclose(fp);
    return list ? *list : nullptr;
}

val *qvr_read_servers_attribute(val **list)
{
    resdb *db = nullptr;
    if (errinfo *err = qvr_ladb_net("localhost", &db)) {
        DPRINTF(1, "Unable to connect to QVRLA database to query the '%s' attribute: %s\n",
                "servers", err->text ? err->text : "");
        err_free(err);
        return list ? *list : nullptr;
    }
    attr *query = attrlist_build("type", "QVRLA", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(db, query, nullptr, 1, &found);
    if (err)
        DPRINTF(1, "Unable to query the QVRLA resource's '%s' attribute: %s\n", "servers",
                err->text ? err->text : "");
    else if (found && list)
        if (const attr *a = attrlist_find(found->res.attrs, "servers"))
            for (const val *v = a->values; v; v = v->next)
                vallist_addsort(list, v->text);
    err_free(err);
    reslist_free(found);
    attrlist_free(query);
    close_db(db);
    return list ? *list : nullptr;
}

errinfo *qvr_update_last_known_server(const char *server)
{
    resdb *db = nullptr;
    if (errinfo *err = qvr_ladb_net("localhost", &db)) {
        DPRINTF(1, "Unable to connect to QVRLA database to update '%s' attribute: %s\n", "servers",
                err->text ? err->text : "");
        return err;
    }
    attr *query = attrlist_build("type", "QVRLA", nullptr, nullptr);
    attr *sel = attrlist_build("type", nullptr, "name", nullptr, "servers", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(db, query, sel, 1, &found);
    attr *servers = found ? attrlist_find(found->res.attrs, "servers") : nullptr;
    if (!err && servers && server) {
        for (val **link = &servers->values; *link; link = &(*link)->next)
            if (std::strcmp((*link)->text, server) == 0) {
                val *gone = *link;
                *link = gone->next;
                val_free(gone);
                break;
            }
        vallist_insert(&servers->values, server);
        err = db->ops->update(db, &found->res);
    }
    if (err)
        DPRINTF(1, "Unable to update QVRLA resource's '%s' attribute: %s\n", "servers",
                err->text ? err->text : "");
    resdb_held_error held;
    held.keep(err);
    reslist_free(found);
    attrlist_free(query);
    attrlist_free(sel);
    close_db(db);
    return held.take();
}

int qvr_read_debug_config_file()
{
    const std::string path = in_dir(find_qvrdebugdir(), "qvrdebugconfig");
    const std::string program = progname();
    if (program.empty())
        return 0;
    std::string level;
    if (!lookup_program_line(path, program, level))
        return Debug;
    msg_print(190259, 50000, MSG_STDERR,
              "******** Setting debug level from qvrdebugconfig file in qvr directory "
              "**************\n");
    Debug = std::atoi(level.c_str());
    qvr_read_custom_log_filepath();
    return Debug;
}

void qvr_read_custom_log_filepath()
{
    const std::string path = in_dir(find_qvrdebugdir(), "qvrcustomlogfilepath");
    const std::string program = progname();
    std::string log;
    if (program.empty() || !lookup_program_line(path, program, log))
        return;
    msg_print(204854, 50000, MSG_STDERR,
              "******** Setting log file from qvrcustomlogfilepath file in qvr directory "
              "**************\n");
    msg_log_open_custom(log.c_str(), program.c_str(), 3, 500, 10, 1);
    print_timestamps(1);
}

void qvr_set_file_descriptor_limit()
{
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) {
        DPRINTF(1, "getrlimit() call failed to retrieve file descriptor limit: %s.\n",
                std::strerror(errno));
        return;
    }
    if (rl.rlim_cur >= kWantedFiles)
        return;
    rlim_t wanted = rl.rlim_max < kWantedFiles ? rl.rlim_max : kWantedFiles;
    if (rl.rlim_max < kWantedFiles)
        DPRINTF(1,
                "Desired file descriptor limit (%d) cannot be set, setting to max file "
                "descriptor limit (%u) instead.  Please increase the max file descriptor "
                "limit.\n",
                static_cast<int>(kWantedFiles), static_cast<unsigned>(wanted));
    rl.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) {
        const int e = errno;
        msg_print(116200, 12000 + e, MSG_STDERR, "Failed to set file descriptor limit to %u: %s.\n",
                  ARGDESC_UINT, uinttostr(static_cast<unsigned>(wanted)), ARGDESC_ERRSTR,
                  std::strerror(e));
        return;
    }
    DPRINTF(5, "File descriptor limit successfully set to %u.\n", static_cast<unsigned>(wanted));
}

int is_ds_monitoring_at_data_zone_enabled(const char *server)
{
    return first_attr_enabled(qvr_resdb_net, server,
                              attrlist_build("type", "QVR", nullptr, nullptr),
                              "Disk Space Monitoring DZ")
               ? 1
               : 0;
}

int is_ds_monitoring_at_client_enabled(const char *server, const char *client)
{
    if (!client)
        return 0;
    return first_attr_enabled(qvr_resdb_net, server,
                              attrlist_build("type", "QVR client", nullptr, "name", client, nullptr,
                                             nullptr),
                              "Disk Space Monitoring")
               ? 1
               : 0;
}

char *build_notification_args(const attr *list, const char *separator)
{
    std::vector<std::string> items;
    for (const attr *a = list; a && static_cast<int>(items.size()) < kMaxNotifyAttrs; a = a->next) {
        const char *v = a->values && a->values->text[0] ? a->values->text : nullptr;
        items.push_back(std::string(a->name) + "=" + (v ? v : "NULL"));
    }
    if (items.empty())
        return nullptr;
    std::string joined;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            joined += separator ? separator : ",";
        joined += items[i];
    }
    return xstrdup(joined.c_str());
}

errinfo *send_notification_snmp(const char *program, const attr *list)
{
    if (!program || !*program)
        return err_set(1, EINVAL);
    char *args = build_notification_args(list, ",");
    char opt[] = "-N";
    char empty[] = "";
    char *argv[] = {const_cast<char *>(program), opt, args ? args : empty, nullptr};
    // Run without a shell: attribute values must not become shell syntax.
    const pid_t pid = spawn(66 & ~SPAWN_SHELL, argv, nullptr, 0, nullptr, nullptr);
    if (pid < 1)
        DPRINTF(1, "PID %d spawned from action \"%s -N \"%s\"\"\n", static_cast<int>(pid), program,
                args ? args : "");
    else
        DPRINTF(4, "PID %d spawned from action \"%s -N \"%s\"\"\n", static_cast<int>(pid), program,
                args ? args : "");
    free(args);
    if (pid == -1)
        return msg_create(133355, 55000, "Unable spawn new process for command %s\n",
                          ARGDESC_PROGRAM, program);
    return nullptr;
}

void systemlog_service(errinfo *err)
{
    if (!err)
        return;
    rendered_msgs *r = msg_render(err, nullptr);
    msg_post(MSG_STDERR, err);
    const char *text = r && r->text ? r->text : (err->text ? err->text : "");
    syslog(LOG_INFO, "%s", text);
    qvr_p *p = get_qvr_p_varp();
    if (!p->console_fd)
        open_console(nullptr, &p->console_fd);
    if (p->console_fd) {
        std::fprintf(p->console_fd, "%s", text);
        std::fflush(p->console_fd);
    }
    free_rendered_msgs(&r);
}
