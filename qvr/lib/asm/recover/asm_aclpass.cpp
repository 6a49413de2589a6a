// The recover server's ACL passthrough setting, asked once per process.
#include "qvr/lib/asm/recover/asm_aclpass.h"

#include <cstring>
#include <mutex>

#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/render.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/sessions/mmd/session_state.h"

namespace {

// Guards Known and On, and stays held during the query, so concurrent callers wait for one answer
// instead of each asking.
std::mutex Lock;
bool Known = false;
bool On = false;

// Falls back from the rendered text to the plain text to "?", so the result is never null, even
// for a null e.
const char *text_of(const errinfo *e)
{
    const char *t = e ? render_structext(nullptr, &e->structext) : nullptr;
    return t && *t ? t : (e && e->text && *e->text ? e->text : "?");
}

bool ask(const char *server)
{
    resdb *db = nullptr;
    // A null db without an error also counts as a failure; the log then shows "?".
    if (errinfo *e = qvr_resdb_net(server, &db); e || !db) {
        DPRINTF(1, "Failed to create RAP database connection to server %s: %s\n", server,
                text_of(e));
        err_free(e);
        return false;
    }
    attr *query = attrlist_build("type", "QVR", nullptr, nullptr);
    attr *shown = attrlist_build("ACL passthrough", nullptr, nullptr);
    reslist *found = nullptr;
    bool on = false;
    if (errinfo *e = resdb_query(db, query, shown, 1, &found)) {
        DPRINTF(1, "ACL passthrough query to server %s failed: %s\n", server, text_of(e));
        err_free(e);
    } else if (found) {
        const attr *a = attrlist_find(found->res.attrs, "ACL passthrough");
        // Only the first value counts, and case matters: "enabled" reads as off.
        on = a && a->values && std::strcmp(a->values->text, "Enabled") == 0;
    }
    reslist_free(found);
    attrlist_free(query);
    attrlist_free(shown);
    err_free(db->ops->close(db));
    return on;
}

}  // namespace

int acl_passthrough_in_force(int server_independent)
{
    if (server_independent)
        return 1;
    std::lock_guard<std::mutex> g(Lock);
    if (!Known) {
        // Set before asking, so a failed connection or query is remembered as off and not retried
        // until acl_passthrough_forget.
        Known = true;
        On = RecoverServer && *RecoverServer && ask(RecoverServer);
    }
    return On ? 1 : 0;
}

void acl_passthrough_forget()
{
    // Waits for a query in progress, whose answer is then dropped.
    std::lock_guard<std::mutex> g(Lock);
    Known = false;
    On = false;
}
