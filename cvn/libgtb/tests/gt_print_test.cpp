// The text form: the worked object, value texts, names, indents, the log
// sink's lines, the buffer limits, the message form and the object files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cvn/libgtb/gt_print.h"
#include "cvn/libgtb/gt_usage.h"
#include "cvn/libgtb/tests/gtb_test_util.h"
#include "testutil/testfiles.h"

namespace {

// The caller owns the result. gt_obj_setlist copies the list it is given, so inner has to be freed
// here or it would leak.
gt_obj_t *worked_object()
{
    gt_obj_t *obj = nullptr;
    gt_obj_alloc(__FILE__, __LINE__, &obj);
    gt_attrlist_addint(&obj->meta, "line", 12);
    gt_obj_setstring(obj, "object_type", "gterror");
    gt_attrlist_t inner = nullptr;
    gt_attrlist_addint(&inner, "level", 1);
    gt_obj_setlist(obj, "msg", inner);
    gt_attrlist_free(inner);
    return obj;
}

// Written with four blanks a depth for reading. The real output uses tabs, so WorkedObject folds
// the blanks before it compares.
const char kWorked[] = "{\n"
                       "    meta int line = 12;\n"
                       "    string object_type = \"gterror\";\n"
                       "    list msg = {\n"
                       "        int level = 1;\n"
                       "    };\n"
                       "}";

// A print that fails comes back as "<failed>", so one comparison covers both the result code and
// the text.
std::string printed(const gt_val_t *v)
{
    char buf[512];
    return gt_val_sprint(buf, sizeof buf, v) ? std::string(buf) : std::string("<failed>");
}

TEST(GtPrint, WorkedObject)
{
    gt_obj_t *obj = worked_object();
    char buf[1024];
    ASSERT_EQ(gt_obj_sprint(buf, sizeof buf, obj), 1);
    // Indents are tabs for each 8 columns: the form's blanks are tab-folded.
    std::string want = kWorked;
    // Only the "int level" line is indented by eight blanks, so it alone turns into a tab; the
    // lines at depth one keep their four.
    for (size_t at; (at = want.find("        ")) != std::string::npos;)
        want.replace(at, 8, "\t");
    EXPECT_EQ(std::string(buf), want);

    FILE *f = tmpfile();
    ASSERT_EQ(gt_obj_fprint(f, obj), 1);
    // Stream and buffer must give the same text. The rewind takes the read back to the start of
    // what was just written.
    std::rewind(f);
    EXPECT_EQ(testutil::read_stream(f), want);
    std::fclose(f);
    gt_obj_free(obj);
}

TEST(GtPrint, ValueTexts)
{
    float f = 1.5f;
    double d = 0.1;
    int32_t t = 1, no = 0;
    // The largest unsigned values are used here because printing them through a signed format
    // would give -1.
    uint32_t ui = 4294967295u;
    uint64_t ul = 18446744073709551615ull;
    int64_t tm = -5;
    // Floats print with six decimals and doubles with fifteen. A GT_REF of length 0 prints as
    // quoted text, while one with a length prints as hex bytes, like an opaque. An empty opaque
    // prints nothing and still succeeds.
    struct Row {
        gt_val_t *v;
        const char *text;
    } rows[] = {
        {gt_val_new_int(-3), "-3"},
        {gt_val_new(GT_FLOAT, &f, 0), "1.500000"},
        {gt_val_new(GT_DOUBLE, &d, 0), "0.100000000000000"},
        {gt_val_new(GT_BOOLEAN, &t, 0), "true"},
        {gt_val_new(GT_BOOLEAN, &no, 0), "false"},
        {gt_val_new(GT_UINT, &ui, 0), "4294967295"},
        {gt_val_new(GT_ULONG, &ul, 0), "18446744073709551615"},
        {gt_val_new(GT_TIME, &tm, 0), "-5"},
        {gt_val_new_string("say \"hi\""), "\"say \\\"hi\\\"\""},
        {gt_val_new_string("JI18Nabc"), "<JI18Nabc"},
        {gt_val_new(GT_OPAQUE, "\x01\xab", 2), "0x01ab"},
        {gt_val_new(GT_OPAQUE, "", 0), ""},
        {gt_val_new(GT_REF, "text", 0), "\"text\""},
        {gt_val_new(GT_REF, "\xff", 1), "0xff"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(printed(row.v), row.text);
        gt_val_free(row.v);
    }
    // A string value with no string behind it is an error, unlike the empty opaque above.
    gt_val_t absent{};
    absent.type = GT_STRING;
    EXPECT_EQ(printed(&absent), "<failed>");
    gt_val_t *odd = gt_val_new(GT_REF, "x", 1);
    // The encoder tests show reference kinds 1 and 2. Kind 3 is neither, so the printer refuses
    // it.
    odd->refkind = 3;
    EXPECT_EQ(printed(odd), "<failed>");
    gt_val_free(odd);
    gt_val_t bad{};
    // Types run from 1 to 11, so 12 is the first value past the end, as 0 is the one before the
    // start.
    bad.type = 12;
    EXPECT_EQ(printed(&bad), "<failed>");
    EXPECT_STREQ(gt_type_name(11), "uint");
    EXPECT_EQ(gt_type_name(0), nullptr);
    char *text = nullptr;
    gt_val_t *n = gt_val_new_int(4);
    // The text is allocated for the caller, who frees it.
    ASSERT_EQ(gt_type_info(n, &text), 1);
    EXPECT_STREQ(text, "4");
    std::free(text);
    gt_val_free(n);
}

TEST(GtPrint, NamesAndIndents)
{
    // A dot or a blank in the name makes the printer put it in quotes, while an underscore does
    // not.
    gt_attr_t *dotted = gt_attr_new_int("a.b", 1);
    gt_attr_t *blank = gt_attr_new_int("a b", 1);
    gt_attr_t *plain = gt_attr_new_int("a_b", 1);
    char buf[256];
    ASSERT_EQ(gt_attr_sprint(buf, sizeof buf, dotted), 1);
    EXPECT_STREQ(buf, "int \"a.b\" = 1");
    ASSERT_EQ(gt_attr_sprint(buf, sizeof buf, blank), 1);
    EXPECT_STREQ(buf, "int \"a b\" = 1");
    ASSERT_EQ(gt_attr_sprint(buf, sizeof buf, plain), 1);
    EXPECT_STREQ(buf, "int a_b = 1");
    // An attribute without values prints its type and name only, with no equals sign.
    gt_attr_t *none = gt_attr_new_optional("n", GT_STRING, nullptr, 0);
    ASSERT_EQ(gt_attr_sprint(buf, sizeof buf, none), 1);
    EXPECT_STREQ(buf, "string n");

    {
        // Each piece with its own indent.
        std::string out;
        // The lambda captures nothing and reaches its string through the context pointer.
        // Returning 1 tells the printer that the piece was written.
        gt_writer_t w{[](void *ctx, int indent, const char *text) {
                          std::string *s = static_cast<std::string *>(ctx);
                          *s += "[" + std::to_string(indent) + "]" + text;
                          return 1;
                      },
                      &out};
        // The indent of 9 goes with the first piece only. The others continue the same line and
        // get 0, so a sink can pad without knowing where a line begins.
        ASSERT_EQ(gt_write_attr(&w, dotted, 9), 1);
        EXPECT_EQ(out, "[9]int[0] [0]\"a.b\"[0] = [0]1");
        EXPECT_EQ(gt_write_objlist(&w, nullptr, 0), 0);
    }
    // Built from the inside out: x in list, list in o, o in wrap, wrap in top. Each step hands its
    // part over by pointer, so freeing top at the end frees the whole nest.
    gt_attrlist_t list = gt_attrlist_new(gt_attr_new_int("x", 2), nullptr);
    gt_val_t *holder = gt_val_new_list(list);
    gt_attr_t *outer = gt_attr_new_optional("o", GT_LIST, nullptr, 0);
    gt_attr_addvalptr(outer, holder);
    gt_attrlist_t wrap = gt_attrlist_new(outer, nullptr);
    gt_attr_t *top = gt_attr_new_optional("top", GT_LIST, nullptr, 0);
    gt_attr_addvalptr(top, gt_val_new_list(wrap));
    ASSERT_EQ(gt_attr_sprint(buf, sizeof buf, top), 1);
    EXPECT_STREQ(buf, "list top = {\n    list o = {\n\tint x = 2;\n    };\n}");
    // Indent 9: a tab and a blank.
    FILE *f = tmpfile();
    const gt_writer_t stream = gt_stream_writer(f);
    ASSERT_EQ(stream.write(stream.context, 9, "x"), 1);
    // Twelve columns are one tab for the first eight and four blanks for the rest.
    ASSERT_EQ(stream.write(stream.context, 12, "y"), 1);
    std::rewind(f);
    EXPECT_EQ(testutil::read_stream(f), "\t x\t    y");
    std::fclose(f);
    gt_attr_free(top);
    gt_attr_free(dotted);
    gt_attr_free(blank);
    gt_attr_free(plain);
    gt_attr_free(none);
}

TEST(GtPrint, BufferLimits)
{
    gt_val_t *v = gt_val_new_int(12345);
    // The buffer starts as 'x', so the check shows that a failing print still writes the
    // terminator.
    char one[1] = {'x'};
    EXPECT_EQ(gt_val_sprint(one, 1, v), 0);
    EXPECT_EQ(one[0], '\0');
    // "12345" needs six bytes with its terminator. In five it is not cut short: the piece is
    // refused whole and the buffer left empty.
    char five[5];
    EXPECT_EQ(gt_val_sprint(five, sizeof five, v), 0);
    EXPECT_STREQ(five, "");
    char six[6];
    EXPECT_EQ(gt_val_sprint(six, sizeof six, v), 1);
    EXPECT_STREQ(six, "12345");
    gt_val_free(v);

    // What fitted before the failing piece stays.
    gt_vallist_t list = nullptr;
    gt_vallist_new(&list, GT_STRING, "aaaa", "bbbb", nullptr);
    // The first value and its separator take 8 characters. The next piece needs 6 more and a
    // terminator, 15 bytes in all, so it does not fit in 12 and is dropped whole.
    char small[12];
    EXPECT_EQ(gt_vallist_sprint(small, sizeof small, list), 0);
    EXPECT_STREQ(small, "\"aaaa\", ");
    char *grown = nullptr;
    ASSERT_EQ(gt_vallist_asprint(&grown, list), 1);
    EXPECT_STREQ(grown, "\"aaaa\", \"bbbb\";");
    // The target must be null on entry. One that already points at a string is refused, which
    // keeps that string from being lost.
    char *taken = grown;
    EXPECT_EQ(gt_vallist_asprint(&taken, list), 0);
    std::free(grown);
    // A growing string past its first 5120 bytes.
    gt_vallist_t big = nullptr;
    const std::string chunk(1000, 'z');
    for (int i = 0; i < 12; ++i)
        gt_vallist_addvalue(&big, GT_STRING, chunk.c_str(), 0);
    char *long_text = nullptr;
    ASSERT_EQ(gt_vallist_asprint(&long_text, big), 1);
    // Each value has 1000 characters and two quotes, eleven separators take two each, and one
    // semicolon ends the list: 12024 + 22 + 1 = 12047, well past the first allocation.
    EXPECT_EQ(std::strlen(long_text), 12 * 1002 + 11 * 2 + 1);
    std::free(long_text);
    gt_vallist_free(big);
    gt_vallist_free(list);
}

TEST(GtPrint, LogSinkFlushesOnPunctuation)
{
    gt_obj_t *obj = worked_object();
    const std::string dir = testutil::make_temp_dir("gtblog");
    std::string out = testutil::capture_stderr(dir + "/err", [&] {
        gt_objlist_t list = nullptr;
        gt_objlist_addobjptr(&list, obj);
        EXPECT_EQ(gt_objlist_print(list), 1);
        // Takes the object out of the list again, because the test still owns obj and frees it at
        // the end.
        gt_objlist_removeobjptr(&list, obj);
    });
    // One message a line: "{" alone, each attribute with its ";", and the
    // list's ";" held until the next piece (none: dropped at the close).
    std::vector<std::string> lines;
    // Splits at newlines. Only the ends of the lines are compared below, as the log may put its
    // own prefix in front.
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(out.substr(at, nl - at));
    ASSERT_GE(lines.size(), 6u) << out;
    auto ends = [](const std::string &s, const std::string &tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };
    EXPECT_TRUE(ends(lines[0], "{")) << out;
    EXPECT_TRUE(ends(lines[1], "meta int line = 12;")) << out;
    EXPECT_TRUE(ends(lines[2], "string object_type = \"gterror\";")) << out;
    EXPECT_TRUE(ends(lines[3], "list msg = {")) << out;
    EXPECT_TRUE(ends(lines[4], "\tint level = 1;")) << out;
    EXPECT_TRUE(ends(lines[5], "    };")) << out;
    EXPECT_TRUE(ends(lines[6], "}")) << out;
    EXPECT_EQ(lines.size(), 7u) << out;

    // A null value gives 0, and the failure is also reported in the log.
    out = testutil::capture_stderr(dir + "/err2", [&] { EXPECT_EQ(gt_val_print(nullptr), 0); });
    EXPECT_NE(out.find("Error printing gt_val_t!"), std::string::npos) << out;
    gt_obj_free(obj);
}

TEST(GtPrint, MessageForm)
{
    gt_obj_t *obj = worked_object();
    gt_attrlist_addstring(&obj->meta, "cvnchat_msgtype", "db install visibility message");
    gt_attrlist_addstring(&obj->meta, "cvnchat_srcfile", "wizard.script");
    gt_objlist_t list = nullptr;
    gt_objlist_addobjptr(&list, obj);
    char buf[1024];
    // The message type and source file move from the meta attributes into the "sendmsg" line, so
    // this print changes the object.
    ASSERT_EQ(gt_objlist_sprint_msg(buf, sizeof buf, list), 1);
    EXPECT_EQ(std::string(buf).rfind("sendmsg db install visibility message wizard.script {\n", 0),
              0u)
        << buf;
    gt_attr_t *gone = nullptr;
    // Both attributes are gone after printing, while other meta, such as line, stays.
    EXPECT_EQ(gt_obj_findmeta(obj, &gone, "cvnchat_msgtype"), 0);
    EXPECT_EQ(gt_obj_findmeta(obj, &gone, "cvnchat_srcfile"), 0);
    EXPECT_EQ(gt_obj_getmetaint(obj, "line"), 12);

    // Only the type is put back. Without the source file the message form is refused.
    gt_attrlist_addstring(&obj->meta, "cvnchat_msgtype", "again");
    EXPECT_EQ(gt_objlist_sprint_msg(buf, sizeof buf, list), 0);
    gt_objlist_free(list);
}

// The object files are written relative to the working directory, so the test moves into its own
// directory and goes back when the scope ends. The directory is shared by the whole process.
struct InDir {
    char saved[PATH_MAX];
    explicit InDir(const std::string &dir)
    {
        EXPECT_NE(getcwd(saved, sizeof saved), nullptr);
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~InDir() { EXPECT_EQ(chdir(saved), 0); }
    // A copy would change the directory a second time when destroyed, so copying is ruled out.
    InDir(const InDir &) = delete;
    InDir &operator=(const InDir &) = delete;
};

// Builds the meta that the file writer needs: a name and a parent attribute with one value for
// each path part. An empty list still adds the attribute, but without values.
gt_obj_t *filed(const char *name, std::initializer_list<const char *> parents)
{
    gt_obj_t *obj = worked_object();
    gt_attrlist_addstring(&obj->meta, "name", name);
    gt_attr_t *parent = gt_attr_new_optional("parent", GT_STRING, nullptr, 0);
    for (const char *p : parents)
        gt_attr_addstring(parent, p);
    gt_attrlist_addattrptr(&obj->meta, parent);
    return obj;
}

TEST(GtPrint, ObjectFiles)
{
    const std::string dir = testutil::make_real_temp_dir("gtbfiles");
    InDir in(dir);
    gt_objlist_t list = nullptr;
    // The parent parts are joined into a path and a leading "oily" is dropped, so "/" and
    // "oily/db/node" give db/node/first.oil. In the second object "/oily/x" and "y/z" give x/y/z.
    gt_objlist_addobjptr(&list, filed("first", {"/", "oily/db/node"}));
    gt_objlist_addobjptr(&list, filed("second", {"/oily/x", "y/z"}));
    ASSERT_EQ(gt_objlist_write_files(list), 1);
    const std::string first = testutil::read_file(dir + "/db/node/first.oil");
    EXPECT_EQ(first.rfind("{\n    meta int line = 12;\n", 0), 0u) << first;
    EXPECT_EQ(first.substr(first.size() - 3), "};\n");
    EXPECT_FALSE(testutil::read_file(dir + "/x/y/z/second.oil").empty());
    struct stat st {};
    ASSERT_EQ(stat((dir + "/db/node").c_str(), &st), 0);
    gt_objlist_free(list);

    // Refused: "..", a name with a slash, missing meta; earlier files stay.
    list = nullptr;
    // The good object comes first, so the failure of the second shows that files already written
    // are not taken back.
    gt_objlist_addobjptr(&list, filed("kept", {"/", "ok"}));
    gt_objlist_addobjptr(&list, filed("escape", {"/", "../../etc"}));
    EXPECT_EQ(gt_objlist_write_files(list), 0);
    EXPECT_FALSE(testutil::read_file(dir + "/ok/kept.oil").empty());
    EXPECT_NE(access((dir + "/../etc/escape.oil").c_str(), F_OK), 0);
    gt_objlist_free(list);
    // Each object gets a list of its own, so one refusal cannot hide another. The cases are a
    // slash in the name, ".." as the name, a parent without values, and neither name nor parent.
    for (gt_obj_t *bad :
         {filed("a/b", {"/", "p"}), filed("..", {"/", "p"}), filed("x", {}), worked_object()}) {
        list = nullptr;
        gt_objlist_addobjptr(&list, bad);
        EXPECT_EQ(gt_objlist_write_files(list), 0);
        gt_objlist_free(list);
    }
    // A symbolic link in the file's place is not followed.
    ASSERT_EQ(symlink((dir + "/target").c_str(), (dir + "/ok/link.oil").c_str()), 0);
    list = nullptr;
    gt_objlist_addobjptr(&list, filed("link", {"/", "ok"}));
    EXPECT_EQ(gt_objlist_write_files(list), 0);
    EXPECT_NE(access((dir + "/target").c_str(), F_OK), 0);
    gt_objlist_free(list);
}

}  // namespace
