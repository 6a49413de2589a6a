/* Drives an SBT 2.0 shared object the way a database's backup utility does
 * for one channel process: dlopen by path, sbtinit for the function vector
 * and the context size, a context of that size allocated here, then the
 * vector's entry points. Item lists and records are this program's own,
 * written from the interface's tables (16-byte items: a 64-bit type and a
 * pointer).
 *
 * Usage: sbtcaller LIBRARY STEP... where a STEP is one argument:
 *   init[:TRACEFILE]   sbtinit (input list ends at type 1)
 *   init2[:SBT_PARMS]  sbtinit2 with trace level $SBTCALLER_TRACE_LEVEL (0)
 *                      and API 0x200 (input list ends at type 9999)
 *   command:TEXT       sbtcommand
 *   info:NAME[,NAME]   sbtinfo2 with flags $SBTCALLER_INFO_FLAGS (0); on
 *                      success one line "  info type=T ..." per answer item
 *                      (text, value or null) up to type 9999
 *   remove:NAME[,NAME] sbtremove2
 *   backup:NAME        sbtbackup, file information ending at type 32; copy
 *                      number $SBTCALLER_COPY (1), media pool
 *                      $SBTCALLER_POOL (0), file type $SBTCALLER_FILE_TYPE (1;
 *                      0: no file-type item)
 *   restore:NAME       sbtrestore
 *   write  read  close sbtwrite2, sbtread2, sbtclose2 on one block
 *   writefile:FILE     sbtwrite2 of FILE's bytes block by block (the last
 *                      block padded with zeros); one line "sbtwrite2
 *                      blocks=N rc=R" for the run, stopping at a failure
 *   readfile:FILE      sbtread2 until it fails, the blocks' bytes written
 *                      to FILE; one line "sbtread2 blocks=N rc=R"
 *   closedel           sbtclose2 with flag 1 (delete the piece)
 *   pc, pcvalidate     sbtpcvalidate
 *   pcquerybackup:OS   sbtpcquerybackup of the file OS
 *   pcbackup:BK=OS     sbtpcbackup of OS as backup file BK, file information
 *                      naming database $SBTCALLER_DBNAME (none when unset)
 *                      and ending at type 32, OS reserved size the file's
 *                      size; "sbtpcbackup rc=N handle=H"
 *   pcqueryrestore:BK=OS, pcrestore:BK=OS  the restore calls ("handle=H")
 *   pcstart:H          sbtpcstart of handle H
 *   pcstatus:H         sbtpcstatus without wait: "status=S"
 *   pcwait             one sbtpcstatus with wait: "handle=H status=S"; a
 *                      status 6 is followed by the sbterror answer as
 *                      "  file error rc=N code=C" and its two texts
 *   pcrun              the database's loop: status with wait until it
 *                      fails (7506 ends a good run), sbtpcstart for each
 *                      handle reported ready (2); at most 10000 calls
 *   pccommit[:H]       sbtpccommit of H, or of every handle pcbackup gave
 *   pccancel:H         sbtpccancel
 *   pcend              sbtpcend
 *   error              sbterror
 *   end                sbtend
 *   rename:FROM=TO     renames a file between calls (a stand-in's rule
 *                      file, say); one line "rename rc=R"
 *   waitfor:FILE       creates FILE.reached, then waits (60 s at most) until
 *                      FILE exists, so that a test can change the server
 *                      between two calls; one line "waitfor rc=R"
 *   old                the SBT 1.x entry points
 * The block size is $SBTCALLER_BLOCK_SIZE (65536 when unset).
 * One line per call on standard output: "NAME rc=N"; after each -1 the
 * sbterror answer follows as "  error rc=N code=C" and the two texts on
 * lines "  text: ..." and "  utf8: ..." (newlines shown as "|"). */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "testbed/sbtcaller/sbtcalls.h"

typedef int (*pcbackup_fn)(void *, unsigned long, void *, char *, char *, void *, uint64_t,
                           uint64_t, uint64_t, uint32_t);
typedef int (*pchandle_fn)(void *, unsigned long, uint64_t);
typedef int (*pcquery_fn)(void *, unsigned long, char *);
typedef int (*pcqueryrestore_fn)(void *, unsigned long, char *, char *);
typedef int (*pcrestore_fn)(void *, unsigned long, void *, char *, char *, uint64_t);
typedef int (*pcstart_fn)(void *, unsigned long, uint64_t, uint64_t);
typedef int (*pcstatus_fn)(void *, unsigned long, uint64_t, void *, void *);
typedef int (*plain_fn)(void *, unsigned long);
typedef int (*old_fn)(void);
typedef void *(*oldinfo_fn)(void);

/* The one channel of this process; its vector and context by their short names. */
static struct sbt_channel ch;
#define vector (ch.vector)
#define context (ch.context)
static unsigned char *block;
static uint64_t block_size = 65536;

static void print_text(const char *label, const char *text)
{
    printf("  %s: ", label);
    for (const char *p = text; p && *p; ++p)
        putchar(*p == '\n' ? '|' : *p);
    putchar('\n');
}

static void report(const char *name, int rc)
{
    printf("%s rc=%d\n", name, rc);
    if (rc == 0 || !vector)
        return;
    uint64_t code = 0;
    char *native = NULL, *utf8 = NULL;
    int erc = sbt_error(&ch, &code, &native, &utf8);
    printf("  error rc=%d code=%llu\n", erc, (unsigned long long)code);
    if (erc == 0) {
        print_text("text", native);
        print_text("utf8", utf8);
    }
}

/* The answer of sbtinfo2 up to its end item, one line per item. */
static void print_answer(const struct sbt_item *answer)
{
    for (const struct sbt_item *it = answer; it; ++it) {
        printf("  info type=%llu", (unsigned long long)it->type);
        switch (it->type) {
        case 1:
        case 5:
        case 9:
            printf(" text=%s", it->value ? (const char *)it->value : "(null)");
            break;
        case 2:
        case 3:
        case 4:
        case 6:
        case 7:
        case 10:
            if (it->value)
                printf(" value=%llu", (unsigned long long)*(const uint64_t *)it->value);
            else
                printf(" value=null");
            break;
        default:
            printf(" value=%s", it->value ? "set" : "null");
        }
        putchar('\n');
        if (it->type == 9999)
            break;
    }
}

static int do_init(const char *trace)
{
    struct sbt_item *output = NULL;
    struct sbt_init_error err = {-1, -1};
    int rc = sbt_init(&ch, trace, &err, &output);
    printf("sbtinit rc=%d error=%d,%d\n", rc, err.word1, err.word2);
    for (struct sbt_item *it = output; it; ++it) {
        printf("  item type=%llu", (unsigned long long)it->type);
        switch (it->type) {
        case 2: {
            const unsigned char *p = it->value;
            int32_t first;
            int64_t second;
            memcpy(&first, p, 4);
            memcpy(&second, p + 8, 8);
            printf(" pair=%d,%lld", first, (long long)second);
            break;
        }
        case 4:
        case 7:
        case 8:
        case 10:
            printf(" value=0x%llx", (unsigned long long)*(uint64_t *)it->value);
            break;
        case 5:
            printf(" text=%s", (const char *)it->value);
            break;
        case 6: {
            int n = 0;
            while (n < SBT_V_COUNT && vector[n])
                ++n;
            printf(" entries=%d", n);
            break;
        }
        default:
            printf(" value=%s", it->value ? "set" : "null");
        }
        putchar('\n');
        if (it->type == 1)
            break;
    }
    return rc;
}

static uint64_t handles[256];
static int nhandles;

static uint64_t file_size(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return 0;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fclose(f);
    return n > 0 ? (uint64_t)n : 0;
}

/* BK=OS into its two halves; 0 without "=". */
static int split_pair(char *arg, char **bk, char **os)
{
    char *eq = arg ? strchr(arg, '=') : NULL;
    if (!eq)
        return 0;
    *eq = '\0';
    *bk = arg;
    *os = eq + 1;
    return 1;
}

/* The reason of a failed file, which sbterror gives though the call succeeded. */
static void file_error(int rc, int32_t status)
{
    if (rc != 0 || status != 6)
        return;
    uint64_t code = 0;
    char *native = NULL, *utf8 = NULL;
    int erc = sbt_error(&ch, &code, &native, &utf8);
    printf("  file error rc=%d code=%llu\n", erc, (unsigned long long)code);
    if (erc == 0) {
        print_text("text", native);
        print_text("utf8", utf8);
    }
}

static int pc_wait(uint64_t *handle, int32_t *status)
{
    int rc = ((pcstatus_fn)vector[SBT_V_PCSTATUS])(context, 1, 0, handle, status);
    printf("sbtpcstatus handle=%llu status=%d", (unsigned long long)*handle, *status);
    report("", rc);
    file_error(rc, *status);
    return rc;
}

static char **split_names(char *list)
{
    static char *names[64];
    int n = 0;
    for (char *tok = strtok(list, ","); tok && n < 63; tok = strtok(NULL, ","))
        names[n++] = tok;
    names[n] = NULL;
    return names;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: sbtcaller LIBRARY STEP...\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    char why[4096];
    if (sbt_load(&ch, argv[1], why, sizeof why) != 0) {
        fprintf(stderr, "dlopen: %s\n", why);
        return 2;
    }
    void *lib = ch.lib;
    const char *size_env = getenv("SBTCALLER_BLOCK_SIZE");
    if (size_env && atoll(size_env) > 0)
        block_size = (uint64_t)atoll(size_env);
    block = calloc(1, block_size);
    if (!block)
        return 2;
    const char *level_env = getenv("SBTCALLER_TRACE_LEVEL");
    int64_t trace_level = level_env ? atoll(level_env) : 0;
    uint64_t api = 0x200;
    for (int i = 2; i < argc; ++i) {
        char *step = argv[i];
        char *arg = strchr(step, ':');
        if (arg)
            *arg++ = '\0';
        if (!strcmp(step, "init")) {
            do_init(arg);
            continue;
        }
        if (!strcmp(step, "old")) {
            const char *names[] = {"sbtopen", "sbtread", "sbtwrite", "sbtclose", "sbtremove"};
            for (int k = 0; k < 5; ++k) {
                old_fn f = (old_fn)dlsym(lib, names[k]);
                printf("%s rc=%d\n", names[k], f ? f() : 99);
            }
            oldinfo_fn info = (oldinfo_fn)dlsym(lib, "sbtinfo");
            printf("sbtinfo %s\n", info && !info() ? "null" : "set");
            continue;
        }
        if (!vector) {
            fprintf(stderr, "%s before init\n", step);
            return 2;
        }
        if (sbt_new_context(&ch) != 0)
            return 2;
        if (!strcmp(step, "init2")) {
            report("sbtinit2", sbt_init2(&ch, trace_level, api, arg));
        } else if (!strcmp(step, "command")) {
            report("sbtcommand", sbt_command(&ch, arg ? arg : (char *)""));
        } else if (!strcmp(step, "info")) {
            struct sbt_item *answer = NULL;
            const char *flags_env = getenv("SBTCALLER_INFO_FLAGS");
            unsigned long flags = flags_env ? strtoul(flags_env, NULL, 0) : 0;
            int rc = sbt_info(&ch, flags, split_names(arg ? arg : ""), &answer);
            report("sbtinfo2", rc);
            if (rc == 0)
                print_answer(answer);
        } else if (!strcmp(step, "remove")) {
            report("sbtremove2",
                   sbt_remove(&ch, split_names(arg ? arg : "")));
        } else if (!strcmp(step, "backup")) {
            const char *copy = getenv("SBTCALLER_COPY"), *pool = getenv("SBTCALLER_POOL");
            const char *type = getenv("SBTCALLER_FILE_TYPE");
            uint64_t file_type = type ? (uint64_t)atoll(type) : 1;
            report("sbtbackup", sbt_backup(&ch, arg ? arg : (char *)"", file_type, block_size,
                                           copy ? (uint32_t)atoi(copy) : 1,
                                           pool ? (uint32_t)atoi(pool) : 0));
        } else if (!strcmp(step, "restore")) {
            report("sbtrestore",
                   sbt_restore(&ch, arg ? arg : (char *)"", block_size));
        } else if (!strcmp(step, "write")) {
            report("sbtwrite2", sbt_write(&ch, block));
        } else if (!strcmp(step, "read")) {
            report("sbtread2", sbt_read(&ch, block));
        } else if (!strcmp(step, "writefile")) {
            FILE *in = fopen(arg ? arg : "", "rb");
            if (!in) {
                fprintf(stderr, "cannot open %s\n", arg ? arg : "");
                return 2;
            }
            long blocks = 0;
            int rc = 0;
            size_t got;
            while (rc == 0 && (got = fread(block, 1, block_size, in)) > 0) {
                memset(block + got, 0, block_size - got);
                rc = sbt_write(&ch, block);
                if (rc == 0)
                    ++blocks;
            }
            fclose(in);
            printf("sbtwrite2 blocks=%ld", blocks);
            report("", rc);
        } else if (!strcmp(step, "readfile")) {
            FILE *out = fopen(arg ? arg : "", "wb");
            if (!out) {
                fprintf(stderr, "cannot create %s\n", arg ? arg : "");
                return 2;
            }
            long blocks = 0;
            int rc;
            while ((rc = sbt_read(&ch, block)) == 0) {
                if (fwrite(block, 1, block_size, out) != block_size)
                    return 2;
                ++blocks;
            }
            fclose(out);
            printf("sbtread2 blocks=%ld", blocks);
            report("", rc);
        } else if (!strcmp(step, "closedel")) {
            report("sbtclose2", sbt_close(&ch, 1));
        } else if (!strcmp(step, "close")) {
            report("sbtclose2", sbt_close(&ch, 0));
        } else if (!strcmp(step, "pc") || !strcmp(step, "pcvalidate")) {
            report("sbtpcvalidate", ((plain_fn)vector[SBT_V_PCVALIDATE])(context, 0));
        } else if (!strcmp(step, "pcquerybackup")) {
            report("sbtpcquerybackup",
                   ((pcquery_fn)vector[SBT_V_PCQUERYBACKUP])(context, 0, arg ? arg : ""));
        } else if (!strcmp(step, "pcbackup") || !strcmp(step, "pcrestore")) {
            char *bk = NULL, *os = NULL;
            if (!split_pair(arg, &bk, &os)) {
                fprintf(stderr, "%s needs BK=OS\n", step);
                return 2;
            }
            uint64_t handle = 0;
            int rc;
            if (!strcmp(step, "pcbackup")) {
                const char *db = getenv("SBTCALLER_DBNAME");
                struct sbt_item info[2] = {{2, (void *)db}, {32, NULL}};
                if (!db)
                    info[0].type = 32;
                rc = ((pcbackup_fn)vector[SBT_V_PCBACKUP])(context, 0, &handle, bk, os, info,
                                                       file_size(os), 0, block_size, 0);
                if (rc == 0 && nhandles < 256)
                    handles[nhandles++] = handle;
            } else {
                rc = ((pcrestore_fn)vector[SBT_V_PCRESTORE])(context, 0, &handle, bk, os, 0);
            }
            printf("sbt%s handle=%llu", step, (unsigned long long)handle);
            report("", rc);
        } else if (!strcmp(step, "pcqueryrestore")) {
            char *bk = NULL, *os = NULL;
            if (!split_pair(arg, &bk, &os)) {
                fprintf(stderr, "pcqueryrestore needs BK=OS\n");
                return 2;
            }
            report("sbtpcqueryrestore",
                   ((pcqueryrestore_fn)vector[SBT_V_PCQUERYRESTORE])(context, 0, bk, os));
        } else if (!strcmp(step, "pcstart")) {
            report("sbtpcstart", ((pcstart_fn)vector[SBT_V_PCSTART])(
                                     context, 0, arg ? strtoull(arg, NULL, 10) : 0, 0));
        } else if (!strcmp(step, "pcstatus")) {
            uint64_t out = 0;
            int32_t status = 0;
            int rc = ((pcstatus_fn)vector[SBT_V_PCSTATUS])(context, 0,
                                                       arg ? strtoull(arg, NULL, 10) : 0, &out,
                                                       &status);
            printf("sbtpcstatus status=%d", status);
            report("", rc);
            file_error(rc, status);
        } else if (!strcmp(step, "pcwait")) {
            uint64_t handle = 0;
            int32_t status = 0;
            pc_wait(&handle, &status);
        } else if (!strcmp(step, "pcrun")) {
            for (int n = 0; n < 10000; ++n) {
                uint64_t handle = 0;
                int32_t status = 0;
                if (pc_wait(&handle, &status) != 0)
                    break;
                if (status == 2)
                    report("sbtpcstart",
                           ((pcstart_fn)vector[SBT_V_PCSTART])(context, 0, handle, 0));
            }
        } else if (!strcmp(step, "pccommit")) {
            if (arg) {
                report("sbtpccommit",
                       ((pchandle_fn)vector[SBT_V_PCCOMMIT])(context, 0, strtoull(arg, NULL, 10)));
            } else {
                for (int k = 0; k < nhandles; ++k)
                    report("sbtpccommit",
                           ((pchandle_fn)vector[SBT_V_PCCOMMIT])(context, 0, handles[k]));
            }
        } else if (!strcmp(step, "pccancel")) {
            report("sbtpccancel", ((pchandle_fn)vector[SBT_V_PCCANCEL])(
                                      context, 0, arg ? strtoull(arg, NULL, 10) : 0));
        } else if (!strcmp(step, "pcend")) {
            report("sbtpcend", ((plain_fn)vector[SBT_V_PCEND])(context, 0));
        } else if (!strcmp(step, "error")) {
            uint64_t code = 0;
            char *native = NULL, *utf8 = NULL;
            int rc = sbt_error(&ch, &code, &native, &utf8);
            printf("sbterror rc=%d code=%llu\n", rc, (unsigned long long)code);
            if (rc == 0) {
                print_text("text", native);
                print_text("utf8", utf8);
            }
        } else if (!strcmp(step, "rename")) {
            /* rename:FROM=TO, as the host changes a file between calls */
            char *to = arg ? strchr(arg, '=') : NULL;
            if (!to) {
                fprintf(stderr, "rename needs FROM=TO\n");
                return 2;
            }
            *to++ = '\0';
            printf("rename rc=%d\n", rename(arg, to));
        } else if (!strcmp(step, "waitfor")) {
            if (!arg) {
                fprintf(stderr, "waitfor needs FILE\n");
                return 2;
            }
            char reached[4096];
            snprintf(reached, sizeof reached, "%s.reached", arg);
            FILE *mark = fopen(reached, "w");
            if (mark)
                fclose(mark);
            int rc = -1;
            for (int i = 0; i < 6000 && rc != 0; ++i) {
                if (access(arg, F_OK) == 0)
                    rc = 0;
                else
                    usleep(10000);
            }
            printf("waitfor rc=%d\n", rc);
        } else if (!strcmp(step, "end")) {
            report("sbtend", sbt_end(&ch));
        } else {
            fprintf(stderr, "unknown step %s\n", step);
            return 2;
        }
    }
    free(block);
    sbt_unload(&ch);
    return 0;
}
