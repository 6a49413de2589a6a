// Allocation that never fails: the calls wait and retry until memory is
// there, so callers need no failure path.
#pragma once

#include <cstddef>

void *xmalloc(size_t size);
void *xcalloc(size_t count, size_t size);
char *xstrdup(const char *text);
// Appends text to a heap string (absent: a new one); absent when the
// reallocation fails, the old string then still being the caller's.
char *strcat_realloc(char *heap_text, const char *text);
void qj_free(void *p);
