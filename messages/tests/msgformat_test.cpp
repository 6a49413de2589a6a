// Positional formatter: plain conversions against the platform's snprintf,
// argument reordering, column-counted text widths, the output modes and
// their limits, and conversions that must never reach the platform.
#include "messages/msgformat.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "liblocal/core/qjexit.h"
#include "messages/debug.h"
#include "testutil/fresh_process.h"
#include "testutil/testfiles.h"

namespace {

// The three ways of asking for a complete text: unbounded into a caller's
// buffer, a growing allocation, and a large bounded buffer.
std::string fmt_unbounded(const char *format, ...)
{
    std::vector<char> buf(70000, 'X');
    va_list ap;
    va_start(ap, format);
    int r = i18n_vsprintf(buf.data(), nullptr, format, ap);
    va_end(ap);
    std::string s(buf.data());
    EXPECT_EQ(r, static_cast<int>(s.size())) << format;
    return s;
}

std::string fmt_growing(int *result, const char *format, ...)
{
    char *out = nullptr;
    va_list ap;
    va_start(ap, format);
    *result = i18n_vsnprintf(nullptr, 0, &out, format, ap);
    va_end(ap);
    std::string s = out ? out : "<absent>";
    free(out);
    return s;
}

int fmt_bounded(char *buf, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = i18n_vsnprintf(buf, size, nullptr, format, ap);
    va_end(ap);
    return r;
}

std::string fmt_grow(const char *format, ...)
{
    char *out = nullptr;
    va_list ap;
    va_start(ap, format);
    int r = i18n_vsnprintf(nullptr, 0, &out, format, ap);
    va_end(ap);
    std::string s = out ? out : "<absent>";
    EXPECT_EQ(r, static_cast<int>(s.size())) << format;
    free(out);
    return s;
}

template <typename... A>
void expect_like_snprintf(const char *format, A... args)
{
    char want[512];
    int wn = snprintf(want, sizeof want, format, args...);
    ASSERT_GE(wn, 0);
    EXPECT_EQ(fmt_unbounded(format, args...), want) << "format " << format;
    EXPECT_EQ(fmt_grow(format, args...), want) << "format " << format;
    char buf[1024];
    int r = fmt_bounded(buf, sizeof buf, format, args...);
    EXPECT_EQ(r, wn) << "format " << format;
    EXPECT_STREQ(buf, want) << "format " << format;
}

// Columns of a UTF-8 text as the C library counts them in a UTF-8 locale.
int libc_columns(const std::string &s)
{
    std::vector<wchar_t> w(s.size() + 1);
    size_t n = mbstowcs(w.data(), s.c_str(), w.size());
    if (n == static_cast<size_t>(-1))
        return -1;
    return wcswidth(w.data(), n);
}

}  // namespace

TEST(MsgFormatPlain, MatchesSnprintf)
{
    expect_like_snprintf("plain text, no conversions");
    expect_like_snprintf("%d|%i|%5d|%-5d|%05d|%+d|% d", 42, -7, 13, 13, 13, 9, 9);
    expect_like_snprintf("%u %x %X %o %#x %#o %8.3x", 4000000000u, 255u, 255u, 8u, 255u, 8u, 17u);
    expect_like_snprintf("%ld %lu %lx %li", -9000000000L, 18000000000000000000UL, 0xdeadbeefcafeL,
                         123456789012L);
    expect_like_snprintf("%lld %llu %llx", -9000000000LL, 18000000000000000000ULL, 0x1234567890LL);
    expect_like_snprintf("%f %.2f %10.3f %-10.1f| %e %E %g %G", 3.14159, 2.71828, -1.5, 1.25,
                         12345.678, 0.000123, 0.0001, 1e20);
    expect_like_snprintf("%Lf %.3Le %Lg", 1.5L, 123.456L, 1e-5L);
    expect_like_snprintf("%c%c%c %hd %hhu %hu", 'a', 'b', 'c', 70000, 300, 65537);
    expect_like_snprintf("[%s] [%10s] [%-10s] [%.3s] [%8.2s] [%-6.4s]", "abc", "right", "left",
                         "truncate", "cut", "cutting");
    expect_like_snprintf("%p %p", static_cast<void *>(&errno), static_cast<void *>(nullptr));
    expect_like_snprintf("%*d|%-*d|%.*f|%*.*s|%*d", 6, 42, 6, 42, 3, 3.14159, 8, 2, "abcdef", -6,
                         7);
    // A starred precision of 0 cuts a text to nothing; only a negative one is none.
    expect_like_snprintf("[%.*s] [%.*s] [%.*d]", 0, "gone", -1, "kept", 0, 0);
    expect_like_snprintf("100%% sure, %d%%", 5);
    expect_like_snprintf("%s", "");
}

TEST(MsgFormatPlain, CLengthsAndDoubleForms)
{
    // "%lf" takes a double, as in C; size_t and friends are read whole.
    expect_like_snprintf("%lf|%le|%lg", 2.5, 1e10, 0.125);
    expect_like_snprintf("%a|%A|%F|%s", 1.5, 0.25, 3.0, "after");
    expect_like_snprintf("%zu|%zd|%zx|%jd|%td|%s", static_cast<size_t>(5000000000ULL),
                         static_cast<ssize_t>(-5000000000LL), static_cast<size_t>(0xABCDEF0123ULL),
                         static_cast<intmax_t>(-7), static_cast<ptrdiff_t>(-3), "end");
}

TEST(MsgFormatPositional, ReordersArgumentsWithTheirOwnKinds)
{
    EXPECT_EQ(fmt_unbounded("%2$s %1$s", "world", "hello"), "hello world");
    // Each position is fetched with its own kind, whatever order they are used in.
    EXPECT_EQ(fmt_unbounded("%3$s|%2$.2f|%1$lld|%4$c", 123456789012LL, 2.5, "third", 'Z'),
              "third|2.50|123456789012|Z");
    // Starred widths and precisions from named positions.
    EXPECT_EQ(fmt_unbounded("[%2$*1$d] [%3$.*1$s]", 5, 42, "abcdefg"), "[   42] [abcde]");
    // A position used twice is fetched once.
    EXPECT_EQ(fmt_unbounded("%1$s-%1$s-%2$d", "x", 3), "x-x-3");
    // After a numbered conversion the sequence continues with the next position.
    EXPECT_EQ(fmt_unbounded("%2$s %s", "a", "b", "c"), "b c");
}

TEST(MsgFormatPositional, CountsArgumentPositions)
{
    struct {
        const char *format;
        int count;
    } cases[] = {
        {"", 0},      {"no conversions", 0}, {"100%%", 0},     {"%d %s", 2},
        {"%*.*d", 3}, {"%3$s", 3},           {"%2$*1$d", 2},   {"%d%%%s", 2},
        {"%s %n", 2}, {"%1$s %1$s", 1},      {"%5$d %1$d", 5}, {"%lu %lld %Lf %p", 4},
        {"%10s", 1},  {"%.40s %-3d", 2},     {"%*s", 2},       {"%.*s", 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(get_formatted_args_num(c.format), c.count) << c.format;
    EXPECT_EQ(get_formatted_args_num(nullptr), 0);
}

// The checked message calls count literal formats at compile time, with the
// same reading.
static_assert(i18n_count_args("%10s %.*s") == 3);
static_assert(i18n_count_args("%2$*1$d %%") == 2);
static_assert(i18n_count_args(nullptr) == 0);

TEST(MsgFormatPositional, RecordsKindPerPosition)
{
    uint8_t kinds[I18N_NUM_SLOTS] = {};
    int r = scan_formatted_args("%3$s %1$lu %2$*4$Lf %5$p %6$lld %7$x %8$zu %9$c %10$ld", kinds);
    EXPECT_EQ(r, 11);
    const uint8_t want[] = {0,
                            I18N_ARG_ULONG,
                            I18N_ARG_LONGDOUBLE,
                            I18N_ARG_STRING,
                            I18N_ARG_INT,
                            I18N_ARG_POINTER,
                            I18N_ARG_LONGLONG,
                            I18N_ARG_UINT,
                            I18N_ARG_ULONG,
                            I18N_ARG_INT,
                            I18N_ARG_LONG};
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(kinds[i], want[i]) << "position " << i;
}

TEST(MsgFormatPositional, RejectsPositionsBeyond254)
{
    char *out = reinterpret_cast<char *>(1);
    int r = [&](const char *format, ...) {
        va_list ap;
        va_start(ap, format);
        int v = i18n_vsnprintf(nullptr, 0, &out, format, ap);
        va_end(ap);
        return v;
    }("%255$d", 1);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, nullptr);  // the allocated buffer is freed and the pointer cleared
}

// Texts are measured in terminal columns, checked against the C library's
// own wcswidth in a UTF-8 locale.
class MsgFormatColumns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!setlocale(LC_ALL, "ja_JP.UTF-8") && !setlocale(LC_ALL, "C.UTF-8"))
            GTEST_SKIP() << "no UTF-8 locale";
    }
    void TearDown() override { setlocale(LC_ALL, "C"); }
};

TEST_F(MsgFormatColumns, PadsAndCutsByColumns)
{
    const char *nihongo = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // 3 ideographs, 6 columns
    const char *nihon = "\xE6\x97\xA5\xE6\x9C\xAC";                // 2 ideographs, 4 columns
    ASSERT_EQ(libc_columns(nihongo), 6);

    std::string w8 = fmt_unbounded("%8s", nihongo);
    EXPECT_EQ(w8, std::string("  ") + nihongo);
    EXPECT_EQ(libc_columns(w8), 8);

    EXPECT_EQ(fmt_unbounded("%.3s", nihongo), "\xE6\x97\xA5");
    EXPECT_EQ(fmt_unbounded("%.5s|", nihongo), "\xE6\x97\xA5\xE6\x9C\xAC|");

    std::string r10 = fmt_unbounded("%10s|", nihon);
    EXPECT_EQ(r10, std::string(6, ' ') + nihon + "|");
    std::string l10 = fmt_grow("%-10s|", nihon);
    EXPECT_EQ(l10, std::string(nihon) + std::string(6, ' ') + "|");
    EXPECT_EQ(libc_columns(l10), 11);

    // Width and precision together: at most 3 columns, padded to 6.
    std::string wp = fmt_unbounded("[%6.3s]", nihongo);
    EXPECT_EQ(wp, std::string("[    ") + "\xE6\x97\xA5" + "]");
    EXPECT_EQ(libc_columns(wp), 8);

    // A starred negative width left-justifies.
    EXPECT_EQ(fmt_unbounded("%*s|", -6, nihon), std::string(nihon) + "  |");

    // Mixed one- and two-column characters in a column-aligned table.
    const char *rows[] = {"abc", nihon, "a\xE6\x97\xA5", "\xEF\xBD\xB1\xEF\xBD\xB2"};
    for (const char *row : rows) {
        std::string line = fmt_unbounded("%-8s|%8s|", row, row);
        EXPECT_EQ(libc_columns(line), 18) << line;
    }
}

TEST(MsgFormatStrings, AbsentTextIsNull)
{
    EXPECT_EQ(fmt_unbounded("<%s>", static_cast<const char *>(nullptr)), "<null>");
    EXPECT_EQ(fmt_unbounded("<%6s>", static_cast<const char *>(nullptr)), "<  null>");
}

TEST(MsgFormatUnsafe, WriteConversionsNeverReachThePlatform)
{
    int target = 1234;
    short starget = 99;
    long ltarget = 77;
    EXPECT_EQ(fmt_unbounded("a%nb", &target), "ab");
    EXPECT_EQ(fmt_grow("a%hnb%lnc%s", &starget, &ltarget, "x"), "abcx");
    EXPECT_EQ(target, 1234);
    EXPECT_EQ(starget, 99);
    EXPECT_EQ(ltarget, 77);
    // The %n still holds its position: later arguments stay in place.
    EXPECT_EQ(fmt_unbounded("%2$s%1$n", &target, "y"), "y");
    EXPECT_EQ(target, 1234);
}

TEST(MsgFormatUnsafe, NumbersNeverReadAsTexts)
{
    // A peer's format with a modified text conversion gets a number where the
    // platform would read a text: it is written as nothing.
    EXPECT_EQ(fmt_unbounded("[%ls][%hs][%S]", 12345L, 7, 9), "[][][]");
    // An unknown conversion still holds its position (the platform's own
    // formatter would shift the later arguments).
    EXPECT_EQ(fmt_unbounded("%k|%d", 1, 6), "%k|6");
}

TEST(MsgFormatModes, FixedBufferLeavesRoomForEachConversion)
{
    char buf[50];
    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(fmt_bounded(buf, sizeof buf, "ab%d", 7), 2);
    EXPECT_STREQ(buf, "ab");

    // A literal that does not fit is cut at the last byte; the result is the size.
    char small[8];
    EXPECT_EQ(fmt_bounded(small, sizeof small, "0123456789"), 8);
    EXPECT_STREQ(small, "0123456");

    // A long text cut by its precision needs room only for what it writes.
    std::string longtext(30000, 't');
    char hundred[100];
    EXPECT_EQ(fmt_bounded(hundred, sizeof hundred, "<%.5s>", longtext.c_str()), 7);
    EXPECT_STREQ(hundred, "<ttttt>");

    // A text that fits in full.
    char mid[100];
    EXPECT_EQ(fmt_bounded(mid, sizeof mid, "%s-%s", "abc", "def"), 7);
    EXPECT_STREQ(mid, "abc-def");
}

TEST(MsgFormatModes, GrowingBufferGrowsForLongTexts)
{
    std::string lit(200, 'L');
    std::string big(50000, 'b');
    std::string format = lit + "%s";
    int r = 0;
    std::string out = fmt_growing(&r, format.c_str(), big.c_str());
    EXPECT_EQ(r, 50200);
    EXPECT_EQ(out, lit + big);

    // A number longer than its estimate still comes out whole.
    // (format of 4 bytes: 18436 to start; 18336 bytes leave room for the
    // estimate of 64 but not for the 316 digits)
    std::string pad(18336, 'x');
    std::string huge = fmt_growing(&r, "%s%f", pad.c_str(), 1e300);
    char want[400];
    snprintf(want, sizeof want, "%f", 1e300);
    EXPECT_EQ(huge, pad + want);
    EXPECT_EQ(r, static_cast<int>(huge.size()));
}

// A peer's form may name any width or precision: a growing buffer never grows
// for more than a render buffer's worth per conversion, and the value is still
// written in full at the side its justification puts it. Widths inside that
// bound come out exactly as the platform's snprintf writes them.
TEST(MsgFormatModes, PeerWidthsAndPrecisionsAreBounded)
{
    const size_t bound = 2 * I18N_GROW_MARGIN;
    struct {
        std::string out;
        const char *value;
        char pad;
        bool left;
    } cases[] = {
        {fmt_grow("%100000000d", 42), "42", ' ', false},
        {fmt_grow("%2222222222222220d", 42), "42", ' ', false},
        {fmt_grow("%-100000000s", "ab"), "ab", ' ', true},
        {fmt_grow("%*d", INT_MAX, 7), "7", ' ', false},
        {fmt_grow("%*d", INT_MIN, 7), "7", ' ', true},
        {fmt_grow("%.100000000d", 9), "9", '0', false},
        {fmt_grow("%.*x", INT_MAX, 10u), "a", '0', false},
        {fmt_grow("%99999999999.1f", 0.5), "0.5", ' ', false},
    };
    for (const auto &c : cases) {
        const std::string &s = c.out;
        const size_t n = strlen(c.value);
        ASSERT_GT(s.size(), n) << c.value;
        EXPECT_LE(s.size(), bound) << c.value;
        EXPECT_EQ(c.left ? s.substr(0, n) : s.substr(s.size() - n), c.value);
        const std::string padding = c.left ? s.substr(n) : s.substr(0, s.size() - n);
        EXPECT_EQ(padding.find_first_not_of(c.pad), std::string::npos) << c.value;
    }
    // An unknown letter after a huge width (a form found by fuzzing).
    int r = 0;
    std::string odd = fmt_growing(&r, "%2222222222222220ws");
    EXPECT_EQ(r, static_cast<int>(odd.size()));
    EXPECT_LE(odd.size(), bound);

    const int inside = I18N_GROW_MARGIN - 432;
    std::vector<char> want(I18N_GROW_MARGIN);
    snprintf(want.data(), want.size(), "%*d|%-*s|%.*d", inside / 3, -5, inside / 3, "t", inside / 3,
             77);
    EXPECT_EQ(fmt_grow("%*d|%-*s|%.*d", inside / 3, -5, inside / 3, "t", inside / 3, 77),
              want.data());
}

TEST(MsgFormatModes, ExactAllocationAndNoOutput)
{
    char *out = nullptr;
    int r = [&](const char *format, ...) {
        va_list ap;
        va_start(ap, format);
        int v = i18n_vsnprintf(nullptr, 10, &out, format, ap);
        va_end(ap);
        return v;
    }("abcdefghijklmnop");
    ASSERT_NE(out, nullptr);
    EXPECT_GE(r, 10);
    EXPECT_STREQ(out, "abcdefghi");
    free(out);

    EXPECT_EQ(fmt_bounded(nullptr, 10, "abc"), 0);
}

TEST(MsgFormatModes, UnboundedWritesWithoutChecks)
{
    std::vector<char> buf(100000);
    std::string big(80000, 'q');
    EXPECT_EQ(i18n_sprintf(buf.data(), "<%s>%d", big.c_str(), 5), 80003);
    EXPECT_EQ(std::string(buf.data()), "<" + big + ">5");
}

namespace {

// A table that takes values from a vector of texts, as message rendering does.
struct TextSource {
    const char *const *texts;
    int count;
    int next;
};
struct Log {
    std::string kinds;
    int calls = 0;
};

void fetch_text_any(i18n_value *v, void *src, void *ctx, char kind)
{
    auto *s = static_cast<TextSource *>(src);
    auto *log = static_cast<Log *>(ctx);
    log->kinds += kind;
    ++log->calls;
    const char *t = s->next < s->count ? s->texts[s->next++] : nullptr;
    switch (kind) {
    case 's':
        v->s = t ? t : "null";
        break;
    case 'f':
        v->d = t ? atof(t) : 0;
        break;
    default:
        v->l = t ? atol(t) : 0;
        break;
    }
}
void f_other(i18n_value *v, void *s, void *c)
{
    fetch_text_any(v, s, c, '0');
}
void f_int(i18n_value *v, void *s, void *c)
{
    fetch_text_any(v, s, c, 'i');
}
void f_str(i18n_value *v, void *s, void *c)
{
    fetch_text_any(v, s, c, 's');
}
void f_dbl(i18n_value *v, void *s, void *c)
{
    fetch_text_any(v, s, c, 'f');
}
void f_long(i18n_value *v, void *s, void *c)
{
    fetch_text_any(v, s, c, 'l');
}

const i18n_fetch_fn text_table[I18N_NUM_KINDS] = {f_other, f_int, f_int, f_long, f_long,
                                                  f_dbl,   f_dbl, f_str, f_long, f_long};

}  // namespace

TEST(MsgFormatFetchTable, FetchesEachPositionOnceInOrder)
{
    const char *texts[] = {"12", "2.5", "word", "99"};
    TextSource src{texts, 4, 0};
    Log log;
    char buf[256];
    int r = i18n_vsnprintf_map(buf, sizeof buf, nullptr, text_table, &log,
                               "%3$s %1$d %2$.1f %3$s %4$ld", &src);
    EXPECT_STREQ(buf, "word 12 2.5 word 99");
    EXPECT_EQ(r, 19);
    EXPECT_EQ(log.kinds, "ifsl");  // position order, each with its own kind, once
    EXPECT_EQ(src.next, 4);
}

TEST(MsgFormatFetchTable, Position254IsTheLast)
{
    std::vector<std::string> store(255);
    std::vector<const char *> texts;
    for (int i = 1; i <= 255; ++i) {
        store[i - 1] = "v" + std::to_string(i);
        texts.push_back(store[i - 1].c_str());
    }
    TextSource src{texts.data(), 255, 0};
    Log log;
    char buf[256];
    EXPECT_EQ(i18n_vsnprintf_map(buf, sizeof buf, nullptr, text_table, &log, "%254$s|%1$s", &src),
              7);
    EXPECT_STREQ(buf, "v254|v1");
    EXPECT_EQ(log.calls, 254);

    src.next = 0;
    log = Log{};
    EXPECT_EQ(i18n_vsnprintf_map(buf, sizeof buf, nullptr, text_table, &log, "%255$s", &src), 0);
    EXPECT_EQ(log.calls, 0);  // rejected before any argument is read
}

// Each position is fetched as one kind (its last conversion's); a conversion
// of another kind gets a missing argument's value instead of reinterpreting
// the fetched one (a number read as a text's address, or a text's address
// printed as a number).
TEST(MsgFormatFetchTable, ConversionOfAnotherKindNeverReinterprets)
{
    struct {
        const char *format;
        std::vector<const char *> texts;
        const char *want;
    } cases[] = {
        {"%s%1$d", {"12"}, "null12"},
        {"%1$d %1$s", {"12"}, "0 12"},
        {"[%*1$d]%1$s", {"abc"}, "[0]abc"},
        {"%1$s %1$.1f", {"2.5"}, "null 2.5"},
        {"%1$.1f %1$d", {"2.5"}, "0.0 2"},
        {"%1$p|%1$s", {"x"}, "(nil)|x"},
        {"%1$ld %1$d", {"5"}, "0 5"},
        {"%2$s %1$d %2$d", {"7", "w"}, "null 7 0"},
        // Integers of one width keep their value whatever the sign.
        {"%1$u %1$x %1$d", {"255"}, "255 ff 255"},
        {"%1$lu %1$ld", {"9"}, "9 9"},
    };
    for (const auto &c : cases) {
        TextSource src{c.texts.data(), static_cast<int>(c.texts.size()), 0};
        Log log;
        char buf[256];
        i18n_vsnprintf_map(buf, sizeof buf, nullptr, text_table, &log, c.format, &src);
        EXPECT_STREQ(buf, c.want) << c.format;
        char *grown = nullptr;
        src.next = 0;
        i18n_vsnprintf_map(nullptr, 0, &grown, text_table, &log, c.format, &src);
        EXPECT_STREQ(grown, c.want) << c.format;
        free(grown);
    }
}

// Position numbers saturate: a huge one is refused like any beyond 254, and
// counting on from it never overflows (the sanitizer build checks).
TEST(MsgFormatFetchTable, HugePositionsAreRefusedWithoutOverflow)
{
    const char *formats[] = {
        "%99999999999$s",     "%2147483647$d%d",         "%2147483646$d%d%d%d",
        "%*2147483647$d%*d",  "%.*99999999999$d%*.*d",   "%2147483647$s%*.*d%s",
        "%1$s%2147483647$ld", "%99999999999999999999$p",
    };
    for (const char *f : formats) {
        EXPECT_GT(get_formatted_args_num(f), I18N_MAX_POS) << f;
        const char *texts[] = {"a", "b"};
        TextSource src{texts, 2, 0};
        Log log;
        char buf[64] = "untouched";
        EXPECT_EQ(i18n_vsnprintf_map(buf, sizeof buf, nullptr, text_table, &log, f, &src), 0) << f;
        EXPECT_EQ(log.calls, 0) << f;
    }
}

TEST(MsgFormatFetchTable, TooFewArgumentsGiveNullAndZero)
{
    const char *texts[] = {"only"};
    TextSource src{texts, 1, 0};
    Log log;
    char buf[256];
    i18n_vsnprintf_map(buf, sizeof buf, nullptr, text_table, &log, "%s %s %d", &src);
    EXPECT_STREQ(buf, "only null 0");
}

// Debug lines of the formatter, read back from a process debug file.
class MsgFormatDebugLines : public ::testing::Test {
protected:
    std::string dir, path;
    void SetUp() override
    {
        dir = testutil::make_temp_dir("msgformat_test.");
        ASSERT_FALSE(dir.empty());
        path = dir + "/debug.log";
        qj_set_progname("fmt");
        Debug = 6;
        dfopen(path.c_str());
        ASSERT_NE(dfopen_filehndl(), nullptr);
    }
    void TearDown() override
    {
        Debug = 0;
        dfclose();
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    std::string contents()
    {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(MsgFormatDebugLines, ReportsTruncationAndBadConversions)
{
    if (!testutil::in_fresh_process())  // the debug tag keeps the first program name printed
        return;
    char buf[50];
    fmt_bounded(buf, sizeof buf, "ab%d", 7);
    EXPECT_NE(contents().find("fmt-D6 i18n_vsnprintf: Truncation detected\n"), std::string::npos);

    int n = 0;
    fmt_unbounded("x%n", &n);
    EXPECT_NE(contents().find("fmt-D2 Failed to identify '%n' string formatting symbol\n"),
              std::string::npos);

    char *out = nullptr;
    [&](const char *format, ...) {
        va_list ap;
        va_start(ap, format);
        i18n_vsnprintf(nullptr, 0, &out, format, ap);
        va_end(ap);
    }("%300$d", 1);
    EXPECT_NE(contents().find("fmt-D6 Too many arguments. maxpos(301) must be less than 256.\n"),
              std::string::npos);
}
