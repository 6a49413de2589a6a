// Registering and removing the agent's "QVR remote agent" resource.
#include "qvr/lib/ra_lib/ra_install.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "messages/attrlist.h"
#include "messages/attrtext.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/ra_lib/ra_lib.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"

namespace {

constexpr int kMaxMatches = 134217727;

// false after printing the error.
bool done(errinfo *err)
{
    if (!err)
        return true;
    err_print(err);
    err_free(err);
    return false;
}

bool create_unless_present(resdb *db, attr *attrs, const reslist *matches)
{
    if (matches) {
        msg_print(86955, 32012, MSG_STDERR,
                  "The remote agent resource with the same values already exists.\n");
        return true;
    }
    resource *res = res_new(nullptr, attrlist_dup(attrs));
    const bool ok = done(db->ops->create(db, res));
    res_free(res);
    return ok;
}

bool delete_matches(resdb *db, reslist *matches)
{
    if (!matches) {
        msg_print(86956, 32012, MSG_STDERR,
                  "The specified remote agent resource does not exist.\n");
        return true;
    }
    if (Debug > 0)
        reslist_print(stderr, matches);
    for (reslist *n = matches; n; n = n->next)
        if (!done(db->ops->del(db, &n->res)))
            return false;
    return true;
}

}  // namespace

int ra_lib_install_resource(const char *argv0, int mode)
{
    char host[257] = "";
    gethostname(host, sizeof host - 1);
    const char *slash = argv0 ? std::strrchr(argv0, '/') : nullptr;
    const std::string base = std::string(slash ? slash + 1 : (argv0 ? argv0 : "")).substr(0, 4096);
    resdb *db = nullptr;
    if (!done(qvr_ladb_net(host, &db)) || !db)
        return 1;
    attr *attrs = ra_plugin_attrs();
    attrlist_set(&attrs, "type", "QVR remote agent");
    attrlist_set(&attrs, "remote agent protocol version", "1");
    attrlist_set(&attrs, "remote agent executable", base.c_str());
    if (Debug > 0)
        attrlist_print(stderr, attrs);
    reslist *matches = nullptr;
    bool ok = done(resdb_query(db, attrs, nullptr, kMaxMatches, &matches));
    if (ok)
        ok = mode == RA_INSTALL_CREATE ? create_unless_present(db, attrs, matches)
                                       : delete_matches(db, matches);
    reslist_free(matches);
    attrlist_free(attrs);
    err_free(db->ops->close(db));
    return ok ? 0 : 1;
}
