// The RAP monitor log: a plain-text record of the resources that callers
// create, change and delete through the handler layer (who, when, which
// resource, which attributes), with secret values masked. Written to the file
// named by setup_raplogfile, or to standard error when none is set or it
// cannot be opened.
//
// State: the monitor switch (process-wide, off at start) and the caller
// source here; the log path and the kept-open log file are fields of the RAP
// process block (log_file_name, log_stream), which the block's release
// closes. Nothing takes a lock: the serving program serialises logged
// operations or accepts interleaved entries.
#pragma once

#include <cstdint>

struct attr;
struct errinfo;
struct resource;
struct qjmoauth_parms;

// One logged operation. Every text is owned and never absent.
struct raplog_entry {
    uint32_t appid;  // the caller's application id
    char *user;      // the caller's user name, "UNKNOWN" when it has none
    char *host;      // the caller's host name, "UNKNOWN" when it has none
    char *type;      // the resource type, "UNKNOWN" when empty
    char *name;      // the resource's name, "UNKNOWN" when it has none
};

// A new record from the caller's parameters (absent: all "UNKNOWN", id 0);
// never absent. raplog_entry_free frees it and its texts; absent is ignored.
raplog_entry *raplog_entry_new(const qjmoauth_parms *parms, const char *type, const char *name);
void raplog_entry_free(raplog_entry *entry);

// With a path: keeps a copy of it and closes an open log file; with open_now
// nonzero, opens the file for appending (created 0600, set to 0600, only a
// regular file and never through a symbolic link) and keeps it open. With an
// absent path: closes an open log file, keeps the path. 0, or -1 when the
// file was to be opened and could not be (entries then open it each time).
int setup_raplogfile(const char *path, int open_now);

// Sets the monitor switch. Switching from off to on while a request is being
// served (the request rap_get_qjmoauth_parms reads its caller from) writes
// at once an update entry for that caller listing the
// attributes of list other than "type" and "name" (list is not changed).
void rl_enable(int on, const attr *list);

// Nonzero when the monitor log records this call (the switch is on,
// parameters are given and the application id and operation qualify).
int raplog_wanted(const char *type_name, const resource *res, int op, const qjmoauth_parms *parms);

// Runs op through reshand_run and, when raplog_wanted, writes the entry after
// a successful run (a failed run writes none). The result is the run's,
// never changed by logging. reshand_call_log runs its operation here.
errinfo *raplog_run(const char *type_name, resource *res, resource *other, int op,
                    qjmoauth_parms *parms);

// Replaces the values of every attribute of list that the type describes
// with "encrypt", and of every "datazone pass phrase", by "*******".
void raplog_mask(const char *type_name, attr *list);

// Writes one entry (dash line, time and header, attributes) to the log; an
// update with an empty list writes nothing. Flushes; write errors are dropped.
void raplog_write(const raplog_entry *entry, int op, const attr *list);
