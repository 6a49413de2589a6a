// The my.cnf model's reader, writer and search.
#include "backup/mysql/mysql_cnf_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

#include "backup/mysql/mysql_exceptions.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/debug.h"

namespace {

constexpr const char *Parse_where = "MySQLCnfUtil::parse";
constexpr const char *Write_where = "MySQLCnfUtil::writeToFile";

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view strip(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The line up to its first "#" that is not inside quotes, as MySQL's own
// reader cuts it (a backslash inside quotes escapes the next character).
// Quotes count only after the option's name, so a stray quote in a name
// cannot hide a comment.
std::string_view cut_comment(std::string_view s)
{
    if (s.empty())
        return s;
    size_t name_end = s.front() == '[' ? 0 : s.find_first_of(" \t=");
    if (name_end == std::string_view::npos)
        name_end = s.size();
    size_t hash = s.substr(0, name_end).find('#');
    if (hash != std::string_view::npos)
        return s.substr(0, hash);
    char quote = 0;
    bool escape = false;
    for (size_t i = name_end; i < s.size(); ++i) {
        char c = s[i];
        if ((c == '\'' || c == '"') && !escape) {
            if (!quote)
                quote = c;
            else if (quote == c)
                quote = 0;
        }
        if (!quote && c == '#')
            return s.substr(0, i);
        escape = quote && c == '\\' && !escape;
    }
    return s;
}

// The value as MySQL reads it: enclosing matching quotes removed, then the
// escapes \b \t \n \r \\ \s \" \' resolved; any other backslash is kept.
std::string unquote(std::string_view v)
{
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        char next = v[++i];
        switch (next) {
        case 'b':
            out += '\b';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 's':
            out += ' ';
            break;
        case '\\':
        case '"':
        case '\'':
            out += next;
            break;
        default:
            out += '\\';
            out += next;
        }
    }
    return out;
}

bool needs_quotes(std::string_view v)
{
    if (is_blank(v.front()) || is_blank(v.back()))
        return true;
    for (char c : v)
        if (c == '#' || c == '"' || c == '\'' || c == '\\' || c == '\n' || c == '\r' || c == '\b' ||
            c == '\t')
            return true;
    return false;
}

std::string quoted(std::string_view v)
{
    std::string out = "\"";
    for (char c : v) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

void parse_option(std::string_view line, bool normalise,
                  std::map<std::string, std::string> &section)
{
    size_t end = line.find_first_of(" \t=");
    std::string name(line.substr(0, end));
    if (name.empty())
        return;
    if (normalise)
        for (char &c : name)
            if (c == '-')
                c = '_';
    std::string value;
    size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
        std::string_view rest = strip(line.substr(eq + 1));
        value = rest.empty() ? std::string(" ") : unquote(rest);
    }
    section[name] = value;
}

void write_all(int fd, const std::string &text, const std::string &path)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw ostrel::MySQLAPICnfFileException(Write_where,
                                                   "Failed to write to MySQL config file: " + path);
        done += static_cast<size_t>(n);
    }
}

}  // namespace

namespace MySQLCnfUtil {

MySQLCnfModel parse_text(const std::string &text, const std::string &path, bool normalise)
{
    MySQLCnfModel model;
    std::string current;
    std::istringstream in(text);
    std::string raw;
    while (std::getline(in, raw)) {
        std::string_view line = strip(raw);
        if (!line.empty() && line.front() == '!') {
            model.directives[current].emplace_back(line);
            continue;
        }
        line = strip(cut_comment(line));
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            if (close == std::string_view::npos)
                throw ostrel::MySQLAPICnfFileParseException(Parse_where, path, "Missing section ]",
                                                            std::string(line));
            current = std::string(line.substr(1, close - 1));
            model.sections[current];
            continue;
        }
        parse_option(line, normalise, model.sections[current]);
    }
    return model;
}

MySQLCnfModel parse(const std::string &path, bool normalise)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (!in || !(text << in.rdbuf()) || in.bad())
        throw ostrel::MySQLAPICnfFileException(Parse_where,
                                               "Failed to open MySQL config file: " + path);
    return parse_text(text.str(), path, normalise);
}

std::string to_text(const MySQLCnfModel &model)
{
    std::string out;
    auto directives_of = [&](const std::string &name) {
        auto it = model.directives.find(name);
        if (it != model.directives.end())
            for (const std::string &d : it->second)
                out += d + "\n";
    };
    // Directives before any header come first, where they were read.
    if (!model.sections.count(""))
        directives_of("");
    for (const auto &[name, options] : model.sections) {
        out += "[" + name + "]\n";
        for (const auto &[option, value] : options) {
            out += option;
            if (value == " ")
                out += " =  ";
            else if (!value.empty())
                out += " = " + (needs_quotes(value) ? quoted(value) : value);
            out += "\n";
        }
        directives_of(name);
    }
    for (const auto &[name, lines] : model.directives)
        if (!name.empty() && !model.sections.count(name))
            for (const std::string &d : lines)
                out += d + "\n";
    return out;
}

void writeToFile(const MySQLCnfModel &model, const std::string &path)
{
    std::string text = to_text(model);
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0)
        throw ostrel::MySQLAPICnfFileException(Write_where,
                                               "Failed to write to MySQL config file: " + path);
    try {
        if (fchmod(fd, 0600) != 0)
            throw ostrel::MySQLAPICnfFileException(Write_where,
                                                   "Failed to modify the file permission: " + path);
        write_all(fd, text, path);
        if (fsync(fd) != 0)
            throw ostrel::MySQLAPICnfFileException(Write_where,
                                                   "Failed to write to MySQL config file: " + path);
    } catch (...) {
        close(fd);
        unlink(temp.c_str());
        throw;
    }
    if (close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        throw ostrel::MySQLAPICnfFileException(Write_where,
                                               "Failed to write to MySQL config file: " + path);
    }
    if (qj_debug_on(5)) {
        auto client = model.sections.find("client");
        if (client != model.sections.end()) {
            auto user = client->second.find("user");
            if (user != client->second.end())
                DPRINTF(5, "Client user name is %s \n", user->second.c_str());
        }
    }
}

std::vector<std::string> findCnfFiles()
{
    std::vector<std::string> found;
    for (const char *location : {"/etc/my.cnf", "/etc/mysql/my.cnf", "/usr/etc/my.cnf"}) {
        std::string path = qj_syspath(location);
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            found.push_back(path);
        }
    }
    return found;
}

}  // namespace MySQLCnfUtil
