// Creation and freeing of console objects, and the tracking of live ones.
//
// State: the tracking level (9 unless gt_usage_set_level changes it) and the
// process-wide usage table of live tracked objects (key and element: the
// object's address), created by the first tracked creation and dropped by
// gt_usage_dump. Tracking is on while the debug level (Debug) is at or above
// the tracking level, tested anew at every creation, free and dump. A
// process mutex guards the table pointer; the table has its own lock.
#pragma once

#include "cvn/libgtb/gt_table.h"
#include "cvn/libgtb/obj.h"

// Stores a new empty object in *out; when tracking is on it records file and
// line as meta attributes "filename" and "line" and registers the object.
// 0 only for an absent out.
int gt_obj_alloc(const char *file, int line, gt_obj_t **out);
// Frees both lists and the object (1, also for absent). With tracking on, an
// object the table does not know is reported at debug level 0 and freed.
int gt_obj_free(gt_obj_t *obj);
// With tracking on: reports the number of live objects at debug level 0,
// calls report(object, pointer to 1) for each, then drops the table.
void gt_usage_dump(gt_table_each_fn report);
void gt_usage_set_level(int level);
// The live usage table, or absent; for tests and the dump.
gt_table_t *gt_usage_table();

// The library's own creation site.
#define GT_OBJ_ALLOC(out) gt_obj_alloc(__FILE__, __LINE__, (out))
