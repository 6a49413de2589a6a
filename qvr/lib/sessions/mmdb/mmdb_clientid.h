// The client set-up questions only the media database answers: a client's id
// by name and its name by id, the index save-set names in their id form, and
// the time an index backup at a level starts from (the index save-set chain
// back to a full).
//
// Look-ups go over the thread's media database connection (mmdb_client.h)
// and load clients into the thread's client cache; no other state.
#pragma once

#include <cstdint>

#include "liblocal/data/qjuuid.h"

struct errinfo;
struct ss_t;

// The client id of name (or name itself when it is an id text) in its
// 53-character form, into buffer (at least 54 bytes); absent when unknown.
char *get_client_id_str(const char *name, char *buffer);
// 1 with *id the client's id (thread's client cache, an id text, the media
// database), 0 with the zero id; absent arguments answer 0, *id untouched.
int get_client_id(const char *name, qjui_t *id);
// *name := the client name of id (a new string, the caller's); the media
// database's error unchanged, message 86785 when it knows no such id, the
// assertion error for absent arguments.
errinfo *get_client_name_from_id(const qjui_t *id, char **name);

// "index:" and the client's id text into buf (QVR_INDEX_PATH_SIZE bytes of
// indexpath.h); absent when the client has no id.
char *get_index_ss_name(const char *client, char *buf);
// A readable index name in the id form (level kept when above 0), else a
// copy of name; the caller frees it. Absent only for an absent name.
char *ix_ssname_to_id(const char *name);
// An id-form name in the readable form (caller frees); when nothing is
// converted ix_ssid_to_name answers a copy and ix_ssid_to_name2 absent. A
// failed id look-up is printed.
char *ix_ssid_to_name(const char *name);
char *ix_ssid_to_name2(const char *name);

// The save set's backup time (0 when none or for an absent save set) and,
// when start is given, its backup start time (0 when none).
int64_t get_asof_time(const ss_t *ss, int64_t *start);
// Walks the client's save sets named ssname back from *search until one at
// level 0 counts: 1 then, 0 when the chain ends first. *result gets the
// backup time of the first counting save set when still 0; *search is where
// the walk stopped.
int is_anchored_by_full(const char *client, int64_t *search, int64_t *result, const char *ssname,
                        int level, int64_t *start);
// The time an index backup of the client at `level` starts from: now for
// level -1, 0 for level 0, else the walk over the id-form index save sets
// and then over the index path's save sets; 0 when neither reaches a full.
int64_t get_index_stime(const char *client, const char *client_name, int level, int64_t search,
                        int64_t *start);
