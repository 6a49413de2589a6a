// The Ensemblo job: registration, end with completion attributes, keep-alive reports and their throttle.
#include "ensemblo/ensb_job.h"

#include <ctime>
#include <string>

#include "ensemblo/ensb_saveset.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessstate/sessstate.h"

errinfo *ensb_setup_job(tqv_logger_t logger, ensb_parms_t *parms, int is_recover, int no_job)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!parms)
        return ensb_msg_parm_not_set(logger, "parms");
    if (no_job)
        return nullptr;
    const char *host = parms->job_host ? parms->job_host : parms->client_name;
    errinfo *err = job_worker_init(parms->server_name, host,
                                   static_cast<job_type_t>(is_recover ? 3 : 2), 0,
                                   is_recover ? "krixapprestore" : "krixappsave");
    if (!err)
        parms->job_started = 1;
    return err;
}

attr *ensb_job_completion_attrs(const ensb_parms_t *parms, int is_recover, int level, int failed,
                                int64_t now)
{
    attr *list = nullptr;
    auto add = [&](const char *name, const std::string &value) {
        attrlist_add(&list, name, value.c_str());
    };
    add("completion severity", failed ? "50" : "10");
    add("completion status", failed ? "failed" : "succeeded");
    if (!is_recover && parms->savetime > 0)
        add("completed savetime", std::to_string(parms->savetime));
    add("data size", std::to_string((parms->files_size + 1023) / 1024));
    add("file count", std::to_string(parms->files_count));
    if (!is_recover) {
        const char *name = leveltoname(level);
        add("level", name ? name : "");
        add("saveset name", parms->save_set_name ? parms->save_set_name : "");
        add("start time", std::to_string(parms->savetime));
        add("end time", std::to_string(now));
        add("QX Client name/id", parms->client_name ? parms->client_name : "");
    }
    return list;
}

errinfo *ensb_end_job(tqv_logger_t logger, ensb_parms_t *parms, int is_recover, int level,
                      int failed)
{
    if (!parms)
        return ensb_msg_parm_not_set(logger, "parms");
    if (!parms->job_started)
        return nullptr;
    attr *attrs = ensb_job_completion_attrs(parms, is_recover, level, failed,
                                            static_cast<int64_t>(qj_time(nullptr)));
    errinfo *err = job_worker_end(failed ? 1 : 0, attrs);
    attrlist_free(attrs);
    parms->job_started = 0;
    return err;
}

int ensb_alive_throttle(ensb_parms_t *parms, int64_t now)
{
    if (parms->alive_interval >= now - parms->last_alive)
        return 0;
    parms->last_alive = now;
    if (parms->alive_interval < 180)
        parms->alive_interval += 3;
    return 1;
}

static void log_dropped(tqv_logger_t logger, errinfo *err)
{
    if (!err)
        return;
    char text[2048];
    tqv_logger_msg_level(logger, 3, "%s", ensb_errinfo_text(err, text, sizeof text));
    err_free(err);
}

void ensb_backup_notify_alive(tqv_logger_t logger, ensb_parms_t *parms,
                              const spawn_user_context *user_context, int change_modes,
                              int throttle, int exit_status)
{
    if (errinfo *err = ensb_check_interrupt()) {
        log_dropped(logger, err);
        return;
    }
    if (!parms)
        return;
    if (throttle && !ensb_alive_throttle(parms, static_cast<int64_t>(qj_time(nullptr))))
        return;
    uint64_t size = 0, count = 0;
    if (errinfo *err = ensb_backup_count_dir_size(logger, parms->mount_info, user_context,
                                                  change_modes, &size, &count)) {
        log_dropped(logger, err);
        return;
    }
    qvr_t *t = get_qvr_t_varp();
    if (!t->qvr_mm_handle)
        return;
    mm_direct_file_precommit(t->qvr_mm_handle, &t->sc.qvr_ssid, size, 1);
    const int32_t status = throttle ? 7 : (exit_status ? 1 : 0);
    log_dropped(logger,
                mm_set_backup_status(t->qvr_mm_handle, status, size, parms->ss_attrs, count));
}

void ensb_recover_notify_alive(tqv_logger_t logger, ensb_parms_t *parms, int throttle, int final)
{
    if (errinfo *err = ensb_check_interrupt()) {
        log_dropped(logger, err);
        return;
    }
    if (!parms)
        return;
    if (throttle && !ensb_alive_throttle(parms, static_cast<int64_t>(qj_time(nullptr))))
        return;
    qvr_t *t = get_qvr_t_varp();
    if (!t->qvr_mm_handle)
        return;
    mm_direct_file_retrieve_bcnt(t->qvr_mm_handle, static_cast<uint32_t>(parms->retrieve_id),
                                 parms->files_size);
    if (!throttle)
        log_dropped(logger,
                    mm_set_recover_status(t->qvr_mm_handle, final ? 1 : 0, parms->files_size));
}
