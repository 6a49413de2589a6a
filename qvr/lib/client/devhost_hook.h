// The host part of remote device names ("rd=" host ":" path) is Client
// Direct's; it installs its parser here at start (direct_install) for the
// client set-up and server-session code below it.
#pragma once

typedef char *(*devhost_fn)(const char *devfull);

// Installs the parser (absent keeps the previous one). Atomic; any thread.
void set_devhost_fn(devhost_fn fn);
// The installed parser's answer: a new string the caller frees, or absent
// for a local device. Before any install every name answers absent, with a
// level-1 debug line for a remote one.
char *devhost_of(const char *devfull);
