// The parallel-save-stream settings of the -o text's "PSS:" items: the
// pipes' inactivity time-out and the streams per save point by path.
//
// State (process-wide, set before the save-point threads start): the
// time-out mode and minutes, whether streams_per_ss was read and its list.
// The client parallelism limit bounds the stream counts; the save-point
// set-up sets it.
#pragma once

struct val;

extern int PSS_timeout;         // 1: time-outs and non-blocking pipe writes
extern int Macro_timeout_mins;  // T, 25 at first
extern int Client_parallelism;  // L

// Reads PSS:timeout_mins from the program's own -o value (save_t vector);
// in an emitter also sets its keep-alive interval (three quarters of T).
void check_user_config_timeout();
// The stream count that PSS:streams_per_ss gives path, or -1 (not a
// director, no path, no or a faulty item, no pattern matching). The item is
// parsed once per process.
int check_user_config_max_streams_for_path(const char *path);
// Forgets the parsed streams item (a new run reads it again).
void pss_options_reset();
