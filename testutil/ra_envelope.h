// What an agent's answer holds, read as the console reads it: an error
// envelope's message number and text, a list's string, list and map values,
// and one request's envelope owned by an object (testutil/ra_console.h).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testutil/ra_console.h"

namespace ra_envelope {

// The message number of an error envelope's message.
inline int message_number(const gt_obj_t *err)
{
    gt_attr_t *msg = gt_error_findmsg(err);
    return msg ? gt_attrlist_getint(gt_attr_getlist(msg), "id") : -1;
}

inline std::string text_of(const gt_obj_t *err)
{
    const char *t = gt_error_text(err);
    return t ? t : "";
}

// The string values of a list's attribute.
inline std::vector<std::string> strings_of(gt_attrlist_t list, const char *name)
{
    std::vector<std::string> out;
    gt_attr_t *a = nullptr;
    if (!gt_attrlist_findattr(list, &a, name))
        return out;
    gt_cursor_t c;
    gt_cursor_init(&c);
    for (gt_val_t *v = nullptr; gt_attr_nextval(a, &v, &c);)
        if (v->type == GT_STRING)
            out.emplace_back(v->u.s ? v->u.s : "");
    return out;
}

// The attribute lists that are the values of a list attribute.
inline std::vector<gt_attrlist_t> lists_of(gt_attrlist_t list, const char *name)
{
    std::vector<gt_attrlist_t> out;
    gt_attr_t *a = nullptr;
    if (!gt_attrlist_findattr(list, &a, name))
        return out;
    gt_cursor_t c;
    gt_cursor_init(&c);
    for (gt_val_t *v = nullptr; gt_attr_nextval(a, &v, &c);)
        if (v->type == GT_LIST)
            out.push_back(v->u.list);
    return out;
}

inline std::string string_of(gt_attrlist_t list, const char *name)
{
    const char *s = gt_attrlist_getstring(list, name);
    return s ? s : "<none>";
}

// Every string attribute of a list, name to first value.
inline std::map<std::string, std::string> strings_map(gt_attrlist_t list)
{
    std::map<std::string, std::string> out;
    for (gt_attrnode *n = list; n; n = n->next)
        if (n->attr && n->attr->type == GT_STRING && n->attr->values && n->attr->values->val)
            out[n->attr->name] = n->attr->values->val->u.s ? n->attr->values->val->u.s : "";
    return out;
}

// One request's envelope, owned by the object.
struct Answer {
    ra_msg_t msg{-1, {}};
    Answer(Console &console, gt_obj_t *req) : msg(ask(console, req)) {}
    ~Answer()
    {
        if (msg.kind >= 0)
            xdr_ra_msg_t(&__xdr, &msg);
    }
    Answer(const Answer &) = delete;
    Answer &operator=(const Answer &) = delete;
    bool ok() const { return msg.kind == RA_MSG_REPLY; }
    bool failed() const { return msg.kind == RA_MSG_ERROR; }
    int number() const { return failed() ? message_number(msg.u.error) : 0; }
    std::string text() const { return failed() ? text_of(msg.u.error) : "(no error)"; }
    std::vector<gt_obj_t *> objects() const
    {
        std::vector<gt_obj_t *> out;
        if (!ok())
            return out;
        for (gt_objnode *n = msg.u.list; n; n = n->next)
            if (n->obj)
                out.push_back(n->obj);
        return out;
    }
    gt_obj_t *first() const
    {
        auto objs = objects();
        return objs.empty() ? nullptr : objs[0];
    }
};

}  // namespace ra_envelope
