// User and group lookups behind one process-wide cache that keeps found and
// not-found answers for 8 hours, per-thread convenience forms, and the names
// of the administrator, the real and the effective user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

// One cache record for users and groups alike; absent texts and ids of -1
// mean "not set". A user entry without name or uid (a group entry without
// name or gid) records that the system had no answer.
struct idcache_entry {
    char *user_name;
    int32_t uid;
    int32_t gid;
    char *home;
    char *shell;
    char *group_name;
    int32_t group_gid;
    char **members;
};

constexpr int64_t QJ_IDCACHE_TTL = 28800;   // seconds
constexpr size_t QJ_PWD_THREAD_BUF = 2048;  // first size of the per-thread buffers

// Reentrant forms: 0 with *result set when found, 0 with *result absent when
// there is no such entry, 34 (ERANGE) when the buffer is too small, else the
// system's error number.
int qj_getpwnam_r(const char *name, struct passwd *pw, char *buffer, size_t size,
                  struct passwd **result);
int qj_getpwuid_r(uid_t uid, struct passwd *pw, char *buffer, size_t size, struct passwd **result);
int qj_getgrnam_r(const char *name, struct group *gr, char *buffer, size_t size,
                  struct group **result);
int qj_getgrgid_r(gid_t gid, struct group *gr, char *buffer, size_t size, struct group **result);

// Per-thread forms: valid until the same thread calls the same form again.
struct passwd *qj_getpwnam(const char *name);
struct passwd *qj_getpwuid(uid_t uid);
struct group *qj_getgrgid(gid_t gid);

int get_admin_name_and_type(char *buffer, size_t size, int *type);
char *getadminname(char *buffer, size_t size);
// Login name of the real (effective) user, "qvrconvane" when unknown; the
// result of the bounded copy.
size_t getusername(char *buffer, size_t size);
size_t geteusername(char *buffer, size_t size);
