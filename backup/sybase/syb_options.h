// The share of the Sybase backup options that the session, pool and index
// layers read. Texts are borrowed from the caller and must outlive the use.
#pragma once

#include <cstdint>

#include "module/log/tqv_logger.h"

struct syb_options {
    const char *instance;  // the first save-set entry's instance (server) name
    const char *user;      // SYBASE_USER
    const char *password;  // USER_PSWD, decrypted
    const char *userkey;   // SYBASE_USERKEY
    int msg_mode;          // the message-mode value passed to syb_login
    tqv_logger_t logger;
    int32_t level;    // backup level
    int32_t stripes;  // QVR_PARALLELISM stripe count
    // The XBSA session's settings; absent ones are left to the XBSA layer.
    const char *client;      // QVR_CLIENT
    const char *server;      // QVR_SERVER
    const char *saveset;     // QVR_SAVESET_NAME
    const char *group;       // QVR_GROUP
    const char *pool;        // QVR_DATA_VOLUME_POOL
    const char *debug_file;  // QVR_DEBUG_FILE
    int debug_level;         // QVR_DEBUG_LEVEL when above 0
};
