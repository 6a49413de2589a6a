// The index browsing messages every agent answers: connecting an index
// browse, listing the client file index at a time, the earliest indexed
// time, a path's versions, a search by name over the media database's save
// sets, and the volumes a recovery needs.
//
// State (process-wide, main thread only): the server and client names of the
// last "connect index" (owned copies, none before it); the browse time and
// the entry tree are the browse engine's own (`recover_state_get()`'s
// `browse_time` and `browse_root`), so an agent's handlers that browse see
// and steer the same ones; the volume cache, a list of media-database volume
// records, newest first, owned here and freed by `ra_index_end`.
#pragma once

#include <cstdint>

#include "cvn/libgtb/obj.h"

struct browse_entry;
struct qjui_t;
struct ss_lst;
struct vol_t;
struct volinfo;

// 1 for "connect index", "list index", "earliest index", "get versions",
// "search index", "get volumes" and "non browser lib get volumes".
int ra_index_is_message(const char *msgtype);
// One index message. Reply objects are inserted at the head of *reply (the
// caller's list); the error object is the caller's to free, none on success.
gt_obj_t *ra_index_message_handler(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply);

// ---- The messages (each: request read, never kept; error object or none) ----
// Ends the thread's index session, keeps the names, chooses the name space,
// initialises the browse engine and opens the recover session.
gt_obj_t *ra_connect_index(gt_obj_t *request);
// The children of "name" at "start time" (the later of equal names only);
// in parts of 1000 when asynchronous. A missing path answers nothing.
gt_obj_t *ra_list_index(gt_obj_t *request, gt_objlist_t *reply);
// One "earliest index" object; the browse time and tree are left as found.
gt_obj_t *ra_earliest_index(gt_obj_t *request, gt_objlist_t *reply);
// The earliest save time with root entries between a and b (0: none). Uses
// the engine's browse time and tree: the caller saves and restores them.
int64_t ra_find_earliest_savetime(int64_t a, int64_t b);
// Up to 100 versions of "name" at "start time", with volume details.
gt_obj_t *ra_get_versions(gt_obj_t *request, gt_objlist_t *reply);
// Hits of "name" (and "path") in the client's save sets between "start time"
// and "end time", in batches; one part per batch when asynchronous.
gt_obj_t *ra_search_index(gt_obj_t *request, gt_objlist_t *reply);
// One batch: the index search (mode 1: one save time; 8: the range) until the
// server has no more, an entry object with volume details per hit.
gt_obj_t *ra_search_index_batch(const char *path, const char *name, int mode, int64_t first,
                                int64_t last, gt_objlist_t *reply);
// "get volumes": the volumes of the marked "recover list" paths.
gt_obj_t *ra_get_browse_volumes(gt_obj_t *request, gt_objlist_t *reply);
// "non browser lib get volumes": the volumes of the requested save times.
gt_obj_t *ra_get_nonbrowse_volumes(gt_obj_t *request, gt_objlist_t *reply);
// The volume's object and one clone object per clone volume of each save set
// of sslist (may be none); kind is the message type. The out-of-memory error
// when the first object cannot be built; none otherwise.
gt_obj_t *ra_get_volumes(const volinfo *required, const vol_t *vol, const ss_lst *sslist,
                         const char *server, const char *client, const char *kind,
                         gt_objlist_t *reply);

// ---- Helpers an agent's own index listings use ----
// The volume record by name (when given) or by id, from the cache or the
// media database; the cache owns it (valid until ra_index_end). None when
// the media database does not know it.
const vol_t *ra_lookup_volume(const char *name, const qjui_t *id);
// The entry object of a browse entry ("name" is name, or the entry's own
// when none); with volumes, the volume details. None when out of memory.
gt_obj_t *ra_index_entry_to_obj(const browse_entry *ep, const char *name, bool volumes);
// The names of the last "connect index", or none.
const char *ra_index_server();
const char *ra_index_client();
// The end of the browse at "disconnect": the engine's entry-done handler
// when a tree exists, the volume cache and the names freed.
void ra_index_end();
