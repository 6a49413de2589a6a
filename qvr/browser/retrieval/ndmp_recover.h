// NDMP recovers: the marked NDMP entries of the browse tree grouped per NDMP save set
// and handed to the external NDMP recover program, a few programs at a time, each
// reading its request from a file on its standard input.
//
// Runs on the thread that runs the command; the children are processes. Entries that
// are handed over leave the tree. The program is started by its absolute path (the
// installation's bin directory, else found through PATH); nothing here exits or
// signals this process.
#pragma once

#include <cstdint>

struct browse_entry;
struct errinfo;

// Collects the marked NDMP entries under root and runs their recovers; the error of
// the last failing program, the last start failure when a save set's program never
// started, 144019 when nothing was collected (the tree below root is then freed), or
// none. The error is the caller's.
errinfo *do_ndmp_retrieve(browse_entry *root);

// Whether the NDAR or DDAR collection is on for the client: QVR_NDMP_NDAR or
// QVR_NDMP_DDAR ("y" or "yes") when set, else the client's marker file in the
// debug directory.
bool use_ndar(const char *client);
bool use_ddar(const char *client);
// Sets the NDMP_ and QVR_NDMP_ variables of the client's environment file
// (debug directory, ndmp_config, the client's name); a file that is not root's, is
// group- or other-writable, is no plain file, or a client name with "/" is ignored.
void load_ndmp_environment(const char *client);
// Changes back to the file modules' home directory; a failure is traced.
void restore_home_dir();
// The number of recover programs run at a time: NDMP_RECOVER_LIMIT, 2 when unset,
// at least 1 (message 83578 for an unusable value).
int ndmp_recover_limit();
