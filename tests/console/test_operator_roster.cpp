// The operators at the console without a window: the staff list, the buttons and who sits at
// each, what the window-state file holds after each change, who an acceptance is made by.

#include "console/operator_roster.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray ReadAll(const QString& Path) {
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

void WriteAll(const QString& Path, const QByteArray& Bytes) {
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    File.write(Bytes);
}

class OperatorRosterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        WriteAll(Staff(), "17=Оператор\r\n3=Bob\r\n4=alice\r\n");
    }
    QString Staff() const { return Dir.filePath(QStringLiteral("staff.txt")); }
    QString Windows() const { return Dir.filePath(QStringLiteral("windows.json")); }
    TOperatorRoster Load() {
        TOperatorRoster Roster([this](const QString& Message, bool IsTech) {
            Lines.append((IsTech ? QStringLiteral("[T] ") : QStringLiteral("[O] ")) + Message);
        });
        Roster.LoadStaff(Staff());
        Roster.LoadButtons(Windows());
        return Roster;
    }

    QTemporaryDir Dir;
    QStringList Lines;
};

TEST_F(OperatorRosterTest, SingleOperatorIsFoundByTheUsersName) {
    TOperatorRoster Roster = Load();
    EXPECT_FALSE(Roster.UsesButtons());
    EXPECT_FALSE(Lines.filter(QStringLiteral("[T] Ошибка чтения файла windows.json - ")).isEmpty());
    // Before the identity is chosen nobody accepts.
    EXPECT_EQ(Roster.Accepting(-1), std::nullopt);
    Roster.ChooseOperator({[] { return QStringLiteral("ОПЕРАТОР"); }, [] { return QString(); }});
    EXPECT_EQ(Roster.OperatorId(), QStringLiteral("17"));
    EXPECT_EQ(Roster.Accepting(-1), std::optional<QString>(QStringLiteral("17")));
    EXPECT_EQ(Roster.Accepting(0), std::nullopt);
    EXPECT_TRUE(Lines.contains(QStringLiteral("[O] Идентификатор оператора: 17")));
    // An unknown user: the accept control accepts with an empty id.
    TOperatorRoster Other = Load();
    Other.ChooseOperator({[] { return QStringLiteral("nobody"); }, [] { return QString(); }});
    EXPECT_EQ(Other.Accepting(-1), std::optional<QString>(QString()));
}

TEST_F(OperatorRosterTest, AssigningMovesAnOperatorAndSavesTheExactFile) {
    WriteAll(Windows(), "{\"windows\":[{\"id\":0,\"active\":false},{\"id\":1,\"active\":false},"
                        "{\"id\":2,\"active\":false}]}");
    TOperatorRoster Roster = Load();
    ASSERT_TRUE(Roster.UsesButtons());
    ASSERT_EQ(Roster.ButtonCount(), 3);
    std::vector<int> Changed;
    Roster.Changed = [&Changed](int Button) { Changed.push_back(Button); };
    Roster.ChooseOperator({[] { return QStringLiteral("Bob"); }, [] { return QString(); }});
    // With buttons the accept control accepts for nobody.
    EXPECT_EQ(Roster.Accepting(-1), std::nullopt);
    Roster.Assign(0, QStringLiteral("17"), QStringLiteral("Оператор"));
    Roster.Assign(2, QStringLiteral("3"), QStringLiteral("Bob"));
    EXPECT_EQ(Roster.Accepting(0), std::optional<QString>(QStringLiteral("17")));
    EXPECT_EQ(Roster.Accepting(1), std::nullopt);
    EXPECT_EQ(Roster.Accepting(5), std::nullopt);
    // On one button at most: Bob moves from button 2 to button 1.
    Roster.Assign(1, QStringLiteral("3"), QStringLiteral("Bob"));
    EXPECT_FALSE(Roster.Button(2).Active);
    EXPECT_EQ(Roster.Button(1).OperatorId, QStringLiteral("3"));
    EXPECT_EQ(
        ReadAll(Windows()),
        QByteArray("\xEF\xBB\xBF{\"windows\":[{\"id\":0,\"active\":true,\"operator_id\":\"17\","
                   "\"operator_name\":\"Оператор\"},{\"id\":1,\"active\":true,"
                   "\"operator_id\":\"3\",\"operator_name\":\"Bob\"},{\"id\":2,\"active\":false}]}"
                   "\r\n"));
    Roster.Clear(0);
    EXPECT_EQ(Roster.Accepting(0), std::nullopt);
    EXPECT_EQ(Roster.Button(0), TOperatorButton());
    EXPECT_EQ(Changed, (std::vector<int>{0, 2, 2, 1, 0}));
    // A restart reads what was saved.
    TOperatorRoster Again = Load();
    EXPECT_FALSE(Again.Button(0).Active);
    EXPECT_EQ(Again.Button(1), (TOperatorButton{true, QStringLiteral("3"), QStringLiteral("Bob")}));
    EXPECT_FALSE(Again.Button(2).Active);
}

TEST_F(OperatorRosterTest, AFailedSaveIsATechnicalLineAndTheButtonsKeepTheirState) {
    WriteAll(Windows(), "{\"windows\":[{\"id\":0,\"active\":false}]}");
    TOperatorRoster Roster = Load();
    Roster.FileName = Dir.filePath(QStringLiteral("missing/windows.json"));
    Roster.Assign(0, QStringLiteral("4"), QStringLiteral("alice"));
    EXPECT_FALSE(
        Lines.filter(QStringLiteral("[T] Ошибка сохранения файла windows.json - ")).isEmpty());
    EXPECT_EQ(Roster.Accepting(0), std::optional<QString>(QStringLiteral("4")));
}

} // namespace
