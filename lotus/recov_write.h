// The restore of one target file written beside it and renamed over it only
// when whole: the data goes into a new temporary in the target's directory
// (mode 0600, never a name anyone else made), and the target's name shows
// the old file until the commit and the new one after it. Both Notes restore
// programs put every file they write through this: databases, transaction
// logs and other files, in place and relocated.
//
// State: one target at a time per data-path context (ctx->write, its
// recov_write_state): the temporary's path and a descriptor of it held from
// open to commit or discard, whatever ctx->targetFd does meanwhile (Notes
// opens a database by name to apply its change information). One thread.
#pragma once

#include "lotus/recov_ctx.h"
#include "messages/msgrec.h"

// Creates the temporary beside final (O_CREAT|O_EXCL|O_NOFOLLOW, 0600,
// ".krix.<owned part>.<base name>", qjstale.h) and opens it into
// ctx->targetFd (a descriptor of its own); the errno of a failure is
// returned, nothing made. A temporary still open is removed first, and so
// are final's temporaries that restores which have ended left (logged).
int recov_write_open(qxlotus_recov_t *ctx, const char *final);
// The path Notes and the owner steps use for the target: the temporary
// while one is written, else ctx->recFileName.
const char *recov_write_path(const qxlotus_recov_t *ctx);
// Moves what the final name holds to aside at the commit (the rename answer);
// a missing file there then is passed over.
void recov_write_set_aside(qxlotus_recov_t *ctx, const char *aside);
// Owner and mode of the temporary through its descriptor; errno or 0.
int recov_write_chown(qxlotus_recov_t *ctx, int uid, int gid);
int recov_write_chmod(qxlotus_recov_t *ctx, unsigned mode);
// Flushes the temporary and renames it over the final name (the old file
// moved aside first when asked; put back when the rename fails). A failure
// discards the temporary: 80626 when the data did not reach the disk, a
// message with the system's reason when the old file could not be moved
// aside or the name not taken; the final name then holds what it held.
// Nothing to commit is no error.
errinfo *recov_write_commit(qxlotus_recov_t *ctx);
// The target steps' end: the default mode 0755 (less the umask) unless the
// saved one was set (ctx->modeRestored), ctx->targetFd closed (80617 when
// that fails, the temporary discarded), then the commit.
errinfo *recov_write_end(qxlotus_recov_t *ctx);
// Closes and removes the temporary, leaving the final name as it was, and
// brings a database taken offline for the target back online (logged when
// Notes refuses). Nothing being written: nothing happens.
void recov_write_discard(qxlotus_recov_t *ctx);

// A database taken offline says so beside it until it is online again:
// ".krix-offline.<owned part>.<base name>", made before Notes is asked
// (errno or 0), so that a run killed meanwhile leaves word of it.
int recov_write_mark_offline(const char *final);
// Removes final's offline markers of this process and of ended ones.
void recov_write_unmark_offline(const char *final);
// Brings final online when a restore that has ended left it offline (its
// marker), saying so at level 0; the marker goes once Notes took it back
// online and stays when Notes refuses (logged).
void recov_write_online_left(qxlotus_recov_t *ctx, const char *final);
