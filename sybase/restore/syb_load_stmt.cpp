// The Sybase load statements.
#include "sybase/restore/syb_load_stmt.h"

#include <strings.h>

#include <ctime>
#include <vector>

#include "backup/sybase/syb_envfile.h"
#include "liblocal/text/qjtime.h"
#include "module/log/tqv_logger.h"

namespace {

// Bytes are read as unsigned char so that values of 0x80 and up, as in UTF-8 text, do not turn
// negative and count as control characters.
bool has_control(const std::string &v)
{
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// "with" before the first clause, "," before each further one.
void clause(std::vector<std::string> *words, bool *with)
{
    // With a password and a verify value the words come out as "with passwd = ... , verify = ...",
    // whichever clause is first.
    words->push_back(*with ? "," : "with");
    *with = true;
}

// A password a"b becomes "a""b", so its own quote does not end the literal.
std::string quoted_password(const std::string &password)
{
    std::string out = "\"";
    for (char c : password) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

}  // namespace

bool syb_clause_value_is_safe(const std::string &value)
{
    return value.find_first_of("'\";") == std::string::npos && !has_control(value);
}

bool syb_build_load_statement(const syb_restore_options &o, const char *env_file,
                              const char *src_db, int32_t dst_dbid, const char *dst_db,
                              int64_t until_time, const syb_backup_entry &entry, std::string *out)
{
    // Cleared before the checks, so a caller that gets false finds an empty statement and not an
    // earlier one.
    out->clear();
    if (!src_db || !*src_db || !dst_db || !*dst_db)
        return false;
    if ((!o.listonly.empty() && !syb_clause_value_is_safe(o.listonly)) ||
        (!o.verify.empty() && !syb_clause_value_is_safe(o.verify)) ||
        has_control(o.backup_password))
        return false;
    // With load_sql no library specifier is built and from() adds nothing, so the statement names
    // no archive.
    const bool load_sql = strcasecmp(o.listonly.c_str(), "load_sql") == 0;
    std::string spec;
    if (!load_sql)
        spec = create_syb_lib_specifier(src_db, dst_dbid, static_cast<long>(entry.time), env_file,
                                        entry.stripes);
    std::vector<std::string> words;
    // Index of the password in words, used to mask the log line; 0 can mean "none" because word 0
    // is the load verb.
    size_t password_word = 0;
    auto from = [&] {
        if (load_sql)
            return;
        words.push_back("from");
        words.push_back(spec);
        // The first stripe stands under "from", so the loop starts at 1: three stripes give one
        // "from" and two "stripe on", all with the same specifier.
        for (int32_t i = 1; i < entry.stripes; ++i) {
            words.push_back("stripe on");
            words.push_back(spec);
        }
    };
    if (entry.level == 0 || entry.level == 1) {
        words.push_back("load database");
        words.push_back(dst_db);
        if (entry.level == 1)
            words.push_back("cumulative");
        from();
        bool with = false;
        if (!o.backup_password.empty()) {
            clause(&words, &with);
            words.insert(words.end(), {"passwd", "="});
            password_word = words.size();
            words.push_back(quoted_password(o.backup_password));
        }
        if (!o.listonly.empty()) {
            clause(&words, &with);
            // The quotes around load_sql are added here, since a caller's value that holds quotes
            // has already been refused.
            words.insert(words.end(), {"listonly", "=", load_sql ? "'load_sql'" : o.listonly});
        }
        if (!o.verify.empty()) {
            clause(&words, &with);
            if (strcasecmp(o.verify.c_str(), "verifyonly") == 0)
                words.push_back("verifyonly");
            else
                words.insert(words.end(), {"verify", "=", o.verify});
        }
    } else if (entry.level == 10) {
        words.push_back("load transaction");
        words.push_back(dst_db);
        from();
        if (until_time != 0) {
            struct tm tm {};
            char when[50] = "";
            qj_localtime_r(static_cast<time_t>(until_time), &tm);
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
            if (*when)
                words.insert(words.end(),
                             {"with", "until_time", "=", std::string("\"") + when + "\""});
        }
    }
    std::string logged;
    // The sent text and the logged one are built in step, so the password reaches *out but not the
    // log.
    for (size_t i = 0; i < words.size(); ++i) {
        *out += words[i] + " ";
        logged += (password_word && i == password_word ? std::string("\"****\"") : words[i]) + " ";
    }
    if (o.base.logger)
        tqv_logger_msg_level(o.base.logger, 3, "Load command = %s\n", logged.c_str());
    return true;
}
