#include "download/proxy_finder.h"

#include <memory>
#include <mutex>

#include "common/strings.h"
#include "common/win_util.h"
#include "download/proxy_finder_internal_win.h"

// How a PAC list reaches us. WinHttpGetProxyForUrl, the call every Windows version has, does
// not hand out the script's whole answer: its result is a proxy list with no room for DIRECT
// (Windows is known to end the list at the first DIRECT), so "PROXY a; PROXY b; DIRECT"
// comes back as "a;b" and we could not know that a direct attempt was allowed; Wine 8.0 even
// keeps only "a". Since Windows 8, WinHttpGetProxyForUrlEx with WinHttpGetProxyResult gives
// every entry, DIRECT ones included, so that is tried first. Where it is missing (Windows 7
// and older) or refuses to start (Wine 8.0's WinHttpCreateProxyResolver answers
// ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR), the script is fetched here and run by JSProxy.dll,
// which returns the answer as the script wrote it (JSProxy is deprecated from Windows 10 on,
// where the first way serves). Only where neither exists does WinHttpGetProxyForUrl's
// shortened list stand.

namespace halvex {

namespace {

// The WinHTTP functions we use, looked up once from the system's winhttp.dll. Members stay
// null when the system lacks them.
struct WinHttp {
  decltype(&WinHttpGetIEProxyConfigForCurrentUser) get_ie_proxy_config = nullptr;
  decltype(&WinHttpGetDefaultProxyConfiguration) get_default_proxy_configuration = nullptr;
  decltype(&WinHttpOpen) open = nullptr;
  decltype(&WinHttpCloseHandle) close_handle = nullptr;
  decltype(&WinHttpGetProxyForUrl) get_proxy_for_url = nullptr;
  decltype(&WinHttpDetectAutoProxyConfigUrl) detect_auto_proxy_config_url = nullptr;
  decltype(&WinHttpSetTimeouts) set_timeouts = nullptr;
  decltype(&WinHttpCrackUrl) crack_url = nullptr;
  decltype(&WinHttpConnect) connect = nullptr;
  decltype(&WinHttpOpenRequest) open_request = nullptr;
  decltype(&WinHttpSetOption) set_option = nullptr;
  decltype(&WinHttpSendRequest) send_request = nullptr;
  decltype(&WinHttpReceiveResponse) receive_response = nullptr;
  decltype(&WinHttpQueryHeaders) query_headers = nullptr;
  decltype(&WinHttpQueryAuthSchemes) query_auth_schemes = nullptr;
  decltype(&WinHttpSetCredentials) set_credentials = nullptr;
  decltype(&WinHttpReadData) read_data = nullptr;
  // Windows 8 and later.
  decltype(&WinHttpSetStatusCallback) set_status_callback = nullptr;
  decltype(&WinHttpCreateProxyResolver) create_proxy_resolver = nullptr;
  decltype(&WinHttpGetProxyForUrlEx) get_proxy_for_url_ex = nullptr;
  decltype(&WinHttpGetProxyResult) get_proxy_result = nullptr;
  decltype(&WinHttpFreeProxyResult) free_proxy_result = nullptr;

  bool ok() const { return get_ie_proxy_config && open && close_handle; }
  bool has_resolver() const {
    return set_status_callback && create_proxy_resolver && get_proxy_for_url_ex &&
           get_proxy_result && free_proxy_result;
  }
  bool can_fetch() const {
    return set_timeouts && crack_url && connect && open_request && set_option && send_request &&
           receive_response && query_headers && query_auth_schemes && set_credentials &&
           read_data;
  }
};

// Loaded once and kept for the process's life: every address asks.
const WinHttp& GetWinHttp() {
  static const WinHttp api = [] {
    WinHttp loaded;
    HMODULE module = LoadSystemLibrary(L"winhttp.dll");
    if (!module)
      return loaded;
    FindFunction(module, "WinHttpGetIEProxyConfigForCurrentUser", loaded.get_ie_proxy_config);
    FindFunction(module, "WinHttpGetDefaultProxyConfiguration", loaded.get_default_proxy_configuration);
    FindFunction(module, "WinHttpOpen", loaded.open);
    FindFunction(module, "WinHttpCloseHandle", loaded.close_handle);
    FindFunction(module, "WinHttpGetProxyForUrl", loaded.get_proxy_for_url);
    FindFunction(module, "WinHttpDetectAutoProxyConfigUrl", loaded.detect_auto_proxy_config_url);
    FindFunction(module, "WinHttpSetTimeouts", loaded.set_timeouts);
    FindFunction(module, "WinHttpCrackUrl", loaded.crack_url);
    FindFunction(module, "WinHttpConnect", loaded.connect);
    FindFunction(module, "WinHttpOpenRequest", loaded.open_request);
    FindFunction(module, "WinHttpSetOption", loaded.set_option);
    FindFunction(module, "WinHttpSendRequest", loaded.send_request);
    FindFunction(module, "WinHttpReceiveResponse", loaded.receive_response);
    FindFunction(module, "WinHttpQueryHeaders", loaded.query_headers);
    FindFunction(module, "WinHttpQueryAuthSchemes", loaded.query_auth_schemes);
    FindFunction(module, "WinHttpSetCredentials", loaded.set_credentials);
    FindFunction(module, "WinHttpReadData", loaded.read_data);
    FindFunction(module, "WinHttpSetStatusCallback", loaded.set_status_callback);
    FindFunction(module, "WinHttpCreateProxyResolver", loaded.create_proxy_resolver);
    FindFunction(module, "WinHttpGetProxyForUrlEx", loaded.get_proxy_for_url_ex);
    FindFunction(module, "WinHttpGetProxyResult", loaded.get_proxy_result);
    FindFunction(module, "WinHttpFreeProxyResult", loaded.free_proxy_result);
    return loaded;
  }();
  return api;
}

// Owns a string WinHTTP allocated for us; WinHTTP's strings go back with GlobalFree.
class GlobalString {
 public:
  GlobalString() = default;
  ~GlobalString() {
    if (text_)
      GlobalFree(text_);
  }
  GlobalString(const GlobalString&) = delete;
  GlobalString& operator=(const GlobalString&) = delete;
  LPWSTR* Receive() { return &text_; }
  std::string Utf8() const { return text_ ? WideToUtf8(FromWide(text_)) : std::string(); }

 private:
  LPWSTR text_ = nullptr;
};

// Owns an HINTERNET (session, connection, request or resolver).
class ScopedInternet {
 public:
  explicit ScopedInternet(HINTERNET handle) : handle_(handle) {}
  ~ScopedInternet() { Reset(); }
  ScopedInternet(const ScopedInternet&) = delete;
  ScopedInternet& operator=(const ScopedInternet&) = delete;
  HINTERNET Get() const { return handle_; }
  void Reset() {
    if (handle_)
      GetWinHttp().close_handle(handle_);
    handle_ = nullptr;
  }

 private:
  HINTERNET handle_;
};

const wchar_t kAgent[] = L"HalvexUpdater";
// A script larger than this is no PAC file.
constexpr size_t kMaxScriptBytes = 1024 * 1024;
constexpr int kFetchTimeoutMs = 30000;
// How long a resolution may take before it is given up; WinHTTP's own time-outs for the
// script's download are shorter, so this only catches a resolver that never reports.
constexpr DWORD kResolveTimeoutMs = 120000;

WINHTTP_AUTOPROXY_OPTIONS AutoProxyOptions(bool auto_detect, const std::u16string& config_url) {
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (auto_detect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!config_url.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = AsWide(config_url);
  }
  // A script server inside a company may want the user's own sign-in (NTLM/Negotiate).
  options.fAutoLogonIfChallenged = TRUE;
  return options;
}

// What the resolver's callback hands back. Shared between the waiting thread and WinHTTP's
// callback thread; when even the cancelled resolution never reports, the callback may still
// come, so the object and its event are then left alive rather than freed under it (see
// RunPacWithResolver).
struct ResolverWait {
  HANDLE done = nullptr;
  bool succeeded = false;
  std::vector<ProxyRoute> routes;
};

void CALLBACK ResolverCallback(HINTERNET resolver,
                               DWORD_PTR context,
                               DWORD status,
                               LPVOID /*info*/,
                               DWORD /*info_length*/) {
  auto* wait = reinterpret_cast<ResolverWait*>(context);
  if (!wait)
    return;
  if (status == WINHTTP_CALLBACK_STATUS_GETPROXYFORURL_COMPLETE) {
    const WinHttp& api = GetWinHttp();
    WINHTTP_PROXY_RESULT result{};
    if (api.get_proxy_result(resolver, &result) == ERROR_SUCCESS) {
      wait->routes = RoutesFromProxyResult(result);
      wait->succeeded = true;
      api.free_proxy_result(&result);
    }
  } else if (status != WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
    return;
  }
  SetEvent(wait->done);
}

// Fetches the script at |url| directly (a PAC file is never fetched through a proxy), signing
// in with the user's own credentials when the server asks for NTLM or Negotiate.
std::optional<std::string> FetchScript(const std::u16string& url) {
  const WinHttp& api = GetWinHttp();
  if (!api.can_fetch())
    return std::nullopt;
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!api.crack_url(AsWide(url), 0, 0, &parts) || !parts.lpszHostName ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS))
    return std::nullopt;
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target = parts.lpszUrlPath ? std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength)
                                          : std::wstring();
  if (parts.lpszExtraInfo)
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty())
    target = L"/";

  ScopedInternet session(api.open(kAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.Get())
    return std::nullopt;
  api.set_timeouts(session.Get(), kFetchTimeoutMs, kFetchTimeoutMs, kFetchTimeoutMs,
                   kFetchTimeoutMs);
  ScopedInternet connection(api.connect(session.Get(), host.c_str(), parts.nPort, 0));
  if (!connection.Get())
    return std::nullopt;
  ScopedInternet request(api.open_request(
      connection.Get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES,
      parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (!request.Get())
    return std::nullopt;
  DWORD policy = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
  api.set_option(request.Get(), WINHTTP_OPTION_AUTOLOGON_POLICY, &policy, sizeof(policy));

  DWORD status = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!api.send_request(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                          0, 0, 0) ||
        !api.receive_response(request.Get(), nullptr))
      return std::nullopt;
    DWORD size = sizeof(status);
    if (!api.query_headers(request.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return std::nullopt;
    if (status != HTTP_STATUS_DENIED || attempt > 0)
      break;
    DWORD supported = 0;
    DWORD first = 0;
    DWORD target_kind = 0;
    if (!api.query_auth_schemes(request.Get(), &supported, &first, &target_kind))
      return std::nullopt;
    DWORD scheme = (supported & WINHTTP_AUTH_SCHEME_NEGOTIATE) ? WINHTTP_AUTH_SCHEME_NEGOTIATE
                   : (supported & WINHTTP_AUTH_SCHEME_NTLM)    ? WINHTTP_AUTH_SCHEME_NTLM
                                                               : 0;
    // Only the user's own sign-in: no name or password of ours is ever sent.
    if (scheme == 0 ||
        !api.set_credentials(request.Get(), target_kind, scheme, nullptr, nullptr, nullptr))
      return std::nullopt;
  }
  if (status != HTTP_STATUS_OK)
    return std::nullopt;

  std::string script;
  char buffer[8192];
  for (;;) {
    DWORD read = 0;
    if (!api.read_data(request.Get(), buffer, sizeof(buffer), &read))
      return std::nullopt;
    if (read == 0)
      break;
    script.append(buffer, read);
    if (script.size() > kMaxScriptBytes)
      return std::nullopt;
  }
  return script;
}

// Automatic detection's answer (DHCP, then the "wpad" host name), empty when it found none.
// Detection asks the network and may take seconds where nothing answers; the route finder
// runs for every address and redirect of one update, so one answer serves the whole process,
// as WinHTTP's own cache does for the resolver.
std::string DetectScriptAddress() {
  static std::mutex mutex;
  static std::optional<std::string> detected;
  std::lock_guard<std::mutex> lock(mutex);
  if (!detected) {
    const WinHttp& api = GetWinHttp();
    GlobalString found;
    if (api.detect_auto_proxy_config_url &&
        api.detect_auto_proxy_config_url(
            WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A, found.Receive()))
      detected = found.Utf8();
    else
      detected = std::string();
  }
  return *detected;
}

// Where the script lies: automatic detection's answer first, then the configured address,
// the order Windows tries them in.
std::vector<std::u16string> ScriptAddresses(bool auto_detect, const std::string& config_url) {
  std::vector<std::u16string> addresses;
  if (auto_detect) {
    std::string detected = DetectScriptAddress();
    if (!detected.empty())
      addresses.push_back(Utf8ToWide(detected));
  }
  if (!config_url.empty())
    addresses.push_back(Utf8ToWide(config_url));
  return addresses;
}

}  // namespace

std::vector<ProxyRoute> RoutesFromProxyResult(const WINHTTP_PROXY_RESULT& result) {
  std::vector<ProxyRoute> routes;
  for (DWORD i = 0; i < result.cEntries; ++i) {
    const WINHTTP_PROXY_RESULT_ENTRY& entry = result.pEntries[i];
    if (!entry.fProxy) {
      routes.push_back(ProxyRoute{});
      continue;
    }
    if (!entry.pwszProxy || !*entry.pwszProxy)
      continue;
    std::string kind;
    if (entry.ProxyScheme == INTERNET_SCHEME_HTTP)
      kind = "PROXY";
    else if (entry.ProxyScheme == INTERNET_SCHEME_HTTPS)
      kind = "HTTPS";
    else if (entry.ProxyScheme == INTERNET_SCHEME_SOCKS)
      kind = "SOCKS";
    else
      continue;
    std::string host = WideToUtf8(FromWide(entry.pwszProxy));
    if (host.find(':') != std::string::npos && host.front() != '[')
      host = "[" + host + "]";
    std::string server = host;
    if (entry.ProxyPort != 0)
      server += ":" + std::to_string(entry.ProxyPort);
    // One entry through the PAC reader, so both ways spell a proxy alike.
    for (const ProxyRoute& route : ParsePacAnswer(kind + " " + server)) {
      if (!route.direct())
        routes.push_back(route);
    }
  }
  return routes;
}

SystemProxySettings ReadSystemProxySettings() {
  SystemProxySettings settings;
  const WinHttp& api = GetWinHttp();
  if (!api.ok())
    return settings;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
  if (api.get_ie_proxy_config(&user)) {
    GlobalString auto_config_url;
    GlobalString proxy;
    GlobalString bypass;
    *auto_config_url.Receive() = user.lpszAutoConfigUrl;
    *proxy.Receive() = user.lpszProxy;
    *bypass.Receive() = user.lpszProxyBypass;
    settings.auto_detect = user.fAutoDetect != FALSE;
    settings.auto_config_url = auto_config_url.Utf8();
    settings.proxy = proxy.Utf8();
    settings.proxy_bypass = bypass.Utf8();
  }
  if (api.get_default_proxy_configuration) {
    WINHTTP_PROXY_INFO machine{};
    if (api.get_default_proxy_configuration(&machine)) {
      GlobalString proxy;
      GlobalString bypass;
      *proxy.Receive() = machine.lpszProxy;
      *bypass.Receive() = machine.lpszProxyBypass;
      if (machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        settings.machine_proxy = proxy.Utf8();
        settings.machine_bypass = bypass.Utf8();
      }
    }
  }
  return settings;
}

std::optional<std::vector<ProxyRoute>> RunPacWithResolver(const std::string& url,
                                                          bool auto_detect,
                                                          const std::string& auto_config_url,
                                                          bool& available) {
  const WinHttp& api = GetWinHttp();
  available = false;
  if (!api.ok() || !api.has_resolver())
    return std::nullopt;
  ScopedInternet session(api.open(kAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!session.Get())
    return std::nullopt;
  HINTERNET resolver_handle = nullptr;
  if (api.create_proxy_resolver(session.Get(), &resolver_handle) != ERROR_SUCCESS ||
      !resolver_handle)
    return std::nullopt;
  ScopedInternet resolver(resolver_handle);
  if (api.set_status_callback(resolver.Get(), ResolverCallback,
                              WINHTTP_CALLBACK_FLAG_REQUEST_ERROR |
                                  WINHTTP_CALLBACK_FLAG_GETPROXYFORURL_COMPLETE,
                              0) == WINHTTP_INVALID_STATUS_CALLBACK)
    return std::nullopt;
  available = true;

  // Owned here until the callback has come. Closing the resolver cancels the work, which then
  // reports; should not even that come in time, the object is left behind, as a late callback
  // must find it alive.
  auto wait = std::make_unique<ResolverWait>();
  ScopedHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done.IsValid())
    return std::nullopt;
  wait->done = done.Get();
  std::u16string wide_url = Utf8ToWide(url);
  std::u16string wide_config_url = Utf8ToWide(auto_config_url);
  WINHTTP_AUTOPROXY_OPTIONS options = AutoProxyOptions(auto_detect, wide_config_url);
  DWORD started = api.get_proxy_for_url_ex(resolver.Get(), AsWide(wide_url), &options,
                                           reinterpret_cast<DWORD_PTR>(wait.get()));
  if (started != ERROR_IO_PENDING)
    return std::nullopt;
  if (WaitForSingleObject(done.Get(), kResolveTimeoutMs) != WAIT_OBJECT_0) {
    resolver.Reset();
    if (WaitForSingleObject(done.Get(), kResolveTimeoutMs) != WAIT_OBJECT_0) {
      wait.release();
      done.Release();
    }
    return std::nullopt;
  }
  if (!wait->succeeded || wait->routes.empty())
    return std::nullopt;
  return wait->routes;
}

std::optional<std::vector<ProxyRoute>> RunPacWithScriptHost(const std::string& url,
                                                            bool auto_detect,
                                                            const std::string& auto_config_url,
                                                            bool& available) {
  available = GetWinHttp().ok() && GetWinHttp().can_fetch() && PacScriptHostAvailable();
  if (!available)
    return std::nullopt;
  for (const std::u16string& address : ScriptAddresses(auto_detect, auto_config_url)) {
    std::optional<std::string> script = FetchScript(address);
    if (!script)
      continue;
    std::optional<std::string> answer = EvaluatePacScript(*script, url);
    if (answer)
      return ParsePacAnswer(*answer);
  }
  return std::nullopt;
}

std::optional<std::vector<ProxyRoute>> RunPacWithGetProxyForUrl(
    const std::string& url,
    bool auto_detect,
    const std::string& auto_config_url) {
  const WinHttp& api = GetWinHttp();
  if (!api.ok() || !api.get_proxy_for_url)
    return std::nullopt;
  ScopedInternet session(api.open(kAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.Get())
    return std::nullopt;
  std::u16string wide_url = Utf8ToWide(url);
  std::u16string wide_config_url = Utf8ToWide(auto_config_url);
  WINHTTP_AUTOPROXY_OPTIONS options = AutoProxyOptions(auto_detect, wide_config_url);
  WINHTTP_PROXY_INFO info{};
  if (!api.get_proxy_for_url(session.Get(), AsWide(wide_url), &options, &info))
    return std::nullopt;
  GlobalString proxy;
  GlobalString bypass;
  *proxy.Receive() = info.lpszProxy;
  *bypass.Receive() = info.lpszProxyBypass;
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY)
    return std::vector<ProxyRoute>{ProxyRoute{}};
  return RoutesFromFixedSetting(url, proxy.Utf8(), bypass.Utf8());
}

std::vector<ProxyRoute> FindProxyRoutes(const std::string& url) {
  if (!GetWinHttp().ok())
    return {ProxyRoute{}};
  PacRunner run_pac = [](const std::string& address, bool auto_detect,
                         const std::string& config_url) {
    bool available = false;
    std::optional<std::vector<ProxyRoute>> routes =
        RunPacWithResolver(address, auto_detect, config_url, available);
    if (available)
      return routes;
    routes = RunPacWithScriptHost(address, auto_detect, config_url, available);
    if (available)
      return routes;
    return RunPacWithGetProxyForUrl(address, auto_detect, config_url);
  };
  return ChooseRoutes(url, ReadSystemProxySettings(), run_pac);
}

}  // namespace halvex
