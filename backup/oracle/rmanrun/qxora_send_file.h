// The send text that carries an encryption phrase reaches RMAN through a
// file instead of its command line: "send 'QVR_CONFIG_FILE=<file>'", whose
// first line the SBT library's sbtcommand reads.
#pragma once

#include <string>

#include "backup/oracle/qxora_agent.h"

// When *send (a "send '...'" argument) names QVR_ENCRYPTION_PHRASES, writes
// the complete QVR_ENV text (send_full for the hand-over form) as one line
// into a new file of the module temporary directory, created exclusively,
// 0600 and owned by the Oracle user, and replaces *send by the argument
// naming it; *path then holds the file, which the caller removes after RMAN.
// Otherwise nothing changes and *path stays empty. On error *send is freed
// and null, and no file is left.
tqv_error_t qxora_agent_send_through_file(qxora_agent_t *agent, char **send, std::string *path);
