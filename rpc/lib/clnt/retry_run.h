// A run of retries against one of a server's daemons, bounded as one wait:
// the tries of a session's start, a client's rounds of credentials,
// connection and session, however its loops nest. One bound (the receive
// deadline the caller gives; 0: none, the counts alone end the run) counts
// from the run's first try: while the run lives every wait of the calling
// thread on a server (replies, connects, pauses) ends by it, and no retry
// starts that it would leave no time for. Each retry is said before its pause in one
// rendered line on standard error, naming the daemon, the host, the cause,
// the pause, the count and the deadline; the connect failures of the tries
// after the first are debug lines (that line names their cause, and the
// caller reports how the run ended).
// A run belongs to the thread that made it; runs may nest (the earlier end
// holds) and must end in the reverse order.
#pragma once

#include <cstdint>
#include <string>

struct errinfo;

// The retry line's core, which every retried start says: "CAUSE; retrying
// in N s, K of M" (the cause's closing blanks, dots and line breaks dropped;
// no cause, no "; "; retries < 0, no count: "K (no count)").
std::string rpc_retry_line(const char *cause, int64_t pause_sec, int retry, int retries);

class rpc_retry_run {
public:
    // daemon and host are copied; bound_sec <= 0 adds no bound.
    rpc_retry_run(const char *daemon, const char *host, int64_t bound_sec);
    ~rpc_retry_run();
    rpc_retry_run(const rpc_retry_run &) = delete;
    rpc_retry_run &operator=(const rpc_retry_run &) = delete;

    // Before retry `retry` of `retries`, after the failure `cause` (absent:
    // none named): false, with nothing said and no pause, when the pause
    // would reach the bound (a retry then could not be answered: the caller
    // reports the cause at once); else says the line, pauses and answers
    // true (false when Quit was set meanwhile).
    bool retry(const errinfo *cause, int64_t pause_ms, int retry, int retries);
    // The bound (this run's or an earlier one the thread held) has passed.
    bool passed() const;
    int64_t bound_sec() const { return bound_sec_; }
    // The last line said; empty before the first.
    const std::string &last_line() const { return line_; }
    // What ends a run the bound cut: "no more tries within the receive
    // deadline (N s)".
    std::string passed_text() const;

private:
    std::string daemon_, host_, line_;
    int64_t bound_sec_;
    int64_t previous_;
    int was_quiet_ = -1;  // the thread's setting before the first retry; -1 none yet
};
