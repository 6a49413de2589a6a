// Hard-link records of a save: their release and the end-of-save report.
#include "qvr/lib/asm/walk/asm_hlink.h"

#include <cstdio>
#include <cstdlib>

#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"

namespace {

// One line to the accrued errors and to standard error.
void report(int num, const char *format, const char *path, const char *middle)
{
    // A line that cannot be rendered is dropped without a message.
    const char *text = render_string(num, nullptr, format, ARGDESC_STRING, path, ARGDESC_STRING,
                                     middle, ARGDESC_STRING, "");
    if (!text)
        return;
    err_accrue(text);
    msg_held_flush();
    std::fputs(text, stderr);
}

}  // namespace

void hlink_list_free(hlink_rec *list)
{
    while (list) {
        // Read before the node is freed, since the node cannot be touched afterwards.
        hlink_rec *next = list->next;
        std::free(list->path);
        std::free(list);
        list = next;
    }
}

// Ends the bookkeeping that hl_save keeps during the walk. A record still in the list means that
// some names of its inode were not met.
void asm_save_hlink_cleanup(sv_t *sv, int *result)
{
    asm_t *a = sv_asm(sv);
    if (Vflag > 1 && a->hlinks) {
        asm_post(4551, 1000, false, "missing hard links not found:\n");
        for (const hlink_rec *r = a->hlinks; r; r = r->next) {
            // num is one more than the missing names, so 3 prints "[missing 2 links]", while 2, a
            // single missing name, prints the path alone.
            if (r->num > 2)
                report(4552, "%s [missing %s links]%s\n", qj_printable(r->path),
                       asm_num(r->num - 1));
            else
                report(0, "%s%s%s\n", qj_printable(r->path), "");
        }
        if (result) {
            const int worst = sv && sv->sv_sess && sv->sv_sess->sv_stop_on_error ? ERROR : WARNING;
            // The result is only raised, so a worse one from the walk stays.
            if (*result < worst)
                *result = worst;
        }
    }
    hlink_list_free(a->hlinks);
    // Cleared so that a later save starts with an empty list and does not follow freed records.
    a->hlinks = nullptr;
}
