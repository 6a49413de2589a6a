// The client attributes of a plain file's save record, from its status.
#pragma once

#include <cstdint>

struct sv_t;
struct statattr;
struct unixattr;
struct uca;

// Bits of the attribute type word.
constexpr unsigned long long UA_ASDF = 0x80000000ull;
constexpr unsigned long long UA_UTF8NAME = 0x02000000ull;
constexpr unsigned long long UA_ENCRYPTED = 0x01000000ull;

// A file time as the UNIX attributes hold it (signed 32-bit seconds): one
// outside that range is the nearest time it can hold, with a warning on
// standard error naming the file and which time it was (not in a scout:
// its emitter says it); never wrapped.
int64_t asm_record_time(const char *name, const char *which, int64_t t);
// 1 when access times are to be restored (the save state's flag).
int asm_has_reset_atime(const sv_t *sv);
// 3 OK, 4 warning, 0 skip. A directory takes the context's entry list; a
// symbolic link's target is a new 12288-byte text the attributes own.
int file_ca_setup(sv_t *sv, const statattr *st, unixattr *ua);

// The I/O table's client-attribute set-up: the slot is the save-stream
// layer's ca_setup_func (a function of ca_setup_fn's type), filled by
// file_init with file_ca_setup_uca, which sets up the UNIX record.
typedef int (*ca_setup_fn)(sv_t *sv, const statattr *st, uca *attrs);
int ca_setup(sv_t *sv, const statattr *st, uca *attrs);
int file_ca_setup_uca(sv_t *sv, const statattr *st, uca *attrs);
