// Earlier MySQL backups of a backup name and the incremental chain: the
// last full backup and the incrementals after it from the media database,
// their attribute records from the "_meta" save files in the client file
// index, the promotion of an incremental to full when its base is not
// usable, and the start LSN; for the restore program the data save-file
// names of a list of savetimes and the removal of a work tree.
//
// An incremental never starts at an unknown LSN: without a full backup, or
// with one whose attributes cannot be read, it runs as a full backup
// (91991, or 95302 for an incomplete full backup). Errors are ring records;
// absent on success. Lists, records and strings returned are the caller's.
// The result lists are attribute lists named by savetimes in decimal, so
// within one length of savetime the last attribute is the newest backup.
#pragma once

#include <cstdint>
#include <string_view>

#include "backup/mysql/mysqlsv_options.h"
#include "messages/attrlist.h"
#include "qvr/lib/protocols/saverec.h"

// Step 3 of the options: the previous backups, the promotion, `start_lsn`.
errinfo *update_lsn(mysql_options_t *o);
// Fills the record's last full and latest incremental savetimes and
// attributes, or promotes the run to full (posted, not an error).
errinfo *get_previous_backup_details(mysql_options_t *o);

// The newest complete full backup of `backup_name` saved at or before
// `time`, added to `*list` as (savetime, "full"); `*incomplete` is 1 when a
// newer incomplete one was skipped. Nothing found is an empty list.
errinfo *mysql_get_last_full_backup(tqv_logger_t logger, const char *server, const char *client,
                                    const char *backup_name, int64_t time, attr **list,
                                    int *incomplete);
// The incremental chain saved within [from, to]: the last cumulative backup
// ("cumulative") and the differentials after it ("differential"), oldest
// first; incomplete save sets are skipped.
errinfo *mysql_get_incr_backup(tqv_logger_t logger, const char *server, const char *client,
                               const char *backup_name, int64_t from, int64_t to, attr **list);
// The attributes of the "_meta" save file and a copy of the data save-file
// name of the backup saved at `savetime`. A non-empty `image` (the backup
// name with or without "MYSQL:/") keeps only that image's files, since
// other images may share the second. The outputs are replaced on success.
errinfo *mysql_get_attr_info(tqv_logger_t logger, const char *server, const char *client,
                             int64_t savetime, mysqlattr **attrs, char **data_file,
                             std::string_view image = {});
// Adds to every attribute of `list` (named by a savetime) its data
// save-file names; fails unless the savetimes rise strictly (as text).
errinfo *mysql_get_savefile_name(tqv_logger_t logger, const char *server, const char *client,
                                 attr *list, std::string_view image = {});

// Decodes an index entry's client attributes into a new record (91981 on
// a bad body); nothing for an absent entry or place.
errinfo *decode_mysql_attrs(const saverec *entry, mysqlattr **out);
// Frees the record's texts and the record; absent is ignored.
void mysql_attrs_free(mysqlattr *attrs);

// Removes `path` and, for a directory, everything below it; symbolic links
// are removed, never followed. 0 on success, negative otherwise.
int remove_tree(const char *path);
