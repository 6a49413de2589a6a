// The check criteria: the start of the chain, the walk down its anchors to a
// full with the member checks, and the answer for the new backup.
#include "qvr/mmdb/check_criteria.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "liblocal/core/qjalloc.h"
#include "liblocal/data/qjuuid.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/sessions/session_attrs.h"
#include "qvr/lib/sessions/mmdb/dedup_ssid.h"
#include "qvr/mmdb/consolidation.h"
#include "qvr/mmdb/csc_checks.h"
#include "qvr/mmdb/pss_expand.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// Stands in for an end time of zero. It is one below the initial next_free, so a synthetic full
// with no later save gets a range that ends at this same value.
constexpr int64_t kEndOfTime = 0x7ffffffe;

// Looks at the first value only; nullptr means that the attribute is missing or has no values.
const char *first_value(const ss_t *ss, const char *name)
{
    const attr *a = attrlist_find(ss->ss_al, name);
    return a && a->values ? a->values->text : nullptr;
}

bool has(const ss_t *ss, const char *name, const char *value)
{
    const char *v = first_value(ss, name);
    return v && strcmp(v, value) == 0;
}

// Both bits of 0x10004 must be set together with the attribute; one bit alone doesn't count as
// aborted.
bool aborted_synthetic(const ss_t *ss)
{
    return (ss->ss_flags & 0x10004) == 0x10004 && has(ss, "*Synthetic full", "Yes");
}

std::string id_of(const ss_t *ss)
{
    char buf[QJUI_STRING_SIZE] = {};
    qjui_to_string(&ss->ss_ssid, buf, 1);
    return buf;
}

std::string num(int64_t v)
{
    return std::to_string(static_cast<long long>(v));
}

void print_bad_backup_time(const ss_t *ss)
{
    const std::string id = id_of(ss);
    msg_print(85405, 2, MSG_STDERR, "saveset %s (%s:%s) contains invalid backup time attribute.\n",
              ARGDESC_STRING, id.c_str(), ARGDESC_STRING, ss->ss_host ? ss->ss_host : "",
              ARGDESC_STRING, ss->ss_name ? ss->ss_name : "");
}

// Counts the save set itself plus one for each listed value: three values give 4. A missing
// attribute or an empty first value gives 1.
int dependents_plus_one(const ss_t *ss)
{
    const attr *a = attrlist_find(ss->ss_al, "*mbs dependents");
    if (!a || !a->values || !a->values->text[0])
        return 1;
    int n = 1;
    for (const val *v = a->values; v; v = v->next)
        ++n;
    return n;
}

// A deep copy through the record's codec; absent when it does not code.
ss_t *copy_record(const ss_t *ss)
{
    // A first pass only counts the encoded bytes, so that the buffer can be sized before anything
    // is written.
    uint64_t size = 0;
    XDR counter{};
    xdrcount_create(&counter, &size);
    const bool_t counted = xdr_ss_t(&counter, const_cast<ss_t *>(ss));
    XDR_DESTROY(&counter);
    // The limit of 1 GiB also keeps the buffer size within the int that the memory stream takes
    // below.
    if (!counted || size > (1u << 30))
        return nullptr;
    std::vector<char> buf(static_cast<size_t>(size) + 4);
    XDR x{};
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    const bool_t encoded = xdr_ss_t(&x, const_cast<ss_t *>(ss));
    XDR_DESTROY(&x);
    // The record must start zeroed: XDR decoding allocates what a null pointer stands for and
    // would write through any other value.
    auto *copy = static_cast<ss_t *>(xcalloc(1, sizeof(ss_t)));
    XDR y{};
    __qjmo_xdrmem_create(&y, buf.data(), static_cast<int>(buf.size()), XDR_DECODE);
    const bool_t decoded = encoded && xdr_ss_t(&y, copy);
    XDR_DESTROY(&y);
    // A failed decode may have filled part of the record, so it is released as a record and not
    // with a plain free.
    if (!decoded) {
        ss_rec_free(copy);
        return nullptr;
    }
    return copy;
}

}  // namespace

// Finds the first save from "from" up to "limit" that is neither a bootstrap nor an index save,
// reading the media database page by page. Without such a save, or when a query fails, the answer
// is limit; it is never less than from.
int64_t next_savetime_after(const char *client, int64_t from, int64_t limit)
{
    int64_t result = limit;
    attr *query = nullptr;
    attrlist_set(&query, "cover no mask", "Yes");
    mmdb_range range{from, limit, 100};
    qjui_t after{};
    bool with_id = false;
    bool done = false;
    while (!done) {
        ssr_rslt *r = old_fetchss_range(client, nullptr, query, &range, 0, nullptr,
                                        with_id ? &after : nullptr, 1);
        if (!r || r->status != 2 || !r->list) {
            ssr_rslt_free(r);
            break;
        }
        // The last record passed over on this page, which is where the next query resumes.
        const ss_t *last = nullptr;
        for (const ss_lst *l = r->list; l; l = l->next) {
            const ss_t *ss = l->ss;
            if (!ss)
                continue;
            const char *name = ss->ss_name ? ss->ss_name : "";
            // These saves don't count as occupying a time. A bootstrap must match by its whole
            // name, while "index:" may stand anywhere in the name.
            if (strcasecmp(name, "bootstrap") == 0 || qj_stristr(name, "index:")) {
                last = ss;
                continue;
            }
            result = ss->ss_time;
            done = true;
            break;
        }
        // Another page is read only if this one held nothing but skipped records. With the last
        // one at time 500, a cont of 2 goes on at 500 behind that record's id, so others of the
        // same second aren't lost; any other nonzero value goes on at 501.
        if (!done && last && r->cont) {
            if (r->cont == 2) {
                range.mr_low = last->ss_time;
                // Copied by value, since the result that holds the record is freed before the next
                // query.
                after = last->ss_ssid;
                with_id = true;
            } else {
                range.mr_low = last->ss_time + 1;
                with_id = false;
            }
        } else {
            done = true;
        }
        ssr_rslt_free(r);
    }
    attrlist_free(query);
    return result < from ? from : result;
}

namespace {

// How one step of the chain's search ends: on to the next step, back to a new
// start (a retry), or out of the search (failed says whether it failed).
enum class pass { go_on, again, stop };

// The working values of one check, shared by its steps.
struct criteria_run {
    // The run is created as {in, out}, so these two must stay the first members and in this order.
    const csc_input *in;
    csc_output *out;
    int64_t end = 0;
    // The low three bits of the mode: 1 asks for a synthetic full, 2 for a catch-up and 4 is what
    // csc_get_savetime uses.
    int op = 0;
    bool synth = false, rehydrate = false, strict = false;

    // The candidates, newest first; records shared with the caller's list
    // unless they came from the media database.
    std::vector<ss_node *> cands{};
    // Decides who owns the records: true means they are freed here or moved into the answer, false
    // means they belong to the caller and only the nodes are freed.
    bool from_db = false;
    std::string client{}, name{};
    // Owned by the run until hand_over passes it to the answer; check_criteria frees whatever is
    // left.
    char *matched = nullptr;
    errinfo *err = nullptr;
    ss_node *head = nullptr;

    int new_level = -5;
    // The lowest level accepted so far, with 10 as the starting value. It is kept over a retry,
    // because the new start is compared with the members accepted before it.
    int lowest = 10;
    // A retry flag stays set until the walk accepts a member. restart_cp asks the walk to take the
    // times from the next member it accepts.
    bool retry = false, restart_cp = false, msft = false, cont = false;
    // Time and id of the first aborted synthetic full met as a start; the new save time has to lie
    // after it.
    int64_t aborted_time = 0;
    std::string aborted_id{};
    ss_node *anchor_member = nullptr, *catchup = nullptr;
    int64_t next_free = 0x7fffffff;
    csc_chain state{};
    // The storage behind members.nodes. It is sized once before the search and must not be resized
    // afterwards, or that pointer would dangle.
    std::vector<ss_node *> room{};
    csc_members members{};
    // A status of 1 stands for the rehydration of a single save set, 3 for a chain that reached
    // its full and 4 for a synthetic full that isn't needed.
    int status = 0, stream_count = 0, accepted = 0;
    int64_t prev = 0, t = 0, cp_time = 0, base_time = 0, newest_time = 0, bt = 0, anchor_time = 0;
    // Where find_start begins. Retries move it towards older candidates; once it is null the
    // search fails for lack of an eligible start.
    ss_node *from = nullptr;
    ss_node *start = nullptr;
    // Kept apart from err because some failures only print a message; check_criteria then adds a
    // general error.
    bool failed = false;
    std::vector<ss_node *> chain{};
    attr *attrs = nullptr;

    bool gather_candidates(errinfo **ret);
    bool sort_candidates(errinfo **ret);
    void free_candidates(bool keep_members, const std::vector<ss_node *> &kept);
    pass find_start();
    pass take_backup_time();
    pass check_anchor_full();
    pass walk_chain();
    void after_walk();
    pass search();
    void fill_answer();
    void refuse_mixed_types();
    void hand_over();
};

// The caller's list (one save-set path for all) or the media database's
// save sets of the client and name. false: the check ends with *ret.
bool criteria_run::gather_candidates(errinfo **ret)
{
    if (in->savesets) {
        // The first save set names the client for the whole list; only the paths of the others are
        // compared with it.
        client = in->savesets->ss->ss_host ? in->savesets->ss->ss_host : "";
        name = in->savesets->ss->ss_name ? in->savesets->ss->ss_name : "";
        for (const ss_node *n = in->savesets; n; n = n->next) {
            const char *other = n->ss->ss_name ? n->ss->ss_name : "";
            if (strncmp(other, name.c_str(), 12288) != 0) {
                // The early return bypasses free_candidates, so the nodes made so far are released
                // here.
                for (ss_node *c : cands)
                    free(c);
                cands.clear();
                *ret = msg_create(91104, 52000,
                                  "Synthetic full client %s: Inconsistent saveset paths: %s and "
                                  "%s. All savesets in a synthetic full must have the samesave set "
                                  "path.\n",
                                  ARGDESC_STRING, client.c_str(), ARGDESC_STRING, name.c_str(),
                                  ARGDESC_STRING, other);
                return false;
            }
            auto *c = static_cast<ss_node *>(xcalloc(1, sizeof(ss_node)));
            // Only the node is new and the record is shared. Sorting relinks the nodes, and the
            // caller's own list must keep its order.
            c->ss = n->ss;
            c->cloneid = n->cloneid;
            cands.push_back(c);
        }
        return true;
    }
    if (!in->client || !in->name) {
        *ret = msg_create(73916, 2, "Specify client and saveset, or SSIDs.\n");
        return false;
    }
    int count = 0;
    ss_node *list = nullptr;
    if (errinfo *e = csc_get_savesets(in, &count, &list, &matched)) {
        // For this mode a failed lookup is no error: the answer is level 0 with status 3, so that
        // a full is run, and *ret stays null.
        if (op == 4) {
            err_free(e);
            out->status = 3;
            out->level = 0;
            *ret = nullptr;
            return false;
        }
        *ret = e;
        return false;
    }
    for (ss_node *n = list; n;) {
        ss_node *next = n->next;
        // Unlinks each node, as the order of the list is rebuilt after sorting.
        n->next = nullptr;
        cands.push_back(n);
        n = next;
    }
    from_db = true;
    client = in->client;
    name = matched ? matched : in->name;
    return true;
}

// Newest first, linked in that order. false: none, the check ends with *ret.
bool criteria_run::sort_candidates(errinfo **ret)
{
    // A stable sort keeps save sets of the same time in the order they arrived in.
    std::stable_sort(cands.begin(), cands.end(), [](const ss_node *a, const ss_node *b) {
        return a->ss->ss_time > b->ss->ss_time;
    });
    // Sorting moves only the vector's pointers, while the search follows next, so the links are
    // set again. Writing i + 1 < size also copes with an empty vector, where size - 1 would wrap
    // round.
    for (size_t i = 0; i + 1 < cands.size(); ++i)
        cands[i]->next = cands[i + 1];
    if (!cands.empty())
        cands.back()->next = nullptr;
    head = cands.empty() ? nullptr : cands.front();
    if (head)
        return true;
    *ret = msg_create(84543, 2,
                      "Internal error: Synthetic full client %s, saveset %s: Saveset list sort "
                      "error.\n",
                      ARGDESC_STRING, client.c_str(), ARGDESC_STRING, name.c_str());
    // check_criteria returns at once after this failure and doesn't reach its own cleanup.
    free(matched);
    matched = nullptr;
    return false;
}

// Frees the candidates' nodes, and the records that came from the media
// database unless they moved into the answer (keep_members).
void criteria_run::free_candidates(bool keep_members, const std::vector<ss_node *> &kept)
{
    for (ss_node *c : cands) {
        // A moved record now belongs to the answer. Its node is freed all the same, because the
        // answer has nodes of its own.
        const bool moved = keep_members && std::find(kept.begin(), kept.end(), c) != kept.end();
        if (from_db && !moved)
            ss_rec_free(c->ss);
        free(c);
    }
    cands.clear();
}

// The newest candidate in the time range from the current one on.
pass criteria_run::find_start()
{
    // Clears what belongs to one attempt. The retry flag, the lowest level and the aborted save
    // set are carried over from earlier attempts on purpose.
    state.count = 0;
    state.high = 0;
    members.count = 0;
    accepted = 0;
    prev = t = cp_time = base_time = 0;
    catchup = nullptr;
    start = nullptr;
    cont = false;
    for (ss_node *c = from; c; c = c->next) {
        const ss_t *ss = c->ss;
        // After a failed member, a save of level 10 can't be the new start; the search looks for a
        // lower level.
        if (retry && ss->ss_level == 10)
            continue;
        const char *cid = first_value(ss, "*checkpoint_id");
        if (cid && *cid) {
            // A checkpoint save counts with the time in its id instead of its save time, which is
            // kept in cp_time. A sequence number other than "1" marks it as a continued part.
            t = strtoll(cid, nullptr, 10);
            cp_time = ss->ss_time;
            const char *seq = first_value(ss, "*checkpoint_seq");
            cont = seq && *seq && strcmp(seq, "1") != 0;
        } else {
            t = ss->ss_time;
            cont = false;
        }
        // Passes over saves after the end time and, unless rehydrating, those of negative level.
        // The time of the last one skipped is remembered as the newer neighbour of the start.
        if (t > end || (!rehydrate && ss->ss_level < 0)) {
            prev = t;
            continue;
        }
        // The new save needs a free second between its neighbours: with a skipped save at 1001 and
        // this one at 1000 there is none.
        if (prev > 0 && ss->ss_time + 1 == prev) {
            err = msg_create(84544, 2,
                             "(%s:%s): Not enough time between exsiting save times %s and %s "
                             "to create a synthetic full saveset using end time %s\n.",
                             ARGDESC_STRING, client.c_str(), ARGDESC_STRING, name.c_str(),
                             ARGDESC_STRING, num(ss->ss_time).c_str(), ARGDESC_STRING,
                             num(prev).c_str(), ARGDESC_STRING, num(end).c_str());
            break;
        }
        // Nothing newer was skipped, so the start's own time serves as the neighbour in the later
        // rehydration check.
        if (prev <= 0)
            prev = t;
        start = c;
        break;
    }
    if (err) {
        failed = true;
        return pass::stop;
    }
    if (!start) {
        err = msg_create(84545, 2,
                         "Synthetic full client %s, saveset %s: No eligible savesets found in "
                         "specified time range.\n",
                         ARGDESC_STRING, client.c_str(), ARGDESC_STRING, name.c_str());
        failed = true;
        return pass::stop;
    }
    return pass::go_on;
}

// The start's backup time, the anchor time of the answer.
pass criteria_run::take_backup_time()
{
    newest_time = base_time = t;
    if (!get_backup_time_from_ss(start->ss, 1, &bt)) {
        print_bad_backup_time(start->ss);
        failed = true;
        return pass::stop;
    }
    if (cont) {
        // The start continues a checkpointed save. Its backup time may not lie after the
        // checkpoint's: 1200 with a checkpoint at 1000 becomes 1000, until the walk takes the
        // times from an accepted member.
        restart_cp = true;
        bt = std::min(bt, t);
    }
    anchor_time = bt;
    return pass::go_on;
}

// A full at the start: an aborted synthetic one is passed over, any other
// ends the search but for a synthetic full over a deduplicated full.
pass criteria_run::check_anchor_full()
{
    if (start->ss->ss_level != 0)
        return pass::go_on;
    anchor_member = start;
    if (aborted_synthetic(start->ss)) {
        // The first aborted full is just remembered. Each further one prints a warning, since
        // aborted saves take up times that the new one could need.
        if (aborted_id.empty()) {
            aborted_time = start->ss->ss_time;
            aborted_id = id_of(start->ss);
        } else {
            const std::string id = id_of(start->ss);
            msg_print(89865, 52000, MSG_STDERR,
                      "Savesets at savetimes %s and %s for saveset %s:%s represent "
                      "aborted synthetic full savesets. A valid save time may not be "
                      "available to generate a new synthetic full saveset, so we "
                      "recommend deleting these aborted savesets %s and %s to ensure a "
                      "valid save time is available.\n",
                      ARGDESC_STRING, num(start->ss->ss_time).c_str(), ARGDESC_STRING,
                      num(aborted_time).c_str(), ARGDESC_STRING, client.c_str(), ARGDESC_STRING,
                      name.c_str(), ARGDESC_STRING, id.c_str(), ARGDESC_STRING, aborted_id.c_str());
        }
        // Continues below the aborted full, which moves the start on and keeps the search from
        // meeting it again.
        from = start->next;
        return pass::again;
    }
    int64_t a = 0;
    if ((err = csc_check_ss_state(start->ss, 0, &a, 1, rehydrate))) {
        failed = true;
        return pass::stop;
    }
    // For other backups a full at the start is the whole chain. The search stops here with failed
    // unset, which is a success that skips the walk and after_walk.
    if (!synth) {
        if ((err = csc_check_index_link(start, &state, strict, 0, &members))) {
            failed = true;
            return pass::stop;
        }
        // Newer members were rejected before this full was reached: the new backup takes the
        // lowest level accepted so far, or 9 if there was none below 10.
        if (retry)
            new_level = lowest == 10 ? 9 : lowest;
        stream_count = dependents_plus_one(start->ss);
        return pass::stop;
    }
    if (!is_dedupss(start->ss)) {
        const std::string id = id_of(start->ss);
        err = msg_create(84546, 2,
                         "Most recent saveset %s (%s:%s) in time range is full, "
                         "synthetic full unnecessary.\n",
                         ARGDESC_STRING, id.c_str(), ARGDESC_STRING, client.c_str(), ARGDESC_STRING,
                         name.c_str());
        // This status outlives the failure, so a caller can tell "not needed" from "not possible".
        status = 4;
        failed = true;
        return pass::stop;
    }
    return pass::go_on;
}

// Down the anchors from the start to a full, checking every member; a member
// that fails a check restarts the search after it (a retry) unless synthetic.
pass criteria_run::walk_chain()
{
    ss_node *c = start;
    bool restart = false;
    // Gets the address of c and may move it, so the walk need not begin at the start itself.
    csc_skip_to_rehydration_source(&c);
    while (c && !restart && !failed) {
        DPRINTF(3, "check criteria validating saveset %s, level %d.\n", id_of(c->ss).c_str(),
                c->ss->ss_level);
        int parts = 1, is_full = 0;
        if ((err = csc_checkpoint_sequence(c, &parts, &is_full))) {
            failed = true;
            break;
        }
        int64_t anchor = 0;
        bool skip = false;
        // Checks the records of one checkpoint sequence in turn; an ordinary save set is a
        // sequence of one. The link is checked only if the state was good, and strictly only
        // outside a longer sequence.
        for (int i = 0; i < parts; ++i) {
            const bool first = i == 0;
            errinfo *e = csc_check_ss_state(c->ss, strict, &anchor, first, rehydrate);
            if (!e)
                e = csc_check_index_link(c, &state, strict && parts == 1, strict && first,
                                         &members);
            if (e) {
                // Three outcomes: an aborted synthetic full is passed over, a synthetic full fails
                // with the error, and any other backup starts again below the bad sequence.
                if (aborted_synthetic(c->ss)) {
                    err_free(e);
                    skip = true;
                } else if (synth) {
                    err = e;
                    failed = true;
                } else {
                    err_free(e);
                    // Steps over the rest of the sequence. If the second of three parts fails, i
                    // is 1 and two steps lead to the record after the third.
                    for (int k = i; k < parts && c; ++k)
                        c = c->next;
                    retry = true;
                    from = c;
                    restart = true;
                }
                break;
            }
            // Counts records and not sequences, so a sequence of three adds 3 and can't pass for a
            // rehydration of one.
            ++accepted;
            // Moves on between parts but not after the last, so c rests on the final part for the
            // steps below.
            if (i + 1 < parts) {
                ss_node *last = c;
                c = c->next;
                if (!c) {
                    const std::string id = id_of(last->ss);
                    err = msg_create(91105, 83009,
                                     "Saveset %s (%s:%s) checkpoint restart sequence %d "
                                     "invalid.\n",
                                     ARGDESC_STRING, id.c_str(), ARGDESC_STRING, client.c_str(),
                                     ARGDESC_STRING, name.c_str(), ARGDESC_INT, num(parts).c_str());
                    failed = true;
                    break;
                }
            }
        }
        if (failed || restart)
            break;
        // Goes to the next candidate in time order, as the anchor of an aborted save set isn't
        // followed.
        if (skip) {
            c = c->next;
            continue;
        }
        // Takes the times from this accepted member in place of those found at the start.
        if (restart_cp) {
            t = newest_time = base_time = c->ss->ss_time;
            get_backup_time_from_ss(c->ss, 1, &bt);
            anchor_time = bt;
            restart_cp = false;
        }
        // First member accepted after a retry. At level 3, with nothing below 10 accepted before,
        // the new backup gets level 4 and builds on this member. At level 5, with a 3 accepted
        // before, it gets level 5 and the times come from the next member down.
        if (retry) {
            if (state.level < lowest) {
                new_level = state.level + 1;
                catchup = c;
            } else {
                new_level = state.level;
                restart_cp = true;
            }
            retry = false;
        }
        if (synth && has(c->ss, "*MSFT_OPTIMIZED_DEDUP_ENABLED", "Yes"))
            msft = true;
        if (state.level == 0) {
            anchor_member = c;
            status = 3;
            break;
        }
        // Updated after the comparison above, which must see only the earlier members.
        lowest = std::min(lowest, state.level);
        if (!catchup && !synth)
            catchup = c;
        // Moves c to the save set at the anchor time that the state check reported. A missing
        // anchor fails a synthetic full and makes other backups start again.
        if (errinfo *e = csc_follow_anchor(&c, anchor)) {
            if (synth) {
                err = e;
                failed = true;
            } else {
                err_free(e);
                retry = true;
                from = c;
                restart = true;
            }
        }
    }
    // A failure outranks a restart, otherwise the search would go on after an error.
    if (restart && !failed)
        return pass::again;
    return failed ? pass::stop : pass::go_on;
}

// What the walk found: a rehydration of one, a chain without a full (a new
// full, or a failure for a synthetic one), or the synthetic full's time range.
void criteria_run::after_walk()
{
    // Comes first because it replaces the status 3 that a walk ending at a full has set.
    if (rehydrate && accepted == 1) {
        status = 1;
    } else if (!anchor_member) {
        if (synth) {
            err = msg_create(84548, 2,
                             "Synthetic full client %s, saveset %s: operation must "
                             "include one full save.\n",
                             ARGDESC_STRING, client.c_str(), ARGDESC_STRING, name.c_str());
            failed = true;
            return;
        }
        // No full to build on, so the new backup has to be one.
        new_level = 0;
    } else if (synth) {
        // The new save time must lie after the start, an aborted full and a checkpoint's own save
        // time. A start at 1000 gives 1001, an aborted full at 1005 raises it to 1006, and a
        // checkpoint save at 1010 makes it 1011.
        base_time = std::max(aborted_time + 1, base_time + 1);
        if (cp_time >= base_time)
            base_time = cp_time + 1;
        next_free = next_savetime_after(client.c_str(), base_time, next_free);
    }
}

// The search for the chain, from a new start after every retry.
pass criteria_run::search()
{
    // The order matters: each step relies on the start, times and flags that the ones before it
    // have set. The first result other than go_on ends this attempt.
    for (auto step : {&criteria_run::find_start, &criteria_run::take_backup_time,
                      &criteria_run::check_anchor_full, &criteria_run::walk_chain}) {
        const pass p = (this->*step)();
        if (p != pass::go_on)
            return p;
    }
    after_walk();
    return pass::stop;
}

// The answer's time, level and attributes from the chain found.
void criteria_run::fill_answer()
{
    ss_node *r = members.count > 0 ? members.nodes[0] : start;
    // A catch-up takes its times from the chosen member, which need not be the newest in the
    // chain.
    if (op == 2 && catchup) {
        r = catchup;
        newest_time = r->ss->ss_time;
        if (!get_backup_time_from_ss(r->ss, 1, &bt)) {
            print_bad_backup_time(r->ss);
            failed = true;
            return;
        }
    } else if (rehydrate) {
        if ((err = csc_check_already_rehydrated(head, prev, r->ss->ss_time))) {
            failed = true;
            return;
        }
    }
    out->time = synth ? anchor_time : bt;
    out->level = synth ? 0 : new_level;
    if (synth) {
        // Both ends are usable times: a base of 1001 and a next save at 1500 give "1001:1499".
        attrlist_set(&attrs, "time range sstime",
                     (num(base_time) + ":" + num(next_free - 1)).c_str());
        // A rehydration of one save set isn't marked as a synthetic full.
        if (status != 1)
            attrlist_set(&attrs, "*Synthetic full", "Yes");
        if (!(status == 1 && anchor_member))
            attrlist_set(&attrs, "*anchor save set time", num(anchor_time).c_str());
        if (status != 1 && msft)
            attrlist_set(&attrs, "*MSFT_OPTIMIZED_DEDUP_ENABLED", "Yes");
    } else {
        attrlist_set(&attrs, "*anchor save set time", num(bt).c_str());
        // The index range would begin after it ends, so the backup is refused.
        if (state.low > newest_time) {
            const std::string id = id_of(r->ss);
            msg_print(147228, 5, MSG_STDERR,
                      "Failed to run catchup-incremental backup. The saveset %s (%s:%s) "
                      "contains invalid anchor save set time attribute.\n",
                      ARGDESC_STRING, id.c_str(), ARGDESC_STRING, client.c_str(), ARGDESC_STRING,
                      name.c_str());
            failed = true;
            return;
        }
        // With a single member the range shrinks to that one time, as in "1000:1000".
        const int64_t low = members.count == 1 ? newest_time : state.low;
        attrlist_set(&attrs, "*ss index time range", (num(low) + ":" + num(newest_time)).c_str());
    }
    // csc_get_savetime uses op 4 and reads its start time from this attribute.
    if ((rehydrate && accepted == 1) || op == 4)
        attrlist_set(&attrs, "*backup start time", num(bt).c_str());
    // Taken from the newest candidate, even if that one isn't part of the chain. The record is
    // still needed here, so this has to happen before the candidates are freed.
    const attr *features = attrlist_find(head->ss->ss_al, "saveset features");
    if (features && features->values && features->values->text[0])
        attrlist_setlist(&attrs, "saveset features", features->values);
}

// A synthetic full takes block-based or file backups, never both.
void criteria_run::refuse_mixed_types()
{
    // Looks at all candidates and not just at the chain. A save set without the attribute counts
    // as a file backup.
    bool block = false, file = false;
    for (const ss_node *c : cands)
        (has(c->ss, "*BlockBasedBackup", "Yes") ? block : file) = true;
    if (block && file) {
        err = msg_create(102541, 53000,
                         "Synthetic full saveset (%s:%s) cannot include both block-based and "
                         "non-block-based backup types.\n",
                         ARGDESC_STRING, client.c_str(), ARGDESC_STRING, name.c_str());
        failed = true;
    }
}

// The answer takes the attributes, the name and, for a synthetic full, its
// own list of the chain's members.
void criteria_run::hand_over()
{
    out->status = status;
    out->attrs = attrs;
    // Cleared once handed over, like matched below, so that the final cleanup doesn't free what
    // the answer owns.
    attrs = nullptr;
    out->name = matched;
    matched = nullptr;
    out->stream_count = stream_count;
    if (!synth) {
        free_candidates(false, {});
        return;
    }
    // Appending through a pointer to the last link keeps the chain's order without a special case
    // for the first node.
    ss_node **tail = &out->valid_ss_list;
    for (ss_node *m : chain) {
        auto *n = static_cast<ss_node *>(xcalloc(1, sizeof(ss_node)));
        n->ss = m->ss;
        n->cloneid = m->cloneid;
        // A record of the caller's list is copied: the answer owns its list.
        if (!from_db)
            n->ss = copy_record(m->ss);
        // A record that couldn't be copied is left out and not counted, so the count agrees with
        // the list.
        if (!n->ss) {
            free(n);
            continue;
        }
        *tail = n;
        tail = &n->next;
        ++out->valid_ss_cnt;
    }
    // Has to follow the loop, because chain points at the candidates' nodes. Database records in
    // the chain are spared, as the answer holds them now.
    free_candidates(from_db, chain);
    if (out->valid_ss_cnt > 0 && out->valid_ss_list->ss &&
        attrlist_find(out->valid_ss_list->ss->ss_al, "*mbs dependents"))
        err = expand_pss_ss(out);
    if (err)
        out->status = 0;
}

}  // namespace

// Gathers and sorts the candidates, repeats the search until it stops asking for another start,
// then fills in the answer and hands it over. Returns null on success; otherwise the caller gets
// the error, while out->status may still tell why. The answer's attributes, name and list belong
// to out and are released with csc_output_clear.
errinfo *check_criteria(const csc_input *in, csc_output *out)
{
    criteria_run run{in, out};
    run.end = in->end_time ? in->end_time : kEndOfTime;
    // Returns before the output is cleared, so out keeps its former content on this error.
    if (run.end < in->start_time)
        return msg_create(73915, 2, "End time must be later than start time.\n");
    run.op = in->mode & 7;
    // Rehydration is a separate bit, so mode 9 asks for a synthetic full and a rehydration
    // together.
    run.synth = run.op == 1;
    run.rehydrate = (in->mode & 8) != 0;
    run.strict = !run.rehydrate && run.op != 2;
    csc_output_clear(out);

    errinfo *ret = nullptr;
    // A false result doesn't imply an error: ret is null when a failed lookup was answered with a
    // full.
    if (!run.gather_candidates(&ret) || !run.sort_candidates(&ret))
        return ret;
    // A catch-up accepts levels 1 to 10 and takes 10 for anything else, so a level of 0 becomes
    // 10. The walk may replace this value.
    run.new_level = run.op == 4   ? 10
                    : run.op == 2 ? (in->level >= 1 && in->level <= 10 ? in->level : 10)
                                  : -5;
    // There is a slot for every candidate, and the storage must have its final size before members
    // takes its address.
    run.room.resize(run.cands.size() + 1);
    run.members = {run.room.data(), 0, static_cast<int>(run.cands.size())};
    run.from = run.head;
    while (run.search() == pass::again) {
    }

    run.chain.assign(run.members.nodes, run.members.nodes + run.members.count);
    if (!run.failed)
        run.fill_answer();
    // Tested again at each stage, since filling the answer can fail too.
    if (!run.failed && run.synth)
        run.refuse_mixed_types();
    if (!run.failed) {
        run.hand_over();
    } else {
        out->status = run.status == 4 ? 4 : 0;
        if (!run.err)
            run.err = msg_create(84549, 2,
                                 "Synthetic full client %s, saveset %s: Synthetic full criteria "
                                 "not met.\n",
                                 ARGDESC_STRING, run.client.c_str(), ARGDESC_STRING,
                                 run.name.c_str());
        run.free_candidates(false, {});
    }
    // Catches a search that succeeded but left no members; a synthetic full can't be made from
    // nothing.
    if (run.synth && run.chain.empty() && out->status != 4) {
        out->status = 0;
        if (!run.err)
            run.err = msg_create(84550, 2,
                                 "Synthetic full client %s, saveset %s: No valid savesets found.\n",
                                 ARGDESC_STRING, run.client.c_str(), ARGDESC_STRING,
                                 run.name.c_str());
    }
    // Still set only if the check failed after building attributes; hand_over has cleared it
    // otherwise.
    attrlist_free(run.attrs);
    free(run.matched);
    return run.err;
}

errinfo *csc_get_savetime(const char *client, const char *name, int level, int64_t *start,
                          int64_t *range_low, int64_t *range_high, int block_based, int *count,
                          int64_t *time, int *level_out, int *status)
{
    // Zeroes the results first, so an early return leaves defined values. Each output pointer may
    // be null.
    for (int64_t *p : {start, range_low, range_high, time})
        if (p)
            *p = 0;
    for (int *p : {count, level_out, status})
        if (p)
            *p = 0;
    if (!client || !*client || !name || !*name)
        return msg_create(134825, 55000, "Unable to get savetime: Invalid parameters.\n");
    if (level != -10)
        return msg_create(134826, 55000,
                          "Unable to get savetime for client %s, saveset %s: Requested level "
                          "should be '%s' to use this function.\n",
                          ARGDESC_STRING, client, ARGDESC_STRING, name, ARGDESC_STRING,
                          "incr_synth_full");
    // Runs the check in mode 4 for the incremental synthetic level, then picks the single results
    // out of its attributes.
    csc_input in{};
    in.client = client;
    in.name = name;
    in.mode = 4;
    in.level = -10;
    in.block_based = block_based ? 1 : 0;
    csc_output out{};
    errinfo *err = check_criteria(&in, &out);
    // Set before the error is looked at, so the caller learns the status of a failed check as
    // well.
    if (status)
        *status = out.status;
    if (err) {
        csc_output_clear(&out);
        return err;
    }
    if (count)
        *count = out.stream_count;
    if (level_out)
        *level_out = out.level;
    // Level 0 asks for a full, which depends on no earlier save: the times and the range stay
    // zero.
    if (out.level != 0) {
        const attr *bst = attrlist_find(out.attrs, "*backup start time");
        if (start && bst && bst->values)
            *start = strtoll(bst->values->text, nullptr, 10);
        const attr *range = attrlist_find(out.attrs, "*ss index time range");
        if (range && range->values) {
            int64_t lo = 0, hi = 0;
            // The count, level and start time have already been delivered when a malformed range
            // is reported.
            if (!str_to_timerange(range->values->text, &lo, &hi)) {
                csc_output_clear(&out);
                return msg_create(90532, 52000,
                                  "The format of the '%s' attribute in the check criteria result "
                                  "is not valid.\n",
                                  ARGDESC_STRING, "89896:*ss index time range");
            }
            if (range_low)
                *range_low = lo;
            if (range_high)
                *range_high = hi;
        } else {
            // A missing range is only logged; both ends remain zero and the call succeeds.
            DPRINTF(5, "Attribute '%s' is undefined in the check criteria result.\n",
                    "*ss index time range");
        }
        if (time)
            *time = out.time;
    }
    // Comes last, as the attribute texts parsed above belong to out.
    csc_output_clear(&out);
    return err;
}
