// HTTPS kiosks: the simulator serving throwaway certificates, the console trusting the authority
// named in its settings on top of the system's, checking peer and host name as it always does.
#include "kiosk/decision.h"
#include "kiosk/execute_thread.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_list.h"
#include "platform/http_client.h"

#include "kiosk_test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

using namespace KioskTest;

namespace {

// The certificates, made once for the whole test program.
const TTestCertificates& Certificates() {
    // The directory is held through a pointer that is never deleted: its destructor would remove
    // the certificate files, which are passed on by path until the last test ends.
    static QTemporaryDir* Dir = new QTemporaryDir;
    // Initialised at the first call only, so the tests share one set. A failure is reported in
    // Error, which is why each test asserts that Error is empty before it uses a path.
    static const TTestCertificates Made = MakeTestCertificates(Dir->path());
    return Made;
}

// The URL goes in without XML escaping, so it must hold no & or <. The kiosk's name is fixed
// because the tests search the log for lines that contain Киоск 1.
QByteArray KiosksXml(const QString& Url) {
    return "<kiosks><kiosk><name>Киоск 1</name><url>" + Url.toUtf8() + "</url></kiosk></kiosks>";
}

struct THttpsCase {
    const char* Name;
    bool RequestThreads;
    // Which certificate the kiosk shows: "good", "wronghost" or "untrusted".
    const char* Certificate;
    // Empty: the kiosk is polled without a fault; otherwise the start of the error of the
    // kiosk's error line.
    const char* Error;
};

void PrintTo(const THttpsCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class HttpsKiosk : public ::testing::TestWithParam<THttpsCase> {
protected:
    void TearDown() override {
        if (Thread) {
            ASSERT_TRUE(StopPolling(*Thread, *List));
        }
        // The authority file is a setting of the whole process, not of one client, so it is
        // cleared here lest the next test trust an authority it did not ask for.
        Platform::THttpClient::SetKioskCaFile(QString());
    }
    void Start(const QString& Url, const QString& CaFile, bool RequestThreads) {
        Folder.WriteFile("kiosks.xml", KiosksXml(Url));
        Thread = StartPolling(Folder, Host, List,
                              {.ConnectTimeoutMs = 5000,
                               .ResponseTimeoutMs = 60000,
                               .RequestThreads = RequestThreads,
                               .CaFile = CaFile});
    }
    int Lines(const QString& Prefix) {
        int N = 0;
        for (const QString& Message : Folder.Messages())
            N += Message.startsWith(Prefix) ? 1 : 0;
        return N;
    }

    // Members are destroyed in reverse order, so Thread lets go of its object before List, Host
    // and Folder do; keep it last.
    TProgramFolder Folder;
    std::shared_ptr<TRecordingHost> Host = std::make_shared<TRecordingHost>();
    std::shared_ptr<TKioskList> List = std::make_shared<TKioskList>();
    std::shared_ptr<TExecuteThread> Thread;
};

// Builds the "certificate,key" argument of the simulator's --tls option. A name other than the two
// tested below falls through to the good pair, so a misspelt case would run against a valid
// certificate.
QString CertificatePair(const QString& Which) {
    const TTestCertificates& C = Certificates();
    if (Which == "wronghost")
        return C.WrongHostCert + "," + C.WrongHostKey;
    if (Which == "untrusted")
        return C.UntrustedCert + "," + C.UntrustedKey;
    return C.GoodCert + "," + C.GoodKey;
}

} // namespace

TEST_P(HttpsKiosk, PolledWithTheAuthorityFromTheSettings) {
    const THttpsCase& Case = GetParam();
    ASSERT_TRUE(Certificates().Error.isEmpty()) << Certificates().Error.toStdString();
    TSimProcess Sim({"--kiosks", "1", "--all", "tasks=0", "--tls",
                     CertificatePair(QString::fromLatin1(Case.Certificate))});
    ASSERT_TRUE(Sim.Ready) << Sim.Seen.toStdString();
    // value(0) yields an empty string when no URL was announced, so the test stops here instead of
    // indexing an empty list in the next step.
    ASSERT_TRUE(Sim.Urls.value(0).startsWith("https://"));
    Start(Sim.Urls[0], Certificates().Authority, Case.RequestThreads);
    const QString ErrorLine = QStringLiteral("Получили ошибку от киоска Киоск 1 - ");
    if (QByteArray(Case.Error).isEmpty()) {
        // A hundred polls: green, nothing logged, one handshake for all of them.
        ASSERT_TRUE(WaitUntil([&] { return Sim.Counters(0).Requests >= 200; }, 30000));
        EXPECT_EQ(Host->Color(0), KioskColors::HEALTHY);
        EXPECT_TRUE(Folder.Messages().isEmpty()) << Folder.Messages().join('\n').toStdString();
        // At least 200 requests over at most 2 connections can only come from reuse; a new
        // connection for each request would show 200 or more here.
        EXPECT_LE(Sim.Counters(0).Connections, 2);
        return;
    }
    ASSERT_TRUE(WaitUntil([&] { return Lines(ErrorLine) >= 1; }, 30000))
        << Folder.Messages().join('\n').toStdString();
    EXPECT_EQ(Host->Color(0), KioskColors::FAILURE);
    const QStringList Messages = Folder.Messages().filter(ErrorLine);
    ASSERT_EQ(Messages.size(), 1) << Messages.join('\n').toStdString();
    EXPECT_TRUE(Messages[0].mid(ErrorLine.size()).startsWith(QString::fromUtf8(Case.Error)))
        << Messages[0].toStdString();
    // The kiosk answered no request.
    EXPECT_EQ(Sim.Counters(0).Requests, 0);
}

// Each certificate runs with and without request threads, six cases in all. The lambda's result
// becomes part of the test's name, so the names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Certificates, HttpsKiosk,
    ::testing::Values(
        THttpsCase{"TrustedOnePollingThread", false, "good", ""},
        THttpsCase{"TrustedRequestThreads", true, "good", ""},
        THttpsCase{"UntrustedOnePollingThread", false, "untrusted", "(60) SSL certificate problem"},
        THttpsCase{"UntrustedRequestThreads", true, "untrusted", "(60) SSL certificate problem"},
        THttpsCase{"WrongHostOnePollingThread", false, "wronghost",
                   "(60) SSL: no alternative certificate subject name matches"},
        THttpsCase{"WrongHostRequestThreads", true, "wronghost",
                   "(60) SSL: no alternative certificate subject name matches"}),
    [](const ::testing::TestParamInfo<THttpsCase>& Info) { return Info.param.Name; });

// Without the authority file the private authority is not trusted: the system's store alone
// holds. A file that cannot be loaded is a technical fault, logged once at the start.
TEST(HttpsSettings, AuthorityFileMissingLeavesTheSystemStoreAlone) {
    ASSERT_TRUE(Certificates().Error.isEmpty()) << Certificates().Error.toStdString();
    // The good certificate is used on purpose: with the authority file missing, a kiosk that is
    // otherwise correct must still fail, which shows that nothing else vouches for it.
    TSimProcess Sim({"--kiosks", "1", "--all", "tasks=0", "--tls", CertificatePair("good")});
    ASSERT_TRUE(Sim.Ready) << Sim.Seen.toStdString();
    TProgramFolder Folder;
    Folder.WriteFile("kiosks.xml", KiosksXml(Sim.Urls[0]));
    auto Host = std::make_shared<TRecordingHost>();
    auto List = std::make_shared<TKioskList>();
    auto Thread = StartPolling(Folder, Host, List,
                               {.ConnectTimeoutMs = 60000,
                                .ResponseTimeoutMs = 60000,
                                .RequestThreads = false,
                                .CaFile = Folder.Path() + "/no-such-file.pem"});
    const QString ErrorLine = QStringLiteral("Получили ошибку от киоска Киоск 1 - (60) ");
    // Waiting for a poll's error also gives the loading fault time to be logged, as the count
    // below is taken once, without waiting.
    EXPECT_TRUE(WaitUntil([&] { return !Folder.Messages().filter(ErrorLine).isEmpty(); }, 30000))
        << Folder.Messages().join('\n').toStdString();
    const QStringList Loading =
        Folder.Messages().filter(QStringLiteral("Ошибка загрузки сертификатов из файла "));
    ASSERT_EQ(Loading.size(), 1);
    EXPECT_TRUE(Loading[0].contains("no-such-file.pem"));
    // Polling stops before the setting is cleared, so no poll runs across the change.
    EXPECT_TRUE(StopPolling(*Thread, *List));
    Platform::THttpClient::SetKioskCaFile(QString());
}

// The operator's decision to an HTTPS kiosk goes out checked against the same authorities.
TEST(HttpsSettings, DecisionPostedToHttpsKiosk) {
    ASSERT_TRUE(Certificates().Error.isEmpty()) << Certificates().Error.toStdString();
    TSimProcess Sim({"--kiosks", "1", "--all", "tasks=0", "--tls", CertificatePair("good")});
    ASSERT_TRUE(Sim.Ready) << Sim.Seen.toStdString();
    const QString Url = KioskDecision::DecisionUrl(Sim.Urls[0]);
    const QByteArray Body = KioskDecision::DecisionBody(
        QStringLiteral("42"), QStringLiteral("accept"), QStringLiteral("op1"));
    {
        // The same request must first fail without the authority; otherwise the success further
        // down would not prove that the configured file made the difference.
        Platform::THttpClient::SetKioskCaFile(QString());
        Platform::THttpClient Client(Platform::THttpKind::KioskDecision);
        const Platform::THttpResult Answer = KioskDecision::SendDecision(Client, Url, Body);
        EXPECT_FALSE(Answer.Ok);
        EXPECT_TRUE(Answer.ErrorText.startsWith("(60) ")) << Answer.ErrorText.toStdString();
    }
    // An empty return means the file was loaded. The second client is built only after this call,
    // as the first one was after its own setting.
    EXPECT_EQ(Platform::THttpClient::SetKioskCaFile(Certificates().Authority), QString());
    Platform::THttpClient Client(Platform::THttpKind::KioskDecision);
    const Platform::THttpResult Answer = KioskDecision::SendDecision(Client, Url, Body);
    EXPECT_TRUE(Answer.Ok) << Answer.ErrorText.toStdString();
    EXPECT_EQ(Answer.StatusCode, 200);
    // A 200 alone does not show what arrived, so the simulator is asked for the decisions it
    // recorded.
    EXPECT_TRUE(Sim.Get("/_sim/decisions").contains("\"id\":\"42\""));
    Platform::THttpClient::SetKioskCaFile(QString());
}
