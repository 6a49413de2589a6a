/* The SBT calls of one channel; see sbtcalls.h. */
#include "testbed/sbtcaller/sbtcalls.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int (*sbtinit_fn)(struct sbt_init_error *, struct sbt_item *, struct sbt_item **);
typedef int (*init2_fn)(void *, unsigned long, struct sbt_item *, struct sbt_item **);
typedef int (*command_fn)(void *, unsigned long, char *);
typedef int (*plain_fn)(void *, unsigned long);
typedef int (*error_fn)(void *, unsigned long, uint64_t *, char **, char **);
typedef int (*info_fn)(void *, unsigned long, char **, struct sbt_item **);
typedef int (*remove_fn)(void *, unsigned long, char **);
typedef int (*backup_fn)(void *, unsigned long, char *, struct sbt_item *, uint64_t, uint64_t,
                         uint32_t, uint32_t);
typedef int (*restore_fn)(void *, unsigned long, char *, uint64_t);
typedef int (*block_fn)(void *, unsigned long, void *);

int sbt_load(struct sbt_channel *ch, const char *path, char *why, size_t why_size)
{
    memset(ch, 0, sizeof *ch);
    ch->lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!ch->lib) {
        snprintf(why, why_size, "%s", dlerror());
        return -1;
    }
    ch->sbtinit = dlsym(ch->lib, "sbtinit");
    if (!ch->sbtinit) {
        snprintf(why, why_size, "%s: no sbtinit", path);
        dlclose(ch->lib);
        ch->lib = NULL;
        return -1;
    }
    return 0;
}

int sbt_init(struct sbt_channel *ch, const char *trace, struct sbt_init_error *err,
             struct sbt_item **out)
{
    struct sbt_item input[2] = {{2, (void *)trace}, {1, NULL}};
    struct sbt_item *output = NULL;
    int rc = ((sbtinit_fn)ch->sbtinit)(err, trace ? input : NULL, &output);
    for (struct sbt_item *it = output; it && it->type != 1; ++it) {
        if (it->type == 6)
            ch->vector = it->value;
        else if (it->type == 7)
            ch->context_size = *(uint64_t *)it->value;
    }
    if (out)
        *out = output;
    return rc;
}

int sbt_new_context(struct sbt_channel *ch)
{
    if (!ch->context)
        ch->context = calloc(1, ch->context_size ? ch->context_size : 1);
    return ch->context ? 0 : -1;
}

#define NEEDS_VECTOR(ch)                                                                       \
    do {                                                                                       \
        if (!(ch)->vector || sbt_new_context(ch) != 0)                                         \
            return -2;                                                                         \
    } while (0)

int sbt_init2(struct sbt_channel *ch, int64_t trace_level, uint64_t api, char *sbt_parms)
{
    NEEDS_VECTOR(ch);
    struct sbt_item input[4] = {{1, &trace_level}, {2, &api}, {6, sbt_parms}, {9999, NULL}};
    if (!sbt_parms)
        input[2].type = 9999;
    return ((init2_fn)ch->vector[SBT_V_INIT2])(ch->context, 0, input, NULL);
}

int sbt_command(struct sbt_channel *ch, char *text)
{
    NEEDS_VECTOR(ch);
    return ((command_fn)ch->vector[SBT_V_COMMAND])(ch->context, 0, text);
}

int sbt_backup(struct sbt_channel *ch, char *name, uint64_t file_type, uint64_t block_size,
               uint32_t copy, uint32_t pool)
{
    NEEDS_VECTOR(ch);
    struct sbt_item info[2] = {{5, &file_type}, {32, NULL}};
    return ((backup_fn)ch->vector[SBT_V_BACKUP])(ch->context, 0, name, file_type ? info : info + 1,
                                                 block_size, 0, copy, pool);
}

int sbt_restore(struct sbt_channel *ch, char *name, uint64_t block_size)
{
    NEEDS_VECTOR(ch);
    return ((restore_fn)ch->vector[SBT_V_RESTORE])(ch->context, 0, name, block_size);
}

int sbt_write(struct sbt_channel *ch, void *block)
{
    NEEDS_VECTOR(ch);
    return ((block_fn)ch->vector[SBT_V_WRITE2])(ch->context, 0, block);
}

int sbt_read(struct sbt_channel *ch, void *block)
{
    NEEDS_VECTOR(ch);
    return ((block_fn)ch->vector[SBT_V_READ2])(ch->context, 0, block);
}

int sbt_close(struct sbt_channel *ch, unsigned long flags)
{
    NEEDS_VECTOR(ch);
    return ((plain_fn)ch->vector[SBT_V_CLOSE2])(ch->context, flags);
}

int sbt_info(struct sbt_channel *ch, unsigned long flags, char **names, struct sbt_item **answer)
{
    NEEDS_VECTOR(ch);
    return ((info_fn)ch->vector[SBT_V_INFO2])(ch->context, flags, names, answer);
}

int sbt_remove(struct sbt_channel *ch, char **names)
{
    NEEDS_VECTOR(ch);
    return ((remove_fn)ch->vector[SBT_V_REMOVE2])(ch->context, 0, names);
}

int sbt_error(struct sbt_channel *ch, uint64_t *code, char **native, char **utf8)
{
    NEEDS_VECTOR(ch);
    return ((error_fn)ch->vector[SBT_V_ERROR])(ch->context, 0, code, native, utf8);
}

int sbt_end(struct sbt_channel *ch)
{
    NEEDS_VECTOR(ch);
    return ((plain_fn)ch->vector[SBT_V_END])(ch->context, 0);
}

void sbt_unload(struct sbt_channel *ch)
{
    free(ch->context);
    if (ch->lib)
        dlclose(ch->lib);
    memset(ch, 0, sizeof *ch);
}
