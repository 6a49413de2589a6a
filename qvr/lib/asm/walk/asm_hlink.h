// Hard-link records of a save: one per multiply linked file whose other
// names the walk has still to meet.
#pragma once

#include <cstdint>

struct sv_t;

struct hlink_rec {
    hlink_rec *next;
    uint64_t fileid;
    uint64_t fsid;
    uint16_t num;  // one more than the names not met yet
    char *path;    // owned
};
static_assert(sizeof(hlink_rec) == 40, "hard-link record size");

// Frees each record and its path.
void hlink_list_free(hlink_rec *list);

// End-of-save report of the hard-linked files whose other names were not
// met: printed, and *result raised, only above verbosity 1. The list is
// emptied in all cases.
void asm_save_hlink_cleanup(sv_t *sv, int *result);
