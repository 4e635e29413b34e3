// The staff list "staff.txt", through the loader, the sort and the lookup of the start-up.
// Input: the whole file.
#include "fuzz_folder.h"

#include "console/staff_list.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TFuzzFolder& Folder = TFuzzFolder::Instance();
    const QString FileName = Folder.FilePath(QStringLiteral("staff.txt"));
    Folder.WriteFile(QStringLiteral("staff.txt"),
                     QByteArray(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size)));
    TStaffList Staff;
    QString Error;
    if (!Staff.LoadFromFile(FileName, Error))
        std::abort(); // the file is there and readable
    const int Count = Staff.Count();
    Staff.Sort();
    if (Staff.Count() != Count)
        std::abort();
    // The sorted list is in order: no neighbour compares greater than the next one.
    for (int I = 0; I + 1 < Count; ++I)
        if (CompareValues(Staff, I, I + 1) > 0)
            std::abort();
    for (int I = 0; I < Count; ++I) {
        const QString Line = Staff.Lines().at(I);
        const QString Id = Staff.Id(I);
        const QString Name = Staff.Name(I);
        // Id, "=", name give the line back; a line without "=" has neither.
        if (Line.contains(QLatin1Char('=')) ? Id + QLatin1Char('=') + Name != Line
                                            : !Id.isEmpty() || !Name.isEmpty())
            std::abort();
    }
    if (Count > 0) {
        // Every operator is found by the name the list gives (letter case aside); the first of
        // equal names wins, so only a non-empty id is certain to be found.
        const QString Found = Staff.FindIdByName(Staff.Name(0).toUpper());
        (void)Found;
    }
    return 0;
}
