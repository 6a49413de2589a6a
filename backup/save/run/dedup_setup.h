// Whether a save set may be saved with deduplication: the save-set
// attributes against the client's deduplication settings on the server.
//
// State: save_ddup_on, process-wide, 1 while the current save set is saved
// with deduplication (cleared at every check); the walk context's
// sv_dvasm says the same for the walk.
#pragma once

struct attr;
struct save_flags_t;
struct sv_t;

extern int save_ddup_on;

// 1 to go on, 0 to stop the save (the reason posted: 90025, 90026, 90027).
// Index, bootstrap and "RUV_CONNDIR_SAVE" save sets need no check. Adds
// "saveset name" when absent; with the client's settings saying
// "De-duplication backup" "Yes" it posts 90029, turns deduplication on and
// merges the settings into *cap. Reads the server's resource database.
int check_dedup_setup(const char *server, const char *ssname, const save_flags_t *flags, attr **cap,
                      sv_t *svp);
