// Random numbers with one seed per thread, signal handlers installed with a
// fixed blocked set, the system's small regular-expression engine and the
// text of a SHA-1 digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <signal.h>

// Random numbers.
void qj_ts_srand(uint32_t extra);
uint32_t qj_ts_rand();
void qj_ts_rand_buffer(char low, char high, char *buffer, uint32_t length);

// Signals: `action` has handler and flags filled in; its mask is set here.
int regevent(int signal, struct sigaction *action);
void regevent_setup();
void set_skip_regevent_setup(int32_t value);

// Regular expressions.
constexpr int REGEX_GROUPS = 9;

struct regex_prog {
    const char *start[REGEX_GROUPS];
    const char *end[REGEX_GROUPS];
    unsigned char *code;
    size_t code_size;
    uint8_t anchored;
    uint8_t fold;
};

regex_prog *regex_cmp(const char *pattern);
regex_prog *regex_icmp(const char *pattern);
// Where in `subject` the first match begins, or absent. A search without its
// memo (back-references) that backtracks past a fixed step bound is absent.
const char *regex_exec(regex_prog *prog, const char *subject);
void regex_done(regex_prog *prog);

// Digest texts: five groups of eight hex digits (45 bytes with the terminator).
constexpr size_t SHA1_TEXT_SIZE = 45;
char *sha1_to_qjmostr(const unsigned char *digest, char *buffer, size_t size);
char *sha_to_string(const unsigned char *digest, char *buffer);
