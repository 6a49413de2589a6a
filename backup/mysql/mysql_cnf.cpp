// The process's my.cnf model and its plain functions.
#include "backup/mysql/mysql_cnf.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "backup/mysql/mysql_exceptions.h"

MySQLCnfModel mysql_cnf_model;

namespace {

constexpr int Code = 53000;

std::string text_or_empty(const char *s)
{
    return s ? std::string(s) : std::string();
}

errinfo *file_error(tqv_logger_t logger, const char *path, const std::exception_ptr &caught)
{
    try {
        std::rethrow_exception(caught);
    } catch (const ostrel::MySQLAPICnfFileParseException &e) {
        tqv_logger_msg(logger, "%s", e.what());
        return msg_create(93119, Code, "Cannot parse '%s'. Missing section specifier '[' or ']'\n.",
                          ARGDESC_STRING, path);
    } catch (const ostrel::MySQLAPICnfFileException &e) {
        tqv_logger_msg(logger, "%s", e.what());
        return msg_create(93120, Code, "Cannot open '%s'.\n", ARGDESC_STRING, path);
    } catch (const std::exception &e) {
        tqv_logger_msg(logger, "%s", e.what());
    }
    return msg_create(93121, Code, "Cannot parse '%s'.\n.", ARGDESC_STRING, path);
}

errinfo *parm_error(tqv_logger_t logger, int number, const char *format, const std::string &option,
                    const std::string &section, const char *why)
{
    tqv_logger_msg(logger, "%s", why);
    return msg_create(number, Code, format, ARGDESC_STRING, option.c_str(), ARGDESC_STRING,
                      section.c_str());
}

constexpr const char *Get_format = "Cannot get parameter '%s' from section '%s'.\n.";
constexpr const char *Set_format = "Cannot set parameter '%s' from section '%s'.\n.";
constexpr const char *Delete_format = "Cannot delete parameter '%s' from section '%s'.\n.";

}  // namespace

errinfo *mysql_cnf_create(tqv_logger_t logger)
{
    tqv_logger_entry_msg(logger, "mysql_cnf_create");
    mysql_cnf_model = MySQLCnfModel{};
    tqv_logger_exit_msg_errinfo(logger, "mysql_cnf_create", nullptr);
    return nullptr;
}

errinfo *mysql_cnf_read(tqv_logger_t logger, const char *path)
{
    tqv_logger_entry_msg(logger, "mysql_cnf_read");
    errinfo *err = nullptr;
    try {
        mysql_cnf_model = MySQLCnfUtil::parse(text_or_empty(path), true);
    } catch (...) {
        err = file_error(logger, path ? path : "", std::current_exception());
    }
    tqv_logger_exit_msg_errinfo(logger, "mysql_cnf_read", err);
    return err;
}

errinfo *mysql_check_parm(tqv_logger_t logger, const char *section, const char *option, int *found)
{
    tqv_logger_entry_msg(logger, "mysql_check_parm");
    std::string s = text_or_empty(section), o = text_or_empty(option);
    errinfo *err = nullptr;
    if (!found) {
        err = parm_error(logger, 93122, Get_format, o, s, "The 'found' is NULL.");
    } else {
        try {
            *found = mysql_cnf_model.sections[s].count(o) ? 1 : 0;
        } catch (const std::exception &e) {
            *found = 0;
            err = parm_error(logger, 93122, Get_format, o, s, e.what());
        }
    }
    tqv_logger_exit_msg_errinfo(logger, "mysql_check_parm", err);
    return err;
}

errinfo *mysql_cnf_get_value(tqv_logger_t logger, const char *section, const char *option,
                             char **value, int *found)
{
    tqv_logger_entry_msg(logger, "mysql_cnf_get_value");
    std::string s = text_or_empty(section), o = text_or_empty(option);
    errinfo *err = nullptr;
    if (!found || !value) {
        if (found)
            *found = 0;
        err = parm_error(logger, 93122, Get_format, o, s, "The output is NULL.");
    } else {
        *found = 0;
        auto sec = mysql_cnf_model.sections.find(s);
        if (sec != mysql_cnf_model.sections.end()) {
            auto opt = sec->second.find(o);
            if (opt != sec->second.end()) {
                *found = 1;
                if (!opt->second.empty())
                    *value = strdup(opt->second.c_str());
                if (!opt->second.empty() && !*value) {
                    *found = 0;
                    err = parm_error(logger, 93122, Get_format, o, s, "Out of memory.");
                }
            }
        }
    }
    tqv_logger_exit_msg_errinfo(logger, "mysql_cnf_get_value", err);
    return err;
}

errinfo *mysql_cnf_set_value(tqv_logger_t logger, const char *section, const char *option,
                             const char *value)
{
    tqv_logger_entry_msg(logger, "mysql_cnf_set_value");
    std::string s = text_or_empty(section), o = text_or_empty(option);
    errinfo *err = nullptr;
    try {
        mysql_cnf_model.sections[s][o] = text_or_empty(value);
    } catch (const std::exception &e) {
        err = parm_error(logger, 93123, Set_format, o, s, e.what());
    }
    tqv_logger_exit_msg_errinfo(logger, "mysql_cnf_set_value", err);
    return err;
}

errinfo *mysql_cnf_set_vallist(tqv_logger_t logger, const char *section, const val *names)
{
    tqv_logger_entry_msg(logger, "mysql_cnf_set_vallist");
    std::string s = text_or_empty(section);
    errinfo *err = nullptr;
    for (const val *v = names; v && !err; v = v->next) {
        std::string o = v->text;
        try {
            mysql_cnf_model.sections[s].try_emplace(o);
        } catch (const std::exception &e) {
            err = parm_error(logger, 93123, Set_format, o, s, e.what());
        }
    }
    tqv_logger_exit_msg_errinfo(logger, "mysql_cnf_set_vallist", err);
    return err;
}

errinfo *mysql_cnf_delete_parm(tqv_logger_t logger, const char *section, const char *option,
                               int *deleted)
{
    tqv_logger_entry_msg(logger, "mysql_cnf_delete_parm");
    std::string s = text_or_empty(section), o = text_or_empty(option);
    errinfo *err = nullptr;
    if (!deleted) {
        err = parm_error(logger, 93208, Delete_format, o, s, "The 'deleted' is NULL.");
    } else {
        auto sec = mysql_cnf_model.sections.find(s);
        *deleted = sec != mysql_cnf_model.sections.end() && sec->second.erase(o) ? 1 : 0;
    }
    tqv_logger_exit_msg_errinfo(logger, "mysql_cnf_delete_parm", err);
    return err;
}

errinfo *mysql_cnf_write_file(tqv_logger_t logger, const char *path)
{
    tqv_logger_entry_msg(logger, "mysql_cnf_write_file");
    errinfo *err = nullptr;
    try {
        MySQLCnfUtil::writeToFile(mysql_cnf_model, text_or_empty(path));
    } catch (...) {
        err = file_error(logger, path ? path : "", std::current_exception());
    }
    tqv_logger_exit_msg_errinfo(logger, "mysql_cnf_write_file", err);
    return err;
}

void mysql_cnf_destroy()
{
    mysql_cnf_model = MySQLCnfModel{};
}
