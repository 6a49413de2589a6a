// Index records of a file by its file id (device and inode): the fallback of
// a name lookup when the path moved or is a new link of a saved file, the
// lookup by file id alone, and old-style directory lists (with their
// continuation records) turned into current entry lists.
//
// State: none of its own; lookups use the calling thread's session and the
// process-wide settings of srlookup.h (accept_renames).
#pragma once

#include <cstdint>
#include <string>

#include "backup/save/prior/srlookup.h"

struct fileid;
struct ounixfileid;
struct saverec;
struct uca;

// The newest record with the file id (device, inode) at or before t, its
// attributes decoded and an old-style list converted; by_fileid 0. Absent
// when none is found or it does not decode. Free it with freesr.
srlookup *getsrbyfileid(int64_t t, int64_t inode, int64_t device);

// The record of (device, inode) at t standing for the path in name: tried
// in the new and then the old file-id form. A directory is taken for a
// directory name only (and a file for a file name); a moved directory or
// file keeps its last component unless renames are accepted, and a file of
// several links becomes a hard link to the saved name (*ca changed so). On
// success name holds the record's file name, *rec (owned) the record and
// *ca its attributes; on failure *ca is emptied (a fresh object; absent
// when memory ran out) and nothing is kept.
bool lookup_by_fileid(int64_t inode, int64_t device, int64_t t, std::string &name, uca *&ca,
                      saverec **rec);
// Replaces the old-style directory list of ca by a current entry list,
// fetching continuation records (at t + 10 s) through the index. False
// when memory runs out (ca's contents are then freed).
bool convert_odir_entries(uca *ca, int64_t t);
// The old form (0, device, inode, 0) of a file id as counted bytes in *out
// (owned: free out->fileid_val). False when it cannot be encoded.
bool encode_ounixfileid(const ounixfileid *id, fileid *out);
// The record of an old-form file id as of t (owned), or absent.
saverec *getsrbyofileid(const ounixfileid *id, int64_t t);
