/* The backup utility's side of the SBT 2.0 interface, shared by the stand-in
 * callers: the 16-byte items (a 64-bit type and a pointer), the sbtinit error
 * pair, the entry points' shapes and their positions in the function vector
 * that sbtinit hands back. Written from the interface's tables, not from any
 * vendor header. */
#pragma once

#include <stdint.h>

struct item {
    uint64_t type;
    void *value;
};

struct init_error {
    int32_t word1, word2;
};

typedef int (*sbtinit_fn)(struct init_error *, struct item *, struct item **);
typedef int (*init2_fn)(void *, unsigned long, struct item *, struct item **);
typedef int (*command_fn)(void *, unsigned long, char *);
typedef int (*plain_fn)(void *, unsigned long);
typedef int (*error_fn)(void *, unsigned long, uint64_t *, char **, char **);
typedef int (*info_fn)(void *, unsigned long, char **, struct item **);
typedef int (*remove_fn)(void *, unsigned long, char **);
typedef int (*backup_fn)(void *, unsigned long, char *, struct item *, uint64_t, uint64_t, uint32_t,
                         uint32_t);
typedef int (*restore_fn)(void *, unsigned long, char *, uint64_t);
typedef int (*block_fn)(void *, unsigned long, void *);
typedef int (*pcbackup_fn)(void *, unsigned long, void *, char *, char *, void *, uint64_t,
                           uint64_t, uint64_t, uint32_t);
typedef int (*pchandle_fn)(void *, unsigned long, uint64_t);
typedef int (*pcquery_fn)(void *, unsigned long, char *);
typedef int (*pcqueryrestore_fn)(void *, unsigned long, char *, char *);
typedef int (*pcrestore_fn)(void *, unsigned long, void *, char *, char *, uint64_t);
typedef int (*pcstart_fn)(void *, unsigned long, uint64_t, uint64_t);
typedef int (*pcstatus_fn)(void *, unsigned long, uint64_t, void *, void *);

/* Positions in the function vector. */
enum {
    V_BACKUP,
    V_CLOSE2,
    V_COMMAND,
    V_END,
    V_ERROR,
    V_INFO2,
    V_INIT2,
    V_READ2,
    V_REMOVE2,
    V_RESTORE,
    V_WRITE2,
    V_PCBACKUP,
    V_PCCANCEL,
    V_PCCOMMIT,
    V_PCEND,
    V_PCQUERYBACKUP,
    V_PCQUERYRESTORE,
    V_PCRESTORE,
    V_PCSTART,
    V_PCSTATUS,
    V_PCVALIDATE,
    V_COUNT = 21
};

/* sbtinit's output items that a caller needs. */
enum { SBT_OUT_END = 1, SBT_OUT_VECTOR = 6, SBT_OUT_CONTEXT_SIZE = 7 };
/* sbtinit2's input items and the end of its list. */
enum { SBT_IN2_TRACE_LEVEL = 1, SBT_IN2_API = 2, SBT_IN2_PARMS = 6, SBT_IN2_END = 9999 };
/* sbterror's code at the end of a restored file. */
enum { SBT_ERROR_EOF = 7504 };
