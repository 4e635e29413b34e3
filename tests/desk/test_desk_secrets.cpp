// The desk's connection string never leaves the console. Strings that do not parse, that parse
// and fail, and that connect, each holding a marker in its password (and in its user or host
// name where one fits), go through the desk's thread with the real log and through the real
// program's "--stats --desk"; no file the console writes, nor its standard output or error,
// holds the marker. A host name by itself would be looked up in the DNS, so every host name
// here stands beside a loopback address (libpq then names the address, which must not show
// either).
#include "desk_test_support.h"

#include "desk/desk.h"
#include "desk/postgres_server.h"
#include "logging/level_sink.h"
#include "logging/log_manager.h"
#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace {

// In every case's password, and in its user, host, service and file names where one fits.
constexpr const char* MARK = "zq81x";
const QString PROGRAM = QStringLiteral(TEST_BINARY_DIR "/src/console/tolmar_facematch");
// A role that must give its password.
const QString ROLE = QStringLiteral("usr-zq81x");
const QString PASSWORD = QStringLiteral("right-pw-zq81x");

// A loopback port nobody listens on now.
int FreePort() {
    const int Fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof(Address);
    int Port = 0;
    if (Fd >= 0 && bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0 &&
        getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length) == 0) {
        Port = ntohs(Address.sin_port);
    }
    if (Fd >= 0) {
        close(Fd);
    }
    return Port;
}

// Standard output and error go to files while this object lives (libpq writes some warnings
// there itself).
class TCapture {
public:
    TCapture(const QString& OutPath, const QString& ErrPath) {
        std::fflush(stdout);
        std::fflush(stderr);
        SavedOut = dup(1);
        SavedErr = dup(2);
        const int Out = open(OutPath.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int Err = open(ErrPath.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(Out, 1);
        dup2(Err, 2);
        close(Out);
        close(Err);
    }
    ~TCapture() {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(SavedOut, 1);
        dup2(SavedErr, 2);
        close(SavedOut);
        close(SavedErr);
    }
    TCapture(const TCapture&) = delete;
    TCapture& operator=(const TCapture&) = delete;

private:
    int SavedOut = -1;
    int SavedErr = -1;
};

QByteArray ReadFile(const QString& Path) {
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// Every file under Folder, each with its name, but those in Skip.
QByteArray AllFiles(const QString& Folder, const QStringList& Skip = {}) {
    QByteArray All;
    QDirIterator It(Folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (It.hasNext()) {
        const QString Path = It.next();
        if (!Skip.contains(It.fileName())) {
            All += "== " + Path.toUtf8() + "\n" + ReadFile(Path) + "\n";
        }
    }
    return All;
}

bool HasMark(const QByteArray& Text) {
    return Text.toLower().contains(MARK);
}

// Where the marker shows, for the failure message.
std::string AroundMark(const QByteArray& Text) {
    const qsizetype At = Text.toLower().indexOf(MARK);
    return At < 0 ? std::string() : Text.mid(std::max<qsizetype>(0, At - 200), 400).toStdString();
}

// How a case ends: the string refused before connecting, the server not reached, or reached.
enum class TEnd { Unparsed, Unreachable, Reached };

struct TLeakCase {
    const char* Name;
    const char* Text; // %PORT the server's port, %DEAD a port nobody listens on, %DIR a folder
    TEnd End;
    const char* Note = nullptr; // an ordinary line the desk says at its start
    // A value that cannot hold the marker (an address, a port) and must not show either.
    const char* Absent = nullptr;
};

struct TOutputs {
    QByteArray Files; // every file the console wrote
    QByteArray Out;
    QByteArray Err;
    QStringList Lines; // the log's lines with their levels
    int ExitCode = -1;
    bool Awaited = false;
};

const TLeakCase CASES[] = {
    {"a URI with a bare %", "postgresql://usr-zq81x:50%off-zq81x@127.0.0.1:%PORT/tolmar_desk",
     TEnd::Unparsed},
    {"a password with a blank, unquoted",
     "host=127.0.0.1 port=%PORT user=usr-zq81x password=correct horse-zq81x", TEnd::Unparsed},
    {"an unknown keyword", "host=127.0.0.1 port=%PORT password=pw-zq81x colour-zq81x=blue",
     TEnd::Unparsed},
    {"an unknown URI parameter",
     "postgresql://usr-zq81x:pw-zq81x@127.0.0.1:%PORT/tolmar_desk?zq81x=1", TEnd::Unparsed},
    {"a quote left open", "host=127.0.0.1 port=%PORT password='pw-zq81x", TEnd::Unparsed},
    {"an unknown sslmode", "host=127.0.0.1 port=%PORT password=pw-zq81x sslmode=zq81x",
     TEnd::Unparsed},
    {"quoted values with blanks, no such role",
     "host=127.0.0.1 port=%PORT dbname=tolmar_desk user='usr zq81x' "
     "password='correct horse zq81x'",
     TEnd::Unreachable},
    {"a percent-encoded URI, no such role",
     "postgresql://usr-zq81x-none:50%25off-zq81x@127.0.0.1:%PORT/tolmar_desk", TEnd::Unreachable},
    {"a wrong port, the host named beside its address",
     "postgresql://usr-zq81x:pw-zq81x@hst-zq81x:%DEAD/tolmar_desk?hostaddr=127.0.0.1",
     TEnd::Unreachable, nullptr, "port %DEAD"},
    {"a port that is no number", "host=127.0.0.1 port=zq81x user=usr-zq81x password=pw-zq81x",
     TEnd::Unreachable},
    {"an unreachable host on loopback",
     "hostaddr=127.45.45.45 host=hst-zq81x port=%PORT user=usr-zq81x password=pw-zq81x",
     TEnd::Unreachable, nullptr, "127.45.45.45"},
    {"a wrong password",
     "host=127.0.0.1 port=%PORT dbname=tolmar_desk user=usr-zq81x password=wrong-zq81x",
     TEnd::Unreachable},
    {"a folder for a password file",
     "host=127.0.0.1 port=%PORT dbname=tolmar_desk user=usr-zq81x passfile=%DIR/zq81x-folder",
     TEnd::Unreachable, "Файл паролей из [desk] server не читается: это не обычный файл"},
    {"a password file others may read",
     "host=127.0.0.1 port=%PORT dbname=tolmar_desk user=usr-zq81x passfile=%DIR/zq81x-open",
     TEnd::Unreachable, "Файл паролей из [desk] server не читается: его могут читать другие"},
    {"a password file that is not there",
     "host=127.0.0.1 port=%PORT dbname=tolmar_desk user=tolmar_desk "
     "passfile=/nonexistent-zq81x/pgpass",
     TEnd::Reached},
    {"an unknown service", "service=svc-zq81x password=pw-zq81x", TEnd::Unreachable},
    {"the password in the string of a working desk",
     "host=127.0.0.1 port=%PORT dbname=tolmar_desk user=usr-zq81x password=right-pw-zq81x",
     TEnd::Reached},
};

class DeskSecretTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        ASSERT_TRUE(Server.Problem().isEmpty()) << Server.Problem().toStdString();
        ASSERT_TRUE(Files.isValid());
        ASSERT_TRUE(QFile::exists(PROGRAM));
        ASSERT_EQ(Server.AddPasswordRole(ROLE, PASSWORD).toStdString(), "");
        // It may use the desk's tables as the desk's own role does.
        ASSERT_EQ(Server
                      .Admin(QStringLiteral("GRANT %1 TO \"%2\"")
                                 .arg(QString::fromLatin1(TPostgresServer::ROLE), ROLE))
                      .toStdString(),
                  "");
        ASSERT_TRUE(QDir().mkpath(Files.filePath(QStringLiteral("zq81x-folder"))));
        QFile Open(Files.filePath(QStringLiteral("zq81x-open")));
        ASSERT_TRUE(Open.open(QIODevice::WriteOnly));
        Open.write(QStringLiteral("*:*:*:*:%1\n").arg(PASSWORD).toUtf8());
        Open.close();
        ASSERT_EQ(chmod(Open.fileName().toLocal8Bit().constData(), 0644), 0);
    }

    QString Fill(const char* Text) const {
        return QString::fromUtf8(Text)
            .replace(QStringLiteral("%PORT"), QString::number(Server.Port()))
            .replace(QStringLiteral("%DEAD"), QString::number(DeadPort))
            .replace(QStringLiteral("%DIR"), Files.path());
    }

    // The desk's thread with a real log in a folder of its own (no mail settings, so no mail),
    // until it said what End expects and then LingerMs more; standard output and error caught.
    TOutputs RunDesk(const QString& Text, TEnd End, int LingerMs = 0) {
        QTemporaryDir Console, Streams;
        TOutputs Result;
        Sink.Clear();
        const QString Awaited = End == TEnd::Unparsed ? QStringLiteral("Строка соединения")
                                : End == TEnd::Unreachable ? QStringLiteral("Стол недоступен - ")
                                                           : QStringLiteral("Пульт «");
        {
            TCapture Capture(Streams.filePath(QStringLiteral("out")),
                             Streams.filePath(QStringLiteral("err")));
            Platform::SetExecutableFilePathForTesting(
                Console.filePath(QStringLiteral("tolmar_facematch")));
            {
                TLogManager Log;
                TDeskSettings Settings;
                Settings.Server = Text;
                Settings.Name = QStringLiteral("пульт-проба");
                Settings.OutboxFolder = Console.filePath(QStringLiteral("desk"));
                TDesk Desk(Settings, Log);
                Result.Awaited = WaitUntil([&] { return !Sink.Find(Awaited).isEmpty(); }, 20000);
                QThread::msleep(static_cast<unsigned long>(LingerMs));
                // A decision of the shift, for the desk's journal.
                Desk.Journal(R"({"decided":"2026-03-04T10:00:00.000+03:00","task":"1",)"
                             R"("operator_id":"5","action":"accept","posted":false})");
                Desk.Close();
            }
            Platform::SetExecutableFilePathForTesting(QString());
        }
        Result.Lines = Sink.Lines();
        Result.Files = AllFiles(Console.path());
        Result.Out = ReadFile(Streams.filePath(QStringLiteral("out")));
        Result.Err = ReadFile(Streams.filePath(QStringLiteral("err")));
        return Result;
    }

    // The real program's "--stats --desk" in a folder of its own with Text as [desk] server.
    TOutputs RunStats(const QString& Text) {
        QTemporaryDir Console;
        const QString Program = Console.filePath(QStringLiteral("tolmar_facematch"));
        TOutputs Result;
        if (!QFile::copy(PROGRAM, Program)) {
            return Result;
        }
        QFile::setPermissions(Program, QFile::permissions(PROGRAM));
        QFile Ini(Console.filePath(QStringLiteral("tolmar_facematch.ini")));
        if (!Ini.open(QIODevice::WriteOnly)) {
            return Result;
        }
        Ini.write(QStringLiteral("[desk]\nserver=%1\nname=сводка\n").arg(Text).toUtf8());
        Ini.close();
        QProcess Process;
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        Process.setProcessEnvironment(Env);
        Process.setWorkingDirectory(Console.path());
        Process.start(Program, {QStringLiteral("--stats"), QStringLiteral("--desk")});
        if (!Process.waitForFinished(30000)) {
            Process.kill();
            Process.waitForFinished(5000);
            return Result;
        }
        Result.ExitCode = Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
        Result.Out = Process.readAllStandardOutput();
        Result.Err = Process.readAllStandardError();
        // The settings file holds the string: it is the operator's, not the console's output.
        Result.Files = AllFiles(Console.path(), {QStringLiteral("tolmar_facematch"),
                                                 QStringLiteral("tolmar_facematch.ini")});
        return Result;
    }

    TLevelSink Sink;
    TPostgresServer Server;
    QTemporaryDir Files; // the cases' password files
    const int DeadPort = FreePort();
};

void ExpectNoMark(const TOutputs& Outputs) {
    EXPECT_FALSE(HasMark(Outputs.Files)) << AroundMark(Outputs.Files);
    EXPECT_FALSE(HasMark(Outputs.Out)) << AroundMark(Outputs.Out);
    EXPECT_FALSE(HasMark(Outputs.Err)) << AroundMark(Outputs.Err);
    EXPECT_FALSE(HasMark(Outputs.Lines.join(QLatin1Char('\n')).toUtf8()));
}

QStringList Starting(const QStringList& Lines, const QString& Start) {
    QStringList Found;
    for (const QString& Line : Lines) {
        if (Line.startsWith(Start)) {
            Found.append(Line);
        }
    }
    return Found;
}

TEST_F(DeskSecretTest, NoPartOfTheStringReachesTheLogOrTheStandardStreamsOfTheDesk) {
    for (const TLeakCase& Case : CASES) {
        SCOPED_TRACE(Case.Name);
        const TOutputs Desk = RunDesk(Fill(Case.Text), Case.End, Case.Note != nullptr ? 3500 : 0);
        // Every case is looked at, whatever an earlier one showed.
        EXPECT_TRUE(Desk.Awaited) << Desk.Lines.join(QLatin1Char('\n')).toStdString();
        ExpectNoMark(Desk);
        const QString Said = Desk.Lines.join(QLatin1Char('\n'));
        if (Case.Absent != nullptr) {
            EXPECT_FALSE(Said.contains(Fill(Case.Absent))) << Said.toStdString();
        }
        switch (Case.End) {
        case TEnd::Unparsed: {
            const QStringList Refused =
                Starting(Desk.Lines,
                         QStringLiteral("[T] Строка соединения в [desk] server не разбирается: "));
            EXPECT_EQ(Refused.size(), 1) << Said.toStdString();
            for (const QString& Line : Refused) {
                EXPECT_TRUE(Line.endsWith(QStringLiteral("; пульт работает один")))
                    << Line.toStdString();
            }
            EXPECT_TRUE(Starting(Desk.Lines, QStringLiteral("[T] Стол недоступен")).isEmpty());
            break;
        }
        case TEnd::Unreachable:
            EXPECT_EQ(Starting(Desk.Lines, QStringLiteral("[T] Стол недоступен - ")).size(), 1)
                << Said.toStdString();
            break;
        case TEnd::Reached:
            EXPECT_EQ(
                Starting(Desk.Lines, QStringLiteral("[O] Пульт «пульт-проба» работает на столе"))
                    .size(),
                1)
                << Said.toStdString();
            break;
        }
        if (Case.Note != nullptr) {
            EXPECT_EQ(
                Starting(Desk.Lines, QStringLiteral("[O] ") + QString::fromUtf8(Case.Note)).size(),
                1)
                << Said.toStdString();
        }
    }
}

TEST_F(DeskSecretTest, NoPartOfTheStringReachesTheOutputOfStatsDesk) {
    for (const TLeakCase& Case : CASES) {
        SCOPED_TRACE(Case.Name);
        const TOutputs Stats = RunStats(Fill(Case.Text));
        ExpectNoMark(Stats);
        const QString Err = QString::fromUtf8(Stats.Err);
        if (Case.Absent != nullptr) {
            EXPECT_FALSE(Err.contains(Fill(Case.Absent))) << Stats.Err.toStdString();
        }
        switch (Case.End) {
        case TEnd::Unparsed:
            EXPECT_EQ(Stats.ExitCode, 2) << Stats.Err.toStdString();
            EXPECT_TRUE(Err.startsWith(
                QStringLiteral("Строка соединения в [desk] server не разбирается: ")))
                << Stats.Err.toStdString();
            EXPECT_EQ(Err.count(QLatin1Char('\n')), 1) << Stats.Err.toStdString();
            EXPECT_EQ(Stats.Out, QByteArray());
            break;
        case TEnd::Unreachable:
            EXPECT_EQ(Stats.ExitCode, 1) << Stats.Err.toStdString();
            EXPECT_TRUE(Err.section(QLatin1Char('\n'), -2, -2)
                            .startsWith(QStringLiteral("Сервер стола недоступен - ")))
                << Stats.Err.toStdString();
            EXPECT_EQ(Err.count(QLatin1Char('\n')), Case.Note != nullptr ? 2 : 1)
                << Stats.Err.toStdString();
            break;
        case TEnd::Reached:
            EXPECT_EQ(Stats.ExitCode, 0) << Stats.Err.toStdString();
            EXPECT_TRUE(Stats.Out.startsWith("Решения стола за ")) << Stats.Out.toStdString();
            EXPECT_EQ(Stats.Err, QByteArray());
            break;
        }
        if (Case.Note != nullptr) {
            EXPECT_TRUE(Err.startsWith(QString::fromUtf8(Case.Note))) << Stats.Err.toStdString();
        }
    }
}

// The server's own refusal comes back with the user's name in it: the log keeps the reason and
// loses the name.
TEST_F(DeskSecretTest, AWrongPasswordIsLoggedWithoutTheUserOrThePassword) {
    const QString Wrong = QStringLiteral("host=127.0.0.1 port=%1 dbname=tolmar_desk user=%2 "
                                         "password=wrong-zq81x")
                              .arg(Server.Port())
                              .arg(ROLE);
    const TOutputs Refused = RunDesk(Wrong, TEnd::Unreachable);
    ASSERT_TRUE(Refused.Awaited) << Refused.Lines.join(QLatin1Char('\n')).toStdString();
    ExpectNoMark(Refused);
    const QStringList Lost = Starting(Refused.Lines, QStringLiteral("[T] Стол недоступен - "));
    ASSERT_EQ(Lost.size(), 1);
    EXPECT_TRUE(Lost[0].contains(QStringLiteral("password authentication failed for user \"***\"")))
        << Lost[0].toStdString();
    EXPECT_TRUE(Lost[0].endsWith(QStringLiteral("; пульт работает один"))) << Lost[0].toStdString();
    // The same log file on disk.
    EXPECT_TRUE(Refused.Files.contains("password authentication failed for user \"***\""));

    // The role and the server are sound: the right password gets in.
    const TOutputs Right =
        RunDesk(QString(Wrong).replace(QStringLiteral("wrong-zq81x"), PASSWORD), TEnd::Reached);
    EXPECT_TRUE(Right.Awaited) << Right.Lines.join(QLatin1Char('\n')).toStdString();
    ExpectNoMark(Right);
}

} // namespace
