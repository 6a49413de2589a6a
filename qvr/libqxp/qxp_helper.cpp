// The plug-in library's sessions with the server: look-ups, jobs, the
// backup and the recover.
#include "qvr/libqxp/qxp_helper.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <strings.h>

#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjinit.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/app/krix_appid.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/direct/recover_start.h"
#include "qvr/lib/disp/disp_common.h"
#include "qvr/lib/disp/disp_common_intf.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/protocols/mmd_rec.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/sessions/clones/clone_choice.h"
#include "qvr/lib/sessions/deviceless.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/mmdb/mdb_services.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/recover_calls.h"
#include "qvr/lib/sessions/save/save_end.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "qvr/libqxp/qxp_intf.h"
#include "qvr/libqxp/qxp_state.h"
#include "qvr/libqxp/qxp_util.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// Passed to the checks as their source name. QXP_CHECK yields the truth of its condition, so some
// calls below steer an if with it while others ignore the result and carry on.
constexpr const char *kSrc = "qxp_helper.cpp";
// The limit handed to the dispatcher request, a little under 28 hours.
constexpr long kPolicyLimitSeconds = 100000;

bool valid_str(const char *s)
{
    return s && s[0];
}
// For text that goes into a %s or a std::string, where a null pointer would be undefined
// behaviour; an empty string is shown as "?" too.
const char *or_q(const char *s)
{
    return valid_str(s) ? s : "?";
}
// The caller owns the copy. An empty string is copied as an empty string, so test the result with
// valid_str rather than for null.
char *dup_or_null(const char *s)
{
    return s ? xstrdup(s) : nullptr;
}

}  // namespace

// Asks the dispatcher which pool, group, location and times belong to the backup's policy and
// copies the answer into p. On an error p is left as it was. The request identifies the policy by
// the parent job id together with the three names.
errinfo *qxp_fill_policy_st_from_rap_db(backup_st *b, policy_st *p)
{
    static const char *op = "qxp_fill_policy_st_from_rap_db";
    if (!QXP_CHECK(qxp_is_valid_backup_st(b), kSrc) || !QXP_CHECK(qxp_is_valid_policy_st(p), kSrc))
        return qxp_err(QXP_ERR_INVALID_PARAMS);
    // The fields are assigned below without releasing earlier values, so p has to arrive empty.
    QXP_CHECK(p->name == nullptr, kSrc);
    QXP_CHECK(p->action_seq == nullptr, kSrc);
    QXP_CHECK(p->action == nullptr, kSrc);
    // Without a parent job the three names are the sole key, so one missing name is enough to
    // refuse. With a parent job the request is sent even if names are missing.
    if (b->parent_jobid == 0 &&
        (!valid_str(b->policy) || !valid_str(b->action_seq) || !valid_str(b->action))) {
        const std::string detail = std::string("could not determine pool, retention because of "
                                               "insufficient data for policy ") +
                                   or_q(p->name) + ".";
        return qxp_err(QXP_ERR_POLICY, detail.c_str());
    }
    auto *params = static_cast<disp_op25_params *>(disp_params_new(1, 25));
    params->jobid = b->parent_jobid;
    // The parameters get their own copies, which leaves the strings of b untouched when the
    // parameters are freed after the request.
    params->policy = dup_or_null(b->policy);
    params->action_seq = dup_or_null(b->action_seq);
    params->action = dup_or_null(b->action);
    void *out = nullptr;
    errinfo *err = disp_op25_request(b->server, kPolicyLimitSeconds, params, &out);
    disp_free(params);
    auto *ret = static_cast<disp_op25_result *>(out);
    if (err) {
        // The result is released on the error path as well, since the request may have stored one
        // before it failed.
        disp_free(ret);
        return err;
    }
    QXP_CHECK(ret != nullptr, kSrc);
    // A pool and retention taken from another policy's answer would put the
    // save set under the wrong rules.
    if (!ret || !valid_str(ret->policy) || !b->policy || std::strcmp(ret->policy, b->policy) != 0) {
        const std::string detail = std::string("the dispatcher answered for policy ") +
                                   or_q(ret ? ret->policy : nullptr) + " instead of " +
                                   or_q(b->policy) + ".";
        disp_free(ret);
        return qxp_err(QXP_ERR_POLICY, detail.c_str());
    }
    // Copies are needed because the answer is freed a few lines below.
    p->name = dup_or_null(ret->policy);
    p->action_seq = dup_or_null(ret->action_seq);
    p->action = dup_or_null(ret->action);
    p->group = dup_or_null(ret->group);
    p->pool = dup_or_null(ret->pool);
    p->volume_location = dup_or_null(ret->volume_location);
    p->browse = static_cast<uint64_t>(ret->browse);
    p->retention = static_cast<uint64_t>(ret->retention);
    disp_free(ret);
    qxp_printf(6,
               "%s: SUCCESS: policy = %s, action_seq = %s, action = %s, group = %s, pool = %s, "
               "retention = %s, browse = %s, jobid = %d",
               op, or_q(p->name), or_q(p->action_seq), or_q(p->action), or_q(p->group),
               or_q(p->pool), std::to_string(p->retention).c_str(),
               std::to_string(p->browse).c_str(), static_cast<int>(b->parent_jobid));
    return nullptr;
}

// ---- jobs -----------------------------------------------------------------------

namespace {

// The job's own attributes where their names are new.
void add_own(attr **to, const attr *own)
{
    // Entries already in the list win. If it holds level "full" and the job's own attributes say
    // "incr", "full" stays.
    for (const attr *a = own; a; a = a->next)
        if (!attrlist_find(*to, a->name))
            attrlist_setlist(to, a->name, a->values);
}

void set_num(attr **to, const char *name, uint64_t v)
{
    attrlist_set(to, name, std::to_string(v).c_str());
}

}  // namespace

// Registers the job with the server and leaves the open channel and the job id in the thread's
// context, where the session code and qxp_terminate_job look for them. A failure is returned to
// the caller; the session helpers below drop it and go on without a job.
errinfo *qxp_create_job(job_st *job)
{
    static const char *op = "qxp_create_job";
    if (!QXP_CHECK(qxp_is_valid_job_st(job), kSrc))
        return qxp_err(QXP_ERR_INVALID_PARAMS);
    const char *name = valid_str(job->ssname) ? job->ssname : "QX Client Plugin";
    qvr_t *t = get_qvr_t_varp();
    QXP_CHECK(t->ssnchn == nullptr, kSrc);
    QXP_CHECK(t->jobid == INVALID_JOBID, kSrc);
    // A channel left by an earlier job is closed first, because the pointer is about to be
    // replaced and could not be closed afterwards.
    if (t->ssnchn) {
        qxp_printf(2, "%s: pre-existing session channel found; Closing it.", op);
        close_jobs_chnl(t->ssnchn);
        t->ssnchn = nullptr;
    }
    t->jobid = 0;
    job->jobid = 0;
    attr *attrs = nullptr;
    attrlist_set(&attrs, "QX Client name/id", job->client ? job->client : "");
    if (valid_str(job->ssname))
        attrlist_set(&attrs, "saveset name", job->ssname);
    set_num(&attrs, "start time", job->start_time);
    if (valid_str(job->level))
        attrlist_set(&attrs, "level", job->level);
    // Comes after the fields above, so the job's own attributes cannot replace them.
    add_own(&attrs, job->attrs);
    // Type 3 is the job of a recover. Its source is the client that was backed up and its
    // destination the client that recovers.
    if (job->type == 3) {
        attrlist_set(&attrs, "source host", job->source_host ? job->source_host : "");
        attrlist_set(&attrs, "destination host", job->client ? job->client : "");
    }
    errinfo *e = job_worker_init_with_attrs(job->server, job->client,
                                            static_cast<job_type_t>(job->type), job->parent_jobid,
                                            name, attrs);
    if (e) {
        qxp_printf(2, "%s: job_worker_init_with_attrs failed with error: %s.", op, or_q(e->text));
    } else {
        QXP_CHECK(t->ssnchn != nullptr, kSrc);
        QXP_CHECK(t->jobid != INVALID_JOBID, kSrc);
        qxp_printf(6, "%s: job created successfully. Parent jobid = %s, child jobid = %s", op,
                   std::to_string(job->parent_jobid).c_str(), std::to_string(t->jobid).c_str());
    }
    // The list is still owned here whether or not the job could be created.
    attrlist_free(attrs);
    return e;
}

// Reports the outcome and ends the job. Whatever happens, the channel and the job id in the
// thread's context are cleared, so anything that needs the channel must be sent before this call.
errinfo *qxp_terminate_job(job_st *job)
{
    static const char *op = "qxp_terminate_job";
    if (!QXP_CHECK(qxp_is_valid_job_st(job), kSrc))
        return qxp_err(QXP_ERR_INVALID_PARAMS);
    qvr_t *t = get_qvr_t_varp();
    errinfo *e = nullptr;
    attr *attrs = nullptr;
    if (t->ssnchn && t->jobid != INVALID_JOBID) {
        // Completion 2 is success and another value counts as failure: 2 gives "succeeded",
        // severity "10" and exit code 0, while 3 gives "failed", "50" and 1.
        const bool failed = job->completion != 2;
        attrlist_set(&attrs, "completion status", failed ? "failed" : "succeeded");
        attrlist_set(&attrs, "completion severity", failed ? "50" : "10");
        // Added after the completion pair, so a job attribute with the same name cannot change the
        // outcome reported.
        add_own(&attrs, job->attrs);
        if (valid_str(job->ssid_text))
            attrlist_set(&attrs, "SSID", job->ssid_text);
        set_num(&attrs, "size", job->size);
        set_num(&attrs, "number of files", job->files);
        set_num(&attrs, "Session end time", job->end_time);
        if (job->type == 2)
            set_num(&attrs, "clone id", job->cloneid);
        e = job_worker_end(failed ? 1 : 0, attrs);
        if (e) {
            qxp_printf(2, "%s: failed to end job with error: %s.", op, or_q(e->text));
            // When the end was refused the channel may still be open, and it has to be closed
            // before the pointer is cleared below.
            if (t->ssnchn)
                close_jobs_chnl(t->ssnchn);
        }
    } else {
        qxp_printf(2, "%s: session channel or jobid not found. Continuing...", op);
        // A channel without a job id has nothing to report but is still closed. This path returns
        // no error.
        if (t->ssnchn)
            close_jobs_chnl(t->ssnchn);
    }
    // Clearing both keeps a later qxp_create_job from closing this channel a second time.
    t->ssnchn = nullptr;
    t->jobid = INVALID_JOBID;
    attrlist_free(attrs);
    return e;
}

// ---- the backup session ------------------------------------------------------------

namespace {

// With 160 attempts there are at most 159 pauses of up to 600 seconds, 95400 seconds or 26.5 hours
// of waiting before the backup gives up.
constexpr int kStartAttempts = 160;
constexpr int kFirstPauseSeconds = 30;
constexpr int kPauseCapSeconds = 600;

std::string num(uint64_t v)
{
    return std::to_string(v);
}

// Frees the old text before copying the new one, so v must not point into the slot's own string.
// The slot has to hold null or heap memory.
void replace_str(char *&slot, const char *v)
{
    std::free(slot);
    slot = v ? xstrdup(v) : nullptr;
}

// The library list of the backup's attributes without '*'.
attr *plain_attrs(qxp_attr_list *l)
{
    // A backup without attributes gives a null list, which add_own walks as an empty one.
    return l ? qxp_attr_list_to_attrlist(l, 0) : nullptr;
}

}  // namespace

// There are two levels of set-up. The flag in the state lets a later call return at once, while
// the process-wide part runs a single time under call_once, with the server name of the call that
// came first.
void qxp_lib_init(const char *server)
{
    qxp_state *s = qxp_get_state();
    if (s->initialised)
        return;
    static std::once_flag once;
    std::call_once(once, [server] {
        qxp_tables_init();
        printby_utf8();
        _qjinit("QX Client Plugin", 0, nullptr);
        qj_set_fips_path(nullptr, nullptr);
        // The name starts empty, so qvrlib_init gets a valid string even if the look-up writes
        // nothing.
        char host[256] = "";
        qj_getlocalhost(host, sizeof host);
        qvrlib_init(host);
        QXP_CHECK(valid_str(server), kSrc);
        qjmo_authinit(server, nullptr, KRIX_MODULE_APPID, krix_module_appkey());
    });
    // A level chosen before the first connect is kept; 0 is taken as not chosen and becomes 4.
    if (s->log_level == 0)
        qxp_set_log_options(4, nullptr);
    s->initialised = 1;
}

// Drops the thread's present connection and opens a new one. The session helpers use it for the
// first connect, and the retry loops call it after each pause.
errinfo *qxp_connect(const char *server)
{
    qxp_lib_init(server);
    // Must come before qvr_init so that the new connection does not start on top of the old one.
    qvr_exit();
    errinfo *e = qvr_init(server);
    if (!e)
        QXP_CHECK(get_qvr_t_varp()->qvr_clnt != nullptr, kSrc);
    return e;
}

// Works in two steps. The call at the start collects what is known of the save set into the
// state's list; the final call adds the outcome, sends the whole list and clears it. The final
// step needs the session channel, so it has to run before the job is ended.
void qxp_send_backup_statistics(backup_st *b, uint32_t completion, bool final)
{
    qxp_state *s = qxp_get_state();
    attr *part = nullptr;
    if (!final) {
        if (b->ssid_text[0])
            attrlist_set(&part, "SSID", b->ssid_text);
        if (b->start_time)
            attrlist_set(&part, "Savetime", num(b->start_time).c_str());
        if (valid_str(b->ssname))
            attrlist_set(&part, "Saveset name", b->ssname);
        attrlist_set(&part, "Backup or clone", "Backup");
        if (valid_str(b->client))
            attrlist_set(&part, "Client name", b->client);
        if (valid_str(b->server))
            attrlist_set(&part, "Corvane server name", b->server);
        // The bound protects the table of level names; a level of 16 or more is simply left out.
        if (b->level < 16 && valid_str(QXP_BACKUP_LEVEL_STR[b->level]))
            attrlist_set(&part, "Backup level", QXP_BACKUP_LEVEL_STR[b->level]);
        attrlist_set(&part, "Application name", "QX Client Plugin");
        attrlist_set(&part, "Application version", "1.0");
        if (b->start_time)
            attrlist_set(&part, "Start time", num(b->start_time).c_str());
        if (b->retention)
            attrlist_set(&part, "Retention time", num(b->retention).c_str());
        if (b->browse)
            attrlist_set(&part, "Browse time", num(b->browse).c_str());
        if (b->qxpattrs) {
            const char *dev = b->qxpattrs->pfn_get_value(b->qxpattrs, "backup_device");
            // Keeps at most 1023 characters of the device name.
            if (valid_str(dev))
                attrlist_set(&part, "Backup target type", std::string(dev).substr(0, 1023).c_str());
        }
        // A list left from an earlier backup is released here, and the new one belongs to the
        // state until it is sent or replaced.
        attrlist_free(s->stats);
        s->stats = part;
        return;
    }
    if (b->cloneid)
        attrlist_set(&part, "Clone ID", num(b->cloneid).c_str());
    if (const time_t now = qj_time(nullptr))
        attrlist_set(&part, "End time", num(static_cast<uint64_t>(now)).c_str());
    // Other completion values, such as the 0 that the start passes, produce no success status.
    if (completion == 2 || completion == 3)
        attrlist_set(&part, "Success status", completion == 2 ? "succeeded" : "failed");
    // Values collected at the start win over final ones of the same name.
    for (const attr *a = part; a; a = a->next)
        if (!attrlist_find(s->stats, a->name))
            attrlist_setlist(&s->stats, a->name, a->values);
    attrlist_free(part);
    // Without a save set id nothing can be sent. The list then stays in the state until the next
    // start replaces it.
    if (!b->ssid_text[0])
        return;
    qjui_t id{};
    string_to_qjui(b->ssid_text, &id, nullptr);
    // A failed transmission is logged and dropped, because the statistics must not change the
    // result of the backup.
    if (errinfo *e = send_backup_statistics(get_qvr_t_varp()->ssnchn, qj_time(nullptr), s->stats, 0,
                                            &id)) {
        qxp_printf(3, "Failed to send backup statistics with error: %s.", or_q(e->text));
        err_free(e);
    }
    attrlist_free(s->stats);
    s->stats = nullptr;
}

// Takes the decimal code apart: the thousands digit is the severity and the last three digits the
// number. 13002 has severity 3 and is retried; 24010 and 20008 are retried because they lie in the
// 20000 range with severity 4 or number 8; 15002 and 55001 are final.
bool okay_to_retry(const errinfo *err)
{
    if (!err)
        return false;
    const int32_t code = err->code;
    const int severity = (code / 1000) % 10;
    const int number = code % 1000;
    if (severity == 3 || code == -13)
        return true;
    return code >= 20000 && code <= 29999 && (number == 8 || severity == 4);
}

// Gathers the session attributes once and then calls qvr_start until it succeeds, fails for good
// or runs out of attempts. The state's server must be set before, because the pool look-up reads
// it from there. The caller gets the last error, or null on success.
errinfo *backup_start_session(backup_st *b)
{
    static const char *op = "backup_start_session";
    qxp_state *s = qxp_get_state();
    attr *sess = nullptr;
    attrlist_set(&sess, "Corvane version", "1.0.0.0.Build.1");
    // Only a proxy backup sets a mode here, matching the device name without regard to case:
    // "Stovane" gives 2 and "dvstore" gives 1. For other backups the value that the start helper
    // reset to 0 remains.
    if (b->type == QXP_BACKUP_VMWARE_PROXY && b->vmware_proxy &&
        valid_str(b->vmware_proxy->backup_device)) {
        if (strcasecmp(b->vmware_proxy->backup_device, "Stovane") == 0)
            s->deviceless_mode = 2;
        else if (strcasecmp(b->vmware_proxy->backup_device, "dvstore") == 0) {
            s->deviceless_mode = 1;
            attrlist_set(&sess, "Deviceless backup", "Yes");
        }
    }
    if (valid_str(b->group))
        attrlist_set(&sess, "group", b->group);
    // In mode 1 the volume pool is not sent, even when one is set.
    if (s->deviceless_mode != 1 && valid_str(b->pool)) {
        attrlist_set(&sess, "volume pool", b->pool);
        if (s->deviceless_mode == 2) {
            if (errinfo *e = get_zvfc_info_from_pool(b->pool, &b->zvfc_enabled_str,
                                                     &b->zvfc_hostname)) {
                attrlist_free(sess);
                return e;
            }
            // Fibre Channel is requested only with both the "Yes" and a host name; without the
            // name the backup goes on without these two attributes.
            if (b->zvfc_enabled_str && strcasecmp(b->zvfc_enabled_str, "Yes") == 0 &&
                QXP_CHECK(valid_str(b->zvfc_hostname), kSrc)) {
                attrlist_set(&sess, "Stovane backup", "Yes");
                attrlist_set(&sess, "Stovane interface", "Fibre Channel");
            }
        }
    }
    if (b->type == QXP_BACKUP_VMWARE_PROXY && b->vmware_proxy) {
        if (valid_str(b->vmware_proxy->vm_name))
            attrlist_set(&sess, "vm_name", b->vmware_proxy->vm_name);
        attrlist_set(&sess, "vmvane_name", b->client ? b->client : "");
        if (valid_str(b->vmware_proxy->proxy_hostname))
            attrlist_set(&sess, "proxy_hostname", b->vmware_proxy->proxy_hostname);
    }
    if (valid_str(b->policy))
        attrlist_set(&sess, "qx_plugin_policy_name", b->policy);
    // The literal "qvrserverhost" stands for the server itself and is replaced by its name;
    // another location is sent as given.
    if (valid_str(b->volume_location))
        attrlist_set(&sess, "forced volume location",
                     strcmp(b->volume_location, "qvrserverhost") == 0 ? b->server
                                                                      : b->volume_location);
    if (valid_str(b->preferred_volume_id))
        attrlist_set(&sess, "ID of the preferred volume for backup", b->preferred_volume_id);
    // A level outside the table of names is treated as "full".
    const int level = nametolevel(b->level < 16 ? QXP_BACKUP_LEVEL_STR[b->level] : "full");
    std::mt19937 random(static_cast<uint32_t>(qj_time(nullptr)));
    int pause = kFirstPauseSeconds;
    errinfo *result = nullptr;
    for (int attempts = 0;;) {
        // Both the time and the attribute copy are made afresh for each attempt. qvr_start
        // receives their addresses, so changes made by a refused attempt must not leak into the
        // next one.
        int64_t when = static_cast<int64_t>(b->start_time);
        attr *attrs = attrlist_dup(sess);
        result = qvr_start(b->client, b->ssname, 1, 0, 0, static_cast<int64_t>(b->retention), &when,
                           nullptr, level, &attrs, static_cast<int>(!b->no_index),
                           static_cast<int64_t>(b->browse), nullptr);
        attrlist_free(attrs);
        // Leaves the loop on success and on an error that waiting cannot cure; in the second case
        // the result still holds that error.
        if (!result || !okay_to_retry(result))
            break;
        // The 160th refusal ends the loop at once, without another pause, and replaces the
        // server's error with one of our own.
        if (++attempts >= kStartAttempts) {
            err_free(result);
            result = qxp_err(QXP_ERR_START_BACKUP, "QX server very busy");
            break;
        }
        err_free(result);
        result = nullptr;
        qxp_printf(6, "%s: server busy, waiting for %d sec.", op, pause);
        qj_sleep_ms(pause * 1000);
        // The next pause is one and a half times the last plus a random share of up to its full
        // length. After 30 seconds it lies between 45 and 75, and the cap holds it at 600.
        pause = std::min(kPauseCapSeconds,
                         pause + pause / 2 + static_cast<int>(random() % (pause + 1)));
        // A pause may outlast the old connection, so each attempt starts on a new one. If
        // connecting fails, that error ends the loop, even if it is one that okay_to_retry would
        // accept.
        if ((result = qxp_connect(b->server)))
            break;
    }
    attrlist_free(sess);
    return result;
}

// For save sets written straight to a device file, moves the write position to the end of the file
// and returns the file's size through bytes. A caller's count of 100 with a file of 4096 bytes
// becomes 4096. In other cases it returns null and leaves the count alone.
errinfo *qxp_set_file_offset(int64_t *bytes)
{
    qxp_state *s = qxp_get_state();
    qvr_t *t = get_qvr_t_varp();
    if (!bytes || s->bytes_on_device != 1 || !t->dfa_save)
        return nullptr;
    if (*bytes < 0 || !s->backup_open)
        return qxp_err(QXP_ERR_FAILED, "invalid file offset or not in backup session.");
    dfile_info_t *dfi = dfa_get_dfile(t);
    // The open device file must belong to the present save set; otherwise the size and position of
    // another one would be used.
    if (!QXP_CHECK(dfi != NULL, kSrc) ||
        !QXP_CHECK(qjui_cmp(&dfi->ssid, &t->sc.qvr_ssid) == 0, kSrc))
        return qxp_err(QXP_ERR_FAILED, "unable to locate file offset for update.");
    char id[64] = "";
    qjui_to_string(&t->sc.qvr_ssid, id, 1);
    const fsys_t handle = dfile_handle(dfi);
    qj_stat_t st{};
    if (errinfo *e = fsys_fstat(&handle, static_cast<int32_t>(dfi->fd), &st)) {
        err_free(e);
        return qxp_err(
            QXP_ERR_FAILED,
            (std::string("Unable to obtain file size for save-set ID: , ") + id).c_str());
    }
    *bytes = st.qj_size;
    const int64_t at = fsys_lseek(&handle, dfi->offset, static_cast<int32_t>(dfi->fd), *bytes,
                                  SEEK_SET);
    // The call must land exactly on the requested offset. The stored offset is changed only after
    // this test, so a failed seek leaves it as it was, though the caller's count has already been
    // replaced.
    if (at != *bytes)
        return qxp_err(QXP_ERR_FAILED, ("cannot set (seek) ssid file offset to (" +
                                        std::to_string(*bytes) + ") for ssid (" + id + ")")
                                           .c_str());
    dfi->offset = at;
    return nullptr;
}

// Sends the progress of whichever session is open. A final call for a recover also ends the stream
// and closes its handle, while a backup's handle is left for qvr_end. The attributes stay the
// caller's property.
errinfo *qxp_update_session_progress_helper(int64_t bytes_done, int64_t bytes_total,
                                            uint64_t files_done, uint64_t files_total, attr *attrs,
                                            bool final)
{
    static const char *op = "qxp_update_session_progress_helper";
    qxp_state *s = qxp_get_state();
    qvr_t *t = get_qvr_t_varp();
    errinfo *e = nullptr;
    bool done = false;
    // Tested ahead of the handle, because a deviceless backup is reported by another route and
    // does not use one.
    if (s->backup_open && is_deviceless_backup()) {
        e = update_deviceless_backup_progress(bytes_done, bytes_total,
                                              static_cast<int64_t>(files_done),
                                              static_cast<int64_t>(files_total), attrs, final);
        done = !e;
    } else if (!t->qvr_mm_handle) {
        e = qxp_err(QXP_ERR_FAILED, "qvr_t_varp->qvr_mm_handle == NULL");
    } else if (s->backup_open) {
        // A backup sends 3 while it runs and 0 at its end; the abort helper sends 4.
        const int32_t status = final ? 0 : 3;
        attr *sent = attrs;
        // On a final call the file offset is settled first, and a failure there keeps the status
        // from being sent. If the data did not go to a device file, the size moves into an
        // attribute: 5000 bytes become the text "5000" and the count sent is 0.
        if (final && !(e = qxp_set_file_offset(&bytes_done)) && s->bytes_on_device == 0) {
            // The caller's list stays as it was: the size travels in a copy.
            sent = attrlist_dup(attrs);
            attrlist_set(&sent, "*qx_dvstore_backup_size", std::to_string(bytes_done).c_str());
            bytes_done = 0;
        }
        if (!e)
            e = mm_set_backup_status(t->qvr_mm_handle, status, static_cast<uint64_t>(bytes_done),
                                     sent, files_done);
        if (sent != attrs)
            attrlist_free(sent);
        done = !e;
    } else if (s->recover_open) {
        const uint32_t id = static_cast<uint32_t>(s->rsi_id);
        mm_direct_file_retrieve_bcnt(t->qvr_mm_handle, id, static_cast<uint64_t>(bytes_done));
        if (final) {
            // The attributes go first and the closing status follows only if they were accepted.
            // The stream is ended in both cases, so a failed update does not leave the recover
            // open on the server.
            if (attrs)
                e = mm_recov_update_attrs(t->qvr_mm_handle, id, attrs);
            if (!e)
                e = mm_set_recover_status(t->qvr_mm_handle, 0, static_cast<uint64_t>(bytes_done));
            // The stream belongs to the handle that the end closes.
            qxp_set_recover_xdr(nullptr);
            // Zeroed because the reply is freed even when mm_rend fails before filling it.
            rstatus_reply end{};
            // A failed call is logged but does not fail the recover. A reply that names leftover
            // parts or carries a text does, unless an earlier error is already being returned.
            if (errinfo *re = mm_rend(&t->qvr_mm_handle, id, &end)) {
                qxp_printf(2, "%s: mm_rend failed: %s", op, or_q(re->text));
                err_free(re);
            } else if (!e && (end.rs_list || valid_str(end.rs_err.text))) {
                e = qxp_err(19);
            }
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstatus_reply), &end);
            // Closes the handle, so a later update of this recover finds none and gets an error.
            mm_exit(&t->qvr_mm_handle);
        }
        done = !e;
    } else {
        e = qxp_err(9);
    }
    qxp_printf(6, "%s: update for bytes_done = %s %s", op, std::to_string(bytes_done).c_str(),
               done ? "successful" : "didn't happen");
    return e;
}

// Tears down either kind of session: the data stream first, then the job, the state and the
// connection. Errors on the way are logged or dropped so that the remaining steps still run, and
// only the result of qvr_end is returned. The start helpers call it when they fail halfway.
errinfo *qxp_abort_session_helper(const char *reason)
{
    qxp_state *s = qxp_get_state();
    qvr_t *t = get_qvr_t_varp();
    QXP_CHECK(s->backup_open || s->recover_open, kSrc);
    job_st *job = qxp_job_st_new();
    // Recover takes precedence for the type; with no recover open the job is reported as a backup.
    job->type = s->recover_open ? 3 : 2;
    if (s->backup_open && is_deviceless_backup()) {
        if (errinfo *e = abort_deviceless_backup_session()) {
            qxp_printf(2, "%s", or_q(e->text));
            err_free(e);
        }
    } else if (s->backup_open && t->qvr_mm_handle) {
        if (errinfo *e = mm_set_backup_status(t->qvr_mm_handle, 4, 0, nullptr, 0)) {
            qxp_printf(2, "%s", or_q(e->text));
            err_free(e);
        }
    } else if (s->recover_open && t->qvr_mm_handle) {
        // The stream belongs to the handle, so the thread must forget it before the handle is
        // closed below.
        qxp_set_recover_xdr(nullptr);
        rstatus_reply end{};
        if (errinfo *e = mm_rend(&t->qvr_mm_handle, static_cast<uint32_t>(s->rsi_id), &end)) {
            qxp_printf(2, "%s", or_q(e->text));
            err_free(e);
        }
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstatus_reply), &end);
        mm_exit(&t->qvr_mm_handle);
    }
    job->end_time = static_cast<uint64_t>(qj_time(nullptr));
    // Completion 3 is reported by qxp_terminate_job as failed.
    job->completion = 3;
    if (t->ssnchn)
        if (errinfo *e = qxp_terminate_job(job))
            err_free(e);
    job->pfn_free(job);
    // Both flags are cleared before the connection is ended, so a new session may be started even
    // if qvr_end fails.
    s->backup_open = s->recover_open = 0;
    std::free(s->server);
    s->server = nullptr;
    attrlist_free(s->ss_attrs_saved);
    s->ss_attrs_saved = nullptr;
    // Starts zeroed and is released through its filter, whether or not qvr_end filled it.
    ctxstatus_v2 cs{};
    errinfo *e = qvr_end(&cs);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ctxstatus_v2), &cs);
    qxp_printf(3, "ABORT session operation %s. Reason for abort: %s", e ? "failed" : "successful",
               or_q(reason));
    if (e)
        qxp_printf(2, "%s", or_q(e->text));
    // Repeated here for the cases in which no handle was open and the branch above did not run. It
    // must come before the reply that the state holds is released.
    qxp_set_recover_xdr(nullptr);
    if (s->rsi) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), s->rsi);
        std::free(s->rsi);
        s->rsi = nullptr;
    }
    s->rsi_id = 0;
    s->recover_cloneid = 0;
    return e;
}

// Runs in a fixed order: connect, complete the backup by its type, create the job, apply the
// policy, start the session, send the first status and look up the device. b must have an
// attribute list. Errors before backup_open is set are returned directly; later ones go through
// the abort helper.
errinfo *qxp_start_backup_session_helper(backup_st *b, device_info *device)
{
    static const char *op = "qxp_start_backup_session_helper";
    qxp_state *s = qxp_get_state();
    // The state holds a single session, so an open backup or recover is refused before anything is
    // changed.
    if (s->backup_open)
        return qxp_err(4);
    if (s->recover_open)
        return qxp_err(6);
    // A deviceless recover before must not take this backup's pool and device.
    s->deviceless_mode = 0;
    errinfo *err = qxp_connect(b->server);
    if (err)
        return err;
    b->qxpattrs->pfn_set_value(b->qxpattrs, "qx_plugin_version", "1.0");
    switch (b->type) {
    case QXP_BACKUP_VMWARE_PROXY:
        QXP_CHECK(b->ssname == nullptr, kSrc);
        // The save set name is made from the virtual machine when the caller gave none. A name
        // that is already there fails the check above but is kept.
        if (!b->ssname)
            b->ssname = qxp_make_vm_ssname(b->vmware_proxy);
        b->no_index = 1;
        b->qxpattrs->pfn_set_value(b->qxpattrs, "primary_clone_id", "Unknown");
        break;
    case QXP_BACKUP_NDMP_IF:
        // This type has no rule for making a name, so the caller must supply one.
        if (!b->ssname)
            return qxp_err(15);
        b->no_index = 1;
        break;
    case QXP_BACKUP_STANDARD:
        b->no_index = 0;
        break;
    default:
        return qxp_err(11);
    }
    {
        job_st *job = qxp_job_st_new();
        job->server = dup_or_null(b->server);
        // A virtual machine's name takes the place of the client in the job, while the session
        // itself is still started for b->client.
        job->client = dup_or_null(b->vmware_proxy && valid_str(b->vmware_proxy->vm_name)
                                      ? b->vmware_proxy->vm_name
                                      : b->client);
        job->type = 2;
        job->parent_jobid = b->parent_jobid;
        job->attrs = plain_attrs(b->qxpattrs);
        job->ssname = dup_or_null(b->ssname);
        job->start_time = b->start_time;
        job->level = dup_or_null(b->level < 16 ? QXP_BACKUP_LEVEL_STR[b->level] : nullptr);
        // The backup goes on without a job when it cannot be created. The later steps test for the
        // channel before they use it to end the job.
        if (errinfo *e = qxp_create_job(job))
            err_free(e);
        job->pfn_free(job);
    }
    policy_st *policy = nullptr;
    attr *ss_attrs = nullptr;
    if (valid_str(b->policy)) {
        QXP_CHECK(get_qvr_t_varp()->ssnchn != nullptr, kSrc);
        policy = qxp_policy_st_new();
        err = policy->pfn_fill(b, policy);
        if (!err) {
            // The caller's pool wins over the policy's, and so do the action and group names
            // below. The volume location and both times are replaced by the policy's without
            // condition.
            QXP_CHECK(b->pool == nullptr, kSrc);
            if (!b->pool)
                b->pool = dup_or_null(policy->pool);
            replace_str(b->volume_location, policy->volume_location);
            b->browse = policy->browse;
            b->retention = policy->retention;
            if (!b->action_seq)
                b->action_seq = dup_or_null(policy->action_seq);
            if (!b->action)
                b->action = dup_or_null(policy->action);
            if (!b->group)
                b->group = dup_or_null(policy->group);
            QXP_CHECK(valid_str(policy->name), kSrc);
            QXP_CHECK(valid_str(policy->action_seq), kSrc);
            QXP_CHECK(valid_str(policy->action), kSrc);
            qxp_attr_list *a = b->qxpattrs;
            // Each of the three names is stored twice, under the plug-in's own attribute name and
            // under the general one.
            a->pfn_set_value(a, "qx_plugin_policy_name", or_q(policy->name));
            a->pfn_set_value(a, "policy name", or_q(policy->name));
            a->pfn_set_value(a, "qx_plugin_policy_workflow_name", or_q(policy->action_seq));
            a->pfn_set_value(a, "policy workflow name", or_q(policy->action_seq));
            a->pfn_set_value(a, "qx_plugin_policy_action_name", or_q(policy->action));
            a->pfn_set_value(a, "policy action name", or_q(policy->action));
        }
    }
    if (!err) {
        ss_attrs = qxp_attr_list_to_attrlist(b->qxpattrs, 1);
        attrlist_free(s->ss_attrs_saved);
        // The end helper takes from this copy the attributes that the final list lacks.
        s->ss_attrs_saved = attrlist_dup(ss_attrs);
        // Set before the session is started, so a failure from here on reaches the abort below.
        s->backup_open = 1;
        // Has to precede backup_start_session, whose pool look-up connects to the server named in
        // the state.
        replace_str(s->server, b->server);
        s->backup_type = b->type;
        err = backup_start_session(b);
    }
    // A status with zero counts that carries the save set attributes to the server at the start.
    if (!err)
        err = qxp_update_session_progress_helper(0, 0, 0, 0, ss_attrs, false);
    if (!err) {
        // The id exists only once the session has started, so it is read back from the thread's
        // context here.
        b->ssid = get_qvr_t_varp()->sc.qvr_ssid;
        qjui_to_string(&b->ssid, b->ssid_text, 1);
        // Mode 1 has no device to describe, and a caller that does not want the information passes
        // null.
        if (s->deviceless_mode != 1 && device) {
            attr *aux = nullptr;
            qvr_t *t = get_qvr_t_varp();
            // Without a device file opened for this save set the state argument is null, and the
            // descriptor in the result stays -1.
            err = qxp_get_device_info(t->dfa_save ? dfa_get_dfile(t) : nullptr, &b->ssidfile_path,
                                      &aux, device, &b->ssid);
            const attr *dir = attrlist_find(aux, "SSID auxiliary files directory");
            if (dir && dir->values && valid_str(dir->values->text))
                replace_str(b->aux_dir, dir->values->text);
            attrlist_free(aux);
            // An appliance host name that begins with a blank counts as unset and is not looked
            // up.
            if (!err && valid_str(b->zvfc_hostname) && b->zvfc_hostname[0] != ' ')
                err = qxp_get_zvhostname_from_zvfchost(b->zvfc_hostname, &b->zvip_hostname);
        }
    }
    if (!err) {
        // Waits until the save set id is known, since the id is among the collected values.
        qxp_send_backup_statistics(b, 0, false);
        char shortid[64] = "";
        qjui_to_string(&b->ssid, shortid, 0);
        qxp_printf(4,
                   "%s: successfully created backup session: ssid (long) = %s, ssid (short) = "
                   "%s, ssname = %s, device type = %d, device host = %s, device path = %s, "
                   "ssidfile path = %s, zvfc_enabled_str = %s, zvfc_hostname = %s, "
                   "zvip_hostname = %s. ",
                   op, or_q(b->ssid_text), or_q(shortid), or_q(b->ssname),
                   static_cast<int>(device ? device->type : 0),
                   or_q(device ? device->host : nullptr), or_q(device ? device->path : nullptr),
                   or_q(b->ssidfile_path), or_q(b->zvfc_enabled_str), or_q(b->zvfc_hostname),
                   or_q(b->zvip_hostname));
    }
    attrlist_free(ss_attrs);
    if (policy)
        policy->pfn_free(policy);
    // The abort's own error is dropped; the caller gets the one that stopped the start.
    if (err && s->backup_open) {
        const std::string reason = std::string(op) + ": " + or_q(err->text);
        if (errinfo *e = qxp_abort_session_helper(reason.c_str()))
            err_free(e);
    }
    return err;
}

// Sets the result to 0 first, so a caller reading it after an error finds no stale id. A save set
// without clones also gives 0, but with no error.
errinfo *qxp_get_first_cloneid_from_ssid(uint64_t *out, const qjui_t *ssid)
{
    static const char *op = "qxp_get_first_cloneid_from_ssid";
    *out = 0;
    ss_t *ss = fetchss_id(ssid, 1);
    if (!ss) {
        qxp_printf(2, "%s: ss == NULL", op);
        return qxp_err(QXP_ERR_FAILED, "couldn't get cloneid from ssid because ss == NULL");
    }
    QXP_CHECK(qjui_cmp(&ss->ss_ssid, ssid) == 0, kSrc);
    if (QXP_CHECK(ss->ss_clones.ss_clones_len >= 1, kSrc))
        *out = static_cast<uint64_t>(ss->ss_clones.ss_clones_val[0].ssc_cloneid);
    // The filter frees what the record points to and the line below frees the record itself; both
    // are needed.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
    std::free(ss);
    return nullptr;
}

// Sends the final attributes and status, ends the session, looks up the clone and reports the job.
// Each server step runs only if the one before succeeded, but the clean-up and the job report
// follow in either case.
errinfo *qxp_end_backup_session_helper(backup_st *b)
{
    static const char *op = "qxp_end_backup_session_helper";
    qxp_state *s = qxp_get_state();
    if (!s->backup_open)
        return qxp_err(5);
    if (s->recover_open)
        return qxp_err(6);
    QXP_CHECK(b->is_end_backup, kSrc);
    attr *final_attrs = b->qxpattrs ? qxp_attr_list_to_attrlist(b->qxpattrs, 1) : nullptr;
    // Values given at the end win; the list saved at the start fills in only the names that are
    // missing.
    for (const attr *a = s->ss_attrs_saved; a; a = a->next)
        if (!attrlist_find(final_attrs, a->name))
            attrlist_setlist(&final_attrs, a->name, a->values);
    errinfo *err = nullptr;
    ctxstatus_v2 cs{};
    bool ended = false;
    // A deviceless save set gets its attributes through a call of its own, before the final
    // progress.
    if (is_deviceless_backup())
        err = update_deviceless_backup_saveset_attr(final_attrs);
    if (!err)
        err = qxp_update_session_progress_helper(static_cast<int64_t>(b->bytes),
                                                 static_cast<int64_t>(b->bytes), b->files, b->files,
                                                 final_attrs, true);
    if (!err) {
        // Taken before qvr_end finishes the session whose context holds the id.
        b->ssid = get_qvr_t_varp()->sc.qvr_ssid;
        qjui_to_string(&b->ssid, b->ssid_text, 1);
        err = qvr_end(&cs);
        ended = true;
        QXP_CHECK(cs.cs_stat.status == 0, kSrc);
    }
    // Asked for after the session has ended. A failed look-up makes the whole end count as failed,
    // in the job as well.
    if (!err)
        err = qxp_get_first_cloneid_from_ssid(&b->cloneid, &b->ssid);
    if (!err) {
        QXP_CHECK(b->cloneid != 0, kSrc);
        qxp_printf(4, "%s: backup final status: successful: total time  = %d seconds.", op,
                   static_cast<int>(cs.cs_elapsed));
    }
    attrlist_free(final_attrs);
    // The state is cleared after a failed end too, so the next backup is not refused as already
    // open.
    attrlist_free(s->ss_attrs_saved);
    s->ss_attrs_saved = nullptr;
    s->backup_open = 0;
    std::free(s->server);
    s->server = nullptr;
    if (get_qvr_t_varp()->ssnchn) {
        job_st *job = qxp_job_st_new();
        job->type = 2;
        job->end_time = static_cast<uint64_t>(qj_time(nullptr));
        job->files = b->files;
        job->size = b->bytes;
        // An end that failed before the server filled its status is a
        // failure, not the success a zeroed status would read as.
        job->completion = !err && ended && cs.cs_stat.status == 0 ? 2 : 3;
        job->ssid_text = dup_or_null(b->ssid_text);
        job->cloneid = b->cloneid;
        job->attrs = plain_attrs(b->qxpattrs);
        // The statistics travel over the job's channel, which qxp_terminate_job clears, so this
        // order must stay.
        qxp_send_backup_statistics(b, job->completion, true);
        if (errinfo *e = qxp_terminate_job(job))
            err_free(e);
        job->pfn_free(job);
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ctxstatus_v2), &cs);
    return err;
}

// ---- the device ---------------------------------------------------------------------

namespace {

// The volatile pointer keeps the compiler from dropping writes to memory that is about to be
// freed. It stops at the first zero byte, so it suits strings only.
void wipe(char *s)
{
    if (!s)
        return;
    for (volatile char *p = s; *p; ++p)
        *p = '\0';
}

// The thousands digit is ignored: 24010 and 25010 both match, while 15010 does not, because its
// leading digit is 1.
bool no_procedure(const errinfo *e)
{
    // An RPC error (type 2) of status 10: the daemon lacks the procedure.
    return e && e->code / 10000 == 2 && e->code % 1000 == 10;
}

}  // namespace

// Fills the description of the device that holds the save set. A server that cannot answer is not
// an error here: the function logs it, returns null and leaves the device as the caller passed it.
// The strings placed in the device are copies that it owns.
errinfo *qxp_get_device_info(const dfile_info_t *state, char **ssidfile_path, attr **aux,
                             device_info *device, const qjui_t *ssid)
{
    static const char *op = "qxp_get_device_info";
    qvr_t *t = get_qvr_t_varp();
    mm_device_info_v2 info{};
    attr *ask = attrlist_build("Gridvane capable", "Yes", nullptr, nullptr);
    errinfo *e = mm_get_device_info_v2(t->qvr_mm_handle, ask, &info, ssid);
    attrlist_free(ask);
    // An older daemon is asked again through the earlier call. The first result is released and
    // zeroed before that, and since the earlier call fills only the inner part, there are no
    // attributes to pass on as auxiliary files.
    if (no_procedure(e)) {
        err_free(e);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mm_device_info_v2), &info);
        info = mm_device_info_v2{};
        e = mm_get_device_info(t->qvr_mm_handle, nullptr, &info.di, ssid);
    }
    if (e) {
        qxp_printf(6, "%s: error in mm_get_device_info(): %s, but continuing on", op,
                   or_q(e->text));
        err_free(e);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mm_device_info_v2), &info);
        return nullptr;
    }
    const mm_device_info &d = info.di;
    const char *klass = d.di_text[4], *family = d.di_text[3];
    device->type = 0;
    if (klass && std::strcmp(klass, "tape") == 0) {
        device->type = 3;
    } else if (klass && std::strcmp(klass, "disk") == 0) {
        // The type is the position of the family name among the first seven names. A disk whose
        // family is missing or not in the table keeps type 0.
        for (uint32_t i = 0; i < 7 && family; ++i)
            if (QXP_DEVICE_TYPE_STR[i] && std::strcmp(QXP_DEVICE_TYPE_STR[i], family) == 0) {
                device->type = i;
                break;
            }
    } else {
        // Reached for a class that is missing or is neither tape nor disk; the failing check
        // records it and the type becomes 6.
        QXP_CHECK(FALSE, kSrc);
        device->type = 6;
    }
    replace_str(device->host, d.di_text[2]);
    replace_str(device->path, d.di_text[1]);
    replace_str(device->user, d.di_text[7]);
    // The previous password is overwritten before its memory is released, and the pointer is
    // cleared so that a device without one does not keep the old.
    if (device->password) {
        wipe(device->password);
        std::free(device->password);
        device->password = nullptr;
    }
    if (d.di_text[8])
        device->password = rapdecrypt(d.di_text[8], Rap_builtin_legacy_key);
    device->number = static_cast<uint32_t>(d.di_num[0]);
    // The descriptor is passed on only during a backup and only for the file of this very save
    // set; a recover passes no state and gets -1.
    device->ssidfile_fd = -1;
    if (state && qxp_get_state()->backup_open && qjui_cmp(&state->ssid, ssid) == 0)
        device->ssidfile_fd = static_cast<int32_t>(state->fd);
    if (ssidfile_path)
        replace_str(*ssidfile_path, d.di_text2[0]);
    // Copies just these two attributes from the answer, and nothing if the caller passed no list.
    if (aux)
        for (const char *name : {"SSID auxiliary files", "SSID auxiliary files directory"})
            if (const attr *a = attrlist_find(info.di_attrs, name))
                attrlist_addlist(aux, name, a->values);
    if (device->type == 1 || device->type == 2)
        QXP_CHECK(ssidfile_path && valid_str(*ssidfile_path), kSrc);
    // The scrambled copy goes too; what remains in clear is the caller's.
    wipe(info.di.di_text[8]);
    // The reference d points into this structure, so nothing may read it after this line.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mm_device_info_v2), &info);
    return nullptr;
}

// ---- the appliance's fibre channel ----------------------------------------------------

namespace {

constexpr const char *kZfcPrefix = "ZFC-";

// Only the first character is examined: " host" counts as blank, although text follows.
bool blank_or_empty(const char *s)
{
    return !s || !s[0] || s[0] == ' ' || s[0] == '\t';
}

}  // namespace

// Goes from the pool to its device and from the device to its Fibre Channel settings. The two
// outputs are replaced only if the device is a Stovane; otherwise they stay as they were and the
// result is still null. They must hold null or heap strings.
errinfo *get_zvfc_info_from_pool(const char *pool, char **enabled, char **fc_host)
{
    static const char *op = "get_zvfc_info_from_pool";
    const char *server = qxp_get_state()->server;
    resdb *db = nullptr;
    if (errinfo *e = qvr_resdb_net(server, &db)) {
        qxp_printf(2, "%s: failed to create RAP DB connection to server %s: %s", op, or_q(server),
                   or_q(e->text));
        return e;
    }
    // Each name is followed by its values and a null, and a further null ends the list. A null
    // pool would end the values early, hence the empty string.
    attr *query = attrlist_build("type", "QVR pool", nullptr, "name", pool ? pool : "", nullptr,
                                 nullptr);
    attr *selection = attrlist_build("name", nullptr, "devices", nullptr, nullptr);
    reslist *pools = nullptr;
    errinfo *e = resdb_query(db, query, selection, 1, &pools);
    attrlist_free(query);
    attrlist_free(selection);
    const char *device = pools ? attrlist_getvalue(pools->res.attrs, "devices") : nullptr;
    // Tells a pool that was not found from one that lists no device. Both tests are skipped when
    // the query itself failed, which keeps its error.
    if (!e && !pools)
        e = msg_create(97995, 15002, "Pool %s did not return any available devices\n",
                       ARGDESC_STRING, or_q(pool));
    else if (!e && !valid_str(device))
        e = msg_create(97996, 15002,
                       "Cannot determine available devices in the destination pool %s\n",
                       ARGDESC_STRING, or_q(pool));
    reslist *devices = nullptr;
    if (!e) {
        // The device name still points into the pool's result, which is why that result is
        // released only at the end.
        query = attrlist_build("type", "QVR device", nullptr, "name", device, nullptr, nullptr);
        selection = attrlist_build("media type", nullptr, "enable fibre channel", nullptr,
                                   "fibre channel hostname", nullptr, nullptr);
        e = resdb_query(db, query, selection, 1, &devices);
        attrlist_free(query);
        attrlist_free(selection);
    }
    // An empty answer for the device is not an error and leaves the outputs unchanged.
    if (!e && devices) {
        const attr *a = devices->res.attrs;
        const char *media = attrlist_getvalue(a, "media type");
        if (media && strcasecmp(media, "Stovane") == 0) {
            const char *on = attrlist_getvalue(a, "enable fibre channel");
            const char *host = attrlist_getvalue(a, "fibre channel hostname");
            std::free(*enabled);
            *enabled = dup_or_null(valid_str(on) ? on : nullptr);
            std::free(*fc_host);
            *fc_host = dup_or_null(valid_str(host) ? host : nullptr);
            QXP_CHECK(valid_str(*enabled), kSrc);
        }
    }
    err_free(db->ops->close(db));
    reslist_free(pools);
    reslist_free(devices);
    return e;
}

// Finds the appliance whose Fibre Channel host name matches and returns the resource's name as its
// IP host. If nothing matches, the output becomes null and a check fails, but no error is
// returned.
errinfo *qxp_get_zvhostname_from_zvfchost(const char *fc_host, char **ip_host)
{
    static const char *op = "qxp_get_zvhostname_from_zvfchost";
    if (blank_or_empty(fc_host))
        return msg_create(197923, 55001,
                          "Invalid Stovane FC hostname specified.            Unable to retrieve "
                          "Stovane IP hostname");
    const char *server = qxp_get_state()->server;
    resdb *db = nullptr;
    if (errinfo *e = qvr_resdb_net(server, &db)) {
        qxp_printf(2, "%s: failed to create RAP DB connection to server %s: %s", op, or_q(server),
                   or_q(e->text));
        return e;
    }
    attr *query = attrlist_build("type", "QVR Stovane", nullptr, "FC hostname", fc_host, nullptr,
                                 nullptr);
    attr *selection = attrlist_build("name", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *e = resdb_query(db, query, selection, 1, &found);
    attrlist_free(query);
    attrlist_free(selection);
    // The connection is finished with after the one query; the result list is separate and is read
    // below before it is released.
    err_free(db->ops->close(db));
    if (!e) {
        const char *name = found ? attrlist_getvalue(found->res.attrs, "name") : nullptr;
        std::free(*ip_host);
        *ip_host = dup_or_null(valid_str(name) ? name : nullptr);
        QXP_CHECK(valid_str(*ip_host), kSrc);
    }
    reslist_free(found);
    return e;
}

// Recognises a Fibre Channel device by the prefix of its host. "ZFC-zv01" gives the host "zv01"
// and "Yes" and then the IP name; "zv01" is only logged and leaves the outputs alone; "ZFC-" with
// nothing after it is an error.
errinfo *qxp_get_zvfc_from_device_host(const char *host, char **enabled, char **fc_host,
                                       char **ip_host)
{
    static const char *op = "qxp_get_zvfc_from_device_host";
    if (blank_or_empty(host))
        return msg_create(102592, 55000, "Invalid Stovane device hostname specified.");
    const size_t n = std::strlen(kZfcPrefix);
    const bool zfc = std::strncmp(host, kZfcPrefix, n) == 0;
    if (!zfc || blank_or_empty(host + n)) {
        errinfo *e = msg_create(102593, 55000,
                                "'%s' is not a FC enabled ZV device, expecting '%s<hostname>'.",
                                ARGDESC_STRING, host, ARGDESC_STRING, kZfcPrefix);
        // A bare prefix is a broken name and fails, while a host without the prefix is an ordinary
        // device.
        if (zfc)
            return e;
        qxp_printf(6, "%s: %s", op, or_q(e->text));
        err_free(e);
        return nullptr;
    }
    // The old value is freed before the new one is copied, so host must not be the string that
    // fc_host holds.
    std::free(*fc_host);
    *fc_host = xstrdup(host + n);
    std::free(*enabled);
    *enabled = xstrdup("Yes");
    return qxp_get_zvhostname_from_zvfchost(*fc_host, ip_host);
}

// ---- an NDMP client's application information ---------------------------------------

errinfo *qxp_get_app_info_helper(const qxp_app_info_request *request, qxp_value_list *values)
{
    resdb *db = nullptr;
    if (errinfo *e = qvr_resdb_net(request->server, &db)) {
        qxp_printf(2, "%s: failed to create RAP DB connection to server %s: %s", kSrc,
                   or_q(request->server), or_q(e->text));
        return e;
    }
    // Matches the client only where it is marked for NDMP. A client that is not found gives no
    // error and adds nothing to the values.
    attr *query = attrlist_build("type", "QVR client", nullptr, "name", request->client, nullptr,
                                 "ndmp", "Yes", nullptr, nullptr);
    attr *selection = attrlist_build("application information", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *e = resdb_query(db, query, selection, 1, &found);
    attrlist_free(query);
    attrlist_free(selection);
    if (e) {
        qxp_printf(2, "%s: failed to create RAP DB connection to server %s: %s", kSrc,
                   or_q(request->server), or_q(e->text));
    } else if (found) {
        if (const attr *info = attrlist_find(found->res.attrs, "application information"))
            for (const val *v = info->values; v; v = v->next) {
                qxp_printf(6, "Application Info entry: %s", v->text);
                values->pfn_add(values, v->text);
            }
    }
    reslist_free(found);
    err_free(db->ops->close(db));
    return e;
}

// ---- the recover session ---------------------------------------------------------

namespace {

// Used by both waiting loops of a recover. Each can pause 19 times for 30 seconds, which is 570
// seconds per loop.
constexpr int kRecoverAttempts = 20;
constexpr int kRecoverPauseSeconds = 30;

// Returns a pointer into the list, valid only while the list lives; a missing attribute and an
// empty value both give null.
const char *first_value(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values && valid_str(a->values->text) ? a->values->text : nullptr;
}

// The filter releases the contents and free releases the record, so this suits only records that
// were allocated singly on the heap.
void ss_free(ss_t *ss)
{
    if (!ss)
        return;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
    std::free(ss);
}

void reply_free(rstart_reply *r)
{
    if (!r)
        return;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), r);
    std::free(r);
}

errinfo *not_found()
{
    return qxp_err(QXP_ERR_FAILED, "couldn't get cloneid from ssid because ss == NULL");
}

}  // namespace

// Reports through is_valid whether the save set has the clone. An unknown clone is not an error;
// only a save set that cannot be fetched is. A caller that already holds the record passes it to
// spare the fetch, and it remains the caller's.
errinfo *qxp_check_cloneid(ss_t *ss, uint64_t cloneid, int *is_valid, const qjui_t *ssid)
{
    *is_valid = 0;
    QXP_CHECK(!qjui_is_zeroid(ssid), kSrc);
    ss_t *fetched = nullptr;
    if (!ss)
        ss = fetched = fetchss_id(ssid, 1);
    if (!ss)
        return not_found();
    *is_valid = find_clone(ss, static_cast<int64_t>(cloneid)) != nullptr ? 1 : 0;
    // Frees only a record fetched here, since the local ss may be the caller's own.
    ss_free(fetched);
    return nullptr;
}

// Looks up the save set to be recovered, copies its name, time, client, size and clone count into
// r and its attributes into out, and chooses the deviceless mode. The later steps of the start
// depend on these values, so this must run before them.
errinfo *qxp_check_recover_ss(recover_st *r, recover_out_st *out)
{
    if (qjui_is_zeroid(&r->ssid))
        return qxp_err(14);
    ss_t *ss = fetchss_id(&r->ssid, 1);
    if (!ss) {
        qxp_printf(2, "qxp_check_recover_ss: ss == NULL");
        return not_found();
    }
    // A clone id of 0 means that none was asked for, and the test is skipped.
    if (r->cloneid) {
        int valid = 0;
        errinfo *e = qxp_check_cloneid(ss, r->cloneid, &valid, &r->ssid);
        if (e || !valid) {
            ss_free(ss);
            // A look-up error is passed on as it is; a clone that does not exist becomes error 16.
            return e ? e : qxp_err(16);
        }
    }
    QXP_CHECK(r->ss_name == nullptr, kSrc);
    QXP_CHECK(r->ss_client == 0, kSrc);
    QXP_CHECK(r->is_valid_cloneid == FALSE, kSrc);
    std::free(r->ss_name);
    std::free(r->ss_client);
    r->ss_name = dup_or_null(ss->ss_name);
    r->ss_savetime = ss->ss_time;
    r->ss_client = dup_or_null(ss->ss_host);
    r->ss_size = ss->ss_size;
    r->ss_clone_count = ss->ss_clones.ss_clones_len;
    // Set also when no clone was requested, since there is then nothing to contradict;
    // qxp_build_rlist checks for both flags.
    r->is_valid_cloneid = 1;
    r->is_valid_ss_info = 1;
    if (QXP_CHECK(ss->ss_al != NULL, kSrc)) {
        r->backup_device = dup_or_null(first_value(ss->ss_al, "*backup_device"));
        r->vm_name = dup_or_null(first_value(ss->ss_al, "*vm_name"));
        r->ss_proxy_hostname = dup_or_null(first_value(ss->ss_al, "*proxy_hostname"));
        const char *dl = first_value(ss->ss_al, "Deviceless backup");
        // A value that starts with "Yes" selects mode 1; anything else, including a missing
        // attribute or "yes" in lower case, selects 2.
        qxp_get_state()->deviceless_mode = dl && std::strncmp(dl, "Yes", 3) == 0 ? 1 : 2;
        qxp_attr_list_add_attrlist(ss->ss_al, out->ss_attrs, 1);
    } else {
        qxp_get_state()->deviceless_mode = 2;
    }
    // A recover to another client is allowed and only noted in the log.
    if (r->ss_client && r->client && strcasecmp(r->ss_client, r->client) != 0)
        qxp_printf(3,
                   "QX client that backed up (= %s) != client doing the recover (= %s) for "
                   "ssid = %s",
                   r->ss_client, r->client, or_q(r->ssid_str));
    ss_free(ss);
    return nullptr;
}

// Asks for the whole save set: one entry with one chunk and one range from 0 to the save set's
// size. A set of 1000 bytes gives low 0 and high 1000. The list belongs to r and replaces an
// earlier one.
void qxp_build_rlist(recover_st *r)
{
    QXP_CHECK(r->is_valid_cloneid, kSrc);
    QXP_CHECK(r->is_valid_ss_info, kSrc);
    auto *l = static_cast<rlist_t *>(xcalloc(1, sizeof(rlist_t)));
    auto *c = static_cast<rchnk_t *>(xcalloc(1, sizeof(rchnk_t)));
    auto *range = static_cast<clist_t *>(xcalloc(1, sizeof(clist_t)));
    range->low = 0;
    range->high = r->ss_size;
    range->value = 1;
    c->rc_list.rc_len = 1;
    c->rc_list.rc_val = range;
    l->chunks = c;
    l->savetime = r->ss_savetime;
    l->ssid = r->ssid;
    l->cloneid = static_cast<int64_t>(r->cloneid);
    if (r->rlist) {
        // Releases the old chunk and range through the entry that holds them, after which the
        // entry itself can be freed.
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rlist_t), r->rlist);
        std::free(r->rlist);
    }
    r->rlist = l;
}

// Opens the server session and, in mode 2, requests the stream for r's list and binds it. On
// success the reply is owned by r. The job has to exist already, because its id is sent among the
// attributes.
errinfo *recover_start_session(recover_st *r)
{
    static const char *op = "recover_start_session";
    qxp_state *s = qxp_get_state();
    qvr_t *t = get_qvr_t_varp();
    attr *sess = nullptr;
    attrlist_set(&sess, "Corvane version", "1.0.0.0.Build.1");
    attrlist_set(&sess, "vmvane_name", r->client ? r->client : "");
    if (valid_str(r->vm_name))
        attrlist_set(&sess, "vm_name", r->vm_name);
    if (valid_str(r->proxy_hostname))
        attrlist_set(&sess, "proxy_hostname", r->proxy_hostname);
    if (s->deviceless_mode == 1)
        attrlist_set(&sess, "Deviceless backup", "Yes");
    // Comes after the standard attributes, so the caller's external ones are merged into a list
    // that already holds them.
    if (r->ext_attrs)
        attrlist_merge_or_add(r->ext_attrs, &sess);
    // Left out when the thread has no job; otherwise the text is cut to 15 characters.
    if (t->jobid != INVALID_JOBID)
        attrlist_set(&sess, "job id", std::to_string(t->jobid).substr(0, 15).c_str());
    errinfo *err = nullptr;
    for (int attempts = 0;;) {
        attr *attrs = attrlist_dup(sess);
        int direct = 0;
        err = qvr_start(r->client, r->ss_name, 1, 1, 0, 0, &r->ss_savetime, nullptr, 0, &attrs, 1,
                        0, &direct);
        attrlist_free(attrs);
        if (!err || !okay_to_retry(err))
            break;
        err_free(err);
        err = nullptr;
        // The 20th refusal returns an error of our own without another pause.
        if (++attempts >= kRecoverAttempts) {
            err = qxp_err(17, "QX server very busy");
            break;
        }
        qxp_printf(6, "%s: server busy, waiting for %d sec.", op, kRecoverPauseSeconds);
        qj_sleep_ms(kRecoverPauseSeconds * 1000);
        if ((err = qxp_connect(r->server)))
            break;
    }
    rstart_reply *reply = nullptr;
    // Mode 1 needs no stream from the server, so r has no list for it either.
    if (!err && s->deviceless_mode == 2) {
        reply = static_cast<rstart_reply *>(xcalloc(1, sizeof(rstart_reply)));
        errinfo *last = nullptr;
        // A failure is named by an error code, or by parts sent back with a
        // reason as the server refuses what it cannot grant; a text alone
        // is a message.
        auto failed = [](const rstart_reply *rep) {
            // With code 0, a text fails only if parts came back too: a text without a list is
            // logged as a message and the recover goes on.
            return rep->rs_err.code != 0 || (rep->rs_list && valid_str(rep->rs_err.text));
        };
        for (int attempt = 0; attempt < kRecoverAttempts; ++attempt) {
            if (attempt > 0) {
                if (last)
                    qxp_printf(6, "%s: server busy, waiting for %d sec.", op, kRecoverPauseSeconds);
                qj_sleep_ms(kRecoverPauseSeconds * 1000);
            }
            // The error and the contents of the last attempt are released and the reply zeroed, so
            // that old streams cannot be taken for new ones.
            err_free(last);
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), reply);
            *reply = rstart_reply{};
            last = qvr_rstart(r->rlist, 1, reply);
            // With an error, the error itself decides on a retry. Without one, a reply that has
            // neither streams nor a failure means that nothing is ready yet, so it is asked again.
            const bool again = last ? okay_to_retry(last) : !reply->rs_streams && !failed(reply);
            if (!again)
                break;
        }
        if (!failed(reply) && valid_str(reply->rs_err.text))
            qxp_printf(4, "%s: %s", op, reply->rs_err.text);
        // Success needs a stream as well as the absence of a failure; running out of attempts
        // without one ends here too.
        if (!reply->rs_streams || failed(reply)) {
            if (last)
                qxp_printf(2, "%s: %s", op, or_q(last->text));
            err = qxp_err(17, or_q(reply->rs_err.text));
        } else {
            QXP_CHECK(r->rsi == nullptr, kSrc);
            reply_free(r->rsi);
            r->rsi = reply;
            // Ownership has passed to r, and clearing the pointer keeps the release below from
            // freeing the reply a second time.
            reply = nullptr;
            err = qvr_bind_recov_mm_with_al(r->rsi->rs_streams, 1, r->server, r->client, sess, 1);
        }
        err_free(last);
    }
    attrlist_free(sess);
    reply_free(reply);
    // The progress and abort helpers use this number to name the stream to the server.
    if (!err && r->rsi && r->rsi->rs_streams && !is_deviceless_backup())
        s->rsi_id = static_cast<uint64_t>(r->rsi->rs_streams->v2);
    return err;
}

// Finds a volume that holds the chosen clone and asks for it to be loaded at the first position of
// the save set. It needs the stream bound by recover_start_session, because the save set and clone
// are read from there.
errinfo *qxp_load_backup_image(recover_st *r)
{
    // The ranges the stream serves are its own list; the reply's list holds
    // only those whose set-up failed.
    const rlist_t *served = r->rsi && r->rsi->rs_streams ? r->rsi->rs_streams->list : nullptr;
    if (!QXP_CHECK((r->rsi != NULL) && (served != NULL), kSrc))
        return qxp_err(17);
    const qjui_t ssid = served->ssid;
    const int64_t cloneid = served->cloneid;
    ss_t *cvr = fetchcvr_id(&ssid, 1);
    if (!cvr)
        return qxp_err(14);
    ssclone_t *clonep = nullptr;
    // A lone clone is taken unless a different one was requested. With several, the requested one
    // is searched for, and without a request the choice is made from the volumes that are mounted.
    if (cvr->ss_clones.ss_clones_len == 1) {
        clonep = cvr->ss_clones.ss_clones_val;
        if (!QXP_CHECK((cloneid == 0) || (clonep->ssc_cloneid == cloneid), kSrc))
            clonep = nullptr;
    } else if (cloneid) {
        clonep = find_clone(cvr, cloneid);
    } else {
        resdb *db = nullptr;
        // A failed connection is only logged, since it serves the choice between clones and not
        // the load itself.
        if (errinfo *e = qvr_resdb_net(r->server, &db)) {
            qxp_printf(3, "%s", or_q(e->text));
            err_free(e);
        }
        qjui_t *mounted = nullptr;
        int count = 0;
        get_mounted_vols(db, &mounted, &count);
        clonep = pick_one_clone(cvr, mounted, count, 0, nullptr);
        std::free(mounted);
        if (db)
            err_free(db->ops->close(db));
    }
    // A clone without a fragment names no volume to load.
    if (!clonep || clonep->ssc_frag.ssc_frag_len == 0) {
        ss_free(cvr);
        return qxp_err(16);
    }
    const ssfrag_t &f = clonep->ssc_frag.ssc_frag_val[0];
    // The fragment lies inside the fetched record, which therefore must be released only after
    // this call.
    errinfo *e = mm_load_backup_image(get_qvr_t_varp()->qvr_mm_handle, &f.sf_volid,
                                      static_cast<int32_t>(f.sf_pos[0]));
    ss_free(cvr);
    if (!e)
        qxp_set_recover_xdr(nullptr);
    return e;
}

// Connects, checks the save set, creates the job, opens the session and then describes the result
// in out. The strings in out are separate copies. On a failure after the first two tests the
// session is aborted and the first error returned.
errinfo *qxp_start_recover_session_helper(recover_st *r, recover_out_st *out)
{
    static const char *op = "qxp_start_recover_session_helper";
    qxp_state *s = qxp_get_state();
    if (s->backup_open)
        return qxp_err(4);
    if (s->recover_open)
        return qxp_err(6);
    // Set before the first step that can fail, so that the abort below finds a recover to undo.
    s->recover_open = 1;
    std::free(s->server);
    s->server = dup_or_null(r->server);
    if (r->cloneid) {
        qxp_printf(4, "Recover cloneid is [%s] ", std::to_string(r->cloneid).c_str());
        // Remembered for the end helper, which sends it as "primary_clone_id".
        s->recover_cloneid = r->cloneid;
    }
    errinfo *err = qxp_connect(s->server);
    if (!err)
        err = qxp_check_recover_ss(r, out);
    if (!err && s->deviceless_mode == 2)
        qxp_build_rlist(r);
    if (!err) {
        // Created before the session starts so that recover_start_session can send its id; if
        // creation fails the recover goes on without a job.
        job_st *job = qxp_job_st_new();
        job->server = dup_or_null(r->server);
        job->client = dup_or_null(r->client);
        job->type = 3;
        job->ssid_text = dup_or_null(r->ssid_str);
        job->ssname = dup_or_null(r->ss_name);
        job->start_time = r->start_time;
        job->source_host = dup_or_null(r->ss_client);
        if (errinfo *e = qxp_create_job(job))
            err_free(e);
        job->pfn_free(job);
        err = recover_start_session(r);
    }
    // With external attributes no image is loaded, and the device look-up below is left out as
    // well.
    if (!err && !r->ext_attrs && s->deviceless_mode == 2)
        err = qxp_load_backup_image(r);
    if (!err) {
        out->ssid_str = dup_or_null(r->ssid_str);
        out->ss_name = dup_or_null(r->ss_name);
        out->ss_savetime = r->ss_savetime;
        out->ss_client = dup_or_null(r->ss_client);
        out->ss_size = r->ss_size;
        out->ss_clone_count = r->ss_clone_count;
        if (!r->ext_attrs) {
            device_info *d = out->device_info;
            if (s->deviceless_mode != 1) {
                err = qxp_get_device_info(nullptr, &r->ssidfile_path, &r->aux_files, d, &r->ssid);
                // A host with the Fibre Channel prefix is resolved to its two names here; an
                // ordinary host leaves the three fields as they are.
                if (!err && valid_str(d->host))
                    err = qxp_get_zvfc_from_device_host(d->host, &r->zvfc_enabled_str,
                                                        &r->zvfc_hostname, &r->zvip_hostname);
            }
            char shortid[64] = "";
            qjui_to_string(&r->ssid, shortid, 0);
            qxp_printf(4,
                       "%s: successfully created recover session: ssid (long) = %s, ssid "
                       "(short) = %s, device type = %d, device host = %s, device path = %s, "
                       "ssidfile path = %s, zvfc_enabled_str = %s, zvfc_hostname = %s, "
                       "zvip_hostname = %s. ",
                       op, or_q(r->ssid_str), or_q(shortid), static_cast<int>(d->type),
                       or_q(d->host), or_q(d->path), or_q(r->ssidfile_path),
                       or_q(r->zvfc_enabled_str), or_q(r->zvfc_hostname), or_q(r->zvip_hostname));
        }
    }
    if (err) {
        const std::string reason = std::string(op) + ": " + or_q(err->text);
        if (errinfo *e = qxp_abort_session_helper(reason.c_str()))
            err_free(e);
        return err;
    }
    // The bound stream stays with the thread until the end or an abort.
    reply_free(s->rsi);
    // Ownership moves from r to the state, and clearing r's pointer keeps a later release of r
    // from touching a reply that is still in use.
    s->rsi = r->rsi;
    r->rsi = nullptr;
    return nullptr;
}

// Sends the final counts, which also closes the stream, then ends the session and reports the job.
// The state is cleared even when a step failed, so another session can be started afterwards.
errinfo *qxp_end_recover_session_helper(recover_st *r)
{
    static const char *op = "qxp_end_recover_session_helper";
    qxp_state *s = qxp_get_state();
    if (!s->recover_open)
        return qxp_err(7);
    if (s->backup_open)
        return qxp_err(4);
    attr *attrs = nullptr;
    if (r->params) {
        // The clone chosen at the start is added to the closing attributes; without parameters
        // from the caller no attributes are sent.
        if (s->recover_cloneid)
            r->params->pfn_set_value(r->params, "primary_clone_id",
                                     std::to_string(s->recover_cloneid).c_str());
        attrs = qxp_attr_list_to_attrlist(r->params, 1);
    }
    errinfo *err = qxp_update_session_progress_helper(static_cast<int64_t>(r->bytes),
                                                      static_cast<int64_t>(r->bytes), r->files,
                                                      r->files, attrs, true);
    attrlist_free(attrs);
    ctxstatus_v2 cs{};
    bool ended = false;
    // Skipped when the final update failed; ended then stays false and the job is reported as
    // failed.
    if (!err) {
        err = qvr_end(&cs);
        ended = true;
        QXP_CHECK(cs.cs_stat.status == 0, kSrc);
    }
    if (!err)
        qxp_printf(4, "%s: recover final status: successful: total time  = %d", op,
                   static_cast<int>(cs.cs_elapsed));
    s->recover_open = 0;
    std::free(s->server);
    s->server = nullptr;
    s->recover_cloneid = 0;
    s->rsi_id = 0;
    if (get_qvr_t_varp()->ssnchn) {
        job_st *job = qxp_job_st_new();
        job->type = 3;
        job->end_time = static_cast<uint64_t>(qj_time(nullptr));
        job->files = r->files;
        job->size = r->bytes;
        // A zeroed status of an end that never reached the server is no success.
        job->completion = !err && ended && cs.cs_stat.status == 0 ? 2 : 3;
        if (errinfo *e = qxp_terminate_job(job))
            err_free(e);
        job->pfn_free(job);
    }
    // The thread must let go of the stream before the reply it came from is released.
    qxp_set_recover_xdr(nullptr);
    reply_free(s->rsi);
    s->rsi = nullptr;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ctxstatus_v2), &cs);
    return err;
}
