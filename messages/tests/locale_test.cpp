// Locales and message catalogues, with catalogues built by the system's gencat.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "liblocal/core/qjsyspaths.h"
#include "messages/locale.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "messages/vallist.h"
#include "testutil/fresh_process.h"
#include "testutil/testfiles.h"

namespace {

std::string make_temp_dir()
{
    std::string dir = testutil::make_temp_dir("locale_test.");
    // An EXPECT is used because ASSERT macros contain a plain return and so do not compile in a
    // function that returns a value.
    EXPECT_FALSE(dir.empty());
    return dir;
}

void write_file(const std::string &path, const std::string &text)
{
    FILE *fp = fopen(path.c_str(), "w");
    // A failure here leaves just this helper; the calling case runs on without the file.
    ASSERT_NE(fp, nullptr) << path;
    fputs(text.c_str(), fp);
    fclose(fp);
}

std::string run(const std::string &command)
{
    return testutil::run_output(command);
}

// Builds dir/<lang>/<catname> from message source with Debian's gencat.
void gencat(const std::string &dir, const std::string &lang, const std::string &catname,
            const std::string &source)
{
    std::string langdir = dir + "/" + lang;
    mkdir(langdir.c_str(), 0755);
    std::string src = langdir + "/" + catname + ".msg";
    write_file(src, source);
    // The message sources hold UTF-8 bytes, so gencat runs under a UTF-8 locale whatever the
    // environment of the tests says. The paths are quoted for the shell.
    std::string cmd = "LC_ALL=C.UTF-8 gencat '" + langdir + "/" + catname + "' '" + src + "'";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    // The source is removed so that the language directory holds nothing but the compiled
    // catalogue.
    unlink(src.c_str());
}

// Messages 1, 2 and 4 of set 1 are data about the catalogue: its revision, the number of messages
// per set and an ident string. The others are translations. The literal for message 16 is split
// after \x9f, because the following "e" would otherwise be read as another hex digit.
const char kGerman[] = "$set 1\n"
                       "1 QVRYOLGMT:01020300:\n"
                       "2 QVRSETCOUNT:5000:\n"
                       "4 $Id: corvne.cat 2.7 2024/01/01 $\n"
                       "15 Datei %s nicht gefunden\n"
                       "16 Gr\xc3\xb6\xc3\x9f"
                       "e %s\n"
                       "$set 3\n"
                       "1 Satz drei\n";

// This catalogue has no messages 1, 2 or 4, so it serves to check the defaults: no revision and a
// set count of 10000.
const char kJapanese[] = "$set 1\n"
                         "15 \xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab %s\n";

// Each case builds its own directory tree with a German and a Japanese catalogue, writes a
// configcat and then calls start. The locale set-up belongs to the whole process, so the case body
// runs in a new copy of the program and does nothing in the first one.
class LocaleCatalogue : public ::testing::Test {
protected:
    bool fresh = false;  // in the new copy of the program, where the case runs
    std::string root, catdir;

    void SetUp() override
    {
        // The return leaves SetUp alone, not the case. That is why each case begins by checking
        // fresh again; without that check it would run with an empty root.
        if (!(fresh = testutil::in_fresh_process()))  // the locales are set up for the process
            return;
        root = make_temp_dir();
        // The catalogue paths are resolved below this root, so the tests use root + "/opt/qvr" and
        // not an installed /opt/qvr.
        qj_set_sysroot(root);
        catdir = root + "/opt/qvr";
        mkdir((root + "/opt").c_str(), 0755);
        mkdir(catdir.c_str(), 0755);
        gencat(catdir, "de", "corvne.cat", kGerman);
        gencat(catdir, "ja", "corvne.cat", kJapanese);
        // Neither a plain file nor a directory without a catalogue is a language.
        write_file(catdir + "/notes", "x\n");
        mkdir((catdir + "/fr").c_str(), 0755);
        // These variables may be inherited from the caller and would change which directory, file
        // or language is chosen.
        unsetenv("QVRCATALOGDIR");
        unsetenv("QVRCATALOGNAME");
        unsetenv("LANG");
        unsetenv("LC_MESSAGES");
    }
    void TearDown() override
    {
        // In the first copy of the program root was never set, so there is nothing to remove.
        if (fresh)
            testutil::remove_tree(root);
    }

    // Must be called before start, since the set-up reads the file then.
    void configcat(const std::string &text) { write_file(catdir + "/configcat", text); }

    void start(const char *locale)
    {
        // LC_ALL takes precedence over LC_MESSAGES and LANG, so it alone decides the locale that
        // init_locales finds.
        setenv("LC_ALL", locale, 1);
        init_locales("qvr", "");
    }

    // Returns the slot of a language directory, or -1 if it has none. Unused slots have a null
    // name and must be skipped before the comparison.
    int slot_named(const char *name)
    {
        int32_t count = 0;
        catalog_slot *t = catalog_table(&count);
        for (int i = 0; i < count; ++i)
            if (t[i].name && strcmp(t[i].name, name) == 0)
                return i;
        return -1;
    }
};

TEST_F(LocaleCatalogue, GermanLocaleRendersTranslatedMessages)
{
    if (!fresh)
        return;
    // A dir line gives a catalogue directory and the locale names that lead to it. A mod line
    // lists the languages that a module uses.
    configcat("# languages\ndir:de de_DE german\ndir:ja ja_JP japanese\nmod:corvane de ja\n");
    start("de_DE.UTF-8");
    EXPECT_STREQ(qj_get_my_locale(), "de_DE.UTF-8");
    EXPECT_STREQ(get_lang_subdir(), "de");
    EXPECT_STREQ(get_rap_locale(), "en");

    EXPECT_STREQ(render_string(15, nullptr, "File %s not found", ARGDESC_FILE, "a.txt"),
                 "Datei a.txt nicht gefunden");
    errinfo *err = msg_create(15, 10002, "File %s not found", ARGDESC_FILE, "b.txt");
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err->text, "Datei b.txt nicht gefunden");
    msg_free(err);
    // English locales and missing messages keep the English text.
    EXPECT_STREQ(render_string(15, "en_US.UTF-8", "File %s not found", ARGDESC_FILE, "c"),
                 "File c not found");
    const char *english = "Not translated";
    // Number 17 is not in the catalogue, so the text passed in comes back. Callers therefore
    // always give the English text as the default.
    EXPECT_STREQ(qj_catgets("de_DE.UTF-8", 17, english), english);

    // The catalogue's set count of 5000 puts 10001 at set 3, message 1.
    EXPECT_STREQ(qj_catgets("de_DE.UTF-8", 10001, "x"), "Satz drei");
    EXPECT_STREQ(qj_get_revision("de"), "01020300");
    EXPECT_STREQ(qj_get_ident_revision("de"), "2.7");
    EXPECT_EQ(qj_read_setcount(qj_search_catd("de")), 5000);
    EXPECT_STREQ(qj_read_revision(qj_search_catd("de")), "01020300");
    // No message 1 means no revision, and no message 2 means the default of 10000 messages per
    // set.
    EXPECT_EQ(qj_get_revision("ja"), nullptr);
    EXPECT_EQ(qj_read_setcount(qj_search_catd("ja")), 10000);
    // English has no catalogue on disk here, yet it still answers with a revision and an ident of
    // its own.
    EXPECT_STREQ(qj_get_revision("en"), "01010700");
    EXPECT_STREQ(qj_get_ident_revision("C"), "1.1");
    EXPECT_EQ(qj_get_revision("fr"), nullptr);

    // Found catalogues only, in descending order of name.
    EXPECT_EQ(slot_named("ja"), 1);
    EXPECT_EQ(slot_named("de"), 2);
    EXPECT_EQ(slot_named("fr"), -1);
    EXPECT_EQ(slot_named("notes"), -1);
}

TEST_F(LocaleCatalogue, OnlyModuleLanguagesWithAliasesAreUsed)
{
    if (!fresh)
        return;
    configcat("dir:ja ja_JP japanese\nmod:corvane ja\n");
    start("ja_JP.UTF-8");
    EXPECT_STREQ(qj_catgets("ja_JP.UTF-8", 15, "File %s"),
                 "\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab %s");
    // 'de' has no aliases and stays disabled: German gets the English text.
    const char *english = "File %s";
    // This compares addresses, not contents: the caller's own pointer is returned when there is no
    // translation.
    EXPECT_EQ(qj_catgets("de_DE.UTF-8", 15, english), english);
    // The value -1 is what catopen itself returns on failure. An alias such as "japanese" opens
    // the catalogue just as its directory name would.
    EXPECT_EQ(qj_catopen("de", 0), reinterpret_cast<nl_catd>(-1));
    EXPECT_NE(qj_catopen("japanese", 0), reinterpret_cast<nl_catd>(-1));
    // The German catalogue was found and has a slot, but it is not enabled. Finding a catalogue
    // and using it are separate steps.
    EXPECT_EQ(catalog_table(nullptr)[slot_named("de")].enabled, 0);
}

TEST_F(LocaleCatalogue, IsoLocaleGetsUtf8TextThatConvertsForTheTerminal)
{
    if (!fresh)
        return;
    configcat("dir:de de_DE german\nmod:corvane de\n");
    start("de_DE.ISO-8859-1");
    EXPECT_STREQ(qj_get_my_locale(), "de_DE.ISO-8859-1");
    const char *text = render_string(16, nullptr, "Size %s", ARGDESC_STRING, "a");
    ASSERT_NE(text, nullptr);
    // The rendered text stays in UTF-8 even under an ISO-8859-1 locale. Conversion for the
    // terminal is a separate, later step.
    EXPECT_STREQ(text, "Gr\xc3\xb6\xc3\x9f"
                       "e a");

    iconv_t cd = get_ansi_codeset();
    ASSERT_NE(cd, nullptr);
    // Both values have to be excluded before iconv is called: null would mean no conversion, and
    // -1 is the failure value of iconv_open.
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    char in[64], out[64];
    strcpy(in, text);
    char *ip = in, *op = out;
    size_t il = strlen(in), ol = sizeof out;
    ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
    // The call to iconv moves op past the last byte written, so the range from out to op is the
    // result. No terminating null is needed.
    std::string converted(out, op);
    // The expected bytes come from the iconv program, which keeps ISO-8859-1 bytes out of this
    // source. The octal escapes are the same UTF-8 bytes as in the catalogue.
    EXPECT_EQ(converted, run("printf 'Gr\\303\\266\\303\\237e a' | iconv -f UTF-8 -t ISO-8859-1"));
    EXPECT_EQ(Needs_conversion, 1);
}

TEST_F(LocaleCatalogue, SwitchModulesAndRestrictionSelectCatalogues)
{
    if (!fresh)
        return;
    // CORVANE repeats a module in other letters, tools uses Japanese alone, and empty names no
    // language. Each is selected in turn below.
    configcat("dir:de de_DE german\ndir:ja ja_JP\nmod:corvane de ja\nmod:CORVANE fr\n"
              "mod:tools ja\nmod:empty\n");
    start("de_DE.UTF-8");
    const char *english = "File %s not found";
    // The result is copied into a string, so that later comparisons are by content.
    auto german = [&] { return std::string(qj_catgets("de_DE.UTF-8", 15, english)); };
    EXPECT_EQ(german(), "Datei %s nicht gefunden");

    qj_disable_L10N();
    EXPECT_EQ(qj_catgets("de_DE.UTF-8", 15, english), english);
    qj_enable_L10N();
    EXPECT_EQ(german(), "Datei %s nicht gefunden");

    // Choosing a module replaces the enabled set: German is switched off again although corvane
    // had enabled it.
    qvr_enable_locales("tools");  // ja only
    EXPECT_EQ(german(), english);
    EXPECT_NE(qj_catgets("ja_JP", 15, english), english);
    // An unknown module leaves no translated language enabled, so lookups return the English text.
    qvr_enable_locales("unknown");
    EXPECT_EQ(qj_catgets("ja_JP", 15, english), english);
    qvr_enable_locales("empty");  // a module line without names is dropped
    EXPECT_EQ(qj_catgets("ja_JP", 15, english), english);
    qvr_enable_locales("Corvane");  // first definition kept, any case
    EXPECT_EQ(german(), "Datei %s nicht gefunden");

    // The list head must start as null, since vallist_add builds the list through its address.
    val *names = nullptr;
    vallist_add(&names, "ja");
    vallist_add(&names, "xx");
    vallist_add(&names, "yy");
    // The result lists the requested names that have no catalogue, so "ja" is absent from it. The
    // call also restricts rendering to the names it did find, which turns German off.
    val *missing = msg_restrict_render_locales(names);
    ASSERT_NE(missing, nullptr);
    EXPECT_STREQ(missing->text, "yy");
    ASSERT_NE(missing->next, nullptr);
    EXPECT_STREQ(missing->next->text, "xx");
    EXPECT_EQ(missing->next->next, nullptr);
    EXPECT_EQ(german(), english);
    EXPECT_NE(qj_catgets("ja_JP", 15, english), english);
    // The returned list is separate from the one passed in, and the caller releases both.
    vallist_free(missing);
    vallist_free(names);
}

TEST_F(LocaleCatalogue, ClosingAndReinitialisingReopensCatalogues)
{
    if (!fresh)
        return;
    configcat("dir:de de_DE\nmod:corvane de\n");
    start("de_DE.UTF-8");
    const char *english = "File %s not found";
    EXPECT_NE(qj_catgets("de_DE.UTF-8", 15, english), english);
    // Closing one locale affects lookups until the next init_locales, which opens its catalogue
    // again.
    EXPECT_EQ(qj_catclose("de_DE.UTF-8"), 0);
    EXPECT_EQ(qj_catgets("de_DE.UTF-8", 15, english), english);
    init_locales("qvr", "");
    EXPECT_STREQ(qj_catgets("de_DE.UTF-8", 15, english), "Datei %s nicht gefunden");
    // Without a locale every catalogue closes and the switch goes off; a
    // later set-up then leaves them closed.
    EXPECT_EQ(qj_catclose(nullptr), 0);
    init_locales("qvr", "");
    // Turning the switch on does not open anything by itself. The catalogues are still closed, so
    // the lookup returns the default text.
    qj_enable_L10N();
    EXPECT_EQ(qj_catgets("de_DE.UTF-8", 15, english), english);
    catalog_open_all();
    EXPECT_EQ(qj_catgets("de_DE.UTF-8", 15, english), english);  // the switch was on
    // The order matters: catalog_open_all does its work when the switch is off. German then
    // returns without another qj_enable_L10N, so opening also turns the switch on.
    qj_disable_L10N();
    catalog_open_all();
    EXPECT_STREQ(qj_catgets("de_DE.UTF-8", 15, english), "Datei %s nicht gefunden");
}

TEST_F(LocaleCatalogue, EnvironmentNamesCatalogueDirectoryAndFile)
{
    if (!fresh)
        return;
    std::string other = root + "/cats";
    mkdir(other.c_str(), 0755);
    gencat(other, "de", "other.cat", kGerman);
    // The configuration stays in the standard directory. The other directory has no configcat, yet
    // German is enabled, so the variable moves the catalogues and not this file.
    write_file(catdir + "/configcat", "dir:de de_DE\nmod:corvane de\n");
    setenv("QVRCATALOGDIR", other.c_str(), 1);
    setenv("QVRCATALOGNAME", "other.cat", 1);
    start("de_DE.UTF-8");
    // The directory is returned with a slash at the end, even though the variable was set without
    // one.
    EXPECT_EQ(std::string(get_lang_dir()), other + "/");
    EXPECT_STREQ(qj_get_cat_name(), "other.cat");
    EXPECT_STREQ(qj_catgets("de_DE.UTF-8", 15, "x"), "Datei %s nicht gefunden");
    // The Japanese catalogue exists in the standard directory, which is not searched once the
    // variable names another one.
    EXPECT_EQ(slot_named("ja"), -1);
}

TEST_F(LocaleCatalogue, TenthCatalogueGrowsTheTable)
{
    if (!fresh)
        return;
    // With de and ja, eight more make ten catalogues: the table of ten slots,
    // English in slot 0, grows for the last one found.
    const char *const more[] = {"c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8"};
    for (const char *lang : more)
        gencat(catdir, lang, "corvne.cat", kJapanese);
    configcat("dir:de de_DE\nmod:corvane de\n");
    start("de_DE.UTF-8");
    int32_t count = 0;
    catalog_table(&count);
    EXPECT_EQ(count, 20);  // grown once, by ten
    EXPECT_GE(slot_named("de"), 1);
    EXPECT_GE(slot_named("ja"), 1);
    for (const char *lang : more)
        EXPECT_GE(slot_named(lang), 1) << lang;
    // A lookup after the growth shows that entries made before it still work from the larger
    // table.
    EXPECT_STREQ(qj_catgets("de_DE.UTF-8", 15, "x"), "Datei %s nicht gefunden");
}

TEST_F(LocaleCatalogue, PrivilegedProgramIgnoresCatalogueEnvironment)
{
    if (!fresh)
        return;
    setenv("QVRCATALOGDIR", "/elsewhere", 1);
    setenv("QVRCATALOGNAME", "evil.cat", 1);
    // Only root can give the child differing user ids in the way used below, so the case is
    // skipped for other users.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run with differing real and effective users";
    // The ids are changed in a child, so the test process keeps its own and can still remove the
    // files.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Real user 0 with effective user 65534 makes the two ids differ, as in a set-user-id
        // program. Exit status 2 tells a failed change of ids from a failed check, which gives 1.
        if (setresuid(0, 65534, 0) != 0)
            _exit(2);
        init_locales("qvr", "");
        bool ok = std::string(get_lang_dir()) == catdir + "/" &&
                  strcmp(qj_get_cat_name(), "corvne.cat") == 0;
        // The child leaves by _exit, so it neither runs the test program's exit handlers nor
        // flushes output buffered by the parent a second time.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(LocaleCatalogue, LocaleNamesMapToCatalogueDirectories)
{
    if (!fresh)
        return;
    // The name C is deliberately given as a Japanese alias to see which rule wins, and the
    // directory "nowhere" does not exist.
    configcat("dir:ja ja_JP japanese C\ndir:nowhere xx_XX\nmod:corvane ja\n");
    start("C.UTF-8");
    // Plain "C" is English before any alias is looked at, but "C.UTF-8" reaches the alias C and
    // maps to Japanese. Letter case does not matter, and the part after the dot is not needed for
    // a match. A null name, or one whose directory has no catalogue, gives "en".
    struct {
        const char *locale;
        const char *dir;
    } cases[] = {
        {"english", "en"}, {"EN_gb", "en"},   {"posix", "en"},       {"C", "en"},
        {nullptr, "en"},   {"C.UTF-8", "ja"}, {"ja_JP.eucJP", "ja"}, {"JAPANESE", "ja"},
        {"fr_FR", "en"},   {"xx_XX", "en"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(qj_map_locale(c.locale), c.dir) << (c.locale ? c.locale : "(none)");
    // The aliases are kept without duplicates in descending order.
    catalog_slot &ja = catalog_table(nullptr)[slot_named("ja")];
    std::string aliases;
    for (val *v = ja.aliases; v; v = v->next)
        aliases += std::string(v->text) + ",";
    // The order is by byte value: 'p' comes after '_', so japanese precedes ja_JP, and the capital
    // C sorts below both.
    EXPECT_EQ(aliases, "japanese,ja_JP,C,");
    EXPECT_STREQ(get_lang_subdir(), "ja");
}

TEST_F(LocaleCatalogue, ResourcePathFallsBackToEnglish)
{
    if (!fresh)
        return;
    configcat("dir:de de_DE\n");
    start("de_DE.UTF-8");
    // The fixture makes no English directory, because English needs no catalogue. Here it is
    // needed as the place for fallback files.
    mkdir((catdir + "/en").c_str(), 0755);
    write_file(catdir + "/de/help.txt", "Hilfe\n");
    write_file(catdir + "/en/about.txt", "About\n");
    const char *p = get_resource_path("de_DE.UTF-8", "help.txt");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), catdir + "/de/help.txt");
    p = get_resource_path("de_DE", "about.txt");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), catdir + "/en/about.txt");
    // A file found in neither the language directory nor the English one gives null, so the result
    // must be checked before use.
    EXPECT_EQ(get_resource_path("de_DE", "missing.txt"), nullptr);
}

TEST_F(LocaleCatalogue, ConsoleReportsMissingConfiguration)
{
    if (!fresh)
        return;
    testing::internal::CaptureStderr();
    setenv("LC_ALL", "C", 1);
    // No configcat has been written, and the program name is "CVN" rather than the "qvr" that
    // start passes, so the set-up is called directly.
    init_locales("CVN", "");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "\n\n!!! File open failed: " + catdir +
                       "/configcat\n!!! UI would not display correctly in Locale for QX "
                       "resources.\n\n");
    // Without configuration no language has aliases.
    EXPECT_EQ(qj_catgets("de_DE", 15, "x"), std::string("x"));
}

TEST(LocaleNumbers, MessageNumbersMapToSetsAndIdentifiers)
{
    // Numbers count from 1, so the set is (num - 1) / count + 1 and the message is (num - 1) %
    // count + 1. With a count of 5000, 10001 gives 10000 / 5000 + 1 = 3 and message 1. A count of
    // 0 or less is taken as 10000.
    struct {
        int32_t num, count, set, msg;
    } cases[] = {
        {1, 0, 1, 1},        {10000, 0, 1, 10000}, {10001, 0, 2, 1},
        {10001, 5000, 3, 1}, {5000, -3, 1, 5000},  {20000, 10000, 2, 10000},
    };
    for (const auto &c : cases) {
        int32_t set = 0, msg = 0;
        qj_find_set(c.num, c.count, &set, &msg);
        EXPECT_EQ(set, c.set) << c.num << "/" << c.count;
        EXPECT_EQ(msg, c.msg) << c.num << "/" << c.count;
    }
    EXPECT_EQ(mc_facility_id(1), 0x801);
    // The facility goes into the upper 16 bits: 0x801 * 65536 is 134283264, and adding 2 gives
    // 134283266. The number is added and not masked, so -1 lands just below the facility's range.
    EXPECT_EQ(mc_message_id(1, 2), 134283266);
    EXPECT_EQ(mc_message_id(1, -1), 0x8010000 - 1);
}

TEST(LocaleText, AnswersInEnglishWithoutCatalogues)
{
    struct {
        const char *answer;
        int yes, no, quit, rename;
    } cases[] = {
        {"yes\n", 1, 0, 0, 0}, {"YES", 1, 0, 0, 0},        {"Yes", 1, 0, 0, 0},
        {"y", 1, 0, 0, 0},     {"yes please", 0, 0, 0, 0}, {"yES", 0, 0, 0, 0},
        {"no\n", 0, 1, 0, 0},  {"N", 0, 1, 0, 0},          {"nope", 0, 0, 0, 0},
        {"quit", 0, 0, 1, 0},  {"Q\n", 0, 0, 1, 0},        {"rename", 0, 0, 0, 1},
        {"R", 0, 0, 0, 1},     {"", 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(is_yes(c.answer), c.yes) << c.answer;
        EXPECT_EQ(is_no(c.answer), c.no) << c.answer;
        EXPECT_EQ(is_quit(c.answer), c.quit) << c.answer;
        EXPECT_EQ(is_rename(c.answer), c.rename) << c.answer;
    }
    EXPECT_EQ(is_yes(nullptr), 0);
    EXPECT_EQ(is_quit(nullptr), 0);
    EXPECT_STREQ(i18n_char_yes(), "Y");
    EXPECT_STREQ(i18n_char_no(), "N");
    EXPECT_STREQ(i18n_char_rename(), "R");
}

TEST(LocaleText, HelpersAndRingBuffers)
{
    // A null part counts as empty, so callers can leave out a middle piece.
    EXPECT_STREQ(i18n_3("a", nullptr, "c"), "ac");
    std::string big(5000, 'x');
    std::string joined = i18n_3(big.c_str(), big.c_str(), "z");
    // The parts add up to 10001 characters. The result is cut to the buffer size less one byte for
    // the terminating null.
    EXPECT_EQ(joined.size(), static_cast<size_t>(CATTEXT_SIZE - 1));
    // A text lives until 200 further texts have been taken.
    char *first = i18n_3("keep", "", "");
    // The loop stops one text short of a full round, so the first buffer is still intact. The next
    // call then reuses it, and the old pointer shows the new text.
    for (int i = 0; i < CATTEXT_RING - 1; ++i)
        i18n_3("other", "", "");
    EXPECT_STREQ(first, "keep");
    i18n_3("next", "", "");
    EXPECT_STREQ(first, "next");

    EXPECT_EQ(skip_blanks(nullptr), nullptr);
    EXPECT_EQ(find_blank(nullptr), nullptr);
    const char *t = " \t ab\tc";
    // The first letter is at offset 3, after a space, a tab and a space. The next blank is the tab
    // at offset 5. A newline also ends a word, as the later check shows.
    EXPECT_EQ(skip_blanks(t), t + 3);
    EXPECT_EQ(find_blank(t + 3), t + 5);
    const char *s = "ab\ncd";
    EXPECT_EQ(find_blank(s), s + 2);
    EXPECT_STREQ(qj_setlocale("C"), "C");
    // A locale that the system does not know gives "en" instead of the null that setlocale
    // returns, so the result can be used as a name.
    EXPECT_STREQ(qj_setlocale("no_such_locale"), "en");
}

TEST(LocaleStdFiles, ClosedStandardDescriptorReopensOnDevNull)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Both dup and open return the lowest free descriptor, so this records which number is
        // free before the test. It is taken before descriptor 1 is closed, as 1 would otherwise be
        // the answer.
        int lowest = dup(0);
        close(lowest);
        close(1);
        qj_openstdfiles();
        struct stat a, b;
        // Comparing st_rdev identifies the device itself, so the check holds whatever path was
        // used to open it.
        bool ok = fstat(1, &a) == 0 && stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev;
        int again = dup(0);  // the extra descriptor was closed again
        _exit(ok && again == lowest ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
