// krixpieceinfo's report lines are its numbered messages: a catalogue of the
// user's language (German, built by Debian's gencat) changes each of them,
// and what the catalogue lacks stays English.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "liblocal/core/qjsyspaths.h"
#include "messages/locale.h"
#include "oracle/tools/qxorainfo.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "testutil/fresh_process.h"
#include "testutil/testfiles.h"

namespace {

// Runs fn in a child with the German catalogue as its language; its
// standard error.
template <typename F>
std::string in_german(const std::string &root, F fn)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // Everything set after the fork (system root, catalogue variables, LC_ALL, the loaded locale)
    // changes in the child alone, so the parent goes on with the state it had.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        qj_set_sysroot(root);
        unsetenv("QVRCATALOGDIR");
        unsetenv("QVRCATALOGNAME");
        // The language has to be in the environment before init_locales runs; the two catalogue
        // variables are cleared first so that a value from the caller's shell has no part in the
        // result.
        setenv("LC_ALL", "de_DE.UTF-8", 1);
        init_locales("qvr", "");
        tqv_logger_t logger = tqv_logger_create("stderr", TQV_LOG_NEWLINE, 0);
        fn(logger);
        tqv_logger_destroy(logger);
        // _exit runs no exit handlers and flushes no stdio buffers, so the child leaves the
        // parent's inherited cleanup alone; what stderr may still hold has to be flushed by hand
        // first.
        fflush(stderr);
        _exit(0);
    }
    // While the parent kept its own copy of the write end open, the read loop below would never
    // see end of file.
    close(fds[1]);
    std::string said;
    char buf[4096];
    // The pipe is drained before waitpid: a child with more to say than the pipe holds would block
    // in its write, and a parent already waiting for it would never return. The loop ends on end
    // of file and on a read error alike.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    return said;
}

}  // namespace

TEST(QxorainfoReport, EveryLineIsItsNumberedMessage)
{
    if (!testutil::in_fresh_process())  // a forked child inherits the locales its parent set up
        return;
    const std::string root = testutil::make_temp_dir("pieceinfo.");
    ASSERT_FALSE(root.empty());
    const std::string de = root + "/opt/qvr/de";
    ASSERT_EQ(system(("mkdir -p '" + de + "'").c_str()), 0);
    // The catalogue keeps message n as number (n - 1) % 10000 + 1 of set
    // (n - 1) / 10000 + 1.
    const std::map<int, std::string> german = {{93086, "Datenbankname: %s"},
                                               {93087, "Sicherungszeit: %s"},
                                               {93088, "Objekte derselben Sitzung"},
                                               {92943, "Datenbankdateien"},
                                               {2384, "Keine"},
                                               {92944, "Steuerdatei enthalten."},
                                               {92945, "Parameterdatei enthalten."},
                                               {92946, "Archivierte Logs"},
                                               {93089, "Sicherungssaetze derselben Sitzung"},
                                               {92948, "(SCN ist die Aenderungsnummer)"},
                                               {14118, "Keine Datentraeger gefunden.\\n"},
                                               {5956, "Sicherungszeitpunkt"},
                                               {33014, "Ungueltige Zeile in %s.\\n"}};
    {
        // The block closes the stream, and so flushes it, before gencat reads the file. The texts
        // carry a backslash and an n as two characters, which gencat turns into a newline.
        std::ofstream msg(de + "/corvne.msg");
        int set = 0;
        for (const auto &[number, text] : german) {
            // The map is sorted by number, so the sets ascend and a new header is written only
            // when the set changes. 2384 and 5956 share set 1, 14118 becomes message 4118 of set
            // 2, 33014 message 3014 of set 4, and 92943 message 2943 of set 10.
            if ((number - 1) / 10000 + 1 != set)
                msg << "$set " << (set = (number - 1) / 10000 + 1) << "\n";
            msg << (number - 1) % 10000 + 1 << " " << text << "\n";
        }
    }
    std::ofstream(root + "/opt/qvr/configcat") << "dir:de de_DE german\nmod:corvane de\n";
    ASSERT_EQ(
        system(("LC_ALL=C.UTF-8 gencat '" + de + "/corvne.cat' '" + de + "/corvne.msg'").c_str()),
        0);
    const std::string list = root + "/pieces";
    std::ofstream(list) << "p%n1\np2\n";

    const std::string said = in_german(root, [&](tqv_logger_t logger) {
        qxora_md_datafile df{};
        df.file_name = const_cast<char *>("/u01/system01.dbf");
        df.incr_type = const_cast<char *>("0");
        df.tablespace = const_cast<char *>("SYSTEM");
        df.checkpoint_change = 77;
        // The archive log list stays null, which is what brings out the "**Keine**" line under its
        // heading.
        qxora_backup_metadata md{};
        md.db_name = const_cast<char *>("ORCL");
        md.controlfile = 1;
        md.spfile = 1;
        md.datafiles = &df;
        qxorainfo_print_disk_backup_info(logger, &md, 1700000000);
        // The list file's first line, "p%n1", is refused with the invalid line message, so only p2
        // reaches the list. It has no volumes and gets the "none found" text.
        qxora_backup_piece_t *pieces = nullptr;
        qxorainfo_get_bps_from_file(logger, &pieces, list.c_str());
        qxorainfo_print_volumes(pieces, logger);
        qxora_destroy_backup_pieces(pieces);
        disposition volume{};
        volume.d_name = const_cast<char *>("VOL.A");
        // This piece is built on the stack around string literals and, unlike the list above, is
        // not handed to qxora_destroy_backup_pieces. Its one volume has a save time of zero, hence
        // "Sicherungszeitpunkt 0" in the expected line.
        qxora_backup_piece_t held{};
        held.name = const_cast<char *>("p3");
        held.volumes.vr_disps.disp_len = 1;
        held.volumes.vr_disps.disp_val = &volume;
        qxorainfo_print_volumes(&held, logger);
    });
    testutil::remove_tree(root);
    for (const char *line :
         {"\tDatenbankname: ORCL\n", "\tSicherungszeit: ", "\tObjekte derselben Sitzung:\n",
          "\tDatenbankdateien\n",
          "\t\tLevel:0,\tSCN:77,\tName:/u01/system01.dbf,\tTablespace:SYSTEM\n",
          "\t\tSteuerdatei enthalten.\n", "\t\tParameterdatei enthalten.\n",
          "\tArchivierte Logs\n\t\t**Keine**\n", "\n\tSicherungssaetze derselben Sitzung:\n",
          "\t(SCN ist die Aenderungsnummer)\n", "Ungueltige Zeile in ",
          "p2:\nKeine Datentraeger gefunden.\n", "p3:\n\tVOL.A (Sicherungszeitpunkt 0)\n"})
        EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
    // The English text must be absent as well: finding the German lines alone would not show that
    // they replaced the English ones.
    EXPECT_EQ(said.find("Database name"), std::string::npos) << said;
    EXPECT_EQ(said.find("p%n1:"), std::string::npos) << said;
}
