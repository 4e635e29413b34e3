#pragma once

#include "console/app/console_app.h"
#include "console/form_aids.h"
#include "console/main_form.h"
#include "console/widgets/text.h"
#include "console/widgets/circle.h"
#include "identity/kiosk_facematch.h"
#include "identity/lang_manager.h"
#include "kiosk/execute_thread.h"
#include "kiosk/task.h"
#include "logging/level_sink.h"
#include "logging/log_manager.h"
#include "platform/app_paths.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

// The one application object of a test process (offscreen platform).
//
// It also reads one JPEG on the main thread: the leak checker of AddressSanitizer (GCC 12's
// runtime on glibc 2.36) crashes at the process's end ("Tracer caught signal 11") on the main
// thread's dynamic TLS when the JPEG reader was used only by other threads (the window decodes
// photos on its pool). The program itself ends with _exit and is never checked there.
inline void EnsureApplication() {
    if (QCoreApplication::instance() == nullptr) {
        static int Argc = 1;
        static char Name[] = "console_tests";
        static char* Argv[] = {Name, nullptr};
        new QApplication(Argc, Argv);
        QImage Pixel(1, 1, QImage::Format_RGB32);
        Pixel.fill(Qt::white);
        QByteArray Jpeg;
        QBuffer Buffer(&Jpeg);
        Buffer.open(QIODevice::WriteOnly);
        Pixel.save(&Buffer, "JPEG");
        (void)QImage::fromData(Jpeg);
    }
}

// One of the window's own controls, found by its name as a view test finds it: what the window
// shows (photos, captions, colours, places), never what it decides.
template <class T> T* Part(const QObject& Window, const char* Name) {
    return Window.findChild<T*>(QString::fromLatin1(Name));
}

// The operator buttons' captions, in button order.
inline QList<TText*> ButtonCaptions(const QObject& Window) {
    QList<TText*> Captions;
    for (int I = 0;; ++I) {
        TText* Caption = Window.findChild<TText*>(QStringLiteral("OperatorText%1").arg(I));
        if (Caption == nullptr) {
            return Captions;
        }
        Captions.append(Caption);
    }
}

// The kiosks' circles by handle (0, 1, 2, ... in the order they were made).
inline QList<TCircle*> CirclesOf(const QObject& Window) {
    const QList<TCircle*> Found =
        Window.findChildren<TCircle*>(QString(), Qt::FindDirectChildrenOnly);
    QList<TCircle*> Circles(Found.size(), nullptr);
    for (TCircle* Circle : Found) {
        const int Handle = Circle->objectName().mid(6).toInt(); // "Circle17"
        if (Handle >= 0 && Handle < Circles.size()) {
            Circles[Handle] = Circle;
        }
    }
    return Circles;
}

// Runs the event loop until Condition holds or TimeoutMs pass; returns Condition().
template <class F> bool WaitFor(F Condition, int TimeoutMs = 5000) {
    QElapsedTimer Timer;
    Timer.start();
    while (!Condition() && Timer.elapsed() < TimeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return Condition();
}

// The window prepares a task's photos away from its thread, so a task's photos and decision
// controls come a moment after the task. Runs the event loop until no preparation is under way
// (the task on display and the next ones have their photos, or are known to have none).
inline bool PhotosSettled(const TMainForm& W, int TimeoutMs = 20000) {
    return WaitFor(
        [&] {
            const TTaskPhotos* Photos = W.PhotoPreparation();
            return Photos == nullptr || Photos->Idle();
        },
        TimeoutMs);
}

// A left click near the top-left corner of a control, as the mouse delivers it.
inline void Click(QWidget* Control) {
    QMouseEvent Press(QEvent::MouseButtonPress, QPointF(2, 2), Control->mapToGlobal(QPointF(2, 2)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent Release(QEvent::MouseButtonRelease, QPointF(2, 2),
                        Control->mapToGlobal(QPointF(2, 2)), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(Control, &Press);
    QCoreApplication::sendEvent(Control, &Release);
}

// Waits out the operator aids' guard after a task came on display: a key or click decides only
// once the task has been on display that long.
inline void PastGuard() {
    QThread::msleep(TFormAids::KEY_GUARD_MS + 50);
}

// A JPEG of one colour, as Base64 text.
inline QString JpegBase64(QColor Color, int W, int H) {
    QImage Image(W, H, QImage::Format_RGB32);
    Image.fill(Color);
    QByteArray Bytes;
    QBuffer Buffer(&Bytes);
    Buffer.open(QIODevice::WriteOnly);
    Image.save(&Buffer, "JPEG");
    return QString::fromLatin1(Bytes.toBase64());
}

// The "data" of a task with two photos.
inline QString TwoPhotos(int W1 = 30, int H1 = 40, int W2 = 20, int H2 = 50) {
    return QStringLiteral("{\"images\":[\"%1\",\"%2\"]}")
        .arg(JpegBase64(Qt::red, W1, H1), JpegBase64(Qt::blue, W2, H2));
}

inline std::unique_ptr<TTask> MakeTask(const QString& Id, bool Matched = true,
                                       const QString& Value = TwoPhotos(),
                                       const QString& Name = QStringLiteral("Иванов Иван")) {
    auto Task = std::make_unique<TTask>();
    Task->Id = Id;
    Task->Name = Name;
    Task->Matched = Matched;
    Task->Value = Value;
    return Task;
}

// The polling thread of the program the last MakeForm started, for tests that watch it stop.
inline TExecuteThread* ExecuteThread = nullptr;

// A program folder of its own (settings, staff list, window-state file, logs beside a pretend
// executable) and a main window made in it.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        ASSERT_TRUE(Dir.isValid());
        Platform::SetExecutableFilePathForTesting(Dir.filePath(QStringLiteral("tolmar_facematch")));
    }

    void TearDown() override {
        DestroyForm();
        Platform::SetExecutableFilePathForTesting(QString());
    }

    void WriteFile(const QString& Name, const QByteArray& Bytes) {
        QFile File(Dir.filePath(Name));
        ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(File.write(Bytes), Bytes.size());
    }
    QByteArray ReadFile(const QString& Name) {
        QFile File(Dir.filePath(Name));
        return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
    }

    // The program's start-up; the window it made.
    TMainForm& MakeForm() {
        App = std::make_unique<TConsoleApp>();
        // Each test process holds a lock of its own, so that parallel tests never meet.
        App->AppMutexName = QStringLiteral("tolmar-console-test-%1-%2")
                                .arg(QCoreApplication::applicationPid())
                                .arg(++Serial);
        App->Start();
        ExecuteThread = App->ExecuteThread.get();
        return *App->MainForm;
    }

    // Closes and destroys the window; the program frees the modules once polling has ended.
    void DestroyForm() {
        App.reset();
        ExecuteThread = nullptr;
    }

    // The messages logged so far, without their time stamps.
    QStringList Logged() const {
        QStringList Messages;
        if (App != nullptr && App->LogManager != nullptr) {
            for (const QString& Line : App->LogManager->LinesInMemory()) {
                Messages.append(Line.mid(20));
            }
        }
        return Messages;
    }

    QTemporaryDir Dir;
    // Every line with its level ("[T] " technical, "[O] " ordinary), from before the window on.
    TLevelSink Sink;
    std::unique_ptr<TConsoleApp> App;
    static inline int Serial = 0;
};

// A console whose logged-on user is operator 5 of a two-line staff list.
class OperatorConsoleTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        WriteFile(QStringLiteral("staff.txt"), "5=оператор\r\n7=Другой\r\n");
        qputenv("USERNAME", "Оператор");
    }
    void TearDown() override {
        qunsetenv("USERNAME");
        DestroyForm();
        ConsoleTest::TearDown();
    }
};
