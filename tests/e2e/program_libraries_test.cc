// Which shared libraries (DLLs) each shipped program loads, read from the programs of every
// available build: the launcher starts the client at every start of the product and must load
// nothing of the download, the archive component or the window stack; the updater's core,
// as another project links it, must bring no window, canvas or display library.

#include <stdio.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/strings.h"
#include "e2e/target.h"
#include "support/test_support.h"

namespace halvex {
namespace e2e {
namespace {

// What |command| prints on standard output; |ok| is false when it did not end with 0.
std::string ToolOutput(const std::string& command, bool& ok) {
  std::string text;
  ok = false;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return text;
  char piece[4096];
  size_t n;
  while ((n = fread(piece, 1, sizeof(piece), pipe)) > 0)
    text.append(piece, n);
  ok = pclose(pipe) == 0;
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// The libraries |file| names as needed (ELF DT_NEEDED) or imports (PE import table), in lower
// case; |ok| is false when the tool could not read the file.
std::vector<std::string> LoadedLibraries(const Target& target, const std::string& file, bool& ok) {
  const std::string command = target.wine ? "i686-w64-mingw32-objdump -p '" + file + "' 2>/dev/null"
                                          : "readelf -d '" + file + "' 2>/dev/null";
  const std::string marker = target.wine ? "DLL Name: " : "Shared library: [";
  std::vector<std::string> libraries;
  const std::string text = ToolOutput(command, ok);
  if (!ok)
    return libraries;
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    at += marker.size();
    size_t end = text.find_first_of(target.wine ? "\r\n" : "]", at);
    libraries.push_back(Lower(text.substr(at, end - at)));
  }
  return libraries;
}

class ProgramLibrariesTest : public ::testing::TestWithParam<Target> {};

TEST_P(ProgramLibrariesTest, EachProgramLoadsOnlyWhatItNeeds) {
  const Target& target = GetParam();
  // Parts of names that must not appear among a program's libraries.
  const std::vector<std::string> windows = {"cairo",      "pango",    "libx11", "libxext",
                                            "fontconfig", "harfbuzz", "glib",   "gdk_pixbuf"};
  // libproxy (the desktop's proxy settings) belongs to the download as well, libzstd (the
  // patches of delta packages) to the archive.
  const std::vector<std::string> transfer = {"curl",    "libz.",   "minizip",  "ssl",
                                             "crypto",  "ws2_32",  "crypt32",  "wldap32",
                                             "libproxy", "libzstd"};
  struct Case {
    std::string file;
    std::vector<std::vector<std::string>> forbidden;
    std::vector<std::string> required = {};  // parts of names that must appear
  };
  // Only the updater checks release signatures.
  const std::vector<std::string> signatures = {"sodium"};
  std::vector<Case> cases = {
      {target.bin_dir + "/" + target.Exe("HalvexLauncher"), {windows, transfer, signatures}},
      {target.bin_dir + "/" + target.Exe("HalvexPrivilegeElevate"),
       {windows, transfer, signatures}},
  };
  if (target.wine) {
    // The updater looks WinHTTP and JSProxy up when it needs a proxy, so that no system
    // lacking them (or one of their newer functions) keeps it from starting.
    cases.push_back({target.bin_dir + "/" + target.Exe("HalvexUpdater"), {{"winhttp", "jsproxy"}}});
  }
  if (!target.wine) {
    // The launcher's window side, loaded only when a window is needed, brings the window
    // libraries and nothing of the transfer.
    // (GdkPixbuf reads the round image's picture in any format GDI+ reads on Windows.)
    cases.push_back({target.bin_dir + "/HalvexLauncherUi.so", {transfer}, {"gdk_pixbuf"}});
    // The updater's core on its own, as another project links it.
    cases.push_back({target.tests_dir + "/updater_core_driver", {windows}});
    // The updater finds the desktop's proxy through libproxy; its window reads pictures through
    // GdkPixbuf; it applies delta packages' patches with Debian's libzstd (linked statically
    // into the Windows build).
    cases.push_back(
        {target.bin_dir + "/HalvexUpdater", {}, {"libproxy", "gdk_pixbuf", "libzstd"}});
    // The launcher links the C++ runtime in: loading libstdc++ costs more than its own start.
    cases[0].forbidden.push_back({"libstdc++"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    bool ok = false;
    std::vector<std::string> libraries = LoadedLibraries(target, c.file, ok);
    ASSERT_TRUE(ok) << "cannot read the file's libraries";
    std::string all;
    for (const std::string& library : libraries)
      all += library + " ";
    SCOPED_TRACE("loads: " + all);
    for (const auto& group : c.forbidden) {
      for (const std::string& part : group) {
        for (const std::string& library : libraries)
          EXPECT_EQ(library.find(part), std::string::npos) << library << " matches " << part;
      }
    }
    for (const std::string& part : c.required) {
      bool found = false;
      for (const std::string& library : libraries)
        found = found || library.find(part) != std::string::npos;
      EXPECT_TRUE(found) << "none matches " << part;
    }
  }
}

// Under Wine: each Windows program narrows the search for libraries loaded by a bare name to
// the system folder before it does anything else, even when it then ends at once. Wine's relay
// trace, limited to that one function, shows the call and its argument
// (LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800).
TEST(WindowsProgramsTest, EachNarrowsTheLibrarySearchFirst) {
  std::vector<Target> targets = AvailableTargets();
  if (targets.size() < 2 || !targets[1].wine)
    GTEST_SKIP() << "needs the win32 build (HALVEX_WIN32_BUILD_DIR)";
  const Target& t = targets[1];
  const Target native = targets[0];
  RunOptions quiet;
  ASSERT_EQ(RunProgram(native, "sh",
                       {"-c",
                        "wine reg add 'HKCU\\Software\\Wine\\Debug' /v RelayInclude /d "
                        "'kernel32.SetDefaultDllDirectories;kernelbase.SetDefaultDllDirectories' "
                        "/f >/dev/null 2>&1"},
                       quiet),
            0);
  // The launcher ends once it has started a client beside it.
  test::ScopedTempDir dir;
  const std::string folder = WideToUtf8(dir.path());
  ASSERT_TRUE(test::CopyFileTo(Utf8ToWide(t.bin_dir + "/HalvexLauncher.exe"),
                               Utf8ToWide(folder + "/HalvexLauncher.exe")));
  ASSERT_TRUE(test::CopyFileTo(Utf8ToWide(t.tests_dir + "/stand_in_client.exe"),
                               Utf8ToWide(folder + "/Halvex.exe")));
  struct Case {
    std::string program;
    int exit_code;
  };
  const Case cases[] = {
      {t.bin_dir + "/HalvexUpdater.exe", 0},           // no argument: ends at once
      {t.bin_dir + "/HalvexPrivilegeElevate.exe", 0},  // no argument: ends at once
      {folder + "/HalvexLauncher.exe", 1},             // started the client
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::string output;
    RunOptions options;
    options.output = &output;
    options.env["WINEDEBUG"] = "+relay";
    int code = RunProgram(native, "sh", {"-c", "wine \"$0\" 2>&1; exit $?", c.program}, options);
    // The trace of a whole start is long; its end says enough.
    const std::string tail = output.substr(output.size() > 3000 ? output.size() - 3000 : 0);
    EXPECT_EQ(code, c.exit_code) << tail;
    EXPECT_NE(output.find("SetDefaultDllDirectories(00000800)"), std::string::npos) << tail;
  }
  RunProgram(native, "sh",
             {"-c",
              "wine reg delete 'HKCU\\Software\\Wine\\Debug' /v RelayInclude /f "
              ">/dev/null 2>&1"},
             quiet);
  EndTargetProcesses(t);
}

// A PE file's import table and the subsystem version its header asks for, as objdump reads
// them. DLL names in lower case; functions as spelled ("#<n>" for an import by ordinal).
struct PeImports {
  int subsystem_major = -1;
  int subsystem_minor = -1;
  std::map<std::string, std::vector<std::string>> functions;  // by DLL
};

PeImports ReadPeImports(const std::string& file, bool& ok) {
  PeImports imports;
  const std::string text = ToolOutput("i686-w64-mingw32-objdump -p '" + file + "' 2>/dev/null", ok);
  std::istringstream lines(text);
  std::string line;
  std::string dll;  // the DLL whose functions follow, until an empty line
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "MajorSubsystemVersion") {
      words >> imports.subsystem_major;
    } else if (first == "MinorSubsystemVersion") {
      words >> imports.subsystem_minor;
    } else if (first == "DLL") {
      std::string label, name;
      words >> label >> name;  // "Name:" and the DLL
      dll = Lower(name);
      imports.functions[dll];
    } else if (first.empty()) {
      dll.clear();
    } else if (!dll.empty() && first != "vma:") {
      // "<address> <hint or ordinal> <name>"; an import by ordinal has no name.
      std::string hint, name;
      words >> hint >> name;
      imports.functions[dll].push_back(name.empty() ? "#" + hint : name);
    }
  }
  return imports;
}

// Whether |name| is |pattern|: a name, or with '*' at its start and/or end a part of names.
bool Matches(const std::string& pattern, const std::string& name) {
  const bool leading = !pattern.empty() && pattern.front() == '*';
  const bool trailing = pattern.size() > 1 && pattern.back() == '*';
  const std::string core =
      pattern.substr(leading ? 1 : 0, pattern.size() - (leading ? 1 : 0) - (trailing ? 1 : 0));
  if (leading && trailing)
    return name.find(core) != std::string::npos;
  if (leading)
    return name.size() >= core.size() &&
           name.compare(name.size() - core.size(), core.size(), core) == 0;
  if (trailing)
    return name.compare(0, core.size(), core) == 0;
  return name == core;
}

// Under Windows XP SP3, the oldest system the launcher must run on (to tell its users that the
// client needs a newer one), the loader refuses a program that imports a DLL or a function the
// system lacks, before any of the program's code could look for a replacement. Wine has every
// function, so only the import table shows it: each function named here is newer than XP SP3
// (Vista and later, or only in XP's 64-bit edition and Server 2003), and is one that the
// toolchain's runtime, the libraries we link or our own code can come to import. A newer
// function is looked up at run time instead (GetProcAddress).
TEST(WindowsProgramsTest, TheLauncherImportsOnlyWhatWindowsXpHas) {
  std::vector<Target> targets = AvailableTargets();
  if (targets.size() < 2 || !targets[1].wine)
    GTEST_SKIP() << "needs the win32 build (HALVEX_WIN32_BUILD_DIR)";
  const Target& t = targets[1];

  // The DLLs of 32-bit XP SP3 that a program of ours may import; any other one (api-ms-win-*,
  // bcrypt, dwmapi, shcore, ...) may be missing there. Add one only after checking that XP
  // SP3 ships it.
  const std::set<std::string> xp_dlls = {
      "advapi32.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "gdi32.dll",    "gdiplus.dll",
      "imm32.dll",    "kernel32.dll", "msimg32.dll",  "msvcrt.dll",  "ole32.dll",    "oleacc.dll",
      "oleaut32.dll", "psapi.dll",    "rpcrt4.dll",   "secur32.dll", "setupapi.dll", "shell32.dll",
      "shlwapi.dll",  "user32.dll",   "userenv.dll",  "uxtheme.dll", "version.dll",  "winhttp.dll",
      "wininet.dll",  "winmm.dll",    "ws2_32.dll",   "wtsapi32.dll"};
  // Functions XP SP3 lacks: a name, or a prefix ending in '*'.
  struct Newer {
    const char* dll;
    std::vector<std::string> functions;
  };
  const Newer newer[] = {
      {"kernel32.dll",
       {// The toolchain's thread runtime (winpthreads, libstdc++'s thread-safe statics).
        "GetTickCount64", "InitializeSRWLock", "AcquireSRWLock*", "ReleaseSRWLock*",
        "TryAcquireSRWLock*", "InitializeConditionVariable", "SleepConditionVariable*",
        "WakeConditionVariable", "WakeAllConditionVariable", "InitOnce*",
        "InitializeCriticalSectionEx", "FlsAlloc", "FlsGetValue", "FlsSetValue", "FlsFree",
        "GetCurrentProcessorNumber*", "*Threadpool*", "GetSystemTimePreciseAsFileTime",
        "QueryUnbiasedInterruptTime", "SetThreadStackGuarantee", "GetQueuedCompletionStatusEx",
        // Files, processes, text and the library search.
        "GetFileInformationByHandleEx", "SetFileInformationByHandle", "CreateSymbolicLink*",
        "CreateFile2", "GetFinalPathNameByHandle*", "CancelIoEx", "CancelSynchronousIo",
        "QueryFullProcessImageName*", "CreateEventEx*", "CreateMutexEx*", "CreateSemaphoreEx*",
        "CreateWaitableTimerEx*", "GetLocaleInfoEx", "LCMapStringEx", "CompareStringEx",
        "GetUserDefaultLocaleName", "GetSystemDefaultLocaleName", "LocaleNameToLCID",
        "LCIDToLocaleName", "GetErrorMode", "SetThreadErrorMode", "GetThreadErrorMode",
        // IsWow64Process is on XP SP2; the rest of the family is not.
        "Wow64DisableWow64FsRedirection", "Wow64RevertWow64FsRedirection",
        "Wow64EnableWow64FsRedirection", "Wow64GetThreadContext", "Wow64SetThreadContext",
        "Wow64SuspendThread", "IsWow64Process2", "GetNamedPipeClientProcessId",
        "GetNamedPipeServerProcessId", "InitializeProcThreadAttributeList",
        "UpdateProcThreadAttribute", "DeleteProcThreadAttributeList", "CreateRemoteThreadEx",
        "AddDllDirectory", "SetDefaultDllDirectories", "RemoveDllDirectory", "K32*",
        "GetProductInfo", "GetLogicalProcessorInformationEx", "GetDynamicTimeZoneInformation",
        "RegisterApplicationRestart", "RegisterApplicationRecoveryCallback"}},
      {"advapi32.dll",
       {"RegGetValue*", "RegDeleteTree*", "RegCopyTree*", "RegSetKeyValue*", "RegDeleteKeyValue*",
        "RegDeleteKeyEx*", "RegLoadMUIString*", "AddMandatoryAce", "EventRegister", "EventWrite*",
        "EventUnregister"}},
      {"shell32.dll",
       {"SHGetKnownFolderPath", "SHGetKnownFolderIDList", "SHSetKnownFolderPath",
        "SHGetFolderPathEx", "SHCreateItemFromParsingName", "SHGetStockIconInfo",
        "SHGetPropertyStoreForWindow", "SetCurrentProcessExplicitAppUserModelID",
        "SHQueryUserNotificationState"}},
      {"user32.dll",
       {"SetProcessDPIAware",
        "IsProcessDPIAware",
        "SetProcessDpiAwarenessContext",
        "SetThreadDpiAwarenessContext",
        "GetThreadDpiAwarenessContext",
        "GetWindowDpiAwarenessContext",
        "AreDpiAwarenessContextsEqual",
        "GetAwarenessFromDpiAwarenessContext",
        "GetDpiForWindow",
        "GetDpiForSystem",
        "EnableNonClientDpiScaling",
        "AdjustWindowRectExForDpi",
        "GetSystemMetricsForDpi",
        "SystemParametersInfoForDpi",
        "LogicalToPhysicalPoint",
        "PhysicalToLogicalPoint",
        "ChangeWindowMessageFilter",
        "ChangeWindowMessageFilterEx",
        "RegisterTouchWindow",
        "ShutdownBlockReason*",
        "AddClipboardFormatListener",
        "RegisterPowerSettingNotification",
        "CalculatePopupWindowPosition",
        "UpdateLayeredWindowIndirect",
        "QueryDisplayConfig",
        "GetDisplayConfigBufferSizes",
        "DisplayConfig*",
        "GetPointer*"}},
      {"comctl32.dll", {"TaskDialog*", "LoadIconMetric", "LoadIconWithScaleDown"}},
      {"uxtheme.dll",
       {"*BufferedPaint*", "DrawThemeTextEx", "SetWindowThemeAttribute",
        "GetThemeTransitionDuration"}},
      {"ole32.dll", {"CoGetApartmentType", "CoRegisterInitializeSpy", "CoRevokeInitializeSpy"}},
      // GDI+ 1.1 (Vista): effects and format conversion.
      {"gdiplus.dll",
       {"*Effect*", "GdipDrawImageFX", "GdipBitmapConvertFormat", "GdipInitializePalette",
        "GdipBitmapGetHistogram*"}},
      // XP's msvcrt.dll is older than the C runtime's bounds-checked "_s" functions and its
      // 64-bit stream positions.
      {"msvcrt.dll", {"*_s", "_fseeki64", "_ftelli64"}},
  };

  // The launcher, and the elevator, which costs nothing more. The updater is not among them: it
  // needs Vista's CNG (bcrypt.dll) for its hashes, and is never started where the launcher
  // refuses the system.
  for (const char* name : {"HalvexLauncher.exe", "HalvexPrivilegeElevate.exe"}) {
    const std::string program = t.bin_dir + "/" + name;
    SCOPED_TRACE(program);
    bool ok = false;
    PeImports imports = ReadPeImports(program, ok);
    ASSERT_TRUE(ok) << "cannot read the file";
    ASSERT_FALSE(imports.functions.empty()) << "no import table read";
    // XP is Windows 5.1; a program that asks for a newer subsystem is not a valid program there.
    ASSERT_GE(imports.subsystem_major, 0) << "no subsystem version read";
    EXPECT_TRUE(imports.subsystem_major < 5 ||
                (imports.subsystem_major == 5 && imports.subsystem_minor <= 1))
        << "subsystem version " << imports.subsystem_major << "." << imports.subsystem_minor;
    for (const auto& [dll, functions] : imports.functions) {
      EXPECT_EQ(xp_dlls.count(dll), 1u) << dll << " is not known to ship with Windows XP SP3";
      for (const Newer& group : newer) {
        if (dll != group.dll)
          continue;
        for (const std::string& function : functions) {
          for (const std::string& pattern : group.functions)
            EXPECT_FALSE(Matches(pattern, function))
                << dll << " " << function << " is newer than Windows XP SP3";
        }
      }
    }
  }
}

TEST(UpdaterCoreDriverTest, BuildsAndRunsWithTheCoreAlone) {
  test::ScopedTempDir dir;
  std::string output;
  RunOptions options;
  options.output = &output;
  Target native = AvailableTargets().front();
  EXPECT_EQ(RunProgram(native, native.tests_dir + "/updater_core_driver", {WideToUtf8(dir.path())},
                       options),
            0)
      << output;
  EXPECT_EQ(output, "ok\n");
}

INSTANTIATE_TEST_SUITE_P(Targets,
                         ProgramLibrariesTest,
                         ::testing::ValuesIn(AvailableTargets()),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace e2e
}  // namespace halvex
