// The stand-in master daemon: program 390103 version 2 with its null
// procedure (what discovery's reachability test and the administration
// server test look for) and procedures 20 to 24 handed to the lock box
// (lockbox.h); any other procedure is unavailable.
#pragma once

#include "testbed/qvrsimd/qvrsimd.h"

constexpr unsigned long QVRSIMD_MASTERD_PROG = 390103;
constexpr unsigned long QVRSIMD_MASTERD_VERS = 2;

bool qvrsimd_masterd_start(qvrsimd_ctx &ctx);
