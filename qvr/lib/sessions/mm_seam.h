// The storage-daemon operations that immediate save and recover and the
// save-stream writers call, before the session layer that owns them exists.
// Each call forwards to a table of operations; the table installed at start
// works over the media daemon's real stubs (mmd_prot.h) through the calling
// thread's binding, and tests or the session layer replace it.
#pragma once

#include <cstdint>

#include "qvr/lib/protocols/mmd_rec.h"

struct attr;
struct CLIENT;
struct errinfo;
struct saverec;
struct ss_t;
struct XDR;

// The session's binding to the storage node's media daemon: the handle
// (program 390104 version 5 over TCP) and the node's host name. Both belong
// to the session layer.
struct mm_binding {
    CLIENT *clnt;
    char *host;
};

// The answer of qvr_lookup: status 0 with the found record (owned, free
// with xdr on __xdr then free()), otherwise the status.
struct qvr_lookup_reply {
    int32_t status;
    saverec *rec;
};

struct mm_seam_ops {
    errinfo *(*mm_sstart)(mm_binding *b, ss_t *req, int zero, ssid_t *ssid);
    errinfo *(*mm_job_sstart)(mm_binding *b, ss_t *req, int zero, ssid_t *ssid, attr *attrs);
    errinfo *(*mm_mark)(mm_binding *b, const ssid_t *ssid, uint64_t nfiles);
    errinfo *(*mm_ichunk_setup)(mm_binding *b, const ssid_t *ssid, ichunk_setup_results *out);
    errinfo *(*mm_ichunk)(mm_binding *b, const ssid_t *ssid, uint32_t count,
                          const ichunk_t *entries);
    errinfo *(*qvr_mm_xdr_flush)();
    errinfo *(*qvr_mm_chunk_flush)();
    errinfo *(*qvr_lookup)(const char *key, int qualifier, qvr_lookup_reply *reply);
    errinfo *(*qvr_datazone_key)(unsigned char key[32]);
};

// Replaces the table (copied); absent restores the table over the stubs.
// Install before threads call through it.
void mm_seam_set_ops(const mm_seam_ops *ops);
// The table over the stubs, for doubles that replace only some slots.
const mm_seam_ops *mm_seam_default_ops();

// Starts a save set at the storage daemon: procedure 65 with the calling
// thread's job id as "job id", falling back to 55 when the node answers that
// the procedure is unavailable. *ssid is sent and replaced by the new id.
// A retryable refusal (status 2) comes back with code -13. Without a
// binding: message 4160 "Unable to contact qvrmmd, no handle" (code 55180).
errinfo *mm_sstart(mm_binding *b, ss_t *req, int zero, ssid_t *ssid);
// The same with the session's start attributes (not kept).
errinfo *mm_job_sstart(mm_binding *b, ss_t *req, int zero, ssid_t *ssid, attr *attrs);
// Marks the media (procedure 40, one-way: an RPC time-out counts as sent).
errinfo *mm_mark(mm_binding *b, const ssid_t *ssid, uint64_t nfiles);
// Procedure 42 with the immediate version. A reply without a segment name or
// with size 0 is an error (type 2 number 10); on success the caller owns
// *out (free with xdr_ichunk_setup_results on __xdr).
errinfo *mm_ichunk_setup(mm_binding *b, const ssid_t *ssid, ichunk_setup_results *out);
// Procedure 43, one-way, with the batch's entries (not kept).
errinfo *mm_ichunk(mm_binding *b, const ssid_t *ssid, uint32_t count, const ichunk_t *entries);
// Pushes the thread's save stream (stream control 6); on failure message
// 71484 "xdr flush for mm session failed" (code 25012) and the session is
// marked failed.
errinfo *qvr_mm_xdr_flush();
// As qvr_mm_xdr_flush, then records the checkpoint (procedure 66).
errinfo *qvr_mm_chunk_flush();
// Looks a path up through the session; with nothing installed an error.
errinfo *qvr_lookup(const char *key, int qualifier, qvr_lookup_reply *reply);
// The server's data-zone key; with nothing installed an error.
errinfo *qvr_datazone_key(unsigned char key[32]);
