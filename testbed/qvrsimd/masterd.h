// The stand-in master daemon: program 390103 version 2 with its null
// procedure (what discovery's reachability test and the administration
// server test look for), procedures 20 to 24 handed to the lock box
// (lockbox.h) and procedure 17, the data-zone key; any other procedure is
// unavailable.
//
// The data-zone key is the 32 bytes of STATEDIR/datazone.key, made from
// random bytes (file 0600) on the first call when there is none, so it
// survives a restart. Only callers authenticated with RPCSEC_GSS or
// AUTH_QJMO get it (others an authentication error, too weak); a key file
// of another size answers status 1, code 55000 "The data-zone key file is
// unreadable." and never a partial key.
#pragma once

#include "testbed/qvrsimd/qvrsimd.h"

constexpr unsigned long QVRSIMD_MASTERD_PROG = 390103;
constexpr unsigned long QVRSIMD_MASTERD_VERS = 2;
constexpr const char *QVRSIMD_DATAZONE_KEYFILE = "datazone.key";

bool qvrsimd_masterd_start(qvrsimd_ctx &ctx);
