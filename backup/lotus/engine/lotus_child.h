// What a Lotus parent hands its save-stream children: how many streams, and
// each child's command line with the names and sizes of the shared segments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backup/lotus/notes_save.h"

// Streams from the server's (S), the client's (C) and the user's (U)
// parallelism, -1 for unknown: U when positive, lowered to a known smaller S;
// else S or C, the smaller of the known ones, 4 when neither is known. Never
// below 1: a resource value of 0 would start no stream and save nothing.
int notes_choose_stream_count(int server, int client, int user);

// The "parallelism" of the server's "QVR" resource and of the client's "QVR
// client" resource (this host for an empty name); -1 when unknown or the
// server cannot be asked (logged).
int getSrvParism(const char *server, tqv_logger_t logger);
int getParism(const char *server, const char *client, tqv_logger_t logger);
// notes_choose_stream_count over the two resources and the user's value.
int getStreamParallelism(const char *server, const char *client, int userParallelism,
                         tqv_logger_t logger);
// Starts the handle's numSS save-stream children, each in a waiting thread
// of its own and listed in the record's child list. Children already started
// keep running when a later one fails or the run is asked to stop (31194):
// the caller's clean-up kills and reaps them.
errinfo *startChildProcesses(notes_save *record);

// "QVR_NOTES_SHM_LIST=" and, joined by ",", the name and total size of the
// backup handle, SSItem and BackupItem segments; never cut.
std::string notes_shm_list_text(const notes_save *record);
// A child's reading of that value: exactly six fields, sizes decimal and
// positive; false for anything else.
bool notes_parse_shm_list(const char *value, std::string names[3], uint64_t sizes[3]);

// The command line of stream j: program, "-T" "Lotus" "-P" "2", the segment
// list, "-n" for a dry run, the stream's offset, then the parent's arguments
// from the second on without "-P" and its value, the value after "-k"
// replaced by the full restart id.
std::vector<std::string> notes_child_argv(const notes_save *record, const std::string &program,
                                          bool dry_run, int stream, int argc, char *const *argv);

// A child's first step: reads QVR_NOTES_SHM_LIST (six fields, else refused)
// and QVR_NOTES_CHILD_OFFSET (within numSS), maps the backup handle, SSItem
// and BackupItem segments (79800, 79801, 79802), and takes the handle's
// scheduled flag, server and client. A BackupItem failure raises the shared
// abort and the session's flag. Mapped segments stay with the record, which
// detaches them when it is destroyed.
errinfo *notes_child_map_shared_memory(notes_save *record);
