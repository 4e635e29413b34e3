#include "console/app/command_line.h"

#include <cstring>

#ifndef CONSOLE_VERSION
#error "CONSOLE_VERSION comes from the project's version in CMake"
#endif

namespace CommandLine {

namespace {

// Writes the whole text; false when it could not be written (a closed or full output).
bool Print(std::FILE* Out, const char* Text) {
    return std::fputs(Text, Out) >= 0 && std::fflush(Out) == 0 && !std::ferror(Out);
}

int PrintVersion(std::FILE* Out) {
    return Print(Out, "tolmar_facematch " CONSOLE_VERSION "\n") ? 0 : 1;
}

// One row per option; a new option is one more row.
struct TOption {
    const char* Name;
    int (*Run)(std::FILE* Out);
};

constexpr TOption OPTIONS[] = {
    {"--version", PrintVersion},
};

} // namespace

std::optional<int> Answer(int argc, const char* const argv[], std::FILE* Out) {
    for (int I = 1; I < argc; ++I) {
        if (argv[I] == nullptr) {
            continue;
        }
        for (const TOption& Option : OPTIONS) {
            if (std::strcmp(argv[I], Option.Name) == 0) {
                return Option.Run(Out);
            }
        }
    }
    return std::nullopt;
}

} // namespace CommandLine
