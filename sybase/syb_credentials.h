// Lockbox credentials of a Sybase login or dump and the operating-system
// user name. No shared state beyond the client-name database slot, which
// the lockbox fetch sets and clears again.
#pragma once

#include "messages/errtype.h"
#include "module/log/tqv_logger.h"

// The secret stored under "<prefix>:<instance>:<user>" for the client's
// canonical name at server; prefix "SYB_CONN" (login) or "SYB_DATA_PRT"
// (dump password). *password is the caller's (free) or absent when no
// secret is stored; an empty key part gives neither password nor error.
// The password is never logged.
errinfo *retrieve_passwords_from_lockbox(const char *server, const char *client,
                                         const char *instance, const char *user, const char *prefix,
                                         char **password, tqv_logger_t logger);
// The real user's login name in a new 128-byte buffer (the caller frees it,
// also on error); 149597 without memory, 149598 for an empty name.
errinfo *setupUserName(char **name);
// setupUserName under the SAP IQ library's name.
extern "C" errinfo *iq_get_os_username(char **name);
