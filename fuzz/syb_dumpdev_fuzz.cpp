// The Sybase library specifier and parameter file as the archive library
// reads them: fields stay within their buffers, a stripe count is accepted
// only as a decimal number, and every parameter-file name has no "=".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/msglog.h"
#include "sybase/syb_dumpdev.h"

namespace {
void quiet(const char *) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    msg_callback_set(quiet);
    if (size > 1u << 16)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    syb_specifier s;
    const int r = syb_split_specifier(text.c_str(), &s);
    if (std::strlen(s.database) >= sizeof s.database || std::strlen(s.count) >= sizeof s.count ||
        std::strlen(s.param_file) >= sizeof s.param_file)
        abort();
    if (r == 0 && (!s.count[0] || std::strspn(s.count, "+-0123456789 \t") == 0))
        abort();
    char path[] = "/tmp/syb_dumpdev_fuzz.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return 0;
    const bool written = write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    attr *list = nullptr;
    if (written) {
        tqv_error_destroy(tqv_syb_get_parameters_from_file(path, &list, 1));
        for (const attr *a = list; a; a = a->next)
            if (std::strchr(a->name, '=') || std::strchr(a->name, '\n'))
                abort();
    }
    attrlist_free(list);
    unlink(path);
    return 0;
}
