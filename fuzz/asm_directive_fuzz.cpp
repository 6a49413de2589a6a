// A ".qvr" directive file, or a prototype directive text (first byte odd;
// with bit 1 also set, a prototype file read as UTF-8 and converted to the
// locale's encoding), through the directive parser; the prototypes and directives it made
// are freed after each input. The parser's messages go to /dev/null while
// it runs (KRIX_FUZZ_VERBOSE set: to standard error).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "qvr/lib/asm/asm_modlist.h"
#include "qvr/lib/asm/walk/asm_parse.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int sink = std::getenv("KRIX_FUZZ_VERBOSE") ? -1 : open("/dev/null", O_WRONLY);
    // Directives naming internal modules go the way a product parses them.
    static const bool lists = (asm_modlist_install(), true);
    (void)lists;
    const int saved = sink >= 0 ? dup(2) : -1;
    if (saved >= 0)
        dup2(sink, 2);
    fz::Input in(data, size);
    // The scanner reads lines; an embedded NUL ends a line's text there.
    std::string text(in.bytes.begin(), in.bytes.end());
    asm_t *a = get_asm_t_varp();
    a->Ignor = 0;
    a->Asm_trace = 0;
    if ((in.select & 3) == 3) {
        const int fd = memfd_create("directives", 0);
        if (fd >= 0) {
            if (write(fd, in.bytes.data(), in.bytes.size()) ==
                static_cast<ssize_t>(in.bytes.size())) {
                const std::string path = "/proc/self/fd/" + std::to_string(fd);
                setenv("QVR_UTF8_DIRECTIVES", "1", 1);
                protofile(path.c_str());
                unsetenv("QVR_UTF8_DIRECTIVES");
            }
            close(fd);
        }
    } else if (in.select & 1) {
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
