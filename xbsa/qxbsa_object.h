// The record of one object being saved, restored or listed, and its
// creation and deletion.
#pragma once

#include <cstdint>

#include "qvr/lib/protocols/objdesc.h"
#include "qvr/lib/protocols/saverec.h"
#include "xbsa/qxbsa_session.h"

typedef qxbsa_objectdescriptor_t qxbsa_object_descriptor_t;

inline constexpr uint32_t QXBSA_OBJECT_BUFFER_SIZE = 9216;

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
