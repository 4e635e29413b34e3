// The records after a crash and after a full disk: the real program under a private X server
// against the kiosk simulator, deciding by key, killed with SIGKILL at random moments and started
// again in the same folder; then the log and the journal on small file systems that fill up and
// free again.
//
// The test command runs a few kills; CONSOLE_TORTURE_ROUNDS=N makes it the long probe. Each run
// prints its figures (kills, decisions, lines checked, anything lost).

#include "end_to_end_harness.h"

#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <sys/mount.h>

namespace {

const QRegularExpression STAMPED(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d "));

struct TFigures {
    int Kills = 0;
    int Decisions = 0;
    int LogLines = 0;
    int JournalLines = 0;
    int CutJournalLines = 0;
    int Lost = 0;
};

class CrashTortureTest : public EndToEndTest {
protected:
    void StartWindowManager() {
        QString Output;
        WindowManager = ::StartWindowManager(Env, Output);
        ASSERT_NE(WindowManager, nullptr) << Output.toStdString();
    }
    void StartSimulator() {
        StartKiosks(
            1, QStringLiteral("interval=200"),
            {QStringLiteral("--decisions-file"), Dir.filePath(QStringLiteral("decisions.jsonl"))});
    }
    void PressKey(const QString& Key) {
        RunTool(QStringLiteral("xdotool"),
                {QStringLiteral("windowactivate"), QStringLiteral("--sync"), WindowId(),
                 QStringLiteral("key"), Key},
                Env);
    }
    void Kill() {
        Console->Process.kill(); // SIGKILL
        Console->Process.waitForFinished(10000);
    }

    // The task ids of the decisions the kiosk received.
    QStringList Received() {
        QStringList Ids;
        QFile File(Dir.filePath(QStringLiteral("decisions.jsonl")));
        if (File.open(QIODevice::ReadOnly)) {
            for (const QByteArray& Line : File.readAll().split('\n')) {
                const QJsonObject Record = QJsonDocument::fromJson(Line).object();
                const QJsonObject Body =
                    QJsonDocument::fromJson(
                        Record.value(QStringLiteral("body")).toString().toUtf8())
                        .object();
                if (Body.contains(QStringLiteral("id")))
                    Ids << Body.value(QStringLiteral("id")).toString();
            }
        }
        return Ids;
    }

    QByteArray JournalBytes() {
        QFile File(Dir.filePath(QStringLiteral("journal/") +
                                QDate::currentDate().toString(Qt::ISODate) +
                                QStringLiteral(".jsonl")));
        return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
    }

    // Every log line but the last of a file is a whole stamped line (or the empty line of the
    // file's end); every journal line is a JSON object or a cut line followed by a whole one;
    // every decision the kiosk received has its first journal line; windows.json reads.
    void CheckRecords(TFigures& Figures) {
        const QDir Logs(Dir.filePath(QStringLiteral("logs")));
        for (const QString& Name : Logs.entryList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile File(Logs.filePath(Name));
            ASSERT_TRUE(File.open(QIODevice::ReadOnly));
            QByteArray Bytes = File.readAll();
            if (Bytes.startsWith("\xEF\xBB\xBF"))
                Bytes.remove(0, 3);
            QStringList Lines = QString::fromUtf8(Bytes).split(QStringLiteral("\r\n"));
            Lines.removeLast(); // the last line, whole or cut
            for (const QString& Line : Lines) {
                ++Figures.LogLines;
                EXPECT_TRUE(Line.isEmpty() || STAMPED.match(Line).hasMatch())
                    << Name.toStdString() << ": " << Line.toStdString();
            }
        }
        const QList<QByteArray> Lines = JournalBytes().split('\n');
        QStringList FirstLines;
        for (qsizetype I = 0; I + 1 < Lines.size(); ++I) { // the part after the last LF is empty
            ++Figures.JournalLines;
            QJsonParseError Error{};
            const QJsonObject Line = QJsonDocument::fromJson(Lines[I], &Error).object();
            if (Error.error != QJsonParseError::NoError) {
                ++Figures.CutJournalLines;
                const bool NextWhole = I + 2 < Lines.size() &&
                                       !QJsonDocument::fromJson(Lines[I + 1]).object().isEmpty();
                EXPECT_TRUE(NextWhole) << Lines[I].toStdString();
                continue;
            }
            if (!Line.contains(QStringLiteral("post_ms")))
                FirstLines << Line.value(QStringLiteral("task")).toString();
        }
        EXPECT_TRUE(Lines.last().isEmpty()) << "the journal ends in a cut line";
        const QStringList Ids = Received();
        Figures.Decisions = static_cast<int>(Ids.size());
        Figures.Lost = 0;
        for (const QString& Id : Ids)
            if (!FirstLines.contains(Id))
                ++Figures.Lost;
        EXPECT_EQ(Figures.Lost, 0)
            << Ids.join(u' ').toStdString() << " | " << FirstLines.join(u' ').toStdString();
        QFile Windows(Dir.filePath(QStringLiteral("windows.json")));
        if (Windows.open(QIODevice::ReadOnly)) {
            QJsonParseError Error{};
            QJsonDocument::fromJson(Windows.readAll(), &Error);
            EXPECT_EQ(Error.error, QJsonParseError::NoError) << "windows.json";
        }
    }

    std::unique_ptr<TChild> WindowManager;
};

TEST_F(CrashTortureTest, KilledAtRandomMomentsTheRecordsStayWhole) {
    const int Rounds = qEnvironmentVariableIsSet("CONSOLE_TORTURE_ROUNDS")
                           ? qEnvironmentVariableIntValue("CONSOLE_TORTURE_ROUNDS")
                           : 4;
    StartWindowManager();
    StartSimulator();
    QRandomGenerator Random(static_cast<quint32>(QDateTime::currentMSecsSinceEpoch()));
    TFigures Figures;
    for (int Round = 0; Round < Rounds; ++Round) {
        SCOPED_TRACE(Round);
        StartConsole();
        // A few decisions by key, the kill at a random moment among them: before a task shows,
        // between the key and the post, during the post or after it.
        const int Keys = Random.bounded(1, 4);
        for (int Key = 0; Key < Keys; ++Key) {
            if (!WaitUntil([&] { return Title().contains(QStringLiteral(" задание ")); }, 15000))
                break;
            QThread::msleep(550 + Random.bounded(300)); // past the guard against early keys
            PressKey(Random.bounded(2) ? QStringLiteral("a") : QStringLiteral("r"));
        }
        QThread::msleep(Random.bounded(400));
        Kill();
        ++Figures.Kills;
        CheckRecords(Figures);
        if (HasFailure())
            break;
    }
    std::printf("torture: %d kills, %d decisions received, %d log lines and %d journal lines "
                "checked, %d cut journal lines, %d decisions without their first line\n",
                Figures.Kills, Figures.Decisions, Figures.LogLines, Figures.JournalLines,
                Figures.CutJournalLines, Figures.Lost);
    EXPECT_GT(Figures.Decisions, 0);
}

// The log and the journal each on a small tmpfs (mounted over their folders; needs root) that
// fills up and frees again while the operator decides: every decision is in the journal once
// and in order, every log line once, and the log says once that its writing was interrupted.
TEST_F(CrashTortureTest, FullDiskLosesNothingMemoryHolds) {
    const QStringList Folders = {Dir.filePath(QStringLiteral("logs")),
                                 Dir.filePath(QStringLiteral("journal"))};
    for (const QString& Folder : Folders) {
        ASSERT_TRUE(QDir().mkpath(Folder));
        if (::mount("tmpfs", QFile::encodeName(Folder).constData(), "tmpfs", 0, "size=1m") != 0) {
            for (const QString& Mounted : Folders)
                ::umount2(QFile::encodeName(Mounted).constData(), MNT_DETACH);
            GTEST_SKIP() << "cannot mount a small file system here (needs root)";
        }
    }
    struct TUnmount {
        QStringList Folders;
        ~TUnmount() {
            for (const QString& Folder : Folders)
                ::umount2(QFile::encodeName(Folder).constData(), MNT_DETACH);
        }
    } Unmount{Folders};
    auto Fill = [&] {
        for (const QString& Folder : Folders) {
            QFile Filler(Folder + QStringLiteral("/filler.bin"));
            ASSERT_TRUE(Filler.open(QIODevice::WriteOnly));
            const QByteArray Block(4096, 'f');
            while (Filler.write(Block) == Block.size() && Filler.flush()) {
            }
            while (Filler.write("f", 1) == 1 && Filler.flush()) {
            }
        }
    };
    auto Free = [&] {
        for (const QString& Folder : Folders)
            ASSERT_TRUE(QFile::remove(Folder + QStringLiteral("/filler.bin")));
    };
    auto Decide = [&](int Count) {
        const int Before = static_cast<int>(Received().size());
        ASSERT_TRUE(
            WaitUntil([&] { return Title().contains(QStringLiteral(" задание ")); }, 15000));
        QThread::msleep(700);
        PressKey(QStringLiteral("a"));
        ASSERT_TRUE(WaitUntil([&] { return Received().size() == Before + 1; }, 10000)) << Count;
    };

    StartWindowManager();
    StartSimulator();
    // Full from the start: the first log line and the first journal line find no room, and no
    // page of an earlier write is left to take the next ones.
    Fill();
    StartConsole();
    for (int N = 1; N <= 3; ++N)
        Decide(N);
    Free();
    Decide(4);
    QThread::msleep(500);
    Console->Stop();

    const QStringList Ids = Received();
    ASSERT_EQ(Ids.size(), 4);
    QStringList FirstLines, SecondLines;
    for (const QByteArray& Raw : JournalBytes().split('\n')) {
        if (Raw.isEmpty())
            continue;
        const QJsonObject Line = QJsonDocument::fromJson(Raw).object();
        ASSERT_FALSE(Line.isEmpty()) << Raw.toStdString();
        (Line.contains(QStringLiteral("post_ms")) ? SecondLines : FirstLines)
            << Line.value(QStringLiteral("task")).toString();
    }
    EXPECT_EQ(FirstLines, Ids);
    EXPECT_EQ(SecondLines, Ids);

    const QString Log = LogText();
    QStringList Decided;
    const QRegularExpression DecisionLine(QStringLiteral(" Id: (\\S+) Action: accept\r\n"));
    for (auto It = DecisionLine.globalMatch(Log); It.hasNext();)
        Decided << It.next().captured(1);
    EXPECT_EQ(Decided, Ids) << Log.toStdString();
    EXPECT_EQ(Log.count(QStringLiteral("Запись в файл лога прерывалась с ")), 1)
        << Log.toStdString();
    EXPECT_GE(Log.count(QStringLiteral("Ошибка записи журнала решений - ")), 2);
}

} // namespace
