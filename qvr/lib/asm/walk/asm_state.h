// The walker's side of the thread's block (asm_t, defined beside the
// save-stream seam so that both layers reach the same block): its accessors,
// the home and name buffers, the mount-point alias pairs and the recover
// error counter. What the walker hangs on a block it also frees, through the
// release hook it sets on the seam.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <pthread.h>

#include "qvr/lib/savestream/asm_seam.h"

struct alias_mnt_pair {
    char *alias_mnt;
    char *orig_mnt;
    alias_mnt_pair *next;
};

// The calling thread's block (get_asm_t_varp's), for programs that hand the
// block of one thread to another.
asm_t *getAsmVarp();
// Frees what the walker hangs on a block (the seam's release hook).
void asm_walker_release(asm_t *a);
// The program's answers to the recover's password questions for the
// calling thread; an absent callback falls back to the terminal.
struct asm_pwoverride {
    // Length of the password placed in buffer (size bytes with its NUL).
    int (*password)(char *buffer, int size, const char *file);
    void (*badpassword)(const char *file);
};
// Copied into the thread's block; absent clears it.
void setoverride(const asm_pwoverride *record);
// Copies a recover thread's settings (mode, flags, trace, permission level,
// lock, the shared answer storage and the password override) from src into
// the caller's block.
void set_asm_recv_state(const asm_t *src);

char *getMode();
uint32_t *getNflg();
uint32_t *getBflg();
uint32_t *getAAflg();
uint32_t *getCCflg();
uint32_t *getmntptflg();
uint32_t *getXflg();
int64_t *getWhen();
uint32_t *getEflg();
// The calling thread's walk flags of a snapshot emitter (-H), a fatal end
// and ignored file ids; zero in a fresh block.
uint32_t *getVssFlg();
uint32_t *getFatal();
uint32_t *getHflg();
uint32_t *getIgnorefid();
uint32_t *getIgnor();
pthread_mutex_t **getInteractlock();
FILE **getCfp();
int32_t *getPerm();
uint64_t **getRecovererrp();
char **getMapfrom();
uint32_t *getMapfromlen();
char **getMapto();
uint32_t *getMaptolen();
char *getIflg();
char *getName();
char *getHome();
int getNameMaxSize();
int getHomeMaxSize();

// A new copy of Name, and its way back (free_it: release the copy).
char *dupNamebuf();
void restoreNamebuf(char *copy, int free_it);
// With a path: Home becomes it. Without: an empty Home takes the current
// directory; both then end in '/'. 0 only when Home stays empty.
int setHome(const char *path);
void set_acl_passthrough(uint32_t value);
// Adds one to the recover error counter, under Interactlock when there is one.
void asm_incr_recover_errors();

void setAliasInfo(const char *alias_mnt, const char *orig_mnt);
int useAlias();
// path with its longest matching alias replaced by its original mount point;
// the thread's swapbuf.
char *swapAliasInfo(const char *path);
void alias_list_free(alias_mnt_pair *list);
