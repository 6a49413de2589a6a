// The Informix agent served as the console does (testutil/ra_console.h): a
// system root with the installer's directory list, an installation whose
// bin directory holds the stand-in onstat and dbaccess and whose onbar
// directory their fixtures; helpers that read the envelopes.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "testutil/ra_console.h"
#include "testutil/testfiles.h"

namespace {
// The console helpers these tests do not need count as used.
[[maybe_unused]] void use_console_helpers()
{
    (void)switch_request;
    (void)pam_setup;
    (void)bad_type_body;
    (void)openssl_encipher;
}
}  // namespace

namespace ifxagent_test {

// A system root and one Informix installation.
struct Host {
    std::string root, home;
    Host()
    {
        root = testutil::make_temp_dir("ifxagent_root.");
        home = testutil::make_temp_dir("ifxagent_home.");
        for (const std::string &d : {root + "/INFORMIXTMP", home + "/bin", home + "/onbar"})
            mkdir(d.c_str(), 0755);
        EXPECT_EQ(symlink(ONSTAT, (home + "/bin/onstat").c_str()), 0);
        EXPECT_EQ(symlink(DBACCESS, (home + "/bin/dbaccess").c_str()), 0);
        dirs(home + "\n");
    }
    ~Host()
    {
        testutil::remove_tree(root);
        testutil::remove_tree(home);
    }
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    void dirs(const std::string &text) const { put(root + "/INFORMIXTMP/.infxdirs", text); }
    void onbar(const std::string &name, const std::string &text) const
    {
        put(home + "/onbar/" + name, text);
    }
    static void put(const std::string &path, const std::string &text)
    {
        FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr) << path;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    AgentSetup setup(std::vector<std::string> more = {}) const
    {
        AgentSetup s;
        s.program = KRIXIFXAGENT;
        s.env = {"KRIX_SYSROOT=" + root};
        s.env.insert(s.env.end(), more.begin(), more.end());
        return s;
    }
};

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

}  // namespace ifxagent_test
