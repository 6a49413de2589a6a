// A Sybase run's save-set names and exclude file: the first line is parsed
// as a name and a list check runs on it; the rest is an exclude file
// applied to a fixed server list, which must keep only databases it had;
// a parsed name copies whole and every exclude line is found as itself.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "backup/sybase/syb_ssname.h"
#include "messages/errtype.h"
#include "messages/msglog.h"

namespace {
void quiet(const char *) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    msg_callback_set(quiet);
    const std::string text(reinterpret_cast<const char *>(data), size);
    const size_t cut = text.find('\n');
    const std::string name = text.substr(0, cut);
    syb_ssname node;
    if (syb_parse_ssname(name.c_str(), &node)) {
        if (node.prefix != "SYBASE:" || node.instance.empty() ||
            node.instance.find('/') != std::string::npos || node.db.find('/') != std::string::npos)
            __builtin_trap();
        std::unique_ptr<syb_ssname> copy = syb_ssname_node_dup(&node);
        if (!copy || copy->prefix != node.prefix || copy->instance != node.instance ||
            copy->db != node.db || copy->extra != node.extra)
            __builtin_trap();
        std::vector<syb_ssname> list;
        if (errinfo *e = syb_build_ssname_list({name, name}, &list))
            err_free(e);
        if (errinfo *e = syb_validate_db_list(list))
            err_free(e);
        syb_ssname_list_free(&list);
        if (!list.empty())
            __builtin_trap();
    }
    char master[] = "master", pubs2[] = "pubs2", sales[] = "sales";
    syb_db_info infos[] = {{master, 1, 0, 0, 0, 0}, {pubs2, 4, 0, 0, 0, 0}, {sales, 5, 0, 0, 0, 0}};
    const syb_db_list server{3, infos};
    const std::vector<std::string> before = {"master", "pubs2", "sales"};
    std::vector<std::string> dbs = before;
    const std::vector<std::string> lines = syb_exclude_lines(
        cut == std::string::npos ? "" : text.substr(cut + 1));
    // Every line read is found as itself.
    for (const std::string &line : lines)
        if (line.find('\0') == std::string::npos &&
            syb_exclude_list_find(line.c_str(), &lines) != 0)
            __builtin_trap();
    const int r = apply_exclude_lines(lines, node.instance.empty() ? "ASE1" : node.instance.c_str(),
                                      &server, &dbs);
    for (const std::string &db : dbs)
        if (std::find(before.begin(), before.end(), db) == before.end())
            __builtin_trap();
    if (r != 1 && dbs != before)
        __builtin_trap();
    return 0;
}
