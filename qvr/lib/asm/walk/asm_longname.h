// Names longer than the kernel takes whole (PATH_MAX): the walker keeps such
// names in its 13824-byte path buffer, and reaches them through the directory
// that holds their last component, opened step by step. The plain call is
// always tried first, so nothing changes for names the kernel takes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "qvr/lib/asm/walk/asm_io.h"

// The directory holding the last component of path (in the internal
// encoding), opened in steps shorter than PATH_MAX that follow links as one
// lookup of the whole name would, and that component in the system's
// encoding ("." for "/"; a name ending in '/' gives its last directory). The
// descriptor (O_PATH) is the caller's to close; -1 with errno when the name
// cannot be converted whole or a step fails.
int asm_long_parent(const char *path, std::string *leaf);

// lstat, chdir, readlink (the target in the internal encoding, as
// asm_readlink gives it) and fopen (reading modes) of a name of any length:
// the plain call, and when it fails with ENAMETOOLONG the same call on the
// leaf below asm_long_parent. Results and errno as the plain calls'.
int asm_long_lstat(const char *path, statattr *st);
int asm_long_chdir(const char *path);
long asm_long_readlink(const char *path, char *buf, size_t size);
FILE *asm_long_fopen(const char *path, const char *mode);
