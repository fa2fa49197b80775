// Fontconfig keeps its pattern caches for the life of the process and drops the last pointers
// to some of them; the leak checker would report those at exit on every run that lays out text.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
