// Attribute text output: layout and wrapping, masking of passwords, companions, the reader.
#include "messages/attrtext.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "messages/attrlist.h"
#include "messages/structext.h"
#include "messages/vallist.h"
#include "messages/tests/attr_list_owner.h"
#include "testutil/fresh_process.h"
#include "testutil/testfiles.h"

namespace {

using attr_test::List;

std::string pad(const std::string &name)
{
    return std::string(28 - name.size(), ' ') + name + ": ";
}

std::string sprint(const attr *a, int flags = 0, int64_t limit = 80, int force_quote = 0)
{
    const int64_t n = attr_sprintf(nullptr, 0, limit, a, force_quote, 1, flags);
    std::vector<char> buf(static_cast<size_t>(n) + 1, '#');
    EXPECT_EQ(attr_sprintf(buf.data(), n + 1, limit, a, force_quote, 0, flags), n);
    EXPECT_EQ(strlen(buf.data()), static_cast<size_t>(n));
    return buf.data();
}

class AttrTextFiles : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        dir = testutil::make_temp_dir("attrtext_test.");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        for (const char *f : {"/out.txt", "/err.txt"})
            unlink((dir + f).c_str());
        rmdir(dir.c_str());
    }
    static std::string slurp(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // What the call writes to a stream of its own.
    template <typename F>
    std::string to_file(F &&f)
    {
        const std::string path = dir + "/out.txt";
        FILE *fp = fopen(path.c_str(), "w");
        f(fp);
        fclose(fp);
        return slurp(path);
    }
    // What the call writes to standard error (file descriptor 2).
    template <typename F>
    std::string to_stderr(F &&f)
    {
        const std::string path = dir + "/err.txt";
        fflush(stderr);
        const int saved = dup(2);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
        f();
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        return slurp(path);
    }
};

TEST(AttrTextLayout, NameColumnAndValues)
{
    List l(attrlist_build("name", "a", "b", nullptr, "empty", nullptr, "q", "x,y", "", "p q",
                          nullptr, nullptr));
    const attr *name = attrlist_find(l.head, "name");
    EXPECT_EQ(sprint(name), std::string(24, ' ') + "name: a, b;\n");
    EXPECT_EQ(attr_sprintf(nullptr, 0, 80, name, 0, 1, 0), 36);
    EXPECT_EQ(sprint(name, ATTR_NOPADDING), "name: a, b;\n");
    EXPECT_EQ(attr_sprintf(nullptr, 0, 80, name, 0, 1, ATTR_NOPADDING), 12);
    EXPECT_EQ(sprint(attrlist_find(l.head, "empty")), pad("empty") + ";\n");
    EXPECT_EQ(sprint(attrlist_find(l.head, "q")), pad("q") + "\"x,y\", \"\", p q;\n");
    EXPECT_EQ(sprint(attrlist_find(l.head, "q"), 0, 80, 1), pad("q") + "\"x,y\", \"\", \"p q\";\n");

    // A name longer than the column is written whole.
    const std::string longname(40, 'n');
    List ln(attr_new(longname.c_str(), "v"));
    EXPECT_EQ(sprint(ln.head), longname + ": v;\n");

    char buf[8] = "xxxxxxx";
    EXPECT_EQ(attr_sprintf(buf, sizeof buf, 80, nullptr, 0, 0, 0), 0);
    EXPECT_STREQ(buf, "");
    List unnamed(attr_new("", "v"));
    EXPECT_EQ(attr_sprintf(nullptr, 0, 80, unnamed.head, 0, 1, 0), 0);
    const std::string huge(8189, 'h');
    List hn(attr_new(huge.c_str(), "v"));
    EXPECT_EQ(attr_sprintf(nullptr, 0, 80, hn.head, 0, 1, 0), 0);
}

TEST(AttrTextLayout, ShortValuesFlowOntoIndentedLines)
{
    const std::string v(10, 'a');
    List l(attrlist_build("k", v.c_str(), v.c_str(), v.c_str(), v.c_str(), v.c_str(), nullptr,
                          nullptr));
    // Columns 30, 42, 54, 66 fit (column + 10 + 2 < 80); at 78 the fifth goes on.
    const std::string want = pad("k") + v + ", " + v + ", " + v + ", " + v + ", \n" +
                             std::string(30, ' ') + v + ";\n";
    EXPECT_EQ(sprint(l.head), want);
}

TEST(AttrTextLayout, LongValuesWrapAtTheLimit)
{
    const std::string v(100, 'x');
    List l(attrlist_build("k", v.c_str(), "s", v.c_str(), nullptr, nullptr));
    const std::string wrapped = std::string(78, 'x') + "\\\n" + std::string(22, 'x');
    EXPECT_EQ(sprint(l.head), pad("k") + "\\\n" + wrapped + ", \n" + std::string(30, ' ') +
                                  "s, \n" + wrapped + ";\n");

    // 48 columns is long (48 + 32 >= 80), 47 is not.
    const std::string v48(48, 'y'), v47(47, 'y');
    List l48(attr_new("k", v48.c_str())), l47(attr_new("k", v47.c_str()));
    EXPECT_EQ(sprint(l48.head), pad("k") + "\\\n" + v48 + ";\n");
    EXPECT_EQ(sprint(l47.head), pad("k") + v47 + ";\n");

    // A quoted value that starts with a newline follows the name directly.
    List nl(attr_new("k", ("\n" + v).c_str()));
    const std::string text = sprint(nl.head);
    EXPECT_EQ(text.substr(0, 32), pad("k") + "\"\n");
}

TEST(AttrTextWrap, NeverSplitsAnEscape)
{
    const std::string text = std::string(77, 'a') + "\\\"bbb";
    char *w = attr_wrap_value(text.c_str(), 80, 0);
    EXPECT_EQ(std::string(w), std::string(77, 'a') + "\\\"\\\nbbb");
    free(w);

    // Tabs count to the next multiple of 8; newlines restart the column.
    const std::string tabs = std::string(75, 'c') + "\tdd\n" + std::string(77, 'e') + "f";
    w = attr_wrap_value(tabs.c_str(), 80, 0);
    EXPECT_EQ(std::string(w), std::string(75, 'c') + "\t\\\ndd\n" + std::string(77, 'e') + "f");
    free(w);
    w = attr_wrap_value("\tabcdefghijklmnopqrstuvwxyz", 12, 0);  // the tab counts 8
    EXPECT_EQ(std::string(w), "\tab\\\ncdefghijkl\\\nmnopqrstuv\\\nwxyz");
    free(w);

    // Wide characters count two columns and are never cut.
    std::string wide;
    for (int i = 0; i < 50; ++i)
        wide += "\xE6\x97\xA5";  // U+65E5, two columns
    w = attr_wrap_value(wide.c_str(), 80, 0);
    std::string first;
    for (int i = 0; i < 39; ++i)
        first += "\xE6\x97\xA5";
    EXPECT_EQ(std::string(w), first + "\\\n" + wide.substr(first.size()));
    free(w);

    // Every line of a long wrap stays within the limit.
    const std::string many(1000, 'z');
    w = attr_wrap_value(many.c_str(), 40, 0);
    std::stringstream ss(w);
    size_t total = 0;
    for (std::string line; std::getline(ss, line);) {
        EXPECT_LE(line.size(), 39u);
        total += line.size() - (line.back() == '\\' ? 1 : 0);
    }
    EXPECT_EQ(total, 1000u);
    free(w);
}

TEST(AttrTextMask, PasswordsAreHidden)
{
    List l(attrlist_build("Admin Password", "secret1", "secret2", nullptr, "plain", "open", nullptr,
                          "my_password_I18N", "x", nullptr, nullptr));
    const attr *pw = attrlist_find(l.head, "admin password");
    EXPECT_EQ(sprint(pw), pad("Admin Password") + "*******, *******;\n");
    EXPECT_EQ(sprint(attrlist_find(l.head, "plain"), ATTR_HIDE_VALUES),
              pad("plain") + "*******;\n");
    // A hidden localisable value is masked, not rendered.
    EXPECT_EQ(sprint(attrlist_find(l.head, "my_password_I18N"), ATTR_NOPADDING),
              "my_password_I18N: *******;\n");
    attr_passwords(0);
    EXPECT_EQ(sprint(pw), pad("Admin Password") + "secret1, secret2;\n");
    attr_passwords(1);
    EXPECT_EQ(sprint(pw).find("secret"), std::string::npos);
}

TEST(AttrTextI18N, CompanionValuesAreRendered)
{
    char *form = msg_string_to_stbuf("hello world");
    List l(attr_new("text_I18N", form));
    EXPECT_EQ(sprint(l.head, ATTR_NOPADDING), "text_I18N: hello world;\n");
    EXPECT_EQ(sprint(l.head, ATTR_NOPADDING | ATTR_NO_I18N),
              std::string("text_I18N: ") + form + ";\n");
    List plain(attr_new("text", form));
    EXPECT_EQ(sprint(plain.head, ATTR_NOPADDING | ATTR_FORCE_I18N), "text: hello world;\n");
    free(form);
}

TEST(AttrTextLayout, MarkedTextIsMeasuredInTheLocaleEncoding)
{
    if (!testutil::in_fresh_process())  // the converters are opened once per process
        return;
    // The library takes its locale from the environment when it first converts.
    setenv("LC_ALL", "de_DE.ISO-8859-1", 1);
    if (!setlocale(LC_ALL, ""))
        GTEST_SKIP() << "de_DE.ISO-8859-1 not installed";
    // U+F8E9 stands for the raw byte 0xE9: one column in ISO-8859-1, while its
    // UTF-8 form would count two. At 47 columns the value stays short.
    const std::string value = std::string(46, 'a') + "\xEF\xA3\xA9";
    List l(attr_new("k", value.c_str()));
    EXPECT_EQ(sprint(l.head), pad("k") + value + ";\n");
    const std::string longer = std::string(47, 'a') + "\xEF\xA3\xA9";
    List m(attr_new("k", longer.c_str()));
    // Long: wrapped in the locale encoding, then shown in UTF-8.
    EXPECT_EQ(sprint(m.head), pad("k") + "\\\n" + std::string(47, 'a') + "\xC3\xA9;\n");
}

TEST(AttrTextLayout, BoundedWrite)
{
    List l(attrlist_build("name", "a", "b", nullptr, nullptr));
    const std::string full = sprint(l.head);
    for (int64_t size = 1; size < static_cast<int64_t>(full.size()); size += 7) {
        std::vector<char> buf(static_cast<size_t>(size) + 4, '#');
        EXPECT_EQ(attr_sprintf(buf.data(), size, 80, l.head, 0, 0, 0),
                  static_cast<int64_t>(full.size()));
        EXPECT_EQ(std::string(buf.data()), full.substr(0, static_cast<size_t>(size) - 1));
        EXPECT_EQ(buf[static_cast<size_t>(size)], '#');
    }
    char untouched[4] = "abc";
    EXPECT_EQ(attr_sprintf(untouched, sizeof untouched, 80, l.head, 0, 1, 0),
              static_cast<int64_t>(full.size()));
    EXPECT_STREQ(untouched, "abc");
}

TEST_F(AttrTextFiles, EncryptionPhrasesAreMaskedEverywhere)
{
    List l(attrlist_build("QVR_ENCRYPTION_PHRASES", "pass one", "pass two", nullptr, "other", "v",
                          nullptr, nullptr));
    const attr *ph = attrlist_find(l.head, "QVR_ENCRYPTION_PHRASES");
    const std::string masked = pad("QVR_ENCRYPTION_PHRASES") + "*******, *******;\n";
    EXPECT_EQ(to_file([&](FILE *fp) { attr_print(fp, ph, 0); }), masked);

    uint64_t size = 0;
    const uint64_t n = attrlist_build_str(l.head, nullptr, &size);
    EXPECT_EQ(n, size);
    std::vector<char> buf(static_cast<size_t>(size) + 1, '\0');
    size = n + 1;
    EXPECT_EQ(attrlist_build_str(l.head, buf.data(), &size), n);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(std::string(buf.data()), pad("other") + "v;\n" + masked);

    // Another spelling is no encryption-phrase attribute.
    List other(attr_new("qvr_encryption_phrases", "visible"));
    EXPECT_NE(to_file([&](FILE *fp) { attr_print(fp, other.head, 0); }).find("visible"),
              std::string::npos);
}

TEST_F(AttrTextFiles, BuildStrFillModeCuts)
{
    List l(attrlist_build("a", "1", nullptr, "b", "2", nullptr, nullptr));
    uint64_t size = 0;
    EXPECT_EQ(attrlist_build_str(l.head, nullptr, &size), 2 * (30u + 3u));
    char small[40] = "";
    size = sizeof small;
    EXPECT_EQ(attrlist_build_str(l.head, small, &size), 39u);
    EXPECT_EQ(std::string(small), pad("a") + "1;\n" + pad("b").substr(0, 6));
    EXPECT_EQ(size, 0u);
    size = 5;
    EXPECT_EQ(attrlist_build_str(l.head, nullptr, &size), 0u);
    EXPECT_EQ(attrlist_build_str(nullptr, small, &size), 0u);
}

TEST_F(AttrTextFiles, ListPrintingAndNopadding)
{
    // "nopadding" sorts after the others; it only counts as the first attribute.
    auto first = [](attr *list, const char *name) {
        attr *moved = attrlist_find(list, name);
        for (attr **link = &list; *link; link = &(*link)->next)
            if (*link == moved) {
                *link = moved->next;
                break;
            }
        moved->next = list;
        return moved;
    };
    List l(first(attrlist_build("nopadding", nullptr, "b", "2", nullptr, "c", nullptr, nullptr),
                 "nopadding"));
    EXPECT_EQ(to_file([&](FILE *fp) { attrlist_print(fp, l.head); }), "b: 2;\nc: ;\n");
    List late(attrlist_build("nopadding", nullptr, "b", "2", nullptr, nullptr));
    EXPECT_EQ(to_file([&](FILE *fp) { attrlist_print(fp, late.head); }),
              pad("b") + "2;\n" + pad("nopadding") + ";\n");

    List upper(
        first(attrlist_build("NOPADDING", nullptr, "b", "2", nullptr, nullptr), "NOPADDING"));
    EXPECT_EQ(to_file([&](FILE *fp) { attrlist_print(fp, upper.head); }),
              pad("NOPADDING") + ";\n" + pad("b") + "2;\n");

    // Standard error goes through message posting.
    EXPECT_EQ(to_stderr([&] { attr_print(stderr, upper.head->next, ATTR_NOPADDING); }), "b: 2;\n");
}

TEST_F(AttrTextFiles, CompactSections)
{
    List l;
    std::string err = to_stderr([&] { snmp_str_to_attrs(" \"a=1,b=x=y\" trailing", &l.head); });
    EXPECT_STREQ(attrlist_getvalue(l.head, "a"), "1");
    EXPECT_STREQ(attrlist_getvalue(l.head, "b"), "x=y");
    EXPECT_EQ(attr_count(l.head), 2u);
    EXPECT_EQ(err, "");

    List m;
    err = to_stderr([&] { snmp_str_to_attrs("a=1,,b", &m.head); });
    EXPECT_STREQ(attrlist_getvalue(m.head, "a"), "1");
    EXPECT_EQ(attr_count(m.head), 1u);
    EXPECT_NE(err.find("ignoring bad section \"?\"\n"), std::string::npos) << err;
    EXPECT_NE(err.find("ignoring bad section \"b\"\n"), std::string::npos) << err;

    List n;
    err = to_stderr([&] { snmp_str_to_attrs("\tk=old, k=new ,e= \t ", &n.head); });
    EXPECT_STREQ(attrlist_getvalue(n.head, " k"), "new ");
    EXPECT_STREQ(attrlist_getvalue(n.head, "k"), "old");
    EXPECT_STREQ(attrlist_getvalue(n.head, "e"), nullptr);
    EXPECT_NE(attrlist_find(n.head, "e"), nullptr);
    EXPECT_EQ(err, "");

    snmp_str_to_attrs(nullptr, &n.head);
    EXPECT_EQ(attr_count(n.head), 3u);
}

}  // namespace
