// The save program's -o save-operations text: every known keyword cut out
// with and without a cursor (walking the cursor to the end), then the items
// the save program reads. A token never holds "=" nor a value ";", both stay
// within their fields (a value may be empty); the walk always moves forward.
#include <cstring>
#include <memory>
#include <string>

#include "backup/save/common/saveops.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();
    static const char *const keywords[] = {"RENAMED_DIRECTORIES:",
                                           "BACKUPTIME:",
                                           "CHECKPOINT_BY_FILE:",
                                           "MODIFIED_ASOF_TIME:",
                                           "REQUESTED_LEVEL:",
                                           "PSS:",
                                           "A:"};
    auto buf = std::make_unique<saveops_item>();
    for (const char *kw : keywords) {
        int found = 0;
        if (get_saveops_info(text.c_str(), kw, nullptr, &found, buf.get())) {
            FZ_CHECK(found == 1);
            FZ_CHECK(!strchr(buf->token, '=') && !strchr(buf->value, ';'));
        }
        const char *cursor = text.c_str();
        for (int steps = 0; cursor && *cursor && steps < 10000; steps++) {
            const char *before = cursor;
            if (!get_saveops_info(before, kw, &cursor, &found, buf.get()))
                break;
            FZ_CHECK(strlen(buf->value) < SAVEOPS_FIELD - 1);
            FZ_CHECK(!cursor || (cursor > before && cursor <= before + strlen(before)));
        }
    }
    svstate_t state{};
    save_svctx ctx{};
    ctx.sv.sv_state = &state;
    process_other_saveops(text.c_str(), &ctx);
    FZ_CHECK(state.sv_idx_lookup_ren_dir >= 0 && state.sv_idx_lookup_ren_dir <= 2);
    FZ_CHECK(state.sv_timelo <= state.sv_timehi);
    FZ_CHECK(memchr(ctx.requested_level, '\0', sizeof ctx.requested_level) != nullptr);
    return 0;
}
