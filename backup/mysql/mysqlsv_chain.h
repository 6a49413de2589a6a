// Earlier MySQL backups of a backup name and the incremental chain: the
// last full backup and the incrementals after it from the media database,
// their attribute records from the "_meta" save files in the client file
// index, the promotion of an incremental to full when its base is not
// usable, and the start LSN.
//
// An incremental never starts at an unknown LSN: without a full backup, or
// with one whose attributes cannot be read, it runs as a full backup
// (91991, or 95302 for an incomplete full backup). Errors are ring records;
// absent on success. Lists and records returned are the caller's.
#pragma once

#include "backup/mysql/mysqlsv_options.h"
#include "qvr/lib/protocols/saverec.h"

// Step 3 of the options: the previous backups, the promotion, `start_lsn`.
errinfo *update_lsn(mysql_options_t *o);
// Decodes an index entry's client attributes into a new record (91981 on
// a bad body); nothing for an absent entry or place.
errinfo *decode_mysql_attrs(const saverec *entry, mysqlattr **out);
// Frees the record's texts and the record; absent is ignored.
void mysql_attrs_free(mysqlattr *attrs);
