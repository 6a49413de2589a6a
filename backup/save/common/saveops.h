// The save-operations text of -o: items "KEYWORD:token=value" separated by
// ";", cut out by keyword, and the items the save program reads into its walk
// context before the save list is built.
#pragma once

#include <cstdint>

#include "qvr/lib/asm/walk/asm_save.h"

struct save_cr_record;

constexpr int SAVEOPS_FIELD = 12288;

// One item: the keyword without its ":", the token before "=", the value up to
// ";" or the end. Owned by the caller (36872 bytes and more).
struct saveops_item {
    char keyword[SAVEOPS_FIELD];
    char token[SAVEOPS_FIELD];
    char value[SAVEOPS_FIELD];
    uint64_t reserved;
};

// The save program's walk context: the walker's members first, then the
// settings of the save operations that only the save program reads.
struct save_svctx {
    sv_t sv;
    int cr_granularity;        // 1 File, 2 Directory
    int64_t modified_asof;     // 0: none
    char requested_level[32];  // a level name, or empty
    save_cr_record *cr;        // checkpoint restart (checkpoint.h); absent: none kept
};

// The item of keyword (which ends in ":") with a token and a value, in buf;
// absent otherwise. *found (may be absent) tells whether the keyword occurs;
// *cursor (may be absent) is set after the item's ";". Without a cursor a
// keyword that occurs twice gives absent. Reads text only; keeps nothing.
saveops_item *get_saveops_info(const char *text, const char *keyword, const char **cursor,
                               int *found, saveops_item *buf);
// Reads the rename-lookup switch and its time range (into ctx->sv's state,
// which must be present), the checkpoint granularity (when checkpoint restart
// is on), the modified-as-of time and the requested level.
void process_other_saveops(const char *text, save_svctx *ctx);
