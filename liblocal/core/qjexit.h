// Exit handlers, program names, product information and small utilities.
#pragma once

#include <cstddef>
#include <cstdint>

#include "liblocal/core/qjvarp.h"

typedef void (*qj_atexit_fn)();

// Exit handlers: newest runs first.
int qj_atexit(qj_atexit_fn handler);
int qj_unatexit(qj_atexit_fn handler);
void qj_atexit_enable();
void qj_atexit_disable();
void qj_atexit_execute_and_remove_all();
int qj_atexit_is_executing();
[[noreturn]] void qj_exit(int status);
void qj_shutdown_stdio(liblocal_p_varp_t *p);

// When set, the exit run also deletes the per-thread block's storage key.
extern int32_t Qj_atexit_qj_threadstorage_destroy;

// Program and backup-server names.
int qj_set_progname(const char *path);
char *qj_get_progname(char *buffer, size_t size);
// The program's name in this thread's own copy, rewritten by the thread's
// next call: for debug and message lines.
const char *qj_thread_progname();
void qj_set_qvr_server(const char *name);
const char *qj_get_qvr_server(char *buffer, size_t size);

// Product information.
void qjprint_productinfo();
const char *qj_product_get_string();
const char *qj_product_get_value(const char *key);

// Utilities.
int parse_range(const char *text, int *low, int *high);
int qjpurify_is_running();
void liblvars_set_debug(int level);
