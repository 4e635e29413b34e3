// The reasons' chooser: which key or click picks which reason, Esc, the keys it swallows, and
// the fresh press a pick needs.

#include "console/console_settings.h"
#include "console/reason_chooser.h"
#include "console/wait_times.h"
#include "platform/ini_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

using TOutcome = TReasonChooser::TOutcome;

// X11 key codes (evdev + 8) of the keys the operator presses.
constexpr quint32 SCAN_ESC = 9, SCAN_1 = 10, SCAN_3 = 12, SCAN_4 = 13, SCAN_9 = 18, SCAN_0 = 19,
                  SCAN_A = 38, SCAN_R = 27, SCAN_F = 41, SCAN_KEYPAD_3 = 89;

struct TStep {
    enum TKind { DoOpen, DoKey, DoClick, DoClose } Kind;
    quint32 ScanCode = 0;
    int Key = 0; // Qt's key, or for Click the reason's place
    bool Fresh = true;
    quint64 Press = 0;
    TOutcome Expected = TOutcome::NotOpen;
    int Reason = -1;
    bool OpenAfter = false;
    // When the press happened (the program's clock); -1: ten times its number, in order.
    qint64 At = -1;
};

// Step S, its press made at At.
TStep MadeAt(TStep S, qint64 At) {
    S.At = At;
    return S;
}

TStep OpenBy(quint64 Press) {
    return {TStep::DoOpen, 0, 0, true, Press, TOutcome::NotOpen, -1, true};
}
TStep KeyStep(quint32 Scan, int Key, quint64 Press, TOutcome Expected, int Reason = -1,
              bool Fresh = true) {
    return {TStep::DoKey, Scan, Key, Fresh, Press, Expected, Reason, Expected == TOutcome::Ignored};
}
TStep ClickStep(int Index, quint64 Press, TOutcome Expected, int Reason = -1, bool Fresh = true) {
    return {TStep::DoClick, 0,        Index,  Fresh,
            Press,          Expected, Reason, Expected == TOutcome::Ignored};
}

struct TCase {
    const char* Name;
    int Reasons;
    std::vector<TStep> Steps;
};

QStringList ReasonList(int Count) {
    QStringList List;
    for (int I = 0; I < Count; ++I) {
        List.append(QStringLiteral("Причина %1").arg(I + 1));
    }
    return List;
}

TEST(ReasonChooser, KeysClicksEscAndFreshPresses) {
    const TCase Cases[] = {
        {"closed, a digit is the window's", 3, {KeyStep(SCAN_1, Qt::Key_1, 1, TOutcome::NotOpen)}},
        {"digit 1 picks the first",
         3,
         {OpenBy(5), KeyStep(SCAN_1, Qt::Key_1, 6, TOutcome::Picked, 0)}},
        {"keypad 3 picks the third",
         3,
         {OpenBy(5), KeyStep(SCAN_KEYPAD_3, Qt::Key_3, 6, TOutcome::Picked, 2)}},
        {"by the physical key, whatever the layout gives",
         3,
         {OpenBy(5), KeyStep(SCAN_3, 0x0401, 6, TOutcome::Picked, 2)}},
        {"no native code: Qt's digit",
         3,
         {OpenBy(5), KeyStep(0, Qt::Key_2, 6, TOutcome::Picked, 1)}},
        {"a digit past the reasons is swallowed",
         3,
         {OpenBy(5), KeyStep(SCAN_4, Qt::Key_4, 6, TOutcome::Ignored),
          KeyStep(SCAN_1, Qt::Key_1, 7, TOutcome::Picked, 0)}},
        {"A accepts nothing while open",
         3,
         {OpenBy(5), KeyStep(SCAN_A, Qt::Key_A, 6, TOutcome::Ignored)}},
        {"R, 0 and F are swallowed",
         3,
         {OpenBy(5), KeyStep(SCAN_R, Qt::Key_R, 6, TOutcome::Ignored),
          KeyStep(SCAN_0, Qt::Key_0, 7, TOutcome::Ignored),
          KeyStep(SCAN_F, Qt::Key_F, 8, TOutcome::Ignored)}},
        {"Esc closes", 3, {OpenBy(5), KeyStep(SCAN_ESC, Qt::Key_Escape, 6, TOutcome::Closed)}},
        {"Esc without a native code",
         3,
         {OpenBy(5), KeyStep(0, Qt::Key_Escape, 6, TOutcome::Closed)}},
        {"after Esc a digit is the window's again",
         3,
         {OpenBy(5), KeyStep(SCAN_ESC, Qt::Key_Escape, 6, TOutcome::Closed),
          KeyStep(SCAN_1, Qt::Key_1, 7, TOutcome::NotOpen)}},
        {"a press that is not fresh picks nothing, the next one does",
         3,
         {OpenBy(5), KeyStep(SCAN_1, Qt::Key_1, 6, TOutcome::Ignored, -1, false),
          KeyStep(SCAN_1, Qt::Key_1, 7, TOutcome::Picked, 0)}},
        {"the press that opened it picks nothing",
         3,
         {OpenBy(5), KeyStep(SCAN_1, Qt::Key_1, 5, TOutcome::Ignored),
          ClickStep(0, 5, TOutcome::Ignored)}},
        {"a click picks its reason", 3, {OpenBy(5), ClickStep(1, 6, TOutcome::Picked, 1)}},
        {"a click that is not fresh picks nothing",
         3,
         {OpenBy(5), ClickStep(1, 6, TOutcome::Ignored, -1, false)}},
        {"a click beside the reasons picks nothing",
         3,
         {OpenBy(5), ClickStep(3, 6, TOutcome::Ignored), ClickStep(-1, 7, TOutcome::Ignored)}},
        {"closed, a click is nobody's", 3, {ClickStep(0, 6, TOutcome::NotOpen)}},
        {"twelve reasons: 9 is the ninth, a click the eleventh",
         12,
         {OpenBy(5), KeyStep(SCAN_9, Qt::Key_9, 6, TOutcome::Picked, 8), OpenBy(7),
          ClickStep(10, 8, TOutcome::Picked, 10)}},
        {"without reasons it never opens",
         0,
         {{TStep::DoOpen, 0, 0, true, 5, TOutcome::NotOpen, -1, false},
          KeyStep(SCAN_1, Qt::Key_1, 6, TOutcome::NotOpen)}},
        {"pressed before it opened (the window got to the press later) picks nothing",
         3,
         {OpenBy(5), MadeAt(KeyStep(SCAN_1, Qt::Key_1, 6, TOutcome::Ignored), 45),
          MadeAt(ClickStep(0, 7, TOutcome::Ignored), 49),
          MadeAt(KeyStep(SCAN_3, Qt::Key_3, 8, TOutcome::Picked, 2), 50)}},
        {"closed by the window (the task left the display)",
         3,
         {OpenBy(5),
          {TStep::DoClose, 0, 0, true, 0, TOutcome::NotOpen, -1, false},
          KeyStep(SCAN_1, Qt::Key_1, 6, TOutcome::NotOpen)}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TReasonChooser Chooser(ReasonList(C.Reasons));
        EXPECT_EQ(Chooser.Asks(), C.Reasons > 0);
        int StepNo = 0;
        for (const TStep& S : C.Steps) {
            SCOPED_TRACE(++StepNo);
            TReasonChooser::TAnswer Answer;
            const qint64 At = S.At >= 0 ? S.At : static_cast<qint64>(S.Press) * 10;
            switch (S.Kind) {
            case TStep::DoOpen:
                Chooser.Open(S.Press, At);
                break;
            case TStep::DoClose:
                Chooser.Close();
                break;
            case TStep::DoKey:
                Answer = Chooser.Key(S.ScanCode, S.Key, S.Fresh, S.Press, At);
                break;
            case TStep::DoClick:
                Answer = Chooser.Click(S.Key, S.Fresh, S.Press, At);
                break;
            }
            if (S.Kind == TStep::DoKey || S.Kind == TStep::DoClick) {
                EXPECT_EQ(Answer.Outcome, S.Expected);
                EXPECT_EQ(Answer.Reason, S.Reason);
            }
            EXPECT_EQ(Chooser.IsOpen(), S.OpenAfter);
        }
    }
}

// [operator] reject_reasons: "|" between the reasons, each trimmed, empty ones left out; none
// by default.
TEST(ReasonChooser, ReasonsFromTheSettings) {
    const struct {
        const char* Ini;
        QStringList Reasons;
    } Cases[] = {
        {"", {}},
        {"[operator]\r\nreject_reasons=\r\n", {}},
        {"[operator]\r\nreject_reasons=Лицо не совпадает|Фото нечитаемо|Снимок с экрана или "
         "бумаги|Другое\r\n",
         {QStringLiteral("Лицо не совпадает"), QStringLiteral("Фото нечитаемо"),
          QStringLiteral("Снимок с экрана или бумаги"), QStringLiteral("Другое")}},
        {"[operator]\r\nreject_reasons= Один | |Два||\r\n",
         {QStringLiteral("Один"), QStringLiteral("Два")}},
    };
    for (const auto& C : Cases) {
        QTemporaryDir Dir;
        const QString Path = Dir.filePath(QStringLiteral("settings.ini"));
        QFile File(Path);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write(C.Ini);
        File.close();
        EXPECT_EQ(TConsoleSettings::Read(TIniFile(Path)).Aids.RejectReasons, C.Reasons) << C.Ini;
    }
}

TEST(WaitTimes, ThresholdsInWords) {
    const struct {
        int Seconds;
        const char* Text;
    } Cases[] = {{180, "3 мин"}, {60, "1 мин"}, {3, "3 с"}, {90, "90 с"}, {0, "0 с"}};
    for (const auto& C : Cases) {
        EXPECT_EQ(WaitTimes::Threshold(C.Seconds), QString::fromUtf8(C.Text)) << C.Seconds;
    }
}

} // namespace
