// Fixed system locations (/qvr, /opt/qvr, the debug and tmp directories) all
// resolve below one root, "" in production. Tests point the root at their own
// temporary directory with qj_set_sysroot or the KRIX_SYSROOT environment variable.
#pragma once

#include <string>
#include <string_view>

// The root prefix: the last qj_set_sysroot value, else KRIX_SYSROOT, else "".
const std::string &qj_sysroot();
void qj_set_sysroot(std::string_view root);

// root + absolute path, e.g. qj_syspath("/qvr/debug/rdlr").
std::string qj_syspath(std::string_view absolute);
