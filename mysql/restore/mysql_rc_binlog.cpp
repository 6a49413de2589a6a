// Binary logs: the MYSQL_BINLOG grammar, the mysqlbinlog transaction file and the binlog-restore operation.
#include "mysql/restore/mysql_rc_binlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "liblocal/core/qjexit.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/parm/krix_dedup_check.h"
#include "mysql/restore/mysql_rc_meb.h"
#include "mysql/restore/mysql_rc_pit.h"
#include "mysql/restore/mysql_rc_spawn.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/ttyrecov.h"

namespace {

// Turns the MYSQL_BINLOG text into a list of log paths and uses that list in two ways. After a
// copy-back, the logs go to mysqlbinlog with a start position and, when a recovery time is set, a
// stop time; the context must by then hold the log name and position of the restored backup. For
// the binlog-restore operation, the list is written to a temporary file, the recover command runs
// over it inside this process, and the disk is then searched for the recovered files. Parsing
// appends to the caller's vector, and failures come back as error records.
constexpr int Code = MYSQL_RC_CODE;

bool present(const char *s)
{
    return s && *s;
}

// Quotes the rejected text back to the user. The grammar's errors pass the text between the
// brackets, so the quoted value can lack the brackets that were typed.
errinfo *invalid(const std::string &what)
{
    return msg_create(92921, Code, "The value of the MYSQL_BINLOG parameter, '%s', is invalid.\n",
                      ARGDESC_STRING, what.c_str());
}

// Works on the half-open range [b, e): a text of blanks alone moves b up to e and gives an empty
// string. The casts are needed because isspace is undefined for a negative char, which a byte
// above 127 can be.
std::string trimmed(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// A log's base (before its last '.') and sequence number; false when none.
bool split_log(const std::string &log, std::string *base, std::string *suffix, long *number)
{
    // The last dot splits, so dots in directory names stay in the base: "/db.one/bin.000012" gives
    // base "/db.one/bin", suffix "000012" and number 12. The suffix is kept as text because its
    // width sets the zero padding of the expanded names.
    const size_t dot = log.rfind('.');
    if (dot == std::string::npos)
        return false;
    *base = log.substr(0, dot);
    *suffix = log.substr(dot + 1);
    const long n = strtol(suffix->c_str(), nullptr, 10);
    // strtol gives 0 when the suffix does not start with a number, so 0 serves as "no sequence
    // number". Values too large for a long are clamped by strtol and fall to the upper bound here.
    if (n == 0 || n >= INT_MAX || n <= INT_MIN)
        return false;
    *number = n;
    return true;
}

// Names are passed as arguments of "%s" and not as the format, so a percent sign in a path is
// logged as it stands.
void log_list(mysql_rc_ctx *ctx, const char *head, const std::vector<std::string> &logs)
{
    tqv_logger_msg(ctx->logger, "%s", head);
    for (const std::string &l : logs)
        tqv_logger_msg(ctx->logger, "%s", l.c_str());
}

// A path without a slash is returned whole; one ending in a slash gives an empty name.
std::string file_part(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes one path per line; a path holding CR or LF is refused, since the
// reader takes each line as one name.
errinfo *write_list_file(const std::string &path, const std::vector<std::string> &logs)
{
    // Checked before the open, so a refused list leaves no file behind and does not empty an
    // existing one.
    for (const std::string &l : logs)
        if (l.find_first_of("\r\n") != std::string::npos)
            return msg_create(92725, Code, "The processing of \"%s\" parameter failed.\n",
                              ARGDESC_STRING, "MYSQL_BINLOG");
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. The mode
    // 0600 counts only when the file is created by this call.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    std::string text;
    for (const std::string &l : logs)
        text += l + "\n";
    // The list goes out in one write, and a short write counts as a failure: a truncated list
    // would silently drop logs from the recovery.
    bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    if (!ok)
        return msg_create(92726, Code, "Unable to open %s for binary logs listing.\n",
                          ARGDESC_STRING, path.c_str());
    return nullptr;
}

}  // namespace

// Expands a pair of names over their sequence numbers: "/d/bin.000008; /d/bin.000011" becomes the
// logs 8, 9, 10 and 11 in ascending order, the order in which they must be replayed. The checks
// come before the first push_back, so a refused text adds nothing to logs.
errinfo *mysql_rc_parse_binlogs_string(mysql_rc_ctx *ctx, const char *, const std::string &inner,
                                       std::vector<std::string> &logs)
{
    std::vector<std::string> words;
    std::string word;
    // The added blank ends the last word, which would otherwise still sit in `word` when the loop
    // is done.
    for (char c : inner + " ") {
        if (c == ' ' || c == '\t' || c == ';') {
            // Separators may follow one another, as in "; ", so an empty word is skipped.
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (words.empty()) {
        tqv_logger_msg(ctx->logger,
                       "Cannot parse the first binary log name out of MYSQL_BINLOG string: %s.\n",
                       inner.c_str());
        return invalid(inner);
    }
    // A single name in brackets is taken as it is, without needing a sequence number.
    if (words.size() == 1) {
        logs.push_back(words[0]);
        return nullptr;
    }
    std::string base1, base2, suffix1, suffix2;
    long first = 0, last = 0;
    if (!split_log(words[0], &base1, &suffix1, &first)) {
        tqv_logger_msg(ctx->logger,
                       "Cannot parse the sequence number out of the first binary log: %s.\n",
                       words[0].c_str());
        return invalid(inner);
    }
    if (!split_log(words[1], &base2, &suffix2, &last)) {
        tqv_logger_msg(ctx->logger,
                       "Cannot parse the sequence number out of the last binary log: %s.\n",
                       words[1].c_str());
        return invalid(inner);
    }
    // The base includes the directory, so logs of the same name in two directories are refused as
    // well: the names in between could not be derived.
    if (base1 != base2)
        return msg_create(92723, Code,
                          "The first binary log (%s) and the last binary log (%s) do not share the "
                          "same directory or log name.\n",
                          ARGDESC_STRING, words[0].c_str(), ARGDESC_STRING, words[1].c_str());
    if (last < first)
        return msg_create(92922, Code,
                          "The first binary log, '%s', should not have a higher sequence number "
                          "than the last binary log, '%s'.\n",
                          ARGDESC_STRING, words[0].c_str(), ARGDESC_STRING, words[1].c_str());
    // The two end names are stored as typed and not rebuilt from their numbers, so their own
    // spelling is kept. With equal numbers the list holds the first name alone.
    logs.push_back(words[0]);
    if (last == first)
        return nullptr;
    // Both ends are left out because they are pushed separately; for neighbours such as 8 and 9
    // the loop does not run.
    for (long n = first + 1; n < last; ++n) {
        std::string digits = std::to_string(n);
        // Pads to the width of the first suffix: after "000009" the number 10 becomes "000010". A
        // number already wider stays whole, so after "98" the number 100 gives "100".
        if (digits.size() < suffix1.size())
            digits.insert(0, suffix1.size() - digits.size(), '0');
        logs.push_back(base1 + "." + digits);
    }
    logs.push_back(words[1]);
    return nullptr;
}

// Stops at the first log that cannot be read, so the message names one log even when several are
// absent. An empty list passes.
errinfo *mysql_rc_validate_binlogs(const std::vector<std::string> &logs)
{
    for (const std::string &l : logs)
        if (qj_access(l.c_str(), R_OK) != 0)
            return msg_create(92923, Code, "Could not find the specified binary log, '%s'.\n",
                              ARGDESC_STRING, l.c_str());
    return nullptr;
}

// The first character after trimming picks the form: '/' for one path, '[' for the bracket form.
// Anything else, a null or blank value included, is refused. A failed readability check leaves the
// parsed names in logs, so callers use the list only on success.
errinfo *mysql_rc_get_binlogs(mysql_rc_ctx *ctx, const char *value, bool check,
                              std::vector<std::string> &logs)
{
    const std::string text = trimmed(value ? value : "");
    errinfo *err = nullptr;
    if (!text.empty() && text[0] == '/') {
        logs.push_back(text);
    } else if (!text.empty() && text[0] == '[') {
        // A lone "[" fails here, as its last character is not ']'. The text therefore has at least
        // two characters when the brackets are cut off below.
        if (text.back() != ']')
            return invalid(value);
        err = mysql_rc_parse_binlogs_string(ctx, value, text.substr(1, text.size() - 2), logs);
    } else {
        return invalid(value ? value : "");
    }
    if (!err && check)
        err = mysql_rc_validate_binlogs(logs);
    return err;
}

// A position of 0 is what the zeroed context holds before a backup's position is known, so it is
// refused before mysqlbinlog is started.
errinfo *mysql_rc_setup_start_position(mysql_rc_ctx *ctx, std::vector<std::string> &cmd)
{
    if (ctx->binlog_start_position == 0) {
        tqv_logger_msg(ctx->logger, "Incorrect start position specified.\n");
        tqv_logger_msg(ctx->logger, "Cannot append start_position to the mysqlbinlog command.\n");
        return msg_create(92924, Code, "Could not run the mysqlbinlog command.\n");
    }
    cmd.push_back("--start-position=" + std::to_string(ctx->binlog_start_position));
    return nullptr;
}

errinfo *mysql_rc_setup_stop_datetime(mysql_rc_ctx *ctx, std::vector<std::string> &cmd)
{
    // Without a recovery time no stop option is added, and mysqlbinlog reads the given logs to
    // their end.
    if (ctx->recover_time <= 0)
        return nullptr;
    char when[64] = "";
    int failed = 0;
    if (!mysql_rc_local_time(ctx->recover_time, when, sizeof when, &failed))
        return msg_create(92917, Code, "Could not process the point-in-time value, '%s'.\n",
                          ARGDESC_STRING, std::to_string(ctx->recover_time).c_str());
    // mysqlbinlog reads this option in the local time zone of its machine; a UTC text here would
    // shift the end of the replay.
    cmd.push_back(std::string("--stop-datetime=") + when);
    return nullptr;
}

errinfo *mysql_rc_generate_transaction_file_from_binlog(mysql_rc_ctx *ctx,
                                                        const std::vector<std::string> &logs)
{
    std::vector<std::string> cmd{"mysqlbinlog"};
    if (errinfo *e = mysql_rc_setup_start_position(ctx, cmd))
        return e;
    if (errinfo *e = mysql_rc_setup_stop_datetime(ctx, cmd))
        return e;
    // The order of the logs matters: mysqlbinlog applies the start position to the first log named
    // and reads the later ones from their beginning.
    cmd.insert(cmd.end(), logs.begin(), logs.end());
    return mysql_rc_spawn(ctx, cmd);
}

errinfo *mysql_rc_process_binlog(mysql_rc_ctx *ctx)
{
    msg_post(MSG_STDOUT,
             msg_create(92912, 0,
                        "Binary logs were provided. Starting to process binary logs:\n\n"));
    std::vector<std::string> logs;
    // Unlike in binlog-restore, the logs must be readable now, because mysqlbinlog opens them on
    // this machine.
    if (errinfo *e = mysql_rc_get_binlogs(ctx, ctx->binlog, true, logs))
        return e;
    if (logs.empty() || !present(ctx->binlog_name)) {
        tqv_logger_msg(ctx->logger, "Either parsing of the binlog string or getting the binlog "
                                    "metadata failed.\n");
        return msg_create(92914, Code, "Could not process the binary logs.\n");
    }
    // The start position belongs to one particular log, so the list has to begin with it. The
    // directory is ignored: "/d/bin.000012" passes for the recorded name "bin.000012" and fails
    // for "bin.000011".
    const std::string first = file_part(logs[0]);
    if (first.compare(0, strlen(ctx->binlog_name), ctx->binlog_name) != 0)
        return msg_create(92913, Code,
                          "The first specified binary log does not match the binary log, '%s', for "
                          "the last restored backup.\n ",
                          ARGDESC_STRING, ctx->binlog_name);
    log_list(ctx, "The binary logs are: \n", logs);
    if (errinfo *e = mysql_rc_generate_transaction_file_from_binlog(ctx, logs))
        return e;
    const char *txn = ctx->txn_file ? ctx->txn_file : "";
    msg_post(MSG_STDOUT,
             msg_create(102721, 0,
                        "    Generated the file '%s', based on the provided binary logs.\n    The "
                        "file contains all the data-modifying SQL statements issued after\n    the "
                        "point in time to which your database is currently restored.\n\n    You "
                        "can replay the SQL statements in this file to the database server\n    in "
                        "order to advance the state of your database.\n\n    To replay the SQL "
                        "statements, start the database server, and issue this command:\n    "
                        "\"mysql < %s\"\n\n",
                        ARGDESC_STRING, txn, ARGDESC_STRING, txn));
    return nullptr;
}

// Values are attached to their option letter, except for -i, whose answer is a separate word. A
// setting that is null or empty leaves its option out, so the recover command falls back on its
// own default.
std::vector<std::string> mysql_rc_binlog_recover_args(const mysql_rc_ctx *ctx,
                                                      const std::string &list_file)
{
    std::vector<std::string> args{"recover", "-xmysql"};
    if (present(ctx->backup_dir))
        args.push_back(std::string("-d") + ctx->backup_dir);
    if (present(ctx->server))
        args.push_back(std::string("-s") + ctx->server);
    if (present(ctx->client))
        args.push_back(std::string("-c") + ctx->client);
    args.push_back("-a");
    if (present(ctx->ttyrecov_overwrite)) {
        args.push_back("-i");
        args.push_back(ctx->ttyrecov_overwrite);
    }
    args.push_back("-I" + list_file);
    return args;
}

namespace {

// The in-process recover command over the list file; its result.
int run_recover(mysql_rc_ctx *ctx, const std::string &list_file, errinfo **err)
{
    std::vector<std::string> args = mysql_rc_binlog_recover_args(ctx, list_file);
    std::vector<char *> argv;
    // The pointers lead into the strings of args, which must therefore stay alive and unchanged
    // until ttyrecov returns.
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    qj_set_progname("recover");
    // The record in *err carries the real reason; the caller looks at it before it looks at the
    // result.
    if ((*err = indexbr_init("recover")))
        return 255;
    attr *attrs = nullptr;
    if (tqv_error_t e = tqv_parms_list_to_attrlist(ctx->parms, &attrs, 1))
        tqv_error_destroy(e);
    krix_process_zvlink_parms(ctx->logger, ctx->parms, attrs);
    attrlist_free(attrs);
    // getopt's position is shared by the whole process and was moved by the scan of this program's
    // own command line. Without the reset, a getopt scan of the new vector would begin in the
    // wrong place.
    optind = 1;
    return ttyrecov(static_cast<int>(args.size()), argv.data());
}

}  // namespace

errinfo *mysql_rc_binlog_restore(mysql_rc_ctx *ctx)
{
    if (!ctx->binlog)
        return msg_create(92724, Code, "The \"%s\" parameter is not provided.\n", ARGDESC_STRING,
                          "MYSQL_BINLOG");
    std::vector<std::string> logs;
    // Readability is not asked for, since the logs are about to be recovered and may well be gone
    // from the disk.
    if (errinfo *e = mysql_rc_get_binlogs(ctx, ctx->binlog, false, logs))
        return e;
    if (logs.empty()) {
        tqv_logger_msg(ctx->logger, "Parsing of the MYSQL_BINLOG string failed.\n");
        return msg_create(92725, Code, "The processing of \"%s\" parameter failed.\n",
                          ARGDESC_STRING, "MYSQL_BINLOG");
    }
    log_list(ctx, "The binary logs for recovery are: \n", logs);
    char *list = mysql_rc_tmp_name("mysql_binlog_list", ctx->pid, qj_time(nullptr), ".txt");
    // Without a temporary directory the list falls back to a fixed name in the current directory.
    const std::string list_file = list ? list : "mysql_binlog_list.txt";
    free(list);
    if (errinfo *e = write_list_file(list_file, logs))
        return e;
    errinfo *err = nullptr;
    int result = run_recover(ctx, list_file, &err);
    // Removed before the first return that follows, so the list goes away on success and on
    // failure alike.
    unlink(list_file.c_str());
    if (err)
        return err;
    // 254, 255 and negative results mean that the command itself failed; other positive results
    // are taken below as a number of logs not recovered.
    const bool failed = result == 255 || result == 254 || result < 0;
    if (failed)
        tqv_logger_msg(ctx->logger, "Error returned from ttyrecov with error code 255 or 254.\n");
    // A log left behind is a log the replay would miss: each is counted, also
    // when the recover command failed for them (a log the index never held).
    int missing = 0;
    for (const std::string &l : logs) {
        // With a target directory a log is looked for by its file name there:
        // "/var/log/bin.000003" and "/restore" give "/restore/bin.000003". Without one it is
        // expected at its original path.
        const std::string at = present(ctx->backup_dir)
                                   ? std::string(ctx->backup_dir) + "/" + file_part(l)
                                   : l;
        if (access(at.c_str(), F_OK) != 0) {
            tqv_logger_msg(ctx->logger, "The binary log %s was not recovered to %s.\n", l.c_str(),
                           at.c_str());
            ++missing;
        }
    }
    // A failed command is an error even with every file in place, as files from an earlier run
    // would look the same. There is no count to give, so the plain message is used.
    if (failed && missing == 0)
        return msg_create(92727, Code, "Recovery of binary logs failed.\n");
    // The status 255 must not be reported as 255 lost logs; from here the count comes from the
    // disk check.
    if (failed)
        result = 0;
    if (result > 0 || missing > 0) {
        // The larger count wins: a result of 1 with 3 files missing reports 3, and a result of 2
        // with none missing reports 2.
        if (missing > result)
            result = missing;
        tqv_logger_msg(ctx->logger, "%d binary logs were not recovered.\n", result);
        return msg_create(92727, Code,
                          "Recovery of binary logs failed: %s binary logs were not "
                          "recovered.\n",
                          ARGDESC_INT, std::to_string(result).c_str());
    }
    tqv_logger_msg(ctx->logger, "binary logs recovery succeeded.\n");
    return nullptr;
}
