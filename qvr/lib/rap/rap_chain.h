// The query and retrieve handler chains of a serving program, the built-in
// handlers that answer for the type descriptions and for a database, and the
// reduction of an update to its changes.
//
// State: both chains and the type-query cursor live in the RAP process block
// (rap_varp.h); the chains are built before serving starts, never shrink and
// take no lock. The cursor only speeds up the next type look-up.
#pragma once

#include <ctime>

#include "qvr/lib/rap/rap_type.h"

// The retrieve-types hook of the process block's service hooks (retrieve_types)
// has this real type; it runs after the type handler answered a retrieval.
typedef void (*rap_retrieve_types_hook)(rap_type *type, resource *res, int flag);
// The update hook (update_notify) of the update service.
typedef void (*rap_update_hook)(const char *type_name, resource *res);

// Adds a handler (front, or end with append nonzero); the first addition
// installs the built-in type handler first. Returns the record, which the
// chain owns. Not locked.
rap_handler *queryhand_add(resdb *db, rap_query_fn fn, void *data, int append);
rap_handler *queryhand_set(resdb *db, rap_query_fn fn, void *data);
rap_handler *retrvhand_add(resdb *db, rap_retrv_fn fn, void *data, int append);
rap_handler *retrvhand_set(resdb *db, rap_retrv_fn fn, void *data);
// The database's own handlers in front of the type handlers.
void defhand_init(resdb *db);

// Built-in handlers (the query-handler and retrieve-handler signatures).
errinfo *hand_query(void *data, attr *query, residlist **ids, time_t *mtime, int count, resdb *db);
errinfo *hand_retrv(void *data, resource *res, resdb *db);
errinfo *queryhand_types(void *data, attr *query, residlist **ids, time_t *mtime, int count,
                         resdb *db);
errinfo *retrvhand_types(void *data, resource *res, resdb *db);

// The ids of every handler, in chain order, into *ids (caller frees with
// residlist_free); all or nothing.
errinfo *queryhand_call(attr *query, residlist **ids, time_t *mtime, int count);
// Fills res's attributes (its old ones are dropped) from the first handler
// that knows res's id, then completes the dynamic and encrypted attributes
// that `selection` names.
errinfo *retrvhand_call(resource *res, attr *selection, int flag);

// A new list (caller frees) with the attributes of `changed` that the type
// describes and that differ from `stored`; absent for an unregistered type.
attr *attrlist_changed(const char *type_name, const attr *changed, const attr *stored);
// Drops the attributes the type does not describe (all, for an unknown type).
void attrlist_clean(const char *type_name, attr **list);
