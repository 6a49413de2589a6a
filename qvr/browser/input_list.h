// The recover input list: its lines, plain or in the tagged form, read item by item
// as paths, browse times and exclusion patterns; the state of the tagged form; and
// the absolute browse path of a listed name.
//
// A reader keeps no state but its own record; lines are at most 12287 bytes. A line
// holding a NUL byte is refused (reported and skipped): the name it would give is
// not the name the list holds.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// The next state of the tagged form after line (none: the end of the data).
int input_list_state(const char *line, int state);

// The next non-empty line into buf (size at most 12288) with its newline removed when
// strip is set; none at the end or on a read error (message 86868). Longer lines give
// message 86867 and are skipped. name names the source in messages.
char *nextline(FILE *fp, const char *name, char *buf, size_t size, int strip);

enum list_item_kind { LIST_END = 0, LIST_PATH, LIST_TIME, LIST_EXCLUDE };

struct list_reader {
    FILE *fp;          // not owned
    std::string name;  // for messages
    int state;
};

// The next item of the list into out (size bytes); LIST_END at its end.
list_item_kind next_list_item(list_reader *reader, char *out, size_t size);

// The browse path of a listed name: relative names are taken below the home
// directory; separators canonical. 0 (message 39580 or 39581) when it would exceed
// 12287 bytes.
int make_absolute_path(const char *path, char *out, size_t size);
