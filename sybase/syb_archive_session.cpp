// libkrixaseapi's session record: freeing it, the host's error record and
// the library's error log, and the flag and cancel checks of the data calls.
#include "sybase/syb_archive_session.h"

#include <cstdlib>
#include <cstring>

#include "liblocal/fs/qjshared.h"
#include "liblocal/text/qjtime.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "qvr/lib/rap/locators.h"

namespace {

constexpr unsigned Flag_every = 10, Cancel_after = 501;

// The flag and cancel files are root's or this user's own in directories
// nobody else can change: a name another user planted is no request.
bool exists(const std::string &path)
{
    return !path.empty() && qj_shared_exists(path.c_str(), 0) == 0;
}

void log_error(syb_session_t *s, const char *text)
{
    if (!s->error_log) {
        std::string path = s->debug_file;
        if (path.empty()) {
            const qj_shared_path logs = find_qvrapps_logsdir();
            if (logs.empty())
                return;
            path = (logs / "xbsa.messages").shown();
        }
        const std::string dir = path.substr(0, path.rfind('/'));
        if (!dir.empty())
            qj_shared_dir(dir.c_str(), 01777, QJ_SHARED_PARENTS, nullptr);
        // The default lies in the shared logs directory: a name this user
        // cannot have costs it only the name.
        std::string made;
        s->error_log = qj_shared_fopen_beside(path.c_str(), "a", 0644, 0, &made);
        if (!s->error_log)
            return;
    }
    char when[128] = "";
    struct tm tm {};
    if (qj_localtime_r(qj_time(nullptr), &tm))
        std::strftime(when, sizeof when, "%c: ", &tm);
    std::fprintf(s->error_log, "%s%s%s\n", msg_lit_create(s->error_prefix_number, s->error_prefix),
                 when, text);
    std::fflush(s->error_log);
}

}  // namespace

syb_session_t::~syb_session_t()
{
    if (error_log)
        std::fclose(error_log);
    if (logger)
        tqv_logger_destroy(logger);
    // The phrases are keys to the data: no copy outlives the session.
    std::fill(phrases.begin(), phrases.end(), '\0');
}

void syb_free_session(syb_session_t *s)
{
    delete s;
}

void syb_set_error(syb_session_t *s, syb_error_record *record, const char *text)
{
    if (record) {
        std::memset(record->text, 0, sizeof record->text);
        std::snprintf(record->text, sizeof record->text, "%s", text ? text : "");
        record->length = sizeof record->text;
    }
    if (s && text)
        log_error(s, text);
}

bool syb_flag_present(const syb_session_t *s)
{
    return s->flag_path.empty() || exists(s->flag_path);
}

int syb_flag_check(syb_session_t *s)
{
    if (s->flag_counter++ % Flag_every != 0)
        return 0;
    if (syb_flag_present(s))
        return 0;
    --s->flag_counter;
    return -1;
}

bool syb_cancel_requested(syb_session_t *s)
{
    if (s->cancel_counter < Cancel_after) {
        ++s->cancel_counter;
        return false;
    }
    if (exists(s->cancel_path))
        return true;
    s->cancel_counter = 0;
    return false;
}

std::string syb_message(int number, const char *format, const char *arg)
{
    errinfo *e = msg_create(number, 53000, format, ARGDESC_STRING, arg ? arg : "");
    rendered_msgs *r = msg_render(e, "C");
    std::string text = r && r->text ? r->text : format;
    free_rendered_msgs(&r);
    msg_free(e);
    return text;
}
