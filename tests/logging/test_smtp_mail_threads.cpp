// Technical lines logged from several threads at once: one mail at a time, one burst count.

#include "smtp_mail_fixture.h"

#include <thread>
#include <vector>

TEST_F(SmtpMailTest, ThreadsShareOneBurstAndMailOneAtATime) {
    StartServer();
    WriteSettings(TMailSettings());
    TLogManager Log;
    const QDateTime Fixed(QDate(2026, 12, 14), QTime(9, 5, 7));
    Log.SetClock([Fixed] { return Fixed; });

    std::vector<std::thread> Threads;
    for (int Thread = 0; Thread < 3; ++Thread)
        Threads.emplace_back([&Log, Thread] {
            for (int Line = 0; Line < 3; ++Line)
                Log.WriteToLog(QStringLiteral("Сбой в потоке %1, строка %2").arg(Thread).arg(Line),
                               true);
        });
    for (std::thread& Thread : Threads)
        Thread.join();
    Log.WaitForMail();

    // Nine technical lines in one burst: four mails, one "many faults", nothing more.
    QStringList Subjects = SmtpMailTest::Subjects(Server.Mails());
    Subjects.sort();
    const QString Short = QStringLiteral("Касса-7 - ");
    EXPECT_EQ(Subjects, QStringList({Short + QStringLiteral("Множественные ошибки в сервисе"),
                                     Short + QStringLiteral("требует внимания"),
                                     Short + QStringLiteral("требует внимания"),
                                     Short + QStringLiteral("требует внимания"),
                                     Short + QStringLiteral("требует внимания")}));
    EXPECT_EQ(Server.Connections(), 5);
    EXPECT_EQ(Log.LinesInMemory().size(), 9); // no failure lines
}
