// The run of one save set: preparation, the single-stream road through a save
// session with its retry policy, the scout's estimate and the save-set check.
#include "backup/save/run/save_run.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <string>
#include <vector>

#include "backup/save/run/blocksave.h"
#include "backup/save/run/checkpoint.h"
#include "backup/save/conndirs/conndir_save.h"
#include "backup/save/run/dedup_setup.h"
#include "backup/save/run/glr_maps.h"
#include "backup/save/conndirs/conndir_sim.h"
#include "backup/save/director/mbs_director.h"
#include "backup/save/director/mbs_md.h"
#include "liblocal/data/qjlist.h"
#include "backup/save/director/save_support.h"
#include "backup/save/run/save_attrs.h"
#include "backup/save/common/save_completion.h"
#include "backup/save/run/save_twin.h"
#include "backup/save/walk/mntasm.h"
#include "backup/save/walk/walker.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/data/qjuuid.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/asm/walk/mbs.h"
#include "qvr/lib/asm/modules/asm_dvasm.h"
#include "qvr/lib/jobs/jobind.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/save/save_end.h"
#include "qvr/lib/sessions/save/index_session.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessions/session_attrs.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "qvr/lib/transports/ddup_end.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/rpc_varp.h"

namespace {

// Message arguments travel as text.
struct num {
    char s[24];
    explicit num(long long v) { snprintf(s, sizeof s, "%lld", v); }
};

void default_sleep(unsigned seconds)
{
    // In steps, so that a signal ends the wait soon.
    for (unsigned i = 0; i < seconds * 10 && !Quit; ++i)
        qj_sleep_ms(100);
}

// The progress line of msgnum: the counter, then it advances.
void step_line(int msgnum, int code, const char *format, const char *a = nullptr,
               const char *b = nullptr)
{
    const int step = save_step++;
    if (b)
        msg_print(msgnum, code, MSG_STDERR, format, ARGDESC_INT, num(step).s, ARGDESC_INT,
                  num(save_total_steps).s, ARGDESC_INT, num(save_pid).s, ARGDESC_STRING, a,
                  ARGDESC_STRING, b);
    else if (a)
        msg_print(msgnum, code, MSG_STDERR, format, ARGDESC_INT, num(step).s, ARGDESC_INT,
                  num(save_total_steps).s, ARGDESC_INT, num(save_pid).s, ARGDESC_STRING, a);
    else
        msg_print(msgnum, code, MSG_STDERR, format, ARGDESC_INT, num(step).s, ARGDESC_INT,
                  num(save_total_steps).s, ARGDESC_INT, num(save_pid).s);
}

const char *client_of(const save_flags_t *flags)
{
    return flags->client_name ? flags->client_name : flags->client ? flags->client : "";
}

const char *text_of(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

// Absolute forms of every path, after the skip directive of a save of just
// the connecting directories; -1 when a copy cannot be made or a path cannot
// have its directive.
int canonicalize(savelist *list, const attr *attrs)
{
    const bool just_conndirs = attrlist_find(attrs, "SAVE_JUST_CONNECTING_DIRS") != nullptr;
    for (savelist *g = list; g && !Quit; g = g->next) {
        for (int i = 0; i < g->count && !Quit; ++i) {
            if (just_conndirs && setup_save_conn_skip(g->paths[i]) < 0)
                return -1;
            const char *full = asm_fullpath(g->paths[i]);
            if (!full || strcmp(full, g->paths[i]) == 0)
                continue;
            char *copy = strdup(full);
            if (!copy) {
                msg_print(90009, 15000 + 12, MSG_STDERR,
                          "Unable to duplicate path string for the save process: %s\n",
                          ARGDESC_ERRSTR, strerror(12));
                return -1;
            }
            free(g->paths[i]);
            g->paths[i] = copy;
        }
    }
    return 0;
}

// The totals of the save points into ssinfo and the process counters; -1
// when one failed (each posted).
int sum_save_points(ssinfo_t *ssinfo, sdthreadparam *const *points, int count,
                    const save_flags_t *flags, time_t start)
{
    int result = 0;
    uint64_t bytes = 0, files = 0;
    std::vector<time_t> times;
    for (int i = 0; i < count; ++i) {
        const sdthreadparam *p = points[i];
        if (p->status != 0) {
            msg_print(113709, 55000, MSG_STDERR, "save: backup of save set %s is unsuccessful.\n",
                      ARGDESC_STRING, p->sd_list->paths[0]);
            result = -1;
        }
        bytes += p->sd_bytes;
        files += p->sd_files;
        if (p->sd_nsavetimes > 0 && p->sd_savetimes[0] > ssinfo->savetime)
            ssinfo->savetime = static_cast<time_t>(p->sd_savetimes[0]);
        for (uint64_t k = 0; k < p->sd_nsavetimes; ++k)
            times.push_back(static_cast<time_t>(p->sd_savetimes[k]));
    }
    if (result != 0)
        return result;
    free(ssinfo->savetimes);
    ssinfo->savetimes = static_cast<time_t *>(calloc(times.size() + 1, sizeof(time_t)));
    if (ssinfo->savetimes) {
        std::copy(times.begin(), times.end(), ssinfo->savetimes);
        ssinfo->nsavetimes = static_cast<int>(times.size());
    }
    ssinfo->size = bytes;
    const uint64_t kb = (bytes + 1023) / 1024;
    save_total_files = static_cast<int>(files);
    save_total_kb = kb;
    if (!Quit && !Is_DPSS)
        statmess(ssinfo->name, qj_time(nullptr) - start, kb, files, ssinfo->savetime, flags);
    return 0;
}

// With -M #n: every path a save point on its own thread, over the shared
// stream pool.
int run_dpss_save_points(const char *server, ssinfo_t *ssinfo, savelist *list, save_flags_t *flags,
                         time_t start)
{
    save_t *sp = get_save_t_varp();
    std::vector<sdthreadparam *> points;
    qj_list *records = qj_list_new(nullptr, nullptr, cmp_sdthreadparam_thread, nullptr, 0);
    int result = records ? 0 : -1;
    if (!records)
        msg_print(113705, 55000, MSG_STDERR,
                  "save: Incorrect values entered. Unable to save start time.\n");
    for (int i = 0; result == 0 && i < list->count; ++i) {
        sdthreadparam *p = new_sdthreadparam_from_path(list->paths[i], list->since, flags, start);
        if (!p) {
            msg_print(113706, 55000, MSG_STDERR,
                      "save: Call to new_sdthreadparam_from_path to create sd_param is "
                      "unsuccessful.\n");
            result = -1;
            break;
        }
        points.push_back(p);
        if (qj_list_append(records, p, p) != 0) {
            msg_print(113707, 55000, MSG_STDERR,
                      "save: Call to qj_list_append to add sd_param is unsuccessful.\n");
            result = -1;
        }
    }
    if (result == 0) {
        if (errinfo *e = mbs_md_save(server, ssinfo->attrs, flags, start, records)) {
            err_print(e);
            err_free(e);
            msg_print(113708, 55000, MSG_STDERR, "save: Call to mbs_md_save is unsuccessful.\n");
        }
        result = sum_save_points(ssinfo, points.data(), static_cast<int>(points.size()), flags,
                                 start);
    }
    if (records)
        qj_list_destroy(records);
    for (sdthreadparam *p : points)
        free_sdthreadparam(p);
    sp->ssname = nullptr;
    return result;
}

// The save set's paths as save points over parallel streams, one after the
// other; every path is saved (each has its own director run).
int run_save_points(const char *server, ssinfo_t *ssinfo, savelist *list, save_flags_t *flags)
{
    save_t *sp = get_save_t_varp();
    sp->ssname = ssinfo->name;
    const time_t start = qj_time(nullptr);
    int result = 0;
    uint64_t bytes = 0, files = 0;
    std::vector<time_t> times;
    if (Is_DPSS)
        return run_dpss_save_points(server, ssinfo, list, flags, start);
    for (int i = 0; i < list->count; ++i) {
        sdthreadparam *p = new_sdthreadparam_from_path(list->paths[i], list->since, flags, start);
        if (!p) {
            msg_print(113706, 55000, MSG_STDERR,
                      "save: Call to new_sdthreadparam_from_path to create sd_param is "
                      "unsuccessful.\n");
            sp->ssname = nullptr;
            return -1;
        }
        p->sd_client = flags->client_name ? flags->client_name : flags->client;
        if (do_mbs(p) != 0)
            msg_print(115997, 55000, MSG_STDERR, "save: Call to do_mbs is unsuccessful.\n");
        if (p->status != 0) {
            msg_print(113709, 55000, MSG_STDERR, "save: backup of save set %s is unsuccessful.\n",
                      ARGDESC_STRING, list->paths[i]);
            result = -1;
        }
        bytes += p->sd_bytes;
        files += p->sd_files;
        if (p->sd_nsavetimes > 0 && p->sd_savetimes[0] > ssinfo->savetime)
            ssinfo->savetime = static_cast<time_t>(p->sd_savetimes[0]);
        for (uint64_t k = 0; k < p->sd_nsavetimes; ++k)
            times.push_back(static_cast<time_t>(p->sd_savetimes[k]));
        free_sdthreadparam(p);
    }
    sp->ssname = nullptr;
    if (result != 0)
        return result;
    free(ssinfo->savetimes);
    ssinfo->savetimes = static_cast<time_t *>(calloc(times.size() + 1, sizeof(time_t)));
    if (ssinfo->savetimes) {
        std::copy(times.begin(), times.end(), ssinfo->savetimes);
        ssinfo->nsavetimes = static_cast<int>(times.size());
    }
    ssinfo->size = bytes;
    const uint64_t kb = (bytes + 1023) / 1024;
    save_total_files = static_cast<int>(files);
    save_total_kb = kb;
    if (!Quit && !Is_DPSS)
        statmess(ssinfo->name, qj_time(nullptr) - start, kb, files, ssinfo->savetime, flags);
    return 0;
}

}  // namespace

save_retry_kind save_retry_classify(int code, int start)
{
    const int sev = (code / 1000) % 10;
    const int num = code % 1000;
    const bool type2 = code >= 20000 && code <= 29999;
    if (start && (sev == 3 || code == -13 || (type2 && num == 8)))
        return SAVE_RETRY_FREE;
    if (type2 && sev == 4)
        return SAVE_RETRY_COUNTED;
    return SAVE_RETRY_NONE;
}

void install_save_signals()
{
    struct sigaction sa {};
    sa.sa_handler = save_signal_handler;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGPIPE})
        sigaction(sig, &sa, nullptr);
}

namespace {

// The block-based state of one run, freed on every way out.
struct blocksave_guard {
    ~blocksave_guard() { blocksave_free_all(); }
};

// The block-based request of a connected run: 1 saves block by block, 0
// file by file (the volume cannot be saved block by block), -1 fails the run
// with *err.
int block_based_setup(save_flags_t *flags, savelist *list, const char *ssname, attr **attrs,
                      sv_t *svp, errinfo **err)
{
    DPRINTF(1, "Initializing block based variables for save set '%s'.\n", ssname);
    if (errinfo *e = blocksave_init_vars(flags, list, ssname, 0, list->since, 0)) {
        if (e->code < 210000 || e->code > 219999) {
            DPRINTF(1, "Cannot initialize block based variables for save set '%s'.\n", ssname);
            *err = e;
            return -1;
        }
        attrlist_set(attrs, "*BlockBasedBackup", "No");
        err_print(e);
        err_free(e);
        save_total_steps = 6;
        msg_print(118223, 1, MSG_STDERR,
                  "A file system backup will be performed because volume '%s' does not support a "
                  "block based backup.\n",
                  ARGDESC_STRING, list->paths[0]);
        msg_print(176573, 50000, MSG_STDERR,
                  "Identified a save for the block based backup with PID-%d for the legacy file "
                  "system save set '%s' on the client '%s'. Performing a non-block based backup "
                  "instead. Updating the total number of steps from %d to %d.\n",
                  ARGDESC_INT, num(save_pid).s, ARGDESC_STRING, ssname, ARGDESC_STRING,
                  client_of(flags), ARGDESC_INT, num(7).s, ARGDESC_INT, num(6).s);
        return 0;
    }
    if (svp && sv_cr_enabled(svp)) {
        *err = msg_create(107890, 55000,
                          "The Checkpoint Enabled attribute is enabled for client '%s'. Block "
                          "based backups are not possible when this attribute is enabled.\n",
                          ARGDESC_STRING, client_of(flags));
        return -1;
    }
    save_step_letter = 'a';
    if (list->since)
        if (errinfo *e = blocksave_get_preferred_volume(client_of(flags), ssname, list->since,
                                                        attrs)) {
            err_print(e);
            err_free(e);
        }
    return 1;
}

// The simulation guard lock of one run, released on every way out.
struct sim_guard {
    int fd;
    const char *client;
    ~sim_guard()
    {
        if (fd != -1)
            simulated_conndir_cleanup(fd, client);
    }
};

}  // namespace

namespace {

// The scout's road: the names for its director, with the index connection
// that renamed-directory lookups read while it walks.
int run_scout(const char *server, ssinfo_t *ssinfo, savelist *list, sv_t *svp, save_flags_t *flags)
{
    qvr_t *t = get_qvr_t_varp();
    setup_index_lookup_attr_ren_dir(svp, &ssinfo->attrs, list, flags);
    setup_saveset_attrs(&ssinfo->attrs, list, qj_time(nullptr));
    const bool lookups = svp && svp->sv_state && svp->sv_state->sv_idx_lookup_ren_dir == 2;
    if (lookups) {
        qjmo_authinit(server, "qvrindexd", -1, nullptr);
        if (errinfo *e = qvr_index_connect_setup(server, client_of(flags), 1)) {
            msg_print(100276, e->code, MSG_STDERR,
                      "Parallel Save Streams index setup failed on Corvane server '%s': %s\n",
                      ARGDESC_STRING, server, ARGDESC_ERRSTR, text_of(e));
            err_free(e);
            qvr_index_connect_close();
            return -1;
        }
    }
    snprintf(t->sc.ssname, sizeof t->sc.ssname, "%s", ssinfo->name);
    estimate_paths(ssinfo, list, svp, flags);
    if (lookups)
        qvr_index_connect_close();
    return 0;
}

// The dedup module's state of the run's thread, taken back on every way out.
struct ddup_state_guard {
    dvasm_state *st;
    ~ddup_state_guard()
    {
        if (!st)
            return;
        if (dvasm_get_state() == st)
            dvasm_set_state(nullptr);
        if (st->session)
            ddup_end_save(st);
        free(st->backup_path);
    }
};

}  // namespace

namespace {

// The save set's closing statistics, held back until the twin has been
// heard: its outcome is part of the status the job gets.
struct held_status {
    bool held = false;
    ctxstatus_v2 st{};
    qjui_t ssid{};
};

// How one try at opening the session ended.
enum class open_try { opened, failed, done };

// One single-stream session of the run and the values its steps share.
struct session_run {
    const char *server;
    ssinfo_t *ssinfo;
    savelist *list;
    int session_type;
    sv_t *svp;
    save_flags_t *flags;
    save_twin *twin;
    held_status *held;
    qvr_t *t = get_qvr_t_varp();
    save_t *sp = get_save_t_varp();
    char prog[256] = "";
    time_t started = 0;

    int counted = 0;
    unsigned wait = SAVE_RETRY_FIRST_WAIT_S;
    unsigned waited = 0;
    bool retried = false;
    int block_on = 0;
    qjui_t ssid{};
    bool known = false;
    bool info_sent = false;
    int simulated = 0;
    bool direct = false;
    uint64_t ddup_bytes = 0;
    bool conndirs_failed = false;

    // Destroyed in reverse: the dedup state goes before the simulated
    // connecting directories' lock.
    sim_guard guard{-1, nullptr};
    dvasm_state ddup{};
    ddup_state_guard ddup_guard{nullptr};

    open_try try_open(errinfo **err, bool *start_failed, int *ret);
    bool retry_after(errinfo *err, bool start_failed);
    bool open_session(int *ret);
    bool announce_open();
    void prepare_walk();
    errinfo *save_data();
    void closing_step(bool complete);
    bool end_ddup_session(errinfo *err, int *ret);
    void connect_directories();
    int close_saved();
    int close_failed(errinfo *err);
};

// Connects and opens the save session once. done: the run ends with *ret.
open_try session_run::try_open(errinfo **errp, bool *start_failed, int *ret)
{
    int64_t savetime = qj_time(nullptr);
    if (flags->savetime) {
        char when[64];
        const time_t now = static_cast<time_t>(savetime);
        struct tm tmv {};
        localtime_r(&now, &tmv);
        asctime_r(&tmv, when);
        when[strcspn(when, "\n")] = '\0';
        attrlist_set(&ssinfo->attrs, "*ACTUAL_SAVETIME", when);
        savetime = flags->savetime;
    }
    errinfo *err = nullptr;
    *start_failed = false;
    if (!flags->nosave)
        err = qvr_init(server);
    if (!err && flags->level == -1) {
        if (!flags->nosave)
            qvr_exit();
        ssinfo->savetime = static_cast<time_t>(savetime);
        save_total_files = 0;
        save_total_kb = 0;
        sp->list = nullptr;
        if (!Quit)
            statmess(ssinfo->name, qj_time(nullptr) - started, 0, 0, ssinfo->savetime, flags);
        *ret = 0;
        return open_try::done;
    }
    if (err) {
        *errp = err;
        return open_try::failed;
    }
    setup_index_lookup_attr_ren_dir(svp, &ssinfo->attrs, list, flags);
    setup_saveset_attrs(&ssinfo->attrs, list, static_cast<time_t>(savetime));
    if (flags->block_based) {
        errinfo *bad = nullptr;
        block_on = block_based_setup(flags, list, ssinfo->name, &ssinfo->attrs, svp, &bad);
        if (block_on < 0) {
            qvr_exit();
            if (!Quit) {
                err_print(bad);
                msg_print(90019, 55000, MSG_STDERR, "%s of '%s' to server '%s' failed.\n",
                          ARGDESC_STRING, prog, ARGDESC_STRING, ssinfo->name, ARGDESC_STRING,
                          server);
            }
            err_free(bad);
            sp->list = nullptr;
            *ret = -1;
            return open_try::done;
        }
    }
    if (!block_on) {
        save_total_steps = 6;
        msg_print(180569, 50000, MSG_STDERR,
                  "Identified a save for the backup with PID-%d on the client '%s'. Updating "
                  "the total number of steps from %d to %d.\n",
                  ARGDESC_INT, num(save_pid).s, ARGDESC_STRING, flags->client, ARGDESC_INT,
                  num(7).s, ARGDESC_INT, num(6).s);
    }
    msg_print(174920, 50000, MSG_STDERR,
              "Step (%d of %d) for PID-%d: Contacting the Corvane server through the qvrd "
              "process to obtain a handle to the target media device through the qvrmmd "
              "process for the save set '%s'.\n",
              ARGDESC_INT, num(save_step).s, ARGDESC_INT, num(save_total_steps).s, ARGDESC_INT,
              num(save_pid).s, ARGDESC_STRING, ssinfo->name);
    const int level = flags->level_name ? nametolevel(flags->level_name) : 0;
    uint64_t esize = ssinfo->size;
    err = qvr_start(client_of(flags), ssinfo->name, static_cast<uint32_t>(session_type), 0, 0,
                    flags->retention, &savetime, &esize, level, &ssinfo->attrs, flags->no_index,
                    flags->browse, nullptr);
    if (Quit) {
        qvr_exit();
        step_line(174921, 55000,
                  "Step (%d of %d) for PID-%d: Unable to connect to the target media "
                  "device through the qvrmmd process for the save set '%s'.\n",
                  ssinfo->name);
        if (err)
            err_free(err);
        sp->list = nullptr;
        *ret = -1;
        return open_try::done;
    }
    *start_failed = err != nullptr;
    if (err) {
        *errp = err;
        return open_try::failed;
    }
    ssinfo->savetime = static_cast<time_t>(savetime);
    // The save's own cut-off replaces the server's for the stream it writes.
    if (flags->cutoff && get_qvr_t_varp()->direct) {
        qvr_getsc()->cutoff = flags->cutoff;
        char amount[QVR_AMOUNT_SIZE];
        msg_print(7160, 50000, MSG_STDERR, "save set cutoff size %s\n", ARGDESC_STRING,
                  qvr_amount_bytes(flags->cutoff, amount));
    }
    return open_try::opened;
}

// After a failed connect or start (err, taken): true when the run waits and
// tries again, false when it gives up.
bool session_run::retry_after(errinfo *err, bool start_failed)
{
    if (Quit) {
        err_free(err);
        return false;
    }
    const save_retry_kind kind = save_retry_classify(err->code, start_failed ? 1 : 0);
    bool again = kind == SAVE_RETRY_FREE || (kind == SAVE_RETRY_COUNTED && ++counted <= 3);
    if (again && waited >= SAVE_RETRY_TOTAL_LIMIT_S)
        again = false;
    if (!again) {
        if (start_failed) {
            msg_print(175024, err->code, MSG_STDERR,
                      "Cannot open a %s session with Corvane server '%s': %s.\n", ARGDESC_STRING,
                      prog, ARGDESC_STRING, server, ARGDESC_ERRSTR, text_of(err));
            qvr_exit();
            step_line(174921, 55000,
                      "Step (%d of %d) for PID-%d: Unable to connect to the target media "
                      "device through the qvrmmd process for the save set '%s'.\n",
                      ssinfo->name);
        } else {
            err_print(err);
            msg_print(90017, 55000, MSG_STDERR,
                      "Cannot open a %s session with Corvane server '%s'.\n", ARGDESC_STRING, prog,
                      ARGDESC_STRING, server);
            qvr_exit();
        }
        err_free(err);
        return false;
    }
    qvr_exit();
    if (flags->verbose > 0) {
        msg_print(90016, err->code, MSG_STDERR, "Corvane server '%s': %s\n", ARGDESC_STRING, server,
                  ARGDESC_ERRSTR, text_of(err));
        msg_print(5766, 50000, MSG_STDERR, "waiting %u seconds then retrying\n", ARGDESC_UINT,
                  num(wait).s);
        retried = true;
    }
    err_free(err);
    default_sleep(wait);
    waited += wait;
    if (wait <= 599)
        wait += qj_ts_rand() % 30;
    return true;
}

// The connection loop. false: the run ends with *ret.
bool session_run::open_session(int *ret)
{
    for (;;) {
        errinfo *err = nullptr;
        bool start_failed = false;
        switch (try_open(&err, &start_failed, ret)) {
        case open_try::opened:
            return true;
        case open_try::done:
            return false;
        case open_try::failed:
            break;
        }
        if (!retry_after(err, start_failed)) {
            sp->list = nullptr;
            *ret = -1;
            return false;
        }
    }
}

// The save set's id, the job's information on it and the restart record.
// false: the run fails.
bool session_run::announce_open()
{
    ssid = t->sc.qvr_ssid;
    known = !qjui_is_zeroid(&ssid) && !qjui_is_notid(&ssid);
    if (!known) {
        // A server that named no save set: the media database knows it by
        // its client and save time.
        if (ss_t *ss = fetchss_time(client_of(flags), ssinfo->savetime, FALSE)) {
            ssid = ss->ss_ssid;
            known = !qjui_is_zeroid(&ssid);
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
            free(ss);
        }
        if (!known)
            msg_print(208833, 52001, MSG_STDERR, "Unable to determine ssid of created saveset\n");
    }
    char idtext[QJUI_STRING_SIZE] = "unknown";
    if (known)
        qjui_to_strn(&ssid, idtext, sizeof idtext, 1);
    ++save_step;
    msg_print(208834, 50000, MSG_STDERR,
              "Step (%d of %d) for PID-%d: Successfully connected to the target media device "
              "through the qvrmmd process on the host '%s' for the save set '%s' (ssid %s)\n",
              ARGDESC_INT, num(save_step).s, ARGDESC_INT, num(save_total_steps).s, ARGDESC_INT,
              num(save_pid).s, ARGDESC_STRING, server, ARGDESC_STRING, ssinfo->name, ARGDESC_STRING,
              idtext);
    ++save_step;
    if (known && !flags->server_independent) {
        if (errinfo *e = send_saveset_job_info(ssinfo, flags, &ssid)) {
            err_print(e);
            err_free(e);
        } else {
            info_sent = true;
        }
    }
    if (known && svp && svp->sv_glr_om)
        static_cast<glr_om_t *>(svp->sv_glr_om)->ssid = ssid;
    if (!flags->server_independent) {
        // A restart resumes after the last entry the partial save set holds.
        if (errinfo *e = load_restart_index_record(svp)) {
            err_print(e);
            err_free(e);
            if (info_sent)
                if (errinfo *s = send_saveset_job_status(nullptr, 1, &ssid))
                    err_free(s);
            qvr_exit();
            sp->list = nullptr;
            return false;
        }
        if (sv_cr_enabled(svp))
            send_checkpoint_job_attrs(save_cr_of(svp));
    }
    if (retried)
        msg_print(7161, 50000, MSG_STDERR, "%s successfully started\n", ARGDESC_STRING, prog);
    return true;
}

// The walk's surroundings: the simulated connecting directories of side by
// side snapshot saves, the dedup module's state and the twin's release.
void session_run::prepare_walk()
{
    // Snapshot saves of one client that run side by side name each other's
    // paths in their connecting directories.
    simulated = attrlist_find(ssinfo->attrs, "QVR_SNV_ALIAS_BACKUP") ? 0 : 1;
    guard.client = client_of(flags);
    if (attrlist_find(ssinfo->attrs, "QVR_SAVE_FROM_SNAPSAVE") && session_type == 1 &&
        !attrlist_find(ssinfo->attrs, "QVR_SNV_SKIP_SIMULATED_CONN_DIRS")) {
        simulated = 1;
        guard.fd = simulated_conndir_lock_guard_file(guard.client);
        if (guard.fd == -1 || simulated_conndir_update(guard.client, list) != 0)
            msg_print(102197, 52000, MSG_STDERR,
                      "Couldn't update simulated connecting directories to a temp file, \tmay "
                      "not have proper connecting dirs for this save\n");
    }
    // The walk's dedup module saves through the agent session this state
    // holds; it starts on the first file.
    if (save_ddup_on) {
        ddup_guard.st = &ddup;
        ddup.attrs = ssinfo->attrs;
        // The agent keeps its backups under the save set's name.
        ddup.backup_path = strdup(ssinfo->name);
        dvasm_set_state(&ddup);
    }
    save_twin_release(twin, known ? &ssid : nullptr);
}

// The block-based save or the walk.
errinfo *session_run::save_data()
{
    if (block_on) {
        msg_print(174923, 50000, MSG_STDERR,
                  "Performing a block based backup for the save set '%s' on the client '%s'.\n",
                  ARGDESC_STRING, ssinfo->name, ARGDESC_STRING, client_of(flags));
        return qvrBlockSave(ssinfo->name, ssinfo->attrs, ssinfo->savetime);
    }
    step_line(174422, 50000,
              "Step (%d of %d) for PID-%d: Reading the save sets and writing to the target "
              "device.\n");
    return qvr_save(walker);
}

// The closing step's message, once the save set's end is known: a save set
// that fails only as its session closes (or after, at the media database's
// check) never says it succeeded.
void session_run::closing_step(bool complete)
{
    // A channel handed over by the starting process is the group runner's,
    // which reports the closing steps from here on.
    const bool inherited = t->ssnchn && !t->ssnchn_owned;
    // A path the save list could not use fails the run at its end: no success here either.
    complete = complete && !save_run_failed_an_entry(sp) &&
               !save_run_missed_a_path(ssinfo->name, t);
    if (inherited) {
        if (complete)
            step_line(174416, 55000,
                      "Step (%d of %d) for PID-%d: Backup has succeeded. Save is exiting. See the "
                      "grprun log to track the closure steps of the backup.\n");
        else
            step_line(174918, 55000,
                      "Step (%d of %d) for PID-%d: Unable to complete the backup. See the grprun "
                      "log to track the closure steps of the backup.\n");
    } else if (block_on) {
        // The block-based save reports its own closing step.
    } else if (complete) {
        step_line(174917, 50000,
                  "Step (%d of %d) for PID-%d: Backup has succeeded. Save is exiting.\n");
    } else {
        step_line(174417, 55000, "Step (%d of %d) for PID-%d: Unable to complete the backup.\n");
    }
}

// The agent session ends before the storage session: its status goes to the
// storage daemon that still holds the save set. false: the run ends with *ret.
bool session_run::end_ddup_session(errinfo *err, int *ret)
{
    bool ddup_failed = false;
    if (save_ddup_on && ddup.session) {
        ddup_bytes = ddup_size(&ddup);
        ddup_failed = ddup_end_save(&ddup) != 0;
    }
    dvasm_set_state(nullptr);
    if (err || !ddup_failed)
        return true;
    // The save's data went to the agent, which did not keep it.
    closing_step(false);
    ctxstatus_v2 st{};
    if (errinfo *end = qvr_end(&st))
        err_free(end);
    save_twin_stream_ended(twin, direct);
    if (known && info_sent)
        if (errinfo *e = send_saveset_job_status(nullptr, 1, &ssid))
            err_free(e);
    if (!Quit)
        msg_print(90019, 55000, MSG_STDERR, "%s of '%s' to server '%s' failed.\n", ARGDESC_STRING,
                  prog, ARGDESC_STRING, ssinfo->name, ARGDESC_STRING, server);
    *ret = -1;
    return false;
}

// The directories above the saved paths, so that the tree browses from the
// root; a failure fails the run.
void session_run::connect_directories()
{
    const char *rollover = nullptr;
    if (const attr *a = attrlist_find(ssinfo->attrs, "*QVR_ROLLOVER_CONN_DIRS_ROOT"))
        rollover = a->values ? a->values->text : "unknown";
    const int sim = simulated || *getVssFlg() ? 1 : 0;
    const int nolevel = flags->level_name ? 0 : 1;
    auto connect = [&] {
        if (connect_dirs(list, svp, flags->conndirs, nolevel, sim, nullptr, rollover))
            return;
        // The run fails: the saved tree cannot be browsed from the root.
        conndirs_failed = true;
        if (!Quit || *getFatal())
            msg_print(7163, 55000, MSG_STDERR, "%s of connecting directories failed\n",
                      ARGDESC_STRING, prog);
    };
    if (svp && svp->sv_isvcb && (!flags->level_name || strcmp(flags->level_name, "full") != 0))
        connect();
    // The walk's save files are what the climb connects: a walk that wrote
    // none leaves nothing to connect unless -B asks.
    const bool nothing = t->sc.sc_nfiles + qvr_getsc()->total_files == 0 && !flags->conndirs;
    if (!conndirs_failed && !sp->all_nomod && !Quit && !flags->no_conndirs && !nothing)
        connect();
}

// Closes the session of a save that succeeded and leaves its statistics.
int session_run::close_saved()
{
    ctxstatus_v2 st{};
    errinfo *end = qvr_end(&st);
    save_twin_stream_ended(twin, direct);
    if (end) {
        closing_step(false);
        if (!Quit) {
            msg_print(204806, end->code, MSG_STDERR,
                      "The backup has failed because the save session could not be closed: "
                      "%s\n",
                      ARGDESC_ERRSTR, text_of(end));
            if (errinfo *e = job_worker_errinfo_indication(stderr, "save", 50, end))
                err_free(e);
        }
        err_free(end);
        return -1;
    }
    // The storage daemon gave up on the save set after the walk.
    const int result = conndirs_failed || mm_get_abort_status() ? -1 : 0;
    if (known) {
        if (info_sent) {
            held->held = true;
            held->st = st;
            held->ssid = ssid;
        }
        if (errinfo *bad = result != 0 ? nullptr : verify_ssid_not_aborted(&ssid)) {
            closing_step(false);
            err_free(bad);
            return 5;
        }
    }
    closing_step(result == 0);
    int64_t size = st.cs_size;
    uint64_t nfiles = st.cs_nfiles;
    if (save_ddup_on && ddup_bytes)
        size = static_cast<int64_t>(ddup_bytes);
    if (block_on) {
        nfiles = 1;
        size = static_cast<int64_t>(blocksave_get_image_size(ssinfo->name));
    }
    uint64_t kb;
    if (size < 0) {
        kb = static_cast<uint64_t>(-size);
        size = -size * 1024;
    } else {
        kb = (static_cast<uint64_t>(size) + 1023) / 1024;
    }
    ssinfo->size = static_cast<uint64_t>(size);
    save_total_files = static_cast<int>(nfiles);
    save_total_kb = kb;
    if (!Quit)
        statmess(ssinfo->name, qj_time(nullptr) - started, kb, nfiles, ssinfo->savetime, flags);
    if (flags->emit_only)
        note_alldone_stdout(ssinfo->size, nfiles, 0);
    // A map that did not reach the save set only loses granular restores.
    finish_glr_offset_maps(svp);
    return result;
}

// A save that failed (err, taken): reported, and its session closed or left.
int session_run::close_failed(errinfo *err)
{
    if (!Quit || *getFatal()) {
        err_print(err);
        msg_print(90019, 55000, MSG_STDERR, "%s of '%s' to server '%s' failed.\n", ARGDESC_STRING,
                  prog, ARGDESC_STRING, ssinfo->name, ARGDESC_STRING, server);
    }
    err_free(err);
    // With -u a failed save set is dropped rather than closed as if whole.
    if ((quit_signal == 0 && !sp->stop_at_unknown) || strstr(prog, "backup")) {
        ctxstatus_v2 st{};
        if (errinfo *end = qvr_end(&st))
            err_free(end);
        save_twin_stream_ended(twin, direct);
    } else {
        qvr_exit();
    }
    return -1;
}

// The single-stream road from the connection loop to the summary (steps of
// one session): the run's result before the twin is heard. A closed session
// whose statistics are still to be sent leaves them in *held.
int run_session(const char *server, ssinfo_t *ssinfo, savelist *list, int session_type, sv_t *svp,
                save_flags_t *flags, save_twin *twin, held_status *held)
{
    session_run run{server, ssinfo, list, session_type, svp, flags, twin, held};
    qj_get_progname(run.prog, sizeof run.prog);
    run.started = qj_time(nullptr);
    attrlist_set(&ssinfo->attrs, "start time",
                 std::to_string(static_cast<long long>(run.started)).c_str());

    int ret = -1;
    if (!run.open_session(&ret))
        return ret;
    if (!run.announce_open())
        return -1;
    run.prepare_walk();
    errinfo *err = run.save_data();
    // A failed session's end (the session's and the index's, the twin's,
    // the statistics) waits one receive deadline from the failure in all: a
    // server that stopped answering would otherwise hold each call its own.
    // A lost connection stops the walk (Quit) rather than failing it.
    const bool failed = err || Quit;
    run.sp->failed_at_us = failed ? qj_monotonic_us() : 0;
    const int64_t deadline_us = int64_t{mm_deadlines().recv_sec} * 1000000;
    const rpc_thread_wait_until cleanup(
        failed && deadline_us > 0 ? run.sp->failed_at_us + deadline_us : 0);
    if (err) {
        if (run.block_on) {
            DPRINTF(1, "Initiating qvrblockbase returned failure for save set '%s', %s\n",
                    ssinfo->name, text_of(err));
            mm_set_abort_status(1);
        }
        run.closing_step(false);
    }
    run.sp->list = nullptr;
    run.direct = run.t->dfa_save != 0;
    if (!run.end_ddup_session(err, &ret))
        return ret;
    if (err)
        return run.close_failed(err);
    run.connect_directories();
    return run.close_saved();
}

}  // namespace

int run_saveset(const char *server, ssinfo_t *ssinfo, savelist *list, int session_type, sv_t *svp,
                save_flags_t *flags)
{
    save_t *sp = get_save_t_varp();
    if (!sp)
        return -1;
    install_save_signals();
    // The storage daemon's abort flag is process-wide: an earlier run's
    // abort must not fail this one.
    mm_set_abort_status(0);
    blocksave_guard block_state;

    if (canonicalize(list, ssinfo->attrs) != 0)
        return -1;
    if (!list || !list->paths) {
        msg_print(94654, 3, MSG_STDERR, "The save set path is null.\n");
        return -1;
    }
    if (flags->block_based)
        attrlist_set(&ssinfo->attrs, "*BlockBasedBackup", "Yes");
    if (!ssinfo->name || !*ssinfo->name) {
        free(ssinfo->name);
        ssinfo->name = default_ssname(list);
        if (!ssinfo->name)
            return -1;
    }
    sp->svp = svp;
    sp->list = list;
    if (flags->emittercnt >= 1 && !flags->block_based) {
        const int r = run_save_points(server, ssinfo, list, flags);
        sp->list = nullptr;
        return r;
    }

    if (flags->scout) {
        const int r = run_scout(server, ssinfo, list, svp, flags);
        sp->list = nullptr;
        return r;
    }
    if (flags->estimate) {
        estimate_paths(ssinfo, list, svp, flags);
        if (flags->nosave) {
            sp->list = nullptr;
            return 0;
        }
    } else {
        ssinfo->size = 0;
    }

    if (!flags->server_independent &&
        !check_dedup_setup(server, ssinfo->name, flags, &ssinfo->attrs, svp)) {
        sp->list = nullptr;
        return -1;
    }
    if (setup_glr_offset_maps(svp, &ssinfo->attrs))
        msg_print(88230, 50000, MSG_STDERR, "GLR offset maps will be created for this saveset.\n");

    // A twin copies the stream of a session: none for a skipped level or a
    // run that saves nothing.
    save_twin twin;
    if (flags->level != -1 && !flags->nosave)
        save_twin_start(&twin, server, &ssinfo->attrs, flags);
    held_status held;
    const int r = run_session(server, ssinfo, list, session_type, svp, flags, &twin, &held);
    sp->list = nullptr;
    const int result = save_twin_finish(&twin, r);
    if (held.held)
        if (errinfo *e = send_saveset_job_status(&held.st, result != 0 ? 1 : 0, &held.ssid))
            err_free(e);
    return result;
}
