// The walker's per-thread block: walk flags, the path buffers, the directive
// parser's state, the parallel-save pipes, the recover prompt settings and
// the mount-point alias pairs. The save-stream code keeps its own smaller
// per-thread record (savestream/asm_seam.h); this block carries what the
// walker, the directive parser and the modules read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <pthread.h>

#include "rpc/lib/xdr.h"

struct protospec;
struct dirasm;
struct asmspec;
struct idlist;
struct hlink_rec;

constexpr int ASM_NAME_MAX = 13824;
constexpr int ASM_HOME_MAX = 12288;
constexpr int ASM_PROTO_BUCKETS = 16;

struct alias_mnt_pair {
    char *alias_mnt;
    char *orig_mnt;
    alias_mnt_pair *next;
};

struct asm_walk_t {
    int32_t maxfds;             // directory handles the walker may hold
    uint32_t nopendirs;
    uint32_t magic1;            // oldest save-file format: no 64-bit size extension
    uint32_t Bflg;              // count-only walk
    uint32_t Nflg;              // no-op mode
    uint32_t CCflag;            // Scout child
    uint32_t AAflag;            // Emitter child
    char Mode;                  // 's', 'r', 'v'
    char Name[ASM_NAME_MAX];
    char Home[ASM_HOME_MAX];
    uint32_t Ignor;             // 1: directive files are not read
    int64_t When;
    uint32_t Xflg;
    uint32_t Eflg;
    char Sufx[16];
    protospec *Proto_hash[ASM_PROTO_BUCKETS];
    protospec *Proto_wc;
    uint32_t Psflag;
    alias_mnt_pair *mntpairs;   // longest alias first
    uint64_t *Recovererrp;
    dirasm *dap;                // the parser's accumulator
    protospec *psp;             // open prototype section
    asmspec *dap_ltail, *dap_ptail, *dap_itail;
    idlist **idtail;
    uint32_t cwd_known;
    char cwd[ASM_HOME_MAX];
    uint32_t Asm_trace;
    uint32_t protoparsing;
    uint32_t nochdir;
    uint32_t skipreadqvr;
    int32_t line;
    pthread_mutex_t *Interactlock;
    char Ianswer;
    char *Iflg;                 // points at Ianswer unless shared by set_asm_recv_state
    FILE *Cfp;
    int32_t Perm;
    char *lastchdir;
    uint32_t mntptflg;
    uint32_t hiddenmark;        // a Scout reports the next entry as a mount point
    uint32_t mbs_seq;
    XDR mbs_inxdr, mbs_outxdr;
    XDR *mbs_out, *mbs_in;
    int32_t mbs_in_fd, mbs_out_fd;
    time_t psstimeout_last_ka;
    int32_t psstimeout_ka_secs;
    uint32_t acl_passthrough;
    hlink_rec *hlinks;          // the save's hard-link records
    char swapbuf[ASM_NAME_MAX];
    char *Mapfrom;
    uint32_t Mapfromlen;
    char *Mapto;
    uint32_t Maptolen;
};

// The calling thread's block, made on first use and released when the
// thread ends; never absent.
asm_walk_t *get_asm_walk();
asm_walk_t *getAsmWalkVarp();
// A new block with its defaults; asm_walk_clean releases it and what it owns.
asm_walk_t *asm_walk_init();
void asm_walk_clean(asm_walk_t *a);
// Copies a recover thread's settings (mode, flags, trace, permission level,
// lock and the shared answer storage) from src into the caller's block.
void set_asm_recv_state(const asm_walk_t *src);

char *getMode();
uint32_t *getNflg();
uint32_t *getBflg();
uint32_t *getAAflg();
uint32_t *getCCflg();
uint32_t *getmntptflg();
uint32_t *getXflg();
int64_t *getWhen();
uint32_t *getEflg();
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
