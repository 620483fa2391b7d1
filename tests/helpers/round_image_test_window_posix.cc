void* ProgramInstance() {
  return nullptr;
}
