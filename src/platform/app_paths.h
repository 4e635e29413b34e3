#pragma once

#include <QString>

// Where the running program lives, and the files that are derived from its name.
namespace Platform {

// Full path of the running executable (the real path of the binary, never the working directory).
QString ExecutableFilePath();
// Directory of the running executable, without a trailing separator.
QString ExecutableDir();
// A file in the executable's directory. Not for the console's own files: where those lie depends
// on the layout, and Platform::AppFilePath (file_locations.h) answers for them.
QString BesideExecutable(const QString& FileName);
// File name of the running executable, for example "tolmar_facematch" or "Console.EXE".
QString ExecutableFileName();

// The settings file (file_locations.h): in the portable layout beside the executable, the
// executable's name with every ".exe" (any letter case) replaced by ".ini"; a name without ".exe"
// simply gets ".ini" appended.
QString SettingsFilePath();

// Tests pretend to be another executable (for example "Console.EXE" in a temporary folder).
// An empty path returns to the real executable.
void SetExecutableFilePathForTesting(const QString& Path);

} // namespace Platform
