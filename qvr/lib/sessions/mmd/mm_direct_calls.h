// The appliance index's answers that the media daemon streams need in a
// server-independent save: the save-set start, the backup status and the
// save-set end. The save streams sit below the appliance index (fsys, which
// is the index client's back end, and the index client waits on this
// layer's connections), so these calls reach it only through what Client
// Direct installs (direct_session_install, which direct_install runs).
#pragma once

#include <cstdint>

struct attr;
struct errinfo;
struct index_handle_t;
struct ss_t;

struct mm_direct_calls {
    errinfo *(*set_backup_status)(index_handle_t *index, int64_t savetime, int32_t status,
                                  attr *attributes);
    errinfo *(*sst_store)(index_handle_t *index, ss_t *ss);
    errinfo *(*save_end_si)();
};

// Installs the calls (absent: none); the table is kept, not copied, and must
// outlive the process's sessions. Safe from any thread.
void mm_set_direct_calls(const mm_direct_calls *calls);

// The installed calls, never absent: without an installation every slot is
// empty and each call fails with ENOTSUP.
const mm_direct_calls &mm_direct();
// The ENOTSUP error of a call that Client Direct has not installed.
errinfo *mm_direct_missing();
