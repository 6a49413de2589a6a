/* The stand-in XFS handle library: the backup library needs it loaded. */
int fakehandle_loaded(void) { return 1; }
