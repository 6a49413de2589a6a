// Console data objects: typed values, attributes (a name, a value type and a
// value list), objects (a meta list and an attribute list) and the three
// singly linked lists that hold them, with cursors, typed getters and
// setters, builders, deep copies, comparisons and freeing.
//
// Ownership: a container owns everything below it, and freeing it frees the
// whole tree. Operations ending in "ptr", and gt_attrlist_new,
// gt_vallist_new_ptrs, gt_attr_new_list, gt_val_new_list and
// gt_obj_from_lists, take the element itself; every other add, insert, set
// and create stores a deep copy. Getters return pointers into the structure.
// Results: 1 success, 0 failure (or a pointer, absent on failure); an absent
// argument fails without touching anything. Allocation never fails (xmalloc).
// No locks: one thread uses a structure at a time.
#pragma once

#include <cstdint>

// Value types; 0 and values above 11 are invalid everywhere.
enum : int32_t {
    GT_INT = 1,
    GT_ULONG = 2,
    GT_FLOAT = 3,
    GT_DOUBLE = 4,
    GT_BOOLEAN = 5,
    GT_STRING = 6,
    GT_OPAQUE = 7,
    GT_REF = 8,
    GT_LIST = 9,
    GT_TIME = 10,
    GT_UINT = 11,
};
// Ref kinds.
enum : int32_t { GT_REF_BYTES = 1, GT_REF_TEXT = 2 };

inline bool gt_type_valid(int32_t type)
{
    return type >= GT_INT && type <= GT_UINT;
}

struct gt_val_t;
struct gt_attr_t;
struct gt_obj_t;

// A list is a pointer to its first node; absent is the empty list. A node
// with an absent element is an empty node: cursors skip it, counting counts
// it, the next append fills an empty last node.
struct gt_valnode {
    gt_val_t *val;
    gt_valnode *next;
};
struct gt_attrnode {
    gt_attr_t *attr;
    gt_attrnode *next;
};
struct gt_objnode {
    gt_obj_t *obj;
    gt_objnode *next;
};
typedef gt_valnode *gt_vallist_t;
typedef gt_attrnode *gt_attrlist_t;
typedef gt_objnode *gt_objlist_t;

// One value. `u` holds the number, the string (6) or list (9) pointer, or the
// length of opaque (7) and ref (8) data, whose bytes are in `data`. A text
// ref holds its string with the NUL, the length counting it.
struct gt_val_t {
    int32_t type;
    union {
        int32_t i;  // int, boolean
        uint32_t ui;
        uint64_t ul;
        int64_t l;  // time
        float f;
        double d;
        char *s;
        gt_attrlist_t list;
        uint32_t len;
    } u;
    char *data;
    int32_t refkind;
};

struct gt_attr_t {
    char *name;
    int32_t type;
    gt_vallist_t values;
};

struct gt_obj_t {
    gt_attrlist_t meta;
    gt_attrlist_t attrs;
};

// A cursor: the node to visit next and the nodes passed; count 0 starts at
// the head of the list handed to the next step.
struct gt_cursor_t {
    void *node;
    int32_t count;
};

void gt_cursor_init(gt_cursor_t *cursor);

// ---- Values ----
int gt_val_alloc(gt_val_t **out);
int gt_val_create_int(gt_val_t **out, int32_t v);
int gt_val_create_bool(gt_val_t **out, int32_t v);
int gt_val_create_uint(gt_val_t **out, uint32_t v);
int gt_val_create_ulong(gt_val_t **out, uint64_t v);
int gt_val_create_time(gt_val_t **out, int64_t v);
int gt_val_create_float(gt_val_t **out, float v);
int gt_val_create_double(gt_val_t **out, double v);
// An absent string gives a value holding an absent string.
int gt_val_create_string(gt_val_t **out, const char *s);
// Takes *s (and clears it); fails when it is absent.
int gt_val_take_string(gt_val_t **out, char **s);
int gt_val_create_opaque(gt_val_t **out, const void *bytes, uint32_t len);
int gt_val_create_refstring(gt_val_t **out, const char *s);
// Fails unless len > 0.
int gt_val_create_refbytes(gt_val_t **out, const void *bytes, uint32_t len);
// Deep copy of a present list.
int gt_val_create_list(gt_val_t **out, gt_attrlist_t list);
// Dispatches on type: content addresses the number, or is the string, bytes
// or list; type 8 with len 0 is a text ref. On failure frees a value it
// allocated into *out and clears *out.
int gt_val_create(gt_val_t **out, int32_t type, const void *content, uint32_t len);
// As gt_val_create, except that type 9 takes the list itself (also absent).
gt_val_t *gt_val_new(int32_t type, const void *content, uint32_t len);
gt_val_t *gt_val_new_string(const char *s);
gt_val_t *gt_val_new_int(int32_t v);
gt_val_t *gt_val_new_list(gt_attrlist_t list);
// Absent is success; an invalid type fails and frees nothing.
int gt_val_free(gt_val_t *v);
int gt_val_copy(gt_val_t **out, const gt_val_t *v);
// 0 when equal. Numbers compare by value without overflow; floats by value.
int gt_val_compare(const gt_val_t *a, const gt_val_t *b);
int gt_val_equal(const gt_val_t *a, const gt_val_t *b);
// Copies the number (4 or 8 bytes) or stores the string, list or data
// pointer into *where; fails unless type equals the value's.
int gt_val_get(const gt_val_t *v, int32_t type, void *where);
int32_t gt_val_getint(const gt_val_t *v);
char *gt_val_getstring(const gt_val_t *v);
gt_attrlist_t gt_val_getlist(const gt_val_t *v);
char *gt_val_getref(const gt_val_t *v);
uint32_t gt_val_size(const gt_val_t *v);

// ---- Value lists ----
int gt_vallist_alloc(gt_vallist_t *out);
int gt_vallist_free(gt_vallist_t list);
int gt_vallist_addval(gt_vallist_t *list, const gt_val_t *v);
int gt_vallist_insertval(gt_vallist_t *list, const gt_val_t *v);
int gt_vallist_addvalptr(gt_vallist_t *list, gt_val_t *v);
int gt_vallist_insertvalptr(gt_vallist_t *list, gt_val_t *v);
// Unlink the node holding exactly v: delval frees v, removevalptr hands it back.
int gt_vallist_delval(gt_vallist_t *list, gt_val_t *v);
int gt_vallist_removevalptr(gt_vallist_t *list, gt_val_t *v);
int gt_vallist_addcopies(gt_vallist_t *list, gt_vallist_t src);
int gt_vallist_copy(gt_vallist_t *list, gt_vallist_t src);
// Links src's nodes behind list's (shared, not copied).
int gt_vallist_concat(gt_vallist_t *list, gt_vallist_t src);
int gt_vallist_reverse(gt_vallist_t *list);
int gt_vallist_next(gt_vallist_t list, gt_val_t **out, gt_cursor_t *cursor);
int32_t gt_vallist_count(gt_vallist_t list);
int gt_vallist_compare(gt_vallist_t a, gt_vallist_t b);
int gt_vallist_equal(gt_vallist_t a, gt_vallist_t b);
int gt_vallist_hasval(gt_vallist_t list, const gt_val_t *v);
int gt_vallist_addvalue(gt_vallist_t *list, int32_t type, const void *content, uint32_t len);
// out, type, then contents ending in an absent one (type 7: each followed by
// its uint32_t length). On failure the part built stays in *out.
int gt_vallist_new(gt_vallist_t *out, int32_t type, ...);
// Values by pointer, ending in an absent one; none gives one empty node.
gt_vallist_t gt_vallist_new_ptrs(gt_val_t *first, ...);

// ---- Attributes ----
int gt_attr_alloc(gt_attr_t **out);
// Absent fails (0).
int gt_attr_free(gt_attr_t *a);
int gt_attr_setname(gt_attr_t *a, const char *name);
int gt_attr_settype(gt_attr_t *a, int32_t type);
int gt_attr_copy(gt_attr_t **out, const gt_attr_t *a);
int gt_attr_make(gt_attr_t **out, const char *name, int32_t type, const void *content,
                 uint32_t len);
gt_attr_t *gt_attr_new(const char *name, int32_t type, const void *content, uint32_t len);
gt_attr_t *gt_attr_new_optional(const char *name, int32_t type, const void *content, uint32_t len);
gt_attr_t *gt_attr_new_int(const char *name, int32_t v);
gt_attr_t *gt_attr_new_bool(const char *name, int32_t v);
gt_attr_t *gt_attr_new_string(const char *name, const char *s);
gt_attr_t *gt_attr_new_opaque(const char *name, const void *bytes, uint32_t len);
gt_attr_t *gt_attr_new_ref(const char *name, const char *s);
gt_attr_t *gt_attr_new_list(const char *name, gt_attrlist_t list);
gt_attr_t *gt_attr_new_time(const char *name, int64_t v);
struct qjui_t;
gt_attr_t *gt_attr_new_idref(const char *name, qjui_t id);
int gt_attr_new_from_vallist(gt_attr_t **out, const char *name, gt_vallist_t list);
int gt_attr_addvalue(gt_attr_t *a, int32_t type, const void *content, uint32_t len);
int gt_attr_addstring(gt_attr_t *a, const char *s);
int gt_attr_insertvalue(gt_attr_t *a, int32_t type, const void *content, uint32_t len);
int gt_attr_addval(gt_attr_t *a, const gt_val_t *v);
int gt_attr_addvalptr(gt_attr_t *a, gt_val_t *v);
int gt_attr_addvallist(gt_attr_t *a, gt_vallist_t list);
// Frees the old values first: a missing content leaves none and fails.
int gt_attr_setvalue(gt_attr_t *a, int32_t type, const void *content, uint32_t len);
int gt_attr_firstval(const gt_attr_t *a, gt_val_t **out);
int gt_attr_nextval(const gt_attr_t *a, gt_val_t **out, gt_cursor_t *cursor);
int gt_attr_getvalue(const gt_attr_t *a, int32_t type, void *where);
int32_t gt_attr_getint(const gt_attr_t *a);
int32_t gt_attr_getbool(const gt_attr_t *a);
char *gt_attr_getstring(const gt_attr_t *a);
gt_attrlist_t gt_attr_getlist(const gt_attr_t *a);
int gt_attr_hasval(const gt_attr_t *a, const gt_val_t *v);
gt_val_t *gt_attr_findval(const gt_attr_t *a, const void *content, uint32_t len);
gt_val_t *gt_attr_findstring(const gt_attr_t *a, const char *text, int nocase);
// Names case-sensitively, then types, then values.
int gt_attr_compare(const gt_attr_t *a, const gt_attr_t *b);
int gt_attr_equal(const gt_attr_t *a, const gt_attr_t *b);

// ---- Attribute lists ----
// Attributes by pointer, ending in an absent one; none gives one empty node.
gt_attrlist_t gt_attrlist_new(gt_attr_t *first, ...);
int gt_attrlist_free(gt_attrlist_t list);
int gt_attrlist_addattr(gt_attrlist_t *list, const gt_attr_t *a);
int gt_attrlist_addattrptr(gt_attrlist_t *list, gt_attr_t *a);
int gt_attrlist_insertattrptr(gt_attrlist_t *list, gt_attr_t *a);
int gt_attrlist_delattr(gt_attrlist_t *list, gt_attr_t *a);
int gt_attrlist_removeattrptr(gt_attrlist_t *list, gt_attr_t *a);
int gt_attrlist_addcopies(gt_attrlist_t *list, gt_attrlist_t src);
int gt_attrlist_copy(gt_attrlist_t *list, gt_attrlist_t src);
int gt_attrlist_concat(gt_attrlist_t *list, gt_attrlist_t src);
int gt_attrlist_reverse(gt_attrlist_t *list);
int gt_attrlist_next(gt_attrlist_t list, gt_attr_t **out, gt_cursor_t *cursor);
// First attribute named `name`, ignoring case; 1 when found.
int gt_attrlist_findattr(gt_attrlist_t list, gt_attr_t **out, const char *name);
int32_t gt_attrlist_count(gt_attrlist_t list);
gt_attrnode *gt_attrlist_last(gt_attrlist_t list);
// Same node count and every attribute of a equal to b's of that name.
int gt_attrlist_equal(gt_attrlist_t a, gt_attrlist_t b);
int gt_attrlist_contains(gt_attrlist_t a, gt_attrlist_t b);
int gt_attrlist_copyattr(gt_attrlist_t *target, gt_attrlist_t src, const char *name);
int gt_attrlist_moveattr(gt_attrlist_t *target, gt_attrlist_t *src, const char *name);
// A source attribute without values deletes the target's of that name
// unless keep is set. An empty target stays empty.
int gt_attrlist_merge(gt_attrlist_t *target, gt_attrlist_t src, int keep);
int gt_attrlist_getvalue(gt_attrlist_t list, const char *name, int32_t type, void *where);
int gt_attrlist_firstval(gt_attrlist_t list, const char *name, gt_val_t **out);
int32_t gt_attrlist_getint(gt_attrlist_t list, const char *name);
int32_t gt_attrlist_getbool(gt_attrlist_t list, const char *name);
char *gt_attrlist_getstring(gt_attrlist_t list, const char *name);
gt_attrlist_t gt_attrlist_getlist(gt_attrlist_t list, const char *name);
int gt_attrlist_set(gt_attrlist_t *list, const char *name, int32_t type, const void *content,
                    uint32_t len);
int gt_attrlist_add(gt_attrlist_t *list, const char *name, int32_t type, const void *content,
                    uint32_t len);
int gt_attrlist_setvalue(gt_attrlist_t *list, const char *name, int32_t type, const void *content,
                         uint32_t len);
int gt_attrlist_addvalue(gt_attrlist_t *list, const char *name, int32_t type, const void *content,
                         uint32_t len);
int gt_attrlist_putint(gt_attrlist_t *list, const char *name, int32_t v);
int gt_attrlist_setint(gt_attrlist_t *list, const char *name, int32_t v);
int gt_attrlist_putstring(gt_attrlist_t *list, const char *name, const char *s);
int gt_attrlist_setstring(gt_attrlist_t *list, const char *name, const char *s);
int gt_attrlist_setref(gt_attrlist_t *list, const char *name, const char *s);
int gt_attrlist_addint(gt_attrlist_t *list, const char *name, int32_t v);
int gt_attrlist_addtime(gt_attrlist_t *list, const char *name, int64_t v);
int gt_attrlist_addstring(gt_attrlist_t *list, const char *name, const char *s);
int gt_attrlist_addref(gt_attrlist_t *list, const char *name, const char *s);
int gt_attrlist_addlist(gt_attrlist_t *list, const char *name, gt_attrlist_t inner);
int gt_attrlist_addattr_vallist(gt_attrlist_t *list, const char *name, int32_t type,
                                gt_vallist_t values);
// out, then groups (name, type, contents..., absent) and a final absent name.
// On failure frees what it built and clears *out.
int gt_attrlist_build(gt_attrlist_t *out, ...);

// ---- Objects (created by gt_obj_alloc and freed by gt_obj_free, gt_usage.h) ----
// file, line, out, then groups as gt_attrlist_build; a group without
// contents adds no attribute. On failure the object is freed, *out cleared.
int gt_obj_new(const char *file, int line, gt_obj_t **out, ...);
int gt_obj_new_from_vallist(gt_obj_t **out, const char *name, gt_vallist_t list);
gt_obj_t *gt_obj_from_lists(gt_attrlist_t attrs, gt_attrlist_t meta);
int gt_obj_copy(gt_obj_t **out, const gt_obj_t *obj);
int gt_obj_addattr(gt_obj_t *obj, const gt_attr_t *a);
int gt_obj_delattr(gt_obj_t *obj, gt_attr_t *a);
int gt_obj_addattrs(gt_obj_t *obj, gt_attrlist_t list);
int gt_obj_addattr_vallist(gt_obj_t *obj, const char *name, int32_t type, gt_vallist_t values);
int gt_obj_findattr(const gt_obj_t *obj, gt_attr_t **out, const char *name);
int gt_obj_findmeta(const gt_obj_t *obj, gt_attr_t **out, const char *name);
int gt_obj_nextattr(const gt_obj_t *obj, gt_attr_t **out, gt_cursor_t *cursor);
int gt_obj_nextmeta(const gt_obj_t *obj, gt_attr_t **out, gt_cursor_t *cursor);
int gt_obj_getvalue(const gt_obj_t *obj, const char *name, int32_t type, void *where);
int gt_obj_getmetavalue(const gt_obj_t *obj, const char *name, int32_t type, void *where);
int gt_obj_firstval(const gt_obj_t *obj, const char *name, gt_val_t **out);
int32_t gt_obj_getint(const gt_obj_t *obj, const char *name);
int32_t gt_obj_getbool(const gt_obj_t *obj, const char *name);
char *gt_obj_getstring(const gt_obj_t *obj, const char *name);
int64_t gt_obj_gettime(const gt_obj_t *obj, const char *name);
gt_attrlist_t gt_obj_getlist(const gt_obj_t *obj, const char *name);
int32_t gt_obj_getmetaint(const gt_obj_t *obj, const char *name);
int gt_obj_setvalue(gt_obj_t *obj, const char *name, int32_t type, const void *content,
                    uint32_t len);
int gt_obj_addvalue(gt_obj_t *obj, const char *name, int32_t type, const void *content,
                    uint32_t len);
int gt_obj_setint(gt_obj_t *obj, const char *name, int32_t v);
int gt_obj_setbool(gt_obj_t *obj, const char *name, int32_t v);
int gt_obj_setstring(gt_obj_t *obj, const char *name, const char *s);
int gt_obj_settime(gt_obj_t *obj, const char *name, int64_t v);
int gt_obj_setlist(gt_obj_t *obj, const char *name, gt_attrlist_t list);
int gt_obj_setopaque(gt_obj_t *obj, const char *name, const void *bytes, uint32_t len);
int gt_obj_setref(gt_obj_t *obj, const char *name, const char *s);
// Attribute lists compared; meta lists are not.
int gt_obj_equal(const gt_obj_t *a, const gt_obj_t *b);
// The attribute-list add, append and delete behind tests for absent arguments.
int gt_obj_attrlist_add(gt_attrlist_t *list, const gt_attr_t *a);
int gt_obj_attrlist_addcopies(gt_attrlist_t *list, gt_attrlist_t src);
int gt_obj_attrlist_delete(gt_attrlist_t *list, gt_attr_t *a);

// ---- Object lists ----
int gt_objlist_alloc(gt_objlist_t *out);
int gt_objlist_free(gt_objlist_t list);
int gt_objlist_addobj(gt_objlist_t *list, const gt_obj_t *obj);
int gt_objlist_insertobj(gt_objlist_t *list, const gt_obj_t *obj);
int gt_objlist_addobjptr(gt_objlist_t *list, gt_obj_t *obj);
int gt_objlist_insertobjptr(gt_objlist_t *list, gt_obj_t *obj);
int gt_objlist_delobj(gt_objlist_t *list, gt_obj_t *obj);
int gt_objlist_removeobjptr(gt_objlist_t *list, gt_obj_t *obj);
int gt_objlist_next(gt_objlist_t list, gt_obj_t **out, gt_cursor_t *cursor);
gt_obj_t *gt_objlist_first(gt_objlist_t list);
int32_t gt_objlist_count(gt_objlist_t list);
int gt_objlist_concat(gt_objlist_t *list, gt_objlist_t src);
int gt_objlist_addcopies(gt_objlist_t *list, gt_objlist_t src);
// Frees *target, then holds copies of src's objects in reverse order.
int gt_objlist_copy(gt_objlist_t *target, gt_objlist_t src);
int gt_objlist_equal(gt_objlist_t a, gt_objlist_t b);
// Moves the objects whose `name` attribute's first value is among `values`
// to the head of *out (reverse order of the walk).
int gt_objlist_extract(gt_objlist_t *list, const char *name, gt_vallist_t values,
                       gt_objlist_t *out);
int gt_objlist_to_attr(gt_objlist_t list, const char *name, gt_attr_t **out);

// ---- Nested list attributes (type 9 with a first value) ----
gt_attr_t *gt_attr_findmember(const gt_attr_t *a, const char *name);
int gt_attr_addmemberptr(gt_attr_t *a, gt_attr_t *member);
int gt_attr_delmember(gt_attr_t *a, gt_attr_t *member);
int gt_attr_getmembervalue(const gt_attr_t *a, const char *name, int32_t type, void *where);
char *gt_attr_getmemberstring(const gt_attr_t *a, const char *name);
int32_t gt_attr_getmemberint(const gt_attr_t *a, const char *name);
int gt_attr_setmembervalue(gt_attr_t *a, const char *name, int32_t type, const void *content,
                           uint32_t len);
int gt_attr_setmemberstring(gt_attr_t *a, const char *name, const char *s);
int gt_attr_setmemberint(gt_attr_t *a, const char *name, int32_t v);
// Names ending in an absent one; absent as soon as one is missing.
gt_attr_t *gt_obj_findpath(const gt_obj_t *obj, ...);
gt_attr_t *gt_attrlist_findpath(gt_attrlist_t list, ...);
gt_attr_t *gt_attr_findpath(const gt_attr_t *a, ...);
// type, len, content, then names ending in an absent one.
gt_attr_t *gt_attr_new_path(int32_t type, uint32_t len, const void *content, ...);
