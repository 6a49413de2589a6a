// Small services of the DB2 vendor library and of the programs that carry
// the administration layer: the restore permission, description fields,
// the backup-configuration resource, the lockbox password, the choice of
// the DB2 library's path, DB2 timestamps, and file helpers. None keeps
// state, except kxdb2_read_lockbox, which switches the process-wide
// client-name database for the length of the call, and kxdb2_put_env,
// which owns the environment texts it put (one per name, under a mutex).
#pragma once

#include <ctime>

#include "messages/attrlist.h"
#include "module/util/tqv_error.h"
#include "module/log/tqv_logger.h"

struct reslist;

// 1 when value is "DB2_R=<database>:<instance>[:<instance>...]" naming the
// database and the current instance (any case); 0 otherwise.
int validMatch(tqv_logger_t logger, const char *value, const char *database, const char *current);
// 1 when the client resource's application information grants the current
// instance the database; a failed query denies.
int getPermission(tqv_logger_t logger, const char *client, const char *server, const char *database,
                  const char *current);
// 0 when the image (its object info names the instance that took it) may be
// restored here; -1, with message 93524 logged, when that is denied.
int permissionStatus(tqv_logger_t logger, const char *object_info, const char *client,
                     const char *server, const char *database, const char *current);
// Field index of the ":"-separated description into out (size >= 32, at
// most 31 characters), cleared first; index 2 answers only "DEDUP".
void getObjectDescField(const char *description, int index, char *out, size_t size);
// The resources parsed from the "backup config" of the client's first
// matching resource, or none (reasons logged); the caller frees the list.
reslist *get_bk_config_res(tqv_logger_t logger, const char *client, const char *server,
                           const char *groups, const char *backup_type);
// The DB2 user's password from the server's lockbox (KXDB2:<user>, then
// KXDB2:<instance>:<alias>:<user>) into *password, the caller's to wipe and
// free. Not beside another user of clientname in the process.
tqv_error_t kxdb2_read_lockbox(const char *server, const char *client, const char *instance,
                               const char *alias, const char *user, char **password);
// DbLibInit from INSTHOME, else DB2_INSTALL_PATH; neither is message 138119.
tqv_error_t load_DB2Lib(tqv_logger_t logger, const attr *list);
// 1 with "yyyymmddhhmmss" (14 characters, local time) in *tm, DST unknown;
// 0 and *tm untouched otherwise.
int convert_timestamp(const char *text, struct tm *tm);
// A prefix of 4 to 13 characters as the window [*lower, *upper): the upper
// bound is one unit of its last field later; an unread day is the 1st, so
// a month's window holds its last day. Shorter texts leave both untouched.
void convert_partial_timestamp(const char *text, struct tm *lower, struct tm *upper);
// QVR_DEBUG_FILE=path into the environment (cut at 12288 characters).
int setQvrDebugFile(const char *path);
// NAME=value into the environment from a text this layer owns: a later
// value of the same name replaces it and frees the one before, so repeated
// calls leave nothing behind. 0, or -1 (the environment unchanged).
int kxdb2_put_env(const char *text);
// Creates the directories above the file path (mode 01755); -1 without a
// "/" or on failure.
int kxdb2_mkdirpath(const char *path);
