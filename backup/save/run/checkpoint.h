// Checkpoint restart of a save: the restart of a partial save set found in
// the media database by its checkpoint id, the restart point read back from
// its index records, and the checkpoint facts of the job.
//
// State: one save_cr_record per run, in the walk context (save_svctx::cr).
//   mode     1 File, 2 Directory (the walk's granularity)
//   id       the checkpoint id of -k to restart (owned); absent: a new sequence
//   seq      "*checkpoint_seq" of the save set being written (owned); set only
//            when a partial save set is continued
//   sslist   the sequence's save sets, oldest first (owned); also the walk's
//            sv_cr_sslist, which reads the partial entry lists from the index
//   ss       the partial save set to continue: the newest of sslist (points
//            into it), absent for a new sequence
// Everything runs on the save's own thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "backup/save/common/save.h"
#include "backup/save/common/savelist.h"

struct attr;
struct errinfo;
struct ss_lst;
struct ss_t;
struct sv_t;

struct save_cr_record {
    int mode;
    char *id;
    char *seq;
    ss_lst *sslist;
    ss_t *ss;
};

// The checkpoint record of the save program's walk context; absent when the
// context has none.
save_cr_record *save_cr_of(sv_t *svp);
// Frees the texts and the list and zeroes the record (the walk's sv_cr_sslist
// is the caller's to clear).
void save_cr_record_free(save_cr_record *cr);

// Prepares the walk for checkpoint restart. Without a restart id: refuses a
// list of two or more paths (84501), else nothing. With one the list must be
// "." alone (84502); the client (the explicit -c name, else this host and,
// without -c, each cluster name active here) is searched for the sequence,
// which must be found under one name only (116517) and be restartable; the
// list becomes the partial save set's name at since, browse and retention
// times come from that save set, and client (size bytes) gets the name it
// was found under. Non-index saves are refused (84500). The error to post.
errinfo *setup_checkpoint_restart(sv_t *svp, save_flags_t *flags, int64_t since, savelist **list,
                                  char *client, size_t size);
// The save entry's checkpoint step when -k was given: setup_checkpoint_restart,
// then "*checkpoint_id" and the next "*checkpoint_seq" of a continued save set,
// "Checkpoint enabled" and "Checkpoint granularity" into *attrs. 1 after a
// posted refusal (the run ends with 1), else 0.
int save_checkpoint_prepare(sv_t *svp, save_flags_t *flags, int64_t since, savelist **list,
                            attr **attrs);
// Sets the walk's restart point to the last index record the partial save
// set holds (through the thread's open save session): none without checkpoint
// restart or a partial save set; 99936 when the save set has no record.
errinfo *load_restart_index_record(sv_t *svp);
// "Checkpoint restart ID", "Checkpoint restart sequence" and "completed
// savetime" to the thread's job: the record's id and sequence when a save set
// is continued, else the session's save time and "1". Without a job nothing
// is sent; an error of the job daemon is printed, never returned.
void send_checkpoint_job_attrs(const save_cr_record *cr);
