// The operations team's figures in the real program under a private X server against the kiosk
// simulator: scraped while the operator decides, against the journal and the fleet.

#include "end_to_end_harness.h"

#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

const QString FACE = QStringLiteral("Лицо не совпадает");

// A port nobody listens on now.
int FreePort() {
    const int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address));
    socklen_t Size = sizeof(Address);
    ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Size);
    ::close(Socket);
    return ntohs(Address.sin_port);
}

int Connect(int Port) {
    const int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(static_cast<uint16_t>(Port));
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0) {
        ::close(Socket);
        return -1;
    }
    return Socket;
}

// The TCP ports a process listens on, from /proc.
std::set<int> ListeningPorts(qint64 Pid) {
    std::set<QString> Inodes;
    const QDir Fds(QStringLiteral("/proc/%1/fd").arg(Pid));
    for (const QString& Fd :
         Fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const QByteArray Link = QFile::encodeName(Fds.filePath(Fd));
        char Buffer[128] = {};
        const ssize_t N = ::readlink(Link.constData(), Buffer, sizeof(Buffer) - 1);
        const QString Text = QString::fromLatin1(Buffer, N > 0 ? N : 0);
        if (Text.startsWith(QStringLiteral("socket:["))) {
            Inodes.insert(Text.mid(8, Text.size() - 9));
        }
    }
    std::set<int> Ports;
    for (const char* Table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile File(QString::fromLatin1(Table));
        if (!File.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QList<QByteArray> Lines = File.readAll().split('\n');
        for (qsizetype I = 1; I < Lines.size(); ++I) {
            const QList<QByteArray> F = Lines[I].simplified().split(' ');
            if (F.size() < 10 || F[3] != "0A") {
                continue;
            }
            if (Inodes.count(QString::fromLatin1(F[9])) > 0) {
                Ports.insert(F[1].split(':').last().toInt(nullptr, 16));
            }
        }
    }
    return Ports;
}

// A sample's value in a scrape's text; -1 when it is not there.
double Sample(const std::string& Text, const std::string& Name) {
    const std::string Key = "\n" + Name + " ";
    const size_t At = Text.find(Key);
    if (At == std::string::npos) {
        return -1;
    }
    return std::stod(Text.substr(At + Key.size()));
}

class MetricsEndToEndTest : public EndToEndTest {
protected:
    void StartWindowManager() {
        QString Output;
        WindowManager = ::StartWindowManager(Env, Output);
        ASSERT_NE(WindowManager, nullptr) << Output.toStdString();
    }
    void PressKeys(const QStringList& Keys) {
        RunTool(QStringLiteral("xdotool"),
                QStringList{QStringLiteral("windowactivate"), QStringLiteral("--sync"), WindowId(),
                            QStringLiteral("key")} +
                    Keys,
                Env);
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
    int ReceivedCount() {
        QFile File(Dir.filePath(QStringLiteral("decisions.jsonl")));
        return File.open(QIODevice::ReadOnly) ? static_cast<int>(File.readAll().count('\n')) : 0;
    }
    std::string Scrape(const char* Path = "/metrics", int* Status = nullptr) {
        httplib::Client Client("127.0.0.1", Port);
        Client.set_connection_timeout(5);
        Client.set_read_timeout(5);
        auto Result = Client.Get(Path);
        if (Status != nullptr) {
            *Status = Result ? Result->status : -1;
        }
        return Result ? Result->body : std::string();
    }
    void WriteSettings(const QString& Listen) {
        WriteFile(QStringLiteral("tolmar_facematch.ini"),
                  "[operator]\r\nreject_reasons=Лицо не совпадает|Фото нечитаемо\r\n"
                  "[metrics]\r\nlisten=" +
                      Listen.toUtf8() + "\r\n");
    }
    // Decides the task on display once it is there (past the fresh-action guard).
    void DecideNext(const QStringList& Keys, int Received) {
        QString Kiosk, Id;
        WaitForShownTask(Kiosk, Id);
        QThread::msleep(700);
        for (const QString& Key : Keys) {
            PressKeys({Key});
            QThread::msleep(300);
        }
        ASSERT_TRUE(WaitUntil([&] { return ReceivedCount() >= Received; }, 15000))
            << Simulator->Output().toStdString();
    }

    int Port = 0;
    std::unique_ptr<TChild> WindowManager;
};

// Scraped all along while the operator rejects with a reason, accepts and has a decision
// refused, while hostile clients hold connections: every scrape answers, the decisions and
// rejections are those of the journal, the kiosks those of the simulator, and promtool takes the
// text.
TEST_F(MetricsEndToEndTest, ScrapedDuringDecisionsTheFiguresMatchTheJournalAndTheFleet) {
    Port = FreePort();
    WriteSettings(QStringLiteral("127.0.0.1:%1").arg(Port));
    StartWindowManager();
    StartKiosks(
        3, QStringLiteral("interval=300"),
        {QStringLiteral("--decisions-file"), Dir.filePath(QStringLiteral("decisions.jsonl"))});
    StartConsole();
    ASSERT_TRUE(WaitUntil([&] { return !Scrape().empty(); }, 10000)) << LogText().toStdString();
    EXPECT_EQ(ListeningPorts(Console->Process.processId()), std::set<int>{Port});

    std::atomic<bool> Stop{false};
    std::atomic<int> Scrapes{0}, Failed{0};
    std::atomic<long> SlowestUs{0};
    std::thread Scraper([&] {
        while (!Stop) {
            const auto Start = std::chrono::steady_clock::now();
            int Status = 0;
            Scrape("/metrics", &Status);
            const long Us = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - Start)
                                .count();
            SlowestUs = std::max(SlowestUs.load(), Us);
            ++Scrapes;
            if (Status != 200) {
                ++Failed;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    // A task waits: the queue and its oldest wait show it.
    QString Kiosk, Id;
    WaitForShownTask(Kiosk, Id);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string Text = Scrape();
            return Sample(Text, "tolmar_tasks_queued") >= 1 &&
                   Sample(Text, "tolmar_task_oldest_wait_seconds") > 0;
        },
        5000))
        << Scrape();

    DecideNext({QStringLiteral("r"), QStringLiteral("1")}, 1);
    // Hostile clients beside the scraper: silent connections, a huge header, a POST with a
    // body. The window decides on.
    std::vector<int> Hostile;
    for (int I = 0; I < 3; ++I) {
        Hostile.push_back(Connect(Port));
    }
    const int Huge = Connect(Port);
    std::thread HugeSender([Huge] {
        const std::string Head =
            "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1 << 20, 'a');
        (void)::send(Huge, Head.data(), Head.size(), MSG_NOSIGNAL);
    });
    const int Poster = Connect(Port);
    const std::string Post =
        "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n" +
        std::string(4096, 'b');
    (void)::send(Poster, Post.data(), Post.size(), MSG_NOSIGNAL);
    DecideNext({QStringLiteral("a")}, 2);
    SetKiosks("decisions=refuse");
    DecideNext({QStringLiteral("a")}, 3);
    SetKiosks("decisions=ok");
    int Status = 0;
    EXPECT_FALSE(Scrape("/metrics", &Status).empty());
    EXPECT_EQ(Status, 200);
    ::shutdown(Huge, SHUT_RDWR);
    HugeSender.join();
    for (const int Socket : Hostile) {
        ::close(Socket);
    }
    ::close(Huge);
    ::close(Poster);

    // The journal's outcomes and reasons, as the figures should count them.
    ASSERT_TRUE(WaitUntil([&] { return Journal().size() >= 6; }, 10000));
    std::map<std::string, int> Outcomes, Reasons;
    for (const QJsonObject& Line : Journal()) {
        if (Line.contains(QStringLiteral("outcome"))) {
            ++Outcomes[Line.value(QStringLiteral("outcome")).toString().toStdString()];
        } else if (Line.value(QStringLiteral("action")).toString() == QStringLiteral("reject")) {
            ++Reasons[Line.value(QStringLiteral("reason")).toString().toStdString()];
        }
    }
    EXPECT_EQ(Outcomes["delivered"], 2);
    EXPECT_EQ(Outcomes["refused"], 1);
    EXPECT_EQ(Reasons[FACE.toStdString()], 1);
    std::string Text;
    EXPECT_TRUE(WaitUntil(
        [&] {
            Text = Scrape();
            for (const char* Outcome : {"delivered", "refused", "failed", "not_sent"}) {
                if (Sample(Text, std::string("tolmar_decisions_total{outcome=\"") + Outcome +
                                     "\"}") != Outcomes[Outcome]) {
                    return false;
                }
            }
            for (const char* Reason : {"Лицо не совпадает", "Фото нечитаемо", ""}) {
                if (Sample(Text, std::string("tolmar_rejections_total{reason=\"") + Reason +
                                     "\"}") != Reasons[Reason]) {
                    return false;
                }
            }
            return true;
        },
        5000))
        << Text;

    // One kiosk stops answering: the fleet has one failure among three, and polls fail.
    const double FailuresBefore = Sample(Scrape(), "tolmar_kiosk_poll_failures_total");
    SetKiosks("refuse=1", 1);
    EXPECT_TRUE(WaitUntil(
        [&] {
            Text = Scrape();
            double Sum = 0;
            for (const char* State : {"failure", "not_contacted", "task_received", "healthy"}) {
                Sum += Sample(Text, std::string("tolmar_kiosks{state=\"") + State + "\"}");
            }
            return Sum == 3 && Sample(Text, "tolmar_kiosks{state=\"failure\"}") == 1 &&
                   Sample(Text, "tolmar_kiosks{state=\"not_contacted\"}") == 0 &&
                   Sample(Text, "tolmar_kiosk_poll_failures_total") > FailuresBefore;
        },
        15000))
        << Text;
    EXPECT_GT(Sample(Text, "tolmar_kiosk_polls_total"), 10);
    EXPECT_EQ(Sample(Text, "tolmar_operator_present"), 1);
    EXPECT_EQ(Sample(Text, "tolmar_mail_queued"), 0);
    EXPECT_EQ(Text.find("Киоск"), std::string::npos) << "no kiosk name in a label";

    Stop = true;
    Scraper.join();
    EXPECT_GT(Scrapes.load(), 20);
    EXPECT_EQ(Failed.load(), 0);
    std::cout << Scrapes.load() << " scrapes, slowest " << SlowestUs.load() / 1000.0 << " ms\n";

    int NotFound = 0;
    Scrape("/", &NotFound);
    EXPECT_EQ(NotFound, 404);
    Scrape("/metrics/../journal", &NotFound);
    EXPECT_EQ(NotFound, 404);

    const QString Promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (Promtool.isEmpty()) {
        Console->Stop();
        GTEST_SKIP() << "promtool is not installed";
    }
    QProcess Check;
    Check.start(Promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    ASSERT_TRUE(Check.waitForStarted(5000));
    Check.write(QByteArray::fromStdString(Text));
    Check.closeWriteChannel();
    ASSERT_TRUE(Check.waitForFinished(10000));
    EXPECT_EQ(Check.exitCode(), 0) << Check.readAll().toStdString();
    Console->Stop();
}

// Without [metrics] listen nothing listens; an address taken already is one technical line, and
// the console runs on without its figures.
TEST_F(MetricsEndToEndTest, NoAddressNoPortAndATakenAddressIsOneLine) {
    StartKiosks(1);
    WriteFile(QStringLiteral("tolmar_facematch.ini"), "[metrics]\r\nlisten=\r\n");
    StartConsole();
    QString Kiosk, Id;
    WaitForShownTask(Kiosk, Id);
    EXPECT_TRUE(ListeningPorts(Console->Process.processId()).empty());
    Console->Stop();

    const int Taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(Taken, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0);
    ASSERT_EQ(::listen(Taken, 1), 0);
    socklen_t Size = sizeof(Address);
    ::getsockname(Taken, reinterpret_cast<sockaddr*>(&Address), &Size);
    Port = ntohs(Address.sin_port);
    WriteSettings(QStringLiteral("127.0.0.1:%1").arg(Port));
    StartConsole();
    WaitForShownTask(Kiosk, Id);
    const QString Line =
        QStringLiteral("Не удалось открыть адрес метрик [metrics] listen 127.0.0.1:%1 - ")
            .arg(Port);
    ASSERT_TRUE(WaitUntil([&] { return LogText().contains(Line); }, 5000))
        << LogText().toStdString();
    EXPECT_EQ(LogText().count(Line), 1);
    EXPECT_TRUE(ListeningPorts(Console->Process.processId()).empty());
    Console->Stop();
    ::close(Taken);
}

} // namespace
