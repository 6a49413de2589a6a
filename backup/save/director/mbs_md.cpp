// Save-point threads over the shared stream pool.
#include "backup/save/director/mbs_md.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/save/director/mbs_pool.h"
#include "backup/save/director/save_support.h"
#include "backup/save/multistream/mbs_args.h"
#include "backup/save/multistream/pss_options.h"
#include "backup/save/save.h"
#include "backup/save/save_completion.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/data/qjlist.h"
#include "liblocal/data/qjuuid.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "qvr/lib/client/clientcache.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/clnt/clnt_tcp.h"

// mbs_md_save sets this once, before any save-point thread exists, and the threads then only read
// it, so they need no lock. A later write would have to come before the first qj_thread_start as
// well.
uint32_t sd_parent_jobid = 0;
// Becomes 1 when mbs_init finds the mbsndmbseto flag file, and nothing here sets it back to 0.
int Mbs_no_inactivity_check = 0;

namespace {

// The running save points keep this long to end after an interruption.
constexpr int kQuitGraceSeconds = 180;

unsigned long tid()
{
    return static_cast<unsigned long>(pthread_self());
}

// Falls back to "?" when any link on the way to the first path is missing, so callers can format
// the result unchecked. The pointer is borrowed from sd_list: the children's vector and the
// thread's save_t both hold it, so the list must outlive them.
const char *point(const sdthreadparam *p)
{
    return p && p->sd_list && p->sd_list->paths && p->sd_list->paths[0] ? p->sd_list->paths[0]
                                                                        : "?";
}

// The text travels as the argument of "%s", so a percent sign in it is never taken for a format.
// The caller owns the returned record.
errinfo *failure(long number, const char *text)
{
    return msg_create(number, 55000, "%s", ARGDESC_STRING, text);
}

void print_and_free(errinfo *e)
{
    if (e) {
        err_print(e);
        err_free(e);
    }
}

// Takes the record of the joined thread t out of records; it stays the
// caller's list's.
sdthreadparam *take_record(qj_list *records, qj_thread *t)
{
    auto *probe = static_cast<sdthreadparam *>(calloc(1, sizeof(sdthreadparam)));
    if (!probe)
        return nullptr;
    probe->sd_thread = t;
    void *data = nullptr;
    const int rc = qj_list_remove_node(records, probe, &data);
    free(probe);
    // Null stands for two cases, no memory for the probe and no record with this thread; callers
    // report both as a record that was not found.
    return rc == 0 ? static_cast<sdthreadparam *>(data) : nullptr;
}

// Streams freed by a joined save point go back to the pool.
void free_streams_of(sdthreadparam *p)
{
    pthread_mutex_lock(&streams_lock);
    // Adds the present count, not sd_start_streams: a save point started with 1 stream that grew
    // to 4 puts 4 back.
    streams_available += p->sd_active_streams;
    DPRINTF(5, "mbs_md_save: DPSS save point %s is done, %d streams are freed\n", point(p),
            p->sd_active_streams);
    pthread_mutex_unlock(&streams_lock);
}

// Waits for any one thread and frees its streams into the pool; the error
// record of a failed wait or removal.
errinfo *join_one(qj_list *threads, qj_list *records, long wait_number)
{
    // Must be called without streams_lock held. The thread waited for takes that lock before it
    // ends, and free_streams_of takes it again afterwards, so a caller holding it would wait for
    // ever.
    qj_thread *done = nullptr;
    if (wait_for_multiple_threads(threads, &done, 0, 1) != 0 || !done)
        return failure(wait_number, wait_number == 115014
                                        ? "mbs_md_save: wait_for_multiple_threads() returned "
                                          "unsuccessfully.\n"
                                        : "mbs_md_save: wait_for_multiple_threads returned "
                                          "unsuccessfully.\n");
    // The record is looked up by the thread's address, so this has to come before the thread is
    // destroyed. sd_thread is cleared afterwards so that no record keeps a pointer to a destroyed
    // thread.
    sdthreadparam *p = take_record(records, done);
    qj_thread_destroy(done);
    if (!p)
        return failure(116061,
                       "unable to find and remove savepoint director parameter using joined "
                       "thread.\n");
    p->sd_thread = nullptr;
    free_streams_of(p);
    qj_sleep_ms(1000);
    return nullptr;
}

}  // namespace

void mbs_init()
{
    const char *dbg = find_qvrdebugdir();
    const std::string flags = dbg ? dbg : "";
    // The emptiness test matters: with no debug directory the path would become "/mbsdfopen", and
    // a file in the root directory would switch logging on.
    if (!flags.empty() && access((flags + "/mbsdfopen").c_str(), F_OK) == 0) {
        const save_flags_t *f = get_save_t_varp() ? get_save_t_varp()->flags : nullptr;
        // A process with both flags set counts as a scout, since that test comes first; one
        // without save_t or flags gets 'M'.
        const char role = f && f->scout ? 'C' : f && f->emit_only ? 'A' : 'M';
        const char *tmp = find_qvrtmpdir();
        char path[4096];
        // With no temporary directory, role 'M' and process 4242 the name is
        // /tmp/save-mbs-M-4242.log. The process number keeps the logs of a director and its
        // children apart.
        snprintf(path, sizeof path, "%s%csave-mbs-%c-%lu.log", tmp ? tmp : "/tmp", '/', role,
                 static_cast<unsigned long>(getpid()));
        dfopen(path);
        DPRINTF(1, "Logging mbs to process-specific logfile %s\n", path);
    }
    if (!flags.empty() && access((flags + "/mbsndmbseto").c_str(), F_OK) == 0) {
        DPRINTF(0, "mbsndmbseto detected ...\n");
        Mbs_no_inactivity_check = 1;
    }
    check_user_config_timeout();
}

// Edits the record's vector in place, so the array needs room for the options inserted here. Each
// option is removed before it is inserted again, which keeps a child from seeing two values for
// it. mbs_md_save calls this once per save point, after the stream check, so a save point that had
// to wait is not edited twice.
void prepare_sdthread_args(sdthreadparam *p)
{
    int n = p->sd_argc;
    char **v = p->sd_argv;
    if (!v || n < 1)
        return;
    n = argv_remove_option("-t", 1, n, v);
    n = argv_remove_option("-N", 1, n, v);
    if (const char *old = argv_option_value("-o", n, v)) {
        const int64_t since = p->sd_list ? p->sd_list->since : 0;
        // The old value is read into the new text before -o leaves the vector. The result lives in
        // the record because the vector only borrows its texts. If nothing is left after the
        // rebuild, the children get no -o at all.
        rebuild_saveops(old, since, p->sd_idx_lookup, p->sd_timelo, p->sd_timehi, p->sd_saveops,
                        sizeof p->sd_saveops);
        n = argv_remove_option("-o", 1, n, v);
        if (p->sd_saveops[0])
            n = argv_insert_option("-o", p->sd_saveops, n, v);
    }
    if (p->sd_since > 0) {
        // The digits are kept in the record for as long as the vector points at them. Since only
        // positive values get here, at most 19 digits and the terminator are written, which fits
        // the 24 bytes. With a since-time of 0 the old -t stays removed.
        snprintf(p->sd_since_text, sizeof p->sd_since_text, "%" PRId64, p->sd_since);
        n = argv_insert_option("-t", p->sd_since_text, n, v);
    }
    n = argv_insert_option("-N", point(p), n, v);
    // Without a decided level name, an -l already in the vector is left as it was.
    if (p->sd_flags.level_name) {
        n = argv_remove_option("-l", 1, n, v);
        n = argv_insert_option("-l", p->sd_flags.level_name, n, v);
    }
    p->sd_argc = n;
}

// Lends the record to this thread's own save_t, which do_mbs reads, then registers a job, runs the
// save, reports the totals and ends the job. The exit value is 2 when do_mbs fails, the primary id
// is missing, or sending the statistics or the job's end fails. A failed child alone shows only in
// p->status, and so in the reported completion, not in the exit value.
void *mbs_sd_thread_proc(void *arg)
{
    auto *p = static_cast<sdthreadparam *>(arg);
    DPRINTF(5, "mbs_sd_thread_proc() (tid:%lu savepoint:%s): ENTER\n", tid(), point(p));
    set_indexpath_server(p->sd_server);
    save_t *sp = get_save_t_varp();
    sp->argv = p->sd_argv;
    // Setting optind to the count leaves no operands for code that walks the vector from optind.
    sp->argc = sp->optind = p->sd_argc;
    sp->dirfile = p->sd_dirfile;
    sp->server = const_cast<char *>(p->sd_server);
    sp->ssname = const_cast<char *>(point(p));
    sp->flags = &p->sd_flags;
    const time_t began = qj_time(nullptr);

    const save_flags_t &f = p->sd_flags;
    // The first name that is set wins: masquerade, then client_name, then client.
    const char *client = f.masquerade ? f.masquerade : f.client_name ? f.client_name : f.client;
    // Only the part after the last slash is reported: "/a/b" gives "b", while a group without a
    // slash passes null.
    const char *slash = f.group ? strrchr(f.group, '/') : nullptr;
    qvr_t *t = get_qvr_t_varp();
    t->parent_jobid = sd_parent_jobid;
    // Errors from registering and monitoring the job are dropped here and in the calls below, so
    // the save runs even when the job cannot be recorded.
    err_free(job_worker_add_and_init(p->sd_server, client, point(p), JOB_TYPE_SAVE, sd_parent_jobid,
                                     nullptr));
    attr *jattrs = nullptr;
    attrlist_set(&jattrs, "saveset name", point(p));
    attrlist_set(&jattrs, "QX Client name/id", client ? client : "");
    attrlist_set(&jattrs, "group name", slash ? slash + 1 : nullptr);
    err_free(job_add_attrs(t->ssnchn, t->jobid, jattrs, 0));
    attrlist_free(jattrs);
    err_free(job_monitor(t->ssnchn, t->jobid, point(p), client, f.level_name, 0));
    err_free(job_update_state(t->ssnchn, t->jobid, static_cast<job_state_t>(50),
                              static_cast<job_state_t>(0), 0));

    const int rc = do_mbs(p);
    int result = 0;
    // Kilobytes are rounded up here: 1 byte counts as 1 and 1025 bytes as 2. The "data size"
    // attribute further down shifts instead and so rounds down, giving 0 and 1 for the same sizes.
    statmess(point(p), qj_time(nullptr) - began, (p->sd_bytes + 1023) / 1024, p->sd_files,
             p->sd_nsavetimes > 0 ? static_cast<time_t>(p->sd_savetimes[0]) : 0, &p->sd_flags);
    // The statistics are tied to the save set by its id, so without a primary id nothing is sent
    // and the thread's result becomes a failure, even if do_mbs returned 0.
    if (p->sd_primary_ssid && p->sd_primary_ssid[0]) {
        qjui_t id{};
        string_to_qjui(p->sd_primary_ssid, &id, nullptr);
        attr *stats = nullptr;
        attrlist_set(&stats, "Saveset size on client", std::to_string(p->sd_bytes).c_str());
        attrlist_set(&stats, "Success status", p->status != 0 ? "failed" : "succeeded");
        if (errinfo *e = job_worker_send_backup_stats(0, stats, &id)) {
            print_and_free(e);
            result = -1;
        }
        attrlist_free(stats);
    } else {
        DPRINTF(1, "mbs_sd_thread_proc (tid%lu): primary Emitter ssid null error\n", tid());
        result = -1;
    }
    attr *done = nullptr;
    add_completion_status(&done, p->status, &p->sd_flags);
    for (uint64_t i = 0; i < p->sd_nsavetimes; ++i) {
        const std::string when = std::to_string(p->sd_savetimes[i]);
        // Added rather than set, because the loop gives the same attribute name one value for each
        // save time.
        attrlist_add(&done, "completed savetime", when.c_str());
        DPRINTF(5, "added savepoint %s partial savetime %s\n", point(p), when.c_str());
    }
    attrlist_set(&done, "data size", std::to_string(p->sd_bytes >> 10).c_str());
    attrlist_set(&done, "file count", std::to_string(p->sd_files).c_str());
    attrlist_set(&done, "level", f.level_name ? f.level_name : "");
    // A status of -1 is passed as 4294967295 after the cast.
    if (errinfo *e = job_worker_end(static_cast<uint32_t>(p->status), done)) {
        print_and_free(e);
        result = -1;
    }
    attrlist_free(done);

    pthread_mutex_lock(&streams_lock);
    // Lowers the maximum so that this ended save point no longer counts as short of streams. With
    // a maximum of 4 and 2 active, mbs_md_save would otherwise still add 2 to its shortage until
    // the record is joined. The lock is needed because that sum reads both fields from another
    // thread.
    if (p->sd_active_streams < p->sd_max_streams) {
        p->sd_max_streams = p->sd_active_streams;
        DPRINTF(5,
                "Exiting without all streams activated. The activated streams are %d. Resetting "
                "its max stream to the same value\n",
                p->sd_active_streams);
    }
    pthread_mutex_unlock(&streams_lock);
    // The pointers lent above lead into a record that belongs to mbs_md_save's caller, so they are
    // withdrawn before the thread ends.
    sp->argv = nullptr;
    sp->argc = sp->optind = 0;
    sp->dirfile = sp->server = sp->ssname = nullptr;
    sp->flags = nullptr;
    const int out = rc != 0 || result != 0 ? 2 : 0;
    DPRINTF(5, "mbs_sd_thread_proc (tid%lu): EXIT rc=%d\n", tid(), out);
    return reinterpret_cast<void *>(static_cast<intptr_t>(out));
}

// Used once no save point needs more streams: each joined one hands its streams to
// return_dpss_streams instead of the local pool. The loop relies on the wait taking the joined
// thread out of the list, as nothing here removes it. Call it without streams_lock, which ending
// threads take.
errinfo *wait_for_all_save_points(qj_list *threads, qj_list *records, int *error)
{
    for (;;) {
        if (qj_list_size(threads) == 0)
            return nullptr;
        qj_thread *done = nullptr;
        const int rc = wait_for_multiple_threads(threads, &done, 0, 1);
        if (rc != 0 || !done) {
            // This code reaches mbs_md_save through its error variable, where 13 is treated like
            // an interruption.
            if (error)
                *error = rc;
            return msg_create(204436, 55003,
                              "wait_for_multiple_threads returned unsuccessfully: %s\n",
                              ARGDESC_STRING, qj_strerror(rc));
        }
        sdthreadparam *p = take_record(records, done);
        qj_thread_destroy(done);
        if (!p) {
            if (error)
                *error = ENOENT;
            return msg_create(204437, 55003,
                              "Unable to find and remove savepoint director parameter using "
                              "joined thread: %s\n",
                              ARGDESC_STRING, qj_strerror(ENOENT));
        }
        p->sd_thread = nullptr;
        DPRINTF(5, "DPSS save point %s is done, %d streams are freed\n", point(p),
                p->sd_active_streams);
        if (qj_list_size(records) == 0)
            return nullptr;
        return_dpss_streams(p->sd_active_streams);
    }
}

// Starts the save points in list order as the pool allows, then, under Is_DPSS, joins them one at
// a time so that freed streams can serve those still short. Returns null or the error record that
// ended the run. An interruption is told through a message and Quit, so the result can be null
// then too. The records stay the caller's.
errinfo *mbs_md_save(const char *server, attr *attrs, save_flags_t *flags, time_t start,
                     qj_list *list)
{
    DPRINTF(5, "mbs_md_save() (tid:%lu): ENTER\n", tid());
    if (!server || !flags || !list)
        return failure(191653, "mbs_md_save: Incorrect values were entered.\n");
    const uint32_t count = qj_list_size(list);
    if (count == 0)
        return failure(191654,
                       "mbs_md_save: Input values are incorrect. The list of inputs is missing.\n");
    int needed = 0;
    for (uint32_t i = 1; i <= count; ++i) {
        void *data = nullptr;
        const auto *p = qj_list_nth(list, i, &data) == 0 ? static_cast<sdthreadparam *>(data)
                                                         : nullptr;
        // An entry that cannot be read counts as 4 streams in the request; the start loop later
        // ends with an error when it reaches it.
        needed += p ? p->sd_max_streams : 4;
        DPRINTF(5, "Required maximum number of streams for save set '%s' is %d\n", point(p),
                p ? p->sd_max_streams : 4);
    }
    save_t *sp = get_save_t_varp();
    const char *progname = sp && sp->argv && sp->argv[0] ? sp->argv[0] : "save";
    qvr_t *session = get_qvr_t_varp();
    const char *sgr = attrlist_getvalue(attrs, "QVR_SGR_JOBID");
    const char *secondary = attrlist_getvalue(attrs, "QVR_CSV_SECONDARY");
    // The job id from the attributes is used only when it is not empty and the secondary attribute
    // says yes, in any case; otherwise the session's own parent applies.
    sd_parent_jobid = sgr && *sgr && secondary && strcasecmp(secondary, "Yes") == 0
                          ? static_cast<uint32_t>(strtoul(sgr, nullptr, 10))
                          : session->parent_jobid;
    set_parent_jobid_env_for_child_process(session, attrs);

    const char *client = flags->client_name ? flags->client_name : flags->client;
    errinfo *result = nullptr;
    int error = 0;
    qj_list *records = qj_list_new(nullptr, nullptr, cmp_sdthreadparam_thread, nullptr, 0);
    qj_list *threads = qj_list_new(nullptr, nullptr, nullptr, nullptr, 0);
    if (!records || !threads)
        result = failure(104386, "mbs_md_save: Call to qj_list_new() is unsuccessful.\n");
    if (!result)
        result = dpss_request_streams(server, client, needed);

    // The index moves on only after a successful start, so the continue after a join tries the
    // same save point again.
    for (uint32_t i = 1; !result && i <= count;) {
        if (Quit) {
            error = 13;
            break;
        }
        void *data = nullptr;
        auto *p = qj_list_nth(list, i, &data) == 0 ? static_cast<sdthreadparam *>(data) : nullptr;
        if (!p) {
            result = failure(113704, "mbs_md_save: Cannot get thread proc parameters.\n");
            break;
        }
        DPRINTF(5, "mbs_md_save: Processing %uth savepoint %s\n", i, point(p));
        // Under Is_DPSS one free stream is enough to begin, as more can be claimed during the run.
        // Otherwise the save point waits until its full maximum is free.
        const int wanted = Is_DPSS ? 1 : p->sd_max_streams;
        pthread_mutex_lock(&streams_lock);
        if (streams_available < wanted) {
            DPRINTF(5,
                    "mbs_md_save: Not enough free streams to start savepoint %s, wait for "
                    "savepoint to finish.\n",
                    point(p));
            pthread_mutex_unlock(&streams_lock);
            if (qj_list_size(threads) == 0) {
                // Nothing running would ever free a stream.
                result = failure(115014, "mbs_md_save: wait_for_multiple_threads() returned "
                                         "unsuccessfully.\n");
                break;
            }
            result = join_one(threads, records, 115014);
            continue;
        }
        prepare_sdthread_args(p);
        // With 3 streams free and a maximum of 4, Is_DPSS starts with 3; with a maximum of 2 it
        // starts with 2. Without Is_DPSS the check above already ensured the full maximum.
        const int starting = Is_DPSS && streams_available < p->sd_max_streams ? streams_available
                                                                              : p->sd_max_streams;
        p->sd_active_streams = p->sd_start_streams = starting;
        p->sd_server = server;
        p->sd_client = client;
        p->sd_progname = progname;
        p->sd_starttime = start;
        p->sd_thread = qj_thread_new(mbs_sd_thread_proc, p);
        if (!p->sd_thread) {
            pthread_mutex_unlock(&streams_lock);
            result = failure(115011, "mbs_md_save: qj_thread_news returned unsuccessfully.\n");
            break;
        }
        // Both lists get their entry before the thread starts, so a thread that ends at once can
        // still be joined and matched to its record.
        if (qj_list_append(records, p, p) != 0 ||
            qj_list_append(threads, p->sd_thread, p->sd_thread) != 0) {
            // The removal compares sd_thread, so it has to come before that field is cleared. The
            // same order holds when the start fails.
            qj_list_remove_node(records, p, nullptr);
            qj_thread_destroy(p->sd_thread);
            p->sd_thread = nullptr;
            pthread_mutex_unlock(&streams_lock);
            result = failure(115012, "mbs_md_save: qj_list_append() returned unsuccessfully.\n");
            break;
        }
        // Started with streams_lock held: a new thread that wants the lock waits until its
        // starting streams are subtracted from the pool. Because the subtraction follows a
        // successful start, the failure paths have no streams to give back.
        if (qj_thread_start(p->sd_thread) != 0) {
            qj_list_remove_node(records, p, nullptr);
            qj_list_remove_node(threads, p->sd_thread, nullptr);
            qj_thread_destroy(p->sd_thread);
            p->sd_thread = nullptr;
            pthread_mutex_unlock(&streams_lock);
            result = failure(115013, "mbs_md_save: qj_thread_start() returned unsuccessfully.\n");
            break;
        }
        DPRINTF(5, "mbs_md_save: DPSS save point '%s' is started, %d streams are used to start\n",
                point(p), starting);
        streams_available -= starting;
        pthread_mutex_unlock(&streams_lock);
        ++i;
    }

    if (!result && !error) {
        DPRINTF(5, "mbs_md_save: All SPs are started\n");
        if (!Is_DPSS) {
            // Without Is_DPSS no running save point takes more streams, so all threads are joined
            // in one call and the records stay in their list until the clean-up.
            if (wait_for_multiple_threads(threads, nullptr, 1, 1) != 0)
                result = failure(115015, "mbs_md_save: wait_for_multiple_threads returned "
                                         "unsuccessfully.\n");
        }
        while (Is_DPSS && !result) {
            if (Quit) {
                error = 13;
                break;
            }
            pthread_mutex_lock(&streams_lock);
            // Sums what the running save points still lack: maxima of 4 and 4 with 4 and 1 active
            // give 3. With one record or none left the sum stays 0, which leads straight to the
            // final wait.
            int short_by = 0;
            const uint32_t running = qj_list_size(records);
            if (running > 1) {
                for (uint32_t k = 1; k <= running; ++k) {
                    void *data = nullptr;
                    if (qj_list_nth(records, k, &data) == 0 && data) {
                        const auto *r = static_cast<const sdthreadparam *>(data);
                        short_by += r->sd_max_streams - r->sd_active_streams;
                    }
                }
            } else {
                DPRINTF(5,
                        "This backup never got enough parallelism to run the maximum threads for "
                        "a single save point.  Modifying scheduling or parallelism may be "
                        "desirable.\n");
            }
            DPRINTF(5,
                    "mbs_md_save: Total streams needed for all SP to each run at their max "
                    "streams are %d\n",
                    short_by);
            if (short_by < 1) {
                DPRINTF(5,
                        "mbs_md_save: Now there more free streams than needed. The streams "
                        "needed are %d; and the streams available are %d. Wait for all SP to "
                        "finish.\n",
                        short_by, streams_available);
                // Subtracts only what the call reports as returned. The lock is then released
                // before waiting, since each ending thread needs it.
                streams_available -= return_dpss_streams(streams_available);
                pthread_mutex_unlock(&streams_lock);
                result = wait_for_all_save_points(threads, records, &error);
                break;
            }
            DPRINTF(5,
                    "mbs_md_save: Not enough streams.  The streams needed are %d; and the streams "
                    "available are %d. Wait for one SP to finish.\n",
                    short_by, streams_available);
            pthread_mutex_unlock(&streams_lock);
            // Puts one save point's streams back in the pool, where the others can claim them, and
            // the next pass counts the shortage afresh.
            result = join_one(threads, records, 115015);
        }
    }

    if (Quit) {
        msg_print(183112, 53000, MSG_STDERR, "Terminated the backup.\n");
        error = 13;
    }
    if (error == 13) {
        // Also needed when 13 came from a failed wait rather than from Quit, so that threads
        // watching Quit learn of the end.
        Quit = 1;
        DPRINTF(5,
                "mbs_md_save: Quit or QJERR_ECANCELLED, so forcing Quit=TRUE and delaying %d "
                "seconds to allow SD threads to cleanup ...\n",
                kQuitGraceSeconds);
        char seconds[16];
        snprintf(seconds, sizeof seconds, "%d", kQuitGraceSeconds);
        msg_print(133079, 55000, MSG_STDERR,
                  "Backups have been interrupted and are being aborted within the next %d "
                  "seconds ...\n",
                  ARGDESC_INT, seconds);
        // The full 180 seconds pass even if the threads end sooner; the join comes after.
        qj_sleep_ms(kQuitGraceSeconds * 1000);
    }
    // Every thread started is joined before the records go back to the
    // caller, whatever ended the run: a thread outliving this call would
    // write into freed records.
    if (threads && qj_list_size(threads) > 0)
        wait_for_multiple_threads(threads, nullptr, 1, 1);
    if (records) {
        // Covers the records no join took out, as after the single wait without Is_DPSS or an
        // early error, so the caller gets none with a stale thread pointer.
        for (uint32_t k = 1; k <= qj_list_size(records); ++k) {
            void *data = nullptr;
            if (qj_list_nth(records, k, &data) == 0 && data)
                static_cast<sdthreadparam *>(data)->sd_thread = nullptr;
        }
        qj_list_destroy(records);
    }
    if (threads)
        qj_list_destroy(threads);
    DPRINTF(5, "mbs_md_save() EXIT\n");
    return result;
}
