// The record of one object being saved, restored or listed, and its
// creation and deletion.
#pragma once

#include <cstdint>

#include "qvr/lib/protocols/objdesc.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/protocols/saverec.h"
#include "xbsa/qxbsa_session.h"

typedef qxbsa_objectdescriptor_t qxbsa_object_descriptor_t;

inline constexpr uint32_t QXBSA_OBJECT_BUFFER_SIZE = 9216;
// The first checksum word that makes an object end without an index entry.
inline constexpr uint32_t QXBSA_DISCARD_CHECKSUM = 0xFFFFFFFFu;

struct asdf_section_writer;
struct asdf_section_reader;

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
    int32_t agent;               // data went through the dedup agent
    asdf_section_writer *pool;   // the data sections being wrapped on workers, if any
    asdf_section_reader *ahead;  // the restore's sections read on and decoded on workers
    int32_t ahead_tried;         // the read-ahead was asked for (absent: read serially)
};

struct qxbsa_object_t {
    saverec record;
    void *file;  // the save path's file handle, absent for a listed object
    ObjectDescriptor descriptor;
    qxbsa_object_descriptor_t stored;
    qxbsa_copyid_t copy_id;
    uint64_t data_size;
    uint32_t magic;
    char attribute_buffer[QXBSA_OBJECT_BUFFER_SIZE];
    uint64_t buffer_size;
    uint64_t object_size;      // from the stored descriptor
    app_metadata_t *metadata;  // decoded application metadata, owned
    qxbsa_object_t *next;
};

int _qxbsa_create_qxbsa_object_t(qxbsa_session_t *s, qxbsa_object_t **out);
// Frees every record of the chain (exported for the database libraries).
extern "C" int _qxbsa_delete_qxbsa_object_t(qxbsa_session_t *s, qxbsa_object_t *o);
int _qxbsa_check_qxbsa_object_t(qxbsa_session_t *s, const qxbsa_object_t *o);
// "SPACE:PATH" of a checked name into a new *out the caller frees (*out
// must be absent); BSA_RC_NULL_OBJECTNAME for an empty part, no message.
int _qxbsa_create_filename(qxbsa_session_t *s, char **out, const ObjectName *name);
// Drops the object's pool without writing what it holds (the object was
// given up; its stream may be closed) and its restore's read-ahead with
// the sections it holds. Safe on any handle.
void _qxbsa_discard_object_data(qxbsa_filehandle_t *fh);
