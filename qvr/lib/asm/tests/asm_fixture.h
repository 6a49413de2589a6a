// What the directive tests share: a dump of a directive state that walks
// its segment starts itself, and a temporary directory.
#pragma once

#include <string>

#include "qvr/lib/asm/asm_registry.h"
#include "testutil/testfiles.h"

namespace asmtest {

// One line per directive: mark, words, ':', patterns joined by '|'.
inline std::string dump(const dirasm &d)
{
    std::string out;
    char mark = ' ';
    for (const asmspec *s = d.first; s; s = s->next) {
        if (s == d.plus && mark == ' ')
            mark = '+';
        if (s == d.inherited)
            mark = 'I';
        out += mark;
        for (const idlist *w = s->a_name; w; w = w->next)
            out += std::string(" ") + w->name;
        out += " :";
        for (const idlist *f = s->a_files; f; f = f->next)
            out += std::string(f == s->a_files ? " " : "|") + f->name;
        out += "\n";
    }
    return out;
}

struct TempDir {
    std::string path = testutil::make_real_temp_dir("asmtest");
    ~TempDir() { testutil::remove_tree(path); }
};

}  // namespace asmtest
