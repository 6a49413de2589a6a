// The vendor storage API as the shim exports it to DB2: each call becomes one
// exchange with the session's connector. Nothing throws, nothing aborts
// DB2's process; the shim's own codes are 2 (bad handle) and 25 (I/O).
// Calls of one session come one after another; sessions may run on several
// threads at once, each with a connector of its own.
#pragma once

#include <cstdint>

#include "db2/db2_vendor.h"
#include "db2/shim/db2cn_wire.h"

extern "C" {
int sqluvint(Init_input *in, Init_output *out, Return_code *rc);
int sqluvget(void *handle, Data *data, Return_code *rc);
int sqluvput(void *handle, Data *data, Return_code *rc);
int sqluvend(int32_t action, void *handle, Init_output *out, Return_code *rc);
int sqluvdel(Init_input *in, Init_output *out, Return_code *rc);
int db2VendorGetNextObj(void *handle, db2VendorQueryInfo *info, Return_code *rc);
// Always 10050000.
int db2VendorQueryApiVersion(uint32_t *version);
}

// 0, or 2 with rc set when the handle or its connector is absent.
int check_vendor_cb(krix_std_logger *logger, wrapper_cb *cb, Return_code *rc, const char *caller);
