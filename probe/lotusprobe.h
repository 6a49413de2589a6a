// The Lotus probe: the transaction log that Domino wrote since the last
// backup (NSFIsNewBackupNeeded) against LOG_THRESHOLD. The process the
// server started only starts the program again with "-P 2" and relays its
// exit status; the child becomes the Notes user and asks Notes.
//
// State: none beyond one call; the child's user switch lasts for its life.
#pragma once

#include <cstdint>

#include "messages/errtype.h"
#include "module/log/tqv_logger.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/tqv_parms_list.h"

// How long the parent waits for its child, in milliseconds.
constexpr int LOTUS_PROBE_CHILD_WAIT_MS = 60000;

// The probe function of LotusProbe (see probe_function_t).
errinfo *liblotus_probe(tqv_logger_t logger, tqv_parms_list_t *probe_parms,
                        da_parms_list_t *app_parms, int *exit_code, char **new_state, int argc,
                        char **argv);
// Starts argv[0] -P 2 argv[1..] with QVR_STD_MSG_FD's descriptors and waits
// up to LOTUS_PROBE_CHILD_WAIT_MS; *exit_code gets its exit status (-1 when
// killed by a signal, or when QVR_STD_MSG_FD names none and nothing ran). A
// child that does not end in time is killed and 75443 returned.
errinfo *spawn_child_process(tqv_logger_t logger, int argc, char **argv, int *exit_code);
// The LOTUS resource of the backup config into the backup list.
errinfo *get_client_parameters_from_raplist(tqv_logger_t logger, da_parms_list_t *app_parms);
// Whether a log span of `span` bytes reaches the threshold (64-bit: a
// threshold above 4 GiB is never met by a 32-bit span).
bool lotus_probe_due(uint32_t span, int64_t threshold);
