// The in-memory model of one MySQL option file ("my.cnf") with its reader,
// writer and the search for the host's option files. No state of its own:
// every call works on the model it is given.
//
// Model: sections by name, each a map of option name to value, both ordered
// byte-wise and written in that order; an option occurs once per section.
// Options before the first header belong to the section "". Values are the
// option's own text: a value written in matching quotes is stored without
// them and with MySQL's backslash escapes resolved, and the writer quotes
// again whatever needs it, so "#", quotes and blanks survive a round trip.
// "!include" and "!includedir" lines are kept, in file order, under the
// section they appeared in, and written after that section's options.
#pragma once

#include <map>
#include <string>
#include <vector>

struct MySQLCnfModel {
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::map<std::string, std::vector<std::string>> directives;
    bool operator==(const MySQLCnfModel &) const = default;
};

namespace MySQLCnfUtil {

// Reads the file; with `normalise` every "-" of an option name becomes "_".
// Throws ostrel::MySQLAPICnfFileException when the file cannot be read and
// ostrel::MySQLAPICnfFileParseException for a section header without "]".
MySQLCnfModel parse(const std::string &path, bool normalise);
// Parses text already in memory; `path` only names it in exceptions.
MySQLCnfModel parse_text(const std::string &text, const std::string &path, bool normalise);

// Writes the model into a 0600 temporary file beside `path` and renames it
// into place, so a failure leaves the old file whole. Throws
// ostrel::MySQLAPICnfFileException.
void writeToFile(const MySQLCnfModel &model, const std::string &path);
// The file's text as writeToFile writes it.
std::string to_text(const MySQLCnfModel &model);

// The searched locations ("/etc/my.cnf", "/etc/mysql/my.cnf",
// "/usr/etc/my.cnf", below the system root) that open for reading, in order.
std::vector<std::string> findCnfFiles();

}  // namespace MySQLCnfUtil
