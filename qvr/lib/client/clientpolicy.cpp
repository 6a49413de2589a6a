// Retention policies of clients and pools as time offsets, cached per thread.
#include "qvr/lib/client/clientpolicy.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjmatch.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientcache.h"
#include "qvr/lib/client/indexpath.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"

namespace {

constexpr int kNoLimit = 0x7FFFFFF;
// Largest offset returned as it is. 4294967294 still passes, and anything above it collapses to
// 0xFFFFFFFF.
constexpr int64_t kOffsetMax = 0xFFFFFFFE;

const char *show(const char *s)
{
    return s && *s ? s : "?";
}

// Answers a pointer into the list, valid only while the list lives. Null covers both a missing
// attribute and one without values.
const char *first_value(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

// Two absent strings are equal, and an absent one differs from any present one, the empty string
// included.
bool same_or_both_absent(const char *a, const char *b, bool nocase)
{
    if (!a || !b)
        return !a && !b;
    return nocase ? qj_stricmp(a, b) == 0 : std::strcmp(a, b) == 0;
}

// Newest decision first, because new entries are pushed at the head. The client and group compare
// without case, the save set with case.
const cc_policy *policylist_find(const cc_t *cc, const char *client, const char *saveset,
                                 const char *group)
{
    for (const cc_policy *p = cc->cc_policylist; p; p = p->next) {
        if (qj_stricmp(p->client, client) != 0)
            continue;
        // An empty group string marks a decision that holds for the whole client, so the save set
        // and group are not compared. A null group is different: it matches only a caller that
        // passes no group.
        if ((p->group && !*p->group) || (same_or_both_absent(p->saveset, saveset, false) &&
                                         same_or_both_absent(p->group, group, true)))
            return p;
    }
    return nullptr;
}

const cc_poolret *poolret_find(const cc_t *cc, const char *pool)
{
    for (const cc_poolret *p = cc->cc_poolretlist; p; p = p->next)
        if (pool && qj_stricmp(p->pool, pool) == 0)
            return p;
    return nullptr;
}

// The policies (cached ones while caching is on), or the query error. owned
// tells whether the caller frees the list.
errinfo *get_policies(cc_t *cc, resdb *db, reslist **out, bool *owned)
{
    *owned = false;
    // The cached list stays with the cache, so owned remains false and the caller must not free
    // it.
    if (cc->cc_policy_cache && cc->cc_policies) {
        *out = cc->cc_policies;
        return nullptr;
    }
    attr *q = attrlist_build("type", "QVR policy", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(db, q, nullptr, kNoLimit, &found);
    attrlist_free(q);
    if (err) {
        reslist_free(found);
        *out = nullptr;
        return err;
    }
    // With caching on, the cache takes the list over. An empty answer is stored as null, which the
    // test above reads as not cached, so the query runs again next time.
    if (cc->cc_policy_cache)
        cc->cc_policies = found;
    else
        *owned = true;
    *out = found;
    return nullptr;
}

// Takes the first policy of that name whatever its date, unlike policy_offset, which passes over
// dates after now.
const reslist *policy_named(const reslist *policies, const char *name)
{
    for (const reslist *p = policies; p; p = p->next)
        if (const char *n = first_value(p->res.attrs, "name"); n && qj_stricmp(n, name) == 0)
            return p;
    return nullptr;
}

// The offset of the first policy named `name` whose date is not after now.
bool policy_offset(const reslist *policies, const char *name, time_t now, uint32_t *out)
{
    // Several resources may carry the name; one whose date lies after now (a negative number of
    // periods gives that) is skipped and the search goes on. When none fits, *out keeps the
    // caller's value.
    for (const reslist *p = policies; p; p = p->next) {
        const char *n = first_value(p->res.attrs, "name");
        if (!n || qj_stricmp(n, name) != 0)
            continue;
        const time_t date = res_to_date(p, now);
        if (date > now)
            continue;
        *out = qvr_time_to_offset(date, now);
        return true;
    }
    return false;
}

// Client resources of `name`, by "name" and then by "aliases".
errinfo *client_resources(resdb *db, const char *name, reslist **out)
{
    *out = nullptr;
    // An empty name would ask only for presence: every client.
    if (!name || !*name)
        return nullptr;
    // A name is followed by its values up to a null, and one more null ends the list. Names
    // without values here pick the attributes to be returned.
    attr *sel = attrlist_build("group", nullptr, "save set", nullptr, "browse policy", nullptr,
                               "retention policy", nullptr, nullptr);
    errinfo *err = nullptr;
    // The aliases are asked only when the name query succeeded but found nothing; an error or a
    // hit ends the loop.
    for (const char *by : {"name", "aliases"}) {
        attr *q = attrlist_build("type", "QVR client", nullptr, by, name, nullptr, nullptr);
        err = resdb_query(db, q, sel, kNoLimit, out);
        attrlist_free(q);
        if (err) {
            reslist_free(*out);
            *out = nullptr;
        }
        if (err || *out)
            break;
    }
    attrlist_free(sel);
    return err;
}

// Whether the newcomer keeps its save sets longer than the holder.
bool longer_retention_resource(const reslist *holder, const reslist *newcomer,
                               const char *attr_name, const reslist *policies)
{
    const char *hp = first_value(holder->res.attrs, attr_name);
    const char *np = first_value(newcomer->res.attrs, attr_name);
    // A holder without a policy yields to any newcomer, and a newcomer without one does not
    // displace a holder that has one.
    if (!hp || !np)
        return !hp;
    if (std::strcmp(hp, np) == 0)
        return false;
    // One clock reading serves both dates, so two policies with equal periods tie.
    const time_t current = qj_time(nullptr);
    const reslist *h = policy_named(policies, hp);
    const reslist *n = policy_named(policies, np);
    // A policy that is not found counts as date 0, which is further back than any recent date and
    // so ranks as the longest retention.
    const time_t hd = h ? res_to_date(h, current) : 0;
    const time_t nd = n ? res_to_date(n, current) : 0;
    // The earlier date means the longer retention: 60 days back lies before 30 days back, so the
    // 60-day newcomer wins. A tie leaves the holder in place.
    return nd < hd;
}

// Picks the resource that covers the save set best. The classes run from the strongest match to
// the weakest, each keeps one holder, and within a class the longer retention wins, except that
// among prefixes the longer prefix comes first. Once a class has a holder, weaker tests are
// skipped, so the result depends on the order of the clients only for ties. Null means that no
// resource passed the group filter with a save set value.
const reslist *select_client_resource(const reslist *clients, const char *saveset,
                                      const char *group, const char *attr_name,
                                      const reslist *policies)
{
    enum { EXACT, CASE, PATTERN, ALL, PREFIX, OTHER, CLASSES };
    const reslist *holder[CLASSES] = {};
    size_t prefix_len = 0;
    auto top = [&] {
        // The best class filled so far. With no holder yet it answers OTHER, the weakest, so that
        // every test below is still open.
        for (int c = 0; c < CLASSES; ++c)
            if (holder[c])
                return c;
        return static_cast<int>(CLASSES) - 1;
    };
    auto place = [&](int c, const reslist *r) {
        if (!holder[c] || longer_retention_resource(holder[c], r, attr_name, policies))
            holder[c] = r;
    };
    // The comparisons below need a string. An empty one still lets resources compete as "All" or
    // OTHER.
    if (!saveset)
        saveset = "";
    for (const reslist *r = clients; r; r = r->next) {
        if (group && !attrlist_hasattr(r->res.attrs, "group", group))
            continue;
        // A resource without save set values cannot win, not even as OTHER.
        const attr *sets = attrlist_find(r->res.attrs, "save set");
        if (!sets || !sets->values)
            continue;
        for (const val *v = sets->values; v; v = v->next) {
            // Read again for each value, since an earlier value of the same resource may have
            // filled a class.
            const int limit = top();
            const char *s = v->text;
            // No limit is tested here because nothing outranks an exact match. The break leaves
            // this resource, as its other values could only be weaker or equal.
            if (std::strcmp(s, saveset) == 0) {
                place(EXACT, r);
                break;
            }
            if (limit >= CASE && qj_stricmp(s, saveset) == 0) {
                place(CASE, r);
                break;
            }
            if (limit >= PATTERN && fmatch(s, saveset) == 1) {
                place(PATTERN, r);
                break;
            }
            if (limit < ALL)
                continue;
            // Only this exact spelling means everything. The loop continues rather than breaks,
            // because a later value of the same resource may match more strongly.
            if (std::strcmp(s, "All") == 0) {
                place(ALL, r);
                continue;
            }
            if (limit < PREFIX)
                continue;
            // The longest prefix wins: for /home/ann, the value /home (5 characters) replaces / (1
            // character). Retention decides only between prefixes of equal length.
            const size_t len = std::strlen(s);
            if (std::strncmp(saveset, s, len) == 0) {
                if (!holder[PREFIX] || len > prefix_len) {
                    holder[PREFIX] = r;
                    prefix_len = len;
                } else if (len == prefix_len) {
                    place(PREFIX, r);
                }
                continue;
            }
            // A resource that covers the save set in no way is kept as the last resort, while no
            // stronger class has a holder.
            if (limit >= OTHER && !holder[PREFIX])
                place(OTHER, r);
        }
    }
    // The array is in order of strength, so the first holder found is the best match.
    for (const reslist *h : holder)
        if (h)
            return h;
    return nullptr;
}

}  // namespace

// Minutes and hours are plain arithmetic on now, while other periods go through the date parser,
// which gets a text such as "3 Months". The result can lie after now only for a negative count of
// minutes or hours.
time_t res_to_date(const reslist *policy, time_t now)
{
    const char *num = first_value(policy->res.attrs, "number of periods");
    const char *period = first_value(policy->res.attrs, "period");
    if (!num || !period)
        return 0;
    const int32_t n = static_cast<int32_t>(std::atol(num));
    // With now at 1000000 and 90 minutes, the date is 1000000 - 5400 = 994600.
    if (qj_stricmp(period, "Minutes") == 0)
        return now - 60 * static_cast<time_t>(n);
    if (qj_stricmp(period, "Hours") == 0)
        return now - 3600 * static_cast<time_t>(n);
    const std::string text = std::string(num) + " " + period;
    const time_t d = qvr_getdatefrom(text.c_str(), now);
    // An unreadable period would otherwise turn into a date before 1970.
    if (d == -1)
        return 0;
    // Mirrors a date in the future into the past, so the result is at or before now whichever way
    // the text was read: now 1000000 and d 1086400 give 913600.
    return now - (d > now ? d - now : now - d);
}

uint32_t qvr_time_to_offset(time_t then, time_t now)
{
    int64_t span = static_cast<int64_t>(now) - static_cast<int64_t>(then);
    // Spans of less than a day keep their exact length. A negative span would also return here and
    // wrap to a large unsigned number, so then must not be after now; policy_offset checks that
    // before calling.
    if (span <= 86399)
        return static_cast<uint32_t>(span);
    // Caps the span before it is added to now, which keeps the time given to the local-time
    // conversion within 32 bits of now.
    if (span > kOffsetMax)
        span = 0xFFFFFFFF;
    struct tm tm {};
    qj_localtime_r(static_cast<time_t>(now + span), &tm);
    // Adds what is left of the local day in which the offset ends. An end at 14:30:15 gains 9 *
    // 3600 + 29 * 60 + 44 = 34184 seconds and becomes 23:59:59.
    int64_t offset = span + (23 - tm.tm_hour) * 3600 + (59 - tm.tm_min) * 60 + (59 - tm.tm_sec);
    const int dst_first = tm.tm_isdst > 0 ? 1 : 0;
    if (offset > kOffsetMax)
        offset = 0xFFFFFFFF;
    // The clock may change between the first end time and the end of that day. Leaving
    // daylight-saving time makes the day an hour longer, so 3600 is added; entering it takes 3600
    // away.
    qj_localtime_r(static_cast<time_t>(now + offset), &tm);
    offset += (dst_first - (tm.tm_isdst > 0 ? 1 : 0)) * 3600;
    // The added hour can pass the cap once more, and the cast below would then wrap to a tiny
    // offset.
    if (offset > kOffsetMax)
        offset = 0xFFFFFFFF;
    return static_cast<uint32_t>(offset);
}

// Settles the client name and the save set name, then tries the thread's cached decisions, and
// only on a miss opens a database. There it reads the policies and the client's resources, lets
// select_client_resource choose one and turns its policy into an offset. Both outputs are written
// on each path, and browse equals retention.
void qvr_get_client_policies(const char *client, const char *server, const char *saveset,
                             const char *group, time_t now, client_id_to_name_fn convert,
                             uint32_t *browse, uint32_t *retention)
{
    DPRINTF(4, "Enter qvr_get_client_policies:name = %s, server = %s, saveset = %s, group = %s \n",
            show(client), show(server), show(saveset), show(group));
    cc_t *cc = get_cc_t_varp();
    char *converted = nullptr;
    // A null client becomes an empty name, for which client_resources finds nothing, so the local
    // host's resources decide.
    std::string lookup = client ? client : "";
    qjui_t id{};
    // Runs before the prefix is cut off, so the test sees the save set name as the caller gave it.
    // A failed conversion is only logged, and the client name passed in stays in use.
    if (convert && is_index_ssname_with_id(saveset, &id)) {
        char *name = nullptr;
        if (errinfo *err = convert(&id, &name)) {
            DPRINTF(3, "Failed to convert index host for saveset %s : %s", saveset,
                    err->text ? err->text : "");
            err_free(err);
            std::free(name);
        } else if (name) {
            converted = name;
            lookup = name;
        }
    }
    // "<1>/home" becomes "/home". A name that ends at the bracket is left alone, since nothing
    // would remain. This comes before the cache look-up because entries store the shortened name.
    if (saveset && saveset[0] == '<')
        if (const char *gt = std::strchr(saveset, '>'); gt && gt[1])
            saveset = gt + 1;

    if (const cc_policy *p = policylist_find(cc, lookup.c_str(), saveset, group)) {
        *retention = *browse = p->retention;
        DPRINTF(4, "Cached values: br_off = %u, ret_off = %d\n", *browse,
                static_cast<int>(*retention));
        std::free(converted);
        return;
    }
    DPRINTF(4, "policylist_find returned Null: local_name = %s, saveset = %s, group = %s \n",
            show(lookup.c_str()), show(saveset), show(group));
    *browse = *retention = QJ_TIMEOFFSET_NEW_INDEFINITE;
    DPRINTF(4, "Initializing browse = retention = %u. \n", *browse);

    cc_db db(server);
    // The connection can be missing with or without an error to report. Either way the indefinite
    // offsets set above are the answer, and nothing is cached.
    if (!db.get()) {
        if (errinfo *err = db.error()) {
            DPRINTF(1, "qvr_resdb_net_open failed: %s\n", err->text ? err->text : "");
            err_free(err);
        } else {
            msg_print(85376, 2, MSG_STDERR, "Client failed to connect to RAP.\n");
        }
        std::free(converted);
        return;
    }

    // A decision made on a failed query would answer "indefinite" for as
    // long as the cache lives: only complete look-ups are kept.
    bool failed = false;
    reslist *policies = nullptr, *clients = nullptr;
    bool own_policies = false;
    int client_count = 0;
    const char *grname = group;
    char local[256];
    qj_getlocalhost(local, sizeof local);
    // Steps that end early leave the decision as it stands.
    [&] {
        // The policies come first, because both the choice between resources and the final offset
        // need them.
        if (errinfo *err = get_policies(cc, db.get(), &policies, &own_policies)) {
            err_free(err);
            failed = true;
            return;
        }
        if (errinfo *err = client_resources(db.get(), lookup.c_str(), &clients)) {
            err_free(err);
            failed = true;
        }
        // The local host stands in for a client that is unknown or whose query failed. failed
        // stays set in the second case, so the result is used but not cached.
        if (failed || !clients) {
            DPRINTF(3, "Check client resource for Client %s failed. Using Server's Client. \n",
                    lookup.c_str());
            // The local host was the name just tried, and asking again would give the same answer.
            if (lookup == local)
                return;
            if (errinfo *err = client_resources(db.get(), local, &clients)) {
                err_free(err);
                failed = true;
                return;
            }
            if (!clients)
                return;
            lookup = local;
            // The name has changed, so the cache may hold a decision for it that was not looked
            // for above.
            if (const cc_policy *p = policylist_find(cc, lookup.c_str(), saveset, group)) {
                *browse = *retention = p->retention;
                client_count = reslist_count(clients);
                return;
            }
        }
        client_count = reslist_count(clients);
        // The group narrows the choice only if some resource belongs to it. Otherwise the filter
        // would reject each resource and leave no policy, so it is dropped.
        if (grname) {
            bool found = false;
            for (const reslist *r = clients; r && !found; r = r->next)
                found = attrlist_hasattr(r->res.attrs, "group", grname) != 0;
            if (found) {
                DPRINTF(4,
                        "Found a client resource for Client %s that belongs to the group %s that "
                        "saveset %s belongs to. \n",
                        lookup.c_str(), grname, show(saveset));
            } else {
                DPRINTF(
                    4,
                    "Failed to find a client resource for Client %s that belongs to the group %s "
                    "that saveset %s belongs to. Setting grname = NULL. \n",
                    lookup.c_str(), grname, show(saveset));
                grname = nullptr;
            }
        }
        if (const reslist *chosen = select_client_resource(clients, saveset, grname,
                                                           "retention policy", policies)) {
            if (const char *rp = first_value(chosen->res.attrs, "retention policy")) {
                DPRINTF(4, "Check RAP for Media policy %s. \n", rp);
                // An unknown policy name leaves *retention at the indefinite offset set earlier.
                if (policy_offset(policies, rp, now, retention))
                    DPRINTF(3, "Per Media policy '%s', setting retention = %u.\n", rp, *retention);
            }
        }
    }();

    *browse = *retention;
    if (cc->cc_policy_cache && !failed) {
        auto *p = static_cast<cc_policy *>(xcalloc(1, sizeof(cc_policy)));
        // The converted name passes to the entry without a copy, and the pointer is cleared so
        // that the free below does not release it. Without a conversion the key is the name last
        // looked up, which is the local host after a fallback.
        p->client = converted ? converted : xstrdup(lookup.c_str());
        converted = nullptr;
        // With one resource or none, the decision does not depend on the save set or group: OTHER
        // catches a save set that matches nothing, and a group the resource lacks is dropped. The
        // empty group marks the entry as valid for the whole client.
        if (client_count <= 1) {
            p->group = xstrdup("");
        } else {
            p->group = grname ? xstrdup(grname) : nullptr;
            p->saveset = saveset ? xstrdup(saveset) : nullptr;
        }
        p->browse = *browse;
        p->retention = *retention;
        p->next = cc->cc_policylist;
        cc->cc_policylist = p;
    }
    std::free(converted);
    reslist_free(clients);
    if (own_policies)
        reslist_free(policies);
    DPRINTF(4, "End qvr_get_client_policies. \n");
}

// Works like the client look-up, with a cache of its own keyed by pool name. Only a failed open or
// policy query is returned; a failed pool query is printed, gives 0 and returns null.
errinfo *get_pool_retention_offset(const char *pool, time_t now, uint32_t *out)
{
    cc_t *cc = get_cc_t_varp();
    if (const cc_poolret *p = poolret_find(cc, pool)) {
        *out = p->retention;
        return nullptr;
    }
    cc_db db;
    if (!db.get()) {
        *out = 0;
        return db.error();
    }
    reslist *policies = nullptr;
    bool own_policies = false;
    // *out is not written on this path.
    if (errinfo *err = get_policies(cc, db.get(), &policies, &own_policies))
        return err;
    attr *q = attrlist_build("type", "QVR pool", nullptr, "name", pool ? pool : "", nullptr,
                             nullptr);
    attr *sel = attrlist_build("retention policy", nullptr, nullptr);
    reslist *found = nullptr;
    // An empty name is not sent, because a match without a value would find any pool. It ends in
    // the message about an unknown pool instead.
    errinfo *err = pool && *pool ? resdb_query(db.get(), q, sel, kNoLimit, &found) : nullptr;
    attrlist_free(q);
    attrlist_free(sel);
    // Noted before the error is freed, because the caching step further down still needs to know.
    const bool failed = err != nullptr;
    if (err || !found) {
        err_free(err);
        errinfo *msg = msg_create(86784, 85002, "Unable to find pool '%s' for policy assignment.",
                                  ARGDESC_POOL, show(pool));
        err_print(msg);
        err_free(msg);
        *out = 0;
    } else if (const char *rp = first_value(found->res.attrs, "retention policy"); rp && *rp) {
        policy_offset(policies, rp, now, out);
    } else {
        *out = 0;
    }
    // As for client policies, a failed query is asked again next time.
    if (cc->cc_policy_cache && !failed) {
        auto *p = static_cast<cc_poolret *>(xcalloc(1, sizeof(cc_poolret)));
        p->pool = xstrdup(pool ? pool : "");
        // A 0 for an unknown pool is kept as well, so the query and its message are not repeated
        // while the cache lives.
        p->retention = *out;
        p->next = cc->cc_poolretlist;
        cc->cc_poolretlist = p;
    }
    reslist_free(found);
    if (own_policies)
        reslist_free(policies);
    return nullptr;
}
