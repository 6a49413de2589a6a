// Small whole regular files made by worker threads while the stream's own
// thread reads and checks the next records. A file is handed over only when
// all its data are in memory and its section and record checksums held; a
// worker makes it without a name, writes it, gives it its owner, mode and
// times and links it under its name. Whatever must find those files in place
// (another kind of object, a hard link, a directory's own record, a name in
// flight or below one, another module, the stream's end) first waits until
// every file handed over is in (recover_pool_drain). The pool belongs to the
// thread that started it; every call but the workers' is that thread's.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "qvr/lib/protocols/saverec.h"

struct uca;

// A file's data kept in memory at most this long; a longer one is made by the
// stream's thread as before.
constexpr size_t RECOVER_POOL_FILE_MAX = 32 * 1024;

// One file for a worker. The stream's thread fills it; the worker reads it
// and sets status, and tmp when the file stands under a temporary name for
// the stream's thread to put in place (its name was taken, or no nameless
// file could be made there).
struct recover_job {
    void *token = nullptr;  // the driver's, handed back with the status
    int dfd = -1;           // the parent, lent until the job is reaped
    std::string leaf;       // the name in dfd
    std::string path;       // the saved name as relocated, for messages
    std::vector<unsigned char> data;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    time_t atime = 0, mtime = 0;
    bool ownerset = false, notimes = false;
    // The status read after the data, as the size check reads it (the owner
    // then may be kept): 0 not, 1 the size checked, 2 a size that may change.
    int stat_made = 0;
    int status = 0;  // ASM_OK when the stream's thread hands it over
    std::string tmp;
    // The record, kept by the stream's thread for the conflict check a taken
    // name gets when it is put in place.
    sfhead h{};
    uca *attrs = nullptr;
    bool adopted = false;
};

// Starts this thread's pool of workers (one when another thread's pool runs
// already, so that streams side by side do not crowd the processors; none
// when workers is 0: the files are then made on this thread each time it
// drains or holds its bound). False when none started: a pool runs already,
// workers < 0, or no thread could be started (the files are made as before).
bool recover_pool_start(int workers);
// Drains the pool, then stops and joins its workers; the statuses not reaped
// are lost: reap them first.
void recover_pool_stop();
// The next save file this thread recovers may be handed over, its result
// reaped with token.
void recover_pool_offer(void *token);
// After that recover: whether the file was handed over (the offer ends). When
// it was, its record moves into its job (h cleared, attrs absent) and is freed
// when the job is reaped.
bool recover_pool_took(sfhead *h, uca **attrs);
// The offer ends without a file handed over.
void recover_pool_withdraw();
// A file handed over was offered, and the pool runs: its init keeps the data.
bool recover_pool_ready();
// Hands a filled job to a worker; waits while the pool holds its bound.
void recover_pool_submit(recover_job *job);
// Waits until every file handed over is made, puts the taken ones in place
// and gives their parents back; the statuses wait for recover_pool_reap.
void recover_pool_drain();
// 1 when path, a directory above it or a name below it is a file in flight.
bool recover_pool_in_flight(const char *path);
// The files done (all of them when wait), each with its token and status.
std::vector<std::pair<void *, int>> recover_pool_reap(bool wait);
