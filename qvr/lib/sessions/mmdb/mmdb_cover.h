// The save set a recovery names by client and save time, or the cover save
// set of that time when no save set was saved exactly then; and the clone of
// such a save set that lies in a given pool.
//
// The cover save-set fetch belongs to the snapshot catalogue: it is reached
// through one settable operation; with nothing installed there is no cover
// save set.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"

// The cover save-set record of savetime on server for client (a new record
// the caller frees with ss_rec_free) or absent.
typedef ss_t *(*fetchcvr_given_cvrtime_fn)(const char *server, const char *client, int64_t savetime,
                                           int flag);
// Installs the fetch (absent: none). Install before threads use it.
void mmdb_set_fetchcvr_given_cvrtime(fetchcvr_given_cvrtime_fn fn);

// *ss the save set of client saved at savetime, else the cover save set of
// that time (a new record the caller frees). Code 2 for a missing argument
// (82991, 82992, 82993), no save set (83066) or no cover (38672); the
// fetch's own error otherwise. flag and seconds as for get_ss_bytime.
errinfo *get_ss_or_cover_bytime(const char *client, const char *server, int64_t savetime, ss_t **ss,
                                bool_t flag, uint32_t seconds);

// *cloneid the first clone of the save set (ss, else the one of client at
// save_time) with a fragment on a volume of pool; 0 for an absent or empty
// pool. volumes, when given, stand for the save set's volumes. The client
// name is the server's canonical one while the server's resource database
// can be opened. Errors (code 2): 83050, 77242, 83051, 83066, 83067, and
// those of the volume and clone searches.
errinfo *get_pool_cloneid(const char *client, const char *server, int64_t save_time,
                          const char *pool, const ss_t *ss, const vol_lst *volumes,
                          int64_t *cloneid);
