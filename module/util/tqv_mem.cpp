// Allocation, filling and formatting that fail with module error objects.
#include "module/util/tqv_mem.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "liblocal/text/qjprint.h"

tqv_error_t tqv_alloc(void **buffer_ptr, size_t size)
{
    static const char fn[] = "tqv_alloc";
    if (!buffer_ptr)
        return tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_MISSING_ARG, 23857,
                               "The 'buffer' pointer is NULL.");
    // calloc may return none for size 0, which would look like running out of memory, so at least
    // one byte is asked for. *buffer_ptr is set only on success.
    void *p = calloc(1, size ? size : 1);
    if (!p)
        return tqv_error_create(fn, TQV_AREA_UTIL, TQV_ERR_NOMEM);
    *buffer_ptr = p;
    return nullptr;
}

tqv_error_t tqv_memset(void *buffer, int value, size_t size)
{
    // A none buffer fails whatever the size: filling it would crash.
    if (!buffer)
        return tqv_error_raise("tqv_memset", TQV_AREA_UTIL, TQV_ERR_SYSCALL, 68652,
                               "The memset() function failed");
    memset(buffer, value, size);
    return nullptr;
}

tqv_error_t tqv_snprintf(char *buffer, size_t size, const char *format, ...)
{
    static const char fn[] = "tqv_snprintf";
    va_list ap;
    va_start(ap, format);
    int n = qj_vsnprintf(buffer, size, format, ap);
    va_end(ap);
    // Tested before the cast below, which would turn -1 into a huge size and report a failed call
    // as a cut text.
    if (n < 0)
        return tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_SYSCALL, 68653,
                               "The call to vsnprintf() failed.");
    // n is the length of the whole text without its terminator. With size 8, a 7-character text
    // fits, while "abcdefgh" gives n 8 and leaves "abcdefg".
    if (static_cast<size_t>(n) >= size)
        return tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_TRUNCATED, 68654,
                               "The the call to snprintf() completely filled its buffer. This "
                               "means a string truncation may have occurred.");
    return nullptr;
}
