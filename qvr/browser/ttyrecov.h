// The recover command's entry: the argument vector read into the run state, the
// checks, the mode run (save sets, list or the browse shell), the progress steps, the
// recover job, and the exit status.
//
// One call per run on one thread; the caller sets the program name, calls
// indexbr_init and resets optind to 1 first. The run state is released at the end.
#pragma once

// 0 success; 1 to 127 files not recovered; 254 a failed recover; 255 a usage error or
// a failure before the recover; -1 a failed interactive session.
int ttyrecov(int argc, char **argv);
