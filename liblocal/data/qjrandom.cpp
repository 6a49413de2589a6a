// Per-thread random numbers, signal handlers with a fixed blocked set, the
// small regular-expression engine used for name patterns, and digest texts.
#include "liblocal/data/qjrandom.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/core/qjvarp.h"
#include "messages/dbgcmd.h"

namespace {

// ANDed with each generator result, so with this value numbers lie between 0 and 2147483647 and
// stay non-negative when held in an int32_t.
std::atomic<uint32_t> Result_mask{0x7FFFFFFF};
std::atomic<int32_t> Skip_regevent_setup{0};
std::atomic<int32_t> Regevent_installed{0};

}  // namespace

// ---- random numbers ---------------------------------------------------------------

void qj_ts_srand(uint32_t extra)
{
    // Time and process id are mixed so that two processes seeding at the same moment still differ.
    uint64_t v = static_cast<uint64_t>(qj_time(nullptr)) * 231 + static_cast<uint64_t>(getpid());
    if (extra != 0)
        v = v * 231 + extra;
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    // The two halves of the 64-bit value are added modulo 2^32. Adding to the old seed rather than
    // replacing it makes a second call at the same time value give a new seed as a rule.
    t->rand_seed += static_cast<uint32_t>(v >> 32) + static_cast<uint32_t>(v);
    // Seeds the C library's rand() too, which is shared by the process; qj_ts_rand does not draw
    // from it.
    srand(t->rand_seed);
    Result_mask = 0x7FFFFFFF;
}

uint32_t qj_ts_rand()
{
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    // Zero means not yet seeded, so callers need no set-up call. A sequence that happens to reach
    // zero is simply seeded again on the next draw.
    if (t->rand_seed == 0)
        qj_ts_srand(0);
    // rand_r advances the seed through its pointer. The copy must be written back afterwards, or
    // every call would return the same number.
    unsigned int seed = t->rand_seed;
    const uint32_t r = static_cast<uint32_t>(rand_r(&seed)) & Result_mask.load();
    t->rand_seed = seed;
    return r;
}

// Fills exactly length bytes with characters from low to high, both ends included, and adds no
// terminator. For 'a' and 'z' the span is 26, so each byte is 97 plus a remainder of 0 to 25.
void qj_ts_rand_buffer(char low, char high, char *buffer, uint32_t length)
{
    if (!buffer)
        return;
    const int lo = static_cast<signed char>(low);
    const int span = static_cast<signed char>(high) - lo + 1;
    for (uint32_t i = 0; i < length; ++i)
        buffer[i] = static_cast<char>(lo +
                                      static_cast<int>(qj_ts_rand() % static_cast<uint32_t>(span)));
}

// ---- signals -----------------------------------------------------------------------

int regevent(int signal, struct sigaction *action)
{
    if (!action)
        return -1;
    // Whatever mask the caller put in the action is overwritten: while the handler runs, the
    // signal itself and the ten listed here are blocked, so these handlers do not interrupt one
    // another.
    sigemptyset(&action->sa_mask);
    for (int s : {signal, SIGHUP, SIGINT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD,
                  SIGXFSZ, SIGXCPU})
        sigaddset(&action->sa_mask, s);
    // The previous disposition is not kept, so it cannot be restored from here. A failure gives
    // -1, as an absent action does.
    return sigaction(signal, action, nullptr);
}

void regevent_setup()
{
    // The order matters: while skipping is on, the exchange is not reached, so the installed flag
    // stays clear and a later call can still install the handler. The exchange lets just one of
    // several racing threads go on.
    if (Skip_regevent_setup.load() != 0 || Regevent_installed.exchange(1) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = ondbgintr;
    // Without SA_RESTART, a blocking system call interrupted by this signal can return EINTR.
    action.sa_flags = 0;
    regevent(SIGUSR2, &action);
}

// Takes effect on later regevent_setup calls; a handler already installed stays in place.
void set_skip_regevent_setup(int32_t value)
{
    Skip_regevent_setup = value;
}

// ---- regular expressions -------------------------------------------------------------

namespace {

// Instructions that can repeat have even codes, leaving bit 0 free for OP_REPEAT: a literal is 2,
// a repeated literal 3. OP_GROUP_START and OP_END are odd themselves, so they must be recognised
// by their whole byte before the bit is tested.
enum : unsigned char {
    OP_GROUP_START = 1,
    OP_LITERAL = 2,
    OP_ANY = 4,
    OP_CLASS = 6,
    OP_NCLASS = 8,
    OP_END_SUBJECT = 10,
    OP_END = 11,
    OP_GROUP_END = 12,
    OP_BACKREF = 18,
    OP_REPEAT = 1,  // bit set on a repeatable instruction
};

// The member count plus one is stored in a single byte, here at most 127.
constexpr int kClassMax = 126;

// Applied to the pattern while compiling and to the subject while matching; both sides must fold
// alike for the comparison to work.
inline unsigned char fold_char(unsigned char c, bool fold)
{
    return fold && isupper(c) ? static_cast<unsigned char>(tolower(c)) : c;
}

// Translates a pattern into byte code in one pass. Each instruction is an opcode byte followed by
// its operands, and a full buffer makes the whole compilation fail instead of truncating the
// program.
class compiler {
public:
    compiler(unsigned char *code, size_t size, bool fold) : code_(code), size_(size), fold_(fold) {}

    bool run(const char *pattern, uint8_t *anchored);

private:
    bool emit(unsigned char b)
    {
        if (n_ >= size_)
            return false;
        code_[n_++] = b;
        return true;
    }
    bool compile_class(const unsigned char *&p);

    unsigned char *code_;
    size_t size_;
    size_t n_ = 0;
    bool fold_;
};

// Writes opcode, member count plus one, then the members: "[abc]" becomes 6, 4, 'a', 'b', 'c'.
// Ranges are expanded to single characters, and p is left after the closing bracket.
bool compiler::compile_class(const unsigned char *&p)
{
    // p is just past '['.
    bool negated = false;
    if (*p == '^') {
        negated = true;
        ++p;
    }
    unsigned char members[256];
    int count = 0;
    auto add = [&](unsigned char c) {
        if (count >= kClassMax)
            return false;
        members[count++] = c;
        return true;
    };
    bool first = true;
    for (;;) {
        const unsigned char c = *p;
        if (c == '\0')
            return false;  // no closing ']'
        // A ']' in first place is an ordinary member, so "[]a]" holds ']' and 'a'.
        if (c == ']' && !first)
            break;
        first = false;
        // A '-' just before the closing bracket is no range: "[a-]" holds 'a' and '-'.
        if (p[1] == '-' && p[2] != ']' && p[2] != '\0') {
            unsigned char from = fold_char(c, fold_), to = fold_char(p[2], fold_);
            // The counter is an int because an unsigned char would wrap at 255 and the loop would
            // not end. A reversed range such as "z-a" adds nothing.
            for (int v = from; v <= to; ++v)
                if (!add(static_cast<unsigned char>(v)))
                    return false;
            p += 3;
            continue;
        }
        if (!add(fold_char(c, fold_)))
            return false;
        ++p;
    }
    ++p;  // past ']'
    if (!emit(negated ? OP_NCLASS : OP_CLASS) || !emit(static_cast<unsigned char>(count + 1)))
        return false;
    for (int i = 0; i < count; ++i)
        if (!emit(members[i]))
            return false;
    return true;
}

bool compiler::run(const char *pattern, uint8_t *anchored)
{
    const auto *p = reinterpret_cast<const unsigned char *>(pattern);
    const size_t length = strlen(pattern);
    // Needs a non-empty pattern, which compile() has checked.
    const unsigned char *last = p + length - 1;
    if (*p == '^') {
        *anchored = 1;
        ++p;
    }
    int groups = 0;
    // Stack of the groups still open, so that a close takes the innermost one: in "\(a\(b\)\)" the
    // closes carry 1, then 0.
    int open[REGEX_GROUPS];
    int depth = 0;
    // Start of the instruction a '*' would repeat; none at the start and
    // right after a group opens or closes.
    long repeatable = -1;
    while (*p) {
        const unsigned char c = *p;
        if (c == '*') {
            // The instruction is already written, so the repeat is set in its opcode afterwards.
            // With nothing to repeat, the star is a literal, as in "*a" or after "\)"; that
            // literal can itself be repeated by a following star.
            if (repeatable >= 0)
                code_[repeatable] |= OP_REPEAT;  // a second '*' adds nothing
            else {
                if (!emit(OP_LITERAL) || !emit('*'))
                    return false;
                repeatable = static_cast<long>(n_) - 2;
            }
            ++p;
            continue;
        }
        // Elsewhere than at the very end of the pattern, '$' falls through to the literal case.
        if (c == '$' && p == last) {
            if (!emit(OP_END_SUBJECT))
                return false;
            repeatable = -1;
            ++p;
            continue;
        }
        const long at = static_cast<long>(n_);
        if (c == '.') {
            if (!emit(OP_ANY))
                return false;
            repeatable = at;
            ++p;
        } else if (c == '[') {
            ++p;
            if (!compile_class(p))
                return false;
            repeatable = at;
        } else if (c == '\\') {
            const unsigned char e = p[1];
            if (e == '\0')
                return false;
            p += 2;
            if (e == '(') {
                if (groups >= REGEX_GROUPS)
                    return false;
                // Groups are numbered from 0 in the order they open, while the pattern's
                // back-references count from 1, so "\1" is stored as 0.
                open[depth++] = groups;
                if (!emit(OP_GROUP_START) || !emit(static_cast<unsigned char>(groups)))
                    return false;
                ++groups;
                repeatable = -1;
            } else if (e == ')') {
                if (depth == 0)
                    return false;
                if (!emit(OP_GROUP_END) || !emit(static_cast<unsigned char>(open[--depth])))
                    return false;
                repeatable = -1;
            } else if (e >= '1' && e <= '9') {
                if (!emit(OP_BACKREF) || !emit(static_cast<unsigned char>(e - '1')))
                    return false;
                repeatable = at;
            } else {
                // A backslash before any other character takes away its special meaning: "\."
                // matches a dot.
                if (!emit(OP_LITERAL) || !emit(fold_char(e, fold_)))
                    return false;
                repeatable = at;
            }
        } else {
            if (!emit(OP_LITERAL) || !emit(fold_char(c, fold_)))
                return false;
            repeatable = at;
            ++p;
        }
    }
    if (depth != 0)
        return false;
    return emit(OP_END) && emit(0);
}

regex_prog *compile(const char *pattern, bool fold)
{
    if (!pattern || !*pattern)
        return nullptr;
    const size_t length = strlen(pattern);
    // Outside classes a pattern character yields at most two bytes, so three per character leaves
    // room for the end marker. Classes can grow far more ("[ -~]" is five characters but 97
    // bytes); the 768 minimum helps there, and emit() refuses what still does not fit.
    const size_t size = length * 3 > 768 ? length * 3 : 768;
    auto *prog = static_cast<regex_prog *>(calloc(1, sizeof(regex_prog)));
    if (!prog)
        return nullptr;
    prog->code = static_cast<unsigned char *>(calloc(size, 1));
    if (!prog->code) {
        free(prog);
        return nullptr;
    }
    prog->code_size = size;
    prog->fold = fold ? 1 : 0;
    compiler c(prog->code, size, fold);
    if (!c.run(pattern, &prog->anchored)) {
        // Frees the half-built program along with its code.
        regex_done(prog);
        return nullptr;
    }
    return prog;
}

// A fail lets the caller try a shorter repeat; an error ends the backtracking at once and is not
// remembered as a failure.
enum class outcome { match, fail, error };

// Backtracking interpreter for one regex_exec call. run() walks the code and hands the rest of the
// program to attempt() at each choice a repeat leaves open. Group bounds are written straight into
// the program, not into the matcher.
class matcher {
public:
    explicit matcher(regex_prog *prog) : prog_(prog), fold_(prog->fold != 0) {}

    // Remembers the (instruction, subject position) pairs that failed, so
    // that runs of repeats cost their product instead of their power. Only
    // without back-references, whose outcome also depends on the groups.
    // Whether the search was abandoned at its step limit.
    bool exhausted() const { return steps_ > kUnmemoizedSteps; }

    void memoize(const char *subject)
    {
        const size_t used = backtracking_length();
        if (used == 0)
            return;
        const size_t positions = strlen(subject) + 1;
        // Caps the table at 2^27 entries; dividing avoids an overflow in the product. Beyond the
        // cap the search goes on without a table, under the step limit.
        if (positions > (size_t{1} << 27) / used)
            return;
        subject_ = subject;
        positions_ = positions;
        used_ = used;
    }

    outcome attempt(const unsigned char *pc, const char *s)
    {
        if (exhausted())
            return outcome::error;
        // Most subjects settle in a few attempts: the table is made only
        // once a search keeps backtracking.
        if (failed_.empty()) {
            if (!used_ || ++attempts_ <= kPlainAttempts)
                return run(pc, s);
            failed_.assign(used_ * positions_, false);
        }
        // One row per code offset, one column per subject position: with 100 positions, offset 4
        // at position 7 is entry 407. The table stays valid across starting points, since the
        // outcome depends on this pair alone.
        const size_t at = static_cast<size_t>(pc - prog_->code) * positions_ +
                          static_cast<size_t>(s - subject_);
        if (failed_[at])
            return outcome::fail;
        const outcome o = run(pc, s);
        if (o == outcome::fail)
            failed_[at] = true;
        return o;
    }

private:
    outcome run(const unsigned char *pc, const char *s);

    // The code's length up to its end when it repeats and has no
    // back-reference; 0 when there is nothing to remember.
    size_t backtracking_length() const
    {
        const unsigned char *pc = prog_->code, *end = prog_->code + prog_->code_size;
        bool repeats = false;
        while (pc < end && pc[0] != OP_END) {
            if (pc[0] == OP_END_SUBJECT) {
                pc += 1;
            } else if (pc[0] == OP_GROUP_START || pc[0] == OP_GROUP_END) {
                pc += 2;
            } else if ((pc[0] & ~OP_REPEAT) == OP_BACKREF) {
                return 0;
            } else {
                repeats = repeats || (pc[0] & OP_REPEAT);
                pc += length_of(pc);
            }
        }
        // The added one covers OP_END, which is itself a place attempt() can be called with.
        return repeats && pc < end ? static_cast<size_t>(pc - prog_->code) + 1 : 0;
    }

    unsigned char f(char c) const { return fold_char(static_cast<unsigned char>(c), fold_); }

    // Whether one subject character fits a single-character instruction.
    bool fits(const unsigned char *pc, const char *s) const
    {
        // Refusing the terminator keeps '.' and negated classes, which would otherwise accept it,
        // from running past the subject.
        if (*s == '\0')
            return false;
        switch (pc[0] & ~OP_REPEAT) {
        case OP_LITERAL:
            return f(*s) == pc[1];
        case OP_ANY:
            return true;
        case OP_CLASS:
        case OP_NCLASS: {
            const unsigned char c = f(*s);
            // The stored count is one too high, hence the subtraction here and in length_of().
            const bool member = memchr(pc + 2, c, pc[1] - 1u) != nullptr;
            return (pc[0] & ~OP_REPEAT) == OP_CLASS ? member : !member;
        }
        default:
            return false;
        }
    }

    static size_t length_of(const unsigned char *pc)
    {
        switch (pc[0] & ~OP_REPEAT) {
        case OP_ANY:
            return 1;
        case OP_CLASS:
        case OP_NCLASS:
            return 2u + (pc[1] - 1u);
        default:
            return 2;
        }
    }

    // Length of the group's text when the subject continues with it at s
    // (at least one character is compared); -1 when it does not.
    long backref_at(int group, const char *s) const
    {
        const char *start = prog_->start[group];
        const long len = prog_->end[group] - start;
        const long compare = len > 0 ? len : 1;
        // For a non-empty group the subject's terminator differs from the group's text, so the
        // loop stops there at the latest.
        for (long i = 0; i < compare; ++i)
            if (f(start[i]) != f(s[i]))
                return -1;
        return len;
    }

    regex_prog *prog_;
    bool fold_;
    const char *subject_ = nullptr;
    size_t positions_ = 0;
    size_t used_ = 0;  // code length the table covers; 0: no table
    static constexpr unsigned kPlainAttempts = 64;
    // Without the table a search can backtrack exponentially (a pattern is a
    // setting anybody with the file may write): past this many steps it is
    // abandoned as no match rather than left to run for ever.
    static constexpr unsigned long kUnmemoizedSteps = 1ul << 26;
    unsigned long steps_ = 0;
    // Steps are counted only when no table applies; with one, the number of remembered pairs
    // bounds the work instead.
    bool step() { return used_ != 0 || ++steps_ <= kUnmemoizedSteps; }
    unsigned attempts_ = 0;
    std::vector<bool> failed_;
};

outcome matcher::run(const unsigned char *pc, const char *s)
{
    for (;;) {
        if (!step())
            return outcome::error;
        const unsigned char op = pc[0];
        switch (op) {
        case OP_END:
            return outcome::match;
        case OP_END_SUBJECT:
            if (*s != '\0')
                return outcome::fail;
            ++pc;
            continue;
        case OP_GROUP_START:
            prog_->start[pc[1]] = s;
            pc += 2;
            continue;
        case OP_GROUP_END:
            prog_->end[pc[1]] = s;
            pc += 2;
            continue;
        case OP_BACKREF: {
            // The group has not been both opened and closed yet, so there is no text to compare
            // with.
            if (!prog_->start[pc[1]] || !prog_->end[pc[1]])
                return outcome::error;
            const long len = backref_at(pc[1], s);
            if (len < 0)
                return outcome::fail;
            s += len;
            pc += 2;
            continue;
        }
        case OP_BACKREF | OP_REPEAT: {
            const int g = pc[1];
            if (!prog_->start[g] || !prog_->end[g])
                return outcome::error;
            const long len = prog_->end[g] - prog_->start[g];
            long reps = 0;
            // An empty group would match without advancing, for ever, so it counts as zero
            // repetitions.
            if (len > 0)
                while (backref_at(g, s + reps * len) == len && step())
                    ++reps;
            if (exhausted())
                return outcome::error;
            // Longest first: for group text "ab" at "ababX" the rest is tried at offsets 4, 2 and
            // 0.
            for (long k = reps; k >= 0; --k) {
                const outcome o = attempt(pc + 2, s + k * len);
                if (o != outcome::fail)
                    return o;
            }
            return outcome::fail;
        }
        default:
            break;
        }
        if (op & OP_REPEAT) {
            long run = 0;
            while (fits(pc, s + run) && step())
                ++run;
            if (exhausted())
                return outcome::error;
            const unsigned char *next = pc + length_of(pc);
            // Gives characters back one at a time. With "a*ab" on "aaab" the run is 3; the rest
            // fails at offset 3 and matches at offset 2. Each nested attempt starts further on in
            // the code, so recursion is no deeper than the number of repeats.
            for (long k = run; k >= 0; --k) {
                const outcome o = attempt(next, s + k);
                if (o != outcome::fail)
                    return o;
            }
            return outcome::fail;
        }
        if (!fits(pc, s))
            return outcome::fail;
        ++s;
        pc += length_of(pc);
    }
}

}  // namespace

regex_prog *regex_cmp(const char *pattern)
{
    return compile(pattern, false);
}

regex_prog *regex_icmp(const char *pattern)
{
    return compile(pattern, true);
}

// Returns where the leftmost match starts, pointing into the subject, or null. Group bounds also
// point into the subject and are reset by the next call, so one program must not be run by two
// threads at once.
const char *regex_exec(regex_prog *prog, const char *subject)
{
    if (!prog || !prog->code || !subject)
        return nullptr;
    for (int i = 0; i < REGEX_GROUPS; ++i)
        prog->start[i] = prog->end[i] = nullptr;
    matcher m(prog);
    m.memoize(subject);
    if (prog->anchored)
        return m.attempt(prog->code, subject) == outcome::match ? subject : nullptr;
    // A repeated literal has another opcode and is excluded on purpose: it can match no
    // characters, so its first character need not be present.
    const bool literal_first = prog->code[0] == OP_LITERAL;
    const unsigned char first = prog->code[1];
    for (const char *s = subject;; ++s) {
        if (!literal_first || fold_char(static_cast<unsigned char>(*s), prog->fold) == first) {
            if (m.attempt(prog->code, s) == outcome::match)
                return s;
        }
        // Checked after the attempt, so the empty end of the subject is tried too; "$" alone
        // matches there.
        if (*s == '\0' || m.exhausted())
            return nullptr;
    }
}

void regex_done(regex_prog *prog)
{
    if (!prog)
        return;
    free(prog->code);
    free(prog);
}

// ---- digest texts -------------------------------------------------------------------

char *sha1_to_qjmostr(const unsigned char *digest, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return buffer;
    buffer[0] = '\0';
    if (!digest)
        return buffer;
    size_t written = 0;
    // Writes 20 bytes as hex in five groups of eight digits: 40 digits and 4 spaces, 45 bytes with
    // the terminator. A smaller buffer gets a shortened text.
    for (int i = 0; i < 20 && written + 1 < size; ++i) {
        if (i > 0 && i % 4 == 0)
            buffer[written++] = ' ';
        if (written + 1 >= size)
            break;
        int n = qj_snprintf(buffer + written, size - written, "%02x", digest[i]);
        if (n < 0)
            break;
        written += static_cast<size_t>(n);
        // A reported length that reaches the end means the text was cut; stepping back keeps the
        // terminator inside the buffer.
        if (written >= size) {
            written = size - 1;
            break;
        }
    }
    buffer[written] = '\0';
    return buffer;
}

// The buffer must hold at least 48 bytes, as its size is not passed.
char *sha_to_string(const unsigned char *digest, char *buffer)
{
    return sha1_to_qjmostr(digest, buffer, 48);
}
