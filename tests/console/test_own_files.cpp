// Every file the console appends to or rewrites, with something else put in its place by
// whoever may write the folder (a link to a file of the user's, a dangling link, a fifo, a
// folder, another user's file): nothing outside is touched, one technical line names the file,
// and once the thing is gone the record reaches the file where the writer keeps it meanwhile.
#include "console_test_support.h"

#include "console/form_aids.h"
#include "console/widgets/text.h"
#include "desk/desk.h"
#include "kiosk/kiosk_test_support.h"
#include "platform/file_locations.h"
#include "platform/planted_files.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QTimeZone>

#include <ostream>

namespace {

using Planted::TPlant;

enum class TWriter { Journal, DeskOutbox, Log, WindowState, RequestCopy };

const char* WriterName(TWriter Writer) {
    switch (Writer) {
    case TWriter::Journal:
        return "Journal";
    case TWriter::DeskOutbox:
        return "DeskOutbox";
    case TWriter::Log:
        return "Log";
    case TWriter::WindowState:
        return "WindowState";
    case TWriter::RequestCopy:
        return "RequestCopy";
    }
    return "";
}

struct TCase {
    TWriter Writer;
    TPlant Plant;
};

void PrintTo(const TCase& Case, std::ostream* Out) {
    *Out << WriterName(Case.Writer) << " with " << Planted::Name(Case.Plant);
}

const QByteArray BOM = "\xEF\xBB\xBF";

TJournalEntry Decision(int N) {
    TJournalEntry E;
    E.Shown = QDateTime(QDate(2026, 12, 15), QTime(14, 3, 7), QTimeZone(10800));
    E.Decided = E.Shown.addMSecs(1000 + N);
    E.Task = QStringLiteral("task-%1").arg(N);
    E.Kiosk = QStringLiteral("Киоск 1");
    E.OperatorId = QStringLiteral("3");
    E.Action = QStringLiteral("accept");
    return E;
}

QByteArray DeskLine(int N) {
    return QStringLiteral(R"({"task":"task-%1"})").arg(N).toUtf8();
}

// A console in a folder of its own: two operator buttons, a face-match service on loopback, the
// desk's outbox beside the journal (its server a socket folder with no server in it).
class OwnFilesTest : public ConsoleTest, public ::testing::WithParamInterface<TCase> {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        Service.SetHandler([](const httplib::Request&, httplib::Response& Response) {
            Response.set_content(
                R"({"status":"ok","response":{"status":"SUCCESS","similatiry":0.9}})",
                "application/json");
        });
        WriteFile(QStringLiteral("tolmar_facematch.ini"),
                  "[facematch]\r\nhost=127.0.0.1\r\nport=" + QByteArray::number(Service.Port()) +
                      "\r\n");
        WriteFile(QStringLiteral("staff.txt"), "3=Bob\r\n4=alice\r\n");
        WriteFile(QStringLiteral("windows.json"), "{\"windows\":[{\"id\":0},{\"id\":1}]}");
    }
    void TearDown() override {
        Desk.reset();
        Facematch.reset();
        ConsoleTest::TearDown();
    }

    // Opens the operator menu on Control (as a right click does) and picks the item Text.
    void Pick(TMainForm& W, QWidget* Control, const QString& Text) {
        QContextMenuEvent Event(QContextMenuEvent::Mouse, QPoint(2, 2),
                                Control->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(Control, &Event);
        Part<QMenu>(W, "ButtonPopupMenu")->hide();
        for (QAction* Action : Part<QMenu>(W, "ButtonPopupMenu")->actions()) {
            if (!Action->isSeparator() && Action->text() == Text) {
                Action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no menu item " << Text.toStdString();
    }

    // The writer's file, once the console and the writer are up.
    QString Start(TMainForm& W, TWriter Writer) {
        switch (Writer) {
        case TWriter::Journal:
            Platform::MakePrivateFolder(Platform::AppFilePath(Platform::TAppFile::Journal));
            return W.FormAids->Journal->FilePath(Decision(1).Decided.date());
        case TWriter::DeskOutbox: {
            TDeskSettings Settings;
            Settings.Server = QStringLiteral("host=") + Dir.filePath(QStringLiteral("no-server"));
            Settings.Name = QStringLiteral("пульт");
            Settings.OutboxFolder = Platform::AppFilePath(Platform::TAppFile::DeskOutbox);
            Desk = std::make_unique<TDesk>(Settings, *App->LogManager);
            return QDir(Settings.OutboxFolder)
                .filePath(QString::fromLatin1(TDeskOutbox::FILE_NAME));
        }
        case TWriter::Log:
            return App->LogManager->CurrentLogFileName();
        case TWriter::WindowState:
            return Platform::AppFilePath(Platform::TAppFile::WindowState);
        case TWriter::RequestCopy:
            Facematch = std::make_unique<TKioskFacematch>(App->LogManager.get(), nullptr);
            Facematch->SetClock([] { return QDateTime(QDate(2026, 12, 15), QTime(7, 8, 9)); });
            Platform::MakePrivateFolder(TKioskFacematch::RequestCopyDir());
            return TKioskFacematch::RequestCopyDir() +
                   QStringLiteral("/2026-12-15_07.08.09_facematch.json");
        }
        return {};
    }

    // One record through the writer, as the program makes it.
    void Write(TMainForm& W, TWriter Writer, int N) {
        switch (Writer) {
        case TWriter::Journal:
            W.FormAids->WriteJournal(Decision(N), false);
            return;
        case TWriter::DeskOutbox:
            Desk->Journal(DeskLine(N));
            return;
        case TWriter::Log:
            App->LogManager->WriteToLog(QStringLiteral("запись %1").arg(N), false);
            return;
        case TWriter::WindowState:
            Pick(W, ButtonCaptions(W)[N - 1],
                 N == 1 ? QStringLiteral("Bob") : QStringLiteral("alice"));
            return;
        case TWriter::RequestCopy: {
            QString Message;
            Facematch->Execute(QStringLiteral("camera-%1").arg(N), QStringLiteral("passport"),
                               Message);
            return;
        }
        }
    }

    // The start of the technical line the writer's failure path logs.
    static QString LinePrefix(TWriter Writer) {
        switch (Writer) {
        case TWriter::Journal:
            return QStringLiteral("Ошибка записи журнала решений - ");
        case TWriter::DeskOutbox:
            return QStringLiteral("Ошибка записи очереди журнала для стола - ");
        case TWriter::Log:
            return QStringLiteral("Ошибка записи файла лога - ");
        case TWriter::WindowState:
            return QStringLiteral("Ошибка сохранения файла windows.json - ");
        case TWriter::RequestCopy:
            return QStringLiteral("2026-12-15_07.08.09_facematch.json - Ошибка сохранения файла "
                                  "во временной директории - ");
        }
        return {};
    }

    // The file after record 1 (written while the plant stood) and record 2 (after it went).
    void ExpectRecords(TWriter Writer, const QString& Place) {
        QFile File(Place);
        ASSERT_TRUE(File.open(QIODevice::ReadOnly)) << Place.toStdString();
        const QByteArray Bytes = File.readAll();
        switch (Writer) {
        case TWriter::Journal:
            // Held in memory, then written first.
            EXPECT_EQ(Bytes, TDecisionJournal::Line(Decision(1), false) +
                                 TDecisionJournal::Line(Decision(2), false));
            return;
        case TWriter::DeskOutbox: {
            // The outbox keeps no line it could not write (the decision journal has it): the
            // next one is on disk again.
            const QList<QByteArray> Lines = Bytes.split('\n');
            ASSERT_EQ(Lines.size(), 2) << Bytes.toStdString();
            EXPECT_TRUE(Lines[0].endsWith(",\"line\":" + DeskLine(2) + "}")) << Bytes.toStdString();
            EXPECT_EQ(Desk->OutboxLines(), 1);
            EXPECT_EQ(Sink.Level(QStringLiteral("Очередь журнала для стола снова записывается")),
                      QStringLiteral("O"));
            return;
        }
        case TWriter::Log: {
            // Kept in memory, then the whole log, the refusal and the gap's line with it.
            const QString Text = QString::fromUtf8(Bytes);
            const qsizetype One = Text.indexOf(QStringLiteral(" запись 1\r\n"));
            const qsizetype Refused = Text.indexOf(QStringLiteral(" ") + LinePrefix(Writer));
            const qsizetype Two = Text.indexOf(QStringLiteral(" запись 2\r\n"));
            EXPECT_GT(One, 0) << Text.toStdString();
            EXPECT_GT(Refused, One);
            EXPECT_GT(Two, Refused);
            EXPECT_TRUE(Text.contains(QStringLiteral(" Запись в файл лога прерывалась с ")));
            return;
        }
        case TWriter::WindowState:
            // The buttons keep their state: the next save writes Bob's button too.
            EXPECT_EQ(Bytes, BOM + "{\"windows\":[{\"id\":0,\"active\":true,\"operator_id\":\"3\","
                                   "\"operator_name\":\"Bob\"},{\"id\":1,\"active\":true,"
                                   "\"operator_id\":\"4\",\"operator_name\":\"alice\"}]}\r\n");
            return;
        case TWriter::RequestCopy:
            // A copy is made once; the next comparison's copy is saved.
            EXPECT_EQ(Bytes, BOM + "{\"images\":[\"camera-2\",\"passport\"]}\r\n");
            return;
        }
    }

    KioskTest::TTestServer Service;
    std::unique_ptr<TDesk> Desk;
    std::unique_ptr<TKioskFacematch> Facematch;
    Planted::TElsewhere Elsewhere;
};

TEST_P(OwnFilesTest, WhatStandsInTheFilesPlaceIsRefusedAndNothingOutsideIsTouched) {
    const TCase Case = GetParam();
    TMainForm& W = MakeForm();
    const QString Place = Start(W, Case.Writer);
    ASSERT_FALSE(Place.isEmpty());
    Planted::TElsewhere::Clear(Place);
    if (!Elsewhere.PlantAt(Place, Case.Plant)) {
        ASSERT_EQ(Case.Plant, TPlant::OtherUsersFile) << Place.toStdString();
        GTEST_SKIP() << "giving a file to another user needs root";
    }

    Write(W, Case.Writer, 1);
    Elsewhere.ExpectUntouched(Place, Case.Plant);
    // One technical line (the one that mails) names the file and what stood there.
    const QString Line = Sink.Find(LinePrefix(Case.Writer));
    EXPECT_TRUE(Line.startsWith(TLevelSink::Tech(LinePrefix(Case.Writer))))
        << Sink.Lines().join('\n').toStdString();
    EXPECT_TRUE(Line.contains(Place + QStringLiteral(": запись отклонена: ")))
        << Line.toStdString();

    Planted::TElsewhere::Clear(Place);
    Write(W, Case.Writer, 2);
    ExpectRecords(Case.Writer, Place);
    Elsewhere.ExpectOutsideUntouched();
}

std::vector<TCase> Cases() {
    std::vector<TCase> Result;
    for (const TWriter Writer : {TWriter::Journal, TWriter::DeskOutbox, TWriter::Log,
                                 TWriter::WindowState, TWriter::RequestCopy}) {
        for (const TPlant Plant : Planted::ALL) {
            Result.push_back({Writer, Plant});
        }
    }
    return Result;
}

INSTANTIATE_TEST_SUITE_P(WritersAndPlants, OwnFilesTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCase>& Info) {
                             return std::string(WriterName(Info.param.Writer)) + "_" +
                                    Planted::Name(Info.param.Plant);
                         });

} // namespace
