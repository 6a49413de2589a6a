// Session attributes: the attribute list that describes a direct session's
// save set to the storage node and index daemons, its text form in a bounded
// buffer, checkpoint and parallel-stream switches, and the wait for a free
// session on a storage node. Pure functions of their arguments except the
// wait, which blocks the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct attr;
struct errinfo;

// Writes the session's values into *list (each replacing an earlier value);
// message 4168 for an unknown mode, nothing written. Times and the level -2
// mean absent; store_index 1 "No", 2 "Yes", 0 absent.
errinfo *qvr_info2attrs(int mode, uint32_t name_space, const char *index_name, const char *ssname,
                        int64_t savetime, int level, int64_t retention, uint64_t esize,
                        int store_index, const char *server, const char *client_id, int64_t browse,
                        attr **list);
// Reads them back; every out-pointer may be absent and is reset first (level
// -2). Texts are views into list (an over-long save-set name is cut in
// place), except a fetched client id, which is also stored in the list.
errinfo *qvr_attrs2info(int *mode, uint32_t *name_space, const char **index_name,
                        const char **ssname, int64_t *savetime, int *level, int64_t *retention,
                        uint64_t *esize, int *store_index, const char **server,
                        const char **client_id, int64_t *browse, attr *list);
int idxns2attrs(uint32_t name_space, attr **list);
int attr2idxns(uint32_t *name_space, const attr *list);
uint32_t defaultidxns(int mode);
void extract_retention_time(const attr *list, int64_t *retention, int64_t *browse);

// The resource text of the list into buf (always terminated when size > 0);
// the length the whole text needs.
size_t attrs_to_buf(attr *list, char *buf, size_t size);
// As attrs_to_buf, but a text that does not fit is message 129153.
errinfo *attrs_storebuf(attr *list, char *buf, size_t size);
// Parses resource text; *list the caller's (absent on error).
errinfo *buf_to_attrs(const char *text, attr **list);

// Whether a device's "active/authorized sessions" shows a free session of a
// media daemon of that version.
int mm_session_available(const attr *device_attributes, int version);
// Polls the devices of node (optionally of that pool and volume) every 5 s
// (the one sleep) until one has a free session or seconds of the one clock
// pass: 1 seen, 0 not (never an error).
int mm_wait_for_available_session(const char *server, const char *node, int version,
                                  const char *pool, const char *volume, unsigned seconds);

int attrlist_has_checkpoint_enabled(const attr *list);
void attrlist_set_checkpoint_enabled(attr **list);
int attrlist_has_mbs_enabled(const attr *list);
void attrlist_set_mbs_enabled(attr **list);
int str_to_cr_mode(const char *text);
const char *cr_mode_to_str(int mode);
// 1 when the save walker's context exists and its save options have
// checkpoint restart on. The walker answers through a hook it installs
// (absent restores none); without one no walker context has it on.
int sv_cr_enabled(const void *walker);
void sv_cr_enabled_set_hook(int (*hook)(const void *walker));
// "%ld:%ld" into *from and *to: 1 when both are read; an absent argument
// sets the last error to 22 of type 1 and answers 0.
int str_to_timerange(const char *text, int64_t *from, int64_t *to);

// Dumps of session attributes: a copy (attrlist_free) whose attributes
// named with "password" or "username" (any case) carry the mask as their
// only value, and its resource text on fp (standard error when absent).
attr *qvr_masked_attrs(const attr *list);
void qvr_dump_attrs(FILE *fp, const attr *list);
