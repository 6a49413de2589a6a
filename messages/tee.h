// Standard output and error into the log file: plain redirection, or a tee
// whose output thread copies everything both to the log and to the terminal.
#pragma once

#include <cstdio>

// Parameters of the tee's output thread; it owns them once it runs.
struct tee_thread_params {
    int pipe_read;        // what the thread reads
    char *file_name;      // the log file, absent when no path was given
    FILE *log_stream;     // the log, opened for appending
    FILE *stdout_stream;  // stream on stdout_copy
    int stdout_copy;      // second copy of the initial standard output
};

typedef void *(*tee_thread_func)(void *params);

int setup_stdfds(const char *path);
int setup_stdfds_tee(const char *path);
int setup_stdfds_tee_ovr(const char *path, tee_thread_func func);
int terminate_stdfds_tee();
void qj_tee_pause();
void qj_tee_resume();
void set_tee_thread_ready_event();
int stagger_output_thread();
void release_thread_params(tee_thread_params *params);
// The built-in output thread.
void *tee_output_thread(void *params);
