// The cluster questions that need the client-name layer (client names, the
// client-name database, the local save sets) over the cluster layer below it.
// Every operation is safe from any thread.
#pragma once

#include <cstddef>

struct errinfo;
struct resdb;

// The owner as a registered client: absent with the name in buffer, or
// message 80485/80486 (code 55000; buffer untouched) when several local
// virtual hosts own the path and not exactly one of them is a client.
errinfo *determine_host_by_path(const char *path, char *buffer, size_t size);
// Builds the cluster path list once (nothing while entries exist, or when
// cluster queries are switched off): every local save set with its owner as
// a client name, under the path-list mutex, which serialises whole builds. A
// database opened here on server is closed again; a given handle is never
// closed and may stay the process-wide client-name database.
void clu_pathl_create(const char *server, resdb *handle);
// The process's start mode (SM_* of cluster.h), computed once.
int clus_startmode();

// Library-internal: forgets the computed start mode (tests).
void clus_startmode_reset();
