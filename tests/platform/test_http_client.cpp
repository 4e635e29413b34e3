#include "platform/http_client.h"

#include "kiosk/kiosk_test_support.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Platform;
using KioskTest::TTestServer;

namespace {
// A port on loopback where nothing listens: taken from a server that has been closed again.
int ClosedPort() {
    // The port is read into the return value before the destructor closes Server, so the number
    // outlives the listener that held it.
    TTestServer Server;
    return Server.Port();
}
} // namespace

TEST(HttpClient, GetReadsBodyWhateverTheStatus) {
    TTestServer Server([](const httplib::Request&, httplib::Response& Response) {
        Response.status = 500;
        Response.set_content("<html>Ошибка</html>", "text/html");
    });
    THttpClient Client;
    const THttpResult Result = Client.Get(Server.Url() + QStringLiteral("/status"));
    // Ok speaks of the transfer, not of the status: a 500 that arrives whole is still Ok, and its
    // body is kept for the caller.
    ASSERT_TRUE(Result.Ok) << Result.ErrorText.toStdString();
    EXPECT_EQ(Result.StatusCode, 500);
    EXPECT_EQ(Result.Body, QByteArray("<html>Ошибка</html>"));
    EXPECT_EQ(Result.Text(), QStringLiteral("<html>Ошибка</html>"));
    // Exactly one target also shows that the error status caused no second request.
    EXPECT_EQ(Server.Targets(), QStringList{QStringLiteral("/status")});
}

TEST(HttpClient, BodyDecodedByTheNamedCharset) {
    const QString Name = QStringLiteral("Иванов Иван");
    QStringEncoder To1251("windows-1251");
    const QByteArray Cp1251 = To1251.encode(Name);
    // The charset name is matched without letter case and may be quoted. With no charset, or an
    // unknown one, the body is read as UTF-8. The last body is not valid UTF-8 (0xC8 needs a
    // continuation byte after it, and 0xE2 is not one), so its text must equal what
    // QString::fromUtf8 makes of the same bytes, with no guess at another charset.
    const struct {
        const char* ContentType;
        QByteArray Body;
        QString Text;
    } Cases[] = {
        {"application/json; charset=windows-1251", Cp1251, Name},
        {"application/json; Charset=\"Windows-1251\"", Cp1251, Name},
        {"application/json;charset=utf-8", Name.toUtf8(), Name},
        {"application/json", Name.toUtf8(), Name},
        {"text/plain; charset=no-such-charset", Name.toUtf8(), Name},
        {"application/json", QByteArray("\xC8\xE2"), QString::fromUtf8(QByteArray("\xC8\xE2"))},
    };
    for (const auto& Case : Cases) {
        // The server lives for one pass of the loop, so the reference to Case stays valid for as
        // long as the handler can run.
        TTestServer Server([&](const httplib::Request&, httplib::Response& Response) {
            Response.set_content(Case.Body.toStdString(), Case.ContentType);
        });
        const THttpResult Result = THttpClient().Get(Server.Url() + QStringLiteral("/"));
        ASSERT_TRUE(Result.Ok);
        EXPECT_EQ(Result.Text(), Case.Text) << Case.ContentType;
    }
}

TEST(HttpClient, PostSendsTheExactBytesAndContentType) {
    // Declared before Server so that they are destroyed after it, since the handler writes to
    // them.
    std::string ContentType, Expect;
    TTestServer Server([&](const httplib::Request& Request, httplib::Response& Response) {
        ContentType = Request.get_header_value("Content-Type");
        Expect = Request.get_header_value("Expect");
        Response.set_content("{}", "application/json");
    });
    THttpClient Client;
    Client.SetContentType(QStringLiteral("application/json"));
    QByteArray Body("{\"id\":\"1\"}\r\n");
    Body += QByteArray(200000, 'x'); // large enough that curl would otherwise ask to continue
    const THttpResult Result = Client.Post(Server.Url() + QStringLiteral("/facematch"), Body);
    ASSERT_TRUE(Result.Ok);
    // ASSERT rather than EXPECT, because Bodies()[0] is read next. A size of 1 also rules out a
    // repeated POST.
    ASSERT_EQ(Server.Bodies().size(), 1u);
    // All 200012 bytes must match: 12 of JSON with its trailing CR LF, then 200000 of filler.
    // Nothing may be trimmed or re-encoded.
    EXPECT_EQ(QByteArray::fromStdString(Server.Bodies()[0]), Body);
    EXPECT_EQ(ContentType, "application/json");
    // httplib gives an empty string for a header that was not sent, so this means the client did
    // not ask for "100-continue" before sending the body.
    EXPECT_EQ(Expect, "");
    EXPECT_EQ(Result.Text(), QStringLiteral("{}"));
}

TEST(HttpClient, RefusedConnectionIsAFailureWithAStableText) {
    const QString Url = QStringLiteral("http://127.0.0.1:%1/status").arg(ClosedPort());
    const THttpResult First = THttpClient().Get(Url);
    const THttpResult Second = THttpClient().Get(Url);
    EXPECT_FALSE(First.Ok);
    EXPECT_FALSE(First.TimedOut);
    EXPECT_FALSE(First.ErrorText.isEmpty());
    // curl puts the elapsed time in its connect error ("after 3 ms"), which would make the same
    // failure read differently on each attempt. The comparison of two attempts below relies on
    // that part being gone.
    EXPECT_FALSE(First.ErrorText.contains(QStringLiteral(" ms")));
    EXPECT_EQ(First.ErrorText, Second.ErrorText);
    EXPECT_TRUE(First.Body.isEmpty());
}

TEST(HttpClient, SlowAnswerTimesOut) {
    TTestServer Server([](const httplib::Request&, httplib::Response& Response) {
        Response.set_content("{}", "application/json");
    });
    // The answer is held for 3000 ms against time-outs of 200 ms, a margin wide enough for a slow
    // machine. The loopback connection itself succeeds, so it is the wait for the answer that runs
    // out.
    Server.SetDelayMs(3000);
    THttpClient Client;
    Client.SetConnectTimeoutMs(200);
    Client.SetResponseTimeoutMs(200);
    const THttpResult Result = Client.Get(Server.Url() + QStringLiteral("/facematch/"));
    EXPECT_FALSE(Result.Ok);
    EXPECT_TRUE(Result.TimedOut);
    EXPECT_FALSE(Result.ErrorText.isEmpty());
}

TEST(HttpClient, OnlyHttpIsSpoken) {
    // curl can be built with handlers for these schemes, so the client has to refuse them itself.
    // The file URL names a file that usually exists on Linux, where a client that allowed the
    // scheme would return a body.
    for (const char* Url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
        const THttpResult Result = THttpClient().Get(QString::fromLatin1(Url));
        EXPECT_FALSE(Result.Ok) << Url;
        EXPECT_TRUE(Result.Body.isEmpty());
    }
}

TEST(HttpClient, DefaultTimeoutsAreSixtySeconds) {
    THttpClient Client;
    EXPECT_EQ(Client.GetConnectTimeoutMs(), 60000);
    EXPECT_EQ(Client.GetResponseTimeoutMs(), 60000);
    EXPECT_EQ(Client.GetTotalTimeoutMs(), 10 * 60000);
    EXPECT_TRUE(Client.GetContentType().isEmpty());
}

TEST(HttpClient, EachKindHasItsCapAndTimeouts) {
    const struct {
        THttpKind Kind;
        qint64 Cap;
        int TotalMs;
    } Kinds[] = {{THttpKind::General, 64LL << 20, 600000},
                 {THttpKind::KioskStatus, 64LL << 10, 600000},
                 {THttpKind::KioskTask, 20LL << 20, 600000},
                 {THttpKind::KioskDecision, 64LL << 10, 120000}};
    for (const auto& K : Kinds) {
        const THttpClient Client(K.Kind);
        EXPECT_EQ(Client.GetMaxAnswerBytes(), K.Cap);
        EXPECT_EQ(Client.GetConnectTimeoutMs(), 60000);
        EXPECT_EQ(Client.GetResponseTimeoutMs(), 60000);
        EXPECT_EQ(Client.GetTotalTimeoutMs(), K.TotalMs);
    }
}

// A peer that accepts and never answers fails after the response time-out, not after the
// connect and response time-outs added up; a peer that trickles a byte at a time fails at the
// overall cap.
TEST(HttpClient, SilentPeerFailsAfterTheResponseTimeout) {
    TTestServer Server;
    // Set after construction because the handler refers to Server itself.
    Server.SetHandler([&](const httplib::Request&, httplib::Response&) { Server.WaitWhileHung(); });
    Server.SetHung(true);
    THttpClient Client;
    Client.SetConnectTimeoutMs(20000);
    Client.SetResponseTimeoutMs(1000);
    const auto Start = std::chrono::steady_clock::now();
    const THttpResult Result = Client.Get(Server.Url() + QStringLiteral("/status"));
    const auto Took = std::chrono::steady_clock::now() - Start;
    // Lets the handler out of WaitWhileHung before Server is destroyed at the end of the test.
    Server.SetHung(false);
    EXPECT_FALSE(Result.Ok);
    EXPECT_TRUE(Result.TimedOut);
    // The lower bound leaves 100 ms for timer inaccuracy. The upper one lies well below the 20 s
    // connect time-out, so a client that waited for both in turn, 21 s, would fail here.
    EXPECT_GE(Took, std::chrono::milliseconds(900));
    EXPECT_LT(Took, std::chrono::seconds(10));
}

TEST(HttpClient, TricklingPeerFailsAtTheOverallCap) {
    TTestServer Server([](const httplib::Request&, httplib::Response& Response) {
        // httplib calls the provider again until Sink.done(), and Sent keeps its count between the
        // calls. The stream ends by itself, so a client without an overall cap would finish with
        // Ok set and fail the test instead of hanging it.
        Response.set_chunked_content_provider(
            "application/json", [Sent = 0](size_t, httplib::DataSink& Sink) mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                if (++Sent > 100) { // 20 s in all
                    Sink.done();
                    return true;
                }
                return Sink.write(" ", 1);
            });
    });
    THttpClient Client;
    // A byte arrives about every 200 ms, well within this limit, so only the total of 2500 ms can
    // stop the transfer, after roughly 12 bytes.
    Client.SetResponseTimeoutMs(1000);
    Client.SetTotalTimeoutMs(2500);
    const auto Start = std::chrono::steady_clock::now();
    const THttpResult Result = Client.Get(Server.Url() + QStringLiteral("/facematch/"));
    const auto Took = std::chrono::steady_clock::now() - Start;
    EXPECT_FALSE(Result.Ok);
    EXPECT_TRUE(Result.TimedOut);
    // Less than the 20 s the whole stream takes, so the client must have broken it off.
    EXPECT_LT(Took, std::chrono::seconds(15));
}

// Streams Size bytes of "x" without announcing a length (chunked), as a misbehaving kiosk may.
void StreamBytes(httplib::Response& Response, qint64 Size) {
    Response.set_chunked_content_provider(
        "application/json", [Size, Sent = qint64(0)](size_t, httplib::DataSink& Sink) mutable {
            // One 64 KiB block is shared by all calls, so even a very long answer costs the server
            // little memory.
            static const std::string Block(1 << 16, 'x');
            if (Sent >= Size) {
                Sink.done();
                return true;
            }
            // The last block may be shorter: 67108865 bytes go out as 1024 full blocks and then a
            // single byte.
            const qint64 Now = std::min<qint64>(Size - Sent, static_cast<qint64>(Block.size()));
            Sent += Now;
            return Sink.write(Block.data(), static_cast<size_t>(Now));
        });
}

TEST(HttpClient, AnswerOverTheLimitFailsTheRequest) {
    // The cap is inclusive: 1000 bytes pass and 1001 fail. Both framings are tried because an
    // announced length can be refused from the header, while a chunked answer has to be counted as
    // it arrives.
    const struct {
        qint64 Size;
        bool Chunked;
        bool Ok;
    } Cases[] = {{1000, false, true},
                 {1000, true, true},
                 {1001, false, false},
                 {1001, true, false},
                 {50000, true, false}};
    for (const auto& Case : Cases) {
        TTestServer Server([&](const httplib::Request&, httplib::Response& Response) {
            if (Case.Chunked)
                StreamBytes(Response, Case.Size);
            else
                Response.set_content(std::string(static_cast<size_t>(Case.Size), 'x'),
                                     "application/json");
        });
        THttpClient Client;
        Client.SetMaxAnswerBytes(1000);
        const THttpResult Result = Client.Get(Server.Url() + QStringLiteral("/facematch/"));
        EXPECT_EQ(Result.Ok, Case.Ok) << Case.Size << (Case.Chunked ? " chunked" : "");
        if (Case.Ok) {
            EXPECT_EQ(Result.Body.size(), Case.Size);
        } else {
            // What was received before the cap is dropped, so a caller can't take a partial answer
            // for a whole one.
            EXPECT_TRUE(Result.Body.isEmpty());
            EXPECT_FALSE(Result.TimedOut);
            EXPECT_TRUE(Result.ErrorText.endsWith(QStringLiteral("Ответ больше 1000 байт")))
                << Result.ErrorText.toStdString();
        }
    }
}

// A decision's answer is cut at its cap instead of failing: its status and the first 64 KiB
// are kept, whatever the length (announced or chunked) and the status.
TEST(HttpClient, DecisionAnswerOverTheCapIsCutNotFailed) {
    const qint64 Cap = THttpClient::MAX_DECISION_ANSWER_BYTES;
    // Cap itself must come through whole and Cap + 1 must lose one byte. The varied statuses show
    // that the server's own status survives the cut.
    const struct {
        qint64 Size;
        bool Chunked;
        int Status;
    } Cases[] = {{200 * 1024, false, 200}, {200 * 1024, true, 200},      {Cap, false, 200},
                 {Cap + 1, false, 201},    {5 * 1024 * 1024, true, 503}, {10, false, 200}};
    for (const auto& Case : Cases) {
        TTestServer Server([&](const httplib::Request&, httplib::Response& Response) {
            Response.status = Case.Status;
            if (Case.Chunked)
                StreamBytes(Response, Case.Size);
            else
                Response.set_content(std::string(static_cast<size_t>(Case.Size), 'x'),
                                     "application/json");
        });
        const THttpClient Client(THttpKind::KioskDecision);
        const THttpResult Result =
            Client.Post(Server.Url() + QStringLiteral("/facematch"), QByteArray("{}\r\n"));
        SCOPED_TRACE(std::to_string(Case.Size) + (Case.Chunked ? " chunked" : ""));
        EXPECT_TRUE(Result.Ok) << Result.ErrorText.toStdString();
        EXPECT_EQ(Result.StatusCode, Case.Status);
        // For example, 204800 bytes sent leave 65536, while 10 bytes stay 10.
        EXPECT_EQ(Result.Body.size(), std::min(Case.Size, Cap));
    }
    // A task answer over its cap still fails: a cut task is no task.
    TTestServer Server([](const httplib::Request&, httplib::Response& Response) {
        Response.set_content(std::string(THttpClient::MAX_TASK_ANSWER_BYTES + 1, 'x'),
                             "application/json");
    });
    const THttpResult Task = THttpClient(THttpKind::KioskTask).Get(Server.Url() + "/facematch/");
    EXPECT_FALSE(Task.Ok);
    EXPECT_TRUE(Task.Body.isEmpty());
}

TEST(HttpClient, DefaultLimitIs64MiB) {
    EXPECT_EQ(THttpClient::MAX_ANSWER_BYTES, 64LL * 1024 * 1024);
    TTestServer Server([](const httplib::Request&, httplib::Response& Response) {
        // Streamed without a length, so the client has to count up to the limit, and the one byte
        // past it is what fails the request.
        StreamBytes(Response, THttpClient::MAX_ANSWER_BYTES + 1);
    });
    const THttpResult Result = THttpClient().Get(Server.Url() + QStringLiteral("/facematch/"));
    EXPECT_FALSE(Result.Ok);
    EXPECT_TRUE(Result.ErrorText.endsWith(QStringLiteral("Ответ больше 67108864 байт")))
        << Result.ErrorText.toStdString();
}

// What a kiosk holds while polled over a kept connection: its socket, and the resolver's pair
// whenever its host has to be looked up (a name, or anything behind a proxy).
TEST(HttpClient, DescriptorsPerKioskCountTheResolverOnlyForNames) {
    // Only a literal address, IPv4 or bracketed IPv6, avoids the resolver. "localhost" counts as a
    // name, and so does "127.0.0.1.example", which merely begins like an address.
    const struct {
        const char* Url;
        int Expected;
    } Cases[] = {
        {"http://127.0.0.1:8080/k1", 1},
        {"https://10.0.0.7/kiosk", 1},
        {"http://[::1]:8080/k2", 1},
        {"http://kiosk-12.example:8080/k", Platform::THttpClient::DESCRIPTORS_PER_REQUEST},
        {"http://localhost:8080/k", Platform::THttpClient::DESCRIPTORS_PER_REQUEST},
        {"http://127.0.0.1.example/k", Platform::THttpClient::DESCRIPTORS_PER_REQUEST},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(Platform::THttpClient::DescriptorsPerKiosk(QString::fromLatin1(Case.Url)),
                  Case.Expected)
            << Case.Url;
    // With a proxy set, even a literal address is charged the full count.
    Platform::THttpClient::SetKioskProxy(QStringLiteral("http://127.0.0.1:3128"));
    EXPECT_EQ(Platform::THttpClient::DescriptorsPerKiosk(QStringLiteral("http://127.0.0.1:8080/k")),
              Platform::THttpClient::DESCRIPTORS_PER_REQUEST);
    // The setting belongs to the class, not to a client, and would otherwise carry over into later
    // tests in the same process. The check above is an EXPECT, so this line is reached even when
    // it fails.
    Platform::THttpClient::SetKioskProxy(QString());
}
