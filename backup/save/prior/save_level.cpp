// The level decision of a save point: the stream-count comparison with the
// previous backup and the basis of a level or incremental backup.
#include "backup/save/prior/save_level.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/save/prior/prior_backup.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/mmdb/check_criteria.h"

namespace {

// Decides whether a save point runs at the requested level or as a full, and from which time it
// saves. decide_save_point_level gathers the running save's lookup mode and time range and passes
// them to determine_backup_level_for_saveset, which compares the current stream count with the one
// get_stream_number reads from the previous backup. A mismatch, or no earlier backup to build on,
// turns the save into a full. The chosen level goes back through the caller's flags, changed in
// place; the returned structure carries the time and the index lookup values.
const char *or_null(const char *s)
{
    return s ? s : "<NULL>";
}

// Owns the name: the old one is freed, so it has to come from malloc or be null, and pointers to
// it don't survive the call. A level without a name leaves null.
void set_level(save_flags_t *flags, int level)
{
    flags->level = level;
    free(flags->level_name);
    const char *name = leveltoname(level);
    flags->level_name = name ? strdup(name) : nullptr;
}

// The default -2 means the message has no stream counts; it can't clash with a real one, as
// get_stream_number gives -1 or at least 1.
void post(int msgnum, const char *format, const char *client, const char *name, int p = -2,
          int s = -2)
{
    if (p == -2) {
        msg_print(msgnum, 51000, MSG_STDERR, format, ARGDESC_STRING, or_null(client),
                  ARGDESC_STRING, or_null(name));
        return;
    }
    msg_print(msgnum, 51000, MSG_STDERR, format, ARGDESC_STRING, or_null(client), ARGDESC_STRING,
              or_null(name), ARGDESC_INT, std::to_string(p).c_str(), ARGDESC_INT,
              std::to_string(s).c_str());
}

}  // namespace

// Works in two steps: the prior-backup lookup yields a start time, and a second query asks for the
// save set recorded with that start time, whose dependents plus one are the streams. Three
// dependents give 4. -1 means no such save set or bad arguments, and 1 a save set without
// dependents.
int get_stream_number(const char *name, const save_flags_t *flags)
{
    if (!name || !flags) {
        msg_print(104382, 55000, MSG_STDERR, "get_stream_number: Incorrect input parameters.\n");
        return -1;
    }
    const int64_t now = qj_time(nullptr);
    // Stays 0 when the lookup returns without writing it, as it does for level 0.
    int64_t start = 0;
    find_prior_backup_bbb(flags->client, name, flags->level, now, 0, &start, 0);
    attr *query = nullptr;
    attrlist_set(&query, "*backup start time",
                 std::to_string(static_cast<long long>(start)).c_str());
    ss_lst *list = fetchss_name_attr(0, flags->client_name ? flags->client_name : flags->client,
                                     name, now, 0, query, 0);
    attrlist_free(query);
    int n = -1;
    if (list && list->ss && list->ss->ss_al) {
        const attr *deps = attrlist_find(list->ss->ss_al, "*mbs dependents");
        if (deps && deps->values && deps->values->text[0]) {
            n = 1;
            for (const val *v = deps->values; v; v = v->next)
                ++n;
        } else {
            DPRINTF(3,
                    "The last backup of saveset %s used a single savestream or was not PSS "
                    "enabled. Defaulting to a single savestream.\n",
                    name);
            n = 1;
        }
    } else {
        DPRINTF(3, "Could not find previous backup of saveset %s.\n", name);
    }
    ss_lst_free_all(list);
    return n;
}

void determine_backup_level_for_saveset(save_level_ctx *ctx, save_flags_t *flags, const char *name,
                                        int64_t start, int64_t *asof, int sd_max_streams)
{
    DPRINTF(5, "determine_backup_level_for_saveset() ENTER\n");
    int s = sd_max_streams > 0 ? sd_max_streams : flags->emittercnt;
    DPRINTF(5, "Initial values Is_DPSS=%d flags->emittercnt=%d prev_streams=%d sd_max_streams=%d\n",
            Is_DPSS, flags->emittercnt, 0, s);
    // A director's own count (a static -M run is no DPSS director either)
    // is the save's; only a count read from the flags falls back to one.
    if (s == 0 || (!Is_DPSS && s != 1 && sd_max_streams <= 0)) {
        DPRINTF(5, "Adjusting sd_max_streams to 1\n");
        s = 1;
    }
    // The value -10 survives only in text_level, where it selects the lookup further down; the
    // flags get 10. This comes before get_stream_number, which searches by the level in the flags.
    const int text_level = ctx->level_text ? nametolevel(ctx->level_text) : flags->level;
    if (ctx->level_text)
        set_level(flags, text_level == -10 ? 10 : text_level);
    const char *client = flags->client_name ? flags->client_name : flags->client;
    const int p = get_stream_number(name, flags);
    *asof = 0;
    auto promote = [&] {
        set_level(flags, 0);
        *asof = 0;
    };
    // A level other than full is kept only when both counts agree, such as 1 and 1 or 4 and 4.
    // Going from 1 to 4, 4 to 1 or 4 to 2 makes it a full, and so does an unknown earlier count.
    if (p == -1 && flags->level != 0) {
        post(184406,
             "Possible change in client configuration identified. Received request to "
             "reset/promote backup to level full '%s:%s'.\n",
             client, name);
        promote();
    } else if (p == -1) {
        post(186857, "Performing Level 'Full' Backup for '%s:%s'\n", client, name);
    } else if (p == 1 && s > 1) {
        post(138852,
             "'%s:%s' is being reset/promoted to level 'Full' as the backup is changed from "
             "previous traditional backup (save streams = %d) to currently DPSS backup (save "
             "streams = %d).\n",
             client, name, p, s);
        promote();
    } else if (p > 1 && p != s && s == 1) {
        post(138853,
             "'%s:%s' is being reset/promoted to level 'Full' as the backup is changed from "
             "previous DPSS backup (save streams = %d) to currently traditional backup (save "
             "streams = %d).\n",
             client, name, p, s);
        promote();
    } else if (p > 1 && p != s) {
        post(140439,
             "'%s:%s' is being reset/promoted to level 'Full' as the backup is changed from "
             "previous DPSS backup save streams = %d to current DPSS backup save streams = %d.\n",
             client, name, p, s);
        promote();
    }
    // A promoted save leaves here too, so the lookups below run only for a level other than 0.
    if (flags->level == 0) {
        ctx->prior_start = 0;
        ctx->idx_lookup = 1;
        ctx->timelo = ctx->timehi = 0;
        DPRINTF(5, "determine_backup_level_for_saveset() EXIT\n");
        return;
    }
    int64_t a = 0, b = 0, lo = 0, hi = 0;
    // Of the three lookups only this one also chooses the level. If it fails or answers level 0, a
    // stays 0 and the save becomes a full below.
    if (ctx->level_text && text_level == -10) {
        int level = 0;
        int64_t time = 0;
        errinfo *e = csc_get_savetime(flags->client, name, -10, &b, &lo, &hi, 0, nullptr, &time,
                                      &level, nullptr);
        if (e) {
            err_print(e);
            err_free(e);
        } else {
            set_level(flags, level);
            if (level != 0)
                a = time;
        }
    } else if (ctx->idx_lookup == 2) {
        a = get_stime_lookup_idx(flags->client, name, flags->level, start, 0, 1, &b, &lo, &hi, 0,
                                 nullptr, 0);
    } else {
        a = find_prior_backup_bbb(flags->client, name, flags->level, start, 0, &b, 0);
    }
    if (a == 0) {
        post(138854,
             "'%s:%s' is being reset/promoted to level 'Full' as last full backup is of different "
             "backup type.\n",
             client, name);
        set_level(flags, 0);
        ctx->prior_start = 0;
    } else {
        ctx->prior_start = b;
        if (ctx->idx_lookup == 2) {
            ctx->timelo = lo;
            ctx->timehi = hi;
        }
    }
    *asof = a;
    DPRINTF(5, "determine_backup_level_for_saveset() EXIT\n");
}

save_point_level decide_save_point_level(save_flags_t *point_flags, const char *path, int64_t since,
                                         int64_t start, int streams)
{
    const save_t *sp = get_save_t_varp();
    const svstate_t *state = sp && sp->svp ? sp->svp->sv_state : nullptr;
    // set_level replaces the name the decision reads its level from.
    const std::string text = point_flags->level_name ? point_flags->level_name : "";
    // level_text points into text, so text has to outlive ctx. Without a running save's state the
    // mode and range are 0, which rules out the index lookup.
    save_level_ctx ctx{point_flags->level_name ? text.c_str() : nullptr,
                       state ? state->sv_idx_lookup_ren_dir : 0, state ? state->sv_timelo : 0,
                       state ? state->sv_timehi : 0, 0};
    int64_t asof = 0;
    determine_backup_level_for_saveset(&ctx, point_flags, path, start, &asof, streams);
    save_point_level out{};
    // A level save starts from the as-of time found. A full uses 0 if the flags carried a level
    // name, and otherwise the caller's since.
    if (point_flags->level != 0)
        out.since = asof;
    else
        out.since = ctx.level_text ? 0 : since;
    // The cast is to an unsigned type, so a negative mode is turned into 0 first instead of
    // becoming a huge number.
    out.idx_lookup = ctx.idx_lookup > 0 ? static_cast<uint32_t>(ctx.idx_lookup) : 0;
    out.timelo = ctx.timelo;
    out.timehi = ctx.timehi;
    return out;
}
