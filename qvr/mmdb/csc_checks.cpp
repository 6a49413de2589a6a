// Member checks of the check criteria over a chain of save sets, newest
// first.
#include "qvr/mmdb/csc_checks.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/sessions/session_attrs.h"

namespace {

// Judges save sets one by one and steps down a newest-first chain to find the member a backup
// builds on. The functions read attribute text from a record through small lookup helpers and
// answer with an errinfo, where null means the check passed. What has to last between calls, the
// index range seen so far and the accepted members, lives in structures the caller passes in, so
// the index check needs its nodes in chain order. The anchor number that the state check reads out
// is what the anchor walk searches for, and that walk replaces rehydrated records by their source
// as it goes.
constexpr uint32_t kMarked = 0x100;
constexpr uint32_t kNotBrowsable = 0x200;
constexpr uint32_t kCheckpointed = 0x800;
constexpr uint32_t kIncomplete = 0x10000;
constexpr const char *kRenamedLiteral = "67501:Backup renamed directories";

// Null means the attribute is absent or has no value. A present but empty value comes back as a
// non-null pointer to "", so callers that parse a number test the first character as well.
const char *first_value(const ss_t *ss, const char *name)
{
    const attr *a = attrlist_find(ss->ss_al, name);
    return a && a->values ? a->values->text : nullptr;
}

// Looks at the first value alone and compares case as well, so "yes" does not match "Yes"; a
// missing attribute counts as no match.
bool has(const ss_t *ss, const char *name, const char *value)
{
    const char *v = first_value(ss, name);
    return v && strcmp(v, value) == 0;
}

// Both conditions must hold, so a record of another level that carries the attribute is not one
// here, although some checks below test the attribute alone.
bool synthetic_full(const ss_t *ss)
{
    return ss->ss_level == 0 && has(ss, "*Synthetic full", "Yes");
}

// Whether one of name's values is text.
bool holds_value(const ss_t *ss, const char *name, const char *text)
{
    // Values are compared as text, so a time has to be given in the same decimal form as the
    // attribute stores it.
    const attr *a = attrlist_find(ss->ss_al, name);
    for (const val *v = a ? a->values : nullptr; v; v = v->next)
        if (strcmp(v->text, text) == 0)
            return true;
    return false;
}

std::string id_of(const ss_t *ss)
{
    char buf[QJUI_STRING_SIZE] = {};
    qjui_to_string(&ss->ss_ssid, buf, 1);
    return buf;
}

// The format must take id, host and name in that order, followed by a and then b when they are
// given. Since b is tested first, pass b only together with a.
errinfo *named(int msgnum, int code, const char *format, const ss_t *ss, const char *a = nullptr,
               const char *b = nullptr)
{
    const std::string id = id_of(ss);
    const char *host = ss->ss_host ? ss->ss_host : "";
    const char *name = ss->ss_name ? ss->ss_name : "";
    if (b)
        return msg_create(msgnum, code, format, ARGDESC_STRING, id.c_str(), ARGDESC_STRING, host,
                          ARGDESC_STRING, name, ARGDESC_STRING, a, ARGDESC_STRING, b);
    if (a)
        return msg_create(msgnum, code, format, ARGDESC_STRING, id.c_str(), ARGDESC_STRING, host,
                          ARGDESC_STRING, name, ARGDESC_STRING, a);
    return msg_create(msgnum, code, format, ARGDESC_STRING, id.c_str(), ARGDESC_STRING, host,
                      ARGDESC_STRING, name);
}

bool backup_time(const ss_t *ss, int64_t *out)
{
    return get_backup_time_from_ss(ss, 1, out) != 0;
}

errinfo *bad_backup_time(const ss_t *ss, int code)
{
    return named(85405, code, "saveset %s (%s:%s) contains invalid backup time attribute.\n", ss);
}

}  // namespace

// The tests run from incomplete to not browsable to anchor, and the first failure is returned. A
// null result with *anchor 0 means that no older save set has to be looked up for this record, or
// that rehydrate cut the checks short.
errinfo *csc_check_ss_state(const ss_t *ss, int link_required, int64_t *anchor,
                            int check_incomplete, int rehydrate)
{
    *anchor = 0;
    if (check_incomplete && (ss->ss_flags & kIncomplete))
        return named(90893, 2,
                     "Saveset %s (%s:%s) is invalid for this operation: saveset incomplete.\n", ss);
    // Rehydration stops here, so a save set that is no longer browsable passes and no anchor time
    // is demanded of it.
    if (rehydrate)
        return nullptr;
    if (ss->ss_flags & kNotBrowsable)
        return named(90894, 2,
                     "Saveset %s (%s:%s) is invalid for this operation: no longer browsable.\n",
                     ss);
    // An ordinary full needs no older save set. A synthetic full is level 0 too but goes on,
    // because it must name an anchor like a non-full.
    if (ss->ss_level == 0 && !has(ss, "*Synthetic full", "Yes"))
        return nullptr;
    const char *a = first_value(ss, "*anchor save set time");
    if (a && *a) {
        *anchor = strtoll(a, nullptr, 10);
        // *anchor is already set at this point, so the caller has the time even when 90896 is
        // returned. The level test exempts a synthetic full from needing the lookup attribute.
        if (link_required && ss->ss_level > 0 &&
            !has(ss, "*ss index lookup for renamed dir", "Enabled"))
            return named(90896, 2,
                         "Saveset %s (%s:%s) is invalid for this operation: '%s' attribute is not "
                         "enabled. Ensure that attribute '%s' is set for all clients using "
                         "Synthetic Full, and perform a Full backup as a basis for future "
                         "Synthetic Full backups. \n",
                         ss, kRenamedLiteral, kRenamedLiteral);
        return nullptr;
    }
    return named(90895, 2,
                 "Saveset %s (%s:%s) is invalid for this operation: non-full backup index entry "
                 "missing anchor time.\n",
                 ss);
}

errinfo *csc_check_index_link(ss_node *node, csc_chain *state, int require, int check_link,
                              csc_members *members)
{
    const ss_t *ss = node->ss;
    state->level = ss->ss_level;
    // At capacity further nodes are left out of the array without an error, while the link checks
    // below still run for them.
    if (members->count < members->capacity)
        members->nodes[members->count++] = node;
    int64_t src = 0;
    // src stays 0 unless the node is rehydrated and names a source; the comparisons below require
    // src to be above 0, so an unknown source cannot match a range end of 0.
    if (has(ss, "*Rehydrated", "Yes")) {
        const char *s = first_value(ss, "*source saveset times");
        if (s && *s)
            src = strtoll(s, nullptr, 10);
    }
    int64_t b = 0;
    if (!backup_time(ss, &b))
        return bad_backup_time(ss, 85000);
    // 0 stands for "not set yet", so the time of the first, newest member is kept through the rest
    // of the walk.
    if (state->first_backup_time == 0)
        state->first_backup_time = b;
    if (ss->ss_level == 0) {
        if (!require || has(ss, "*Synthetic full", "Yes"))
            return nullptr;
        // No range has been seen from a newer member, so this full's own save time becomes the
        // start of the chain.
        if (state->low == 0) {
            state->low = ss->ss_time;
            return nullptr;
        }
        // The ranges of the newer members should start at this full or at the save set it was
        // rehydrated from. With low 500, save time 900 and source 500 the full passes; with source
        // 700 it gets the error.
        if (state->low == ss->ss_time || src <= 0 || state->low == src)
            return nullptr;
        return named(90897, 85000,
                     "Saveset %s (%s:%s) is invalid for Synthetic Full: Non-full saveset index "
                     "attribute '%s' not correctly linked to this saveset.\n",
                     ss, "*ss index time range");
    }
    int64_t lo = 0, hi = 0;
    const char *range = first_value(ss, "*ss index time range");
    if (range && *range && str_to_timerange(range, &lo, &hi)) {
        // A high of 0 marks a chain without a range so far; the first one found is taken as it is
        // and sets the bounds that later members are compared with.
        if (state->high == 0) {
            state->low = lo;
            state->high = hi;
            state->last_high = hi;
            return nullptr;
        }
        if (!check_link)
            return nullptr;
        // Each older member must share the start of the range and have been saved where the newer
        // member's range ended. After a range of 100 to 300, a save set of time 300 with range 100
        // to 200 fits, and last_high drops to 200 for the next one. A rehydrated member may match
        // by its source time instead.
        if (lo == state->low &&
            (state->last_high == ss->ss_time || (src > 0 && state->last_high == src))) {
            state->last_high = hi;
            return nullptr;
        }
        members->nodes[0] = node;
        members->count = 1;
        state->low = lo;
        state->high = hi;
        const std::string id = id_of(ss);
        return msg_create(84538, 2,
                          "Saveset index attribute '%s' not correctly linked to saveset %s "
                          "(%s:%s).\n",
                          ARGDESC_STRING, "*ss index time range", ARGDESC_STRING, id.c_str(),
                          ARGDESC_STRING, ss->ss_host ? ss->ss_host : "", ARGDESC_STRING,
                          ss->ss_name ? ss->ss_name : "");
    }
    // Without require, a missing or unreadable range passes and leaves the chain's bounds as they
    // were.
    if (require)
        return named(86446, 2,
                     "Saveset %s (%s:%s) has missing or invalid index attribute '%s'. Ensure "
                     "client attribute '%s' is enabled for this saveset.\n",
                     ss, "*ss index time range", kRenamedLiteral);
    return nullptr;
}

// A save set without a checkpoint id, or with sequence number 1, is a backup of one part. Both
// outputs are set before the checks, so they hold the one-part answer when an error is returned.
errinfo *csc_checkpoint_sequence(const ss_node *node, int *parts, int *is_full)
{
    *parts = 1;
    *is_full = node->ss->ss_level == 0;
    const char *id = first_value(node->ss, "*checkpoint_id");
    if (!id || !*id)
        return nullptr;
    // Names the record that broke the sequence, together with the checkpoint id of the newest
    // part.
    auto invalid = [&](const ss_t *ss) {
        return named(84540, 2, "Saveset %s (%s:%s) Checkpoint ID %s sequence invalid.\n", ss, id);
    };
    const char *seq = first_value(node->ss, "*checkpoint_seq");
    if (!seq || !*seq)
        return invalid(node->ss);
    const long v = strtol(seq, nullptr, 10);
    if (v == 1)
        return nullptr;
    // The older parts must come directly after node, each with the same id, a number one lower and
    // the incomplete flag. For sequence 3 the loop wants 2, then 1, and *parts becomes 3.
    long want = v - 1;
    for (const ss_node *c = node->next; c && want >= 1; c = c->next, --want) {
        const ss_t *ss = c->ss;
        const char *cid = first_value(ss, "*checkpoint_id");
        const char *cseq = first_value(ss, "*checkpoint_seq");
        if (!cid || strcmp(cid, id) != 0 || !cseq || strtol(cseq, nullptr, 10) != want ||
            !(ss->ss_flags & kIncomplete))
            return invalid(ss);
    }
    *parts = static_cast<int>(v);
    return nullptr;
}

// Leaves *current alone unless it is rehydrated, no longer browsable and not itself a synthetic
// full. When no suitable source turns up it also stays where it was, so a non-null *current never
// becomes null here.
void csc_skip_to_rehydration_source(ss_node **current)
{
    const ss_t *ss = *current ? (*current)->ss : nullptr;
    if (!ss || !(ss->ss_flags & kNotBrowsable) || !has(ss, "*Rehydrated", "Yes") ||
        has(ss, "*Synthetic full", "Yes"))
        return;
    const char *s = first_value(ss, "*source saveset times");
    if (!s || !*s)
        return;
    const int64_t source = strtoll(s, nullptr, 10);
    for (ss_node *c = (*current)->next; c; c = c->next) {
        const ss_t *o = c->ss;
        // A synthetic full built from the same source time stands in for the source and is taken
        // as soon as it is met.
        if (has(o, "*Synthetic full", "Yes") && holds_value(o, "*source saveset times", s)) {
            *current = c;
            return;
        }
        // The list runs newest first, so at or below the source time the search is over. A record
        // of exactly that time is accepted only with the kMarked flag and without the
        // not-browsable and incomplete ones.
        if (o->ss_time <= source) {
            if (o->ss_time == source && (o->ss_flags & kMarked) &&
                !(o->ss_flags & (kNotBrowsable | kIncomplete)))
                *current = c;
            return;
        }
    }
}

// *current moves along with the walk, so on a match it already points at the save set found.
errinfo *csc_follow_anchor(ss_node **current, int64_t anchor)
{
    ss_node *start = *current;
    for (ss_node *c = start ? start->next : nullptr; c; c = c->next) {
        // May move c further down the list, never to null; the loop then goes on from the source,
        // and the records in between are not compared with the anchor.
        csc_skip_to_rehydration_source(&c);
        *current = c;
        const ss_t *ss = c->ss;
        int64_t b = 0;
        if (!backup_time(ss, &b))
            return bad_backup_time(ss, 2);
        if (anchor == b)
            return nullptr;
        if (anchor == ss->ss_time) {
            DPRINTF(3,
                    "Anchor time macthes ss_time, not backup time for saveset=%s:%s ss_time=%lld "
                    "backup_time=%lld level=%d flags=0x%x\n",
                    ss->ss_host ? ss->ss_host : "", ss->ss_name ? ss->ss_name : "",
                    static_cast<long long>(ss->ss_time), static_cast<long long>(b), ss->ss_level,
                    ss->ss_flags);
            return nullptr;
        }
        if (!synthetic_full(ss)) {
            // An ordinary save set older than the anchor shows that the anchor's place was passed
            // without a match. Synthetic fulls are exempt, since they can match through their list
            // of source times below.
            if (b < anchor) {
                const std::string a = std::to_string(static_cast<long long>(anchor));
                return msg_create(86447, 2,
                                  "Anchor saveset time %s (%s:%s) not found in media "
                                  "database.\n",
                                  ARGDESC_STRING, a.c_str(), ARGDESC_STRING,
                                  ss->ss_host ? ss->ss_host : "", ARGDESC_STRING,
                                  ss->ss_name ? ss->ss_name : "");
            }
            const char *cid = first_value(ss, "*checkpoint_id");
            const char *cseq = first_value(ss, "*checkpoint_seq");
            // For a finished checkpointed backup of several parts, the checkpoint id is read as
            // the save time of the first part. If that part's backup time is the anchor, the match
            // is the last part, where *current already stands.
            if ((ss->ss_flags & kCheckpointed) && !(ss->ss_flags & kIncomplete) && cid && cseq &&
                strcmp(cseq, "1") != 0) {
                const int64_t first = atoi(cid);
                for (ss_node *p = c->next; p; p = p->next) {
                    if (p->ss->ss_time != first)
                        continue;
                    int64_t pb = 0;
                    if (!backup_time(p->ss, &pb)) {
                        *current = start;
                        return bad_backup_time(p->ss, 2);
                    }
                    if (pb == anchor)
                        return nullptr;
                }
            }
            continue;
        }
        const std::string a = std::to_string(static_cast<long long>(anchor));
        // A synthetic full stands for the save sets it was built from, so an anchor among its
        // source times counts as found.
        if (holds_value(ss, "*source saveset times", a.c_str()))
            return nullptr;
    }
    *current = nullptr;
    return nullptr;
}

// The time is compared in its decimal text form. Candidates older than since are skipped without
// ending the loop, so their order does not matter; one saved exactly at since is still examined.
errinfo *csc_check_already_rehydrated(const ss_node *candidates, int64_t since, int64_t time)
{
    const std::string t = std::to_string(static_cast<long long>(time));
    for (const ss_node *c = candidates; c; c = c->next) {
        const ss_t *ss = c->ss;
        if (ss->ss_time < since)
            continue;
        const char *s = first_value(ss, "*source saveset times");
        if (has(ss, "*Rehydrated", "Yes") && s && t == s) {
            const std::string id = id_of(ss);
            return msg_create(84541, 2,
                              "Dedvane deduplication saveset with save time %s is already "
                              "rehydrated as saveset %s.\n",
                              ARGDESC_STRING, t.c_str(), ARGDESC_STRING, id.c_str());
        }
    }
    return nullptr;
}
