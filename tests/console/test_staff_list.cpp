// The staff list: lines, order and the user-name lookup.

#include "console/staff_list.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(StaffList, LinesAndFields) {
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("staff.txt"));
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write("\xEF\xBB\xBF"
               "17=Оператор=Старший\r\n\r\nбез знака\nlast=Имя\r");
    File.close();
    TStaffList Staff;
    QString Error;
    ASSERT_TRUE(Staff.LoadFromFile(Path, Error));
    ASSERT_EQ(Staff.Count(), 4);
    struct TCase {
        int Index;
        const char* Id;
        const char* Name;
    } Cases[] = {{0, "17", "Оператор=Старший"}, {1, "", ""}, {2, "", ""}, {3, "last", "Имя"}};
    for (const TCase& C : Cases) {
        EXPECT_EQ(Staff.Id(C.Index), QString::fromUtf8(C.Id)) << C.Index;
        EXPECT_EQ(Staff.Name(C.Index), QString::fromUtf8(C.Name)) << C.Index;
    }
}

TEST(StaffList, MissingFileIsAnError) {
    TStaffList Staff;
    QString Error;
    EXPECT_FALSE(Staff.LoadFromFile(QStringLiteral("/nonexistent/staff.txt"), Error));
    EXPECT_FALSE(Error.isEmpty());
}

TEST(StaffList, SplitLines) {
    struct TCase {
        const char* Text;
        QStringList Lines;
    } Cases[] = {{"", {}},         {"a", {"a"}},
                 {"a\r\n", {"a"}}, {"a\r\n\r\n", {"a", ""}},
                 {"\n", {""}},     {"a\rb\nc\r\nd", {"a", "b", "c", "d"}}};
    for (const TCase& C : Cases) {
        EXPECT_EQ(TStaffList::SplitLines(QString::fromUtf8(C.Text)), C.Lines) << C.Text;
    }
}

TEST(StaffList, CompareValuesFoldsOnlyAsciiLetters) {
    TStaffList Staff;
    Staff.SetLines({"1=abc", "2=ABD", "3=ab", "4=Боб", "5=боб", "6=b"});
    EXPECT_LT(CompareValues(Staff, 0, 1), 0); // "ABC" < "ABD"
    EXPECT_GT(CompareValues(Staff, 0, 2), 0); // longer after its start
    EXPECT_EQ(CompareValues(Staff, 0, 0), 0);
    // Cyrillic letters are compared as they are: upper case (U+0411) before lower (U+0431).
    EXPECT_EQ(CompareValues(Staff, 3, 4), 0x0411 - 0x0431);
    EXPECT_EQ(CompareValues(Staff, 5, 2), 'B' - 'A');
}

TEST(StaffList, SortPutsAsciiCaseVariantsTogether) {
    TStaffList Staff;
    Staff.SetLines({"1=bob", "2=боб", "3=Alice", "4=Боб", "5=alice", "6=Carl"});
    Staff.Sort();
    ASSERT_EQ(Staff.Count(), 6);
    EXPECT_EQ(Staff.Name(0).toLower(), QStringLiteral("alice"));
    EXPECT_EQ(Staff.Name(1).toLower(), QStringLiteral("alice"));
    EXPECT_EQ(Staff.Name(2), QStringLiteral("bob"));
    EXPECT_EQ(Staff.Name(3), QStringLiteral("Carl"));
    EXPECT_EQ(Staff.Name(4), QStringLiteral("Боб"));
    EXPECT_EQ(Staff.Name(5), QStringLiteral("боб"));
}

TEST(StaffList, LookupIgnoresLetterCaseCyrillicToo) {
    TStaffList Staff;
    Staff.SetLines({"1=Иванов", "2=petrov", "3=", "4=ИВАНОВ", "5="});
    struct TCase {
        const char* User;
        const char* Id;
    } Cases[] = {{"иванов", "1"}, {"ИвАнОв", "1"}, {"PETROV", "2"}, {"", "3"}, {"сидоров", ""}};
    for (const TCase& C : Cases) {
        EXPECT_EQ(Staff.FindIdByName(QString::fromUtf8(C.User)), QString::fromUtf8(C.Id)) << C.User;
    }
    TStaffList Empty;
    EXPECT_EQ(Empty.FindIdByName(QString()), QString());
}

} // namespace
