// Error objects: creation, messages, chains, traces, translation and printing.
#include "cvn/libgtb/gt_error.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cvn/libgtb/gt_usage.h"
#include "liblocal/core/qjalloc.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/render.h"
#include "messages/structext.h"

namespace {

constexpr size_t kMaxFormat = 18432;
constexpr int kMaxArgs = 256;

struct ReasonRow {
    int reason;
    const char *literal;
};

const ReasonRow kReasons[] = {
    {0, "15237:No error"},
    {23, "18888:Internal error"},
    {24, "176486:The Convane server could not obtain the required memory for the requested "
         "operation. The cvnd log provides details."},
    {25, "18889:Cannot create thread"},
    {26, "18890:Mutex not created"},
    {27, "18891:Unable to lock mutex"},
    {28, "18892:Environmental error"},
    {29, "18893:File not found"},
    {30, "18894:Directory not found"},
    {31, "18895:User error"},
    {32, "18896:End of file"},
    {33, "18897:I/O error"},
    {34, "18898:Invalid argument"},
    {35, "366:Invalid handle"},
    {37, "18900:Unable to get message data"},
    {38, "18901:Unable to get message type"},
    {39, "18902:Unable to get message ID"},
    {40, "18903:Unknown message type"},
    {41, "18904:Required attribute missing"},
    {42, "18905:Attribute has wrong type"},
    {44, "17024:Unable to connect to server"},
    {45, "18907:Shutdown in progress"},
    {46, "18908:Unable to connect to database"},
    {47, "18909:ODBC Error"},
    {48, "18910:ODBC Integrity Constraint Violation"},
    {49, "308:Operation not supported"},
    {10009, "18924:No database has been started"},
    {10010, "18925:No such object type"},
    {10011, "18926:Duplicate object type name"},
    {10012, "18927:Referenced object does not exist"},
    {10013, "18928:Database contains recoverable error(s)"},
    {10014, "18929:Invalid object"},
    {10015, "18930:Invalid object reference"},
    {10016, "18931:Internal cache in invalid state"},
    {10017, "18932:Not a valid CVN database"},
    {10018, "18933:Invalid configuration"},
    {10020, "18935:No such configuration parameter"},
    {10021, "18936:Access denied"},
    {10022, "18911:no value specified for attribute"},
    {10023, "18912:wrong value type for attribute"},
    {10024, "18913:value is invalid for attribute"},
    {10025, "18914:only one value allowed for attribute"},
    {10026, "18915:value size exceeded for attribute"},
    {10027, "18916:value out of range for attribute"},
    {10028, "18917:attribute is constant"},
    {10030, "18919:attribute is required"},
    {10031, "18920:attribute not specified in otd"},
    {10032, "18921:duplicate attribute specified in object"},
    {10033, "18922:invalid attributes combination"},
    {10034, "18923:type reserved by otd handler"},
    {10041, "18941:Referenced host object does not exist"},
    {10045, "18945:Binding does not exist"},
};

bool is_error(const gt_obj_t *err)
{
    const char *type = err ? gt_attrlist_getstring(err->attrs, "object_type") : nullptr;
    return type && std::strcmp(type, "gterror") == 0;
}

// A literal split into its number and format.
struct Literal {
    int number = -1;
    std::string format;
};

Literal split_literal(const char *literal)
{
    Literal lit;
    const char *colon = std::strchr(literal, ':');
    if (!colon) {
        lit.format = literal;
        return lit;
    }
    const std::string prefix(literal, colon);
    const long number = std::strtol(prefix.c_str(), nullptr, 10);
    if (prefix != "0" && number == 0) {
        lit.number = 0;
        lit.format = literal;
        return lit;
    }
    lit.number = static_cast<int>(number);
    lit.format = colon + 1;
    return lit;
}

// A pool record of the message layer (release with msg_structext_free).
structext *literal_structext(const char *literal, va_list ap)
{
    if (is_structext_xml(literal))
        return msg_xmlstr_to_structext(literal);
    const Literal lit = split_literal(literal);
    va_list copy;
    va_copy(copy, ap);
    structext *st = msg_vstructext_create(lit.number, lit.format.c_str(), copy);
    va_end(copy);
    return st;
}

structext *plain_structext(const char *literal)
{
    const Literal lit = split_literal(literal);
    return msg_structext_new(lit.number, lit.format.c_str(), 0, nullptr, nullptr);
}

// The "msg" list attribute of a structured message.
gt_attr_t *build_msg(int level, const structext *st)
{
    if (!st || (!st->form && level <= 7))
        return nullptr;
    const char *form = st->form ? st->form : "";
    gt_attrlist_t inner = nullptr;
    gt_attrlist_addint(&inner, "level", level == 0 ? 1 : level);
    gt_attrlist_addstring(&inner, "text", form);
    gt_attrlist_addstring(&inner, "form", form);
    gt_attrlist_addint(&inner, "id", st->id);
    if (st->argcount > 0 && st->args) {
        gt_attrlist_addint(&inner, "argcount", st->argcount);
        gt_attr_t *args = gt_attr_new_optional("arg", GT_STRING, nullptr, 0);
        gt_attr_t *descs = gt_attr_new_optional("argdesc", GT_INT, nullptr, 0);
        for (int i = 0; i < st->argcount; ++i) {
            gt_attr_addstring(args, st->args[i]->arg ? st->args[i]->arg : "");
            gt_attr_addvalue(descs, GT_INT, &st->args[i]->argdesc, 0);
        }
        gt_attrlist_addattrptr(&inner, args);
        gt_attrlist_addattrptr(&inner, descs);
        if (const char *text = render_structext("0", st))
            gt_attrlist_setstring(&inner, "text", text);
    }
    return gt_attr_new_list("msg", inner);
}

void replace_msg(gt_obj_t *err, gt_attr_t *msg)
{
    gt_attr_t *old = nullptr;
    if (gt_attrlist_findattr(err->attrs, &old, "msg"))
        gt_attrlist_delattr(&err->attrs, old);
    if (msg)
        gt_attrlist_addattrptr(&err->attrs, msg);
}

// The frames: the trace's list values, or the error's own list.
std::vector<gt_attrlist_t *> frames_of(gt_obj_t *err)
{
    std::vector<gt_attrlist_t *> frames;
    gt_attr_t *trace = gt_error_findtrace(err);
    if (!trace) {
        frames.push_back(&err->attrs);
        return frames;
    }
    for (gt_valnode *n = trace->values; n; n = n->next)
        if (n->val && n->val->type == GT_LIST)
            frames.push_back(&n->val->u.list);
    return frames;
}

gt_attrlist_t *first_frame(gt_obj_t *err)
{
    const std::vector<gt_attrlist_t *> frames = frames_of(err);
    return frames.empty() ? nullptr : frames.front();
}

void record_location(gt_obj_t *err, const char *file, int line)
{
    gt_attrlist_t *frame = first_frame(err);
    if (!frame)
        return;
    if (file)
        gt_attrlist_setstring(frame, "filename", file);
    if (line)
        gt_attrlist_setint(frame, "line", line);
    if (const char *text = gt_error_text(err))
        debugprintf_0("ERROR generated: \"%s\" in file \"%s\" line #%d\n", text, file ? file : "",
                      line);
}

// The inner list of a list attribute's first value, as a place.
gt_attrlist_t *inner_place(gt_attr_t *a)
{
    if (!a || a->type != GT_LIST || !a->values || !a->values->val ||
        a->values->val->type != GT_LIST)
        return nullptr;
    return &a->values->val->u.list;
}

void set_both(gt_obj_t *err, const char *name, int32_t value)
{
    gt_attrlist_setint(&err->attrs, name, value);
    gt_attrlist_t *frame = first_frame(err);
    if (frame && frame != &err->attrs)
        gt_attrlist_setint(frame, name, value);
}

int32_t error_int(const gt_obj_t *err, const char *name)
{
    return is_error(err) ? gt_attrlist_getint(err->attrs, name) : 0;
}

bool translate_msg(const char *language, gt_attr_t *msg)
{
    gt_attrlist_t *inner = inner_place(msg);
    if (!inner)
        return false;
    const char *form = gt_attrlist_getstring(*inner, "form");
    if (!form)
        return true;
    gt_attr_t *id = nullptr;
    if (!gt_attrlist_findattr(*inner, &id, "id") || std::strlen(form) >= kMaxFormat)
        return false;
    const int32_t argcount = gt_attrlist_getint(*inner, "argcount");
    std::vector<int> tags;
    std::vector<const char *> texts;
    if (argcount > 0) {
        gt_attr_t *args = nullptr, *descs = nullptr;
        if (argcount > kMaxArgs || !gt_attrlist_findattr(*inner, &args, "arg") ||
            !gt_attrlist_findattr(*inner, &descs, "argdesc"))
            return false;
        for (gt_valnode *n = args->values; n; n = n->next)
            texts.push_back(gt_val_getstring(n->val) ? gt_val_getstring(n->val) : "");
        for (gt_valnode *n = descs->values; n; n = n->next)
            tags.push_back(gt_val_getint(n->val));
        if (texts.size() < static_cast<size_t>(argcount) ||
            tags.size() < static_cast<size_t>(argcount))
            return false;
    }
    structext *st = msg_structext_new(gt_attr_getint(id), form, argcount > 0 ? argcount : 0,
                                      tags.data(), texts.data());
    if (!st)
        return false;
    bool ok = true;
    if (language && std::strcmp(language, "xml") == 0) {
        char *xml = msg_structext_to_xmlstr(st);
        ok = xml && gt_attrlist_setstring(inner, "text", xml);
        std::free(xml);
    } else {
        const char *text = render_structext(language, st);
        ok = text && gt_attrlist_setstring(inner, "text", text);
    }
    msg_structext_free(st);
    return ok;
}

std::string render_text(const char *text)
{
    return text ? text : "";
}

}  // namespace

gt_obj_t *gt_error_create(const char *file, int line, int severity, int reason)
{
    gt_obj_t *err = nullptr;
    GT_OBJ_ALLOC(&err);
    if (!gt_obj_setstring(err, "object_type", "gterror") ||
        !gt_obj_setint(err, "severity", severity) || !gt_obj_setint(err, "reason", reason)) {
        gt_obj_free(err);
        return nullptr;
    }
    record_location(err, file, line);
    if (const char *literal = gt_error_reason_text(reason)) {
        structext *st = plain_structext(literal);
        replace_msg(err, build_msg(1, st));
        msg_structext_free(st);
    }
    return err;
}

gt_obj_t *gt_error_vnew_errnum(int severity, int reason, int errnum, int level, const char *literal,
                               va_list ap)
{
    // Without a literal the error still goes, with the reason's own text.
    gt_obj_t *err = gt_error_create(nullptr, 0, severity, reason);
    if (!err)
        return nullptr;
    gt_obj_setint(err, "errnum", errnum);
    if (!literal || !*literal)
        return err;
    structext *st = literal_structext(literal, ap);
    replace_msg(err, build_msg(level, st));
    if (st)
        msg_structext_free(st);
    return err;
}

gt_obj_t *gt_error_vadd(gt_obj_t **out, int severity, int reason, int level, const char *literal,
                        va_list ap)
{
    gt_obj_t *err = gt_error_vnew_errnum(severity, reason, 0, level, literal, ap);
    if (!out)
        return err;
    if (!*out) {
        *out = err;
    } else if (err) {
        gt_error_chain(out, err);
        gt_obj_free(err);
    }
    return *out;
}

gt_obj_t *gt_error_from_errinfo(const char *file, int line, errinfo *record)
{
    if (!record)
        return nullptr;
    static const int32_t kSeverity[] = {0, 1, 2, 4, 8, 16};
    const int32_t code = record->code;
    const int32_t digit = (code / 1000) % 10;
    const int32_t severity = (digit >= 1 && digit <= 5) ? kSeverity[digit] : 0;
    gt_obj_t *err = gt_error_create(nullptr, 0, severity, code / 10000 + 9000);
    if (!err)
        return nullptr;
    gt_obj_setint(err, "errnum", code % 1000);
    replace_msg(err, build_msg(1, &record->structext));
    msg_structext_free(&record->structext);
    record_location(err, file, line);
    return err;
}

int gt_error_trace(gt_obj_t **out, const char *file, int line, const char *function,
                   const char *filevers)
{
    if (!out)
        return 0;
    gt_attrlist_t *frame;
    if (!*out) {
        // The new error's own location is the frame.
        *out = gt_error_create(file, line, GT_SEV_FYI, 0);
        if (!*out)
            return 0;
        frame = &(*out)->attrs;
        file = nullptr;
        line = 0;
    } else {
        gt_obj_t *err = *out;
        gt_attr_t *found = nullptr;
        const bool framed = gt_attrlist_findattr(err->attrs, &found, "trace") ||
                            gt_attrlist_findattr(err->attrs, &found, "msg") ||
                            gt_attrlist_findattr(err->attrs, &found, "filename") ||
                            gt_attrlist_findattr(err->attrs, &found, "function");
        frame = &err->attrs;
        if (framed) {
            gt_attr_t *trace = gt_error_findtrace(err);
            if (!trace) {
                gt_attrlist_t first = nullptr;
                gt_attrlist_copyattr(&first, err->attrs, "severity");
                gt_attrlist_copyattr(&first, err->attrs, "reason");
                for (const char *name : {"msg", "filename", "filevers", "line", "function"})
                    gt_attrlist_moveattr(&first, &err->attrs, name);
                trace = gt_attr_new_list("trace", first);
                if (!gt_attrlist_addattrptr(&err->attrs, trace))
                    return 0;
            }
            gt_val_t *fresh = gt_val_new_list(nullptr);
            gt_vallist_insertvalptr(&trace->values, fresh);
            frame = &fresh->u.list;
        }
    }
    bool ok = true;
    if (file)
        ok = gt_attrlist_setstring(frame, "filename", file) && ok;
    if (line)
        ok = gt_attrlist_setint(frame, "line", line) && ok;
    if (function)
        ok = gt_attrlist_setstring(frame, "function", function) && ok;
    if (filevers)
        ok = gt_attrlist_setstring(frame, "filevers", filevers) && ok;
    return ok ? 1 : 0;
}

int gt_error_chain(gt_obj_t **out, const gt_obj_t *err)
{
    if (!out)
        return 0;
    if (!err)
        return 1;
    if (!*out)
        return gt_obj_copy(out, err);
    gt_obj_t *held = *out;
    int32_t severity = gt_attrlist_getint(held->attrs, "severity");
    if (held->attrs) {
        gt_attr_t *next = gt_attr_new_list("next", held->attrs);
        held->attrs = nullptr;
        gt_attrlist_t *older = inner_place(next);
        gt_attr_t *max = nullptr;
        if (gt_attrlist_findattr(*older, &max, "max_severity")) {
            severity = gt_attr_getint(max);
            gt_attrlist_delattr(older, max);
        }
        gt_attrlist_addcopies(&held->attrs, err->attrs);
        // The older error hangs at the end of the newer one's own chain.
        gt_attrlist_t *place = &held->attrs;
        gt_attr_t *inner = nullptr;
        while (gt_attrlist_findattr(*place, &inner, "next") && inner_place(inner))
            place = inner_place(inner);
        if (!gt_attrlist_addattrptr(place, next)) {
            gt_attr_free(next);
            return 0;
        }
    } else {
        gt_attrlist_addcopies(&held->attrs, err->attrs);
    }
    gt_attrlist_setstring(&held->attrs, "object_type", "gterror");
    gt_attr_t *top = nullptr;
    const int32_t newer = gt_attrlist_findattr(held->attrs, &top, "max_severity")
                              ? gt_attr_getint(top)
                              : gt_attrlist_getint(held->attrs, "severity");
    if (newer > severity)
        severity = newer;
    if (severity)
        return gt_attrlist_setint(&held->attrs, "max_severity", severity);
    return 1;
}

int32_t gt_error_severity(const gt_obj_t *err)
{
    return error_int(err, "severity");
}

int32_t gt_error_reason(const gt_obj_t *err)
{
    return error_int(err, "reason");
}

int32_t gt_error_errnum(const gt_obj_t *err)
{
    return error_int(err, "errnum");
}

int gt_error_set_severity(gt_obj_t *err, int32_t severity)
{
    if (!err)
        return 0;
    set_both(err, "severity", severity);
    return 1;
}

int gt_error_set_reason(gt_obj_t *err, int32_t reason)
{
    if (!err)
        return 0;
    set_both(err, "reason", reason);
    return 1;
}

int gt_error_set_errnum(gt_obj_t *err, int32_t errnum)
{
    if (!err)
        return 0;
    set_both(err, "errnum", errnum);
    return 1;
}

gt_attr_t *gt_error_findmsg(const gt_obj_t *err)
{
    if (!is_error(err))
        return nullptr;
    gt_attr_t *msg = nullptr;
    if (gt_attrlist_findattr(err->attrs, &msg, "msg"))
        return msg;
    for (gt_attrlist_t *frame : frames_of(const_cast<gt_obj_t *>(err)))
        if (gt_attrlist_findattr(*frame, &msg, "msg"))
            return msg;
    return nullptr;
}

char *gt_error_text(const gt_obj_t *err)
{
    return gt_attr_getmemberstring(gt_error_findmsg(err), "text");
}

int32_t gt_error_level(const gt_obj_t *err)
{
    return gt_attr_getmemberint(gt_error_findmsg(err), "level");
}

gt_attr_t *gt_error_findtrace(const gt_obj_t *err)
{
    gt_attr_t *trace = nullptr;
    return (err && gt_attrlist_findattr(err->attrs, &trace, "trace")) ? trace : nullptr;
}

int gt_error_vsetmsg(gt_obj_t *err, int level, const char *literal, va_list ap)
{
    if (!err || !literal)
        return 0;
    structext *st = literal_structext(literal, ap);
    gt_attr_t *msg = build_msg(level, st);
    if (st)
        msg_structext_free(st);
    if (!msg)
        return 0;
    replace_msg(err, msg);
    return 1;
}

gt_attr_t *gt_msgattr_new(int level, const char *literal, va_list ap)
{
    const char *colon = literal ? std::strchr(literal, ':') : nullptr;
    if (!colon)
        return nullptr;
    const int number = static_cast<int>(
        std::strtol(std::string(literal, colon).c_str(), nullptr, 10));
    va_list copy;
    va_copy(copy, ap);
    structext *st = msg_vstructext_create(number, colon + 1, copy);
    va_end(copy);
    gt_attr_t *msg = build_msg(level, st);
    if (st)
        msg_structext_free(st);
    return msg;
}

const char *gt_error_reason_text(int reason)
{
    for (const ReasonRow &row : kReasons)
        if (row.reason == reason)
            return row.literal;
    return nullptr;
}

const char *gt_error_severity_name(int severity)
{
    switch (severity) {
    case GT_SEV_FYI:
        return "fyi";
    case GT_SEV_WARNING:
        return "warning";
    case GT_SEV_RETRYABLE:
        return "retryable error";
    case GT_SEV_RECOVERABLE:
        return "recoverable error";
    case GT_SEV_FATAL:
        return "fatal error";
    default:
        return "??";
    }
}

int gt_error_msg_severity(int severity)
{
    switch (severity) {
    case GT_SEV_FYI:
        return 1;
    case GT_SEV_WARNING:
        return 6;
    case GT_SEV_RETRYABLE:
    case GT_SEV_RECOVERABLE:
        return 3;
    case GT_SEV_FATAL:
        return 2;
    default:
        return 0;
    }
}

int gt_error_translate(const char *language, gt_obj_t *err)
{
    gt_attr_t *msg = gt_error_findmsg(err);
    if (!msg)
        return 0;
    bool ok = translate_msg(language, msg);
    gt_attr_t *next = nullptr;
    if (gt_attrlist_findattr(err->attrs, &next, "next")) {
        gt_attr_t *older = gt_attr_findmember(next, "msg");
        if (older)
            ok = translate_msg(language, older) && ok;
    }
    return ok ? 1 : 0;
}

char *gt_error_fulltext(const gt_obj_t *err)
{
    std::vector<gt_attrlist_t> chain;
    for (gt_attrlist_t list = err ? err->attrs : nullptr; list;) {
        chain.push_back(list);
        gt_attr_t *next = nullptr;
        list = gt_attrlist_findattr(list, &next, "next") ? gt_attr_getlist(next) : nullptr;
    }
    std::string text;
    bool any = false;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        gt_attr_t *msg = nullptr;
        if (!gt_attrlist_findattr(*it, &msg, "msg"))
            continue;
        const char *line_text = gt_attr_getmemberstring(msg, "text");
        if (!line_text)
            continue;
        if (any)
            text += '\n';
        any = true;
        const char *file = gt_attrlist_getstring(*it, "filename");
        const int32_t line = gt_attrlist_getint(*it, "line");
        if (file && line)
            text += std::string(file) + " line " + std::to_string(line) + " : ";
        text += line_text;
    }
    return xstrdup(any ? text.c_str() : "<no error text>\n");
}

void gt_error_print(const gt_obj_t *err)
{
    char *text = gt_error_fulltext(err);
    for (char *line = text; line && *line;) {
        char *end = std::strchr(line, '\n');
        if (end)
            *end = '\0';
        msg_print(0, 52000, MSG_STDERR, "%s\n", ARGDESC_STRING, line);
        line = end ? end + 1 : nullptr;
    }
    std::free(text);
}

int gt_error_collect_text(const gt_obj_t *err, char **text, int32_t *level)
{
    if (!err || !text)
        return 0;
    std::string high;
    const char *low = nullptr;
    int32_t highest = 1;
    for (gt_attrlist_t *frame : frames_of(const_cast<gt_obj_t *>(err))) {
        gt_attr_t *msg = nullptr;
        if (!gt_attrlist_findattr(*frame, &msg, "msg"))
            continue;
        const int32_t lvl = gt_attr_getmemberint(msg, "level");
        if (lvl > highest)
            highest = lvl;
        const char *t = gt_attr_getmemberstring(msg, "text");
        if (!t)
            continue;
        if (lvl >= 8) {
            if (!high.empty())
                high += " : ";
            high += t;
        } else if (!low) {
            low = t;
        }
    }
    if (!high.empty())
        *text = xstrdup(high.c_str());
    else
        *text = low ? xstrdup(low) : nullptr;
    if (level)
        *level = highest;
    return 1;
}

int gt_error_flatten(gt_obj_t *err)
{
    char *text = nullptr;
    int32_t level = 1;
    if (!gt_error_collect_text(err, &text, &level))
        return 0;
    if (gt_attr_t *trace = gt_error_findtrace(err))
        gt_attrlist_delattr(&err->attrs, trace);
    if (text) {
        structext *st = plain_structext(text);
        replace_msg(err, build_msg(level, st));
        msg_structext_free(st);
    }
    std::free(text);
    return 1;
}

void gt_error_fprint_trace(FILE *stream, const gt_obj_t *err)
{
    if (!err)
        return;
    FILE *fp = stream ? stream : stderr;
    int n = 0;
    for (gt_attrlist_t *frame : frames_of(const_cast<gt_obj_t *>(err))) {
        ++n;
        std::string line;
        for (int i = 0; i < n; ++i)
            line += render_text(render_string(19827, nullptr, "%c", ARGDESC_CHAR, "."));
        const char *file = gt_attrlist_getstring(*frame, "filename");
        const char *vers = gt_attrlist_getstring(*frame, "filevers");
        const char *function = gt_attrlist_getstring(*frame, "function");
        line += render_text(render_string(19828, nullptr, "%s[%s]:%i:%s()", ARGDESC_STRING,
                                          file ? file : "???", ARGDESC_STRING, vers ? vers : "",
                                          ARGDESC_INT, inttostr(gt_attrlist_getint(*frame, "line")),
                                          ARGDESC_STRING, function ? function : "?"));
        gt_attr_t *msg = nullptr;
        const char *text = gt_attrlist_findattr(*frame, &msg, "msg")
                               ? gt_attr_getmemberstring(msg, "text")
                               : nullptr;
        const std::string what = text ? std::string(text)
                                      : render_text(render_string(19830, nullptr, "<return>"));
        line += render_text(render_string(19829, nullptr, " - %s", ARGDESC_STRING, what.c_str()));
        std::fprintf(fp, "%s\n", line.c_str());
    }
    std::fputs("\n", fp);
}

void gt_error_fprint(FILE *stream, const char *prefix, const gt_obj_t *err)
{
    if (!err)
        return;
    FILE *fp = stream ? stream : stderr;
    const int32_t severity = gt_error_severity(err);
    const bool shown = severity == GT_SEV_FATAL     ? true
                       : severity == GT_SEV_WARNING ? Debug > 2
                       : severity == GT_SEV_FYI     ? Debug > 4
                                                    : Debug > 0;
    if (!shown)
        return;
    std::string line;
    if (prefix)
        line = std::string(prefix) + " ";
    line += gt_error_severity_name(severity);
    if (const int32_t reason = gt_error_reason(err))
        line += render_text(
            render_string(19824, nullptr, ", reason %d", ARGDESC_INT, inttostr(reason)));
    line += ": ";
    char *text = nullptr;
    gt_error_collect_text(err, &text, nullptr);
    line += text ? render_text(render_string(4690, nullptr, "%s\n", ARGDESC_STRING, text))
                 : render_text(render_string(19825, nullptr, "<no error text>\n"));
    std::free(text);
    std::fputs(line.c_str(), fp);
    if (Debug >= 6)
        gt_error_fprint_trace(fp, err);
}

// ---- The C-variadic engines of the checked fronts ----

gt_obj_t *gt_error_engine::gt_error_new(int severity, int reason, int level, const char *literal,
                                        ...)
{
    va_list ap;
    va_start(ap, literal);
    gt_obj_t *err = gt_error_vnew_errnum(severity, reason, 0, level, literal, ap);
    va_end(ap);
    return err;
}

gt_obj_t *gt_error_engine::gt_error_new_errnum(int severity, int reason, int errnum, int level,
                                               const char *literal, ...)
{
    va_list ap;
    va_start(ap, literal);
    gt_obj_t *err = gt_error_vnew_errnum(severity, reason, errnum, level, literal, ap);
    va_end(ap);
    return err;
}

gt_obj_t *gt_error_engine::gt_error_add(gt_obj_t **out, int severity, int reason, int level,
                                        const char *literal, ...)
{
    va_list ap;
    va_start(ap, literal);
    gt_obj_t *err = gt_error_vadd(out, severity, reason, level, literal, ap);
    va_end(ap);
    return err;
}

int gt_error_engine::gt_error_setmsg(gt_obj_t *err, int level, const char *literal, ...)
{
    va_list ap;
    va_start(ap, literal);
    const int ok = gt_error_vsetmsg(err, level, literal, ap);
    va_end(ap);
    return ok;
}

gt_attr_t *gt_error_engine::gt_msgattr_create(int level, const char *literal, ...)
{
    va_list ap;
    va_start(ap, literal);
    gt_attr_t *msg = gt_msgattr_new(level, literal, ap);
    va_end(ap);
    return msg;
}
