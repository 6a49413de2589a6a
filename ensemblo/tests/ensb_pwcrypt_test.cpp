// krixpwcrypt run on a terminal as an administrator runs it: the prompts
// answered, both file forms updated, the refusals with their numbers, and the
// stored value decrypting to the password typed.
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ensemblo/ensb_cmd.h"
#include "module/app/tqv_client.h"
#include "testutil/testfiles.h"

namespace {

struct Answer {
    const char *after;  // output text that asks
    const char *reply;
};

struct ToolRun {
    // -1 means that no exit code is known: the tool did not start, was killed, or ended by a
    // signal.
    int status = -1;
    std::string output;
};

// Runs the tool on a terminal, replying to each prompt in turn; every wait
// ends after 60 s so a tool that never asks cannot hang the test.
ToolRun pwcrypt(const std::vector<std::string> &args, const std::vector<Answer> &answers)
{
    // Being static, this directory is made once and shared by all runs of the tool in this
    // process.
    static std::string sysroot = testutil::make_temp_dir("ensbpwroot.");
    // The tool sees these three variables and nothing of the test's own environment. LANG=C keeps
    // a translated message from upsetting the text comparisons.
    std::vector<std::string> env_text = {"KRIX_SYSROOT=" + sysroot, "PATH=/usr/bin:/bin", "LANG=C"};
    // argv and envp hold pointers into args and env_text, so neither vector may be changed between
    // here and the start of the tool.
    std::vector<char *> argv = {const_cast<char *>(KRIXPWCRYPT)}, envp;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string &e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    ToolRun run;
    pid_t pid = -1;
    int terminal = -1;
    EXPECT_EQ(ensb_pty_run(nullptr, nullptr, argv.data(), envp.data(), &pid, &terminal), nullptr);
    // pid keeps its -1 when the start failed; the caller then gets status -1 and whatever output
    // there is, which is none.
    if (pid <= 0)
        return run;
    // next is the answer whose prompt is awaited and searched is where the unread output begins.
    // Without searched, a prompt that comes twice would be found at its first place again and be
    // answered too early.
    size_t next = 0, searched = 0;
    // 600 rounds with a poll of at most 100 ms each make up the 60 seconds. The read is made even
    // when poll saw nothing, so the limit depends on a terminal descriptor that does not block.
    for (int rounds = 0; rounds < 600; rounds++) {
        struct pollfd p {
            terminal, POLLIN, 0
        };
        poll(&p, 1, 100);
        char buf[4096];
        ssize_t n = read(terminal, buf, sizeof buf);
        if (n > 0)
            run.output.append(buf, static_cast<size_t>(n));
        if (next < answers.size()) {
            size_t at = run.output.find(answers[next].after, searched);
            if (at != std::string::npos) {
                // The next search starts behind the prompt just answered: a first "Enter
                // password:" at offset 0 is 15 characters long, so the search goes on from 15. One
                // answer at most is sent in a round; answers that are never asked for are simply
                // left over.
                searched = at + strlen(answers[next].after);
                std::string line = std::string(answers[next].reply) + "\n";
                EXPECT_EQ(write(terminal, line.data(), line.size()),
                          static_cast<ssize_t>(line.size()));
                next++;
            }
        }
        // The exit is looked for only when a read brought nothing, so the tool's last output is
        // collected before the loop ends. While the tool still runs, waitpid returns 0 and leaves
        // status at -1.
        if (n <= 0 && waitpid(pid, &run.status, WNOHANG) == pid)
            break;
    }
    // A status still at -1 means the child was not reaped. It is killed and waited for, so neither
    // a running tool nor a zombie stays behind.
    if (run.status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, &run.status, 0);
    }
    close(terminal);
    // From here on status is the exit code instead of the raw wait status. An exit code has eight
    // bits, so a tool that exits with -1 shows up as the 255 in the tables below; an end by signal
    // gives -1.
    run.status = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
    return run;
}

const std::vector<Answer> Twice = {{"Enter password:", "pg-Secret&1"},
                                   {"Confirm password:", "pg-Secret&1"}};

// The decrypted value of a line "NAME=\"...\"" or an element <NAME>"..."</NAME>.
std::string stored(const std::string &text, const std::string &name)
{
    // The NAME=" form is tried first and the element form second. For USER_PSWD, nine characters
    // long, the value starts 9 + 2 = 11 behind the match in the first form and 9 + 3 = 12 in the
    // second. If neither is there the result is empty, and so is it for a value without quotes.
    size_t at = text.find(name + "=\"");
    size_t start = at == std::string::npos ? std::string::npos : at + name.size() + 2;
    if (start == std::string::npos) {
        at = text.find("<" + name + ">\"");
        if (at == std::string::npos)
            return "";
        start = at + name.size() + 3;
    }
    std::string encrypted = text.substr(start, text.find('"', start) - start);
    char *clear = nullptr;
    // The test decrypts in its own process, so a value that only looks encrypted does not pass. A
    // failed decryption is reported with the stored text.
    EXPECT_EQ(tqv_decrypt(nullptr, encrypted.c_str(), &clear), nullptr) << encrypted;
    std::string value = clear ? clear : "";
    free(clear);
    return value;
}

// Each object gets a fresh directory, so two files may have the same name and a listing of the
// directory shows what the tool left there. dir must stay declared before path, because path is
// built from it and members are initialised in the order of declaration.
struct File {
    std::string dir = testutil::make_temp_dir("ensbpw.");
    std::string path;
    File(const std::string &name, const std::string &text, mode_t mode = 0600)
        : path(dir + "/" + name)
    {
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the tool runs. The chmod then sets the mode whatever the umask is.
        std::ofstream(path, std::ios::binary) << text;
        chmod(path.c_str(), mode);
    }
    std::string text() const { return testutil::read_file(path); }
};

TEST(PwCrypt, AnEnsbDocumentGainsThePasswordAndAnEmptyPrompt)
{
    File cfg("ensb.xml",
             "<?xml version=\"1.0\"?>\n<ENSB>\n\t<QVR_OS_USER>postgres</QVR_OS_USER>\n"
             "\t<BACKUP>\n\t\t<QVR_BACKUP_SCRIPT>/opt/b.sh</QVR_BACKUP_SCRIPT>\n\t</BACKUP>\n"
             "</ENSB>\n",
             0640);
    // The owner and group differ from those of the root caller, so a tool that writes a new file
    // without carrying them over is noticed below.
    chown(cfg.path.c_str(), 101, 104);
    ToolRun run = pwcrypt({"-P", "-z", cfg.path}, Twice);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Configuration file '" + cfg.path + "' was updated successfully."),
              std::string::npos)
        << run.output;
    std::string text = cfg.text();
    EXPECT_EQ(stored(text, "USER_PSWD"), "pg-Secret&1") << text;
    // The document had neither element. Both are expected inside BACKUP, with the prompt at that
    // section's indentation of two tabs.
    EXPECT_NE(text.find("\t\t<USER_PSWD_PROMPT/>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("<QVR_BACKUP_SCRIPT>/opt/b.sh</QVR_BACKUP_SCRIPT>"), std::string::npos);
    int count_status = -1;
    // xmllint parses the whole document, so this also shows that the result is still well-formed
    // XML.
    EXPECT_EQ(testutil::run_output("xmllint --xpath 'count(/ENSB/BACKUP/USER_PSWD)' " + cfg.path,
                                   &count_status),
              "1\n");
    struct stat st {};
    ASSERT_EQ(stat(cfg.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 101u);
    EXPECT_EQ(st.st_gid, 104u);
    // The listing holds nothing else, so no temporary or saved copy stays beside the file.
    EXPECT_EQ(testutil::run_output("ls " + cfg.dir), "ensb.xml\n");
    // A second run replaces the value where it stands and adds nothing.
    const std::vector<Answer> other = {{"Enter password:", "second"},
                                       {"Confirm password:", "second"}};
    ASSERT_EQ(pwcrypt({"-P", "-z", cfg.path}, other).status, 0);
    EXPECT_EQ(stored(cfg.text(), "USER_PSWD"), "second");
    EXPECT_EQ(testutil::run_output("xmllint --xpath 'count(//USER_PSWD)' " + cfg.path), "1\n");
    EXPECT_EQ(testutil::run_output("xmllint --xpath 'count(//USER_PSWD_PROMPT)' " + cfg.path),
              "1\n");
}

TEST(PwCrypt, APasswordAtTheRootIsUpdatedThere)
{
    // The old value has no quotes, so stored() would return an empty string if the tool had left
    // it alone. The password stands at the root and the prompt inside BACKUP, and each is expected
    // to stay a single element.
    File cfg("ensb.xml", "<ENSB>\n<USER_PSWD>old</USER_PSWD>\n<BACKUP>\n"
                         "<USER_PSWD_PROMPT>Password:</USER_PSWD_PROMPT>\n</BACKUP>\n</ENSB>\n");
    ASSERT_EQ(pwcrypt({"-P", "-z", cfg.path}, Twice).status, 0);
    std::string text = cfg.text();
    EXPECT_EQ(stored(text, "USER_PSWD"), "pg-Secret&1");
    EXPECT_EQ(testutil::run_output("xmllint --xpath 'count(/ENSB/USER_PSWD)' " + cfg.path), "1\n");
    EXPECT_EQ(testutil::run_output("xmllint --xpath 'count(//USER_PSWD_PROMPT)' " + cfg.path),
              "1\n");
}

TEST(PwCrypt, TraditionalFilesWithAndWithoutInstances)
{
    File plain("app.cfg", "QVR_SERVER=backup1\nQVR_CLIENT = c1\n");
    ASSERT_EQ(pwcrypt({"-P", "-z", plain.path}, Twice).status, 0);
    EXPECT_EQ(stored(plain.text(), "USER_PSWD"), "pg-Secret&1");
    // The other settings must come through the update unchanged.
    EXPECT_NE(plain.text().find("QVR_SERVER=backup1\n"), std::string::npos);

    File iq("iq.cfg", "QVR_SERVER=backup1\n");
    // With -P iq the tool asks about a second password after the first. A y leads to another pair
    // of prompts, whose answer is kept as UTILDB_PSWD.
    std::vector<Answer> iq_answers = Twice;
    iq_answers.push_back({"(y/n):", "y"});
    iq_answers.push_back({"Enter password:", "util-pw"});
    iq_answers.push_back({"Confirm password:", "util-pw"});
    ToolRun run = pwcrypt({"-P", "iq", "-z", iq.path}, iq_answers);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(stored(iq.text(), "USER_PSWD"), "pg-Secret&1");
    EXPECT_EQ(stored(iq.text(), "UTILDB_PSWD"), "util-pw");

    File iq_no("iq.cfg", "QVR_SERVER=backup1\n");
    // Index 2 is the reply to the (y/n) question, behind the two entries of Twice. The full word
    // Yes does not count as y here: the run succeeds, no UTILDB_PSWD is written, and the last two
    // answers may go unused.
    iq_answers[2] = {"(y/n):", "Yes"};
    ASSERT_EQ(pwcrypt({"-P", "iq", "-z", iq_no.path}, iq_answers).status, 0);
    EXPECT_EQ(iq_no.text().find("UTILDB_PSWD"), std::string::npos);

    // A name followed by braces makes an instance section, and the tool then asks which instance
    // the password is for.
    const std::string instances = "QVR_SERVER=backup1\nprod {\n  QVR_CLIENT=c1\n}\n";
    struct {
        const char *answer;
        int status;
        const char *message;
    } rows[] = {
        {"prod", 0, "updated successfully"},
        {"test", 255, "The specified instance name 'test' is not in the configuration file."},
        {"", 255, "The specified instance name '' is not valid."},
    };
    for (auto &row : rows) {
        File cfg("multi.cfg", instances);
        std::vector<Answer> answers = {{"will apply:", row.answer}};
        // The password answers are added for the refused rows as well; a tool that ends before it
        // asks for them just leaves them unused.
        answers.insert(answers.end(), Twice.begin(), Twice.end());
        ToolRun r = pwcrypt({"-P", "-z", cfg.path}, answers);
        EXPECT_EQ(r.status, row.status) << row.answer << r.output;
        EXPECT_NE(r.output.find(row.message), std::string::npos) << r.output;
        if (row.status == 0) {
            std::string text = cfg.text();
            size_t in_section = text.find("prod {"), value = text.find("USER_PSWD=");
            // A missing USER_PSWD= would give npos and still pass this comparison; the stored()
            // check after it catches that case.
            EXPECT_LT(in_section, value) << text;
            EXPECT_EQ(stored(text, "USER_PSWD"), "pg-Secret&1");
        } else {
            EXPECT_EQ(cfg.text(), instances);
        }
    }
}

TEST(PwCrypt, RefusedFilesAreLeftAsTheyWere)
{
    std::string at_limit = "QVR_SERVER=x\n";
    // Fills the file up to exactly 1024000 bytes with comment lines of at most 100 bytes. The
    // first line takes 13, 10239 full lines take 1023900, and the last one gets 86 marks and a
    // newline for the 87 bytes that remain.
    while (at_limit.size() < 1024000)
        at_limit += std::string(std::min<size_t>(99, 1024000 - at_limit.size() - 1), '#') + "\n";
    ASSERT_EQ(at_limit.size(), 1024000u);
    // Every refusal ends with 255, but a run without -P prints the usage and ends with 0. The
    // message is looked for as a part of the output.
    struct {
        const char *what;
        std::vector<std::string> args;
        std::string text;
        int status;
        const char *message;
    } rows[] = {
        {"one byte too many",
         {"-P", "-z"},
         at_limit + "#",
         255,
         "exceeds the maximum size limitation of 1024000 bytes"},
        {"root ensb",
         {"-P", "-z"},
         "<ensb>\n<BACKUP>\n</BACKUP>\n</ensb>\n",
         255,
         "The XML root element 'ensb' in the configuration file"},
        {"no BACKUP",
         {"-P", "-z"},
         "<ENSB>\n<RECOVER>\n</RECOVER>\n</ENSB>\n",
         255,
         "Unable to find the 'BACKUP' section"},
        {"entity",
         {"-P", "-z"},
         "<!DOCTYPE ENSB [<!ENTITY x \"y\">]>\n<ENSB>\n<BACKUP>&x;</BACKUP>\n</ENSB>\n",
         255,
         "Unable to obtain the XML document"},
        {"empty", {"-P", "-z"}, "", 255, "is empty"},
        {"without -P", {"-z"}, "QVR_SERVER=x\n", 0, "usage:"},
    };
    for (auto &row : rows) {
        // XML rows get the name c.cfg too, and still draw XML messages, so the form of a file is
        // told by its content and not by its name.
        File cfg("c.cfg", row.text);
        std::vector<std::string> args = row.args;
        args.push_back(cfg.path);
        ToolRun run = pwcrypt(args, Twice);
        EXPECT_EQ(run.status, row.status) << row.what << run.output;
        EXPECT_NE(run.output.find(row.message), std::string::npos) << row.what << run.output;
        EXPECT_EQ(cfg.text(), row.text) << row.what;
    }
    // A file of exactly 1024000 bytes is accepted, while one more byte was refused in the first
    // row.
    File exact("c.cfg", at_limit);
    EXPECT_EQ(pwcrypt({"-P", "-z", exact.path}, Twice).status, 0);
    ToolRun no_file = pwcrypt({"-P"}, Twice);
    EXPECT_EQ(no_file.status, 255);
    EXPECT_NE(no_file.output.find("The Krix configuration file (-z) parameter was not set."),
              std::string::npos)
        << no_file.output;
    // Three pairs that differ bring the run to an end with 255, and the file keeps its text.
    const std::vector<Answer> mismatch = {{"Enter password:", "a"}, {"Confirm password:", "b"},
                                          {"Enter password:", "a"}, {"Confirm password:", "b"},
                                          {"Enter password:", "a"}, {"Confirm password:", "b"}};
    File kept("ensb.xml", "<ENSB>\n<BACKUP>\n</BACKUP>\n</ENSB>\n");
    EXPECT_EQ(pwcrypt({"-P", "-z", kept.path}, mismatch).status, 255);
    EXPECT_EQ(kept.text(), "<ENSB>\n<BACKUP>\n</BACKUP>\n</ENSB>\n");
}

}  // namespace
