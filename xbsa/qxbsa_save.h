// Saving objects: the save set that one transaction writes (its attributes,
// stream wrappers, opening at the server with retries and closing by the
// transaction's vote), and each object's header, data sections and end.
#pragma once

#include <cstdint>

#include "qvr/lib/savestream/asm_seam.h"
#include "xbsa/qxbsa_object.h"
#include "xbsa/qxbsa_util.h"

struct asdf_wrapper;
struct asdf_section_writer;
struct qxbsa_glr_t;
struct attr;
struct XDR;

inline constexpr uint32_t QXBSA_SAVE_SECTION_TYPE = 0x3400;
inline constexpr uint32_t QXBSA_AGENT_SECTION_TYPE = 0x7200;
inline constexpr uint32_t QXBSA_MAX_ENCODED_DESCRIPTOR = 8192;
// The first checksum word that makes an object end without an index entry.
inline constexpr uint32_t QXBSA_DISCARD_CHECKSUM = 0xFFFFFFFFu;

// The save path's file handle of one object.
struct qxbsa_filehandle_t {
    fhandle_t fh;        // section state the section writers use
    int32_t status;      // 3 while the data is saved without error
    uint32_t checksum;   // QXBSA_DISCARD_CHECKSUM marks the object for discarding
    int32_t bucketless;  // 1: the object ends with an end section
    uint32_t read_size;
    int32_t read_flag;
    char *buffer;  // the object's attribute buffer
    uint64_t buffer_size;
    int32_t agent;              // data went through the dedup agent
    asdf_section_writer *pool;  // the data sections being wrapped on workers, if any
};

struct qxbsa_saveset_t {
    uint32_t open;
    uint32_t magic;
    XDR *stream;                // the thread's save stream while open
    qxbsa_wrapper_cell *cells;  // the wrappers chosen, head first
    asdf_wrapper *chain;        // the session's own linked copies of them
    uint32_t compr_type;        // the compression wrapper's codec and level
    int32_t compr_level;
    uint32_t size_estimate;
    int64_t save_time;
    qxbsa_object_t *current;
    attr *attrs;
    qxbsa_glr_t *glr;  // the offset map while GLR is on
    attr *glr_attrs;
};

// Operations in the order of the save path; each runs in the call frame.
int _qxbsa_check_qxbsa_saveset_t(qxbsa_session_t *s, const qxbsa_saveset_t *ss);
int _qxbsa_create_qxbsa_saveset_t(qxbsa_session_t *s, qxbsa_saveset_t **slot, ObjectDescriptor *d);
int _qxbsa_open_saveset_session(qxbsa_session_t *s, qxbsa_saveset_t *ss);
int _qxbsa_close_saveset_session(qxbsa_session_t *s, qxbsa_saveset_t *ss, int vote);
int _qxbsa_delete_qxbsa_saveset_t(qxbsa_session_t *s, qxbsa_saveset_t *ss);
int _qxbsa_create_filename(qxbsa_session_t *s, char **out, const ObjectName *name);
int _qxbsa_create_saveset_name(qxbsa_session_t *s, char **out, ObjectDescriptor *d);
int _qxbsa_init_qxbsa_object_t(qxbsa_session_t *s, qxbsa_object_t *o, ObjectDescriptor *d,
                               int64_t save_time, DataBlock *b);
int _qxbsa_init_filehandle(qxbsa_session_t *s, qxbsa_filehandle_t *fh, char *buffer, uint64_t size);
// Replaces the object's save record by a fresh one: the application id, the
// save time and a copy of filename (the caller keeps its own); id and size 0.
int _qxbsa_init_saverecord(qxbsa_session_t *s, qxbsa_object_t *o, ObjectDescriptor *d,
                           const char *filename, int64_t save_time, int32_t application_id);
// The descriptor's createTime as seconds since the epoch (local time), or
// the frame's failure code.
int64_t _qxbsa_get_objectdescriptor_savetime(qxbsa_session_t *s, ObjectDescriptor *d);
int _qxbsa_output_xdr_objectdescriptor(qxbsa_session_t *s, qxbsa_saveset_t *ss, qxbsa_object_t *o);
int _qxbsa_close_create_object_session(qxbsa_session_t *s, qxbsa_object_t *o, qxbsa_saveset_t *ss);
int _qxbsa_read_datablock(qxbsa_session_t *s, void *dst, const DataBlock32 *b, uint32_t size,
                          uint32_t *copied);
// Writes the block as sections of at most the read buffer's size less the
// header room; no frame. *sent: the bytes written. With a usable offset map
// each section gets its record there; a map failure turns the map off and
// does not fail the write.
// Without a map, a save section chain with wrappers before its AES one goes
// through the object's pool (kept in fh->pool until _qxbsa_end_object_data):
// the stream bytes are the same, *sent counts the bytes handed over, and a
// failure of a section handed over earlier fails this call.
int _qxbsa_write_asdf_with_data(XDR *stream, const DataBlock32 *b, qxbsa_filehandle_t *fh,
                                const asdf_wrapper *chain, uint64_t *sent, uint32_t type,
                                qxbsa_glr_t *glr);
// Waits until all of the object's sections handed to its pool are on the
// stream and ends the pool: 0, or BSA_RC_ABORT_SYSTEM_ERROR (fh->status
// ERROR) when one of them was not written. Safe on any handle.
int _qxbsa_end_object_data(qxbsa_filehandle_t *fh);
// Drops the object's pool without writing what it holds (the object was
// given up; its stream may be closed). Safe on any handle.
void _qxbsa_discard_object_data(qxbsa_filehandle_t *fh);

// The bodies behind BSACreateObject, BSASendData, BSAEndData and the save
// set's end at BSAEndTxn.
int qxbsa_save_create_object(qxbsa_session_t *s, ObjectDescriptor *d, DataBlock *b);
int qxbsa_save_send_data(qxbsa_session_t *s, DataBlock32 *b);
int qxbsa_save_end_data(qxbsa_session_t *s);
int qxbsa_save_end_txn(qxbsa_session_t *s, BSA_Vote vote);
// What the session's end releases of the save path and the index session,
// without contacting the server for a save set that is already closed.
void qxbsa_save_release(qxbsa_session_t *s);

extern "C" {
// Appends length bytes of source at the block's fill mark (numBytes) when
// they fit in bufferLen and advances the mark; otherwise records
// BSA_RC_BUFFER_TOO_SMALL with the length and returns it, the block untouched.
int _qxbsa_write_datablock(qxbsa_session_t *s, DataBlock32 *b, const void *source, uint32_t length);
int _qxbsa_senddata32(qxbsa_session_t *s, DataBlock32 *b);
int _qxbsa_set_object_discard(qxbsa_session_t *s);
// Writes the current object's data as the file data sections of the open
// descriptor fd, read from its position to its end (the caller keeps and
// closes fd). BSA_RC_ABORT_SYSTEM_ERROR when a read or a write failed, and
// in a de-duplication session, whose agent would never see the data.
int _qxbsa_save_bsa_data(qxbsa_session_t *s, int fd);
int _qxbsa_init_xdr_objectdescriptor(qxbsa_session_t *s, qxbsa_object_descriptor_t *stored,
                                     ObjectDescriptor *d, DataBlock *b);
}
