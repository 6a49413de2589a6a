/* The archive interface between a Sybase or SAP IQ backup server and the
   archive library it loads for a "lib::options" device: the host's records
   as the host lays them out (little-endian, offsets from the record's start)
   and the six entry points. Shared by the stand-in backup server and the
   archive double. Plain C, no project code.

   Order per stripe: syb_defineapi and syb_queryapi on the stripe's thread,
   syb_open, then only syb_write (mode 1, dump) or only syb_read (mode 0,
   load), then syb_close. Every failure fills the error record: its text
   cleared, the message stored NUL-terminated, the length word 1024. */
#ifndef FAKEOCS_ARCHIVE_API_H
#define FAKEOCS_ARCHIVE_API_H

#include <stddef.h>
#include <stdint.h>

#define ARCHIVE_API_VERSION 0x20001
#define ARCHIVE_MODE_LOAD 0
#define ARCHIVE_MODE_DUMP 1

/* Dump types of the server record: ASE's, then IQ's. */
#define ARCHIVE_DUMP_TRANSACTION 0
#define ARCHIVE_DUMP_DATABASE 1
#define ARCHIVE_DUMP_CUMULATIVE 2
#define ARCHIVE_IQ_INCREMENTAL 3
#define ARCHIVE_IQ_INCREMENTAL_SINCE_FULL 4

/* Argument of syb_queryapi: the library fills version, word, vendor, bit 0
   of the flags (the other bits stay) and, for ASE, the block size. */
typedef struct {
    int64_t version;
    int64_t word;
    char vendor[30];
    char reserved[2];
    uint32_t flags;
    int32_t block_size;
} archive_query_record;

/* Second argument of syb_open; the texts are NUL-terminated within their
   30 bytes. archive[i] is stripe i's device string, without quotes. */
typedef struct {
    int64_t stripes;
    int64_t dump_type;
    int64_t reserved0;
    char server[60];
    char database[30];
    char language[30];
    char charset[30];
    char reserved1[18];
    char **archive;
} archive_server_record;

typedef struct {
    int64_t length;
    char text[1024];
} archive_error_record;

_Static_assert(offsetof(archive_query_record, vendor) == 16, "query record: vendor");
_Static_assert(offsetof(archive_query_record, flags) == 48, "query record: flags");
_Static_assert(offsetof(archive_query_record, block_size) == 52, "query record: block size");
_Static_assert(offsetof(archive_server_record, server) == 24, "server record: server");
_Static_assert(offsetof(archive_server_record, database) == 84, "server record: database");
_Static_assert(offsetof(archive_server_record, language) == 114, "server record: language");
_Static_assert(offsetof(archive_server_record, charset) == 144, "server record: charset");
_Static_assert(offsetof(archive_server_record, archive) == 192, "server record: archive strings");
_Static_assert(offsetof(archive_error_record, text) == 8, "error record: text");

/* The block-size pair of syb_defineapi: minimum (also the default), maximum. */
typedef int32_t archive_block_sizes[2];

typedef int (*syb_defineapi_fn)(int32_t, int32_t, void *, archive_block_sizes);
typedef void (*syb_queryapi_fn)(archive_query_record *);
typedef void *(*syb_open_fn)(uint64_t stripe, archive_server_record *, int32_t mode,
                             archive_error_record *, void *);
typedef int32_t (*syb_read_fn)(void *session, void *buffer, uint64_t length, archive_error_record *,
                               void *);
typedef int32_t (*syb_write_fn)(void *session, const void *buffer, uint64_t length,
                                archive_error_record *, void *);
typedef int32_t (*syb_close_fn)(void *session, int32_t abort, archive_error_record *, void *);

#endif
