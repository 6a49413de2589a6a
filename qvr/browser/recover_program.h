// The recover command run as a program of its own: the command line checked
// before anything is set up, the save and recover layers installed, the
// command run. The recover program enters it once it has installed the
// block-based recover's operations.
#pragma once

// The program's exit status: the command's result as ttyrecov gives it, taken
// modulo 256 (a usage error or a failure before the recover is 255). Call once
// from main, on the main thread.
int recover_program_main(int argc, char **argv);
