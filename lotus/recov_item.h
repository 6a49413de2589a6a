// The recover item: one backed-up object to restore, as the item lists hold it
// and the shared-memory segments carry it, and the chains of items that the
// query steps gather (one version per name, or every version).
#pragma once

#include <cstdint>

#include "lotus/recov_ctx.h"
#include "xbsa/qxbsa_object.h"

enum : int32_t {
    RECOV_STREAM_PLAIN = 71,
    RECOV_STREAM_DEDUP = 72,
};

enum : int32_t {
    RECOV_OVERWRITE = 0,
    RECOV_RENAME = 1,
    RECOV_SKIP = 2,
};

// obj is a copy of the queried record: its save record's file name is the
// item's own (freed with the item), every other reference is cleared. In
// shared memory next, reloc and obj.record.sr_filename are zero.
struct recov_item {
    recov_item *next;
    char *reloc;  // relocation destination, or a log's temporary name; owned
    qxbsa_object_t obj;
    int32_t notRestored;  // 1 until the data path wrote the object's data
    int32_t overwrite;    // RECOV_OVERWRITE, RECOV_RENAME, RECOV_SKIP
    int32_t logNumber;    // a transaction log's directory number, else 0
    int32_t recovStreamType;
};

// A zero item, not restored, overwrite 0, log number 0; none without memory.
recov_item *newRecovItem();
// Frees one item with its relocation text and file name (none: nothing).
void freeRecovItem(recov_item *item);
void freeRecovItems(recov_item *chain);
int countRecovItems(const recov_item *chain);
int countRestoredItems(const recov_item *chain);
// Fills item->obj from o: the descriptor and scalars copied, the file name a
// new copy, every other reference of o cleared in the copy. o stays the caller's.
void recov_copy_object(recov_item *item, const qxbsa_object_t *o);

// True when `fresh` is the version to keep over `kept` of the same name and
// create time: the higher file kind for two "BML:" file objects, else the
// higher restoreOrder.
bool isPreferredVersion(const ObjectDescriptor *fresh, const ObjectDescriptor *kept);
// Keeps one item per path name in *chain, the newer (or preferred) version,
// ordered by create time, oldest first. reloc (none: none) is copied.
void addToList(qxlotus_recov_t *ctx, const qxbsa_object_t *o, recov_item **chain,
               const char *reloc);
// Adds every version: newest first, equal times in the order found.
void addAllToList(qxlotus_recov_t *ctx, const qxbsa_object_t *o, recov_item **chain);
