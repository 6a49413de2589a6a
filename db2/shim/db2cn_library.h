// The full vendor library as the connector loads it: opened by path with
// its seven entry points mapped.
#pragma once

#include <cstdint>

#include "db2/db2_vendor.h"

struct krix_std_logger;

// Invariant: all_mapped is true exactly when every entry point is set.
struct vend_library_instance {
    void *handle;
    void *session;  // the vendor control block of the library's sqluvint
    char *path;     // owned
    int (*sqluvint)(Init_input *, Init_output *, Return_code *);
    int (*sqluvget)(void *, Data *, Return_code *);
    int (*sqluvput)(void *, Data *, Return_code *);
    int (*sqluvend)(int32_t, void *, Init_output *, Return_code *);
    int (*sqluvdel)(Init_input *, Init_output *, Return_code *);
    int (*db2VendorQueryApiVersion)(uint32_t *);
    int (*db2VendorGetNextObj)(void *, db2VendorQueryInfo *, Return_code *);
    bool all_mapped;
};

// A new instance holding a copy of path; absent for an absent path.
vend_library_instance *create_vend_library_instance(krix_std_logger *logger, const char *path);
// dlopen(RTLD_NOW | RTLD_GLOBAL) and the seven symbols: 0, or -1 at the
// first one missing (the library stays open).
int load_vend_library(krix_std_logger *logger, vend_library_instance *instance);
void destory_vend_library_instance(krix_std_logger *logger, vend_library_instance *instance);
