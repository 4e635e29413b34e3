// Decisions as the kiosk simulator receives them, byte for byte.

#include "console_test_support.h"

#include "console/widgets/circle.h"
#include "console/widgets/rectangle.h"
#include "console/widgets/text.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_list.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>

#include <httplib.h>

namespace {

// Sends decisions from the form to a simulator running as a separate process and compares the
// bodies it recorded. SetUp starts the process, collects its output until it reports ready and
// takes the kiosk's address and the control port from that text. The test clicks through an accept
// and a reject, and Bodies reads them back from the file the simulator writes. The control port
// then makes the kiosk refuse connections, so the last decision fails and its task is dropped.
const QString SIMULATOR = QStringLiteral(TEST_BINARY_DIR "/tools/kiosk_sim");

class DecisionSimulatorTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        // A fatal failure in SetUp skips the test body, but TearDown still runs.
        ASSERT_TRUE(QFile::exists(SIMULATOR));
        Decisions = Dir.filePath(QStringLiteral("decisions.jsonl"));
        Simulator.setProgram(SIMULATOR);
        Simulator.setArguments({QStringLiteral("--kiosks"), QStringLiteral("1"),
                                QStringLiteral("--decisions-file"), Decisions});
        // Error output joins the normal output, so it also appears in the messages that print
        // Output.
        Simulator.setProcessChannelMode(QProcess::MergedChannels);
        Simulator.start();
        ASSERT_TRUE(Simulator.waitForStarted(10000));
        ASSERT_TRUE(WaitFor(
            [&] {
                // Gives the process up to 20 ms for each round. The text is gathered in Output
                // because a line can arrive in pieces.
                Simulator.waitForReadyRead(20);
                Output += QString::fromUtf8(Simulator.readAll());
                // The line break before the word means it must begin a line, after earlier output
                // has come in.
                return Output.contains(QStringLiteral("\nready"));
            },
            15000))
            << Output.toStdString();
        const QRegularExpressionMatch Kiosk =
            QRegularExpression(QStringLiteral("kiosk 0 (\\S+)")).match(Output);
        const QRegularExpressionMatch Control =
            QRegularExpression(QStringLiteral("control http://127\\.0\\.0\\.1:(\\d+)"))
                .match(Output);
        ASSERT_TRUE(Kiosk.hasMatch() && Control.hasMatch()) << Output.toStdString();
        KioskUrl = Kiosk.captured(1);
        ControlPort = Control.captured(1).toInt();
    }
    void TearDown() override {
        qunsetenv("USERNAME");
        // The form goes first, while the kiosk it knows is still running.
        DestroyForm();
        // Asks the process to end and kills it after five seconds without success. It has to be
        // gone before the base class cleans up, since its file lies in the test folder.
        Simulator.terminate();
        if (!Simulator.waitForFinished(5000)) {
            Simulator.kill();
            Simulator.waitForFinished(5000);
        }
        ConsoleTest::TearDown();
    }

    // The bodies the simulator recorded, in arrival order.
    QStringList Bodies() {
        QStringList Result;
        QFile File(Decisions);
        // Before the first decision the file may not exist; the result is then an empty list.
        if (File.open(QIODevice::ReadOnly)) {
            for (const QByteArray& Line : File.readAll().split('\n')) {
                // The text after the last line break is an empty piece and must not count as a
                // body.
                if (!Line.trimmed().isEmpty()) {
                    Result << QJsonDocument::fromJson(Line).object().value("body").toString();
                }
            }
        }
        return Result;
    }

    QProcess Simulator;
    QString Output;
    QString Decisions;
    QString KioskUrl;
    int ControlPort = 0;
};

TEST_F(DecisionSimulatorTest, BodiesArriveExactlyAndADownKioskLosesTheTask) {
    WriteFile(QStringLiteral("staff.txt"), "Ок/1=Оператор\r\n");
    qputenv("USERNAME", "оператор");
    // The plain console: each decision holds the window until the kiosk answers.
    WriteFile(QStringLiteral("tolmar_facematch.ini"), "[operator]\r\naids=0\r\n");
    TMainForm& W = MakeForm();
    auto Kiosk = std::make_shared<TKiosk>(W.Host());
    Kiosk->Name = QStringLiteral("Киоск 1");
    Kiosk->URL = KioskUrl;
    W.Kiosks->Add(Kiosk);
    ASSERT_TRUE(WaitFor([&] { return CirclesOf(W).size() == 1; }));
    auto Offer = [&](const QString& Id) {
        auto Task = MakeTask(Id);
        Task->Kiosk = Kiosk.get();
        W.AddTask(std::move(Task));
        EXPECT_TRUE(PhotosSettled(W));
    };

    Offer(QStringLiteral("17"));
    Click(Part<TText>(W, "AcceptText"));
    Offer(QStringLiteral("18"));
    Click(Part<TRectangle>(W, "RejectRect"));
    ASSERT_TRUE(WaitFor([&] { return Bodies().size() == 2; }, 5000));
    EXPECT_EQ(Bodies(),
              (QStringList{"{\"id\":\"17\",\"action\":\"accept\",\"operator_id\":"
                           "\"\\u041E\\u043A\\/1\"}\r\n",
                           "{\"id\":\"18\",\"action\":\"reject\",\"operator_id\":\"\"}\r\n"}));
    EXPECT_TRUE(W.Tasks.empty());

    // The kiosk stops accepting connections.
    httplib::Client Control("127.0.0.1", ControlPort);
    ASSERT_TRUE(Control.Post("/_sim/kiosk/0?refuse=1"));
    Offer(QStringLiteral("19"));
    Click(Part<TText>(W, "AcceptText"));
    EXPECT_TRUE(W.Tasks.empty());
    EXPECT_EQ(CirclesOf(W).at(Kiosk->Circle)->FillColor(), 0xFFFF0000u);
    EXPECT_EQ(Bodies().size(), 2);
    const QStringList Log = Logged();
    const qsizetype At = Log.indexOf(KioskUrl + QStringLiteral("/facematch"));
    ASSERT_GE(At, 0) << Log.join(u'\n').toStdString();
    EXPECT_TRUE(Log.value(At + 1).startsWith(QStringLiteral("Ошибка - ")));
}

} // namespace
