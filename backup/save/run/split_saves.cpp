// The saves of a run by the owners of its paths, and their jobs.
#include "backup/save/run/split_saves.h"

#include <cstdlib>
#include <cstring>

#include "backup/save/run/save_run.h"
#include "backup/save/save.h"
#include "backup/save/save_completion.h"
#include "backup/save/save_num.h"
#include "backup/save/savelist.h"
#include "backup/save/walk/cluster_split.h"
#include "liblocal/net/qjcluster.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "messages/debug.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

const char *text_of(const errinfo *e)
{
    // Gives the %s of the messages an empty string when the error or its text is absent.
    return e && e->text ? e->text : "";
}

// Takes over the list a and frees it whether or not the update worked, so the caller must not use
// it afterwards. A failed update is only reported and does not touch the save's result.
void add_job_attrs(qvr_t *t, attr *a)
{
    if (errinfo *e = job_add_attrs(t->ssnchn, t->jobid, a, 0)) {
        msg_print(90002, e->code, MSG_STDERR,
                  "Unable to update the job completion attributes: %s\n", ARGDESC_ERRSTR,
                  text_of(e));
        err_free(e);
    }
    attrlist_free(a);
}

// One owner's save under its own client name (and, with several owners,
// its own job below the run's).
int save_owner(const char *server, ssinfo_t *ssinfo, split_entry *entry, int session_type,
               sv_t *svp, save_flags_t *flags, const char *prog, uint32_t parent, bool *fatal)
{
    qvr_t *t = get_qvr_t_varp();
    // With several owners run_split_saves has cleared the channel, so each owner opens a job here;
    // a single owner keeps the run's channel if there is one. When the job cannot be opened the
    // save still goes ahead.
    if (!t->ssnchn) {
        if (errinfo *e = job_worker_init(server, entry->client, JOB_TYPE_SAVE, 0, prog)) {
            msg_print(90003, e->code, MSG_STDERR,
                      "Cannot determine the job ID for the child job: %s. Continuing ... \n",
                      ARGDESC_ERRSTR, text_of(e));
            err_free(e);
        } else {
            save_num_buf id;
            attr *a = nullptr;
            attrlist_set(&a, "parent job id", save_num(id, parent));
            add_job_attrs(t, a);
        }
    }
    // The client name is only lent to flags. It belongs to the split entry, which run_split_saves
    // frees later, so the run's own pointer has to be back in place on every way out, including
    // the return for result 5.
    char *const run_client = flags->client;
    flags->client = entry->client;
    const int result = run_saveset(server, ssinfo, entry->list, session_type, svp, flags);
    flags->client = run_client;
    // A 5 means that the media database marked the written save set failed or suspect. The owner
    // loop then stops, and the caller sees -1 together with *fatal instead of the 5.
    if (result == 5) {
        *fatal = true;
        qvr_exit();
        return -1;
    }
    // Done after the save, since run_saveset may only then have given an unnamed save set its
    // default name, and before the job is ended and its id cleared.
    save_job_name_update(t, ssinfo);
    if (t->ssnchn && t->jobid && t->jobid != parent) {
        attr *done = save_completion_attrs(result, flags, ssinfo, true);
        if (errinfo *e = job_worker_end(static_cast<uint32_t>(result), done)) {
            msg_print(90004, e->code, MSG_STDERR, "Unable to end the job: %s\n", ARGDESC_ERRSTR,
                      text_of(e));
            err_free(e);
            if (t->ssnchn)
                close_jobs_chnl(t->ssnchn);
        }
        attrlist_free(done);
        // An empty channel is what makes the next owner's call open a job of its own.
        t->ssnchn = nullptr;
        t->ssnchn_owned = 0;
        t->jobid = 0;
    }
    return result;
}

// A block-based manual save: each path of the first group its own save set,
// named after the path's absolute form. The last save's result.
int save_each_block_path(const char *server, ssinfo_t *ssinfo, const savelist *list,
                         int session_type, sv_t *svp, save_flags_t *flags)
{
    qvr_t *t = get_qvr_t_varp();
    save_num_buf a, b, c;
    // Four steps for each path and three for the run as a whole: one path gives 7, the figure the
    // message names as the old total, so it is posted only for more paths. Three paths give 4 * 3
    // + 3 = 15.
    const int total = 4 * list->count + 3;
    save_total_steps = total;
    if (list->count > 1)
        msg_print(175319, 50000, MSG_STDERR,
                  "Identified a save for the block based manual backup with PID-%d on the client "
                  "'%s'. Updating the total number of steps from %d to %d.\n",
                  ARGDESC_INT, save_num(a, save_pid), ARGDESC_STRING, flags->client, ARGDESC_INT,
                  save_num(b, 7), ARGDESC_INT, save_num(c, total));
    int result = 0;
    bool all_saved = true;
    for (int i = 0; i < list->count; ++i) {
        const char *path = list->paths[i];
        const char *full = asm_fullpath(path);
        if (full)
            DPRINTF(9, "Real path to %s is %s. \n", path, full);
        else
            DPRINTF(9, "Processing the given path: %s. \n", path);
        // The name is replaced for each path, so a name set for the run does not survive this
        // function. When no absolute form is found, the path is used as given.
        free(ssinfo->name);
        ssinfo->name = strdup(full ? full : path);
        msg_print(175317, 52000, MSG_STDERR,
                  "Performing a block based backup on the client '%s' for the save set '%s'.\n",
                  ARGDESC_STRING, flags->client, ARGDESC_STRING, ssinfo->name);
        savelist *one = nullptr;
        // A list of one path, with the since value of the whole list, makes run_saveset write a
        // separate save set. If it cannot be built, the path is skipped and the remaining ones are
        // still saved.
        if (errinfo *e = savelist_add(&one, path, list->since, 1)) {
            err_print(e);
            err_free(e);
            result = 1;
            all_saved = false;
            continue;
        }
        result = run_saveset(server, ssinfo, one, session_type, svp, flags);
        savelist_free(one);
        if (!t->server_independent)
            save_job_name_update(t, ssinfo);
        if (result == 0)
            msg_print(94694, 50000, MSG_STDERR, "The backup of save set '%s' succeeded.\n",
                      ARGDESC_STRING, ssinfo->name);
        else
            all_saved = false;
    }
    // Takes the current step number for the closing message and leaves the counter one further.
    // The message follows all_saved, which stays false after any failed path, while result holds
    // only the last path's outcome.
    const int step = save_step++;
    if (all_saved)
        msg_print(174917, 210000, MSG_STDERR,
                  "Step (%d of %d) for PID-%d: Backup has succeeded. Save is exiting.\n",
                  ARGDESC_INT, save_num(a, step), ARGDESC_INT, save_num(b, save_total_steps),
                  ARGDESC_INT, save_num(c, save_pid));
    else
        msg_print(174417, 215000, MSG_STDERR,
                  "Step (%d of %d) for PID-%d: Unable to complete the backup.\n", ARGDESC_INT,
                  save_num(a, step), ARGDESC_INT, save_num(b, save_total_steps), ARGDESC_INT,
                  save_num(c, save_pid));
    return result;
}

}  // namespace

// Does nothing unless the thread owns its job channel and has both a job id and a save set name.
// The same text goes into two attributes, and a failure is only reported.
void save_job_name_update(qvr_t *t, const ssinfo_t *ssinfo)
{
    if (!t->ssnchn || !t->jobid || !t->ssnchn_owned || !ssinfo->name)
        return;
    attr *a = nullptr;
    attrlist_set(&a, "name", ssinfo->name);
    attrlist_set(&a, "saveset name", ssinfo->name);
    if (errinfo *e = job_add_attrs(t->ssnchn, t->jobid, a, 0)) {
        save_num_buf id;
        msg_print(100129, 52000, MSG_STDERR,
                  "Unable to update job with id '%d' with name value '%s': %s\n", ARGDESC_INT,
                  save_num(id, t->jobid), ARGDESC_STRING, ssinfo->name, ARGDESC_ERRSTR, text_of(e));
        err_free(e);
    }
    attrlist_free(a);
}

// Divides the paths by owner and saves each group under its owner's client name. Returns 1 when
// the split fails, otherwise the result of the last save made.
int run_split_saves(const char *server, ssinfo_t *ssinfo, savelist *list, int session_type,
                    sv_t *svp, save_flags_t *flags, const char *prog, bool *fatal)
{
    *fatal = false;
    split_entry *split = cluc_splitsaves(list, server, nullptr, flags->client_name);
    if (!split)
        return 1;
    qvr_t *t = get_qvr_t_varp();
    // With a client name given, or outside a cluster, the split is dropped and the undivided list
    // is saved. On this road *fatal stays false and a 5 from run_saveset is returned as it is.
    if (flags->client_name || !clu_is_cluster_host()) {
        split_list_free(split);
        if (flags->block_based && t->ssnchn && t->ssnchn_owned && !flags->estimate)
            return save_each_block_path(server, ssinfo, list, session_type, svp, flags);
        const int result = run_saveset(server, ssinfo, list, session_type, svp, flags);
        save_job_name_update(t, ssinfo);
        return result;
    }
    // Kept so that the run's own job can be put back after the owners' jobs have used the same
    // fields of the session block.
    ssnchnl *const run_channel = t->ssnchn;
    const int32_t run_owned = t->ssnchn_owned;
    uint32_t parent = 0;
    if (split->next) {
        // Each owner's save gets a job of its own below the run's.
        parent = t->jobid;
        // With the channel left in place, save_owner would skip opening a job and the owners'
        // saves would all report into the run's job.
        t->ssnchn = nullptr;
        t->ssnchn_owned = 0;
        t->jobid = 0;
    } else if (t->ssnchn && t->jobid) {
        attr *a = nullptr;
        attrlist_set(&a, "host", split->client);
        add_job_attrs(t, a);
    }
    // Without -N every owner's save set is named after its own paths.
    const bool named = ssinfo->name && *ssinfo->name;
    // A copy is needed because ssinfo->name may be freed and replaced during a save; the loop
    // restores it so that each owner starts from the name the run was given.
    char *const run_name = named ? strdup(ssinfo->name) : nullptr;
    int result = 0;
    int files = 0;
    uint64_t kb = 0;
    for (split_entry *e = split; e; e = e->next) {
        // Clearing the name makes run_saveset choose the default again, instead of reusing the one
        // chosen for the previous owner.
        if (!named) {
            free(ssinfo->name);
            ssinfo->name = nullptr;
        }
        result = save_owner(server, ssinfo, e, session_type, svp, flags, prog, parent, fatal);
        if (named && run_name && strcmp(ssinfo->name ? ssinfo->name : "", run_name) != 0) {
            free(ssinfo->name);
            ssinfo->name = strdup(run_name);
        }
        // The process-wide totals are moved into local sums and zeroed after each owner, then
        // written back at the end: owners with 10 and 5 files leave 15. This comes before the
        // *fatal test, so the owner that stops the loop is counted too.
        files += save_total_files;
        kb += save_total_kb;
        save_total_files = 0;
        save_total_kb = 0;
        if (*fatal)
            break;
    }
    save_total_files = files;
    save_total_kb = kb;
    // The same test as the one that cleared these fields, so they are put back exactly when they
    // were taken away, also after a fatal stop.
    if (split->next) {
        t->ssnchn = run_channel;
        t->ssnchn_owned = run_owned;
        t->jobid = parent;
    }
    free(run_name);
    // Freed last, because the loop and the test above still read the entries, and save_owner lends
    // out their client names and lists.
    split_list_free(split);
    return result;
}
