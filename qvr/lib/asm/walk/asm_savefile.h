// Saving one entry: its client attributes, its save-file header and save
// record, its data (sections, or the old chunked form), and the estimate
// of what it would take.
#pragma once

#include <cstdint>

#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/savestream/asdf_chain.h"

struct sv_t;
struct statattr;
struct fhandle_t;
struct uca;

constexpr uint32_t SAVE_ATTRBUF_LEN = 9216;
constexpr uint32_t SAVE_ATTR_MAX = 8192;

int save_file(sv_t *sv, statattr *st);
int default_save(sv_t *sv, void *attrs, statattr *st);
int default_count(sv_t *sv, void *attrs, statattr *st);
void non_asdf_save_data(sv_t *sv, uca *attrs, fhandle_t *f);
// OK when the header went out; WARNING (attributes) or ERROR (stream) with
// the handle's status raised and its file closed.
int output_saverec(sv_t *sv, uca *attrs, fhandle_t *f);
// A new string: the prefix, a backslash, the name with '/' turned to '\'.
char *save_file_prefixed_name(const char *prefix, const char *name);
// The save prefix of this save (SAVE_FILE_PREFIX), absent when none.
extern const char *Save_file_prefix;

// The save state's wrappers as the writer's chain, first innermost; the
// links are copies that live as long as this record.
struct sv_chain_copy {
    asdf_wrapper links[SV_MAX_WRAPPERS];
    asdf_wrapper *head = nullptr;
    explicit sv_chain_copy(const svstate_t *st)
    {
        const int n = st ? st->sv_nwrappers : 0;
        for (int i = 0; i < n; ++i) {
            links[i] = *st->sv_wrappers[i];
            links[i].next = nullptr;
            if (i > 0)
                links[i - 1].next = &links[i];
        }
        head = n > 0 ? &links[0] : nullptr;
    }
};
