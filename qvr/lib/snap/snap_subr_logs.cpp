// The log parsers of the snapshot helper runs (declared in snap_subr_run.h).
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/snap/snap_subr_run.h"

namespace {

constexpr size_t OUT_SIZE = 2048;

struct file_closer {
    FILE *f;
    ~file_closer()
    {
        if (f)
            fclose(f);
    }
};

FILE *open_log(const char *path)
{
    FILE *f = path ? fopen(path, "r") : nullptr;
    if (!f) {
        const int e = errno ? errno : ENOENT;
        msg_print(87000, 15000 + e, MSG_STDERR, "Cannot open log file \"%s\": %s", ARGDESC_FILE,
                  path ? path : "", ARGDESC_ERRSTR, strerror(e));
    }
    return f;
}

// Adds line to a 2048-character buffer keeping the newest text.
bool add_bounded(char *&buf, uint64_t &len, const std::string &line, uint32_t *truncated)
{
    if (!buf) {
        buf = static_cast<char *>(calloc(1, OUT_SIZE));
        if (!buf)
            return false;
        len = 0;
    }
    if (len + line.size() > OUT_SIZE - 1) {
        if (truncated)
            *truncated = 1;
        if (line.size() < 1024 && len > 1024) {
            memmove(buf, buf + 1024, len - 1024);
            len -= 1024;
        } else {
            len = 0;
        }
    }
    const size_t n = std::min<size_t>(line.size(), OUT_SIZE - 1 - len);
    memcpy(buf + len, line.data(), n);
    len += n;
    buf[len] = '\0';
    return true;
}

void record_time(fs_state *e, const char *line)
{
    const char *eq = strrchr(line, '=');
    const uint64_t t = eq ? strtoull(eq + 1, nullptr, 10) : 0;
    if (!e->times) {
        e->times = static_cast<uint64_t *>(calloc(2, sizeof(uint64_t)));
        if (!e->times)
            return;
        e->times[0] = t;
    } else {
        e->times[1] = t;
    }
}

// The end rules: a truncated output loses its partial first line; every
// output ends with a newline.
void finish(fs_state *e)
{
    if (!e->output)
        return;
    std::string s(e->output, e->outlen);
    if (e->truncated) {
        const size_t nl = s.find('\n');
        if (nl != std::string::npos && nl + 1 < s.size())
            s.erase(0, nl + 1);
    }
    if (s.empty() || s.back() != '\n')
        s += '\n';
    char *b = static_cast<char *>(malloc(s.size() + 1));
    if (!b)
        return;
    memcpy(b, s.c_str(), s.size() + 1);
    free(e->output);
    e->output = b;
    e->outlen = s.size();
}

bool has(const char *line, const char *what)
{
    return strstr(line, what) != nullptr;
}

}  // namespace

int parse_logs(const char *path, fs_state *chain, int prefix_wanted, const char *prefix,
               int prefix_len)
{
    file_closer fc{open_log(path)};
    if (!fc.f)
        return -1;
    std::vector<std::pair<fs_state *, std::string>> entries;
    for (fs_state *e = chain; e; e = e->next)
        entries.emplace_back(e, std::string(e->name ? e->name : "") + ": ");
    int result = 0;
    char *general = nullptr;
    uint64_t general_len = 0;
    char line[1024];
    while (fgets(line, sizeof line, fc.f)) {
        if (line[0] == '\n')
            continue;
        if (has(line, "RUV_CONNDIR::FAILED"))
            result = 1;
        fs_state *owner = nullptr;
        for (auto &[e, pre] : entries) {
            const char *p = strstr(line, pre.c_str());
            if (!p)
                continue;
            if (p == line) {
                owner = e;
                break;
            }
            const char *slash = strchr(line, '/');
            if (!slash)
                continue;
            const char *colon = strchr(slash, ':');
            const size_t seg = colon ? static_cast<size_t>(colon - slash) + 1 : strlen(slash);
            if (seg == strlen(e->name ? e->name : "") + 1) {
                owner = e;
                break;
            }
        }
        if (!owner) {
            add_bounded(general, general_len, line, nullptr);
            continue;
        }
        if (has(line, "completed snaptime=")) {
            owner->status = 9;
            record_time(owner, line);
        } else if (has(line, "completed savetime=")) {
            owner->status = 0;
            record_time(owner, line);
        } else if (has(line, "non-snapshot capable") || has(line, "Cannot be snap-shotted")) {
            owner->status = 2;
        } else if (has(line, "failed") || has(line, "Failed")) {
            owner->status = owner->status == 9 ? 8 : owner->status == 11 ? 10 : 1;
        } else if (has(line, "QVRSNAPCK::success")) {
            owner->status = 11;
        }
        std::string text = line;
        if (prefix_wanted && prefix && prefix_len > 0) {
            const size_t plen = strnlen(prefix, static_cast<size_t>(prefix_len));
            if (strncasecmp(line, prefix, plen) != 0) {
                text = std::string(prefix, plen) + text;
                if (text.size() > 1023)
                    text.resize(1023);
            }
        }
        add_bounded(owner->output, owner->outlen, text, &owner->truncated);
    }
    fs_state *last = nullptr;
    for (fs_state *e = chain; e; e = e->next) {
        finish(e);
        last = e;
    }
    if (last && general_len > 0) {
        std::string s = last->output ? std::string(last->output, last->outlen) : "";
        s.append(general, general_len);
        if (char *b = static_cast<char *>(malloc(s.size() + 1))) {
            memcpy(b, s.c_str(), s.size() + 1);
            free(last->output);
            last->output = b;
            last->outlen = s.size();
        }
    }
    free(general);
    return result;
}

int parse_fs_logs(const char *path, fs_state *chain)
{
    file_closer fc{open_log(path)};
    if (!fc.f)
        return -1;
    if (!chain)
        return 0;
    char line[1024];
    while (fgets(line, sizeof line, fc.f)) {
        if (line[0] == '\n')
            continue;
        const char *blank = strchr(line, ' ');
        if (!blank || blank - line < 2 || blank[-1] != ':')
            continue;
        const size_t n = static_cast<size_t>(blank - line) - 1;
        if (n >= 512 || !chain->name || strlen(chain->name) != n ||
            strncasecmp(line, chain->name, n) != 0)
            continue;
        if (has(line, "completed")) {
            chain->status = 0;
            record_time(chain, line);
            continue;
        }
        if (has(line, "Cannot be snap-shotted"))
            chain->status = 2;
        else if (has(line, "Failed"))
            chain->status = 1;
        add_bounded(chain->output, chain->outlen, line, &chain->truncated);
    }
    finish(chain);
    return 0;
}

namespace {

// Appends to a growing buffer (steps of 2048, zero-filled).
bool add_growing(fs_state *e, const std::string &text, const char *path)
{
    const size_t cap = e->output ? ((e->outlen / OUT_SIZE) + 1) * OUT_SIZE : 0;
    if (!e->output || e->outlen + text.size() + 1 > cap) {
        size_t ncap = cap ? cap : OUT_SIZE;
        while (e->outlen + text.size() + 1 > ncap)
            ncap += OUT_SIZE;
        char *b = static_cast<char *>(realloc(e->output, ncap));
        if (!b) {
            msg_print(87001, 15000 + ENOMEM, MSG_STDERR,
                      "Unable to allocate [%d bytes] memory while parsing log file \"%s\": %s\n",
                      ARGDESC_INT, "2048", ARGDESC_FILE, path ? path : "", ARGDESC_ERRSTR,
                      strerror(ENOMEM));
            return false;
        }
        if (!e->output)
            e->outlen = 0;
        memset(b + e->outlen, 0, ncap - e->outlen);
        e->output = b;
    }
    memcpy(e->output + e->outlen, text.data(), text.size());
    e->outlen += text.size();
    e->output[e->outlen] = '\0';
    return true;
}

}  // namespace

int parse_fs_logs_and_prefix(const char *path, fs_state *chain, int mode)
{
    std::vector<std::pair<fs_state *, std::string>> entries;
    if (mode == 1)
        for (fs_state *e = chain; e; e = e->next)
            entries.emplace_back(e, std::string(e->name ? e->name : "") + ": ");
    int result = 0;
    FILE *f = open_log(path);
    if (!f)
        result = -1;
    file_closer fc{f};
    if (f && chain) {
        char line[2048];
        while (fgets(line, sizeof line, f)) {
            if (line[0] == '\n')
                continue;
            fs_state *owner = mode == 1 ? nullptr : chain;
            for (auto &[e, pre] : entries)
                if (strstr(line, pre.c_str())) {
                    owner = e;
                    break;
                }
            if (owner) {
                if (has(line, "completed snaptime=") || has(line, "completed savetime=")) {
                    owner->status = 0;
                    record_time(owner, line);
                    continue;
                }
                if (has(line, "non-snapshot capable") || has(line, "Cannot be snap-shotted")) {
                    owner->status = 2;
                    continue;
                }
                if (mode == 1 && (has(line, "failed") || has(line, "Failed"))) {
                    owner->status = 1;
                    continue;
                }
            }
            if (!add_growing(chain, line, path)) {
                result = -1;
                break;
            }
        }
        if (result == 0 && (chain->outlen == 0 || chain->output[chain->outlen - 1] != '\n'))
            add_growing(chain, "\n", path);
    }
    if (mode == 1 && result == -1 && chain)
        for (auto &[e, pre] : entries)
            if (e->status == 5) {
                e->status = 1;
                if (!add_growing(chain, pre + "Failed\n", path))
                    break;
            }
    return result;
}

void free_fs_state(fs_state *chain)
{
    while (chain) {
        fs_state *next = chain->next;
        free(chain->name);
        free(chain->output);
        free(chain->times);
        free(chain);
        chain = next;
    }
}
