// The job channel: a message session to the server's job daemon (program
// 390433 version 1), opened through the daemon's session procedure or
// inherited from the parent process through QVR_STD_MSG_FD.
//
// State: the set of channels this process opened with encryption in place
// (guarded by one mutex); a channel leaves it in close_jobs_chnl. Every
// other operation keeps nothing. Errors are errinfo records of the calling
// thread's ring (release with err_free).
#pragma once

#include <cstdint>

#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/ssn/ssn_registry.h"
#include "rpc/lib/ssn/ssn_wire.h"

struct errinfo;

constexpr unsigned long JOBSPROG = 390433;
constexpr unsigned long JOBSVERS = 1;
constexpr unsigned long JOBS_NULL = 0;
constexpr unsigned long JOBS_SESSION = 1;
// The words of the start request of every job channel.
constexpr uint32_t JOBS_SESSION_FIRST = 1;
constexpr uint32_t JOBS_SESSION_SECOND = 433;
constexpr uint32_t JOBS_SESSION_THIRD = 1;
// The first message on a new channel: no body.
constexpr uint32_t JOBS_MSG_CHANNEL_READY = 7;

// The start request by reference, as the session layer encodes it.
bool_t xdr_JOBS_SESSION_args(XDR *xdrs, ssnchnl_start_req **req);

// Client stubs (25-second time-out). clntjobs_session_1 clears *reply
// first; on RPC failure it frees what was decoded and returns absent.
void *clntjobs_null_1(CLIENT *client);
ssnchnl_start_reply *clntjobs_session_1(ssnchnl_start_req **request, CLIENT *client,
                                        ssnchnl_start_reply *reply);

// Opens a job channel to server. Returns a new start reply (status 0 with
// *channel set, or 3 with the error), which the caller frees with
// xdr_ssnchnl_start_reply in free mode and then free(); absent only when
// the reply itself cannot be allocated. direct must be non-zero.
ssnchnl_start_reply *create_jobs_channel(const char *server, int direct, ssnchnl **channel);
// The same, requiring the GSS flavour (and so an encrypted channel).
ssnchnl_start_reply *create_jobs_channel_enc(const char *server, ssnchnl **channel);

// The process's channel: inherited from QVR_STD_MSG_FD when set and not
// empty (*owned 0), else opened to server (*owned 1). owned may be absent.
// The channel is held (ssn_hold): a peer's close leaves it closed, not freed,
// until close_jobs_chnl.
errinfo *job_get_channel(const char *server, ssnchnl **channel, int *owned);
// job_get_channel without the ownership; a failure is wrapped in 90504.
errinfo *jobs_connect(const char *server, ssnchnl **channel);
// Destroys the channel; absent is ignored.
void close_jobs_chnl(ssnchnl *channel);

// True when the channel was opened here with its messages encrypted.
bool job_channel_encrypted(const ssnchnl *channel);

// QVR_JOB_PARENT_JOBID as a job id (0 when unset or not a job id).
uint32_t get_parent_jobid_env();
