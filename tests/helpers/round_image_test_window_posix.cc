void* ProgramInstance() {
  return nullptr;
}

// Pango, Cairo and fontconfig keep their font caches for the whole life of the process; a leak
// checker (the sanitizer build) is told so, and only so.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\nleak:libharfbuzz.so\n"
         "leak:libglib-2.0.so\nleak:libgobject-2.0.so\n";
}
