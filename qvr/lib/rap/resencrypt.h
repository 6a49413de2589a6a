// Attribute value encryption: the current form (a tab, "$1$", a 16-letter
// IV, "$", hexadecimal AES-128-CBC ciphertext under the process-wide key),
// the read-only fixed-key form (a tab, "$1$$", hexadecimal ciphertext), and
// the legacy scrambling with the legacy key.
//
// The keys are process-wide and set without a lock: set them before threads
// that encrypt or decrypt start. Value texts are never written to debug
// output. Errors are records of the calling thread's message ring.
#pragma once

#include <cstdint>

struct attr;
struct val;
struct errinfo;

constexpr int RAP_S_KEY_LEN = 16;

// Copies 16 bytes. Until this is called, rap_s_encrypt and rap_s_decrypt
// refuse to work (the key is never taken as zeros).
void rap_set_s_crypt_key(const unsigned char *key);
// The process-wide key (16 bytes, zero until set).
const unsigned char *rap_get_s_crypt_key();
// The fixed-key form's AES-128 key (16 bytes) and initialisation vector (16
// characters, no terminator needed), copied; they replace the built-in pair,
// which stays the default and comes back when either argument is absent.
// Only decryption uses them: the form is never written.
void rap_set_fixed_crypt_key(const unsigned char *key, const char *iv);

// Replace every non-empty value of *list by its current-form encryption;
// values already in a tab form are left as they are. Absent, or an error
// inside message 101058; the values before the failing one are replaced.
errinfo *rap_s_encrypt(val **list);
errinfo *rap_s_encrypt_withkey(val **list, const unsigned char *key, int keylen);
// Replace every non-empty value by its plaintext (any of the three forms).
// Absent, or an error inside message 101059.
errinfo *rap_s_decrypt(val **list);
errinfo *rap_s_decrypt_withkey(val **list, const unsigned char *key, int keylen);

// True unless text begins with a tab (absent counts as legacy).
int is_legacy_crypt(const char *text);
// Tab forms to the legacy form; nothing when the first value is legacy.
// Absent list: err_set(1, 22), unwrapped.
errinfo *rap_convert_to_legacy_crypt(val **list);
// The same for each named attribute that has values; stops at the first error.
errinfo *rap_convert_attrs_to_legacy_crypt(attr *list, const char **names, int count);

// The legacy key: at most the first 7 characters of key.
void setrapcryptkey(const char *key);
// The scrambler's built-in seven-character key (no zero byte), which every
// program that exchanges scrambled values must share: a setting, one copy.
extern char Rap_builtin_legacy_key[8];
// Scramble (or unscramble: the operation is its own inverse) in place.
void rap_crypt(val *list);
// Absent text: records EINVAL as the thread's last error.
void rap_crypt_single(char *text);
// Sets the legacy key and returns a new unscrambled copy (free() it);
// absent when either argument is absent.
char *rapdecrypt(const char *text, const char *key);
