// The completion attributes of a save job and the summary line of a save set.
#include "backup/save/save_completion.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "backup/save/save.h"
#include "liblocal/core/qjexit.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "qvr/lib/jobs/jobind.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"

namespace {

// Numbers are stored as decimal text, like the other attribute values set here.
void add_number(attr **list, const char *name, long long v)
{
    attrlist_set(list, name, std::to_string(v).c_str());
}

}  // namespace

void add_completion_status(attr **list, int estat, const save_flags_t *flags)
{
    const int high = job_ind_max_severity();
    DPRINTF(9, "add_completion_status(), estat %d, flags->srs %d, high_ind_sev %d\n", estat,
            flags ? flags->srs : 0, high);
    // A null list still gets the debug line above, but no attributes.
    if (!list)
        return;
    // A zero exit status is not enough to succeed, because a job indication of 50 or more also
    // fails the job. The severity reported is never below 50: status 1 with a highest indication
    // of 20 gives 50, while status 0 with an indication of 60 gives 60.
    if (estat != 0 || high >= 50) {
        attrlist_set(list, "completion status", "failed");
        add_number(list, "completion severity", high > 50 ? high : 50);
    } else {
        attrlist_set(list, "completion status", "succeeded");
        // flags may be null here, which counts as no warning and gives 10.
        add_number(list, "completion severity", flags && flags->srs == 4 ? 30 : 10);
    }
}

void add_completed_savetimes(attr **list, const ssinfo_t *ssinfo)
{
    // A non-null array replaces the single save time altogether, so an array with a count of 0
    // reports nothing.
    if (ssinfo->savetimes) {
        for (int i = 0; i < ssinfo->nsavetimes; ++i)
            attrlist_add(list, "completed savetime",
                         std::to_string(static_cast<long long>(ssinfo->savetimes[i])).c_str());
        return;
    }
    attrlist_add(list, "completed savetime",
                 std::to_string(static_cast<long long>(ssinfo->savetime)).c_str());
}

attr *save_completion_attrs(int result, const save_flags_t *flags, const ssinfo_t *ssinfo,
                            bool with_level)
{
    // The list grows from null and belongs to the caller, who releases it with attrlist_free.
    attr *list = nullptr;
    add_completion_status(&list, result, flags);
    add_completed_savetimes(&list, ssinfo);
    // The size and file count come from the running totals, not from ssinfo, so call this only
    // once the saving is over.
    attrlist_set(&list, "data size", std::to_string(save_total_kb).c_str());
    attrlist_set(&list, "file count", std::to_string(save_total_files).c_str());
    attrlist_set(&list, "saveset time",
                 std::to_string(static_cast<long long>(ssinfo->savetime)).c_str());
    if (with_level && flags->level_name)
        attrlist_set(&list, "level", flags->level_name);
    return list;
}

void statmess_lines(const char *name, int64_t elapsed, uint64_t kilobytes, uint64_t files,
                    time_t savetime, const save_flags_t *flags, const char *tag, char *buffer,
                    size_t size, char *savetime_line, size_t savetime_size)
{
    // Both buffers are emptied first, since statmess takes an empty first byte to mean there is no
    // line to post. Each size must therefore be at least 1.
    buffer[0] = '\0';
    savetime_line[0] = '\0';
    const long hours = static_cast<long>(elapsed / 3600);
    // Minutes and seconds wrap at 60 but hours do not: 3725 seconds print as 01:02:05, and 360000
    // seconds as 100:00:00.
    const long minutes = static_cast<long>((elapsed / 60) % 60);
    const long seconds = static_cast<long>(elapsed % 60);
    // A level "full" reads " level=full,"; without a level only one space is left to part the name
    // from the amount.
    const std::string level_a = flags->level_name ? " level=" : " ";
    const std::string level_b = flags->level_name ? flags->level_name : "";
    const std::string level_c = flags->level_name ? "," : "";
    const char *word = files == 1 ? "file" : "files";
    const std::string nm = name ? name : "";
    int n = 0, s = 0;
    if (flags->width > 0) {
        // l is the space taken by the fixed parts, s the minimum width of the amount and n that of
        // the name. With width 80, tag "save" and level "full", l is 12 + 24 + 4 + 5 = 45, s is 13
        // - 4 = 9 and n is 83 - 45 - 9 = 29.
        const int l = static_cast<int>(level_a.size() + level_b.size() + level_c.size()) + 24 +
                      static_cast<int>(strlen(tag)) + 5;
        s = 13 - static_cast<int>(level_b.size());
        n = (flags->width + 3) - l - s;
        // A line too narrow for the columns gives up padding: width 40 in the same case makes n
        // -11, so both widths become 0.
        if (n < 0) {
            n = s = 0;
        } else if (static_cast<int>(nm.size()) > n) {
            // A long name is not cut; its excess comes out of the amount's padding. A name of 35
            // characters against n = 29 lowers s from 9 to 3.
            s -= static_cast<int>(nm.size()) - n;
            if (s < 0)
                s = 0;
        }
    }
    // A positive emittercnt wins over emit_only, here and in the save time line below.
    const char *prefix = flags->emittercnt > 0 ? "parallel save streams summary "
                         : flags->emit_only    ? "parallel save streams partial "
                                               : "";
    if (!(flags->emit_only && flags->verbose <= 0)) {
        char amount[64];
        qvr_amount(kilobytes, amount);
        const std::string count = std::to_string(files);
        snprintf(buffer, size, "%s%s%s: %-*s%s%s%s %*s %2.2ld:%2.2ld:%2.2ld %6s %s\n",
                 flags->verbose > 0 ? "\n" : "", prefix, tag, n, nm.c_str(), level_a.c_str(),
                 level_b.c_str(), level_c.c_str(), s, amount, hours, minutes, seconds,
                 count.c_str(), word);
    }
    // This does not depend on the test above, so a quiet emitter can still report its save time.
    if (flags->show_savetime) {
        const char *lead = flags->emittercnt > 0 ? "parallel save streams summary savetime="
                           : flags->emit_only ? "parallel save streams partial completed savetime="
                                              : "completed savetime=";
        snprintf(savetime_line, savetime_size, "%s%lld\n", lead, static_cast<long long>(savetime));
    }
}

void statmess(const char *name, int64_t elapsed, uint64_t kilobytes, uint64_t files,
              time_t savetime, const save_flags_t *flags)
{
    char prog[256];
    qj_get_progname(prog, sizeof prog);
    const char *tag = flags->masquerade ? flags->masquerade : prog;
    char line[16384], when[256];
    statmess_lines(name, elapsed, kilobytes, files, savetime, flags, tag, line, sizeof line, when,
                   sizeof when);
    if (line[0])
        msg_print(0, 50000, MSG_STDERR, "%s", ARGDESC_STRING, line);
    if (when[0])
        msg_print(0, 50000, MSG_STDERR, "%s", ARGDESC_STRING, when);
    fflush(stderr);
}
