// The records of the save-set check criteria: a chain of save-set nodes (a
// media-database record and the clone to read it from) and the answer the
// check criteria give.
#pragma once

#include <cstdint>

struct attr;
struct ss_t;

struct ss_node {
    ss_node *next;
    ss_t *ss;         // owned by the node's list
    int64_t cloneid;  // 0: the default clone
};

struct csc_output {
    int status;
    int level;
    int64_t time;
    ss_node *valid_ss_list;  // newest first
    int valid_ss_cnt;
    char *name;
    attr *attrs;
};

// Frees every node and its record; absent is allowed.
void ss_node_list_free(ss_node *list);
// Frees what the answer holds and zeroes it.
void csc_output_clear(csc_output *out);
