// The process's Lotus session pointer and the termination-signal handler set-up.
#include "backup/lotus/notes_sess.h"

#include <signal.h>

#include <initializer_list>

#include "liblocal/data/qjrandom.h"

notes_sess *Notes_session = nullptr;

void notes_set_signal_handler(void (*handler)(int), uint64_t)
{
    if (!handler) return;
    for (int sig : {SIGINT, SIGQUIT, SIGTERM}) {
        struct sigaction action {};
        action.sa_handler = handler;
        action.sa_flags = 0;
        regevent(sig, &action);
    }
}
