#pragma once

// Test support for the Win32 backend's tests (linked into the test binary only): waiting for
// window events with a deadline, and, under Wine, the X screen Wine's windows are on, driven
// and photographed the way a user's screen would be (xdotool, ImageMagick's import), through
// Wine's ability to start Unix programs. UI thread only.

#include <functional>
#include <string>

#include "duilib/canvas.h"

namespace DuiLib {
namespace test {

// True when the process runs under Wine (its ntdll says so).
bool IsUnderWine();

// Serves this thread's messages until |condition| holds (true) or |timeout_ms| has passed
// (false). The condition is checked after every batch of messages and at least every 20 ms.
bool PumpUntil(const std::function<bool()>& condition, int timeout_ms);

// The Unix path Wine maps |windows_path| to; empty when there is none (or not under Wine).
std::string UnixPath(const std::u16string& windows_path);
// A path as one single-quoted word for /bin/sh.
std::string ShellQuote(const std::string& text);

// Runs |command| with /bin/sh on the Unix side (under Wine) and serves this thread's messages
// until it has ended: its exit status, or -1 when it could not be started or did not end within
// |timeout_ms|. What it wrote to standard output and error goes to |output| when given.
int RunUnixShell(const std::string& command, int timeout_ms, std::string* output = nullptr);

// The folder beside the test binary where screenshots are kept for people to look at
// (created when missing), without a trailing separator.
std::u16string ScreenshotFolder();

// Photographs the whole X screen into the PNG |path| (ImageMagick's import -window root) and
// decodes it into |image|. False when either step fails.
bool CaptureScreen(const std::u16string& path, Image* image);

// Writes the |rect| part of a screenshot, with |margin| pixels of the screen around it, as the
// PNG |path| (for people to look at).
bool SaveScreenPart(const Image& screen,
                    const UiRect& rect,
                    int margin,
                    const std::u16string& path);

// Straight 0xAARRGGBB of a premultiplied pixel (opaque pixels come back as they are).
UiColor Unpremultiply(uint32_t pixel);
// True when every channel of the two colours differs by at most |tolerance|.
bool ColorNear(UiColor a, UiColor b, int tolerance);

}  // namespace test
}  // namespace DuiLib
