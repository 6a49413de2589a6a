// The Ensemblo configuration document: what lands in which list, the refusals
// with their message numbers, the "-a" and "-o" options and the log copy.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ensemblo/ensb_cfg.h"
#include "messages/errtype.h"
#include "module/parm/tqv_parm_defs.h"
#include "testutil/testfiles.h"

namespace {

// The record as a program has it after its command line: the common and
// Ensemblo tables, the recognised set, keep-first mode.
struct CfgDoc {
    // The directory must stay declared before the path built from it. The file does not exist
    // until read writes it.
    std::string dir = testutil::make_temp_dir("ensbcfg.");
    std::string path = dir + "/ensb.xml";
    ensb_parms_t *parms = nullptr;

    // The order matters: the tables define the parameters before any value is set, and the command
    // line values go in before the mode changes, as they do in a program. They are then the first
    // values and the document cannot replace them.
    explicit CfgDoc(const std::vector<std::pair<const char *, const char *>> &command_line = {})
    {
        ensb_parms_create(&parms);
        parms->parms_list = tqv_parms_list_create(nullptr, 0);
        EXPECT_EQ(tqv_parms_list_init(parms->parms_list, QXDA_Common_Parms_Defs), nullptr);
        EXPECT_EQ(tqv_parms_list_add(parms->parms_list, KRIX_ENSB_Parms_Defs), nullptr);
        tqv_parms_list_set_recognized(parms->parms_list, KRIX_All_Recognized_Parms_Defs);
        for (auto &[name, value] : command_line)
            EXPECT_EQ(tqv_parms_list_set(parms->parms_list, name, value), nullptr) << name;
        EXPECT_EQ(tqv_parms_list_set(parms->parms_list, "QVR_CONFIG_FILE", path.c_str()), nullptr);
        // Comes last: from here on the list keeps a value it already has, so a document's
        // QVR_OS_USER loses to one from the command line.
        tqv_parms_list_set_mode(parms->parms_list, 1);
    }
    ~CfgDoc()
    {
        ensb_parms_destroy(nullptr, &parms);
        ensb_parms_free(&parms);
    }
    // The message number of the read (0 for success).
    int read(const std::string &text)
    {
        // The stream is a temporary that closes at the end of this statement, so the text is
        // wholly on disk before the reader opens the file. Binary mode keeps the bytes as the row
        // gives them.
        std::ofstream(path, std::ios::binary) << text;
        errinfo *err = ensb_get_parms_from_cfg_file(nullptr, parms);
        // Copies the message, so rows can print it after the read; it is empty on success.
        last_text = err && err->text ? err->text : "";
        return err ? err->structext.id : 0;
    }
    std::string last_text;
};

// Takes the list and not the record, because one name can have different values in the common,
// level and recovery lists. Unset reads as "".
std::string get(tqv_parms_list_t *list, const char *name)
{
    char *text = nullptr;
    EXPECT_EQ(tqv_parms_list_get_string(list, name, &text), nullptr) << name;
    std::string value = text ? text : "";
    free(text);
    return value;
}

// A refusal must not leave half a document behind: several rows carry a QVR_OS_USER, yet it has to
// stay unset, and no backup list may have been made.
TEST(EnsbCfg, RefusedDocumentsNameTheirFault)
{
    // 2 * 1024 * 1024 is 2097152 bytes, about twice the limit of 1024000 that the message names.
    const std::string big(2 * 1024 * 1024, ' ');
    // The in_text field is a part that the message must contain. An empty one is found in any
    // text, so those rows check the number alone.
    struct {
        const char *what;
        std::string text;
        int number;
        const char *in_text;
    } rows[] = {
        {"root in lower case", "<ensb><QVR_OS_USER>pg</QVR_OS_USER></ensb>\n", 181183, "'ensb'"},
        {"other root", "<ENSB_BACKUP_FILE_META/>\n", 181183, "ENSB_BACKUP_FILE_META"},
        {"empty file", "", 180051, "is empty"},
        {"not well formed", "<ENSB>\n<QVR_OS_USER>pg</QVR_OS_USER>\n</ENS>\n", 180053, ""},
        {"document type with an entity",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE ENSB [<!ENTITY u \"postgres\">]>\n"
         "<ENSB><QVR_OS_USER>&u;</QVR_OS_USER></ENSB>\n",
         180056, ""},
        {"external entity", "<!DOCTYPE ENSB SYSTEM \"http://127.0.0.1:9/x.dtd\">\n<ENSB/>\n",
         180056, ""},
        // Refused wherever it stands, even when it defines nothing.
        {"plain document type after the declaration",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE ENSB>\n<ENSB><QVR_OS_USER>pg</QVR_OS_USER></ENSB>\n",
         180056, ""},
        {"two MiB", "<ENSB>" + big + "</ENSB>\n", 181168, "1024000"},
        {"unknown item", "<ENSB><NO_SUCH_ITEM>1</NO_SUCH_ITEM></ENSB>\n", 180062,
         "'NO_SUCH_ITEM' is not supported"},
    };
    for (auto &row : rows) {
        // A new record for each row, since values kept from an earlier document would hide what
        // this one set.
        CfgDoc doc;
        EXPECT_EQ(doc.read(row.text), row.number) << row.what << ": " << doc.last_text;
        EXPECT_NE(doc.last_text.find(row.in_text), std::string::npos)
            << row.what << ": " << doc.last_text;
        EXPECT_EQ(get(doc.parms->parms_list, "QVR_OS_USER"), "") << row.what;
        EXPECT_EQ(doc.parms->backup_cfg->backup_comm_parms_list, nullptr) << row.what;
    }
}

// Builds the record by hand because CfgDoc sets QVR_CONFIG_FILE in its constructor, and this case
// needs it unset.
TEST(EnsbCfg, WithoutAConfigurationFileNothingIsRead)
{
    ensb_parms_t *parms = nullptr;
    ensb_parms_create(&parms);
    parms->parms_list = tqv_parms_list_create(nullptr, 1);
    ASSERT_EQ(tqv_parms_list_init(parms->parms_list, QXDA_Common_Parms_Defs), nullptr);
    errinfo *err = ensb_get_parms_from_cfg_file(nullptr, parms);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 180050);
    EXPECT_STREQ(err->text, "The configuration file is not specified.\n");
    ensb_parms_destroy(nullptr, &parms);
    ensb_parms_free(&parms);
}

// Blanks are trimmed before the quotes are taken off, so the debug level with blanks around a
// quoted 5 gives 5. Single quotes work too, and the XML entity is resolved to "&". Empty items,
// blank items and commented-out elements leave their parameters unset.
TEST(EnsbCfg, ItemsAreTrimmedUnquotedAndSkippedWhenEmpty)
{
    CfgDoc doc;
    ASSERT_EQ(doc.read("<?xml version=\"1.0\"?>\n<ENSB>\n"
                       "  <QVR_DEBUG_LEVEL>  \"5\"  </QVR_DEBUG_LEVEL>\n"
                       "  <QVR_BACKUP_NAME>'nightly &amp; weekly'</QVR_BACKUP_NAME>\n"
                       "  <QVR_OS_USER></QVR_OS_USER>\n"
                       "  <QVR_INSTANCE_NAME>   </QVR_INSTANCE_NAME>\n"
                       "  <!-- <QVR_DATABASE_TYPE>x</QVR_DATABASE_TYPE> -->\n"
                       "  <QVR_ENV_LIST> PGPORT=5433 , PGHOST=/tmp,,LANG=C </QVR_ENV_LIST>\n"
                       "</ENSB>\n"),
              0)
        << doc.last_text;
    tqv_parms_list_t *list = doc.parms->parms_list;
    EXPECT_EQ(get(list, "QVR_DEBUG_LEVEL"), "5");
    EXPECT_EQ(get(list, "QVR_BACKUP_NAME"), "nightly & weekly");
    EXPECT_EQ(get(list, "QVR_OS_USER"), "");
    EXPECT_EQ(get(list, "QVR_INSTANCE_NAME"), "");
    EXPECT_EQ(get(list, "QVR_DATABASE_TYPE"), "");
    // A list parameter comes back as a chain that the caller frees with vallist_free.
    val *env = nullptr;
    ASSERT_EQ(tqv_parms_list_get(list, "QVR_ENV_LIST", &env), nullptr);
    std::vector<std::string> entries;
    for (val *v = env; v; v = v->next)
        entries.push_back(v->text);
    vallist_free(env);
    // The text is split at commas, each entry is trimmed and the empty one between the two commas
    // after /tmp is dropped, which leaves three entries in document order.
    EXPECT_EQ(entries, (std::vector<std::string>{"PGPORT=5433", "PGHOST=/tmp", "LANG=C"}));
}

// Precedence runs from the command line through the document root and the BACKUP section to the
// level. So the root's PostgreSQL beats the section's "other", and the section's /opt/b.sh beats
// /opt/full.sh. FULL still gets the name "base", because nothing before it set one.
TEST(EnsbCfg, FirstValueWinsAcrossCommandLineRootSectionAndLevel)
{
    CfgDoc doc(std::vector<std::pair<const char *, const char *>>{{"QVR_OS_USER", "fromcli"}});
    ASSERT_EQ(doc.read("<ENSB>\n"
                       " <QVR_OS_USER>fromdoc</QVR_OS_USER>\n"
                       " <QVR_DATABASE_TYPE>PostgreSQL</QVR_DATABASE_TYPE>\n"
                       " <BACKUP>\n"
                       "  <QVR_DATABASE_TYPE>other</QVR_DATABASE_TYPE>\n"
                       "  <QVR_BACKUP_SCRIPT>/opt/b.sh</QVR_BACKUP_SCRIPT>\n"
                       "  <FULL><QVR_BACKUP_SCRIPT>/opt/full.sh</QVR_BACKUP_SCRIPT>"
                       "<QVR_BACKUP_NAME>base</QVR_BACKUP_NAME></FULL>\n"
                       "  <TXNLOG><QVR_BACKUP_NAME>wal</QVR_BACKUP_NAME></TXNLOG>\n"
                       "  <WEEKLY><QVR_BACKUP_NAME>no</QVR_BACKUP_NAME></WEEKLY>\n"
                       " </BACKUP>\n"
                       " <RECOVER><QVR_RELOCATION_DEST>/restore</QVR_RELOCATION_DEST>"
                       "<FULL><QVR_BACKUP_NAME>no</QVR_BACKUP_NAME></FULL></RECOVER>\n"
                       " <FULL><QVR_BACKUP_NAME>outside</QVR_BACKUP_NAME>"
                       "<QVR_INSTANCE_NAME>x</QVR_INSTANCE_NAME></FULL>\n"
                       "</ENSB>\n"),
              0)
        << doc.last_text;
    ensb_backup_cfg_t *b = doc.parms->backup_cfg;
    // The rows also show what does not travel. Section items stay out of the root list, the level
    // name "base" stays out of the common and incremental lists, and the unknown WEEKLY level is
    // passed over without an error. A FULL element inside RECOVER or directly under the root sets
    // nothing either.
    struct {
        tqv_parms_list_t *list;
        const char *name;
        const char *value;
    } rows[] = {
        {doc.parms->parms_list, "QVR_OS_USER", "fromcli"},
        {doc.parms->parms_list, "QVR_BACKUP_SCRIPT", ""},
        {b->backup_comm_parms_list, "QVR_OS_USER", "fromcli"},
        {b->backup_comm_parms_list, "QVR_DATABASE_TYPE", "PostgreSQL"},
        {b->backup_comm_parms_list, "QVR_BACKUP_NAME", ""},
        {b->full_backup_parms_list, "QVR_BACKUP_SCRIPT", "/opt/b.sh"},
        {b->full_backup_parms_list, "QVR_BACKUP_NAME", "base"},
        {b->txnlog_backup_parms_list, "QVR_BACKUP_NAME", "wal"},
        {b->incr_backup_parms_list, "QVR_BACKUP_NAME", ""},
        {b->incr_backup_parms_list, "QVR_BACKUP_SCRIPT", "/opt/b.sh"},
        {doc.parms->recover_cfg->recover_parms_list, "QVR_RELOCATION_DEST", "/restore"},
        {doc.parms->recover_cfg->recover_parms_list, "QVR_BACKUP_NAME", ""},
        {doc.parms->recover_cfg->recover_parms_list, "QVR_BACKUP_SCRIPT", ""},
    };
    for (auto &row : rows) {
        // Each list must have been made by the read before it can be queried, even one whose level
        // is absent from the document, such as the incremental list here.
        ASSERT_NE(row.list, nullptr) << row.name;
        EXPECT_EQ(get(row.list, row.name), row.value) << row.name;
    }
}

// Items directly in the sections add up, so the full list sees both "pg" and "main". Level items
// do not: the second section names no FULL, and the earlier "first" is gone.
TEST(EnsbCfg, ALaterBackupSectionDropsTheEarlierLevelItems)
{
    CfgDoc doc;
    ASSERT_EQ(doc.read("<ENSB>\n"
                       " <BACKUP><QVR_OS_USER>pg</QVR_OS_USER>"
                       "<FULL><QVR_BACKUP_NAME>first</QVR_BACKUP_NAME></FULL></BACKUP>\n"
                       " <BACKUP><QVR_INSTANCE_NAME>main</QVR_INSTANCE_NAME>"
                       "<INCR><QVR_BACKUP_NAME>second</QVR_BACKUP_NAME></INCR></BACKUP>\n"
                       "</ENSB>\n"),
              0)
        << doc.last_text;
    ensb_backup_cfg_t *b = doc.parms->backup_cfg;
    EXPECT_EQ(get(b->full_backup_parms_list, "QVR_BACKUP_NAME"), "");
    EXPECT_EQ(get(b->full_backup_parms_list, "QVR_OS_USER"), "pg");
    EXPECT_EQ(get(b->full_backup_parms_list, "QVR_INSTANCE_NAME"), "main");
    EXPECT_EQ(get(b->incr_backup_parms_list, "QVR_BACKUP_NAME"), "second");
}

// An unknown item does not stop the reading. QVR_OS_USER after it is still set, and the error that
// comes back names the last unknown item. A caller must therefore go by the returned error and not
// by whether values arrived.
TEST(EnsbCfg, AnUnknownItemStillLetsTheOthersBeSet)
{
    CfgDoc doc;
    EXPECT_EQ(doc.read("<ENSB><FIRST_UNKNOWN>1</FIRST_UNKNOWN><QVR_OS_USER>pg</QVR_OS_USER>"
                       "<LAST_UNKNOWN>2</LAST_UNKNOWN></ENSB>"),
              180062);
    EXPECT_NE(doc.last_text.find("LAST_UNKNOWN"), std::string::npos) << doc.last_text;
    EXPECT_EQ(get(doc.parms->parms_list, "QVR_OS_USER"), "pg");
}

// The text is split at "=" and blanks around both parts are dropped, so "node  =   dd01" gives
// dd01. Values are translated by key: yes and no become TRUE and FALSE, and the device interface
// is put in upper case, while the Stovane interface keeps its case.
TEST(EnsbCfg, AdditionalOptionsMapTheServerAttributeNames)
{
    struct {
        const char *text;
        const char *name;
        const char *value;
    } rows[] = {
        {"De-duplication backup=yes", "QVR_DEDUP_BACKUP", "TRUE"},
        {"De-duplication node  =   dd01", "QVR_DEDUP_NODE", "dd01"},
        {"De-duplication client name=c1", "QVR_DEDUP_CLIENT", "c1"},
        {"device interface=stovane", "QVR_DEVICE_INTERFACE", "STOVANE"},
        {"Stovane interface=ip", "QVR_STOVANE_INTERFACE", "ip"},
    };
    for (auto &row : rows) {
        CfgDoc doc;
        EXPECT_EQ(ensb_get_additional_parms(nullptr, doc.parms->parms_list, row.text), nullptr)
            << row.text;
        EXPECT_EQ(get(doc.parms->parms_list, row.name), row.value) << row.text;
    }
    CfgDoc doc;
    EXPECT_EQ(ensb_get_additional_parms(nullptr, doc.parms->parms_list, "De-duplication backup=no"),
              nullptr);
    EXPECT_EQ(get(doc.parms->parms_list, "QVR_DEDUP_BACKUP"), "FALSE");
    // Refused are a text without "=", one without a key, and a value that is empty or only blanks.
    // The message quotes the text as it was given.
    for (const char *bad : {"novalue", "=value", "key=", "key=   "}) {
        errinfo *err = ensb_get_additional_parms(nullptr, doc.parms->parms_list, bad);
        ASSERT_NE(err, nullptr) << bad;
        EXPECT_EQ(err->structext.id, 180049) << bad;
        EXPECT_NE(std::string(err->text).find(bad), std::string::npos) << err->text;
    }
}

// The structure is allocated by the first WAL option and filled further by the next one. Other -o
// texts succeed with found at 0 and leave the pointer null, which the verification accepts as a
// run without WAL archiving. Only a half-filled structure is refused.
TEST(EnsbCfg, WalOptionsNeedBothNameAndPath)
{
    ensb_app_opts_t *opts = nullptr;
    // Starts at neither 0 nor 1, so the first check proves that the call stored an answer.
    int found = -1;
    EXPECT_EQ(ensb_get_application_parms(nullptr, &opts, "REQUESTED_LEVEL:level=incr", &found),
              nullptr);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(opts, nullptr);
    EXPECT_EQ(ensb_get_application_parms(nullptr, &opts, "other=1", &found), nullptr);
    EXPECT_EQ(found, 0);
    // The quotes around the value are removed, as the comparison below shows.
    EXPECT_EQ(ensb_get_application_parms(nullptr, &opts, "pg_f_opt=\"000000010000000000000003\"",
                                         &found),
              nullptr);
    EXPECT_EQ(found, 1);
    ASSERT_NE(opts, nullptr);
    EXPECT_STREQ(opts->pg_f_opt, "000000010000000000000003");
    std::string printed =
        testutil::capture_stderr(testutil::make_temp_dir("ensbcfgerr.") + "/e", [&] {
            errinfo *err = ensb_verify_application_parms(nullptr, opts, "krixappsave");
            ASSERT_NE(err, nullptr);
            EXPECT_EQ(err->structext.id, 180420);
            EXPECT_EQ(err->code, 50022);
        });
    EXPECT_NE(printed.find("krixappsave: The PostgreSQL WAL Archiving options are invalid."),
              std::string::npos)
        << printed;
    EXPECT_EQ(ensb_get_application_parms(nullptr, &opts, "pg_p_opt=pg_wal/RECOVERYXLOG", &found),
              nullptr);
    EXPECT_STREQ(opts->pg_p_opt, "pg_wal/RECOVERYXLOG");
    EXPECT_EQ(ensb_verify_application_parms(nullptr, opts, "krixappsave"), nullptr);
    EXPECT_EQ(ensb_verify_application_parms(nullptr, nullptr, "krixappsave"), nullptr);
    // The caller owns the structure and both strings. The strings go first, because their pointers
    // are lost with the structure.
    free(opts->pg_f_opt);
    free(opts->pg_p_opt);
    free(opts);
}

// The password element is kept with its value replaced, quotes included, so the log still shows
// that one was configured. The lines after it must be copied as well, which the closing BACKUP tag
// proves.
TEST(EnsbCfg, TheLogCopyMasksPasswords)
{
    std::string dir = testutil::make_temp_dir("ensbcfglog.");
    std::string cfg = dir + "/ensb.xml", log = dir + "/debug.log";
    std::ofstream(cfg)
        << "<ENSB>\n<BACKUP>\n\t\t<USER_PSWD>\"SECRETVALUE\"</USER_PSWD>\n"
           "\t\t<USER_PSWD_PROMPT>Password:</USER_PSWD_PROMPT>\n</BACKUP>\n</ENSB>\n";
    tqv_logger_t logger = tqv_logger_create(log.c_str(), 0, 9);
    ASSERT_NE(logger, nullptr);
    ensb_log_txt_file(logger, cfg.c_str());
    // A file that cannot be opened is reported in the log itself; the call returns nothing to
    // check.
    ensb_log_txt_file(logger, (dir + "/missing.xml").c_str());
    // The logger is closed before the log is read back, so the text searched below is the finished
    // file.
    tqv_logger_destroy(logger);
    std::string text = testutil::read_file(log);
    EXPECT_EQ(text.find("SECRETVALUE"), std::string::npos) << text;
    EXPECT_NE(text.find("<USER_PSWD>******</USER_PSWD>"), std::string::npos) << text;
    EXPECT_NE(text.find("</BACKUP>"), std::string::npos) << text;
    EXPECT_NE(text.find("------- Start of file " + cfg + " -------"), std::string::npos);
    EXPECT_NE(text.find("Unable to open file '" + dir + "/missing.xml'"), std::string::npos);
}

}  // namespace
