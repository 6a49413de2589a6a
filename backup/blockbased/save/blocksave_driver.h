// The block-based save driver: one volume save set written as a block
// image inside the save program's open session, recorded with the storage
// daemon and in the client file index.
//
// Runs on the save program's thread; error records returned are the
// caller's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "liblocal/data/qjuuid.h"

struct attr;
struct errinfo;

// Saves the save set prepared by bbb_init_vars: level, snapshot, image,
// metadata, index entry. Any failure is returned (the storage daemon is told
// status 1) and the volume's backup session is aborted; the variables keep
// level, names, paths and image size but no volume afterwards.
errinfo *bbb_block_save(const char *ssname, attr *attrs, int64_t savetime);

// The volume session's type bits from the three switches and the level
// (10: incremental); 0 when every switch is off, which the session refuses.
int blocksave_session_type(bool no_shadow, bool no_parser, bool no_tracking, int level);

// The two folder numbers (0 to 99) of a save set id: its private number in
// decimal, hashed with seed 0.
void blocksave_folder_numbers(const qjui_t *ssid, int *f1, int *f2);

// The image's relative path "..\..\F1\F2\S" into out (cut to size).
void blocksave_vhdx_path(char *out, size_t size, int f1, int f2, const char *ssid_text);
