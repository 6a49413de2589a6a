// The start the Lotus restore programs share: the module layer, the answer to
// a command line that asks for the usage or is wrong (before anything is
// contacted), then one try of the client library, the module's identity
// towards the server and the raw message log.
#pragma once

#include "messages/errtype.h"

// False when the command line was answered: the program exits with *status
// (0 for --help, 36 otherwise). True when it goes on; *err is the module
// layer's start error (the caller's), and after one the rest was skipped.
bool lotus_program_start(int argc, char **argv, const char *options, void (*usage)(), errinfo **err,
                         int *status);
