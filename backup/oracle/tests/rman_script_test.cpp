// The RMAN script language: scripts parsed into the model and written back,
// the errors that end a parse, and the wizard attributes in both directions.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "backup/oracle/rman/rman_info.h"
#include "backup/oracle/rman/rman_script.h"
#include "backup/oracle/rman/rman_tokenize.h"
#include "backup/oracle/rman/rman_xlate.h"
#include "backup/oracle/tests/test_errors.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/testfiles.h"

namespace {

// Drives the RMAN script parser, writer and translator through small scripts written to a
// temporary directory. A text goes through parse() into a model; text_of() turns the model back
// into text, and xlated() gathers the information the wizard works from. Many tests are tables of
// rows, with a script or a setting beside the outcome it must give. Error objects belong to the
// test that receives them and are read before they are destroyed. Models are held by script_ptr,
// while returned C strings, attribute lists and gathered information are released with their own
// calls.
struct script_deleter {
    void operator()(rman_script *s) const { rman_script_free(s); }
};
using script_ptr = std::unique_ptr<rman_script, script_deleter>;

// Copies the message into a std::string and leaves err with the caller, so a test can use it both
// in a failure message and as the value it compares. A null error gives "", and so does an error
// without text; a test that must tell the two apart checks err itself.
std::string error_text(tqv_error_t err)
{
    if (!err)
        return "";
    char *t = tqv_error_get_ascii_text(err);
    std::string s = t ? t : "";
    // The ASCII text is a heap copy made for this call. It is released here, after s has its own
    // copy.
    free(t);
    return s;
}

// GoogleTest builds a new fixture object for each test, so each test gets its own directory and
// starts numbering its script files at s1.rcv.
class RmanScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::make_temp_dir("rmanscript");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to
        // write scripts under an empty path, which would mean the root directory.
        ASSERT_FALSE(dir.empty());
    }
    // The model of the text, and the parse's outcome in *err (the caller's).
    script_ptr parse(const std::string &text, tqv_error_t *err)
    {
        // The counter goes up before it is used, so the first text becomes s1.rcv and the next
        // s2.rcv. A test that parses several texts thus gives each model a file that a later parse
        // does not overwrite.
        const std::string path = dir + "/s" + std::to_string(++count) + ".rcv";
        // The stream is a temporary that ends with this statement, so the text is flushed and the
        // file closed before rman_parse opens it. A named stream would still be open at that point
        // and could leave the file short.
        std::ofstream(path, std::ios::binary) << text;
        script_ptr s(rman_script_new(nullptr, path.c_str()));
        *err = rman_parse(s.get());
        // The model is returned after a failed parse as well, because the error tests look at the
        // statements it kept.
        return s;
    }
    // The translation of a script that parses and translates without error
    // (a failure is the test's); absent only after such a failure.
    std::unique_ptr<rman_xlate_info_t, void (*)(rman_xlate_info_t *)> xlated(
        const std::string &text)
    {
        tqv_error_t err = nullptr;
        script_ptr s = parse(text, &err);
        // EXPECT and not ASSERT: GoogleTest's fatal assertions leave with a plain return, which
        // does not compile in a function that returns a value. The failure is recorded here and
        // the caller guards itself by checking the result for null.
        EXPECT_EQ(err, nullptr) << text << error_text(err);
        tqv_error_destroy(err);
        rman_xlate_info_t *info = nullptr;
        if (s) {
            err = rman_xlate_info(s.get(), &info);
            EXPECT_EQ(err, nullptr) << text << error_text(err);
            tqv_error_destroy(err);
        }
        // The script is freed when this function returns, so tests read the information after its
        // model is gone; whatever info holds must not point into the model. A null info is fine
        // here, since unique_ptr does not call its deleter for null.
        return {info, rman_xlate_info_free};
    }
    // The model written back; "" when writing fails.
    static std::string text_of(rman_script *s, int credentials = 1)
    {
        // Starts null so that a failed write, which the EXPECT below records, ends as "" and a
        // harmless free(nullptr). With credentials at its default of 1 the text includes
        // passwords; 0 asks for a text without them.
        char *t = nullptr;
        tqv_error_t err = rman_script_get_text(s, &t, credentials);
        EXPECT_EQ(err, nullptr) << error_text(err);
        tqv_error_destroy(err);
        std::string out = t ? t : "";
        free(t);
        return out;
    }
    std::string dir;
    int count = 0;
};

// Scripts that parse, and the text their model is written back as.
TEST_F(RmanScript, ScriptsBecomeTheirModelAndTheirText)
{
    // The expected text is the writer's own spelling, not the input's. Optional words are filled
    // in, lists get parentheses and bare names get quotes: "allocate channel t1 type 'sbt'" comes
    // back with "device type", and "connect target rman/pw@orcl" as 'rman/pw@orcl'. Blanks and
    // line ends are compared exactly, so a change to the writer's spacing shows up in many rows at
    // once.
    struct Row {
        const char *script, *text;
    } rows[] = {
        {"run {\nallocate channel t1 type 'sbt';\nbackup database;\n}\n",
         "\nrun { \n\t allocate channel t1 device type 'sbt' ; \n\t backup ( database ) ; \n} \n"},
        {"RUN { ALLOCATE CHANNEL c1 DEVICE TYPE sbt_tape PARMS 'ENV=(QVR_DEBUG_LEVEL=3)' "
         "FORMAT '%d_%U' MAXPIECESIZE 2 G; }",
         "\nrun { \n\t allocate channel c1 device type 'sbt_tape' parms 'ENV=(QVR_DEBUG_LEVEL=3)' "
         "format '%d_%U' maxpiecesize 2 G ; \n} \n"},
        {"backup incremental level 0 cumulative database plus archivelog delete all input;",
         "backup incremental level 0 cumulative ( database ) plus archivelog delete all input ; \n"},
        {"backup archivelog all delete input;", "backup ( archivelog all delete input ) ; \n"},
        {"backup as compressed backupset database;",
         "backup as compressed backupset ( database ) ; \n"},
        // ranges keep their bounds
        {"backup archivelog from sequence 100 thread 1;",
         "backup ( archivelog from sequence 100 thread 1 ) ; \n"},
        {"backup archivelog scn between 5 and 9;",
         "backup ( archivelog scn between 5 and 9 ) ; \n"},
        {"backup archivelog until scn 0;", "backup ( archivelog until scn 0 ) ; \n"},
        {"backup archivelog time between sysdate-7 and sysdate;",
         "backup ( archivelog time between sysdate-7 and sysdate ) ; \n"},
        {"backup datafile 1, '/u01/users01.dbf';",
         "backup ( datafile 1 , '/u01/users01.dbf' ) ; \n"},
        {"backup backupset 10, 11;", "backup ( backupset 10 , 11 ) ; \n"},
        // a copy named by nothing writes no name
        {"backup controlfilecopy '';", "backup ( controlfilecopy ) ; \n"},
        {"backup controlfilecopy like '';", "backup ( controlfilecopy ) ; \n"},
        {"backup backupset completed between 'A' and 'B' and 'C';",
         "backup ( backupset completed between 'A' and 'C' ) ; \n"},
        {"backup duration 1:30 minimize time partial database;",
         "backup duration 1 : 30 partial minimize time ( database ) ; \n"},
        {"backup keep until time 'sysdate+30' logs database;",
         "backup keep until time 'sysdate+30' logs ( database ) ; \n"},
        {"backup tablespace users, 'TEMP' skip offline skip readonly;",
         "backup ( tablespace 'users' , 'TEMP' skip offline skip readonly ) ; \n"},
        {"backup (database) (archivelog all);", "backup ( database ) ( archivelog all ) ; \n"},
        {"backup maxsetsize 10 G tag nightly database;",
         "backup maxsetsize = 10 G tag 'nightly' ( database ) ; \n"},
        {"backup for recover of copy datafilecopy format '/x/%U' database;",
         "backup for recover of copy datafilecopy format = '/x/%U' ( database ) ; \n"},
        // SEND forms
        {"send device type sbt 'QVR_ENV=(A=B)' parms 'x';",
         "send device type = 'sbt' 'QVR_ENV=(A=B)' parms 'x' ; \n"},
        {"send channel t1, t2 'ENV=(QVR_SERVER=s1)';",
         "send channel = 't1' , 't2' 'ENV=(QVR_SERVER=s1)' ; \n"},
        {"send device type DISK 'ENV=(A=B)';", "send device type = DISK 'ENV=(A=B)' ; \n"},
        // CONNECT forms
        {"connect target rman/pw@orcl;", "connect target 'rman/pw@orcl' ; \n"},
        {"connect target 'rman/p@ss/x@orcl';", "connect target 'rman/p@ss/x@orcl' ; \n"},
        {"connect rcvcat 'rco/c@cat';", "connect catalog 'rco/c@cat' ; \n"},
        {"connect target /@;", "connect target ; \n"},
        {"connect target;", "connect target ; \n"},
        // ignored statements, one to a line
        {"crosscheck backup database;", "crosscheck \nbackup ( database ) ; \n"},
        {"run { sql 'alter system switch logfile'; CROSSCHECK ARCHIVELOG ALL; }",
         "\nrun { \n\t sql 'alter system switch logfile' ; \n\t CROSSCHECK archivelog all ; \n\n} \n"},
        {"list backup of database 0010;", "list backup of database 10 ; \n\n"},
        // an empty statement breaks the line once; a second one adds a blank line
        {"sql 'x';;;", "sql 'x' ; \n\n\n"},
        {"release channel t1;", "release channel = 't1' ; \n"},
        // blank runs become one blank; a vertical tab stays inside its word
        {"sql  'a   b'\t x\vy;", "sql 'a b' x\vy ; \n\n"},
        {"", ""},
        {"# only a comment\n\n", ""},
    };
    // The checks in this loop do not stop it, so one run reports all the rows that differ. The
    // script is part of each failure message because the rows have no names.
    for (const Row &r : rows) {
        tqv_error_t err = nullptr;
        script_ptr s = parse(r.script, &err);
        EXPECT_EQ(err, nullptr) << r.script << ": " << error_text(err);
        tqv_error_destroy(err);
        EXPECT_EQ(text_of(s.get()), r.text) << r.script;
    }
}

// Scripts that end the parse: the error, its message and what stays.
TEST_F(RmanScript, ErrorsNameTheirLineOrConstruct)
{
    struct Row {
        const char *script;
        int code, msg;
        // The text the model still writes after the error. Statements completed before it stay, so
        // "backup database;" survives a bad second line, while a statement cut short by the error
        // leaves nothing. The empty password in 'rman/@orcl' expects an empty message and the
        // number -1.
        const char *message, *kept;
    } rows[] = {
        {"backup database;\nbackup database incremental level 0;\n", 27, 70539,
         "The parser encountered invalid syntax in line 2", "backup ( database ) ; \n"},
        {"run {\n allocate channel t1 type sbt maxpiecesize 2G;\n}", 27, 70539,
         "The parser encountered invalid syntax in line 2", ""},
        {"backup keep until time 'x' nologs database;", 27, 70539,
         "The parser encountered invalid syntax in line 1", ""},
        {"backup duration 1:30 partial partial database;", 27, 70539,
         "The parser encountered invalid syntax in line 1", ""},
        // bare words only where the model keeps words; a size's unit stands apart
        {"backup copy of datafile 3;", 27, 70539, "The parser encountered invalid syntax in line 1",
         ""},
        {"backup archivelog time between 'a' and 'b';", 27, 70539,
         "The parser encountered invalid syntax in line 1", ""},
        {"backup archivelog like 'arc%';", 27, 70539,
         "The parser encountered invalid syntax in line 1", ""},
        {"backup maxsetsize 10G database;", 27, 70539,
         "The parser encountered invalid syntax in line 1", ""},
        {"run\n{ backup database; }", 27, 70539, "The parser encountered invalid syntax in line 2",
         ""},
        {"sql 'a\nb\nc';\nfoo k;\n", 27, 70539, "The parser encountered invalid syntax in line 2",
         ""},
        {"run { allocate channel for maintenance type sbt; }", 27, 70541,
         "The allocate channel for maintance command cannot translated.", ""},
        {"backup database;\n@x.rman\n", 27, 70542, "The @ command cannot be translated.",
         "backup ( database ) ; \n"},
        {"configure controlfile autobackup on;", 27, 70543,
         "The configure command cannot be translated.", ""},
        {"allocate channel t1 type disk;", 27, 70544,
         "The allocate channel command must be in a run block.", ""},
        {"run { run {", 27, 70545, "The run command was called from within another run block", ""},
        {"backup database;\n}\n", 27, 70546,
         "The '}' symbol appeared somewhere other than the end of a run block.",
         "backup ( database ) ; \n"},
        {"connect target 'rman/@orcl';", 27, -1, "", ""},
        {"connect target /;", 27, 70539, "The parser encountered invalid syntax in line 1", ""},
    };
    for (const Row &r : rows) {
        tqv_error_t err = nullptr;
        script_ptr s = parse(r.script, &err);
        // ASSERT, because the next checks read through err; a script that wrongly parses would
        // otherwise crash the test instead of failing it.
        ASSERT_NE(err, nullptr) << r.script;
        EXPECT_EQ(err->area, 2048) << r.script;
        EXPECT_EQ(err->code, r.code) << r.script;
        EXPECT_EQ(msgnum(err), r.msg) << r.script;
        EXPECT_EQ(error_text(err), r.message) << r.script;
        tqv_error_destroy(err);
        // Also shows that a model left by a failed parse can be written without an error, since
        // text_of() itself expects the write to succeed.
        EXPECT_EQ(text_of(s.get()), r.kept) << r.script;
    }
}

// A second parse starts clean: line numbers from 1, outside any run block.
TEST_F(RmanScript, EveryParseStartsClean)
{
    tqv_error_t err = nullptr;
    // The parse fails while the run block is still open and after two line ends, so both the block
    // state and the line count are away from their starting values when it stops.
    script_ptr first = parse("run {\nbackup database;\nfoo maxpiecesize;\n", &err);
    EXPECT_EQ(msgnum(err), 70539);
    tqv_error_destroy(err);
    // The first model is gone before the next parse begins, so anything carried over could only
    // come from the parser's own state and not from this script.
    first.reset();
    // The closing brace is the probe. With the earlier run block still open it would be taken as
    // that block's end; a clean start refuses it with the message for a stray brace.
    script_ptr second = parse("backup database;\n}", &err);
    EXPECT_EQ(msgnum(err), 70546);  // not inside the first parse's run block
    tqv_error_destroy(err);
    // Assigning to second frees the model it held. One line end comes before foo, so the count
    // must give 2; going on from an earlier parse would give a higher number.
    second = parse("\nfoo K;", &err);
    EXPECT_EQ(error_text(err), "The parser encountered invalid syntax in line 2");
    tqv_error_destroy(err);
}

// What the model holds for the forms whose text hides details.
TEST_F(RmanScript, ModelRecordsHoldEveryValue)
{
    tqv_error_t err = nullptr;
    script_ptr s =
        parse("run { allocate auxillary channel 'a b' type=sbt connect 'u/p@svc' rate 10 K; "
              "backup archivelog from sequence 18446744073709551616 thread 2; }\n"
              "sql 'x';",
              &err);
    ASSERT_EQ(err, nullptr) << error_text(err);
    ASSERT_NE(s->first, nullptr);
    // The run block comes first and the sql statement after it goes into a block of its own, which
    // is why the end of this test looks at run->next.
    rman_block *run = s->first;
    EXPECT_EQ(run->in_run, 1);
    // The type decides which struct record points to, so it is checked before the cast below. A
    // cast to the wrong struct would compile and read unrelated memory.
    ASSERT_EQ(run->first->type, RMAN_ALLOCATE_CHANNEL);
    auto *a = static_cast<rman_allocate_channel *>(run->first->record);
    // The script spells the word "auxillary"; the parser accepts that spelling and sets the same
    // flag.
    EXPECT_EQ(a->auxiliary, 1);
    EXPECT_STREQ(a->channel, "a b");
    // Operands keep the order of the script: the connection was written first and the rate last,
    // so first and last reach them without a search.
    auto *c = static_cast<alloc_connect *>(a->operands->first->value);
    EXPECT_STREQ(c->user, "u");
    EXPECT_STREQ(c->password, "p");
    EXPECT_STREQ(c->service, "svc");
    // "rate 10 K" is held as the number and its unit side by side and not multiplied out, which
    // lets the writer give back the unit that was read.
    auto *rate = static_cast<size_spec *>(a->operands->last->value);
    EXPECT_EQ(rate->value, 10u);
    EXPECT_EQ(rate->unit, 'K');
    auto *b = static_cast<rman_backup *>(run->last->record);
    auto *arch = static_cast<archivelog_record_spec *>(b->specs->first->value);
    ASSERT_NE(arch->range, nullptr);
    EXPECT_EQ(arch->range->by_sequence, 1);
    // The script's number is 2 to the power 64, one more than a uint64_t can hold. Wrapping round
    // would give 0, a valid sequence number with a very different meaning.
    EXPECT_EQ(arch->range->from_number, UINT64_MAX);  // saturates
    EXPECT_EQ(arch->range->thread, 2u);
    // the pending statement at the end became a last IGNORE command
    EXPECT_EQ(s->has_ignored, 1);
    ASSERT_NE(run->next, nullptr);
    ASSERT_NE(run->next->first, nullptr);
    EXPECT_EQ(run->next->first->type, RMAN_IGNORE);
    // without credentials the channel's connection is left out
    EXPECT_EQ(text_of(s.get(), 0).find("u/p"), std::string::npos);
    // The counterpart of the check before it: the same model with credentials shows the
    // connection, so its absence above comes from the flag and not from a connection the parser
    // dropped.
    EXPECT_NE(text_of(s.get(), 1).find("connect = 'u/p@svc'"), std::string::npos);
}

// Written text parses again into the same text.
TEST_F(RmanScript, WrittenTextParsesAgainEqual)
{
    // The scripts pack many operands together to reach much of the writer in a few texts. They are
    // not compared with the output directly, because the writer changes spacing, quotes and
    // optional words; only its own output has to come back unchanged.
    const char *const scripts[] = {
        "connect target 'sys/x@db';\nconnect catalog rco/r@cat;\nrun {\n"
        " allocate channel t1 type 'sbt_tape' parms 'ENV=(QVR_SERVER=s)' send 'QVR_ENV=(A=1)';\n"
        " send channel t1 'QVR_ENV=(B=2)';\n"
        " backup incremental level 1 filesperset 4 format 'a''b' tag=\"it's\" (datafile 3 "
        "filesperset 2 tag x) (tablespace users) (archivelog until time sysdate) "
        "(backupset 10, 11) (controlfilecopy like 'c%') (copy of tablespace t1) "
        "(datafilecopy from tag t1, t2 noduplicates) plus archivelog not backed up 2 times;\n"
        " backup not backed up since time 'sysdate-1' keep forever nologs nokeep proxy only "
        "skip inaccessible db_file_name_convert ('/a/', '/b/') check logical copies 2 "
        "device type sbt channel t1 diskratio 3 pool 4 reuse force nochecksum noexclude "
        "validate full as copy (spfile) (recovery area) (recovery files) "
        "(db_recovery_file_dest) (current controlfile for standby) "
        "(archivelog like 'x%' ) ;\n"
        " release channel t1;\n}\nlist backup;\nsql \"it's\";\n",
        "run { backup for recover of tag 'x' incremental from scn 7 (database include current "
        "controlfile for standby channel c1 maxsetsize 1 M from tag 'q'); }",
        "backup backupset 10, 11;",
    };
    for (const char *script : scripts) {
        tqv_error_t err = nullptr;
        script_ptr s = parse(script, &err);
        // "like 'x%'" on archivelog is a syntax error: the first script stops there
        tqv_error_destroy(err);
        const std::string once = text_of(s.get());
        // Without this check a parse that kept nothing would pass, since an empty text parses into
        // an empty text.
        ASSERT_FALSE(once.empty()) << script;
        // Unlike the first parse, this one has to succeed: whatever the writer produces must be a
        // script the parser accepts.
        script_ptr again = parse(once, &err);
        EXPECT_EQ(err, nullptr) << once << ": " << error_text(err);
        tqv_error_destroy(err);
        EXPECT_EQ(text_of(again.get()), once);
    }
}

// Reading a script file whole, and the files that cannot be read.
TEST_F(RmanScript, ScriptFilesAreReadWholeOrRefused)
{
    const std::string path = dir + "/big.rcv";
    // 5000 bytes without a line end, so a reader that works by lines or stops at a smaller buffer
    // would return less than the body.
    std::string body(5000, 'x');
    std::ofstream(path) << body;
    script_ptr s(rman_script_new(nullptr, path.c_str()));
    char *text = nullptr;
    ASSERT_EQ(rman_script_read_file(s.get(), &text), nullptr);
    EXPECT_EQ(std::string(text), body);
    free(text);
    // a directory opens but cannot be read: an error, never a short text
    script_ptr d(rman_script_new(nullptr, dir.c_str()));
    // Reading reports its errors under area 2049, while the syntax errors of a parse carry 2048.
    tqv_error_t err = rman_script_read_file(d.get(), &text);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->area, 2049);
    EXPECT_EQ(err->code, 16);
    tqv_error_destroy(err);
    // The same unreadable path through the parser: the read error comes out with its code, and the
    // model stays empty instead of looking like a script with no statements.
    err = rman_parse(d.get());
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 16);
    EXPECT_EQ(d->first, nullptr);
    tqv_error_destroy(err);
    // A missing file gets a different message from each entry point: 24593 when it is read as
    // text, 127854 when it is parsed, and the latter names the path.
    script_ptr missing(rman_script_new(nullptr, (dir + "/none").c_str()));
    err = rman_script_read_file(missing.get(), &text);
    EXPECT_EQ(msgnum(err), 24593);
    tqv_error_destroy(err);
    err = rman_parse(missing.get());
    EXPECT_EQ(msgnum(err), 127854);
    EXPECT_EQ(error_text(err), "The file " + dir + "/none could not be opened.");
    tqv_error_destroy(err);
    // a file above the cap is refused before anything is read
    const std::string huge = dir + "/huge.rcv";
    std::ofstream(huge).close();
    // truncate() extends the empty file to one byte more than the cap without writing data, so the
    // test is quick and on common file systems takes hardly any disk space.
    ASSERT_EQ(truncate(huge.c_str(), RMAN_SCRIPT_MAX_BYTES + 1), 0);
    script_ptr h(rman_script_new(nullptr, huge.c_str()));
    err = rman_script_read_file(h.get(), &text);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 16);
    // The directory above also failed with code 16, so the message number is what shows that the
    // size was the reason.
    EXPECT_EQ(msgnum(err), 65094);
    tqv_error_destroy(err);
    unlink(huge.c_str());
    // an empty file gives an empty text
    std::ofstream(dir + "/empty.rcv").flush();
    script_ptr e(rman_script_new(nullptr, (dir + "/empty.rcv").c_str()));
    // An empty file is a success and gives a real empty string, not a null pointer; the comparison
    // below would fail on null.
    ASSERT_EQ(rman_script_read_file(e.get(), &text), nullptr);
    EXPECT_STREQ(text, "");
    free(text);
}

// Flattens an attribute for comparison: its values joined by commas, as in "users,tools". An
// attribute that is missing gives "(absent)" and one without values gives "", so a test can tell
// whether the translation left a name out or set it to nothing.
std::string value_of(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    if (!a)
        return "(absent)";
    std::string out;
    for (const val *v = a->values; v; v = v->next)
        out += std::string(out.empty() ? "" : ",") + v->text;
    return out;
}

// A wizard script translates into attributes that write the same script.
TEST_F(RmanScript, WizardAttributesRoundTrip)
{
    // Each attribute is its name, its values and a null that ends them; BKUP_TBS has two values.
    // One more null ends the whole list, hence the two at the end of the call.
    attr *wizard = attrlist_build("DB_USER", "rman", nullptr, "DB_PASSWORD", "pw", nullptr,
                                  "DB_INSTANCE", "orcl", nullptr, "NUM_CHANNELS", "2", nullptr,
                                  "BKUP_TYPE", "cumulative", nullptr, "BKUP_LEVEL", "1", nullptr,
                                  "SKIP_OPTIONS", "offline", nullptr, "BKUP_DB", "FALSE", nullptr,
                                  "BKUP_TBS", "users", "tools", nullptr, "BKUP_DF", "4", nullptr,
                                  "BKUP_FORMAT", "%d_%U", nullptr, "BKUP_TAG", "nightly", nullptr,
                                  "INCLUDECF", "TRUE", nullptr, "INCLUDEARCH", "TRUE", nullptr,
                                  "FILESPERSET", "4", nullptr, "QVR_PARMS",
                                  "QVR_CLIENT=db1, QVR_DEBUG_LEVEL=3", nullptr, nullptr);
    char *text = nullptr;
    tqv_error_t err = rman_xlate_attrlist_to_rman_script(nullptr, wizard, 1, &text);
    ASSERT_EQ(err, nullptr) << error_text(err);
    const std::string generated = text;
    free(text);
    // The three searches show where the settings land. QVR_PARMS is split: the debug level goes
    // into the channel's PARMS, the client name into its SEND. The way back has to join both
    // places into the one value the wizard started with.
    EXPECT_NE(generated.find("incremental level = 1 cumulative"), std::string::npos);
    EXPECT_NE(generated.find("parms = 'ENV=(QVR_DEBUG_LEVEL=3)'"), std::string::npos);
    EXPECT_NE(generated.find("send 'QVR_ENV=(QVR_CLIENT=db1)'"), std::string::npos);

    script_ptr s = parse(generated, &err);
    ASSERT_EQ(err, nullptr) << generated << error_text(err);
    attr *back = nullptr;
    char *pool = nullptr;
    err = rman_xlate_rman_script_to_attrlist(s.get(), &back, 0, &pool);
    ASSERT_EQ(err, nullptr) << error_text(err);
    // FALSE means the wizard can hold the whole script. If the generator wrote anything the
    // translator cannot express, the flag would change here before any single value differed.
    EXPECT_EQ(value_of(back, "RMAN_SCRIPT_TEMPLATE"), "FALSE");
    for (const char *name :
         {"DB_USER", "DB_PASSWORD", "DB_INSTANCE", "NUM_CHANNELS", "BKUP_TYPE", "BKUP_LEVEL",
          "SKIP_OPTIONS", "BKUP_DB", "BKUP_TBS", "BKUP_DF", "BKUP_FORMAT", "BKUP_TAG", "INCLUDECF",
          "INCLUDEARCH", "FILESPERSET", "QVR_PARMS"})
        EXPECT_EQ(value_of(back, name), value_of(wizard, name)) << name;
    // The name is present but has no text, because the script connects to no catalog; a missing
    // attribute would read "(absent)".
    EXPECT_EQ(value_of(back, "CAT_USER"), "");
    // the text the attributes make again is the generated one without connections
    char *again = nullptr;
    ASSERT_EQ(rman_xlate_attrlist_to_rman_script(nullptr, wizard, 0, &again), nullptr);
    // The script kept in the attributes is the one without CONNECT statements. The password still
    // comes back, but only in DB_PASSWORD, which the loop above compares.
    EXPECT_EQ(value_of(back, "RMAN_SCRIPT"), again);
    free(again);
    free(pool);
    attrlist_free(back);
    attrlist_free(wizard);
}

// Values that cannot be written into a script as they stand are refused.
TEST_F(RmanScript, UnwritableWizardValuesAreRefused)
{
    struct Row {
        // Values go into quoted strings or stand bare in the script. A quote in BKUP_TAG would
        // close its string and let "host" start a new statement, "4 skip" would add an operand
        // after the number, and a slash in DB_USER would move the border between user and
        // password.
        const char *name, *value;
        // NUM_CHANNELS has two refusals: 32766 reads as a number but is too many and gives 75453,
        // while 0, "abc" and twenty nines, too long for 64 bits, give 65587.
        int msg;
    } rows[] = {
        {"BKUP_TAG", "a'; host 'rm -rf /", 0},
        {"BKUP_FORMAT", "%U\nbackup", 0},
        {"FILESPERSET", "4 skip", 0},
        {"BKUP_LEVEL", "0; sql", 0},
        {"BKUP_TBS", "users'", 0},
        {"SKIP_OPTIONS", "offline; x", 0},
        {"DB_PASSWORD", "p'w", 0},
        {"DB_USER", "a/b", 0},
        {"DB_USER", nullptr, 65584},
        {"NUM_CHANNELS", "32766", 75453},
        {"NUM_CHANNELS", "0", 65587},
        {"NUM_CHANNELS", "abc", 65587},
        {"NUM_CHANNELS", "99999999999999999999", 65587},
    };
    for (const Row &r : rows) {
        // Apart from the row's setting the list is the same each time and asks for a plain level 0
        // backup of the database, so a refusal points to the value under test. Names followed
        // directly by null are present without a value.
        attr *wizard = attrlist_build("DB_USER", "rman", nullptr, "DB_PASSWORD", "pw", nullptr,
                                      "DB_INSTANCE", "orcl", nullptr, "NUM_CHANNELS", "1", nullptr,
                                      "BKUP_TYPE", "incremental", nullptr, "BKUP_LEVEL", "0",
                                      nullptr, "SKIP_OPTIONS", nullptr, "BKUP_DB", "TRUE", nullptr,
                                      "BKUP_TBS", nullptr, "BKUP_DF", nullptr, "BKUP_FORMAT",
                                      nullptr, "BKUP_TAG", nullptr, "INCLUDECF", "FALSE", nullptr,
                                      "INCLUDEARCH", "FALSE", nullptr, "FILESPERSET", nullptr,
                                      "QVR_PARMS", nullptr, nullptr);
        attrlist_set(&wizard, r.name, r.value);
        char *text = nullptr;
        tqv_error_t err = rman_xlate_attrlist_to_rman_script(nullptr, wizard, 1, &text);
        ASSERT_NE(err, nullptr) << r.name << "=" << r.value;
        EXPECT_EQ(err->area, 2050);
        EXPECT_EQ(err->code, 15);
        EXPECT_EQ(msgnum(err), r.msg) << r.name;
        // No text is handed out together with an error, so the failing path has nothing to free.
        EXPECT_EQ(text, nullptr);
        tqv_error_destroy(err);
        attrlist_free(wizard);
    }
}

// Scripts the wizard cannot express stay text; the findings of the walk.
TEST_F(RmanScript, InformationFlagsWhatTheWizardCannotHold)
{
    struct Row {
        const char *script;
        // Inconsistent marks commands that disagree, such as a tag on one BACKUP and not on the
        // next, or debug levels 1 and 2 on two channels. Unsupported marks what the wizard has no
        // field for, such as "until sequence 4". A BACKUP that names the unallocated channel t9
        // sets both.
        int inconsistent, unsupported;
        // Counts the channels a BACKUP can use. A channel released before the BACKUP drops out, so
        // two allocated and one released give 1. Run blocks are not added together: blocks with 1
        // and 3 channels give 3, not 4.
        uint64_t channels;
    } rows[] = {
        {"connect target 'a/b@c';\nrun { allocate channel t1 type sbt; allocate channel t2 type "
         "sbt; backup database; release channel t1; release channel t2; }",
         0, 0, 2},
        {"connect target 'a/b@c';\nrun { allocate channel t1 type sbt; allocate channel t2 type "
         "sbt; release channel t1; backup database; }",
         0, 0, 1},
        {"connect target 'a/b@c';\nrun { allocate channel t1 type sbt; backup database; }\n"
         "run { allocate channel t1 type sbt; allocate channel t2 type sbt; allocate channel t3 "
         "type sbt; backup database; }",
         0, 0, 3},
        {"connect target 'a/b@c';\nrun { allocate channel t1 type sbt parms "
         "'ENV=(QVR_DEBUG_LEVEL=1)'; allocate channel t2 type sbt parms "
         "'ENV=(QVR_DEBUG_LEVEL=2)'; backup database; }",
         1, 0, 2},
        {"connect target 'a/b@c';\nbackup database tablespace users;", 1, 0, 0},
        {"connect target 'a/b@c';\nbackup tablespace users database;", 0, 0, 0},
        {"connect target 'a/b@c';\nbackup tag a database;\nbackup database;", 1, 0, 0},
        {"connect target 'a/b@c';\nrun { allocate channel t1 type sbt format 'a'; backup format "
         "'b' database; }",
         1, 0, 1},
        {"connect target 'a/b@c';\nrun { allocate channel t1 type sbt; backup channel t9 "
         "database; }",
         1, 1, 1},
        {"connect target 'a/b@c';\nrun { allocate channel t1 type sbt; backup database; send "
         "'QVR_ENV=(NEW=1)'; }",
         1, 0, 1},
        {"connect target 'a/b@c';\nrun { allocate channel t1 type sbt; send 'QVR_ENV=(NEW=1)'; "
         "backup database; }",
         0, 0, 1},
        {"connect target 'a/b@c';\nbackup (datafile 1 tag a) (datafile 2 tag a);", 0, 0, 0},
        {"connect target 'a/b@c';\nbackup (datafile 1 tag a) (datafile 2 tag b);", 1, 0, 0},
        {"connect target 'a/b@c';\nbackup (datafile 1 filesperset 2) (datafile 2 tag a);", 1, 0, 0},
        {"connect target 'a/b@c';\nbackup archivelog all;", 0, 0, 0},
        {"connect target 'a/b@c';\nbackup archivelog until sequence 4;", 0, 1, 0},
    };
    for (const Row &r : rows) {
        const auto info = xlated(r.script);
        ASSERT_NE(info, nullptr) << r.script;
        EXPECT_EQ(info->inconsistent_entries, r.inconsistent) << r.script;
        EXPECT_EQ(info->unsupported_parms, r.unsupported) << r.script;
        EXPECT_EQ(info->num_channels, r.channels) << r.script;
        EXPECT_STREQ(info->target_user, "a");
    }
    // errors of the walk
    struct Bad {
        // These scripts are valid for the parser and fail in the walk over the model. A plain
        // "connect target;" parses, for example, but gives the walk no credentials to work with.
        const char *script;
        int code, msg;
    } bad[] = {
        {"run { allocate channel t1 type sbt; connect target 'a/b@c'; }", 2055, 65876},
        {"connect target;", 2051, 68577},
        {"connect target 'a/b@c';\nrun { allocate channel t1 type disk; }", 15, 65101},
        // the channels read before the refused one are released (ASan)
        {"connect target 'a/b@c';\nrun { allocate channel t1 type sbt parms "
         "'ENV=(QVR_DEBUG_LEVEL=1)'; allocate channel t2 type disk; }",
         15, 65101},
        {"connect target 'a/b@c';\nbackup device type disk database;", 15, 65878},
    };
    for (const Bad &b : bad) {
        tqv_error_t err = nullptr;
        script_ptr s = parse(b.script, &err);
        // The parse has to succeed, otherwise the error checked below could come from the parser
        // and the walk would go untested.
        ASSERT_EQ(err, nullptr) << b.script;
        rman_xlate_info_t *info = nullptr;
        err = rman_xlate_info(s.get(), &info);
        ASSERT_NE(err, nullptr) << b.script;
        EXPECT_EQ(err->code, b.code) << b.script;
        EXPECT_EQ(msgnum(err), b.msg) << b.script;
        tqv_error_destroy(err);
        // Released after the error too, so that anything the failed walk left in info does not
        // leak from one row to the next.
        rman_xlate_info_free(info);
    }
    // a channel's own connection emptied in the model is no credential
    tqv_error_t err = nullptr;
    script_ptr s = parse("run { allocate channel t1 type sbt connect 'u/p@s'; }", &err);
    ASSERT_EQ(err, nullptr);
    auto *a = static_cast<rman_allocate_channel *>(s->first->first->record);
    auto *c = static_cast<alloc_connect *>(a->operands->first->value);
    // The user name is shortened in place, after the parser has accepted the connection. This
    // reaches the walk's own check of the credentials, which has to hold without relying on the
    // parser.
    c->user[0] = '\0';
    rman_xlate_info_t *info = nullptr;
    err = rman_xlate_info(s.get(), &info);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->area, 2050);
    EXPECT_EQ(err->code, 1);
    tqv_error_destroy(err);
    rman_xlate_info_free(info);
}

// The backup type and level the commands agree on, and the environment the
// used channels share (their PARMS without the debug pair, their SEND whole).
TEST_F(RmanScript, InformationHoldsTheSettingsTheCommandsAgreeOn)
{
    struct Row {
        const char *script;
        // The type is 1 for full, 2 for incremental and 3 for cumulative, and 0 when no command
        // gives one. When levels 1 and 2 disagree, the level of the later command is reported
        // along with the inconsistent flag.
        uint64_t type, level;
        // The last two are gathered over all commands: one BACKUP of the database and another of
        // the archive logs set both, although neither command names both.
        int inconsistent, unsupported, database, archivelog;
    } rows[] = {
        {"backup full database;", 1, 0, 0, 0, 1, 0},
        {"backup incremental level 1 cumulative database;", 3, 1, 0, 0, 1, 0},
        {"backup incremental level 2 database;\nbackup incremental level 2 archivelog all;", 2, 2,
         0, 0, 1, 1},
        {"backup incremental level 1 database;\nbackup incremental level 2 database;", 2, 2, 1, 0,
         1, 0},
        {"backup incremental from scn 5 archivelog all;", 0, 0, 0, 1, 0, 1},
        // a format given by one BACKUP and not by the other
        {"backup format 'a' database;\nbackup archivelog all;", 0, 0, 1, 0, 1, 1},
    };
    for (const Row &r : rows) {
        // The CONNECT line gives the walk its credentials, so the rows can hold BACKUP commands
        // alone and need no run block or channel.
        const auto info = xlated(std::string("connect target 'a/b@c';\n") + r.script);
        ASSERT_NE(info, nullptr) << r.script;
        EXPECT_EQ(info->backup_type, r.type) << r.script;
        EXPECT_EQ(info->backup_level, r.level) << r.script;
        EXPECT_EQ(info->inconsistent_entries, r.inconsistent) << r.script;
        EXPECT_EQ(info->unsupported_parms, r.unsupported) << r.script;
        EXPECT_EQ(info->database, r.database) << r.script;
        EXPECT_EQ(info->archivelog, r.archivelog) << r.script;
    }
    // the channels' own connection is the target's without a CONNECT TARGET
    const auto own = xlated("run { allocate channel t1 type sbt connect 'u/p@s'; allocate channel "
                            "t2 type sbt connect 'u/p@s'; backup database; }");
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own->target_user, "u");
    EXPECT_STREQ(own->target_password, "p");
    EXPECT_STREQ(own->target_service, "s");
    std::string names;
    for (const val *v = own->channels; v; v = v->next)
        names += std::string(names.empty() ? "" : ",") + v->text;
    // The list runs from the last channel allocated to the first, so t2 stands before t1. Code
    // that needs the script's order has to reverse it.
    EXPECT_EQ(names, "t2,t1");
    // files per set given inside each parenthesised list of the command
    const auto per_spec = xlated("connect target 'a/b@c';\nbackup (datafile 1 filesperset 4) "
                                 "(datafile 2 filesperset 4);");
    ASSERT_NE(per_spec, nullptr);
    EXPECT_EQ(per_spec->inconsistent_entries, 0);
    // The flag says that a value was given at all. Both lists say 4, so the command counts as
    // consistent and reports 4 as if it had been written once for the whole BACKUP.
    EXPECT_EQ(per_spec->filesperset_flag, 1);
    EXPECT_EQ(per_spec->filesperset, 4u);
    // The script puts one debug variable in each place: QVR_DEBUG_FILE in PARMS, where it is
    // dropped, and QVR_DEBUG_LEVEL in SEND, where it has to survive. Filtering both places alike
    // would fail one of the checks below.
    const auto info = xlated(
        "connect target 'a/b@c';\nrun { allocate channel t1 type sbt parms "
        "'ENV=(QVR_DEBUG_FILE=/x,QVR_SERVER=s)' send 'ENV=(QVR_DEBUG_LEVEL=5,QVR_CLIENT=c)'; "
        "backup database; }");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(attrlist_find(info->send_parms, "QVR_DEBUG_FILE"), nullptr);
    // std::pair is spelled out so that the string literals decay to pointers. The three elements
    // then share one type, which the braced list needs although the names differ in length.
    for (const auto &[name, value] : {std::pair{"QVR_SERVER", "s"}, std::pair{"QVR_CLIENT", "c"},
                                      std::pair{"QVR_DEBUG_LEVEL", "5"}}) {
        const attr *a = attrlist_find(info->send_parms, name);
        ASSERT_NE(a, nullptr) << name;
        ASSERT_NE(a->values, nullptr) << name;
        EXPECT_STREQ(a->values->text, value) << name;
    }
}

// Each step of the gathering enters and leaves the script's log.
TEST_F(RmanScript, InformationLogsEveryStep)
{
    const std::string log = dir + "/info.log", path = dir + "/logged.rcv";
    tqv_logger_t logger = tqv_logger_create(log.c_str(), TQV_LOG_NEWLINE | TQV_LOG_ENTRY_EXIT, 9);
    // The script is made to reach the deeper steps: a datafile given by name leads to the path
    // step, and the tag to the operand step. The file does not exist, and the walk still has to
    // succeed. There is no SEND in the script, yet its step is expected in the log as well.
    std::ofstream(path) << "connect target 'a/b@c';\nrun { allocate channel t1 type sbt; "
                           "backup datafile '/nowhere/a.dbf' tag t; }\n";
    // Built by hand because parse() passes a null logger, and this test needs the script to carry
    // one.
    script_ptr s(rman_script_new(logger, path.c_str()));
    tqv_error_t err = rman_parse(s.get());
    ASSERT_EQ(err, nullptr) << error_text(err);
    rman_xlate_info_t *info = nullptr;
    err = rman_xlate_info(s.get(), &info);
    EXPECT_EQ(err, nullptr) << error_text(err);
    tqv_error_destroy(err);
    rman_xlate_info_free(info);
    // The script was given the logger, so it goes first; destroying the logger next closes the log
    // before the test reads it.
    s.reset();
    tqv_logger_destroy(logger);
    const std::string text = testutil::read_file(log);
    for (const char *step :
         {"rman_xlate_info", "rman_xlate_gather_CONNECT_info",
          "rman_xlate_gather_ALLOCATE_CHANNEL_info", "rman_xlate_gather_BACKUP_info",
          "rman_xlate_gather_BACKUP_operand_info", "rman_xlate_gather_BACKUP_spec_info",
          "rman_xlate_gather_BACKUP_spec_operand_info", "rman_xlate_add_datafile_paths",
          "rman_xlate_gather_SEND_info"})
        EXPECT_NE(text.find(std::string(step) + ": Entering."), std::string::npos) << step;
}

// An untranslatable script stays text without credentials; a proxy and a
// channel SEND in a template are refused.
TEST_F(RmanScript, TemplatesKeepTheirTextWithoutCredentials)
{
    struct Row {
        const char *script;
        int code, msg;
        // Null in the rows that are refused, since the flag is compared only when code is 0. In
        // the first row "list backup" is what the wizard cannot express, and so the script stays a
        // template.
        const char *template_flag;
    } rows[] = {
        {"connect target 'sys/secret@db';\nlist backup;\nbackup database;", 0, 0, "TRUE"},
        {"connect target 'sys/secret@db';\nbackup proxy database;", 15, 71975, nullptr},
        {"connect target 'sys/secret@db';\nlist backup;\nrun { allocate channel t1 type sbt send "
         "'QVR_ENV=(A=B)'; backup database; }",
         2038, 71976, nullptr},
    };
    for (const Row &r : rows) {
        tqv_error_t err = nullptr;
        script_ptr s = parse(r.script, &err);
        ASSERT_EQ(err, nullptr) << r.script;
        attr *attrs = nullptr;
        // The pool is not wanted here, so null is passed for it; the migration test shows the call
        // with a real pointer.
        err = rman_xlate_rman_script_to_attrlist(s.get(), &attrs, 0, nullptr);
        if (r.code) {
            ASSERT_NE(err, nullptr) << r.script;
            EXPECT_EQ(err->code, r.code);
            EXPECT_EQ(msgnum(err), r.msg);
        } else {
            ASSERT_EQ(err, nullptr) << error_text(err);
            EXPECT_EQ(value_of(attrs, "RMAN_SCRIPT_TEMPLATE"), r.template_flag);
            // The CONNECT statement is gone from the kept text. Its password is found only in the
            // DB_PASSWORD attribute checked next, so the script text can be shown or stored
            // without it.
            EXPECT_EQ(value_of(attrs, "RMAN_SCRIPT"), "list backup ; \n\nbackup ( database ) ; \n");
            EXPECT_EQ(value_of(attrs, "DB_PASSWORD"), "secret");
        }
        tqv_error_destroy(err);
        attrlist_free(attrs);
    }
}

// The migration rules take server-side variables out of the environment.
TEST_F(RmanScript, MigrationTakesServerVariablesOut)
{
    const char *script = "connect target 'a/b@c';\nrun { allocate channel t1 type sbt; send "
                         "'QVR_ENV=(QVR_SERVER=s,QVR_DATA_VOLUME_POOL=p1,QVR_CLIENT=h)'; backup "
                         "database; }";
    struct Row {
        // The rule for the pool variable starts at 7610. One below, it stays among the parameters
        // and no pool is reported; from 7610 it leaves them and p1 comes back through the separate
        // pointer. QVR_SERVER is taken out on both sides of that border.
        int version;
        const char *parms, *pool;
    } rows[] = {
        {7609, "QVR_CLIENT=h, QVR_DATA_VOLUME_POOL=p1", ""},
        {7610, "QVR_CLIENT=h", "p1"},
    };
    for (const Row &r : rows) {
        tqv_error_t err = nullptr;
        script_ptr s = parse(script, &err);
        ASSERT_EQ(err, nullptr);
        attr *attrs = nullptr;
        char *pool = nullptr;
        err = rman_xlate_rman_script_to_attrlist(s.get(), &attrs, r.version, &pool);
        ASSERT_EQ(err, nullptr) << error_text(err);
        EXPECT_EQ(value_of(attrs, "QVR_PARMS"), r.parms) << r.version;
        // A null pool and an empty one are treated as equal, because the rows only say whether a
        // pool was found.
        EXPECT_EQ(std::string(pool ? pool : ""), r.pool);
        free(pool);
        attrlist_free(attrs);
    }
}

// The connection file gives its credentials only.
TEST_F(RmanScript, ConnectionFileGivesCredentials)
{
    tqv_error_t err = nullptr;
    script_ptr s = parse("connect target 'sys/t@db';\nconnect catalog 'rco/c@cat';\n", &err);
    ASSERT_EQ(err, nullptr);
    attr *attrs = nullptr;
    ASSERT_EQ(rman_xlate_rman_connect_file_to_attrlist(s.get(), &attrs), nullptr);
    EXPECT_EQ(value_of(attrs, "DB_PASSWORD"), "t");
    EXPECT_EQ(value_of(attrs, "CAT_PASSWORD"), "c");
    EXPECT_EQ(value_of(attrs, "CAT_INSTANCE"), "cat");
    attrlist_free(attrs);
    // An empty text parses without error, so it is the translation that has to notice that no
    // connection was given.
    script_ptr empty = parse("", &err);
    err = rman_xlate_rman_connect_file_to_attrlist(empty.get(), &attrs);
    EXPECT_EQ(msgnum(err), 92931);
    tqv_error_destroy(err);
}

// Datafile names enter the wizard's view through their links; a name that
// resolves nowhere keeps its command's names out.
TEST_F(RmanScript, InformationResolvesDatafileNames)
{
    ASSERT_EQ(mkdir((dir + "/u01").c_str(), 0700), 0);
    ASSERT_EQ(symlink((dir + "/u01").c_str(), (dir + "/data").c_str()), 0);
    const std::string real = dir + "/u01/users01.dbf", link = dir + "/data/users01.dbf";
    // The file has to exist, because a name that leads nowhere is counted as unresolved and not
    // added.
    std::ofstream(real) << "x";
    struct Row {
        std::string script;
        // In the second row gone.dbf cannot be resolved. That keeps out the good name beside it as
        // well, while the file number 4, which needs no lookup, stays.
        int unresolved;
        std::string datafiles;
    } rows[] = {
        {"backup datafile 4, '" + link + "';", 0, real + ",4"},
        {"backup datafile 4, '" + link + "', '" + dir + "/gone.dbf';", 1, "4"},
    };
    for (const Row &r : rows) {
        const auto info = xlated("connect target 'a/b@c';\n" + r.script);
        ASSERT_NE(info, nullptr) << r.script;
        EXPECT_EQ(info->unresolved_paths, r.unresolved) << r.script;
        std::string got;
        for (const val *v = info->datafiles; v; v = v->next)
            got += (got.empty() ? "" : ",") + std::string(v->text);
        // The resolved path is expected before the number, although the script gives 4 first. It
        // is also the path through u01, not the one through the link that the script used.
        EXPECT_EQ(got, r.datafiles) << r.script;
    }
}

// A parse leaves no descriptor open and no converted copy of the script behind.
TEST_F(RmanScript, ParseLeavesNothingBehind)
{
    // Counts the directory entries whose names start with prefix; an empty prefix matches them
    // all. The total for /proc/self/fd includes "." and ".." and the descriptor opendir itself
    // holds, but these are the same in each count and cancel out in the comparison. The name hides
    // the fixture's counter only inside this test; parse() still uses the member.
    auto count = [](const std::string &where, const std::string &prefix) {
        int n = 0;
        if (DIR *d = opendir(where.c_str())) {
            while (const dirent *e = readdir(d))
                n += std::string(e->d_name).rfind(prefix, 0) == 0;
            closedir(d);
        }
        return n;
    };
    const std::string copies = find_qvrapps_tmpdir().shown();
    // The process number is part of the name, so copies made by other test processes running at
    // the same time do not disturb the count.
    const std::string mine = "tmp_utf8file." + std::to_string(getpid()) + ".";
    // Both counts are taken before the first parse and serve as the baseline for the two texts.
    const int fds = count("/proc/self/fd", ""), left = count(copies, mine);
    // One text that parses and one that fails, because the error path leaves the parser at a
    // different point and has to clean up as well.
    for (const char *text : {"backup database;", "foo k;"}) {
        tqv_error_t err = nullptr;
        script_ptr s = parse(text, &err);
        tqv_error_destroy(err);
        // The model is still alive here, so this also shows that a parsed script does not keep its
        // file open until it is freed.
        EXPECT_EQ(count("/proc/self/fd", ""), fds) << text;
        EXPECT_EQ(count(copies, mine), left) << text;
    }
}

}  // namespace
