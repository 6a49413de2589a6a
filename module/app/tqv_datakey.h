// The one place that knows the keys of stored passwords: the 32-byte default
// data key, derived from the client library's default pass phrase (itself a
// setting, QVR_DEFAULT_PASS_PHRASE), and the legacy scrambling key, a setting
// too (QVR_LEGACY_CRYPT_KEY) whose default is built at run time from the
// data key. Key bytes never reach a log line, a debug line or a message.
#pragma once

constexpr int TQV_DATA_KEY_LEN = 32;
constexpr const char *TQV_LEGACY_KEY_ENV = "QVR_LEGACY_CRYPT_KEY";

// Derives the default data key into key; 0, or -1 (message posted by the
// derivation) with key untouched.
int tqv_default_data_key(unsigned char key[TQV_DATA_KEY_LEN]);
// Sets the stored-value cipher's key from the default data key; 0 or -1.
int tqv_set_data_key();
// Sets the legacy key (the setting, else 7 characters made from the data
// key); 0 or -1.
int tqv_set_legacy_key();
