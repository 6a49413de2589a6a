// Snapshot save sets through the helper programs: expire, validate, roll over, delete, restore.
#include "qvr/lib/snap/snap_subr_pit.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "liblocal/fs/qjdirtree.h"
#include "liblocal/net/qjhostid.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/data/qjuuid.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/fsys/dev_access.h"
#include "qvr/lib/direct/dev_hosts.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/rap/rap_names.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/snap/snap_subr_run.h"

namespace {

int client_ndmp(const char *server, const char *client)
{
    return snap_is_client_ndmp(server, client);
}
int client_nas(const char *server, const char *client)
{
    return snap_is_client_nas(server, client);
}

std::string localhost()
{
    char b[256];
    const char *h = qj_getlocalhost(b, sizeof b);
    return h ? h : "localhost";
}

std::string idstr(const qjui_t &id)
{
    char b[QJUI_STRING_SIZE];
    return qjui_to_string(&id, b, 0);
}

const char *first_value(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

// The private log file of a remote run.
struct run_log {
    char *name = nullptr;
    int fd = -1;
    ~run_log()
    {
        if (fd >= 0)
            close(fd);
        if (name) {
            unlink(name);
            free(name);
        }
    }
    errinfo *create(const char *host)
    {
        name = gen_logname(host);
        if (!name)
            return err_set(1, 12);
        fd = qj_mkstemp(name);
        if (fd >= 0)
            return nullptr;
        const int e = errno;
        return msg_create(86994, 15000 + e, "Cannot create log file \"%s\": %s", ARGDESC_FILE, name,
                          ARGDESC_ERRSTR, strerror(e));
    }
};

struct op_desc {
    const char *program;
    int mode;
    int fail_num;
    const char *fail_debug;
};

// Runs words on host; the common evaluation of the result.
errinfo *run_op(const op_desc &d, std::vector<std::string> words, const char *runhost, bool remote,
                const char *loghost, int verbose, int debug, int flags, int fd, int *status,
                char *const *env, errinfo *(*failure)(void *), void *failure_arg, bool check)
{
    run_log log;
    int logfd = fd;
    if (remote) {
        if (errinfo *e = log.create(loghost))
            return e;
        logfd = log.fd;
    }
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    errinfo *e = run_snapcmd(argv.data(), runhost, nullptr, nullptr, verbose, debug, flags, logfd,
                             env, status);
    if (e) {
        DPRINTF(2, d.fail_debug, d.program);
        return e;
    }
    // A child not waited for writes on through the descriptor it inherited:
    // no check, and the log's name goes with ours.
    if (flags & SNAPCMD_NOWAIT)
        return nullptr;
    if ((flags & SNAPCMD_CHECK_LOG) && remote && check) {
        const int r = parse_output_for_error(logfd, d.mode);
        *status = r;
        if (r != 0)
            e = failure(failure_arg);
    }
    if (remote && fd > 0)
        dump_logs(fd, logfd);
    return e;
}

}  // namespace

int snap_is_client_ndmp(const char *server, const char *client)
{
    return is_client_ndmp(server, client);
}

int snap_is_client_nas(const char *server, const char *client)
{
    return is_client_nas(server, client);
}

char snap_fsys_get_dir_sep(const char *)
{
    return fsys_get_dir_sep(nullptr);
}

errinfo *snap_get_dev_access_info(const char *access, char *buffer, int flag)
{
    return get_dev_access_info(access, reinterpret_cast<dev_access_info *>(buffer), flag);
}

char **setup_zvvdisk_envvars(const attr *options)
{
    const char *host = first_value(options, "zv vdisk host");
    const char *user = first_value(options, "zv vdisk username");
    const char *pass = first_value(options, "zv vdisk password");
    const char *port = first_value(options, "zv vdisk port");
    if (!host || !user || !pass)
        return nullptr;
    auto **env = static_cast<char **>(calloc(5, sizeof(char *)));
    if (!env)
        return nullptr;
    const struct {
        const char *fmt, *value;
        size_t size;
    } parts[] = {{"ZVVDISK_HOSTNAME=%s", host, 256},
                 {"ZVVDISK_USERNAME=%s", user, 64},
                 {"ZVVDISK_PASSWORD=%s", pass, 128},
                 {"ZVVDISK_PORT=%s", port, 64}};
    int n = 0;
    for (const auto &p : parts) {
        if (!p.value)
            continue;
        std::vector<char> b(p.size);
        snprintf(b.data(), p.size, p.fmt, p.value);
        env[n++] = strdup(b.data());
    }
    DPRINTF(2,
            "[snap_subr:setup_zvvdisk_envvars] envvars %d, [0] \"%s\", [1] \"%s\", [2] \"%s\", "
            "[3] \"%s\"",
            n, env[0], env[1], "ZVVDISK_PASSWORD", env[3] ? env[3] : "<null>");
    return env;
}

errinfo *expire_pit_ss(const char *server, const char *client, qjui_t ssid, int verbose, int debug,
                       int flags, const char *timestr, int fd, int *status)
{
    if (!status) {
        DPRINTF(1, "expire_pit_ss: estat_or_pid passed as NULL.\n");
        return msg_create(4241, 15022, "Invalid parameter passed to expire_pit_ss() API.\n");
    }
    const std::string me = localhost();
    const std::string srv = server ? server : me, cli = client ? client : me;
    const bool remote = !is_myname(cli.c_str());
    const bool ndmp = client_ndmp(srv.c_str(), cli.c_str()) != 0;
    const std::string id = idstr(ssid), t = timestr ? timestr : "";
    std::vector<std::string> w = {"qvrmm"};
    if (verbose)
        w.emplace_back("-v");
    for (int i = 0; i < debug; ++i)
        w.emplace_back("-D");
    for (const char *x : {"-y", "-s"})
        w.emplace_back(x);
    w.push_back(srv);
    w.emplace_back("-S");
    w.push_back(id);
    w.emplace_back("-w");
    w.push_back(t);
    w.emplace_back("-e");
    w.push_back(t);
    DPRINTF(1, "browse time = %s\n", t.c_str());
    DPRINTF(1, "expiration time = %s\n", t.c_str());
    run_log log;
    if (errinfo *e = log.create(cli.c_str()))
        return e;
    std::vector<char *> argv;
    for (std::string &x : w)
        argv.push_back(x.data());
    argv.push_back(nullptr);
    errinfo *e = run_snapcmd(argv.data(), ndmp ? nullptr : cli.c_str(), nullptr, nullptr, verbose,
                             debug, flags, log.fd, nullptr, status);
    auto failed = [&] {
        return msg_create(86995, 55000,
                          "\"%s\" on \"%s\" failed to change expiration time to \"%s\" for "
                          "snap-set [%s]",
                          ARGDESC_PROGRAM, "qvrmm", ARGDESC_HOST, cli.c_str(), ARGDESC_STRING,
                          t.c_str(), ARGDESC_STRING, id.c_str());
    };
    if (e)
        DPRINTF(2, "Process %s failed to change expiration time of snap-set", "qvrmm");
    if (flags & SNAPCMD_NOWAIT)
        return e;
    if (!(e && *status != 1) && !(remote && *status <= 0) && (flags & SNAPCMD_CHECK_LOG)) {
        const int r = parse_output_for_error(log.fd, 2);
        *status = r;
        err_free(e);
        e = r != 0 ? failed() : nullptr;
    }
    if (fd > 0)
        dump_logs(fd, log.fd);
    return e;
}

namespace {

struct fail_ctx {
    int num;
    const char *fmt;
    std::string a, b, c;
    int nargs;
};
errinfo *make_failure(void *p)
{
    auto *f = static_cast<fail_ctx *>(p);
    if (f->nargs == 2)
        return msg_create(f->num, 55000, f->fmt, ARGDESC_PROGRAM, f->a.c_str(), ARGDESC_HOST,
                          f->b.c_str());
    return msg_create(f->num, 55000, f->fmt, ARGDESC_PROGRAM, f->a.c_str(), ARGDESC_HOST,
                      f->b.c_str(), ARGDESC_STRING, f->c.c_str());
}

}  // namespace

errinfo *validate_pit_ss(const char *server, const char *client, const char *runhost,
                         const char *snapset, int flags, int fd, int *status)
{
    if (!status) {
        DPRINTF(1, "validate_pit_ss: estat_or_pid passed as NULL.\n");
        return msg_create(47356, 15022, "Invalid parameter passed to validate_pit_ss() API.\n");
    }
    const std::string me = localhost();
    const std::string srv = server ? server : me, cli = client ? client : me;
    const std::string host = runhost ? runhost : cli;
    const bool remote = !is_myname(host.c_str());
    fail_ctx f{86996, "\"%s\" on \"%s\" failed to validate the snap-set.", "qvrsnapck", host, "",
               2};
    return run_op({"qvrsnapck", 1, 86996, "Process %s failed to validate snap-set(s)\n"},
                  {"qvrsnapck", "-s", srv, "-c", cli, "-y", "-V", snapset ? snapset : ""},
                  host.c_str(), remote, host.c_str(), 0, 0, flags, fd, status, nullptr,
                  make_failure, &f, true);
}

errinfo *backup_pit_ss(const char *server, const char *client, const char *proxy, qjui_t ssid,
                       int verbose, int debug, int flags, int fd, int *status)
{
    if (!status) {
        DPRINTF(1, "backup_pit_ss: estat_or_pid passed as NULL.\n");
        return msg_create(4246, 15022, "Invalid parameter passed to backup_pit_ss() API.\n");
    }
    const std::string me = localhost();
    const std::string srv = server ? server : me, cli = client ? client : me;
    const bool ndmp = client_ndmp(srv.c_str(), cli.c_str()) != 0;
    const std::string host = ndmp ? me : cli;
    const bool remote = !ndmp && !is_myname(host.c_str());
    const std::string id = idstr(ssid);
    ss_t *ss = fetchss_id(&ssid, 1);
    if (!ss)
        return msg_create(4247, 54000, "Unable to backup: failed to fetch ssid %s from mmdb\n",
                          ARGDESC_STRING, id.c_str());
    char tbuf[64] = "";
    const time_t t = static_cast<time_t>(ss->ss_time);
    ctime_r(&t, tbuf);
    std::vector<std::string> w = {"qvrsnap_save"};
    if (verbose)
        w.emplace_back("-v");
    w.insert(w.end(), {"-s", srv, "-M", proxy ? proxy : me, "-LL"});
    if (debug > 0)
        w.insert(w.end(), {"-D", std::to_string(debug)});
    w.insert(w.end(), {"-c", cli, "-R", tbuf, ss->ss_name ? ss->ss_name : ""});
    ss_rec_free(ss);
    fail_ctx f{86997, "\"%s\" on \"%s\" failed to backup snap-set [%s]", "qvrsnap_save", cli, id,
               3};
    return run_op({"qvrsnap_save", 3, 86997, "Process %s failed to backup snap-set.\n"}, w,
                  host.c_str(), remote, cli.c_str(), verbose, debug, flags, fd, status, nullptr,
                  make_failure, &f, true);
}

errinfo *delete_pit_ss(const char *server, const char *client, const qjui_t *ssid, int verbose,
                       int debug, int flags, const attr *options, int fd, int *status)
{
    if (!status) {
        DPRINTF(1, "delete_pit_ss: estat_or_pid passed as NULL.\n");
        return msg_create(4244, 15022, "Invalid parameter passed to delete_pit_ss() API.\n");
    }
    const std::string me = localhost();
    const std::string srv = server ? server : me, cli = client ? client : me;
    const bool nas = client_nas(srv.c_str(), cli.c_str()) != 0;
    const bool ndmp = client_ndmp(srv.c_str(), cli.c_str()) != 0;
    const std::string program = nas ? "qvrnassnapck" : "qvrsnapck";
    const std::string host = nas || ndmp ? me : cli;
    const bool remote = !nas && !ndmp && !is_myname(host.c_str());
    const std::string id = ssid ? idstr(*ssid) : idstr(Zero_qjui);
    std::vector<std::string> w = {program};
    const attr *opts = attrlist_find(options, "options");
    if (first_value(options, "options count") && opts && opts->values) {
        for (const val *v = opts->values; v; v = v->next)
            w.emplace_back(v->text);
    } else {
        if (verbose)
            w.emplace_back("-v");
        w.insert(w.end(), {"-s", srv, "-c", cli, "-y", "-d", "-S", id});
    }
    char **env = nas ? nullptr : setup_zvvdisk_envvars(options);
    fail_ctx f{86998, "\"%s\" on \"%s\" failed to delete snap-set [%s]", "qvrsnapck", cli, id, 3};
    errinfo *e = run_op({"qvrsnapck", 1, 86998, "Process %s failed to delete snap-set(s)\n"}, w,
                        host.c_str(), remote, cli.c_str(), verbose, debug, flags, fd, status, env,
                        make_failure, &f, true);
    free_snapcmd_argv(&env);
    return e;
}

errinfo *rollback_pit_ss(const char *server, const char *client, const char *proxy,
                         const char *runhost, qjui_t ssid, const char *extra, int force,
                         int verbose, int debug, int flags, int fd, int *status,
                         const attr *options)
{
    if (!status) {
        DPRINTF(1, "rollback_pit_ss: estat_or_pid passed as NULL.\n");
        return msg_create(4256, 15022, "Invalid parameter passed to rollback_pit_ss() API.\n");
    }
    const std::string me = localhost();
    const std::string srv = server ? server : me, cli = client ? client : me;
    const std::string host = runhost ? runhost : cli;
    const std::string id = idstr(ssid);
    auto fail = [](errinfo *e) {
        err_print(e);
        return e;
    };
    ss_t *ss = fetchss_id(&ssid, 1);
    if (!ss)
        return fail(msg_create(3884, 55000, "No save-set found in media database for [%s].\n",
                               ARGDESC_STRING, id.c_str()));
    const attr *nasdev = attrlist_find(ss->ss_al, "NAS device");
    if (nasdev && nasdev->values && attr_to_bool(nasdev, 1)) {
        ss_rec_free(ss);
        return fail(msg_create(102595, 55000, "Rollback not supported for saveset [%s].\n",
                               ARGDESC_STRING, id.c_str()));
    }
    const attr *vendor = attrlist_find(ss->ss_al, "*SnapVendor");
    if (!vendor || !vendor->values) {
        ss_rec_free(ss);
        return fail(msg_create(47358, 55000, "No %s found in media database for saveset [%s].\n",
                               ARGDESC_STRING, "*SnapVendor", ARGDESC_STRING, id.c_str()));
    }
    bool vss = false;
    for (const val *v = vendor->values; v; v = v->next)
        vss = vss || strcasecmp(v->text, "vss") == 0;
    ss_rec_free(ss);
    const bool ndmp = client_ndmp(srv.c_str(), cli.c_str()) != 0;
    const std::string program = vss ? "qvrsnap_vss_recover" : "qvrsnap_recover";
    const bool remote = !vss && !is_myname(host.c_str());
    std::vector<std::string> w = {program, "-s", srv, "-c", cli};
    if (proxy)
        w.insert(w.end(), {"-M", proxy});
    if (debug > 0)
        w.insert(w.end(), {"-D", std::to_string(debug)});
    const std::string order = force == 1 ? "force_rollback" : "rollback";
    w.insert(w.end(), {"-S", id, "-A", "RESTORE_TYPE_ORDER=" + order});
    for (const attr *a = options; a; a = a->next)
        if (a->values)
            w.insert(w.end(), {"-A", std::string(a->name) + "=" + a->values->text});
    if (extra)
        w.emplace_back(extra);
    fail_ctx f{
        87003, "\"%s\" on \"%s\" failed to rollback from snap-set [%s]", "qvrsnap_recover", cli, id,
        3};
    errinfo *e = run_op({"qvrsnap_recover", 4, 87003, "Process %s failed to perform rollback.\n"},
                        w, host.c_str(), remote, host.c_str(), verbose, debug, flags, fd, status,
                        nullptr, make_failure, &f, !ndmp);
    return e ? fail(e) : nullptr;
}

namespace {

// "-A" name "=" first value for each option with a value.
void add_options(std::vector<std::string> &w, const attr *options)
{
    for (const attr *a = options; a; a = a->next)
        if (a->values)
            w.insert(w.end(), {"-A", std::string(a->name) + "=" + a->values->text});
}

bool nas_snapshot(const ss_t *ss)
{
    const attr *a = attrlist_find(ss->ss_al, "NAS device");
    return a && a->values && attr_to_bool(a, 1);
}

}  // namespace

errinfo *block_backup_pit_ss(const char *server, const char *client, const char *proxy,
                             const val *names, const val *sessions, const attr *options,
                             int verbose, int debug, int flags, int fd, int *status)
{
    if (!status) {
        DPRINTF(1, "backup_pit_ss: estat_or_pid passed as NULL.\n");
        return msg_create(4246, 15022, "Invalid parameter passed to backup_pit_ss() API.\n");
    }
    const std::string me = localhost();
    const std::string srv = server ? server : me, cli = client ? client : me;
    const bool remote = !is_myname(cli.c_str());
    std::vector<std::string> w = {"qvrsnap_save"};
    if (verbose)
        w.emplace_back("-v");
    w.insert(w.end(), {"-A", "optype=rollover"});
    for (const val *v = names; v; v = v->next)
        w.insert(w.end(), {"-A", std::string("*crname=") + v->text});
    for (const val *v = sessions; v; v = v->next)
        w.insert(w.end(), {"-A", std::string("*snap_sessionid=") + v->text});
    w.insert(w.end(), {"-c", cli, "-M", proxy ? proxy : me, "-s", srv, "-LL"});
    if (debug > 0)
        w.insert(w.end(), {"-D", std::to_string(debug)});
    for (const attr *a = options; a; a = a->next) {
        if (!a->values)
            continue;
        if (strcmp(a->name, "QVR_SAVESET_RETENTION") == 0) {
            w.insert(w.end(), {"-y", a->values->text});
        } else {
            std::string word = std::string(a->name) + "=" + a->values->text;
            if (word.size() > 8191)
                word.resize(8191);
            w.insert(w.end(), {"-A", word});
        }
    }
    fail_ctx f{86999, "\"%s\" on \"%s\" failed to backup the snap-set", "qvrsnap_save", cli, "", 2};
    return run_op({"qvrsnap_save", 3, 86999, "Process %s failed to backup snap-set.\n"}, w,
                  cli.c_str(), remote, cli.c_str(), verbose, debug, flags, fd, status, nullptr,
                  make_failure, &f, true);
}

errinfo *restore_pit_ss(const char *server, const char *client, const char *proxy,
                        const char *directed_host, const ss_t *ss, const char *extra,
                        const char *destination, int verbose, int debug, int flags, int fd,
                        int *status, const attr *options)
{
    if (!status || !ss) {
        if (!status)
            DPRINTF(1, "restore_pit_ss: estat_or_pid passed as NULL.\n");
        return msg_create(4254, 15022, "Invalid parameter passed to restore_pit_ss() API.\n");
    }
    const std::string me = localhost();
    const std::string srv = server ? server : me, cli = client ? client : me;
    const bool nas = nas_snapshot(ss);
    const std::string program = nas ? "qvrnassnap_recover" : "qvrsnap_recover";
    const std::string host = nas ? (proxy ? proxy : me) : cli;
    const bool remote = !is_myname(host.c_str());
    const std::string id = idstr(ss->ss_ssid);
    std::vector<std::string> w = {program, "-s", srv, "-c", cli, "-M", proxy ? proxy : me};
    if (directed_host)
        w.insert(w.end(), {"-A", std::string("QVR_DIRECTED_RECOVER_HOST=") + directed_host});
    add_options(w, options);
    if (debug > 0)
        w.insert(w.end(), {"-D", std::to_string(debug)});
    w.insert(w.end(), {"-S", id});
    if (destination)
        w.insert(w.end(), {"-d", destination});
    if (extra)
        w.emplace_back(extra);
    fail_ctx f{
        87002, "\"%s\" on \"%s\" failed to recover from snap-set [%s]", "qvrsnap_recover", host, id,
        3};
    return run_op({"qvrsnap_recover", 4, 87002, "Process %s failed to perform Instant restore.\n"},
                  w, host.c_str(), remote, host.c_str(), verbose, debug, flags, fd, status, nullptr,
                  make_failure, &f, true);
}

errinfo *NAS_backup_pit_ss_using_NDMP(const snap_ndmp_request *request, const attr *options,
                                      int verbose, int debug, int flags, int fd, int *status)
{
    if (!status || !request) {
        DPRINTF(1, "backup_pit_ss: estat_or_pid passed as NULL.\n");
        return msg_create(102605, 15022,
                          "Invalid parameter passed to NAS_backup_pit_ss_using_NDMP() API.\n");
    }
    const std::string me = localhost();
    const std::string srv = request->server ? request->server : me;
    const std::string cli = request->client ? request->client : me;
    const val *level = request->levels, *group = request->groups, *path = request->paths;
    const val *settings[4] = {request->direct, request->history, request->tbb, request->update};
    static const char *const names[4] = {"DIRECT", "HIST", "USE_TBB_IF_AVAILABLE", "UPDATE"};
    errinfo *result = nullptr;
    for (const val *n = request->names; n; n = n->next) {
        std::vector<std::string> w = {"qvrndmp_save", "-c",    cli,  "-s",   srv,
                                      "-i",           n->text, "-N", n->text};
        if (group && *group->text)
            w.insert(w.end(), {"-g", group->text});
        if (request->pool)
            w.insert(w.end(), {"-b", request->pool});
        w.emplace_back("-q");
        if (level && *level->text)
            w.insert(w.end(), {"-T", level->text});
        w.emplace_back("-LL");
        if (debug > 0)
            w.insert(w.end(), {"-D", std::to_string(debug)});
        w.insert(w.end(), {"-l", "full"});
        for (int i = 0; i < 4; ++i)
            if (settings[i] && *settings[i]->text)
                w.insert(w.end(), {"-A", std::string(names[i]) + "=" + settings[i]->text});
        add_options(w, options);
        if (path)
            w.emplace_back(path->text);
        std::vector<char *> argv;
        for (std::string &x : w)
            argv.push_back(x.data());
        argv.push_back(nullptr);
        err_free(result);
        result = run_snapcmd(argv.data(), nullptr, nullptr, nullptr, verbose, debug, flags, fd,
                             nullptr, status);
        if (result)
            DPRINTF(2, "Process %s failed to backup snap-set.\n", "qvrndmp_save");
        for (const val **l :
             {&level, &group, &path, &settings[0], &settings[1], &settings[2], &settings[3]})
            if (*l)
                *l = (*l)->next;
    }
    return result;
}
