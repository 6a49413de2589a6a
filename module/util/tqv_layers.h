// The client library's layers that a database process needs put in place
// at start: the walker's hooks and codecs, the snapshot catalogue's cover
// query, Client Direct and the appliance index.
#pragma once

// Once per process (later calls do nothing); thread-safe.
void tqv_install_layers();
