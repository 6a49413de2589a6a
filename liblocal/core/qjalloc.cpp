// Allocation that never fails.
#include "liblocal/core/qjalloc.h"

#include <cstdlib>
#include <cstring>

#include "liblocal/text/qjstring.h"
#include "liblocal/proc/qjthread.h"

void *xmalloc(size_t size)
{
    void *p;
    while (!(p = malloc(size))) {
        if (size == 0)
            size = 1;
        else
            qj_thread_sleep(1000);
    }
    return p;
}

void *xcalloc(size_t count, size_t size)
{
    if (size == 0)
        size = 1;
    void *p;
    while (!(p = calloc(count, size))) {
        if (count == 0)
            count = 1;
        else
            qj_thread_sleep(1000);
    }
    return p;
}

char *xstrdup(const char *text)
{
    if (!text)
        return nullptr;
    size_t n = strlen(text) + 1;
    auto *copy = static_cast<char *>(xmalloc(n));
    memcpy(copy, text, n);
    return copy;
}

char *strcat_realloc(char *heap_text, const char *text)
{
    if (!text)
        return heap_text;
    size_t size = (heap_text ? strlen(heap_text) : 0) + strlen(text) + 1;
    auto *grown = static_cast<char *>(realloc(heap_text, size));
    if (!grown)
        return nullptr;
    if (heap_text)
        qj_strlcat(grown, text, size);
    else
        qj_strlcpy(grown, text, size);
    return grown;
}

void qj_free(void *p)
{
    if (p)
        free(p);
}
