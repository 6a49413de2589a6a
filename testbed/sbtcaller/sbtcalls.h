/* A database backup utility's calls into an SBT 2.0 shared object, shared by
 * sbtcaller and the stand-in rman: the 16-byte item lists, the order of the
 * function vector and one channel (library handle, vector, context). Written
 * from the interface's tables; nothing of the library's own.
 *
 * State of a channel: `lib` is set by sbt_load and cleared by sbt_unload;
 * `vector` and `context_size` come from the last sbt_init; `context` is
 * allocated here (context_size bytes, zeroed) by sbt_new_context and freed by
 * sbt_unload. A call through the vector before sbt_init returns -2. */
#pragma once

#include <stddef.h>
#include <stdint.h>

struct sbt_item {
    uint64_t type;
    void *value;
};

struct sbt_init_error {
    int32_t word1, word2;
};

/* Positions in the function vector. */
enum {
    SBT_V_BACKUP,
    SBT_V_CLOSE2,
    SBT_V_COMMAND,
    SBT_V_END,
    SBT_V_ERROR,
    SBT_V_INFO2,
    SBT_V_INIT2,
    SBT_V_READ2,
    SBT_V_REMOVE2,
    SBT_V_RESTORE,
    SBT_V_WRITE2,
    SBT_V_PCBACKUP,
    SBT_V_PCCANCEL,
    SBT_V_PCCOMMIT,
    SBT_V_PCEND,
    SBT_V_PCQUERYBACKUP,
    SBT_V_PCQUERYRESTORE,
    SBT_V_PCRESTORE,
    SBT_V_PCSTART,
    SBT_V_PCSTATUS,
    SBT_V_PCVALIDATE,
    SBT_V_COUNT = 21
};

struct sbt_channel {
    void *lib;
    void *sbtinit;
    void **vector;
    uint64_t context_size;
    void *context;
};

/* dlopen of path (RTLD_NOW | RTLD_LOCAL) and its sbtinit; -1 with the
 * loader's text in why (why_size bytes) when either is missing. */
int sbt_load(struct sbt_channel *ch, const char *path, char *why, size_t why_size);
/* sbtinit with an optional trace file (input list ending at type 1); keeps
 * the vector and context size of the output list, which *out receives when
 * out is given. */
int sbt_init(struct sbt_channel *ch, const char *trace, struct sbt_init_error *err,
             struct sbt_item **out);
/* The context for this channel, context_size bytes (at least one), zeroed;
 * 0, or -1 without memory. A second call keeps the first context. */
int sbt_new_context(struct sbt_channel *ch);
/* sbtinit2 with trace level, API version and SBT_PARMS (none: no type-6
 * item); the list ends at type 9999. */
int sbt_init2(struct sbt_channel *ch, int64_t trace_level, uint64_t api, char *sbt_parms);
int sbt_command(struct sbt_channel *ch, char *text);
/* sbtbackup with a file-information list of one type-5 item (file type)
 * ending at type 32 (file type 0: the end item alone); maximum size 0. */
int sbt_backup(struct sbt_channel *ch, char *name, uint64_t file_type, uint64_t block_size,
               uint32_t copy, uint32_t pool);
int sbt_restore(struct sbt_channel *ch, char *name, uint64_t block_size);
int sbt_write(struct sbt_channel *ch, void *block);
int sbt_read(struct sbt_channel *ch, void *block);
int sbt_close(struct sbt_channel *ch, unsigned long flags);
/* names ends with a null pointer; *answer is the library's, valid until the
 * next call of the channel. */
int sbt_info(struct sbt_channel *ch, unsigned long flags, char **names, struct sbt_item **answer);
int sbt_remove(struct sbt_channel *ch, char **names);
/* The library's code and texts of the last failure; the texts stay the
 * library's. */
int sbt_error(struct sbt_channel *ch, uint64_t *code, char **native, char **utf8);
int sbt_end(struct sbt_channel *ch);
/* Frees the context and dlcloses the library; the channel is empty again. */
void sbt_unload(struct sbt_channel *ch);
