// An RMAN script file as an administrator may write it: the parse ends in a
// model or an error, never a crash or a leak; a script that parses is
// written back as text that parses again without error, and rewriting it
// settles on one text (up to empty lines: at top level every line end is an
// empty statement, which an ignored statement keeps); its wizard view and
// attributes come out whole.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "backup/oracle/rman/rman_info.h"
#include "backup/oracle/rman/rman_script.h"
#include "backup/oracle/rman/rman_xlate.h"
#include "fuzz/fuzz_common.h"

namespace {

std::string temp_file()
{
    static std::string path = [] {
        char name[] = "/tmp/rman_parse_fuzz.XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        return std::string(name);
    }();
    return path;
}

void write_file(const std::string &path, const void *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
}

// The script's text with credentials, or none when the parse failed.
bool parse_and_write(const std::string &path, std::string *text)
{
    rman_script *s = rman_script_new(nullptr, path.c_str());
    tqv_error_t err = rman_parse(s);
    const bool parsed = err == nullptr;
    tqv_error_destroy(err);
    char *out = nullptr;
    err = rman_script_get_text(s, &out, 1);
    FZ_CHECK(err == nullptr);
    *text = out ? out : "";
    free(out);
    if (parsed) {
        rman_xlate_info_t *info = nullptr;
        tqv_error_destroy(rman_xlate_info(s, &info));
        rman_xlate_info_free(info);
        attr *attrs = nullptr;
        tqv_error_destroy(rman_xlate_rman_script_to_attrlist(s, &attrs, 8000, nullptr));
        attrlist_free(attrs);
    }
    rman_script_free(s);
    return parsed;
}

// The text with every run of line ends made one.
std::string without_empty_lines(const std::string &text)
{
    std::string out;
    for (char c : text)
        if (c != '\n' || out.empty() || out.back() != '\n')
            out += c;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = temp_file();
    write_file(path, data, size);
    std::string once;
    if (!parse_and_write(path, &once))
        return 0;
    // Each rewrite parses; an ignored statement that a command ended without
    // ";" gains its ";" in the next round, so the texts settle within four.
    std::string previous = once;
    bool settled = false;
    for (int round = 0; round < 4 && !settled; ++round) {
        write_file(path, previous.data(), previous.size());
        std::string next;
        FZ_CHECK(parse_and_write(path, &next));
        settled = without_empty_lines(next) == without_empty_lines(previous);
        previous = next;
    }
    FZ_CHECK(settled);
    return 0;
}
