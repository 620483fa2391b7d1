#include "download/http_download.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/file_util.h"
#include "common/platform.h"
#include "common/sha256.h"
#include "common/strings.h"
#include "support/http_test_server.h"
#include "support/test_support.h"

namespace halvex {

// Single attempts, for files that are already on disk when an attempt starts (Fetch deletes
// them first).
class CDownloadTaskTestPeer {
 public:
  static bool TryDownload(CDownloadTask& task,
                          const std::u16string& url,
                          const std::u16string& path);
};

bool CDownloadTaskTestPeer::TryDownload(CDownloadTask& task,
                                        const std::u16string& url,
                                        const std::u16string& path) {
  // A part found at the name is resumed here on purpose: the stock server's own range
  // handling is what these tests look at.
  File file = OpenFile(path, FileMode::kAppend);
  if (task.TryDownload(url, file))
    return file.Close();
  // An attempt empties the held file where it used to delete it; Fetch removes it at the
  // end. Alone, the attempt's emptied file is as good as none.
  uint64_t size = 0;
  bool emptied = file.GetSize(size) && size == 0;
  file.Close();
  if (emptied)
    RemoveFile(path);
  return false;
}

namespace {

using test::HttpRequest;
using test::HttpResource;
using test::HttpTestServer;

#ifdef HALVEX_INSECURE_TLS
constexpr bool kChecksCertificates = false;
#else
constexpr bool kChecksCertificates = true;
#endif

std::vector<std::string> Ranges(const std::vector<HttpRequest>& requests) {
  std::vector<std::string> ranges;
  for (const HttpRequest& request : requests)
    ranges.push_back(request.range);
  return ranges;
}

std::vector<std::string> Targets(const std::vector<HttpRequest>& requests) {
  std::vector<std::string> targets;
  for (const HttpRequest& request : requests)
    targets.push_back(request.target);
  return targets;
}

// What the task reports, with the tick at which it arrived.
struct ProgressLog {
  struct Report {
    uint32_t tick;
    uint64_t received;
  };
  std::vector<Report> reports;

  void Attach(CDownloadTask& task) {
    task.owner = this;
    task.sink = &ProgressLog::Sink;
  }
  static void Sink(void* owner, uint64_t received) {
    static_cast<ProgressLog*>(owner)->reports.push_back({TickCount32(), received});
  }
};

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    ASSERT_FALSE(dir_.path().empty());
    limits_.stall_timeout_ms = 300;
    limits_.report_interval_ms = 100;
    limits_.max_bytes_per_second = 64 << 20;
    // The folder does not exist yet: the task makes it.
    path_ = dir_.Child(u"update") + kPathSeparator + u"main.zip";
  }

  std::string Downloaded() const {
    std::string bytes;
    if (!test::ReadFileBytes(path_, bytes))
      return "<no file>";
    return bytes;
  }
  bool Exists() const {
    uint64_t size = 0;
    return QueryFileSize(path_, size);
  }
  void PutFile(const std::string& bytes) {
    ASSERT_TRUE(CreateFolder(GetFolderPart(path_)));
    ASSERT_TRUE(test::WriteFileBytes(path_, bytes));
  }

  HttpTestServer server_;
  test::ScopedTempDir dir_;
  DownloadLimits limits_;
  std::u16string path_;
};

TEST_F(DownloadTest, HeadGoesToTheAddressAsGivenAndGetToTheEncodedName) {
  struct Case {
    std::u16string name;
    std::vector<std::string> served_at;
    std::string head_target;
    std::string get_target;
  };
  const Case cases[] = {
      {u"main.zip", {"/files/main.zip"}, "/files/main.zip", "/files/main%2Ezip"},
      // A space is the one byte libcurl refuses as it stands; the GET's form encoding gives
      // '+', which a file server takes literally.
      {u"my file.zip",
       {"/files/my file.zip", "/files/my+file.zip"},
       "/files/my%20file.zip",
       "/files/my+file%2Ezip"},
  };
  const std::string body = test::PseudoRandomBytes(100000);
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    HttpTestServer server;
    ASSERT_TRUE(server.ok());
    HttpResource resource;
    resource.body = body;
    for (const std::string& at : c.served_at)
      server.AddResource(at, resource);
    CDownloadTask task(limits_);
    ASSERT_TRUE(task.Fetch(server.WideUrl(u"/files/" + c.name), path_));
    EXPECT_EQ(Downloaded(), body);
    std::vector<HttpRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[0].target, c.head_target);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, c.get_target);
    EXPECT_EQ(requests[1].range, "");
  }
}

TEST_F(DownloadTest, LengthAnnouncedByHead) {
  struct Case {
    const char* name;
    int64_t head_length;
    std::string body;
    bool fetched;
    size_t heads;
    size_t gets;
  };
  const Case cases[] = {
      // No length: the largest possible total, so the body is fetched and taken if non-empty.
      {"none, body", HttpResource::kNoLength, "payload", true, 1, 1},
      {"none, empty body", HttpResource::kNoLength, "", false, 1, 3},
      // A length of 0 is "nothing to fetch": every attempt asks again and none fetches.
      {"zero", 0, "payload", false, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server;
    ASSERT_TRUE(server.ok());
    HttpResource resource;
    resource.body = c.body;
    resource.head_length = c.head_length;
    server.AddResource("/main.zip", resource);
    CDownloadTask task(limits_);
    EXPECT_EQ(task.Fetch(server.WideUrl(u"/main.zip"), path_), c.fetched);
    EXPECT_EQ(server.Requests("HEAD").size(), c.heads);
    EXPECT_EQ(server.Requests("GET").size(), c.gets);
    if (c.fetched)
      EXPECT_EQ(Downloaded(), c.body);
    else
      EXPECT_FALSE(Exists());
  }
}

TEST_F(DownloadTest, StalledAttemptsKeepTheirPartAndTheNextOneResumes) {
  const std::string body = test::PseudoRandomBytes(200000);
  HttpResource resource;
  resource.body = body;
  resource.fault = HttpResource::Fault::kStallBody;
  resource.fault_at = 60000;  // of each answer: the first two attempts get 60000 bytes each
  resource.fault_times = 2;
  resource.bytes_per_second = 400000;  // slow enough to be seen by the 100 ms reports
  server_.AddResource("/main.zip", resource);
  CDownloadTask task(limits_);
  ProgressLog log;
  log.Attach(task);

  ASSERT_TRUE(task.Fetch(server_.WideUrl(u"/main.zip"), path_));
  EXPECT_EQ(Downloaded(), body);
  EXPECT_EQ(server_.Requests("HEAD").size(), 1u);
  EXPECT_EQ(Ranges(server_.Requests("GET")),
            (std::vector<std::string>{"", "bytes=60000-", "bytes=120000-"}));

  // Each attempt counts from 0: no report exceeds the largest single attempt (80000), and the
  // count drops when an attempt begins.
  ASSERT_FALSE(log.reports.empty());
  bool dropped = false;
  for (size_t i = 0; i < log.reports.size(); ++i) {
    EXPECT_LE(log.reports[i].received, 80000u);
    if (i > 0 && log.reports[i].received < log.reports[i - 1].received)
      dropped = true;
  }
  EXPECT_TRUE(dropped);
}

TEST_F(DownloadTest, RangeIgnoredByTheServerRestartsTheFile) {
  const std::string body = test::PseudoRandomBytes(200000);
  HttpResource resource;
  resource.body = body;
  resource.honour_range = false;
  resource.fault = HttpResource::Fault::kStallBody;
  resource.fault_at = 60000;
  server_.AddResource("/main.zip", resource);
  CDownloadTask task(limits_);

  ASSERT_TRUE(task.Fetch(server_.WideUrl(u"/main.zip"), path_));
  EXPECT_EQ(Ranges(server_.Requests("GET")), (std::vector<std::string>{"", "bytes=60000-"}));
  // Not the kept 60000 bytes followed by the whole body.
  EXPECT_EQ(Downloaded().size(), body.size());
  EXPECT_EQ(Downloaded(), body);
}

// A partial answer is appended only when it continues exactly where the kept part ends; one
// that starts elsewhere (a broken server or cache) would splice two pieces that do not belong
// together into a file of plausible size.
TEST_F(DownloadTest, PartialAnswerStartingElsewhereIsNotSpliced) {
  const std::string body = test::PseudoRandomBytes(200000);
  HttpResource resource;
  resource.body = body;
  resource.fault = HttpResource::Fault::kStallBody;
  resource.fault_at = 60000;
  resource.range_start_shift = 1000;
  server_.AddResource("/main.zip", resource);
  CDownloadTask task(limits_);

  ASSERT_TRUE(task.Fetch(server_.WideUrl(u"/main.zip"), path_));
  // The shifted answer fails its attempt and throws the part away; the next starts over.
  EXPECT_EQ(Ranges(server_.Requests("GET")), (std::vector<std::string>{"", "bytes=60000-", ""}));
  EXPECT_TRUE(Downloaded() == body);
}

// A resumed request names the version it has a part of (If-Range with the first answer's
// strong entity tag, else its date), so a package replaced on the server meanwhile arrives
// whole instead of as the old beginning spliced to the new end.
TEST_F(DownloadTest, ResumeNamesTheVersionItHasAPartOf) {
  struct Case {
    const char* name;
    std::string etag;
    std::string last_modified;
    bool replaced;         // a new package (new tag and date) appears while the first stalls
    std::string if_range;  // sent with the resumed request
  };
  const std::string kDate1 = "Sat, 12 Dec 2026 10:00:00 GMT";
  const std::string kDate2 = "Sun, 13 Dec 2026 10:00:00 GMT";
  const Case cases[] = {
      {"strong tag, same package", "\"v1\"", kDate1, false, "\"v1\""},
      {"strong tag, package replaced", "\"v1\"", kDate1, true, "\"v1\""},
      {"weak tag: the date instead", "W/\"v1\"", kDate1, false, kDate1},
      {"date only, package replaced", "", kDate1, true, kDate1},
      {"no validator", "", "", false, ""},
  };
  const std::string old_body = test::PseudoRandomBytes(100000, 1);
  const std::string new_body = test::PseudoRandomBytes(100000, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server;
    ASSERT_TRUE(server.ok());
    HttpResource resource;
    resource.body = old_body;
    resource.etag = c.etag;
    resource.last_modified = c.last_modified;
    resource.fault = HttpResource::Fault::kStallBody;
    resource.fault_at = 30000;
    server.AddResource("/main.zip", resource);
    DownloadLimits limits = limits_;
    if (c.replaced)
      limits.stall_timeout_ms = 2000;  // time enough to replace the package during the stall
    CDownloadTask task(limits);
    bool fetched = false;
    std::thread fetch([&] { fetched = task.Fetch(server.WideUrl(u"/main.zip"), path_); });
    if (c.replaced) {
      EXPECT_TRUE(test::WaitUntil([&] { return server.Requests("GET").size() == 1; }, 10000));
      HttpResource replacement;
      replacement.body = new_body;
      replacement.etag = c.etag.empty() ? "" : "\"v2\"";
      replacement.last_modified = kDate2;
      server.AddResource("/main.zip", replacement);
    }
    fetch.join();
    EXPECT_TRUE(fetched);
    std::vector<test::HttpRequest> gets = server.Requests("GET");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0].if_range, "");
    EXPECT_EQ(gets[1].range, "bytes=30000-");
    EXPECT_EQ(gets[1].if_range, c.if_range);
    EXPECT_TRUE(Downloaded() == (c.replaced ? new_body : old_body));
  }
}

TEST_F(DownloadTest, FileOnDiskBeforeAnAttempt) {
  const std::string body = test::PseudoRandomBytes(50000);
  struct Case {
    const char* name;
    std::string on_disk;
    bool with_digest;
    bool result;
    std::vector<std::string> get_ranges;
    std::string after;  // the file afterwards; empty: none
  };
  const Case cases[] = {
      {"shorter: resumed", body.substr(0, 4000), false, true, {"bytes=4000-"}, body},
      {"full size: complete, no request", body, false, true, {}, body},
      {"longer: replaced", body + "tail", false, true, {""}, body},
      // Full size says nothing about the contents when a digest is expected.
      {"full size, wrong digest", test::PseudoRandomBytes(50001).substr(1), true, false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server;
    ASSERT_TRUE(server.ok());
    HttpResource resource;
    resource.body = body;
    server.AddResource("/main.zip", resource);
    PutFile(c.on_disk);
    CDownloadTask task(limits_);
    if (c.with_digest) {
      ASSERT_TRUE(test::WriteFileBytes(dir_.Child(u"good"), body));
      task.expected_sha256 = Utf8ToWide(Sha256FileHex(dir_.Child(u"good")));
    }
    EXPECT_EQ(CDownloadTaskTestPeer::TryDownload(task, server.WideUrl(u"/main.zip"), path_),
              c.result);
    EXPECT_EQ(server.Requests("HEAD").size(), 1u);
    EXPECT_EQ(Ranges(server.Requests("GET")), c.get_ranges);
    if (c.after.empty())
      EXPECT_FALSE(Exists());
    else
      EXPECT_EQ(Downloaded(), c.after);
  }
}

TEST_F(DownloadTest, ErrorStatusFailsEveryAttemptAndLeavesNoFile) {
  for (int status : {404, 500}) {
    SCOPED_TRACE(status);
    HttpTestServer server;
    ASSERT_TRUE(server.ok());
    HttpResource resource;
    resource.status = status;
    server.AddResource("/main.zip", resource);
    CDownloadTask task(limits_);
    EXPECT_FALSE(task.Fetch(server.WideUrl(u"/main.zip"), path_));
    EXPECT_FALSE(Exists());
    EXPECT_EQ(server.Requests("HEAD").size(), 1u);
    EXPECT_EQ(server.Requests("GET").size(), 3u);
  }
}

TEST_F(DownloadTest, RedirectIsFollowedByBothRequests) {
  const std::string body = test::PseudoRandomBytes(30000);
  HttpResource moved;
  moved.status = 302;
  moved.location = "/new/main.zip";
  server_.AddResource("/old/main.zip", moved);
  HttpResource resource;
  resource.body = body;
  server_.AddResource("/new/main.zip", resource);
  CDownloadTask task(limits_);

  ASSERT_TRUE(task.Fetch(server_.WideUrl(u"/old/main.zip"), path_));
  EXPECT_EQ(Downloaded(), body);
  // The length is the file's, not the redirect page's.
  EXPECT_EQ(Targets(server_.Requests("HEAD")),
            (std::vector<std::string>{"/old/main.zip", "/new/main.zip"}));
  EXPECT_EQ(Targets(server_.Requests("GET")),
            (std::vector<std::string>{"/old/main%2Ezip", "/new/main.zip"}));
}

TEST_F(DownloadTest, ResetConnectionIsRetriedFromTheStart) {
  const std::string body = test::PseudoRandomBytes(100000);
  HttpResource resource;
  resource.body = body;
  resource.fault = HttpResource::Fault::kResetBody;
  resource.fault_at = 30000;
  server_.AddResource("/main.zip", resource);
  CDownloadTask task(limits_);

  ASSERT_TRUE(task.Fetch(server_.WideUrl(u"/main.zip"), path_));
  EXPECT_EQ(Downloaded(), body);
  // A broken transfer is not a trusted prefix: the second attempt starts over.
  EXPECT_EQ(Ranges(server_.Requests("GET")), (std::vector<std::string>{"", ""}));
}

TEST_F(DownloadTest, LengthLongerThanTheBodyFailsAndLeavesNoFile) {
  const std::string body = test::PseudoRandomBytes(20000);
  HttpResource resource;
  resource.body = body;
  resource.head_length = 30000;
  resource.get_length = 30000;
  server_.AddResource("/main.zip", resource);
  CDownloadTask task(limits_);

  EXPECT_FALSE(task.Fetch(server_.WideUrl(u"/main.zip"), path_));
  EXPECT_FALSE(Exists());
  EXPECT_EQ(Ranges(server_.Requests("GET")), (std::vector<std::string>{"", "", ""}));
}

TEST_F(DownloadTest, DigestDecidesWhetherTheFileIsKept) {
  // FIPS 180-2's long message: a million 'a'.
  const std::string body(1000000, 'a');
  const std::u16string digest = u"cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  std::u16string upper = digest;
  for (char16_t& c : upper) {
    if (c >= u'a' && c <= u'f')
      c = static_cast<char16_t>(c - u'a' + u'A');
  }
  std::u16string wrong = digest;
  wrong[0] = u'd';
  struct Case {
    const char* name;
    std::u16string expected;
    bool fetched;
    size_t gets;
  };
  const Case cases[] = {
      {"not checked", u"", true, 1},
      {"matches", digest, true, 1},
      {"matches, upper case", upper, true, 1},
      {"differs", wrong, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server;
    ASSERT_TRUE(server.ok());
    HttpResource resource;
    resource.body = body;
    server.AddResource("/main.zip", resource);
    CDownloadTask task(limits_);
    task.expected_sha256 = c.expected;
    EXPECT_EQ(task.Fetch(server.WideUrl(u"/main.zip"), path_), c.fetched);
    EXPECT_EQ(server.Requests("GET").size(), c.gets);
    if (c.fetched)
      EXPECT_EQ(Downloaded(), body);
    else
      EXPECT_FALSE(Exists());
  }
}

TEST_F(DownloadTest, ProgressIsThrottledAndNeverPassesTheTotal) {
  // The HEAD announces less than the GET delivers, so the received count overtakes the total.
  const std::string body = test::PseudoRandomBytes(100000);
  HttpResource resource;
  resource.body = body;
  resource.head_length = 40000;
  resource.bytes_per_second = 200000;  // about half a second: several report intervals
  server_.AddResource("/main.zip", resource);
  CDownloadTask task(limits_);
  // The descriptor's size covers the whole body: the larger of the two limits the transfer.
  task.expected_size = body.size();
  ProgressLog log;
  log.Attach(task);

  uint32_t start = TickCount32();
  ASSERT_TRUE(task.Fetch(server_.WideUrl(u"/main.zip"), path_));
  EXPECT_EQ(Downloaded(), body);
  ASSERT_GE(log.reports.size(), 2u);
  EXPECT_GE(log.reports[0].tick - start, limits_.report_interval_ms);
  for (size_t i = 0; i < log.reports.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(log.reports[i].received, 40000u);
    if (i > 0) {
      EXPECT_GE(log.reports[i].tick - log.reports[i - 1].tick, limits_.report_interval_ms);
    }
  }
  EXPECT_EQ(log.reports.back().received, 40000u);
}

TEST_F(DownloadTest, SpeedCapHoldsTheTransferBack) {
  // The cap is a promise to the user's network: n bytes take at least n / cap seconds.
  const std::string body = test::PseudoRandomBytes(300000);
  HttpResource resource;
  resource.body = body;
  server_.AddResource("/main.zip", resource);
  limits_.max_bytes_per_second = 200000;
  limits_.stall_timeout_ms = 5000;
  CDownloadTask task(limits_);
  uint32_t start = TickCount32();
  ASSERT_TRUE(task.Fetch(server_.WideUrl(u"/main.zip"), path_));
  uint32_t elapsed = TickCount32() - start;
  EXPECT_EQ(Downloaded(), body);
  EXPECT_GE(elapsed, 1400u);  // 1.5 s at the cap, less a little for the clock's grain
}

TEST_F(DownloadTest, NoAddressOrNoServer) {
  CDownloadTask task(limits_);
  EXPECT_FALSE(task.Fetch(u"", path_));
  uint16_t port;
  {
    HttpTestServer gone;
    port = gone.port();
  }
  EXPECT_FALSE(
      task.Fetch(Utf8ToWide("http://127.0.0.1:" + std::to_string(port) + "/main.zip"), path_));
  EXPECT_FALSE(Exists());
}

class HttpObjTest : public DownloadTest {
 protected:
  File Open(bool append) {
    EXPECT_TRUE(CreateFolder(GetFolderPart(path_)));
    return OpenFile(path_, append ? FileMode::kAppend : FileMode::kCreate);
  }
};

TEST_F(HttpObjTest, LifecycleAndRequestsWithoutAHandle) {
  CHttpObj http(limits_);
  EXPECT_TRUE(http.aborted());
  EXPECT_EQ(http.GetRemoteFileSize(server_.WideUrl(u"/x")), -1);
  EXPECT_TRUE(http.DownloadToFile(server_.WideUrl(u"/x"), Open(false), 0));
  EXPECT_EQ(http.ResponseCode(), 0);

  ASSERT_TRUE(http.Init());
  EXPECT_FALSE(http.Init());
  EXPECT_TRUE(http.aborted());
  EXPECT_EQ(http.GetRemoteFileSize(u""), -1);
  EXPECT_TRUE(http.DownloadToFile(u"", Open(false), 0));
  EXPECT_TRUE(server_.Requests().empty());

  http.Cleanup();
  EXPECT_TRUE(http.aborted());
  EXPECT_TRUE(http.Init());  // a cleaned-up object can start again
}

TEST_F(HttpObjTest, BodyOnlyAfterAHeadAndNoRangeLeftForTheNextHead) {
  const std::string body = test::PseudoRandomBytes(70000);
  HttpResource resource;
  resource.body = body;
  server_.AddResource("/main.zip", resource);
  const std::u16string url = server_.WideUrl(u"/main.zip");
  CHttpObj http(limits_);
  ASSERT_TRUE(http.Init());

  EXPECT_EQ(http.GetRemoteFileSize(url), 70000);
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_FALSE(http.DownloadToFile(url, Open(false), 0));
  EXPECT_FALSE(http.aborted());
  EXPECT_EQ(Downloaded(), body);  // no status line, no header lines

  ASSERT_TRUE(test::WriteFileBytes(path_, body.substr(0, 1000)));
  EXPECT_FALSE(http.DownloadToFile(url, Open(true), 1000));
  EXPECT_EQ(http.ResponseCode(), 206);
  EXPECT_EQ(Downloaded(), body);

  EXPECT_EQ(http.GetRemoteFileSize(url), 70000);
  EXPECT_EQ(Ranges(server_.Requests()), (std::vector<std::string>{"", "", "bytes=1000-", ""}));
}

TEST_F(HttpObjTest, ErrorPagesAndRefusedConnections) {
  HttpResource missing;
  missing.status = 404;
  server_.AddResource("/missing.zip", missing);
  CHttpObj http(limits_);
  ASSERT_TRUE(http.Init());
  // The error page's length: the caller finds out from the GET's status.
  EXPECT_GT(http.GetRemoteFileSize(server_.WideUrl(u"/missing.zip")), 0);
  EXPECT_EQ(http.ResponseCode(), 404);
  EXPECT_FALSE(http.DownloadToFile(server_.WideUrl(u"/missing.zip"), Open(false), 0));
  EXPECT_EQ(http.ResponseCode(), 404);

  uint16_t port;
  {
    HttpTestServer gone;
    port = gone.port();
  }
  std::u16string refused = Utf8ToWide("http://127.0.0.1:" + std::to_string(port) + "/x");
  EXPECT_EQ(http.GetRemoteFileSize(refused), 0);
  EXPECT_TRUE(http.DownloadToFile(refused, Open(false), 0));
  EXPECT_FALSE(http.aborted());  // refused, not stalled
}

TEST_F(HttpObjTest, WatchdogEndsStalledTransfersAndTheHandleCarriesOn) {
  const std::string body = test::PseudoRandomBytes(50000);
  HttpResource resource;
  resource.body = body;
  resource.fault = HttpResource::Fault::kStallBody;
  resource.fault_at = 1000;
  server_.AddResource("/main.zip", resource);
  HttpResource silent;
  silent.body = body;
  silent.fault = HttpResource::Fault::kStallHead;
  server_.AddResource("/silent.zip", silent);
  const std::u16string url = server_.WideUrl(u"/main.zip");
  CHttpObj http(limits_);
  ASSERT_TRUE(http.Init());
  http.set_stall_timeout_ms(300);
  std::vector<uint64_t> received;
  http.context = &received;
  http.sink = [](void* context, uint64_t now_received, uint64_t) {
    static_cast<std::vector<uint64_t>*>(context)->push_back(now_received);
  };

  uint32_t start = TickCount32();
  EXPECT_TRUE(http.DownloadToFile(url, Open(false), 0));
  uint32_t took = TickCount32() - start;
  EXPECT_TRUE(http.aborted());
  EXPECT_GE(took, 300u);
  EXPECT_LT(took, 5000u);
  EXPECT_EQ(Downloaded(), body.substr(0, 1000));
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), 1000u);

  // A HEAD that gets no answer is given up too.
  start = TickCount32();
  EXPECT_EQ(http.GetRemoteFileSize(server_.WideUrl(u"/silent.zip")), 0);
  took = TickCount32() - start;
  EXPECT_TRUE(http.aborted());
  EXPECT_GE(took, 300u);
  EXPECT_LT(took, 5000u);

  // An earlier stall does not doom the next request on the same handle.
  EXPECT_EQ(http.GetRemoteFileSize(url), 50000);
  EXPECT_FALSE(http.DownloadToFile(url, Open(true), 1000));
  EXPECT_FALSE(http.aborted());
  EXPECT_EQ(Downloaded(), body);
}

// An address or a redirect that leads anywhere but http or https is refused before anything
// connects. (The win32 libcurl is built with http, https and file only; the native one speaks
// ftp, gopher, dict and more, each of which connected before.)
TEST_F(DownloadTest, OnlyHttpAndHttpsAreSpoken) {
  const std::string port = std::to_string(server_.port());
  std::u16string local = dir_.Child(u"secret.txt");
  ASSERT_TRUE(test::WriteFileBytes(local, "a local file"));
  std::string local_url = WideToUtf8(local);
  for (char& c : local_url) {
    if (c == '\\')
      c = '/';
  }
  local_url = "file://" + std::string(local_url[0] == '/' ? "" : "/") + local_url;
  struct Case {
    const char* name;
    std::string url;       // the descriptor's address
    std::string location;  // when set, the address answers with a redirect here
  };
  const Case cases[] = {
      {"ftp redirect", server_.Url("/to-ftp"), "ftp://127.0.0.1:" + port + "/main.zip"},
      {"gopher address", "gopher://127.0.0.1:" + port + "/1main.zip", ""},
      {"dict address", "dict://127.0.0.1:" + port + "/d:main.zip", ""},
      {"ftp address", "ftp://127.0.0.1:" + port + "/main.zip", ""},
      {"file address", local_url, ""},
      {"file redirect", server_.Url("/to-file"), local_url},
  };
  HttpResource marker;
  marker.body = "marker";
  server_.AddResource("/marker", marker);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.location.empty()) {
      HttpResource moved;
      moved.status = 302;
      moved.location = c.location;
      server_.AddResource(c.url.substr(server_.Url("").size()), moved);
    }
    CDownloadTask task(limits_);
    EXPECT_FALSE(task.Fetch(Utf8ToWide(c.url), path_));
    EXPECT_FALSE(Exists());
    // A request that surely arrives after anything the download could have sent: once it is
    // in, every connection made before it has been accepted too. None but HTTP requests came.
    CHttpObj probe;
    ASSERT_TRUE(probe.Init());
    ASSERT_EQ(probe.GetRemoteFileSize(server_.WideUrl(u"/marker")), 6);
    EXPECT_EQ(server_.Connections(), server_.Requests().size());
  }
}

TEST_F(DownloadTest, AtMostFiveRedirectsAreFollowed) {
  const std::string body = test::PseudoRandomBytes(3000);
  HttpResource resource;
  resource.body = body;
  server_.AddResource("/main.zip", resource);
  // /hop6 -> /hop5 -> ... -> /hop1 -> /main.zip
  for (int hop = 1; hop <= 6; ++hop) {
    HttpResource moved;
    moved.status = 302;
    moved.location = hop == 1 ? "/main.zip" : "/hop" + std::to_string(hop - 1);
    server_.AddResource("/hop" + std::to_string(hop), moved);
  }
  struct Case {
    const char* start;
    bool fetched;
  };
  const Case cases[] = {{"/hop5", true}, {"/hop6", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    CDownloadTask task(limits_);
    EXPECT_EQ(task.Fetch(Utf8ToWide(server_.Url(c.start)), path_), c.fetched)
        << task.http().LastError();
    EXPECT_EQ(Downloaded(), c.fetched ? body : "<no file>");
  }
}

// A body that runs on past the package is cut off where it passes the larger of the
// descriptor's size and the length the server announced, and the attempt fails as a write
// error does: no file is left.
TEST_F(DownloadTest, ABodyLongerThanThePackageIsRefused) {
  struct Case {
    const char* name;
    uint64_t expected_size;  // the descriptor's; 0: none given
    int64_t head_length;     // what the HEAD announces
    size_t body_size;        // what the GET sends, with no length of its own
    bool fetched;
  };
  const Case cases[] = {
      {"past the announced length", 0, 1000, 200000, false},
      {"past the descriptor's size, nothing announced", 1000, HttpResource::kNoLength, 200000,
       false},
      {"past both", 1000, 1000, 1001, false},
      {"the larger is the descriptor's", 2000, 1000, 1500, true},
      {"the larger is the announced length", 1000, 2000, 1500, true},
      {"exactly the size", 1000, 1000, 1000, true},
      {"nothing to judge by", 0, HttpResource::kNoLength, 200000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/") + std::to_string(&c - cases) + "/main.zip";
    HttpResource resource;
    resource.body = test::PseudoRandomBytes(c.body_size);
    resource.head_length = c.head_length;
    resource.get_length = HttpResource::kNoLength;
    server_.AddResource(path, resource);
    CDownloadTask task(limits_);
    task.expected_size = c.expected_size;
    EXPECT_EQ(task.Fetch(Utf8ToWide(server_.Url(path)), path_), c.fetched);
    EXPECT_EQ(Downloaded(), c.fetched ? resource.body : "<no file>");
  }
}

// Started by the native NginxTest.SchannelUnderWineChecksCertificates against its HTTPS
// server, with the addresses and authorities in the environment; skipped when run on its own.
// Each case gives an authority file, so Schannel's chain and name checks run in-process (the
// checks against the system's store happen inside Schannel itself, which Wine does not do).
TEST(WineTlsTest, CertificatesAreCheckedAgainstTheGivenAuthority) {
  auto env = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  if (env("HALVEX_TEST_TLS_URL").empty())
    GTEST_SKIP() << "started by NginxTest.SchannelUnderWineChecksCertificates";
  struct Case {
    const char* name;
    std::string url;
    std::string ca_file;
    bool fetched;
  };
  const Case cases[] = {
      {"unrelated authority", env("HALVEX_TEST_TLS_URL"), env("HALVEX_TEST_TLS_OTHER_CA"),
       !kChecksCertificates},
      {"certificate for another host", env("HALVEX_TEST_TLS_WRONG_HOST_URL"),
       env("HALVEX_TEST_TLS_CA"), !kChecksCertificates},
      {"the server's authority", env("HALVEX_TEST_TLS_URL"), env("HALVEX_TEST_TLS_CA"), true},
      // An https address never continues over plain http.
      {"redirect to http", env("HALVEX_TEST_TLS_TO_HTTP_URL"), env("HALVEX_TEST_TLS_CA"), false},
      {"redirect within https", env("HALVEX_TEST_TLS_TO_HTTPS_URL"), env("HALVEX_TEST_TLS_CA"),
       true},
  };
  test::ScopedTempDir dir;
  const std::u16string path = dir.Child(u"main.zip");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadLimits limits;
    limits.stall_timeout_ms = 5000;
    limits.ca_file = Utf8ToWide(c.ca_file);
    CDownloadTask task(limits);
    EXPECT_EQ(task.Fetch(Utf8ToWide(c.url), path), c.fetched) << task.http().LastError();
    EXPECT_EQ(FileExists(path), c.fetched);
  }
}

}  // namespace
}  // namespace halvex
