// Whether a save set of the media database can serve as the basis of later
// backups: its state flags, the attributes of its level, its index time
// range, its checkpoint sequence and the anchors below it.
#pragma once

#include <cstdint>

struct errinfo;
struct ss_t;

// The most anchors followed below one save set: a chain that loops in the
// media database ends with an error instead of a walk without end.
constexpr int SS_ANCHOR_DEPTH_MAX = 1024;

// The first failed check (code 55000 unless its row says otherwise), or
// absent. With check_anchor the anchors are looked up in the media database
// on the calling thread's connection; verbose above 0 posts the progress.
errinfo *verify_saveset(const ss_t *ss, int check_anchor, int verbose);
// The checks verify_saveset is built from; forbidden is a mask of ss_flags
// bits that must be clear.
errinfo *verify_ss_nonfull(const ss_t *ss, uint32_t forbidden, int check_anchor, int verbose);
errinfo *verify_ss_full(const ss_t *ss, uint32_t forbidden, int check_anchor, int verbose);
errinfo *verify_synthetic_full(const ss_t *ss, int check_anchor, int verbose);
errinfo *verify_checkpoint_sequence(const ss_t *ss, uint32_t forbidden, int verbose);
errinfo *verify_ss_basic(const ss_t *ss, uint32_t forbidden, int check_anchor, int verbose);
errinfo *verify_index_time_range(const ss_t *ss, int verbose);
// The save set ss is anchored on (*anchor, the caller's to free with
// ss_rec_free) or the error.
errinfo *find_anchor_ss(const ss_t *ss, ss_t **anchor);
// ss's anchor, and with follow every anchor below it down to a full (or a
// synthetic full anchored at the same time), at most SS_ANCHOR_DEPTH_MAX.
errinfo *verify_anchor_chain(const ss_t *ss, int follow);
