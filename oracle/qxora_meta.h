// The metadata recorded with a proxy-copy backup piece: the two record
// formats SBTPC_MAGIC1 (read only) and SBTPC_MAGIC2, their XDR routines, and
// the handle through which they are built, encoded and read back from the
// client attributes of the piece's index entry.
//
// A handle belongs to one caller on one thread. Errors are module error
// objects of area 111 (code 118: unreadable metadata, 119: not encodable).
#pragma once

#include <cstdint>

#include "module/log/tqv_logger.h"
#include "module/session/tqv_index.h"
#include "module/util/tqv_error.h"
#include "rpc/lib/xdr/xdr.h"

constexpr uint64_t SBTPC_MAGIC1 = 0x04382947;
constexpr uint64_t SBTPC_MAGIC2 = 0x09262002;
constexpr uint64_t QXORA_NO_METADATA = 0x02348762;
// The index entry's client-attribute type of metadata wrapped in an
// application-metadata record, and the "object metadata type" of a proxy copy.
constexpr uint64_t QXORA_WRAPPED_METADATA = 0x08081966;
constexpr uint64_t QXORA_OBJECT_METADATA_TYPE = 0x05281983;
constexpr uint32_t QXORA_META_STRING_MAX = 4096;
// The longest MAGIC2 record: its fixed 56 bytes and four full strings.
constexpr uint32_t QXORA_MAGIC2_MAX = 56 + 4 * QXORA_META_STRING_MAX;
constexpr int QXORA_AREA_META = 111;

struct qxora_common_metadata_t {
    char *canonical_name;
    bool_t flag;
    char *text;
    int32_t source_type;  // 1 regular file, 9 raw device
    char *source_name;
    uint64_t start_size;
    uint64_t header_size;
    uint64_t data_size;
};

struct sbtpc_magic1_t {
    uint32_t magic;
    qxora_common_metadata_t common;
    int64_t data_save_time;
};

struct sbtpc_magic2_t {
    uint32_t magic;
    uint32_t size;  // the whole encoded record, magic and size included
    qxora_common_metadata_t common;
    char *sid;
};

struct qxora_metadata_t {
    uint64_t magic;
    void *record;   // owned: sbtpc_magic1_t or sbtpc_magic2_t by magic
    char *encoded;  // owned
    uint32_t encoded_len;
    tqv_logger_t logger;  // not owned
};

// Absent strings encode empty; decoding allocates them (free with
// __qjmo_xdr_free).
bool_t xdr_sbtpc_magic1_t(XDR *xdrs, sbtpc_magic1_t *record);
bool_t xdr_sbtpc_magic2_t(XDR *xdrs, sbtpc_magic2_t *record);

// An empty handle (magic 0), none without memory; logger may be none.
qxora_metadata_t *qxora_create_metadata(tqv_logger_t logger);
// None is fine.
void qxora_destroy_metadata(qxora_metadata_t *meta);
tqv_error_t qxora_check_metadata(const qxora_metadata_t *meta);
// Replaces the handle's record by a zeroed one of that format; *record
// points into the handle.
tqv_error_t qxora_allocate_magic1_metadata(qxora_metadata_t *meta, sbtpc_magic1_t **record);
tqv_error_t qxora_allocate_magic2_metadata(qxora_metadata_t *meta, sbtpc_magic2_t **record);
// Encodes the record into encoded; a MAGIC2 record's size then holds the length.
tqv_error_t qxora_xdr_metadata(qxora_metadata_t *meta);
// Decodes the metadata of the piece from its index record (ssinfo->match);
// an entry without a known magic makes a no-metadata handle. A record that
// does not decode whole fails and leaves the handle empty. Chunks of a long
// MAGIC2 record are looked up in index under the piece's name.
tqv_error_t qxora_get_metadata(qxora_metadata_t *meta, tqv_index_t index, const char *name,
                               const tqv_ssinfo_s *ssinfo);
// Builds encoded (total bytes, at most QXORA_MAGIC2_MAX) from the first
// bytes and the entries "<name><1>", "<name><2>", ...
tqv_error_t qxora_assemble_metadata(qxora_metadata_t *meta, const char *name, tqv_index_t index,
                                    uint32_t total, const char *first, uint32_t first_length);
// The common part inside the handle's record (not a copy).
tqv_error_t qxora_common_metadata(qxora_metadata_t *meta, qxora_common_metadata_t **common);
