// Partial replies: a handler queues parts of a long reply, which a sender
// thread sends to the console as kind-2 envelopes (message 1001), reading
// the console's answer (message 1002, true: stop) after each.
//
// State (process-wide, made by ra_async_start when the channel is set up):
// the queue of parts (each an object list the queue owns), the channel, the
// busy flag (a part is being sent and answered), the cancel flag (the last
// answer; cleared at every request), the dead flag (the sender has ended:
// nothing more is sent, queued parts are dropped). One mutex guards them; one
// condition signals a queued part and an emptied queue. Only the sender
// writes to the channel while the queue is not empty or busy is set; the
// main thread sends only after ra_flush_async_queue.
#pragma once

#include "cvn/libgtb/obj.h"
#include "messages/msgrec.h"

struct ssnchnl;

// Starts the sender thread over the channel; 0 when it cannot be started.
int ra_async_start(ssnchnl *channel);
// Enciphers the list for the request and queues it; the list always
// belongs to the queue afterwards (freed on failure). An error record when
// it cannot be queued (no sender, the sender has ended), never a silent loss.
errinfo *ra_send_async_reply(const gt_obj_t *request, gt_objlist_t list);
// The console's last answer: true asks to stop producing parts.
int ra_is_cancelled();
// Cleared at the start of every request (ra_lib_msg_callback).
void ra_clear_cancelled();
// Returns when the queue is empty and no part is being sent; a sender that
// has ended drops what is queued, so the final reply can always go.
void ra_flush_async_queue();
// Flushes, sends the end-of-parts envelope and reads the console's answer
// into *stop. The channel's error record, or none.
errinfo *ra_send_async_end(int *stop);
