// Pooled appliance and cloud connections (see zv_ctable.h).
#include "qvr/lib/fsys/zv_ctable.h"

#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "comssl/comssl_crypto.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/proc/qjthread.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/fsys/dev_access.h"
#include "qvr/lib/fsys/skcl_lib.h"
#include "qvr/lib/fsys/zvcl_conn.h"
#include "qvr/lib/fsys/zvcl_file.h"
#include "qvr/lib/fsys/zvcl_lib.h"
#include "liblocal/text/qjtime.h"

namespace {

// Pools appliance connections for the whole process and shares cloud mounts in a second, simpler
// list. Appliance tables are keyed by host, user and password digest; each holds a fixed array of
// entries that go from free through connecting to busy or reserved, then through disconnecting to
// idle or free. Sessions initialise a table, begin or open to take an entry, close or end to hand
// it back, and finish to drop their hold. T.mutex guards the tables; connecting and handing back
// run outside it, with the entry's state keeping other threads away.
constexpr int CODE_CTABLE = 31013;
constexpr int CODE_NOTABLE = 55170;
// Upper limits on waiting for an entry. get_ce tries once a second, and waits at all only when
// T.keep is set.
constexpr int RESERVE_SECONDS = 600;
constexpr int BEGIN_SECONDS = 300;

struct tables_t {
    zv_connection_table *first = nullptr;
    zv_connection_table *last = nullptr;
    int count = 0;
    // The three defaults fill in limits that new_table is not given: a max_open of zero or less,
    // or a negative max_idle or reserve.
    int def_open = 0;
    int def_idle = 0;
    int def_reserve = 0;
    qj_mutex *mutex = nullptr;
    // While this is zero find_locked finds no table even if some are linked, so clearing it cuts
    // callers off from the pool.
    int lib_inited = 0;
    // Taken from the session that initialises the library. It keeps tables and library after the
    // last session ends and lets get_ce wait for an entry instead of failing at once.
    int keep = 0;
    // When set, zv_connection_release lowers the table's refcount for each connection it closes,
    // and frees the table and unloads the library once nothing is left.
    int release_mode = 0;
};

tables_t T;
qj_once Tables_once = QJ_ONCE_INIT;
int Gs_lib_inited = 0;

// One cloud connection shared by the sessions with the same host, user and password. The list owns
// it; a session only borrows the mount pointer until its skv_connection_fini.
struct skv_conn {
    int refcount;
    char *host;
    char *user;
    char *password;
    unsigned char pw_digest[32];
    val *options;
    void *mount;
    skv_conn *next;
    skv_conn *prev;
};

struct skv_tables_t {
    skv_conn *first = nullptr;
    skv_conn *last = nullptr;
    int count = 0;
    qj_mutex *mutex = nullptr;
    int inited = 0;
};

skv_tables_t S;
qj_once Skv_once = QJ_ONCE_INIT;

// Nulling the pointer matters: the entry points test T.mutex, so a call made after this exit
// handler does not lock a destroyed mutex.
void destroy_mutex()
{
    if (T.mutex)
        qj_mutex_destroy(T.mutex);
    T.mutex = nullptr;
}

// Runs once through qj_once. If no mutex can be made the failure is only logged here; later calls
// see the null mutex, and table_init then returns an error.
void tables_once()
{
    T.mutex = qj_mutex_new();
    if (T.mutex) {
        T.def_open = 255;
        T.def_idle = 1;
    } else {
        char text[1024] = "";
        qj_error_get_message(text, sizeof text);
        msg_post(0, msg_create(86771, CODE_NOTABLE,
                               "Cannot create new mutex for Stovane connection tables: %s\n",
                               ARGDESC_ERRSTR, text));
    }
    qj_atexit(destroy_mutex);
}

// Holds a mutex for a scope. unlock() may be called early, as get_ce does before sleeping and
// close_by before closing; it clears m_, so the destructor does not unlock a second time.
struct lock_t {
    explicit lock_t(qj_mutex *m) : m_(m) { qj_mutex_lock(m_); }
    ~lock_t() { unlock(); }
    void unlock()
    {
        if (m_)
            qj_mutex_unlock(m_);
        m_ = nullptr;
    }
    qj_mutex *m_;
};

const char *show(const char *s)
{
    return s ? s : "<NULL>";
}

// A null password is digested as an empty one, so the two select the same table.
void digest(const char *password, unsigned char out[32])
{
    std::memset(out, 0, 32);
    unsigned len = 32;
    const char *pw = password ? password : "";
    if (errinfo *err = comssl_bin_to_digest(pw, static_cast<int>(std::strlen(pw)), "SHA256", out,
                                            &len))
        msg_free(err);
}

// explicit_bzero is used because a compiler may drop a plain memset on memory that is about to be
// freed. Null is accepted.
void wipe_free(char *s)
{
    if (s)
        explicit_bzero(s, std::strlen(s));
    free(s);
}

// The fc flag must agree before names are compared, so a Fibre Channel service never matches a
// network host of the same name. Services are compared without regard to case, network hosts
// through similarnames.
bool table_matches(const zv_connection_table *t, const zvinfo *info, const unsigned char *pw)
{
    if (!t->host || t->fc != info->fc)
        return false;
    if (!t->user || !info->user || std::strcmp(t->user, info->user) != 0)
        return false;
    if (std::memcmp(t->pw_digest, pw, 32) != 0)
        return false;
    if (info->fc)
        return info->fc_service && strcasecmp(t->host, info->fc_service) == 0;
    return info->host && similarnames(t->host, info->host);
}

// The caller must hold T.mutex. The password is digested once, before the walk, and the digests
// are compared instead of the passwords.
zv_connection_table *find_locked(const zvinfo *info)
{
    if (!info || !T.lib_inited)
        return nullptr;
    if (!(info->fc ? info->fc_service : info->host))
        return nullptr;
    unsigned char pw[32];
    digest(info->password, pw);
    for (zv_connection_table *t = T.first; t; t = t->next)
        if (table_matches(t, info, pw))
            return t;
    return nullptr;
}

// Ownership ends when an entry in use becomes free or idle. Going from idle to busy or reserved
// leaves owner at 0, which is how zv_connection_begin recognises an entry nobody has claimed yet.
// Going from busy to disconnecting keeps the owner until the release is finished.
void set_state(zv_ce *ce, int32_t state)
{
    const bool to_free_or_idle = state == ZV_CE_FREE || state == ZV_CE_IDLE;
    const bool between = (ce->state == ZV_CE_FREE || ce->state == ZV_CE_IDLE) && to_free_or_idle;
    if (to_free_or_idle && !between)
        ce->owner = 0;
    ce->state = state;
}

// Takes the table off the list without freeing it; callers follow with free_table. A missing
// neighbour means the table was at an end, so T.first or T.last is updated in its place.
void unlink_table(zv_connection_table *t)
{
    (t->prev ? t->prev->next : T.first) = t->next;
    (t->next ? t->next->prev : T.last) = t->prev;
    t->next = t->prev = nullptr;
    --T.count;
}

// Closes files and connections and makes the entries free. With owned_only and a key, only that
// owner's entries are touched; idle ones have owner 0 and so survive. A zero key resets
// everything. Errors are printed and not returned, so one failed close does not stop the rest.
void reset_entries(zv_connection_table *t, uint64_t key, bool owned_only)
{
    for (int i = 0; i < t->max_open; ++i) {
        zv_ce *ce = &t->entries[i];
        if (owned_only && key && ce->owner != key)
            continue;
        // The file goes before its connection, since the handle was opened through it. Directories
        // have 64-bit handles and their own close call, hence the test of is_dir.
        if (ce->fd != -1) {
            DPRINTF(4, "zvcl_connections_table_reset(): closing file %lld\n",
                    static_cast<long long>(ce->fd));
            errinfo *err = ce->is_dir ? qx_zvcl_closedir(ce->fd)
                                      : qx_zvcl_close(static_cast<int32_t>(ce->fd));
            if (err)
                err_print(err);
            ce->fd = -1;
        }
        free(ce->filename);
        ce->filename = nullptr;
        ce->is_dir = 0;
        if (ce->cd != -1) {
            DPRINTF(4, "zvcl_connections_table_reset(): closing connection\n");
            if (errinfo *err = qx_zvcl_disconnect(ce->cd))
                err_print(err);
            ce->cd = -1;
        }
        set_state(ce, ZV_CE_FREE);
    }
}

// With close unset only memory is released and the connections are left as they are;
// zv_wrapper_reset uses this to forget tables without calling the library.
void free_table(zv_connection_table *t, bool close)
{
    if (close)
        reset_entries(t, 0, false);
    else
        for (int i = 0; i < t->max_open; ++i)
            free(t->entries[i].filename);
    free(t->entries);
    free(t->host);
    free(t->user);
    wipe_free(t->password);
    free(t);
}

// Builds an empty table and appends it to the list; the caller holds T.mutex. Zero is a real value
// for max_idle and reserve but not for max_open: a max_idle of 0 is kept, while -1 gives the
// default. The refcount starts at 0 and is raised by table_init once the session is set up.
zv_connection_table *new_table(const zvinfo *info, int max_open, int max_idle, int reserve)
{
    auto *t = static_cast<zv_connection_table *>(xcalloc(1, sizeof(zv_connection_table)));
    t->max_open = max_open > 0 ? max_open : T.def_open;
    t->max_idle = max_idle >= 0 ? max_idle : T.def_idle;
    t->reserve = reserve >= 0 ? reserve : T.def_reserve;
    t->entries = static_cast<zv_ce *>(xcalloc(t->max_open > 0 ? t->max_open : 1, sizeof(zv_ce)));
    for (int i = 0; i < t->max_open; ++i) {
        // Descriptors start at -1 because the closing code takes any other value, 0 included, as
        // open.
        t->entries[i].cd = -1;
        t->entries[i].fd = -1;
    }
    t->fc = info->fc;
    t->host = xstrdup(info->fc ? info->fc_service : info->host);
    t->user = xstrdup(info->user ? info->user : "");
    t->password = xstrdup(info->password ? info->password : "");
    digest(info->password, t->pw_digest);
    t->prev = T.last;
    (T.last ? T.last->next : T.first) = t;
    T.last = t;
    ++T.count;
    return t;
}

bool owned_by(const zv_ce *ce, uint64_t key)
{
    return ce->owner == key;
}

errinfo *no_key()
{
    return msg_create(108604, CODE_CTABLE, "Invalid parameter!\n");
}

errinfo *denied()
{
    return msg_create(115809, CODE_CTABLE, "Permission denied!\n");
}

// Connects a connecting entry; it becomes state on success, free on failure.
errinfo *connect_entry(zvinfo *info, zv_ce *ce, int32_t state)
{
    // The connect runs without the mutex so that a slow host does not block the pool. get_ce picks
    // only idle or free entries, so one in the connecting state stays with this caller.
    char *host = get_zv_hostname_for_connect(info);
    int32_t cd = -1;
    errinfo *err = qx_zvcl_connect(&cd, host, info->user ? info->user : "",
                                   info->password ? info->password : "");
    free(host);
    lock_t lock(T.mutex);
    ce->fd = -1;
    // A failed connect gives the slot back, so it does not go on counting towards max_open.
    if (err) {
        set_state(ce, ZV_CE_FREE);
        return err;
    }
    ce->cd = cd;
    set_state(ce, state);
    return nullptr;
}

// Takes an entry for the caller. An idle one comes back already busy or reserved and still
// connected; a free one comes back as connecting, and the caller must then run connect_entry. With
// seconds at 300 and T.keep set there are up to 301 tries with 300 one-second sleeps between them.
errinfo *get_ce(zvinfo *info, zv_ce **out, bool reserved, int seconds)
{
    *out = nullptr;
    for (int left = seconds;; --left) {
        lock_t lock(T.mutex);
        // Looked up again in each round, because the table may have been removed during the sleep.
        zv_connection_table *t = find_locked(info);
        if (!t)
            return msg_create(84170, CODE_NOTABLE,
                              "The operation cannot proceed since the connection table to "
                              "Stovane server %s is missing.",
                              ARGDESC_HOST, show(info ? info->host : nullptr));
        zv_ctable_stats st{};
        const int in_use = zv_ctable_count(t, &st);
        // Reserved requests stop once reserved and connecting entries reach half the default
        // limit, 127 for the default of 255, which leaves room for ordinary work. The in-use count
        // includes idle entries, so a table with 3 busy and 1 idle out of 4 is full by count yet
        // can still serve a request.
        const bool eligible = reserved ? st.reserved + st.connecting < T.def_open / 2
                                       : in_use < t->max_open || st.idle > 0;
        zv_ce *found = nullptr;
        if (eligible && (in_use < t->max_open || st.idle > 0)) {
            // The first free slot is remembered while the search goes on, so an idle connection
            // anywhere in the table is preferred to making a new one.
            for (int i = 0; i < t->max_open; ++i) {
                zv_ce *ce = &t->entries[i];
                if (ce->state == ZV_CE_IDLE) {
                    found = ce;
                    break;
                }
                if (ce->state == ZV_CE_FREE && !found)
                    found = ce;
            }
        }
        if (found) {
            set_state(found, found->state == ZV_CE_FREE ? ZV_CE_CONNECTING
                                                        : (reserved ? ZV_CE_RESERVED : ZV_CE_BUSY));
            *out = found;
            return nullptr;
        }
        if (!T.keep || left <= 0)
            return msg_create(84171, CODE_NOTABLE,
                              "Request for %s connection failed for device %s:%s due to too "
                              "many connections in use. open connections = %d, reserved = %d, "
                              "idle = %d, connecting/disconnecting = %d",
                              ARGDESC_STRING, reserved ? "reserved" : "", ARGDESC_HOST,
                              show(info->host), ARGDESC_STRING, show(info->devpath), ARGDESC_INT,
                              inttostr(in_use), ARGDESC_INT, inttostr(st.reserved), ARGDESC_INT,
                              inttostr(st.idle), ARGDESC_INT,
                              inttostr(st.connecting + st.disconnecting));
        // The mutex is released before sleeping; otherwise no other thread could hand an entry
        // back during the wait.
        lock.unlock();
        qj_sleep_ms(1000);
    }
}

// Sets up a session: the library on first use, then the table, then a reserved connection if the
// table asks for one, and last the session's hold on the table. An error on the way returns before
// the refcount is raised. Limits count only when the table is created; a later session shares it
// as it stands.
errinfo *table_init(zvinfo *info, const void *keyp, int32_t instance, int max_open, int max_idle,
                    int reserve, int keep, int verbose)
{
    DPRINTF(4, "zv_connections_table_init()\n");
    if (!keyp)
        return no_key();
    qj_once(&Tables_once, tables_once);
    if (!T.mutex)
        return msg_create(84170, CODE_NOTABLE,
                          "The operation cannot proceed since the connection table to Stovane "
                          "server %s is missing.",
                          ARGDESC_HOST, show(info->host));
    zv_connection_table *t = nullptr;
    {
        lock_t lock(T.mutex);
        if (!T.lib_inited) {
            // Debug is raised just for the library's start and restored before the error test, so
            // both outcomes leave it unchanged.
            const int32_t saved = Debug;
            if (verbose && Debug <= 0)
                Debug = 1;
            errinfo *err = qx_zvcl_init_ex(nullptr, instance, info->client_info);
            Debug = saved;
            if (err)
                return err;
            T.lib_inited = 1;
            T.keep = keep;
        }
        t = find_locked(info);
        if (!t)
            t = new_table(info, max_open, max_idle, reserve);
    }
    // The reserve value acts as a switch: a nonzero one takes a single connection per session,
    // whatever its size. It is stored in info->cd and owned by keyp, and table_fini closes it.
    if (t->reserve) {
        zv_ce *ce = nullptr;
        if (errinfo *err = get_ce(info, &ce, true, RESERVE_SECONDS))
            return err;
        // An idle entry is handed out as reserved and still connected, so only a connecting one
        // needs the connect.
        if (ce->state == ZV_CE_CONNECTING)
            if (errinfo *err = connect_entry(info, ce, ZV_CE_RESERVED))
                return err;
        lock_t lock(T.mutex);
        if (ce->state == ZV_CE_RESERVED) {
            info->cd = ce->cd;
            ce->owner = zv_ctable_owner_key(keyp);
            DPRINTF(4, "zv_connection_init(%s:%s)\n", show(info->host), show(info->devpath));
        }
    }
    // Every caller holds the table until its fini: sessions of one process
    // share it, and the first to end must not end it for the others.
    {
        lock_t lock(T.mutex);
        if (zv_connection_table *found = find_locked(info))
            ++found->refcount;
    }
    return nullptr;
}

// Ends a session in a fixed order: its reserved connection, its remaining entries, its hold on the
// table, then the table and the library if nothing uses them. The first step may already remove
// the table in release mode, so the table is looked up again afterwards and may be absent.
errinfo *table_fini(zvinfo *info, const void *keyp)
{
    DPRINTF(4, "zv_connection_fini(%s:%s): entry\n", show(info->host), show(info->devpath));
    if (!keyp)
        return no_key();
    if (errinfo *err = zv_ctable_close_cd(info, keyp, info->cd, 1))
        return err;
    info->cd = -1;
    if (!T.mutex)
        return nullptr;
    lock_t lock(T.mutex);
    if (zv_connection_table *t = find_locked(info)) {
        // Only what the caller holds: other sessions' files on the table
        // stay open; the table's end closes the rest.
        reset_entries(t, zv_ctable_owner_key(keyp), true);
        DPRINTF(4, "zv_connection_fini(%s:%s): ref count %d\n", show(info->host),
                show(info->devpath), t->refcount);
        // In release mode the forced close above may have lowered the count already, so it is not
        // taken below zero.
        if (t->refcount > 0)
            --t->refcount;
        // Release mode counts connections down too: a table whose count ran
        // out while another session still holds an entry stays for it.
        zv_ctable_stats st{};
        // Idle entries do not count as held: with 1 busy and 2 idle the total is 3 and held is 1,
        // so the table stays until the busy one is handed back.
        const int held = zv_ctable_count(t, &st) - st.idle;
        if (t->refcount < 1 && !T.keep && held == 0) {
            unlink_table(t);
            free_table(t, true);
        }
    }
    // The library is finished only after the last table is gone, since closing a table's
    // connections needs it.
    if (!T.keep && T.count == 0 && T.lib_inited) {
        msg_free(qx_zvcl_fini());
        T.lib_inited = 0;
        DPRINTF(4, "zv_connection_fini(%s:%s): unloading zvlink\n", show(info->host),
                show(info->devpath));
    }
    return nullptr;
}

// Hands back the entry that holds the given file or connection, after checking that keyp owns it.
// Under the mutex it only decides the outcome and marks the entry; the calls to the appliance
// follow in zv_connection_release. A value of -1 means there is nothing to close and succeeds.
errinfo *close_by(zvinfo *info, const void *keyp, int64_t value, bool by_fd, int force)
{
    if (value == -1)
        return nullptr;
    if (!keyp)
        return no_key();
    if (!T.mutex)
        return nullptr;
    const uint64_t key = zv_ctable_owner_key(keyp);
    lock_t lock(T.mutex);
    zv_connection_table *t = find_locked(info);
    if (!t)
        return nullptr;
    zv_ce *found = nullptr;
    for (int i = 0; i < t->max_open && !found; ++i) {
        zv_ce *ce = &t->entries[i];
        if (by_fd ? ce->fd == value : ce->cd == value)
            found = ce;
    }
    // When no entry matches, the release still runs with a null entry, which in release mode lets
    // it remove an empty table.
    int disconnect = 1;
    if (found) {
        if (!owned_by(found, key))
            return denied();
        zv_ctable_stats st{};
        zv_ctable_count(t, &st);
        // Entries another thread is handing back to the idle pool count
        // too: both releases decide before either becomes idle.
        int idle = st.idle;
        for (int i = 0; i < t->max_open; ++i)
            if (t->entries[i].state == ZV_CE_DISCONNECTING && t->entries[i].keep)
                ++idle;
        // With max_idle at 1 and nothing idle the connection is kept. If another thread is already
        // handing one back with keep set, idle counts as 1 and this one is disconnected.
        disconnect = force ? 1 : (idle < t->max_idle ? 0 : 1);
        found->keep = !disconnect;
        // Set before unlocking, so that get_ce does not pick the entry and fini still counts it as
        // held while its file is being closed.
        set_state(found, ZV_CE_DISCONNECTING);
    }
    lock.unlock();
    return zv_connection_release(t, found, disconnect);
}

}  // namespace

// A session must pass the same pointer from begin to fini. Null would give 0, the mark of an entry
// without owner, so the functions that claim or close entries reject it first.
uint64_t zv_ctable_owner_key(const void *key)
{
    // The pointer's value itself: distinct callers never share a key.
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
}

// Counts entries by state; free ones are left out and idle ones are included in the sum. The
// caller holds T.mutex, and out may be null when only the sum is wanted.
int zv_ctable_count(const zv_connection_table *t, zv_ctable_stats *out)
{
    zv_ctable_stats st{};
    for (int i = 0; i < t->max_open; ++i)
        switch (t->entries[i].state) {
        case ZV_CE_BUSY:
            ++st.busy;
            break;
        case ZV_CE_IDLE:
            ++st.idle;
            break;
        case ZV_CE_RESERVED:
            ++st.reserved;
            break;
        case ZV_CE_CONNECTING:
            ++st.connecting;
            break;
        case ZV_CE_DISCONNECTING:
            ++st.disconnecting;
            break;
        default:
            break;
        }
    if (out)
        *out = st;
    return st.busy + st.idle + st.reserved + st.connecting + st.disconnecting;
}

// The mutex is released before returning, so the pointer is good only while the caller keeps the
// table from being removed.
zv_connection_table *zv_ctable_find(const zvinfo *info)
{
    if (!T.mutex)
        return nullptr;
    lock_t lock(T.mutex);
    return find_locked(info);
}

int zv_ctable_table_count()
{
    return T.count;
}

// Returns false and leaves out untouched when there is no table.
bool zv_ctable_stats_of(const zvinfo *info, zv_ctable_stats *out)
{
    if (!T.mutex)
        return false;
    lock_t lock(T.mutex);
    zv_connection_table *t = find_locked(info);
    if (!t)
        return false;
    zv_ctable_count(t, out);
    return true;
}

// Closes the existing tables and sets the defaults for new ones. Limits are accepted only as a
// pair with max_idle below max_open: 8 and 2 are taken, 4 and 4 leave the old values. Accepted
// limits also make def_reserve nonzero, so a later session that passes a negative reserve gets a
// reserved connection when its table is created.
errinfo *zv_wrapper_init(int max_open, int max_idle, int release_mode)
{
    zv_wrapper_fini();
    qj_once(&Tables_once, tables_once);
    if (max_open > 0 && max_idle >= 0 && max_idle < max_open) {
        T.def_open = max_open;
        T.def_idle = max_idle;
        T.def_reserve = max_open;
    }
    T.release_mode = release_mode;
    DPRINTF(4, "zv_wrapper_init(): setting max_open_con to %d and max_idle_con to %d\n", T.def_open,
            T.def_idle);
    return nullptr;
}

// Closes every table whatever its refcount, so sessions lose their connections. The library itself
// stays initialised.
errinfo *zv_wrapper_fini()
{
    if (!T.mutex || !T.first)
        return nullptr;
    lock_t lock(T.mutex);
    while (zv_connection_table *t = T.first) {
        unlink_table(t);
        free_table(t, true);
    }
    return nullptr;
}

errinfo *zv_wrapper_reset(int max_open, int max_idle, int *out_open, int *out_idle)
{
    T.mutex = qj_mutex_new();  // the old one may be held by an abandoned thread
    // Tables are dropped without closing their connections; only the memory is released.
    while (zv_connection_table *t = T.first) {
        unlink_table(t);
        free_table(t, false);
    }
    if (max_open > 0)
        T.def_open = max_open;
    if (max_idle >= 0)
        T.def_idle = max_idle;
    // Keeps the idle limit below the open limit: lowering max_open to 1 with max_idle at 1 gives 0
    // idle.
    if (T.def_idle >= T.def_open)
        T.def_idle = T.def_open - 1;
    if (out_open)
        *out_open = T.def_open;
    if (out_idle)
        *out_idle = T.def_idle;
    return nullptr;
}

// Shuts down a library that was kept past its last session. Clearing lib_inited first hides the
// tables, and during the pause, taken without the mutex, a thread waiting in get_ce wakes from its
// one-second sleep, finds no table and returns an error. Clearing keep makes a second call do
// nothing.
errinfo *zv_libshared_cleanup()
{
    if (!T.keep || !T.mutex)
        return nullptr;
    {
        lock_t lock(T.mutex);
        T.lib_inited = 0;
    }
    qj_sleep_ms(2000);
    lock_t lock(T.mutex);
    DPRINTF(1, "Performing ZVCL cleanup\n");
    if (errinfo *err = qx_zvcl_fini())
        msg_post(0, msg_create(94686, err->code, "Unable to cleanly shut down ZVCL: %s\n",
                               ARGDESC_ERRINFO, err));
    DPRINTF(4, "zv_libshared_cleanup: unloading zvlink\n");
    T.keep = 0;
    return nullptr;
}

// Tables go first because their files and connections are closed through the library, which is
// finished after them. A failed shutdown is logged and the call still returns null.
errinfo *zv_cleanup()
{
    DPRINTF(1, "ZVCL cleanup start.\n");
    zv_wrapper_fini();
    if (T.lib_inited) {
        if (errinfo *err = qx_zvcl_fini())
            msg_post(0, msg_create(94686, err->code, "Unable to cleanly shut down ZVCL: %s\n",
                                   ARGDESC_ERRINFO, err));
        T.lib_inited = 0;
    }
    T.keep = 0;
    DPRINTF(1, "ZVCL cleanup end.\n");
    return nullptr;
}

// The record's own address is the owner key, so a session must use the same zvinfo object until
// zv_connection_fini.
errinfo *zv_connection_init(zvinfo *info, int32_t instance, int max_open, int max_idle, int reserve,
                            int, int keep, int verbose)
{
    return table_init(info, info, instance, max_open, max_idle, reserve, keep, verbose);
}

// Here table_key is the owner key, so records carrying the same key act as one owner.
errinfo *zv_connection_init_ext(zvinfo_ext *info, int32_t instance, int max_open, int max_idle,
                                int reserve, int, int keep, int verbose)
{
    return table_init(&info->zv, info->table_key, instance, max_open, max_idle, reserve, keep,
                      verbose);
}

errinfo *zv_connection_fini(zvinfo *info)
{
    return table_fini(info, info);
}

errinfo *zv_connection_fini_ext(zvinfo_ext *info)
{
    return table_fini(&info->zv, info->table_key);
}

// Returns a connected, busy entry owned by keyp, waiting up to BEGIN_SECONDS for one. The connect
// happens outside the mutex; afterwards the entry is claimed if its owner is still 0, and anything
// else is refused. On an error the output stays null.
errinfo *zv_connection_begin(zvinfo *info, const void *keyp, zv_ce **out)
{
    *out = nullptr;
    if (!keyp)
        return no_key();
    zv_ce *ce = nullptr;
    if (errinfo *err = get_ce(info, &ce, false, BEGIN_SECONDS))
        return err;
    if (ce->state == ZV_CE_CONNECTING)
        if (errinfo *err = connect_entry(info, ce, ZV_CE_BUSY))
            return err;
    const uint64_t key = zv_ctable_owner_key(keyp);
    lock_t lock(T.mutex);
    if (ce->state == ZV_CE_BUSY && ce->owner == 0)
        ce->owner = key;
    if (ce->owner != key)
        return denied();
    if (ce->state != ZV_CE_BUSY)
        return msg_create(115810, CODE_CTABLE, "Invalid ce %s.\n", ARGDESC_STRING,
                          inttostr(ce->state));
    *out = ce;
    return nullptr;
}

// Finishes what zv_connection_begin started, according to how the work ended. Success hands the
// connection back and returns the result of that; a failure returns the caller's own error,
// whatever happens to the connection.
errinfo *zv_connection_end(zvinfo *info, const void *keyp, zv_ce *ce, errinfo *error)
{
    if (!ce)
        return error;
    if (!error) {
        // Cleared so that the release does not close the handle; this path hands back only the
        // connection.
        ce->fd = -1;
        return zv_ctable_close_cd(info, keyp, ce->cd, 0);
    }
    // Ignores the thousands digit, so 290040 and 293040 both match. For this error the connection
    // is dropped by a forced close instead of going back to the pool; other errors leave it
    // connected and idle.
    if (error->code / 10000 == 29 && error->code % 1000 == 40) {
        const std::string text = error->text ? error->text : "";
        DPRINTF(1, "zv_connection_end: start closing with error: '%s'.\n", text.c_str());
        if (errinfo *err = zv_ctable_close_cd(info, keyp, ce->cd, 1)) {
            DPRINTF(1, "zv_connection_end: end closing with error: '%s' failed with error: '%s'.\n",
                    text.c_str(), err->text ? err->text : "");
            msg_free(err);
        } else {
            DPRINTF(1, "zv_connection_end: end closing with error: '%s'.\n", text.c_str());
        }
        return error;
    }
    lock_t lock(T.mutex);
    set_state(ce, ZV_CE_IDLE);
    return error;
}

// Takes an entry and opens a file on it. The entry stays busy with that file until
// zv_ctable_close_fd, so each open file occupies one connection of the table.
errinfo *zv_ctable_open(zvinfo *info, const void *keyp, const zv_open_request *request,
                        int32_t *out_fd)
{
    *out_fd = -1;
    if (!keyp)
        return no_key();
    zv_ce *ce = nullptr;
    if (errinfo *err = zv_connection_begin(info, keyp, &ce))
        return err;
    int32_t fd = -1;
    if (errinfo *err = qx_zvcl_open_ex_with_iflags(ce->cd, request->path, request->flags,
                                                   request->mode, &fd, request->iflags)) {
        // The connection itself is still usable, so it returns to idle, which also clears the
        // owner.
        lock_t lock(T.mutex);
        set_state(ce, ZV_CE_IDLE);
        return err;
    }
    lock_t lock(T.mutex);
    ce->fd = fd;
    ce->is_dir = 0;
    free(ce->filename);
    ce->filename = xstrdup(request->path);
    *out_fd = fd;
    return nullptr;
}

// Ties an open directory handle to an entry, so that the closing code uses the directory call for
// it.
void zv_ctable_attach_dir(zv_ce *ce, int64_t handle)
{
    lock_t lock(T.mutex);
    ce->fd = handle;
    ce->is_dir = 1;
}

// With force the connection is dropped even if the idle pool has room.
errinfo *zv_ctable_close_cd(zvinfo *info, const void *keyp, int32_t cd, int force)
{
    DPRINTF(4, "zv_ctable_close_cd(%d)\n", cd);
    return close_by(info, keyp, cd, false, force);
}

errinfo *zv_ctable_close_fd(zvinfo *info, const void *keyp, int64_t fd)
{
    DPRINTF(4, "zv_ctable_close_fd(%lld)\n", static_cast<long long>(fd));
    return close_by(info, keyp, fd, true, 0);
}

// An unknown descriptor is not an error: the buffer is emptied first and null is returned, so the
// caller must look for an empty name. A descriptor owned by another key is refused. The handle's
// type tells whether info is the plain or the extended record.
errinfo *zv_get_filename_by_fd(const fsys_t *handle, const void *keyp, int64_t fd, char *buffer,
                               size_t length)
{
    DPRINTF(4, "zv_get_filename_by_fd(%lld)\n", static_cast<long long>(fd));
    if (!keyp)
        return msg_create(164622, CODE_CTABLE, "The parameter is invalid.\n");
    if (length)
        buffer[0] = '\0';
    if (!T.mutex || fd == -1 || !handle || !handle->info)
        return nullptr;
    const zvinfo *info = handle->type == DEV_TYPE_ZV_EXT
                             ? &static_cast<const zvinfo_ext *>(handle->info)->zv
                             : static_cast<const zvinfo *>(handle->info);
    lock_t lock(T.mutex);
    zv_connection_table *t = find_locked(info);
    if (!t)
        return nullptr;
    for (int i = 0; i < t->max_open; ++i) {
        const zv_ce *ce = &t->entries[i];
        if (ce->fd != fd)
            continue;
        if (ce->owner != zv_ctable_owner_key(keyp))
            return msg_create(164623, CODE_CTABLE, "Permission is denied.\n");
        if (ce->filename && length)
            qj_strlcpy(buffer, ce->filename, length);
        break;
    }
    return nullptr;
}

// Closes the entry's file and, if asked, its connection, then puts the entry back to idle or free.
// It must be called without T.mutex, which it takes after the slow calls. In release mode it also
// counts closed connections down and removes an empty table.
errinfo *zv_connection_release(zv_connection_table *t, zv_ce *ce, int disconnect)
{
    errinfo *result = nullptr;
    bool closed = false;
    if (ce && ce->fd != -1) {
        const int64_t fd = ce->fd;
        // Cleared before the close, so a failed close is not tried again on the same handle by a
        // later reset.
        ce->fd = -1;
        free(ce->filename);
        ce->filename = nullptr;
        errinfo *err;
        if (ce->is_dir) {
            DPRINTF(4, "zv_connection_release(): closing directory %lld\n",
                    static_cast<long long>(fd));
            err = qx_zvcl_closedir(fd);
        } else {
            DPRINTF(4, "zv_connection_release(): closing file %lld\n", static_cast<long long>(fd));
            err = qx_zvcl_close(static_cast<int32_t>(fd));
        }
        if (err) {
            err_print(err);
            result = err;
        }
        ce->is_dir = 0;
    }
    if (ce && disconnect && ce->cd != -1) {
        DPRINTF(4, "zv_connection_release(): closing the connection\n");
        if (errinfo *err = qx_zvcl_disconnect(ce->cd)) {
            DPRINTF(4, "zv_connection_release(): qx_zvcl_disconnect failed: '%s'.\n",
                    err->text ? err->text : "");
            result = err;
        }
        ce->cd = -1;
        closed = T.release_mode != 0;
    }
    lock_t lock(T.mutex);
    if (ce) {
        ce->keep = 0;
        // A connection that is still open makes the entry idle and reusable; otherwise the slot is
        // free.
        set_state(ce, ce->cd != -1 ? ZV_CE_IDLE : ZV_CE_FREE);
    }
    if (!T.release_mode)
        return result;
    if (!T.first) {
        DPRINTF(4, "zv_connections_table already closed out.\n");
        return result;
    }
    zv_connection_table *found = nullptr;
    // Another thread may have removed the table meanwhile, so t is only compared with the list's
    // members and not dereferenced until it is found there.
    for (zv_connection_table *x = T.first; x; x = x->next)
        if (x == t)
            found = x;
    if (!found) {
        DPRINTF(4, "connection not found in zv_connections_table. already removed.\n");
        return result;
    }
    if (closed)
        --found->refcount;
    // The count includes idle entries, so a table that still keeps a connection is not removed
    // here.
    if (found->refcount <= 0 && zv_ctable_count(found, nullptr) == 0) {
        unlink_table(found);
        free_table(found, true);
    }
    if (!T.first && T.lib_inited) {
        msg_free(qx_zvcl_fini_and_unload_lib(0));
        T.lib_inited = 0;
    }
    return result;
}

// Without a key owned_only has no effect and the whole table is reset.
void zvcl_connections_table_reset(zvinfo *, const void *keyp, zv_connection_table *t,
                                  int owned_only)
{
    reset_entries(t, keyp ? zv_ctable_owner_key(keyp) : 0, owned_only && keyp);
}

// Tries the hosts in list order and stops at the first that connects, keeping its name in
// connected_host. If none does, the last error is returned. An empty list returns null with
// connected_host null, so that field tells whether a connection was made.
errinfo *zv_gs_connection_init(gsinfo *info, int32_t instance, int, int, int, int, int, int verbose)
{
    if (!Gs_lib_inited) {
        const int32_t saved = Debug;
        if (verbose && Debug <= 0)
            Debug = 1;
        errinfo *err = qx_zvcl_init_ex(nullptr, instance, info->client_info);
        Debug = saved;
        if (err)
            return err;
        Gs_lib_inited = 1;
    }
    free(info->connected_host);
    info->connected_host = nullptr;
    errinfo *last = nullptr;
    for (const val *v = info->hosts; v; v = v->next) {
        last = qx_zvcl_gs_connect_ex(&info->cd, v->text,
                                     info->storage_unit ? info->storage_unit : "",
                                     info->user ? info->user : "",
                                     info->password ? info->password : "", nullptr);
        if (!last) {
            info->connected_host = xstrdup(v->text);
            break;
        }
        if (Debug > 1)
            DPRINTF(1, "Connection attempt through '%s' failed; error: %s\n", v->text,
                    last->text ? last->text : "");
    }
    return last;
}

// A cd of -1 means nothing was connected. A disconnect error is printed and also returned.
errinfo *zv_gs_connection_fini(gsinfo *info)
{
    errinfo *result = nullptr;
    if (info->cd != -1)
        if ((result = qx_zvcl_disconnect(info->cd)))
            err_print(result);
    free(info->connected_host);
    info->connected_host = nullptr;
    return result;
}

// Asks where the file lies and copies the first location's name; with a length of 0 nothing is
// written.
errinfo *zv_gs_get_zvhost(gsinfo *info, const char *path, char *buffer, size_t length)
{
    const zvp_path_t p{info->storage_unit ? info->storage_unit : "", path ? path : ""};
    zv_file_location loc{};
    if (errinfo *err = qx_zvcl_get_file_location(info->cd, &p, &loc))
        return err;
    if (length)
        qj_strlcpy(buffer, loc.first, length);
    return nullptr;
}

// Cloud connections.

namespace {

void skv_destroy_mutex()
{
    if (S.mutex)
        qj_mutex_destroy(S.mutex);
    S.mutex = nullptr;
}

void skv_once()
{
    if ((S.mutex = qj_mutex_new()) == nullptr) {
        char text[1024] = "";
        qj_error_get_message(text, sizeof text);
        msg_post(0, msg_create(149427, CODE_NOTABLE,
                               "Cannot create new mutex for Skyvane connection tables: %s\n",
                               ARGDESC_ERRSTR, text));
    }
    qj_atexit(skv_destroy_mutex);
}

int tid()
{
    return static_cast<int>(qj_thread_id(qj_thread_self()));
}

// Host, user and password decide the match; options are not compared, so a later session shares
// the mount with the options of the first. The caller holds S.mutex.
skv_conn *skv_find(const skvinfo *info)
{
    if (!info->host)
        return nullptr;
    unsigned char pw[32];
    digest(info->password, pw);
    for (skv_conn *c = S.first; c; c = c->next)
        if (similarnames(c->host, info->host) &&
            std::strcmp(c->user, info->user ? info->user : "") == 0 &&
            std::memcmp(c->pw_digest, pw, 32) == 0)
            return c;
    return nullptr;
}

// Frees the record only. A connected mount must be disconnected before this, since its pointer is
// lost here.
void skv_free(skv_conn *c)
{
    free(c->host);
    free(c->user);
    wipe_free(c->password);
    vallist_free(c->options);
    free(c);
}

void skv_unlink(skv_conn *c)
{
    (c->prev ? c->prev->next : S.first) = c->next;
    (c->next ? c->next->prev : S.last) = c->prev;
    --S.count;
}

}  // namespace

// Starts the cloud library once. A failed start leaves inited at 0, so the next call tries again.
errinfo *skv_wrapper_init(int)
{
    DPRINTF(4, "%d: skv_wrapper_init()\n", tid());
    qj_once(&Skv_once, skv_once);
    if (!S.mutex)
        return nullptr;
    lock_t lock(S.mutex);
    if (!S.inited) {
        errinfo *err = qx_skcl_init();
        if (err)
            return err;
        S.inited = 1;
    }
    return nullptr;
}

// Reuses a matching connection or makes one. The mutex is held throughout, the connect included,
// so two sessions with the same credentials cannot both create a connection.
errinfo *skv_connection_init(skvinfo *info)
{
    DPRINTF(4, "%d: skv_connection_init()\n", tid());
    qj_once(&Skv_once, skv_once);
    if (!S.mutex)
        return msg_create(149427, CODE_NOTABLE,
                          "Cannot create new mutex for Skyvane connection tables: %s\n",
                          ARGDESC_ERRSTR, "");
    lock_t lock(S.mutex);
    if (!S.inited) {
        if (errinfo *err = qx_skcl_init())
            return err;
        S.inited = 1;
    }
    if (skv_conn *c = skv_find(info)) {
        ++c->refcount;
        info->mount = c->mount;
        DPRINTF(4, "%d: skv_connection_init, old conn, ref count %d\n", tid(), c->refcount);
        return nullptr;
    }
    auto *c = static_cast<skv_conn *>(xcalloc(1, sizeof(skv_conn)));
    c->host = xstrdup(info->host ? info->host : "");
    c->user = xstrdup(info->user ? info->user : "");
    c->password = xstrdup(info->password ? info->password : "");
    digest(info->password, c->pw_digest);
    c->options = info->options ? vallist_dup(info->options) : nullptr;
    val *options = nullptr;
    char buf[12288];
    const struct {
        const char *key;
        const char *value;
    } fixed[] = {{"cacheLocation", find_qvrskvcachelocation()}, {"log_dir", find_qvrskvlogdir()}};
    for (const auto &f : fixed)
        if (std::snprintf(buf, sizeof buf, "%s=%s", f.key, f.value ? f.value : "") > 0)
            vallist_add(&options, buf);
    if (info->options) {
        // Split a copy: the record keeps its option text.
        std::string text = info->options->text;
        size_t start = 0;
        // Splits at commas and drops empty pieces: "a,,b" adds "a" and "b". The last piece has no
        // comma, so the end of the text stands in for one, and start then passes the size and ends
        // the loop.
        while (start <= text.size()) {
            size_t comma = text.find(',', start);
            if (comma == std::string::npos)
                comma = text.size();
            std::string piece = text.substr(start, comma - start);
            if (!piece.empty()) {
                DPRINTF(4, "Adding '%s' to the list.\n", piece.c_str());
                vallist_add(&options, piece.c_str());
            }
            start = comma + 1;
        }
    }
    errinfo *err = qx_skcl_connect(&c->mount, c->host, c->user, c->password, options);
    vallist_free(options);
    if (err) {
        // The record is not linked yet, so freeing it is enough.
        skv_free(c);
        return err;
    }
    c->refcount = 1;
    DPRINTF(4, "%d: skv_connection_init, new conn, ref count %d\n", tid(), c->refcount);
    c->prev = S.last;
    (S.last ? S.last->next : S.first) = c;
    S.last = c;
    ++S.count;
    info->mount = c->mount;
    return nullptr;
}

errinfo *skv_connection_fini(skvinfo *info)
{
    DPRINTF(4, "%d: skv_connection_fini(%s:%s): entry\n", tid(), show(info->host),
            show(info->devpath));
    if (!S.mutex)
        return nullptr;
    lock_t lock(S.mutex);
    skv_conn *c = skv_find(info);
    if (!c)
        return nullptr;
    // Only the last holder disconnects. Earlier ones just lower the count, and their info keeps
    // its mount pointer.
    if (c->refcount-- == 1) {
        msg_free(qx_skcl_disconnect(c->mount));
        DPRINTF(4, "%d: skv_connection_fini, disconnected, ref count = %d\n", tid(), c->refcount);
        skv_unlink(c);
        skv_free(c);
        DPRINTF(4, "skv_connection_fini: Reset the option skv_close_connection_upon_handle_close "
                   "to FALSE.\n");
        info->skv_close_connection_upon_handle_close = 0;
        info->mount = nullptr;
    }
    return nullptr;
}

// Disconnects every mount whatever its refcount; errors are printed and the loop goes on. The
// library stays initialised.
errinfo *skv_wrapper_fini()
{
    DPRINTF(4, "%d: skv_wrapper_fini()\n", tid());
    if (!S.mutex)
        return nullptr;
    lock_t lock(S.mutex);
    if (S.first)
        DPRINTF(4, "%d: skv_wrapper_fini, count = %d\n", tid(), S.count);
    while (skv_conn *c = S.first) {
        if (errinfo *err = qx_skcl_disconnect(c->mount))
            err_print(err);
        skv_unlink(c);
        skv_free(c);
    }
    return nullptr;
}

// Forgets the connections without disconnecting them and starts with a new mutex, as
// zv_wrapper_reset does. Clearing inited makes the next session start the library again.
errinfo *skv_table_reset()
{
    DPRINTF(4, "%d: skv_wrapper_reset()\n", tid());
    S.mutex = qj_mutex_new();
    S.inited = 0;
    if (S.first)
        DPRINTF(4, "%d: skv_wrapper_reset, count = %d\n", tid(), S.count);
    while (skv_conn *c = S.first) {
        skv_unlink(c);
        skv_free(c);
    }
    qx_skcl_reset();
    return nullptr;
}

// Needs a live connection as well as a started library, so it is 0 again once the last one is
// gone.
int is_skv_inited()
{
    return S.inited && S.count > 0 ? 1 : 0;
}

int skv_ctable_count()
{
    return S.count;
}
