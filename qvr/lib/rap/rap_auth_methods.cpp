// The authentication methods of this host's peers read from the local agent
// resource into the RPC layer's table.
#include "qvr/lib/rap/rap_auth_methods.h"

#include <cerrno>
#include <cstdlib>

#include "liblocal/net/qjhostid.h"
#include "liblocal/net/qjnamecache.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_access.h"
#include "qvr/lib/rap/rap_clnt.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "rpc/lib/auth/auth_methods.h"

// Reads the "QVRLA" resource and turns its "auth methods" attribute into the caller's table. The
// ids and attributes come through clnt if there is one, even when db is given too, and otherwise
// from one database query. The attempt limit is applied before the methods are looked for, so it
// stays set even when the call then fails. The cache times are applied only once the table exists.
errinfo *create_auth_methods(auth_methods **out, resdb *db, CLIENT *clnt)
{
    if (out)
        *out = nullptr;
    if (!out || (!db && !clnt))
        return err_set(1, EINVAL);

    attr *query = attrlist_build("type", "QVRLA", nullptr, nullptr);
    attr *wanted = attrlist_build("auth methods", nullptr, "max auth attempts", nullptr,
                                  "positive DNS cache TTL", nullptr, "negative DNS cache TTL",
                                  nullptr, nullptr);
    reslist *resources = nullptr;
    errinfo *err = nullptr;
    // Over RPC this takes two calls, first at most one id and then its attributes; the database
    // query does both at once.
    if (clnt) {
        residlist *ids = nullptr;
        int32_t stamp = 0;
        err = rap_getids(query, 1, &ids, &stamp, clnt);
        if (!err)
            err = rap_retrieve(ids, wanted, &resources, clnt);
        residlist_free(ids);
    } else {
        err = resdb_query(db, query, wanted, 1, &resources);
    }
    attrlist_free(query);
    attrlist_free(wanted);
    if (err) {
        reslist_free(resources);
        return err;
    }
    // A query can succeed and still match nothing, which is reported as EINVAL.
    if (!resources)
        return err_set(1, EINVAL);

    const attr *attrs = resources->res.attrs;
    if (const char *n = attrlist_getvalue(attrs, "max auth attempts")) {
        // The limit is read back after it is set, so the RAP client gets the value the RPC layer
        // holds.
        set_max_auth_attempts(std::atoi(n));
        rap_set_max_auth_attempts(get_max_auth_attempts());
    }
    const attr *methods = attrlist_find(attrs, "auth methods");
    if (!methods || !methods->values) {
        err = msg_create(86525, 32012, "Attribute '%s' in %s resource does not exist.",
                         ARGDESC_LITERAL, msg_mlit_create(51953, "auth methods"), ARGDESC_RESTYPE,
                         "QVRLA");
        reslist_free(resources);
        return err;
    }
    err = create_auth_methods_attrs(out, methods, clnt == nullptr);
    if (!err && *out) {
        const char *pos = attrlist_getvalue(attrs, "positive DNS cache TTL");
        const char *neg = attrlist_getvalue(attrs, "negative DNS cache TTL");
        // Both times must be present; with only one of them, both caches keep their settings.
        if (pos && neg) {
            DPRINTF(1,
                    "Setting DNS cache TTLs to %s secs for positive lookups and %s secs for "
                    "negative lookups\n",
                    pos, neg);
            int p = std::atoi(pos), n = std::atoi(neg);
            dns_cache_set_ttls(p, n);
            qj_inet_cache_set_ttls(p, n);
        }
    }
    reslist_free(resources);
    return err;
}
