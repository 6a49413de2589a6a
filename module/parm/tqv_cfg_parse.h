// The namespaced configuration file: NAME = VALUE lines, optionally inside
// named namespaces ("DB2 {" ... "}", nested) or under section headers
// ("[NAME]"), parsed into a tree of namespaces and sections, queried and
// flattened for one application.
//
// Tree node state: it owns its name, its values (a qj_list of owned name to
// owned value texts, in first-met order, a repeated name replaced in place)
// and its children (a none-terminated array with room in steps of 10); the
// parent is borrowed. The parse result's current node is where the parser
// adds; it stays where a parse ended, also after an error.
//
// A file with a line over TQV_CFG_LINE_MAX characters or holding a control
// byte other than tab and CR, or a value that opens a quote (" or ') and
// never closes it, is a syntax error at that line.
//
// The scanner and parser keep their state process-wide; tqv_parse_config_file
// holds one process-wide mutex for the whole parse, so parses from several
// threads run one after the other.
#pragma once

#include <cstdint>
#include <cstddef>

#include "liblocal/data/qjlist.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/log/tqv_logger.h"

constexpr size_t TQV_CFG_LINE_MAX = 8191;

struct tqv_cfg_ns_tree_t {
    char *name;
    int32_t is_section;
    qj_list *values;
    tqv_cfg_ns_tree_t *parent;
    tqv_cfg_ns_tree_t **children;
};

struct tqv_cfg_parse_data_t {
    tqv_cfg_ns_tree_t *current;
    tqv_logger_t logger;  // not owned
};

// Tree.
// The child of that exact name, or a new last child (trimmed name); none
// when memory runs out.
tqv_cfg_ns_tree_t *tqv_cfg_ns_tree_node_new(tqv_cfg_ns_tree_t *parent, const char *name);
tqv_cfg_ns_tree_t *tqv_cfg_ns_tree_section_node_new(tqv_cfg_ns_tree_t *parent, const char *name);
tqv_error_t tqv_cfg_ns_tree_add_child(tqv_cfg_ns_tree_t *parent, tqv_cfg_ns_tree_t *child);
// Stores copies in the current node (value trimmed), replacing an equal name.
tqv_error_t tqv_cfg_ns_tree_node_add_value(tqv_cfg_parse_data_t *parse_data, const char *name,
                                           const char *value);
// Borrowed; exact or case-blind comparison.
tqv_cfg_ns_tree_t *tqv_cfg_ns_tree_node_find_child(tqv_cfg_ns_tree_t *node, const char *name,
                                                   int exact);
int tqv_cfg_ns_tree_is_value_set(tqv_cfg_ns_tree_t *node, const char *name);
// Appends every descendant's name, depth-first pre-order.
void tqv_cfg_ns_tree_get_child_names(tqv_cfg_ns_tree_t *node, val **names);
int tqv_cfg_ns_tree_is_section_based(tqv_cfg_ns_tree_t *node);
void tqv_cfg_ns_tree_destroy(tqv_cfg_ns_tree_t *node);

// Parse data. new never fails silently: without memory for the root it logs
// and gives a result without one (none only when the result itself fails).
tqv_cfg_parse_data_t *tqv_cfg_parse_data_new(tqv_logger_t logger);
void tqv_cfg_parse_data_destroy(tqv_cfg_parse_data_t *parse_data);
void tqv_cfg_parse_data_point_to_root(tqv_cfg_parse_data_t *parse_data);
int tqv_cfg_parse_data_is_value_set(tqv_cfg_parse_data_t *parse_data, const char *name);
// A new list the caller frees, none when there are no names.
val *tqv_cfg_parse_data_get_child_names(tqv_cfg_parse_data_t *parse_data);
// The pairs for one application as a new qj_list of owned name to owned
// value texts (caller destroys it), later steps replacing earlier ones:
// root, instance, application, application inside instance.
qj_list *tqv_cfg_parse_data_flatten(tqv_cfg_parse_data_t *parse_data, const char *instance,
                                    const char *app_name);
// Pairs of nodes named (any case) in secondary_names go to secondary, the
// rest to primary; both lists as from flatten. 0 or the list's error number.
int tqv_cfg_parse_data_flatten2(tqv_cfg_ns_tree_t *node, qj_list *primary,
                                const char *const *secondary_names, qj_list *secondary);
// A list suited to flatten's results (owned keys and values).
qj_list *tqv_cfg_pair_list_new();

// Parsing. The record returned is the thread's ring record (never freed by
// the caller); none on success.
errinfo *tqv_parse_config_file(const char *path, tqv_cfg_parse_data_t **parse_data_ptr);

// The grammar actions, on the parse result being filled.
void tqv_cfg_handle_expression(const char *name, const char *value);
void tqv_cfg_handle_start_namespace(const char *name);
void tqv_cfg_handle_end_namespace();
void tqv_cfg_handle_section(const char *name);

extern "C" {
// Scanner, parser and error routine over the process-wide state that
// tqv_parse_config_file sets up; callable only inside a parse.
int cfglex();
int cfgparse();
void cfgerror(const char *message);
}
