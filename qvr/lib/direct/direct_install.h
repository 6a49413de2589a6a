// What a process that uses Client Direct and the appliance index installs
// once at start, before its first session.
#pragma once

void direct_install();
// Only the appliance answers that layers below Client Direct reach through
// installed calls (the server-independent save streams, the media database
// client); direct_install includes it. Idempotent; safe from any thread.
void direct_session_install();
