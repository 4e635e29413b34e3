/*
 * Checks how TIniFile turns the bytes of an ini file into strings, integers, booleans and floats,
 * and when it gives the caller's default instead. The tests share one path: WriteIni puts the
 * bytes into a temporary directory, a TIniFile is built on that path, and one value is read with a
 * default that tells a parsed result from a fallback wherever the two can differ. Number formats
 * are covered by parameter tables; encodings, name matching, length and odd lines have tests of
 * their own. The decimal separator is global state, set before a float is read and reset after
 * each case.
 */
#include "platform/format_settings.h"
#include "platform/ini_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>

namespace {

// The file is closed, and so flushed, when File is destroyed on return, before the caller reads
// it. Dir must outlive the reading, because QTemporaryDir deletes its contents when destroyed. The
// check is an EXPECT because ASSERT can't be used in a function that returns a value.
QString WriteIni(const QTemporaryDir& Dir, const QByteArray& Bytes) {
    const QString Path = Dir.filePath(QStringLiteral("console.ini"));
    QFile File(Path);
    EXPECT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    File.write(Bytes);
    return Path;
}

struct IntegerCase {
    // Raw text placed after the equals sign, so an empty string makes a key that is present
    // without a value.
    const char* Value;
    int Expected;
};

class ReadIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ReadIntegerTest, ReadsValueOrDefault) {
    QTemporaryDir Dir;
    const QString Path = WriteIni(Dir, QByteArray("[mail]\nport=") + GetParam().Value + "\n");
    EXPECT_EQ(TIniFile(Path).ReadInteger("mail", "port", 25), GetParam().Expected)
        << "value " << GetParam().Value;
}

// The whole text must be a number: "12a" and "0x" give the default 25, not a partial result. Hex
// may fill all 32 bits and is then taken as signed, so 0xFFFFFFFF is -1, while 0x100000000 needs a
// 33rd bit and is refused. Decimal must fit an int, so 2147483648, one above INT_MAX, is refused
// too.
INSTANTIATE_TEST_SUITE_P(
    Values, ReadIntegerTest,
    ::testing::Values(IntegerCase{"587", 587}, IntegerCase{"0x1F", 31}, IntegerCase{"0X1f", 31},
                      IntegerCase{"-5", -5}, IntegerCase{"+7", 7}, IntegerCase{"", 25},
                      IntegerCase{"abc", 25}, IntegerCase{"12a", 25}, IntegerCase{"0x", 25},
                      IntegerCase{"0xG1", 25}, IntegerCase{"$1F", 25}, IntegerCase{"1.5", 25},
                      IntegerCase{"2147483647", INT_MAX}, IntegerCase{"2147483648", 25},
                      IntegerCase{"-2147483648", INT_MIN}, IntegerCase{"0xFFFFFFFF", -1},
                      IntegerCase{"0x100000000", 25}, IntegerCase{"-", 25}));

struct BoolCase {
    const char* Value; // nullptr: key missing
    bool Default;
    bool Expected;
};

class ReadBoolTest : public ::testing::TestWithParam<BoolCase> {};

TEST_P(ReadBoolTest, GoesThroughIntegers) {
    QTemporaryDir Dir;
    QByteArray Text = "[setup]\n";
    // Without a value the key is left out, but its section is still written.
    if (GetParam().Value)
        Text += QByteArray("play_sound=") + GetParam().Value + "\n";
    const QString Path = WriteIni(Dir, Text);
    EXPECT_EQ(TIniFile(Path).ReadBool("setup", "play_sound", GetParam().Default),
              GetParam().Expected);
}

// A boolean is an integer compared with zero, so -1 and 2 are true and 0x0 is false. The words
// "true" and "false" are not integers and give the default, even when it is the opposite of the
// word. The numeric rows use a default opposite to the expected result, so a fallback would show.
INSTANTIATE_TEST_SUITE_P(Values, ReadBoolTest,
                         ::testing::Values(BoolCase{"false", true, true},
                                           BoolCase{"true", false, false},
                                           BoolCase{"0", true, false}, BoolCase{"0x0", true, false},
                                           BoolCase{"1", false, true}, BoolCase{"2", false, true},
                                           BoolCase{"-1", false, true},
                                           BoolCase{nullptr, true, true},
                                           BoolCase{nullptr, false, false}));

struct FloatCase {
    char16_t Separator;
    const char* Value;
    double Expected;
};

class ReadFloatTest : public ::testing::TestWithParam<FloatCase> {
protected:
    // Runs even after a failed case, so a comma set for one row can't change how later tests read
    // floats.
    void TearDown() override { Platform::SetDecimalSeparator(QChar()); }
};

TEST_P(ReadFloatTest, UsesRegionalSeparator) {
    Platform::SetDecimalSeparator(QChar(GetParam().Separator));
    QTemporaryDir Dir;
    const QString Path =
        WriteIni(Dir, QByteArray("[facematch]\nmin_similatiry=") + GetParam().Value + "\n");
    EXPECT_DOUBLE_EQ(TIniFile(Path).ReadFloat("facematch", "min_similatiry", 0.5),
                     GetParam().Expected)
        << "value " << GetParam().Value;
}

INSTANTIATE_TEST_SUITE_P(Values, ReadFloatTest,
                         ::testing::Values(FloatCase{u',', "0.7", 0.5}, FloatCase{u',', "0,7", 0.7},
                                           FloatCase{u'.', "0.7", 0.7}, FloatCase{u'.', "0,7", 0.5},
                                           FloatCase{u'.', "", 0.5}, FloatCase{u'.', "abc", 0.5},
                                           FloatCase{u'.', "1.5", 1.5},
                                           FloatCase{u'.', "-0.1", -0.1}, FloatCase{u'.', "1", 1.0},
                                           FloatCase{u'.', "7e-1", 0.7},
                                           FloatCase{u'.', "0.7.1", 0.5},
                                           FloatCase{u',', "1 000,5", 0.5}));

TEST(TIniFile, NamesMatchWithoutLetterCase) {
    QTemporaryDir Dir;
    const QString Path =
        WriteIni(Dir, "[MAIL]\nHost=smtp.example.org\n[Terminal]\nSHORT_NAME=T1\n");
    const TIniFile Ini(Path);
    EXPECT_EQ(Ini.ReadString("mail", "host", ""), "smtp.example.org");
    EXPECT_EQ(Ini.ReadString("Mail", "HOST", ""), "smtp.example.org");
    EXPECT_EQ(Ini.ReadString("terminal", "short_name", ""), "T1");
    // Same key in another section is unrelated.
    EXPECT_EQ(Ini.ReadString("facematch", "host", "default"), "default");
}

TEST(TIniFile, CyrillicValueReadsBackWithAndWithoutByteOrderMark) {
    const QString Name = QStringLiteral("Касса №1 Ёжик");
    // A byte order mark left in the text would stand before the "[" of the first line, and the
    // section would not be found. The CR LF line ends check that no CR stays at the end of the
    // value.
    for (const QByteArray& Bom : {QByteArray(), QByteArray("\xEF\xBB\xBF")}) {
        QTemporaryDir Dir;
        const QString Path =
            WriteIni(Dir, Bom + "[terminal]\r\nshort_name=" + Name.toUtf8() + "\r\n");
        EXPECT_EQ(TIniFile(Path).ReadString("terminal", "short_name", ""), Name);
    }
}

TEST(TIniFile, LegacyCodePageFileIsReadAsWindows1251) {
    QTemporaryDir Dir;
    // "Касса" in windows-1251.
    const QString Path = WriteIni(Dir, "[terminal]\nshort_name=\xCA\xE0\xF1\xF1\xE0\n");
    EXPECT_EQ(TIniFile(Path).ReadString("terminal", "short_name", ""), QStringLiteral("Касса"));
}

TEST(TIniFile, ValuesAreCutAt2047Units) {
    QTemporaryDir Dir;
    // Each of these letters takes two bytes in UTF-8, so the file holds 6000 bytes for 3000 units.
    // A limit counted in bytes would cut the value at about half the expected length.
    const QString Long(3000, QChar(u'Ж'));
    const QString Path = WriteIni(Dir, "[mail]\ntech_recipients=" + Long.toUtf8() + "\n");
    const QString Value = TIniFile(Path).ReadString("mail", "tech_recipients", "");
    EXPECT_EQ(Value.size(), 2047);
    EXPECT_EQ(Value, Long.left(2047));

    // A value exactly at the limit must keep its last character.
    const QString Exact(2047, QLatin1Char('a'));
    const QString Path2 = WriteIni(Dir, "[mail]\ntech_recipients=" + Exact.toUtf8() + "\n");
    EXPECT_EQ(TIniFile(Path2).ReadString("mail", "tech_recipients", ""), Exact);
}

TEST(TIniFile, MissingFileGivesEveryDefault) {
    // Building the object on a path that can't be opened is not an error; each read just falls
    // back to its default.
    const TIniFile Ini(QStringLiteral("/nonexistent/dir/console.ini"));
    EXPECT_EQ(Ini.ReadString("mail", "host", "d"), "d");
    EXPECT_EQ(Ini.ReadInteger("mail", "port", 25), 25);
    EXPECT_TRUE(Ini.ReadBool("setup", "play_sound", true));
    EXPECT_DOUBLE_EQ(Ini.ReadFloat("facematch", "min_similatiry", 0.5), 0.5);
}

TEST(TIniFile, LinesOutsideTheFormat) {
    QTemporaryDir Dir;
    // The first "host" wins over the second, with the spaces around name and value removed.
    // Enclosing quotes are dropped, and a line is split at its first equals sign, so the password
    // keeps "a=b". The lines without a lookup of their own must not disturb those after them.
    const QString Path = WriteIni(Dir, "orphan=1\n"
                                       "[mail]\n"
                                       "; comment=1\n"
                                       "# other=2\n"
                                       "no equals sign\n"
                                       "  host  =  smtp.local  \n"
                                       "host=second\n"
                                       "username=\"quoted user\"\n"
                                       "password=a=b\n"
                                       "empty=\n");
    const TIniFile Ini(Path);
    EXPECT_EQ(Ini.ReadString("mail", "host", ""), "smtp.local");
    EXPECT_EQ(Ini.ReadString("mail", "username", ""), "quoted user");
    EXPECT_EQ(Ini.ReadString("mail", "password", ""), "a=b");
    EXPECT_EQ(Ini.ReadString("mail", "comment", "none"), "none");
    EXPECT_EQ(Ini.ReadString("mail", "empty", "none"), "");
    // A key that stands before the first section can't be reached, even by asking for an empty
    // section name.
    EXPECT_EQ(Ini.ReadString("", "orphan", "none"), "none");
    // An empty value is present: it gives the integer default, not the text default.
    EXPECT_EQ(Ini.ReadInteger("mail", "empty", 9), 9);
}

} // namespace
