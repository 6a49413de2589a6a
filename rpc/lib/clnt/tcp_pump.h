// A connected socket drained into memory by a thread of its own, so that a
// peer streaming a long reply never waits on its reader's other work (the
// recover stream's file writes). The TCP transport reads through it.
//
// State (tcp_pump): a ring of `capacity` bytes; `head` the next byte to hand
// out and `held` the bytes waiting (0 <= held <= capacity); `ended` once the
// socket said end of stream (`error` 0) or failed (`error` its errno);
// `stopping` once the owner asked the thread to go. All of them under the
// pump's lock; the thread writes only into the free part of the ring and
// publishes it under the lock, the reader takes only held bytes.
// Invariants: while the thread runs, no one else reads the socket; bytes
// leave in the order they arrived; `ended` is never cleared; every wait of
// both sides is a bounded slice that re-checks `stopping`.
#pragma once

#include <cstddef>
#include <cstdint>

struct tcp_pump;

// Starts draining `sock` (not owned, left open) into a ring of `capacity`
// bytes. Absent when no thread or memory could be had: read the socket then.
tcp_pump *tcp_pump_start(int sock, size_t capacity);

// Moves up to `len` held bytes into `buf` without waiting. Returns the bytes
// moved; 0 when none are held yet; -1 once the socket has ended and every
// byte before the end was taken, with *error 0 for the peer's orderly end and
// the errno of the failure otherwise. One reader at a time.
int64_t tcp_pump_take(tcp_pump *p, char *buf, size_t len, int *error);

// Waits at most `wait_ms` milliseconds for a held byte, the end or a stop;
// true when tcp_pump_take has something to say or the pump is stopped.
bool tcp_pump_wait(tcp_pump *p, int64_t wait_ms);

// Stops the thread (bounded: one poll slice) and keeps the held bytes for
// tcp_pump_take; the socket is not read by the pump again. Idempotent.
void tcp_pump_stop(tcp_pump *p);

// Whether the pump is stopped and holds nothing more: it can be freed and the
// socket read directly.
bool tcp_pump_drained(tcp_pump *p);

// Stops the pump and frees it with what it holds. Absent is ignored.
void tcp_pump_free(tcp_pump *p);
