// The metadata writer: small pieces of metadata stored as header-only save
// files (the bytes travel in the header's client attributes) in a save set
// of their own, through one backup session (module_seams.h).
//
// State: open is 1 between a successful tqv_meta_open and tqv_meta_close;
// session is none until an open created one and is kept until destroy;
// header is the last header written and owns its file name (not the file
// id or metadata bytes, which stay the caller's); attributes (owned) are
// further save-set attributes that callers may add before opening. Errors
// have area 5 unless they come from the session. One thread per handle.
#pragma once

#include <cstdint>

#include "messages/attrlist.h"
#include "module/session/module_seams.h"
#include "module/util/tqv_error.h"
#include "module/log/tqv_logger.h"
#include "qvr/lib/protocols/saverec.h"

struct tqv_meta_s {
    int32_t open;
    sfhead header;
    module_sess *session;
    tqv_logger_t logger;
    attr *attributes;
};
typedef tqv_meta_s *tqv_meta_t;

// None only when memory runs out.
tqv_meta_t tqv_meta_create(tqv_logger_t logger);
// A failed open leaves the handle closed and without a session.
tqv_error_t tqv_meta_open(tqv_meta_t meta, const char *server, const char *client, const char *pool,
                          const char *groups, int64_t expiry, int64_t browse, uint32_t name_space,
                          uint32_t index_hint, const char *saveset_name, int64_t *savetime_ptr,
                          uint32_t scheduled);
// Writes one header-only save file named name; only between open and close.
tqv_error_t tqv_meta_write(tqv_meta_t meta, const char *name, const fileid *file_id,
                           uint64_t client_attr_type, uint32_t metadata_length, char *metadata);
// A closed handle succeeds without doing anything.
tqv_error_t tqv_meta_close(tqv_meta_t meta);
// Closes an open handle first (its error only logged). None is accepted.
void tqv_meta_destroy(tqv_meta_t meta);
void tqv_meta_dump(tqv_meta_t meta, tqv_logger_t logger, const char *destination);
// None: code 3, 23782.
tqv_error_t tqv_meta_check(tqv_meta_t meta);
