/*
 * Keeps the staff as raw text lines and cuts the id and name out of a line each time they are
 * asked for. Sorting and searching both go through Name, so a line without "=" takes part with an
 * empty name. An index refers to the current order and may mean another person after Sort or a new
 * load.
 */
#include "console/staff_list.h"

#include "platform/text_file.h"

#include <QLocale>

#include <algorithm>

bool TStaffList::LoadFromFile(const QString& FileName, QString& Error) {
    try {
        // The read throws before the assignment happens, so the earlier entries survive a failed
        // load.
        Entries = SplitLines(
            QString::fromUtf8(Platform::ReadUtf8File(FileName, Platform::TUtf8Check::Lenient)));
    } catch (const Platform::TFileError& E) {
        Error = QString::fromUtf8(E.what());
        return false;
    }
    return true;
}

QStringList TStaffList::SplitLines(const QString& Text) {
    QStringList Lines;
    qsizetype Start = 0;
    const qsizetype Length = Text.size();
    qsizetype I = 0;
    while (I < Length) {
        const QChar C = Text.at(I);
        if (C == u'\r' || C == u'\n') {
            Lines.append(Text.mid(Start, I - Start));
            // CR LF counts as one break: "a", CR LF, LF, "b" gives the lines "a", "" and "b".
            if (C == u'\r' && I + 1 < Length && Text.at(I + 1) == u'\n') {
                ++I;
            }
            Start = I + 1;
        }
        ++I;
    }
    if (Start < Length) {
        Lines.append(Text.mid(Start));
    }
    return Lines;
}

QString TStaffList::Id(int Index) const {
    const QString& Line = Entries.at(Index);
    const qsizetype Eq = Line.indexOf(u'=');
    return Eq < 0 ? QString() : Line.left(Eq);
}

QString TStaffList::Name(int Index) const {
    const QString& Line = Entries.at(Index);
    const qsizetype Eq = Line.indexOf(u'=');
    // Only the first "=" separates, so "7=A=B" has the name "A=B".
    return Eq < 0 ? QString() : Line.mid(Eq + 1);
}

int CompareValues(const TStaffList& List, int Index1, int Index2) {
    const QString A = List.Name(Index1);
    const QString B = List.Name(Index2);
    auto Upper = [](char16_t C) -> int { return (C >= u'a' && C <= u'z') ? C - 32 : C; };
    const qsizetype N = std::min(A.size(), B.size());
    for (qsizetype I = 0; I < N; ++I) {
        const int D = Upper(A.at(I).unicode()) - Upper(B.at(I).unicode());
        if (D != 0) {
            return D;
        }
    }
    // When one name begins the other, the shorter comes first: "Ann" against "Anna" gives 3 - 4 =
    // -1.
    return static_cast<int>(A.size() - B.size());
}

void TStaffList::Sort() {
    // Indexes are sorted rather than lines because CompareValues looks the names up in Entries,
    // which must stay unchanged until the sort is over.
    std::vector<int> Order(static_cast<size_t>(Entries.size()));
    for (size_t I = 0; I < Order.size(); ++I) {
        Order[I] = static_cast<int>(I);
    }
    std::sort(Order.begin(), Order.end(),
              [this](int A, int B) { return CompareValues(*this, A, B) < 0; });
    QStringList Sorted;
    Sorted.reserve(Entries.size());
    for (int I : Order) {
        Sorted.append(Entries.at(I));
    }
    Entries = Sorted;
}

QString TStaffList::FindIdByName(const QString& UserName) const {
    const QLocale Locale;
    const QString Wanted = Locale.toLower(UserName);
    for (int I = 0; I < Count(); ++I) {
        if (Locale.toLower(Name(I)) == Wanted) {
            return Id(I);
        }
    }
    return {};
}
