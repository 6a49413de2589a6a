// The XBSA fuzz targets' one server-independent DB2 session of the process,
// its messages in a private temporary directory; absent when it cannot start.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_session.h"
#include "xbsa/xbsa.h"

namespace fuzzxbsa {

inline qxbsa_session_t *open_session(const char *name)
{
    std::string dir = std::string("/tmp/") + name + ".XXXXXX";
    if (!mkdtemp(dir.data()))
        return nullptr;
    std::string messages = "QVR_DEBUG_FILE=" + dir + "/xbsa.messages";
    qxbsa_set_fallback_message_file((dir + "/fallback").c_str());
    char si[] = "QVR_DFA_SI=TRUE", env[] = "QVR_PROCESS_ENVIRON=false";
    char *vector[] = {si, env, messages.data(), nullptr};
    ObjectOwner owner{};
    strcpy(owner.bsaObjectOwner, "DB2");
    BSA_Handle h = 0;
    SecurityToken token = "";
    if (BSAInit(&h, &token, &owner, vector) != 0)
        return nullptr;
    return reinterpret_cast<qxbsa_session_t *>(h);
}

}  // namespace fuzzxbsa
