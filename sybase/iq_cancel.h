// The SAP IQ run's cancel file: the IQ backup library stops a backup when
// it appears beside the env file.
//
// State: one process-wide path (at most 12287 bytes), empty until
// iq_set_cancel_file_path sets it; set and cleared on the main thread,
// read by the signal handler, which only creates the file.
#pragma once

extern "C" {
// The path becomes env_file + ".cancel.tmp" and an old file there is
// removed; an absent, empty or too long env file clears the path.
void iq_set_cancel_file_path(const char *env_file);
// Creates the file anew (never through a link; what another user planted at
// the name is moved aside whole), mode 0644; nothing without a path or when
// it exists already. Async-signal-safe. 0, or -1.
int iq_create_cancel_file();
// Removes the file and clears the path. Nothing without a path.
void iq_remove_cancel_file();
// The path buffer itself ("" when none), not a copy: a later set or remove
// changes what it holds.
const char *iq_get_cancel_file_path();
}
