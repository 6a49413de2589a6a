// Start and end of the module library. Library entry points pass argc 0 and
// no argv, so that the client library's exit handlers are switched off and
// the host program's exit is left alone.
#pragma once

#include "messages/msgrec.h"

// Starts the client library for module_name; the message directory is not
// used. Always none.
errinfo *tqv_init(const char *module_name, const char *message_directory, int argc, char **argv);
// Nothing to undo; none.
errinfo *tqv_end();
