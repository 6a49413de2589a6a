// The MySQL exceptions' texts.
#include "backup/mysql/mysql_exceptions.h"

namespace ostrel {

MySQLAPIException::MySQLAPIException(const std::string &where, const std::string &what)
    : std::runtime_error(where + ": " + what + ".\n")
{}

MySQLAPIException::MySQLAPIException(const std::string &full_text, int)
    : std::runtime_error(full_text)
{}

MySQLAPICnfFileParseException::MySQLAPICnfFileParseException(const std::string &where,
                                                             const std::string &path,
                                                             const std::string &reason,
                                                             const std::string &line)
    : MySQLAPICnfFileException(where + ": Failed to parse MySQL config file " + path + ". " +
                                   reason + " at line: " + line + ".\n",
                               0),
      line_(line)
{}

MySQLException::MySQLException(const std::string &context, const std::string &request, int32_t code,
                               const std::string &text)
    : std::runtime_error(context + ": MySQL request " + request + " failed with error: " + text +
                         ".\n"),
      code_(code),
      quoted_(context + ": MySQL request '" + request + "' failed with error: " + text + ".\n")
{}

}  // namespace ostrel
