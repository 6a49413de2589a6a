// Argument vectors of a multi-stream save's children: small in-place edits
// of a vector, the save-point threads' copy of the program's own vector, and
// the start of a scout or an emitter child with its two pipes.
#pragma once

#include <sys/types.h>

#include "backup/save/multistream/mbs_pipe.h"

struct val;

// A vector is an array of texts with a count, element 0 the program. The
// edits work in place, return the new count, and need room for what they
// insert; texts are borrowed, never copied or freed.
int argv_insert_option(const char *option, const char *value, int argc, char **argv);
int argv_remove_option(const char *option, int has_value, int argc, char **argv);
int argv_has_option(const char *option, int argc, char *const *argv);
// The element after the first one (from index 1) that begins with option.
const char *argv_option_value(const char *option, int argc, char *const *argv);
// A new vector (free the array only: the texts stay the program's, element 0
// is a literal) of the calling thread's save_t vector without any "-I" and
// its value, with room for 18 more elements; -1 when out is absent or there
// is no vector.
int copy_save_args_for_thread(char ***out);

// Starts the scout: argv[0] run with "-Y s2d -X d2s -C -q" before the base
// vector, which is as it was afterwards. 1 with the pid and the director's
// pipe ends, else 0 with all three -1 and no pipe end left open.
int spawn_scout(int argc, char **argv, pid_t *pid, int *fd_s2d, int *fd_d2s);
// Starts emitter index (0 the primary: with siblings, whose save-set ids it
// names, and the anchor time; without, the only one) of the calling thread's
// save point (save_t ssname). *argc is the base count before and after.
// Times of 0 or less are not passed. 1 when started, else 0 with the
// emitter's pipe ends -1 and none left open.
int spawn_emitter(int *argc, char **argv, mbs_emitter *emitter, int *fd_e2d, int *fd_d2e,
                  unsigned index, const val *siblings, long long anchor_time, long long start_time,
                  long long browse_time, long long retention_time);
// With verbosity 2 or more, "<caller>: spawn (<argv joined>) returns <pid>."
void spewinfo(pid_t pid, const char *caller, char *const *argv);
