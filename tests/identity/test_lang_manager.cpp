/*
 * Checks TLangManager by writing an XML translations file and settings to disk, building the
 * manager from them and comparing lookups, flag pictures and log lines. The first language in the
 * file is the home language and is active from the start; the others get a flag image from
 * CreateLangImages. Tests switch language by calling the click handler stored in a recorded image,
 * so a layout has to be filled before a switch. Host records the logo changes, presses and timer
 * starts the manager asks for. Tests that compare flag pictures also call MakeFlags, which changes
 * the working directory, before the layout is filled.
 */
#include "identity/lang_manager.h"
#include "identity_test_support.h"
#include "platform/format_settings.h"

#include <QGuiApplication>

#include <stdexcept>

namespace {

// This is a raw string, so \r\n inside it is backslash text that the manager has to turn into line
// breaks. Two languages come out of it, ru and en: the entry without an id is skipped, and element
// names such as lang, language, field and text make no difference.
const QByteArray Translations = R"(<?xml version="1.0" encoding="UTF-8"?>
<translations>
  <langs>
    <lang id="ru"/>
    <lang>no id, skipped</lang>
    <language id="en"/>
  </langs>
  <fields>
    <field id="Привет"><ru>Привет</ru><en>Hello</en></field>
    <field id="Пусто"><ru>Пусто</ru><en></en></field>
    <field id="Без английского"><ru>Без</ru></field>
    <field id="Регистр"><ru>Регистр</ru><EN>Case</EN></field>
    <field id="Строки"><ru>a\r\nb\R\Nc\n d</ru><en>x\r\Ny</en></field>
    <field><ru>без id</ru></field>
    <field id="A\r\nB"/>
    <text id="Дубль"><en>First</en></text>
    <field id="дубль"><en>Second</en></field>
    <field id="Два"><en>one</en><en>two</en></field>
    <field id="Пробелы"><en>  spaced  </en></field>
    <field id="CDATA"><en><![CDATA[<b>&</b>]]></en></field>
  </fields>
</translations>
)";

// Four languages for the flag row; ru is the home language.
const QByteArray FourLanguages = R"(<root>
  <langs><l id="ru"/><l id="en"/><l id="de"/><l id="fr"/></langs>
  <fields>
    <f id="Выход"><ru>Выход</ru><en>Exit</en><de>Ausgang</de><fr>Sortie</fr></f>
  </fields>
</root>)";

// Gives the tests a host recorder, helpers for files and flags, and a working directory that is
// put back afterwards.
class LangManagerTest : public IdentityTest {
protected:
    void SetUp() override {
        IdentityTest::SetUp();
        OldCurrent = QDir::currentPath();
    }
    void TearDown() override {
        // The working directory belongs to the whole process, so without this step later tests
        // would resolve relative paths inside this test's cwd folder.
        QDir::setCurrent(OldCurrent);
        IdentityTest::TearDown();
    }

    // Writes the translations file and settings that point at it, then makes the manager.
    std::unique_ptr<TLangManager> Make(const QByteArray& Xml, const QByteArray& Extra = {}) {
        const QString File = Path(QStringLiteral("tr/translations.xml"));
        WriteFile(File, Xml);
        // Extra follows the filename line directly, so keys in it, such as enabled=0, land in the
        // same [translations] section. Both files must exist before the manager is made, because
        // its constructor does the loading.
        WriteSettings("[translations]\nfilename=" + File.toUtf8() + "\n" + Extra);
        return std::make_unique<TLangManager>(&Log(), &Host);
    }

    // Flag pictures in images/flags under a working directory of the test's own.
    void MakeFlags(const QStringList& Ids) {
        // The colour comes from the position in Ids, so Ids must be in the order of the languages
        // in the XML: ru, en, de, fr give white, red, green, blue. Tests can then tell by colour
        // which flag an image holds.
        for (qsizetype I = 0; I < Ids.size(); ++I) {
            QImage Flag(4, 4, QImage::Format_RGB32);
            Flag.fill(FlagColour(I));
            const QString File = Path(QStringLiteral("cwd/images/flags/") + Ids[I] + ".png");
            QDir().mkpath(QFileInfo(File).absolutePath());
            ASSERT_TRUE(Flag.save(File, "PNG"));
        }
        // The manager finds images/flags through the working directory. A failed ASSERT ends this
        // helper but not the test that called it.
        ASSERT_TRUE(QDir::setCurrent(Path(QStringLiteral("cwd"))));
    }
    // Index is a position in the language list, from 0 to 3, with 0 for the home language.
    static QRgb FlagColour(qsizetype Index) {
        static const QRgb Colours[] = {qRgb(255, 255, 255), qRgb(200, 0, 0), qRgb(0, 150, 0),
                                       qRgb(0, 0, 220)};
        return Colours[Index];
    }
    // Returns 0 for an empty image. The colours made by qRgb are opaque, and the alpha bits are
    // forced on here, so an empty image can't be mistaken for a flag.
    static QRgb Shown(const TImageRecorder& Image) {
        return Image.Held.isNull() ? 0 : Image.Held.pixel(0, 0) | 0xFF000000u;
    }

    // Passed to the manager by address in Make and called back from clicks and presses, so it has
    // to outlive the manager. A manager held in the test body is destroyed before the fixture.
    THostRecorder Host;
    QString OldCurrent;
};

// Runs one table of aliases twice, before and after a click on the en flag, so both columns are
// checked against the same loaded data.
TEST_F(LangManagerTest, LooksUpTranslationsInBothLanguages) {
    auto Manager = Make(Translations);
    TLayoutRecorder Layout(300, 80);
    Manager->CreateLangImages(&Layout, 50);
    ASSERT_EQ(Layout.Images.size(), 1u);

    struct TCase {
        QString Alias, Ru, En;
    };
    // Here \\r\\n is backslash text, as in the file, and \r\n is a real line break. The ДУБЛЬ row
    // also shows that a missing element yields the alias as the file spells it, Дубль, and not as
    // the caller typed it.
    const TCase Cases[] = {
        {"Привет", "Привет", "Hello"},
        {"пРИВЕТ", "Привет", "Hello"},                 // alias found whatever its letter case
        {"Пусто", "Пусто", "Пусто"},                   // empty text: the alias
        {"Без английского", "Без", "Без английского"}, // no element: the alias
        {"Регистр", "Регистр", "Регистр"},             // "EN" is not "en"
        {"Строки", "a\r\nb\r\nc\\n d", "x\r\ny"},      // \r\n in either case, \n alone stays
        {"A\\r\\nB", "A\r\nB", "A\r\nB"},              // the alias used as a text is converted too
        {"ДУБЛЬ", "Дубль", "First"},                   // the first of equal aliases
        {"Два", "Два", "one"},                         // the first element of the language
        {"Пробелы", "Пробелы", "  spaced  "},          //
        {"CDATA", "CDATA", "<b>&</b>"},                //
        {"без id", "без id", "без id"},                // a field without id is skipped
        {"Неизвестно", "Неизвестно", "Неизвестно"},
        {"", "", ""},
    };
    EXPECT_EQ(Manager->GetActiveLang(), QStringLiteral("ru"));
    for (const TCase& Case : Cases)
        EXPECT_EQ(Manager->GetTextTranslate(Case.Alias), Case.Ru) << Case.Alias.toStdString();

    // The home language has no flag, so image 0 belongs to language 1.
    Layout.Image(0).OnClick(); // the en flag
    EXPECT_EQ(Manager->GetActiveLang(), QStringLiteral("en"));
    for (const TCase& Case : Cases)
        EXPECT_EQ(Manager->GetTextTranslate(Case.Alias), Case.En) << Case.Alias.toStdString();

    EXPECT_EQ(Logged().value(0), QStringLiteral("Путь к файлу перевода: ") +
                                     Path(QStringLiteral("tr/translations.xml")));
    // The path is the single line logged: aliases that aren't found, and fields skipped for lack
    // of an id, leave no trace in the log.
    EXPECT_EQ(Logged().size(), 1);
}

// ToTranslate sets the control's text at once and also remembers the control, so a later language
// change rewrites it without another call. The four controls cover a normal text, an empty one, a
// missing element and an alias the file doesn't have.
TEST_F(LangManagerTest, StaticControlsShowEmptyTextsAsTheyAre) {
    auto Manager = Make(Translations);
    TTextRecorder Hello, Empty, Missing, Unknown;
    Manager->ToTranslate(&Hello, QStringLiteral("Привет"));
    Manager->ToTranslate(&Empty, QStringLiteral("Пусто"));
    Manager->ToTranslate(&Missing, QStringLiteral("Без английского"));
    Manager->ToTranslate(&Unknown, QStringLiteral("Неизвестно"));
    EXPECT_EQ(Empty.Text, QStringLiteral("Пусто")); // the alias until the next translation

    TLayoutRecorder Layout(300, 80);
    Manager->CreateLangImages(&Layout, 50);
    Layout.Image(0).OnClick(); // en

    EXPECT_EQ(Hello.Text, QStringLiteral("Hello"));
    EXPECT_EQ(Empty.Text, QString());                           // unlike GetTextTranslate
    EXPECT_EQ(Missing.Text, QStringLiteral("Без английского")); // the alias was stored as text
    EXPECT_EQ(Unknown.Text, QStringLiteral("Неизвестно"));
    // The one change counted is the text set by ToTranslate itself.
    EXPECT_EQ(Unknown.Changes, 1); // left untouched by the walk

    // Restore returns to the home language without a click and rewrites the remembered controls
    // too.
    Manager->Restore();
    EXPECT_EQ(Hello.Text, QStringLiteral("Привет"));
    EXPECT_EQ(Empty.Text, QStringLiteral("Пусто"));
}

// With enabled=0 the path is still logged but no language is loaded. Text lookup falls back to the
// alias, while calls that depend on the active language throw out_of_range.
TEST_F(LangManagerTest, DisabledReadsNothing) {
    auto Manager = Make(Translations, "enabled=0\n");
    EXPECT_EQ(Manager->GetTextTranslate(QStringLiteral("Привет")), QStringLiteral("Привет"));
    EXPECT_EQ(Logged(), QStringList{QStringLiteral("Путь к файлу перевода: ") +
                                    Path(QStringLiteral("tr/translations.xml"))});
    EXPECT_THROW(Manager->GetActiveLang(), std::out_of_range);
    EXPECT_THROW(Manager->GetOrgNameTranslate(QStringLiteral("ООО Альфа")), std::out_of_range);
    EXPECT_THROW(Manager->GetDateTranslate(QDate(2024, 3, 5)), std::out_of_range);

    TLayoutRecorder Layout(300, 80);
    // Building flags and restoring must cope with an empty language list: no images, no exception
    // and no logo request.
    Manager->CreateLangImages(&Layout, 50);
    EXPECT_TRUE(Layout.Images.empty());
    Manager->Restore();
    EXPECT_TRUE(Host.Logos.empty());
}

// No settings are written here, so the logged path shows the default, data/translations.xml.
TEST_F(LangManagerTest, DefaultFileBesideTheExecutable) {
    WriteFile(Path(QStringLiteral("data/translations.xml")), Translations);
    TLangManager Manager(&Log(), &Host);
    EXPECT_EQ(Logged(), QStringList{QStringLiteral("Путь к файлу перевода: ") +
                                    Path(QStringLiteral("data/translations.xml"))});
    // This is the check that the file was read. The lookup below would return its alias even with
    // nothing loaded, as the field has no ru element.
    EXPECT_EQ(Manager.GetActiveLang(), QStringLiteral("ru"));
    EXPECT_EQ(Manager.GetTextTranslate(QStringLiteral("Два")), QStringLiteral("Два"));
}

// Each case must give the path line, one error line and no languages. In the last two cases the
// langs element is complete and the fault comes after it, yet GetActiveLang still throws: the
// document is checked as a whole before anything from it is kept.
TEST_F(LangManagerTest, LoadErrors) {
    struct TCase {
        const char* Name;
        QByteArray Xml;
        bool WriteIt;
    };
    const TCase Cases[] = {
        {"missing file", {}, false},
        {"not well-formed", "<root><langs><l id=\"ru\"/></langs><fields>", true},
        {"empty file", "", true},
        // Read by a lenient parser, garbled or half-understood, but not what the file claims.
        {"windows-1251 text",
         "<?xml version=\"1.0\" encoding=\"windows-1251\"?><root><langs><l id=\"ru\"/>"
         "</langs><fields><f id=\"x\"><ru>\xCF\xF0\xE8\xE2\xE5\xF2</ru></f></fields></root>",
         true},
        {"undeclared entity",
         "<root><langs><l id=\"ru\"/></langs><fields><f id=\"x\"><ru>a&nbsp;b</ru></f></fields>"
         "</root>",
         true},
        {"bare ampersand",
         "<root><langs><l id=\"ru\"/></langs><fields><f id=\"x\"><ru>a & b</ru></f></fields>"
         "</root>",
         true},
        {"two root elements", "<root><langs><l id=\"ru\"/></langs></root><root/>", true},
        {"text after the root", "<root><langs><l id=\"ru\"/></langs></root>tail", true},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const QString File = Path(QStringLiteral("bad.xml"));
        // Keeps a case with WriteIt false from reading the file left by an earlier case.
        QFile::remove(File);
        if (Case.WriteIt)
            WriteFile(File, Case.Xml);
        WriteSettings("[translations]\nfilename=" + File.toUtf8() + "\n");
        LogManager.reset();
        // Emptied for each case, so the two lines counted below come from this manager alone.
        Sink.Clear();
        TLangManager Manager(&Log(), &Host);
        const QStringList Lines = Sink.Lines();
        ASSERT_EQ(Lines.size(), 2);
        EXPECT_EQ(Lines[0], TLevelSink::Ordinary(QStringLiteral("Путь к файлу перевода: ") + File));
        const QString Error = TLevelSink::Tech(QStringLiteral("Ошибка загрузки данных из XML - "));
        EXPECT_TRUE(Lines[1].startsWith(Error)) << Lines[1].toStdString();
        // Something must follow the fixed prefix, so that the log tells why the load failed.
        EXPECT_GT(Lines[1].size(), Error.size());
        EXPECT_EQ(Manager.GetTextTranslate(QStringLiteral("Выход")), QStringLiteral("Выход"));
        EXPECT_THROW(Manager.GetActiveLang(), std::out_of_range);
    }
}

// An error while reading the fields keeps what came before it and drops the field being read.
TEST_F(LangManagerTest, PartialLoadKeptOnError) {
    // The XML is well-formed, so it passes the check of the whole document; the fault is the
    // nested b element inside a translation. Один was stored before it, Два is dropped and Три
    // isn't reached, so the last two come back as their aliases.
    auto Manager = Make(R"(<root>
  <langs><l id="ru"/><l id="en"/></langs>
  <fields>
    <f id="Один"><en>One</en></f>
    <f id="Два"><en>Two <b>bold</b></en></f>
    <f id="Три"><en>Three</en></f>
  </fields>
</root>)");
    const QStringList Lines = Logged();
    ASSERT_EQ(Lines.size(), 2);
    EXPECT_TRUE(Lines[1].startsWith(QStringLiteral("Ошибка загрузки данных из XML - ")));

    TLayoutRecorder Layout(300, 80);
    Manager->CreateLangImages(&Layout, 50); // both languages were loaded
    ASSERT_EQ(Layout.Images.size(), 1u);
    Layout.Image(0).OnClick();
    EXPECT_EQ(Manager->GetTextTranslate(QStringLiteral("Один")), QStringLiteral("One"));
    EXPECT_EQ(Manager->GetTextTranslate(QStringLiteral("Два")), QStringLiteral("Два"));
    EXPECT_EQ(Manager->GetTextTranslate(QStringLiteral("Три")), QStringLiteral("Три"));
}

// A field that is found needs an active language to pick its text, so Один throws. An unknown
// alias is returned before a language is needed, so Два doesn't.
TEST_F(LangManagerTest, FieldsWithoutLanguages) {
    auto Manager = Make("<root><fields><f id=\"Один\"><en>One</en></f></fields></root>");
    EXPECT_THROW(Manager->GetTextTranslate(QStringLiteral("Один")), std::out_of_range);
    EXPECT_EQ(Manager->GetTextTranslate(QStringLiteral("Два")), QStringLiteral("Два"));
    EXPECT_THROW(Manager->GetActiveLang(), std::out_of_range);
}

TEST_F(LangManagerTest, FlagRowForFourLanguages) {
    auto Manager = Make(FourLanguages);
    // Done after the manager is made but before CreateLangImages, so the pictures don't have to
    // exist when the manager is constructed.
    MakeFlags({"ru", "en", "de", "fr"});
    TLayoutRecorder Layout(400, 100);
    Manager->CreateLangImages(&Layout, 40);

    ASSERT_EQ(Layout.Images.size(), 3u);
    // Three flags of 40 with gaps of 20, half a flag, take 3 * 40 + 2 * 20 = 160. Centred in 400,
    // the row starts at (400 - 160) / 2 = 120 and steps by 60. Vertically, (100 - 40) / 2 = 30.
    const float Xs[] = {120, 180, 240};
    const char* Ids[] = {"en", "de", "fr"};
    for (int I = 0; I < 3; ++I) {
        const TImageRecorder& Image = Layout.Image(I);
        EXPECT_FLOAT_EQ(Image.X, Xs[I]);
        EXPECT_FLOAT_EQ(Image.Y, 30);
        EXPECT_FLOAT_EQ(Image.W, 40);
        EXPECT_FLOAT_EQ(Image.H, 40);
        // The tag is the position in the language list, where 0 is the home language, hence I + 1.
        EXPECT_EQ(Image.TagValue, I + 1);
        EXPECT_EQ(Image.TagText, QString::fromLatin1(Ids[I]));
        EXPECT_FLOAT_EQ(Image.ShadowOpacity, 0.2f);
        EXPECT_FLOAT_EQ(Image.ShadowSoftness, 0.2f);
        EXPECT_EQ(Shown(Image), FlagColour(I + 1));
        ASSERT_TRUE(Image.OnClick);
        ASSERT_TRUE(Image.OnPress);
    }
    // A press is passed on to the host with the image it came from. It switches nothing: no logo
    // is requested and no timer started.
    Layout.Image(2).OnPress();
    ASSERT_EQ(Host.Pressed.size(), 1u);
    EXPECT_EQ(Host.Pressed[0], &Layout.Image(2));
    EXPECT_TRUE(Host.Logos.empty());
    EXPECT_EQ(Host.TimerStarts, 0);
}

// One flag of 50 has no gaps to count: (300 - 50) / 2 = 125 across and (80 - 50) / 2 = 15 down.
TEST_F(LangManagerTest, TwoLanguagesGiveOneCentredFlag) {
    auto Manager = Make(Translations);
    TLayoutRecorder Layout(300, 80);
    Manager->CreateLangImages(&Layout, 50);
    ASSERT_EQ(Layout.Images.size(), 1u);
    EXPECT_FLOAT_EQ(Layout.Image(0).X, 125);
    EXPECT_FLOAT_EQ(Layout.Image(0).Y, 15);
    EXPECT_EQ(Layout.Image(0).TagText, QStringLiteral("en"));
    EXPECT_TRUE(Layout.Image(0).Held.isNull()); // no flag file: the image stays empty
}

// A flag works as a toggle. The first click selects its language and puts the home flag in its
// place; the second goes back to the home language and brings its own picture back.
TEST_F(LangManagerTest, ClickingAFlagTwice) {
    auto Manager = Make(FourLanguages);
    MakeFlags({"ru", "en", "de", "fr"});
    TLayoutRecorder Layout(400, 100);
    Manager->CreateLangImages(&Layout, 40);
    TTextRecorder Exit;
    Manager->ToTranslate(&Exit, QStringLiteral("Выход"));
    TImageRecorder& En = Layout.Image(0);

    En.OnClick();
    EXPECT_EQ(Manager->GetActiveLang(), QStringLiteral("en"));
    EXPECT_EQ(Host.Logos, std::vector<int>{1});
    EXPECT_EQ(Shown(En), FlagColour(0)); // the home language's flag
    EXPECT_EQ(Host.TimerTag, 10);
    EXPECT_EQ(Host.TimerStarts, 1);
    EXPECT_EQ(Exit.Text, QStringLiteral("Exit"));

    En.OnClick();
    EXPECT_EQ(Manager->GetActiveLang(), QStringLiteral("ru"));
    // The extra parentheses keep the preprocessor from splitting the macro arguments at the comma
    // inside the braces.
    EXPECT_EQ((Host.Logos), (std::vector<int>{1, 0}));
    EXPECT_EQ(Shown(En), FlagColour(1));
    // Still 1: going back to the home language starts no timer.
    EXPECT_EQ(Host.TimerStarts, 1);
    EXPECT_EQ(Exit.Text, QStringLiteral("Выход"));
}

// At most one image shows the home flag. Moving from en to de must give en its own picture back
// before de takes the home flag, or the row would offer ru twice.
TEST_F(LangManagerTest, ChoosingAnotherFlagRestoresTheFirst) {
    auto Manager = Make(FourLanguages);
    MakeFlags({"ru", "en", "de", "fr"});
    TLayoutRecorder Layout(400, 100);
    Manager->CreateLangImages(&Layout, 40);

    Layout.Image(0).OnClick(); // en
    Layout.Image(1).OnClick(); // de
    EXPECT_EQ(Manager->GetActiveLang(), QStringLiteral("de"));
    EXPECT_EQ(Manager->GetTextTranslate(QStringLiteral("Выход")), QStringLiteral("Ausgang"));
    EXPECT_EQ(Shown(Layout.Image(0)), FlagColour(1));
    EXPECT_EQ(Shown(Layout.Image(1)), FlagColour(0));
    // Both clicks chose a language other than the home one, and each started the timer.
    EXPECT_EQ(Host.TimerStarts, 2);

    Manager->Restore();
    EXPECT_EQ(Manager->GetActiveLang(), QStringLiteral("ru"));
    EXPECT_EQ(Host.Logos.back(), 0);
    for (int I = 0; I < 3; ++I)
        EXPECT_EQ(Shown(Layout.Image(I)), FlagColour(I + 1));
}

// The one language is the home language, which gets no flag, so the row is empty.
TEST_F(LangManagerTest, OneLanguageGivesNoFlags) {
    auto Manager = Make("<r><langs><l id=\"ru\"/></langs></r>");
    TLayoutRecorder Layout(400, 100);
    Manager->CreateLangImages(&Layout, 40);
    EXPECT_TRUE(Layout.Images.empty());
}

// Russian is found by its id, though it is second in the list and en is the active language. The
// text is looked up as a whole first, and the result is then split into words, with the characters
// between them kept. Good morning becomes Доброе утро; then Доброе is unknown and stays, while
// утро becomes УТРО.
TEST_F(LangManagerTest, ToRuByWord) {
    auto Manager = Make(R"(<r>
  <langs><l id="en"/><l id="RU"/></langs>
  <fields>
    <f id="Hello"><RU>Привет</RU></f>
    <f id="world"><RU>мир</RU></f>
    <f id="Good morning"><RU>Доброе утро</RU></f>
    <f id="утро"><RU>УТРО</RU></f>
    <f id="Empty"><RU></RU></f>
  </fields>
</r>)");
    const QString Cases[][2] = {
        {"Hello world", "Привет мир"},
        {"hello, World!", "Привет, мир!"},
        {"Good morning", "Доброе УТРО"}, // the whole text first, then word by word
        {"a--b", "a--b"},                // the empty word between adds nothing
        {"Empty", "Empty"},
        {"Unknown(world)", "Unknown(мир)"},
        {"", ""},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(Manager->ToRuByWord(Case[0]), Case[1]) << Case[0].toStdString();
}

// Without Russian in the list the text comes back as it was, even though Hello has a German
// translation.
TEST_F(LangManagerTest, ToRuByWordWithoutRussian) {
    auto Manager = Make(R"(<r><langs><l id="en"/><l id="de"/></langs>
  <fields><f id="Hello"><de>Hallo</de></f></fields></r>)");
    EXPECT_EQ(Manager->ToRuByWord(QStringLiteral("Hello world")), QStringLiteral("Hello world"));
}

TEST_F(LangManagerTest, OrganisationNamesAndDates) {
    auto Manager = Make(FourLanguages);
    TLayoutRecorder Layout(400, 100);
    Manager->CreateLangImages(&Layout, 40);
    Platform::SetDateSeparator(QLatin1Char('/'));

    // The names cover quotes, three legal forms, a form with no space after it and a form followed
    // by two spaces.
    const QString Names[] = {"ООО \"Альфа\"", "АО Бета", "ЗАО Бета", "ОООБета", "ООО  Два"};
    // ru active: unchanged, quotes included
    for (const QString& Name : Names)
        EXPECT_EQ(Manager->GetOrgNameTranslate(Name), Name);
    // The separator was set to a slash above, yet the ru date has dots: the setting counts for en
    // alone.
    EXPECT_EQ(Manager->GetDateTranslate(QDate(2024, 3, 5)), QStringLiteral("05.03.2024"));

    Layout.Image(0).OnClick(); // en
    // In en the legal form moves to the end as an abbreviation, quotes go, and the name is
    // transliterated in capitals. ОООБета has no space after the letters, so they count as part of
    // the name. With two spaces, one goes with the form and the other stays in front of DVA.
    const QString English[] = {"ALFA LLC", "BETA JSC", "BETA CJSC", "OOOBETA", " DVA LLC"};
    for (int I = 0; I < 5; ++I)
        EXPECT_EQ(Manager->GetOrgNameTranslate(Names[I]), English[I]) << Names[I].toStdString();
    EXPECT_EQ(Manager->GetDateTranslate(QDate(2024, 3, 5)), QStringLiteral("05/03/2024"));
    // The year is padded to four digits.
    EXPECT_EQ(Manager->GetDateTranslate(QDate(987, 12, 31)), QStringLiteral("31/12/0987"));
    Platform::SetDateSeparator(QLatin1Char('-'));
    // The same manager picks up the new separator, so it is read on each call and not stored at
    // construction.
    EXPECT_EQ(Manager->GetDateTranslate(QDate(2024, 3, 5)), QStringLiteral("05-03-2024"));

    Layout.Image(1).OnClick(); // de: not en
    EXPECT_EQ(Manager->GetOrgNameTranslate(Names[0]), Names[0]);
    EXPECT_EQ(Manager->GetDateTranslate(QDate(2024, 3, 5)), QStringLiteral("05.03.2024"));
    // The separator is set outside the manager and would carry over into later tests.
    Platform::SetDateSeparator(QChar());
}

} // namespace
