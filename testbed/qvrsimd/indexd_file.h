// The stand-in index daemon's index file (indexd.h): each entry as its
// 32-bit big-endian length and its idxrec6 bytes.
#pragma once

#include <string>
#include <vector>

// Appends one entry's frame to text.
void qvrsimd_indexd_frame(const std::string &bytes, std::string &text);
// The entries' bytes, in file order; false (and records cleared) for a
// length beyond the text or a cut length word.
bool qvrsimd_indexd_unframe(const std::string &text, std::vector<std::string> &records);
