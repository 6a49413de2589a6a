// XDR traffic statistics of a connection (bytes, checksums and would-block
// counts in a small file per connection in the checksums directory) and the
// support flag files of the debug directory.
#pragma once

#include <cstdint>

#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_rec.h"

struct x_debug_block {
    uint64_t bytes;
    uint32_t crc;     // rotating checksum
    uint32_t sum;     // byte sum
    uint32_t nblock;  // would-block count
};

struct x_debug_stats_t {
    int cntonly;       // 1: no checksums
    int blockingonly;  // 1: the "blockingonly" flag was found
    int on;
    int fd;  // statistics file, -1 when none
    x_debug_block rd;
    x_debug_block wr;
    char name[256];
};

// Fixes the checksums and debug directories and X_nodelayeor, once per process.
void x_debug_init_vars();
void x_debug_init(x_debug_stats_t *st);
// Starts the statistics and installs the fragment limit; returns st->on (1).
int x_debug_setup(x_debug_stats_t *st, XDR *xdrs, int sock, const char *name,
                  xdrrec_fraglimit_fn callback, void *arg);
void x_debug_stats(x_debug_stats_t *st, x_debug_block *block, const char *data, uint64_t len);
void x_debug_write_stats(x_debug_stats_t *st);
void x_debug_close(x_debug_stats_t *st, XDR *xdrs, int remove);
bool_t x_noabortconn();

// The directories fixed by x_debug_init_vars (absent before).
const char *x_debug_checksums_dir();
const char *x_debug_debug_dir();
// Tests: forget the directories so that the next x_debug_init_vars reads them again.
void x_debug_reset_vars();
