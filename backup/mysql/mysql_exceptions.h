// The exceptions the MySQL code throws: a general API failure, a client
// library that cannot be loaded, option-file failures (open, write, parse)
// and a failed MySQL request. All are thrown by value and caught by
// reference; what() texts are fixed when the exception is made.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ostrel {

// what(): where, ": ", what, ".\n".
class MySQLAPIException : public std::runtime_error {
public:
    MySQLAPIException(const std::string &where, const std::string &what);

protected:
    explicit MySQLAPIException(const std::string &full_text, int);
};

class MySQLAPILoadLibException : public MySQLAPIException {
public:
    using MySQLAPIException::MySQLAPIException;
};

class MySQLAPICnfFileException : public MySQLAPIException {
public:
    using MySQLAPIException::MySQLAPIException;

protected:
    MySQLAPICnfFileException(const std::string &full_text, int tag)
        : MySQLAPIException(full_text, tag)
    {}
};

// what(): where, ": Failed to parse MySQL config file ", path, ". ", reason,
// " at line: ", line, ".\n"; line() is the offending line.
class MySQLAPICnfFileParseException : public MySQLAPICnfFileException {
public:
    MySQLAPICnfFileParseException(const std::string &where, const std::string &path,
                                  const std::string &reason, const std::string &line);
    const std::string &line() const noexcept { return line_; }

private:
    std::string line_;
};

// what(): context, ": MySQL request ", request, " failed with error: ",
// text, ".\n"; quoted_what() quotes the request in single quotes.
class MySQLException : public std::runtime_error {
public:
    MySQLException(const std::string &context, const std::string &request, int32_t code,
                   const std::string &text);
    int32_t error_code() const noexcept { return code_; }
    const std::string &quoted_what() const noexcept { return quoted_; }

private:
    int32_t code_;
    std::string quoted_;
};

}  // namespace ostrel
