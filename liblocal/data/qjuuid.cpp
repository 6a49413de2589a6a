// Unique identifiers, their text forms, id arrays and pairs, and percent-encoded key names.
#include "liblocal/data/qjuuid.h"

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "qvr/lib/savestream/crc/posix_crc.h"

const qjui_t Zero_qjui = {0, 0, 0, 0, 0};
const qjui_t Not_qjui = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};

namespace {

// The six hardware-address bytes packed into one word, so that a reader never
// sees a half-written address; 0 until an address is found.
std::atomic<uint64_t> Hwaddr{0};
std::atomic<uint16_t> Counter{0};

uint64_t pack_mac(const unsigned char mac[6])
{
    uint64_t v = 0;
    for (int i = 5; i >= 0; --i)
        v = (v << 8) | mac[i];
    return v;
}

uint64_t find_hwaddr()
{
    uint64_t cached = Hwaddr.load(std::memory_order_acquire);
    if (cached != 0)
        return cached;
    qj_ifaddress *list = nullptr;
    if (qj_get_ifaddresses(&list) != 0 || !list)
        return 0;
    uint64_t found = 0;
    for (const qj_ifaddress *i = list; i; i = i->next) {
        if (qj_inet_isloopback(reinterpret_cast<const sockaddr *>(&i->address)))
            continue;
        found = pack_mac(i->mac);
        break;
    }
    qj_free_ifaddresses(list);
    if (found != 0)
        Hwaddr.store(found, std::memory_order_release);
    return found;
}

// Words 2 to 4 of a new identifier; returns the counter value taken.
uint16_t fill_creation(qjui_t *out)
{
    const uint64_t mac = find_hwaddr();
    const uint32_t now = static_cast<uint32_t>(qj_time(nullptr));
    const uint16_t count = static_cast<uint16_t>(Counter.fetch_add(1, std::memory_order_relaxed) +
                                                 1);
    const uint32_t m0 = mac & 0xFF, m1 = (mac >> 8) & 0xFF;
    out->created = htonl(now);
    out->sequence = htonl((static_cast<uint32_t>(count) << 16) + m0 + 256 * m1);
    out->host = htonl(static_cast<uint32_t>(mac >> 16));
    return count;
}

uint32_t posix_cksum(const qjui_t *id)
{
    uint32_t crc;
    init_posix_crc(&crc);
    update_posix_crc(&crc, id, sizeof(qjui_t));
    final_posix_crc(&crc, sizeof(qjui_t));
    return crc;
}

constexpr char kHex[] = "0123456789abcdef";

// Copies text into buf within size (always terminated when size > 0).
void put_bounded(char *buf, size_t size, const char *text, size_t len)
{
    if (size == 0)
        return;
    const size_t n = len < size ? len : size - 1;
    memcpy(buf, text, n);
    buf[n] = '\0';
}

void long_form(const qjui_t *id, char *buf, size_t size)
{
    char text[QJUI_LONG_LEN + 1];
    char *p = text;
    const uint32_t crc = posix_cksum(id);
    for (int shift = 28; shift >= 0; shift -= 4)
        *p++ = kHex[(crc >> shift) & 0xF];
    const auto *bytes = reinterpret_cast<const unsigned char *>(id);
    for (size_t i = 0; i < sizeof(qjui_t); ++i) {
        if (i % 4 == 0)
            *p++ = '-';
        *p++ = kHex[bytes[i] >> 4];
        *p++ = kHex[bytes[i] & 0xF];
    }
    *p = '\0';
    put_bounded(buf, size, text, QJUI_LONG_LEN);
    if (QJUI_LONG_LEN >= size)
        DPRINTF(1,
                "qjui_to_long_string: conversion of qjui to string is truncated, len = '%d', "
                "outbuf_size = '%s'.\n",
                static_cast<int>(QJUI_LONG_LEN), qj_uint64str(size));
}

void decimal_form(uint64_t value, char *buf, size_t size)
{
    char area[QJ_NUMTEXT_SIZE];
    const char *text = qj_uint64str_buf(area, value);
    put_bounded(buf, size, text, strlen(text));
}

// Parses the long form at p; true with *out filled when shape and check word
// are right. *shaped tells whether the text had the long form's shape.
bool parse_long(const char *p, qjui_t *out, bool *shaped)
{
    *shaped = false;
    uint32_t check = 0;
    for (int i = 0; i < 8; ++i) {
        const int d = qj_hex_digit(static_cast<unsigned char>(p[i]));
        if (d < 0)
            return false;
        check = (check << 4) | static_cast<uint32_t>(d);
    }
    auto *bytes = reinterpret_cast<unsigned char *>(out);
    const char *q = p + 8;
    for (size_t i = 0; i < sizeof(qjui_t); ++i) {
        if (i % 4 == 0 && *q++ != '-')
            return false;
        const int hi = qj_hex_digit(static_cast<unsigned char>(q[0]));
        if (hi < 0)
            return false;
        const int lo = qj_hex_digit(static_cast<unsigned char>(q[1]));
        if (lo < 0)
            return false;
        bytes[i] = static_cast<unsigned char>(hi * 16 + lo);
        q += 2;
    }
    *shaped = true;
    return posix_cksum(out) == check;
}

template <typename List, typename Item>
List *alloc_list()
{
    auto *list = static_cast<List *>(xmalloc(sizeof(List)));
    list->capacity = 5000;
    list->count = 0;
    list->items = static_cast<Item *>(xmalloc(sizeof(Item) * 5000));
    return list;
}

template <typename List, typename Item>
void add_item(List *list, const Item *item)
{
    if (!list || !item)
        return;
    if (list->count >= list->capacity) {
        const int32_t capacity = static_cast<int32_t>(static_cast<int64_t>(list->capacity) * 14 /
                                                      10);
        auto *items = static_cast<Item *>(xmalloc(sizeof(Item) * static_cast<size_t>(capacity)));
        memcpy(items, list->items, sizeof(Item) * static_cast<size_t>(list->count));
        free(list->items);
        list->items = items;
        list->capacity = capacity;
    }
    list->items[list->count++] = *item;
}

template <typename List>
void free_list(List *list)
{
    if (!list)
        return;
    free(list->items);
    free(list);
}

}  // namespace

void qjui_set_hwaddr(const unsigned char mac[6])
{
    Hwaddr.store(mac ? pack_mac(mac) : 0, std::memory_order_release);
}

void qjui_create(qjui_t *out, uint32_t type, uint32_t private_value)
{
    if (!out)
        return;
    out->idtype = htonl(type);
    out->private_ = htonl(private_value);
    if (type == QJUI_TYPE_NUMBER) {
        out->created = out->sequence = out->host = 0;
        return;
    }
    fill_creation(out);
}

void qjui_create64(qjui_t *out, uint32_t type, uint64_t value)
{
    if (!out)
        return;
    fill_creation(out);
    out->idtype = htonl(type);
    out->private_ = htonl(static_cast<uint32_t>(value >> 32));
    out->sequence = htonl(static_cast<uint32_t>(value));
}

void qjui_create_special(qjui_t *out, uint32_t private_value)
{
    if (!out)
        return;
    out->idtype = htonl(QJUI_TYPE_SPECIAL);
    out->private_ = htonl(private_value);
    out->created = out->sequence = out->host = 0;
}

void qjui_create_old(qjui_t *out, uint32_t type, uint32_t private_value, uint32_t third,
                     uint32_t time_value)
{
    if (!out)
        return;
    out->idtype = htonl(type);
    out->private_ = htonl(private_value);
    out->created = htonl(time_value);
    out->sequence = htonl(third);
    out->host = htonl(0x7F000001u);
}

uint32_t qjui_get_idtype(const qjui_t *id)
{
    return id ? ntohl(id->idtype) : 0;
}

uint32_t qjui_get_private(const qjui_t *id)
{
    return id ? ntohl(id->private_) : 0;
}

uint64_t qjui_get_private64(const qjui_t *id)
{
    return id ? (static_cast<uint64_t>(ntohl(id->private_)) << 32) | ntohl(id->sequence) : 0;
}

int qjui_cmp(const qjui_t *a, const qjui_t *b)
{
    // An absent identifier compares as the zero identifier.
    if (!a)
        a = &Zero_qjui;
    if (!b)
        b = &Zero_qjui;
    const uint32_t ta = qjui_get_idtype(a), tb = qjui_get_idtype(b);
    if (ta != QJUI_TYPE_NUMBER && tb != QJUI_TYPE_NUMBER) {
        const bool old = ta == QJUI_TYPE_OLDVOL || ta == QJUI_TYPE_OLDSS ||
                         tb == QJUI_TYPE_OLDVOL || tb == QJUI_TYPE_OLDSS;
        const int r = memcmp(a, b, old ? 16 : sizeof(qjui_t));
        return (r > 0) - (r < 0);
    }
    const uint32_t pa = qjui_get_private(a), pb = qjui_get_private(b);
    return pa == pb ? 0 : (pa < pb ? -1 : 1);
}

int double_qjui_new_cmp(const void *a, const void *b)
{
    return qjui_cmp(&static_cast<const double_qjui_new *>(a)->first,
                    &static_cast<const double_qjui_new *>(b)->first);
}

int qjui_is_zeroid(const qjui_t *id)
{
    return qjui_cmp(id, &Zero_qjui) == 0;
}

int qjui_is_notid(const qjui_t *id)
{
    return qjui_cmp(id, &Not_qjui) == 0;
}

char *qjui_to_strn(const qjui_t *id, char *buf, size_t size, int longform)
{
    if (!buf) {
        buf = get_next_buffer(&size);
    }
    if (!id)
        id = &Zero_qjui;
    const uint32_t type = qjui_get_idtype(id);
    switch (type) {
    case QJUI_TYPE_NOTID:
    case 0:
    case QJUI_TYPE_NUMBER:
        decimal_form(qjui_get_private(id), buf, size);
        break;
    case QJUI_TYPE_OLDVOL:
    case QJUI_TYPE_OLDSS:
    case QJUI_TYPE_VOLUME:
    case QJUI_TYPE_SAVESET:
    case QJUI_TYPE_SPECIAL:
        if (longform == 1)
            long_form(id, buf, size);
        else
            decimal_form(qjui_get_private(id), buf, size);
        break;
    case QJUI_TYPE_64BIT:
        if (longform == 1)
            long_form(id, buf, size);
        else
            decimal_form(qjui_get_private64(id), buf, size);
        break;
    default:
        long_form(id, buf, size);
        break;
    }
    return buf;
}

char *qjui_to_string(const qjui_t *id, char *buf, int longform)
{
    return qjui_to_strn(id, buf, QJUI_STRING_SIZE, longform);
}

int32_t string_to_qjui(const char *text, qjui_t *out, char **end)
{
    if (!text || !out)
        return -1;
    const char *p = text;
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (end)
        *end = const_cast<char *>(p);
    bool shaped = false;
    if (parse_long(p, out, &shaped)) {
        if (end)
            *end = const_cast<char *>(p + QJUI_LONG_LEN);
        return static_cast<int32_t>(qjui_get_idtype(out));
    }
    // A text of the long form's shape whose check word is wrong is damaged;
    // reading its leading digits as a number would give another identifier.
    if (shaped)
        return -1;
    int error = 0;
    const uint64_t value = qj_strtoui64(text, end, 10, &error);
    if (error != 0 || value > 0xFFFFFFFFu)
        return -1;
    qjui_create(out, QJUI_TYPE_NUMBER, static_cast<uint32_t>(value));
    return static_cast<int32_t>(QJUI_TYPE_NUMBER);
}

qjui_list *alloc_ids()
{
    return alloc_list<qjui_list, qjui_t>();
}

void add_id(qjui_list *list, const qjui_t *id)
{
    add_item(list, id);
}

void free_ids(qjui_list *list)
{
    free_list(list);
}

double_qjui_list *alloc_dids()
{
    return alloc_list<double_qjui_list, double_qjui_new>();
}

void add_did(double_qjui_list *list, const double_qjui_new *pair)
{
    add_item(list, pair);
}

void free_dids(double_qjui_list *list)
{
    free_list(list);
}

void url_encode(const char *text, char **out)
{
    if (!text || !out)
        return;
    size_t special = 0, len = 0;
    for (const char *p = text; *p; ++p, ++len)
        if (!isalnum(static_cast<unsigned char>(*p)))
            ++special;
    char *result = static_cast<char *>(xcalloc(len + 2 * special + 1, 1));
    char *q = result;
    for (const char *p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (isalnum(c)) {
            *q++ = static_cast<char>(c);
        } else {
            // The byte's own value, also for bytes of 0x80 and above.
            *q++ = '%';
            *q++ = kHex[c >> 4];
            *q++ = kHex[c & 0xF];
        }
    }
    *out = result;
}

int url_decode(const char *text, char **out)
{
    if (!text || !out)
        return 1;
    const size_t len = strlen(text);
    char *result = static_cast<char *>(calloc(len + 1, 1));
    if (!result)
        return 1;
    char *q = result;
    for (const char *p = text; *p;) {
        int hi, lo;
        if (*p == '%' && (hi = qj_hex_digit(static_cast<unsigned char>(p[1]))) >= 0 &&
            (lo = qj_hex_digit(static_cast<unsigned char>(p[2]))) >= 0) {
            *q++ = static_cast<char>(hi * 16 + lo);
            p += 3;
        } else {
            *q++ = *p++;
        }
    }
    *out = result;
    return 0;
}
