// The recover's other questions: whether a block image may overwrite what
// is there, and the password of an encrypted file, which the program that
// drives the recover may answer through its own callbacks.
#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>

#include "qvr/lib/asm/walk/asm_state.h"

// A prompt's own console pair, open from its first question until end of
// input; its users hold lock while they touch in and out.
struct recover_console {
    std::mutex lock;
    FILE *in = nullptr;
    FILE *out = nullptr;
};
// With c.lock held: true once both ends are open (the output unbuffered);
// false when the terminal cannot be opened, nothing left open.
bool recover_console_open(recover_console &c);
// With c.lock held: both ends closed, as at end of input.
void recover_console_close(recover_console &c);

// N n Y y, or E when no answer could be read; the standing answer of the
// conflict check is left as it is.
char image_recovery_conflict_prompt(const char *path);

// The password questions ask the program's answers first (asm_pwoverride,
// set through setoverride of asm_state.h).
// Length of the password in buffer, 0 for an empty answer. Without a file
// name (a password to encode) at least 5 characters are asked for.
int getpassword(char *buffer, size_t size, const char *file);
void badpassword(const char *file);
