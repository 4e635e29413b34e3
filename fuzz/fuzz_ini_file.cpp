// The settings file: any bytes, every reader.
#include "platform/ini_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const TIniFile Ini = TIniFile::FromBytes(
        QByteArray(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size)));
    // All 25 section and key pairs go through all four readers, whatever type the key suits: "abc"
    // under port is also read as a number and a boolean. Results are dropped, as only a crash
    // counts.
    for (const char* Section : {"mail", "setup", "facematch", "terminal", "translations"})
        for (const char* Key : {"host", "port", "up_to_break", "min_similatiry", "short_name"}) {
            (void)Ini.ReadString(Section, Key, QString());
            (void)Ini.ReadInteger(Section, Key, 25);
            (void)Ini.ReadBool(Section, Key, true);
            (void)Ini.ReadFloat(Section, Key, 0.5);
        }
    return 0;
}
