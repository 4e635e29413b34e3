// Reading the program's UTF-8 text files.

#include "platform/text_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Platform;

namespace {

struct TReadCase {
    // Becomes the last part of the test's name, so it must be unique and hold only characters that
    // GoogleTest accepts there.
    const char* Name;
    QByteArray File;
    TUtf8Check Check;
    QByteArray Read;   // what comes back, when no error
    const char* Error; // the error's text, or nullptr
};

class ReadUtf8FileTest : public ::testing::TestWithParam<TReadCase> {};

TEST_P(ReadUtf8FileTest, BytesOrError) {
    QTemporaryDir Dir;
    const QString Name = Dir.filePath(QStringLiteral("file.txt"));
    QFile File(Name);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(GetParam().File);
    // Closing flushes the buffered bytes; otherwise the read below could find a shorter file.
    File.close();
    if (GetParam().Error == nullptr) {
        EXPECT_EQ(ReadUtf8File(Name, GetParam().Check), GetParam().Read);
        return;
    }
    try {
        ReadUtf8File(Name, GetParam().Check);
        // Reached only when nothing was thrown; without it a missing error would pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const TFileError& E) {
        EXPECT_STREQ(E.what(), GetParam().Error);
        EXPECT_EQ(E.FileName(), Name);
    }
}

// OneBomTaken starts with two byte order marks, six bytes, and only the first three are removed.
// CutSequenceStrict ends in a lead byte without its continuation. The lenient case still loses its
// mark, but the invalid byte comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadUtf8FileTest,
    ::testing::Values(
        TReadCase{"Plain", "a=1\r\n", TUtf8Check::Strict, "a=1\r\n", nullptr},
        TReadCase{"OneBomTaken", "\xEF\xBB\xBF\xEF\xBB\xBFКиоск", TUtf8Check::Strict,
                  "\xEF\xBB\xBFКиоск", nullptr},
        TReadCase{"Empty", "", TUtf8Check::Strict, "", nullptr},
        TReadCase{"NotUtf8Strict", "\xFF\xFE", TUtf8Check::Strict, "", "Файл не в кодировке UTF-8"},
        TReadCase{"CutSequenceStrict", "Ки\xD0", TUtf8Check::Strict, "",
                  "Файл не в кодировке UTF-8"},
        TReadCase{"NotUtf8Lenient", "\xEF\xBB\xBF\xFF", TUtf8Check::Lenient, "\xFF", nullptr}),
    [](const ::testing::TestParamInfo<TReadCase>& Info) { return std::string(Info.param.Name); });

TEST(ReadUtf8File, MissingFileNamesTheFile) {
    QTemporaryDir Dir;
    const QString Name = Dir.filePath(QStringLiteral("missing.txt"));
    try {
        ReadUtf8File(Name);
        ADD_FAILURE() << "no error";
    } catch (const TFileError& E) {
        // The message is only required not to be empty; the file name must match exactly.
        EXPECT_EQ(E.FileName(), Name);
        EXPECT_STRNE(E.what(), "");
    }
}

} // namespace
