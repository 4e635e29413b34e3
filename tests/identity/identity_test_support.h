#pragma once

#include "identity/lang_host.h"
#include "logging/level_sink.h"
#include "logging/log_manager.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// A program folder of its own: the settings file and logs/ beside a pretend executable.
class IdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Platform::SetExecutableFilePathForTesting(Dir.filePath(QStringLiteral("tolmar_facematch")));
    }
    void TearDown() override { Platform::SetExecutableFilePathForTesting(QString()); }

    QString Path(const QString& Name) const { return Dir.filePath(Name); }

    static void WriteFile(const QString& FileName, const QByteArray& Bytes) {
        // Makes the parent folder first, so a test may name a file in a subfolder that does not
        // exist yet.
        QDir().mkpath(QFileInfo(FileName).absolutePath());
        QFile File(FileName);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(File.write(Bytes), Bytes.size());
    }
    static QByteArray ReadFile(const QString& FileName) {
        QFile File(FileName);
        // A file that cannot be opened reads as empty, so this alone does not tell a missing file
        // from an empty one.
        return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
    }

    void WriteSettings(const QByteArray& Text) {
        WriteFile(Path(QStringLiteral("tolmar_facematch.ini")), Text);
    }

    // The log manager; make it after the settings are written.
    TLogManager& Log() {
        // Made on first use and then kept. A test that needs an empty log resets LogManager, and
        // the next call makes a new one.
        if (!LogManager)
            LogManager = std::make_unique<TLogManager>();
        return *LogManager;
    }

    // The messages logged so far, without their time stamps.
    QStringList Logged() {
        QStringList Messages;
        for (const QString& Line : Log().LinesInMemory())
            Messages.append(Line.mid(20));
        return Messages;
    }

    // Members are destroyed in reverse order: the log manager goes first, then the sink, and the
    // folder holding the log files last.
    QTemporaryDir Dir;
    // Every line with its level ("[T] " technical, "[O] " ordinary).
    TLevelSink Sink;
    std::unique_ptr<TLogManager> LogManager;
};

// Stand-ins for the window's controls, recording what the language manager does to them.
class TTextRecorder : public TTextControl {
public:
    void SetText(const QString& Value) override {
        Text = Value;
        // Counts every call, even one that sets the same text again, so needless updates show up.
        ++Changes;
    }
    QString Text;
    int Changes = 0;
};

class TPictureHolder : public TImageControl {
public:
    QImage Picture() const override { return Held; }
    void SetPicture(const QImage& Value) override { Held = Value; }
    QImage Held;
};

class TImageRecorder : public TLangImage {
public:
    QImage Picture() const override { return Held; }
    void SetPicture(const QImage& Value) override { Held = Value; }
    void SetHeight(float Value) override { H = Value; }
    void SetWidth(float Value) override { W = Value; }
    float Height() const override { return H; }
    void SetPosition(float AX, float AY) override {
        X = AX;
        Y = AY;
    }
    void SetTag(int Value) override { TagValue = Value; }
    int Tag() const override { return TagValue; }
    void SetTagString(const QString& Value) override { TagText = Value; }
    QString TagString() const override { return TagText; }
    void SetOnClick(TEvent Handler) override { OnClick = std::move(Handler); }
    void SetOnPress(TEvent Handler) override { OnPress = std::move(Handler); }
    void SetShadow(float AOpacity, float ASoftness) override {
        ShadowOpacity = AOpacity;
        ShadowSoftness = ASoftness;
    }

    QImage Held;
    // Position and tag start at -1, so an image nobody placed or tagged differs from one set to 0.
    float H = 0, W = 0, X = -1, Y = -1;
    int TagValue = -1;
    QString TagText;
    TEvent OnClick, OnPress;
    float ShadowOpacity = 0, ShadowSoftness = 0;
};

class TLayoutRecorder : public TLangLayout {
public:
    TLayoutRecorder(float AWidth, float AHeight) : W(AWidth), H(AHeight) {}
    float Width() const override { return W; }
    float Height() const override { return H; }
    TLangImage* CreateImage() override {
        // Each image is allocated on its own, so the pointers handed out stay valid when the
        // vector grows.
        Images.push_back(std::make_unique<TImageRecorder>());
        return Images.back().get();
    }
    // at() throws on a bad index, so a missing image fails the test instead of reading past the
    // end.
    TImageRecorder& Image(size_t Index) { return *Images.at(Index); }

    float W, H;
    std::vector<std::unique_ptr<TImageRecorder>> Images;
};

class THostRecorder : public TLangHost {
public:
    void ShowLogo(int Index) override { Logos.push_back(Index); }
    void SetLangTimerTag(int Tag) override { TimerTag = Tag; }
    void StartLangTimer() override { ++TimerStarts; }
    // Keeps the sender's address, which is good for comparison only while the layout that owns the
    // image lives.
    void ButtonPress(TLangImage& Sender) override { Pressed.push_back(&Sender); }

    std::vector<int> Logos;
    int TimerTag = 0;
    int TimerStarts = 0;
    std::vector<TLangImage*> Pressed;
};
