// Temporaries named after their maker; the sweep of those whose maker has ended.
#include "liblocal/fs/qjstale.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr size_t Program_max = 15;
constexpr size_t Random_chars = 8;
constexpr char Alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// Fields 3 (the state) and 22 (the start time) of /proc/<pid>/stat, after
// the command in parentheses, which may hold anything; false when the
// process or the fields are not there.
bool read_stat(pid_t pid, char *state, uint64_t *start)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[1024];
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return false;
    buf[n] = '\0';
    const char *p = std::strrchr(buf, ')');
    if (!p || p[1] != ' ' || !p[2])
        return false;
    *state = p[2];
    // Fields 3 to 21 lie between the command and the start time.
    for (int field = 2; field < 22 && p; ++field)
        p = std::strchr(p + 1, ' ');
    unsigned long long value = 0;
    if (!p || std::sscanf(p + 1, "%llu", &value) != 1)
        return false;
    *start = value;
    return true;
}

uint64_t start_of(pid_t pid)
{
    char state = 0;
    uint64_t start = 0;
    return read_stat(pid, &state, &start) ? start : 0;
}

bool program_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

std::string program_name()
{
    std::string name = program_invocation_short_name ? program_invocation_short_name : "";
    if (name.size() > Program_max)
        name.resize(Program_max);
    for (char &c : name)
        if (!program_char(c))
            c = '_';
    return name.empty() ? "_" : name;
}

bool all_digits(std::string_view text)
{
    if (text.empty() || text.size() > 20)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The last dot-separated field of text, which loses it and its dot.
std::string_view take_last(std::string_view *text)
{
    const size_t dot = text->rfind('.');
    if (dot == std::string_view::npos) {
        std::string_view all = *text;
        *text = {};
        return all;
    }
    std::string_view field = text->substr(dot + 1);
    *text = text->substr(0, dot);
    return field;
}

bool ends_with(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

std::string qj_owner_tag()
{
    // Per thread, so no lock; a child after fork makes its own.
    thread_local pid_t made_for = 0;
    thread_local std::string tag;
    const pid_t self = getpid();
    if (made_for != self) {
        tag = program_name() + "." + std::to_string(static_cast<long>(self)) + "." +
              std::to_string(static_cast<unsigned long long>(start_of(self)));
        made_for = self;
    }
    return tag;
}

std::string qj_owned_part()
{
    static std::atomic<uint64_t> counter{0};
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits)
        bits = static_cast<uint64_t>(getpid()) * 0x9e3779b97f4a7c15ull;
    // Never the same twice here, whatever the random source gave.
    bits ^= counter.fetch_add(1) * 0xbf58476d1ce4e5b9ull;
    std::string part = qj_owner_tag() + ".";
    for (size_t i = 0; i < Random_chars; ++i, bits /= 36)
        part.push_back(Alphabet[bits % 36]);
    return part;
}

bool qj_owned_part_parse(std::string_view text, pid_t *pid, uint64_t *start)
{
    const std::string_view random = take_last(&text);
    if (random.size() != Random_chars)
        return false;
    for (char c : random)
        if (!std::strchr(Alphabet, c))
            return false;
    const std::string_view started = take_last(&text);
    const std::string_view id = take_last(&text);
    // What is left is the program's name: no dot, so the fields are exact.
    if (text.empty() || text.size() > Program_max || !all_digits(started) || !all_digits(id) ||
        id.size() > 10)
        return false;
    for (char c : text)
        if (!program_char(c))
            return false;
    const long long p = std::stoll(std::string(id));
    if (p <= 0 || p > 0x7fffffff)
        return false;
    *pid = static_cast<pid_t>(p);
    *start = std::stoull(std::string(started));
    return true;
}

bool qj_owner_gone(pid_t pid, uint64_t start)
{
    if (pid <= 0)
        return false;
    // The start time says whether the pid is still the maker's; one that
    // has ended and waits to be reaped holds nothing any more.
    char state = 0;
    uint64_t now = 0;
    if (read_stat(pid, &state, &now))
        return now != start || state == 'Z' || state == 'X';
    // No word from /proc: gone only when no process answers to the pid
    // (another user's answers too, with EPERM).
    return kill(pid, 0) != 0 && errno == ESRCH;
}

int qj_sweep_stale(int dir_fd, std::string_view prefix, std::string_view suffix,
                   const std::function<bool(const std::string &)> &remove, bool mine_too)
{
    const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    std::vector<std::string> stale;
    while (const dirent *entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() <= prefix.size() + suffix.size() ||
            name.substr(0, prefix.size()) != prefix || !ends_with(name, suffix))
            continue;
        pid_t pid = 0;
        uint64_t start = 0;
        if (!qj_owned_part_parse(name.substr(prefix.size(),
                                             name.size() - prefix.size() - suffix.size()),
                                 &pid, &start))
            continue;
        struct stat st {};
        if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        if (qj_owner_gone(pid, start) ||
            (mine_too && name.substr(prefix.size()).rfind(qj_owner_tag() + ".", 0) == 0))
            stale.emplace_back(name);
    }
    closedir(dir);
    int count = 0;
    for (const std::string &name : stale)
        if ((!remove || remove(name)) && unlinkat(dir_fd, name.c_str(), 0) == 0)
            ++count;
    return count;
}
