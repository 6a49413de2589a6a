// DB2's walk over the answer of an image or log look-up: one object per
// call, the first being the one the session start found.
#pragma once

#include "db2/db2_vendor.h"

extern "C" {
// 21 with *info filled (empty for another instance's log), 14 at the end,
// 30 when the continuation fails; the look-up ends (status 5) with 14 or 30.
int db2VendorGetNextObj(void *pVendorCB, db2VendorQueryInfo *info, Return_code *rc);
}
