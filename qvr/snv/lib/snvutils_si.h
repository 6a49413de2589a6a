// Server-independent snapshot deletion (the appliance agent's own body of
// it) and the check that a snapshot type's plug-in loads and initialises.
//
// A physical deletion that fails keeps the save set's index entries and
// names the save set as failed; the physical snapshot goes only with the
// last save set that shares it.
#pragma once

#include <cstddef>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/storage/ssm/client/ss_plugin.h"

struct errinfo;

struct SMGR_snapshot_opts_data {
    attr *attrs;    // given to the plug-in
    char *type;     // "*SnapVendor"
    char *buffer;   // "*QVR_SNAPBUFFER"
    char *subtype;  // "*SNAP_SUBTYPE"
};
void free_SMGR_snapshot_opts_data(SMGR_snapshot_opts_data *opts);

// On success snapshot is an initialised object the caller deletes.
errinfo *create_snap_using_handle(const char *snapHandle, SMGR_snapshot_opts_data *opts,
                                  ISnapshot *&snapshot);

errinfo *delete_ss_index_entries(const char *client, int appId, attr *attrs, const ss_t *saveSet);
// Runs the agent's daemon zvbsmd with "-DeleteSnapshot_SI"; the ids it
// reports as not deleted are appended to *failed.
errinfo *SMGR_DeleteSnapshot_SI(const char *client, attr *attrs, int appId, val *ssids,
                                val **failed);
// The ids of the daemon's output file: one per line that a newline ends
// (a text after the last newline is ignored). Free with vallist_free.
val *snv_parse_failed_ids(const char *text, size_t size);
errinfo *SMGR_DeleteSnapshot_SI_internal(const char *client, attr *attrs, int appId, val *ssids,
                                         val **failed);
errinfo *SMGR_PingStorageArray(attr *attrs);
errinfo *SMGR_PingRWP(attr *attrs);
