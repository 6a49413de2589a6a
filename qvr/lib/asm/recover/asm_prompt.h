// The recover's other questions: whether a block image may overwrite what
// is there, and the password of an encrypted file, which the program that
// drives the recover may answer through its own callbacks.
#pragma once

#include <cstddef>

#include "qvr/lib/asm/walk/asm_state.h"

// N n Y y, or E when no answer could be read; the standing answer of the
// conflict check is left as it is.
char image_recovery_conflict_prompt(const char *path);

// The password questions ask the program's answers first (asm_pwoverride,
// set through setoverride of asm_state.h).
// Length of the password in buffer, 0 for an empty answer. Without a file
// name (a password to encode) at least 5 characters are asked for.
int getpassword(char *buffer, size_t size, const char *file);
void badpassword(const char *file);
