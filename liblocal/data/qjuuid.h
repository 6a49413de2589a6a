// Unique identifiers: 20 bytes, five 32-bit words in network byte order,
// made unique by creation time, a process-wide counter and the host's
// hardware address; their short decimal and long check-worded text forms;
// growing arrays of identifiers and identifier pairs; percent-encoding of
// key names.
#pragma once

#include <cstddef>
#include <cstdint>

// Every word is stored big-endian; use the accessors for host-order values.
struct qjui_t {
    uint32_t idtype;
    uint32_t private_;  // for a 64-bit identifier, the high half
    uint32_t created;   // low 32 bits of the creation time
    uint32_t sequence;  // counter * 65536 + MAC byte 0 + 256 * MAC byte 1
    uint32_t host;      // MAC bytes 2..5, little-endian
};
static_assert(sizeof(qjui_t) == 20);

// Two identifiers; the first is the look-up key.
struct double_qjui_new {
    qjui_t first;
    qjui_t second;
};
static_assert(sizeof(double_qjui_new) == 40);

// Identifier types.
constexpr uint32_t QJUI_TYPE_NUMBER = 1;  // bare 32-bit number of older protocols
constexpr uint32_t QJUI_TYPE_OLDVOL = 2;
constexpr uint32_t QJUI_TYPE_OLDSS = 3;
constexpr uint32_t QJUI_TYPE_VOLUME = 5;
constexpr uint32_t QJUI_TYPE_SAVESET = 6;
constexpr uint32_t QJUI_TYPE_SPECIAL = 9;
constexpr uint32_t QJUI_TYPE_64BIT = 17;
constexpr uint32_t QJUI_TYPE_NOTID = 0xFFFFFFFFu;

constexpr size_t QJUI_LONG_LEN = 53;  // length of the long text form
constexpr size_t QJUI_STRING_SIZE = QJUI_LONG_LEN + 1;

extern const qjui_t Zero_qjui;
extern const qjui_t Not_qjui;

void qjui_create(qjui_t *out, uint32_t type, uint32_t private_value);
void qjui_create64(qjui_t *out, uint32_t type, uint64_t value);
void qjui_create_special(qjui_t *out, uint32_t private_value);
void qjui_create_old(qjui_t *out, uint32_t type, uint32_t private_value, uint32_t third,
                     uint32_t time_value);
// Sets the cached hardware address used by later creations (normally found
// from the first non-loopback interface).
void qjui_set_hwaddr(const unsigned char mac[6]);

uint32_t qjui_get_idtype(const qjui_t *id);
uint32_t qjui_get_private(const qjui_t *id);
uint64_t qjui_get_private64(const qjui_t *id);

int qjui_cmp(const qjui_t *a, const qjui_t *b);
int double_qjui_new_cmp(const void *a, const void *b);  // qsort-style, on pairs
int qjui_is_zeroid(const qjui_t *id);
int qjui_is_notid(const qjui_t *id);

// Without a buffer the text lives in the calling thread's number-text ring.
char *qjui_to_strn(const qjui_t *id, char *buf, size_t size, int longform);
char *qjui_to_string(const qjui_t *id, char *buf, int longform);
// Result: the identifier's type, or -1 when the text is neither form.
int32_t string_to_qjui(const char *text, qjui_t *out, char **end);

struct qjui_list {
    int32_t capacity;
    int32_t count;
    qjui_t *items;
};
struct double_qjui_list {
    int32_t capacity;
    int32_t count;
    double_qjui_new *items;
};

qjui_list *alloc_ids();
void add_id(qjui_list *list, const qjui_t *id);
void free_ids(qjui_list *list);
double_qjui_list *alloc_dids();
void add_did(double_qjui_list *list, const double_qjui_new *pair);
void free_dids(double_qjui_list *list);

void url_encode(const char *text, char **out);
int url_decode(const char *text, char **out);
