// Debug command file: on SIGUSR2 a program reads one command from its debug
// command file (Dbgcmdpath, liblocal/core/qjinit.h), applies it to a process-wide
// switch, reports the change on standard error as a raw log line and deletes
// the file. Debug, QjTrace and Vflag are in messages/debug.h, MsgForceId in
// messages/msgrec.h.
#pragma once

#include <cstdint>

// Switches set by the command file: plain integers, written without a lock.
extern int32_t FlushDnsCache;
extern int32_t PrintDnsCache;
extern int32_t PrintInactiveClientsCache;
extern int32_t LogDnsThreshold;
extern int32_t PrintDevInfo;
extern int32_t PrintQvrAuthInfo;
extern int32_t JukeboxThrottle;
extern int32_t PatchDebug;
extern int32_t PrintDeviceSelection;
extern int32_t JobsdbFullPurge;
extern int32_t DriveStealExclusion;

constexpr int DBGCMD_READ_MAX = 1024;
constexpr int DBGCMD_MAX_DEBUG = 15;

// The SIGUSR2 handler; other signal numbers are ignored.
void ondbgintr(int signal);
// Parses and applies one command; the text is changed in place.
void ondbgintr_apply(char *command);

// Parts of the handler, async-signal-safe like it.
// 1 when a number was read into *value (text after it is ignored).
int dbgcmd_strtol(const char *text, int32_t *value);
// 1 when the comma-separated list was valid; the mask then holds its bits.
int dbgcmd_trace_list(char *text, uint32_t *mask);
// Writes the decimal text of value at the end of a 14-byte buffer; returns it.
char *dbgcmd_itoa(int32_t value, char *buffer);
void dbgcmd_report_change(const char *label, int32_t old_value, int32_t new_value);
