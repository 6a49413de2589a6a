// The recover command's progress: numbered step lines, the lines that change the
// number of steps, and the exit status as the caller sees it.
//
// Steps count in `recover_state` (`step`, `step_total`, `pid`); lines go to standard
// error as numbered messages. Run on the command's thread.
#pragma once

struct ss_t;

enum recover_step_kind {
    STEP_START,
    STEP_EXCLUSION_SAVESET,
    STEP_EXCLUSION_FILES,
    STEP_REMOTE_TARGET,
    STEP_MMDB_SAVESET,
    STEP_MMDB_FILES,
    STEP_SSID_CHECK,
    STEP_SSID_RECORD,
    STEP_JOB,
    STEP_RELOCATION,
    STEP_BBB_CHECK_ANNOTATIONS,
    STEP_BBB_CHECK_SAVESET,
    STEP_FS_SAVESET_ANNOTATIONS,
    STEP_FS_SAVESET_RECORD,
    STEP_FS_SAVESET_BARE,
    STEP_PLATFORM,
    STEP_OPTION_VALUES,
    STEP_BBB_START,
    STEP_SEVERAL_SAVESETS,
    STEP_FILE_LEVEL,
    STEP_TREE_BUILDING,
    STEP_SUCCESS,
    STEP_FAILURE,
};

// Prints "Step (n of N) for PID-p: " and the step's text with its text arguments (as
// many as the text has), then advances `step` unless the step does not.
void recover_step(recover_step_kind kind, const char *a = nullptr, const char *b = nullptr,
                  const char *c = nullptr);
// Advances the counter without a line.
void recover_step_silent();

// The number of steps for a run that names no save set (interactive, retrieval or
// list run), with the line that says so; the total stays for the other cases.
void choose_step_total_without_saveset();

// The number of steps for a run whose first -S value names ss, with its line: a
// block-based save set keeps the total unless relocated (-d).
void choose_step_total_for_saveset(const ss_t *ss);

// The status handed back: above 127 becomes 127, below 0 becomes 254.
int clamp_exit_status(int status);
