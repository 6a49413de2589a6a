// Encoding-aware console input and output.
#include "liblocal/text/qjprint.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "liblocal/core/qjvarp.h"
#include "liblocal/fs/qjfile.h"
#include "messages/debug.h"
#include "testutil/fresh_process.h"
#include "testutil/scoped_env.h"
#include "testutil/testfiles.h"

namespace {

void use_locale(const char *name)
{
    setenv("LC_ALL", name, 1);
    ASSERT_NE(setlocale(LC_ALL, ""), nullptr) << name;
}

std::string temp_dir()
{
    return testutil::make_temp_dir("qjprint.");
}

using testutil::read_file;

// A pipe whose write end is a stream; what was written is read back whole.
struct Pipe {
    int fds[2] = {-1, -1};
    FILE *out = nullptr;
    Pipe()
    {
        if (pipe(fds) == 0)
            out = fdopen(fds[1], "w");
    }
    ~Pipe()
    {
        if (out != nullptr)
            qj_fclose(out);
        if (fds[0] >= 0)
            close(fds[0]);
    }
    std::string drain()
    {
        fflush(out);
        qj_fclose(out);
        out = nullptr;
        return testutil::read_fd(fds[0]);
    }
};

// Runs iconv(1) over a file's bytes.
std::string iconv_tool(const char *from, const char *to, const std::string &path)
{
    std::string cmd = std::string("iconv -f ") + from + " -t " + to + " '" + path + "'";
    return testutil::run_output(cmd);
}

}  // namespace

// --- The registry --------------------------------------------------------------

TEST(QjPrintRegistry, DeclarationsFlipTheDefault)
{
    if (!testutil::in_fresh_process())  // the declarations are the process's
        return;
    EXPECT_EQ(is_user_fd(5), 1);
    utf8_fd(5);
    utf8_fd(5);  // one entry only
    EXPECT_EQ(is_user_fd(5), 0);
    user_fd(5);
    EXPECT_EQ(is_user_fd(5), 1);
    EXPECT_EQ(excepted_fd_find(5), 0);
    EXPECT_EQ(is_user_fp(nullptr), 0);
}

TEST(QjPrintRegistry, EleventhAndLaterDescriptorsAreAccepted)
{
    const std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string log = dir + "/debug.log";
    dfopen(log.c_str());
    const testutil::ScopedValue<int32_t> level(Debug);
    Debug = 1;
    // Well past the first capacity, so the registry grows more than once.
    for (int fd = 100; fd < 150; ++fd)
        utf8_fd(fd);
    for (int fd = 100; fd < 150; ++fd)
        EXPECT_EQ(is_user_fd(fd), 0) << fd;
    // Removing one keeps the others in place.
    excepted_fd_remove(103);
    for (int fd = 100; fd < 150; ++fd)
        EXPECT_EQ(excepted_fd_find(fd), fd == 103 ? 0 : 1) << fd;
    utf8_fd(103);
    EXPECT_EQ(is_user_fd(103), 0);
    dfclose();
    const std::string text = read_file(log);
    EXPECT_EQ(text.find("Failed to add new Excepted File Descriptor."), std::string::npos) << text;
    EXPECT_EQ(testutil::remove_tree(dir), 0);
}

TEST(QjPrintRegistry, CatchSwitchListsUserFacingDescriptors)
{
    setenv("QVR_CATCH_CHILD_STDOUT", "1", 1);
    EXPECT_EQ(*printby_utf8(), 1);
    EXPECT_EQ(is_user_fp(stdout), 0);
    user_fp(stdout);
    EXPECT_EQ(is_user_fp(stdout), 1);
    utf8_fp(stdout);
    EXPECT_EQ(is_user_fp(stdout), 0);
    unsetenv("QVR_CATCH_CHILD_STDOUT");
    EXPECT_EQ(*printby_utf8(), 0);
    EXPECT_EQ(Mast_flag, 0);
    EXPECT_EQ(UseWrite(3), 0);
    EXPECT_EQ(UseWrite(0), 3);
}

TEST(QjPrintRegistry, ClosingForgetsTheDeclaration)
{
    EXPECT_EQ(qj_close(0), 0);
    EXPECT_NE(fcntl(0, F_GETFD), -1);  // standard input stays open
    EXPECT_EQ(qj_close(-1), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    utf8_fd(fds[1]);
    EXPECT_EQ(qj_close(fds[1]), 0);
    EXPECT_EQ(is_user_fd(fds[1]), 1);  // a reused number starts fresh
    utf8_fd(fds[0]);
    FILE *fp = fdopen(fds[0], "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(qj_fclose(fp), 0);
    EXPECT_EQ(is_user_fd(fds[0]), 1);
    FILE *cmd = popen("true", "r");
    ASSERT_NE(cmd, nullptr);
    utf8_fp(cmd);
    const int cfd = fileno(cmd);
    EXPECT_EQ(qj_pclose(cmd), 0);
    EXPECT_EQ(is_user_fd(cfd), 1);
}

// --- Output in an ISO-8859-1 locale ----------------------------------------------

class QjPrintLatin1 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if ((fresh = testutil::in_fresh_process()))  // the converters are opened once per process
            use_locale("en_US.ISO-8859-1");
    }
    bool fresh = false;  // in the new copy of the program, where the case runs
};

TEST_F(QjPrintLatin1, UserFacingPipeGetsLocaleBytesLogGetsUtf8)
{
    if (!fresh)
        return;
    Pipe user;
    ASSERT_NE(user.out, nullptr);
    EXPECT_EQ(qj_fprintf(user.out, "%2$s %1$s", "\xC3\xA9", "\xC3\xBC"), 3);
    EXPECT_EQ(user.drain(), "\xFC \xE9");

    Pipe machine;
    ASSERT_NE(machine.out, nullptr);
    utf8_fp(machine.out);
    EXPECT_EQ(qj_fprintf(machine.out, "%s", "\xC3\xA9"), 2);
    EXPECT_GE(qj_fputs("\xC3\xA9", machine.out), 0);
    EXPECT_EQ(machine.drain(), "\xC3\xA9\xC3\xA9");

    // Standard output through qj_puts: converted while user-facing, UTF-8
    // once declared so.
    {
        Pipe console;
        ASSERT_NE(console.out, nullptr);
        fflush(stdout);
        const int saved = dup(STDOUT_FILENO);
        ASSERT_GE(saved, 0);
        ASSERT_EQ(dup2(fileno(console.out), STDOUT_FILENO), STDOUT_FILENO);
        EXPECT_GE(qj_puts("\xC3\xA9"), 0);
        utf8_fp(stdout);
        EXPECT_GE(qj_puts("\xC3\xBC"), 0);
        user_fp(stdout);
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        EXPECT_EQ(console.drain(), "\xE9\n\xC3\xBC\n");
    }

    // A log opened as UTF-8 output by the file layer.
    const std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/log";
    FILE *log = qj_fopen(path.c_str(), "w", 2);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(is_user_fp(log), 0);
    qj_fprintf(log, "%s\n", "\xC3\xA9");
    qj_fclose(log);
    const std::string text = read_file(path);
    EXPECT_NE(text.find("\xC3\xA9\n"), std::string::npos);
    EXPECT_EQ(text.find('\xE9'), std::string::npos);
    EXPECT_EQ(testutil::remove_tree(dir), 0);
}

std::string format_for(FILE *fp, const char *format, ...)
{
    std::string out = "kept ";
    va_list ap;
    va_start(ap, format);
    const int n = qj_vformat_for(fp, out, format, ap);
    va_end(ap);
    EXPECT_EQ(n, static_cast<int>(out.size()) - 5);
    return out.substr(0, 5) == "kept " ? out.substr(5) : "(out lost its start)";
}

// The bytes held for a stream are those its print writes: the locale's
// encoding for a user and for the rendered log, UTF-8 for a machine; short,
// long, or just the length of the first try.
TEST_F(QjPrintLatin1, FormattingForAStreamGivesTheBytesItsPrintWrites)
{
    if (!fresh)
        return;
    std::string long_text;
    for (int i = 0; i < 300; i++)
        long_text += "\xC3\xA9x";
    enum kind { user, machine, rendered_log };
    liblocal_p_varp_t *p = get_liblocal_p_varp();
    ASSERT_NE(p, nullptr);
    FILE *const was_rendered = p->rendered_log;
    for (const kind k : {user, machine, rendered_log}) {
        SCOPED_TRACE(k);
        // 507 bytes of text make 512 with the rest of the line.
        for (const std::string &text :
             {std::string("\xC3\xBC"), long_text, std::string(507, 'y')}) {
            Pipe pipe;
            ASSERT_NE(pipe.out, nullptr);
            if (k != user)
                utf8_fp(pipe.out);
            if (k == rendered_log)
                p->rendered_log = pipe.out;
            const std::string held = format_for(pipe.out, "%2$s %1$s.\n", "\xC3\xA9", text.c_str());
            qj_fprintf(pipe.out, "%2$s %1$s.\n", "\xC3\xA9", text.c_str());
            p->rendered_log = was_rendered;
            EXPECT_EQ(held, pipe.drain());
            EXPECT_EQ(held.find('\xE9') != std::string::npos, k != machine);
        }
    }
    Pipe pipe;
    ASSERT_NE(pipe.out, nullptr);
    EXPECT_EQ(format_for(pipe.out, nullptr), "");
}

TEST_F(QjPrintLatin1, CatchSwitchMakesPipesUtf8UntilDeclaredUserFacing)
{
    if (!fresh)
        return;
    setenv("QVR_CATCH_CHILD_STDOUT", "1", 1);
    printby_utf8();
    Pipe p;
    ASSERT_NE(p.out, nullptr);
    qj_fprintf(p.out, "%s", "\xC3\xA9");
    fflush(p.out);
    user_fp(p.out);
    qj_fprintf(p.out, "%s", "\xC3\xA9");
    qj_fputs("\xC3\xA9", p.out);
    EXPECT_EQ(p.drain(), "\xC3\xA9\xE9\xE9");
}

TEST_F(QjPrintLatin1, LongTextMatchesIconvAcrossPieces)
{
    if (!fresh)
        return;
    // Characters straddle every piece boundary: one byte of offset per piece.
    std::string text = "x";
    while (text.size() < 3 * QJ_PUTS_PIECE)
        text += "\xC3\xA9\xC3\xBC"
                "ab\xC3\x9F";
    const std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string in = dir + "/in";
    {
        std::ofstream f(in, std::ios::binary);
        f << text;
    }
    const std::string expect = iconv_tool("UTF-8", "ISO-8859-1", in);
    ASSERT_FALSE(expect.empty());
    Pipe p;
    ASSERT_NE(p.out, nullptr);
    // The pipe holds far less than the text: drain it from a child.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        fclose(p.out);
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = read(p.fds[0], buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
        _exit(got == expect ? 0 : 1);
    }
    close(p.fds[0]);
    p.fds[0] = -1;
    EXPECT_GE(qj_fputs(text.c_str(), p.out), 0);
    qj_fclose(p.out);
    p.out = nullptr;
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(testutil::remove_tree(dir), 0);
}

TEST_F(QjPrintLatin1, ReadsLinesBackAsUtf8WithoutLosingBytes)
{
    if (!fresh)
        return;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char data[] = "caf\xE9\n\xE9\xE9\xE9\n";
    ASSERT_EQ(write(fds[1], data, sizeof data - 1), static_cast<ssize_t>(sizeof data - 1));
    close(fds[1]);
    FILE *in = fdopen(fds[0], "r");
    ASSERT_NE(in, nullptr);
    char line[64];
    ASSERT_NE(qj_fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "caf\xC3\xA9\n");
    // Four bytes hold one converted character at a time; the rest comes next.
    std::string rest;
    char small[4];
    while (qj_fgets(small, sizeof small, in) != nullptr)
        rest += small;
    EXPECT_EQ(rest, "\xC3\xA9\xC3\xA9\xC3\xA9\n");
    qj_fclose(in);
}

TEST_F(QjPrintLatin1, ReadsLinesAsMarkedText)
{
    if (!fresh)
        return;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char data[] = "a\xE9\n";
    ASSERT_EQ(write(fds[1], data, 3), 3);
    close(fds[1]);
    FILE *in = fdopen(fds[0], "r");
    char line[16];
    ASSERT_NE(qj_fgetmbts(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "a\xEF\xA3\xA9\n");
    EXPECT_EQ(qj_fgetmbts(line, sizeof line, in), nullptr);
    qj_fclose(in);

    // A UTF-8 stream's line is UTF-8 already; it becomes marked locale bytes.
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "a\xC3\xA9\n", 4), 4);
    close(fds[1]);
    in = fdopen(fds[0], "r");
    utf8_fp(in);
    ASSERT_NE(qj_fgetmbts(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "a\xEF\xA3\xA9\n");
    qj_fclose(in);
}

// --- Formatting wrappers and widths -------------------------------------------------

TEST(QjPrintFormat, BoundedFormattingAlwaysTerminates)
{
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(qj_snprintf(buf, 0, "%s", "0123456789"), 10);
    EXPECT_STREQ(buf, "xxxxxxx");
    EXPECT_EQ(qj_snprintf(buf, 4, "%s", "0123456789"), 10);
    EXPECT_STREQ(buf, "012");
    EXPECT_EQ(qj_snprintf(nullptr, 0, "%d", 12345), 5);
    EXPECT_EQ(qj_fputs(nullptr, stdout), -1);
    EXPECT_EQ(qj_puts(nullptr), -1);
    char big[32];
    EXPECT_EQ(qj_sprintf(big, "%d-%s", 7, "x"), 3);
    EXPECT_STREQ(big, "7-x");
    wchar_t w[8];
    EXPECT_EQ(qj_swprintf(w, 8, L"%d", 42), 2);
    EXPECT_EQ(std::wstring(w), L"42");
}

TEST(QjPrintWidth, ColumnsFromLeadBytes)
{
    struct Case {
        const char *text;
        int cols;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA9", 1},
        {"\xE6\x97\xA5\xE6\x9C\xAC", 4},  // two CJK ideographs
        {"\xEF\xBD\xA1", 1},              // half-width katakana
        {"\xEF\xBC\xA1", 2},              // full-width A
        {"\xEF\xBD\x9F", 2},              // U+FF5F
        {"\xEF\xBF\xA0", 2},              // U+FFE0
        {"\xEF\xBF\xA8", 1},              // U+FFE8
        {"\xEF\xA3\xA9", 2},              // a marked raw byte
        {"\xF0\x9F\x98\x80", 2},          // emoji
        {"\xE2\x82\xAC", 1},              // euro sign
        {"a\xE6", 3},                     // cut character: no read past the end
        {"\xEF", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(utf8_ttystrlen(c.text), c.cols) << c.text;
    EXPECT_EQ(utf8_ttystrlen(nullptr), 0);
    size_t pos = 1;
    EXPECT_EQ(utf8_ttywidth("a\xE6\x97\xA5z", &pos), 2);
    EXPECT_EQ(pos, 3u);
    EXPECT_EQ(qj_utf8swidth("\xE6\x97\xA5"
                            "abc",
                            1),
              2);
    EXPECT_EQ(qj_utf8swidth("\xE6\x97\xA5"
                            "abc",
                            3),
              4);
    EXPECT_EQ(qj_utf8swidth("", 3), 0);
    EXPECT_EQ(qj_utf8swidth(nullptr, 3), 0);
}

TEST(QjPrintWidth, LocaleTextWidths)
{
    if (!testutil::in_fresh_process())  // the converters are opened once per process
        return;
    use_locale("ja_JP.UTF-8");
    EXPECT_EQ(qj_mbswidth("\xE6\x97\xA5\xE6\x9C\xAC"
                          "a",
                          3),
              5);
    EXPECT_EQ(qj_mbswidth("\xE6\x97\xA5\xE6\x9C\xAC"
                          "a",
                          1),
              2);
    EXPECT_EQ(qj_mbswidth("\xFF\xFE", 2), -1);
    EXPECT_EQ(qj_mbswidth("", 2), 0);
    EXPECT_EQ(qj_mbswidth(nullptr, 2), 0);
}
