// The desk's connection string before it reaches libpq: the parse check, the TLS rule, the pairs
// the desk connects with, and the filter that keeps the string's values out of every message.
#include "desk/desk_server.h"
#include "desk/secret_filter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

struct TFilterCase {
    std::vector<std::pair<const char*, bool>> Values; // value, secret
    const char* Message;
    const char* Filtered;
};

TEST(SecretFilterTest, TakesOutEveryValueTheLongestFirst) {
    const TFilterCase Cases[] = {
        {{}, "nothing to take out", "nothing to take out"},
        {{{"pw-1", true}}, "", ""},
        {{{"", true}}, "empty values are ignored", "empty values are ignored"},
        // Every occurrence, in any letter case.
        {{{"Desk.Example.org", false}},
         R"(server "desk.example.org" at DESK.EXAMPLE.ORG)",
         R"(server "***" at ***)"},
        // The longer value goes first: no piece of it stays behind.
        {{{"desk", false}, {"desk.example.org", false}},
         R"(user "desk" at "desk.example.org")",
         R"(user "***" at "***")"},
        {{{"50%off", true}, {"50%off-S3cret", true}},
         R"(invalid token: "50%off-S3cret")",
         R"(invalid token: "***")"},
        // A secret goes inside words too; any other value only as a whole word.
        {{{"horse", true}}, "correcthorsebattery", "correct***battery"},
        {{{"admin", false}},
         R"(terminating connection due to administrator command for "admin")",
         R"(terminating connection due to administrator command for "***")"},
        {{{"5", false}}, "port 5 and 15 and 5_x and x5", "port *** and 15 and 5_x and x5"},
        {{{"tolmar_desk", false}},
         R"(role "tolmar_desk" tolmar_desk_2 tolmar_desk's)",
         R"(role "***" tolmar_desk_2 ***'s)"},
        // A value that begins or ends in a non-word character needs no boundary there.
        {{{"/etc/desk/ca.pem", false}},
         R"(root certificate file "/etc/desk/ca.pem" does not exist)",
         R"(root certificate file "***" does not exist)"},
        {{{"'correct horse'", true}, {"correct horse", true}},
         "got 'correct horse' and correct horse",
         "got *** and ***"},
        // Cyrillic values and case.
        {{{"Окно", false}}, "пульт «окно» и окно3", "пульт «***» и окно3"},
        // What was put in is not looked at again.
        {{{"*", true}, {"ab", true}}, "ab*", "******"},
    };
    for (const TFilterCase& Case : Cases) {
        SCOPED_TRACE(Case.Message);
        TSecretFilter Filter;
        for (const auto& [Value, Secret] : Case.Values) {
            Filter.Add(QString::fromUtf8(Value), Secret);
        }
        EXPECT_EQ(Filter.Apply(QString::fromUtf8(Case.Message)).toStdString(),
                  std::string(Case.Filtered));
    }
}

TEST(SecretFilterTest, AValueAddedTwiceKeepsTheWiderRule) {
    TSecretFilter Filter;
    Filter.Add(QStringLiteral("horse"), false);
    Filter.Add(QStringLiteral("HORSE"), true);
    EXPECT_EQ(Filter.Apply(QStringLiteral("horses")), QStringLiteral("***s"));
}

struct TTlsCase {
    const char* Host;
    const char* HostAddr;
    const char* Given;
    const char* Mode; // what the desk adds ("" nothing)
    bool Weak;
};

TEST(DeskTlsTest, ARemoteServerIsAskedForVerifyFullAndAWeakerModeIsTold) {
    // Host forms × given modes.
    const char* LocalHosts[][2] = {
        {"", ""},
        {"/run/postgresql", ""},
        {"@abstract", ""},
        {"localhost", ""},
        {"LocalHost", ""},
        {"127.0.0.1", ""},
        {"127.45.6.7", ""},
        {"::1", ""},
        {"::ffff:127.0.0.1", ""},
        {"desk.example.org", "127.0.0.1"}, // hostaddr decides where the connection goes
        {"localhost,/tmp", ""},
        {"", "127.0.0.1,::1"},
    };
    const char* RemoteHosts[][2] = {
        {"desk.example.org", ""},
        {"10.0.0.5", ""},
        {"128.0.0.1", ""},
        {"::2", ""},
        {"localhost.example.org", ""},
        {"localhost", "10.0.0.5"},
        {"localhost,desk.example.org", ""},
        {"", "127.0.0.1,10.0.0.5"},
        {"run/postgresql", ""}, // a relative path is a host name to libpq
    };
    const char* Weaker[] = {"disable", "allow", "prefer", "require"};
    const char* Stronger[] = {"verify-ca", "verify-full"};
    std::vector<TTlsCase> Cases;
    for (const auto& Host : LocalHosts) {
        Cases.push_back({Host[0], Host[1], "", "", false});
        for (const char* Mode : Weaker) {
            Cases.push_back({Host[0], Host[1], Mode, "", false});
        }
        for (const char* Mode : Stronger) {
            Cases.push_back({Host[0], Host[1], Mode, "", false});
        }
    }
    for (const auto& Host : RemoteHosts) {
        Cases.push_back({Host[0], Host[1], "", "verify-full", false});
        for (const char* Mode : Weaker) {
            Cases.push_back({Host[0], Host[1], Mode, "", true});
        }
        for (const char* Mode : Stronger) {
            Cases.push_back({Host[0], Host[1], Mode, "", false});
        }
    }
    for (const TTlsCase& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Host) + " / " + Case.HostAddr + " / " + Case.Given);
        const TTlsChoice Choice =
            ChooseTls(QString::fromUtf8(Case.Host), QString::fromUtf8(Case.HostAddr),
                      QString::fromUtf8(Case.Given));
        EXPECT_EQ(Choice.Mode.toStdString(), std::string(Case.Mode));
        EXPECT_EQ(Choice.Weak, Case.Weak);
    }
}

QString ParamValue(const TDeskServer& Server, const char* Keyword) {
    QString Value;
    for (const auto& [Key, Text] : Server.Params()) {
        if (Key == Keyword) {
            Value = QString::fromUtf8(Text);
        }
    }
    return Value;
}

int ParamCount(const TDeskServer& Server, const char* Keyword) {
    int Count = 0;
    for (const auto& Pair : Server.Params()) {
        Count += Pair.first == Keyword;
    }
    return Count;
}

struct TParseCase {
    const char* Text;
    TDeskServer::TFault Fault;
};

TEST(DeskServerTest, AStringThatDoesNotParseGivesItsKindAndNothingOfItself) {
    using F = TDeskServer::TFault;
    const TParseCase Cases[] = {
        {"postgresql://tolmar_desk:50%off-S3cret@host/desk", F::BadPercent},
        {"postgresql://u:p%00ss@host/desk", F::BadPercent},
        {"postgresql://u@host/desk?sslmode=%zz", F::BadPercent},
        {"postgresql://u@host/desk?colour=blue", F::UnknownKeyword},
        {"postgresql://u@host/desk?sslmode", F::BadQuery},
        {"postgresql://u@host/desk?sslmode=a=b", F::BadQuery},
        {"postgresql://u@[::1/desk", F::BadUri},
        {"postgresql://u@[]/desk", F::BadUri},
        {"host=desk.example.org password=correct horse", F::MissingEquals},
        {"tolmar_desk", F::MissingEquals},
        {"host=desk password='correct horse", F::UnterminatedQuote},
        {"host=desk colour=blue", F::UnknownKeyword},
        {"host=desk sslmode=Verify-Full", F::BadSslMode},
        {"host=desk sslmode=bogus", F::BadSslMode},
    };
    for (const TParseCase& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        const TDeskServer Server = TDeskServer::Check(QString::fromUtf8(Case.Text));
        EXPECT_FALSE(Server.Valid());
        EXPECT_EQ(Server.FaultKind(), Case.Fault);
        EXPECT_TRUE(Server.Params().empty());
        const QString Line = Server.Fault();
        EXPECT_TRUE(
            Line.startsWith(QStringLiteral("Строка соединения в [desk] server не разбирается: ")))
            << Line.toStdString();
        for (const char* Part : {"S3cret", "horse", "colour", "host", "desk.", "bogus", "Verify",
                                 "tolmar_desk", "%00", "%zz", "::1"}) {
            EXPECT_FALSE(Line.contains(QString::fromUtf8(Part))) << Line.toStdString();
        }
    }
}

TEST(DeskServerTest, AStringThatParsesIsConnectedWithItsPairsAndTheDesksMode) {
    const TDeskServer Remote = TDeskServer::Check(
        QStringLiteral("hostaddr=10.0.0.5 host=desk.example.org dbname=tolmar_desk "
                       "user=tolmar_desk sslrootcert=/etc/tolmar-facematch/desk-ca.pem"));
    ASSERT_TRUE(Remote.Valid());
    EXPECT_EQ(ParamValue(Remote, "sslmode"), QStringLiteral("verify-full"));
    EXPECT_EQ(ParamValue(Remote, "hostaddr"), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(ParamValue(Remote, "sslrootcert"),
              QStringLiteral("/etc/tolmar-facematch/desk-ca.pem"));
    EXPECT_TRUE(Remote.Notes().isEmpty());

    // The URI form comes to the same pairs, percent-encoding undone.
    const TDeskServer Uri = TDeskServer::Check(
        QStringLiteral("postgresql://tolmar_desk:50%25off@desk.example.org:5433/tolmar%20desk"));
    ASSERT_TRUE(Uri.Valid());
    EXPECT_EQ(ParamValue(Uri, "password"), QStringLiteral("50%off"));
    EXPECT_EQ(ParamValue(Uri, "dbname"), QStringLiteral("tolmar desk"));
    EXPECT_EQ(ParamValue(Uri, "port"), QStringLiteral("5433"));
    EXPECT_EQ(ParamValue(Uri, "sslmode"), QStringLiteral("verify-full"));

    // A mode the string names is its own, once; a weaker one for a remote server is told.
    const TDeskServer Weak =
        TDeskServer::Check(QStringLiteral("host=desk.example.org sslmode=require"));
    ASSERT_TRUE(Weak.Valid());
    EXPECT_EQ(ParamCount(Weak, "sslmode"), 1);
    EXPECT_EQ(ParamValue(Weak, "sslmode"), QStringLiteral("require"));
    ASSERT_EQ(Weak.Notes().size(), 1);
    EXPECT_TRUE(Weak.Notes()[0].startsWith(
        QStringLiteral("Соединение со столом защищено слабее нужного (sslmode=require")))
        << Weak.Notes()[0].toStdString();

    // A server on this machine keeps libpq's default.
    const TDeskServer Local =
        TDeskServer::Check(QStringLiteral("host=/run/postgresql dbname=tolmar_desk"));
    ASSERT_TRUE(Local.Valid());
    EXPECT_EQ(ParamCount(Local, "sslmode"), 0);
    EXPECT_TRUE(Local.Notes().isEmpty());

    // A service may name any server: it counts as another machine.
    const TDeskServer Service = TDeskServer::Check(QStringLiteral("service=desk"));
    ASSERT_TRUE(Service.Valid());
    EXPECT_EQ(ParamValue(Service, "sslmode"), QStringLiteral("verify-full"));

    // A dbname holding '=' stays a name.
    const TDeskServer Name =
        TDeskServer::Check(QStringLiteral("host=127.0.0.1 dbname='host=10.0.0.5'"));
    ASSERT_TRUE(Name.Valid());
    EXPECT_EQ(ParamValue(Name, "dbname"), QStringLiteral("host=10.0.0.5"));
    EXPECT_EQ(ParamCount(Name, "host"), 1);
}

TEST(DeskServerTest, WithoutAHostTheEnvironmentsServerDecides) {
    const QByteArray Before = qgetenv("PGHOST");
    const bool Had = qEnvironmentVariableIsSet("PGHOST");
    qputenv("PGHOST", "desk.example.org");
    const TDeskServer Remote = TDeskServer::Check(QStringLiteral("dbname=tolmar_desk"));
    qunsetenv("PGHOST");
    const TDeskServer Socket = TDeskServer::Check(QStringLiteral("dbname=tolmar_desk"));
    if (Had) {
        qputenv("PGHOST", Before);
    }
    EXPECT_EQ(ParamValue(Remote, "sslmode"), QStringLiteral("verify-full"));
    EXPECT_EQ(ParamCount(Socket, "sslmode"), 0);
}

TEST(DeskServerTest, TheFilterTakesOutEveryValueInEveryFormItHadInTheString) {
    struct TCase {
        const char* Text;
        const char* Message;
        const char* Filtered;
    };
    const TCase Cases[] = {
        // Percent-encoded in the string, decoded by libpq; either may come back.
        {"postgresql://us%65r-m:50%25off-pw@hst-m:5433,h2-m:6000/db%20m",
         R"(role "user-m" "50%off-pw" "50%25off-pw" us%65r-m "hst-m" "h2-m" "hst-m,h2-m" )"
         R"(port 5433 "db m" db%20m)",
         R"(role "***" "***" "***" *** "***" "***" "***" port *** "***" ***)"},
        // Quoted with blanks and escapes.
        {R"(host=127.0.0.1 user='op m' password='it\'s pw-m' passfile=/tmp/pf-m)",
         R"(user "op m" pw 'it\'s pw-m' or it's pw-m, passfile "/tmp/pf-m" at "127.0.0.1")",
         R"(user "***" pw *** or ***, passfile "***" at "***")"},
        // File names and services.
        {"service=svc-m sslcert=/c-m.pem sslkey=/k-m.pem sslrootcert=/r-m.pem sslcrl=/l-m.pem",
         R"(definition of service "svc-m" not found; /c-m.pem /k-m.pem /r-m.pem /l-m.pem)",
         R"(definition of service "***" not found; *** *** *** ***)"},
        // Any other value given too, as a whole word.
        {"host=127.0.0.1 port=Zq application_name=app-m options='-c x=y'",
         R"(invalid integer value "Zq" for connection option "port"; app-m -c x=y)",
         R"(invalid integer value "***" for connection option "port"; *** ***)"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        const TDeskServer Server = TDeskServer::Check(QString::fromUtf8(Case.Text));
        ASSERT_TRUE(Server.Valid());
        EXPECT_EQ(Server.Filter().Apply(QString::fromUtf8(Case.Message)).toStdString(),
                  std::string(Case.Filtered));
    }
}

TEST(DeskServerTest, APasswordFileLibpqWouldWarnAboutIsPassedOverWithALineOfOurOwn) {
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString Folder = Dir.filePath(QStringLiteral("folder-pf"));
    ASSERT_TRUE(QDir().mkpath(Folder));
    const QString Open = Dir.filePath(QStringLiteral("open-pf"));
    const QString Owned = Dir.filePath(QStringLiteral("owned-pf"));
    for (const QString& Path : {Open, Owned}) {
        QFile File(Path);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write("*:*:*:*:pw\n");
    }
    ASSERT_EQ(chmod(Open.toLocal8Bit().constData(), 0644), 0);
    ASSERT_EQ(chmod(Owned.toLocal8Bit().constData(), 0600), 0);
    struct TCase {
        QString PassFile;
        const char* Password;
        bool PassedOver;
    };
    const TCase Cases[] = {
        {Folder, "", true},
        {Open, "", true},
        {Owned, "", false},
        {Dir.filePath(QStringLiteral("missing-pf")), "", false},
        // With a password in the string libpq never reads the file.
        {Folder, "pw", false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.PassFile.toStdString() + " " + Case.Password);
        QString Text = QStringLiteral("host=127.0.0.1 passfile='%1'").arg(Case.PassFile);
        if (*Case.Password != '\0') {
            Text += QStringLiteral(" password=") + QString::fromUtf8(Case.Password);
        }
        const TDeskServer Server = TDeskServer::Check(Text);
        ASSERT_TRUE(Server.Valid());
        EXPECT_EQ(ParamValue(Server, "passfile") != Case.PassFile, Case.PassedOver);
        EXPECT_EQ(Server.Notes().size(), Case.PassedOver ? 1 : 0);
        for (const QString& Note : Server.Notes()) {
            EXPECT_TRUE(
                Note.startsWith(QStringLiteral("Файл паролей из [desk] server не читается")))
                << Note.toStdString();
            EXPECT_FALSE(Note.contains(QStringLiteral("-pf"))) << Note.toStdString();
        }
        if (Case.PassedOver) {
            struct stat Status {};
            EXPECT_NE(stat(ParamValue(Server, "passfile").toLocal8Bit().constData(), &Status), 0);
        }
    }
}

} // namespace
