#include "download/pac_script_win.h"

#include <windows.h>
#include <wininet.h>

#include <mutex>

#include "common/win_util.h"
#include "download/proxy_rules.h"

namespace halvex {

namespace {

struct ScriptHost {
  pfnInternetInitializeAutoProxyDll initialize = nullptr;
  pfnInternetGetProxyInfo get_proxy_info = nullptr;
  pfnInternetDeInitializeAutoProxyDll deinitialize = nullptr;

  bool ok() const { return initialize && get_proxy_info && deinitialize; }
};

// Loaded once and kept for the process's life: the route finder asks for every address.
const ScriptHost& GetScriptHost() {
  static const ScriptHost host = [] {
    ScriptHost loaded;
    HMODULE module = LoadSystemLibrary(L"jsproxy.dll");
    if (!module)
      return loaded;
    FindFunction(module, "InternetInitializeAutoProxyDll", loaded.initialize);
    FindFunction(module, "InternetGetProxyInfo", loaded.get_proxy_info);
    FindFunction(module, "InternetDeInitializeAutoProxyDll", loaded.deinitialize);
    return loaded;
  }();
  return host;
}

std::mutex& ScriptHostMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

bool PacScriptHostAvailable() {
  return GetScriptHost().ok();
}

std::optional<std::string> EvaluatePacScript(const std::string& script, const std::string& url) {
  const ScriptHost& host = GetScriptHost();
  UrlParts parts;
  if (!host.ok() || !SplitUrl(url, parts))
    return std::nullopt;
  std::lock_guard<std::mutex> lock(ScriptHostMutex());
  // The script from a buffer, not a file: nothing is written to disk, and the buffer's size
  // counts the terminating NUL.
  AUTO_PROXY_SCRIPT_BUFFER buffer{};
  buffer.dwStructSize = sizeof(buffer);
  buffer.lpszScriptBuffer = const_cast<char*>(script.c_str());
  buffer.dwScriptBufferSize = static_cast<DWORD>(script.size() + 1);
  if (!host.initialize(0, nullptr, nullptr, nullptr, &buffer))
    return std::nullopt;
  std::string url_text = url;
  std::string host_name = parts.host;
  char* answer = nullptr;
  DWORD answer_length = 0;
  BOOL found = host.get_proxy_info(url_text.c_str(), static_cast<DWORD>(url_text.size() + 1),
                                   &host_name[0], static_cast<DWORD>(host_name.size() + 1),
                                   &answer, &answer_length);
  std::optional<std::string> result;
  if (found && answer)
    result = std::string(answer);
  // The caller owns the answer; JSProxy hands out fixed global memory, which GlobalFree takes
  // back (fixed global and heap blocks are the same process-heap blocks on every Windows).
  if (answer)
    GlobalFree(answer);
  host.deinitialize(nullptr, 0);
  return result;
}

}  // namespace halvex
