// The object information of two index answers (split at the first NUL, each
// cut to its 511-byte field) as the Notes restore reads it: a link's target
// is a tail of the text or refused with 22275, never read past the text; the
// preferred version of the two is one way round only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "lotus/recov_ctx.h"
#include "lotus/recov_item.h"
#include "lotus/recov_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static qxlotus_recov_t ctx(nullptr);
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t nul = input.find('\0');
    const std::string first = input.substr(0, nul).substr(0, 511);
    const std::string second = nul == std::string::npos ? "" : input.substr(nul + 1).substr(0, 511);
    char *dest = nullptr;
    errinfo *err = get_link_dest_from_objectInfo(&ctx, first.c_str(), &dest);
    if (err) {
        FZ_CHECK(err->structext.id == 22275 && !dest);
        msg_free(err);
    } else {
        FZ_CHECK(dest);
        const size_t n = strlen(dest);
        FZ_CHECK(n + 6 <= first.size() && first.compare(first.size() - n, n, dest) == 0);
        free(dest);
    }
    ObjectDescriptor a{}, b{};
    snprintf(a.objectInfo, sizeof a.objectInfo, "%s", first.c_str());
    snprintf(b.objectInfo, sizeof b.objectInfo, "%s", second.c_str());
    a.restoreOrder.right = size & 1 ? 1 : 2;
    b.restoreOrder.right = 2;
    FZ_CHECK(!(isPreferredVersion(&a, &b) && isPreferredVersion(&b, &a)));
    char path[1100];
    snprintf(path, sizeof path, "%.1000s", first.c_str());
    const size_t before = strlen(path);
    renamefile(path);
    FZ_CHECK(strlen(path) == before + 1 && strchr(path, '~'));
    return 0;
}
