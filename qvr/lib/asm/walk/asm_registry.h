// The module registry (save, recover and directive lists) and the records
// that hold parsed directives: directives, per-directory directive
// states with their three segments, work lists for external modules and
// prototype directory sections.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/client/idlist.h"

struct asm_t;

struct asmspec {
    idlist *a_name;   // module name, then its arguments
    idlist *a_files;  // patterns; absent for a directive line without them
    asmspec *next;
};

struct asmwork {
    idlist *w_asm;
    idlist *w_files;
    asmwork *next;
};

// One chain, three segments: local, then '+', then inherited. An empty
// segment's start equals the next segment's start.
struct dirasm {
    dirasm *next;
    asmspec *first;
    asmspec *plus;
    asmspec *inherited;
    asmwork *work;
};

struct protospec {
    protospec *next;
    char *proto_dir;  // with a trailing separator, without a wildcard's '*'
    char *dir_end;    // last character of proto_dir
    dirasm *dalist;   // newest first
};

struct asmsfunc {
    const asmsfunc *next;
    const char *name;
    sv_query_fn query;
    sv_count_fn count;
    sv_save_fn save;
    sv_savedata_fn savedata;
    sv_filter_fn filter;
    uint32_t filter_parm;
    sv_read_fn read;
    const asdf_wrapper *wrapper;
    uint32_t nonamerec;
    uint32_t asdf;
    int32_t when_mode, holes_mode, extra_mode, atime_mode, remove, skip, mount, mtime_mode,
        archive_mode;
};

struct sfhead;
struct uca;
struct XDR;
// A module's recover of one save file whose header was read; its status.
typedef int (*asmr_recover_fn)(svsess_t *ctx, sfhead *h, uca *attrs);
// Data filter of the old chunked form (xlate_filter's and
// compress_filter's shape): length 0 ends a file's data. 3, or 5.
typedef int (*asm_data_filter_fn)(XDR *xdrs, unsigned char *data, uint32_t len, const char *name,
                                  char mode);
struct asmrfunc {
    const asmrfunc *next;
    const char *name;
    asmr_recover_fn recover;    // absent: the default module's
    asmr_recover_fn verify;     // absent: the module's files are not verified
    asm_data_filter_fn filter;  // what an external module's data passes through; may be absent
};
// The external-module layer's recover side, which extasm_install sets
// (asm_layer_install calls it before the threads start).
// Asm_extern_recover recovers a save file whose module is no internal one
// through its external program; absent: such files are skipped.
extern asmr_recover_fn Asm_extern_recover;
// Hands a save file to the external program its module records name after
// an internal filter module, the data through filter (extern_recover's
// contract); absent: the records are read on as if the filter module were
// a marker.
typedef int (*asm_extern_filter_fn)(svsess_t *ctx, sfhead *h, asm_data_filter_fn filter);
extern asm_extern_filter_fn Asm_extern_filter_recover;
// Closes the external programs at the end of a recover run (free_asmport's
// contract); absent: there are none.
extern int (*Asm_extern_free_ports)(int which);

typedef int (*sdir_fn)(idlist *line, dirasm *da, int fixup);
struct sdirfunc {
    const sdirfunc *next;
    const char *name;
    sdir_fn function;
};

// The internal modules' lists name functions above the walker, so they are
// handed in (save list, its "null" entry, recover list; each keeps pointing
// at what it is given): asm_modlist_install sets them when a program that
// links asm_install starts, before any thread. Without them the lists are
// empty, no module is internal and nothing is recovered.
void asm_registry_set_lists(const asmsfunc *save, const asmsfunc *null_entry,
                            const asmrfunc *recover);
extern const asmsfunc *Asmsfuncs;
extern const asmsfunc *Defaultsfuncs;
extern const asmsfunc *Nullfunc;
extern const asmrfunc *Asmrfuncs;
extern const asmrfunc *Defaultrfuncs;
extern const sdirfunc *const Sdirfuncs;
extern const sdirfunc *const Defaultsdirfuncs;

const asmsfunc *find_asmsfunc(const char *name);
const asmrfunc *find_asmrfunc(const char *name);
const sdirfunc *find_sdirfunc(const char *name);

int allow(idlist *line, dirasm *da, int fixup);
int ignore(idlist *line, dirasm *da, int fixup);
int forget(idlist *line, dirasm *da, int fixup = 0);

// 1 added, 0 failed.
int addasmwork(dirasm *da, const char *file_name, const idlist *asm_words);

// Runs an external module on a work record's files; the walker's
// external-module runner installs it. Absent: the files are reported as
// not saved (WARNING).
typedef int (*asm_external_fn)(sv_t *sv, const idlist *asm_words, const idlist *files);
extern asm_external_fn Asm_external_runner;
// Runs and empties the directory's work list; the highest result (from 1).
int saveasms(sv_t *sv);

// Frees the directives from first up to stop and the whole work list.
void freeda(dirasm *da, asmspec *stop);
void asmspec_free(asmspec *s);
asmspec *asmspec_dup(const asmspec *s);
void asmwork_free(asmwork *w);
void protospec_free(protospec *p);
// Frees every prototype of the thread (or of the given block).
void protoreset();
void protoreset_block(asm_t *a);

// Debug dumps: one line per directive (mark, words, ": ", patterns)
// and the work list; printproto dumps every prototype of the thread.
void printda(const dirasm *da);
void printproto();

// A number as message argument text (a thread's ring of 8).
const char *asm_num(long long value);
// Posts a message to standard error; with accrue, also to the accrued errors.
template <typename... Args>
void asm_post(int num, int code, bool accrue, msg_format<msg_pairs<Args...>> format,
              const Args &...args) requires msg_args<Args...>;

// An entry's listing line (its name as the listings show it) to standard
// error, held and written with the lines around it (msg_post_held).
void asm_list(const char *line);

// The C-variadic engines of the checked calls above (see messages/msgrec.h).
namespace msg_engine {
void asm_post(int num, int code, bool accrue, const char *format, ...);
void asm_indicate(int num, int severity, const char *format, ...);
}  // namespace msg_engine

template <typename... Args>
void asm_post(int num, int code, bool accrue, msg_format<msg_pairs<Args...>> format,
              const Args &...args) requires msg_args<Args...>
{
    msg_engine::asm_post(num, code, accrue, format.text, msg_arg_pass(args)...);
}

// A job indication of the walk about one entry (program tag "libasm",
// severity 10 to 70) for the thread's job, shown on standard error when it
// is not sent. It raises the thread's highest severity even when it cannot
// be sent: at 50 the run's completion is failed.
template <typename... Args>
void asm_indicate(int num, int severity, msg_format<msg_pairs<Args...>> format,
                  const Args &...args) requires msg_args<Args...>
{
    msg_engine::asm_indicate(num, severity, format.text, msg_arg_pass(args)...);
}
