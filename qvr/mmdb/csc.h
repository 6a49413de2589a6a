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

struct csc_input {
    const char *client;
    const char *name;
    ss_node *savesets;  // explicit save sets, or absent to query
    int64_t start_time;
    int64_t end_time;  // 0: 0x7ffffffe
    int mode;
    int level;
    int block_based;  // 1 block-based save sets only, 0 file-system ones only
    int any_case;
};

struct csc_output {
    int status;
    int level;
    int64_t time;
    ss_node *valid_ss_list;  // newest first
    int valid_ss_cnt;
    char *name;
    attr *attrs;
    int stream_count;  // a full start: its streams; else 0
};

// Frees every node and its record; absent is allowed.
void ss_node_list_free(ss_node *list);
// Frees what the answer holds and zeroes it.
void csc_output_clear(csc_output *out);
// csc_output_clear, then frees the record itself (from malloc); absent is
// allowed.
void csc_output_free(csc_output *out);
