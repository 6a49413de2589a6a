// A ".qvr" directive file, or a prototype directive text (first byte odd),
// through the directive parser; the prototypes and directives it made
// are freed after each input. The parser's messages go to /dev/null while
// it runs (KRIX_FUZZ_VERBOSE set: to standard error).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "qvr/lib/asm/asm_parse.h"
#include "qvr/lib/asm/asm_registry.h"
#include "qvr/lib/asm/asm_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int sink = std::getenv("KRIX_FUZZ_VERBOSE") ? -1 : open("/dev/null", O_WRONLY);
    const int saved = sink >= 0 ? dup(2) : -1;
    if (saved >= 0)
        dup2(sink, 2);
    fz::Input in(data, size);
    // The scanner reads lines; an embedded NUL ends a line's text there.
    std::string text(in.bytes.begin(), in.bytes.end());
    asm_walk_t *a = get_asm_walk();
    a->Ignor = 0;
    a->Asm_trace = 0;
    if (in.select & 1) {
        protomem(text.c_str(), "fuzz");
    } else {
        std::strcpy(a->Name, "fuzz/.qvr");
        dirasm d{};
        initdap(&d);
        FILE *f = fmemopen(text.empty() ? const_cast<char *>("") : text.data(), text.size(), "r");
        if (f) {
            asm_parse(f);
            std::fclose(f);
        }
        initdap(nullptr);
        freeda(&d, nullptr);
    }
    protoreset();
    if (saved >= 0) {
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
    }
    return 0;
}
