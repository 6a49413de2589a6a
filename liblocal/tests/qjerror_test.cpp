// Portable error numbers, resolver codes and the thread's last error and its UTF-8 text.
#include "liblocal/core/qjerror.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <dlfcn.h>
#include <netdb.h>
#include <string>
#include <thread>

#include "testutil/scoped_env.h"

// The system's texts are all 7-bit here, so two made-up error numbers carry
// a Latin-1 and an invalid UTF-8 text; every other number gets the real text.
constexpr int LATIN1_ERRNO = 9001;
constexpr int BAD_UTF8_ERRNO = 9002;

extern "C" char *strerror_r(int number, char *buf, size_t size) noexcept
{
    if (number == LATIN1_ERRNO)
        return const_cast<char *>("Gr\xfc\xdf Gott");
    if (number == BAD_UTF8_ERRNO)
        return const_cast<char *>("a\xff"
                                  "b");
    using real_fn = char *(*)(int, char *, size_t);
    static real_fn real = reinterpret_cast<real_fn>(dlsym(RTLD_NEXT, "strerror_r"));
    return real(number, buf, size);
}

namespace {

// Runs `body` on a fresh thread, which has no error record yet.
template <typename F>
void on_new_thread(F body)
{
    std::thread(body).join();
}

std::string system_text(int number)
{
    char buf[256];
    return strerror_r(number, buf, sizeof buf);
}

}  // namespace

TEST(QjErrorMapping, PortableNumbersMatchSystemNumbers)
{
    // Portable number, and the system number it converts to (0: none).
    const int to_errno[QJERR_MAX + 1] = {
        0,  0,  0,  7,   13, 98,  99,  97,  11,  115, 9,   74,  16, 0,  10, 103, 111, 104,
        35, 89, 33, 122, 17, 14,  27,  0,   113, 43,  84,  115, 4,  22, 5,  106, 21,  40,
        24, 31, 90, 72,  36, 100, 102, 101, 23,  0,   105, 61,  19, 2,  8,  37,  67,  12,
        42, 92, 28, 63,  60, 38,  107, 20,  39,  88,  95,  25,  6,  0,  75, 1,   32,  71,
        93, 91, 34, 30,  0,  29,  3,   116, 62,  110, 26,  0,   18, 0,
    };
    bool mapped[256] = {};
    for (int p = 0; p <= QJERR_MAX; ++p) {
        EXPECT_EQ(qj_error_to_errno(p), to_errno[p]) << "portable " << p;
        if (to_errno[p] != 0 && p != 9) {
            EXPECT_EQ(qj_error_from_errno(to_errno[p]), p) << "errno " << to_errno[p];
            mapped[to_errno[p]] = true;
        }
    }
    EXPECT_EQ(qj_error_from_errno(EALREADY), QJERR_EINPROGRESS);
    mapped[EALREADY] = true;
    EXPECT_EQ(qj_error_from_errno(66), 85);  // EREMOTE: no way back
    mapped[66] = true;
    EXPECT_EQ(qj_error_from_errno(0), QJERR_SUCCESS);
    mapped[0] = true;
    for (int e = 0; e < 256; ++e) {
        if (!mapped[e]) {
            EXPECT_EQ(qj_error_from_errno(e), QJERR_UNKNOWN) << "errno " << e;
        }
    }
    EXPECT_EQ(qj_error_from_errno(-1), QJERR_UNKNOWN);
    EXPECT_EQ(qj_error_from_errno(100000), QJERR_UNKNOWN);
    EXPECT_EQ(qj_error_to_errno(86), 0);
    EXPECT_EQ(qj_error_to_errno(-1), 0);

    // Spot checks against the names, in case the table above is wrong too.
    EXPECT_EQ(qj_error_from_errno(ENOENT), QJERR_ENOENT);
    EXPECT_EQ(qj_error_from_errno(ETIMEDOUT), QJERR_ETIMEDOUT);
    EXPECT_EQ(qj_error_from_errno(EBUSY), QJERR_EBUSY);
    EXPECT_EQ(qj_error_from_errno(ENOTBLK), QJERR_UNKNOWN);
    EXPECT_EQ(qj_error_to_errno(QJERR_EREMOTE), 0);
    EXPECT_EQ(qj_error_from_win32(5), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(qj_error_from_winsock(10054), QJERR_INVALID_ARGUMENT);
}

TEST(QjErrorMapping, ResolverCodes)
{
    const struct {
        int gai;
        int portable;
    } cases[] = {
        {0, QJERR_SUCCESS},
        {EAI_BADFLAGS, QJERR_EINVAL},
        {EAI_NONAME, QJERR_EINVAL},
        {EAI_AGAIN, QJERR_EAGAIN},
        {EAI_FAIL, QJERR_RESOLVER_FAILURE},
        {EAI_NODATA, QJERR_ENODATA},
        {EAI_FAMILY, QJERR_EAFNOSUPPORT},
        {EAI_SOCKTYPE, QJERR_ESOCKTNOSUPPORT},
        {EAI_SERVICE, QJERR_EINVAL},
        {EAI_ADDRFAMILY, QJERR_UNKNOWN},
        {EAI_MEMORY, QJERR_ENOMEM},
        {EAI_SYSTEM, QJERR_UNKNOWN},
        {EAI_OVERFLOW, QJERR_EOVERFLOW},
        {-100, QJERR_UNKNOWN},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qj_error_from_gai(c.gai), c.portable) << "gai " << c.gai;
}

TEST(QjErrorLast, SetAndGet)
{
    errno = 0;
    EXPECT_EQ(qj_error_set_last(ENOENT, QJ_ERRKIND_ERRNO), QJERR_ENOENT);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(qj_error_get_last(), QJERR_ENOENT);

    errno = 1234;
    EXPECT_EQ(qj_error_set_last(EAI_NONAME, QJ_ERRKIND_GAI), QJERR_EINVAL);
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);
    char msg[256];
    EXPECT_STREQ(qj_error_get_message(msg, sizeof msg), gai_strerror(EAI_NONAME));

    EXPECT_EQ(qj_error_set_last(5, QJ_ERRKIND_WIN32), QJERR_INVALID_ARGUMENT);
    EXPECT_STREQ(qj_error_get_message(msg, sizeof msg), "Unknown error");
    EXPECT_EQ(qj_error_set_last(5, 9), QJERR_UNKNOWN);
    EXPECT_EQ(qj_error_get_last(), QJERR_UNKNOWN);
    EXPECT_STREQ(qj_error_get_message(msg, sizeof msg), "Unknown error");

    // The last error is per thread.
    on_new_thread([] {
        EXPECT_EQ(qj_error_get_last(), 0);
        char text[256];
        EXPECT_EQ(qj_error_get_message(text, sizeof text), text);
        EXPECT_EQ(std::string(text), system_text(0));
        qj_error_set_last(EPERM, QJ_ERRKIND_ERRNO);
    });
    EXPECT_EQ(qj_error_get_last(), QJERR_UNKNOWN);
}

TEST(QjErrorLast, MessageIsCutToTheBuffer)
{
    qj_error_set_last(ENOENT, QJ_ERRKIND_ERRNO);
    char small[4] = {'x', 'x', 'x', 'x'};
    qj_error_get_message(small, sizeof small);
    EXPECT_EQ(std::string(small), system_text(ENOENT).substr(0, 3));
    char one[1] = {'x'};
    qj_error_get_message(one, sizeof one);
    EXPECT_EQ(one[0], '\0');
    char untouched[2] = {'x', 'y'};
    EXPECT_EQ(qj_error_get_message(untouched, 0), untouched);
    EXPECT_EQ(untouched[0], 'x');
    EXPECT_EQ(qj_error_get_message(nullptr, 10), nullptr);
}

// The converter is chosen by the locale in force when the thread first
// records an error; 7-bit code set names stand for ISO8859-1.
TEST(QjErrorLast, MessagesAreConvertedToUtf8)
{
    const struct {
        const char *locale;
        int number;
        const char *expected;
    } cases[] = {
        {"C", LATIN1_ERRNO, "Gr\xc3\xbc\xc3\x9f Gott"},
        {"de_DE.ISO-8859-1", LATIN1_ERRNO, "Gr\xc3\xbc\xc3\x9f Gott"},
        {"C.UTF-8", BAD_UTF8_ERRNO, "a?b"},
        {"C.UTF-8", ENOENT, "No such file or directory"},
    };
    for (const auto &c : cases) {
        ASSERT_NE(setlocale(LC_ALL, c.locale), nullptr) << c.locale;
        on_new_thread([&] {
            qj_error_set_last(c.number, QJ_ERRKIND_ERRNO);
            char text[64];
            EXPECT_STREQ(qj_error_get_message(text, sizeof text), c.expected) << c.locale;
            // Cut inside a converted character: never half a character.
            char cut[4];
            qj_error_get_message(cut, sizeof cut);
            EXPECT_EQ(std::string(c.expected).rfind(cut, 0), 0u) << c.locale;
            EXPECT_LE(strlen(cut), 3u);
        });
    }
    setlocale(LC_ALL, "C");
}

TEST(QjErrorStrerror, LeavesLastErrorAndErrnoAlone)
{
    // A thread takes its converter from the locale of its first error: a new thread under "C",
    // whatever locale an earlier case left.
    testutil::ScopedLocale locale;
    ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
    on_new_thread([] {
        qj_error_set_last(ENOENT, QJ_ERRKIND_ERRNO);
        errno = 4321;
        const char *text = qj_strerror(QJ_STRERROR_WIN32_BIT | 5);
        EXPECT_STREQ(text, "Unknown error");
        EXPECT_EQ(errno, 4321);
        EXPECT_EQ(qj_error_get_last(), QJERR_ENOENT);

        EXPECT_EQ(std::string(qj_strerror(EACCES)), system_text(EACCES));
        EXPECT_EQ(std::string(qj_strerror(LATIN1_ERRNO)), "Gr\xc3\xbc\xc3\x9f Gott");
        EXPECT_EQ(errno, 4321);
        char msg[256];
        EXPECT_EQ(std::string(qj_error_get_message(msg, sizeof msg)), system_text(ENOENT));
        // A plain number is a system error whatever kind the last error is.
        qj_error_set_last(EAI_NONAME, QJ_ERRKIND_GAI);
        EXPECT_EQ(std::string(qj_strerror(EACCES)), system_text(EACCES));
    });
}

TEST(QjErrorZentro, OneRecordPerThread)
{
    qj_zentro *mine = _qj_zentro_get();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(_qj_zentro_get(), mine);
    qj_zentro *other = nullptr;
    on_new_thread([&] {
        other = _qj_zentro_get();
        EXPECT_EQ(other->self_thread, nullptr);
    });
    EXPECT_NE(other, mine);
}
