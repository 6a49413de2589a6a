// The Lotus agent's "comm_kxl" messages: the installation directory of the
// DB2 vendor library libkrixdb2. No state of its own (the installation
// directory is the process's, found once). One thread.
#pragma once

#include "cvn/libgtb/obj.h"

// Answers "comm_kxl_get_libkrixdb2"; any other type returns none and
// appends nothing. Reply objects go to *reply, which owns them.
gt_obj_t *comm_kxl_message_handler(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply);
// One object "comm_kxl_get_libkrixdb2" with "libkrixdb2 path": the
// product's installation directory, or "not found"; fails only when out
// of memory.
gt_obj_t *comm_kxl_get_libkrixdb2(gt_obj_t *request, gt_objlist_t *reply);
