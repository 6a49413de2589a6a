// The save-operations items: cutting one out by keyword, and the ones the
// save program reads into its walk context.
#include "backup/save/common/saveops.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjyesno.h"
#include "messages/debug.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/sessions/session_attrs.h"

// Cuts one "KEYWORD:token=value" item out of the save-operations text and turns the items the save
// program knows into settings of its walk context. All lookups of one run share a scratch item, so
// a value found in it must be used up before the next lookup clears it. The rename-lookup settings
// are reset to 0 first, and an item that is missing, malformed or repeated leaves them so. The
// BACKUPTIME range counts only once the rename lookup is switched on, so those two are read in
// that order.
saveops_item *get_saveops_info(const char *text, const char *keyword, const char **cursor,
                               int *found, saveops_item *buf)
{
    if (!buf || !text || !*text || !keyword || !*keyword)
        return nullptr;
    DPRINTF(8, "entering get_saveops_info: save_operations = %s, input_keyword = %s\n", text,
            keyword);
    if (found)
        *found = 0;
    // Only the first characters are cleared, and a call that fails later can leave a keyword or
    // token here; the return value alone tells whether the item is complete.
    buf->keyword[0] = buf->token[0] = buf->value[0] = '\0';
    buf->reserved = 0;
    if (cursor)
        *cursor = nullptr;
    const char *at = strstr(text, keyword);
    if (!at) {
        DPRINTF(9, "input_keyword '%s' not found in save_operation = %s\n", keyword, text);
        return nullptr;
    }
    // Set before the item is checked, so a caller can tell a malformed item (1, absent result)
    // from a missing keyword (0).
    if (found)
        *found = 1;
    const size_t klen = strlen(keyword);
    // The closing ":" is not stored: "BACKUPTIME:" has klen 11 and gives a keyword of 10
    // characters.
    if (klen - 1 >= SAVEOPS_FIELD)
        return nullptr;
    memcpy(buf->keyword, at, klen - 1);
    buf->keyword[klen - 1] = '\0';
    DPRINTF(8, "keyword = %s\n", buf->keyword);
    const char *rest = at + klen;
    if (!*rest)
        return nullptr;
    // The search covers all the text that follows, so a repeated keyword is refused rather than
    // the first one winning.
    if (!cursor && strstr(rest, keyword))
        return nullptr;
    if (strncasecmp(buf->keyword, keyword, klen - 1) != 0)
        return nullptr;
    const char *eq = strchr(rest, '=');
    if (!eq)
        return nullptr;
    const size_t tlen = static_cast<size_t>(eq - rest);
    if (tlen >= SAVEOPS_FIELD)
        return nullptr;
    memcpy(buf->token, rest, tlen);
    buf->token[tlen] = '\0';
    const char *value = eq + 1;
    if (!*value)
        return nullptr;
    DPRINTF(8, "token = %s\n", buf->token);
    const char *semi = strchr(value, ';');
    // In "BACKUPTIME:lookup_range=100:200;" the token has 12 characters and the value is
    // "100:200", vlen 7.
    const size_t vlen = semi ? static_cast<size_t>(semi - value) : strlen(value);
    if (vlen >= SAVEOPS_FIELD - 1)
        return nullptr;
    memcpy(buf->value, value, vlen);
    buf->value[vlen] = '\0';
    // The last item, when no ";" follows it, leaves the cursor null, which ends a caller's loop
    // over repeated keywords.
    if (semi && cursor) {
        *cursor = semi + 1;
        if (**cursor)
            DPRINTF(8, "next_saveops_keyword = %s\n", *cursor);
    }
    DPRINTF(8, "leaving get_saveops_info: value = %s\n", buf->value);
    return buf;
}

namespace {

// The save operations' own words for their switches.
const char *const On[] = {"ON", nullptr};
const char *const Off[] = {"OFF", nullptr};
const qj_yesno_words On_off = {On, Off};

// The value of keyword's item when its token begins with token (first n
// characters, without case) and the value is not empty.
const char *item_value(const char *text, const char *keyword, const char *token, size_t n,
                       saveops_item *buf)
{
    if (!get_saveops_info(text, keyword, nullptr, nullptr, buf))
        return nullptr;
    // "K:t=;" passes get_saveops_info with an empty value, hence the second test. The result
    // points into buf.
    if (strncasecmp(buf->token, token, n) != 0 || !buf->value[0])
        return nullptr;
    return buf->value;
}

void read_lookup_range(const char *value, svstate_t *st)
{
    // The first ":" splits the range, so the low date text cannot contain one itself.
    const char *colon = strchr(value, ':');
    if (!colon)
        return;
    const size_t first = static_cast<size_t>(colon - value);
    // Both limits leave room for the terminator: 598 characters in lo_text, 599 in hi_text.
    if (first > 598 || strlen(colon + 1) > 599)
        return;
    char lo_text[599], hi_text[600];
    memcpy(lo_text, value, first);
    lo_text[first] = '\0';
    qj_strlcpy(hi_text, colon + 1, sizeof hi_text);
    const time_t lo = qvr_getdate(lo_text);
    const time_t hi = qvr_getdate(hi_text);
    // Both ends are stored or neither; a range with equal ends is accepted.
    if (lo != -1 && hi != -1 && hi >= lo) {
        st->sv_timelo = lo;
        st->sv_timehi = hi;
    }
}

}  // namespace

void process_other_saveops(const char *text, save_svctx *ctx)
{
    svstate_t *st = ctx->sv.sv_state;
    st->sv_idx_lookup_ren_dir = 0;
    st->sv_timelo = 0;
    st->sv_timehi = 0;
    // Each item is far too big for a thread's stack of a save point.
    std::unique_ptr<saveops_item> buf(new saveops_item);
    if (const char *v = item_value(text, "RENAMED_DIRECTORIES:", "index_lookup", 12, buf.get())) {
        const qj_yesno_answer says = qj_yesno(v, On_off);
        // 0 stays for "not given or not understood", 1 means switched off and 2 switched on.
        if (says != QJ_WORD_UNKNOWN)
            st->sv_idx_lookup_ren_dir = says == QJ_WORD_YES ? 2 : 1;
    }
    if (st->sv_idx_lookup_ren_dir == 2) {
        if (const char *v = item_value(text, "BACKUPTIME:", "lookup_range", 12, buf.get()))
            read_lookup_range(v, st);
    }
    DPRINTF(2,
            "process_other_saveops: sv_idx_lookup_ren_dir = %d, sv_timelo = %s, sv_timehi = %s\n",
            st->sv_idx_lookup_ren_dir, std::to_string(st->sv_timelo).c_str(),
            std::to_string(st->sv_timehi).c_str());
    if (sv_cr_enabled(&ctx->sv)) {
        // Directory granularity is the default; only a clear yes selects 1. Without checkpoint
        // restart the field is not touched.
        ctx->cr_granularity = 2;
        if (const char *v = item_value(text, "CHECKPOINT_BY_FILE:", "checkpoint_by_file", 18,
                                       buf.get()))
            if (qj_yesno(v, On_off) == QJ_WORD_YES)
                ctx->cr_granularity = 1;
    }
    ctx->modified_asof = 0;
    if (const char *v = item_value(text, "MODIFIED_ASOF_TIME:", "timeval", 7, buf.get())) {
        int error = 0;
        ctx->modified_asof = qj_strtoi64(v, nullptr, 10, &error);
    }
    if (const char *v = item_value(text, "REQUESTED_LEVEL:", "level", 5, buf.get())) {
        const int level = nametolevel(v);
        // A level of -2 or one without a name is stored as an empty text.
        const char *name = level == -2 ? "" : leveltoname(level);
        qj_strlcpy(ctx->requested_level, name ? name : "", sizeof ctx->requested_level);
    }
}
