// The text form of console objects: sinks, printers, message form, object files.
#include "cvn/libgtb/gt_print.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cvn/libgtb/obj_list.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/text/qjencode.h"
#include "messages/msglog.h"

namespace {

// Capacity of one log line with its terminator, so at most 10239 bytes of text are gathered before
// log_flush.
constexpr size_t kLogLine = 10240;
// First size of a growing string and the slack added at each enlargement, so that the many small
// pieces of one value list rarely cause a realloc.
constexpr size_t kGrowStep = 5120;
// Path limit including the terminator: 1023 bytes is the longest path accepted.
constexpr size_t kPathMax = 1024;

// An indent of 20 gives two tabs and four blanks (20 / 8 = 2, 20 % 8 = 4). Zero or a negative
// indent gives nothing, which also keeps the casts to size_t from wrapping.
std::string indent_text(int indent)
{
    if (indent <= 0)
        return std::string();
    return std::string(static_cast<size_t>(indent / 8), '\t') +
           std::string(static_cast<size_t>(indent % 8), ' ');
}

// The one way the printers reach a sink. A piece is handed over whole, and log_write depends on
// that: it decides by the last character of what it has gathered.
int put(const gt_writer_t *w, int indent, const char *text)
{
    return w->write(w->context, indent, text);
}

// ---- Sinks ----

int stream_write(void *context, int indent, const char *text)
{
    FILE *fp = static_cast<FILE *>(context);
    const std::string piece = indent_text(indent) + text;
    // The error flag of a stream is sticky, so a failure in an earlier write also fails this one.
    // Buffered bytes can still fail later, at the flush or the close.
    return std::fputs(piece.c_str(), fp) >= 0 && !std::ferror(fp) ? 1 : 0;
}

// The line being gathered for the log sink; to_log keeps one on its stack for the length of a
// single print.
struct LogLine {
    std::string text;  // at most kLogLine - 1 bytes
};

// Sends the gathered text as one message and empties the line for the next pieces. The text goes
// in as an argument, not as the format, so a percent sign in a value is printed as it stands.
void log_flush(LogLine *line)
{
    msg_print(0, 0, MSG_STDERR | MSG_LOG_IF_OPEN, "%s\n", ARGDESC_STRING, line->text.c_str());
    line->text.clear();
}

// A log line is one message: newlines end nothing here, the punctuation does.
int log_write(void *context, int indent, const char *text)
{
    LogLine *line = static_cast<LogLine *>(context);
    std::string piece = indent_text(indent) + text;
    piece.erase(std::remove(piece.begin(), piece.end(), '\n'), piece.end());
    // The printers put "\n" as a piece of its own, which is empty by now. It must not reach the
    // switch, which would test the punctuation of the previous piece again.
    if (piece.empty())
        return 1;
    // Cannot wrap below zero, since each append is cut to the room left. Text beyond the limit is
    // dropped and the write still counts as done.
    const size_t room = kLogLine - 1 - line->text.size();
    line->text.append(piece, 0, std::min(room, piece.size()));
    switch (line->text.empty() ? '\0' : line->text.back()) {
    // An opening brace ends a line, so "{" or an attribute up to its nested list stands on a line
    // of its own.
    case '{':
        log_flush(line);
        break;
    case '}':
        // Only the brace of an outermost item arrives with indent 0. A nested list closes at a
        // greater indent, for example 4, and waits for its ";" so that both leave as one line.
        if (indent == 0)
            log_flush(line);
        break;
    case ';':
        // A lone ";" is the one that follows an outer "}" already flushed; it is held back instead
        // of being logged as a line by itself.
        if (line->text != ";")
            log_flush(line);
        break;
    default:
        break;
    }
    return 1;
}

// The caller's buffer: size counts the terminator, len does not, and buf[len] is the terminator
// after each write.
struct Buffer {
    char *buf;
    size_t size;
    size_t len;
};

int buffer_write(void *context, int indent, const char *text)
{
    Buffer *b = static_cast<Buffer *>(context);
    const std::string piece = indent_text(indent) + text;
    // A piece goes in whole or not at all. With size 8 and len 0, seven bytes fit (0 + 7 + 1 = 8)
    // and eight are refused; the earlier text stays terminated.
    if (b->len + piece.size() + 1 > b->size)
        return 0;
    std::memcpy(b->buf + b->len, piece.data(), piece.size());
    b->len += piece.size();
    b->buf[b->len] = '\0';
    return 1;
}

// A malloc'd string that grows as needed; growing_write may move it, so text has to be read again
// from here after each write.
struct Growing {
    char *text;
    size_t len;
    size_t cap;
};

int growing_write(void *context, int indent, const char *text)
{
    Growing *g = static_cast<Growing *>(context);
    const std::string piece = indent_text(indent) + text;
    if (g->len + piece.size() + 1 > g->cap) {
        // With len 5000, a piece of 200 bytes and cap 5120, 5201 bytes are needed, and the new cap
        // is 5000 + 1 + 200 + 5120 = 10321.
        const size_t cap = g->len + 1 + piece.size() + kGrowStep;
        char *grown = static_cast<char *>(std::realloc(g->text, cap));
        // A failed realloc leaves the old block valid, so g->text is replaced only after this test
        // and still holds the terminated text written so far.
        if (!grown) {
            msg_print(19288, 0, MSG_STDERR, "Realloc failed\n");
            return 0;
        }
        g->text = grown;
        g->cap = cap;
    }
    std::memcpy(g->text + g->len, piece.data(), piece.size());
    g->len += piece.size();
    g->text[g->len] = '\0';
    return 1;
}

// ---- Value texts ----

bool needs_quotes(const char *name)
{
    // A blank, a tab or a dot in an attribute name calls for quotes around it in the text form.
    return std::strpbrk(name, " \t.") != nullptr;
}

std::string hex_of(const char *data, uint32_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string out = "0x";
    for (uint32_t i = 0; i < len; ++i) {
        // Without the unsigned cast a byte of 0x80 or more could be negative and index before the
        // digits. The byte 0xa5 gives "a5".
        const unsigned char c = static_cast<unsigned char>(data[i]);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Turns one non-list value into text. Cases that break leave their text in num, which is copied at
// the end; the others fill *out themselves and return. Lists and unknown types fall to the default
// and fail, which is why callers treat GT_LIST first.
bool value_text(const gt_val_t *v, std::string *out)
{
    char num[64];
    switch (v->type) {
    case GT_INT:
        std::snprintf(num, sizeof num, "%d", v->u.i);
        break;
    case GT_ULONG:
        std::snprintf(num, sizeof num, "%" PRIu64, v->u.ul);
        break;
    case GT_FLOAT:
        // The widest float has 39 integer digits; with sign, point, six decimals and terminator
        // that is 48 bytes, within num.
        std::snprintf(num, sizeof num, "%.*f", 6, static_cast<double>(v->u.f));
        break;
    case GT_DOUBLE: {
        // The largest double has 309 integer digits.
        char wide[400];
        // Sign, 309 digits, point, 15 decimals and terminator make 327 bytes at most, more than
        // num could hold.
        std::snprintf(wide, sizeof wide, "%.*f", 15, v->u.d);
        *out = wide;
        return true;
    }
    case GT_BOOLEAN:
        *out = v->u.i ? "true" : "false";
        return true;
    case GT_STRING:
        if (!v->u.s)
            return false;
        // A string with this prefix is written bare after a "<", without quotes and without
        // escaping.
        if (std::strncmp(v->u.s, "JI18N", 5) == 0) {
            *out = std::string("<") + v->u.s;
            return true;
        }
        *out = "\"";
        // A quote inside the string gets a backslash, so a"b is written as "a\"b"; other
        // characters pass unchanged.
        for (const char *p = v->u.s; *p; ++p) {
            if (*p == '"')
                *out += '\\';
            *out += *p;
        }
        *out += '"';
        return true;
    case GT_OPAQUE:
        // The length is tested before the data: an empty opaque value needs no data pointer and is
        // written as empty text, not as "0x".
        if (v->u.len == 0) {
            out->clear();
            return true;
        }
        if (!v->data)
            return false;
        *out = hex_of(v->data, v->u.len);
        return true;
    case GT_REF:
        // Unlike an opaque value, a ref needs its data pointer even when its length is 0.
        if (!v->data)
            return false;
        if (v->refkind == GT_REF_BYTES) {
            *out = v->u.len ? hex_of(v->data, v->u.len) : std::string();
            return true;
        }
        // Refs of kinds other than bytes and text have no text form. For text, strnlen stops at
        // the first NUL or at the stored length, so the data need not be terminated.
        if (v->refkind != GT_REF_TEXT)
            return false;
        *out = "\"" + std::string(v->data, strnlen(v->data, v->u.len)) + "\"";
        return true;
    case GT_TIME:
        std::snprintf(num, sizeof num, "%" PRId64, v->u.l);
        break;
    case GT_UINT:
        std::snprintf(num, sizeof num, "%u", v->u.ui);
        break;
    default:
        return false;
    }
    *out = num;
    return true;
}

// Declared ahead because attributes and values recurse: an attribute writes its values, and a list
// value writes attributes again through write_attrs.
int write_attr_at(const gt_writer_t *w, const gt_attr_t *a, int name_indent, int base);

// Writes the values separated by ", ". Nodes without a value are skipped, and first is cleared
// only once a value is really due, so a skipped node leaves no stray comma.
int write_values(const gt_writer_t *w, gt_vallist_t list, int indent)
{
    bool first = true;
    for (gt_valnode *n = list; n; n = n->next) {
        if (!n->val)
            continue;
        if (!first && !put(w, 0, ", "))
            return 0;
        first = false;
        if (!gt_write_val(w, n->val, indent))
            return 0;
    }
    return 1;
}

// "meta " at the object's indent + 4, then the attribute as if it stood there.
int write_attrs(const gt_writer_t *w, gt_attrlist_t list, int indent, const char *prefix)
{
    for (gt_attrnode *n = list; n; n = n->next) {
        if (!n->attr)
            continue;
        // The prefix takes up the indent, so the attribute itself starts at column 0 of the rest,
        // while its base stays at indent and nested lists line up as they do without a prefix.
        const bool ok = prefix ? put(w, indent, prefix) && write_attr_at(w, n->attr, 0, indent)
                               : gt_write_attr(w, n->attr, indent);
        if (!ok || !put(w, 0, ";") || !put(w, 0, "\n"))
            return 0;
    }
    return 1;
}

// name_indent places the type and name on the line; base is the column that nested values are
// measured from. They differ only after a prefix such as "meta ".
int write_attr_at(const gt_writer_t *w, const gt_attr_t *a, int name_indent, int base)
{
    const char *type = gt_type_name(a->type);
    if (!type || !a->name)
        return 0;
    const std::string name = needs_quotes(a->name) ? "\"" + std::string(a->name) + "\""
                                                   : std::string(a->name);
    if (!put(w, name_indent, type) || !put(w, 0, " ") || !put(w, 0, name.c_str()))
        return 0;
    bool any = false;
    for (gt_valnode *n = a->values; n && !any; n = n->next)
        any = n->val != nullptr;
    // An attribute whose nodes hold no value is complete as type and name, without " = ".
    if (!any)
        return 1;
    // A list value writes its attributes at base + 4 and its closing brace 4 columns back, at
    // base. With base 4 the inner attributes stand at 8 and the brace at 4.
    return put(w, 0, " = ") && write_values(w, a->values, base + 4);
}

// The first value as plain text without quotes. The pointer leads either into the attribute, for a
// string, or into *keep, so both must outlive its use. Absent when the first node has no value.
const char *first_text(const gt_attr_t *a, std::string *keep)
{
    if (!a || !a->values || !a->values->val)
        return nullptr;
    const gt_val_t *v = a->values->val;
    if (v->type == GT_STRING)
        return v->u.s;
    return value_text(v, keep) ? keep->c_str() : nullptr;
}

// Prints an item through the log sink. An absent item counts as a failure and prints the numbered
// message too, whereas to_stream and to_buffer just return 0.
template <typename Item, typename Fn>
int to_log(Item item, Fn write, int msgnum, const char *text)
{
    LogLine line;
    gt_writer_t w{log_write, &line};
    const int ok = item ? write(&w, item) : 0;
    if (!ok)
        msg_print(msgnum, 0, MSG_STDERR, text);
    return ok;
}

template <typename Item, typename Fn>
int to_stream(FILE *fp, Item item, Fn write)
{
    if (!fp || !item)
        return 0;
    gt_writer_t w{stream_write, fp};
    return write(&w, item);
}

template <typename Item, typename Fn>
int to_buffer(char *buf, size_t size, Item item, Fn write)
{
    if (!buf || size < 1)
        return 0;
    // Emptied before the item is tested, so the caller has a valid string even when there is
    // nothing to print.
    buf[0] = '\0';
    if (!item)
        return 0;
    Buffer b{buf, size, 0};
    gt_writer_t w{buffer_write, &b};
    return write(&w, item);
}

}  // namespace

gt_writer_t gt_stream_writer(FILE *fp)
{
    // fp is taken as it comes, without the test to_stream makes, so the caller must pass an open
    // stream.
    return gt_writer_t{stream_write, fp};
}

const char *gt_type_name(int32_t type)
{
    // Indexed by the type number, so the order must match the GT_ type constants and a new type
    // needs its name here. Entry 0 is no type; gt_type_valid keeps the index within the table.
    static const char *const names[] = {nullptr,  "int",    "ulong", "float", "double", "boolean",
                                        "string", "opaque", "ref",   "list",  "time",   "uint"};
    return gt_type_valid(type) ? names[type] : nullptr;
}

int gt_type_info(const gt_val_t *v, char **out)
{
    std::string text;
    // On failure *out is left as it was.
    if (!v || !out || v->type == GT_LIST || !value_text(v, &text))
        return 0;
    *out = xstrdup(text.c_str());
    return 1;
}

int gt_write_val(const gt_writer_t *w, const gt_val_t *v, int indent)
{
    if (!w || !v)
        return 0;
    if (v->type == GT_LIST) {
        if (!put(w, 0, "{") || !put(w, 0, "\n") || !write_attrs(w, v->u.list, indent, nullptr))
            return 0;
        // The caller passes the indent of the list's contents, so the brace goes 4 columns back: 8
        // gives 4. A value printed by itself has indent 0 and its brace stays at 0.
        return put(w, indent > 4 ? indent - 4 : 0, "}");
    }
    std::string text;
    return value_text(v, &text) && put(w, 0, text.c_str());
}

int gt_write_vallist(const gt_writer_t *w, gt_vallist_t list, int indent)
{
    // Adds the same 4 columns as write_attr_at, so the closing brace of a list value comes out at
    // indent.
    return (w && list) ? write_values(w, list, indent + 4) : 0;
}

int gt_write_attr(const gt_writer_t *w, const gt_attr_t *a, int indent)
{
    return (w && a) ? write_attr_at(w, a, indent, indent) : 0;
}

int gt_write_attrlist(const gt_writer_t *w, gt_attrlist_t list, int indent)
{
    return (w && list) ? write_attrs(w, list, indent, nullptr) : 0;
}

int gt_write_obj(const gt_writer_t *w, const gt_obj_t *obj, int indent)
{
    if (!w || !obj)
        return 0;
    // The opening brace takes no indent because it may continue a line, as after "sendmsg". An
    // empty list writes nothing and succeeds, so an object without attributes becomes "{", a
    // newline and "}".
    return put(w, 0, "{") && put(w, 0, "\n") && write_attrs(w, obj->meta, indent + 4, "meta ") &&
           write_attrs(w, obj->attrs, indent + 4, nullptr) && put(w, indent, "}");
}

int gt_write_objlist(const gt_writer_t *w, gt_objlist_t list, int indent)
{
    if (!w || !list)
        return 0;
    for (gt_objnode *n = list; n; n = n->next) {
        if (!n->obj)
            continue;
        if (!gt_write_obj(w, n->obj, indent) || !put(w, 0, ";") || !put(w, 0, "\n"))
            return 0;
    }
    return 1;
}

// Both meta attributes are looked up and written in front of the object, then removed from it, so
// that gt_write_obj does not repeat them between the braces.
int gt_write_objlist_msg(const gt_writer_t *w, gt_objlist_t list, int indent)
{
    if (!w || !list)
        return 0;
    for (gt_objnode *n = list; n; n = n->next) {
        gt_obj_t *obj = n->obj;
        if (!obj)
            continue;
        gt_attr_t *type = nullptr, *src = nullptr;
        gt_obj_findmeta(obj, &type, "cvnchat_msgtype");
        gt_obj_findmeta(obj, &src, "cvnchat_srcfile");
        std::string keep_type, keep_src;
        const char *type_text = first_text(type, &keep_type);
        const char *src_text = first_text(src, &keep_src);
        if (!put(w, indent, "sendmsg ") || !type_text || !put(w, 0, type_text) || !put(w, 0, " "))
            return 0;
        if (src_text && (!put(w, 0, src_text) || !put(w, 0, " ")))
            return 0;
        // Only now may the attributes go: type_text and src_text can point straight into them and
        // have just been written.
        if (!gt_obj_attrlist_delete(&obj->meta, type) || !gt_obj_attrlist_delete(&obj->meta, src))
            return 0;
        if (!gt_write_obj(w, obj, indent) || !put(w, 0, ";") || !put(w, 0, "\n"))
            return 0;
    }
    return 1;
}

int gt_objlist_print(gt_objlist_t list)
{
    // The lambda fixes the indent at 0, which is what lets log_write recognise the outermost
    // closing brace. The other printers below do the same for their items.
    return to_log(
        list, [](const gt_writer_t *w, gt_objlist_t l) { return gt_write_objlist(w, l, 0); }, 19282,
        "Error printing gt_objlist_t!\n");
}

int gt_obj_print(const gt_obj_t *obj)
{
    return to_log(
        obj, [](const gt_writer_t *w, const gt_obj_t *o) { return gt_write_obj(w, o, 0); }, 19283,
        "Error printing gt_obj_t!\n");
}

int gt_attrlist_print(gt_attrlist_t list)
{
    return to_log(
        list, [](const gt_writer_t *w, gt_attrlist_t l) { return gt_write_attrlist(w, l, 0); },
        19284, "Error printing gt_attrlist_t!\n");
}

int gt_attr_print(const gt_attr_t *a)
{
    return to_log(
        a, [](const gt_writer_t *w, const gt_attr_t *x) { return gt_write_attr(w, x, 0); }, 19285,
        "Error printing gt_attr_t!\n");
}

int gt_vallist_print(gt_vallist_t list)
{
    return to_log(
        list, [](const gt_writer_t *w, gt_vallist_t l) { return gt_write_vallist(w, l, 0); }, 19286,
        "Error printing gt_vallist_t!\n");
}

int gt_val_print(const gt_val_t *v)
{
    return to_log(
        v, [](const gt_writer_t *w, const gt_val_t *x) { return gt_write_val(w, x, 0); }, 19287,
        "Error printing gt_val_t!\n");
}

int gt_objlist_fprint(FILE *fp, gt_objlist_t list)
{
    return to_stream(fp, list, [](const gt_writer_t *w, gt_objlist_t l) {
        return gt_write_objlist(w, l, 0);
    });
}

int gt_obj_fprint(FILE *fp, const gt_obj_t *obj)
{
    return to_stream(fp, obj,
                     [](const gt_writer_t *w, const gt_obj_t *o) { return gt_write_obj(w, o, 0); });
}

int gt_val_fprint(FILE *fp, const gt_val_t *v)
{
    return to_stream(fp, v,
                     [](const gt_writer_t *w, const gt_val_t *x) { return gt_write_val(w, x, 0); });
}

int gt_objlist_fprint_msg(FILE *fp, gt_objlist_t list)
{
    return to_stream(fp, list, [](const gt_writer_t *w, gt_objlist_t l) {
        return gt_write_objlist_msg(w, l, 0);
    });
}

int gt_objlist_sprint(char *buf, size_t size, gt_objlist_t list)
{
    return to_buffer(buf, size, list, [](const gt_writer_t *w, gt_objlist_t l) {
        return gt_write_objlist(w, l, 0);
    });
}

int gt_obj_sprint(char *buf, size_t size, const gt_obj_t *obj)
{
    return to_buffer(buf, size, obj,
                     [](const gt_writer_t *w, const gt_obj_t *o) { return gt_write_obj(w, o, 0); });
}

int gt_attrlist_sprint(char *buf, size_t size, gt_attrlist_t list)
{
    return to_buffer(buf, size, list, [](const gt_writer_t *w, gt_attrlist_t l) {
        return gt_write_attrlist(w, l, 0);
    });
}

int gt_attr_sprint(char *buf, size_t size, const gt_attr_t *a)
{
    return to_buffer(buf, size, a, [](const gt_writer_t *w, const gt_attr_t *x) {
        return gt_write_attr(w, x, 0);
    });
}

int gt_vallist_sprint(char *buf, size_t size, gt_vallist_t list)
{
    return to_buffer(buf, size, list, [](const gt_writer_t *w, gt_vallist_t l) {
        return gt_write_vallist(w, l, 0);
    });
}

int gt_val_sprint(char *buf, size_t size, const gt_val_t *v)
{
    return to_buffer(buf, size, v,
                     [](const gt_writer_t *w, const gt_val_t *x) { return gt_write_val(w, x, 0); });
}

int gt_objlist_sprint_msg(char *buf, size_t size, gt_objlist_t list)
{
    return to_buffer(buf, size, list, [](const gt_writer_t *w, gt_objlist_t l) {
        return gt_write_objlist_msg(w, l, 0);
    });
}

// Builds the text in a growing string. Once the first block exists it is handed over whatever the
// result, so after a failed write *out holds the partial text and must still be freed.
int gt_vallist_asprint(char **out, gt_vallist_t list)
{
    if (!out || *out || !list)
        return 0;
    Growing g{static_cast<char *>(std::malloc(kGrowStep)), 0, kGrowStep};
    if (!g.text) {
        msg_print(19288, 0, MSG_STDERR, "Realloc failed\n");
        return 0;
    }
    // Makes the block a valid string even if the first write fails.
    g.text[0] = '\0';
    gt_writer_t w{growing_write, &g};
    const int ok = gt_write_vallist(&w, list, 0) && put(&w, 0, ";");
    *out = g.text;
    return ok;
}

// ---- Object files ----

namespace {

// Adds one path piece and its "/"; path must already end in "/". Empty pieces and "." add nothing,
// so "a//./b" becomes "a/b/", and ".." is refused, which keeps the result below the starting
// directory.
bool append_piece(std::string *path, const std::string &piece)
{
    if (piece.empty() || piece == ".")
        return true;
    if (piece == "..")
        return false;
    *path += piece;
    *path += '/';
    return true;
}

void add_separator(std::string *path)
{
    if (path->empty() || path->back() != '/')
        *path += '/';
}

// The directory of an object file: the cwd and the "parent" values.
bool object_dir(const gt_attr_t *parent, std::string *path)
{
    char cwd[kPathMax];
    if (!qj_getcwd(cwd, sizeof cwd))
        return false;
    *path = cwd;
    add_separator(path);
    bool root = false, first_other = true;
    // The values "/", "oily" and "a/b" give <cwd>/a/b/, as does the single value "/oily/a/b".
    // Values that are not strings are skipped.
    for (gt_valnode *n = parent->values; n; n = n->next) {
        const char *value = gt_val_getstring(n->val);
        if (!value)
            continue;
        std::string text = value;
        if (text == "/") {
            add_separator(path);
            root = true;
            continue;
        }
        // Only the first value other than "/" loses the "oily" prefix, and the leading slash
        // belongs to that prefix only when no "/" value came before. Later values keep theirs.
        if (first_other) {
            first_other = false;
            const std::string drop = root ? "oily" : "/oily";
            if (text.compare(0, drop.size(), drop) == 0)
                text.erase(0, drop.size());
        }
        if (text == "/") {
            add_separator(path);
            continue;
        }
        size_t start = 0;
        // Using <= lets text that is empty or ends in "/" yield one last empty piece, which
        // append_piece ignores.
        while (start <= text.size()) {
            const size_t slash = text.find('/', start);
            const size_t end = slash == std::string::npos ? text.size() : slash;
            if (!append_piece(path, text.substr(start, end - start)))
                return false;
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
    }
    return path->size() < kPathMax;
}

bool write_object_file(gt_obj_t *obj)
{
    gt_attr_t *name = nullptr, *parent = nullptr;
    if (!gt_obj_findmeta(obj, &name, "name") || !gt_obj_findmeta(obj, &parent, "parent") ||
        !parent->values)
        return false;
    const char *file = gt_val_getstring(name->values ? name->values->val : nullptr);
    // The name has to be a single plain path component, since it is appended to the directory
    // unchanged.
    if (!file || !*file || std::strchr(file, '/') || std::strcmp(file, "..") == 0 ||
        std::strcmp(file, ".") == 0)
        return false;
    std::string dir;
    if (!object_dir(parent, &dir) || !qj_mkdirpath(dir.c_str(), 0775))
        return false;
    const std::string path = dir + file + ".oil";
    // Measured again with the name and ".oil" added; object_dir has only checked the directory
    // part.
    if (path.size() >= kPathMax)
        return false;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE *fp = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!fp) {
        // Saved before close, which may change errno.
        const int why = errno;
        // When fdopen fails the descriptor is still ours to close; once it succeeds, fclose closes
        // it.
        if (fd >= 0)
            close(fd);
        msg_print(0, 52000, MSG_STDERR, "%s: %s\n", ARGDESC_FILE, path.c_str(), ARGDESC_ERRSTR,
                  std::strerror(why));
        return false;
    }
    gt_writer_t w{stream_write, fp};
    const bool written = gt_write_obj(&w, obj, 0) && put(&w, 0, ";") && put(&w, 0, "\n");
    // Closed whether or not the writing worked, and its result counts: buffered text may fail only
    // when it is flushed here.
    const bool closed = std::fclose(fp) == 0;
    if (written && closed)
        return true;
    // Removes the incomplete file. An older file of that name was already truncated by open, so
    // nothing of it is lost at this point.
    unlink(path.c_str());
    return false;
}

}  // namespace

int gt_objlist_write_files(gt_objlist_t list)
{
    if (!list)
        return 0;
    for (gt_objnode *n = list; n; n = n->next)
        if (n->obj && !write_object_file(n->obj))
            return 0;
    return 1;
}
