// The per-thread client cache: a client's resource facts, its server database, policy decisions.
#include "qvr/lib/client/clientcache.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/proc/qjthread.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/indexpath.h"
#include "qvr/lib/qvr_auth/privileges.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

// Per-thread access: a thread-storage key made once (its destructor cleans
// a thread's block when the thread ends), and the calling thread's block
// cleaned by an exit handler while the other layers still work. Without a
// key a thread keeps its block in the language's thread storage: the
// library never ends its process for want of a key.
int cc_t_needs_init = 1;
// Reset by cc_t_atexit once the key is destroyed, so that a later get_cc_t_varp can make a new
// key.
qj_once once_cc_t_varp = QJ_ONCE_INIT;
qj_threadstorage *Key_cc_t_varp;
// Not reset together with the once control, so the exit handler is registered a single time even
// when the key is made again.
std::atomic<bool> Exit_registered{false};

// Holds the thread's block when there is no key or storing under it failed. Its destructor does at
// thread end what key_destructor does for a keyed block.
struct fallback_holder {
    cc_t *block = nullptr;
    ~fallback_holder()
    {
        if (block)
            cc_t_clean(block);
    }
};
thread_local fallback_holder Fallback;

void key_destructor(void *value)
{
    cc_t_clean(static_cast<cc_t *>(value));
}

void create_thread_key_cc()
{
    Key_cc_t_varp = qj_threadstorage_new(key_destructor);
    if (!Key_cc_t_varp)
        std::fputs("create_thread_key_cc: unable to create thread-local storage key.", stderr);
}

void cc_t_atexit()
{
    qj_threadstorage *key = Key_cc_t_varp;
    if (key) {
        if (auto *cc = static_cast<cc_t *>(qj_threadstorage_get(key))) {
            // The slot is emptied before the block is freed, so the key never refers to freed
            // memory.
            qj_threadstorage_set(key, nullptr);
            cc_t_clean(cc);
        }
    }
    if (cc_t *cc = Fallback.block) {
        Fallback.block = nullptr;
        cc_t_clean(cc);
    }
    if (key && Qj_atexit_qj_threadstorage_destroy) {
        qj_threadstorage_destroy(key);
        Key_cc_t_varp = nullptr;
        qj_once_reset(&once_cc_t_varp);
        // Set last: the release store pairs with the acquire load in get_cc_t_varp, so a thread
        // that reads this 1 also sees the cleared key and the reset once control.
        __atomic_store_n(&cc_t_needs_init, 1, __ATOMIC_RELEASE);
    }
}

void free_str(char *&s)
{
    std::free(s);
    s = nullptr;
}

char *dup_or_null(const char *s)
{
    return s ? xstrdup(s) : nullptr;
}

const char *first_value(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

void close_db(resdb *db)
{
    // An error from the close is freed and dropped. Clearing the pointer is left to the caller.
    if (db)
        err_free(db->ops->close(db));
}

// Fetches a client by `match` = value into the block (Algorithms of the
// cache: a query error counts as nothing found).
void cc_fetch_client(cc_t *cc, const char *value, const char *match, const qjui_t *id)
{
    // Dropping the old client first means that an empty value or an unreachable database leaves an
    // empty entry, not the previous client's facts. value must not point into the block, whose
    // strings are freed here.
    cc_t_reset(cc, 0);
    if (!value || !*value)
        return;  // an attribute without a value would match every client
    char local[256];
    if (std::strcmp(match, "name") == 0 && qj_stricmp(value, "localhost") == 0)
        value = qj_getlocalhost(local, sizeof local);

    char *name = nullptr, *path = nullptr, *ostype = nullptr;
    attr *aliases = nullptr;
    {
        // The inner scope ends the database use, and closes a temporary connection, before the
        // block is filled.
        cc_db db;
        if (!db.get())
            return;
        attr *sel = attrlist_build("index path", nullptr, "name", nullptr, "aliases", nullptr,
                                   "client OS type", nullptr, nullptr);
        reslist *found = nullptr;
        // A search by name falls back to aliases when it finds nothing; any other match gets one
        // query. For "www", stored only as an alias of "web1", the first round finds nothing, the
        // second finds the resource, and cc_name becomes "web1".
        for (const char *by : {match, "aliases"}) {
            attr *q = attrlist_build("type", "QVR client", nullptr, by, value, nullptr, nullptr);
            errinfo *err = resdb_query(db.get(), q, sel, 1, &found);
            attrlist_free(q);
            if (err) {
                // An error also ends the search, so the alias query is not tried after a failed
                // name query.
                err_free(err);
                reslist_free(found);
                found = nullptr;
                break;
            }
            if (found || std::strcmp(match, "name") != 0 || std::strcmp(by, "aliases") == 0)
                break;
        }
        attrlist_free(sel);
        if (found) {
            const attr *a = found->res.attrs;
            // A resource without a name takes the searched value as its name, but only in a search
            // by name; otherwise cc_name stays null.
            const char *n = first_value(a, "name");
            if (!n && std::strcmp(match, "name") == 0)
                n = value;
            name = dup_or_null(n);
            // A stored index path wins; the default path is derived from the name and so needs
            // one.
            if (const char *p = first_value(a, "index path")) {
                path = xstrdup(p);
            } else if (name) {
                char buf[QVR_INDEX_PATH_SIZE];
                if (get_dflt_index_path(name, buf, sizeof buf))
                    path = xstrdup(buf);
            }
            ostype = dup_or_null(first_value(a, "client OS type"));
            if (const attr *al = attrlist_find(a, "aliases"); al && al->values)
                aliases = attrlist_dup(al);
            reslist_free(found);
        }
    }
    // The results were gathered in locals; this second reset frees anything put in the block since
    // the first, so the assignments below cannot leak it.
    cc_t_reset(cc, 0);
    cc->cc_name = name;
    cc->cc_indexpath = path;
    cc->cc_ostype = ostype;
    cc->cc_aliases = aliases;
    cc->cc_clientid = id ? *id : Zero_qjui;
    cc->cc_indexpath_full = 0;
}

void free_policylist(cc_policy *p)
{
    while (p) {
        cc_policy *next = p->next;
        std::free(p->client);
        std::free(p->group);
        std::free(p->saveset);
        std::free(p);
        p = next;
    }
}

void free_poolretlist(cc_poolret *p)
{
    while (p) {
        cc_poolret *next = p->next;
        std::free(p->pool);
        std::free(p);
        p = next;
    }
}

}  // namespace

cc_t *cc_t_init()
{
    auto *cc = static_cast<cc_t *>(xcalloc(1, sizeof(cc_t)));
    cc->cc_clientid = Zero_qjui;
    return cc;
}

cc_t *get_cc_t_varp()
{
    // The flag only spares later calls the qj_once. Threads that arrive here together all pass
    // through qj_once, and the exchange lets just one of them register the handler.
    if (__atomic_load_n(&cc_t_needs_init, __ATOMIC_ACQUIRE)) {
        qj_once(&once_cc_t_varp, create_thread_key_cc);
        if (!Exit_registered.exchange(true))
            qj_atexit(cc_t_atexit);
        __atomic_store_n(&cc_t_needs_init, 0, __ATOMIC_RELEASE);
    }
    qj_threadstorage *key = Key_cc_t_varp;
    if (key)
        if (auto *cc = static_cast<cc_t *>(qj_threadstorage_get(key)))
            return cc;
    // Finds the block of an earlier call whose store under the key failed, so the thread does not
    // get a second one.
    if (Fallback.block)
        return Fallback.block;
    cc_t *cc = cc_t_init();
    if (!key || qj_threadstorage_set(key, cc) != 0)
        Fallback.block = cc;
    return cc;
}

// Empties the client facts and, with policies nonzero, the policy lists as well. The database, the
// server name, the policy cache switch and cc_indexpath_full stay as they are. Freed pointers
// become null, so repeated calls do no harm.
void cc_t_reset(cc_t *cc, int policies)
{
    free_str(cc->cc_name);
    free_str(cc->cc_indexpath);
    free_str(cc->cc_ostype);
    attrlist_free(cc->cc_aliases);
    cc->cc_aliases = nullptr;
    cc->cc_clientid = Zero_qjui;
    if (!policies)
        return;
    reslist_free(cc->cc_policies);
    cc->cc_policies = nullptr;
    free_policylist(cc->cc_policylist);
    cc->cc_policylist = nullptr;
    free_poolretlist(cc->cc_poolretlist);
    cc->cc_poolretlist = nullptr;
}

void cc_t_clean(cc_t *cc)
{
    if (!cc)
        return;
    // The thread forgets a block cleaned by hand.
    if (qj_threadstorage *key = Key_cc_t_varp; key && qj_threadstorage_get(key) == cc)
        qj_threadstorage_set(key, nullptr);
    if (Fallback.block == cc)
        Fallback.block = nullptr;
    // An external database belongs to whoever passed it to set_indexpath_db, so it is forgotten
    // here but not closed.
    if (cc->cc_indexdb && !cc->cc_indexdb_external)
        close_db(cc->cc_indexdb);
    cc->cc_indexdb = nullptr;
    free_str(cc->cc_indexserver);
    cc_t_reset(cc, 1);
    std::free(cc);
}

void set_policy_cache(int on)
{
    cc_t *cc = get_cc_t_varp();
    // Switching off drops the client facts too, not just the policy decisions.
    if (!on)
        cc_t_reset(cc, 1);
    cc->cc_policy_cache = on;
}

// Connects late: set_indexpath_server only records the name, and the first call here opens the
// connection. The name is freed whether or not that worked, so a failed connection is not tried
// again, and cc_db then opens a temporary one.
resdb *cc_open_indexdb(cc_t *cc)
{
    if (cc->cc_indexserver) {
        resdb *db = nullptr;
        err_free(qvr_resdb_net(cc->cc_indexserver, &db));
        cc->cc_indexdb = db;
        free_str(cc->cc_indexserver);
    }
    return cc->cc_indexdb;
}

// Compares name with the cached name and then with the aliases, after replacing "localhost" by
// this host's own name. If that is "web1" and "web1" is cached, "localhost" gives 1. An empty
// cache or a null name gives 0.
int cc_is_current_client(cc_t *cc, const char *name)
{
    if (!cc->cc_name || !name)
        return 0;
    char local[256];
    if (qj_stricmp(name, "localhost") == 0)
        name = qj_getlocalhost(local, sizeof local);
    if (qj_stricmp(name, cc->cc_name) == 0)
        return 1;
    if (!cc->cc_aliases)
        return 0;
    for (const val *v = cc->cc_aliases->values; v; v = v->next)
        if (qj_stricmp(v->text, name) == 0)
            return 1;
    return 0;
}

// A name that already matches keeps the block as it is, and id is then not stored;
// reload_client_cache fetches regardless.
void cc_load_client(cc_t *cc, const char *name, const qjui_t *id)
{
    if (!cc_is_current_client(cc, name))
        cc_fetch_client(cc, name, "name", id);
}

errinfo *reload_client_cache(const char *name, qjui_t id)
{
    cc_t *cc = get_cc_t_varp();
    // name must not be the block's own cc_name, because this frees it before the fetch reads it.
    cc_t_reset(cc, 0);
    cc_fetch_client(cc, name, "name", &id);
    // A client that was not found leaves the clients list cache untouched and counts as success.
    if (!cc->cc_name)
        return nullptr;
    return update_clients_list_cache(cc->cc_name,
                                     cc->cc_aliases ? cc->cc_aliases->values : nullptr);
}

void set_indexpath_db(resdb *db)
{
    cc_t *cc = get_cc_t_varp();
    // A server name left pending would make the next cc_open_indexdb connect and replace the
    // database given here.
    free_str(cc->cc_indexserver);
    if (cc->cc_indexdb && !cc->cc_indexdb_external)
        close_db(cc->cc_indexdb);
    cc->cc_indexdb = db;
    // Passing null clears the mark, which lets set_indexpath_server take effect again.
    cc->cc_indexdb_external = db ? 1 : 0;
    // The cached facts and policy decisions came from the previous database.
    cc_t_reset(cc, 1);
}

void set_indexpath_server(const char *server)
{
    cc_t *cc = get_cc_t_varp();
    // A database set by set_indexpath_db takes precedence, so the server name is ignored while one
    // is in place.
    if (cc->cc_indexdb_external)
        return;
    close_db(cc->cc_indexdb);
    cc->cc_indexdb = nullptr;
    free_str(cc->cc_indexserver);
    cc->cc_indexserver = dup_or_null(server);
    cc->cc_indexdb_external = 0;
    cc_t_reset(cc, 1);
}

bool_t xdr_client_cache(XDR *xdrs, const char *name)
{
    // The strings belong to the thread's block, which frees them itself.
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    cc_t *cc = get_cc_t_varp();
    // Encoding first makes sure that the block holds name's facts; if the fetch finds nothing,
    // empty fields are sent.
    if (xdrs->x_op == XDR_ENCODE) {
        cc_load_client(cc, name, &Zero_qjui);
    } else {
        // Decoding reuses present buffers whatever their size: start empty,
        // and release the old caches and connection instead of leaking them.
        if (cc->cc_indexdb && !cc->cc_indexdb_external)
            close_db(cc->cc_indexdb);
        cc->cc_indexdb = nullptr;
        cc->cc_indexdb_external = 0;
        free_str(cc->cc_indexserver);
        cc_t_reset(cc, 1);
        cc->cc_policy_cache = 0;
    }
    // The same calls run for both directions, so their order is the wire order: name, index path,
    // full flag, OS type, aliases, client id. A decode that fails midway leaves the fields read so
    // far in the block.
    bool_t full = cc->cc_indexpath_full ? TRUE : FALSE;
    if (!__qjmo_xdr_string(xdrs, &cc->cc_name, ~0u) ||
        !__qjmo_xdr_string(xdrs, &cc->cc_indexpath, ~0u) || !__qjmo_xdr_bool(xdrs, &full))
        return FALSE;
    cc->cc_indexpath_full = full ? 1 : 0;
    return __qjmo_xdr_string(xdrs, &cc->cc_ostype, ~0u) && xdr_attrlist_p(xdrs, &cc->cc_aliases) &&
           xdr_qjui_t(xdrs, &cc->cc_clientid);
}

// Borrows the thread's database when there is one, and server is then ignored. Otherwise it opens
// a connection to server, or to qvr_getserverhost() when that is null, and temp_ marks it as this
// object's to close.
cc_db::cc_db(const char *server)
{
    db_ = cc_open_indexdb(get_cc_t_varp());
    if (db_)
        return;
    err_ = qvr_resdb_net_open(server ? server : qvr_getserverhost(), &db_);
    temp_ = db_ != nullptr;
}

cc_db::~cc_db()
{
    // A borrowed database stays open for the thread's next use.
    if (temp_)
        close_db(db_);
}
