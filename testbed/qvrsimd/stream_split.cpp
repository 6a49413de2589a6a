// Record boundaries of a stored save stream and the shares of its streams.
#include "testbed/qvrsimd/stream_split.h"

#include <algorithm>
#include <climits>

#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/asdf.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

// Past n bytes and their padding without reading them: the scan of a stream
// touches its headers, not the pages of its data.
bool skip_padded(XDR *x, uint64_t n)
{
    // XDR pads data to 4 bytes, so a length of 5 moves the position by 8. The sum is taken in 64
    // bits because a 32-bit position could wrap to an offset inside the buffer.
    const uint64_t to = XDR_GETPOS(x) + ((n + 3) & ~uint64_t{3});
    return to <= UINT32_MAX && XDR_SETPOS(x, static_cast<uint32_t>(to));
}

// Sections up to the closing one (type below 256).
bool skip_sections(XDR *x)
{
    for (;;) {
        asdf_hdr h{};
        if (!xdr_asdf_hdr(x, &h))
            return false;
        // Tested before the type, or a continuation with a type below 256 would pass for the
        // closing section.
        if (sf_continuation_words(h.typevers, h.length)) {
            if (!xdr_sfhead_continued(x, h.length))
                return false;
            continue;
        }
        if (h.typevers < 256)
            return true;
        if (!skip_padded(x, h.length))
            return false;
    }
}

// Chunks up to the one whose "more" word is false.
bool skip_chunks(XDR *x)
{
    for (;;) {
        bool_t more = FALSE;
        if (!__qjmo_xdr_bool(x, &more))
            return false;
        if (!more)
            return true;
        uint32_t n = 0;
        if (!__qjmo_xdr_uint32_t(x, &n))
            return false;
        // Chunks carry no type of their own, so the test gets a fixed 1.
        if (sf_continuation_words(1, n)) {
            if (!xdr_sfhead_continued(x, n))
                return false;
            continue;
        }
        if (!skip_padded(x, n))
            return false;
    }
}

}  // namespace

std::vector<uint64_t> save_file_starts(const char *data, size_t size, uint64_t *end,
                                       const std::function<void(uint64_t)> &passed)
{
    constexpr uint64_t kPassedEvery = 8 << 20;
    uint64_t told = 0;
    std::vector<uint64_t> starts;
    *end = 0;
    // The memory decoder takes its size as an int. *end stays 0 here.
    if (!data || size == 0 || size > INT_MAX)
        return starts;
    XDR x{};
    __qjmo_xdrmem_create(&x, const_cast<char *>(data), static_cast<int>(size), XDR_DECODE);
    for (;;) {
        const uint64_t at = XDR_GETPOS(&x);
        // Checked between save files only: with files of 3 MiB the calls come at 9 and 18 MiB, and
        // one huge file is reported after its end.
        if (passed && at - told >= kPassedEvery)
            passed(told = at);
        sfhead h{};
        const bool ok = xdr_sfhead(&x, &h);
        // Copied out first, because h is then handed to xdr_sfhead again, with __xdr in place of
        // x, so the stream's position stays put.
        const bool more = h.sf_more;
        const uint64_t magic = h.sf_magic;
        xdr_sfhead(&__xdr, &h);
        // Starts found so far are dropped: with *end still 0, stream_part would build wrong spans
        // from a partial list.
        if (!ok || magic == SF_MAGIC1 || magic == SF_MAGIC4) {
            starts.clear();
            break;
        }
        if (!more) {
            *end = at;
            break;
        }
        uint32_t sum = 0;
        const bool body = magic == SF_MAGIC3 ? skip_sections(&x) : skip_chunks(&x);
        if (!body || !xdr_checksum(&x, &sum)) {
            starts.clear();
            break;
        }
        // Recorded only once body and checksum have decoded, so a file cut short never counts as a
        // start.
        starts.push_back(at);
    }
    XDR_DESTROY(&x);
    return starts;
}

stream_spans range_save_files(const char *data, size_t size, const stream_spans &ranges)
{
    stream_spans out;
    for (auto [from, to] : ranges) {
        to = std::min<uint64_t>(to, size);
        if (!data || from >= to)
            continue;
        if (to - from > INT_MAX) {
            out.emplace_back(from, to);
            continue;
        }
        XDR x{};
        // Positions in this decoder count from the range's start: with from 1000, a first file of
        // 400 bytes becomes the span 1000-1400.
        __qjmo_xdrmem_create(&x, const_cast<char *>(data + from), static_cast<int>(to - from),
                             XDR_DECODE);
        for (uint64_t at = 0; from + at < to;) {
            sfhead h{};
            const bool ok = xdr_sfhead(&x, &h);
            const bool whole = ok && h.sf_more && h.sf_magic != SF_MAGIC1 &&
                               h.sf_magic != SF_MAGIC4;
            const uint64_t magic = h.sf_magic;
            xdr_sfhead(&__xdr, &h);
            uint32_t sum = 0;
            // An end header has no sf_more and lands here too, so it and whatever follows it in
            // the range form one span.
            if (!whole || !(magic == SF_MAGIC3 ? skip_sections(&x) : skip_chunks(&x)) ||
                !xdr_checksum(&x, &sum)) {
                out.emplace_back(from + at, to);
                break;
            }
            const uint64_t next = XDR_GETPOS(&x);
            out.emplace_back(from + at, from + next);
            at = next;
        }
        XDR_DESTROY(&x);
    }
    return out;
}

stream_spans stream_part(const std::vector<uint64_t> &starts, uint64_t end, uint64_t size,
                         uint32_t part, uint32_t parts)
{
    if (parts == 0 || part >= parts)
        return {};
    if (starts.empty())
        return part == 0 ? stream_spans{{0, size}} : stream_spans{};
    const size_t k = starts.size();
    // One part's upper bound is the next one's lower bound, so no file is lost or served twice: 5
    // files in 2 parts give 0-2 and 2-5. With more parts than files some get none, and then only
    // the end span.
    const size_t from = k * part / parts, to = k * (part + 1) / parts;
    stream_spans spans;
    if (from < to)
        spans.emplace_back(from == 0 ? 0 : starts[from], to < k ? starts[to] : end);
    // Must stay the last span: sets_part pops it.
    spans.emplace_back(end, size);
    return spans;
}

std::vector<stream_spans> sets_part(const std::vector<stream_layout> &sets, uint32_t part,
                                    uint32_t parts)
{
    std::vector<stream_spans> out(sets.size());
    if (parts == 0 || part >= parts || sets.empty())
        return out;
    // The value sets.size() means that no stream can be split.
    size_t last = sets.size();
    for (size_t i = 0; i < sets.size(); ++i)
        if (!sets[i].starts.empty())
            last = i;
    if (last == sets.size()) {
        out[0] = stream_part({}, 0, sets[0].size, part, parts);
        return out;
    }
    for (size_t i = 0; i < sets.size(); ++i) {
        const stream_layout &s = sets[i];
        if (s.starts.empty())
            continue;
        // With starts present and the part in range, the result holds at least the end span, so
        // the pop below never meets an empty list.
        out[i] = stream_part(s.starts, s.end, s.size, part, parts);
        // Only one end header: the reader stops at the first.
        if (i != last)
            out[i].pop_back();
    }
    return out;
}
