// The recover driver and the file module's recover path: save files from
// the input stream become files again, relocated when a relocation pair is
// set. Every name is resolved below its root one component at a time
// without following links, so a saved name or a link made by this run can
// never lead a create outside the target.
#pragma once

struct svsess_t;
struct sfhead;
struct uca;

// Run status (3, 4, 5). prefixes: absent-ended list, empty selects all.
int asm_recover(svsess_t *ctx, char **prefixes);
// One save file whose header was just read; its status. Mode 'r' of the
// thread's block recovers, any other verifies.
int recover_sr(svsess_t *ctx, sfhead *h, uca *attrs);
// 1 keep, 0 skip. kind 1 the file's path, 0 a hard-link target. Prefixes
// match whole components.
int map_path(char **path, int kind);
// The default module's recover of one save file.
int default_recover(svsess_t *ctx, sfhead *h, uca *attrs);
// The default module's verify: the live file against the save file; the
// differences are reported, nothing is changed.
int default_verify(svsess_t *ctx, sfhead *h, uca *attrs);
void setRecoveryType(int type);
void recov_ux_set_skip_chown(int flag);
