// One open session of libkrixiqapi and the hand-off of its calls to the
// session's worker thread.
//
// State: base holds what a Sybase stripe holds (XBSA handle, names,
// environment, the session's own flag and cancel paths and counters). The
// request fields (request, abort_flag, buffer, length, record) are written
// by the calling thread before it posts request_sem and read by the worker
// after its wait; result is written by the worker before it posts
// response_sem. One request at a time. Every XBSA call runs on the worker.
// A session whose worker may still run is never freed.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>

#include "liblocal/proc/qjevent.h"
#include "sybase/syb_archive_session.h"

inline constexpr int32_t IQ_REQUEST_OPEN = 1, IQ_REQUEST_READ = 2, IQ_REQUEST_WRITE = 3,
                         IQ_REQUEST_CLOSE = 4;

struct iq_session_t {
    syb_session_t base;
    int32_t result = 0;
    int32_t request = 0;
    int32_t abort_flag = 0;
    void *buffer = nullptr;
    uint64_t length = 0;
    syb_error_record *record = nullptr;
    pthread_t worker{};  // a plain thread: see iq_archive.cpp
    bool worker_running = false;
    bool answer_lost = false;  // a wait for the worker's answer failed
    qj_semaphore *request_sem = nullptr, *response_sem = nullptr;
    int64_t backup_type = 0;  // 3 incremental, 4 incremental since full, else full
    int32_t selective_type = 0;
    std::string space_db;  // the parameter file's src_database, else the database
    std::string param_file;
    attr *params = nullptr;  // the parameter file, read by syb_open for the worker
    bool opened = false;     // the worker's open succeeded: close has an XBSA session to end
};

// The specifier "qvriq::db.time.selective.level.file" into s. 0, or -3
// (time not digits), -5 (a time in a backup), -6 (selective type), -2
// (level), -1 (no "qvriq::" or a field too long).
int iq_parse_stripe_specified(iq_session_t *s, const char *archive);
// True when the text after the first ":" of info begins with the level's name.
bool iq_level_matches(const char *info, int level);
// The XBSA environment in s->base.env from list (the parameter file's
// entries) or, without a parameter file, the process environment; the flag
// path on the way. 0, or -1 (no starting program's process id), -4 (too
// many entries).
int iq_create_env_vector(iq_session_t *s, const attr *list);
