// Text encodings and the file-system calls that take internal-encoding paths.
//
// Inside the system text is UTF-8; names that come from the system are kept as
// marked text (each raw byte >= 0x80 as the UTF-8 form of U+F800 + byte), so
// every byte survives. The locale's encoding is reached through two shared
// iconv handles, each used only under its own lock because they carry state.
#include "liblocal/text/qjencode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "liblocal/core/qjerror.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/core/qjvarp.h"
#include "messages/codeset.h"
#include "messages/debug.h"

namespace {

using uchar = unsigned char;

// Rows of the RFC 2279 sequence table.
struct Utf8Row {
    // A lead byte belongs to the row where lead & lead_mask equals lead_value. The value_mask
    // keeps the bits that carry the character, and smallest is the least value that needs this
    // length, so a longer spelling of a smaller value can be refused.
    uint32_t lead_mask, lead_value;
    uint64_t value_mask, smallest;
};
// The index matters: row r describes sequences of r + 1 bytes. decode_utf8 takes the length from
// it, and encode_utf8 the number of continuation bytes.
constexpr Utf8Row kRows[6] = {
    {0x80, 0x00, 0x7F, 0},
    {0xE0, 0xC0, 0x7FF, 0x80},
    {0xF0, 0xE0, 0xFFFF, 0x800},
    {0xF8, 0xF0, 0x1FFFFF, 0x10000},
    {0xFC, 0xF8, 0x3FFFFFF, 0x200000},
    {0xFE, 0xFC, 0x7FFFFFFF, 0x4000000},
};

enum class Decode { ok, invalid };

// Decodes one character of at most n bytes. The text must not be empty.
inline Decode decode_utf8(const uchar *s, size_t n, uint32_t *cp, int *len)
{
    const uint32_t lead = s[0];
    if (lead < 0x80) {
        *cp = lead;
        *len = 1;
        return Decode::ok;
    }
    // The lead byte goes in whole, marker bits included, and each pass shifts in six more bits
    // until the row for the lead is reached; value_mask then drops the marker. For E2 82 AC the
    // value grows 0xE2, 0x3882, 0xE20AC, and row 2 masks it to 0x20AC with length 3.
    uint64_t value = lead;
    for (int row = 0; row < 6; ++row) {
        if ((lead & kRows[row].lead_mask) == kRows[row].lead_value) {
            // C0 80 arrives here as 0x3000, which masks to 0; that is below 0x80, so the two-byte
            // spelling of NUL is invalid.
            uint64_t v = value & kRows[row].value_mask;
            if (v < kRows[row].smallest)
                return Decode::invalid;
            *cp = static_cast<uint32_t>(v);
            *len = row + 1;
            return Decode::ok;
        }
        if (static_cast<size_t>(row) + 2 > n)
            return Decode::invalid;
        // A terminator fails the continuation test below, so callers holding a terminated string
        // may pass n = 6 without knowing how much text is left: the scan cannot run past the end.
        const uint32_t next = s[row + 1];
        if ((next & 0xC0) != 0x80)
            return Decode::invalid;
        value = (value << 6) | (next & 0x3F);
    }
    return Decode::invalid;
}

// Byte length of the character at s (limit n), -1 when invalid or empty.
inline int utf8_len(const uchar *s, size_t n)
{
    // A NUL is reported like an invalid character, so callers that treat a result of 1 or less as
    // "not a multibyte character" need no separate end test.
    if (s == nullptr || *s == 0 || n == 0)
        return -1;
    if (*s < 0x80)
        return 1;
    uint32_t cp;
    int len;
    return decode_utf8(s, n, &cp, &len) == Decode::ok ? len : -1;
}

// Tells the marked form of a raw byte by its first two bytes: EF A2 carries 0x80 to 0xBF and EF A3
// carries 0xC0 to 0xFF. The third byte is not looked at, so each caller has to check it. In
// terminated text s[1] is read only after a nonzero s[0], which keeps the test inside the string.
inline bool is_escape_pair(const uchar *s)
{
    return s[0] == 0xEF && (s[1] == 0xA2 || s[1] == 0xA3);
}

// Copies the leading 7-bit bytes of s (at most lim, all inside the text) to
// out, eight at a time; returns how many were copied.
inline size_t copy_ascii_run(char *out, const uchar *s, size_t lim)
{
    size_t j = 0;
    // One mask tests the top bits of eight bytes at once, and memcpy keeps the load valid at any
    // alignment. A word with a high byte in it is not copied here; the byte loop below then takes
    // the 7-bit bytes in front of it. A NUL counts as 7-bit, so lim must not reach past the text.
    for (uint64_t w; j + 8 <= lim; j += 8) {
        memcpy(&w, s + j, 8);
        if ((w & 0x8080808080808080ULL) != 0)
            break;
        memcpy(out + j, &w, 8);
    }
    while (j < lim && s[j] < 0x80) {
        out[j] = static_cast<char>(s[j]);
        ++j;
    }
    return j;
}

// Length of the leading 7-bit bytes of s within lim.
inline size_t ascii_prefix(const uchar *s, size_t lim)
{
    size_t j = 0;
    for (uint64_t w; j + 8 <= lim; j += 8) {
        memcpy(&w, s + j, 8);
        if ((w & 0x8080808080808080ULL) != 0)
            break;
    }
    while (j < lim && s[j] < 0x80)
        ++j;
    return j;
}

// The converter handles and their locks ---------------------------------

struct Direction {
    qj_once once = QJ_ONCE_INIT;
    // Stays null when the creation failed; acquire tests for that after the once call and reports
    // false.
    qj_mutex *lock = nullptr;
};
Direction g_to_utf8;    // locale -> UTF-8
Direction g_to_locale;  // UTF-8 -> locale

void write_stderr(const char *text)
{
    qj_write_all(2, text, strlen(text));
}

void create_to_utf8_lock()
{
    g_to_utf8.lock = qj_mutex_new();
    if (g_to_utf8.lock == nullptr)
        write_stderr("Operation could not be completed. Lock creation failed for UTF-8 "
                     "conversion. Try again.\n");
}

void create_to_locale_lock()
{
    g_to_locale.lock = qj_mutex_new();
    if (g_to_locale.lock == nullptr)
        write_stderr("Operation could not be completed. Lock creation failed for ANSI "
                     "conversion. Try again.\n");
}

// True when text goes through unconverted: a UTF-8 locale, or no converter
// could be opened for the locale's code set (bytes then pass as they are).
inline bool passthrough(iconv_t cd)
{
    return cd == nullptr || cd == reinterpret_cast<iconv_t>(-1) || Needs_conversion == 0;
}

// Takes a direction's lock into `lock` (held for the rest of a conversion) on
// first need, retrying (yielding) rather than failing; false when the lock
// could not be made.
bool acquire(qj_guard &lock, Direction &d, void (*create)())
{
    // utf8_to_locale calls this for each run it has to convert, with the same guard. Without this
    // test the second run of a text would try to take a lock its own thread already holds.
    if (lock.held())
        return true;
    qj_once(&d.once, create);
    if (d.lock == nullptr)
        return false;
    while (!lock.lock(d.lock))
        qj_thread_yield();
    return true;
}

inline void iconv_reset(iconv_t cd)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
}

// UTF-8 or marked text -> locale --------------------------------------------

struct ToLocale {
    size_t len = 0;       // bytes written, terminator excluded
    // Offset at which the conversion stopped, for a caller that wants to go on with the rest of
    // the text.
    size_t consumed = 0;  // input bytes used
    int result = 0;
    bool bad_escape = false;  // stopped at EF A2/A3 followed by a non-continuation byte
};

// Converts into out (size > 0, terminated). A text that does not fit ends at a
// character boundary with E2BIG; nothing is ever replaced for lack of room.
ToLocale utf8_to_locale(char *out, const char *in, size_t size)
{
    // Each pass handles one kind of input at s + i: a 7-bit run, a marked byte, a byte that is not
    // valid UTF-8, or a run of genuine characters. Only the last kind needs the converter, so the
    // lock is taken there and plain or marked text never waits for it. i and o always stand
    // between characters.
    ToLocale r;
    const uchar *s = reinterpret_cast<const uchar *>(in);
    const size_t n = strlen(in);
    iconv_t cd = get_ansi_codeset();
    const bool pass = passthrough(cd);
    qj_guard lock;
    size_t i = 0, o = 0;
    // Needs size > 0, since a size of 0 would wrap round to a huge room.
    const size_t room = size - 1;  // the terminator's byte is never given away
    while (i < n && o < room) {
        const size_t j = copy_ascii_run(out + o, s + i, std::min(n - i, room - o));
        i += j;
        o += j;
        if (i >= n || o >= room)
            break;

        const uchar c = s[i];
        // A pair cut off by the end of the text fails the length test and falls to the raw copy
        // below, which passes its two bytes on unchanged.
        if (is_escape_pair(s + i) && i + 2 < n) {
            const uchar x = s[i + 2];
            if (x < 0x80 || x > 0xBF) {
                r.bad_escape = true;
                r.result = QJERR_EINVAL;
                break;
            }
            // The marked form gives back the original byte whatever the locale is: EF A3 A9
            // becomes 0xA9 | 0x40 = 0xE9, and EF A2 85 becomes 0x85.
            out[o++] = static_cast<char>(s[i + 1] == 0xA3 ? (x | 0x40) : x);
            i += 3;
            continue;
        }
        const int k = utf8_len(s + i, 6);
        // Bytes that do not form a character are passed on as they are, one at a time, so the next
        // pass can pick up a good sequence right after them.
        if (k <= 1) {
            out[o++] = static_cast<char>(c);
            ++i;
            continue;
        }
        if (pass) {
            // Leaving here keeps i below n, which the end of the function turns into QJERR_E2BIG.
            if (static_cast<size_t>(k) > room - o)
                break;
            memcpy(out + o, s + i, static_cast<size_t>(k));
            o += static_cast<size_t>(k);
            i += static_cast<size_t>(k);
            continue;
        }
        if (!acquire(lock, g_to_locale, create_to_locale_lock)) {
            r.result = QJERR_ENOMEM;
            break;
        }
        // The run of genuine characters that starts here goes through the
        // converter in one call; a character it refuses becomes "?".
        size_t end = i + static_cast<size_t>(k);
        // The run stops before 7-bit text, before a marked byte and before an invalid byte,
        // because those must not reach the converter. A decoded character never spans the
        // terminator, so end stays within n.
        while (end < n && s[end] >= 0x80 && !is_escape_pair(s + end)) {
            const int k2 = utf8_len(s + end, 6);
            if (k2 <= 1)
                break;
            end += static_cast<size_t>(k2);
        }
        char *ip = const_cast<char *>(in) + i;
        size_t il = end - i;
        char *op = out + o;
        size_t ol = room - o;
        bool cut = false;
        while (il > 0) {
            size_t rc = iconv(cd, &ip, &il, &op, &ol);
            // In an encoding with shift states this call writes the sequence that ends the run. It
            // has to come before the next 7-bit or raw byte, which is stored without the converter
            // and would otherwise be read in the shifted state.
            if (rc != static_cast<size_t>(-1))
                rc = iconv(cd, nullptr, nullptr, &op, &ol);  // back to the initial shift state
            if (rc != static_cast<size_t>(-1))
                break;
            // errno is taken before the reset, which is itself an iconv call and may change it.
            const int e = errno;
            iconv_reset(cd);
            if (e == E2BIG || ol == 0) {
                cut = true;  // no room for the next character: the text ends here
                break;
            }
            // The conversion goes on, but the error stays in the result, so a text with a "?" put
            // in is still reported. convert_path relies on this to refuse a name that would reach
            // the system altered.
            r.result = qj_error_from_errno(e);
            *op++ = '?';
            --ol;
            // iconv leaves ip at the character it refused. Skipping the whole of it gives one "?"
            // for a three-byte character instead of three.
            const int bad = utf8_len(reinterpret_cast<const uchar *>(ip), il);
            const size_t skip = bad > 0 ? static_cast<size_t>(bad) : 1;
            ip += skip;
            il -= skip;
        }
        o = static_cast<size_t>(op - out);
        i = static_cast<size_t>(ip - in);
        if (cut)
            break;
    }
    out[o] = 0;
    r.len = o;
    r.consumed = i;
    // Input left over means the room ran out, and that outranks the error of an earlier replaced
    // character. A bad escape and a missing lock also leave input behind but keep their own codes.
    if (!r.bad_escape && i < n && r.result != QJERR_ENOMEM)
        r.result = QJERR_E2BIG;
    return r;
}

// Locale -> UTF-8 --------------------------------------------------------

struct ToUtf8 {
    size_t len = 0;
    size_t consumed = 0;
    int result = 0;
};

// Length of the longest prefix of at most limit bytes that does not end
// inside a UTF-8 sequence.
size_t utf8_cut(const char *in, size_t inlen, size_t limit)
{
    if (inlen <= limit)
        return inlen;
    const uchar *s = reinterpret_cast<const uchar *>(in);
    // Walks back from the limit to the lead byte of the sequence that covers it. For 61 E2 82 AC
    // 62 with limit 3, cut goes 3, 2, 1; the lead E2 has length 3 and 1 + 3 > 3, so the answer is
    // 1. With limit 4 the byte at the cut is 62, no continuation byte, and 4 stands.
    size_t cut = limit;
    for (int back = 0; back < 5 && cut > 0 && (s[cut] & 0xC0) == 0x80; ++back)
        --cut;
    if (cut < limit && s[cut] >= 0xC0) {
        int k = utf8_len(s + cut, inlen - cut);
        if (k > 0 && cut + static_cast<size_t>(k) > limit)
            return cut;
    }
    // Reached also when no valid sequence crosses the limit. Text that is not UTF-8 is therefore
    // cut exactly at the limit.
    return limit;
}

// Converts inlen bytes into out (size > 0, terminated). A text that does not
// fit stops before the first character that would not fit, with E2BIG.
ToUtf8 locale_to_utf8(char *out, const char *in, size_t inlen, size_t size)
{
    ToUtf8 r;
    iconv_t cd = get_utf8_codeset();
    if (passthrough(cd)) {
        // Bytes are not checked in this branch, only copied; utf8_cut just keeps a sequence from
        // being split by the cut.
        size_t n = utf8_cut(in, inlen, size - 1);
        memcpy(out, in, n);
        out[n] = 0;
        r.len = r.consumed = n;
        r.result = n < inlen ? QJERR_E2BIG : 0;
        return r;
    }
    qj_guard lock;
    if (!acquire(lock, g_to_utf8, create_to_utf8_lock)) {
        out[0] = 0;
        r.result = QJERR_ENOMEM;
        return r;
    }
    char *ip = const_cast<char *>(in);
    size_t il = inlen;
    char *op = out;
    size_t ol = size - 1;
    while (il > 0 && ol > 0) {
        if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1))
            break;
        const int e = errno;
        if (e == E2BIG) {
            r.result = QJERR_E2BIG;
            break;
        }
        // As in the other direction the error is remembered while the conversion continues. Here
        // only one byte is skipped, because the length of a refused character in the locale's
        // encoding is not known.
        r.result = qj_error_from_errno(e);
        if (ol > 0) {
            *op++ = '?';
            --ol;
        }
        ++ip;
        --il;
        iconv_reset(cd);
    }
    // The handle is shared, so it goes back to its initial state before the guard releases the
    // lock; the next conversion would otherwise start in whatever state this text ended in.
    iconv_reset(cd);
    *op = 0;
    r.len = static_cast<size_t>(op - out);
    r.consumed = static_cast<size_t>(ip - in);
    // With size 1 there is no room at all, the loop never runs, and the unread input is reported
    // here.
    if (il > 0 && r.result == 0)
        r.result = QJERR_E2BIG;
    return r;
}

// Per-thread system-call buffers ----------------------------------------

thread_local std::unique_ptr<char[]> t_fallback_arg;

// The buffer is made on first need and used again by later calls on the same thread. A pointer
// from here holds its text only until that thread's next path conversion, and callers must not
// free it.
char *syscall_arg_buffer()
{
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    if (t == nullptr) {
        // Only while the thread's block is being torn down.
        if (!t_fallback_arg)
            t_fallback_arg.reset(static_cast<char *>(xmalloc(QJ_SYSCALL_ARG_SIZE)));
        return t_fallback_arg.get();
    }
    if (t->syscall_arg_buffer == nullptr)
        t->syscall_arg_buffer = static_cast<char *>(xmalloc(QJ_SYSCALL_ARG_SIZE));
    return t->syscall_arg_buffer;
}

// Converts a path into buf (QJ_SYSCALL_ARG_SIZE bytes); 0 or the errno value
// that tells why the name cannot be passed on whole.
int convert_path(char *buf, const char *text)
{
    // A null path gets the code the system gives for a bad address. An empty one succeeds as "",
    // which leaves it to the system call itself to refuse the name.
    if (text == nullptr) {
        buf[0] = 0;
        return EFAULT;
    }
    if (text[0] == 0) {
        buf[0] = 0;
        return 0;
    }
    ToLocale r = utf8_to_locale(buf, text, QJ_SYSCALL_ARG_SIZE);
    if (r.result == 0)
        return 0;
    // A partly converted or cut name could be the name of another file, so nothing of it is left
    // in the buffer.
    buf[0] = 0;
    if (r.result == QJERR_E2BIG)
        return ENAMETOOLONG;
    if (r.result == QJERR_ENOMEM)
        return ENOMEM;
    return EILSEQ;
}

// A path converted by the checked conversion and copied, for calls with two
// paths (the second conversion overwrites the thread's buffer).
struct PathCopy {
    char text[QJ_SYSCALL_ARG_SIZE];
    bool set(const char *path)
    {
        const char *p = qj_syscalls_path_to_mbs(path);
        if (p == nullptr)
            return false;
        // Always fits: p points into the thread's buffer, which has the same size as text.
        memcpy(text, p, strlen(p) + 1);
        return true;
    }
};

int fail_errno(int e)
{
    qj_error_set_last(e, QJ_ERRKIND_ERRNO);
    // Set last, so nothing the recording call does to errno can show through. The -1 lets callers
    // return this result directly.
    errno = e;
    return -1;
}

}  // namespace

// Tests and lengths ------------------------------------------------------

bool is_utf8_mb(const char *text, size_t n)
{
    return qj_utf8_len(text, n) >= 0;
}

bool is_utf8_mbs(const char *text)
{
    return qj_utf8s_len(text) >= 0;
}

// True when every high byte belongs to a three-byte group starting with EF A2 or EF A3. Null,
// empty and plain 7-bit texts therefore count as marked too, which decides the branch they take in
// qj_convert_to_utf8s. The test of s[2] keeps the step of three from jumping over the terminator.
bool qj_ismbts(const char *text)
{
    if (text == nullptr)
        return true;
    const uchar *s = reinterpret_cast<const uchar *>(text);
    while (*s != 0) {
        if (*s < 0x80) {
            ++s;
            continue;
        }
        if (!is_escape_pair(s) || s[2] == 0)
            return false;
        s += 3;
    }
    return true;
}

bool containsMBT(const char *text)
{
    if (text == nullptr)
        return false;
    const uchar *s = reinterpret_cast<const uchar *>(text);
    while (*s != 0) {
        if (*s != 0xEF) {
            ++s;
            continue;
        }
        // The first such pair settles the answer, by whether a continuation byte follows it. Other
        // characters that start with EF are stepped over whole.
        if (s[1] == 0xA2 || s[1] == 0xA3)
            return s[2] >= 0x80 && s[2] <= 0xBF;
        if (s[1] == 0 || s[2] == 0)
            return false;
        s += 3;
    }
    return false;
}

int qj_utf8_len(const char *text, size_t n)
{
    return utf8_len(reinterpret_cast<const uchar *>(text), n);
}

// Counts characters, not bytes, and gives -1 at the first invalid sequence. qj_alloc_utf8s_to_mbs
// sizes its buffer from this count.
ssize_t qj_utf8s_len(const char *text)
{
    if (text == nullptr)
        return 0;
    const uchar *s = reinterpret_cast<const uchar *>(text);
    ssize_t count = 0;
    while (*s != 0) {
        if (*s < 0x80) {
            ++s;
        } else {
            uint32_t cp;
            int len;
            if (decode_utf8(s, 6, &cp, &len) != Decode::ok)
                return -1;
            s += len;
        }
        ++count;
    }
    return count;
}

ssize_t qj_mbs_len(const char *text)
{
    if (text == nullptr)
        return 0;
    // mbrlen works by the C library's current locale, not by the iconv handles, and the zeroed
    // state starts it at the beginning of a text. A character still incomplete at the end of the
    // text counts as an error, like an invalid one.
    mbstate_t st{};
    ssize_t count = 0;
    size_t left = strlen(text);
    while (left > 0) {
        size_t n = mbrlen(text, left < 16 ? left : 16, &st);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2))
            return -1;
        if (n == 0)
            break;
        text += n;
        left -= n;
        ++count;
    }
    return count;
}

// Goes by lead bytes alone and checks only that the text is long enough for each length they
// promise. C3 41 counts as one character here, while qj_utf8s_len gives -1 for it, so a count from
// this function does not prove the text valid.
ssize_t num_chars_in_utf8_str(const char *text)
{
    if (text == nullptr)
        return 0;
    const uchar *s = reinterpret_cast<const uchar *>(text);
    const size_t len = strlen(text);
    ssize_t count = 0;
    size_t i = 0;
    while (i < len) {
        const uchar c = s[i];
        size_t k;
        if (c < 0x80)
            k = 1;
        else if (c < 0xC0)
            return -1;
        else if (c < 0xE0)
            k = 2;
        else if (c < 0xF0)
            k = 3;
        else if (c < 0xF8)
            k = 4;
        else if (c < 0xFC)
            k = 5;
        else if (c < 0xFE)
            k = 6;
        else
            return -1;
        if (i + k > len)
            return -1;
        i += k;
        ++count;
    }
    return count;
}

int utf8_num_bytes_in_next_utf8_char(const char *text)
{
    if (text == nullptr || text[0] == 0)
        return 0;
    const uchar *s = reinterpret_cast<const uchar *>(text);
    // A 7-bit byte, a stray continuation byte and the last byte of a text each count as one. After
    // a lead byte the continuation bytes actually present are counted, whatever length the lead
    // announces: E2 82 followed by a letter gives 2.
    if (s[1] == 0 || s[0] < 0xC0)
        return 1;
    int n = 1;
    while (n < 6 && s[n] >= 0x80 && s[n] < 0xC0)
        ++n;
    return n;
}

// An empty or null text is not ASCII by this test, so false does not mean that a high byte was
// found.
bool is_ascii_string(const char *text)
{
    if (text == nullptr || text[0] == 0)
        return false;
    for (const uchar *s = reinterpret_cast<const uchar *>(text); *s != 0; ++s)
        if (*s >= 0x80)
            return false;
    return true;
}

int qj_isspace(uint32_t c)
{
    // The C function is defined only for EOF and unsigned char values, so larger characters must
    // not reach it. They are answered with 0, even those Unicode regards as spaces.
    return c >= 128 ? 0 : isspace(static_cast<int>(c));
}

int qj_isprint(uint32_t c)
{
    return c >= 128 ? 0 : isprint(static_cast<int>(c));
}

// Single characters ------------------------------------------------------

int qj_utf8_to_wc(wchar_t *wc, const char *text, size_t n, size_t *len)
{
    // The length tells the failures apart: 0 means the text had ended, QJ_UTF8_NO_LENGTH that no
    // character could be read. *wc is set to 0 only in the first case and is left alone in the
    // other two.
    if (text == nullptr || text[0] == 0) {
        if (wc != nullptr)
            *wc = 0;
        if (len != nullptr)
            *len = 0;
        return QJERR_EINVAL;
    }
    if (n == 0) {
        if (len != nullptr)
            *len = QJ_UTF8_NO_LENGTH;
        return QJERR_EINVAL;
    }
    uint32_t cp;
    int k;
    if (decode_utf8(reinterpret_cast<const uchar *>(text), n, &cp, &k) != Decode::ok) {
        if (len != nullptr)
            *len = QJ_UTF8_NO_LENGTH;
        return QJERR_UNKNOWN;
    }
    if (wc != nullptr)
        *wc = static_cast<wchar_t>(cp);
    if (len != nullptr)
        *len = static_cast<size_t>(k);
    return 0;
}

namespace {
// Encodes cp into buf (room for 6 bytes); 0 when no row holds it.
inline int encode_utf8(char *buf, uint32_t cp)
{
    if (cp < 0x80) {
        buf[0] = static_cast<char>(cp);
        return 1;
    }
    for (int row = 1; row < 6; ++row) {
        // The first row wide enough gives the shortest form. U+20AC passes over row 1 (up to
        // 0x7FF) and takes row 2 with shift 12: E0 | 2 = E2, then 80 | 02 = 82 and 80 | 2C = AC.
        // Values above 0x7FFFFFFF fit no row.
        if (kRows[row].value_mask >= cp) {
            int shift = 6 * row;
            buf[0] = static_cast<char>(kRows[row].lead_value | (cp >> shift));
            int o = 1;
            for (shift -= 6; shift >= 0; shift -= 6)
                buf[o++] = static_cast<char>(0x80 | ((cp >> shift) & 0x3F));
            return o;
        }
    }
    return 0;
}
}  // namespace

// Writes up to 6 bytes and no terminator, so the caller needs the length. A zero character is
// stored as one zero byte with length 1.
int qj_wc_to_utf8(char *buffer, wchar_t wc, size_t *len)
{
    if (buffer == nullptr) {
        if (len != nullptr)
            *len = 0;
        return QJERR_EINVAL;
    }
    int k = encode_utf8(buffer, static_cast<uint32_t>(wc));
    if (len != nullptr)
        *len = static_cast<size_t>(k);
    return k == 0 ? QJERR_UNKNOWN : 0;
}

// String conversions -----------------------------------------------------

namespace {

// Zeroes the counts; with bad arguments also empties out where there is room.
// True when the arguments are refused.
bool refuse_args(bool bad, char *out, size_t size, size_t *len, size_t *consumed = nullptr)
{
    if (consumed != nullptr)
        *consumed = 0;
    if (len != nullptr)
        *len = 0;
    if (bad && out != nullptr && size > 0)
        out[0] = 0;
    return bad;
}

// Ends a marked-text conversion that wrote o bytes: an overflow keeps what fits.
int finish_marked(char *out, size_t o, size_t size, size_t *len)
{
    // o equal to size means the text filled the buffer and left no place for the terminator. The
    // caller's length stays at the 0 that refuse_args stored, so only a complete text reports one.
    if (o >= size) {
        if (size > 0)
            out[size - 1] = 0;
        return QJERR_UNKNOWN;
    }
    out[o] = 0;
    if (len != nullptr)
        *len = o;
    return 0;
}

}  // namespace

int qj_wcs_to_utf8s(char *out, const wchar_t *in, size_t size, size_t *len)
{
    if (in == nullptr) {
        if (len != nullptr)
            *len = 0;
        return QJERR_EINVAL;
    }
    int result = 0;
    size_t o = 0;
    for (; *in != 0; ++in) {
        char tmp[6];
        int k = encode_utf8(tmp, static_cast<uint32_t>(*in));
        if (k == 0) {
            tmp[0] = '?';
            k = 1;
            result = QJERR_UNKNOWN;
        }
        // The comparison keeps a byte for the terminator. With an output buffer the text ends here
        // at a whole character; with a null out the loop runs on, so *len receives the length the
        // full text needs, without its terminator.
        if (o + static_cast<size_t>(k) >= size) {
            result = QJERR_ENOBUFS;
            if (out != nullptr)
                break;
        }
        if (out != nullptr)
            memcpy(out + o, tmp, static_cast<size_t>(k));
        o += static_cast<size_t>(k);
    }
    if (out != nullptr && size > 0)
        out[o] = 0;
    if (len != nullptr)
        *len = o;
    return result;
}

int qj_utf8s_to_wcs(wchar_t *out, const char *in, size_t size, size_t *len)
{
    if (out == nullptr || in == nullptr || size == 0) {
        if (len != nullptr)
            *len = 0;
        return QJERR_EINVAL;
    }
    const uchar *s = reinterpret_cast<const uchar *>(in);
    int result = 0;
    size_t count = 0;
    // size counts wide characters, and the 2 stands for the next one plus the terminator. An
    // invalid byte gives one "?" and decoding starts again at the byte after it.
    while (*s != 0 && count + 2 <= size) {
        uint32_t cp;
        int k;
        if (decode_utf8(s, 6, &cp, &k) == Decode::ok) {
            out[count++] = static_cast<wchar_t>(cp);
            s += k;
        } else {
            out[count++] = L'?';
            ++s;
            result = QJERR_UNKNOWN;
        }
    }
    out[count] = 0;
    if (len != nullptr)
        *len = count;
    return result;
}

int qj_mbs_to_utf8s(char *out, const char *in, size_t size, size_t *len)
{
    // An empty input is refused like a null one, but out is set to "" first. Callers that ignore
    // the result, such as alloc_converted, still get a proper empty string.
    if (refuse_args(in == nullptr || in[0] == 0 || out == nullptr || size == 0, out, size, len))
        return QJERR_EINVAL;
    ToUtf8 r = locale_to_utf8(out, in, strlen(in), size);
    if (len != nullptr)
        *len = r.len;
    return r.result;
}

int qj_utf8s_to_mbs(char *out, const char *in, size_t size, size_t *len)
{
    if (refuse_args(in == nullptr || in[0] == 0 || out == nullptr || size == 0, out, size, len))
        return QJERR_EINVAL;
    ToLocale r = utf8_to_locale(out, in, size);
    // After a bad escape, out still holds the text before it, but the length is reported as 0.
    // qj_utf8s_to_mbs_part gives the true length in that case, together with the input used.
    if (len != nullptr)
        *len = r.bad_escape ? 0 : r.len;
    return r.result;
}

int qj_utf8s_to_mbs_part(char *out, const char *in, size_t size, size_t *len, size_t *consumed)
{
    if (refuse_args(in == nullptr || in[0] == 0 || out == nullptr || size == 0, out, size, len,
                    consumed))
        return QJERR_EINVAL;
    ToLocale r = utf8_to_locale(out, in, size);
    if (len != nullptr)
        *len = r.len;
    if (consumed != nullptr)
        *consumed = r.consumed;
    return r.result;
}

// The input is bounded by inlen and needs no terminator, so a stream can be converted in blocks:
// the caller goes on from *consumed when the output was too small.
int qj_mbs_to_utf8s_part(char *out, const char *in, size_t inlen, size_t size, size_t *len,
                         size_t *consumed)
{
    if (refuse_args(in == nullptr || inlen == 0 || out == nullptr || size == 0, out, size, len,
                    consumed))
        return QJERR_EINVAL;
    ToUtf8 r = locale_to_utf8(out, in, inlen, size);
    if (len != nullptr)
        *len = r.len;
    if (consumed != nullptr)
        *consumed = r.consumed;
    return r.result;
}

int qj_mbs_to_mbts(char *out, const char *in, size_t size, size_t *len)
{
    if (refuse_args(out == nullptr || in == nullptr, out, size, len))
        return QJERR_EINVAL;
    const uchar *s = reinterpret_cast<const uchar *>(in);
    const size_t n = strlen(in);
    size_t i = 0, o = 0;
    for (; i < n && o < size; ++i) {
        const size_t run = copy_ascii_run(out + o, s + i, std::min(n - i, size - o));
        i += run;
        o += run;
        if (i >= n || o >= size)
            break;
        const uchar b = s[i];
        // A marked byte takes three bytes and the terminator one. Checking for all four first
        // means that a marked group is never written in part.
        if (size - o < 4) {
            out[o] = 0;
            return QJERR_UNKNOWN;
        }
        // 0xE9 becomes EF A3 A9, since (0xE9 & 0x3F) | 0x80 = 0xA9, and 0x85 becomes EF A2 85.
        // qj_mbts_to_mbs undoes exactly this.
        out[o++] = static_cast<char>(0xEF);
        if (b >= 0xC0) {
            out[o++] = static_cast<char>(0xA3);
            out[o++] = static_cast<char>((b & 0x3F) | 0x80);
        } else {
            out[o++] = static_cast<char>(0xA2);
            out[o++] = static_cast<char>(b);
        }
    }
    return finish_marked(out, o, size, len);
}

int qj_mbts_to_mbs(char *out, const char *in, size_t size, size_t *len)
{
    if (refuse_args(out == nullptr || in == nullptr, out, size, len))
        return QJERR_EINVAL;
    const uchar *s = reinterpret_cast<const uchar *>(in);
    size_t o = 0;
    while (*s != 0 && o < size) {
        if (*s < 0x80) {
            out[o++] = static_cast<char>(*s++);
            continue;
        }
        // Stricter than utf8_to_locale: a high byte outside a complete marked group ends the
        // conversion with an error, where the other function would convert it or pass it on.
        if (!is_escape_pair(s) || s[2] < 0x80 || s[2] > 0xBF) {
            out[o] = 0;
            return QJERR_UNKNOWN;
        }
        out[o++] = static_cast<char>(s[1] == 0xA3 ? (s[2] | 0x40) : s[2]);
        s += 3;
    }
    return finish_marked(out, o, size, len);
}

int qj_utf8s_to_mbts(char *out, const char *in, size_t size, size_t *len)
{
    if (in != nullptr && in[0] != 0) {
        // 7-bit text is its own locale form: skip the intermediate.
        const size_t n = strlen(in);
        // The length test keeps this shortcut to texts that would fit mid. A longer one takes the
        // ordinary way and gets QJERR_E2BIG, as any other long text does.
        if (n < QJ_SYSCALL_ARG_SIZE && ascii_prefix(reinterpret_cast<const uchar *>(in), n) == n)
            return qj_mbs_to_mbts(out, in, size, len);
    }
    char mid[QJ_SYSCALL_ARG_SIZE];
    int r = qj_utf8s_to_mbs(mid, in, sizeof mid, nullptr);
    if (r != 0) {
        if (len != nullptr)
            *len = 0;
        return r;
    }
    return qj_mbs_to_mbts(out, mid, size, len);
}

// Can be applied again to text that is already marked: the groups turn into raw bytes and back
// into the same groups, without passing through the converter.
int qj_ensure_path_encoding(char *out, const char *in, size_t size, size_t *len)
{
    return qj_utf8s_to_mbts(out, in, size, len);
}

int qj_convert_to_utf8s(char *out, const char *in, size_t size, size_t *len)
{
    if (refuse_args(in == nullptr || out == nullptr || size == 0, out, size, len))
        return QJERR_EINVAL;
    // Marked text has to be recognised first, because its groups are also valid UTF-8 and would
    // otherwise be copied as genuine characters. 7-bit text takes the marked branch too and comes
    // out unchanged.
    const bool marked = qj_ismbts(in);
    if (!marked && is_utf8_mbs(in)) {
        // Plain UTF-8: a copy, cut at a character boundary if it must be.
        const size_t inlen = strlen(in);
        // Keeps one byte beyond the terminator unused, so a size of 10 takes at most 8 bytes of
        // text.
        const size_t limit = size >= 2 ? size - 2 : 0;
        const size_t n = utf8_cut(in, inlen, limit);
        memcpy(out, in, n);
        out[n] = 0;
        if (len != nullptr)
            *len = n;
        return n < inlen ? QJERR_E2BIG : 0;
    }
    if (marked) {
        const size_t limit = size < QJ_SYSCALL_ARG_SIZE ? size : QJ_SYSCALL_ARG_SIZE;
        char mid[QJ_SYSCALL_ARG_SIZE];
        int r = qj_mbts_to_mbs(mid, in, limit, nullptr);
        if (r != 0) {
            out[0] = 0;
            return r;
        }
        return qj_mbs_to_utf8s(out, mid, size, len);
    }
    // Neither marked nor valid UTF-8, so the bytes are taken to be in the locale's encoding.
    return qj_mbs_to_utf8s(out, in, size, len);
}

// Allocating converters --------------------------------------------------

namespace {

// Allocates room for units input units at per_unit output units each plus
// extra, and converts into it; nullptr when the size does not fit.
template <class Out, class In, class Convert>
Out *alloc_converted(const In *in, size_t units, size_t per_unit, size_t extra, Convert convert)
{
    // Both tests come before the arithmetic they protect: the first for units * per_unit + extra,
    // the second for the size in bytes. size itself counts output units, which is what the
    // converters expect.
    if (units > (SIZE_MAX - extra) / per_unit)
        return nullptr;
    const size_t size = per_unit * units + extra;
    if (size > SIZE_MAX / sizeof(Out))
        return nullptr;
    Out *out = static_cast<Out *>(malloc(size * sizeof(Out)));
    // The converter's result is dropped, so the caller gets the text even when characters were
    // replaced by "?". The block comes from malloc and belongs to the caller.
    if (out != nullptr)
        convert(out, in, size, nullptr);
    return out;
}

}  // namespace

char *qj_alloc_wcs_to_utf8s(const wchar_t *in)
{
    if (in == nullptr)
        return nullptr;
    return alloc_converted<char>(in, wcslen(in), 6, 6, qj_wcs_to_utf8s);
}

wchar_t *qj_alloc_utf8s_to_wcs(const char *in)
{
    if (in == nullptr)
        return nullptr;
    // One wide character per input byte is always enough: a character takes at least one byte, and
    // an invalid byte gives one "?".
    return alloc_converted<wchar_t>(in, strlen(in), 1, 1, qj_utf8s_to_wcs);
}

char *qj_alloc_mbs_to_utf8s(const char *in)
{
    if (in == nullptr)
        return nullptr;
    // Text that is invalid in the current locale has no length and gives nullptr. Three characters
    // get 3 * 6 + 1 = 19 bytes, six being the longest UTF-8 form here.
    const ssize_t n = qj_mbs_len(in);
    if (n < 0)
        return nullptr;
    return alloc_converted<char>(in, static_cast<size_t>(n), 6, 1, qj_mbs_to_utf8s);
}

char *qj_alloc_utf8s_to_mbs(const char *in)
{
    if (in == nullptr)
        return nullptr;
    const ssize_t n = qj_utf8s_len(in);
    if (n < 0)
        return nullptr;
    return alloc_converted<char>(in, static_cast<size_t>(n), 16, 1, qj_utf8s_to_mbs);
}

// System-call conversions ------------------------------------------------

char *qj_syscalls_utf8s_to_mbs(const char *text)
{
    const int saved = errno;
    char *buf = syscall_arg_buffer();
    convert_path(buf, text);  // on failure the buffer holds ""
    errno = saved;
    return buf;
}

char *qj_syscalls_path_to_mbs(const char *text)
{
    const int saved = errno;
    char *buf = syscall_arg_buffer();
    const int e = convert_path(buf, text);
    if (e != 0) {
        fail_errno(e);
        return nullptr;
    }
    // The conversion may have changed errno on its way to a success; putting it back means callers
    // see only what the system call itself sets.
    errno = saved;
    return buf;
}

const char *qj_syscalls_mbs_to_utf8s(const char *text, size_t needed)
{
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    if (t == nullptr)
        return "?";
    const size_t want = needed > QJ_SYSCALL_RESULT_MIN ? needed : QJ_SYSCALL_RESULT_MIN;
    // The old buffer is freed, not grown, since its content is about to be overwritten. The result
    // of an earlier call on this thread therefore ends here, and text must not point into it.
    if (t->syscall_result_buffer == nullptr || t->syscall_result_size < want) {
        free(t->syscall_result_buffer);
        t->syscall_result_buffer = static_cast<char *>(xmalloc(want));
        t->syscall_result_size = want;
    }
    if (qj_mbs_to_utf8s(t->syscall_result_buffer, text, t->syscall_result_size, nullptr) != 0)
        return "?";
    return t->syscall_result_buffer;
}

// File-system wrappers ---------------------------------------------------

#define QJ_PATH_OR_FAIL(var, path, fail)             \
    const char *var = qj_syscalls_path_to_mbs(path); \
    if (var == nullptr)                              \
    return fail

int qj_rename(const char *oldpath, const char *newpath)
{
    PathCopy second;
    // The order matters: this conversion is copied out of the thread's buffer before the macro
    // below fills the buffer with the other path. qj_symlink and qj_link work the same way.
    if (!second.set(newpath))
        return -1;
    QJ_PATH_OR_FAIL(first, oldpath, -1);
    return rename(first, second.text);
}

int qj_symlink(const char *target, const char *linkpath)
{
    PathCopy second;
    if (!second.set(linkpath))
        return -1;
    QJ_PATH_OR_FAIL(first, target, -1);
    return symlink(first, second.text);
}

int qj_link(const char *oldpath, const char *newpath)
{
    PathCopy second;
    if (!second.set(newpath))
        return -1;
    QJ_PATH_OR_FAIL(first, oldpath, -1);
    return link(first, second.text);
}

ssize_t qj_readlink(const char *path, char *buffer, size_t size)
{
    if (buffer == nullptr || size == 0) {
        errno = EINVAL;
        return -1;
    }
    QJ_PATH_OR_FAIL(p, path, -1);
    char raw[QJ_SYSCALL_ARG_SIZE];
    ssize_t n = readlink(p, raw, sizeof raw);
    if (n < 0)
        return -1;
    // readlink adds no terminator and does not tell when it cuts, so a completely filled buffer
    // has to be taken as cut. The test also guarantees the place for the terminator written below.
    if (static_cast<size_t>(n) >= sizeof raw) {
        // The target did not fit: never hand back a cut name.
        buffer[0] = 0;
        errno = ENAMETOOLONG;
        return -1;
    }
    raw[n] = 0;
    size_t len = 0;
    // The marked form can be up to three times as long as the raw target, so this can fail
    // although readlink succeeded. The returned length is that of the marked text, and unlike
    // readlink the buffer is terminated.
    if (qj_mbs_to_mbts(buffer, raw, size, &len) != 0) {
        buffer[0] = 0;
        errno = ENAMETOOLONG;
        return -1;
    }
    return static_cast<ssize_t>(len);
}

char *qj_getcwd(char *buffer, size_t size)
{
    if (buffer != nullptr && size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    char raw[QJ_SYSCALL_ARG_SIZE];
    if (getcwd(raw, sizeof raw) == nullptr)
        return nullptr;
    char *out = buffer;
    size_t cap = size;
    if (out == nullptr) {
        if (cap == 0) {
            // The exact size of the marked form: one byte for each 7-bit byte, three for each
            // other one, and the terminator. "/caf" followed by the raw byte E9 needs 4 + 3 + 1 =
            // 8.
            cap = 1;
            for (const uchar *s = reinterpret_cast<const uchar *>(raw); *s != 0; ++s)
                cap += *s < 0x80 ? 1 : 3;
        }
        out = static_cast<char *>(malloc(cap));
        if (out == nullptr) {
            errno = ENOMEM;
            return nullptr;
        }
    }
    if (qj_mbs_to_mbts(out, raw, cap, nullptr) != 0) {
        // Only a block allocated here is freed; the caller's own buffer is emptied instead.
        if (out != buffer)
            free(out);
        else
            out[0] = 0;
        errno = ERANGE;
        return nullptr;
    }
    return out;
}

// From here on the wrappers take one path. When it cannot be converted the system call is not
// made, and errno holds the reason from convert_path; otherwise result and errno are those of the
// call.
int qj_mknod(const char *path, mode_t mode, dev_t dev)
{
    QJ_PATH_OR_FAIL(p, path, -1);
    return mknod(p, mode, dev);
}

int qj_access(const char *path, int mode)
{
    QJ_PATH_OR_FAIL(p, path, -1);
    return access(p, mode);
}

int qj_chdir(const char *path)
{
    QJ_PATH_OR_FAIL(p, path, -1);
    return chdir(p);
}

DIR *qj_opendir(const char *path)
{
    QJ_PATH_OR_FAIL(p, path, nullptr);
    return opendir(p);
}

int qj_mkdir(const char *path, mode_t mode)
{
    QJ_PATH_OR_FAIL(p, path, -1);
    return mkdir(p, mode);
}

int qj_rmdir(const char *path)
{
    QJ_PATH_OR_FAIL(p, path, -1);
    return rmdir(p);
}

int qj_utime(const char *path, const struct utimbuf *times)
{
    QJ_PATH_OR_FAIL(p, path, -1);
    return utime(p, times);
}

int qj_chown(const char *path, uid_t owner, gid_t group)
{
    QJ_PATH_OR_FAIL(p, path, -1);
    return chown(p, owner, group);
}

int qj_lchown(const char *path, uid_t owner, gid_t group)
{
    QJ_PATH_OR_FAIL(p, path, -1);
    return lchown(p, owner, group);
}

// Copies -----------------------------------------------------------------

namespace {

// Closes a descriptor and forgets its console declaration. Not qj_close,
// which leaves descriptor 0 open: a copy may get 0 when standard input is shut.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) {
            // The destructor runs while an error is being returned, and close must not replace the
            // errno the caller is going to read.
            const int saved = errno;
            excepted_fd_remove(fd);
            close(fd);
            errno = saved;
        }
    }
};

int copy_failed()
{
    // Has to be called straight after the failing call, while errno still belongs to it.
    qj_error_set_last(errno, QJ_ERRKIND_ERRNO);
    return -1;
}

}  // namespace

int qj_copyfile(const char *source, const char *destination, int no_overwrite)
{
    if (source == nullptr || destination == nullptr)
        return fail_errno(EINVAL);
    if (strcmp(source, destination) == 0)
        return 0;
    // An early answer only; O_EXCL in the open below settles the matter if the file appears in
    // between. Just the value 1 asks for this, any other value permits overwriting.
    if (no_overwrite == 1 && qj_access(destination, F_OK) == 0)
        return fail_errno(EEXIST);

    Fd in;
    const char *src = qj_syscalls_path_to_mbs(source);
    if (src == nullptr)
        return -1;
    do
        in.fd = open(src, O_RDONLY | O_CLOEXEC);
    while (in.fd < 0 && errno == EINTR);
    if (in.fd < 0)
        return copy_failed();
    struct stat sst;
    if (fstat(in.fd, &sst) != 0)
        return copy_failed();
    // Opening a directory for reading succeeds, so it has to be turned away here, before the
    // destination is created.
    if (S_ISDIR(sst.st_mode)) {
        errno = EISDIR;
        return copy_failed();
    }

    // Created with the source's permission bits from the start, so a private
    // file is never readable by others through its copy, not even briefly.
    Fd out;
    // This overwrites the buffer src points to, which is why the source had to be opened first.
    const char *dst = qj_syscalls_path_to_mbs(destination);
    if (dst == nullptr)
        return -1;
    // O_TRUNC is left out on purpose of the check below: the file may be emptied only once it is
    // known not to be the source itself.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (no_overwrite == 1 ? O_EXCL : 0);
    do
        out.fd = open(dst, flags, sst.st_mode & 0777);
    while (out.fd < 0 && errno == EINTR);
    if (out.fd < 0)
        return copy_failed();
    struct stat dst_st;
    if (fstat(out.fd, &dst_st) != 0)
        return copy_failed();
    // Two names of one file: emptying the destination would destroy the source.
    if (dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino)
        return 0;
    // Only a regular file has content to drop; ftruncate fails on a pipe or a terminal, which are
    // still valid destinations.
    if (S_ISREG(dst_st.st_mode) && ftruncate(out.fd, 0) != 0)
        return copy_failed();

    char block[8192];
    for (;;) {
        ssize_t n = read(in.fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return copy_failed();
        if (n == 0)
            break;
        if (!qj_write_all(out.fd, block, static_cast<size_t>(n)))
            return copy_failed();
    }
    return 0;
}

namespace {

using FileId = std::pair<dev_t, ino_t>;

struct CopyDirState {
    // Directories are known by device and inode, so a second name for the same one is recognised.
    // An entry lives only as long as its directory is being read, whereas created keeps growing
    // for the whole copy.
    std::vector<FileId> chain;    // source directories being copied, outermost first
    std::vector<FileId> created;  // destination directories made by this copy
};

bool contains(const std::vector<FileId> &v, const FileId &id)
{
    for (const FileId &e : v)
        if (e == id)
            return true;
    return false;
}

// dir + "/" + name within the path limit; false when it does not fit.
bool join_path(std::string &out, const char *dir, const char *name)
{
    const size_t a = strlen(dir), b = strlen(name);
    // Counts the slash, and >= leaves a byte for the terminator, so the joined path would also fit
    // a system-call buffer when nothing in it grows.
    if (a + 1 + b >= QJ_SYSCALL_ARG_SIZE)
        return false;
    out.assign(dir, a);
    out.push_back('/');
    out.append(name, b);
    return true;
}

int copydir_rec(const char *source, const char *destination, CopyDirState &state,
                const qj_stat_t *known)
{
    qj_stat_t sst;
    if (known != nullptr) {
        // A nested call gets the properties its parent has just read; only the outermost directory
        // is looked up here.
        sst = *known;
    } else if (qj_stat(source, &sst) != 0) {
        DPRINTF(1, "Unable to obtain source directory '%s' properties: %s\n", source,
                qj_strerror(errno));
        return -1;
    }
    // 0xFFF is octal 07777: the permission bits with set-user, set-group and sticky. mkdir fails
    // on a name that exists, so a directory is never merged into one already there.
    if (qj_mkdir(destination, sst.st_mode & 0xFFF) != 0) {
        DPRINTF(1, "Unable to create destination directory '%s': %s\n", destination,
                qj_strerror(errno));
        return -1;
    }
    {
        qj_stat_t dst;
        // Recorded before the source is read. When /a is copied to /a/b, the listing of /a already
        // contains b, and this entry is what stops the copy from descending into it.
        if (qj_stat(destination, &dst) == 0)
            state.created.emplace_back(dst.st_dev, dst.st_ino);
    }
    DIR *dir = qj_opendir(source);
    if (dir == nullptr) {
        DPRINTF(1, "Unable to open source directory '%s': %s\n", source, qj_strerror(errno));
        return -1;
    }
    state.chain.emplace_back(sst.st_dev, sst.st_ino);

    int result = 0;
    auto entry = std::make_unique<qj_dirent>();
    std::string from, to;
    while (qj_readdir(dir, entry.get()) != nullptr) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        // A failed entry sets the result to -1 but does not end the loop, so the remaining entries
        // are still copied and the caller learns that the copy is incomplete.
        if (!join_path(from, source, name) || !join_path(to, destination, name)) {
            DPRINTF(1, "Unable to stat file '%s': %s\n", name, qj_strerror(ENAMETOOLONG));
            result = -1;
            continue;
        }
        qj_stat_t est;
        if (qj_stat(from.c_str(), &est) != 0) {
            DPRINTF(1, "Unable to stat file '%s': %s\n", from.c_str(), qj_strerror(errno));
            result = -1;
            continue;
        }
        if (S_ISDIR(est.st_mode)) {
            // A link back up the tree, or the copy itself inside the source,
            // would recurse without end.
            const FileId id(est.st_dev, est.st_ino);
            if (contains(state.chain, id) || contains(state.created, id)) {
                DPRINTF(1, "Unable to stat file '%s': %s\n", from.c_str(), qj_strerror(ELOOP));
                result = -1;
                continue;
            }
            if (copydir_rec(from.c_str(), to.c_str(), state, &est) != 0)
                result = -1;
        } else if (qj_copyfile(from.c_str(), to.c_str(), 0) != 0) {
            result = -1;
        }
    }
    // No return lies between the push and this pop, so the chain holds just the open ancestors
    // again when the parent goes on.
    state.chain.pop_back();
    if (closedir(dir) != 0)
        DPRINTF(1, "Unable to close source directory '%s': %s\n", source, qj_strerror(errno));
    return result;
}

}  // namespace

int qj_copydir(const char *source, const char *destination)
{
    if (source == nullptr || destination == nullptr) {
        errno = EINVAL;
        return -1;
    }
    CopyDirState state;
    return copydir_rec(source, destination, state, nullptr);
}

// Time texts and truncation ----------------------------------------------

size_t qj_strftime(char *out, size_t size, const char *format, const struct tm *tm)
{
    if (out == nullptr)
        return 0;
    char fmt[8192];
    // Only a format that was cut is refused; one with replaced characters is still used. A null or
    // empty format leaves fmt as "", for which strftime gives 0.
    if (qj_utf8s_to_mbs(fmt, format, sizeof fmt, nullptr) == QJERR_E2BIG)
        return 0;
    char text[600];
    const size_t n = strftime(text, sizeof text, fmt, tm);
    if (n == 0)
        return 0;
    if (size > 0)
        out[0] = 0;
    // Stays 0 if nothing is converted; otherwise it is the UTF-8 length written, which can differ
    // from the n of the locale's text.
    size_t len = 0;
    qj_mbs_to_utf8s(out, text, size, &len);
    return len;
}

char *qj_strptime(const char *text, const char *format, struct tm *tm)
{
    char fmt[8192];
    if (qj_utf8s_to_mbs(fmt, format, sizeof fmt, nullptr) == QJERR_E2BIG)
        return nullptr;
    const int saved = errno;
    char *buf = syscall_arg_buffer();
    const int e = convert_path(buf, text);
    errno = saved;
    if (e != 0)
        return nullptr;
    // The returned pointer lies in the thread's buffer, not in the caller's text, so it must be
    // used before the next path conversion and cannot be compared with text. Its offset counts
    // bytes in the locale's encoding.
    return strptime(buf, fmt, tm);
}

char *utf8_truncate_to_char_boundary(const char *source, char *destination, size_t size)
{
    // With size at least 7, the six positions tried below run from size - 1 down to size - 6, so
    // pos never falls below 1.
    if (source == nullptr || source[0] == 0 || destination == nullptr || size <= 6)
        return nullptr;
    const size_t len = strlen(source);
    if (len < size) {
        memcpy(destination, source, len + 1);
        return destination;
    }
    const uchar *s = reinterpret_cast<const uchar *>(source);
    size_t pos = size - 1;
    for (int seen = 0; seen < 6; ++seen, --pos) {
        DPRINTF(7, "byte #%d = %x\n", static_cast<int>(pos), static_cast<unsigned>(s[pos]));
        // A byte that is no continuation byte starts a character, so cutting in front of it splits
        // nothing. Six letters followed by E2 82 AC with size 8: position 7 holds 82, position 6
        // holds E2, and the six letters are kept.
        if ((s[pos] & 0xC0) == 0x80)
            continue;
        memcpy(destination, source, pos);
        destination[pos] = 0;
        DPRINTF(3, "input truncated to strlen(%s)=%d\n", destination, static_cast<int>(pos));
        return destination;
    }
    DPRINTF(3, "No lead UTF-8 byte found for truncation\n");
    return nullptr;
}
