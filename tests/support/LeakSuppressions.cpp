// Fontconfig keeps its pattern caches for the life of the process and drops the last pointers
// to some of them; the leak checker would report those at exit on every run that lays out text.
// On an X server, Qt's D-Bus connection leaves one buffer of libdbus behind at exit the same way.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n";
}
