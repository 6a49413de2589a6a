// Progress of a dedup-agent session: each report that the progress record
// lets through goes to the storage daemon as backup status 7 (save) or to
// the remote-monitoring session (recover), and to the job.
#pragma once

#include <cstdint>

#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/protocols/rm_rec.h"
#include "qvr/lib/transports/ddup_session.h"

struct errinfo;
struct mm_handle;
struct ssnchnl;

// Absent when no report was due or all went through; the first error
// otherwise. media, ch and rec may each be absent (that report is skipped).
errinfo *dedup_session_progress(ssnchnl *ch, jobid_t jobid, mm_handle *media, ddup_progress *p,
                                uint64_t amount, int final);
// rsid 0: no remote-monitoring session to update. rec, when given, is sent
// on the job channel (message 221) after the job's attributes.
errinfo *dedup_session_recover_progress(ssnchnl *ch, jobid_t jobid, mm_handle *media, uint32_t rsid,
                                        ddup_progress *p, uint64_t amount, uint64_t recovered,
                                        rm_session_v4 *rec, int final);
