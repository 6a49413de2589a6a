// The application ids and keys the SBT library authenticates with: id 56
// (60 in the MySQL build) with the application key, and id 1 with the
// fall-back key. Keys are 32 arbitrary bytes, never logged: the module's
// identities (module/app/krix_appid.h), which the installation may set with
// krix_set_app_key before the first channel starts.
#pragma once

#include <cstdint>

constexpr int QXORA_APP_KEY_SIZE = 32;
constexpr int32_t QXORA_FALLBACK_APPID = 1;

// Fills both only when both are given; the key stays the library's.
void qxora_get_appid_key(int32_t *appid, const unsigned char **key);
// The key of id 1, the library's.
const unsigned char *qxora_get_fallback_key();
