// What crosses between libkrixmeb and krixmebconnector: one fixed-size
// record per SBT call (native byte order, the record as it lies in memory),
// the name lists and item bodies that follow some records, and the
// exact-length transfers. Both sides are built from this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One item of an SBT list: type code and value pointer, as the caller passes
// it.
struct sbtpipe_item {
    uint64_t type;
    void *value;
};

enum : int32_t {
    SBTPIPE_INIT2 = 8,
    SBTPIPE_CLOSE2 = 9,
    SBTPIPE_INFO2 = 10,
    SBTPIPE_BACKUP = 11,
    SBTPIPE_RESTORE = 12,
    SBTPIPE_READ2 = 13,
    SBTPIPE_REMOVE2 = 14,
    SBTPIPE_WRITE2 = 15,
    SBTPIPE_COMMAND = 16,
    SBTPIPE_END = 17,
    SBTPIPE_ERROR = 18,
    SBTPIPE_PCBACKUP = 19,
    SBTPIPE_PCCANCEL = 20,
    SBTPIPE_PCCOMMIT = 21,
    SBTPIPE_PCEND = 22,
    SBTPIPE_PCQUERYBACKUP = 23,
    SBTPIPE_PCQUERYRESTORE = 24,
    SBTPIPE_PCRESTORE = 25,
    SBTPIPE_PCSTART = 26,
    SBTPIPE_PCSTATUS = 27,
    SBTPIPE_PCVALIDATE = 28,
};

inline constexpr size_t SBTPIPE_MAX_RECORD = 3248;

// Field offsets of the records.
namespace sbtpipe_at {
inline constexpr size_t result = 0, flags = 8, f16 = 16, f20 = 20, f24 = 24, f32 = 32;
inline constexpr size_t init_items = 16, init_parms = 176;
inline constexpr size_t backup_name = 16, backup_types = 528, backup_text = 560, backup_v3 = 576,
                        backup_v5 = 584, backup_block = 592, backup_max = 600, backup_copy = 608,
                        backup_pool = 612, backup_pid = 616;
inline constexpr size_t restore_name = 16, restore_block = 528, restore_pid = 536;
inline constexpr size_t command_text = 16;
inline constexpr size_t error_code = 16, error_native = 24, error_utf8 = 1048;
inline constexpr size_t pcb_handle = 24, pcb_name = 32, pcb_os_name = 544, pcb_os_reserved = 1056,
                        pcb_plat_reserved = 1064, pcb_block = 1072, pcb_pool = 1080,
                        pcb_types = 1088, pcb_text = 1120, pcb_v3 = 1136, pcb_v5 = 1144;
inline constexpr size_t pcqb_os_name = 24;
inline constexpr size_t pcqr_name = 24, pcqr_os_name = 536;
inline constexpr size_t pcr_handle = 24, pcr_name = 32, pcr_os_name = 544, pcr_os_reserved = 1056;
}  // namespace sbtpipe_at

inline constexpr size_t SBTPIPE_NAME_FIELD = 512;
inline constexpr size_t SBTPIPE_TEXT_FIELD = 1024;
inline constexpr size_t SBTPIPE_PARMS_FIELD = 3072;

// The record size of an operation; 0 for a code outside 8 to 28.
size_t sbtpipe_record_size(int32_t op);

// One record, zeroed, with its operation code and flags.
struct sbtpipe_msg {
    alignas(8) unsigned char bytes[SBTPIPE_MAX_RECORD];
    size_t size;
};
void sbtpipe_msg_init(sbtpipe_msg *msg, int32_t op, uint64_t flags);

void sbtpipe_put64(sbtpipe_msg *msg, size_t at, uint64_t value);
void sbtpipe_put32(sbtpipe_msg *msg, size_t at, uint32_t value);
uint64_t sbtpipe_get64(const sbtpipe_msg *msg, size_t at);
uint32_t sbtpipe_get32(const sbtpipe_msg *msg, size_t at);
// At most size - 1 characters and a zero byte; an absent text leaves zeros.
void sbtpipe_put_text(sbtpipe_msg *msg, size_t at, size_t size, const char *text);
// Forces the field's last byte to zero and returns the field as a text.
char *sbtpipe_text(sbtpipe_msg *msg, size_t at, size_t size);

// File information: the caller's items (may be absent) into four type slots
// at types_at and the three value fields; the receiver's rebuilt five-entry
// list points into the record, which must outlive it.
void sbtpipe_put_file_info(sbtpipe_msg *msg, size_t types_at, size_t text_at, size_t v3_at,
                           size_t v5_at, const sbtpipe_item *items);
void sbtpipe_file_info(sbtpipe_msg *msg, size_t types_at, size_t text_at, size_t v3_at,
                       size_t v5_at, sbtpipe_item out[5]);

// sbtinit2: the types of the caller's items (at most ten, through 9999),
// values left zero; the rebuilt list points types 1 and 2 at their value
// slots and 6 at the parameter text. out has room for eleven items.
void sbtpipe_put_init_items(sbtpipe_msg *msg, const sbtpipe_item *items);
void sbtpipe_init_items(sbtpipe_msg *msg, sbtpipe_item out[11]);

// The name list of sbtinfo2 and sbtremove2: each name and a newline, then a
// zero byte; count and total (lengths without terminators) go into the
// record at 16 and 20. false when a name holds a newline or the list passes
// SBTPIPE_LIST_MAX.
inline constexpr size_t SBTPIPE_LIST_MAX = 16u << 20;
bool sbtpipe_name_list(char *const *names, sbtpipe_msg *msg, std::string *list);
// The names of a received list (its last byte is forced to zero); empty
// names vanish.
std::vector<std::string> sbtpipe_split_names(std::string &list);

// The item body of an sbtinfo2 answer (through the end item 9999), with its
// item count. Types outside 1-9 and 9999 carry no value.
std::string sbtpipe_item_body(const sbtpipe_item *items, int32_t *count);
// The answer rebuilt from a received body: count items whose last is 9999,
// each pointer into body (which must outlive it), none for types 8 and 9999.
// false when the body does not hold exactly that.
bool sbtpipe_parse_item_body(std::string &body, int32_t count, std::vector<sbtpipe_item> *out);

// Exact-length transfers; -1 on an error, end of input, or when deadline_us
// (a qj_monotonic_us reading, 0: none) passes first. A write to a reader
// that is gone fails with EPIPE and never raises SIGPIPE.
int sbtpipe_read(int fd, void *buffer, size_t n, int64_t deadline_us = 0);
int sbtpipe_write(int fd, const void *buffer, size_t n, int64_t deadline_us = 0);
