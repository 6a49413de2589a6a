// Bringing one stored object back: the recover list of its save set, the
// recover session and stream, the object's header read from the stream,
// and its data handed out block by block until the end section.
#pragma once

#include <cstdint>

#include "qvr/lib/protocols/qvrd_rec.h"
#include "xbsa/qxbsa_object.h"
#include "xbsa/qxbsa_records.h"

struct attr;
struct errinfo;
struct rlist_t;
struct rm_session_v2;
struct ss_t;
struct ssnchnl;
struct XDR;
struct asdf_hdr;

int _qxbsa_create_qxbsa_restore_t(qxbsa_session_t *s, qxbsa_restore_t **slot);
int _qxbsa_delete_qxbsa_restore_t(qxbsa_session_t *s, qxbsa_restore_t *r);
int _qxbsa_create_rlist_t(qxbsa_session_t *s, rlist_t **out, const qxbsa_object_t *o);
int _qxbsa_open_restore_session(qxbsa_session_t *s, qxbsa_restore_t *r, const qxbsa_object_t *o);
int _qxbsa_close_restore_session(qxbsa_session_t *s, qxbsa_restore_t *r);
// 0 with a new object record, BSA_RC_NO_MORE_DATA at the stream's end.
int _qxbsa_read_xdr_objectdescriptor(qxbsa_session_t *s, qxbsa_object_t **out, qxbsa_restore_t *r);
// Makes the header matching `want` (name, save time, copy id) current, earlier objects consumed
// unread; BSA_RC_OBJECT_NOT_FOUND when the stream ends first, another failure when it cannot be
// read, neither leaving a current object. Enters no call frame; `want` is only read.
int qxbsa_restore_read_wanted(qxbsa_session_t *s, qxbsa_restore_t *r, const qxbsa_object_t *want);
// The next section into the thread's restore cache: BSA_RC_MORE_DATA,
// BSA_RC_NO_MORE_DATA for the end section, or a failure; a section that
// does not unwrap is a failure, never skipped. With dst, the first data
// bytes of a plain checked section (at most room) go straight there and
// *placed counts them; they count only with BSA_RC_MORE_DATA.
int _qxbsa_read_asdf_section(qxbsa_session_t *s, qxbsa_restore_t *r, qxbsa_object_t *o,
                             unsigned char *dst = nullptr, size_t room = 0,
                             size_t *placed = nullptr);
// Reads and unwraps one section of the object from stream into the thread's
// restore cache (its first data bytes to dst as above); no frame. 0 with *h
// set (the cache's), or BSA_RC_ABORT_SYSTEM_ERROR with the cache emptied.
int _qxbsa_read_and_unwrap_asdf_section(qxbsa_session_t *s, XDR *stream, qxbsa_object_t *o,
                                        asdf_hdr **h, unsigned char *dst = nullptr, size_t room = 0,
                                        size_t *placed = nullptr);

// Dedup progress as the restore's job sees it, without a storage-daemon
// client: absent when the restore has no job channel.
errinfo *_qxbsa_dedup_restore_session_progress(qxbsa_session_t *s);

// The work behind BSAGetObject and BSAGetData.
int qxbsa_restore_get_object(qxbsa_session_t *s, ObjectDescriptor *d, DataBlock *b);
extern "C" int _qxbsa_getdata32(qxbsa_session_t *s, DataBlock32 *b);
// Ends the session's restore when it has one: 1 when there was one.
int qxbsa_restore_end(qxbsa_session_t *s);
// The clone id of the object's save set in the recover pool, 0 without one.
extern "C" int _qxbsa_get_cloneid(qxbsa_session_t *s, const qxbsa_object_t *o, int64_t *cloneid);
