// Process-wide state that gates Client Direct save and recover: the
// switches (set by the application, the client resource and flag files in
// the debug directory), the locks that serialise whole saves or recovers
// when concurrency is switched off, and the counted sessions of the
// appliance and cloud gateway libraries. Each initialiser runs once per
// process; one that fails stays pending and is retried on the next use.
// The switches are plain words read without a lock; they only ever go from
// allowed to not allowed, except through set_do_not_use_dfa.
#pragma once

struct qj_mutex;

// Switches (1 allowed / 0 not, unless named "off").
extern int Dfa_recover_allowed;      // 1 at start
extern int Dfa_recover_off_by_app;   // disable_dfa_recover
extern int Dfa_recover_zv_off;       // disable_dfa_recover_zv
extern int Dfa_recover_aftd_off;     // disable_dfa_recover_aftd
extern int Dfa_concurrent_recover;   // "no_concurrent_DFA_recover"
extern int Dfa_save_allowed;         // "nodirectfile"
extern int Dfa_concurrent_save;      // "no_concurrent_DFA_save"
extern int Dfa_concurrent_zv_save;   // "no_concurrent_ZV_save" (or the above)
extern int Dfa_concurrent_skv_save;  // only with "no_concurrent_DFA_save"
extern int Dfa_resilient_write;      // process-wide resilient-write mode (only set)

// Locks, absent until an initialiser creates them.
extern qj_mutex *Dfa_zv_recover_lock;  // recover initialiser, no concurrent recovers
extern qj_mutex *Dfa_skv_recover_lock;
extern qj_mutex *Dfa_rs_list_lock;  // recover initialiser, always
extern qj_mutex *Dfa_save_lock;     // save initialiser: exactly one of these three
extern qj_mutex *Dfa_zv_save_lock;
extern qj_mutex *Dfa_skv_save_lock;

// Run the recover (from dfa_set_rs_info and df_retrieve) or save (from
// dfsave_setup) initialiser once; 1 when it has completed.
int dfa_recover_init();
int dfa_save_init();
// The recover side's list owner sets this before the recover initialiser
// runs: the exit handler calls it to remove every recover-session entry
// (under no lock; the list lock is destroyed after it).
extern void (*Dfa_rs_list_cleanup)();

// The path of a flag file in the debug directory into *path (may be absent);
// 1 when it exists (contents are not read).
int dfa_flag_file(const char *name, char *path, unsigned long size);

// Stores value as the recover-allowed switch (0 switches recover off).
int set_do_not_use_dfa(int value);
// Switches Client Direct recover off for the process.
void disable_dfa_recover();
// Switch recover from appliance (and scale-out) or disk devices off; the
// previous setting.
int disable_dfa_recover_zv();
int disable_dfa_recover_aftd();
// 1 when recover is not allowed or the application switched it off.
int is_dfa_recover_disabled();
// 0 always.
int df_alltimes_cached();
// 1 when some "QVR client" resource named client on server has
// "Client direct" = "Enabled"; 0 otherwise (also when the server cannot be
// reached).
int check_dfa_access(const char *server, const char *client);
// Begin and end a session of the appliance library: 1 begun; 0 when the
// library initialiser failed, or a session runs and the library is not
// thread-safe.
int dfa_zv_init();
void dfa_zv_done();
// The same for the cloud gateway library; sessions are never refused.
int dfa_skv_init();
void dfa_skv_done();
// Counted sessions (under their locks).
int dfa_zv_sessions();
int dfa_skv_sessions();

// Tests and forked children: every switch, lock (destroyed), counter and
// initialiser back to its state at start. Not while other threads use them.
void dfa_switches_reset();
