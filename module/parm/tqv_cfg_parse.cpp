// The namespaced configuration file: parser, namespace and section tree, queries, flattening.
#include "module/parm/tqv_cfg_parse.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>

#include "liblocal/core/qjerror.h"
#include "liblocal/fs/qjfile.h"
#include "module/log/tqv_mask.h"

namespace {

constexpr const char ROOT_NAME[] = "tqv_global_ns";
constexpr const char PARSER[] = "Configuration file parser";
constexpr int TOK_IDENTIFIER = 258;
constexpr int TOK_VALUE = 259;
constexpr int TOK_BAD_VALUE = 260;  // always a syntax error
constexpr size_t CHILD_STEP = 10;
// Each open namespace holds two entries of the parser stack, which may not
// pass 10000 entries.
constexpr int STACK_MAX = 10000;
constexpr size_t INSTANCE_MAX = 12287;

// The process-wide scanner and parser state; valid while parse_lock is held.
struct ScanState {
    tqv_cfg_parse_data_t *pd = nullptr;
    std::string input;
    size_t pos = 0;
    int line = 1;
    int newline_pending = 0;
    int open_ns = 0;
    std::string text;        // of the last identifier or value token
    int last_was_value = 0;  // the last identifier or value token was a value
    int brace_alone = 0;     // the last "}" token was the whole of its line
    int token = 0;           // the last token handed out
};

std::mutex parse_lock;
ScanState *scan = nullptr;

char *trimmed_copy(const char *text)
{
    const char *start = text;
    while (*start && isspace(static_cast<unsigned char>(*start)))
        start++;
    size_t n = strlen(start);
    while (n && isspace(static_cast<unsigned char>(start[n - 1])))
        n--;
    return strndup(start, n);
}

int is_word_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '\\' || c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
}

void *copy_text(const void *data)
{
    return strdup(static_cast<const char *>(data));
}

int32_t compare_text(const void *a, const void *b)
{
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

size_t child_count(const tqv_cfg_ns_tree_t *node)
{
    size_t n = 0;
    while (node->children && node->children[n])
        n++;
    return n;
}

// Copies the node's pairs into list (names and values trimmed), replacing.
int copy_pairs(const tqv_cfg_ns_tree_t *node, qj_list *list)
{
    if (!node || !node->values)
        return 0;
    for (qj_node *n = node->values->first; n; n = n->next) {
        char *key = trimmed_copy(static_cast<const char *>(n->key));
        char *value = trimmed_copy(static_cast<const char *>(n->data));
        if (!key || !value) {
            free(key);
            free(value);
            return QJERR_ENOMEM;
        }
        void *old_key = nullptr, *old_value = nullptr;
        int rc = qj_list_replace(list, key, &old_key, value, &old_value);
        if (rc != 0) {
            free(key);
            free(value);
            return rc;
        }
        free(old_key);
        free(old_value);
    }
    return 0;
}

void log9(const char *format, const char *a = nullptr, const char *b = nullptr,
          const char *c = nullptr)
{
    if (scan && scan->pd)
        tqv_logger_msg_no_nl_level(scan->pd->logger, 9, format, a, b, c);
}

// Raw bytes of the file shown in a log line: printable ones as they are.
std::string shown_char(unsigned char c)
{
    char buf[8];
    if (isprint(c))
        snprintf(buf, sizeof buf, "%c", c);
    else
        snprintf(buf, sizeof buf, "\\x%02X", c);
    return buf;
}

errinfo *parse_failure(int msgnum, const char *format, const char *path, const char *n = nullptr)
{
    if (n)
        return msg_create(msgnum, 5, format, ARGDESC_FILE, path, ARGDESC_INT, n);
    return msg_create(msgnum, 5, format, ARGDESC_FILE, path);
}

}  // namespace

tqv_cfg_ns_tree_t *tqv_cfg_ns_tree_node_new(tqv_cfg_ns_tree_t *parent, const char *name)
{
    if (!name)
        return nullptr;
    if (parent)
        for (size_t i = 0; parent->children && parent->children[i]; i++)
            if (strcmp(parent->children[i]->name, name) == 0)
                return parent->children[i];
    tqv_cfg_ns_tree_t *node = static_cast<tqv_cfg_ns_tree_t *>(calloc(1, sizeof *node));
    if (!node)
        return nullptr;
    node->name = trimmed_copy(name);
    node->values = qj_list_new(free, copy_text, compare_text, free, 1);
    node->children = static_cast<tqv_cfg_ns_tree_t **>(calloc(CHILD_STEP, sizeof(*node->children)));
    if (!node->name || !node->values || !node->children) {
        tqv_cfg_ns_tree_destroy(node);
        return nullptr;
    }
    if (parent) {
        if (tqv_error_t err = tqv_cfg_ns_tree_add_child(parent, node)) {
            tqv_error_destroy(err);
            tqv_cfg_ns_tree_destroy(node);
            return nullptr;
        }
    }
    return node;
}

tqv_cfg_ns_tree_t *tqv_cfg_ns_tree_section_node_new(tqv_cfg_ns_tree_t *parent, const char *name)
{
    tqv_cfg_ns_tree_t *node = tqv_cfg_ns_tree_node_new(parent, name);
    if (node)
        node->is_section = 1;
    return node;
}

tqv_error_t tqv_cfg_ns_tree_add_child(tqv_cfg_ns_tree_t *parent, tqv_cfg_ns_tree_t *child)
{
    const char *fn = "tqv_cfg_ns_tree_add_child";
    if (!child) {
        tqv_error_t err = tqv_error_create(fn, TQV_AREA_CFGTREE, TQV_ERR_BAD_VALUE);
        if (err != &No_mem_err)
            tqv_error_set_errinfo(err, msg_create(0, 5, "The '%s' parameter is invalid.\n",
                                                  ARGDESC_STRING, "child"));
        return err;
    }
    child->parent = parent;
    if (!parent)
        return nullptr;
    size_t n = child_count(parent);
    size_t room = (n / CHILD_STEP + 1) * CHILD_STEP;
    if (n + 2 > room || !parent->children) {
        size_t grown = parent->children ? room + CHILD_STEP : CHILD_STEP;
        auto **children = static_cast<tqv_cfg_ns_tree_t **>(
            realloc(parent->children, grown * sizeof(*parent->children)));
        if (!children)
            return tqv_error_create(fn, TQV_AREA_CFGTREE, TQV_ERR_NOMEM);
        std::memset(children + n, 0, (grown - n) * sizeof(*children));
        parent->children = children;
    }
    parent->children[n] = child;
    parent->children[n + 1] = nullptr;
    return nullptr;
}

tqv_error_t tqv_cfg_ns_tree_node_add_value(tqv_cfg_parse_data_t *parse_data, const char *name,
                                           const char *value)
{
    const char *fn = "tqv_cfg_ns_tree_node_add_value";
    int rc = QJERR_EINVAL;
    if (parse_data && parse_data->current && parse_data->current->values && name && value) {
        char *key = strdup(name);
        char *text = trimmed_copy(value);
        void *old_key = nullptr, *old_value = nullptr;
        rc = (key && text)
                 ? qj_list_replace(parse_data->current->values, key, &old_key, text, &old_value)
                 : QJERR_ENOMEM;
        if (rc != 0) {
            free(key);
            free(text);
        }
        free(old_key);
        free(old_value);
    }
    if (rc == 0)
        return nullptr;
    char reason[256];
    qj_error_get_message(reason, sizeof reason);
    tqv_error_t err = tqv_error_create(fn, TQV_AREA_CFGTREE, TQV_ERR_INVALID);
    if (err != &No_mem_err)
        tqv_error_set_errinfo(err, msg_create(91909, 5, "Failed to parse configuration file (%s)\n",
                                              ARGDESC_ERRSTR, reason));
    return err;
}

tqv_cfg_ns_tree_t *tqv_cfg_ns_tree_node_find_child(tqv_cfg_ns_tree_t *node, const char *name,
                                                   int exact)
{
    if (!node || !name)
        return nullptr;
    for (size_t i = 0; node->children && node->children[i]; i++) {
        const char *n = node->children[i]->name;
        if (exact ? strcmp(n, name) == 0 : strcasecmp(n, name) == 0)
            return node->children[i];
    }
    return nullptr;
}

int tqv_cfg_ns_tree_is_value_set(tqv_cfg_ns_tree_t *node, const char *name)
{
    if (!node || !name)
        return 0;
    void *data = nullptr;
    if (node->values && qj_list_find(node->values, name, &data) == 0)
        return 1;
    for (size_t i = 0; node->children && node->children[i]; i++)
        if (tqv_cfg_ns_tree_is_value_set(node->children[i], name))
            return 1;
    return 0;
}

void tqv_cfg_ns_tree_get_child_names(tqv_cfg_ns_tree_t *node, val **names)
{
    if (!node || !names)
        return;
    for (size_t i = 0; node->children && node->children[i]; i++) {
        val *tail = nullptr;  // vallist_append walks to the end itself
        vallist_append(names, &tail, node->children[i]->name);
        tqv_cfg_ns_tree_get_child_names(node->children[i], names);
    }
}

int tqv_cfg_ns_tree_is_section_based(tqv_cfg_ns_tree_t *node)
{
    if (!node)
        return 0;
    if (node->is_section)
        return 1;
    for (size_t i = 0; node->children && node->children[i]; i++)
        if (tqv_cfg_ns_tree_is_section_based(node->children[i]))
            return 1;
    return 0;
}

void tqv_cfg_ns_tree_destroy(tqv_cfg_ns_tree_t *node)
{
    if (!node)
        return;
    for (size_t i = 0; node->children && node->children[i]; i++)
        tqv_cfg_ns_tree_destroy(node->children[i]);
    free(node->children);
    if (node->values)
        qj_list_destroy(node->values);
    free(node->name);
    free(node);
}

tqv_cfg_parse_data_t *tqv_cfg_parse_data_new(tqv_logger_t logger)
{
    auto *pd = static_cast<tqv_cfg_parse_data_t *>(calloc(1, sizeof(tqv_cfg_parse_data_t)));
    if (!pd)
        return nullptr;
    pd->logger = logger;
    pd->current = tqv_cfg_ns_tree_node_new(nullptr, ROOT_NAME);
    if (!pd->current)
        tqv_logger_msg_no_nl(logger, "ERROR: Out of memory.\n");
    return pd;
}

void tqv_cfg_parse_data_destroy(tqv_cfg_parse_data_t *parse_data)
{
    if (!parse_data)
        return;
    tqv_cfg_parse_data_point_to_root(parse_data);
    tqv_cfg_ns_tree_destroy(parse_data->current);
    free(parse_data);
}

void tqv_cfg_parse_data_point_to_root(tqv_cfg_parse_data_t *parse_data)
{
    if (!parse_data || !parse_data->current)
        return;
    while (parse_data->current->parent)
        parse_data->current = parse_data->current->parent;
}

int tqv_cfg_parse_data_is_value_set(tqv_cfg_parse_data_t *parse_data, const char *name)
{
    return parse_data ? tqv_cfg_ns_tree_is_value_set(parse_data->current, name) : 0;
}

val *tqv_cfg_parse_data_get_child_names(tqv_cfg_parse_data_t *parse_data)
{
    val *names = nullptr;
    if (parse_data)
        tqv_cfg_ns_tree_get_child_names(parse_data->current, &names);
    return names;
}

qj_list *tqv_cfg_pair_list_new()
{
    return qj_list_new(free, copy_text, compare_text, free, 1);
}

qj_list *tqv_cfg_parse_data_flatten(tqv_cfg_parse_data_t *parse_data, const char *instance,
                                    const char *app_name)
{
    qj_list *list = tqv_cfg_pair_list_new();
    if (!list || !parse_data || !parse_data->current)
        return list;
    std::string inst;
    if (instance) {
        const char *colon = strchr(instance, ':');
        inst.assign(colon ? colon + 1 : instance);
        if (inst.size() > INSTANCE_MAX)
            inst.resize(INSTANCE_MAX);
    }
    tqv_cfg_ns_tree_t *root = parse_data->current;
    tqv_cfg_ns_tree_t *inst_node = instance ? tqv_cfg_ns_tree_node_find_child(root, inst.c_str(), 1)
                                            : nullptr;
    if (copy_pairs(root, list) != 0)
        return list;
    if (inst_node && copy_pairs(inst_node, list) != 0)
        return list;
    if (app_name && copy_pairs(tqv_cfg_ns_tree_node_find_child(root, app_name, 0), list) != 0)
        return list;
    if (app_name && inst_node)
        copy_pairs(tqv_cfg_ns_tree_node_find_child(inst_node, app_name, 0), list);
    return list;
}

int tqv_cfg_parse_data_flatten2(tqv_cfg_ns_tree_t *node, qj_list *primary,
                                const char *const *secondary_names, qj_list *secondary)
{
    if (!node || !primary || !secondary)
        return QJERR_EINVAL;
    qj_list *target = primary;
    for (const char *const *s = secondary_names; s && *s; s++)
        if (strcasecmp(node->name, *s) == 0)
            target = secondary;
    if (int rc = copy_pairs(node, target))
        return rc;
    for (size_t i = 0; node->children && node->children[i]; i++)
        if (int rc = tqv_cfg_parse_data_flatten2(node->children[i], primary, secondary_names,
                                                 secondary))
            return rc;
    return 0;
}

// ---- grammar actions ----

void tqv_cfg_handle_expression(const char *name, const char *value)
{
    if (!scan || !scan->pd || !scan->pd->current)
        return;
    tqv_cfg_parse_data_t *pd = scan->pd;
    log9("%s.%s = %s\n", pd->current->name, name, tqv_is_secret_name(name) ? TQV_MASK_TEXT : value);
    if (tqv_error_t err = tqv_cfg_ns_tree_node_add_value(pd, name, value)) {
        tqv_error_destroy(err);
        tqv_logger_msg_no_nl(pd->logger, "ERROR: Out of memory.\n");
    }
}

void tqv_cfg_handle_start_namespace(const char *name)
{
    if (!scan || !scan->pd)
        return;
    tqv_cfg_parse_data_t *pd = scan->pd;
    log9("Starting namespace %s\n", name);
    tqv_cfg_ns_tree_t *child = tqv_cfg_ns_tree_node_new(pd->current, name);
    if (!child) {
        tqv_logger_msg_no_nl(pd->logger, "ERROR: Out of memory.\n");
        return;
    }
    pd->current = child;
    scan->open_ns++;
}

void tqv_cfg_handle_end_namespace()
{
    if (!scan || !scan->pd || !scan->pd->current)
        return;
    tqv_cfg_parse_data_t *pd = scan->pd;
    log9("Ending namespace %s...", pd->current->name);
    if (pd->current->parent)
        pd->current = pd->current->parent;
    log9("Namespace is now %s\n", pd->current->name);
    scan->open_ns--;
}

void tqv_cfg_handle_section(const char *name)
{
    if (!scan || !scan->pd || !scan->pd->current)
        return;
    tqv_cfg_parse_data_t *pd = scan->pd;
    log9("Starting section %s\n", name);
    if (pd->current->is_section) {
        if (!pd->current->parent) {
            tqv_logger_msg_no_nl(pd->logger, "ERROR: Wrong section structure.\n");
            return;
        }
        pd->current = pd->current->parent;
    }
    tqv_cfg_ns_tree_t *child = tqv_cfg_ns_tree_section_node_new(pd->current, name);
    if (!child) {
        tqv_logger_msg_no_nl(pd->logger, "ERROR: Out of memory.\n");
        return;
    }
    pd->current = child;
}

// ---- scanner and parser ----

int cfglex()
{
    if (!scan)
        return 0;
    ScanState &s = *scan;
    const std::string &in = s.input;
    for (;;) {
        if (s.newline_pending) {
            s.line++;
            s.newline_pending = 0;
        }
        if (s.pos >= in.size())
            return s.token = 0;
        size_t p = s.pos;
        char c = in[p];
        // A value: blanks, "=", then at least one character of the line.
        size_t q = p;
        while (q < in.size() && (in[q] == ' ' || in[q] == '\t'))
            q++;
        if (q < in.size() && in[q] == '=' && q + 1 < in.size() && in[q + 1] != '\n') {
            size_t end = in.find('\n', q + 1);
            if (end == std::string::npos)
                end = in.size();
            std::string raw = in.substr(q + 1, end - q - 1);
            char *t = trimmed_copy(raw.c_str());
            s.text = t ? t : "";
            free(t);
            s.pos = end;
            s.last_was_value = 1;
            // A value that opens a quote must close it: a lost quote would
            // otherwise swallow the rest of the setting unnoticed.
            if (!s.text.empty() && (s.text[0] == '"' || s.text[0] == '\'') &&
                s.text.find(s.text[0], 1) == std::string::npos) {
                s.token = -1;
                cfgerror("unterminated quote");
                return s.token = TOK_BAD_VALUE;
            }
            return s.token = TOK_VALUE;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            s.pos++;
            continue;
        }
        if (c == '#') {
            size_t end = in.find('\n', p);
            s.pos = end == std::string::npos ? in.size() : end;
            continue;
        }
        if (c == '\n' || c == '[' || c == ']' || c == '{' || c == '}') {
            s.pos++;
            if (c == '\n')
                s.newline_pending = 1;
            if (c == '}')
                s.brace_alone = (p == 0 || in[p - 1] == '\n') &&
                                (s.pos >= in.size() || in[s.pos] == '\n');
            return s.token = c;
        }
        if (is_word_char(c)) {
            while (q < in.size() && is_word_char(in[q]))
                q++;
            while (q + 1 < in.size() && in[q] == ' ' && is_word_char(in[q + 1])) {
                q++;
                while (q < in.size() && is_word_char(in[q]))
                    q++;
            }
            s.text = in.substr(p, q - p);
            s.pos = q;
            s.last_was_value = 0;
            return s.token = TOK_IDENTIFIER;
        }
        s.pos++;
        std::string msg = "Syntax error: unrecognized character `" +
                          shown_char(static_cast<unsigned char>(c)) + "'";
        // Only the parser's own errors get the namespace diagnosis.
        int token = s.token;
        s.token = -1;
        cfgerror(msg.c_str());
        s.token = token;
    }
}

int cfgparse()
{
    if (!scan)
        return 1;
    ScanState &s = *scan;
    auto fail = [&](const char *message, int result) {
        cfgerror(message);
        return result;
    };
    int tok = cfglex();
    for (;;) {
        switch (tok) {
        case 0:
            if (s.open_ns > 0)
                return fail("syntax error", 1);
            return 0;
        case '\n':
            break;
        case '}':
            if (s.open_ns <= 0)
                return fail("syntax error", 1);
            tqv_cfg_handle_end_namespace();
            break;
        case '[': {
            if (cfglex() != TOK_IDENTIFIER)
                return fail("syntax error", 1);
            std::string name = s.text;
            if (cfglex() != ']' || cfglex() != '\n')
                return fail("syntax error", 1);
            tqv_cfg_handle_section(name.c_str());
            break;
        }
        case TOK_IDENTIFIER: {
            std::string name = s.text;
            int name_line = s.line;
            int t = cfglex();
            if (t == TOK_VALUE) {
                tqv_cfg_handle_expression(name.c_str(), s.text.c_str());
                break;
            }
            if (t == TOK_BAD_VALUE)
                return 1;  // the scanner reported it
            if (t == '\n')
                t = cfglex();
            else if (t != '{')
                return fail("syntax error", 1);
            if (t != '{') {
                // A name alone is reported at its own line, not at the next token's.
                s.line = name_line;
                return fail("syntax error", 1);
            }
            if (cfglex() != '\n')
                return fail("syntax error", 1);
            if (2 * (s.open_ns + 1) + 4 > STACK_MAX)
                return fail("memory exhausted", 2);
            tqv_cfg_handle_start_namespace(name.c_str());
            break;
        }
        default:
            return fail("syntax error", 1);
        }
        tok = cfglex();
    }
}

void cfgerror(const char *message)
{
    if (!scan || !scan->pd)
        return;
    ScanState &s = *scan;
    tqv_logger_t logger = s.pd->logger;
    tqv_logger_msg_no_nl(logger, "%s: %s on line %d.\n", PARSER, message ? message : "", s.line);
    if (s.token == -1)
        return;
    if (s.open_ns > 0)
        tqv_logger_msg_no_nl(logger, "%s: Unclosed '{' token.\n", PARSER);
    else if (s.token == '}' && s.brace_alone && s.last_was_value)
        tqv_logger_msg_no_nl(logger, "%s: Unmatched '}' detected.\n", PARSER);
}

errinfo *tqv_parse_config_file(const char *path, tqv_cfg_parse_data_t **parse_data_ptr)
{
    if (!path || !*path || !parse_data_ptr || !*parse_data_ptr)
        return msg_create(91910, 5, "Invalid parameter specified to %s\n", ARGDESC_STRING,
                          "tqv_parse_cfg_file");
    FILE *fp = qj_fopen(path, "r", 0);
    if (!fp)
        return parse_failure(75462, "The parameter file can not be opened: %s", path);
    ScanState state;
    state.pd = *parse_data_ptr;
    char buf[8192];
    size_t n;
    int prev_comma = 0, prev_cr_after_comma = 0;
    // The first over-long line or line holding a control byte, in the
    // parser's numbering; such a file is refused before anything is parsed.
    int bad_line = 0, line_no = 1;
    size_t line_len = 0;
    const char *bad_what = nullptr;
    // Joins a line ending in "," with the next one, also across read blocks.
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) {
        for (size_t i = 0; i < n; i++) {
            char c = buf[i];
            unsigned char u = static_cast<unsigned char>(c);
            line_len = c == '\n' ? 0 : line_len + 1;
            if (!bad_line && line_len > TQV_CFG_LINE_MAX)
                bad_what = "line too long", bad_line = line_no;
            if (!bad_line && ((u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7F))
                bad_what = "control character", bad_line = line_no;
            if (c == '\n' && (prev_comma || prev_cr_after_comma)) {
                if (prev_cr_after_comma)
                    state.input.back() = ' ';
                state.input.push_back(' ');
                prev_comma = prev_cr_after_comma = 0;
                continue;
            }
            prev_cr_after_comma = prev_comma && c == '\r';
            prev_comma = c == ',';
            state.input.push_back(c);
            line_no += c == '\n';
        }
    }
    if (fclose(fp) != 0)
        tqv_logger_msg_no_nl(state.pd->logger, "Unable to close the parameter file '%s'.\n", path);
    if (bad_line) {
        tqv_logger_msg_no_nl(state.pd->logger, "%s: %s on line %d.\n", PARSER, bad_what, bad_line);
        char number[16];
        snprintf(number, sizeof number, "%d", bad_line);
        return parse_failure(107531, "The parameter file '%s' has a syntax error in line %d.", path,
                             number);
    }

    int result;
    int line;
    {
        std::lock_guard<std::mutex> hold(parse_lock);
        scan = &state;
        result = cfgparse();
        line = state.line;
        scan = nullptr;
    }
    if (result == 0)
        return nullptr;
    if (result == 1) {
        char number[16];
        snprintf(number, sizeof number, "%d", line);
        return parse_failure(107531, "The parameter file '%s' has a syntax error in line %d.", path,
                             number);
    }
    if (result == 2)
        return parse_failure(107532,
                             "Unable to read the configuration file '%s' due to a lack of memory. "
                             "Verify the memory usage of the system.",
                             path);
    char number[16];
    snprintf(number, sizeof number, "%d", result);
    return parse_failure(107533,
                         "Unable to read the parameter file '%s' due to an unspecified error (%d).",
                         path, number);
}
