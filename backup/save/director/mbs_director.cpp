// The director of one save point: children's base vector, the emitter for
// each name, and the run over a scout and N emitters with the clean-up that
// stops and reaps every child whatever happened.
#include "backup/save/director/mbs_director.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <vector>

#include "backup/save/director/mbs_md.h"
#include "backup/save/director/mbs_pool.h"
#include "backup/save/multistream/mbs_args.h"
#include "backup/save/multistream/mbs_select.h"
#include "backup/save/multistream/pss_options.h"
#include "backup/save/prior/save_level.h"
#include "backup/save/common/save.h"
#include "backup/save/common/save_num.h"
#include "liblocal/data/qjuuid.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/mbs_item.h"
#include "qvr/lib/client/clientpolicy.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

unsigned long tid()
{
    return static_cast<unsigned long>(pthread_self());
}

void fail_line(const char *text)
{
    msg_print(0, 55000, MSG_STDERR, "%s", ARGDESC_STRING, text);
}

void fail_line_n(const char *format, int n)
{
    char text[256];
    snprintf(text, sizeof text, format, n);
    fail_line(text);
}

void free_item(mbs_item *item)
{
    XDR x{};
    x.x_op = XDR_FREE;
    xdr_mbs_item(&x, item);
    *item = mbs_item{};
}

const char *first_path(const sdthreadparam *p)
{
    return p && p->sd_list && p->sd_list->paths && p->sd_list->paths[0] ? p->sd_list->paths[0]
                                                                        : "?";
}

// The latest save time of client's save sets named name, saved before
// `before`: 0 when there is none, -1 when the media database cannot say.
int64_t latest_savetime_of(const char *client, const char *name, int64_t before)
{
    ss_lst *list = fetchss_name(0, client, name, before, 0, 0);
    if (!list) {
        const errinfo *e = mmdb_get_error();
        return e && !mmdb_is_not_found(e) ? -1 : 0;
    }
    int64_t latest = 0;
    for (const ss_lst *l = list; l; l = l->next)
        if (l->ss && l->ss->ss_time > latest)
            latest = l->ss->ss_time;
    ss_lst_free_all(list);
    return latest;
}

// Reaps pid without waiting; 1 when it had ended.
bool reaped(pid_t pid)
{
    int status = 0;
    return waitchild(pid, &status, WNOHANG) == pid;
}

}  // namespace

sdthreadparam *new_sdthreadparam_from_path(const char *path, int64_t since,
                                           const save_flags_t *flags, time_t start)
{
    DPRINTF(5, "new_sdthreadparam_from_path() ENTER\n");
    if (!path || !flags || flags->emittercnt < 1) {
        msg_print(104380, 55000, MSG_STDERR,
                  "new_sdthreadparam_from_path: Incorrect input parameters.\n");
        return nullptr;
    }
    // Only a dynamic save reads the client's parallelism (at the program's
    // start); a static -M n keeps its own count.
    if (Is_DPSS && Client_parallelism <= 0) {
        msg_print(133075, 55000, MSG_STDERR,
                  "new_sdthreadparam_from_path: Invalid client parallelism parameter.\n");
        return nullptr;
    }
    auto *p = static_cast<sdthreadparam *>(calloc(1, sizeof(sdthreadparam)));
    if (!p)
        return nullptr;
    int streams = flags->emittercnt;
    const int configured = check_user_config_max_streams_for_path(path);
    if (configured > 0 && configured != streams) {
        DPRINTF(5, "new_sdthreadparam_from_path: streams for %s from %d to %d\n", path, streams,
                configured);
        save_num_buf from, to;
        msg_print(133078, 51000, MSG_STDERR,
                  "A '%s%s' configuration match is changing the number of streams for path %s "
                  "from %d to %d\n",
                  ARGDESC_STRING, "PSS:", ARGDESC_STRING, "streams_per_ss=", ARGDESC_STRING, path,
                  ARGDESC_INT, save_num(from, streams), ARGDESC_INT, save_num(to, configured));
        streams = configured;
    }
    if (Is_DPSS && Client_parallelism < streams) {
        DPRINTF(5, "new_sdthreadparam_from_path: client parallelism %d below %d streams for %s\n",
                Client_parallelism, streams, path);
        save_num_buf have, want;
        msg_print(133077, 55000, MSG_STDERR,
                  "The PSS client parallelism %d is less than the number of streams %d for path "
                  "%s but should be greater than or equal. The backup is being aborted.\n",
                  ARGDESC_INT, save_num(have, Client_parallelism), ARGDESC_INT,
                  save_num(want, streams), ARGDESC_STRING, path);
        free(p);
        return nullptr;
    }
    p->sd_flags = *flags;
    p->sd_flags.level_name = nullptr;
    if (flags->level_name && !(p->sd_flags.level_name = strdup(flags->level_name))) {
        free_sdthreadparam(p);
        return nullptr;
    }
    // Each point has its own basis: one without a usable earlier backup,
    // or saved over another number of streams, becomes a full.
    const save_point_level level = decide_save_point_level(&p->sd_flags, path, since, start,
                                                           streams);
    p->sd_flags.emittercnt = streams;
    p->sd_since = level.since;
    p->sd_idx_lookup = level.idx_lookup;
    p->sd_timelo = level.timelo;
    p->sd_timehi = level.timehi;
    p->sd_max_streams = p->sd_start_streams = p->sd_active_streams = streams;
    p->sd_starttime = start;
    p->status = -1;
    p->sd_pids = static_cast<pid_t *>(calloc(static_cast<size_t>(streams) + 1, sizeof(pid_t)));
    if (!p->sd_pids) {
        free_sdthreadparam(p);
        return nullptr;
    }
    if (errinfo *e = savelist_add(&p->sd_list, path, level.since, 2)) {
        msg_print(104381, 55000, MSG_STDERR, "new_sdthreadparam_from_path: %s.\n", ARGDESC_ERRSTR,
                  e->text ? e->text : "");
        err_free(e);
        free_sdthreadparam(p);
        return nullptr;
    }
    for (int i = 0; i <= streams; ++i)
        p->sd_pids[i] = -1;
    const save_t *sp = get_save_t_varp();
    if (sp && sp->dirfile && !(p->sd_dirfile = strdup(sp->dirfile))) {
        free_sdthreadparam(p);
        return nullptr;
    }
    p->sd_argc = copy_save_args_for_thread(&p->sd_argv);
    if (p->sd_argc > 0) {
        // The children start the program this one runs as, without its
        // operands: each save point gets its own path.
        p->sd_argv[0] = sp->argv[0];
        const int operands = sp->optind > 0 && sp->optind <= sp->argc ? sp->argc - sp->optind : 0;
        p->sd_argc = p->sd_argc - operands > 0 ? p->sd_argc - operands : 1;
        p->sd_argv[p->sd_argc] = nullptr;
    } else {
        p->sd_argc = 0;
    }
    DPRINTF(5, "new_sdthreadparam_from_path() EXIT\n");
    return p;
}

int cmp_sdthreadparam_thread(const void *a, const void *b)
{
    const auto *x = static_cast<const sdthreadparam *>(a);
    const auto *y = static_cast<const sdthreadparam *>(b);
    if (!x || !y)
        return x == y ? 0 : -1;
    if (!x->sd_thread || !y->sd_thread)
        return x->sd_thread == y->sd_thread ? 0 : -1;
    return qj_thread_equal(x->sd_thread, y->sd_thread) ? 0 : -1;
}

void free_sdthreadparam(sdthreadparam *param)
{
    if (!param)
        return;
    free(param->sd_primary_ssid);
    free(param->sd_pids);
    free(param->sd_argv);
    free(param->sd_dirfile);
    free(param->sd_savetimes);
    free(param->sd_flags.level_name);
    savelist_free(param->sd_list);
    free(param);
}

int fixup_args(char ***out, const savelist *list, const save_t *sp)
{
    *out = nullptr;
    if (!sp || !sp->argv || sp->argc < 1)
        return -1;
    // Operands start at optind once the scanner has moved them last.
    const int options = sp->optind > 0 && sp->optind <= sp->argc ? sp->optind : sp->argc;
    int paths = 0;
    for (const savelist *g = list; g; g = g->next)
        paths += g->count;
    const size_t room = static_cast<size_t>(options) + static_cast<size_t>(paths) + 48;
    char **v = static_cast<char **>(calloc(room, sizeof(char *)));
    if (!v)
        return -1;
    int n = 0;
    for (int i = 0; i < options; ++i)
        v[n++] = sp->argv[i];
    n = argv_remove_option("-A", 0, n, v);
    n = argv_remove_option("-C", 0, n, v);
    n = argv_remove_option("-f", 1, n, v);
    n = argv_remove_option("-M", 1, n, v);
    n = argv_remove_option("-N", 1, n, v);
    if (sp->dirfile)
        n = argv_insert_option("-f", sp->dirfile, n, v);
    if (sp->server) {
        n = argv_remove_option("-s", 1, n, v);
        n = argv_insert_option("-s", sp->server, n, v);
    }
    for (const savelist *g = list; g; g = g->next)
        for (int i = 0; i < g->count; ++i)
            if (g->paths[i])
                v[n++] = g->paths[i];
    v[n] = nullptr;
    *out = v;
    return n;
}

int find_idle_emitter_ex(mbs_emitter *emitters, int cnt, sdthreadparam *param)
{
    if (!param) {
        DPRINTF(0, "find_idle_emitter_ex() (tid:%lu): ERROR: param NULL error\n", tid());
        return -1;
    }
    const int usable = peek_and_claim_free_stream(emitters, param);
    if (usable == cnt + 1) {
        save_num_buf count;
        msg_print(122665, 51000, MSG_STDERR,
                  "DPSS save point '%s:%s' is currently being saved and is now using an additional "
                  "stream (unused client parallelism slot) from a finished save point. Its current "
                  "stream count is %d.",
                  ARGDESC_STRING, param->sd_client ? param->sd_client : "", ARGDESC_STRING,
                  first_path(param), ARGDESC_INT, save_num(count, usable));
        return cnt;
    }
    if (usable == cnt)
        return find_idle_emitter(emitters, cnt);
    DPRINTF(0, "find_idle_emitter_ex() (tid:%lu): ERROR: irregular value error\n", tid());
    return -1;
}

bool check_emitter_inactivity(mbs_emitter *emitters, int cnt)
{
    if (!PSS_timeout || Mbs_no_inactivity_check)
        return true;
    const int64_t now = qj_time(nullptr);
    const int64_t limit = static_cast<int64_t>(Macro_timeout_mins) * 60;
    for (int i = 0; i < cnt; ++i) {
        mbs_emitter *e = &emitters[i];
        if (!e->e_active || now - e->e_lastactivity <= limit)
            continue;
        if (e->e_seq == e->e_lastack) {
            // An idle emitter hears from the director before its own read
            // of the pipe times out.
            e->e_lastactivity = now;
            mbs_item keepalive{};
            keepalive.mbstype = MBS_KEEPALIVE;
            if (!emit_another(e, &keepalive)) {
                DPRINTF(0, "do_mbs() (tid:%lu): emit_another(MBS_KEEPALIVE) error for E_%d\n",
                        tid(), i);
                return false;
            }
            continue;
        }
        const int idle_mins = static_cast<int>((now - e->e_lastactivity) / 60);
        if (!event_read(e, 1)) {
            fail_line("Do MBS: event_read() error when clearing non-primary Emitter backlog.\n");
            return false;
        }
        // An emitter that gave up (its end marker) leaves its activity as it was.
        if (now - e->e_lastactivity > limit) {
            save_num_buf mins;
            msg_print(133071, 55000, MSG_STDERR,
                      "DPSS save point backup has timed out after %d minutes of save stream "
                      "emitter inactivity.\n",
                      ARGDESC_INT, save_num(mins, idle_mins));
            DPRINTF(0,
                    "do_mbs() (tid:%lu): DPSS save stream emitter inactivity timeout after %d "
                    "minutes (actual %d minutes), so aborting the backup\n",
                    tid(), Macro_timeout_mins, idle_mins);
            return false;
        }
    }
    return true;
}

int find_link_emitter(uint32_t inode, mbs_emitter *emitters, int cnt, sdthreadparam *param)
{
    if (cnt == 1)
        return 0;
    if (Debug >= 10)
        for (int i = 0; i < cnt; ++i)
            dump_hashes(emitters, i);
    const int found = find_link_inode(emitters, cnt, inode);
    if (found >= 0)
        return found;
    const int chosen = find_idle_emitter_ex(emitters, cnt, param);
    if (chosen >= 0)
        record_link_inode(&emitters[chosen], inode);
    return chosen;
}

namespace {

// One save point's multi-stream save and the values its steps share; ok
// turns false at the first failure, which ends the save point.
struct mbs_run {
    sdthreadparam *param;
    save_t *sp = get_save_t_varp();
    char **base = nullptr;
    int argc = 0;
    int n = 0;
    mbs_emitter *em = nullptr;
    int64_t *times = nullptr;
    std::vector<int64_t> asked{};  // the save time sibling i asks for (0: none)
    long long browse = 0, retention = 0;
    bool ok = true;
    bool child_failed = false;
    val *siblings = nullptr;
    long long anchor = 0;
    pid_t scout = -1;
    int fd_s2d = -1, fd_d2s = -1;
    XDR to_scout{}, from_scout{};
    bool to_made = false, from_made = false;
    uint64_t scout_total = 0, bytes = 0, files = 0;
    mbs_item item{};
    int fd_e2d = -1, fd_d2e = -1;

    bool prepare();
    void take_client_policies();
    void plan_sibling_times();
    void spawn_emitters();
    void spawn_primary();
    void open_scout();
    bool clear_backlog();
    void distribute();
    void shut_down_emitters();
    void kill_children();
    void reap_children();
    int report();
};

// The children's command line and the emitters' records. false: the save
// point fails before any child runs.
bool mbs_run::prepare()
{
    argc = fixup_args(&base, param->sd_list, sp);
    if (argc <= 1) {
        free(base);
        return false;
    }
    // The children walk since the basis the save point's level found: a
    // scheduled incremental saves only what changed since its last backup.
    if (param->sd_since > 0) {
        snprintf(param->sd_since_text, sizeof param->sd_since_text, "%lld",
                 static_cast<long long>(param->sd_since));
        argc = argv_remove_option("-t", 1, argc, base);
        argc = argv_insert_option("-t", param->sd_since_text, argc, base);
    }
    n = param->sd_max_streams;
    em = static_cast<mbs_emitter *>(calloc(static_cast<size_t>(n), sizeof(mbs_emitter)));
    times = static_cast<int64_t *>(calloc(static_cast<size_t>(n), sizeof(int64_t)));
    if (!em || !times) {
        free(em);
        free(times);
        free(base);
        return false;
    }
    for (int i = 0; i < n; ++i) {
        mbs_emitter_init(&em[i]);
        em[i].e_active = i < param->sd_start_streams;
    }
    if (param->sd_starttime == 0)
        param->sd_starttime = qj_time(nullptr);
    browse = param->sd_flags.browse > 0 ? param->sd_flags.browse : 0;
    retention = param->sd_flags.retention > 0 ? param->sd_flags.retention : 0;
    if (!browse || !retention)
        take_client_policies();
    return true;
}

// The client's policies for the times the options leave open: every
// stream's save set gets the same ones, from the save's start.
void mbs_run::take_client_policies()
{
    const save_flags_t &f = param->sd_flags;
    const char *server = sp && sp->server ? sp->server : param->sd_server;
    const char *name = sp && sp->ssname ? sp->ssname : first_path(param);
    uint32_t browse_off = 0, retention_off = 0;
    qvr_get_client_policies(f.client_name ? f.client_name : f.client, server, name, f.group,
                            static_cast<time_t>(param->sd_starttime), nullptr, &browse_off,
                            &retention_off);
    if (!browse)
        browse = sstime_offset_to_absolute(browse_off, param->sd_starttime);
    if (!retention)
        retention = sstime_offset_to_absolute(retention_off, param->sd_starttime);
    if (browse == QJ_TIME_NEW_INDEFINITE)
        browse = retention;
    if (retention < browse) {
        retention = browse;
        char when[600] = "";
        i18n_nctime(static_cast<time_t>(retention), when, sizeof when);
        msg_print(144660, 52000, MSG_STDERR,
                  "Browse time cannot be greater than retention time; retention is adjusted to "
                  "'%s'.\n",
                  ARGDESC_STRING, when);
    }
}

// The server gives a client one save time a second and each stream's save
// set needs its own, the primary's the latest (the chain of a save point
// is ordered by save time, siblings just below their primary, and the next
// incremental walks since the primary's time). A stream given a time still
// to come waits for it before it walks, so sibling i asks for the past
// second now - i (-T), when no save set of the save point's name is as
// late: none of them waits, and the primary, started after them, asks for
// now, is given a later time than theirs and waits for it, if at all,
// before the scout walks a name. A save given its own -T keeps it.
void mbs_run::plan_sibling_times()
{
    asked.assign(static_cast<size_t>(n), 0);
    const save_flags_t &f = param->sd_flags;
    const char *client = f.client_name ? f.client_name : f.client;
    const char *name = sp ? sp->ssname : nullptr;
    if (n < 2 || !client || !name || !*name || argv_has_option("-T", argc, base))
        return;
    const int64_t now = qj_time(nullptr);
    // A day ahead: a save set of the name given a time still to come also
    // keeps the siblings from the past.
    const int64_t latest = latest_savetime_of(client, name, now + 86400);
    DPRINTF(5, "do_mbs() (tid:%lu): latest save time of %s: %lld\n", tid(), name,
            static_cast<long long>(latest));
    if (latest < 0)
        return;
    for (int i = 1; i < n; ++i)
        if (now - i > latest)
            asked[static_cast<size_t>(i)] = now - i;
}

// The secondary emitters, and their save sets' ids and times: the oldest
// time anchors the primary's.
void mbs_run::spawn_emitters()
{
    plan_sibling_times();
    for (int i = n - 1; ok && i >= 1; --i) {
        const int64_t when = asked[static_cast<size_t>(i)];
        const std::string when_text = std::to_string(when);
        if (when > 0)
            argc = argv_insert_option("-T", when_text.c_str(), argc, base);
        const bool spawned = spawn_emitter(&argc, base, &em[i], &fd_e2d, &fd_d2e,
                                           static_cast<unsigned>(i), nullptr, 0,
                                           param->sd_starttime, browse, retention) != 0;
        if (when > 0)
            argc = argv_remove_option("-T", 1, argc, base);
        if (!spawned) {
            fail_line_n("Do MBS: cannot spawn emitter %d.\n", i);
            ok = false;
            break;
        }
        if (param->sd_pids)
            param->sd_pids[i] = em[i].e_pid;
    }
    for (int i = n - 1; ok && i >= 1; --i) {
        mbs_item v{};
        if (!get_mbs_version(&em[i], &v)) {
            fail_line_n("Do MBS: cannot get emitter %d version.\n", i);
            ok = false;
            break;
        }
        em[i].e_ssid = v.u.version.ssid;
        em[i].e_sstime = v.u.version.savetime;
        free_item(&v);
        char idtext[QJUI_STRING_SIZE];
        qjui_to_string(&em[i].e_ssid, idtext, 1);
        vallist_insert(&siblings, idtext);
        if (anchor == 0 || em[i].e_sstime < anchor)
            anchor = em[i].e_sstime;
    }
}

// The primary emitter, told its siblings' save sets.
void mbs_run::spawn_primary()
{
    if (!spawn_emitter(&argc, base, &em[0], &fd_e2d, &fd_d2e, 0, n > 1 ? siblings : nullptr, anchor,
                       param->sd_starttime, browse, retention)) {
        fail_line_n("Do MBS: cannot spawn emitter %d.\n", 0);
        ok = false;
        return;
    }
    if (param->sd_pids)
        param->sd_pids[0] = em[0].e_pid;
    mbs_item v{};
    if (!get_mbs_version(&em[0], &v)) {
        fail_line_n("Do MBS: cannot get emitter %d version.\n", 0);
        ok = false;
    } else {
        em[0].e_ssid = v.u.version.ssid;
        em[0].e_sstime = v.u.version.savetime;
        char idtext[QJUI_STRING_SIZE];
        qjui_to_string(&em[0].e_ssid, idtext, 1);
        free(param->sd_primary_ssid);
        param->sd_primary_ssid = strdup(idtext);
    }
    free_item(&v);
}

// The scout and the streams to and from it.
void mbs_run::open_scout()
{
    if (!spawn_scout(argc, base, &scout, &fd_s2d, &fd_d2s)) {
        fail_line("Do MBS: cannot spawn scout.\n");
        ok = false;
        return;
    }
    if (param->sd_pids)
        param->sd_pids[n] = scout;
    if (!(to_made = xdrfd_create(&to_scout, fd_d2s, XDR_ENCODE))) {
        fail_line("Do MBS: Unable to open XDR output stream to scout.\n");
        ok = false;
    } else if (!(from_made = xdrfd_create(&from_scout, fd_s2d, XDR_DECODE))) {
        fail_line("Do MBS: Unable to open XDR input stream.\n");
        ok = false;
    }
}

// The emitters' answers read when the primary lags far behind.
bool mbs_run::clear_backlog()
{
    if (em[0].e_seq - em[0].e_lastack <= 256)
        return true;
    if (!event_read(&em[0], 1)) {
        fail_line("Do MBS: event_read() error when clearing primary Emitter backlog.\n");
        ok = false;
    }
    em[0].e_lastactivity = qj_time(nullptr);
    for (int i = 1; ok && i < n; ++i) {
        if (!event_read(&em[i], 1)) {
            fail_line("Do MBS: event_read() error when clearing non-primary Emitter backlog.\n");
            ok = false;
        }
        em[i].e_lastactivity = qj_time(nullptr);
    }
    return ok;
}

// Every name the scout finds, to the emitter that saves it: directories,
// mount points and the end to the primary, a hard link to the emitter that
// has its inode, any other file to an idle one.
void mbs_run::distribute()
{
    bool more = true;
    while (ok && more) {
        if (Quit) {
            char text[12288 + 128];
            snprintf(text, sizeof text,
                     "do_mbs(): DPSS save point '%s:%s' detected Quit ... SD is aborting\n",
                     param->sd_client ? param->sd_client : "?", first_path(param));
            fail_line(text);
            ok = false;
            break;
        }
        ok = check_emitter_inactivity(em, n);
        if (!ok)
            break;
        if (!scout_another(fd_s2d, &from_scout, &item)) {
            fail_line("Do MBS: cannot get another file name from the scout.\n");
            ok = false;
            break;
        }
        if (!clear_backlog())
            break;
        if (item.mbstype == MBS_KEEPALIVE) {
            for (int i = 0; ok && i < n; ++i) {
                em[i].e_lastactivity = qj_time(nullptr);
                if (!emit_another(&em[i], &item)) {
                    DPRINTF(0, "do_mbs() (tid:%lu): emit_another(MBS_KEEPALIVE) error for E_%d\n",
                            tid(), i);
                    ok = false;
                }
            }
            free_item(&item);
            continue;
        }
        const char *name = item.u.file.name;
        more = name != nullptr;
        int target;
        if (!name) {
            target = 0;
            DPRINTF(5, "Connecting dirs to Emitter_%i\n", target);
        } else if (item.mbstype == MBS_MOUNTPOINT) {
            target = 0;
            DPRINTF(5, "Mount points to Emitter_%i\n", target);
        } else if (item.mbstype == MBS_FNAME && *name && name[strlen(name) - 1] == '/') {
            target = 0;
            DPRINTF(5, "Current directory's listing to Emitter_%i\n", target);
        } else if (item.mbstype == MBS_LINKED_FNAME) {
            target = find_link_emitter(item.u.file.number, em, param->sd_active_streams, param);
            DPRINTF(5, "Hardlinked file to Emitter_%i\n", target);
        } else {
            target = find_idle_emitter_ex(em, param->sd_active_streams, param);
            DPRINTF(5, "Normal file to Emitter_%i pid_%u\n", target,
                    target >= 0 ? static_cast<unsigned>(em[target].e_pid) : 0u);
        }
        if (target < 0) {
            fail_line("Do MBS: Unable to find an idle emitter.\n");
            ok = false;
            break;
        }
        if (!name)
            scout_total = item.u.file.size;
        if (!emit_another(&em[target], &item)) {
            fail_line("Do MBS: cannot emit another name.\n");
            ok = false;
        }
        free_item(&item);
    }
    free_item(&item);
}

// Every emitter asked to end, then its totals taken.
void mbs_run::shut_down_emitters()
{
    for (int i = 0; i < n; ++i)
        request_shutdown_emitter(&em[i]);
    for (int i = 0; ok && i < n; ++i) {
        if (!shutdown_emitter(&em[i])) {
            fail_line_n("Do MBS: shutdown of emitter %d failed.\n", i);
            ok = false;
            break;
        }
        bytes += em[i].e_bytes;
        files += em[i].e_files;
    }
}

// No child outlives a failed save point.
void mbs_run::kill_children()
{
    char text[12288 + 128];
    snprintf(text, sizeof text, "DPSS save point '%s:%s' has encountered a critical error.\n",
             param->sd_client ? param->sd_client : "?", first_path(param));
    msg_print(125798, 55000, MSG_STDERR, "%s", ARGDESC_STRING, text);
    if (scout > 0) {
        qj_kill(scout, SIGTERM);
        qj_sleep_ms(5000);
        if (!reaped(scout))
            qj_kill(scout, SIGKILL);
    }
    bool any = false;
    for (int i = 0; i < n; ++i)
        if (em[i].e_pid > 0) {
            qj_kill(em[i].e_pid, SIGTERM);
            any = true;
        }
    if (any)
        qj_sleep_ms(5000);
    for (int i = 0; i < n; ++i)
        if (em[i].e_pid > 0 && !reaped(em[i].e_pid))
            qj_kill(em[i].e_pid, SIGKILL);
}

// The scout's and the emitters' streams closed and their exits taken: a
// child that failed fails the save point.
void mbs_run::reap_children()
{
    if (scout > 0) {
        if (fd_s2d >= 0)
            close(fd_s2d);
        if (fd_d2s >= 0)
            close(fd_d2s);
        if (to_made)
            XDR_DESTROY(&to_scout);
        if (from_made)
            XDR_DESTROY(&from_scout);
        int status = 0;
        // A killed scout was reaped above or is reaped here.
        const pid_t got = waitchild(scout, &status, 0);
        if (ok && got != scout) {
            fail_line("Do MBS: wait for scout failed.\n");
            ok = false;
        } else if (got == scout && status != 0) {
            // What the scout could not walk is in no emitter's stream.
            child_failed = true;
        }
    }
    for (int i = 0; i < n; ++i) {
        times[i] = em[i].e_sstime;
        if (em[i].e_pid > 0) {
            if (em[i].fd_e2d[0] >= 0)
                close(em[i].fd_e2d[0]);
            if (em[i].fd_d2e[1] >= 0)
                close(em[i].fd_d2e[1]);
        }
        mbs_emitter_free_streams(&em[i]);
        free(em[i].e_hashes);
        em[i].e_hashes = nullptr;
    }
    for (int i = 0; i < n; ++i) {
        if (em[i].e_pid <= 0)
            continue;
        int status = 0;
        const pid_t got = waitchild(em[i].e_pid, &status, 0);
        if (ok && got != em[i].e_pid) {
            fail_line_n("Do MBS: wait for emitter %d failed.\n", i);
            ok = false;
        } else if (got == em[i].e_pid && status != 0) {
            child_failed = true;
        }
    }
}

// The save point's totals and save times for its director.
int mbs_run::report()
{
    free(em);
    param->sd_bytes = bytes;
    param->sd_files = files;
    param->sd_nsavetimes = static_cast<uint64_t>(n);
    free(param->sd_savetimes);
    param->sd_savetimes = times;
    param->sd_aggregate = scout_total + bytes;
    param->status = ok && !child_failed ? 0 : -1;
    vallist_free(siblings);
    free(base);
    DPRINTF(5, "do_mbs() (tid:%lu savepoint:%s): EXIT rc=%d param->status=%d\n", tid(),
            first_path(param), ok ? 0 : -1, param->status);
    return ok ? 0 : -1;
}

}  // namespace

int do_mbs(sdthreadparam *param)
{
    DPRINTF(5, "do_mbs() (tid:%lu savepoint:%s): ENTER\n", tid(), first_path(param));
    if (param->sd_vss) {
        msg_print(103432, 55000, MSG_STDERR,
                  "Do MBS: VSS Snapshot volume information is not available.\n");
        return -1;
    }
    mbs_run run{param};
    if (!run.prepare())
        return -1;
    run.spawn_emitters();
    if (run.ok)
        run.spawn_primary();
    if (run.ok)
        run.open_scout();
    const int64_t now = qj_time(nullptr);
    for (int i = 0; i < run.n; ++i)
        run.em[i].e_lastactivity = now;
    run.distribute();
    if (run.ok)
        run.shut_down_emitters();
    if (!run.ok)
        run.kill_children();
    run.reap_children();
    return run.report();
}
