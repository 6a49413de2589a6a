// Client Direct's calls that the media daemon streams and the save and
// recover sessions make. Client Direct sits above this layer and calls down
// into it, so these calls reach it only through what it installs
// (direct_session_install, which direct_install runs).
#pragma once

#include <cstddef>
#include <cstdint>

#include "liblocal/data/qjuuid.h"
#include "rpc/lib/xdr/xdr_stream.h"

struct attr;
struct errinfo;
struct index_handle_t;
struct ss_t;

struct mm_direct_calls {
    // the appliance-resident backup status
    errinfo *(*set_backup_status)(index_handle_t *index, int64_t savetime, int32_t status,
                                  attr *attributes);
    // saves: set-up (1 when Client Direct takes the save), the writers, the end, twinning
    int (*save_setup)(void *sc, attr *attributes, qjui_t *ssid);
    xdrfr_write2_fn write;
    xdrfr_write_fn write_direct_commit;
    bool (*save_done)(void *save_context, int commit);
    void (*twin_record_end)(void *twin_info, int32_t twin_role, int failed);
    // server-independent saves: the save-set start and end in the appliance index
    errinfo *(*sst_store)(index_handle_t *index, ss_t *ss);
    errinfo *(*save_end_si)();
};

// Installs the calls (absent: none); the table is kept, not copied, and must
// outlive the process's sessions. Safe from any thread.
void mm_set_direct_calls(const mm_direct_calls *calls);

// The installed calls, never absent: without an installation every slot is
// empty. Without Client Direct no save is set up for it and the calls that must answer
// (set_backup_status, sst_store, save_end_si) fail with ENOTSUP.
const mm_direct_calls &mm_direct();
// The ENOTSUP error of a call that Client Direct has not installed.
errinfo *mm_direct_missing();
