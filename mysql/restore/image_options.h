// The option record of one block-based image recovery: the target volume,
// the save set and the image attributes the restore flows read. Strings are
// the record's owner's; the flows read them and never keep them.
#pragma once

#include <cstdint>

struct bbb_options {
    char *target = nullptr;            // mount point or device; a trailing '/' is cut in place
    char *saveset_name = nullptr;      // for the messages
    char *ssid = nullptr;              // the save set's id text, for fetching its record again
    uint64_t bat_offset = 0;           // BBB_VHDX_BAT_OFFSET
    uint64_t bat_length = 0;           // BBB_VHDX_BAT_LENGTH
    int64_t start_volume_offset = 0;   // BBB_START_VOLUME_OFFSET
    int64_t backup_volume_length = 0;  // BBB_BACKUP_VOLUME_LENGTH
};
