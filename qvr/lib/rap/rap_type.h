// The registry of resource types a serving program keeps: one type record per
// type with its resource handler and its attribute handlers (each with an
// attribute description), and the published description of every type, itself
// a resource of the type "type".
//
// State: the type list and the type-query cursor live in the RAP process block
// (rap_varp.h), the callouts in a record that block owns; the last type found
// by name is a slot of the thread block. Registration happens before serving
// starts and takes no lock; afterwards any thread reads the registry. The
// process block's release frees every type and both handler chains.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "qvr/lib/rap/resource.h"

struct attr;
struct val;
struct errinfo;
struct resdb;

// Handler operation codes.
enum {
    HANDOP_CREATERES = 1,
    HANDOP_DELETERES = 2,
    HANDOP_UPDATERES = 4,
    HANDOP_INITRES = 8,
    HANDOP_CHECKRES = 16,
    HANDOP_UPDATEATTR = 32,
    HANDOP_RETREVATTR = 64,
    HANDOP_CHECKATTR = 128,
    HANDOP_INITATTR = 256,
    HANDOP_TYPEATTR = 512,
};

// Type flags.
constexpr uint32_t RAP_TYPE_RO = 0x1;
constexpr uint32_t RAP_TYPE_SINGLE = 0x8;
constexpr uint32_t RAP_TYPE_NOAUTO = 0x10;
constexpr uint32_t RAP_TYPE_CURRENT = 0x20000;
constexpr uint32_t RAP_TYPE_SEQ32042 = 0x2000000;

// Attribute flags.
constexpr uint32_t ATTR_RO = 0x1;
constexpr uint32_t ATTR_HIDDEN = 0x2;
constexpr uint32_t ATTR_DYNAMIC = 0x4;
constexpr uint32_t ATTR_SINGLE = 0x8;
constexpr uint32_t ATTR_NULLOK = 0x10;
constexpr uint32_t ATTR_NOCREATE = 0x20;
constexpr uint32_t ATTR_KEY = 0x40;
constexpr uint32_t ATTR_ENCRYPT = 0x80;
constexpr uint32_t ATTR_NOSTORE = 0x100;
constexpr uint32_t ATTR_GUIRO = 0x200;
constexpr uint32_t ATTR_RADIO = 0x400;
constexpr uint32_t ATTR_TEMPLATE = 0x800;
constexpr uint32_t ATTR_DATE = 0x1000;
constexpr uint32_t ATTR_TRUNC = 0x2000;
constexpr uint32_t ATTR_OWNSTEXT = 0x4000;
constexpr uint32_t ATTR_REFCURRENT = 0x20000;
constexpr uint32_t ATTR_FIXED = 0x40000;
constexpr uint32_t ATTR_BOOLEAN = 0x80000;
constexpr uint32_t ATTR_ECHOMBT = 0x100000;
constexpr uint32_t ATTR_GUINOSORT = 0x800000;
constexpr uint32_t ATTR_SECAUDIT = 0x1000000;
constexpr uint32_t ATTR_SORTED = 0x4000000;
constexpr uint32_t ATTR_INTERNAL = 0x8000000;

// Size of the caller's buffer for info_setflags.
constexpr size_t RAP_FLAGTEXT_SIZE = 1024;

// Choices that come from other resources: the values of `attr_name` in the
// resources of `db` that match `query`. Owns query and attr_name, never db.
struct resinfo_ref {
    resdb *db;
    attr *query;
    char *attr_name;
};

// Attribute description, a node of a doubly linked list. Owns help, the
// classes, the value lists and the reference; owns name and type only with
// ATTR_OWNSTEXT (otherwise both are borrowed and never freed).
struct resinfo {
    resinfo *next;
    resinfo *prev;
    attr *attribute;  // borrowed
    uint32_t flags;
    const char *name;
    char *help;
    const char *type;  // "string", "number", "choice", "text", "message", "statistics"
    int32_t min;
    int32_t max;
    val *choices;
    val *defaults;
    char *class_name;
    char *subclass;
    int64_t weight;
    resinfo_ref *ref;
};

struct rap_handler;
typedef errinfo *(*rap_attr_fn)(void *data, resource *res, attr *a, int op, resdb *db,
                                resinfo *info);
typedef errinfo *(*rap_res_fn)(void *data, resource *other, resource *res, int op, resdb *db);
typedef errinfo *(*rap_query_fn)(void *data, attr *query, residlist **ids, time_t *mtime, int count,
                                 resdb *db);
typedef errinfo *(*rap_retrv_fn)(void *data, resource *res, resdb *db);

// Handler record of every kind; `fn` holds the member of its kind.
union rap_handler_fn {
    rap_attr_fn attr;
    rap_res_fn res;
    rap_query_fn query;
    rap_retrv_fn retrv;
};

struct rap_handler {
    rap_handler *next;
    void *data;
    resinfo *info;  // attribute handlers only; owned
    resdb *db;
    rap_handler_fn fn;
};

// Type record. name, classes and table are the registering caller's.
struct rap_type {
    rap_type *next;
    const char *name;
    uint32_t flags;
    resource description;  // owned attributes
    resdb *db;
    rap_handler *attr_handlers;  // sorted by name, case-blind; owned
    rap_handler *res_handler;    // owned
    val *classes;
    val *table;
};

// Callouts of the host program (any may be absent). The localisation callout's
// strings stay the callout's; the other three return a list the caller frees.
typedef void (*rap_loc_callout)(const char *type_name, const char *attr_name, char **cls,
                                char **subclass, int64_t *weight);
typedef val *(*rap_list_callout)(const char *type_name);
typedef const char *(*rap_i18n_rname_fn)(const char *name);

// The registered type of that name, or a new one appended to the type list
// (the first becomes the type-query cursor). Never absent; a second call for
// a name changes nothing. Not locked: register before serving.
rap_type *type_init(const char *name, uint32_t flags, const char *help, resdb *db,
                    rap_res_fn handler, void *data, val *classes, val *table);
// Registers one attribute and publishes its description; the first
// registration of a name wins. Errors of the describing call are dropped.
void attrhand_set(rap_type *type, const char *name, uint32_t flags, const char *help,
                  const val *defaults, rap_attr_fn handler, void *data);
// Case-blind; tries the calling thread's last match first. Absent when none.
rap_type *type_find(const char *name);
rap_handler *attrhand_find(const rap_type *type, const char *name);

// Descriptions. new: zeroed, never absent. dup: deep copy from this node on
// without the reference's database; absent when an allocation fails.
resinfo *resinfo_new();
void resinfo_free(resinfo *list);
resinfo *resinfo_dup(const resinfo *list);
resinfo *resinfo_find(resinfo *list, const char *name);
// A new attribute (caller frees) with the published description: value-type
// text, flag text, help, defaults. Refreshes referenced choices first.
attr *resinfo_to_info(resinfo *info);
// Writes the flag text (at most 1023 characters) into buf[RAP_FLAGTEXT_SIZE].
void info_setflags(char *buf, const resinfo *info, int truncated);
// Parses a flag text (from a peer or a file); each out string is new (free())
// or absent; any out pointer may be absent. Never fails.
uint32_t info_getflags(const char *text, char **cls, char **subclass, int64_t *weight);
// Replaces the choices by the values found through the reference; a failed
// query keeps them.
void do_ref_type(resinfo *info);
// Republishes one attribute's description in the type named exactly so.
void update_choice_list(const char *type_name, resinfo *info);
// Marks every type's referenced choices stale (back ends call it after a change).
void refresh_choices();
void set_callouts(rap_loc_callout loc, rap_list_callout classes, rap_list_callout refs,
                  rap_list_callout table);
// The callouts set (absent ones as absent); for the type information for clients.
void get_callouts(rap_loc_callout *loc, rap_list_callout *classes, rap_list_callout *refs,
                  rap_list_callout *table);
void set_qjmo_i18n_rname_callout(rap_i18n_rname_fn fn);
rap_i18n_rname_fn get_qjmo_i18n_rname_callout();

// Frees every record with its handlers and description attributes (names,
// classes and tables stay the callers'). Absent is ignored.
void typelist_free(rap_type *list);
void handler_free(rap_handler *handler);
void handlist_free(rap_handler *list);

// Names an operation code; "Unknown rap operation" for others. Static text.
const char *rap_op_to_str(int op);

// Registers the release of the registry's state with the RAP process block;
// called by the registration functions (idempotent, thread-safe).
void rap_type_state_init();
