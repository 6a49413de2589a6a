// The backup-piece file that the SBT library fills during a disk-backup or
// staging run (one piece name a line, "client: " naming the client), and
// the listing of a database's disk backups through krixpieceinfo.
#pragma once

#include "backup/oracle/qxora_agent.h"

// Replaces agent->backup_pieces by the file's piece names (empty lines
// skipped) and sets *client (a new string the caller frees) from the first
// "client: " line unless it already holds a name. A file that cannot be
// opened is only logged and leaves both as they were.
void qxora_agent_read_backup_piece_file(qxora_agent_t *agent, char **client);
// Runs "<origin>krixpieceinfo -L -D <database> -s <server> -c <client>" as
// an argument vector (each value one argument, never split), its output on
// the run's standard output and error; a failure is only logged. An
// interrupt already recorded keeps it from starting; a listing that has not
// ended after QXORA_PIECEINFO_LIMIT_S seconds is killed.
void qxora_agent_dump_krixpieceinfo_output(qxora_agent_t *agent);
constexpr int QXORA_PIECEINFO_LIMIT_S = 3600;
