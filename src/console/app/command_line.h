#pragma once

#include <cstdio>
#include <optional>

// The options the program answers at once and then ends (--version, --stats [--desk] [YYYY-MM-DD],
// --help): no window, no single-instance guard,
// no log. The console itself takes no command line: an argument that names no option here is
// not looked at, and the console starts as usual.
namespace CommandLine {

// When one of the arguments (argv[1] on) names an option, runs that option, writing to Out, and
// gives the exit code the program ends with; otherwise gives nothing. The first argument that
// names an option wins.
std::optional<int> Answer(int argc, const char* const argv[], std::FILE* Out);
// The same, with failures that are not the answer itself (the desk's server unreachable)
// written to Err rather than the standard error output.
std::optional<int> Answer(int argc, const char* const argv[], std::FILE* Out, std::FILE* Err);

} // namespace CommandLine
