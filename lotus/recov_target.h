// Where krixnotesrestore puts restored objects and how it completes restored
// databases: the target path (in place, relocated, a log's directory), the
// overwrite decision asked of the user, taking a live database offline,
// the target file, whether logs are applied, new replica ids and bringing
// databases online. The parent and the children call these on their one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "backup/lotus/notes/notes_util.h"
#include "lotus/recov_ctx.h"
#include "lotus/recov_item.h"

// The program's overwrite option: ask (prompt 1) or take answer.answer
// (0 overwrite, 1 rename, 2 skip); answer.forAll keeps it without asking.
struct notes_overwrite_option {
    int32_t prompt = 1;
    notes_overwrite_answer answer{0, 0};
};

// krixnotesrestore's target steps for its context.
extern const qxlotus_recov_target Notes_restore_target;

// recFileName of the item; 65006 for a log without a destination, 76939
// when a log's name cannot be had. Appends the path to the restored-list file.
errinfo *notes_target_path(qxlotus_recov_t *ctx, recov_item *item);
// Path, rename or offline as decided, parent directories (0755), then a new
// temporary beside the target opened in ctx->targetFd (recov_write_open):
// the target itself is not touched. 31225 for a logged database in place
// without rename, 74220 when Notes keeps it online, 31228 when the
// temporary cannot be made. A failed item is undone by recov_write_discard.
errinfo *notes_target_begin(qxlotus_recov_t *ctx, recov_item *item);
// Closes the target and renames the whole temporary over it (the existing
// file moved to its "~" name first for the rename answer); a target whose
// file information was not restored gets the default mode 0755 (less the
// umask). 80617 when close fails, a commit failure otherwise; either way
// the target's name keeps what it held.
errinfo *notes_target_end(qxlotus_recov_t *ctx, recov_item *item);

// 0, or 1 when the user's answer ends the restore (31241 logged). Asks
// through the walker's conflict prompt only for an existing path.
int promptOverwrite(qxlotus_recov_t *ctx, recov_item *item, notes_overwrite_option *option);
bool isRestoredNotesDatabase(qxlotus_recov_t *ctx, recov_item *item);
// applyLogs is QVR_APPLY_LOGS. A renamed logged database's names take
// their "~" form here (the item's pathName too).
bool shouldApplyLogs(qxlotus_recov_t *ctx, recov_item *item, bool applyLogs);
// New replica ids for the restored databases that get no logs; 31240 when
// any failed (each logged).
errinfo *zapReplicaID(qxlotus_recov_t *ctx, const std::vector<recov_item *> &list,
                      bool logsApplied);
// Mode 1 every database of the list, 2 the non-logged ones.
void getDatabasesOnline(qxlotus_recov_t *ctx, const std::vector<recov_item *> &list, int mode);
// 74221 when Notes refuses.
errinfo *bringDatabaseOnline(qxlotus_recov_t *ctx, const char *path);
