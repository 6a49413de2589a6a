/* The shared object's own translation unit: its exports come whole from the
 * xbsa library. */
const char krixifxbsa_library[] = "krixifxbsa";
