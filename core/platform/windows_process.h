// How a child's command line is put together on Windows. A Windows program
// receives one command-line text and splits it into arguments itself; these
// quote each argument so that the usual splitting (that of the C runtime and
// of CommandLineToArgvW) gives back exactly the list that was given.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace torvan::platform::win {

// One argument, quoted only when it needs it: empty, or holding a blank, a
// tab, a line break or a quote. Backslashes are doubled only where they stand
// before a quote (an inner one or the closing one).
std::wstring QuoteArgument(std::wstring_view arg);

// The program (quoted when it holds a blank, with no escapes: the first
// element is split by simpler rules) followed by the quoted arguments, which
// are UTF-8.
std::wstring CommandLine(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace torvan::platform::win
