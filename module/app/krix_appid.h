// The module's own application identity towards the backup server: the
// application id the server knows the database modules by and the module's
// built-in 32-byte key, which the server holds for that id. The key never
// reaches a log line, a debug line or a message.
#pragma once

#include <cstdint>

inline constexpr int32_t KRIX_MODULE_APPID = 56;
inline constexpr int KRIX_MODULE_APPKEY_SIZE = 32;

// The module's built-in key (KRIX_MODULE_APPKEY_SIZE bytes, process-wide,
// read-only).
const unsigned char *krix_module_appkey();
// Records the module's identity for every later authenticated call of the
// process (no server host, no service name). Thread-safe: the authentication
// layer keeps it under its own lock.
void krix_auth_as_module();
