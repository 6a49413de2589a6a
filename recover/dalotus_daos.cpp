// The Lotus DAOS repair: daosmgr's ListNLO per restored database, the restore of the missing NLO files, the Resync.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjtime.h"
#include "recover/da_utility.h"
#include "recover/dalotus_recovery.h"

namespace {

// Matched as exact substrings of daosmgr's output. The text right after kCompleted is parsed as a
// number and the text right after kOutputFile is taken whole as a file name, so the trailing
// spaces belong to the match.
const char kCompleted[] = "DAOSMGR: ListNLO completed - ";
const char kOutputFile[] = "DAOSMGR: ListNLO output file: ";
const char kPrompt[] = "Enter password (press the Esc key to abort):";

// Reads a positive whole number from the environment. Unset, non-numeric, zero, negative or values
// from 100000000 up give the default: "250" yields 250, "abc" parses as 0 and yields otherwise.
// The upper bound also keeps the cast to int in range.
int setting(const char *name, int otherwise)
{
    const char *text = getenv(name);
    const long v = text ? strtol(text, nullptr, 10) : 0;
    return v > 0 && v < 100000000 ? static_cast<int>(v) : otherwise;
}

// An errinfo thrown while the parameter is read counts as "no", so a yes/no switch that cannot be
// read leaves its step off instead of failing the job.
bool flag_of(DAParmsList &parms, const char *name)
{
    try {
        return krix_parm_says_yes(parms.text(name));
    } catch (errinfo *) {
        return false;
    }
}

// Consumes err: it is destroyed after the conversion, so the caller must not touch it again and
// owns the returned errinfo.
errinfo *to_record(tqv_error_t err)
{
    errinfo *r = tqv_error_to_errinfo(err);
    tqv_error_destroy(err);
    return r;
}

}  // namespace

void DALotusRecovery::checkNeedRecoverDAOS(bool *flag)
{
    *flag = flag_of(parms(), "RESTORE_MISSING_DAOS");
}

void DALotusRecovery::checkNeedApplyDAOSResync(bool *flag)
{
    *flag = flag_of(parms(), "SYNC_DAOS_REPOSITORY");
}

// Builds the climb from data_dir_ up to "/", because daosmgr runs inside data_dir_ and gets its
// database names relative to it. It counts slashes, not counting a trailing one:
// "/local/notesdata" and "/local/notesdata/" both count 2 and give "../..", while "/" counts 0 and
// gives ".".
void DALotusRecovery::getRelativePathToRoot(std::string *path)
{
    int count = 0;
    for (char c : data_dir_)
        count += c == '/';
    if (!data_dir_.empty() && data_dir_.back() == '/')
        --count;
    if (count < 1) {
        *path = ".";
        return;
    }
    path->clear();
    for (int i = 0; i < count - 1; ++i)
        *path += "../";
    *path += "..";
}

// For each restored database, has daosmgr list the missing NLO files and restores them from that
// list. The first error ends the loop, so later databases are then not examined. The result has no
// trailing slash, so the names in the set have to bring their own leading one to form a valid
// path.
errinfo *DALotusRecovery::restoreDAOS(const std::set<std::string> &restored)
{
    const char *fn = "DALotusRecovery::restoreDAOS";
    tqv_logger_entry_msg(logger(), fn);
    std::string root;
    getRelativePathToRoot(&root);
    errinfo *err = nullptr;
    for (const std::string &db : restored) {
        bool missing = false;
        std::string list;
        err = getDAOSFileList(root + db, &missing, &list);
        if (err)
            break;
        if (missing) {
            err = restoreNloFile(list);
            // A relative name is daosmgr's, in the data directory.
            const std::string file = list.rfind('/', 0) == 0 ? list : data_dir_ + "/" + list;
            // Logged and removed before err is tested, so a failed restore leaves its list in the
            // log and no stale file for the next database.
            dumpTempFileToLog(file);
            unlink(file.c_str());
            if (err)
                break;
        }
    }
    tqv_logger_exit_msg_errinfo(logger(), fn, err);
    return err;
}

// Runs ListNLO for one database and reads the outcome from the captured output. *list starts as
// the name passed to daosmgr and is replaced when the output names another file. *missing is
// cleared here because checkHasMissingDAOSFile does not scan when it is already true.
errinfo *DALotusRecovery::getDAOSFileList(const std::string &database, bool *missing,
                                          std::string *list)
{
    const char *fn = "DALotusRecovery::getDAOSFileList";
    tqv_logger_entry_msg(logger(), fn);
    *list = "listnlo.txt";
    *missing = false;
    std::string output;
    errinfo *err =
        genFilename("cop", 202531,
                    "Unable to generate the file name for getDAOSFileList operation: %s.\n",
                    &output);
    if (!err)
        err = performDaosmgrCmd(database, *list, output);
    if (!err) {
        std::string last;
        bool completed = false;
        err = checkHasMissingDAOSFile(output, missing, list, &last, &completed);
        if (!err && !completed) {
            // Nothing says the database is whole: the job hears of it.
            tqv_logger_errinfo_msg(
                logger(),
                msg_create(0, 52000, "daosmgr ListNLO gave no completion line for '%s': %s",
                           ARGDESC_STRING, database.c_str(), ARGDESC_STRING, last.c_str()));
            setWarning();
        }
    }
    if (!err)
        qj_sleep_ms(setting("KRIX_RECOVER_DAOS_PAUSE_MS", 1000));
    // Runs on success and failure alike, and must come after the check above, which still reads
    // this file.
    if (!output.empty()) {
        dumpTempFileToLog(output);
        unlink(output.c_str());
    }
    tqv_logger_exit_msg_errinfo(logger(), fn, err);
    return err;
}

// Both names given selects ListNLO with MISSING; an empty one selects Resync, which is how
// resyncDAOS asks for it. The program path gets a slash only if exec_dir_ is not empty and lacks
// one.
errinfo *DALotusRecovery::buildDaosmgrArgs(const std::string &database, const std::string &list,
                                           std::vector<std::string> *argv)
{
    if (!argv)
        return msg_create(136687, 53000,
                          "Unable to restore the DAOS files due to an internal error.");
    argv->clear();
    argv->push_back(exec_dir_ + (exec_dir_.empty() || exec_dir_.back() == '/' ? "" : "/") +
                    "daosmgr");
    if (!database.empty() && !list.empty())
        *argv = {argv->front(), "ListNLO", "-o", list, "MISSING", database};
    else
        argv->push_back("Resync");
    std::string line;
    for (const std::string &a : *argv)
        line += a + " ";
    tqv_logger_msg_level(logger(), 5, "daosmgr command is: %s", line.c_str());
    return nullptr;
}

// Runs one daosmgr command to its end with data_dir_ as the working directory, then goes back.
// output is opened after the change of directory but read by the callers after the return, so it
// has to be an absolute name.
errinfo *DALotusRecovery::performDaosmgrCmd(const std::string &database, const std::string &list,
                                            const std::string &output)
{
    const char *fn = "DALotusRecovery::performDaosmgrCmd";
    tqv_logger_entry_msg(logger(), fn);
    int pipefd[2] = {-1, -1};
    int out = -1;
    errinfo *err = nullptr;
    std::vector<std::string> args;
    std::vector<char> here(12288);
    // Remembered before the change below; cwd_ stands in when the current directory cannot be
    // read.
    const std::string back = qj_getcwd(here.data(), here.size()) ? here.data() : cwd_;
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        err = msg_create(136685, 53000, "Unable to create a pipe: %s.\n", ARGDESC_STRING,
                         strerror(errno));
    else if (qj_chdir(data_dir_.c_str()) != 0)
        err = msg_create(136686, 53000, "Unable to change the directory to '%s': %s.\n",
                         ARGDESC_STRING, data_dir_.c_str(), ARGDESC_STRING, strerror(errno));
    if (!err)
        err = buildDaosmgrArgs(database, list, &args);
    // daosmgr's output goes to a file of ours through the descriptor map.
    if (!err && (out = open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600)) < 0)
        err = msg_create(136678, 53000, "Unable to create the configuration file: %s.\n",
                         ARGDESC_STRING, output.c_str());
    if (!err) {
        // These pointers refer into the strings of args, which must stay unchanged until the child
        // has been spawned. The closing null ends the list.
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The child reads the pipe as its input, which lets waitDaosmgrOutput send it a key, and
        // both its output streams land in the same file.
        const int map[3] = {pipefd[0], out, out};
        err = DAUtility::DAspawnChild(logger(), &child_, 0, argv.data(), nullptr, 0, map, nullptr);
    }
    // The parent's copies of the child's ends are closed whether or not the spawn worked.
    if (out >= 0)
        close(out);
    if (pipefd[0] >= 0)
        close(pipefd[0]);
    if (!err) {
        err = waitDaosmgrOutput(output, pipefd[1]);
        // waitDaosmgrOutput has taken over and closed the write end; without this reset the close
        // further down would hit a descriptor number that may already be reused.
        pipefd[1] = -1;
    }
    // Still set when the wait ended without reaping, as after the silence timeout. An earlier
    // error takes precedence over the one from this wait.
    if (child_ != -1) {
        errinfo *waited = DAUtility::DAwaitChild(logger(), child_,
                                                 args.empty() ? "" : args[0].c_str());
        if (!err)
            err = waited;
        child_ = -1;
    }
    // Done on the error paths too, since the working directory is shared by the whole process.
    if (!back.empty())
        (void)qj_chdir(back.c_str());
    if (pipefd[1] >= 0)
        close(pipefd[1]);
    tqv_logger_exit_msg_errinfo(logger(), fn, err);
    return err;
}

// Polls the child until it ends, falls silent or the job is canceled. Owns write_fd and closes it
// before returning. child_ becomes -1 only if the child was reaped here; otherwise
// performDaosmgrCmd has to wait for it.
errinfo *DALotusRecovery::waitDaosmgrOutput(const std::string &output, int write_fd)
{
    if (child_ == -1) {
        if (write_fd >= 0)
            close(write_fd);
        return msg_create(136688, 53000, "The daosmgr command did not start.\n");
    }
    if (write_fd < 0)
        return msg_create(136689, 53000,
                          "The input file handle for daosmgr command did not create.\n");
    const int silent_polls = setting("KRIX_RECOVER_DAOSMGR_SILENT_POLLS", 100);
    const char esc = 27;
    off_t last_size = 0;
    int countdown = silent_polls;
    bool prompt = false, reaped = false;
    errinfo *err = nullptr;
    while (!isCancelRequested() && !reaped) {
        struct stat st {};
        // Growth of the output file is the sign of life that restarts the countdown. The decrement
        // below still applies in the same round: with a limit of 3 and the last growth in poll 1,
        // the count goes 2, 1, 0 and the kill comes in poll 3.
        if (stat(output.c_str(), &st) == 0 && st.st_size > last_size) {
            last_size = st.st_size;
            countdown = silent_polls;
        }
        if (last_size > 0) {
            // prompt is recomputed on each poll from the last non-blank line, so it turns false
            // again once daosmgr prints something after the prompt.
            checkDaosmgrNeedPasswd(output, &prompt);
            if (prompt) {
                tqv_logger_msg_level(
                    logger(), 5,
                    "The Domino Server needs password. So that we just input Esc key.");
                (void)!write(write_fd, &esc, 1);
            }
        }
        if (--countdown <= 0) {
            kill(child_, SIGTERM);
            tqv_logger_msg_level(logger(), 5,
                                 "The daosmgr command did not output messages for a long time. So "
                                 "that we should kill it.");
            break;
        }
        qj_sleep_ms(da_child_poll_ms());
        int status = 0;
        // WNOHANG keeps the poll from blocking, and any nonzero return ends the loop.
        reaped = waitchild(child_, &status, WNOHANG) != 0;
        if (reaped && status != 0) {
            // Its output decides the outcome; a failed run still tells the job.
            char raw[16];
            // This is the raw wait status, not the exit code: exit code 1 shows as 0x100.
            snprintf(raw, sizeof raw, "%x", static_cast<unsigned>(status));
            tqv_logger_errinfo_msg(logger(),
                                   msg_create(0, 52000, "daosmgr ended with the wait status 0x%s.",
                                              ARGDESC_STRING, raw));
            setWarning();
        }
    }
    // Cancellation is tested first and so wins over a password prompt. A child still running is
    // terminated and waited for without WNOHANG, so none is left behind.
    if (isCancelRequested()) {
        (void)!write(write_fd, &esc, 1);
        if (!reaped) {
            kill(child_, SIGTERM);
            int status = 0;
            waitchild(child_, &status, 0);
            reaped = true;
        }
        err = msg_create(151585, 53000, "The user canceled the operation.\n");
    } else if (prompt) {
        err =
            msg_create(136691, 53000,
                       "The daosmgr command requires a password. The recovery was unsuccessful.\n");
    }
    close(write_fd);
    if (reaped)
        child_ = -1;
    return err;
}

// Leaves *line untouched when the file holds nothing but blank lines, so callers start with an
// empty string.
errinfo *DALotusRecovery::getLastNotEmptyLine(const std::string &name, std::string *line)
{
    std::ifstream in(name);
    if (!in)
        return msg_create(136675, 53000, "Unable to open the file '%s': %s.\n", ARGDESC_STRING,
                          name.c_str(), ARGDESC_STRING, strerror(errno));
    for (std::string l; std::getline(in, l);)
        if (l.find_first_not_of(" \t\r\n\f\v") != std::string::npos)
            *line = l;
    if (in.bad())
        return msg_create(202529, 53000, "Unable to read the file '%s': %s.\n", ARGDESC_STRING,
                          name.c_str(), ARGDESC_STRING, strerror(errno));
    return nullptr;
}

// Looks only at the last non-blank line, since a prompt waiting for input is the latest thing
// printed. *flag is false when the file cannot be read.
errinfo *DALotusRecovery::checkDaosmgrNeedPasswd(const std::string &output, bool *flag)
{
    std::string last;
    errinfo *err = getLastNotEmptyLine(output, &last);
    *flag = !err && last.find(kPrompt) != std::string::npos;
    if (*flag)
        tqv_logger_msg_level(logger(), 5, "The Domino Server needs password.");
    return err;
}

// Expects *missing to be false on entry. A completion line with a count of 0 sets only *completed;
// a count of 1 or more also sets *missing and ends the scan. *last is filled only when no
// completion line was found.
errinfo *DALotusRecovery::checkHasMissingDAOSFile(const std::string &output, bool *missing,
                                                  std::string *list, std::string *last,
                                                  bool *completed)
{
    std::ifstream in(output);
    if (!in)
        return msg_create(136675, 53000, "Unable to open the file '%s': %s.\n", ARGDESC_STRING,
                          output.c_str(), ARGDESC_STRING, strerror(errno));
    *completed = false;
    for (std::string l; !*missing && std::getline(in, l);) {
        const size_t at = l.find(kCompleted);
        if (at == std::string::npos)
            continue;
        *completed = true;
        if (strtol(l.c_str() + at + strlen(kCompleted), nullptr, 10) >= 1)
            *missing = true;
    }
    if (*missing) {
        // A second pass from the top, because the line naming the list may stand before the
        // completion line. Without such a line *list keeps the caller's value.
        std::ifstream again(output);
        for (std::string l; std::getline(again, l);)
            if (const size_t at = l.find(kOutputFile); at != std::string::npos) {
                *list = l.substr(at + strlen(kOutputFile));
                break;
            }
    }
    if (!*completed)
        getLastNotEmptyLine(output, last);
    bool prompt = false;
    if (errinfo *err = checkDaosmgrNeedPasswd(output, &prompt))
        return err;
    if (prompt) {
        tqv_logger_msg_level(logger(), 5, "%s", last->c_str());
        return msg_create(136692, 53000,
                          "The daosmgr command requires a password. The recovery was unsuccessful: "
                          "%s.\n",
                          ARGDESC_STRING, last->c_str());
    }
    return nullptr;
}

// Runs the ordinary Lotus recovery again with the job's parameters, but with the list file in
// place of the job's own paths and relocation target. The changes go into attrs, which is freed
// here on every path.
errinfo *DALotusRecovery::restoreNloFile(const std::string &list)
{
    const char *fn = "DALotusRecovery::restoreNloFile";
    tqv_logger_entry_msg(logger(), fn);
    attr *attrs = nullptr;
    errinfo *err = nullptr;
    if (tqv_error_t e = tqv_parms_list_to_attrlist(parms().list(), &attrs, 1))
        err = to_record(e);
    if (!err && !list.empty()) {
        attr_delete(&attrs, "QVR_BACKUP_PATHS");
        attr_delete(&attrs, "QVR_RELOCATION_DEST");
        attrlist_set(&attrs, "QVR_RECOV_LIST_FILE", list.c_str());
    }
    if (!err)
        err = recoverLotusFile(attrs, "");
    attrlist_free(attrs);
    tqv_logger_exit_msg_errinfo(logger(), fn, err);
    return err;
}

errinfo *DALotusRecovery::resyncDAOS()
{
    const char *fn = "DALotusRecovery::resyncDAOS";
    tqv_logger_entry_msg(logger(), fn);
    std::string output;
    errinfo *err = genFilename("cop", 202530,
                               "Unable to generate the file name for resyncDAOS operation: %s.\n",
                               &output);
    // The two empty names make buildDaosmgrArgs choose Resync. The output is only logged
    // afterwards, not searched for a completion line as with ListNLO.
    if (!err)
        err = performDaosmgrCmd("", "", output);
    if (!output.empty()) {
        dumpTempFileToLog(output);
        unlink(output.c_str());
    }
    tqv_logger_exit_msg_errinfo(logger(), fn, err);
    return err;
}
