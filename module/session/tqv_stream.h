// The module stream: one save file's bytes in the save-stream format over
// an XDR stream (header, data sections or buckets, end section, checksum).
// Underneath: the thread's save stream (backup), a recover stream the
// stream starts itself (storage-daemon restore), a stdio stream over a
// save-set file (file restore, owned), or the dedup agent's data streams.
//
// State: mode (0 none, 1 backup, 2 storage-daemon restore, 4 file restore,
// 5 to the agent, 6 from the agent) and state (a bit: INIT, OPEN,
// SFHEAD_WRITTEN, SFHEAD_READ, CLOSED, ERROR). Invariants: asdf_buf is
// asdf_buf_header + 56 whenever the buffer exists; cache_ptr lies inside the
// last block read with cbytes bytes behind it; a stream in ERROR fails every
// checked operation. A stream belongs to one thread (it reads the thread's
// qvr_t and asm_t). All errors have area 1 unless a comment says otherwise.
#pragma once

#include <cstdint>
#include <cstdio>

#include "module/util/tqv_error.h"
#include "module/log/tqv_logger.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "rpc/lib/xdr/xdr.h"

struct sfhead;
struct val;

enum {
    TQV_STREAM_MODE_NONE = 0,
    TQV_STREAM_MODE_BACKUP = 1,
    TQV_STREAM_MODE_MMD_RESTORE = 2,
    TQV_STREAM_MODE_FILE_RESTORE = 4,
    TQV_STREAM_MODE_DV_WRITE = 5,
    TQV_STREAM_MODE_DV_READ = 6,
};
enum {
    TQV_STREAM_INIT = 0,
    TQV_STREAM_OPEN = 1,
    TQV_STREAM_SFHEAD_WRITTEN = 2,
    TQV_STREAM_SFHEAD_READ = 4,
    TQV_STREAM_CLOSED = 8,
    TQV_STREAM_ERROR = 16,
};
// Flag bits of the backup initialisation.
enum { TQV_STREAM_COMPRESS = 1, TQV_STREAM_AES = 2, TQV_STREAM_CRC = 4 };

constexpr uint32_t TQV_STREAM_HEAD_BYTES = 56;
constexpr uint64_t TQV_STREAM_BUF_SIZE = 0x8000;
constexpr uint32_t TQV_STREAM_BUCKET_MAX = 9000;

struct tqv_stream_s {
    int32_t mode;
    int32_t state;
    int32_t server_independent;
    ::XDR *XDR;  // not owned, except file_xdr of a file restore
    fhandle_t f;
    int32_t compression;
    uint32_t compr_type;  // the compression wrapper's codec; 0: the LZ codec
    int32_t compr_level;
    int32_t aes;
    int32_t crc;
    uint64_t asdf_buf_size;
    uint32_t asdf_type;
    asdf_hdr *asdf_header;
    unsigned char *asdf_buf_header;  // owned
    unsigned char *asdf_buf;
    int64_t save_time;
    int32_t use_asdf;
    uint64_t runcount;
    unsigned char *cache;
    unsigned char *cache_ptr;
    uint64_t cbytes;
    char bucket_buf[TQV_STREAM_BUCKET_MAX];
    int32_t at_end;           // the end of the save file's data was read
    int32_t read_failed;      // a section did not unwrap: no later read of the file gives data
    rstart_reply rs_reply;    // the recover start's reply (owned)
    rstatus_reply rs_status;  // the recover end's reply (owned)
    FILE *file;               // file restore: the save-set file (owned)
    ::XDR file_xdr;           // file restore: the stream over it (owned)
    tqv_logger_t logger;
};
typedef tqv_stream_s *tqv_stream_t;

// The storage-daemon restore pauses 30 s (the one sleep) between
// recover-start tries and between asks for the grant, and asks for a grant
// at most 120 times (an hour).
constexpr int64_t TQV_STREAM_PAUSE_MS = 30000;
constexpr int32_t TQV_STREAM_GRANT_ASKS = 120;

// A zeroed stream in mode 0, state INIT; none only when memory fails.
tqv_stream_t tqv_stream_create(tqv_logger_t logger, int32_t server_independent);
// Backup on the thread's save stream (qvr_t sc.sc_xdr); flags as above.
tqv_error_t tqv_stream_backup_init(tqv_stream_t stream, uint32_t asdf_type, uint32_t flags);
// Starts and binds a recover of one chunk; retries < 0 still makes one call.
// The grant wait asks at most grant_max_asks times when that is set.
tqv_error_t tqv_stream_mmd_restore_init(tqv_stream_t stream, const char *server, const char *client,
                                        uint32_t name_space, uint64_t list_value64,
                                        int32_t list_value32, uint64_t chunk_value1,
                                        uint64_t chunk_value2, const val *phrases, int32_t retries,
                                        int64_t timeout);
// Reads directory/<ssid in text form 2>; an empty directory is the instance's
// temporary directory. The file is closed by close or destroy.
tqv_error_t tqv_stream_file_restore_init(tqv_stream_t stream, const char *directory,
                                         const qjui_t *ssid);
// Agent streams over the agent's data connection (xdr not owned).
tqv_error_t tqv_stream_dvagent_read_init(tqv_stream_t stream, ::XDR *xdr);
tqv_error_t tqv_stream_dvagent_write_init(tqv_stream_t stream, uint32_t asdf_type, ::XDR *xdr);

// The codec and level of the compression wrapper, in the words the
// compression directive takes ("-gzip -1"); none or blank: the LZ codec.
// Refused words fail (TQV_ERR_INVALID) and leave the stream's choice.
tqv_error_t tqv_stream_set_compression_mode(tqv_stream_t stream, const char *words);
tqv_error_t tqv_stream_write_sfhead(tqv_stream_t stream, sfhead *head);
// head is the caller's record, filled by decoding (free with xdr_sfhead).
tqv_error_t tqv_stream_read_sfhead(tqv_stream_t stream, sfhead *head);
// One data section through the stream's wrapper chain. The AES key routine
// is installed before each write, so restores in the process never swap it.
tqv_error_t tqv_stream_write(tqv_stream_t stream, const void *data, uint64_t length);
tqv_error_t tqv_stream_mmd_end_save_file(tqv_stream_t stream, uint32_t checksum);
// Copies up to length bytes; a short count at the end of data is success,
// end of data with nothing copied is code 6.
tqv_error_t tqv_stream_fill_buffer(tqv_stream_t stream, void *buffer, uint64_t length,
                                   uint64_t *out_length);
// The next block, in place (valid until the next read); end of data code 6.
// A section whose CRC does not match fails with code 4 and message 87284, one
// that does not unwrap or decode with code 4 or 5; every later read of the
// save file fails too.
tqv_error_t tqv_stream_read(tqv_stream_t stream, void **out_data, uint64_t *out_length);
tqv_error_t tqv_stream_asdf_read(tqv_stream_t stream, uint32_t *out_type, void **out_data,
                                 uint64_t *out_length);
// Reads the checksum after the end (no stream check; failure is area 0).
tqv_error_t tqv_stream_end_restore_file(tqv_stream_t stream, uint32_t *checksum_out);
tqv_error_t tqv_stream_close(tqv_stream_t stream);
// Closes an open stream first (its error is logged and dropped); none is fine.
void tqv_stream_destroy(tqv_stream_t stream);
void tqv_stream_dump(tqv_stream_t stream, tqv_logger_t logger, const char *prefix);
