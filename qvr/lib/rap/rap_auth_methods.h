// The authentication methods of this host's peers read from the local agent
// resource, through the resource administration client or the local resource
// database: the RPC layer's table is built here, above it, where resources are.
#pragma once

struct auth_methods;
struct errinfo;
struct resdb;
struct CLIENT;

// Reads the "QVRLA" resource through clnt (quietly) or, when clnt is absent,
// from db (posting its messages), and builds *out, which the caller frees with
// auth_methods_free. Sets the attempt limit and the DNS cache times it finds.
// *out is absent on any error; a query's error is returned as it is.
errinfo *create_auth_methods(auth_methods **out, resdb *db, CLIENT *clnt);
