// Resources, resource ids and resource lists.
#include "qvr/lib/rap/resource.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/proc/qjthread.h"
#include "messages/attrlist.h"
#include "messages/attrtext.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_varp.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "liblocal/text/qjtime.h"

namespace {

// Builds, copies, searches, orders and transmits resources and their ids, held in singly linked
// lists. Changes to a list work on the address of a link, so the head needs no special case. One
// bytewise comparison of the significant identity bytes underlies lookup, sorting, merging and
// intersection, while sequence numbers count only in resid_cmp. New identities come from generator
// state kept per thread, as does the buffer that printed ids are returned in. The XDR routines
// serve encoding, decoding and freeing through the same code, chosen by the stream's direction.
constexpr int RES_NAME_MAX = 63;

// Index of the last identity byte the text forms write.
int last_written(const resid &id)
{
    // Starting at 0 means an all-zero identity still writes one byte. For 1, 0, 57, 48 followed by
    // zeros the result is 3: inner zeros are written, trailing ones are not.
    int last = 0;
    for (int i = 1; i < RESID_SIGNIFICANT; ++i)
        if (id.identity[i] != 0)
            last = i;
    return last;
}

template <typename Node>
void append_node(Node **list, Node *node)
{
    // Walks the whole list for each append; the copying functions keep a tail pointer instead.
    while (*list)
        list = &(*list)->next;
    *list = node;
}

// Fresh generator state: process, thread, time and interface address.
void restart_generator(rap_t_varp *t)
{
    // Starts at 1 because resid_set takes a counter of 0 to mean that the generator must be
    // restarted.
    t->gen_counter = 1;
    // Cut to 16 bits, and resid_set cuts getpid() the same way before comparing.
    t->gen_pid = static_cast<uint16_t>(getpid());
    t->gen_tid = static_cast<uint32_t>(qj_thread_id(qj_thread_self()));
    t->gen_time = static_cast<uint32_t>(qj_time(nullptr));
    // An IPv4 address fills only the first 4 bytes and a failed lookup fills none, so the rest
    // must not keep an earlier address.
    std::memset(t->gen_addr, 0, sizeof t->gen_addr);
    sockaddr_storage ss{};
    if (qj_get_ifaddress(reinterpret_cast<sockaddr *>(&ss)) == 0) {
        if (ss.ss_family == AF_INET) {
            const auto *in = reinterpret_cast<const sockaddr_in *>(&ss);
            std::memcpy(t->gen_addr, &in->sin_addr, 4);
        } else if (ss.ss_family == AF_INET6) {
            const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&ss);
            std::memcpy(t->gen_addr, &in6->sin6_addr, 16);
        }
    }
}

// Sorts a list by identity (stable) and returns the new head.
residlist *sort_ids(residlist *list)
{
    std::vector<residlist *> nodes;
    for (residlist *n = list; n; n = n->next)
        nodes.push_back(n);
    // Stability keeps nodes with equal identities in their original order.
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const residlist *a, const residlist *b) { return resid_cmpnum(a, b) < 0; });
    residlist *head = nullptr;
    // The nodes are relinked, not copied. The last one may still point at a node that now stands
    // before it, so the list has to be ended explicitly after the loop.
    residlist **tail = &head;
    for (residlist *n : nodes) {
        *tail = n;
        tail = &n->next;
    }
    *tail = nullptr;
    return head;
}

}  // namespace

// ---- resources ----

resource *res_new(const resid *id, attr *attrs)
{
    auto *res = static_cast<resource *>(xcalloc(1, sizeof(resource)));
    res->attrs = attrs;
    if (id)
        res->id = *id;
    return res;
}

resource *res_dup(const resource *res)
{
    return res_new(&res->id, attrlist_dup(res->attrs));
}

void res_dup2(const resource *src, resource *dst)
{
    dst->id = src->id;
    dst->attrs = attrlist_dup(src->attrs);
}

void res_free(resource *res)
{
    if (!res)
        return;
    attrlist_free(res->attrs);
    std::free(res);
}

void res_print(FILE *fp, const resource *res)
{
    attrlist_print(fp, res->attrs);
    // The label is 19 characters long and is right-aligned in 28, giving 9 leading blanks.
    std::fprintf(fp, "%*s: %s;\n", 28, "resource identifier", resid_string(&res->id));
}

// ---- resource lists ----

reslist *reslist_new(const resid *id, attr *attrs)
{
    auto *node = static_cast<reslist *>(xcalloc(1, sizeof(reslist)));
    node->res.attrs = attrs;
    if (id)
        node->res.id = *id;
    return node;
}

void reslist_add(reslist **list, resource *res)
{
    append_node(list, reslist_new(&res->id, res->attrs));
    // Without this, a later res_free(res) would free attributes that the list node now owns. The
    // resource itself stays with the caller.
    res->attrs = nullptr;
}

void reslist_add_dup(reslist **list, const resource *res)
{
    append_node(list, reslist_new(&res->id, attrlist_dup(res->attrs)));
}

reslist *reslist_dup(const reslist *list)
{
    reslist *head = nullptr;
    reslist **tail = &head;
    for (; list; list = list->next) {
        *tail = reslist_new(&list->res.id, attrlist_dup(list->res.attrs));
        tail = &(*tail)->next;
    }
    return head;
}

void reslist_free(reslist *list)
{
    while (list) {
        reslist *next = list->next;
        // The resource is embedded in the node, so only its attributes are freed separately;
        // res_free would pass std::free an address inside the node.
        attrlist_free(list->res.attrs);
        std::free(list);
        list = next;
    }
}

void reslist_print(FILE *fp, const reslist *list)
{
    for (; list; list = list->next)
        res_print(fp, &list->res);
}

reslist *reslist_findattr(reslist *list, const char *name, const char *value)
{
    for (; list; list = list->next)
        if (attrlist_hasattr(list->res.attrs, name, value))
            return list;
    return nullptr;
}

reslist *reslist_find(reslist *list, const resid *id)
{
    for (; list; list = list->next)
        if (resnum_cmp(&list->res.id, id) == 0)
            return list;
    return nullptr;
}

int reslist_count(const reslist *list)
{
    int n = 0;
    for (; list; list = list->next)
        ++n;
    return n;
}

// Walks the new list only, so an attribute found solely in the old one vanishes from the result.
// With old a=1, b=2 and new a=1, b=3, c=4, what remains is b=3, c=4.
void res_include_updated_attrs_only(attr **old_attrs, attr **new_attrs)
{
    attr *changed = nullptr;
    for (const attr *c = *new_attrs; c; c = c->next) {
        const attr *l = attrlist_find(*old_attrs, c->name);
        const bool c_has = c->values != nullptr;
        const bool l_has = l && l->values;
        // An attribute that lost its values counts as changed and is entered with none; one
        // without values on both sides, or missing from the old list, is left out.
        if (c_has != l_has || (c_has && attr_cmp(l, c) != 0))
            attrlist_setlist(&changed, c->name, c->values);
    }
    // Freed only after the loop, because the comparisons read attributes inside the old list.
    attrlist_free(*old_attrs);
    *old_attrs = changed;
}

// ---- resource ids ----

residlist *resid_new(const resid *id)
{
    auto *node = static_cast<residlist *>(xcalloc(1, sizeof(residlist)));
    if (id)
        node->id = *id;
    return node;
}

residlist *resid_dup(const residlist *node)
{
    return resid_new(&node->id);
}

void resid_free(residlist *node)
{
    std::free(node);
}

int resnum_cmp(const resid *a, const resid *b)
{
    // Identities that differ only in bytes 24 to 31 compare as equal, here and in the functions
    // built on this one.
    return std::memcmp(a->identity, b->identity, RESID_SIGNIFICANT);
}

int resid_cmpnum(const residlist *a, const residlist *b)
{
    return resnum_cmp(&a->id, &b->id);
}

int resid_cmp(const resid *a, const resid *b)
{
    if (int c = resnum_cmp(a, b))
        return c;
    // Taking the difference in 32 bits keeps the order across a wrap: sequence 1 against
    // 4294967295 gives 2, so 1 counts as the later one.
    return static_cast<int32_t>(static_cast<uint32_t>(a->seq - b->seq));
}

const char *resid_string(const resid *id)
{
    std::string text;
    // An absent id gives an empty string, not a null pointer.
    if (id) {
        const int last = last_written(*id);
        for (int i = 0; i <= last; ++i) {
            text += std::to_string(id->identity[i]);
            text += i == last ? '(' : '.';
        }
        text += std::to_string(id->seq);
        text += ')';
    }
    rap_t_varp *t = get_rap_t_varp();
    // The longest text takes 24 * 4 bytes for the identity, 20 digits and a closing parenthesis,
    // 118 with the terminator, so a buffer of 128 holds any id.
    if (t->resid_text_cap < text.size() + 1) {
        std::free(t->resid_text);
        t->resid_text_cap = static_cast<uint32_t>(text.size() + 1 < 128 ? 128 : text.size() + 1);
        t->resid_text = static_cast<char *>(xmalloc(t->resid_text_cap));
    }
    std::memcpy(t->resid_text, text.c_str(), text.size() + 1);
    return t->resid_text;
}

int string_resid(const char *text, resid *id)
{
    // Clearing first supplies the trailing zero bytes that resid_string leaves out, and the
    // sequence 0 for a text without parentheses.
    std::memset(id, 0, sizeof *id);
    bool bad = false;
    const char *p = text ? text : "";
    for (int pos = 0; pos < RESID_SIGNIFICANT; ++pos) {
        if (*p >= '0' && *p <= '9') {
            unsigned long n = 0;
            while (*p >= '0' && *p <= '9')
                n = n * 10 + static_cast<unsigned long>(*p++ - '0');
            // Values above 255 are not refused but reduced to their low 8 bits: 300 becomes 44.
            id->identity[pos] = static_cast<unsigned char>(n & 0xFF);
        } else {
            // A missing number is only noted and parsing goes on, so the fields after it are still
            // filled although the result is EINVAL. Absent or empty text ends up here as well.
            bad = true;
        }
        if (*p != '.')
            break;
        // After the 24th number a dot is left in place, so the end-of-text test below rejects a
        // text with more numbers than that.
        if (pos + 1 < RESID_SIGNIFICANT)
            ++p;
    }
    if (*p == '(') {
        ++p;
        uint64_t seq = 0;
        while (*p >= '0' && *p <= '9')
            seq = seq * 10 + static_cast<uint64_t>(*p++ - '0');
        id->seq = seq;
        if (*p != ')')
            return EINVAL;
        ++p;
    }
    if (*p != '\0')
        bad = true;
    return bad ? EINVAL : 0;
}

char *resid_to_hexstring(const resid *id, char *buf)
{
    static const char digits[] = "0123456789abcdef";
    const int last = last_written(*id);
    char *o = buf;
    // Two digits per byte and no sequence number: bytes 1 and 57 become "0139". All 24 bytes give
    // 48 digits and a terminator.
    for (int i = 0; i <= last; ++i) {
        *o++ = digits[id->identity[i] >> 4];
        *o++ = digits[id->identity[i] & 0xF];
    }
    *o = '\0';
    return buf;
}

void resid_set(resid *id)
{
    // Within one start of the generator, ids differ by the counter alone. When it has wrapped to
    // 0, the next call restarts it at 1 with a newly read time.
    rap_t_varp *t = get_rap_t_varp();
    // A forked child inherits its parent's generator; going on from there
    // would repeat the identities the parent makes next.
    if (t->gen_counter == 0 || t->gen_pid != static_cast<uint16_t>(getpid()))
        restart_generator(t);
    else
        ++t->gen_counter;  // 65535 wraps to 0: this id keeps the old start time
    // The fields below cover bytes 0 to 27, and this leaves 28 to 31 at zero. Comparisons end at
    // byte 23, so they see the first 12 address bytes; an IPv4 address lies entirely within them,
    // at 12 to 15.
    std::memset(id->identity, 0, sizeof id->identity);
    unsigned char *b = id->identity;
    std::memcpy(b + 0, &t->gen_counter, 2);
    std::memcpy(b + 2, &t->gen_pid, 2);
    std::memcpy(b + 4, &t->gen_tid, 4);
    std::memcpy(b + 8, &t->gen_time, 4);
    std::memcpy(b + 12, t->gen_addr, 16);
    // The old sequence number is read here, so the caller must have initialised it even for a new
    // id.
    if (id->seq == 0)
        id->seq = 1;
}

void resid_print(FILE *fp, const residlist *node)
{
    std::fprintf(fp, "%s ", resid_string(&node->id));
}

void residlist_print(FILE *fp, const residlist *list)
{
    for (; list; list = list->next)
        resid_print(fp, list);
    std::fputs("\n", fp);
}

residlist *residlist_dup(const residlist *list)
{
    residlist *head = nullptr;
    residlist **tail = &head;
    for (; list; list = list->next) {
        *tail = resid_new(&list->id);
        tail = &(*tail)->next;
    }
    return head;
}

void residlist_free(residlist *list)
{
    while (list) {
        residlist *next = list->next;
        std::free(list);
        list = next;
    }
}

void residlist_add(residlist **list, const unsigned char *identity, uint64_t seq)
{
    // Built before the search because the comparison needs a node; it is freed again if the
    // identity is already present. All 32 bytes are copied from identity, not just the significant
    // ones.
    residlist *node = resid_new(nullptr);
    std::memcpy(node->id.identity, identity, sizeof node->id.identity);
    node->id.seq = seq;
    residlist **slot = list;
    for (; *slot; slot = &(*slot)->next) {
        const int c = resid_cmpnum(*slot, node);
        if (c == 0) {
            (*slot)->id.seq = seq;
            resid_free(node);
            return;
        }
        // The first larger identity marks the place. This relies on the list being sorted already;
        // in an unsorted one the search could stop before an existing match.
        if (c > 0)
            break;
    }
    node->next = *slot;
    *slot = node;
}

void residlist_merge(residlist **a, residlist **b)
{
    // Sorting relinks nodes, so it is done on a copy to leave *a as it was. The copy's nodes then
    // move into *b one by one.
    residlist *copy = sort_ids(residlist_dup(*a));
    *b = sort_ids(*b);
    residlist **slot = b;
    while (copy) {
        // With *b exhausted, the rest of the copy is already in order and is attached in one
        // piece. For a = 1(5), 3(1) and b = 1(2), 2(1), 1(5) replaces 1(2), 2(1) is passed over
        // and 3(1) is attached here.
        if (!*slot) {
            *slot = copy;
            break;
        }
        const int c = resid_cmpnum(copy, *slot);
        if (c < 0) {
            // Saved before the node is linked into *b, which overwrites its next pointer.
            residlist *next = copy->next;
            copy->next = *slot;
            *slot = copy;
            slot = &copy->next;
            copy = next;
        } else if (c > 0) {
            slot = &(*slot)->next;
        } else {
            residlist *next = copy->next;
            residlist *displaced = *slot;
            // The node from *a takes the place of the equal one, bringing its sequence number and
            // its ignored identity bytes along.
            copy->next = displaced->next;
            *slot = copy;
            resid_free(displaced);
            slot = &copy->next;
            copy = next;
        }
    }
}

void residlist_intersect(residlist **a, residlist **b)
{
    const residlist *ap = *a;
    residlist **slot = b;
    while (*slot) {
        // Once *a is used up, the remaining elements of *b have no partner and are removed. With a
        // = 1, 3 and b = 1, 2, 3, the 2 is smaller than the waiting 3 and goes.
        const int c = ap ? resid_cmpnum(ap, *slot) : 1;
        if (ap && c == 0) {
            // A match uses up one element on each side, so a repeated identity in *b survives only
            // as often as *a holds it.
            ap = ap->next;
            slot = &(*slot)->next;
        } else if (ap && c < 0) {
            ap = ap->next;
        } else {
            residlist *gone = *slot;
            *slot = gone->next;
            resid_free(gone);
        }
    }
}

// ---- attribute lists ----

const char *attrlist_type(const attr *list)
{
    const attr *a = attrlist_find(list, "type");
    return a && a->values ? a->values->text : nullptr;
}

errinfo *attrlist_legal(const attr *list)
{
    for (const attr *a = list; a; a = a->next)
        if (std::strlen(a->name) > static_cast<size_t>(RES_NAME_MAX))
            return msg_create(84890, 35021,
                              "Attribute '%s' has a name that is longer than the maximum size "
                              "[%d characters] allowed",
                              ARGDESC_ATTRIBUTE, a->name, ARGDESC_INT, inttostr(RES_NAME_MAX + 1));
    return nullptr;
}

// ---- XDR ----

bool_t xdr_resid(XDR *xdrs, resid *id)
{
    if (!__qjmo_xdr_opaque(xdrs, reinterpret_cast<char *>(id->identity), sizeof id->identity))
        return FALSE;
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    // The upper half is dropped before encoding, so 4294967301 travels as 5.
    unsigned long seq = static_cast<uint32_t>(id->seq);
    if (!__qjmo_xdr_u_long(xdrs, &seq))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        id->seq = static_cast<uint32_t>(seq);
    return TRUE;
}

namespace {

// The chained-list wire form shared by residlist and reslist: each element,
// then a boolean "another follows".
template <typename Node, typename Elem>
bool_t xdr_chain(XDR *xdrs, Node **list, Elem elem, void (*free_list)(Node *))
{
    if (xdrs->x_op == XDR_FREE) {
        // The elements release what they hold before the nodes go. xdr_resource clears its
        // attribute pointer in this pass, which keeps reslist_free from freeing the same
        // attributes again.
        for (Node *n = *list; n; n = n->next)
            elem(xdrs, n);
        free_list(*list);
        *list = nullptr;
        return TRUE;
    }
    if (xdrs->x_op == XDR_ENCODE) {
        // The flag comes after an element, so the wire form has no way to express a list of none.
        if (!*list)
            return FALSE;
        for (Node *n = *list; n; n = n->next) {
            bool_t more = n->next != nullptr;
            if (!elem(xdrs, n) || !__qjmo_xdr_bool(xdrs, &more))
                return FALSE;
        }
        return TRUE;
    }
    // Decoding appends to whatever *list already holds, so the caller must initialise it, with
    // null for a fresh list.
    Node **tail = list;
    while (*tail)
        tail = &(*tail)->next;
    for (;;) {
        // Zeroed memory gives the element decoder null pointers to start from. The node is linked
        // in before its contents are read, so after a failure it can be reached from *list and
        // released.
        auto *n = static_cast<Node *>(std::calloc(1, sizeof(Node)));
        if (!n)
            return FALSE;
        *tail = n;
        tail = &n->next;
        bool_t more = FALSE;
        if (!elem(xdrs, n) || !__qjmo_xdr_bool(xdrs, &more))
            return FALSE;
        if (!more)
            return TRUE;
    }
}

}  // namespace

bool_t xdr_residlist(XDR *xdrs, residlist **list)
{
    return xdr_chain(
        xdrs, list, [](XDR *x, residlist *n) { return xdr_resid(x, &n->id); }, residlist_free);
}

bool_t xdr_resource(XDR *xdrs, resource *res)
{
    // The attributes precede the id on the wire, and both directions depend on that order.
    if (!xdr_attrlist_p(xdrs, &res->attrs))
        return FALSE;
    if (xdrs->x_op == XDR_FREE)
        res->attrs = nullptr;
    return xdr_resid(xdrs, &res->id);
}

bool_t xdr_reslist(XDR *xdrs, reslist **list)
{
    return xdr_chain(
        xdrs, list, [](XDR *x, reslist *n) { return xdr_resource(x, &n->res); }, reslist_free);
}
