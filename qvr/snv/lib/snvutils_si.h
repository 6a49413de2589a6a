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

// The media-database and index work of the deletion, settable so that the
// appliance-resident databases can be stood in for. Absent slots take the
// real calls.
struct snv_si_ops {
    // Selects and connects the appliance-resident media database.
    errinfo *(*open_mmdb)(const char *client, attr *attrs, int appId) = nullptr;
    ss_t *(*fetch_ss)(const qjui_t *ssid) = nullptr;
    // The ids (text form of qjui_to_string, 2) of the snapshot save sets
    // of the client that carry the handle, within a day of the time.
    errinfo *(*siblings)(const char *client, const char *handle, int64_t time, val **ids) = nullptr;
    errinfo *(*delete_index)(const char *client, int appId, attr *attrs, const ss_t *ss) = nullptr;
};
snv_si_ops snv_set_si_ops(const snv_si_ops *ops);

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
