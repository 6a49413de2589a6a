// The save monitor: the client's file save program ("save") run as a child
// under the SBT library's process manager, its standard output and error in
// a fresh temporary file, its wait status kept for the caller.
//
// State: created (process_id -1) -> started (process_id set, output file
// exists) -> ended (status set; a second start or monitor fails) ->
// destroyed (output file deleted). Consistent when a started save has a
// process manager, an output file path, a save path and an argument vector.
// One thread at a time. Errors are area 116.
#pragma once

#include <cstdint>

#include "messages/vallist.h"
#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"
#include "oracle/qxora_pman.h"

struct qxora_sman_t {
    char *search_path;
    qxora_pman_t *pman;
    char *save_path;
    char **argv;  // argv[0] the save path, ended by none
    char *output_file;
    long process_id;  // -1 until a save is started
    int32_t status;   // wait status once ended
    tqv_logger_t logger;
};

// A monitor with process_id -1; none when memory runs out.
qxora_sman_t *qxora_sman_create(tqv_logger_t logger, const char *search_path);
// Starts save with the arguments; a failed start leaves no output file.
tqv_error_t qxora_sman_start(qxora_sman_t *sman, const val *args);
// Waits for the save to end and keeps its wait status.
tqv_error_t qxora_sman_monitor(qxora_sman_t *sman);
tqv_error_t qxora_sman_check(const qxora_sman_t *sman);
// Stops a save still running, deletes the output file, frees everything.
void qxora_sman_destroy(qxora_sman_t *sman);
