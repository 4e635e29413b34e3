#include "logging/level_sink.h"
#include "logging/log_manager.h"
#include "platform/app_paths.h"
#include "platform/planted_files.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const QString Closing = QStringLiteral("Закрываем текущий лог, открываем новый");
const QDateTime Fixed(QDate(2026, 12, 14), QTime(9, 5, 7));
// Fixed as the log writes it. It is 19 characters long, and the length calculations in the tests
// below count on that.
const QString FixedStamp = QStringLiteral("14.12.2026 09:05:07");

// A missing or unreadable file gives the same empty result as an empty one, so tests that care
// about existence check it separately.
QByteArray ReadAll(const QString& Path) {
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// The exact bytes a saved log file must hold.
QByteArray Expected(const QStringList& Lines, const QString& ClosingLine = QString()) {
    // The file starts with the UTF-8 byte order mark, and a blank line follows the last log line.
    // For the line "a" that is the mark, "a", CR LF, CR LF; a closing line comes after the blank
    // one with its own CR LF.
    QByteArray Bytes("\xEF\xBB\xBF");
    for (const QString& Line : Lines)
        Bytes += Line.toUtf8() + "\r\n";
    Bytes += "\r\n";
    if (!ClosingLine.isEmpty())
        Bytes += ClosingLine.toUtf8() + "\r\n";
    return Bytes;
}

// A program folder of its own: settings file and logs/ beside a pretend executable.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        // The log's directory and file name follow from this path, so it is set before a test
        // makes its manager.
        Platform::SetExecutableFilePathForTesting(Dir.filePath(QStringLiteral("tolmar_facematch")));
    }
    void TearDown() override { Platform::SetExecutableFilePathForTesting(QString()); }

    // The file name repeats the base name of the pretend executable, so the two have to change
    // together. Opening for writing alone truncates, so a second call replaces the earlier
    // settings.
    void WriteSettings(const QByteArray& Text) {
        QFile File(Dir.filePath(QStringLiteral("tolmar_facematch.ini")));
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write(Text);
    }

    // The clock can be replaced only once the manager exists. Tests therefore ask the manager for
    // its current file name and do not build it from Fixed.
    std::unique_ptr<TLogManager> Make() {
        auto Manager = std::make_unique<TLogManager>();
        Manager->SetClock([] { return Fixed; });
        return Manager;
    }

    // Lists plain files only: a directory whose name ends in .log is left out, which the fallback
    // test relies on. A missing logs directory gives an empty list.
    QStringList LogFiles() const {
        return QDir(Dir.filePath(QStringLiteral("logs")))
            .entryList({"*.log"}, QDir::Files, QDir::Name);
    }

    QTemporaryDir Dir;
};

struct NormalizeCase {
    const char* Message;
    const char* Logged; // text after the stamp and its space
};

class NormalizeTest : public LogTest, public ::testing::WithParamInterface<NormalizeCase> {};

TEST_P(NormalizeTest, MessageIsNormalizedAndStamped) {
    auto Log = Make();
    Log->WriteToLog(QString::fromUtf8(GetParam().Message), false);
    const QStringList Lines = Log->LinesInMemory();
    ASSERT_EQ(Lines.size(), 1);
    EXPECT_EQ(Lines[0], FixedStamp + " " + QString::fromUtf8(GetParam().Logged));
}

// The results fit a single pass that turns each pair of spaces into one, with line break
// characters counted as spaces. Five spaces are two pairs and one over, so three remain; three
// leave two; CR LF is one pair and leaves one. Blanks and control characters at the ends are
// dropped, and a message of blanks keeps just its stamp and the space after it.
INSTANTIATE_TEST_SUITE_P(
    Messages, NormalizeTest,
    ::testing::Values(NormalizeCase{"a\r\nb", "a b"}, NormalizeCase{"a   b", "a  b"},
                      NormalizeCase{"a    b", "a  b"}, NormalizeCase{"a     b", "a   b"},
                      NormalizeCase{"   ", ""}, NormalizeCase{"\t x \x01", "x"},
                      NormalizeCase{"\na\n", "a"}, NormalizeCase{"a\n\nb", "a b"},
                      NormalizeCase{"Ошибка  соединения", "Ошибка соединения"},
                      NormalizeCase{"plain", "plain"}));

TEST_F(LogTest, NameCarriesTimeAndProgram) {
    Platform::SetExecutableFilePathForTesting(Dir.filePath(QStringLiteral("Console.EXE")));
    // This manager keeps the real clock, so the name can be checked by its pattern but not by its
    // value.
    TLogManager Log;
    const QString Name = QFileInfo(Log.CurrentLogFileName()).fileName();
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d_\\d\\d\\.\\d\\d\\.\\d\\d_Console\\.log$")
                    .match(Name)
                    .hasMatch())
        << Name.toStdString();
    EXPECT_EQ(QFileInfo(Log.CurrentLogFileName()).absolutePath(), Dir.filePath("logs"));
    // The directory is already there although no line has been written; the file itself appears
    // with the first non-empty line.
    EXPECT_TRUE(QFileInfo(Dir.filePath("logs")).isDir());
    // Nothing is written before the first non-empty line.
    Log.WriteToLog(QString(), false);
    EXPECT_TRUE(LogFiles().isEmpty());
    Log.WriteToLog("x", false);
    EXPECT_EQ(LogFiles(), QStringList{Name});
}

TEST_F(LogTest, NamesOfOneSecondNeverOverwriteAFile) {
    auto Log = Make();
    const QString First = Log->NewLogFileName();
    EXPECT_EQ(QFileInfo(First).fileName(), "2026-12-14_09.05.07_tolmar_facematch.log");
    // The first name was handed out but no file was made for it, so a check for existing files
    // alone would return it again.
    const QString Second = Log->NewLogFileName();
    EXPECT_NE(First, Second);
    // Only the ending is checked; how the manager tells the two names apart is left open.
    EXPECT_TRUE(Second.endsWith("_tolmar_facematch.log"));
    // A file left by an earlier run in the same second keeps its content.
    QFile Earlier(Log->NewLogFileName());
    ASSERT_TRUE(Earlier.open(QIODevice::WriteOnly));
    Earlier.write("earlier run");
    Earlier.close();
    auto Other = Make();
    Other->WriteToLog("new run", false);
    EXPECT_EQ(ReadAll(Earlier.fileName()), "earlier run");
}

TEST_F(LogTest, SavedFileHasTheExactLayout) {
    auto Log = Make();
    Log->WriteToLog("первая", false);
    const QString File = Log->CurrentLogFileName();
    EXPECT_EQ(ReadAll(File), Expected({FixedStamp + " первая"}));
    Log->WriteToLog("", false); // empty line: reaches the file with the next save
    EXPECT_EQ(ReadAll(File), Expected({FixedStamp + " первая"}));
    Log->WriteToLog("вторая", true); // technical, mail off
    EXPECT_EQ(ReadAll(File), Expected({FixedStamp + " первая", "", FixedStamp + " вторая"}));
    // A message of blanks is not treated like an empty one: it gets a stamp and is saved at once.
    Log->WriteToLog("   ", false);
    EXPECT_EQ(ReadAll(File),
              Expected({FixedStamp + " первая", "", FixedStamp + " вторая", FixedStamp + " "}));
}

TEST_F(LogTest, FileChangedFromOutsideStillGetsFullContent) {
    auto Log = Make();
    const QString File = Log->CurrentLogFileName();
    QStringList Lines;
    for (int I = 0; I < 5; ++I) {
        Log->WriteToLog(QString("line %1").arg(I), false);
        Lines << FixedStamp + QString(" line %1").arg(I);
    }
    // Deleted.
    QFile::remove(File);
    // Appending this line alone would leave a file without the first five, so the manager has to
    // write out everything it holds in memory.
    Log->WriteToLog("after delete", false);
    Lines << FixedStamp + " after delete";
    EXPECT_EQ(ReadAll(File), Expected(Lines));
    // Truncated.
    QFile(File).resize(10);
    // Ten bytes are left: the three of the byte order mark and "14.12.2" from the first stamp.
    Log->WriteToLog("after truncate", false);
    Lines << FixedStamp + " after truncate";
    EXPECT_EQ(ReadAll(File), Expected(Lines));
    // Replaced by another file of the same size.
    const QByteArray Same(ReadAll(File).size(), 'z');
    QFile::remove(File);
    {
        QFile Replacement(File);
        ASSERT_TRUE(Replacement.open(QIODevice::WriteOnly));
        Replacement.write(Same);
    }
    Log->WriteToLog("after replace", false);
    Lines << FixedStamp + " after replace";
    EXPECT_EQ(ReadAll(File), Expected(Lines));
}

TEST_F(LogTest, RotatesAfterThe10001stLine) {
    auto Log = Make();
    const QString First = Log->CurrentLogFileName();
    QStringList Lines;
    for (int I = 1; I <= 10001; ++I) {
        Log->WriteToLog(QString::number(I), false);
        Lines << FixedStamp + " " + QString::number(I);
        // Ten thousand lines still fit. The next one goes over the limit, is itself saved in the
        // old file, and then closes it.
        if (I == 10000) {
            EXPECT_EQ(Log->CurrentLogFileName(), First);
            EXPECT_EQ(Log->LinesInMemory().size(), 10000);
        }
    }
    EXPECT_EQ(ReadAll(First), Expected(Lines, FixedStamp + " " + Closing));
    EXPECT_TRUE(Log->LinesInMemory().isEmpty());
    const QString Second = Log->CurrentLogFileName();
    EXPECT_NE(Second, First);
    // The new file has just a name so far; it is made when the next line is saved.
    EXPECT_FALSE(QFileInfo::exists(Second));
    Log->WriteToLog("next", false);
    EXPECT_EQ(ReadAll(Second), Expected({FixedStamp + " next"}));
    // The closed file is never touched again.
    EXPECT_EQ(ReadAll(First), Expected(Lines, FixedStamp + " " + Closing));
}

TEST_F(LogTest, OneOverLongMessageClosesItsFileAtOnce) {
    auto Log = Make();
    const QString First = Log->CurrentLogFileName();
    // One character over the limit of 1000000 even before the stamp is counted, so a single line
    // both fills and closes the file.
    const QString Long(1000001, QChar(u'ы'));
    Log->WriteToLog(Long, false);
    EXPECT_EQ(ReadAll(First), Expected({FixedStamp + " " + Long}, FixedStamp + " " + Closing));
    EXPECT_TRUE(Log->LinesInMemory().isEmpty());
    EXPECT_NE(Log->CurrentLogFileName(), First);
}

// The program ends with _exit: first it waits for a save under way, and no save starts after.
TEST_F(LogTest, HoldForExitWaitsForTheSaveUnderWay) {
    auto Log = Make();
    const QString First = Log->CurrentLogFileName();
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Saving = false, Release = false;
    std::atomic<int> Calls{0};
    // The second reading of the clock is the closing line's stamp, taken in the middle of the save.
    Log->SetClock([&] {
        // The first reading stamps the message. Stopping at the second holds the save open for as
        // long as the test needs, and later readings pass straight through.
        if (++Calls == 2) {
            std::unique_lock Lock(Mutex);
            Saving = true;
            Changed.notify_all();
            // Waiting releases Mutex, so the main thread can see Saving and set Release. The time
            // limit keeps a failed test from hanging for good.
            Changed.wait_for(Lock, std::chrono::seconds(20), [&] { return Release; });
        }
        return Fixed;
    });
    // The message must be over the limit, because the second clock reading comes from closing the
    // file.
    const QString Long(1000001, QChar(u'ы'));
    std::thread Writer([&] { Log->WriteToLog(Long, false); });
    {
        std::unique_lock Lock(Mutex);
        // The condition is also tested before waiting, so a notification sent before this thread
        // got here is not lost.
        ASSERT_TRUE(Changed.wait_for(Lock, std::chrono::seconds(20), [&] { return Saving; }));
    }
    std::atomic<bool> Held{false};
    std::thread Exit([&] {
        Log->HoldForExit();
        Held = true;
    });
    // Gives the other thread time to enter HoldForExit; a hold that did not wait would have set
    // Held by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(Held.load()); // the save is still under way
    {
        std::lock_guard Lock(Mutex);
        Release = true;
    }
    Changed.notify_all();
    Writer.join();
    Exit.join();
    EXPECT_TRUE(Held.load());
    const QByteArray Saved = Expected({FixedStamp + " " + Long}, FixedStamp + " " + Closing);
    EXPECT_EQ(ReadAll(First), Saved);
    // Lines after the hold are kept in memory only.
    const QString Next = Log->CurrentLogFileName();
    Log->WriteToLog("after", false);
    EXPECT_EQ(Log->LinesInMemory().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(Next));
    EXPECT_EQ(ReadAll(First), Saved);
}

TEST_F(LogTest, LengthLimitCountsLineBreaks) {
    auto Log = Make();
    const QString First = Log->CurrentLogFileName();
    // stamp (19) + space + message + CR LF: exactly 1000000 characters stays open.
    Log->WriteToLog(QString(1000000 - 22, QLatin1Char('a')), false);
    // 19 + 1 + 999978 + 2 is exactly 1000000, and the file closes only above that.
    EXPECT_EQ(Log->CurrentLogFileName(), First);
    // The count is now 1000002, but an empty line does not start a save, so the file is closed
    // only when "b" is written.
    Log->WriteToLog("", false); // two more characters: over the limit at the next save
    Log->WriteToLog("b", false);
    EXPECT_NE(Log->CurrentLogFileName(), First);
    EXPECT_TRUE(ReadAll(First).endsWith((FixedStamp + " " + Closing + "\r\n").toUtf8()));
}

TEST_F(LogTest, UnwritableFileGoesToAFreshFallbackEachTime) {
    auto Log = Make();
    const QString File = Log->CurrentLogFileName();
    Log->WriteToLog("one", false);
    // A directory in the file's place cannot be written, not even by root.
    QFile::remove(File);
    ASSERT_TRUE(QDir().mkdir(File));
    Log->WriteToLog("two", false);
    Log->WriteToLog("three", false);
    const QString Base = QFileInfo(File).completeBaseName();
    const QRegularExpression Fallback("^" + QRegularExpression::escape(Base) +
                                      "[0-9a-f]{32}\\.log$");
    QStringList Fallbacks;
    for (const QString& Name : LogFiles())
        if (Fallback.match(Name).hasMatch())
            Fallbacks << QDir(Dir.filePath("logs")).filePath(Name);
    ASSERT_EQ(Fallbacks.size(), 2);
    QSet<QByteArray> Contents;
    for (const QString& Path : Fallbacks)
        Contents.insert(ReadAll(Path));
    // The folder in the file's place is named once, in a technical line.
    const QString Refused = FixedStamp + " Ошибка записи файла лога - " + File +
                            ": запись отклонена: на месте файла папка";
    EXPECT_TRUE(Contents.contains(Expected({FixedStamp + " one", FixedStamp + " two", Refused})));
    EXPECT_TRUE(Contents.contains(
        Expected({FixedStamp + " one", FixedStamp + " two", Refused, FixedStamp + " three"})));
    // Once the file can be written again it receives everything.
    ASSERT_TRUE(QDir().rmdir(File));
    Log->WriteToLog("four", false);
    // and one line on the gap, with the time of the first save that failed.
    EXPECT_EQ(ReadAll(File),
              Expected({FixedStamp + " one", FixedStamp + " two", Refused, FixedStamp + " three",
                        FixedStamp + " four",
                        FixedStamp + " Запись в файл лога прерывалась с " + FixedStamp}));
}

// The whole rewrite's new copy ("<log>.part") is always made new: a link someone put at that
// name is removed, never written through, and a folder there is refused like one in the log's
// place, named once in a technical line, the lines kept for the file.
TEST_F(LogTest, TheRewritesNewCopyIsNeverWrittenThroughALink) {
    const TLevelSink Sink;
    const Planted::TElsewhere Elsewhere;
    auto Log = Make();
    const QString File = Log->CurrentLogFileName();
    const QString Copy = File + ".part";
    Log->WriteToLog("one", false);
    // Removed from outside: the next save writes the file whole, through its new copy.
    ASSERT_TRUE(QFile::remove(File));
    ASSERT_TRUE(Elsewhere.PlantAt(Copy, Planted::TPlant::LinkToOwnFile));
    Log->WriteToLog("two", false);
    Elsewhere.ExpectOutsideUntouched();
    EXPECT_EQ(ReadAll(File), Expected({FixedStamp + " one", FixedStamp + " two"}));
    EXPECT_FALSE(QFileInfo(Copy).isSymLink());

    ASSERT_TRUE(QFile::remove(File));
    ASSERT_TRUE(QDir().mkdir(Copy));
    Log->WriteToLog("three", false);
    const QString Refused =
        "Ошибка записи файла лога - " + Copy + ": запись отклонена: на месте файла папка";
    EXPECT_EQ(Sink.Find("Ошибка записи файла лога - "), TLevelSink::Tech(Refused));
    EXPECT_FALSE(QFileInfo::exists(File));
    ASSERT_TRUE(QDir().rmdir(Copy));
    Log->WriteToLog("four", false);
    EXPECT_EQ(ReadAll(File),
              Expected({FixedStamp + " one", FixedStamp + " two", FixedStamp + " three",
                        FixedStamp + " " + Refused, FixedStamp + " four",
                        FixedStamp + " Запись в файл лога прерывалась с " + FixedStamp}));
}

// A name taken by anything, a dangling link too, is passed over for a new log file.
TEST_F(LogTest, ANameALinkHoldsIsPassedOver) {
    const Planted::TElsewhere Elsewhere;
    auto Log = Make();
    const QString Taken = Dir.filePath("logs/2026-12-14_09.05.07_tolmar_facematch.log");
    ASSERT_TRUE(Elsewhere.PlantAt(Taken, Planted::TPlant::DanglingLink));
    const QString Name = Log->NewLogFileName();
    EXPECT_EQ(QFileInfo(Name).fileName(), "2026-12-14_09.05.07-2_tolmar_facematch.log");
    Elsewhere.ExpectUntouched(Taken, Planted::TPlant::DanglingLink);
}

TEST_F(LogTest, MissingLogDirectoryKeepsLinesInMemory) {
    // A plain file named "logs" stops the directory from being created.
    {
        QFile Blocker(Dir.filePath("logs"));
        ASSERT_TRUE(Blocker.open(QIODevice::WriteOnly));
    }
    auto Log = Make();
    Log->WriteToLog("kept", true);
    Log->WriteToLog("also kept", false);
    // Neither save can succeed, yet both calls return and the lines stay in memory in their order.
    EXPECT_EQ(Log->LinesInMemory(), (QStringList{FixedStamp + " kept", FixedStamp + " also kept"}));
    EXPECT_TRUE(QFileInfo(Dir.filePath("logs")).isFile());
}

TEST_F(LogTest, ExtractStopsAt21LinesOrAtTheLastBlank) {
    for (const bool UpToBreak : {false, true}) {
        // The value 2 counts as switched on. The settings are written before Make, so each pass
        // has a manager that starts with its own value.
        WriteSettings(UpToBreak ? "[setup]\nup_to_break=2\n" : "[setup]\nup_to_break=0\n");
        auto Log = Make();
        Log->WriteToLog("before the break", false);
        Log->WriteToLog("", false);
        QString All;
        for (int I = 1; I <= 30; ++I) {
            // The number is padded to two digits so that all thirty lines have the same length,
            // which the calculation below needs.
            Log->WriteToLog(QString("n%1").arg(I, 2, 10, QLatin1Char('0')), false);
            All += FixedStamp + QString(" n%1\r\n").arg(I, 2, 10, QLatin1Char('0'));
        }
        const QString Extract = Log->GetLastLog();
        // A line is 19 + 4 + 2 = 25 characters: the stamp, " n01" and CR LF. Without the setting
        // the extract is the last 21 lines, 525 characters. With it, it reaches back to the blank
        // line, 750 characters, and leaves out the line before the break.
        const int Taken = UpToBreak ? 30 : 21;
        EXPECT_EQ(Extract, All.right(Taken * (19 + 4 + 2))) << "up_to_break " << UpToBreak;
    }
}

TEST_F(LogTest, ExtractIsCutToItsLast2000Characters) {
    // 19 + 1 + 1978 + 2 is exactly 2000 and stays whole. One character more is cut from the front,
    // so the extract then starts at the second character of the stamp.
    for (const int Length : {1978, 1979}) {
        auto Log = Make();
        const QString Message(Length, QLatin1Char('x'));
        Log->WriteToLog(Message, false);
        const QString Whole = FixedStamp + " " + Message + "\r\n";
        const QString Extract = Log->GetLastLog();
        if (Length == 1978) {
            EXPECT_EQ(Whole.size(), 2000);
            EXPECT_EQ(Extract, Whole);
        } else {
            EXPECT_EQ(Extract.size(), 2000);
            EXPECT_EQ(Extract, Whole.mid(1));
        }
    }
}

TEST_F(LogTest, BlankNewestLineOrEmptyLogGivesEmptyExtract) {
    auto Log = Make();
    EXPECT_EQ(Log->GetLastLog(), "");
    Log->WriteToLog("x", false);
    Log->WriteToLog("", false);
    // The extract is collected backwards from the newest line, so a blank one there ends it before
    // "x" is reached.
    EXPECT_EQ(Log->GetLastLog(), "");
}

TEST_F(LogTest, ManyThreadsLoseNoLineAndWriteNoneTwice) {
    auto Log = Make();
    constexpr int Threads = 8, PerThread = 300;
    std::vector<std::thread> Writers;
    for (int T = 0; T < Threads; ++T)
        Writers.emplace_back([&, T] {
            for (int I = 0; I < PerThread; ++I)
                Log->WriteToLog(QString("t%1 i%2").arg(T).arg(I), false);
        });
    for (auto& W : Writers)
        W.join();
    const QStringList Lines = Log->LinesInMemory();
    // 2400 lines are well below the limit of 10000, so the file is not closed and every line is
    // still in memory.
    ASSERT_EQ(Lines.size(), Threads * PerThread);
    QSet<QString> Unique(Lines.begin(), Lines.end());
    // With the total already checked, an equal number of different lines means that none is there
    // twice.
    EXPECT_EQ(Unique.size(), Threads * PerThread);
    for (int T = 0; T < Threads; ++T)
        for (int I = 0; I < PerThread; ++I)
            EXPECT_TRUE(Unique.contains(FixedStamp + QString(" t%1 i%2").arg(T).arg(I)));
    // The order among threads cannot be predicted, so the order in memory is taken as given and
    // the file has to match it.
    EXPECT_EQ(ReadAll(Log->CurrentLogFileName()), Expected(Lines));
    EXPECT_EQ(Log->LinesLogged(), Threads * PerThread);
}

} // namespace
