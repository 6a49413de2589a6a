// Save sets that belong together: the pieces of a checkpoint-restart save
// ("*checkpoint_id", "*checkpoint_seq"), ascending by save time, and the
// save sets of a multistream backup ("*multistream_id"), descending. A
// sequence is checked piece by piece and unusable pieces are removed from
// the client file index (at the media database's server) and the media
// database; a piece still being
// written (incomplete, not finished) is never removed: the sequence is then
// not restartable. Lists are the caller's (ss_lst_free_all).
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"

int mdb_cmp_sl_time_ascend(const void *a, const void *b);
int mdb_cmp_sl_time_descend(const void *a, const void *b);

// *last (when given) points into the list.
errinfo *get_cr_sequence(const char *client, const char *checkpoint_id, ss_lst **list, ss_t **last);
// *first a new record the caller frees; absent when ss is the first piece.
errinfo *get_first_cr_ss(const ss_t *ss, ss_t **first);
errinfo *validate_cr_sequence(ss_lst *list);
// Absent: ss may be continued.
errinfo *ss_checkpoint_restartable(const ss_t *ss, ss_lst *list);
errinfo *get_multistreaming_set(const char *client, const char *multistream_id, const char *name,
                                int64_t time, ss_lst **list);
errinfo *get_other_ss_in_backup(const char *client, int *is_multi, int *count, ss_lst **list,
                                const qjui_t *ssid);
