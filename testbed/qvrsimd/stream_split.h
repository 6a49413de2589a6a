// Splitting a stored save stream at record boundaries, for the media daemon's
// multistream recovers: each stream of a recover is served one run of whole
// save files and the stream's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// Byte spans of a stored stream, served in order.
using stream_spans = std::vector<std::pair<uint64_t, uint64_t>>;

// The offsets at which the save files of a stream of `size` bytes begin, and
// (in *end) where its end header begins. Empty when the stream does not
// decode to its end or uses a form this splitter does not walk (the old
// chunked forms, streams above 2 GiB): the caller then serves it whole.
// `passed`, when given, is told every few MiB the offset the walk will not read before
// again, so that a caller walking a mapped file can let go of its pages as it goes.
std::vector<uint64_t> save_file_starts(const char *data, size_t size, uint64_t *end,
                                       const std::function<void(uint64_t)> &passed = {});

// The spans of part `part` (0-based) of `parts`: its share of the save files,
// whole, then the end header and whatever follows it. With no starts, part 0
// is the whole stream and the other parts get only an empty span list.
stream_spans stream_part(const std::vector<uint64_t> &starts, uint64_t end, uint64_t size,
                         uint32_t part, uint32_t parts);

// The save files inside each of the ranges (from-to) of a stored stream of
// `size` bytes, as spans in the ranges' order; a range, or the rest of one,
// that does not decode as whole save files stays one span.
stream_spans range_save_files(const char *data, size_t size, const stream_spans &ranges);

// One stored stream of a recover that reads several save sets.
struct stream_layout {
    std::vector<uint64_t> starts;  // from save_file_starts; empty when it cannot be split
    uint64_t end = 0;
    uint64_t size = 0;
};

// The spans of each stream (in the given order) that part `part` of `parts` serves
// when the streams go out as one: each stream's share of its save files, then one
// end header, the last splittable stream's. A stream that cannot be split is served
// whole by part 0 when it is the only one (or no stream splits: the first), and is
// otherwise left out, since its bytes would end the reader's stream early.
std::vector<stream_spans> sets_part(const std::vector<stream_layout> &sets, uint32_t part,
                                    uint32_t parts);
