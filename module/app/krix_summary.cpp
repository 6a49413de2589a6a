// The summary line of a finished backup from the run's save sets.
#include "module/app/krix_summary.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "module/app/tqv_client.h"
#include "module/util/tqv_textconv.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"

namespace {

constexpr uint32_t Print_flags = MSG_STDERR | MSG_NOPREFIX;  // 130

bool same(const char *a, const char *b)
{
    return a && b && std::strcmp(a, b) == 0;
}
bool begins(const char *a, const char *b)
{
    return a && b && std::strncmp(a, b, std::strlen(b)) == 0;
}

// Whether a save set of the answer belongs to the run; for Sybase its name
// is cut at the last '.' in the answer's copy.
bool counts(const char *app, ss_t *ss, const char *ssname, int32_t level)
{
    const bool same_level = ss->ss_level == level;
    if (same(app, "Sybase")) {
        if (!ss->ss_name)
            return false;
        if (char *dot = std::strrchr(ss->ss_name, '.'))
            *dot = '\0';
        static thread_local char utf8[12287];
        size_t n = 0;
        if (tqv_to_utf8s(utf8, ss->ss_name, sizeof utf8, &n) != 0)
            return false;
        return same(utf8, ssname) && same_level;
    }
    if (same(app, "Informix"))
        return begins(ss->ss_name, ssname) && same_level;
    if (same(app, "IQ"))
        return same(ss->ss_name, ssname) && same_level;
    if (same(app, "DB2") || same(app, "MySQL"))
        return same(ss->ss_name, ssname);
    if (same(app, "SAPOracle") || same(app, "SAPHana"))
        return begins(ss->ss_name, ssname);
    return true;
}

uint64_t size_of(const ss_t *ss)
{
    if (same(attrlist_getvalue(ss->ss_al, "*De-duplication"), "Yes")) {
        const char *node = attrlist_getvalue(ss->ss_al, "*Size on De-Dup Node");
        if (!node)
            return 0;
        int err = 0;
        char *end = nullptr;
        uint64_t v = qj_strtoui64(node, &end, 10, &err);
        if (!err && end && end != node && *end == '\0' && v != 0)
            return v;
    }
    return ss->ss_size;
}

}  // namespace

int process_backup_summary(const char *app_name, int64_t start_time, int64_t end_time,
                           const char *client, const char *server, int32_t level,
                           const char *ssname, int cover, int completed, uint64_t *size_out,
                           uint64_t *files_out)
{
    const char *app = app_name ? app_name : "";
    const char *level_name = leveltoname_2(level);
    errinfo *error = nullptr;
    ssr_rslt *answer = nullptr;
    if (!client || !server || !ssname) {
        error = msg_create(72919, 52000, "Cannot print summary. Mandatory parameters are not set.");
    } else {
        mmdb_server(server);
        mmdb_control(1);
        mmdb_range range{start_time, end_time, 0};
        attr *query = nullptr;
        if (cover && !std::getenv("QVR_CVRSET_MASK"))
            attrlist_set(&query, "cover no mask", "Yes");
        error = old_get_ss_range(client, nullptr, query, &range, 0, nullptr, nullptr, &answer,
                                 FALSE, 0);
        attrlist_free(query);
        if (!error && !answer)
            error = msg_create(72920, 53000,
                               "No save sets can be found in the Corvane media database for this "
                               "backup.");
        else if (!error && answer->status == 4)
            error = err_dup(&answer->err);
        else if (!error && !answer->list && !(same(app, "Sybase") && level == -1))
            error = msg_create(72920, 53000,
                               "No save sets can be found in the Corvane media database for this "
                               "backup.");
    }
    if (!error) {
        uint64_t files = 0, bytes = 0;
        for (ss_lst *l = answer->list; l; l = l->next) {
            if (!l->ss || !counts(app, l->ss, ssname, level))
                continue;
            files += l->ss->ss_nfiles;
            bytes += size_of(l->ss);
        }
        const uint64_t kb = (bytes + 1023) / 1024;
        int64_t duration = end_time - start_time;
        if (duration == 0)
            duration = 1;
        const long hours = static_cast<long>(duration / 3600);
        const long minutes = static_cast<long>(duration / 60 - hours * 60);
        const long seconds = static_cast<long>(duration % 60);
        if (size_out)
            *size_out = kb;
        if (files_out)
            *files_out = files;
        char amount[QVR_AMOUNT_SIZE];
        // Numeric arguments travel as texts.
        const std::string nfiles = std::to_string(files), h = std::to_string(hours),
                          m = std::to_string(minutes), sec = std::to_string(seconds);
        msg_print(72921, 50000, Print_flags,
                  "\n%s: %s Backup: %s    level=%s,    %s %2.2ld:%2.2ld:%2.2ld %6s file(s)\n",
                  ARGDESC_HOST, client, ARGDESC_STRING, app, ARGDESC_STRING, ssname, ARGDESC_STRING,
                  level_name, ARGDESC_STRING, qvr_amount(kb, amount), ARGDESC_LONG, h.c_str(),
                  ARGDESC_LONG, m.c_str(), ARGDESC_LONG, sec.c_str(), ARGDESC_STRING,
                  nfiles.c_str());
    } else {
        msg_print(40317, 52000, Print_flags, "WARNING: The grprun summary could not be obtained.");
        msg_post(MSG_STDOUT, error);
        msg_print(72922, 50000, Print_flags,
                  "\n%s: %s Backup: %s    level=%s,    -1 MB 11:11:11 -1 files\n", ARGDESC_HOST,
                  client ? client : "", ARGDESC_STRING, app, ARGDESC_STRING, ssname ? ssname : "",
                  ARGDESC_STRING, level_name);
        tqv_report_warning_to_jobsdb(error, Print_flags, "krixsave");
        err_free(error);
    }
    if (completed == 1) {
        const std::string when = std::to_string(start_time);
        msg_print(0, 50000, Print_flags, "\ncompleted savetime=%lu\n", ARGDESC_LONG, when.c_str());
    }
    if (answer) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssr_rslt), answer);
        std::free(answer);
    }
    mmdb_server(nullptr);
    return 0;
}
