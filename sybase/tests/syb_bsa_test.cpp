// The XBSA failure texts the two archive libraries give through their one
// set of calls: Sybase's and SAP IQ's, by result, for a start whose
// environment XBSA refuses and for an object on a bad handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sybase/iq_bsa.h"
#include "sybase/syb_bsa.h"
#include "sybase/syb_summary.h"
#include "testutil/in_child.h"

namespace {

// Runs in a child: the XBSA layer's last error of this process stays empty.
TEST(SybBsaTexts, EachLibraryMapsTheCommonResultsToItsOwnTexts)
{
    const std::string said = in_child([] {
        struct Row {
            int result;
            const char *sybase, *iq;  // absent: no text
        } rows[] = {
            {3, "Error: system error occurred.\n", "A system error occurred."},
            {4, "Error: unable to authenticate to server.\n",
             "Unable to authenticate to the server."},
            {5, "Error: the call sequence is incorrect.\n", "The call sequence is incorrect."},
            {6, "Error: a bad bsa handle was supplied.\n", "The specified BSA handle was invalid."},
            {48, "Error: the app object owner supplied is too long.\n",
             "The specified name of the application object owner is too long."},
            {66, "Error: no object owner was supplied.\n", "An object owner was not specified."},
            {7, nullptr, nullptr},
            {0, nullptr, nullptr},
        };
        std::string out;
        for (const Row &row : rows) {
            char syb[1024] = "", iq[1024] = "";
            const int s = map_common_bsa_errors(syb, sizeof syb, row.result);
            const int i = iq_map_common_bsa_errors(iq, sizeof iq, row.result);
            if (s != (row.sybase != nullptr) || i != (row.iq != nullptr) ||
                (row.sybase && std::string(syb) != row.sybase) ||
                (row.iq && std::string(iq) != row.iq))
                out += "result " + std::to_string(row.result) + ": [" + syb + "] [" + iq + "]\n";
        }
        char none[1024] = "x";
        if (iq_get_bsa_error_text(none) || get_bsa_error_text(none))
            out += "a last error without any call: " + std::string(none) + "\n";
        return out;
    });
    EXPECT_EQ(said, "");
}

TEST(SybBsaTexts, TheStartAndAnObjectFailInEachLibrarysWords)
{
    const std::string said = in_child([] {
        std::string out;
        // No session has failed yet: the library's own texts.
        ObjectDescriptor d{};
        iq_copy_object_owner(d.objectOwner.bsaObjectOwner, std::string(80, 'o').c_str());
        iq_copy_object_name(d.objectName.pathName, "/salesdb");
        out += std::to_string(std::string(d.objectOwner.bsaObjectOwner).size()) + " " +
               d.objectName.pathName + "\n";
        char syb[1024] = "", iq[1024] = "";
        if (create_object(0, &d, nullptr, syb, sizeof syb) != -1 ||
            iq_create_object(0, &d, nullptr, iq, sizeof iq) != -1)
            out += "an object on no session\n";
        out += std::string(syb) + "|" + iq + "\n";
        ObjectOwner owner{};
        iq_set_up_obj_owner(&owner, "IQ", "", 0);
        std::string bad = "QVR_COMPRESSION=maybe";
        char *env[] = {bad.data(), nullptr};
        BSA_Handle h = 1;
        if (init_bsa(&h, &owner, env, syb, sizeof syb) != -1 || h != 0)
            out += "the Sybase start went on\n";
        if (iq_init_bsa(&h, &owner, env, iq, sizeof iq) != -1 || h != 0)
            out += "the SAP IQ start went on\n";
        out += std::string(syb) + "|" + iq + "\n";
        iq[0] = '\0';
        if (iq_init_bsa(&h, &owner, nullptr, iq, sizeof iq) != -1)
            out += "no environment went on\n";
        out += std::string(iq) + "\n";
        // XBSA now holds the refusal as its last error: a result it gives
        // no text of is said in its words, a success in none.
        char mapped[1024] = "";
        out += "0: " + std::to_string(map_common_bsa_errors(mapped, sizeof mapped, 0)) + " [" +
               mapped + "]\n";
        const int unknown = iq_map_common_bsa_errors(mapped, sizeof mapped, 7);
        out += "7: " + std::to_string(unknown) + " " +
               (std::string(mapped).find("(QVR_COMPRESSION=maybe)\n") != std::string::npos
                    ? "XBSA's words"
                    : mapped) +
               "\n";
        // A start that XBSA takes opens its transaction and ends cleanly.
        std::vector<std::string> all = {"QVR_DFA_SI=TRUE", "QVR_PROCESS_ENVIRON=false"};
        std::vector<char *> good;
        for (std::string &e : all)
            good.push_back(e.data());
        good.push_back(nullptr);
        syb[0] = '\0';
        const int started = init_bsa(&h, &owner, good.data(), syb, sizeof syb);
        out += "start " + std::to_string(started) + " " + (h != 0 ? "handle" : "none") + " [" +
               syb + "]\n";
        if (started == 0)
            out += "end " + std::to_string(deinit_bsa(h, BSAVote_ABORT, syb, sizeof syb)) + "\n";
        return out;
    });
    EXPECT_EQ(said, "63 /salesdb\n"
                    "Error: a bad bsa handle was supplied.\n|"
                    "The specified BSA handle was invalid.\n"
                    "Error: invalid environment variable supplied.\n|"
                    "The specified environment variable is invalid.\n"
                    "The specified environment variable is invalid.\n"
                    "0: 0 []\n"
                    "7: 1 XBSA's words\n"
                    "start 0 handle []\n"
                    "end 0\n");
}

}  // namespace
