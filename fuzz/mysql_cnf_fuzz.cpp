// A my.cnf file as the MySQL backup reads it: the first byte picks the
// normalise flag, the rest is the file's text. A text that parses must come
// back as the same model from the text the writer makes of it.
#include <cstdint>
#include <string>

#include "backup/mysql/mysql_cnf_util.h"
#include "backup/mysql/mysql_exceptions.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    bool normalise = data[0] & 1;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    MySQLCnfModel model;
    try {
        model = MySQLCnfUtil::parse_text(text, "fuzz.cnf", normalise);
    } catch (const ostrel::MySQLAPICnfFileParseException &e) {
        FZ_CHECK(!e.line().empty() && e.line()[0] == '[');
        return 0;
    }
    std::string written = MySQLCnfUtil::to_text(model);
    MySQLCnfModel again = MySQLCnfUtil::parse_text(written, "fuzz.cnf", normalise);
    FZ_CHECK(again == model);
    FZ_CHECK(MySQLCnfUtil::to_text(again) == written);
    return 0;
}
