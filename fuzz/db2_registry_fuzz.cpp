// DB2's global registry as any file may hold it: the three readers walk it
// from a stream of exactly its bytes, never loop and never read past it; each
// list keeps its counters consistent with what it holds.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db2/qvrdb2_registry.h"
#include "messages/vallist.h"
#include "fuzz/fuzz_common.h"

namespace {

// Gives each reader its own stream, positioned at the first byte. Empty input goes through
// /dev/null because fmemopen may refuse a zero size. The stream reads the vector's own storage, so
// bytes must outlive it.
FILE *stream_of(std::vector<char> &bytes)
{
    return bytes.empty() ? fopen("/dev/null", "rb") : fmemopen(bytes.data(), bytes.size(), "rb");
}

int counter(const attr *list, const char *name)
{
    // A missing counter gives -1, which sets it apart from a counter that is present and zero.
    const char *v = attrlist_getvalue(list, name);
    return v ? atoi(v) : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> bytes(data, data + size);
    attr *dirs = nullptr;
    if (FILE *f = stream_of(bytes)) {
        qvrdb2_dir_list_from(f, &dirs);
        fclose(f);
    }
    const int n = counter(dirs, "DIR_COUNTER");
    FZ_CHECK(n >= 0);
    for (int i = 1; i <= n; ++i)
        FZ_CHECK(attrlist_find(dirs, ("DIR" + std::to_string(i)).c_str()));
    // The numbering has to be dense and stop at the counter: with a count of 2, DIR1 and DIR2
    // exist and DIR3 does not.
    FZ_CHECK(!attrlist_find(dirs, ("DIR" + std::to_string(n + 1)).c_str()));
    attr *insts = nullptr;
    if (FILE *f = stream_of(bytes)) {
        // The fixed path lets the instance reader run even when the input yielded no directory.
        const char *first = attrlist_getvalue(dirs, "DIR1");
        qvrdb2_instance_list_from(f, first ? first : "/opt/ibm/db2/V11.1", &insts);
        fclose(f);
    }
    FZ_CHECK(counter(insts, "INST_COUNTER") >= 0);
    attr *map = nullptr;
    if (FILE *f = stream_of(bytes)) {
        qvrdb2_unix_registry_from(f, &map);
        fclose(f);
    }
    // Here the counter may be absent and then counts as zero, while the two lists above must carry
    // theirs.
    const int d = attrlist_getvalue(map, "DIR_COUNTER") ? counter(map, "DIR_COUNTER") : 0;
    for (int i = 1; i <= d; ++i) {
        const std::string k = std::to_string(i);
        FZ_CHECK(attrlist_find(map, ("DIR" + k).c_str()) &&
                 attrlist_find(map, ("VERSION" + k).c_str()));
        const attr *names = attrlist_find(map, ("INST" + k).c_str());
        const attr *homes = attrlist_find(map, ("INSTHOME" + k).c_str());
        FZ_CHECK(names && homes);
        // Names and homes pair up by position, so both chains must end together: two names against
        // three homes leave b set and fail the check.
        const val *a = names->values, *b = homes->values;
        while (a && b)
            a = a->next, b = b->next;
        FZ_CHECK(!a && !b);
    }
    attrlist_free(dirs);
    attrlist_free(insts);
    attrlist_free(map);
    return 0;
}
