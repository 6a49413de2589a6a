// Save sets cut at their size limit and continued in new save sets: the
// media database holds a chain of pieces, each naming the piece it
// continues (ss_contid), every piece but the last flagged SSF_CONTINUED.
// fetchsss_id and fetchsss_ids answer one merged record per chain: sizes
// summed in kilobytes (SSF_SIZE_IN_KB), file counts summed less the one
// record each continuation repeats, the first piece's name, and on request
// the clone copies of all pieces joined fragment by fragment. A piece the
// media database cannot deliver, or an id met twice in one walk (a cyclic
// chain), ends the walk and sets SSF_INCOMPLETE on the merged record.
//
// Also the retention and browse limit check.
#pragma once

#include <cstdint>

#include "qvr/lib/protocols/mmdb_rec.h"

struct errinfo;

// A working list node (one ss_t, owned by the node once added).
// 0 when the node cannot be allocated (the record stays the caller's).
int fetchsss_list_add(ss_lst **list, ss_t *ss, int at_front);

// Walks from rec to the first piece, adding the pieces' sizes and counts to
// rec (which becomes kilobytes) and taking the first piece's name. With
// clones, list receives a shallow copy of rec holding rec's clones (moved)
// and the earlier pieces, first piece first. 0 when memory runs out.
int fetchsss_merge_back(ss_t *rec, ss_lst **list, int with_clones);
// Walks from next to the last piece; with clones joins the list's clone
// copies into rec and frees the list. 0 when memory runs out.
int fetchsss_merge_forward(ss_t *rec, ss_lst **list, int with_clones, const qjui_t *next);
// Gives rec the clones of the list's first record, each carrying the
// fragments of that clone in every record of the list, in list order.
int fetchsss_merge_clones(ss_t *rec, ss_lst *list);

// The save set with its chain merged (the caller frees it with ss_rec_free),
// or absent.
ss_t *fetchsss_id(const qjui_t *ssid, int with_clones);
// The save sets of ids sorted by time and name, one entry per chain (the
// caller frees the list with ss_lst_free_all), or absent.
ss_lst *fetchsss_ids(uint32_t count, const qjui_t *ids, int with_clones);

// Message 195257, 195258 or 195259 (code 85006) when a time is neither 0
// nor forever and lies more than 2^32 - 1 seconds ahead; absent otherwise.
errinfo *check_max_browse_retention_time(int64_t retention, int64_t browse);
