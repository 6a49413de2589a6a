// A parallel save's child side of the channel to the Director: the Scout's
// name reports, an Emitter's version, done and keep-alive messages, the
// final totals, and an Emitter's reading of the Director's items. Each
// message is an XDR bool (TRUE: an item follows), the item, then a flush.
#pragma once

#include <cstdint>

#include "qvr/lib/protocols/mbs_item.h"

struct sv_t;
struct val;

constexpr int32_t MBS_CONNDIRS = 6;

// All: 1 on success, 0 when the stream cannot be made or coding fails.
int note_mbs_version(uint32_t version, const qjui_t *ssid, int64_t save_time);
int note_file_stdout(const char *name, int32_t type, uint32_t number, val *values);
int note_emitter_done_stdout(sv_t *sv);
int mbs_note_emitter_ka();
int note_alldone_stdout(uint64_t a, uint64_t b, uint64_t c);
int mbs_end_ipc();
// The next item from the Director; an item left untouched (type 0) when
// the Director sent FALSE. Keep-alives are passed on to the thread's media
// session (the session layer's keep-alive) and skipped.
int getanother_emitteritem(mbs_item *item, sv_t *sv);
