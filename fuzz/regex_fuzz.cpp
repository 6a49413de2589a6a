// The regular-expression compiler and matcher on a pattern and a subject as a
// resource or directive file gives them. First byte: bit 0 folds case.
// Input after it: the pattern, a NUL, the subject.
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "liblocal/data/qjrandom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    const std::string all(in.bytes.begin(), in.bytes.end());
    const size_t cut = all.find('\0');
    const std::string pattern = all.substr(0, cut);
    const std::string subject = cut == std::string::npos ? std::string()
                                                         : std::string(all.c_str() + cut + 1);
    const bool fold = in.select & 1;
    regex_prog *prog = fold ? regex_icmp(pattern.c_str()) : regex_cmp(pattern.c_str());
    if (!prog)
        return 0;
    const char *s = subject.c_str();
    const char *at = regex_exec(prog, s);
    if (at) {
        FZ_CHECK(at >= s && at <= s + subject.size());
        if (prog->anchored)
            FZ_CHECK(at == s);
        for (int g = 0; g < REGEX_GROUPS; ++g) {
            if (!prog->start[g] || !prog->end[g])
                continue;
            FZ_CHECK(prog->start[g] >= s && prog->start[g] <= prog->end[g] &&
                     prog->end[g] <= s + subject.size());
        }
    }
    // A pattern of plain characters is a substring search.
    if (!fold && pattern.find_first_of(".[\\*^$") == std::string::npos)
        FZ_CHECK(at == std::strstr(s, pattern.c_str()));
    regex_done(prog);
    return 0;
}
