// Sybase save-set names and the exclude file.
#include "backup/sybase/syb_ssname.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "module/app/tqv_client.h"

namespace {

constexpr const char *Prefix = "SYBASE:";
constexpr uint32_t Stderr = 2;

std::vector<std::string> split(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t slash = text.find('/', at);
        const std::string part = text.substr(at, slash == std::string::npos ? slash : slash - at);
        if (!part.empty())
            out.push_back(part);
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    return out;
}

bool on_server(const syb_db_list *dbs, const std::string &name)
{
    for (int32_t i = 0; dbs && dbs->dbs && i < dbs->count; ++i)
        if (dbs->dbs[i].name && name == dbs->dbs[i].name)
            return true;
    return false;
}

// Posted on standard error and reported to the job daemon as a warning.
void warn(errinfo *warning)
{
    if (!warning)
        return;
    msg_post(Stderr, warning);
    tqv_report_warning_to_jobsdb(warning, Stderr, "krixsave");
    err_free(warning);
}

}  // namespace

std::unique_ptr<syb_ssname> syb_ssname_node_dup(const syb_ssname *node)
{
    if (!node)
        return nullptr;
    try {
        return std::make_unique<syb_ssname>(*node);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void syb_ssname_list_free(std::vector<syb_ssname> *list)
{
    if (list)
        std::vector<syb_ssname>().swap(*list);
}

bool syb_parse_ssname(const char *name, syb_ssname *out)
{
    *out = syb_ssname{};
    const std::vector<std::string> parts = split(name ? name : "");
    if (parts.empty()) {
        msg_print(53022, 53000, Stderr,
                  "Command line error: %s needs to begin with SYBASE:. The command line has the "
                  "form SYBASE:/instance[/dbname].\n",
                  ARGDESC_STRING, name ? name : "");
        return false;
    }
    if (parts[0] != Prefix) {
        msg_print(24214, 53000, Stderr,
                  "Command line error: %s needs to begin with %s. The command line has the form "
                  "SYBASE:/instance[/dbname].\n",
                  ARGDESC_STRING, name, ARGDESC_STRING, Prefix);
        return false;
    }
    if (parts.size() < 2) {
        msg_print(24215, 53000, Stderr,
                  "Command line error: the instance name was not provided in the command line "
                  "%s.  The command line has the form SYBASE:/instance[/dbname].\n",
                  ARGDESC_STRING, name);
        return false;
    }
    out->prefix = parts[0];
    out->instance = parts[1];
    if (parts.size() > 2)
        out->db = parts[2];
    if (parts.size() > 3)
        out->extra = parts[3];
    return true;
}

errinfo *syb_build_ssname_list(const std::vector<std::string> &names, std::vector<syb_ssname> *out)
{
    out->clear();
    for (const std::string &n : names) {
        syb_ssname node;
        if (!syb_parse_ssname(n.c_str(), &node))
            return msg_create(72488, 50000, "The database '%s' did not have a specifier.",
                              ARGDESC_STRING, n.c_str());
        out->push_back(node);
    }
    return nullptr;
}

errinfo *syb_validate_db_list(const std::vector<syb_ssname> &list)
{
    if (list.empty())
        return msg_create(72875, 53000, "Error: No database names were specified..\n");
    bool whole = false, named = false;
    for (const syb_ssname &n : list) {
        if (n.db.size() > static_cast<size_t>(SYB_MAX_DBNAME))
            return msg_create(24206, 53000,
                              "Error: the database name \"%s\" has a length greater than the "
                              "maximum of %d.\n",
                              ARGDESC_STRING, n.db.c_str(), ARGDESC_INT,
                              std::to_string(SYB_MAX_DBNAME).c_str());
        (n.db.empty() ? whole : named) = true;
    }
    if (whole && named)
        return msg_create(24207, 53000,
                          "Error: the command line may specify the entire instance or a list of "
                          "individual databases, but not both.\n");
    for (const syb_ssname &n : list)
        if (n.instance != list.front().instance)
            return msg_create(24208, 53000,
                              "Error: the command line specifies more than one sybase instance.  "
                              "Only a single instance may be supplied with each command line.\n");
    return nullptr;
}

int syb_exclude_list_find(const char *line, const std::vector<std::string> *list)
{
    if (!line || !list)
        return -1;
    return std::find(list->begin(), list->end(), line) != list->end() ? 0 : -1;
}

void free_exclude_list(std::vector<std::string> *list)
{
    if (list)
        std::vector<std::string>().swap(*list);
}

std::vector<std::string> syb_exclude_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(0, std::min<size_t>(line.find_first_of("\r\n"), 12287)));
    return lines;
}

bool read_exclude_file(const char *path, std::vector<std::string> *lines)
{
    lines->clear();
    std::ifstream in(path ? path : "");
    const int error = errno;
    if (!in) {
        msg_print(24143, 53000, Stderr, "Failed to open exclude list file, errno = %d\n",
                  ARGDESC_INT, std::to_string(error).c_str());
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    *lines = syb_exclude_lines(text.str());
    return true;
}

int apply_exclude_file(const char *path, const char *instance, const syb_db_list *server_dbs,
                       std::vector<std::string> *dbs)
{
    // A file that cannot be read excludes nothing, as an empty one does.
    std::vector<std::string> lines;
    read_exclude_file(path, &lines);
    const int applied = apply_exclude_lines(lines, instance, server_dbs, dbs);
    free_exclude_list(&lines);
    return applied;
}

int apply_exclude_lines(const std::vector<std::string> &lines, const char *instance_name,
                        const syb_db_list *server_dbs, std::vector<std::string> *dbs)
{
    const std::string instance = instance_name ? instance_name : "";
    if (lines.empty()) {
        warn(
            msg_create(90851, 2,
                       "WARNING: no entries found in exclude file.  Exclude option is ignored.\n"));
        return -1;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> parts = split(lines[i]);
        const int number = static_cast<int>(i + 1);
        if (parts.empty() || (parts[0] == Prefix && parts.size() < 3))
            warn(msg_create(169250, 52000,
                            "Exclude file contains an empty line (line number %d).\n", ARGDESC_INT,
                            std::to_string(number).c_str()));
        else if (parts[0] == Prefix && parts[1] == instance && parts.size() == 3 &&
                 !on_server(server_dbs, parts[2]))
            warn(msg_create(169248, 52000,
                            "Database '%s' was marked for exclusion but does not exist.\n",
                            ARGDESC_STRING, lines[i].c_str()));
        else if (parts[0] != Prefix || parts[1] != instance || parts.size() != 3)
            warn(msg_create(169247, 52000,
                            "Exclude file contains invalid input '%s' (line number %d).\n",
                            ARGDESC_STRING, lines[i].c_str(), ARGDESC_INT,
                            std::to_string(number).c_str()));
    }
    std::vector<std::string> kept;
    for (const std::string &db : *dbs) {
        const std::string whole = std::string(Prefix) + "/" + instance + "/" + db;
        if (syb_exclude_list_find(whole.c_str(), &lines) == 0)
            msg_print(24141, 52000, Stderr, "Note: Database %s will be excluded from backup \n",
                      ARGDESC_STRING, whole.c_str());
        else
            kept.push_back(db);
    }
    if (kept.empty()) {
        msg_print(24142, 52000, Stderr, "Warning: There is no database to be backed up\n");
        return 0;
    }
    *dbs = kept;
    return 1;
}
