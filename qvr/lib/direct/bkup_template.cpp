// Backup templates fetched from the server and merged into a save set's attributes.
#include "qvr/lib/direct/bkup_template.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/client/pathutil.h"
#include "qvr/lib/client/timestr.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"

namespace {

// Both the template's own lock time and the fallback to the retention time are stored under this
// name, as decimal text.
constexpr const char *kLockTimeAttr = "*policy action ZV retention time";

// The first resource of type with name_attr = value (a new list), absent
// when none; a query error is handed back.
errinfo *query_one(resdb *db, const char *type, const char *name_attr, const char *value,
                   reslist **found)
{
    // Each attribute is a name and its values closed by a null; the second null at the end closes
    // the whole list.
    attr *query = attrlist_build("type", type, nullptr, name_attr, value, nullptr, nullptr);
    errinfo *err = resdb_query(db, query, nullptr, 1, found);
    attrlist_free(query);
    return err;
}

std::string decimal(int64_t t)
{
    // The longest 64-bit value takes 20 characters with its sign, so 32 bytes leave room for the
    // terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, t);
    return text;
}

// The policy's absolute time, or 0 (with the debug line) when it gives none.
int64_t policy_time(const char *policy, const char *kind)
{
    const int64_t when = static_cast<int64_t>(get_timeval_from_policy(policy));
    // Negative results count as none too, so callers need only test for a non-zero time.
    if (when < 1) {
        DPRINTF(3, "Invalid %s policy '%s', ignoring\n", kind, policy);
        return 0;
    }
    return when;
}

}  // namespace

// Entries are tried in three passes over the whole list, from the plainest test to the loosest, so
// similarnames is asked only when no entry is "*" or equals the client apart from case. An empty
// list allows nobody here, but apply_template_attrs does not call this for an attribute without
// values.
bool template_allows_client(const val *clients, const char *client)
{
    for (const val *v = clients; v; v = v->next)
        if (std::strcmp(v->text, "*") == 0)
            return true;
    for (const val *v = clients; v; v = v->next)
        if (qj_straicmp(v->text, client) == 0)
            return true;
    for (const val *v = clients; v; v = v->next)
        if (match_string_with_wildcard(v->text, client) || similarnames(v->text, client))
            return true;
    return false;
}

// A template named by the caller wins; the client's default template is looked up only when templ
// is null. The result is a copy the caller owns. Null covers both a failed query and a template
// that was not found, and only the messages tell them apart.
attr *get_template_attrs(const char *server, const char *templ, const char *client)
{
    if (!templ && !client)
        return nullptr;
    resdb *db = nullptr;
    if (errinfo *err = reget_Svcdb(server, &db)) {
        msg_print(205136, 3000, MSG_STDERR, "Failed to get server attributes for save: %s\n",
                  ARGDESC_ERRINFO, err);
        err_free(err);
        return nullptr;
    }
    char *default_name = nullptr;
    if (!templ) {
        reslist *found = nullptr;
        // The lookup goes through the aliases, so the client may be given by any name listed
        // there.
        if (errinfo *err = query_one(db, "QVR client", "aliases", client, &found)) {
            msg_print(205137, 5000, MSG_STDERR, "Failed to query client '%s' for '%s': %s\n",
                      ARGDESC_STRING, client, ARGDESC_STRING, "default template", ARGDESC_ERRINFO,
                      err);
            err_free(err);
            return nullptr;
        }
        if (!found) {
            DPRINTF(3, "Failed to read client resource for '%s'\n", client);
            return nullptr;
        }
        const char *name = attrlist_getvalue(found->res.attrs, "default template");
        // The name belongs to the query result, which is freed just below, so it has to be copied
        // first.
        if (name && *name)
            default_name = strdup(name);
        reslist_free(found);
        if (!default_name) {
            DPRINTF(3, "No default template for client: '%s' \n", client);
            return nullptr;
        }
        // From here templ may point into default_name, which therefore has to live until the last
        // message that prints the template name.
        templ = default_name;
    }
    reslist *found = nullptr;
    attr *result = nullptr;
    if (errinfo *err = query_one(db, "QVR backup template", "name", templ, &found)) {
        msg_print(205138, 3000, MSG_STDERR, "Failed to get backup template '%s': %s\n",
                  ARGDESC_STRING, templ, ARGDESC_ERRINFO, err);
        // There is no early return here, so the default name is still freed at the end.
        err_free(err);
    } else if (found) {
        result = attrlist_dup(found->res.attrs);
        msg_print(205139, 0, MSG_STDOUT, "Using backup template '%s'\n", ARGDESC_STRING, templ);
    }
    reslist_free(found);
    free(default_name);
    return result;
}

// Fills in what the save has not already settled, changing the attribute list and both times in
// place. An error return undoes nothing: attributes and times taken before it stay changed.
errinfo *apply_template_attrs(attr *template_attrs, attr **save_attrs_inout,
                              int64_t *retention_inout, int64_t *browse_inout, const char *client)
{
    if (!template_attrs || !save_attrs_inout || !*save_attrs_inout)
        return msg_create(205126, 53000,
                          "Unable to apply template attributes: Save set/ZVRL attributes are "
                          "NULL\n");
    int64_t retention_none = 0, browse_none = 0;
    // A null time pointer is replaced by a local zero, so the code below needs no null tests. The
    // template's retention then still counts in the lock check but is not handed back.
    int64_t &retention = retention_inout ? *retention_inout : retention_none;
    int64_t &browse = browse_inout ? *browse_inout : browse_none;
    attr **save = save_attrs_inout;

    // Read before the loop because the lock time may come earlier in the template than the
    // attribute that asks for the lock.
    const char *apply_lock = attrlist_getvalue(template_attrs, "Apply ZV retention lock");
    const bool lock_requested = apply_lock && qj_straicmp(apply_lock, "Yes") == 0;
    if (lock_requested)
        msg_print(205127, 0, MSG_STDOUT, "Setting ZV retention lock attributes\n");
    bool lock_given = false;
    int64_t lock_time = 0;

    for (const attr *a = template_attrs; a; a = a->next) {
        // An attribute whose first value is empty counts as not given; for "clients" this means no
        // restriction.
        if (!a->values || !*a->values->text)
            continue;
        const char *value = a->values->text;
        if (qj_straicmp(a->name, "volume pool") == 0) {
            if (!attrlist_find(*save, "volume pool")) {
                attrlist_set(save, "volume pool", value);
                msg_print(205128, 0, MSG_STDOUT, "Using backup pool '%s'\n", ARGDESC_POOL, value);
            }
        } else if (qj_straicmp(a->name, "retention policy") == 0) {
            // Zero means not set yet, so a time the caller brought in is kept and the template's
            // policy is not even evaluated.
            if (retention == 0) {
                const int64_t when = policy_time(value, "retention time");
                if (when) {
                    retention = when;
                    msg_print(205129, 0, MSG_STDOUT,
                              "Using retention time policy '%s', absolute time %s\n",
                              ARGDESC_STRING, value, ARGDESC_TIME, decimal(when).c_str());
                }
            }
        } else if (qj_straicmp(a->name, "browse policy") == 0) {
            if (browse == 0) {
                const int64_t when = policy_time(value, "browse time");
                if (when) {
                    browse = when;
                    msg_print(205130, 0, MSG_STDOUT,
                              "Using browse time policy '%s', absolute time %s\n", ARGDESC_STRING,
                              value, ARGDESC_TIME, decimal(when).c_str());
                }
            }
        } else if (qj_straicmp(a->name, "clients") == 0) {
            // The whole value list is checked, not just the first value. Without a client name the
            // check is skipped.
            if (client && !template_allows_client(a->values, client))
                return msg_create(205131, 55012,
                                  "Client '%s' is not allowed to run the backup template\n",
                                  ARGDESC_STRING, client);
        } else if (qj_straicmp(a->name, "ZV retention lock time") == 0) {
            if (lock_requested) {
                const int64_t when = policy_time(value, "retention lock time");
                if (when) {
                    msg_print(205132, 0, MSG_STDOUT,
                              "Using retention lock time policy '%s', absolute time %s\n",
                              ARGDESC_STRING, value, ARGDESC_TIME, decimal(when).c_str());
                    attrlist_set(save, kLockTimeAttr, decimal(when).c_str());
                    lock_time = when;
                    // Set only for a usable time, so an invalid lock policy ends in the same
                    // fallback as a missing one.
                    lock_given = true;
                }
            }
        } else if (qj_straicmp(a->name, "storage node") == 0) {
            // The storage node is stored under another attribute name, and that name is the one
            // tested for an earlier choice.
            if (!attrlist_find(*save, "forced volume location")) {
                attrlist_set(save, "forced volume location", value);
                msg_print(205133, 0, MSG_STDOUT, "Using storage node '%s'\n", ARGDESC_HOST, value);
            }
        }
    }
    // Has to follow the loop, since the retention policy may be the template's last attribute.
    if (lock_requested && !lock_given) {
        const std::string text = decimal(retention);
        attrlist_set(save, kLockTimeAttr, text.c_str());
        msg_print(205134, 0, MSG_STDOUT,
                  "Using retention lock time equal to saveset retention '%s' as requested "
                  "template does not have retention lock time specified\n",
                  ARGDESC_STRING, text.c_str());
    }
    // Compared only after the loop, when both times are final. A lock time of 2000 against a
    // retention of 1000 is refused, and equal times pass. If no retention was given it is still 0,
    // so any explicit lock time is refused.
    if (retention < lock_time)
        return msg_create(205135, 35003,
                          "ZV Retention Lock Time must be less than or equal to the Saveset "
                          "Retention Period.\n");
    return nullptr;
}
