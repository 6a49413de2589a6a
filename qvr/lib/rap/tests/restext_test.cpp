// Resource text: the grammar, stores and round trips, long lines, damaged files, validation.
#include "qvr/lib/rap/restext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_handler.h"
#include "qvr/lib/rap/rap_type.h"
#include "qvr/lib/rap/tests/rap_registry_testutil.h"
#include "testutil/testfiles.h"

namespace {

std::vector<std::string> values_of(const attr *list, const char *name)
{
    std::vector<std::string> out;
    if (const attr *a = attrlist_find(list, name))
        for (const val *v = a->values; v; v = v->next)
            out.emplace_back(v->text);
    return out;
}

int msgnum(const errinfo *e)
{
    return e ? e->structext.id : 0;
}

// Each test starts and ends with an empty type registry.
using RestextTypes = rapt::Registry;

struct TempFile {
    std::string dir = testutil::make_temp_dir("restext");
    std::string path = dir + "/res";
    ~TempFile() { testutil::remove_tree(dir); }
    void write(const std::string &text) const
    {
        FILE *fp = fopen(path.c_str(), "w");
        fwrite(text.data(), 1, text.size(), fp);
        fclose(fp);
    }
    // reslist_parsefd over the file opened for reading and appending.
    errinfo *load(reslist **list, int keep_going = 0) const
    {
        int fd = open(path.c_str(), O_RDWR);
        errinfo *e = reslist_parsefd("res", fd, keep_going, list);
        close(fd);
        return e;
    }
};

}  // namespace

TEST(RestextParse, GrammarCases)
{
    struct Case {
        const char *text;
        int error;                        // message number, 0 for none
        std::vector<std::string> values;  // of "name"
    };
    const Case cases[] = {
        {"type: x;\n", 0, {}},
        {"type: x;", 85102, {}},
        {"type: x\n", 0, {}},
        {"name: a,,b;\n", 85108, {"a"}},
        {"name: ,b;\n", 85108, {}},
        {"name: a,,,b;\n", 0, {"a", "b"}},
        {"name: \"a, b\";\n", 0, {"a, b"}},
        {"name: a\\,b;\n", 0, {"a,b"}},
        {"name: a\"b c\"d;\n", 0, {"ab cd"}},
        {"name: \"  padded  \";\n", 0, {"  padded  "}},
        {"name: a # note\nb;\n", 0, {"a b"}},
        {"name: a;\n# comment\nname: b;\n", 0, {"a", "b"}},
        {"name:\\\nlong;\n", 0, {"long"}},
        {"name: a;\r\nname: \"q\r\nr\";\r\n", 0, {"a", "q\nr"}},
        {": a;\n", 85104, {}},
        {"name a;\n", 0, {}},
        {"name b c: x;\n", 0, {}},
        {"name x: y;\n", 0, {}},
        {"name: a b;\n", 0, {"a b"}},
        {"name: a: b;\n", 85107, {"a"}},
        {"name , x;\n", 85106, {}},
        {"name: \"open\n", 85102, {}},
        {"name: x;\nleft", 85102, {"x"}},
        {"name: bad\x01;\n", 82365, {}},
    };
    for (const Case &c : cases) {
        resource res{};
        int line = 0, column = 0;
        const char *p = c.text;
        errinfo *e = res_parsebuf(&p, &line, &column, &res);
        EXPECT_EQ(msgnum(e), c.error) << c.text;
        if (e) {
            EXPECT_EQ(e->code, 35021) << c.text;
        }
        EXPECT_EQ(values_of(res.attrs, "name"), c.values) << c.text;
        attrlist_free(res.attrs);
    }
}

// Without a resource or a place for the position, nothing is read.
TEST(RestextParse, AMissingResourceOrPositionIsRefused)
{
    const char *const text = "type: x;\n";
    resource res{};
    int line = 0, column = 0;
    struct Row {
        resource *res;
        int *line, *column;
    } const rows[] = {{nullptr, &line, &column}, {&res, nullptr, &column}, {&res, &line, nullptr}};
    for (const Row &r : rows) {
        const char *p = text;
        EXPECT_NE(res_parsebuf(&p, r.line, r.column, r.res), nullptr);
        EXPECT_EQ(p, text);
    }
    EXPECT_EQ(res.attrs, nullptr);
}

TEST(RestextParse, NamesAndResourceIdentifier)
{
    resource res{};
    int line = 0, column = 0;
    const std::string text = "resource identifier: junk, 1.2.3(4), x(y);\ntype: t;\n";
    const char *p = text.c_str();
    ASSERT_EQ(res_parsebuf(&p, &line, &column, &res), nullptr);
    EXPECT_EQ(attrlist_find(res.attrs, "resource identifier"), nullptr);
    EXPECT_EQ(res.id.identity[2], 3);
    EXPECT_EQ(res.id.seq, 4u);
    attrlist_free(res.attrs);

    const std::string longname = std::string(70, 'n') + ": v;\n";
    p = longname.c_str();
    errinfo *e = res_parsebuf(&p, &line, &column, &res);
    EXPECT_EQ(msgnum(e), 85105);
    EXPECT_NE(std::string(e->text).find("[64 characters]"), std::string::npos);
    EXPECT_NE(attrlist_find(res.attrs, std::string(63, 'n').c_str()), nullptr);
    attrlist_free(res.attrs);
}

TEST(RestextStore, RoundTripsThroughFile)
{
    const std::string big(3000, 'v');
    const std::vector<std::string> tricky = {"plain",
                                             "a, b",
                                             "semi;colon",
                                             "q\"uote",
                                             "back\\slash",
                                             "#hash",
                                             " lead",
                                             "trail\t",
                                             "two\nlines",
                                             "",
                                             "\t$1$ABCDEFGHIJKLMNOP$00ff",
                                             big};
    attr *attrs = nullptr;
    attrlist_set(&attrs, "type", "QVR client");
    for (const std::string &v : tricky)
        attrlist_add(&attrs, "values", v.c_str());
    attrlist_add(&attrs, "ends in newline", "text\n");
    attrlist_addlist(&attrs, "empty list", nullptr);
    std::string longlist;
    for (int i = 0; i < 30; ++i)
        attrlist_add(&attrs, "many", ("item" + std::to_string(i)).c_str());
    resource res{attrs, {}};
    res.id.identity[0] = 9;
    res.id.seq = 2;

    TempFile f;
    FILE *fp = fopen(f.path.c_str(), "w");
    ASSERT_EQ(res_store(fp, &res), 0);
    fputs("\n", fp);
    ASSERT_EQ(res_store(fp, &res), 0);
    fclose(fp);
    const std::string written = testutil::read_file(f.path);
    // Every line of the file fits the reader's line limit; continued lines
    // start a value of "many" that would reach column 80.
    size_t start = 0;
    while (start < written.size()) {
        size_t end = written.find('\n', start);
        EXPECT_LE(end - start, 2048u);
        start = end + 1;
    }
    EXPECT_NE(written.find("empty list:;\n"), std::string::npos);
    EXPECT_NE(written.find("resource identifier: 9(2)\n"), std::string::npos);

    std::string crlf;
    for (char c : written) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    for (const std::string &content : {written, crlf}) {
        f.write(content);
        reslist *list = nullptr;
        ASSERT_EQ(f.load(&list), nullptr);
        ASSERT_EQ(reslist_count(list), 2);
        for (reslist *r = list; r; r = r->next) {
            EXPECT_EQ(values_of(r->res.attrs, "values"), tricky);
            EXPECT_EQ(values_of(r->res.attrs, "ends in newline"), std::vector<std::string>{"text"});
            EXPECT_NE(attrlist_find(r->res.attrs, "empty list"), nullptr);
            EXPECT_EQ(values_of(r->res.attrs, "many").size(), 30u);
            EXPECT_EQ(r->res.id.seq, 2u);
            EXPECT_EQ(r->res.id.identity[0], 9);
        }
        reslist_free(list);
    }
    attrlist_free(attrs);
}

TEST(RestextStore, LongLinesKeepEveryTokenInEveryReader)
{
    // Values far beyond the 2048-byte pieces, unquoted, so no continuation helps.
    std::string text = "type: t;\nname: ";
    for (int i = 0; i < 400; ++i)
        text += "value" + std::to_string(i) + (i < 399 ? "," : ";\n");
    const std::string word(5000, 'w');
    text += "comment: " + word + ";\n";
    auto check = [&](reslist *list) {
        ASSERT_EQ(reslist_count(list), 1);
        const std::vector<std::string> got = values_of(list->res.attrs, "name");
        ASSERT_EQ(got.size(), 400u);
        for (int i = 0; i < 400; ++i)
            EXPECT_EQ(got[static_cast<size_t>(i)], "value" + std::to_string(i));
        EXPECT_EQ(values_of(list->res.attrs, "comment"), std::vector<std::string>{word});
    };
    TempFile f;
    f.write(text);
    reslist *list = nullptr;
    ASSERT_EQ(f.load(&list), nullptr);
    check(list);
    reslist_free(list);
    list = nullptr;

    FILE *fp = fopen(f.path.c_str(), "r");
    char buf[100];
    int line = 0, column = 0;
    ASSERT_EQ(reslist_parsefp(fp, buf, sizeof buf, &line, &column, &list), nullptr);
    fclose(fp);
    check(list);
    reslist_free(list);
}

TEST(RestextStore, BufferWriterMeasuresAndCuts)
{
    attr *attrs = nullptr;
    attrlist_set(&attrs, "type", "t");
    attrlist_add(&attrs, "name", "a, b");
    attrlist_add(&attrs, "name", "c");
    const std::string expected = "name: \"a, b\", c;type: t;\n";
    EXPECT_EQ(res_storebuf(nullptr, 0, &attrs), expected.size());
    char full[64];
    EXPECT_EQ(res_storebuf(full, sizeof full, &attrs), expected.size());
    EXPECT_EQ(std::string(full), expected);
    char small[10];
    EXPECT_EQ(res_storebuf(small, sizeof small, &attrs), expected.size());
    EXPECT_EQ(std::string(small), expected.substr(0, 9));
    EXPECT_EQ(res_storebuf(full, sizeof full, nullptr), 0u);
    attrlist_free(attrs);
}

TEST(RestextFile, DamagedFilesLoadNothingAndAreMarked)
{
    struct Case {
        std::string text;
        int error;
        int line;  // in the marker
    };
    const Case cases[] = {
        {"type: a;\n\ntype: b;\nname: x", 85102, 3},
        {"type: a;\n\nname: \"no end\n\n", 85102, 4},
        {"type: a;\nname: x\x01y;\n", 82365, 1},
        {std::string("type: a;\nname: x") + '\0' + "y;\n", 82365, 1},
        {"type: a;\nname: " + std::string((1u << 20) + 10, 'x') + ";\n", 82365, 1},
        {"type: a;\n\nname: a,,b;\n", 85108, 2},
    };
    for (const Case &c : cases) {
        TempFile f;
        f.write(c.text);
        reslist *list = nullptr;
        errinfo *e = f.load(&list);
        EXPECT_EQ(msgnum(e), c.error) << c.text.substr(0, 40);
        EXPECT_EQ(list, nullptr);
        const std::string after = testutil::read_file(f.path);
        ASSERT_GE(after.size(), c.text.size());
        const std::string marker = after.substr(c.text.size());
        EXPECT_EQ(marker.rfind("# Parse error on line " + std::to_string(c.line) + ": ", 0), 0u)
            << marker;
        EXPECT_EQ(std::count(marker.begin(), marker.end(), '\n'), 1);
        // The marker is a comment: a second load meets the same error.
        errinfo *again = f.load(&list);
        EXPECT_EQ(msgnum(again), c.error);
        EXPECT_EQ(list, nullptr);
    }
}

// A file read in many blocks, its lines falling across every block's end
// and some longer than a block, gives each resource back as written.
TEST(RestextFile, LinesAcrossBlockEndsComeBackWhole)
{
    std::string text;
    std::vector<std::string> comments;
    for (int i = 0; i < 300; ++i) {
        const size_t n = i % 50 == 0 ? 5000 : 7 + i % 61;
        comments.push_back(std::string(n, static_cast<char>('a' + i % 26)));
        text += "type: t;\nname: n" + std::to_string(i) + ";\ncomment: " + comments.back() +
                ";\n\n";
    }
    ASSERT_GT(text.size(), 8u * RES_BLOCK_SIZE);
    TempFile f;
    f.write(text);
    reslist *list = nullptr;
    ASSERT_EQ(f.load(&list), nullptr);
    ASSERT_EQ(reslist_count(list), 300);
    int i = 0;
    for (const reslist *r = list; r; r = r->next, ++i) {
        EXPECT_STREQ(attrlist_getvalue(r->res.attrs, "name"), ("n" + std::to_string(i)).c_str());
        EXPECT_EQ(attrlist_getvalue(r->res.attrs, "comment"), comments[static_cast<size_t>(i)]);
    }
    reslist_free(list);
}

TEST(RestextFile, KeepGoingSkipsTheDamagedResource)
{
    TempFile f;
    f.write("type: a;\n\nname: a,,b;\nmore: x;\n\ntype: c;\n\nname: ,z;\n");
    reslist *list = nullptr;
    ASSERT_EQ(f.load(&list, 1), nullptr);
    ASSERT_EQ(reslist_count(list), 2);
    EXPECT_STREQ(attrlist_type(list->res.attrs), "a");
    EXPECT_STREQ(attrlist_type(list->next->res.attrs), "c");
    reslist_free(list);
}

TEST(RestextValidate, ScheduleActionCounts)
{
    struct Case {
        const char *name, *period, *action;
        int error;
        const char *text;
    };
    const Case cases[] = {
        {"Daily", "week", "full incr incr incr incr incr incr", 0, nullptr},
        {"Daily", "week", "full incr incr incr incr incr", 201046,
         "Invalid schedule 'Daily' read. Expected 7 actions, read 6"},
        {nullptr, "week", "full", 201047, "Invalid schedule read. Expected 7 actions, read 1"},
        {"Y", "year", "full", 201046, "Invalid schedule 'Y' read. Expected -1 actions, read 1"},
        {"M", nullptr, "f f f f f f f f f f f f f f f f f f f f f f f f f f f f f f f", 0, nullptr},
        {"M", "Month", " f\tf ", 201046, "Invalid schedule 'M' read. Expected 31 actions, read 2"},
        {"N", "week", nullptr, 201048, "Invalid schedule 'N' read. Missing 'action'."},
        {nullptr, "week", nullptr, 201049, "Invalid schedule read. Missing 'action'."},
    };
    for (const Case &c : cases) {
        resource res{};
        attrlist_set(&res.attrs, "type", "qvr SCHEDULE");
        if (c.name)
            attrlist_set(&res.attrs, "name", c.name);
        if (c.period)
            attrlist_set(&res.attrs, "period", c.period);
        if (c.action)
            attrlist_set(&res.attrs, "action", c.action);
        errinfo *e = res_validate(&res);
        EXPECT_EQ(msgnum(e), c.error) << (c.action ? c.action : "-");
        if (e && c.text) {
            EXPECT_STREQ(e->text, c.text);
        }
        attrlist_free(res.attrs);
    }
    // Through the file reader: the check applies to what it loads.
    TempFile f;
    f.write("type: QVR schedule;\nname: Daily;\nperiod: week;\naction: full incr;\n");
    reslist *list = nullptr;
    EXPECT_EQ(msgnum(f.load(&list)), 201046);
}

TEST(RestextParse, ParselineReportsWithCaretAndFrees)
{
    TempFile f;
    resource res{};
    int result = 0;
    const std::string out = testutil::capture_stderr(f.dir + "/err", [&] {
        result = res_parseline("name: a b c;\n", &res);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(values_of(res.attrs, "name"), std::vector<std::string>{"a b c"});
    attrlist_free(res.attrs);

    res = resource{};
    const std::string err = testutil::capture_stderr(f.dir + "/err", [&] {
        result = res_parseline("name: a, b c d: e;\n", &res);
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(res.attrs, nullptr);
    EXPECT_NE(err.find("Resource parse error: Unterminated resource value list"), std::string::npos)
        << err;
    // The caret stands under the offending colon, the 15th character.
    EXPECT_NE(err.find("name: a, b c d: e;\n" + std::string(14, ' ') + "^\n"), std::string::npos)
        << err;
}

TEST(RestextStore, LineLayoutAtColumnEighty)
{
    struct Case {
        std::vector<std::string> values;
        std::string written;  // the attribute's lines
    };
    const std::string v73(73, 'a'), v74(74, 'b'), v40(40, 'c'), v38(38, 'd');
    const Case cases[] = {
        {{"short", "x"}, "name: short, x;\n"},
        {{v73}, "name: " + v73 + ";\n"},     // column 6 + 73 stays below 80
        {{v74}, "name:\\\n" + v74 + ";\n"},  // 6 + 74 reaches 80: continued
        {{v40, v38}, "name: " + v40 + ",\n" + v38 + ";\n"},
        {{}, "name:;\n"},
    };
    for (const Case &c : cases) {
        resource res{};
        if (c.values.empty())
            attrlist_addlist(&res.attrs, "name", nullptr);
        for (const std::string &v : c.values)
            attrlist_add(&res.attrs, "name", v.c_str());
        char *out = nullptr;
        size_t len = 0;
        FILE *fp = open_memstream(&out, &len);
        ASSERT_EQ(res_store(fp, &res), 0);
        fclose(fp);
        EXPECT_EQ(std::string(out), c.written + "resource identifier: 0(0)\n");
        resource back{};
        const char *p = out;
        int line = 0, column = 0;
        ASSERT_EQ(res_parsebuf(&p, &line, &column, &back), nullptr);
        EXPECT_EQ(values_of(back.attrs, "name"), c.values);
        attrlist_free(back.attrs);
        free(out);
        attrlist_free(res.attrs);
    }
}

// Attributes that the registered type marks not stored stay out of both
// writers, wherever they stand; undescribed ones and unknown types are written.
TEST_F(RestextTypes, NotStoredAttributesAreLeftOut)
{
    rap_type *t = type_init("QVR client", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    attrhand_set(t, "comment", 0, nullptr, nullptr, hand_string, nullptr);
    attrhand_set(t, "hidden state", ATTR_NOSTORE, nullptr, nullptr, hand_string, nullptr);
    attrhand_set(t, "name", 0, nullptr, nullptr, hand_string, nullptr);
    attrhand_set(t, "session key", ATTR_NOSTORE | ATTR_HIDDEN, nullptr, nullptr, hand_string,
                 nullptr);
    struct Case {
        const char *type;
        std::vector<std::string> names;  // in list order
        std::string written;
    };
    const Case cases[] = {
        {"QVR client",
         {"action", "comment", "hidden state", "name", "session key", "type", "zeta"},
         "action: v; comment: v; name: v; type: QVR client; zeta: v;"},
        // Names and type in another case; descriptions skipped over.
        {"qvr CLIENT",
         {"SESSION KEY", "name", "Hidden State", "comment", "type"},
         "comment: v; name: v; type: qvr CLIENT;"},
        {"QVR device",
         {"hidden state", "session key", "type"},
         "hidden state: v; session key: v; type: QVR device;"},
    };
    for (const Case &c : cases) {
        resource res{};
        for (const std::string &n : c.names)
            attrlist_add(&res.attrs, n.c_str(), n == "type" ? c.type : "v");
        char *out = nullptr;
        size_t len = 0;
        FILE *fp = open_memstream(&out, &len);
        ASSERT_EQ(res_store(fp, &res), 0);
        fclose(fp);
        std::string one_line;
        for (const char *p = out; *p; ++p)
            one_line += *p == '\n' ? ' ' : *p;
        EXPECT_EQ(one_line, c.written + " resource identifier: 0(0) ") << c.type;
        free(out);
        std::string packed = c.written;  // the buffer writer puts no space after ';'
        for (size_t at; (at = packed.find("; ")) != std::string::npos;)
            packed.erase(at + 1, 1);
        char buf[512];
        res_storebuf(buf, sizeof buf, &res.attrs);
        EXPECT_EQ(std::string(buf), packed + "\n") << c.type;
        attrlist_free(res.attrs);
    }
}
