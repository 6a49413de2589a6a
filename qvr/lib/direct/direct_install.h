// What a process that uses Client Direct and the appliance index installs
// once at start, before its first session.
#pragma once

void direct_install();
