// An agent's "QVR remote agent" resource in the local client's resource
// database: registered with -i, removed with -u. Called before any channel
// exists, from the program frame only.
#pragma once

enum : int { RA_INSTALL_CREATE = 1, RA_INSTALL_DELETE = 2 };

// The exit status: 0 (also after the notices that the resource already
// exists or does not exist), 1 when the database cannot be opened or a
// query, creation or deletion fails (the error is printed).
int ra_lib_install_resource(const char *argv0, int mode);
