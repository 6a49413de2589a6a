// The default pass phrase, the 32-byte data key derived from a pass phrase,
// a one-shot AES-128-CBC string cipher and binary/hexadecimal conversions.
//
// State: the cipher direction that a direction of -1 reuses, one per thread
// (0, decrypt, when the thread starts). Key and text bytes never reach a
// message or debug line.
#pragma once

// Environment setting that replaces the built-in default pass phrase (read
// on every call; an empty value counts as unset).
constexpr const char *QVR_DEFAULT_PASS_PHRASE_ENV = "QVR_DEFAULT_PASS_PHRASE";

// The built-in pass phrase (55 printable characters): the setting's default
// value and nothing else. Never changed.
extern const char *const Default_pass_phrase;

// The pass phrase in force: the setting's value, else Default_pass_phrase.
// Not to be freed; valid until the environment changes. Thread-safe as
// getenv is.
const char *get_default_pass_phrase();

// Derives 32 bytes into key (SHA-1 of the phrase and 4321 zero bytes as the
// salt, then PBKDF2-HMAC-SHA1). Returns 0, or -1 after posting message
// 86726 with key left as it was: callers must stop then, the buffer holds
// no key. An empty phrase or iterations <= 0 fail.
int get_encrypt_key32(const char *pass_phrase, int length, int iterations, unsigned char *key);

// AES-128-CBC with block padding over `length` input bytes, iv 16 bytes,
// direction 1 encrypt, 0 decrypt, -1 the calling thread's last direction.
// Returns the output length and stores a new buffer (output plus a zero
// byte, caller frees) in *output; -1 after posting the error (73150 and the
// cipher library's queue on standard error), *output untouched.
int encrypt_string(const unsigned char *input, int length, unsigned char **output,
                   const unsigned char *key, int key_length, const unsigned char *iv,
                   int direction);

// Hexadecimal text (either case, even length) to a new buffer in *bytes
// (caller frees); the byte count, or -1 (an odd length also prints a line on
// standard output).
int hex2bin(const char *text, unsigned char **bytes);

// A new lower-case hexadecimal text of 2 * count + 1 bytes; caller frees.
char *asHex(const unsigned char *bytes, int count);
