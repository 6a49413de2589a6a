// The client attributes of a plain file's save record, from its status.
#pragma once

struct sv_t;
struct statattr;
struct unixattr;

// Bits of the attribute type word.
constexpr unsigned long long UA_ASDF = 0x80000000ull;
constexpr unsigned long long UA_UTF8NAME = 0x02000000ull;
constexpr unsigned long long UA_ENCRYPTED = 0x01000000ull;

// 1 when access times are to be restored (the save state's flag).
int asm_has_reset_atime(const sv_t *sv);
// 3 OK, 4 warning, 0 skip. A directory takes the context's entry list; a
// symbolic link's target is a new 12288-byte text the attributes own.
int file_ca_setup(sv_t *sv, const statattr *st, unixattr *ua);
