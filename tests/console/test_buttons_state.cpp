// Operator buttons, the operator menu and the window-state file.

#include "console_test_support.h"

#include "console/widgets/control.h"
#include "console/widgets/layout.h"
#include "console/widgets/menu_item.h"
#include "console/widgets/rectangle.h"
#include "console/widgets/text.h"

#include <QContextMenuEvent>
#include <QMenu>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Checks how the main form turns staff.txt into an operator menu and windows.json into a column of
// operator buttons, and how menu picks are written back. A test puts its files in the test folder
// first and then calls MakeForm, because the form reads them while starting. Pick then plays a
// right click and triggers a menu item, after which the button's Tag, TagString and text and the
// bytes of windows.json are compared. Destroying the form and making another proves that what was
// saved can be read again. A saved file is expected to begin with this byte order mark and end
// with CR LF.
const QByteArray BOM = "\xEF\xBB\xBF";

class ButtonsStateTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        // Each line is id=name. A test that needs other staff overwrites or removes this file
        // before it calls MakeForm.
        WriteFile(QStringLiteral("staff.txt"), "17=Оператор\r\n3=Bob\r\n4=alice\r\n");
    }

    // Opens the operator menu on Control (as a right click does) and picks the item whose
    // text is Text.
    void Pick(TMainForm& W, QWidget* Control, const QString& Text) {
        QContextMenuEvent Event(QContextMenuEvent::Mouse, QPoint(2, 2),
                                Control->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(Control, &Event);
        Part<QMenu>(W, "ButtonPopupMenu")->hide();
        for (QAction* Action : Part<QMenu>(W, "ButtonPopupMenu")->actions()) {
            if (!Action->isSeparator() && Action->text() == Text) {
                Action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no menu item " << Text.toStdString();
    }

    // The first line starting with Start, provided it is technical (mailed); empty otherwise.
    QString Technical(const QStringList& Log, const QString& Start) {
        for (const QString& Line : Log) {
            if (Line.startsWith(Start)) {
                // The level is looked up by the prefix, not by the whole line, so Start has to be
                // long enough to single out one message. A wrong level fails here and also returns
                // an empty string, so callers that expect a line fail too.
                EXPECT_EQ(Sink.Level(Start), QStringLiteral("T")) << Line.toStdString();
                return Sink.Level(Start) == QStringLiteral("T") ? Line : QString();
            }
        }
        // A missing line is no failure here: some callers use the empty result to prove that
        // nothing was logged.
        return {};
    }
};

TEST_F(ButtonsStateTest, MenuHoldsClearSeparatorAndTheSortedStaff) {
    TMainForm& W = MakeForm();
    QStringList Texts;
    QStringList Ids;
    for (QAction* Action : Part<QMenu>(W, "ButtonPopupMenu")->actions()) {
        Texts << (Action->isSeparator() ? QStringLiteral("-") : Action->text());
        if (auto* Item = qobject_cast<TMenuItem*>(Action)) {
            // The item's staff entry, as the roster has it.
            Ids << W.Operators().Staff().Id(Item->data().toInt());
        }
    }
    EXPECT_EQ(Texts, (QStringList{"Очистить", "-", "alice", "Bob", "Оператор"}));
    EXPECT_EQ(Ids, (QStringList{"4", "3", "17"}));
    EXPECT_TRUE(Part<QAction>(W, "SeparatorMenuItem")->isVisible());
    const QStringList Log = Logged();
    EXPECT_TRUE(Log.contains(QStringLiteral("Путь к файлу пользователей: ") +
                             Dir.filePath(QStringLiteral("staff.txt"))));
    EXPECT_TRUE(Log.contains(QStringLiteral("Загрузили 3 записей об операторах")));
    // The accept and reject buttons have no menu.
    EXPECT_EQ(Part<TRectangle>(W, "AcceptRect")->GetPopupMenu(), nullptr);
    EXPECT_EQ(Part<TText>(W, "RejectText")->GetPopupMenu(), nullptr);
}

TEST_F(ButtonsStateTest, MissingStaffListLeavesOnlyClear) {
    QFile::remove(Dir.filePath(QStringLiteral("staff.txt")));
    TMainForm& W = MakeForm();
    EXPECT_FALSE(Part<QAction>(W, "SeparatorMenuItem")->isVisible());
    EXPECT_EQ(Part<QMenu>(W, "ButtonPopupMenu")->actions().size(), 2);
    EXPECT_FALSE(Technical(Logged(), QStringLiteral("Ошибка чтения файла staff.txt - ")).isEmpty());
    EXPECT_EQ(W.Operators().OperatorId(), QString());
    EXPECT_EQ(Sink.Level(QStringLiteral("Путь к файлу пользователей: ")), QStringLiteral("O"));
}

TEST_F(ButtonsStateTest, LoadedStaffListIsLoggedAsOrdinaryLines) {
    MakeForm();
    // Compares the level together with the complete text, where the menu test looks at the text
    // alone.
    EXPECT_EQ(Sink.Find(QStringLiteral("Путь к файлу пользователей: ")),
              TLevelSink::Ordinary(QStringLiteral("Путь к файлу пользователей: ") +
                                   Dir.filePath(QStringLiteral("staff.txt"))));
    EXPECT_EQ(Sink.Find(QStringLiteral("Загрузили ")),
              TLevelSink::Ordinary(QStringLiteral("Загрузили 3 записей об операторах")));
}

TEST_F(ButtonsStateTest, NoFileMeansOneOperatorAndAReadErrorLine) {
    TMainForm& W = MakeForm();
    EXPECT_FALSE(W.UsesOperatorButtons());
    EXPECT_TRUE(ButtonCaptions(W).isEmpty());
    EXPECT_FALSE(Part<TLayout>(W, "LeftLayout")->isVisibleTo(&W));
    EXPECT_EQ(Part<TLayout>(W, "CenterLayout")->Align(), TAlignLayout::Center);
    EXPECT_FALSE(
        Technical(Logged(), QStringLiteral("Ошибка чтения файла windows.json - ")).isEmpty());
    EXPECT_TRUE(Logged().contains(QStringLiteral("Кнопки для операторов не используются")));
}

// One content of windows.json and what the form makes of it.
struct TFileCase {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold only
    // letters, digits or underscores.
    const char* Name;
    QByteArray Content;
    // Also decides the expected mode: above 0 the form uses operator buttons and shows the left
    // layout, at 0 it does neither.
    int Buttons;
    // True when a technical line about reading windows.json is expected.
    bool ErrorLogged;
};

class WindowsFileTest : public ButtonsStateTest, public ::testing::WithParamInterface<TFileCase> {};

TEST_P(WindowsFileTest, ModeFollowsTheFile) {
    WriteFile(QStringLiteral("windows.json"), GetParam().Content);
    TMainForm& W = MakeForm();
    EXPECT_EQ(ButtonCaptions(W).size(), GetParam().Buttons);
    EXPECT_EQ(W.UsesOperatorButtons(), GetParam().Buttons > 0);
    EXPECT_EQ(Part<TLayout>(W, "LeftLayout")->isVisibleTo(&W), GetParam().Buttons > 0);
    const QString Line = Technical(Logged(), QStringLiteral("Ошибка чтения файла windows.json"));
    EXPECT_EQ(!Line.isEmpty(), GetParam().ErrorLogged) << Line.toStdString();
}

// Text that doesn't parse and an empty file give no buttons and no error line. JSON that parses
// but has the wrong shape (an array as root, no "windows" member, or "windows" not an array) is
// logged. The last case shows that a leading byte order mark and a trailing line break don't
// disturb reading.
INSTANTIATE_TEST_SUITE_P(
    Files, WindowsFileTest,
    ::testing::Values(TFileCase{"EmptyArray", "{\"windows\":[]}", 0, false},
                      TFileCase{"NotJson", "{\"windows\":[", 0, false},
                      TFileCase{"EmptyFile", "", 0, false},
                      TFileCase{"RootIsAnArray", "[{\"id\":0}]", 0, true},
                      TFileCase{"NoWindowsMember", "{\"buttons\":[{}]}", 0, true},
                      TFileCase{"WindowsNotAnArray", "{\"windows\":{\"id\":0}}", 0, true},
                      TFileCase{"ThreeWithBom",
                                BOM + "{\"windows\":[{\"id\":0,\"active\":false},{\"id\":1,"
                                      "\"active\":false},{\"id\":2,\"active\":false}]}\r\n",
                                3, false}),
    [](const ::testing::TestParamInfo<TFileCase>& Info) { return std::string(Info.param.Name); });

TEST_F(ButtonsStateTest, ThreeButtonsInFileOrderWithTheirStates) {
    WriteFile(QStringLiteral("windows.json"),
              "{\"windows\":[{\"id\":0,\"active\":true,\"operator_id\":\"17\",\"operator_name\":"
              "\"Оператор\"},{\"id\":1,\"active\":false},{\"id\":2,\"active\":true}]}");
    TMainForm& W = MakeForm();
    ASSERT_EQ(ButtonCaptions(W).size(), 3);
    EXPECT_EQ(W.Operators().Button(0).Active, true);
    EXPECT_EQ(W.Operators().Button(0).OperatorName, QStringLiteral("Оператор"));
    EXPECT_EQ(W.Operators().Button(0).OperatorId, QStringLiteral("17"));
    EXPECT_EQ(W.Operators().Button(1).Active, false);
    EXPECT_EQ(W.Operators().Button(1).OperatorName, QString());
    // Active without an operator: assigned, with an empty id.
    EXPECT_EQ(W.Operators().Button(2).Active, true);
    EXPECT_EQ(W.Operators().Button(2).OperatorId, QString());
    for (TText* Caption : ButtonCaptions(W)) {
        auto* Rect = qobject_cast<TRectangle*>(Caption->parentWidget());
        ASSERT_NE(Rect, nullptr);
        EXPECT_EQ(Rect->TagObject, Caption);
        EXPECT_EQ(Rect->parentWidget(), Part<TLayout>(W, "LeftLayout"));
        EXPECT_EQ(Rect->FillColor(), 0xFF696969u);
        EXPECT_EQ(Rect->StrokeThickness(), 0.0f);
        EXPECT_EQ(Rect->Corners(), TRectangle::TopRight | TRectangle::BottomRight);
        EXPECT_EQ(Rect->GetPopupMenu(), Part<QMenu>(W, "ButtonPopupMenu"));
        EXPECT_EQ(Caption->GetPopupMenu(), Part<QMenu>(W, "ButtonPopupMenu"));
        EXPECT_TRUE(Caption->Bold());
    }
}

TEST_F(ButtonsStateTest, AssigningSavesTheExactFileAndARestartRestoresIt) {
    WriteFile(QStringLiteral("windows.json"), "{\"windows\":[{\"id\":0},{\"id\":1},{\"id\":2}]}");
    {
        TMainForm& W = MakeForm();
        ASSERT_EQ(ButtonCaptions(W).size(), 3);
        Pick(W, ButtonCaptions(W)[0]->parentWidget(), QStringLiteral("Оператор"));
        Pick(W, ButtonCaptions(W)[2], QStringLiteral("Bob"));
        EXPECT_EQ(ReadFile(QStringLiteral("windows.json")),
                  BOM + "{\"windows\":[{\"id\":0,\"active\":true,\"operator_id\":\"17\","
                        "\"operator_name\":\"Оператор\"},{\"id\":1,\"active\":false},{\"id\":2,"
                        "\"active\":true,\"operator_id\":\"3\",\"operator_name\":\"Bob\"}]}\r\n");
        DestroyForm();
    }
    TMainForm& W = MakeForm();
    ASSERT_EQ(ButtonCaptions(W).size(), 3);
    EXPECT_EQ(W.Operators().Button(0).OperatorId, QStringLiteral("17"));
    EXPECT_EQ(W.Operators().Button(0).OperatorName, QStringLiteral("Оператор"));
    EXPECT_EQ(W.Operators().Button(1).Active, false);
    EXPECT_EQ(W.Operators().Button(2).OperatorId, QStringLiteral("3"));
    EXPECT_EQ(W.Operators().Button(2).Active, true);
}

TEST_F(ButtonsStateTest, AnOperatorSitsOnOneButtonAtMost) {
    WriteFile(QStringLiteral("windows.json"), "{\"windows\":[{\"id\":0},{\"id\":1}]}");
    TMainForm& W = MakeForm();
    Pick(W, ButtonCaptions(W)[0], QStringLiteral("alice"));
    Pick(W, ButtonCaptions(W)[1], QStringLiteral("alice"));
    EXPECT_EQ(W.Operators().Button(0).Active, false);
    EXPECT_EQ(W.Operators().Button(0).OperatorId, QString());
    EXPECT_EQ(W.Operators().Button(1).OperatorId, QStringLiteral("4"));
    const QByteArray Saved = ReadFile(QStringLiteral("windows.json"));
    EXPECT_EQ(Saved.count("\"operator_id\":\"4\""), 1);
    // Choosing the same operator again for the same button keeps it there.
    Pick(W, ButtonCaptions(W)[1], QStringLiteral("alice"));
    EXPECT_EQ(W.Operators().Button(1).Active, true);
    EXPECT_EQ(W.Operators().Button(1).OperatorName, QStringLiteral("alice"));
}

TEST_F(ButtonsStateTest, EmptyingDropsTheOperatorFields) {
    WriteFile(QStringLiteral("windows.json"),
              "{\"windows\":[{\"id\":0,\"active\":true,\"operator_id\":\"17\",\"operator_name\":"
              "\"Оператор\"}]}");
    TMainForm& W = MakeForm();
    Pick(W, ButtonCaptions(W)[0]->parentWidget(), QStringLiteral("Очистить"));
    EXPECT_EQ(W.Operators().Button(0).Active, false);
    EXPECT_EQ(W.Operators().Button(0).OperatorName, QString());
    EXPECT_EQ(ReadFile(QStringLiteral("windows.json")),
              BOM + "{\"windows\":[{\"id\":0,\"active\":false}]}\r\n");
    // Menu actions change no colours by themselves.
    EXPECT_EQ(ButtonCaptions(W)[0]->FontColor(), TMainForm::BUTTON_IDLE_TEXT);
}

TEST_F(ButtonsStateTest, ReservedCharactersAreEscapedAndLettersKept) {
    WriteFile(QStringLiteral("staff.txt"), "a\"b/c=Имя \\ \"кавычки\"\r\n");
    WriteFile(QStringLiteral("windows.json"), "{\"windows\":[{\"id\":0}]}");
    TMainForm& W = MakeForm();
    Pick(W, ButtonCaptions(W)[0], QStringLiteral("Имя \\ \"кавычки\""));
    EXPECT_EQ(ReadFile(QStringLiteral("windows.json")),
              BOM + "{\"windows\":[{\"id\":0,\"active\":true,\"operator_id\":\"a\\\"b\\/c\","
                    "\"operator_name\":\"Имя \\\\ \\\"кавычки\\\"\"}]}\r\n");
    DestroyForm();
    TMainForm& Again = MakeForm();
    EXPECT_EQ(Again.Operators().Button(0).OperatorId, QStringLiteral("a\"b/c"));
    EXPECT_EQ(Again.Operators().Button(0).OperatorName, QStringLiteral("Имя \\ \"кавычки\""));
}

// A control character in a staff line once came out as "\U001F", which is no JSON: the next
// start then found no buttons at all.
TEST_F(ButtonsStateTest, ControlCharactersAreSavedAsValidEscapesAndRestored) {
    WriteFile(QStringLiteral("staff.txt"), "7\x01=Bob\x1f\r\n");
    WriteFile(QStringLiteral("windows.json"), "{\"windows\":[{\"id\":0}]}");
    {
        TMainForm& W = MakeForm();
        Pick(W, ButtonCaptions(W)[0], QStringLiteral("Bob\x1f"));
        EXPECT_EQ(ReadFile(QStringLiteral("windows.json")),
                  BOM + "{\"windows\":[{\"id\":0,\"active\":true,\"operator_id\":\"7\\u0001\","
                        "\"operator_name\":\"Bob\\u001F\"}]}\r\n");
        DestroyForm();
    }
    TMainForm& Again = MakeForm();
    ASSERT_EQ(ButtonCaptions(Again).size(), 1);
    EXPECT_EQ(Again.Operators().Button(0).Active, true);
    EXPECT_EQ(Again.Operators().Button(0).OperatorId, QStringLiteral("7\x01"));
    EXPECT_EQ(Again.Operators().Button(0).OperatorName, QStringLiteral("Bob\x1f"));
}

TEST_F(ButtonsStateTest, FailedSaveIsLoggedAndTheButtonsKeepTheirState) {
    WriteFile(QStringLiteral("windows.json"), "{\"windows\":[{\"id\":0}]}");
    TMainForm& W = MakeForm();
    // The program's folder disappears: nothing can be written there any more.
    const QString Moved = Dir.path() + QStringLiteral("-moved");
    ASSERT_TRUE(QDir().rename(Dir.path(), Moved));
    Pick(W, ButtonCaptions(W)[0], QStringLiteral("Bob"));
    ASSERT_TRUE(QDir().rename(Moved, Dir.path()));
    EXPECT_EQ(W.Operators().Button(0).OperatorId, QStringLiteral("3"));
    EXPECT_FALSE(
        Technical(Logged(), QStringLiteral("Ошибка сохранения файла windows.json - ")).isEmpty());
    // The file as it was before.
    EXPECT_EQ(ReadFile(QStringLiteral("windows.json")), "{\"windows\":[{\"id\":0}]}");
}

// Root writes whatever the modes say; the calling thread gives up that right (or takes it back)
// so that a folder's mode holds for it as for an operator's account. True when done.
bool OverrideFileModes(bool On) {
    // This version of the capability interface splits the set into two 32-bit halves, hence the
    // array of two below. The 0 means the calling thread.
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct Data[2]{};
    if (::syscall(SYS_capget, &Header, Data) != 0) {
        return false;
    }
    for (const unsigned Cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        // A capability's number gives the half (Cap / 32) and the bit in it (Cap % 32).
        // CAP_DAC_OVERRIDE is 1, so it is bit value 2 in the first half.
        const unsigned Bit = 1u << (Cap % 32);
        // Just the effective set changes; the permitted set is kept, which is what allows the
        // right to be taken back later. Switching on is masked with the permitted set because the
        // kernel refuses an effective right that isn't permitted, so for an ordinary user it
        // changes nothing and still succeeds.
        Data[Cap / 32].effective =
            On ? (Data[Cap / 32].effective | (Bit & Data[Cap / 32].permitted))
               : (Data[Cap / 32].effective & ~Bit);
    }
    return ::syscall(SYS_capset, &Header, Data) == 0;
}

// A program folder where no file can be made, with a window-state file that can be written: the
// file is written in place.
TEST_F(ButtonsStateTest, ReadOnlyFolderStillSavesAWritableFile) {
    WriteFile(QStringLiteral("windows.json"), "{\"windows\":[{\"id\":0}]}");
    TMainForm& W = MakeForm();
    const QByteArray Folder = QFile::encodeName(Dir.path());
    ASSERT_EQ(::chmod(Folder.constData(), 0555), 0);
    ASSERT_TRUE(OverrideFileModes(false));
    QFile Probe(Dir.filePath(QStringLiteral("probe")));
    const bool FolderReadOnly = !Probe.open(QIODevice::WriteOnly);
    Pick(W, ButtonCaptions(W)[0], QStringLiteral("Bob"));
    EXPECT_TRUE(OverrideFileModes(true));
    ::chmod(Folder.constData(), 0700);
    ASSERT_TRUE(FolderReadOnly);
    EXPECT_EQ(ReadFile(QStringLiteral("windows.json")),
              BOM + "{\"windows\":[{\"id\":0,\"active\":true,\"operator_id\":\"3\","
                    "\"operator_name\":\"Bob\"}]}\r\n");
    EXPECT_TRUE(
        Technical(Logged(), QStringLiteral("Ошибка сохранения файла windows.json - ")).isEmpty());
}

} // namespace
