// The parallel-save-stream settings read from the -o text.
#include "backup/save/multistream/pss_options.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "backup/save/multistream/mbs_args.h"
#include "backup/save/common/save.h"
#include "backup/save/common/save_num.h"
#include "backup/save/common/saveops.h"
#include "liblocal/text/qjmatch.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/savestream/asm_seam.h"

// Turns two items of the program's own -o value into settings for parallel save streams. Both
// readers fetch their item through pss_value, which scans the text for the first match. The
// time-out reader leaves its result in the globals here and in the keep-alive fields of the asm
// state; the stream reader keeps its parsed list and answers from it path by path.
// Client_parallelism has to be set before a path is looked up, since it caps the counts, and
// nothing here locks the shared state.
int PSS_timeout = 1;
int Macro_timeout_mins = 25;
// While this is still 0 each count from the option lies above the limit and is cut to 0, so the
// path lookup returns -1.
int Client_parallelism = 0;

namespace {

constexpr const char *kPss = "PSS:";
constexpr int kMaxStreams = 32;
int Streams_read = 0;
val *Streams_list = nullptr;

const char *own_saveops()
{
    save_t *sp = get_save_t_varp();
    if (!sp || !sp->argv)
        return nullptr;
    return argv_option_value("-o", sp->argc, sp->argv);
}

// The value of the first "PSS:" item whose name begins with name (n
// characters, without case) and has a value; empty when none.
std::string pss_value(const char *name, size_t n)
{
    const char *text = own_saveops();
    if (!text)
        return std::string();
    std::unique_ptr<saveops_item> buf(new saveops_item);
    const char *cursor = text;
    while (cursor && *cursor) {
        // The call may change cursor, but the recovery below has to search from where this item
        // began.
        const char *from = cursor;
        if (!get_saveops_info(from, kPss, &cursor, nullptr, buf.get())) {
            // An item without its "=": look past it for a later one.
            const char *at = strstr(from, kPss);
            if (!at)
                break;
            const char *semi = strchr(at, ';');
            cursor = semi ? semi + 1 : nullptr;
            continue;
        }
        if (strncasecmp(buf->token, name, n) == 0 && buf->value[0])
            return buf->value;
    }
    return std::string();
}

// An entry is a count by its first character alone, so "8" is one and "-8" is matched as a path
// pattern. The cast keeps bytes above 127 from reaching isdigit as negative values, which is
// undefined.
bool is_count(const char *entry)
{
    return isdigit(static_cast<unsigned char>(entry[0])) != 0;
}

bool director_role()
{
    save_t *sp = get_save_t_varp();
    return sp && sp->flags && sp->flags->emittercnt > 0;
}

}  // namespace

void check_user_config_timeout()
{
    PSS_timeout = 1;
    asm_t *a = get_asm_t_varp();
    a->psstimeout_last_ka = 0;
    a->psstimeout_ka_secs = 0;
    const std::string value = pss_value("timeout_mins", 12);
    if (value.empty()) {
        DPRINTF(5, "'%s%s' not configured\n", kPss, "timeout_mins=");
    } else {
        DPRINTF(5, "'%s%s' configured value = %s\n", kPss, "timeout_mins=", value.c_str());
        const int v = atoi(value.c_str());
        save_num_buf b1, b2;
        // Accepted are 0 and anything from 2 up; 1 and negative numbers leave Macro_timeout_mins
        // as it was, so 25 stays 25.
        if (v != 0 && v < 2) {
            msg_print(133072, 52000, MSG_STDERR,
                      "The '%s%s' option contains an invalid integer value '%s' and is being "
                      "ignored. Valid values are integers %d or greater, or 0 to disable "
                      "client-side inactivity timeouts.",
                      ARGDESC_STRING, kPss, ARGDESC_STRING, "timeout_mins=", ARGDESC_STRING,
                      value.c_str(), ARGDESC_INT, save_num(b1, 2));
        } else {
            msg_print(133073, 51000, MSG_STDERR,
                      "The '%s%s' option valid value %d has been detected and will override the "
                      "default value %d.",
                      ARGDESC_STRING, kPss, ARGDESC_STRING, "timeout_mins=", ARGDESC_INT,
                      save_num(b1, v), ARGDESC_INT, save_num(b2, Macro_timeout_mins));
            Macro_timeout_mins = v;
        }
    }
    // Tests the value in force, not just a newly read one: a 0 accepted by an earlier call
    // disables the time-out again after PSS_timeout was set to 1 above.
    if (Macro_timeout_mins == 0) {
        msg_print(133074, 51000, MSG_STDERR,
                  "The '%s%s' option zero value has disabled client-side inactivity timeout "
                  "monitoring.",
                  ARGDESC_STRING, kPss, ARGDESC_STRING, "timeout_mins=");
        PSS_timeout = 0;
    } else if (a->AAflag) {
        a->psstimeout_last_ka = qj_time(nullptr);
        // Minutes times 45 is three quarters of the time-out in seconds: 25 minutes are 1500
        // seconds and give 1125.
        a->psstimeout_ka_secs = Macro_timeout_mins * 45;
    }
    DPRINTF(5, "check_user_config_timeout() EXIT: Macro_timeout_mins=%d PSS_timeout=%d\n",
            Macro_timeout_mins, PSS_timeout);
}

int check_user_config_max_streams_for_path(const char *path)
{
    if (!director_role() || !path || !*path)
        return -1;
    if (!Streams_read) {
        // Marked before parsing, so that a missing or malformed item is reported once; later calls
        // find a null list and fall through to -1.
        Streams_read = 1;
        const std::string value = pss_value("streams_per_ss", 14);
        if (value.empty()) {
            DPRINTF(5, "'%s%s' not configured\n", kPss, "streams_per_ss=");
            return -1;
        }
        Streams_list = vallist_new_from_csv(value.c_str());
        if (!Streams_list) {
            msg_print(125799, 52000, MSG_STDERR,
                      "The '%s%s' option is incorrectly configured and is being ignored.",
                      ARGDESC_STRING, kPss, ARGDESC_STRING, "streams_per_ss=");
            return -1;
        }
    }
    const int limit = Client_parallelism;
    // last is the count most recently read, count the one the path has been given. A count applies
    // to the patterns after it, and a later match replaces an earlier one: with limit 16,
    // "2,*,8,/data" gives 8 to a path that matches /data and 2 to the others.
    int last = -1, count = -1;
    save_num_buf lb;
    for (const val *e = Streams_list; e; e = e->next) {
        if (is_count(e->text)) {
            const int c = atoi(e->text);
            if (c < 1) {
                msg_print(195198, 52000, MSG_STDERR,
                          "The '%s%s' option value %s is invalid. The entire option string will "
                          "be ignored.",
                          ARGDESC_STRING, kPss, ARGDESC_STRING, "streams_per_ss=", ARGDESC_STRING,
                          e->text);
                // Gives up even when an earlier pattern already matched this path.
                return -1;
            }
            if (c > kMaxStreams) {
                msg_print(195199, 52000, MSG_STDERR,
                          "The '%s%s' option value %s is invalid. The configured limit %d will be "
                          "used.",
                          ARGDESC_STRING, kPss, ARGDESC_STRING, "streams_per_ss=", ARGDESC_STRING,
                          e->text, ARGDESC_INT, save_num(lb, limit));
                last = count = limit;
            } else if (c > limit) {
                msg_print(195200, 52000, MSG_STDERR,
                          "The '%s%s' option value %s exceeds the configured limit of %d. The "
                          "configured limit will be used.",
                          ARGDESC_STRING, kPss, ARGDESC_STRING, "streams_per_ss=", ARGDESC_STRING,
                          e->text, ARGDESC_INT, save_num(lb, limit));
                last = count = limit;
            } else {
                last = c;
            }
        } else if (strcasecmp(e->text, "All") == 0 || strcmp(e->text, "*") == 0) {
            count = last;
        } else if (fmatch(e->text, path) == 1) {
            count = last;
        }
    }
    if (count > 0) {
        if (count > kMaxStreams) {
            const int to = limit ? limit : 4;
            DPRINTF(5, "excessive max value=%d, limiting to configured value=%d.\n", count, to);
            count = to;
        }
        return count;
    }
    DPRINTF(5, "no matching path found (invalid path max value=%d)\n", count);
    return -1;
}

void pss_options_reset()
{
    vallist_free(Streams_list);
    Streams_list = nullptr;
    // Has to be cleared along with the list; otherwise the next lookup would take the null list
    // for a parsed one and return -1.
    Streams_read = 0;
}
