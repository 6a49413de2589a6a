// The application identities of the database modules towards the backup
// server: each application id with the 32-byte key the server holds for it.
// The modules (the XBSA library, the SBT library, krixsave) all read their
// keys here. The built-in keys are all zeros; a deployment sets its own in
// the file QVR_APPKEY_FILE names, read once at the first key asked for. A
// key never reaches a log line, a debug line or a message.
#pragma once

#include <cstdint>

inline constexpr int32_t KRIX_MODULE_APPID = 56;
inline constexpr int KRIX_MODULE_APPKEY_SIZE = 32;

// Reads keys from a file of lines "ID HEX" (64 hexadecimal digits; "#"
// starts a comment) into the table: 0, or -1 with nothing changed when the
// file cannot be read, is not a regular file of this user or root, can be
// read or written by group or others, or holds a line that is not a known id
// and a key. The failure is printed without any key's text.
int krix_load_app_keys(const char *path);
// Reads the file QVR_APPKEY_FILE names, once per process (later calls do
// nothing). Authentication calls it before it uses a key; krix_app_key does
// not, so that tables may take key addresses during start-up.
void krix_app_keys_load();
// The key of appid (KRIX_MODULE_APPKEY_SIZE bytes), absent for an id with no
// key here (the known ones: 1, 16, 18, 19, 20, 21, 35, 56, 60). The pointer
// stays valid for the process; its bytes follow krix_set_app_key.
const unsigned char *krix_app_key(int32_t appid);
// Replaces the key of appid with a copy of key; 0, or -1 for an unknown id
// or no key. Process-wide and unlocked: set before the first authenticated
// call starts.
int krix_set_app_key(int32_t appid, const unsigned char *key);
// The key of KRIX_MODULE_APPID.
const unsigned char *krix_module_appkey();
// Records the module's identity for every later authenticated call of the
// process (no server host, no service name). Thread-safe: the authentication
// layer keeps it under its own lock.
void krix_auth_as_module();
