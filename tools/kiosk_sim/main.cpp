// kiosk_sim: stands in for any number of kiosks on 127.0.0.1 for the operator console.
#include "sim_config.h"
#include "sim_decisions.h"
#include "sim_kiosk.h"
#include "sim_photos.h"
#include "sim_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

namespace {

// Set by the signal handler and by the control port's quit request, and polled by main, which
// alone does the stopping.
std::atomic<bool> QuitAsked{false};
// Keeps lines whole when several threads print at once.
std::mutex PrintMutex;

// Writes the line and its newline under one lock. The flush matters when stdout is a pipe: it
// would otherwise be buffered in blocks, and a program waiting for "ready" could wait on although
// the line had been printed.
void Print(const QString& Line) {
    std::lock_guard Lock(PrintMutex);
    std::fputs((Line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Only sets the flag, since very little is permitted inside a signal handler; locking a mutex or
// joining a thread here could deadlock.
void OnSignal(int) {
    QuitAsked = true;
}

QString Usage() {
    return QStringLiteral(
               "Usage: kiosk_sim [options]\n"
               "Serves simulated kiosks for the operator console on 127.0.0.1, one port each.\n"
               "Each kiosk answers GET /status, offers confirmation tasks (Cyrillic names, two\n"
               "JPEG photos) at GET /facematch/ and GET /facematch/<id>, keeps a task until it is\n"
               "decided (POST /facematch) or withdrawn, and prints every decision it receives.\n"
               "A kiosk keeps a client's connection open between requests (HTTP/1.1 keep-alive)\n"
               "until the client closes it or it has been idle for the kiosk's idle time; the\n"
               "close setting ends the connection after every answer instead.\n"
               "\n"
               "Options:\n"
               "  --kiosks N               add N kiosks with default settings (default 1 if no\n"
               "                           --kiosk is given)\n"
               "  --kiosk SETTINGS         add one kiosk with these settings (may repeat)\n"
               "  --all SETTINGS           settings applied to every kiosk before its own\n"
               "  --control-port N         control port (default 0: any free port)\n"
               "  --write-kiosks-xml FILE  write a kiosks.xml for the console listing the kiosks\n"
               "  --decisions-file FILE    append every decision to FILE as one JSON line\n"
               "  --tls CERT,KEY           every kiosk serves HTTPS with this PEM certificate\n"
               "                           (chain) and private key; the kiosks' URLs and\n"
               "                           kiosks.xml then say https:// (the control port stays\n"
               "                           plain HTTP)\n"
               "  --verbose                print every request\n"
               "  --help                   show this text\n"
               "\n") +
           TSimConfig::Help() +
           QStringLiteral(
               "\n"
               "Standard output: one line \"kiosk INDEX URL NAME\" per kiosk, then \"control "
               "URL\",\n"
               "then \"ready\"; afterwards \"offered ...\", \"withdrawn ...\" and\n"
               "\"decision kiosk INDEX (NAME) id=... action=... operator_id=... body=... "
               "status=N\"\n"
               "and \"dropped decision kiosk INDEX\".\n"
               "\n"
               "Control port (all on 127.0.0.1; send POSTs with a body, e.g. curl -d ''):\n"
               "  GET  /_sim/kiosks             the kiosks, their settings, request counts and\n"
               "                                connections (\"connections\": accepted so far,\n"
               "                                \"open\": open now)\n"
               "  GET  /_sim/decisions          every decision received so far (JSON array)\n"
               "  POST /_sim/kiosk/I?SETTINGS   change kiosk I, e.g. ?refuse=1 or "
               "?delay=5000&hang=0\n"
               "  POST /_sim/kiosk/I/withdraw   withdraw kiosk I's pending task\n"
               "  POST /_sim/kiosk/I/offer      let kiosk I offer a task at its next fetch\n"
               "  POST /_sim/kiosk/I/renumber   number kiosk I's next task from 1 again (as a\n"
               "                                kiosk that restarted)\n"
               "  POST /_sim/kiosk/I/drop       break every open connection of kiosk I now and\n"
               "                                answer once they have ended (it keeps listening)\n"
               "  POST /_sim/quit               end the simulator (as do Ctrl+C and SIGTERM)\n"
               "\n"
               "Example: kiosk_sim --kiosks 2 --kiosk name=Медленный,delay=3000 \\\n"
               "           --kiosk refuse --kiosk charset=windows-1251,numeric-ids \\\n"
               "           --write-kiosks-xml build/kiosks.xml\n");
}

QByteArray KiosksXml(const std::vector<std::unique_ptr<TSimKiosk>>& Kiosks) {
    QByteArray Xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<kiosks>\r\n";
    for (const auto& Kiosk : Kiosks) {
        // Names come from the settings and may hold markup characters: A&B has to be written as
        // A&amp;B for the XML to stay well formed.
        QString Name = Kiosk->Name().toHtmlEscaped();
        Xml += "  <kiosk><name>" + Name.toUtf8() + "</name><url>" + Kiosk->Url().toUtf8() +
               "</url></kiosk>\r\n";
    }
    return Xml + "</kiosks>\r\n";
}

} // namespace

int main(int Argc, char** Argv) {
    QCoreApplication App(Argc, Argv); // image format plugins for the JPEG photos
    const QStringList Args = App.arguments().mid(1);

    int DefaultKiosks = -1;
    QStringList KioskSettings;
    QString All, XmlFile, DecisionsFile, TlsFiles;
    int ControlPort = 0;
    bool Verbose = false;
    for (qsizetype I = 0; I < Args.size(); ++I) {
        const QString& A = Args[I];
        const auto Next = [&]() -> QString {
            if (I + 1 >= Args.size()) {
                std::fprintf(stderr, "kiosk_sim: %s needs a value\n", qPrintable(A));
                std::exit(2);
            }
            return Args[++I];
        };
        if (A == "--help" || A == "-h") {
            std::fputs(Usage().toUtf8().constData(), stdout);
            return 0;
        } else if (A == "--kiosks") {
            bool Ok = false;
            DefaultKiosks = Next().toInt(&Ok);
            if (!Ok || DefaultKiosks < 0 || DefaultKiosks > 1000) {
                std::fprintf(stderr, "kiosk_sim: bad --kiosks value\n");
                return 2;
            }
        } else if (A == "--kiosk") {
            KioskSettings << Next();
        } else if (A == "--all") {
            All = Next();
        } else if (A == "--control-port") {
            ControlPort = Next().toInt();
        } else if (A == "--write-kiosks-xml") {
            XmlFile = Next();
        } else if (A == "--decisions-file") {
            DecisionsFile = Next();
        } else if (A == "--tls") {
            TlsFiles = Next();
        } else if (A == "--verbose") {
            Verbose = true;
        } else {
            std::fprintf(stderr, "kiosk_sim: unknown option %s (see --help)\n", qPrintable(A));
            return 2;
        }
    }
    if (DefaultKiosks < 0)
        DefaultKiosks = KioskSettings.isEmpty() ? 1 : 0;
    for (int I = 0; I < DefaultKiosks; ++I)
        KioskSettings.prepend(QString());

    // One TLS context for every kiosk, alive until the end of main.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> Tls(nullptr, SSL_CTX_free);
    if (!TlsFiles.isEmpty()) {
        const qsizetype Comma = TlsFiles.lastIndexOf(QLatin1Char(','));
        if (Comma <= 0 || Comma + 1 >= TlsFiles.size()) {
            std::fprintf(stderr, "kiosk_sim: --tls needs CERT,KEY\n");
            return 2;
        }
        QString Error;
        Tls.reset(MakeServerTls(TlsFiles.left(Comma), TlsFiles.mid(Comma + 1), Error));
        if (!Tls) {
            std::fprintf(stderr, "kiosk_sim: --tls: %s\n", qPrintable(Error));
            return 2;
        }
    }
    // A peer that goes away mid-answer must not end the simulator.
    std::signal(SIGPIPE, SIG_IGN);

    const TSimPhotos Photos;
    TSimDecisions Decisions(DecisionsFile);
    const auto Sink = [&Decisions](const TSimDecision& D) {
        Decisions.Add(D);
        Print(QStringLiteral("decision kiosk %1 (%2) id=%3 action=%4 operator_id=%5 body=%6 "
                             "status=%7")
                  .arg(D.Kiosk)
                  .arg(D.KioskName, D.Id, D.Action, D.OperatorId,
                       QString::fromLatin1(D.Body).trimmed())
                  .arg(D.Status));
    };

    std::vector<std::unique_ptr<TSimKiosk>> Kiosks;
    for (qsizetype I = 0; I < KioskSettings.size(); ++I) {
        TSimConfig Config;
        QString Error;
        if (!Config.Apply(All, true, Error) || !Config.Apply(KioskSettings[I], true, Error)) {
            std::fprintf(stderr, "kiosk_sim: kiosk %lld: %s\n", static_cast<long long>(I),
                         qPrintable(Error));
            return 2;
        }
        auto Kiosk = std::make_unique<TSimKiosk>(static_cast<int>(I), Config, Photos, Sink, Print,
                                                 Verbose, Tls.get());
        if (!Kiosk->Start(Error)) {
            std::fprintf(stderr, "kiosk_sim: kiosk %lld: %s\n", static_cast<long long>(I),
                         qPrintable(Error));
            return 1;
        }
        Kiosks.push_back(std::move(Kiosk));
    }

    httplib::Server Control;
    const auto KioskAt = [&](const std::string& Text) -> TSimKiosk* {
        bool Ok = false;
        const int Index = QString::fromStdString(Text).toInt(&Ok);
        return Ok && Index >= 0 && Index < static_cast<int>(Kiosks.size()) ? Kiosks[Index].get()
                                                                           : nullptr;
    };
    Control.Get("/_sim/kiosks", [&](const httplib::Request&, httplib::Response& Response) {
        QByteArray Out = "[";
        for (size_t I = 0; I < Kiosks.size(); ++I)
            Out += (I ? "," : "") + Kiosks[I]->InfoJson();
        Response.set_content((Out + "]").toStdString(), "application/json");
    });
    Control.Get("/_sim/decisions", [&](const httplib::Request&, httplib::Response& Response) {
        Response.set_content(Decisions.Json().toStdString(), "application/json");
    });
    Control.Post(R"(/_sim/kiosk/(\d+))",
                 [&](const httplib::Request& Request, httplib::Response& Response) {
                     TSimKiosk* Kiosk = KioskAt(Request.matches[1]);
                     if (!Kiosk) {
                         Response.status = 404;
                         return;
                     }
                     QStringList Pairs;
                     for (const auto& [Key, Value] : Request.params)
                         Pairs << QString::fromStdString(Key) + "=" + QString::fromStdString(Value);
                     QString Error;
                     if (!Kiosk->Reconfigure(Pairs.join(','), Error)) {
                         Response.status = 400;
                         Response.set_content(Error.toStdString(), "text/plain; charset=utf-8");
                         return;
                     }
                     Print(QStringLiteral("changed kiosk %1 %2")
                               .arg(QString::fromStdString(Request.matches[1]), Pairs.join(',')));
                     Response.set_content(Kiosk->InfoJson().toStdString(), "application/json");
                 });
    Control.Post(R"(/_sim/kiosk/(\d+)/(withdraw|offer|drop|renumber))",
                 [&](const httplib::Request& Request, httplib::Response& Response) {
                     TSimKiosk* Kiosk = KioskAt(Request.matches[1]);
                     if (!Kiosk) {
                         Response.status = 404;
                         return;
                     }
                     if (Request.matches[2] == "withdraw")
                         Kiosk->Withdraw();
                     else if (Request.matches[2] == "drop")
                         Kiosk->DropConnections();
                     else if (Request.matches[2] == "renumber")
                         Kiosk->Renumber();
                     else
                         Kiosk->OfferNow();
                     Response.set_content(Kiosk->InfoJson().toStdString(), "application/json");
                 });
    Control.Post("/_sim/quit", [&](const httplib::Request&, httplib::Response& Response) {
        QuitAsked = true;
        Response.set_content("{}", "application/json");
    });
    const int ControlBound =
        ControlPort == 0 ? Control.bind_to_any_port("127.0.0.1")
                         : (Control.bind_to_port("127.0.0.1", ControlPort) ? ControlPort : -1);
    if (ControlBound <= 0) {
        std::fprintf(stderr, "kiosk_sim: control port %d on 127.0.0.1 is taken\n", ControlPort);
        return 1;
    }
    std::thread ControlThread([&] { Control.listen_after_bind(); });

    if (!XmlFile.isEmpty()) {
        QFile File(XmlFile);
        if (!File.open(QIODevice::WriteOnly) || File.write(KiosksXml(Kiosks)) < 0)
            std::fprintf(stderr, "kiosk_sim: cannot write %s\n", qPrintable(XmlFile));
    }
    for (const auto& Kiosk : Kiosks) {
        const int Index = static_cast<int>(&Kiosk - &Kiosks[0]);
        Print(QStringLiteral("kiosk %1 %2 %3").arg(Index).arg(Kiosk->Url(), Kiosk->Name()));
    }
    Print(QStringLiteral("control http://127.0.0.1:%1").arg(ControlBound));
    Print(QStringLiteral("ready"));

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (!QuitAsked)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    for (auto& Kiosk : Kiosks)
        Kiosk->Stop();
    Control.stop();
    ControlThread.join();
    Print(QStringLiteral("bye"));
    return 0;
}
