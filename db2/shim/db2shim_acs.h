// DB2's Advanced Copy Services calls as the shim passes them through: the
// full library is loaded into DB2's own process at db2ACSInitialize and
// closed at db2ACSTerminate. DB2 holds the shim's session block in
// vendorInfo.vendorCB; during each call the full library sees its own.
// One ACS session is called from one thread at a time; nothing is locked.
#pragma once

#include <cstdint>

#include "db2/acs/acs_entry.h"
#include "db2/shim/db2cn_wire.h"

// Invariant: all_mapped is true exactly when every function is set.
struct acs_library_instance {
    void *handle;
    void *vendor_cb;  // the full library's own vendorInfo.vendorCB
    char *path;       // owned
    int (*QueryApiVersion)();
    int (*Initialize)(db2ACS_CB *, db2ACS_ReturnCode *);
    int (*Terminate)(db2ACS_CB *, db2ACS_ReturnCode *);
    int (*BeginOperation)(uint32_t, db2ACS_CB *, db2ACS_ReturnCode *);
    int (*EndOperation)(uint32_t, db2ACS_CB *, db2ACS_ReturnCode *);
    int (*BeginQuery)(db2ACS_QueryInput *, db2ACS_CB *, db2ACS_ReturnCode *);
    int (*GetNextObject)(db2ACS_QueryOutput *, db2ACS_CB *, db2ACS_ReturnCode *);
    int (*EndQuery)(db2ACS_CB *, db2ACS_ReturnCode *);
    int (*Partition)(db2ACS_PathList *, db2ACS_CreateObjectInfo *, db2ACS_CB *,
                     db2ACS_ReturnCode *);
    int (*Prepare)(db2ACS_GroupList *, db2ACS_CB *, db2ACS_ReturnCode *);
    int (*Snapshot)(uint32_t, uint64_t, db2ACS_ReadList *, db2ACS_CB *, db2ACS_ReturnCode *);
    int (*Verify)(db2ACS_PostObjectInfo *, db2ACS_CB *, db2ACS_ReturnCode *);
    int (*Delete)(uint64_t, db2ACS_CB *, db2ACS_ReturnCode *);
    int (*StoreMetaData)(db2ACS_MetaData *, db2ACS_CB *, db2ACS_ReturnCode *);
    int (*RetrieveMetaData)(db2ACS_MetaData *, uint64_t, db2ACS_CB *, db2ACS_ReturnCode *);
    bool all_mapped;
};

// A new instance with a copy of path; absent for an absent path.
acs_library_instance *create_acs_library_instance(krix_std_logger *logger, const char *path);
// dlopen and the fifteen functions in order: 0, or -1 at the first missing
// one (the library stays open until the instance is destroyed).
int load_acs_library(krix_std_logger *logger, acs_library_instance *instance);
void destory_acs_library_instance(krix_std_logger *logger, acs_library_instance *instance);
// Clears the first 1036 bytes of rc, then 0, or 2 with rc's text set.
int check_acs_cb(krix_std_logger *logger, db2ACS_CB *cb, db2ACS_ReturnCode *rc, const char *caller);
