// The scanner of RMAN's PREVIEW output for the backup-piece names after
// each "Handle: " marker.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "messages/debug.h"
#include "remagents/common/ra/ora/oracommon.h"

namespace {
// Reads a stream one byte at a time through three states: looking for an 'H', matching the rest of
// the marker, and capturing the name that follows up to the next space. Names are collected in
// stream order and returned with the last one first. The stream is rewound before the scan, so its
// position on entry does not matter.
constexpr size_t kHandleMax = 2000;
}  // namespace

std::vector<std::string> parse_rman_preview_names(FILE *output)
{
    static const char marker[] = "Handle: ";
    constexpr size_t marker_len = sizeof marker - 1;
    enum class State { searching, matching, capturing } state = State::searching;
    size_t pos = 0;
    std::string name;
    std::vector<std::string> names;
    std::rewind(output);
    // getc_unlocked takes no stream lock, so no other thread may use output during the scan.
    for (int c; (c = getc_unlocked(output)) != EOF;) {
        switch (state) {
        case State::searching:
            if (c == 'H') {
                state = State::matching;
                pos = 1;
            }
            break;
        case State::matching:
            if (c == marker[pos]) {
                if (++pos == marker_len) {
                    state = State::capturing;
                    name.clear();
                }
            } else if (c == 'H') {
                // An 'H' that breaks a match may itself start the marker: in "HHandle: " the
                // second one restarts at pos 1.
                pos = 1;
            } else {
                state = State::searching;
            }
            break;
        case State::capturing:
            if (c == ' ') {
                // Spaces ahead of the name are skipped, because name is still empty.
                if (!name.empty()) {
                    names.push_back(name);
                    state = State::searching;
                }
            } else if (name.size() >= kHandleMax) {
                DPRINTF(1, "%s: Backup piece file name is too long.\n",
                        "comm_ora_query_backup_piece");
                // The 2000 bytes held so far still count as a name; the byte just read is dropped.
                names.push_back(name);
                state = State::searching;
            } else {
                name.push_back(static_cast<char>(c));
            }
            break;
        }
    }
    // A name cut off by the end of the input has no closing space and is added here.
    if (state == State::capturing && !name.empty())
        names.push_back(name);
    std::reverse(names.begin(), names.end());
    return names;
}
