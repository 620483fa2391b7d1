// The leak checker's list for every program and test that draws with Cairo and Pango (the
// sanitizer build): Pango, Cairo and fontconfig keep their font caches for the whole life of
// the process and never give them back, and that is all it is told to pass over. The sanitizer
// runtime's own definition is weak, so this one wins wherever it is linked; it is built as an
// object library that halvex_duilib hands to each executable linking it (an object file is
// always linked, unlike a member of a static library that nothing calls).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\nleak:libharfbuzz.so\n"
         "leak:libglib-2.0.so\nleak:libgobject-2.0.so\n";
}
