// The save program's entry: the run's set-up around the option scanner, the
// server and the job, the save list and its times, the save-set runs and the
// end steps that report and free everything.
#include "backup/save/save_main.h"
#include "liblocal/fs/qjshared.h"
#include "backup/save/run/save_attrs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <strings.h>

#include "backup/save/run/checkpoint.h"
#include "backup/save/run/glr_maps.h"
#include "backup/save/adhoc_joblog.h"
#include "backup/save/director/mbs_md.h"
#include "backup/save/director/mbs_pool.h"
#include "backup/save/walk/mntasm.h"
#include "backup/save/common/save.h"
#include "backup/save/common/save_completion.h"
#include "backup/save/save_identity.h"
#include "backup/save/save_options.h"
#include "backup/save/run/save_run.h"
#include "backup/save/server_checks.h"
#include "backup/save/common/savelist.h"
#include "backup/save/run/split_saves.h"
#include "backup/save/walk/walker.h"
#include "backup/save/common/saveops.h"
#include "liblocal/text/qjyesno.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/fs/qjmount.h"
#include "liblocal/net/qjhostid.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_parse.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/client/clientfacts.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/client/localconfig.h"
#include "qvr/lib/client/pathutil.h"
#include "qvr/lib/jobs/jobind.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessions/server_info.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/ssn/ssn_registry.h"

namespace {

// Message arguments travel as text.
struct num {
    char s[24];
    explicit num(long long v) { snprintf(s, sizeof s, "%lld", v); }
};

const char *text_of(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

void step_line(int msgnum, const char *format, const char *a, const char *b = nullptr)
{
    const int step = save_step++;
    if (b)
        msg_print(msgnum, 50000, MSG_STDERR, format, ARGDESC_INT, num(step).s, ARGDESC_INT,
                  num(save_total_steps).s, ARGDESC_INT, num(save_pid).s, ARGDESC_STRING, a,
                  ARGDESC_STRING, b);
    else
        msg_print(msgnum, 50000, MSG_STDERR, format, ARGDESC_INT, num(step).s, ARGDESC_INT,
                  num(save_total_steps).s, ARGDESC_INT, num(save_pid).s, ARGDESC_STRING, a);
}

// The walk's save context of one run and the records it links.
struct walk_ctx {
    save_svctx ctx{};
    svsess_t sess{};
    svstate_t state{};
    dirasm callers{};
    save_cr_record cr{};
    save_glr_record glr{};
    void link()
    {
        ctx.sv.sv_sess = &sess;
        ctx.sv.sv_state = &state;
        ctx.sv.sv_da = &callers;
        ctx.cr = &cr;
        save_glr_record_init(&glr);
        ctx.sv.sv_glr_om = &glr.om;
        state.sv_asdf = 1;
        set_default_wrappers(&state);
    }
    ~walk_ctx()
    {
        state.sv_cr_sslist = nullptr;
        free(state.sv_cr_target);
        save_cr_record_free(&cr);
        save_glr_record_free(&glr);
    }
};

// Paths of the list on a file system mounted from another host.
int count_remote_paths(const savelist *list)
{
    int remote = 0;
    for (const savelist *g = list; g; g = g->next) {
        for (int i = 0; i < g->count; ++i) {
            std::string p = g->paths[i];
            struct stat st {};
            if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                p += "/.";
            char *copy = strdup(p.c_str());
            if (!copy)
                continue;
            char *path = copy;
            char *host = nullptr;
            if (qvr_rpath(&path, &host, 0))
                ++remote;
            if (path != copy)
                free(path);
            free(copy);
            free(host);
        }
    }
    return remote;
}

// Browse, retention and twin retention settled against each other and -e;
// 1 after a refusal.
int settle_times(save_flags_t *flags, ssinfo_t *ssinfo, save_run_opts *run, const char *prog)
{
    if (ssinfo->expiration) {
        if (flags->browse || flags->retention) {
            msg_print(89992, 55000, MSG_STDERR,
                      "Cannot specify an expiration time when a browse or retention time is "
                      "specified.\n");
            save_usage(prog);
            return 1;
        }
        flags->retention = flags->browse = flags->twin_retention = ssinfo->expiration;
        free(run->twin_text);
        run->twin_text = strdup(std::to_string(static_cast<long long>(ssinfo->expiration)).c_str());
        return 0;
    }
    if (flags->browse && flags->retention) {
        const bool same = run->browse_text && run->retention_text &&
                          strcmp(run->browse_text, run->retention_text) == 0;
        if (same) {
            flags->browse = flags->retention;
        } else if (flags->retention < flags->browse) {
            char r[64], b[64];
            nctime(flags->retention, r, sizeof r);
            nctime(flags->browse, b, sizeof b);
            msg_print(7151, 55000, MSG_STDERR,
                      "retention time `%s' must be later than browse time `%s'\n", ARGDESC_STRING,
                      r, ARGDESC_STRING, b);
            save_usage(prog);
            return 1;
        }
        if (run->twin_text) {
            if (run->browse_text && strcmp(run->browse_text, run->twin_text) == 0) {
                flags->browse = flags->twin_retention;
            } else if (flags->twin_retention < flags->browse) {
                char r[64], b[64];
                nctime(flags->twin_retention, r, sizeof r);
                nctime(flags->browse, b, sizeof b);
                msg_print(208100, 55000, MSG_STDERR,
                          "twin retention time `%s' must be later or equal to browse time `%s'\n",
                          ARGDESC_STRING, r, ARGDESC_STRING, b);
                save_usage(prog);
                return 1;
            }
        }
    }
    if (!run->twin_text)
        flags->twin_retention = 0;
    return 0;
}

// A log the caller started for an ad-hoc job follows the job once its id
// is known.
void finish_adhoc_log(const qvr_t *t)
{
    if (adhoc_joblog_is_active())
        adhoc_joblog_finish(t->ssnchn, t->jobid);
}

// The job of the run at the job daemon (none in a scout or emitter child).

int setup_job(qvr_t *t, const char *server, save_t *sp, save_flags_t *flags, const char *prog)
{
    if (sp->child || t->ssnchn) {
        finish_adhoc_log(t);
        return 0;
    }
    errinfo *err = job_get_worker_channel(server);
    if (!err && !t->jobid)
        err = job_get_worker_jobid(JOB_TYPE_SAVE, 0, flags->client, prog);
    if (!err && t->ssnchn && t->jobid && getenv("QVR_JOB_PARENT_JOBID")) {
        const char *who = flags->masquerade    ? flags->masquerade
                          : flags->client_name ? flags->client_name
                                               : flags->client;
        if (errinfo *e = job_add_worker_savejob_jobid(who)) {
            msg_print(0, e->code, MSG_STDERR, "%s\n", ARGDESC_ERRSTR, text_of(e));
            err_free(e);
            return -1;
        }
    }
    if ((err || !t->ssnchn || !t->jobid) && Vflag > 0)
        msg_print(89987, 52000, MSG_STDERR, "Cannot determine the job ID: %s. Continuing ... \n",
                  ARGDESC_ERRSTR, err ? text_of(err) : "Unknown error");
    if (err)
        err_free(err);
    finish_adhoc_log(t);
    if (t->ssnchn && t->jobid && t->ssnchn_owned) {
        char *line = save_command_for_job(sp->argv);
        attr *a = nullptr;
        attrlist_set(&a, "command", line ? line : "");
        if (errinfo *e = job_add_attrs(t->ssnchn, t->jobid, a, 0)) {
            msg_print(100128, 3, MSG_STDERR,
                      "Unable to update job with id '%d' with command value '%s': %s\n",
                      ARGDESC_INT, num(static_cast<int>(t->jobid)).s, ARGDESC_STRING,
                      line ? line : "", ARGDESC_ERRSTR, text_of(e));
            err_free(e);
        }
        attrlist_free(a);
        free(line);
    }
    return 0;
}

}  // namespace

char *save_command_for_job(char *const *argv)
{
    int n = 0;
    while (argv && argv[n])
        ++n;
    char **copy = static_cast<char **>(calloc(static_cast<size_t>(n) + 1, sizeof(char *)));
    if (!copy)
        return nullptr;
    std::string masked[2];
    for (int i = 0; i < n; ++i) {
        copy[i] = argv[i];
        // Both "-a password=x" and "-apassword=x".
        const char *kv = nullptr;
        if (strcmp(argv[i], "-a") == 0 && i + 1 < n)
            kv = argv[i + 1];
        else if (strncmp(argv[i], "-a", 2) == 0 && argv[i][2])
            kv = argv[i] + 2;
        if (!kv)
            continue;
        const char *eq = strchr(kv, '=');
        std::string key(kv, eq ? static_cast<size_t>(eq - kv) : strlen(kv));
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        while (!key.empty() && key.front() == ' ')
            key.erase(0, 1);
        if (!eq || strcasecmp(key.c_str(), "password") != 0)
            continue;
        const std::string lead = kv == argv[i] + 2 ? "-a" : "";
        masked[kv == argv[i] + 2 ? 0 : 1] = lead + key + "=*******";
        if (kv == argv[i] + 2) {
            copy[i] = masked[0].data();
        } else {
            copy[i + 1] = masked[1].data();
            ++i;
        }
    }
    char *line = command_string(copy, 0, nullptr, 0);
    free(copy);
    return line;
}

char *directives_from_stdin()
{
    const char *tmp = find_qvrtmpdir();
    char name[4096];
    snprintf(name, sizeof name, "%s%csdXXXXXX", tmp ? tmp : "/tmp", '/');
    const int fd = qj_mkstemp(name);
    if (fd < 0)
        return nullptr;
    char buf[12288];
    for (;;) {
        const ssize_t n = read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (write(fd, buf, static_cast<size_t>(n)) != n) {
            close(fd);
            if (qj_shared_remove(name, 0) != 0)
                msg_print(90502, 15000 + errno, MSG_STDERR,
                          "Cannot delete temporary file '%s': %s\n", ARGDESC_STRING, name,
                          ARGDESC_ERRSTR, strerror(errno));
            return nullptr;
        }
    }
    fchmod(fd, 0600);
    close(fd);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) {
        dup2(null, 0);
        close(null);
    }
    return strdup(name);
}

namespace {

// One run of the save program and the values its steps share. A step that
// gives false ends the run at its end steps.
struct save_program {
    int argc;
    char **argv;
    const attr *attrs;
    int session_type;
    int allow_t;
    qvr_t *t = nullptr;
    save_t *sp = nullptr;
    asm_t *a = nullptr;
    char prog[12288] = "";
    ssinfo_t ssinfo{};
    save_run_opts run{};
    save_flags_t flags{};
    int result = 1;
    walk_ctx *walk = nullptr;
    sv_t *svp = nullptr;
    statattr *statp = nullptr;
    savelist *list = nullptr;
    bool stdin_dirfile = false;
    attr *base = nullptr;
    const char *server = nullptr;
    bool connected = false;
    bool saves_ran = false;  // run_saves was reached: its save sets closed their steps

    bool set_up_records();
    bool scan_options();
    bool contact_server();
    bool check_pool();
    bool progress_line();
    bool take_attributes();
    bool check_block_based();
    bool mounts_and_directives();
    bool set_up_job();
    bool build_list();
    bool set_up_walk();
    bool run_saves();
    int end_steps();
    // A failed save's end holds the thread's wait bound (its value before).
    bool cleanup_bounded = false;
    int64_t bound_before = 0;
};

// The run's records: the walk's context, the options' and the save set's.
bool save_program::set_up_records()
{
    char home[ASM_HOME_MAX] = {};
    if (getpwd(home) == 0 || !home[0])
        snprintf(home, sizeof home, ".");
    setHome(home);
    a->Mode = 's';
    a->Ignor = 0;
    // A host process runs many saves: a signal an earlier run caught is not
    // this run's.
    Quit = 0;
    quit_signal = 0;
    // Whether the session is server-independent is each run's own decision.
    t->server_independent = 0;
    run.archive = strstr(prog, "archive") != nullptr;
    char host[256] = {};
    qj_getlocalhost(host, sizeof host);
    save_flags_init(&flags, host);
    sp->flags = &flags;
    Vflag = 1;
    walk = new walk_ctx;
    walk->link();
    svp = &walk->ctx.sv;
    statp = statattr_alloc();
    base = attrs ? attrlist_dup(attrs) : nullptr;
    if (!statp) {
        msg_print(7134, 15000, MSG_STDERR, "unable to allocate stat structure for save\n");
        return false;
    }
    sp->statp = statp;
    sp->all_nomod = 1;
    sp->child = 0;
    sp->vss_child = 0;
    sp->stop_at_unknown = 0;
    sp->argc = argc;
    sp->argv = argv;
    return true;
}

// The options, scanned and checked.
bool save_program::scan_options()
{
    // Whether the run is scheduled is known before the options, which honour
    // -l in a scheduled run only.
    run.scheduled = getenv("QVR_MAST") != nullptr;
    if (save_scan_options(argc, argv, sp, &flags, &ssinfo, &run) != 0)
        return false;
    // -k: the walk's checkpoint mode (the save operations may still change
    // its granularity) and the id to restart.
    walk->state.sv_cr_on = run.cr_on ? 1 : 0;
    walk->ctx.cr_granularity = run.cr_granularity;
    if (run.cr_id && !(walk->cr.id = strdup(run.cr_id)))
        return false;
    step_line(181407, "Step (%d of %d) for PID-%d: Save has been started on the client '%s'.\n",
              flags.client);
    return save_check_options(&flags, &run) == 0;
}

// The server and whether it lets this host save.
bool save_program::contact_server()
{
    if (!flags.nosave) {
        if (!run.server)
            run.server = qvr_findserver(flags.client, nullptr, Vflag);
        server = run.server;
        if (errinfo *e = qvr_init(server)) {
            err_print(e);
            err_free(e);
            return false;
        }
        connected = true;
        if (errinfo *e = qvr_action_allowed(2)) {
            msg_print(208191, e->code, MSG_STDERR, "Can not run %s: %s\n", ARGDESC_STRING, prog,
                      ARGDESC_ERRSTR, text_of(e));
            err_free(e);
            return false;
        }
    }
    server = run.server;
    return true;
}

// The destination pool of -p must exist and take backups before anything is
// read.
bool save_program::check_pool()
{
    return !run.dest_pool_check || save_check_dest_pool(server, ssinfo.attrs) == 0;
}

// The progress line of what the run does; it never ends the run.
bool save_program::progress_line()
{
    if (flags.estimate) {
        save_total_steps = 2;
        msg_print(178435, 50000, MSG_STDERR,
                  "Updating the total number of steps from %d to %d to estimate backup size with "
                  "-n option specified.\n",
                  ARGDESC_INT, num(7).s, ARGDESC_INT, num(2).s);
        if (run.scheduled)
            step_line(178437,
                      "Step (%d of %d) for PID-%d: Estimating the backup size on the client '%s' "
                      "for the save set '%s'.\n",
                      flags.client, ssinfo.name ? ssinfo.name : "");
        else
            step_line(178436,
                      "Step (%d of %d) for PID-%d: Estimating the backup size on the client '%s' "
                      "for the selected \t\t\t\t\t\t\t\tsave sets.\n",
                      flags.client);
    } else if (run.scheduled) {
        step_line(174412,
                  "Step (%d of %d) for PID-%d: Running the backup on the client '%s' for the save "
                  "set '%s'.\n",
                  flags.client, ssinfo.name ? ssinfo.name : "");
    } else {
        step_line(175313,
                  "Step (%d of %d) for PID-%d: Running the backup on the client '%s' for the "
                  "selected save sets.\n",
                  flags.client);
    }
    return true;
}

// This host's facts and the caller's attributes below the options', the
// multi-stream roles' set-up and the server-independent save's attributes.
bool save_program::take_attributes()
{
    if (!flags.client_name || is_myname(flags.client_name)) {
        attr *facts = save_client_facts();
        attrlist_merge(&facts, &base);
        attrlist_free(facts);
    }
    if (base) {
        attrlist_merge(&ssinfo.attrs, &base);
        attrlist_free(ssinfo.attrs);
        ssinfo.attrs = base;
        base = nullptr;
    }
    // The multi-stream roles' set-up and the client's parallelism.
    if ((flags.emittercnt > 0 || flags.scout || flags.emit_only || flags.vss_emitter) &&
        !flags.block_based) {
        mbs_init();
        // Taken before any save-point thread: every child start hands it on.
        if (flags.emittercnt > 0)
            (void)sysdesc_os_description();
        if (!client_reset_ss_parallism(server, &flags)) {
            msg_print(136149, 55000, MSG_STDERR, "Unable to reset client parallelism.\n");
            return false;
        }
        if (flags.emittercnt > 0)
            DPRINTF(8, "***MBS/PSS Director parent save -M process\n");
        else if (flags.scout)
            DPRINTF(8, "***MBS/PSS Scout child save -C process\n");
        else if (flags.emit_only)
            DPRINTF(8, "***MBS/PSS Emitter child save -A process\n");
        if (flags.vss_emitter) {
            save_total_steps = 6;
            msg_print(175314, 50000, MSG_STDERR,
                      "Child save with PID-%d has been identifed on the client '%s' for the save "
                      "set '%s'. Updating the total number of steps from %d to %d.\n",
                      ARGDESC_INT, num(save_pid).s, ARGDESC_STRING, flags.client, ARGDESC_STRING,
                      ssinfo.name ? ssinfo.name : "", ARGDESC_INT, num(7).s, ARGDESC_INT, num(6).s);
            step_line(175315,
                      "Step (%d of %d) for PID-%d: Created the child save process for VSS Emitter "
                      "on the client '%s' for the save set '%s'.\n",
                      flags.client, ssinfo.name ? ssinfo.name : "");
            DPRINTF(8, "***MBS/PSS VSS Emitter child save -H process\n");
        }
    }
    // A server-independent save's attributes (the appliance's password among
    // them) are checked before the password leaves them.
    if (errinfo *e = check_server_independent(&ssinfo, &flags, &server)) {
        err_print(e);
        err_free(e);
        return false;
    }
    // An appliance password goes to the session, never into the save set's
    // attributes the media database keeps.
    attr *names = attrlist_build("password", nullptr, nullptr);
    attrlist_remove(&names, &ssinfo.attrs);
    attrlist_free(names);
    return true;
}

// A block-based save needs the write tracker and Client Direct.
bool save_program::check_block_based()
{
    if (!flags.block_based)
        return true;
    if (!is_bbb_supported_os()) {
        msg_print(96885, 55000, MSG_STDERR,
                  "Block based backups are not supported on this platform.\n");
        return false;
    }
    // Read as the save session reads it.
    const char *direct = attrlist_getvalue(ssinfo.attrs, "DIRECT_ACCESS");
    if (qj_yesno(direct, QJ_YES_NO_WORDS) == QJ_WORD_NO) {
        msg_print(96886, 55000, MSG_STDERR,
                  "Block based backups are only supported with Client Direct.\n");
        return false;
    }
    return true;
}

// The alias mount point, the servers, the archive pool and the directive file.
bool save_program::mounts_and_directives()
{
    if (run.alias_mnt) {
        if (!run.orig_mnt) {
            msg_print(89981, 55000, MSG_STDERR,
                      "Use the -r and -R options together to specify the original and the "
                      "aliased mount points.\n");
            save_usage(prog);
            return false;
        }
        setAliasInfo(run.alias_mnt, run.orig_mnt);
        attrlist_set(&ssinfo.attrs, "*ACTUAL_PATH", run.alias_mnt);
    }
    if (run.servers_given > 1)
        msg_print(89982, 52000, MSG_STDERR,
                  "Only one server can be specified, using the last server entry '%s'.\n",
                  ARGDESC_STRING, server ? server : "");
    if (run.archive && !run.pool_given)
        attrlist_set(&ssinfo.attrs, "volume pool", "Indexed Archive");
    if (run.dirfile && strcmp(run.dirfile, "-") == 0) {
        if (flags.emit_only) {
            msg_print(89985, 55000, MSG_STDERR,
                      "The %s -f - and -A options are mutually exclusive.", ARGDESC_STRING, prog);
            return false;
        }
        free(run.dirfile);
        run.dirfile = directives_from_stdin();
        if (!run.dirfile)
            return false;
        stdin_dirfile = true;
    }
    if (run.dirfile && !flags.vss_emitter) {
        if (!protofile(run.dirfile))
            return false;
        sp->dirfile = run.dirfile;
    }
    if (run.nice)
        (void)!nice(run.nice);
    return true;
}

// The server's side and the job (none for a server-independent save).
bool save_program::set_up_job()
{
    if (flags.nosave || flags.server_independent)
        return true;
    if (attr *cutoff = get_server_save_attrs(server)) {
        attrlist_merge(&cutoff, &ssinfo.attrs);
        attrlist_free(cutoff);
    }
    if (run.forced_location)
        attrlist_set(&ssinfo.attrs, "forced volume location", run.forced_location);
    if (run.storage_node)
        attrlist_set(&ssinfo.attrs, "save storage node", run.storage_node);
    sp->server = run.server;
    if (save_apply_template(server, &flags, &ssinfo, &run) != 0 ||
        save_check_client_os(server, &flags, ssinfo.attrs) != 0)
        return false;
    if (setup_job(t, server, sp, &flags, prog) != 0) {
        result = -1;
        return false;
    }
    return true;
}

// The save operations, the list, its times and its remote paths.
bool save_program::build_list()
{
    if (run.saveops && *run.saveops) {
        process_other_saveops(run.saveops, &walk->ctx);
        const int64_t asof = walk->ctx.modified_asof;
        if (run.since > 0 && asof > 0 && asof < run.since) {
            if (flags.verbose > 1)
                msg_print(89990, 50000, MSG_STDERR,
                          "The asof time of the save set has been changed from '%s' to '%s'.\n",
                          ARGDESC_STRING, std::to_string(run.since).c_str(), ARGDESC_STRING,
                          std::to_string(asof).c_str());
            run.since = asof;
        }
    }
    // The binary-log caller puts an empty element after the program: a
    // placeholder, not a path.
    std::vector<char *> operands;
    for (int i = sp->optind; i < argc; ++i)
        if (argv[i] && *argv[i])
            operands.push_back(argv[i]);
    operands.push_back(nullptr);
    list = savelist_build(run.input_file, operands.data(), run.since, allow_t, run.stop_at_unknown,
                          t->ssnchn, t->jobid);
    sp->stop_at_unknown = run.stop_at_unknown;
    if (!list)
        return false;
    if (settle_times(&flags, &ssinfo, &run, prog) != 0)
        return false;
    // A restart saves where its first piece left off: that piece passed the
    // check already.
    if (!flags.local && !run.cr_id) {
        if (const int remote = count_remote_paths(list)) {
            msg_print(7152, 55000, MSG_STDERR, "%d remote path(s) specified\n", ARGDESC_INT,
                      num(remote).s);
            msg_print(7153, 55000, MSG_STDERR,
                      "run %s on the remote machine(s) or rerun save with \"-L\"\n", ARGDESC_STRING,
                      prog);
            return false;
        }
    }
    return true;
}

// The walk's environment, and the restart's partial save set.
bool save_program::set_up_walk()
{
    if (!a->Xflg)
        setup_mntasm();
    if (!flags.show_savetime || flags.vss_emitter) {
        // Standard input stays the caller's.
    } else {
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) {
            dup2(null, 0);
            close(null);
        }
    }
    if (qvr_setenv_or_exit("QVR_NO_BUSY_ERRORS", "TRUE") != 0 ||
        (server && qvr_setenv_or_exit("QVR_SERVER", server) != 0) ||
        (flags.group && qvr_setenv_or_exit("QVR_GROUP", flags.group) != 0))
        return false;
    if (server)
        mmdb_server(server);
    // A restart continues the partial save set of its checkpoint id.
    walk->cr.mode = walk->ctx.cr_granularity;
    if (save_checkpoint_prepare(svp, &flags, run.since, &list, &ssinfo.attrs) != 0)
        return false;
    if (flags.show_savetime && !flags.emit_only && !flags.scout && !flags.vss_emitter) {
        if (dup2(2, 1) < 0)
            msg_print(90001, 12000 + errno, MSG_STDERR, "Unable to redirect stdout to stderr: %s\n",
                      ARGDESC_ERRSTR, strerror(errno));
    }
    if (connected) {
        // run_saveset connects afresh for its session.
        qvr_exit();
        connected = false;
    }
    return true;
}

// One save set over the list, or one per owner on a cluster node.
bool save_program::run_saves()
{
    saves_ran = true;
    bool fatal = false;
    result = run_split_saves(server ? server : "", &ssinfo, list, session_type, svp, &flags, prog,
                             &fatal);
    // A failed save's end (the last known server's update, the job's end)
    // waits one receive deadline in all, counted from its session's failure:
    // a server that stopped answering would otherwise hold each call its own.
    if (fatal || result != 0 || save_run_failed_an_entry(sp)) {
        const int64_t deadline_us = int64_t{mm_deadlines().recv_sec} * 1000000;
        if (deadline_us > 0) {
            // From the last session's failure, or from now when it saved.
            const int64_t from = sp->failed_at_us ? sp->failed_at_us : qj_monotonic_us();
            bound_before = rpc_begin_thread_wait_until(from + deadline_us);
            cleanup_bounded = true;
        }
    }
    if (fatal)
        return false;
    if (server)
        if (errinfo *e = qvr_update_last_known_server(server))
            err_free(e);
    return true;
}

// The job daemon's channel went with the connection under it: a write the
// peer reset, or a channel an earlier such write closed.
bool job_channel_broke(const errinfo *e)
{
    const int type = e->code / 10000, num = e->code % 1000;
    return (type == ERR_TYPE_SYSTEM && (num == EPIPE || num == ECONNRESET)) ||
           (type == SSNCHNL_ERRTYPE && num == SSNCHNL_ERR_CLOSED);
}

// Why a run stopped, as its last line (what its end met since comes
// before): the signal caught, or a connection to the server that was lost
// while no signal came.
void say_why_it_stopped(int result, bool channel_broke)
{
    const std::string lost = quit_signal == 0 && result != 0 ? server_connection_lost() : "";
    // A job channel that broke under a failed run is a connection the run
    // lost (a director's own; its streams said theirs), said as the broken
    // pipe's signal would be.
    const bool broke = quit_signal == 0 && result != 0 && channel_broke;
    if (quit_signal == 13 || !lost.empty() || broke)
        msg_print(141414, 15032, MSG_STDERR,
                  "The connection to the Corvane server or storage node was lost before the save "
                  "operation completed: %s\n",
                  ARGDESC_ERRSTR, lost.empty() ? strerror(EPIPE) : lost.c_str());
    else if (quit_signal == 15)
        msg_print(141415, 15004, MSG_STDERR,
                  "The save operation was terminated before completion; exiting\n");
    else if (quit_signal)
        msg_print(141416, 15004, MSG_STDERR,
                  "The save operation was interrupted before completion; exiting\n");
}

// The end steps: the job's end, the signal's message and every record freed.
int save_program::end_steps()
{
    bool channel_broke = false;
    savelist_free(list);
    sp->list = nullptr;
    if (save_run_missed_a_path(ssinfo.name, t))
        result = 1;
    // An entry the walk could not save was reported at severity 50, which
    // fails the job's completion: the run does not end as a success either
    // (an emitter's or scout's status tells its director).
    if (result == 0 && save_run_failed_an_entry(sp))
        result = -1;
    if (!flags.scout && !flags.emit_only) {
        // A run that ends before any save set ran (nothing to save, a
        // refusal) closes its steps too, as a save set's run does.
        if (result != 0 && !saves_ran && save_step > 1)
            msg_print(174417, 215000, MSG_STDERR,
                      "Step (%d of %d) for PID-%d: Unable to complete the backup.\n", ARGDESC_INT,
                      num(save_step++).s, ARGDESC_INT, num(save_total_steps).s, ARGDESC_INT,
                      num(save_pid).s);
        if (result == 0 && !flags.block_based && ssinfo.name && flags.estimate != 1)
            msg_print(94694, 50000, MSG_STDERR, "The backup of save set '%s' succeeded.\n",
                      ARGDESC_STRING, ssinfo.name);
        if (t->ssnchn && t->jobid) {
            attr *done = save_completion_attrs(result, &flags, &ssinfo, flags.vss_emitter != 0);
            if (errinfo *e = job_worker_end(static_cast<uint32_t>(result), done)) {
                msg_print(90005, e->code, MSG_STDERR, "Unable to end job: %s\n", ARGDESC_ERRSTR,
                          text_of(e));
                channel_broke = job_channel_broke(e);
                err_free(e);
            }
            attrlist_free(done);
        }
    }
    say_why_it_stopped(result, channel_broke);
    if (connected)
        qvr_exit();
    attrlist_free(ssinfo.attrs);
    attrlist_free(base);
    free(ssinfo.savetimes);
    if (statp)
        statattr_free(statp);
    sp->statp = nullptr;
    if (stdin_dirfile && run.dirfile)
        unlink(run.dirfile);
    sp->dirfile = nullptr;
    sp->server = nullptr;
    sp->svp = nullptr;
    protoreset();
    free(walk->ctx.sv.sv_savepoint);
    delete walk;
    sp->flags = nullptr;
    // The vector is the caller's and may go with the call: nothing read later
    // on this thread (the stream options, the director's set-up) may find it.
    sp->argc = 0;
    sp->argv = nullptr;
    save_flags_free(&flags);
    save_run_opts_free(&run);
    DPRINTF(9, "leaving save(%d)\n", result);
    return result;
}

}  // namespace

int save_main(int argc, char **argv, const attr *attrs, int session_type, char **ssname_out,
              time_t *savetime_out, int allow_t)
{
    // The thread's blocks and the identity of the program file.
    save_pid = static_cast<int>(getpid());
    save_program p{argc, argv, attrs, session_type, allow_t};
    p.t = get_qvr_t_varp();
    p.sp = get_save_t_varp();
    if (!p.sp)
        return 1;
    // The thread's highest indication severity only grows: what this run
    // raises is what it adds.
    p.sp->severity_at_start = job_ind_max_severity();
    p.a = get_asm_t_varp();
    qj_get_progname(p.prog, sizeof p.prog);
    if (argc > 0 && argv[0])
        save_identity(argv[0], 0);

    for (auto step :
         {&save_program::set_up_records, &save_program::scan_options, &save_program::contact_server,
          &save_program::check_pool, &save_program::progress_line, &save_program::take_attributes,
          &save_program::check_block_based, &save_program::mounts_and_directives,
          &save_program::set_up_job, &save_program::build_list, &save_program::set_up_walk,
          &save_program::run_saves})
        if (!(p.*step)())
            break;
    const int result = p.end_steps();
    if (p.cleanup_bounded)
        rpc_end_thread_wait_bound(p.bound_before);
    if (ssname_out)
        *ssname_out = p.ssinfo.name;
    else
        free(p.ssinfo.name);
    p.ssinfo.name = nullptr;
    if (savetime_out)
        *savetime_out = p.ssinfo.savetime;
    return result;
}
