// The common file messages every agent passes on: file checks, reading and
// writing small text files, canonical paths, node kinds and devices, the
// snapshot technology check, the shutdown notice, and the internal error
// for a message type nobody handles.
#pragma once

#include "cvn/libgtb/obj.h"

// Called by each agent's ra_message_handler for every type it does not
// answer. An error object (the caller frees) or absent; "write file" frees
// *reply and leaves it absent (the console gets no list). Main thread only.
gt_obj_t *comm_message_handler(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply);

// Gives the file to the user and the user's primary group; false for an
// unknown user or a refused change.
bool comm_chown_file(const char *path, const char *user);
