// XDR of value lists, attribute lists, error records and structured texts.
#include "rpc/lib/xdr/xdr_records.h"

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "messages/errtype.h"
#include "messages/structext.h"
#include "rpc/lib/xdr/xdr_internal.h"

using namespace xdr_detail;

namespace {

constexpr uint32_t BODY_LIMIT = 0xFFFFFFFCu;
constexpr size_t VAL_OVERHEAD = 16;   // next pointer, NUL and slack
constexpr size_t ATTR_OVERHEAD = 24;  // next and values pointers, NUL and slack
constexpr uint32_t NAME_MAX_WIRE = 64;
// A text buffer starts at most this large and doubles as the bytes arrive.
constexpr size_t TEXT_STEP = 65536;

const char kZeros[4] = {0, 0, 0, 0};

// ---- counted bodies of errors and structured texts ----

bool_t put_body(XDR *xdrs, const char *text, uint32_t count)
{
    if (count >= BODY_LIMIT)
        return FALSE;
    int32_t w = static_cast<int32_t>(count);
    if (!XDR_PUTINT32(xdrs, &w))
        return FALSE;
    if (count == 0)
        return TRUE;
    uint32_t pad = xdr_rndup(count) - count;
    // One byte of padding: the text's terminating NUL serves as it.
    if (pad == 1)
        return XDR_PUTBYTES(xdrs, text, count + 1);
    return XDR_PUTBYTES(xdrs, text, count) && (pad == 0 || XDR_PUTBYTES(xdrs, kZeros, pad));
}

// Sends a converted body, whose wire text runs to its first NUL, and frees it;
// len is the converter's length. An absent body goes as the empty text.
bool_t put_converted(XDR *xdrs, char *body, int len)
{
    if (!body)
        return put_body(xdrs, nullptr, 0);
    uint32_t count = static_cast<uint32_t>(std::strlen(body));
    body[len] = '\0';
    bool_t ok = put_body(xdrs, body, count);
    std::free(body);
    return ok;
}

// A counted text of at most limit bytes into a new NUL-terminated buffer;
// *count its length. The buffer grows with the bytes that arrive, so a count
// the peer does not send costs nothing, and nothing is kept on failure.
bool_t get_text(XDR *xdrs, char **out, uint32_t *count, uint32_t limit)
{
    int32_t w;
    if (!XDR_GETINT32(xdrs, &w))
        return FALSE;
    uint32_t n = static_cast<uint32_t>(w);
    if (n > limit || n > xdr_decode_bound(xdrs))
        return FALSE;
    const size_t need = static_cast<size_t>(n) + 3;  // the padding and the NUL
    const size_t total = xdr_rndup(n);
    size_t cap = std::min(need, TEXT_STEP), got = 0;
    char *buf = static_cast<char *>(std::malloc(cap));
    while (buf) {
        if (got == total && cap > n) {
            buf[n] = '\0';
            *out = buf;
            *count = n;
            return TRUE;
        }
        if (got == cap || got == total) {  // full, or no room for the NUL
            size_t bigger = got < total ? std::min(need, cap * 2) : need;
            char *grown = static_cast<char *>(std::realloc(buf, bigger));
            if (!grown)
                break;
            buf = grown;
            cap = bigger;
            continue;
        }
        size_t c = std::min(total, cap) - got;
        if (!XDR_GETBYTES(xdrs, buf + got, static_cast<uint32_t>(c)))
            break;
        got += c;
    }
    std::free(buf);
    return FALSE;
}

bool_t get_body(XDR *xdrs, char **out, uint32_t *count)
{
    return get_text(xdrs, out, count, BODY_LIMIT - 1);
}

// Length of the next counted text without consuming it, when the stream
// can show the word; false otherwise (the position is unchanged then).
bool peek_length(XDR *xdrs, uint32_t *len, bool *broken)
{
    *broken = false;
    uint32_t pos = XDR_GETPOS(xdrs);
    if (pos == XDR_NOPOS)
        return false;
    const char *p = XDR_INLINE(xdrs, 4);
    if (!p)
        return false;
    *len = load_be32(p);
    if (!XDR_SETPOS(xdrs, pos)) {
        *broken = true;  // the word is consumed and cannot be given back
        return false;
    }
    return true;
}

bool_t get_flag(XDR *xdrs, int32_t *flag)
{
    return XDR_GETINT32(xdrs, flag) && (*flag == 0 || *flag == 1);
}

val *new_val(size_t len)
{
    auto *v = static_cast<val *>(std::malloc(len + VAL_OVERHEAD));
    if (v) {
        v->next = nullptr;
        v->text[0] = '\0';
    }
    return v;
}

// Text bytes (without the NUL) the caller's head node can take: a val is
// always one heap allocation, so its usable size bounds the text area.
size_t head_room(val *node)
{
    size_t usable = malloc_usable_size(node);
    return usable > offsetof(val, text) + 1 ? usable - offsetof(val, text) - 1 : 0;
}

// Frees what a reused chain still holds behind the last decoded node.
void drop_vals_after(val *last)
{
    vallist_free(last->next);
    last->next = nullptr;
}

void drop_attrs_after(attr *last)
{
    attrlist_free(last->next);
    last->next = nullptr;
}

// Decodes one value into the node at *link, making or replacing it as
// needed. in_place: the node is the caller's head and is filled as it is;
// a text it cannot hold fails the decode.
bool_t decode_value(XDR *xdrs, val **link, bool in_place)
{
    val *node = *link;
    uint32_t len = 0;
    bool broken;
    bool peeked = peek_length(xdrs, &len, &broken);
    if (broken)
        return FALSE;
    const uint32_t bound = xdr_decode_bound(xdrs);
    if (peeked && len > bound)
        return FALSE;
    char *tmp = nullptr;
    // Where the stream cannot say how much is left (a descriptor), a long
    // text is taken as its bytes arrive, not allocated at the peer's word.
    if (!peeked || (bound == XDR_NOPOS && len > TEXT_STEP)) {
        uint32_t count;
        if (!get_text(xdrs, &tmp, &count, XDR_MAXCOUNT))
            return FALSE;
        len = static_cast<uint32_t>(std::strlen(tmp));
    }
    if (node && in_place && std::strlen(node->text) < len && head_room(node) < len) {
        std::free(tmp);
        return FALSE;
    }
    // A node of this filter's making or of the list functions is replaced
    // when its text area may be too small for the incoming text.
    if (node && !in_place && std::strlen(node->text) < len) {
        val *fresh = new_val(len);
        if (!fresh) {
            std::free(tmp);
            return FALSE;
        }
        fresh->next = node->next;
        std::free(node);
        node = *link = fresh;
    }
    if (!node) {
        node = new_val(len);
        if (!node) {
            std::free(tmp);
            return FALSE;
        }
        *link = node;
    }
    if (tmp) {
        std::memcpy(node->text, tmp, static_cast<size_t>(len) + 1);
        std::free(tmp);
        return TRUE;
    }
    char *text = node->text;
    return __qjmo_xdr_wrapstring(xdrs, &text);
}

bool_t decode_vallist(XDR *xdrs, val **link, bool head_in_place)
{
    bool in_place = head_in_place;
    for (;;) {
        if (!decode_value(xdrs, link, in_place))
            return FALSE;
        in_place = false;
        int32_t more;
        if (!get_flag(xdrs, &more))
            return FALSE;
        if (!more) {
            drop_vals_after(*link);
            return TRUE;
        }
        link = &(*link)->next;
    }
}

bool_t encode_vallist(XDR *xdrs, val *v)
{
    for (; v; v = v->next) {
        char *text = v->text;
        int32_t more = v->next ? 1 : 0;
        if (!__qjmo_xdr_wrapstring(xdrs, &text) || !XDR_PUTINT32(xdrs, &more))
            return FALSE;
    }
    return TRUE;
}

bool_t xdr_vallist_object(XDR *xdrs, void *head)
{
    return xdr_vallist(xdrs, static_cast<val *>(head));
}
bool_t xdr_attrlist_object(XDR *xdrs, void *head)
{
    return xdr_attrlist(xdrs, static_cast<attr *>(head));
}

attr *new_attr(size_t len)
{
    auto *a = static_cast<attr *>(std::calloc(1, len + ATTR_OVERHEAD));
    return a;
}

bool_t decode_name(XDR *xdrs, attr *a)
{
    char *name = a->name;
    return __qjmo_xdr_string(xdrs, &name, NAME_MAX_WIRE);
}

}  // namespace

bool_t xdr_vallist(XDR *xdrs, val *head)
{
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        return head ? encode_vallist(xdrs, head) : FALSE;
    case XDR_DECODE: {
        if (!head)
            return FALSE;
        val *h = head;
        return decode_vallist(xdrs, &h, true);
    }
    case XDR_FREE:
        if (head) {
            vallist_free(head->next);
            head->next = nullptr;
        }
        return TRUE;
    }
    return FALSE;
}

bool_t xdr_vallist_p(XDR *xdrs, val **list)
{
    switch (xdrs->x_op) {
    case XDR_ENCODE:
    case XDR_FREE:
        return __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(list), VAL_OVERHEAD,
                                  xdr_vallist_object);
    case XDR_DECODE: {
        int32_t present;
        if (!get_flag(xdrs, &present))
            return FALSE;
        if (!present) {
            vallist_free(*list);
            *list = nullptr;
            return TRUE;
        }
        return decode_vallist(xdrs, list, false);
    }
    }
    return FALSE;
}

bool_t xdr_attrlist(XDR *xdrs, attr *head)
{
    if (!head)
        return FALSE;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        for (attr *a = head; a; a = a->next) {
            char *name = a->name;
            int32_t has = a->values ? 1 : 0;
            int32_t more = a->next ? 1 : 0;
            if (!__qjmo_xdr_string(xdrs, &name, NAME_MAX_WIRE) || !XDR_PUTINT32(xdrs, &has) ||
                (has && !encode_vallist(xdrs, a->values)) || !XDR_PUTINT32(xdrs, &more))
                return FALSE;
        }
        return TRUE;
    case XDR_DECODE: {
        attr *a = head;
        for (;;) {
            if (!decode_name(xdrs, a))
                return FALSE;
            int32_t has, more;
            if (!get_flag(xdrs, &has))
                return FALSE;
            // A reused attribute's values are decoded into or released.
            if (!has) {
                vallist_free(a->values);
                a->values = nullptr;
            } else if (!decode_vallist(xdrs, &a->values, false)) {
                return FALSE;
            }
            if (!get_flag(xdrs, &more))
                return FALSE;
            if (!more) {
                drop_attrs_after(a);
                return TRUE;
            }
            uint32_t len = NAME_MAX_WIRE;
            bool broken;
            if (!peek_length(xdrs, &len, &broken)) {
                if (broken)
                    return FALSE;
                len = NAME_MAX_WIRE;
            }
            if (len > NAME_MAX_WIRE)
                return FALSE;
            attr *next = a->next;
            // A chained attribute is reused unless its name area may be too small.
            if (next && std::strlen(next->name) < len) {
                attr *fresh = new_attr(len);
                if (!fresh)
                    return FALSE;
                fresh->next = next->next;
                fresh->values = next->values;
                std::free(next);
                next = a->next = fresh;
            }
            if (!next) {
                next = new_attr(len);
                if (!next)
                    return FALSE;
                a->next = next;
            }
            a = next;
        }
    }
    case XDR_FREE:
        for (attr *a = head; a; a = a->next) {
            vallist_free(a->values);
            a->values = nullptr;
        }
        attrlist_free(head->next);
        head->next = nullptr;
        return TRUE;
    }
    return FALSE;
}

bool_t xdr_attrlist_p(XDR *xdrs, attr **list)
{
    if (xdrs->x_op == XDR_DECODE) {
        int32_t present;
        if (!XDR_GETINT32(xdrs, &present))
            return FALSE;
        if (!present) {
            __qjmo_xdr_free_pointer(xdr_attrlist_object, *list);
            *list = nullptr;
            return TRUE;
        }
        return xdr_attrlist_ref(xdrs, list);
    }
    return __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(list), XDR_ATTR_HEAD_SIZE,
                              xdr_attrlist_object);
}

bool_t xdr_attrlist_ref(XDR *xdrs, attr **list)
{
    return __qjmo_xdr_reference(xdrs, reinterpret_cast<char **>(list), XDR_ATTR_HEAD_SIZE,
                                xdr_attrlist_object);
}

bool_t xdr_structext(XDR *xdrs, structext *s)
{
    switch (xdrs->x_op) {
    case XDR_ENCODE: {
        int rlen = 0;
        char *text = msg_structext_to_stxdrbuf(s, &rlen);
        return put_converted(xdrs, text, rlen);
    }
    case XDR_DECODE: {
        char *body;
        uint32_t count;
        if (!get_body(xdrs, &body, &count))
            return FALSE;
        size_t first = std::strlen(body);
        if (count > 0 && count != first) {
            body[first] = ' ';
            msg_stxdrbuf_to_structext(body, s, static_cast<int>(first));
            std::free(body);
        } else {
            // A plain text: message number 0 with the text as its format.
            s->id = 0;
            s->form = body;
            s->argcount = 0;
            s->args = nullptr;
        }
        return TRUE;
    }
    case XDR_FREE:
        msg_structext_free(s);
        return TRUE;
    }
    return FALSE;
}

bool_t xdr_errinfo(XDR *xdrs, errinfo *e)
{
    if (!__qjmo_xdr_int(xdrs, &e->code))
        return FALSE;
    switch (xdrs->x_op) {
    case XDR_ENCODE: {
        int tlen = 0;
        char *body = msg_errinfo_to_errbuf(e, &tlen);
        return put_converted(xdrs, body, tlen);
    }
    case XDR_DECODE: {
        char *body;
        uint32_t count;
        if (!get_body(xdrs, &body, &count))
            return FALSE;
        size_t first = std::strlen(body);
        int32_t code = e->code;
        if (count == 0) {
            e->text = body;  // the empty text
            return TRUE;
        }
        if (count == first) {
            olderrinfo old{code, body};
            errinfo *tmp = msg_create_from_olderrinfo(&old);
            if (tmp) {
                err_dup2(tmp, e);
                msg_free(tmp);
            }
        } else {
            body[first] = ' ';
            if (!msg_errbuf_to_errinfo(body, e, static_cast<int>(first)))
                e->code = code;  // unreadable: the record keeps its code only
        }
        std::free(body);
        return TRUE;
    }
    case XDR_FREE:
        msg_free(e);
        return TRUE;
    }
    return FALSE;
}

bool_t xdr_olderrinfo(XDR *xdrs, errinfo *e)
{
    return __qjmo_xdr_int(xdrs, &e->code) && __qjmo_xdr_string(xdrs, &e->text, XDR_OLDERR_TEXT_MAX);
}
