// A recover as a job at the server's job daemon: registered when the recover starts
// with the recovering user, completed with the attributes the server shows, and its
// outcome reported as an event; and the copying of a child's output into the messages.
//
// Runs on the thread that drives the recover, over that thread's session state and
// job channel. Job-daemon failures are the caller's to print as warnings.
#pragma once

#include <string>

struct attr;
struct errinfo;

// Registers the recover job and names it in the session; the user attribute's
// failure is traced and dropped.
errinfo *recover_job_start(const char *server);
// The completion attributes of the table for a run that failed or not; the caller
// frees the list (attrlist_free).
attr *recover_completion_attrs(int failed);
// Ends the job with them; error 16/25 when no job channel is registered. A recover
// started by a parent recover job adds that job's "userid" as "remote user"; a query
// that fails or finds nothing is traced and dropped.
errinfo *recover_job_complete(int failed);
// Reports the outcome (result: none for success) to the server as an event; nothing
// for a directed recover. With a parent recover job the event names the parent's user
// and host ("<unknown>" for one it lacks; the login name and this host when the job is
// not found); a failed query of the parent is returned and nothing is reported. An
// event the server did not take is returned too (qvrrm_post_event_to_server).
errinfo *recover_job_end(const char *server, const errinfo *result);
// Who the event names: the parent recover job's "userid" and "host" ("<unknown>" for
// one it lacks), else (no parent, or not found) the login name and this host. A
// failed query of the parent is returned.
errinfo *recover_event_user(std::string &user, std::string &host);
// The event text of the outcome: the user on host recovered the client's files (to
// this host), in the thread's pool of texts (released with msg_structext_free).
struct structext *recover_event_text(const char *user, const char *host, const char *client,
                                     const errinfo *result);

// 1 when the descriptor has data to read now.
int fd_readable(int fd);
// Copies what the child has written so far to standard error in pieces of at most
// 2047 bytes, never waiting; the length of the last read.
int log_child_output(int fd);
int log_child_output_conv(int fd);
