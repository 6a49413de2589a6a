// Line readers over text held in memory (a command's collected output or a
// whole file): the package-based back end's continued, commented lines and
// the map text's bounded lines. Plain values, no shared state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct clu_text {
    std::string_view text;
    size_t pos = 0;
};

// The configuration reader's line: empty physical lines skipped, '#' cuts the
// rest (and the newline) off, a backslash before the newline joins the next
// physical line, at most size - 1 characters (the rest of that physical line
// is dropped); otherwise the final newline stays. false at the end.
bool clu_get_line(clu_text &in, std::string &line, size_t size);

// The map reader's line: up to a line feed (not kept) or size - 1
// characters, a longer line continuing as the next. false at the end.
bool clu_read_map_line(clu_text &in, std::string &line, size_t size);

// Reads a whole regular file of at most max bytes; false when it cannot.
bool clu_read_file(const char *path, std::string *out, size_t max = 4u << 20);
