// Media-database calls that select by volume or by attributes, and the
// list insertion of save-set records: each runs on the calling thread's
// connection (mmdb_client.h) with its immediate retry and returns an
// error-ring record, absent on success. Selectors, flags and actions are
// the daemon's; they are passed through.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "qvr/lib/protocols/mdb_xdr.h"
#include "qvr/lib/protocols/mmdb_rec.h"

struct attr;

// Procedure 97.
errinfo *insert_sslist(const ss_lst *save_sets, const qjui_t *id);
// Procedure 94: *ssids_out receives the ids (the caller frees the array
// with free()); empty on failure, whose error also becomes the client's
// last error. No output: system error EINVAL.
errinfo *fetchss_flags_by_vol(const qjui_t *volid, uint32_t first, uint32_t second,
                              ssids_t *ssids_out);
// Procedure 95.
errinfo *update_clone_flags(const ssids_t *ssids, const qjui_t *volid, uint32_t flags,
                            int32_t action);
// Procedure 81: *volumes_out the volumes (caller frees with
// vol_lst_free_all), absent when none or on failure. No output: EINVAL.
errinfo *mmdb_get_volumes_by_attrs(const attr *attributes, bool_t flag, vol_lst **volumes_out);
