// The MySQL restore's outside texts: a MYSQL_BINLOG value (the first byte 0)
// gives a list whose every entry is a word of the value or a log between
// the two named, or an error, never a crash; an extracted backup-my.cnf
// (the first byte 1) is rewritten keeping every other line's bytes.
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "messages/errtype.h"
#include "mysql/restore/mysql_rc.h"
#include "mysql/restore/mysql_rc_binlog.h"
#include "mysql/restore/mysql_rc_meb.h"
#include "testutil/testfiles.h"

namespace {

mysql_rc_ctx *context()
{
    static mysql_rc_ctx *ctx = mysql_rc_ctx_new();
    return ctx;
}

void binlog_value(const std::string &text)
{
    std::vector<std::string> logs;
    errinfo *e = mysql_rc_get_binlogs(context(), text.c_str(), false, logs);
    // A list names the first log as the value wrote it.
    FZ_CHECK(e || (!logs.empty() && text.find(logs.front()) != std::string::npos));
    if (!e && logs.size() > 2)
        FZ_CHECK(logs.front().substr(0, logs.front().rfind('.')) ==
                 logs[1].substr(0, logs[1].rfind('.')));
    err_free(e);
}

void undo_rewrite(const std::string &text)
{
    static const std::string dir = testutil::make_temp_dir("mysqlrcfuzz.");
    const std::string path = dir + "/backup-my.cnf";
    std::ofstream(path, std::ios::binary) << text;
    errinfo *e = mysql_rc_correct_innodb_undo_directory(context(), dir.c_str());
    FZ_CHECK(!e);
    const std::string back = testutil::read_file(path);
    // Lines not naming the undo directory stay as they were.
    std::istringstream in(text), out(back);
    for (std::string a, b; std::getline(in, a) && std::getline(out, b);)
        if (strncasecmp(a.c_str(), "innodb_undo_directory", 21) != 0)
            FZ_CHECK(a == b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        binlog_value(text);
    else
        undo_rewrite(text);
    return 0;
}
