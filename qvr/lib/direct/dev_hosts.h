// Device hosts written the way the server's resources write them, whether a
// device is on a given host, and yes/no questions to the server's resources
// about appliances and clients.
//
// State: the last host found in the resources (256 bytes) and the last
// client-type answer (client, attribute, value, time); both process-wide
// and guarded, reused for 120 seconds (the answer) or until another host
// (the host form).
#pragma once

struct resdb;

// *out := the full device name for name: a local name gains the default
// host (absent or empty: the server host) unless that is the server host
// itself; with db the host takes the resources' form and, when ndmp is
// given, *ndmp gets the "ndmp" of the "QVR device" of *out (0 without one).
// server absent: this backup server's host. 1 when *out was set (the caller
// frees it), else 0.
int check_addhost(const char *name, char **out, const char *defhost, const char *server, resdb *db,
                  int *ndmp);
// The host of text (a full device name or a host) in the form the "QVR
// Storage Node" or "QVR device" resources use, as a new string; absent when
// none names that host, a query fails, or text is exactly the host found
// last (the caller keeps its own form).
char *check_devhost_consistency(resdb *db, const char *text);
// 1 when the device's host is this machine, or the name has no host and
// host is this machine, or host names the backup server's host.
int is_on_host(const char *name, const char *host);
// 1 when the "QVR Stovane" resources of both hosts have one serial (any
// case); a failed query or a missing resource or serial is printed and
// answers 0.
int same_zvserial(resdb *db, const char *host1, const char *host2);
// 1 when the "QVR client" resource of client has attribute "Yes" on server
// (absent: the server found for the client); 0 on any failure.
int is_client_type(const char *server, const char *client, const char *attribute);
int is_client_ndmp(const char *server, const char *client);
int is_client_nas(const char *server, const char *client);
// Empties the client-type answer and the host form kept between calls.
void dev_hosts_forget();
