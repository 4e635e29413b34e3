#pragma once

#include <QString>

// Kinds of organisation subject, shared by the identity modules of the product line. Nothing in
// this program reads them: the header is kept so that the shared modules stay the same in every
// program that builds them.
inline const QString ORG_SUBJ_UL = QStringLiteral("Юридическое лицо");
inline const QString ORG_SUBJ_IP = QStringLiteral("Индивидуальный предприниматель");
inline const QString ORG_SUBJ_GKO = QStringLiteral("ГКО");
