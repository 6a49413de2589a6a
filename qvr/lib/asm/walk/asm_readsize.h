// Read-size tuning: a large file read with a large request measures reads
// of growing blocks and raises the thread's read size while doubling the
// block at most doubles the time; the module I/O's read that uses it; the
// raw-device module's data buffer, whose size follows the read size.
#pragma once

#include <cstddef>
#include <cstdint>

struct fhandle_t;

struct qrs_tuning {
    int32_t done;           // tuning is over for the thread
    int32_t started;        // the priming read was made
    int64_t total;          // bytes read by the current call
    int32_t rounds;         // reads per measurement
    int32_t block;          // block of the next measurement
    int64_t previous_time;  // microseconds of the previous measurement
    int64_t round_time;     // microseconds of the last one
};
// The thread's tuning record (zeroed at first use).
qrs_tuning *qrs_tuning_state();
// 1 by default; 0 turns tuning off for the process.
extern int Qvr_read_size_tuning_enabled;

int isQrsTuningPossible(uint64_t read_size, const qrs_tuning *st, uint64_t file_size,
                        uint64_t request);
typedef long (*qrs_reader_fn)(fhandle_t *f, void *buf, size_t n);
// Reads request bytes (fewer at the end of the file) into buf, tuning on
// the way (each round timed by qj_monotonic_us); *read_size may rise, never
// above 1 MiB. Never reads past request.
long readFileAndTuneQRS(fhandle_t *f, void *buf, size_t request, uint32_t *read_size,
                        qrs_tuning *st, qrs_reader_fn reader);
// The module I/O read: tuned when isQrsTuningPossible says so, else plain.
long file_tuned_read(fhandle_t *f, void *buf, size_t n);

// The raw-device data buffer of the thread: 1 ready (at least the kept size,
// which follows the thread's read size, + 56 bytes), 0 when it cannot be had.
int rawasm_alloc_buffer();
// The buffer's aligned start and length (absent before a successful alloc).
unsigned char *rawasm_buffer(uint64_t *length);
// The kept size: 131072 at start, never smaller later.
uint64_t rawasm_kept_size();
