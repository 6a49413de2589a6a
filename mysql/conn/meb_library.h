// libkrixmeb's SBT 2.0 entry points, under meb_ names so that the connector,
// which links this archive and the SBT library's own sbt* functions, can
// never reach them; krixmeb_export.c gives them their sbt* names in the
// shared object only.
//
// State (process-wide): the trace file name of the last sbtinit; one slot
// for the one channel of the process (the connector's pipe ends, -1 when
// none, its process id, the error texts of the last sbterror, the last
// sbtinfo2 answer), guarded by a mutex that every exchange holds from its
// request to the end of its reply; whether a piece is open and its block
// size (set by a successful sbtbackup or sbtrestore, cleared by sbtclose2,
// sbtend and a failed exchange). Every call returns 0 or the connector's
// result, -1 when the connector cannot be reached; the reason goes to the
// trace file.
#pragma once

#include <cstdint>

struct sbtpipe_item;

extern "C" {
int meb_sbtinit(int32_t *error_pair, sbtpipe_item *input, sbtpipe_item **output);
// Starts the connector (QVR_QXPATH followed by "krixmebconnector") and
// forwards the caller's item types; sets the context's first word on 0.
int meb_sbtinit2(void *ctx, unsigned long flags, sbtpipe_item *input, void *unused);
int meb_sbtbackup(void *ctx, unsigned long flags, char *name, sbtpipe_item *file_info,
                  uint64_t block_size, uint64_t max_size, uint32_t copy, uint32_t pool);
int meb_sbtrestore(void *ctx, unsigned long flags, char *name, uint64_t block_size);
// Exactly the open piece's block size; -1 without an open piece.
int meb_sbtwrite2(void *ctx, unsigned long flags, void *block);
int meb_sbtread2(void *ctx, unsigned long flags, void *block);
int meb_sbtclose2(void *ctx, unsigned long flags);
int meb_sbtcommand(void *ctx, unsigned long flags, char *command);
// *answer stays the library's until the next sbtinfo2 or sbtend.
int meb_sbtinfo2(void *ctx, unsigned long flags, char **names, sbtpipe_item **answer);
int meb_sbtremove2(void *ctx, unsigned long flags, char **names);
// Never fails towards the caller: 7501 and "Not enough resources" when the
// connector cannot say; the texts stay valid until the next sbterror.
int meb_sbterror(void *ctx, unsigned long flags, uint64_t *code, char **native, char **utf8);
// Ends the connector and always releases the slot.
int meb_sbtend(void *ctx, unsigned long flags);
int meb_sbtpcbackup(void *ctx, unsigned long flags, void *handle, char *name, char *os_name,
                    sbtpipe_item *file_info, uint64_t os_reserved, uint64_t plat_reserved,
                    uint64_t block_size, uint32_t pool);
int meb_sbtpccancel(void *ctx, unsigned long flags, uint64_t handle);
int meb_sbtpccommit(void *ctx, unsigned long flags, uint64_t handle);
int meb_sbtpcend(void *ctx, unsigned long flags);
int meb_sbtpcquerybackup(void *ctx, unsigned long flags, char *os_name);
int meb_sbtpcqueryrestore(void *ctx, unsigned long flags, char *name, char *os_name);
int meb_sbtpcrestore(void *ctx, unsigned long flags, void *handle, char *name, char *os_name,
                     uint64_t os_reserved);
int meb_sbtpcstart(void *ctx, unsigned long flags, uint64_t handle, uint64_t file_size);
int meb_sbtpcstatus(void *ctx, unsigned long flags, uint64_t handle, void *handle_out,
                    void *status);
int meb_sbtpcvalidate(void *ctx, unsigned long flags);
// A trace line "SBT-0 <time> <message>" appended to the trace file under a
// write lock; nothing without a trace file.
void meb_writelog(const char *format, ...) __attribute__((format(printf, 1, 2)));
}
