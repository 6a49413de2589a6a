// The dispatcher request engine: sends one operation's parameter chain on
// the connection of its service type, polls the request with growing pauses
// (100 ms, then half again each time, at most 20 s) until it finished or the
// time limit passed, hands the result chain out and releases the request.
//
// Runs in the calling thread and blocks it; connections come from the
// thread's own cache (disp_intf.h). Pauses go through qj_sleep_ms and time
// through qj_time. Errors are message-ring records (msg_free releases their
// texts); absent means success.
#pragma once

#include "qvr/lib/disp/disp_common.h"

struct errinfo;

// Runs the operation and waits. The caller keeps params (the engine writes
// the head words and names absent ones "None"); *out must be empty and
// receives the result chain of the final reply, even with an error, for the
// caller to release with disp_free. cleanup non-zero releases the request
// at the dispatcher afterwards. timeout is in seconds from the call's start.
errinfo *disp_request(const char *server, int opcode, long timeout, void *params, void **out,
                      int cleanup);
// Sends the operation once and checks the reply; nothing is awaited, handed
// out or released at the dispatcher.
errinfo *disp_submit(const char *server, int opcode, void *params);
// Procedure 2 of the opcode's service with the id.
errinfo *disp_cleanup(const char *server, const disp_id_t *id, int opcode);

// The pause after `pause` milliseconds: pause + pause / 2, within 100 and 20,000.
int disp_backoff_next(int pause);

// Entry points of service type 2: disp_request (..., 1) and disp_submit.
#define DISP_REQUEST_DECL(N)                                                                     \
    errinfo *disp_op##N##_request(const char *server, long timeout, disp_op##N##_params *params, \
                                  void **out);
DISP_REQUEST_OPS(DISP_REQUEST_DECL)
#undef DISP_REQUEST_DECL
#define DISP_SUBMIT_DECL(N) \
    errinfo *disp_op##N##_submit(const char *server, disp_op##N##_params *params);
DISP_SUBMIT_OPS(DISP_SUBMIT_DECL)
#undef DISP_SUBMIT_DECL
