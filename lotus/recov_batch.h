// The second half of the Notes restore's data path: a batch of items read
// back from the backup server in one recover stream per pass, each object
// matched to its item, written through the program's target steps with its
// owner and mode, a database's change information applied through Notes.
// Called by the restore children, the transaction-log restore and
// krixdocrestore, on the process's one thread.
#pragma once

#include "lotus/recov_ctx.h"
#include "lotus/recov_item.h"

struct rlist_t;
struct qxbsa_restore_t;

// Passes until every item is restored or a pass restores nothing more; an
// item left not restored is no error here: the caller counts them
// (countRestoredItems). The first pass's failure is the result.
errinfo *restoreRecovItems(qxlotus_recov_t *ctx, recov_item *chain);
errinfo *restoreDataWithRetry(qxlotus_recov_t *ctx, recov_item *chain);
// One pass; exceptions become the result.
errinfo *restoreData(qxlotus_recov_t *ctx, recov_item *chain);
// 87231 for a chain of more than one item, else one pass.
errinfo *singleItemRestore(qxlotus_recov_t *ctx, recov_item *chain);

// A pass: the transaction, the recover list of the items of one stream
// type, the recover session; the stream read object by object; the end
// undoes what the begin made (its first failure is the result).
errinfo *qxlotus_recov_begin_rlist_recover(qxlotus_recov_t *ctx, recov_item *chain);
errinfo *qxlotus_recov_perform_rlist_recover(qxlotus_recov_t *ctx, recov_item *chain);
errinfo *qxlotus_recov_end_rlist_recover(qxlotus_recov_t *ctx);

// The current object's data into the item's target, then its owner and mode.
errinfo *recover_file_data(qxlotus_recov_t *ctx, recov_item *item);
// An object of the unsectioned format: its bytes up to the end.
errinfo *recover_old_stream(qxlotus_recov_t *ctx, recov_item *item);
// The file section, and a database's change-information section.
errinfo *recover_new_stream(qxlotus_recov_t *ctx, recov_item *item);
// One section: a header that does not decode fails (62752) before any data
// is read; a section shorter than its header says fails (22269).
errinfo *handleSection(qxlotus_recov_t *ctx, recov_item *item, uint32_t expected);
// Chunk 0 starts the application, length 0 ends it.
errinfo *bmlApplyChangeInfo(qxlotus_recov_t *ctx, recov_item *item, uint64_t length, int chunk);
// The read buffer to the target descriptor, all of it or a failure.
errinfo *putData(qxlotus_recov_t *ctx);

errinfo *build_mmd_rlist(qxlotus_recov_t *ctx, recov_item *chain);
rlist_t *find_savetime_in_recoverlist(qxlotus_recov_t *ctx, rlist_t *list, const qxbsa_object_t *o);
// The first item not restored of the current object's name (case aside)
// and save time; none when the object is not one asked for.
recov_item *get_object_to_recover(qxlotus_recov_t *ctx, qxbsa_restore_t *r, recov_item *chain);
errinfo *delete_restore_object(qxlotus_recov_t *ctx);
