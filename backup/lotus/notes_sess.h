// The per-process Lotus session: what a termination signal or a failed child
// raises, read by every waiting loop. One per process, reached through
// Notes_session; the signal callback writes only the two 32-bit flags.
#pragma once

#include <cstdint>

#include "module/log/tqv_logger.h"

struct notes_sess {
    uint32_t jobRegistered = 0;
    volatile uint32_t abortRequested = 0;
    volatile uint32_t signalNumber = 0;
    tqv_logger_t logger = nullptr;  // borrowed
    uint32_t skipDbErrors = 0;
    int32_t connectTimeout = 30;
};

// The process's session, none before it is created and after it is destroyed.
extern notes_sess *Notes_session;

// Installs handler for SIGINT, SIGQUIT and SIGTERM; none does nothing. arg is
// kept for the caller's symmetry and not passed to the handler.
void notes_set_signal_handler(void (*handler)(int), uint64_t arg);
