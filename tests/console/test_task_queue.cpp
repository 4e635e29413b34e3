// The task queue and what the window shows for it.

#include "console_test_support.h"

#include "console/widgets/callout_rectangle.h"
#include "console/widgets/image.h"
#include "console/widgets/media_player.h"
#include "console/widgets/rectangle.h"
#include "console/widgets/text.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_test_support.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtMath>

namespace {

struct TStep {
    char Op;        // 'A' add, 'C' clear
    const char* Id; // task id
    bool Matched;   // for 'A'
    bool Photos;    // for 'A': the task's data holds two photos
};

struct TQueueCase {
    const char* Name;
    std::vector<TStep> Steps;
    const char* ShownId; // nullptr: empty display
    quint32 Fill;
    bool ControlsShown;
    int Remaining;
};

class TaskQueueTest : public ConsoleTest, public ::testing::WithParamInterface<TQueueCase> {};

TEST_P(TaskQueueTest, DisplayFollowsTheOldestTask) {
    const TQueueCase& Case = GetParam();
    TMainForm& W = MakeForm();
    auto Kiosk = std::make_shared<TKiosk>(W.Host());
    Kiosk->Name = QStringLiteral("Киоск 1");
    int Serial = 0;
    for (const TStep& S : Case.Steps) {
        if (S.Op == 'A') {
            auto Task = MakeTask(QString::fromUtf8(S.Id), S.Matched,
                                 S.Photos ? TwoPhotos() : QStringLiteral("{\"images\":[]}"),
                                 QStringLiteral("Клиент %1").arg(++Serial));
            Task->Kiosk = Kiosk.get();
            W.AddTask(std::move(Task));
        } else {
            W.ClearTask({Kiosk.get(), QString::fromUtf8(S.Id)});
        }
        ASSERT_TRUE(PhotosSettled(W));
    }
    EXPECT_EQ(static_cast<int>(W.Tasks.size()), Case.Remaining);
    EXPECT_EQ(W.FillColor(), Case.Fill);
    EXPECT_EQ(Part<TText>(W, "ScreenUpdateText")->FontColor(), Case.Fill);
    if (Case.ShownId == nullptr) {
        EXPECT_EQ(W.windowTitle(), W.BaseCaption);
        EXPECT_EQ(W.ActiveTask, nullptr);
        EXPECT_EQ(Part<TText>(W, "NameText")->Text(), QString());
    } else {
        EXPECT_EQ(W.windowTitle(), W.BaseCaption + QStringLiteral(": Киоск 1 задание ") +
                                       QString::fromUtf8(Case.ShownId));
        ASSERT_NE(W.ActiveTask, nullptr);
        EXPECT_EQ(W.ActiveTask, W.Tasks.front().second.get());
        EXPECT_EQ(Part<TText>(W, "NameText")->Text(), W.ActiveTask->Name);
    }
    for (TControl* C : std::initializer_list<TControl*>{
             Part<TImage>(W, "CameraImage"), Part<TImage>(W, "PassportImage"),
             Part<TRectangle>(W, "AcceptRect"), Part<TRectangle>(W, "RejectRect")}) {
        EXPECT_EQ(C->isVisibleTo(&W), Case.ControlsShown) << C->objectName().toStdString();
    }
}

const quint32 EMPTY = TMainForm::FILL_EMPTY;
const quint32 YES = TMainForm::FILL_MATCHED;
const quint32 NO = TMainForm::FILL_NOT_MATCHED;

INSTANTIATE_TEST_SUITE_P(
    Sequences, TaskQueueTest,
    ::testing::Values(
        TQueueCase{"Nothing", {}, nullptr, EMPTY, false, 0},
        TQueueCase{"OneMatched", {{'A', "1", true, true}}, "1", YES, true, 1},
        TQueueCase{"OneNotMatched", {{'A', "1", false, true}}, "1", NO, true, 1},
        TQueueCase{
            "SecondWaits", {{'A', "1", true, true}, {'A', "2", false, true}}, "1", YES, true, 2},
        TQueueCase{"ClearShownShowsNext",
                   {{'A', "1", true, true}, {'A', "2", false, true}, {'C', "1", 0, 0}},
                   "2",
                   NO,
                   true,
                   1},
        TQueueCase{"ClearWaitingChangesNothing",
                   {{'A', "1", true, true}, {'A', "2", false, true}, {'C', "2", 0, 0}},
                   "1",
                   YES,
                   true,
                   1},
        TQueueCase{"ClearLastEmpties",
                   {{'A', "1", true, true}, {'C', "1", 0, 0}},
                   nullptr,
                   EMPTY,
                   false,
                   0},
        TQueueCase{"ClearUnknownId", {{'A', "1", true, true}, {'C', "9", 0, 0}}, "1", YES, true, 1},
        TQueueCase{"DuplicateIdClearsFirstOnly",
                   {{'A', "1", true, true}, {'A', "1", false, true}, {'C', "1", 0, 0}},
                   "1",
                   NO,
                   true,
                   1},
        TQueueCase{"IdsIgnoreLetterCase",
                   {{'A', "ab", true, true}, {'C', "AB", 0, 0}},
                   nullptr,
                   EMPTY,
                   false,
                   0},
        TQueueCase{"CyrillicIdsIgnoreLetterCase",
                   {{'A', "задание", true, true}, {'C', "ЗАДАНИЕ", 0, 0}},
                   nullptr,
                   EMPTY,
                   false,
                   0},
        TQueueCase{"WithoutPhotosOnlyNamed", {{'A', "1", true, false}}, "1", YES, false, 1},
        TQueueCase{"NamedOnlyThenFull",
                   {{'A', "1", false, false}, {'A', "2", true, true}, {'C', "1", 0, 0}},
                   "2",
                   YES,
                   true,
                   1}),
    [](const ::testing::TestParamInfo<TQueueCase>& Info) { return std::string(Info.param.Name); });

class TaskDisplayTest : public ConsoleTest {};

TEST_F(TaskDisplayTest, StartsEmptyWithTheBaseTitle) {
    qputenv("USERNAME", "Оператор");
    TMainForm& W = MakeForm();
    EXPECT_EQ(W.BaseCaption, QStringLiteral("Толмар – модуль подтверждения личности (Оператор)"));
    EXPECT_EQ(W.windowTitle(), W.BaseCaption);
    EXPECT_EQ(W.FillColor(), TMainForm::FILL_EMPTY);
    EXPECT_FALSE(Part<TCalloutRectangle>(W, "CalloutRect")->isVisibleTo(&W));
    qunsetenv("USERNAME");
}

TEST_F(TaskDisplayTest, BothPhotosShownInTheirImages) {
    TMainForm& W = MakeForm();
    W.AddTask(MakeTask(QStringLiteral("5"), true, TwoPhotos(30, 40, 20, 50)));
    ASSERT_TRUE(PhotosSettled(W));
    EXPECT_EQ(Part<TImage>(W, "CameraImage")->Picture().size(), QSize(30, 40));
    EXPECT_EQ(Part<TImage>(W, "PassportImage")->Picture().size(), QSize(20, 50));
    // Camera photo red, passport photo blue (JPEG keeps them close).
    EXPECT_GT(QColor(Part<TImage>(W, "CameraImage")->Picture().pixel(15, 20)).red(), 200);
    EXPECT_GT(QColor(Part<TImage>(W, "PassportImage")->Picture().pixel(10, 25)).blue(), 200);
}

// A photo larger than the screen is decoded no larger than the screen, yet large enough that
// the window, enlarged after the photo came, never shows it blown up from a smaller picture.
TEST_F(TaskDisplayTest, PhotoStaysSharpWhenTheWindowGrowsAfterIt) {
    TMainForm& W = MakeForm();
    const QScreen* Screen = QGuiApplication::primaryScreen();
    ASSERT_NE(Screen, nullptr);
    const QSize Full = Screen->geometry().size();
    const QSize Photo(Full.width() + 200, Full.height() * 2);
    W.showNormal();
    W.resize(Full / 3);
    W.FormResize(&W);
    // An earlier task shown in the small window: the photo frames have their small size.
    W.AddTask(MakeTask(QStringLiteral("4")));
    ASSERT_TRUE(WaitFor([&] { return Part<TImage>(W, "CameraImage")->height() >= 16; }));
    ASSERT_LT(Part<TImage>(W, "CameraImage")->height(), Full.height() / 2);
    W.ClearTask({nullptr, QStringLiteral("4")});
    W.AddTask(
        MakeTask(QStringLiteral("5"), true, TwoPhotos(Photo.width(), Photo.height(), 40, 50)));
    ASSERT_TRUE(WaitFor([&] { return Part<TImage>(W, "CameraImage")->Picture().width() != 30; }));
    const QSize Decoded = Part<TImage>(W, "CameraImage")->Picture().size();
    EXPECT_LE(Decoded.height(), qCeil(Full.height() * W.devicePixelRatioF()));
    EXPECT_LT(Decoded.width(), Photo.width());
    // A small photo is never enlarged by decoding.
    EXPECT_EQ(Part<TImage>(W, "PassportImage")->Picture().size(), QSize(40, 50));
    W.resize(Full);
    W.FormResize(&W);
    ASSERT_TRUE(
        WaitFor([&] { return Part<TImage>(W, "CameraImage")->height() > Full.height() / 2; }));
    const QSize Frame = Part<TImage>(W, "CameraImage")->size() * W.devicePixelRatioF();
    const QSize Drawn = Decoded.scaled(Frame, Qt::KeepAspectRatio);
    EXPECT_LE(Drawn.width(), Decoded.width()) << "frame " << Frame.width() << "x" << Frame.height();
    EXPECT_LE(Drawn.height(), Decoded.height());
}

// Every task's photos are prepared away from the window: the task comes on display at once
// with its title, name and colour, and its photos, decision controls and sound come together
// once they are ready; until then it cannot be decided.
TEST_F(TaskDisplayTest, PhotosComeOnceReadyWithTheControlsAndTheSound) {
    KioskTest::TTestServer Server;
    TMainForm& W = MakeForm();
    W.show();
    auto Kiosk = std::make_shared<TKiosk>(W.Host());
    Kiosk->Name = QStringLiteral("Киоск 1");
    Kiosk->URL = Server.Url();
    auto Task = MakeTask(QStringLiteral("5"), false, TwoPhotos(30, 40, 20, 50));
    Task->Kiosk = Kiosk.get();
    W.AddTask(std::move(Task));
    EXPECT_EQ(W.windowTitle(), W.BaseCaption + QStringLiteral(": Киоск 1 задание 5"));
    EXPECT_EQ(Part<TText>(W, "NameText")->Text(), QStringLiteral("Иванов Иван"));
    EXPECT_EQ(W.FillColor(), TMainForm::FILL_NOT_MATCHED);
    for (TControl* C : std::initializer_list<TControl*>{
             Part<TImage>(W, "CameraImage"), Part<TImage>(W, "PassportImage"),
             Part<TRectangle>(W, "AcceptRect"), Part<TRectangle>(W, "RejectRect")}) {
        EXPECT_FALSE(C->isVisibleTo(&W)) << C->objectName().toStdString();
    }
    EXPECT_EQ(Part<TMediaPlayer>(W, "MediaPlayer")->PlayRequests(), 0);
    W.SendAction(QStringLiteral("reject"), QString());
    EXPECT_EQ(Server.RequestCount(), 0);
    ASSERT_TRUE(WaitFor([&] { return Part<TRectangle>(W, "RejectRect")->isVisibleTo(&W); }));
    EXPECT_TRUE(Part<TImage>(W, "CameraImage")->isVisibleTo(&W));
    EXPECT_TRUE(Part<TImage>(W, "PassportImage")->isVisibleTo(&W));
    EXPECT_TRUE(Part<TRectangle>(W, "AcceptRect")->isVisibleTo(&W));
    EXPECT_EQ(Part<TImage>(W, "CameraImage")->Picture().size(), QSize(30, 40));
    EXPECT_EQ(Part<TImage>(W, "PassportImage")->Picture().size(), QSize(20, 50));
    EXPECT_EQ(Part<TMediaPlayer>(W, "MediaPlayer")->PlayRequests(), 1);
    ASSERT_TRUE(PhotosSettled(W));
    EXPECT_EQ(Part<TMediaPlayer>(W, "MediaPlayer")->PlayRequests(), 1);
}

// A photo too large to decode at once is decoded away from the window: meanwhile no decision
// control is on the screen; then the photo, the controls and the sound come together.
TEST_F(TaskDisplayTest, HugePhotoIsDecodedAwayFromTheWindow) {
    TMainForm& W = MakeForm();
    W.AddTask(MakeTask(QStringLiteral("5"), true, TwoPhotos(3000, 3000, 40, 50)));
    EXPECT_FALSE(Part<TRectangle>(W, "RejectRect")->isVisibleTo(&W));
    EXPECT_EQ(Part<TMediaPlayer>(W, "MediaPlayer")->PlayRequests(), 0);
    ASSERT_TRUE(WaitFor([&] { return Part<TRectangle>(W, "RejectRect")->isVisibleTo(&W); }, 20000));
    EXPECT_EQ(Part<TMediaPlayer>(W, "MediaPlayer")->PlayRequests(), 1);
    const QSize Decoded = Part<TImage>(W, "CameraImage")->Picture().size();
    EXPECT_GT(Decoded.width(), 0);
    EXPECT_LT(Decoded.width(), 3000);
    EXPECT_EQ(Part<TImage>(W, "PassportImage")->Picture().size(), QSize(40, 50));
}

TEST_F(TaskDisplayTest, UndecodablePhotoLeavesThePictureAndShowsTheRest) {
    TMainForm& W = MakeForm();
    W.AddTask(MakeTask(
        QStringLiteral("5"), true,
        QStringLiteral("{\"images\":[\"%1\",\"not a photo\"]}").arg(JpegBase64(Qt::red, 8, 8))));
    ASSERT_TRUE(PhotosSettled(W));
    EXPECT_EQ(Part<TImage>(W, "CameraImage")->Picture().size(), QSize(8, 8));
    EXPECT_TRUE(Part<TImage>(W, "PassportImage")->Picture().isNull());
    EXPECT_TRUE(Part<TRectangle>(W, "RejectRect")->isVisibleTo(&W));
}

// The next customer's photo that cannot be decoded must not leave the previous customer's
// picture in its frame.
TEST_F(TaskDisplayTest, UndecodablePhotoNeverShowsThePreviousCustomer) {
    TMainForm& W = MakeForm();
    W.AddTask(MakeTask(QStringLiteral("A"), true, TwoPhotos(30, 40, 20, 50)));
    ASSERT_TRUE(PhotosSettled(W));
    ASSERT_EQ(Part<TImage>(W, "PassportImage")->Picture().size(), QSize(20, 50));
    ASSERT_EQ(Part<TImage>(W, "CameraImage")->Picture().size(), QSize(30, 40));
    const struct {
        const char* Name;
        QString Camera;
        QString Passport;
    } Cases[] = {
        {"passport", JpegBase64(Qt::green, 8, 8), QStringLiteral("not a photo")},
        {"camera", QStringLiteral("bm90IGEgcGhvdG8="), JpegBase64(Qt::green, 8, 8)},
    };
    QString Previous = QStringLiteral("A");
    int Next = 0;
    for (const auto& Case : Cases) {
        const QString Id = QString::number(++Next);
        W.AddTask(MakeTask(
            Id, true,
            QStringLiteral("{\"images\":[\"%1\",\"%2\"]}").arg(Case.Camera, Case.Passport)));
        W.ClearTask({nullptr, Previous});
        Previous = Id;
        ASSERT_TRUE(PhotosSettled(W));
        ASSERT_NE(W.ActiveTask, nullptr) << Case.Name;
        ASSERT_EQ(W.ActiveTask->Id, Id) << Case.Name;
        const TImage* Broken = Case.Passport.startsWith(u'n') ? Part<TImage>(W, "PassportImage")
                                                              : Part<TImage>(W, "CameraImage");
        const TImage* Good = Broken == Part<TImage>(W, "PassportImage")
                                 ? Part<TImage>(W, "CameraImage")
                                 : Part<TImage>(W, "PassportImage");
        EXPECT_TRUE(Broken->Picture().isNull()) << Case.Name;
        EXPECT_EQ(Good->Picture().size(), QSize(8, 8)) << Case.Name;
        EXPECT_TRUE(Part<TRectangle>(W, "RejectRect")->isVisibleTo(&W)) << Case.Name;
    }
}

TEST_F(TaskDisplayTest, ValueThatIsNotJsonKeepsControlsAsTheyWere) {
    TMainForm& W = MakeForm();
    W.AddTask(MakeTask(QStringLiteral("1"), false, QStringLiteral("<html>")));
    ASSERT_TRUE(PhotosSettled(W));
    EXPECT_EQ(Part<TText>(W, "NameText")->Text(), QStringLiteral("Иванов Иван"));
    EXPECT_EQ(W.FillColor(), TMainForm::FILL_NOT_MATCHED);
    EXPECT_FALSE(Part<TRectangle>(W, "RejectRect")->isVisibleTo(&W));
    EXPECT_EQ(Part<TMediaPlayer>(W, "MediaPlayer")->PlayRequests(), 0);
    EXPECT_FALSE(Logged().join(u'\n').contains(QStringLiteral("Ошибка парсинга JSON")));
}

// A task without photos after one with photos: the other customer's photos must not stay on
// screen beside its name, and it cannot be decided; its kiosk can still withdraw it.
TEST_F(TaskDisplayTest, TaskWithoutPhotosShowsNoneOfThePreviousOnesAndCannotBeDecided) {
    KioskTest::TTestServer Server;
    TMainForm& W = MakeForm();
    W.show();
    auto Kiosk = std::make_shared<TKiosk>(W.Host());
    Kiosk->Name = QStringLiteral("Киоск 1");
    Kiosk->URL = Server.Url();
    auto A = MakeTask(QStringLiteral("A"), true, TwoPhotos(), QStringLiteral("Первый Клиент"));
    auto B = MakeTask(QStringLiteral("B"), false, QStringLiteral("{}"), QStringLiteral("Второй"));
    A->Kiosk = B->Kiosk = Kiosk.get();
    W.AddTask(std::move(A));
    W.AddTask(std::move(B));
    ASSERT_TRUE(PhotosSettled(W));
    ASSERT_TRUE(Part<TImage>(W, "CameraImage")->isVisibleTo(&W));
    W.ClearTask({Kiosk.get(), QStringLiteral("A")}); // the first kiosk withdraws its task

    ASSERT_TRUE(PhotosSettled(W));
    ASSERT_NE(W.ActiveTask, nullptr);
    EXPECT_EQ(W.ActiveTask->Id, QStringLiteral("B"));
    EXPECT_EQ(Part<TText>(W, "NameText")->Text(), QStringLiteral("Второй"));
    EXPECT_EQ(W.FillColor(), TMainForm::FILL_NOT_MATCHED);
    for (TControl* C : std::initializer_list<TControl*>{
             Part<TImage>(W, "CameraImage"), Part<TImage>(W, "PassportImage"),
             Part<TRectangle>(W, "AcceptRect"), Part<TRectangle>(W, "RejectRect")}) {
        EXPECT_FALSE(C->isVisibleTo(&W)) << C->objectName().toStdString();
    }
    Click(Part<TText>(W, "AcceptText"));
    Click(Part<TText>(W, "RejectText"));
    W.SendAction(QStringLiteral("accept"), QStringLiteral("5"));
    EXPECT_EQ(Server.RequestCount(), 0);
    ASSERT_EQ(W.Tasks.size(), 1u);
    W.ClearTask({Kiosk.get(), QStringLiteral("B")});
    EXPECT_TRUE(W.Tasks.empty());
    EXPECT_EQ(W.FillColor(), TMainForm::FILL_EMPTY);
}

TEST_F(TaskDisplayTest, SoundPlaysForEachTaskPutOnDisplay) {
    TMainForm& W = MakeForm();
    ASSERT_TRUE(W.PlaysSound());
    W.AddTask(MakeTask(QStringLiteral("1")));
    W.AddTask(MakeTask(QStringLiteral("2")));
    ASSERT_TRUE(PhotosSettled(W));
    EXPECT_EQ(Part<TMediaPlayer>(W, "MediaPlayer")->PlayRequests(), 1);
    EXPECT_EQ(Part<TMediaPlayer>(W, "MediaPlayer")->LastFileName(),
              Dir.filePath(QStringLiteral("gong.mp3")));
    W.ClearTask({nullptr, QStringLiteral("1")});
    ASSERT_TRUE(PhotosSettled(W));
    EXPECT_EQ(Part<TMediaPlayer>(W, "MediaPlayer")->PlayRequests(), 2);
}

TEST_F(TaskDisplayTest, NoSoundWhenTheSettingsSaySo) {
    WriteFile(QStringLiteral("tolmar_facematch.ini"), "[Setup]\r\nPlay_Sound=0\r\n");
    TMainForm& W = MakeForm();
    EXPECT_FALSE(W.PlaysSound());
    W.AddTask(MakeTask(QStringLiteral("1")));
    W.ClearTask({nullptr, QStringLiteral("1")});
    W.AddTask(MakeTask(QStringLiteral("2")));
    ASSERT_TRUE(PhotosSettled(W));
    EXPECT_EQ(Part<TMediaPlayer>(W, "MediaPlayer")->PlayRequests(), 0);
}

TEST_F(TaskDisplayTest, NewTaskRestoresAMinimisedWindowButLeavesAMaximisedOne) {
    TMainForm& W = MakeForm();
    W.show();
    W.showMinimized();
    ASSERT_TRUE(WaitFor([&] { return W.isMinimized(); }));
    W.AddTask(MakeTask(QStringLiteral("1")));
    EXPECT_TRUE(WaitFor([&] { return !W.isMinimized(); }));
    W.ClearTask({nullptr, QStringLiteral("1")});
    W.showMaximized();
    ASSERT_TRUE(WaitFor([&] { return W.IsMaximized(); }));
    W.AddTask(MakeTask(QStringLiteral("2")));
    EXPECT_TRUE(W.IsMaximized());
}

TEST_F(TaskDisplayTest, CounterTicksWrapAfterAThousand) {
    TMainForm& W = MakeForm();
    W.ScreenUpdateTimerTimer(nullptr);
    EXPECT_EQ(Part<TText>(W, "ScreenUpdateText")->Text(), QStringLiteral("0\t\t\t1"));
    EXPECT_EQ(Part<TText>(W, "ScreenUpdateText")->FontSize(), 30.0f);
    for (int I = 1; I <= 1000; ++I) {
        W.ScreenUpdateTimerTimer(nullptr);
    }
    EXPECT_EQ(Part<TText>(W, "ScreenUpdateText")->Text(), QStringLiteral("1000\t\t\t1001"));
    W.ScreenUpdateTimerTimer(nullptr);
    EXPECT_EQ(Part<TText>(W, "ScreenUpdateText")->Text(), QStringLiteral("0\t\t\t1"));
    // Behind every other control, over the whole window, in the window's colour.
    QList<QWidget*> Widgets = W.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_FALSE(Widgets.isEmpty());
    EXPECT_EQ(Widgets.first(), Part<TText>(W, "ScreenUpdateText"));
    EXPECT_EQ(Part<TText>(W, "ScreenUpdateText")->geometry(), W.rect());
    EXPECT_EQ(Part<TText>(W, "ScreenUpdateText")->FontColor(), W.FillColor());
}

} // namespace
