// Granular recovery of XBSA saves: the save set's offset map and the calls around it.
#include "xbsa/qxbsa_glr.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "liblocal/text/qjtime.h"
#include "messages/msglog.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobreply.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "xbsa/qxbsa_auth.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_records.h"
#include "xbsa/qxbsa_session.h"

namespace {

void information(qxbsa_session_t *s, const std::string &text)
{
    _qxbsa_message(s, QXBSA_INFORMATION, QXBSA_FORM_LONG, text.c_str());
}

bool valid(qxbsa_session_t *s)
{
    return _qxbsa_check_bsahandle(s) == 0;
}

// Tolerates a null session and a session without a save set, giving null for both, so callers need
// only test the result.
qxbsa_glr_t *state_of(qxbsa_session_t *s)
{
    return s && s->saveset ? s->saveset->glr : nullptr;
}

// The writer turns itself off on any failure; the state follows it until
// the map is finished.
bool usable(qxbsa_glr_t *g)
{
    // Once finished is set, om.active is no longer consulted, so a completed map stays usable for
    // the later file name and attribute calls. Before that, a cleared om.active makes the state
    // unusable, and nothing here sets it back to usable.
    if (g && g->usable && !g->finished && !g->om.active)
        g->usable = 0;
    return g && g->usable;
}

// For fixed texts only: text goes to msg_create as the format with no arguments, so messages that
// carry a name or a cause call msg_create directly.
errinfo *glr_error(int number, const char *text)
{
    return msg_create(number, 52000, text);
}

}  // namespace

qxbsa_glr_t *qxbsa_glr_of(qxbsa_session_t *s)
{
    return state_of(s);
}

bool qxbsa_glr_tracking(qxbsa_glr_t *g)
{
    // Differs from usable() after the map is closed: a finished map is still usable but takes no
    // more sections.
    return g && usable(g) && !g->finished;
}

// Accepts null and a half-built state, which _qxbsa_init_saveset_glr relies on in its failure
// paths: file_name is still null when the setup failed, and the unlink is then skipped.
void qxbsa_glr_free(qxbsa_glr_t *g)
{
    if (!g)
        return;
    // The writer is released before the unlink, and the unlink needs file_name, so the string is
    // freed after it.
    glr_om_free(&g->om);
    if (g->file_name)
        unlink(g->file_name);
    free(g->file_name);
    free(g);
}

errinfo *_qxbsa_is_vol_glr_capable()
{
    qvr_t *t = get_qvr_t_varp();
    const std::string job = std::to_string(t->jobid);
    std::string volume;
    // Only an answer without a volume name is retried; a query error returns at once. The sleep
    // comes before attempts 2, 3 and 4, so a job that never names a volume costs 90 seconds of
    // sleeping besides the queries.
    for (uint32_t attempt = 1; attempt <= 4 && volume.empty(); ++attempt) {
        if (attempt > 1)
            qj_sleep_ms(30000);
        attr *query = nullptr, *names = nullptr;
        attrlist_set(&query, "type", "session info");
        attrlist_set(&query, "Jobid from session info", job.c_str());
        attrlist_set(&names, "volume name", nullptr);
        const job_timeout ten{10, 0};
        reslist *list = nullptr;
        // Without a job channel an error is made here instead, so that both cases share the
        // cleanup and the message below.
        errinfo *err = t->ssnchn ? resdb_query_jobdb_and_wait(t->ssnchn, query, names, 0x7FFFFFF,
                                                              attempt, &ten, &list)
                                 : msg_create(0, 2, "There is no job channel.");
        attrlist_free(query);
        attrlist_free(names);
        if (err) {
            reslist_free(list);
            return msg_create(170148, 52000,
                              "Unable to query jobs database for volume information, error '%s'.\n",
                              ARGDESC_STRING, err->text ? err->text : "");
        }
        // The first non-empty name wins. It is copied into the string, because the list that holds
        // it is freed right after.
        for (reslist *r = list; r && volume.empty(); r = r->next)
            if (const char *v = attrlist_getvalue(r->res.attrs, "volume name"); v && *v)
                volume = v;
        reslist_free(list);
    }
    if (volume.empty())
        return glr_error(
            164801,
            "Unable to obtain volume information because exceeded number of retry attempts.\n");
    vol_lst *vols = nullptr;
    if (errinfo *err = get_volumes_byname(volume.c_str(), &vols, 1, 1200)) {
        vol_lst_free_all(vols);
        return msg_create(170149, 52000,
                          "Unable to obtain volume information for volume '%s', error '%s'.\n",
                          ARGDESC_STRING, volume.c_str(), ARGDESC_STRING,
                          err->text ? err->text : "");
    }
    errinfo *result = nullptr;
    if (!vols || !vols->vol) {
        // Only the exact family "tape" is refused; a volume with no family recorded, or with
        // another one, passes.
        result = msg_create(164805, 52000,
                            "No information is available for volume '%s' in response.\n",
                            ARGDESC_STRING, volume.c_str());
    } else if (vols->vol->v_family && strcmp(vols->vol->v_family, "tape") == 0) {
        result = msg_create(164806, 52000,
                            "Unsupported volume family type '%s' for GLR capable saveset.\n",
                            ARGDESC_STRING, volume.c_str());
    }
    vol_lst_free_all(vols);
    return result;
}

errinfo *_qxbsa_init_saveset_glr(qxbsa_session_t *s)
{
    if (!s || !s->saveset)
        return glr_error(164807, "Backup session has not been started.\n");
    if (!s->options.glr)
        return glr_error(164809, "GLR is not enabled for the backup session.\n");
    qvr_t *t = get_qvr_t_varp();
    // The volume check can block for the whole retry time, so it comes before anything is
    // allocated and is skipped for the two kinds of save that do not need it.
    if (!s->options.server_independent && !t->dfa_save) {
        if (errinfo *err = _qxbsa_is_vol_glr_capable())
            return err;
    }
    // The zeroed memory leaves usable, finished and file_name empty, so the state can be handed to
    // qxbsa_glr_free at any later step.
    auto *g = static_cast<qxbsa_glr_t *>(calloc(1, sizeof(qxbsa_glr_t)));
    if (!g)
        return glr_error(
            91575, "Failed to create GLR offset map file name and add to the backup list. A GLR "
                   "offset map will not be created.\n");
    g->version = 1;
    glr_om_init(&g->om);
    g->om.enabled = TRUE;
    // Must be set before the state is used: usable() takes a cleared om.active on an unfinished
    // map for a writer failure.
    g->om.active = TRUE;
    g->om.ssid = t->sc.qvr_ssid;
    char *name = nullptr;
    if (!glr_om_setup(&g->om, &name, nullptr) || !name || !(g->file_name = strdup(name))) {
        qxbsa_glr_free(g);
        return glr_error(
            91575, "Failed to create GLR offset map file name and add to the backup list. A GLR "
                   "offset map will not be created.\n");
    }
    if (!create_sf_om_record(&g->om)) {
        errinfo *err = msg_create(
            91576, 52000,
            "Failed to write first record to GLR offset map file %s. A GLR offset map will "
            "not be created.\n",
            ARGDESC_STRING, g->file_name);
        qxbsa_glr_free(g);
        return err;
    }
    // Set only after the first record is written. A save set's earlier map is released and
    // replaced only from here on, so a failed call leaves it attached.
    g->usable = 1;
    qxbsa_glr_free(s->saveset->glr);
    s->saveset->glr = g;
    return nullptr;
}

int _qxbsa_init_objectdescriptor_glr(qxbsa_session_t *s, qxbsa_object_t *o)
{
    if (!s || !o || !s->saveset)
        return QXBSA_RC_BAD_PARAMETER;
    // With processing off the object gets no file entry and the save goes on normally. The flag is
    // read here, as each object starts, so a change affects later objects.
    if (!s->options.glr || !s->options.glr_processing)
        return 0;
    qxbsa_glr_t *g = state_of(s);
    if (!usable(g))
        return QXBSA_RC_GLR_UNUSABLE;
    // Objects after the map's end, the map file among them, are not in it.
    if (g->finished)
        return 0;
    // The count restarts for each object, so it does not carry over the previous object's data.
    g->om.data_total = 0;
    if (!create_sf_om_record_v1(o->record.sr_filename, &g->om, false)) {
        information(s, "Failed to create GLR offset map savefile record.\n");
        g->usable = 0;
        return QXBSA_RC_GLR_UNUSABLE;
    }
    return 0;
}

bool qxbsa_glr_end_object(qxbsa_glr_t *g)
{
    if (!usable(g))
        return false;
    // A finished map has no open record list to end, so this counts as success.
    if (g->finished)
        return true;
    if (!finalize_asdf_section_write(&g->om)) {
        g->usable = 0;
        return false;
    }
    return true;
}

extern "C" int _qxbsa_is_glr_enabled(qxbsa_session_t *s)
{
    // A bad handle also gives 0, so the caller cannot tell it from GLR being off.
    if (!valid(s))
        return 0;
    return s->options.glr ? 1 : 0;
}

extern "C" int _qxbsa_enable_glr_processing(qxbsa_session_t *s)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    // With GLR off the request is ignored and still answers 0.
    if (s->options.glr)
        s->options.glr_processing = 1;
    return 0;
}

extern "C" int _qxbsa_disable_glr_processing(qxbsa_session_t *s)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (s->options.glr)
        s->options.glr_processing = 0;
    return 0;
}

extern "C" int _qxbsa_close_glr_offsetmap(qxbsa_session_t *s)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!s->options.glr)
        return 0;
    if (int r = _qxbsa_check_qxbsa_saveset_t(s, s->saveset))
        return r;
    qxbsa_glr_t *g = state_of(s);
    if (!g)
        return QXBSA_RC_BAD_PARAMETER;
    if (!usable(g))
        return QXBSA_RC_GLR_UNUSABLE;
    // A repeated close is harmless: the map file is finalized only once.
    if (g->finished)
        return 0;
    if (!finalize_glr_om_file(&g->om)) {
        information(s,
                    std::string(
                        "Failed to finish writing last data file records to GLR offset map file ") +
                        g->file_name + "\n");
        g->usable = 0;
        return QXBSA_RC_GLR_UNUSABLE;
    }
    // Set only after the finalize succeeded. From here on new objects are left out of the map, and
    // its name can still be fetched.
    g->finished = 1;
    return 0;
}

extern "C" int _qxbsa_get_glr_offsetmap_filename(qxbsa_session_t *s, char **name)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!name)
        return QXBSA_RC_BAD_PARAMETER;
    *name = nullptr;
    // Success with a null name: with GLR off the caller gets 0 and no string, so it must test the
    // pointer as well as the result.
    if (!s->options.glr)
        return 0;
    qxbsa_glr_t *g = state_of(s);
    if (!g || !g->file_name)
        return QXBSA_RC_BAD_PARAMETER;
    if (!usable(g))
        return QXBSA_RC_GLR_UNUSABLE;
    *name = strdup(g->file_name);
    // A failed copy gives 1089 too, but the map itself stays usable and the call can be repeated.
    return *name ? 0 : QXBSA_RC_GLR_UNUSABLE;
}

extern "C" int _qxbsa_set_glr_attrs(qxbsa_session_t *s, const attr *attrs)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!s->options.glr)
        return 0;
    qxbsa_glr_t *g = state_of(s);
    if (!attrs || !g)
        return QXBSA_RC_BAD_PARAMETER;
    if (!usable(g))
        return QXBSA_RC_GLR_UNUSABLE;
    // Copied before the old list is freed, so a failed copy keeps the earlier attributes. A second
    // call replaces the list; it does not merge the two.
    attr *copy = attrlist_dup(attrs);
    if (!copy)
        return QXBSA_RC_GLR_UNUSABLE;
    attrlist_free(s->saveset->glr_attrs);
    s->saveset->glr_attrs = copy;
    return 0;
}

extern "C" int _qxbsa_update_mmdb_glr_attrs(qxbsa_session_t *s)
{
    if (!s || !s->saveset)
        return QXBSA_RC_BAD_PARAMETER;
    if (!s->options.glr)
        return 0;
    qxbsa_glr_t *g = state_of(s);
    if (!usable(g))
        return QXBSA_RC_GLR_UNUSABLE;
    // _qxbsa_set_glr_attrs must have been called first. Missing attributes are a caller error and
    // leave the map usable.
    if (!s->saveset->glr_attrs)
        return QXBSA_RC_BAD_PARAMETER;
    qvr_t *t = get_qvr_t_varp();
    // The failure is reported twice, to stderr and through the session's message call. Both use
    // err->text, so err is freed only after them.
    if (errinfo *err = mm_set_backup_status(t->qvr_mm_handle, 5, 0, s->saveset->glr_attrs,
                                            s->new_files)) {
        msg_print(159088, 72000 + qxbsa_error_number(err), MSG_STDERR,
                  "Could not update the GLR attributes on the backup.  The backup will not be GLR "
                  "capable: %s.\n",
                  ARGDESC_STRING, err->text ? err->text : "");
        information(
            s, std::string(
                   "Could not update the GLR attributes on the backup.  The backup will not be GLR "
                   "capable: ") +
                   (err->text ? err->text : "") + ".\n");
        err_free(err);
        // This also turns off a map that was already finished, so later calls for its name or
        // attributes give 1089.
        g->usable = 0;
        return QXBSA_RC_GLR_UNUSABLE;
    }
    return 0;
}
