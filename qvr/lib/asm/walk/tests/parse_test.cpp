// The directive parser: lines into the model, prototype sections, line numbers, the dump.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "qvr/lib/asm/walk/asm_parse.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "testutil/asm_fixture.h"

namespace {

// What one parse leaves behind. ok is asm_parse's own result, which stays 1 for texts with
// reported bad lines and is 0 when the input ends while the parser is still recovering from one.
struct parsed {
    std::string model;
    std::string err;
    int ok;
};

// Parses text as a directory's own directive file into a fresh state.
parsed parse_qvr(const std::string &text, const std::string &tmp)
{
    asm_t *a = get_asm_t_varp();
    std::strcpy(a->Name, "test.qvr");
    dirasm d{};
    // asm_parse takes only the stream, so initdap is what points the parser at d. It has to come
    // before the parse.
    initdap(&d);
    parsed p{};
    p.err = testutil::capture_stderr(tmp + "/err", [&] {
        FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
        p.ok = asm_parse(f);
        std::fclose(f);
    });
    // d is a local, so the parser is detached from it before the function returns.
    initdap(nullptr);
    p.model = asmtest::dump(d);
    freeda(&d, nullptr);
    return p;
}

TEST(DirectiveParser, LinesToModel)
{
    asmtest::TempDir t;
    get_asm_t_varp()->Ignor = 0;
    // In the expected dump the names of a directive are joined by '|', and the '+' directives come
    // after the plain ones whatever their order in the text: holey, + logasm, compressasm is
    // dumped as holey, compressasm, + logasm. Rows with a faulty line show that only the faulty
    // part is lost and that a following good line still reaches the model.
    const struct {
        const char *text;
        const char *model;
        const char *said;  // a text standard error must hold, or ""
    } cases[] = {
        {"+ compressasm : *.log *.txt\n", "+ compressasm : *.log|*.txt\n", ""},
        {"compressasm -x foo : *\n", "  compressasm -x : *\n",
         "Ignored incorrect ASM argument 'foo'"},
        {"holey : a/b .. .x\n", "  holey : .x\n", "Ignored incorrect file name 'a/b'"},
        {"holey : a/b .. .x\n", "  holey : .x\n", "Ignored incorrect file name '..'"},
        {"skip\n", "", ""},
        {"allow : *.c\n", "", "Ignoring file list for 'allow'"},
        {"compressasm : \"a b\" 'c:d'\n", "  compressasm : a b|c:d\n", ""},
        {"compressasm : \"ab\nholey : *\n", "  holey : *\n", "Incorrectly quoted string on line 1"},
        {"holey : *.h", "  holey : *.h\n", ""},
        {"holey : a\n+ logasm : b\ncompressasm : c # note\n",
         "  holey : a\n  compressasm : c\n+ logasm : b\n", ""},
        {"+ :\nholey : y\n", "  holey : y\n", "syntax error"},
        {"\x01holey : z\n", "  holey : z\n", "Non printable character on line 1"},
        {"compressasm \\\n : *.z\n+ +\n", "  compressasm : *.z\n", "line 3: syntax error"},
        {"foo : *\n", "", "Ignoring illegal external ASM name 'foo'"},
        {"nosuchthingasm : *\n", "", "Ignoring ASM directive for 'nosuchthingasm'"},
        {"hol\\ ey : a\\ b\n", "", "Ignoring illegal external ASM name 'hol ey'"},
        {"mtimeasm : a\\ b\n", "  mtimeasm : a b\n", ""},
        // Only "<<" opens a directory: a lone '<' is part of a name.
        {"holey : a<b <c\n", "  holey : a<b|<c\n", ""},
    };
    for (const auto &c : cases) {
        parsed p = parse_qvr(c.text, t.path);
        // Even the rows with a syntax error expect 1, because a bad line is reported and skipped
        // without failing the parse.
        EXPECT_EQ(p.ok, 1) << c.text;
        EXPECT_EQ(p.model, c.model) << c.text;
        // An empty said is a demand for silence: nothing at all may appear on standard error.
        if (*c.said)
            EXPECT_NE(p.err.find(c.said), std::string::npos) << c.text << "\n" << p.err;
        else
            EXPECT_EQ(p.err, "") << c.text;
    }
}

TEST(DirectiveParser, EndOfInputDuringRecoveryAborts)
{
    asmtest::TempDir t;
    // The second line is wrong and ends in a backslash with no newline, so the parser runs out of
    // input while skipping it. The result is 0, yet the directive read before it stays in the
    // model.
    parsed p = parse_qvr("holey : a\n+ : x\\", t.path);
    EXPECT_EQ(p.ok, 0);
    EXPECT_EQ(p.model, "  holey : a\n");
}

TEST(DirectiveParser, LineNumbersRestartForEachText)
{
    asmtest::TempDir t;
    for (int i = 0; i < 2; ++i) {
        parsed p = parse_qvr("holey : a\n: :\n", t.path);
        EXPECT_NE(p.err.find("test.qvr line 2: syntax error"), std::string::npos) << p.err;
    }
}

TEST(DirectiveParser, TraceKeywordTogglesTheEcho)
{
    asmtest::TempDir t;
    parsed p = parse_qvr("__TRACE__\nholey : x\n__trace__\nholey : y\n", t.path);
    // The opening keyword is not echoed, since tracing is still off when it is read. The closing
    // one is echoed, since tracing is still on, and the second holey line is silent again. Either
    // letter case works.
    EXPECT_EQ(p.err, "(holey) : (x) \nid(__trace__) \n");
    EXPECT_EQ(get_asm_t_varp()->Asm_trace, 0u);
    EXPECT_EQ(p.model, "  holey : x\n  holey : y\n");
}

TEST(DirectiveParser, OwnFileSectionsStayInsideTheDirectory)
{
    asmtest::TempDir t;
    char was[4096];
    ASSERT_NE(getcwd(was, sizeof was), nullptr);
    // The relative section "sub" is expected under the temporary directory's full path, so the
    // parse runs from inside it.
    ASSERT_EQ(chdir(t.path.c_str()), 0);
    const std::string inside = t.path + "/sub/";
    // The last row begins inside the directory and climbs out through "..", so a check of the
    // first component alone would let it pass.
    const struct {
        const char *text;
        bool accepted;
    } cases[] = {
        {"<< sub >>\nholey : *\n", true},
        {"<< /etc >>\nholey : *\n", false},
        {"<< sub/../../x >>\nholey : *\n", false},
    };
    for (const auto &c : cases) {
        parsed p = parse_qvr(c.text, t.path);
        const bool said = p.err.find("not contained within directory") != std::string::npos;
        EXPECT_EQ(said, !c.accepted) << c.text << p.err;
        // The model is empty for the accepted row too: a section's directives go to the registry
        // under the section's path, not into the list of the file being parsed.
        EXPECT_EQ(p.model, "") << c.text;
    }
    protospec *ps = asm_pslookup(inside.c_str(), nullptr);
    ASSERT_NE(ps, nullptr);
    EXPECT_EQ(asmtest::dump(*ps->dalist), "  holey : *\n");
    EXPECT_EQ(asm_pslookup("/etc/", nullptr), nullptr);
    // The registry outlives each parse, so it is emptied here to keep these sections out of later
    // tests.
    protoreset();
    ASSERT_EQ(chdir(was), 0);
}

TEST(DirectiveParser, PrototypeSections)
{
    asmtest::TempDir t;
    asm_t *a = get_asm_t_varp();
    a->Ignor = 0;
    std::string err = testutil::capture_stderr(t.path + "/err", [&] {
        // The unclosed section is the tenth line of the text. It is reported, but protomem still
        // returns 1 and keeps the sections before it.
        EXPECT_EQ(protomem("holey : *\n"
                           "<< \"/a b\" >> compressasm : *.gz\n"
                           "<< /p >>\n+ compressasm : *.log\n<< /p >>\nholey : *\nignore\n"
                           "<< */home/*/ >>\nmtimeasm : *\n"
                           "<< /x \n",
                           "mem"),
                  1);
    });
    EXPECT_NE(err.find("Incorrect directory section on line 10 of 'mem'"), std::string::npos)
        << err;
    protospec *ab = asm_pslookup("/a b/", nullptr);
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(asmtest::dump(*ab->dalist), "  compressasm : *.gz\n");
    protospec *p = asm_pslookup("/p/", nullptr);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->dalist, nullptr);
    // Two sections for /p are merged into a single list, so there is no second element.
    EXPECT_EQ(p->dalist->next, nullptr);
    EXPECT_EQ(asmtest::dump(*p->dalist), "  holey : *\n  ignore :\n+ compressasm : *.log\n");
    EXPECT_EQ(a->Ignor, 0u) << "a directive of another directory's section waits";
    // A '*' before the path marks the section as a wildcard pattern. It is not part of the stored
    // proto_dir, and the inner '*' matches "joe".
    protospec *w = asm_pslookup("/home/joe/", nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->proto_dir, "/home/*/");
    EXPECT_EQ(asm_pslookup("/homer/joe/", nullptr), nullptr);
    // Psflag is set while prototype sections are held, and protoreset clears it along with them.
    EXPECT_EQ(a->Psflag, 1u);
    protoreset();
    EXPECT_EQ(a->Psflag, 0u);
    EXPECT_EQ(asm_pslookup("/p/", nullptr), nullptr);
}

// The text's name is kept cut to the name buffer, never past it into the home.
TEST(DirectiveParser, LongPrototypeNameIsCutToTheBuffer)
{
    asm_t *a = get_asm_t_varp();
    const std::string home = a->Home;
    ASSERT_EQ(setHome("/h/o/m/e"), 1);
    // All bytes are filled, leaving no terminator, so the string compare below holds only if
    // protomem writes its own NUL after ASM_NAME_MAX - 1 characters.
    std::memset(a->Name, 'x', ASM_NAME_MAX);
    const std::string name(ASM_NAME_MAX + 10, 'p');
    EXPECT_EQ(protomem("", name.c_str()), 1);
    EXPECT_EQ(std::string(a->Name), name.substr(0, ASM_NAME_MAX - 1));
    EXPECT_STREQ(a->Home, "/h/o/m/e");
    protoreset();
    a->Name[0] = '\0';
    std::strcpy(a->Home, home.c_str());
}

TEST(DirectiveParser, DumpShowsSegmentsAndWork)
{
    asmtest::TempDir t;
    ASSERT_EQ(protomem("<< /q >>\nholey : *.dat *.img\n+ compressasm -gzip : *.log\n<< */w*/ >>\n"
                       "mtimeasm : *\n",
                       "p"),
              1);
    protospec *q = asm_pslookup("/q/", nullptr);
    ASSERT_NE(q, nullptr);
    idlist ext{const_cast<char *>("testasm"), nullptr};
    // Gives the /q list one work entry, without which the dump would have no work list to show.
    ASSERT_EQ(addasmwork(q->dalist, "f1", &ext), 1);
    const std::string said = testutil::capture_stderr(t.path + "/err", [] { printproto(); });
    for (const char *line :
         {"current prototype asm directives:", "<< /q/ >>", "  holey : *.dat *.img \n",
          "+ compressasm -gzip : *.log \n", "--- work list ---", "testasm : f1 \n",
          "--- end work list ---", "current prototype asm wildcard directives:", "<< /w*/ >>",
          "  mtimeasm : * \n"})
        EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
    EXPECT_LT(said.find("<< /q/ >>"), said.find("wildcard directives"));
    EXPECT_GT(said.find("<< /w*/ >>"), said.find("wildcard directives"));
    protoreset();
}

TEST(DirectiveParser, MemoryReaderSplitsLines)
{
    const char *text = "ab\n\ncd";
    const char *cur = text;
    // Room for two characters and the NUL, so "ab" fills it exactly. The newline after it must not
    // come back as an extra empty line, and the last line counts although no newline ends it.
    char buf[3];
    std::string got;
    while (fgets_mem(buf, sizeof buf, &cur))
        got += std::string("[") + buf + "]";
    EXPECT_EQ(got, "[ab][][cd]");
}

}  // namespace
