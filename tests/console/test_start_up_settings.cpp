// The program's start-up reads the settings file once and hands each module its keys.
#include "console_test_support.h"
#include "platform/http_client.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Counts the opens of one file, by anyone, from its making on (inotify). Closes are watched
// too: the kernel folds identical events that follow each other unread into one, and a close
// between two opens keeps them apart.
class TOpenCounter {
public:
    explicit TOpenCounter(const QString& Path) : Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (Fd >= 0) {
            Watch = ::inotify_add_watch(Fd, QFile::encodeName(Path).constData(),
                                        IN_OPEN | IN_CLOSE_NOWRITE | IN_CLOSE_WRITE);
        }
    }
    ~TOpenCounter() {
        if (Fd >= 0) {
            ::close(Fd);
        }
    }
    TOpenCounter(const TOpenCounter&) = delete;
    TOpenCounter& operator=(const TOpenCounter&) = delete;

    bool Watching() const { return Fd >= 0 && Watch >= 0; }
    // The opens reported since the last call.
    int Opens() {
        int Count = 0;
        alignas(inotify_event) char Buffer[4096];
        for (;;) {
            const ssize_t Got = ::read(Fd, Buffer, sizeof Buffer);
            if (Got <= 0) {
                return Count;
            }
            for (ssize_t At = 0; At < Got;) {
                const auto* Event = reinterpret_cast<const inotify_event*>(Buffer + At);
                Count += (Event->mask & IN_OPEN) != 0 ? 1 : 0;
                At += static_cast<ssize_t>(sizeof(inotify_event) + Event->len);
            }
        }
    }

private:
    int Fd = -1;
    int Watch = -1;
};

class StartUpSettingsTest : public ConsoleTest {
protected:
    void TearDown() override {
        ConsoleTest::TearDown();
        Platform::THttpClient::SetKioskProxy(QString());
    }
};

TEST_F(StartUpSettingsTest, TheFileIsOpenedOnceAndEachModuleGetsItsKeys) {
    WriteFile(QStringLiteral("kiosks.xml"), "<kiosks></kiosks>");
    WriteFile(QStringLiteral("tolmar_facematch.ini"),
              "[setup]\r\nplay_sound=0\r\nup_to_break=1\r\n"
              "[operator]\r\nwait_warn_s=7\r\nwait_alarm_s=9\r\nkiosk_offline_s=11\r\n"
              "[translations]\r\nenabled=0\r\nfilename=/nowhere/tr.xml\r\n"
              "[facematch]\r\nmode=auto\r\nhost=127.0.0.1\r\nport=4242\r\n"
              "[kiosks]\r\nrequest_threads=1\r\npoll_pause_ms=70000\r\ncafile=/nowhere/ca.pem\r\n"
              "proxy=http://127.0.0.1:9\r\n");
    TOpenCounter Counter(Dir.filePath(QStringLiteral("tolmar_facematch.ini")));
    ASSERT_TRUE(Counter.Watching());

    TMainForm& W = MakeForm();
    EXPECT_EQ(Counter.Opens(), 1);

    // The window: the sound and the aids.
    EXPECT_FALSE(W.PlaysSound());
    EXPECT_TRUE(W.Aids.Enabled);
    EXPECT_EQ(W.Aids.WaitWarnS, 7);
    EXPECT_EQ(W.Aids.WaitAlarmS, 9);
    // The log: where the mail reads its recipients anew.
    EXPECT_EQ(App->LogManager->IniFileName, Dir.filePath(QStringLiteral("tolmar_facematch.ini")));
    // The language manager names the file it was given.
    EXPECT_TRUE(Logged().contains(QStringLiteral("Путь к файлу перевода: /nowhere/tr.xml")))
        << Logged().join(QLatin1Char('|')).toStdString();
    // The face-match client.
    EXPECT_TRUE(App->KioskFacematch->IsEnabled());
    EXPECT_EQ(App->KioskFacematch->GetBaseURL(), QStringLiteral("http://127.0.0.1:4242/"));
    // The polling thread and the kiosks' proxy; the offline watch comes from the aids.
    EXPECT_TRUE(App->ExecuteThread->RequestThreads);
    EXPECT_EQ(App->ExecuteThread->PollPauseMs, 60000);
    EXPECT_EQ(App->ExecuteThread->KioskCaFile, QStringLiteral("/nowhere/ca.pem"));
    EXPECT_EQ(App->ExecuteThread->KioskOfflineS, 11);
    EXPECT_EQ(Platform::THttpClient::KioskProxy(), QByteArray("http://127.0.0.1:9"));
}

// No settings file: every module starts with its defaults, and nothing else opens one.
TEST_F(StartUpSettingsTest, WithoutAFileEveryModuleHasItsDefaults) {
    WriteFile(QStringLiteral("kiosks.xml"), "<kiosks></kiosks>");
    TMainForm& W = MakeForm();
    EXPECT_TRUE(W.PlaysSound());
    EXPECT_TRUE(W.Aids.Enabled);
    EXPECT_EQ(W.Aids.WaitWarnS, 60);
    EXPECT_FALSE(App->KioskFacematch->IsEnabled());
    EXPECT_EQ(App->KioskFacematch->GetBaseURL(), QStringLiteral("http://localhost:12347/"));
    EXPECT_FALSE(App->ExecuteThread->RequestThreads);
    EXPECT_EQ(App->ExecuteThread->PollPauseMs, 0);
    EXPECT_EQ(App->ExecuteThread->KioskOfflineS, 300);
    EXPECT_TRUE(Platform::THttpClient::KioskProxy().isEmpty());
    EXPECT_EQ(App->Desk, nullptr);
}

} // namespace
