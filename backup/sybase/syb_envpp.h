// The NAME=VALUE vector of a Sybase backup's XBSA session. No shared state.
#pragma once

#include "backup/sybase/syb_options.h"

// At most 30 entries from the options' XBSA settings and the deadlines their
// parameters set, null-terminated; the caller frees it with free_envpp.
// Absent when memory runs out.
char **create_envpp(const syb_options *options);
// Frees the entries and the vector; absent is left alone.
void free_envpp(char **env);
