// The module error object, buffer lists and the library start without an argument vector.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "liblocal/core/qjexit.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "module/util/tqv_buffer.h"
#include "module/util/tqv_error.h"
#include "module/util/tqv_init.h"

namespace {

// The raising call takes what msg_create takes: a number where the message
// reads text does not compile.
template <typename... A>
concept raises = requires(const A &...a)
{
    // The requires-expression asks whether this call would compile and never runs it, so
    // evaluating the concept raises no error object.
    tqv_error_raise("f", 1, 2, 3, "%s", a...);
};
// The positive case guards the negative one: if the call were ill-formed for some other reason,
// the second assertion would hold for nothing, but this one would fail.
static_assert(raises<decltype(ARGDESC_STRING), const char *>);
static_assert(!raises<decltype(ARGDESC_INT), int>);

std::string text_of(tqv_error_t err)
{
    char *t = tqv_error_get_ascii_text(err);
    std::string s = t ? t : "<none>";
    free(t);
    return s;
}

TEST(TqvError, HeapObjectOwnsCopiesOfNameAndRecord)
{
    std::string name = "tqv_some_function";
    errno = 0;
    tqv_error_t err = tqv_error_create(name.c_str(), TQV_AREA_UTIL, TQV_ERR_BAD_VALUE);
    ASSERT_NE(err, nullptr);
    EXPECT_NE(err, &No_mem_err);
    EXPECT_EQ(err->is_static, 0);
    // The literals pin the numbers behind TQV_AREA_UTIL and TQV_ERR_BAD_VALUE, so renumbering
    // either constant fails here.
    EXPECT_EQ(err->area, 7);
    EXPECT_EQ(err->code, 15);
    EXPECT_EQ(err->err, nullptr);
    // Overwrites the caller's characters at the same length. An object that had kept the pointer
    // would now show a row of x's instead of the name.
    name.assign(name.size(), 'x');
    EXPECT_STREQ(err->func_name, "tqv_some_function");

    // The second record replaces the first; a none record keeps it.
    tqv_error_set_errinfo(err, msg_create(1, 0, "first %s", ARGDESC_STRING, "one"));
    tqv_error_set_errinfo(err, msg_create(2, 0, "second %s", ARGDESC_STRING, "two"));
    tqv_error_set_errinfo(err, nullptr);
    // Thirty-two more records recycle the thread's ring: the object's copy must not live there.
    for (int i = 0; i < 40; ++i)
        msg_create(3, 0, "noise");
    EXPECT_EQ(text_of(err), "second two");
    char *i18n = tqv_error_get_i18n_text(err);
    ASSERT_NE(i18n, nullptr);
    EXPECT_STREQ(i18n, "second two");
    free(i18n);

    errinfo *out = tqv_error_to_errinfo(err);
    ASSERT_NE(out, nullptr);
    // A different pointer with the same format string shows that the conversion hands out a record
    // of its own, not the one the object holds.
    EXPECT_NE(out, err->err);
    EXPECT_STREQ(out->structext.form, err->err->structext.form);
    tqv_error_destroy(err);
}

TEST(TqvError, SavedErrnoIsTheFailedCallsOne)
{
    int fd = open("/nonexistent-dir-for-tqv/x", O_RDONLY);
    ASSERT_LT(fd, 0);
    tqv_error_t err = tqv_error_raise("f", TQV_AREA_UTIL, TQV_ERR_SYSCALL, 75462,
                                      "The parameter file can not be opened: %s", ARGDESC_FILE,
                                      "/nonexistent-dir-for-tqv/x");
    // Changing errno after the raise tells a value captured at the raise from one read later:
    // ENOENT must stay although errno is now EPERM.
    errno = EPERM;
    EXPECT_EQ(err->saved_errno, ENOENT);
    EXPECT_EQ(text_of(err), "The parameter file can not be opened: /nonexistent-dir-for-tqv/x");
    tqv_error_destroy(err);
}

TEST(TqvError, WithoutRecordRendersNothingAndConvertsToCodeZero)
{
    tqv_error_t err = tqv_error_create("f", TQV_AREA_PARM, TQV_ERR_STATE);
    EXPECT_EQ(tqv_error_get_ascii_text(err), nullptr);
    // An object without a record still converts to a record, with code 0 and null text. Only a
    // null error converts to null, so callers can tell the two apart.
    errinfo *out = tqv_error_to_errinfo(err);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->code, 0);
    EXPECT_EQ(out->text, nullptr);
    EXPECT_EQ(tqv_error_to_errinfo(nullptr), nullptr);
    tqv_error_destroy(err);
    tqv_error_destroy(nullptr);
}

TEST(TqvError, OutOfMemoryIsTheSharedObject)
{
    // 1500 characters do not fit the shared name buffer: 1023 are kept, and the terminator makes
    // it 1024 bytes.
    std::string long_name(1500, 'n');
    tqv_error_t err = tqv_error_create(long_name.c_str(), TQV_AREA_LOGGER, TQV_ERR_NOMEM);
    ASSERT_EQ(err, &No_mem_err);
    EXPECT_EQ(err->is_static, 1);
    EXPECT_EQ(err->func_name, Fname);
    EXPECT_EQ(strlen(err->func_name), 1023u);
    EXPECT_EQ(err->area, 4);
    EXPECT_EQ(err->code, 1);

    // A raise with code 1 gives the same object and no record.
    EXPECT_EQ(tqv_error_raise("g", TQV_AREA_UTIL, TQV_ERR_NOMEM, 1, "x"), &No_mem_err);
    EXPECT_STREQ(No_mem_err.func_name, "g");
    EXPECT_EQ(No_mem_err.err, nullptr);

    // Destroying the shared object clears its fields instead of freeing it, which is why
    // No_mem_err and Fname may still be read below. A heap object must not be touched after this
    // call.
    tqv_error_destroy(err);
    EXPECT_EQ(No_mem_err.is_static, 0);
    EXPECT_EQ(No_mem_err.func_name, nullptr);
    EXPECT_EQ(Fname[0], '\0');
    // Usable again after the clearing, with the failed call's errno.
    errno = ENOSPC;
    EXPECT_EQ(tqv_error_create("h", TQV_AREA_UTIL, TQV_ERR_NOMEM), &No_mem_err);
    EXPECT_STREQ(No_mem_err.func_name, "h");
    EXPECT_EQ(No_mem_err.saved_errno, ENOSPC);
    tqv_error_destroy(&No_mem_err);
}

// Threads that report out of memory at once must each leave a whole,
// terminated name behind (the fill runs under a lock; ASan/TSan builds see races).
TEST(TqvError, ConcurrentOutOfMemoryReportsLeaveAConsistentName)
{
    // Thread t writes 100 + t copies of the letter 'a' + t, so the length alone tells which thread
    // wrote the name, and a mixture of two names shows up as a wrong letter or length.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            std::string name(100 + t, static_cast<char>('a' + t));
            for (int i = 0; i < 2000; ++i)
                tqv_error_create(name.c_str(), t, TQV_ERR_NOMEM);
        });
    for (auto &th : threads)
        th.join();
    // Which thread comes last is open, so any length from 100 to 103 is accepted. A length of 102,
    // for example, must be exactly 102 times 'c'. The bounds are asserted first because the letter
    // is computed from len - 100.
    size_t len = strlen(Fname);
    ASSERT_GE(len, 100u);
    ASSERT_LE(len, 103u);
    EXPECT_EQ(std::string(Fname), std::string(len, static_cast<char>('a' + (len - 100))));
    tqv_error_destroy(&No_mem_err);
}

std::vector<uint64_t> lengths(const tqv_buffer_t *list)
{
    std::vector<uint64_t> out;
    for (; list; list = list->next)
        out.push_back(list->length);
    return out;
}

TEST(TqvBuffer, SplitAndJoinRoundTrip)
{
    // The rows cover the edges of the piece count: 10 by 4 leaves a short tail of 2, 8 by 4 leaves
    // no empty tail, and 3 by 4 gives a single piece shorter than the limit.
    struct Case {
        uint64_t total, piece;
        std::vector<uint64_t> pieces;
    } cases[] = {
        {10, 4, {4, 4, 2}}, {8, 4, {4, 4}}, {3, 4, {3}}, {1, 1, {1}}, {5, 1, {1, 1, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> src(c.total);
        // Neighbouring bytes differ under this pattern (1, 38, 75, ...), so pieces joined in the
        // wrong order do not compare equal to the source.
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = static_cast<unsigned char>(i * 37 + 1);
        tqv_buffer_t *list = nullptr;
        ASSERT_EQ(tqv_buffer_split(&list, c.piece, src.data(), c.total), nullptr);
        EXPECT_EQ(lengths(list), c.pieces) << c.total << "/" << c.piece;
        // The out pointer starts as an invalid address. The join has to overwrite it without
        // following it, or this test crashes.
        tqv_buffer_t *joined = reinterpret_cast<tqv_buffer_t *>(1);
        ASSERT_EQ(tqv_buffer_join(&joined, list), nullptr);
        ASSERT_NE(joined, nullptr);
        EXPECT_EQ(joined->next, nullptr);
        ASSERT_EQ(joined->length, c.total);
        EXPECT_EQ(memcmp(joined->data, src.data(), c.total), 0);
        // The join copies and leaves its input alone, so the joined buffer and the list are
        // destroyed separately.
        tqv_buffer_destroy(joined);
        tqv_buffer_destroy(list);
    }
}

TEST(TqvBuffer, ArgumentErrors)
{
    unsigned char byte = 7;
    tqv_buffer_t *list = nullptr;
    // The calls run while this table is being built, so the loop below merely inspects the errors
    // already returned and destroys them.
    struct Case {
        const char *what;
        tqv_error_t err;
        int msgnum;
    } cases[] = {
        {"split none out", tqv_buffer_split(nullptr, 4, &byte, 1), 23753},
        {"split none source", tqv_buffer_split(&list, 4, nullptr, 1), 34389},
        {"split zero length", tqv_buffer_split(&list, 4, &byte, 0), 23754},
        {"split zero piece", tqv_buffer_split(&list, 0, &byte, 1), 23755},
        {"join none out", tqv_buffer_join(nullptr, nullptr), 23753},
        {"add none list", tqv_buffer_add(nullptr, 1, &byte), 23752},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.err, nullptr) << c.what;
        EXPECT_EQ(c.err->area, 6) << c.what;
        EXPECT_EQ(c.err->code, 13) << c.what;
        ASSERT_NE(c.err->err, nullptr) << c.what;
        EXPECT_EQ(c.err->err->structext.id, c.msgnum) << c.what;
        tqv_error_destroy(c.err);
    }
    // The failed splits and the failed add must leave the caller's list pointer as it was.
    EXPECT_EQ(list, nullptr);

    // A list the caller assembled with only empty elements has nothing to join.
    tqv_buffer_t empty{};
    tqv_buffer_t *out = nullptr;
    tqv_error_t err = tqv_buffer_join(&out, &empty);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(text_of(err), "The buffers to join contain no data. ");
    EXPECT_EQ(out, nullptr);
    tqv_error_destroy(err);
    // A null list is no error: it joins to null. That differs from the list above, which has an
    // element but no bytes and is refused.
    ASSERT_EQ(tqv_buffer_join(&out, nullptr), nullptr);
    EXPECT_EQ(out, nullptr);
}

TEST(TqvBuffer, AddAppendsAtTheEnd)
{
    tqv_buffer_t *list = nullptr;
    ASSERT_EQ(tqv_buffer_add(&list, 3, "abc"), nullptr);
    // Adding zero bytes or a null source succeeds but appends no element, so the list ends up with
    // the lengths 3 and 2 rather than four entries.
    ASSERT_EQ(tqv_buffer_add(&list, 0, "zzz"), nullptr);
    ASSERT_EQ(tqv_buffer_add(&list, 2, nullptr), nullptr);
    ASSERT_EQ(tqv_buffer_add(&list, 2, "de"), nullptr);
    EXPECT_EQ(lengths(list), (std::vector<uint64_t>{3, 2}));
    tqv_buffer_t *joined = nullptr;
    ASSERT_EQ(tqv_buffer_join(&joined, list), nullptr);
    // The string is built from the stored length, so the test does not count on a terminator after
    // the data.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(joined->data), joined->length), "abcde");
    EXPECT_EQ(tqv_buffer_create(0), nullptr);
    tqv_buffer_t *zeroed = tqv_buffer_create(16);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(zeroed->data), 16), std::string(16, '\0'));
    tqv_buffer_destroy(zeroed);
    tqv_buffer_destroy(joined);
    tqv_buffer_destroy(list);
    tqv_buffer_destroy(nullptr);
}

// An exit handler takes no arguments, so the child passes the pipe's write end to note_exit
// through this global. In the parent it stays -1.
int Exit_pipe = -1;
void note_exit()
{
    (void)!write(Exit_pipe, "x", 1);
}

// What the exit handlers of a child that starts the module library write.
std::string exit_handlers_after_init(bool with_argv)
{
    // The child starts the library, registers note_exit and leaves. The parent collects whatever
    // arrives on the pipe: "x" if the handler ran, an empty string if it did not.
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Exit_pipe = fds[1];
        char prog[] = "tqvtest";
        char *argv[] = {prog, nullptr};
        tqv_init("qvr-kxtest", nullptr, with_argv ? 1 : 0, with_argv ? argv : nullptr);
        qj_atexit(note_exit);
        // exit() and not _exit(), since the latter would skip exit handlers in both cases and the
        // test could not tell them apart.
        exit(0);
    }
    // The parent has to close its own write end first. A pipe reports end of file only when no
    // writer is left, so the read loop below would otherwise never finish.
    close(fds[1]);
    std::string out;
    char c;
    while (read(fds[0], &c, 1) == 1)
        out += c;
    close(fds[0]);
    int status = 0;
    // Reaps the child, so that no zombie process stays behind for the rest of the run.
    waitpid(pid, &status, 0);
    return out;
}

TEST(TqvInit, WithoutArgvTheHostsExitRunsNoHandlers)
{
    EXPECT_EQ(exit_handlers_after_init(true), "x");
    EXPECT_EQ(exit_handlers_after_init(false), "");
    // tqv_init ran in the forked children, so this tqv_end is called in a process that this test
    // has not initialised, and it must still report no error.
    EXPECT_EQ(tqv_end(), nullptr);
}

}  // namespace
