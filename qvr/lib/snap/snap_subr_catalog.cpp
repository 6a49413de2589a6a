// The snapshot catalogue over the media database: cover, snapshot and metadata save sets.
#include "qvr/lib/snap/snap_subr_catalog.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_names.h"
#include "qvr/lib/sessions/mmdb/mdb_services.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_cover.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// These three texts serve twice: as attribute names set to "Yes" in a range query, and as the
// selection argument that fits compares when searching a result already fetched. Changing a text
// changes both the query and the filter.
constexpr const char *SNAPS_ONLY = "fetch snapshots only";
constexpr const char *COPIES_ONLY = "fetch backup copies only";
constexpr const char *COVER_NO_MASK = "cover no mask";

// The returned string is a temporary in the message calls, so its c_str() stays valid until the
// call that uses it has finished, but must not be kept longer.
std::string tstr(int64_t t)
{
    return std::to_string(t);
}
std::string idstr(const qjui_t &id)
{
    // The text is built in this local buffer and copied into the returned std::string before the
    // buffer goes out of scope.
    char b[QJUI_STRING_SIZE];
    return qjui_to_string(&id, b, 0);
}

// Rejects zero and the largest signed 32-bit value, 2147483647, as cover times. Other values pass,
// negative ones included, so this is not a full range check.
bool bad_time(int64_t t)
{
    return t == 0 || t == 0x7FFFFFFF;
}

// An absent attribute, or one without a value, counts as false. The record is dereferenced without
// a check, so callers must rule out a null pointer first, as the is_ methods do.
int attr_true(const ss_t *ss, const char *name)
{
    const attr *a = attrlist_find(ss->ss_al, name);
    return a && a->values && attr_to_bool(a, 1);
}

// The pointer returned points into the record's own attribute list. It must be used or copied
// before the record is freed. A null record, a missing attribute and an attribute without values
// all give null.
const char *first_value(const ss_t *ss, const char *name)
{
    const attr *a = ss ? attrlist_find(ss->ss_al, name) : nullptr;
    return a && a->values ? a->values->text : nullptr;
}

// The connection prologue: 0 when the media database answers.
struct prologue_msgs {
    int err_num;
    // This format takes exactly one string, the error text from the database client, while
    // down_fmt takes no arguments. A new message set must keep to that.
    const char *err_fmt;
    int down_num;
    const char *down_fmt;
};
// Selects the server before asking for the status. The range and record queries in this file take
// no server argument, so the fetch methods call this first and stop when it returns -1.
int connect(const char *server, const prologue_msgs &m)
{
    mmdb_control(0);
    mmdb_server(server);
    if (mmdb_getstatus() >= 0)
        return 0;
    // A negative status is reported in one of two ways: with the client's error text when it has
    // an error to give, otherwise with the fixed "not responding" message. A null text is printed
    // as an empty string.
    if (const errinfo *e = mmdb_get_error())
        msg_print(m.err_num, 85002, MSG_STDERR, m.err_fmt, ARGDESC_STRING, e->text ? e->text : "");
    else
        msg_print(m.down_num, 85002, MSG_STDERR, m.down_fmt);
    return -1;
}

// The range query; an error result is posted and freed (absent returned).
ssr_rslt *range_query(const char *client, const char *ssname, const attr *query, mmdb_range range,
                      int flag)
{
    // The range is this method's own copy, so passing its address leaves the caller's value alone.
    // The query attributes still belong to the caller, who frees them after the call.
    ssr_rslt *r = old_fetchss_range(client, ssname, query, &range, 0, nullptr, &Zero_qjui, flag);
    if (!r)
        return nullptr;
    // The error is part of the result, so it has to be posted before the result is freed. An empty
    // list with a good status is not an error and is returned as it is; callers must test r->list
    // themselves.
    if (r->status != MMDB_OK) {
        msg_post(MSG_STDERR, &r->err);
        ssr_free(r);
        return nullptr;
    }
    return r;
}

// The first record of a result, the rest freed.
ss_t *take_first(ssr_rslt *r)
{
    ss_t *ss = nullptr;
    if (r && r->list) {
        // The record is detached from its node before the result is freed; otherwise ssr_free
        // would release the record about to be returned. The caller then owns it and frees it with
        // ss_rec_free. A null result or an empty list gives null.
        ss = r->list->ss;
        r->list->ss = nullptr;
    }
    ssr_free(r);
    return ss;
}

attr *query_of(const char *name, const char *value, const char *name2 = nullptr,
               const char *value2 = nullptr)
{
    // The list starts empty and attrlist_set builds it up through the pointer. The caller owns the
    // list and frees it with attrlist_free once the query has returned.
    attr *q = nullptr;
    attrlist_set(&q, name, value);
    if (name2)
        attrlist_set(&q, name2, value2);
    return q;
}

ss_t *cover_query(const char *client, int64_t t, const char *selection, int flag)
{
    attr *q = query_of(selection, "Yes");
    // The range starts and ends at the same time, so a cover time of 1000 asks for 1000 to 1000.
    // The selection attribute decides whether snapshots or backup copies of that cover are wanted.
    ss_t *ss = take_first(range_query(client, nullptr, q, {t, t, 0}, flag));
    attrlist_free(q);
    return ss;
}

// This set is shared by the lookup by cover time and the lookup by cover id, so both report a
// connection failure with the same numbers and text. SS_MSGS and ALL_MSGS are shared in the same
// way, and SESSION_MSGS by the three session fetches.
const prologue_msgs PIT_MSGS = {
    138090, "Unable to fetch the snap-set contained within given cover save-set: %s.\n", 86589,
    "Unable to fetch the snap-set contained within given cover save-set: the media database is "
    "not responding.\n"};
const prologue_msgs SS_MSGS = {
    138091,
    "Unable to fetch the first available conventional save-set record contained within given "
    "cover save-set: %s.\n",
    86592,
    "Unable to fetch the first available conventional save-set record contained within given "
    "cover save-set: the media database is not responding.\n"};
const prologue_msgs ALL_MSGS = {
    138092,
    "Unable to fetch all save-sets records that are contained within given cover save-set: %s.\n",
    86595,
    "Unable to fetch all save-sets records that are contained within given cover save-set: the "
    "media database is not responding.\n"};
const prologue_msgs SESSION_MSGS = {
    138089, "Unable to fetch all save-sets records within a given snapshot session: %s.\n", 86578,
    "Unable to fetch all save-sets records within a given snapshot session: the media database "
    "is not responding.\n"};

void missing(int num, const char *fmt, int code = 85002)
{
    // The text is passed as the format with no arguments after it, so it must not contain a
    // percent conversion.
    msg_print(num, code, MSG_STDERR, fmt);
}

// Tries the cover-based query first and, if that yields nothing, looks for a record saved at
// exactly that time. The second try helps when the caller passes the snapshot's own time instead
// of the cover's. The connection must already be made.
ss_t *pit_given_time(const char *server, const char *client, int64_t t, int flag)
{
    ss_t *ss = cover_query(client, t, SNAPS_ONLY, flag);
    if (!ss) {
        // This is only a notice that the first query came back empty; the failure message follows
        // further down if the direct fetch finds nothing either.
        msg_print(31958, 84004, MSG_STDERR,
                  "Cover-time based query did not find any snap-sets in server [%s] for time of "
                  "[%s].\n",
                  ARGDESC_HOST, server, ARGDESC_STRING, tstr(t).c_str());
        DPRINTF(0, "Will attempt fetching snap-set directly.\n");
        ss = fetchss_time(client, t, 1);
        if (!ss)
            msg_print(31959, 85004, MSG_STDERR,
                      "No snap-sets found in QX server [%s] for time of [%s].\n", ARGDESC_HOST,
                      server, ARGDESC_STRING, tstr(t).c_str());
        else if (!attr_true(ss, "*snapset")) {
            // The direct fetch goes by client and time alone and can return any kind of save set,
            // so a record not marked as a snapshot is dropped here.
            DPRINTF(2, "SS is found given time [%s] but is not a snap-set.", tstr(t).c_str());
            ss_rec_free(ss);
            ss = nullptr;
        }
    }
    // This check covers both routes, so a record from the cover query is tested too. When nothing
    // was found, is_pitss posts its own missing-record message and returns 0, and the method ends
    // here with null.
    if (!is_pitss(ss)) {
        ss_rec_free(ss);
        return nullptr;
    }
    return ss;
}

// Works like pit_given_time but asks for a backup copy. The direct fetch must turn away snapshots
// and covers, because a cover has a record of its own at the very time being searched.
ss_t *ss_given_time(const char *server, const char *client, int64_t t, int flag)
{
    ss_t *ss = cover_query(client, t, COPIES_ONLY, flag);
    if (!ss) {
        msg_print(31960, 84004, MSG_STDERR,
                  "Cover-time based query did not find any save-sets in server [%s] for time of "
                  "[%s].\n",
                  ARGDESC_HOST, server, ARGDESC_STRING, tstr(t).c_str());
        DPRINTF(0, "Will attempt fetching save-set directly.\n");
        ss = fetchss_time(client, t, 1);
        if (!ss)
            msg_print(31961, 85004, MSG_STDERR,
                      "No save-sets found in QX server [%s] for time of [%s].\n", ARGDESC_HOST,
                      server, ARGDESC_STRING, tstr(t).c_str());
        else if (attr_true(ss, "*snapset") || attr_true(ss, "*coverset")) {
            DPRINTF(2, "SS [%s] is found given time [%s] but is either a snap-set or cover-set.\n",
                    idstr(ss->ss_ssid).c_str(), tstr(t).c_str());
            ss_rec_free(ss);
            ss = nullptr;
        }
    }
    // is_savess is stricter than the test above: it also rejects stream metadata save sets,
    // whichever of the two queries returned the record.
    if (!is_savess(ss)) {
        ss_rec_free(ss);
        return nullptr;
    }
    return ss;
}

// Runs one query for snapshots and one for backup copies and joins the two lists. A failed query
// makes the whole call return null, while an empty list from one of them is accepted and only
// traced.
ss_lst *all_given_cvrtime(const char *server, const char *client, int64_t t, int flag)
{
    attr *q = query_of(SNAPS_ONLY, "Yes");
    ssr_rslt *snaps = range_query(client, nullptr, q, {t, t, 0}, flag);
    attrlist_free(q);
    if (!snaps)
        return nullptr;
    if (!snaps->list)
        DPRINTF(2, "no snap-set in QX Server [%s] for time of [%s].\n", server, tstr(t).c_str());
    q = query_of(COPIES_ONLY, "Yes");
    ssr_rslt *copies = range_query(client, nullptr, q, {t, t, 0}, flag);
    attrlist_free(q);
    if (!copies) {
        // The snapshot result is already held at this point, so it has to be released when the
        // second query fails.
        ssr_free(snaps);
        return nullptr;
    }
    if (!copies->list)
        DPRINTF(2, "no save-sets in QX Server [%s] for time of [%s].\n", server, tstr(t).c_str());
    ss_lst *head = snaps->list;
    // The nodes now belong to head. Clearing the pointer keeps ssr_free from releasing them, and
    // the copies list is detached for the same reason.
    snaps->list = nullptr;
    // tail points at the link to fill rather than at a node, so an empty snapshot list needs no
    // special case: the loop does not run and the copies become the head. With two snapshots and
    // three copies the result is five nodes, snapshots first.
    ss_lst **tail = &head;
    while (*tail)
        tail = &(*tail)->next;
    *tail = copies->list;
    copies->list = nullptr;
    ssr_free(snaps);
    ssr_free(copies);
    if (!head)
        msg_print(41928, 85004, MSG_STDERR,
                  "No save-sets found in QX server [%s] for time of [%s].\n", ARGDESC_HOST, server,
                  ARGDESC_STRING, tstr(t).c_str());
    return head;
}

// The cover ids of a list of snapshot save sets, their cover records
// fetched. ok false when a record has no cover.
ss_lst *covers_of(ss_lst *list, bool &ok)
{
    ok = true;
    std::vector<qjui_t> ids;
    for (ss_lst *n = list; n; n = n->next) {
        const char *v = first_value(n->ss, "*coverid");
        qjui_t id{};
        // One record without a readable cover id abandons the whole list, and the ids gathered so
        // far are dropped. The null test comes first so that string_to_qjui is not given a null
        // text.
        if (!v || string_to_qjui(v, &id, nullptr) < 0) {
            msg_print(86566, 85002, MSG_STDERR,
                      "Found a snap-set without cover. This should not happen.\n");
            ok = false;
            return nullptr;
        }
        DPRINTF(2, "Found cvsssid of [%s]\n", v);
        ids.push_back(id);
    }
    return fetchcvr_ids(static_cast<uint32_t>(ids.size()), ids.data(), 1);
}

// Common path for the three fetches that go from a snapshot or session id to covers: connect, find
// the save sets carrying that id, then fetch the covers they name. empty_fmt takes the server and
// the id, none_fmt only the id.
ss_lst *by_session_attr(const char *server, const char *client, const char *ssname,
                        const char *name, const char *id, bool snaps_only, const prologue_msgs &m,
                        int empty_num, const char *empty_fmt, int none_num, int none_code,
                        const char *none_fmt)
{
    if (connect(server, m) < 0)
        return nullptr;
    // With snaps_only the record must also be marked as a snapshot; without it, any save set
    // carrying the id can contribute its cover.
    attr *q = snaps_only ? query_of(name, id, "*snapset", "Yes") : query_of(name, id);
    ssr_rslt *r = range_query(client, ssname, q, {0, 0, 0}, 1);
    attrlist_free(q);
    if (!r)
        return nullptr;
    if (!r->list) {
        msg_print(empty_num, 85004, MSG_STDERR, empty_fmt, ARGDESC_HOST, server, ARGDESC_STRING,
                  id);
        ssr_free(r);
        return nullptr;
    }
    bool ok = false;
    ss_lst *covers = covers_of(r->list, ok);
    // The matched records are needed only until covers_of has copied their cover ids, so they can
    // be freed before the covers are looked at.
    ssr_free(r);
    // When ok is false, covers_of has already reported the reason, so a second message is posted
    // only if the lookup itself came back empty.
    if (ok && !covers)
        msg_print(none_num, none_code, MSG_STDERR, none_fmt, ARGDESC_STRING, id);
    return covers;
}

// Matches the selection by its characters, not by pointer, so callers can pass their own copy of
// the text. An unknown selection fits no record, and the find_ methods then return null. The
// record must not be null, or the is_ methods post a message for it.
bool fits(const ss_t *ss, const char *selection, bool strict_copy)
{
    if (strcmp(selection, SNAPS_ONLY) == 0)
        return is_pitss(ss);
    if (strcmp(selection, COPIES_ONLY) == 0)
        return is_savess(ss) && (!strict_copy || (!is_cvrss(ss) && !is_pitss(ss)));
    if (strcmp(selection, COVER_NO_MASK) == 0)
        return is_cvrss(ss);
    return false;
}

}  // namespace

void ssr_free(ssr_rslt *r)
{
    if (!r)
        return;
    // The XDR routine releases what the result points to, its list and records included, and the
    // second call releases the structure itself. Whatever should outlive the result must be
    // detached by setting its pointer to null beforehand.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssr_rslt), r);
    std::free(r);
}

// A null record is reported and counts as "no". The same holds for the other is_ methods, so
// callers cannot tell a missing record from one of another kind by the return value alone.
int is_pitss(const ss_t *ss)
{
    if (!ss) {
        missing(86601,
                "Unable to find out whether a given save-set record is a snapshot save-set: the "
                "save-set record is missing.\n",
                82002);
        return 0;
    }
    return attr_true(ss, "*snapset");
}

int is_cvrss(const ss_t *ss)
{
    if (!ss) {
        missing(86599,
                "Unable to find out whether a given save-set record is a cover save-set: the "
                "save-set record is missing.\n",
                82002);
        return 0;
    }
    return attr_true(ss, "*coverset");
}

int is_metadatass(const ss_t *ss)
{
    if (!ss) {
        missing(86602,
                "Unable to find out whether a given save-set record is a per-stream metadata "
                "save-set: the save-set record is missing.\n",
                82002);
        return 0;
    }
    return attr_true(ss, "*stream_metadata");
}

// Tests the same attribute as is_metadatass, so both give the same answer for a record; they
// differ in the message posted for a null one.
int is_metass(const ss_t *ss)
{
    if (!ss) {
        missing(86600,
                "Unable to find out whether a given save-set record is a stream metadata "
                "save-set: the save-set record is missing.\n",
                82002);
        return 0;
    }
    return attr_true(ss, "*stream_metadata");
}

int is_savess(const ss_t *ss)
{
    // This check is needed for the result as well as for the message: the three tests below return
    // 0 for a null record, and their negations would make it look like an ordinary save set.
    if (!ss) {
        missing(86597,
                "Unable to find out whether a given save-set is traditional-rollover: the "
                "save-set record is missing.\n",
                82002);
        return 0;
    }
    // An ordinary save set is recognised by exclusion, since no attribute marks it. A record with
    // none of the three attributes, or with no attributes at all, therefore counts as one.
    return !is_pitss(ss) && !is_cvrss(ss) && !is_metadatass(ss);
}

// Returns one cover record, which the caller frees with ss_rec_free, or null. The time must match
// exactly, since the range starts and ends at savetime.
ss_t *fetchcvr_given_cvrtime(const char *server, const char *client, int64_t savetime, int flag)
{
    if (bad_time(savetime)) {
        missing(86609, "Unable to fetch cover save-set record for a given savetime: the cover "
                       "savetime passed is incorrect.\n");
        return nullptr;
    }
    if (connect(server,
                {138094, "Unable to fetch cover save-set record for a given savetime: %s.\n", 86608,
                 "Unable to fetch cover save-set record for a given savetime: the media "
                 "database is not responding.\n"}) < 0)
        return nullptr;
    // Asks for records marked as covers and also sets the cover selection on the query, which the
    // snapshot and copy lookups do not do.
    attr *q = query_of("*coverset", "Yes", COVER_NO_MASK, "Yes");
    ss_t *ss = take_first(range_query(client, nullptr, q, {savetime, savetime, 0}, flag));
    attrlist_free(q);
    // A failed query also arrives here as null, so its own error message can be followed by this
    // one.
    if (!ss)
        msg_print(31957, 85004, MSG_STDERR,
                  "No cover-sets found in QX server [%s] for time of [%s].\n", ARGDESC_HOST, server,
                  ARGDESC_STRING, tstr(savetime).c_str());
    return ss;
}

ss_t *fetchpit_given_time(const char *server, const char *client, int64_t cvrtime, int flag)
{
    // The time is checked before connecting, so an unusable value is refused without contacting
    // the media database. The other fetch methods check their arguments in the same order.
    if (bad_time(cvrtime)) {
        missing(86590, "Unable to fetch the snap-set contained within given cover save-set: the "
                       "cover savetime is incorrect.\n");
        return nullptr;
    }
    if (connect(server, PIT_MSGS) < 0)
        return nullptr;
    return pit_given_time(server, client, cvrtime, flag);
}

ss_t *fetchss_given_time(const char *server, const char *client, int64_t cvrtime, int flag)
{
    if (bad_time(cvrtime)) {
        missing(86593, "Unable to fetch the first available conventional save-set record "
                       "contained within given cover save-set: the cover savetime passed is "
                       "incorrect.\n");
        return nullptr;
    }
    if (connect(server, SS_MSGS) < 0)
        return nullptr;
    return ss_given_time(server, client, cvrtime, flag);
}

// The list holds the snapshots first and the backup copies after them, and belongs to the caller.
// Null can mean a bad time, a failed query or no save sets at all; the posted message tells which.
ss_lst *fetchall_given_cvrtime(const char *server, const char *client, int64_t cvrtime, int flag)
{
    if (bad_time(cvrtime)) {
        missing(86596, "Unable to fetch all save-sets records that are contained within given "
                       "cover save-set: the cover savetime passed is incorrect.\n");
        return nullptr;
    }
    if (connect(server, ALL_MSGS) < 0)
        return nullptr;
    return all_given_cvrtime(server, client, cvrtime, flag);
}

// Turns the cover id into the cover's savetime and continues with the lookup by time. If no cover
// has that id, the id is tried as that of the snapshot itself.
ss_t *fetchpit_given_cvrssid(const char *server, const char *client, int flag, qjui_t cvrssid)
{
    if (qjui_is_zeroid(&cvrssid)) {
        missing(86591, "Unable to fetch the snap-set contained within given cover save-set: the "
                       "save-set's SSID passed is incorrect.\n");
        return nullptr;
    }
    if (connect(server, PIT_MSGS) < 0)
        return nullptr;
    if (ss_t *cvr = fetchcvr_id(&cvrssid, 1)) {
        // The time is copied out first because the cover record is freed before the search by time
        // starts.
        const int64_t t = cvr->ss_time;
        ss_rec_free(cvr);
        return pit_given_time(server, client, t, flag);
    }
    const std::string id = idstr(cvrssid);
    msg_print(3890, 84004, MSG_STDERR,
              "Cover-ssid based query did not find any snap-sets in server [%s] for ssid of "
              "[%s].\n",
              ARGDESC_HOST, server, ARGDESC_STRING, id.c_str());
    DPRINTF(0, "Will attempt fetching snap-set directly.\n");
    // Unlike the fallback by time, this one fetches by id, so client and flag play no part in it.
    ss_t *ss = fetchss_id(&cvrssid, 1);
    if (!ss) {
        msg_print(3884, 85004, MSG_STDERR, "No save-set found in media database for [%s].\n",
                  ARGDESC_STRING, id.c_str());
    } else if (!attr_true(ss, "*snapset")) {
        msg_print(3891, 85002, MSG_STDERR,
                  "Save-set corresponding to given ssid = [%s] is not a snap-set.\n",
                  ARGDESC_STRING, id.c_str());
        ss_rec_free(ss);
        return nullptr;
    }
    // A record that was not found also comes through here: is_pitss returns 0 for null and the
    // method returns null.
    if (!is_pitss(ss)) {
        ss_rec_free(ss);
        return nullptr;
    }
    return ss;
}

// Follows the same two routes as fetchpit_given_cvrssid. The fallback accepts the id of an
// ordinary save set and refuses snapshots, covers and, through is_savess at the end, stream
// metadata.
ss_t *fetchss_given_cvrssid(const char *server, const char *client, int flag, qjui_t cvrssid)
{
    if (qjui_is_zeroid(&cvrssid)) {
        missing(86594, "Unable to fetch the first available conventional save-set record "
                       "contained within given cover save-set: the save-set's SSID is missing.\n");
        return nullptr;
    }
    if (connect(server, SS_MSGS) < 0)
        return nullptr;
    if (ss_t *cvr = fetchcvr_id(&cvrssid, 1)) {
        const int64_t t = cvr->ss_time;
        ss_rec_free(cvr);
        return ss_given_time(server, client, t, flag);
    }
    const std::string id = idstr(cvrssid);
    msg_print(3894, 84004, MSG_STDERR,
              "Cover-time based query did not find any save-sets in server [%s] for ssid of "
              "[%s].\n",
              ARGDESC_HOST, server, ARGDESC_STRING, id.c_str());
    DPRINTF(0, "Will attempt fetching save-sets directly.\n");
    ss_t *ss = fetchss_id(&cvrssid, 1);
    if (!ss) {
        msg_print(3895, 85004, MSG_STDERR, "No QX save-set found in media database for [%s].\n",
                  ARGDESC_STRING, id.c_str());
    } else if (attr_true(ss, "*snapset") || attr_true(ss, "*coverset")) {
        msg_print(3896, 81000, MSG_STDERR,
                  "SS found for given ssid [%s] is either a snap-set or cover-set.\n",
                  ARGDESC_STRING, id.c_str());
        ss_rec_free(ss);
        return nullptr;
    }
    if (!is_savess(ss)) {
        ss_rec_free(ss);
        return nullptr;
    }
    return ss;
}

ss_lst *fetchall_given_cvrssid(const char *server, const char *client, int flag, qjui_t cvrssid)
{
    if (qjui_is_zeroid(&cvrssid)) {
        missing(86598, "Unable to fetch all save-sets records that are contained within given "
                       "cover save-set: the save-set's SSID is incorrect.\n");
        return nullptr;
    }
    if (connect(server, ALL_MSGS) < 0)
        return nullptr;
    ss_t *cvr = fetchcvr_id(&cvrssid, 1);
    // There is no fallback here: the id must be that of a cover, because only the cover's time
    // leads to the save sets under it.
    if (!cvr) {
        msg_print(3898, 85004, MSG_STDERR, "No cover save-set found in media database for [%s].\n",
                  ARGDESC_STRING, idstr(cvrssid).c_str());
        return nullptr;
    }
    const int64_t t = cvr->ss_time;
    ss_rec_free(cvr);
    return all_given_cvrtime(server, client, t, flag);
}

// Goes the opposite way to the methods above, from a save set to the cover it names in its
// attributes. Null without a message from this method means the reference was readable but the
// cover fetch returned nothing.
ss_t *fetchcvr_for_ssid(const char *server, qjui_t ssid)
{
    if (qjui_is_zeroid(&ssid)) {
        missing(86574, "Unable to fetch the list of cover save-sets: the snap-set or save-set ID "
                       "is incorrect.\n");
        return nullptr;
    }
    if (connect(server, {138088, "Unable to fetch the list of cover save-sets: %s.\n", 86573,
                         "Unable to fetch the list of cover save-sets: the media database is not "
                         "responding.\n"}) < 0)
        return nullptr;
    const std::string id = idstr(ssid);
    ss_t *ss = fetchss_id(&ssid, 1);
    if (!ss) {
        msg_print(3884, 85004, MSG_STDERR, "No save-set found in media database for [%s].\n",
                  ARGDESC_STRING, id.c_str());
        return nullptr;
    }
    const char *v = first_value(ss, "*coverid");
    qjui_t cid{};
    ss_t *cvr = nullptr;
    // A missing reference and one that cannot be parsed end in the same message. The text belongs
    // to the save-set record, which is why that record is freed only after the conversion.
    if (v && string_to_qjui(v, &cid, nullptr) >= 0)
        cvr = fetchcvr_id(&cid, 1);
    else
        msg_print(3885, 82002, MSG_STDERR,
                  "Given ssid [%s] does not contain any cover set reference.\n", ARGDESC_STRING,
                  id.c_str());
    ss_rec_free(ss);
    return cvr;
}

// Only the snapshot id is checked for null here; server, client and ssname are passed on as they
// are. Only records marked as snapshots are matched, and the covers they name are returned.
ss_lst *fetchcvrs_given_snapid(const char *server, const char *client, const char *ssname,
                               const char *snapid)
{
    if (!snapid) {
        missing(86564, "Unable to fetch the list of cover save-sets for a given snapshot ID: the "
                       "snapshot ID is missing.\n");
        return nullptr;
    }
    return by_session_attr(
        server, client, ssname, "*snapid", snapid, true,
        {138085, "Unable to fetch the list of cover save-sets for a given snapshot ID: %s.\n",
         86563,
         "Unable to fetch the list of cover save-sets for a given snapshot ID: the media database "
         "is not responding.\n"},
        3880, "No snap-sets found in QX server [%s] for snapid of [%s]", 86567, 55000,
        "Unable to find cover save-sets for given cover snapid of [%s].\n");
}

ss_lst *fetchcvrs_given_snapsession(const char *server, const char *client, const char *ssname,
                                    const char *session)
{
    if (!session) {
        missing(86569, "Unable to fetch the list of cover save sets: the snapshot session pointer "
                       "is missing.\n");
        return nullptr;
    }
    return by_session_attr(
        server, client, ssname, "*snap_sessionid", session, true,
        {138086, "Unable to fetch the list of cover save sets: %s.\n", 86568,
         "Unable to fetch the list of cover save sets: the media database is not responding.\n"},
        47350, "No snap-sets found in QX server [%s] for snapsession of [%s]", 86570, 85004,
        "Failed to find cover save-sets for given cover snapsession of [%s].\n");
}

// The list returned holds cover records, not the save sets that matched. Snapshots are not singled
// out as in fetchcvrs_given_snapsession, so every save set matched by the session must carry a
// readable cover id, or the call returns null.
ss_lst *fetchss_given_snapsession(const char *server, const char *client, const char *ssname,
                                  const char *session)
{
    if (!session) {
        missing(86572, "Unable to fetch the list of cover save-sets for given snapshot session "
                       "ID: the snapshot session ID is missing.\n");
        return nullptr;
    }
    return by_session_attr(
        server, client, ssname, "*snap_sessionid", session, false,
        {138087, "Unable to fetch the list of cover save-sets for given snapshot session ID: %s.\n",
         86571,
         "Unable to fetch the list of cover save-sets for given snapshot session ID: the media "
         "database is not responding.\n"},
        47350, "No snap-sets found in QX server [%s] for snapsession of [%s]", 86570, 85004,
        "Failed to find cover save-sets for given cover snapsession of [%s].\n");
}

namespace {

// The server is checked before the client, so only the first missing name is reported. client_code
// exists because the fetch by save-set time reports a missing client with 25002, while the other
// two use 85002.
bool session_args(const char *server, const char *client, int client_code)
{
    if (!server) {
        missing(86575, "Unable to fetch all save-sets records within a given snapshot session: "
                       "the Corvane server host name is missing.\n");
        return false;
    }
    if (!client) {
        missing(86576,
                "Unable to fetch all save-sets records within a given snapshot session: the "
                "Corvane client host name is missing.\n",
                client_code);
        return false;
    }
    return true;
}

ssr_rslt *session_query(const char *server, const char *client, int64_t t, const char *session)
{
    attr *q = query_of("*snap_sessionid", session);
    // 604800 seconds are seven days, so the search covers a week on either side of t: 1700000000
    // gives 1699395200 to 1700604800. With t equal to 0 all three range numbers stay 0.
    const mmdb_range rg = t != 0 ? mmdb_range{t - 604800, t + 604800, 0} : mmdb_range{0, 0, 0};
    ssr_rslt *r = range_query(client, nullptr, q, rg, 1);
    attrlist_free(q);
    // A result is returned only if its first node holds a record, so callers may read r->list->ss
    // without testing it. A failed query and an empty one both go on to the message below.
    if (r && r->list && r->list->ss)
        return r;
    ssr_free(r);
    msg_print(47350, 85004, MSG_STDERR,
              "No snap-sets found in QX server [%s] for snapsession of [%s]", ARGDESC_HOST, server,
              ARGDESC_STRING, session);
    return nullptr;
}

// The value is copied into a std::string so that callers can free the record before using it.
// present says whether the attribute exists, not whether it has a value: an attribute without
// values gives "unknown" with present true.
std::string session_of(const ss_t *ss, bool &present)
{
    const attr *a = attrlist_find(ss->ss_al, "*snap_sessionid");
    present = a != nullptr;
    return a && a->values ? a->values->text : "unknown";
}

}  // namespace

// A savetime of 0 is accepted, because the session id is already known and the time only narrows
// the search. The caller releases the result with ssr_free.
ssr_rslt *fetchall_for_session_given_snapsession(const char *server, const char *client,
                                                 int64_t savetime, const char *session)
{
    if (!session_args(server, client, 85002))
        return nullptr;
    if (!session) {
        missing(86580, "Unable to fetch all save-sets records within a given snapshot session: "
                       "the snap session pointer is missing.\n");
        return nullptr;
    }
    if (connect(server, SESSION_MSGS) < 0)
        return nullptr;
    return session_query(server, client, savetime, session);
}

ssr_rslt *fetchall_for_session_given_sstime(const char *server, const char *client,
                                            int64_t savetime)
{
    if (!session_args(server, client, 25002))
        return nullptr;
    // Here the time is the key for finding the save set whose session is wanted, so zero is
    // refused.
    if (savetime == 0) {
        missing(86577, "Unable to fetch all save-sets records within a given snapshot session: "
                       "the save-set savetime is zero.\n");
        return nullptr;
    }
    if (connect(server, SESSION_MSGS) < 0)
        return nullptr;
    ss_t *ss = fetchss_time(client, savetime, 1);
    if (!ss) {
        msg_print(47352, 85004, MSG_STDERR,
                  "No saveset found in QX server [%s] for time of [%s].\n", ARGDESC_HOST, server,
                  ARGDESC_STRING, tstr(savetime).c_str());
        return nullptr;
    }
    bool present = false;
    const std::string session = session_of(ss, present);
    ss_rec_free(ss);
    // The test relies on present rather than on the text, since the text is never empty when the
    // attribute is absent: it is then "unknown".
    if (!present) {
        msg_print(47353, 82002, MSG_STDERR, "No snap attribute set for saveset time [%s]\n",
                  ARGDESC_STRING, tstr(savetime).c_str());
        return nullptr;
    }
    return session_query(server, client, savetime, session.c_str());
}

ssr_rslt *fetchall_for_session_given_cvrtime(const char *server, const char *client,
                                             int64_t cvrtime)
{
    if (!session_args(server, client, 85002))
        return nullptr;
    if (cvrtime == 0) {
        missing(86579, "Unable to fetch all save-sets records within a given snapshot session: "
                       "the cover save-set savetime is zero.\n");
        return nullptr;
    }
    if (connect(server, SESSION_MSGS) < 0)
        return nullptr;
    // This call checks the time again and makes its own connection. A cvrtime of 2147483647 passes
    // the zero test above but is refused there, so both that message and the one below are posted.
    ss_t *ss = fetchcvr_given_cvrtime(server, client, cvrtime, 1);
    if (!ss) {
        msg_print(47354, 85004, MSG_STDERR, "Could not find cover saveset for time '%s'\n",
                  ARGDESC_STRING, tstr(cvrtime).c_str());
        return nullptr;
    }
    bool present = false;
    const std::string session = session_of(ss, present);
    ss_rec_free(ss);
    if (!present) {
        msg_print(47355, 85002, MSG_STDERR, "No snap attribute set for cover time '%s'\n",
                  ARGDESC_STRING, tstr(cvrtime).c_str());
        return nullptr;
    }
    return session_query(server, client, cvrtime, session.c_str());
}

ss_t *fetch_metadata_given_snapsession(const char *server, const char *client, const char *session)
{
    const char *head = "Unable to fetch the stream metadata save set for a given snapshot "
                       "session ID: ";
    if (!server || !client || !session) {
        // The number and the text are chosen by the same order of tests, server, client, session,
        // and must stay in step so that the first missing argument gets its own number and reason.
        const int num = !server ? 86604 : !client ? 86605 : 86606;
        const char *why = !server   ? "the Corvane server host name is missing.\n"
                          : !client ? "the Corvane client host name is missing.\n"
                                    : "the snap session pointer is missing.\n";
        const std::string text = std::string(head) + why;
        missing(num, text.c_str());
        return nullptr;
    }
    if (connect(server, {138093,
                         "Unable to fetch the stream metadata save set for a given snapshot "
                         "session ID: %s.\n",
                         86607,
                         "Unable to fetch the stream metadata save set for a given snapshot "
                         "session ID: the media database is not responding.\n"}) < 0)
        return nullptr;
    attr *q = query_of("*snap_sessionid", session, "*stream_metadata", "Yes");
    // The third range number is 1 here, where the other queries in this file pass 0. take_first
    // keeps a single record in either case.
    ss_t *ss = take_first(range_query(client, nullptr, q, {0, 0, 1}, 1));
    attrlist_free(q);
    if (!ss)
        msg_print(47350, 85004, MSG_STDERR,
                  "No snap-sets found in QX server [%s] for snapsession of [%s]", ARGDESC_HOST,
                  server, ARGDESC_STRING, session);
    return ss;
}

// Returns the newest matching record as a pointer into r. The caller must not free it, and it is
// no longer valid once r is freed; the two methods below lend their result in the same way.
ss_t *find_copy_type(const ssr_rslt *r, const char *selection)
{
    if (!r) {
        missing(86581, "Unable to find backup type: the related save-set list is missing.\n");
        return nullptr;
    }
    if (!selection) {
        missing(86582, "Unable to find backup type: the filter type pointer is missing.\n");
        return nullptr;
    }
    ss_t *best = nullptr;
    // The node is tested for a record before fits is called, which would otherwise post a
    // missing-record message. A strict comparison keeps the first of equal times: with 100, 300
    // and 300 the second record wins.
    for (const ss_lst *n = r->list; n; n = n->next)
        if (n->ss && fits(n->ss, selection, true) && (!best || n->ss->ss_time > best->ss_time))
            best = n->ss;
    return best;
}

ss_t *find_copy_type_by_lcp(const ssr_rslt *r, const char *selection, const char *mount)
{
    if (!r || !selection || !mount) {
        missing(!r           ? 86583
                : !selection ? 86584
                             : 86585,
                !r           ? "Unable to find backup type by least common path: the related "
                               "save-set list is missing.\n"
                : !selection ? "Unable to find backup type by least common path: the filter type "
                               "pointer is missing.\n"
                             : "Unable to find backup type by least common path: the mount path "
                               "pointer is missing.\n");
        return nullptr;
    }
    const size_t len = strlen(mount);
    ss_t *best = nullptr;
    for (const ss_lst *n = r->list; n; n = n->next) {
        ss_t *ss = n->ss;
        // The mount path is compared as a prefix without regard to case, so "/data" accepts
        // "/DATA/db". A mount of length 0 accepts every name.
        if (!ss || !ss->ss_name || !fits(ss, selection, false) ||
            strncasecmp(ss->ss_name, mount, len) != 0)
            continue;
        // A later record replaces the current choice only if it is newer and its name is no
        // longer. If "/data/db" at time 100 is held, "/data" at 200 replaces it, but
        // "/data/db/logs" at 300 then does not. The outcome can depend on the order of the list.
        if (!best || (ss->ss_time > best->ss_time && strlen(ss->ss_name) <= strlen(best->ss_name)))
            best = ss;
    }
    return best;
}

ss_t *find_copy_type_by_name(const ssr_rslt *r, const char *selection, const char *ssname)
{
    if (!r || !selection || !ssname) {
        missing(!r           ? 86586
                : !selection ? 86587
                             : 86588,
                !r ? "Unable to find backup type by name: the related save-set list is missing.\n"
                : !selection
                    ? "Unable to find backup type by name: the filter type pointer is missing.\n"
                    : "Unable to find backup type by name: the mount path pointer is missing.\n");
        return nullptr;
    }
    ss_t *best = nullptr;
    for (const ss_lst *n = r->list; n; n = n->next) {
        ss_t *ss = n->ss;
        // The whole name must match, case included, unlike the prefix comparison in
        // find_copy_type_by_lcp. Records without a name are passed over before strcmp could read
        // them.
        if (!ss || !ss->ss_name || !fits(ss, selection, false) || strcmp(ss->ss_name, ssname) != 0)
            continue;
        if (!best || ss->ss_time > best->ss_time)
            best = ss;
    }
    return best;
}

// out must point to a valid id, since it is written before anything else is checked, and the same
// pointer is returned. A zero id means that no cover is known, which callers can test with
// qjui_is_zeroid.
qjui_t *fetchcvr_id_given_ss(qjui_t *out, const ss_t *ss)
{
    *out = Zero_qjui;
    if (!ss) {
        missing(86603,
                "Unable to fetch the cover SSID for a given save-set record: the save-set record "
                "is missing.\n",
                82002);
        return out;
    }
    if (!ss->ss_al) {
        DPRINTF(2, "ss_al is NULL.\n");
        return out;
    }
    if (const char *v = first_value(ss, "*coverid")) {
        DPRINTF(5, "cvr ssid val is [%s].\n", v);
        // A failed conversion is followed by a reset, so the caller sees either a complete id or
        // zero, whatever the conversion left in out.
        if (string_to_qjui(v, out, nullptr) < 0)
            *out = Zero_qjui;
    }
    return out;
}

// Narrows the caller's query to snapshots. It makes no connection of its own and does not look at
// the status, so the caller must have selected the server, must check the result for an error and
// frees it with ssr_free.
ssr_rslt *query_pit_ssl(const char *client, const char *ssname, const attr *query,
                        mmdb_range *range, int32_t number, const attr *query2,
                        const qjui_t *start_after, int flag)
{
    // The snapshot attribute is added to a duplicate, so the caller's query stays unchanged and
    // only the duplicate is freed here.
    attr *q = attrlist_dup(query);
    attrlist_set(&q, "*snapset", "Yes");
    // The count is read as a signed number, so 0xFFFFFFFF counts as -1 and becomes 0. The change
    // is made in the caller's own range and remains visible after the call. A null range is passed
    // on untouched.
    if (range && static_cast<int32_t>(range->mr_count) < 0)
        range->mr_count = 0;
    ssr_rslt *r = old_fetchss_range(client, ssname, q, range, number, query2, start_after, flag);
    attrlist_free(q);
    return r;
}

void snap_catalog_install()
{
    // Registers the cover lookup as a function pointer with the media database layer. Its
    // parameters and its null result on failure are thus relied on through the pointer as well as
    // by direct calls.
    mmdb_set_fetchcvr_given_cvrtime(fetchcvr_given_cvrtime);
}
