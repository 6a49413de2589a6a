// Resource operations through the registered handlers: create, update,
// delete, check and initialisation runs, the default resource handler, the
// host program's hooks around create and delete, and the rotation of the
// attribute-encryption key.
//
// State: the pending key (16 bytes and a flag), the two retired-client
// switches and the two definition-difference callouts are process-wide and
// set without a lock. Runs take no lock; the serving program serialises
// updates of one resource. Encrypted attributes are encrypted before any
// store and their values never reach a message or debug line.
#pragma once

#include <cstdint>

#include "qvr/lib/rap/rap_type.h"

struct qjmoauth_parms;
struct structext;
struct raplog_entry;  // a monitor-log record

// The hooks of the process block's service hooks, by their real types:
// create_precheck, create_failed_release, delete_check, delete_release. A
// roll-back hook takes over the saved list.
typedef errinfo *(*rap_create_check_hook)(qjmoauth_parms *parms, resource *res, attr **saved);
typedef errinfo *(*rap_delete_check_hook)(resource *res, attr **saved);
typedef void (*rap_rollback_hook)(attr *saved);
// Difference of two JSON texts as an attribute list (the caller frees it).
typedef errinfo *(*rap_definition_diff_fn)(const char *old_text, const char *new_text, attr **diff);

// Runs op on res (other: the stored resource of an update, else often absent)
// with no log record and no caller. res is changed: after an update it holds
// the merged attributes, after a delete none. Errors are the caller's.
errinfo *reshand_call(const char *type_name, resource *res, resource *other, int op);
// The same with the caller's authentication parameters (borrowed).
errinfo *reshand_call_log(const char *type_name, resource *res, resource *other, int op,
                          qjmoauth_parms *parms);
// A check run on the resource's own type; "No such attribute" (RAP 30)
// means the resource was changed and must be written back.
errinfo *res_typecheck(resource *res);
// The shared run. With a log record, *changes (required then) receives the
// change list of an update (old and new attribute pairs; caller frees it).
errinfo *reshand_run(const char *type_name, resource *res, resource *other, int op,
                     raplog_entry *log, attr **changes, qjmoauth_parms *parms);
// The attribute passes of a create and of an update; see reshand_run.
errinfo *update_attrs_for_create(rap_type *type, resource *res, resource *other, attr **saved,
                                 qjmoauth_parms *parms);
errinfo *update_attrs(rap_type *type, resource *res, resource *stored, raplog_entry *log,
                      attr **changes, int keep);
// Default resource handler: stores on create and update, deletes on delete.
errinfo *hand_res(void *data, resource *other, resource *res, int op, resdb *db);
// An error made from `message` (code 30000 + number) when a resource of the
// type has key_attr equal to the message's first argument; absent when none
// (or, with EINVAL as the last error, when the message has no argument).
errinfo *resource_exists(resdb *db, const char *type_name, const char *key_attr,
                         const structext *message, int number);

// A new attribute-encryption key, installed at the end of the update during
// which it is notified (every encrypted attribute is re-encrypted). Copies 16
// bytes; length is not used.
void rap_crypt_notify_newkey(const unsigned char *key, int length);

// Switches the serving program reads; 0 at start; the setters return the value.
uint32_t set_rap_checkfor_retired_clients(uint32_t value);
uint32_t get_rap_checkfor_retired_clients();
uint32_t set_skip_rap_check_for_all_clients(uint32_t value);
uint32_t get_skip_rap_check_for_all_clients();
rap_definition_diff_fn set_log_policy_definition_callback_init(rap_definition_diff_fn fn);
rap_definition_diff_fn set_log_rule_definition_callback_init(rap_definition_diff_fn fn);
