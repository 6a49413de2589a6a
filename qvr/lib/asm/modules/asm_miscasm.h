// Four small modules: bigasm saves a generated stream whose words carry
// their own offsets in place of a file's contents and checks that stream
// on recover; headasm keeps a file's first bytes in its client attributes;
// logasm marks files that may change size while saved; mailasm saves and
// recovers mailboxes under the "<name>.lock" convention.
#pragma once

#include <cstddef>
#include <cstdint>

struct sv_t;
struct svsess_t;
struct sfhead;
struct statattr;
struct uca;

extern const char *Bigasmname;
extern const char *Headasmname;
// 1: every word carries its offset and is checked; 0: only a chunk's first.
extern int32_t Bigasm_checkall;
// Progress message interval in KiB.
extern uint64_t Bigasm_progress_KB;
// Pause between lock attempts (the one sleep) and the number of attempts.
constexpr int32_t MAILASM_WAIT_MS = 5000;
constexpr int32_t MAILASM_ATTEMPTS = 12;

constexpr uint32_t BIGASM_TYPE = 0x1F00;

// KiB to generate: the -S amount, else the regular file's size in KiB.
uint64_t bigasm_size(sv_t *sv, const uca *attrs);
// 1 when data (its first byte at offset expected of the stream) holds the
// generated words; 0 with message 4638.
int bigasm_check(const unsigned char *data, size_t length, uint64_t expected);
int bigasm_count(sv_t *sv, void *attrs, statattr *st);
int bigasm_save(sv_t *sv, void *attrs, statattr *st);
int bigasm_recover(svsess_t *ctx, sfhead *h, uca *attrs);

uint32_t headasm_headsize(sv_t *sv, const uca *attrs);
int headasm_save(sv_t *sv, void *attrs, statattr *st);

int logasm_recover(svsess_t *ctx, sfhead *h, uca *attrs);

// The lock of path (path + ".lock", made exclusively, mode 0400) as its
// descriptor, or -1 when it could not be had; *waited when some attempt
// found it held. dfd/leaf: made below that directory (dfd -1: path as is).
int mailasm_lock(int dfd, const char *path, int *waited);
void mailasm_unlock(int dfd, const char *path, int fd);
int mailasm_save(sv_t *sv, void *attrs, statattr *st);
int mailasm_recover(svsess_t *ctx, sfhead *h, uca *attrs);
