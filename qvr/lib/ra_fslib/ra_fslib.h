// The file-system browsing messages every agent answers: directory
// listings (in parts for asynchronous requests), the mount table, making and
// removing directories, opening a share, and the clean-up at "disconnect".
//
// State (main thread only): the NFS connection descriptor of the last NFS
// "open remote share" (-1 none), replaced by the next one and closed at
// "disconnect"; requests with "is_nfs" go over it. The index browse is
// ra_index.h's, ended here at "disconnect" too.
#pragma once

#include <string>

#include "cvn/libgtb/obj.h"

// 1 when msgtype is a browsing message answered here.
int ra_fslib_is_message(const char *msgtype);
// One browsing message: objects go to *reply (head first for listings); an
// error object the caller frees, or absent.
gt_obj_t *ra_fslib_message_handler(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply);

// The "path id" and "datazone id" of a device serial file's bytes (an
// attribute list in XDR form); false when they do not decode. Either may
// come back empty.
bool ra_fslib_decode_serial(const char *bytes, unsigned len, std::string *path_id,
                            std::string *datazone_id);
