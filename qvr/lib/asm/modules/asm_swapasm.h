// Two modules for files whose contents need special handling: swapasm
// saves a swap file's attributes and metadata but no data and recreates it
// at its saved size (sparse with one zero byte at the end, or filled with
// zeros so the space is allocated again); ocfsasm reads regular files with
// direct I/O in pieces of at most 64 KiB and recovers like the default
// module.
#pragma once

#include <cstddef>

struct sv_t;
struct svsess_t;
struct sfhead;
struct statattr;
struct uca;
struct fhandle_t;

constexpr size_t OCFS_PIECE = 65536;

int swapasm_query(sv_t *sv, statattr *st);
// The default estimate with the sizes taken as 0: header and metadata only.
int swapasm_count(sv_t *sv, void *attrs, statattr *st);
int swapasm_save(sv_t *sv, void *attrs, statattr *st);
int swapasm_recover(svsess_t *ctx, sfhead *h, uca *attrs);

int ocfsasm_query(sv_t *sv, statattr *st);
int ocfsasm_save(sv_t *sv, void *attrs, statattr *st);
// Reads n bytes in pieces of at most 64 KiB until a piece ends; the bytes
// read, or the last piece's result when none were. A buffer not aligned
// for direct I/O is served through an aligned one.
long ocfsasm_read(void *handle, void *buf, long n);
int ocfsasm_recover(svsess_t *ctx, sfhead *h, uca *attrs);
