// A run of retries against a server's daemon, bounded as one wait, and its retry line.
#include "rpc/lib/clnt/retry_run.h"

#include <cstring>

#include "liblocal/text/qjtime.h"
#include "messages/msglog.h"
#include "messages/render.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/rpc_varp.h"

namespace {

std::string rendered(const errinfo *e)
{
    std::string text;
    if (rendered_msgs *r = e ? msg_render(e, nullptr) : nullptr) {
        if (r->text)
            text = r->text;
        free_rendered_msgs(&r);
    }
    return text;
}

}  // namespace

std::string rpc_retry_line(const char *cause, int64_t pause_sec, int retry, int retries)
{
    std::string said = cause ? cause : "";
    while (!said.empty() && std::strchr("\n .", said.back()))
        said.pop_back();
    return said + (said.empty() ? "" : "; ") + "retrying in " + std::to_string(pause_sec) + " s, " +
           std::to_string(retry) + (retries < 0 ? " (no count)" : " of " + std::to_string(retries));
}

rpc_retry_run::rpc_retry_run(const char *daemon, const char *host, int64_t bound_sec)
    : daemon_(daemon ? daemon : ""), host_(host ? host : ""),
      bound_sec_(bound_sec > 0 ? bound_sec : 0), previous_(rpc_begin_thread_wait_bound(bound_sec_))
{}

rpc_retry_run::~rpc_retry_run()
{
    if (was_quiet_ >= 0)
        clnt_tcp_quiet_failures(was_quiet_);
    rpc_end_thread_wait_bound(previous_);
}

bool rpc_retry_run::passed() const
{
    return rpc_thread_wait_passed();
}

bool rpc_retry_run::retry(const errinfo *cause, int64_t pause_ms, int retry, int retries)
{
    const int64_t pause = pause_ms < 0 ? 0 : pause_ms;
    // What is left of the bound (-1: none).
    const int64_t left = rpc_thread_wait_cap_ms(-1);
    if (passed() || (left >= 0 && left <= pause))
        return false;
    line_ = daemon_ + " on host '" + host_ +
            "': " + rpc_retry_line(rendered(cause).c_str(), (pause + 999) / 1000, retry, retries);
    if (bound_sec_ > 0)
        line_ += ", within the receive deadline (" + std::to_string(bound_sec_) + " s)";
    // Said before the wait, so that whoever watches knows why it waits.
    msg_print(0, 0, MSG_STDERR, "%s\n", ARGDESC_STRING, line_.c_str());
    if (was_quiet_ < 0)
        was_quiet_ = clnt_tcp_quiet_failures(1);
    if (pause > 0)
        qj_sleep_ms(static_cast<int>(pause));
    // A process told to stop tries no more.
    return !Quit;
}

std::string rpc_retry_run::passed_text() const
{
    if (bound_sec_ == 0)
        return "no more tries within the time for the wait";
    return "no more tries within the receive deadline (" + std::to_string(bound_sec_) + " s)";
}
