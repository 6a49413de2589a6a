// The run of krixnotesrestore in both roles: start-up, the parameter phase,
// the parent's restore and completion of the databases or a child's batches,
// and the exit sequence that ends the children, the segments and the job.
#pragma once

#include <sys/types.h>

#include <vector>

#include "lotus/notes_recov.h"

// The whole program: 0 complete, 36 failed or with warnings, 1 without a logger.
int notes_recov_main(int argc, char **argv);
errinfo *notes_recov_init(notes_recov_t *ctx, int argc, char **argv);
// The parent's restore and completion; *status becomes 36 on warnings.
errinfo *performRestore(notes_recov_t *ctx, int *status, uint32_t jobId);
errinfo *notes_recov_recover(notes_recov_t *ctx, uint32_t jobId, int *warning);
// SIGTERM to every child still running, then waits for them all.
void notes_recov_kill_children(notes_recov_t *ctx);
// Records the signal for the loops that test it; nothing else.
void notes_recov_signal_handler(int signal_number);
