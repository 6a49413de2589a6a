// Directed recovers: a client's files recovered onto another host, the recover
// target, by the recover command started there, fed the marked entries as an input
// list on its standard input: through the client execution program `qvrexec`, or, when
// the command runs as a job, as a child job of the job daemon.
//
// Runs on the command's thread. The pass phrases reach only the remote command line
// that the remote side parses; nothing here prints or traces that line.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

struct browse_entry;
struct ssnchnl;
struct ssnchnl_exitinfo;
struct ssnchnl_message_header;
struct structext;
struct errinfo;
struct val;

struct dr_context {
    std::string server, client, target, relocate_dir, namespace_word;
    std::vector<std::string> passphrases;
    uint32_t kind;
    int debug_level;
    char overwrite;
    bool noop;
    browse_entry *root;  // not owned; none in a save-set recover
    int wait_result;
    int wait_status;
    bool job_based;
    ssnchnl *job_session;  // not owned; cleared once the session reports the remote gone
    std::vector<std::string> exclude_files;
    std::vector<std::string> ssid_list;
    std::vector<std::string> operands;
};

struct dr_channel {
    pid_t pid;
    int in_fd;
    int out_fd;
    FILE *out;
    uint32_t parent_job;
    uint32_t child_job;
    int job_state;
    bool done;
    int exit_code;
    bool exit_known;  // the remote's exit code was reported (a close may not report one)
    time_t last_time;
    dr_context *ctx;
    bool sent;
};

// The marked entries of root (or the save sets) recovered on target. The error is
// the caller's to print.
errinfo *directed_recover(const char *server, const char *client, const char *target,
                          const char *relocate_dir, const char *namespace_word, uint32_t kind,
                          browse_entry *root, const val *ssid_list, char *const *operands,
                          const val *passphrases, int noop_count, int debug_level);
// The transport for the context's name space, or its refusal.
errinfo *dr_dispatch(dr_context *ctx);
errinfo *dr_exec_recover(dr_context *ctx);
// The remote recover's command text, beginning "RCMD=" (qvrexec) when exec is set.
std::string dr_command(const dr_context *ctx, bool exec);
std::string dr_user_env(const dr_context *ctx, bool exec);
// The marked entries of the subtree, children first, each save time once before the
// first path of that time; sent entries are counted and unmarked.
errinfo *dr_send_files(dr_channel *ch, browse_entry *ep);
errinfo *dr_write(dr_channel *ch, const char *data, size_t length);
// Reaps qvrexec without waiting; true once it ended (with its messages).
bool dr_poll_exit(dr_channel *ch);
// Waits up to ms on the one clock for qvrexec to end; true once it ended,
// at once when it already has. A job-based recover waits for the cancel.
bool dr_wait_exit(dr_channel *ch, int ms);
bool dr_exit_check(dr_channel *ch);
// Interrupts qvrexec and reaps it (killed when 60 seconds pass after the interrupt).
void dr_cancel(dr_channel *ch);
// Prints qvrexec's lines until it has ended (or, on a cancel, is ended).
void dr_relay_output(dr_channel *ch);

// Job-session handlers of the job-based transport; user_data is the dr_channel. Each
// decodes its message's body (a body that does not decode is returned as the error).
// The remote's standard output and error (types 21, 22): the bytes go to standard
// output as received; any other type gives EINVAL.
errinfo *dr_hstdio_data(ssnchnl *s, void *user_data, const ssnchnl_message_header *hdr);
// A state change of the remote job (type 50); entering active sends the file list once.
errinfo *dr_job_state(ssnchnl *s, void *user_data, const ssnchnl_message_header *hdr);
// The remote's exit status (type 80): the process is done.
errinfo *dr_job_exit(ssnchnl *s, void *user_data, const ssnchnl_message_header *hdr);
// Indications of the remote job (types 210, 215), printed on standard error.
errinfo *dr_job_indication(ssnchnl *s, void *user_data, const ssnchnl_message_header *hdr);
errinfo *dr_job_indication2(ssnchnl *s, void *user_data, const ssnchnl_message_header *hdr);
// The session's close handler: the process is done; the context forgets the session.
errinfo *dr_session_closed(const ssnchnl_exitinfo *info, void *user_data);
// How long a job-based directed recover waits for its child job, in seconds:
// QVR_RECOVER_JOB_WAIT when it is a positive number, else the default (one day).
constexpr time_t DR_JOB_WAIT_DEFAULT = 86400;
time_t dr_job_wait_limit();
// Directed recovers as a child job over the command's job session. An exit code
// other than 0 fails the run (67080), and so does a job channel that closes before
// the child job completes without an exit code. Past dr_job_wait_limit() on qj_time's
// clock the child job is asked to terminate and the run fails.
errinfo *dr_job_recover(dr_context *ctx);
// Reports an event to host's remote-monitoring service, the service's host restored
// after the call.
void rm_report_event_on(const char *host, const structext *msg, int32_t prio, const char *comp);
