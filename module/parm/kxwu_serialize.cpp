// Attribute and resource lists as one self-contained XDR block, and back.
#include "module/parm/kxwu_serialize.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "messages/debug.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

constexpr int kTries = 5;

void fail(const char *text)
{
    DPRINTF(0, "\terror: %s\n", text);
}

// Doubles a size that did not fit; past 2^31 the next try is the largest size.
uint32_t next_size(uint32_t size)
{
    return size >= 2147483648u ? 4294967295u : size * 2;
}

// Five attempts at growing sizes; encode writes the list into the stream.
template <typename Encode>
uint32_t serialize(const char *fn, const char *what, uint32_t estimate, char **buffer_ptr,
                   uint32_t *length_ptr, Encode encode)
{
    uint32_t size = *length_ptr ? *length_ptr : estimate;
    if (size == 0) {
        fail("bufflen still 0");
        return KXWU_NOTHING_TO_ENCODE;
    }
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        if (qj_debug_on(7) && std::strcmp(fn, "kxwu_attrlist_serialize") == 0) {
            if (attempt == 1)
                debugprintf_7("%s(): trying...\n", fn);
            else
                debugprintf_7("%s(): trying %d\n", fn, attempt);
        }
        // The memory stream takes an int size: a larger one cannot be tried.
        char *buf = size <= static_cast<uint32_t>(INT_MAX)
                        ? static_cast<char *>(std::calloc(size, 1))
                        : nullptr;
        if (buf) {
            XDR x;
            __qjmo_xdrmem_create(&x, buf, static_cast<int>(size), XDR_ENCODE);
            unsigned start = XDR_GETPOS(&x);
            bool ok = encode(&x);
            unsigned end = XDR_GETPOS(&x);
            XDR_DESTROY(&x);
            if (ok) {
                DPRINTF(7, "\t%s success\n", what);
                DPRINTF(7, "\tactual_xdr_stream_size = %u\n", end - start);
                *buffer_ptr = buf;
                *length_ptr = size;
                return KXWU_OK;
            }
            std::free(buf);
        }
        DPRINTF(7, "\t%s failure\n", what);
        if (attempt < kTries) {
            DPRINTF(7, "\t%s being retried w/ larger buff\n", what);
            if (size >= 2147483648u)
                DPRINTF(7, "\tWarning: max buff size limit reached!\n");
            size = next_size(size);
            DPRINTF(7, "\tnew buff size = %u\n", size);
        }
    }
    fail("xdrmem_create() max tries reached");
    return KXWU_ENCODE_FAILED;
}

bool check_out(char **buffer_ptr, uint32_t *length_ptr)
{
    if (!buffer_ptr) {
        fail("buffpp is NULL");
        return false;
    }
    if (*buffer_ptr) {
        fail("*buffpp is not NULL");
        return false;
    }
    if (!length_ptr) {
        fail("bufflenp is NULL");
        return false;
    }
    return true;
}

bool check_in(const char *buffer, uint32_t length)
{
    if (!buffer) {
        fail("buffp is NULL");
        return false;
    }
    if (length == 0) {
        fail("bufflen is zero");
        return false;
    }
    return true;
}

// The memory stream takes an int size; a longer block is read from its front.
int stream_size(uint32_t length)
{
    return length > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

}  // namespace

int kxwu_xdr_string_calculate(const char *text, uint32_t max_length, uint32_t *size_ptr)
{
    DPRINTF(11, "kxwu_xdr_string_calculate(): ENTER\n");
    if (!text) {
        fail("strp is NULL");
        return 0;
    }
    if (!size_ptr) {
        fail("sizep is NULL");
        return 0;
    }
    size_t len = std::strlen(text);
    if (len > max_length) {
        fail("str too long");
        *size_ptr = 0;
        return 0;
    }
    *size_ptr = static_cast<uint32_t>(4 + ((len + 3) & ~static_cast<size_t>(3)));
    DPRINTF(11, "\treturning size=%u\n", *size_ptr);
    DPRINTF(11, "kxwu_xdr_string_calculate(): EXIT\n");
    return 1;
}

uint32_t kxwu_xdr_vallist_calculate(const val *values)
{
    DPRINTF(11, "kxwu_xdr_vallist_calculate(): ENTER\n");
    if (!values) {
        fail("vlp NULL");
        return 0;
    }
    uint32_t size = 0;
    for (const val *v = values; v; v = v->next) {
        uint32_t one = 0;
        kxwu_xdr_string_calculate(v->text, UINT32_MAX, &one);
        size += one + 4;
    }
    DPRINTF(11, "\treturning size=%u\n", size);
    DPRINTF(11, "kxwu_xdr_vallist_calculate(): EXIT\n");
    return size;
}

uint32_t kxwu_xdr_attrlist_calculate(const attr *list)
{
    DPRINTF(9, "kxwu_xdr_attrlist_calculate(): ENTER\n");
    if (!list) {
        fail("alp NULL");
        return 0;
    }
    uint32_t size = 4;
    for (const attr *a = list; a; a = a->next) {
        uint32_t name = 0;
        if (!kxwu_xdr_string_calculate(a->name, ATTR_WIRE_NAME_MAX, &name)) {
            size = 0;
            break;
        }
        size += 8 + name + (a->values ? kxwu_xdr_vallist_calculate(a->values) : 0);
    }
    DPRINTF(9, "\treturning size=%u\n", size);
    DPRINTF(9, "kxwu_xdr_attrlist_calculate(): EXIT\n");
    return size;
}

uint32_t kxwu_xdr_reslist_calculate(const reslist *list)
{
    DPRINTF(7, "kxwu_xdr_reslist_calculate(): ENTER\n");
    if (!list)
        fail("rlp is NULL");
    uint32_t size = 0;
    for (const reslist *r = list; r; r = r->next)
        size += 48 + (r->res.attrs ? kxwu_xdr_attrlist_calculate(r->res.attrs) : 0);
    DPRINTF(7, "\treturning size=%u\n", size);
    DPRINTF(7, "kxwu_xdr_reslist_calculate(): EXIT\n");
    return size;
}

uint32_t kxwu_attrlist_serialize(const attr *list, char **buffer_ptr, uint32_t *length_ptr)
{
    static const char fn[] = "kxwu_attrlist_serialize";
    DPRINTF(7, "%s(): ENTER\n", fn);
    uint32_t rc = KXWU_BAD_ARG;
    if (check_out(buffer_ptr, length_ptr)) {
        rc = serialize(fn, "xdr_attrlist_p(XDR_ENCODE)", kxwu_xdr_attrlist_calculate(list),
                       buffer_ptr, length_ptr, [list](XDR *x) {
                           attr *l = const_cast<attr *>(list);
                           return xdr_attrlist_p(x, &l) != 0;
                       });
        if (rc == KXWU_ENCODE_FAILED)
            *length_ptr = kxwu_xdr_attrlist_calculate(list);
    }
    DPRINTF(7, "%s(): EXIT\n", fn);
    return rc;
}

uint32_t kxwu_reslist_serialize(const reslist *list, char **buffer_ptr, uint32_t *length_ptr)
{
    static const char fn[] = "kxwu_reslist_serialize";
    DPRINTF(7, "%s(): ENTER\n", fn);
    uint32_t rc = KXWU_BAD_ARG;
    if (!list) {
        fail("rlp is NULL");
    } else if (check_out(buffer_ptr, length_ptr)) {
        rc = serialize(fn, "xdr_reslist()", kxwu_xdr_reslist_calculate(list), buffer_ptr,
                       length_ptr, [list](XDR *x) {
                           reslist *l = const_cast<reslist *>(list);
                           return xdr_reslist(x, &l) != 0;
                       });
        if (rc == KXWU_ENCODE_FAILED)
            *length_ptr = kxwu_xdr_reslist_calculate(list);
    }
    DPRINTF(7, "%s(): EXIT\n", fn);
    return rc;
}

uint32_t kxwu_attrlist_deserialize(attr **list_ptr, const char *buffer, uint32_t length)
{
    static const char fn[] = "kxwu_attrlist_deserialize";
    DPRINTF(7, "%s(): ENTER\n", fn);
    uint32_t rc = KXWU_BAD_ARG;
    if (!list_ptr) {
        fail("alpp is NULL");
    } else if (*list_ptr) {
        fail("*alpp is not NULL");
    } else if (check_in(buffer, length)) {
        XDR x;
        __qjmo_xdrmem_create(&x, const_cast<char *>(buffer), stream_size(length), XDR_DECODE);
        attr *list = nullptr;
        if (xdr_attrlist_p(&x, &list)) {
            *list_ptr = list;
            rc = KXWU_OK;
        } else {
            fail("xdr_attrlist_p(XDR_DECODE) failure");
            x.x_op = XDR_FREE;
            xdr_attrlist_p(&x, &list);
            rc = KXWU_DECODE_FAILED;
        }
        XDR_DESTROY(&x);
    }
    DPRINTF(7, "%s(): EXIT\n", fn);
    return rc;
}

uint32_t kxwu_reslist_deserialize(reslist **list_ptr, const char *buffer, uint32_t length)
{
    static const char fn[] = "kxwu_reslist_deserialize";
    DPRINTF(7, "%s(): ENTER\n", fn);
    uint32_t rc = KXWU_BAD_ARG;
    if (!list_ptr) {
        fail("rlpp is NULL");
    } else if (*list_ptr) {
        fail("*rlpp is not NULL");
    } else if (check_in(buffer, length)) {
        XDR x;
        __qjmo_xdrmem_create(&x, const_cast<char *>(buffer), stream_size(length), XDR_DECODE);
        reslist *list = nullptr;
        if (xdr_reslist(&x, &list)) {
            *list_ptr = list;
            rc = KXWU_OK;
        } else {
            fail("xdr_reslist(XDR_DECODE) failure");
            x.x_op = XDR_FREE;
            xdr_reslist(&x, &list);
            rc = KXWU_DECODE_FAILED;
        }
        XDR_DESTROY(&x);
    }
    DPRINTF(7, "%s(): EXIT\n", fn);
    return rc;
}
