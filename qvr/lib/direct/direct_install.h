// What a process that uses Client Direct and the appliance index installs
// once at start, before its first session.
#pragma once

void direct_install();
// Only the calls the session layer makes into Client Direct (media daemon
// streams, save and recover sessions, the index and media database clients'
// appliance answers); direct_install includes it and Client Direct's own
// recover set-up runs it. Idempotent; safe from any thread.
void direct_session_install();
