// The Lotus agent served as the console does (testutil/ra_console.h), in a
// system root of its own with the stand-in Notes library's control
// directory; helpers that read the envelopes beside testutil/ra_envelope.h.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "testutil/ra_console.h"
#include "testutil/ra_envelope.h"
#include "testutil/testfiles.h"

namespace {
[[maybe_unused]] void use_console_helpers()
{
    (void)switch_request;
    (void)pam_setup;
    (void)bad_type_body;
    (void)openssl_encipher;
}
}  // namespace

namespace notesagent_test {

using namespace ra_envelope;

// A system root and the stand-in Notes library's control directory.
struct Host {
    std::string root, notes;
    Host()
    {
        root = testutil::make_temp_dir("notesagent_root.");
        notes = testutil::make_temp_dir("notesagent_notes.");
    }
    ~Host()
    {
        testutil::remove_tree(root);
        testutil::remove_tree(notes);
    }
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    AgentSetup setup() const
    {
        AgentSetup s;
        s.program = KRIXNOTESAGENT;
        s.env = {"KRIX_SYSROOT=" + root, "NOTES_STAND_DIR=" + notes};
        return s;
    }
    // A file below the root, with its directories.
    void put(const std::string &path, const std::string &text = "x") const
    {
        mkdirs(path.substr(0, path.rfind('/')));
        std::ofstream(root + path, std::ios::binary) << text;
    }
    void mkdirs(const std::string &path) const
    {
        std::string at = root;
        size_t from = 1;
        while (from <= path.size()) {
            size_t slash = path.find('/', from);
            if (slash == std::string::npos)
                slash = path.size();
            at = root + path.substr(0, slash);
            mkdir(at.c_str(), 0755);
            from = slash + 1;
        }
    }
};

// The string values of every attribute of that name, in order; a valueless
// attribute gives "<none>".
inline std::vector<std::string> all_of(const gt_obj_t *obj, const char *name)
{
    std::vector<std::string> out;
    for (gt_attrnode *n = obj ? obj->attrs : nullptr; n; n = n->next) {
        if (!n->attr || std::string(n->attr->name) != name)
            continue;
        if (!n->attr->values)
            out.emplace_back("<none>");
        for (gt_valnode *v = n->attr->values; v; v = v->next)
            out.emplace_back(v->val && v->val->u.s ? v->val->u.s : "");
    }
    return out;
}

// How many attributes of that name the object holds.
inline size_t count_of(const gt_obj_t *obj, const char *name)
{
    size_t n = 0;
    for (gt_attrnode *a = obj ? obj->attrs : nullptr; a; a = a->next)
        n += a->attr && std::string(a->attr->name) == name;
    return n;
}

// Attribute names but "object_type", in order.
inline std::vector<std::string> names_of(const gt_obj_t *obj)
{
    std::vector<std::string> out;
    for (gt_attrnode *n = obj ? obj->attrs : nullptr; n; n = n->next)
        if (n->attr && std::string(n->attr->name) != "object_type")
            out.emplace_back(n->attr->name);
    return out;
}

}  // namespace notesagent_test
