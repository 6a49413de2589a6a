// The date-expression parser on free text, against a fixed base time.
// First byte: which entry point.
#include <string>

#include "fuzz/fuzz_common.h"
#include "liblocal/text/qjdateexpr.h"

// Hands the text to one of six date entry points and drops the result, so only a crash, a hang or
// a sanitizer report counts as a failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    std::string text(in.bytes.begin(), in.bytes.end());
    text = text.c_str();
    const time_t base = 1700000000;
    uint32_t flags = 0;
    int have_time = 0, used_locale = 0;
    switch (in.select % 6) {
    case 0:
        (void)qvr_getdatefromex(text.c_str(), base, &flags);
        break;
    case 1:
        (void)qvr_getrecurringdate(text.c_str(), base);
        break;
    case 2:
        (void)qvr_getdatestrict(text.c_str());
        break;
    case 3:
        (void)qvr_getendofday(text.c_str());
        break;
    // Bit 3 of the selector varies the second argument independently of the case: selector 4
    // passes 0, selector 10 also lands here and passes 8.
    case 4:
        (void)qvr_getdatetime_input(text.c_str(), in.select & 8, &used_locale);
        break;
    case 5:
        (void)qvr_gd_get_date(text.c_str(), base, &have_time, &flags);
        break;
    }
    return 0;
}
