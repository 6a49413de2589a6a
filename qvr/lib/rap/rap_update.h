// The update procedure of a program that serves RAP, and the start-up pass
// that brings a resource database in line with the registered types.
//
// Both run in one serving thread over the registry and chains of rap_type.h
// and rap_chain.h; they take no lock beyond the database's own.
#pragma once

#include "qvr/lib/rap/resource.h"

struct errinfo;
struct resdb;
struct svc_req;

// The body of the RAP update procedure for the resource a client sent (its
// id with the sequence number it expects to write, and its attributes). The
// caller's right is checked before the sequence number, so a refused caller
// learns nothing of the stored resource's version; then the sequence number
// (message 2463), then the reduction of res's attributes to its changes, the
// update hook and the handler run. res is changed in place (the merged
// attributes after a run). Absent on success, else a ring error (err_free).
errinfo *rap_handle_update(resource *res, svc_req *req);

// Creates the missing resource of every type that needs one, deletes the
// surplus of single-instance types, checks, repairs and initialises every
// resource. A resource whose type is missing or unregistered is not lost:
// a directory database moves its file into the directory's "dbg" folder
// (the keep-invalid-files switch decides, as at load), any other back end
// keeps it where it is. A repaired resource is written with the sequence
// number it was read with, so the write is stored at once.
// Returns the result of the resources pass (errors of the types pass are
// only written as messages).
errinfo *resdb_typecheck(resdb *db);
