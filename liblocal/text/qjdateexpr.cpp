// Date expressions: a tokenizer with keyword tables, a shift-preferring
// parser of the item grammar, and the calendar arithmetic that turns the parse
// state into a time, honouring zones and daylight-saving time.
#include "liblocal/text/qjdateexpr.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>
#include <strings.h>

#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/text/qjtime.h"

// These mirror the parser's look-ahead token, its value and the syntax error count. parser::next
// rewrites the first two on each token; Qvr_gd_parse zeroes the count and raises it only for a
// syntax error, not for an aborted parse.
int Qvr_gd_char = 0;
int64_t Qvr_gd_lval = 0;
int Qvr_gd_nerrs = 0;

namespace {

constexpr int MER_AM = 1;
constexpr int MER_PM = 2;
constexpr int MER_24 = 24;

constexpr int DST_ON = 1;
constexpr int DST_OFF = 2;
// Leaves daylight time to the local rules: convert passes -1 to mktime and takes the hour off only
// if the resulting time falls in daylight time.
constexpr int DST_MAYBE = 3;

constexpr int64_t SECS_PER_DAY = 86400;
// Longest word that gd_lex keeps; buffers add one for the terminating NUL.
constexpr int WORD_MAX = 31;
// A weekday recurrence that needs more restarts than this never reaches the
// base day in reasonable time (e.g. a huge negative ordinal): give up.
constexpr int EVERY_RESTART_LIMIT = 100000;

// Arithmetic on user-given numbers wraps instead of overflowing.
int64_t wadd(int64_t a, int64_t b)
{
    // Unsigned addition is defined to wrap, where signed overflow would be undefined behaviour;
    // wmul and wneg rely on the same conversion.
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wmul(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
int64_t wneg(int64_t a)
{
    return static_cast<int64_t>(0 - static_cast<uint64_t>(a));
}

// Everything one parse collects: the lexer's cursor, item counts, absolute fields, relative
// offsets and the recurrence. The parser fills it, get_date_locked checks the counts, and compute
// turns the rest into a time.
struct gd_state {
    const char *input = nullptr;
    // These are counts rather than flags so that get_date_locked can refuse a second time, zone,
    // date, weekday or recurrence. Relative items may repeat, because their offsets add up.
    int have_time = 0, have_zone = 0, have_date = 0, have_day = 0, have_rel = 0, have_every = 0;
    int day_rel = 0;
    int64_t year = 0, month = 0, day = 0;
    int64_t hour = 0, minutes = 0, seconds = 0;
    int64_t meridian = MER_24;
    int64_t day_ordinal = 0, day_number = 0;
    // Minutes west of UTC in standard time, so adding it to a local time gives UTC. Eastern time
    // is 300 in winter and summer alike; the daylight hour is handled through dst_mode.
    int64_t timezone = 0;
    int dst_mode = DST_MAYBE;
    int64_t rel_seconds = 0, rel_month = 0;
    int64_t zone_offset = 0;
    // Starts out equal to base. A bare number above 2359 replaces it, and get_date_locked then
    // returns that number without any calendar work.
    time_t raw = 0;
    time_t base = 0;
    // The recurrence interval sits in every_minutes or every_months. last_unit remembers the unit
    // of an earlier counted item, so that an interval no longer than that unit can be refused.
    int64_t every_minutes = 0, every_months = 0, last_unit = 0;
    bool rel_month_flag = false, weekday_ordinal = false, day_count = false;
    bool invalid = false, end_of_month = false;
};

// Shared by the parser and the calendar functions: convert reads the zone from here and
// weekday_step even writes to it. The parser lock must be held from the reset in get_date_locked
// until the last read in parse_date.
gd_state State;

// ---- keyword tables ----------------------------------------------------

struct keyword {
    const char *name;
    int kind;
    // The meaning depends on kind: a month from 1, a weekday from Sunday as 0, minutes west for a
    // zone, minutes or months for a unit, or a plain count.
    int64_t value;
};

// lookup_word matches three-letter forms against the first three letters of these names, so only
// longer short forms such as "sept" or "thurs" need rows of their own.
constexpr keyword Month_day_table[] = {
    {"january", QVR_GD_MONTH, 1},   {"february", QVR_GD_MONTH, 2}, {"march", QVR_GD_MONTH, 3},
    {"april", QVR_GD_MONTH, 4},     {"may", QVR_GD_MONTH, 5},      {"june", QVR_GD_MONTH, 6},
    {"july", QVR_GD_MONTH, 7},      {"august", QVR_GD_MONTH, 8},   {"september", QVR_GD_MONTH, 9},
    {"sept", QVR_GD_MONTH, 9},      {"october", QVR_GD_MONTH, 10}, {"november", QVR_GD_MONTH, 11},
    {"december", QVR_GD_MONTH, 12}, {"sunday", QVR_GD_DAY, 0},     {"monday", QVR_GD_DAY, 1},
    {"tuesday", QVR_GD_DAY, 2},     {"tues", QVR_GD_DAY, 2},       {"wednesday", QVR_GD_DAY, 3},
    {"wednes", QVR_GD_DAY, 3},      {"thursday", QVR_GD_DAY, 4},   {"thur", QVR_GD_DAY, 4},
    {"thurs", QVR_GD_DAY, 4},       {"friday", QVR_GD_DAY, 5},     {"saturday", QVR_GD_DAY, 6},
};

constexpr keyword Meridian_table[] = {
    {"a.m", QVR_GD_MERIDIAN, MER_AM},
    {"am", QVR_GD_MERIDIAN, MER_AM},
    {"p.m", QVR_GD_MERIDIAN, MER_PM},
    {"pm", QVR_GD_MERIDIAN, MER_PM},
};

// Daylight zones carry their standard offset, not the shifted one. "edt" is 300 like "est", but
// its kind selects DST_ON, and convert then takes off an hour, which leaves the real four hours.
constexpr keyword Zone_table[] = {
    {"nst", QVR_GD_ZONE, 210},       {"ast", QVR_GD_ZONE, 240},       {"adt", QVR_GD_DAYZONE, 240},
    {"est", QVR_GD_ZONE, 300},       {"edt", QVR_GD_DAYZONE, 300},    {"cst", QVR_GD_ZONE, 360},
    {"cdt", QVR_GD_DAYZONE, 360},    {"mst", QVR_GD_ZONE, 420},       {"mdt", QVR_GD_DAYZONE, 420},
    {"pst", QVR_GD_ZONE, 480},       {"pdt", QVR_GD_DAYZONE, 480},    {"yst", QVR_GD_ZONE, 540},
    {"ydt", QVR_GD_DAYZONE, 540},    {"hst", QVR_GD_ZONE, 600},       {"hdt", QVR_GD_DAYZONE, 600},
    {"gmt", QVR_GD_ZONE, 0},         {"bst", QVR_GD_DAYZONE, 0},      {"eet", QVR_GD_ZONE, -120},
    {"eest", QVR_GD_DAYZONE, -120},  {"met", QVR_GD_ZONE, -60},       {"mest", QVR_GD_DAYZONE, -60},
    {"wet", QVR_GD_ZONE, 0},         {"west", QVR_GD_DAYZONE, 0},     {"jst", QVR_GD_ZONE, -540},
    {"aest", QVR_GD_ZONE, -600},     {"aesst", QVR_GD_DAYZONE, -600}, {"acst", QVR_GD_ZONE, -570},
    {"acsst", QVR_GD_DAYZONE, -570}, {"awst", QVR_GD_ZONE, -480},
};

// Names are singular because lookup_word strips a final "s". "seconds" needs its full form here,
// since "second" is the ordinal 2 in Relative_table.
constexpr keyword Unit_table[] = {
    {"decade", QVR_GD_MONTH_UNIT, 120},       {"year", QVR_GD_MONTH_UNIT, 12},
    {"quarter", QVR_GD_MONTH_UNIT, 3},        {"month", QVR_GD_MONTH_UNIT, 1},
    {"fortnight", QVR_GD_MINUTE_UNIT, 20160}, {"week", QVR_GD_MINUTE_UNIT, 10080},
    {"day", QVR_GD_MINUTE_UNIT, 1440},        {"hour", QVR_GD_MINUTE_UNIT, 60},
    {"minute", QVR_GD_MINUTE_UNIT, 1},        {"min", QVR_GD_MINUTE_UNIT, 1},
    {"seconds", QVR_GD_SEC_UNIT, 1},          {"sec", QVR_GD_SEC_UNIT, 1},
};

// The day words hold minutes. "now" is a unit of zero minutes, so it adds nothing but still counts
// as a relative item. "last" and "next" are the plain numbers -1 and 1, which lets them stand
// before units and weekdays.
constexpr keyword Relative_table[] = {
    {"tomorrow", QVR_GD_DAY_REL, 1440},
    {"yesterday", QVR_GD_DAY_REL, -1440},
    {"today", QVR_GD_DAY_REL, 0},
    {"now", QVR_GD_MINUTE_UNIT, 0},
    {"last", QVR_GD_NUMBER, -1},
    {"previous", QVR_GD_NUMBER, -1},
    {"this", QVR_GD_NUMBER, 0},
    {"next", QVR_GD_NUMBER, 1},
    {"first", QVR_GD_ORDINAL, 1},
    {"second", QVR_GD_ORDINAL, 2},
    {"third", QVR_GD_ORDINAL, 3},
    {"fourth", QVR_GD_ORDINAL, 4},
    {"fifth", QVR_GD_ORDINAL, 5},
    {"sixth", QVR_GD_ORDINAL, 6},
    {"seventh", QVR_GD_ORDINAL, 7},
    {"eighth", QVR_GD_ORDINAL, 8},
    {"ninth", QVR_GD_ORDINAL, 9},
    {"tenth", QVR_GD_ORDINAL, 10},
    {"eleventh", QVR_GD_ORDINAL, 11},
    {"twelfth", QVR_GD_ORDINAL, 12},
    {"ago", QVR_GD_AGO, 1},
    {"one", QVR_GD_NUMBER, 1},
    {"two", QVR_GD_NUMBER, 2},
    {"three", QVR_GD_NUMBER, 3},
    {"four", QVR_GD_NUMBER, 4},
    {"five", QVR_GD_NUMBER, 5},
    {"six", QVR_GD_NUMBER, 6},
    {"seven", QVR_GD_NUMBER, 7},
    {"eight", QVR_GD_NUMBER, 8},
    {"nine", QVR_GD_NUMBER, 9},
    {"ten", QVR_GD_NUMBER, 10},
    {"eleven", QVR_GD_NUMBER, 11},
    {"twelve", QVR_GD_NUMBER, 12},
    {"every", QVR_GD_EVERY, 1},
};

// Military zones a-z without j.
constexpr int64_t Military_zone[26] = {60,        120,  180,  240,  300,  360,  420,  480,  540,
                                       0 /* j */, 600,  660,  720,  -60,  -120, -180, -240, -300,
                                       -360,      -420, -480, -540, -600, -660, -720, 0};

template <size_t N>
const keyword *find_exact(const keyword (&table)[N], std::string_view word)
{
    for (const keyword &k : table)
        if (word == k.name)
            return &k;
    return nullptr;
}

// "e.s.t": a dot between every two letters.
bool dotted_letters(std::string_view w, char *out, size_t size)
{
    // Letters separated by single dots have an odd length: "e.s.t" is three letters and two dots.
    if (w.size() < 3 || w.size() % 2 == 0)
        return false;
    size_t n = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        if (i % 2 == 1) {
            if (w[i] != '.')
                return false;
        } else {
            // The n + 1 test keeps a place free for the terminating NUL.
            if (!isalpha(static_cast<unsigned char>(w[i])) || n + 1 >= size)
                return false;
            out[n++] = w[i];
        }
    }
    out[n] = '\0';
    return true;
}

// Tables are tried in a fixed order and the first match wins, so moving a lookup can change what a
// word means. value is set only on a table or military zone match; otherwise it keeps the 0 that
// gd_lex stored. The word must already be in lower case.
int lookup_word(std::string_view word, int64_t &value)
{
    // Months and weekdays, three-letter abbreviations allowed.
    std::string_view abbrev;
    // "sep" and "sep." both set abbrev, which is then compared with the first three letters of
    // each name. Any other word has to equal a name in full.
    if (word.size() == 3)
        abbrev = word;
    else if (word.size() == 4 && word[3] == '.')
        abbrev = word.substr(0, 3);
    for (const keyword &k : Month_day_table) {
        if (!abbrev.empty() ? std::string_view(k.name).substr(0, 3) == abbrev : word == k.name) {
            value = k.value;
            return k.kind;
        }
    }
    // Tested before the zone tables because only this kind can take a sign in gd_lex. The "gmt"
    // row of Zone_table is reached by the dotted form "g.m.t".
    if (word == "gmt")
        return QVR_GD_GMT;
    // Comes before Zone_table, so a name equal to the local one yields the local zone rather than
    // a fixed offset. The lengths are compared first because strncasecmp alone would accept a mere
    // prefix.
    if (const char *local = qjettzname(); local && !word.empty() && strlen(local) == word.size() &&
                                          strncasecmp(word.data(), local, word.size()) == 0)
        return QVR_GD_LOCALZONE;

    const keyword *k = find_exact(Meridian_table, word);
    if (!k)
        k = find_exact(Zone_table, word);
    if (!k) {
        char plain[WORD_MAX + 1];
        if (dotted_letters(word, plain, sizeof plain))
            k = find_exact(Zone_table, plain);
    }
    if (!k) {
        k = find_exact(Unit_table, word);
        // The exact name is tried first; only then does "weeks" become "week". The size test keeps
        // a lone "s" from becoming an empty word, so it can still be a military zone.
        if (!k && word.size() > 1 && word.back() == 's')
            k = find_exact(Unit_table, word.substr(0, word.size() - 1));
    }
    if (!k)
        k = find_exact(Relative_table, word);
    if (k) {
        value = k->value;
        return k->kind;
    }
    if (word.size() == 1 && word[0] >= 'a' && word[0] <= 'z' && word[0] != 'j') {
        value = Military_zone[word[0] - 'a'];
        return QVR_GD_ZONE;
    }
    return QVR_GD_WORD;
}

bool is_space(char c)
{
    return qj_isspace(static_cast<unsigned char>(c)) != 0;
}
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Returns the next token's kind and puts its number in value. Zero means the end of the text, and
// punctuation comes back as its own character code. The cursor lives in the state, so each call
// goes on where the last one stopped.
int gd_lex(gd_state &s, int64_t &value)
{
    value = 0;
    const char *&p = s.input;
    for (;;) {
        while (is_space(*p))
            ++p;
        bool negative = false;
        if (*p == '+' || *p == '-') {
            // A sign with no digit right after it is skipped like a space, so the dash before the
            // month in "5-jan-2024" disappears. As a result "+" and "-" are never returned as
            // tokens.
            if (!is_digit(p[1])) {
                ++p;
                continue;
            }
            negative = *p == '-';
            ++p;
        }
        if (is_digit(*p)) {
            uint64_t v = 0;
            // A hex digit must follow the "x"; otherwise the "0" is read as a decimal number and
            // the "x" starts a word.
            if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
                qj_hex_digit(static_cast<unsigned char>(p[2])) >= 0) {
                p += 2;
                for (int h; (h = qj_hex_digit(static_cast<unsigned char>(*p))) >= 0; ++p)
                    v = v * 16 + static_cast<uint64_t>(h);
            } else {
                for (; is_digit(*p); ++p)
                    v = v * 10 + static_cast<uint64_t>(*p - '0');
            }
            value = negative ? wneg(static_cast<int64_t>(v)) : static_cast<int64_t>(v);
            return QVR_GD_NUMBER;
        }
        if (isalpha(static_cast<unsigned char>(*p))) {
            char word[WORD_MAX + 1];
            size_t n = 0;
            // Letters beyond WORD_MAX are consumed but not stored, so that the rest of an overlong
            // word does not turn into a second token.
            for (; isalpha(static_cast<unsigned char>(*p)) || *p == '.'; ++p)
                if (n < WORD_MAX)
                    word[n++] = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
            int kind = lookup_word(std::string_view(word, n), value);
            // The sign must touch the name. It is consumed here so that the digits after it are
            // read as an unsigned number: "gmt+0530" gives the plus token and then 530.
            if (kind == QVR_GD_GMT && (*p == '+' || *p == '-'))
                kind = *p++ == '+' ? QVR_GD_GMT_PLUS : QVR_GD_GMT_MINUS;
            return kind;
        }
        if (*p == '(') {
            // Parenthesised text is a comment and may nest. If it is never closed, the text ends
            // there: p stays on the NUL, so later calls return 0 as well.
            int depth = 0;
            do {
                if (*p == '\0')
                    return 0;
                if (*p == '(')
                    ++depth;
                else if (*p == ')')
                    --depth;
                ++p;
            } while (depth > 0);
            continue;
        }
        if (*p == '\0')
            return 0;
        // The cast keeps bytes above 127 from becoming negative token values.
        return static_cast<unsigned char>(*p++);
    }
}

// ---- parser --------------------------------------------------------------
//
// spec is a sequence of items; every item is recognised from its first token
// with one token of look-ahead. Where an item could end or go on with the
// look-ahead, it goes on (the shift a generated LALR(1) parser prefers).

enum class step { ok, syntax, abort };

// Recursive descent with one token of look-ahead. An item method starts with la on the item's
// first token and, when it returns ok, leaves la on the first token after the item. Values go
// straight into the state, so a failed parse leaves it partly filled.
struct parser {
    gd_state &s;
    int la = 0;
    int64_t lv = 0;

    void next()
    {
        la = gd_lex(s, lv);
        Qvr_gd_char = la;
        Qvr_gd_lval = lv;
    }

    void rel_tail()
    {
        // "ago" reverses everything relative gathered so far, not just the item before it. "1
        // month 2 days ago" turns 1 month and 172800 seconds into -1 and -172800. A relative item
        // after it is added with its own sign.
        while (la == QVR_GD_AGO) {
            s.rel_seconds = wneg(s.rel_seconds);
            s.rel_month = wneg(s.rel_month);
            next();
        }
        s.have_rel++;
    }

    void minute_rel(int64_t count, int64_t unit)
    {
        // Units are in minutes, so "3 weeks" adds 3 * 60 * 10080 = 1814400 seconds.
        s.rel_seconds = wadd(s.rel_seconds, wmul(wmul(count, 60), unit));
    }

    void day_count(int64_t unit, int64_t ordinal)
    {
        // Only whole days are remembered; every and every_months use the ordinal to refuse a day
        // that the interval cannot contain.
        if (unit == 1440) {
            s.day_count = true;
            s.day_ordinal = ordinal;
        }
    }

    void month_rel(int64_t count, int64_t unit)
    {
        s.rel_month = wadd(s.rel_month, wmul(count, unit));
        // Matters only when compute builds its start from the absolute fields, as in a recurrence.
        // A plain "2 months" starts from base and keeps its day of the month.
        s.day = 1;
        s.last_unit = unit;
        s.rel_month_flag = true;
    }

    void bare_number(int64_t v)
    {
        // With a date and a time already present, the number can only be the year, as in "10:00
        // jan 5 2024". Once a relative item has been seen, this reading no longer applies.
        if (s.have_time && s.have_date && !s.have_rel) {
            s.year = v;
        } else if (v > 2359) {
            s.raw = v;
        } else {
            s.have_time++;
            // The number is read as hours and minutes on a 24-hour clock: 1430 gives 14 and 30.
            // Impossible values such as 1475 are left for seconds_of_day to refuse.
            s.hour = v / 100;
            s.minutes = v % 100;
            s.seconds = 0;
            s.meridian = MER_24;
        }
    }

    step every_months(int64_t n, int64_t unit)
    {
        // The counted unit must be shorter than the interval: a "third month" fits in "every
        // quarter", but a "second quarter" does not fit in "every month".
        if (s.rel_month_flag && unit <= s.last_unit)
            s.invalid = true;
        s.every_months = n;
        // Moves to a month that begins a period. For a quarter, August gives 1 - 8 % 3 = -1, which
        // is July, and compute then steps on to October. September gives +1 and reaches October at
        // once.
        if (n != 1)
            s.rel_month = wadd(s.rel_month, 1 - s.month % n);
        s.day = 1;
        // Catches "last day every month". A "last friday" has the same ordinal but adds no
        // seconds, so it does not match.
        if (s.rel_seconds != 0 && s.have_rel && s.day_ordinal == -1)
            s.end_of_month = true;
        // Limits are what the period can hold: five of one weekday in a month, 14 in a quarter, 53
        // in a year, and 31 days in a month.
        if (s.day_count) {
            if (s.weekday_ordinal) {
                if ((unit == 1 && s.day_ordinal > 5) || (unit == 3 && s.day_ordinal > 14) ||
                    (unit == 12 && s.day_ordinal > 53))
                    s.invalid = true;
            } else if (s.every_months == 1 && s.day_ordinal > 31) {
                s.invalid = true;
            }
        }
        return step::ok;
    }

    // Start of the interval's current period relative to the raw time.
    void align_minutes(int64_t minutes)
    {
        // Replaces the time of day with the start of the period, counted from the epoch. For
        // "every 2 hours" at 10:25 UTC this adds 37500 - 1500 = 36000 seconds, which is 10:00 when
        // counted from midnight. The callers ensure that the interval is positive, so the
        // remainder is defined.
        const int64_t period = wmul(minutes, 60);
        s.rel_seconds = wadd(s.rel_seconds, wadd(s.raw % SECS_PER_DAY, wneg(s.raw % period)));
    }

    step every()
    {
        next();
        if (la == QVR_GD_MONTH_UNIT) {
            const int64_t unit = lv;
            next();
            return every_months(unit, unit);
        }
        if (la == QVR_GD_MINUTE_UNIT) {
            const int64_t unit = lv;
            next();
            // "every now" has no interval.
            if (unit <= 0)
                return step::abort;
            s.every_minutes = unit;
            align_minutes(unit);
            s.have_every--;
            // Refuses an interval no longer than the counted unit, an n-th weekday within a day,
            // and within a week anything past the first such weekday or the seventh day.
            if (unit <= s.last_unit || (unit == 1440 && s.weekday_ordinal) ||
                (unit == 10080 && s.day_count &&
                 ((s.weekday_ordinal && s.day_ordinal > 1) || s.day_ordinal > 7)))
                s.invalid = true;
            return step::ok;
        }
        if (la != QVR_GD_NUMBER)
            return step::syntax;
        const int64_t count = lv;
        next();
        if (la != QVR_GD_MONTH_UNIT && la != QVR_GD_MINUTE_UNIT)
            return step::syntax;
        const int kind = la;
        const int64_t unit = lv;
        next();
        // Holds the whole interval in minutes or months. Refusing minute counts above INT64_MAX /
        // 60 keeps the later conversion to seconds from wrapping.
        int64_t n;
        // A zero or negative interval never advances.
        if (count <= 0 || unit <= 0 || __builtin_mul_overflow(count, unit, &n) ||
            (kind == QVR_GD_MINUTE_UNIT && n > INT64_MAX / 60))
            return step::abort;
        if (kind == QVR_GD_MONTH_UNIT)
            return every_months(n, unit);
        s.every_minutes = n;
        align_minutes(n);
        return step::ok;
    }

    // An optional meridian, or a year, after a clock time.
    void meridian_or_year()
    {
        // A number right after a clock time is taken as the year, even if it could have begun
        // another item.
        if (la == QVR_GD_MERIDIAN) {
            s.meridian = lv;
            next();
        } else if (la == QVR_GD_NUMBER) {
            s.dst_mode = DST_MAYBE;
            s.year = lv;
            next();
        }
    }

    // "<n> <weekday>": the n-th such day.
    step nth_weekday(int64_t v1)
    {
        // Any count works here, so "last friday" arrives as -1 and "next friday" as 1;
        // weekday_step turns the ordinal into weeks.
        s.day_ordinal = v1;
        s.day_number = lv;
        s.day_count = true;
        s.weekday_ordinal = true;
        next();
        s.have_day++;
        return step::ok;
    }

    // "<day> <month> [year]".
    step day_month(int64_t v1)
    {
        s.month = lv;
        s.day = v1;
        next();
        if (la == QVR_GD_NUMBER) {
            s.year = lv;
            next();
        }
        s.have_date++;
        return step::ok;
    }

    step item_number()
    {
        // The number must be saved before next() overwrites lv with the following token's value.
        // That following token then decides what the number means.
        const int64_t v1 = lv;
        next();
        switch (la) {
        case QVR_GD_MERIDIAN:
            s.hour = v1;
            s.minutes = 0;
            s.seconds = 0;
            s.meridian = lv;
            next();
            s.have_time++;
            return step::ok;
        case ':': {
            next();
            if (la != QVR_GD_NUMBER)
                return step::syntax;
            s.hour = v1;
            s.minutes = lv;
            s.meridian = MER_24;
            next();
            if (la == ':') {
                next();
                if (la != QVR_GD_NUMBER)
                    return step::syntax;
                s.seconds = lv;
                next();
            }
            meridian_or_year();
            s.have_time++;
            return step::ok;
        }
        case QVR_GD_DAY:
            return nth_weekday(v1);
        // The month comes first: "3/14/2024" is 14 March. Without the second slash the year stays
        // that of base.
        case '/':
            next();
            if (la != QVR_GD_NUMBER)
                return step::syntax;
            s.month = v1;
            s.day = lv;
            next();
            if (la == '/') {
                next();
                if (la != QVR_GD_NUMBER)
                    return step::syntax;
                s.year = lv;
                next();
            }
            s.have_date++;
            return step::ok;
        case QVR_GD_MONTH:
            return day_month(v1);
        case QVR_GD_MINUTE_UNIT:
            minute_rel(v1, lv);
            day_count(lv, v1);
            next();
            rel_tail();
            return step::ok;
        case QVR_GD_MONTH_UNIT:
            month_rel(v1, lv);
            next();
            rel_tail();
            return step::ok;
        case QVR_GD_SEC_UNIT:
            s.rel_seconds = wadd(s.rel_seconds, v1);
            next();
            rel_tail();
            return step::ok;
        // The look-ahead belongs to the next item and is not consumed.
        default:
            bare_number(v1);
            return step::ok;
        }
    }

    step item_ordinal()
    {
        const int64_t v1 = lv;
        next();
        switch (la) {
        case QVR_GD_DAY:
            return nth_weekday(v1);
        case QVR_GD_MONTH:
            return day_month(v1);
        case QVR_GD_MINUTE_UNIT:
            // Ordinals count from one, so the "third day" lies two days on: (3 - 1) * 60 * 1440 =
            // 172800 seconds. day_count still gets the 3, because the range checks need the
            // ordinal itself.
            minute_rel(v1 - 1, lv);
            s.last_unit = lv;
            day_count(lv, v1);
            next();
            rel_tail();
            return step::ok;
        case QVR_GD_MONTH_UNIT:
            month_rel(v1 - 1, lv);
            next();
            rel_tail();
            return step::ok;
        case QVR_GD_SEC_UNIT:
            s.rel_seconds = wadd(s.rel_seconds, v1 - 1);
            next();
            rel_tail();
            return step::ok;
        default:
            return step::syntax;
        }
    }

    step item_zone_offset(bool plus)
    {
        next();
        if (la != QVR_GD_NUMBER)
            return step::syntax;
        const int64_t v1 = lv;
        next();
        if (la == ':') {
            next();
            if (la != QVR_GD_NUMBER)
                return step::syntax;
            s.zone_offset = wadd(wmul(v1, 60), lv);
            next();
        } else {
            // Splits hours and minutes written together: 530 - 40 * 5 = 330 minutes, the same as
            // "5:30" gives above.
            s.zone_offset = wadd(v1, wneg(wmul(40, v1 / 100)));
        }
        // Zones east of Greenwich have negative minutes west, so "gmt+0530" stores -330.
        s.timezone = plus ? wneg(s.zone_offset) : s.zone_offset;
        s.dst_mode = DST_OFF;
        s.have_zone++;
        return step::ok;
    }

    step item()
    {
        switch (la) {
        case QVR_GD_NUMBER:
            return item_number();
        case QVR_GD_ORDINAL:
            return item_ordinal();
        case QVR_GD_MONTH: {
            s.month = lv;
            next();
            if (la != QVR_GD_NUMBER && la != QVR_GD_ORDINAL)
                return step::syntax;
            s.day = lv;
            next();
            // In this form a year needs the comma. Without it, a following number becomes an item
            // of its own.
            if (la == ',') {
                next();
                if (la != QVR_GD_NUMBER)
                    return step::syntax;
                s.year = lv;
                next();
            }
            s.have_date++;
            return step::ok;
        }
        case QVR_GD_DAY:
            s.day_ordinal = 1;
            s.day_number = lv;
            next();
            // The comma lets a weekday introduce a date, as in "fri, 5 jan"; compute ignores the
            // weekday once a date is given.
            if (la == ',')
                next();
            s.have_day++;
            return step::ok;
        case QVR_GD_MINUTE_UNIT:
            s.rel_seconds = wadd(s.rel_seconds, wmul(lv, 60));
            next();
            rel_tail();
            return step::ok;
        case QVR_GD_DAY_REL:
            s.rel_seconds = wadd(s.rel_seconds, wmul(lv, 60));
            // Makes compute start from midnight instead of base. "tomorrow" is therefore the start
            // of the next day, while "1 day" keeps the time of day.
            s.day_rel++;
            next();
            rel_tail();
            return step::ok;
        case QVR_GD_MONTH_UNIT:
            s.rel_month = wadd(s.rel_month, lv);
            next();
            rel_tail();
            return step::ok;
        case QVR_GD_SEC_UNIT:
            s.rel_seconds = wadd(s.rel_seconds, 1);
            next();
            rel_tail();
            return step::ok;
        case QVR_GD_ZONE:
        case QVR_GD_DAYZONE:
            s.timezone = lv;
            // la has to be read before next() replaces it.
            s.dst_mode = la == QVR_GD_ZONE ? DST_OFF : DST_ON;
            next();
            s.have_zone++;
            return step::ok;
        case QVR_GD_LOCALZONE: {
            struct tm tm;
            // The offset from get_date_locked is already the local one, so only daylight time is
            // settled here, by whether base itself falls in it.
            s.dst_mode = qj_localtime_r(s.base, &tm) && tm.tm_isdst > 0 ? DST_MAYBE : DST_OFF;
            next();
            s.have_zone++;
            return step::ok;
        }
        case QVR_GD_GMT:
            s.timezone = 0;
            s.dst_mode = DST_OFF;
            next();
            s.have_zone++;
            return step::ok;
        case QVR_GD_GMT_PLUS:
        case QVR_GD_GMT_MINUS:
            return item_zone_offset(la == QVR_GD_GMT_PLUS);
        case QVR_GD_EVERY: {
            step r = every();
            if (r == step::ok)
                s.have_every++;
            return r;
        }
        default:
            return step::syntax;
        }
    }
};

// ---- calendar arithmetic -------------------------------------------------

bool leap(int64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int month_length(int64_t month, int64_t year)
{
    static constexpr int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12, or the index leaves the table; convert checks this before calling.
    return month == 2 && leap(year) ? 29 : Days[month - 1];
}

// Brings the accepted spellings of a year to a full one. 24 is put into the current century, 124
// counts from 1900 as tm_year does and gives 2024, and 1970 or later stays as it is.
int64_t normalise_year(int64_t y)
{
    // The lexer reads the dash in "5-jan-2024" as a minus sign, so the year arrives as -2024 and
    // loses the sign here.
    if (y < 0)
        y = wneg(y);
    // Negating the most negative number wraps back to itself; it is returned still negative, and
    // convert then refuses it as too early.
    if (y < 0)  // the most negative number
        return y;
    if (y < 100) {
        struct tm now_tm;
        int64_t century = 2000;
        if (qj_localtime_r(qj_time(nullptr), &now_tm))
            century = (now_tm.tm_year + 1900) / 100 * 100;
        return century + y;
    }
    if (y < 1970)
        return y + 1900;
    return y;
}

std::optional<int64_t> seconds_of_day(int64_t h, int64_t m, int64_t s, int64_t meridian)
{
    if (m < 0 || m > 59 || s < 0 || s > 59)
        return std::nullopt;
    switch (meridian) {
    case MER_24:
        if (h < 0 || h > 23)
            return std::nullopt;
        return h * 3600 + m * 60 + s;
    case MER_AM:
        if (h < 1 || h > 12)
            return std::nullopt;
        // The remainder turns 12 into 0, so 12 am is midnight, and 12 pm below becomes 0 + 12,
        // which is noon.
        return (h % 12) * 3600 + m * 60 + s;
    case MER_PM:
        if (h < 1 || h > 12)
            return std::nullopt;
        return ((h % 12) + 12) * 3600 + m * 60 + s;
    default:
        return std::nullopt;
    }
}

bool in_dst(time_t t)
{
    struct tm tm;
    return qj_localtime_r(t, &tm) && tm.tm_isdst > 0;
}

// A calendar date and time of day in the zone of the parse state.
std::optional<time_t> convert(int64_t month, int64_t day, int64_t year, int64_t h, int64_t m,
                              int64_t sec, int64_t meridian, int dst_mode)
{
    // Checks the fields, shifts them to UTC by the zone in State, counts the days since 1970 and
    // finally takes off the daylight hour. Any value out of range makes the result absent.
    auto tod = seconds_of_day(h, m, sec, meridian);
    if (!tod)
        return std::nullopt;
    int64_t t = *tod;
    year = normalise_year(year);
    // Far outside the range mktime is asked about below.
    if (year < 1969 || year > 1970 + 400)
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > month_length(month, year))
        return std::nullopt;

    if (State.timezone < -100000 || State.timezone > 100000)
        return std::nullopt;
    int64_t z = State.timezone * 60;
    // Keep the time of day within the day, moving the date instead.
    if (t + z > 86399) {
        // 22:00 in a zone 300 minutes west is 79200 + 18000 = 97200 seconds, past the end of the
        // day. The date moves on by one and z drops to -68400, which leaves 10800, or 03:00 UTC.
        if (day < month_length(month, year)) {
            ++day;
        } else {
            day = 1;
            if (++month > 12) {
                month = 1;
                year = normalise_year(year + 1);
            }
        }
        z -= SECS_PER_DAY;
    } else if (t + z < 0) {
        if (day > 1) {
            --day;
        } else {
            if (--month < 1) {
                month = 12;
                year = normalise_year(year - 1);
            }
            day = month_length(month, year);
        }
        z += SECS_PER_DAY;
    }
    t += z;

    struct tm tm {};
    tm.tm_year = static_cast<int>(year - 1900);
    tm.tm_mon = static_cast<int>(month - 1);
    tm.tm_mday = static_cast<int>(day);
    tm.tm_hour = static_cast<int>(t / 3600);
    tm.tm_min = static_cast<int>(t / 60 % 60);
    tm.tm_sec = static_cast<int>(t % 60);
    tm.tm_isdst = dst_mode == DST_MAYBE ? -1 : (dst_mode == DST_OFF ? 0 : 1);
    // mktime serves only as a range check; the time returned is computed below. The last test
    // refuses anything 2^32 seconds or more after the present.
    const time_t check = mktime(&tm);
    if (check == -1 || year < 1970 || check - qj_time(nullptr) >= (int64_t{1} << 32))
        return std::nullopt;

    int64_t days = 365 * (year - 1970);
    // Leap days of the years 1970 .. year - 1.
    auto leaps_before = [](int64_t y) { return (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400; };
    // For 2024 this is 365 * 54 = 19710 days plus 490 - 477 = 13 leap days, so 1 January 2024 is
    // day 19723.
    days += leaps_before(year) - leaps_before(1970);
    for (int64_t i = 1; i < month; ++i)
        days += month_length(i, year);
    days += day - 1;
    int64_t result = days * SECS_PER_DAY + t;
    if (result < 0)
        return std::nullopt;
    // t so far treats the clock reading as standard time. Daylight clocks run an hour ahead, so
    // the true moment is an hour earlier.
    if (dst_mode == DST_ON || (dst_mode == DST_MAYBE && in_dst(result)))
        result -= 3600;
    return result;
}

// The amount to add to an earlier time s to reach f, corrected for a change
// of daylight time between them.
std::optional<int64_t> corrected_diff(time_t f, time_t s, bool whole_day)
{
    // The result is added to s, not to f. If noon plus 86400 seconds crosses into daylight time, f
    // reads 13:00, a becomes -1, and the step shrinks to 82800, so the clock shows noon again.
    if (f == s)
        return 0;
    struct tm ls, lf;
    if (!qj_localtime_r(s, &ls) || !qj_localtime_r(f, &lf))
        return std::nullopt;
    const int ds = ls.tm_isdst > 0, df = lf.tm_isdst > 0;
    int64_t a = 0;
    if (whole_day) {
        if (ls.tm_hour != lf.tm_hour) {
            if (ds != df) {
                a = ds - df;
            } else {
                struct tm gs, gf;
                if (!qj_gmtime_r(s, &gs) || !qj_gmtime_r(f, &gf))
                    return std::nullopt;
                a = gs.tm_hour - gf.tm_hour;
            }
        }
    } else {
        a = ds - df;
    }
    return wadd(wadd(f, a * 3600), wneg(s));
}

std::optional<int64_t> seconds_step(time_t start, int64_t secs)
{
    int64_t f;
    if (__builtin_add_overflow(start, secs, &f))
        return std::nullopt;
    // Only multiples of a full day are treated as calendar days, whose clock hour should stay the
    // same.
    return corrected_diff(f, start, secs % SECS_PER_DAY == 0);
}

std::optional<int64_t> month_step(time_t t, int64_t k)
{
    if (k == 0)
        return 0;
    struct tm tm;
    if (!qj_localtime_r(t, &tm))
        return std::nullopt;
    int64_t count;
    // Months are counted through from year 0, so carrying into the year is plain division. January
    // 2024 plus one month is 24288 + 1 = 24289, which gives year 2024, remainder 1, hence
    // February.
    if (__builtin_add_overflow(static_cast<int64_t>(tm.tm_year + 1900) * 12 + tm.tm_mon, k,
                               &count) ||
        count < 0)
        return std::nullopt;
    int64_t year = count / 12;
    const int64_t month = count % 12 + 1;
    // Must come before normalise_year, which would add 1900 to an earlier year and turn a step
    // back into one far ahead.
    if (k < 0 && year < 1970)
        return std::nullopt;
    const int64_t ny = normalise_year(year);
    if (ny > 1970 + 400)
        return std::nullopt;
    // A day the target month lacks is cut to its last one: 31 January plus one month is 28 or 29
    // February.
    const int64_t day = std::min<int64_t>(tm.tm_mday, month_length(month, ny));
    auto n = convert(month, day, year, tm.tm_hour, tm.tm_min, tm.tm_sec, MER_24, DST_MAYBE);
    if (!n)
        return std::nullopt;
    return corrected_diff(*n, t, true);
}

std::optional<int64_t> weekday_step(time_t t)
{
    struct tm tm;
    if (!qj_localtime_r(t, &tm))
        return std::nullopt;
    // Days until the wanted weekday, 0 to 6. Adding 7 fixes the negative remainder: from Saturday
    // to Friday is (5 - 6) % 7 + 7 = 6.
    int64_t days = ((State.day_number - tm.tm_wday) % 7 + 7) % 7;
    // "friday" said on a Friday means the one a week later. In a recurrence the day itself counts,
    // so the ordinal stays as it is.
    if (tm.tm_wday == State.day_number && State.day_ordinal == 1 && !State.have_every)
        State.day_ordinal = 2;
    // An ordinal of 1 is the coming weekday itself and adds no weeks, while -1 goes back a full
    // one: on a Monday, "last friday" is 4 - 7 = -3 days.
    const int64_t weeks = State.day_ordinal > 0 ? State.day_ordinal - 1 : State.day_ordinal;
    int64_t offset, f;
    if (__builtin_mul_overflow(weeks, 7, &offset) || __builtin_add_overflow(days, offset, &days) ||
        __builtin_mul_overflow(days, SECS_PER_DAY, &offset) ||
        __builtin_add_overflow(t, offset, &f))
        return std::nullopt;
    return corrected_diff(f, t, true);
}

std::optional<time_t> end_of_month(time_t t)
{
    struct tm tm;
    if (!qj_localtime_r(t, &tm))
        return std::nullopt;
    const int64_t year = tm.tm_year + 1900;
    return convert(tm.tm_mon + 1, month_length(tm.tm_mon + 1, year), year, tm.tm_hour, tm.tm_min,
                   tm.tm_sec, MER_24, DST_MAYBE);
}

bool add_to(time_t &start, std::optional<int64_t> d)
{
    // An absent step counts as failure, as does an overflowing sum. start may then hold a wrapped
    // value, so callers must give up when this returns false.
    return d && !__builtin_add_overflow(start, *d, &start);
}

// Steps from the parse state to the time; absent when any step fails.
std::optional<time_t> compute(time_t base, time_t day_start)
{
    gd_state &s = State;
    for (int restarts = 0;; ++restarts) {
        time_t start = base;
        // These items start from the parsed fields, whose time is midnight unless one was given.
        // With only relative items the start is base, time of day included.
        if (s.day_rel || s.have_date || s.have_time || s.have_day || s.have_every) {
            auto c = convert(s.month, s.day, s.year, s.hour, s.minutes, s.seconds, s.meridian,
                             s.dst_mode);
            if (!c)
                return std::nullopt;
            start = *c;
        }
        // The order affects the result: seconds come first, then months, and the weekday is sought
        // from the day they reach.
        if (s.rel_seconds && !add_to(start, seconds_step(start, s.rel_seconds)))
            return std::nullopt;
        if (s.rel_month && !add_to(start, month_step(start, s.rel_month)))
            return std::nullopt;
        if (start > base && s.rel_month < 0)
            return std::nullopt;
        // A weekday beside a full date does not move the result, and it is not checked against the
        // date either.
        if (s.have_day && !s.have_date && !add_to(start, weekday_step(start)))
            return std::nullopt;
        if (s.have_every && start < day_start) {
            if (s.have_day) {
                if ((s.every_months <= 0 && s.every_minutes <= 0) ||
                    restarts >= EVERY_RESTART_LIMIT)
                    return std::nullopt;
                // The weekday has to be sought afresh from the next period's start. For the second
                // Friday of every month on 20 January 2024, the first pass finds 12 January; the
                // restart begins at 1 February and finds 9 February.
                s.rel_month = wadd(s.rel_month, s.every_months);
                s.rel_seconds = wadd(s.rel_seconds, wmul(s.every_minutes, 60));
                continue;
            }
            if (s.every_minutes && !add_to(start, seconds_step(start, wmul(s.every_minutes, 60))))
                return std::nullopt;
            if (s.every_months && !add_to(start, month_step(start, s.every_months)))
                return std::nullopt;
        }
        // Adding a month can miss the last day. On 10 March 2023, "last day every month" goes from
        // 28 February to 28 March, and this moves it to 31 March. Clearing the flag means it is
        // applied once.
        if (s.end_of_month) {
            s.end_of_month = false;
            auto e = end_of_month(start);
            if (!e)
                return std::nullopt;
            start = *e;
        }
        return start;
    }
}

// ---- the parser lock -----------------------------------------------------

qj_once Lock_once = QJ_ONCE_INIT;
qj_mutex *Parser_lock = nullptr;

void destroy_parser_lock()
{
    if (Parser_lock) {
        qj_mutex_destroy(Parser_lock);
        Parser_lock = nullptr;
    }
    // After the reset, a later call to parser_lock can create a new mutex instead of getting the
    // null pointer left here.
    qj_once_reset(&Lock_once);
}

void create_parser_lock()
{
    // Waits until a mutex can be made, so parser_lock never hands out null after its first use and
    // callers need not test for it.
    while (!(Parser_lock = qj_mutex_new()))
        qj_thread_sleep(10);
    qj_atexit(destroy_parser_lock);
}

qj_mutex *parser_lock()
{
    qj_once(&Lock_once, create_parser_lock);
    return Parser_lock;
}

uint32_t have_flags(const gd_state &s)
{
    uint32_t f = 0;
    if (s.have_date)
        f |= QVR_GD_HAVE_DATE;
    if (s.have_day)
        f |= QVR_GD_HAVE_DAY;
    if (s.have_every)
        f |= QVR_GD_HAVE_EVERY;
    if (s.have_rel)
        f |= QVR_GD_HAVE_REL;
    if (s.have_time)
        f |= QVR_GD_HAVE_TIME;
    if (s.have_zone)
        f |= QVR_GD_HAVE_ZONE;
    return f;
}

// Needs the parser lock held. Resets State, parses the text, refuses combinations that make no
// sense together and computes the time; any failure is -1.
time_t get_date_locked(const char *text, time_t base, time_t &day_start)
{
    gd_state &s = State;
    struct tm tm;
    if (!qj_localtime_r(base, &tm))
        return -1;
    s = gd_state{};
    s.input = text;
    s.base = base;
    s.raw = base;
    // This is the year since 1900; normalise_year in convert makes a full year of it, for example
    // 2024 from 124.
    s.year = tm.tm_year;
    s.month = tm.tm_mon + 1;
    s.day = tm.tm_mday;
    // Takes the daylight hour back out to get the standard offset: an offset of -14400 seconds in
    // summer gives 240 + 60 = 300. convert accounts for that hour separately.
    s.timezone = -tm.tm_gmtoff / 60 + (tm.tm_isdst > 0 ? 60 : 0);
    s.dst_mode = DST_MAYBE;
    s.meridian = MER_24;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    // Lets mktime work out daylight time for midnight, which may differ from that at base on the
    // day of a change.
    tm.tm_isdst = -1;
    day_start = qj_mktime(&tm);

    if (Qvr_gd_parse() != 0 || s.invalid)
        return -1;
    if (s.have_time > 1 || s.have_zone > 1 || s.have_date > 1 || s.have_day > 1 || s.have_every > 1)
        return -1;
    if (s.have_every && s.have_date)
        return -1;
    // A zone only qualifies a time of day, and it cannot be combined with relative items.
    if (s.have_zone && (!s.have_time || s.have_rel))
        return -1;
    time_t result = s.raw;
    // An unchanged raw means that no plain count of seconds was given, so the items have to be
    // worked out.
    if (s.raw == base) {
        auto r = compute(base, day_start);
        if (!r)
            return -1;
        result = *r;
    }
    // The first comparison keeps base plus the limit from overflowing.
    if (base <= INT64_MAX - 4294880895 && result > base + 4294880895)
        return -1;
    return result;
}

}  // namespace

int Qvr_gd_parse()
{
    // Reads from State.input, which the caller must have set. Empty text parses successfully with
    // no items, and compute then yields base itself. Returns 0 on success and 1 on either kind of
    // failure.
    Qvr_gd_nerrs = 0;
    parser p{State};
    p.next();
    while (p.la != 0) {
        switch (p.item()) {
        case step::ok:
            break;
        case step::syntax:
            Qvr_gd_nerrs++;
            return 1;
        case step::abort:
            return 1;
        }
    }
    return 0;
}

namespace {

// qvr_gd_get_date, and whether the text named a day without a time of day
// (a date, a weekday, today, yesterday or tomorrow).
time_t parse_date(const char *text, time_t base, int *have_time, uint32_t *flags, bool *day_alone)
{
    if (!text)
        return -1;
    // Compared exactly, capitals and spaces included, and answered without the lock; the output
    // parameters are left untouched here, as they are for a null text.
    if (strcmp(text, "forever") == 0)
        return QJ_TIME_FOREVER;
    // Held to the end of the function, because the results below are read from State after the
    // parse. The lock must not be held by the caller already.
    qj_guard guard(parser_lock());
    time_t day_start = 0;
    const time_t result = get_date_locked(text, base, day_start);
    gd_state &s = State;
    if (have_time)
        *have_time = s.have_time;
    if (flags)
        *flags = have_flags(s);
    if (day_alone)
        *day_alone = !s.have_time && (s.have_date || s.have_day || s.day_rel);
    s.rel_month_flag = s.weekday_ordinal = s.day_count = s.invalid = s.end_of_month = false;
    s.last_unit = 0;
    // Keeps no pointer to the caller's text once the call is over.
    s.input = nullptr;
    return result;
}

}  // namespace

time_t qvr_gd_get_date(const char *text, time_t base, int *have_time, uint32_t *flags)
{
    return parse_date(text, base, have_time, flags, nullptr);
}

time_t qvr_getdate(const char *text)
{
    return qvr_gd_get_date(text, qj_time(nullptr), nullptr, nullptr);
}

time_t qvr_getdatestrict(const char *text)
{
    const char *t = trim_left(text);
    // Blank text is refused here, whereas qvr_getdate would take it as the present time.
    if (!t || !*t)
        return -1;
    return qvr_getdate(t);
}

time_t qvr_getdatefrom(const char *text, time_t base)
{
    return qvr_gd_get_date(text, base, nullptr, nullptr);
}

time_t qvr_getrecurringdate(const char *text, time_t base)
{
    return qvr_getdatefrom(text, base);
}

time_t qvr_getdatefromex(const char *text, time_t base, uint32_t *flags)
{
    return qvr_gd_get_date(text, base, nullptr, flags);
}

time_t qvr_getendofday(const char *text)
{
    const time_t now = qj_time(nullptr);
    int have_time = 0;
    bool day_alone = false;
    const time_t t = parse_date(text, now, &have_time, nullptr, &day_alone);
    if (t == -1)
        return t;
    // A day that has not ended yet (today, or one to come) ends after now:
    // now is the latest time there is, and today's saves are found by it.
    if (now - t <= 86399)
        return day_alone ? now : t;
    // The end of today, which serves as a yardstick for the two cases below.
    const time_t e = qvr_gd_get_date("23:59:59", now, nullptr, nullptr);
    // A whole number of days before now, such as "3 days ago". At 15:00, e - now is 8:59:59, and
    // adding it gives 23:59:59 of that earlier day.
    if (!have_time && (now - t) % SECS_PER_DAY == 0)
        return t + (e - now);
    if (!have_time) {
        const int64_t d = e + 1 - t;
        // Tests whether t is a midnight, as a bare date gives. The hour either way allows for a
        // daylight change between that day and today.
        if (d % SECS_PER_DAY == 0 || (d + 3600) % SECS_PER_DAY == 0 ||
            (d - 3600) % SECS_PER_DAY == 0)
            return t + 86399;
    }
    return t;
}

time_t qvr_getendofdaystrict(const char *text)
{
    const char *t = trim_left(text);
    if (!t || !*t)
        return -1;
    return qvr_getendofday(t);
}

time_t qvr_getdatetime_input(const char *text, int end_of_day, int *used_locale)
{
    if (used_locale)
        *used_locale = 0;
    // A leading "l" and a blank mark a date in the locale's form. The length test ensures there is
    // something after the blank.
    if (text && strlen(text) > 2 && text[0] == 'l' && (text[1] == ' ' || text[1] == '\t')) {
        if (used_locale)
            *used_locale = 1;
        const char *rest = text + 2;
        while (is_space(*rest))
            ++rest;
        // If only blanks follow, the whole text goes through the normal parser below, while
        // used_locale stays 1.
        if (*rest)
            return locale_datetime_string_to_UTC(rest, end_of_day);
    }
    return end_of_day ? qvr_getendofday(text) : qvr_getdate(text);
}

char *qvr_putdate(time_t t, char *buf, size_t size)
{
    if (!buf)
        return nullptr;
    qj_strlcpy(buf, qj_int64str(t), size);
    return buf;
}
