// The client library's dedup-agent integration put into the module
// session's agent table (tqv_dvagent.h), once at start.
#pragma once

// Installs the real calls; not thread-safe against sessions that run.
void tqv_dvagent_install();
