// Volume operations through a "QVR device" resource: the client writes
// "volume operation" (with "write enabled" for a mount and "operation arg"),
// then reads the resource back until the server has taken the operation
// off it, leaving its messages and error number; plus the choice of the
// device through which an operation on a volume runs, and volume flag names.
//
// Results are errinfo records (absent on success) from the calling thread's
// ring. *device_res is in/out: a resource passed in is used instead of a
// lookup by name; on return it holds the device as last read back (caller
// frees with reslist_free) or is absent. Calls block the calling thread
// between polls; they share no state except the poll settings.
#pragma once

#include <cstdint>

#include "liblocal/data/qjuuid.h"

struct errinfo;
struct resdb;
struct reslist;
struct val;

// The waits of a volume operation poll every second (qj_sleep_ms, the one
// sleep) and give up after 3600 polls; every wait also stops when Quit is
// set.

// The name of the volume flag whose complement is given ("full",
// "recyclable", "readonly", "manual-recyclable"), else the localised
// "unknown"; static text.
const char *vol_flagname(uint32_t flag);

// Through the calling thread's connection to the server's database. For
// "Mount" arg is the "write enabled" value; a present arg is also the one
// "operation arg" value.
errinfo *qvr_rap_volop(const char *server, const char *operation, const char *device,
                       reslist **device_res, int verbose, const char *arg);
errinfo *qvr_rap_volop_args(const char *server, const char *operation, const char *device,
                            reslist **device_res, int verbose, const char *write_enabled,
                            const val *operation_args);

// Through a handle the caller holds: write, then jb_poll_server without a
// count. (The two-pointer form of session_seam.h forwards here.)
errinfo *rap_volume_operation(resdb *db, const char *operation, const char *device,
                              reslist **device_res, int verbose, const char *arg);
errinfo *rap_volume_operation_args(resdb *db, const char *operation, const char *device,
                                   reslist **device_res, int verbose, const char *write_enabled,
                                   const val *operation_args);
// Writes the operation and returns without waiting; an absent operation
// writes nothing.
errinfo *do_volume_operation(resdb *db, const char *operation, const char *device,
                             reslist **device_res, const char *arg);
errinfo *do_volume_operation_args(resdb *db, const char *operation, const char *device,
                                  reslist **device_res, const char *write_enabled,
                                  const val *operation_args);
// Polls the device by name until the operation has ended (*done 1) or
// count polls were made (count >= 0), the poll limit was reached or Quit is
// set (both an error, *done 0).
errinfo *jb_poll_server(resdb *db, const char *operation, const char *device, reslist **device_res,
                        int verbose, int count, int *done);

// The enabled device holding the volume (preferring a server device, then
// an enabled "QVR stage"'s order), through db or else the thread's
// connection to server. Success with *device_res absent when devices hold
// it but none is usable; message 90826 when no enabled device holds it.
errinfo *find_device_for_volop(resdb *db, const char *server, qjui_t volid, reslist **device_res,
                               int verbosity);

// *label := a copy of the volume label "Verify label" reads; the operation's
// "no volume" errors (numbers 120, 130, 140) are answered, other errors
// dropped; message 32002 when the device gave no resources.
errinfo *is_qx_tape(resdb *db, const char *device, char **label);
