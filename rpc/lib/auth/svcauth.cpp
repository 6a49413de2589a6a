// Service-side authentication dispatch and AUTH_QJMO verification.
#include "rpc/lib/auth/svcauth.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <vector>

#include "comssl/comssl.h"
#include "comssl/comssl_crypto.h"
#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "rpc/lib/auth/auth_methods.h"
#include "rpc/lib/auth/authqjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/gss/svcauth_gss.h"

namespace {

// The decoded AUTH_UNIX credential and the room behind it.
struct unix_area {
    // Its name and group pointers lead into the two arrays that follow, so the record is usable
    // only as long as the whole area is.
    authunix_parms parms;
    char machname[SVCAUTH_UNIX_MAX_MACHNAME + 1];
    uint32_t gids[SVCAUTH_UNIX_MAX_GIDS];
};
// The record is laid over the dispatcher's fixed work area; if it outgrows that, the build fails
// instead of the memory being overrun.
static_assert(sizeof(unix_area) <= SVC_RQCRED_SIZE);

// The decoded AUTH_QJMO credential; its strings follow it in the work area.
// The dispatcher's area has a few bytes beyond the room, enough for the
// terminating zero of a token that fills the room.
static_assert(sizeof(authqjmo_cred) + SVCAUTH_QJMO_ROOM + 1 <= SVC_RQCRED_SIZE);

// The last id given out or handed over; guarded by the RPC per-process mutex.
uint32_t Qjmo_id = 0;

// A datagram socket serves every peer through one transport: there the
// AUTH_QJMO state is kept per peer (address and port) in this table, and the
// transport's authentication data only lends the current caller's entry.
struct peer_row {
    // Together with the peer address this is the key of the row.
    const SVCXPRT *xprt;
    sockaddr_storage peer;
    qjmoauth_cache_entry *entry;  // owned by the row
};
// Guards Peer_rows. It is not recursive and qjmoauth_cache_entry_free takes it, so entries must be
// freed after it has been released.
std::mutex Peer_lock;
std::vector<peer_row> Peer_rows;
// Entries kept per datagram transport; the one nearest expiry gives way.
constexpr size_t kMaxPeersPerXprt = 1024;

// Reads big-endian order on any host: the bytes 0, 0, 1, 2 give 258.
uint32_t load_be32(const unsigned char *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void store_be32(char *p, uint32_t v)
{
    p[0] = static_cast<char>(v >> 24);
    p[1] = static_cast<char>(v >> 16);
    p[2] = static_cast<char>(v >> 8);
    p[3] = static_cast<char>(v);
}

// Frees and clears a secret-bearing string.
void wipe_free(char *&s, size_t len)
{
    if (s) {
        // Unlike memset, explicit_bzero is not optimised away when the memory is freed right after
        // it.
        explicit_bzero(s, len);
        std::free(s);
        s = nullptr;
    }
}

void wipe_str(char *&s)
{
    // Measures by strlen, so it suits zero-terminated strings only. Tokens and nonces may contain
    // zero bytes and go through wipe_free with their stored length.
    wipe_free(s, s ? std::strlen(s) : 0);
}

// The added zero makes the copy usable as a string as well. An empty input still gives a valid
// one-byte buffer, so null can only mean that memory ran out.
char *copy_bytes(const char *p, size_t n)
{
    char *c = static_cast<char *>(std::malloc(n + 1));
    if (c) {
        if (n)
            std::memcpy(c, p, n);
        c[n] = '\0';
    }
    return c;
}

// ---- cache entry -----------------------------------------------------------------

void entry_release_strings(qjmoauth_cache_entry *e)
{
    // The wipe needs the stored length, so the length is reset only afterwards.
    wipe_free(e->token, e->length);
    e->length = 0;
    wipe_str(e->user);
    wipe_str(e->digest);
    wipe_str(e->domain);
}

// Kept apart from the strings because a login replaces those while its nonce has to stay for
// checking the digest.
void entry_release_nonce(qjmoauth_cache_entry *e)
{
    wipe_free(e->nonce, e->nonce_len);
    e->nonce_len = 0;
}

qjmoauth_cache_entry *entry_of(SVCXPRT *xprt)
{
    // Checking the flavour protects the cast: under another flavour ad_data points to some other
    // type.
    return xprt->xp_auth.ad_flavor == AUTH_QJMO
               ? static_cast<qjmoauth_cache_entry *>(xprt->xp_auth.ad_data)
               : nullptr;
}

// Only unhooks the data and frees nothing, so the entry must already be freed or be owned
// elsewhere.
void clear_authdata(SVCXPRT *xprt)
{
    xprt->xp_auth.ad_destroy = nullptr;
    xprt->xp_auth.ad_flavor = 0;
    xprt->xp_auth.ad_data = nullptr;
}

// A socket's type never changes: asked once per socket, not per call.
bool is_datagram(SVCXPRT *xprt)
{
    if (xprt->xp_sock < 0)
        return false;
    // The descriptor is stored plus one, so a zeroed transport counts as not asked yet: socket 0
    // is remembered as 1. A changed descriptor no longer matches and is asked again.
    if (xprt->xp_sock_of == xprt->xp_sock + 1)
        return xprt->xp_sock_type == SOCK_DGRAM;
    int type = 0;
    socklen_t len = sizeof type;
    // Saved so that a failed query leaves no trace in errno. Such a socket counts as not being a
    // datagram one, and the answer is not remembered.
    const int e = errno;
    if (getsockopt(xprt->xp_sock, SOL_SOCKET, SO_TYPE, &type, &len) == 0) {
        xprt->xp_sock_type = type;
        xprt->xp_sock_of = xprt->xp_sock + 1;
    }
    errno = e;
    return type == SOCK_DGRAM;
}

bool same_peer(const sockaddr_storage &a, const sockaddr_storage &b)
{
    if (a.ss_family != b.ss_family)
        return false;
    // For the internet families only address and port count; a comparison of the whole struct
    // could fail on padding.
    if (a.ss_family == AF_INET) {
        const auto &x = reinterpret_cast<const sockaddr_in &>(a);
        const auto &y = reinterpret_cast<const sockaddr_in &>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto &x = reinterpret_cast<const sockaddr_in6 &>(a);
        const auto &y = reinterpret_cast<const sockaddr_in6 &>(b);
        return x.sin6_port == y.sin6_port &&
               std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Drops the row of an entry that is about to be freed (none for streams).
void forget_peer_entry(const qjmoauth_cache_entry *e)
{
    if (!e)
        return;
    std::lock_guard<std::mutex> g(Peer_lock);
    for (size_t i = 0; i < Peer_rows.size(); ++i)
        if (Peer_rows[i].entry == e) {
            // An entry sits in one row at most, so the search ends at the first hit.
            Peer_rows.erase(Peer_rows.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

// The destroy function of a datagram transport's authentication data:
// every peer's entry goes.
void datagram_destroy(SVCXPRT *xprt)
{
    // Entries are collected under the lock and freed after it, because freeing one takes Peer_lock
    // again.
    std::vector<qjmoauth_cache_entry *> gone;
    {
        std::lock_guard<std::mutex> g(Peer_lock);
        // Walking backwards keeps an erase from shifting rows that are still to be visited.
        for (size_t i = Peer_rows.size(); i-- > 0;)
            if (Peer_rows[i].xprt == xprt) {
                gone.push_back(Peer_rows[i].entry);
                Peer_rows.erase(Peer_rows.begin() + static_cast<std::ptrdiff_t>(i));
            }
    }
    for (qjmoauth_cache_entry *e : gone)
        qjmoauth_cache_entry_free(e);
    xprt->xp_auth.ad_destroy = nullptr;
    xprt->xp_auth.ad_flavor = 0;
    xprt->xp_auth.ad_data = nullptr;
}

// Lends the entry of the datagram's sender (if it has one) to the transport.
void lend_peer_entry(SVCXPRT *xprt)
{
    if (xprt->xp_auth.ad_flavor == AUTH_QJMO) {
        xprt->xp_auth.ad_data = nullptr;  // the previous sender's, still in its row
    } else if (xprt->xp_auth.ad_flavor != 0 || xprt->xp_auth.ad_data) {
        return;  // another flavour's data; it gives way as on a stream
    }
    std::lock_guard<std::mutex> g(Peer_lock);
    for (const peer_row &r : Peer_rows)
        if (r.xprt == xprt && same_peer(r.peer, xprt->xp_raddr)) {
            xprt->xp_auth.ad_data = r.entry;
            break;
        }
    // Set even if the sender has no row. entry_of then returns null, and ensure_entry creates an
    // entry for this sender.
    xprt->xp_auth.ad_flavor = AUTH_QJMO;
    xprt->xp_auth.ad_destroy = datagram_destroy;
}

// Files a new entry of a datagram transport under its sender; false when
// there is no memory for the row.
bool keep_peer_entry(SVCXPRT *xprt, qjmoauth_cache_entry *e)
{
    qjmoauth_cache_entry *evicted = nullptr;
    {
        std::lock_guard<std::mutex> g(Peer_lock);
        // The table size stands for "no row found yet", since it is not a valid index.
        size_t count = 0, oldest = Peer_rows.size();
        for (size_t i = 0; i < Peer_rows.size(); ++i)
            if (Peer_rows[i].xprt == xprt) {
                ++count;
                if (oldest == Peer_rows.size() ||
                    Peer_rows[i].entry->expiry < Peer_rows[oldest].entry->expiry)
                    oldest = i;
            }
        // With 1024 rows for this transport the one that expires first is removed, so the count is
        // 1024 again once the new row is added.
        if (count >= kMaxPeersPerXprt) {
            evicted = Peer_rows[oldest].entry;
            Peer_rows.erase(Peer_rows.begin() + static_cast<std::ptrdiff_t>(oldest));
        }
        try {
            // The push may throw when memory is short. That becomes a false result, and the caller
            // then frees the new entry itself.
            Peer_rows.push_back({xprt, xprt->xp_raddr, e});
        } catch (...) {
            return false;
        }
    }
    // Done outside the locked block since freeing takes Peer_lock; a null pointer, when nothing
    // was evicted, is accepted.
    qjmoauth_cache_entry_free(evicted);
    // ensure_entry installed the stream version, which would free just the entry currently lent;
    // this one frees the entries of all the transport's peers.
    xprt->xp_auth.ad_destroy = datagram_destroy;
    return true;
}

// Frees the transport's entry and unhooks it.
void drop_entry(SVCXPRT *xprt)
{
    // Fetched before clear_authdata, which wipes the pointer to it.
    qjmoauth_cache_entry *e = entry_of(xprt);
    forget_peer_entry(e);
    qjmoauth_cache_entry_free(e);
    clear_authdata(xprt);
}

// Another flavour's private data gives way to AUTH_QJMO's.
void release_foreign_authdata(SVCXPRT *xprt)
{
    if (xprt->xp_auth.ad_flavor == AUTH_QJMO)
        return;
    // Only the other flavour's own function knows how to free its data, so it runs before the
    // fields are cleared.
    if (xprt->xp_auth.ad_destroy)
        xprt->xp_auth.ad_destroy(xprt);
    clear_authdata(xprt);
}

// The transport's entry, made when there is none: with `id`, or a new one
// from the counter when that is 0.
qjmoauth_cache_entry *ensure_entry(SVCXPRT *xprt, uint32_t id = 0)
{
    // An existing entry is returned unchanged, even if its id differs from the one asked for. A
    // caller that insists on the id has to set it.
    if (qjmoauth_cache_entry *e = entry_of(xprt))
        return e;
    auto *e = static_cast<qjmoauth_cache_entry *>(std::calloc(1, sizeof(qjmoauth_cache_entry)));
    if (!e)
        return nullptr;
    e->expiry = svc_time() + SVCAUTH_QJMO_LIFETIME;
    e->id = id ? id : svcauth_qjmo_next_id();
    // The stream version; for a datagram transport keep_peer_entry replaces it.
    xprt->xp_auth.ad_destroy = qjmoauth_cache_destroy;
    xprt->xp_auth.ad_flavor = AUTH_QJMO;
    xprt->xp_auth.ad_data = e;
    return e;
}

// An entry that has taken a credential (not one only made for a request
// that brought none).
bool entry_holds_credential(const qjmoauth_cache_entry *e)
{
    return (e->kind == AUTHQJMO_TOKEN && e->token) || (e->kind == AUTHQJMO_LOGIN && e->user);
}

// ---- allowed methods -------------------------------------------------------------

// The allowed-methods mask of the caller. Without a method table, or when
// its lookup fails, everything but the two unverifiable flavours is allowed,
// and those two only from a loopback peer.
int caller_mask(SVCXPRT *xprt)
{
    const sockaddr *peer = reinterpret_cast<const sockaddr *>(&xprt->xp_raddr);
    rpc_p_varp *p = get_rpc_p_varp();
    int mask = AUTH_METHODS_DEFAULT;
    bool configured = false;
    // Held across the lookup as well, because the table is shared by the whole process.
    qj_mutex_lock(p->mutex);
    if (auth_methods *table = p->auth_methods_provider) {
        errinfo *err = table->ops->lookup(table, peer, &mask);
        if (err) {
            DPRINTF(1, "Error getting supported auth methods, using default: %s\n",
                    err->text ? err->text : "");
            err_free(err);
            // The lookup may have written to mask before it failed, so the default is put back.
            mask = AUTH_METHODS_DEFAULT;
        } else {
            configured = true;
        }
    } else {
        DPRINTF(1, "Auth methods not set, using default\n");
    }
    qj_mutex_unlock(p->mutex);
    // Applies only without a table's answer. A remote peer then loses AUTH_NONE and AUTH_UNIX,
    // whereas a successful lookup is taken as it stands.
    if (!configured && !qj_inet_isloopback(peer))
        mask &= ~(AUTHM_NONE | AUTHM_UNIX);
    return mask;
}

// ---- AUTH_QJMO body ----------------------------------------------------------------

// Reads one login field (32-bit length, bytes padded to 4) into the work area.
bool read_login_field(const unsigned char *body, uint32_t len, uint32_t *off, char **dst,
                      char **out)
{
    // The offset stays at or below len after each step, so the subtraction cannot wrap.
    if (len - *off < 4)
        return false;
    uint32_t n = load_be32(body + *off);
    *off += 4;
    // The size limit comes first, so a huge length is refused before it is rounded up to a
    // multiple of 4.
    if (n > SVCAUTH_QJMO_MAX_LOGIN_FIELD || xdr_rndup(n) > len - *off)
        return false;
    // A field of n bytes takes n + 1 in the room but 4 plus the padded n in the body, so the
    // fields cannot outgrow a room at least as long as the body. With n = 5 the body advances by
    // 12 and the room by 6.
    std::memcpy(*dst, body + *off, n);
    (*dst)[n] = '\0';
    *out = *dst;
    *dst += n + 1;
    *off += xdr_rndup(n);
    return true;
}

// Parses the body into the decoded record and the data room behind it.
// AUTH_OK, or the status that refuses it.
int parse_qjmo_body(const unsigned char *body, uint32_t len, int mask, authqjmo_cred *cred,
                    char *room, uint32_t room_size, uint32_t *number)
{
    // Only reads the body and fills the record; the transport is not touched. The first word is
    // the kind, and the rest depends on it.
    if (len < 4)
        return AUTH_BADCRED;
    const int32_t kind = static_cast<int32_t>(load_be32(body));
    const bool login_kind = kind == AUTHQJMO_LOGIN || kind == AUTHQJMO_SHORT_NOEXP ||
                            kind == AUTHQJMO_NONCE_REQ;
    const bool token_kind = kind == AUTHQJMO_TOKEN || kind == AUTHQJMO_SHORT ||
                            kind == AUTHQJMO_FULL;
    if (!login_kind && !token_kind)
        return AUTH_BADCRED;
    // The mask is tested again here since AUTH_QJMO covers two methods, and only the kind tells
    // which of them the client uses.
    if (token_kind && !(mask & AUTHM_QJMO))
        return AUTH_REJECTEDCRED;
    // Logins need two permissions: the process-wide setting and the caller's mask.
    if (login_kind && (!get_support_authqjmo_login() || !(mask & AUTHM_QJMO_LOGIN)))
        return AUTH_REJECTEDCRED;
    cred->kind = kind;
    uint32_t off = 4;
    switch (kind) {
    case AUTHQJMO_TOKEN: {
        if (len < 8)
            return AUTH_BADCRED;
        uint32_t n = load_be32(body + 4);
        // len is at least 8 here, so len - 8 cannot wrap. The other bound keeps the copy inside
        // the room, which has a spare byte for the zero.
        if (n > room_size || n > len - 8)
            return AUTH_BADCRED;
        std::memcpy(room, body + 8, n);
        room[n] = '\0';
        cred->token = room;
        cred->length = n;
        return AUTH_OK;
    }
    case AUTHQJMO_SHORT:
    case AUTHQJMO_SHORT_NOEXP:
        if (len < 8)
            return AUTH_BADCRED;
        // The handle is only stored here; _svcauth_qjmo compares it with the id of the
        // connection's entry.
        cred->handle = load_be32(body + 4);
        return AUTH_OK;
    case AUTHQJMO_FULL:
        if (len < 8)
            return AUTH_BADCRED;
        *number = load_be32(body + 4);
        if (*number > SVCAUTH_QJMO_MAX_NUMBER)
            return AUTH_BADCRED;
        cred->length = *number;
        return AUTH_OK;
    case AUTHQJMO_LOGIN: {
        char *dst = room;
        if (!read_login_field(body, len, &off, &dst, &cred->user) ||
            !read_login_field(body, len, &off, &dst, &cred->digest) ||
            !read_login_field(body, len, &off, &dst, &cred->domain))
            return AUTH_BADCRED;
        return AUTH_OK;
    }
    default:  // nonce request
        return AUTH_OK;
    }
}

// The cooked record takes what the connection's entry holds.
void cred_from_entry(authqjmo_cred *cred, const qjmoauth_cache_entry *e)
{
    // The pointers are borrowed, not copied, so the record is valid only while the entry is
    // unchanged. The kind changes from a short handle to the login or token behind it.
    cred->kind = e->kind;
    cred->length = e->length;
    cred->token = e->token;
    cred->handle = e->id;
    cred->user = e->user;
    cred->digest = e->digest;
    cred->domain = e->domain;
    cred->nonce = e->nonce;
    cred->nonce_len = e->nonce_len;
}

// Failure after the entry was started: it is freed and unhooked.
int fail_entry(SVCXPRT *xprt)
{
    drop_entry(xprt);
    // The verifier may point into the entry just freed, so it has to be reset as well.
    xprt->xp_verf = __qjmo_null_auth;
    return AUTH_BADCRED;
}

// ---- hand-over wire form -------------------------------------------------------------

// A connection's AUTH_QJMO credential, in xdr_authqjmo_cred's form with the
// bounds that the service side accepts.
bool_t xdr_handover_cred(XDR *xdrs, authqjmo_cred *cred)
{
    // Encoding and decoding share this routine, which keeps both sides of the hand-over on the
    // same bounds.
    return xdr_authqjmo_cred_bounded(xdrs, cred, MAX_AUTH_BYTES, SVCAUTH_QJMO_MAX_LOGIN_FIELD);
}

void free_handover_cred(authqjmo_cred *cred)
{
    if (cred->kind == AUTHQJMO_TOKEN)
        wipe_free(cred->token, cred->length);
    wipe_str(cred->user);
    wipe_str(cred->digest);
    wipe_str(cred->domain);
    wipe_free(cred->nonce, cred->nonce_len);
}

}  // namespace

// ---- cache entry and ids -----------------------------------------------------------

void qjmoauth_cache_entry_free(qjmoauth_cache_entry *entry)
{
    if (!entry)
        return;
    // The row has to go first, or a later datagram from the same peer would be lent a freed entry.
    // The caller must not hold Peer_lock.
    forget_peer_entry(entry);
    entry_release_strings(entry);
    entry_release_nonce(entry);
    std::free(entry);
}

void qjmoauth_cache_destroy(SVCXPRT *xprt)
{
    if (!xprt)
        return;
    qjmoauth_cache_entry_free(static_cast<qjmoauth_cache_entry *>(xprt->xp_auth.ad_data));
    clear_authdata(xprt);
}

uint32_t svcauth_qjmo_next_id()
{
    rpc_p_varp *p = get_rpc_p_varp();
    qj_mutex_lock(p->mutex);
    // A short handle stands for a credential: its id must not be guessable
    // from the clock or from the previous one.
    uint32_t id = 0;
    // Zero is skipped because ensure_entry reads it as "no id given". The last id is skipped so
    // that a new entry cannot answer to the handle issued just before it.
    while (id == 0 || id == Qjmo_id) {
        unsigned char b[4];
        if (errinfo *err = comssl_rand_pseudo_bytes(b, sizeof b)) {
            err_free(err);
            id = qj_ts_rand() ^ (qj_ts_rand() << 16);
        } else {
            id = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
        }
    }
    Qjmo_id = id;
    qj_mutex_unlock(p->mutex);
    return id;
}

void svcauth_qjmo_set_id(uint32_t id)
{
    rpc_p_varp *p = get_rpc_p_varp();
    qj_mutex_lock(p->mutex);
    // svcauth_qjmo_update_cache records a handed-over id here, so the next one drawn differs from
    // it.
    Qjmo_id = id;
    qj_mutex_unlock(p->mutex);
}

// ---- settings ----------------------------------------------------------------------

int svcauth_peer_is_loopback(const SVCXPRT *xprt)
{
    return xprt && qj_inet_isloopback(reinterpret_cast<const sockaddr *>(&xprt->xp_raddr)) ? 1 : 0;
}

int svcauth_disable_auth_check(int on)
{
    rpc_t_varp *b = get_rpc_t_varp();
    // The previous value is returned so that a caller can restore it. The setting belongs to the
    // calling thread, not to the process.
    int old = b->svc_auth_check_disabled;
    b->svc_auth_check_disabled = on;
    return old;
}

void svc_set_auth_callback(svc_auth_callback_t fn)
{
    rpc_p_varp *p = get_rpc_p_varp();
    qj_mutex_lock(p->mutex);
    p->svc_auth_callback = fn;
    qj_mutex_unlock(p->mutex);
}

void set_support_authqjmo_login(int on)
{
    rpc_p_varp *p = get_rpc_p_varp();
    qj_mutex_lock(p->mutex);
    p->qjmo_login_supported = on ? 1 : 0;
    qj_mutex_unlock(p->mutex);
}

int get_support_authqjmo_login()
{
    rpc_p_varp *p = get_rpc_p_varp();
    qj_mutex_lock(p->mutex);
    int on = p->qjmo_login_supported;
    qj_mutex_unlock(p->mutex);
    return on;
}

// ---- dispatch ----------------------------------------------------------------------

int _authenticate_varp(svc_req *request, rpc_msg *msg, int *no_dispatch, rpc_t_varp *block)
{
    *no_dispatch = 0;
    // The flavour-specific functions read the credential from the request, so it is copied before
    // any of them runs.
    request->rq_cred = msg->rm_call.cb_cred;
    SVCXPRT *xprt = request->rq_xprt;
    xprt->xp_verf = __qjmo_null_auth;

    const int32_t flavor = request->rq_cred.oa_flavor;
    const int bits = auth_flavor_to_method(flavor);
    if (!block)
        block = get_rpc_t_varp();
    // With checking off the credential is accepted without being decoded, so rq_clntcred is not
    // filled in. RPCSEC_GSS is refused in this mode.
    if (block->svc_auth_check_disabled)
        return flavor == RPCSEC_GSS ? AUTH_REJECTEDCRED : AUTH_OK;

    const int mask = caller_mask(xprt);
    // The method bits are compared as numbers to choose the answer. Mask 6 against bit 1 gives
    // AUTH_TOOWEAK, since something higher is allowed; mask 1 against bit 4 gives
    // AUTH_REJECTEDCRED.
    if ((mask & bits) == 0)
        return static_cast<unsigned>(mask) > static_cast<unsigned>(bits) ? AUTH_TOOWEAK
                                                                         : AUTH_REJECTEDCRED;
    switch (flavor) {
    case AUTH_NONE:
        return AUTH_OK;
    case AUTH_UNIX:
        return __qjmo_svcauth_unix(request, msg);
    case AUTH_SHORT:
        return __qjmo_svcauth_short(request, msg);
    case RPCSEC_GSS:
        return _svcauth_gss(request, msg, no_dispatch);
    case AUTH_QJMO:
        // The mask goes along because tokens and logins are permitted separately, which shows only
        // once the body is read.
        return _svcauth_qjmo(request, msg, mask, no_dispatch);
    default:
        return AUTH_REJECTEDCRED;
    }
}

int __qjmo_authenticate(svc_req *request, rpc_msg *msg, int *no_dispatch)
{
    return _authenticate_varp(request, msg, no_dispatch, get_rpc_t_varp());
}

int __qjmo_svcauth_short(svc_req *, rpc_msg *)
{
    // AUTH_UNIX calls are answered with a null verifier, so no client has been given a short
    // credential to present.
    return AUTH_REJECTEDCRED;
}

// ---- AUTH_UNIX -----------------------------------------------------------------------

int __qjmo_svcauth_unix(svc_req *request, rpc_msg *)
{
    const auto *body = reinterpret_cast<const unsigned char *>(request->rq_cred.oa_base);
    const uint32_t len = request->rq_cred.oa_length;
    // Eight bytes cover the time stamp and the length of the machine name, the two words read
    // before the next length check.
    if (!body || len < 8 || !request->rq_clntcred)
        return AUTH_BADCRED;
    auto *area = static_cast<unix_area *>(request->rq_clntcred);
    authunix_parms &aup = area->parms;
    aup = {};
    aup.aup_time = load_be32(body);
    uint32_t namelen = load_be32(body + 4);
    if (namelen > SVCAUTH_UNIX_MAX_MACHNAME)
        return AUTH_BADCRED;
    // A name of 5 bytes is padded to 8, so the ids start at offset 16 and the body needs at least
    // 28 bytes for uid, gid and group count.
    uint32_t off = 8 + xdr_rndup(namelen);
    if (len < off + 3 * 4)
        return AUTH_BADCRED;
    aup.aup_machname = area->machname;
    area->machname[0] = '\0';
    // The name inside the credential is skipped; the record gets the host that svc_req_client
    // reports for the request.
    if (errinfo *err = svc_req_client(request, area->machname, sizeof area->machname)) {
        err_free(err);
        return AUTH_BADCRED;
    }
    aup.aup_uid = static_cast<int>(load_be32(body + off));
    aup.aup_gid = static_cast<int>(load_be32(body + off + 4));
    // Read as signed, so a count of 2147483648 or more turns negative and is refused with the
    // other bad ones.
    int32_t count = static_cast<int32_t>(load_be32(body + off + 8));
    if (count < 0 || count > static_cast<int32_t>(SVCAUTH_UNIX_MAX_GIDS))
        return AUTH_BADCRED;
    // Checked again now that the count is known: with the ids at offset 16 and 2 groups the body
    // needs 36 bytes.
    if (len < off + (3 + static_cast<uint32_t>(count)) * 4)
        return AUTH_BADCRED;
    aup.aup_len = static_cast<uint32_t>(count);
    aup.aup_gids = area->gids;
    for (int32_t i = 0; i < count; ++i)
        area->gids[i] = load_be32(body + off + 12 + 4 * static_cast<uint32_t>(i));

    // A remote peer can put any ids into its credential: root there is no
    // reason to trust it with root's rights here.
    if (!svcauth_peer_is_loopback(request->rq_xprt)) {
        if (aup.aup_uid == 0)
            aup.aup_uid = SVCAUTH_NOBODY_ID;
        if (aup.aup_gid == 0)
            aup.aup_gid = SVCAUTH_NOBODY_ID;
        for (uint32_t i = 0; i < aup.aup_len; ++i)
            if (area->gids[i] == 0)
                area->gids[i] = SVCAUTH_NOBODY_ID;
    }
    request->rq_xprt->xp_verf = __qjmo_null_auth;
    return AUTH_OK;
}

// ---- AUTH_QJMO -----------------------------------------------------------------------

int _svcauth_qjmo(svc_req *request, rpc_msg *msg, int mask, int *no_dispatch)
{
    *no_dispatch = 0;
    SVCXPRT *xprt = request->rq_xprt;
    const auto *body = reinterpret_cast<const unsigned char *>(request->rq_cred.oa_base);
    const uint32_t len = request->rq_cred.oa_length;
    // A null body is refused here only if it claims a length. With length 0 it reaches
    // parse_qjmo_body, which refuses anything under 4 bytes before reading.
    if (!body && len)
        return AUTH_BADCRED;

    // Long credentials get a work area of their own; the dispatcher frees it.
    uint32_t room_size = SVCAUTH_QJMO_ROOM;
    if (len > SVCAUTH_QJMO_ROOM) {
        // One byte beyond the credential leaves room for the zero that ends a token.
        void *big = std::calloc(1, sizeof(authqjmo_cred) + len + 1);
        if (!big)
            return AUTH_BADCRED;
        request->rq_clntcred = big;
        room_size = len;
    }
    if (!request->rq_clntcred)
        return AUTH_BADCRED;
    auto *cred = static_cast<authqjmo_cred *>(request->rq_clntcred);
    *cred = {};
    // The strings start right behind the record in the same block, so they go when that block
    // does.
    char *room = reinterpret_cast<char *>(cred + 1);

    uint32_t number = 0;
    // Parsing comes before any change to the transport, so a malformed call leaves the
    // connection's cached credential as it was.
    if (int why = parse_qjmo_body(body, len, mask, cred, room, room_size, &number))
        return why;
    const int32_t kind = cred->kind;

    const bool datagram = is_datagram(xprt);
    // Must happen before the first entry_of, which would otherwise return the entry of whoever
    // sent the previous datagram.
    if (datagram)
        lend_peer_entry(xprt);
    // A stale entry goes; a short handle into it cannot be honoured.
    if (qjmoauth_cache_entry *old = entry_of(xprt)) {
        if (!xprt->xp_noexpiry && old->expiry <= svc_time()) {
            drop_entry(xprt);
            if (kind == AUTHQJMO_SHORT || kind == AUTHQJMO_SHORT_NOEXP)
                return AUTH_BADCRED;
        }
    }
    release_foreign_authdata(xprt);
    // Has to be read before ensure_entry, after which an entry exists in any case. Only a new one
    // needs a row in the peer table.
    const bool fresh = entry_of(xprt) == nullptr;
    qjmoauth_cache_entry *e = ensure_entry(xprt);
    if (!e)
        return AUTH_BADCRED;
    if (datagram && fresh && !keep_peer_entry(xprt, e)) {
        // The entry did not get into the table, so the transport's pointer is the only one left to
        // it.
        qjmoauth_cache_entry_free(e);
        clear_authdata(xprt);
        return AUTH_BADCRED;
    }

    // The reply verifier is written over the call's own verifier buffer if there is one, otherwise
    // into the entry, which outlives this call.
    char *verf = msg->rm_call.cb_verf.oa_base ? msg->rm_call.cb_verf.oa_base : e->verf;
    // The first word tells the client how to read the second. A token call on entry 77 is answered
    // with 1 and 77, a login with 4 and 77, and AUTHQJMO_FULL with number 5 gets 2 and 5.
    uint32_t word0 = 1, word1 = e->id;
    if (kind == AUTHQJMO_FULL) {
        word0 = 2;
        word1 = number;
    } else if (kind == AUTHQJMO_LOGIN || kind == AUTHQJMO_SHORT_NOEXP ||
               kind == AUTHQJMO_NONCE_REQ) {
        word0 = 4;
    }
    store_be32(verf, word0);
    store_be32(verf + 4, word1);
    xprt->xp_verf.oa_flavor = AUTH_QJMO;
    xprt->xp_verf.oa_base = verf;
    xprt->xp_verf.oa_length = SVCAUTH_QJMO_VERF_SIZE;

    const time_t now = svc_time();
    switch (kind) {
    case AUTHQJMO_TOKEN:
        // A new token replaces whatever the connection held, login and nonce included. The id
        // stays, so the handle stands for the new credential from now on.
        entry_release_strings(e);
        entry_release_nonce(e);
        cred->handle = e->id;
        // The entry needs its own copy because the record's token lies in the request's work area.
        e->token = copy_bytes(cred->token, cred->length);
        if (!e->token)
            return fail_entry(xprt);
        e->kind = AUTHQJMO_TOKEN;
        e->length = cred->length;
        e->expiry = now + SVCAUTH_QJMO_LIFETIME;
        return AUTH_OK;

    case AUTHQJMO_NONCE_REQ: {
        // Asking for a nonce ends the previous credential. Short handles are refused until a login
        // or token has filled the entry again.
        entry_release_strings(e);
        entry_release_nonce(e);
        unsigned char fresh[QJMO_NONCE_SIZE];
        if (errinfo *err = comssl_rand_pseudo_bytes(fresh, sizeof fresh)) {
            err_free(err);
            xprt->xp_verf = __qjmo_null_auth;
            return AUTH_REJECTEDCRED;
        }
        e->nonce = copy_bytes(reinterpret_cast<const char *>(fresh), sizeof fresh);
        // The entry has its copy, so the one on the stack is cleared.
        explicit_bzero(fresh, sizeof fresh);
        if (!e->nonce)
            return fail_entry(xprt);
        e->nonce_len = QJMO_NONCE_SIZE;
        e->nonce_used = 0;
        authqjmo_nonce reply{e->nonce_len, e->nonce};
        // The nonce request is answered right here; no_dispatch then tells the dispatcher that
        // there is no procedure to call.
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_authqjmo_nonce), &reply);
        e->expiry = now + SVCAUTH_QJMO_LIFETIME;
        *no_dispatch = 1;
        return AUTH_OK;
    }

    case AUTHQJMO_LOGIN: {
        // The digest is only worth checking against a nonce this connection
        // drew itself, and only once; otherwise a recorded login could be
        // replayed.
        if (!e->nonce || e->nonce_len != QJMO_NONCE_SIZE || e->nonce_used) {
            xprt->xp_verf = __qjmo_null_auth;
            return AUTH_REJECTEDCRED;
        }
        // Marked before the steps that can fail, so even an unsuccessful login uses up its nonce
        // and the client has to ask for another.
        e->nonce_used = 1;
        // Leaves the nonce alone, since the digest is still to be checked against it.
        entry_release_strings(e);
        cred->handle = e->id;
        // strlen is allowed here because read_login_field ended each field with a zero.
        e->user = copy_bytes(cred->user, std::strlen(cred->user));
        e->digest = copy_bytes(cred->digest, std::strlen(cred->digest));
        e->domain = copy_bytes(cred->domain, std::strlen(cred->domain));
        if (!e->user || !e->digest || !e->domain)
            return fail_entry(xprt);
        char host[SVCAUTH_UNIX_MAX_MACHNAME + 1] = "";
        if (errinfo *err = svc_req_client(request, host, sizeof host)) {
            err_free(err);
            return fail_entry(xprt);
        }
        // For a login the token field holds the caller's host name, which qjmo_identity later uses
        // as the machine name.
        e->token = copy_bytes(host, std::strlen(host));
        if (!e->token)
            return fail_entry(xprt);
        e->length = static_cast<uint32_t>(std::strlen(host));
        cred->token = e->token;
        cred->length = e->length;
        // Lent to the record so that svcauth_qjmo_login_verify can compute the expected digest.
        cred->nonce = e->nonce;
        cred->nonce_len = e->nonce_len;
        e->kind = AUTHQJMO_LOGIN;
        e->expiry = now + SVCAUTH_QJMO_LIFETIME;
        return AUTH_OK;
    }

    case AUTHQJMO_SHORT:
    case AUTHQJMO_SHORT_NOEXP:
        // An entry made just now for this request holds nobody to stand for.
        if (cred->handle != e->id || !entry_holds_credential(e)) {
            xprt->xp_verf = __qjmo_null_auth;
            return AUTH_BADCRED;
        }
        // From here on the request looks as if it had brought the full credential.
        cred_from_entry(cred, e);
        return AUTH_OK;

    default:  // AUTHQJMO_FULL: the client is told to send its full credential
        return AUTH_OK;
    }
}

// Computes the digest expected for the stored nonce and password hash and compares it with the
// client's. Missing data or a failed computation counts as no match.
int svcauth_qjmo_login_verify(const authqjmo_cred *cred, const unsigned char password_sha1[20])
{
    if (!cred || !password_sha1 || cred->kind != AUTHQJMO_LOGIN || !cred->digest || !cred->nonce ||
        cred->nonce_len != QJMO_NONCE_SIZE)
        return 0;
    char want[QJMO_DIGEST_TEXT_SIZE];
    if (errinfo *err = qjmo_login_digest(cred->nonce, cred->nonce_len, password_sha1, want,
                                         sizeof want)) {
        err_free(err);
        return 0;
    }
    const size_t n = std::strlen(want);
    // CRYPTO_memcmp takes a single length, so the lengths must agree first. Its running time does
    // not show where two digests differ.
    int same = std::strlen(cred->digest) == n && CRYPTO_memcmp(want, cred->digest, n) == 0;
    explicit_bzero(want, sizeof want);
    return same ? 1 : 0;
}

// ---- user contexts -------------------------------------------------------------------

errinfo *svcauth_get_usercontext(svc_req *request, spawn_user_context **context)
{
    if (!context)
        return err_set(1, EINVAL);
    *context = nullptr;
    if (!request)
        return err_set(1, EINVAL);
    switch (request->rq_cred.oa_flavor) {
    case AUTH_UNIX:
        return svcauth_unix_get_usercontext(request, context);
    case RPCSEC_GSS:
        return svcauth_gss_get_usercontext(request, context);
    default:
        return msg_create(2498, 23007, "Unsupported authentication type");
    }
}

errinfo *svcauth_unix_get_usercontext(svc_req *request, spawn_user_context **context)
{
    if (!context)
        return err_set(1, EINVAL);
    *context = nullptr;
    if (!request || !request->rq_clntcred || request->rq_cred.oa_flavor != AUTH_UNIX)
        return err_set(1, EINVAL);
    const auto *aup = static_cast<const authunix_parms *>(request->rq_clntcred);
    const uint32_t count = aup->aup_gids ? aup->aup_len : 0;
    // Copied because the credential holds 32-bit ids while the call below takes gid_t. With no
    // array both ends are null and the vector stays empty.
    std::vector<gid_t> gids(aup->aup_gids ? aup->aup_gids : nullptr,
                            aup->aup_gids ? aup->aup_gids + count : nullptr);
    // Cleared so that an ENOMEM found below stems from this call and not from an earlier one.
    errno = 0;
    spawn_user_context *ctx = build_spawn_user_context(nullptr, static_cast<uid_t>(aup->aup_uid),
                                                       static_cast<int>(count),
                                                       gids.empty() ? nullptr : gids.data(),
                                                       nullptr);
    if (!ctx) {
        if (errno == ENOMEM)
            return err_set(1, ENOMEM);
        return msg_create(84840, 23007, "Cannot find uid '%d' from password file\n", ARGDESC_INT,
                          inttostr(aup->aup_uid));
    }
    *context = ctx;
    return nullptr;
}

// ---- hand-over -----------------------------------------------------------------------

bool_t xdr_svc_encode_clntcred(XDR *xdrs, svc_req *request)
{
    if (!xdrs || xdrs->x_op != XDR_ENCODE || !request || !request->rq_xprt)
        return FALSE;
    SVCXPRT *xprt = request->rq_xprt;
    int32_t flavor = request->rq_cred.oa_flavor;
    // The flavour goes first because the decoder chooses the rest of the layout by it.
    if (!__qjmo_xdr_enum(xdrs, &flavor))
        return FALSE;
    if (flavor == AUTH_QJMO) {
        auto *cred = static_cast<authqjmo_cred *>(request->rq_clntcred);
        if (!cred)
            return FALSE;
        uint32_t handle = static_cast<uint32_t>(cred->handle);
        // Verifier, handle and credential must keep this order, which xdr_svc_decode_clntcred
        // reads back field by field.
        if (!__qjmo_xdr_opaque_auth(xdrs, &xprt->xp_verf) || !__qjmo_xdr_uint32_t(xdrs, &handle) ||
            !xdr_handover_cred(xdrs, cred))
            return FALSE;
        if (cred->kind == AUTHQJMO_LOGIN || cred->kind == AUTHQJMO_SHORT_NOEXP) {
            // A missing nonce is sent with length 0, so the decoder finds the field in either
            // case.
            uint32_t nlen = cred->nonce ? cred->nonce_len : 0;
            char *bytes = cred->nonce;
            if (!__qjmo_xdr_bytes(xdrs, &bytes, &nlen, QJMO_NONCE_SIZE))
                return FALSE;
        }
        return TRUE;
    }
    if (flavor == RPCSEC_GSS) {
        opaque_auth verf = __qjmo_null_auth;
        get_reply_verifier(&verf, xprt);
        xprt->xp_verf = verf;
        return __qjmo_xdr_opaque_auth(xdrs, &verf) &&
               xdr_svc_encode_authgss_clntcred(xdrs, request->rq_clntcred, xprt);
    }
    // For the other flavours the stream holds the flavour word and nothing more.
    return TRUE;
}

bool_t xdr_svc_decode_clntcred(XDR *xdrs, SVCXPRT *xprt)
{
    if (!xdrs || xdrs->x_op != XDR_DECODE || !xprt)
        return FALSE;
    int32_t flavor = 0;
    if (!__qjmo_xdr_enum(xdrs, &flavor))
        return FALSE;
    if (flavor == AUTH_QJMO) {
        // The verifier is first read into a local buffer, because the entry that will hold it may
        // not exist before svcauth_qjmo_update_cache has run.
        char verf_body[SVCAUTH_QJMO_VERF_SIZE];
        opaque_auth verf{0, verf_body, 0};
        char *vb = verf_body;
        uint32_t handle = 0;
        authqjmo_cred cred{};
        bool_t ok = __qjmo_xdr_enum(xdrs, &verf.oa_flavor) &&
                    __qjmo_xdr_bytes(xdrs, &vb, &verf.oa_length, SVCAUTH_QJMO_VERF_SIZE) &&
                    __qjmo_xdr_uint32_t(xdrs, &handle) && xdr_handover_cred(xdrs, &cred);
        // The same condition as on the encoding side; if the two differ, the stream is read out of
        // step.
        if (ok && (cred.kind == AUTHQJMO_LOGIN || cred.kind == AUTHQJMO_SHORT_NOEXP))
            ok = __qjmo_xdr_bytes(xdrs, &cred.nonce, &cred.nonce_len, QJMO_NONCE_SIZE);
        if (ok)
            ok = svcauth_qjmo_update_cache(&cred, xprt, handle);
        // The cache has made its own copies by now, so the decoded ones are wiped whether or not
        // the update succeeded.
        free_handover_cred(&cred);
        if (!ok)
            return FALSE;
        // Not null at this point, since a successful update leaves an entry hooked to the
        // transport.
        qjmoauth_cache_entry *e = entry_of(xprt);
        std::memcpy(e->verf, verf_body, verf.oa_length);
        xprt->xp_verf.oa_flavor = verf.oa_flavor;
        xprt->xp_verf.oa_base = verf.oa_length ? e->verf : nullptr;
        xprt->xp_verf.oa_length = verf.oa_length;
        return TRUE;
    }
    if (flavor == RPCSEC_GSS) {
        // The verifier lives in the transport's RPCSEC_GSS client from here on.
        opaque_auth verf{};
        // The verifier is decoded only to move past it in the stream; its body was allocated by
        // the decoder and is freed at once.
        if (!__qjmo_xdr_opaque_auth(xdrs, &verf))
            return FALSE;
        std::free(verf.oa_base);
        return xdr_svc_decode_authgss_clntcred(xdrs, xprt);
    }
    return TRUE;
}

// Rebuilds a connection's entry from a handed-over credential. The entry gets its own copies, so
// the caller still owns and frees cred.
bool_t svcauth_qjmo_update_cache(const authqjmo_cred *cred, SVCXPRT *xprt, uint32_t id)
{
    if (!cred || !xprt)
        return FALSE;
    svcauth_qjmo_set_id(id);
    release_foreign_authdata(xprt);
    qjmoauth_cache_entry *e = ensure_entry(xprt, id);
    if (!e)
        return FALSE;
    e->expiry = svc_time() + SVCAUTH_QJMO_LIFETIME;
    if (cred->kind == AUTHQJMO_TOKEN) {
        entry_release_strings(e);
        // A null token is stored as an empty string of length 0, which keeps a null result free to
        // mean lack of memory.
        e->token = copy_bytes(cred->token, cred->token ? cred->length : 0);
        if (!e->token) {
            drop_entry(xprt);
            return FALSE;
        }
        e->kind = AUTHQJMO_TOKEN;
        e->length = cred->token ? cred->length : 0;
        // Set again because ensure_entry may have returned an older entry with another id, and the
        // client keeps using the handle it was given.
        e->id = id;
    } else if (cred->kind == AUTHQJMO_LOGIN) {
        entry_release_strings(e);
        entry_release_nonce(e);
        // Null becomes an empty string, so a null result means only that memory ran out.
        auto dup = [](const char *s) { return copy_bytes(s ? s : "", s ? std::strlen(s) : 0); };
        e->user = dup(cred->user);
        e->digest = dup(cred->digest);
        e->domain = dup(cred->domain);
        if (cred->token) {
            // The token of a login is a host name, so its length comes from strlen and not from
            // cred->length.
            e->length = static_cast<uint32_t>(std::strlen(cred->token));
            e->token = copy_bytes(cred->token, e->length);
        }
        // The token is optional and counts as failed only if there was one to copy.
        if (!e->user || !e->digest || !e->domain || (cred->token && !e->token)) {
            drop_entry(xprt);
            return FALSE;
        }
        e->kind = AUTHQJMO_LOGIN;
        e->id = id;
        if (cred->nonce && cred->nonce_len) {
            e->nonce = copy_bytes(cred->nonce, cred->nonce_len);
            if (!e->nonce) {
                drop_entry(xprt);
                return FALSE;
            }
            e->nonce_len = cred->nonce_len;
            e->nonce_used = 1;  // the login it came with used it
        }
    }
    // Kinds other than token and login also end here, with an entry whose expiry was renewed but
    // without a credential taken from cred.
    return TRUE;
}
