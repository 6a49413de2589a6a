// The scheduled DB2 backup's cancel state: the kill file's name and the
// signal handler that removes it and sets the flag.
#include "backup/db2/db2sv_cancel.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "liblocal/data/qjrandom.h"

char *db2_kill_file = nullptr;
volatile int db2_terminate_flag = 0;

static char *kill_file_name = nullptr;

void db2_set_kill_file(const char *path)
{
    db2_forget_kill_file();
    kill_file_name = strdup(path);
    db2_kill_file = kill_file_name;
}

void db2_forget_kill_file()
{
    db2_kill_file = nullptr;
    free(kill_file_name);
    kill_file_name = nullptr;
}

void db2_signal_handler(int)
{
    char *path = db2_kill_file;
    if (path) {
        unlink(path);  // async-signal-safe; the name is freed by db2_forget_kill_file
        db2_kill_file = nullptr;
    }
    db2_terminate_flag = 1;
}

void db2_set_signal_handlers()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGUSR2, SIGINT, SIGTERM})
        sigaddset(&set, s);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    for (int s : {SIGUSR2, SIGINT, SIGTERM}) {
        struct sigaction action {};
        action.sa_handler = db2_signal_handler;
        regevent(s, &action);
    }
}
