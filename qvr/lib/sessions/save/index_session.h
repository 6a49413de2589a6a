// The thread's index session with the index daemon for a direct save or
// recover: authentication at the server for "qvrindexd", connection, start
// under the thread's index name and name space; a stand-alone session with
// retries; and the dump index session whose entries carry tape positions.
//
// State: the calling thread's sc.index_clnt and sc.index_handle (both
// absent, or a client with an open session). Every call leaves them
// consistent so that index_destroy or qvr_exit finds nothing stale.
#pragma once

#include <cstdint>

struct attr;
struct errinfo;
struct qvr_t;
struct sfhead;
struct XDR;

// "6": the index protocol version asked for.
const char *index_vers_str();
// Opens the index session of record (mode 1 save, 0 recover); an old one is
// destroyed first. attributes are read, not kept.
errinfo *qjmo_index_auth(qvr_t *record, attr *attributes, int mode);
// Closes the thread's index session without ending it.
void index_destroy();
// qjmo_index_auth with "auth mode", "auth server" and "auth index".
errinfo *qvr_direct_index_setup(qvr_t *record, int mode);
// A stand-alone index session (direct set to 1), tried up to 5 times 2 s
// apart (the one sleep) while the failure is one to retry. The connection
// deadlines are read first (mm_load_deadlines): a bad one fails it, printed.
errinfo *qvr_index_connect_setup(const char *server, const char *index_name, int mode);
// Ends the stand-alone session with commit.
void qvr_index_connect_close();
// Ends the thread's index session without commit; the handle is forgotten
// whatever the result.
errinfo *qvr_index_end();

// A dump index session: every save file becomes one index entry at the tape
// position last given. *stream_out (may be absent) receives &sc.sc_xdr, a
// counting stream.
errinfo *qvrdmpix_index_setup(const char *index_server, const char *client, int64_t savetime,
                              XDR **stream_out);
void qvrdmpix_set_tape_position(uint64_t offset, uint64_t length);
// The save-file start hook of a dump index session: the save-file books
// keep the file's header (its record is the entry) and count it.
int32_t dmpix_sf_start(sfhead *head);
// The save-file end hook of a dump index session: always 1; the first
// failure is printed and sets sc_index_failed.
int dmpix_sf_end(XDR *xdrs);
// Ends the dump index session with commit.
errinfo *qvrdmpix_index_end();
