// The two converters between UTF-8 and the locale's code set. Each is opened
// on first use and kept for the life of the process.
#include "messages/codeset.h"

#include <atomic>
#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <mutex>

#include "liblocal/fs/qjfile.h"
#include "liblocal/core/qjinit.h"

int32_t Needs_conversion = 1;

namespace {

const iconv_t kUnset = reinterpret_cast<iconv_t>(-2);
const iconv_t kFailed = reinterpret_cast<iconv_t>(-1);

struct Converter {
    std::atomic<iconv_t> handle{kUnset};
    std::mutex open_lock;
};
Converter g_ansi;  // UTF-8 -> locale
Converter g_utf8;  // locale -> UTF-8

void write_stderr(const char *text)
{
    qj_write_all(2, text, strlen(text));
}

const char *locale_codeset()
{
    const char *cs = nl_langinfo(CODESET);
    if (cs == nullptr || strcmp(cs, "646") == 0 || strcmp(cs, "ANSI_X3.4-1968") == 0)
        return "ISO8859-1";
    return cs;
}

// A code set without a converter is reported once; the caller then passes
// text through unconverted instead of ending the process.
iconv_t open_converter(Converter &c, bool to_locale)
{
    iconv_t h = c.handle.load(std::memory_order_acquire);
    if (h != kUnset)
        return h;
    std::lock_guard<std::mutex> guard(c.open_lock);
    h = c.handle.load(std::memory_order_relaxed);
    if (h != kUnset)
        return h;
    if (to_locale && !qjinit_done())
        setlocale(LC_ALL, "");
    const char *cs = locale_codeset();
    if (strcmp(cs, "UTF-8") == 0) {
        Needs_conversion = 0;
        h = nullptr;
    } else {
        h = to_locale ? iconv_open(cs, "UTF-8") : iconv_open("UTF-8", cs);
        if (h == kFailed)
            write_stderr(to_locale
                             ? "Function 'iconv_open' failed for UTF-8 to ANSI conversion. The "
                               "function may be unable to determine the current locale. Verify "
                               "appropriate values in environment variables LC_MESSAGES, LC_ALL "
                               "and LANG.\n"
                             : "Function 'iconv_open' failed for ANSI to UTF-8 conversion. The "
                               "function may be unable to determine the current locale. Verify "
                               "appropriate values in environment variables LC_MESSAGES, LC_ALL "
                               "and LANG.\n");
    }
    c.handle.store(h, std::memory_order_release);
    return h;
}

}  // namespace

iconv_t get_ansi_codeset()
{
    return open_converter(g_ansi, true);
}

iconv_t get_utf8_codeset()
{
    return open_converter(g_utf8, false);
}
