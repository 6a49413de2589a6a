// The local save-set lists: the host's mount table read through the
// portability layer. Safe from any thread.
#pragma once

#include <cstdint>

struct val;

// Mount directories in mount-table order, without duplicates; absent when
// empty; the caller frees the list with vallist_free. *status gets the
// mount table's status (0, 20 or 21); status may be absent.
val *local_saveset_list(int32_t *status);
// As local_saveset_list; the mount directories of non-local file systems are
// appended to *other (when not already there).
val *local_selected_saveset_list(int32_t *status, val **other);
// Mount-point save sets: none on this platform.
val *local_mntpt_saveset_list(int32_t *status);
