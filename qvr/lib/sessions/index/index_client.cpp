// The index client front end and its helpers.
#include "qvr/lib/sessions/index/index_client.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/protocols/objdesc.h"
#include "qvr/lib/sessions/index/index_sd.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/xdr/xdr_rec.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// Pairs a name with its number. Two tables use this row type, kNameSpaces and the owner table in
// bsa_decode_namespace_owner, and their numbers differ for the same product.
struct ns_row {
    // Points at a string literal, which is why itoitype can hand it out without a copy and the
    // caller must not free it.
    const char *name;
    uint32_t number;
};
// Searched from the front, so row order matters where a number occurs twice. Both "winvane_bbb"
// and "wagt_bbb" carry 68: either name gives 68, but 68 gives back "winvane_bbb".
constexpr ns_row kNameSpaces[] = {
    {"all", 0},     {"backup", 1},    {"migrated", 2},     {"archive", 3},         {"qvr", 4},
    {"ccmail", 18}, {"informix", 13}, {"msexch", 16},      {"msmail", 21},         {"mssql", 14},
    {"notes", 17},  {"sapmssql", 20}, {"saporacle", 19},   {"saphana", 65},        {"sybase", 15},
    {"db2", 27},    {"mysql", 60},    {"oracle", 25},      {"convaneasa", 9999},   {"actdir", 52},
    {"bbb", 61},    {"winvane", 67},  {"winvane_bbb", 68}, {"wagt_guardvane", 71}, {"wagt_bbb", 68},
    {"iq", 75},     {"vorvm", 76},
};

}  // namespace

// ---- set-up ----
errinfo *index_connect(const char *host, CLIENT **client, int retries)
{
    // No session handle exists yet, so there is no operation table to go through and the daemon's
    // function is called directly.
    return index_connect_sd(host, client, retries);
}

errinfo *index_end(index_handle_t *h, int32_t endop)
{
    // Only a null handle is caught here; a handle that is present must have its table and the end
    // slot filled.
    if (!h)
        return msg_create(141627, 55022, "The index session handle is invalid.");
    return h->operations->end(h, endop);
}

void index_free_handle(index_handle_t *h)
{
    // Unlike the forwarding calls, this one accepts a handle whose table or free slot is absent,
    // and then releases nothing.
    if (h && h->operations && h->operations->free_handle)
        h->operations->free_handle(h);
}

// ---- forwarding ----
errinfo *index_set(index_handle_t *h, attr *a)
{
    // This and the following forwarders check nothing: the handle, its table and the slot used
    // must all be present. The back end's error is returned as it is.
    return h->operations->set(h, a);
}
errinfo *index_hint(index_handle_t *h, int hint)
{
    return h->operations->hint(h, hint);
}
errinfo *index_store(index_handle_t *h, idxrec6 *r, int sync)
{
    return h->operations->store(h, r, sync);
}
errinfo *index_multi_store(index_handle_t *h, idxrec6a *r, uint32_t *count)
{
    return h->operations->multi_store(h, r, count);
}
errinfo *index_delete_ss(index_handle_t *h, qvrfx_times *t, int sync)
{
    return h->operations->delete_ss(h, t, sync);
}
errinfo *index_lookup(index_handle_t *h, qvrfx_last **c, qvrfx_query *q, uint32_t *n, idxrec6 ***r)
{
    return h->operations->lookup(h, c, q, n, r);
}
errinfo *index_lookup_6(index_handle_t *h, qvrfx_last **c, qvrfx6_query *q, uint32_t *n,
                        idxrec6 ***r)
{
    return h->operations->lookup_6(h, c, q, n, r);
}
errinfo *index_search_6(index_handle_t *h, qvrfx_last **c, qvrfx6_search *s, uint32_t *n,
                        idxrec6 ***r)
{
    return h->operations->search_6(h, c, s, n, r);
}
errinfo *index_lookup_1(index_handle_t *h, qvrfx_query *q, idxrec6 **r)
{
    return h->operations->lookup_1(h, q, r);
}
errinfo *index_get_last_rec6(index_handle_t *h, int64_t t, idxrec6 **r)
{
    return h->operations->get_last_rec6(h, t, r);
}
errinfo *index_lookup_by_multi_keys(index_handle_t *h, qvrfx6_multi_query *q, qvrfx_last **c,
                                    qvrfx6_multi_lookup_res *r)
{
    return h->operations->lookup_by_multi_keys(h, q, c, r);
}
errinfo *index_lookup_by_pathnames_in_timelist(index_handle_t *h, uint32_t ns, const int64_t *t,
                                               uint32_t nt, uint32_t ni, index_path_item_t *it,
                                               uint32_t limit, qvrfx_last **c, uint32_t *found)
{
    // The argument order must match the slot's: ns, then the nt times at t, then the ni items at
    // it. Several neighbours are all uint32_t, so the compiler would not notice a swap.
    return h->operations->lookup_by_pathnames_in_timelist(h, ns, t, nt, ni, it, limit, c, found);
}
errinfo *index_lookup_by_pathnames_in_timerange(index_handle_t *h, uint32_t ns, int64_t b,
                                                int64_t e, uint32_t ni, index_path_item_t *it,
                                                uint32_t limit, qvrfx_last **c, uint32_t *found)
{
    return h->operations->lookup_by_pathnames_in_timerange(h, ns, b, e, ni, it, limit, c, found);
}
errinfo *index_lookup_by_pathnames_latest_in_timelist(index_handle_t *h, uint32_t ns,
                                                      const int64_t *t, uint32_t nt, uint32_t ni,
                                                      index_path_item_t *it, uint32_t *found)
{
    return h->operations->lookup_by_pathnames_latest_in_timelist(h, ns, t, nt, ni, it, found);
}
errinfo *index_lookup_by_pathnames_latest_in_timerange(index_handle_t *h, uint32_t ns, int64_t b,
                                                       int64_t e, uint32_t ni,
                                                       index_path_item_t *it, uint32_t *found)
{
    return h->operations->lookup_by_pathnames_latest_in_timerange(h, ns, b, e, ni, it, found);
}
errinfo *index_lookup_by_prefix_in_timelist(index_handle_t *h, uint32_t ns, const int64_t *t,
                                            uint32_t nt, index_path_item_t *it, uint32_t level,
                                            int32_t comp, uint32_t limit, qvrfx_last **c)
{
    return h->operations->lookup_by_prefix_in_timelist(h, ns, t, nt, it, level, comp, limit, c);
}
errinfo *index_lookup_by_prefix_in_timerange(index_handle_t *h, uint32_t ns, int64_t b, int64_t e,
                                             index_path_item_t *it, uint32_t level, int32_t comp,
                                             uint32_t limit, qvrfx_last **c)
{
    return h->operations->lookup_by_prefix_in_timerange(h, ns, b, e, it, level, comp, limit, c);
}
errinfo *index_xdr_flush(index_handle_t *h)
{
    return h->operations->xdr_flush(h);
}

// Takes its session from the thread, not from an argument, so the answer depends on which index
// session the calling thread has open.
uint32_t get_fs_namespace(const char *client_name)
{
    index_handle_t *h = get_qvr_t_varp()->sc.index_handle;
    // Each link is tested because this may run before a session starts; 0 is the answer without
    // one.
    if (!h || !h->operations || !h->operations->get_fs_namespace)
        return 0;
    return h->operations->get_fs_namespace(client_name);
}

// ---- whole-index operations ----
void index_purge(const char *host, index_purgelist_t *list)
{
    // Takes a host instead of a handle, so it too bypasses the table and goes to the daemon's back
    // end.
    index_purge_sd(host, list);
}

// ---- utilities ----
const char *itoitype(uint32_t number)
{
    for (const ns_row &r : kNameSpaces)
        if (r.number == number)
            return r.name;
    return nullptr;
}

uint32_t itypetoi(const char *name)
{
    // Only "backup" ignores case: "BACKUP" gives 1, while "Archive" matches no row and gives 0.
    if (!name || !*name || strcasecmp(name, "backup") == 0)
        return 1;
    for (const ns_row &r : kNameSpaces)
        if (std::strcmp(r.name, name) == 0)
            return r.number;
    // The row "all" also has number 0, so a caller cannot tell it from an unknown name by the
    // result.
    return 0;
}

uint32_t index_rec6_length(idxrec6 *record)
{
    if (!record)
        return 0;
    // Counted, not written: a record of any size gives its true length.
    uint64_t n = 0;
    XDR x;
    xdrcount_create(&x, &n);
    (void)xdr_idxrec6(&x, record);
    XDR_DESTROY(&x);
    // The count has 64 bits and the result 32. A larger count is held at the maximum instead of
    // wrapping to a small length that would seem to fit the buffer.
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

// Reaches the send buffer through the thread's handle, its connection and that connection's XDR
// stream; a gap anywhere along the way gives 0, the same as a full buffer.
uint32_t index_buffer_space_left()
{
    index_handle_t *h = get_qvr_t_varp()->sc.index_handle;
    if (!h || !h->connection)
        return 0;
    XDR *x = nullptr;
    if (!CLNT_CONTROL(h->connection, CLGET_XDR, &x) || !x)
        return 0;
    return xdrrec_buffer_space(x);
}

uint32_t index_buffer_space_diff(uint32_t before)
{
    const uint32_t d = before - index_buffer_space_left();
    // If the buffer was emptied in between, more space is left than before and the subtraction
    // wraps. With 1000 before and 5000 now, d is 4294963296, above the buffer size, so 0 is
    // returned; with 5000 before and 4600 now it is 400.
    return d > INDEX_SD_SENDSIZE ? 0 : d;
}

void index_setquery(qvr_key *key, qvr_qtime *qtime, qvrfx_query *query)
{
    if (!query)
        return;
    // Both selectors are cleared first, so at most one is set afterwards and a key of another
    // kind, or none, selects neither. Fields not assigned in this function keep their old values,
    // unlike in index_init_query.
    query->name = nullptr;
    query->fid = nullptr;
    if (key && key->kind == QVR_KEY_NAME)
        query->name = key->name;
    else if (key && key->kind == QVR_KEY_FID)
        query->fid = &key->fid;
    const int32_t kind = qtime ? qtime->kind : QVR_QT_NONE;
    if (kind == QVR_QT_NONE) {
        query->qtime.match = QVRFX_TM_NONE;
    } else {
        // Every kind other than none and exact becomes an as-of match.
        query->qtime.match = kind == QVR_QT_EXACT ? QVRFX_TM_EQUAL : QVRFX_TM_ASOF;
        query->qtime.time = qtime->time;
    }
}

void index_init_query(qvrfx_query *query, char *name, int64_t time, int32_t match)
{
    *query = {};
    query->name = name;
    // Time 0 stands for no time: match is then ignored and the qtime stays zeroed.
    if (time != 0) {
        query->qtime.match = match;
        query->qtime.time = time;
    }
}

void index_init_query6(qvrfx6_query *query, char *path, uint32_t name_space, int64_t time1,
                       int64_t time2, int32_t match)
{
    *query = {};
    query->path = path;
    query->name_space = name_space;
    // A range is tested first because its begin may be 0. For the range 0 to 500 both ends are
    // stored, whereas in the other branch a time1 of 0 drops the match. time2 counts only for a
    // range.
    if (match == QVRFX_TM_RANGE) {
        query->qtime.match = QVRFX_TM_RANGE;
        query->qtime.range = {time1, time2};
    } else if (time1 != 0) {
        query->qtime.match = match;
        query->qtime.time = time1;
    }
}

int idx_set_name_key(qvrfx6_filter_key *key, const char *name)
{
    if (!key || !name || !*name)
        return 0;
    // Copied before key is written, so running out of memory leaves the key as it was.
    char *copy = strdup(name);
    if (!copy)
        return 0;
    key->kind = LOOKUP_KEY_PATH;
    key->path = copy;
    return 1;
}

index_purgelist_t *index_purgelist(index_purgelist_t **list, const char *client_name,
                                   int64_t save_time)
{
    if (!list)
        return nullptr;
    // Makes an unlinked node. calloc leaves count 0 and next null, and a failed name copy frees
    // the node again, so the list is never touched on failure.
    auto fresh = [&]() -> index_purgelist_t * {
        auto *n = static_cast<index_purgelist_t *>(std::calloc(1, sizeof(index_purgelist_t)));
        if (!n)
            return nullptr;
        n->client = strdup(client_name ? client_name : "");
        if (!n->client) {
            std::free(n);
            return nullptr;
        }
        return n;
    };
    // Walks the links rather than the nodes, so inserting at the head, in the middle or at the end
    // is the same assignment.
    index_purgelist_t **link = list;
    // Stops at the first node of this client, ignoring case, or at the final null link. A null
    // client_name matches no node, so it always leads to a new node with an empty name.
    while (*link &&
           !((*link)->client && client_name && strcasecmp((*link)->client, client_name) == 0))
        link = &(*link)->next;
    index_purgelist_t *node = *link;
    // A full node gets a new one placed in front of it. The 101st time of a client goes to
    // times[0] of the new node, and later calls meet that node first, so only the first match ever
    // needs checking for room.
    if (!node || node->count >= INDEX_PURGE_TIMES) {
        index_purgelist_t *n = fresh();
        if (!n)
            return nullptr;
        n->next = node;  // before the full node, or at the end
        *link = n;
        node = n;
    }
    node->times[node->count++] = save_time;
    return node;
}

void index_purgelist_free(index_purgelist_t *list)
{
    while (list) {
        // Read before the node is freed, since next lies inside it.
        index_purgelist_t *next = list->next;
        std::free(list->client);
        std::free(list);
        list = next;
    }
}

uint32_t bsa_decode_namespace_owner(const char *owner)
{
    // These numbers are not those of kNameSpaces: "INFORMIX" is 9 here, but "informix" is 13
    // there. Do not merge the tables.
    static const ns_row owners[] = {{"INFORMIX", 9}, {"MSSQL", 5}, {"MSEXCH", 6},
                                    {"SYBASE", 8},   {"IQ", 13},   {"NOTES", 7}};
    if (!owner)
        return 0;
    for (const ns_row &r : owners)
        if (std::strcmp(r.name, owner) == 0)
            return r.number;
    return 0;
}

uint32_t bsa_decode_namespace(const qxbsa_objectdescriptor_s *descriptor)
{
    // Reads the owner inside the descriptor, so the descriptor must not have been released yet.
    return descriptor ? bsa_decode_namespace_owner(descriptor->owner.bsa_owner) : 0;
}

uint32_t get_namespace(const idxrec6 *record)
{
    if (!record)
        return 0;
    // The type alone decides for file-system entries; only the XBSA case has to decode the
    // record's attributes.
    switch (record->sr_catype) {
    case 0x01060286:
    case 0x03051892:
    case 0x05281983:
    case 0x12041952:
    case 0x92051804:
    case 0x92051805:
        return 1;
    case 0x02111688:
    case 0x11168802:
    case 0x11168803:
    case 0x11168804:
    case 0x11168805:
    case 0x11168806:
    case 0x11168807:
        return 2;
    case 0x56061903:
    case 0x56061904:
        return 4;
    case CATYPE_XBSA: {
        qxbsa_objectdescriptor_t descriptor{};
        // Worked out before the descriptor is released below, because the owner name is read from
        // it.
        const uint32_t ns = get_bsaattr(record, &descriptor) ? bsa_decode_namespace(&descriptor)
                                                             : 0;
        // What a failed decode left half-built goes too.
        xdr_qxbsa_objectdescriptor_t(&__xdr, &descriptor);
        return ns;
    }
    default:
        return 0;
    }
}

void index_free_records(uint32_t count, idxrec6 **records)
{
    if (!records)
        return;
    // A temporary wrapper on the stack gives the XDR free routine the count and array in the form
    // it expects. The array and its records go, the wrapper does not, and the caller's pointer is
    // dead afterwards.
    idxrec6a a{count, records};
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_idxrec6a), &a);
}

// ---- the save session's batched stores ----
bool qvr_index_will_flush(idxrec6 *record)
{
    if (!record)
        return false;
    qvr_t *t = get_qvr_t_varp();
    // Until the overhead has been measured the sum below would mean nothing, so the answer is that
    // a flush is coming.
    if (!t->sc.sc_cr_overhead_known)
        return true;
    // The sum is made in 64 bits so that a huge record cannot wrap it. With overhead 100 and
    // length 400, 499 bytes left means a flush and 500 does not.
    return index_buffer_space_left() <
           static_cast<uint64_t>(t->sc.sc_cr_overhead) + index_rec6_length(record);
}

errinfo *qvr_index_xdr_flush()
{
    index_handle_t *h = get_qvr_t_varp()->sc.index_handle;
    // Without a session there is no table to choose the back end, so the daemon's flush is called
    // with a null handle and its answer returned.
    if (!h)
        return index_xdr_flush_sd(nullptr);
    return index_xdr_flush(h);
}

namespace {
// Registered below during static initialisation as the index part of releasing a thread's block.
// Either member may be absent, as when a connection was made but no session started.
void release_index(qvr_t *t)
{
    if (t->sc.index_handle) {
        // The handle may use index_clnt: forget it first.
        index_free_handle(t->sc.index_handle);
        // Cleared so that nothing reached while the connection is being destroyed can find the
        // freed handle in the block.
        t->sc.index_handle = nullptr;
    }
    if (t->sc.index_clnt)
        clnt_destroy_with_auth(&t->sc.index_clnt);
}

// The thread's block releases the connections this file fills.
[[maybe_unused]] const bool Released_with_thread =
    (session_set_index_release(release_index), qvr_t_add_release(qvr_t_release_sessions), true);
}  // namespace
