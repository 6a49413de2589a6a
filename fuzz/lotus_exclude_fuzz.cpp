// A Lotus exclude file: every entry taken is a trimmed, non-blank line of at
// most 1023 characters, taken once; its expression fits or is refused; a
// plain entry excludes the path spelled as itself, and any entry may be
// tried on any path.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "backup/lotus/notes/notes_exclude.h"
#include "backup/lotus/notes_save.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The input as a file, removed when the process ends.
    static struct Scratch {
        std::string path;
        ~Scratch()
        {
            if (!path.empty())
                unlink(path.c_str());
        }
    } scratch;
    static notes_save record;
    const std::string &file = scratch.path;
    if (file.empty()) {
        notes_save_init(&record, nullptr);
        char name[] = "/tmp/lotus_exclude_fuzz_XXXXXX";
        const int fd = mkstemp(name);
        FZ_CHECK(fd >= 0);
        close(fd);
        scratch.path = name;
    }
    FILE *fp = fopen(file.c_str(), "wb");
    FZ_CHECK(fp);
    FZ_CHECK(fwrite(data, 1, size, fp) == size);
    fclose(fp);
    record.regexp = size > 0 && (data[0] & 1);

    ExcludeListEntry *head = nullptr;
    tqv_error_t err = addExcludeListFromFile(&head, file.c_str(), nullptr);
    FZ_CHECK(!err);
    toExclude(EXCLUDE_REGISTER, head);
    std::set<std::string> seen;
    for (const ExcludeListEntry *e = head; e; e = e->next) {
        const size_t length = strlen(e->pattern);
        FZ_CHECK(length > 0 && length < EXCLUDE_PATTERN_SIZE);
        FZ_CHECK(!isspace(static_cast<unsigned char>(e->pattern[0])));
        FZ_CHECK(!isspace(static_cast<unsigned char>(e->pattern[length - 1])));
        FZ_CHECK(seen.insert(e->pattern).second);
        char expr[EXCLUDE_PATTERN_SIZE];
        if (convertWildcardToRegex(e->pattern, expr, sizeof(expr)))
            FZ_CHECK(strlen(expr) < sizeof(expr));
        else
            FZ_CHECK(expr[0] == '\0');
        const bool plain = !strpbrk(e->pattern, "*?");
        const int hit = toExclude(EXCLUDE_MATCH, e->pattern);
        if (!record.regexp && plain && length < 512)
            FZ_CHECK(hit == 1);
    }
    toExclude(EXCLUDE_REGISTER, nullptr);
    freeExcludeList(head);
    return 0;
}
