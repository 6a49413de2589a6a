// RMAN's "send" argument that carries the SBT library's parameters: whole
// when its QVR_ENV text fits Oracle's 512 bytes, else a short form naming a
// utility job at the jobs daemon that holds the whole text.
#pragma once

#include "backup/oracle/qxora_agent.h"

// *send: a new "send '...'" argument, or none with an error. backup 1 makes
// the hand-over job record when the text is too long; 0 (the retention
// query) only builds the short form. A user's SEND in rman_arguments is
// taken out of them and merged.
tqv_error_t qxora_agent_build_send(qxora_agent_t *agent, char **send, int backup);
// *out: the new parameter text (items joined by ",").
tqv_error_t qxora_agent_send_parms_to_str(qxora_agent_t *agent, char **out);
// Registers the utility job "Corvane Krix" holding send_full from a thread
// of its own (its own job channel); rman_jobid holds its id.
tqv_error_t qxora_agent_save_send_to_jobd(qxora_agent_t *agent);
// The thread body: 0 on success, 1 on failure (rman_jobid then 0).
int qxora_agent_rman_send_worker(qxora_agent_t *agent);
