// What the MySQL agent's handlers share: the four error kinds, request
// attributes, reply objects and the entry/exit trace. No state.
#pragma once

#include "remagents/common/ra/rautil.h"

#include <string>

#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/obj.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "module/util/tqv_error.h"

namespace mysqlra {

// Severity 16, reason 24, at the caller's position.
gt_obj_t *out_of_memory(const char *file, int line);
// Severity 4, reason 51: message 178165.
gt_obj_t *conversion_error();
// Severity 16, reason 36.
gt_obj_t *unsupported_feature();
// A message error (severity 4, reason 43, level 1) with the record's
// rendered text; the record is freed. None for none.
gt_obj_t *from_errinfo(errinfo *err);
// The same with the module error's localised text; the error is destroyed.
gt_obj_t *from_tqv_error(tqv_error_t err);

// Appends obj (which the list then owns); on failure frees it and gives the
// out-of-memory error.
gt_obj_t *append(gt_objlist_t *reply, gt_obj_t *obj);

// "Entering"/"Exiting" lines at trace level 7.
struct Trace {
    const char *name;
    explicit Trace(const char *n) : name(n) { DPRINTF(7, "Entering %s.\n", name); }
    ~Trace() { DPRINTF(7, "Exiting %s.\n", name); }
    Trace(const Trace &) = delete;
    Trace &operator=(const Trace &) = delete;
};

}  // namespace mysqlra

#define MYSQLRA_OOM() mysqlra::out_of_memory(__FILE__, __LINE__)
#define MYSQLRA_REPLY(type) ra_reply_object(__FILE__, __LINE__, (type))
