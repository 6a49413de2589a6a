// The remote-agent program frame: options, the console channel and its
// message flow (requests in, message 1001 envelopes out), the dispatch chain
// and the hooks every agent defines.
//
// State (process-wide, main thread): the disconnect flag, which ends the
// serving loop; the progress callback, guarded by ra_lib_callback_mutex.
// The session key and IV live in ra_session.h, the partial replies in
// ra_async.h. One console session per process.
#pragma once

#include "cvn/libgtb/obj.h"
#include "messages/msgrec.h"

struct attr;
struct ssnchnl;
struct ssnchnl_message_header;

// ---- Hooks each agent defines (fixed names; the framework calls them) ----
// Every message type the framework does not answer itself; the request is
// already deciphered, *reply an empty list the framework allocated and owns.
// An error object is sent instead of the list. Called once more at the end
// with "ra shutdown", no request and no reply list.
gt_obj_t *ra_message_handler(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply);
// The attributes of the agent's client resource (-i, -u); the caller frees.
attr *ra_plugin_attrs();
// "get plugin": the jar list and wizard class of a feature the agent offers.
gt_obj_t *ra_plugin_lookup(const char *feature, gt_vallist_t *jars, gt_val_t **classname);

// ---- The frame ----
// Never returns: ends the process with 0 after "disconnect", 1 for a usage
// error, a channel that cannot be set up or a console that went away, or the
// result of -i / -u.
[[noreturn]] void ra_lib_main(int argc, char **argv);
// The serving loop of the console channel (QVR_STD_MSG_FD); 0 after
// "disconnect", 1 when the channel cannot be set up or is lost.
int ra_lib_serve();
// The channel's handler of every request: decode, decipher, dispatch, send
// the envelope as message 1001; the send's error record.
errinfo *ra_lib_msg_callback(ssnchnl *channel, void *user_data, const ssnchnl_message_header *hdr);
// The dispatch by message type; returns after every queued part was sent.
gt_obj_t *ra_lib_message_handler(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply);
// Set by a "disconnect" request.
int ra_lib_disconnected();

// The progress callback: set (the previous one into *previous when given)
// and run it under ra_lib_callback_mutex; lock failures are error records.
typedef errinfo *(*ra_lib_callback_fn)(void *arg);
errinfo *ra_lib_set_callback(ra_lib_callback_fn callback, ra_lib_callback_fn *previous);
errinfo *ra_lib_run_callback(void *arg);
