// Shell-style wildcard matching, the search for support commands installed
// beside the program, running a command into an error record, temporary NFS
// mounts of "/net/" names, password input without echo, the console streams
// and the built-in table of the product's RPC programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <rpc/netdb.h>

struct errinfo;

// 1 match, 0 no match, -1 an absent argument or an unterminated quote.
int fmatch(const char *pattern, const char *name);

// The executable path of a support command in `out`, else the command itself.
const char *execpath(const char *cmd, char *out, size_t size);

// Runs argv[0] (an absolute path) with argv, without a shell, standard output
// and error joined; absent when it exits with 0, else an error record that
// carries the first 1023 bytes of its output. The whole output is read.
errinfo *qj_run_command(const char *const *argv);

// Temporary NFS mounts through "/bin/mount" and "/bin/umount" (below the
// system root). The flag and the directory are set to 0 and absent first; on
// success *mount_dir is a new text the caller frees.
errinfo *mount_remote_path(const char *path, const void *unused1, const void *unused2,
                           const char *local_root, int32_t *flag, char **mount_dir);
errinfo *mount_remote_path_prefix(const char *path, const void *unused1, const void *unused2,
                                  const char *local_root, const char *prefix, int32_t *flag,
                                  char **mount_dir);
errinfo *unmount_remote_path(const char *mount_dir, const void *unused1 = nullptr,
                             const void *unused2 = nullptr);

// Terminal input without echo; the result of restoring the settings (0 or -1).
int noecho_gets(char *buf, size_t size);

// Both streams on "/dev/tty"; a stream that cannot be opened is absent.
void open_console(FILE **in, FILE **out);
void close_console(FILE *in, FILE *out);

// The product's RPC programs first, then the platform's database. Rows of
// the table are never freed.
struct rpcent *qj_getrpcbyname(const char *name);
struct rpcent *qj_getrpcbynumber(int number);
