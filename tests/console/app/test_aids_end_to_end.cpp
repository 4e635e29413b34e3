// The operator aids in the real program under a private X server against the kiosk simulator.

#include "end_to_end_harness.h"

#include <QDate>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// The window with the aids off, taken from the program as it was before the aids (see
// tests/console/app/fixtures/README.md for how to make it again).
const QString AIDS_OFF_REFERENCE =
    QStringLiteral(TEST_SOURCE_DIR "/tests/console/app/fixtures/aids_off_reference.png");

class AidsEndToEndTest : public EndToEndTest {
protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        // The same fonts and resolution wherever the test runs: DejaVu alone, at 96 dpi.
        const QString FontsConf = Dir.filePath(QStringLiteral("fonts.conf"));
        QFile Conf(FontsConf);
        ASSERT_TRUE(Conf.open(QIODevice::WriteOnly));
        Conf.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                   "<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>" +
                   Dir.filePath(QStringLiteral("fontcache")).toUtf8() +
                   "</cachedir></fontconfig>\n");
        Conf.close();
        Env.insert(QStringLiteral("FONTCONFIG_FILE"), FontsConf);
        Env.insert(QStringLiteral("QT_FONT_DPI"), QStringLiteral("96"));
    }

    void StartWindowManager(bool RussianLayout) {
        QString Output;
        WindowManager = ::StartWindowManager(Env, Output);
        ASSERT_NE(WindowManager, nullptr) << Output.toStdString();
        if (RussianLayout) {
            RunTool(QStringLiteral("setxkbmap"), {QStringLiteral("ru")}, Env);
            ASSERT_TRUE(RunTool(QStringLiteral("setxkbmap"), {QStringLiteral("-query")}, Env)
                            .contains(QStringLiteral("ru")));
        }
    }

    // Presses keys (X key names) on the keyboard, into the window that has the focus.
    void PressKeys(const QStringList& Keys) {
        RunTool(QStringLiteral("xdotool"),
                QStringList{QStringLiteral("windowactivate"), QStringLiteral("--sync"), WindowId(),
                            QStringLiteral("key")} +
                    Keys,
                Env);
    }

    // The decisions the kiosks received, as the simulator recorded them.
    QList<QJsonObject> Received() {
        QList<QJsonObject> Lines;
        QFile File(Dir.filePath(QStringLiteral("decisions.jsonl")));
        if (File.open(QIODevice::ReadOnly)) {
            for (const QByteArray& Line : File.readAll().split('\n')) {
                if (!Line.trimmed().isEmpty()) {
                    Lines.append(QJsonDocument::fromJson(Line).object());
                }
            }
        }
        return Lines;
    }

    QList<QJsonObject> Journal() {
        QList<QJsonObject> Lines;
        QFile File(Dir.filePath(QStringLiteral("journal/") +
                                QDate::currentDate().toString(Qt::ISODate) +
                                QStringLiteral(".jsonl")));
        if (File.open(QIODevice::ReadOnly)) {
            for (const QByteArray& Line : File.readAll().split('\n')) {
                if (!Line.isEmpty()) {
                    Lines.append(QJsonDocument::fromJson(Line).object());
                }
            }
        }
        return Lines;
    }

    void StartSimulator(const QString& All) {
        StartKiosks(
            1, All,
            {QStringLiteral("--decisions-file"), Dir.filePath(QStringLiteral("decisions.jsonl"))});
    }

    // The journal's folder is moved away and a file put in its place: no line can be written.
    void RefuseJournal() {
        ASSERT_TRUE(
            QDir(Dir.path()).rename(QStringLiteral("journal"), QStringLiteral("journal.away")));
        WriteFile(QStringLiteral("journal"), "not a folder");
    }
    // The folder back in its place.
    void AllowJournal() {
        ASSERT_TRUE(QFile::remove(Dir.filePath(QStringLiteral("journal"))));
        ASSERT_TRUE(
            QDir(Dir.path()).rename(QStringLiteral("journal.away"), QStringLiteral("journal")));
    }
    int JournalFailures() {
        return static_cast<int>(
            LogText().count(QStringLiteral(" Ошибка записи журнала решений - ")));
    }

    // One kiosk offering a task 300 ms after each decision; the first decision is on disk, then
    // the journal's folder refuses lines and the second decision's two lines are held in
    // memory. Window: the console's window.
    void DecideTwiceTheSecondWhileTheJournalIsRefused(QString& Window) {
        StartWindowManager(false);
        StartSimulator(QStringLiteral("interval=300"));
        StartConsole();
        Window = WindowId();
        for (const QString& Task : {QStringLiteral("k1-0001"), QStringLiteral("k1-0002")}) {
            ASSERT_TRUE(WaitUntil(
                [&] { return Title().endsWith(QStringLiteral(" задание ") + Task); }, 20000))
                << Title().toStdString();
            QThread::msleep(700); // past the guard
            PressKeys({QStringLiteral("r")});
            if (Task == QStringLiteral("k1-0001")) {
                ASSERT_TRUE(WaitUntil([&] { return Journal().size() == 2; }, 10000));
                RefuseJournal();
            }
        }
        ASSERT_TRUE(WaitUntil([&] { return Received().size() == 2; }, 10000));
        // Both lines of the second decision failed.
        ASSERT_TRUE(WaitUntil([&] { return JournalFailures() == 2; }, 10000))
            << LogText().toStdString();
    }

    std::unique_ptr<TChild> WindowManager;
};

qint64 Ms(const QJsonObject& Line, const char* Member) {
    return QDateTime::fromString(Line.value(QLatin1String(Member)).toString(), Qt::ISODateWithMs)
        .toMSecsSinceEpoch();
}

// With the aids off the window is, pixel for pixel, the window of the program before them.
TEST_F(AidsEndToEndTest, AidsOffIsThePlainWindowPixelForPixel) {
    WriteFile(QStringLiteral("tolmar_facematch.ini"), "[operator]\r\naids=0\r\n");
    StartKiosks(1, QStringLiteral("interval=600000,matched=yes"));
    StartConsole();
    QString Kiosk, Id;
    WaitForShownTask(Kiosk, Id);
    ASSERT_EQ(Id, QStringLiteral("k1-0001"));
    QThread::msleep(1000); // let the photos be painted
    const QString File = ARTEFACTS + QStringLiteral("/aids_off.png");
    QFile::remove(File);
    RunTool(QStringLiteral("import"), {QStringLiteral("-window"), WindowId(), File}, Env);
    QImage Shot(File);
    QImage Reference(AIDS_OFF_REFERENCE);
    ASSERT_FALSE(Shot.isNull()) << File.toStdString();
    ASSERT_FALSE(Reference.isNull()) << AIDS_OFF_REFERENCE.toStdString();
    Shot = Shot.convertToFormat(QImage::Format_RGB32);
    Reference = Reference.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(Shot.size(), Reference.size());
    int Different = 0;
    for (int Y = 0; Y < Shot.height(); ++Y) {
        for (int X = 0; X < Shot.width(); ++X) {
            Different += Shot.pixel(X, Y) != Reference.pixel(X, Y) ? 1 : 0;
        }
    }
    EXPECT_EQ(Different, 0) << "see " << File.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Dir.filePath(QStringLiteral("journal"))));
    Console->Stop();
}

// An operator in the Russian layout works a kiosk's tasks with the keys under a window manager:
// the kiosk receives what a click sends, a key meant for the task before never decides the next
// one, the journal holds every decision, and --stats counts them.
TEST_F(AidsEndToEndTest, KeysDecideInARussianLayoutAndTheJournalKeepsEveryDecision) {
    WriteFile(QStringLiteral("tolmar_facematch.ini"), "[operator]\r\nkiosk_offline_s=2\r\n");
    StartWindowManager(true);
    StartSimulator(QStringLiteral("interval=1500,matched=alternate"));
    StartConsole();
    QString Kiosk, Id;
    WaitForShownTask(Kiosk, Id);
    ASSERT_EQ(Id, QStringLiteral("k1-0001"));
    QThread::msleep(700); // past the guard
    Screenshot(QStringLiteral("aids_e2e_task.png"));
    // Ф is the A key in the Russian layout: accept, as the click would send it.
    PressKeys({QStringLiteral("Cyrillic_ef")});
    ASSERT_TRUE(WaitUntil([&] { return Received().size() == 1; }, 10000))
        << Simulator->Output().toStdString();
    EXPECT_EQ(
        Received()[0].value(QStringLiteral("body")).toString(),
        QStringLiteral("{\"id\":\"k1-0001\",\"action\":\"accept\",\"operator_id\":\"5\"}\r\n"));

    // К (the R key) held down in taps while the next task comes: the taps within 500 ms of its
    // display decide nothing, a later one rejects it.
    QElapsedTimer Taps;
    Taps.start();
    while (Received().size() < 2 && Taps.elapsed() < 15000) {
        RunTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Cyrillic_ka")},
                Env);
        QThread::msleep(30);
    }
    ASSERT_EQ(Received().size(), 2) << Simulator->Output().toStdString();
    EXPECT_EQ(
        Received()[1].value(QStringLiteral("body")).toString(),
        QStringLiteral("{\"id\":\"k1-0002\",\"action\":\"reject\",\"operator_id\":\"\"}\r\n"));

    // The kiosk fails the next decision: the journal says so.
    SetKiosks("cut-decisions=1", 1);
    ASSERT_TRUE(
        WaitUntil([&] { return Title().endsWith(QStringLiteral(" задание k1-0003")); }, 20000))
        << Title().toStdString();
    QThread::msleep(700);
    PressKeys({QStringLiteral("Cyrillic_ef")});
    ASSERT_TRUE(WaitUntil([&] { return Journal().size() == 6; }, 10000));

    const QList<QJsonObject> Lines = Journal();
    const QStringList Ids = {QStringLiteral("k1-0001"), QStringLiteral("k1-0002"),
                             QStringLiteral("k1-0003")};
    const QStringList Actions = {QStringLiteral("accept"), QStringLiteral("reject"),
                                 QStringLiteral("accept")};
    for (int I = 0; I < 3; ++I) {
        const QJsonObject& Before = Lines[2 * I];
        const QJsonObject& After = Lines[2 * I + 1];
        SCOPED_TRACE(Ids[I].toStdString());
        for (const QJsonObject* Line : {&Before, &After}) {
            EXPECT_EQ(Line->value(QStringLiteral("task")).toString(), Ids[I]);
            EXPECT_EQ(Line->value(QStringLiteral("kiosk")).toString(), QStringLiteral("Киоск 1"));
            EXPECT_EQ(Line->value(QStringLiteral("action")).toString(), Actions[I]);
            EXPECT_EQ(Line->value(QStringLiteral("operator_id")).toString(), QStringLiteral("5"));
            EXPECT_EQ(Line->value(QStringLiteral("kiosk_verdict")).toBool(), I % 2 == 0);
            EXPECT_FALSE(Line->contains(QStringLiteral("name")));
            // Never earlier than the guard allows.
            EXPECT_GE(Ms(*Line, "decided") - Ms(*Line, "shown"), 500);
        }
        EXPECT_FALSE(Before.value(QStringLiteral("posted")).toBool());
        EXPECT_FALSE(Before.contains(QStringLiteral("post_ms")));
        EXPECT_TRUE(After.contains(QStringLiteral("post_ms")));
        EXPECT_EQ(After.value(QStringLiteral("posted")).toBool(), I < 2);
        EXPECT_EQ(After.contains(QStringLiteral("error")), I == 2);
    }

    // The kiosk stops answering: one technical line after kiosk_offline_s, one when it is back.
    SetKiosks("refuse=1", 1);
    const QRegularExpression Offline(QStringLiteral("Киоск Киоск 1 недоступен \\d+ с\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return LogText().contains(Offline); }, 20000))
        << LogText().toStdString();
    QThread::msleep(2500);
    SetKiosks("refuse=0", 1);
    ASSERT_TRUE(WaitUntil(
        [&] { return LogText().contains(QStringLiteral("Киоск Киоск 1 снова доступен")); }, 20000))
        << LogText().toStdString();
    EXPECT_EQ(LogText().count(QRegularExpression(QStringLiteral("Киоск Киоск 1 недоступен"))), 1);
    Console->Stop();

    // --stats counts what the kiosk received.
    QProcess Stats;
    Stats.setProcessEnvironment(Env);
    Stats.start(Program, {QStringLiteral("--stats")});
    ASSERT_TRUE(Stats.waitForFinished(10000));
    EXPECT_EQ(Stats.exitCode(), 0);
    const QString Table = QString::fromUtf8(Stats.readAllStandardOutput());
    EXPECT_TRUE(
        Table.contains(QRegularExpression(QStringLiteral("\\n5 +3 +2 +1 .*\\nИтого +3 +2 +1 .*"))))
        << Table.toStdString();
}

TEST_F(AidsEndToEndTest, DigitsAcceptAsTheirOperatorButtons) {
    WriteFile(QStringLiteral("windows.json"),
              "{\"windows\":[{\"id\":0,\"active\":true,\"operator_id\":\"17\","
              "\"operator_name\":\"Старший смены\"},{\"id\":1,\"active\":false},{\"id\":2,"
              "\"active\":false}]}\r\n");
    StartWindowManager(false);
    StartSimulator(QStringLiteral("interval=600000"));
    StartConsole();
    QString Kiosk, Id;
    WaitForShownTask(Kiosk, Id);
    QThread::msleep(700);
    // A and the unassigned button 2 decide nothing; 1 accepts as its operator.
    PressKeys({QStringLiteral("a"), QStringLiteral("2")});
    QThread::msleep(1500);
    EXPECT_TRUE(Received().isEmpty());
    PressKeys({QStringLiteral("1")});
    ASSERT_TRUE(WaitUntil([&] { return Received().size() == 1; }, 10000))
        << Simulator->Output().toStdString();
    EXPECT_EQ(
        Received()[0].value(QStringLiteral("body")).toString(),
        QStringLiteral("{\"id\":\"k1-0001\",\"action\":\"accept\",\"operator_id\":\"17\"}\r\n"));
    Console->Stop();
}

// The journal's folder refuses lines for a while and takes them again well before the window
// closes: the lines held meanwhile are on disk within the retry's 5 s, with no new decision.
TEST_F(AidsEndToEndTest, JournalLinesHeldWhileTheFolderRefusedThemReachTheDiskOnTheirOwn) {
    QString Window;
    ASSERT_NO_FATAL_FAILURE(DecideTwiceTheSecondWhileTheJournalIsRefused(Window));
    AllowJournal();
    QElapsedTimer Clock;
    Clock.start();
    ASSERT_TRUE(WaitUntil([&] { return Journal().size() == 4; }, 5000 + 3000))
        << LogText().toStdString();
    std::printf("held lines on disk %lld ms after the folder came back\n",
                static_cast<long long>(Clock.elapsed()));
    const QList<QJsonObject> Lines = Journal();
    EXPECT_EQ(Lines[2].value(QStringLiteral("task")).toString(), QStringLiteral("k1-0002"));
    EXPECT_FALSE(Lines[2].contains(QStringLiteral("post_ms")));
    EXPECT_EQ(Lines[3].value(QStringLiteral("task")).toString(), QStringLiteral("k1-0002"));
    EXPECT_EQ(Lines[3].value(QStringLiteral("outcome")).toString(), QStringLiteral("delivered"));
    EXPECT_EQ(Received().size(), 2); // no decision since
    EXPECT_TRUE(LogText().contains(
        QStringLiteral("Строки журнала решений, ждавшие в памяти, записаны: 2\r\n")))
        << LogText().toStdString();
    ASSERT_TRUE(CloseWindow(Display.Name(), Window.toULong()));
    ASSERT_TRUE(Console->Process.waitForFinished(10000));
    EXPECT_EQ(Journal().size(), 4);
    EXPECT_FALSE(LogText().contains(QStringLiteral("не записаны"))) << LogText().toStdString();
}

// The folder still refuses lines as the window closes: the lines held are counted in one line.
TEST_F(AidsEndToEndTest, JournalLinesStillRefusedAtCloseAreCounted) {
    QString Window;
    ASSERT_NO_FATAL_FAILURE(DecideTwiceTheSecondWhileTheJournalIsRefused(Window));
    ASSERT_TRUE(CloseWindow(Display.Name(), Window.toULong()));
    ASSERT_TRUE(Console->Process.waitForFinished(10000));
    const QString Log = LogText();
    EXPECT_EQ(Log.count(QStringLiteral(" Строки журнала решений не записаны, программа закрыта: "
                                       "2 - ")),
              1)
        << Log.toStdString();
    QFile Away(Dir.filePath(QStringLiteral("journal.away/") +
                            QDate::currentDate().toString(Qt::ISODate) + QStringLiteral(".jsonl")));
    ASSERT_TRUE(Away.open(QIODevice::ReadOnly));
    EXPECT_EQ(Away.readAll().count('\n'), 2);
}

// --stats of the real program on a journal written here: the exact table, no window, no log.
TEST_F(AidsEndToEndTest, StatsPrintsTheExactTable) {
    QDir(Dir.path()).mkpath(QStringLiteral("journal"));
    WriteFile(QStringLiteral("journal/2026-03-04.jsonl"),
              "{\"shown\":\"2026-03-04T09:00:00.000+03:00\",\"decided\":\"2026-03-04T09:00:02.000+"
              "03:00\","
              "\"task\":\"1\",\"kiosk\":\"К\",\"operator_id\":\"5\",\"action\":\"accept\","
              "\"kiosk_verdict\":true,\"posted\":false}\n"
              "{\"shown\":\"2026-03-04T09:00:00.000+03:00\",\"decided\":\"2026-03-04T09:00:02.000+"
              "03:00\","
              "\"task\":\"1\",\"kiosk\":\"К\",\"operator_id\":\"5\",\"action\":\"accept\","
              "\"kiosk_verdict\":true,\"posted\":true,\"post_ms\":12}\n"
              "{\"shown\":\"2026-03-04T09:01:00.000+03:00\",\"decided\":\"2026-03-04T09:01:06.000+"
              "03:00\","
              "\"task\":\"2\",\"kiosk\":\"К\",\"operator_id\":\"5\",\"action\":\"accept\","
              "\"kiosk_verdict\":false,\"posted\":false}\n"
              "{\"shown\":\"2026-03-04T09:02:00.000+03:00\",\"decided\":\"2026-03-04T09:02:03.500+"
              "03:00\","
              "\"task\":\"3\",\"kiosk\":\"К\",\"operator_id\":\"17\",\"action\":\"reject\","
              "\"kiosk_verdict\":false,\"posted\":false}\n");
    QProcessEnvironment NoDisplay = Env;
    NoDisplay.remove(QStringLiteral("DISPLAY"));
    QProcess Stats;
    Stats.setProcessEnvironment(NoDisplay);
    Stats.start(Program, {QStringLiteral("--stats"), QStringLiteral("2026-03-04")});
    ASSERT_TRUE(Stats.waitForFinished(10000));
    EXPECT_EQ(Stats.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(Stats.readAllStandardOutput()),
              QStringLiteral("Решения за 2026-03-04 (") +
                  Dir.filePath(QStringLiteral("journal/2026-03-04.jsonl")) +
                  QStringLiteral(")\n"
                                 "Оператор  Решений  Принято  Отклонено  Медиана, с  90 %, с  "
                                 "Против киоска  Не доставлено\n"
                                 "5               2        2          0         4,0      6,0       "
                                 "1 (50 %)              1\n"
                                 "17              1        0          1         3,5      3,5       "
                                 " 0 (0 %)              1\n"
                                 "Итого           3        2          1         3,5      6,0       "
                                 "1 (33 %)              2\n"
                                 "Не доставлено: киоск отказал, отправка не удалась, решение не "
                                 "отправлено (программа закрыта) или исход не записан (программа "
                                 "завершилась во время отправки, или отправка ещё идёт); без "
                                 "исхода: 2\n"));
    EXPECT_FALSE(QFileInfo::exists(Dir.filePath(QStringLiteral("logs"))));
}

// The window's size on the display, as the window system has it.
QSize WindowSize(const QString& Window, const QProcessEnvironment& Env) {
    const QString Shell =
        RunTool(QStringLiteral("xdotool"),
                {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), Window}, Env);
    const QRegularExpressionMatch W =
        QRegularExpression(QStringLiteral("WIDTH=(\\d+)")).match(Shell);
    const QRegularExpressionMatch H =
        QRegularExpression(QStringLiteral("HEIGHT=(\\d+)")).match(Shell);
    return QSize(W.captured(1).toInt(), H.captured(1).toInt());
}

// Where the reasons' chooser draws reason Index of Count in a window of Size without operator
// buttons: centred over the photos, which lie in the window's middle (TReasonMenu's rows, its
// font 4 % of the window's height).
QPoint ReasonRow(QSize Size, int Index, int Count) {
    const double Font = std::max(10.0, 0.04 * Size.height());
    const double Height = 2 * 0.8 * Font + 1.7 * Font * (Count + 2);
    const double Top = Size.height() / 2.0 - Height / 2;
    return QPoint(Size.width() / 2, qRound(Top + 0.8 * Font + 1.7 * Font * (Index + 1.5)));
}

const QByteArray THREE_REASONS = "[operator]\r\nreject_reasons=Лицо не совпадает|Фото "
                                 "нечитаемо|Другое\r\n";

// Operators on buttons 1 to 3 and two reasons: while the chooser is open, button 3's key, the A
// key and the R key do nothing and Esc sends nothing; R and then 2 reject with the second reason
// (the kiosk gets the reject it always got), and the journal says which.
TEST_F(AidsEndToEndTest, WhileTheReasonsAreOpenTheButtonsKeysWaitAndEscSendsNothing) {
    WriteFile(QStringLiteral("tolmar_facematch.ini"),
              "[operator]\r\nreject_reasons=Лицо не совпадает|Фото нечитаемо\r\n");
    WriteFile(QStringLiteral("windows.json"),
              "{\"windows\":[{\"id\":0,\"active\":true,\"operator_id\":\"17\","
              "\"operator_name\":\"Старший смены\"},{\"id\":1,\"active\":true,\"operator_id\":"
              "\"5\",\"operator_name\":\"Оператор\"},{\"id\":2,\"active\":true,\"operator_id\":"
              "\"5\",\"operator_name\":\"Оператор\"}]}\r\n");
    StartWindowManager(true);
    StartSimulator(QStringLiteral("interval=600000"));
    StartConsole();
    QString Kiosk, Id;
    WaitForShownTask(Kiosk, Id);
    QThread::msleep(700); // past the guard
    // К is the R key in the Russian layout.
    PressKeys({QStringLiteral("Cyrillic_ka")});
    QThread::msleep(300);
    Screenshot(QStringLiteral("reasons_e2e_chooser.png"));
    PressKeys({QStringLiteral("3"), QStringLiteral("Cyrillic_ef"), QStringLiteral("Cyrillic_ka")});
    QThread::msleep(1500);
    EXPECT_TRUE(Received().isEmpty());
    PressKeys({QStringLiteral("Escape")});
    QThread::msleep(1500);
    EXPECT_TRUE(Received().isEmpty());
    EXPECT_TRUE(Journal().isEmpty());
    PressKeys({QStringLiteral("Cyrillic_ka")});
    QThread::msleep(300);
    PressKeys({QStringLiteral("2")});
    ASSERT_TRUE(WaitUntil([&] { return Received().size() == 1; }, 10000))
        << Simulator->Output().toStdString();
    EXPECT_EQ(
        Received()[0].value(QStringLiteral("body")).toString(),
        QStringLiteral("{\"id\":\"k1-0001\",\"action\":\"reject\",\"operator_id\":\"\"}\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return Journal().size() == 2; }, 10000));
    for (const QJsonObject& Line : Journal()) {
        EXPECT_EQ(Line.value(QStringLiteral("reason")).toString(),
                  QStringLiteral("Фото нечитаемо"));
    }
    Console->Stop();
}

// A click on the reject button and one on a reason, a key and a digit, and Esc followed by an
// accept: each kiosk receives what it always received, the journal keeps each reason, and
// --stats counts the rejections per reason and operator.
TEST_F(AidsEndToEndTest, AClickOrADigitPicksTheReasonAndStatsCountsThem) {
    WriteFile(QStringLiteral("tolmar_facematch.ini"), THREE_REASONS);
    StartWindowManager(false);
    StartSimulator(QStringLiteral("interval=300"));
    StartConsole();
    const QString Window = WindowId();
    const QSize Size = WindowSize(Window, Env);
    ASSERT_GT(Size.height(), 100);
    auto Click = [&](QPoint At) { ClickAt(At.x(), At.y()); };
    auto Shown = [&](const char* Task) {
        return WaitUntil(
            [&] { return Title().endsWith(QStringLiteral(" задание ") + QLatin1String(Task)); },
            20000);
    };
    // k1-0001: the reject button (its lower right corner), then the second reason.
    ASSERT_TRUE(Shown("k1-0001")) << Title().toStdString();
    QThread::msleep(700);
    Click(QPoint(Size.width() - 15, Size.height() - 10));
    QThread::msleep(400);
    Screenshot(QStringLiteral("reasons_e2e_click.png"));
    Click(ReasonRow(Size, 1, 3));
    ASSERT_TRUE(WaitUntil([&] { return Received().size() == 1; }, 10000))
        << Simulator->Output().toStdString();
    // k1-0002: R, then 1.
    ASSERT_TRUE(Shown("k1-0002")) << Title().toStdString();
    QThread::msleep(700);
    PressKeys({QStringLiteral("r")});
    QThread::msleep(300);
    PressKeys({QStringLiteral("1")});
    ASSERT_TRUE(WaitUntil([&] { return Received().size() == 2; }, 10000));
    // k1-0003: R, Esc, then A accepts.
    ASSERT_TRUE(Shown("k1-0003")) << Title().toStdString();
    QThread::msleep(700);
    PressKeys({QStringLiteral("r")});
    QThread::msleep(300);
    PressKeys({QStringLiteral("Escape")});
    QThread::msleep(300);
    PressKeys({QStringLiteral("a")});
    ASSERT_TRUE(WaitUntil([&] { return Received().size() == 3; }, 10000));
    const QStringList Bodies = {
        QStringLiteral("{\"id\":\"k1-0001\",\"action\":\"reject\",\"operator_id\":\"\"}\r\n"),
        QStringLiteral("{\"id\":\"k1-0002\",\"action\":\"reject\",\"operator_id\":\"\"}\r\n"),
        QStringLiteral("{\"id\":\"k1-0003\",\"action\":\"accept\",\"operator_id\":\"5\"}\r\n")};
    for (int I = 0; I < 3; ++I) {
        EXPECT_EQ(Received()[I].value(QStringLiteral("body")).toString(), Bodies[I]);
    }
    ASSERT_TRUE(WaitUntil([&] { return Journal().size() == 6; }, 10000));
    const QList<QJsonObject> Lines = Journal();
    EXPECT_EQ(Lines[0].value(QStringLiteral("reason")).toString(),
              QStringLiteral("Фото нечитаемо"));
    EXPECT_EQ(Lines[2].value(QStringLiteral("reason")).toString(),
              QStringLiteral("Лицо не совпадает"));
    EXPECT_TRUE(Lines[4].value(QStringLiteral("reason")).isNull());
    EXPECT_TRUE(Lines[4].contains(QStringLiteral("reason")));
    Console->Stop();

    QProcess Stats;
    Stats.setProcessEnvironment(Env);
    Stats.start(Program, {QStringLiteral("--stats")});
    ASSERT_TRUE(Stats.waitForFinished(10000));
    EXPECT_EQ(Stats.exitCode(), 0);
    const QString Table = QString::fromUtf8(Stats.readAllStandardOutput());
    EXPECT_TRUE(Table.contains(QStringLiteral("\nОтклонено по причинам\n"
                                              "Причина            5  Итого\n"
                                              "Лицо не совпадает  1      1\n"
                                              "Фото нечитаемо     1      1\n")))
        << Table.toStdString();
}

} // namespace
