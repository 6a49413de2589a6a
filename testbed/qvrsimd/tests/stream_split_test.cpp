// The media daemon's split of a stored save stream into the parts of a
// multistream recover.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/asdf.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testbed/qvrsimd/stream_split.h"

namespace {

// A bucketless stream of save files of the given data sizes (one data section
// each), with the offsets its files begin at and where its end header begins.
struct Stream {
    std::vector<char> bytes;
    std::vector<uint64_t> starts;
    uint64_t end = 0;
};

Stream make_stream(const std::vector<uint32_t> &sizes)
{
    Stream s;
    s.bytes.assign(1 << 20, 0);
    XDR x{};
    __qjmo_xdrmem_create(&x, s.bytes.data(), static_cast<int>(s.bytes.size()), XDR_ENCODE);
    int n = 0;
    for (uint32_t size : sizes) {
        s.starts.push_back(XDR_GETPOS(&x));
        std::string name = "/data/f" + std::to_string(n++);
        sfhead h{};
        h.sf_more = TRUE;
        h.sf_magic = SF_MAGIC3;
        h.sf_saverec.sr_filename = name.data();
        h.sf_saverec.sr_ar = &Default_ar;
        EXPECT_TRUE(xdr_sfhead(&x, &h));
        asdf_hdr data{0x100, size};
        EXPECT_TRUE(xdr_asdf_hdr(&x, &data));
        std::vector<char> body((size + 3) & ~3u, 'd');
        EXPECT_TRUE(body.empty() ||
                    XDR_PUTBYTES(&x, body.data(), static_cast<uint32_t>(body.size())));
        asdf_hdr last{0, 0};
        EXPECT_TRUE(xdr_asdf_hdr(&x, &last));
        uint32_t sum = 0;
        EXPECT_TRUE(xdr_checksum(&x, &sum));
    }
    s.end = XDR_GETPOS(&x);
    // The end as a reader takes it: a header whose "more" word is false.
    bool_t more = FALSE;
    EXPECT_TRUE(__qjmo_xdr_bool(&x, &more));
    s.bytes.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return s;
}

TEST(StreamSplit, TheSaveFilesOfAStreamAreFoundWhereTheyBegin)
{
    const Stream s = make_stream({5, 0, 4096, 70000, 3});
    uint64_t end = 0;
    EXPECT_EQ(save_file_starts(s.bytes.data(), s.bytes.size(), &end), s.starts);
    EXPECT_EQ(end, s.end);
    // A stream cut inside a file, or garbage, is served whole.
    for (size_t cut : {s.starts[3] + 40, s.end, size_t{3}}) {
        end = 0;
        EXPECT_TRUE(save_file_starts(s.bytes.data(), cut, &end).empty()) << cut;
    }
    const std::string junk(64, '\xff');
    EXPECT_TRUE(save_file_starts(junk.data(), junk.size(), &end).empty());
}

// The ranges a recover asks for, cut at the save files inside them: also
// behind an end header (a record a save added after it), never past a
// range's end or the stream's; what does not decode stays one span.
TEST(StreamSplit, TheSaveFilesInsideTheAskedRangesAreFound)
{
    const Stream first = make_stream({5, 0, 4096}), later = make_stream({70000});
    std::vector<char> bytes = first.bytes;
    bytes.insert(bytes.end(), later.bytes.begin(), later.bytes.end());
    const uint64_t behind = first.bytes.size(), size = bytes.size();
    const std::vector<uint64_t> &at = first.starts;
    struct Row {
        const char *name;
        stream_spans ranges, files;
    } const rows[] = {
        {"two whole files", {{at[0], at[2]}}, {{at[0], at[1]}, {at[1], at[2]}}},
        {"a file behind the end header, then the first again",
         {{behind, behind + later.end}, {at[0], at[1]}},
         {{behind, behind + later.end}, {at[0], at[1]}}},
        {"cut inside the third file", {{at[1], at[2] + 40}}, {{at[1], at[2]}, {at[2], at[2] + 40}}},
        {"past the stream's end",
         {{behind, size + 100}},
         {{behind, behind + later.end}, {behind + later.end, size}}},
        {"empty or outside", {{at[1], at[1]}, {size, size + 8}}, {}},
        {"not a save file", {{at[0] + 4, at[1]}}, {{at[0] + 4, at[1]}}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(range_save_files(bytes.data(), bytes.size(), row.ranges), row.files) << row.name;
}

TEST(StreamSplit, EachPartGetsItsShareOfWholeFilesAndTheEnd)
{
    const std::vector<uint64_t> starts{0, 100, 200, 300, 400};
    const uint64_t end = 500, size = 504;
    struct Row {
        uint32_t part, parts;
        stream_spans spans;
    } const rows[] = {
        {0, 1, {{0, 500}, {500, 504}}},
        {0, 3, {{0, 100}, {500, 504}}},
        {1, 3, {{100, 300}, {500, 504}}},
        {2, 3, {{300, 500}, {500, 504}}},
        // More parts than files: some parts carry only the end.
        {0, 7, {{500, 504}}},
        {6, 7, {{400, 500}, {500, 504}}},
        {3, 3, {}},
        {0, 0, {}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(stream_part(starts, end, size, row.part, row.parts), row.spans)
            << row.part << "/" << row.parts;
    // The parts together are the stream's files once each.
    uint64_t covered = 0;
    for (uint32_t p = 0; p < 4; ++p)
        for (const auto &[from, to] : stream_part(starts, end, size, p, 4))
            if (to <= end)
                covered += to - from;
    EXPECT_EQ(covered, end);
    // A stream that could not be split goes whole to the first part.
    EXPECT_EQ(stream_part({}, 0, size, 0, 3), (stream_spans{{0, size}}));
    EXPECT_TRUE(stream_part({}, 0, size, 1, 3).empty());
}

TEST(StreamSplit, SeveralSaveSetsShareOutTheirFilesAndEndOnce)
{
    const stream_layout a{{0, 100, 200}, 300, 304};
    const stream_layout b{{0, 50, 60, 70}, 80, 84};
    const stream_layout whole{{}, 0, 40};  // could not be split
    struct Row {
        std::vector<stream_layout> sets;
        uint32_t part, parts;
        std::vector<stream_spans> spans;
    } const rows[] = {
        // Each set's share in order; only the last carries the end header.
        {{a, b}, 0, 1, {{{0, 300}}, {{0, 80}, {80, 84}}}},
        {{a, b}, 0, 2, {{{0, 100}}, {{0, 60}, {80, 84}}}},
        {{a, b}, 1, 2, {{{100, 300}}, {{60, 80}, {80, 84}}}},
        // A part with no file of a set still ends the stream once.
        {{a, b}, 3, 4, {{{200, 300}}, {{70, 80}, {80, 84}}}},
        {{a, b}, 0, 5, {{}, {{80, 84}}}},
        // A set that cannot be split is left out beside others; the end header is
        // the last splittable set's.
        {{a, whole}, 0, 1, {{{0, 300}, {300, 304}}, {}}},
        {{whole, b}, 0, 1, {{}, {{0, 80}, {80, 84}}}},
        // Alone (or when none splits) the first goes whole to part 0.
        {{whole}, 0, 2, {{{0, 40}}}},
        {{whole}, 1, 2, {{}}},
        {{whole, whole}, 0, 1, {{{0, 40}}, {}}},
        {{a, b}, 2, 2, {{}, {}}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(sets_part(row.sets, row.part, row.parts), row.spans)
            << row.part << "/" << row.parts << " of " << row.sets.size();
    // Over all parts every save file of both sets goes out once, and one end per part.
    for (uint32_t parts : {1u, 2u, 3u, 7u}) {
        uint64_t files = 0, ends = 0;
        for (uint32_t p = 0; p < parts; ++p) {
            const std::vector<stream_spans> spans = sets_part({a, b}, p, parts);
            for (size_t i = 0; i < 2; ++i)
                for (const auto &[from, to] : spans[i])
                    (from == (i ? b.end : a.end) ? ends : files) += to - from;
        }
        EXPECT_EQ(files, a.end + b.end) << parts;
        EXPECT_EQ(ends, (b.size - b.end) * parts) << parts;
    }
}

}  // namespace
