// A program outside the updater that links only halvex_updater_core, as another project would:
// it reads a descriptor, packs a file with the archive component, extracts it again and sets
// up the updater's worker. It proves that the core builds and runs on its own; the libraries
// test checks that it loads no window, canvas or display library.
//
//   updater_core_driver FOLDER      (an empty scratch folder; prints "ok" and exits 0)

#include <cstdio>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/strings.h"
#include "release/update_descriptor.h"
#include "updater/update_worker.h"
#include "zip/zip_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: updater_core_driver FOLDER\n", stderr);
    return 2;
  }
  const std::u16string folder = halvex::Utf8ToWide(argv[1]);

  halvex::UpdateDescriptor descriptor;
  if (!halvex::ParseUpdateDescriptor(
          R"({"file_url":"https://example.invalid/main.zip","size":10,"id":7})", descriptor) ||
      descriptor.id != 7) {
    std::fputs("the descriptor was not read\n", stderr);
    return 1;
  }

  const std::u16string source = folder + u"/source.txt";
  const std::string text = "packed by the driver";
  {
    halvex::File file = halvex::OpenFile(source, halvex::FileMode::kCreate);
    if (!file.IsValid() || file.Write(text.data(), text.size()) != text.size()) {
      std::fputs("the source could not be written\n", stderr);
      return 1;
    }
  }
  halvex::CZipFile zip;
  const std::u16string archive = folder + u"/driver.zip";
  const std::u16string out = folder + u"/out";
  std::string read_back;
  if (!zip.Zip({source}, archive) || !halvex::CreateFolder(out) ||
      !zip.Unzip(archive, out, nullptr) ||
      !halvex::ReadFileToString(out + u"/source.txt", 1024, read_back) || read_back != text) {
    std::fputs("the archive round trip failed\n", stderr);
    return 1;
  }

  // The worker is what the updater drives; made and dropped without starting a thread.
  halvex::UpdateWorker worker;
  worker.SetWindow(0);
  std::puts("ok");
  return 0;
}
