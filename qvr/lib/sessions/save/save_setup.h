// Setting up the save stream of a direct save once its media daemon and
// index session exist: the save set is started on the storage node and the
// stream's bytes go by Client Direct, immediate save (shared memory with a
// media daemon on this host) or traditional save (10240-byte records as
// batched procedure 39), tried in that order as "DIRECT_ACCESS" allows. An
// enhanced clone starts a clone session instead and has no stream.
//
// State: the record's sc (qvr_ssid, sc_savetime, sc_xdr with its flush
// function and byte counter) and exactly one of clone_id, dfa_save, isave or
// sc.sc_buf. Runs on the session's thread.
#pragma once

#include <cstdint>

struct attr;
struct errinfo;
struct qvr_t;
struct XDR;

constexpr uint32_t QVR_RECORD_SIZE = 10240;
// Wait for a free storage-node session, in seconds of the one clock.
constexpr unsigned QVR_SESSION_WAIT_SECS = 60;

// Sets up the stream of record (the calling thread's). *attributes may gain
// "job id". A failed save-set start closes the media daemon connection.
errinfo *qvr_stream_setup(qvr_t *record, attr **attributes);
// The flush function of a traditional save stream: sends both pieces as one
// record unless sending already failed (a failure is printed and
// remembered in sc_mm_failed, never returned); *len becomes 10240 and the
// result is sc_buf.
char *qvr_record_flush(XDR *xdrs, char *piece, int *len, char *piece2, int len2);
