// Save-set verification: state flags, level attributes, index time range,
// checkpoint sequence and the chain of anchors, each failure an error record.
#include "qvr/mmdb/ss_verify.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_crss.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"

namespace {

// Bits tested in ss_flags. verify_ss_basic requires kFinished and accepts kIncomplete only
// together with kCheckpointed; kNotBrowsable is the forbidden mask verify_synthetic_full passes.
// Flags of 0x10004 (finished, incomplete) fail, while 0x10804 gets past that test because 0x800 is
// set too.
constexpr uint32_t kFinished = 0x4;
constexpr uint32_t kCheckpointed = 0x800;
constexpr uint32_t kIncomplete = 0x10000;
constexpr uint32_t kNotBrowsable = 0x200;

// The save set's id, client, name and save time as message texts.
struct who {
    std::string id, host, name, time;
    // A null client or name becomes an empty text, since a std::string cannot be built from a null
    // pointer.
    explicit who(const ss_t *ss)
    {
        char buf[QJUI_STRING_SIZE] = {};
        qjui_to_string(&ss->ss_ssid, buf, 1);
        id = buf;
        host = ss->ss_host ? ss->ss_host : "";
        name = ss->ss_name ? ss->ss_name : "";
        time = std::to_string(static_cast<long long>(ss->ss_time));
    }
};

// The text stays owned by the save set's attribute list, so it must not be freed or used after the
// record is gone. Null stands for both a missing attribute and one without values; later values of
// a list are ignored.
const char *first_value(const ss_t *ss, const char *name)
{
    const attr *a = attrlist_find(ss->ss_al, name);
    return a && a->values ? a->values->text : nullptr;
}

// The comparison is exact and case-sensitive: "yes" does not match "Yes", and a missing attribute
// counts as no match.
bool is_yes(const ss_t *ss, const char *name, const char *value)
{
    const char *v = first_value(ss, name);
    return v && strcmp(v, value) == 0;
}

// "Saveset ID (host:name) at time T ..." with more texts after the four.
errinfo *failure(int msgnum, int code, const char *format, const ss_t *ss, const char *a = nullptr,
                 const char *b = nullptr)
{
    // Kept as a named local because the message calls below take pointers into its strings, which
    // must last until msg_create returns.
    const who w(ss);
    // The format must have four, five or six %s to match the texts given. b is tested first and a
    // is then passed unchecked, so a caller that gives b must give a as well.
    if (b)
        return msg_create(msgnum, code, format, ARGDESC_STRING, w.id.c_str(), ARGDESC_STRING,
                          w.host.c_str(), ARGDESC_STRING, w.name.c_str(), ARGDESC_STRING,
                          w.time.c_str(), ARGDESC_STRING, a, ARGDESC_STRING, b);
    if (a)
        return msg_create(msgnum, code, format, ARGDESC_STRING, w.id.c_str(), ARGDESC_STRING,
                          w.host.c_str(), ARGDESC_STRING, w.name.c_str(), ARGDESC_STRING,
                          w.time.c_str(), ARGDESC_STRING, a);
    return msg_create(msgnum, code, format, ARGDESC_STRING, w.id.c_str(), ARGDESC_STRING,
                      w.host.c_str(), ARGDESC_STRING, w.name.c_str(), ARGDESC_STRING,
                      w.time.c_str());
}

// Unlike in failure, the extra text comes before the save set's id, so a format that uses it names
// the attribute first. With verbose at 0 or below it returns before the id is even turned into
// text.
void progress(int verbose, int msgnum, const char *format, const ss_t *ss,
              const char *extra = nullptr)
{
    if (verbose <= 0)
        return;
    const who w(ss);
    if (extra)
        msg_print(msgnum, 2, MSG_STDERR, format, ARGDESC_STRING, extra, ARGDESC_STRING,
                  w.id.c_str());
    else
        msg_print(msgnum, 2, MSG_STDERR, format, ARGDESC_STRING, w.id.c_str());
}

// A query list of (name, value) pairs.
attr *query_of(const char *n1, const char *v1, const char *n2 = nullptr, const char *v2 = nullptr)
{
    // The list is built here and handed over: the caller releases it with attrlist_free once the
    // query has run. A second name needs its value too.
    attr *q = nullptr;
    attrlist_set(&q, n1, v1);
    if (n2)
        attrlist_set(&q, n2, v2);
    return q;
}

// The first record of a list, taken out; the rest freed.
ss_t *take_first(ss_lst *list)
{
    ss_t *ss = nullptr;
    if (list) {
        ss = list->ss;
        // Detach the record before the list is freed; otherwise ss_lst_free_all would take it
        // along and the caller would hold a dangling pointer. The caller frees the record itself,
        // and an empty result gives null.
        list->ss = nullptr;
    }
    ss_lst_free_all(list);
    return ss;
}

}  // namespace

errinfo *verify_ss_basic(const ss_t *ss, uint32_t forbidden, int check_anchor, int verbose)
{
    progress(verbose, 84356, "Verifying basic flags and attributes of saveset %s.\n", ss);
    // Being in progress is tested first, so an unfinished save set is reported as such whatever
    // other bits it has.
    if (!(ss->ss_flags & kFinished))
        return failure(84357, 55000, "Saveset %s (%s:%s) at time %s is in progress.", ss);
    if ((ss->ss_flags & kIncomplete) && !(ss->ss_flags & kCheckpointed))
        return failure(84358, 55000,
                       "Saveset %s (%s:%s) at time %s was aborted and not check pointed.", ss);
    // A single bit shared with the mask is enough to fail; a mask of 0, as verify_saveset passes,
    // forbids nothing.
    if (ss->ss_flags & forbidden) {
        const std::string mask = std::to_string(forbidden);
        const who w(ss);
        return msg_create(84360, 55000, "Saveset %s (%s:%s) at time %s has %x flags set.",
                          ARGDESC_STRING, w.id.c_str(), ARGDESC_STRING, w.host.c_str(),
                          ARGDESC_STRING, w.name.c_str(), ARGDESC_STRING, w.time.c_str(),
                          ARGDESC_INT, mask.c_str());
    }
    // The attribute is optional here: without it the save set passes, but once present it must be
    // usable, so an empty value is an error. Only the direct anchor is looked up (follow is 0),
    // not the chain below it.
    if (check_anchor && ss->ss_level >= 0 && attrlist_find(ss->ss_al, "*anchor save set time"))
        return verify_anchor_chain(ss, 0);
    return nullptr;
}

errinfo *verify_index_time_range(const ss_t *ss, int verbose)
{
    progress(verbose, 84361, "Verifying '%s' attribute of saveset %s.\n", ss,
             "*ss index time range");
    // The range matters only above level 0 and with the renamed-directory lookup set to exactly
    // "Enabled"; other save sets pass without their range being read.
    if (ss->ss_level <= 0 || !is_yes(ss, "*ss index lookup for renamed dir", "Enabled"))
        return nullptr;
    const char *v = first_value(ss, "*ss index time range");
    long long low = 0, high = 0;
    char tail = 0;
    // The trailing %c catches text after the second number: "100:200" converts two items and
    // passes, "100:200x" converts three and "100" just one, so both are refused.
    if (!v || !*v || sscanf(v, "%lld:%lld%c", &low, &high, &tail) != 2)
        return failure(86448, 55000,
                       "Saveset %s (%s:%s) at time %s has the attribute %s, but the attribute '%s' "
                       "is missing or invalid.",
                       ss, "*ss index lookup for renamed dir", "*ss index time range");
    // The range must be in order and end before the save set's own time. For a save time of 300,
    // "100:200" and "100:100" pass, while "200:100" and "100:300" fail.
    if (high < low || high >= ss->ss_time) {
        const who w(ss);
        return msg_create(84362, 55000,
                          "Saveset %s (%s:%s) at time %s has %s values '%s' that do not fit within "
                          "expected range %s:%s.\n",
                          ARGDESC_STRING, w.id.c_str(), ARGDESC_STRING, w.host.c_str(),
                          ARGDESC_STRING, w.name.c_str(), ARGDESC_STRING, w.time.c_str(),
                          ARGDESC_STRING, "*ss index time range", ARGDESC_STRING, v, ARGDESC_STRING,
                          "0", ARGDESC_STRING, "0");
    }
    return nullptr;
}

errinfo *find_anchor_ss(const ss_t *ss, ss_t **anchor)
{
    *anchor = nullptr;
    // v points into ss's attributes and is used down to the last message, so ss must stay alive
    // for the whole call.
    const char *v = first_value(ss, "*anchor save set time");
    if (!v || !*v)
        return failure(85408, 55000,
                       "Saveset %s (%s:%s) at time %s does not have the attribute '%s' or its "
                       "value is empty.",
                       ss, "*anchor save set time");
    char *end = nullptr;
    const long long a = strtoll(v, &end, 10);
    // The whole text must be a positive number: "0", "-5" and "100x" are all refused as corrupted.
    if (a <= 0 || (end && *end))
        return failure(84364, 55000,
                       "Saveset %s (%s:%s) at time %s has corrupted value for the attribute '%s'.",
                       ss, "*anchor save set time");
    // The anchor is first sought by its backup start time, which can differ from its save time: a
    // save set saved at 100 with start "95" is found here for the anchor "95", though a lookup by
    // save time 95 would miss it. The attribute's original text goes into the query, not the
    // parsed number.
    attr *q = query_of("*backup start time", v);
    ss_t *found = take_first(fetchss_name_attr(1, ss->ss_host, ss->ss_name, 0, 0, q, 1));
    attrlist_free(q);
    // Second try: the same number taken as the anchor's save time.
    if (!found)
        found = fetchss_time(ss->ss_host, a, 1);
    if (!found) {
        // Last try: a synthetic full of the same client and name that carries the same anchor time
        // stands in for the missing anchor. The notice below is posted regardless of verbosity, as
        // this method is given no verbose argument.
        q = query_of("*anchor save set time", v, "*Synthetic full", "Yes");
        found = take_first(fetchss_name_attr(1, ss->ss_host, ss->ss_name, 0, 0, q, 1));
        attrlist_free(q);
        if (found) {
            const who w(ss);
            char buf[QJUI_STRING_SIZE] = {};
            qjui_to_string(&found->ss_ssid, buf, 1);
            msg_print(191076, 80000, MSG_STDERR,
                      "Saveset %s (%s:%s) at time %s has reached a synthetic full save set with "
                      "%s. Verification for availability of anchor save sets is successful.\n",
                      ARGDESC_STRING, w.id.c_str(), ARGDESC_STRING, w.host.c_str(), ARGDESC_STRING,
                      w.name.c_str(), ARGDESC_STRING, w.time.c_str(), ARGDESC_STRING, buf);
        }
    }
    // v fills both the fifth and the sixth text, because the format names the missing time twice.
    if (!found)
        return failure(84366, 55000,
                       "Saveset %s (%s:%s) at time %s was anchored on a saveset with save time %s. "
                       "The saveset at time %s is missing from media database.",
                       ss, v, v);
    *anchor = found;
    return nullptr;
}

errinfo *verify_anchor_chain(const ss_t *ss, int follow)
{
    ss_t *anchor = nullptr;
    if (errinfo *e = find_anchor_ss(ss, &anchor))
        return e;
    // The direct anchor counts as 1. For a save set at 300 anchored on 200 (level 10), itself
    // anchored on 100 (level 0), one pass of the loop moves to 100, and the level ends the walk
    // with depth 2.
    int depth = 1;
    while (follow && anchor->ss_level != 0) {
        // Tested before the next lookup: a chain whose 1024th anchor is at level 0 passes, and one
        // whose 1024th is at another level fails here.
        if (depth >= SS_ANCHOR_DEPTH_MAX) {
            errinfo *e = failure(0, 55000,
                                 "Saveset %s (%s:%s) at time %s: its chain of anchor save sets is "
                                 "longer than %s save sets.",
                                 ss, std::to_string(SS_ANCHOR_DEPTH_MAX).c_str());
            ss_rec_free(anchor);
            return e;
        }
        ss_t *next = nullptr;
        // The lookup reads the current anchor's attributes, client and name, so that record may be
        // freed only afterwards. On an error next is still null and needs no release.
        errinfo *e = find_anchor_ss(anchor, &next);
        ss_rec_free(anchor);
        if (e)
            return e;
        anchor = next;
        ++depth;
    }
    ss_rec_free(anchor);
    return nullptr;
}

errinfo *verify_checkpoint_sequence(const ss_t *ss, uint32_t forbidden, int verbose)
{
    progress(verbose, 84353, "Verifying check pointed saveset %s.\n", ss);
    const char *id = first_value(ss, "*checkpoint_id");
    if (!id || !*id)
        return failure(84354, 55000,
                       "Saveset %s (%s:%s) at time %s was check pointed but does not have the "
                       "attribute '%s'.",
                       ss, "*checkpoint_id");
    ss_lst *list = nullptr;
    errinfo *e = get_cr_sequence(ss->ss_host, id, &list, nullptr);
    // A failed query and an empty result are answered alike, with code 2 instead of 55000; the
    // query's own error record is freed and not passed on.
    if (e || !list) {
        if (e)
            err_free(e);
        ss_lst_free_all(list);
        return msg_create(83642, 2, "No savesets with checkpoint id '%s' found in media database.",
                          ARGDESC_STRING, id);
    }
    errinfo *result = nullptr;
    for (const ss_lst *l = list; l && !result; l = l->next) {
        const ss_t *m = l->ss;
        // The sequence can contain ss itself, which is skipped by id so that it is not checked
        // again.
        if (!m || qjui_cmp(&m->ss_ssid, &ss->ss_ssid) == 0)
            continue;
        // The members of a sequence must share one level. This comes before the member's own
        // checks, so a mismatch is what gets reported for a member that would fail both.
        if (m->ss_level != ss->ss_level) {
            const who w(ss);
            char other[QJUI_STRING_SIZE] = {};
            qjui_to_string(&m->ss_ssid, other, 1);
            result = msg_create(84355, 55000,
                                "Saveset (%s:%s) at time %s was check pointed using id %s, but the "
                                "levels do not match between savesets %s and %s.",
                                ARGDESC_STRING, w.host.c_str(), ARGDESC_STRING, w.name.c_str(),
                                ARGDESC_STRING, w.time.c_str(), ARGDESC_STRING, id, ARGDESC_STRING,
                                w.id.c_str(), ARGDESC_STRING, other);
            break;
        }
        // check_anchor is 0 for the members: with it set, a checkpointed member would start this
        // same sequence check again and the calls would never end. The loop stops at the first
        // member that fails.
        result = m->ss_level <= 0 ? verify_ss_full(m, forbidden, 0, verbose)
                                  : verify_ss_nonfull(m, forbidden, 0, verbose);
    }
    // Safe to release before returning only because id belongs to ss, not to a record of this
    // list.
    ss_lst_free_all(list);
    return result;
}

errinfo *verify_synthetic_full(const ss_t *ss, int check_anchor, int verbose)
{
    if (ss->ss_level != 0) {
        const std::string level = std::to_string(ss->ss_level);
        const who w(ss);
        return msg_create(84342, 55000,
                          "Saveset %s (%s:%s) at time %s is at level %d instead of 0.",
                          ARGDESC_STRING, w.id.c_str(), ARGDESC_STRING, w.host.c_str(),
                          ARGDESC_STRING, w.name.c_str(), ARGDESC_STRING, w.time.c_str(),
                          ARGDESC_INT, level.c_str());
    }
    if (!is_yes(ss, "*Synthetic full", "Yes"))
        return failure(84343, 55000,
                       "Saveset %s (%s:%s) at time %s does not have the attribute '%s' with the "
                       "value %s.",
                       ss, "*Synthetic full", "Yes");
    // The mask is fixed here and does not depend on the one given to verify_ss_full. check_anchor
    // is 0 because the chain is walked in full below, which includes the direct anchor.
    if (errinfo *e = verify_ss_basic(ss, kNotBrowsable, 0, verbose))
        return e;
    if (!check_anchor)
        return nullptr;
    if (errinfo *e = verify_anchor_chain(ss, 1))
        return e;
    // Only the presence of a non-empty first value is tested; the times in it are not parsed.
    const char *sources = first_value(ss, "*source saveset times");
    if (!sources || !*sources)
        return failure(136144, 55000,
                       "Saveset %s (%s:%s) at time %s does not have the correct values for the "
                       "attribute '%s'.",
                       ss, "*source saveset times");
    return nullptr;
}

errinfo *verify_ss_full(const ss_t *ss, uint32_t forbidden, int check_anchor, int verbose)
{
    progress(verbose, 84351, "Verifying saveset %s at level 0.\n", ss);
    // This must come before the anchor test below: a synthetic full is expected to name an anchor,
    // while an ordinary level 0 save set fails for having one. The synthetic branch also leaves
    // out the checkpoint sequence.
    if (is_yes(ss, "*Synthetic full", "Yes"))
        return verify_synthetic_full(ss, check_anchor, verbose);
    if (errinfo *e = verify_ss_basic(ss, forbidden, 0, verbose))
        return e;
    // Applied even when check_anchor is 0, since it needs no lookup in the media database.
    if (attrlist_find(ss->ss_al, "*anchor save set time"))
        return failure(84352, 55000,
                       "Saveset %s (%s:%s) at time %s has the attribute '%s' which is not "
                       "expected for a level 0 saveset.",
                       ss, "*anchor save set time");
    if (check_anchor && (ss->ss_flags & kCheckpointed))
        return verify_checkpoint_sequence(ss, forbidden, verbose);
    return nullptr;
}

errinfo *verify_ss_nonfull(const ss_t *ss, uint32_t forbidden, int check_anchor, int verbose)
{
    if (verbose > 0) {
        const who w(ss);
        msg_print(84350, 2, MSG_STDERR, "Verifying saveset %s at level %d.\n", ARGDESC_STRING,
                  w.id.c_str(), ARGDESC_INT, std::to_string(ss->ss_level).c_str());
    }
    errinfo *e = verify_ss_basic(ss, forbidden, check_anchor, verbose);
    // Without check_anchor the flags are all that is checked; the index range and the checkpoint
    // sequence are skipped. verify_checkpoint_sequence relies on this for its members.
    if (!check_anchor || e)
        return e;
    if ((e = verify_index_time_range(ss, verbose)))
        return e;
    if (ss->ss_flags & kCheckpointed)
        return verify_checkpoint_sequence(ss, forbidden, verbose);
    return nullptr;
}

errinfo *verify_saveset(const ss_t *ss, int check_anchor, int verbose)
{
    const who w(ss);
    if (verbose > 0)
        msg_print(84369, 2, MSG_STDERR, "Saveset %s (%s:%s) is being verified\n", ARGDESC_STRING,
                  w.id.c_str(), ARGDESC_STRING, w.host.c_str(), ARGDESC_STRING, w.name.c_str());
    // A level below 0 matches neither branch, so no check runs and the result stays null.
    errinfo *e = nullptr;
    if (ss->ss_level > 0)
        e = verify_ss_nonfull(ss, 0, check_anchor, verbose);
    else if (ss->ss_level == 0)
        e = verify_ss_full(ss, 0, check_anchor, verbose);
    if (verbose > 0) {
        // The error's text may be null and is then printed as empty. Printing does not consume the
        // record: it is still returned to the caller.
        if (e)
            msg_print(84371, 2, MSG_STDERR,
                      "Saveset %s (%s:%s) has failed verification. Error : %s\n", ARGDESC_STRING,
                      w.id.c_str(), ARGDESC_STRING, w.host.c_str(), ARGDESC_STRING, w.name.c_str(),
                      ARGDESC_STRING, e->text ? e->text : "");
        else
            msg_print(84370, 2, MSG_STDERR, "Saveset %s (%s:%s) has been verified successfully\n",
                      ARGDESC_STRING, w.id.c_str(), ARGDESC_STRING, w.host.c_str(), ARGDESC_STRING,
                      w.name.c_str());
    }
    return e;
}
