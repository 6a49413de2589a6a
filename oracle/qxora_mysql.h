// The MySQL build's attribute record of a backup piece (mysqlattr): log
// sequence numbers, binary-log position and the backup's options, carried
// by the piece's "_meta" object for the MySQL restore side, with its XDR
// routine and the reader of the backup's own "meta/backup_variables.txt".
#pragma once

#include <cstdint>

#include "module/util/tqv_error.h"
#include "rpc/lib/xdr/xdr.h"

constexpr unsigned QXORA_MYSQL_STRING_MAX = 1536;
constexpr unsigned QXORA_MYSQL_SHORT_MAX = 32;
// Client-attribute type of the meta object's save record.
constexpr uint32_t QXORA_MYSQL_ATTR_TYPE = 0x02032012;
// The encoded record's bound.
constexpr unsigned QXORA_MYSQL_ATTR_MAX = 8192;

struct mysqlattr {
    uint64_t start_lsn;
    uint64_t end_lsn;
    uint32_t backup_level;
    uint32_t port;
    uint32_t binlog_position;
    uint64_t reserved1;
    uint32_t partial;
    uint32_t compressed;
    uint32_t compress_level;
    uint32_t only_innodb;
    uint32_t incremental_with_redo_log_only;
    uint32_t innodb_log_files_in_group;
    // Owned texts; an absent one travels as an empty string.
    char *backup_dir;
    char *datadir;
    char *log_bin;
    char *binlog_file;
    char *innodb_log_file_size;  // at most 32 characters
    char *databases;
    char *include;
    char *only_innodb_option;  // at most 32 characters
    char *reserved2;
};

// XDR routine of the record; 0 on failure (a text over its bound, short
// bytes). Decoding allocates the texts (free with XDR_FREE).
bool_t xdr_mysqlattr(XDR *xdrs, mysqlattr *record);
// Reads dir's "meta/backup_variables.txt" into record: start_lsn, end_lsn,
// binlog_position (file and position), is_compressed, is_onlyinnodb and
// is_incremental_with_redo_log_only; other keys are ignored. Area 105,
// messages 90705 (no dir), 90706 (missing), 90707 (unreadable).
tqv_error_t qxora_sess_parse_mysql_metadata_file(mysqlattr *record, const char *dir);
