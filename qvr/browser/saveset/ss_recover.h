// Save-set recovers: one entry under the browse root per chosen save set, standing
// for all of its data, and the partial save-set (PSS) tests of save-set records.
//
// Runs on the thread that runs the command; the entries belong to the browse tree.
#pragma once

#include <cstdint>

struct browse_entry;
struct clist_t;
struct errinfo;
struct rchnk_t;
struct ss_lst;
struct ss_t;

// 1 when the save set's client may be recovered in this run: the chosen client, or,
// when the server knows it as a client, any when none is chosen yet or the same host.
int ss_client_ok(const char *server, const char *ss_client);
// The save set named by "ID" or "ID/CLONE" set up for recovery (its client checked,
// NDMP save sets refused, incomplete ones noted). The error is the caller's; a client
// the server has no client resource for is named as such.
errinfo *ssid_recover_setup(const char *server, const char *text);
// The one save set (not a continuation) carrying the annotation, set up for
// recovery. The error is the caller's.
errinfo *annotation_recover_setup(const char *server, const char *annotation);
// 1 when the server's resource of type "QVR" has "public archives" "Enabled"; 0 also
// when its resource database cannot be reached.
int public_archives_enabled(const char *server);
// Checks that the save set may be recovered in this run, opens the session when none
// is open and adds the save set's entry. The record stays the caller's.
errinfo *ss_recover_setup(const char *server, const ss_t *ss, int64_t cloneid, int reopen);
// Sets *single when the save set's volume cannot serve several streams; an error
// when none of its volumes is known.
errinfo *ss_multistream_check(const ss_t *ss, int64_t cloneid, int *single);
// Gives the save set its own recover list record whose chunks are its save files'
// byte ranges from the client file index (joined in stream order up to a quarter of
// its size), appended under the list's lock. 1 when done or an entry of its save time
// is already under the browse root; 0 when multistream cannot serve it (a save set
// of one file, no index records, more records than files): the whole recover list is
// then dropped.
int ss_multistream_setup(const ss_t *ss, int64_t cloneid);

// The save-set entry of the save set with the clone (0: any) under the root, made or
// found; 1 with *out set (none for an empty save set), or 0 after a message for a
// continuation, an unknown clone id or no memory. Counts the files and bytes.
int ss_setup(const ss_t *ss, int64_t cloneid, browse_entry **out);

// A PSS save set has "*mbs dependents" (a level-0 synthetic full never is one); its
// master also has "*mbs anchor saveset time"; a save point is a PSS save set that is
// not a master.
int is_pss_saveset(const ss_t *ss);
int is_pss_master(const ss_t *ss);
int is_pss_savepoint(const ss_t *ss);

// A chunk list with a zeroed array of count ranges (offset, length), or none.
rchnk_t *new_rchnk(uint32_t count);
// A new array of the count ranges sorted by offset, a range followed by the one that
// starts where it ends joined to it while its length is below limit; *count becomes
// the new number. None (the input kept) when memory runs out.
clist_t *coalesce_chunks(const clist_t *chunks, uint64_t limit, uint32_t *count);

// The MBS parent of a PSS save point (the client's save set named as the save point
// without its first three characters, saved at or after it, that lists the save point
// among its dependents), or none after a message. The caller frees it (ss_rec_free).
ss_t *find_mbs_parent(const char *client, const ss_t *ss);
// The index time range of a PSS save set: from its parent's backup start to the
// parent's save time. The error is the caller's.
errinfo *pss_index_time_range(const char *client, const ss_t *ss, int64_t *low, int64_t *high);
// The save sets a PSS master lists as its dependents into *list (the caller's,
// ss_lst_free_all); none for another save set or a master without dependents.
errinfo *fetch_pss_dependents(const ss_t *ss, int flags, ss_lst **list);
