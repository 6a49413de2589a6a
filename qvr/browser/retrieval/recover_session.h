// The recover session's services for the command and the retrieval: the attribute
// list sent when the session starts, the recover destination, and small queries
// about records and the environment.
//
// State: `session_attrs` and `user_name` live in the engine state (`indexbr.h`) for
// the process; `relocate_dir` and `recover_target` in the run state. Not
// thread-safe: the browsing thread uses them.
#pragma once

#include <ctime>

struct browse_entry;
struct errinfo;
struct saverec;
struct val;

// Opens the recover session for the client (none: the host whose index holds the
// path, which is then rewritten in place to its resolved form; path then holds
// RECOVER_PATH_MAX bytes) with the server (none: the client's). Sets `client`,
// `server`, the name space and the stream mode; a failure (message 53362) clears
// client and server. The error is the caller's.
errinfo *recover_session_init(const char *client, const char *server, char *path, int name_space,
                              int single_stream);
// Connects to the server and starts the browse session of the current client.
errinfo *browse_session_start(const char *server);
// Ends the session (a failed end is reported) and starts a new one with the server.
errinfo *rebindqvr();

// Forgets client, server, the session attributes and the command's extra attributes.
void session_reset();
// Sets "job id" to the session's job id in decimal.
void session_set_jobid();
// Sets the attribute to the one value (a copy); no value removes the attribute.
void session_attr_set(const char *name, const char *value);
// Adds copies of the values to the attribute (made when missing).
void session_attr_addlist(const char *name, const val *values);
// The attribute's first value (owned by the list), or none.
const char *session_attr_get(const char *name);

// Where recovered files go: none for their original places, else the directory
// (a relative one joined to the browse directory). A local destination must pass the
// write test (which makes it and leaves the working directory there): 0, or -1 with
// `relocate_dir` unchanged. A directory too long for a path buffer gives -1.
int set_recover_destination(const char *dir);

// Prints (how 1: path in index form and save time; 2: its listing line; 0: nothing)
// and counts the marked entries of the subtree, each once; stops when `cancel` is set.
int list_marked(browse_entry *ep, int how);
void print_marked(const browse_entry *ep, int how);

// 1 when the client's local agent allows directed recovers ("disable directed
// recover" is "No"); 0 when it does not or cannot be asked (traced).
int directed_recover_enabled(const char *client);

// True when QVR_MAST contains "qvrexecd" (read once per process).
bool qvr_mast_execd();
// Whether the record's client attributes say directory, and its modification time;
// both 0 when they do not decode.
void record_dir_and_mtime(const saverec *sr, int *isdir, time_t *mtime);
