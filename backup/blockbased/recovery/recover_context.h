// What the block-based save knows of the previous image of a volume while it
// writes a virtual full: the previous save sets as a recover list, the
// appliance handle and BAT place of the image, its direct-file recover
// information; and the routine that opens a recover session for it.
//
// A context belongs to the save program's thread, which zeroes, fills and
// frees it. Only bbb_recover_session may run on another thread: it writes
// recv_info and then hands over through the two events.
#pragma once

#include <cstdint>

#include "liblocal/data/qjuuid.h"

struct dfa_info_t;
struct qj_event;
struct rlist_t;
struct ss_lst;

struct BbbRecoverContext {
    char *server;  // owned
    char *client;  // owned; kept when set before the fill
    qjui_t ssid;   // of the first save set
    char *ssname;  // owned
    uint64_t total_size;
    int64_t savetime;
    rlist_t *rlist;   // owned: one entry per save set, in list order
    qj_event *done;   // owned; made by the driver
    qj_event *ready;  // owned; made by the driver
    int64_t prev_handle;
    int64_t start_volume_offset;
    int64_t bat_offset;
    int64_t bat_length;
    dfa_info_t *recv_info;  // its owner frees it (dfa_free_recv_info)
    int64_t clone_id;       // first clone of the first save set; 0 lets the server choose
};

// Fills the context from the save sets (list may be absent: nothing but the
// server name is set). Never fails.
void bbb_recover_context_fill(const char *server, const ss_lst *list, BbbRecoverContext *ctx);
// Frees the texts, the recover list and both events, and forgets them; the
// recover information stays (its owner frees it).
void bbb_recover_context_free(BbbRecoverContext *ctx);

// Whether a failed qvr_start is tried again; *severe counts the retries of
// RPC errors of severity 4 (at most 15).
bool bbb_recover_start_retryable(int32_t code, int *severe);
// Thread body (argument: the context): save session, recover session, the
// recover stream's direct-file information into recv_info, ready, wait for
// done, clean-up. Every failure is posted; returns 1. The retries of a
// session start end after an hour of the one clock.
int bbb_recover_session(BbbRecoverContext *ctx);
