#include "console/app/command_line.h"

#include "console/decision_journal.h"
#include "console/journal_stats.h"
#include "desk/desk.h"
#include "desk/desk_store.h"
#include "platform/ini_file.h"
#include "platform/app_paths.h"
#include "platform/file_locations.h"

#include <QDate>
#include <QFile>
#include <QUuid>

#include <cstring>

#ifndef CONSOLE_VERSION
#error "CONSOLE_VERSION comes from the project's version in CMake"
#endif

namespace CommandLine {

namespace {

// Writes the whole text; false when it could not be written (a closed or full output).
bool Print(std::FILE* Out, const char* Text) {
    // Success needs all three checks: fputs may only fill the stream's buffer, so a full disk can
    // show first at fflush, and ferror also reports an error left by an earlier write.
    return std::fputs(Text, Out) >= 0 && std::fflush(Out) == 0 && !std::ferror(Out);
}

// Output is UTF-8 whatever the locale. The converted bytes live until the call returns, so the
// pointer stays valid for the whole write.
bool Print(std::FILE* Out, const QString& Text) {
    return Print(Out, Text.toUtf8().constData());
}

// The arguments after the option, and where failures are told.
struct TRest {
    int Count;
    // Points into argv and owns nothing; an entry may be null, so it is checked before use.
    const char* const* Values;
    std::FILE* Err;
};

int PrintVersion(TRest, std::FILE* Out) {
    return Print(Out, "tolmar_facematch " CONSOLE_VERSION "\n") ? 0 : 1;
}

// The decision journal's figures for a day (the first argument after the option when it is a
// date, else today), read from the journal beside the executable. Nothing else of the console
// starts, and nothing is logged.
int PrintDeskStats(TRest Rest, std::FILE* Out);

int PrintStats(TRest Rest, std::FILE* Out) {
    // The word counts only straight after --stats. It is dropped before the hand-over: with
    // --stats --desk and a date, Count is 2 here and 1 in PrintDeskStats, where the date comes
    // first.
    if (Rest.Count > 0 && Rest.Values[0] != nullptr && std::strcmp(Rest.Values[0], "--desk") == 0) {
        return PrintDeskStats(TRest{Rest.Count - 1, Rest.Values + 1, Rest.Err}, Out);
    }
    QDate Day = QDate::currentDate();
    // An argument that starts with a dash is not read as a date and leaves today in place. An
    // empty one does go to the parser and is refused.
    if (Rest.Count > 0 && Rest.Values[0] != nullptr && Rest.Values[0][0] != '-') {
        Day =
            QDate::fromString(QString::fromLocal8Bit(Rest.Values[0]), QStringLiteral("yyyy-MM-dd"));
        if (!Day.isValid()) {
            Print(Out, QStringLiteral("Неверная дата: %1 (нужна ГГГГ-ММ-ДД)\n")
                           .arg(QString::fromLocal8Bit(Rest.Values[0])));
            return 2;
        }
    }
    const TDecisionJournal Journal(Platform::AppFilePath(Platform::TAppFile::Journal));
    QFile File(Journal.FilePath(Day));
    QByteArray Lines;
    // A day without a journal file is no failure: Lines stays empty and the table is made from
    // nothing. Only a file that exists but does not open ends with 1.
    if (File.exists()) {
        if (!File.open(QIODevice::ReadOnly)) {
            Print(Out, QStringLiteral("Ошибка чтения журнала %1 - %2\n")
                           .arg(File.fileName(), File.errorString()));
            return 1;
        }
        Lines = File.readAll();
    }
    const QString Title = QStringLiteral("Решения за %1 (%2)\n")
                              .arg(Day.toString(QStringLiteral("yyyy-MM-dd")), File.fileName());
    return Print(Out, Title + JournalStats::Table(Lines)) ? 0 : 1;
}

// The same figures for the day across every console of the desk, read from the desk's server
// named in the settings file. Nothing is logged; a failure is one line on the error output,
// with the connection string's values taken out.
int PrintDeskStats(TRest Rest, std::FILE* Out) {
    QDate Day = QDate::currentDate();
    if (Rest.Count > 0 && Rest.Values[0] != nullptr && Rest.Values[0][0] != '-') {
        Day =
            QDate::fromString(QString::fromLocal8Bit(Rest.Values[0]), QStringLiteral("yyyy-MM-dd"));
        if (!Day.isValid()) {
            Print(Rest.Err, QStringLiteral("Неверная дата: %1 (нужна ГГГГ-ММ-ДД)\n")
                                .arg(QString::fromLocal8Bit(Rest.Values[0])));
            return 2;
        }
    }
    const QString SettingsPath = Platform::AppFilePath(Platform::TAppFile::Settings);
    const TDeskSettings Settings = TDeskSettings::Read(TIniFile(SettingsPath));
    if (!Settings.On()) {
        Print(Rest.Err, QStringLiteral("Стол не настроен: в файле настроек %1 не задан server в "
                                       "разделе [desk]\n")
                            .arg(SettingsPath));
        return 2;
    }
    // The string itself is never printed, nor libpq's words about one that does not parse.
    const TDeskServer Server = TDeskServer::Check(Settings.Server);
    if (!Server.Valid()) {
        Print(Rest.Err, Server.Fault() + QLatin1Char('\n'));
        return 2;
    }
    for (const QString& Note : Server.Notes()) {
        Print(Rest.Err, Note + QLatin1Char('\n'));
    }
    QList<QByteArray> Lines;
    try {
        TDeskStore Store(QUuid::createUuid().toString(QUuid::WithoutBraces), Settings.Name);
        Store.Open(Server);
        Lines = Store.JournalLines(Day);
    } catch (const TDeskSchemaError& E) {
        Print(Rest.Err, QStringLiteral("Схема стола на сервере новее, чем знает эта программа "
                                       "(версия %1)\n")
                            .arg(E.Version));
        return 1;
    } catch (const TDeskError& E) {
        Print(
            Rest.Err,
            QStringLiteral("Сервер стола недоступен - %1\n").arg(QString::fromStdString(E.what())));
        return 1;
    }
    const QString Title = QStringLiteral("Решения стола за %1 (все пульты стола)\n")
                              .arg(Day.toString(QStringLiteral("yyyy-MM-dd")));
    QByteArray Journal;
    for (const QByteArray& Line : Lines) {
        Journal += Line + '\n';
    }
    return Print(Out, Title + JournalStats::Table(Journal)) ? 0 : 1;
}

// Declared ahead because the two need each other: OPTIONS holds this function's address, and its
// body lists OPTIONS.
int PrintHelp(TRest, std::FILE* Out);

// One row per option; a new option is one more row.
struct TOption {
    // Compared whole and with case, so --Stats or --stats=x matches nothing.
    const char* Name;
    const char* Usage;
    int (*Run)(TRest Rest, std::FILE* Out);
};

// The order of the rows is the order in which --help lists them.
constexpr TOption OPTIONS[] = {
    {"--version", "--version", PrintVersion},
    {"--stats", "--stats [ГГГГ-ММ-ДД]", PrintStats},
    {"--help", "--help", PrintHelp},
};

const char* Description(const char* Name) {
    if (std::strcmp(Name, "--version") == 0) {
        return "версия программы";
    }
    if (std::strcmp(Name, "--stats") == 0) {
        return "сводка журнала решений за день (по умолчанию за сегодня): по каждому "
               "оператору решений, принято, отклонено, медиана и 90 % времени решения, "
               "решения против вердикта киоска, решения, не доставленные киоску (и те, чей "
               "исход не записан), и отклонённые по причинам, когда причины указаны; "
               "--stats --desk [ГГГГ-ММ-ДД] - то же по всем пультам стола, с сервера стола";
    }
    return "этот текст";
}

int PrintHelp(TRest, std::FILE* Out) {
    QString Text = QStringLiteral("Использование: tolmar_facematch [параметр]\n"
                                  "Без параметров запускается пульт оператора.\n\n");
    for (const TOption& Option : OPTIONS) {
        // Both markers are filled in one pass, so a percent sign inside the usage or the
        // description is never taken for a marker.
        Text +=
            QStringLiteral("  %1\n      %2\n")
                .arg(QString::fromUtf8(Option.Usage), QString::fromUtf8(Description(Option.Name)));
    }
    return Print(Out, Text) ? 0 : 1;
}

} // namespace

std::optional<int> Answer(int argc, const char* const argv[], std::FILE* Out) {
    return Answer(argc, argv, Out, stderr);
}

std::optional<int> Answer(int argc, const char* const argv[], std::FILE* Out, std::FILE* Err) {
    for (int I = 1; I < argc; ++I) {
        if (argv[I] == nullptr) {
            continue;
        }
        for (const TOption& Option : OPTIONS) {
            if (std::strcmp(argv[I], Option.Name) == 0) {
                // With four arguments in argv and the option at I = 1, Count is 4 - 1 - 1 = 2 and
                // Values starts at argv[2]. An option in last place gets Count 0, so Count must be
                // checked before Values is read.
                return Option.Run(TRest{argc - I - 1, argv + I + 1, Err}, Out);
            }
        }
    }
    // No value tells main to go on and start the console.
    return std::nullopt;
}

} // namespace CommandLine
