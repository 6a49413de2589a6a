// The saves of one run: one save set over the whole save list, or, on a
// cluster node saving without an explicit client, one per owner of the
// paths (each virtual client its own job, save sets and default name); and
// what the job daemon is told of each save.
#pragma once

struct qvr_t;
struct save_flags_t;
struct savelist;
struct ssinfo_t;
struct sv_t;

// Names the job of t's own channel after the save set (posted on failure).
void save_job_name_update(qvr_t *t, const ssinfo_t *ssinfo);
// Splits list by owner and runs the saves: the last save's result, 1 when
// the owners cannot be found. One client's block-based manual save (its job
// the process's own, not an estimate) saves each path of the first group as
// a save set of its own. *fatal is set (and the session closed) when
// an owner's save failed fatally (5); the result is then -1. The split's
// jobs are ended here; the run's own job and channel are as they were when
// the split had several owners, and ended with the one owner's save
// otherwise. flags->client is the run's again afterwards.
int run_split_saves(const char *server, ssinfo_t *ssinfo, savelist *list, int session_type,
                    sv_t *svp, save_flags_t *flags, const char *prog, bool *fatal);
