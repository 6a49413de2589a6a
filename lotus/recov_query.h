// The query descriptors with which the Notes restore searches the backup
// index, every version of one name, link targets in object descriptions and
// the "~" name beside a target.
#pragma once

#include <ctime>

#include "lotus/recov_ctx.h"
#include "lotus/recov_item.h"

// Clears q and sets the owner, space "NOTES", backup copies, any type, most recent.
void initQryDesc(qxlotus_recov_t *ctx, QueryDescriptor *q);
// Time window [lower, recover time] (0 or -1: 1 April 1998; a recover time
// of -1 becomes the current time, kept in ctx) and the path name, cut at 1023.
void setQryDesc(qxlotus_recov_t *ctx, QueryDescriptor *q, time_t lower, const char *path);
// initQryDesc with the window [1 April 1998, recover time or now] and an empty name.
void get_query_desc(qxlotus_recov_t *ctx, QueryDescriptor *q);
// Every version of the first recover path (a link's target instead of the
// link) saved in the last lookBackDays days (0: since 1998), newest first, into *chain, over a session of its own that it opens
// and closes. 22254 with *notFound set when the index holds none.
errinfo *getVersionRecovList(qxlotus_recov_t *ctx, recov_item **chain, int *notFound);
// The link target of "BML:<n>;link=<target>" in *dest (a new text); 22275
// when the text has no ";" after its first character.
errinfo *get_link_dest_from_objectInfo(qxlotus_recov_t *ctx, const char *objectInfo, char **dest);
// In place: "~" before the last component; path needs one byte of room.
void renamefile(char *path);
