// Directory records made from file-history records (node number, size,
// times, mode, owner, group, link count): the UNIX or Windows attributes by
// the client's name space, the walk's set-up that takes them, an entry
// saved without data, and a directory saved with its index entry list.
#pragma once

struct fh_record;
struct sv_t;
struct uca;

// The Windows form (kind 3) of r into out (cleared first): a directory
// takes sv's entry list (sv's list left empty) and the flag 0x10; the
// record's own flags count only when r is of name-space kind 2. 3.
int ndmp_ca_nt_setup(sv_t *sv, const fh_record *r, uca *out);
// The Windows form when the client's separator is a backslash, else the
// UNIX one (ndmp_ca_ux_setup): 3, or 4 for a file type that is skipped.
int ndmp_ca_setup(sv_t *sv, const fh_record *r, uca *out);
// Sets up the walk's file I/O table and makes ndmp_ca_setup its attribute
// set-up; ca_setup's status argument then carries an fh_record.
void use_ndmp_ca_setup();
// Writes sv's save record with attrs and ends its save file without data
// on sv's stream: 3, or 5 (also without a session).
int save_entry_no_data(sv_t *sv, uca *attrs);
// Saves sv's directory ("D/") with its entry list merged into that of its
// newest index record (or, without one, as a synthesized directory) through
// the walk's save function on sv's stream; sv's list is consumed. The walk
// result; the walk's attribute set-up is the one it found.
int save_conndir_from_index(sv_t *sv);
