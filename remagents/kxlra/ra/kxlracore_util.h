// What the Lotus agent's handlers share: the two error kinds, request
// reads, reply objects with repeated attributes, the entry/exit trace.
// No state.
#pragma once

#include "remagents/common/ra/rautil.h"

#include <initializer_list>

#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/obj.h"
#include "messages/debug.h"
#include "messages/msgrec.h"

namespace kxlra {

// Severity 16, reason 24, carrying source and line.
gt_obj_t *out_of_memory(const char *source, int line);
// Severity 4, reason 43 with the numbered text (no '%' of it is read).
gt_obj_t *message_error(int number, const char *text);
// The same from a record, rendered in the console's locale; the record is
// freed. None for none.
gt_obj_t *from_errinfo(errinfo *err);

// Whether the request carries the attribute at all.
bool request_has(gt_obj_t *request, const char *name);
// A new object of that "object_type"; none when memory runs out.
gt_obj_t *reply_object(const char *type);
// Appends a new string attribute name (one value, none for no value), even
// when the object holds one of that name already. False when out of memory.
bool add_string(gt_obj_t *obj, const char *name, const char *value);
// Appends obj (the list then owns it); on failure frees it and gives the
// out-of-memory error of source.
gt_obj_t *append(gt_objlist_t *reply, gt_obj_t *obj, const char *source);
// A reply of type with one attribute name per value, appended.
gt_obj_t *answer_names(gt_objlist_t *reply, const char *type, const char *name,
                       std::initializer_list<const char *> values, const char *source);

// "Entering"/"Exiting" lines at debug level 6.
struct Trace {
    const char *name;
    explicit Trace(const char *n) : name(n) { DPRINTF(6, "Entering %s.\n", name); }
    ~Trace() { DPRINTF(6, "Exiting %s.\n", name); }
    Trace(const Trace &) = delete;
    Trace &operator=(const Trace &) = delete;
};

}  // namespace kxlra

#define KXLRA_OOM() kxlra::out_of_memory("kxlracore", __LINE__)
