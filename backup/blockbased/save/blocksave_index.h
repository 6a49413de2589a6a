// The client file index entry of a block-based save set: one record, the
// save set's name as a regular file of the image's size at the save time,
// stored through an index session of its own (name space 61).
//
// Runs on the save program's thread. Handles passed in and out are the
// caller's between connect and end; every error record is the caller's.
#pragma once

#include <cstdint>

struct attr;
struct CLIENT;
struct errinfo;
struct index_handle_t;
struct uca;
class blocksavevars;

// Connects, stores the record and ends the session with commit; a failure of
// any step is returned (the store failure also posted) and the session is
// ended or released either way.
errinfo *blocksave_add_index_entry(blocksavevars *vars, attr *ss_attrs, int64_t savetime);
// Authentication, credentials and connection for "qvrindexd" on the thread's
// server, then a save session for client in name space 61 (a busy index is
// tried again every 20 s for an hour of the one clock).
// Each failure is posted once here and returned; what was made stays in
// *client_handle / *session for blocksave_index_end to release.
errinfo *blocksave_index_connect(const char *client, index_handle_t **session,
                                 CLIENT **client_handle, attr *ss_attrs);
// Stores the one record of ssname; its size is the variables' image size.
// Encoded attributes above 8192 bytes are refused, nothing is stored.
errinfo *blocksave_index_store(const char *ssname, index_handle_t *session, int64_t savetime);
// Fills o as the image's UNIX attributes: a regular UTF-8 named file, one
// link, all three times the save time, a 64-bit size from 2^32 on. Returns o.
uca *blocksave_index_attributes(uca *o, int64_t savetime, uint64_t size);
// Ends an open session with commit ("Added the file index." on success),
// then releases both handles; both are absent afterwards whatever happened.
errinfo *blocksave_index_end(index_handle_t **session, CLIENT **client_handle);
// Frees a session handle left without end and destroys the client.
void blocksave_index_release(index_handle_t **session, CLIENT **client_handle);
