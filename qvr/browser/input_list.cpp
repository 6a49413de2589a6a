// The recover input list: line reading, the tagged form's states and the items.
#include "qvr/browser/input_list.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/recover_state.h"
#include "qvr/lib/asm/walk/asm_state.h"

namespace {

constexpr size_t LineLimit = RECOVER_PATH_MAX - 1;

// The whole line must equal the tag, in any case; a blank before or after it makes it ordinary
// text.
bool is_tag(const char *line, const char *tag)
{
    return line && strcasecmp(line, tag) == 0;
}

// Reads one raw line of any length; false at the end or on an error (errno kept).
bool read_raw_line(FILE *fp, std::string &line, bool &had_newline)
{
    line.clear();
    had_newline = false;
    // An int keeps the byte 0xFF apart from EOF.
    int c;
    while ((c = getc(fp)) != EOF) {
        if (c == '\n') {
            had_newline = true;
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
    // A last line without a newline still counts, but a piece cut off by a read error is dropped.
    return !line.empty() && !ferror(fp);
}

}  // namespace

// State 0 is plain text, 1 is inside a block and 2 is just behind one. States 4, 6 and 8 follow an
// opening tag, and 5, 7 and 9 stand for a line of its content. From 0, the lines "<xml>",
// "<recoverpath>", "/a", "</recoverpath>", "</xml>" give 1, 4, 5, 1, 2.
int input_list_state(const char *line, int state)
{
    if (!line)
        return state == 0 ? 0 : 3;
    if (state < 0 || state > 9)
        return 3;
    switch (state) {
    case 0:
    case 2:
        return is_tag(line, "<xml>") ? 1 : 0;
    case 1:
    case 3:
        if (is_tag(line, "<recoverpath>"))
            return 4;
        if (is_tag(line, "<browsetime>"))
            return 6;
        if (is_tag(line, "<excludepath>"))
            return 8;
        if (is_tag(line, "</xml>"))
            return 2;
        // State 3 accepts the same tags as state 1, so reading picks up again at the next known
        // tag after a stray line.
        return 3;
    case 4:
    case 5:
        // Only the matching closing tag ends the content. Any other line, even another tag, is an
        // item, and one pair of tags may hold several.
        return is_tag(line, "</recoverpath>") ? 1 : 5;
    case 6:
    case 7:
        return is_tag(line, "</browsetime>") ? 1 : 7;
    default:
        return is_tag(line, "</excludepath>") ? 1 : 9;
    }
}

char *nextline(FILE *fp, const char *name, char *buf, size_t size, int strip)
{
    if (!fp || !buf || size == 0)
        return nullptr;
    std::string line;
    bool had_newline = false;
    while (read_raw_line(fp, line, had_newline)) {
        if (line.empty())
            continue;
        // With size 10, a stripped line may have 9 characters and an unstripped one 8, as room is
        // kept for the newline and the terminator.
        if (line.size() + (strip ? 0 : 1) >= size) {
            std::string head = line.substr(0, 40);
            std::string limit = std::to_string(size);  // message arguments travel as texts
            msg_print(86867, 0, MSG_STDERR,
                      "%s[...]: line is longer than the maximum [%d bytes] allowed.\n",
                      ARGDESC_STRING, head.c_str(), ARGDESC_INT, limit.c_str());
            continue;
        }
        // As a C string the line would end at the NUL and name a different, shorter path.
        if (line.find('\0') != std::string::npos) {
            msg_print(0, 0, MSG_STDERR, "%s: a line holding a NUL byte is skipped.\n",
                      ARGDESC_STRING, name ? name : "");
            continue;
        }
        if (!strip && had_newline)
            line.push_back('\n');
        memcpy(buf, line.c_str(), line.size() + 1);
        return buf;
    }
    if (ferror(fp))
        msg_print(86868, 0, MSG_STDERR, "Cannot read from file '%s': %s\n", ARGDESC_STRING,
                  name ? name : "", ARGDESC_ERRSTR, strerror(errno));
    return nullptr;
}

list_item_kind next_list_item(list_reader *reader, char *out, size_t size)
{
    char line[RECOVER_PATH_MAX];
    while (nextline(reader->fp, reader->name.c_str(), line, sizeof line, 1)) {
        DPRINTF(3, "Input line: %s\n", line);
        // The state lives in the reader, so a block can span many calls, each returning one item.
        reader->state = input_list_state(line, reader->state);
        switch (reader->state) {
        case 9:
            qj_strlcpy(out, line, size);
            return LIST_EXCLUDE;
        case 7:
            qj_strlcpy(out, line, size);
            return LIST_TIME;
        case 5:
            qj_strlcpy(out, line, size);
            return LIST_PATH;
        case 0:
            if (strncmp(line, "-t", 2) == 0) {
                const char *rest = line + 2;
                while (*rest == ' ' || *rest == '\t')
                    rest++;
                // "-t yesterday" holds its time on the line; "-t" alone takes it from the next
                // usable line, which is not run through the state machine.
                if (*rest) {
                    qj_strlcpy(out, rest, size);
                    return LIST_TIME;
                }
                if (!nextline(reader->fp, reader->name.c_str(), line, sizeof line, 1))
                    return LIST_END;
                qj_strlcpy(out, line, size);
                return LIST_TIME;
            }
            qj_strlcpy(out, line, size);
            return LIST_PATH;
        // Tags and stray lines inside a block yield no item; the loop reads on.
        default:
            break;
        }
    }
    return LIST_END;
}

int make_absolute_path(const char *path, char *out, size_t size)
{
    if (!path || !out || size == 0)
        return 0;
    size_t len = strlen(path);
    if (path[0] == '/') {
        // `canon_dirsep` is not told the size of the output, so the length must be checked before
        // it writes.
        if (len > LineLimit || len >= size) {
            msg_print(39580, 0, MSG_STDERR, "%s: file name too long\n", ARGDESC_STRING, path);
            return 0;
        }
        canon_dirsep(path, out, '/');
        return 1;
    }
    char home[RECOVER_PATH_MAX];
    // The home directory is brought into browse form first, so that it can be joined with a slash.
    indexbr_from_index_path(getHome(), home, sizeof home);
    size_t hlen = strlen(home);
    // The 2 stands for the separator and the terminator: "/home/u" and "a/b" need 7 + 3 + 2 = 12
    // bytes.
    if (len + hlen > LineLimit || len + hlen + 2 > size) {
        msg_print(39581, 0, MSG_STDERR, "%s%s: file name too long\n", ARGDESC_STRING, home,
                  ARGDESC_STRING, path);
        return 0;
    }
    // A home of "/" gets no second slash, while an empty home still gets one, which keeps the
    // result absolute.
    std::string joined = std::string(home) + (hlen && home[hlen - 1] == '/' ? "" : "/") + path;
    canon_dirsep(joined.c_str(), out, '/');
    return 1;
}
