// Line readers over command output and map text held in memory.
#include "qvr/lib/cluster/clu_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// One physical line with its newline, if any.
bool physical(clu_text &in, std::string_view &out)
{
    if (in.pos >= in.text.size())
        return false;
    const size_t nl = in.text.find('\n', in.pos);
    const size_t end = nl == std::string_view::npos ? in.text.size() : nl + 1;
    out = in.text.substr(in.pos, end - in.pos);
    in.pos = end;
    return true;
}

}  // namespace

bool clu_get_line(clu_text &in, std::string &line, size_t size)
{
    line.clear();
    if (size < 2)
        return false;
    std::string_view phys;
    bool any = false;
    while (physical(in, phys)) {
        if (line.empty() && phys.size() <= 1)
            continue;
        any = true;
        const size_t start = line.size();
        const size_t room = size - 1 - line.size();
        line.append(phys.substr(0, room));
        const size_t hash = line.find('#', start);
        if (hash != std::string::npos) {
            line.resize(hash);
            return true;
        }
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\\\n") == 0) {
            line.resize(line.size() - 2);
            continue;
        }
        return true;
    }
    return any;
}

bool clu_read_map_line(clu_text &in, std::string &line, size_t size)
{
    line.clear();
    if (in.pos >= in.text.size() || size < 2)
        return false;
    const size_t limit = size - 1;
    while (in.pos < in.text.size() && line.size() < limit) {
        const char c = in.text[in.pos++];
        if (c == '\n')
            return true;
        line.push_back(c);
    }
    return true;
}

bool clu_read_file(const char *path, std::string *out, size_t max)
{
    out->clear();
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    char buf[8192];
    bool ok = true;
    while (true) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || out->size() + static_cast<size_t>(n > 0 ? n : 0) > max) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        out->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}
