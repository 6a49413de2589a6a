// The recover's other questions: whether a block image may overwrite what
// is there, and the password of an encrypted file, which the program that
// drives the recover may answer through its own callbacks.
#pragma once

#include <cstddef>

// N n Y y, or E when no answer could be read; the standing answer of the
// conflict check is left as it is.
char image_recovery_conflict_prompt(const char *path);

// The program's answers for the calling thread; an absent callback falls
// back to the terminal.
struct asm_pwoverride {
    // Length of the password placed in buffer (size bytes with its NUL).
    int (*password)(char *buffer, int size, const char *file);
    void (*badpassword)(const char *file);
};
// Copied into the thread's record; absent clears it.
void setoverride(const asm_pwoverride *record);
// Length of the password in buffer, 0 for an empty answer. Without a file
// name (a password to encode) at least 5 characters are asked for.
int getpassword(char *buffer, size_t size, const char *file);
void badpassword(const char *file);
