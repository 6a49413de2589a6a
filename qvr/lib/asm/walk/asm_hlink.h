// Hard-link records of a save: one per multiply linked file whose other
// names the walk has still to meet, and the table of their operations.
#pragma once

#include <cstdint>

struct sv_t;
struct statattr;

struct hlink_rec {
    hlink_rec *next;
    uint64_t fileid;
    uint64_t fsid;
    uint16_t num;  // one more than the names not met yet
    char *path;    // owned
};
static_assert(sizeof(hlink_rec) == 40, "hard-link record size");

struct hlink_table {
    int (*hlink_create_func)(sv_t *sv, const statattr *st);
    int (*hlink_save_func)(sv_t *sv, const statattr *st);
    hlink_rec *(*li_alloc_func)();
    uint64_t (*li_get_fileid_func)(const hlink_rec *r);
    uint64_t (*li_get_fsid_func)(const hlink_rec *r);
    uint16_t (*li_get_num_func)(const hlink_rec *r);
    char *(*li_get_path_func)(const hlink_rec *r);
    hlink_rec *(*li_get_next_func)(const hlink_rec *r);
    hlink_rec **(*li_get_next_addr_func)(hlink_rec *r);
    void (*li_set_fileid_func)(hlink_rec *r, uint64_t v);
    void (*li_set_fsid_func)(hlink_rec *r, uint64_t v);
    void (*li_set_num_func)(hlink_rec *r, uint16_t v);
    void (*li_set_path_func)(hlink_rec *r, char *v);
    void (*li_set_next_func)(hlink_rec *r, hlink_rec *v);
};
// Callers test a slot and run asm_hlink_init when it is empty. The create
// and save operations come with the file module; until then they are
// absent.
extern hlink_table Hlink;
void asm_hlink_init();
void hlink_list_free(hlink_rec *list);

// End-of-save report of the hard-linked files whose other names were not
// met: printed, and *result raised, only above verbosity 1. The list is
// emptied in all cases.
void asm_save_hlink_cleanup(sv_t *sv, int *result);
