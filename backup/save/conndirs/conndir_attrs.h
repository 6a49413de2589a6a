// Client attributes of directory records that have no file on disk: copied
// from a prepared record, or made from a file-history record (node number,
// size, times, mode, owner, group and link count) in the UNIX form.
#pragma once

#include <cstdint>

struct sv_t;
struct uca;

// A file-history record; zero-fill it before use.
struct fh_record {
    uint64_t node;
    uint64_t size;
    uint64_t first_time;   // modification
    uint64_t second_time;  // access
    uint64_t third_time;   // change
    uint64_t mode;
    uint64_t owner;
    uint64_t group;
    uint64_t links;
    uint64_t win_attrs;
    int ns_kind;
    uint64_t source_node;  // the file id when not 0
};

// Fills out from prepared (a byte copy: its owned parts other than the list
// are shared, so only one of the two is freed) or, without one, as a
// directory of mode 040755 whose times are now (qj_time), in the client's
// form (ndmp_ca_setup). Either way out
// takes sv's entry list (dropped when out is no directory) and sv's list is
// left empty. 3 (OK), or 4 for a skipped entry.
int conndir_ca_setup(sv_t *sv, const uca *prepared, uca *out);
// The UNIX attributes of r into out (cleared first). A directory takes sv's
// entry list, a symbolic link the target text "..." (out owns both); a
// regular file of 4 GiB or more keeps its size in the 64-bit extension. A
// file type the form has no code for is dropped from sv's pending list
// (the entry named by sv_fname): 4. Otherwise 3.
int ndmp_ca_ux_setup(sv_t *sv, const fh_record *r, uca *out);
