// The application ids and keys the SBT library authenticates with: id 56
// (60 in the MySQL build) with the application key, and id 1 with the
// fall-back key. Keys are 32 arbitrary bytes, never logged.
//
// State: process-wide; the built-in keys may be replaced by the
// installation before the first channel starts (no lock).
#pragma once

#include <cstdint>

constexpr int QXORA_APP_KEY_SIZE = 32;
constexpr int32_t QXORA_FALLBACK_APPID = 1;

// Fills both only when both are given; the key stays the library's.
void qxora_get_appid_key(int32_t *appid, const unsigned char **key);
// The key of id 1, the library's.
const unsigned char *qxora_get_fallback_key();
// Replaces the key of appid (56, 60 or 1); 0, or -1 for another id or none.
int qxora_set_app_key(int32_t appid, const unsigned char *key);
