/*
 * Checks the face-match client against an HTTP server on loopback and against the log lines and
 * files it leaves. A test sets the service's answer, builds a client with Make(), calls Execute or
 * ExecuteJSON, and compares the result, the message, the body sent and the log. Execute builds a
 * body from two images, keeps a copy under json/ and turns the answer into a verdict; ExecuteJSON
 * sends a ready body and reports the answer's fields. The settings have to be written before the
 * client is made, and a fixed clock makes the names of the copies predictable. Most texts and the
 * order of log lines are compared exactly.
 */
#include "identity/kiosk_facematch.h"
#include "identity/lang_manager.h"
#include "identity/placeholder_image.h"
#include "identity_test_support.h"
#include "platform/format_settings.h"

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

// These are the untranslated messages. The translation files written further down use the same
// texts as ids, so a change of wording has to be made in both places.
const QString TechnicalError = QStringLiteral("техническая ошибка в модуле идентификации личности");
const QString SimilatiryError =
    QStringLiteral("ошибка определения коэффициента схожести фотографий");
const QString NotSimilar = QStringLiteral("фотография с камеры не похожа на фотографию в паспорте");
const QString NoFace = QStringLiteral("не удалось обнаружить лицо на фотографии");

// A stand-in face-match service on loopback: answers every comparison with the body it is
// given and keeps what it received.
class TFaceMatchService {
public:
    TFaceMatchService() {
        // The handler runs on the server's own threads while the test reads and sets the same
        // fields, so both sides take the mutex.
        Server.Post("/api/facematch/simple",
                    [this](const httplib::Request& Req, httplib::Response& Res) {
                        std::lock_guard Lock(Mutex);
                        Bodies.push_back(Req.body);
                        ContentTypes.push_back(Req.get_header_value("Content-Type"));
                        Res.status = Status;
                        Res.set_content(AnswerBody, "application/json; charset=utf-8");
                    });
        // The system picks a free port, and it is known before the listening thread starts, so the
        // constructor can publish it.
        Port = Server.bind_to_any_port("127.0.0.1");
        Thread = std::thread([this] { Server.listen_after_bind(); });
        // Waits up to 500 times 10 ms, about 5 seconds, for the server to run, so that a test does
        // not post too early.
        for (int I = 0; I < 500 && !Server.is_running(); ++I)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~TFaceMatchService() { Stop(); }
    void Stop() {
        Server.stop();
        // A test may call Stop() before the destructor does; the check makes the second call
        // harmless. The thread has to be joined, since destroying a joinable one ends the program.
        if (Thread.joinable())
            Thread.join();
    }
    // The answer holds for all later requests until it is set again.
    void Answer(const std::string& Body, int HttpStatus = 200) {
        std::lock_guard Lock(Mutex);
        AnswerBody = Body;
        Status = HttpStatus;
    }
    std::vector<std::string> Received() {
        std::lock_guard Lock(Mutex);
        // Returns a copy made under the lock, so the caller can look at it while the server goes
        // on receiving.
        return Bodies;
    }
    std::vector<std::string> ReceivedTypes() {
        std::lock_guard Lock(Mutex);
        return ContentTypes;
    }
    // Keeps its value after Stop(), so a test can aim a client at a port where nobody listens any
    // more.
    int Port = -1;

private:
    httplib::Server Server;
    std::thread Thread;
    std::mutex Mutex;
    std::string AnswerBody = "{}";
    int Status = 200;
    std::vector<std::string> Bodies, ContentTypes;
};

// The value goes in as raw JSON: 0.9 becomes a number, while a text with its own quotes, such as
// "0,81", becomes a string.
std::string Success(const std::string& Similatiry) {
    return R"({"status":"ok","response":{"status":"SUCCESS","similatiry":)" + Similatiry + "}}";
}
std::string Inner(const std::string& Status) {
    return R"({"status":"ok","response":{"status":")" + Status + R"("}})";
}

class FaceMatchTest : public IdentityTest {
protected:
    void SetUp() override {
        IdentityTest::SetUp();
        // Fixes the decimal separator, so that parsing the threshold does not depend on the
        // machine's regional settings.
        Platform::SetDecimalSeparator(QLatin1Char('.'));
    }
    void TearDown() override {
        Platform::SetDecimalSeparator(QChar());
        IdentityTest::TearDown();
    }

    // Settings that point at Port; Extra goes into section "facematch".
    std::unique_ptr<TKioskFacematch> Make(int Port, const QByteArray& Extra = {},
                                          TLangManager* Lang = nullptr) {
        // Written before Log() is called, so a log manager made here sees these settings. The
        // whole file is replaced: anything a test wrote earlier is gone, and a language manager
        // must have read it by then.
        WriteSettings("[translations]\nenabled=0\n[facematch]\nhost=127.0.0.1\nport=" +
                      QByteArray::number(Port) + "\n" + Extra);
        // The client gets a bare pointer to the log manager, so a test that resets LogManager has
        // to make a new client for the next comparison.
        auto Client = std::make_unique<TKioskFacematch>(&Log(), Lang);
        // The clock reads Now at each call, so a test moves time by assigning to it. The lambda
        // refers to the fixture, which must outlive the client.
        Client->SetClock([this] { return Now; });
        return Client;
    }
    QString Url(int Port) const {
        return QStringLiteral("http://127.0.0.1:%1/api/facematch/simple").arg(Port);
    }
    QStringList CopyFiles() const {
        // Sorted by name, which for these time-stamped names is also the order in time. A missing
        // folder gives an empty list.
        return QDir(Path(QStringLiteral("json"))).entryList(QDir::Files, QDir::Name);
    }

    TFaceMatchService Service;
    QDateTime Now{QDate(2026, 12, 15), QTime(7, 8, 9)};
};

TEST_F(FaceMatchTest, Settings) {
    struct TCase {
        const char* Name;
        QByteArray Ini;
        QChar Decimal;
        bool Enabled;
        float Min;
        // Left empty in the rows that are not about the address; the check is then skipped.
        QString BaseURL;
    };
    // The mode is matched exactly: only "auto" switches the client on, "Auto" and "on" do not. The
    // threshold may run from 0 to 1, both included. A value outside that range, or one that does
    // not parse with the current separator, falls back to 0.5, so 0.7 gives 0.5 where the
    // separator is a comma.
    const TCase Cases[] = {
        {"defaults", "", '.', false, 0.5f, "http://localhost:12347/"},
        {"auto", "[facematch]\nmode=auto\n", '.', true, 0.5f, "http://localhost:12347/"},
        {"Auto", "[facematch]\nmode=Auto\n", '.', false, 0.5f, "http://localhost:12347/"},
        {"on", "[facematch]\nmode=on\n", '.', false, 0.5f, "http://localhost:12347/"},
        {"host and port", "[facematch]\nhost=10.1.2.3\nport=8080\n", '.', false, 0.5f,
         "http://10.1.2.3:8080/"},
        {"point", "[facematch]\nmin_similatiry=0.7\n", '.', false, 0.7f, ""},
        {"comma", "[facematch]\nmin_similatiry=0,7\n", ',', false, 0.7f, ""},
        {"point where comma", "[facematch]\nmin_similatiry=0.7\n", ',', false, 0.5f, ""},
        {"one", "[facematch]\nmin_similatiry=1\n", '.', false, 1.0f, ""},
        {"zero", "[facematch]\nmin_similatiry=0\n", '.', false, 0.0f, ""},
        {"above one", "[facematch]\nmin_similatiry=1.5\n", '.', false, 0.5f, ""},
        {"below zero", "[facematch]\nmin_similatiry=-0.1\n", '.', false, 0.5f, ""},
        {"not a number", "[facematch]\nmin_similatiry=abc\n", '.', false, 0.5f, ""},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // The separator and the file are both set before the client is made, and every row gets a
        // new client, so no row sees the values of the one before.
        Platform::SetDecimalSeparator(Case.Decimal);
        WriteSettings(Case.Ini);
        TKioskFacematch Client(&Log(), nullptr);
        EXPECT_EQ(Client.IsEnabled(), Case.Enabled);
        EXPECT_FLOAT_EQ(Client.GetMinSimilatiry(), Case.Min);
        if (!Case.BaseURL.isEmpty()) {
            EXPECT_EQ(Client.GetBaseURL(), Case.BaseURL);
        }
    }
}

TEST_F(FaceMatchTest, RequestBodyAndCopy) {
    auto Client = Make(Service.Port);
    Service.Answer(Success("0.9"));
    QString Message = QStringLiteral("before");
    // White space around the image text is trimmed, and the slash is escaped in JSON: the input
    // with its line break and tab is sent as ab\/c+d=. On success the message is left as the
    // caller had it.
    EXPECT_TRUE(Client->Execute(QStringLiteral(" \r\nab/c+d=\t"), QStringLiteral("xyz"), Message));
    EXPECT_EQ(Message, QStringLiteral("before"));

    const std::string Body = R"({"images":["ab\/c+d=","xyz"]})";
    ASSERT_EQ(Service.Received().size(), 1u);
    EXPECT_EQ(Service.Received()[0], Body + "\r\n");
    EXPECT_EQ(Service.ReceivedTypes()[0], "application/json");

    ASSERT_EQ(CopyFiles(), QStringList{QStringLiteral("2026-12-15_07.08.09_facematch.json")});
    // The copy has a UTF-8 byte order mark in front, which the body sent to the service does not
    // have; the rest is the same, down to the closing line break.
    EXPECT_EQ(ReadFile(Path(QStringLiteral("json/2026-12-15_07.08.09_facematch.json"))),
              QByteArray("\xEF\xBB\xBF") + QByteArray::fromStdString(Body) + "\r\n");
    // The similarity is logged with a comma, although the separator is set to a point here.
    EXPECT_EQ(Logged(), QStringList{QStringLiteral("SUCCESS Similatiry=0,9")});
}

TEST_F(FaceMatchTest, TwoComparisonsInOneSecondLeaveOneCopy) {
    auto Client = Make(Service.Port);
    Service.Answer(Success("0.9"));
    QString Message;
    // The two times are 800 ms apart within one second. The name of the copy ends at the second,
    // so both get 03.04.05 and the later body replaces the earlier one.
    Now = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 100));
    Client->Execute(QStringLiteral("first"), QStringLiteral("p"), Message);
    Now = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 900));
    Client->Execute(QStringLiteral("second"), QStringLiteral("p"), Message);
    ASSERT_EQ(CopyFiles(), QStringList{QStringLiteral("2026-01-02_03.04.05_facematch.json")});
    EXPECT_EQ(ReadFile(Path(QStringLiteral("json/") + CopyFiles()[0])),
              QByteArray("\xEF\xBB\xBF{\"images\":[\"second\",\"p\"]}\r\n"));

    // One second later the name is new, so a second file appears.
    Now = Now.addSecs(1);
    Client->Execute(QStringLiteral("third"), QStringLiteral("p"), Message);
    EXPECT_EQ(CopyFiles().size(), 2);
}

TEST_F(FaceMatchTest, CopyThatCannotBeSavedIsLoggedAndTheComparisonGoesOn) {
    // A plain file where the folder should be makes saving fail without relying on permissions,
    // which may not bind the user running the tests.
    WriteFile(Path(QStringLiteral("json")), "a file where the directory should be");
    auto Client = Make(Service.Port);
    Service.Answer(Success("0.9"));
    QString Message;
    EXPECT_TRUE(Client->Execute(QStringLiteral("a"), QStringLiteral("b"), Message));
    const QStringList Lines = Logged();
    // Two lines: the failed copy and then the result of the comparison.
    ASSERT_EQ(Lines.size(), 2);
    // Only the beginning is compared, because the reason at the end comes from the system.
    EXPECT_TRUE(Lines[0].startsWith(QStringLiteral(
        "2026-12-15_07.08.09_facematch.json - Ошибка сохранения файла во временной директории - ")))
        << Lines[0].toStdString();
    EXPECT_EQ(Service.Received().size(), 1u);
}

TEST_F(FaceMatchTest, SimilarityAgainstTheThreshold) {
    struct TCase {
        std::string Similatiry;
        bool Result;
        QString Message;
        QString Logged;
    };
    // Make() sets no threshold here, so the default of 0.5 applies, and the similarity has to be
    // greater than it: 0.51 passes, 0.5 does not. 0.5 is exact in binary, so the equal case does
    // not hang on rounding. Numbers and strings are both taken, with point or comma, and the log
    // shows a comma each time. "before" means that the message was not touched.
    const TCase Cases[] = {
        {"0.81", true, "before", "SUCCESS Similatiry=0,81"},
        {"0.5", false, NotSimilar, "SUCCESS Similatiry=0,5"}, // equal is a mismatch
        {"0.3", false, NotSimilar, "SUCCESS Similatiry=0,3"},
        {"\"0,81\"", true, "before", "SUCCESS Similatiry=0,81"}, // decimal comma
        {"\"0.51\"", true, "before", "SUCCESS Similatiry=0,51"},
        {"1", true, "before", "SUCCESS Similatiry=1"},
    };
    auto Client = Make(Service.Port);
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Similatiry);
        // A new log manager empties the log, so each row sees only its own line. The client is
        // made again because the old one points at the manager just destroyed.
        LogManager.reset();
        Client = Make(Service.Port);
        Service.Answer(Success(Case.Similatiry));
        QString Message = QStringLiteral("before");
        EXPECT_EQ(Client->Execute(QStringLiteral("cam"), QStringLiteral("pass"), Message),
                  Case.Result);
        EXPECT_EQ(Message, Case.Message);
        EXPECT_EQ(Logged(), QStringList{Case.Logged}); // the verdict itself logs nothing
    }
}

TEST_F(FaceMatchTest, SimilarityThatIsNoNumber) {
    auto Client = Make(Service.Port);
    Service.Answer(Success("\"abc\""));
    QString Status, Message;
    // An odd starting value shows that a similarity that cannot be parsed leaves the caller's
    // variable alone.
    float Similatiry = 0.25f;
    // The call still counts as successful, since the service did answer SUCCESS; the problem shows
    // only in the message and the log.
    EXPECT_TRUE(Client->ExecuteJSON(QStringLiteral("{}"), Status, Similatiry, Message));
    EXPECT_EQ(Status, QStringLiteral("SUCCESS"));
    EXPECT_FLOAT_EQ(Similatiry, 0.25f);
    EXPECT_EQ(Message, SimilatiryError);
    EXPECT_EQ(Logged(),
              (QStringList{SimilatiryError +
                               " - 'abc' is not a valid floating point value (EConvertError)",
                           "SUCCESS Similatiry=abc"}));

    // The whole comparison then counts it as not similar.
    Message.clear();
    EXPECT_FALSE(Client->Execute(QStringLiteral("cam"), QStringLiteral("pass"), Message));
    // Execute replaces the conversion message with its own verdict, so its caller does not see the
    // parsing error.
    EXPECT_EQ(Message, NotSimilar);
}

TEST_F(FaceMatchTest, ServiceNotRunning) {
    const int Port = Service.Port;
    // Stopped before the client is made, so the post meets a port where nobody listens.
    Service.Stop();
    auto Client = Make(Port);
    QString Status, Message = QStringLiteral("before");
    float Similatiry = 0;
    EXPECT_FALSE(Client->ExecuteJSON(QStringLiteral("{}"), Status, Similatiry, Message));
    EXPECT_EQ(Message, TechnicalError);
    const QStringList Lines = Logged();
    ASSERT_EQ(Lines.size(), 2);
    // The address is logged before the error, so the log shows which service failed to answer.
    EXPECT_EQ(Lines[0], Url(Port));
    EXPECT_TRUE(Lines[1].startsWith(QStringLiteral("Ошибка NetHTTPClient->Post - ")));
    // The prefix is 29 characters long, so a length above 30 means that a reason of at least two
    // characters follows.
    EXPECT_GT(Lines[1].size(), 30);
}

TEST_F(FaceMatchTest, UnusableAnswers) {
    struct TCase {
        const char* Name;
        std::string Answer;
        QString Message;
        QStringList Lines;
    };
    const QString UrlText = Url(Service.Port);
    // An answer that does not parse, or one without "response", sets the technical error. A status
    // other than "ok" is only logged and leaves the message alone; the comparison is exact, so
    // "OK" fails too. The order of the lines is part of the check: the field reader's complaint
    // about a missing status comes before the address.
    const TCase Cases[] = {
        {"not JSON",
         "<html>oops</html>",
         TechnicalError,
         {UrlText, TechnicalError + " SONRoot is null", "<html>oops</html>"}},
        {"status error",
         R"({"status":"error","response":"no model"})",
         "before",
         {UrlText, "Ошибка сравнения фотографий - status=error response=no model",
          R"({"status":"error","response":"no model"})"}},
        {"status OK in capitals",
         R"({"status":"OK","response":{}})",
         "before",
         {UrlText,
          "Ошибка сравнения фотографий - status=OK response=", R"({"status":"OK","response":{}})"}},
        {"no status",
         R"({"response":"x"})",
         "before",
         {"Ошибка определения значения поля status объекта JSON", UrlText,
          "Ошибка сравнения фотографий - status= response=x", R"({"response":"x"})"}},
        {"no response",
         R"({"status":"ok"})",
         TechnicalError,
         {TechnicalError + " JSONResponse is null", R"({"status":"ok"})"}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // Starts every row with an empty log, since the whole list of lines is compared.
        LogManager.reset();
        auto Client = Make(Service.Port);
        Service.Answer(Case.Answer, 500); // the HTTP status is not looked at
        QString Status, Message = QStringLiteral("before");
        float Similatiry = 0;
        EXPECT_FALSE(Client->ExecuteJSON(QStringLiteral("{}"), Status, Similatiry, Message));
        EXPECT_EQ(Message, Case.Message);
        EXPECT_EQ(Logged(), Case.Lines);
    }
}

TEST_F(FaceMatchTest, AnswerThatIsNoObject) {
    auto Client = Make(Service.Port);
    // Valid JSON, but an array has no fields, so reading "status" fails inside the field reader.
    // This goes another way than text that does not parse: the message stays untouched.
    Service.Answer("[1,2]");
    QString Status, Message = QStringLiteral("before");
    float Similatiry = 0;
    EXPECT_FALSE(Client->ExecuteJSON(QStringLiteral("{}"), Status, Similatiry, Message));
    EXPECT_EQ(Message, QStringLiteral("before"));
    const QStringList Lines = Logged();
    ASSERT_FALSE(Lines.isEmpty());
    EXPECT_TRUE(Lines[0].startsWith(QStringLiteral("Ошибка JSONObject->GetValue - ")));
    // The face-match client's field reader logs technical lines.
    EXPECT_EQ(Sink.Level(QStringLiteral("Ошибка JSONObject->GetValue - ")), QStringLiteral("T"));
}

TEST_F(FaceMatchTest, InnerStatuses) {
    struct TCase {
        const char* Status;
        bool WithPassport;
        bool Result;
        QString Message;
    };
    // Without a passport photo the second image is a placeholder. "No face" for the second image
    // then means that the camera photo did have one, so the check passes. With a passport photo
    // the same status is a failure, and a missing face in the first image gives the friendly text
    // instead. Statuses the client does not map in that mode are passed on as the message, word
    // for word.
    const TCase Cases[] = {
        {"NO FACE FOUND FOR THE SECOND IMAGE", false, true, "before"},
        {"NO FACE FOUND", false, false, NoFace},
        {"NO FACE FOUND FOR THE FIRST IMAGE", false, false, "NO FACE FOUND FOR THE FIRST IMAGE"},
        {"SOMETHING ELSE", false, false, "SOMETHING ELSE"},
        {"no face found", false, false, "no face found"}, // exact comparison
        {"NO FACE FOUND FOR THE SECOND IMAGE", true, false, "NO FACE FOUND FOR THE SECOND IMAGE"},
        {"NO FACE FOUND FOR THE FIRST IMAGE", true, false, NoFace},
        {"NO FACE FOUND", true, false, "NO FACE FOUND"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Status) + (Case.WithPassport ? " with" : " without"));
        LogManager.reset();
        auto Client = Make(Service.Port);
        Service.Answer(Inner(Case.Status));
        QString Message = QStringLiteral("before");
        const QString Passport = Case.WithPassport ? QStringLiteral("passport") : QString();
        EXPECT_EQ(Client->Execute(QStringLiteral("camera"), Passport, Message), Case.Result);
        EXPECT_EQ(Message, Case.Message);
        // The message is logged as it stands, even when it was not changed: the passing row logs
        // the caller's own "before".
        EXPECT_EQ(Logged(), QStringList{Case.Message});

        // The service keeps the bodies of all rows, so the last one belongs to this row.
        const QString Sent = QString::fromStdString(Service.Received().back());
        const QString Expected =
            Case.WithPassport
                ? QStringLiteral("passport")
                : PlaceholderBase64().replace(QLatin1Char('/'), QStringLiteral("\\/"));
        EXPECT_EQ(Sent, QStringLiteral("{\"images\":[\"camera\",\"") + Expected +
                            QStringLiteral("\"]}\r\n"));
    }
}

TEST_F(FaceMatchTest, BodyLinesEndWithCrLf) {
    auto Client = Make(Service.Port);
    Service.Answer(Inner("SUCCESS"));
    QString Status, Message;
    float Similatiry = 0;
    // The text mixes CRLF and a bare LF. Both arrive as CRLF, and the closing LF becomes one CRLF
    // rather than an extra empty line. The Cyrillic letter is sent as the two UTF-8 bytes D0 B6.
    Client->ExecuteJSON(QStringLiteral("{\"a\":\r\n1,\n\"b\":\"ж\"}\n"), Status, Similatiry,
                        Message);
    ASSERT_EQ(Service.Received().size(), 1u);
    EXPECT_EQ(Service.Received()[0], "{\"a\":\r\n1,\r\n\"b\":\"\xD0\xB6\"}\r\n");
}

TEST_F(FaceMatchTest, MessagesAreTranslated) {
    WriteFile(Path(QStringLiteral("tr.xml")), R"(<r><langs><l id="en"/></langs><fields>
<f id="техническая ошибка в модуле идентификации личности"><en>Technical error</en></f>
<f id="фотография с камеры не похожа на фотографию в паспорте"><en>Not similar</en></f>
</fields></r>)");
    WriteSettings("[translations]\nfilename=" + Path(QStringLiteral("tr.xml")).toUtf8() + "\n");
    // Has to exist before Make(), which overwrites the settings that name the translation file.
    TLangManager Lang(&Log(), nullptr);
    const int Port = Service.Port;
    auto Client = Make(Port, {}, &Lang);
    // Make() rewrote the settings; the manager read its file before.
    Service.Answer(Success("0.1"));
    QString Message;
    EXPECT_FALSE(Client->Execute(QStringLiteral("c"), QStringLiteral("p"), Message));
    EXPECT_EQ(Message, QStringLiteral("Not similar"));

    // Stopping the service takes the same client down the transport error path, so both sources of
    // messages are seen to be translated.
    Service.Stop();
    QString Status;
    float Similatiry = 0;
    EXPECT_FALSE(Client->ExecuteJSON(QStringLiteral("{}"), Status, Similatiry, Message));
    EXPECT_EQ(Message, QStringLiteral("Technical error"));
}

// A translations file with texts but no language cannot translate; the comparison still
// answers with the untranslated message instead of failing.
TEST_F(FaceMatchTest, UntranslatableMessageStaysAsItIs) {
    // Holds the same entry as the file in the test above but no list of languages, so there is a
    // text to find and no language to show it in.
    WriteFile(Path(QStringLiteral("tr.xml")), R"(<r><fields>
<f id="фотография с камеры не похожа на фотографию в паспорте"><en>Not similar</en></f>
</fields></r>)");
    WriteSettings("[translations]\nfilename=" + Path(QStringLiteral("tr.xml")).toUtf8() + "\n");
    TLangManager Lang(&Log(), nullptr);
    auto Client = Make(Service.Port, {}, &Lang);
    Service.Answer(Success("0.1"));
    QString Message;
    EXPECT_FALSE(Client->Execute(QStringLiteral("c"), QStringLiteral("p"), Message));
    EXPECT_EQ(Message, NotSimilar);
}

TEST_F(FaceMatchTest, GetJsonValueLogsTechnicalLines) {
    auto Client = Make(Service.Port);
    rapidjson::Document Doc;
    // Holds one field of each JSON kind, so the conversion of a value to text can be checked kind
    // by kind.
    Doc.Parse(R"({"a":"x","n":12.50,"t":true,"z":null,"o":{},"l":[1]})");
    ASSERT_FALSE(Doc.HasParseError());
    EXPECT_EQ(Client->GetJsonValue(&Doc, QStringLiteral("a")), QStringLiteral("x"));
    EXPECT_EQ(Client->GetJsonValue(&Doc, QStringLiteral("t")), QStringLiteral("true"));
    EXPECT_EQ(Client->GetJsonValue(&Doc, QStringLiteral("z")), QStringLiteral("null"));
    // Objects and arrays give an empty text without a log line; only a field that cannot be read
    // at all counts as an error.
    EXPECT_EQ(Client->GetJsonValue(&Doc, QStringLiteral("o")), QString());
    EXPECT_EQ(Client->GetJsonValue(&Doc, QStringLiteral("l")), QString());
    EXPECT_TRUE(Logged().isEmpty());
    // Names are matched exactly, so "A" does not find "a". A missing field, a null document and a
    // document that is no object all give an empty text, and each logs a line of its own.
    EXPECT_EQ(Client->GetJsonValue(&Doc, QStringLiteral("A")), QString());
    EXPECT_EQ(Client->GetJsonValue(nullptr, QStringLiteral("a")), QString());
    rapidjson::Document Array;
    Array.Parse("[1]");
    EXPECT_EQ(Client->GetJsonValue(&Array, QStringLiteral("a")), QString());
    const QStringList Lines = Logged();
    ASSERT_EQ(Lines.size(), 3);
    // The lines come in the order of the three failing calls: missing field, null document, array.
    // The last is checked by its beginning only, because the error text after it comes from
    // elsewhere.
    EXPECT_EQ(Lines[0], QStringLiteral("Ошибка определения значения поля A объекта JSON"));
    EXPECT_EQ(Lines[1], QStringLiteral("Ошибка определения объекта JSON при получении поля a"));
    EXPECT_TRUE(Lines[2].startsWith(QStringLiteral("Ошибка JSONObject->GetValue - ")));
}

} // namespace
