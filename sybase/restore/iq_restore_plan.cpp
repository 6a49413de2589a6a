// The SAP IQ restore's entries, chains and RESTORE DATABASE statements.
#include "sybase/restore/iq_restore_plan.h"

#include <cstdlib>
#include <cstring>

#include "backup/iq/iq_client.h"
#include "backup/iq/iq_envfile.h"
#include "messages/msglog.h"
#include "qvr/lib/jobs/jobvocab.h"

namespace {

void insert_sorted(iq_backup_list *list, const iq_backup_entry &e)
{
    auto at = list->end();
    while (at != list->begin() && (at - 1)->time > e.time)
        --at;
    list->insert(at, e);
}

// A value written as configured must not end its quotes or the statement.
bool plain_value(const std::string &v)
{
    for (unsigned char c : v)
        if (c == '\'' || c == '"' || c == ';' || c < 0x20 || c == 0x7f)
            return false;
    return true;
}

// As plain_value, or such a text between single quotes.
bool clause_value(const std::string &v)
{
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'')
        return plain_value(v.substr(1, v.size() - 2));
    return plain_value(v);
}

}  // namespace

iq_backup_entry iq_entry_from_info(const char *info, int64_t time)
{
    iq_backup_entry e;
    e.time = time;
    info = info ? info : "";
    const char *colon = std::strchr(info, ':');
    if (*info >= '0' && *info <= '9')
        e.type = std::atoi(info);
    if (colon && colon[1]) {
        std::string name(colon + 1);
        name = name.substr(0, name.find(':'));
        e.level = nametolevel(name.c_str());
    }
    return e;
}

int iq_list_walk::add(iq_backup_list *list, const char *info, int64_t time)
{
    const iq_backup_entry e = iq_entry_from_info(info, time);
    switch (selective_type) {
    case 0:
        if (time <= newest_full)
            return 0;
        if (e.level == 0 && e.type == 0)
            newest_full = time;
        break;
    case 1:
        if (time <= newest_full || (e.type != 0 && e.type != 1))
            return 0;
        if (e.level == 0)
            newest_full = time;
        break;
    case 2:
    case 3:
        break;
    default:
        return 0;
    }
    insert_sorted(list, e);
    return 1;
}

int iq_last_full(const iq_backup_list &list)
{
    for (size_t i = list.size(); i-- > 0;)
        if (list[i].level == 0)
            return static_cast<int>(i);
    return -1;
}

iq_backup_list iq_restore_chain(const iq_backup_list &list)
{
    const int start = iq_last_full(list);
    if (start < 0)
        return {};
    size_t from = static_cast<size_t>(start) + 1;
    for (size_t i = list.size(); i-- > from;)
        if (list[i].level == 1) {
            from = i;
            break;
        }
    iq_backup_list chain{list[static_cast<size_t>(start)]};
    chain.insert(chain.end(), list.begin() + static_cast<long>(from), list.end());
    return chain;
}

const char *iq_level_name(int32_t level)
{
    switch (level) {
    case 0:
        return "full";
    case 1:
        return "cumulative";
    case 10:
        return "incremental";
    default:
        return "unknown";
    }
}

std::string iq_build_restore_statement(const iq_options &o, const iq_statement_flags &f,
                                       const iq_backup_entry &entry)
{
    if (!o.database || !iq_plain_sql_name(o.database->name.c_str()))
        return "";
    const std::string &db = o.database->name;
    const std::string spec = create_iq_lib_specifier(db.c_str(), static_cast<time_t>(entry.time),
                                                     entry.level, &o);
    if (spec.empty())
        return "";
    std::vector<std::string> words = {"RESTORE DATABASE", "'" + db + "'"};
    if (o.selective_type == 2 && !o.database->readonly_dbspaces.empty()) {
        if (!iq_plain_sql_name(o.database->readonly_dbspaces.front().c_str()))
            return "";
        words.insert(words.end(), {"READONLY DBSPACES", o.database->readonly_dbspaces.front()});
    } else if (o.selective_type == 3 && !o.database->readonly_dbfiles.empty()) {
        if (!plain_value(o.database->readonly_dbfiles.front()))
            return "";
        words.insert(words.end(), {"READONLY FILES", o.database->readonly_dbfiles.front()});
    }
    words.insert(words.end(), {"FROM", spec});
    if (f.pit) {
        if (!f.timestamp.empty()) {
            if (!clause_value(f.timestamp))
                return "";
            // A configuration file's value loses its quotes; the server
            // takes the timestamp only as a string.
            const bool quoted = f.timestamp.size() >= 2 && f.timestamp.front() == '\'';
            words.insert(words.end(), {"RECOVER UNTIL TIMESTAMP",
                                       quoted ? f.timestamp : "'" + f.timestamp + "'"});
        } else if (!f.offset.empty()) {
            if (!clause_value(f.offset))
                return "";
            words.insert(words.end(), {"RECOVER UNTIL OFFSET", f.offset});
        } else {
            msg_print(186361, 53000, 1,
                      "********\nOffset is not set for the point-in-time restore.\n********\n");
            return "";
        }
        if (!plain_value(f.log_path))
            return "";
        words.insert(words.end(), {"USING LOG PATH", "'" + f.log_path + "'"});
    }
    if (f.overwrite)
        words.push_back("OVERWRITE EXISTING");
    if (f.clear_log)
        words.push_back("CLEAR LOG");
    std::string out;
    for (const std::string &w : words)
        out += w + " ";
    return out;
}
