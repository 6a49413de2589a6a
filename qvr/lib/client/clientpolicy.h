// Retention policies: for how long a save set of a client, or a pool's save
// sets, are kept, as time offsets counted from the save time
// (QJ_TIMEOFFSET_FOREVER, QJ_TIMEOFFSET_NEW_INDEFINITE when no policy
// applies). Decisions are cached in the thread's client cache while policy
// caching is on (set_policy_cache, clientcache.h). Per thread, no locks.
#pragma once

#include <cstdint>
#include <ctime>

#include "liblocal/data/qjuuid.h"

struct errinfo;
struct reslist;

// Client name of a client id: an error, or absent with *name a new string
// (or absent) the caller frees.
typedef errinfo *(*client_id_to_name_fn)(const qjui_t *id, char **name);

// The retention (and equal browse) offset of the save set `saveset` of
// `client` in `group`, from the client resource that covers it and its
// "retention policy"; `server` (absent: the server host) answers unless the
// thread has an index database. Every failure leaves both at the
// indefinite offset; a failed query is not cached.
void qvr_get_client_policies(const char *client, const char *server, const char *saveset,
                             const char *group, time_t now, client_id_to_name_fn convert,
                             uint32_t *browse, uint32_t *retention);
// The offset of the pool's "retention policy" into *out (0 when the pool is
// unknown or has none; unchanged when its policy is not found). Answers the
// error of a failed open or policy query (caller frees), else absent.
errinfo *get_pool_retention_offset(const char *pool, time_t now, uint32_t *out);
// The date one period of the policy resource before now; 0 when it lacks
// "number of periods" or "period", or its period does not read.
time_t res_to_date(const reslist *policy, time_t now);
// The offset from `then` to `now`: the span itself under a day, else moved
// to 23:59:59 local time of the expiry day (daylight-saving changes of that
// day included), capped at QJ_TIMEOFFSET_FOREVER.
uint32_t qvr_time_to_offset(time_t then, time_t now);
