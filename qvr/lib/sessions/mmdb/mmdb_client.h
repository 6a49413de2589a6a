// The media database client's per-thread state and call discipline: one
// authenticated connection to the media database daemon "qvrmmdbd" (program
// 390107 version 6) per thread, the last error, and the two retry
// disciplines every query and update uses.
//
// State (mif_t, one per thread, made zeroed on first use, reached through
// get_mif_t_varp and never locked):
// - control: 0 waits for the media database (a failed connection is tried
//   again, pausing min(try, 5) s, until it answers, the process quits or
//   the persistence limit is reached); nonzero fails at once.
// - connection: absent when not connected; owned, with its authentication.
// - last_error: the error of the last operation, code 0 for none; owned texts.
// - server: owned copy; absent until mmdb_server or the first connection.
// - ss_cache/vol_cache: owned records, at most cache_size entries each
//   (cache_size is 0 until set, then never below 10).
// - add_fragment_ok: 1 each time a connection is made; 0 once procedure 91
//   answered "procedure unavailable".
// - retry_start/retry_count: the open retry window (start 0: none).
// - retry_once: 1 while the immediate retry of the current call is pending.
// Invariant: while a retry window is open, mif_retry_once never retries.
#pragma once

#include <cstdint>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"

struct attr;
struct CLIENT;
struct client_id_map_lst;
struct resource;

struct mif_t {
    uint32_t control;
    CLIENT *connection;
    errinfo last_error;
    char *server;
    ss_lst *ss_cache;
    vol_lst *vol_cache;
    uint32_t cache_size;
    uint32_t convert_ix_names;
    uint32_t server_independent;
    attr *si_attrs;
    int32_t add_fragment_ok;
    int64_t retry_start;
    uint32_t retry_count;
    int32_t retry_once;
    client_id_map_lst *client_id_cache;
};

// The calling thread's state, made zeroed on first use and released when
// the thread ends; never absent. Only the owning thread may touch it.
mif_t *get_mif_t_varp();

// A new zeroed state; mif_t_clean releases it and all it owns (absent is
// ignored). mif_t_reset drops the calling thread's connection, server,
// appliance attributes, caches and last error, keeping the flags and the
// client-id cache.
mif_t *mif_t_init();
void mif_t_clean(mif_t *mif);
void mif_t_reset();

// Control flags (0: wait for the media database; else fail at once).
void mmdb_control(uint32_t flags);
// Stores value in the convert flag when set is nonzero; returns the flag.
uint32_t mmdb_convert_ix_ssnames(uint32_t set, uint32_t value);
// A copy of the last error placed in the thread's error ring (not to be
// freed by the caller), or absent when there is none.
errinfo *mmdb_get_error();
// 6 when connected or a connection is made now; -1 otherwise.
int32_t mmdb_getstatus();
// Selects the server (absent drops the connection and forgets it); the same
// host spelled differently keeps the connection.
void mmdb_server(const char *name);
void mmdb_deactivate();
// Appliance mode: the attributes are deep-copied; off frees them.
void mmdb_set_server_independent(uint32_t on, const attr *attributes);
// Connects (appliance mode: through the appliance with these attributes,
// or, when connected, selects their "index subspace"); the caller frees
// the error.
errinfo *mmdb_pconn(const attr *attributes);
// Sets the cache size (at least 10) and empties both caches.
void mdb_cache_setsize(uint32_t size);

// Error-only calls (procedures 75, 85, 74, 73) with the immediate retry;
// the caller frees the returned error.
errinfo *mmdb_hint(const attr *hints);
errinfo *mmdb_res_sync(resource res, int32_t value);
errinfo *mmdb_manage(mmdbmanage_action action, bool_t flag);
errinfo *asm_data(mmdbasm_action action, const char *text);

// The discipline shared by the query and update files; each works on the
// calling thread's state mif.
// 1 connected, 0 not (the reason in mif->last_error).
int mif_connect(mif_t *mif);
// Fetches the "qvrmmdbd" credentials and creates the connection.
errinfo *qjmo_mmdb_auth(mif_t *mif);
void mif_clear_error(mif_t *mif);
// Clears the last error, then deep-copies error into it (absent clears).
void mif_set_error(mif_t *mif, const errinfo *error);
// The connection's last call error (forcing a reconnect when retryable), a
// new record the caller frees; absent when none.
errinfo *mif_rpc_error(mif_t *mif);
// An RPC error whose status is not 0, 9 or 10.
bool mif_is_retryable(const errinfo *error);
void mif_force_reconnect(const errinfo *error);
// The immediate-retry decision for a call whose data is result.
bool mif_retry_once(const void *result, const errinfo *error);
// The windowed decision around a whole fetch: retries every window pause
// while now <= window start + seconds; label (or absent) names the fetch in
// debug lines.
bool mif_retry_window(const char *label, const errinfo *error, uint32_t seconds);

// An error-ring copy of a decoded error reply (absent when its code is 0);
// the reply is freed.
errinfo *mif_take_error_reply(errinfo *reply);

// Reply takers: move the wanted data out of the stub's reply (absent reply
// = RPC failure), record any error, free the reply. Results are the caller's.
ss_t *mif_take_ss(mif_t *mif, ss_rslt *reply);
ss_lst *mif_take_ss_lst(mif_t *mif, ss_rslt *reply);
ss_lst *ssr_to_sl(mif_t *mif, ssr_rslt *reply, int32_t *continuation);
vol_t *mif_take_vol(mif_t *mif, vol_rslt *reply);
vol_lst *mif_take_vol_lst(mif_t *mif, vol_rslt *reply);
vol_lst *mif_take_volr_lst(mif_t *mif, volr_rslt *reply, int32_t *more);
// Rewrites index save-set names to their client-name form, up to the first
// node without a record.
void ss_lst_convert_ix_ssnames(ss_lst *list);

// Error-only template over one stub call: fn(connection, reply storage)
// returns the stub's result (absent on RPC failure). The result is an
// error-ring record (err_free releases its texts), absent on success.
template <typename Fn>
errinfo *mif_error_only_call(Fn &&fn)
{
    mif_t *mif = get_mif_t_varp();
    errinfo *err = nullptr;
    do {
        err_free(err);
        err = nullptr;
        if (mif_connect(mif)) {
            errinfo reply{};
            if (!fn(mif->connection, &reply))
                err = mif_rpc_error(mif);
            else
                err = mif_take_error_reply(&reply);
        } else {
            err = mmdb_get_error();
        }
    } while (mif_retry_once(nullptr, err));
    return err;
}

// Query template over one stub call: fn(mif) calls the stub on
// mif->connection and hands the reply to its taker; tried again once after
// a forced reconnect. Absent with mif->last_error set is a failure.
template <typename T, typename Fn>
T *mif_query(Fn &&fn)
{
    mif_t *mif = get_mif_t_varp();
    T *r = nullptr;
    do {
        r = nullptr;
        if (mif_connect(mif))
            r = fn(mif);
    } while (mif_retry_once(r, mif->last_error.code ? &mif->last_error : nullptr));
    return r;
}
